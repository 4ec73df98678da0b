#include "mainwindow/autobackup/AutoRunner.h"

#include "backup/context/RunPlan.h"

#include <QDate>
#include <QLocale>

#include <gtest/gtest.h>

#include <map>

using namespace kv;

namespace {

// Date-times computed along different roads agree to far below a millisecond.
constexpr double OneMs = 1.0 / 86400000.0;

TDateTime at(const QDate &d, int h = 0, int min = 0)
{
    return DateAndTimeToDateTime(d, QTime(h, min));
}

// The backup run as the runner sees it: records each call with the mode the alternating step
// gives (0 none, 1 full, 2 differential, 3 incremental) and, as the real run does after a run
// that did not fail, stores the step and the start time in the automatic backup's record.
class RecordingRuns : public TRunEntries
{
public:
    struct Call {
        QDate Day;
        int Nr;
        int Mode;
        TInteraction InterAct;
    };
    // Keeps references to the end state and the clock, so a later change of the test's time is
    // seen without telling this object.
    explicit RecordingRuns(TEndState &AEnd, const TDateTime &ANow) : m_end(AEnd), m_now(ANow) {}

    TBuResult DoBackupJob(int Nr, TInteraction InterAct, QThread::Priority, const QString &, TAutoRunInfo *AAuto) override
    {
        QDate day;
        QTime time;
        EXPECT_TRUE(DateTimeToDateAndTime(m_now, day, time));
        EXPECT_NE(AAuto, nullptr);
        // The mode is worked out before the record is updated below, so it belongs to the step
        // that this run was started with. A missing record is noted as -1.
        Calls.push_back({day, Nr, AAuto ? AlternatingStepMode(AAuto->Sched) : -1, InterAct});
        const auto fails = FailingSlots.find(Nr);
        const TBuResult result = fails != FailingSlots.end() ? brError : brOK;
        if (result == brError)
            m_end.SetExitCode(fails->second, Nr);
        // A failed run leaves step and start time as they were, which lets the tests tell a failed
        // run from the last good one. The step is stored just for alternating schedules.
        if (AAuto && result != brError) {
            if (AAuto->Sched.StepMode >= 1)
                AAuto->Sched.LastZyk = AAuto->Sched.AktZyk;
            AAuto->LastTime = m_now;
        }
        return result;
    }
    TBuStatus BuStatus() const override { return Status; }
    bool RunActive() const override { return Active; }
    // The other kinds of task list play no part in these tests; a call that strayed here would
    // come back as an error.
    TBuResult RunRestoreTaskList(const QString &, int, TInteraction) override { return brError; }
    TBuResult RunVerifyTaskList(const QString &, int, TInteraction) override { return brError; }
    TBuResult RunCleanupTaskList(const QString &, int, TInteraction) override { return brError; }

