/*
 * Checks the Windows-style system calls against what Linux itself reports: extended attributes,
 * syslog, id, hostname, uname, the environment and the login records. Where a source can be
 * swapped, a test puts a temporary file, a captured syslog sink or changed variables in its place.
 * The login record file, the syslog sink and the application's name and version are state of the
 * whole process, so a test that changes one resets it before it ends.
 */
#include "foundation/system/WinApiUtils.h"

#include "foundation/tests/FoundationTestSupport.h"
#include "platform/EventLog.h"
#include "platform/OsInfo.h"
#include "platform/SystemAccount.h"
#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

using namespace kv;
using namespace kvtest;

namespace {

QString toolOut(const QString &program, const QStringList &args)
{
    return QString::fromLocal8Bit(kvtest::runTool(program, args).out).trimmed();
}

// Runs one search from start to end and gives each stream as name=size, for example ::$DATA=10 for
// ten bytes of contents. When the first call fails, its code is left in firstResult and the list
// is empty. Otherwise the loop must end with ERROR_HANDLE_EOF, and closing must set the handle to
// -1.
QStringList allStreams(const QString &file, int &firstResult)
{
    QStringList names;
    TWin32FindStream info;
    firstResult = FindFirstFileStream(file, info);
    if (firstResult != 0)
        return names;
    names << info.Name + '=' + QString::number(info.Size);
    int res;
    while ((res = FindNextFileStream(info)) == 0)
        names << info.Name + '=' + QString::number(info.Size);
    EXPECT_EQ(res, ERROR_HANDLE_EOF);
    FindCloseFileStream(info);
    EXPECT_EQ(info.FindHandle, -1);
    return names;
}

TEST(WinApiUtils, StreamSearchFindsWhatSetfattrWrote)
{
    if (!kvtest::haveTool("setfattr"))
        GTEST_SKIP() << "setfattr missing";
    QTemporaryDir dir;
    const QString file = dir.path() + "/doc.txt";
    kvtest::writeFile(file, "0123456789");
    ASSERT_EQ(kvtest::runTool("setfattr", {"-n", "user.Zone.Identifier", "-v", "zone3", file}).exitCode, 0)
        << "no user attributes on this file system";
    ASSERT_EQ(kvtest::runTool("setfattr", {"-n", "user.empty", file}).exitCode, 0);
    // The suite's own archive-bit attribute is bookkeeping, not a stream.
    ASSERT_EQ(kvtest::runTool("setfattr", {"-n", "user.kelvane.arch", "-v", "x", file}).exitCode, 0);

    int first = -1;
    const QStringList names = allStreams(file, first);
    ASSERT_EQ(first, 0);
    ASSERT_FALSE(names.isEmpty());
    // The file's own contents come first; the attributes are compared as a set because the file
    // system may list them in any order.
    EXPECT_EQ(names.first(), "::$DATA=10");
    EXPECT_EQ(QSet<QString>(names.begin() + 1, names.end()),
              (QSet<QString>{":Zone.Identifier:$DATA=5", ":empty:$DATA=0"}));
}

TEST(WinApiUtils, StreamSearchErrors)
{
    QTemporaryDir dir;
    TWin32FindStream info;
    // A leftover name shows that a failed search clears the record.
    info.Name = "stale";
    EXPECT_EQ(FindFirstFileStream(dir.path() + "/missing", info), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(info.FindHandle, -1);
    EXPECT_TRUE(info.Name.isEmpty());
    EXPECT_EQ(FindFirstFileStream(dir.path() + "/no/such", info), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(FindNextFileStream(info), ERROR_INVALID_HANDLE);

    kvtest::writeFile(dir.path() + "/plain", "abc");
    int first = -1;
    EXPECT_EQ(allStreams(dir.path() + "/plain", first), QStringList{"::$DATA=3"});
}

TEST(WinApiUtils, EventLogGoesToSyslogWithProgramIdent)
{
    struct Msg {
        QString ident;
        int priority;
        QString text;
    };
    QList<Msg> got;
    // The sink keeps a reference to got, so it must be taken out before this test returns.
    sys::setSyslogSink([&](const QString &i, int p, const QString &t) { got.append({i, p, t}); });
    const QString oldName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName("Kelvex");

    // The event number is expected as eight hex digits, so 17 becomes 0x00000011, and the strings
    // are joined with " | ". The ident is the application name, while the source name leads the
    // text.
    EXPECT_EQ(WriteEventLog("Kelvane", EVENTLOG_ERROR_TYPE, 1, 0xC000000E, {"Task file not found", "/t/a.buj"}), 0);
    EXPECT_EQ(WriteEventLog("Kelvane", EVENTLOG_WARNING_TYPE, 2, 17, {}), 0);
    EXPECT_EQ(WriteEventLog("Kelvane", EVENTLOG_INFORMATION_TYPE, 1, 1, {"done"}), 0);
    sys::setSyslogSink({});
    QCoreApplication::setApplicationName(oldName);

    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[0].ident, "Kelvex");
    EXPECT_EQ(got[0].priority, LOG_ERR);
    EXPECT_EQ(got[0].text, "Kelvane: [category 1, event 0xC000000E] Task file not found | /t/a.buj");
    EXPECT_EQ(got[1].priority, LOG_WARNING);
    EXPECT_EQ(got[1].text, "Kelvane: [category 2, event 0x00000011]");
    EXPECT_EQ(got[2].priority, LOG_INFO);
    EXPECT_TRUE(IsEventSourceRegistered("Kelvane"));
    // The real syslog call never fails, with or without a daemon listening.
    EXPECT_EQ(WriteEventLog("Kelvane", EVENTLOG_INFORMATION_TYPE, 1, 1, {"kelvane unit test"}), 0);
}

TEST(WinApiUtils, NamesAndIdentityMatchTheSystemTools)
{
    EXPECT_EQ(GetCurrentUserName(), toolOut("id", {"-un"}));
    EXPECT_EQ(GetUserSidString(), toolOut("id", {"-u"}));
    const QString host = toolOut("hostname", {});
    // hostname may print a full name; the part before the first dot is compared, so pc.lan counts
    // as pc.
    EXPECT_EQ(GetLocalComputerName(), host.section('.', 0, 0));
    EXPECT_EQ(GetDomainUserName(), GetLocalComputerName() + '\\' + GetCurrentUserName());
    QString name = "x";
    EXPECT_FALSE(GetUserNameEx(3, name));
    EXPECT_TRUE(name.isEmpty());

    const bool root = geteuid() == 0;
    EXPECT_EQ(IsElevated(), root);
    EXPECT_EQ(IsAdminUser(), root);
    EXPECT_TRUE(IsUserInGroup(DOMAIN_ALIAS_RID_USERS));
    EXPECT_FALSE(IsUserInGroup(12345));
}

TEST(WinApiUtils, FoldersFromTheEnvironment)
{
    EnvScope env;
    // Extra slashes at the end shrink to one, and a relative TMPDIR is passed over in favour of
    // /tmp/.
    env.set("TMPDIR", "/var/tmp//");
    EXPECT_EQ(GetTempDir(), "/var/tmp/");
    env.set("TMPDIR", "relative");
    EXPECT_EQ(GetTempDir(), "/tmp/");
    env.set("HOME", "/home/someone");
    EXPECT_EQ(GetUserProfileDir(), "/home/someone");
    env.set("XDG_CONFIG_DIRS", "/etc/xdg/kv:/etc/xdg");
    EXPECT_EQ(GetAllUsersProfileDir(), "/etc/xdg/kv");
    env.unset("XDG_CONFIG_DIRS");
    EXPECT_EQ(GetAllUsersProfileDir(), "/etc/xdg");

    QTemporaryDir dir;
    // The empty folder hides the user's real user-dirs.dirs, so the public folder is unknown at
    // first. Once the file is written, $HOME in it expands to the HOME set above.
    env.set("XDG_CONFIG_HOME", dir.path());
    env.unset("XDG_PUBLICSHARE_DIR");
    EXPECT_EQ(GetPublicDir(), "");
    kvtest::writeFile(dir.path() + "/user-dirs.dirs", "XDG_PUBLICSHARE_DIR=\"$HOME/Public\"\n");
    EXPECT_EQ(GetPublicDir(), "/home/someone/Public");
}

TEST(WinApiUtils, SystemVersion)
{
    EXPECT_TRUE(IsWinVistaOrLater());
    EXPECT_FALSE(IsRunningOnWine());
    EXPECT_EQ(Is64BitProcess(), sizeof(void *) == 8 && Is64BitWindows());
    const QString machine = toolOut("uname", {"-m"});
    EXPECT_EQ(Is64BitWindows(), machine.contains("64"));

    QTemporaryDir dir;
    kvtest::writeFile(dir.path() + "/os-release",
                      "# comment\nNAME=\"Debian GNU/Linux\"\nVERSION_ID='12'\nPRETTY_NAME=\"Say \\\"hi\\\"\"\nID=debian\n");
    const sys::OsRelease os = sys::osRelease(dir.path() + "/os-release");
    EXPECT_EQ(os.name, "Debian GNU/Linux");
    EXPECT_EQ(os.versionId, "12");
    EXPECT_EQ(os.prettyName, "Say \"hi\"");
    EXPECT_TRUE(sys::osRelease(dir.path() + "/missing").name.isEmpty());
}

TEST(WinApiUtils, VersionOfTheRunningProgram)
{
    const QString exe = QCoreApplication::applicationFilePath();
    const QString old = QCoreApplication::applicationVersion();
    const struct {
        const char *version;
        const char *shortVersion;
    } rows[] = {{"6.3.12.0", "6.3.12"}, {"2.0", "2"}, {"7", "7"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.version);
        QCoreApplication::setApplicationVersion(r.version);
        EXPECT_EQ(GetFileVersionShort(exe, "none"), r.shortVersion);
    }
    TFileVersionInfo info;
    EXPECT_TRUE(ReadFileVersionInfo(exe, info));
    // The last row left the version at 7.
    EXPECT_EQ(info.Version, "7");
    EXPECT_EQ(GetFileVersionShort("/bin/sh", "default"), "default");
    EXPECT_FALSE(ReadFileVersionInfo("/bin/sh", info));
    EXPECT_TRUE(info.Version.isEmpty());
    QCoreApplication::setApplicationVersion(old);
}

TEST(WinApiUtils, AWindowProgramBearsTheNameOfTheProgramThatStartsIt)
{
    // The ending -window is cut off, but not when nothing would remain, and window at the start of
    // a name stays.
    const struct {
        const char *file, *name;
    } rows[] = {{"/usr/bin/kelvex", "kelvex"},
                {"/usr/bin/kvwatchdog-window", "kvwatchdog"},
                {"/opt/kv/kvmailsafe-window", "kvmailsafe"},
                {"/usr/bin/-window", "-window"},
                {"/usr/bin/window-tool", "window-tool"}};
    for (const auto &r : rows)
        EXPECT_EQ(ProgramInternalName(QString::fromLatin1(r.file)), QString::fromLatin1(r.name)) << r.file;
}

TEST(WinApiUtils, PrivilegesAdjustCapabilities)
{
    EXPECT_FALSE(SetPrivilege("SeNoSuchPrivilege", true));
    EXPECT_TRUE(SetPrivilege("SeCreateSymbolicLinkPrivilege", true));
    // Read before the drop, as the later check needs to know whether this process held the
    // capability at the start.
    const bool held = sys::hasEffectiveCapability(sys::CapDacReadSearch);
    // Held or not, the call succeeds; disabling and enabling again really toggles a held one.
    EXPECT_TRUE(SetPrivilege("SeBackupPrivilege", false));
    EXPECT_FALSE(sys::hasEffectiveCapability(sys::CapDacReadSearch));
    EXPECT_TRUE(SetPrivilege("SeBackupPrivilege", true));
    EXPECT_EQ(sys::hasEffectiveCapability(sys::CapDacReadSearch), held);
    EXPECT_TRUE(SetPrivilege("SeRestorePrivilege", true));
}

TEST(WinApiUtils, LibrariesBoundAtRunTime)
{
    void *z = LoadLibrarySafely("libz.so.1");
    ASSERT_NE(z, nullptr);
    EXPECT_NE(GetLibraryProc(z, "zlibVersion"), nullptr);
    EXPECT_EQ(GetLibraryProc(z, "NoSuchFunctionAnywhere"), nullptr);
    FreeLibrarySafely(z);
    EXPECT_EQ(LoadLibrarySafely("libkelvane-does-not-exist.so"), nullptr);
    EXPECT_EQ(LoadLibrarySafely(""), nullptr);
}

class SessionTest : public ::testing::Test {
protected:
    // Each test starts with an empty login record file of its own instead of the system's. The
    // path is kept process-wide, so TearDown sets it back.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.path() + "/utmp";
        kvtest::writeFile(m_file, {});
        sys::setLoginRecordFile(m_file);
    }
    void TearDown() override { sys::setLoginRecordFile({}); }
    void add(const QString &user, const QString &line, const QString &host, qint64 pid, qint64 secs)
    {
        ASSERT_TRUE(sys::appendLoginRecord({user, line, host, pid, QDateTime::fromSecsSinceEpoch(secs)}));
    }
    // Runs a program to its end to get the number of a process that is gone; when QProcess no
    // longer reports one, 999999 is used.
    static qint64 deadPid()
    {
        QProcess p;
        p.start("true", {});
        p.waitForFinished();
        return p.processId() ? p.processId() : 999999;
    }

    QTemporaryDir m_dir;
    QString m_file;
};

TEST_F(SessionTest, LiveSessionsFromTheLoginRecords)
{
    const QString me = GetCurrentUserName();
    const qint64 dead = deadPid();
    // This process and its parent are alive, so their records count; the third names an ended
    // process and must be left out. The display :0 as host marks a local session, a network
    // address a remote one.
    add(me, ":0", ":0", getpid(), 1700000000);
    add("otheruser", "pts/3", "192.0.2.7", getppid(), 1700000100);
    add("gone", "pts/4", "", dead, 1700000200);

    TSessionList list;
    ASSERT_TRUE(GetSessionList(list));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].UserName, me);
    EXPECT_EQ(list[0].LogonType, LogonInteractive);
    EXPECT_EQ(list[0].LogonTime, QDateTime::fromSecsSinceEpoch(1700000000).toLocalTime());
    EXPECT_EQ(list[0].UserLuid, getpid());
    EXPECT_EQ(list[1].LogonType, LogonRemoteInteractive);
    EXPECT_EQ(list[1].Domain, GetLocalComputerName());

    // One less than the list: two live sessions give 1, and in the next test a single one gives 0.
    EXPECT_EQ(GetLogonSessionCount(), 1);
    EXPECT_EQ(GetLogonType("OtherUser"), LogonRemoteInteractive);
    EXPECT_EQ(GetLogonType("gone"), LogonNone);
    EXPECT_FALSE(IsBatchLogon("otheruser"));

    TSessionData own;
    ASSERT_TRUE(GetInteractiveSession(own));
    EXPECT_EQ(own.UserName, me);
    EXPECT_EQ(GetLogonTime(), own.LogonTime);
}

