/*
 * Compares what the volume functions say about paths and labels with a made-up mount table. The
 * functions take no provider as an argument, so the table reaches them through process-wide state,
 * and a test has to set it up before the first query. Most tests then walk rows that pair an input
 * with its expected answers, and SCOPED_TRACE names the row that failed.
 */
#include "foundation/volumes/WinDevUtils.h"
#include "platform/tests/MountFixture.h"

#include <gtest/gtest.h>

using namespace kv;
using kvtest::FixtureDevice;
using kvtest::MountFixture;

namespace {

// The machine of most tests: a root disk, a removable stick "BACKUP", a USB hard disk the
// kernel calls fixed, a data disk without label, a RAM disk, a DVD, an NFS and a cifs mount.
struct WinDevUtilsMachine {
    MountFixture fx;
    // Mount directories as returned by addMount, without a trailing slash; the tests append
    // subpaths to them.
    QString stick, usbDisk, data, ram, dvd, nfs, cifs;
    WinDevUtilsMachine()
    {
        // The last eight hex digits of this id, abcd5678, come back as the serial ABCD-5678 for
        // every path on the root disk that a row asks about.
        fx.addMountAt(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/vda1"),
                      FixtureDevice{QStringLiteral("vda1"), QString(), QStringLiteral("3e6d1b2a-aaaa-bbbb-cccc-1234abcd5678")});
        // The two flags at the end are removable and USB, in that order.
        stick = fx.addMount(QStringLiteral("stick"), QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"),
                            FixtureDevice{QStringLiteral("sdb1"), QStringLiteral("BACKUP"), QStringLiteral("1a2b-3c4d"), true, true});
        // Not removable but on USB, so only the second flag can make it a removable drive. The
        // blanks around the label must be gone in the volume name.
        usbDisk = fx.addMount(QStringLiteral("usbdisk"), QStringLiteral("ntfs3"), QStringLiteral("/dev/sdc1"),
                              FixtureDevice{QStringLiteral("sdc1"), QStringLiteral(" Archive 2 "), QStringLiteral("0123456789ABCDEF"), false, true});
        // Neither label nor id, so the name and the serial must come out empty. The blank in the
        // directory name covers paths with blanks.
        data = fx.addMount(QStringLiteral("data disk"), QStringLiteral("xfs"), QStringLiteral("/dev/sdd"),
                           FixtureDevice{QStringLiteral("sdd"), QString(), QString(), false, false});
        ram = fx.addMount(QStringLiteral("ram"), QStringLiteral("tmpfs"), QStringLiteral("tmpfs"));
        dvd = fx.addMount(QStringLiteral("dvd"), QStringLiteral("iso9660"), QStringLiteral("/dev/sr0"),
                          FixtureDevice{QStringLiteral("sr0"), QStringLiteral("DVD_VIDEO"), QString(), true, false});
        nfs = fx.addMount(QStringLiteral("nfs"), QStringLiteral("nfs4"), QStringLiteral("nas:/export"));
        // This source is what lets the UNC path //fileserver/backups/x find the mount without
        // going through its directory.
        cifs = fx.addMount(QStringLiteral("cifs"), QStringLiteral("cifs"), QStringLiteral("//fileserver/backups"));
    }
};

} // namespace

TEST(WinDevUtils, DriveTypesAndKinds)
{
    WinDevUtilsMachine m;
    const QString gone = m.fx.addMount(QStringLiteral("gone"), QStringLiteral("ext4"), QStringLiteral("/dev/sde1"));
    // The entry stays in the mount table while its directory is gone. That gives dkNotAvailable,
    // whereas a relative path gives dkNoDrive; the drive type is DRIVE_NO_ROOT_DIR for both.
    QDir(gone).removeRecursively();
    struct Row {
        QString path;
        quint8 type, kind;
    } rows[] = {
        {QStringLiteral("/etc"), DRIVE_FIXED, dkLocal},
        {m.stick + QStringLiteral("/dir/file"), DRIVE_REMOVABLE, dkRemovable},
        {m.usbDisk, DRIVE_REMOVABLE, dkRemovable},  // fixed disk on USB
        {m.data + QStringLiteral("/x"), DRIVE_FIXED, dkLocal},
        {m.ram, DRIVE_RAMDISK, dkLocal},
        {m.dvd, DRIVE_CDROM, dkRemovable},
        {m.nfs + QStringLiteral("/a"), DRIVE_REMOTE, dkNetwork},
        {m.cifs, DRIVE_REMOTE, dkNetwork},
        {QStringLiteral("//server/share/x"), DRIVE_REMOTE, dkNetwork},
        {QStringLiteral("smb://server/share"), DRIVE_REMOTE, dkNetwork},
        {QStringLiteral("dir/file"), DRIVE_NO_ROOT_DIR, dkNoDrive},
        {gone + QStringLiteral("/x"), DRIVE_NO_ROOT_DIR, dkNotAvailable},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path.toStdString());
        EXPECT_EQ(GetDriveTypeEx(r.path), r.type);
        EXPECT_EQ(GetDriveKind(r.path), r.kind);
        // Both predicates follow from the kind: a RAM disk counts as fixed and local, a DVD or USB
        // disk as local only, and network or missing drives as neither.
        EXPECT_EQ(IsFixedLocalDrive(r.path), r.kind == dkLocal);
        EXPECT_EQ(IsLocalDrive(r.path), r.kind == dkLocal || r.kind == dkRemovable);
    }
    EXPECT_TRUE(IsUsbDrive(m.stick));
    EXPECT_TRUE(IsUsbDrive(m.usbDisk + QStringLiteral("/x")));
    EXPECT_FALSE(IsUsbDrive(m.data));
}

