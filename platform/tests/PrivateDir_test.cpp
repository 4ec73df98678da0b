/*
 * Builds real files and folders with chosen modes, owners, groups and ACLs in a temporary
 * directory and compares what the checks say about other possible writers with the expected
 * sentence, an empty one meaning nobody else. An entry is made first, then gets its ACL, then
 * possibly another chmod; the order matters because each step changes what the one before it left.
 * Questions on behalf of another account are asked in a forked child that has switched to it, and
 * the answer comes back through a pipe. Cases with foreign owners or new accounts need root and
 * are skipped otherwise.
 */
#include "platform/PrivateDir.h"

#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Groups and accounts made for a test (root only) and removed again when the holder goes.
class ThrowawayAccounts {
public:
    ThrowawayAccounts() = default;
    // Not copyable: a second holder would try to delete the same accounts and groups again.
    ThrowawayAccounts(const ThrowawayAccounts &) = delete;
    ThrowawayAccounts &operator=(const ThrowawayAccounts &) = delete;
    ~ThrowawayAccounts()
    {
        // Accounts first, last made first (one may have another's group as its primary group).
        for (auto it = m_users.crbegin(); it != m_users.crend(); ++it)
            kvtest::runTool(QStringLiteral("userdel"), {QStringLiteral("-f"), *it});
        // An account's own group may already have gone with userdel, or was not made because of
        // -g; groupdel then fails, and its result is not looked at.
        for (const QString &g : m_groups)
            kvtest::runTool(QStringLiteral("groupdel"), {g});
    }
    [[nodiscard]] static bool toolsPresent()
    {
        for (const char *tool : {"useradd", "userdel", "groupadd", "groupdel", "usermod", "setfacl"})
            if (!kvtest::haveTool(QLatin1String(tool)))
                return false;
        return true;
    }
    QString group(const QString &name)
    {
        // Removes a group of this name left by a run that never reached the destructor; groupadd
        // would refuse a name in use. In the usual case there is none and the failure is ignored.
        kvtest::runTool(QStringLiteral("groupdel"), {name});
        const kvtest::ToolResult made = kvtest::runTool(QStringLiteral("groupadd"), {name});
        EXPECT_EQ(made.exitCode, 0) << made.err.constData();
        m_groups << name;
        return name;
    }
    // An account without a home; extra: useradd options (-g GROUP for a given primary group,
    // else it gets a group of its own name).
    QString user(const QString &name, const QStringList &extra = {})
    {
        kvtest::runTool(QStringLiteral("userdel"), {QStringLiteral("-f"), name});
        const kvtest::ToolResult made = kvtest::runTool(
            QStringLiteral("useradd"), QStringList{"-M", "-s", "/usr/sbin/nologin"} + extra + QStringList{name});
        EXPECT_EQ(made.exitCode, 0) << made.err.constData();
        m_users << name;
        m_groups << name;  // its own group, when useradd made one
        return name;
    }

private:
    QStringList m_users;
    QStringList m_groups;
};

// Adds the entries to those already there. Unless they name a mask themselves, setfacl also
// recalculates the mask, so that the added rights take effect.
void setfacl(const QString &path, const QString &entries)
{
    const kvtest::ToolResult r = kvtest::runTool(QStringLiteral("setfacl"), {QStringLiteral("-m"), entries, path});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
}

