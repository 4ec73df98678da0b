#pragma once
// The text forms of the platform's times and durations and their conversions: ISO 8601
// date-times ("2024-03-05T07:08:09", optionally with "Z" or an offset) and ISO 8601 durations
// ("PT1H30M", "P1D"). The wrapper objects, the store and the next-run calculator all read them here.
#include "foundation/files/FileTimes.h"

#include <QDateTime>
#include <QString>

namespace kv::sched {

// From the front of Text: skips non-digits, takes the following run of digits and removes the
// text up to its end. The run's value, its low 16 bits above 65535; 0 without digits (the whole
// text is then consumed).
quint16 ScanNumber(QString &Text);

// Six numbers (year, month, day, hour, minute, second) read with ScanNumber; the zone is never
// applied. HasZone: text remains after the seconds. An empty text gives 0. Throws EConvertError
// when the numbers form no valid date or time.
TDateTime IsoStrToDateTime(const QString &Text, bool *HasZone = nullptr);
// "yyyy-mm-ddThh:nn:ss" (empty below 1.0); WithZone appends the offset of the local zone now:
// "Z" or "+hh:nn"/"-hh:nn". OffsetSeconds overrides the local offset (for tests).
[[nodiscard]] QString DateTimeToIsoStr(TDateTime Value, bool WithZone);
[[nodiscard]] QString DateTimeToIsoStrWithOffset(TDateTime Value, int OffsetSeconds);
// Seconds of a duration text ("PT1H30M" 5400, "P2D" 172800; "P1DT12H" reads only the days).
[[nodiscard]] quint32 DurationToSeconds(const QString &Text);
// "PT1H1M1S" below a day, "P1D" from a day on (the rest of the day dropped), empty for 0.
[[nodiscard]] QString SecondsToDuration(quint32 Seconds);

// The date-time text read as a local QDateTime; invalid for an empty or unreadable text.
[[nodiscard]] QDateTime IsoStrToLocal(const QString &Text);
// "yyyy-mm-ddThh:nn:ss" of a local time, without zone; empty for an invalid one.
[[nodiscard]] QString LocalToIsoStr(const QDateTime &Value);

// The conversion error of date encoding.
struct EConvertError {
    QString Message;
};

} // namespace kv::sched
