/*
 * Checks the text helpers and the session commands (power off, restart, log off, lock, suspend)
 * without touching the real session. A RecordingRunner is installed through RunnerScope, so a
 * command ends up as a string in a list and its exit code is whatever the test chose. Where a
 * prompt matters, a ScriptedDialogService gives the answer and keeps the call for inspection. The
 * runner is declared before its scope in each test, so the scope takes the pointer back before the
 * runner is destroyed.
 */
#include "foundation/run/ScriptedDialogService.h"
#include "foundation/run/WinUtils.h"
#include "platform/SessionCommand.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Records the session commands instead of running them.
class RecordingRunner : public sys::SessionCommandRunner
{
public:
    // Handed back by run() for each command until changed: 0 is success, and the tests use -1 for
    // a program that could not be started.
    int exitCode = 0;
    QStringList commands;
    // Program and arguments are joined with single spaces, so a test compares whole command lines;
    // where one argument ends and the next begins is not recorded.
    int run(const QString &program, const QStringList &arguments) override
    {
        commands.append((QStringList{program} + arguments).join(QLatin1Char(' ')));
        return exitCode;
    }
    qint64 startDetached(const QString &, const QStringList &) override { return 0; }
};

// Installs a runner for the life of the scope. The destructor sets the pointer to null rather than
// to an earlier runner, so scopes must not be nested.
class RunnerScope
{
public:
    explicit RunnerScope(sys::SessionCommandRunner &runner) { sys::setSessionCommandRunner(&runner); }
    ~RunnerScope() { sys::setSessionCommandRunner(nullptr); }
};

} // namespace

TEST(WinUtils, CountTextLines)
{
    EXPECT_EQ(CountTextLines(QStringLiteral("one line")), 1);
    // A final line break opens one more line, and "\r\n" counts as a single break: "line\r\n"
    // gives 2, just as "one\r\ntwo" does.
    EXPECT_EQ(CountTextLines(QStringLiteral("line\r\n")), 2);
    EXPECT_EQ(CountTextLines(QStringLiteral("one\r\ntwo")), 2);
    EXPECT_EQ(CountTextLines(QString()), 1);
}

TEST(WinUtils, FindFilterIndex)
{
    const QString filter = QStringLiteral("Tasks|*.buj|Logs|*.LOG;*.txt|All files|*.*");
    // The index counts description|pattern pairs from 1, and case is ignored: ".log" matches
    // "*.LOG" in the second pair.
    EXPECT_EQ(FindFilterIndex(filter, QStringLiteral(".log")), 2);
    EXPECT_EQ(FindFilterIndex(filter, QStringLiteral(".buj")), 1);
    // No pattern names ".zip", so the catch-all "*.*" of the third pair takes it; a closing "|"
    // must not shift that result.
    EXPECT_EQ(FindFilterIndex(filter, QStringLiteral(".zip")), 3);
    EXPECT_EQ(FindFilterIndex(filter + QLatin1Char('|'), QStringLiteral(".zip")), 3);
}

TEST(WinUtils, EndOfSessionRunsTheCommandOfItsFlags)
{
    RecordingRunner runner;
    RunnerScope runnerScope(runner);
    ScriptedDialogService script;
    DialogServiceScope scope(script);
    // Logging off names its session by this variable, so it has to be set before the calls. It
    // stays set for later tests in the same process.
    qputenv("XDG_SESSION_ID", "c7");

    // EWX_FORCE leaves the command unchanged: the expected line is a plain "systemctl poweroff".
    EXPECT_TRUE(ExitWindowsWithPrompt(QString(), EWX_POWEROFF | EWX_FORCE, 0));
    EXPECT_TRUE(ExitWindowsWithPrompt(QString(), EWX_REBOOT, 0));
    EXPECT_TRUE(ExitWindowsWithPrompt(QString(), EWX_LOGOFF, 0));
    EXPECT_TRUE(ShutdownWithPrompt(QString(), true, 0));
    EXPECT_TRUE(ShutdownWithPrompt(QString(), false, 0));
    EXPECT_TRUE(SuspendComputer(false));
    EXPECT_TRUE(SuspendComputer(true));
    EXPECT_EQ(runner.commands, QStringList({
                                   QStringLiteral("systemctl poweroff"),
                                   QStringLiteral("systemctl reboot"),
                                   QStringLiteral("loginctl terminate-session c7"),
                                   QStringLiteral("systemctl reboot"),
                                   QStringLiteral("systemctl poweroff"),
                                   QStringLiteral("systemctl suspend"),
                                   QStringLiteral("systemctl hibernate"),
                               }));
    // An empty prompt asks nothing.
    EXPECT_TRUE(script.calls().isEmpty());
}

TEST(WinUtils, APromptAnsweredNoEndsNothing)
{
    RecordingRunner runner;
    RunnerScope runnerScope(runner);
    ScriptedDialogService script;
    DialogServiceScope scope(script);

    // The answer is queued before the call that shows the prompt, as the call returns only after
    // it has been answered.
    script.answer(mrNo);
    EXPECT_FALSE(ShutdownWithPrompt(QStringLiteral("Shut down now?"), false, 0));
    EXPECT_TRUE(runner.commands.isEmpty());
    ASSERT_EQ(script.calls().size(), 1);
    EXPECT_EQ(script.calls().at(0).standard.DlgType, mtConfirmation);
    EXPECT_EQ(script.calls().at(0).standard.Buttons, mbYes | mbNo);

    script.answer(mrYes);
    EXPECT_TRUE(ExitWindowsWithPrompt(QStringLiteral("Restart?"), EWX_REBOOT, 0));
    // One command in the list also proves that the refused shutdown above added nothing, since
    // both calls share this runner.
    EXPECT_EQ(runner.commands, QStringList{QStringLiteral("systemctl reboot")});
}

TEST(WinUtils, AFailedCommandIsReported)
{
    RecordingRunner runner;
    runner.exitCode = 1;
    RunnerScope runnerScope(runner);
    EXPECT_FALSE(SuspendComputer(false));
    EXPECT_FALSE(ShutdownWithPrompt(QString(), false, 0));
}

TEST(WinUtils, TheFailedCommandIsNamedForTheErrorMessage)
{
    RecordingRunner runner;
    RunnerScope runnerScope(runner);
    qputenv("XDG_SESSION_ID", "c7");
    runner.exitCode = 3;
    EXPECT_FALSE(ShutdownWithPrompt(QString(), true, 0));
    EXPECT_EQ(LastSessionCommandError(), QStringLiteral("\"systemctl reboot\" ended with exit code 3."));
    runner.exitCode = -1;
    EXPECT_FALSE(LockWorkStation());
    EXPECT_EQ(LastSessionCommandError(), QStringLiteral("\"loginctl lock-session c7\" could not be started."));
    runner.exitCode = 1;
    EXPECT_FALSE(SuspendComputer(true));
    EXPECT_EQ(LastSessionCommandError(), QStringLiteral("\"systemctl hibernate\" failed."));
    runner.exitCode = 0;
    EXPECT_TRUE(ExitWindowsWithPrompt(QString(), EWX_LOGOFF, 0));
    // A successful command clears the text left by the failed one before it, so an old error
    // cannot be shown for a later call.
    EXPECT_EQ(LastSessionCommandError(), QString());
}
