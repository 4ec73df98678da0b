// The destination field's rules and the settings environment on a mount table played from
// fixture files: an ext4 root, a labelled vfat stick, exfat, btrfs and an nfs share.
#include "taskeditor/model/DestinationRules.h"
#include "taskeditor/model/SettingsRules.h"

#include "backup/task/BackupTask.h"
#include "platform/tests/MountFixture.h"

#include <gtest/gtest.h>

using namespace kv;
using kvtest::FixtureDevice;
using kvtest::MountFixture;

namespace {

// Sets up the mounts for one test and keeps the path of each, apart from the root, for building
// expectations. Stick and other come with a device entry, whose second text is the volume label;
// card, pool and net have none, so they serve as mounts without a label.
struct Machine {
    MountFixture fx;
    QString stick, other, exfat, btrfs, nfs;
    Machine()
    {
        fx.addMountAt(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/vda1"));
        stick = fx.addMount(QStringLiteral("stick"), QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"),
                            FixtureDevice{QStringLiteral("sdb1"), QStringLiteral("BACKUP"), QStringLiteral("1A2B"), true, true});
        other = fx.addMount(QStringLiteral("other"), QStringLiteral("ext4"), QStringLiteral("/dev/sdc1"),
                            FixtureDevice{QStringLiteral("sdc1"), QStringLiteral("OTHER"), QStringLiteral("77"), false, false});
        exfat = fx.addMount(QStringLiteral("card"), QStringLiteral("exfat"), QStringLiteral("/dev/sdd1"));
        btrfs = fx.addMount(QStringLiteral("pool"), QStringLiteral("btrfs"), QStringLiteral("/dev/sde1"));
        nfs = fx.addMount(QStringLiteral("net"), QStringLiteral("nfs4"), QStringLiteral("srv:/export"));
        // The folders have to exist on disk, since canonicalPath returns an empty string for a
        // missing one and the comparison would then prove nothing.
        QDir().mkpath(stick + QStringLiteral("/x/deeper"));
    }
};

} // namespace

// Follows a path out of volume form for browsing and back again. The start folder turns the label
// into the mount and stops before the placeholder, so ":BACKUP:/x/%date%" opens x on the stick.
// The way back restores the label if the old text had it and the picked folder is on that volume.
TEST(DestinationRules, BrowsingAVolumePathStaysInVolumeForm)
{
    Machine m;
    const QString text = QStringLiteral(":BACKUP:/x/%date%");
    EXPECT_EQ(QDir(DestBrowseStart(text, QStringLiteral("/home/u"))).canonicalPath(),
              QDir(m.stick + QStringLiteral("/x")).canonicalPath());
    EXPECT_EQ(DestBrowseResult(text, m.stick + QStringLiteral("/x/deeper")), QStringLiteral(":BACKUP:/x/deeper"));
    // The pick lies on another mount, so the label no longer fits and the plain path is kept.
    EXPECT_EQ(DestBrowseResult(text, m.other + QStringLiteral("/y")), m.other + QStringLiteral("/y"));
    EXPECT_EQ(DestBrowseResult(m.stick + QStringLiteral("/x"), m.stick + QStringLiteral("/x/deeper")),
              m.stick + QStringLiteral("/x/deeper"))
        << "a drive path stays a drive path";
    // A volume that is not mounted (the prompt is cancelled) starts at the default folder.
    EXPECT_EQ(DestBrowseStart(QStringLiteral(":GONE:/x"), QStringLiteral("/home/u")), QStringLiteral("/home/u"));
    EXPECT_EQ(DestBrowseStart(QString(), QStringLiteral("/home/u")), QStringLiteral("/home/u"));
}

TEST(DestinationRules, PlaceholderDriveIdAndHistory)
{
    int caret = -1;
    // Position 3 lies after "/bu"; the six characters of "%date%" move the caret to 9.
    EXPECT_EQ(InsertPlaceholderAt(QStringLiteral("/bu/x"), 3, 0, QStringLiteral("%date%"), &caret),
              QStringLiteral("/bu%date%/x"));
    EXPECT_EQ(caret, 9);
    // A position of -1 means the end of the text, matching what TCaretMemory yields with nothing
    // remembered.
    EXPECT_EQ(InsertPlaceholderAt(QStringLiteral("/bu/x"), -1, 0, QStringLiteral("%d%")), QStringLiteral("/bu/x%d%"));
    // A length of 2 from position 1 covers "bu", which the placeholder replaces.
    EXPECT_EQ(InsertPlaceholderAt(QStringLiteral("/bu/x"), 1, 2, QStringLiteral("%d%")), QStringLiteral("/%d%/x"));
    // The question mark is appended where none is present; one in the middle is enough.
    EXPECT_EQ(FixDriveId(QStringLiteral("Drv")), QStringLiteral("Drv?"));
    EXPECT_EQ(FixDriveId(QStringLiteral("D?rv")), QStringLiteral("D?rv"));
    EXPECT_EQ(ClearedHistory(QStringLiteral("/bu")), QStringList{QStringLiteral("/bu")});
}

// Goes from a path through the detected file system to the state of two controls. The FAT types
// offer neither option, the nfs mount offers permissions but no alternate streams, and ext4 and
// btrfs offer both.
TEST(DestinationRules, CopyOptionsOnRealFileSystemTypes)
{
    Machine m;
    struct Row {
        QString dest;
        TFileSystem fs;
        bool xattrs, perms;
    } rows[] = {
        {m.stick + QStringLiteral("/x"), fsFat, false, false},
        {m.exfat, fsExtFat, false, false},
        {m.other, fsExt4, true, true},
        {m.btrfs, fsBTRFS, true, true},
        {m.nfs, fsRemote, false, true},
    };
    for (const Row &row : rows) {
        BackupTask task;
        task.Settings.Destination = row.dest;
        // Both are switched on beforehand, so that an unset option cannot be what disables the
        // control.
        task.Settings.CopyAltStreams = task.Settings.CopyPermissions = true;
        const TSettingsEnv env = ReadSettingsEnv(task);
        SCOPED_TRACE(row.dest.toStdString());
        EXPECT_EQ(env.TargetType, row.fs);
        const TSettingsState state = computeSettingsState(task.Settings, env);
        EXPECT_EQ(state["cbAltStreams"].Enabled, row.xattrs);
        EXPECT_EQ(state["cbCopyPerms"].Enabled, row.perms);
        EXPECT_EQ(env.TrashUsable, row.fs != fsRemote);
    }
}

TEST(DestinationRules, TheDestinationHintNamesTheVolumeOfALocalVolumePath)
{
    Machine m;
    // Just the start is compared here, leaving open what the hint adds for a local drive; the
    // server and unavailable cases are compared in full.
    const QString volumeHint = DestinationHint(QStringLiteral(":BACKUP:/x/%date%"));
    EXPECT_TRUE(volumeHint.startsWith(QStringLiteral("Destination volume: BACKUP\nBackup destination on local drive")))
        << volumeHint.toStdString();
    const QString plain = DestinationHint(m.other + QStringLiteral("/y"));
    EXPECT_TRUE(plain.startsWith(QStringLiteral("Backup destination on local drive"))) << plain.toStdString();
    EXPECT_EQ(DestinationHint(m.nfs + QStringLiteral("/bu")), QStringLiteral("Backup destination on server"));
    EXPECT_EQ(DestinationHint(QStringLiteral(":GONE:/x")),
              QStringLiteral("Destination volume: GONE\nBackup destination not available"));
}

// A label comes back when the folders share one mount and that mount has a label; failing either,
// or with no folder, the result is empty.
TEST(DestinationRules, VolumePlaceholderNeedsAllSourcesOnOneLabelledMount)
{
    Machine m;
    QDir().mkpath(m.stick + QStringLiteral("/a"));
    QDir().mkpath(m.stick + QStringLiteral("/b"));
    QDir().mkpath(m.exfat + QStringLiteral("/c"));
    EXPECT_EQ(SourcesVolumeLabel({m.stick + QStringLiteral("/a"), m.stick + QStringLiteral("/b")}), QStringLiteral("BACKUP"));
    EXPECT_EQ(SourcesVolumeLabel({QStringLiteral(":BACKUP:/a")}), QStringLiteral("BACKUP")) << "a volume path counts";
    EXPECT_TRUE(SourcesVolumeLabel({m.stick + QStringLiteral("/a"), m.other}).isEmpty()) << "two mounts";
    EXPECT_TRUE(SourcesVolumeLabel({m.exfat + QStringLiteral("/c")}).isEmpty()) << "a mount without label";
    EXPECT_TRUE(SourcesVolumeLabel({}).isEmpty());
}

// Plays the order of focus events: Leave is kept when nothing is remembered and ignored otherwise,
// Enter forgets the place, KeyUp overwrites it, and Take hands it out and clears it.
TEST(DestinationRules, CaretIsRememberedFromLeavingUntilEnteringAgain)
{
    TCaretMemory memory;
    EXPECT_EQ(memory.Take(), std::make_pair(-1, 0)) << "nothing remembered: at the end";
    memory.Enter();
    memory.Leave(3, 0);
    memory.Leave(9, 0); // the menu, then the dialog take the focus: the first place counts
    EXPECT_EQ(memory.Take(), std::make_pair(3, 0));
    EXPECT_EQ(memory.Take(), std::make_pair(-1, 0)) << "used once";
    memory.Leave(2, 4);
    memory.KeyUp(5, 1); // typing moves it on
    EXPECT_EQ(memory.Take(), std::make_pair(5, 1));
    memory.Leave(2, 0);
    memory.Enter(); // back in the field: the caret there counts again
    memory.Leave(7, 0);
    EXPECT_EQ(memory.Take(), std::make_pair(7, 0));
}

// The buffer size is swapped just when it equals the default of the other kind: 4194304 becomes
// 262144 on the way to FTP and the reverse on the way back, while 1048576 stays in both
// directions.
TEST(DestinationRules, BufferFollowsTheDestinationKindOnlyAtTheDefaults)
{
    const int local = 4194304, ftp = 262144;
    struct Row {
        int current;
        bool toFtp;
        int expected;
    } rows[] = {
        {local, true, ftp}, {ftp, false, local},             // the defaults swap
        {1048576, true, 1048576}, {1048576, false, 1048576}, // a chosen size stays
        {ftp, true, ftp}, {local, false, local},             // already the new kind's default
    };
    for (const Row &r : rows)
        EXPECT_EQ(BufferForDestination(r.current, r.toFtp, local, ftp), r.expected) << r.current << ' ' << r.toFtp;
}
