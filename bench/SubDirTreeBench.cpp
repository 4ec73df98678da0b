// The subfolder tree of the task editor on large folders: how soon a folder of many subfolders
// shows its first rows when expanded (aim: under 200 ms for 100,000), and the folder-pattern walk
// over a tree of many folders against find -type d, with the longest pause between two calls of
// the walk's step (the window serves its events there; aim: at most 50 ms).
//
//   bench_SubDirTreeBench [folders, default 100000] [work folder, default the temporary folder]
#include "backup/task/DirPatterns.h"
#include "taskeditor/forms/SubDirPage.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int Rounds = 3;

bool makeFlat(const QString &root, int count)
{
    for (int i = 0; i < count; ++i)
        if (!QDir().mkpath(root + QStringLiteral("/sub-%1").arg(i, 6, 10, QLatin1Char('0'))))
            return false;
    return true;
}

// count folders in groups of 1,000 (a tenth of them named like a cache).
bool makeTree(const QString &root, int count)
{
    for (int i = 0; i < count; ++i) {
        const QString name = i % 10 == 0 ? QStringLiteral("web-cache-%1") : QStringLiteral("folder-%1");
        if (!QDir().mkpath(root + QStringLiteral("/group-%1/").arg(i / 1000) + name.arg(i)))
            return false;
    }
    return true;
}

qint64 firstRowsMs(const QString &root)
{
    qint64 best = -1;
    for (int round = 0; round < Rounds; ++round) {
        kv::TExtensionList dir{kv::TTimePeriod{}, kv::sdmNormal};
        dir.SPath = dir.VPath = root;
        kv::TSubDirPage page;
        page.resize(600, 400);
        page.show();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        page.ShowDir(&dir, {}, false);
        page.findChild<QTreeView *>()->viewport()->repaint();
        const qint64 ms = timer.elapsed();
        const int rows = page.Model().rowCount(page.IndexOfPath(root));
        std::printf("round %d: %d subfolders, first rows shown in %lld ms\n", round + 1, rows, static_cast<long long>(ms));
        best = best < 0 ? ms : std::min(best, ms);
    }
    return best;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    QTemporaryDir scratch(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/kv-bench-XXXXXX")
                                   : QDir::tempPath() + QStringLiteral("/kv-bench-XXXXXX"));
    const QString flat = scratch.filePath(QStringLiteral("flat"));
    const QString tree = scratch.filePath(QStringLiteral("tree"));
    if (!scratch.isValid() || !makeFlat(flat, count) || !makeTree(tree, count)) {
        std::fprintf(stderr, "cannot make the folders in %s\n", qPrintable(scratch.path()));
        return 2;
    }
    const qint64 shown = firstRowsMs(flat);
    std::printf("expanding %d subfolders: best %lld ms, %.2f of the 200 ms aim\n", count,
                static_cast<long long>(shown), double(shown) / 200);

    qint64 walkBest = -1, findBest = -1, gapWorst = 0;
    for (int round = 0; round < Rounds; ++round) {
        kv::TExtensionList dir{kv::TTimePeriod{}, kv::sdmNormal};
        dir.SPath = dir.VPath = tree;
        dir.DirMask = {QStringLiteral("*cache*")};
        QElapsedTimer timer, gap;
        qint64 longest = 0;
        timer.start();
        gap.start();
        kv::ApplyDirFilters(dir, true, [&](const QString &) {
            longest = std::max(longest, gap.restart());
            QCoreApplication::processEvents();
            return true;
        });
        const qint64 walk = timer.elapsed();
        timer.restart();
        QProcess find;
        find.start(QStringLiteral("find"), {tree, QStringLiteral("-type"), QStringLiteral("d")});
        find.waitForFinished(-1);
        const qint64 viaFind = timer.elapsed();
        std::printf("round %d: walk %lld ms (%d tagged), find -type d %lld ms, longest pause %lld ms\n", round + 1,
                    static_cast<long long>(walk), dir.SubDirList.Count(), static_cast<long long>(viaFind),
                    static_cast<long long>(longest));
        walkBest = walkBest < 0 ? walk : std::min(walkBest, walk);
        findBest = findBest < 0 ? viaFind : std::min(findBest, viaFind);
        gapWorst = std::max(gapWorst, longest);
    }
    std::printf("pattern walk over %d folders: best %lld ms, find -type d %lld ms, ratio %.2f; "
                "longest pause between steps %lld ms (aim: at most 50 ms)\n",
                count, static_cast<long long>(walkBest), static_cast<long long>(findBest),
                double(walkBest) / double(std::max<qint64>(findBest, 1)), static_cast<long long>(gapWorst));
    return 0;
}
