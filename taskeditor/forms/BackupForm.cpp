/*
 * Shows and edits one backup task in a window with tabs. The task lives in m_session: controls
 * change it there and mark it esChanged, and the session's Changed callback calls ShowTask, which
 * fills the controls again. While they are filled m_filling is set, so the signals this causes are
 * not taken for input. Facts about the destination's file system are read by a query and kept in
 * m_env for the settings page. The constructor connects the parts in an order that later steps
 * rely on, and StartBackup runs the task from a file.
 */
#include "taskeditor/forms/BackupForm.h"
#include "taskeditor/forms/ComboDelegate.h"
#include "taskeditor/forms/WizardDlg.h"
#include "taskeditor/dialogs/SelectProfileDlg.h"
#include "taskeditor/dialogs/DesktopIconDlg.h"
#include "taskeditor/model/ShortcutFlow.h"

#include "taskeditor/forms/FilesPage.h"
#include "taskeditor/forms/FolderBrowser.h"
#include "taskeditor/forms/OptionsPage.h"
#include "taskeditor/forms/SettingsPage.h"
#include "taskeditor/forms/SubDirPage.h"
#include "taskeditor/model/DestinationRules.h"
#include "taskeditor/forms/TypeListsPanel.h"
#include "taskeditor/forms/TypesPage.h"

#include "ui_BackupForm.h"

#include "backup/context/RunLog.h"
#include "backup/run/BackupJob.h"
#include "backup/task/DirScan.h"
#include "foundation/files/FileTimes.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/text/BuStrings.h"
#include "shell/widgets/SystemEvents.h"
#include "shell/widgets/WindowRunDisplay.h"
#include "taskeditor/model/DirHints.h"
#include "taskeditor/model/TaskChecks.h"
#include "ui/viewer/LogView.h"
#include "ui/widgets/FormUtils.h"
#include "ui/widgets/StyleUtils.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDBusConnection>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QUrl>

#include <numeric>

namespace kv {

namespace {

// Typing pauses this long before the destination's file system is asked.
constexpr int DestQueryPause = 300;
constexpr ResString rsConfigure{"Configure backup task"};
constexpr ResString rsExecuteSuffix{"Do you really want to execute this task?"};
constexpr ResString rsAlternating{"This backup task is in use as automatic task for alternating schedules!\r\n"
                                  "Starting manually is not allowed!"};
constexpr ResString rsSaveNew{"Save new backup task?"};
constexpr ResString rsSelectFiles{"Select files to be backed up"};
constexpr ResString rsNewBackupTask{"New backup task"};

// The source folders as the classic theme draws them: the selected entry light blue with navy
// text; a folder that cannot be reached greyed. Another style keeps its own colours.
class TDirItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *AOption, const QModelIndex &AIndex) const override
    {
        QStyledItemDelegate::initStyleOption(AOption, AIndex);
        if (IsVclStyleActive())
            return;
        // Active and inactive get the same colours, so the selection stays blue when the list
        // loses the focus. The disabled group is left alone: showDirItem takes the enabled flag
        // from folders out of reach, and the view then draws them grey.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            AOption->palette.setColor(group, QPalette::Highlight, QColor(166, 202, 240));
            AOption->palette.setColor(group, QPalette::HighlightedText, QColor(0, 0, 128));
        }
    }
};

// Takes the window rectangle out of the ini state in the form that RestoreFormPos and SaveFormPos
// work with. The window state and the panel shares in AProps have no place there and are handled
// apart.
TFormPos formPos(const TFormProps &AProps)
{
    TFormPos pos;
    pos.xprim = AProps.xprim;
    pos.xmult = AProps.xmult;
    pos.yprim = AProps.yprim;
    pos.ymult = AProps.ymult;
    pos.w = AProps.w;
    pos.h = AProps.h;
    pos.wdiff = AProps.wdiff;
    pos.dpi = AProps.dpi;
    return pos;
}

void setFormPos(TFormProps &AProps, const TFormPos &APos)
{
    AProps.xprim = APos.xprim;
    AProps.xmult = APos.xmult;
    AProps.yprim = APos.yprim;
    AProps.ymult = APos.ymult;
    AProps.w = APos.w;
    AProps.h = APos.h;
    AProps.wdiff = APos.wdiff;
}

// A panel in a splitter takes its share there; any other one is sized directly.
void setPanelExtent(QWidget *APanel, int AExtent, Qt::Orientation AOrientation)
{
    if (auto *splitter = qobject_cast<QSplitter *>(APanel->parentWidget());
        splitter && splitter->orientation() == AOrientation) {
        // The total of the two panes stays the same: with sizes 600 and 200, giving the second
        // pane 300 leaves 500 for the first.
        QList<int> sizes = splitter->sizes();
        const int i = splitter->indexOf(APanel);
        const int total = std::accumulate(sizes.begin(), sizes.end(), 0);
        // Two panes are required, because 1 - i below is the other one; with three there would be
        // no telling which has to give way.
        if (i < 0 || sizes.size() != 2)
            return;
        sizes[i] = AExtent;
        // An extent larger than the splitter leaves 0 for the other pane and not a negative size.
        sizes[1 - i] = std::max(total - AExtent, 0);
        splitter->setSizes(sizes);
    } else if (AOrientation == Qt::Horizontal) {
        APanel->resize(AExtent, APanel->height());
    } else {
        APanel->resize(APanel->width(), AExtent);
    }
}

} // namespace

