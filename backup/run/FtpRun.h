#pragma once
// The steps of a backup run whose destination is an FTP server: the connection and base folder
// (the destination check), the server folder of each source folder, the archives of layouts 4 and
// 5 written in the temporary folder and uploaded when complete, and the time-stamp file in the
// base folder.
//
// Passwords missing from the task are asked for only when the run may ask questions; a quiet run
// without one fails as a connection failure (exit code 2) and never waits. A server certificate
// that the task wants confirmed is refused in such a run.
//
// A stop of the run (cancel, SIGTERM) shuts the connection and the walk's extra connections down
// at once, also while the server answers nothing: every later command fails without waiting.
//
// Layout 4 and 5 archives: the sources of an archive (archive-bit resets, "delete source files")
// change only once the archive is on the server; a failed upload keeps them and the previous
// archive on the server as they were. With "delete local copy after upload" the local archive goes
// only after every part arrived whole; otherwise it stays in the temporary folder.
#include "foundation/files/FileTimes.h"

#include <QString>

#include <memory>

namespace kv {

class TCancelHook;
class TDestSync;
class TExtFtp;
class TExtensionList;
class TFtpFileCopy;
struct TArchiveStep;
struct TRunContext;
struct RunPlan;

// The FTP destination of a run: the connection, the walk's side of it, the base folder and the
// server folder of the source folder being walked.
struct TRunFtp {
    TRunFtp();
    ~TRunFtp();
    TRunFtp(const TRunFtp &) = delete;
    TRunFtp &operator=(const TRunFtp &) = delete;

    std::unique_ptr<TExtFtp> Ftp;
    // Interrupts Ftp when the run is cancelled; goes before it.
    std::unique_ptr<TCancelHook> StopHook;
    std::unique_ptr<TFtpFileCopy> FtpSide;
    QString FtpBaseDir;
    QString FtpDir;
};

// Connects the run's FTP connection (Ftp.Ftp) and enters the base folder (Ftp.FtpBaseDir). False,
// with the log lines and ErrorText, when the destination cannot be used.
bool ConnectRunFtp(TRunContext &Ctx, TRunFtp &Ftp, QString &DisplayPath);

// The folder Name below the base folder becomes the base folder (made when missing): the step
// folder of an alternating schedule. False after an error line.
bool EnterFtpBaseSubfolder(TRunContext &Ctx, TRunFtp &Ftp, const QString &Name);

// Makes base + Rel the current server folder (created when missing) for the walk of one source
// folder; false after an error line.
bool EnterFtpEntryFolder(TRunContext &Ctx, TRunFtp &Ftp, const QString &Rel);
// After the walk of a source folder: empty folders deleted with EmptyDirs, back to the base.
void FinishFtpEntryFolder(const RunPlan &Plan, TRunContext &Ctx, TRunFtp &Ftp);
// Clears the entry's server folder (ClearDest); false on failure.
bool ClearFtpEntryFolder(TRunContext &Ctx, TRunFtp &Ftp, int &Deleted);

// Synchronises the entry's server folder (Ftp.FtpDir, shown as Dest) with SrcDir through Sync;
// a connection lost for good marks the run broken.
bool SyncFtpEntryFolder(TRunContext &Ctx, TRunFtp &Ftp, TDestSync &Sync, const QString &SrcDir, const QString &Dest,
                        int &Deleted, int &Examined, TExtensionList &Entry);

// Layouts 4 and 5: opens the archive of a source folder in the temporary folder; false when it
// cannot be made (ZipFailed, the folder loop ends).
bool OpenFtpArchive(TArchiveStep &Step, const QString &BaseFolder, const QString &ArchiveName);
// Layout 5: finishes the source folder's archive and uploads it.
void FinishFtpZipRootDir(TArchiveStep &Step, TRunContext &Ctx, TRunFtp &Ftp);
// Layout 4: finishes the one archive and uploads it; failures set ErrorText (and StatusText
// "Failed" after a failed upload).
void FinishFtpOneZip(TArchiveStep &Step, TRunContext &Ctx, TRunFtp &Ftp, QString &StatusText);

// The time-stamp file "$TimeStamp.kvu" in the connection's current folder.
void WriteFtpTimeStampFile(TExtFtp &Ftp, TDateTime Time);
[[nodiscard]] TDateTime ReadFtpTimeStampFile(TExtFtp &Ftp);

// End of the run: the walk's side freed, the connection closed, errors ignored.
void CloseRunFtp(TRunFtp &Ftp);

} // namespace kv
