/*
 * Runs real shell scripts through ExternalProgramRunner in a temporary folder and compares the
 * returned status and code, the log lines and the calls that reached a scripted user interface.
 * The fixture writes the scripts, opens a log and fills the command context; a test changes that
 * context before it builds its runner. Cancel tests use a second thread that waits for a marker
 * file made by the script, so that the cancel meets a running program. Further tests classify
 * commands without running them and replace the terminal emulator by stubs through PATH.
 */
#include "backup/context/ExternalProgram.h"

#include "backup/tests/BackupTestSupport.h"
#include "foundation/run/ScriptedRunUi.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/WinErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

using namespace kv;
using kvtest::readFile;
using kvtest::writeFile;

namespace {

// The processes whose command line holds AText.
QStringList processesNaming(const QByteArray &AText)
{
    QStringList alive;
    // Directories of /proc that are no processes are passed over because they have no matching
    // cmdline, and a process that ends between the listing and the open just fails to open. The
    // arguments in cmdline are separated by zero bytes, so AText has to lie within a single
    // argument. A process that has ended but is not yet reaped has an empty cmdline and does not
    // count as alive.
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(AText))
            alive << pid;
    }
    return alive;
}

// Gives each test a fresh folder with the scripts under tasks and the log under logs. Scripts find
// their own folder through $0, so their marker and output files land in tasks, where the test
// looks for them.
class ExternalProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_tasks = m_dir.path() + QStringLiteral("/tasks");
        script(QStringLiteral("ok.sh"), "exit 0\n");
        // Exits with its first argument, so a table row chooses the exit code in the command
        // itself.
        script(QStringLiteral("code.sh"), "exit \"$1\"\n");
        // exec replaces the shell by sleep, which leaves a single process to end. Three seconds
        // outlast the limit of 1 s used with it.
        script(QStringLiteral("sleepy.sh"), "exec sleep 3\n");
        // Writes nearly 250 KB to standard output, more than the usual 64 KB of a Linux pipe. If
        // nobody read the output, the script would block in echo and run into its limit of 30 s
        // instead of exiting with 0.
        script(QStringLiteral("loud.sh"), "i=0\nwhile [ $i -lt 4000 ]; do\n"
                                          "  echo \"line $i of a long output that fills any pipe buffer quickly\"\n"
                                          "  echo \"error line $i\" >&2\n  i=$((i+1))\ndone\nexit 0\n");
        // Empties args.out first, then writes each argument in brackets on a line of its own, so
        // that the borders between arguments can be seen. The file exists as soon as the script
        // has started, even without arguments.
        script(QStringLiteral("args.sh"), "out=\"$(dirname \"$0\")/args.out\"\n: > \"$out\"\n"
                                          "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out\"; done\n");
        // The marker is made before the sleep, so a test that sees it knows that the program is
        // running. Left alone, the script ends after 5 s with code 0.
        script(QStringLiteral("waiter.sh"), "touch \"$(dirname \"$0\")/started\"\nexec sleep 5\n");
        // Copies the log while the program is still running, which shows what another process can
        // read of it at that moment.
        script(QStringLiteral("readlog.sh"), "cat \"$1\" > \"$(dirname \"$0\")/log.copy\"\n");
        writeFile(m_tasks + QStringLiteral("/plain.sh"), "exit 7\n"); // not executable: runs through sh

        RunLogSettings s;
        s.LogDir = m_dir.path() + QStringLiteral("/logs/");
        s.DefaultLogName = s.LogDir + QStringLiteral("run.log");
        m_log = std::make_unique<RunLog>(s);
        ASSERT_EQ(m_log->OpenLogFile(3, QString(), false), 0);
        m_context.ActTaskName = QStringLiteral("daily.buj");
        m_context.TaskDir = m_tasks + u'/';
        m_context.ProgPath = m_dir.path() + QStringLiteral("/bin");
        // The blank in the path is intended: a destination split at blanks would reach a script as
        // two arguments.
        m_context.Dest = QStringLiteral("/media/backup disk");
    }
    // Adds the interpreter line and sets the owner's execute bit, which writeFile alone does not
    // do, as plain.sh shows.
    void script(const QString &name, const QByteArray &body)
    {
        const QString p = m_tasks + u'/' + name;
        writeFile(p, "#!/bin/sh\n" + body);
        QFile::setPermissions(p, QFile::permissions(p) | QFile::ExeOwner);
    }
    // Closes the log in order to read it. A test therefore calls this after its last write, or
    // opens the log again as the table tests do for each row.
    QStringList logLines() { return kvtest::closeAndReadLog(*m_log); }
    // Packs the seconds and the option flags into one number: 1 | WaitIgnoreTimeout is a limit of
    // 1 s with the flag, and 0 means no limit. WaitEnabled is always added, so a test for a
    // disabled program has to build its TExternalProg by hand.
    static TExternalProg prog(const QString &command, int errorLevel = 0, int wait = 0)
    {
        return TExternalProg{command, errorLevel, wait | WaitEnabled};
    }

    // Declared first and so destroyed last: the folder is removed only after the log object that
    // writes into it is gone.
    QTemporaryDir m_dir;
    QString m_tasks;
    std::unique_ptr<RunLog> m_log;
    TCommandContext m_context;
    TScriptedRunUi ui;
};