// The order matters. setupUi creates the widgets the connect functions use; buildMenus makes the
// menus that connectTaskButtons and connectWizard need; m_subDirPage has to be in the tab widget
// before connectSelectionTabs puts its pages behind it. ShowTask follows when everything it fills
// exists.
TBackupForm::TBackupForm(TEditorHost &AHost, TEditorDialogs &ADialogs, TEditorIniState &AIni, QWidget *AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::BackupForm>()), m_session(AHost, ADialogs, AIni)
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setWindowTitle(QStringLiteral("Kelvex - ") + rsConfigure.text());
    m_session.IsVisible = [this] { return isVisible(); };
    m_session.PlaceOf = [this](TEditorPlace APlace) { return placeOf(APlace); };
    m_session.Changed = [this] { ShowTask(); };
    // The usual way to run a task. It is a replaceable function, and StartBackup does nothing
    // further when it is empty.
    Runner = RunTaskWithProgressWindow;
    // The list does not take ownership of a delegate, so the list is given as its parent and
    // deletes it.
    ui->SelectedDirBox->setItemDelegate(new TDirItemDelegate(ui->SelectedDirBox));
    buildMenus();
    connectTaskButtons();
    connectWizard(ADialogs);
    connectPreview();
    connectNavigation();
    connectTypesRecount();
    connectSchedules();
    m_settingsPage = new TSettingsPage(this);
    ui->pcMain->insertTab(1, m_settingsPage, m_settingsPage->windowTitle());
    m_settingsPage->MinPwdLength = ProgramEnvironment()->ProgramSettings.OtherSettings.MinPwdLength;
    // The page asks for the settings whenever it needs them and gets those of the task the session
    // holds at that moment; a reference kept by the page could be left pointing at an earlier
    // task.
    m_settingsPage->Settings = [this]() -> TBackupTaskSettings & { return m_session.Task().Settings; };
    m_destQuery = new LatestQuery(DestQueryPause, this);
    m_destQuery->setObjectName(QStringLiteral("destQuery"));
    m_settingsPage->Environment = [this] { return settingsEnv(); };
    m_settingsPage->MethodProblem = [this](int AMode) {
        BackupTask &task = m_session.Task();
        const int old = task.Settings.DestMode;
        // The method is set for the length of the check only. The old one is put back before
        // returning and the edit status is not touched, so asking about a method does not change
        // the task.
        task.Settings.DestMode = AMode;
        const QString problem = TTaskChecks().MethodSourcesProblem(task, QString(), QString(), -1);
        task.Settings.DestMode = old;
        return problem;
    };
    connect(m_settingsPage, &TSettingsPage::Changed, this, [this] {
        m_session.SetEditStatus(esChanged);
        updatePreviewItems();
    });
    m_optionsPage = new TOptionsPage(ui->tsOptions);
    ui->OptionsLayout->addWidget(m_optionsPage);
    const TKvSettings &program = ProgramEnvironment()->ProgramSettings;
    m_optionsPage->LocalBufferBytes = program.CopySettings.BufferSize;
    m_optionsPage->FtpBufferBytes = program.CopySettings.FTPBufferSize;
    m_optionsPage->DefaultLogMode = program.LogSettings.LogMode;
    m_optionsPage->Settings = [this]() -> TBackupTaskSettings & { return m_session.Task().Settings; };
    connect(m_optionsPage, &TOptionsPage::Changed, this, [this] {
        m_session.SetEditStatus(esChanged);
        ShowTask();
    });
    connect(ui->pcMain, &QTabWidget::currentChanged, this, [this] {
        // The destination's file system may have changed since it was described.
        m_hintedDest.reset();
        // The reset above is what makes this call do anything: UpdateDestInfo returns early for a
        // destination it has described already.
        UpdateDestInfo();
        // The options page is brought up to date when it comes to the front.
        if (ui->pcMain->currentWidget() == ui->tsOptions)
            m_optionsPage->ShowOptionPage(m_optionsPage->CurrentPage());
    });
    connectSettings();
    connectDestination();
    connectDestinationMenus();
    connectOtherOptions();
    // Only the mount table is watched here: a device that came or went changes what is reachable.
    auto *events = new TSystemEvents(QDBusConnection(QStringLiteral("kv-editor-no-bus")), this);
    connect(events, &TSystemEvents::MountsChanged, this, [this] { checkAvailability(); });
    connect(&m_availability, &TDirAvailability::Checked, this, [this](int AIndex, bool AAvailable) {
        TSourceDirs &dirs = m_session.Task().SourceDirs;
        // AIndex counts in the list of paths given to checkAvailability, and folders may have been
        // removed since, so an index past the end is dropped. An unchanged state does not refill
        // the list, which would rebuild every entry for nothing.
        if (AIndex >= int(dirs.size()) || dirs[size_t(AIndex)]->IsAvailable == AAvailable)
            return;
        dirs[size_t(AIndex)]->IsAvailable = AAvailable;
        showDirList();
    });
    m_subDirPage = new TSubDirPage(this);
    // Inserted at 1 again, so the settings page moves to 2. connectSelectionTabs then puts its two
    // pages behind this one, at 2 and 3, and the settings page ends up at 4.
    ui->pcMain->insertTab(1, m_subDirPage, m_subDirPage->windowTitle());
    connect(m_subDirPage, &TSubDirPage::MarksChanged, this, [this] {
        m_session.SetEditStatus(esChanged);
        showDirList();
    });
    m_subDirPage->PatternsInUse = [this] {
        QStringList used;
        for (const auto &dir : m_session.Task().SourceDirs)
            used += dir->DirMask;
        return used;
    };
    connect(m_subDirPage, &TSubDirPage::MaskExprsChanged, this, [this](const QStringList &AMaskExprs) {
        m_session.Task().Settings.MaskExprs = AMaskExprs;
        m_session.SetEditStatus(esChanged);
    });
    connectSelectionTabs();
    connectControlKeys();
    InstallComboDelegates(this);
    ShowTask();
    // The designed size, grown to what the pages added in code need.
    DesignSize = size().expandedTo(minimumSizeHint());
}

TBackupForm::~TBackupForm() = default;

// Gives the session a screen position for its dialogs. A place without a button of its own falls
// back to the tab widget, and an anchor that is not visible gives DefaultPos, since its mapped
// position would mean nothing.
QPoint TBackupForm::placeOf(TEditorPlace APlace) const
{
    const QWidget *anchor = ui->pcMain;
    if (APlace == TEditorPlace::AddButton)
        anchor = ui->btFolder;
    else if (APlace == TEditorPlace::RemoveButton)
        anchor = ui->RemBtn;
    else if (APlace == TEditorPlace::StartButton)
        anchor = ui->StartBtn;
    else if (APlace == TEditorPlace::SaveAsButton)
        anchor = ui->sbSaveTaskAs;
    else if (APlace == TEditorPlace::Mouse)
        return QCursor::pos();
    return anchor->isVisible() ? anchor->mapToGlobal(QPoint(0, 0)) : DefaultPos;
}

