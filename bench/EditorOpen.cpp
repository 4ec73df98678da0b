// Opens a backup task with many source folders in the task editor and reports the time until the
// folder list is shown (read into a fresh model, the list filled, the window painted once).
// The editor's aim: 1,000 folders in under 200 ms.
//
//   bench_EditorOpen [folders, default 1000] [work folder, default the temporary folder]
#include "taskeditor/forms/BackupForm.h"

#include "foundation/program/ProgramEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int Rounds = 5;

// The task file: Count folders below Root, each one existing and empty.
bool writeTask(const QString &root, int count, const QString &file)
{
    kv::BackupTask task;
    task.SetTaskDefaults();
    task.Settings.Destination = root + QStringLiteral("/backup");
    for (int i = 0; i < count; ++i) {
        const QString dir = root + QStringLiteral("/src/folder-%1").arg(i, 4, 10, QLatin1Char('0'));
        if (!QDir().mkpath(dir))
            return false;
        auto folder = std::make_unique<kv::TExtensionList>(task.DefaultTimePeriod(), kv::sdmNormal);
        folder->VPath = folder->SPath = dir;
        task.SourceDirs.push_back(std::move(folder));
    }
    return task.WriteTaskFile(file);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    QTemporaryDir scratch(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/kv-bench-XXXXXX")
                                   : QDir::tempPath() + QStringLiteral("/kv-bench-XXXXXX"));
    const QString file = scratch.filePath(QStringLiteral("many.buj"));
    if (!scratch.isValid() || !writeTask(scratch.path(), count, file)) {
        std::fprintf(stderr, "cannot write the task in %s\n", qPrintable(scratch.path()));
        return 2;
    }
    kv::TStandInEditorHost host;
    struct NoDialogs : kv::TEditorDialogs {
        bool SelectListItems(QPoint, const QString &, const QString &, const QString &, const QStringList &,
                             QList<int> &) override { return false; }
        bool EditFtpSettings(kv::TFtpParams &) override { return false; }
    } dialogs;
    kv::TEditorIniState ini;
    kv::TBackupForm form(host, dialogs, ini);
    form.show();
    qint64 best = -1;
    for (int round = 0; round < Rounds; ++round) {
        form.Session().ResetForNewTask();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        if (!form.Session().LoadTask(file))
            return 2;
        form.repaint();
        const qint64 ms = timer.elapsed();
        const int shown = form.findChild<QListWidget *>(QStringLiteral("SelectedDirBox"))->count();
        std::printf("round %d: %d folders opened and shown in %lld ms\n", round + 1, shown, static_cast<long long>(ms));
        best = best < 0 ? ms : std::min(best, ms);
    }
    std::printf("best: %lld ms (aim: under 200 ms for 1,000 folders)\n", static_cast<long long>(best));
    return 0;
}
