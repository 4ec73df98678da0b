#pragma once
// Names of security copies (versions of destination files that a backup replaces) and of
// synchronisation copies (files and folders that a synchronisation would delete): the defaults
// of TSecSettings, its stored form in the task key "BakSuffix", the expansion of the suffix
// placeholders, the wildcard masks that recognise copies, and the removal of a suffix.
//
// Suffix placeholders, matched without case: "%fdate%" the file's last-write time in the
// current file-date format (CurrentFileDateFormat), "%bdate%" today as yyyy-mm-dd, "%btime%" now as
// hh-nn-ss. "#" in a backup suffix stands for the history number and is never expanded here.
// The clock comes from a PlaceholderEnvironment so tests can fix it. The file-date format and the
// program's presets come from a program environment: a run passes the one it captured at its
// start; the forms without one read ProgramEnvironment().
//
// None of these routines fails: a suffix without placeholders is used as it is, an empty one
// gives the documented default, a number that does not parse gives the documented default.
#include "foundation/files/FileTimes.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/BuConsts.h"
#include "foundation/program/Placeholders.h"
#include "foundation/program/ProgramEnvironment.h"

#include <QString>

namespace kv {

// The text before the first "%"; without "%" the text before the first "#"; else the suffix.
[[nodiscard]] QString FixedSuffixPart(const QString &Suffix);
// The wildcard mask of a backup suffix: each placeholder replaced by its mask; empty for empty.
[[nodiscard]] QString MakeSuffixMask(const QString &Suffix);
[[nodiscard]] QString MakeSuffixMask(const QString &Suffix, const TProgramEnvironment &Program);
// "." + FixedSuffixPart(Suffix) occurs in Name (without its extension when StripExt), without
// case; false when the fixed part is empty.
[[nodiscard]] bool HasSecSuffix(const QString &Name, const QString &Suffix, bool StripExt);
// The name a copy was made from: "." + the fixed part and the rest up to the next "." removed
// ("report.bak-2.docx" with "bak-#" gives "report.docx"); Name when the suffix is not found.
[[nodiscard]] QString RemoveSecSuffix(const QString &Name, const QString &Suffix);

// Defaults for the copies made by a backup and by a synchronisation, from the program settings.
void InitBakSecSettings(TSecSettings &Settings);
void InitSyncSecSettings(TSecSettings &Settings);

// Splits a stored "BakSuffix" value ("bak-#3/4/2") in place into the file suffix ("bak-#"), the
// history counts (3, at least 2 kept) and the age in weeks (4).
void DecodeSecSuffix(QString &FileSuffix, int &MaxHist, int &MinHist, int &AgeInWeeks);
// The stored value: FileSuffix, MaxHist when >= 2, "/" AgeInWeeks "/" MinHist when AgeInWeeks > 0.
[[nodiscard]] QString EncodeSecSuffix(const QString &FileSuffix, int MaxHist, int MinHist, int AgeInWeeks);

// "%bdate%" and "%btime%" expanded; an empty suffix gives the program's BakSuffix.
[[nodiscard]] QString ExpandBakSuffix(const QString &Suffix,
                                      const PlaceholderEnvironment &env = systemPlaceholderEnvironment());
[[nodiscard]] QString ExpandBakSuffix(const QString &Suffix, const TProgramEnvironment &Program,
                                      const PlaceholderEnvironment &env = systemPlaceholderEnvironment());
// All three placeholders expanded, "%fdate%" from FileTime (no time-zone conversion); an empty
// suffix gives the program's BakSuffix.
[[nodiscard]] QString ExpandBakFileSuffix(const QString &Suffix, FILETIME FileTime,
                                          const PlaceholderEnvironment &env = systemPlaceholderEnvironment());
[[nodiscard]] QString ExpandBakFileSuffix(const QString &Suffix, FILETIME FileTime,
                                          const TProgramEnvironment &Program,
                                          const PlaceholderEnvironment &env = systemPlaceholderEnvironment());

// A date "yyyy-mm-dd" whose year begins at the 1-based position Index (the separators are not
// examined); false (Date 0) when a part is no number or the date is invalid.
[[nodiscard]] bool TryExtractDate(const QString &S, int Index, TDateTime &Date);
// The same as seconds since 1970-01-01 00:00 (0 on false).
[[nodiscard]] bool TryExtractUnixDate(const QString &S, int Index, quint32 &UnixDate);

// "-" + the expanded suffix; empty for an empty suffix.
[[nodiscard]] QString ExpandSyncDirSuffix(const QString &Suffix, FILETIME FileTime,
                                          const PlaceholderEnvironment &env = systemPlaceholderEnvironment());
// As ExpandSyncDirSuffix with "%fdate%" left as written.
[[nodiscard]] QString ExpandFtpSyncDirSuffix(const QString &Suffix,
                                             const PlaceholderEnvironment &env = systemPlaceholderEnvironment());
// "." + the expanded suffix; empty for an empty suffix.
[[nodiscard]] QString ExpandSyncFileSuffix(const QString &Suffix, FILETIME FileTime,
                                           const PlaceholderEnvironment &env = systemPlaceholderEnvironment());
// The wildcard mask of a synchronisation suffix; an empty suffix gives the program's SyncSuffix.
[[nodiscard]] QString MakeSyncSuffixMask(const QString &Suffix);
// The name of a synchronisation copy: a suffix beginning with "+" goes behind the whole name,
// any other before the extension; an empty suffix (or "+" alone) leaves the name unchanged.
[[nodiscard]] QString MakeSyncCopyName(const QString &FileName, const QString &SyncSuffix, FILETIME FileTime,
                                       const PlaceholderEnvironment &env = systemPlaceholderEnvironment());
// True when FileName is not a synchronisation copy; IsZip, IsGz, IsEnc tell which extension the
// destination format puts behind the copy suffix.
[[nodiscard]] bool NotSyncSecCopy(const QString &FileName, const QString &SyncSuffix, bool IsZip, bool IsGz,
                                  bool IsEnc);

// Presets the copy settings of a restore, verify or cleanup task from section "Global" of a
// backup task file: prefixes and suffixes, mode sdNone, nothing selected; the counts stay.
void ReadTaskSecSettings(const TMemIniFile &IniFile, TSecSettings &BakSec, TSecSettings &SyncSec);

} // namespace kv
