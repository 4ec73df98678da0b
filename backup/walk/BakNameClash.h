#pragma once
// Security copies beside the copies take names that a source file of the same folder may have
// (report.bak.docx beside report.docx): the rotation would replace that file's copy, and a
// restore would give back the old report in its place. Local and FTP destinations ask the same.
#include "foundation/paths/PathUtils.h"

#include <QString>
#include <QStringList>

namespace kv {

// The security copies of Name, the suffix mask Mask put in as InsertNameSuffix puts a suffix,
// Tail behind: only the mask part is a wildcard.
[[nodiscard]] TNameMask SecurityCopyNameMask(const QString &Name, const QString &Mask, const QString &Tail);

class TBakNameClash
{
public:
    // The first entry of SourceName's folder whose name a security copy of SourceName takes
    // under the suffix mask Mask ("#" for a history's number), or empty. Each folder is listed
    // once, for all its files.
    [[nodiscard]] QString SourceEntry(const QString &SourceName, const QString &Mask);

private:
    QString m_dir;
    QStringList m_listed;
};

} // namespace kv
