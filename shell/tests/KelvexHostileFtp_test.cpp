// The real kelvex program against an FTP server whose listings lie (ftp_peer.py "hostile-list"):
// every listing also names "../x", "sub/../../x", "/abs/x", "../dir", "../updir" and a folder
// "self" that holds the same again at any depth. Synchronisation, cleanup, restore and verify
// skip each such name with a warning, stop the endless folder, end with code 4 and touch
// nothing outside their server folder: the server writes the path every DELE, RMD, RNFR, CWD
// and MKD acts on, and the files the names point at stay.
#include "foundation/ini/IniFileUtils.h"
#include "restore/cleanup/CleanupTask.h"
#include "restore/restorerun/RestoreTask.h"
#include "restore/verify/VerifyTask.h"
#include "shell/tests/KelvexTestSupport.h"
#include "transfer/ftp/FtpPaths.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

using kvtest::FtpTestServer;

// The settings of a task on Server in its folder "/backup": one connection attempt, short time-outs.
void serverSettings(const FtpTestServer &server, kv::TFtpParams &p)
{
    kv::InitFtpParams(p);
    p.Host = server.host();
    p.Port = server.port();
    p.Username = server.user();
    p.Password = server.password().toUtf8();
    p.Directory = QStringLiteral("/backup");
    p.Passive = true;
    p.ConnAttempts = 1;
    p.ConnTimeout = 10000;
    p.ResponseTimeOut = 10000;
}

const char *const hostileNames[] = {"../x", "sub/../../x", "/abs/x", "../dir", "../updir"};
// What those names point at, from the server folder "/backup".
const char *const outsideFiles[] = {"x", "abs/x", "dir/f.txt", "updir/f.txt"};

class KelvexHostileFtp : public kvtest::KelvexHome, public ::testing::WithParamInterface<bool>
{
protected:
    bool startServer()
    {
        FtpTestServer::Options o;
        o.fault = QStringLiteral("hostile-list");
        o.noMlsd = !GetParam();
        if (!m_server.start(o))
            return false;
        for (const char *rel : outsideFiles)
            kvtest::writeFile(m_server.root() + u'/' + QLatin1String(rel), "outside the backup\n");
        return true;
    }

    void ftpSettings(kv::TFtpParams &p) const { serverSettings(m_server, p); }

    // Every log the runs may have written, and the runs' own output.
    QString logs(const Run &r) const
    {
        QString all = text(defaultLog()) + r.out + r.err;
        for (const QString &f : files(path("logs")))
            all += text(path("logs/") + f);
        return all;
    }

    // The server paths commands acted on outside "/backup" (the login folder "/" may be entered).
    QStringList outsideCommands() const
    {
        QStringList outside;
        static const QRegularExpression resolved(QStringLiteral("^RESOLVED (\\S+) (.*)$"),
                                                 QRegularExpression::MultilineOption);
        auto it = resolved.globalMatch(QString::fromUtf8(m_server.commandLog()));
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const QString command = m.captured(1), where = m.captured(2);
            const bool inside = where == u"/backup" || where.startsWith(u"/backup/");
            if (!inside && !((command == u"CWD" || command == u"CDUP") && where == u"/"))
                outside.append(m.captured(0));
        }
        return outside;
    }

    void expectSafeEnd(const Run &r, const char *what)
    {
        SCOPED_TRACE(what);
        const QString log = logs(r);
        EXPECT_EQ(r.exitCode, 4) << qPrintable(log);
        EXPECT_EQ(outsideCommands(), QStringList());
        for (const char *rel : outsideFiles)
            EXPECT_TRUE(QFileInfo::exists(m_server.root() + u'/' + QLatin1String(rel))) << rel;
        for (const char *name : hostileNames)
            EXPECT_TRUE(log.contains(QStringLiteral("its name is no single file name: \"%1\"").arg(QLatin1String(name))))
                << name << "\n" << qPrintable(log);
    }

    FtpTestServer m_server;
};

