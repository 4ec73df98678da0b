/*
 * Builds the starter's main window in code and keeps its controls in step with the settings of the
 * backup groups. m_taskIndex tells which group is on screen: ShowGroup copies that group into the
 * controls, viewOfControls and StoreGroup copy the controls back. Edits live only in the controls
 * until StoreGroup runs, so a handler that switches, runs or rearranges groups has to call it
 * while m_taskIndex still points to the old group. FormShow has to run once before the window is
 * used, because it picks or creates the first group. The settings reach the disk through
 * saveSettings, on closing and before a run.
 */
#include "starter/widgets/StarterMain.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/program/CompanionRoutines.h"
#include "foundation/program/KvUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/WinShell.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/GnuGetText.h"
#include "foundation/text/StringUtils.h"
#include "scheduler/dialogs/ShortcutDlg.h"
#include "scheduler/dialogs/TaskSchedDlg.h"
#include "starter/widgets/AppDlg.h"
#include "starter/widgets/MailDlg.h"
#include "starter/widgets/StyledItems.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/WindowPlacement.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWindow>

namespace kv::starter {

namespace {

// Kept untranslated and passed through _() where it is used, so the translation is looked up at
// that moment and not during static initialization.
const QString NewGroupName = QStringLiteral("New group");
// The task list's least size at 96 dpi.
const QSize TaskListSize(380, 220);

// An empty hint falls back to the caption. The tooltip is also what F11 shows for the focused
// button, so a caption such as "..." needs a hint of its own.
QPushButton *button(QWidget *parent, const char *name, const QString &text, const QString &hint = QString())
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(hint.isEmpty() ? text : hint);
    return b;
}

// Returns the pointer with its own type, so a new expression can be named and assigned to a member
// in one statement.
template <class W>
W *named(W *w, const char *name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

QPoint topLeft(const QWidget *w)
{
    return w->mapToGlobal(QPoint(0, 0));
}

// The point (width, height) lies one pixel past the widget's last one, so a dialog placed there
// does not cover the button it belongs to.
QPoint bottomRight(const QWidget *w)
{
    return w->mapToGlobal(QPoint(w->width(), w->height()));
}

} // namespace

// ASettings is held by reference and edited in place, so it must outlive the window. buildForm has
// to come first: applyDpi and connectHandlers use the widgets and delegates it creates. The
// translation follows when all captions exist.
TMainForm::TMainForm(TStarterSettings &ASettings, TStarterWindowEnv AEnv, QWidget *parent)
    : QWidget(parent), m_settings(ASettings), m_env(std::move(AEnv)), m_mailDlg(std::make_unique<TMailDialog>(this)),
      m_appDlg(std::make_unique<TAppDialog>(this)), m_shortcutDlg(std::make_unique<TShortcutDialog>(this))
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Start Kelvane under different user account"));
    buildForm();
    applyDpi(PixelsPerInch(this));
    connectHandlers();
    TranslateComponent(this, QString());
    // Size and position are each applied only if both of their numbers are usable; 0 x 0, for
    // example, leaves the size to the layout.
    if (m_settings.Width > 0 && m_settings.Height > 0)
        resize(m_settings.Width, m_settings.Height);
    if (m_settings.Left >= 0 && m_settings.Top >= 0)
        move(m_settings.Left, m_settings.Top);
}

// Defined here because the unique_ptr members can delete the dialogs only where their types are
// complete. Members go before the QWidget base, so each dialog has left the list of children
// before the base deletes what remains in it.
TMainForm::~TMainForm() = default;

// The stretch factors give extra height to the two columns and extra width to the group panel; the
// button row keeps its height.
void TMainForm::buildForm()
{
    auto *main = new QVBoxLayout(this);
    auto *columns = new QHBoxLayout;
    columns->addWidget(buildGroupPanel(), 1);
    columns->addWidget(buildSettingsPanel());
    main->addLayout(columns, 1);
    main->addWidget(buildButtonRow());
}

