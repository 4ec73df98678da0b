#pragma once
// A mount table played from fixture files: a mountinfo file, by-label and by-uuid folders with
// udev-style links, a sysfs tree with the removable flag and the bus of each disk, and a gvfs
// folder. Mount points are real folders inside the fixture, so free-space queries and file
// access work on them. The fixture installs its provider for its lifetime. Header-only: the
// platform and foundation tests both use it.
#include "platform/MountTable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace kvtest {

struct FixtureDevice {
    QString name;          // kernel name of the partition or disk: "sdb1"; empty: no device
    QString label;         // file-system label published in by-label; empty: none
    QString uuid;
    bool removable = false;
    bool usb = false;
};

// Reads the fixture files; free and total bytes are the real ones of the fixture folders unless
// a test fixes them (other programs write to the same disk while tests run).
class FixtureMountProvider : public kv::sys::MountProvider
{
public:
    using MountProvider::MountProvider;
    std::optional<kv::sys::DiskSpace> fixedSpace;
    bool diskSpace(const QString &path, kv::sys::DiskSpace &space) const override
    {
        if (!MountProvider::diskSpace(path, space))
            return false;
        if (fixedSpace) {
            space.freeBytes = fixedSpace->freeBytes;
            space.totalBytes = fixedSpace->totalBytes;
        }
        return true;
    }
};

// A real tmpfs mounted at a folder for the object's lifetime, so that the files below it have a
// device number of their own (mounted() is false without the privilege to mount).
class TmpfsMount
{
public:
    explicit TmpfsMount(const QString &folder) : m_folder(folder)
    {
        QDir().mkpath(folder);
        const QByteArray path = QFile::encodeName(folder);
        m_mounted = std::system(("mount -t tmpfs kvtest '" + path + "' 2>/dev/null").constData()) == 0;
    }
    ~TmpfsMount()
    {
        if (m_mounted)
            (void)std::system(("umount -l '" + QFile::encodeName(m_folder) + "'").constData());
    }
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;
    [[nodiscard]] bool mounted() const { return m_mounted; }

private:
    QString m_folder;
    bool m_mounted = false;
};

class MountFixture
{
public:
    MountFixture()
    {
        m_root = m_dir.path();
        for (const char *sub : {"dev/disk/by-label", "dev/disk/by-uuid", "sys/class/block", "gvfs", "mnt"})
            QDir().mkpath(m_root + QLatin1Char('/') + QLatin1String(sub));
        kv::sys::MountProvider::Sources s;
        s.mountInfo = m_root + QStringLiteral("/mountinfo");
        s.byLabel = m_root + QStringLiteral("/dev/disk/by-label");
        s.byUuid = m_root + QStringLiteral("/dev/disk/by-uuid");
        s.sysClassBlock = m_root + QStringLiteral("/sys/class/block");
        s.gvfs = m_root + QStringLiteral("/gvfs");
        m_provider = std::make_unique<FixtureMountProvider>(s);
        writeTable();
        kv::sys::setMountProvider(m_provider.get());
    }
    ~MountFixture() { kv::sys::setMountProvider(nullptr); }
    MountFixture(const MountFixture &) = delete;
    MountFixture &operator=(const MountFixture &) = delete;

    [[nodiscard]] QString root() const { return m_root; }
    [[nodiscard]] QString gvfsDir() const { return m_root + QStringLiteral("/gvfs"); }
    [[nodiscard]] const kv::sys::MountProvider &provider() const { return *m_provider; }
    // Every existing folder reports these free and total bytes from now on.
    void fixSpace(qint64 freeBytes, qint64 totalBytes)
    {
        m_provider->fixedSpace = kv::sys::DiskSpace{freeBytes, totalBytes, 0};
    }

    // Adds a mount of fsType from source at mountPoint (a folder created when it is inside the
    // fixture; "/" and other outside points are only listed); root is the folder of the file
    // system mounted there (a bind mount names a subfolder). Returns the mount point.
    QString addMountAt(const QString &mountPoint, const QString &fsType, const QString &source,
                       const FixtureDevice &device = {}, const QString &root = QStringLiteral("/"))
    {
        if (mountPoint.startsWith(m_root))
            QDir().mkpath(mountPoint);
        if (!device.name.isEmpty())
            addDevice(device);
        m_lines += QStringLiteral("%1 1 8:%1 %2 %3 rw,relatime shared:1 - %4 %5 rw\n")
                       .arg(QString::number(100 + m_lines.size()), escape(root), escape(mountPoint), fsType, escape(source));
        writeTable();
        return mountPoint;
    }
    // As addMountAt, at "<fixture>/mnt/<name>".
    QString addMount(const QString &name, const QString &fsType, const QString &source,
                     const FixtureDevice &device = {}, const QString &root = QStringLiteral("/"))
    {
        return addMountAt(m_root + QStringLiteral("/mnt/") + name, fsType, source, device, root);
    }
    // A block device with its links and sysfs folders, mounted or not.
    void addDevice(const FixtureDevice &d)
    {
        const QString target = QStringLiteral("../../") + d.name;
        if (!d.label.isEmpty())
            QFile::link(target, m_root + QStringLiteral("/dev/disk/by-label/") + udevEscape(d.label));
        if (!d.uuid.isEmpty())
            QFile::link(target, m_root + QStringLiteral("/dev/disk/by-uuid/") + d.uuid);
        // A partition "sdb1" lives in the folder of its disk "sdb", below its bus.
        QString disk = d.name;
        while (!disk.isEmpty() && disk.back().isDigit())
            disk.chop(1);
        const bool partition = disk != d.name && !disk.isEmpty();
        if (!partition)
            disk = d.name;
        const QString bus = d.usb ? QStringLiteral("pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0")
                                  : QStringLiteral("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0");
        const QString diskDir = m_root + QStringLiteral("/sys/devices/") + bus + QStringLiteral("/block/") + disk;
        QDir().mkpath(diskDir);
        writeText(diskDir + QStringLiteral("/removable"), d.removable ? "1\n" : "0\n");
        QString devDir = diskDir;
        if (partition) {
            devDir = diskDir + QLatin1Char('/') + d.name;
            QDir().mkpath(devDir);
            writeText(devDir + QStringLiteral("/partition"), "1\n");
        }
        QFile::link(devDir, m_root + QStringLiteral("/sys/class/block/") + d.name);
    }
    // Removes every mount whose point is mountPoint (the medium was taken out).
    void removeMount(const QString &mountPoint)
    {
        const QString needle = QLatin1Char(' ') + escape(mountPoint) + QLatin1Char(' ');
        m_lines.removeIf([&](const QString &line) { return line.contains(needle); });
        writeTable();
    }

private:
    static QString escape(QString s) { return s.replace(QLatin1Char(' '), QLatin1String("\\040")); }
    static QString udevEscape(QString s) { return s.replace(QLatin1Char(' '), QLatin1String("\\x20")); }
    static void writeText(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    void writeTable() { writeText(m_root + QStringLiteral("/mountinfo"), m_lines.join(QString()).toUtf8()); }

    QTemporaryDir m_dir;
    QString m_root;
    QStringList m_lines;
    std::unique_ptr<FixtureMountProvider> m_provider;
};

} // namespace kvtest
