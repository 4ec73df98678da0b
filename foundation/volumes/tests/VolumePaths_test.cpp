/*
 * Checks how paths that start with a volume label, such as ":BACKUP:/dir", are resolved, toggled,
 * described and connected, against a scripted mount table instead of real drives. Machine supplies
 * the usual mounts, and the expected texts are built from the mount points it returns. The drive
 * prompt is a process-wide setting: ScriptedDrivePrompt installs itself when constructed and
 * uninstalls itself when destroyed, so its lifetime decides who answers a question. Its recorded
 * questions let a test prove both that something was asked and that nothing was.
 */
#include "foundation/program/KvTexts.h"
#include "foundation/run/ScriptedRunUi.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"
#include "foundation/volumes/WinNet.h"
#include "foundation/volumes/tests/ShareTestSupport.h"
#include "platform/tests/MountFixture.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace kv;
using kvtest::FixtureDevice;
using kvtest::MountFixture;
using kvtest::ScriptedDrivePrompt;

namespace {

// Three mounts cover the cases: a root, a stick labelled BACKUP and a data disk without a label.
// stick and data hold the mount points chosen by the fixture, so tests must build paths from them
// and not from fixed text.
struct Machine {
    MountFixture fx;
    QString stick, data;
    Machine()
    {
        fx.addMountAt(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/vda1"));
        stick = fx.addMount(QStringLiteral("stick"), QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"), backupStick());
        data = fx.addMount(QStringLiteral("data"), QStringLiteral("xfs"), QStringLiteral("/dev/sdc1"),
                           FixtureDevice{QStringLiteral("sdc1"), QString(), QString(), false, false});
    }
    // Static, because the FileSystems test needs the same labelled device without the rest of a
    // Machine.
    static FixtureDevice backupStick()
    {
        return FixtureDevice{QStringLiteral("sdb1"), QStringLiteral("BACKUP"), QStringLiteral("1A2B-3C4D"), true, true};
    }
};

} // namespace

TEST(VolumePaths, ResolveWithoutPrompt)
{
    Machine m;
    // The rows pin three rules. Labels match without regard to case, and the reported volume keeps
    // the spelling of the path (":backup:/" gives "backup"). A bare ":BACKUP:" resolves to the
    // mount point with a slash added. A path that cannot be resolved comes back unchanged.
    struct Row {
        QString path;
        quint8 result;
        QString resolved, volume;
    } rows[] = {
        {QStringLiteral(":BACKUP:/photos/2024"), vpResolved, m.stick + QStringLiteral("/photos/2024"), QStringLiteral("BACKUP")},
        {QStringLiteral(":backup:/"), vpResolved, m.stick + u'/', QStringLiteral("backup")},
        {QStringLiteral(":BACKUP:"), vpResolved, m.stick + u'/', QStringLiteral("BACKUP")},
        {QStringLiteral(":OTHER:/x"), vpNotFound, QStringLiteral(":OTHER:/x"), QString()},
        {QStringLiteral("::/x"), vpNotFound, QStringLiteral("::/x"), QString()},
        {QString(), vpNotFound, QString(), QString()},
        {QStringLiteral("/home/u"), vpNoVolumePath, QStringLiteral("/home/u"), QString()},
        {QStringLiteral("//srv/share"), vpNoVolumePath, QStringLiteral("//srv/share"), QString()},
    };
    ScriptedDrivePrompt prompt;  // must never be asked
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path.toStdString());
        // The volume starts as "junk", so the rows that expect an empty name prove that the call
        // overwrites it and does not merely leave it alone.
        QString path = r.path, volume = QStringLiteral("junk");
        EXPECT_EQ(ResolveVolumePath(path, volume, false), r.result);
        EXPECT_EQ(path, r.resolved);
        EXPECT_EQ(volume, r.volume);
        // Available means anything but vpNotFound: a plain path such as "/home/u", or a share that
        // is not mounted here, counts as available too.
        EXPECT_EQ(IsVolumePathAvailable(r.path), r.result != vpNotFound);
        EXPECT_EQ(ExpandVolumePath(r.path, false), r.resolved);
    }
    EXPECT_TRUE(prompt.retryQuestions.isEmpty());
    EXPECT_EQ(ExtractVolumeName(QStringLiteral(":BACKUP:/x")), "BACKUP");
    EXPECT_EQ(ExtractVolumeName(QStringLiteral("/x")), QString());
}

