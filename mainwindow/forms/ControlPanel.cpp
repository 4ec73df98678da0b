/*
 * Joins the main window, the notification-area icon, the automatic-backup slots and the run
 * services into the interactive control panel. AttachProgram has to come first, because the window
 * is built on first need from the parts it hands over. The window then works through callbacks
 * that lead back here to start runs, open dialogs and write settings. Its task lists point into
 * the program's shared state object, which WriteSettings brings up to date from the window before
 * saving. Closing the window either leaves the program in the background or ends it once no run is
 * active.
 */
#include "mainwindow/forms/ControlPanel.h"

#include "foundation/files/FileTimes.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/FailureCounter.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/system/WinApiUtils.h"
#include "foundation/system/InitProg.h"
#include "foundation/system/WinShell.h"
#include "mainwindow/autobackup/AutoTask.h"
#include "mainwindow/autobackup/AutoTaskList.h"
#include "mainwindow/forms/BuMainForm.h"
#include "mainwindow/forms/MainLogView.h"
#include "mainwindow/model/AutoBackupPage.h"
#include "mainwindow/forms/MenuItemDraw.h"
#include "mainwindow/forms/ProgramMenuActions.h"
#include "taskeditor/model/WizardRules.h"
#include "mainwindow/forms/StartScreen.h"
#include "restore/dialogs/CleanupDlg.h"
#include "restore/dialogs/RestoreDlg.h"
#include "restore/dialogs/VerifyDlg.h"
#include "scheduler/dialogs/TaskSchedDlg.h"
#include "ui/viewer/ShowMemo.h"
#include "shell/CommandLine.h"
#include "shell/ProgramSettings.h"
#include "shell/AutoBackupService.h"
#include "shell/RunEntries.h"
#include "shell/SessionActions.h"
#include "shell/StartDispatch.h"
#include "shell/widgets/WindowRunDisplay.h"
#include "ui/widgets/FormUtils.h"
#include "ui/widgets/WindowPlacement.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QFileDialog>
#include <QPrinterInfo>
#include <QSessionManager>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace kv {

namespace {

constexpr int MinutesPerDay = 24 * 60;

// The console program when it lies beside this one: it becomes the window program by itself when
// a display is there, and runs on the console when there is none.
QString childProgram()
{
    const QString beside = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() + QStringLiteral("/kelvex");
    // A file that is missing and one without execute permission both fail this test, and the
    // running program's own path is used instead.
    return QFileInfo(beside).isExecutable() ? beside : QCoreApplication::applicationFilePath();
}

} // namespace

TControlPanel::TControlPanel(TTaskEditorEntries AEditor) : m_editor(std::move(AEditor))
{
    // Single-shot, so that quitAfterRuns decides at each tick whether another one is needed: it
    // starts the timer again while a run is active and otherwise quits.
    m_quitCheck.setSingleShot(true);
    m_quitCheck.setInterval(100);
    QObject::connect(&m_quitCheck, &QTimer::timeout, [this] { quitAfterRuns(); });
}

TControlPanel::~TControlPanel() = default;

// Takes the program's parts and rebuilds what depends on them. Until this has supplied both State
// and Settings, ensureForm refuses to make a window and WindowServices returns empty services.
void TControlPanel::AttachProgram(const TMainWindowParts &AParts)
{
    m_parts = AParts;
    // Without a state no slot list is made here. The methods below test m_slots for null and then
    // behave as if there were no slots.
    if (m_parts.State)
        m_slots = std::make_unique<TAutoTaskList>(m_parts.State->AutoTasks);
    m_actions = std::make_unique<TProgramMenuActions>(m_parts);
    // The window is looked up at each call, because it is made later than the actions; until then
    // they get null.
    m_actions->Window = [this]() -> QWidget * { return m_form.get(); };
    m_actions->Save = [this] { return WriteSettings(); };
    m_actions->SettingsChanged = [this] {
        if (!m_form)
            return;
        m_form->ShowStatusBar();
        m_form->sbBackupClick();
    };
    // Dropped before the test, so that attaching parts without End leaves no object from an
    // earlier attach. CommitDataRequest then agrees to every session end.
    m_sessionEnd.reset();
    if (m_parts.End) {
        m_sessionEnd = std::make_unique<TSessionEnd>(*m_parts.End, *this);
        connectSessionManager();
    }
    const bool noSplash = (m_parts.Options && m_parts.Options->NoSplash)
                          || (m_parts.Settings && m_parts.Settings->StartSettings.NoSplashScreen);
    if (noSplash)
        return;
    m_splash = std::make_unique<TStartScreen>();
    m_splash->ShowMsg(QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion(),
                      CopyrightAddressText().section(QStringLiteral("\r\n"), 0, 0),
                      StartHintText(m_parts.Options && !StartShowsWindows(*m_parts.Options)));
    // The start timer's first tick: the dispatch has decided by the time the loop runs.
    // The splash is the timer's context: a panel that goes first takes the tick with it.
    QTimer::singleShot(0, m_splash.get(), [this] { closeSplash(); });
}