TEST_P(KelvexHostileFtp, NoRunFollowsANameOutOfItsFolderOrWalksForEver)
{
    if (!startServer())
        KV_SKIP_WITHOUT_PEER(m_server.why().toStdString());
    const QString src = path("src");
    kvtest::writeFile(src + "/a.txt", "a\n");
    kvtest::writeFile(src + "/gone.txt", "goes\n");
    kvtest::writeFile(src + "/sub/b.txt", "b\n");
    const QString backupTask = this->backupTask("sync.buj", {src}, QString(), [&](kv::BackupTask &t) {
        t.Settings.BuFtp = true;
        ftpSettings(t.Settings.FtpPar);
        t.Settings.DestMode = kv::dmOneFolder;
        t.Settings.SyncMode = 1;
    });
    const auto backup = [&] {
        return run(iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), backupTask});
    };
    Run r = backup();
    expectSafeEnd(r, "first backup");
    ASSERT_TRUE(QFileInfo::exists(m_server.root() + "/backup/gone.txt")) << qPrintable(logs(r));

    // Synchronisation deletes nothing the listing made up; the folder "self" it cannot remove
    // keeps the vanished file beside it (an error below a folder stops its deletions).
    QFile::remove(src + "/gone.txt");
    r = backup();
    expectSafeEnd(r, "synchronisation");
    EXPECT_TRUE(logs(r).contains("Error deleting directory: \"/self\"")) << qPrintable(logs(r));
    EXPECT_TRUE(QFileInfo::exists(m_server.root() + "/backup/sub/b.txt")) << qPrintable(logs(r));
    EXPECT_TRUE(logs(r).contains(QStringLiteral("more than %1 levels deep").arg(kv::FtpWalkDepthLimit)))
        << qPrintable(logs(r));

    // Restore and verify read the backup and nothing else.
    kv::TRestoreTask rt;
    rt.DestDir = path("restored");
    rt.Overwrite = 0;
    rt.UnCompress = 3;
    rt.Date = QDate::currentDate();
    rt.FtpBackup = true;
    ftpSettings(rt.Ftp);
    ASSERT_TRUE(kv::WriteRestoreTask(path("tasks/r.rsj"), rt));
    r = run(iniArgs() + QStringList{"-restore", "-prompt:quiet", path("tasks/r.rsj")});
    expectSafeEnd(r, "restore");
    EXPECT_EQ(kvtest::readFile(path("restored/sub/b.txt")), "b\n") << qPrintable(logs(r));
    QStringList restored = files(path("restored"));
    restored.sort();
    EXPECT_EQ(restored, (QStringList{"a.txt", "gone.txt", "sub/b.txt"})) << qPrintable(logs(r));
    EXPECT_FALSE(QFileInfo::exists(path("x")));

    kv::TVerifyTask vt;
    vt.VfFtp = true;
    vt.Origin = false;
    vt.DestDir = src;
    vt.ProtMode = 3;
    vt.TaskLogName = path("logs/verify.log");
    ftpSettings(vt.FtpPar);
    ASSERT_TRUE(vt.WriteTaskFile(path("tasks/v.vfj")));
    r = run(iniArgs() + QStringList{"-verify", "-prompt:quiet", path("tasks/v.vfj")});
    expectSafeEnd(r, "verify");
    EXPECT_TRUE(logs(r).contains("Verified: sub/b.txt")) << qPrintable(logs(r));

    // A cleanup of every file older than 2021: the made-up entries are dated 2015.
    ASSERT_EQ(kvtest::runTool("touch", {"-d", "2015-01-01", m_server.root() + "/backup/a.txt"}).exitCode, 0);
    kv::TCleanupTask ct;
    ct.FtpBackup = true;
    ct.Mode = 5;
    ct.Date = QDate(2021, 1, 1);
    ct.LogFile = 3;
    ASSERT_TRUE(kv::SaveCleanupTask(path("tasks/c.cuj"), ct));
    {
        kv::TFtpParams par;
        ftpSettings(par);
        auto ini = kv::TUnicodeIniFile::CreateForWrite(path("tasks/c.cuj"));
        kv::WriteFtpParams(*ini, "Ftp", par);
        ASSERT_FALSE(ini->Close());
    }
    r = run(iniArgs() + QStringList{"-clean", "-prompt:quiet", path("tasks/c.cuj")});
    expectSafeEnd(r, "cleanup");
    EXPECT_FALSE(QFileInfo::exists(m_server.root() + "/backup/a.txt")) << qPrintable(logs(r));
    EXPECT_TRUE(QFileInfo::exists(m_server.root() + "/backup/sub/b.txt")) << qPrintable(logs(r));
}

