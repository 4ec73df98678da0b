// Opens a large run log in the log viewer and reports the time until its text is on screen and the
// peak memory, each measured in a child process of its own (VmHWM of /proc/self/status), beside
// standard tools on the same file: `wc -l` and `grep -c` for the time of one pass over it, and
// `less +G` (to the end, as the viewer opens a run log; through a pseudo-terminal by script(1),
// quitting at the first key) for time and peak memory (GNU time -v).
//
//   bench_ViewerOpen [MiB, default 100] [work folder, default the temporary folder]
#include "ui/viewer/ShowMemo.h"

#include "bench/BenchSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

constexpr int Rounds = 3;

// Run-log lines: copied files, now and then an error with its detail line, a run header every
// 5,000 lines; UTF-8 with a byte-order mark and CR LF, as the runs write it.
bool writeLog(const QString &name, qint64 size)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly) || f.write("\xEF\xBB\xBF") != 3)
        return false;
    QByteArray chunk;
    qint64 written = 0;
    for (qint64 i = 0; written + chunk.size() < size; ++i) {
        if (i % 5000 == 0)
            chunk += "Kelvane - 64-bit (6.0.0.0) - Backup\r\n  ==> Start: 3 Mar 2026 20:15:00 - Documents weekly\r\n";
        chunk += "  Copied: /home/ada/Documents/projects/2026/annual-report/chapter-" + QByteArray::number(i % 97)
               + "/draft-" + QByteArray::number(i) + ".odt\r\n";
        if (i % 1000 == 999)
            chunk += "  *** (1) B: /home/ada/Documents/locked.db\r\n      -> System error: Permission denied (EACCES)\r\n";
        if (chunk.size() > (1 << 20)) {
            if (f.write(chunk) != chunk.size())
                return false;
            written += chunk.size();
            chunk.clear();
        }
    }
    return f.write(chunk) == chunk.size();
}

// The peak resident memory of this process so far, in KiB (mapped file pages included).
long peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The child: opens the log as a run log opens (at its end), waits until its lines are painted,
// then searches the whole file upward for a text it does not hold. Prints
// "<open ms> <search ms> <lines> <peak before KiB> <peak after open KiB> <peak after search KiB>".
int openInViewer(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString log = QString::fromLocal8Bit(argv[2]);
    kv::TShowTextDialog viewer;
    bool painted = false;
    struct PaintWatch : QObject {
        bool *painted;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                *painted = true;
            return QObject::eventFilter(o, e);
        }
    } watch;
    watch.painted = &painted;
    viewer.Memo->viewport()->installEventFilter(&watch);
    const long before = peakKiB();
    QElapsedTimer timer;
    timer.start();
    viewer.Execute(QStringLiteral("Log"), log, {}, {}, QStringLiteral("Kelvane -"), {}, {}, QStringLiteral("  *** "), {},
                   kv::ScreenCenterPos, -1, kv::stShow, kv::AllShowDlgButtons, 0);
    // The status line shows the caret's line once the text is in; then its lines are painted.
    while (viewer.StatusText(0).isEmpty() && timer.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    painted = false;
    viewer.Memo->viewport()->repaint();
    const qint64 openMs = timer.elapsed();
    const long afterOpen = peakKiB();
    timer.restart();
    const bool found = viewer.SearchMemo(false, QStringLiteral("not in this log"), {false, false, false}, false);
    const qint64 searchMs = timer.elapsed();
    std::printf("%lld %lld %d %ld %ld %ld %d\n", static_cast<long long>(openMs), static_cast<long long>(searchMs),
                viewer.LineCount(), before, afterOpen, peakKiB(), painted && !found ? 1 : 0);
    return 0;
}

double timeTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    p.start(program, args);
    p.waitForFinished(600000);
    return timer.elapsed() / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    if (argc > 2 && QByteArray(argv[1]) == "--open")
        return openInViewer(argc, argv);
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    const QString work = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath();
    QTemporaryDir dir(work + QStringLiteral("/kv-viewer-bench-XXXXXX"));
    const QString log = dir.filePath(QStringLiteral("Kelvane.log"));
    const QString tiny = dir.filePath(QStringLiteral("tiny.log"));
    if (!dir.isValid() || !writeLog(log, mib << 20) || !writeLog(tiny, 1)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(log));
        return 1;
    }
    const double sizeMiB = double(QFileInfo(log).size()) / (1 << 20);

    // The viewer, each round in a fresh process; the tiny log gives the window's own peak.
    const auto child = [&](const QString &file) {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--open"), file});
        p.waitForFinished(600000);
        return QString::fromLatin1(p.readAllStandardOutput()).split(u' ', Qt::SkipEmptyParts);
    };
    const QStringList empty = child(tiny);
    std::vector<double> open, search, peakOpen, peakSearch;
    int lines = 0;
    for (int round = 0; round < Rounds; ++round) {
        const QStringList r = child(log);
        if (r.size() < 7 || r[6].trimmed() != QLatin1String("1")) {
            std::fprintf(stderr, "viewer run failed: %s\n", qPrintable(r.join(u' ')));
            return 1;
        }
        open.push_back(r[0].toDouble() / 1000);
        search.push_back(r[1].toDouble() / 1000);
        lines = r[2].toInt();
        peakOpen.push_back(r[4].toDouble() / 1024);
        peakSearch.push_back(r[5].toDouble() / 1024);
    }
    const double windowPeak = empty.size() > 4 ? empty[4].toDouble() / 1024 : 0;
    std::printf("log: %.0f MiB, %d lines (medians of %d runs, one process each)\n", sizeMiB, lines, Rounds);
    std::printf("viewer: open at the end, lines painted %.2f s; search of the whole file (a miss) %.2f s\n",
                kvbench::median(open), kvbench::median(search));
    std::printf("viewer: peak memory %.0f MiB after opening, %.0f MiB after the search"
                " (the window with a one-line log: %.0f MiB)\n",
                kvbench::median(peakOpen), kvbench::median(peakSearch), windowPeak);

    std::vector<double> wc, grep;
    for (int round = 0; round < Rounds; ++round) {
        wc.push_back(timeTool(QStringLiteral("wc"), {QStringLiteral("-l"), log}));
        grep.push_back(timeTool(QStringLiteral("grep"), {QStringLiteral("-c"), QStringLiteral("not in this log"), log}));
    }
    std::printf("wc -l %.2f s, grep -c (a miss) %.2f s\n", kvbench::median(wc), kvbench::median(grep));

    // less jumps to the end and quits at the first key; GNU time reports the larger peak of
    // script and less.
    QProcess less;
    less.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    less.start(QStringLiteral("/usr/bin/time"),
               {QStringLiteral("-v"), QStringLiteral("script"), QStringLiteral("-qec"),
                QStringLiteral("less +G '%1'").arg(log), QStringLiteral("/dev/null")});
    double lessPeak = -1;
    double lessSeconds = 0;
    if (less.waitForStarted()) {
        less.write("q");
        less.closeWriteChannel();
        less.waitForFinished(600000);
        lessSeconds = timer.elapsed() / 1000.0;
        const QRegularExpressionMatch rss = QRegularExpression(QStringLiteral("Maximum resident set size \\(kbytes\\): (\\d+)"))
                                                .match(QString::fromLocal8Bit(less.readAll()));
        if (rss.hasMatch())
            lessPeak = rss.captured(1).toDouble() / 1024;
        std::printf("less +G: to the end and back out %.2f s, peak memory %.0f MiB\n", lessSeconds, lessPeak);
    } else {
        std::printf("less: not run (needs GNU time and script)\n");
    }
    std::printf("ratios: open / wc -l %.1f, open / less +G %.1f, search / grep -c %.1f, peak / less %.1f\n",
                kvbench::median(open) / std::max(0.001, kvbench::median(wc)),
                lessSeconds > 0 ? kvbench::median(open) / lessSeconds : 0.0,
                kvbench::median(search) / std::max(0.001, kvbench::median(grep)),
                lessPeak > 0 ? kvbench::median(peakOpen) / lessPeak : 0.0);
    return 0;
}