void TBackupForm::buildMenus()
{
    m_mainMenu = new QMenu(this);
    m_mainMenu->setObjectName(QStringLiteral("pmMain"));
    QMenu *task = m_mainMenu->addMenu(tr("Backup task"));
    // Adds one entry with its object name and its action. The names are how updateDirMenu,
    // showEditStatus and connectWizard find entries again; these skip an entry they do not find,
    // so a renamed one would stop following the state without any message.
    const auto item = [this](QMenu *menu, const char *name, const QString &text, auto slot) {
        QAction *action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    item(task, "NewTaskItem", tr("New ..."), [this] { m_session.NewTaskClick(); });
    item(task, "OpenTaskItem", tr("Open ..."), [this] { m_session.OpenTaskClick(); });
    item(task, "OpenDefaultItem", tr("Open from task directory ..."),
         [this] { m_session.OpenTaskDialog(m_session.TaskDir()); });
    m_recentMenu = task->addMenu(tr("Recently-opened tasks"));
    m_recentMenu->setObjectName(QStringLiteral("itmTasks"));
    task->addSeparator();
    item(task, "SaveTaskItem", tr("Save"), [this] { m_session.SaveTaskClick(); });
    item(task, "SaveTaskAsItem", tr("Save as ..."), [this] { m_session.SaveTaskAs(true); });
    task->addSeparator();
    item(task, "ResetCountItem", tr("Reset count ..."), [this] { m_session.ResetCountClick(); });
    item(task, "ImportItem", tr("Import ..."), [this] { m_session.ImportClick(); });
    item(task, "ExportItem", tr("Export ..."), [this] { m_session.ExportClick(); });
    m_mainMenu->addSeparator();
    item(m_mainMenu, "itmStartBackup", tr("Start backup"), [this] { StartBackup(false); });
    item(m_mainMenu, "itmSimBackup", tr("Simulate backup ..."), [this] { StartBackup(true); });
    m_mainMenu->addSeparator();
    item(m_mainMenu, "DefaultsizeItem", tr("Set default window size"), [this] { SetDefaultSize(); });
    ui->sbMenu->setMenu(m_mainMenu);
    // The button and the submenu share one menu, so the handler in connectTaskButtons that fills
    // it serves both.
    ui->LoadListBtn->setMenu(m_recentMenu);

    m_folderMenu = new QMenu(this);
    m_folderMenu->setObjectName(QStringLiteral("pmFolder"));
    item(m_folderMenu, "pmiAddDir", tr("Add directory to task ..."), [this] { addDirClicked(); });
    m_folderMenu->addSeparator();
    item(m_folderMenu, "pmiReplace", tr("Replace selected directory ..."), [this] { m_session.ReplaceSelectedClick(); });
    item(m_folderMenu, "pmiReplDir", tr("Replace directories no longer available ..."),
         [this] { m_session.ReplaceUnavailableClick(); });
    item(m_folderMenu, "pmiRemove", tr("Remove all directories no longer available"),
         [this] { m_session.RemoveUnavailableClick(); });
    item(m_folderMenu, "pmiDisable", tr("Disable all directories no longer available"),
         [this] { m_session.DisableUnavailableClick(); });
    m_folderMenu->addSeparator();
    item(m_folderMenu, "pmiUpdate", tr("Rescan selected directory ..."), [this] { btnUpdateClick(); });
    ui->SelectedDirBox->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position of the signal is relative to the viewport for a list, so it is mapped from
    // there and not from the list widget.
    connect(ui->SelectedDirBox, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &APos) { m_folderMenu->popup(ui->SelectedDirBox->viewport()->mapToGlobal(APos)); });
}

void TBackupForm::updateDirMenu()
{
    const auto enable = [this](const char *name, bool on) {
        if (auto *action = m_folderMenu->findChild<QAction *>(QString::fromLatin1(name)))
            action->setEnabled(on);
    };
    // Replacing the selected folder needs one that can be reached; the two entries for lost
    // folders need one that cannot. Called after each refill of the list and after a click that
    // changed an entry.
    enable("pmiReplace", m_session.AnyDirAvailable());
    enable("pmiReplDir", m_session.AnyDirUnavailable());
    enable("pmiRemove", m_session.AnyDirUnavailable());
}

void TBackupForm::connectTaskButtons()
{
    connect(ui->NewTaskBtn, &QToolButton::clicked, this, [this] { m_session.NewTaskClick(); });
    connect(ui->LoadTaskBtn, &QToolButton::clicked, this, [this] { m_session.OpenTaskClick(); });
    connect(ui->sbSaveTask, &QToolButton::clicked, this, [this] { m_session.SaveTaskClick(); });
    connect(ui->sbSaveTaskAs, &QToolButton::clicked, this, [this] { m_session.SaveTaskAs(true); });
    connect(ui->StartBtn, &QPushButton::clicked, this, [this] { StartBackup(false); });
    connect(ui->bbBack, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->btFolder, &QPushButton::clicked, this, [this] { addDirClicked(); });
    connect(ui->btAddFile, &QPushButton::clicked, this, [this] {
        EntryRequest request;
        request.Dialog = EntryDialog::FileOpen;
        request.Title = rsSelectFiles.text();
        request.Text = m_session.Ini().LastDir;
        request.FileFilter = QStringLiteral("*.*|*");
        request.MultiSelect = true;
        // Asked through the dialog service and not with a file dialog directly, so a scripted
        // service can answer in its place.
        const EntryAnswer answer = dialogService().inputEntry(request);
        if (answer.Result == mrOk)
            m_session.AddFiles(answer.List);
    });
    connect(ui->RemBtn, &QPushButton::clicked, this, [this] { m_session.RemoveSelectedClick(); });
    connect(ui->UpBtn, &QPushButton::clicked, this, [this] { m_session.MoveSelected(-1); });
    connect(ui->DownBtn, &QPushButton::clicked, this, [this] { m_session.MoveSelected(1); });
    connect(ui->SortBtn, &QPushButton::clicked, this, [this] { m_session.SetSortDirs(!m_session.SortDirs); });
    connect(ui->btnUpdate, &QPushButton::clicked, this, &TBackupForm::btnUpdateClick);
    // Filled each time it opens, so it follows the list in the ini state without being told about
    // changes.
    connect(m_recentMenu, &QMenu::aboutToShow, this, [this] {
        m_recentMenu->clear();
        for (const QString &entry : m_session.Ini().TaskList.Strings()) {
            // Qt takes a single "&" in a menu text as the mark of a shortcut key, so "R&D" has to
            // be passed as "R&&D" to be seen as written.
            QAction *action = m_recentMenu->addAction(QString(entry).replace(u'&', QStringLiteral("&&")));
            // The name is captured by value, because the loop variable is gone when the entry is
            // clicked. It is the original name, without the doubled "&".
            connect(action, &QAction::triggered, this, [this, entry] { m_session.LoadFromList(entry); });
        }
    });
}

