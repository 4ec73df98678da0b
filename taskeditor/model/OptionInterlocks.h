#pragma once
// The options that exclude or force each other, as functions over the settings: switching
// synchronisation on (with its warning), synchronisation against deleting source files, shadow
// copies against deleting source files, the mail report box and the two program boxes. Each
// takes the user's answer through a callback, so a form asks through the dialog service and a
// test answers from a table. The enable and check states that follow (recycle bin, copy boxes)
// stay with the settings rules.
#include "backup/task/BackupTaskSettings.h"

#include <QString>

#include <functional>

namespace kv {

// A Yes/No question: true for Yes.
using TAskYesNo = std::function<bool(const QString &AQuestion)>;
// The confirmation of deleting source files, with the empty-folder bits in and out: true for Yes.
using TConfirmSourceDelete = std::function<bool(int &ADelDirs)>;
// The mail settings dialog: true for OK with both changed.
using TMailSettingsDialog = std::function<bool(TMailData &AData, TMailMode &AMode)>;
// The programs dialog: true for OK with the three changed.
using TProgramsDialog = std::function<bool(TExternalProg &APre, TExternalProg &APost, int &AEncrypt)>;

// The warning asked before synchronisation is switched on.
[[nodiscard]] QString SyncOnQuestion();
// The questions when synchronisation and deleting source files meet.
[[nodiscard]] QString SyncDisablesSourceDeleteQuestion();
[[nodiscard]] QString SourceDeleteDisablesSyncQuestion();

// Sets the synchronisation mode. Switching it on from "Off" asks SyncOnQuestion only while its
// page is shown (reading a task asks nothing); a declined question leaves it off. Returns whether
// the mode is AMode afterwards.
bool SetSyncMode(TBackupTaskSettings &ASettings, int AMode, bool APageShown, const TAskYesNo &AAsk);

// A mode chosen in the synchronisation box (0..3). With source deletion on, any mode but "Off"
// first asks whether to give that up; No leaves synchronisation off.
void ChooseSyncMode(TBackupTaskSettings &ASettings, int AIndex, bool APageShown, const TAskYesNo &AAsk);

// "Delete source files after backup" clicked. Checking it asks AConfirm (the empty-folder bits),
// then, with synchronisation on, whether to give that up; then it forces "Verify copied files"
// and switches synchronisation off. Returns whether the task changed (a check undone by a
// refusal leaves it unchanged). Away from its page only the value is taken.
bool SourceDeleteClicked(TBackupTaskSettings &ASettings, bool AChecked, bool APageShown,
                         const TConfirmSourceDelete &AConfirm, const TAskYesNo &AAsk);

// "Use volume snapshot" clicked: source deletion is impossible with it.
void SetUseVss(TBackupTaskSettings &ASettings, bool AOn);

// "Send mail after backup" clicked (AChecked: the box's new state). Checking it opens the mail
// dialog; Cancel unchecks it and puts AChanged back as it was. AChanged is the task's edit status.
void MailBoxClicked(TBackupTaskSettings &ASettings, bool AChecked, bool &AChanged,
                    const TMailSettingsDialog &ADialog);
// The "Edit" button of the mail group: the dialog with the box on, else as checking the box.
void MailButtonClicked(TBackupTaskSettings &ASettings, bool &AChanged, const TMailSettingsDialog &ADialog);

// A program box clicked (AAfter: the program after the backup). Checking it sets the active bit
// and, with no command yet and the editor the active window, opens the programs dialog; Cancel
// clears the bit again. Returns whether the box is checked afterwards.
bool ProgramBoxClicked(TBackupTaskSettings &ASettings, bool AAfter, bool AChecked, bool AActiveWindow,
                       const TProgramsDialog &ADialog);
// The "Settings" button of the program group: true on OK.
bool ProgramsButtonClicked(TBackupTaskSettings &ASettings, const TProgramsDialog &ADialog);
// Whether a program's box is checked, and the hint it shows (its command; empty when unchecked).
[[nodiscard]] bool ProgramActive(const TExternalProg &AProg);
[[nodiscard]] QString ProgramHint(const TExternalProg &AProg);

} // namespace kv
