// Opens a large run log in the log viewer and reports the time until its first paint (the window
// does not answer before: loading runs on the GUI thread) and the peak memory, beside
// `less +G` on the same file (through a pseudo-terminal by script(1), peak memory by GNU time).
//
//   bench_ViewerOpen [MiB, default 100] [work folder, default the temporary folder]
#include "ui/viewer/ShowMemo.h"

#include "bench/BenchSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace {

// Run-log lines: copied files, now and then an error with its detail line.
bool writeLog(const QString &name, qint64 size)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly) || f.write("\xEF\xBB\xBF") != 3)
        return false;
    QByteArray chunk;
    qint64 written = 0;
    for (qint64 i = 0; written < size; ++i) {
        if (i % 5000 == 0)
            chunk += "Kelvane - 64-bit (6.0.0.0) - Backup\r\n  ==> Start: 3 Mar 2026 20:15:00 - Documents weekly\r\n";
        chunk += "  Copied: /home/ada/Documents/projects/2026/annual-report/chapter-" + QByteArray::number(i % 97)
               + "/draft-" + QByteArray::number(i) + ".odt\r\n";
        if (i % 1000 == 999)
            chunk += "  *** (1) B: /home/ada/Documents/locked.db\r\n      -> System error: Access is denied (0x00000005)\r\n";
        if (chunk.size() > (1 << 20)) {
            if (f.write(chunk) != chunk.size())
                return false;
            written += chunk.size();
            chunk.clear();
        }
    }
    return f.write(chunk) == chunk.size();
}

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class FirstPaint : public QObject
{
public:
    QElapsedTimer timer;
    qint64 elapsedMs = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && elapsedMs < 0)
            elapsedMs = timer.elapsed();
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    const QString work = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath();
    QTemporaryDir dir(work + QStringLiteral("/kv-viewer-bench-XXXXXX"));
    const QString log = dir.filePath(QStringLiteral("Kelvane.log"));
    if (!dir.isValid() || !writeLog(log, mib << 20)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(log));
        return 1;
    }
    const double sizeMiB = double(QFileInfo(log).size()) / (1 << 20);

    const long before = peakKiB();
    kv::TShowTextDialog viewer;
    FirstPaint paint;
    viewer.Memo->viewport()->installEventFilter(&paint);
    paint.timer.start();
    viewer.Execute(QStringLiteral("Log"), log, {}, {}, QStringLiteral("Kelvane -"), {}, {}, QStringLiteral("  *** "), {},
                   kv::ScreenCenterPos, -1, kv::stShow, kv::AllShowDlgButtons, 0);
    // The status line shows the caret's line once the whole text is in.
    while (viewer.StatusText(0).isEmpty() && paint.timer.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double loaded = paint.timer.elapsed() / 1000.0;
    const long after = peakKiB();
    std::printf("viewer: %.0f MiB log, %d lines, first paint after %.2f s, whole text in after %.2f s,"
                " peak memory +%.0f MiB (process %.0f MiB)\n",
                sizeMiB, viewer.LineCount(), paint.elapsedMs / 1000.0, loaded, (after - before) / 1024.0,
                after / 1024.0);

    // less jumps to the end (as the viewer opens a run log) and quits at the first key.
    QProcess less;
    less.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    less.start(QStringLiteral("/usr/bin/time"),
               {QStringLiteral("-v"), QStringLiteral("script"), QStringLiteral("-qec"),
                QStringLiteral("less +G '%1'").arg(log), QStringLiteral("/dev/null")});
    if (!less.waitForStarted()) {
        std::printf("less: not run (needs GNU time and script)\n");
        return 0;
    }
    less.write("q");
    less.closeWriteChannel();
    less.waitForFinished(600000);
    const double lessSeconds = timer.elapsed() / 1000.0;
    const QString out = QString::fromLocal8Bit(less.readAll());
    const QRegularExpressionMatch rss = QRegularExpression(QStringLiteral("Maximum resident set size \\(kbytes\\): (\\d+)")).match(out);
    std::printf("less +G: to the end and back out %.2f s, peak memory %.0f MiB\n", lessSeconds,
                rss.hasMatch() ? rss.captured(1).toDouble() / 1024.0 : -1.0);
    std::printf("ratio (viewer whole text / less): %.1f\n", lessSeconds > 0 ? loaded / lessSeconds : 0.0);
    return 0;
}
