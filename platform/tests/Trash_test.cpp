/*
 * Moves real files, folders and links to the trash and checks both halves of the result: the item
 * under "files" and the matching ".trashinfo" entry under "info". HOME and XDG_DATA_HOME point
 * into a temporary directory during each test, so the user's own trash stays out of it. Failures
 * of the rename are produced by a settable fault, which has to be cleared again afterwards because
 * it outlives the fixture. An item on another file system is expected in a trash at the top of
 * that file system instead.
 */
#include "platform/Trash.h"

#include "platform/NativeNames.h"
#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kv;

namespace {

class TrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_oldHome = qgetenv("HOME");
        // An unset variable gives a null array, an empty one does not; TearDown relies on this to
        // unset it again.
        m_oldData = qgetenv("XDG_DATA_HOME");
        qputenv("HOME", (m_dir.path() + "/home").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (m_dir.path() + "/data").toLocal8Bit());
        m_trash = m_dir.path() + "/data/Trash";
    }
    void TearDown() override
    {
        // Comes first so that a fault left by a test that stopped early cannot reach the next one.
        sys::setTrashRenameFault(0);
        qputenv("HOME", m_oldHome);
        if (m_oldData.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_oldData);
    }
    QString path(const QString &rel) const { return m_dir.path() + '/' + rel; }
    // Splits each line at its first "=" only, so "Path=/x/a=b" gives the value "/x/a=b".
    static QMap<QString, QString> readInfo(const QString &file)
    {
        QMap<QString, QString> keys;
        const QStringList lines = QString::fromUtf8(kvtest::readFile(file)).split('\n', Qt::SkipEmptyParts);
        // value(0) yields an empty string for a missing or empty file, which fails here without
        // reading past the list.
        EXPECT_EQ(lines.value(0), "[Trash Info]");
        for (const QString &l : lines.mid(1))
            keys.insert(l.section('=', 0, 0), l.section('=', 1));
        return keys;
    }

    QTemporaryDir m_dir;
    QByteArray m_oldHome, m_oldData;
    QString m_trash;
};

TEST_F(TrashTest, FileLandsInHomeTrashWithItsInfoEntry)
{
    const QString item = path("src/a file 100%.txt");
    kvtest::writeFile(item, "payload");
    QString trashed;
    // DeletionDate holds whole seconds: a deletion at 12:00:05.7 reads back as 12:00:05, which
    // would lie before a start taken at 12:00:05.6. One second of slack avoids that.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    ASSERT_EQ(sys::moveToTrash(item, &trashed), 0);

    EXPECT_FALSE(QFileInfo::exists(item));
    EXPECT_EQ(trashed, m_trash + "/files/a file 100%.txt");
    EXPECT_EQ(kvtest::readFile(trashed), "payload");
    const auto info = readInfo(m_trash + "/info/a file 100%.txt.trashinfo");
    // Slashes stay as they are, while a space becomes %20 and the percent sign itself %25, so
    // decoding gives back the exact path.
    EXPECT_EQ(info.value("Path"), QString(QUrl::toPercentEncoding(item, "/")));
    EXPECT_TRUE(info.value("Path").contains("a%20file%20100%25.txt"));
    EXPECT_EQ(QUrl::fromPercentEncoding(info.value("Path").toUtf8()), item);
    const QDateTime when = QDateTime::fromString(info.value("DeletionDate"), "yyyy-MM-ddTHH:mm:ss");
    ASSERT_TRUE(when.isValid());
    EXPECT_GE(when, before);
    EXPECT_LE(when, QDateTime::currentDateTime().addSecs(1));
}

