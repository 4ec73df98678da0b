#pragma once
// The two naming dialogs of security copies as fields: where copies go, the folder prefix, the
// file suffix with its history and age, loaded from TSecSettings and written back on OK, with the
// one check OK makes. The dialogs (dialogs/SuffixDlg) only show the fields and follow the user.
#include "foundation/program/BuConsts.h"

#include <QString>

namespace kv {

// The kind of destination the backup copies are made on.
enum TBakOptions : std::uint8_t { boDefault, boFTP, boZip };

// The location choices in the order the dialogs show them.
enum TSecLocation : std::uint8_t { slOriginal, slSubDir, slSepDir, slRoot };

struct TSuffixFields {
    TSecLocation Location = slOriginal;
    bool ByDate = false;  // "Separated by backup date"
    bool ByDrive = false; // "Separated by drive"
    QString Prefix;
    QString Suffix;
    int MaxHist = 1;
    int MinHist = 1;
    int Weeks = 0;
    bool operator==(const TSuffixFields &) const = default;
};

// Whether a location is offered for copies made during a backup.
[[nodiscard]] bool BakLocationOffered(TBakOptions AOptions, TSecLocation ALocation);

// The backup copies' dialog: the fields of ASec; the suffix field without the history's "-#".
[[nodiscard]] TSuffixFields LoadBakSuffixFields(TBakOptions AOptions, bool ASepDrives, const TSecSettings &ASec);
// The check of OK: false when the suffix is empty with copies left in place, or not usable in a
// file name.
[[nodiscard]] bool BakSuffixValid(const TSuffixFields &AFields);
// Writes the fields into ASec (prefix, suffix, counts, mode); ADefaultPrefix for copies left in
// place without a prefix.
void SaveBakSuffixFields(const TSuffixFields &AFields, const QString &ADefaultPrefix, TSecSettings &ASec);

// The synchronisation copies' dialog; DirSuffix is the folder-suffix field.
struct TSyncSuffixFields {
    TSecLocation Location = slOriginal;
    bool ByDrive = false;
    QString Prefix;
    QString FileSuffix;
    QString DirSuffix;
    bool operator==(const TSyncSuffixFields &) const = default;
};
[[nodiscard]] TSyncSuffixFields LoadSyncSuffixFields(bool AIsFtp, bool ASepDrives, const TSecSettings &ASec);
// ADefaultSuffix and ADefaultPrefix: the program's synchronisation suffix and prefix.
void SaveSyncSuffixFields(const TSyncSuffixFields &AFields, const QString &ADefaultSuffix,
                          const QString &ADefaultPrefix, TSecSettings &ASec);

// True when ASuffix holds one of the three date and time placeholders (no history then).
[[nodiscard]] bool HasSuffixPlaceholder(const QString &ASuffix);

} // namespace kv
