/*
 * Supplies steps that task dialogs share: asking to save, scheduling, taking over another task
 * file, checking folders, editing connection, mail and log settings, and carrying out the action
 * after a run. The functions keep no task state of their own; they work on the caller's variables
 * and widgets and reach its load and save routines through callbacks. A cancelled question or
 * failed callback ends the sequence early, and the return value tells the caller whether to go on.
 * QuerySaveTask's codes are the ones TakeTaskIntoOpenDialog expects from its query callback.
 */
#include "restore/dialogs/TaskDialogParts.h"

#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/InitProg.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/run/WinUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/GnuGetText.h"
#include "restore/dialogs/RestoreRules.h"
#include "scheduler/dialogs/TaskSchedDlg.h"
#include "transfer/Mailer.h"
#include "transfer/dialogs/FtpDlg.h"
#include "transfer/dialogs/MailDlg.h"
#include "ui/dialogs/AccountDlg.h"
#include "ui/dialogs/LogDlg.h"
#include "ui/dialogs/TextDlg.h"
#include "ui/viewer/LogView.h"
#include "ui/widgets/ListWidgetUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QAction>
#include <QDateTime>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QSysInfo>
#include <QStringList>

namespace kv {

int QuerySaveTask(TEditStatus &AStatus, const QString &AJobName, const QString &ANoFileQuestion,
                  const std::function<bool()> &ASave)
{
    // Only esChanged leads to a question; with any other status the caller may go on at once.
    if (AStatus != esChanged)
        return 0;
    const QString question = AJobName.isEmpty() ? ANoFileQuestion
                                                : SafeFormat(_("Save changed task to \"%s\"?"), AJobName);
    const TModalResult answer = ConfirmYesNoDialogAt(DefaultPos, question);
    if (answer == mrCancel)
        return 2;
    // A save that fails or is cancelled counts as "stay", so the caller does not go on and drop
    // the changes.
    if (answer == mrYes)
        return ASave() ? 0 : 2;
    // "No" without a task file returns 1 and leaves the status changed, so the caller can tell
    // that the settings exist only in the dialog.
    if (AJobName.isEmpty())
        return 1;
    // "No" with a task file gives the changes up; marking them saved keeps the next call from
    // asking about them again.
    AStatus = esSaved;
    return 0;
}

bool ScheduleWizardAvailable()
{
    // The wizard pointer can be null, so it is tested before the availability call.
    const TTaskScheduleDialog *wizard = ProgramScheduleWizard();
    return wizard && wizard->IsAvailable();
}

bool ScheduleTaskFile(sched::TKvAction AAction, const std::function<bool()> &ASave, const std::function<bool()> &AOpen,
                      const std::function<QString()> &AJobName)
{
    TTaskScheduleDialog *wizard = ProgramScheduleWizard();
    if (!wizard || !wizard->IsAvailable())
        return false;
    const TModalResult answer = ConfirmYesNoDialogAt(DefaultPos, _("Use current settings?"));
    // "Yes" saves the current settings and "No" opens another task file; exactly one callback
    // runs, and its failure ends the scheduling.
    if (answer == mrCancel || !(answer == mrYes ? ASave() : AOpen()))
        return false;
    // Asked for only now, because saving or opening may have changed the job name. Reading it
    // earlier could schedule the previous file.
    const QString task = AJobName();
    if (task.isEmpty())
        return false;
    int taskNr = -1;
    int trgNr = 0;
    // Starting with mrRetry makes the loop run at least once. The retry flag is false on the first
    // pass and true on each later one, and any result other than mrRetry ends the loop.
    TModalResult result = mrRetry;
    // A logon error asks again for the account, as the wizard expects its caller to.
    for (bool retry = false; result == mrRetry; retry = true)
        result = wizard->Execute(-1, 0, AAction, QFileInfo(task).absolutePath(), task, QString(), taskNr, trgNr, retry);
    return result == mrOk;
}

bool TakeTaskIntoOpenDialog(QDialog *ADialog, bool ARunning, const std::function<int()> &AQuerySave,
                            const std::function<bool()> &ALoad)
{
    QWidget *top = QApplication::activeModalWidget();
    // Another modal window above the dialog blocks the change just as a run does. The dialog
    // itself being the active modal window, or there being none, does not.
    const bool busy = ARunning || (top && top != ADialog);
    // When busy, the window that blocks input is brought forward, since raising the dialog beneath
    // it would leave the user with a window that takes no input.
    QWidget *front = busy && top ? top : ADialog;
    front->raise();
    front->activateWindow();
    if (busy) {
        // What the user has open above the dialog would lose its task under it.
        ErrorDialog(_("The editor window is already opened for another task!"));
        return false;
    }
    // Codes 0 and 1 both go on; 1 means that unsaved settings are given up for the new file.
    if (AQuerySave() >= 2)
        return false;
    return ALoad();
}

QString SecCopiesText(const TSecSettings &ASec)
{
    // With both kinds selected the text has two lines, directories first; "none" appears only for
    // an empty selection.
    if (ASec.Selection.isEmpty())
        return _("none");
    QStringList lines;
    if (ASec.Selection.contains(ssDirs))
        lines << SafeFormat(_("Directories with prefix \"%s\""), ASec.DirPrefix);
    if (ASec.Selection.contains(ssFiles))
        lines << SafeFormat(_("Files with suffix \"%s\""), ASec.FileSuffix);
    return lines.join(QLatin1Char('\n'));
}

bool CheckRunFolders(QComboBox *ASource, QComboBox *ATarget, bool AToOrigin, const QString &ANoSourceText,
                     const QString &ANoTargetText)
{
    // Trimming makes an entry of blanks count as empty, and the histories receive the trimmed
    // text.
    const QString source = ASource->currentText().trimmed();
    const QString target = ATarget->currentText().trimmed();
    if (source.isEmpty()) {
        ErrorDialog(ANoSourceText);
        return false;
    }
    if (!AToOrigin && target.isEmpty()) {
        ErrorDialog(ANoTargetText);
        return false;
    }
    // Histories are extended only after both checks have passed, so a rejected start leaves no
    // entry. A restore to the origin ignores the target field and does not remember its text.
    AddToComboHistory(ASource, source);
    if (!AToOrigin)
        AddToComboHistory(ATarget, target);
    return true;
}

bool EditFtpLocation(TFtpParams &APar, QLineEdit *AUrl)
{
    if (!ShowFtpDialog(APar, false, 0))
        return false;
    // The URL is built after the dialog was accepted, so it shows the edited parameters; on cancel
    // the field keeps its text.
    AUrl->setText(GetFtpUrl(APar));
    return true;
}

void ConnectMailControls(QCheckBox *ABox, QAbstractButton *AButton, const TTaskMailAccess &AAccess)
{
    // The access callbacks are captured by value because the handlers run long after this function
    // has returned. Whatever those callbacks refer to must live as long as the connections.
    const auto edit = [AAccess](TMailMode &AMode) {
        TmMailer mailer;
        return ShowMailDialog(&mailer, AAccess.Title(), AAccess.Data(), AMode);
    };
    // clicked reports only user action, so the setChecked call below does not start this handler
    // again. With ABox as context, the connection ends when the box is destroyed.
    QObject::connect(ABox, &QCheckBox::clicked, ABox, [ABox, AAccess, edit](bool AOn) {
        TMailMode mode = mmNone;
        if (AOn) {
            // Switching on needs a mode other than mmNone: a stored one is kept, otherwise
            // mmAlways is offered. Cancelling the mail dialog falls back to mmNone and clears the
            // box again.
            mode = AAccess.Mode() == mmNone ? mmAlways : AAccess.Mode();
            if (!edit(mode))
                mode = mmNone;
        }
        AAccess.SetMode(mode);
        ABox->setChecked(mode != mmNone);
        AAccess.Changed();
    });
    QObject::connect(AButton, &QAbstractButton::clicked, ABox, [ABox, AAccess, edit] {
        TMailMode mode = AAccess.Mode();
        // Unlike the box, a cancelled button click leaves mode and check mark alone and does not
        // report a change.
        if (!edit(mode))
            return;
        AAccess.SetMode(mode);
        ABox->setChecked(mode != mmNone);
        AAccess.Changed();
    });
}

bool EditDriveIdent(QWidget *AButton, QString &ADriveId)
{
    // Editing works on a copy, so cancelling leaves ADriveId untouched.
    QString id = WithDrivePlaceholder(ADriveId);
    if (!InputSingleText(AButton->mapToGlobal(AButton->rect().topRight()), QStringLiteral("Volume folder"),
                         QStringLiteral("Use ? as placeholder for the volume label or mount folder"), id))
        return false;
    // The user may have deleted the "?", so it is ensured once more: "Data" is stored as "Data?".
    ADriveId = WithDrivePlaceholder(id);
    AButton->setToolTip(QStringLiteral("Volume folder = %1").arg(ADriveId));
    return true;
}

QMenu *CreateLocationMenu(QWidget *AParent, QComboBox *ALocation, const std::function<void()> &AAccount)
{
    // AParent owns the menu and deletes it. ALocation is held as a plain pointer by the volume
    // action, so it must not be destroyed while the menu can still be used.
    auto *menu = new QMenu(AParent);
    menu->setObjectName(QStringLiteral("pmDest"));
    QAction *user = menu->addAction(QStringLiteral("Connect to network resource using different credentials"));
    user->setObjectName(QStringLiteral("pmiUser"));
    QObject::connect(user, &QAction::triggered, menu, [AAccount] { AAccount(); });
    QAction *volume = menu->addAction(QStringLiteral("Use volume label instead of mount folder"));
    volume->setObjectName(QStringLiteral("pmiVolName"));
    QObject::connect(volume, &QAction::triggered, menu, [ALocation] {
        const QString toggled = ToggleVolumePath(ALocation->currentText());
        // An empty result means there is nothing to switch to, and the typed location stays.
        if (!toggled.isEmpty())
            ALocation->setEditText(toggled);
    });
    menu->addSeparator();
    // Has no handler: choosing it just closes the menu.
    menu->addAction(QStringLiteral("Cancel"))->setObjectName(QStringLiteral("pmiCancel"));
    return menu;
}

bool EditLocationAccount(const QString &ATitle, const QString &ALocation, QString &AUser, QString &APwd)
{
    return InputAccount(ATitle, QStringLiteral("User account for connection to") + QStringLiteral("\r\n") + ALocation, AUser,
                        APwd, false, false, 0);
}

QString VersionInfoText()
{
    // Name and version each fall back separately to the values of the Qt application when
    // ProgramVersionInfo has none.
    const QString name = ProgramVersionInfo.InternalName.isEmpty() ? QCoreApplication::applicationName()
                                                                    : ProgramVersionInfo.InternalName;
    const QString version = ProgramVersionInfo.Version.isEmpty() ? QCoreApplication::applicationVersion()
                                                                 : ProgramVersionInfo.Version;
    // The date shown is the modification time of the program file, so it changes whenever that
    // file gets a new time stamp.
    const QDateTime built = QFileInfo(QCoreApplication::applicationFilePath()).lastModified();
    QString text = name + (QSysInfo::WordSize == 64 ? QStringLiteral(" - 64-bit") : QStringLiteral(" - 32-bit"))
                   + QStringLiteral(" (") + _("Version") + u' ' + version + QStringLiteral(") - ")
                   + QLocale().toString(built.date(), QLocale::ShortFormat);
    if (!ProgramVersionInfo.Copyright.isEmpty())
        text += QStringLiteral("\r\n") + ProgramVersionInfo.Copyright;
    return text;
}

void ShowVersionInfo()
{
    (void)InfoDialog(VersionInfoText());
}

void ShowTaskLog(const QString &ATemplate, const QString &AJobName)
{
    ShowRunLogBeside(MakeLogPathName(ATemplate, AJobName, true));
}

QString TaskFileName(const QString &AChosen, const QString &ADefaultExt)
{
    // An empty choice means cancelled and must stay empty, or it would turn into a file named only
    // by its extension. "job" with "ini" gives "job.ini"; "job.txt" keeps its own suffix.
    if (AChosen.isEmpty() || !QFileInfo(AChosen).suffix().isEmpty())
        return AChosen;
    return AChosen + QLatin1Char('.') + ADefaultExt;
}

void TDialogRunHost::PerformAction(TBuResult br)
{
    switch (br) {
    case brShutdown:
        (void)ShutdownWithPrompt(QString(), false, 0);
        break;
    case brLogOff:
        (void)ExitWindowsWithPrompt(QString(), EWX_LOGOFF | EWX_FORCEIFHUNG, 0);
        break;
    // Both values share one call, and the comparison picks hibernation over standby.
    case brStandby:
    case brHibernate:
        (void)SuspendComputer(br == brHibernate);
        break;
    default:
        break;
    }
}

void PerformDialogAction(TRunHost *AHost, TBuResult AResult)
{
    // These two results only tell how the run ended and ask for no action, so no host is called.
    if (AResult == brOK || AResult == brError)
        return;
    // Stands in when the caller has no host; a given host is only used here, not owned.
    TDialogRunHost fallback;
    (AHost ? *AHost : fallback).PerformAction(AResult);
}

bool EditTaskLogSettings(QWidget *AAnchor, TLogKind AKind, bool ALoaded, int &ALogMode, QString &ALogName)
{
    // A missing or hidden anchor gives no useful screen position, so the default one is used.
    const QPoint pos = AAnchor && AAnchor->isVisible() ? AAnchor->mapToGlobal(QPoint(0, 0)) : DefaultPos;
    // The log name can be edited only with a loaded task; otherwise just the mode is offered and
    // ALogName stays as it was.
    return ALoaded ? ShowLogDialog(pos, AKind, ALogMode, ALogName) : ShowLogModeDialog(pos, AKind, ALogMode);
}

} // namespace kv