// A name that is no UTF-8 keeps its bytes in the trash and in the info entry's path.
TEST_F(TrashTest, NameThatIsNoUtf8KeepsItsBytes)
{
    ASSERT_TRUE(QDir().mkpath(path("src")));
    const QByteArray bytes = QFile::encodeName(path("src")) + "/caf\xE9.txt";
    // Created with the raw bytes, because a lone E9 before the dot is not valid UTF-8 and would
    // not survive an ordinary conversion to QString.
    const int fd = ::open(bytes.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    QString trashed;
    ASSERT_EQ(sys::moveToTrash(decodeFileName(bytes), &trashed), 0);
    struct stat st {};
    EXPECT_NE(::lstat(bytes.constData(), &st), 0);
    EXPECT_EQ(encodeFileName(trashed), QFile::encodeName(m_trash) + "/files/caf\xE9.txt");
    EXPECT_EQ(::lstat(encodeFileName(trashed).constData(), &st), 0);
    const int infoFd = ::open((QFile::encodeName(m_trash) + "/info/caf\xE9.txt.trashinfo").constData(), O_RDONLY);
    ASSERT_GE(infoFd, 0);
    char buffer[512] = {};
    // Reads one byte less than the buffer holds, so the zero at the end stays and the buffer can
    // be printed on failure.
    const ssize_t n = ::read(infoFd, buffer, sizeof buffer - 1);
    ::close(infoFd);
    // The single byte E9 is encoded as it is; the same letter in UTF-8 would show as %C3%A9.
    EXPECT_TRUE(QByteArray(buffer, n > 0 ? n : 0).contains("/src/caf%E9.txt\n")) << buffer;
    ::unlink(encodeFileName(trashed).constData());
    ::unlink((QFile::encodeName(m_trash) + "/info/caf\xE9.txt.trashinfo").constData());
}

TEST_F(TrashTest, SameNameTwiceGetsSeparateEntries)
{
    kvtest::writeFile(path("one/report.txt"), "first");
    kvtest::writeFile(path("two/report.txt"), "second");
    kvtest::writeFile(path("three/report.txt"), "third");
    QString t1, t2, t3;
    ASSERT_EQ(sys::moveToTrash(path("one/report.txt"), &t1), 0);
    ASSERT_EQ(sys::moveToTrash(path("two/report.txt"), &t2), 0);
    ASSERT_EQ(sys::moveToTrash(path("three/report.txt"), &t3), 0);
    // The number goes before the extension and starts at 2, as the first item keeps its plain
    // name.
    EXPECT_EQ(QFileInfo(t2).fileName(), "report.2.txt");
    EXPECT_EQ(QFileInfo(t3).fileName(), "report.3.txt");
    EXPECT_EQ(kvtest::readFile(t1), "first");
    EXPECT_EQ(kvtest::readFile(t2), "second");
    // Compared without percent-encoding, which works as long as the temporary path has no
    // character that needs it.
    EXPECT_EQ(readInfo(m_trash + "/info/report.2.txt.trashinfo").value("Path"), path("two/report.txt"));
    EXPECT_EQ(QDir(m_trash + "/info").entryList(QDir::Files).size(), 3);
}

TEST_F(TrashTest, FolderAndSymbolicLinkMoveAsTheyAre)
{
    kvtest::writeFile(path("tree/sub/deep.bin"), "x");
    kvtest::writeFile(path("target.txt"), "keep me");
    ASSERT_TRUE(QFile::link(path("target.txt"), path("link.txt")));

    QString trashedDir, trashedLink;
    // The trailing slash must not count as part of the name, or the last path component would be
    // empty.
    ASSERT_EQ(sys::moveToTrash(path("tree") + "/", &trashedDir), 0);
    EXPECT_EQ(kvtest::readFile(trashedDir + "/sub/deep.bin"), "x");
    // The link itself is moved and not followed, so its target keeps its place and content.
    ASSERT_EQ(sys::moveToTrash(path("link.txt"), &trashedLink), 0);
    EXPECT_TRUE(QFileInfo(trashedLink).isSymLink());
    EXPECT_EQ(kvtest::readFile(path("target.txt")), "keep me");
}

TEST_F(TrashTest, FailuresLeaveItemAndNoInfoEntry)
{
    EXPECT_EQ(sys::moveToTrash(path("missing.txt")), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(sys::moveToTrash(""), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sys::moveToTrash("/"), ERROR_INVALID_PARAMETER);

    const QString item = path("stays.txt");
    kvtest::writeFile(item, "data");
    sys::setTrashRenameFault(EACCES);
    EXPECT_EQ(sys::moveToTrash(item), ERROR_ACCESS_DENIED);
    EXPECT_EQ(kvtest::readFile(item), "data");
    // An info entry left behind would list an item that never reached the trash.
    EXPECT_TRUE(QDir(m_trash + "/info").entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QDir(m_trash + "/files").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // A name taken between the check and the rename is never replaced: the next name is used.
    sys::setTrashRenameFault(EEXIST);
    QString trashed;
    ASSERT_EQ(sys::moveToTrash(item, &trashed), 0);
    EXPECT_FALSE(QFileInfo::exists(item));
    EXPECT_EQ(kvtest::readFile(trashed), "data");
    // Exactly one entry remains, named after the final file, so nothing is left for the name that
    // turned out to be taken.
    EXPECT_EQ(QDir(m_trash + "/info").entryList(QDir::Files), QStringList{QFileInfo(trashed).fileName() + ".trashinfo"});
    EXPECT_NE(QFileInfo(trashed).fileName(), QStringLiteral("stays.txt"));
}

TEST_F(TrashTest, ItemOnAnotherFileSystemUsesThatFileSystemsTrash)
{
    // A file system of the test's own, mounted inside its scratch folder: the host's real ones
    // (/dev/shm and the like) and their trash folders are never touched.
    const QString top = path("mnt");
    ASSERT_TRUE(QDir().mkpath(top));
    const QByteArray topName = QFile::encodeName(top);
    if (::mount("tmpfs", topName.constData(), "tmpfs", 0, "size=4m,mode=0755") != 0)
        KV_SKIP_WITHOUT_PEER("no private mount point (mounting a tmpfs needs root)");
    // Unmounts when the test returns, also after a failed ASSERT, and before the fixture deletes
    // the temporary directory. MNT_DETACH works even while something on the mount is still in use.
    struct Unmount {
        QByteArray name;
        ~Unmount() { ::umount2(name.constData(), MNT_DETACH); }
    } unmount{topName};
    const QString item = top + "/sub/far.txt";
    kvtest::writeFile(item, "far");
    QString trashed;
    ASSERT_EQ(sys::moveToTrash(item, &trashed), 0);
    // A rename cannot cross file systems, so the trash lies on the item's own one, with the user
    // id in its name to keep users apart.
    const QString own = top + "/.Trash-" + QString::number(geteuid());
    EXPECT_TRUE(trashed.startsWith(own + "/files/")) << trashed.toStdString();
    EXPECT_EQ(kvtest::readFile(trashed), "far");
    const QString infoFile = own + "/info/" + QFileInfo(trashed).fileName() + ".trashinfo";
    // Paths in a top-directory trash are relative to the top directory.
    EXPECT_EQ(readInfo(infoFile).value("Path"), QString(QUrl::toPercentEncoding(item.mid(top.size() + 1), "/")));
    EXPECT_FALSE(QFileInfo::exists(m_trash + "/files/far.txt"));
}

} // namespace