// What folderOpenToOthers says of path to the account user (its primary group only), asked in a
// child process that has become that account.
QString folderOpenToOthersAs(const QString &user, const QString &path)
{
    const struct passwd *pw = ::getpwnam(user.toLocal8Bit().constData());
    if (!pw) {
        ADD_FAILURE() << "no account " << user.toStdString();
        return {};
    }
    // Copied out at once, because getpwnam returns static storage that a later look-up may
    // overwrite.
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    int fds[2];
    if (::pipe(fds) != 0)
        return QStringLiteral("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // The order is fixed: once the user id is no longer root, the process may not change its
        // groups any more. Setting real, effective and saved ids together leaves no root id to
        // return to.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(2);
        const QByteArray why = sys::folderOpenToOthers(path).toUtf8();
        // Status 2 stands for a failed change of identity and 3 for an incomplete write, so
        // neither can pass for an empty answer, which would mean that nobody else may write.
        const bool written = ::write(fds[1], why.constData(), size_t(why.size())) == why.size();
        ::_exit(written ? 0 : 3);
    }
    ::close(fds[1]);
    QByteArray answer;
    char buffer[1024];
    ssize_t n;
    // Ends when no write end of the pipe is open, which is why the parent closed its own copy
    // first. An interrupted read appends nothing and is tried again.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        answer.append(buffer, n > 0 ? n : 0);
    ::close(fds[0]);
    // Not a normal exit status, so the expectation below also fails if waitpid never fills it in.
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the check as " << user.toStdString() << " ended with " << status;
    return QString::fromUtf8(answer);
}

// Gives each test a temporary directory of its own, which is removed together with its contents
// when the fixture goes.
class PrivateDirTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // A folder (or file) with the given mode and, as root, owner and group.
    QString make(const QString &name, mode_t mode, bool folder = true, uid_t uid = ::geteuid(), gid_t gid = ::getegid())
    {
        const QString p = path(name);
        if (folder)
            EXPECT_TRUE(QDir().mkpath(p));
        else
            kvtest::writeFile(p, "x");
        // The default ids are the caller's own, so this also succeeds without root.
        EXPECT_EQ(::chown(QFile::encodeName(p).constData(), uid, gid), 0);
        // Sets the mode past the umask: with a umask of 022, mkpath alone would leave 0755 where a
        // test asks for 0777.
        EXPECT_EQ(::chmod(QFile::encodeName(p).constData(), mode), 0);
        return p;
    }
    QTemporaryDir m_dir;
};

TEST_F(PrivateDirTest, FoldersOthersMayWriteInto)
{
    EXPECT_EQ(sys::folderOpenToOthers(make("sticky", 01777)), "") << "others cannot replace our files there";
    EXPECT_EQ(sys::folderOpenToOthers(make("mine", 0755)), "");
    EXPECT_EQ(sys::folderOpenToOthers(make("open", 0777)), "\"" + path("open") + "\" may be written by every user");
    // Only the last folder gets the mode; "open" exists already and stays at 0777.
    make("open/inner", 0700);
    EXPECT_EQ(sys::folderOpenToOthers(path("open/inner")), "\"" + path("open") + "\" may be written by every user")
        << "whoever may rename a folder above may put another one in its place";
    // The nearest existing folder is "inner", which is closed itself, so the answer still names
    // "open" one level further up.
    EXPECT_EQ(sys::folderOpenToOthers(path("open/inner/not/yet")), sys::folderOpenToOthers(path("open")))
        << "a missing folder counts as its nearest existing parent";
    EXPECT_EQ(sys::fileOpenToOthers(make("own.ini", 0600, false)), "");
    EXPECT_EQ(sys::fileOpenToOthers(make("shared.ini", 0666, false)),
              "\"" + path("shared.ini") + "\" may be written by every user");
    EXPECT_EQ(sys::fileOpenToOthers(path("missing.ini")), "");
    ASSERT_EQ(::symlink(QFile::encodeName(path("shared.ini")).constData(), QFile::encodeName(path("link.ini")).constData()), 0);
    EXPECT_FALSE(sys::fileOpenToOthers(path("link.ini")).isEmpty()) << "a link of ours counts as what it points to";
}

