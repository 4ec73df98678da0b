/*
 * Converts between the text forms of times and durations and their numeric or Qt values. All
 * parsing rests on ScanNumber, which eats its text from the front, so each caller works on a copy
 * and can look at what is left for a zone or a unit. Zero and the empty text stand for each other
 * in both directions, for dates as for durations.
 */
#include "scheduler/store/TaskTimes.h"

namespace kv::sched {

quint16 ScanNumber(QString &Text)
{
    qsizetype i = 0;
    // isDigit also accepts digits of other scripts, the loop below only 0 to 9. Such a digit ends
    // the skipping with an empty run, which reads as 0, and stays in Text.
    while (i < Text.size() && !Text.at(i).isDigit())
        ++i;
    const qsizetype first = i;
    while (i < Text.size() && Text.at(i) >= u'0' && Text.at(i) <= u'9')
        ++i;
    const QString run = Text.mid(first, i - first);
    Text.remove(0, i);
    bool ok = false;
    const qulonglong value = run.toULongLong(&ok);
    return ok ? quint16(value & 0xFFFF) : 0;
}

TDateTime IsoStrToDateTime(const QString &Text, bool *HasZone)
{
    // Cleared before parsing, so the caller finds false for an empty text and after a throw.
    if (HasZone)
        *HasZone = false;
    if (Text.isEmpty())
        return 0;
    QString rest = Text;
    int parts[6];
    // Missing numbers read as 0: a bare "2024-03-05" becomes midnight of that day.
    for (int &part : parts)
        part = ScanNumber(rest);
    TDateTime result = 0;
    if (!TryEncodeDateTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], 0, result))
        throw EConvertError{QStringLiteral("'%1' is not a valid date and time").arg(Text)};
    if (HasZone)
        *HasZone = !rest.isEmpty();
    return result;
}

QString DateTimeToIsoStrWithOffset(TDateTime Value, int OffsetSeconds)
{
    QString text = DateTimeToIsoStr(Value, false);
    if (text.isEmpty())
        return text;
    if (OffsetSeconds == 0)
        return text + u'Z';
    // The sign comes from OffsetSeconds, since the minutes are absolute: -19800 gives 330 minutes
    // and so "-05:30".
    const int minutes = qAbs(OffsetSeconds) / 60;
    return text + (OffsetSeconds < 0 ? u'-' : u'+')
           + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QChar(u'0')).arg(minutes % 60, 2, 10, QChar(u'0'));
}

QString DateTimeToIsoStr(TDateTime Value, bool WithZone)
{
    if (Value < 1.0)
        return QString();
    // The called method comes back here with WithZone false, so the recursion ends after one step.
    if (WithZone)
        return DateTimeToIsoStrWithOffset(Value, QDateTime::currentDateTime().offsetFromUtc());
    int y, mo, d, h, mi, s, ms;
    if (!DecodeDateTime(Value, y, mo, d, h, mi, s, ms))
        return QString();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, s);
}

quint32 DurationToSeconds(const QString &Text)
{
    if (!Text.startsWith(u'P', Qt::CaseInsensitive))
        return 0;
    QString rest = Text.mid(1);
    if (rest.startsWith(u'T', Qt::CaseInsensitive)) {
        quint32 seconds = 0;
        while (!rest.isEmpty()) {
            const quint32 n = ScanNumber(rest);
            // A number without a unit counts nothing: "PT30" gives 0.
            if (rest.isEmpty())
                break;
            const QChar unit = rest.at(0).toUpper();
            if (unit == u'H')
                seconds += n * 3600;
            else if (unit == u'M')
                seconds += n * 60;
            else if (unit == u'S')
                seconds += n;
            // Removing one character per turn ends the loop even when ScanNumber consumed nothing.
            rest.remove(0, 1);
        }
        return seconds;
    }
    const quint32 n = ScanNumber(rest);
    return rest.startsWith(u'D', Qt::CaseInsensitive) ? n * 86400 : 0;
}

QString SecondsToDuration(quint32 Seconds)
{
    if (Seconds == 0)
        return QString();
    if (Seconds >= 86400)
        return QStringLiteral("P%1D").arg(Seconds / 86400);
    QString text = QStringLiteral("PT");
    if (Seconds / 3600)
        text += QStringLiteral("%1H").arg(Seconds / 3600);
    if ((Seconds % 3600) / 60)
        text += QStringLiteral("%1M").arg((Seconds % 3600) / 60);
    if (Seconds % 60)
        text += QStringLiteral("%1S").arg(Seconds % 60);
    return text;
}

QDateTime IsoStrToLocal(const QString &Text)
{
    if (Text.isEmpty())
        return QDateTime();
    QString rest = Text;
    int p[6];
    for (int &part : p)
        part = ScanNumber(rest);
    const QDate date(p[0], p[1], p[2]);
    const QTime time(p[3], p[4], p[5]);
    // Where IsoStrToDateTime throws, this returns an invalid value, as for "2024-02-30".
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time);
}

QString LocalToIsoStr(const QDateTime &Value)
{
    return Value.isValid() ? Value.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) : QString();
}

} // namespace kv::sched
