// Restore and verify runs of the program (kelvex -restore / -verify -prompt:quiet) from a backup
// of small files on a local pyftpdlib server (and a local vsftpd when asked; needs root), with
// one worker and with four ("CopyWorkers" in the program ini): the downloads of the pool, each
// over a connection of its own, against one connection. Every restore is checked with diff -r
// after its first round. Each file is a data connection of its own, whose local port stays in
// TIME_WAIT for a minute: a run of 2,000 files leaves thousands, and a few runs in a row exhaust
// the local ports (connections then wait for a free one, vsftpd ends the session). Every timed
// run therefore waits until the machine's TIME_WAIT sockets have gone (up to 90 s).
// Beside its peers (a fourth argument of 1, instead of the workers' comparison): the restore of
// the small files with the program's default pool beside "lftp -e 'mirror ...'" downloading the
// same folder from the same server, and the restore of one large file (LargeMiB, default
// 1024) beside "curl -o"; rounds in turn, one line per case for the peer table
// (bench/peer-table.sh). These runs wait only above 5,000 sockets in TIME_WAIT: waiting for
// fewer than 1,000 after every run of 1,000 files would add a minute to each.
// Usage: bench_FtpRestoreBench [files, default 2000] [work folder, default the temporary folder]
//                              [1: vsftpd too; 2: vsftpd only] [1: beside lftp and curl]
//                              [large file MiB, default 1024; 0 leaves it out]
// Needs pyftpdlib (python3-pyftpdlib) and a tree with tests (it uses their server fixture).
// KV_BENCH_KEEP=1 keeps the work folder (tree, task files, home, the program's output).
#include "bench/RunBenchSupport.h"
#include "foundation/ini/IniFileUtils.h"
#include "restore/restorerun/RestoreTask.h"
#include "restore/verify/VerifyTask.h"
#include "transfer/FtpParams.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <QCoreApplication>
#include <QTemporaryDir>

using namespace kvbench;

