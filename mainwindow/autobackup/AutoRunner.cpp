/*
 * Picks the backup slots that are due and runs them. RunBackupTasks chooses a branch by mode, and
 * tmScheduleTimer serves the asDailyAt slots while the program stays up; both hand a slot to
 * runSlot. There GetAltStep, RunMissedFullBackup, TakeAltStep, doJob, AdvanceAltStep and saveSlot
 * follow in that order, which matters because they share the slot's AktZyk, WeekZyk, LastZyk and
 * LastTime. m_now and m_today are set once per call or timer pass and hold for its slots.
 */
#include "mainwindow/autobackup/AutoRunner.h"

#include "backup/context/RunPlan.h"
#include "foundation/system/WinApiUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "shell/StartDispatch.h"

#include <QCoreApplication>

namespace kv {

namespace {

constexpr ResString rsNotSetUp{"Automatic backup %u is not set up."};
constexpr int ScheduleIntervalMs = 10000;
// Marks a step that TakeAltStep must store in AktZyk before the run; the low 12 bits hold the
// step, so 0x1003 is step 3.
constexpr int StepFlag = 0x1000;
constexpr TDateTime OneSecond = 1.0 / 86400.0;
constexpr TDateTime TenthSecond = 0.1 / 86400.0;
constexpr TDateTime OneMinute = 1.0 / 1440.0;

// The Monday after the week of ADate.
TDateTime mondayAfter(TDateTime ADate)
{
    // Monday counts as 1: a Wednesday gives date - 3 + 8, five days on, and a Monday the Monday a
    // week later.
    return DatePart(ADate) - WeekdayOf(ADate) + 8;
}

// "#n" with n >= 1: n; "#0" and other numbers: 0; "#" and any other text: -1.
int slotNumber(const QString &ATasks)
{
    bool ok = false;
    const int n = ATasks.mid(1).trimmed().toInt(&ok);
    return ok ? std::max(n, 0) : -1;
}

} // namespace

// One slot of a branch: the date and kind it runs with, its interaction, whether it is a manual
// run (never skipped) and the branch's date update after a run that did not fail.
struct TAutoRunner::TSlotRun {
    int Index = 0;
    TDateTime Date = 0;
    TAutoStart Kind = asLogon;
    TInteraction InterAct = iaNone;
    bool Manual = false;
    std::function<void(TAutoTask &)> AfterRun;
};

TAutoRunner::TAutoRunner(TAutoTaskList ASlots, TRunEntries &ARuns, TEndState &AEnd, TRunMessages &AMessages,
                         TAutoRunnerHooks AHooks)
    : m_slots(ASlots), m_runs(ARuns), m_end(AEnd), m_messages(AMessages), m_hooks(std::move(AHooks))
{
    m_timer.setInterval(ScheduleIntervalMs);
    // The connection ends with m_timer, a member, so the captured this is not used after the
    // runner is gone.
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tmScheduleTimer(); });
    m_waitActive = m_slots.UpdateAutoFlags().WaitActive;
}

TDateTime TAutoRunner::now() const
{
    return m_hooks.Clock ? m_hooks.Clock() : NowDateTime();
}

