/*
 * Checks nextRun in two ways: against systemd's own calendar arithmetic where OnCalendar= can
 * express the trigger, and against runs worked out by hand for intervals, repetitions and similar
 * cases. ourRuns feeds each result back in as the next starting point, while systemdRuns parses
 * the output of systemd-analyze, so both yield lists of times that compare directly. Both sides
 * rely on the process running in UTC. The last test covers latestRun, which looks back over a
 * span, and nextRunOfTask, which looks across several triggers.
 */
#include "scheduler/backends/CalendarText.h"
#include "scheduler/store/NextRun.h"
#include "scheduler/tests/SchedulerTestSupport.h"
#include "testsupport/TestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>


using namespace kv::sched;

namespace {

// Built during static initialisation, before a test body reads a time. The time strings here carry
// no zone and are read as local time, which this makes UTC.
const kvtest::UtcZone utcZone;

QDateTime t(const char *text) { return kvtest::at(text); }

using kvtest::trigger;

QList<QDateTime> ourRuns(const TriggerData &data, QDateTime after, int count)
{
    // Each answer becomes the next starting point, so nextRun has to return a time strictly later
    // than the one given, or the same run would repeat. An invalid time means no further run, so
    // the list can be shorter than count.
    QList<QDateTime> runs;
    for (int i = 0; i < count; ++i) {
        after = nextRun(data, after);
        if (!after.isValid())
            break;
        runs << after;
    }
    return runs;
}

// The next elapses systemd computes for one OnCalendar= expression from base.
QList<QDateTime> systemdRuns(const QString &calendar, const QDateTime &base, int count)
{
    const kvtest::ToolResult r = kvtest::runTool(
        QStringLiteral("systemd-analyze"),
        {QStringLiteral("calendar"), QStringLiteral("--iterations=%1").arg(count),
         QStringLiteral("--base-time=%1").arg(base.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))), calendar});
    // An ASSERT may only stand in a function returning void, so after a failure the parsing below
    // still goes on.
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    QList<QDateTime> runs;
    // Captures date and time without the weekday before them and the zone after them. An
    // expression with no run left prints "never", which does not match and adds nothing.
    static const QRegularExpression line(QStringLiteral("(?:Next elapse|Iter\\. #\\d+): \\w+ (\\S+ \\S+)"));
    for (const QString &text : QString::fromUtf8(r.out).split(u'\n')) {
        const auto m = line.match(text);
        if (m.hasMatch())
            runs << QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    return runs;
}

// Merged runs of several expressions (a monthly trigger with days and the last day has two).
QList<QDateTime> systemdRuns(const QStringList &calendars, const QDateTime &base, int count)
{
    // The first count runs of the merged list are surely among the first count of each expression.
    // Sorting must come before unique, which removes only neighbours: the 28th and the last day of
    // February 2027 both give 2027-02-28 08:00, kept once.
    QList<QDateTime> all;
    for (const QString &calendar : calendars)
        all += systemdRuns(calendar, base, count);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all.mid(0, count);
}

} // namespace