void TBackupForm::connectSettings()
{
    connect(ui->BuZiel, &QComboBox::editTextChanged, this, [this](const QString &AText) {
        // The signal also comes when showSettings clears or refills the field, hence m_filling. A
        // text equal to the stored destination is no change.
        if (m_filling || m_session.Task().Settings.Destination == AText)
            return;
        m_session.Task().Settings.Destination = AText;
        // Another destination may have another file system: the page follows when the worker
        // has read it, so a key never waits for the file system.
        UpdateDestInfo(true);
        // Must come after the typed request. SetChanged calls UpdateDestInfo too, and that call
        // returns at once because the text is already noted; the other way round it would ask
        // without the pause, for each key.
        SetChanged();
    });
    connect(ui->SelectedDirBox, &QListWidget::itemChanged, this, [this](QListWidgetItem *AItem) {
        // itemChanged comes for the text, hint, flags and check mark set by showDirItem too, so
        // without m_filling a refill would write ticks into the task.
        if (!m_filling)
            m_session.SetDirChecked(ui->SelectedDirBox->row(AItem), AItem->checkState() == Qt::Checked);
    });
    // A click on the entry already current comes as a click only; a new one as both.
    connect(ui->SelectedDirBox, &QListWidget::currentRowChanged, this, [this](int ARow) { dirClicked(ARow); });
    connect(ui->SelectedDirBox, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *AItem) { dirClicked(ui->SelectedDirBox->row(AItem)); });
}

void TBackupForm::connectDestination()
{
    // clicked comes from the user's click and not from the setChecked in showSettings, so showing
    // an FTP or a local task does not switch the destination.
    connect(ui->rbWin, &QRadioButton::clicked, this, [this] {
        if (m_filling)
            return;
        m_session.SetLocalDestination();
        ui->pcMain->setCurrentWidget(ui->tsDirectories);
    });
    connect(ui->rbFtp, &QRadioButton::clicked, this, [this] {
        if (m_filling)
            return;
        // Without settings confirmed the destination stays local.
        if (!m_session.Task().Settings.BuFtp && !m_session.EditFtpDestination())
            ui->rbWin->setChecked(true);
        else
            ui->pcMain->setCurrentWidget(ui->tsDirectories);
        // Done after a refusal as well, so the buttons and the visible destination field agree
        // with the stored settings again.
        ShowTask();
    });
    connect(ui->btnDestDir, &QToolButton::clicked, this, [this] {
        ui->pcMain->setCurrentWidget(ui->tsDirectories);
        m_session.BrowseDestination();
    });
    connect(ui->btnFtp, &QToolButton::clicked, this, [this] { m_session.EditFtpDestination(); });
}

// Changes made before the window is shown, or while it is filled from the task, are not the user's
// and must not mark the task changed.
void TBackupForm::SetChanged()
{
    if (!isVisible() || m_filling)
        return;
    UpdateDestInfo();
    m_session.SetEditStatus(esChanged);
}

// Has the destination described and the facts for the settings page read. The work returns a
// second function, and that one alone touches the widgets. A typed destination waits for the pause
// in typing; any other request goes out at once.
void TBackupForm::UpdateDestInfo(bool ATyped)
{
    const TBackupTaskSettings &s = m_session.Task().Settings;
    // An FTP destination counts as an empty text. It gets no hint, and changes to the FTP settings
    // do not start a new query.
    const QString shown = s.BuFtp ? QString() : s.Destination;
    // Only for a destination not described yet: the description reads the mount table.
    if (m_hintedDest && *m_hintedDest == shown)
        return;
    m_hintedDest = shown;
    // The hint of an earlier text is never shown for this one.
    ui->BuZiel->setToolTip(QString());
    // Collected here as a copy, so the work reads nothing from the session while the user goes on
    // editing.
    const TSettingsEnvQuery paths = SettingsEnvQuery(m_session.Task());
    LatestQuery::Work work = [this, shown, paths]() -> LatestQuery::Apply {
        const QString hint = shown.isEmpty() ? QString() : DestinationHint(shown);
        const TSettingsEnv env = ReadSettingsEnv(paths);
        return [this, hint, env, paths] {
            ui->BuZiel->setToolTip(hint);
            // The paths are stored with the answer, because settingsEnv uses them to tell whether
            // the answer still fits the task. Both must be in place before Refresh, which has the
            // page ask for its environment again.
            m_envPaths = paths;
            m_env = env;
            m_settingsPage->Refresh();
        };
    };
    // Noted for settingsEnv, which accepts an answer for other paths only while a typed request is
    // pending.
    m_destTyped = ATyped;
    if (ATyped)
        m_destQuery->request(std::move(work));
    else
        m_destQuery->requestNow(std::move(work));
}

TSettingsEnv TBackupForm::settingsEnv()
{
    // Read here when the paths changed otherwise than by typing (a folder added, a task opened);
    // while the answer for a typed destination is on its way the last one read rules.
    const TSettingsEnvQuery paths = SettingsEnvQuery(m_session.Task());
    // Two cases do without reading: the paths are those of the last answer, or a typed destination
    // is still being looked at. In the second case the old answer is used on purpose, since
    // reading here would make the key wait.
    if (m_envPaths && (m_envPaths->SamePaths(paths) || (m_destTyped && m_destQuery->pending())))
        return m_env;
    m_envPaths = paths;
    m_env = ReadSettingsEnv(paths);
    return m_env;
}

void TBackupForm::SetDefaultSize()
{
    // Clears the stored geometry first; restoreWindow at the end applies the panel shares and
    // stores the new state.
    ResetEditorForm(m_session.Ini(), 2);
    // The designed size, centred where the window is now.
    setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
    const QPoint centre = geometry().center();
    // The centre was taken before the size changes. With the centre at 500, 400 and a designed
    // size of 800 by 600 the window moves to 100, 100.
    resize(DesignSize);
    move(centre - QPoint(width() / 2, height() / 2));
    restoreWindow();
}

void TBackupForm::dirClicked(int ARow)
{
    if (m_filling)
        return;
    // The session decides what a click means. For Ignored and Shown nothing is to be redrawn; the
    // other results have changed the entry, so its text and mark are set again.
    const TDirClick click = m_session.ClickDir(ARow);
    if (click == TDirClick::Ignored || click == TDirClick::Shown)
        return;
    const BackupTask &task = m_session.Task();
    // The old value is kept and put back, not simply set to false: a caller that is filling the
    // form itself must find the flag still set.
    const bool filling = m_filling;
    m_filling = true;
    showDirItem(ui->SelectedDirBox->item(ARow), *task.SourceDirs[size_t(ARow)]);
    if (click == TDirClick::Unavailable)
        ui->SelectedDirBox->setCurrentRow(m_session.Selected);
    m_filling = filling;
    updateDirMenu();
    showSubDirs();
    if (click == TDirClick::Show) {
        // The click is handled first; the rescan and the display of the selection follow.
        QMetaObject::invokeMethod(
            this, [this, ARow] { m_session.ScanShownDir(ARow); }, Qt::QueuedConnection);
    }
}