// Not a pure query: in a whole-week cycle it may move WeekZyk on, and a second call before
// TakeAltStep could move it again. Call it once per run.
int TAutoRunner::GetAltStep(int AIndex, TDateTime ATime, TAutoStart AMode)
{
    TAutoTask &t = slot(AIndex);
    TSchedule &s = t.SchedProps;
    if (s.StepMode <= 0)
        return 0;
    if (s.StepMode == 1) {
        if (!(ATime > DatePart(t.LastTime) || AMode == asLogoff || AMode == asLogon))
            return -1;
        // A cycle that is not whole weeks counts runs: with NumZyk 5, step 3 leads to 4 and 5 to
        // 1. Without StepFlag, AktZyk changes only after the run, in AdvanceAltStep.
        if (s.NumZyk % 7 != 0)
            return s.AktZyk % s.NumZyk + 1;
        const int d = WeekdayOf(ATime);
        if (s.LastZyk == 1000)
            return s.SchedMode == smNormal || d == s.FullZyk + 1 ? d + StepFlag : -1;
        if (ATime + TimePart(t.NextTime) > t.LastTime) {
            // A weekday below the stored one means a new week. With NumZyk 14, AktZyk 5, LastZyk 5
            // and WeekZyk 0, a Monday sets WeekZyk to 1 and gives step 8; the remainder leads from
            // the last week back to the first.
            if (d + 7 * s.WeekZyk != s.LastZyk && d < s.AktZyk)
                s.WeekZyk = (s.WeekZyk + 1) % (s.NumZyk / 7);
            return d + 7 * s.WeekZyk + StepFlag;
        }
        return -1;
    }
    // ATime is a date at midnight, so the added second lets the Monday itself count as the new
    // week.
    const bool newWeek = ATime + OneSecond > mondayAfter(t.LastTime);
    if (s.StepMode == 2) {
        if (s.LastZyk == 1000 || !newWeek)
            return s.AktZyk + StepFlag;
        return s.AktZyk % s.NumZyk + 1 + StepFlag;
    }
    if (s.LastZyk == 1000)
        return s.AktZyk + StepFlag;
    if (t.BuProcess() == asLogon || t.BuProcess() == asDaily || t.BuProcess() == asLogoff)
        return newWeek ? s.AktZyk % s.NumZyk + 1 + StepFlag : -1;
    // Other kinds take a step only up to the first weekday in the mask: with Tuesday and Friday
    // set, Friday gives -1. An empty mask leaves e at 0 and gives -1 on every day.
    int e = 0;
    for (int day = 1; day <= 7 && e == 0; ++day) {
        if (WeekdayInMask(t.WeekDay, day))
            e = day;
    }
    return e < WeekdayOf(ATime + OneSecond) ? -1 : s.AktZyk % s.NumZyk + 1 + StepFlag;
}

// Stores a flagged step before the run because doJob copies SchedProps for it. In StepMode 1 the
// flag occurs only in whole-week cycles, where AdvanceAltStep works from AktZyk and needs the
// result just to be above 0.
int TAutoRunner::TakeAltStep(int AIndex, int AStep)
{
    TSchedule &s = slot(AIndex).SchedProps;
    if (AStep > StepFlag && s.StepMode > 0) {
        s.AktZyk = AStep & 0xFFF;
        if (s.StepMode == 1)
            return s.AktZyk + 1;
    }
    return AStep;
}

void TAutoRunner::AdvanceAltStep(int AIndex, int AStep)
{
    TSchedule &s = slot(AIndex).SchedProps;
    if (AStep <= 0 || s.StepMode <= 0)
        return;
    if (s.StepMode == 1 && s.NumZyk % 7 == 0) {
        // During the run AktZyk counts through all weeks; afterwards it is split into week and
        // weekday: step 10 becomes WeekZyk 1 and AktZyk 3.
        s.WeekZyk = (s.AktZyk - 1) / 7;
        s.AktZyk = (s.AktZyk - 1) % 7 + 1;
    } else {
        s.AktZyk = ((AStep & 0xFFF) - 1) % s.NumZyk + 1;
    }
}

bool TAutoRunner::missedFullBackup(const TAutoTask &ASlot, TDateTime ATime) const
{
    const TSchedule &s = ASlot.SchedProps;
    if (s.StepMode == 1 && s.NumZyk % 7 == 0) {
        const int d = WeekdayOf(ATime);
        if (d == s.FullZyk + 1 || s.LastZyk == 1000)
            return false;
        if (s.LastZyk == 0 || ASlot.LastTime <= 0)
            return true;
        // Decided on dates, whatever the order of the three weekdays: the last full-backup day
        // before today lies after the last run.
        const TDateTime lastFullDay = DatePart(ATime) - ((d - (s.FullZyk + 1) + 7) % 7);
        // With FullZyk 4 (Friday) and today a Wednesday, (3 - 5 + 7) % 7 goes back 5 days to
        // Friday. A last run on that Friday is not a miss, hence the strict comparison.
        return lastFullDay > DatePart(ASlot.LastTime);
    }
    // Compares the cycles of the last run and the stored step: with NumZyk 5, LastZyk 7 and AktZyk
    // 3 give 1 and 0, a miss. A stored step that is first in its cycle rules it out.
    return (s.LastZyk - 1) / s.NumZyk != (s.AktZyk - 1) / s.NumZyk && s.AktZyk % s.NumZyk != 1;
}

