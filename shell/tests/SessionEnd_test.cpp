/*
 * Checks how a session-end object turns end choices, tray items, closing the window and the
 * system's end-of-session question into changes of an end state and calls on a host. Host and
 * command runner are recorders, so nothing is really suspended, locked or started, and the effects
 * can be compared as lists of strings in their order. The object keeps reading the state it was
 * built with, so later steps of a test build on what earlier ones left there.
 */
#include "shell/SessionEnd.h"

#include "platform/SessionCommand.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// One list takes all calls, so a test sees both which effects happened and in what order.
// Arguments become part of the text, as in "wait 3".
class RecordingHost : public TSessionHost
{
public:
    // 0 lets the program end after the backups; the tray test uses 5 for backups that stop it.
    int backupResult = 0;
    QStringList calls;
    int RunLogoffBackups() override
    {
        calls += "backups";
        return backupResult;
    }
    void SaveSettings() override { calls += "save"; }
    void CloseEditor() override { calls += "close editor"; }
    void EndProgram() override { calls += "end"; }
    // The mode is written as its enum number, so the expected texts depend on the enum's values.
    void SuspendSystem(TSuspendMode mode) override { calls += QString("suspend %1").arg(int(mode)); }
    void LockWorkstation() override { calls += "lock"; }
    void Wait(int seconds) override { calls += QString("wait %1").arg(seconds); }
};

// Records the inhibitor instead of starting systemd-inhibit.
class RecordingRunner : public sys::SessionCommandRunner
{
public:
    QStringList started;
    QList<qint64> stopped;
    // Commands started this way leave no trace; only detached starts and stops can be checked.
    int run(const QString &, const QStringList &) override { return 0; }
    qint64 startDetached(const QString &program, const QStringList &arguments) override
    {
        started += program + ' ' + arguments.join(' ');
        // A made-up pid. The log-off test expects the same number in stopped, which proves that
        // the pid from the start is the one handed back for the release.
        return 4711;
    }
    bool stopDetached(qint64 pid) override
    {
        stopped += pid;
        return true;
    }
};

class SessionEndTest : public ::testing::Test
{
protected:
    // The runner is installed for the whole process as a bare pointer, so TearDown has to take it
    // away before the member is destroyed with the fixture.
    void SetUp() override { sys::setSessionCommandRunner(&runner); }
    void TearDown() override { sys::setSessionCommandRunner(nullptr); }
    TEndState state;
    RecordingHost host;
    RecordingRunner runner;
    // Must stay below state and host: members are built in the order of their declaration, and
    // this one is constructed from both.
    TSessionEnd session{state, host};
};

} // namespace

