// How fast a saved file reaches the watchdog's list of changed files: the time from close() of
// a written file to its entry in the pending list (median and 95th percentile; goal p95 < 50 ms),
// and the time the list needs to absorb a storm of 10,000 new files in 100 nested folders.
#include "watchdog/ChangeList.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kv;

namespace {

bool writeFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("saved by the benchmark\n") > 0;
}

// Handles the queued batches until name is listed or 5 s pass; the time in microseconds.
qint64 waitListed(TMonTask &task, const QString &name, const QElapsedTimer &since)
{
    while (!task.FileList.Contains(name)) {
        if (since.elapsed() > 5000)
            return -1;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return since.nsecsElapsed() / 1000;
}

double percentile(std::vector<qint64> v, double p)
{
    std::sort(v.begin(), v.end());
    return double(v[size_t(p * double(v.size() - 1))]) / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString root = tmp.filePath(QStringLiteral("watched"));
    QDir().mkpath(root);
    TMonTaskList list;
    list.Tasks.push_back(std::make_unique<TMonTask>(QStringLiteral("bench.buj"), root));
    QString error;
    if (!list.StartWatch(0, &error)) {
        std::fprintf(stderr, "cannot watch: %s\n", qPrintable(error));
        return 1;
    }
    TMonTask &task = *list.Tasks.front();

    std::vector<qint64> latencies;
    for (int i = 0; i < 500; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i);
        QElapsedTimer t;
        {
            QFile f(root + u'/' + name);
            if (!f.open(QIODevice::WriteOnly) || f.write("saved\n") <= 0)
                return 1;
            f.close();
            t.start();
        }
        const qint64 us = waitListed(task, name, t);
        if (us < 0) {
            std::fprintf(stderr, "%s never listed\n", qPrintable(name));
            return 1;
        }
        latencies.push_back(us);
    }
    std::printf("close() to pending list, %zu files: p50 %.2f ms, p95 %.2f ms (goal p95 < 50 ms)\n",
                latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.95));

    const int before = task.FileList.Count();
    QElapsedTimer storm;
    storm.start();
    QString last;
    for (int chain = 0; chain < 10; ++chain) {
        QString dir = root + QStringLiteral("/c%1").arg(chain);
        for (int depth = 0; depth < 10; ++depth) {
            dir += QStringLiteral("/d%1").arg(depth);
            QDir().mkpath(dir);
            for (int i = 0; i < 100; ++i) {
                last = dir + QStringLiteral("/s%1.txt").arg(i);
                if (!writeFile(last))
                    return 1;
            }
        }
    }
    const qint64 written = storm.elapsed();
    while (task.FileList.Count() < before + 10000 && storm.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    std::printf("storm of 10,000 files in 100 folders: written in %lld ms, listed completely after %lld ms "
                "(%d of 10000)\n",
                qint64(written), qint64(storm.elapsed()), task.FileList.Count() - before);
    return 0;
}
