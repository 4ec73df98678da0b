/*
 * Tests the checks on a task's destination and sources: the form of the path, a destination at the
 * root of a source's drive, sources that clash in the chosen layout, and overlapping folders.
 * Drive lookups go through the replaceable DriveRoot, so those tests work with invented mount
 * points, while the overlap test builds real folders because it needs a link. Table rows that need
 * a task build a new one, so no row sees another's entries.
 */
#include "taskeditor/model/TaskChecks.h"

#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kv;

namespace {

// Two mounted drives, /srv/a and /srv/b, on the root file system.
QString fakeDriveRoot(const QString &path)
{
    // The slash is added before comparing, so /srv/ab does not count as part of /srv/a. The result
    // ends in "/": /srv/a/docs gives /srv/a/.
    for (const char *mount : {"/srv/a", "/srv/b"}) {
        const QString m = QString::fromLatin1(mount);
        if (path == m || path.startsWith(m + u'/'))
            return m + u'/';
    }
    return path.startsWith(u'/') ? QStringLiteral("/") : QString();
}

// Appends a source entry that the task then owns. Both paths get the same value, and IsAvailable
// is set by hand, so the folder need not exist.
void addDir(BackupTask &task, const QString &path, TSubDirMode mode = sdmNormal, const QString &volume = QString())
{
    auto dir = std::make_unique<TExtensionList>(task.DefaultTimePeriod(), mode);
    dir->VPath = dir->SPath = path;
    dir->VName = volume;
    dir->IsAvailable = true;
    task.SourceDirs.push_back(std::move(dir));
}

} // namespace

TEST(TaskChecks, DestinationPathsInLinuxForm)
{
    struct Row {
        const char *path;
        bool valid;
        const char *cleaned;
    };
    const Row rows[] = {
        {"", true, ""},
        {"/", true, "/"},
        {"/mnt/Backup /Set ", true, "/mnt/Backup/Set"},
        {"/mnt//x", true, "/mnt/x"},          // a doubled "/" collapses
        {"/mnt/x/", true, "/mnt/x"},
        {"//server/share/dir", true, "//server/share/dir"},
        {"smb://server/share/dir", true, "smb://server/share/dir"},
        {":BACKUP:/photos", true, ":BACKUP:/photos"},
        {"relative/dir", true, "relative/dir"},
        {"/mnt/a*b", false, "/mnt/a*b"},
        {"/mnt/a|b/c", false, "/mnt/a|b/c"},
        {"/mnt/x:y", false, "/mnt/x:y"},     // the character rule of FAT and SMB destinations stays
        {":BAD|NAME:/x", false, ":BAD|NAME:/x"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(TTaskChecks::IsValidDestPath(QString::fromUtf8(row.path)), row.valid);
        EXPECT_EQ(TTaskChecks::CleanDestPath(QString::fromUtf8(row.path)), QString::fromUtf8(row.cleaned));
    }
}

TEST(TaskChecks, MountPointOfASourceAsDestination)
{
    TTaskChecks checks;
    checks.DriveRoot = fakeDriveRoot;
    struct Row {
        int mode;
        const char *dest;
        bool selection;
        bool refused;
    };
    // The source is /srv/a/docs, so its mount point is /srv/a/. dmSepDrives and dmZipDriveSubdirs
    // accept that as destination; the other three modes listed refuse it, for dmFullPath shown
    // with and without the final slash.
    const Row rows[] = {
        {dmFullPath, "/srv/a", true, true},
        {dmFullPath, "/srv/a/", true, true},
        {dmOneFolder, "/srv/a", true, true},
        {dmZipSubdirs, "/srv/a", true, true},
        {dmSepDrives, "/srv/a", true, false},
        {dmZipDriveSubdirs, "/srv/a", true, false},
        {dmFullPath, "/srv/b", true, false},  // a mount point without a source
        {dmFullPath, "/srv/a/bu", true, false},
        {dmFullPath, "/srv/a", false, false}, // only while an entry is selected
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.mode) + " " + row.dest);
        BackupTask task;
        task.Settings.DestMode = row.mode;
        task.Settings.Destination = QString::fromLatin1(row.dest);
        addDir(task, QStringLiteral("/srv/a/docs"));
        EXPECT_EQ(checks.DestIsSourceDriveRoot(task, row.selection), row.refused);
        // Just the opening words are compared, so a row that is not refused here may still get a
        // different problem from StaticProblem.
        EXPECT_EQ(checks.StaticProblem(task, row.selection).startsWith(QStringLiteral("Your destination is the root")),
                  row.refused);
    }
}

