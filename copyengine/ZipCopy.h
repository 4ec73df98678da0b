#pragma once
// One-entry zip copies: a zip archive of its own for each file, marked as ours by bit 7 of the
// general purpose flags, so that any zip tool opens it (7-Zip and the like for AES entries).
// The writer (TGZipThread::ZipFile), its verification and the extraction
// (TGUnZipThread::UnzipStreamEx) are defined in ZipCopy.cpp; this header adds the restore
// worker and the information routines.
//
// The entry: version 51 with AES, else 45 with zip64, else 20; method 99 with AES, else 8 when
// deflated, else 0; the name in code page 437 when it fits, else UTF-8 with flag bit 11; zip64
// (local block with both sizes) for sources above $FF000000 bytes; the AES block is AE-2 (CRC 0)
// for sources below 20 bytes, else AE-1.
#include "copyengine/GzipFiles.h"

#include <QString>

namespace kv {

// Restores a one-entry zip copy. The restored file takes the time stamps and attributes of the
// zip file itself. ErrorType $3000; codes of UnzipStreamEx, 257 destination, 258 source cannot
// be opened, 270 source missing. A failed restore leaves no file at the target.
class TUnZipThread : public TGUnZipThread
{
public:
    TUnZipThread(const QString &ASourceName, const QString &ADestName, TEncryption *AEncryption, bool ASuspend,
                 int ABufSize, TThreadPriority APriority = tpNormal);

protected:
    void Execute() override;
    [[nodiscard]] int UnzipFile();
};

// 0 = a one-entry zip copy made by the copy engine, 1 = another zip archive, 2 = missing or no
// zip that can be read (also an archive with a comment or without entries).
[[nodiscard]] int GetZipFileInfo(const QString &FileName, TGzFileInfo &Info);
// GetZipFileInfo of Name + ".zip" is 0.
[[nodiscard]] bool IsZipCopy(const QString &Name);

} // namespace kv
