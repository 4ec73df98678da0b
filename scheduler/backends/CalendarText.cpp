#include "scheduler/backends/CalendarText.h"

#include "scheduler/store/TaskTimes.h"

#include <QDateTime>

namespace kv::sched {

namespace {

const char *const SystemdDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// "1,3,12" of the set bits (value = bit + base); "*" when none or all count bits are set.
QString bitList(quint32 mask, int count, int base)
{
    const quint32 all = count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
    if ((mask & all) == 0 || (mask & all) == all)
        return QStringLiteral("*");
    QStringList items;
    for (int bit = 0; bit < count; ++bit)
        if (mask & (1u << bit))
            items << QString::number(bit + base);
    return items.join(u',');
}

QString twoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QChar(u'0')); }

QString dayNames(qint32 mask)
{
    QStringList names;
    for (int bit = 0; bit < 7; ++bit)
        if (mask & (1 << bit))
            names << QLatin1String(SystemdDays[bit]);
    return names.join(u',');
}

// The days of the month that the selected weeks cover ("1..7,15..21"); "*" for no restriction.
QString weekDayRanges(const TriggerData &t)
{
    const bool last = t.runOnLastWeekOfMonth || (t.weeksOfMonth & 0x10);
    if (last || (t.weeksOfMonth & 0xF) == 0)
        return QStringLiteral("*");
    QStringList ranges;
    for (int week = 0; week < 4; ++week)
        if (t.weeksOfMonth & (1 << week))
            ranges << QStringLiteral("%1..%2").arg(twoDigits(week * 7 + 1), twoDigits(week * 7 + 7));
    return ranges.join(u',');
}

bool repeats(const TriggerData &t) { return DurationToSeconds(t.repetitionInterval) > 0; }

} // namespace

QStringList onCalendarOf(const TriggerData &t)
{
    const QDateTime start = IsoStrToLocal(t.startBoundary);
    if (!start.isValid() || t.type < TriggerTime || t.type > TriggerMonthlyDow)
        return {};
    // A repetition fires every minute; the gate keeps the starts of the pattern.
    const QString time = repeats(t) ? QStringLiteral("*:*:00")
                                    : QStringLiteral("%1:%2:00").arg(twoDigits(start.time().hour()),
                                                                     twoDigits(start.time().minute()));
    const QString months = bitList(quint32(t.monthsOfYear), 12, 1);
    switch (t.type) {
    case TriggerTime:
        if (repeats(t))
            return {QStringLiteral("*-*-* ") + time};
        return {start.toString(QStringLiteral("yyyy-MM-dd ")) + time};
    case TriggerDaily: return {QStringLiteral("*-*-* ") + time};
    case TriggerWeekly: return {dayNames(t.daysOfWeek) + QStringLiteral(" *-*-* ") + time};
    case TriggerMonthly: {
        QStringList calendars;
        const QString days = bitList(t.daysOfMonth & 0x7FFFFFFFu, 31, 1);
        if (t.daysOfMonth & 0x7FFFFFFFu)
            calendars << QStringLiteral("*-%1-%2 %3").arg(months, days, time);
        if (t.runOnLastDayOfMonth || (t.daysOfMonth & 0x80000000u))
            calendars << QStringLiteral("*-%1~01 %2").arg(months, time);
        return calendars;
    }
    case TriggerMonthlyDow:
        return {QStringLiteral("%1 *-%2-%3 %4").arg(dayNames(t.daysOfWeek), months, weekDayRanges(t), time)};
    default: return {};
    }
}

QStringList cronFieldsOf(const TriggerData &t)
{
    const QDateTime start = IsoStrToLocal(t.startBoundary);
    if (!start.isValid() || t.type < TriggerTime || t.type > TriggerMonthlyDow)
        return {};
    const QString minuteHour = repeats(t) ? QStringLiteral("* *")
                                          : QStringLiteral("%1 %2").arg(start.time().minute()).arg(start.time().hour());
    const QString months = bitList(quint32(t.monthsOfYear), 12, 1);
    switch (t.type) {
    case TriggerTime:
        if (repeats(t))
            return {minuteHour + QStringLiteral(" * * *")};
        return {QStringLiteral("%1 %2 %3 *").arg(minuteHour).arg(start.date().day()).arg(start.date().month())};
    case TriggerDaily: return {minuteHour + QStringLiteral(" * * *")};
    case TriggerWeekly: return {QStringLiteral("%1 * * %2").arg(minuteHour, bitList(quint32(t.daysOfWeek), 7, 0))};
    case TriggerMonthly: {
        QStringList lines;
        if (t.daysOfMonth & 0x7FFFFFFFu)
            lines << QStringLiteral("%1 %2 %3 *").arg(minuteHour, bitList(t.daysOfMonth & 0x7FFFFFFFu, 31, 1), months);
        // cron has no last day: the days that can be one, and the gate keeps the right one.
        if (t.runOnLastDayOfMonth || (t.daysOfMonth & 0x80000000u))
            lines << QStringLiteral("%1 28-31 %2 *").arg(minuteHour, months);
        return lines;
    }
    case TriggerMonthlyDow: {
        // Day of month and day of week restrict together in cron only through the gate (cron
        // fires when either matches), so the line names the weekdays and the gate the weeks.
        return {QStringLiteral("%1 * %2 %3").arg(minuteHour, months, bitList(quint32(t.daysOfWeek), 7, 0))};
    }
    default: return {};
    }
}

} // namespace kv::sched
