#include "foundation/files/FileTreeUtils.h"

#include "foundation/files/FileIo.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/OpenAhead.h"
#include "foundation/paths/PathUtils.h"
#include "platform/NativeNames.h"
#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

using namespace kv;
using kvtest::readFile;
using kvtest::writeFile;

namespace {

// Fails the removal of every file whose name ends with a chosen text, as a locked file would.
class LockedFileIo : public FileIo
{
public:
    explicit LockedFileIo(QString suffix) : m_suffix(std::move(suffix)) {}
    int remove(const QString &path) override
    {
        if (path.endsWith(m_suffix))
            return ERROR_SHARING_VIOLATION;
        return FileIo::remove(path);
    }

private:
    QString m_suffix;
};

class FileTreeUtilsTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }

    // Lists the files of "s" as a walk does, opening them ahead for copies into "d".
    int readAheadAll()
    {
        const QString dest = path("d");
        TSearchRec A;
        int err = FindFirstAhead(path("s/*"), faAnyFile & ~faDirectory, A,
                                 [dest](const QString &Name) { return dest + u'/' + Name; });
        int listed = 0;
        for (; err == 0; err = FindNext(A))
            ++listed;
        FindClose(A);
        return listed;
    }

    void link(const QString &target, const QString &name)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(name)).constData()), 0)
            << name.toStdString();
    }
    void mkdir(const QString &name) { ASSERT_TRUE(QDir().mkpath(path(name))); }

    // Every entry below root (links not followed): "dir/", "link@", "file".
    static QStringList tree(const QString &root)
    {
        QStringList out;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo fi = it.fileInfo();
            QString rel = QDir(root).relativeFilePath(fi.filePath());
            if (fi.isSymLink())
                rel += QLatin1Char('@');
            else if (fi.isDir())
                rel += QLatin1Char('/');
            out << rel;
        }
        out.sort();
        return out;
    }

    // An outside folder with a file and a sub-folder, and a tree with links that lead out of it,
    // into it again, into themselves and nowhere.
    void makeTreeWithLinks()
    {
        writeFile(path("outside/keep.txt"), "keep");
        writeFile(path("outside/sub/deep.txt"), "deep");
        writeFile(path("tree/a.txt"), "a");
        writeFile(path("tree/sub/b.txt"), "b");
        link(path("outside"), "tree/toOutside");
        link(path("outside/keep.txt"), "tree/sub/toOutsideFile");
        link(path("tree"), "tree/sub/loopToTree");
        link("self", "tree/self");
        link("missing", "tree/dangling");
        link(path("tree/sub/ping"), "tree/sub/pong");
        link(path("tree/sub/pong"), "tree/sub/ping");
    }

    QTemporaryDir m_dir;
};

TEST_F(FileTreeUtilsTest, DeleteDirTreeRemovesLinksAsLinksAndLeavesTheirTargets)
{
    makeTreeWithLinks();
    const QStringList outsideBefore = tree(path("outside"));
    ASSERT_TRUE(DeleteDirTree(path("tree"), true));
    EXPECT_FALSE(QFileInfo::exists(path("tree")));
    EXPECT_EQ(tree(path("outside")), outsideBefore);
    EXPECT_EQ(readFile(path("outside/keep.txt")), "keep");
    EXPECT_EQ(readFile(path("outside/sub/deep.txt")), "deep");
}

TEST_F(FileTreeUtilsTest, DeleteDirTreeWithoutBaseEmptiesTheFolder)
{
    makeTreeWithLinks();
    ASSERT_TRUE(::chmod(QFile::encodeName(path("tree/a.txt")).constData(), 0444) == 0);
    ASSERT_TRUE(::chmod(QFile::encodeName(path("tree/sub")).constData(), 0555) == 0);
    ASSERT_TRUE(DeleteDirTree(path("tree") + "/", false));
    EXPECT_TRUE(QFileInfo(path("tree")).isDir());
    EXPECT_EQ(tree(path("tree")), QStringList());
    EXPECT_EQ(tree(path("outside")), (QStringList{"keep.txt", "sub/", "sub/deep.txt"}));
}

TEST_F(FileTreeUtilsTest, DeleteDirTreeKeepsTheFoldersAboveALockedFile)
{
    writeFile(path("tree/a.txt"), "a");
    writeFile(path("tree/other/x.txt"), "x");
    writeFile(path("tree/sub/deep/locked.dat"), "l");
    writeFile(path("tree/sub/deep/free.txt"), "f");
    writeFile(path("tree/sub/c.txt"), "c");
    LockedFileIo io(QStringLiteral("locked.dat"));
    EXPECT_FALSE(DeleteDirTree(path("tree"), true, io));
    EXPECT_EQ(tree(path("tree")), (QStringList{"sub/", "sub/deep/", "sub/deep/locked.dat"}));
}

