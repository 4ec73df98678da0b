// The real kelvex program backing up to real FTP servers on 127.0.0.1: pyftpdlib (plain, with
// MLSD) and vsftpd (explicit FTPS that demands TLS session reuse, LIST only). Full, unchanged and
// changed runs with numbered security copies, the layouts with folders and with archives, the
// time-stamp file, and the exit codes of servers that cannot be used or fail during the run.
#include "shell/tests/KelvexTestSupport.h"

#include "foundation/ini/IniFileUtils.h"
#include "restore/cleanup/CleanupTask.h"
#include "restore/restorerun/RestoreTask.h"
#include "restore/verify/VerifyTask.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QtEndian>

#include <algorithm>

#include <csignal>
#include <cstring>

#include <sys/stat.h>

namespace {

using kvtest::FtpTestServer;

struct ServerRow {
    const char *name;
    FtpTestServer::Kind kind;
    FtpTestServer::Tls tls;
};

const ServerRow servers[] = {
    {"pyftpdlib", FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None},
    {"vsftpd-ftps", FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::ExplicitRequired},
};

// The program's copy workers ("CopyWorkers" in its ini file).
void setCopyWorkers(const QString &ini, int workers)
{
    ASSERT_FALSE(kv::WriteIniInteger(ini, "Config", "CopyWorkers", workers).failed());
}

class KelvexFtpTest : public kvtest::KelvexHome
{
protected:
    bool startServer(const ServerRow &row, const QString &fault = {}, int maxPerAddress = 0)
    {
        m_server = std::make_unique<FtpTestServer>();
        FtpTestServer::Options o;
        o.kind = row.kind;
        o.tls = row.tls;
        o.fault = fault;
        o.maxPerAddress = maxPerAddress;
        m_row = row;
        return m_server->start(o);
    }

    // A restore of this day's backup on Ftp into the folder "restored", copies unpacked.
    kv::TRestoreTask ftpRestoreTask(const kv::TFtpParams &Ftp) const
    {
        kv::TRestoreTask rt;
        rt.DestDir = path("restored");
        rt.UnCompress = 3;
        rt.Date = QDate::currentDate();
        rt.FtpBackup = true;
        rt.Ftp = Ftp;
        return rt;
    }

    // The running server's folder "backup", as a task names it.
    kv::TFtpParams serverParams() const
    {
        kv::TFtpParams p;
        kv::InitFtpParams(p);
        p.Host = m_server->host();
        p.Port = m_server->port();
        p.Username = m_server->user();
        p.Password = m_server->password().toUtf8();
        p.Directory = QStringLiteral("backup");
        p.Passive = true;
        p.ConnAttempts = 2;
        p.SecureMode = m_row.tls == FtpTestServer::Tls::None ? 0 : 2;
        // vsftpd takes names as bytes and offers no UTF8 feature: the task says UTF-8.
        p.ForceUtf8 = true;
        return p;
    }

    // A task backing Src up into the server folder "backup".
    QString ftpTask(const QString &name, const QString &src, const std::function<void(kv::BackupTask &)> &change = {})
    {
        return backupTask(name, {src}, QString(), [&](kv::BackupTask &t) {
            t.Settings.BuFtp = true;
            t.Settings.FtpPar = serverParams();
            t.Settings.DestMode = kv::dmOneFolder;
            if (change)
                change(t);
        });
    }

    Run backup(const QString &task) { return run(iniArgs() + QStringList{"-force", "-prompt:quiet", task}); }

    QString lastLog() const
    {
        const QString all = text(defaultLog());
        return all.mid(all.lastIndexOf("Data backup"));
    }

    QString serverDir(const QString &rel = {}) const
    {
        return m_server->root() + QStringLiteral("/backup") + (rel.isEmpty() ? QString() : u'/' + rel);
    }