QWidget *TMainForm::buildGroupPanel()
{
    paGroups = named(new QWidget(this), "paGroups");
    auto *g = new QGridLayout(paGroups);
    g->setContentsMargins(0, 0, 0, 0);
    auto *groupLabel = new QLabel(QStringLiteral("Group name:"), paGroups);
    cbTasks = named(new QComboBox(paGroups), "cbTasks");
    cbTasks->setMaxVisibleItems(15);
    cbTasks->setToolTip(QStringLiteral("Group name"));
    // This delegate and the task list's are kept in members because applyDpi has to pass a new
    // resolution on to them.
    m_groupItems = new TStyledItemDelegate(1, cbTasks);
    cbTasks->setItemDelegate(m_groupItems);
    groupLabel->setBuddy(cbTasks);
    bbNewGroup = button(paGroups, "bbNewGroup", QStringLiteral("Add new group"));
    bbEditGroups = button(paGroups, "bbEditGroups", QStringLiteral("Edit group list"));
    g->addWidget(groupLabel, 0, 0, 1, 3);
    g->addWidget(cbTasks, 1, 0);
    g->addWidget(bbNewGroup, 1, 1);
    g->addWidget(bbEditGroups, 1, 2);
    auto *tasksLabel = new QLabel(QStringLiteral("Backup tasks:"), paGroups);
    lbTasks = named(new QListWidget(paGroups), "lbTasks");
    lbTasks->setToolTip(QStringLiteral("Selected backup tasks"));
    m_taskItems = new TStyledItemDelegate(5, lbTasks);
    lbTasks->setItemDelegate(m_taskItems);
    lbTasks->setMinimumSize(TaskListSize);
    tasksLabel->setBuddy(lbTasks);
    g->addWidget(tasksLabel, 2, 0, 1, 3);
    g->addWidget(lbTasks, 3, 0, 1, 3);
    auto *taskButtons = new QGridLayout;
    bbAddTask = button(paGroups, "bbAddTask", QStringLiteral("Add task"), QStringLiteral("Add backup task to list"));
    bbRemTask = button(paGroups, "bbRemTask", QStringLiteral("Remove task"),
                       QStringLiteral("Remove backup task from list"));
    bbEdit = button(paGroups, "bbEdit", QStringLiteral("Edit backup task"));
    bbShowKvLog = button(paGroups, "bbShowKvLog", QStringLiteral("Show backup log file"));
    UpBtn = button(paGroups, "UpBtn", QStringLiteral("Up"), QStringLiteral("Move backup task one up"));
    DownBtn = button(paGroups, "DownBtn", QStringLiteral("Down"), QStringLiteral("Move backup task one down"));
    taskButtons->addWidget(bbAddTask, 0, 0);
    taskButtons->addWidget(bbRemTask, 0, 1);
    taskButtons->addWidget(UpBtn, 0, 2);
    taskButtons->addWidget(bbEdit, 1, 0);
    taskButtons->addWidget(bbShowKvLog, 1, 1);
    taskButtons->addWidget(DownBtn, 1, 2);
    g->addLayout(taskButtons, 4, 0, 1, 3);
    g->setColumnStretch(0, 1);
    return paGroups;
}

QWidget *TMainForm::buildSettingsPanel()
{
    paSettings = named(new QWidget(this), "paSettings");
    auto *v = new QVBoxLayout(paSettings);
    v->setContentsMargins(0, 0, 0, 0);
    auto *accountLabel = new QLabel(QStringLiteral("User account:"), paSettings);
    edAccount = named(new QLineEdit(paSettings), "edAccount");
    edAccount->setPlaceholderText(QStringLiteral("User account"));
    accountLabel->setBuddy(edAccount);
    btnUserPwd = button(paSettings, "btnUserPwd", QStringLiteral("Password..."),
                        QStringLiteral("Enter fixed password for user account"));
    auto *account = new QHBoxLayout;
    account->addWidget(edAccount, 1);
    account->addWidget(btnUserPwd);
    v->addWidget(accountLabel);
    v->addLayout(account);
    // Radio buttons with the same parent exclude each other. With this box as parent the two
    // password choices form their own set, apart from the status choices, and checking one is
    // enough to clear the other.
    gbPassword = named(new QGroupBox(QStringLiteral("Password"), paSettings), "gbPassword");
    auto *pwd = new QHBoxLayout(gbPassword);
    rbPwdPrompt = named(new QRadioButton(QStringLiteral("Prompt for password"), gbPassword), "rbPwdPrompt");
    rbPwdFixed = named(new QRadioButton(QStringLiteral("Use fixed password"), gbPassword), "rbPwdFixed");
    pwd->addWidget(rbPwdPrompt);
    pwd->addWidget(rbPwdFixed);
    v->addWidget(gbPassword);
    cbRunAs = named(new QCheckBox(QStringLiteral("Run as administrator"), paSettings), "cbRunAs");
    v->addWidget(cbRunAs);
    v->addWidget(buildOptions());
    auto *logLabel = new QLabel(QStringLiteral("Directory for log files:"), paSettings);
    edLogDir = named(new QLineEdit(paSettings), "edLogDir");
    logLabel->setBuddy(edLogDir);
    bbLogDir = button(paSettings, "bbLogDir", QStringLiteral("..."), QStringLiteral("Select log directory"));
    auto *logDir = new QHBoxLayout;
    logDir->addWidget(edLogDir, 1);
    logDir->addWidget(bbLogDir);
    v->addWidget(logLabel);
    v->addLayout(logDir);
    cbMail = named(new QCheckBox(QStringLiteral("Send mail on errors"), paSettings), "cbMail");
    MailBtn = button(paSettings, "MailBtn", QStringLiteral("Mail settings..."),
                     QStringLiteral("Settings for automatic E-Mail delivery after backup"));
    auto *mail = new QHBoxLayout;
    mail->addWidget(cbMail, 1);
    mail->addWidget(MailBtn);
    v->addLayout(mail);
    v->addStretch(1);
    return paSettings;
}