// Reached from the timer tick or from ShowMainWindow, whichever comes first. Destroying the splash
// also cancels a tick still pending, as the splash is that timer's context, and a later call finds
// null and does nothing.
void TControlPanel::closeSplash()
{
    if (m_splash)
        m_splash->close();
    m_splash.reset();
}

// Builds the window when needed, places it and selects its task while it is still hidden, then
// brings it to the front. Without State or Settings there is no window, and the headless base
// class answers instead.
void TControlPanel::ShowMainWindow()
{
    closeSplash();
    if (!ensureForm()) {
        THeadlessMainWindow::ShowMainWindow();
        return;
    }
    // Only a hidden window is placed. A visible one would jump back to the stored position, which
    // may be older than the user's last move.
    if (!m_form->isVisible())
        placeWindow();
    // ensureForm has already selected the task stored in the settings, so the pending one is set
    // afterwards to win over it. It is cleared so that showing the window again later does not
    // switch back to it.
    if (!m_pendingTask.isEmpty()) {
        m_form->SetCurrentTask(m_pendingTask);
        m_pendingTask.clear();
    }
    m_form->showNormal();
    m_form->raise();
    m_form->activateWindow();
    attachRunner();
}

void TControlPanel::attachRunner()
{
    if (!m_parts.AutoBackups || !m_form)
        return;
    // The box's state is passed on here each time the window is shown; ticks made in between reach
    // the runner through KeepRunningChanged.
    m_parts.AutoBackups->SetWaitActive(m_form->KeepRunning());
    // The timer's runs change the slots the page shows (last run, next time, status).
    m_parts.AutoBackups->AttachWindow([this] {
        if (m_form)
            m_form->AutoSlotsChanged();
        (void)WriteSettings();
    });
}

// Makes the window once and keeps it, without showing it. True guarantees that m_form, State and
// Settings are all set, which callers rely on.
bool TControlPanel::ensureForm()
{
    if (!m_parts.State || !m_parts.Settings)
        return false;
    if (!m_form) {
        m_form = std::make_unique<TBuMainForm>(WindowServices());
        // WriteSettings stores the current task relative to the task folder, so the name is
        // expanded to a full file name before the page gets it.
        m_form->BackupPage()->SetCurrentTask(ExpandTaskFileName(m_parts.State->CurrentTasks[tlBackup], QStringLiteral("buj")));
    }
    return true;
}