// Lends the slot a full step for one doJob call, then restores AktZyk and LastTime so that the
// regular run starts from the earlier values; LastZyk stays as the extra run left it. It comes
// before TakeAltStep because missedFullBackup judges by the step stored so far.
void TAutoRunner::RunMissedFullBackup(int AIndex, TDateTime ATime, TInteraction AInterAct)
{
    TAutoTask &t = slot(AIndex);
    TSchedule &s = t.SchedProps;
    if (s.SchedMode == smNormal || s.StepMode <= 0 || !missedFullBackup(t, ATime))
        return;
    const int keptStep = s.AktZyk;
    const TDateTime keptLastTime = t.LastTime;
    if (s.NumZyk % 7 == 0 && s.StepMode == 1) {
        const int full = s.FullZyk + 1;
        // From smDiff2 on, the week matters too: before the full weekday, the last full day lay in
        // the other week. With full 5 and WeekZyk 1, a Wednesday gives step 5 and a Saturday step
        // 12.
        s.AktZyk = s.SchedMode < smDiff2 ? full
                   : WeekdayOf(ATime) < full ? full + 7 * (1 - s.WeekZyk)
                                             : full + 7 * s.WeekZyk;
    } else {
        s.AktZyk = 1;
    }
    doJob(AIndex, AInterAct == iaNone ? t.AutoEnd : AInterAct);
    s.AktZyk = keptStep;
    t.LastTime = keptLastTime;
}

// The job gets a copy of the schedule, and only LastZyk and LastTime are taken back from it.
// ExitCode is cleared first so that saveSlot gets this slot's own result, while m_firstFailure
// keeps the first failure across slots.
TBuResult TAutoRunner::doJob(int AIndex, TInteraction AInterAct)
{
    TAutoTask &t = slot(AIndex);
    TAutoRunInfo info;
    info.TaskName = t.TaskName;
    info.Sched = t.SchedProps;
    info.StartKind = t.BuProcess();
    info.LastTime = t.LastTime;
    m_end.SetExitCode(ecSuccess, 0);
    TBuResult r;
    do {
        // Jobs are numbered from 1, slots from 0. The cap is QThread::TimeCriticalPriority and
        // keeps out InheritPriority, which is 7.
        r = m_runs.DoBackupJob(AIndex + 1, AInterAct, QThread::Priority(std::min<int>(t.ThPr, 6)), t.TaskPath(), &info);
    } while (r == brRepeat);
    t.SchedProps.LastZyk = info.Sched.LastZyk;
    t.LastTime = info.LastTime;
    if (m_end.ExitCode != ecSuccess && m_firstFailure == ecSuccess)
        m_firstFailure = m_end.ExitCode;
    return r;
}

void TAutoRunner::saveSlot(int AIndex, TInteraction AInterAct)
{
    if (!m_hooks.SaveSlot)
        return;
    const IniWriteError error = m_hooks.SaveSlot(AIndex, slot(AIndex), m_end.ExitCode, m_runs.BuStatus() == bsOK);
    if (error)
        m_messages.ShowError(error.message, AInterAct);
}