    std::vector<Call> Calls;
    std::map<int, int> FailingSlots; // slot number -> exit code
    TBuStatus Status = bsOK;
    bool Active = false; // another run is in progress

private:
    TEndState &m_end;
    const TDateTime &m_now;
};

class Messages : public TRunMessages
{
public:
    void ShowError(const QString &AText, TInteraction) override { Errors << AText; }
    void ShowInfo(const QString &) override {}
    QStringList Errors;
};

class AutoRunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The C locale keeps day names and number formats independent of the machine the tests run
        // on.
        QLocale::setDefault(QLocale::c());
        for (int i = 0; i < AutoTaskCount; ++i)
            m_slots.push_back(std::make_unique<TAutoTask>(QString(), [this] { return m_now; }));
    }

    // The temporary list holds just a reference to m_slots, which owns the object, so the returned
    // reference stays valid after the list is gone.
    TAutoTask &slot(int AIndex) { return *TAutoTaskList(m_slots).Slot(AIndex); }
    // Sets path and name together, as the list judges a slot by either one. Day mask, last and
    // next time and the catch-up switch keep the values of an earlier use in the same test, so a
    // loop over cases has to set those that matter.
    TAutoTask &useSlot(int AIndex, TAutoStart AKind, const TSchedule &ASched = TSchedule{0, 1000, 1, 0, 1, 0, smNormal})
    {
        TAutoTask &t = slot(AIndex);
        t.SetTaskPath(QStringLiteral("/tasks/slot%1.buj").arg(AIndex + 1));
        t.TaskName = QStringLiteral("slot%1").arg(AIndex + 1);
        t.SetBuProcess(AKind);
        t.SchedProps = ASched;
        return t;
    }
    std::unique_ptr<TAutoRunner> runner()
    {
        TAutoRunnerHooks hooks;
        hooks.Clock = [this] { return m_now; };
        // The logon time is copied here, so a test that needs one must set m_logon before it calls
        // runner().
        hooks.LogonTime = m_logon;
        hooks.SaveSlot = [this](int AIndex, TAutoTask &, int AExitCode, bool ASucceeded) {
            // Stores how many runs had been made when the slot was written, which shows whether
            // the write came between two runs or after all of them.
            m_saved.push_back({AIndex, AExitCode, ASucceeded, int(m_runs.Calls.size())});
            IniWriteError error;
            if (m_failWrites)
                error = IniWriteError{5, QStringLiteral("Error writing to \"Kelvex.ini\"")};
            return error;
        };
        return std::make_unique<TAutoRunner>(TAutoTaskList(m_slots), m_runs, m_end, m_messages, std::move(hooks));
    }
    // Runs the start of automatic mode once a day at 09:00 for ADays days from AFirst.
    void startDaily(const QDate &AFirst, int ADays)
    {
        // One runner serves all the days, as in a program that stays open; the clock is moved
        // before each start.
        auto r = runner();
        for (int k = 0; k < ADays; ++k) {
            m_now = at(AFirst.addDays(k), 9);
            r->RunBackupTasks(QString(), 0, QThread::NormalPriority, iaNone);
        }
    }

    struct Saved {
        int Index, ExitCode;
        bool Succeeded;
        int RunsBefore;
    };
    TDateTime m_now = at(QDate(2025, 6, 9), 9); // a Monday
    TDateTime m_logon = 0;
    std::vector<std::unique_ptr<AutoTaskSlot>> m_slots;
    TEndState m_end;
    // Declared after m_end and m_now because it keeps references to both.
    RecordingRuns m_runs{m_end, m_now};
    Messages m_messages;
    std::vector<Saved> m_saved;
    bool m_failWrites = false;
};

const QDate firstMonday(2025, 6, 9);
constexpr int simulatedDays = 60;

// Full or the cycle's other mode, by a plain calendar rule for each day of the simulation; 0
// for a day without a run (mode 0 of smNormal is recorded as "as defined", 0 as well).
struct Recurrence {
    const char *name;
    TAutoStart kind;
    TSchedule sched;
    std::function<int(int ADay, TSchedMode AMode)> expected; // -1: no run that day
};

// Not meant for smNormal, which would come out as 3; the rules below deal with that mode first.
int otherMode(TSchedMode AMode)
{
    return AMode == smDiff || AMode == smDiff2 ? 2 : 3;
}

