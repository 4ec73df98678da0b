/*
 * Checks the gate that decides whether a scheduled task may start, from two sides. Some tests call
 * isDue and onBatteryPower directly with fixed times or staged folders; the others run the gate
 * program as a child process and judge it by its exit code, its standard error and the state file
 * that belongs to the task file. Task definitions are built in memory and written as XML into a
 * temporary folder, which is how they reach the program. Power and network conditions are staged
 * through two environment variables that the test process sets and its child processes inherit, so
 * they have to be set before a gate is started.
 */
#include "scheduler/backends/TaskGate.h"
#include "scheduler/tests/SchedulerTestSupport.h"
#include "testsupport/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <array>
#include <cerrno>
#include <csignal>
#include <functional>

#include <gtest/gtest.h>

using namespace kv::sched;

namespace {

QDateTime taskGateT(const char *text) { return kvtest::at(text); }

TaskDefinitionData dailyTask(const char *start)
{
    TaskDefinitionData task;
    auto trigger = std::make_shared<TriggerData>();
    trigger->type = TriggerDaily;
    trigger->startBoundary = QString::fromLatin1(start);
    // A start every second day: from 1 March the next ones fall on 3 and 5 March, and 2 March is a
    // day without one.
    trigger->daysInterval = 2;
    task.triggers = {trigger};
    return task;
}

} // namespace

TEST(TaskGate, LetsThroughOnlyTheScheduledStartsOnce)
{
    const TaskDefinitionData task = dailyTask("2026-03-01T10:00:00");
    // The rows fix the tolerance for a late start from both sides: 100 seconds after 10:00:00
    // still passes, five minutes after does not.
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
        // An empty text becomes an invalid QDateTime, which stands for a task that has had no
        // start let through yet.
        state.lastDue = QString::fromLatin1(row.lastDue).isEmpty() ? QDateTime() : taskGateT(row.lastDue);
        // The second argument is the index of a trigger; -1 names no single one.
        EXPECT_EQ(isDue(task, -1, taskGateT(row.now), state), row.due);
        if (row.due) {
            // The scheduled time is recorded, not the time of the call: at 10:01:40 the state
            // still gets 10:00:00. That lets a later call recognise the same start, as in the row
            // that is already let through.
            EXPECT_EQ(state.lastDue, taskGateT("2026-03-03T10:00:00"));
        }
    }
}

TEST(TaskGate, MissedStartsRunLaterOnlyWhenTheTaskAsksForIt)
{
    TaskDefinitionData task = dailyTask("2026-03-01T10:00:00");
    TaskState state;
    state.lastDue = taskGateT("2026-03-01T10:00:00");
    // Five hours late is refused. The next call uses the same state, so a refusal must not move
    // lastDue on to 3 March, or the start could no longer be caught up.
    EXPECT_FALSE(isDue(task, -1, taskGateT("2026-03-03T15:00:00"), state));
    task.settings->runIfMissed = true;
    EXPECT_TRUE(isDue(task, -1, taskGateT("2026-03-03T15:00:00"), state));
    EXPECT_EQ(state.lastDue, taskGateT("2026-03-03T10:00:00"));
    task.triggers.first()->randomDelay = QStringLiteral("PT1H");
    // Switched off again so that only the random delay can explain a start at 10:50, 50 minutes
    // after the scheduled time and inside the hour of PT1H.
    task.settings->runIfMissed = false;
    TaskState fresh;
    EXPECT_TRUE(isDue(task, 0, taskGateT("2026-03-05T10:50:00"), fresh)); // within the random delay
    EXPECT_FALSE(isDue(task, 1, taskGateT("2026-03-05T10:50:00"), fresh)); // no such trigger
}

