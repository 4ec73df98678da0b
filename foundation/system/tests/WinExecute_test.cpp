/*
 * Starts real child processes through the process functions and compares what comes back with
 * Windows result codes; two tests cover the splitting and quoting of command lines alone. The
 * process tests share a fixture whose temporary folder holds scripts, captured data and process id
 * files. A child's nonzero exit code comes back with ExitCodeFlag set, which keeps it apart from
 * error codes such as ERROR_FILE_NOT_FOUND. Ending a wait does not end the program, so tests that
 * leave one running take its id from a file or the handle and kill it themselves.
 */
#include "foundation/system/WinExecute.h"

#include "platform/ChildProcess.h"
#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace kv;

namespace {

struct SplitRow {
    const char *line;
    QStringList args;
};

// Backslashes are escapes only in front of a quote: each pair gives one backslash, and an odd one
// left over makes the quote literal. The program name follows a different rule: in "pro\"g the
// backslash stays, the second quote ends the quoted part and g still belongs to the name.
TEST(WinExecute, SplitCommandLineFollowsWindowsRules)
{
    // With three backslashes and a quote, the first two give one backslash and the third makes the
    // quote literal. With two, the quote opens a quoted part, so the blank before c does not
    // split.
    const SplitRow rows[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog   a\tb  ", {"prog", "a", "b"}},
        {R"("/my dir/prog" "a b" c)", {"/my dir/prog", "a b", "c"}},
        {R"(prog "a ""quoted"" word")", {"prog", R"(a "quoted" word)"}},
        {R"(prog a\"b)", {"prog", R"(a"b)"}},
        {R"(prog a\\"b c")", {"prog", R"(a\b c)"}},
        {R"(prog a\\\"b)", {"prog", R"(a\"b)"}},
        {R"(prog a\b\\c)", {"prog", R"(a\b\\c)"}},
        {R"(prog "" x)", {"prog", "", "x"}},
        {R"(C:\dir\prog.exe x)", {R"(C:\dir\prog.exe)", "x"}},
        {R"("pro\"g a)", {R"(pro\g)", "a"}},
        {"", {}},
    };
    for (const SplitRow &row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(SplitCommandLine(QString::fromUtf8(row.line)), row.args);
    }
}

// Quoting must be the exact inverse of splitting. The delicate entry is the one with a blank and a
// final backslash: it needs quotes for its blank, and the backslash would then escape the closing
// quote unless it is doubled.
TEST(WinExecute, QuotedArgumentsSplitBackUnchanged)
{
    const QStringList args = {"plain", "with blank", R"(quote"inside)", R"(trail\)", R"(trail blank\)",
                              R"(a\\"b)", "", "tab\there", R"($(touch x);'y')"};
    QStringList quoted;
    for (const QString &a : args)
        quoted << QuoteCommandArgument(a);
    // SplitCommandArguments is used because the first entry is an ordinary argument;
    // SplitCommandLine would apply the program name's rule to it.
    EXPECT_EQ(SplitCommandArguments(quoted.join(u' ')), args);
    EXPECT_EQ(QuoteCommandArgument("plain"), "plain");
}

class ProcessTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running on a folder that was not created.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Kills the program whose id a test script wrote into pidFile.
    void killFromPidFile(const QString &pidFile)
    {
        const pid_t pid = pid_t(kvtest::readFile(pidFile).trimmed().toInt());
        // toInt gives 0 for an empty or malformed file, and kill with id 0 would signal the test's
        // own process group, so the helper has to return here.
        ASSERT_GT(pid, 0);
        EXPECT_EQ(::kill(pid, 0), 0) << "the program must still run";
        ::kill(pid, SIGKILL);
    }
    QTemporaryDir m_dir;
};

struct ExitRow {
    const char *command;
    int result;
};