// A skipped slot leaves AResult untouched, so callers preset it to brOK. A manual run goes on even
// with step -1: it uses the stored step, with no catch-up and no advance. After brError, AfterRun
// and AdvanceAltStep are left out, but the slot is still saved.
bool TAutoRunner::runSlot(const TSlotRun &ARun, TBuResult &AResult)
{
    TAutoTask &t = slot(ARun.Index);
    int s = GetAltStep(ARun.Index, ARun.Date, ARun.Kind);
    if (s < 0 && !ARun.Manual)
        return false;
    if (s > 0) {
        RunMissedFullBackup(ARun.Index, ARun.Date, iaNone);
        s = TakeAltStep(ARun.Index, s);
    }
    const TInteraction interAct = ARun.InterAct == iaNone ? t.AutoEnd : ARun.InterAct;
    AResult = doJob(ARun.Index, interAct);
    if (AResult != brError) {
        if (ARun.AfterRun)
            ARun.AfterRun(t);
        AdvanceAltStep(ARun.Index, s);
    }
    saveSlot(ARun.Index, interAct);
    return true;
}

// "#3" runs the slot at index 2, active or not; -1 takes the active slots and the asByRequest
// slots scheduled for today, 0 only the latter. No AfterRun is passed, so NextTime is not moved on
// here.
TBuResult TAutoRunner::runTaskNumber(const QString &ATasks, TInteraction AInterAct)
{
    const int n = slotNumber(ATasks);
    if (n >= 1) {
        const TAutoTask *t = m_slots.Slot(n - 1);
        if (!t || !t->InUse()) {
            m_end.SetExitCode(ecTaskNotFound, 0);
            m_messages.ShowError(SafeFormat(rsNotSetUp, n), AInterAct);
            return brError;
        }
        TBuResult r = brOK;
        runSlot({n - 1, m_today, asLogon, AInterAct, true, {}}, r);
        return r;
    }
    TBuResult result = brOK;
    for (int i = 0; i < m_slots.Count(); ++i) {
        const TAutoTask &t = slot(i);
        const bool byRequestToday = t.BuProcess() == asByRequest && t.WeekdayInSchedule(m_today);
        if (!t.InUse() || !((n < 0 && t.IsActive()) || byRequestToday))
            continue;
        TBuResult r = brOK;
        runSlot({i, m_today, asLogon, AInterAct, true, {}}, r);
        if (r == brError)
            result = brError;
        if (m_runs.BuStatus() == bsCancelAll)
            break;
    }
    return result;
}

TBuResult TAutoRunner::runAtStart()
{
    if (m_hooks.RebuildTrayMenu)
        m_hooks.RebuildTrayMenu();
    bool pending = false;
    TBuResult result = brOK;
    for (int i = 0; i < m_slots.Count(); ++i) {
        TAutoTask &t = slot(i);
        TBuResult r = brOK;
        if (!t.InUse())
            continue;
        const TSlotRun run{i, m_today, t.BuProcess(), iaNone, false, {}};
        switch (t.BuProcess()) {
        case asLogon: runSlot(run, r); break;
        case asDaily:
            if (DatePart(t.LastTime) < m_today)
                runSlot(run, r);
            break;
        case asDailyAt:
            if (m_now > t.NextTime) {
                // Today only while its time is still ahead: a time already passed would be run by
                // the timer's first tick, besides or instead of the catch-up.
                const TDateTime day = m_today + TimePart(t.NextTime) > m_now ? m_today : m_today + 1;
                // Yesterday 22:00 seen at 08:00 searches from today 22:00, but 06:00 searches from
                // tomorrow. It is set before the run so that saveSlot writes the new time even
                // after a failure.
                t.NextTime = NextScheduledDay(day + TimePart(t.NextTime), t.WeekDay, true);
                if (t.RunIfMissed)
                    runSlot(run, r);
            }
            pending = true;
            break;
        case asLogoff: pending = true; break;
        case asWeekly:
            if (m_today + OneSecond > t.NextTime && (t.RunIfMissed || t.WeekdayInSchedule(m_today))) {
                TSlotRun weekly = run;
                weekly.AfterRun = [this](TAutoTask &s) { s.NextTime = NextScheduledDay(m_today + TenthSecond, s.WeekDay, false); };
                runSlot(weekly, r);
            }
            break;
        case asWeekDay:
            if (DatePart(t.NextTime) < m_today) {
                if (t.RunIfMissed)
                    runSlot(run, r);
                else
                    t.NextTime = NextScheduledDay(m_today + TenthSecond, t.WeekDay, true);
            }
            // These slots also run at the end of the session, so one dated today or tomorrow asks
            // for brWait; an overdue date gives a negative difference and counts too.
            pending = pending || DatePart(t.NextTime) - m_today < 2;
            break;
        default: break;
        }
        if (r == brError)
            result = brError;
        if (m_runs.BuStatus() == bsCancelAll)
            break;
    }
    // brWait replaces brError as well; the failure still reaches the caller through ExitCode,
    // which RunBackupTasks restores from m_firstFailure.
    if (pending && (result == brOK || result == brError))
        result = brWait;
    if (m_waitActive)
        m_timer.start();
    return result;
}

