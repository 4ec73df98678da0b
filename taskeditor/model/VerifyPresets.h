#pragma once
// What the verify dialog is preset with when it is opened from the editor for the task shown:
// the backup location, the base folder of zip archives and the source base folder, per method.
// The zip names come in expanded; a "drive" is the mount point holding the first source folder.
#include "taskeditor/model/WizardRules.h"

#include <QString>

namespace kv {

struct TVerifyInputs {
    QString Dest;          // destination text
    int Method = 0;        // DestMode 0..7
    QString FirstSource;   // folder of the first source entry; empty without one
    QString ZipName;       // the task's zip name expanded
    QString RootZipTail;   // methods 5: the zip name from its first "-" on, expanded
    QString DriveFolder;   // method 6: the folder name of the first source's drive
    QString DefaultDir;    // the program's default folder, without source folders
};

struct TEditorVerifyPreset {
    QString Backup;     // B
    QString ZipBase;    // Z
    QString SourceBase; // O
    bool operator==(const TEditorVerifyPreset &) const = default;
};

[[nodiscard]] TEditorVerifyPreset VerifyPresetFor(const TVerifyInputs &AIn, const TDriveRootFn &ADriveRoot);

} // namespace kv