TEST(TaskGate, TheGateProgramChecksAndRuns)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("T.xml"));
    TaskDefinitionData task = dailyTask("2026-03-01T10:00:00");
    auto action = std::make_shared<ActionData>();
    action->path = QStringLiteral("/bin/sh");
    // The quotes must keep "exit 4" together as one argument of sh. The code 4 differs from the 0,
    // 1 and 2 that the gate itself returns in this test, so it can only come from the program.
    action->arguments = QStringLiteral("-c \"exit 4\"");
    task.actions = {action};
    kvtest::writeFile(file, definitionToXml(task).toUtf8());
    const QString gate = QStringLiteral(KV_SCHEDGATE_PATH);
    // A start by a timer whose calendar is not due is skipped quietly.
    EXPECT_EQ(kvtest::runTool(gate, {QStringLiteral("-run"), QStringLiteral("-check"), file}).exitCode, 0);
    // A skipped start leaves no trace, so the state file appears only with the run further down.
    EXPECT_FALSE(QFile::exists(stateFileOf(file)));
    // Alone, -check answers through the exit code, and 1 means not due. Together with -run the
    // same answer gives 0, so a timer that fires on an off day does not count as failed.
    EXPECT_EQ(kvtest::runTool(gate, {QStringLiteral("-check"), file}).exitCode, 1);
    // Run now passes the program's exit code on and records it.
    EXPECT_EQ(kvtest::runTool(gate, {QStringLiteral("-run"), file}).exitCode, 4);
    const TaskState state = readStateFile(stateFileOf(file));
    EXPECT_EQ(state.lastResult, 4);
    EXPECT_TRUE(state.lastRun.isValid());
    EXPECT_EQ(state.runningPid, 0);
    EXPECT_EQ(kvtest::runTool(gate, {QStringLiteral("-bogus")}).exitCode, 2);
}

namespace {

// A power-supply folder as the kernel lists it, with the supplies given as name, type and the
// value of "online" (mains) or "status" (battery).
struct PowerRow {
    const char *name;
    std::vector<std::array<const char *, 3>> supplies;
    bool onBattery;
};

void stageSupplies(const QString &dir, const std::vector<std::array<const char *, 3>> &supplies)
{
    // Rebuilding from nothing keeps supplies of an earlier row from lingering, and an empty list
    // leaves an empty folder. The folder of each supply is not made here, so kvtest::writeFile has
    // to create it.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    for (const auto &[name, type, value] : supplies) {
        const QString folder = dir + u'/' + QLatin1String(name);
        kvtest::writeFile(folder + QStringLiteral("/type"), QByteArray(type) + '\n');
        // The type picks the file that carries the value: "Mains" puts 0 or 1 into online,
        // anything else puts a word such as Discharging into status.
        const bool mains = QByteArray(type) == "Mains";
        kvtest::writeFile(folder + (mains ? QStringLiteral("/online") : QStringLiteral("/status")), QByteArray(value) + '\n');
    }
}

// The gate's environment points at staged folders for the time of a test.
class GateEnvironment {
public:
    GateEnvironment(const QString &power, const QString &net)
    {
        // The variables hold for the whole process: onBatteryPower called in the test sees them,
        // and so does a gate started while the object lives.
        qputenv("KV_POWER_SUPPLY_DIR", power.toUtf8());
        qputenv("KV_NET_CLASS_DIR", net.toUtf8());
    }
    ~GateEnvironment()
    {
        // The variables are removed rather than put back to earlier values, so two of these
        // objects must not overlap: the first to go would take the settings of the other with it.
        qunsetenv("KV_POWER_SUPPLY_DIR");
        qunsetenv("KV_NET_CLASS_DIR");
    }
};

// A task of one daily trigger that runs /bin/sh -c script.
QString writeShellTask(const QString &file, const QString &script, const std::function<void(TaskDefinitionData &)> &set)
{
    TaskDefinitionData task = dailyTask("2026-03-01T10:00:00");
    auto action = std::make_shared<ActionData>();
    action->path = QStringLiteral("/bin/sh");
    // The script lands between double quotes, so it must not contain any itself; callers that need
    // quoting use single quotes, as in touch '...'.
    action->arguments = QStringLiteral("-c \"%1\"").arg(script);
    task.actions = {action};
    set(task);
    // Written only after set has run, so the caller's changes to settings and triggers are in the
    // file the gate reads.
    kvtest::writeFile(file, definitionToXml(task).toUtf8());
    return file;
}

} // namespace

