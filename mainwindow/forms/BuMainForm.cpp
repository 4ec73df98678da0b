/*
 * Builds the main window around a stack of pages and makes menus, keys, buttons and page callbacks
 * meet in the same few methods. The constructor fills the empty functions in m_services with its
 * own handlers, then creates the pages whose services are there; a missing page is a null pointer,
 * which hides its button or turns its calls into no-ops. Showing the window runs formShow, which
 * ends on the backup page. A page switch first lets the automatic page store its slot, then sets
 * title and help topic, then changes the stack. Key presses arrive through an application-wide
 * filter and end in the same handlers as the clicks.
 */
#include "mainwindow/forms/BuMainForm.h"

#include "mainwindow/autobackup/AutoTask.h"
#include "mainwindow/autobackup/AutoTaskList.h"

#include "ui_BuMainForm.h"

#include "foundation/program/BuConsts.h"
#include "foundation/program/KvTexts.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/BuStrings.h"
#include "mainwindow/model/HelpMenu.h"
#include "mainwindow/model/MainKeys.h"
#include "mainwindow/model/OldLogs.h"
#include "ui/ZeigFortschritt.h"
#include "ui/widgets/SvgImageList.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <QMenu>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QTabWidget>
#include <QToolButton>

namespace kv {

namespace {

// These texts are looked up where they are used and not kept in translated form, so the methods
// that set titles and hints must run again after a language switch. SetLanguageClick does that by
// showing a page anew.
constexpr ResString rsControlPanel{"Control Panel"};
constexpr ResString rsDataBackups{"Data backups"};
constexpr ResString rsTaskScheduler{"Task Scheduler (systemd/cron)"};
constexpr ResString rsPrinter{"Printer"};
constexpr ResString rsNoPrinter{"No printer available"};
constexpr ResString rsKeepRunning{"Keep running in background"};
constexpr ResString rsStandby{"Standby"};
constexpr ResString rsEnd{"End"};
constexpr ResString rsToBackground{"Move Kelvane to background"};
constexpr ResString rsCloseKelvane{"Close Kelvane"};
// The designed client size.
constexpr int DefWidth = 860;
constexpr int DefHeight = 560;
constexpr ResString rsBackupSchedules{"Backup schedules"};

} // namespace

// Built at each call, because both formShow and SetLanguageClick need the caption in the language
// valid at that moment.
QString ControlPanelCaption()
{
    return QCoreApplication::applicationName() + QStringLiteral(" - ") + rsControlPanel.text();
}

// The order matters: services are completed first, then pages are created from them, then the
// menus, and the signals of the main buttons last. A service the program has set is kept; the
// window's own handler only fills an empty one.
TBuMainForm::TBuMainForm(TMainWindowServices AServices, QWidget *AParent)
    : QWidget(AParent), ui(std::make_unique<Ui::TBuMainForm>()), m_services(std::move(AServices))
{
    ui->setupUi(this);
    // The page handlers must be in m_services.Page before TBackupPage is created below. Its
    // constructor takes the services by value, so a function set afterwards would not reach the
    // page.
    if (m_services.Scheduler.Scheduler) {
        m_schedulerPage = new TSchedulerPage(m_services.Scheduler, ui->pcMain);
        if (!m_services.Page.SchedIndex)
            m_services.Page.SchedIndex = [this](const QString &ATask) { return m_schedulerPage->GetSchedIndex(ATask); };
        if (!m_services.Page.ShowScheduledTask)
            m_services.Page.ShowScheduledTask = [this](int AIndex) { ShowTaskSchedulerPage(AIndex); };
    }
    if (m_services.Auto.Slots && !m_services.Page.AddSchedule)
        m_services.Page.AddSchedule = [this](QPoint pos, const QString &task) { (void)AddSchedule(pos, task, false); };
    if (m_services.Auto.Slots && !m_services.Page.EditSchedule)
        m_services.Page.EditSchedule = [this](int slot, const QString &task) { EditSchedule(slot, task); };
    m_backupPage = new TBackupPage(m_services.Page, ui->pcMain);
    ui->pcMain->addWidget(m_backupPage);
    if (m_services.Auto.Slots) {
        // Ticking the box from the automatic page goes through the toggled handler connected
        // further down, so the program is told and the exit button changes just as after a click
        // by the user.
        if (!m_services.Auto.SetKeepRunning)
            m_services.Auto.SetKeepRunning = [this](bool on) { ui->cbSysTray->setChecked(on); };
        m_autoPage = new TAutoBackupPage(m_services.Auto, ui->pcMain);
        ui->pcMain->addWidget(m_autoPage);
        connect(ui->sbAuto, &QAbstractButton::clicked, this, [this] { ShowAutoBackups(0); });
    } else {
        ui->sbAuto->hide();
    }
    if (m_services.Tools.Lists[0]) {
        m_toolsPage = new TToolsPage(m_services.Tools, ui->pcMain);
        ui->pcMain->addWidget(m_toolsPage);
        connect(ui->sbTools, &QAbstractButton::clicked, this, [this] { ShowToolsPage(rkRestore); });
        // The user can also change the kind with the tabs inside the tools page, which does not
        // pass through ShowToolsPage, so the title and help topic follow here. The tab index is
        // used directly as TRvcKind, hence the range 0 to 2. While another page is shown, its
        // title must stay, hence the test of the current widget.
        if (auto *tabs = m_toolsPage->findChild<QTabWidget *>(QStringLiteral("pcTools")))
            connect(tabs, &QTabWidget::currentChanged, this, [this](int AIndex) {
                if (ui->pcMain->currentWidget() == m_toolsPage && AIndex >= 0 && AIndex < 3)
                    showToolsTitle(TRvcKind(AIndex));
            });
    } else {
        ui->sbTools->hide();
    }
    // The scheduler page was created first but joins the stack last, which gives the order backup,
    // automatic, tools, scheduler for the pages that exist.
    if (m_schedulerPage)
        ui->pcMain->addWidget(m_schedulerPage);
    ui->sbScheduler->setVisible(m_schedulerPage != nullptr);
    connectMenus();
    TranslateMainForm(this);
    // Only the empty labels are made here; ShowStatusBar fills them: 0 with program name and
    // version, 1 with the user, 2 with the printer.
    for (int i = 0; i < 3; ++i) {
        m_panels[i] = new QLabel(ui->StatusBar);
        m_panels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        ui->StatusBar->addWidget(m_panels[i]);
    }
    // Set before the signal is connected, so the start value is not reported back through
    // KeepRunningChanged as if the user had changed it. For the same reason UpdateExitButton has
    // to be called once by hand below.
    ui->cbSysTray->setChecked(m_services.KeepRunning);
    connect(ui->cbSysTray, &QCheckBox::toggled, this, [this](bool on) {
        if (m_services.KeepRunningChanged)
            m_services.KeepRunningChanged(on);
        UpdateExitButton();
    });
    UpdateExitButton();
    connect(ui->sbBackup, &QAbstractButton::clicked, this, &TBuMainForm::sbBackupClick);
    connect(ui->sbScheduler, &QAbstractButton::clicked, this, &TBuMainForm::sbTaskSchedulerClick);
    // Runs for page changes from whatever source. The scheduler page gets Leave whenever another
    // page becomes current, the counterpart to Enter in ShowTaskSchedulerPage. The signal does not
    // come when the page set is already the current one, so sbBackupClick sets the error image
    // itself.
    connect(ui->pcMain, &QStackedWidget::currentChanged, this, [this] {
        // The error image belongs to the backup page.
        ui->sbErrorStatus->setVisible(ui->pcMain->currentWidget() == m_backupPage && ErrorCount() > 0);
        if (m_schedulerPage && ui->pcMain->currentWidget() != m_schedulerPage)
            m_schedulerPage->Leave();
    });
    connect(ui->sbExit, &QAbstractButton::clicked, this, &QWidget::close);
    setMinimumSize(640, 420);
    // Installed on the application and not on this window, because a focused child would otherwise
    // get the key first and might use it up.
    qApp->installEventFilter(this);
}

TBuMainForm::~TBuMainForm()
{
    // Key events must stop arriving before ui and the other members they use are destroyed.
    qApp->removeEventFilter(this);
    FormDestroy();
}

// Brings text, hint, image and the menu's close item in line with the check box. It is called
// after each toggle and once from the constructor. Both states lead to the same close(); what then
// happens is settled through CloseRequested in closeEvent.
void TBuMainForm::UpdateExitButton()
{
    const bool background = ui->cbSysTray->isChecked();
    ui->sbExit->setText(background ? rsStandby.text() : rsEnd.text());
    const QString hint = background ? rsToBackground.text() : rsCloseKelvane.text();
    ui->sbExit->setToolTip(hint);
    // The image says the same as the caption: the window goes to the background or the program ends.
    const QByteArray svg = DesignedIcon(background ? QStringLiteral("standby-tray") : QStringLiteral("power-end"));
    TSvgImageList image(nullptr, QSize(24, 24));
    image.add(QString(), svg);
    ui->sbExit->setIcon(QIcon(image.pixmap(0, devicePixelRatioF())));
    ui->sbExit->setIconSize(image.size());
    ui->sbExit->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    if (m_closeItem)
        m_closeItem->setText(hint);
}

void TBuMainForm::AutoSlotsChanged()
{
    // A timed run wrote its task's last run into the task file: the backup page shows it again.
    if (m_backupPage && !m_backupPage->CurrentTask().isEmpty())
        (void)m_backupPage->ShowBackupTaskInfo(m_backupPage->CurrentTask());
    // The automatic page needs a refresh only while it is shown, since ShowAutoBackups fills it
    // again whenever it is opened.
    if (!m_autoPage || ui->pcMain->currentWidget() != m_autoPage)
        return;
    // The shown slot's controls hold nothing the run changed: only what the page shows of it.
    const int slot = m_autoPage->AutoTaskNr();
    // Stored before it is shown again: ShowAutoTask fills the controls from the slot, and input
    // not yet stored would be lost.
    m_autoPage->StoreAutoTask();
    m_autoPage->ShowAutoTask(slot);
    m_autoPage->UpdateSchedules(slot);
}

void TBuMainForm::FormDestroy()
{
    m_backupPage->AbandonVolumeQuery();
}

bool TBuMainForm::KeepRunning() const
{
    return ui->cbSysTray->isChecked();
}

void TBuMainForm::showEvent(QShowEvent *AEvent)
{
    QWidget::showEvent(AEvent);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. Only a show by the program runs formShow, so restoring does not throw the user
    // back to the backup page.
    if (!AEvent->spontaneous())
        formShow();
}

// Runs at each show by the program, so a window that was hidden and comes back starts on the
// backup page again with fresh caption, status bar and error image.
void TBuMainForm::formShow()
{
    setWindowTitle(ControlPanelCaption());
    ui->laDpi->clear();
    ShowStatusBar();
    ui->lmpAdmin->setVisible(m_services.IsAdmin);
    ui->lmpAdmin->setEnabled(m_services.IsElevated);
    ui->lmpAdmin->setStyleSheet(m_services.IsElevated ? QStringLiteral("color: #e00000") : QStringLiteral("color: gray"));
    if (m_services.Settings) {
        const TDateSelection &sel = m_services.Settings->LogSettings.LogDelSettings;
        // Old logs are deleted here only for the Auto value 2 and only when the program supplies a
        // log folder; other values leave the logs alone at this point.
        if (sel.Auto == 2 && m_services.LogDir)
            (void)DeleteOldLogs(m_services.LogDir(), sel);
    }
    sbBackupClick();
}

void TBuMainForm::ShowStatusBar()
{
    m_panels[0]->setText(QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion());
    m_panels[1]->setText(UserNameText());
    QString printer = m_services.Settings ? m_services.Settings->PrinterSettings.PrtName : QString();
    // With no printer chosen, the first available one is written into the settings. That also ends
    // the case: at the next call, say after a language switch, PrtName is filled and the settings
    // dialog is not opened a second time.
    if (printer.isEmpty() && !m_services.Printers.isEmpty() && m_services.Settings) {
        printer = m_services.Printers.first();
        m_services.Settings->PrinterSettings.PrtName = printer;
        // The user sees the printer taken and may choose another, once the window is up.
        if (m_services.EditSettings)
            QTimer::singleShot(0, this, [this] { m_services.EditSettings(6); });
    }
    m_panels[2]->setText(printer.isEmpty() ? rsNoPrinter.text() : rsPrinter.text() + QStringLiteral(": ") + printer);
}

// Must be called before the stack changes page, because it recognises the automatic page by its
// being the current widget. On other pages it does nothing, so callers need no test of their own.
void TBuMainForm::LeaveAutoPage()
{
    if (m_autoPage && ui->pcMain->currentWidget() == m_autoPage)
        m_autoPage->LeavePage();
}

// For moments when the page stays in view, such as a close request that may be refused: it stores
// the slot without the page being left.
void TBuMainForm::StoreAutoPage()
{
    if (m_autoPage && ui->pcMain->currentWidget() == m_autoPage)
        m_autoPage->StoreAutoTask();
}

// Tells the menus which kind of log or task the user is looking at. The automatic and scheduler
// pages count as Backup; on the tools page, a kind other than restore and verify counts as
// Cleanup.
TLogPage TBuMainForm::ShownLogPage() const
{
    if (!m_toolsPage || ui->pcMain->currentWidget() != m_toolsPage)
        return TLogPage::Backup;
    switch (m_toolsPage->ShownKind()) {
    case rkRestore: return TLogPage::Restore;
    case rkVerify: return TLogPage::Verify;
    default: return TLogPage::Cleanup;
    }
}

void TBuMainForm::sbBackupClick()
{
    LeaveAutoPage();
    ui->sbBackup->setChecked(true);
    // Set here as well as in the currentChanged handler, which does not run when the backup page
    // is already shown.
    ui->sbErrorStatus->setVisible(ErrorCount() > 0);
    ui->laTitle->setText(rsDataBackups);
    SetHelpContext(rsDataBackups, 0);
    ui->pcMain->setCurrentWidget(m_backupPage);
    m_backupPage->Reload();
    // Reload comes first so that the selection works on the list as it is now. The pending flag
    // keeps a second call, made before the timer fires, from queuing FirstStart twice.
    if (m_backupPage->SelectCurrentBackupTask() || m_firstStartPending)
        return;
    // Without a task a newcomer is led to one, once the window stands.
    m_firstStartPending = true;
    QTimer::singleShot(0, this, [this] {
        m_firstStartPending = false;
        // Between the click and the timer the user may have closed the window or gone to another
        // page; FirstStart would then open its dialog out of place.
        if (isVisible() && ui->pcMain->currentWidget() == m_backupPage)
            m_backupPage->FirstStart();
    });
}

// Keeps three things in step for the shown page: the topic that the menus ask for through
// HelpPage, the property for file dialogs and the text of the help menu item. It uses m_menus, so
// it may run only after connectMenus.
void TBuMainForm::SetHelpContext(const QString &ACaption, int ATopic)
{
    m_helpTopic = ATopic;
    // What F1 opens in a file dialog opened from this window.
    setProperty("kvHelpTopic", HelpTopicOfPage(ATopic));
    if (auto *item = m_menus->pmMain()->findChild<QAction *>(QStringLiteral("pmiHelpContext")))
        item->setText(ACaption);
}

// Finds the item by object name, so a key does exactly what the menu item does. A name without an
// item has no effect.
void TBuMainForm::triggerMenuItem(const char *AName)
{
    if (auto *item = m_menus->pmMain()->findChild<QAction *>(QLatin1String(AName)))
        item->trigger();
}

// Completes m_services.Menus and then creates the menus from it, so every function has to be set
// before TMainMenus is constructed.
void TBuMainForm::connectMenus()
{
    TMainMenuServices &menus = m_services.Menus;
    if (!menus.CurrentTask)
        menus.CurrentTask = [this](TLogPage) { return m_backupPage->CurrentTask(); };
    if (!menus.InfoCorner)
        menus.InfoCorner = [this] {
            const QWidget *info = m_backupPage->findChild<QWidget *>(QStringLiteral("paBackupInfo"));
            return info ? info->mapToGlobal(info->rect().bottomLeft()) : DefaultPos;
        };
    if (!menus.Settings)
        menus.Settings = m_services.Settings;
    if (!menus.ResetWindows)
        menus.ResetWindows = [this](int AFlags) { ResetWindows(AFlags); };
    if (!menus.HelpPage)
        menus.HelpPage = [this] { return m_helpTopic; };
    if (!menus.SetLanguage)
        menus.SetLanguage = [this](const QString &ACode) { SetLanguageClick(ACode); };
    if (!menus.UtilsCorner)
        menus.UtilsCorner = [this] { return ui->sbUtils->mapToGlobal(ui->sbUtils->rect().bottomRight()); };
    if (!menus.ErrorCount)
        menus.ErrorCount = m_services.ErrorCount;
    if (!menus.ShownPage)
        menus.ShownPage = [this] { return ShownLogPage(); };
    // The function set so far, the program's or the default above, is copied into the capture
    // before the member is replaced; calling the member itself from inside would recurse without
    // end. Backup goes to that copy, as does everything when there is no tools page. Otherwise
    // Restore and Verify ask for their own kind and the rest for cleanup.
    menus.CurrentTask = [this, backup = menus.CurrentTask](TLogPage APage) {
        if (APage == TLogPage::Backup || !m_toolsPage)
            return backup(APage);
        return m_toolsPage->Current(APage == TLogPage::Restore ? rkRestore : APage == TLogPage::Verify ? rkVerify : rkCleanup);
    };
    if (!menus.ForgetTask)
        menus.ForgetTask = [this](const QString &AFile, TTaskListOf AList) {
            switch (AList) {
            case TTaskListOf::Backup: m_backupPage->ForgetTask(AFile); break;
            case TTaskListOf::Restore: if (m_toolsPage) m_toolsPage->ForgetTask(rkRestore, AFile); break;
            case TTaskListOf::Verify: if (m_toolsPage) m_toolsPage->ForgetTask(rkVerify, AFile); break;
            case TTaskListOf::Cleanup: if (m_toolsPage) m_toolsPage->ForgetTask(rkCleanup, AFile); break;
            default: break;
            }
        };
    // The image goes with the counter; the program puts its tray icon back.
    menus.ErrorStatusCleared = [this, program = menus.ErrorStatusCleared] {
        ui->sbErrorStatus->hide();
        if (program)
            program();
    };
    m_menus = new TMainMenus(menus, this);
    ui->sbErrorStatus->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    connect(ui->sbErrorStatus, &QToolButton::clicked, m_menus, &TMainMenus::sbErrorStatusClick);
    m_menus->pmMain()->addSeparator();
    m_closeItem = m_menus->pmMain()->addAction(rsCloseKelvane.text(), this, &QWidget::close);
    m_closeItem->setObjectName(QStringLiteral("pmiClose"));
    // A local lambda, so the two click handlers capture a copy: they run long after this method
    // has returned.
    auto popupAt = [](QToolButton *AButton, QMenu *AMenu) {
        AMenu->popup(AButton->mapToGlobal(AButton->rect().bottomLeft()));
    };
    connect(ui->sbMenu, &QToolButton::clicked, this, [this, popupAt] { popupAt(ui->sbMenu, m_menus->pmMain()); });
    connect(ui->sbUtils, &QToolButton::clicked, this, [this, popupAt] { popupAt(ui->sbUtils, m_menus->pmUtils()); });
}

// AFlags is a bit set: 1 moves the window, 2 gives it the designed size, 3 does both. The whole
// value is also passed on, so other windows can follow the same bits or further ones.
void TBuMainForm::ResetWindows(int AFlags)
{
    if (AFlags & 1)
        move(50, 50);
    if (AFlags & 2)
        resize(DefWidth, DefHeight);
    if (m_services.ResetOtherWindows)
        m_services.ResetOtherWindows(AFlags);
}

void TBuMainForm::SetLanguageClick(const QString &ALanguage)
{
    // The shown slot is stored before the pages are filled again in the new language.
    LeaveAutoPage();
    // When the language was not switched, the texts on screen are still right and nothing is
    // filled again.
    if (!SwitchLanguage(ALanguage, m_services.Menus.Languages))
        return;
    setWindowTitle(ControlPanelCaption());
    ShowStatusBar();
    // Showing a page again is what renews its title and help text. The scheduler page stays in
    // view; from the automatic or tools page the user lands on the backup page.
    if (m_schedulerPage && ui->pcMain->currentWidget() == m_schedulerPage)
        sbTaskSchedulerClick();
    else
        sbBackupClick();
    ui->laDpi->clear();
}

void TBuMainForm::sbTaskSchedulerClick()
{
    ShowTaskSchedulerPage(-1);
}

// ATaskIndex counts from 0; a negative value, as from the button, opens the page without picking a
// task. Enter comes before RefreshScheduledTasks, which then goes to the wanted task.
void TBuMainForm::ShowTaskSchedulerPage(int ATaskIndex)
{
    if (!m_schedulerPage)
        return;
    LeaveAutoPage();
    ui->sbScheduler->setChecked(true);
    ui->laTitle->setText(rsTaskScheduler);
    SetHelpContext(rsTaskScheduler, 2);
    ui->pcMain->setCurrentWidget(m_schedulerPage);
    m_schedulerPage->Enter();
    if (ATaskIndex >= 0)
        m_schedulerPage->RefreshScheduledTasks(ATaskIndex, 0);
}

void TBuMainForm::ShowAutoBackups(int AIndex)
{
    if (!m_autoPage) {
        // Without an automatic page the request goes to the program's own function, if there is
        // one, with a negative index raised to 0.
        if (m_services.ShowAutoBackups)
            m_services.ShowAutoBackups(std::max(AIndex, 0));
        return;
    }
    // Index 0 means "as last time" once the page has had a slot. With slot 3 shown last, 0 gives
    // 3, 5 gives 5 and -1 gives 0; with no slot yet (a negative number), 0 gives 0.
    const int slot = m_autoPage->AutoTaskNr() >= 0 && AIndex == 0 ? m_autoPage->AutoTaskNr() : std::max(AIndex, 0);
    LeaveAutoPage();
    ui->sbAuto->setChecked(true);
    ui->laTitle->setText(rsBackupSchedules);
    SetHelpContext(rsBackupSchedules, 1);
    ui->pcMain->setCurrentWidget(m_autoPage);
    m_autoPage->UpdateAutoFlags();
    m_autoPage->ShowAutoTask(slot);
    m_autoPage->UpdateSchedules(slot);
}

void TBuMainForm::ShowToolsPage(TRvcKind AKind)
{
    if (!m_toolsPage)
        return;
    // The shown slot is stored before the page goes.
    LeaveAutoPage();
    ui->sbTools->setChecked(true);
    ui->pcMain->setCurrentWidget(m_toolsPage);
    // The title is set by hand because the tab handler speaks up only when the tab really changes;
    // opening the page on the tab it already had would leave the old title.
    showToolsTitle(AKind);
    m_toolsPage->ShowPage(AKind);
}

void TBuMainForm::showToolsTitle(TRvcKind AKind)
{
    const TRvcFamily &family = RvcFamily(AKind);
    ui->laTitle->setText(ResString(family.PageTitle).text());
    SetHelpContext(ResString(family.PageTitle).text(), family.HelpTopic);
}

// Returns true only when the page made a schedule; a missing page or a refusal changes nothing in
// the view. Input for the slot shown so far is dealt with first, since the page then moves on to
// another slot.
bool TBuMainForm::AddSchedule(QPoint APos, const QString &ATaskName, bool ANoPrompt)
{
    if (!m_autoPage)
        return false;
    LeaveAutoPage();
    if (!m_autoPage->AddSchedule(APos, ATaskName, ANoPrompt))
        return false;
    ShowAutoBackups(m_autoPage->AutoTaskNr());
    return true;
}

void TBuMainForm::EditSchedule(int ASlot, const QString &ATaskFile)
{
    TAutoTask *slot = m_services.Auto.Slots ? m_services.Auto.Slots->Slot(ASlot) : nullptr;
    if (!slot || !m_autoPage)
        return;
    // Comes before the slot is changed: if this slot is the one on screen, storing its controls
    // afterwards would put the old task back over the new one.
    LeaveAutoPage();
    slot->SetTaskPath(ATaskFile);
    // Only the last extension is cut off: "/data/home.daily.buj" becomes "home.daily".
    slot->TaskName = QFileInfo(ATaskFile).completeBaseName();
    ShowAutoBackups(ASlot);
}

// An empty name, a missing file and a folder are refused with false, and the list stays as it was.
// The window does not change page here.
bool TBuMainForm::SetCurrentTask(const QString &ATaskFile)
{
    if (ATaskFile.isEmpty() || !QFileInfo(ATaskFile).isFile())
        return false;
    m_backupPage->AddBackupTask(ATaskFile);
    return true;
}

void TBuMainForm::closeEvent(QCloseEvent *AEvent)
{
    // What the page shows is what the settings written at close hold.
    StoreAutoPage();
    // The program may refuse to close, for instance to keep running in the background; the event
    // is then ignored and the window is left to the program. Without such a function the window
    // just closes.
    if (m_services.CloseRequested && !m_services.CloseRequested()) {
        AEvent->ignore();
        return;
    }
    AEvent->accept();
}

bool TBuMainForm::event(QEvent *AEvent)
{
    if (AEvent->type() == QEvent::WindowActivate)
        formActivate();
    return QWidget::event(AEvent);
}

void TBuMainForm::UpdateErrorStatus()
{
    // The counter is read anew before it is tested, otherwise the image would follow the old
    // number.
    if (m_services.RefreshErrorCount)
        m_services.RefreshErrorCount();
    ui->sbErrorStatus->setVisible(ui->pcMain->currentWidget() == m_backupPage && ErrorCount() > 0);
}

void TBuMainForm::formActivate()
{
    // A scheduled run may have failed while the window was in the background.
    UpdateErrorStatus();
    // A run's progress window stays in sight when the user comes back to the window.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        auto *progress = qobject_cast<TZeigFortschritt *>(window);
        if (progress && progress->isVisible() && progress->IsActive) {
            progress->raise();
            pointToProgressWindow(*progress);
        }
    }
}