// Each command runs without capture and then with capture and a time-out; both ways must give the
// same result.
TEST_F(ProcessTest, ExitCodesCarryTheirFlag)
{
    // Death by a signal counts as 128 plus the signal number: SIGKILL gives 137 and SIGTERM 143,
    // each with the flag. Only exit 0 comes back bare.
    const ExitRow rows[] = {
        {R"(sh -c "exit 0")", 0},
        {R"(sh -c "exit 3")", 3 | ExitCodeFlag},
        {R"(sh -c "exit 255")", 255 | ExitCodeFlag},
        // Killed by a signal: never success.
        {R"(sh -c "kill -9 $$")", (128 + 9) | ExitCodeFlag},
        {R"(sh -c "kill -TERM $$")", (128 + 15) | ExitCodeFlag},
    };
    for (const ExitRow &row : rows) {
        SCOPED_TRACE(row.command);
        EXPECT_EQ(ExecuteProcess(QString::fromUtf8(row.command), QString(), 0, 0, false), row.result);
        EXPECT_EQ(ExecuteProcess(QString::fromUtf8(row.command), QString(), epCapture, 5000, false), row.result);
    }
}

// These codes carry no ExitCodeFlag, since no child ever ran to give an exit code.
TEST_F(ProcessTest, StartFailuresGiveWindowsCodes)
{
    EXPECT_EQ(ExecuteProcess("no-such-program-kv", QString(), epCapture, 0, false), ERROR_FILE_NOT_FOUND);
    // The program exists here; it is the working folder that is missing, and it has a code of its
    // own.
    EXPECT_EQ(ExecuteProcess("true", path("missing"), epCapture, 0, false), ERROR_DIRECTORY);
    EXPECT_EQ(ExecuteProcess("   ", QString(), 0, 0, false), ERROR_FILE_NOT_FOUND);
}

class RecordingSink final : public ProcessMessageSink
{
public:
    void showError(const QString &title, const QString &text) override { errors << title + ": " + text; }
    void showText(const QString &text) override { texts << text; }
    QStringList errors, texts;
};

