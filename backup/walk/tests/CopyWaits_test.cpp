/*
 * Drives the progress, speed limit, time-out, cancel and file operations of TCopyWaits against a
 * real log in a temporary folder. The fixture builds the log, the file operations on it, the run
 * context and then the handler, whose clock advances with its own sleeps. Tests change settings,
 * state or control directly and the handler sees it, as the context refers to those same objects.
 * Results are read from the run state, the scripted UI, the folder and the log.
 */
#include "backup/walk/CopyWaits.h"

#include "backup/tests/BackupTestSupport.h"
#include "foundation/files/FileTimes.h"
#include "foundation/run/ScriptedRunUi.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace kv;
using kvtest::writeFile;

namespace {

class CopyWaitsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RunLogSettings ls;
        ls.LogDir = m_dir.path() + QStringLiteral("/logs/");
        ls.DefaultLogName = ls.LogDir + QStringLiteral("run.log");
        m_log = std::make_unique<RunLog>(ls);
        // A failed ASSERT in SetUp keeps the test body from running on a half-built fixture.
        ASSERT_EQ(m_log->OpenLogFile(3, QString(), false), 0);
        LoggedFileOpsSettings fast;
        fast.MaxWaitTime = 0;  // no pauses between the attempts of a rename that must fail
        m_ops = std::make_unique<LoggedFileOps>(*m_log, fast);
        state.Start(iaQuiet, 0, NowDateTime(), 5);
        m_ctx = std::make_unique<TBackupRunContext>(
            TBackupRunContext{state, settings, *m_log, *m_ops, ui, host, control, program});
        waits = std::make_unique<TCopyWaits>(*m_ctx);
        // A clock that moves only when the handler sleeps: the arithmetic is checked without
        // waiting.
        waits->SetClock([this] { return m_now; }, [this](int ms) { m_now += ms; });
    }
    QString path(const QString &name) const { return m_dir.path() + u'/' + name; }

    QTemporaryDir m_dir;
    std::unique_ptr<RunLog> m_log;
    std::unique_ptr<LoggedFileOps> m_ops;
    TBackupTaskSettings settings;
    TBackupRunState state;
    TRunProgramSettings program;
    TScriptedRunUi ui;
    TRunHost host;
    const std::shared_ptr<TRunControl> controlOwner = std::make_shared<TRunControl>();  // the engine's jobs share it
    TRunControl &control = *controlOwner;
    // Members are destroyed in reverse order, so the handler and then the context go before the
    // objects they refer to; keep both last among them.
    std::unique_ptr<TBackupRunContext> m_ctx;
    std::unique_ptr<TCopyWaits> waits;
    // Milliseconds. Rows of one test share this clock, so each measures from its own start.
    qint64 m_now = 1000000;
};

struct RateRow {
    int maxRate;         // kByte/s
    qint64 chunk;        // bytes per report
    int reports;
};

// The limit holds the real rate at MaxRate: each report returns once the bytes since the last
// one fit the time at that rate, and the speed shown is that rate.
TEST_F(CopyWaitsTest, theSpeedLimitHoldsTheRateAtMaxRate)
{
    const RateRow rows[] = {{100, 65536, 4}, {1, 1000, 3}, {50000, 4 << 20, 5}, {3, 65536, 2}};
    for (const RateRow &row : rows) {
        SCOPED_TRACE(row.maxRate);
        settings.MaxRate = row.maxRate;
        state.CopyVol = 0;
        state.CopyTime = 0;
        // A negative count announces the total; later reports carry the bytes done so far. CopyVol
        // must grow by the differences: 4 reports of 65536 end at 262144, not at their sum of
        // 655360.
        waits->CopyProgress(acCopy, -row.chunk * row.reports, true);
        const qint64 start = m_now;
        for (int i = 1; i <= row.reports; ++i)
            waits->CopyProgress(acCopy, row.chunk * i, true);
        const qint64 bytes = row.chunk * row.reports;
        // With 1000 bytes to the kByte, maxRate is also bytes per millisecond: 262144 / 100 gives
        // 2621 ms for the first row.
        const qint64 expectedMs = bytes / row.maxRate;
        EXPECT_GE(m_now - start, expectedMs);
        // The clock counts whole milliseconds, so each report may round its wait up by one.
        EXPECT_LE(m_now - start, expectedMs + row.reports);
        EXPECT_EQ(state.CopyVol, bytes);
        // Bytes per second: MaxRate kByte/s within the rounding of one millisecond per report.
        const qint64 rate = qint64(row.maxRate) * 1000;
        EXPECT_LE(waits->CopySpeed(), rate);
        // That rounding lowers the speed in proportion. The first row may lose 100000 * 4 / 2621 =
        // 152 and one more, so 99847 bytes per second still pass. qMax avoids a division by zero
        // for a row under one millisecond.
        EXPECT_GE(waits->CopySpeed(), rate - rate * row.reports / qMax<qint64>(1, expectedMs) - 1);
        EXPECT_EQ(ui.Snapshot().StepProgress, 100);
    }
}

