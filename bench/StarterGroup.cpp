// The starter's window with a group of 1,000 task files: the time to show the group and the time
// to store it and show another one, each the median of several rounds. Target: < 200 ms each.
//
//   bench_StarterGroup [tasks, default 1000]
#include "starter/widgets/StarterMain.h"

#include "bench/BenchSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

constexpr int Rounds = 5;

} // namespace

int main(int argc, char *argv[])
{
    // Has to come before the QApplication, whose constructor picks the platform plugin; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Text that is not a number gives 0, and the run then measures an empty group.
    const int tasks = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    QTemporaryDir dir;
    kv::starter::TStarterSettings settings;
    auto &big = settings.Groups.Add(std::make_unique<kv::starter::TTaskProperties>(QStringLiteral("Big")));
    // Names are padded to four digits, so 7 gives "Task 0007.buj"; every third task, from 0 on,
    // gets false.
    for (int i = 0; i < tasks; ++i)
        big.AddTask(dir.filePath(QStringLiteral("Task %1.buj").arg(i, 4, 10, QLatin1Char('0'))), i % 3 != 0);
    settings.Groups.Add(std::make_unique<kv::starter::TTaskProperties>(QStringLiteral("Small")));
    settings.LastTask = QStringLiteral("Small");
    std::vector<double> shown, stored;
    for (int round = 0; round < Rounds; ++round) {
        // Env is moved into the form, so each round builds a new one; the settings are shared by
        // all rounds.
        kv::starter::TStarterWindowEnv env;
        env.Files.IniName = dir.filePath(QStringLiteral("KvStarter.ini"));
        kv::starter::TMainForm form(settings, std::move(env));
        form.FormShow();
        form.show();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        // Emitted by hand because QComboBox sends activated only for a user's choice, not for
        // setCurrentIndex.
        emit form.cbTasks->activated(0);
        // Inside the timed span, so that events posted by the switch, such as layout and painting,
        // count too.
        QCoreApplication::processEvents();
        shown.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (form.lbTasks->count() != tasks)
            return 2;
        timer.restart();
        emit form.cbTasks->activated(1);
        QCoreApplication::processEvents();
        stored.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Leaving the group must keep all its tasks in the settings; exit code 3 tells this
        // failure from the list's 2.
        if (settings.Groups[0].Tasks.size() != tasks)
            return 3;
        emit form.cbTasks->activated(1);
    }
    std::printf("%d task files in one group\n", tasks);
    std::printf("group shown: %.1f ms (median of %d, target < 200 ms)\n", kvbench::median(shown), Rounds);
    std::printf("group stored and another shown: %.1f ms (median of %d, target < 200 ms)\n", kvbench::median(stored),
                Rounds);
    return 0;
}
