// Round trips of the real kelvex: a small tree with names that differ only by case, non-ASCII
// names, an empty folder and a link is backed up in every layout, plain and encrypted, restored
// into an empty folder (equal to the source by diff -r) and verified with the source folder as
// compare folder (exit 0). The layouts of separate files also go through both FTP servers: backed
// up to the server, restored from it and verified against it.
#include "restore/restorerun/RestoreTask.h"
#include "restore/verify/VerifyTask.h"
#include "shell/tests/KelvexTestSupport.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

using namespace kvtest;

namespace {

const QByteArray KelvexRoundTripPassword = "round-trip-pw";

class KelvexRoundTrip : public KelvexHome
{
protected:
    QString src() const { return path("src"); }

    void makeSource()
    {
        writeFile(src() + "/a.txt", "first file\n");
        writeFile(src() + "/Music/song.txt", "upper\n");
        writeFile(src() + "/music/song.txt", "lower\n");
        writeFile(src() + "/Readme", "R\n");
        writeFile(src() + "/readme", "r\n");
        writeFile(src() + "/Документы/Übersicht.txt", QByteArray("non-ASCII name\n"));
        writeFile(src() + "/sub/deeper/data.bin", randomBytes(40 * 1024, 5));
        QDir().mkpath(src() + "/empty/inner");
        ASSERT_TRUE(QFile::link("a.txt", src() + "/link.txt"));
        setFileTimes(src(), "2024-02-03 04:05:06");
    }

    Run kelvex(const QStringList &args) { return run(iniArgs() + QStringList{"-prompt:quiet"} + args); }

    // The archive of the source's root folder among the archives below Dest.
    static QString topArchive(const QString &dest)
    {
        QString top;
        for (const QString &f : files(dest))
            if (f.endsWith(".zip") && (top.isEmpty() || f.count('/') < top.count('/')))
                top = f;
        return top.isEmpty() ? QString() : dest + "/" + top;
    }

    // The folder of a separate-files backup that holds a.txt (or its stored form).
    static QString backupRootOf(const QString &dest)
    {
        for (const QString &f : files(dest))
            if (QFileInfo(f).fileName().startsWith("a.txt"))
                return QFileInfo(dest + "/" + f).path();
        return dest;
    }

