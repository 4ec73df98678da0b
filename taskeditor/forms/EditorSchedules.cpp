// The editor's tool buttons and menu items for desktop shortcuts, automatic backups, scheduled
// tasks and verification: "Shortcut", "Task Scheduler" and "Time schedule" in the button column,
// the menus "Desktop shortcut" and "Scheduled tasks" and "Verify backup ..." in the main menu.
// What they decide is model/EditorSchedules; the shortcut file is model/ShortcutFlow.
#include "taskeditor/forms/BackupForm.h"
#include "ui_BackupForm.h"

#include "foundation/system/InitProg.h"
#include "foundation/text/StringUtils.h"
#include "restore/dialogs/VerifyDlg.h"
#include "scheduler/dialogs/TaskSchedDlg.h"
#include "taskeditor/dialogs/DesktopIconDlg.h"
#include "taskeditor/model/EditorSchedules.h"
#include "taskeditor/model/ShortcutFlow.h"
#include "foundation/program/KvUtils.h"
#include "ui/viewer/LogView.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QToolButton>

namespace kv {

namespace {

// The scheduled-task wizard once more after a logon error, as the main window's page runs it.
template <class Call> TModalResult repeatWhileRetry(Call ACall)
{
    // The first round passes false and each later one true, so the callee can tell a repeat from a
    // fresh start. There is no limit on rounds: answers of mrRetry, mrRetry, mrOk make three calls
    // with false, true, true, and mrOk is returned.
    TModalResult result = ACall(false);
    while (result == mrRetry)
        result = ACall(true);
    return result;
}

} // namespace

// Adds to widgets that must exist already: the button panel and its layout, m_mainMenu, and the
// action DefaultsizeItem, which is looked up by name further down.
void TBackupForm::connectSchedules()
{
    // The insert position is counted from the end of the layout, so it stays right as the column
    // grows. With 6 entries a button goes to index 4, and with the 7 that result the next goes to
    // index 5, directly below it. The buttons therefore appear in the order of these calls.
    const auto button = [this](const char *AName, const QString &AText, const QString &AHint) {
        auto *b = new QToolButton(ui->ButtonPanel);
        b->setObjectName(QString::fromLatin1(AName));
        b->setText(AText);
        b->setToolTip(AHint);
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setMinimumWidth(84);
        // Below "Save as", above the spacer that keeps "Close" at the bottom.
        ui->ButtonLayout->insertWidget(ui->ButtonLayout->count() - 2, b);
        return b;
    };
    QToolButton *shortcut = button("bbShortcut", tr("Shortcut"), tr("Create desktop shortcut"));
    QToolButton *showLog = button("sbShowLog", tr("Show &log"), tr("Show log file"));
    connect(showLog, &QToolButton::clicked, this, [this] { ProtViewClick(); });
    // Two lines: the column is as narrow as "Save as".
    QToolButton *scheduler = button("sbScheduler", tr("Task\nScheduler"), tr("Add to scheduled tasks"));
    QToolButton *autoButton = button("sbAuto", tr("Time\nschedule"), tr("Add to automatic backups"));
    connect(shortcut, &QToolButton::clicked, this, [this] { CreateTaskShortcut(); });
    connect(scheduler, &QToolButton::clicked, this, [this] { NewScheduledTaskClick(); });
    // A true result ends the editor through accept(); on false it stays open with the session as
    // it is.
    connect(autoButton, &QToolButton::clicked, this, [this] {
        if (AutoScheduleClick(m_session))
            accept();
    });
    // The wizard needs the scheduler the program reached at its start.
    const TTaskScheduleDialog *wizard = ProgramScheduleWizard();
    // Asked once while the form is built, and used for both the button and the submenu. The click
    // handlers ask again, because they can also be reached by other callers.
    const bool haveScheduler = wizard && wizard->IsAvailable();
    scheduler->setEnabled(haveScheduler);

    const auto item = [this](QMenu *AMenu, const char *AName, const QString &AText, auto ASlot) {
        QAction *action = AMenu->addAction(AText, this, ASlot);
        action->setObjectName(QString::fromLatin1(AName));
        return action;
    };
    QMenu *desktop = new QMenu(tr("Desktop shortcut"), m_mainMenu);
    desktop->setObjectName(QStringLiteral("itmDesktop"));
    item(desktop, "itmCurrentTask", tr("for current task ..."), [this] { CreateTaskShortcut(); });
    item(desktop, "itmSeveralTasks", tr("for several tasks ..."), [this] { SeveralTasksShortcut(); });
    QMenu *sched = new QMenu(tr("Scheduled tasks"), m_mainMenu);
    sched->setObjectName(QStringLiteral("itmSchedTasks"));
    sched->setEnabled(haveScheduler);
    item(sched, "itmAddSched", tr("Add current backup task"), [this] { NewScheduledTaskClick(); });
    item(sched, "itmEditSched", tr("Edit scheduled task"), [this] { EditScheduledTaskClick(); });
    // After the start items, before the window's own items.
    QAction *before = findChild<QAction *>(QStringLiteral("DefaultsizeItem"));
    // Everything below is inserted before the same action, so the menu shows the entries in the
    // order of these calls. If the lookup finds no such action, Qt gets a null position and
    // appends them at the end instead.
    m_mainMenu->insertMenu(before, desktop);
    m_mainMenu->insertMenu(before, sched);
    QMenu *log = new QMenu(tr("Log"), m_mainMenu);
    log->setObjectName(QStringLiteral("itmLog"));
    item(log, "ShowLogItem", tr("Show ..."), [this] { ProtViewClick(); });
    item(log, "ViewLogFileItem", tr("Show other ..."), [this] { ViewLogFileItemClick(); });
    item(log, "ProtDelItem", tr("Delete ..."), [this] { ProtDelClick(); });
    m_mainMenu->insertMenu(before, log);
    QAction *verify = new QAction(tr("Verify backup ..."), m_mainMenu);
    verify->setObjectName(QStringLiteral("itmVerifyBackup"));
    connect(verify, &QAction::triggered, this, [this] { VerifyBackupClick(); });
    m_mainMenu->insertAction(before, verify);
    m_mainMenu->insertSeparator(before);
}

TLogViewContext TBackupForm::logViewContext() const
{
    TLogViewContext context = ProgramLogViewContext();
    // The log the task file names; the program's default log for a task not saved yet.
    context.LastLogFile = m_session.ActTaskName.isEmpty() ? context.DefaultLogFile : GetBackupLogName(m_session.ActTaskName);
    context.EditorVisible = isVisible();
    // The top left corner of the form's client area in screen coordinates, read anew for each log
    // action because the window may have moved.
    context.EditorPos = mapToGlobal(QPoint(0, 0));
    return context;
}

// The kv:: prefix on the call is needed: inside the class the bare name finds this member, which
// takes no arguments. The lambda is the part that switches logging on for the task.
void TBackupForm::ProtViewClick()
{
    // Logging switched on goes through the log settings of the page "Other options".
    kv::ProtViewClick(logViewContext(), m_session.Task().Settings.TaskProtMode, [this] {
        TBackupTaskSettings &s = m_session.Task().Settings;
        // Replaces the two lowest bits by 1 and leaves the higher ones alone: a stored 6 becomes
        // (6 & ~3) | 1 = 5.
        s.TaskProtMode = (s.TaskProtMode & ~3) | 1;
        SetChanged();
        // The button belongs to another page and is looked up by name, so a form without it just
        // skips the click; the new mode and the change mark are already set by then.
        if (auto *settings = findChild<QAbstractButton *>(QStringLiteral("paTaskLog")))
            settings->click();
    });
}

void TBackupForm::ViewLogFileItemClick()
{
    ViewOtherLog(logViewContext());
}

void TBackupForm::ProtDelClick()
{
    TLogViewContext context = logViewContext();
    (void)ProtDel(context);
}

// A ShortcutEnv hook set on the form takes precedence over the program's environment, and a Dialog
// that either one brings along is kept. The fallback dialog captures this form as its parent, so
// the returned environment must not be used after the form is gone.
TShortcutEnv TBackupForm::shortcutEnv()
{
    TShortcutEnv env = ShortcutEnv ? ShortcutEnv() : ProgramShortcutEnv();
    if (!env.Dialog)
        env.Dialog = [this](TShortcutDialogData &d) {
            TDesktopIconDialog dialog(this);
            return dialog.Execute(d.Caption, d.Tasks, d.AutoTasks, d.Name, d.Description, d.Options, d.RunAs,
                                  d.AutoNr);
        };
    return env;
}

// Returns an empty string without opening anything while the task has no file name, since a
// shortcut has to refer to one.
QString TBackupForm::CreateTaskShortcut()
{
    if (m_session.ActTaskName.isEmpty())
        return {};
    return CreateShortcut(shortcutEnv(), m_session.ActTaskName, AutoTaskListText(m_session.Host()));
}

// Works on the files picked in the chooser, not on the task being edited, so it needs no saved
// task. An empty choice ends it with an empty string.
QString TBackupForm::SeveralTasksShortcut()
{
    const TShortcutEnv env = shortcutEnv();
    const QStringList files = ChooseShortcutTasks(env.TaskDir);
    if (files.isEmpty())
        return {};
    const TMultiShortcutNames names = MultiShortcutNames(files);
    return CreateMultiShortcut(env, names.Name, names.Description, files);
}

// True only if the wizard ended with mrOk. ReadyForSchedule is asked last, so it does not run when
// no scheduler is available, and ActTaskName is read only after it has agreed.
bool TBackupForm::NewScheduledTaskClick()
{
    TTaskScheduleDialog *wizard = ProgramScheduleWizard();
    if (!wizard || !wizard->IsAvailable() || !ReadyForSchedule(m_session))
        return false;
    const QString task = QuoteIfContains(m_session.ActTaskName, QStringLiteral(" ,"));
    // Declared outside the lambda and captured by reference, so a retry starts from the numbers
    // the previous round left and not from -1 and 0 again.
    int taskNr = -1, trgNr = 0;
    const TModalResult result = repeatWhileRetry([&](bool ARetry) {
        return wizard->Execute(-1, 0, sched::paBackup, m_session.TaskDir(), task, QString(), taskNr, trgNr, ARetry);
    });
    return result == mrOk;
}

// Differs from NewScheduledTaskClick in passing 0 instead of -1 as the first argument, in not
// asking ReadyForSchedule, and in dropping the wizard's result.
void TBackupForm::EditScheduledTaskClick()
{
    TTaskScheduleDialog *wizard = ProgramScheduleWizard();
    if (!wizard || !wizard->IsAvailable())
        return;
    const QString task = QuoteIfContains(m_session.ActTaskName, QStringLiteral(" ,"));
    int taskNr = 0, trgNr = 0;
    (void)repeatWhileRetry([&](bool ARetry) {
        return wizard->Execute(0, 0, sched::paBackup, m_session.TaskDir(), task, QString(), taskNr, trgNr, ARetry);
    });
}

// The preset is computed from the task as it stands in the editor, including changes not saved
// yet. An FTP task uses only its SourceBase; the directory check also takes the backup place and
// ZipBase. The string of the chosen function is handed on unchanged.
QString TBackupForm::VerifyBackupClick()
{
    const BackupTask &task = m_session.Task();
    const TBackupTaskSettings &s = task.Settings;
    const TEditorVerifyPreset p = VerifyPresetFor(VerifyInputsOf(task, Today(), GetDocumentsDir()), DefaultDriveRoot());
    if (s.BuFtp)
        return VerifyBackupFtp(s.FtpPar, m_session.ActTaskName, p.SourceBase, s.DriveId);
    return VerifyBackupDir(m_session.ActTaskName, p.Backup, p.ZipBase, p.SourceBase, s.DriveId, s.DestMode,
                           s.Compress);
}

} // namespace kv