TEST_F(ExternalProgramTest, outcomesOfScriptsTable)
{
    // The error level is the first exit code that is refused: with 4, code 3 gives {1, 3} and code
    // 4 gives {3, 4}. Level 0 accepts only code 0, and ErrorLevelIgnoreCode accepts code 1 as
    // well. In the expected pair, status 1 lets the backup go on, 2 is a program that timed out or
    // could not be run, 3 a refused exit code and 4 a command that was not found.
    struct Row {
        const char *command;
        int errorLevel;
        int wait;
        int status;      // -1 before the backup, else the run's result
        TExtProgResult expected;
        QString line;    // the last log line, after "  ### "
    } const rows[] = {
        {"ok.sh", 0, 0, -1, {1, 0}, QStringLiteral("External program was successful: ok.sh")},
        {"code.sh 3", 4, 0, -1, {1, 3}, QStringLiteral("External program (code.sh 3) returned accepted errorlevel: 3")},
        {"code.sh 4", 4, 0, -1, {3, 4}, QStringLiteral("Error executing: code.sh 4 -> Returned errorlevel = 4")},
        {"code.sh 1", 0, 0, 0, {3, 1}, QStringLiteral("Error executing: code.sh 1 -> Returned errorlevel = 1")},
        {"code.sh 1", ErrorLevelIgnoreCode, 0, 0, {1, 1},
         QStringLiteral("External program (code.sh 1) returned accepted errorlevel: 1")},
        {"plain.sh", 0, 0, 0, {3, 7}, QStringLiteral("Error executing: plain.sh -> Returned errorlevel = 7")},
        {"loud.sh", 0, 30, -1, {1, 0}, QStringLiteral("External program was successful: loud.sh")},
        {"sleepy.sh", 0, 1, -1, {2, 258},
         QStringLiteral("Time out executing external program: sleepy.sh -> sleepy.sh was ended after 1 s")},
        {"sleepy.sh", 0, 1 | WaitIgnoreTimeout, -1, {1, 258},
         QStringLiteral("Time out executing external program: sleepy.sh -> sleepy.sh was ended after 1 s")},
        {"missing.sh", 0, 0, -1, {4, 0}, QStringLiteral("External program not found: missing.sh -> ") + m_tasks + QStringLiteral("/missing.sh")},
        {"cmd.exe /c backup.cmd", 0, 0, -1, {2, 50},
         QStringLiteral("Error executing: cmd.exe /c backup.cmd -> Windows programs and scripts cannot run on this system")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.command);
        // A new log file for each row makes sure that the last line read below comes from this row
        // and not from an earlier one.
        ASSERT_EQ(m_log->OpenLogFile(1 | LogNewFile, QString(), false), 0);
        ExternalProgramRunner runner(*m_log, m_context, &ui);
        TBackupRunState state;
        state.PreResult = runner.RunExternalProgram(prog(QString::fromLatin1(row.command), row.errorLevel, row.wait),
                                                    iaNone, row.status);
        EXPECT_EQ(state.PreResult, row.expected) << state.PreResult.Status << " " << state.PreResult.Code;
        const QStringList lines = logLines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last(), QStringLiteral("  ### ") + row.line);
    }
    // The rows all run with iaNone, so even the failures and time-outs among them must not have
    // asked the user anything.
    EXPECT_EQ(ui.QuestionCount(), 0);
}