// Fills in what the window runs on. ensureForm calls this before m_form is assigned, and m_form
// stays null until the window's constructor has returned. The callbacks therefore look m_form up
// when they are called and test it, instead of keeping a pointer from now.
TMainWindowServices TControlPanel::WindowServices()
{
    TMainWindowServices services;
    if (!m_parts.State || !m_parts.Settings)
        return services;
    TBackupPageServices &page = services.Page;
    page.List = &m_parts.State->TaskLists[tlBackup];
    page.Slots = m_slots.get();
    page.CommentBg = m_parts.Settings->ViewSettings.ComBgCol;
    page.CommentFg = m_parts.Settings->ViewSettings.ComFgCol;
    page.ProgramFile = childProgram();
    page.IniName = [this] { return m_parts.IniName; };
    page.Editor = m_editor;
    page.StartOne = [this](const QString &file) {
        if (m_parts.Runs)
            (void)m_parts.Runs->DoBackupJob(0, iaPrompt, QThread::NormalPriority, file);
        // A run the user started from the list and watched acknowledges the failures counted
        // before, as one from the editor does.
        (void)ResetFailureCounter(m_parts.IniName);
        if (m_form)
            m_form->UpdateErrorStatus();
    };
    page.ShowLog = [this](const QString &log) { (void)showLog(log); };
    // Each run of the batch counted its failure in the settings file.
    page.BatchFailed = [this](int) {
        if (m_form)
            m_form->UpdateErrorStatus();
    };
    page.NewScheduledTask = newScheduledBackupTask();
    // The hook runs after the page's services are filled in, so it can replace any of them. The
    // automatic-backup page copies ShowLog from here further down and so gets a replaced one too,
    // while the menus and the scheduler page set their own.
    if (AdjustPage)
        AdjustPage(page);
    TAutoPageServices &autoPage = services.Auto;
    autoPage.Slots = m_slots.get();
    // With no run service nothing is started and the result is brOK; the tools page's Start
    // returns brError in the same case.
    autoPage.RunBackupTasks = [this](const QString &tasks, TInteraction interAct) {
        if (!m_parts.AutoBackups)
            return brOK;
        const QThread::Priority priority = m_parts.Options ? m_parts.Options->BuThPr : QThread::NormalPriority;
        return m_parts.AutoBackups->RunBackupTasks(tasks, 1, priority, interAct);
    };
    autoPage.ShowLog = page.ShowLog;
    // Stays empty when the editor offers no task editing, so the page can test for it. The second
    // branch names the function type because a lambda and an empty function have no common type of
    // their own.
    autoPage.EditTask = m_editor.EditBackupTask ? [this](const QString &file) { return m_editor.EditBackupTask(file, 0); }
                                                : std::function<QString(const QString &)>();
    // The page changes only when the window has accepted the task; for a missing file the
    // automatic-backup page stays.
    autoPage.OpenTask = [this](const QString &file) {
        if (m_form && m_form->SetCurrentTask(file))
            m_form->sbBackupClick();
    };
    autoPage.ChooseTaskFile = [](const QString &dir) {
        return QFileDialog::getOpenFileName(nullptr, QStringLiteral("Select backup task"), dir,
                                            QStringLiteral("Backup tasks (*.buj);;all (*)"));
    };
    autoPage.VersionText = QCoreApplication::applicationName() + u' ' + GetVersionText(3, QString());
    if (AdjustAuto)
        AdjustAuto(autoPage);
    TToolsPageServices &tools = services.Tools;
    // The three lists must lie one after another from tlRestore, in the order of TRvcKind.
    // ToolHistory counts on the same layout: its Kind 2 reads TaskLists[tlRestore + 1], which is
    // Lists[1] here.
    for (int k = 0; k < 3; ++k)
        tools.Lists[k] = &m_parts.State->TaskLists[tlRestore + k];
    tools.TaskDir = ProgramEnvironment()->TaskDir;
    tools.Start = [this](TRvcKind kind, const QString &file) {
        if (!m_parts.Runs)
            return brError;
        // The run calls take a task list as text; the quotes mark where the file's path begins and
        // ends when it contains spaces.
        const QString quoted = u'"' + file + u'"';
        switch (kind) {
        case rkRestore: return m_parts.Runs->RunRestoreTaskList(quoted, 0, iaPrompt);
        case rkVerify: return m_parts.Runs->RunVerifyTaskList(quoted, 0, iaPrompt);
        default: return m_parts.Runs->RunCleanupTaskList(quoted, 0, iaPrompt);
        }
    };
    tools.PerformAction = [this](TBuResult result) {
        if (m_sessionEnd)
            m_sessionEnd->PerformAction(result);
    };
    tools.ChooseTaskFiles = [](TRvcKind kind, const QString &dir) {
        const TRvcFamily &f = RvcFamily(kind);
        return QFileDialog::getOpenFileNames(nullptr, QString::fromLatin1(f.OpenTitle), dir,
                                             QStringLiteral("(*.%1);;all (*)").arg(QLatin1String(f.Extension)));
    };
    tools.EditTask = [this](TRvcKind kind, const QString &file) {
        // An empty file name asks for a new task. The dialog then starts from the backup page's
        // current task, or from an empty name when there is no window; any other file name opens
        // that task for editing.
        if (file.isEmpty()) {
            const QString backupTask = m_form ? m_form->BackupPage()->CurrentTask() : QString();
            switch (kind) {
            case rkRestore: return NewRestoreTask(backupTask);
            case rkVerify: return NewVerifyTask(backupTask);
            default: return NewCleanupTask(backupTask);
            }
        }
        switch (kind) {
        case rkRestore: return EditRestoreTask(file);
        case rkVerify: return EditVerifyTask(file);
        default: return EditCleanupTask(file);
        }
    };
    tools.NewScheduledTask = newScheduledRvcTask();
    tools.ProgramFile = childProgram();
    tools.DesktopFolder = GetDesktopFolder();
    tools.DataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (AdjustTools)
        AdjustTools(tools);
    services.Settings = m_parts.Settings;
    services.LogDir = [] { return GetLogDir(); };
    services.ErrorCount = &m_parts.State->ErrorCount;
    // ErrorCount above points at the same number, so the window sees the fresh value without being
    // handed it. The notification icon, if there is one, changes with it.
    services.RefreshErrorCount = [this] {
        m_parts.State->ErrorCount = ReadFailureCounter(m_parts.IniName);
        if (m_tray)
            m_tray->SetErrorState(m_parts.State->ErrorCount > 0);
    };
    services.IsAdmin = IsAdminUser();
    services.IsElevated = IsElevated();
    services.KeepRunning = m_parts.State->SysTray;
    services.KeepRunningChanged = [this](bool on) {
        if (m_parts.AutoBackups)
            m_parts.AutoBackups->SetWaitActive(on);
    };
    services.CloseRequested = [this] { return closeRequested(); };
    for (const QPrinterInfo &printer : QPrinterInfo::availablePrinters())
        services.Printers << printer.printerName();
    // m_actions needs no test: AttachProgram creates it in the same call that supplies the State
    // without which this function has already returned.
    services.EditSettings = [this](int page) { (void)m_actions->EditSettings(page); };
    services.Scheduler = schedulerServices();
    services.Menus = menuServices();
    services.ResetOtherWindows = m_editor.ResetWindows;
    return services;
}

