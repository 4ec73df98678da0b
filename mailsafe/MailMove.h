#pragma once
// Moving a profile's folder so that a kill at any moment leaves a profile the mail client can use.
// The steps, each complete before the next begins: a journal beside "profiles.ini" names the move;
// the folder is copied under a temporary name beside the target, every file flushed to disk, and
// renamed to the target only when complete; "profiles.ini" (the profile's section and the
// installation defaults) and "installs.ini" are rewritten through temporary files renamed into
// place; the old folder is deleted; the journal goes last. A start that finds the journal
// finishes the move when the target is complete and rolls it back otherwise.
// Not the shell's folder move (foundation/system/WinShell MoveByFileOperation), which moves
// without journal and leaves the profile files alone.
#include "foundation/files/FileIo.h"
#include "taskeditor/model/MailProfiles.h"

#include <QString>

namespace kv {

// The journal of a move in the mail client's folder, beside "profiles.ini".
inline const QString MoveJournalName = QStringLiteral("kvmailsafe-move.ini");

struct TMailMove {
    QString Profile;   // the profile's name in "profiles.ini"
    QString Source;    // its folder before the move
    QString Dest;      // the chosen folder
    QString Copy;      // the copy under a temporary name beside Dest until it is complete
    QString OldPath;   // the profile's "Path" as stored before the move
};

enum class TMoveOutcome { None, Finished, RolledBack, Failed };

// Moves the folder of AProfile (listed in AList, read from AppFolder's "profiles.ini") to ADest,
// which must be missing or empty and lie outside the profile's folder. Returns 0, or the code of
// the failed step: ERROR_DIR_NOT_EMPTY (ADest holds entries), ERROR_BAD_PATHNAME (ADest inside
// the profile's folder), ERROR_FILE_NOT_FOUND (the profile is not listed), the copy's or the
// rename's code (the copy is removed, nothing else changed), or the write error of a profile file
// (the move stays in the journal for the next start to finish), ERROR_SHARING_VIOLATION (another
// process moves a profile of this mail client now). *AShown receives the profile's new path as
// the window shows it.
[[nodiscard]] int MoveProfileFolder(TProfileList &AList, const QString &AppFolder, const QString &AProfile,
                                    const QString &ADest, QString *AShown, FileIo &io = defaultFileIo());

// At start, before the profiles are used: a move a kill interrupted (its journal in AppFolder) is
// finished when its target is complete and rolled back otherwise; AList is read again. None
// without a journal or while a living process still moves; Failed when a step of finishing or
// rolling back failed (the journal stays).
// *AMove receives the journal's move.
[[nodiscard]] TMoveOutcome RecoverProfileMove(TProfileList &AList, const QString &AppFolder, TMailMove *AMove,
                                              FileIo &io = defaultFileIo());

} // namespace kv