TEST(NextRun, AgreesWithSystemdForWhatOnCalendarSays)
{
    if (!kvtest::havePeer(QStringLiteral("systemd-analyze")))
        KV_SKIP_WITHOUT_PEER("systemd-analyze missing");
    struct Row {
        const char *name;
        std::shared_ptr<TriggerData> data;
    };
    std::vector<Row> rows;
    rows.push_back({"one time", trigger(TriggerTime, "2027-03-04T05:06:00")});
    rows.push_back({"daily", trigger(TriggerDaily, "2025-01-01T10:30:00")});
    {
        auto w = trigger(TriggerWeekly, "2025-01-01T07:15:00");
        w->daysOfWeek = 0x22; // Monday, Friday
        rows.push_back({"weekly", w});
    }
    {
        auto m = trigger(TriggerMonthly, "2025-01-01T23:59:00");
        m->daysOfMonth = (1u << 0) | (1u << 14) | (1u << 30); // 1, 15, 31
        m->monthsOfYear = 0xFFF;
        rows.push_back({"monthly on days", m});
    }
    {
        auto m = trigger(TriggerMonthly, "2025-01-01T08:00:00");
        m->daysOfMonth = 1u << 27; // 28
        m->runOnLastDayOfMonth = true;
        m->monthsOfYear = 0x2 | 0x800; // February, December
        rows.push_back({"monthly with the last day", m});
    }
    {
        auto m = trigger(TriggerMonthlyDow, "2025-01-01T12:00:00");
        m->weeksOfMonth = 0x1 | 0x4; // first, third
        m->daysOfWeek = 0x41;        // Sunday, Saturday
        // January to June, January being bit 0. From December 2026 the first runs are Saturday 2
        // and Sunday 3 January 2027.
        m->monthsOfYear = 0x3F;
        rows.push_back({"monthly on weekdays", m});
    }
    // From the first base the runs cross a year end, from the second a 29 February. The one-time
    // run of 4 March 2027 lies between the two, so that row alone may have no run.
    for (const char *base : {"2026-12-12T22:00:00", "2028-02-27T09:00:00"}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) + " from " + base);
            const QStringList calendars = onCalendarOf(*row.data);
            ASSERT_FALSE(calendars.isEmpty());
            const QList<QDateTime> expected = systemdRuns(calendars, t(base), 5);
            EXPECT_FALSE(expected.isEmpty() && QString::fromLatin1(row.name) != QLatin1String("one time"));
            // When systemd finds no run, five are still asked for, so that a run wrongly found by
            // nextRun shows against the empty list.
            EXPECT_EQ(ourRuns(*row.data, t(base), int(expected.size()) ? int(expected.size()) : 5), expected)
                << qPrintable(calendars.join(QStringLiteral(" | ")));
        }
    }
}

