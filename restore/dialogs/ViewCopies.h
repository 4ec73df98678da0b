#pragma once
// Readable copies of backed-up files for the confirmation list's "Show file" and "Compare file":
// a plain copy of a folder backup is shown as it is; a compressed or encrypted copy, or an entry of
// a zip archive, is unpacked into the program's temporary folder first and the caller deletes
// that copy afterwards. The external programs start with an argument list, never through a shell.
#include "restore/common/KvFileList.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kv {

enum class TViewResult { Ready, NoEntry, NeedPassword, BadPassword, Failed };

struct TViewCopy {
    TViewResult Result = TViewResult::NoEntry;
    QString FileName;  // what the viewer gets
    QString OrigName;  // the file the backup copy was made from (the entry's FDest)
    bool Temporary = false; // FileName was made here and must be deleted by the caller
    QString Error;     // the message box text for Failed and BadPassword
};

// PrepareViewFile for the entry AEntry of AList. NeedPassword when the copy is encrypted and
// APassword is empty (ask, then call again). For an unencrypted zip entry APassword is cleared, as
// a later encrypted one must ask again. BadPassword clears it too.
[[nodiscard]] TViewCopy PrepareViewCopy(const TFileTransferList &AList, int AEntry, QByteArray &APassword,
                                        int AKeyMode, const QString &ATempDir, int ABufSize);

// The argument lists the viewer and the compare program start with.
[[nodiscard]] QStringList ViewerArguments(const QString &AFileName);
// The original, the copy, then the options split as a command line ("/e /x" -> "/e", "/x").
[[nodiscard]] QStringList CompareArguments(const QString &AOrigName, const QString &AFileName,
                                           const QString &AOptions);
// The compare options a chosen compare program suggests: WinMerge's for a path that names it,
// none for any other program.
[[nodiscard]] QString SuggestedCompareOptions(const QString &AProgram);

} // namespace kv
