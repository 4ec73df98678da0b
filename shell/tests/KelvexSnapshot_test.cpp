// Snapshots of the source volume in runs of the real program: a btrfs file system in a loop
// image made by the test (root only). The program's "btrfs" is a wrapper on PATH around the real
// tool, so the test can change a file right after the snapshot is made, or hold the run there.
#include "foundation/ini/IniFileUtils.h"
#include "shell/tests/KelvexTestSupport.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <QDirIterator>
#include <QStandardPaths>

#include <csignal>

#include <sys/types.h>
#include <unistd.h>

namespace {

class KelvexSnapshotTest : public kvtest::KelvexHome
{
protected:
    void SetUp() override
    {
        KelvexHome::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "loop mounts need root";
        m_realBtrfs = QStandardPaths::findExecutable("btrfs");
        if (m_realBtrfs.isEmpty() || QStandardPaths::findExecutable("mkfs.btrfs").isEmpty())
            KV_SKIP_WITHOUT_PEER("btrfs-progs (btrfs, mkfs.btrfs) missing");
        // The wrapper: after a snapshot it writes "changed" into the file named in CHANGE, marks
        // SNAPPED and waits while HOLD exists.
        const QString wrapper = path("stubs/btrfs");
        kvtest::writeFile(wrapper, ("#!/bin/sh\n\"" + m_realBtrfs + "\" \"$@\"\nrc=$?\n"
                                    "if [ \"$1 $2\" = \"subvolume snapshot\" ] && [ $rc -eq 0 ]; then\n"
                                    "  [ -f \"" + path("CHANGE") + "\" ] && printf changed > \"$(cat \"" + path("CHANGE") + "\")\"\n"
                                    "  touch \"" + path("SNAPPED") + "\"\n"
                                    "  while [ -f \"" + path("HOLD") + "\" ]; do sleep 0.05; done\n"
                                    "fi\nexit $rc\n").toUtf8());
        QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(path("mnt"));
        ASSERT_EQ(kvtest::runTool("truncate", {"-s", "300M", path("btrfs.img")}).exitCode, 0);
        const auto mkfs = kvtest::runTool(QStandardPaths::findExecutable("mkfs.btrfs"), {"-q", path("btrfs.img")});
        ASSERT_EQ(mkfs.exitCode, 0) << mkfs.err.constData();
        const auto mount = kvtest::runTool("mount", {"-o", "loop", path("btrfs.img"), path("mnt")});
        if (mount.exitCode != 0)
            KV_SKIP_WITHOUT_PEER("no loop mount: " + mount.err.toStdString());
        m_mounted = true;
        ASSERT_EQ(kvtest::runTool(m_realBtrfs, {"subvolume", "create", path("mnt/vol")}).exitCode, 0);
        writeIni({});
    }

    void TearDown() override
    {
        QFile::remove(path("HOLD"));
        if (m_mounted) {
            if (kvtest::runTool("umount", {path("mnt")}).exitCode != 0)
                (void)kvtest::runTool("umount", {"-l", path("mnt")});
        }
        QFile::remove(path("btrfs.img"));
    }

    // The program settings: the shadow-copy log on, and Extra.
    void writeIni(const QList<QPair<QString, QString>> &extra)
    {
        auto ini = kv::TUnicodeIniFile::CreateForWrite(path("kv/Kelvex.ini"));
        ini->WriteInteger("Config", "LogFiles", 1);
        for (const auto &kv : extra)
            ini->WriteString("Config", kv.first, kv.second);
        ASSERT_EQ(ini->Close().code, 0);
    }

    QString vssTask(const QString &source, const std::function<void(kv::BackupTask &)> &change = {})
    {
        return backupTask("snap.buj", {source}, path("dest"), [&](kv::BackupTask &t) {
            t.Settings.UseVss = true;
            if (change)
                change(t);
        });
    }

