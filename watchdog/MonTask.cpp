/*
 * Holds the sorted name lists of a monitored folder and the tests that decide which changed files
 * take part. Lookups, insertions and removals rely on a binary search, so a list must stay sorted
 * and free of equal names under its own case rule. Every edit that alters a list ends by drawing a
 * new revision from one shared counter. FileCounts splits a relative name into folder part and
 * file name and passes each to its filters.
 */
#include "watchdog/MonTask.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/program/Placeholders.h"
#include "watchdog/BackupThread.h"

#include <algorithm>
#include <atomic>

namespace kv {

namespace {

// Starts at 0, the revision of a list never changed; the first change of a list draws 1.
std::atomic<quint64> listRevisions{0};

} // namespace

void TMatchList::changed()
{
    // Relaxed order is enough: the numbers must only differ, they publish no other data.
    m_revision = listRevisions.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TMatchList::Clear()
{
    if (m_items.isEmpty())
        return;
    m_items.clear();
    changed();
}

int TMatchList::AddMany(QStringList items)
{
    const auto byList = [this](const QString &a, const QString &b) { return less(a, b); };
    std::sort(items.begin(), items.end(), byList);
    QStringList merged;
    merged.reserve(m_items.size() + items.size());
    std::merge(m_items.cbegin(), m_items.cend(), items.cbegin(), items.cend(), std::back_inserter(merged), byList);
    // The merge puts existing entries before equal new ones and unique keeps the first, so the
    // spelling already listed survives. With a, c in the list and c, b, b coming in, a, b, b, c, c
    // shrinks to a, b, c: one added.
    merged.erase(std::unique(merged.begin(), merged.end(),
                             [this](const QString &a, const QString &b) { return QString::compare(a, b, m_cs) == 0; }),
                 merged.end());
    const int added = int(merged.size() - m_items.size());
    if (added > 0) {
        m_items = std::move(merged);
        changed();
    }
    return added;
}

qsizetype TMatchList::lowerBound(const QString &s) const
{
    const auto it = std::lower_bound(m_items.cbegin(), m_items.cend(), s, [this](const QString &a, const QString &b) {
        return QString::compare(a, b, m_cs) < 0;
    });
    return it - m_items.cbegin();
}

int TMatchList::IndexOf(const QString &s) const
{
    const qsizetype i = lowerBound(s);
    return i < m_items.size() && QString::compare(m_items.at(i), s, m_cs) == 0 ? int(i) : -1;
}

bool TMatchList::Add(const QString &s)
{
    const qsizetype i = lowerBound(s);
    if (i < m_items.size() && QString::compare(m_items.at(i), s, m_cs) == 0)
        return false;
    // The lower bound is also the insertion point that keeps the order.
    m_items.insert(i, s);
    changed();
    return true;
}

bool TMatchList::Remove(const QString &s)
{
    const int i = IndexOf(s);
    if (i < 0)
        return false;
    m_items.removeAt(i);
    changed();
    return true;
}

QStringList TMatchList::TakeBelow(const QString &dir)
{
    // Names with this prefix stand side by side in the sorted list. For "a", the entries "a" and
    // "a.txt" sort before "a/" and stay, "a/x" is taken, and "a0" ends the scan.
    const QString prefix = dir + u'/';
    const qsizetype first = lowerBound(prefix);
    qsizetype last = first;
    while (last < m_items.size() && m_items.at(last).startsWith(prefix, m_cs))
        ++last;
    QStringList taken = m_items.mid(first, last - first);
    if (taken.isEmpty())
        return taken;
    m_items.remove(first, last - first);
    changed();
    return taken;
}

QString EscapeMask(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        // "a[1]*" becomes "a[[]1][*]"; a lone "]" needs no escape.
        if (c == u'*' || c == u'?' || c == u'[') {
            out += u'[';
            out += c;
            out += u']';
        } else {
            out += c;
        }
    }
    return out;
}

bool MatchesSubDirList(const TMonFilter &filter, const QString &dirPart)
{
    if (dirPart.isEmpty())
        return false;
    for (const QString &entry : filter.SubDirList.Strings()) {
        const QString dir = withoutTrailingDelimiters(entry);
        if (!dir.isEmpty() && FileMatchesMask(EscapeMask(dir) + QStringLiteral("/*"), dirPart))
            return true;
    }
    return false;
}

bool MatchesDirFilter(const TMonFilter &filter, const QString &dirPart)
{
    for (const QStringView name : QStringView(dirPart).split(u'/', Qt::SkipEmptyParts)) {
        if (filter.SubDirFilter.MatchesFilter(name.toString()))
            return true;
    }
    return false;
}

bool FileCounts(const TMonFilter &filter, const QString &fileName)
{
    const qsizetype slash = fileName.lastIndexOf(u'/');
    const QString dirPart = fileName.left(slash + 1);
    const QString name = fileName.mid(slash + 1);
    // The negation binds before the comparison: unlisted extensions drop out when including,
    // listed ones when excluding.
    if (!filter.ExtList.Contains(GetExt(name)) == filter.IncludeExts)
        return false;
    if (!filter.FileFilter.MatchesFilter(name))
        return false;
    // When including, a file directly in the monitored folder has an empty folder part and is
    // rejected. If the directory filter is on too, a file must pass both.
    if (!filter.SubDirList.IsEmpty() && !MatchesSubDirList(filter, dirPart) == filter.IncludeSubDirs)
        return false;
    if (filter.SubDirFilter.Mode() != fmOff && !MatchesDirFilter(filter, dirPart) == filter.IncludeSubDirs)
        return false;
    return true;
}

bool IsInsideName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(u'/'))
        return false;
    // Whole components are compared: "a/../b" is refused, "a..b" is accepted.
    for (const QStringView part : QStringView(name).split(u'/')) {
        if (part == u"..")
            return false;
    }
    return true;
}

TMonTask::TMonTask(const QString &ATask, const QString &ADir) : BuTask(ATask), Dir(ADir) {}

// Defined here because unique_ptr needs the complete TBackupThread, which the header only
// declares.
TMonTask::~TMonTask() = default;

TRunStatus TMonTask::GetRunStatus() const
{
    // Tested first, so a folder without a watch reports off even while its copy runs.
    if (!DirWatch)
        return rsOff;
    return BuThread ? rsBackup : rsWatch;
}

QString TMonTask::WatchedDir() const
{
    return ExpandPathPlaceholders(Dir);
}

QStringList TMonTask::SavedFileList() const
{
    // Works on a copy, leaving FileList and its revision alone; a name pending again during its
    // copy appears once.
    TMatchList list = FileList;
    for (const TMatchList *other : {&Copying, &Vanished, &VanishedLater}) {
        for (const QString &name : other->Strings())
            list.Add(name);
    }
    return list.Strings();
}

} // namespace kv