TEST_F(ExternalProgramTest, disabledProgramDoesNotRun)
{
    // Each call lacks one of the two conditions for a run: the first has a command but no
    // WaitEnabled, the second is enabled but has no command. Both give {0, 0} and write nothing,
    // so a skipped program can be told from a successful one, which gives {1, 0}.
    ExternalProgramRunner runner(*m_log, m_context, &ui);
    EXPECT_EQ(runner.RunExternalProgram(TExternalProg{QStringLiteral("ok.sh"), 0, 0}, iaPrompt, -1), (TExtProgResult{0, 0}));
    EXPECT_EQ(runner.RunExternalProgram(TExternalProg{QString(), 0, WaitEnabled}, iaPrompt, -1), (TExtProgResult{0, 0}));
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(ExternalProgramTest, placeholdersWithBlanksAndQuotesArriveAsOneArgument)
{
    // The name holds blanks, quotes and a semicolon. If the replaced text were split again or read
    // by a shell, args.out would show more than three lines or lose the quotes. The command also
    // mixes upper and lower case in %TaskName% and sets %dest% inside quotes with /sub behind it,
    // which must stay one argument.
    m_context.ActTaskName = QStringLiteral("my \"odd\" task; rm -rf x.buj");
    ExternalProgramRunner runner(*m_log, m_context, &ui);
    const TExtProgResult r = runner.RunExternalProgram(prog(QStringLiteral("args.sh %TaskName% \"%dest%/sub\" %status%")),
                                                       iaNone, 4);
    EXPECT_EQ(r, (TExtProgResult{1, 0}));
    EXPECT_EQ(readFile(m_tasks + QStringLiteral("/args.out")),
              QByteArrayLiteral("[my \"odd\" task; rm -rf x.buj]\n[/media/backup disk/sub]\n[4]\n"));
}

TEST_F(ExternalProgramTest, replaceCmdPlaceholdersTable)
{
    m_context.ZipName = QStringLiteral("archive.zip");
    m_context.UserName = QStringLiteral("anna");
    // The zip name is filled in for destination mode 4 but is empty for mode 0, which leaves two
    // blanks in "x  y". The password shows as a fixed text, never as a value. %taskdir% loses the
    // closing slash that TaskDir has, and a placeholder used twice is replaced both times.
    const struct {
        int destMode;
        const char *cmd;
        QString expected;
    } rows[] = {
        {0, "x %ZIPNAME% y", QStringLiteral("x  y")},
        {4, "x %zipname% y", QStringLiteral("x archive.zip y")},
        {0, "%username%:%password%:%status%", QStringLiteral("anna:<password prompt>:12")},
        {0, "%taskdir%|%taskname%|%taskname%", m_tasks + QStringLiteral("|daily.buj|daily.buj")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.cmd);
        m_context.DestMode = row.destMode;
        ExternalProgramRunner runner(*m_log, m_context, &ui);
        EXPECT_EQ(runner.ReplaceCmdPlaceholders(QString::fromLatin1(row.cmd), QStringLiteral("12")), row.expected);
    }
}

TEST_F(ExternalProgramTest, passwordIsNeverAskedInAnUnattendedRun)
{
    ExternalProgramRunner runner(*m_log, m_context, &ui);
    EXPECT_EQ(runner.RunExternalProgram(prog(QStringLiteral("args.sh %password%")), iaNone, -1),
              (TExtProgResult{2, int(ERROR_CANCELLED)}));
    EXPECT_EQ(ui.QuestionCount(), 0);
    // args.sh creates this file as its first step, so its absence proves that the program was not
    // started with an empty or a literal password.
    EXPECT_FALSE(QFileInfo::exists(m_tasks + QStringLiteral("/args.out")));
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("  ### Error executing: args.sh <password prompt> -> "
                                                     "A password cannot be asked for in an unattended run")});
}

TEST_F(ExternalProgramTest, passwordPromptCancelledOrAnswered)
{
    ExternalProgramRunner runner(*m_log, m_context, &ui);
    // No password has been queued, so the scripted dialog counts as cancelled: status 2 with code
    // 0, unlike the ERROR_CANCELLED of an unattended run.
    EXPECT_EQ(runner.RunExternalProgram(prog(QStringLiteral("args.sh %password%")), iaPrompt, -1), (TExtProgResult{2, 0}));
    // Checked before the second run, which asks again and would add another entry.
    EXPECT_EQ(ui.Calls(), QStringList{QStringLiteral("Password: External program before backup")});
    ui.Passwords.push_back(QStringLiteral("s3cret word"));
    // The answer holds a blank and must still arrive as one argument.
    EXPECT_EQ(runner.RunExternalProgram(prog(QStringLiteral("args.sh %password%")), iaPrompt, -1), (TExtProgResult{1, 0}));
    EXPECT_EQ(readFile(m_tasks + QStringLiteral("/args.out")), QByteArrayLiteral("[s3cret word]\n"));
    const QStringList lines = logLines();
    // Looks through the lines of both runs, since the password may show neither in the success
    // line nor in any other.
    EXPECT_FALSE(lines.join(u'\n').contains(QStringLiteral("s3cret")));
    EXPECT_EQ(lines.last(), QStringLiteral("  ### External program was successful: args.sh <password prompt>"));
}