void TControlPanel::FillUtilitiesMenu(QMenu *AMenu)
{
    if (!m_form)
        return;
    m_form->Menus()->AddProgramItems(AMenu, true);
    SetMainMenuItemDrawing(AMenu);
}

TMainMenuServices TControlPanel::menuServices()
{
    TMainMenuServices services;
    services.ProgramDir = QCoreApplication::applicationDirPath();
    // Read at each use: the settings dialog moves the folders and the ini file.
    services.LogDir = [] { return GetLogDir(); };
    services.TaskDir = [] { return ProgramEnvironment()->TaskDir; };
    services.SettingsDir = [] { return ProgramEnvironment()->IniDir; };
    services.IniName = [this] { return m_parts.IniName; };
    services.Slots = m_slots.get();
    services.ShowLog = [this](const QString &log) { (void)showLog(log); };
    services.ShowTextFile = [this](const QString &file, int codePage) {
        ShowTextDialog(QCoreApplication::applicationName() + QStringLiteral(" - Show log file"), file, QString(), QString(), QString(), QString(),
                       QString(), QString(), QString(), DefaultPos, -1, stModal,
                       ShowDlgButton(sbOpen) | ShowDlgButton(sbErase) | ShowDlgButton(sbPrint) | ShowDlgButton(sbSearch)
                           | ShowDlgButton(sbFont) | ShowDlgButton(sbCodepage),
                       m_parts.Settings->PrinterSettings, codePage);
    };
    services.CurrentDestination = [this] { return m_form ? m_form->BackupPage()->Info().Destination : QString(); };
    services.CurrentIsFtp = [this] { return m_form && m_form->BackupPage()->Info().FtpBackup; };
    services.AppDir = GetProgramFilesFolder(0);
    // The languages installed beside the program; without the list the menu offers none.
    if (!m_languages)
        m_languages = InstalledLanguages();
    // The services hold a plain pointer, so the list is made once and kept in a member that lives
    // on after this call.
    services.Languages = m_languages.get();
    // Acknowledged failures: the notification icon is the normal one again.
    services.ErrorStatusCleared = [this] {
        (void)ResetFailureCounter(m_parts.IniName);
        if (m_tray)
            m_tray->SetErrorState(false);
        (void)WriteSettings();
    };
    if (m_actions) {
        services.EditSettings = [this] { (void)m_actions->EditSettings(0); };
        services.ExportSettings = [this] { m_actions->Export(); };
        services.ImportSettings = [this] { m_actions->Import(); };
        services.CheckForUpdate = [this] { m_actions->CheckUpdate(); };
    }
    return services;
}

// Returns an empty function when there is no usable wizard, which is checked once, as the services
// are built. Otherwise the function it returns runs the wizard for the given tasks and reports
// whether it ended with OK.
std::function<bool(const QString &)> TControlPanel::newScheduledBackupTask()
{
    TTaskScheduleDialog *wizard = ProgramScheduleWizard();
    if (!wizard || !wizard->IsAvailable())
        return {};
    return [wizard](const QString &tasks) {
        int taskNr = -1, trgNr = 0;
        // Starts as mrRetry so that the loop is entered. If the first Execute answers mrRetry, the
        // second runs with retry set to true, and an mrOk from it makes the result true. The task
        // and trigger numbers are declared outside the loop, so a second pass keeps what the first
        // one put there.
        TModalResult result = mrRetry;
        // A logon error is asked again with the password; any other answer ends.
        for (bool retry = false; result == mrRetry; retry = true)
            result = wizard->Execute(-1, 0, sched::paBackup, ProgramEnvironment()->TaskDir, tasks, QString(), taskNr,
                                     trgNr, retry);
        return result == mrOk;
    };
}

std::function<bool(TRvcKind, const QString &)> TControlPanel::newScheduledRvcTask()
{
    TTaskScheduleDialog *wizard = ProgramScheduleWizard();
    if (!wizard || !wizard->IsAvailable())
        return {};
    return [wizard](TRvcKind kind, const QString &file) {
        // Indexed by the kind, so the entries must stay in the order of TRvcKind.
        static constexpr sched::TKvAction actions[] = {sched::paRestore, sched::paVerify, sched::paCleanup};
        int taskNr = -1, trgNr = 0;
        TModalResult result = mrRetry;
        // A logon error is asked again with the password; any other answer ends.
        for (bool retry = false; result == mrRetry; retry = true)
            result = wizard->Execute(-1, 0, actions[kind], ProgramEnvironment()->TaskDir, file, QString(), taskNr,
                                     trgNr, retry);
        return result == mrOk;
    };
}

// Kind counts from 1 while TRvcKind counts from 0: 1 is restore, 2 verify and 3 cleanup. Other
// values are ignored. The window is built if need be, but not shown here.
void TControlPanel::OpenToolDialog(int Kind)
{
    if (Kind < 1 || Kind > 3 || !ensureForm() || !m_form->ToolsPage())
        return;
    m_form->ToolsPage()->NewClick(TRvcKind(Kind - 1));
}

