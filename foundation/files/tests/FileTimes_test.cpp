/*
 * Checks the conversions between tick-based file times, floating-point day numbers, Unix seconds,
 * packed DOS values and Qt dates, in both directions and at the limits of each range. Expected
 * values come mostly from two helpers, one that encodes calendar fields as a day number and one
 * that packs them as a DOS value. Tests that depend on local time first set a zone for their own
 * scope, because the zone is state of the whole process. Conversions that fail are checked for
 * their fallback value too, which differs from function to function.
 */
#include "foundation/files/FileTimes.h"

#include <QByteArray>
#include <QDateTime>
#include <gtest/gtest.h>

#include <array>
#include <ctime>

using namespace kv;

namespace {

// Runs a test body in a fixed local zone (POSIX rule, so no tz database is needed).
class ZoneGuard
{
public:
    // The old value is read before TZ is replaced. qgetenv gives an empty array both for an unset
    // and for an empty variable, so m_had keeps the two apart for the destructor.
    explicit ZoneGuard(const char *tz)
        : m_old(qgetenv("TZ"))
        , m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", tz);
        // The C library takes over a changed TZ for certain only when tzset runs, hence the call
        // here and again after restoring.
        tzset();
    }
    ~ZoneGuard()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

// The 134774 days from 1601-01-01 to 1970-01-01 in ticks of 100 ns: 134774 * 864000000000.
constexpr quint64 Ticks1970 = 116444736000000000ULL;

TDateTime encode(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    TDateTime dt = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, ms, dt));
    return dt;
}

// Packs the date into the high 16 bits and the time into the low ones, with seconds halved.
// 2024-02-29 13:45:30 gives the date 44 << 9 | 2 << 5 | 29 = 22621 and the time 13 << 11 | 45 << 5
// | 15 = 28079. Nothing is checked, so tests can build month 13 or hour 24. From 2044 on the top
// bit is set and the result is negative.
qint32 dos(int y, int mo, int d, int h, int mi, int s)
{
    return qint32((quint32((y - 1980) << 9 | mo << 5 | d) << 16) | quint32(h << 11 | mi << 5 | s / 2));
}

} // namespace

