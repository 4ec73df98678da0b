#pragma once
// The four time formats the suite meets and the conversions between them:
//  - FILETIME: 100-ns ticks since 1601-01-01, UTC unless a routine says local. Stored as is in zip
//    extra fields and encrypted files, so it keeps its two 32-bit halves.
//  - TDateTime: days since 1899-12-30 as a double, time of day in the fraction (for days before
//    1899-12-30 the fraction counts forward from the negative day number); local unless stated.
//  - MS-DOS date/time: date in the high 16 bits, time in the low 16 bits, 2-second steps, local,
//    years 1980 to 2107.
//  - Unix time: seconds since 1970-01-01 UTC.
// None of these routines throws; the default each returns on bad input is named with it.
#include <QDate>
#include <QString>
#include <QTime>
#include <QtGlobal>

namespace kv {

using TDateTime = double;

struct FILETIME {
    quint32 dwLowDateTime = 0;
    quint32 dwHighDateTime = 0;

    [[nodiscard]] constexpr quint64 ticks() const
    {
        return (quint64(dwHighDateTime) << 32) | dwLowDateTime;
    }
    [[nodiscard]] static constexpr FILETIME fromTicks(quint64 ticks)
    {
        return FILETIME{quint32(ticks & 0xFFFFFFFFu), quint32(ticks >> 32)};
    }
    [[nodiscard]] constexpr bool isZero() const { return dwLowDateTime == 0 && dwHighDateTime == 0; }
    friend constexpr bool operator==(const FILETIME &, const FILETIME &) = default;
};

// A file's three times (UTC). Valid = the three times are meaningful.
struct TFileTimestamps {
    bool Valid = false;
    FILETIME CreationTime;
    FILETIME LastAccessTime;
    FILETIME LastWriteTime;
};

inline constexpr TDateTime UnixDateDelta = 25569.0;         // TDateTime of 1970-01-01
inline constexpr TDateTime DosEpochDateTime = 29221.0;      // TDateTime of 1980-01-01
inline constexpr quint64 FileTimeTicksPerSecond = 10000000;
inline constexpr qint64 FileTimeUnixEpochSeconds = 11644473600;  // 1601-01-01 .. 1970-01-01

// The all-zero FILETIME, which these routines use for "no time".
[[nodiscard]] constexpr FILETIME ZeroFileTime() { return FILETIME{}; }

// The current time as a UTC FILETIME.
[[nodiscard]] FILETIME NowFileTimeUtc();
// The current local date-time and the current UTC date-time as TDateTime.
[[nodiscard]] TDateTime NowDateTime();
[[nodiscard]] TDateTime NowUtcDateTime();

// FILETIME <-> Unix seconds and nanoseconds (what stat and utimensat speak). Times before 1601
// give ZeroFileTime.
[[nodiscard]] FILETIME FileTimeFromUnix(qint64 seconds, qint64 nanoseconds = 0);
void FileTimeToUnix(FILETIME ft, qint64 &seconds, qint64 &nanoseconds);

// FILETIME to TDateTime with no time-zone change, to the millisecond. Fails (False, DT = the
// current local date-time) for values beyond the signed 64-bit range or after year 9999.
[[nodiscard]] bool TryFileTimeToDateTime(FILETIME ft, TDateTime &dt);
// As TryFileTimeToDateTime; the current local date-time when ft is invalid.
[[nodiscard]] TDateTime FileTimeToDateTime(FILETIME ft);
// UTC FILETIME to local TDateTime (the zone rules of that date apply).
[[nodiscard]] bool FileTimeToLocalDateTime(FILETIME ft, TDateTime &dt);
// As FileTimeToLocalDateTime; 1980-01-01 00:00 on failure.
[[nodiscard]] TDateTime FileTimeToLocalDateTimeDef(FILETIME ft);
// TDateTime to FILETIME without time-zone change; ZeroFileTime for dates before 1601 or after 9999.
[[nodiscard]] FILETIME DateTimeToFileTime(TDateTime dt);
// Local TDateTime to UTC FILETIME; ZeroFileTime when out of range.
[[nodiscard]] FILETIME LocalDateTimeToFileTime(TDateTime dt);

// A UTC FILETIME as the local wall-clock reading and back (the zone rules of that date apply);
// false when the result leaves the FILETIME range.
[[nodiscard]] bool FileTimeToLocalFileTime(FILETIME utc, FILETIME &local);
[[nodiscard]] bool LocalFileTimeToFileTime(FILETIME local, FILETIME &utc);

// UTC FILETIME to the MS-DOS value of its local time; -1 when out of the DOS range.
[[nodiscard]] qint32 FileTimeToLocalDosDateTime(FILETIME ft);
// UTC FILETIME to the MS-DOS value of the same UTC reading; 0 when out of the DOS range.
[[nodiscard]] qint32 FileTimeToDosDateTimeUtc(FILETIME ft);
// Decodes an MS-DOS value; 1980-01-01 when its fields form no valid date or time.
[[nodiscard]] TDateTime SafeFileDateToDateTime(qint32 dosDateTime);
// Decodes an MS-DOS value taken as local time into a UTC FILETIME; false when the fields are
// invalid.
[[nodiscard]] bool DosDateTimeToFileTimeUtc(qint32 dosDateTime, FILETIME &ft);
// An MS-DOS value of a local date-time; -1 outside 1980..2107 or for an invalid dt.
[[nodiscard]] qint32 DateTimeToDosDateTime(TDateTime dt);

// (DT - 25569) * 86400, rounded to the nearest integer, halves to the even neighbour.
[[nodiscard]] qint64 DateTimeToUnixTime(TDateTime dt);
[[nodiscard]] TDateTime UnixTimeToDateTime(quint32 seconds);
// The MS-DOS value taken as local time, as Unix time; 0 when it is invalid.
[[nodiscard]] qint64 DosTimeToUnixTime(qint32 dosDateTime);
[[nodiscard]] qint64 FileTimeToUnixTime(FILETIME ft);
[[nodiscard]] FILETIME UnixTimeToFileTime(quint32 seconds);

// The date-time text of TryFileTimeToDateTime in the locale's short date and long time format;
// "???" when ft is invalid.
[[nodiscard]] QString FileTimeToStr(FILETIME ft);

// Calendar helpers shared with the file layer.
[[nodiscard]] bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                                     int msec, TDateTime &dt);
[[nodiscard]] bool DecodeDateTime(TDateTime dt, int &year, int &month, int &day, int &hour, int &minute,
                                  int &second, int &msec);

// A TDateTime split into its calendar date and time of day; false (both invalid) when dt is out
// of range. The reverse gives 0 for an invalid date (an invalid time counts as midnight).
[[nodiscard]] bool DateTimeToDateAndTime(TDateTime dt, QDate &date, QTime &time);
[[nodiscard]] TDateTime DateAndTimeToDateTime(const QDate &date, const QTime &time);

} // namespace kv
