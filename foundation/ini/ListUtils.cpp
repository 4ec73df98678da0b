/*
 * Reads and writes history lists as numbered ini keys and keeps such lists in most-recent-first
 * order in memory. The file versions load a TMemIniFile, hand it to the ini versions and, when
 * writing, save it afterwards; the versions without a count pass HistoryLength. Position in the
 * list is the key number, so entry 0 is the newest. Entries are compared without case, both when
 * duplicates are dropped on reading and when a text is added or removed.
 */
#include "foundation/ini/ListUtils.h"

namespace kv {

namespace {

// Used for reading and for writing, so an empty prefix leads to the same keys, such as "History0",
// both ways.
QString prefixOrDefault(const QString &keyPrefix)
{
    return keyPrefix.isEmpty() ? QStringLiteral("History") : keyPrefix;
}

bool containsText(const QStringList &list, const QString &text)
{
    return list.contains(text, Qt::CaseInsensitive);
}

// Gives the first match when several lines differ just in case, and -1 when none matches.
int indexOfText(const QStringList &list, const QString &text)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].compare(text, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

QString quotesToHash(const QString &text)
{
    return QString(text).replace(u'"', u'#');
}

// The exact text of "History3" lies under "History3Text".
QString exactKey(const QString &key)
{
    return key + QStringLiteral("Text");
}

} // namespace

void WriteHashQuoted(TMemIniFile &ini, const QString &section, const QString &key, const QString &text)
{
    // Comes first because WriteString throws on a line break: the exact key is then still
    // untouched.
    ini.WriteString(section, key, quotesToHash(text));
    // The exact key has to go when it is not needed. If a#b was stored before and a"b is written
    // now, both have the form a#b, so a leftover exact text would still match and a#b would be
    // read back.
    if (text.contains(u'#'))
        ini.WriteString(section, exactKey(key), QString::fromLatin1(text.toUtf8().toPercentEncoding()));
    else
        ini.DeleteKey(section, exactKey(key));
}

// The text say "#1" is stored as say ##1# with the exact form say%20%22%231%22. Decoding that and
// turning its quotes into "#" gives say ##1# again, so the exact text is returned. If the stored
// form had since become say hello, the two would differ and the stored form would be used.
QString ReadHashQuoted(const TMemIniFile &ini, const QString &section, const QString &key)
{
    const QString stored = ini.ReadString(section, key, QString());
    const QString exact = ini.ReadString(section, exactKey(key), QString());
    if (!exact.isEmpty()) {
        const QString text = QString::fromUtf8(QByteArray::fromPercentEncoding(exact.toLatin1()));
        if (quotesToHash(text) == stored)
            return text;
    }
    return QString(stored).replace(u'#', u'"');
}

void ReadHistory(const TMemIniFile &ini, const QString &section, const QString &keyPrefix, QStringList &list,
                 int count, QuoteCoding quotes)
{
    if (!ini.SectionExists(section))
        return;
    const QString prefix = prefixOrDefault(keyPrefix);
    // Cleared after the section check, so the caller's defaults survive when there is no section.
    // A count of zero or less still empties the list.
    list.clear();
    for (int i = 0; i < count; ++i) {
        const QString key = prefix + QString::number(i);
        QString value = quotes == QuoteCoding::HashExact ? ReadHashQuoted(ini, section, key)
                                                         : ini.ReadString(section, key, QString());
        // An empty or absent key is a gap, not the end: later numbers are still read.
        if (value.isEmpty())
            continue;
        if (quotes == QuoteCoding::Hash)
            value.replace(u'#', u'"');
        // Compares the decoded value, and the lowest number wins: with History0=Abc and
        // History4=abc, Abc stays at its place.
        if (!containsText(list, value))
            list.append(value);
    }
}

void ReadHistory(const TMemIniFile &ini, const QString &section, const QString &keyPrefix, QStringList &list,
                 QuoteCoding quotes)
{
    ReadHistory(ini, section, keyPrefix, list, HistoryLength, quotes);
}

void ReadHistoryFromFile(const QString &fileName, const QString &section, const QString &keyPrefix,
                         QStringList &list, int count, QuoteCoding quotes)
{
    const TMemIniFile ini(fileName);
    ReadHistory(ini, section, keyPrefix, list, count, quotes);
}

void ReadHistoryFromFile(const QString &fileName, const QString &section, const QString &keyPrefix,
                         QStringList &list, QuoteCoding quotes)
{
    ReadHistoryFromFile(fileName, section, keyPrefix, list, HistoryLength, quotes);
}

void WriteHistory(TMemIniFile &ini, const QString &section, const QString &keyPrefix, SectionErase erase,
                  const QStringList &list, int count, QuoteCoding quotes)
{
    // Without the erase, old keys past the new end stay: one entry written over three leaves keys
    // 1 and 2, which the next ReadHistory picks up. The erase takes the section's other keys too.
    if (erase == SectionErase::Yes)
        ini.EraseSection(section);
    const QString prefix = prefixOrDefault(keyPrefix);
    // A negative count becomes 0 and writes nothing; a count of 50 with 3 entries gives 3.
    const qsizetype n = qMin<qsizetype>(qMax(count, 0), list.size());
    for (qsizetype i = 0; i < n; ++i) {
        const QString key = prefix + QString::number(i);
        if (quotes == QuoteCoding::HashExact) {
            WriteHashQuoted(ini, section, key, list[i]);
            continue;
        }
        QString value = list[i];
        if (quotes == QuoteCoding::Hash)
            value.replace(u'"', u'#');
        ini.WriteString(section, key, value);
    }
}

void WriteHistory(TMemIniFile &ini, const QString &section, const QString &keyPrefix, SectionErase erase,
                  const QStringList &list, QuoteCoding quotes)
{
    WriteHistory(ini, section, keyPrefix, erase, list, HistoryLength, quotes);
}

IniWriteError WriteHistoryToFile(const QString &fileName, const QString &section, const QString &keyPrefix,
                                 SectionErase erase, const QStringList &list, int count, QuoteCoding quotes)
{
    TMemIniFile ini(fileName);
    WriteHistory(ini, section, keyPrefix, erase, list, count, quotes);
    // An entry with a line break throws before this point, so the file on disk stays as it was.
    return ini.UpdateFile();
}

IniWriteError WriteHistoryToFile(const QString &fileName, const QString &section, const QString &keyPrefix,
                                 SectionErase erase, const QStringList &list, QuoteCoding quotes)
{
    return WriteHistoryToFile(fileName, section, keyPrefix, erase, list, HistoryLength, quotes);
}

void AddToHistoryList(QStringList &list, const QString &text, int maxCount)
{
    if (text.isEmpty())
        return;
    const int present = indexOfText(list, text);
    if (present < 0) {
        // A maxCount of zero or less means no limit. One line goes per call, so a list already
        // over the limit keeps its length instead of being cut down to it.
        if (maxCount > 0 && list.size() >= maxCount)
            list.removeLast();
        list.prepend(text);
        return;
    }
    if (present > 0)
        list.move(present, 0);
    // Also runs when the text is already on top, so that a new letter case is taken over there as
    // well.
    list[0] = text;
}

void RemoveFromList(QStringList &list, const QString &text)
{
    if (text.isEmpty())
        return;
    const int present = indexOfText(list, text);
    if (present >= 0)
        list.removeAt(present);
}

} // namespace kv