TEST(TaskChecks, SourcesThatSuitTheLayout)
{
    TTaskChecks checks;
    checks.DriveRoot = fakeDriveRoot;
    struct Row {
        int mode;
        std::vector<std::pair<const char *, const char *>> dirs; // path, volume
        const char *add;
        bool refused;
    };
    // dmFullPath and dmOneZip refuse sources from two drives, but equal volume names, compared
    // without case, count as one drive. dmSepRootDirs refuses a repeated last folder name, again
    // without case: Data and data/ clash. The add path is not in the list yet but is judged along
    // with it.
    const std::vector<Row> rows = {
        {dmFullPath, {{"/srv/a/x", ""}, {"/srv/b/y", ""}}, "", true},
        {dmFullPath, {{"/srv/a/x", "DISK"}, {"/srv/b/y", "disk"}}, "", false},
        {dmSepDrives, {{"/srv/a/x", ""}, {"/srv/b/y", ""}}, "", false},
        {dmZipDriveSubdirs, {{"/srv/a/x", ""}, {"/srv/b/y", ""}}, "", false},
        {dmOneZip, {{"/srv/a/x", ""}}, "/srv/b/z", true},
        {dmOneZip, {{"/srv/a/x", ""}}, "/srv/a/z", false},
        {dmSepRootDirs, {{"/srv/a/A/Data", ""}, {"/srv/b/B/Data", ""}}, "", true},
        {dmSepRootDirs, {{"/srv/a/A/Data", ""}, {"/srv/b/B/data/", ""}}, "", true},
        {dmZipRootDirs, {{"/srv/a/A/Data", ""}, {"/srv/b/B/Other", ""}}, "", false},
        {dmSepRootDirs, {{"/srv/a/A/Data", ""}}, "/home/Data", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.mode) + " " + row.add);
        BackupTask task;
        task.Settings.DestMode = row.mode;
        for (const auto &[path, volume] : row.dirs)
            addDir(task, QString::fromLatin1(path), sdmNormal, QString::fromLatin1(volume));
        const QString problem = checks.MethodSourcesProblem(task, QString::fromLatin1(row.add), QString(), -1);
        EXPECT_EQ(!problem.isEmpty(), row.refused) << problem.toStdString();
    }
}

TEST(TaskChecks, OverlapOfDestinationAndSourcesAsTheRunSeesIt)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.path();
    QDir().mkpath(root + "/E/Backup/Docs");
    QDir().mkpath(root + "/src/in");
    QDir().mkpath(root + "/other");
    // /link/in and /src/in are the same folder, which comparing the path texts would not reveal.
    ASSERT_TRUE(QFile::link(root + "/src", root + "/link"));
    struct Row {
        int mode;
        QString source;
        TSubDirMode sourceMode;
        QString dest;
        bool refused;
    };
    // A source below the destination is refused for dmFullPath but accepted for dmSepDrives and
    // dmOneZip. A destination below the source is refused for dmFullPath, unless the source is in
    // sdmFiles mode.
    const Row rows[] = {
        {dmSepDrives, root + "/E/Backup/Docs", sdmNormal, root + "/E/Backup", false},
        {dmFullPath, root + "/E/Backup/Docs", sdmNormal, root + "/E/Backup", true},
        {dmOneZip, root + "/E/Backup/Docs", sdmNormal, root + "/E/Backup", false},
        {dmFullPath, root + "/src", sdmNormal, root + "/src/in", true},
        {dmFullPath, root + "/src", sdmFiles, root + "/src/in", false},   // single files
        {dmFullPath, root + "/src", sdmNormal, root + "/link/in", true},  // through a link
        {dmFullPath, root + "/src", sdmNormal, root + "/other", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE((row.dest + " / " + row.source).toStdString());
        BackupTask task;
        task.Settings.DestMode = row.mode;
        addDir(task, row.source, row.sourceMode);
        EXPECT_EQ(!TTaskChecks::OverlapProblem(task, row.dest).isEmpty(), row.refused);
    }
}

TEST(TaskChecks, OverlappingEntriesOfTheList)
{
    BackupTask task;
    // The results below are positions in this list: 0 for /d/Sub, 1 for /f, 2 for /e; -1 means no
    // overlap.
    addDir(task, QStringLiteral("/d/Sub"));
    addDir(task, QStringLiteral("/f"), sdmFiles);
    addDir(task, QStringLiteral("/e"));
    // Adding /d asks about its subfolder /d/Sub (both ways); /e/x lies in /e.
    EXPECT_EQ(FindOverlappingDir(task.SourceDirs, QStringLiteral("/d"), true, -1), 0);
    // With false, only entries that contain the new path are looked for, and /d/Sub does not
    // contain /d.
    EXPECT_EQ(FindOverlappingDir(task.SourceDirs, QStringLiteral("/d"), false, -1), -1);
    EXPECT_EQ(FindOverlappingDir(task.SourceDirs, QStringLiteral("/e/x"), false, -1), 2);
    // A files-mode entry holds no other.
    EXPECT_EQ(FindOverlappingDir(task.SourceDirs, QStringLiteral("/f/x"), false, -1), -1);
    EXPECT_EQ(FindOverlappingDir(task.SourceDirs, QStringLiteral("/dd"), true, -1), -1);
    // The last argument is the position to skip: without entry 2 nothing holds /e/x, so an entry
    // can be compared with the others and not with itself.
    EXPECT_EQ(FindOverlappingDir(task.SourceDirs, QStringLiteral("/e/x"), true, 2), -1);
}