TEST(TaskGate, PowerIsReadAsSystemdReadsIt)
{
    QTemporaryDir dir;
    const QString power = dir.filePath(QStringLiteral("power"));
    const GateEnvironment env(power, dir.filePath(QStringLiteral("net")));
    // Mains supplies decide first: one that is online is enough, and with all of them offline the
    // answer is battery even while the battery reports Charging. Only without any mains does the
    // battery status count, and then Discharging means battery power and Full does not.
    const std::vector<PowerRow> rows = {
        {"no supply (a desktop or a container)", {}, false},
        {"mains online, battery discharging", {{"AC", "Mains", "1"}, {"BAT0", "Battery", "Discharging"}}, false},
        {"mains offline", {{"AC", "Mains", "0"}, {"BAT0", "Battery", "Charging"}}, true},
        {"one of two mains online", {{"AC0", "Mains", "0"}, {"AC1", "Mains", "1"}}, false},
        {"no mains, battery discharging", {{"BAT0", "Battery", "Discharging"}}, true},
        {"no mains, battery full", {{"BAT0", "Battery", "Full"}}, false},
    };
    for (const PowerRow &row : rows) {
        SCOPED_TRACE(row.name);
        stageSupplies(power, row.supplies);
        EXPECT_EQ(onBatteryPower(), row.onBattery);
    }
}