    // Starts the program on Task and sends it Signal once a server file meets Ready (the run must
    // still be going then). Its exit code once it has ended; -Signal when the signal ended it,
    // -1 when the run failed before.
    int signalDuringRun(const QString &Task, const std::function<bool(const QString &)> &Ready, int Signal)
    {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(QStringLiteral(KV_KELVEX_PATH), iniArgs() + QStringList{"-force", "-prompt:quiet", Task});
        if (!process.waitForStarted(10000)) {
            ADD_FAILURE() << "the program did not start";
            return -1;
        }
        const bool ready = waitUntil([&] {
            for (const QString &name : files(serverDir()))
                if (Ready(name))
                    return true;
            return process.state() != QProcess::Running;
        });
        if (!ready || process.state() != QProcess::Running) {
            ADD_FAILURE() << "the run ended before the signal";
            process.kill();
            process.waitForFinished(60000);
            return -1;
        }
        (void)kvtest::signalProgram(process, Signal);
        if (!kvtest::waitForEnd(process, 60000)) {
            ADD_FAILURE() << "the run did not end after the signal";
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -Signal;
    }

    struct FrozenRun {
        int exitCode = -1;
        QString err;
    };
    // Starts the program with Args, freezes the server (SIGSTOP) once Ready holds (a transfer is
    // under way), sends Signal (0: none) and waits up to BoundMs (scaled) for the run's end; a run
    // that does not end by then fails the test and is killed. The server goes on afterwards.
    FrozenRun runAgainstFrozenServer(const QStringList &Args, const std::function<bool()> &Ready, int Signal,
                                     int BoundMs)
    {
        FrozenRun result;
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(QStringLiteral(KV_KELVEX_PATH), iniArgs() + Args);
        if (!process.waitForStarted(10000)) {
            ADD_FAILURE() << "the program did not start";
            return result;
        }
        const bool ready = waitUntil([&] { return Ready() || process.state() != QProcess::Running; });
        if (!ready || process.state() != QProcess::Running) {
            ADD_FAILURE() << "the run ended before a transfer was under way";
            process.kill();
            process.waitForFinished(60000);
            return result;
        }
        EXPECT_TRUE(m_server->freeze());
        if (Signal != 0)
            (void)kvtest::signalProgram(process, Signal);
        if (!kvtest::waitForEnd(process, BoundMs)) {
            ADD_FAILURE() << "the run did not end within " << BoundMs << " ms of the server's freeze";
            process.kill();
            process.waitForFinished(60000);
        } else if (process.exitStatus() == QProcess::NormalExit) {
            result.exitCode = process.exitCode();
        }
        m_server->thaw();
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // The same for a backup of Task, frozen once an upload has put bytes on the server.
    FrozenRun backupAgainstFrozenServer(const QString &Task, int Signal, int BoundMs)
    {
        const auto uploading = [this] {
            for (const QString &name : files(serverDir()))
                if (name.endsWith(".kvtmp") && QFileInfo(serverDir(name)).size() > 0)
                    return true;
            return false;
        };
        return runAgainstFrozenServer({"-force", "-prompt:quiet", Task}, uploading, Signal, BoundMs);
    }

    // Uploads the server saw since Mark (pyftpdlib: STOR commands; vsftpd: its transfer log).
    int uploadsSince(qsizetype mark) const
    {
        if (m_row.kind == FtpTestServer::Kind::Pyftpdlib)
            return int(m_server->commandLog().mid(mark).count("STOR "));
        return int(m_server->serverLog().mid(mark).count("OK UPLOAD"));
    }
    int commandsSince(qsizetype mark, const char *command) const
    {
        const QByteArray log = m_row.kind == FtpTestServer::Kind::Pyftpdlib ? m_server->commandLog() : m_server->serverLog();
        return int(log.mid(mark).count(QByteArray(command) + ' '));
    }
    qsizetype logMark() const
    {
        return m_row.kind == FtpTestServer::Kind::Pyftpdlib ? m_server->commandLog().size() : m_server->serverLog().size();
    }

    std::unique_ptr<FtpTestServer> m_server;
    ServerRow m_row{};
};

#define START_OR_SKIP(row, ...)                                                                                  \
    if (!startServer(row, ##__VA_ARGS__)) {                                                                  \
        KV_SKIP_WITHOUT_PEER(m_server->why().toStdString());                                                 \
    }

TEST_F(KelvexFtpTest, fullUnchangedAndChangedRunsKeepNumberedCopiesOnTheServer)
{
    for (const ServerRow &row : servers) {
        SCOPED_TRACE(row.name);
        START_OR_SKIP(row);
        const QString src = path(QStringLiteral("src-%1").arg(row.name));
        sourceTree(src);
        setFileTimes(src);
        const QString task = ftpTask(QStringLiteral("ftp-%1.buj").arg(row.name), src, [](kv::BackupTask &t) {
            t.Settings.DestMode = kv::dmFullPath;
            t.Settings.BakFiles = true;
            t.Settings.BakSec.DirMode = kv::sdNone;
            t.Settings.BakSec.FileSuffix = QStringLiteral("bak#");
            t.Settings.BakSec.MaxHist = 3;
        });
        const qsizetype start = logMark();
        const Run full = backup(task);
        ASSERT_EQ(full.exitCode, 0) << qPrintable(lastLog());
        EXPECT_EQ(uploadsSince(start), 4) << qPrintable(lastLog());
        // The verbose log shows the server's greeting and its answer to STAT.
        const QString header = lastLog();
        EXPECT_TRUE(header.contains("   => FTP welcome message:")) << qPrintable(header);
        EXPECT_TRUE(header.contains("   => FTP status query:")) << qPrintable(header);
        EXPECT_TRUE(header.contains("      Response code: 211")) << qPrintable(header);
        // The log sees the commands that set the copies' times.
        EXPECT_GE(commandsSince(start, "MDTM") + commandsSince(start, "MFMT"), 4);
        const QString copy = serverDir(src.mid(1));
        EXPECT_EQ(treeDifference(src, copy), std::string()) << qPrintable(lastLog());

        // Unchanged: not one upload, nor a command per file (the listings decide).
        const qsizetype mark = logMark();
        ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
        EXPECT_EQ(uploadsSince(mark), 0) << qPrintable(lastLog());
        EXPECT_EQ(commandsSince(mark, "MDTM"), 0);
        EXPECT_EQ(commandsSince(mark, "SIZE"), 0);

        // Changed twice, one file added and one deleted: the replaced versions are numbered.
        for (int round = 1; round <= 2; ++round) {
            kvtest::writeFile(src + "/a.txt", QByteArray("changed ").repeated(round));
            setFileTimes(src + "/a.txt", QStringLiteral("2024-02-0%1 12:00").arg(round));
            ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
        }
        kvtest::writeFile(src + "/new.txt", "new\n");
        QFile::remove(src + "/empty");
        ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
        EXPECT_EQ(kvtest::readFile(copy + "/a.txt"), QByteArray("changed changed "));
        EXPECT_EQ(kvtest::readFile(copy + "/a.bak1.txt"), QByteArray("changed "));
        EXPECT_EQ(kvtest::readFile(copy + "/a.bak2.txt"), QByteArray("first file\n"));
        EXPECT_EQ(kvtest::readFile(copy + "/new.txt"), QByteArray("new\n"));
        for (const QString &name : files(serverDir()))
            EXPECT_FALSE(name.endsWith(".kvtmp")) << qPrintable(name);
        m_server.reset();
    }
}

TEST_F(KelvexFtpTest, layoutsWithFoldersAndArchivesReadBackWhole)
{
    for (const ServerRow &row : servers) {
        SCOPED_TRACE(row.name);
        START_OR_SKIP(row);
        const QString src = path(QStringLiteral("src-%1").arg(row.name));
        sourceTree(src);
        struct Layout {
            const char *name;
            std::function<void(kv::BackupTask &)> change;
            std::function<void(const QString &dir)> check;
        };
        const QString sevenZip = !QStandardPaths::findExecutable("7zz").isEmpty() ? QStringLiteral("7zz")
                                 : !QStandardPaths::findExecutable("7z").isEmpty() ? QStringLiteral("7z")
                                                                                    : QString();
        const std::vector<Layout> layouts = {
            {"drives", [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmSepDrives; },
             [&](const QString &dir) {
                 QStringList found = files(dir);
                 EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const QString &f) { return f.endsWith("sub/b c.bin"); }))
                     << qPrintable(found.join(' '));
             }},
            {"gzip", [](kv::BackupTask &t) { t.Settings.Compress = true; },
             [&](const QString &dir) {
                 const kvtest::ToolResult r = kvtest::runTool("gzip", {"-t", dir + "/a.txt.gz"});
                 EXPECT_EQ(r.exitCode, 0) << r.err.constData();
             }},
            {"one zip, split", [](kv::BackupTask &t) {
                 t.Settings.DestMode = kv::dmOneZip;
                 t.Settings.ZipName = QStringLiteral("all.zip");
                 t.Settings.MaxZipSize = 128 * 1024;
             },
             [&](const QString &dir) {
                 EXPECT_TRUE(QFileInfo::exists(dir + "/all.z01")) << qPrintable(files(dir).join(' '));
                 if (!sevenZip.isEmpty()) {
                     const kvtest::ToolResult r = kvtest::runTool(sevenZip, {"t", dir + "/all.zip"});
                     EXPECT_EQ(r.exitCode, 0) << r.out.constData();
                 }
             }},
            {"zip per folder", [](kv::BackupTask &t) {
                 t.Settings.DestMode = kv::dmZipRootDirs;
                 t.Settings.ZipName = QStringLiteral("x.zip");
             },
             [&](const QString &dir) {
                 const QStringList zips = QDir(dir).entryList({"*.zip"});
                 ASSERT_EQ(zips.size(), 1) << qPrintable(files(dir).join(' '));
                 const kvtest::ToolResult r = kvtest::runTool("unzip", {"-t", dir + u'/' + zips.first()});
                 EXPECT_EQ(r.exitCode, 0) << r.out.constData();
             }},
            {"zip per subfolder", [](kv::BackupTask &t) {
                 t.Settings.DestMode = kv::dmZipSubdirs;
                 t.Settings.ZipName = QStringLiteral("f.zip");
             },
             [&](const QString &dir) {
                 QStringList zips;
                 for (const QString &f : files(dir))
                     if (f.endsWith("f.zip"))
                         zips << f;
                 EXPECT_EQ(zips.size(), 3) << qPrintable(files(dir).join(' '));
                 for (const QString &zip : zips) {
                     const kvtest::ToolResult r = kvtest::runTool("unzip", {"-t", dir + u'/' + zip});
                     EXPECT_EQ(r.exitCode, 0) << r.out.constData();
                 }
             }},
            {"aes zip", [](kv::BackupTask &t) {
                 t.Settings.DestMode = kv::dmOneZip;
                 t.Settings.ZipName = QStringLiteral("aes.zip");
                 t.Settings.EncryptMode = kv::emAes256;
                 t.Settings.FixPassword = true;
                 t.Settings.CryptPwd = "ftp-aes-password";
             },
             [&](const QString &dir) {
                 if (sevenZip.isEmpty())
                     return;
                 const kvtest::ToolResult r = kvtest::runTool(sevenZip, {"t", "-pftp-aes-password", dir + "/aes.zip"});
                 EXPECT_EQ(r.exitCode, 0) << r.out.constData();
             }},
        };
        for (const Layout &layout : layouts) {
            SCOPED_TRACE(layout.name);
            const QString name = QString::fromLatin1(layout.name).replace(' ', '-').remove(',');
            const QString task = ftpTask(name + QStringLiteral("-%1.buj").arg(row.name), src, [&](kv::BackupTask &t) {
                t.Settings.FtpPar.Directory = QStringLiteral("backup/") + name;
                layout.change(t);
            });
            ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
            layout.check(serverDir(name));
        }
        m_server.reset();
    }
}

TEST_F(KelvexFtpTest, theTimeStampFileLandsOnTheServerAndIsReadBack)
{
    START_OR_SKIP(servers[0]);
    const QString src = path("src");
    sourceTree(src);
    const QString task = ftpTask("ts.buj", src, [](kv::BackupTask &t) { t.Settings.WriteTsFile = true; });
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
    const QByteArray bytes = kvtest::readFile(serverDir("$TimeStamp.kvu"));
    ASSERT_EQ(bytes.size(), 8);
    const quint64 bits = qFromLittleEndian<quint64>(bytes.constData());
    double days = 0;
    std::memcpy(&days, &bits, sizeof days);
    const QDateTime stamp = QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(qint64(days * 86400000.0));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, QDateTime::currentDateTime().addSecs(2));

