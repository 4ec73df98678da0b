/*
 * Implements the selection settings of one source folder and the line of text that describes them.
 * A selection holds two lists of file types, of which InclMode puts one in force, along with
 * filters, limits, tagged subfolders and counters. The constructor and Assign start from Init or
 * Clear, so values from an earlier state cannot mix with the new ones. SelectionSummary joins the
 * pieces built by the local helpers for time, name filter, attributes and size. A small thread
 * passes one call to the receiver's thread and then disposes of itself.
 */
#include "backup/task/ExtensionList.h"

#include "foundation/files/FileTimes.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/NumberUtils.h"
#include "foundation/text/StringUtils.h"

#include <QLocale>
#include <QMetaObject>

namespace kv {

namespace {

constexpr ResString rsAll{"all"};
constexpr ResString rsFrom{"from %s"};
constexpr ResString rsExtTo{"to %s"};
constexpr ResString rsFromTo{"from %s to %s"};
constexpr ResString rsTodayFrom{"today from %s"};
constexpr ResString rsNotOlderThan{"not older than %s"};
constexpr ResString rsOlderThan{"older than %s"};
constexpr ResString rsExtDay{"day"};
constexpr ResString rsDays{"days"};
constexpr ResString rsOnly{"only %s"};
constexpr ResString rsAllExcept{"all except %s"};

TAttrMode attrField(int packed, int shift)
{
    // Reads one two-bit field. With packed 33 (binary 100001), shift 0 gives 1 (amInclude) and
    // shift 4 gives 2 (amExclude).
    const int v = (packed >> shift) & 3;
    return v <= amExclude ? TAttrMode(v) : amIgnore;
}

QString shortDate(TDateTime dt)
{
    QDate date;
    QTime time;
    // A time that cannot be converted gives an empty string, so the summary keeps its wording and
    // lacks just the date.
    if (!DateTimeToDateAndTime(dt, date, time))
        return {};
    return QLocale().toString(date, QLocale::ShortFormat);
}

QString longTime(TDateTime dt)
{
    QDate date;
    QTime time;
    if (!DateTimeToDateAndTime(dt, date, time))
        return {};
    return QLocale().toString(time, QLocale::LongFormat);
}

QString sizeText(qint64 size)
{
    return SizeToStr(size);
}

QString timePart(const TExtensionList &l)
{
    const TTimePeriod &p = l.TmPeriod;
    QString text;
    // "all" is written only when neither time nor name restricts the folder. With a name filter
    // and tmAll the text stays empty, and SelectionSummary relies on that to leave out the comma.
    if (l.FFilter.Mode() == fmOff && p.Mode == tmAll) {
        text = rsAll;
    } else {
        switch (p.Mode) {
        case tmNewer:
            text = SafeFormat(rsFrom, shortDate(p.Dat1));
            break;
        case tmOlder:
            text = SafeFormat(rsExtTo, shortDate(p.Dat2));
            break;
        case tmSpan:
            text = SafeFormat(rsFromTo, shortDate(p.Dat1), shortDate(p.Dat2));
            break;
        case tmToday:
            // DayTime is a time of day, a fraction that PeriodMatches adds to the start of today;
            // hence it is shown as a time and not as a date.
            text = SafeFormat(rsTodayFrom, longTime(p.DayTime));
            break;
        case tmLastDays:
            text = SafeFormat(rsNotOlderThan, FormatQuantity(rsExtDay, rsDays, p.Days));
            break;
        case tmPrevDays:
            text = SafeFormat(rsOlderThan, FormatQuantity(rsExtDay, rsDays, p.Days));
            break;
        case tmUpdate:
            text = QStringLiteral("U");
            break;
        default:
            break;
        }
        // Which file time the span tests; a span of all files tests none.
        if (p.Mode != tmAll && p.TmRef == trCreate)
            text += QStringLiteral("[C]");
        else if (p.Mode != tmAll && p.TmRef == trBoth)
            text += QStringLiteral("[B]");
    }
    return text;
}

QString filterPart(const TExtensionList &l, bool Flag)
{
    QString f = l.FFilter.Filter();
    if (Flag) {
        // The short form cuts at 28 characters because 25 plus two dots makes 27: a filter of 27
        // characters stays whole, and a longer one comes out no longer than that. The "R:" mark is
        // put in front afterwards and is not counted.
        if (f.size() >= 28)
            f = f.left(25) + QStringLiteral("..");
    } else if (l.SubDirMode == sdmFiles) {
        f = f.left(75) + QStringLiteral("..");
    }
    if (l.FFilter.Regular())
        f = QStringLiteral("R:") + f;
    // Every mode but fmInclude reads as "all except", so the caller must have ruled out fmOff
    // first.
    return SafeFormat(l.FFilter.Mode() == fmInclude ? rsOnly : rsAllExcept, f);
}

QString attrAndSizePart(const TExtensionList &l)
{
    QString text;
    const TAttributes &a = l.Attributes;
    // The brackets appear only if at least one attribute takes part; otherwise an empty "[]" would
    // show up in the summary.
    if (a.Archive != amIgnore || a.ReadOnly != amIgnore || a.Hidden != amIgnore || a.System != amIgnore) {
        text = QStringLiteral("[");
        const auto mark = [&text](TAttrMode m, QChar letter) {
            if (m == amInclude)
                text += u'+' + QString(letter);
            else if (m == amExclude)
                text += u'-' + QString(letter);
        };
        mark(a.Archive, u'a');
        mark(a.ReadOnly, u'r');
        mark(a.Hidden, u'h');
        mark(a.System, u's');
        // The blank separates the attributes from a size that may follow, as in "[+a-h] " before
        // "<". Without a size it is left at the end, and SelectionSummary trims it.
        text += QStringLiteral("] ");
    }
    const TSizeLimits &s = l.SizeLimits;
    // Only the limit that the mode uses is shown; the other one may still hold a value that has no
    // effect.
    switch (s.Mode) {
    case szSmaller:
        text += u'<' + sizeText(s.MaxSize);
        break;
    case szLarger:
        text += u'>' + sizeText(s.MinSize);
        break;
    case szBetween:
        text += sizeText(s.MinSize) + QStringLiteral("..") + sizeText(s.MaxSize);
        break;
    default:
        break;
    }
    return text;
}

} // namespace

int PackAttributes(const TAttributes &Attributes)
{
    // Each mode is at most 2 and fits its two bits, so the fields cannot overlap. Archive required
    // and hidden excluded give 1 | 2 << 4 = 33.
    return int(Attributes.Archive) | int(Attributes.ReadOnly) << 2 | int(Attributes.Hidden) << 4
        | int(Attributes.System) << 6;
}

TAttributes UnpackAttributes(int Packed)
{
    TAttributes a;
    a.Archive = attrField(Packed, 0);
    a.ReadOnly = attrField(Packed, 2);
    a.Hidden = attrField(Packed, 4);
    a.System = attrField(Packed, 6);
    return a;
}

// ---- TExtTypeList ----------------------------------------------------------------------------

TExtListData *TExtTypeList::Data(int i)
{
    // The pointer leads into the vector's own storage: Add, Delete or Clear can make it invalid,
    // so fetch it again after changing the list. The index is not checked.
    std::optional<TExtListData> &d = m_entries[size_t(i)].data;
    return d ? &*d : nullptr;
}

const TExtListData *TExtTypeList::Data(int i) const
{
    const std::optional<TExtListData> &d = m_entries[size_t(i)].data;
    return d ? &*d : nullptr;
}

int TExtTypeList::IndexOf(const QString &name) const
{
    // A linear search, since the entries stay in the order they were added.
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

int TExtTypeList::Add(const QString &name)
{
    const int i = IndexOf(name);
    if (i >= 0)
        return i;
    // A new entry starts without statistics; the caller attaches them with SetData. If the name is
    // already there, the spelling added first stays, so "txt" after "TXT" changes nothing.
    m_entries.push_back(Entry{name, std::nullopt});
    return Count() - 1;
}

QStringList TExtTypeList::Names() const
{
    QStringList names;
    names.reserve(Count());
    for (const Entry &e : m_entries)
        names << e.name;
    return names;
}

QString TExtTypeList::CommaText() const
{
    return ListToCommaText(Names());
}

void TExtTypeList::SetCommaText(const QString &text)
{
    Clear();
    // Going through Add drops names that differ only in case, so the list can end up shorter than
    // the text.
    for (const QString &name : CommaTextToList(text))
        Add(name);
}

// ---- TSubDirList -----------------------------------------------------------------------------

bool TSubDirList::Contains(const QString &dir) const
{
    // The key is stripped just as in Add and Remove; callers may therefore pass a path with or
    // without the final delimiter.
    return m_entries.count(withoutTrailingDelimiters(dir)) != 0;
}

void TSubDirList::Add(const QString &dir, bool byMask)
{
    const QString key = withoutTrailingDelimiters(dir);
    // A path with nothing left after stripping is no folder and is ignored.
    if (key.isEmpty())
        return;
    auto it = m_entries.find(key);
    // A mark can change only from mask to hand. Tagging by mask a folder that was tagged by hand
    // leaves the value false, so the user's own entry does not turn into a mask entry.
    if (it == m_entries.end())
        m_entries.emplace(key, byMask);
    else if (!byMask)
        it->second = false;
}

void TSubDirList::Remove(const QString &dir)
{
    m_entries.erase(withoutTrailingDelimiters(dir));
}

// ---- TExtensionList --------------------------------------------------------------------------

TExtensionList::TExtensionList(const TTimePeriod &NewPeriod, TSubDirMode ASubDirMode)
{
    // These three are set here because Init does not touch them: a later Init resets the filters
    // and counters but keeps Selected, IsAvailable and SubDirMode.
    Selected = true;
    IsAvailable = false;
    SubDirMode = ASubDirMode;
    Init(NewPeriod, ASubDirMode);
}

std::unique_ptr<TExtensionList> TExtensionList::CreateAssign(const TExtensionList &AExtensionList)
{
    // The class cannot be copied, so the duplicate is built on the heap and belongs to the caller.
    // The values that the constructor sets are replaced by Assign.
    auto list = std::make_unique<TExtensionList>(AExtensionList.TmPeriod, AExtensionList.SubDirMode);
    list->Assign(AExtensionList);
    return list;
}

void TExtensionList::Init(const TTimePeriod &NewPeriod, TSubDirMode ASubDirMode)
{
    Include.Clear();
    Exclude.Clear();
    InclMode = buExclude;
    SCount = TCount = ICount = ECount = 0;
    SBytes = IBytes = EBytes = 0;
    SSyncCount = SyncCount = 0;
    DoUpdate = false;
    // The folder mode passed in matters only for this filter; Init does not store it in
    // SubDirMode.
    FFilter = TTextFilter(ASubDirMode == sdmNormal, true);
    EFilter = TTextFilter(false, true);
    // The whole period is copied first and then Mode and Days are overridden; in the reverse order
    // the copy would bring the old mode back. The dates, DayTime and TmRef of NewPeriod survive.
    TmPeriod = NewPeriod;
    TmPeriod.Mode = tmAll;
    TmPeriod.Days = 1;
    SizeLimits = TSizeLimits();
    Attributes = TAttributes();
    IncludeDirs = false;
    SubDirList.Clear();
    DirMask.clear();
    DirMaskErrors.clear();
}

void TExtensionList::Assign(const TExtensionList &AListe)
{
    // Needed because Clear comes next: assigning a list to itself would empty the type lists
    // before they are copied.
    if (&AListe == this)
        return;
    Clear();
    Include = AListe.Include;
    Exclude = AListe.Exclude;
    Selected = AListe.Selected;
    IsAvailable = AListe.IsAvailable;
    SubDirMode = AListe.SubDirMode;
    InclMode = AListe.InclMode;
    SCount = AListe.SCount;
    TCount = AListe.TCount;
    ICount = AListe.ICount;
    ECount = AListe.ECount;
    SBytes = AListe.SBytes;
    IBytes = AListe.IBytes;
    EBytes = AListe.EBytes;
    SSyncCount = AListe.SSyncCount;
    SyncCount = AListe.SyncCount;
    IncludeDirs = AListe.IncludeDirs;
    DoUpdate = AListe.DoUpdate;
    VName = AListe.VName;
    VPath = AListe.VPath;
    SPath = AListe.SPath;
    FFilter.Assign(AListe.FFilter);
    EFilter.Assign(AListe.EFilter);
    TmPeriod = AListe.TmPeriod;
    SizeLimits = AListe.SizeLimits;
    Attributes = AListe.Attributes;
    DirMask = AListe.DirMask;
    SubDirList = AListe.SubDirList;
    DirMaskErrors = AListe.DirMaskErrors;
}

void TExtensionList::Clear()
{
    // An empty exclude list in this mode selects every type, so a cleared list is unrestricted by
    // its type lists and not empty in effect.
    InclMode = buExclude;
    Include.Clear();
    Exclude.Clear();
    ICount = ECount = TCount = 0;
    IBytes = EBytes = 0;
}

void TExtensionList::Reset()
{
    for (TExtTypeList *list : {&Include, &Exclude}) {
        for (int i = 0; i < list->Count(); ++i) {
            // Entries without attached statistics are passed over; Reset does not create any.
            if (TExtListData *d = list->Data(i))
                d->Reset();
        }
    }
    ICount = ECount = TCount = 0;
    IBytes = EBytes = 0;
}

void TExtensionList::CopyFilter(const TExtensionList &AList)
{
    if (&AList == this)
        return;
    // Clear must run before the mode is taken over, since it sets InclMode back to buExclude.
    Clear();
    InclMode = AList.InclMode;
    // Only the list that the mode puts in force is copied. With buInclude the names go from
    // Include to Include, and Exclude stays empty.
    const TExtTypeList &from = AList.InclMode == buExclude ? AList.Exclude : AList.Include;
    TExtTypeList &to = InclMode == buExclude ? Exclude : Include;
    for (int i = 0; i < from.Count(); ++i) {
        const int at = to.Add(from.Name(i));
        // The index stored is the position in the target list, which Add has just returned, and
        // the counts start at zero because the source's numbers belong to another folder.
        to.SetData(at, TExtListData{at, 0, 0});
    }
    FFilter.SetMode(fmOff);
}

// ---- TBuildExtListThread ---------------------------------------------------------------------

TBuildExtListThread::TBuildExtListThread(int AIndex, QObject *Receiver, std::function<void(int)> ShowDirSelection)
    : FIndex(AIndex), m_receiver(Receiver), m_show(std::move(ShowDirSelection))
{
    // The object deletes itself after run has ended, so it must be created with new, and nobody
    // may keep its pointer. The thread starts last, when all members that run reads are set.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    start(QThread::HighPriority);
}

void TBuildExtListThread::run()
{
    // The guarded pointer becomes null when the receiver is destroyed, and then the call is
    // dropped.
    QObject *receiver = m_receiver.data();
    if (!receiver || !m_show)
        return;
    // The lambda runs in the receiver's thread, so it gets its own copies instead of reaching into
    // this object.
    const int index = FIndex;
    const std::function<void(int)> show = m_show;
    // Blocks until the receiver's event loop has run the call. The receiver must live in another
    // thread, and that thread must not be waiting for this one, or both would hang.
    QMetaObject::invokeMethod(receiver, [show, index] { show(index); }, Qt::BlockingQueuedConnection);
}

// ---- SelectionSummary ------------------------------------------------------------------------

QString SelectionSummary(const TExtensionList &AExtList, bool Flag)
{
    const TExtensionList &l = AExtList;
    QString text = QStringLiteral(" [") + timePart(l);
    if (l.FFilter.Mode() != fmOff) {
        // The opening " [" is two characters long; a greater length means that the time part wrote
        // something and a comma is due.
        if (text.size() > 2)
            text += QStringLiteral(", ");
        text += filterPart(l, Flag);
    }
    const QString attrSize = attrAndSizePart(l);
    if (!attrSize.isEmpty()) {
        QString trimmed = attrSize;
        while (trimmed.endsWith(u' '))
            trimmed.chop(1);
        text += u' ' + trimmed;
    }
    text += u']';

    // The first case that fits wins, so a files-only or portable folder shows its letter even if
    // subfolders are tagged. Two tagged folders to leave out give " [-2]", two to take give "
    // [+2]". The "[+0]" case matters because including only tagged folders with none tagged is a
    // real restriction.
    QString folderMark;
    if (l.SubDirMode == sdmFiles)
        folderMark = QStringLiteral(" [F]");
    else if (l.SubDirMode == sdmPortable)
        folderMark = QStringLiteral(" [P]");
    else if (!l.SubDirList.IsEmpty())
        folderMark = (l.IncludeDirs ? QStringLiteral(" [+") : QStringLiteral(" [-"))
            + QString::number(l.SubDirList.Count()) + u']';
    else if (l.IncludeDirs)
        folderMark = QStringLiteral(" [+0]");
    // The folder mark goes in front: two excluded subfolders, no other limits and some excluded
    // types read " [-2] [all] [E]".
    text.prepend(folderMark);

    // An empty exclude list restricts nothing and gets no mark. Include mode is marked even with
    // an empty list, because that list lets no type through.
    if (l.InclMode == buExclude && !l.Exclude.IsEmpty())
        text += QStringLiteral(" [E]");
    else if (l.InclMode == buInclude)
        text += QStringLiteral(" [I]");
    return text;
}

} // namespace kv