void TBackupForm::updatePreviewItems()
{
    // The previews make sense only where the archive bit or a zip method picks the files.
    const bool shown = m_settingsPage->State()["pmiBackupPreview"].Visible;
    // Looks at the direct entries of both menus, not into submenus. The prefix covers several
    // preview entries at once, while the other two have to match in full.
    for (QMenu *menu : {m_mainMenu, m_folderMenu})
        for (QAction *action : menu->actions())
            if (action->objectName().startsWith(QLatin1String("pmiBackupPreview"))
                || action->objectName() == QLatin1String("pmiNoBackupPreview")
                || action->objectName() == QLatin1String("pmiBackupInfo"))
                action->setVisible(shown);
}

// Fills the whole form from the session's task. m_filling is set for the whole length;
// showDirList, called in between, puts back the value it found, so the flag does not drop before
// the edit status is shown.
void TBackupForm::ShowTask()
{
    m_filling = true;
    ui->laTaskName->setText(m_session.TaskNameText());
    ui->paTop->setToolTip(m_session.TaskNameHint());
    showSettings();
    showDirList();
    showEditStatus();
    m_filling = false;
}

void TBackupForm::showSettings()
{
    const TBackupTaskSettings &s = m_session.Task().Settings;
    // Refilled only when something else changed it: the field keeps its cursor while typing.
    const QStringList &history = m_session.Ini().DestHistory.Strings();
    QStringList shown;
    for (int i = 0; i < ui->BuZiel->count(); ++i)
        shown.append(ui->BuZiel->itemText(i));
    // The items are compared one by one, since clear would also empty the text being typed and
    // close an open list.
    if (shown != history) {
        ui->BuZiel->clear();
        ui->BuZiel->addItems(history);
    }
    // Setting the same text again would move the cursor to the end, which the user would notice
    // with each key.
    if (ui->BuZiel->currentText() != s.Destination)
        ui->BuZiel->setEditText(s.Destination);
    (s.BuFtp ? ui->rbFtp : ui->rbWin)->setChecked(true);
    ui->edtFtp->setText(GetFtpUrl(s.FtpPar));
    ui->BuZiel->setVisible(!s.BuFtp);
    // Cheap when called again for the same destination: UpdateDestInfo compares and returns.
    UpdateDestInfo();
    ui->btnDestDir->setVisible(!s.BuFtp);
    ui->edtFtp->setVisible(s.BuFtp);
    ui->btnFtp->setVisible(s.BuFtp);
    m_settingsPage->Refresh();
    updatePreviewItems();
}

// Builds the list again from the task. Rows and SourceDirs keep the same order, and the handlers
// rely on that when they use a row as an index.
void TBackupForm::showDirList()
{
    const bool filling = m_filling;
    m_filling = true;
    const BackupTask &task = m_session.Task();
    QListWidget *box = ui->SelectedDirBox;
    box->clear();
    for (const auto &dir : task.SourceDirs)
        showDirItem(new QListWidgetItem(box), *dir);
    // Changing the current row emits a signal as a click does; dirClicked ignores it while
    // m_filling is set.
    box->setCurrentRow(m_session.Selected);
    ui->lblSum->setText(ShowSelectionTotals(task.SourceDirs, m_session.Selected).Total);
    ui->SortBtn->setChecked(m_session.SortDirs);
    updateDirMenu();
    m_filling = filling;
    // Called after the flag is put back, as the subfolder page is not part of the list. It does
    // nothing when the same folder is still shown.
    showSubDirs();
}

// The tree is built again only when another folder is shown: a rebuild would close its folders.
void TBackupForm::showSubDirs(bool AForce)
{
    // The page is created late in the constructor, while the callbacks that lead here are set at
    // its beginning.
    if (!m_subDirPage)
        return;
    TSourceDirs &dirs = m_session.Task().SourceDirs;
    const int index = m_session.Selected;
    // No selection, an index past the end and a folder that cannot be reached all come down to a
    // null pointer, which ShowDir is given for "nothing to show".
    TExtensionList *dir = index >= 0 && index < int(dirs.size()) ? dirs[size_t(index)].get() : nullptr;
    if (dir && !dir->IsAvailable)
        dir = nullptr;
    // A folder already shown is left alone. For no folder the page must be disabled as well: a
    // tree without a folder on a page still enabled goes through ShowDir once more.
    if (!AForce && dir == m_subDirPage->Tree().Dir() && (dir || !m_subDirPage->isEnabled()))
        return;
    const TBackupTaskSettings &s = m_session.Task().Settings;
    m_subDirPage->ShowDir(dir, s.MaskExprs, s.UseJunctions);
}

void TBackupForm::showDirItem(QListWidgetItem *AItem, const TExtensionList &ADir)
{
    if (!AItem)
        return;
    const bool noVolCheck = m_session.Task().Settings.NoVolCheck;
    AItem->setText(TTaskSession::DirItemText(ADir, noVolCheck, false));
    const QListWidget *box = ui->SelectedDirBox;
    // Five pixels are kept free at the edge. In a viewport 300 wide a text of 296 counts as
    // shortened, one of 295 does not.
    const bool shortened = box->fontMetrics().horizontalAdvance(AItem->text()) > box->viewport()->width() - 5;
    QString hint = DirListHint(TTaskSession::DirItemText(ADir, noVolCheck, true), ADir.IsAvailable, shortened).Text;
    // The folder mark in the entry text means nothing without words.
    if (const QString mark = SubDirMarkHint(ADir); ADir.IsAvailable && !mark.isEmpty())
        hint += (hint.isEmpty() ? QString() : QStringLiteral("\n")) + mark;
    AItem->setToolTip(hint);
    // Without the enabled flag an unreachable folder is greyed by the view. The flags are set as a
    // whole, so an entry that became reachable again gets it back.
    AItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable
                    | (ADir.IsAvailable ? Qt::ItemIsEnabled : Qt::NoItemFlags));
    AItem->setCheckState(ADir.Selected ? Qt::Checked : Qt::Unchecked);
}

// Saving is offered while the status is anything but saved; the button and the menu entry have to
// change together.
void TBackupForm::showEditStatus()
{
    const bool unsaved = m_session.EditStatus() != esSaved;
    ui->sbSaveTask->setEnabled(unsaved);
    if (auto *save = m_mainMenu->findChild<QAction *>(QStringLiteral("SaveTaskItem")))
        save->setEnabled(unsaved);
}

void TBackupForm::btnUpdateClick()
{
    const int index = m_session.Selected;
    if (index >= 0 && index < int(m_session.Task().SourceDirs.size())) {
        m_session.ScanShownDir(index);
        // Forced, because the folder is the same one as before and showSubDirs would otherwise
        // keep the old tree.
        showSubDirs(true);
    }
    checkAvailability();
}

void TBackupForm::checkAvailability()
{
    // The paths go out in the order of SourceDirs; the answers come back with an index into this
    // list.
    QStringList paths;
    for (const auto &dir : m_session.Task().SourceDirs)
        paths.append(dir->SPath);
    m_availability.Check(paths);
}