TEST_F(SessionTest, AloneUnreadableAndEmpty)
{
    add(GetCurrentUserName(), "pts/1", "", getpid(), 1700000000);
    EXPECT_EQ(GetLogonSessionCount(), 0);

    kvtest::writeFile(m_file, {});
    TSessionList list;
    EXPECT_FALSE(GetSessionList(list));
    TSessionData data;
    EXPECT_FALSE(GetInteractiveSession(data));
    // Without a session the logon time falls back to about now; the second of slack allows for a
    // time cut to whole seconds.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    EXPECT_GE(GetLogonTime(), before);

    sys::setLoginRecordFile(m_dir.path() + "/missing");
    // -1 tells an unreadable file from one without other sessions, which gives 0.
    EXPECT_EQ(GetLogonSessionCount(), -1);
}

TEST(WinApiUtilsBatch, OwnLogonTypeFollowsSessionTerminalAndDisplay)
{
    EnvScope env;
    const QString me = GetCurrentUserName();
    // Both variables are set on purpose, since the test run itself may come through SSH. With the
    // session id kept, adding SSH_CONNECTION alone turns the result from local to remote.
    env.set("XDG_SESSION_ID", "4");
    env.unset("SSH_CONNECTION");
    EXPECT_EQ(GetLogonType(me.toUpper()), LogonInteractive);
    env.set("SSH_CONNECTION", "192.0.2.1 5000 192.0.2.2 22");
    EXPECT_EQ(GetLogonType(me), LogonRemoteInteractive);
    env.unset("XDG_SESSION_ID");
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    // A scheduled run: no login session, no display and no terminal.
    EXPECT_EQ(IsBatchLogon(me), !sys::stdinIsTerminal());
    // A display alone is enough to make the run not a batch one, with or without a terminal.
    env.set("DISPLAY", ":1");
    EXPECT_FALSE(IsBatchLogon(me));
}

} // namespace
