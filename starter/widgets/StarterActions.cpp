// The window's actions beyond the group on screen: the task editor and other programs under the
// group's account, the logs, the information box, scheduled tasks and desktop shortcuts.
#include "starter/widgets/StarterMain.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/program/CompanionRoutines.h"
#include "foundation/program/KvUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/WinShell.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "scheduler/content/TaskOptions.h"
#include "scheduler/dialogs/ShortcutDlg.h"
#include "scheduler/dialogs/TaskSchedDlg.h"
#include "starter/widgets/AppDlg.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace kv::starter {

namespace {

// Screen coordinates of the widget's upper left corner, because the dialogs called with a position
// are placed on the screen and not inside this window.
QPoint topLeftOf(const QWidget *w)
{
    return w->mapToGlobal(QPoint(0, 0));
}

} // namespace

// Double click and bbEdit both end here. StoreGroup runs first, so that the account, password and
// log directory taken from the group below are the ones now in the controls.
void TMainForm::lbTasksDblClick()
{
    StoreGroup();
    TTaskProperties *g = group();
    if (!g || !m_env.Launcher)
        return;
    if (lbTasks->count() == 0) {
        ErrorDialog(QStringLiteral("No backup tasks specified!"));
        return;
    }
    // bbEdit can be clicked with no row selected, where currentRow() is -1; the clamp turns that
    // into row 0, which exists because the empty list has returned above.
    const int row = std::max(0, lbTasks->currentRow());
    const QString path = lbTasks->item(row)->text();
    QStringList args{m_env.KvPath, QStringLiteral("-startapp:kvstarter")};
    if (!g->AltLogDir.isEmpty())
        args << QStringLiteral("-logdir:") + g->AltLogDir;
    args << TaskArgument(path) << QStringLiteral("-edit");
    // A copy: a password typed at the prompt serves this start and is not written into the group.
    // The prompt appears only if the group holds no password and the launcher asks for one.
    QString pwd = g->Pwd;
    QString domain, name;
    SplitAccount(g->User, domain, name);
    if (pwd.isEmpty() && m_env.Launcher->NeedsPassword(name, domain, m_env.KvPath)) {
        const QString prompt = SafeFormat(QStringLiteral("Enter the password for user \"%s\"\nto start the backup task \"%s\""),
                                          {g->User, QFileInfo(path).fileName()});
        if (!QueryPasswordStr(DefaultPos, windowTitle(), prompt, pwd))
            return;
    }
    TGroupRun run(m_env.KvPath, m_env.Files.AIniPath, *m_env.Launcher);
    run.Windowed = true;
    QString err;
    // One editor at a time; the button comes back when the editor ended or did not start.
    bbEdit->setEnabled(false);
    // A code other than 0 counts as failure, and err then holds the text to show.
    const int code = run.RunWithLogon(g->User, pwd, args, err);
    bbEdit->setEnabled(true);
    if (code != 0)
        ErrorDialog(err);
}

void TMainForm::bbStartAppClick()
{
    const TTaskProperties *g = group();
    if (!g || !m_env.Launcher)
        return;
    // The dialog edits copies, so another account or password entered there leaves the group as it
    // is.
    QString user = g->User, pwd = g->Pwd, app;
    if (!m_appDlg->Execute(user, pwd, app))
        return;
    QString domain, name;
    SplitAccount(user, domain, name);
    // Splitting the line and starting the program share one handler: an EProcessError from either
    // becomes a message, since exceptions must not pass through Qt's signal delivery.
    try {
        // The line the user typed is split as a command line; not waited for: the program lives
        // on its own.
        const QStringList args = CommandArguments(app, QDir::currentPath());
        TProcessHandle handle = m_env.Launcher->StartWindowed(name, domain, pwd, args);
        handle.reset();
    } catch (const EProcessError &e) {
        ErrorDialogAt(topLeftOf(bbEdit), SafeFormat(QStringLiteral("Error starting application: %s"), {e.message()}));
    }
}

// Works out the log's name from the directory text as it stands in the control, so a directory
// just typed counts even before the group is stored.
void TMainForm::bbShowKvLogClick()
{
    const int row = lbTasks->currentRow();
    if (row < 0)
        return;
    TLogNameContext context;
    context.KvPath = m_env.KvPath;
    context.LogDirText = edLogDir->text().trimmed();
    context.DefaultLogDir = GetLogDir();
    QString name = GetTaskLogName(lbTasks->item(row)->text(), context);
    if (name.isEmpty()) {
        ErrorDialogAt(topLeftOf(bbShowKvLog), QStringLiteral("Log not available"));
        return;
    }
    // The name is known but no such file exists, so the user may pick one. The search begins in
    // the expected log's directory if that exists, otherwise in AppPath: for a missing /logs/a.log
    // with /logs present it opens /logs.
    if (!QFileInfo(name).isFile()) {
        EntryRequest request;
        request.Dialog = EntryDialog::FileOpen;
        request.Title = QStringLiteral("Select log file");
        const QString dir = QFileInfo(name).absolutePath();
        request.Text = QFileInfo(dir).isDir() ? dir : m_env.AppPath;
        request.FileFilter = SafeFormat(QStringLiteral("Log files|*.%s|all|*.*"), {QStringLiteral("log")});
        const EntryAnswer answer = dialogService().inputEntry(request);
        if (answer.Result != mrOk || answer.Text.isEmpty())
            return;
        name = answer.Text;
    }
    if (m_env.ShowLog)
        m_env.ShowLog(m_env.ProgVersName, name, true, false);
}