TEST(FileTimes, DateTimeEncodingKeepsTheClassicLayout)
{
    EXPECT_DOUBLE_EQ(encode(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(encode(1970, 1, 1), UnixDateDelta);
    EXPECT_DOUBLE_EQ(encode(1980, 1, 1), DosEpochDateTime);
    EXPECT_DOUBLE_EQ(encode(1970, 1, 1, 12), 25569.5);
    // Before the base day the fraction counts forward from the negative day number.
    EXPECT_DOUBLE_EQ(encode(1899, 12, 29, 6), -1.25);
    int y, mo, d, h, mi, s, ms;
    // Day -1 is 1899-12-29 and the fraction 0.25 is 06:00 on that day, not six hours before it.
    ASSERT_TRUE(DecodeDateTime(-1.25, y, mo, d, h, mi, s, ms));
    EXPECT_EQ((std::array{y, mo, d, h, mi, s, ms}), (std::array{1899, 12, 29, 6, 0, 0, 0}));
}

TEST(FileTimes, FileTimeToDateTimeAndBack)
{
    const struct {
        quint64 ticks;
        TDateTime dt;
    } rows[] = {
        {0, encode(1601, 1, 1)},
        {Ticks1970, UnixDateDelta},
        {Ticks1970 + 864000000000ULL / 2, UnixDateDelta + 0.5},
        {Ticks1970 + 12345670000ULL, UnixDateDelta + 1234.567 / 86400.0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.ticks);
        TDateTime dt = -1;
        ASSERT_TRUE(TryFileTimeToDateTime(FILETIME::fromTicks(r.ticks), dt));
        EXPECT_NEAR(dt, r.dt, 1e-9);
        // A double near 25569 has steps of about 3 ticks, so exact equality needs rounding on the
        // way back. Each row is a whole number of milliseconds, which survives that.
        EXPECT_EQ(DateTimeToFileTime(dt).ticks(), r.ticks);
    }
}

TEST(FileTimes, InvalidFileTimesFallBack)
{
    // Beyond the signed range and after year 9999 the conversion fails with "now".
    TDateTime ten000 = 0;
    // The last millisecond of 9999 plus 10000 ticks (1 ms) is the first instant of year 10000.
    const quint64 year10000 = DateTimeToFileTime(encode(9999, 12, 31, 23, 59, 59, 999)).ticks() + 10000;
    for (quint64 ticks : {0x8000000000000000ULL, year10000}) {
        SCOPED_TRACE(ticks);
        const TDateTime before = NowDateTime();
        EXPECT_FALSE(TryFileTimeToDateTime(FILETIME::fromTicks(ticks), ten000));
        EXPECT_GE(ten000, before - 1e-6);
        EXPECT_EQ(FileTimeToStr(FILETIME::fromTicks(ticks)), QStringLiteral("???"));
        EXPECT_DOUBLE_EQ(FileTimeToLocalDateTimeDef(FILETIME::fromTicks(ticks)), DosEpochDateTime);
    }
    // A date before 1601 would need negative ticks; it becomes zero instead of wrapping round.
    EXPECT_TRUE(DateTimeToFileTime(encode(1600, 12, 31)).isZero());
}

TEST(FileTimes, UnixTimes)
{
    EXPECT_EQ(DateTimeToUnixTime(UnixDateDelta), 0);
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(86400), 25570.0);
    EXPECT_EQ(DateTimeToUnixTime(encode(2024, 2, 29, 13, 45, 30)), 1709214330);
    EXPECT_EQ(FileTimeToUnixTime(FILETIME::fromTicks(Ticks1970 + 10000000ULL * 1709214330)), 1709214330);
    EXPECT_EQ(UnixTimeToFileTime(1709214330).ticks(), Ticks1970 + 10000000ULL * 1709214330);
    // Rounded to the nearest second.
    EXPECT_EQ(DateTimeToUnixTime(UnixDateDelta + 0.6 / 86400.0), 1);
    EXPECT_EQ(DateTimeToUnixTime(UnixDateDelta + 0.4 / 86400.0), 0);
}

TEST(FileTimes, DosValuesDecodeOrFallBackTo1980)
{
    // 2107 is the last year the seven year bits can hold (1980 + 127). One bad field discards the
    // whole value, not just that field.
    const struct {
        qint32 value;
        TDateTime expected;
    } rows[] = {
        {dos(2024, 2, 29, 13, 45, 30), encode(2024, 2, 29, 13, 45, 30)},
        {dos(2107, 12, 31, 23, 59, 58), encode(2107, 12, 31, 23, 59, 58)},
        {dos(2023, 2, 29, 0, 0, 0), DosEpochDateTime},   // no such day
        {dos(2024, 13, 1, 0, 0, 0), DosEpochDateTime},   // month 13
        {dos(2024, 1, 1, 24, 0, 0), DosEpochDateTime},   // hour 24
        {dos(2024, 1, 1, 0, 60, 0), DosEpochDateTime},   // minute 60
        {0, DosEpochDateTime},                           // month 0
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_DOUBLE_EQ(SafeFileDateToDateTime(r.value), r.expected);
    }
}

TEST(FileTimes, DosRangeLimits)
{
    // With local time equal to UTC, the local conversions below have fixed results.
    ZoneGuard zone("UTC0");
    EXPECT_EQ(FileTimeToDosDateTimeUtc(DateTimeToFileTime(encode(1979, 12, 31, 23, 59, 59))), 0);
    EXPECT_EQ(FileTimeToDosDateTimeUtc(DateTimeToFileTime(encode(2108, 1, 1))), 0);
    // Out of range, the local variant gives -1 where the UTC variant gives 0.
    EXPECT_EQ(FileTimeToLocalDosDateTime(DateTimeToFileTime(encode(1979, 12, 31))), -1);
    // DOS seconds count in steps of two, so 31 is cut to 30.
    EXPECT_EQ(FileTimeToDosDateTimeUtc(DateTimeToFileTime(encode(2024, 2, 29, 13, 45, 31))),
              dos(2024, 2, 29, 13, 45, 30));
    EXPECT_EQ(DosTimeToUnixTime(dos(1980, 1, 1, 0, 0, 0)), 315532800);
    EXPECT_EQ(DosTimeToUnixTime(dos(2024, 13, 1, 0, 0, 0)), 0);
}

TEST(FileTimes, LocalConversionsFollowTheZoneRulesOfTheDate)
{
    // POSIX offsets count westward: CET-1 is one hour ahead of UTC. Summer time runs from the last
    // Sunday of March to the last Sunday of October.
    ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const struct {
        TDateTime utc;
        TDateTime local;
    } rows[] = {
        {encode(2024, 1, 15, 12), encode(2024, 1, 15, 13)},   // winter: +1
        {encode(2024, 7, 1, 12), encode(2024, 7, 1, 14)},     // summer: +2
        {encode(2024, 12, 31, 23, 30), encode(2025, 1, 1, 0, 30)},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.utc);
        const FILETIME utc = DateTimeToFileTime(r.utc);
        TDateTime local = 0;
        ASSERT_TRUE(FileTimeToLocalDateTime(utc, local));
        EXPECT_NEAR(local, r.local, 1e-9);
        EXPECT_EQ(LocalDateTimeToFileTime(r.local), utc);
        FILETIME localFt, back;
        ASSERT_TRUE(FileTimeToLocalFileTime(utc, localFt));
        EXPECT_EQ(localFt, DateTimeToFileTime(r.local));
        ASSERT_TRUE(LocalFileTimeToFileTime(localFt, back));
        EXPECT_EQ(back, utc);
    }
    // The DOS value is local: 12:00 UTC in summer is 14:00.
    EXPECT_EQ(FileTimeToLocalDosDateTime(DateTimeToFileTime(encode(2024, 7, 1, 12))), dos(2024, 7, 1, 14, 0, 0));
    EXPECT_EQ(DosTimeToUnixTime(dos(2024, 7, 1, 14, 0, 0)), DateTimeToUnixTime(encode(2024, 7, 1, 12)));
}

