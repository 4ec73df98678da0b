/*
 * Decides whether a file belongs to a folder's selection, and lists what a selection takes or
 * leaves out as preview lines. The decision has two halves that a caller must combine:
 * TypeSelected looks at the file type, FileSelected at name, attributes, size and time.
 * PreviewScan walks a folder tree recursively, applies both to each file and adds to the caller's
 * lines, count and byte total. A chain of real folder paths, shared by all levels of the walk,
 * keeps links from leading it in circles.
 */
#include "backup/task/FileSelection.h"

#include <QScopeGuard>

#include "foundation/files/FileTreeUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/text/NumberUtils.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// The preview passes over files with this name, in the listing of excluded files too.
const QString lockFileName = QStringLiteral("Kelvex.lock");

// Delphi's format "c": the short date and the long time of the locale.
QString previewTime(TDateTime dt)
{
    QDate date;
    QTime time;
    if (!DateTimeToDateAndTime(dt, date, time))
        return {};
    const QLocale locale;
    return locale.toString(date, QLocale::ShortFormat) + u' ' + locale.toString(time, QLocale::LongFormat);
}

struct FolderEntries {
    std::vector<TFileInfo> files;
    QStringList folders;
};

// The entries of Dir, files and folders apart, each sorted by name so previews are stable.
FolderEntries listFolder(const QString &dir)
{
    FolderEntries entries;
    TSearchRec rec;
    // A folder that cannot be opened or has no entries gives an empty result, not an error.
    // FindClose is needed only after a successful FindFirst.
    if (FindFirst(JoinPath(dir, QStringLiteral("*")), faAnyFile, rec) != 0)
        return entries;
    do {
        if (!IsNormalDirName(rec.Name))
            continue;
        if (rec.Attr.Has(faDirectory)) {
            entries.folders << rec.Name;
            continue;
        }
        entries.files.push_back(rec.FindData);
    } while (FindNext(rec) == 0);
    FindClose(rec);
    // Both sorts compare case-sensitively by character code, so "Zeta" comes before "alpha".
    std::sort(entries.files.begin(), entries.files.end(),
              [](const TFileInfo &a, const TFileInfo &b) { return a.Name < b.Name; });
    entries.folders.sort();
    return entries;
}

} // namespace

QString FileTypeName(const QString &Name)
{
    const QStringView ext = GetExtView(Name);
    if (ext.isEmpty())
        return QString::fromUtf16(NoExtTypeName);
    // Asked for every file of a walk: ASCII, by far the most common, without the Unicode tables.
    QString upper(ext.size(), Qt::Uninitialized);
    // Writes the upper-case letters straight into the buffer: "txt" becomes "TXT". The first
    // character beyond ASCII drops the buffer and converts the whole extension, since Unicode
    // upper case can change the length ("ß" becomes "SS").
    QChar *out = upper.data();
    for (const QChar c : ext) {
        const char16_t u = c.unicode();
        if (u >= 0x80)
            return ext.toString().toUpper();
        *out++ = QChar(u >= u'a' && u <= u'z' ? char16_t(u - (u'a' - u'A')) : u);
    }
    return upper;
}

bool TypeSelected(const QString &Name, const TExtensionList &ExtList, QString &Ext)
{
    // Ext is set before any decision, so the caller gets the type name for rejected files as well.
    Ext = FileTypeName(Name);
    // An active type filter replaces both type lists; they are not consulted at all then.
    if (ExtList.EFilter.Mode() != fmOff)
        return ExtList.EFilter.MatchesFilter(Ext);
    if (ExtList.InclMode == buInclude)
        return ExtList.Include.IndexOf(Ext) >= 0;
    return ExtList.Exclude.IndexOf(Ext) < 0;
}

bool SelectionTakesNoFile(const TExtensionList &ExtList)
{
    // With no type filter and an empty include list, TypeSelected is false for every name. A
    // result of false here does not promise that some file will match.
    return ExtList.EFilter.Mode() == fmOff && ExtList.InclMode == buInclude && ExtList.Include.IsEmpty();
}

bool AttributesMatch(const TAttributes &Attributes, const TFileAttr &Attr)
{
    // Required bits must all be set and no excluded bit may be. Two flags are kept so that each
    // kind can stop reading once it has failed.
    bool ok = true;
    bool bad = false;
    // Only a bit that is tested is read (the archive bit costs a read of its marker).
    const auto test = [&](TAttrMode mode, quint32 bit) {
        if (mode == amInclude)
            ok = ok && Attr.Has(bit);
        else if (mode > amInclude)
            bad = bad || Attr.Has(bit);
    };
    test(Attributes.ReadOnly, FILE_ATTRIBUTE_READONLY);
    test(Attributes.Hidden, FILE_ATTRIBUTE_HIDDEN);
    test(Attributes.System, FILE_ATTRIBUTE_SYSTEM);
    // Tested last because it is the costly one: if another required bit was already missing, a
    // required archive bit is not read.
    test(Attributes.Archive, FILE_ATTRIBUTE_ARCHIVE);
    return ok && !bad;
}

