// A synchronising backup run of the program (kelvex -force -prompt:quiet, update mode, one
// destination folder, synchronisation "All files") beside "rsync -a --delete" on the same trees:
// the destination holds Count small files, of which 1 % have vanished from the source. Before
// every timed run the destination is restored from a template (cp -a, not timed); after each
// kelvex run the destination is checked against the source with diff -r. Goal: <= 1.0 x rsync.
// Usage: bench_SyncBench [files, default 100000] [work folder, default the temporary folder]
// KV_BENCH_KEEP=1 keeps the work folder (trees, task file, home) for profiling single runs.
#include "backup/task/BackupTask.h"
#include "bench/BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <unistd.h>
#include <vector>

using namespace kvbench;

namespace {

constexpr int Rounds = 3;

int runTool(const QString &program, const QStringList &args, const QProcessEnvironment &env = {})
{
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(-1))
        return -1;
    if (p.exitCode() != 0)
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), p.readAll().left(2000).constData());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", what);
        std::exit(1);
    }
}

// Seconds of one run of Program, after the destination was restored from Template.
double timed(const QString &tmpl, const QString &dest, const QString &program, const QStringList &args,
             const QProcessEnvironment &env = {})
{
    QDir(dest).removeRecursively();
    require(runTool("cp", {"-a", tmpl, dest}) == 0, "cp -a of the destination template");
    ::sync();
    QElapsedTimer timer;
    timer.start();
    const int code = runTool(program, args, env);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    require(code == 0, qPrintable(program));
    return seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir scratch(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/sync-bench-XXXXXX")
                                   : QDir::tempPath() + QStringLiteral("/sync-bench-XXXXXX"));
    require(scratch.isValid(), "work folder");
    scratch.setAutoRemove(qEnvironmentVariableIsEmpty("KV_BENCH_KEEP"));
    const QString work = scratch.path();
    const QString src = work + "/src", tmpl = work + "/template", dest = work + "/dest", home = work + "/home";
    for (const char *dir : {"home/config", "home/data", "home/cache", "home/runtime", "home/kv"})
        QDir().mkpath(work + u'/' + QLatin1String(dir));
    QFile::setPermissions(home + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Count files of 64-1024 bytes, 100 per folder; the template is the mirror of the whole tree.
    std::mt19937 gen(7);
    for (int i = 0; i < count; ++i) {
        const QString dir = src + QStringLiteral("/g%1/d%2").arg(i / 10000).arg((i / 100) % 100);
        if (i % 100 == 0)
            QDir().mkpath(dir);
        require(writeAll(dir + QStringLiteral("/f%1.txt").arg(i), textLike(64 + qint64(gen() % 961), gen)), "tree");
    }
    require(runTool("cp", {"-a", src, tmpl}) == 0, "cp -a of the template");
    // 1 % vanish from the source, spread over the tree.
    int vanished = 0;
    for (int i = 0; i < count; i += 100) {
        require(QFile::remove(src + QStringLiteral("/g%1/d%2/f%3.txt").arg(i / 10000).arg((i / 100) % 100).arg(i + 37)),
                "removal");
        ++vanished;
    }

    kv::BackupTask t;
    t.SetTaskDefaults();
    t.Settings.Destination = dest;
    t.Settings.DestMode = kv::dmOneFolder;
    t.Settings.SyncMode = 1;
    auto dir = std::make_unique<kv::TExtensionList>(t.DefaultTimePeriod(), kv::sdmNormal);
    dir->VPath = src;
    dir->SPath = src;
    t.SourceDirs.push_back(std::move(dir));
    const QString task = home + "/sync.buj";
    require(t.WriteTaskFile(task), "task file");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    const QString kelvex = QStringLiteral(KV_KELVEX_PATH);
    const QStringList kvArgs{"-ini:" + home + "/kv/Kelvex.ini", "-noupdate", "-force", "-prompt:quiet", task};
    const QStringList rsArgs{"-a", "--delete", src + u'/', dest + u'/'};

    // One run each that is not timed: the files are read once, and the task keeps the count of
    // destination files (the progress total) as it does after every run.
    (void)timed(tmpl, dest, kelvex, kvArgs, env);
    (void)timed(tmpl, dest, "rsync", rsArgs);
    std::vector<double> kv, rs;
    for (int round = 0; round < Rounds; ++round) {
        kv.push_back(timed(tmpl, dest, kelvex, kvArgs, env));
        require(runTool("diff", {"-rq", src, dest}) == 0, "diff -r of the synchronised destination");
        rs.push_back(timed(tmpl, dest, "rsync", rsArgs));
    }
    const double k = median(kv), r = median(rs);
    std::printf("synchronisation of %d destination files, %d vanished from the source (median of %d runs)\n", count,
                vanished, Rounds);
    std::printf("  kelvex (update + sync)   %8.3f s\n", k);
    std::printf("  rsync -a --delete        %8.3f s\n", r);
    std::printf("  ratio: %.2f x rsync (goal <= 1.0)\n", k / r);
    return 0;
}