    QStringList runArgs(const QString &task) const
    {
        return iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), task};
    }

    // The snapshots left on the file system and the records of the program's own.
    QStringList snapshotsLeft() const
    {
        return QDir(path("mnt/.kelvane-snapshots")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
    QStringList recordsLeft() const
    {
        return QDir(path(".local/state/Kelvane/Snapshots")).entryList({"*.snap"}, QDir::Files);
    }
    QString logs() const
    {
        QString all;
        for (const QString &f : QDir(path("logs")).entryList({"*.log"}, QDir::Files))
            all += text(path("logs/" + f));
        return all;
    }
    QString vssLog() const { return text(path("logs/KvVss.log")); }
    // Every file named Name below Dir.
    static QStringList filesNamed(const QString &dir, const QString &name)
    {
        QStringList found;
        QDirIterator it(dir, {name}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    }
    // The run's backup components document: UTF-16LE text naming the snapshot set.
    static void expectDocument(const QString &file)
    {
        const QByteArray data = kvtest::readFile(file);
        const QString xml = QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData()), data.size() / 2);
        EXPECT_TRUE(xml.startsWith("<BACKUP_COMPONENTS ")) << qPrintable(xml);
        EXPECT_TRUE(xml.contains(" provider=\"btrfs\"")) << qPrintable(xml);
    }

    QString m_realBtrfs;
    bool m_mounted = false;
};

// A file changed after the snapshot is backed up as it was; nothing is left afterwards.
TEST_F(KelvexSnapshotTest, AFileChangedAfterTheSnapshotIsBackedUpInItsSnapshotState)
{
    kvtest::writeFile(path("mnt/vol/data/state.txt"), "original");
    kvtest::writeFile(path("mnt/vol/data/sub/b.txt"), "b");
    kvtest::writeFile(path("CHANGE"), path("mnt/vol/data/state.txt").toUtf8());
    const Run r = run(runArgs(vssTask(path("mnt/vol/data"))));
    const QString log = logs();
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err + log);
    ASSERT_TRUE(QFileInfo::exists(path("SNAPPED"))) << "no snapshot was made";
    EXPECT_EQ(kvtest::readFile(path("mnt/vol/data/state.txt")), "changed");
    EXPECT_EQ(kvtest::readFile(path("dest/state.txt")), "original") << qPrintable(log);
    EXPECT_EQ(kvtest::readFile(path("dest/sub/b.txt")), "b");
    EXPECT_TRUE(log.contains("### Creating a Volume Shadow Copy for drive " + path("mnt/"))) << qPrintable(log);
    EXPECT_TRUE(log.contains("### Volume Shadow Copy was created: " + path("mnt/.kelvane-snapshots/"))) << qPrintable(log);
    EXPECT_TRUE(log.contains("### Deleting Volume Shadow Copy for drive " + path("mnt/"))) << qPrintable(log);
    EXPECT_EQ(snapshotsLeft(), QStringList());
    EXPECT_EQ(recordsLeft(), QStringList());
    // The document is in the destination; the run's own copy in the temporary folder is gone.
    expectDocument(path("dest/VssBackupDoc.xml"));
    EXPECT_EQ(filesNamed(m_home.path(), "VssBackupDoc-*"), QStringList());

    const QString vss = vssLog();
    for (const char *line : {"Kelvane is creating a Volume Shadow Copy: ", "Starting snapshot creation for \"",
                             "Initializing IVssBackupComponents Interface ...", "Creating shadow set {",
                             "Add volumes to snapshot set ...", "- Adding volume ", "Creating the shadow copy ...",
                             "Shadow copy set successfully created", "Saving the backup components document ...",
                             "List of created shadow copies:",
                             "* SNAPSHOT ID = {", "   - Shadow copy device name: ", "   - Provider id: btrfs",
                             "- There were no writer components in this backup", "- Deleting shadow copy \"{"})
        EXPECT_TRUE(vss.contains(QString::fromUtf8(line))) << line << "\n" << qPrintable(vss);
    EXPECT_FALSE(vss.contains("ERROR")) << qPrintable(vss);
}

// One folder per drive: the document is in the drive folder, beside the path of the source.
TEST_F(KelvexSnapshotTest, TheDocumentIsInTheDriveFolder)
{
    kvtest::writeFile(path("mnt/vol/data/a.txt"), "a");
    const Run r = run(runArgs(vssTask(path("mnt/vol/data"), [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmSepDrives; })));
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err + logs());
    const QStringList docs = filesNamed(path("dest"), "VssBackupDoc.xml");
    ASSERT_EQ(docs.size(), 1) << qPrintable(files(path("dest")).join('\n'));
    const QString driveFolder = QFileInfo(docs.first()).path();
    EXPECT_NE(driveFolder, path("dest"));
    EXPECT_EQ(kvtest::readFile(driveFolder + "/vol/data/a.txt"), "a") << qPrintable(files(path("dest")).join('\n'));
    expectDocument(docs.first());
}