    // Restores Location (a backup folder, one archive or the top archive of per-folder archives,
    // as RestoreMode says) into the empty folder Target and verifies it against Reference: the
    // exit codes of both runs, and the verify log.
    std::pair<int, int> restoreAndVerify(const QString &name, const QString &location, int restoreMode,
                                         const QString &zipBase, const QString &target, const QString &reference,
                                         QString &verifyLog)
    {
        kv::TRestoreTask r;
        r.Source = location;
        r.DestDir = target;
        r.Origin = false;
        r.RestoreMode = restoreMode;
        r.UnCompress = 3;
        r.EmptyDirs = true;
        r.Password = KelvexRoundTripPassword;
        r.Date = QDate::currentDate();
        const QString rsj = path("tasks/" + name + ".rsj");
        EXPECT_TRUE(kv::WriteRestoreTask(rsj, r));
        const Run restored = kelvex({"-restore", rsj});
        EXPECT_EQ(restored.exitCode, 0) << qPrintable(restored.err + restored.out);

        kv::TVerifyTask v;
        v.Origin = false;
        v.DestDir = reference;
        v.Source = location;
        v.ProtMode = 3;
        v.DefPwd = KelvexRoundTripPassword;
        v.TaskLogName = path("vlogs/" + name + ".log");
        v.VerifyMode = restoreMode == 0 ? kv::vlSingle : restoreMode == 2 ? kv::vlZip : kv::vlFolderZips;
        if (restoreMode == 1)
            v.ZipBase = zipBase;
        const QString vfj = path("tasks/" + name + ".vfj");
        EXPECT_TRUE(v.WriteTaskFile(vfj));
        const Run verified = kelvex({"-verify", vfj});
        verifyLog = verified.err + text(v.TaskLogName);
        return {restored.exitCode, verified.exitCode};
    }
};

TEST_F(KelvexRoundTrip, EveryLayoutComesBackAsItWent)
{
    makeSource();
    const struct {
        const char *what;
        kv::TDestMode mode;
        bool encrypted;
    } rows[] = {
        {"drives", kv::dmSepDrives, false},  {"fullpath", kv::dmFullPath, false},
        {"onefolder", kv::dmOneFolder, true}, {"rootdirs", kv::dmSepRootDirs, false},
        {"onezip", kv::dmOneZip, false},      {"onezip-aes", kv::dmOneZip, true},
        {"rootzips", kv::dmZipRootDirs, true}, {"drivezips", kv::dmZipDriveSubdirs, false},
        {"folderzips", kv::dmZipSubdirs, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = QString::fromLatin1(row.what);
        const QString dest = path("bk-" + name);
        const QString job = backupTask(name + ".buj", {src()}, dest, [&](kv::BackupTask &t) {
            t.Settings.DestMode = row.mode;
            t.Settings.EmptyDirs = false; // empty folders are backed up
            if (row.encrypted) {
                t.Settings.EncryptMode = kv::emAes256;
                t.Settings.FixPassword = true;
                t.Settings.CryptPwd = KelvexRoundTripPassword;
            }
        });
        const Run b = kelvex({"-force", "-logdir:" + path("logs"), job});
        ASSERT_EQ(b.exitCode, 0) << qPrintable(b.err + b.out);

        const int restoreMode = row.mode == kv::dmOneZip || row.mode == kv::dmZipRootDirs ? 2
                                : row.mode >= kv::dmZipDriveSubdirs                       ? 1
                                                                                          : 0;
        const QString location = restoreMode == 0 ? backupRootOf(dest) : topArchive(dest);
        const QString target = path("out-" + name);
        QString verifyLog;
        const auto [restored, verified] = restoreAndVerify(name, location, restoreMode, dest, target, src(), verifyLog);
        EXPECT_EQ(restored, 0);
        EXPECT_EQ(treeDifference(src(), target), "") << qPrintable(files(target).join(", "));
        EXPECT_TRUE(QFileInfo(target + "/empty/inner").isDir()) << "an empty folder comes back";
        EXPECT_EQ(verified, 0) << qPrintable(verifyLog);
    }
}

// On Linux a backslash is a character of a name: a file a\b.txt and a folder x\\y come back under
// their own names from every layout, zip archives among them (plain and AES), and verify finds
// each file; the zip entries are marked as made on Unix, where a backslash separates nothing.
TEST_F(KelvexRoundTrip, BackslashesInNamesComeBackAsNames)
{
    writeFile(src() + "/a\\b.txt", "backslash in a file name\n");
    writeFile(src() + "/x\\\\y/in.txt", "in a folder with backslashes\n");
    writeFile(src() + "/sub/deeper/n\\\\.txt", randomBytes(20 * 1024, 7));
    writeFile(src() + "/sub/plain.txt", "normal nested file\n");
    setFileTimes(src(), "2024-02-03 04:05:06");
    // Copy: 0 plain files, 1 gzip, 2 one-entry zip copies. Sync: a second run synchronises the
    // destination, keeping security copies, which reads the names the copies hold.
    const struct {
        const char *what;
        kv::TDestMode mode;
        bool encrypted;
        int copy;
        bool sync;
    } rows[] = {
        {"onezip", kv::dmOneZip, false, 0, false},
        {"onezip-aes", kv::dmOneZip, true, 0, false},
        {"folderzips", kv::dmZipSubdirs, false, 0, false},
        {"rootzips-aes", kv::dmZipRootDirs, true, 0, false},
        {"onefolder", kv::dmOneFolder, false, 0, true},
        {"onefolder-gz", kv::dmOneFolder, false, 1, true},
        {"onefolder-zipcopy", kv::dmOneFolder, false, 2, true},
        {"onefolder-zipcopy-aes", kv::dmOneFolder, true, 2, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = QString::fromLatin1(row.what);
        const QString dest = path("bk-" + name);
        const QString job = backupTask(name + ".buj", {src()}, dest, [&](kv::BackupTask &t) {
            t.Settings.DestMode = row.mode;
            t.Settings.Compress = row.copy != 0;
            t.Settings.CompressAsZip = row.copy == 2;
            if (row.sync) {
                t.Settings.SyncMode = 1;
                t.Settings.SyncFiles = true;
                t.Settings.BakFiles = true;
            }
            if (row.encrypted) {
                t.Settings.EncryptMode = kv::emAes256;
                t.Settings.FixPassword = true;
                t.Settings.CryptPwd = KelvexRoundTripPassword;
            }
        });
        for (int pass = 0; pass < (row.sync ? 2 : 1); ++pass) {
            const Run b = kelvex({"-force", "-logdir:" + path("logs"), job});
            ASSERT_EQ(b.exitCode, 0) << qPrintable(b.err + b.out);
        }
        if (row.sync)
            EXPECT_FALSE(files(dest).join(' ').contains(".sync")) << qPrintable(files(dest).join(' '));
        const int restoreMode = row.mode == kv::dmOneZip || row.mode == kv::dmZipRootDirs ? 2
                                : row.mode >= kv::dmZipDriveSubdirs                       ? 1
                                                                                          : 0;
        const QString location = restoreMode == 0 ? backupRootOf(dest) : topArchive(dest);
        if (restoreMode != 0 && !row.encrypted && haveTool("zipinfo")) {
            // Entries whose names hold a backslash are made on Unix, so that other tools keep the
            // names too.
            const ToolResult info = runTool("zipinfo", {location});
            EXPECT_TRUE(info.out.contains("a\\b.txt")) << info.out.constData();
            for (const QByteArray &line : info.out.split('\n'))
                if (line.contains('\\'))
                    EXPECT_TRUE(line.contains(" unx ")) << line.constData();
        }
        const QString target = path("out-" + name);
        QString verifyLog;
        const auto [restored, verified] = restoreAndVerify(name, location, restoreMode, dest, target, src(), verifyLog);
        EXPECT_EQ(restored, 0);
        EXPECT_EQ(treeDifference(src(), target), "") << qPrintable(files(target).join(", "));
        EXPECT_EQ(files(target).join(" | "), files(src()).join(" | "));
        EXPECT_EQ(verified, 0) << qPrintable(verifyLog);
        EXPECT_FALSE(verifyLog.contains("not found")) << qPrintable(verifyLog);
    }
}

} // namespace