TEST(WinDevUtils, UnreadableMountTableMeansUnknownDrive)
{
    kv::sys::MountProvider::Sources s;
    s.mountInfo = QStringLiteral("/nonexistent/mountinfo");
    kv::sys::MountProvider broken(s);
    // The provider is a local object installed by address, so it must be uninstalled before the
    // test returns. The checks are EXPECT and not ASSERT, because a failing ASSERT would return
    // early and leave a dangling pointer.
    kv::sys::setMountProvider(&broken);
    EXPECT_EQ(GetDriveTypeEx(QStringLiteral("/etc")), DRIVE_UNKNOWN);
    EXPECT_EQ(GetDriveKind(QStringLiteral("/etc")), dkNotAvailable);
    QString name;
    EXPECT_FALSE(GetVolumeName(QStringLiteral("/etc"), name));
    // A failed lookup still writes the name: callers get this text, not their old value.
    EXPECT_EQ(name, "not available");
    kv::sys::setMountProvider(nullptr);
}

TEST(WinDevUtils, VolumeNamesAndTheDriveFolderRule)
{
    WinDevUtilsMachine m;
    // The folder name is the label if there is one. Otherwise it is the mount path without its
    // first slash and with the others turned into underscores, so /tmp/m/ram would give tmp_m_ram;
    // "/" gives root, and a UNC path gives nothing.
    struct Row {
        QString path;
        bool available;
        QString label, folder;
    } rows[] = {
        {m.stick + QStringLiteral("/a"), true, QStringLiteral("BACKUP"), QStringLiteral("BACKUP")},
        {m.usbDisk, true, QStringLiteral("Archive 2"), QStringLiteral("Archive 2")},
        {m.data, true, QString(), m.data.mid(1).replace(u'/', u'_')},
        {QStringLiteral("/usr/bin"), true, QString(), QStringLiteral("root")},
        {m.cifs, true, QString(), m.cifs.mid(1).replace(u'/', u'_')},
        {QStringLiteral("//fileserver/backups/x"), true, QString(), QString()},  // mounted as cifs
        {QStringLiteral("//fileserver/other"), false, QStringLiteral("not available"), QString()},
        {QStringLiteral("relative"), false, QStringLiteral("not available"), QString()},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path.toStdString());
        // Starts with a wrong value, so a lookup that succeeds without a label must clear it.
        QString name = QStringLiteral("junk");
        EXPECT_EQ(GetVolumeName(r.path, name), r.available);
        EXPECT_EQ(name, r.label);
        EXPECT_EQ(IsVolumeAvailable(r.path), r.available);
        EXPECT_EQ(GetDriveFolderName(r.path), r.folder);
    }
    // Roots end in a slash, for a UNC path after the share. A relative path has no root.
    EXPECT_EQ(GetDriveRoot(m.stick + QStringLiteral("/a/b")), m.stick + u'/');
    EXPECT_EQ(GetDriveRoot(QStringLiteral("/usr")), QStringLiteral("/"));
    EXPECT_EQ(GetDriveRoot(QStringLiteral("//srv/sh/dir")), QStringLiteral("//srv/sh/"));
    EXPECT_EQ(GetDriveRoot(QStringLiteral("dir")), QString());
}

TEST(WinDevUtils, ASharedMountedThroughGvfsHasAVolume)
{
    WinDevUtilsMachine m;
    // A gvfs share has no entry in the mount table; a folder of this name is enough to make it a
    // volume. The path below is spelled NAS/Media, so server and share must match regardless of
    // case.
    QDir().mkpath(m.fx.gvfsDir() + QStringLiteral("/smb-share:server=nas,share=media,user=alice"));
    QString name;
    EXPECT_TRUE(GetVolumeName(QStringLiteral("//NAS/Media/films"), name));
    EXPECT_EQ(name, QString());
    EXPECT_EQ(GetVolumeInfoText(QStringLiteral("//nas/media"), 2), "cifs");
}