    // An incremental run that clears the destination at most once a day reads it back: a second
    // run on the same day leaves the copies of the first alone.
    const QString inc = ftpTask("inc.buj", src, [](kv::BackupTask &t) {
        t.Settings.ClearDest = true;
        t.Settings.UseArch = true;
    });
    kvtest::writeFile(serverDir("keep.txt"), "kept\n");
    ASSERT_EQ(backup(inc).exitCode, 0) << qPrintable(lastLog());
    EXPECT_TRUE(QFileInfo::exists(serverDir("keep.txt"))) << qPrintable(lastLog());
    // Without the file the same run clears the folder.
    ASSERT_TRUE(QFile::remove(serverDir("$TimeStamp.kvu")));
    ASSERT_EQ(backup(inc).exitCode, 0) << qPrintable(lastLog());
    EXPECT_FALSE(QFileInfo::exists(serverDir("keep.txt"))) << qPrintable(lastLog());
    EXPECT_TRUE(QFileInfo::exists(serverDir("$TimeStamp.kvu")));
}

TEST_F(KelvexFtpTest, serversThatCannotBeUsedEndWithExitCodeTwo)
{
    START_OR_SKIP(servers[0]);
    const QString src = path("src");
    sourceTree(src);
    struct Row {
        const char *name;
        std::function<void(kv::BackupTask &)> change;
    } rows[] = {
        {"unreachable", [](kv::BackupTask &t) { t.Settings.FtpPar.Port = kvtest::freeLocalPort(); }},
        {"wrong password", [](kv::BackupTask &t) { t.Settings.FtpPar.Password = "wrong"; }},
        {"quiet without password", [](kv::BackupTask &t) { t.Settings.FtpPar.Password.clear(); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString task = ftpTask(QString::fromLatin1(row.name).replace(' ', '-') + ".buj", src, row.change);
        const Run r = backup(task);
        EXPECT_EQ(r.exitCode, 2) << qPrintable(lastLog());
        EXPECT_TRUE(lastLog().contains("Connection to FTP server failed")) << qPrintable(lastLog());
    }
    EXPECT_FALSE(QFileInfo::exists(serverDir()));
}

TEST_F(KelvexFtpTest, aDroppedConnectionIsRetriedAndAFullServerEndsTheRun)
{
    // On one worker the main connection, on four a session loses its connection in an upload.
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        START_OR_SKIP(servers[0], QStringLiteral("drop-stor"));
        setCopyWorkers(path("kv/Kelvex.ini"), workers);
        const QString src = path("src-drop");
        sourceTree(src);
        const QString task = ftpTask("drop.buj", src);
        ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
        EXPECT_EQ(treeDifference(src, serverDir()), std::string()) << qPrintable(lastLog());
    }
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        START_OR_SKIP(servers[0], QStringLiteral("552-stor"));
        setCopyWorkers(path("kv/Kelvex.ini"), workers);
        const QString src = path("src-full");
        sourceTree(src);
        const QString task = ftpTask("full.buj", src);
        const Run r = backup(task);
        EXPECT_EQ(r.exitCode, 5) << qPrintable(lastLog());
        EXPECT_TRUE(lastLog().contains("Canceled because of full destination volume")) << qPrintable(lastLog());
        // Every upload was refused: none takes a final name, none stays under a temporary one.
        EXPECT_EQ(files(serverDir()), QStringList()) << qPrintable(lastLog());
    }
}

// A server whose account may not write refuses every upload with 550. Short, long and verbose
// logs alike name each refused file with the server's reason, stderr says what failed, the run
// ends with code 4 and the server holds nothing.
TEST_F(KelvexFtpTest, refusedUploadsAreNamedWithTheServersReasonAtEveryLogLevel)
{
    START_OR_SKIP(servers[0], QStringLiteral("read-only"));
    QDir().mkpath(serverDir());
    const QString src = path("src");
    for (const char *name : {"one.bin", "two.bin"})
        kvtest::writeFile(src + u'/' + QLatin1String(name), kvtest::randomBytes(200 * 1024, 3));
    for (const int level : {1, 2, 3}) {
        SCOPED_TRACE(level);
        const QString task = ftpTask(QStringLiteral("refused-%1.buj").arg(level), src,
                                     [&](kv::BackupTask &t) { t.Settings.TaskProtMode = level; });
        const Run r = backup(task);
        EXPECT_EQ(r.exitCode, 4) << qPrintable(lastLog());
        EXPECT_EQ(r.err.trimmed().count(u'\n'), 0) << qPrintable(r.err);
        EXPECT_TRUE(r.err.contains("550")) << qPrintable(r.err);
        const QStringList errors = lastLog().split(u'\n').filter("***");
        for (const char *name : {"one.bin", "two.bin"})
            EXPECT_EQ(errors.filter(QLatin1String(name)).filter("550").size(), 1) << name << qPrintable(lastLog());
        EXPECT_EQ(files(serverDir()), QStringList());
    }
}

// vsftpd writing into a small tmpfs: the disk of the server runs full during an upload. The run
// ends as cancelled because of the full destination, and no partial file takes a final name.
TEST_F(KelvexFtpTest, aFullServerDiskEndsTheRunAndLeavesNoPartialFile)
{
    if (geteuid() != 0)
        KV_SKIP_WITHOUT_PEER("mounting a tmpfs needs root");
    START_OR_SKIP(servers[1]);
    const QString folder = serverDir();
    QDir().mkpath(folder);
    ASSERT_EQ(kvtest::runTool("mount", {"-t", "tmpfs", "-o", "size=256k,mode=0777", "none", folder}).exitCode, 0);
    struct Unmount {
        QString folder;
        ~Unmount() { kvtest::runTool("umount", {folder}); }
    } unmount{folder};
    const QString src = path("src");
    kvtest::writeFile(src + "/a.txt", "first file\n");
    kvtest::writeFile(src + "/big.bin", kvtest::randomBytes(1024 * 1024, 5));
    kvtest::writeFile(src + "/z.txt", "last file\n");
    const QString task = ftpTask("full.buj", src);
    const Run r = backup(task);
    EXPECT_EQ(r.exitCode, 5) << qPrintable(lastLog());
    EXPECT_TRUE(lastLog().contains("Canceled because of full destination volume")) << qPrintable(lastLog());
    EXPECT_EQ(kvtest::readFile(folder + "/a.txt"), "first file\n");
    EXPECT_FALSE(QFileInfo::exists(folder + "/big.bin")) << qPrintable(files(folder).join(' ')) << qPrintable(lastLog());
    for (const QString &name : files(folder))
        EXPECT_FALSE(name.contains(".kvtmp") || name.endsWith(".tmp")) << qPrintable(name);
}