// Raised on another monitor, the progress window may still go unseen: a box at the mouse, when
// the mouse is over this window, says where the run is (X always has a pointer: no check for a
// mouse). Shown once for a running and once for a finished run of each window.
void TBuMainForm::pointToProgressWindow(TZeigFortschritt &AProgress)
{
    const bool running = AProgress.AutoUpdate;
    // The last window and state pointed to are remembered together. For one window: the first
    // activation during the run shows the box, further ones do not, and after the run the changed
    // state allows one more.
    if (m_pointedTo == &AProgress && m_pointedToRunning == running)
        return;
    const QPoint cursor = QCursor::pos();
    // Leaves without remembering anything, so when the mouse is elsewhere now, or both windows
    // share a screen, a later activation can still show the box.
    if (!rect().contains(mapFromGlobal(cursor)) || !screen() || !AProgress.screen() || screen() == AProgress.screen())
        return;
    m_pointedTo = &AProgress;
    m_pointedToRunning = running;
    // Put together now and captured by value, because the progress window may be gone by the time
    // the box opens.
    const QString text = QStringLiteral("Kelvane") + BitnessText() + QStringLiteral("\r\n") + AProgress.TaskDescription()
                         + QStringLiteral("\r\n")
                         + (running ? QStringLiteral("is currently running!")
                                    : QStringLiteral("has finished!\r\nPlease close the status window!"));
    // After the activation has been handled: the box runs an event loop of its own.
    QTimer::singleShot(0, this, [cursor, text] { (void)ErrorDialogAt(cursor, text, dmMainForm); });
}

