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
        ASSERT_TRUE(kv::WriteRestoreTask(rsj, r));
        const Run restored = kelvex({"-restore", rsj});
        EXPECT_EQ(restored.exitCode, 0) << qPrintable(restored.err + restored.out);
        EXPECT_EQ(treeDifference(src(), target), "") << qPrintable(files(target).join(", "));
        EXPECT_TRUE(QFileInfo(target + "/empty/inner").isDir()) << "an empty folder comes back";

        kv::TVerifyTask v;
        v.Origin = false;
        v.DestDir = src();
        v.Source = location;
        v.ProtMode = 3;
        v.DefPwd = KelvexRoundTripPassword;
        v.TaskLogName = path("vlogs/" + name + ".log");
        v.VerifyMode = restoreMode == 0 ? kv::vlSingle : restoreMode == 2 ? kv::vlZip : kv::vlFolderZips;
        if (restoreMode == 1)
            v.ZipBase = dest;
        const QString vfj = path("tasks/" + name + ".vfj");
        ASSERT_TRUE(v.WriteTaskFile(vfj));
        const Run verified = kelvex({"-verify", vfj});
        EXPECT_EQ(verified.exitCode, 0) << qPrintable(verified.err + text(v.TaskLogName));
    }
}

// What separate-file layouts store on an FTP server comes back through restore and verify from the
// server: vsftpd (names as bytes, LIST only, explicit TLS) and pyftpdlib (MLSD).
TEST_F(KelvexRoundTrip, SeparateFileLayoutsComeBackFromFtpServers)
{
    makeSource();
    const struct {
        const char *what;
        FtpTestServer::Kind kind;
        FtpTestServer::Tls tls;
    } servers[] = {
        {"vsftpd-tls", FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::ExplicitRequired},
        {"pyftpdlib", FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None},
    };
    const struct {
        const char *what;
        kv::TDestMode mode;
        bool encrypted;
        bool gzip;
    } layouts[] = {
        {"drives", kv::dmSepDrives, false, false},   {"fullpath", kv::dmFullPath, false, true},
        {"onefolder", kv::dmOneFolder, true, false}, {"rootdirs", kv::dmSepRootDirs, false, false},
    };
    for (const auto &server : servers) {
        SCOPED_TRACE(server.what);
        FtpTestServer ftp;
        if (!ftp.start({server.kind, server.tls}))
            KV_SKIP_WITHOUT_PEER(ftp.why().toStdString());
        kv::TFtpParams par;
        kv::InitFtpParams(par);
        par.Host = ftp.host();
        par.Port = ftp.port();
        par.Username = ftp.user();
        par.Password = ftp.password().toUtf8();
        par.Passive = true;
        par.ConnAttempts = 2;
        par.SecureMode = server.tls == FtpTestServer::Tls::None ? 0 : 2;
        par.ForceUtf8 = true; // vsftpd takes names as bytes and announces no UTF8
        for (const auto &layout : layouts) {
            SCOPED_TRACE(layout.what);
            const QString name = QString::fromLatin1(server.what) + u'-' + QString::fromLatin1(layout.what);
            const QString job = backupTask(name + ".buj", {src()}, QString(), [&](kv::BackupTask &t) {
                t.Settings.BuFtp = true;
                t.Settings.FtpPar = par;
                t.Settings.FtpPar.Directory = "backup/" + name;
                t.Settings.DestMode = layout.mode;
                t.Settings.EmptyDirs = false;
                t.Settings.Compress = layout.gzip;
                if (layout.encrypted) {
                    t.Settings.EncryptMode = kv::emAes256;
                    t.Settings.FixPassword = true;
                    t.Settings.CryptPwd = KelvexRoundTripPassword;
                }
            });
            const Run b = kelvex({"-force", "-logdir:" + path("logs"), job});
            ASSERT_EQ(b.exitCode, 0) << qPrintable(b.err + b.out);

            // The server folder that holds the source's root, as an FTP path below the login.
            const QString stored = ftp.root() + "/backup/" + name;
            const QString root = backupRootOf(stored);
            ASSERT_TRUE(root.startsWith(stored)) << qPrintable(files(stored).join(", "));
            EXPECT_TRUE(QFileInfo(root + "/empty/inner").isDir()) << "the empty folder is on the server";
            kv::TFtpParams at = par;
            at.Directory = "backup/" + name + root.mid(stored.size());

            const QString target = path("out-" + name);
            kv::TRestoreTask r;
            r.FtpBackup = true;
            r.Ftp = at;
            r.DestDir = target;
            r.Origin = false;
            r.UnCompress = 3;
            r.EmptyDirs = true;
            r.Password = KelvexRoundTripPassword;
            r.Date = QDate::currentDate();
            r.LogFile = 3;
            r.LogName = path("rlogs/" + name + ".log");
            const QString rsj = path("tasks/" + name + ".rsj");
            ASSERT_TRUE(kv::WriteRestoreTask(rsj, r));
            const Run restored = kelvex({"-restore", rsj});
            EXPECT_EQ(restored.exitCode, 0) << qPrintable(restored.err + text(r.LogName));
            EXPECT_EQ(treeDifference(src(), target), "") << qPrintable(files(target).join(", "));
            EXPECT_TRUE(QFileInfo(target + "/empty/inner").isDir()) << "an empty folder comes back";

            kv::TVerifyTask v;
            v.VfFtp = true;
            v.FtpPar = at;
            v.Origin = false;
            v.DestDir = src();
            v.ProtMode = 3;
            v.DefPwd = KelvexRoundTripPassword;
            v.TaskLogName = path("vlogs/" + name + ".log");
            v.VerifyMode = kv::vlSingle;
            const QString vfj = path("tasks/" + name + ".vfj");
            ASSERT_TRUE(v.WriteTaskFile(vfj));
            const Run verified = kelvex({"-verify", vfj});
            EXPECT_EQ(verified.exitCode, 0) << qPrintable(verified.err + text(v.TaskLogName));
        }
    }
}

} // namespace
