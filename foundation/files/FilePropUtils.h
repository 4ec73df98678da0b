#pragma once
// Document summary properties (title, author, keywords kept as property sets in structured
// storage or beside a file on NTFS) do not exist on Linux: no Linux file system or file manager
// keeps them. Every file therefore has an empty summary, a copy copies nothing and succeeds, and
// FileSummarySupported() tells the user interface that the option does not apply.
#include <QList>
#include <QUuid>
#include <QVariant>

namespace kv {

struct TFileProperty {
    quint32 PropId = 0;
    QVariant PropVariant;  // invalid when the value could not be read
};
using TFilePropertyArray = QList<TFileProperty>;

struct TFilePropertySet {
    QUuid FormatId;
    TFilePropertyArray PropArray;
};
using TFileSummary = QList<TFilePropertySet>;

// False: the platform keeps no document summaries.
bool FileSummarySupported();

// Empties Summary. 0 for an existing file (whose summary is always empty); 2 or 3 when the file
// or its folder is missing.
[[nodiscard]] int ReadFileSummary(const QString &FileName, TFileSummary &Summary);
// 0 for an empty summary (nothing is touched); 50 (not supported) for any property set, since
// there is nowhere to keep it.
[[nodiscard]] int WriteFileSummary(const QString &FileName, const TFileSummary &Summary);
// ReadFileSummary of Source and, when that gives 0, WriteFileSummary to Dest.
[[nodiscard]] int CopyFileSummary(const QString &Source, const QString &Dest);

} // namespace kv
