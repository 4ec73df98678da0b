/*
 * Turns the lines of a directory listing into entries with kind, size, name and times.
 * parseListing sends each line to the MLSD parser or, for a LIST reply, to the Unix parser and
 * then the DOS parser; a line that fits none is left out without a message. A time of 0 stands for
 * one that could not be read. The result may still hold the directory itself, its parent and names
 * that are not single names, so dropUnusableEntries belongs between parsing and any use of the
 * names in paths.
 */
#include "transfer/ftp/FtpListing.h"

#include <QDateTime>
#include <QRegularExpression>

namespace kv {

namespace {

// Remembers its position, so that a file name can be cut from the original line with its own
// blanks intact instead of being joined from words.
struct Token {
    qsizetype start;
    qsizetype end;  // one past the last character
    QString text;
};

std::vector<Token> tokenize(const QString &line)
{
    std::vector<Token> tokens;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && line.at(i).isSpace())
            ++i;
        if (i >= line.size())
            break;
        const qsizetype start = i;
        while (i < line.size() && !line.at(i).isSpace())
            ++i;
        tokens.push_back({start, i, line.mid(start, i - start)});
    }
    return tokens;
}

// Gives 1 to 12 for the English three-letter names in any case, and 0 for a word that is no month.
int monthOf(const QString &name)
{
    static const char *const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    if (name.size() != 3)
        return 0;
    for (int m = 0; m < 12; ++m) {
        if (name.compare(QLatin1String(months[m]), Qt::CaseInsensitive) == 0)
            return m + 1;
    }
    return 0;
}

// Takes ASCII digits only, so a sign fails; the length is not limited, and a caller's toLongLong
// gives 0 for a number that does not fit.
bool isInteger(const QString &s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// Seconds are accepted but dropped: "21:05:33" gives 21 and 5. After false the two outputs may
// hold values out of range and must not be used.
bool parseHourMinute(const QString &s, int &hour, int &minute)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2}):(\\d{2})(?::\\d{2})?$"));
    const QRegularExpressionMatch m = re.match(s);
    if (!m.hasMatch())
        return false;
    hour = m.captured(1).toInt();
    minute = m.captured(2).toInt();
    return hour < 24 && minute < 60;
}

// A date that does not exist, such as 30 February, gives 0: the entry stays in the listing, only
// without a time.
TDateTime encodeListingTime(int year, int month, int day, int hour, int minute, int second, int msec)
{
    TDateTime dt = 0;
    return TryEncodeDateTime(year, month, day, hour, minute, second, msec, dt) ? dt : 0;
}

// For LIST times, which are taken as local. The 0 of an unknown time stays 0 in both fields
// instead of being shifted by the time zone.
void setLocalTime(FtpListEntry &entry, TDateTime local)
{
    entry.modified = local;
    entry.modifiedUtc = local > 0 ? localToUtcDateTime(local) : 0;
}

FtpEntryKind kindOfPermissions(QChar c)
{
    switch (c.unicode()) {
    case '-': return FtpEntryKind::File;
    case 'd': return FtpEntryKind::Directory;
    case 'l': return FtpEntryKind::Link;
    default: return FtpEntryKind::Other;
    }
}

// Ten characters and perhaps one mark, as in "drwxr-xr-x+". A heading such as "total 24" fails
// here and so never becomes an entry.
bool looksLikePermissions(const QString &s)
{
    static const QRegularExpression re(QStringLiteral("^[-dlbcps][-rwxsStTlL]{9}[+.@]?$"));
    return re.match(s).hasMatch();
}

} // namespace

std::optional<TDateTime> parseFtpTimeVal(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})(\\d{2})(\\d{2})(\\d{2})(?:\\.(\\d{1,9}))?$"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    int msec = 0;
    // The fraction is padded and cut to three digits: ".5" becomes "500" and 500 ms, ".05" becomes
    // "050" and 50 ms, ".123456" becomes 123 ms.
    if (m.capturedLength(7) > 0)
        msec = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
    TDateTime dt = 0;
    int second = m.captured(6).toInt();
    if (second == 60)  // a leap second some servers pass on
        second = 59;
    if (!TryEncodeDateTime(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                           m.captured(4).toInt(), m.captured(5).toInt(), second, msec, dt))
        return std::nullopt;
    return dt;
}

