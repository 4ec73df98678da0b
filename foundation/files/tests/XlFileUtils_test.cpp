/*
 * Runs the Xl file functions on real files, folders, links and a pipe in a scratch folder that
 * each test gets anew. Many of the functions return a Windows error code, with 0 for success, and
 * the tests often pair that code with a look at the disk, so that a wrong report and a wrong
 * effect both show. Failures that are hard to cause for real, such as a full disk, come from a
 * FaultInjectingFileIo handed to the function. Copies go through copyCode, which turns the
 * exception of a failed copy into its code.
 */
#include "foundation/files/XlFileUtils.h"

#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace kv;
using kvtest::randomBytes;
using kvtest::readFile;
using kvtest::runTool;
using kvtest::writeFile;

namespace {

class XlFileUtilsTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }

    // A folder path of at least minLength characters below the scratch folder, made of
    // components of 100 characters.
    QString longDir(const QString &tag, int minLength) const
    {
        QString p = path(tag);
        int i = 0;
        // 96 letters and a number of four digits make 100 characters, within the usual limit of
        // 255 bytes for one name; counting from 1000 keeps the width fixed. Each round adds 101
        // characters with the slash, so only the length of the whole path is put to the test.
        for (; p.size() < minLength; ++i)
            p += QLatin1Char('/') + QString(96, QChar(u'a' + (i % 26))) + QString::number(1000 + i);
        return p;
    }

    // XlCopyFileWithAttributes reports failure by throwing; this gives the code of an ECopyError
    // or 0, so success and failure can both be checked with one EXPECT_EQ. Other exceptions pass
    // through and fail the test.
    static int copyCode(const QString &src, const QString &dst, FileIo &io = defaultFileIo())
    {
        try {
            XlCopyFileWithAttributes(src, dst, -1, 4096, io);
        } catch (const ECopyError &e) {
            return e.ErrorCode;
        }
        return 0;
    }

    QTemporaryDir m_dir;
};

TEST_F(XlFileUtilsTest, MakeLongPathNameKeepsEveryName)
{
    const QString names[] = {
        QString(),
        "/a/b",
        "/" + QString(247, 'x'),
        "/" + QString(300, 'x'),
        "//server/share/" + QString(300, 'y'),
        "dir/sub/" + QString(300, 'z'),
        "\\\\?\\C:\\already",
    };
    for (const QString &n : names) {
        SCOPED_TRACE(n.left(30).toStdString());
        EXPECT_EQ(MakeLongPathName(n), n);
    }
}

// A path of well over 1000 characters is created, written, copied, renamed, listed and deleted.
TEST_F(XlFileUtilsTest, LongPathsAreCreatedCopiedAndDeleted)
{
    const QString dir = longDir("long", 1100);
    ASSERT_GT(dir.size(), 1000);
    ASSERT_TRUE(XlForceDirectories(dir));
    EXPECT_TRUE(XlDirectoryExists(dir));
    EXPECT_TRUE(XlIsDirEmpty(dir));

    const QByteArray payload = randomBytes(100000, 7);
    writeFile(path("short.bin"), payload);
    const QString file = dir + "/file.bin";
    ASSERT_EQ(copyCode(path("short.bin"), file), 0);
    EXPECT_TRUE(XlFileExists(file));
    EXPECT_EQ(XlGetFileSize(file), payload.size());
    EXPECT_EQ(XlGetFileLastWriteTime(file), XlGetFileLastWriteTime(path("short.bin")));

    // Copy long to long, into a second long folder; an independent reader checks the bytes.
    const QString dir2 = longDir("long2", 1200);
    ASSERT_TRUE(XlForceDirectories(dir2));
    const QString copy = dir2 + "/copy.bin";
    ASSERT_EQ(copyCode(file, copy), 0);
    const auto sum = runTool("sha256sum", {copy});
    const auto sumShort = runTool("sha256sum", {path("short.bin")});
    ASSERT_EQ(sum.exitCode, 0);
    // sha256sum prints 64 hex digits and then the file name; the names differ, so only the digits
    // are compared.
    EXPECT_EQ(sum.out.left(64), sumShort.out.left(64));

    const QString renamed = dir2 + "/renamed.bin";
    EXPECT_EQ(XlRenameFile(copy, renamed), 0);
    EXPECT_FALSE(XlFileExists(copy));
    TSearchRec F;
    ASSERT_EQ(XlFindFirst(dir2 + "/*.bin", faAnyFile, F), 0);
    EXPECT_EQ(F.Name, "renamed.bin");
    EXPECT_EQ(F.Size, payload.size());
    FindClose(F);

    EXPECT_EQ(XlDeleteFile(renamed, false), 0);
    EXPECT_FALSE(XlFileExists(renamed));
    // The one file lies at the bottom of the chain, so a count of 1 shows that the whole depth was
    // walked and that folders are not counted.
    EXPECT_EQ(CountFiles(path("long"), true, ""), 1);
    EXPECT_TRUE(DeleteDirTree(path("long"), true));
    EXPECT_TRUE(DeleteDirTree(path("long2"), true));
    EXPECT_FALSE(QFileInfo::exists(path("long")));
    EXPECT_FALSE(QFileInfo::exists(path("long2")));
}