// Runs at every show, not just the first, so the geometry is applied again and the folders are
// looked at afresh when the window comes back.
void TBackupForm::showEvent(QShowEvent *AEvent)
{
    QDialog::showEvent(AEvent);
    restoreWindow();
    checkAvailability();
}

void TBackupForm::restoreWindow()
{
    TEditorIniState &ini = m_session.Ini();
    TFormProps &form = ini.Form;
    if (!form.UseDefault) {
        TFormPos pos = formPos(form);
        RestoreFormPos(pos, this);
        setFormPos(form, pos);
        // The values of ws are those written by saveWindowState: 2 is maximized, 1 minimized and 0
        // normal. A window stored as minimized is opened normally.
        if (form.ws == 2)
            setWindowState(windowState() | Qt::WindowMaximized);
    }
    // The panels of the folder page, where the form has them: their design proportions are the
    // sizes they are laid out with at the first show.
    auto *right = findChild<QWidget *>(QStringLiteral("paRight"));
    auto *selections = findChild<QWidget *>(QStringLiteral("pnSelections"));
    if (right && selections && width() > 0 && ui->pcMain->height() > 0) {
        // Taken once, at the first show, when the panels still have their designed sizes; later
        // the user may have moved the splitters. The shares are in thousandths: a right panel of
        // 200 in a window of 800 gives 250.
        if (m_pcw == 0) {
            m_pcw = MulDiv(right->width(), 1000, width());
            m_psh = MulDiv(selections->height(), 1000, ui->pcMain->height());
        }
        const TPanelSizes sizes =
            ApplyPanelProportions(form.CWidth, form.SHeight, m_pcw, m_psh, width(), ui->pcMain->height());
        setPanelExtent(right, sizes.RightWidth, Qt::Horizontal);
        setPanelExtent(selections, sizes.SelectionsHeight, Qt::Vertical);
    }
    // Stored at once, so the ini state describes the window as it now stands. With UseDefault
    // cleared, the next restore uses these values.
    saveWindowState();
    form.UseDefault = false;
}

void TBackupForm::saveWindowState()
{
    TFormProps &form = m_session.Ini().Form;
    form.ws = isMaximized() ? 2 : isMinimized() ? 1 : 0;
    const auto *right = findChild<QWidget *>(QStringLiteral("paRight"));
    const auto *selections = findChild<QWidget *>(QStringLiteral("pnSelections"));
    if (right && selections && width() > 0 && ui->pcMain->height() > 0) {
        // Kept as a share of the window and not in pixels, so the proportions hold when the window
        // opens in another size.
        form.CWidth = MulDiv(right->width(), 1000, width());
        form.SHeight = MulDiv(selections->height(), 1000, ui->pcMain->height());
    }
    // The rectangle of a maximized or minimized window is not stored, which leaves the last normal
    // one in place for later.
    if (form.ws != 0)
        return;
    TFormPos pos = formPos(form);
    SaveFormPos(pos, this);
    setFormPos(form, pos);
}

QString TBackupForm::runFileFor(const QString &ATempDir)
{
    // A task saved as shown runs from its file; otherwise the editor's model runs, written for
    // this run under the task's name (the log is named after it) and dropped afterwards.
    if (m_session.EditStatus() == esSaved && QFileInfo(m_session.ActTaskName).isFile())
        return m_session.ActTaskName;
    // completeBaseName cuts the last extension only: "/t/mail.v2.buj" gives "mail.v2". A task
    // without a file runs under the text for a new task.
    const QString name = m_session.ActTaskName.isEmpty() ? rsNewBackupTask.text()
                                                         : QFileInfo(m_session.ActTaskName).completeBaseName();
    const QString file = ATempDir + u'/' + name + QStringLiteral(".buj");
    // An empty name tells StartBackup that the file could not be written, and the run is dropped.
    return m_session.Task().WriteTaskFile(file) ? file : QString();
}

void TBackupForm::StartBackup(bool ASimulate)
{
    const QPoint pos = placeOf(TEditorPlace::StartButton);
    // Checked before anything is asked or saved, and for a simulation just as for a real run.
    if (!m_session.ActTaskName.isEmpty() && m_session.Host().UsedByAlternatingSchedule(m_session.ActTaskName)) {
        ErrorDialogAt(pos, rsAlternating.text());
        return;
    }
    if (!m_session.ValidateTask(rsExecuteSuffix.text()))
        return;
    if (m_session.ActTaskName.isEmpty()) {
        // Yes saves first and stops when no file came of it, Cancel stops, and No goes on with the
        // unsaved task.
        const TModalResult answer = ConfirmYesNoDialogAt(pos, rsSaveNew.text());
        if (answer == mrCancel || (answer == mrYes && !m_session.SaveTaskAs(false)))
            return;
    }
    // The folder and the run file in it are deleted when this function ends, so Runner must not
    // return before the run is over.
    QTemporaryDir runDir;
    const QString runFile = runFileFor(runDir.path());
    if (runFile.isEmpty() || !Runner)
        return;
    // A task with a file is the run's name and keeps its status, even when unsaved edits run.
    const QString taskFile = QFileInfo(m_session.ActTaskName).isFile() ? m_session.ActTaskName : runFile;
    // Two names go along: the task the run counts for, and the file its settings are read from.
    // They are the same for a task saved as shown, and differ when unsaved edits run.
    const TBuResult result = Runner(taskFile, runFile, ASimulate);
    m_session.TakeRunStatus();
    // An after-run action ends the session: unsaved changes are saved first.
    if (result != brError && result != brOK && m_session.EditStatus() == esChanged && !m_session.ActTaskName.isEmpty())
        m_session.SaveTask();
    showDirList();
}

void TBackupForm::closeEvent(QCloseEvent *AEvent)
{
    // Answers below 2 allow closing; 2 means the user wants to stay. The base class is not called,
    // because QDialog::closeEvent would go through reject and ask a second time.
    if (m_session.AskSaveChanges() < 2) {
        saveWindowState();
        AEvent->accept();
    } else {
        AEvent->ignore();
    }
}

void TBackupForm::reject()
{
    // Esc and the close box ask as the close button does.
    if (m_session.AskSaveChanges() < 2)
        QDialog::reject();
}

void TBackupForm::dragEnterEvent(QDragEnterEvent *AEvent)
{
    // Qt sends the drop only to a widget that accepted the drag when it entered, so the decision
    // about the kind of data is made here.
    if (AEvent->mimeData()->hasUrls())
        AEvent->acceptProposedAction();
}

