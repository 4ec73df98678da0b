// The selection preview with many entries: the time from handing the scanned lines to the preview
// form until its first rows are painted, and one "Find next" that has to pass every line. Aims:
// first rows < 200 ms after the scan, "Find next" < 50 ms; the ratios to the aims are printed.
//
//   bench_PreviewBench [files, default 100000]
#include "taskeditor/dialogs/PreviewDlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int Rounds = 5;
constexpr double ShowAimMs = 200;
constexpr double FindAimMs = 50;

// Folders of 100 files each, as a scan lists them.
std::vector<kv::TPreviewLine> makeLines(int files)
{
    std::vector<kv::TPreviewLine> lines;
    lines.reserve(size_t(files + files / 100 + 1));
    for (int i = 0; i < files; ++i) {
        if (i % 100 == 0) {
            const QString dir = QStringLiteral("./folder-%1").arg(i / 100, 4, 10, QLatin1Char('0'));
            lines.push_back({u'*' + dir, std::min(100, files - i), dir, {}, {}});
        }
        const QString name = QStringLiteral("document-%1.txt").arg(i, 6, 10, QLatin1Char('0'));
        const QString time = QStringLiteral("14.12.2026 10:%1").arg(i % 60, 2, 10, QLatin1Char('0'));
        const QString size = QStringLiteral("%1 KB").arg(i % 997);
        lines.push_back({u' ' + name + u'|' + time + u'|' + size, 0, name, time, size});
    }
    return lines;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int files = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    const std::vector<kv::TPreviewLine> lines = makeLines(files);
    std::vector<double> show, find;
    for (int round = 0; round < Rounds; ++round) {
        kv::TShowFilePreview form;
        QElapsedTimer timer;
        timer.start();
        form.Prepare(QStringLiteral("Preview"), QStringLiteral("/src"), QStringLiteral("summary"), 0, lines);
        form.show();
        form.lvFiles->viewport()->repaint();
        QCoreApplication::processEvents();
        show.push_back(double(timer.nsecsElapsed()) / 1e6);
        // The last file only: the search passes every shown line.
        const QString mask = kv::PreviewSearchMask(QStringLiteral("document-%1").arg(files - 1, 6, 10, QLatin1Char('0')));
        timer.restart();
        const int hit = kv::FindPreviewLine(lines, form.Model->Index(), mask, 0);
        find.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (hit != form.Model->rowCount() - 1) {
            std::fprintf(stderr, "the search found row %d, not the last one\n", hit);
            return 1;
        }
    }
    const double showMs = median(show);
    const double findMs = median(find);
    std::printf("%d files (%zu lines)\n", files, lines.size());
    std::printf("first rows shown: %8.1f ms (aim %.0f ms, ratio %.2f)\n", showMs, ShowAimMs, showMs / ShowAimMs);
    std::printf("find next:        %8.1f ms (aim %.0f ms, ratio %.2f)\n", findMs, FindAimMs, findMs / FindAimMs);
    return showMs < ShowAimMs && findMs < FindAimMs ? 0 : 1;
}