TEST_F(PrivateDirTest, OtherOwnersAndSharedGroups)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root gives files to other users";
    const struct passwd *nobody = ::getpwnam("nobody");
    const struct group *users = ::getgrnam("users");
    ASSERT_TRUE(nobody && users);
    const QString theirs = make("theirs", 0755, true, nobody->pw_uid, nobody->pw_gid);
    // Mode 0755 lets nobody but the owner write, so ownership alone decides here; an owner can
    // change the mode whenever it likes.
    EXPECT_EQ(sys::folderOpenToOthers(theirs), "\"" + theirs + "\" belongs to another user");
    EXPECT_EQ(sys::folderOpenToOthers(make("group", 0775, true, 0, users->gr_gid)),
              "\"" + path("group") + "\" may be written by the members of its group");
    // Same mode and owner as the folder before; only the group differs, and with it the answer.
    EXPECT_EQ(sys::folderOpenToOthers(make("private", 0775, true, 0, 0)), "") << "root's own group has no one else";
    make("tmp", 01777);
    // The sticky bit stops others from replacing entries but not from adding new ones, so a file
    // under a foreign owner must be reported even at mode 0600.
    const QString planted = make("tmp/KvStarter.ini", 0600, false, nobody->pw_uid, nobody->pw_gid);
    EXPECT_EQ(sys::fileOpenToOthers(planted), "\"" + planted + "\" belongs to another user");
}