// Runs 23 combinations of recurrence and mode, 60 days each, and compares every day with a rule
// that uses nothing but the calendar and not the runner's own step arithmetic.
TEST_F(AutoRunnerTest, SixtyDaysOfEachRecurrenceFollowTheCalendar)
{
    const Recurrence recurrences[] = {
        {"five-day cycle", asDaily, TSchedule{1, 1000, 1, 0, 5, 0, smNormal},
         [](int k, TSchedMode m) { return m == smNormal ? 0 : k % 5 == 0 ? 1 : otherMode(m); }},
        {"ten-day doubled cycle", asDaily, TSchedule{1, 1000, 1, 0, 10, 0, smNormal},
         [](int k, TSchedMode m) {
             // A doubled mode has a full run at the start of each half: on days 0, 5, 10 and so
             // on, where the single modes have it on days 0, 10 and 20.
             const int period = m >= smDiff2 ? 5 : 10;
             return m == smNormal ? 0 : k % period == 0 ? 1 : otherMode(m);
         }},
        // Two weeks, full on Wednesday: nothing before the first Wednesday, then full every
        // second Wednesday (doubled modes: every Wednesday).
        {"two-week cycle", asDaily, TSchedule{1, 1000, 1, 0, 14, 2, smNormal},
         [](int k, TSchedMode m) {
             const QDate day = firstMonday.addDays(k);
             if (m != smNormal && k < 2)
                 return -1;
             if (m == smNormal)
                 return 0;
             const bool wednesday = day.dayOfWeek() == 3;
             // Weeks are counted from the first Wednesday, day 2. Day 9 is in week 1 and is full
             // just for the doubled modes; day 16 is in week 2 and is full for all alternating
             // modes.
             const int week = (k - 2) / 7;
             return wednesday && (m >= smDiff2 || week % 2 == 0) ? 1 : otherMode(m);
         }},
        // Daily runs, the step changes each Monday: full in every third week.
        {"weekly change", asDaily, TSchedule{2, 1000, 1, 0, 3, 0, smNormal},
         [](int k, TSchedMode m) { return m == smNormal ? 0 : (k / 7) % 3 == 0 ? 1 : otherMode(m); }},
        // One run each Friday, a four-step cycle.
        {"one run a week", asWeekly, TSchedule{3, 1000, 1, 0, 4, 0, smNormal},
         [](int k, TSchedMode m) {
             // Day 4 is the first Friday and a full run; the next full one is day 32, four weeks
             // later.
             if (firstMonday.addDays(k).dayOfWeek() != 5)
                 return -1;
             return m == smNormal ? 0 : (k / 7) % 4 == 0 ? 1 : otherMode(m);
         }},
    };
    for (const Recurrence &rec : recurrences) {
        for (TSchedMode mode : {smNormal, smDiff, smIncr, smDiff2, smIncr2}) {
            if (std::string(rec.name) == "five-day cycle" && mode >= smDiff2)
                continue; // a doubled cycle has an even number of steps
            SCOPED_TRACE(std::string(rec.name) + " mode " + std::to_string(mode));
            m_runs.Calls.clear();
            TSchedule sched = rec.sched;
            sched.SchedMode = mode;
            TAutoTask &t = useSlot(2, rec.kind, sched);
            // The same slot serves all combinations. Without this reset it would carry the last
            // run of the previous simulation, a date far ahead of this one's first day.
            t.LastTime = 0;
            t.WeekDay = 16; // Friday, for the weekly kind
            // Catch-up is off, so that missed runs cannot add calls which the calendar rules do
            // not know.
            t.RunIfMissed = false;
            // The weekly kind needs its first date: four days after the Monday is the first
            // Friday.
            t.NextTime = at(firstMonday.addDays(4));
            startDaily(firstMonday, simulatedDays);
            std::map<QDate, int> got;
            for (const auto &call : m_runs.Calls) {
                EXPECT_EQ(call.Nr, 3);
                EXPECT_FALSE(got.count(call.Day)) << "two runs on " << qPrintable(call.Day.toString(Qt::ISODate));
                got[call.Day] = call.Mode;
            }
            // Goes through the days and not through the calls, so a missing run shows up as well:
            // a day without a call counts as -1.
            for (int k = 0; k < simulatedDays; ++k) {
                const QDate day = firstMonday.addDays(k);
                const int want = rec.expected(k, mode);
                const int have = got.count(day) ? got[day] : -1;
                EXPECT_EQ(have, want) << qPrintable(day.toString(Qt::ISODate)) << " (day " << k << ")";
            }
        }
    }
}