TEST_F(KelvexFtpTest, securityCopiesOnlyMoveUpAndPackedCopiesFollowTheirSource)
{
    START_OR_SKIP(servers[0]);
    const QString src = path("src");
    sourceTree(src);
    setFileTimes(src);
    const QString task = ftpTask("hist.buj", src, [](kv::BackupTask &t) {
        t.Settings.BakFiles = true;
        t.Settings.BakSec.DirMode = kv::sdNone;
        t.Settings.BakSec.FileSuffix = QStringLiteral("bak#");
        t.Settings.BakSec.MaxHist = 3;
    });
    ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
    // A gap in the numbers: copy 2 is missing, copy 3 is there.
    kvtest::writeFile(serverDir("a.bak1.txt"), "one");
    kvtest::writeFile(serverDir("a.bak3.txt"), "three");
    kvtest::writeFile(src + "/a.txt", "changed");
    ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
    EXPECT_EQ(kvtest::readFile(serverDir("a.txt")), QByteArray("changed"));
    EXPECT_EQ(kvtest::readFile(serverDir("a.bak1.txt")), QByteArray("first file\n"));
    EXPECT_EQ(kvtest::readFile(serverDir("a.bak2.txt")), QByteArray("one"));
    EXPECT_EQ(kvtest::readFile(serverDir("a.bak3.txt")), QByteArray("three"));

    // Compare mode 3 with gzip: the server size says nothing, a changed source is sent again.
    const QString gz = ftpTask("gz.buj", src, [](kv::BackupTask &t) {
        t.Settings.FtpPar.Directory = QStringLiteral("backup/gz");
        t.Settings.Compress = true;
        t.Settings.CompareMode = 3;
    });
    ASSERT_EQ(backup(gz).exitCode, 0) << qPrintable(lastLog());
    kvtest::writeFile(src + "/a.txt", "changed again, longer");
    setFileTimes(src + "/a.txt", QStringLiteral("2025-03-01 12:00"));
    ASSERT_EQ(backup(gz).exitCode, 0) << qPrintable(lastLog());
    const kvtest::ToolResult r = kvtest::runTool("gzip", {"-dc", serverDir("gz/a.txt.gz")});
    EXPECT_EQ(r.out, QByteArray("changed again, longer")) << qPrintable(lastLog());
}

// A security copy beside its copy never takes the name of a source file's own copy: the old
// report would come back from a restore in place of the user's report.bak.docx.
TEST_F(KelvexFtpTest, aSecurityCopyNeverTakesTheNameOfASourceFilesCopy)
{
    START_OR_SKIP(servers[0]);
    const QString src = path("src");
    kvtest::writeFile(src + "/report.docx", "first report\n");
    kvtest::writeFile(src + "/report.bak.docx", "a source file of its own\n");
    kvtest::writeFile(src + "/other.txt", "first other\n");
    setFileTimes(src);
    const QString task = ftpTask("clash.buj", src, [](kv::BackupTask &t) {
        t.Settings.BakFiles = true;
        t.Settings.BakSec.DirMode = kv::sdNone;
        t.Settings.BakSec.FileSuffix = QStringLiteral("bak");
    });
    ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
    kvtest::writeFile(src + "/report.docx", "second report\n");
    kvtest::writeFile(src + "/other.txt", "second other\n");
    const auto r = backup(task);
    EXPECT_EQ(r.exitCode, 4) << qPrintable(lastLog());
    EXPECT_TRUE(r.err.contains("is not kept as")) << qPrintable(r.err);
    EXPECT_EQ(kvtest::readFile(serverDir("report.bak.docx")), QByteArray("a source file of its own\n"));
    EXPECT_EQ(kvtest::readFile(serverDir("report.docx")), QByteArray("second report\n"));
    // A file without a clash still gets its security copy.
    EXPECT_EQ(kvtest::readFile(serverDir("other.txt")), QByteArray("second other\n"));
    EXPECT_EQ(kvtest::readFile(serverDir("other.bak.txt")), QByteArray("first other\n"));
}

// Synchronisation of a server folder, modes 1 and 2, plain, gzip, zip and encrypted copies: what
// vanished from the source goes; in mode 2 a file the selection does not take stays; a link on the
// server is never entered (the folder it points to keeps its files).
TEST_F(KelvexFtpTest, synchronisationRemovesWhatVanishedAndNeverFollowsALink)
{
    enum Format { Plain, Gzip, Zip, Encrypted };
    struct Row {
        const char *name;
        int mode;
        Format format;
    };
    const Row rows[] = {{"mode 1", 1, Plain},       {"mode 1 gzip", 1, Gzip}, {"mode 1 zip", 1, Zip},
                        {"mode 1 aes", 1, Encrypted}, {"mode 2", 2, Plain},     {"mode 2 gzip", 2, Gzip},
                        {"mode 2 zip", 2, Zip},       {"mode 2 aes", 2, Encrypted}};
    const char *const extensions[] = {"", ".gz", ".zip", ".enc"};
    for (const ServerRow &server : servers) {
        SCOPED_TRACE(server.name);
        START_OR_SKIP(server);
        kvtest::writeFile(m_server->root() + "/elsewhere/precious.txt", "outside the backup\n");
        for (const Row &row : rows) {
            SCOPED_TRACE(row.name);
            const QString name = QString::fromLatin1(row.name).replace(' ', '-');
            const QString src = path(QStringLiteral("src-%1-%2").arg(server.name, name));
            sourceTree(src);
            kvtest::writeFile(src + "/gone.txt", "vanishes\n");
            kvtest::writeFile(src + "/old/x.txt", "folder vanishes\n");
            const QString task = ftpTask(name + QStringLiteral("-%1.buj").arg(server.name), src, [&](kv::BackupTask &t) {
                t.Settings.FtpPar.Directory = QStringLiteral("backup/") + name;
                t.Settings.SyncMode = row.mode;
                t.Settings.Compress = row.format == Gzip || row.format == Zip;
                t.Settings.CompressAsZip = row.format == Zip;
                if (row.format == Encrypted) {
                    t.Settings.EncryptMode = kv::emAes256;
                    t.Settings.FixPassword = true;
                    t.Settings.CryptPwd = "sync-password";
                }
                t.SourceDirs.front()->Exclude.Add(QStringLiteral("LOG"));
            });
            ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
            const QString dir = serverDir(name);
            const QString ext = QString::fromLatin1(extensions[row.format]);
            ASSERT_TRUE(QFileInfo::exists(dir + "/gone.txt" + ext)) << qPrintable(files(dir).join(' '));

            QFile::remove(src + "/gone.txt");
            QDir(src + "/old").removeRecursively();
            kvtest::writeFile(dir + "/manual.log", "not selected\n");
            kvtest::writeFile(dir + "/sub/stray.txt", "not in the source\n");
            ASSERT_TRUE(QFile::link(m_server->root() + "/elsewhere", dir + "/sub/link"));
            const Run r = backup(task);
            EXPECT_EQ(r.exitCode, 0) << qPrintable(lastLog());
            EXPECT_FALSE(QFileInfo::exists(dir + "/gone.txt" + ext)) << qPrintable(lastLog());
            EXPECT_FALSE(QFileInfo::exists(dir + "/old")) << qPrintable(lastLog());
            EXPECT_FALSE(QFileInfo::exists(dir + "/sub/stray.txt")) << qPrintable(lastLog());
            EXPECT_EQ(QFileInfo::exists(dir + "/manual.log"), row.mode == 2) << qPrintable(lastLog());
            EXPECT_TRUE(QFileInfo::exists(dir + "/a.txt" + ext)) << qPrintable(lastLog());
            EXPECT_TRUE(QFileInfo::exists(dir + "/sub/deeper/Übersicht.txt" + ext)) << qPrintable(lastLog());
            EXPECT_EQ(kvtest::readFile(m_server->root() + "/elsewhere/precious.txt"), "outside the backup\n")
                << qPrintable(lastLog());
            if (row.format == Plain && row.mode == 1) {
                QFile::remove(dir + "/sub/link");
                EXPECT_EQ(treeDifference(src, dir), std::string()) << qPrintable(lastLog());
            }
            // The count of examined files is kept for the progress of the next run.
            EXPECT_FALSE(text(task).contains("SyncCount=0")) << qPrintable(text(task));
        }
        m_server.reset();
    }
}

// Two source folders of one name share their server folder in the layout "separated by root
// folder": the synchronisation of one never deletes the other's copies there.
TEST_F(KelvexFtpTest, twoSourceFoldersOfOneNameKeepEachOthersCopiesOnTheServer)
{
    START_OR_SKIP(servers[0]);
    kvtest::writeFile(path("x/data/from-x.txt"), "x\n");
    kvtest::writeFile(path("y/data/from-y.txt"), "y\n");
    const QString task = ftpTask("shared.buj", path("x/data"), [&](kv::BackupTask &t) {
        auto dir = std::make_unique<kv::TExtensionList>(t.DefaultTimePeriod(), kv::sdmNormal);
        dir->VPath = dir->SPath = path("y/data");
        t.SourceDirs.push_back(std::move(dir));
        t.Settings.DestMode = kv::dmSepRootDirs;
        t.Settings.SyncMode = 1;
    });
    for (int round = 0; round < 2; ++round) {
        const Run r = backup(task);
        EXPECT_EQ(r.exitCode, 4) << qPrintable(r.err + lastLog());
        EXPECT_TRUE(QFileInfo::exists(serverDir("data/from-x.txt"))) << qPrintable(lastLog());
        EXPECT_TRUE(QFileInfo::exists(serverDir("data/from-y.txt"))) << qPrintable(lastLog());
    }
}