// A name the file system cannot hold gives 206 from every kind of operation.
TEST_F(XlFileUtilsTest, NamesTooLongGiveCode206)
{
    writeFile(path("src.txt"), "s");
    // 300 characters break the limit of 255 bytes for a single name that is common on Linux file
    // systems.
    const QString longName = path(QString(300, 'n'));
    // Here each component is short enough, but the whole path is longer than the 4096 bytes Linux
    // accepts in one call. These folders are not created: the length alone has to give the code.
    const QString beyondPathMax = longDir("deep", 4200) + "/f.txt";

    EXPECT_FALSE(XlForceDirectories(longName));
    EXPECT_EQ(ForceDirectoriesCode(longName), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(copyCode(path("src.txt"), longName), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(XlRenameFile(path("src.txt"), longName), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(XlDeleteFile(beyondPathMax, false), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(copyCode(path("src.txt"), beyondPathMax), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_FALSE(XlFileExists(beyondPathMax));
    EXPECT_FALSE(XlDirectoryExists(beyondPathMax));
    EXPECT_EQ(winErrorText(ERROR_FILENAME_EXCED_RANGE), "File name too long (ENAMETOOLONG)");
    EXPECT_EQ(readFile(path("src.txt")), "s");
}

TEST_F(XlFileUtilsTest, ForceDirectoriesOfAnEmptyNameThrows)
{
    try {
        (void)XlForceDirectories(QString());
        FAIL() << "no exception";
    } catch (const EInOutError &e) {
        EXPECT_EQ(e.ErrorCode, ERROR_PATH_NOT_FOUND);
    }
}

TEST_F(XlFileUtilsTest, DeleteFileAndReadOnly)
{
    writeFile(path("ro.txt"), "r");
    // Linux lets a file be removed whatever its own mode, as the rights on the folder decide. The
    // refusal of a read-only file therefore has to come from XlDeleteFile, and true as the second
    // argument lifts it.
    ASSERT_EQ(::chmod(QFile::encodeName(path("ro.txt")).constData(), 0444), 0);
    EXPECT_EQ(XlDeleteFile(path("ro.txt"), false), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(XlTryDeleteFile(path("ro.txt"), false));
    EXPECT_TRUE(QFileInfo::exists(path("ro.txt")));
    EXPECT_EQ(XlDeleteFile(path("ro.txt"), true), 0);
    EXPECT_FALSE(QFileInfo::exists(path("ro.txt")));

    EXPECT_EQ(XlDeleteFile(path("ro.txt"), true), ERROR_FILE_NOT_FOUND);
    // Unlike XlDeleteFile, this one counts a file that is already gone as success.
    EXPECT_EQ(XlDeleteExistingFile(path("ro.txt"), true), 0);
    // A dangling link is no existing file (links followed), but deletes as a link.
    ASSERT_TRUE(QFile::link(path("nowhere"), path("dangling")));
    EXPECT_EQ(XlDeleteExistingFile(path("dangling"), true), 0);
    EXPECT_TRUE(QFileInfo(path("dangling")).isSymLink());
    EXPECT_EQ(XlDeleteFile(path("dangling"), true), 0);
    EXPECT_FALSE(QFileInfo(path("dangling")).isSymLink());

    // A failing removal (a file in use, or no right to delete it) comes back as its code.
    writeFile(path("busy.txt"), "b");
    FaultInjectingFileIo io;
    io.failOn(FaultInjectingFileIo::Op::Remove, 1, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(XlDeleteExistingFile(path("busy.txt"), true, io), ERROR_SHARING_VIOLATION);
    // The number counts the Remove calls made on this io: the first was used up above, the second
    // fails here and the third, at the end, goes through.
    io.failOn(FaultInjectingFileIo::Op::Remove, 2, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(XlTryDeleteFile(path("busy.txt"), false, io));
    EXPECT_EQ(readFile(path("busy.txt")), "b");
    EXPECT_TRUE(XlTryDeleteFile(path("busy.txt"), false, io));
}

TEST_F(XlFileUtilsTest, RenameNeverReplaces)
{
    writeFile(path("a.txt"), "a");
    writeFile(path("b.txt"), "b");
    // The plain POSIX rename would silently replace b.txt, so an existing target has to be refused
    // explicitly, and both files must keep their content.
    EXPECT_EQ(XlRenameFile(path("a.txt"), path("b.txt")), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(readFile(path("a.txt")), "a");
    EXPECT_EQ(readFile(path("b.txt")), "b");
    EXPECT_EQ(XlRenameFile(path("missing"), path("c.txt")), ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(QDir().mkpath(path("d1/inner")));
    EXPECT_EQ(XlRenameFile(path("d1"), path("d2")), 0);
    EXPECT_TRUE(QFileInfo(path("d2/inner")).isDir());

    // Attributes after a rename; an attribute failure comes back negated.
    EXPECT_EQ(XlRenameFileWithAttr(path("a.txt"), path("c.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE), 0);
    EXPECT_EQ(XlFileGetAttr(path("c.txt")) & qint32(FILE_ATTRIBUTE_READONLY), qint32(FILE_ATTRIBUTE_READONLY));
    // A rename that fails gives a positive code and nothing has moved. The negative one below (-5
    // for access denied) tells the caller that the new name is already in place and only the
    // attributes are missing.
    EXPECT_EQ(XlRenameFileWithAttr(path("nothere"), path("e"), 0), ERROR_FILE_NOT_FOUND);
    // User attributes (the archive marker) cannot be set on a pipe: the rename stays done.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0644), 0);
    EXPECT_EQ(XlRenameFileWithAttr(path("pipe"), path("pipe2"), FILE_ATTRIBUTE_NORMAL), -ERROR_ACCESS_DENIED);
    EXPECT_TRUE(QFileInfo::exists(path("pipe2")));
}

TEST_F(XlFileUtilsTest, RemoveDirAndAttributes)
{
    ASSERT_TRUE(QDir().mkpath(path("full/sub")));
    ASSERT_TRUE(QDir().mkpath(path("empty")));
    ASSERT_TRUE(QFile::link(path("full"), path("link")));
    EXPECT_EQ(XlForceRemoveDir(path("full"), true), ERROR_DIR_NOT_EMPTY);
    EXPECT_EQ(XlForceRemoveDir(path("missing"), true), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(XlRemoveDir(path("link")), 0);  // the link, not its target
    EXPECT_TRUE(QFileInfo(path("full/sub")).isDir());
    EXPECT_EQ(XlForceRemoveDir(path("empty"), true), 0);
    EXPECT_FALSE(QFileInfo::exists(path("empty")));

    writeFile(path("f.txt"), "");
    // The directory bit cannot be given to a file: it is ignored without an error, and only
    // read-only comes back.
    EXPECT_EQ(XlFileSetAttr(path("f.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY), 0);
    EXPECT_EQ(XlFileGetAttr(path("f.txt")) & qint32(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY),
              qint32(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(XlChangeFileAttr(path("f.txt"), FILE_ATTRIBUTE_READONLY, true, false), 0);
    EXPECT_EQ(XlFileGetAttr(path("f.txt")) & qint32(FILE_ATTRIBUTE_READONLY), 0);
    // -1 has every bit set, so a caller must test for it before masking out single attributes.
    EXPECT_EQ(XlFileGetAttr(path("missing")), -1);
    EXPECT_TRUE(XlIsMissingFile(path("missing")));
    EXPECT_FALSE(XlIsMissingFile(path("f.txt")));
    EXPECT_FALSE(XlIsReparsePoint(path("f.txt")));
    EXPECT_FALSE(XlIsReparsePoint(path("full")));
}

TEST_F(XlFileUtilsTest, TimesAndInformation)
{
    writeFile(path("f.txt"), "12345");
    ASSERT_TRUE(QDir().mkpath(path("d")));
    // 2020-06-15 12:30:20 local
    const qint32 dos = (40 << 25) | (6 << 21) | (15 << 16) | (12 << 11) | (30 << 5) | 10;
    // The DOS format counts years from 1980 and seconds in steps of two: 40 gives 2020 and 10
    // gives 20 seconds. An even second is needed for the value to survive the way there and back.
    EXPECT_EQ(XlSetFileDosDateTime(path("f.txt"), dos), 0);
    EXPECT_EQ(FileTimeToLocalDosDateTime(XlGetFileLastWriteTime(path("f.txt"))), dos);
    EXPECT_DOUBLE_EQ(XlFileAge(path("f.txt"), -1), SafeFileDateToDateTime(dos));
    EXPECT_DOUBLE_EQ(XlGetFileDateTime(path("f.txt")), SafeFileDateToDateTime(dos));
    // The second argument is what comes back when there is no file to date, and a folder counts as
    // none.
    EXPECT_EQ(XlFileAge(path("d"), -1), -1);
    EXPECT_EQ(XlFileAge(path("missing"), -2), -2);

    TFileInfo info;
    EXPECT_TRUE(XlGetFileInfo(path("f.txt"), info));
    EXPECT_EQ(info.Size, 5);
    EXPECT_FALSE(XlGetFileInfo(path("d"), info));
    TFileAttributeData fd;
    EXPECT_TRUE(XlGetFileFindData(path("f.txt"), fd));
    EXPECT_EQ(fd.Size, 5);
    EXPECT_FALSE(XlGetFileFindData(path("d"), fd));

    TFileTimestamps ts;
    MakeTimestamps(ts, SafeFileDateToDateTime(dos), SafeFileDateToDateTime(dos));
    EXPECT_EQ(XlSetDirTimestamps(path("d"), ts, false, true), 0);
    EXPECT_DOUBLE_EQ(XlGetDirDateTime(path("d")), SafeFileDateToDateTime(dos));
    TFileTimestamps back;
    XlGetDirTimestamps(back, path("d"));
    EXPECT_TRUE(back.Valid);
    EXPECT_EQ(back.LastWriteTime, ts.LastWriteTime);
    // Times that are already right are not written again (the change time tells), others are.
    const auto changed = [&] {
        struct statx st {};
        // The kernel renews the change time whenever the other times are written, even with equal
        // values, and a program cannot set it to a value of its choice; so it reveals a needless
        // write.
        EXPECT_EQ(::statx(AT_FDCWD, QFile::encodeName(path("d")).constData(), 0, STATX_CTIME, &st), 0);
        return std::pair(qint64(st.stx_ctime.tv_sec), st.stx_ctime.tv_nsec);
    };
    const auto before = changed();
    // File times may advance only with the kernel's timer tick, every few milliseconds. Without
    // the pause a second write could carry the same change time and go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(XlSetDirTimestamps(path("d"), ts, false, true), 0);
    EXPECT_EQ(changed(), before);
    TFileTimestamps later = ts;
    // A tick is 100 ns, so ten million of them move the time by one second.
    later.LastWriteTime = FILETIME::fromTicks(ts.LastWriteTime.ticks() + 10000000);
    EXPECT_EQ(XlSetDirTimestamps(path("d"), later, false, false), 0);
    XlGetDirTimestamps(back, path("d"));
    EXPECT_EQ(back.LastWriteTime, later.LastWriteTime);
    EXPECT_EQ(back.LastAccessTime, ts.LastAccessTime);  // without AllTimes only the last-write time
    EXPECT_NE(changed(), before);
    EXPECT_EQ(XlSetDirTimestamps("/", ts, false, true), 0);  // a root is left alone
    EXPECT_EQ(XlSetFileTimestamps(path("missing"), ts, false, true), ERROR_FILE_NOT_FOUND);

    // Starts at a value other than the expected one, so the 0 below proves that the function has
    // set it.
    int err = -1;
    EXPECT_TRUE(XlCheckDirAccess(path("d"), err));
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(XlCheckDirAccess(path("missing"), err));
    EXPECT_EQ(err, ERROR_PATH_NOT_FOUND);

    writeFile(path("o/old.bak"), "");
    writeFile(path("o/new.bak"), "");
    EXPECT_EQ(XlSetFileDosDateTime(path("o/old.bak"), dos), 0);
    // Dates count in days, so the limit lies one day after old.bak. new.bak was written just now
    // and is years younger, which leaves one file to delete.
    EXPECT_EQ(XlDeleteOlderFiles(path("o"), "*.bak", SafeFileDateToDateTime(dos) + 1), 1);
    EXPECT_TRUE(QFileInfo::exists(path("o/new.bak")));
}

TEST_F(XlFileUtilsTest, JunctionsAndCopiesThroughWrappers)
{
    writeFile(path("target/t.txt"), "t");
    EXPECT_EQ(XlCreateJunction(path("j"), path("target")), 0);
    EXPECT_TRUE(XlIsReparsePoint(path("j")));
    EXPECT_TRUE(XlDirectoryExists(path("j"), true));
    EXPECT_EQ(XlCreateJunction(path("j2"), path("none")), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(QFileInfo::exists(path("j2")));

    writeFile(path("s.txt"), "s");
    writeFile(path("d.txt"), "");
    EXPECT_EQ(XlCopyFilePermissions(path("s.txt"), path("d.txt")), 0);
    EXPECT_EQ(XlCopyAltStreams(path("s.txt"), path("d.txt")), 0);
    FaultInjectingFileIo io;
    io.failOn(FaultInjectingFileIo::Op::Write, 1, ERROR_DISK_FULL);
    EXPECT_EQ(copyCode(path("s.txt"), path("d.txt"), io), ERROR_DISK_FULL);
    EXPECT_EQ(readFile(path("d.txt")), "");
}

} // namespace

// A rename cannot cross from one file system to another, so here XlRenameFile has to move the
// content and then remove the source. The rule that an existing target is refused must hold on
// this path too.
TEST_F(XlFileUtilsTest, MoveToAnotherFileSystemNeverReplaces)
{
    QTemporaryDir other(QStringLiteral("/dev/shm/kv-xlmove-XXXXXX"));
    struct stat a {}, b {};
    // stat runs on the other folder only if it was really created. Equal device numbers mean that
    // both folders share a file system; the test would then prove nothing and is skipped.
    if (!other.isValid() || ::stat(QFile::encodeName(other.path()).constData(), &a) != 0
        || ::stat(QFile::encodeName(path("")).constData(), &b) != 0 || a.st_dev == b.st_dev)
        KV_SKIP_WITHOUT_PEER("no second file system");
    const QString there = other.path() + QStringLiteral("/b.txt");
    writeFile(path("a.txt"), "a");
    writeFile(there, "keep");
    EXPECT_EQ(XlRenameFile(path("a.txt"), there), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(readFile(there), "keep");
    EXPECT_EQ(readFile(path("a.txt")), "a");
    const QString fresh = other.path() + QStringLiteral("/c.txt");
    EXPECT_EQ(XlRenameFile(path("a.txt"), fresh), 0);
    EXPECT_EQ(readFile(fresh), "a");
    EXPECT_FALSE(QFileInfo::exists(path("a.txt")));
}
