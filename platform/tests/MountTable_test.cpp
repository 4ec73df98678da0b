/*
 * Checks how the mount table is read and queried, first against tables the tests write themselves
 * and then against the running system. In the fixture tests, each added mount or device rewrites
 * plain files, and the provider's answers are compared with what was put in. The last two tests
 * use live providers: one compares its answers with findmnt and df, the other mounts and unmounts
 * a tmpfs between lookups. Those two skip when the tools or the right to mount are absent.
 */
#include "platform/MountTable.h"
#include "platform/tests/MountFixture.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv::sys;
using kvtest::FixtureDevice;
using kvtest::MountFixture;

TEST(MountTable, ReadsFieldsWithEscapesAndOptionalFields)
{
    MountFixture fx;
    // The space in the name is the point here: the fixture writes it to the table as "\040" but
    // returns the plain path. The mount point therefore matches only if the reader undoes the
    // escape.
    const QString mp = fx.addMount(QStringLiteral("My Stick"), QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"));
    const QList<MountEntry> all = fx.provider().mounts();
    // Stops the test on a wrong count, since the lines below index the first entry.
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].mountPoint, mp);
    EXPECT_EQ(all[0].fsType, "vfat");
    EXPECT_EQ(all[0].source, "/dev/sdb1");
    EXPECT_EQ(all[0].root, "/");
    // Three octal digits make an escape: "\040" becomes a space and "\134" a backslash. The
    // closing "\0" has too few digits and stays as written.
    EXPECT_EQ(unescapeMountField("a\\040b\\134c\\0"), "a b\\c\\0");
    // Udev names use two hex digits instead, so "\x20" becomes a space while the cut "\x2" at the
    // end is kept.
    EXPECT_EQ(unescapeUdevName(QStringLiteral("My\\x20Disk\\x2")), "My Disk\\x2");
}