void TBackupForm::dropEvent(QDropEvent *AEvent)
{
    // Drops are text/uri-list; only local files and folders take part.
    QStringList names;
    for (const QUrl &url : AEvent->mimeData()->urls()) {
        if (url.isLocalFile())
            names.append(url.toLocalFile());
    }
    AEvent->acceptProposedAction();
    raise();
    activateWindow();
    m_session.DropNames(names);
}

TBuResult RunTaskWithProgressWindow(const QString &ATaskFile, const QString &ARunFile, bool ASimulate)
{
    TRunHost host;
    // Shared: the engine's jobs hold it, and one given up may outlive this run.
    const auto control = std::make_shared<TRunControl>();
    // The program's display where there is one: a display of its own would put up a second icon.
    std::unique_ptr<TWindowRunDisplay> own;
    // The display created here, if any, is owned by this function and has to last until the log
    // request has been read after the run.
    TWindowRunDisplay *display = TWindowRunDisplay::ProgramDisplay();
    if (!display) {
        own = std::make_unique<TWindowRunDisplay>();
        display = own.get();
    }
    QString logFile;
    // The function uses local variables by reference, so everything it needs lives until Run
    // returns. The log's name is taken inside, because the job is gone afterwards.
    const TBuResult result = display->Run(iaPrompt, *control, [&](TRunUi &ui) {
        TBackupJob job(host, ui, *control);
        job.SetLogSettings(ProgramLogSettings());
        // A simulation is the same run with the copying switched off.
        job.Overrides.DoBackup = !ASimulate;
        const TBuResult jobResult = job.StartDirectBackup(ATaskFile, ARunFile);
        logFile = job.LastLogFile();
        return jobResult;
    });
    // "Log" of the end display: the log once the run is over, as after the dialogs' runs.
    if (display->TakeLogRequest() && !logFile.isEmpty())
        ShowRunLogBeside(logFile);
    return result;
}

// The mail dialog names the task as the window does; the program browser starts beside the task.
void TBackupForm::connectOtherOptions()
{
    // Read when the page asks, so it is the title the window has at that moment.
    m_settingsPage->TaskCaption = [this] { return windowTitle(); };
    m_settingsPage->TaskFolder = [this] {
        // A task without a file has no folder of its own, and the program's task folder stands in.
        const QString name = m_session.ActTaskName;
        return name.isEmpty() ? ProgramEnvironment()->TaskDir : QFileInfo(name).absolutePath();
    };
    // A new synchronisation mode counts its deletions afresh once the folders were looked at.
    m_settingsPage->SyncModeSet = [this] {
        // Without a current entry the counts stay as they are.
        if (ui->SelectedDirBox->currentRow() < 0)
            return;
        for (const auto &dir : m_session.Task().SourceDirs)
            dir->SyncCount = 0;
    };
}

// The pages "Files" and "Types" of the folder selected in the list: filled when shown, when
// another folder is chosen and when the task is shown again; a change of theirs marks the task
// changed and has the folder counted again.
void TBackupForm::connectSelectionTabs()
{
    m_filesPage = new TFilesPage(this);
    m_typesPage = new TTypesPage(this);
    const int at = ui->pcMain->indexOf(m_subDirPage) + 1;
    ui->pcMain->insertTab(at, m_filesPage, m_filesPage->windowTitle());
    ui->pcMain->insertTab(at + 1, m_typesPage, m_typesPage->windowTitle());
    m_filesPage->LastBackupText = [this] {
        const TDateTime last = m_session.Task().Settings.LastBackupTime;
        QDate date;
        QTime time;
        // A time of 0, or one that cannot be turned into a date, gives an empty text.
        if (last == 0 || !DateTimeToDateAndTime(last, date, time))
            return QString();
        return QLocale().toString(QDateTime(date, time), QLocale::ShortFormat);
    };
    const auto selectionChanged = [this](bool ARecount) {
        // Marking the task changed shows it again; a recount shows it once more.
        m_session.SetEditStatus(esChanged);
        if (ARecount)
            m_session.ScanShownDir(m_session.Selected);
    };
    connect(m_filesPage, &TFilesPage::Changed, this, [selectionChanged] { selectionChanged(true); });
    m_typeLists = new TTypeListsPanel(m_typesPage);
    m_typesPage->AddToolsPanel(m_typeLists);
    m_typeLists->Caption = windowTitle();
    m_typeLists->TaskFolder = [this] { return m_session.TaskDir(); };
    // The panel gets a pointer to the lists in the ini state and not a copy, so both work on the
    // same lists.
    m_typeLists->SetLists(&m_session.Ini().Filters);
    connect(m_typeLists, &TTypeListsPanel::Applied, this, [selectionChanged] { selectionChanged(true); });
    connect(m_typeLists, &TTypeListsPanel::ExcludeSelected, this, [this] { m_typesPage->MoveSelected(false); });
    // This page says itself whether a recount is needed; the files page and the list panel above
    // ask for one with every change.
    connect(m_typesPage, &TTypesPage::Changed, this, selectionChanged);
    connect(ui->pcMain, &QTabWidget::currentChanged, this, [this] { showSelectionTabs(); });
    connect(ui->SelectedDirBox, &QListWidget::currentRowChanged, this, [this] { showSelectionTabs(); });
    connectFolderBrowser();
    // The callback set in the constructor is copied first and then wrapped. Calling
    // m_session.Changed from within the new one would call itself without end. The task is shown
    // before the two pages are filled.
    const std::function<void()> shown = m_session.Changed;
    m_session.Changed = [this, shown] {
        shown();
        showSelectionTabs();
    };
    showSelectionTabs();
}

void TBackupForm::showSelectionTabs()
{
    if (!m_filesPage || !m_typesPage)
        return;
    TSourceDirs &dirs = m_session.Task().SourceDirs;
    const int index = m_session.Selected;
    TExtensionList *dir = index >= 0 && index < int(dirs.size()) ? dirs[size_t(index)].get() : nullptr;
    if (dir && !dir->IsAvailable)
        dir = nullptr;
    // The folder one place above in the list, or none for the first: at index 2 it is entry 1.
    const TExtensionList *prev = dir && index > 0 ? dirs[size_t(index - 1)].get() : nullptr;
    m_filesPage->ShowDir(dir, index, prev);
    // Types exist only for a folder with its subfolders.
    m_typesPage->ShowDir(dir && dir->SubDirMode == sdmNormal ? dir : nullptr);
    // Taken from the page after ShowDir, so the panel works on the folder the page really shows,
    // or on none.
    m_typeLists->SetDir(m_typesPage->Dir());
    // The tab disappears only for a chosen folder without its subfolders; with no folder at all it
    // stays.
    ui->pcMain->setTabVisible(ui->pcMain->indexOf(m_typesPage), !dir || dir->SubDirMode == sdmNormal);
}