// Whenever the full-backup day lies after the last run and before today, an extra full run comes
// first; otherwise none. Every order of the three weekdays, the last run up to a week back.
TEST_F(AutoRunnerTest, MissedFullBackupIsCaughtUpOnEveryOrderOfTheWeekdays)
{
    // 7 * 7 * 7 = 343 combinations, less the 49 in which today is the full-backup day, leave 294
    // cases; 147 of them need a catch-up.
    int catchUps = 0, cases = 0;
    for (int full = 1; full <= 7; ++full) {
        for (int last = 1; last <= 7; ++last) {
            for (int gap = 1; gap <= 7; ++gap) {
                const QDate lastDay = firstMonday.addDays(last - 1);
                const QDate today = lastDay.addDays(gap);
                if (today.dayOfWeek() == full)
                    continue; // today's run is the full one
                // Looks at the days strictly between the last run and today. Last run Monday, full
                // day Wednesday, today Thursday: Tuesday and Wednesday are checked, so two runs
                // are expected, a full and then a differential one.
                bool passed = false;
                for (QDate d = lastDay.addDays(1); d < today; d = d.addDays(1))
                    passed = passed || d.dayOfWeek() == full;
                SCOPED_TRACE(QStringLiteral("full %1, last run %2, today %3").arg(full).arg(last).arg(today.dayOfWeek()).toStdString());
                m_runs.Calls.clear();
                // Last and current step both hold the weekday of the last run, as a finished run
                // leaves them. The full-backup day counts from 0, hence full - 1.
                TAutoTask &t = useSlot(0, asDaily, TSchedule{1, last, last, 0, 7, full - 1, smDiff});
                t.LastTime = at(lastDay, 9);
                m_now = at(today, 9);
                runner()->RunBackupTasks(QString(), 0, QThread::NormalPriority, iaNone);
                ASSERT_EQ(m_runs.Calls.size(), passed ? 2u : 1u);
                if (passed) {
                    EXPECT_EQ(m_runs.Calls[0].Mode, 1);
                    ++catchUps;
                }
                EXPECT_EQ(m_runs.Calls.back().Mode, 2) << "the scheduled run stays differential";
                // In a one-week cycle the step is the weekday, so after a gap it must jump to
                // today and not just advance by one.
                EXPECT_EQ(t.SchedProps.AktZyk, today.dayOfWeek());
                ++cases;
            }
        }
    }
    // Guards the test itself: both outcomes must have occurred, or the loops would prove nothing
    // about one of them.
    EXPECT_GT(catchUps, 0);
    EXPECT_LT(catchUps, cases);
}

// A last step of 1000 means that no run has been made yet. An alternating backup needs a full one
// to build on, so Monday passes without a run and Wednesday starts the cycle.
TEST_F(AutoRunnerTest, ANotStartedWholeWeekCycleWaitsForItsFullBackupDay)
{
    useSlot(0, asLogon, TSchedule{1, 1000, 1, 0, 7, 2, smDiff});
    m_now = at(firstMonday, 9);
    runner()->RunBackupTasks(QString(), 0, QThread::NormalPriority, iaNone);
    EXPECT_TRUE(m_runs.Calls.empty());
    m_now = at(firstMonday.addDays(2), 9);
    runner()->RunBackupTasks(QString(), 0, QThread::NormalPriority, iaNone);
    ASSERT_EQ(m_runs.Calls.size(), 1u);
    EXPECT_EQ(m_runs.Calls[0].Mode, 1);
}

// A request by number has to run at once, even on a day when the schedule would wait, and must not
// move the cycle: step and week are still the initial 1 and 0 afterwards.
TEST_F(AutoRunnerTest, ANumberedRunNeverSkipsAndKeepsTheStep)
{
    TAutoTask &t = useSlot(4, asLogon, TSchedule{1, 1000, 1, 0, 7, 2, smDiff});
    m_now = at(firstMonday, 9); // Monday: the schedule would wait for Wednesday
    EXPECT_EQ(runner()->RunBackupTasks(QStringLiteral("#5"), 1, QThread::NormalPriority, iaQuiet), brOK);
    ASSERT_EQ(m_runs.Calls.size(), 1u);
    EXPECT_EQ(m_runs.Calls[0].Nr, 5);
    EXPECT_EQ(m_runs.Calls[0].InterAct, iaQuiet);
    EXPECT_EQ(t.SchedProps.AktZyk, 1);
    EXPECT_EQ(t.SchedProps.WeekZyk, 0);
}