// Who besides the user may write, from modes, owners, groups and access ACLs (their masks too).
TEST_F(PrivateDirTest, WritersBesidesTheUserByModeGroupAndAcl)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root makes accounts and gives files to them";
    if (!ThrowawayAccounts::toolsPresent())
        KV_SKIP_WITHOUT_PEER("useradd, userdel, groupadd, groupdel, usermod and setfacl are needed");
    // Declared before anything that can fail an ASSERT, so an early return still removes the
    // accounts made so far.
    ThrowawayAccounts accounts;
    // The process id in the names keeps two runs at the same time from sharing accounts.
    const QString tag = QString::number(::getpid());
    const QString shared = accounts.group("kvps" + tag);
    // With -g the group is recorded only in the account's passwd entry, so the group's own member
    // list stays empty. Whoever shares it can be found only by going through the accounts.
    accounts.user("kvpd" + tag, {"-g", shared});  // "users": a primary group of two accounts
    accounts.user("kvpe" + tag, {"-g", shared});
    const QString alone = accounts.user("kvpa" + tag);
    const QString partner = accounts.user("kvpb" + tag);
    accounts.user("kvpc" + tag, {"-g", partner});  // has kvpb's group as its primary group
    const QString listing = accounts.user("kvpf" + tag);
    // The opposite case: this writes the account into the group's member list and, through -a,
    // keeps its other supplementary groups.
    const kvtest::ToolResult member = kvtest::runTool("usermod", {"-a", "-G", listing, "kvpc" + tag});
    ASSERT_EQ(member.exitCode, 0) << member.err.constData();
    // QTemporaryDir makes its folder with mode 0700, which the other accounts could not pass
    // through. 0755 lets them in without making them writers.
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0) << "the accounts reach their folders";
    // The result points to static storage, so use or copy it before the next call.
    const auto id = [](const QString &user) { return ::getpwnam(user.toLocal8Bit().constData()); };
    const gid_t sharedGid = ::getgrnam(shared.toLocal8Bit().constData())->gr_gid;
    const uid_t nobody = id("nobody")->pw_uid;

    // An empty "why" means that nobody else may write. Rows with a user must be folders, because
    // the branch for files below always asks as root.
    const struct {
        const char *name;
        QString user;      // empty: root
        bool folder;
        mode_t mode;
        gid_t gid;         // of the folder or file; -1: the user's primary group
        // The mask caps named entries and the owning group: "u:nobody:rwx" with "m::rx" leaves
        // nobody r-x, so there is no writer to report.
        QString acl;       // setfacl -m entries, then:
        // Once there is an ACL with a mask, the group bits of a chmod set that mask. 0600 after
        // "u:nobody:rw" makes it empty, and the entry for nobody grants nothing.
        int modeAfter;     // -1, or a chmod after the ACL (it sets the ACL mask)
        QString why;       // %1: the path
    } rows[] = {
        {"ACL for another user on the folder", {}, true, 0770, gid_t(-1), "u:nobody:rwx", -1,
         "\"%1\" may be written by the user \"nobody\""},
        {"ACL whose mask takes the write away", {}, true, 0770, gid_t(-1), "u:nobody:rwx,m::rx", -1, ""},
        {"ACL for another group on the folder", {}, true, 0700, gid_t(-1), "g:" + shared + ":rwx", -1,
         "\"%1\" may be written by the members of the group \"" + shared + "\""},
        {"ACL entry of the user itself", {}, true, 0700, gid_t(-1), "u:root:rwx", -1, ""},
        {"ACL on the file", {}, false, 0600, gid_t(-1), "u:nobody:rw", -1, "\"%1\" may be written by the user \"nobody\""},
        {"file ACL masked by mode 0600", {}, false, 0600, gid_t(-1), "u:nobody:rw", 0600, ""},
        {"1777 with sticky bit", {}, true, 01777, gid_t(-1), "", -1, ""},
        {"sticky with an ACL for another user", {}, true, 01770, gid_t(-1), "u:nobody:rwx", -1, ""},
        {"root's private group", {}, true, 0770, 0, "", -1, ""},
        {"a group shared by other accounts", {}, true, 0770, sharedGid, "", -1, "\"%1\" may be written by the members of its group"},
        {"private group", alone, true, 0770, gid_t(-1), "", -1, ""},
        {"own private group in an ACL entry", alone, true, 0700, gid_t(-1), "g:" + alone + ":rwx", -1, ""},
        {"primary group shared, no members listed", "kvpd" + tag, true, 0770, gid_t(-1), "", -1,
         "\"%1\" may be written by the members of its group"},
        {"own group another account has as primary", partner, true, 0770, gid_t(-1), "", -1,
         "\"%1\" may be written by the members of its group"},
        {"own group listing another member", listing, true, 0770, gid_t(-1), "", -1,
         "\"%1\" may be written by the members of its group"},
    };
    // Runs on through both tables: the 15 rows here use row0 to row14, and the files further down
    // start at marker15.
    int index = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const QString user = r.user.isEmpty() ? QStringLiteral("root") : r.user;
        const struct passwd *pw = id(user);
        ASSERT_TRUE(pw);
        const QString p = make(QStringLiteral("row%1").arg(index++), r.mode, r.folder, pw->pw_uid,
                               r.gid == gid_t(-1) ? pw->pw_gid : r.gid);
        // Has to follow make(), whose chmod would otherwise change the mask of the ACL just set.
        if (!r.acl.isEmpty())
            setfacl(p, r.acl);
        if (r.modeAfter >= 0) {
            ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), mode_t(r.modeAfter)), 0);
        }
        // QString::arg warns when there is no %1 to replace, so the empty answer is passed by.
        const QString why = r.why.isEmpty() ? QString() : r.why.arg(p);
        // Files and root's folders are asked about in this process. A folder of another account
        // needs the child, since to root it would simply belong to another user.
        if (!r.folder)
            EXPECT_EQ(sys::fileOpenToOthers(p), why);
        else if (r.user.isEmpty())
            EXPECT_EQ(sys::folderOpenToOthers(p), why);
        else
            EXPECT_EQ(folderOpenToOthersAs(r.user, p), why);
    }
    // A folder above that another user may write: whoever may rename it may put another in its place.
    const QString above = make("above", 0755);
    setfacl(above, "u:nobody:rwx");
    // The entry on "above" is an access ACL and not a default one, so "settings" inherits nothing
    // and is closed itself; only the folder above it can be the reason.
    make("above/settings", 0700);
    EXPECT_EQ(sys::folderOpenToOthers(path("above/settings")), "\"" + above + "\" may be written by the user \"nobody\"");
    // The same writers count for an open file; a marker must be the user's alone.
    const struct {
        const char *name;
        mode_t mode;
        uid_t uid;
        const char *acl;
        int modeAfter;
        bool own;
    } files[] = {
        {"own 0600", 0600, 0, nullptr, -1, true},
        {"readable by others", 0644, 0, nullptr, -1, false},
        {"another owner", 0600, nobody, nullptr, -1, false},
        {"ACL for another user", 0600, 0, "u:nobody:rw", -1, false},
        {"ACL masked to nothing", 0600, 0, "u:nobody:rw", 0600, true},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        const QString p = make(QStringLiteral("marker%1").arg(index++), f.mode, false, f.uid, 0);
        if (f.acl)
            setfacl(p, QString::fromUtf8(f.acl));
        if (f.modeAfter >= 0) {
            ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), mode_t(f.modeAfter)), 0);
        }
        // Reading is enough, as the checks only inspect the file. ownPrivateFile gets no path, so
        // it can judge only the file this descriptor refers to.
        const int fd = ::open(QFile::encodeName(p).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(sys::ownPrivateFile(fd), f.own);
        // The two checks differ at 0644: others may read, so the file is not private, yet none of
        // them may write, so the description is empty. The other rows that are not private have a
        // foreign owner or writer to name.
        EXPECT_EQ(sys::descriptorOpenToOthers(fd, p).isEmpty(), f.own || f.mode == 0644);
        ::close(fd);
    }
}

