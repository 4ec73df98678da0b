// The watchdog's comparison of a monitored tree with its backup at the start of monitoring: a tree
// of 100,000 files (1,000 folders of 100) copied with cp -a, 1 % of the files changed afterwards;
// the comparison against rsync -a -n (a dry run that also compares sizes and times) on the same
// trees, warm cache, median of five. Goal: a few seconds at most for 100,000 files. Then the
// settings file with every one of those files pending, as the watchdog keeps it after each change:
// one save and one load (the keeper waits four times a save's time before the next).
//
//   bench_StartupCompare [files]
#include "foundation/paths/PathUtils.h"
#include "watchdog/StartupCompare.h"
#include "watchdog/WatchdogSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kv;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::max(100, atoi(argv[1])) : 100000;
    const int perFolder = 100;
    QTemporaryDir tmp;
    const QString src = tmp.filePath("src"), dst = tmp.filePath("dst");
    std::printf("making %d files...\n", files);
    for (int i = 0; i < files; ++i) {
        const QString dir = QStringLiteral("%1/d%2/e%3").arg(src).arg(i / perFolder / 10).arg(i / perFolder);
        if (i % perFolder == 0)
            QDir().mkpath(dir);
        QFile f(QStringLiteral("%1/f%2.txt").arg(dir).arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray::number(i)) <= 0)
            return 1;
    }
    // The copy where the watchdog puts it: the full source path below the destination.
    const QString copy = dst + '/' + RemoveDrive(src);
    QDir().mkpath(GetParentDir(copy));
    if (!run("cp", {"-a", src, copy}))
        return 1;
    // 1 % changed while the watchdog was not running.
    for (int i = 0; i < files; i += 100) {
        QFile f(QStringLiteral("%1/d%2/e%3/f%4.txt").arg(src).arg(i / perFolder / 10).arg(i / perFolder).arg(i));
        if (!f.open(QIODevice::Append) || f.write("changed") <= 0)
            return 1;
    }

    TCompareJob job;
    job.SourceDir = src;
    job.DestDir = dst + '/';
    const std::atomic<bool> cancel{false};
    std::vector<double> ours, rsync;
    qsizetype differing = 0, rsyncDiffering = 0;
    for (int round = 0; round < 6; ++round) {
        QElapsedTimer t;
        t.start();
        const TCompareResult r = CompareWithBackup(job, QDateTime::currentDateTime(), cancel);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        differing = r.Differing.size();
        t.restart();
        QByteArray out;
        if (!run("rsync", {"-a", "-n", "--out-format=%n", src + '/', copy + '/'}, &out))
            return 1;
        const double rs = double(t.nsecsElapsed()) / 1e6;
        rsyncDiffering = out.count('\n');
        if (round == 0)
            continue; // the first round warms the cache
        ours.push_back(ms);
        rsync.push_back(rs);
    }
    std::printf("files %d, differing: ours %lld, rsync -n %lld (with folders)\n", files, (long long)differing,
                (long long)rsyncDiffering);
    std::printf("start-up comparison  median %.0f ms\n", median(ours));
    std::printf("rsync -a -n          median %.0f ms\n", median(rsync));
    std::printf("ratio %.2f\n", median(ours) / std::max(median(rsync), 1.0));

    // Every file pending, as after a first start against an empty destination.
    QDir(dst).removeRecursively();
    QDir().mkpath(dst);
    TMonTaskList folders;
    folders.Tasks.push_back(std::make_unique<TMonTask>(tmp.filePath("t.buj"), src));
    TCompareResult all = CompareWithBackup(job, QDateTime::currentDateTime(), cancel);
    all.Index = 0;
    QueueCompared(folders, all);
    const QString ini = tmp.filePath("KvWatchdog.ini");
    std::vector<double> saves, loads;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        if (!SaveWatchdogSettings(ini, TWatchdogConfig(), folders).isEmpty())
            return 1;
        saves.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        TMonTaskList back;
        TWatchdogConfig config;
        LoadWatchdogSettings(ini, QString(), config, back, {});
        loads.push_back(double(t.nsecsElapsed()) / 1e6);
        if (back.FileCount != folders.FileCount)
            return 1;
    }
    std::printf("settings file with %d pending files (%lld bytes): save median %.0f ms, load median %.0f ms\n",
                folders.FileCount, (long long)QFileInfo(ini).size(), median(saves), median(loads));
    return 0;
}
