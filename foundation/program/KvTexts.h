#pragma once
// Product texts: sizes, time stamps, counts, the verbs and modes of the run log, the texts of exit
// codes and folder errors, and the one-line summaries of a backup task that the main window
// shows. A few small product rules live beside them (quiet runs, the key strength of a password,
// the log mode of an action). Texts are entries of the string table (BuStrings), translated when
// read. The routines keep no state; they read the program settings, the display formats and the
// user name of the calling thread's program environment (ProgramEnvironment.h).
#include "foundation/files/FileTimes.h"
#include "foundation/program/BuConsts.h"
#include "foundation/program/ProgramEnvironment.h"

#include <QString>

namespace kv {

class TMemIniFile;
class TTextFilter;

// --- Interaction rules
// True for iaQuiet and iaQuietError.
[[nodiscard]] bool IsQuietMode(TInteraction Mode);
// True for iaPrompt, iaErrorPrompt and iaQuietError: error messages are shown to the user.
[[nodiscard]] bool ShowErrorMessages(TInteraction Mode);

// --- Sizes, dates and counts
// The byte size in the units the log settings choose (DecimalSizes: kB, MB; else KiB, MiB).
[[nodiscard]] QString SizeToStr(qint64 Size, bool TrimZero = false);
[[nodiscard]] QString SizeToStr(qint64 Size, const TProgramEnvironment &Environment, bool TrimZero = false);
// "yyyy-mm-dd hh:nn:ss"; "Invalid timestamp" below 1 (1899-12-31) or from 2500-01-01 on.
[[nodiscard]] QString TimeStampToStr(TDateTime DateTime);
// DateDisplayFormat and ShortTimeFormat (TProgramEnvironment) applied to the value; empty before 2000-01-01.
[[nodiscard]] QString DateTimeToDisplayStr(TDateTime DateTime);
// " ; yyyy-mm-dd" for a value above 0, else empty (a comment behind an ini value).
[[nodiscard]] QString IniDateSuffix(TDateTime DateTime);
// The short day names of the set bits 0..6 (bit 0 = Monday) joined by ",".
[[nodiscard]] QString WeekDaysToStr(int DayMask);
// "%u of %u files copied (%s of %s)"; both counts grouped when either is 10000 or more.
[[nodiscard]] QString CopiedFilesText(int Done, int Total, qint64 DoneBytes, qint64 TotalBytes);
// "No files", "1 file", "%u files" (grouped from 10000 on); in " (" ")" with Brackets.
[[nodiscard]] QString FileCountText(int Count, bool Brackets);
// "no ", "1st ", "2nd ", "3rd ", else the number and "th ".
[[nodiscard]] QString OrdinalText(int N);

// --- Run and log texts
// "Copying of "%s" (%s) to "%s"" and the other verbs (compressing, encrypting, ...).
[[nodiscard]] QString CopyActionText(bool Reverse, bool Compress, bool Encrypt);
// Template for a folder error: "Directory "%s" not found!" for errors 2 and 3.
[[nodiscard]] QString DirErrorText(int ErrorCode);
// The text of an exit code with "!": 1..6, any other "Unexpected error!".
[[nodiscard]] QString ExitCodeText(int Code);
// "<ohne>" for an empty extension or "."; else the extension without its dot.
[[nodiscard]] QString ExtToText(const QString &Ext);
[[nodiscard]] QString LogIndent(int Level);
// "Off", or "Short"/"Long"/"Verbose" with the option letters in brackets.
[[nodiscard]] QString LogModeText(int LogMode);
// The program's log mode masked with $47 when it has any bit of ActionBit, else 0.
[[nodiscard]] int GetActionLogMode(int ActionBit);
// By the extension of the first name of the comma list: verify, restore, cleanup or backup task.
[[nodiscard]] QString GetTaskTypeName(const QString &TaskFiles);
// "RE: " for regular expressions, then "only %s" or "all except %s"; "All files" when off.
[[nodiscard]] QString FilterToText(const TTextFilter &Filter);

// --- Program texts
[[nodiscard]] QString UserNameText();
[[nodiscard]] QString BitnessText();
// The two lines of the information boxes: the years and the maker, joined by CR LF.
[[nodiscard]] QString CopyrightAddressText();

// --- Task summaries
// The folder layout of a backup (directory modes 0..7), with the zip size limit when above 0.
[[nodiscard]] QString DirModeText(int Mode, qint64 MaxZipSize);
// "Backup mode: Update" and its kin, or the synchronisation mode.
[[nodiscard]] QString BackupModeText(const TMemIniFile &TaskIni);
[[nodiscard]] QString BackupModeText(const QString &TaskFile);

// --- Other rules
// AES key mode for a password: 0 empty, 3 (AES-256) above 15 characters, else 1 (AES-128).
[[nodiscard]] int PwdKeyMode(const QString &Password);
// Waits N seconds in steps of 100 ms, processing pending events between them.
void WaitSeconds(int N);

} // namespace kv