TEST_F(CopyWaitsTest, withoutALimitNothingWaitsAndTheSpeedIsShownIn64Bits)
{
    settings.MaxRate = 0;
    const qint64 big = qint64(6) << 30;   // 6 GiB in 3 s: beyond 32 bits of bytes per second
    waits->CopyProgress(acCopy, -big, true);
    const qint64 start = m_now;
    // Without a limit nothing sleeps, so the test has to move the clock itself.
    m_now += 3000;
    waits->CopyProgress(acCopy, big, true);
    EXPECT_EQ(m_now - start, 3000);
    // 6442450944 * 1000 / 3000 is 2147483648, one more than a signed 32-bit integer holds.
    EXPECT_EQ(waits->CopySpeed(), big * 1000 / 3000);
    EXPECT_FALSE(ui.Snapshot().Speed.isEmpty());
}

TEST_F(CopyWaitsTest, timeOutNeedsATimeAndNoPause)
{
    settings.CopyTimeout = 0;
    EXPECT_FALSE(waits->CopyTimedOut());
    settings.CopyTimeout = 3600;
    waits->ResetWatchdog();
    EXPECT_FALSE(waits->CopyTimedOut());
    control.SetPaused(true);
    EXPECT_TRUE(waits->EngineControl()->Paused()) << "the pause reaches the engine";
    EXPECT_FALSE(waits->CopyTimedOut());
    control.SetPaused(false);
    EXPECT_FALSE(waits->EngineControl()->Paused());
}

TEST_F(CopyWaitsTest, cancelReachesTheEngineAndTheRunState)
{
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all);
        // Both rounds share the fixture's control and state, so the first cancel is undone before
        // the second.
        control.Reset();
        state.BuStatus = bsOK;
        TCopyWaits fresh(*m_ctx);
        EXPECT_FALSE(fresh.SyncCancel());
        control.SetPaused(true);
        control.Cancel(all);
        EXPECT_TRUE(fresh.EngineControl()->Stopped());
        EXPECT_FALSE(fresh.EngineControl()->Paused()) << "a cancel lifts the pause";
        // SyncCancel also carries the cancel into BuStatus, so it has to run before the status is
        // checked.
        EXPECT_TRUE(fresh.SyncCancel());
        EXPECT_EQ(state.BuStatus, all ? bsCancelAll : bsCanceled);
    }
}

TEST_F(CopyWaitsTest, noWorkerWaitsForNothing)
{
    // Starts non-empty to show that the call clears it.
    QString msg = QStringLiteral("x");
    int ratio = 0;
    EXPECT_EQ(waits->WaitForCopyThread(msg, ratio), 0);
    EXPECT_TRUE(msg.isEmpty());
}

TEST_F(CopyWaitsTest, fileOperationsLogAndCount)
{
    // A file that is already gone counts as deleted but adds no log line, which the count at the
    // end relies on.
    EXPECT_TRUE(waits->FileDelete(path(QStringLiteral("missing.txt"))));
    writeFile(path(QStringLiteral("d/one.txt")), "1");
    EXPECT_TRUE(waits->FileDelete(path(QStringLiteral("d")), path(QStringLiteral("d/one.txt"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("d/one.txt"))));

    writeFile(path(QStringLiteral("d/u.txt")), "u");
    qint32 errors = 0, warnings = 0;
    EXPECT_EQ(waits->FileRename(path(QStringLiteral("d/u.txt")), path(QStringLiteral("d/s.txt")), errors, warnings), 0);
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("d/s.txt"))));
    EXPECT_NE(waits->FileRename(path(QStringLiteral("d/none.txt")), path(QStringLiteral("d/t.txt")), errors, warnings), 0);
    // Both renames share the counters, so a total of one means the successful rename added none.
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(warnings, 0);

    writeFile(path(QStringLiteral("old/a.bak")), "a");
    writeFile(path(QStringLiteral("old/b.bak")), "b");
    writeFile(path(QStringLiteral("old/c.txt")), "c");
    ASSERT_EQ(kvtest::runTool(QStringLiteral("touch"), {QStringLiteral("-d"), QStringLiteral("2001-01-01"),
                                                         path(QStringLiteral("old/a.bak")), path(QStringLiteral("old/c.txt"))})
                  .exitCode,
              0);
    // Only a.bak meets both conditions: b.bak was just written, and c.txt is old but has another
    // extension. The empty patterns must match nothing, or c.txt would go too.
    waits->DeleteOldFiles(path(QStringLiteral("old")), {QString(), QStringLiteral("*.bak"), QString()}, NowDateTime() - 30);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("old/a.bak"))));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("old/b.bak"))));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("old/c.txt"))));
    const QStringList lines = kvtest::closeAndReadLog(*m_log);
    // One line for d/one.txt and one for old/a.bak.
    EXPECT_EQ(lines.filter(QStringLiteral("File was deleted: ")).size(), 2);
}

} // namespace