// With synchronisation copies a vanished file is kept under another name: beside the file with the
// copy suffix, or in the copy folder inside its server folder; a copy is never copied again.
TEST_F(KelvexFtpTest, vanishedFilesBecomeSynchronisationCopiesOnTheServer)
{
    struct Row {
        const char *name;
        kv::TSecDirMode dirMode;
        const char *copy;
    };
    const Row rows[] = {{"suffix", kv::sdNone, "sub/gone.sync.txt"}, {"folder", kv::sdSubDir, "sub/~sync/gone.txt"}};
    for (const ServerRow &server : servers) {
        SCOPED_TRACE(server.name);
        START_OR_SKIP(server);
        for (const Row &row : rows) {
            SCOPED_TRACE(row.name);
            const QString src = path(QStringLiteral("src-%1-%2").arg(server.name, row.name));
            sourceTree(src);
            kvtest::writeFile(src + "/sub/gone.txt", "vanishes\n");
            const QString task = ftpTask(QStringLiteral("copies-%1-%2.buj").arg(server.name, row.name), src,
                                         [&](kv::BackupTask &t) {
                                             t.Settings.FtpPar.Directory = QStringLiteral("backup/") + row.name;
                                             t.Settings.SyncMode = 1;
                                             t.Settings.SyncFiles = true;
                                             t.Settings.SyncSec.DirMode = row.dirMode;
                                             t.Settings.SyncSec.DirPrefix = QStringLiteral("~");
                                             t.Settings.SyncSec.FileSuffix = QStringLiteral("sync");
                                         });
            ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
            QFile::remove(src + "/sub/gone.txt");
            for (int round = 0; round < 2; ++round) {
                ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
                const QString dir = serverDir(row.name);
                EXPECT_FALSE(QFileInfo::exists(dir + "/sub/gone.txt")) << qPrintable(files(dir).join(' '));
                EXPECT_EQ(kvtest::readFile(dir + u'/' + row.copy), "vanishes\n") << qPrintable(files(dir).join(' '));
                EXPECT_EQ(files(dir).size(), files(src).size() + 1) << qPrintable(files(dir).join(' '));
            }
        }
        m_server.reset();
    }
}

// A vanished file or folder is never kept under the name of a source entry's copy: that copy
// stays whole on the server, the vanished one stays as it is, and the run ends with errors.
TEST_F(KelvexFtpTest, aSynchronisationCopyNeverTakesTheNameOfASourceEntrysCopy)
{
    START_OR_SKIP(servers[0]);
    const QString src = path("src");
    kvtest::writeFile(src + "/a.txt", "vanishes\n");
    kvtest::writeFile(src + "/a.sync.txt", "a source file of its own\n");
    kvtest::writeFile(src + "/old/x.txt", "vanishes\n");
    kvtest::writeFile(src + "/~old/mine.txt", "a source file of its own\n");
    const QString task = ftpTask("names.buj", src, [&](kv::BackupTask &t) {
        t.Settings.SyncMode = 1;
        t.Settings.SyncFiles = true;
        t.Settings.SyncSec.DirMode = kv::sdNone;
        t.Settings.SyncSec.DirPrefix = QStringLiteral("~");
        t.Settings.SyncSec.FileSuffix = QStringLiteral("sync");
    });
    ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
    // The file first, then the folder (an error in a subfolder leaves the files of its folder).
    QFile::remove(src + "/a.txt");
    EXPECT_EQ(backup(task).exitCode, 4) << qPrintable(lastLog());
    QDir(src + "/old").removeRecursively();
    EXPECT_EQ(backup(task).exitCode, 4) << qPrintable(lastLog());
    EXPECT_EQ(kvtest::readFile(serverDir("a.sync.txt")), "a source file of its own\n") << qPrintable(lastLog());
    EXPECT_EQ(kvtest::readFile(serverDir("~old/mine.txt")), "a source file of its own\n") << qPrintable(lastLog());
    EXPECT_TRUE(QFileInfo::exists(serverDir("a.txt"))) << qPrintable(lastLog());
    EXPECT_TRUE(QFileInfo::exists(serverDir("old/x.txt"))) << qPrintable(lastLog());
}