// Slot 3 is set up so that the list is not empty. "#4" names an existing but free slot, the other
// two lie beyond the last slot; all three must give the same message and exit code.
TEST_F(AutoRunnerTest, NumbersOfFreeOrMissingSlotsAreErrors)
{
    useSlot(2, asByRequest);
    for (const char *tasks : {"#4", "#17", "#99"}) {
        SCOPED_TRACE(tasks);
        m_messages.Errors.clear();
        EXPECT_EQ(runner()->RunBackupTasks(QString::fromLatin1(tasks), 1, QThread::NormalPriority, iaQuiet), brError);
        EXPECT_EQ(m_end.ExitCode, ecTaskNotFound);
        ASSERT_EQ(m_messages.Errors.size(), 1);
        EXPECT_EQ(m_messages.Errors[0], QStringLiteral("Automatic backup %1 is not set up.").arg(QString::fromLatin1(tasks).mid(1)));
    }
    EXPECT_TRUE(m_runs.Calls.empty());
}

// "#0" picks the by-request slots whose mask contains today: slot 2 drops out by its day and slot
// 3 by its kind. "#" alone runs all four slots in use, whatever their kind or day.
TEST_F(AutoRunnerTest, HashZeroRunsTheByRequestSlotsOfToday)
{
    const QDate tuesday = firstMonday.addDays(1);
    useSlot(0, asByRequest).WeekDay = 2;   // Tuesday
    useSlot(1, asByRequest).WeekDay = 1;   // Monday only
    useSlot(2, asLogon);
    useSlot(3, asByRequest).WeekDay = 127;
    m_now = at(tuesday, 10);
    runner()->RunBackupTasks(QStringLiteral("#0"), 1, QThread::NormalPriority, iaNone);
    std::vector<int> numbers;
    for (const auto &call : m_runs.Calls)
        numbers.push_back(call.Nr);
    EXPECT_EQ(numbers, (std::vector<int>{1, 4}));
    m_runs.Calls.clear();
    runner()->RunBackupTasks(QStringLiteral("#"), 1, QThread::NormalPriority, iaNone);
    numbers.clear();
    for (const auto &call : m_runs.Calls)
        numbers.push_back(call.Nr);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4}));
}

// The slot was due on Sunday at 20:00 and the program starts on Monday at 09:00. The missed run is
// made at once, the next time becomes today at 20:00, and brWait keeps the program resident for
// it.
TEST_F(AutoRunnerTest, AMissedDailyAtSlotMovesOnRunsAndKeepsTheProgramWaiting)
{
    TAutoTask &t = useSlot(0, asDailyAt);
    t.WeekDay = 127;
    t.RunIfMissed = true;
    t.NextTime = at(firstMonday.addDays(-1), 20);
    m_now = at(firstMonday, 9);
    auto r = runner();
    EXPECT_EQ(r->RunBackupTasks(QString(), 0, QThread::NormalPriority, iaNone), brWait);
    EXPECT_EQ(m_runs.Calls.size(), 1u);
    EXPECT_NEAR(t.NextTime, at(firstMonday, 20), OneMs);
    EXPECT_TRUE(r->ScheduleTimer().isActive());
}