bool TBuMainForm::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AEvent->type() != QEvent::KeyPress || !isActiveWindow())
        return QWidget::eventFilter(AWatched, AEvent);
    // The application filter sees a key for other objects too, such as the native window object,
    // which is no QWidget. The window() test leaves keys in dialogs alone, as these are windows of
    // their own.
    auto *widget = qobject_cast<QWidget *>(AWatched);
    if (!widget || widget->window() != this)
        return QWidget::eventFilter(AWatched, AEvent);
    const auto *key = static_cast<QKeyEvent *>(AEvent);
    // True swallows the key, so the focused widget does not get it. After false it goes on, and Qt
    // may offer it again here for each parent that it is passed up to.
    return formKeyDown(key->key(), key->modifiers());
}

// Works in two steps: it describes the shown page and the focus in a TKeyContext, lets
// MainWindowKey choose the command, and then carries it out. Page keeps its default when no other
// page matches.
bool TBuMainForm::formKeyDown(int AKey, Qt::KeyboardModifiers AModifiers)
{
    TKeyContext context;
    // The page shown decides what a key does: Alt+V starts the verify task only on its page.
    QWidget *page = ui->pcMain->currentWidget();
    if (m_toolsPage && page == m_toolsPage) {
        context.Page = TMainPage::Tools;
        context.ToolsSubPage = m_toolsPage->ShownKind();
    } else if (m_autoPage && page == m_autoPage) {
        context.Page = TMainPage::AutoBackup;
    } else if (m_schedulerPage && page == m_schedulerPage) {
        context.Page = TMainPage::Scheduler;
        const auto *list = m_schedulerPage->findChild<QWidget *>(QStringLiteral("lvTasks"));
        context.TaskListVisible = list && list->isVisible();
    }
    QWidget *focus = QApplication::focusWidget();
    // The find field is tested before the general case: it is a QLineEdit as well and would
    // otherwise be taken for an ordinary text field.
    if (focus == m_backupPage->findChild<QLineEdit *>(QStringLiteral("edFind")))
        context.Focus = TKeyFocus::FindField;
    else if (focus && focus->objectName() == u"paTaskLog")
        context.Focus = TKeyFocus::TaskLog;
    else if (qobject_cast<QLineEdit *>(focus) || qobject_cast<QPlainTextEdit *>(focus))
        context.Focus = TKeyFocus::TextField;
    const TKeyCommand command = MainWindowKey(AKey, AModifiers, context);
    switch (command.Action) {
    case TKeyAction::None: return false;
    case TKeyAction::ShowAutoBackups: ShowAutoBackups(command.Arg); break;
    case TKeyAction::MoveDown:
    case TKeyAction::MoveUp:
        // The tools page has one list per kind and takes the direction as a number, -1 for up and
        // 1 for down; the backup page has a handler for each direction.
        if (context.Page == TMainPage::Tools)
            m_toolsPage->MoveClick(TRvcKind(context.ToolsSubPage), command.Action == TKeyAction::MoveUp ? -1 : 1);
        else if (command.Action == TKeyAction::MoveUp)
            m_backupPage->bbBuUpClick();
        else
            m_backupPage->bbBuDownClick();
        break;
    case TKeyAction::StartTool: m_toolsPage->StartClick(TRvcKind(command.Arg)); break;
    case TKeyAction::ToolsPage:
        // False instead of a break: without the page the key is not used up and reaches the
        // focused widget.
        if (!m_toolsPage)
            return false;
        ShowToolsPage(TRvcKind(command.Arg));
        m_toolsPage->FocusList(TRvcKind(command.Arg));
        break;
    case TKeyAction::TaskScheduler:
        if (!m_schedulerPage)
            return false;
        sbTaskSchedulerClick();
        break;
    case TKeyAction::StartBackup: m_backupPage->bbBuStartClick(); break;
    case TKeyAction::ShowLog: m_backupPage->bbBuViewLogClick(); break;
    case TKeyAction::EditLogSettings: m_backupPage->paTaskLogClick(); break;
    case TKeyAction::Find: m_backupPage->sbFindClick(); break;
    case TKeyAction::Close: close(); break;
    case TKeyAction::BackupPage: sbBackupClick(); break;
    case TKeyAction::Edit: m_backupPage->bbBuEditClick(); break;
    case TKeyAction::KeepRunningQuestion: keepRunningQuestion(); break;
    case TKeyAction::ShowHint: showFocusedHint(); break;
    case TKeyAction::HelpContext: triggerMenuItem("pmiHelpContext"); break;
    case TKeyAction::HelpOverview: triggerMenuItem("pmiHelpOverview"); break;
    case TKeyAction::OpenMenu: ui->sbMenu->click(); break;
    case TKeyAction::RefreshScheduledTasks:
        if (auto *update = m_schedulerPage->findChild<QAction *>(QStringLiteral("pmiUpdateView")))
            update->trigger();
        break;
    }
    return true;
}