// A source that cannot be seen deletes nothing on the server: missing, empty (an unmounted disk
// leaves an empty mount point) or a subfolder that cannot be listed.
TEST_F(KelvexFtpTest, aSourceThatCannotBeSeenKeepsTheServerFolder)
{
    START_OR_SKIP(servers[0]);
    const QString src = path("src");
    sourceTree(src);
    const QString task = ftpTask("keep.buj", src, [](kv::BackupTask &t) { t.Settings.SyncMode = 1; });
    ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
    const QStringList before = files(serverDir());
    struct Row {
        const char *name;
        std::function<void()> hide;
        std::function<void()> restore;
    };
    const Row rows[] = {
        {"source missing", [&] { QDir().rename(src, path("away")); }, [&] { QDir().rename(path("away"), src); }},
        {"source empty",
         [&] {
             QDir().rename(src, path("away"));
             QDir().mkpath(src);
         },
         [&] {
             QDir().rmdir(src);
             QDir().rename(path("away"), src);
         }},
        {"subfolder unreadable",
         [&] {
             QDir().rename(src + "/sub", path("away-sub"));
             ASSERT_EQ(::mkfifo(QFile::encodeName(src + "/sub").constData(), 0600), 0);
         },
         [&] {
             QFile::remove(src + "/sub");
             QDir().rename(path("away-sub"), src + "/sub");
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        row.hide();
        const Run r = backup(task);
        row.restore();
        EXPECT_NE(r.exitCode, 0) << qPrintable(lastLog());
        EXPECT_EQ(files(serverDir()), before) << qPrintable(lastLog());
    }
}

// The server folder of a synchronising task may have the name of a local folder: the local folder
// is never touched (the synchronisation works on the server only).
TEST_F(KelvexFtpTest, synchronisationTouchesNoLocalFolderOfTheServerFoldersName)
{
    START_OR_SKIP(servers[0]);
    const QString src = path("src");
    sourceTree(src);
    const QString twin = path("twin");
    kvtest::writeFile(twin + "/stranger.txt", "not in the source\n");
    const QString task = ftpTask("sync.buj", src, [&](kv::BackupTask &t) {
        t.Settings.FtpPar.Directory = twin;
        t.Settings.SyncMode = 1;
    });
    ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
    kvtest::writeFile(m_server->root() + twin + "/stray.txt", "on the server only\n");
    const Run result = backup(task);
    EXPECT_EQ(result.exitCode, 0) << qPrintable(lastLog());
    EXPECT_FALSE(QFileInfo::exists(m_server->root() + twin + "/stray.txt")) << qPrintable(lastLog());
    EXPECT_EQ(treeDifference(src, m_server->root() + twin), std::string()) << qPrintable(lastLog());
    EXPECT_EQ(kvtest::readFile(twin + "/stranger.txt"), "not in the source\n");
    EXPECT_EQ(files(twin), QStringList{"stranger.txt"});
}

// ---- Uploads on several workers ------------------------------------------------------------------

// A tree of 60 files in four folders, of sizes from nothing to a few hundred KiB.
void poolTree(const QString &root)
{
    for (int i = 0; i < 60; ++i) {
        const QString folder = i % 4 == 0 ? QString() : QStringLiteral("d%1/").arg(i % 4);
        const qint64 size = i % 11 == 0 ? 0 : 1 + (i * 7919) % 200000;
        QByteArray data = kvtest::randomBytes(size / 2, quint32(i + 1));
        data += QByteArray(size - size / 2, char('a' + i % 26));
        kvtest::writeFile(root + u'/' + folder + QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0')), data);
    }
}

// The lines of the last run's log that name a file, without their time of day, and the counters
// at its end.
QStringList fileLines(const QString &log)
{
    static const QRegularExpression fileName(QStringLiteral("f[0-5][0-9]\\.txt|Backup: |Copied|copied"));
    static const QRegularExpression clock(QStringLiteral("[0-9]{2}:[0-9]{2}:[0-9]{2}([.,][0-9]+)?:?"));
    static const QRegularExpression elapsed(QStringLiteral("Elapsed time: .*$|[0-9.,]+ [kMG]?B/s"));
    QStringList lines;
    for (QString line : log.split('\n'))
        if (line.contains(fileName))
            lines << line.remove(clock).remove(elapsed).trimmed();
    return lines;
}

// With four workers the uploads run on connections of their own: the server holds the same
// files, and the log's lines about the files and its counters are those of one worker. An
// unchanged run uploads nothing.
TEST_F(KelvexFtpTest, uploadsOnSeveralWorkersLogAndCountAsOneWorker)
{
    poolTree(path("src"));
    setFileTimes(path("src"));
    enum Format { Plain, Gzip, Aes };
    const struct {
        const char *name;
        Format format;
    } formats[] = {{"plain", Plain}, {"gzip", Gzip}, {"aes", Aes}};
    for (const ServerRow &row : servers) {
        SCOPED_TRACE(row.name);
        START_OR_SKIP(row);
        for (const auto &f : formats) {
            SCOPED_TRACE(f.name);
            QStringList oneWorker;
            for (const int workers : {1, 4}) {
                SCOPED_TRACE(workers);
                setCopyWorkers(path("kv/Kelvex.ini"), workers);
                const QString dir = QStringLiteral("%1-%2").arg(f.name).arg(workers);
                const QString task = ftpTask(dir + ".buj", path("src"), [&](kv::BackupTask &t) {
                    t.Settings.FtpPar.Directory = QStringLiteral("backup/") + dir;
                    t.Settings.Compress = f.format == Gzip;
                    // Read back: on one worker by a comparison job, on several by each upload.
                    t.Settings.Verify = f.format == Plain;
                    if (f.format == Aes) {
                        t.Settings.EncryptMode = kv::emAes256;
                        t.Settings.FixPassword = true;
                        t.Settings.CryptPwd = "ftp-pool-password";
                    }
                });
                QFile::remove(defaultLog());
                const qsizetype start = logMark();
                ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
                // One login, or the main connection's and the sessions'.
                if (workers == 1)
                    EXPECT_EQ(commandsSince(start, "USER"), 1);
                else
                    EXPECT_GE(commandsSince(start, "USER"), 3);
                QStringList lines = fileLines(lastLog());
                for (QString &l : lines)
                    l.replace(dir, "DIR");
                EXPECT_GE(lines.size(), 60) << qPrintable(lastLog());
                if (workers == 1) {
                    oneWorker = lines;
                    continue;
                }
                EXPECT_EQ(lines.join(QLatin1Char('\n')).toStdString(), oneWorker.join(QLatin1Char('\n')).toStdString());
                const QString one = serverDir(QStringLiteral("%1-1").arg(f.name));
                const QString four = serverDir(dir);
                if (f.format == Aes) {
                    // Each encryption has its own salt: the same names and sizes.
                    QStringList a = files(one), b = files(four);
                    a.sort(), b.sort();
                    EXPECT_EQ(a, b);
                    for (const QString &name : a)
                        EXPECT_EQ(QFileInfo(one + u'/' + name).size(), QFileInfo(four + u'/' + name).size()) << qPrintable(name);
                    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](const QString &n) { return n.endsWith(".enc"); }));
                    EXPECT_EQ(a.size(), 60);
                } else {
                    EXPECT_EQ(treeDifference(one, four), std::string());
                    if (f.format == Plain) {
                        EXPECT_EQ(treeDifference(path("src"), four), std::string());
                    }
                }
                const qsizetype mark = logMark();
                ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
                EXPECT_EQ(uploadsSince(mark), 0) << qPrintable(lastLog());
            }
        }
        m_server.reset();
    }
}

// A server that takes two connections from one address: the main one and one session upload
// every file, without an error.
TEST_F(KelvexFtpTest, aServerWithTwoConnectionsPerAddressGetsEveryFile)
{
    poolTree(path("src"));
    for (const ServerRow &row : servers) {
        SCOPED_TRACE(row.name);
        START_OR_SKIP(row, QString(), 2);
        setCopyWorkers(path("kv/Kelvex.ini"), 4);
        const QString task = ftpTask(QStringLiteral("two-%1.buj").arg(row.name), path("src"));
        const qsizetype start = logMark();
        ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
        EXPECT_EQ(commandsSince(start, "USER"), 2);
        EXPECT_FALSE(lastLog().contains("Error")) << qPrintable(lastLog());
        EXPECT_EQ(treeDifference(path("src"), serverDir()), std::string());
        m_server.reset();
    }
}

// A cancel while uploads run beside each other (held by the task's speed limit): every file
// under its final name on the server is whole, and the next run completes the backup.
TEST_F(KelvexFtpTest, aCancelDuringPooledUploadsLeavesNoPartialFile)
{
    for (int i = 0; i < 40; ++i)
        kvtest::writeFile(path("src/d%1/f%2.bin").arg(i % 3).arg(i), kvtest::randomBytes(64 * 1024, quint32(i + 7)));
    START_OR_SKIP(servers[0]);
    setCopyWorkers(path("kv/Kelvex.ini"), 4);
    const QString task = ftpTask("cancel.buj", path("src"), [](kv::BackupTask &t) { t.Settings.MaxRate = 400; });
    const int code = signalDuringRun(task, [](const QString &Name) { return !Name.endsWith(".kvtmp"); }, SIGTERM);
    ASSERT_EQ(code, 5) << qPrintable(lastLog());
    int whole = 0;
    for (const QString &name : files(serverDir())) {
        if (name.endsWith(".kvtmp"))
            continue;
        ++whole;
        EXPECT_EQ(kvtest::readFile(serverDir(name)), kvtest::readFile(path("src/") + name)) << qPrintable(name);
    }
    EXPECT_GE(whole, 1);
    EXPECT_LT(whole, 40) << "the run was not cancelled";
    const Run next = backup(task);
    EXPECT_EQ(next.exitCode, 0) << qPrintable(lastLog());
    EXPECT_EQ(treeDifference(path("src"), serverDir(), {"*.kvtmp"}), std::string());
}

// A run killed during an upload, on one worker as on four, leaves no partial copy under the file's
// name (one the next run would take as newer than its source): the next run completes the backup.
TEST_F(KelvexFtpTest, aKilledRunLeavesNoPartialCopyUnderItsName)
{
    kvtest::writeFile(path("src/big.bin"), kvtest::randomBytes(1024 * 1024, 3));
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        START_OR_SKIP(servers[0]);
        setCopyWorkers(path("kv/Kelvex.ini"), workers);
        const QString task = ftpTask(QStringLiteral("kill-%1.buj").arg(workers), path("src"),
                                     [](kv::BackupTask &t) { t.Settings.MaxRate = 400; });
        // Killed once part of the file is on the server.
        const int code = signalDuringRun(
            task, [this](const QString &Name) { return QFileInfo(serverDir(Name)).size() > 0; }, SIGKILL);
        ASSERT_EQ(code, -SIGKILL);
        EXPECT_FALSE(QFileInfo::exists(serverDir("big.bin"))) << qPrintable(files(serverDir()).join(' '));
        EXPECT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
        EXPECT_EQ(treeDifference(path("src"), serverDir(), {"*.kvtmp"}), std::string()) << qPrintable(lastLog());
    }
}

