// Which backup folder removing a source may delete, and when deleting is offered at all.
#include "taskeditor/model/BackupFolderRemoval.h"

#include "backup/task/ExtensionList.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/volumes/VolumePaths.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Gives SPath and VPath the same text, so the tests describe plain paths whichever of the two is
// read.
TSourceDirs sources(const QStringList &APaths)
{
    TSourceDirs dirs;
    for (const QString &path : APaths) {
        auto dir = std::make_unique<TExtensionList>(TTimePeriod{}, sdmNormal);
        dir->SPath = path;
        dir->VPath = path;
        dirs.push_back(std::move(dir));
    }
    return dirs;
}

} // namespace

// Runs a table in which the first source is the one to be removed and the others are there to
// collide with its backup folder or not. Refusals come from the method, from clearing, from
// overlapping folders or from a root that is empty.
TEST(BackupFolderRemoval, DeletingIsOfferedOnlyForAFolderOfItsOwnStrictlyBelowTheRoot)
{
    struct Row {
        const char *name;
        bool ftp;
        int mode;
        bool clear;
        QStringList sources;
        QString root;
        bool offered;
    };
    // Some rows mark the borders: "/home/u/a" beside "/home/u/ab" is offered, as a shared prefix
    // is not a shared folder, whereas "/home/u" beside "/home/u/b" is refused in either order.
    const Row rows[] = {
        {"full path, two sources", false, dmFullPath, false, {"/home/u/a", "/home/u/b"}, "/mnt/bk", true},
        {"one folder per drive", false, dmSepDrives, false, {"/home/u/a", "/home/u/b"}, "/mnt/bk", true},
        {"last folder", false, dmSepRootDirs, false, {"/home/u/a", "/srv/b"}, "/mnt/bk", true},
        {"one folder: the root itself", false, dmOneFolder, false, {"/home/u/a", "/home/u/b"}, "/mnt/bk", false},
        {"cleared before a run", false, dmFullPath, true, {"/home/u/a", "/home/u/b"}, "/mnt/bk", false},
        {"zip", false, dmOneZip, false, {"/home/u/a"}, "/mnt/bk", false},
        {"zip by folder", false, dmZipSubdirs, false, {"/home/u/a"}, "/mnt/bk", false},
        {"source inside the destination", false, dmFullPath, false, {"/mnt/bk/in", "/home/u/b"}, "/mnt/bk", false},
        {"other source below it", false, dmFullPath, false, {"/home/u", "/home/u/b"}, "/mnt/bk", false},
        {"other source above it", false, dmFullPath, false, {"/home/u/b", "/home/u"}, "/mnt/bk", false},
        {"same last folder name", false, dmSepRootDirs, false, {"/home/u/docs", "/srv/docs"}, "/mnt/bk", false},
        {"sibling with a common prefix", false, dmFullPath, false, {"/home/u/a", "/home/u/ab"}, "/mnt/bk", true},
        {"ftp folder", true, dmFullPath, false, {"/home/u/a", "/home/u/b"}, "backup", true},
        {"ftp folder with slashes", true, dmFullPath, false, {"/home/u/a"}, "/backup/pc/", true},
        {"ftp: empty folder is the server root", true, dmFullPath, false, {"/home/u/a"}, "", false},
        {"ftp: slash is the server root", true, dmFullPath, false, {"/home/u/a"}, "/", false},
        {"ftp one folder", true, dmOneFolder, false, {"/home/u/a"}, "backup", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TBackupTaskSettings s;
        s.BuFtp = row.ftp;
        s.DestMode = row.mode;
        s.ClearDest = row.clear;
        s.DriveId = QStringLiteral("Drv?");
        const TSourceDirs dirs = sources(row.sources);
        // Index 0 picks the first source; the root is passed in directly, so s.Destination can
        // stay unset.
        const TBackupFolder folder = BackupFolderOf(s, dirs, 0, row.root);
        EXPECT_EQ(folder.Offered, row.offered);
        // Holds for refused rows too: the kind of target is reported whether or not deleting is
        // offered.
        EXPECT_EQ(folder.Ftp, row.ftp);
    }
}

TEST(BackupFolderRemoval, TheFolderIsWhereTheLayoutPutsTheBackup)
{
    TBackupTaskSettings s;
    s.DestMode = dmFullPath;
    const TSourceDirs dirs = sources({"/home/u/a", "/home/u/b"});
    // The trailing slash of the root must not show up twice: "/mnt/bk/" and "/home/u/b" meet in a
    // single slash.
    EXPECT_EQ(BackupFolderOf(s, dirs, 1, QStringLiteral("/mnt/bk/")).Folder, QStringLiteral("/mnt/bk/home/u/b"));
    s.DestMode = dmSepDrives;
    s.DriveId = QStringLiteral("Drv?");
    // The expected text comes from GetDestDir instead of a literal, which ties the folder to be
    // deleted to the layout function.
    EXPECT_EQ(BackupFolderOf(s, dirs, 0, QStringLiteral("/mnt/bk")).Folder,
              withoutTrailingDelimiters(GetDestDir(dmSepDrives, s.DriveId, QStringLiteral("/mnt/bk"), "/home/u/a")));
    // On FTP the folder is given below the root, as the server is entered there.
    s.BuFtp = true;
    s.DestMode = dmSepRootDirs;
    EXPECT_EQ(BackupFolderOf(s, dirs, 0, QStringLiteral("/backup/pc/")).Folder, QStringLiteral("a"));
    // Index 5 lies beyond the two sources and must be refused rather than read.
    EXPECT_EQ(BackupFolderOf(s, dirs, 5, QStringLiteral("/backup")).Offered, false);
}

TEST(BackupFolderRemoval, TheRootTextExpandsPlaceholdersAndUsesSlashesOnFtp)
{
    TBackupTaskSettings s;
    s.Destination = QStringLiteral("/mnt/bk/%mode%/");
    // Settings left at their default mode expand %mode% to "Updt", and the slash at the end is
    // dropped.
    EXPECT_EQ(DestinationRootText(s, {}), QStringLiteral("/mnt/bk/Updt"));
    s.BuFtp = true;
    s.FtpPar.Directory = QStringLiteral("backup\\pc/");
    // The backslash in the server folder turns into a slash, and the trailing slash goes.
    EXPECT_EQ(DestinationRootText(s, {}), QStringLiteral("backup/pc"));
}
