/*
 * Fills file records from a path or from an open descriptor. Both ways clear the record and set
 * the name part first, then share one helper, so a failed look leaves the defaults and the name.
 */
#include "foundation/files/ExtFileUtils.h"

#include "foundation/files/FileUtils.h"
#include "foundation/paths/PathUtils.h"

namespace kv {

void TFileStreamData::Clear()
{
    // Gives up this record's share; the device lives on while another shared pointer holds it.
    FileStream.reset();
    BufferSize = 0;
}

void TFileData::Clear()
{
    FileName.clear();
    FullPath.clear();
    FileSize = 0;
    FileAttr = FILE_ATTRIBUTE_ARCHIVE;
    Stamp = {};
    Permissions = 0;
    ClearTimestamps(TimeStamps);
    StreamData.Clear();
}

namespace {

void fillFileData(TFileData &Data, const TFileAttributeData &d)
{
    FindDataToTimestamps(Data.TimeStamps, d);
    Data.FileSize = d.Size;
    Data.FileAttr = d.Attr;
    Data.Stamp = d.Stamp;
    Data.Permissions = d.Permissions;
}

} // namespace

bool GetFileData(const QString &Name, TFileData &Data)
{
    Data.Clear();
    Data.FileName = GetLastDirName(Name);
    TFileAttributeData own;
    if (Name.isEmpty() || GetFileAttributeData(Name, own, false) != 0)
        return false;
    TFileAttributeData d = own;
    if (own.Attr & FILE_ATTRIBUTE_REPARSE_POINT) {
        TFileAttributeData target;
        // The first look was at the link itself, this one follows it. If it fails, as for a
        // dangling link, the link's own data stays in use.
        if (GetFileAttributeData(Name, target, true) == 0 && !(target.Attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
            d = target;
            // Put back so that the caller still sees a link.
            d.Attr |= FILE_ATTRIBUTE_REPARSE_POINT;
        }
    }
    fillFileData(Data, d);
    return true;
}

bool GetOpenFileData(int Fd, const QString &Name, TFileData &Data, const TFileAttr *Listed)
{
    Data.Clear();
    Data.FileName = GetLastDirName(Name);
    TFileAttributeData d;
    if (Fd < 0 || GetOpenFileAttributeData(Fd, Name, d, Listed) != 0)
        return false;
    fillFileData(Data, d);
    return true;
}

} // namespace kv
