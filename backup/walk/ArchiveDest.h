#pragma once
// The zip archive destinations of a backup run on a local destination: layout 4 writes all files
// into one archive, layout 5 one archive per source root folder. The run opens an archive before
// the walker adds a source folder's files and finishes it after that folder (layout 5) or after
// the last folder (layout 4).
//
// An archive is written under a temporary name beside its final one (".name.kvtmp-XXXXXX.zip"), made
// complete and, before it takes the place of the previous archive, verified whenever sources are
// to be changed afterwards. An archive in one file then replaces the previous one by rename(2)
// over it; a split archive through a switch record that one rename commits and the next run
// finishes should the run be killed (ReplaceZipArchive), so that there is always one whole
// archive, old or new. With security copies on, the previous archive becomes the numbered copy
// "01" (older copies move up). A failed or cancelled archive is removed and the previous one
// stays untouched.
//
// The entries of files unchanged since the previous archive are not compressed again: the new
// archive takes them over as they are stored, once their data checked out, by the same step
// that keeps the entries of what a run could not read (KeepPreviousEntries).
//
// A new archive never loses what the previous one held for files it could not read, for
// folders the walk could not list or enter, for the files an archive-bit run leaves out, or for
// source folders that are missing or empty in this run (KeepPreviousEntries); such source
// folders leave their own archives alone.
//
// Archive-bit resets and "delete source files" of the files in an archive are queued by the copy
// of a file (TBackupRunState::PendingSourceActions) and carried out only after the archive
// holding them took its place; a failed archive leaves its sources as they were. Deleted sources
// go to the Trash, as those of separate copies do.
#include "backup/context/RunPlan.h"
#include "foundation/files/FileTimes.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace kv {

class FileIo;
class TCopyWaits;
class TZipWrite;
struct TBackupRunContext;

// The archive of a run in layouts 4 and 5: its final name, its name while it is written and its
// file layer (tests inject faults; null: the real one).
struct TRunArchive {
    QString ZipFile;
    QString TempZip;
    FileIo *ZipIo = nullptr;
};

// What the archive steps of a run work with: the run's context (state, settings, log, file
// operations, display, control), its plan, its archive, the walker's waits (they feed the open
// archive's workers with pause and cancel) and the run's clock.
struct TArchiveStep {
    TBackupRunContext &Ctx;
    const RunPlan &Plan;
    TRunArchive &Archive;
    std::function<TCopyWaits &()> Waits;
    std::function<TDateTime()> Now;
};

// Layout 5's archive name of a source folder: the folder's last name (or the drive folder's
// name), the part of the task's archive-name text from its "-" on with placeholders expanded,
// and ".zip".
[[nodiscard]] QString ZipRootDirName(const QString &SrcDir, const QString &DriveId, const QString &Drive,
                                     const QString &EditorZipName, const QString &VolumeName, int BackupCount);

// A name for a temporary archive in Folder (the program's temporary folder) that no other
// archive, of this run or of a run beside it, shares: ".KvTemp.kvtmp-XXXXXX.zip".
[[nodiscard]] QString TempArchiveName(const QString &Folder);

// Whether a new archive takes over the entries of unchanged files from the previous one
// (TZipWrite::TakeUnchanged) under these settings.
[[nodiscard]] bool TakesOverUnchanged(const TBackupTaskSettings &Settings);

// Opens the archive of a source folder. BaseFolder: the folder entry names are relative to (the
// drive in layout 4, SrcDir in layout 5); ArchiveName: the file name. False when it cannot be
// created (ZipFailed, one error line; the folder loop ends).
bool OpenLocalArchive(TArchiveStep &run, const QString &BaseFolder, const QString &ArchiveName);

// Finishes the archive of one source folder in layout 5.
void FinishZipRootDir(TArchiveStep &run);

// Finishes the one archive of layout 4 after the folder loop; failures set the run's ErrorText.
void FinishOneZip(TArchiveStep &run);

// Frees an open archive of a stopped run: its temporary files go, the previous archive stays.
void AbandonArchive(TArchiveStep &run);

// Makes room for the previous archive ZipFile as the numbered security copy "01" (older ones
// move up, beyond MaxHist and past their age they go) and returns that name, which ZipFile takes
// when the new archive replaces it (ReplaceZipArchive); empty when no copy can be kept (its
// folder cannot be made). Now: the run's clock.
// Why: the task keeps security copies (Task), or the new archive could not take over entries of
// the old one (EntriesNotKept): without the task's security copies such a copy and the older
// ones are never deleted, as they may hold the only readable copy of a file.
enum class TKeepReason { Task, EntriesNotKept };
[[nodiscard]] QString KeepZipSecurityCopy(TArchiveStep &run, const QString &ZipFile,
                                          TKeepReason Why = TKeepReason::Task);
[[nodiscard]] QString KeepZipSecurityCopy(TBackupRunContext &Ctx, TDateTime Now, const QString &ZipFile,
                                          TKeepReason Why = TKeepReason::Task);

// Before Zip replaces the archive OldZip: the file entries of OldZip that Zip lacks and that
// are to stay are copied into Zip as they are stored there. They are the entries of files Zip
// could not add (a source that could not be read keeps its last good copy), all of them with
// All (an archive-bit run holds only the files changed since), those below the folders
// Roots (source folders missing or empty in this run), and those of the files and below the
// folders the walk could not read (TBackupRunState::UnreadSources). True when done or nothing
// is to stay;
// false, after a warning line, when it cannot be done (OldZip split, unreadable, or encrypted
// otherwise): the caller then keeps OldZip as a security copy.
[[nodiscard]] bool KeepPreviousEntries(TBackupRunContext &Ctx, TZipWrite &Zip, const QString &OldZip, bool All,
                                       const QStringList &Roots = {});

// The part whose step failed in ReplaceZipArchive: Code 0 when none did.
struct TArchiveSwitchError {
    int Code = 0;
    QString From;
    QString To;
    // What was switched could not be put back: the next run finishes the switch, so Source's
    // parts must stay.
    bool Pending = false;
};

// Replaces Target (with all its segments) by the complete archive Source (with its segments,
// named after Source). Until one step decides, the old set is the archive; after it, the new one,
// also when the run is killed in between: a record beside the archive lets the next run finish
// the switch (RecoverZipSwitch). The archive's name never goes missing. With KeepAs the old
// archive, all its parts, stays under that name (its security copy); without it, it goes. A step
// that fails puts back what was switched, so the old archive stays whole, and names its part.
[[nodiscard]] TArchiveSwitchError ReplaceZipArchive(const QString &Source, const QString &Target, FileIo &io,
                                                    const QString &KeepAs = {});

// Finishes a switch of the archive ZipFile that a killed run left half done (a record beside it
// says so): afterwards ZipFile is the new archive whole. True when there was one.
bool RecoverZipSwitch(const QString &ZipFile, FileIo &io);

} // namespace kv
