/*
 * Checks the rules that turn a backup task into the starting values of a restore, and those that
 * decide which restore options apply. The preset tests write a real task file into a temporary
 * folder and pass its path to RestorePresetFromBackupTask, so writing and reading the task are
 * exercised along with the rules. The remaining tests call pure functions with plain numbers and
 * flags and need no files.
 */
#include "restore/dialogs/RestoreRules.h"

#include "backup/task/BackupTask.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// Writes a task with one source folder and returns the file's path. The name holds only destMode
// (mode 3 gives b3.buj), so a second call with the same mode and folder replaces the earlier file;
// read each preset before writing the next.
QString backupTask(const QTemporaryDir &dir, int destMode, bool compress = false, bool asZip = false,
                   const QString &sourceDir = QStringLiteral("/home/u/docs"))
{
    BackupTask t;
    t.SetTaskDefaults();
    t.Settings.Destination = QStringLiteral("/mnt/bk");
    t.Settings.DestMode = destMode;
    t.Settings.UserZipName = QStringLiteral("Arch");
    t.Settings.ZipName = QStringLiteral("Arch");
    t.Settings.DriveId = QStringLiteral("Drv?");
    t.Settings.Compress = compress;
    t.Settings.CompressAsZip = asZip;
    auto source = std::make_unique<TExtensionList>(t.DefaultTimePeriod(), sdmNormal);
    source->VPath = source->SPath = sourceDir;
    t.SourceDirs.push_back(std::move(source));
    const QString file = dir.filePath(QStringLiteral("b%1.buj").arg(destMode));
    // A failed write is reported but does not stop the helper, so the path is returned even then.
    EXPECT_TRUE(t.WriteTaskFile(file));
    return file;
}

} // namespace

TEST(RestoreRules, PresetOfEachBackupLayout)
{
    QTemporaryDir dir;
    const QString root = GetDriveRoot(QStringLiteral("/home/u/docs"));
    const QString drive = GetDriveDirName(QStringLiteral("Drv?"), QStringLiteral("/home/u/docs"));
    // The source path without its root and leading slashes: "home/u/docs" if the root is "/",
    // "u/docs" if it is "/home". Computing it keeps the table valid whichever root GetDriveRoot
    // reports.
    const QString below = QStringLiteral("/home/u/docs").mid(root.size()).remove(QRegularExpression(QStringLiteral("^/+")));
    // The system's root is never proposed as a target: it is left for the user to choose.
    const QString rootTarget = root == QLatin1String("/") ? QString() : root;
    // Mode 3 expects the parent "/home/u", since restoring the backup's docs folder there lands on
    // /home/u/docs again. In modes 0 and 6 the target is empty and Origin is set instead. Mode 5
    // expects the archive to be named after the source folder, not "Arch".
    struct Case {
        int destMode;
        QString source;
        QString target;
        int layout;
        bool origin;
    } cases[] = {
        {0, "/mnt/bk", "", rlSeparate, true},
        {1, GetDestDir(1, "Drv?", "/mnt/bk", "/home/u/docs"), "/home/u/docs", rlSeparate, false},
        {2, "/mnt/bk", "/home/u/docs", rlSeparate, false},
        {3, "/mnt/bk", "/home/u", rlSeparate, false},
        {4, "/mnt/bk/Arch.zip", rootTarget, rlSingleZip, false},
        {5, "/mnt/bk/docs.zip", "/home/u/docs", rlSingleZip, false},
        {6, "/mnt/bk/" + drive + below + "/Arch.zip", "", rlZipPerFolder, true},
        {7, "/mnt/bk/" + below + "/Arch.zip", "/home/u/docs", rlZipPerFolder, false},
    };
    for (const Case &c : cases) {
        // "/docs" and "Lw?" are the fallbacks for a missing task; they differ from the expected
        // values, so a preset that wrongly fell back would be noticed.
        const TRestorePreset p = RestorePresetFromBackupTask(backupTask(dir, c.destMode), "/docs", "Lw?");
        EXPECT_EQ(p.Source, c.source) << c.destMode;
        EXPECT_EQ(p.Target, c.target) << c.destMode;
        EXPECT_EQ(p.Layout, c.layout) << c.destMode;
        EXPECT_EQ(p.Origin, c.origin) << c.destMode;
        EXPECT_EQ(p.DriveId, QStringLiteral("Drv?")) << c.destMode;
        EXPECT_FALSE(p.BuJobName.isEmpty());
    }
    // Row 1 takes its expected source from GetDestDir itself; this literal pins that value down.
    EXPECT_EQ(GetDestDir(1, "Drv?", "/mnt/bk", "/home/u/docs"), QStringLiteral("/mnt/bk/home/u/docs"));
}

