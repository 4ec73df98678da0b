#pragma once
// The confirmation of a scan's candidates before a restore or a cleanup changes anything: the run
// hands its list to this interface, which shows it (the confirmation list dialog, a later form)
// and lets the user deselect entries. Runs call it only when they may ask (iaPrompt) and one was
// given to them; tests pass a scripted answer.
//
// Contract: the list's entries are neither added, removed nor reordered; only their IsSelected
// flags change. The run checks the first part and treats a broken promise as a refusal.
#include "restore/common/KvFileList.h"

#include <QByteArray>
#include <QString>

namespace kv {

// The kind of list (argument CMode of the dialog).
enum TConfMode : int { cmRestore = 0, cmRestoreZip = 1, cmCleanupFiles = 2, cmCleanUpDirs = 3 };
// What the file list offers on its context menu: nothing, "Show file", "Show file" and "Compare".
enum TContextMode : int { cmNone = 0, cmView = 1, cmAll = 2 };

struct TConfirmRequest {
    TConfMode CMode = cmCleanupFiles;
    TContextMode ContextMode = cmNone;
    QString Taskname;   // for the caption; may be empty
    QString Source;     // the backup folder, archive or FTP location
    QString sDest;      // restore destination, or the second line of a cleanup
    QString sAlter;     // three descriptions for the information panel
    QString sTypen;
    QString sFilter;
    QByteArray CryptPwd; // password of encrypted copies (restore)
    int KeyMode = 0;
    bool ShowEmpty = false;
    int Anzahl = 0;     // the number of candidates the scan found
};

class TFileConfirmation
{
public:
    virtual ~TFileConfirmation() = default;
    // True when the user confirmed; the selection is then in the IsSelected flags of AFileList.
    // False for "No", for a closed window and when ARequest.Anzahl is 0.
    virtual bool ShowConfirmFiles(const TConfirmRequest &ARequest, TFileTransferList &AFileList) = 0;
};

// The confirmation the program with a display installs (the confirmation list form); null
// without one, and then a run goes on with the scan's selection as an unattended run does.
void SetProgramConfirmation(TFileConfirmation *AConfirmation);
[[nodiscard]] TFileConfirmation *ProgramConfirmation();

// Asks AConfirmation and checks its contract: false when it refused, changed the number of
// entries, or left nothing selected.
[[nodiscard]] bool ConfirmCandidates(TFileConfirmation &AConfirmation, const TConfirmRequest &ARequest,
                                     TFileTransferList &AFileList);

} // namespace kv
