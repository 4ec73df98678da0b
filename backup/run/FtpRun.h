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
// Layout 4 and 5 archives: the sources of an archive (archive-bit resets, "delete source files")
// change only once the archive is on the server; a failed upload keeps them and the previous
// archive on the server as they were. With "delete local copy after upload" the local archive goes
// only after every part arrived whole; otherwise it stays in the temporary folder.
#include "foundation/files/FileTimes.h"

#include <QString>

namespace kv {

class TBackupRun;
class TDestSync;
class TExtFtp;
class TExtensionList;

// Connects the run's FTP connection (run.Ftp) and enters the base folder (run.FtpBaseDir). False,
// with the log lines and ErrorText, when the destination cannot be used.
bool ConnectRunFtp(TBackupRun &run, QString &DisplayPath);

// The folder Name below the base folder becomes the base folder (made when missing): the step
// folder of an alternating schedule. False after an error line.
bool EnterFtpBaseSubfolder(TBackupRun &run, const QString &Name);

// Makes base + Rel the current server folder (created when missing) for the walk of one source
// folder; false after an error line.
bool EnterFtpEntryFolder(TBackupRun &run, const QString &Rel);
// After the walk of a source folder: empty folders deleted with EmptyDirs, back to the base.
void FinishFtpEntryFolder(TBackupRun &run);
// Clears the entry's server folder (ClearDest); false on failure.
bool ClearFtpEntryFolder(TBackupRun &run, int &Deleted);

// Synchronises the entry's server folder (run.FtpDir, shown as Dest) with SrcDir through Sync; a
// connection lost for good marks the run broken.
bool SyncFtpEntryFolder(TBackupRun &run, TDestSync &Sync, const QString &SrcDir, const QString &Dest, int &Deleted,
                        int &Examined, TExtensionList &Entry);

// Layouts 4 and 5: opens the archive of a source folder in the temporary folder; false when it
// cannot be made (ZipFailed, the folder loop ends).
bool OpenFtpArchive(TBackupRun &run, const QString &BaseFolder, const QString &ArchiveName);
// Layout 5: finishes the source folder's archive and uploads it.
void FinishFtpZipRootDir(TBackupRun &run);
// Layout 4: finishes the one archive and uploads it; failures set ErrorText.
void FinishFtpOneZip(TBackupRun &run);

// The time-stamp file "$TimeStamp.kvu" in the connection's current folder.
void WriteFtpTimeStampFile(TExtFtp &Ftp, TDateTime Time);
[[nodiscard]] TDateTime ReadFtpTimeStampFile(TExtFtp &Ftp);

// End of the run: the connection closed, errors ignored.
void CloseRunFtp(TBackupRun &run);

} // namespace kv
