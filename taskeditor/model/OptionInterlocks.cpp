/*
 * Applies a click on one option to the task settings together with what it forces on other
 * options. Questions and dialogs go through callbacks, and an empty callback counts as No or
 * Cancel. Dialogs work on copies that are stored only on OK, so a cancelled dialog cannot leave
 * half-edited data. ChooseSyncMode and SourceDeleteClicked guard the same conflict from its two
 * sides, and both leave the actual mode change to SetSyncMode.
 */
#include "taskeditor/model/OptionInterlocks.h"

#include "foundation/text/BuStrings.h"

namespace kv {

namespace {

constexpr ResString rsSyncOn1{"Enabling synchronization will delete files at your backup directory."};
constexpr ResString rsSyncOn2{"To retain a copy of these files you can check either the option"};
constexpr ResString rsSyncOn3{"\"Security backup on synchronization\" to rename these files"};
constexpr ResString rsSyncOn4{"to \"<name>.sync.<ext>\" instead of deleting them or,"};
constexpr ResString rsSyncOn5{"if the destination is on a local drive, the option \"Use Trash\"."};
constexpr ResString rsSyncOn6{"=> Enable synchronization?"};
constexpr ResString rsIncompatible{"Deleting of files at source and synchronization are incompatible!"};
constexpr ResString rsDisableDelete{"Deleting of files at source will be disabled by the program - continue?"};
constexpr ResString rsDisableSync{"Synchronization will be disabled by the program - continue?"};

} // namespace

QString SyncOnQuestion()
{
    return QStringList{rsSyncOn1.text(), rsSyncOn2.text(), rsSyncOn3.text(), rsSyncOn4.text(), rsSyncOn5.text(),
                       rsSyncOn6.text()}
        .join(u'\n');
}

QString SyncDisablesSourceDeleteQuestion() { return rsIncompatible.text() + u'\n' + rsDisableDelete.text(); }

QString SourceDeleteDisablesSyncQuestion() { return rsIncompatible.text() + u'\n' + rsDisableSync.text(); }

bool SetSyncMode(TBackupTaskSettings &ASettings, int AMode, bool APageShown, const TAskYesNo &AAsk)
{
    // Off never asks, and it also clears the two settings that depend on synchronisation.
    if (AMode == 0) {
        ASettings.SyncMode = 0;
        ASettings.SyncFiles = false;
        ASettings.UseRecycler = false;
        return true;
    }
    // Only the step from off to on asks; changing from mode 1 to 2 goes straight through.
    if (ASettings.SyncMode == 0 && APageShown && !(AAsk && AAsk(SyncOnQuestion())))
        return false;
    ASettings.SyncMode = AMode;
    return true;
}

void ChooseSyncMode(TBackupTaskSettings &ASettings, int AIndex, bool APageShown, const TAskYesNo &AAsk)
{
    if (ASettings.DeleteFile && AIndex != 0) {
        if (!(AAsk && AAsk(SyncDisablesSourceDeleteQuestion()))) {
            // No to giving up source deletion switches synchronisation off, even if a mode was
            // already set.
            SetSyncMode(ASettings, 0, APageShown, AAsk);
            return;
        }
        ASettings.DeleteFile = false;
    }
    // Coming from "Off", a Yes above can be followed by the second question, the one about files
    // deleted in the backup.
    if (AIndex != ASettings.SyncMode)
        SetSyncMode(ASettings, AIndex, APageShown, AAsk);
}

bool SourceDeleteClicked(TBackupTaskSettings &ASettings, bool AChecked, bool APageShown,
                         const TConfirmSourceDelete &AConfirm, const TAskYesNo &AAsk)
{
    if (!APageShown) {
        // Values taken without the page ask nothing, but shadow copies still rule out source
        // deletion.
        ASettings.DeleteFile = AChecked && !ASettings.UseVss;
        return false;
    }
    if (!AChecked) {
        ASettings.DeleteFile = false;
        return true;
    }
    // Either refusal ends here, with the deletion flag and the empty-folder bits both cleared.
    auto refuse = [&ASettings] {
        ASettings.DeleteFile = false;
        ASettings.DelSourceDelDir = 0;
        return false;
    };
    // The dialog edits a local copy; it is stored only after both questions have been answered
    // with Yes.
    int delDirs = ASettings.DelSourceDelDir;
    if (!(AConfirm && AConfirm(delDirs)))
        return refuse();
    if (ASettings.SyncMode != 0 && !(AAsk && AAsk(SourceDeleteDisablesSyncQuestion())))
        return refuse();
    ASettings.DelSourceDelDir = delDirs;
    ASettings.DeleteFile = true;
    ASettings.Verify = true;
    // Mode 0 returns before any question, so AAsk is not called a second time.
    SetSyncMode(ASettings, 0, APageShown, AAsk);
    return true;
}

void SetUseVss(TBackupTaskSettings &ASettings, bool AOn)
{
    // Switching it off again does not bring source deletion back.
    ASettings.UseVss = AOn;
    if (AOn)
        ASettings.DeleteFile = false;
}

void MailBoxClicked(TBackupTaskSettings &ASettings, bool AChecked, bool &AChanged,
                    const TMailSettingsDialog &ADialog)
{
    // A mail mode already set is switched off by any click, even with AChecked true.
    if (!AChecked || ASettings.MailMode != mmNone) {
        ASettings.MailMode = mmNone;
        AChanged = true;
        return;
    }
    // The dialog starts with the stored mail data and proposes mmAlways.
    TMailData data = ASettings.MailData;
    TMailMode mode = mmAlways;
    if (ADialog && ADialog(data, mode)) {
        ASettings.MailData = data;
        ASettings.MailMode = mode;
        AChanged = true;
        return;
    }
    // Cancel: the box goes back off and the edit status stays as it was before the click.
    ASettings.MailMode = mmNone;
}

void MailButtonClicked(TBackupTaskSettings &ASettings, bool &AChanged, const TMailSettingsDialog &ADialog)
{
    if (ASettings.MailMode == mmNone) {
        MailBoxClicked(ASettings, true, AChanged, ADialog);
        return;
    }
    TMailData data = ASettings.MailData;
    TMailMode mode = ASettings.MailMode;
    if (ADialog && ADialog(data, mode)) {
        ASettings.MailData = data;
        ASettings.MailMode = mode;
        AChanged = true;
    }
}

bool ProgramBoxClicked(TBackupTaskSettings &ASettings, bool AAfter, bool AChecked, bool AActiveWindow,
                       const TProgramsDialog &ADialog)
{
    // A reference into ASettings, so the result of ProgramsButtonClicked below is visible through
    // it.
    TExternalProg &prog = AAfter ? ASettings.BuPostCmd : ASettings.BuPreCmd;
    if (!AChecked) {
        // Only the active bit goes; the command and the other bits stay for the next time the box
        // is checked.
        prog.Wait &= ~WaitEnabled;
        return false;
    }
    // Set before the dialog opens, so that the copies it receives already show this program as
    // active.
    prog.Wait |= WaitEnabled;
    if (!prog.Command.isEmpty() || !AActiveWindow)
        return true;
    // OK does not guarantee a checked box: the dialog may have cleared the bit, so it is read
    // again.
    if (ProgramsButtonClicked(ASettings, ADialog))
        return ProgramActive(prog);
    prog.Wait &= ~WaitEnabled;
    return false;
}

bool ProgramsButtonClicked(TBackupTaskSettings &ASettings, const TProgramsDialog &ADialog)
{
    // Both programs and the encryption value are taken over together or not at all.
    TExternalProg pre = ASettings.BuPreCmd;
    TExternalProg post = ASettings.BuPostCmd;
    int encrypt = ASettings.CmdEnc;
    if (!(ADialog && ADialog(pre, post, encrypt)))
        return false;
    ASettings.BuPreCmd = pre;
    ASettings.BuPostCmd = post;
    ASettings.CmdEnc = encrypt;
    return true;
}

bool ProgramActive(const TExternalProg &AProg) { return (AProg.Wait & WaitEnabled) != 0; }

QString ProgramHint(const TExternalProg &AProg) { return ProgramActive(AProg) ? AProg.Command : QString(); }

} // namespace kv