// Whether the missed time is made up depends on RunIfMissed alone; the new next time does not. It
// is today when the slot's time is still ahead at the start, otherwise the next day in the mask.
TEST_F(AutoRunnerTest, ADailyAtSlotMissedOnAnEarlierDayRunsOnlyAsCatchUpAndThenAtItsNextTime)
{
    const QDate sunday = firstMonday.addDays(-1);
    const QDate tuesday = firstMonday.addDays(1);
    const QDate wednesday = firstMonday.addDays(2);
    struct Row {
        const char *name;
        int weekDays;
        TDateTime next; // before the start
        TDateTime start;
        bool runIfMissed;
        TDateTime nextAfter; // after the start
    } rows[] = {
        {"late start, catch-up off", 127, at(sunday, 20), at(firstMonday, 23, 45), false, at(tuesday, 20)},
        {"late start, catch-up on", 127, at(sunday, 20), at(firstMonday, 23, 45), true, at(tuesday, 20)},
        {"late start, days ago", 127, at(sunday.addDays(-3), 20), at(firstMonday, 20, 1), true, at(tuesday, 20)},
        {"late start, chosen days", 1 | 4, at(sunday.addDays(-4), 20), at(firstMonday, 23, 45), true, at(wednesday, 20)},
        {"missed today only", 127, at(firstMonday, 20), at(firstMonday, 23, 45), false, at(tuesday, 20)},
        {"early start, catch-up off", 127, at(sunday, 20), at(firstMonday, 9), false, at(firstMonday, 20)},
        {"early start, catch-up on", 127, at(sunday, 20), at(firstMonday, 9), true, at(firstMonday, 20)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        m_runs.Calls.clear();
        TAutoTask &t = useSlot(0, asDailyAt);
        t.WeekDay = row.weekDays;
        t.RunIfMissed = row.runIfMissed;
        t.NextTime = row.next;
        m_now = row.start;
        auto r = runner();
        EXPECT_EQ(r->RunBackupTasks(QString(), 0, QThread::NormalPriority, iaNone), brWait);
        // The start makes one run or none; the later checks build on this number.
        const size_t caughtUp = row.runIfMissed ? 1 : 0;
        EXPECT_EQ(m_runs.Calls.size(), caughtUp);
        EXPECT_NEAR(t.NextTime, row.nextAfter, OneMs);
        // The timer's first ticks leave the slot to its next time.
        for (int tick = 1; tick <= 3; ++tick) {
            // Ticks ten seconds apart, right after the start. A next time left in the past would
            // make the slot run a second time here.
            m_now = row.start + tick * 10.0 / 86400;
            r->tmScheduleTimer();
        }
        EXPECT_EQ(m_runs.Calls.size(), caughtUp);
        // The clock jumps to exactly the new next time, which must be enough for the slot to run
        // once more.
        m_now = row.nextAfter;
        r->tmScheduleTimer();
        EXPECT_EQ(m_runs.Calls.size(), caughtUp + 1);
    }
}

// With the window open (no start of its own), a daily-at time that had passed before the window
// came is run only as a catch-up; one that comes while it is open is run.
TEST_F(AutoRunnerTest, TheWindowsTimerRunsAMissedDailyAtSlotOnlyAsCatchUp)
{
    for (const bool runIfMissed : {false, true}) {
        SCOPED_TRACE(runIfMissed ? "catch-up on" : "catch-up off");
        m_runs.Calls.clear();
        TAutoTask &t = useSlot(0, asDailyAt);
        t.WeekDay = 127;
        t.RunIfMissed = runIfMissed;
        t.NextTime = at(firstMonday.addDays(-1), 20);
        m_now = at(firstMonday, 23, 45);
        auto r = runner();
        // AttachWindow takes the place of the start of automatic mode, so the first ticks have to
        // notice the missed time by themselves.
        r->AttachWindow({});
        for (int tick = 1; tick <= 3; ++tick) {
            m_now = at(firstMonday, 23, 45) + tick * 10.0 / 86400;
            r->tmScheduleTimer();
        }
        EXPECT_EQ(m_runs.Calls.size(), runIfMissed ? 1u : 0u);
        EXPECT_NEAR(t.NextTime, at(firstMonday.addDays(1), 20), OneMs);
        // Five seconds late, as a timer tick would be. Even with catch-up off this counts as on
        // time, because the program was open when the time came.
        m_now = at(firstMonday.addDays(1), 20, 0) + 5.0 / 86400;
        r->tmScheduleTimer();
        EXPECT_EQ(m_runs.Calls.size(), runIfMissed ? 2u : 1u) << "the next time, reached while open, runs";
    }
}

// The rows build on one another with one runner: a minute early runs nothing, 20:00 sharp runs,
// Tuesday is not in the mask, and after Wednesday's run the next time is the Monday of the
// following week.
TEST_F(AutoRunnerTest, TheScheduleTimerRunsADailyAtSlotAtItsTime)
{
    TAutoTask &t = useSlot(0, asDailyAt);
    t.WeekDay = 1 | 4; // Monday, Wednesday
    t.NextTime = at(firstMonday, 20);
    auto r = runner();
    struct Row {
        TDateTime now;
        size_t runs;
        TDateTime next;
    } rows[] = {
        {at(firstMonday, 19, 59), 0, at(firstMonday, 20)},
        {at(firstMonday, 20, 0), 1, at(firstMonday.addDays(2), 20)},
        {at(firstMonday.addDays(1), 20, 30), 1, at(firstMonday.addDays(2), 20)},
        {at(firstMonday.addDays(2), 20, 1), 2, at(firstMonday.addDays(7), 20)},
    };
    for (const Row &row : rows) {
        m_now = row.now;
        r->tmScheduleTimer();
        EXPECT_EQ(m_runs.Calls.size(), row.runs);
        EXPECT_NEAR(t.NextTime, row.next, OneMs);
        EXPECT_TRUE(r->ScheduleTimer().isActive());
    }
}

// Attaching the window must start the timer even though no slot needs it yet, because a slot can
// be set up later while the window is open.
TEST_F(AutoRunnerTest, WithTheWindowOpenASlotSetMeanwhileRunsAtItsTime)
{
    // Started by hand, with nothing that would keep the program resident.
    auto r = runner();
    ASSERT_FALSE(r->WaitActive());
    EXPECT_FALSE(r->ScheduleTimer().isActive());
    int refreshed = 0;
    r->AttachWindow([&refreshed] { ++refreshed; });
    EXPECT_TRUE(r->ScheduleTimer().isActive());
    // The page sets a slot two minutes ahead while the window is open.
    TAutoTask &t = useSlot(2, asDailyAt);
    t.WeekDay = 127;
    t.NextTime = m_now + 2.0 / 1440;
    r->tmScheduleTimer();
    EXPECT_TRUE(m_runs.Calls.empty());
    m_now += 2.0 / 1440;
    // A run started from the window is still in progress: the slot waits for the next tick.
    m_runs.Active = true;
    r->tmScheduleTimer();
    EXPECT_TRUE(m_runs.Calls.empty());
    m_runs.Active = false;
    // The tick during the other run must neither run the slot nor move its next time on, so the
    // tick ten seconds later still finds it due.
    m_now += 10.0 / 86400;
    r->tmScheduleTimer();
    ASSERT_EQ(m_runs.Calls.size(), 1u);
    EXPECT_EQ(m_runs.Calls[0].Nr, 3);
    // The window's callback came once for three ticks, so ticks that run nothing do not refresh
    // it.
    EXPECT_EQ(refreshed, 1);
    EXPECT_NEAR(t.NextTime, at(firstMonday.addDays(1), 9, 2), OneMs);
    // Once per day: the next ticks of the day run nothing.
    m_now += 1.0 / 24;
    r->tmScheduleTimer();
    EXPECT_EQ(m_runs.Calls.size(), 1u);
    EXPECT_TRUE(r->ScheduleTimer().isActive());
}

// A request from the tray goes through the same entry point as the start of automatic mode. It
// must not switch off the timer that the 20:00 slot is waiting for.
TEST_F(AutoRunnerTest, ARunByRequestLeavesTheTimerOfAWaitingProgramOn)
{
    TAutoTask &timed = useSlot(0, asDailyAt);
    timed.NextTime = at(firstMonday, 20);
    useSlot(1, asByRequest);
    auto r = runner();
    EXPECT_EQ(r->RunBackupTasks(QString(), 0, QThread::NormalPriority, iaNone), brWait);
    ASSERT_TRUE(r->ScheduleTimer().isActive());
    // The tray's "#2" and "#0": the timed slot still runs afterwards.
    r->RunBackupTasks(QStringLiteral("#2"), 1, QThread::NormalPriority, iaPrompt);
    EXPECT_TRUE(r->ScheduleTimer().isActive());
    r->RunBackupTasks(QStringLiteral("#0"), 1, QThread::NormalPriority, iaPrompt);
    EXPECT_TRUE(r->ScheduleTimer().isActive());
    // A forced "#" of a program that does not wait leaves it off, as does the end of the session.
    auto forced = runner();
    forced->RunBackupTasks(QStringLiteral("#"), 1, QThread::NormalPriority, iaNone);
    EXPECT_FALSE(forced->ScheduleTimer().isActive());
    r->RunBackupTasks(QString(), 2, QThread::NormalPriority, iaNone);
    EXPECT_FALSE(r->ScheduleTimer().isActive());
}

TEST_F(AutoRunnerTest, ALogoffAfterMidnightRunsWithYesterdaysDate)
{
    TAutoTask &t = useSlot(0, asLogoff);
    // 30 December 1899 is day zero, so this value holds nothing but the time of day, 18:00.
    t.NextTime = at(QDate(1899, 12, 30), 18);
    m_logon = at(firstMonday, 8);
    // 00:30 lies before 18:00, so taken as Tuesday's logoff the slot would not be due. The session
    // began on Monday, the run counts for Monday, and the next time is Tuesday at 18:00.
    m_now = at(firstMonday.addDays(1), 0, 30);
    runner()->RunBackupTasks(QString(), 2, QThread::NormalPriority, iaNone);
    ASSERT_EQ(m_runs.Calls.size(), 1u);
    EXPECT_NEAR(t.NextTime, at(firstMonday.addDays(1), 18), OneMs);
}

// Due on Wednesday, the slot lets the program end, since a later session can take care of it. Due
// on Tuesday, it returns brWait, as this session may last past midnight.
TEST_F(AutoRunnerTest, AFirstLogoffSlotKeepsTheProgramOnlyWhenDueTomorrow)
{
    for (int days : {2, 1}) {
        TAutoTask &t = useSlot(0, asWeekDay);
        t.NextTime = at(firstMonday.addDays(days));
        m_now = at(firstMonday, 9);
        EXPECT_EQ(runner()->RunBackupTasks(QString(), 0, QThread::NormalPriority, iaNone), days == 2 ? brOK : brWait);
    }
}

// The second slot fails and both writes fail. Run counts of 1 and 2 prove that each slot was
// written before the next one started, so an interruption would not lose the first result.
TEST_F(AutoRunnerTest, EachSlotIsWrittenRightAfterItsRunAndAFailedWriteIsReported)
{
    useSlot(0, asLogon);
    useSlot(5, asLogon);
    m_runs.FailingSlots[6] = ecDestNotFound;
    m_failWrites = true;
    EXPECT_EQ(runner()->RunBackupTasks(QString(), 0, QThread::NormalPriority, iaNone), brError);
    ASSERT_EQ(m_saved.size(), 2u);
    EXPECT_EQ(m_saved[0].Index, 0);
    EXPECT_EQ(m_saved[0].RunsBefore, 1);
    EXPECT_EQ(m_saved[0].ExitCode, ecSuccess);
    EXPECT_EQ(m_saved[1].Index, 5);
    EXPECT_EQ(m_saved[1].RunsBefore, 2);
    EXPECT_EQ(m_saved[1].ExitCode, ecDestNotFound);
    // Both messages come from the failed writes, as the recording run reports none itself. The
    // exit code stays that of the failed backup and is not replaced by the write error.
    EXPECT_EQ(m_messages.Errors.size(), 2);
    EXPECT_EQ(m_end.ExitCode, ecDestNotFound);
    EXPECT_EQ(slot(5).LastTime, 0) << "a failed run is not the last run";
    EXPECT_NEAR(slot(0).LastTime, m_now, OneMs);
}

// The status is already set before the start, yet the first slot runs: it is looked at after a
// run, and the second slot is then left out.
TEST_F(AutoRunnerTest, CancelAllStopsTheSlots)
{
    useSlot(0, asLogon);
    useSlot(1, asLogon);
    m_runs.Status = bsCancelAll;
    runner()->RunBackupTasks(QString(), 0, QThread::NormalPriority, iaNone);
    EXPECT_EQ(m_runs.Calls.size(), 1u);
}

} // namespace
