/*
 * Checks starting a program as a given user through su and runuser: how the password travels, how
 * arguments and exit codes pass through, what becomes of the display variables and when the
 * program ends. For su, a script placed first on PATH plays its part and leaves records in the
 * temporary folder, which the tests read afterwards. The runuser test needs root and the real
 * tool.
 */
#include "platform/LogonProcess.h"

#include "platform/ProcessTable.h"
#include "platform/SystemAccount.h"
#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// A stand-in for su on PATH: records its arguments and environment, asks for a password on its
// terminal and runs the command only for the right one, in a session of its own, as su does.
constexpr char StubSu[] = R"(#!/bin/sh
printf '%s\n' "$@" > "$KV_STUB_DIR/su.args"
env > "$KV_STUB_DIR/su.env"
[ -t 0 ] && echo yes > "$KV_STUB_DIR/su.tty"
printf 'Password: '
IFS= read -r pw
if [ "$pw" != "s3cret pw" ]; then echo "su: Authentication failure"; exit 1; fi
for command; do :; done
# As su: the command in a session of its own, and the hang-up of su's terminal caught.
trap : HUP
setsid -w sh -c "$command"
)";

class LogonProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        kvtest::writeFile(m_dir.filePath("bin/su"), StubSu);
        // Qt permissions hold one hex digit each for owner, user, group and others, so this is
        // rwxr-xr-x; without the execute bits the script could not be started.
        QFile::setPermissions(m_dir.filePath("bin/su"), QFileDevice::Permissions(0x7755));
        m_oldPath = qgetenv("PATH");
        // The script's folder comes first and so hides the real su; the old path stays behind it
        // because the script itself needs tools such as env and setsid.
        qputenv("PATH", m_dir.filePath("bin").toLocal8Bit() + ':' + m_oldPath);
        // Tells the script where to write its records.
        qputenv("KV_STUB_DIR", m_dir.path().toLocal8Bit());
    }
    void TearDown() override
    {
        qputenv("PATH", m_oldPath);
        qunsetenv("KV_STUB_DIR");
    }
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

TEST_F(LogonProcessTest, SuGetsThePasswordOnItsTerminalOnly)
{
    const QString out = m_dir.filePath("out");
    sys::ChildProcess child;
    // If any shell on the way expanded this text, touch would create the file "pwned" in the
    // working folder, and the check below would find it.
    const QString tricky = R"x(it's "$(touch pwned)";x)x";
    // In the command list the second "sh" becomes $0 of the inner shell, so the tricky text
    // arrives as $1.
    ASSERT_EQ(sys::startAsUser(child, sys::userName(), "s3cret pw",
                               {"sh", "-c", "printf '%s\\n' \"$1\" \"$HOME\" > '" + out + "'", "sh", tricky},
                               m_dir.path(), sys::LogonMethod::Su),
              ERROR_SUCCESS);
    ASSERT_TRUE(child.waitForFinished(-1));
    EXPECT_EQ(child.exitCode(), 0);
    // The login shell's home is the account's, whatever HOME this process runs with.
    const passwd *account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(kvtest::readFile(out), (tricky + "\n").toUtf8() + account->pw_dir + "\n");
    EXPECT_FALSE(QFile::exists(m_dir.filePath("pwned")));
    EXPECT_EQ(kvtest::readFile(m_dir.filePath("su.tty")), "yes\n") << "su runs on a terminal of its own";
    // Other users can see a process's arguments, so the password must show up neither there nor in
    // the environment.
    EXPECT_FALSE(kvtest::readFile(m_dir.filePath("su.args")).contains("s3cret"));
    EXPECT_FALSE(kvtest::readFile(m_dir.filePath("su.env")).contains("s3cret"));
}