QWidget *TMainForm::buildOptions()
{
    auto *box = new QWidget(paSettings);
    auto *g = new QGridLayout(box);
    g->setContentsMargins(0, 0, 0, 0);
    rgStatus = named(new QGroupBox(QStringLiteral("Status window"), box), "rgStatus");
    statusButtons = new QButtonGroup(rgStatus);
    auto *sv = new QVBoxLayout(rgStatus);
    // The position in this array is the button's id and also the status number that ShowGroup and
    // viewOfControls exchange with the group. A caption inserted in the middle would change the
    // meaning of the numbers after it, and the loop's limit of 5 has to follow the array's length.
    const char *const items[] = {"None", "Close automatically", "Always wait for prompt",
                                 "Wait for prompt only on errors", "Show only on errors"};
    for (int i = 0; i < 5; ++i) {
        auto *rb = new QRadioButton(QLatin1String(items[i]), rgStatus);
        rb->setObjectName(QStringLiteral("rgStatus%1").arg(i));
        statusButtons->addButton(rb, i);
        sv->addWidget(rb);
    }
    // Label and spin box share this container, so that both are shown or hidden with one call when
    // the status mode changes.
    paStat = named(new QWidget(rgStatus), "paStat");
    auto *stat = new QHBoxLayout(paStat);
    stat->setContentsMargins(0, 0, 0, 0);
    reWait = named(new QSpinBox(paStat), "reWait");
    // A spin box clamps what it is given: a group with a delay of 0 shows 1 here, and the next
    // StoreGroup passes on 1. The same holds for reDelay with its range of 0 to 3600.
    reWait->setRange(1, 99);
    reWait->setValue(2);
    reWait->setSuffix(QStringLiteral(" s"));
    reWait->setToolTip(QStringLiteral("Number of seconds"));
    stat->addWidget(new QLabel(QStringLiteral("Status display time:"), paStat));
    stat->addWidget(reWait);
    stat->addStretch(1);
    sv->addWidget(paStat);
    g->addWidget(rgStatus, 0, 0, 1, 2);
    cbSplash = named(new QCheckBox(QStringLiteral("No splash screen"), box), "cbSplash");
    cbSound = named(new QCheckBox(QStringLiteral("Play sound"), box), "cbSound");
    cbParallel = named(new QCheckBox(QStringLiteral("Parallel processing of tasks"), box), "cbParallel");
    cbDelay = named(new QCheckBox(QStringLiteral("Delay between tasks"), box), "cbDelay");
    reDelay = named(new QSpinBox(box), "reDelay");
    reDelay->setRange(0, 3600);
    reDelay->setSingleStep(5);
    reDelay->setValue(10);
    reDelay->setSuffix(QStringLiteral(" s"));
    g->addWidget(cbSplash, 1, 0, 1, 2);
    g->addWidget(cbSound, 2, 0, 1, 2);
    g->addWidget(cbParallel, 3, 0, 1, 2);
    g->addWidget(cbDelay, 4, 0);
    g->addWidget(reDelay, 4, 1);
    return box;
}

QWidget *TMainForm::buildButtonRow()
{
    auto *row = new QWidget(this);
    auto *g = new QGridLayout(row);
    g->setContentsMargins(0, 0, 0, 0);
    bbStart = button(row, "bbStart", QStringLiteral("Start backup"), QStringLiteral("Start backup group immediately"));
    bbNewWinTask = button(row, "bbNewWinTask", QStringLiteral("New scheduled task"),
                          QStringLiteral("Create Scheduled Task (systemd/cron)"));
    bbEditWinTask = button(row, "bbEditWinTask", QStringLiteral("Edit scheduled task"),
                           QStringLiteral("Edit Scheduled Task (systemd/cron)"));
    bbDesktop = button(row, "bbDesktop", QStringLiteral("Desktop shortcut"),
                       QStringLiteral("Create Desktop shortcut to start backups"));
    bbShowLog = button(row, "bbShowLog", QStringLiteral("Starter log"), QStringLiteral("Show KvStarter log file"));
    bbStartApp = button(row, "bbStartApp", QStringLiteral("Start application"),
                        QStringLiteral("Start an application under different user account"));
    bbHelp = button(row, "bbHelp", QStringLiteral("Help"), QStringLiteral("Program help"));
    bbInfo = button(row, "bbInfo", QStringLiteral("Info"), QStringLiteral("Info about the program"));
    bbQuit = button(row, "bbQuit", QStringLiteral("Quit"), QStringLiteral("Quit program and save settings"));
    laVersion = named(new QLabel(row), "laVersion");
    g->addWidget(bbStart, 0, 0);
    g->addWidget(bbNewWinTask, 0, 1);
    g->addWidget(bbEditWinTask, 0, 2);
    g->addWidget(bbDesktop, 0, 3);
    g->addWidget(bbShowLog, 0, 4);
    g->addWidget(bbStartApp, 1, 0);
    g->addWidget(bbHelp, 1, 1);
    g->addWidget(bbInfo, 1, 2);
    g->addWidget(laVersion, 1, 3);
    g->addWidget(bbQuit, 1, 4);
    laResult = named(new QLabel(row), "laResult");
    laResult->setWordWrap(true);
    // The text is put together at run time from an already translated pattern and a group name, so
    // the form's translation should leave it alone.
    laResult->setProperty("kvNoTranslate", true);
    g->addWidget(laResult, 2, 0, 1, 5);
    return row;
}