// Reads the state directly and so works before a window exists. Comment lines are left out, so a
// position in the result can differ from the position in the task list; OpenToolFromHistory takes
// the entry's text, not an index.
QStringList TControlPanel::ToolHistory(int Kind) const
{
    if (Kind < 1 || Kind > 3 || !m_parts.State)
        return {};
    QStringList entries;
    for (const TTaskListEntry &entry : m_parts.State->TaskLists[tlRestore + Kind - 1])
        if (!entry.IsComment)
            entries << entry.Name;
    return entries;
}

void TControlPanel::OpenToolFromHistory(int Kind, const QString &AEntry)
{
    if (Kind < 1 || Kind > 3 || !ensureForm() || !m_form->ToolsPage())
        return;
    m_form->ToolsPage()->OpenFromHistory(TRvcKind(Kind - 1), AEntry);
}

void TControlPanel::AddBackupTask(const QString &AFileName)
{
    (void)SetCurrentTask(AFileName);
}

// Finds the slots in use whose path equals AFileName character for character, so the name must be
// spelled as the slot gives it. One task may be in several slots; without a slot list the result
// is empty.
QList<int> TControlPanel::AutoTaskSlotsOf(const QString &AFileName) const
{
    QList<int> found;
    for (int i = 0; m_slots && i < m_slots->Count(); ++i)
        if (m_slots->Slot(i)->InUse() && m_slots->Slot(i)->TaskPath() == AFileName)
            found << i;
    return found;
}

void TControlPanel::SetAutoTaskFile(int ASlot, const QString &AFileName)
{
    TAutoTask *slot = m_slots ? m_slots->Slot(ASlot) : nullptr;
    if (!slot)
        return;
    slot->SetTaskPath(AFileName);
    // Only the last extension is removed: "/tasks/docs.old.buj" gives the name "docs.old".
    slot->TaskName = QFileInfo(AFileName).completeBaseName();
}

bool TControlPanel::UsedByAlternatingSchedule(const QString &AFileName) const
{
    // The slots can be read without testing m_slots, because AutoTaskSlotsOf returns no index when
    // there is no list.
    for (int i : AutoTaskSlotsOf(AFileName))
        if (m_slots->Slot(i)->SchedProps.StepMode != 0)
            return true;
    return false;
}

// A slot counts as free when its task name is empty. The lowest free index is returned, or -1 when
// every slot is taken or there is no list.
int TControlPanel::GetFreeAutoTask() const
{
    for (int i = 0; m_slots && i < m_slots->Count(); ++i)
        if (m_slots->Slot(i)->TaskName.isEmpty())
            return i;
    return -1;
}

// Puts the wizard's schedule into the slot ATask.AutoNr by filling the same control values the
// page would deliver, so that ApplyPickedTime treats both sources alike. A number without a slot
// changes nothing.
void TControlPanel::SetAutoTask(const TBackupTask &ATask)
{
    TAutoTask *slot = m_slots ? m_slots->Slot(ATask.AutoNr) : nullptr;
    if (!slot)
        return;
    // The page's shown slot keeps what was typed there.
    if (m_form)
        m_form->StoreAutoPage();
    SetAutoTaskFile(ATask.AutoNr, ATask.NewTaskName);
    slot->Reset();
    slot->SetBuProcess(ATask.AutoMode);
    // The wizard gives a time of day: the next start counts from now, as the page's picker does.
    TAutoPageControls picked;
    picked.Kind = ATask.AutoMode;
    picked.PickerVisible = PickerShown(ATask.AutoMode);
    // Turns a fraction of a day into minutes: 18:00 is 0.75 and gives 1080. Rounding keeps a value
    // just below a whole minute from losing that minute. 23:59:40 rounds up to 1440, which the
    // modulo brings back to 0, so the result stays within 0 to 1439.
    picked.PickerMinutes = int(std::lround(TimePart(ATask.AutoTime) * MinutesPerDay)) % MinutesPerDay;
    picked.WeekdaysVisible = WeekdaysShown(ATask.AutoMode);
    // Only the low seven bits, one for each weekday, are kept: 0x85 becomes 0x05.
    picked.WeekDays = int(ATask.AutoDays & 0x7F);
    slot->WeekDay = picked.WeekDays;
    // Clock, when set, takes the place of the system time as the moment the next start counts
    // from.
    ApplyPickedTime(*slot, picked, Clock ? Clock() : NowDateTime());
    slot->RunIfMissed = ATask.Resume;
    // The page has to show the new slot before the settings are written. WriteSettings has the
    // page store its shown slot, and controls still holding the old values would otherwise go over
    // the new ones.
    if (m_form)
        m_form->ShowAutoBackups(ATask.AutoNr);
    (void)WriteSettings();
}

