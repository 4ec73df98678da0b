#pragma once
// What the restore, verify and cleanup dialogs share: the save question of a changed task, a task
// handed to a dialog that is open already, the text of the security-copy settings, the choice of a
// task file name, and the one dialog of each kind that the program keeps from its first use to its
// end.
#include "foundation/program/BuConsts.h"
#include "foundation/run/RunInterfaces.h"
#include "scheduler/content/TaskOptions.h"
#include "transfer/FtpParams.h"
#include "transfer/MailData.h"
#include "ui/dialogs/DialogRules.h"

#include <QCoreApplication>
#include <QString>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDialog;
class QLineEdit;
class QMenu;
class QWidget;

namespace kv {

// The question before a changed task is left: Yes saves (ASave; a failed or cancelled save
// stays), No leaves it unsaved. 0 go on, 1 go on without a task file, 2 stay. AStatus becomes
// esSaved when No is answered for a task that has a file.
[[nodiscard]] int QuerySaveTask(TEditStatus &AStatus, const QString &AJobName, const QString &ANoFileQuestion,
                                const std::function<bool()> &ASave);

// A task file given to a task dialog that is open already (a second start hands it over while the
// dialog runs): the dialog comes to the front and takes the file in place, never in a second modal
// loop. While a box or another dialog is open above it, or a run started from it goes on
// (ARunning), it keeps its task and the error box says the editor is in use. Otherwise its save
// question comes first (AQuerySave: 0 or 1 go on, 2 stay) and ALoad reads the file unless Cancel
// was answered. True when the file was read.
bool TakeTaskIntoOpenDialog(QDialog *ADialog, bool ARunning, const std::function<int()> &AQuerySave,
                            const std::function<bool()> &ALoad);

// "Directories with prefix "~"" and "Files with suffix "bak"", one a line, or "none".
[[nodiscard]] QString SecCopiesText(const TSecSettings &ASec);

// The start of a run from a dialog: a backup location and, unless the files go back to their
// source folders, a target must be named (else the error box with the text and false); both then
// go to the top of their histories.
[[nodiscard]] bool CheckRunFolders(QComboBox *ASource, QComboBox *ATarget, bool AToOrigin, const QString &ANoSourceText,
                                   const QString &ANoTargetText);

// The FTP settings of the backup location; on OK AUrl shows the server's address. False when
// cancelled (the dialog then falls back to a local folder).
bool EditFtpLocation(TFtpParams &APar, QLineEdit *AUrl);
// The mail report of a task dialog as its controls reach it: the settings' title (the task's
// name), the task's mail settings and send mode, and what a change marks.
struct TTaskMailAccess {
    std::function<QString()> Title;
    std::function<TMailData &()> Data;
    std::function<TMailMode()> Mode;
    std::function<void(TMailMode)> SetMode;
    std::function<void()> Changed;
};
// The "Send mail" box (ABox) and the edit button (AButton) of a task dialog. Unticking the box
// sends no report; ticking it chooses "always" (unless a mode is set) and opens the mail settings,
// whose Cancel unticks it again. The button opens the settings as they are, with a test mail; on
// OK the box shows whether a report is sent, Cancel changes nothing.
void ConnectMailControls(QCheckBox *ABox, QAbstractButton *AButton, const TTaskMailAccess &AAccess);

// The drive identifier of a backup separated by drives, edited beside AButton; it always keeps its
// "?" and the button's hint shows it. False when cancelled.
bool EditDriveIdent(QWidget *AButton, QString &ADriveId);

// The tools menu of a backup location ("pmDest"): "Connect to network resource using different
// credentials" (AAccount) and "Use volume label instead of mount folder", which switches ALocation
// between its drive and its volume form. The caller owns the menu.
[[nodiscard]] QMenu *CreateLocationMenu(QWidget *AParent, QComboBox *ALocation, const std::function<void()> &AAccount);
// The account of the share that holds ALocation (ATitle: the dialog's run, e.g. "Restore files").
// False when cancelled.
bool EditLocationAccount(const QString &ATitle, const QString &ALocation, QString &AUser, QString &APwd);
// The program's version box: name, word size, version and date of the program file, notice.
void ShowVersionInfo();
[[nodiscard]] QString VersionInfoText();
// A task's log (AJobName's log name from ATemplate, in the log folder) in the log viewer beside
// the dialog; "No log available!" when it does not exist.
void ShowTaskLog(const QString &ATemplate, const QString &AJobName);

// "Scheduled tasks" of a task dialog: asks "Use current settings?"; Yes saves the task (ASave: the
// loaded file again, else "Save as"), No loads one (AOpen). When that leaves a task file (AJobName
// afterwards), the program's wizard creates a new scheduled task of kind AAction starting it.
// False when nothing was scheduled.
bool ScheduleTaskFile(sched::TKvAction AAction, const std::function<bool()> &ASave, const std::function<bool()> &AOpen,
                      const std::function<QString()> &AJobName);
// Whether the program made a scheduled-task wizard with a scheduler behind it.
[[nodiscard]] bool ScheduleWizardAvailable();

// The name a save dialog gave, with ADefaultExt added when it has no extension; empty: cancelled.
[[nodiscard]] QString TaskFileName(const QString &AChosen, const QString &ADefaultExt);

// The host of a run started from a task dialog while no main window takes its after-run action:
// standby and hibernation at once, a shutdown or log-off as soon as the user chose it (there is
// no program end to wait for). Never forced, so other programs' inhibitors are honoured.
class TDialogRunHost : public TRunHost
{
public:
    void PerformAction(TBuResult br) override;
};

// Carries out the end display's answer of a run started from a dialog: anything but brOK and
// brError goes to AHost, or to a TDialogRunHost when AHost is null.
void PerformDialogAction(TRunHost *AHost, TBuResult AResult);

// The program's dialog of kind TDialog, created on first use (AInit then runs once) and freed when
// the application ends.
template <class TDialog>
TDialog *&DialogInstance()
{
    static TDialog *dialog = nullptr;
    return dialog;
}

template <class TDialog>
TDialog &ProgramDialog(const std::function<void(TDialog &)> &AInit = {})
{
    TDialog *&d = DialogInstance<TDialog>();
    if (!d) {
        d = new TDialog(nullptr);
        if (AInit)
            AInit(*d);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            delete DialogInstance<TDialog>();
            DialogInstance<TDialog>() = nullptr;
        });
    }
    return *d;
}

// The log button of a task dialog, at the top-left corner of AAnchor: with a loaded task the
// log mode and the log file, else the mode only. True on OK, when the values changed.
bool EditTaskLogSettings(QWidget *AAnchor, TLogKind AKind, bool ALoaded, int &ALogMode, QString &ALogName);

} // namespace kv