// The handlers hang on clicked, idClicked and activated, which Qt sends for user actions only.
// ShowGroup can therefore set boxes and the group combo without setting off the handlers. With
// toggled or currentIndexChanged it would call back into cbTasksCloseUp and store half-filled
// controls.
void TMainForm::connectHandlers()
{
    connect(cbTasks, &QComboBox::activated, this, &TMainForm::cbTasksCloseUp);
    connect(bbNewGroup, &QPushButton::clicked, this, &TMainForm::bbNewGroupClick);
    connect(bbEditGroups, &QPushButton::clicked, this, &TMainForm::bbEditGroupsClick);
    connect(bbAddTask, &QPushButton::clicked, this, &TMainForm::bbAddTaskClick);
    connect(bbRemTask, &QPushButton::clicked, this, &TMainForm::bbRemTaskClick);
    // Both buttons share moveTask; the lambdas only supply the direction, -1 for up and 1 for
    // down.
    connect(UpBtn, &QPushButton::clicked, this, [this] { moveTask(-1); });
    connect(DownBtn, &QPushButton::clicked, this, [this] { moveTask(1); });
    connect(bbEdit, &QPushButton::clicked, this, &TMainForm::lbTasksDblClick);
    connect(lbTasks, &QListWidget::itemDoubleClicked, this, &TMainForm::lbTasksDblClick);
    connect(bbShowKvLog, &QPushButton::clicked, this, &TMainForm::bbShowKvLogClick);
    connect(rbPwdPrompt, &QRadioButton::clicked, this, &TMainForm::rbPwdPromptClick);
    connect(rbPwdFixed, &QRadioButton::clicked, this, &TMainForm::rbPwdFixedClick);
    connect(btnUserPwd, &QPushButton::clicked, this, &TMainForm::btnUserPwdClick);
    connect(statusButtons, &QButtonGroup::idClicked, this, &TMainForm::rgStatusClick);
    connect(cbParallel, &QCheckBox::clicked, this, &TMainForm::UpdateDelayControls);
    connect(cbDelay, &QCheckBox::clicked, this, &TMainForm::cbDelayClick);
    connect(bbLogDir, &QPushButton::clicked, this, &TMainForm::bbLogDirClick);
    connect(cbMail, &QCheckBox::clicked, this, &TMainForm::cbMailClick);
    connect(MailBtn, &QPushButton::clicked, this, &TMainForm::MailBtnClick);
    connect(bbStart, &QPushButton::clicked, this, &TMainForm::bbStartClick);
    connect(bbStartApp, &QPushButton::clicked, this, &TMainForm::bbStartAppClick);
    connect(bbShowLog, &QPushButton::clicked, this, &TMainForm::bbShowLogClick);
    connect(bbInfo, &QPushButton::clicked, this, &TMainForm::bbInfoClick);
    connect(bbNewWinTask, &QPushButton::clicked, this, &TMainForm::bbNewWinTaskClick);
    connect(bbEditWinTask, &QPushButton::clicked, this, &TMainForm::bbEditWinTaskClick);
    connect(bbDesktop, &QPushButton::clicked, this, &TMainForm::bbDesktopClick);
    connect(bbHelp, &QPushButton::clicked, this, [] { ShowHelp(QStringLiteral("kv-starter.html")); });
    // Goes through closeEvent like the window's own close button, so quitting saves the settings
    // and is refused during a run.
    connect(bbQuit, &QPushButton::clicked, this, &QWidget::close);
}