// An FTP destination gets the document uploaded into its base folder, or into the drive folder.
TEST_F(KelvexSnapshotTest, TheDocumentIsUploadedToAnFtpDestination)
{
    kvtest::FtpTestServer server;
    if (!server.start({}))
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());
    kvtest::writeFile(path("mnt/vol/data/a.txt"), "a");
    for (const int mode : {int(kv::dmOneFolder), int(kv::dmSepDrives)}) {
        SCOPED_TRACE(mode);
        const QString folder = QStringLiteral("backup%1").arg(mode);
        const QString task = vssTask(path("mnt/vol/data"), [&](kv::BackupTask &t) {
            t.Settings.BuFtp = true;
            t.Settings.DestMode = mode;
            kv::TFtpParams &p = t.Settings.FtpPar;
            p.Host = server.host();
            p.Port = server.port();
            p.Username = server.user();
            p.Password = server.password().toUtf8();
            p.Directory = folder;
            p.Passive = true;
        });
        const Run r = run(runArgs(task));
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err + logs());
        const QString base = server.root() + u'/' + folder;
        const QStringList docs = filesNamed(base, "VssBackupDoc.xml");
        ASSERT_EQ(docs.size(), 1) << qPrintable(files(base).join('\n') + logs());
        const QString where = QFileInfo(docs.first()).path();
        if (mode == kv::dmOneFolder)
            EXPECT_EQ(where, base);
        else
            EXPECT_EQ(QFileInfo(where).path(), base);
        EXPECT_EQ(kvtest::readFile(where + (mode == kv::dmOneFolder ? "/a.txt" : "/vol/data/a.txt")), "a")
            << qPrintable(files(base).join('\n'));
        expectDocument(docs.first());
        EXPECT_EQ(snapshotsLeft(), QStringList());
    }
}

// A source that is the top of the file system holds the snapshot folder; nothing of it is
// backed up.
TEST_F(KelvexSnapshotTest, TheSnapshotFolderIsNotBackedUp)
{
    kvtest::writeFile(path("mnt/top.txt"), "top");
    const Run r = run(runArgs(vssTask(path("mnt"))));
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err + logs());
    EXPECT_EQ(kvtest::readFile(path("dest/top.txt")), "top");
    EXPECT_FALSE(QFileInfo::exists(path("dest/.kelvane-snapshots"))) << qPrintable(files(path("dest")).join('\n'));
    EXPECT_EQ(snapshotsLeft(), QStringList());
}

// A run killed while it holds its snapshot leaves it; the next run finds it and removes it.
TEST_F(KelvexSnapshotTest, ASnapshotOfAKilledRunIsRemovedByTheNextRun)
{
    kvtest::writeFile(path("mnt/vol/data/a.txt"), "a");
    kvtest::writeFile(path("HOLD"), "");
    const QString task = vssTask(path("mnt/vol/data"));
    QProcess process;
    process.setProcessEnvironment(m_env);
    process.start(QStringLiteral(KV_KELVEX_PATH), runArgs(task));
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(path("SNAPPED")) || process.state() != QProcess::Running; }));
    ASSERT_EQ(process.state(), QProcess::Running) << qPrintable(logs());
    (void)kvtest::signalProgram(process, SIGKILL);
    ASSERT_TRUE(kvtest::waitForEnd(process, 30000));
    QFile::remove(path("HOLD"));
    EXPECT_EQ(snapshotsLeft().size(), 1);
    EXPECT_EQ(recordsLeft().size(), 1);

    QFile::remove(path("SNAPPED"));
    const Run next = run(runArgs(task));
    EXPECT_EQ(next.exitCode, 0) << qPrintable(next.out + next.err + logs());
    EXPECT_EQ(snapshotsLeft(), QStringList());
    EXPECT_EQ(recordsLeft(), QStringList());
    EXPECT_TRUE(vssLog().contains("left by an ended run")) << qPrintable(vssLog());
    EXPECT_EQ(kvtest::readFile(path("dest/a.txt")), "a");
}