// The settings are written only when a slot was really taken; a cancelled question leaves the ini
// file alone.
bool TControlPanel::AddSchedule(QPoint APos, const QString &ATaskName, bool ANoPrompt)
{
    if (!ensureForm())
        return false;
    const bool taken = m_form->AddSchedule(APos, ATaskName, ANoPrompt);
    if (taken)
        (void)WriteSettings();
    return taken;
}

void TControlPanel::ShowAutoBackups(int ASlot)
{
    if (ensureForm())
        m_form->ShowAutoBackups(ASlot);
}

// Each name comes with its slot number because slots without a path are skipped: with paths in
// slots 0 and 2 only, the result holds the numbers 0 and 2.
QList<QPair<int, QString>> TControlPanel::AutoTaskNames() const
{
    QList<QPair<int, QString>> names;
    for (int i = 0; m_slots && i < m_slots->Count(); ++i)
        if (!m_slots->Slot(i)->TaskPath().isEmpty())
            names.append({i, m_slots->Slot(i)->TaskName});
    return names;
}

void TControlPanel::CheckForUpdate()
{
    if (m_actions)
        m_actions->CheckUpdate();
}

void TControlPanel::ResetProgram()
{
    if (!ensureForm())
        return;
    // 3 combines both flags, 1 for the default places and 2 for the designed sizes. The stored
    // position is then set to the same 50, 50, and its size is read after the reset so that it is
    // the designed one.
    m_form->ResetWindows(3);
    TFormPos &pos = m_parts.State->Pos;
    pos.xprim = pos.xmult = pos.yprim = pos.ymult = 50;
    pos.w = m_form->width();
    pos.h = m_form->height();
    updateAutostartLink();
}

TSchedulerPageServices TControlPanel::schedulerServices()
{
    TSchedulerPageServices services;
    TTaskScheduleDialog *wizard = ProgramScheduleWizard();
    if (!wizard || !wizard->IsAvailable())
        return services;
    services.Scheduler = wizard->TaskSchedule;
    services.Wizard = wizard;
    // The wizard writes the running program into the tasks it makes.
    services.ProgramFile = QCoreApplication::applicationFilePath();
    services.TaskDir = ProgramEnvironment()->TaskDir;
    services.CurrentTask = [this] { return m_form ? m_form->BackupPage()->CurrentTask() : QString(); };
    services.ShowLog = [this](const QString &log) { (void)showLog(log); };
    services.EditTask = [this](const QString &file) {
        if (!m_editor.EditBackupTask || !m_form)
            return;
        // An empty name means that nothing was saved, and the current task and page stay.
        // Otherwise the returned name is used rather than the one passed in, as the task may have
        // been saved under another.
        const QString saved = m_editor.EditBackupTask(file, 0);
        if (!saved.isEmpty()) {
            m_form->SetCurrentTask(saved);
            m_form->sbBackupClick();
        }
    };
    return services;
}

void TControlPanel::placeWindow()
{
    // A reference, so that a corrected size also goes into the state. Width and height are checked
    // separately: a stored width of 0 is replaced while a sufficient height is kept.
    TFormPos &pos = m_parts.State->Pos;
    // Nothing stored yet (or less than the window needs): the designed size.
    if (pos.w < m_form->minimumWidth())
        pos.w = m_form->width();
    if (pos.h < m_form->minimumHeight())
        pos.h = m_form->height();
    RestoreFormPos(pos, m_form.get());
}

// With a window the answer is the window's own. Without one, true only means that the file exists
// and is kept for ShowMainWindow; a further call replaces the kept name.
bool TControlPanel::SetCurrentTask(const QString &AFileName)
{
    if (AFileName.isEmpty() || !QFileInfo(AFileName).isFile())
        return false;
    if (m_form)
        return m_form->SetCurrentTask(AFileName);
    // Shown with the window that follows.
    m_pendingTask = AFileName;
    return true;
}

// Gathers the window's values into the state and saves everything to the ini file. Without a
// window the state is written as it stands. False means that parts are missing, which is silent,
// or that writing failed, which the user is told.
bool TControlPanel::WriteSettings()
{
    if (!m_parts.State || !m_parts.Env || !m_parts.Settings)
        return false;
    if (m_form) {
        m_form->StoreAutoPage();
        // A hidden window's position is not taken over, so the one stored while it was last
        // visible survives the time in the background.
        if (m_form->isVisible()) {
            SaveFormPos(m_parts.State->Pos, m_form.get());
            m_parts.State->Pos.dpi = PixelsPerInch(m_form.get());
        }
        m_parts.State->SysTray = m_form->KeepRunning();
        // The counterpart of the expansion in ensureForm: the task is stored relative to the task
        // folder.
        m_parts.State->CurrentTasks[tlBackup] =
            GetRelativePath(ProgramEnvironment()->TaskDir, m_form->BackupPage()->CurrentTask());
    }
    if (m_form)
        (void)m_form->Menus()->SaveAppList(m_parts.IniName);
    // The mail dialog changes this setting for the whole program while the window runs.
    m_parts.Settings->OtherSettings.SMTPUnverified = ProgramEnvironment()->ProgramSettings.OtherSettings.SMTPUnverified;
    const IniWriteError error = SaveToIni(m_parts.IniName, *m_parts.Env, *m_parts.Settings, *m_parts.State);
    if (error) {
        // The settings of this session are lost otherwise: the user must learn it.
        ErrorDialog(error.message);
        return false;
    }
    return true;
}

