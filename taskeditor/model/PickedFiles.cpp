/*
 * Converts a list of file names into a text filter and back. SetPickedFiles escapes each name and
 * joins them with "|" between a fixed head and tail; PickedFiles recognises that frame and undoes
 * the escapes, so the frame and the set of escaped characters have to stay in step between the two
 * directions. AddPickedFiles merges further names into such a list.
 */
#include "taskeditor/model/PickedFiles.h"

namespace kv {

namespace {

const QString pickedHead = QStringLiteral("(?-i)^(?:");
const QString pickedTail = QStringLiteral(")$");
const QString special = QStringLiteral("\\^$.|?*+()[]{}");

QString escaped(const QString &AName)
{
    QString out;
    out.reserve(AName.size() * 2);
    for (const QChar c : AName) {
        if (special.contains(c))
            out += u'\\';
        out += c;
    }
    return out;
}

// The alternatives of "a|b\|c" with the escapes removed; empty for a pattern not of ours.
QStringList unescaped(const QString &ABody)
{
    QStringList names;
    QString name;
    for (qsizetype i = 0; i < ABody.size(); ++i) {
        const QChar c = ABody[i];
        // The character after a backslash is taken literally, so "a\|b" is the one name "a|b". A
        // lone backslash at the end falls through to the test of special characters and rejects
        // the pattern.
        if (c == u'\\' && i + 1 < ABody.size()) {
            name += ABody[++i];
        } else if (c == u'|') {
            names << name;
            name.clear();
        } else if (special.contains(c)) {
            return {};
        } else {
            name += c;
        }
    }
    // The last name has no "|" after it and is added here.
    names << name;
    return names;
}

} // namespace

void SetPickedFiles(TTextFilter &AFilter, const QStringList &ANames, bool AExclude)
{
    AFilter.SetMode(AExclude ? fmExclude : fmInclude);
    // An empty list cannot go through the expression below: with no alternatives it would match
    // only an empty name.
    if (ANames.isEmpty()) {
        AFilter.SetRegular(false);
        AFilter.SetFilter(QString());
        return;
    }
    QStringList parts;
    for (const QString &name : ANames)
        parts << escaped(name);
    AFilter.SetRegular(true);
    AFilter.SetFilter(pickedHead + parts.join(u'|') + pickedTail);
}

QStringList PickedFiles(const TTextFilter &AFilter)
{
    const QString text = AFilter.Filter();
    if (AFilter.Regular()) {
        if (text.startsWith(pickedHead) && text.endsWith(pickedTail)) {
            const QStringList names = unescaped(text.mid(pickedHead.size(), text.size() - pickedHead.size() - pickedTail.size()));
            if (!names.isEmpty())
                return names;
        }
        // An expression that does not have our form is shown whole as one entry, as its "|" need
        // not separate names.
        return {text};
    }
    if (text == AFilter.MatchAll())
        return {};
    return text.split(AFilter.Separator(), Qt::SkipEmptyParts);
}

int AddPickedFiles(QStringList &AList, const QStringList &AAdd)
{
    int added = 0;
    for (const QString &name : AAdd) {
        // The test runs against the growing list, so a name that occurs twice in AAdd is added and
        // counted once.
        if (!AList.contains(name)) {
            AList << name;
            ++added;
        }
    }
    return added;
}

} // namespace kv