// SIGTERM while the server has stopped answering in the middle of an upload (its process
// stopped, the connections open), on one worker as on four: the run ends at once, not after the
// task's reply time-out at each command it still had for the server, with exit code 5 and one
// line on stderr. The upload stays under its temporary name: the server holds no partial file
// under a copy's name.
TEST_F(KelvexFtpTest, aStopEndsTheRunAtOnceWhenTheServerStoppedAnswering)
{
    for (int i = 0; i < 4; ++i)
        kvtest::writeFile(path("src/f%1.bin").arg(i), kvtest::randomBytes(2 * 1024 * 1024, quint32(i + 11)));
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        START_OR_SKIP(servers[0]);
        setCopyWorkers(path("kv/Kelvex.ini"), workers);
        const QString task = ftpTask(QStringLiteral("stop-%1.buj").arg(workers), path("src"), [](kv::BackupTask &t) {
            t.Settings.MaxRate = 1000;
            t.Settings.CopyTimeout = 0;
            t.Settings.FtpPar.ResponseTimeOut = 120000;
            t.Settings.FtpPar.ConnTimeout = 120000;
        });
        // Far below one reply time-out, whatever the machine's load.
        const FrozenRun r = backupAgainstFrozenServer(task, SIGTERM, 30000);
        EXPECT_EQ(r.exitCode, 5) << qPrintable(lastLog());
        EXPECT_EQ(r.err.trimmed().count(u'\n'), 0) << qPrintable(r.err);
        EXPECT_FALSE(r.err.trimmed().isEmpty());
        EXPECT_FALSE(lastLog().contains("FTP connection lost")) << qPrintable(lastLog());
        for (const QString &name : files(serverDir())) {
            if (!name.endsWith(".kvtmp"))
                EXPECT_EQ(kvtest::readFile(serverDir(name)), kvtest::readFile(path("src/") + name)) << qPrintable(name);
        }
    }
}

// The same stop during a restore and a verify, once the server stopped answering in the middle of
// a download: the run ends at once with exit code 5 as cancelled, and the restore leaves no
// partial file under a restored name.
TEST_F(KelvexFtpTest, aStopEndsARestoreOrVerifyAtOnceWhenTheServerStoppedAnswering)
{
    for (int i = 0; i < 16; ++i)
        kvtest::writeFile(path("src/f%1.bin").arg(i), kvtest::randomBytes(8 * 1024 * 1024, quint32(i + 31)));
    START_OR_SKIP(servers[0]);
    ASSERT_EQ(backup(ftpTask("whole.buj", path("src"))).exitCode, 0) << qPrintable(lastLog());
    kv::TFtpParams par = serverParams();
    par.ResponseTimeOut = 120000;
    par.ConnTimeout = 120000;
    kv::TRestoreTask rt = ftpRestoreTask(par);
    ASSERT_TRUE(kv::WriteRestoreTask(path("tasks/r.rsj"), rt));
    kv::TVerifyTask vt;
    vt.VfFtp = true;
    vt.Origin = false;
    vt.DestDir = path("src");
    vt.FtpPar = par;
    ASSERT_TRUE(vt.WriteTaskFile(path("tasks/v.vfj")));
    const struct {
        const char *kind;
        QStringList args;
    } rows[] = {
        {"restore", {"-restore", "-prompt:quiet", path("tasks/r.rsj")}},
        {"verify", {"-verify", "-prompt:quiet", path("tasks/v.vfj")}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.kind);
        const qsizetype mark = m_server->commandLog().size();
        const FrozenRun r = runAgainstFrozenServer(
            row.args, [&] { return m_server->commandLog().mid(mark).contains("RETR "); }, SIGTERM, 30000);
        EXPECT_EQ(r.exitCode, 5) << qPrintable(r.err);
        EXPECT_TRUE(r.err.contains("Canceled by user")) << qPrintable(r.err);
    }
    for (const QString &name : kvtest::relativeFilesBelow(path("restored"))) {
        if (!isTemporaryName(name))
            EXPECT_EQ(kvtest::readFile(path("restored/") + name), kvtest::readFile(path("src/") + QFileInfo(name).fileName()))
                << qPrintable(name);
    }
}

// A server that stops answering in the middle of an upload, without a stop: the upload fails
// with the FTP time-out, which counts towards the task's time-outs, and as no connection can be
// made again the run ends as one whose connection was lost (exit code 5), without waiting out the
// time-outs of every file left.
TEST_F(KelvexFtpTest, aServerThatStopsAnsweringEndsTheRunAfterItsTimeOut)
{
    for (int i = 0; i < 6; ++i)
        kvtest::writeFile(path("src/f%1.bin").arg(i), kvtest::randomBytes(2 * 1024 * 1024, quint32(i + 23)));
    START_OR_SKIP(servers[0]);
    const QString task = ftpTask("silent.buj", path("src"), [](kv::BackupTask &t) {
        t.Settings.MaxRate = 1000;
        t.Settings.CopyTimeout = 0;
        t.Settings.FtpPar.ResponseTimeOut = 2000;
        t.Settings.FtpPar.ConnTimeout = 2000;
    });
    const FrozenRun r = backupAgainstFrozenServer(task, 0, 120000);
    EXPECT_EQ(r.exitCode, 5) << qPrintable(lastLog());
    EXPECT_TRUE(lastLog().contains("Timeout error on copying file via FTP")) << qPrintable(lastLog());
    EXPECT_TRUE(r.err.contains("FTP connection lost")) << qPrintable(r.err);
    // Only the file in flight failed; the files after it were not tried one by one.
    EXPECT_EQ(lastLog().count("*** FTP connection lost!"), 1) << qPrintable(lastLog());
    for (const QString &name : files(serverDir())) {
        if (!name.endsWith(".kvtmp"))
            EXPECT_EQ(kvtest::readFile(serverDir(name)), kvtest::readFile(path("src/") + name)) << qPrintable(name);
    }
}

} // namespace

namespace {

QString sha256Fingerprint(int certificate)
{
    const kvtest::ToolResult r =
        kvtest::runTool(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                                                    QStringLiteral("-sha256"), QStringLiteral("-in"),
                                                    kvtest::ftpTestCertificate(certificate).certFile});
    const QString text = QString::fromLatin1(r.out).trimmed();
    return text.mid(text.indexOf(u'=') + 1);
}

const ServerRow pyftpdlibTls{"pyftpdlib-ftps", FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::ExplicitRequired};

} // namespace

// A server with a self-signed certificate and the default check: the first run records the
// certificate's fingerprint and says so, the next one goes on silently, and once the server's
// certificate has changed the run is refused before the login, naming both fingerprints.
TEST_F(KelvexFtpTest, aSelfSignedServerIsKeptFromItsFirstUseAndRefusedWhenItsCertificateChanges)
{
    START_OR_SKIP(pyftpdlibTls);
    const QString src = path("src");
    sourceTree(src);
    const QString task = ftpTask("tofu.buj", src);
    const QString known = path("kv/KnownFtpServers.txt");

    ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
    const QString first = lastLog();
    EXPECT_TRUE(first.contains("is not verified")) << qPrintable(first);
    EXPECT_TRUE(first.contains(sha256Fingerprint(0))) << qPrintable(first);
    EXPECT_TRUE(text(known).contains(sha256Fingerprint(0)));
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(known).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(treeDifference(src, serverDir()), std::string());

    ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
    EXPECT_FALSE(lastLog().contains("is not verified")) << qPrintable(lastLog());

    ASSERT_TRUE(m_server->restartWithCertificate(1));
    const qsizetype mark = logMark();
    EXPECT_EQ(backup(task).exitCode, 2) << qPrintable(lastLog());
    const QString refused = lastLog();
    EXPECT_TRUE(refused.contains("Connection to FTP server failed")) << qPrintable(refused);
    EXPECT_TRUE(refused.contains(sha256Fingerprint(0)) && refused.contains(sha256Fingerprint(1))) << qPrintable(refused);
    EXPECT_TRUE(refused.contains("certificate page of the FTP settings")) << qPrintable(refused);
    const QByteArray commands = m_server->commandLog().mid(mark);
    EXPECT_TRUE(commands.contains("AUTH TLS")) << commands.constData();
    EXPECT_FALSE(commands.contains("USER") || commands.contains("PASS")) << commands.constData();
}