bool TControlPanel::closeRequested()
{
    // The icon goes with the window; it comes back when the program stays in the background.
    if (m_tray)
        m_tray->RemoveTaskbarIcon();
    (void)WriteSettings();
    // Comes after the settings are written and while the window can still be asked, since the
    // entry depends on whether the program is to keep running.
    updateAutostartLink();
    if (m_form && m_form->KeepRunning()) {
        // Hidden, the program stays for its timed backups: in the notification area, or where
        // there is none, behind a desktop notification; starting the program again shows the
        // window (the second start hands over to this one).
        stayInTray();
        return true;
    }
    m_form->FormDestroy();
    quitAfterRuns();
    return true;
}

// Ends the program, but not while a run is active: the timer calls this again every 100 ms. A run
// that ends after 250 ms is noticed at about the third check. The quit is queued so that the
// caller, for example the window's close handling, returns before the event loop ends.
void TControlPanel::quitAfterRuns()
{
    if (m_parts.Runs && m_parts.Runs->RunActive()) {
        m_quitCheck.start();
        return;
    }
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

// Position i belongs to slot i, so a missing slot gets an empty name instead of being skipped.
bool TControlPanel::SlotTaskNames(QStringList &ANames) const
{
    ANames.clear();
    for (int i = 0; m_slots && i < m_slots->Count(); ++i)
        ANames << (m_slots->Slot(i) ? m_slots->Slot(i)->TaskName : QString());
    return true;
}

void TControlPanel::stayInTray()
{
    if (!m_tray)
        m_tray = std::make_unique<TTrayIcon>(*this, QCoreApplication::applicationName());
    // The start put up the runs' icon: this one, with the window's menu, takes its place.
    if (auto *display = dynamic_cast<TWindowRunDisplay *>(m_parts.Display))
        display->UseProgramTray(m_tray.get());
    if (m_parts.Settings)
        m_tray->ShowNotifications = m_parts.Settings->ViewSettings.ShowNotifications;
    m_tray->SoundOn = !m_parts.Options || m_parts.Options->SoundOn;
    // Set each time because the icon may have just been made, after failures had already been
    // counted.
    m_tray->SetErrorState(m_parts.State && m_parts.State->ErrorCount > 0);
    QStringList names;
    (void)SlotTaskNames(names);
    m_tray->BuildTaskMenu(names);
    (void)m_tray->ShowNotification(QStringLiteral("Kelvane"), QStringLiteral("will remain active to perform scheduled backups!"),
                                   QCoreApplication::applicationName() + u' ' + GetVersionText(3, QString()));
}

void TControlPanel::RunBackupTasks(const QString &Tasks, TSuspendMode Suspend)
{
    if (!m_parts.AutoBackups)
        return;
    const QThread::Priority priority = m_parts.Options ? m_parts.Options->BuThPr : QThread::NormalPriority;
    const TBuResult result = m_parts.AutoBackups->RunBackupTasks(Tasks, 1, priority, iaPrompt);
    // A failed or cancelled run leaves the computer awake.
    if (Suspend != smNone && result != brError)
        SuspendSystem(Suspend);
}

void TControlPanel::EndAction(TTrayEndAction Action)
{
    if (m_sessionEnd)
        m_sessionEnd->TrayEndAction(Action);
}

// 0 shows the log and needs no window. 1 to 4 trigger the window's own menu items and do nothing
// without a window. The null at index 0 lets Which index the table directly.
void TControlPanel::ShowInfo(int Which)
{
    if (Which == 0) {
        (void)showLog(QString());
        return;
    }
    // Error log, help, version and license as the window's menu gives them.
    static const char *const items[] = {nullptr, "pmiErrorLog", "pmiHelpOverview", "pmiVersion", "pmiLicense"};
    if (Which < 1 || Which > 4 || !m_form)
        return;
    if (QAction *action = m_form->Menus()->Item(QLatin1String(items[Which])))
        action->trigger();
}

bool TControlPanel::ShowLog(const QString &ALogName)
{
    // Widgets may only be used on the application's main thread, so a call from a run's thread
    // goes to the base class, as does one made without a window.
    if (!m_form || QThread::currentThread() != QCoreApplication::instance()->thread())
        return TWindowMainService::ShowLog(ALogName);
    const QString name = ALogName.isEmpty() ? ProgramEnvironment()->DefaultLogName : ALogName;
    if (!QFileInfo(name).isFile())
        return false;
    return showLog(name);
}

void TControlPanel::CloseLogView()
{
    // The namespace must be named here: an unqualified call would find this method and recurse
    // without end. The same holds for UpdateLogView and SuspendSystem.
    kv::CloseLogView();
}

void TControlPanel::UpdateLogView()
{
    kv::UpdateLogView();
}

bool TControlPanel::showLog(const QString &ALogName)
{
    return ShowMainLog(ProgramLogViewContext(), ALogName, false);
}

QString TControlPanel::SchedulesText() const
{
    return m_slots ? m_slots->GetSchedulesAsText() : QString();
}

void TControlPanel::updateAutostartLink()
{
    if (!m_parts.State)
        return;
    // The session's start runs the automatic backups as the slots now stand; the entry starts
    // "kelvex", which becomes the window program where a display is.
    TAutostartPlace place;
    place.StartupFolder = GetStartupFolder();
    place.ProgramFile = QCoreApplication::applicationDirPath() + QStringLiteral("/kelvex");
    place.HomeDir = QDir::homePath();
    place.KeepResident = m_form && m_form->KeepRunning();
    place.NoAutoMenu = m_parts.Options && m_parts.Options->NoAutoMenu;
    // A nonzero result is a system error number, which is turned into text for the user.
    if (const int error = TAutoTaskList(m_parts.State->AutoTasks).UpdateAutostartLink(place, GetVersionText(3, QString())))
        ErrorDialog(SafeFormat(QStringLiteral("The autostart entry could not be written: %s"), SystemErrorMessage(error)));
}

void TControlPanel::connectSessionManager()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    // Disconnected first, so that attaching the parts again does not leave two handlers answering
    // one request. As the connection's context, m_receiver also ends the connection when it is
    // destroyed.
    QObject::disconnect(app, &QGuiApplication::commitDataRequest, &m_receiver, nullptr);
    QObject::connect(app, &QGuiApplication::commitDataRequest, &m_receiver, [this](QSessionManager &manager) {
        // A refusal needs the manager's leave to interact; without it the session ends regardless.
        if (!CommitDataRequest() && manager.allowsInteraction())
            manager.cancel();
    });
}

