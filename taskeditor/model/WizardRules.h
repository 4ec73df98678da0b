#pragma once
// What the new-task wizard decides, without widgets: the record it hands back (TBackupTask), the
// checks of its pages, the schedule controls per start condition and the editor settings made
// from the record. The form (forms/WizardDlg) copies its controls in and shows the messages.
//
// Linux form: a "drive" is the mount point holding a path (GetDriveRoot, injectable); folders
// compare exactly; source and destination overlap when either lies in the other, component-wise.
#include "backup/task/BackupTaskSettings.h"
#include "foundation/files/FileTimes.h"
#include "foundation/program/BuConsts.h"
#include "transfer/FtpParams.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace kv {

enum TBackupOption : int { boGzComp, boZipComp, boEncrypt, boVerify };
[[nodiscard]] constexpr int BackupOptionBit(TBackupOption o) { return 1 << int(o); }

// The wizard's result; the caller owns it.
struct TBackupTask {
    QString NewTaskName;    // the task file chosen on "Done"
    QString TargetDir;      // local destination (placeholders, volume form allowed)
    bool FtpTarget = false;
    TFtpParams FtpSettings;
    QString DirList;        // the source folders as comma text
    int TargetMode = 0;     // backup method 0..7 (DestMode)
    QString ZipName;
    QString EncPwd;         // fixed password; empty when none was entered
    int Options = 0;        // BackupOptionBit set
    int AutoNr = -1;        // automatic-backup slot, -1 for none
    TAutoStart AutoMode = asNone;
    TDateTime AutoTime = 0; // day fraction
    unsigned AutoDays = 0x7F; // bit 0 Monday .. bit 6 Sunday
    bool Resume = false;

    [[nodiscard]] bool Has(TBackupOption o) const { return (Options & BackupOptionBit(o)) != 0; }
};

// The mount point holding a path, with a trailing "/" (GetDriveRoot unless a test puts its own).
using TDriveRootFn = std::function<QString(const QString &)>;
[[nodiscard]] TDriveRootFn DefaultDriveRoot();

// The message of "Next" on the destination page: none given, or a local one that is not a full
// path; empty when fine.
[[nodiscard]] QString WizardDestinationProblem(bool AFtp, const QString &AFtpText, const QString &ADir);
// The destination is a root: an FTP destination without folder, a local one that is the mount
// point holding it.
[[nodiscard]] bool WizardDestinationIsRoot(bool AFtp, const TFtpParams &AFtpPar, const QString &ADir,
                                           const TDriveRootFn &ADriveRoot);
[[nodiscard]] QString WizardRootQuestion();
// A folder picked as destination: a mount point gets "Backup" appended.
[[nodiscard]] QString WizardPickedDestination(const QString &AFolder, const TDriveRootFn &ADriveRoot);

// Adds ADir unless listed (exact comparison); True when added.
bool AddWizardDir(QStringList &AList, const QString &ADir);
// The message of "Next" on the folder page: none chosen, or source and destination overlapping
// (local destination only); empty when fine.
[[nodiscard]] QString WizardSourcesProblem(const QStringList &ADirs, bool AFtp, const QString &ADest);

// The page state of the method page: zip archives or separate files, the method button (0..7)
// and the zip name.
struct TWizardMethod {
    bool Zip = false;
    int Mode = dmSepDrives;
    QString ZipName;
};
struct TWizardMethodCheck {
    QString Message;       // empty when the method suits the folders
    int SwitchTo = -1;     // the method the wizard selects after the failure, -1 none
};
[[nodiscard]] TWizardMethodCheck WizardMethodProblem(const TWizardMethod &AMethod, const QStringList &ADirs,
                                                     bool AFtp, const QString &ADest,
                                                     const TDriveRootFn &ADriveRoot);
// "<root directory>", the zip name shown for archives per root folder.
[[nodiscard]] QString WizardRootZipName();

// The schedule controls for a start condition.
struct TWizardScheduleView {
    bool PickerShown = false;
    QString PickerLabel;      // "Start backup at" / "Start backup not before"
    TDateTime PickerTime = 0; // day fraction the picker is set to
    unsigned Days = 0x7F;
    bool DaysShown = false;
    bool DaysAtPicker = false; // the weekday box takes the picker's place
    bool ResumeShown = false;  // shown and checked together
};
// ANow: the injected clock's day fraction, cut to the minute by the caller's choice here.
[[nodiscard]] TWizardScheduleView WizardScheduleFor(TAutoStart AMode, TDateTime ANow);
[[nodiscard]] QString WizardSlotsExceeded();
[[nodiscard]] QStringList WizardAutoStartItems();

// The editor settings of a finished wizard (the folders are added by the caller from DirList):
// destination, buffer size, method, zip name, compression, verification, encryption with the
// automatic key and a fixed password when one was entered.
void ApplyWizardTask(const TBackupTask &ATask, const TKvCopySettings &ACopy, TBackupTaskSettings &ASettings);

} // namespace kv
