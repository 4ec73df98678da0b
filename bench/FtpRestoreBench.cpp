// Restore and verify runs of the program (kelvex -restore / -verify -prompt:quiet) from a backup
// of small files on a local pyftpdlib server, with one worker and with four ("CopyWorkers" in the
// program ini): the downloads of the pool, each over a connection of its own, against one
// connection. Every restore is checked with diff -r after its first round.
// Usage: bench_FtpRestoreBench [files, default 2000] [work folder, default the temporary folder]
// Needs pyftpdlib (python3-pyftpdlib) and a tree with tests (it uses their server fixture).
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    QTemporaryDir work(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/kv-ftprestorebench-XXXXXX")
                                : QDir::tempPath() + QStringLiteral("/kv-ftprestorebench-XXXXXX"));
    if (!work.isValid())
        return 1;
    kvtest::FtpTestServer server;
    if (!server.start({})) {
        std::fprintf(stderr, "%s\n", qPrintable(server.why()));
        return 1;
    }
    const QString home = work.path() + QStringLiteral("/home");
    const QStringList env = privateHome(home);
    const QString src = work.path() + QStringLiteral("/src");
    const QString out = work.path() + QStringLiteral("/out");
    const QString output = work.path() + QStringLiteral("/kelvex-output.txt");
    std::mt19937 gen(20261213);
    smallTree(src, count, gen);
    require(measured({QStringLiteral("cp"), QStringLiteral("-a"), src, server.root() + QStringLiteral("/bk")}), "cp -a");

    const QString restoreTask = home + QStringLiteral("/bench.rsj");
    kv::TRestoreTask r;
    r.FtpBackup = true;
    r.Ftp = serverParams(server);
    r.DestDir = out;
    r.Overwrite = 0;
    r.Date = QDate::currentDate();
    const QString verifyTask = home + QStringLiteral("/bench.vfj");
    kv::TVerifyTask v;
    v.VfFtp = true;
    v.FtpPar = serverParams(server);
    v.Origin = false;
    v.DestDir = src;
    if (!kv::WriteRestoreTask(restoreTask, r) || !v.WriteTaskFile(verifyTask))
        return 1;

    std::printf("%d files of 1-16 KiB on pyftpdlib at 127.0.0.1 (median of %d runs)\n", count, Rounds);
    for (const int workers : {1, 4}) {
        if (kv::WriteIniInteger(home + QStringLiteral("/kv/Kelvex.ini"), QStringLiteral("Config"), QStringLiteral("CopyWorkers"),
                                workers)
                .failed())
            return 1;
        std::vector<Measure> restores, verifies;
        for (int round = 0; round < Rounds; ++round) {
            removeTree(out);
            restores.push_back(measured(kelvex(home, {QStringLiteral("-restore"), QStringLiteral("-prompt:quiet"), restoreTask}),
                                        env, output));
            require(restores.back(), "kelvex -restore");
            if (round == 0)
                require(measured({QStringLiteral("diff"), QStringLiteral("-rq"), src, out}), "diff -r of the restore");
            verifies.push_back(
                measured(kelvex(home, {QStringLiteral("-verify"), QStringLiteral("-prompt:quiet"), verifyTask}), env, output));
            require(verifies.back(), "kelvex -verify");
        }
        const Measure a = medianOf(restores), b = medianOf(verifies);
        std::printf("  %d worker(s): kelvex -restore %6.2f s %7.1f MiB peak; kelvex -verify %6.2f s %7.1f MiB peak\n", workers,
                    a.seconds, double(a.peakKiB) / 1024.0, b.seconds, double(b.peakKiB) / 1024.0);
        std::fflush(stdout);
    }
    removeTree(out);
    return 0;
}