// Tied to the caller, the program ends once the caller's side of su's terminal closes, as it does
// when the caller is killed; until then its arguments and exit code pass as they are.
TEST_F(LogonProcessTest, UnderSuTheProgramEndsWithTheCaller)
{
    const QString out = m_dir.filePath("out");
    // The option-like "-logdir:y" at the end must also stay part of the one argument.
    const QString tricky = R"x(it's "$(touch pwned)";x -logdir:y)x";
    sys::ChildProcess done;
    ASSERT_EQ(sys::startAsUser(done, sys::userName(), "s3cret pw",
                               {"sh", "-c", "printf '%s\\n' \"$1\" > '" + out + "'; exit 3", "sh", tricky},
                               m_dir.path(), sys::LogonMethod::Su, 30000, sys::LogonDisplay::Remove,
                               sys::LogonLifetime::EndWithCaller),
              ERROR_SUCCESS);
    ASSERT_TRUE(done.waitForFinished(-1));
    // The 3 comes from the inner command and has to pass through su and whatever ties the program
    // to the caller.
    EXPECT_EQ(done.exitCode(), 3);
    EXPECT_EQ(kvtest::readFile(out), (tricky + "\n").toUtf8());
    const QByteArray suArgs = kvtest::readFile(m_dir.filePath("su.args"));
    // The script records one argument per line, so this text means that -s and /bin/sh came first.
    EXPECT_TRUE(suArgs.startsWith("-s\n/bin/sh\n")) << "the command's quoting is read by /bin/sh";

    const QString pidFile = m_dir.filePath("pid");
    sys::ChildProcess child;
    ASSERT_EQ(sys::startAsUser(child, sys::userName(), "s3cret pw",
                               {"sh", "-c", "echo $$ > '" + pidFile + "'; exec sleep 120"}, m_dir.path(),
                               sys::LogonMethod::Su, 30000, sys::LogonDisplay::Remove,
                               sys::LogonLifetime::EndWithCaller),
              ERROR_SUCCESS);
    // More than one byte means at least a digit and the newline; an empty, just created file is
    // not enough.
    ASSERT_TRUE(kvtest::waitUntil([&] { return QFileInfo(pidFile).size() > 1; }, 20000));
    const qint64 pid = kvtest::readFile(pidFile).trimmed().toLongLong();
    EXPECT_TRUE(sys::processExists(pid));
    child.setOutputDescriptor(-1);  // the caller's side of the terminal closes
    // A zombie nobody reaps has no image any more.
    EXPECT_TRUE(kvtest::waitUntil([&] { return sys::processImagePath(quint32(pid)).isEmpty(); }, 20000))
        << "the program still runs";
    child.kill();
}

TEST_F(LogonProcessTest, RefusedLogonsGiveTheirCodes)
{
    sys::ChildProcess child;
    // A wrong password and an unknown account must give the same code.
    EXPECT_EQ(sys::startAsUser(child, sys::userName(), "wrong", {"true"}, QString(), sys::LogonMethod::Su),
              ERROR_LOGON_FAILURE);
    sys::ChildProcess other;
    EXPECT_EQ(sys::startAsUser(other, "no-such-user-kv", "x", {"true"}, QString(), sys::LogonMethod::Su),
              ERROR_LOGON_FAILURE);
}

TEST(LogonDisplay, AnotherAccountGetsNoDisplayUnlessKept)
{
    if (::geteuid() != 0 || sys::findProgram("runuser").isEmpty())
        KV_SKIP_WITHOUT_PEER("runuser as root is needed to start as another account");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder belongs to root, but the other account has to create its output file in it.
    QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
    // Made-up values, so a match in the child's environment can only come from here.
    qputenv("DISPLAY", ":7");
    qputenv("WAYLAND_DISPLAY", "wayland-7");
    qputenv("XAUTHORITY", "/tmp/kv-xauth");
    for (const sys::LogonDisplay display : {sys::LogonDisplay::Remove, sys::LogonDisplay::Keep}) {
        const QString out = dir.filePath(display == sys::LogonDisplay::Keep ? "kept" : "removed");
        sys::ChildProcess child;
        ASSERT_EQ(sys::startAsUser(child, "nobody", QString(), {"sh", "-c", "env > '" + out + "'"}, dir.path(),
                                   sys::LogonMethod::RunUser, 30000, display),
                  ERROR_SUCCESS);
        ASSERT_TRUE(child.waitForFinished(-1));
        const QByteArray env = kvtest::readFile(out);
        const bool kept = display == sys::LogonDisplay::Keep;
        // The colon keeps this from matching the tail of "WAYLAND_DISPLAY=wayland-7".
        EXPECT_EQ(env.contains("DISPLAY=:7\n"), kept) << env.constData();
        EXPECT_EQ(env.contains("WAYLAND_DISPLAY=wayland-7\n"), kept);
        EXPECT_EQ(env.contains("XAUTHORITY=/tmp/kv-xauth\n"), kept);
        EXPECT_TRUE(env.contains("USER=nobody\n"));
    }
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("XAUTHORITY");
}

TEST(ShellQuote, ArgumentsSurviveTheShell)
{
    const QStringList args = {"plain", "it's", "$(x) `y` ;z", ""};
    const kvtest::ToolResult r =
        kvtest::runTool("sh", {"-c", "printf '%s|' " + sys::shellQuoteArguments(args)});
    // printf repeats its format for each argument. The final "||" is the empty fourth argument: if
    // quoting dropped it, the output would end in a single bar.
    EXPECT_EQ(r.out, "plain|it's|$(x) `y` ;z||");
}

} // namespace
