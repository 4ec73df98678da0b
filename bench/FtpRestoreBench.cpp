// Restore and verify runs of the program (kelvex -restore / -verify -prompt:quiet) from a backup
// of small files on a local pyftpdlib server (and a local vsftpd when asked; needs root), with
// one worker and with four ("CopyWorkers" in the program ini): the downloads of the pool, each
// over a connection of its own, against one connection. Every restore is checked with diff -r
// after its first round. Each file is a data connection of its own, whose local port stays in
// TIME_WAIT for a minute: a run of 2,000 files leaves thousands, and a few runs in a row exhaust
// the local ports (connections then wait for a free one, vsftpd ends the session). Every timed
// run therefore waits until the machine's TIME_WAIT sockets have gone (up to 90 s).
// Usage: bench_FtpRestoreBench [files, default 2000] [work folder, default the temporary folder]
//                              [1: vsftpd too]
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

// Waits until fewer than 1,000 TCP sockets of the machine are in TIME_WAIT, at most 90 s.
void waitForFreePorts()
{
    for (int second = 0; second < 90; ++second) {
        QFile stat(QStringLiteral("/proc/net/sockstat"));
        if (!stat.open(QIODevice::ReadOnly))
            return;
        const QList<QByteArray> words = stat.readAll().simplified().split(' ');
        const qsizetype tw = words.indexOf("tw");
        if (tw < 0 || tw + 1 >= words.size() || words[tw + 1].toInt() < 1000)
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
    const bool vsftpd = argc > 3 && std::atoi(argv[3]) == 1;
    for (const Server::Kind kind : {Server::Kind::Pyftpdlib, Server::Kind::Vsftpd}) {
        if (kind == Server::Kind::Vsftpd && !vsftpd)
            continue;
        Server server;
        Server::Options options;
        options.kind = kind;
        if (!server.start(options)) {
            std::printf("%s\n", qPrintable(server.why()));
            continue;
        }
        measure(kind == Server::Kind::Pyftpdlib ? "pyftpdlib at 127.0.0.1" : "vsftpd at 127.0.0.1", server,
                work.path() + (kind == Server::Kind::Pyftpdlib ? QStringLiteral("/py") : QStringLiteral("/vs")), src);
    }
    return 0;
}