// The folder browser beside the list: "Add to task" and drops add folders, a list entry dropped
// on the browser is removed; the browser follows the folder chosen in the list.
void TBackupForm::connectFolderBrowser()
{
    m_browser = new TFolderBrowser(ui->tsDirectories);
    ui->DirLayout->addWidget(m_browser, 1);
    // Two parts for the list and one for the browser, so extra width is shared 2 to 1.
    ui->DirLayout->setStretch(0, 2);
    const auto add = [this](const QStringList &AFolders) {
        for (const QString &folder : AFolders)
            m_session.AddDirectory(folder, sdmNormal);
    };
    connect(m_browser, &TFolderBrowser::AddFolders, this, add);
    connect(m_browser, &TFolderBrowser::RemoveEntry, this, [this](int ARow) {
        if (ARow < 0 || ARow >= ui->SelectedDirBox->count())
            return;
        // The session removes the selected folder, so the dropped row has to become the current
        // one first.
        ui->SelectedDirBox->setCurrentRow(ARow);
        m_session.RemoveSelectedClick();
    });
    new TDirListDragDrop(ui->SelectedDirBox, [this] { return m_browser->CanAdd(); }, add);
    const auto follow = [this] {
        const int row = ui->SelectedDirBox->currentRow();
        const TSourceDirs &dirs = m_session.Task().SourceDirs;
        if (row >= 0 && row < int(dirs.size()) && dirs[size_t(row)]->IsAvailable)
            m_browser->ShowFolder(dirs[size_t(row)]->SPath);
    };
    // Tied to the click and not to the change of row, so refilling the list does not make the
    // browser jump.
    connect(ui->SelectedDirBox, &QListWidget::itemClicked, this, follow);
    connect(ui->pcMain, &QTabWidget::currentChanged, this, [this, follow] {
        if (ui->pcMain->currentWidget() != ui->tsDirectories)
            return;
        follow();
        // The focus goes to the tree, so the keyboard can be used there as soon as the page comes
        // to the front.
        m_browser->Tree()->setFocus();
    });
    // The folder field starts with the last folder typed and keeps it for the program ini.
    m_browser->FolderEdit()->setText(m_session.Ini().LastDir);
    // Connected after the text is set, so the first filling writes nothing back.
    connect(m_browser->FolderEdit(), &QLineEdit::textChanged, this,
            [this](const QString &AText) { m_session.Ini().LastDir = AText; });
}

// "New" runs the wizard when the program setting asks for it; it saves through the editor's
// save dialog and reserves its slot through the host.
void TBackupForm::connectWizard(TEditorDialogs &ADialogs)
{
    // The dialogs are held by reference, so they have to live as long as the session may call the
    // wizard.
    m_session.ShowWizard = [this, &ADialogs](TBackupTask &ATask) {
        return ShowWizardDialog(
            ATask, [this](QString &AName) { return m_session.SelectSaveName(AName); },
            [this] { return m_session.Host().GetFreeAutoTask(); },
            [&ADialogs](TFtpParams &AParams) { return ADialogs.EditFtpSettings(AParams); }, this);
    };
    m_session.SelectProfile = [this](TProfileList &AList, QString &AProfile) {
        TSelectProfileDialog dialog(this);
        return dialog.Execute(DefaultPos, AList, AProfile);
    };
    // "New for Thunderbird ..." follows "New ..." in the task menu.
    auto *newItem = findChild<QAction *>(QStringLiteral("NewTaskItem"));
    // Relies on buildMenus adding the task menu as the first entry of the main menu.
    QMenu *taskMenu = m_mainMenu->actions().isEmpty() ? nullptr : m_mainMenu->actions().first()->menu();
    if (!newItem || !taskMenu)
        return;
    const QList<QAction *> items = taskMenu->actions();
    const qsizetype at = items.indexOf(newItem);
    auto *tbItem = new QAction(tr("New for Thunderbird ..."), taskMenu);
    tbItem->setObjectName(QStringLiteral("TbTaskItem"));
    // Put before the entry that follows "New ..."; a null pointer, used when there is none, makes
    // Qt append it.
    taskMenu->insertAction(at + 1 < items.size() ? items[at + 1] : nullptr, tbItem);
    connect(tbItem, &QAction::triggered, this, [this] { m_session.TbTaskClick(); });
    auto *desktopItem = taskMenu->addAction(tr("Create Desktop shortcut ..."));
    desktopItem->setObjectName(QStringLiteral("DesktopItem"));
    connect(desktopItem, &QAction::triggered, this, [this] { CreateTaskShortcut(); });
}

// "Select and add directory to task": the folder added is shown in the browser's field and the
// page of the folders comes to the front (the subfolder tab is a page of its own here: showing it
// would hide the list the folder was added to).
void TBackupForm::addDirClicked()
{
    // The number of folders tells whether one was added. When the user cancelled it is unchanged,
    // and neither the page nor the focus moves.
    const size_t before = m_session.Task().SourceDirs.size();
    m_session.AddDirectoryClick();
    if (m_session.Task().SourceDirs.size() == before)
        return;
    m_browser->FolderEdit()->setText(m_session.Ini().LastDir);
    ui->pcMain->setCurrentWidget(ui->tsDirectories);
    // Asked after the page was brought to the front, since a hidden tree cannot usefully take the
    // focus.
    if (m_browser->isVisible())
        m_browser->Tree()->setFocus();
}

// The types tab counts the folder again when it is shown after the subfolder tags changed, so
// its counts are those of the files a run takes.
void TBackupForm::connectTypesRecount()
{
    // Connected before connectSelectionTabs, and Qt calls handlers in the order of connection, so
    // the recount comes first and the pages are then filled with its result.
    connect(ui->pcMain, &QTabWidget::currentChanged, this, [this] {
        // Neither page exists yet when this is connected, and a change of tab may come before they
        // do.
        if (!m_subDirPage || !m_typesPage)
            return;
        TSubDirTree &tree = m_subDirPage->Tree();
        if (ui->pcMain->currentWidget() != m_typesPage || !tree.ExDirChanged)
            return;
        const TSourceDirs &dirs = m_session.Task().SourceDirs;
        const int index = m_session.Selected;
        // The tree must show the folder now selected, or its changed tags would be counted for the
        // wrong one. The mark stays set in that case.
        if (index < 0 || index >= int(dirs.size()) || dirs[size_t(index)].get() != tree.Dir())
            return;
        // Cleared before the scan, so one change of the tags leads to one recount, however often
        // the tab is opened afterwards.
        tree.ExDirChanged = false;
        m_session.ScanShownDir(index);
    });
}

} // namespace kv

#include "moc_BackupForm.cpp"