// Later calls return at once, since loading again would throw away what the user has changed. The
// environment's paths must be set by the first call.
void TMainForm::FormShow()
{
    if (m_shown)
        return;
    m_shown = true;
    m_mailDlg->LoadFromIni(m_env.Files.MainIni);
    m_appDlg->ProgPath = m_env.AppPath;
    m_appDlg->LoadFromIni(m_env.Files.IniName, QStringLiteral("Applications"));
    laVersion->setText(m_env.VersionLine);
    // The group shown last may have gone: with three groups and an unknown LastTask, IndexOf gives
    // -1 and group 0 is taken. If there are no groups at all, one is created, so from here on
    // m_taskIndex is a valid index.
    m_taskIndex = m_settings.Groups.IndexOf(m_settings.LastTask);
    if (m_taskIndex < 0 && m_settings.Groups.Count() > 0)
        m_taskIndex = 0;
    if (m_taskIndex < 0) {
        m_settings.Groups.Add(std::make_unique<TTaskProperties>(_(NewGroupName.toUtf8().constData())));
        m_taskIndex = 0;
    }
    // The combo needs its rows before ShowGroup, which selects one of them by index.
    refillGroupCombo();
    // The mail setting belongs to all groups together, so it is set here and not in ShowGroup.
    cbMail->setChecked(m_settings.MailData.Enabled);
    ShowGroup(m_taskIndex);
}

// Null while m_taskIndex is outside the list, as before FormShow. The pointer leads into
// m_settings.Groups, so ask again after the list has been edited.
TTaskProperties *TMainForm::group() const
{
    return m_taskIndex >= 0 && m_taskIndex < m_settings.Groups.Count() ? &m_settings.Groups[m_taskIndex] : nullptr;
}

// Clearing and filling moves the combo's selection to its first row, so callers go on with
// ShowGroup, which sets the right one.
void TMainForm::refillGroupCombo()
{
    cbTasks->clear();
    for (int i = 0; i < m_settings.Groups.Count(); ++i)
        cbTasks->addItem(m_settings.Groups[i].Desc);
}

// Keeps the order of m_settings.Groups, so an index into this list is also an index into the
// groups; bbEditGroupsClick relies on that for request.Index.
QString TMainForm::groupNames() const
{
    QStringList names;
    for (int i = 0; i < m_settings.Groups.Count(); ++i)
        names << m_settings.Groups[i].Desc;
    return ListToCommaText(names);
}

// Does not store the group shown before, so a caller that wants to keep its edits calls StoreGroup
// first. An index outside the list is ignored and leaves the window as it is.
void TMainForm::ShowGroup(int AIndex)
{
    if (AIndex < 0 || AIndex >= m_settings.Groups.Count())
        return;
    m_taskIndex = AIndex;
    TTaskProperties &g = m_settings.Groups[AIndex];
    m_settings.LastTask = g.Desc;
    cbTasks->setCurrentIndex(AIndex);
    // The member function hides the free function of the same name, hence the full qualification.
    // The free one turns the group into a TGroupView, and the controls are filled from that alone.
    const TGroupView v = kv::starter::ShowGroup(g);
    // The view decides between prompt and fixed password; writing the choice back keeps the group
    // in agreement with the radio button checked below.
    g.PwdPrompt = v.PwdPrompt;
    edLogDir->setText(v.LogDir);
    edAccount->setText(v.Account);
    // No control of this window displays the password, so it travels in this member until
    // viewOfControls picks it up again.
    m_userPwd = v.UserPwd;
    (v.PwdPrompt ? rbPwdPrompt : rbPwdFixed)->setChecked(true);
    // button() returns null for a number without a button, that is outside 0 to 4; the selection
    // then stays as it was.
    if (QAbstractButton *b = statusButtons->button(v.Status))
        b->setChecked(true);
    cbSplash->setChecked(v.NoSplash);
    cbSound->setChecked(v.PlaySound);
    cbParallel->setChecked(v.ParProc);
    cbRunAs->setChecked(v.RunAs);
    reDelay->setValue(v.StartDelay);
    reWait->setValue(v.Delay);
    setTaskList(v, 0);
    paStat->setVisible(StatusTimeVisible(v.Status));
    // Has to come after cbParallel and reDelay are set, because it reads both.
    UpdateDelayControls();
}

// Rebuilds the whole list from the view. Ticks may be shorter than Tasks, and a task without a
// tick entry is unchecked: three tasks with the single tick true give one checked row. ASelected
// outside the list, as after removing the last task, selects nothing.
void TMainForm::setTaskList(const TGroupView &AView, int ASelected)
{
    lbTasks->clear();
    for (int i = 0; i < AView.Tasks.size(); ++i) {
        auto *item = new QListWidgetItem(AView.Tasks[i], lbTasks);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(i < AView.Ticks.size() && AView.Ticks[i] ? Qt::Checked : Qt::Unchecked);
    }
    if (ASelected >= 0 && ASelected < lbTasks->count())
        lbTasks->setCurrentRow(ASelected);
}