TEST_F(ProcessTest, PipeFailureAndShownOutputGoToTheSink)
{
    RecordingSink sink;
    setProcessMessageSink(&sink);
    EXPECT_EQ(ExecuteProcess("echo shown", QString(), epCapture | epShowOutput, 0, false), 0);
    // Shown text keeps its line end, while the captured list in the later tests holds lines
    // without it.
    EXPECT_EQ(sink.texts, QStringList{"shown\n"});

    // No descriptor left for the pipe: lower the limit to the lowest free descriptor number.
    const int free = ::dup(0);
    ASSERT_GE(free, 0);
    ::close(free);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit low = old;
    // The limit is one above the highest number allowed. If the lowest free descriptor is 5, then
    // 0 to 4 are taken and a limit of 5 leaves none. Only the soft limit is lowered, so it can be
    // raised again without privileges.
    low.rlim_cur = rlim_t(free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // The result is kept in a variable so that the limit is back to normal before an assertion has
    // to report anything.
    const int result = ExecuteProcess("true", QString(), epCapture | epShowErrors, 0, false);
    ::setrlimit(RLIMIT_NOFILE, &old);
    // The sink is a local object, so it must be unregistered before it goes out of scope.
    setProcessMessageSink(nullptr);
    EXPECT_EQ(result, PipeCreationFailed);
    EXPECT_EQ(sink.errors, QStringList{"Error executing process: Stdout pipe creation failed"});
}

// Two megabytes are far more than a pipe holds, so cat blocks unless its output is read while it
// runs.
TEST_F(ProcessTest, LargeOutputArrivesWhole)
{
    QByteArray data;
    for (int i = 0; data.size() < 2 * 1024 * 1024; ++i)
        data += "line " + QByteArray::number(i) + " of the captured output\n";
    kvtest::writeFile(path("big.txt"), data);
    QStringList output;
    EXPECT_EQ(ExecuteProcess("cat " + QuoteCommandArgument(path("big.txt")), QString(), epCapture, 0, false, &output), 0);
    // The list has no line ends; joining restores all but the last, which is added here.
    EXPECT_EQ(output.join(u'\n') + u'\n', QString::fromLatin1(data));
}

TEST_F(ProcessTest, StandardErrorOnlyWithItsFlag)
{
    const QString cmd = R"(sh -c "echo out; echo err >&2")";
    QStringList output;
    EXPECT_EQ(ExecuteProcess(cmd, QString(), epCapture, 0, false, &output), 0);
    EXPECT_EQ(output, QStringList{"out"});
    // The same list is passed again, so the comparison below also shows that a call replaces old
    // contents instead of appending.
    EXPECT_EQ(ExecuteProcess(cmd, QString(), epCapture | epStdErr, 0, false, &output), 0);
    EXPECT_EQ(output, (QStringList{"out", "err"}));
}

TEST_F(ProcessTest, OutputIsDecodedWithZeroBytesKept)
{
    QStringList output;
    // UTF-8 text stays UTF-8; a zero byte stays a character.
    EXPECT_EQ(ExecuteProcess(R"(printf "a\000b\303\274")", QString(), epCapture, 0, false, &output), 0);
    ASSERT_EQ(output.size(), 1);
    // Octal 303 274 is the UTF-8 form of ü, so the five bytes printed become four characters.
    EXPECT_EQ(output[0], QStringLiteral("a") + QChar(0) + QStringLiteral("b\u00fc"));
    // Bytes that are no UTF-8 are code page 850: $81 is 'ü', $E1 'ß'.
    EXPECT_EQ(ExecuteProcess(R"(printf "\201\341")", QString(), epCapture, 0, false, &output), 0);
    EXPECT_EQ(output, QStringList{QStringLiteral("\u00fc\u00df")});
}

TEST_F(ProcessTest, HostileFileNameIsOneLiteralArgument)
{
    const QString name = path(R"(a"b;c$(touch pwned)`touch pwned2` 'd'.txt)");
    kvtest::writeFile(name, "x");
    QStringList output;
    // The working folder is the fixture's own, so a shell that expanded the name would create
    // pwned exactly where the checks below look.
    EXPECT_EQ(ExecuteProcess("printf %s\\n " + QuoteCommandArgument(name), m_dir.path(), epCapture, 0, false, &output),
              0);
    EXPECT_EQ(output, QStringList{name});
    EXPECT_FALSE(QFile::exists(path("pwned")));
    EXPECT_FALSE(QFile::exists(path("pwned2")));

    // A script that is not executable runs through its "#!" line, with the same literal argument.
    kvtest::writeFile(path("count.sh"), "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\"\n");
    EXPECT_EQ(ExecuteProcess("count.sh " + QuoteCommandArgument(name), QString(), epCapture, 0, false, &output),
              ERROR_FILE_NOT_FOUND) << "a bare name is looked up on PATH only";
    EXPECT_EQ(ExecuteProcess("./count.sh " + QuoteCommandArgument(name), m_dir.path(), epCapture, 0, false, &output), 0);
    // The script prints its argument count first; 1 shows that the blanks in the name did not
    // split it.
    EXPECT_EQ(output, (QStringList{"1", name}));
    EXPECT_FALSE(QFile::exists(path("pwned")));
}

TEST_F(ProcessTest, CancelEndsTheWaitAndLeavesTheProgramRunning)
{
    const QString pidFile = path("pid");
    // exec replaces the shell with sleep under the same id, so the id in the file belongs to the
    // program that is left running.
    const QString cmd = "sh -c " + QuoteCommandArgument("echo $$ > '" + pidFile + "'; exec sleep 60");
    // Cancelled once the program has written its id, however slow the machine.
    QTimer cancel;
    // The timer can fire only because Qt events are processed during the wait. It stops itself
    // before cancelling, so each wait is cancelled once.
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        QFile written(pidFile);
        // The shell creates the file before echo fills it, so existence alone does not show that
        // the id is there.
        if (written.open(QIODevice::ReadOnly) && written.readAll().trimmed().toInt() > 0) {
            cancel.stop();
            CancelExecution();
        }
    });
    cancel.start(20);
    EXPECT_EQ(ExecuteProcess(cmd, QString(), epCapture, 0, false), ERROR_WAIT_TIMEOUT);
    killFromPidFile(pidFile);

    // Without this the timer would find the first program's id and cancel before the second one
    // has written its own.
    QFile::remove(pidFile);
    cancel.start(20);
    EXPECT_EQ(ExecuteProcess(cmd, QString(), epCapture, 0, true), STILL_ACTIVE | ExitCodeFlag);
    killFromPidFile(pidFile);
}

TEST_F(ProcessTest, TimeOutEndsTheWaitForAHungChild)
{
    const QString pidFile = path("pid");
    const QString cmd = "sh -c " + QuoteCommandArgument("echo $$ > '" + pidFile + "'; exec sleep 60");
    // A negative time-out counts as its absolute value.
    EXPECT_EQ(ExecuteProcess(cmd, QString(), epCapture, -300, false), ERROR_WAIT_TIMEOUT);
    killFromPidFile(pidFile);
}

