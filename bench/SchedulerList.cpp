// Time to list 200 scheduled tasks of the program in the store-only backend (the page's refresh
// reads every task file), and to renew their run times once (the page's one-second timer);
// prints the medians against the targets of 200 ms and 20 ms and their ratio.
#include "mainwindow/model/SchedulerPanel.h"
#include "scheduler/content/TaskOptions.h"
#include "scheduler/content/TriggerMapping.h"
#include "scheduler/wintask/WinTask.h"

#include <QElapsedTimer>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Nine runs, an odd number, so the middle element after sorting, ms[4], is the median and one slow
// run, such as a first one with cold caches, does not shift the result. AStep has to bear being
// repeated.
double medianMs(const std::function<void()> &AStep)
{
    std::vector<double> ms;
    for (int run = 0; run < 9; ++run) {
        QElapsedTimer timer;
        timer.start();
        AStep();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    using namespace kv;
    using namespace kv::sched;
    QCoreApplication app(argc, argv);
    // Declared before the scheduler, so it is destroyed after it and the store's folder outlives
    // its user.
    QTemporaryDir dir;
    BackendConfig config;
    config.gateProgram = QStringLiteral(KV_SCHEDGATE_PATH);
    TWinTaskScheduler scheduler(dir.filePath(QStringLiteral("store")), makeStoreOnlyBackend(config), config);
    if (scheduler.Init() != 0) {
        std::fprintf(stderr, "the task store cannot be opened\n");
        return 1;
    }
    const QString program = QStringLiteral("/opt/kelvane/kelvex");
    for (int i = 0; i < 200; ++i) {
        auto task = scheduler.NewTask();
        InitNewDefinition(*task, program, QStringLiteral("\"/home/me/Kelvex/Task %1.buj\" -force -hide").arg(i),
                          NowDateTime());
        TScheduleValues values;
        // The start hours go round the day: task 30 starts at 06:00.
        values.Start = DateAndTimeToDateTime(QDate(2026, 1, 1), QTime(i % 24, 0));
        WriteTrigger(*task, -1, values, TAdvancedSettings::Fresh(values.Start), QString(), nullptr);
        if (scheduler.TaskFolder()->RegisterTask(QStringLiteral("Backup-%1").arg(i), task.get(), QString(), QString()) < 0) {
            std::fprintf(stderr, "task %d not registered\n", i);
            return 1;
        }
    }
    const QString filter = ProgramTaskFilter(program);
    QList<TSchedRow> rows;
    // Each run replaces rows, so the last listing is what the check and the refresh below work on.
    const double list = medianMs([&] { rows = ListScheduledTasks(&scheduler, filter); });
    // A listing that missed tasks would look fast, so a wrong count ends the run before any figure
    // is printed.
    if (rows.size() != 200) {
        std::fprintf(stderr, "%d rows listed\n", int(rows.size()));
        return 1;
    }
    const double refresh = medianMs([&] { UpdateTaskRunTimes(&scheduler, rows); });
    // A ratio above 1 misses the target: 150 ms gives 0.75. The exit code stays 0 either way.
    std::printf("list 200 tasks: %.1f ms (target 200 ms, ratio %.2f)\n", list, list / 200.0);
    std::printf("renew run times: %.1f ms (target 20 ms, ratio %.2f)\n", refresh, refresh / 20.0);
    return 0;
}