TEST(VolumePaths, ResolveAsksToInsertTheMedium)
{
    Machine m;
    // Takes the stick out of the mount table, so the label lookup fails until the mount is added
    // back below.
    m.fx.removeMount(m.stick);
    ScriptedDrivePrompt prompt;

    // Cancel: not found, the path stays.
    QString path = QStringLiteral(":BACKUP:/photos"), volume;
    EXPECT_EQ(ResolveVolumePath(path, volume, true), vpNotFound);
    EXPECT_EQ(path, ":BACKUP:/photos");
    ASSERT_EQ(prompt.retryQuestions.size(), 1);
    EXPECT_EQ(prompt.retryQuestions[0], "Volume \"BACKUP\" not found!\nPlease insert medium!");

    // Retry twice; the stick is plugged in before the second Retry.
    prompt.retryQuestions.clear();
    // The call number is the size of retryQuestions, hence the clear above: the first question is
    // call 1 again. Call 1 answers Retry with the stick still missing, the lookup fails, and call
    // 2 adds the mount before the third lookup finds it. No device data is passed this time, so
    // the label given by Machine must outlive removeMount.
    prompt.onRetry = [&](int call) {
        if (call == 2)
            m.fx.addMountAt(m.stick, QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"));
        return true;
    };
    EXPECT_EQ(ResolveVolumePath(path, volume, true), vpResolved);
    EXPECT_EQ(path, m.stick + QStringLiteral("/photos"));
    EXPECT_EQ(volume, "BACKUP");
    EXPECT_EQ(prompt.retryQuestions.size(), 2);
}

TEST(VolumePaths, ResolveWithoutAnInstalledPromptNeverBlocks)
{
    Machine m;
    QString path = QStringLiteral(":MISSING:/x"), volume;
    // Asking is allowed here, but no prompt object exists in this test. The call has to return
    // vpNotFound at once, as a wait for an answer would hang an unattended run.
    EXPECT_EQ(ResolveVolumePath(path, volume, true), vpNotFound);
}

TEST(VolumePaths, FullDestinationsStartAtTheRootOrAtAVolume)
{
    // Only the start of the path decides. The smb scheme matches in either case, while "~/backup"
    // counts as relative because the tilde is not taken as a home folder.
    const struct {
        const char *path;
        bool full;
    } rows[] = {{"/media/usb/backup", true}, {"//server/share/dir", true}, {"smb://server/share", true},
                {"SMB://server/share", true}, {":USB:/backup", true}, {"reldir", false}, {"relative/dir", false},
                {"./dir", false}, {"../dir", false}, {"~/backup", false}, {"", false}};
    for (const auto &r : rows)
        EXPECT_EQ(IsFullDestPath(QString::fromUtf8(r.path)), r.full) << r.path;
}

TEST(VolumePaths, ToggleBothWays)
{
    Machine m;
    ScriptedDrivePrompt prompt;
    EXPECT_EQ(ToggleVolumePath(m.stick + QStringLiteral("/photos/2024")), ":BACKUP:/photos/2024");
    // The mount point itself has nothing after it, yet the volume form still ends in a slash, the
    // same shape that ":BACKUP:/" has as input.
    EXPECT_EQ(ToggleVolumePath(m.stick), ":BACKUP:/");
    EXPECT_EQ(ToggleVolumePath(QStringLiteral(":BACKUP:/photos/2024")), m.stick + QStringLiteral("/photos/2024"));
    EXPECT_TRUE(prompt.errors.isEmpty());

    // No label on the data disk: the error names its drive.
    EXPECT_EQ(ToggleVolumePath(m.data + QStringLiteral("/x")), QString());
    ASSERT_EQ(prompt.errors.size(), 1);
    EXPECT_EQ(prompt.errors[0], "No volume name available for " + m.data);

    // A missing volume, cancelled.
    EXPECT_EQ(ToggleVolumePath(QStringLiteral(":OTHER:/x")), QString());
    // The scripted prompt answers Cancel unless onRetry is set, so one question is asked and the
    // result is empty.
    EXPECT_EQ(prompt.retryQuestions.size(), 1);
}

TEST(VolumePaths, ReplaceDriveByVolume)
{
    Machine m;
    EXPECT_EQ(ReplaceDriveByVolume(m.stick + QStringLiteral("/a"), QStringLiteral("BACKUP")), ":BACKUP:/a");
    // An empty volume name means there is nothing to put in, and the path stays as it is.
    EXPECT_EQ(ReplaceDriveByVolume(m.stick + QStringLiteral("/a"), QString()), m.stick + QStringLiteral("/a"));
    // The volume is not mounted there: the path lies on another file system and stays.
    EXPECT_EQ(ReplaceDriveByVolume(m.data + QStringLiteral("/a"), QStringLiteral("BACKUP")), m.data + QStringLiteral("/a"));
    EXPECT_EQ(ReplaceDriveByVolume(QStringLiteral("//srv/sh/a"), QStringLiteral("BACKUP")), "//srv/sh/a");
}

TEST(VolumePaths, DestDirForEachDirectoryMode)
{
    Machine m;
    const QString src = m.stick + QStringLiteral("/photos/2024");
    // Drops the leading slash, so that appending to "/dest/" gives no double slash:
    // "/m/stick/photos/2024" would become "m/stick/photos/2024".
    const QString whole = src.mid(1);
    // For a local source, modes 0 and 4 to 6 put a drive folder before the path inside the volume,
    // 1 and 7 keep the whole path, 2 adds nothing and 3 keeps the last component. A network source
    // has no drive folder: mode 0 keeps server and share, mode 1 drops both. Without a label the
    // mount point serves as the name, with slashes turned into underscores, so "/m/data" would
    // give "Drvm_data"; the root file system is called "root".
    struct Row {
        int mode;
        QString source, dest;
    } rows[] = {
        {0, src, QStringLiteral("/dest/DrvBACKUP/photos/2024")},
        {1, src, QStringLiteral("/dest/") + whole},
        {2, src, QStringLiteral("/dest/")},
        {3, src, QStringLiteral("/dest/2024")},
        {4, src, QStringLiteral("/dest/DrvBACKUP/photos/2024")},
        {5, src, QStringLiteral("/dest/DrvBACKUP/photos/2024")},
        {6, src, QStringLiteral("/dest/DrvBACKUP/photos/2024")},
        {7, src, QStringLiteral("/dest/") + whole},
        {0, QStringLiteral("/usr/share/doc"), QStringLiteral("/dest/Drvroot/usr/share/doc")},
        {0, m.data + QStringLiteral("/x"), QStringLiteral("/dest/Drv") + m.data.mid(1).replace(u'/', u'_') + QStringLiteral("/x")},
        {0, m.stick, QStringLiteral("/dest/DrvBACKUP/")},
        {3, QStringLiteral("/"), QStringLiteral("/dest/")},  // only a drive: an empty last component
        {0, QStringLiteral("//srv/share/docs"), QStringLiteral("/dest/srv/share/docs")},
        {1, QStringLiteral("//srv/share/docs"), QStringLiteral("/dest/docs")},
        {3, QStringLiteral("//srv/share/docs/a"), QStringLiteral("/dest/a")},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE((QString::number(r.mode) + u' ' + r.source).toStdString());
        EXPECT_EQ(GetDestDir(r.mode, QStringLiteral("Drv?"), QStringLiteral("/dest"), r.source), r.dest);
    }
}

TEST(VolumePaths, DriveDirNames)
{
    Machine m;
    // The question mark marks where the volume name goes, at either end of the id. Without one the
    // name is appended, so "Drive_" gives "Drive_BACKUP/". Network and relative paths have no
    // drive name and only gain a closing slash.
    struct Row {
        QString id, path, dir, extracted;
    } rows[] = {
        {QStringLiteral("Drv?"), m.stick + QStringLiteral("/x"), QStringLiteral("DrvBACKUP/"), QStringLiteral("BACKUP")},
        {QStringLiteral("?-disk"), m.stick, QStringLiteral("BACKUP-disk/"), QStringLiteral("BACKUP")},
        {QStringLiteral("Drive_"), m.stick, QStringLiteral("Drive_BACKUP/"), QString()},
        {QStringLiteral("Drv?"), QStringLiteral("/usr"), QStringLiteral("Drvroot/"), QStringLiteral("root")},
        {QStringLiteral("Drv?"), QStringLiteral("//server/share/dir"), QStringLiteral("server/share/dir/"), QString()},
        {QStringLiteral("Drv?"), QStringLiteral("relative/dir"), QStringLiteral("relative/dir/"), QString()},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE((r.id + u' ' + r.path).toStdString());
        EXPECT_EQ(GetDriveDirName(r.id, r.path), r.dir);
        // Reading the name back is checked where a name is expected, and also for an id without a
        // question mark, where the result must be empty: "Drive_BACKUP/" gives nothing back. The
        // network and relative rows meet neither condition, so nothing is pinned for them.
        if (!r.extracted.isEmpty() || !r.id.contains(u'?')) {
            EXPECT_EQ(ExtractDriveLetter(r.dir, r.id), r.extracted);
        }
    }
}

TEST(VolumePaths, DefaultDriveIdFollowsTheLanguage)
{
    // Both scopes live until the end of the test and the second replaces the language of the
    // first, so each expectation has to follow its own scope directly.
    kvtest::LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(GetDefaultDriveId(), "Lw?");
    kvtest::LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(GetDefaultDriveId(), "Drv?");
}

TEST(VolumePaths, FileSystems)
{
    MountFixture fx;
    fx.addMountAt(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/vda1"));
    fx.addMount(QStringLiteral("stick"), QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"), Machine::backupStick());
    // Listed in the mount table, but its folder is deleted on the next line. The entry alone must
    // not make the file system count as available.
    const QString gone = fx.addMount(QStringLiteral("gone"), QStringLiteral("ext4"), QStringLiteral("/dev/sdx1"));
    QDir(gone).removeRecursively();
    // Local types without a value of their own, such as xfs, zfs or tmpfs, are reported as fsExt4,
    // so that value means more than ext4. Network types all fall together into fsRemote.
    struct Row {
        const char *type;
        TFileSystem fs;
        const char *name;
    } rows[] = {
        {"ext4", fsExt4, "Ext4"},   {"ext3", fsExt4, "Ext4"},     {"btrfs", fsBTRFS, "BTRFS"},
        {"vfat", fsFat, "FAT/FAT32"}, {"msdos", fsFat, "FAT/FAT32"}, {"exfat", fsExtFat, "exFAT"},
        {"ntfs3", fsNtfs, "NTFS"},  {"ntfs", fsNtfs, "NTFS"},     {"xfs", fsExt4, "Ext4"},
        {"zfs", fsExt4, "Ext4"},    {"tmpfs", fsExt4, "Ext4"},    {"f2fs", fsExt4, "Ext4"},
        {"nfs", fsRemote, "Remote"}, {"nfs4", fsRemote, "Remote"}, {"cifs", fsRemote, "Remote"},
        {"fuse.sshfs", fsRemote, "Remote"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        // Each type gets its own mount point, for example "fs-ext4", so that no row sees the mount
        // of another. The "/dir" below it is not created: the mount that covers a path decides,
        // not whether the path exists.
        const QString mp = fx.addMount(QStringLiteral("fs-") + QString::fromLatin1(r.type), QString::fromLatin1(r.type),
                                       QStringLiteral("src"));
        EXPECT_EQ(GetFileSystem(mp + QStringLiteral("/dir")), r.fs);
        EXPECT_EQ(FileSystemName(GetFileSystem(mp)), r.name);
    }
    EXPECT_EQ(GetFileSystem(QStringLiteral(":BACKUP:/x")), fsFat);
    EXPECT_EQ(GetFileSystem(QStringLiteral(":MISSING:/x")), fsNotAvail);
    EXPECT_EQ(GetFileSystem(QString()), fsNotAvail);
    EXPECT_EQ(GetFileSystem(gone + QStringLiteral("/x")), fsNotAvail);
    // Nothing is mounted for this share; the form of the path is enough to call it remote.
    EXPECT_EQ(GetFileSystem(QStringLiteral("//server/share")), fsRemote);
    EXPECT_EQ(FileSystemName(fsNotAvail), "n/a");
    EXPECT_EQ(FileSystemName(fsCryptomat), "CryptomatorFS");
    EXPECT_EQ(FileSystemName(fsReFS), "ReFS");
    EXPECT_EQ(FileSystemName(fsLtfs), "LTFS");
}

TEST(VolumePaths, LocalFileSystemTypes)
{
    // FUSE types count as not local even when a disk may lie behind them: fuseblk is what ntfs-3g
    // shows for a local NTFS partition.
    const struct {
        const char *type;
        bool local;
    } rows[] = {{"ext4", true},      {"xfs", true},         {"btrfs", true},       {"tmpfs", true},
                {"vfat", true},      {"nfs4", false},       {"cifs", false},       {"fuse.sshfs", false},
                {"fuse.rclone", false}, {"fuseblk", false}, {"fuse.encfs", false}, {"9p", false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(IsLocalFileSystemType(QString::fromLatin1(r.type)), r.local);
    }
}

// Each file counts by the file system that holds it: a network mount below a local folder is
// not local, whatever its parent is.
TEST(VolumePaths, LocalIsDecidedPerFileSystem)
{
    MountFixture fx;
    fx.addMountAt(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/vda1"));
    const QString local = fx.root() + QStringLiteral("/mnt/local");
    QDir().mkpath(local);
    const QString net = fx.addMount(QStringLiteral("net"), QStringLiteral("nfs4"), QStringLiteral("srv:/export"));
    // The fixture only writes a table entry for net. Mounting a real tmpfs there makes the folder
    // a separate file system for the kernel as well, which needs privileges, hence the skip.
    kvtest::TmpfsMount mount(net);
    if (!mount.mounted())
        GTEST_SKIP() << "no privilege to mount a file system";
    // Has to come after the mount: a folder made before it would be hidden beneath the tmpfs.
    QDir().mkpath(net + QStringLiteral("/sub"));
    // One object answers all the questions, so going from local to net and back also shows that an
    // answer for one file system does not carry over to the other. Paths that do not exist yet
    // take the answer of the folder above them; a relative name is not local.
    TLocalFileSystems fs;
    EXPECT_TRUE(fs.IsLocal(local));
    EXPECT_FALSE(fs.IsLocal(net + QStringLiteral("/sub")));
    EXPECT_FALSE(fs.IsLocal(net + QStringLiteral("/sub/not-yet/file")));
    EXPECT_TRUE(fs.IsLocal(local + QStringLiteral("/not-yet/file")));
    EXPECT_FALSE(fs.IsLocal(QStringLiteral("relative/name")));
}

TEST(VolumePaths, DestinationInfo)
{
    Machine m;
    const QString nfs = m.fx.addMount(QStringLiteral("nfs"), QStringLiteral("nfs"), QStringLiteral("nas:/b"));
    const QString gone = m.fx.addMount(QStringLiteral("gone"), QStringLiteral("ext4"), QStringLiteral("/dev/sdx1"));
    QDir(gone).removeRecursively();
    // Fixes the space at 1.5 GiB free (1536 times 2 to the power of 20) of 8 GiB, so that the text
    // does not depend on the disk the test runs on.
    m.fx.fixSpace(1536LL << 20, 8LL << 30);
    const QString space = QStringLiteral(" (") + SizeToStr(1536LL << 20) + QStringLiteral(" free of ") + SizeToStr(8LL << 30) + u')';
    // State 0 is a local drive, 1 a server and 2 not available. Only the volume path names the
    // mount point in its text, since a plain path already shows where it leads. Space is given for
    // local drives only.
    struct Row {
        QString path;
        int state;
        QString text;
    } rows[] = {
        {QStringLiteral(":BACKUP:/dir"), 0, QStringLiteral("Backup destination on local drive ") + m.stick + space},
        {QStringLiteral(":MISSING:/dir"), 2, QStringLiteral("Backup destination not available")},
        {m.stick + QStringLiteral("/dir"), 0, QStringLiteral("Backup destination on local drive") + space},
        {nfs + QStringLiteral("/dir"), 1, QStringLiteral("Backup destination on server")},
        {QStringLiteral("//srv/share/dir"), 1, QStringLiteral("Backup destination on server")},
        {gone + QStringLiteral("/dir"), 2, QStringLiteral("Backup destination not available")},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path.toStdString());
        // Not one of the expected states, so a call that forgets to set it fails the row.
        int state = -1;
        EXPECT_EQ(GetDestinationInfo(r.path, state), r.text);
        EXPECT_EQ(state, r.state);
        EXPECT_EQ(DestinationInfoText(r.path), r.text);
    }
}

TEST(VolumePaths, ConnectDestinationLocalAndRemovable)
{
    Machine m;
    ScriptedDrivePrompt prompt;
    // PrepareDestination rewrites path in place, so it is set anew before each new case. The last
    // argument is quiet: true fails without a question, false asks.
    QString path = QStringLiteral(":BACKUP:/dir");
    EXPECT_TRUE(PrepareDestination(QStringLiteral("Task"), path, true));
    EXPECT_EQ(path, m.stick + QStringLiteral("/dir"));
    path = m.data;
    EXPECT_TRUE(PrepareDestination(QStringLiteral("Task"), path, false));
    path = QStringLiteral(":MISSING:/dir");
    EXPECT_FALSE(PrepareDestination(QStringLiteral("Task"), path, true));
    EXPECT_TRUE(prompt.retryQuestions.isEmpty());  // quiet: not asked
    EXPECT_FALSE(PrepareDestination(QStringLiteral("Task"), path, false));
    EXPECT_EQ(prompt.retryQuestions.size(), 1);
    // A card reader without a card: the slot is mounted but gone.
    const QString gone = m.fx.addMount(QStringLiteral("gone"), QStringLiteral("vfat"), QStringLiteral("/dev/sdx1"));
    QDir(gone).removeRecursively();
    path = gone;
    EXPECT_FALSE(PrepareDestination(QStringLiteral("Task"), path, true));
}

TEST(VolumePaths, ConnectDestinationAsksForTheSharePassword)
{
    Machine m;
    kvtest::FakeGio gio(m.fx.gvfsDir(), QStringLiteral("secret"));
    ScriptedDrivePrompt prompt;

    // Quiet: nobody to ask, no mount tried.
    QString path = QStringLiteral("//nas/backup/daily");
    EXPECT_FALSE(ConnectDestination(QStringLiteral("Task 1"), QStringLiteral("alice"), QString(), path, true));
    EXPECT_TRUE(prompt.passwordQuestions.isEmpty());
    EXPECT_TRUE(gio.calls().isEmpty());

    // Cancelled.
    EXPECT_FALSE(ConnectDestination(QStringLiteral("Task 1"), QStringLiteral("alice"), QString(), path, false));
    ASSERT_EQ(prompt.passwordQuestions.size(), 1);
    EXPECT_EQ(prompt.passwordQuestions[0],
              "Task 1|Network connection to \"//nas/backup/daily\" for user \"alice\" requires a password!");

    // Answered: mounted, and the path becomes the share's local folder.
    prompt.passwords = {QStringLiteral("secret")};
    EXPECT_TRUE(ConnectDestination(QStringLiteral("Task 1"), QStringLiteral("alice"), QString(), path, false));
    EXPECT_EQ(path, m.fx.gvfsDir() + QStringLiteral("/smb-share:server=nas,share=backup,user=alice/daily"));
    // The account stays in process-wide state after the connection. The closing disconnect clears
    // it together with share and user, so that later tests do not find alice's account.
    EXPECT_EQ(GetNetAccount().Username, "alice");
    EXPECT_EQ(GetNetAccount().Password, "secret");
    (void)DisconnectNetworkShare();
}

TEST(VolumePaths, ProgramFilesAndRemovableDrives)
{
    Machine m;
    // The names match without regard to case, but only while the first argument is true; with
    // false the same name is an ordinary file.
    EXPECT_TRUE(IsProgramControlFile(true, QStringLiteral("$timestamp.KVU")));
    EXPECT_TRUE(IsProgramControlFile(true, QStringLiteral("VssBackupDoc.xml")));
    EXPECT_FALSE(IsProgramControlFile(false, QStringLiteral("$TimeStamp.kvu")));
    EXPECT_FALSE(IsProgramControlFile(true, QStringLiteral("other.kvu")));
    EXPECT_TRUE(IsLinkFile(QStringLiteral("/a/b.KvLink")));
    // Here "kvlink" is the whole file name and not an extension, so it is no link file.
    EXPECT_FALSE(IsLinkFile(QStringLiteral("/a/kvlink")));
    EXPECT_TRUE(IsRemovableDrive(m.stick + QStringLiteral("/x")));
    EXPECT_FALSE(IsRemovableDrive(m.data));
    EXPECT_TRUE(IsRemovableDrive(QStringLiteral("relative")));  // no root folder
}

TEST(VolumePaths, ARunsDisplayAnswersTheDriveQuestions)
{
    Machine m;
    m.fx.removeMount(m.stick);
    // The order of these three matters: the scope points to the adapter and the adapter uses ui.
    // They are destroyed in reverse, so neither is gone while something still refers to it.
    TScriptedRunUi ui;
    RunUiDrivePrompt adapter(ui);
    DrivePromptScope scope(&adapter);

    ui.OptionAnswers = {0, 1};  // Retry, then Cancel
    QString path = QStringLiteral(":BACKUP:/x"), volume;
    EXPECT_EQ(ResolveVolumePath(path, volume, true), vpNotFound);
    // Each failed lookup asks once: the first answer repeats the lookup, the second gives up,
    // which makes two questions.
    EXPECT_EQ(ui.QuestionCount(), 2);
    EXPECT_EQ(ui.Calls().first(), "Option: Missing volume | Volume \"BACKUP\" not found!\nPlease insert medium!");

    EXPECT_EQ(ToggleVolumePath(m.data), QString());
    EXPECT_TRUE(ui.Calls().contains("Error: No volume name available for " + m.data));

    // The share password goes through the display's password question.
    ui.Passwords = {QStringLiteral("pw")};
    QString user = QStringLiteral("alice"), password;
    // Calls the adapter directly, so the way from the account question to the display is tested
    // without mounting a share.
    EXPECT_TRUE(adapter.credentials(QStringLiteral("//nas/backup"), user, password));
    EXPECT_EQ(password, "pw");
    EXPECT_EQ(ui.Calls().last(), "Password: Network share");
}
