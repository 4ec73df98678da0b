// The main window's backup page with 1,000 tasks and 50 comment lines: the time until the window
// is shown with its info panel filled, and the time of one search from the top to the last
// entry, each the median of several rounds. Targets: shown under 200 ms, a search under 20 ms.
//
//   bench_MainWindowList [tasks, default 1000]
#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/BuConsts.h"
#include "foundation/program/ProgramEnvironment.h"
#include "mainwindow/forms/BuMainForm.h"

#include "bench/BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Writes one small ini file per task into a temporary folder, lists them with comment lines
// between, and then builds a new main window over that list in each round. A round times the
// window first and the search second, on the same form. Exit codes tell failures apart: 1 for a
// task file not written, 2 for an empty info panel, 3 for a search that ended elsewhere.
constexpr int Rounds = 5;

} // namespace

int main(int argc, char *argv[])
{
    // Must come before QApplication, whose constructor picks the platform plugin; no display is
    // needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int tasks = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    QTemporaryDir dir;
    kv::ChangeProgramEnvironment([&dir](kv::TProgramEnvironment &e) { e.TaskDir = dir.path() + u'/'; });
    kv::TTaskList list;
    for (int i = 0; i < tasks; ++i) {
        const QString name = QStringLiteral("Task %1.buj").arg(i, 4, 10, QLatin1Char('0'));
        auto ini = kv::TUnicodeIniFile::CreateForWrite(dir.filePath(name));
        ini->WriteString(QStringLiteral("Global"), QStringLiteral("Destination"), dir.filePath("dest"));
        ini->WriteString(QStringLiteral("Global"), QStringLiteral("Note"), QStringLiteral("Backup number %1").arg(i));
        if (ini->Close().failed())
            return 1;
        // 1,000 tasks give a step of 20, so 50 comment lines; below 50 tasks the quotient is 0 and
        // max keeps the modulo from dividing by zero.
        if (i % std::max(tasks / 50, 1) == 0)
            list << kv::TTaskListEntry{QStringLiteral("==> Group %1").arg(i), true, false};
        list << kv::TTaskListEntry{name, false, false};
    }
    kv::TKvSettings settings;
    std::vector<double> shown, searched;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        // Made anew each round because the form takes it by move; list and settings are passed as
        // pointers and outlive every form.
        kv::TMainWindowServices services;
        services.Page.List = &list;
        services.Settings = &settings;
        kv::TBuMainForm form(std::move(services));
        form.resize(900, 560);
        form.show();
        // Handles the pending show and paint events, so their cost falls inside the measured time.
        QCoreApplication::processEvents();
        if (form.findChild<QLabel *>("laBackupName")->text().isEmpty())
            return 2;
        shown.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Filled in before the clock restarts, so only the search is timed.
        form.findChild<QLineEdit *>("edFind")->setText(QStringLiteral("Task %1").arg(tasks - 1, 4, 10, QLatin1Char('0')));
        timer.restart();
        form.BackupPage()->sbFindClick();
        searched.push_back(double(timer.nsecsElapsed()) / 1e6);
        // By default the list has 1,050 entries, so FindLast must be 1050, one above the last
        // zero-based index.
        if (form.BackupPage()->FindLast() != int(list.size()))
            return 3;
    }
    std::printf("%d tasks, %d comment lines\n", tasks, int(list.size()) - tasks);
    std::printf("window shown with its panel: %.1f ms (median of %d, target < 200 ms)\n", kvbench::median(shown), Rounds);
    std::printf("one search to the last entry: %.2f ms (median of %d, target < 20 ms)\n", kvbench::median(searched),
                Rounds);
    return 0;
}