// Cancelled (Ctrl+C, as the Cancel button) or stopped (SIGTERM) while the walk reads from the
// snapshot: the run ends with exit code 5 and the snapshot is gone.
class KelvexSnapshotSignalTest : public KelvexSnapshotTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(KelvexSnapshotSignalTest, TheSnapshotIsGoneAfterACancelledRun)
{
    for (int i = 0; i < 200; ++i)
        kvtest::writeFile(path("mnt/vol/data/f%1.bin").arg(i), kvtest::randomBytes(64 * 1024, quint32(i)));
    // A speed limit keeps the run copying until the signal, however fast the copy is.
    const QString task = vssTask(path("mnt/vol/data"), [](kv::BackupTask &t) { t.Settings.MaxRate = 10000; });
    QProcess process;
    process.setProcessEnvironment(m_env);
    process.start(QStringLiteral(KV_KELVEX_PATH), runArgs(task));
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] {
        return !QDir(path("dest")).entryList({"f*.bin"}, QDir::Files).isEmpty() || process.state() != QProcess::Running;
    }));
    ASSERT_EQ(process.state(), QProcess::Running) << "the run ended before the signal";
    EXPECT_EQ(snapshotsLeft().size(), 1);
    (void)kvtest::signalProgram(process, GetParam());
    ASSERT_TRUE(kvtest::waitForEnd(process, 60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 5) << qPrintable(logs());
    EXPECT_TRUE(logs().contains("### Deleting Volume Shadow Copy for drive")) << qPrintable(logs());
    EXPECT_EQ(snapshotsLeft(), QStringList());
    EXPECT_EQ(recordsLeft(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Signals, KelvexSnapshotSignalTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGINT ? "Cancel" : "Terminate");
                         });

// Without a snapshot provider for the source's file system the failure lines appear and the run
// reads the live files; it is no error of the run.
TEST_F(KelvexSnapshotTest, WithoutBtrfsTheRunReadsTheLiveFiles)
{
    const QString source = path("plain");
    if (kvtest::runTool("stat", {"-f", "-c", "%T", m_home.path()}).out.trimmed() == "btrfs")
        GTEST_SKIP() << "the test's home is on btrfs";
    kvtest::writeFile(source + "/a.txt", "live");
    const Run r = run(runArgs(vssTask(source)));
    const QString log = logs();
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err + log);
    EXPECT_EQ(kvtest::readFile(path("dest/a.txt")), "live");
    EXPECT_TRUE(log.contains("*** Creating of Volume Shadow Copy for drive ")) << qPrintable(log);
    EXPECT_TRUE(log.contains(" failed!")) << qPrintable(log);
    const QString vss = vssLog();
    for (const char *line : {"ERROR : COM call \"TVolumeShadowCopy.AddToSnapshotSet:VssBackupComponents.AddToSnapshotSet\" failed.",
                             "- Returned HRESULT = $8004230c", "- Error text: VSS: specified volume is not supported",
                             "ERROR : TVolumeShadowCopy.AddToSnapshotSet:VssBackupComponents.AddToSnapshotSet (VSS: specified volume is not supported)",
                             "Snapshot creation failed"})
        EXPECT_TRUE(vss.contains(QString::fromUtf8(line))) << line << "\n" << qPrintable(vss);
}

// A snapshot that is not ready within the time limit is given up: its script is ended and the run
// reads the live files and says so.
TEST_F(KelvexSnapshotTest, ASnapshotThatTakesTooLongIsGivenUp)
{
    const QString script = path("tasks/slow-snapshot.sh");
    kvtest::writeFile(script, "#!/bin/sh\ntouch \"" + path("SLOW").toUtf8() + "\"\nsleep 600\n");
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeIni({{"SnapshotProvider", "command"}, {"SnapshotCommand", script}, {"SnapshotTimeout", "1"}});
    kvtest::writeFile(path("mnt/vol/data/a.txt"), "live");
    const Run r = run(runArgs(vssTask(path("mnt/vol/data"))));
    const QString log = logs();
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err + log);
    EXPECT_TRUE(QFileInfo::exists(path("SLOW")));
    EXPECT_TRUE(log.contains("The Volume Shadow Copy was not ready after 1 seconds: the live files are read")) << qPrintable(log);
    EXPECT_EQ(kvtest::readFile(path("dest/a.txt")), "live");
    EXPECT_EQ(recordsLeft(), QStringList());
}

} // namespace

