/*
 * Holds the shared wording of a backup run as compile-time constants, so that a log line reads the
 * same whichever unit writes it. Some texts are complete lines; others are fragments with a colon
 * and a blank at the end, to which the caller joins its own text. Where a text has %s or %u, the
 * values passed must match in number, order and type. Tests compare complete log lines, so a
 * changed blank or colon shows up there.
 */
#pragma once
// Log and display texts that several units of a backup run write alike; a text that one unit
// alone writes stays in that unit.
#include "foundation/text/BuStrings.h"

namespace kv {

// The leading blank is part of the text, since it is to follow other words directly.
inline constexpr ResString rsAndVerified{" and verified"};
inline constexpr ResString rsAutomaticBackup{"Automatic backup %u: "};
inline constexpr ResString rsBackupFailed{"Backup failed"};
inline constexpr ResString rsBackupTask{"Backup task"};
inline constexpr ResString rsBeingSynchronized{"is being synchronized"};
inline constexpr ResString rsCanceledByUser{"Canceled by user"};
inline constexpr ResString rsCopyNameInSource{"%s \"%s\" is not kept as \"%s\": the source has an entry of that name"};
inline constexpr ResString rsCopyAltStreams{"Copy alternate data streams"};
inline constexpr ResString rsCopyPermissions{"Copy file permissions"};
inline constexpr ResString rsCopySummary{"Copy document summary"};
inline constexpr ResString rsDataBackup{"Data backup"};
inline constexpr ResString rsDirDeleted{"Directory was deleted: \"%s\""};
inline constexpr ResString rsDirectory{"Directory"};
inline constexpr ResString rsDirsDeleted{"%u directories deleted"};
inline constexpr ResString rsEmptyDirDeleted{"Empty directory was deleted: \"%s\""};
inline constexpr ResString rsEnd{"End"};
inline constexpr ResString rsErrorChangingDir{"Error changing to subdirectory on FTP server: "};
inline constexpr ResString rsErrorDeleting{"Error deleting file: \"%s\""};
inline constexpr ResString rsErrorDeletingDir{"Error deleting directory: \"%s\""};
// Same words as rsErrorDeleting under a name of its own; a new wording has to go into both to keep
// the log uniform.
inline constexpr ResString rsErrorDeletingFile{"Error deleting file: \"%s\""};
// Takes the kind of entry first, then the old and the new name. With rsFile it gives: Error
// renaming File: "a.tmp" to "a.txt".
inline constexpr ResString rsErrorRenaming{"Error renaming %s: \"%s\" to \"%s\""};
inline constexpr ResString rsErrorSettingAttr{"Error setting attributes of \"%s\""};
inline constexpr ResString rsErrorWritingFtp{"Error writing to FTP server: "};
inline constexpr ResString rsErrorWritingZip{"Error writing to zip archive"};
inline constexpr ResString rsErrors{"%u errors"};
inline constexpr ResString rsFile{"File"};
inline constexpr ResString rsFileDeleted{"File was deleted: \"%s\""};
inline constexpr ResString rsFileWasDeleted{"File was deleted: \"%s\""};
inline constexpr ResString rsFilesCopied{"%u files copied"};
inline constexpr ResString rsFilesDeleted{"%u files deleted"};
inline constexpr ResString rsFound{"Found: "};
inline constexpr ResString rsHiddenCommand{"Hidden command line"};
inline constexpr ResString rsNoFilesCopied{"No files copied"};
inline constexpr ResString rsNoFilesDeleted{"No files deleted"};
inline constexpr ResString rsNotSelected{"Not selected: \"%s\""};
inline constexpr ResString rsOneDirDeleted{"1 directory deleted"};
// The singular is a text of its own because a %u pattern cannot change its noun: rsErrors with 1
// would read "1 errors".
inline constexpr ResString rsOneError{"1 error"};
inline constexpr ResString rsOneFileCopied{"1 file copied"};
inline constexpr ResString rsOneFileDeleted{"1 file deleted"};
inline constexpr ResString rsOneWarning{"1 warning"};
inline constexpr ResString rsOptions{"Options:  "};
inline constexpr ResString rsProgramAfter{"External program after backup"};
inline constexpr ResString rsProgramBefore{"External program before backup"};
// No blank follows the colon because the first %s brings the separator: a blank in the log, a line
// break in the message shown to the user. The second %s is the command, or the text of
// rsHiddenCommand when the command must not show.
inline constexpr ResString rsProgramNotFound{"External program not found:%s%s"};
inline constexpr ResString rsScanForFiles{"Scan for files in \"%s\""};
inline constexpr ResString rsSendingMail{"Sending mail"};
inline constexpr ResString rsSkippedArchive{"Skipped - archive bit not set at source: \"%s\""};
inline constexpr ResString rsSourceEmptyKept{"Source folder \"%s\" is empty: its destination is left unchanged"};
inline constexpr ResString rsStart{"Start: "};
inline constexpr ResString rsStatus{"Status: "};
inline constexpr ResString rsSyncWarning{"Warning: There were errors during synchronization!"};
// A retried operation adds its number of attempts behind the message, as in a line that ends with
// " (5)".
inline constexpr ResString rsSystemError{"System error: %s"};
inline constexpr ResString rsUpToDate{"File at destination is up to date: \"%s\""};
inline constexpr ResString rsWarnings{"%u warnings"};
inline constexpr ResString rsWasRenamed{"%s was renamed: \"%s\" to \"%s\""};
inline constexpr ResString rsWriteToZip{"Write to zip archive: "};
inline constexpr ResString rsZipCopiedFtp{"Zip archive \"%s\" was copied to FTP server"};
inline constexpr ResString rsZipNotCreated{"Zip archive \"%s\" was not created!"};
inline constexpr ResString rsZipVerified{"Zip archive \"%s\" was verified"};

} // namespace kv
