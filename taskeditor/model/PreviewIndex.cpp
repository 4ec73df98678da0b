/*
 * Turns preview lines into what a list shows: which lines, their columns, the search and the
 * summary. The first character of a line's Text steers it: "*" is a folder, "#" a left-out folder,
 * anything else a file. BuildPreviewIndex yields line numbers, and FindPreviewLine walks that
 * list, so its result is a position in the index and not a line number. The index refers to lines
 * by number and has to be built again when the lines change.
 */
#include "taskeditor/model/PreviewIndex.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/StringUtils.h"

namespace kv {

namespace {

constexpr ResString rsNoFiles{"No files"};
constexpr ResString rsOneFile{"1 file"};
constexpr ResString rsFiles{"%u files"};
constexpr ResString rsIndexExcluded{"excluded"};
constexpr ResString rsNotExcluded{"not excluded"};
constexpr ResString rsOneFileTotal{"1 file totaling %s"};
constexpr ResString rsFilesTotal{"%u files totaling %s"};

// An empty line gives a space and is thus treated as a file.
QChar marker(const TPreviewLine &ALine)
{
    return ALine.Text.isEmpty() ? QChar(u' ') : ALine.Text.front();
}

bool indexShown(const TPreviewLine &ALine, TDirShow AShow)
{
    switch (AShow) {
    case TDirShow::All:
        return true;
    case TDirShow::OnlySelected:
        return marker(ALine) != u'#';
    case TDirShow::OnlyNotEmpty:
        break;
    }
    // Left-out folders go, and so do folders with a count of 0; files stay.
    const QChar m = marker(ALine);
    if (m == u'#')
        return false;
    return m != u'*' || ALine.Count != 0;
}

} // namespace

TDirShow InitialDirShow(TPreviewOptions AOptions)
{
    // Either bit is enough: poNotEmpty alone gives OnlyNotEmpty, while poShowCrTm alone gives
    // OnlySelected.
    return AOptions & (poNoDirSel | poNotEmpty) ? TDirShow::OnlyNotEmpty : TDirShow::OnlySelected;
}

QList<int> BuildPreviewIndex(const std::vector<TPreviewLine> &ALines, TDirShow AShow)
{
    QList<int> index;
    index.reserve(qsizetype(ALines.size()));
    for (size_t i = 0; i < ALines.size(); ++i)
        if (indexShown(ALines[i], AShow))
            index.append(int(i));
    return index;
}

TPreviewRow PreviewRow(const TPreviewLine &ALine, bool AExclude)
{
    TPreviewRow row;
    row.Name = ALine.Name;
    switch (marker(ALine).unicode()) {
    case u'*':
        row.Kind = TPreviewKind::Folder;
        row.Time = FormatPlural(rsNoFiles, rsOneFile, rsFiles, ALine.Count);
        break;
    case u'#':
        row.Kind = TPreviewKind::LeftOut;
        row.Time = AExclude ? rsNotExcluded.text() : rsIndexExcluded.text();
        break;
    default:
        // Kind keeps its default, File. The two folder cases leave Size empty.
        row.Time = ALine.Time;
        row.Size = ALine.Size;
        break;
    }
    return row;
}

QString PreviewSearchMask(const QString &AText)
{
    // A "[" does not count as a mask here: "a[1]" becomes "*a[1]*", and FindPreviewLine then hands
    // it to the mask matcher.
    if (AText.contains(u'*') || AText.contains(u'?'))
        return AText;
    return u'*' + AText + u'*';
}

int FindPreviewLine(const std::vector<TPreviewLine> &ALines, const QList<int> &AIndex, const QString &AMask,
                    int AStart)
{
    // A plain word in asterisks, the usual search, needs no mask matcher.
    const QStringView inner = QStringView(AMask).mid(1, std::max<qsizetype>(AMask.size() - 2, 0));
    // "*abc*" is searched as the plain text "abc". A mask of two characters or fewer, such as
    // "**", or one with a wildcard or "[" inside, goes to the matcher below.
    const bool plain = AMask.size() > 2 && AMask.startsWith(u'*') && AMask.endsWith(u'*')
        && std::none_of(inner.begin(), inner.end(), [](QChar c) { return c == u'*' || c == u'?' || c == u'['; });
    if (plain) {
        // A negative start counts as 0, and a start past the end finds nothing. To find the next
        // hit, the caller passes the last position plus 1.
        for (int pos = std::max(AStart, 0); pos < AIndex.size(); ++pos)
            if (ALines[size_t(AIndex[pos])].Text.contains(inner, Qt::CaseInsensitive))
                return pos;
        return -1;
    }
    try {
        for (int pos = std::max(AStart, 0); pos < AIndex.size(); ++pos)
            if (FileMatchesMask(AMask, ALines[size_t(AIndex[pos])].Text))
                return pos;
    } catch (const std::exception &) {
        // An unclosed "[" matches nothing.
    }
    return -1;
}

QString PreviewSummary(int ACount, qint64 ABytes)
{
    return FormatPluralStr(rsNoFiles, rsOneFileTotal, rsFilesTotal, ACount, SizeToStr(ABytes));
}

} // namespace kv
