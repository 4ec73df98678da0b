/*
 * Runs the restore copy on real files in temporary folders and checks what ends up on disk. The
 * tests share one order of calls: open a source and a target folder handle, queue files with Add,
 * execute them with RunHere, then ask for each result by the index in which the file was added.
 * The checks use POSIX calls for mode, times and allocated blocks, so they need a file system that
 * supports symbolic links, holes and fractions of a second.
 */
#include "restore/restorerun/RestoreCopy.h"

#include "platform/WinErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace kv;

namespace {

TEST(RestoreCopy, TargetFoldersAreMadeButNeverReachedThroughALink)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.filePath("out");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("outside")));
    ASSERT_TRUE(QDir().mkpath(root + "/real"));
    ASSERT_TRUE(QFile::link(dir.filePath("outside"), root + "/link"));
    QFile file(root + "/file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    // The rows run in order against one TTargetFolders and build on each other. "/new" counts as
    // made because the row before created it on the way to "/new/deeper", while "/real" stays not
    // made even after a folder was created in it. "/real/../link" leads to the link by a detour.
    const struct {
        const char *path;  // below the root; "-" a path beside it
        bool opened;
        bool made;  // made by these folders: its names need no look before a file is written
    } rows[] = {
        {"", true, false},
        {"/real", true, false},
        {"/new/deeper", true, true},
        {"/new", true, true},
        {"/real/new", true, true},
        {"/real", true, false},
        {"/link", false, false},
        {"/link/sub", false, false},
        {"/file/sub", false, false},
        {"/real/../link", false, false},
        {"-", false, false},
    };
    TTargetFolders folders(root);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        // The path beside the root begins with the same characters, "out" and "out-beside", so a
        // plain prefix comparison without a separator would wrongly let it through.
        const QString path = QString(row.path) == "-" ? root + "-beside" : root + row.path;
        int err = 0;
        const TFolderHandlePtr opened = folders.open(path, err);
        EXPECT_EQ(opened != nullptr, row.opened);
        if (!opened)
            EXPECT_NE(err, 0);
        else
            EXPECT_TRUE(QFileInfo(path).isDir() && !QFileInfo(path).isSymLink());
        // A refused folder has no handle, so it counts as not made and its row must say false.
        EXPECT_EQ(opened && opened->made(), row.made);
    }
    // Refusing "/link/sub" is not enough: the folder behind the link must also have stayed empty,
    // which shows that nothing was created before the refusal.
    EXPECT_TRUE(QDir(dir.filePath("outside")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root + "-beside"));

    // A missing root is made, and so are the folders below it; one made meanwhile by someone
    // else is not the run's.
    TTargetFolders fresh(dir.filePath("fresh/root"));
    int err = 0;
    const TFolderHandlePtr top = fresh.open(dir.filePath("fresh/root"), err);
    ASSERT_TRUE(top);
    EXPECT_TRUE(top->made());
    // Created behind the back of the open object, below a root that it made itself. The new folder
    // must not inherit made() from its parent, since files may already lie in it.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("fresh/root/theirs")));
    const TFolderHandlePtr theirs = fresh.open(dir.filePath("fresh/root/theirs"), err);
    ASSERT_TRUE(theirs);
    EXPECT_FALSE(theirs->made());
}

// A sparse file comes back sparse: its holes are not written out as zeros.
TEST(RestoreCopy, ASparseFileComesBackWithItsHoles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("bk")) && QDir().mkpath(dir.filePath("out")));
    // 64 MiB, of which just 18 bytes at the 32 MiB mark are written; resize leaves the rest as
    // holes. The inner block closes the file, so its data is out of Qt's buffer before the copy
    // reads it.
    constexpr qint64 size = qint64(64) << 20;
    {
        QFile src(dir.filePath("bk/disk.img"));
        ASSERT_TRUE(src.open(QIODevice::WriteOnly));
        ASSERT_TRUE(src.resize(size));
        ASSERT_TRUE(src.seek(size / 2));
        ASSERT_EQ(src.write("data in the middle"), 18);
    }
    TTargetFolders targets(dir.filePath("out"));
    TSourceFolders sources;
    int err = 0;
    const TFolderHandlePtr target = targets.open(dir.filePath("out"), err);
    const TFolderHandlePtr source = sources.open(dir.filePath("bk"), err);
    ASSERT_TRUE(target && source);
    TRestoreCopy job(TRestoreCopyOptions{});
    job.Add(source, "disk.img", target, "disk.img", size);
    job.RunHere();
    ASSERT_EQ(job.ErrorCode(0), 0) << qPrintable(job.SysErrorMsg(0));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath("out/disk.img")).constData(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    // st_blocks counts units of 512 bytes. A fully written copy would need 131072 of them, and the
    // limit of 1 MiB allows fewer than 2048, which leaves room for the block size of the file
    // system.
    EXPECT_LT(qint64(st.st_blocks) * 512, qint64(1) << 20);
    QFile copy(dir.filePath("out/disk.img"));
    // A small allocation alone could also mean lost data, so the text must be found at its old
    // offset.
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && copy.seek(size / 2));
    EXPECT_EQ(copy.read(18), QByteArray("data in the middle"));
}

