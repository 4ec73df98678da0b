/*
 * Answers summary requests without storing anything: a read only checks that the file exists, a
 * write only that the summary is empty, and a copy chains the two.
 */
#include "foundation/files/FilePropUtils.h"

#include "platform/WinErrors.h"

#include <QDir>
#include <QFileInfo>

namespace kv {

bool FileSummarySupported()
{
    return false;
}

int ReadFileSummary(const QString &FileName, TFileSummary &Summary)
{
    Summary.clear();
    const QFileInfo info(FileName);
    if (FileName.isEmpty())
        return ERROR_INVALID_PARAMETER;
    // exists() follows links, so a link whose target is gone counts as missing.
    if (!info.exists())
        return info.dir().exists() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    return ERROR_SUCCESS;
}

int WriteFileSummary(const QString &, const TFileSummary &Summary)
{
    return Summary.isEmpty() ? int(ERROR_SUCCESS) : int(ERROR_NOT_SUPPORTED);
}

int CopyFileSummary(const QString &Source, const QString &Dest)
{
    TFileSummary summary;
    if (const int err = ReadFileSummary(Source, summary))
        return err;
    // A successful read leaves summary empty, so this gives 0 even when Dest does not exist.
    return WriteFileSummary(Dest, summary);
}

} // namespace kv