// True lets the session end. False asks for it to be held and has already queued the backups, even
// where the session manager then does not allow the refusal.
bool TControlPanel::CommitDataRequest()
{
    if (!m_sessionEnd || !m_parts.Settings)
        return true;
    // The session manager does not say whether the session logs off or shuts down: the log-off
    // is the end that loses least when it was a shutdown.
    const bool logOffActive = m_slots ? m_slots->UpdateAutoFlags().LogOffActive
                                      : (m_parts.State && m_parts.State->LogOffActive);
    if (m_sessionEnd->QueryEndSession(true, logOffActive, m_parts.Settings->ShutdownSettings))
        return true;
    // The backups run once the session manager has had its answer.
    QTimer::singleShot(0, &m_receiver, [this] {
        // Tested again because the parts may have been attached anew between the request and this
        // call.
        if (m_sessionEnd && m_parts.Settings)
            (void)m_sessionEnd->AppIdle(m_parts.Settings->ShutdownSettings);
    });
    return false;
}

// Unlike RunBackupTasks, this passes iaNone, as the session is ending and no one may be there to
// answer. With no run service there is nothing to hold up the end, hence brOK.
int TControlPanel::RunLogoffBackups()
{
    if (!m_parts.AutoBackups)
        return brOK;
    const QThread::Priority priority = m_parts.Options ? m_parts.Options->BuThPr : QThread::NormalPriority;
    return m_parts.AutoBackups->RunBackupTasks(QString(), 2, priority, iaNone);
}

// Ends the program even when "Keep running in background" is ticked, but still waits for an active
// run.
void TControlPanel::EndProgram()
{
    // The session's settings must outlive the session end that follows.
    (void)WriteSettings();
    if (m_form)
        m_form->FormDestroy();
    quitAfterRuns();
}

// Unlike EndProgram, this does not wait for runs: it saves, closes open dialogs and leaves the
// event loop at once.
void TControlPanel::StopRequested()
{
    (void)WriteSettings();
    if (m_form)
        m_form->FormDestroy();
    // Cancelled past their own done(): an editor's or wizard's question would hold the end.
    for (int guard = 0; guard < 32; ++guard) {
        // Each pass closes the topmost modal window and so uncovers the next: a question over an
        // editor takes two passes, and the third finds none and stops. The limit of 32 ends the
        // loop even if a window stays active.
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->QDialog::done(QDialog::Rejected);
        else
            modal->hide();
    }
    // Loops entered after this (a question after an editor's exec) return at once.
    QCoreApplication::exit(0);
}

void TControlPanel::SuspendSystem(TSuspendMode Mode)
{
    QString error;
    if (!kv::SuspendSystem(Mode, &error))
        ErrorDialog(error);
}

} // namespace kv