TEST(NextRun, HandComputedRunsOfWhatNeedsTheGate)
{
    struct Row {
        const char *name;
        std::shared_ptr<TriggerData> data;
        const char *after;
        std::vector<const char *> runs;
    };
    std::vector<Row> rows;
    {
        auto d = trigger(TriggerDaily, "2026-01-30T06:00:00");
        // Days count on from the start date, not from the first of the month: 30 January, then 2,
        // 5 and 8 February.
        d->daysInterval = 3;
        rows.push_back({"every third day across a month end", d, "2026-02-01T00:00:00",
                        {"2026-02-02T06:00:00", "2026-02-05T06:00:00", "2026-02-08T06:00:00"}});
    }
    {
        // Weeks count from the week (Sunday first) of the start date.
        auto w = trigger(TriggerWeekly, "2026-01-07T20:00:00"); // a Wednesday
        // The start week begins on Sunday 4 January, so the weeks of 18 January and 1 February
        // count and that of 11 January does not. Monday 5 January is in a counted week but before
        // the start.
        w->weeksInterval = 2;
        w->daysOfWeek = 0x02 | 0x08; // Monday, Wednesday
        rows.push_back({"every second week", w, "2026-01-01T00:00:00",
                        {"2026-01-07T20:00:00", "2026-01-19T20:00:00", "2026-01-21T20:00:00", "2026-02-02T20:00:00"}});
    }
    {
        auto m = trigger(TriggerMonthlyDow, "2026-01-01T09:00:00");
        // The last Friday has no fixed number: it is the fifth in January 2026 and the fourth in
        // February and March.
        m->runOnLastWeekOfMonth = true;
        m->daysOfWeek = 0x20; // Friday
        m->monthsOfYear = 0xFFF;
        rows.push_back({"last Friday", m, "2026-01-01T00:00:00",
                        {"2026-01-30T09:00:00", "2026-02-27T09:00:00", "2026-03-27T09:00:00"}});
    }
    {
        auto d = trigger(TriggerDaily, "2026-03-01T10:00:00");
        d->endBoundary = QStringLiteral("2026-03-03T10:00:00");
        rows.push_back({"end boundary", d, "2026-02-01T00:00:00", {"2026-03-01T10:00:00", "2026-03-02T10:00:00"}});
    }
    {
        auto d = trigger(TriggerDaily, "2026-03-01T10:00:00");
        // The end of the duration is no run itself: 11:00 is 10:00 plus one hour, so after 10:30
        // comes the next day's start.
        d->repetitionInterval = QStringLiteral("PT30M");
        d->repetitionDuration = QStringLiteral("PT1H");
        rows.push_back({"repetition with a duration", d, "2026-03-01T10:00:00",
                        {"2026-03-01T10:30:00", "2026-03-02T10:00:00", "2026-03-02T10:30:00"}});
    }
    {
        auto d = trigger(TriggerTime, "2026-03-01T10:00:00");
        // Without a duration a single start repeats for ever, on the quarter hours counted from
        // 10:00 on 1 March.
        d->repetitionInterval = QStringLiteral("PT15M");
        rows.push_back({"repetition without end", d, "2026-05-01T23:50:00",
                        {"2026-05-02T00:00:00", "2026-05-02T00:15:00"}});
    }
    {
        auto d = trigger(TriggerDaily, "2026-03-01T23:00:00");
        // Starts at 23:00, 00:00 and 01:00. The run at 01:00 on 2 March belongs to the start of
        // the day before, so the calculator has to look back past midnight.
        d->repetitionInterval = QStringLiteral("PT1H");
        d->repetitionDuration = QStringLiteral("PT3H");
        rows.push_back({"repetition past midnight", d, "2026-03-02T00:30:00",
                        {"2026-03-02T01:00:00", "2026-03-02T23:00:00"}});
    }
    {
        auto d = trigger(TriggerTime, "2026-03-01T10:00:00");
        d->randomDelay = QStringLiteral("PT1H"); // the earliest start is given
        rows.push_back({"one time with random delay", d, "2026-01-01T00:00:00", {"2026-03-01T10:00:00"}});
    }
    {
        auto m = trigger(TriggerMonthly, "2026-01-01T08:00:00");
        // February is allowed by the months but has no 31st; it is skipped, not moved to its last
        // day.
        m->daysOfMonth = 1u << 30; // the 31st exists in some months only
        m->monthsOfYear = 0x1 | 0x2 | 0x4;
        rows.push_back({"31st", m, "2026-01-01T00:00:00", {"2026-01-31T08:00:00", "2026-03-31T08:00:00", "2027-01-31T08:00:00"}});
    }
    rows.push_back({"logon has no clock", trigger(TriggerLogon, "2026-01-01T00:00:00"), "2026-01-01T00:00:00", {}});
    rows.push_back({"no start boundary", trigger(TriggerDaily, ""), "2026-01-01T00:00:00", {}});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QList<QDateTime> expected;
        for (const char *run : row.runs)
            expected << t(run);
        EXPECT_EQ(ourRuns(*row.data, t(row.after), int(row.runs.size()) + 1).mid(0, int(row.runs.size())), expected);
        // With no runs listed, the comparison above sets two empty lists against each other
        // whatever nextRun returns, so these rows need a check of their own.
        if (row.runs.empty()) {
            EXPECT_FALSE(nextRun(*row.data, t(row.after)).isValid());
        }
    }
}

TEST(NextRun, LatestRunAndTheTaskWideNextRun)
{
    auto d = trigger(TriggerDaily, "2026-03-01T10:00:00");
    // The lower bound is exclusive: the run at exactly 10:00 on 3 March counts in the first call
    // but not in the second, where it is the bound itself and the next run comes after the upper
    // one.
    EXPECT_EQ(latestRun(*d, t("2026-03-01T00:00:00"), t("2026-03-04T09:00:00")), t("2026-03-03T10:00:00"));
    EXPECT_FALSE(latestRun(*d, t("2026-03-03T10:00:00"), t("2026-03-04T09:00:00")).isValid());

    TaskDefinitionData task;
    auto later = trigger(TriggerDaily, "2026-03-01T12:00:00");
    auto disabled = trigger(TriggerDaily, "2026-03-01T08:00:00");
    disabled->enabled = false;
    // The trigger at 12:00 stands first in the list, yet 10:00 is the answer: the earliest run
    // counts, not the order of the triggers.
    task.triggers = {later, d, disabled};
    EXPECT_EQ(nextRunOfTask(task, t("2026-03-02T09:00:00")), t("2026-03-02T10:00:00"));
}