bool PeriodMatches(const TTimePeriod &Period, TDateTime Time, const TSelectionTimes &Times)
{
    // Times count in days with the time of day as the fraction, so floor gives the start of the
    // file's day.
    const TDateTime datePart = std::floor(Time);
    switch (Period.Mode) {
    case tmAll:
        return true;
    case tmNewer:
        return Time >= Period.Dat1;
    case tmOlder:
        return Time < Period.Dat2;
    case tmSpan:
        // Adding 1 takes in the whole last day: with Dat2 = 45002, a file of 45002.9 matches and
        // one of 45003.0 does not.
        return Time >= Period.Dat1 && Time < Period.Dat2 + 1;
    case tmToday:
        return Time >= Times.Heute + Period.DayTime;
    case tmLastDays:
        // Compares whole days, so the hour of the file does not matter. With Heute 45000 and Days
        // 1, files from 44999 on match, that is yesterday and today; tmPrevDays takes exactly the
        // rest.
        return datePart >= Times.Heute - Period.Days;
    case tmPrevDays:
        return datePart < Times.Heute - Period.Days;
    case tmUpdate:
        return Time > Times.LastBackupTime;
    // Modes that name no span, such as tmOff and tmError, match nothing here.
    default:
        return false;
    }
}

bool TimeSpanMatches(const TTimePeriod &Period, const TFileInfo &FileInfo, const TSelectionTimes &Times)
{
    // With trModify the modification time alone decides, with trCreate the creation time alone.
    // Any other setting accepts the file if either time matches, so creation is tested only after
    // modification has failed.
    if (Period.TmRef != trCreate) {
        const bool r = PeriodMatches(Period, FileInfo.DateTime, Times);
        if (r || Period.TmRef == trModify)
            return r;
    }
    return PeriodMatches(Period, FileInfo.CreationTime, Times);
}

bool MatchesSelection(const QString &AText, const TFileInfo &FileInfo, const TExtensionList &ExtList,
                      const TSelectionTimes &Times)
{
    if (!ExtList.FFilter.MatchesFilter(AText) || !AttributesMatch(ExtList.Attributes, FileInfo.Attr))
        return false;
    const TSizeLimits &s = ExtList.SizeLimits;
    switch (s.Mode) {
    // The one-sided limits are strict and the range includes both ends: a file of exactly 1000
    // bytes fails szSmaller with MaxSize 1000 but passes szBetween with the same MaxSize.
    case szSmaller:
        if (!(FileInfo.Size < s.MaxSize))
            return false;
        break;
    case szLarger:
        if (!(s.MinSize < FileInfo.Size))
            return false;
        break;
    case szBetween:
        if (FileInfo.Size < s.MinSize || FileInfo.Size > s.MaxSize)
            return false;
        break;
    default:
        break;
    }
    if (Times.CmdTmPeriod.Mode == tmError)
        return false;
    // A period from Times replaces the folder's own period completely; the two are not combined.
    // tmOff means that none was given.
    const TTimePeriod &period = Times.CmdTmPeriod.Mode == tmOff ? ExtList.TmPeriod : Times.CmdTmPeriod;
    return TimeSpanMatches(period, FileInfo, Times);
}

bool FileSelected(const TFileInfo &FileInfo, const TExtensionList &ExtList, const TSelectionTimes &Times)
{
    // The file type is not tested here, so callers need TypeSelected as well.
    return MatchesSelection(FileInfo.Name, FileInfo, ExtList, Times);
}