TEST_F(ExternalProgramTest, timeOutAsksWhetherToContinueWhenPrompting)
{
    // The answer yes turns the status from 2 into 1, while the code stays 258. The same script
    // without a prompt gives {2, 258} in the table above.
    ui.ConfirmAnswers.push_back(true);
    ExternalProgramRunner runner(*m_log, m_context, &ui);
    EXPECT_EQ(runner.RunExternalProgram(prog(QStringLiteral("sleepy.sh"), 0, 1), iaPrompt, -1), (TExtProgResult{1, 258}));
    EXPECT_EQ(ui.Calls(), QStringList{QStringLiteral("Confirm: Time out executing external program: sleepy.sh\r\nContinue backup?")});
}

TEST_F(ExternalProgramTest, logFileCanBeReadByTheProgramAndContinuesAfterwards)
{
    // This line has to be in the file before the program starts, or the copy made by the script
    // would lack it. The write after the run then shows that logging goes on in the same file.
    m_log->WriteToLog(QStringLiteral("before the program"));
    ExternalProgramRunner runner(*m_log, m_context, &ui);
    EXPECT_EQ(runner.RunExternalProgram(prog(QStringLiteral("readlog.sh %logfile%")), iaNone, -1), (TExtProgResult{1, 0}));
    m_log->WriteToLog(QStringLiteral("after the program"));
    EXPECT_TRUE(readFile(m_tasks + QStringLiteral("/log.copy")).contains("before the program"));
    const QStringList lines = logLines();
    EXPECT_EQ(lines.last(), QStringLiteral("after the program"));
}

TEST_F(ExternalProgramTest, hiddenCommandLinesNeverShow)
{
    m_context.CmdEnc = true;
    ExternalProgramRunner runner(*m_log, m_context, &ui);
    EXPECT_EQ(runner.RunExternalProgram(prog(QStringLiteral("missing.sh secret")), iaPrompt, -1), (TExtProgResult{4, 0}));
    // With iaPrompt the error is also shown to the user, and there too the command is replaced as
    // a whole.
    EXPECT_EQ(ui.Calls(), QStringList{QStringLiteral("Error: External program not found:\r\nHidden command line")});
    // The path looked at is named; the arguments, which may hold a password, are not.
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("  ### External program not found: Hidden command line -> ") + m_tasks
                                      + QStringLiteral("/missing.sh")});
}

TEST_F(ExternalProgramTest, cancelWhileTheProgramRunsEndsAWaitWithoutTimeOut)
{
    TRunControl control;
    ExternalProgramRunner runner(*m_log, m_context, &ui, &control);
    // Fills the progress display without starting anything. The snapshot is taken at once, before
    // the run can change what is shown.
    runner.ShowProgramPrompt(QStringLiteral("External program before backup"), QStringLiteral("waiter.sh"));
    const TProgressSnapshot shown = ui.Snapshot();
    EXPECT_EQ(shown.LockStatus, 2);
    EXPECT_EQ(shown.ActionHint, QStringLiteral("External program before backup"));
    EXPECT_EQ(shown.Prompt, QStringLiteral("waiter.sh"));
    EXPECT_EQ(shown.Destination, QStringLiteral("/media/backup disk"));

    // Waits for the script's marker, so that the cancel hits a running program and does not come
    // before its start.
    std::thread canceller([&] {
        while (!QFileInfo::exists(m_tasks + QStringLiteral("/started")))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        control.CancelProgram();
    });
    const TExtProgResult r = runner.RunExternalProgram(prog(QStringLiteral("waiter.sh")), iaNone, -1);
    // The thread uses control and the fixture by reference, so it has to end before they go out of
    // scope.
    canceller.join();
    // CancelProgram ends just the program and is reported like a time-out, with 258. A script that
    // had slept to its end would have given {1, 0}.
    EXPECT_EQ(r, (TExtProgResult{2, 258}));
}