// Writes the fourteen digits that parseFtpTimeVal reads, without the milliseconds. No time zone is
// applied, so the caller must pass the time in the zone the text is meant for. Empty when the
// value cannot be decoded.
QString formatFtpTimeVal(TDateTime dt)
{
    int y, mo, d, h, mi, s, ms;
    if (!DecodeDateTime(dt, y, mo, d, h, mi, s, ms))
        return {};
    return QStringLiteral("%1%2%3%4%5%6")
        .arg(y, 4, 10, QLatin1Char('0'))
        .arg(mo, 2, 10, QLatin1Char('0'))
        .arg(d, 2, 10, QLatin1Char('0'))
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(mi, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

TDateTime utcToLocalDateTime(TDateTime utc)
{
    QDate date;
    QTime time;
    if (!DateTimeToDateAndTime(utc, date, time))
        return utc;
    // The offset is the one in force on that date, not today's, so a July time read in January
    // still gets summer time.
    const QDateTime local = QDateTime(date, time, Qt::UTC).toLocalTime();
    return DateAndTimeToDateTime(local.date(), local.time());
}

TDateTime localToUtcDateTime(TDateTime local)
{
    QDate date;
    QTime time;
    if (!DateTimeToDateAndTime(local, date, time))
        return local;
    // A local time that a clock change repeats or skips has no single UTC value; Qt picks one.
    const QDateTime utc = QDateTime(date, time, Qt::LocalTime).toUTC();
    return DateAndTimeToDateTime(utc.date(), utc.time());
}

std::optional<FtpListEntry> parseMlsdLine(const QString &line)
{
    // The first blank ends the facts and the rest is the name, further blanks included:
    // "type=file;size=12; my file.txt" gives "my file.txt". A line that starts with the blank has
    // no facts and is refused.
    const qsizetype space = line.indexOf(u' ');
    if (space <= 0 || space + 1 >= line.size())
        return std::nullopt;
    FtpListEntry entry;
    entry.name = line.mid(space + 1);
    bool haveType = false;
    const QStringList facts = line.left(space).split(u';', Qt::SkipEmptyParts);
    for (const QString &fact : facts) {
        const qsizetype eq = fact.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QString key = fact.left(eq).toLower();
        const QString value = fact.mid(eq + 1);
        if (key == u"type") {
            haveType = true;
            const QString type = value.toLower();
            if (type == u"file")
                entry.kind = FtpEntryKind::File;
            else if (type == u"dir")
                entry.kind = FtpEntryKind::Directory;
            else if (type == u"cdir")
                entry.kind = FtpEntryKind::CurrentDir;
            else if (type == u"pdir")
                entry.kind = FtpEntryKind::ParentDir;
            else if (type.startsWith(u"os.unix=slink") || type.startsWith(u"os.unix=symlink"))
                entry.kind = FtpEntryKind::Link;
            else
                entry.kind = FtpEntryKind::Other;
        } else if (key == u"size" || key == u"sizd") {
            // A value that is no number gives 0 instead of refusing the entry.
            entry.size = value.toLongLong();
        } else if (key == u"modify") {
            // MLSD times are UTC, so the local time is derived from them, the reverse of
            // setLocalTime. An unreadable time leaves both fields as they were, and the entry is
            // still used.
            if (const std::optional<TDateTime> utc = parseFtpTimeVal(value)) {
                entry.modifiedUtc = *utc;
                entry.modified = utcToLocalDateTime(*utc);
            }
        }
    }
    // Without a type fact a file could not be told from a directory, so the line is refused.
    if (!haveType)
        return std::nullopt;
    return entry;
}

// The columns before the size vary between servers, so the date is searched for instead of counted
// to. In "-rw-r--r-- 1 owner staff 1234 Dec 12 21:00 my file" the search stops at "Dec", the sixth
// word: the number before it is the size, the two words after it are day and time, and the name is
// the rest of the line.
std::optional<FtpListEntry> parseUnixListLine(const QString &line, const QDate &today)
{
    const std::vector<Token> tokens = tokenize(line);
    // Six words are the least that a line with a month can have: permissions, size, month, day,
    // time or year, and name.
    if (tokens.size() < 6 || !looksLikePermissions(tokens[0].text))
        return std::nullopt;
    FtpListEntry entry;
    entry.kind = kindOfPermissions(tokens[0].text.at(0));
    // The date lies after the size: find "Mon dd hh:mm|yyyy" or "yyyy-mm-dd hh:mm" behind a number.
    for (std::size_t i = 2; i + 1 < tokens.size(); ++i) {
        // Keeps an owner or group named like a month from being taken for the date unless a number
        // precedes it; the tests below then still ask for a day and a time or year after it.
        if (!isInteger(tokens[i - 1].text))
            continue;
        qsizetype nameStart = -1;
        TDateTime local = 0;
        int hour = 0, minute = 0;
        static const QRegularExpression iso(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
        const QRegularExpressionMatch isoMatch = iso.match(tokens[i].text);
        if (isoMatch.hasMatch() && parseHourMinute(tokens[i + 1].text, hour, minute)) {
            local = encodeListingTime(isoMatch.captured(1).toInt(), isoMatch.captured(2).toInt(), isoMatch.captured(3).toInt(),
                           hour, minute, 0, 0);
            // Only one separating blank is skipped, so a name that itself begins with blanks keeps
            // them.
            nameStart = tokens[i + 1].end + 1;
        } else if (const int month = monthOf(tokens[i].text); month > 0 && i + 2 < tokens.size()
                   && isInteger(tokens[i + 1].text)) {
            const int day = tokens[i + 1].text.toInt();
            const QString &yearOrTime = tokens[i + 2].text;
            if (parseHourMinute(yearOrTime, hour, minute)) {
                // No year: the most recent such date not later than tomorrow (clocks differ).
                int year = today.year();
                const QDate date(year, month, day);
                // Read on 5 January 2026, "Dec 12" would be 12 December 2026, later than 6
                // January, and so becomes 2025; "Jan 6" stays in 2026.
                if (date.isValid() && date > today.addDays(1))
                    --year;
                local = encodeListingTime(year, month, day, hour, minute, 0, 0);
            } else if (yearOrTime.size() == 4 && isInteger(yearOrTime)) {
                // A listing that shows the year leaves out the time of day, so such an entry is
                // exact only to the day and is set to midnight.
                local = encodeListingTime(yearOrTime.toInt(), month, day, 0, 0, 0, 0);
            } else {
                continue;
            }
            nameStart = tokens[i + 2].end + 1;
        } else {
            continue;
        }
        // The date was found but no name follows it, so searching further would be pointless.
        if (nameStart >= line.size())
            return std::nullopt;
        entry.size = tokens[i - 1].text.toLongLong();
        setLocalTime(entry, local);
        entry.name = line.mid(nameStart);
        if (entry.kind == FtpEntryKind::Link) {
            // Links are listed as "name -> target", and only the part before the first arrow is
            // kept. An arrow at the very start is left in, since cutting there would make the name
            // empty.
            const qsizetype arrow = entry.name.indexOf(QLatin1String(" -> "));
            if (arrow > 0)
                entry.name.truncate(arrow);
        }
        // A file listed as "." or ".." is no folder of its own: it stays a file, to be refused.
        if (entry.kind == FtpEntryKind::Directory && entry.name == u".")
            entry.kind = FtpEntryKind::CurrentDir;
        else if (entry.kind == FtpEntryKind::Directory && entry.name == u"..")
            entry.kind = FtpEntryKind::ParentDir;
        return entry;
    }
    return std::nullopt;
}

// Reads lines such as "12-31-26 09:15PM <DIR> data", with the month before the day. Without AM or
// PM the hour is taken as a 24-hour value.
std::optional<FtpListEntry> parseDosListLine(const QString &line)
{
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{2})-(\\d{2})-(\\d{2}|\\d{4})\\s+(\\d{1,2}):(\\d{2})\\s*([AaPp][Mm])?\\s+(<DIR>|\\d+)\\s+(.+)$"));
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    int year = m.captured(3).toInt();
    // Two digits are split at 70: 69 becomes 2069 and 70 becomes 1970. Four digits are used as
    // they are.
    if (m.capturedLength(3) == 2)
        year += year < 70 ? 2000 : 1900;
    int hour = m.captured(4).toInt();
    const QString ampm = m.captured(6).toUpper();
    // 09 PM becomes 21 and 12 AM becomes 0, while 12 PM stays 12.
    if (ampm == u"PM" && hour < 12)
        hour += 12;
    else if (ampm == u"AM" && hour == 12)
        hour = 0;
    FtpListEntry entry;
    entry.name = m.captured(8);
    if (m.captured(7) == u"<DIR>")
        entry.kind = entry.name == u"." ? FtpEntryKind::CurrentDir
                     : entry.name == u".." ? FtpEntryKind::ParentDir
                                           : FtpEntryKind::Directory;
    else
        entry.size = m.captured(7).toLongLong();
    setLocalTime(entry, encodeListingTime(year, m.captured(1).toInt(), m.captured(2).toInt(), hour, m.captured(5).toInt(), 0, 0));
    return entry;
}

std::vector<FtpListEntry> parseListing(const QStringList &lines, bool mlsd, const QDate &today)
{
    std::vector<FtpListEntry> entries;
    for (const QString &raw : lines) {
        // The name runs to the end of the line, so a carriage return left here would become part
        // of it.
        const QString line = raw.endsWith(u'\r') ? raw.left(raw.size() - 1) : raw;
        if (line.isEmpty())
            continue;
        std::optional<FtpListEntry> entry = mlsd ? parseMlsdLine(line) : parseUnixListLine(line, today);
        // Only LIST has no fixed form, so only there is a second parser tried; the Unix parser
        // goes first.
        if (!entry && !mlsd)
            entry = parseDosListLine(line);
        if (entry)
            entries.push_back(std::move(*entry));
    }
    return entries;
}

// Decides whether a name can stand for one entry of the listed directory. A slash would lead into
// another directory, and a line break would end the FTP command that carries the name.
bool isSingleEntryName(const QString &name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    for (QChar c : name) {
        if (c == u'/' || c == u'\0' || c == u'\r' || c == u'\n')
            return false;
    }
    return true;
}

// Removes entries in place and returns the refused names so that the caller can report them. The
// directory itself and its parent go without a report, as they are a normal part of a listing; a
// plain file named ".." is refused and reported.
QStringList dropUnusableEntries(std::vector<FtpListEntry> &entries)
{
    QStringList refused;
    std::erase_if(entries, [&refused](const FtpListEntry &e) {
        if (e.kind == FtpEntryKind::CurrentDir || e.kind == FtpEntryKind::ParentDir)
            return true;
        if (isSingleEntryName(e.name))
            return false;
        refused.append(e.name);
        return true;
    });
    return refused;
}

QString printableEntryName(const QString &name)
{
    // A name of thousands of characters is named by its start.
    constexpr qsizetype shownStart = 80;
    // A name of 160 characters is still shown whole; one of 161 is cut to its first 80 and an
    // ellipsis. The cut comes before the replacements, so the shown text can grow longer again.
    QString shown = name.size() > 2 * shownStart ? name.left(shownStart) + QStringLiteral("\u2026") : name;
    // Keeps a message on one line, whatever breaks the name contains.
    shown.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n")).replace(QChar(u'\0'), QStringLiteral("\\0"));
    return shown;
}

} // namespace kv