// The runtime folder counts only when no one else may add anything to it.
TEST_F(PrivateDirTest, PrivateRuntimeFolder)
{
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const bool root = ::geteuid() == 0 && kvtest::haveTool("setfacl");
    const struct {
        const char *name;
        mode_t mode;
        const char *acl;
        // Stricter than folderOpenToOthers: the sticky 01777 folder passes there but not here,
        // because others can still add entries to it.
        bool privateOne;
    } rows[] = {
        {"0700", 0700, nullptr, true},
        {"sticky and open", 01777, nullptr, false},
        {"open to root's own group", 0770, nullptr, true},
        {"ACL for another user", 0700, "u:nobody:rwx", false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        if ((r.acl || r.mode == 0770) && !root)
            continue;  // an ACL tool and a group known to be private
        // The row name becomes part of the path with its spaces replaced: "sticky and open" gives
        // "run-sticky-and-open".
        const QString dir = make(QStringLiteral("run-%1").arg(r.name).replace(u' ', u'-'), r.mode);
        if (r.acl)
            setfacl(dir, QString::fromUtf8(r.acl));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir));
        EXPECT_EQ(sys::privateRuntimeFolder(), r.privateOne ? dir : QString());
        EXPECT_EQ(sys::othersMayAddTo(dir), !r.privateOne);
    }
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(sys::privateRuntimeFolder(), "");
    // A relative value would depend on the current directory, so it counts like an unset one.
    qputenv("XDG_RUNTIME_DIR", "relative/run");
    EXPECT_EQ(sys::privateRuntimeFolder(), "");
    qputenv("XDG_RUNTIME_DIR", saved);
}

TEST_F(PrivateDirTest, CreatesOnlyWhatIsMissing)
{
    EXPECT_TRUE(sys::createFolderIfMissing(path("a/b/c")));
    // Qt's permission flags have one hex digit per class, with the group in 0x0070 and others in
    // 0x0007, so this mask covers both; it is not an octal mode.
    EXPECT_EQ(QFile::permissions(path("a/b/c")) & 0x0077, 0);
    const QString kept = make("kept", 01777);
    EXPECT_TRUE(sys::createFolderIfMissing(kept));
    // stat is used because QFile::permissions has no flag for the sticky bit, which must survive
    // the call as well.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    // Something of that name exists but is no folder, so the call must not report success.
    EXPECT_FALSE(sys::createFolderIfMissing(make("file", 0600, false)));
}

} // namespace