TEST(MountTable, UnreadableTableGivesNoMount)
{
    MountProvider::Sources s;
    s.mountInfo = QStringLiteral("/nonexistent/mountinfo");
    MountProvider p(s);
    // Starts as true so that the false expected below must have been written by mounts(). The flag
    // is what tells a table that can't be read from one that is merely empty.
    bool ok = true;
    EXPECT_TRUE(p.mounts(&ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_FALSE(p.mountOf(QStringLiteral("/")).has_value());
}

TEST(MountTable, MountOfTakesLongestPointAndTheLatestOverTheSamePoint)
{
    MountFixture fx;
    // Listed only, not created, because it lies outside the fixture. It is the fallback for paths
    // that no deeper mount holds.
    fx.addMountAt(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/vda1"));
    const QString usb = fx.addMount(QStringLiteral("usb"), QStringLiteral("ext4"), QStringLiteral("/dev/sdb1"));
    // Shares its first letters with "usb", so a plain text prefix test could confuse the two.
    // Matching has to stop at a path separator.
    const QString usbx = fx.addMount(QStringLiteral("usbx"), QStringLiteral("xfs"), QStringLiteral("/dev/sdc1"));
    fx.addMountAt(usb, QStringLiteral("vfat"), QStringLiteral("/dev/sdd1"));  // mounted over usb

    // A symbolic link into the stick resolves to the stick.
    ASSERT_TRUE(QFile::link(usb, fx.root() + QStringLiteral("/link")));

    // Paths need not exist: "usbx/missing/deeper" still belongs to usbx, and "link/x" is resolved
    // through the link although there is no x. "mnt/usb2" begins with the text of "mnt/usb" but is
    // not below it, so it falls back to "/". Paths on the stick give vfat, the later mount, not
    // the ext4 beneath it.
    struct Row {
        QString path;
        QString mountPoint;
        QString fsType;
    } rows[] = {
        {usb + QStringLiteral("/a/b"), usb, QStringLiteral("vfat")},
        {usb, usb, QStringLiteral("vfat")},
        {usbx + QStringLiteral("/missing/deeper"), usbx, QStringLiteral("xfs")},
        {fx.root() + QStringLiteral("/link/x"), usb, QStringLiteral("vfat")},
        {fx.root() + QStringLiteral("/mnt/usb2"), QStringLiteral("/"), QStringLiteral("ext4")},
        {QStringLiteral("/etc"), QStringLiteral("/"), QStringLiteral("ext4")},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path.toStdString());
        const auto m = fx.provider().mountOf(r.path);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->mountPoint, r.mountPoint);
        EXPECT_EQ(m->fsType, r.fsType);
    }
    // Neither form names a local absolute path, so there is no answer even though "/" is listed.
    // The share would otherwise match "/" by its first character.
    EXPECT_FALSE(fx.provider().mountOf(QStringLiteral("relative/dir")).has_value());
    EXPECT_FALSE(fx.provider().mountOf(QStringLiteral("//server/share")).has_value());
}

TEST(MountTable, LabelsUuidsAndBusComeFromTheDeviceLinks)
{
    MountFixture fx;
    // The label has a space, which the fixture publishes as "\x20" in the link name, so the lookup
    // must decode the name before returning it.
    fx.addMount(QStringLiteral("stick"), QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"),
                FixtureDevice{QStringLiteral("sdb1"), QStringLiteral("BACKUP DISK"), QStringLiteral("1A2B-3C4D"), true, true});
    // The sysfs removable flag is 0 here, and only the bus in the device path says USB. This
    // separates the two sources of isRemovable().
    fx.addMount(QStringLiteral("usbhdd"), QStringLiteral("ext4"), QStringLiteral("/dev/sdc1"),
                FixtureDevice{QStringLiteral("sdc1"), QStringLiteral("Archive"), QString(), false, true});
    fx.addMount(QStringLiteral("data"), QStringLiteral("xfs"), QStringLiteral("/dev/nvme0n1"),
                FixtureDevice{QStringLiteral("nvme0n1"), QString(), QStringLiteral("0b7e5d9c-1111-2222-3333-444455556666"), false, false});
    // No device is passed, so no links or sysfs folders exist for it: both names must be empty and
    // both flags false.
    fx.addMount(QStringLiteral("nas"), QStringLiteral("nfs4"), QStringLiteral("nas:/export"));

    const QList<MountEntry> all = fx.provider().mounts();
    ASSERT_EQ(all.size(), 4);
    // Rows follow the order of the addMount() calls above, because entries and rows are paired by
    // index. A new mount needs its row at the same position.
    struct Row {
        QString label, uuid;
        bool removable, usb;
    } rows[] = {
        {QStringLiteral("BACKUP DISK"), QStringLiteral("1A2B-3C4D"), true, true},
        {QStringLiteral("Archive"), QString(), true, true},  // a USB hard disk counts as removable
        {QString(), QStringLiteral("0b7e5d9c-1111-2222-3333-444455556666"), false, false},
        {QString(), QString(), false, false},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(all[i].mountPoint.toStdString());
        EXPECT_EQ(fx.provider().label(all[i]), rows[i].label);
        EXPECT_EQ(fx.provider().uuid(all[i]), rows[i].uuid);
        EXPECT_EQ(fx.provider().isRemovable(all[i]), rows[i].removable);
        EXPECT_EQ(fx.provider().isUsb(all[i]), rows[i].usb);
    }
}

TEST(MountTable, SharesAreFoundByServerAndShareWithoutCase)
{
    MountFixture fx;
    const QString mp = fx.addMount(QStringLiteral("office"), QStringLiteral("cifs"), QStringLiteral("//FileServer/Backups"));
    // Names the same server and folder in NFS form, and comes later in the table. The lookup must
    // still return the cifs mount.
    fx.addMount(QStringLiteral("nfs"), QStringLiteral("nfs"), QStringLiteral("fileserver:/backups"));
    const auto m = fx.provider().mountOfShare(QStringLiteral("fileserver"), QStringLiteral("backups"));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->mountPoint, mp);
    EXPECT_FALSE(fx.provider().mountOfShare(QStringLiteral("fileserver"), QStringLiteral("other")).has_value());
    EXPECT_EQ(fx.provider().gvfsDir(), fx.gvfsDir());
}

TEST(MountTable, FileSystemClasses)
{
    // The name "fuse" alone does not settle the class: "fuseblk" is local, while "fuse.sshfs" and
    // "fuse.gvfsd-fuse" are remote.
    struct Row {
        const char *type;
        FsClass cls;
    } rows[] = {
        {"ext4", FsClass::Local},     {"btrfs", FsClass::Local},         {"vfat", FsClass::Local},
        {"exfat", FsClass::Local},    {"ntfs3", FsClass::Local},         {"xfs", FsClass::Local},
        {"fuseblk", FsClass::Local},  {"tmpfs", FsClass::Memory},        {"ramfs", FsClass::Memory},
        {"nfs", FsClass::Remote},     {"nfs4", FsClass::Remote},         {"cifs", FsClass::Remote},
        {"smb3", FsClass::Remote},    {"fuse.sshfs", FsClass::Remote},   {"fuse.gvfsd-fuse", FsClass::Remote},
        {"iso9660", FsClass::Optical}, {"udf", FsClass::Optical},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(fsClassOf(QString::fromLatin1(r.type)), r.cls);
    }
}