// Restore, verify and cleanup connect as a backup does, and their logs say what the connection
// decided on its own: here the first use of the server's self-signed certificate, recorded anew
// before each run.
TEST_F(KelvexFtpTest, everyKindOfRunLogsTheFirstUseOfASelfSignedServer)
{
    START_OR_SKIP(pyftpdlibTls);
    const QString src = path("src");
    sourceTree(src);
    const QString known = path("kv/KnownFtpServers.txt");
    kv::TFtpParams par = serverParams();

    kv::TRestoreTask rt = ftpRestoreTask(par);
    rt.LogFile = 3;
    rt.LogName = path("logs/restore.log");
    ASSERT_TRUE(kv::WriteRestoreTask(path("tasks/r.rsj"), rt));
    kv::TVerifyTask vt;
    vt.VfFtp = true;
    vt.Origin = false;
    vt.DestDir = src;
    vt.ProtMode = 3;
    vt.TaskLogName = path("logs/verify.log");
    vt.FtpPar = par;
    ASSERT_TRUE(vt.WriteTaskFile(path("tasks/v.vfj")));
    kv::TCleanupTask ct;
    ct.FtpBackup = true;
    ct.Mode = 5;
    ct.Date = QDate(2021, 1, 1);
    ct.LogFile = 3;
    ct.LogName = path("logs/cleanup.log");
    ASSERT_TRUE(kv::SaveCleanupTask(path("tasks/c.cuj"), ct));
    {
        auto ini = kv::TUnicodeIniFile::CreateForWrite(path("tasks/c.cuj"));
        kv::WriteFtpParams(*ini, "Ftp", par);
        ASSERT_FALSE(ini->Close());
    }
    const struct {
        const char *kind;
        QStringList args;
        QString log;
    } rows[] = {
        {"backup", {"-force", "-prompt:quiet", ftpTask("notes.buj", src)}, defaultLog()},
        {"restore", {"-restore", "-prompt:quiet", path("tasks/r.rsj")}, path("logs/restore.log")},
        {"verify", {"-verify", "-prompt:quiet", path("tasks/v.vfj")}, path("logs/verify.log")},
        {"cleanup", {"-clean", "-prompt:quiet", path("tasks/c.cuj")}, path("logs/cleanup.log")},
    };
    const QString note = QStringLiteral("  *** The certificate of %1:%2 is not verified").arg(m_server->host()).arg(m_server->port());
    for (const auto &row : rows) {
        SCOPED_TRACE(row.kind);
        ASSERT_TRUE(!QFileInfo::exists(known) || QFile::remove(known));
        QFile::remove(row.log);
        const Run r = run(iniArgs() + row.args);
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err + text(row.log));
        EXPECT_TRUE(text(known).contains(sha256Fingerprint(0)));
        const QString log = text(row.log);
        EXPECT_EQ(log.count(note), 1) << qPrintable(log);
        EXPECT_TRUE(log.contains(sha256Fingerprint(0))) << qPrintable(log);
    }
    EXPECT_EQ(treeDifference(src, path("restored")), std::string());
}

// The asking mode in a quiet run and the fingerprint mode with another fingerprint refuse the
// server before the login; the "if available" mode against a server without TLS logs in and
// warns that the login went unencrypted.
TEST_F(KelvexFtpTest, refusedCertificatesGetNoLoginAndAnUnencryptedLoginIsAWarning)
{
    START_OR_SKIP(pyftpdlibTls);
    const QString src = path("src");
    sourceTree(src);
    struct Row {
        const char *name;
        int mode;
        QString fingerprint;
    } rows[] = {
        {"ask-quiet", 1, QString()},
        {"fingerprint", 2, QStringLiteral("00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString task = ftpTask(QString::fromLatin1(row.name) + ".buj", src, [&](kv::BackupTask &t) {
            t.Settings.FtpPar.CertVerify = row.mode;
            t.Settings.FtpPar.Fingerprint = row.fingerprint;
        });
        const qsizetype mark = logMark();
        EXPECT_EQ(backup(task).exitCode, 2) << qPrintable(lastLog());
        EXPECT_TRUE(lastLog().contains("Error verifying server certificate")) << qPrintable(lastLog());
        const QByteArray commands = m_server->commandLog().mid(mark);
        EXPECT_TRUE(commands.contains("AUTH TLS")) << commands.constData();
        EXPECT_FALSE(commands.contains("USER") || commands.contains("PASS")) << commands.constData();
    }
    EXPECT_FALSE(QFileInfo::exists(serverDir()));

    START_OR_SKIP(servers[0]);
    const QString task = ftpTask("if-available.buj", src, [](kv::BackupTask &t) { t.Settings.FtpPar.SecureMode = 1; });
    ASSERT_EQ(backup(task).exitCode, 0) << qPrintable(lastLog());
    EXPECT_EQ(lastLog().count("went unencrypted"), 1) << qPrintable(lastLog());
}

// Names keep their case on the server unless the task asks for a change; with a change, a second
// source name that meets the first on one server name is an error and overwrites nothing.
TEST_F(KelvexFtpTest, namesKeepTheirCaseAndACaseChangeNeverOverwrites)
{
    for (const ServerRow &row : servers) {
        SCOPED_TRACE(row.name);
        START_OR_SKIP(row);
        const QString src = path(QStringLiteral("case-%1").arg(row.name));
        kvtest::writeFile(src + "/Music/song.txt", "upper\n");
        kvtest::writeFile(src + "/music/song.txt", "lower\n");
        kvtest::writeFile(src + "/Readme", "R\n");
        kvtest::writeFile(src + "/readme", "r\n");
        kvtest::writeFile(src + QStringLiteral("/Документы/Übersicht.txt"), "non-ASCII\n");

        // Without a case setting: every name as it is.
        const QString kept = ftpTask(QStringLiteral("kept-%1.buj").arg(row.name), src, [](kv::BackupTask &t) {
            t.Settings.FtpPar.Directory = QStringLiteral("backup/kept");
        });
        ASSERT_FALSE(kv::DeleteIniKey(kept, "Ftp", "ChangeNames").failed());
        Run r = backup(kept);
        EXPECT_EQ(r.exitCode, 0) << qPrintable(lastLog());
        EXPECT_EQ(treeDifference(src, serverDir("kept")), std::string()) << qPrintable(lastLog());

        // Lower case asked for: the first of two names takes the server name, the second fails.
        // The task's folder keeps the case it was typed in, and so does the server's own path
        // above it (vsftpd names its folders by their absolute paths).
        const QString lowered = ftpTask(QStringLiteral("lower-%1.buj").arg(row.name), src, [](kv::BackupTask &t) {
            t.Settings.FtpPar.Directory = QStringLiteral("backup/Lower");
            t.Settings.FtpPar.CaseMode = kv::tcLower;
        });
        r = backup(lowered);
        EXPECT_EQ(r.exitCode, 4) << qPrintable(lastLog());
        const QString log = lastLog();
        EXPECT_EQ(log.count("has the same name on the FTP server as"), 2) << qPrintable(log);
        const QByteArray readme = kvtest::readFile(serverDir("Lower/readme"));
        const QByteArray song = kvtest::readFile(serverDir("Lower/music/song.txt"));
        EXPECT_TRUE(readme == "R\n" || readme == "r\n") << readme.constData();
        EXPECT_TRUE(song == "upper\n" || song == "lower\n") << song.constData();
        // A second run changes nothing: the first name keeps its copy.
        r = backup(lowered);
        EXPECT_EQ(kvtest::readFile(serverDir("Lower/readme")), readme) << qPrintable(lastLog());
        EXPECT_EQ(kvtest::readFile(serverDir("Lower/music/song.txt")), song) << qPrintable(lastLog());
        EXPECT_TRUE(QFileInfo::exists(serverDir(QStringLiteral("Lower/документы/übersicht.txt"))))
            << qPrintable(files(serverDir("Lower")).join(", "));
        EXPECT_FALSE(QFileInfo::exists(serverDir("lower")));
    }
}
