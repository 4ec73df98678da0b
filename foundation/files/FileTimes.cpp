#include "foundation/files/FileTimes.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <string>
#include <unistd.h>

namespace kv {

namespace {

constexpr qint64 MsPerDay = 86400000;
constexpr qint64 Days1601To1899 = 109205;       // 1601-01-01 .. 1899-12-30
constexpr qint64 MinDateTimeDay = -693593;      // 0001-01-01
constexpr qint64 MaxDateTimeDay = 2958465;      // 9999-12-31
constexpr qint64 UnixEpochMs = qint64(UnixDateDelta) * MsPerDay;  // 1970-01-01 in ms since 1899-12-30
constexpr qint64 FileTimeEpochMs = -Days1601To1899 * MsPerDay;     // 1601-01-01 in ms since 1899-12-30

const QDate &baseDate()
{
    static const QDate base(1899, 12, 30);
    return base;
}

qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Milliseconds since 1899-12-30 (linear time) to TDateTime. Days before the base count with the
// fraction added away from zero, as the date-time type has always stored them.
TDateTime msToDateTime(qint64 ms)
{
    const qint64 days = floorDiv(ms, MsPerDay);
    const double fraction = double(ms - days * MsPerDay) / double(MsPerDay);
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

bool dateTimeToMs(TDateTime dt, qint64 &ms)
{
    if (!std::isfinite(dt) || dt < double(MinDateTimeDay) - 1 || dt >= double(MaxDateTimeDay + 1))
        return false;
    const double day = std::trunc(dt);
    const double fraction = std::fabs(dt - day);
    ms = qint64(day) * MsPerDay + std::llround(fraction * double(MsPerDay));
    const qint64 dayNumber = floorDiv(ms, MsPerDay);
    return dayNumber >= MinDateTimeDay && dayNumber <= MaxDateTimeDay;
}

bool fileTimeToMs(FILETIME ft, qint64 &ms)
{
    const quint64 ticks = ft.ticks();
    if (ticks > quint64(std::numeric_limits<qint64>::max()))
        return false;
    ms = qint64(ticks / 10000) + FileTimeEpochMs;
    return floorDiv(ms, MsPerDay) <= MaxDateTimeDay;
}

bool msToFileTime(qint64 ms, FILETIME &ft)
{
    if (ms < FileTimeEpochMs || floorDiv(ms, MsPerDay) > MaxDateTimeDay)
        return false;
    ft = FILETIME::fromTicks(quint64(ms - FileTimeEpochMs) * 10000);
    return true;
}

// Local wall-clock reading of a UTC instant, both in ms since 1899-12-30.
// Offset of local time from UTC at a Unix second. Qt's local time calls tzset() on every
// conversion, and without TZ glibc then stats /etc/localtime each time (a backup converts a few
// dozen times per file). localtime_r does not reload the zone, so the zone is loaded here once and
// again only when TZ changes.
bool zoneOffsetAt(qint64 unixSeconds, qint64 &offsetSeconds)
{
    const time_t t = time_t(unixSeconds);
    if (qint64(t) != unixSeconds)
        return false;
    struct tm local;
    if (!localtime_r(&t, &local))
        return false;
    offsetSeconds = local.tm_gmtoff;
    return true;
}

// getenv("TZ"), which scans the environment: too slow for every conversion of a walk. Each
// thread remembers where the environment held TZ; while the environment array, its length and
// that entry are the same, TZ is (setenv and putenv replace the entry or the array, unsetenv
// shortens it).
const char *zoneVariable()
{
    struct Seen {
        char **environment = nullptr;
        size_t count = 0;
        const char *last = nullptr;
        ptrdiff_t index = -1;         // TZ's entry, -1 for none
        const char *entry = nullptr;
        const char *value = nullptr;
    };
    thread_local Seen seen;
    char **const env = environ;
    if (env && env == seen.environment && seen.count > 0 && env[seen.count - 1] == seen.last
        && env[seen.count] == nullptr && (seen.index < 0 || env[seen.index] == seen.entry))
        return seen.value;
    seen = Seen{};
    seen.environment = env;
    for (size_t i = 0; env && env[i]; ++i) {
        seen.count = i + 1;
        seen.last = env[i];
        if (seen.index < 0 && std::strncmp(env[i], "TZ=", 3) == 0) {
            seen.index = ptrdiff_t(i);
            seen.entry = env[i];
            seen.value = env[i] + 3;
        }
    }
    if (seen.count == 0) {
        seen.environment = nullptr;  // an empty environment is looked at every time
        return std::getenv("TZ");
    }
    return seen.value;
}

bool localOffsetAt(qint64 unixSeconds, qint64 &offsetSeconds)
{
    // Offsets change only at quarter hours (zone rules, daylight saving): a quarter hour whose
    // first and last second agree keeps its offset throughout, and is remembered by each thread
    // (walks convert on several threads at once). A change of TZ reloads the zone and makes every
    // thread forget.
    constexpr qint64 Quarter = 900;
    struct Slot {
        qint64 quarter = std::numeric_limits<qint64>::min();
        qint64 offset = 0;
    };
    struct Cache {
        unsigned generation = 0;
        bool hadTz = false;
        std::string tz;
        std::array<Slot, 256> quarters;
    };
    static std::mutex lock;
    static std::atomic<unsigned> generation{1};
    static bool loaded = false;
    static bool hadTz = false;
    static std::string lastTz;
    thread_local Cache cache;

    const char *tz = zoneVariable();
    if (cache.generation != generation.load(std::memory_order_acquire) || cache.hadTz != (tz != nullptr)
        || (tz && cache.tz != tz)) {
        const std::lock_guard<std::mutex> guard(lock);
        if (!loaded || hadTz != (tz != nullptr) || (tz && lastTz != tz)) {
            tzset();
            loaded = true;
            hadTz = tz != nullptr;
            lastTz = tz ? tz : "";
            generation.fetch_add(1, std::memory_order_acq_rel);
        }
        cache.generation = generation.load(std::memory_order_acquire);
        cache.hadTz = tz != nullptr;
        cache.tz = tz ? tz : "";
        cache.quarters.fill(Slot{});
    }
    const qint64 quarter = floorDiv(unixSeconds, Quarter);
    Slot &slot = cache.quarters[size_t(quarter) % cache.quarters.size()];
    if (slot.quarter == quarter) {
        offsetSeconds = slot.offset;
        return true;
    }
    if (!zoneOffsetAt(unixSeconds, offsetSeconds))
        return false;
    qint64 first = 0, last = 0;
    if (zoneOffsetAt(quarter * Quarter, first) && zoneOffsetAt(quarter * Quarter + Quarter - 1, last) && first == last
        && first == offsetSeconds)
        slot = Slot{quarter, offsetSeconds};
    return true;
}

qint64 utcToWallMs(qint64 utcMs)
{
    qint64 offset = 0;
    if (localOffsetAt(floorDiv(utcMs - UnixEpochMs, 1000), offset))
        return utcMs + offset * 1000;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(utcMs - UnixEpochMs, Qt::LocalTime);
    return utcMs + qint64(local.offsetFromUtc()) * 1000;
}

qint64 wallToUtcMs(qint64 wallMs)
{
    // With one offset in force from a day before the reading to a day after it (checked every
    // six hours), the reading names exactly one instant: the cached offsets give it, without
    // Qt's conversion (tzset and a stat of /etc/localtime each time). Near a change of offset
    // Qt's rules for gaps and repeated hours apply below.
    const qint64 wallSeconds = floorDiv(wallMs - UnixEpochMs, 1000);
    qint64 offset = 0;
    bool steady = localOffsetAt(wallSeconds - 86400, offset);
    for (int step = 1; steady && step <= 8; ++step) {
        qint64 other = 0;
        steady = localOffsetAt(wallSeconds - 86400 + step * 21600, other) && other == offset;
    }
    if (steady)
        return wallMs - offset * 1000;
    const qint64 days = floorDiv(wallMs, MsPerDay);
    const QDate date = baseDate().addDays(days);
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(wallMs - days * MsPerDay));
    const QDateTime local(date, time, Qt::LocalTime);
    if (local.isValid())
        return local.toMSecsSinceEpoch() + UnixEpochMs;
    // A reading that the local zone skips (a gap): take the offset in force just before it.
    const QDateTime probe = QDateTime::fromMSecsSinceEpoch(wallMs - UnixEpochMs - 86400000, Qt::LocalTime);
    return wallMs - qint64(probe.offsetFromUtc()) * 1000;
}

bool decodeDos(qint32 dos, int &year, int &month, int &day, int &hour, int &minute, int &second)
{
    const quint32 v = quint32(dos);
    year = int((v >> 25) & 0x7F) + 1980;
    month = int((v >> 21) & 0x0F);
    day = int((v >> 16) & 0x1F);
    hour = int((v >> 11) & 0x1F);
    minute = int((v >> 5) & 0x3F);
    second = int(v & 0x1F) * 2;
    return QDate::isValid(year, month, day) && hour < 24 && minute < 60 && second < 60;
}

qint32 wallMsToDos(qint64 wallMs)
{
    const qint64 days = floorDiv(wallMs, MsPerDay);
    const QDate date = baseDate().addDays(days);
    if (!date.isValid())
        return -1;
    // One conversion of the day number for all three parts.
    int year = 0, month = 0, day = 0;
    date.getDate(&year, &month, &day);
    if (year < 1980 || year > 2107)
        return -1;
    const qint64 msOfDay = wallMs - days * MsPerDay;
    const int seconds = int(msOfDay / 1000);
    const quint32 dosDate = (quint32(year - 1980) << 9) | (quint32(month) << 5) | quint32(day);
    const quint32 dosTime = (quint32(seconds / 3600) << 11) | (quint32(seconds / 60 % 60) << 5) | quint32(seconds % 60 / 2);
    return qint32((dosDate << 16) | dosTime);
}

} // namespace

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec, TDateTime &dt)
{
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second, msec))
        return false;
    const qint64 days = baseDate().daysTo(QDate(year, month, day));
    dt = msToDateTime(days * MsPerDay + ((hour * 60 + minute) * 60 + second) * 1000 + msec);
    return true;
}