TBuResult TAutoRunner::runAtSessionEnd()
{
    m_end.FailedTask = 0;
    TBuResult result = brOK;
    // The session began on an earlier day, so its logoff slots count for yesterday: ending on the
    // 5th at 01:00, they run with the 4th and get a NextTime on the 5th.
    const bool late = m_hooks.LogonTime > 0 && DatePart(m_hooks.LogonTime) < m_today;
    for (int i = 0; i < m_slots.Count(); ++i) {
        TAutoTask &t = slot(i);
        TBuResult r = brOK;
        if (!t.InUse())
            continue;
        if (t.BuProcess() == asLogoff) {
            const bool due = late || TimePart(m_now) >= TimePart(t.NextTime) || TimePart(t.NextTime) < OneMinute;
            const TDateTime date = late ? m_today - 1 : m_today;
            if (due)
                runSlot({i, date, asLogoff, iaNone, false,
                         [date](TAutoTask &s) { s.NextTime = date + TimePart(s.NextTime) + 1; }},
                        r);
        } else if (t.BuProcess() == asWeekDay && m_today + OneSecond > t.NextTime) {
            runSlot({i, m_today, asWeekDay, iaNone, false,
                     [this](TAutoTask &s) { s.NextTime = NextScheduledDay(m_today + TenthSecond, s.WeekDay, false); }},
                    r);
        }
        if (r == brError)
            result = brError;
        // Recorded per slot because the next doJob clears ExitCode; a later success leaves this
        // LastError standing.
        if (m_end.ExitCode != ecSuccess)
            m_end.LastError = LastErrorValue(m_end.FailedTask, m_end.ExitCode);
        if (m_runs.BuStatus() == bsCancelAll)
            break;
    }
    return result;
}

TBuResult TAutoRunner::RunBackupTasks(const QString &ATasks, int AMode, QThread::Priority APriority,
                                      TInteraction AInterAct)
{
    (void)APriority; // each slot runs at its own priority
    // Read once, so the slots are judged by the same day even when runs last past midnight.
    m_now = now();
    m_today = DatePart(m_now);
    m_firstFailure = ecSuccess;
    m_end.SetExitCode(ecSuccess, 0);
    TBuResult result = brOK;
    if (AMode == 4) {
        const QStringList tasks = SplitTaskList(ATasks);
        if (m_hooks.EditTask)
            m_hooks.EditTask(tasks.isEmpty() ? QString() : CommandLineTaskFile(tasks.first(), QStringLiteral("buj")));
        return brOK;
    }
    // Runs by request pause the timer; a resident program (or one with its window) goes on
    // running its timed slots afterwards. The end of the session leaves it off.
    const bool timerWasOn = m_timer.isActive() || m_windowAttached;
    if (AMode == 1 || AMode == 2)
        m_timer.stop();
    if (AMode == 1) {
        result = runTaskNumber(ATasks, AInterAct);
        if (timerWasOn)
            m_timer.start();
    } else if (AMode == 2) {
        result = runAtSessionEnd();
    } else {
        result = runAtStart();
        // An automatic start handed over to a program with its window changes what the page shows.
        if (m_slotsRan)
            m_slotsRan();
    }
    // A later success must not hide an earlier failure from the program's exit code.
    if (m_end.ExitCode == ecSuccess && m_firstFailure != ecSuccess)
        m_end.ExitCode = m_firstFailure;
    return result;
}