TEST_F(FileTreeUtilsTest, DeleteDirTreeOnALinkedBaseRemovesTheLinkNotTheTarget)
{
    writeFile(path("target/f.txt"), "f");
    writeFile(path("target/s/g.txt"), "g");
    link(path("target"), "base");
    const QStringList before = tree(path("target"));
    // Without DeleteBase a linked base is left alone: emptying it would delete outside the tree.
    ASSERT_TRUE(DeleteDirTree(path("base"), false));
    EXPECT_TRUE(QFileInfo(path("base")).isSymLink());
    EXPECT_EQ(tree(path("target")), before);
    ASSERT_TRUE(DeleteDirTree(path("base/"), true));
    EXPECT_FALSE(QFileInfo(path("base")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(path("base")));
    EXPECT_EQ(tree(path("target")), before);
    EXPECT_EQ(before.size(), 3);
}

TEST_F(FileTreeUtilsTest, DeleteDirTreeOfMissingOrFileNames)
{
    EXPECT_TRUE(DeleteDirTree(path("missing"), true));
    EXPECT_TRUE(DeleteDirTree(QString(), true));
    // A file is no tree: it stays, and its deletion is not reported.
    writeFile(path("file.txt"), "x");
    EXPECT_FALSE(DeleteDirTree(path("file.txt"), true));
    EXPECT_FALSE(DeleteDirTree(path("file.txt"), false));
    EXPECT_TRUE(QFileInfo::exists(path("file.txt")));
}

// A tree deeper than PATH_MAX can only be reached folder by folder; the walks still end and
// delete it.
TEST_F(FileTreeUtilsTest, WalksReachTreesDeeperThanPathMax)
{
    const QByteArray name(200, 'd');
    int fd = ::open(QFile::encodeName(m_dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::mkdirat(fd, "deep", 0777), 0);
    int cur = ::openat(fd, "deep", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    const int levels = 30;  // 30 * 201 bytes: beyond PATH_MAX
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(cur, name.constData(), 0777), 0);
        const int f = ::openat(cur, "file.bin", O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(f, 0);
        ASSERT_EQ(::write(f, "x", 1), 1);
        ::close(f);
        const int next = ::openat(cur, name.constData(), O_RDONLY | O_DIRECTORY);
        ::close(cur);
        ASSERT_GE(next, 0);
        cur = next;
    }
    ::close(cur);
    EXPECT_EQ(CountFiles(path("deep"), true, "bin"), levels);
    EXPECT_TRUE(DeleteDirTree(path("deep"), true));
    EXPECT_FALSE(QFileInfo::exists(path("deep")));
}

TEST_F(FileTreeUtilsTest, CountFiles)
{
    makeTreeWithLinks();
    writeFile(path("tree/t1.buj"), "");
    writeFile(path("tree/T2.BUJ"), "");
    writeFile(path("tree/sub/t3.buj"), "");
    writeFile(path("tree/noext"), "");
    mkdir("tree/folder.buj");
    struct Row {
        bool subDirs;
        QString ext;
        int expected;
    } rows[] = {
        // tree: a.txt t1.buj T2.BUJ noext, links self dangling (files); toOutside (folder)
        {false, "buj", 2},
        {true, "buj", 3},
        {false, "", 6},
        // sub: b.txt t3.buj, links toOutsideFile ping pong (files); loopToTree (folder, not entered)
        {true, "", 11},
        {true, "txt", 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.ext.toStdString() + (r.subDirs ? " with sub-folders" : ""));
        EXPECT_EQ(CountFiles(path("tree"), r.subDirs, r.ext), r.expected);
    }
    EXPECT_EQ(CountFiles(path("missing"), true, ""), 0);
}

TEST_F(FileTreeUtilsTest, DeleteMatchingAndOlderFiles)
{
    writeFile(path("d/a.tmp"), "");
    writeFile(path("d/B.TMP"), "");
    writeFile(path("d/ro.tmp"), "");
    writeFile(path("d/keep.txt"), "");
    writeFile(path("outside/x.tmp"), "x");
    mkdir("d/folder.tmp");
    link(path("outside"), "d/dirlink.tmp");
    link(path("outside/x.tmp"), "d/filelink.tmp");
    ASSERT_EQ(::chmod(QFile::encodeName(path("d/ro.tmp")).constData(), 0444), 0);
    EXPECT_EQ(DeleteMatchingFiles(path("d"), "*.tmp"), 4);
    EXPECT_EQ(tree(path("d")), (QStringList{"dirlink.tmp@", "folder.tmp/", "keep.txt"}));
    EXPECT_EQ(readFile(path("outside/x.tmp")), "x");

    writeFile(path("o/old.log"), "");
    writeFile(path("o/new.log"), "");
    TFileTimestamps ts;
    MakeTimestamps(ts, 40000.0, 40000.0);  // 2009
    ASSERT_EQ(SetFileTimestamps(path("o/old.log"), ts, false, true, false), 0);
    EXPECT_EQ(DeleteOlderFiles(path("o"), "*.log", 41000.0), 1);
    EXPECT_EQ(tree(path("o")), QStringList{"new.log"});
}

TEST_F(FileTreeUtilsTest, DeletionFaultsAreReported)
{
    writeFile(path("a.tmp"), "");
    writeFile(path("b.tmp"), "");
    FaultInjectingFileIo io;
    io.failOn(FaultInjectingFileIo::Op::Remove, 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(DeleteMatchingFiles(m_dir.path(), "*.tmp", io), 1);
    EXPECT_EQ(tree(m_dir.path()).size(), 1);

    writeFile(path("c.txt"), "");
    io.failOn(FaultInjectingFileIo::Op::Remove, io.calls(FaultInjectingFileIo::Op::Remove) + 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(ForceDeleteFile(path("c.txt"), io));
    EXPECT_TRUE(QFileInfo::exists(path("c.txt")));
    EXPECT_TRUE(ForceDeleteFile(path("c.txt"), io));
    EXPECT_TRUE(ForceDeleteFile(path("c.txt"), io));  // gone: nothing to do
}

TEST_F(FileTreeUtilsTest, DeleteFileProtectsReadOnlyFiles)
{
    writeFile(path("ro.txt"), "r");
    ASSERT_EQ(::chmod(QFile::encodeName(path("ro.txt")).constData(), 0444), 0);
    EXPECT_EQ(DeleteFile(path("ro.txt")), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFileIfExists(path("ro.txt")));
    EXPECT_TRUE(ForceDeleteFile(path("ro.txt")));
    EXPECT_FALSE(QFileInfo::exists(path("ro.txt")));
    EXPECT_TRUE(DeleteFileIfExists(path("ro.txt")));
    EXPECT_EQ(DeleteFile(path("ro.txt")), ERROR_FILE_NOT_FOUND);
    mkdir("dir");
    EXPECT_EQ(DeleteFile(path("dir")), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(ForceDeleteFile(path("dir")));
    EXPECT_TRUE(QFileInfo(path("dir")).isDir());
    link(path("dir"), "dirlink");
    EXPECT_EQ(DeleteFile(path("dirlink")), 0);
    EXPECT_TRUE(QFileInfo(path("dir")).isDir());
}

TEST_F(FileTreeUtilsTest, FolderStates)
{
    writeFile(path("files/f.txt"), "");
    mkdir("empty");
    writeFile(path("withdir/sub/x"), "");
    mkdir("withlink");
    link(path("empty"), "withlink/l");
    link(path("loopA"), "loopB");
    link(path("loopB"), "loopA");
    struct Row {
        QString name;
        bool empty, noSubDirs;
        int accessErr;
    } rows[] = {
        {"missing", true, true, ERROR_PATH_NOT_FOUND},
        {"files/f.txt", true, true, ERROR_PATH_NOT_FOUND},
        {"loopA", true, true, ERROR_PATH_NOT_FOUND},
        {"empty", true, true, 0},
        {"files", false, true, 0},
        {"withdir", false, false, 0},
        {"withlink", false, false, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name.toStdString());
        EXPECT_EQ(IsDirEmpty(path(r.name)), r.empty);
        EXPECT_EQ(HasNoSubDirs(path(r.name)), r.noSubDirs);
        int err = -1;
        EXPECT_EQ(CheckDirAccess(path(r.name), err), r.accessErr == 0);
        EXPECT_EQ(err, r.accessErr);
        EXPECT_EQ(IsDirAccessible(path(r.name)), r.accessErr == 0);
    }
}

TEST_F(FileTreeUtilsTest, ExistenceOfFilesFoldersAndLinks)
{
    writeFile(path("f"), "");
    mkdir("d");
    link(path("f"), "lf");
    link(path("d"), "ld");
    link("nowhere", "ln");
    link(path("loopB"), "loopA");
    link(path("loopA"), "loopB");
    const QString tooLong = path(QString(300, 'x'));
    struct Row {
        QString name;
        bool file, fileFollow, dir, dirFollow;
    } rows[] = {
        {path("f"), true, true, false, false},
        {path("d"), false, false, true, true},
        {path("lf"), true, true, false, false},
        {path("ld"), true, false, true, true},
        {path("ln"), true, false, false, false},
        {path("loopA"), true, false, false, false},
        {path("missing"), false, false, false, false},
        {tooLong, false, false, false, false},
        {QString(), false, false, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name.right(20).toStdString());
        EXPECT_EQ(FileExists(r.name, false), r.file);
        EXPECT_EQ(FileExists(r.name, true), r.fileFollow);
        EXPECT_EQ(DirectoryExists(r.name, false), r.dir);
        EXPECT_EQ(DirectoryExists(r.name, true), r.dirFollow);
    }
}

TEST_F(FileTreeUtilsTest, ForceDirectoriesAndRemoveDir)
{
    EXPECT_EQ(ForceDirectoriesCode(path("a/b/c/")), 0);
    EXPECT_TRUE(QFileInfo(path("a/b/c")).isDir());
    EXPECT_TRUE(ForceDirectories(path("a/b")));
    writeFile(path("file"), "");
    EXPECT_EQ(ForceDirectoriesCode(path("file")), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ForceDirectoriesCode(path("file/x")), ERROR_ALREADY_EXISTS);  // a file in the way
    EXPECT_EQ(ForceDirectoriesCode(path(QString(256, 'n') + "/x")), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(ForceDirectoriesCode(QString()), ERROR_PATH_NOT_FOUND);

    EXPECT_EQ(RemoveDir(path("a/b")), ERROR_DIR_NOT_EMPTY);
    EXPECT_EQ(RemoveDir(path("missing")), ERROR_FILE_NOT_FOUND);
    link(path("a/b"), "lb");
    EXPECT_EQ(RemoveDir(path("lb")), 0);
    EXPECT_TRUE(QFileInfo(path("a/b/c")).isDir());
    EXPECT_EQ(RemoveDir(path("a/b/c")), 0);
    EXPECT_FALSE(QFileInfo::exists(path("a/b/c")));
}

TEST_F(FileTreeUtilsTest, ReparseKinds)
{
    mkdir("d");
    link(path("d"), "ld");
    link("gone", "dangling");
    const QString canonical = QFileInfo(path("d")).canonicalFilePath();
    QString target = "x";
    TReparseType kind = rtOther;

    EXPECT_EQ(GetReparseType(path("ld")), rtSymbolic);
    EXPECT_EQ(GetReparseType(path("ld/")), rtSymbolic);
    EXPECT_EQ(GetReparseType(path("d")), rtNone);
    EXPECT_EQ(GetReparseType(path("missing")), rtNone);

    EXPECT_TRUE(GetReparseLinkKind(path("ld/"), qint32(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY),
                                   target, kind));
    EXPECT_EQ(kind, rtSymbolic);
    EXPECT_EQ(target, canonical);
    // A link whose target is missing is not reported as a usable link.
    EXPECT_FALSE(GetReparseLinkKind(path("dangling"), qint32(FILE_ATTRIBUTE_REPARSE_POINT), target, kind));
    EXPECT_EQ(kind, rtSymbolic);
    EXPECT_EQ(target, QString());
    // The caller's attributes decide whether the link is looked at.
    EXPECT_FALSE(GetReparseLinkKind(path("ld"), -1, target, kind));
    EXPECT_EQ(kind, rtNone);
    EXPECT_FALSE(GetReparseLink(path("ld"), qint32(FILE_ATTRIBUTE_DIRECTORY), target));
    EXPECT_TRUE(GetReparseLink(path("ld"), qint32(FILE_ATTRIBUTE_REPARSE_POINT), target));
    EXPECT_EQ(target, canonical);
}

TEST_F(FileTreeUtilsTest, CreateJunction)
{
    writeFile(path("target/f.txt"), "f");
    writeFile(path("full/x.txt"), "x");
    mkdir("empty");

    // A folder with entries is refused and left alone.
    EXPECT_EQ(CreateJunction(path("full"), path("target")), ERROR_DIR_NOT_EMPTY);
    EXPECT_EQ(tree(path("full")), QStringList{"x.txt"});
    // A missing target is an error, and nothing is created.
    EXPECT_EQ(CreateJunction(path("new/j"), path("nothere")), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(CreateJunction(path("new/j"), QString()), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(QFileInfo::exists(path("new")));
    writeFile(path("file"), "");
    EXPECT_EQ(CreateJunction(path("file"), path("target")), ERROR_ALREADY_EXISTS);

    // A new junction below missing folders, an empty folder replaced, a relative target.
    EXPECT_EQ(CreateJunction(path("new/sub/j"), path("target/")), 0);
    EXPECT_EQ(readFile(path("new/sub/j/f.txt")), "f");
    EXPECT_EQ(GetReparseType(path("new/sub/j")), rtSymbolic);
    EXPECT_EQ(CreateJunction(path("empty"), path("target")), 0);
    EXPECT_TRUE(QFileInfo(path("empty")).isSymLink());
    const QString oldCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    const int rel = CreateJunction(path("rel"), "target");
    QDir::setCurrent(oldCwd);
    EXPECT_EQ(rel, 0);
    EXPECT_EQ(QFileInfo(path("rel")).symLinkTarget(), QFileInfo(path("target")).absoluteFilePath());

    // Deleting a tree that holds the junction leaves its target.
    EXPECT_TRUE(DeleteDirTree(path("new"), true));
    EXPECT_EQ(readFile(path("target/f.txt")), "f");
}

TEST_F(FileTreeUtilsTest, FindFirstAttributesAndMasks)
{
    writeFile(path("s/a.txt"), "12345");
    writeFile(path("s/B.TXT"), "");
    writeFile(path("s/.hidden.txt"), "");
    writeFile(path("s/c.dat"), "");
    mkdir("s/dir.txt");
    link(path("s/dir.txt"), "s/dirlink.txt");
    link(path("s/a.txt"), "s/filelink.txt");

    auto search = [&](const QString &mask, qint32 attr) {
        QStringList names;
        TSearchRec F;
        int err = FindFirst(path("s/") + mask, attr, F);
        while (err == 0) {
            names << F.Name;
            err = FindNext(F);
        }
        EXPECT_EQ(err, names.isEmpty() ? ERROR_FILE_NOT_FOUND : ERROR_NO_MORE_FILES);
        FindClose(F);
        names.sort();
        return names;
    };
    EXPECT_EQ(search("*.txt", 0), (QStringList{"B.TXT", "a.txt", "filelink.txt"}));
    EXPECT_EQ(search("*.txt", faHidden), (QStringList{".hidden.txt", "B.TXT", "a.txt", "filelink.txt"}));
    EXPECT_EQ(search("*.txt", faDirectory), (QStringList{"B.TXT", "a.txt", "dir.txt", "dirlink.txt", "filelink.txt"}));
    EXPECT_EQ(search("*", faAnyFile).size(), 9);  // with "." and ".."
    EXPECT_EQ(search("a.TXT", faAnyFile), QStringList());  // one name: exact
    EXPECT_EQ(search("a.txt", faAnyFile), QStringList{"a.txt"});
    EXPECT_EQ(search("*.zip", faAnyFile), QStringList());

    TSearchRec F;
    ASSERT_EQ(FindFirst(path("s/dirlink.txt"), faAnyFile, F), 0);
    EXPECT_EQ(quint32(F.Attr) & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
              FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(F.FindData.Res, IO_REPARSE_TAG_SYMLINK);
    ASSERT_EQ(FindFirst(path("s/a.txt"), faAnyFile, F), 0);
    EXPECT_EQ(F.Size, 5);
    EXPECT_EQ(F.Time, FileTimeToLocalDosDateTime(GetFileLastWriteTime(path("s/a.txt"))));
    EXPECT_EQ(F.FindData.Res, 0u);
    FindClose(F);
    EXPECT_EQ(FindFirst(path("missing/*.*"), faAnyFile, F), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(FindNext(F), ERROR_NO_MORE_FILES);
}

// The walk's two passes: folders only (links to folders too, never "." or ".."), and everything
// else; entries that a pass leaves out by type are the ones the other pass reports. The archive
// bit of a listed file is read when asked for and matches FileGetAttr.
TEST_F(FileTreeUtilsTest, FindFirstScopesAndTheArchiveBitOnDemand)
{
    writeFile(path("s/plain.txt"), "1");
    writeFile(path("s/.hidden"), "");
    writeFile(path("s/reset.txt"), "2");
    mkdir("s/dir");
    mkdir("s/.hdir");
    link(path("s/dir"), "s/dirlink");
    link(path("s/plain.txt"), "s/filelink");
    link(path("s/none"), "s/dangling");
    ASSERT_EQ(ChangeFileAttr(path("s/reset.txt"), FILE_ATTRIBUTE_ARCHIVE, true, false), 0);

    auto search = [&](qint32 attr, TFindScope scope) {
        QStringList names;
        TSearchRec F;
        int err = FindFirst(path("s/*"), attr, F, scope);
        while (err == 0) {
            names << F.Name;
            EXPECT_TRUE(F.Attr.ArchiveUnread() || F.Attr.Has(FILE_ATTRIBUTE_DIRECTORY)) << qPrintable(F.Name);
            // (a link to a folder carries the folder bit only in the listing)
            EXPECT_EQ(quint32(F.Attr) & ~FILE_ATTRIBUTE_DIRECTORY,
                      quint32(FileGetAttr(path("s/") + F.Name, false)) & ~FILE_ATTRIBUTE_DIRECTORY)
                << qPrintable(F.Name);
            EXPECT_EQ(quint32(F.FindData.Attr), quint32(F.Attr)) << qPrintable(F.Name);
            err = FindNext(F);
        }
        EXPECT_EQ(err, names.isEmpty() ? ERROR_FILE_NOT_FOUND : ERROR_NO_MORE_FILES);
        FindClose(F);
        names.sort();
        return names;
    };
    const struct {
        qint32 attr;
        TFindScope scope;
        QStringList names;
    } cases[] = {
        {faAnyFile, TFindScope::Folders, {".hdir", "dir", "dirlink"}},
        {faDirectory, TFindScope::Folders, {"dir", "dirlink"}},
        {faAnyFile & ~faDirectory, TFindScope::All, {".hidden", "dangling", "filelink", "plain.txt", "reset.txt"}},
        {faReadOnly, TFindScope::All, {"dangling", "filelink", "plain.txt", "reset.txt"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.attr);
        EXPECT_EQ(search(c.attr, c.scope), c.names);
    }
    QStringList both = search(faAnyFile, TFindScope::Folders) + search(faAnyFile & ~faDirectory, TFindScope::All);
    both.sort();
    QStringList all = search(faAnyFile, TFindScope::All);
    EXPECT_EQ(all.removeAll(QStringLiteral(".")) + all.removeAll(QStringLiteral("..")), 2);
    EXPECT_EQ(both, all);

    TSearchRec F;
    ASSERT_EQ(FindFirst(path("s/reset.txt"), faAnyFile, F), 0);
    EXPECT_FALSE(F.Attr.Has(FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_EQ(FindFirst(path("s/plain.txt"), faAnyFile, F), 0);
    EXPECT_TRUE(F.Attr.Has(FILE_ATTRIBUTE_ARCHIVE));
    FindClose(F);
}

// A read-ahead search reports what FindFirst/FindNext report, in the same order, with each entry's
// companion as GetFileInfo sees it; more entries than its window, and a search closed early.
TEST_F(FileTreeUtilsTest, FindFirstAheadMatchesThePlainSearch)
{
    constexpr int Files = 700;
    for (int i = 0; i < Files; ++i) {
        writeFile(path(QStringLiteral("s/f%1.txt").arg(i)), QByteArray(i % 37, 'x'));
        if (i % 3 == 0)  // every third file has a copy, of another size
            writeFile(path(QStringLiteral("d/f%1.txt").arg(i)), QByteArray(i % 11 + 40, 'y'));
    }
    writeFile(path("s/.hidden"), "h");
    mkdir("s/dir");
    mkdir("d/f1.txt");  // a folder where a copy would be: no copy
    link(path("s/dir"), "s/dirlink");
    link(path("s/f1.txt"), "s/filelink");
    link(path("s/none"), "s/dangling");
    ASSERT_EQ(ChangeFileAttr(path("s/f5.txt"), FILE_ATTRIBUTE_READONLY, true, false), 0);

    struct Entry {
        QString name;
        quint32 attr;
        qint64 size;
        qint32 time;
        quint64 write;
        bool operator==(const Entry &) const = default;
    };
    auto entry = [](const TSearchRec &F) {
        return Entry{F.Name, quint32(F.Attr), F.Size, F.Time, F.FindData.FileTime.ticks()};
    };
    const QString dest = path("d");
    const TCompanionPath companion = [dest](const QString &Name) {
        return Name.startsWith(u'.') ? QString() : dest + u'/' + Name;
    };
    for (const qint32 attr : {faAnyFile & ~faDirectory, faAnyFile}) {
        SCOPED_TRACE(attr);
        std::vector<Entry> plain, ahead;
        TSearchRec F;
        int err = FindFirst(path("s/*"), attr, F);
        for (; err == 0; err = FindNext(F))
            plain.push_back(entry(F));
        EXPECT_EQ(err, ERROR_NO_MORE_FILES);
        TSearchRec A;
        int companions = 0;
        err = FindFirstAhead(path("s/*"), attr, A, companion);
        for (; err == 0; err = FindNext(A)) {
            ahead.push_back(entry(A));
            const QString expected = companion(A.Name);
            EXPECT_EQ(A.Companion.Path, expected) << qPrintable(A.Name);
            if (expected.isEmpty())
                continue;
            TFileInfo info;
            const bool exists = GetFileInfo(expected, info, false);
            EXPECT_EQ(A.Companion.Exists, exists) << qPrintable(A.Name);
            if (exists) {
                ++companions;
                EXPECT_EQ(A.Companion.Info.Size, info.Size) << qPrintable(A.Name);
                EXPECT_EQ(A.Companion.Info.FileTime.ticks(), info.FileTime.ticks()) << qPrintable(A.Name);
            }
        }
        EXPECT_EQ(err, ERROR_NO_MORE_FILES);
        EXPECT_EQ(companions, (Files + 2) / 3);  // the folder in f1.txt's place is no copy
        ASSERT_GT(plain.size(), size_t(Files));
        EXPECT_TRUE(plain == ahead);
    }

    // Closed after a few entries, while helpers still read ahead; then a new search.
    for (int round = 0; round < 20; ++round) {
        TSearchRec A;
        ASSERT_EQ(FindFirstAhead(path("s/*"), faAnyFile, A, companion), 0);
        for (int i = 0; i < round; ++i)
            ASSERT_EQ(FindNext(A), 0);
        FindClose(A);
    }
    TSearchRec A;
    EXPECT_EQ(FindFirstAhead(path("missing/*"), faAnyFile, A), ERROR_PATH_NOT_FOUND);
    mkdir("empty");
    EXPECT_EQ(FindFirstAhead(path("empty/*.txt"), faAnyFile, A), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileTreeUtilsTest, FindFirstAheadLooksAtCompanionsInAndOutsideOneFolder)
{
    // Companions named differently from their entries, in a subfolder of the companions' folder,
    // or in a folder that does not exist are looked at as their paths say.
    constexpr int Files = 300;
    for (int i = 0; i < Files; ++i) {
        writeFile(path(QStringLiteral("s/f%1").arg(i)), QByteArray(i % 13, 'x'));
        const QString copy = i % 4 == 0 ? QStringLiteral("d/F%1") : i % 4 == 1 ? QStringLiteral("d/sub/f%1")
                                                                               : QStringLiteral("d/f%1");
        if (i % 3 != 0)
            writeFile(path(copy.arg(i)), QByteArray(i % 7 + 20, 'y'));
    }
    const QString dest = path("d");
    const QString missing = path("nowhere");
    for (const QString &base : {dest, missing}) {
        SCOPED_TRACE(qPrintable(base));
        const TCompanionPath companion = [base](const QString &Name) {
            const int i = Name.mid(1).toInt();
            if (i % 4 == 0)
                return base + QStringLiteral("/F") + Name.mid(1);
            return base + (i % 4 == 1 ? QStringLiteral("/sub/") : QStringLiteral("/")) + Name;
        };
        TSearchRec A;
        int seen = 0;
        int existing = 0;
        int err = FindFirstAhead(path("s/*"), faAnyFile & ~faDirectory, A, companion);
        for (; err == 0; err = FindNext(A), ++seen) {
            const QString expected = companion(A.Name);
            ASSERT_EQ(A.Companion.Path, expected);
            TFileInfo info;
            const bool exists = GetFileInfo(expected, info, false);
            EXPECT_EQ(A.Companion.Exists, exists) << qPrintable(expected);
            if (!exists)
                continue;
            ++existing;
            EXPECT_EQ(A.Companion.Info.Size, info.Size) << qPrintable(expected);
            EXPECT_EQ(A.Companion.Info.Name, LastNameView(expected).toString()) << qPrintable(expected);
        }
        EXPECT_EQ(err, ERROR_NO_MORE_FILES);
        EXPECT_EQ(seen, Files);
        EXPECT_EQ(existing, base == dest ? Files - (Files + 2) / 3 : 0);
    }
}

namespace {

struct Seen {
    QString name;
    qint64 size;
    bool copyExists;
    qint64 copySize;
    bool operator==(const Seen &) const = default;
};

// The entries of a read-ahead search of Path, sorted by name; Err: how it ended.
std::vector<Seen> walkAhead(const QString &Path, qint32 Attr, const TCompanionPath &Companion, int &Err)
{
    std::vector<Seen> out;
    TSearchRec A;
    Err = FindFirstAhead(Path, Attr, A, Companion);
    for (; Err == 0; Err = FindNext(A))
        out.push_back({A.Name, A.Size, A.Companion.Exists, A.Companion.Info.Size});
    FindClose(A);
    std::sort(out.begin(), out.end(), [](const Seen &a, const Seen &b) { return a.name < b.name; });
    return out;
}

// Waits until the folder Dir changed longer ago than a prepared listing needs to be taken.
bool settled(const QString &Dir)
{
    return kvtest::waitUntil([&] {
        struct stat st {};
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return ::stat(encodeFileName(Dir).constData(), &st) == 0
               && (now.tv_sec - st.st_ctim.tv_sec) * 1000 + (now.tv_nsec - st.st_ctim.tv_nsec) / 1000000 > 200;
    });
}

} // namespace

TEST_F(FileTreeUtilsTest, PreparedSearchesGiveWhatTheFolderHoldsWhenWalked)
{
    // More files than a prepared search reads before it is taken over.
    constexpr int Files = 600;
    for (int i = 0; i < Files; ++i) {
        writeFile(path(QStringLiteral("s/f%1.txt").arg(i)), QByteArray(i % 29, 'x'));
        if (i % 2 == 0)
            writeFile(path(QStringLiteral("d/f%1.txt").arg(i)), QByteArray(i % 5, 'y'));
    }
    writeFile(path("s/other.dat"), "o");
    mkdir("s/sub");
    mkdir("empty");
    const QString dest = path("d");
    const TCompanionPath companion = [dest](const QString &Name) { return dest + u'/' + Name; };
    const qint32 attr = (faAnyFile & ~faDirectory) | faReportErrors;
    ASSERT_TRUE(settled(path("s")));
    int err = 0;
    const std::vector<Seen> plain = walkAhead(path("s/*"), attr, companion, err);
    ASSERT_EQ(err, ERROR_NO_MORE_FILES);
    ASSERT_EQ(plain.size(), size_t(Files + 1));

    for (const QString &mask : {QStringLiteral("*"), QStringLiteral("*.txt")}) {
        SCOPED_TRACE(qPrintable(mask));
        std::vector<Seen> expected = plain;
        if (mask != QLatin1String("*"))
            std::erase_if(expected, [](const Seen &e) { return !e.name.endsWith(QLatin1String(".txt")); });
        for (int round = 0; round < 5; ++round) {
            TPreparedSearch prepared = PrepareSearchAhead(path("s/") + mask, attr, companion);
            // Another search meanwhile, while the prepared one waits with a full window.
            EXPECT_EQ(walkAhead(path("d/*"), attr, {}, err).size(), size_t(Files / 2));
            EXPECT_TRUE(walkAhead(path("s/") + mask, attr, companion, err) == expected);
            EXPECT_EQ(err, ERROR_NO_MORE_FILES);
        }
    }

    // A folder that changed after the search was prepared is seen as it is.
    {
        TPreparedSearch prepared = PrepareSearchAhead(path("s/*"), attr, companion);
        ASSERT_TRUE(QFile::remove(path("s/f0.txt")));
        writeFile(path("s/new.txt"), "new");
        const std::vector<Seen> seen = walkAhead(path("s/*"), attr, companion, err);
        EXPECT_EQ(seen.size(), size_t(Files + 1));
        EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const Seen &e) { return e.name == QLatin1String("f0.txt"); }));
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Seen &e) { return e.name == QLatin1String("new.txt"); }));
    }
    // Missing and empty folders give the plain search's codes; searches never taken end with
    // their handles.
    ASSERT_TRUE(settled(path("empty")));
    for (int round = 0; round < 3; ++round) {
        std::vector<TPreparedSearch> unused;
        for (const char *dir : {"missing/*", "empty/*", "s/*", "d/*"})
            unused.push_back(PrepareSearchAhead(path(dir), attr, companion));
        TPreparedSearch missing = PrepareSearchAhead(path("missing/*"), attr);
        EXPECT_TRUE(walkAhead(path("missing/*"), attr, {}, err).empty());
        EXPECT_EQ(err, ERROR_PATH_NOT_FOUND);
        TPreparedSearch empty = PrepareSearchAhead(path("empty/*"), attr);
        EXPECT_TRUE(walkAhead(path("empty/*"), attr, {}, err).empty());
        EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
    }
    EXPECT_TRUE(walkAhead(path("s/*"), attr, companion, err) .size() == size_t(Files + 1));
}

// The subfolders taken from a prepared search's listing are those a folder walk of its own
// would give (folders, links to folders, each with its attributes and times), in its order; a
// folder without a prepared search, or one whose listing no longer holds, is left to that walk.
TEST_F(FileTreeUtilsTest, PreparedSearchesGiveTheFolderWalkItsSubfolders)
{
    for (int i = 0; i < 40; ++i) {
        writeFile(path(QStringLiteral("s/f%1.txt").arg(i)), "x");
        mkdir(QStringLiteral("s/d%1").arg(i));
    }
    mkdir("s/.hidden");
    mkdir("elsewhere");
    writeFile(path("s/d3/inner.txt"), "inner");
    link(path("elsewhere"), "s/to-folder");
    link(path("s/f1.txt"), "s/to-file");
    link("nowhere", "s/dangling");
    const qint32 files = (faAnyFile & ~faDirectory) | faReportErrors;
    const qint32 folders = faAnyFile | faReportErrors;
    const auto describe = [](const std::vector<TSearchRec> &Recs) {
        QStringList out;
        for (const TSearchRec &r : Recs)
            out << r.Name + u' ' + QString::number(quint32(r.Attr), 16) + u' ' + QString::number(r.Time) + u' '
                       + r.Path + u' ' + QString::number(r.Error);
        return out.join(u'\n').toStdString();
    };
    const auto listed = [&](int &Err) {
        std::vector<TSearchRec> out;
        TSearchRec F;
        for (Err = FindFirst(path("s/*"), folders, F, TFindScope::Folders); Err == 0; Err = FindNext(F)) {
            out.push_back(F);
            out.back().FindHandle.reset();
        }
        FindClose(F);
        return out;
    };
    ASSERT_TRUE(settled(path("s")));
    int listedErr = 0;
    const std::vector<TSearchRec> expected = listed(listedErr);
    ASSERT_EQ(expected.size(), size_t(42));
    std::vector<TSearchRec> got;
    int err = 0;
    EXPECT_FALSE(FindFoldersPrepared(path("s/*"), files, folders, got, err)) << "no search prepared";
    for (int round = 0; round < 5; ++round) {
        TPreparedSearch prepared = PrepareSearchAhead(path("s/*"), files);
        ASSERT_TRUE(FindFoldersPrepared(path("s/*"), files, folders, got, err));
        EXPECT_EQ(describe(got), describe(expected));
        EXPECT_EQ(err, ERROR_NO_MORE_FILES);
        EXPECT_FALSE(FindFoldersPrepared(path("s/*"), faAnyFile, folders, got, err)) << "prepared for another request";
        // The file walk still takes the search over.
        std::vector<Seen> seen = walkAhead(path("s/*"), files, {}, err);
        EXPECT_EQ(seen.size(), size_t(42)) << "40 files, a link to a file, a dangling link";
    }
    // Changed after its listing: the walk lists the folder itself and sees the change.
    TPreparedSearch prepared = PrepareSearchAhead(path("s/*"), files);
    ASSERT_TRUE(FindFoldersPrepared(path("s/*"), files, folders, got, err));
    mkdir("s/later");
    EXPECT_FALSE(FindFoldersPrepared(path("s/*"), files, folders, got, err));
    EXPECT_EQ(listed(listedErr).size(), size_t(43));
}

TEST_F(FileTreeUtilsTest, FindFirstAheadReadsOnlyFilesAboutToBeCopied)
{
    // Files whose copy is missing or differs are asked into the page cache while the walk
    // reaches them; files whose copy is current are never read.
    constexpr int Files = 64;
    constexpr qint64 Size = 64 * 1024;
    for (int i = 0; i < Files; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i);
        writeFile(path(QStringLiteral("s/") + name), QByteArray(Size, char('a' + i % 26)));
        if (i % 2 == 0)
            writeFile(path(QStringLiteral("d/") + name), QByteArray(Size, char('a' + i % 26)));
    }
    // Even files have a current copy (same size and time), odd ones none.
    for (int i = 0; i < Files; i += 2) {
        TFileInfo info;
        ASSERT_TRUE(GetFileInfo(path(QStringLiteral("s/f%1.bin").arg(i)), info, false));
        const TFileTimestamps times{true, info.CreationFileTime, info.LastAccessTime, info.FileTime};
        ASSERT_EQ(SetFileTimestamps(path(QStringLiteral("d/f%1.bin").arg(i)), times, false, true, false), 0);
    }
    // Pages of the page cache of a file, after dropping them.
    const auto resident = [&](int i) {
        const QByteArray name = QFile::encodeName(path(QStringLiteral("s/f%1.bin").arg(i)));
        const int fd = ::open(name.constData(), O_RDONLY);
        void *map = ::mmap(nullptr, size_t(Size), PROT_READ, MAP_SHARED, fd, 0);
        std::vector<unsigned char> pages(size_t(Size / ::sysconf(_SC_PAGESIZE)));
        ::mincore(map, size_t(Size), pages.data());
        ::munmap(map, size_t(Size));
        ::close(fd);
        return int(std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; }));
    };
    for (int i = 0; i < Files; ++i) {
        const QByteArray name = QFile::encodeName(path(QStringLiteral("s/f%1.bin").arg(i)));
        const int fd = ::open(name.constData(), O_RDONLY);
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    int stillThere = 0;
    for (int i = 0; i < Files; ++i)
        stillThere += resident(i);
    if (stillThere > 0)
        GTEST_SKIP() << "this file system keeps its pages (tmpfs)";

    EXPECT_EQ(readAheadAll(), Files);
    // The reads were only started: give them a moment.
    for (int attempt = 0; attempt < 200; ++attempt) {
        bool all = true;
        for (int i = 1; i < Files && all; i += 2)
            all = resident(i) > 0;
        if (all)
            break;
        ::usleep(10000);
    }
    for (int i = 0; i < Files; ++i) {
        SCOPED_TRACE(i);
        if (i % 2 == 0)
            EXPECT_EQ(resident(i), 0);
        else
            EXPECT_GT(resident(i), 0);
    }
    dropOpenAhead();
}

TEST_F(FileTreeUtilsTest, AFileReadAheadIsOpenedOnceForItsCopy)
{
    // The walk keeps a file it read ahead open, and the copy's open takes that descriptor: on
    // FUSE a second open of a file whose pages a read-ahead holds waits where no signal reaches.
    const auto onLocalDisk = [](const QString &folder) {
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool local = fd >= 0 && localDiskFolder(fd);
        if (fd >= 0)
            ::close(fd);
        return local;
    };
    EXPECT_FALSE(onLocalDisk(QStringLiteral("/proc")));
    if (QFileInfo(QStringLiteral("/dev/shm")).isDir())
        EXPECT_FALSE(onLocalDisk(QStringLiteral("/dev/shm")));
    writeFile(path("s/new.bin"), QByteArray(64 * 1024, 'n'));
    writeFile(path("s/replaced.bin"), QByteArray(64 * 1024, 'o'));
    mkdir("d");
    if (!onLocalDisk(path("s")))
        GTEST_SKIP() << "the temporary folder is not on a local disk file system";
    readAheadAll();
    // The descriptors of the process that name a file.
    const auto openOn = [](const QString &file) {
        const QString target = QFileInfo(file).canonicalFilePath();
        std::vector<int> fds;
        for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System))
            if (fd.symLinkTarget() == target)
                fds.push_back(fd.fileName().toInt());
        return fds;
    };
    const QString file = path("s/new.bin");
    const std::vector<int> held = openOn(file);
    ASSERT_EQ(held.size(), 1u);
    int fd = -1;
    ASSERT_EQ(defaultFileIo().open(file, O_RDONLY | O_NONBLOCK, 0, fd), 0);
    EXPECT_EQ(fd, held.front());
    EXPECT_EQ(openOn(file).size(), 1u);
    // The look that found the descriptor still the named file is its status for the opener,
    // handed out once and only for that descriptor and name.
    struct statx taken {};
    EXPECT_FALSE(takeOpenedStatus(fd, path("s/replaced.bin"), taken));
    ASSERT_TRUE(takeOpenedStatus(fd, file, taken));
    struct stat own {};
    ASSERT_EQ(::fstat(fd, &own), 0);
    EXPECT_EQ(taken.stx_ino, own.st_ino);
    EXPECT_EQ(qint64(taken.stx_size), qint64(own.st_size));
    EXPECT_EQ(taken.stx_mtime.tv_nsec, quint32(own.st_mtim.tv_nsec));
    EXPECT_FALSE(takeOpenedStatus(fd, file, taken));
    TFileAttributeData data;
    ASSERT_EQ(GetOpenFileAttributeData(fd, file, data), 0);
    EXPECT_EQ(data.Size, 64 * 1024);
    // Taken once: the next open is one of its own, with no status handed out.
    int again = -1;
    ASSERT_EQ(defaultFileIo().open(file, O_RDONLY, 0, again), 0);
    EXPECT_NE(again, fd);
    EXPECT_FALSE(takeOpenedStatus(again, file, taken));
    ::close(again);
    ::close(fd);
    // A file replaced after the walk opened it is copied as the file the walk found: the bytes
    // and the status handed over are both the opened file's, never the new file's status with
    // the old bytes.
    struct stat walked {};
    ASSERT_EQ(::stat(QFile::encodeName(path("s/replaced.bin")).constData(), &walked), 0);
    writeFile(path("s/other.bin"), QByteArray(1000, 'r'));
    ASSERT_EQ(::rename(QFile::encodeName(path("s/other.bin")).constData(),
                       QFile::encodeName(path("s/replaced.bin")).constData()), 0);
    ASSERT_EQ(defaultFileIo().open(path("s/replaced.bin"), O_RDONLY, 0, fd), 0);
    char first = 0;
    EXPECT_EQ(::read(fd, &first, 1), 1);
    EXPECT_EQ(first, 'o');
    ASSERT_TRUE(takeOpenedStatus(fd, path("s/replaced.bin"), taken));
    EXPECT_EQ(taken.stx_ino, walked.st_ino);
    EXPECT_EQ(qint64(taken.stx_size), 64 * 1024);
    ::close(fd);
    // Once taken, the name is opened afresh: the new file.
    ASSERT_EQ(defaultFileIo().open(path("s/replaced.bin"), O_RDONLY, 0, fd), 0);
    EXPECT_EQ(::read(fd, &first, 1), 1);
    EXPECT_EQ(first, 'r');
    ::close(fd);
    dropOpenAhead();
}

TEST_F(FileTreeUtilsTest, FilesReadAheadStayOpenUntilTheirCopiesTakeThem)
{
    // A walk through a folder larger than the kept list, with the next folder prepared, while
    // the copies open each file some entries behind the walk (as the run's pool does): every
    // file the walk opened ahead is still held when its copy comes. One pushed out of the list
    // was opened twice, and on FUSE the second open waits where no signal reaches it.
    rlimit files {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 1024)
        GTEST_SKIP() << "fewer than 1024 descriptors: the kept list is smaller than a walk's window";
    constexpr int Files = 600;
    constexpr size_t CopiesBehind = 32;
    for (int i = 0; i < Files; ++i)
        writeFile(path(QStringLiteral("s/f%1.bin").arg(i)), QByteArray(100, 'f'));
    for (int i = 0; i < Files / 2; ++i)
        writeFile(path(QStringLiteral("t/f%1.bin").arg(i)), QByteArray(100, 't'));
    const int dirFd = ::open(QFile::encodeName(path("s")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    const bool local = localDiskFolder(dirFd);
    ::close(dirFd);
    if (!local)
        GTEST_SKIP() << "the temporary folder is not on a local disk file system";
    dropOpenAhead();

    const QString dest = path("d");
    TPreparedSearch next = PrepareSearchAhead(path("t/*"), faAnyFile & ~faDirectory,
                                              [dest](const QString &Name) { return dest + QStringLiteral("/t/") + Name; });
    int copies = 0;
    int taken = 0;
    const auto copy = [&](const QString &file) {
        int fd = -1;
        ASSERT_EQ(defaultFileIo().open(file, O_RDONLY | O_NONBLOCK, 0, fd), 0);
        struct statx st {};
        taken += takeOpenedStatus(fd, file, st) ? 1 : 0;
        ++copies;
        ::close(fd);
    };
    std::deque<QString> behind;
    TSearchRec A;
    int err = FindFirstAhead(path("s/*"), faAnyFile & ~faDirectory, A,
                             [dest](const QString &Name) { return dest + u'/' + Name; });
    for (; err == 0; err = FindNext(A)) {
        behind.push_back(path("s/") + A.Name);
        if (behind.size() > CopiesBehind) {
            copy(behind.front());
            behind.pop_front();
        }
    }
    FindClose(A);
    for (; !behind.empty(); behind.pop_front())
        copy(behind.front());
    EXPECT_EQ(copies, Files);
    EXPECT_EQ(taken, Files);
    next = TPreparedSearch();
    dropOpenAhead();
}

TEST_F(FileTreeUtilsTest, AListedEntryTellsItsFileSystemsDevice)
{
    // The read-ahead keeps a file as the one the walk looked at, on the folder's own device:
    // the listing's look tells both.
    writeFile(path("s/one.bin"), QByteArray(100, 'o'));
    TSearchRec A;
    ASSERT_EQ(FindFirst(path("s/*"), faAnyFile & ~faDirectory, A), 0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path("s/one.bin")).constData(), &st), 0);
    EXPECT_EQ(A.FindData.Device, quint64(st.st_dev));
    ASSERT_TRUE(A.Attr.ListedStamp().has_value());
    EXPECT_EQ(A.Attr.ListedStamp()->Inode, quint64(st.st_ino));
    FindClose(A);
}

TEST_F(FileTreeUtilsTest, ACopyStreamReadsAFileReadAheadThroughItsKeptDescriptor)
{
    // A copy's stream of regular files only takes the kept descriptor with its O_NONBLOCK (no
    // call to clear it: reads of a regular file on a local disk ignore it) and reads the whole
    // file; a file the walk did not read ahead is opened afresh and loses the flag.
    const QByteArray bytes(48 * 1024 + 7, 'k');
    writeFile(path("s/ahead.bin"), bytes);
    writeFile(path("other.bin"), bytes);
    mkdir("d");
    const int dirFd = ::open(QFile::encodeName(path("s")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    const bool local = localDiskFolder(dirFd);
    ::close(dirFd);
    if (!local) {
        GTEST_SKIP() << "the temporary folder is not on a local disk file system";
    }
    readAheadAll();
    for (const char *name : {"s/ahead.bin", "other.bin"}) {
        SCOPED_TRACE(name);
        const bool readAhead = std::strcmp(name, "s/ahead.bin") == 0;
        TExtFileStream stream(path(name), fmOpenRead | fmRegularOnly);
        EXPECT_EQ((::fcntl(stream.Handle(), F_GETFL) & O_NONBLOCK) != 0, readAhead);
        QByteArray read(bytes.size() + 1, '\0');
        int done = 0;
        ASSERT_EQ(stream.Read(read.data(), int(read.size()), done), 0);
        EXPECT_EQ(read.left(done), bytes);
    }
    dropOpenAhead();
}

namespace {

// The threads of the process by their ids.
QSet<QString> threadIds()
{
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(ids.begin(), ids.end());
}

} // namespace

TEST_F(FileTreeUtilsTest, ReadAheadHelpersStayFromOneFolderToTheNext)
{
    // A walk reads folder after folder with the copies of each between them: the helpers that
    // read one folder ahead read the next one too, instead of threads started for each folder.
    for (int folder = 0; folder < 3; ++folder)
        for (int i = 0; i < 200; ++i)
            writeFile(path(QStringLiteral("s%1/f%2").arg(folder).arg(i)), "x");
    const QString dest = path("d");
    const TCompanionPath companion = [dest](const QString &Name) { return dest + u'/' + Name; };
    QSet<QString> seen;
    for (int folder = 0; folder < 3; ++folder) {
        SCOPED_TRACE(folder);
        TSearchRec A;
        int err = FindFirstAhead(path(QStringLiteral("s%1/*").arg(folder)), faAnyFile & ~faDirectory, A, companion);
        int listed = 0;
        for (; err == 0; err = FindNext(A))
            ++listed;
        FindClose(A);
        EXPECT_EQ(listed, 200);
        const QSet<QString> now = threadIds();
        if (folder > 0)
            EXPECT_TRUE(seen.contains(now)) << "threads started for folder " << folder;
        seen.unite(now);
        // The copies of the folder's files take the walk's time before the next folder.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

TEST_F(FileTreeUtilsTest, LiesInDirResolvesLinksAndMissingParts)
{
    mkdir("src/sub");
    mkdir("other");
    link(path("src"), "srclink");
    link(path("src/sub"), "other/into");
    const struct {
        const char *outer;
        const char *inner;
        bool inside;
    } rows[] = {
        {"src", "src", true},
        {"src", "src/sub", true},
        {"src", "src/sub/not/yet", true},    // a destination that does not exist yet
        {"src", "srclink/new", true},        // through a link to the folder
        {"src", "other/into/deeper", true},  // through a link further down
        {"srclink", "src/sub", true},
        {"src/sub", "src", false},
        {"src", "other", false},
        {"src", "srcx", false},              // a name that only begins alike
        {"missing", "missing/sub", false},   // nothing lies in a folder that does not exist
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.outer) + " / " + row.inner);
        EXPECT_EQ(LiesInDir(path(row.outer), path(row.inner)), row.inside);
    }
    EXPECT_TRUE(LiesInDir("/", path("src")));
    EXPECT_TRUE(FolderIdentity(path("srclink")) == FolderIdentity(path("src")));
    EXPECT_FALSE(FolderIdentity(path("missing")).Valid);
}

TEST_F(FileTreeUtilsTest, StaleTemporaryFilesAreRemovedAndEverythingElseStays)
{
    mkdir("d/.x.kvtmp-abc123");                 // a folder of the pattern
    writeFile(path("d/.old.kvtmp-abc123"), "left by a killed run");
    writeFile(path("d/.KV.kvtmp-abc123.z01"), "segment");
    writeFile(path("d/old.kvtmp-abc123"), "a user's name");
    writeFile(path("d/notes.tmp"), "a user's file");
    writeFile(path("target"), "outside");
    link(path("target"), "d/.link.kvtmp-abc123");
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    const QStringList removed = RemoveStaleTempFiles(path("d"), after);
    EXPECT_EQ(QSet<QString>(removed.begin(), removed.end()),
              (QSet<QString>{path("d/.old.kvtmp-abc123"), path("d/.KV.kvtmp-abc123.z01")}));
    EXPECT_EQ(tree(path("d")), (QStringList{".link.kvtmp-abc123@", ".x.kvtmp-abc123/", "notes.tmp", "old.kvtmp-abc123"}));
    EXPECT_EQ(readFile(path("target")), "outside");

    // A file changed after the time given belongs to a writer that may still run.
    writeFile(path("d/.new.kvtmp-abc123"), "being written");
    EXPECT_TRUE(RemoveStaleTempFiles(path("d"), QDateTime::currentDateTime().addSecs(-60)).isEmpty());
    EXPECT_TRUE(QFile::exists(path("d/.new.kvtmp-abc123")));
    EXPECT_TRUE(RemoveStaleTempFiles(path("missing"), after).isEmpty());
}

TEST_F(FileTreeUtilsTest, LookingForStaleTemporaryFilesLeavesTheFoldersAccessTime)
{
    // The folder is a copy whose times the run sets; a listing that moved its access time would
    // make every run set them again. An access time before the change time is the one a
    // listing moves (relatime).
    mkdir("d");
    writeFile(path("d/file"), "x");
    const QByteArray dir = encodeFileName(path("d"));
    const timespec times[2] = {{1000000000, 0}, {UTIME_OMIT, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.constData(), times, 0), 0);
    (void)RemoveStaleTempFiles(path("d"), QDateTime::currentDateTime());
    struct stat st {};
    ASSERT_EQ(::stat(dir.constData(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
}

} // namespace

// A file whose name is no UTF-8 is listed, examined, renamed and deleted under the name the
// listing gave.
TEST(FileTreeUtilsNames, FilesWithNamesThatAreNoUtf8CanBeListedRenamedAndDeleted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray folderBytes = root + "/d\xE9\x81x";
    const QByteArray fileBytes = folderBytes + "/in\xFFner\x80.txt";
    ASSERT_EQ(::mkdir(folderBytes.constData(), 0755), 0);
    const int fd = ::open(fileBytes.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "payload", 7), 7);
    ::close(fd);

    TSearchRec sr;
    ASSERT_EQ(FindFirst(dir.path() + QStringLiteral("/*"), faAnyFile, sr, TFindScope::Folders), 0);
    const QString folder = sr.Path;
    FindClose(sr);
    EXPECT_EQ(encodeFileName(folder), folderBytes);
    ASSERT_EQ(FindFirstAhead(folder + QStringLiteral("/*"), faAnyFile & ~faDirectory, sr), 0);
    const QString file = sr.Path;
    EXPECT_EQ(sr.Size, 7);
    FindClose(sr);
    EXPECT_EQ(encodeFileName(file), fileBytes);
    EXPECT_TRUE(FileExists(file));

    const QString copy = folder + QStringLiteral("/copy-") + sr.Name;
    EXPECT_EQ(defaultFileIo().rename(file, copy), 0);
    struct stat st {};
    EXPECT_EQ(::stat((folderBytes + "/copy-in\xFFner\x80.txt").constData(), &st), 0);
    EXPECT_EQ(defaultFileIo().remove(copy), 0);
    EXPECT_NE(::stat((folderBytes + "/copy-in\xFFner\x80.txt").constData(), &st), 0);
    EXPECT_TRUE(DeleteDirTree(folder, true));  // QTemporaryDir cannot name it
}

TEST_F(FileTreeUtilsTest, ListDirEntriesSortsEntriesByKindAndRefusesALinkedFolder)
{
    writeFile(path("d/file"), "x");
    writeFile(path("d/.hidden"), "x");
    mkdir("d/sub");
    link(path("d/sub"), "d/to-folder");
    link(path("nowhere"), "d/dangling");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("d/pipe")).constData(), 0600), 0);
    TDirEntries e;
    ASSERT_EQ(ListDirEntries(path("d"), e), 0);
    auto sorted = [](QStringList l) {
        l.sort();
        return l;
    };
    EXPECT_EQ(sorted(e.Files), QStringList({".hidden", "file"}));
    EXPECT_EQ(e.Folders, QStringList({"sub"}));
    EXPECT_EQ(sorted(e.Links), QStringList({"dangling", "to-folder"}));
    EXPECT_EQ(e.Others, QStringList({"pipe"}));

    // A folder named by a link, a missing folder and a file are refused.
    EXPECT_NE(ListDirEntries(path("d/to-folder"), e), 0);
    EXPECT_TRUE(e.Files.isEmpty() && e.Folders.isEmpty());
    EXPECT_EQ(ListDirEntries(path("missing"), e), ERROR_PATH_NOT_FOUND);
    EXPECT_NE(ListDirEntries(path("d/file"), e), 0);
}
