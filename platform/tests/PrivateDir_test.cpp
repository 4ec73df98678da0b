#include "platform/PrivateDir.h"

#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace kv;

namespace {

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
        EXPECT_EQ(::chown(QFile::encodeName(p).constData(), uid, gid), 0);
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
    make("open/inner", 0700);
    EXPECT_EQ(sys::folderOpenToOthers(path("open/inner")), "\"" + path("open") + "\" may be written by every user")
        << "whoever may rename a folder above may put another one in its place";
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
    EXPECT_EQ(sys::folderOpenToOthers(theirs), "\"" + theirs + "\" belongs to another user");
    EXPECT_EQ(sys::folderOpenToOthers(make("group", 0775, true, 0, users->gr_gid)),
              "\"" + path("group") + "\" may be written by the members of its group");
    EXPECT_EQ(sys::folderOpenToOthers(make("private", 0775, true, 0, 0)), "") << "root's own group has no one else";
    make("tmp", 01777);
    const QString planted = make("tmp/KvStarter.ini", 0600, false, nobody->pw_uid, nobody->pw_gid);
    EXPECT_EQ(sys::fileOpenToOthers(planted), "\"" + planted + "\" belongs to another user");
}

TEST_F(PrivateDirTest, CreatesOnlyWhatIsMissing)
{
    EXPECT_TRUE(sys::createFolderIfMissing(path("a/b/c")));
    EXPECT_EQ(QFile::permissions(path("a/b/c")) & 0x0077, 0);
    const QString kept = make("kept", 01777);
    EXPECT_TRUE(sys::createFolderIfMissing(kept));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    EXPECT_FALSE(sys::createFolderIfMissing(make("file", 0600, false)));
}

} // namespace