namespace {

QStringList kelvex(const QString &home, const QStringList &args)
{
    return QStringList{QStringLiteral(KV_KELVEX_PATH), QStringLiteral("-ini:") + home + QStringLiteral("/kv/Kelvex.ini"),
                       QStringLiteral("-noupdate")}
           + args;
}

// Waits until fewer than Limit TCP sockets of the machine are in TIME_WAIT, at most 90 s.
void waitForFreePorts(int limit = 1000)
{
    for (int second = 0; second < 90; ++second) {
        QFile stat(QStringLiteral("/proc/net/sockstat"));
        if (!stat.open(QIODevice::ReadOnly))
            return;
        const QList<QByteArray> words = stat.readAll().simplified().split(' ');
        const qsizetype tw = words.indexOf("tw");
        if (tw < 0 || tw + 1 >= words.size() || words[tw + 1].toInt() < limit)
            return;
        QThread::sleep(1);
    }
}

kv::TFtpParams serverParams(const kvtest::FtpTestServer &server)
{
    kv::TFtpParams p;
    kv::InitFtpParams(p);
    p.Host = server.host();
    p.Port = server.port();
    p.Username = server.user();
    p.Password = server.password().toUtf8();
    p.Passive = true;
    p.ForceUtf8 = true;
    p.Directory = QStringLiteral("/bk");
    return p;
}

// The restores and verifies of the backup on Server with one worker and four, the rounds of
// both interleaved (the machine's load falls on both alike).
void measure(const char *name, kvtest::FtpTestServer &server, const QString &work, const QString &src)
{
    const QString home = work + QStringLiteral("/home");
    const QStringList env = privateHome(home);
    const QString out = work + QStringLiteral("/out");
    const QString output = work + QStringLiteral("/kelvex-output.txt");
    const QString backup = server.root() + QStringLiteral("/bk");
    require(measured({QStringLiteral("cp"), QStringLiteral("-a"), src, backup}), "cp -a");
    // The server's account may not be root (vsftpd): it reads every file.
    require(measured({QStringLiteral("chmod"), QStringLiteral("-R"), QStringLiteral("a+rX"), backup}), "chmod");
    kv::TFtpParams params = serverParams(server);
    params.Directory = server.loginDir() == QLatin1String("/") ? QStringLiteral("/bk") : backup;

    const QString restoreTask = home + QStringLiteral("/bench.rsj");
    kv::TRestoreTask r;
    r.FtpBackup = true;
    r.Ftp = params;
    r.DestDir = out;
    r.Overwrite = 0;
    r.Date = QDate::currentDate();
    const QString verifyTask = home + QStringLiteral("/bench.vfj");
    kv::TVerifyTask v;
    v.VfFtp = true;
    v.FtpPar = params;
    v.Origin = false;
    v.DestDir = src;
    if (!kv::WriteRestoreTask(restoreTask, r) || !v.WriteTaskFile(verifyTask))
        std::exit(1);

    const int workers[] = {1, 4};
    std::vector<Measure> restores[2], verifies[2];
    for (int round = 0; round < Rounds; ++round)
        for (int k = 0; k < 2; ++k) {
            if (kv::WriteIniInteger(home + QStringLiteral("/kv/Kelvex.ini"), QStringLiteral("Config"),
                                    QStringLiteral("CopyWorkers"), workers[k])
                    .failed())
                std::exit(1);
            removeTree(out);
            waitForFreePorts();
            restores[k].push_back(measured(
                kelvex(home, {QStringLiteral("-restore"), QStringLiteral("-prompt:quiet"), restoreTask}), env, output));
            require(restores[k].back(), "kelvex -restore");
            if (round == 0)
                require(measured({QStringLiteral("diff"), QStringLiteral("-rq"), src, out}), "diff -r of the restore");
            waitForFreePorts();
            verifies[k].push_back(
                measured(kelvex(home, {QStringLiteral("-verify"), QStringLiteral("-prompt:quiet"), verifyTask}), env, output));
            require(verifies[k].back(), "kelvex -verify");
        }
    removeTree(out);
    std::printf("%s (median of %d runs)\n", name, Rounds);
    for (int k = 0; k < 2; ++k) {
        const Measure a = medianOf(restores[k]), b = medianOf(verifies[k]);
        std::printf("  %d worker(s): kelvex -restore %6.2f s %7.1f MiB peak; kelvex -verify %6.2f s %7.1f MiB peak\n",
                    workers[k], a.seconds, double(a.peakKiB) / 1024.0, b.seconds, double(b.peakKiB) / 1024.0);
    }
    std::fflush(stdout);
}

// Params of Server reading the folder Dir of its root.
kv::TFtpParams folderParams(const kvtest::FtpTestServer &server, const QString &dir)
{
    kv::TFtpParams params = serverParams(server);
    params.Directory = server.loginDir() == QLatin1String("/") ? u'/' + dir : server.root() + u'/' + dir;
    return params;
}

// A restore task of the folder Dir of the server into Out.
void writeRestoreTask(const QString &file, const kvtest::FtpTestServer &server, const QString &dir, const QString &out)
{
    kv::TRestoreTask r;
    r.FtpBackup = true;
    r.Ftp = folderParams(server, dir);
    r.DestDir = out;
    r.Overwrite = 0;
    r.Date = QDate::currentDate();
    if (!kv::WriteRestoreTask(file, r))
        std::exit(1);
}

// The program's restore of the folder Dir and the peer's download of it, Rounds times in turn,
// each result checked against Src in the first round; the medians.
std::pair<Measure, Measure> race(const QString &home, const QString &task, const QStringList &peer, const QString &out,
                                 const QString &src, const QString &peerOut)
{
    const QStringList env = privateHome(home);
    const QString output = home + QStringLiteral("/kelvex-output.txt");
    const bool withPeer = hasTool(peer.first());
    std::vector<Measure> ours, theirs;
    for (int round = 0; round < Rounds; ++round) {
        removeTree(out);
        waitForFreePorts(5000);
        ours.push_back(measured(kelvex(home, {QStringLiteral("-restore"), QStringLiteral("-prompt:quiet"), task}), env, output));
        require(ours.back(), "kelvex -restore");
        if (round == 0)
            require(measured({QStringLiteral("diff"), QStringLiteral("-rq"), src, out}), "diff -r of the restore");
        removeTree(out);
        if (!withPeer)
            continue;
        QDir().mkpath(out);
        waitForFreePorts(5000);
        theirs.push_back(measured(peer, {}, output));
        require(theirs.back(), qPrintable(peer.first()));
        if (round == 0)
            require(measured({QStringLiteral("diff"), QStringLiteral("-rq"), src, peerOut}), "diff -r of the peer's download");
        removeTree(out);
    }
    return {medianOf(ours), medianOf(theirs)};
}

// The program's restores (default pool) beside lftp mirror (the small files) and curl -o (one
// large file of LargeMiB) from Server.
void besidePeers(const char *name, kvtest::FtpTestServer &server, const QString &work, const QString &src, int count,
                 qint64 largeMiB)
{
    const QString home = work + QStringLiteral("/home");
    privateHome(home);
    setProgramWorkers(home, 0);
    const QString out = work + QStringLiteral("/out");
    const QString userPass = server.user() + u':' + server.password();
    require(measured({QStringLiteral("cp"), QStringLiteral("-a"), src, server.root() + QStringLiteral("/bk")}), "cp -a");
    require(measured({QStringLiteral("chmod"), QStringLiteral("-R"), QStringLiteral("a+rX"), server.root()}), "chmod");
    std::printf("%s (median of %d runs; the program with its default pool)\n", name, Rounds);

    const QString task = home + QStringLiteral("/bench.rsj");
    writeRestoreTask(task, server, QStringLiteral("bk"), out);
    const QString script = QStringLiteral("set ftp:ssl-allow no; set ftp:passive-mode true; mirror %1 %2; quit")
                               .arg(folderParams(server, QStringLiteral("bk")).Directory, out);
    const QStringList lftp{QStringLiteral("lftp"), QStringLiteral("-u"), server.user() + u',' + server.password(),
                           QStringLiteral("-p"), QString::number(server.port()), QStringLiteral("-e"), script, server.host()};
    // Without a slash at its end, the target of mirror is the folder that receives the files.
    auto [ours, theirs] = race(home, task, lftp, out, src, out);
    std::printf("  %d files of 1-16 KiB: kelvex -restore %6.2f s, lftp mirror %6.2f s\n", count, ours.seconds, theirs.seconds);
    printRow(QStringLiteral("ftp-restore-") + countKey(count), ours, QStringLiteral("lftp mirror"), theirs);

    if (largeMiB <= 0)
        return;
    // One file of LargeMiB incompressible bytes, written 64 MiB at a time.
    const QString bigSrc = work + QStringLiteral("/big");
    QDir().mkpath(bigSrc);
    {
        QFile file(bigSrc + QStringLiteral("/large.bin"));
        std::mt19937 gen(20261214);
        if (!file.open(QIODevice::WriteOnly))
            std::exit(1);
        for (qint64 left = largeMiB << 20; left > 0;) {
            const qint64 n = std::min<qint64>(left, 64 << 20);
            if (file.write(randomData(n, gen)) != n)
                std::exit(1);
            left -= n;
        }
    }
    require(measured({QStringLiteral("cp"), QStringLiteral("-a"), bigSrc, server.root() + QStringLiteral("/big")}), "cp -a");
    require(measured({QStringLiteral("chmod"), QStringLiteral("-R"), QStringLiteral("a+rX"), server.root()}), "chmod");
    writeRestoreTask(task, server, QStringLiteral("big"), out);
    const QStringList curl{QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("--user"), userPass,
                           QStringLiteral("-o"), out + QStringLiteral("/large.bin"),
                           QStringLiteral("ftp://%1:%2/big/large.bin").arg(server.host()).arg(server.port())};
    auto [oursLarge, curlLarge] = race(home, task, curl, out, bigSrc, out);
    std::printf("  one file of %lld MiB: kelvex -restore %6.2f s, curl -o %6.2f s\n", largeMiB, oursLarge.seconds,
                curlLarge.seconds);
    printRow(QStringLiteral("ftp-restore-") + mibKey(largeMiB), oursLarge, QStringLiteral("curl -o"), curlLarge);
    removeTree(bigSrc);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    QTemporaryDir work(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/kv-ftprestorebench-XXXXXX")
                                : QDir::tempPath() + QStringLiteral("/kv-ftprestorebench-XXXXXX"));
    if (!work.isValid())
        return 1;
    work.setAutoRemove(qEnvironmentVariableIsEmpty("KV_BENCH_KEEP"));
    const QString src = work.path() + QStringLiteral("/src");
    std::mt19937 gen(20261213);
    smallTree(src, count, gen);
    std::printf("%d files of 1-16 KiB\n", count);
    using Server = kvtest::FtpTestServer;
    const int servers = argc > 3 ? std::atoi(argv[3]) : 0;
    const bool peers = argc > 4 && std::atoi(argv[4]) == 1;
    const qint64 largeMiB = argc > 5 ? std::atoll(argv[5]) : 1024;
    int failed = 0;
    for (const Server::Kind kind : {Server::Kind::Pyftpdlib, Server::Kind::Vsftpd}) {
        if ((kind == Server::Kind::Vsftpd && servers == 0) || (kind == Server::Kind::Pyftpdlib && servers == 2))
            continue;
        Server server;
        Server::Options options;
        options.kind = kind;
        if (!server.start(options)) {
            std::printf("%s\n", qPrintable(server.why()));
            ++failed;
            continue;
        }
        const char *name = kind == Server::Kind::Pyftpdlib ? "pyftpdlib at 127.0.0.1" : "vsftpd at 127.0.0.1";
        const QString serverWork = work.path() + (kind == Server::Kind::Pyftpdlib ? QStringLiteral("/py") : QStringLiteral("/vs"));
        if (peers) {
            besidePeers(name, server, serverWork, src, count, largeMiB);
            continue;
        }
        measure(name, server, serverWork, src);
    }
    // A server that did not come up is a failed run, not a quiet one.
    return failed == 0 ? 0 : 2;
}