TEST(RestoreCopy, APlainFileComesBackWithModeAndTimesAndNoTemporaryName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("bk")));
    QFile src(dir.filePath("bk/a.txt"));
    ASSERT_TRUE(src.open(QIODevice::WriteOnly));
    ASSERT_EQ(src.write(QByteArray(300000, 'x')), 300000);
    src.close();
    ASSERT_EQ(::chmod(QFile::encodeName(src.fileName()).constData(), 0640), 0);
    // Access time first, then modification time, as utimensat expects. They differ so that a swap
    // is noticed, and the quarter second shows whether fractions are kept.
    const timespec times[2] = {{1500000000, 0}, {1600000000, 250000000}};

    // Once into a new name, once over an existing file.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        // The times as they are when the copy looks at the source (reading it moves its access time).
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(src.fileName()).constData(), times, 0), 0);
        const QString out = dir.filePath(existing ? "old" : "new");
        ASSERT_TRUE(QDir().mkpath(out));
        if (existing) {
            QFile old(out + "/a.txt");
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        TTargetFolders targets(out);
        TSourceFolders sources;
        int err = 0;
        const TFolderHandlePtr target = targets.open(out, err);
        const TFolderHandlePtr source = sources.open(dir.filePath("bk"), err);
        ASSERT_TRUE(target && source);
        TRestoreCopy job(TRestoreCopyOptions{true, 4096});
        job.Add(source, "a.txt", target, "a.txt", 300000);
        job.RunHere();
        ASSERT_EQ(job.ErrorCode(0), 0) << qPrintable(job.SysErrorMsg(0));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(out + "/a.txt").constData(), &st), 0);
        // The mask drops the file type and keeps the permission bits along with setuid, setgid and
        // sticky.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_size, 300000);
        EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 250000000);
        EXPECT_EQ(st.st_atim.tv_sec, 1500000000);
        // Hidden names are listed too, so a temporary file left under a dot name would fail the
        // comparison.
        EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"a.txt"});
    }

    // In one batch: a missing source fails with 270 and leaves nothing behind; the files
    // around it come back.
    TTargetFolders targets(dir.filePath("new"));
    TSourceFolders sources;
    int err = 0;
    const TFolderHandlePtr source = sources.open(dir.filePath("bk"), err);
    const TFolderHandlePtr target = targets.open(dir.filePath("new"), err);
    TRestoreCopy batch(TRestoreCopyOptions{});
    batch.Add(source, "a.txt", target, "b.txt", 300000);
    // Placed between two good files, so that the third result proves the batch goes on after a
    // failure.
    batch.Add(source, "gone.txt", target, "gone.txt", 10);
    batch.Add(source, "a.txt", target, "c.txt", 300000);
    batch.RunHere();
    EXPECT_EQ(batch.ErrorCode(0), 0);
    // 270 with the bit 0x1000 set, 4366 in decimal.
    EXPECT_EQ(batch.ErrorCode(1), 0x1000 | 270);
    EXPECT_FALSE(batch.SysErrorMsg(1).isEmpty());
    EXPECT_EQ(batch.ErrorCode(2), 0);
    // "a.txt" is left from the first pass of the loop above, which restored into the same folder;
    // "gone.txt" must not appear, not even empty.
    EXPECT_EQ(QDir(dir.filePath("new")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"a.txt", "b.txt", "c.txt"}));
}

} // namespace