// Local readings become the same instant as Qt's conversion gives, every half hour over the
// days around changes of offset (gaps and repeated hours included) in zones with whole and
// half-hour steps, and again after the zone changed.
TEST(FileTimes, LocalReadingsNearChangesOfOffsetAgreeWithQt)
{
    // Each start date but the last lies one or two days before a change of offset, so the four
    // days walked below cross it.
    const struct {
        const char *tz;
        TDateTime from;
    } zones[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", encode(2024, 3, 29)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", encode(2024, 10, 25)},
        {"EST5EDT,M3.2.0,M11.1.0", encode(2024, 11, 2)},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", encode(2025, 4, 4)},
        {"UTC0", encode(2024, 6, 1)},
    };
    for (const auto &z : zones) {
        SCOPED_TRACE(z.tz);
        ZoneGuard zone(z.tz);
        for (int step = 0; step < 4 * 48; ++step) {
            const FILETIME wall = FILETIME::fromTicks(DateTimeToFileTime(z.from).ticks() + quint64(step) * 1800 * 10000000);
            // The wall reading is split into date and time as if it were UTC, so that no zone rule
            // shifts the fields before Qt reads them as local.
            const QDateTime fields = QDateTime::fromMSecsSinceEpoch(qint64((wall.ticks() - Ticks1970) / 10000), Qt::UTC);
            const QDateTime qt(fields.date(), fields.time(), Qt::LocalTime);
            FILETIME utc;
            ASSERT_TRUE(LocalFileTimeToFileTime(wall, utc));
            // Where Qt calls a reading invalid there is no instant to compare, and only the
            // success of the conversion is required.
            if (qt.isValid()) {
                EXPECT_EQ(qint64((utc.ticks() - Ticks1970) / 10000), qt.toMSecsSinceEpoch()) << step;
            }
        }
    }
}

TEST(FileTimes, NowIsUtc)
{
    ZoneGuard zone("XYZ-5");
    const qint64 nowUnix = qint64(std::time(nullptr));
    EXPECT_NEAR(double(FileTimeToUnixTime(NowFileTimeUtc())), double(nowUnix), 2.0);
    // XYZ-5 is five hours ahead of UTC all year. The tolerance of 1e-4 days, about 8.6 seconds,
    // covers the time between the two clock reads.
    EXPECT_NEAR(NowDateTime() - NowUtcDateTime(), 5.0 / 24.0, 1e-4);
}

TEST(FileTimes, UnixSecondsAndNanoseconds)
{
    const FILETIME ft = FileTimeFromUnix(1588748889, 123456789);
    // 123456789 ns holds 1234567 whole ticks; the remaining 89 ns are dropped, so 123456700 comes
    // back below.
    EXPECT_EQ(ft.ticks(), Ticks1970 + 15887488891234567ULL);
    qint64 s = 0, ns = 0;
    FileTimeToUnix(ft, s, ns);
    EXPECT_EQ(s, 1588748889);
    EXPECT_EQ(ns, 123456700);
    // One second before 1601 again becomes zero.
    EXPECT_TRUE(FileTimeFromUnix(-FileTimeUnixEpochSeconds - 1).isZero());
}

TEST(FileTimes, DateAndTimeOfADateTime)
{
    TDateTime dt = 0;
    ASSERT_TRUE(TryEncodeDateTime(2024, 2, 29, 23, 59, 58, 500, dt));
    QDate date;
    QTime time;
    ASSERT_TRUE(DateTimeToDateAndTime(dt, date, time));
    EXPECT_EQ(date, QDate(2024, 2, 29));
    EXPECT_EQ(time, QTime(23, 59, 58, 500));
    EXPECT_EQ(DateAndTimeToDateTime(date, time), dt);
    EXPECT_EQ(DateAndTimeToDateTime(QDate(1899, 12, 30), QTime()), 0.0);
    // An invalid date gives 0.0 and its time is ignored, the same result as midnight of the base
    // day above.
    EXPECT_EQ(DateAndTimeToDateTime(QDate(), QTime(1, 0)), 0.0);
    EXPECT_FALSE(DateTimeToDateAndTime(1e12, date, time));
    // The failed call also replaces the valid date left from the earlier conversion.
    EXPECT_FALSE(date.isValid());
}
