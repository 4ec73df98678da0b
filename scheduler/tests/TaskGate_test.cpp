#include "scheduler/backends/TaskGate.h"
#include "scheduler/tests/SchedulerTestSupport.h"
#include "testsupport/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv::sched;

namespace {

QDateTime t(const char *text) { return kvtest::at(text); }

TaskDefinitionData dailyTask(const char *start)
{
    TaskDefinitionData task;
    auto trigger = std::make_shared<TriggerData>();
    trigger->type = TriggerDaily;
    trigger->startBoundary = QString::fromLatin1(start);
    trigger->daysInterval = 2;
    task.triggers = {trigger};
    return task;
}

} // namespace

TEST(TaskGate, LetsThroughOnlyTheScheduledStartsOnce)
{
    const TaskDefinitionData task = dailyTask("2026-03-01T10:00:00");
    const struct {
        const char *name;
        const char *now;
        const char *lastDue;
        bool due;
    } rows[] = {
        {"on the day, at the minute", "2026-03-03T10:00:05", "", true},
        {"a little late", "2026-03-03T10:01:40", "", true},
        {"too late", "2026-03-03T10:05:00", "", false},
        {"the day between", "2026-03-02T10:00:05", "", false},
        {"already let through", "2026-03-03T10:00:30", "2026-03-03T10:00:00", false},
        {"before the start boundary", "2026-02-27T10:00:05", "", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TaskState state;
        state.lastDue = QString::fromLatin1(row.lastDue).isEmpty() ? QDateTime() : t(row.lastDue);
        EXPECT_EQ(isDue(task, -1, t(row.now), state), row.due);
        if (row.due) {
            EXPECT_EQ(state.lastDue, t("2026-03-03T10:00:00"));
        }
    }
}

TEST(TaskGate, MissedStartsRunLaterOnlyWhenTheTaskAsksForIt)
{
    TaskDefinitionData task = dailyTask("2026-03-01T10:00:00");
    TaskState state;
    state.lastDue = t("2026-03-01T10:00:00");
    EXPECT_FALSE(isDue(task, -1, t("2026-03-03T15:00:00"), state));
    task.settings->runIfMissed = true;
    EXPECT_TRUE(isDue(task, -1, t("2026-03-03T15:00:00"), state));
    EXPECT_EQ(state.lastDue, t("2026-03-03T10:00:00"));
    task.triggers.first()->randomDelay = QStringLiteral("PT1H");
    task.settings->runIfMissed = false;
    TaskState fresh;
    EXPECT_TRUE(isDue(task, 0, t("2026-03-05T10:50:00"), fresh)); // within the random delay
    EXPECT_FALSE(isDue(task, 1, t("2026-03-05T10:50:00"), fresh)); // no such trigger
}

TEST(TaskGate, TheGateProgramChecksAndRuns)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("T.xml"));
    TaskDefinitionData task = dailyTask("2026-03-01T10:00:00");
    auto action = std::make_shared<ActionData>();
    action->path = QStringLiteral("/bin/sh");
    action->arguments = QStringLiteral("-c \"exit 4\"");
    task.actions = {action};
    kvtest::writeFile(file, definitionToXml(task).toUtf8());
    const QString gate = QStringLiteral(KV_SCHEDGATE_PATH);
    // A start by a timer whose calendar is not due is skipped quietly.
    EXPECT_EQ(kvtest::runTool(gate, {QStringLiteral("-run"), QStringLiteral("-check"), file}).exitCode, 0);
    EXPECT_FALSE(QFile::exists(stateFileOf(file)));
    EXPECT_EQ(kvtest::runTool(gate, {QStringLiteral("-check"), file}).exitCode, 1);
    // Run now passes the program's exit code on and records it.
    EXPECT_EQ(kvtest::runTool(gate, {QStringLiteral("-run"), file}).exitCode, 4);
    const TaskState state = readStateFile(stateFileOf(file));
    EXPECT_EQ(state.lastResult, 4);
    EXPECT_TRUE(state.lastRun.isValid());
    EXPECT_EQ(state.runningPid, 0);
    EXPECT_EQ(kvtest::runTool(gate, {QStringLiteral("-bogus")}).exitCode, 2);
}