void TBuMainForm::keepRunningQuestion()
{
    const TModalResult answer = ConfirmYesNoDialogAt(DefaultPos, rsKeepRunning);
    if (answer == mrCancel)
        return;
    // The box emits toggled only when its state changes, so an answer that matches the present
    // setting causes no report to the program. Cancel has already left above.
    ui->cbSysTray->setChecked(answer == mrYes);
}

// Shows by key what the mouse would show by hovering. For a line edit with a placeholder, the text
// is the placeholder, the hint text of the current backup task and the tool tip, each on its own
// line; for a list, the current entry is added after the tool tip. Without a tool tip nothing is
// shown, even if there is a placeholder.
void TBuMainForm::showFocusedHint()
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus || focus->toolTip().isEmpty())
        return;
    QString text = focus->toolTip();
    if (auto *edit = qobject_cast<QLineEdit *>(focus); edit && !edit->placeholderText().isEmpty())
        text = edit->placeholderText() + QStringLiteral("\r\n") + m_backupPage->Info().HintText + QStringLiteral("\r\n") + text;
    else if (auto *list = qobject_cast<QListView *>(focus); list && list->currentIndex().isValid())
        text += u' ' + list->currentIndex().data().toString();
    ShowMessageDialog(DefaultPos, text, 0, mdtCustom, mbOK, dmActiveForm);
}

} // namespace kv

#include "moc_BuMainForm.cpp"
