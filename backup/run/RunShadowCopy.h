#pragma once
// The shadow copy of a backup run: the snapshot of the volume that holds the first source folder,
// made in a worker thread (TVssThread) before the walk and released at the end of the run.
//
// Unlike the service's wait, the run waits for the snapshot at most the program setting
// SnapshotTimeout (seconds) and gives up on a cancel: the creation is ended, whatever it made is
// removed, and the run reads the live files after saying so. The snapshot is released by
// FinishBackup, and by the run's destructor on any other way out; a snapshot left by a killed run
// is removed by the next run that makes one.
#include "foundation/files/FileTimes.h"

#include <QString>

#include <functional>
#include <memory>

namespace kv {

class TExtFtp;
class TVssThread;
struct TRunContext;

// The shadow copy of a run: the thread that holds the snapshot until the end of the run, and
// the drive it was made of (empty without one).
struct TRunShadowCopy {
    TRunShadowCopy();
    ~TRunShadowCopy();
    TRunShadowCopy(const TRunShadowCopy &) = delete;
    TRunShadowCopy &operator=(const TRunShadowCopy &) = delete;

    std::unique_ptr<TVssThread> VssThread;
    QString ShadowDrive;
};

// With UseVss, makes the snapshot into Shadow and sets ReplSourceDrv ("volume=root"; empty when
// it fails). Now: the run's clock.
void CreateRunShadowCopy(TRunContext &Ctx, const std::function<TDateTime()> &Now, TRunShadowCopy &Shadow,
                         QString &ReplSourceDrv);
// After the walk (layouts other than one archive for everything): the saved backup components
// document as "VssBackupDoc.xml" in DriveFolder (else the base folder) of the destination,
// uploaded into the base folder FtpBaseDir of Ftp for an FTP destination; a failure is an error
// line of the run ("B") and the run goes on.
void CopyShadowCopyDocument(TRunContext &Ctx, const TRunShadowCopy &Shadow, const QString &DriveFolder,
                            TExtFtp *Ftp, const QString &FtpBaseDir);
// Releases the run's snapshot (log line, completion, release; errors logged); ReplSourceDrv is
// cleared.
void ReleaseRunShadowCopy(TRunContext &Ctx, TRunShadowCopy &Shadow, QString &ReplSourceDrv);

} // namespace kv
