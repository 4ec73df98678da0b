#pragma once
// What a restore or cleanup run hands to the confirmation list of files before it changes
// anything, and the hook through which it reaches the list: the runs are QtCore only, so the
// program installs the form (restore/dialogs) when it has a display. Without a hook the run goes
// on with the scan's selection, as an unattended run does.
#include "restore/common/KvFileList.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace kv {

// The kind of list.
enum TConfMode { cmRestore, cmRestoreZip, cmCleanupFiles, cmCleanUpDirs };
// What the right mouse button offers on the file list.
enum TContextMode { cmNone, cmView, cmAll };

struct TConfirmRequest {
    TConfMode CMode = cmRestore;
    TContextMode ContextMode = cmNone;
    QString Taskname;
    QString Source;  // the backup folder or archive
    QString sDest;   // the restore target, or the second line of a cleanup
    QString sAlter;  // age, types and filter descriptions
    QString sTypen;
    QString sFilter;
    QByteArray CryptPwd;
    int KeyMode = 0;
    bool ShowEmpty = false;
    int Anzahl = 0;  // candidates the scan found
};

// True when the user confirmed; the choice is then in the IsSelected flags of the list.
using TConfirmFilesHook = std::function<bool(const TConfirmRequest &ARequest, TFileTransferList &AList)>;

void SetConfirmFilesHook(TConfirmFilesHook AHook);
[[nodiscard]] bool HasConfirmFilesHook();
// The installed list's answer; true (go on with the scan's selection) when none is installed.
[[nodiscard]] bool ConfirmFileList(const TConfirmRequest &ARequest, TFileTransferList &AList);

} // namespace kv
