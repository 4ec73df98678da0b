#pragma once
// The backup folder of a source folder at the task's destination and whether removing the source
// may offer to delete it, without widgets or questions.
//
// Deleting is offered only where it cannot reach another source's backup or the destination
// itself: separate-file layouts without clearing, the backup folder strictly below the
// destination root (so never "one folder" layouts, whose folder is the root), not overlapping the
// backup folder of any other source, the source not inside the destination, and for FTP a
// folder below the server's root (an empty FTP folder is the root of the login).
#include "backup/task/BackupTaskSettings.h"

#include <QString>

namespace kv {

// The answers of the removal question: remove only (box untouched), keep the entry, remove and
// delete the backup folder, remove only (box ticked and unticked).
enum TRemoveAnswer : int { raRemove = 1, raCancel = 2, raDelete = 6, raRemoveOnly = 7 };

struct TBackupFolder {
    bool Ftp = false;
    QString Root;   // the destination root: a local folder, or the FTP folder with "/"
    QString Folder; // local: the full path of the backup folder; FTP: the path below Root
    bool Offered = false;
};

// The destination text with its placeholders expanded ("%volume%" from the first source's drive,
// the counter from BackupCount); FTP folders with "/" and no trailing "/". A volume path is left
// unresolved.
[[nodiscard]] QString DestinationRootText(const TBackupTaskSettings &ASettings, const TSourceDirs &ADirs);

// The backup folder of source AIndex below ARoot (the destination root, resolved when it was a
// volume path) and whether deleting it is offered.
[[nodiscard]] TBackupFolder BackupFolderOf(const TBackupTaskSettings &ASettings, const TSourceDirs &ADirs, int AIndex,
                                           const QString &ARoot);

} // namespace kv

#include <QPoint>

namespace kv {

// Resolves a volume path in ARoot, asking for a missing medium at APos (Retry/Cancel) until it is
// found or the user cancels: vpNoVolumePath, vpResolved or vpNotFound (ARoot unchanged).
quint8 ResolveDestinationRoot(QString &ARoot, QPoint APos);

// Deletes AFolder with everything in it, never following a link (a link is removed as itself),
// and reports the outcome in a box at APos: the files deleted, the folder that could not be
// deleted or entered, the root that cannot be reached (AVolumeState vpNotFound, or a missing
// folder after Cancel), or the FTP connection that failed.
void DeleteBackupFolder(const TBackupTaskSettings &ASettings, const TBackupFolder &AFolder, quint8 AVolumeState,
                        QPoint APos);

} // namespace kv