TEST(WinDevUtils, FindDriveByVolumeName)
{
    WinDevUtilsMachine m;
    // Labels match regardless of case and after trimming. The empty label must find nothing,
    // although the root and data disks have no label either.
    struct Row {
        QString label, drive;
    } rows[] = {
        {QStringLiteral("BACKUP"), m.stick + u'/'},
        {QStringLiteral("backup"), m.stick + u'/'},
        {QStringLiteral("archive 2"), m.usbDisk + u'/'},
        {QStringLiteral("DVD_VIDEO"), m.dvd + u'/'},
        {QStringLiteral("MISSING"), QString()},
        {QString(), QString()},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.label.toStdString());
        EXPECT_EQ(FindDriveByVolumeName(r.label), r.drive);
    }
}

TEST(WinDevUtils, FindDriveByVolumeNamePrefersTheWholeFileSystemToABindMount)
{
    MountFixture fx;
    // Both mounts share the source /dev/sdb1, so the second one below passes no device description
    // of its own.
    const FixtureDevice stick{QStringLiteral("sdb1"), QStringLiteral("BACKUP"), QString(), true, true};
    // The bind mount of a folder of the stick comes first in the table.
    const QString bind = fx.addMount(QStringLiteral("bind"), QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"), stick,
                                     QStringLiteral("/photos"));
    const QString whole = fx.addMount(QStringLiteral("stick"), QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"));
    EXPECT_EQ(FindDriveByVolumeName(QStringLiteral("BACKUP")), whole + u'/');
    // With the whole mount gone the bind mount is the best match left. The lookup must see the
    // change at once, so an answer kept from the call before would fail here.
    fx.removeMount(whole);
    EXPECT_EQ(FindDriveByVolumeName(QStringLiteral("BACKUP")), bind + u'/');
    // Taken out entirely.
    fx.removeMount(bind);
    EXPECT_EQ(FindDriveByVolumeName(QStringLiteral("BACKUP")), QString());
}

TEST(WinDevUtils, SpaceAndVolumeFacts)
{
    WinDevUtilsMachine m;
    kv::sys::DiskSpace space;
    // The sizes depend on the disk under the fixture, so the expected values are read here;
    // without them the rows below mean nothing, hence ASSERT.
    ASSERT_TRUE(m.fx.provider().diskSpace(m.stick, space));
    EXPECT_GT(GetDiskTotalBytes(m.stick), 0);
    EXPECT_EQ(GetDiskTotalBytes(m.stick + QStringLiteral("/")), space.totalBytes);
    // Free space can change between two calls, so it is only checked against the total.
    EXPECT_GE(GetDiskTotalBytes(m.stick), GetDiskFreeBytes(m.stick));
    // A missing folder gives 0, not the free space of the volume it would be on.
    EXPECT_EQ(GetDiskFreeBytes(m.stick + QStringLiteral("/missing")), 0);
    EXPECT_EQ(GetDiskTotalBytes(QString()), 0);

    // The number picks the fact: 0 label, 1 serial, 2 file system, 3 longest file name; 4 is out
    // of range and gives an empty text. A serial is the last eight hex digits in upper case, split
    // in the middle: 0123456789ABCDEF gives 89AB-CDEF. For the file system, vfat and ntfs3 become
    // FAT32 and NTFS, while ext4, xfs and tmpfs stay as they are.
    struct Row {
        QString path;
        int info;
        QString text;
    } rows[] = {
        {m.stick, 0, QStringLiteral("BACKUP")},
        {m.stick, 1, QStringLiteral("1A2B-3C4D")},
        {m.usbDisk, 1, QStringLiteral("89AB-CDEF")},  // NTFS: the low 32 bits, as Windows shows
        {QStringLiteral("/etc"), 1, QStringLiteral("ABCD-5678")},
        {m.data, 1, QString()},
        {m.stick, 2, QStringLiteral("FAT32")},
        {m.usbDisk, 2, QStringLiteral("NTFS")},
        {QStringLiteral("/"), 2, QStringLiteral("ext4")},
        {m.data, 2, QStringLiteral("xfs")},
        {m.ram, 2, QStringLiteral("tmpfs")},
        {m.stick, 3, QString::number(space.nameMax)},
        {m.stick, 4, QString()},
        {QString(), 0, QString()},
        {QStringLiteral("//nowhere/share"), 2, QString()},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE((r.path + u' ' + QString::number(r.info)).toStdString());
        EXPECT_EQ(GetVolumeInfoText(r.path, r.info), r.text);
    }
    EXPECT_EQ(GetFileSystemName(m.usbDisk), "NTFS");
}