// The cron gate on battery: a task that starts only on AC power is not started and the gate says
// why; on mains it runs. Without a network a task that asks for one is held back the same way.
TEST(TaskGate, ConditionsHoldBackAStartAndTheGateSaysWhy)
{
    QTemporaryDir dir;
    const QString power = dir.filePath(QStringLiteral("power"));
    const QString net = dir.filePath(QStringLiteral("net"));
    const GateEnvironment env(power, net);
    // The loopback interface has a carrier in every row and still must not count as a network:
    // with eth0 down the gate has to report that no connection is available.
    kvtest::writeFile(net + QStringLiteral("/lo/operstate"), "unknown\n");
    kvtest::writeFile(net + QStringLiteral("/lo/carrier"), "1\n");
    const QString marker = dir.filePath(QStringLiteral("ran"));
    // Only the network condition is switched on here. The battery row relies on the default
    // settings of a task, which refuse a start on battery power.
    const QString file = writeShellTask(dir.filePath(QStringLiteral("T.xml")), QStringLiteral("touch '%1'").arg(marker),
                                        [](TaskDefinitionData &t) { t.settings->runOnlyIfNetwork = true; });
    const QString gate = QStringLiteral(KV_SCHEDGATE_PATH);
    // Each of the first two rows breaks one condition and meets the other, so the reason the gate
    // gives is unambiguous.
    const struct {
        const char *name;
        std::vector<std::array<const char *, 3>> supplies;
        const char *ethState;
        const char *why; // empty: runs
    } rows[] = {
        {"on battery", {{"AC", "Mains", "0"}}, "up", "the computer is on battery power"},
        {"no network", {{"AC", "Mains", "1"}}, "down", "no network connection is available"},
        {"mains and network", {{"AC", "Mains", "1"}}, "up", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        stageSupplies(power, row.supplies);
        kvtest::writeFile(net + QStringLiteral("/eth0/operstate"), QByteArray(row.ethState) + '\n');
        // A marker left by an earlier row would look like a run of this one.
        QFile::remove(marker);
        const kvtest::ToolResult run = kvtest::runTool(gate, {QStringLiteral("-run"), file});
        // A start that is held back is no failure: the exit code is 0 in all rows, and only
        // standard error and the marker tell them apart.
        EXPECT_EQ(run.exitCode, 0);
        // With -conditions the answer is in the exit code: 1 with the reason on standard error, or
        // 0 and no output when nothing holds the task back.
        const kvtest::ToolResult check = kvtest::runTool(gate, {QStringLiteral("-conditions"), file});
        if (*row.why) {
            EXPECT_FALSE(QFile::exists(marker));
            EXPECT_TRUE(run.err.contains(QByteArray("T.xml\" was not started: ") + row.why)) << run.err.constData();
            EXPECT_EQ(check.exitCode, 1);
            EXPECT_TRUE(check.err.contains(row.why));
        } else {
            EXPECT_TRUE(QFile::exists(marker));
            EXPECT_EQ(check.exitCode, 0);
            EXPECT_EQ(check.err, QByteArray());
        }
    }
}

// A run that outlives the task's limit is stopped by the gate, which says why.
TEST(TaskGate, TheRunTimeLimitStopsTheProgram)
{
    QTemporaryDir dir;
    const GateEnvironment env(dir.filePath(QStringLiteral("power")), dir.filePath(QStringLiteral("net")));
    const QString file = writeShellTask(dir.filePath(QStringLiteral("T.xml")), QStringLiteral("sleep 60"),
                                        [](TaskDefinitionData &t) {
                                            // The network folder is never staged in this test, so
                                            // the start must not depend on a connection.
                                            t.settings->runOnlyIfNetwork = false;
                                            // The limit sits on the trigger, and the gate has to
                                            // apply it even though -run names no trigger.
                                            t.triggers.first()->executionTimeLimit = QStringLiteral("PT1S");
                                        });
    QElapsedTimer clock;
    clock.start();
    const kvtest::ToolResult run = kvtest::runTool(QStringLiteral(KV_SCHEDGATE_PATH), {QStringLiteral("-run"), file});
    // The shell's convention for a program ended by a signal: 128 plus 15 for SIGTERM gives 143.
    EXPECT_EQ(run.exitCode, 128 + SIGTERM);
    // Well below the 60 seconds of the script, so the program was cut short and not waited out,
    // with room left for a slow machine.
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_TRUE(run.err.contains("stopped: it ran longer than its limit of 1 seconds")) << run.err.constData();
    EXPECT_EQ(readStateFile(stateFileOf(file)).lastResult, 128 + SIGTERM);
}

// "Stop if the computer switches to battery power": the gate that runs a program for a systemd
// service ends it when the mains supply goes offline.
TEST(TaskGate, SwitchingToBatteryStopsTheProgram)
{
    QTemporaryDir dir;
    const QString power = dir.filePath(QStringLiteral("power"));
    const GateEnvironment env(power, dir.filePath(QStringLiteral("net")));
    stageSupplies(power, {{"AC", "Mains", "1"}});
    const QString started = dir.filePath(QStringLiteral("started"));
    QProcess gate;
    // Everything after "--" is the program and its arguments; no task file is involved. In sh -c
    // the first argument after the script becomes $0, so the script touches the started file
    // without its path being pasted into the script.
    gate.start(QStringLiteral(KV_SCHEDGATE_PATH),
               {QStringLiteral("-stopbattery"), QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                QStringLiteral("touch \"$0\"; sleep 60"), started});
    ASSERT_TRUE(gate.waitForStarted(10000));
    // The wait also ends when the gate exits early, so a failed launch shows at once, and the
    // assertion that follows prints the gate's error output.
    ASSERT_TRUE(kvtest::waitUntil([&] { return QFile::exists(started) || kvtest::waitForEnd(gate, 1); }, 30000));
    ASSERT_TRUE(QFile::exists(started)) << gate.readAllStandardError().constData();
    // Still on mains: the program keeps running.
    EXPECT_FALSE(kvtest::waitForEnd(gate, 1200));
    // The folder is swapped under the running gate, which therefore has to read it again during
    // the run. While it is being rebuilt it may be empty, which counts as not being on battery.
    stageSupplies(power, {{"AC", "Mains", "0"}});
    ASSERT_TRUE(kvtest::waitForEnd(gate, 30000));
    // The same code as for an exceeded time limit; only the message tells the two apart.
    EXPECT_EQ(gate.exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(gate.readAllStandardError().contains("stopped: the computer switched to battery power"));
}

// What the gate cannot do it says in one line with the task file and the reason, and it fails:
// also a timer's start (-run -check) of a task whose file cannot be read.
TEST(TaskGate, WhatTheGateCannotDoItSaysInOneLineAndFails)
{
    QTemporaryDir dir;
    const GateEnvironment env(dir.filePath(QStringLiteral("power")), dir.filePath(QStringLiteral("net")));
    const QString noProgram = dir.filePath(QStringLiteral("np.xml"));
    TaskDefinitionData task = dailyTask("2026-03-01T10:00:00");
    auto action = std::make_shared<ActionData>();
    action->path = QStringLiteral("/nonexistent/prog");
    task.actions = {action};
    kvtest::writeFile(noProgram, definitionToXml(task).toUtf8());
    const QString corrupt = dir.filePath(QStringLiteral("bad.xml"));
    kvtest::writeFile(corrupt, "garbage\n");
    const QString gone = dir.filePath(QStringLiteral("gone.xml"));
    // For a corrupt file only the beginning of the line is compared, and the reason after it is
    // left open. The other rows spell out the line up to its newline.
    const QByteArray unreadable = "kvschedgate: The task \"" + corrupt.toUtf8() + "\" cannot be read: ";
    const struct {
        const char *name;
        QStringList args;
        // A start that fails gives 2, with or without -check. When -check or -conditions is used
        // without -run, an unreadable file gives 1, the same code as a plain no.
        int exitCode;
        QByteArray line;   // the start of the one line on standard error
    } rows[] = {
        {"missing program", {QStringLiteral("-run"), noProgram}, 2,
         "kvschedgate: The task \"" + noProgram.toUtf8()
             + "\" could not start \"/nonexistent/prog\": the program was not found\n"},
        {"corrupt task file", {QStringLiteral("-run"), corrupt}, 2, unreadable},
        {"corrupt task file, a timer's start", {QStringLiteral("-run"), QStringLiteral("-check"), corrupt}, 2,
         unreadable},
        {"corrupt task file, the check", {QStringLiteral("-check"), corrupt}, 1, unreadable},
        {"corrupt task file, the conditions", {QStringLiteral("-conditions"), corrupt}, 1, unreadable},
        {"missing task file", {QStringLiteral("-run"), gone}, 2,
         "kvschedgate: The task \"" + gone.toUtf8() + "\" cannot be read: No such file or directory\n"},
        {"missing program of a service",
         {QStringLiteral("-stopbattery"), QStringLiteral("--"), QStringLiteral("/nonexistent/prog")}, 2,
         "kvschedgate: \"/nonexistent/prog\" could not be started: the program was not found\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const kvtest::ToolResult r = kvtest::runTool(QStringLiteral(KV_SCHEDGATE_PATH), row.args);
        EXPECT_EQ(r.exitCode, row.exitCode);
        EXPECT_TRUE(r.err.startsWith(row.line)) << r.err.constData();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.constData();
    }
    // The run that found no program is recorded with the gate's own exit code.
    EXPECT_EQ(readStateFile(stateFileOf(noProgram)).lastResult, 2);
    // A corrupt task file still gets a state, but the recorded result is StoreNotFound and not the
    // exit code 2. The cast brings the constant to a signed 32-bit value for the comparison.
    EXPECT_EQ(readStateFile(stateFileOf(corrupt)).lastResult, qint32(StoreNotFound));
    EXPECT_FALSE(QFile::exists(stateFileOf(gone))) << "no state beside a task file that does not exist";
}

// A gate that is stopped while its program runs ends the program's group with it, records the
// run and clears its process id: nothing runs on unsupervised, nothing stays "running".
TEST(TaskGate, AStoppedGateEndsItsProgramAndRecordsTheRun)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        QTemporaryDir dir;
        const GateEnvironment env(dir.filePath(QStringLiteral("power")), dir.filePath(QStringLiteral("net")));
        const QString file =
            writeShellTask(dir.filePath(QStringLiteral("T.xml")), QStringLiteral("sleep 60; sleep 60"),
                           [](TaskDefinitionData &t) { t.settings->runOnlyIfNetwork = false; });
        QProcess gate;
        gate.start(QStringLiteral(KV_SCHEDGATE_PATH), {QStringLiteral("-run"), file});
        ASSERT_TRUE(gate.waitForStarted(kvtest::scaledMs(10000)));
        qint64 pid = 0;
        // Keeps the process id as a side effect, because the gate sets runningPid back to 0 when
        // it ends and the group checks below still need it. The wait also guarantees a value above
        // 0; kill with 0 would address the test's own process group.
        const auto running = [&] { return (pid = readStateFile(stateFileOf(file)).runningPid) > 0; };
        ASSERT_TRUE(kvtest::waitUntil(running, kvtest::scaledMs(30000)));
        (void)kvtest::signalProgram(gate, signal);
        // Stored and asserted later: a failing ASSERT_TRUE leaves the test at once, and the
        // SIGKILL below has to be reached so that no sleep stays behind.
        const bool ended = kvtest::waitForEnd(gate, 30000);
        // Its members that were killed are gone once the system has reaped them.
        const auto gone = [&] { return ::kill(-pid_t(pid), 0) != 0 && errno == ESRCH; };
        // Taken before the SIGKILL below, which would empty the group in any case and hide a
        // program that outlived its gate.
        const bool groupGone = kvtest::waitUntil(gone, kvtest::scaledMs(5000));
        ::kill(-pid_t(pid), SIGKILL);
        ASSERT_TRUE(ended);
        // The gate has to catch the signal and leave by itself; dying from it would show as
        // CrashExit and leave no time to record the run.
        EXPECT_EQ(gate.exitStatus(), QProcess::NormalExit);
        // The code is 143 for all three signals, so SIGHUP does not give 129. Which signal arrived
        // is told only by the message.
        EXPECT_EQ(gate.exitCode(), 128 + SIGTERM);
        EXPECT_TRUE(groupGone) << "the program outlived its gate";
        const QByteArray name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP";
        EXPECT_TRUE(gate.readAllStandardError().contains("stopped: the gate got " + name));
        const TaskState state = readStateFile(stateFileOf(file));
        EXPECT_EQ(state.lastResult, 128 + SIGTERM);
        EXPECT_EQ(state.runningPid, 0);
    }
}

// A task that runs missed starts and was never started counts from the time its file was written;
// gates started together (a trigger's cron line and the catch-up line) let a start through once.
TEST(TaskGate, AMissedStartIsCaughtUpOnceAndNoneFromBeforeTheTaskExisted)
{
    QTemporaryDir dir;
    const QString ran = dir.filePath(QStringLiteral("ran"));
    const QString gate = QStringLiteral(KV_SCHEDGATE_PATH);
    // With a start every two days, five days hold at least two of them once the start boundary has
    // passed, yet one run is expected: missed starts are caught up together, not one by one.
    const struct {
        const char *name;
        int writtenDaysAgo;
        int runs;
    } rows[] = {{"written before a start", 5, 1}, {"written now", 0, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(ran);
        // Each row has its own task file, 5.xml or 0.xml, and so its own state. The script appends
        // an x for each run, so the length of the output shows repeated runs that a touched marker
        // would hide.
        const QString file = writeShellTask(dir.filePath(QStringLiteral("%1.xml").arg(row.writtenDaysAgo)),
                                            QStringLiteral("echo x >> ") + ran,
                                            [](TaskDefinitionData &t) { t.settings->runIfMissed = true; });
        QFile f(file);
        // setFileTime needs an open file, and ReadWrite keeps the content, where WriteOnly alone
        // would empty the task file.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-row.writtenDaysAgo), QFileDevice::FileModificationTime));
        f.close();
        // In each round six gates compete for the same start. The second round begins after the
        // first has ended and shows that the recorded state still holds the start back.
        for (int round = 0; round < 2; ++round) {
            std::vector<std::unique_ptr<QProcess>> gates;
            for (int i = 0; i < 6; ++i) {
                gates.push_back(std::make_unique<QProcess>());
                gates.back()->start(gate, {QStringLiteral("-run"), QStringLiteral("-check"), file});
            }
            for (auto &g : gates) {
                ASSERT_TRUE(kvtest::waitForEnd(*g, 60000));
                // A gate that finds the start already taken must end with 0 as well, since losing
                // the race is no failure.
                EXPECT_EQ(g->exitCode(), 0) << g->readAllStandardError().constData();
            }
        }
        // Without a run the output file does not exist, which counts as 0.
        EXPECT_EQ(QFile::exists(ran) ? kvtest::readFile(ran).count('x') : 0, row.runs);
    }
}