bool DecodeDateTime(TDateTime dt, int &year, int &month, int &day, int &hour, int &minute, int &second, int &msec)
{
    qint64 ms = 0;
    if (!dateTimeToMs(dt, ms))
        return false;
    const qint64 days = floorDiv(ms, MsPerDay);
    const QDate date = baseDate().addDays(days);
    int rest = int(ms - days * MsPerDay);
    year = date.year();
    month = date.month();
    day = date.day();
    msec = rest % 1000;
    rest /= 1000;
    second = rest % 60;
    minute = rest / 60 % 60;
    hour = rest / 3600;
    return true;
}

FILETIME NowFileTimeUtc()
{
    FILETIME ft;
    msToFileTime(QDateTime::currentMSecsSinceEpoch() + UnixEpochMs, ft);
    return ft;
}

TDateTime NowDateTime()
{
    return msToDateTime(utcToWallMs(QDateTime::currentMSecsSinceEpoch() + UnixEpochMs));
}

TDateTime NowUtcDateTime()
{
    return msToDateTime(QDateTime::currentMSecsSinceEpoch() + UnixEpochMs);
}

FILETIME FileTimeFromUnix(qint64 seconds, qint64 nanoseconds)
{
    const qint64 fileSeconds = seconds + FileTimeUnixEpochSeconds;
    if (fileSeconds < 0)
        return ZeroFileTime();
    return FILETIME::fromTicks(quint64(fileSeconds) * FileTimeTicksPerSecond + quint64(nanoseconds / 100));
}