// RealChain: the real paths of the folders the scan is inside, outermost first. A link into any
// of them is a loop; checking only the nearest one lets two folders that link to each other
// recurse without end.
static void previewScanIn(const TPreviewContext &Context, const QString &BaseDir, const QString &SubDir,
                          QStringList &RealChain, bool ParentSelected, bool ListExcluded, bool FullPath,
                          bool ArchiveCheck, int &Count, qint64 &Bytes, std::vector<TPreviewLine> &Lines,
                          const TExtensionList &ExtList)
{
    const TBackupTaskSettings &task = Context.Settings;
    // The path with its final delimiter is used for display and lookup, the one without it for
    // link queries and listing.
    const QString curDir = AddPathDelimiter(SubDir.isEmpty() ? BaseDir : JoinPath(BaseDir, SubDir));
    const QString folder = withoutTrailingDelimiters(curDir);

    QString real = curDir;
    // The base folder itself is not tested for being a link. A link below it is left out without a
    // line when links are not followed or its target cannot be read.
    if (!SubDir.isEmpty() && IsReparsePoint(folder)) {
        QString target;
        if (!task.UseJunctions || !GetReparseLink(folder, FileGetAttr(folder, false), target))
            return;
        for (const QString &inside : std::as_const(RealChain)) {
            if (IsInDir(target, inside))
                return; // the link leads back into a folder being listed: a loop
        }
        real = AddPathDelimiter(target);
    } else if (!SubDir.isEmpty() && !RealChain.isEmpty()) {
        // A plain folder below a link gets its real path from its parent's: if /a/l leads to /b,
        // then /a/l/c is recorded as /b/c/. Recording the visible path would hide a loop back into
        // /b.
        real = AddPathDelimiter(JoinPath(RealChain.last(), GetLastDirName(SubDir)));
    }
    RealChain.append(real);
    // Removes this folder on every way out, including the early return further down. All levels
    // share the one list, so a leftover entry would make sibling folders look like loops.
    const auto leave = qScopeGuard([&RealChain] { RealChain.removeLast(); });

    bool sel = false;
    if (ExtList.IncludeDirs || ListExcluded) {
        // A tag is inherited: everything below a tagged folder counts as tagged, hence the result
        // is passed down in ParentSelected.
        sel = ParentSelected || ExtList.SubDirList.Contains(curDir);
        ParentSelected = sel;
    } else {
        // The parent need not be asked here, because in this mode the walk does not go below a
        // tagged folder.
        sel = !ExtList.SubDirList.Contains(curDir);
    }

    const QString shownDir = FullPath ? curDir : QStringLiteral("./") + SubDir;
    const FolderEntries entries = listFolder(folder);
    const bool listFiles = sel != ListExcluded;
    if (listFiles) {
        // Keeps the position and not a reference, since adding file lines may move the vector's
        // storage. The count is filled in once the folder's files have been gone through.
        const size_t header = Lines.size();
        Lines.push_back(TPreviewLine{u'*' + shownDir, 0, shownDir, {}, {}});
        const bool archiveTakesPart = ArchiveCheck && task.UseArch
            && (task.OnlyArch || task.ClearDest || IsZipDestMode(task.DestMode));
        int listed = 0;
        for (const TFileInfo &file : entries.files) {
            if (file.Name == lockFileName)
                continue;
            QString ext;
            const bool selected = TypeSelected(file.Name, ExtList, ext) && FileSelected(file, ExtList, Context.Times);
            bool show = ListExcluded ? !selected : selected;
            if (archiveTakesPart) {
                const bool archive = file.Attr.Has(FILE_ATTRIBUTE_ARCHIVE);
                // Once the archive bit takes part, a selected file shows in the normal listing if
                // its bit is set and in the excluded listing if it is clear. A file that the
                // selection rejects appears in neither.
                show = selected && (ListExcluded ? !archive : archive);
            }
            if (show) {
                // Only trCreate shows the creation time; when both times are tested, the
                // modification time is shown.
                const TDateTime time = ExtList.TmPeriod.TmRef == trCreate ? file.CreationTime : file.DateTime;
                const QString shownTime = previewTime(time);
                const QString size = SizeToStr(file.Size);
                Lines.push_back(TPreviewLine{u' ' + file.Name + u'|' + shownTime + u'|' + size, 0, file.Name,
                                             shownTime, size});
                ++listed;
                // Count and Bytes run on through the whole walk, while listed covers this folder
                // alone.
                ++Count;
                Bytes += file.Size;
            }
            // Called after every file examined, shown or not, so that a long listing leaves the
            // caller responsive; the callback may be empty.
            if (Context.ProcessMessages)
                Context.ProcessMessages();
        }
        Lines[header].Count = listed;
    } else {
        // A leading "#" marks a folder whose files are not listed, "*" one whose files follow.
        Lines.push_back(TPreviewLine{u'#' + shownDir, 0, shownDir, {}, {}});
    }

    // In the normal listing, a folder excluded by its tag ends the walk there. With IncludeDirs
    // the walk goes on below an untagged folder, since a tagged one may lie deeper.
    if (ExtList.IncludeDirs == ListExcluded && !listFiles)
        return;
    for (const QString &name : entries.folders) {
        previewScanIn(Context, BaseDir, SubDir.isEmpty() ? name : JoinPath(SubDir, name), RealChain, ParentSelected,
                      ListExcluded, FullPath, ArchiveCheck, Count, Bytes, Lines, ExtList);
    }
}

void PreviewScan(const TPreviewContext &Context, const QString &BaseDir, const QString &SubDir,
                 const QString &RealParent, bool ParentSelected, bool ListExcluded, bool FullPath,
                 bool ArchiveCheck, int &Count, qint64 &Bytes, std::vector<TPreviewLine> &Lines,
                 const TExtensionList &ExtList)
{
    // When the walk starts at a subfolder, RealParent supplies the real path that the start
    // folder's own is built on. Without it the visible path is used. Count, Bytes and Lines are
    // added to and not reset, so the caller must set them up first.
    QStringList chain;
    if (!SubDir.isEmpty() && !RealParent.isEmpty())
        chain << AddPathDelimiter(RealParent);
    previewScanIn(Context, BaseDir, SubDir, chain, ParentSelected, ListExcluded, FullPath, ArchiveCheck, Count, Bytes,
                  Lines, ExtList);
}

} // namespace kv