// A cancel of the run (a stop request) ends the wait, with a time-out or without, and the program
// with what it started: SIGTERM, then SIGKILL to what ignores it.
TEST_F(ExternalProgramTest, aRunCancelEndsTheProgramAndItsWait)
{
    // The program ignores SIGTERM and starts a child that would leave a marker.
    script(QStringLiteral("stubborn.sh"), "trap '' TERM\n(sleep 20; touch \"$(dirname \"$0\")/survived\") &\n"
                                          "touch \"$(dirname \"$0\")/started\"\nwait\n");
    // Without a limit and with one of 600 s, far longer than the test may take, only the cancel
    // can end the wait. An ignored SIGTERM is inherited by child processes, so the background part
    // of the script needs SIGKILL as well.
    for (const int timeoutSeconds : {0, 600}) {
        SCOPED_TRACE(timeoutSeconds);
        // A marker left by the first pass would let the second cancel before its program has
        // started.
        QFile::remove(m_tasks + QStringLiteral("/started"));
        TRunControl control;
        ExternalProgramRunner runner(*m_log, m_context, &ui, &control);
        std::thread canceller([&] {
            while (!QFileInfo::exists(m_tasks + QStringLiteral("/started")))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            control.Cancel(false);
        });
        const TExtProgResult r = runner.RunExternalProgram(prog(QStringLiteral("stubborn.sh"), 0, timeoutSeconds),
                                                           iaNone, -1);
        canceller.join();
        // Cancel stops the whole run and gives ERROR_CANCELLED, which tells it from CancelProgram
        // with its 258.
        EXPECT_EQ(r, (TExtProgResult{2, ERROR_CANCELLED}));
    }
    // Nothing of the program is left to leave its marker (this test's copy of the script only:
    // other tests may run theirs at the same time).
    // SIGKILL is delivered at once but a loaded machine may take a moment to end the process.
    const QByteArray ours = (m_tasks + QStringLiteral("/stubborn.sh")).toUtf8();
    // The full path is unique to this test's temporary folder. The background subshell is a fork
    // of the script and keeps its command line, so it is found by this path too.
    EXPECT_TRUE(kvtest::waitUntil([&] { return processesNaming(ours).isEmpty(); }, kvtest::scaledMs(5000)))
        << qPrintable(processesNaming(ours).join(u' '));
    // A run cancelled before the program starts does not start it.
    QFile::remove(m_tasks + QStringLiteral("/started"));
    TRunControl cancelled;
    cancelled.Cancel(false);
    ExternalProgramRunner runner(*m_log, m_context, &ui, &cancelled);
    EXPECT_EQ(runner.RunExternalProgram(prog(QStringLiteral("stubborn.sh")), iaNone, -1),
              (TExtProgResult{2, ERROR_CANCELLED}));
    // The script makes its marker before it waits, so a program that had been started would have
    // left it.
    EXPECT_FALSE(QFileInfo::exists(m_tasks + QStringLiteral("/started")));
}

// A time-out ends the program and everything it started, as a cancel does.
TEST_F(ExternalProgramTest, aTimeOutEndsTheProgramAndWhatItStarted)
{
    script(QStringLiteral("grandchild.sh"), "sleep 20\n");
    script(QStringLiteral("starter.sh"), "\"$(dirname \"$0\")/grandchild.sh\" &\nsleep 20\n");
    ExternalProgramRunner runner(*m_log, m_context, &ui);
    // WaitIgnoreTimeout turns the status into 1, but the program is ended all the same and the
    // code stays 258.
    EXPECT_EQ(runner.RunExternalProgram(prog(QStringLiteral("starter.sh"), 0, 1 | WaitIgnoreTimeout), iaNone, -1),
              (TExtProgResult{1, 258}));
    // Every process of the group, the shell's own sleep included, is gone.
    const QByteArray ours = m_tasks.toUtf8();
    EXPECT_TRUE(kvtest::waitUntil([&] { return processesNaming(ours).isEmpty(); }, kvtest::scaledMs(5000)))
        << qPrintable(processesNaming(ours).join(u' '));
}

