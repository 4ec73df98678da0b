/*
 * Finds the start times of clock triggers by walking the calendar day by day. A day that fits the
 * trigger's kind is joined with the start boundary's time of day, and the repetition then carries
 * that base past the asked moment; the earliest result before the end boundary wins. The other two
 * searches build on this one: one steps it from run to run, the other takes the minimum over a
 * task's enabled triggers. An invalid QDateTime means "no run", so test results with isValid
 * before comparing them.
 */
#include "scheduler/store/NextRun.h"

#include "scheduler/store/TaskTimes.h"

#include <limits>

namespace kv::sched {

namespace {

// Bounds the day walk, so a trigger that can match no day, such as one with an empty month mask,
// still comes to an end.
constexpr int SearchDays = 4000;

// The Sunday on or before d. Qt numbers Monday 1 to Sunday 7, so a Wednesday goes back 3 days and
// a Sunday 0.
QDate weekStart(const QDate &d) { return d.addDays(-(d.dayOfWeek() % 7)); }

bool dayMatches(const TriggerData &t, const QDate &start, const QDate &d)
{
    const int weekday = d.dayOfWeek() % 7; // 0 Sunday, as the masks count
    switch (t.type) {
    case TriggerDaily:
        return start.daysTo(d) % qMax<qint64>(1, t.daysInterval) == 0;
    case TriggerWeekly:
        // Weeks count from Sunday to Sunday, not from the start day. With a Wednesday start and an
        // interval of 2, the next Monday is already week 1 and fails, and the Monday after it is
        // week 2 and fits.
        return (t.daysOfWeek & (1 << weekday))
               && (weekStart(start).daysTo(weekStart(d)) / 7) % qMax(1, t.weeksInterval) == 0;
    case TriggerMonthly: {
        if (!(t.monthsOfYear & (1 << (d.month() - 1))))
            return false;
        const bool last = d.day() == d.daysInMonth() && (t.runOnLastDayOfMonth || (t.daysOfMonth & 0x80000000u));
        return last || (t.daysOfMonth & (1u << (d.day() - 1)));
    }
    case TriggerMonthlyDow: {
        if (!(t.monthsOfYear & (1 << (d.month() - 1))) || !(t.daysOfWeek & (1 << weekday)))
            return false;
        // Days 1 to 7 give 0 and days 8 to 14 give 1. Days 29 to 31 give 4, which can match
        // through the last-week test alone.
        const int week = (d.day() - 1) / 7;
        const bool lastWeek = d.day() + 7 > d.daysInMonth() && (t.runOnLastWeekOfMonth || (t.weeksOfMonth & 0x10));
        return lastWeek || (week < 4 && (t.weeksOfMonth & (1 << week)));
    }
    default:
        return false;
    }
}

// The first start of the repetition of base b after After, before b + duration (duration 0:
// without end).
QDateTime firstInWindow(const QDateTime &b, const QDateTime &after, qint64 interval, qint64 duration)
{
    if (b > after)
        return b;
    if (interval <= 0)
        return QDateTime();
    const qint64 behind = b.secsTo(after);
    // The added step keeps the result strictly after the asked moment: base 08:00, interval 3600
    // and after 10:00 give 7200 / 3600 + 1 = 3 steps, so 11:00. A duration of 10800 would rule
    // that start out.
    const qint64 steps = behind / interval + 1;
    const qint64 offset = steps * interval;
    if (duration > 0 && offset >= duration)
        return QDateTime();
    return b.addSecs(offset);
}

} // namespace

bool hasClock(const TriggerData &t)
{
    return t.type >= TriggerTime && t.type <= TriggerMonthlyDow;
}

QDateTime nextRun(const TriggerData &t, const QDateTime &after)
{
    if (!hasClock(t))
        return QDateTime();
    const QDateTime start = IsoStrToLocal(t.startBoundary);
    if (!start.isValid())
        return QDateTime();
    const QDateTime end = IsoStrToLocal(t.endBoundary);
    const qint64 interval = DurationToSeconds(t.repetitionInterval);
    const qint64 duration = interval > 0 ? DurationToSeconds(t.repetitionDuration) : 0;
    auto withinEnd = [&](const QDateTime &c) { return c.isValid() && (!end.isValid() || c < end); };

    if (t.type == TriggerTime) {
        const QDateTime c = firstInWindow(start, after, interval, duration);
        return withinEnd(c) ? c : QDateTime();
    }

    // A repetition reaches back from earlier days into After; without end it reaches from the start.
    QDate first = start.date();
    if (interval <= 0 || duration > 0) {
        // A duration of 86400 gives a reach of 2 days, so a base from before After whose window is
        // still open is not missed.
        const qint64 reach = duration / 86400 + 1;
        first = qMax(first, after.date().addDays(-reach));
    }
    const QDate last = qMax(first, after.date()).addDays(SearchDays);
    QDateTime best;
    for (QDate d = first; d <= last; d = d.addDays(1)) {
        if (!dayMatches(t, start.date(), d))
            continue;
        const QDateTime b(d, start.time());
        // Bases rise with the day and no repetition start precedes its base, so later days cannot
        // beat best.
        if (best.isValid() && b >= best)
            break;
        if (end.isValid() && b >= end)
            break;
        const QDateTime c = firstInWindow(b, after, interval, duration);
        if (withinEnd(c) && (!best.isValid() || c < best))
            best = c;
    }
    return best;
}

QDateTime latestRun(const TriggerData &t, const QDateTime &notBefore, const QDateTime &at)
{
    QDateTime found;
    QDateTime cursor = notBefore;
    for (int i = 0; i < 100000; ++i) {
        const QDateTime c = nextRun(t, cursor);
        if (!c.isValid() || c > at)
            break;
        found = c;
        // nextRun looks strictly after the cursor, so each round moves on to a later run.
        cursor = c;
    }
    return found;
}

QDateTime nextRunOfTask(const TaskDefinitionData &task, const QDateTime &after)
{
    QDateTime best;
    for (const auto &t : task.triggers) {
        if (!t->enabled)
            continue;
        const QDateTime c = nextRun(*t, after);
        if (c.isValid() && (!best.isValid() || c < best))
            best = c;
    }
    return best;
}

} // namespace kv::sched