TEST_F(SessionEndTest, runEndChoices)
{
    session.PerformAction(brShutdown);
    EXPECT_TRUE(state.DownTask);
    EXPECT_EQ(state.LogOffMode, dmShutdown);
    EXPECT_EQ(host.calls, QStringList({"close editor", "save", "backups", "end"}));
    // Cleared between the choices, so that the next comparison holds only the calls of the next
    // one.
    host.calls.clear();
    session.PerformAction(brStandby);
    EXPECT_EQ(state.SuspendMode, smStandby);
    EXPECT_EQ(host.calls, QStringList({"suspend 1"})) << "at once; the program goes on";
    host.calls.clear();
    // These two results are not end choices and must not reach the host.
    session.PerformAction(brOK);
    session.PerformAction(brError);
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(SessionEndTest, trayEndItems)
{
    // mode is the LogOffMode expected afterwards. It is set even if the backups stop the end: with
    // result 5 the row still expects dmShutdown, but DownTask stays false and "end" is missing.
    const struct {
        TTrayEndAction action;
        int backupResult;
        bool downTask;
        TDownMode mode;
        QStringList calls;
    } rows[] = {
        {TTrayEndAction::ShutdownWithBackup, 0, true, dmShutdown, {"save", "backups", "end"}},
        {TTrayEndAction::ShutdownWithBackup, 5, false, dmShutdown, {"save", "backups"}},
        {TTrayEndAction::HybridWithBackup, 0, true, dmHybrid, {"save", "backups", "end"}},
        {TTrayEndAction::RestartWithBackup, 0, true, dmRestart, {"save", "backups", "end"}},
        {TTrayEndAction::ShutdownWithoutBackup, 0, true, dmPowerOff, {"close editor", "end"}},
        {TTrayEndAction::HybridSleep, 0, true, dmHybrid, {"end"}},
        {TTrayEndAction::RestartWithoutBackup, 0, true, dmRestart, {"end"}},
        {TTrayEndAction::LogoffWithBackup, 0, true, dmLogOff, {"save", "backups", "end"}},
        {TTrayEndAction::LogoffWithoutBackup, 0, true, dmLogOff, {"close editor", "end"}},
        {TTrayEndAction::StandbyWithBackup, 0, false, dmNone, {"save", "backups", "suspend 1"}},
        {TTrayEndAction::StandbyWithoutBackup, 0, false, dmNone, {"suspend 1"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.action));
        // A new state and host for each row; a DownTask left true by one row would spoil the rows
        // that expect false.
        TEndState fresh;
        RecordingHost h;
        h.backupResult = row.backupResult;
        TSessionEnd s(fresh, h);
        s.TrayEndAction(row.action);
        EXPECT_EQ(fresh.DownTask, row.downTask);
        EXPECT_EQ(fresh.LogOffMode, row.mode);
        EXPECT_EQ(h.calls, row.calls);
    }
}

TEST_F(SessionEndTest, closingTheMainWindow)
{
    session.FormCloseQuery(true, true);
    EXPECT_EQ(session.FormClose(), TCloseResult::StayInTray);
    EXPECT_FALSE(state.GoStandby);
    session.FormCloseQuery(false, true);
    EXPECT_EQ(session.FormClose(), TCloseResult::EndProgram) << "a hidden window keeps the last choice";
    session.FormCloseQuery(true, true);
    // Set after a query that gave StayInTray at the start of this test, so FormClose has to look
    // at the state at the moment of closing.
    state.DownTask = true;
    EXPECT_EQ(session.FormClose(), TCloseResult::EndProgram) << "a session end always ends the program";
}

TEST_F(SessionEndTest, logOffWithBackupsDueIsRefusedOnceThenEndsByItself)
{
    TKvShutdownSettings settings;
    settings.DownMode = dmShutdown;
    // Comes back as "wait 3" between the backups and the end.
    settings.ShutdownDelay = 3;
    EXPECT_FALSE(session.QueryEndSession(true, true, settings));
    EXPECT_TRUE(session.IdleBackup());
    EXPECT_TRUE(state.DownTask);
    EXPECT_EQ(state.LogOffMode, dmLogOff) << "logs off even though the settings say shutdown";
    ASSERT_EQ(runner.started.size(), 1);
    EXPECT_TRUE(runner.started[0].startsWith("systemd-inhibit --what=shutdown --who=Kelvane --why=is interrupting logoff "
                                             "process to perform backups!\r\nThe logoff will be continued automatically afterwards!"))
        << runner.started[0].toStdString();
    EXPECT_FALSE(session.QueryEndSession(true, true, settings)) << "still pending";

    // The refused question left the backups pending; this idle call runs them, waits, ends the
    // program and returns true. The call at the end of the test finds nothing pending and returns
    // false.
    EXPECT_TRUE(session.AppIdle(settings));
    EXPECT_EQ(host.calls, QStringList({"backups", "wait 3", "end"}));
    EXPECT_EQ(runner.stopped, QList<qint64>({4711})) << "the inhibitor is released";
    EXPECT_TRUE(session.CanEndSession());
    EXPECT_TRUE(session.QueryEndSession(true, true, settings)) << "a second question after the backup is allowed";
    EXPECT_FALSE(session.AppIdle(settings));
}

TEST_F(SessionEndTest, shutdownWithHybridAndLockBecomesAPlainShutdown)
{
    TKvShutdownSettings settings;
    settings.DownMode = dmHybrid;
    settings.LockComputer = true;
    // The first argument is false for a shutdown and true for a log-off, as the two reason texts
    // show.
    EXPECT_FALSE(session.QueryEndSession(false, true, settings));
    EXPECT_EQ(state.LogOffMode, dmShutdown);
    // value(0) gives an empty string if nothing was started, so the check fails instead of reading
    // past the list.
    EXPECT_TRUE(runner.started.value(0).contains("--why=is interrupting shutdown process"));
    session.AppIdle(settings);
    EXPECT_EQ(host.calls.first(), "lock");
}

TEST_F(SessionEndTest, nothingDueNothingBlocks)
{
    // With false as second argument no backup is due: the question is allowed at once, without an
    // inhibitor and with the state untouched.
    EXPECT_TRUE(session.QueryEndSession(false, false, TKvShutdownSettings()));
    EXPECT_TRUE(runner.started.isEmpty());
    EXPECT_FALSE(state.DownTask);
    EXPECT_EQ(SessionEndWord(dmRestart), "restart");
    EXPECT_EQ(SessionEndWord(dmPowerOff), "shutdown");
    EXPECT_EQ(SessionEndWord(dmLogOff), "logoff");
}