TEST(ClassifyCommand, kindsTable)
{
    QTemporaryDir dir;
    writeFile(dir.path() + QStringLiteral("/t/run.sh"), "#!/bin/sh\n");
    writeFile(dir.path() + QStringLiteral("/t/app.desktop"), "[Desktop Entry]\n");
    const QString tasks = dir.path() + QStringLiteral("/t");
    // Windows commands count as found by their name alone, since neither file exists here. RUN.SH
    // is still a script by its ending, but is not found because file names differ by case on
    // Linux. "sh" lies in neither folder passed in and has to be found elsewhere on the system.
    const struct {
        const char *field;
        bool found;
        TCommandKind kind;
    } rows[] = {
        {"run.sh", true, TCommandKind::Script},        {"RUN.SH", false, TCommandKind::Script},
        {"app.desktop", true, TCommandKind::DesktopEntry}, {"sh", true, TCommandKind::Program},
        {"backup.BAT", true, TCommandKind::WindowsOnly}, {"CMD.EXE", true, TCommandKind::WindowsOnly},
        {"no-such-program-here", false, TCommandKind::Program},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.field);
        const TCommandClass c = ClassifyCommand(QString::fromLatin1(row.field), tasks, dir.path());
        EXPECT_EQ(c.Found, row.found);
        EXPECT_EQ(c.Kind, row.kind);
    }
    EXPECT_EQ(ClassifyCommand(QStringLiteral("run.sh"), tasks, dir.path()).Path, tasks + QStringLiteral("/run.sh"));
    EXPECT_TRUE(ClassifyCommand(QStringLiteral("run.sh"), tasks, dir.path()).IsConsole);
}

} // namespace

// "Show console output if available" with a terminal that aborts at start, one that runs the
// program and ends well, and one that runs it and ends with its own failure: the result is always
// the program's own; where no window could be opened the program runs without one, and the log
// says so.
TEST_F(ExternalProgramTest, AConsoleProgramsResultIsItsOwnWhateverItsTerminalDoes)
{
    const QString stubs = m_dir.path() + QStringLiteral("/stubs");
    const QByteArray savedPath = qgetenv("PATH");
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    // The stub folder goes in front, so its x-terminal-emulator is found before an installed one,
    // while the scripts still find touch and the other tools behind it.
    qputenv("PATH", (stubs + u':').toUtf8() + savedPath);
    qputenv("DISPLAY", ":99");
    // Puts the environment back in the destructor, so that it also happens when an ASSERT leaves
    // the test early; later tests in this process would otherwise use the stubs. An empty DISPLAY
    // is removed again instead of being set to an empty value.
    struct Restore {
        QByteArray path, display;
        ~Restore()
        {
            qputenv("PATH", path);
            if (display.isEmpty())
                qunsetenv("DISPLAY");
            else
                qputenv("DISPLAY", display);
        }
    } restore{savedPath, savedDisplay};
    // Leaves marked.sh.ran beside itself and then exits with its argument, so that "it ran" and
    // "its result" can be checked apart.
    script(QStringLiteral("marked.sh"), "touch \"$0.ran\"\nexit \"$1\"\n");
    // The first terminal dies before it runs anything. The others drop the first argument, run the
    // rest as the command and then end with a code that contradicts it: 0 after a program that
    // returned 4, and 134 after one that returned 0. A result taken from the terminal's own exit
    // code would be wrong in both.
    const struct {
        const char *terminal;   // body of the stub x-terminal-emulator
        const char *command;
        TExtProgResult expected;
        bool withoutWindow;
    } rows[] = {
        {"kill -ABRT $$\n", "marked.sh 4", {3, 4}, true},
        {"shift\n\"$@\"\nexit 0\n", "marked.sh 4", {3, 4}, false},
        {"shift\n\"$@\"\nexit 134\n", "marked.sh 0", {1, 0}, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.terminal);
        writeFile(stubs + QStringLiteral("/x-terminal-emulator"), QByteArray("#!/bin/sh\n") + row.terminal);
        QFile::setPermissions(stubs + QStringLiteral("/x-terminal-emulator"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Removed for each row, so that the marker checked below was made by this row's program.
        QFile::remove(m_tasks + QStringLiteral("/marked.sh.ran"));
        ASSERT_EQ(m_log->OpenLogFile(1 | LogNewFile, QString(), false), 0);
        ExternalProgramRunner runner(*m_log, m_context, &ui);
        // Error level 4 refuses the code 4 of the first two rows, hence {3, 4}, and accepts the 0
        // of the last.
        const TExtProgResult r =
            runner.RunExternalProgram(prog(QString::fromLatin1(row.command), 4, WaitShowConsole), iaNone, -1);
        EXPECT_EQ(r, row.expected) << r.Status << " " << r.Code;
        EXPECT_TRUE(QFileInfo::exists(m_tasks + QStringLiteral("/marked.sh.ran"))) << "the program did not run";
        const QStringList lines = logLines();
        EXPECT_EQ(lines.contains(QStringLiteral("  ### No terminal window could be opened: marked.sh ran without one")),
                  row.withoutWindow)
            << qPrintable(lines.join(u'\n'));
    }
}