void FileTimeToUnix(FILETIME ft, qint64 &seconds, qint64 &nanoseconds)
{
    const quint64 ticks = ft.ticks();
    seconds = qint64(ticks / FileTimeTicksPerSecond) - FileTimeUnixEpochSeconds;
    nanoseconds = qint64(ticks % FileTimeTicksPerSecond) * 100;
}

bool TryFileTimeToDateTime(FILETIME ft, TDateTime &dt)
{
    qint64 ms = 0;
    if (!fileTimeToMs(ft, ms)) {
        dt = NowDateTime();
        return false;
    }
    dt = msToDateTime(ms);
    return true;
}

TDateTime FileTimeToDateTime(FILETIME ft)
{
    TDateTime dt = 0;
    (void)TryFileTimeToDateTime(ft, dt);
    return dt;
}

bool FileTimeToLocalDateTime(FILETIME ft, TDateTime &dt)
{
    qint64 ms = 0;
    if (!fileTimeToMs(ft, ms)) {
        dt = NowDateTime();
        return false;
    }
    const qint64 wall = utcToWallMs(ms);
    if (floorDiv(wall, MsPerDay) > MaxDateTimeDay || wall < FileTimeEpochMs) {
        dt = NowDateTime();
        return false;
    }
    dt = msToDateTime(wall);
    return true;
}

TDateTime FileTimeToLocalDateTimeDef(FILETIME ft)
{
    TDateTime dt = 0;
    if (!FileTimeToLocalDateTime(ft, dt))
        return DosEpochDateTime;
    return dt;
}

FILETIME DateTimeToFileTime(TDateTime dt)
{
    qint64 ms = 0;
    FILETIME ft;
    if (!dateTimeToMs(dt, ms) || !msToFileTime(ms, ft))
        return ZeroFileTime();
    return ft;
}