// The counterpart of ShowGroup: a field added to one needs its line in the other, or the setting
// is lost at the next StoreGroup.
TGroupView TMainForm::viewOfControls() const
{
    TGroupView v;
    v.LogDir = edLogDir->text().trimmed();
    v.Account = edAccount->text().trimmed();
    v.UserPwd = m_userPwd;
    v.PwdPrompt = rbPwdPrompt->isChecked();
    // checkedId() is -1 when no button is checked; this makes it 0, the "None" mode.
    v.Status = std::max(0, statusButtons->checkedId());
    v.NoSplash = cbSplash->isChecked();
    v.PlaySound = cbSound->isChecked();
    v.ParProc = cbParallel->isChecked();
    v.RunAs = cbRunAs->isChecked();
    v.StartDelay = reDelay->value();
    v.Delay = reWait->value();
    for (int i = 0; i < lbTasks->count(); ++i) {
        v.Tasks << lbTasks->item(i)->text();
        v.Ticks << (lbTasks->item(i)->checkState() == Qt::Checked);
    }
    return v;
}

// Changes the settings in memory only. LastTask is renewed here too, so that FormShow finds this
// group at the next start.
void TMainForm::StoreGroup()
{
    if (TTaskProperties *g = group()) {
        m_settings.LastTask = g->Desc;
        kv::starter::StoreGroup(viewOfControls(), *g);
    }
}

// The tick of cbDelay is not stored with the group. It is worked out again from the delay value
// and the parallel box, as is which of the two delay controls can be used.
void TMainForm::UpdateDelayControls()
{
    const TDelayControls c = kv::starter::UpdateDelayControls(cbParallel->isChecked(), reDelay->value());
    cbDelay->setEnabled(c.BoxEnabled);
    reDelay->setEnabled(c.ValueEnabled);
    cbDelay->setChecked(c.Ticked);
}

// x() and y() include the window frame just as move() does, while width() and height() leave it
// out just as resize() does, so the constructor restores the same place. On failure the message
// has already been shown: bbStartClick then gives up, whereas closeEvent closes all the same.
bool TMainForm::saveSettings()
{
    m_settings.Left = x();
    m_settings.Top = y();
    m_settings.Width = width();
    m_settings.Height = height();
    const IniWriteError error = SaveStarterSettings(m_env.Files.IniName, m_settings, m_env.Version);
    if (error) {
        ErrorDialog(error.message);
        return false;
    }
    return true;
}

void TMainForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The native window does not exist while the constructor runs, so the screen signal can be
    // connected only here. The event comes again each time the window is shown, and
    // m_screenWatched prevents a second connection.
    if (QWindow *handle = windowHandle(); handle && !m_screenWatched) {
        m_screenWatched = true;
        connect(handle, &QWindow::screenChanged, this, [this] { FormAfterMonitorDpiChanged(m_dpi, PixelsPerInch(this)); });
    }
}

// A move to a screen with the same resolution, or a reading of 0, needs no work.
void TMainForm::FormAfterMonitorDpiChanged(int AOldDpi, int ANewDpi)
{
    if (ANewDpi <= 0 || ANewDpi == AOldDpi)
        return;
    applyDpi(ANewDpi);
}

void TMainForm::applyDpi(int ADpi)
{
    m_dpi = ADpi;
    // Scales from the constant and not from the current size, so repeated changes of screen do not
    // add up. At 144 dpi the factor is 1.5 and the list's least size becomes 570 x 330.
    lbTasks->setMinimumSize(TaskListSize * (ADpi / 96.0));
    m_groupItems->SetDpi(ADpi);
    m_taskItems->SetDpi(ADpi);
    lbTasks->viewport()->update();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // During a run bbStartClick is still at work with this window's group and labels, so closing
    // has to wait until it has returned.
    if (m_running) {
        event->ignore();
        return;
    }
    // The controls go into the group first, since saveSettings writes m_settings and would
    // otherwise miss the latest edits.
    StoreGroup();
    saveSettings();
    m_mailDlg->SaveToIni();
    m_appDlg->SaveToIni();
    event->accept();
}

void TMainForm::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        bbHelp->click();
        return;
    }
    if (event->key() != Qt::Key_F11) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Picks the help text for F11 by the focused control. The status radio buttons have no tooltip
    // and use the title of their box; a line edit prefers its placeholder, so edAccount gives
    // "User account". A control without any text gives no message.
    const QWidget *w = focusWidget();
    QString text;
    if (auto *rb = qobject_cast<const QRadioButton *>(w); rb && rb->parentWidget() == rgStatus)
        text = rgStatus->title();
    else if (auto *edit = qobject_cast<const QLineEdit *>(w))
        text = edit->placeholderText().isEmpty() ? edit->toolTip() : edit->placeholderText();
    else if (w)
        text = w->toolTip();
    if (!text.isEmpty())
        MessageDialog(text, mdtCustom);
}

// --- Groups

void TMainForm::cbTasksCloseUp(int AIndex)
{
    // Must come before ShowGroup: at this point m_taskIndex still names the old group and the
    // controls still hold its values. In the other order the edits would be overwritten.
    StoreGroup();
    ShowGroup(AIndex);
}