// With false as last argument a time-out leaves the handle with the caller; with true it is
// released and STILL_ACTIVE is returned. A wait that sees the program end releases it too, and an
// empty handle gives ERROR_INVALID_HANDLE.
TEST_F(ProcessTest, WaitForProcessKeepsTheHandleAfterATimeOut)
{
    TProcessHandle handle = StartProcess("sleep 60", QString());
    ASSERT_TRUE(handle);
    EXPECT_EQ(WaitForProcess(handle, 100, false), ERROR_WAIT_TIMEOUT);
    ASSERT_TRUE(handle) << "the caller still owns the handle";
    // Read now, because the next wait empties the handle.
    const pid_t pid = handle->pid();
    EXPECT_EQ(WaitForProcess(handle, 100, true), STILL_ACTIVE | ExitCodeFlag);
    EXPECT_FALSE(handle);
    EXPECT_EQ(::kill(pid, SIGKILL), 0) << "closing the handle leaves the program running";

    handle = StartProcess(R"(sh -c "exit 4")", m_dir.path());
    EXPECT_EQ(WaitForProcess(handle, 0, false), 4 | ExitCodeFlag);
    EXPECT_FALSE(handle);
    EXPECT_EQ(WaitForProcess(handle, 0, false), ERROR_INVALID_HANDLE);
}

TEST_F(ProcessTest, StartProcessRaisesWithTheSystemMessage)
{
    try {
        (void)StartProcess("no-such-program-kv", QString());
        FAIL() << "no exception";
    } catch (const EProcessError &e) {
        EXPECT_EQ(e.message(), "No such file or directory (ENOENT)");
    }
}

TEST_F(ProcessTest, ShellExecuteRunsProgramsWithTheirParameters)
{
    // The script exits with 7 only if it receives exactly the two arguments expected, so the exit
    // code proves how the parameter string was split.
    kvtest::writeFile(path("args.sh"), "#!/bin/sh\n[ \"$1\" = 'a b' ] && [ \"$2\" = 'c' ] && exit 7\nexit 1\n");
    EXPECT_EQ(ShellExecuteAndWait("./args.sh", R"("a b" c)", m_dir.path(), false, 0, false), 7 | ExitCodeFlag);
    EXPECT_EQ(ShellExecuteAndWait("true", QString(), QString(), false, 5000, false), 0);
    if (sys::findProgram("pkexec").isEmpty()) {
        EXPECT_EQ(ShellExecuteAndWait("true", QString(), QString(), true, 0, false), ERROR_CANCELLED);
    }
    if (::geteuid() == 0) {
        EXPECT_FALSE(RunAsAdmin("true", QString())) << "already elevated: nothing is started";
    }
}

TEST_F(ProcessTest, StartProcessWithLogonRunsAsTheOtherUser)
{
    if (::geteuid() != 0 || sys::findProgram("runuser").isEmpty())
        KV_SKIP_WITHOUT_PEER("starting as another user without a password needs root and runuser");
    // A temporary folder is open to its owner only, but nobody has to enter it and create a file.
    // Qt's permission digits are hexadecimal: owner, user, group and other each get 7.
    QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7777));
    const QString out = path("who");
    TProcessHandle handle = StartProcessWithLogon(
        "nobody", QString(), QString(), "sh -c " + QuoteCommandArgument("id -un > '" + out + "'; echo \"$HOME\" >> '" + out + "'"),
        m_dir.path());
    EXPECT_EQ(WaitForProcess(handle, 0, false), 0);
    // The second line shows that HOME is that of the other account and not the caller's.
    EXPECT_EQ(kvtest::readFile(out), "nobody\n/nonexistent\n");

    try {
        (void)StartProcessWithLogon("no-such-user-kv", QString(), "pw", "true", QString());
        FAIL() << "no exception";
    } catch (const EProcessError &e) {
        EXPECT_EQ(e.message(), "The user name or password is incorrect");
    }
    // A domain account is never the local account of the same name.
    try {
        (void)StartProcessWithLogon("nobody", "NOSUCHDOMAIN", QString(), "true", QString());
        FAIL() << "no exception";
    } catch (const EProcessError &e) {
        EXPECT_EQ(e.message(), "The domain does not exist or could not be contacted");
    }
}

} // namespace