TEST(RestoreRules, ASourceBelowTheRootNeverProposesTheRoot)
{
    QTemporaryDir dir;
    // One folder per source folder puts the copy below the source's parent: here the root.
    const TRestorePreset parent = RestorePresetFromBackupTask(backupTask(dir, 3, false, false, "/srv"), "/d", "Lw?");
    EXPECT_EQ(parent.Target, QString());
    EXPECT_FALSE(parent.Origin);
}

TEST(RestoreRules, UnpackKindAndAMissingBackupTask)
{
    QTemporaryDir dir;
    // Unpack is 0 without compression, 1 with it and 2 when the compressed files are zips.
    EXPECT_EQ(RestorePresetFromBackupTask(backupTask(dir, 2), "/d", "Lw?").Unpack, 0);
    EXPECT_EQ(RestorePresetFromBackupTask(backupTask(dir, 2, true), "/d", "Lw?").Unpack, 1);
    EXPECT_EQ(RestorePresetFromBackupTask(backupTask(dir, 2, true, true), "/d", "Lw?").Unpack, 2);
    // Without a readable task the job name and source stay empty, while target and drive id come
    // from the second and third arguments.
    const TRestorePreset none = RestorePresetFromBackupTask(dir.filePath("missing.buj"), "/home/u/Documents", "Lw?");
    EXPECT_TRUE(none.BuJobName.isEmpty());
    EXPECT_EQ(none.Target, QStringLiteral("/home/u/Documents"));
    EXPECT_EQ(none.Source, QString());
    EXPECT_EQ(none.Unpack, 2);
    EXPECT_EQ(none.DriveId, QStringLiteral("Lw?"));
}

TEST(RestoreRules, TimeUnitKeepsOlderAndNewer)
{
    // The expected values follow 3 + 2 * unit, plus 1 for "newer": unit 2 with mode 3 (older)
    // gives 7, unit 3 with mode 6 (newer) gives 10. Odd modes mean older, even ones newer.
    EXPECT_EQ(AgeModeForUnit(2, 3), 7);  // older than N days -> months
    EXPECT_EQ(AgeModeForUnit(2, 4), 8);  // newer than N days -> months
    EXPECT_EQ(AgeModeForUnit(0, 9), 3);
    EXPECT_EQ(AgeModeForUnit(3, 6), 10);
}

TEST(RestoreRules, OptionsFollowLayoutSourceAndFileSystem)
{
    const TRestoreOptionRules local = RestoreOptionRules(rlSeparate, false, fsExt4);
    EXPECT_TRUE(local.UnpackVisible && local.Perms && local.CreationTime && local.LocalOnly);
    // Streams are user attributes: where the file system keeps them; summaries never.
    EXPECT_TRUE(local.AltStreams);
    EXPECT_FALSE(local.Summary);
    EXPECT_TRUE(RestoreOptionRules(rlSeparate, false, fsNtfs).AltStreams);
    EXPECT_FALSE(RestoreOptionRules(rlSeparate, false, fsNtfs).Summary);
    EXPECT_FALSE(RestoreOptionRules(rlSeparate, false, fsFat).AltStreams);
    EXPECT_FALSE(RestoreOptionRules(rlSeparate, false, fsFat).Perms);
    // Same layout and file system as the first case, so the differences come from the FTP flag
    // alone.
    const TRestoreOptionRules ftp = RestoreOptionRules(rlSeparate, true, fsExt4);
    EXPECT_FALSE(ftp.Perms || ftp.CreationTime || ftp.LocalOnly);
    EXPECT_TRUE(ftp.UnpackVisible);
    const TRestoreOptionRules zip = RestoreOptionRules(rlSingleZip, false, fsExt4);
    EXPECT_FALSE(zip.UnpackVisible || zip.Perms || zip.Junctions || zip.LocalOnly);
}