// Adds a group or, if the name is taken, offers to show the existing one. A cancel and a name of
// blanks only both end without a message.
void TMainForm::bbNewGroupClick()
{
    EntryRequest request;
    request.Dialog = EntryDialog::InputText;
    request.Pos = topLeft(bbNewGroup);
    request.Title = QStringLiteral("Add new group");
    request.Desc = QStringLiteral("Name:");
    const EntryAnswer answer = dialogService().inputEntry(request);
    const QString name = answer.Text.trimmed();
    if (answer.Result != mrOk || name.isEmpty())
        return;
    const QString error = GroupNameError(name);
    if (!error.isEmpty()) {
        ErrorDialogAt(topLeft(bbNewGroup), error);
        return;
    }
    // The group on screen keeps its changes (they were never asked to be dropped).
    StoreGroup();
    // Names identify groups, as LastTask and the command lines do by name, so a second group with
    // the same name is not added.
    const int existing = m_settings.Groups.IndexOf(name);
    if (existing >= 0) {
        if (ConfirmDialogAt(topLeft(bbNewGroup), SafeFormat(QStringLiteral("Group \"%s\" already exists - Edit?"), {name})))
            ShowGroup(existing);
        return;
    }
    m_settings.Groups.Add(std::make_unique<TTaskProperties>(name));
    refillGroupCombo();
    // The new group stands at the end of the list, hence the last index.
    ShowGroup(m_settings.Groups.Count() - 1);
}

void TMainForm::bbEditGroupsClick()
{
    StoreGroup();
    EntryRequest request;
    request.Dialog = EntryDialog::HistoryList;
    request.Pos = bottomRight(bbEditGroups);
    request.Title = QStringLiteral("Edit group list");
    request.Desc = QStringLiteral("Backup groups");
    request.List = CommaTextToList(groupNames());
    request.AllowDelete = true;
    request.AllowEdit = true;
    request.Index = m_taskIndex;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return;
    // All names are checked before the list is touched, so a single bad one leaves the groups
    // unchanged. The message puts the name above the error to show which entry is meant.
    for (const QString &name : answer.List)
        if (const QString error = GroupNameError(name); !error.isEmpty()) {
            ErrorDialogAt(bottomRight(bbEditGroups), name + u'\n' + error);
            return;
        }
    // Names alone cannot tell a renamed group from a new one, which is why Origins goes along with
    // them. The index returned replaces m_taskIndex, as deleting or moving entries can make the
    // old one point elsewhere.
    m_taskIndex = ApplyGroupList(m_settings.Groups, answer.List, answer.Origins, answer.Index,
                                 _(NewGroupName.toUtf8().constData()));
    // No StoreGroup between here and ShowGroup: the controls still show the group from before the
    // edit, and m_taskIndex may already mean another one.
    refillGroupCombo();
    ShowGroup(m_taskIndex);
}

// --- Task files

void TMainForm::bbAddTaskClick()
{
    EntryRequest request;
    request.Dialog = EntryDialog::FileOpen;
    request.Title = QStringLiteral("Select backup task");
    request.Text = m_settings.LastDir.isEmpty() ? m_env.JobDir : m_settings.LastDir;
    request.DefaultExt = QStringLiteral("buj");
    request.FileFilter = SafeFormat(QStringLiteral("Backup tasks|*.%s|all|*.*"), {QStringLiteral("buj")});
    request.MultiSelect = true;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return;
    // A selection may arrive as a list or, with List empty, as the single Text; both take the same
    // loop, which skips empty names.
    const QStringList files = answer.List.isEmpty() ? QStringList{answer.Text} : answer.List;
    for (const QString &file : files) {
        if (file.isEmpty())
            continue;
        // New rows go into the list widget only and reach the group with the next StoreGroup. They
        // start checked, so an added task is selected at once.
        auto *item = new QListWidgetItem(file, lbTasks);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        m_settings.LastDir = QFileInfo(file).absolutePath();
    }
    // Selects the last row added; with an empty list this is row -1, meaning no selection.
    lbTasks->setCurrentRow(lbTasks->count() - 1);
}

// Works on a view of the controls and not on single rows, so that tasks and ticks stay together.
void TMainForm::bbRemTaskClick()
{
    TGroupView v = viewOfControls();
    const int row = lbTasks->currentRow();
    if (row < 0)
        return;
    // setTaskList takes the view by reference and so sees it after RemoveTask has changed it. The
    // value returned is the row to select next.
    setTaskList(v, RemoveTask(v, row));
}

void TMainForm::moveTask(int ADelta)
{
    TGroupView v = viewOfControls();
    const int row = lbTasks->currentRow();
    if (row < 0)
        return;
    // As in bbRemTaskClick, the view is changed first and then shown; the selection follows the
    // row that MoveTask returns.
    setTaskList(v, MoveTask(v, row, ADelta));
}

