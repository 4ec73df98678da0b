#pragma once
// The rules of the settings page as plain functions: which option controls a method, a
// destination, its file system, compression and encryption enable, show and check. The form
// copies the state into its widgets by object name and takes the corrected settings back; only
// the user's clicks ask questions.
//
// Linux meanings: "Copy document summary" has no counterpart (always disabled, the stored value
// kept); "Copy extended attributes" copies user extended attributes; "Use Trash" moves to the
// freedesktop Trash where the destination has a usable one; "Use volume snapshot" asks the
// snapshot layer for the one mount that holds all sources.
#include "backup/task/BackupTaskSettings.h"
#include "platform/Snapshots.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace kv {

// What the rules need to know beyond the task's settings; the editor fills it from the mount
// table and the snapshot layer, tests from a table.
struct TSettingsEnv {
    TFileSystem TargetType = fsNotAvail; // of the destination text
    TFileSystem SourceType = fsNotAvail; // of the first source folder
    bool SourcesOnOneMount = true;
    bool SnapshotPossible = false;       // a snapshot provider can snapshot that mount
    bool TrashUsable = false;            // the destination has a freedesktop Trash we may use
    int SourceCount = 0;
};

struct TControlState {
    bool Enabled = true;
    bool Visible = true;
    bool Checked = false;
    bool operator==(const TControlState &) const = default;
};

struct TSettingsState {
    // The settings after the rules: boxes that became disabled are unchecked, the backup mode and
    // synchronisation fitted to the method.
    TBackupTaskSettings Settings;
    // Per control object name. Check boxes and radio buttons carry Checked; groups and panels
    // only Enabled and Visible.
    QHash<QString, TControlState> Controls;
    int BackupModeIndex = 0; // "Update", "Full (new)", "Differential", "Incremental"
    QString LogButtonText;   // "Log: " and the task's log mode

    [[nodiscard]] TControlState operator[](const char *AName) const
    {
        return Controls.value(QString::fromLatin1(AName));
    }
};

// The state of every ruled control of the settings page for ASettings in AEnv.
[[nodiscard]] TSettingsState computeSettingsState(const TBackupTaskSettings &ASettings, const TSettingsEnv &AEnv);

// The method buttons by value 0..7 and the tab each belongs to.
[[nodiscard]] const char *MethodButtonName(int ADestMode);

// A new method chosen by the user. AProblem is the check of the sources against the new method
// (empty when they suit it); a refused method falls back to 0 on the separate-files tab or 6 on
// the zip tab. The backup mode, synchronisation, junction and keep-copy options follow the method.
void ApplyMethodChange(TBackupTaskSettings &ASettings, int ADestMode, const QString &AProblem, const TSettingsEnv &AEnv);

// The backup-mode box chosen by the user: Full = Reset, Differential = Use, Incremental = both.
void ApplyBackupModeIndex(TBackupTaskSettings &ASettings, int AIndex);
// The archive boxes clicked by the user; unchecking "Use" also unchecks "Reset" and "Only
// files marked as changed".
void ApplyArchiveBoxes(TBackupTaskSettings &ASettings, bool AUse, bool AReset, bool AOnlyArch);

// The zip size box: "unlimited" (any case) gives 0; else a byte size above 65535 bytes. False
// (size 0) for anything else, which the form answers with "Invalid size value!".
[[nodiscard]] bool ParseMaxZipSize(const QString &AText, qint64 &ASize);
// The text the size box shows for a size: "unlimited" or the item that matches, else the bytes.
[[nodiscard]] QString MaxZipSizeText(qint64 ASize);
[[nodiscard]] QStringList MaxZipSizeItems();

// The AES key of a run: 1 (128 bit) or 3 (256 bit); automatic by the password's length.
[[nodiscard]] int GetAesKeyMode(int AEncryptMode, const QString &AActPwd);

// The one-hour option the compare dialog starts with: the automatic choice resolved (FAT or
// exFAT on one side only), else bit 0.
[[nodiscard]] bool InitialIgnoreDst(int ADstIgnore, TFileSystem ASource, TFileSystem ATarget);

// The fixed text that stands for the zip name of method 5.
[[nodiscard]] QString RootDirectoryZipName();

} // namespace kv

namespace kv {

class BackupTask;

// What the environment is read for, copied from a task: it may be read on another thread.
struct TSettingsEnvQuery {
    QString Destination;
    bool BuFtp = false;
    QStringList Sources;
    sys::SnapshotSettings Snapshots;

    // The same destination and sources (the snapshot settings change only with the program's).
    [[nodiscard]] bool SamePaths(const TSettingsEnvQuery &AOther) const
    {
        return Destination == AOther.Destination && BuFtp == AOther.BuFtp && Sources == AOther.Sources;
    }
};

[[nodiscard]] TSettingsEnvQuery SettingsEnvQuery(const BackupTask &ATask);

// The environment of a task as the mount table, the snapshot layer and the Trash see it now.
// It asks the file systems of the destination and the sources, which may hang on a dead mount:
// the editor reads it on a worker while the destination is typed.
[[nodiscard]] TSettingsEnv ReadSettingsEnv(const TSettingsEnvQuery &AQuery);
[[nodiscard]] TSettingsEnv ReadSettingsEnv(const BackupTask &ATask);

} // namespace kv
