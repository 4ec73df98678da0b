#pragma once
// The file as the copy workers and the FTP layer see it: name, size, attributes and times, and
// an optional stream that carries its contents instead of the file system.
#include "foundation/files/FileTimes.h"
#include "foundation/files/FileUtils.h"

#include <QIODevice>
#include <QString>

#include <memory>

namespace kv {

struct TFileStreamData {
    std::shared_ptr<QIODevice> FileStream;  // released by Clear
    quint32 BufferSize = 0;

    void Clear();
};

struct TFileData {
    QString FileName;            // name part
    QString FullPath;            // filled by the users of the record, not by GetFileData
    TFileStreamData StreamData;
    qint64 FileSize = 0;
    quint32 FileAttr = 0x20;     // Windows attributes (archive)
    TFileTimestamps TimeStamps;
    TFileAttr::TStamp Stamp;     // the state when looked at (see ResetArchiveBit)
    quint32 Permissions = 0;     // POSIX permission bits (07777); 0 when not known

    // Names empty, size 0, attributes archive only, times and stream cleared.
    void Clear();
};

// Clears Data and sets FileName to the name part of Name; then reads Name itself. When it
// exists: the three times (Valid), the size and the attributes; True. Otherwise False and Data
// keeps its cleared values with the name part. A symbolic link whose target exists reports the
// size and times of its target (what a copy of it reads) with the reparse-point bit added to the
// target's attributes.
[[nodiscard]] bool GetFileData(const QString &Name, TFileData &Data);
// GetFileData for the open file Fd that Name names, Name being no symbolic link (opened with
// fmNoFollow): the same record from one look at the descriptor. Listed as with
// GetOpenFileAttributeData.
[[nodiscard]] bool GetOpenFileData(int Fd, const QString &Name, TFileData &Data, const TFileAttr *Listed = nullptr);

} // namespace kv
