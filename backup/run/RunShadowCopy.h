#pragma once
// The shadow copy of a backup run: the snapshot of the volume that holds the first source folder,
// made in a worker thread (TVssThread) before the walk and released at the end of the run.
//
// Unlike the service's wait, the run waits for the snapshot at most the program setting
// SnapshotTimeout (seconds) and gives up on a cancel: the creation is ended, whatever it made is
// removed, and the run reads the live files after saying so. The snapshot is released by
// FinishBackup, and by the run's destructor on any other way out; a snapshot left by a killed run
// is removed by the next run that makes one.
namespace kv {

class TBackupRun;

// Step 7 of the run: with UseVss, makes the snapshot and sets ReplSourceDrv ("volume=root").
void CreateRunShadowCopy(TBackupRun &run);
// After the walk (layouts other than one archive for everything): the saved backup components
// document as "VssBackupDoc.xml" in the drive folder of the destination, uploaded for an FTP
// destination; a failure is an error line of the run ("B") and the run goes on.
void CopyShadowCopyDocument(TBackupRun &run);
// Releases the run's snapshot (log line, completion, release; errors logged).
void ReleaseRunShadowCopy(TBackupRun &run);

} // namespace kv