// The live system: the folder the tests run in, as findmnt and df see it.
TEST(MountTable, LiveMountAndFreeSpaceAgreeWithFindmntAndDf)
{
    // With KV_REQUIRE_PEERS set to 1, a missing tool fails the test instead of skipping it, so a
    // run that is meant to make the comparison can't pass without it.
    const bool require = qEnvironmentVariable("KV_REQUIRE_PEERS") == QLatin1String("1");
    if (!kvtest::haveTool(QStringLiteral("findmnt")) || !kvtest::haveTool(QStringLiteral("df"))) {
        if (require)
            FAIL() << "findmnt and df are needed";
        GTEST_SKIP() << "findmnt or df missing";
    }
    const QString here = QDir::currentPath();
    // -n drops the heading, -o picks the two columns, and -T finds the mount that holds the folder
    // even when the folder is no mount point itself.
    const auto findmnt = kvtest::runTool(QStringLiteral("findmnt"), {QStringLiteral("-no"), QStringLiteral("TARGET,FSTYPE"),
                                                                     QStringLiteral("-T"), here});
    ASSERT_EQ(findmnt.exitCode, 0);
    // findmnt pads its columns, so runs of blanks are reduced to one before splitting.
    const QStringList fields = QString::fromUtf8(findmnt.out).simplified().split(QLatin1Char(' '));
    ASSERT_EQ(fields.size(), 2);

    // No MountFixture is alive here, and each one resets the provider when destroyed, so this asks
    // about the real system.
    const auto m = mountProvider().mountOf(here);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->mountPoint, fields[0]);
    EXPECT_EQ(m->fsType, fields[1]);

    // Returns the available bytes: -B1 sets the unit, and the number is on the second line, below
    // the heading. If that line is missing, value(1) is empty and the result is 0. EXPECT is used
    // because a gtest ASSERT can't stand in a function that returns a value.
    auto dfAvail = [&] {
        const auto df = kvtest::runTool(QStringLiteral("df"), {QStringLiteral("-B1"), QStringLiteral("--output=avail"), here});
        EXPECT_EQ(df.exitCode, 0);
        return QString::fromUtf8(df.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(1).trimmed().toLongLong();
    };
    // Other programs write to the same disk meanwhile: the reading must lie between two of df's.
    const qint64 before = dfAvail();
    DiskSpace space;
    ASSERT_TRUE(mountProvider().diskSpace(here, space));
    const qint64 after = dfAvail();
    // 64 MiB of tolerance on both sides, for use that rises and falls between the readings. With
    // 1000 MiB before and 900 MiB after, anything from 836 to 1064 MiB passes.
    const qint64 slack = 64LL << 20;
    EXPECT_GE(space.freeBytes, std::min(before, after) - slack);
    EXPECT_LE(space.freeBytes, std::max(before, after) + slack);
    EXPECT_GE(space.totalBytes, space.freeBytes);
    EXPECT_GT(space.nameMax, 0);
}

TEST(MountTable, LiveTableFollowsMountsMadeAfterTheFirstLook)
{
    // The live table is kept between calls; a mount or unmount since must show at once.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The same object must serve all three lookups. A new provider for each would have no kept
    // table that could be out of date.
    MountProvider live;
    const auto before = live.mountOf(dir.path());
    ASSERT_TRUE(before.has_value());
    if (kvtest::runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("kvtest"),
                                                   dir.path()})
            .exitCode
        != 0)
        GTEST_SKIP() << "no permission to mount here";
    const auto mounted = live.mountOf(dir.path());
    // Unmounts before any result is checked: a failing ASSERT leaves the test at once and would
    // leave the tmpfs mounted over the temporary folder.
    const auto unmount = kvtest::runTool(QStringLiteral("umount"), {dir.path()});
    ASSERT_TRUE(mounted.has_value());
    EXPECT_EQ(mounted->fsType, "tmpfs");
    // The system lists the resolved path, which differs from dir.path() when the temporary folder
    // is reached through a symbolic link.
    EXPECT_EQ(mounted->mountPoint, QFileInfo(dir.path()).canonicalFilePath());
    ASSERT_EQ(unmount.exitCode, 0);
    const auto after = live.mountOf(dir.path());
    ASSERT_TRUE(after.has_value());
    // With the tmpfs gone, the folder belongs again to the mount that held it at the start.
    EXPECT_EQ(after->mountPoint, before->mountPoint);
}