// Starts no timer itself; runAtStart reads the flag, so set it before the start run.
void TAutoRunner::SetWaitActive(bool AWait)
{
    m_waitActive = AWait;
}

void TAutoRunner::AttachWindow(std::function<void()> ASlotsRan)
{
    m_windowAttached = true;
    // Sets the first look, so that tmScheduleTimer treats earlier times as missed.
    if (m_lastLook == 0)
        m_lastLook = now();
    m_slotsRan = std::move(ASlotsRan);
    if (!m_taskActive && !m_timer.isActive())
        m_timer.start();
}

void TAutoRunner::tmScheduleTimer()
{
    if (!m_waitActive && !m_windowAttached)
        return;
    if (m_taskActive || m_runs.RunActive())
        return;
    m_timer.stop();
    m_end.SetExitCode(ecSuccess, 0);
    m_taskActive = true;
    m_now = now();
    m_today = DatePart(m_now);
    bool ran = false;
    for (int i = 0; i < m_slots.Count(); ++i) {
        TAutoTask &t = slot(i);
        if (!t.InUse() || t.BuProcess() != asDailyAt || m_now < t.NextTime)
            continue;
        // An old date whose time is still ahead today is only moved up: yesterday 22:00 seen at
        // 08:00 becomes today 22:00.
        if (t.WeekdayInSchedule(m_today) && TimePart(t.NextTime) > TimePart(m_now)) {
            t.NextTime = m_today + TimePart(t.NextTime);
            continue;
        }
        // A time already past when the schedule was last looked at was missed (the program
        // was not running): it is run only as a catch-up.
        const bool missed = m_lastLook > 0 && t.NextTime < m_lastLook;
        // Moved on before the run, so a failed run does not come due again at the next tick. After
        // a look at 10:00:00, a time of 10:00:04 is on time, 09:00 was missed.
        t.NextTime = NextScheduledDay(m_today + 1 + TimePart(t.NextTime), t.WeekDay, true);
        if (missed && !t.RunIfMissed)
            continue;
        TBuResult r = brOK;
        runSlot({i, m_today, asDailyAt, t.AutoEnd, false, {}}, r);
        ran = true;
    }
    // This is when the pass began, not when it ended: a time reached during a long run is later
    // than this and is not taken as missed at the next tick.
    m_lastLook = m_now;
    m_taskActive = false;
    m_timer.start();
    if (ran && m_slotsRan)
        m_slotsRan();
}

TAutoBackupParts AutoBackupParts()
{
    TAutoBackupParts parts;
    parts.MakeAutoTask = [](const QString &APath) { return std::make_unique<TAutoTask>(APath); };
    parts.MakeRunner = [](const TAutoBackupContext &AContext) -> std::unique_ptr<TAutoBackupService> {
        TAutoRunnerHooks hooks;
        const QDateTime logon = GetLogonTime();
        // An unknown logon time becomes 0, which runAtSessionEnd treats as a session begun today.
        hooks.LogonTime = logon.isValid() ? DateAndTimeToDateTime(logon.date(), logon.time()) : 0;
        const QString iniName = AContext.IniName;
        hooks.SaveSlot = [iniName](int AIndex, TAutoTask &ASlot, int AExitCode, bool ASucceeded) {
            return SaveAutoTask(iniName, AIndex, ASlot, AExitCode, ASucceeded);
        };
        hooks.RebuildTrayMenu = AContext.RebuildTrayMenu;
        hooks.EditTask = AContext.EditTask;
        // The runner keeps references to Runs, End and Messages, so they must outlive it.
        auto runner = std::make_unique<TAutoRunner>(TAutoTaskList(*AContext.Slots), *AContext.Runs, *AContext.End,
                                                    *AContext.Messages, std::move(hooks));
        runner->SetWaitActive(runner->WaitActive() || AContext.KeepResident);
        return runner;
    };
    return parts;
}

} // namespace kv
