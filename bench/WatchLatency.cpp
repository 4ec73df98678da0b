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

    // Files saved again after a backup emptied the list: the time from open() of the save and
    // from its close() to the entry. The write's own event usually lists the file before close()
    // returns; such a save counts 0 after close().
    for (int i = 0; i < 500; ++i) {
        if (!writeFile(root + QStringLiteral("/f%1.txt").arg(i)))
            return 1;
    }
    // Every event of the creations is handled once the marker written after them is listed.
    QElapsedTimer settle;
    settle.start();
    if (!writeFile(root + QStringLiteral("/marker")) || waitListed(task, QStringLiteral("marker"), settle) < 0)
        return 1;
    std::vector<qint64> fromOpen, afterClose;
    for (int i = 0; i < 500; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i);
        QCoreApplication::processEvents();
        task.FileList.Clear();
        list.FileCount = 0;
        QElapsedTimer t;
        t.start();
        qint64 closedUs = 0;
        {
            QFile f(root + u'/' + name);
            if (!f.open(QIODevice::WriteOnly) || f.write("saved again\n") <= 0)
                return 1;
            f.close();
            closedUs = t.nsecsElapsed() / 1000;
        }
        const qint64 us = waitListed(task, name, t);
        if (us < 0) {
            std::fprintf(stderr, "%s never listed\n", qPrintable(name));
            return 1;
        }
        fromOpen.push_back(us);
        afterClose.push_back(std::max<qint64>(0, us - closedUs));
    }
    std::printf("save to pending list, %zu files: from open() p50 %.3f ms, p95 %.3f ms; after close() p50 %.3f ms, "
                "p95 %.3f ms (goal p95 < 50 ms)\n",
                fromOpen.size(), percentile(fromOpen, 0.5), percentile(fromOpen, 0.95), percentile(afterClose, 0.5),
                percentile(afterClose, 0.95));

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
