/*
 * Finds an entry in a source file's folder that already has a name its security copy would take,
 * by matching a mask built from the file's name against a cached listing.
 */
#include "backup/walk/BakNameClash.h"


#include <QDir>

namespace kv {

TNameMask SecurityCopyNameMask(const QString &Name, const QString &Mask, const QString &Tail)
{
    const QString stem = RemoveExt(Name);
    return {stem, Mask, InsertNameSuffix(Name, QString()).mid(stem.size()) + Tail};
}

QString TBakNameClash::SourceEntry(const QString &SourceName, const QString &Mask)
{
    const QString dir = GetParentDir(SourceName);
    // Only the last folder's listing is kept: going back to an earlier folder reads it again, and
    // entries created meanwhile in the same folder go unseen.
    if (dir != m_dir) {
        m_dir = dir;
        m_listed = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // A history numbers its copies with one or two digits in place of "#".
    QStringList masks{Mask};
    if (Mask.contains(u'#'))
        masks = {QString(Mask).replace(u'#', QStringLiteral("?")), QString(Mask).replace(u'#', QStringLiteral("??"))};
    const QString name = LastNameView(SourceName).toString();
    for (const QString &m : std::as_const(masks)) {
        const TNameMask mask = SecurityCopyNameMask(name, m, QString());
        for (const QString &entry : std::as_const(m_listed))
            if (mask.Matches(entry))
                return entry;
    }
    return {};
}

} // namespace kv