void TMainForm::bbShowLogClick()
{
    const QString log = m_env.Files.LogName;
    if (!QFileInfo(log).isFile()) {
        ErrorDialog(QStringLiteral("Log file not found: ") + log);
        return;
    }
    if (m_env.ShowLog)
        m_env.ShowLog(windowTitle(), log, false, true);
}

void TMainForm::bbInfoClick()
{
    InfoDialogAt(topLeftOf(paSettings), ProgramInfoText(m_env.KvPath, m_env.ProgVersDate, 3));
}

// Options that the scheduled task and the desktop shortcut have in common; ini is left out when
// there is no AIniPath. Both callers hand the result to the shortcut dialog as the starting value
// of the command line.
QString TMainForm::shortcutOptions() const
{
    QString options;
    if (!m_env.Files.AIniPath.isEmpty())
        options = MakeOptionValue(QStringLiteral("ini"), m_env.Files.AIniPath);
    return (options + MakeOptionInt(QStringLiteral("logmode"), 1)).trimmed();
}

void TMainForm::bbNewWinTaskClick()
{
    if (!m_env.Wizard || !m_env.Wizard->IsAvailable()) {
        ErrorDialog(GetTaskSchedulerError(quint32(m_env.TaskSchedStatus)));
        return;
    }
    StoreGroup();
    QString name;
    QString cmdLine = shortcutOptions();
    if (!m_shortcutDlg->Execute(QStringLiteral("Create Scheduled Task (systemd/cron)"), QStringLiteral("Name of task:"), false,
                                groupNames(), name, cmdLine, QStringLiteral("Next")))
        return;
    int taskNr = -1, trgNr = 0;
    // Starting at mrRetry lets the loop body run at least once. retry is false on the first pass
    // and true on later ones, while name and cmdLine carry over from the shortcut dialog.
    TModalResult result = mrRetry;
    // A failed logon of the account shows the wizard again.
    for (bool retry = false; result == mrRetry; retry = true)
        result = m_env.Wizard->Execute(-1, 0, sched::paStarter, m_env.JobDir, name, cmdLine, taskNr, trgNr, retry);
}

void TMainForm::bbEditWinTaskClick()
{
    if (!m_env.Wizard || !m_env.Wizard->IsAvailable()) {
        ErrorDialog(GetTaskSchedulerError(quint32(m_env.TaskSchedStatus)));
        return;
    }
    int taskNr = 0, trgNr = 0;
    const TModalResult result =
        m_env.Wizard->Execute(0, 0, sched::paStarter, m_env.JobDir, QString(), groupNames(), taskNr, trgNr, false);
    // mrNo leads to the offer of a new task; other results, such as a cancel, end here.
    if (result == mrNo
        && ConfirmDialog(SafeFormat(QStringLiteral("No scheduled tasks using %s found!\nCreate new task?"),
                                    {StarterProgramName})))
        bbNewWinTaskClick();
}

void TMainForm::bbDesktopClick()
{
    StoreGroup();
    QString name;
    QString cmdLine = shortcutOptions();
    if (!m_shortcutDlg->Execute(QStringLiteral("Create Desktop shortcut"), QStringLiteral("Name of shortcut:"), true,
                                groupNames(), name, cmdLine, QString()))
        return;
    const QString link = ShellLinkFileName(AddPathDelimiter(m_env.DesktopDir) + name + QStringLiteral(".lnk"));
    // Asked before anything is written, so a refusal leaves the existing link untouched.
    if (QFileInfo::exists(link)
        && !ConfirmDialog(SafeFormat(QStringLiteral("Replace existing desktop shortcut \"%s\"?"), {name})))
        return;
    const int error = CreateShellLink(link, m_env.StarterPath, cmdLine, QFileInfo(m_env.StarterPath).absolutePath(),
                                      name, false);
    if (error != 0) {
        ErrorDialog(QStringLiteral("Error creating desktop shortcut!\n") + SystemErrorMessage(error));
        return;
    }
    // Reached only when the link was created; a cancel, a refusal or an error has returned above.
    NotifyShellChange();
}

} // namespace kv::starter