INSTANTIATE_TEST_SUITE_P(Listings, KelvexHostileFtp, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Mlsd" : "List"; });

} // namespace

namespace {

// The real kelvex program against servers that put replies out of step with commands: a listing
// name of 100,000 characters (a DELE of it would be answered once for each piece the server cuts
// it into) and a server that answers every DELE twice. A synchronising backup never takes a reply
// for another command's: it deletes exactly the files that vanished from the source, in their
// own folders, never sends the long name, and ends with code 4 for what it could not confirm.
class KelvexFtpReplies : public kvtest::KelvexHome, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(KelvexFtpReplies, SynchronisationDeletesOnlyWhatVanished)
{
    FtpTestServer server;
    FtpTestServer::Options o;
    o.fault = QString::fromLatin1(GetParam());
    if (!server.start(o))
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());
    const QString src = path("src");
    for (const char *rel : {"a.txt", "gone.txt", "sub/b.txt", "sub/gone.txt"})
        kvtest::writeFile(src + u'/' + QLatin1String(rel), QByteArray(rel) + '\n');
    const QString task = backupTask("sync.buj", {src}, QString(), [&](kv::BackupTask &t) {
        t.Settings.BuFtp = true;
        serverSettings(server, t.Settings.FtpPar);
        t.Settings.DestMode = kv::dmOneFolder;
        t.Settings.SyncMode = 1;
    });
    const auto backup = [&] { return run(iniArgs() + QStringList{"-force", "-prompt:quiet", task}); };
    const auto log = [&](const Run &r) { return text(defaultLog()) + r.err; };
    Run r = backup();
    ASSERT_TRUE(QFileInfo::exists(server.root() + "/backup/sub/gone.txt")) << qPrintable(log(r));

    QFile::remove(src + "/gone.txt");
    QFile::remove(src + "/sub/gone.txt");
    r = backup();
    EXPECT_EQ(r.exitCode, 4) << qPrintable(log(r));
    EXPECT_FALSE(QFileInfo::exists(server.root() + "/backup/sub/gone.txt")) << qPrintable(log(r));
    // A skipped name lets the synchronisation go on; a delete it could not confirm stops the
    // deletions that would follow, as any error below a folder does.
    if (o.fault == u"long-name")
        EXPECT_FALSE(QFileInfo::exists(server.root() + "/backup/gone.txt")) << qPrintable(log(r));
    EXPECT_EQ(kvtest::readFile(server.root() + "/backup/a.txt"), "a.txt\n");
    EXPECT_EQ(kvtest::readFile(server.root() + "/backup/sub/b.txt"), "sub/b.txt\n");
    // Each DELE named a file that vanished, in its own folder; no command went out cut up.
    static const QRegularExpression dele(QStringLiteral("^RESOLVED DELE (.*)$"), QRegularExpression::MultilineOption);
    const QString commands = QString::fromUtf8(server.commandLog());
    for (auto it = dele.globalMatch(commands); it.hasNext();) {
        const QString target = it.next().captured(1);
        EXPECT_TRUE(target == u"/backup/gone.txt" || target == u"/backup/sub/gone.txt"
                    || QFileInfo(target).fileName().startsWith(u".kvtmp") || target.contains(u".kvtmp-"))
            << qPrintable(target);
    }
    EXPECT_FALSE(commands.contains(u"TOO-LONG")) << "a command longer than the server takes was sent";
    if (o.fault == u"long-name")
        EXPECT_TRUE(log(r).contains("its name of 100000 characters is too long for a command to the server: \"long-nnn"))
            << qPrintable(log(r).left(4000));
    else
        EXPECT_TRUE(log(r).contains("no command asked for")) << qPrintable(log(r));
}

INSTANTIATE_TEST_SUITE_P(Servers, KelvexFtpReplies, ::testing::Values("long-name", "double-dele"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param) == "long-name" ? "LongName" : "DoubleReply";
                         });

} // namespace