FILETIME LocalDateTimeToFileTime(TDateTime dt)
{
    qint64 ms = 0;
    FILETIME ft;
    if (!dateTimeToMs(dt, ms) || !msToFileTime(wallToUtcMs(ms), ft))
        return ZeroFileTime();
    return ft;
}

bool FileTimeToLocalFileTime(FILETIME utc, FILETIME &local)
{
    qint64 ms = 0;
    return fileTimeToMs(utc, ms) && msToFileTime(utcToWallMs(ms), local);
}

bool LocalFileTimeToFileTime(FILETIME local, FILETIME &utc)
{
    qint64 ms = 0;
    return fileTimeToMs(local, ms) && msToFileTime(wallToUtcMs(ms), utc);
}

qint32 FileTimeToLocalDosDateTime(FILETIME ft)
{
    qint64 ms = 0;
    if (!fileTimeToMs(ft, ms))
        return -1;
    return wallMsToDos(utcToWallMs(ms));
}

qint32 FileTimeToDosDateTimeUtc(FILETIME ft)
{
    qint64 ms = 0;
    if (!fileTimeToMs(ft, ms))
        return 0;
    const qint32 dos = wallMsToDos(ms);
    return dos == -1 ? 0 : dos;
}

qint32 DateTimeToDosDateTime(TDateTime dt)
{
    qint64 ms = 0;
    if (!dateTimeToMs(dt, ms))
        return -1;
    return wallMsToDos(ms);
}

TDateTime SafeFileDateToDateTime(qint32 dosDateTime)
{
    int year, month, day, hour, minute, second;
    TDateTime dt = DosEpochDateTime;
    if (!decodeDos(dosDateTime, year, month, day, hour, minute, second)
        || !TryEncodeDateTime(year, month, day, hour, minute, second, 0, dt))
        return DosEpochDateTime;
    return dt;
}

bool DosDateTimeToFileTimeUtc(qint32 dosDateTime, FILETIME &ft)
{
    int year, month, day, hour, minute, second;
    TDateTime dt = 0;
    if (!decodeDos(dosDateTime, year, month, day, hour, minute, second)
        || !TryEncodeDateTime(year, month, day, hour, minute, second, 0, dt))
        return false;
    ft = LocalDateTimeToFileTime(dt);
    return !ft.isZero();
}

qint64 DateTimeToUnixTime(TDateTime dt)
{
    // nearbyint rounds in the current mode, which is to-nearest-even unless someone changed it.
    return qint64(std::nearbyint((dt - UnixDateDelta) * 86400.0));
}

TDateTime UnixTimeToDateTime(quint32 seconds)
{
    return double(seconds) / 86400.0 + UnixDateDelta;
}

qint64 DosTimeToUnixTime(qint32 dosDateTime)
{
    FILETIME ft;
    if (!DosDateTimeToFileTimeUtc(dosDateTime, ft))
        return 0;
    return FileTimeToUnixTime(ft);
}

qint64 FileTimeToUnixTime(FILETIME ft)
{
    return DateTimeToUnixTime(FileTimeToDateTime(ft));
}

FILETIME UnixTimeToFileTime(quint32 seconds)
{
    return DateTimeToFileTime(UnixTimeToDateTime(seconds));
}

QString FileTimeToStr(FILETIME ft)
{
    TDateTime dt = 0;
    int year, month, day, hour, minute, second, msec;
    if (!TryFileTimeToDateTime(ft, dt) || !DecodeDateTime(dt, year, month, day, hour, minute, second, msec))
        return QStringLiteral("???");
    const QLocale locale;
    // The long time format without its zone name: the value has no zone of its own.
    const QString timeFormat = locale.timeFormat(QLocale::LongFormat).remove(QLatin1Char('t')).trimmed();
    return locale.toString(QDate(year, month, day), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(QTime(hour, minute, second), timeFormat);
}

bool DateTimeToDateAndTime(TDateTime dt, QDate &date, QTime &time)
{
    int year, month, day, hour, minute, second, msec;
    if (!DecodeDateTime(dt, year, month, day, hour, minute, second, msec)) {
        date = QDate();
        time = QTime();
        return false;
    }
    date = QDate(year, month, day);
    time = QTime(hour, minute, second, msec);
    return true;
}

TDateTime DateAndTimeToDateTime(const QDate &date, const QTime &time)
{
    if (!date.isValid())
        return 0;
    const QTime t = time.isValid() ? time : QTime(0, 0);
    TDateTime dt = 0;
    if (!TryEncodeDateTime(date.year(), date.month(), date.day(), t.hour(), t.minute(), t.second(), t.msec(), dt))
        return 0;
    return dt;
}

} // namespace kv