namespace {

// The kernel offers device-mapper (the module is loaded or built in).
bool deviceMapperOffered()
{
    return QFile(QStringLiteral("/proc/misc")).open(QIODevice::ReadOnly)
           && kvtest::readFile(QStringLiteral("/proc/misc")).contains("device-mapper");
}

// The same first check on an ext4 file system on an LVM logical volume whose physical volume is a
// loop device; "lvcreate" is wrapped to change the file right after the snapshot.
TEST_F(KelvexSnapshotTest, LvmAFileChangedAfterTheSnapshotIsBackedUpInItsSnapshotState)
{
    if (!deviceMapperOffered())
        GTEST_SKIP() << "the kernel offers no device-mapper: no LVM test on this machine";
    const QString lvcreate = QStandardPaths::findExecutable("lvcreate");
    if (lvcreate.isEmpty() || QStandardPaths::findExecutable("vgcreate").isEmpty())
        KV_SKIP_WITHOUT_PEER("lvm2 missing");
    // Containers have no udev to confirm device nodes.
    m_env.insert("DM_DISABLE_UDEV", "1");
    qputenv("DM_DISABLE_UDEV", "1");
    const QString vg = QStringLiteral("kvtest%1").arg(::getpid());
    ASSERT_EQ(kvtest::runTool("truncate", {"-s", "200M", path("lvm.img")}).exitCode, 0);
    const auto loop = kvtest::runTool("losetup", {"--find", "--show", path("lvm.img")});
    ASSERT_EQ(loop.exitCode, 0) << loop.err.constData();
    const QString device = QString::fromUtf8(loop.out).trimmed();
    struct Cleanup {
        QString vg, device, mount;
        ~Cleanup()
        {
            (void)kvtest::runTool("umount", {mount});
            (void)kvtest::runTool("vgremove", {"-f", vg});
            (void)kvtest::runTool("pvremove", {"-f", device});
            (void)kvtest::runTool("losetup", {"-d", device});
        }
    } cleanup{vg, device, path("lvmnt")};
    QDir().mkpath(path("lvmnt"));
    for (const QStringList &cmd : {QStringList{"vgcreate", vg, device}, QStringList{"lvcreate", "-y", "-L", "80M", "-n", "data", vg},
                                   QStringList{"mkfs.ext4", "-q", "/dev/" + vg + "/data"},
                                   QStringList{"mount", "/dev/" + vg + "/data", path("lvmnt")}}) {
        const auto r = kvtest::runTool(QStandardPaths::findExecutable(cmd.first()), cmd.mid(1));
        if (r.exitCode != 0 && kvtest::peersRequired())
            FAIL() << qPrintable(cmd.join(' ')) << ": " << r.err.constData();
        if (r.exitCode != 0)
            GTEST_SKIP() << qPrintable(cmd.join(' ')) << ": " << r.err.constData();
    }
    const QString wrapper = path("stubs/lvcreate");
    kvtest::writeFile(wrapper, ("#!/bin/sh\n\"" + lvcreate + "\" \"$@\"\nrc=$?\n"
                                "[ $rc -eq 0 ] && printf changed > \"" + path("lvmnt/state.txt") + "\"\nexit $rc\n").toUtf8());
    QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    kvtest::writeFile(path("lvmnt/state.txt"), "original");
    ::sync();
    writeIni({{"SnapshotSize", "20M"}});
    const Run r = run(runArgs(vssTask(path("lvmnt"))));
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err + logs() + vssLog());
    EXPECT_EQ(kvtest::readFile(path("lvmnt/state.txt")), "changed");
    EXPECT_EQ(kvtest::readFile(path("dest/state.txt")), "original") << qPrintable(logs() + vssLog());
    EXPECT_TRUE(vssLog().contains("   - Provider id: lvm")) << qPrintable(vssLog());
    EXPECT_EQ(recordsLeft(), QStringList());
    const auto lvs = kvtest::runTool(QStandardPaths::findExecutable("lvs"), {"--noheadings", "-o", "lv_name", vg});
    EXPECT_EQ(QString::fromUtf8(lvs.out).trimmed(), "data") << "the snapshot volume is left";
}

} // namespace