// --- Password

void TMainForm::rbPwdPromptClick()
{
    // Choosing the prompt forgets the fixed password. ShowGroup may check this button without that
    // effect, because setChecked() does not send clicked.
    m_userPwd.clear();
}

// True means the dialog ended with OK, not that there is a password: MinLen 0 lets an empty one
// through, so callers look at m_userPwd themselves. After a cancel the former password stays.
bool TMainForm::askFixedPassword(bool AConfirm)
{
    EntryRequest request;
    request.Dialog = EntryDialog::NewPassword;
    request.Pos = bottomRight(btnUserPwd);
    request.Title = QStringLiteral("User name: ") + edAccount->text().trimmed();
    request.Confirm = AConfirm;
    request.MinLen = 0;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return false;
    m_userPwd = answer.Password;
    return true;
}

// The button is already checked when this runs. An existing password is kept without asking; if
// none is entered, the choice goes back to the prompt, so "fixed" does not remain checked with an
// empty password.
void TMainForm::rbPwdFixedClick()
{
    if (!m_userPwd.isEmpty())
        return;
    if (!askFixedPassword(true) || m_userPwd.isEmpty())
        rbPwdPrompt->setChecked(true);
}

// Here an empty password confirmed with OK is a way back to the prompt, while a cancel leaves both
// password and choice alone.
void TMainForm::btnUserPwdClick()
{
    if (!askFixedPassword(true))
        return;
    (m_userPwd.isEmpty() ? rbPwdPrompt : rbPwdFixed)->setChecked(true);
}

// --- Options

void TMainForm::rgStatusClick()
{
    paStat->setVisible(StatusTimeVisible(statusButtons->checkedId()));
}

// The click acts on the number of seconds, because that value is what gets stored and what the
// tick is later worked out from.
void TMainForm::cbDelayClick(bool AChecked)
{
    reDelay->setValue(DelayAfterClick(AChecked, reDelay->value()));
}

void TMainForm::bbLogDirClick()
{
    EntryRequest request;
    request.Dialog = EntryDialog::Folder;
    request.Title = QStringLiteral("Select log directory");
    request.Hidden = true;
    request.FileView = true;
    request.Desc = m_env.Files.SettingsDir;
    // The directory typed so far is where the selection begins; SettingsDir is passed as the
    // alternative to it.
    request.Text = GetExistingDir(edLogDir->text().trimmed(), m_env.Files.SettingsDir);
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result == mrOk)
        edLogDir->setText(answer.Text);
}

void TMainForm::cbMailClick(bool AChecked)
{
    // Switching off, or confirming what is already on, changes just the flag. The dialog opens
    // only when mail is switched on from the off state.
    if (!AChecked || m_settings.MailData.Enabled) {
        m_settings.MailData.Enabled = AChecked;
        return;
    }
    // The dialog works on a copy with Enabled already set, so a cancel leaves the stored mail data
    // as they were and only the box has to be cleared. After OK the box follows the data, since
    // the user can untick the option in the dialog as well.
    TMailData mail = m_settings.MailData;
    mail.Enabled = true;
    if (m_mailDlg->Execute(QStringLiteral("Send mail on errors"), false, mail)) {
        m_settings.MailData = mail;
        cbMail->setChecked(mail.Enabled);
    } else {
        cbMail->setChecked(false);
    }
}

void TMainForm::MailBtnClick()
{
    if (m_mailDlg->Execute(QStringLiteral("Send mail on errors"), false, m_settings.MailData))
        cbMail->setChecked(m_settings.MailData.Enabled);
}

// --- Running

void TMainForm::bbStartClick()
{
    // The run uses the stored group, so the controls are stored first. If saving fails, nothing is
    // started.
    StoreGroup();
    if (!saveSettings() || !group() || !m_env.Launcher)
        return;
    TGroupRun run(m_env.KvPath, m_env.Files.AIniPath, *m_env.Launcher);
    run.Title = windowTitle();
    // The main program shows the status window the group asks for on this display.
    run.ShowStatus = group()->Status != swNone;
    // A second start while the group runs would run its tasks twice at once.
    m_running = true;
    // The disabled button prevents a second start, and m_running makes closeEvent refuse; both are
    // needed, and both are reset after the run.
    bbStart->setEnabled(false);
    laResult->setText(SafeFormat(_("Backup group \"%s\" is running ..."), {group()->Desc}));
    // The group is passed by dereferencing group(), so it has to stay in the list until RunGroup
    // returns. The result and the errors shown then replace the "is running" line.
    const bool ran = run.RunGroup(*group(), true);
    laResult->setText(GroupResultLine(group()->Desc, ran, run.ShownErrors));
    bbStart->setEnabled(true);
    m_running = false;
}

} // namespace kv::starter

#include "moc_StarterMain.cpp"
