// The settings page's security copies, mail report and programs: the clicks go through the
// option interlocks, the dialogs open where the user clicked.
#include "taskeditor/forms/SettingsPage.h"

#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/BuStrings.h"
#include "taskeditor/dialogs/AddProgramsDlg.h"
#include "taskeditor/dialogs/ConfirmDeleteDlg.h"
#include "taskeditor/dialogs/SuffixDlg.h"
#include "taskeditor/model/TypeLists.h"
#include "ui/dialogs/SelectFromListDlg.h"
#include "ui/widgets/WindowPlacement.h"
#include "transfer/Mailer.h"
#include "transfer/dialogs/MailDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>

namespace kv {

namespace {

// The object name is the widget's handle in this class: connecting, reading and showing the boxes
// all look them up by this string, so a name changed here must change there too.
QCheckBox *optionsBox(QWidget *AParent, const char *AName, const QString &AText)
{
    auto *b = new QCheckBox(AText, AParent);
    b->setObjectName(QString::fromLatin1(AName));
    return b;
}

QPushButton *optionsButton(QWidget *AParent, const char *AName, const QString &AText)
{
    auto *b = new QPushButton(AText, AParent);
    b->setObjectName(QString::fromLatin1(AName));
    return b;
}

} // namespace

// Builds the mail and program groups side by side in a holder owned by AParent. It must run before
// connectCopiesMailPrograms and showMailAndPrograms, which find these boxes and buttons by object
// name and use them without a null check.
QWidget *TSettingsPage::buildMailAndPrograms(QWidget *AParent)
{
    auto *holder = new QWidget(AParent);
    auto *outer = new QHBoxLayout(holder);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *mail = new QGroupBox(tr("Mail settings"), holder);
    mail->setObjectName(QStringLiteral("gbMail"));
    auto *mailLayout = new QGridLayout(mail);
    mailLayout->addWidget(optionsBox(mail, "cbMail", tr("Send mail after backup")), 0, 0);
    auto *edit = optionsButton(mail, "MailBtn", tr("Edit"));
    edit->setToolTip(tr("Settings for automatic E-Mail delivery after backup"));
    mailLayout->addWidget(edit, 0, 1);
    outer->addWidget(mail);
    auto *programs = new QGroupBox(tr("External programs"), holder);
    programs->setObjectName(QStringLiteral("gbExtProg"));
    auto *progLayout = new QGridLayout(programs);
    progLayout->addWidget(optionsBox(programs, "cbPreC", tr("Before backup")), 0, 0);
    progLayout->addWidget(optionsBox(programs, "cbPostC", tr("After backup")), 0, 1);
    progLayout->addWidget(optionsButton(programs, "ExtBtn", tr("Settings")), 0, 2);
    outer->addWidget(programs);
    return holder;
}

// Returns a question function with its position already worked out and captured by value, so the
// later call no longer touches the control. A control whose top left corner is at (100, 200) on
// the screen and which is 20 pixels high gives (100, 220).
TAskYesNo TSettingsPage::askAt(const char *AName) const
{
    // Below the control, so the question does not hide what it is about.
    const auto *w = findChild<QWidget *>(QString::fromLatin1(AName));
    // A control that is missing or hidden has no useful place on the screen, so the question falls
    // back to the default position.
    const QPoint pos = w && w->isVisible() ? w->mapToGlobal(QPoint(0, w->height())) : DefaultPos;
    return [pos](const QString &AQuestion) { return ConfirmDialogAt(pos, AQuestion, mbYes); };
}

// Wires the buttons by object name to clicked, not toggled: setChecked does not emit clicked, so
// showing a state in the boxes never runs these handlers as if the user had acted.
void TSettingsPage::connectCopiesMailPrograms()
{
    auto clicked = [this](const char *AName, auto AHandler) {
        connect(findChild<QAbstractButton *>(QString::fromLatin1(AName)), &QAbstractButton::clicked, this, AHandler);
    };
    clicked("cbSourceDelete", [this] { sourceDeleteClicked(); });
    clicked("KeepBakCB", [this] { keepCopiesClicked(false); });
    clicked("KeepSyncCB", [this] { keepCopiesClicked(true); });
    clicked("BakNameBtn", [this] { copyNamesClicked(false); });
    clicked("SyncNameBtn", [this] { copyNamesClicked(true); });
    clicked("cbMail", [this] { mailClicked(false); });
    clicked("MailBtn", [this] { mailClicked(true); });
    clicked("cbPreC", [this] { programBoxClicked(false); });
    clicked("cbPostC", [this] { programBoxClicked(true); });
    clicked("ExtBtn", [this] { programsClicked(); });
    clicked("TypBtn", [this] { noCompClicked(); });
    // The real dialogs are put in just where none has been set, so a replacement assigned before
    // this call stays. TaskCaption and TaskFolder are looked up when a dialog opens, so they may
    // still be set after this point.
    if (!ConfirmSourceDelete)
        ConfirmSourceDelete = [this](int &ADelDirs) {
            return ShowConfirmDeleteDialog(TaskCaption ? TaskCaption() : window()->windowTitle(), ADelDirs);
        };
    if (!MailDialog)
        MailDialog = [this](TMailData &AData, TMailMode &AMode) {
            // The mailer lives for the one dialog call and is gone when the dialog closes.
            TmMailer mailer;
            return ShowMailDialog(&mailer, TaskCaption ? TaskCaption() : QString(), AData, AMode);
        };
    if (!ProgramsDialog)
        ProgramsDialog = [this](TExternalProg &APre, TExternalProg &APost, int &AEncrypt) {
            return ShowAddProgramsDialog(TaskFolder ? TaskFolder() : ProgramEnvironment()->TaskDir, APre, APost,
                                         AEncrypt);
        };
}

void TSettingsPage::sourceDeleteClicked()
{
    if (m_filling || !Settings)
        return;
    // The questions below may take long; a second click meanwhile is not a new request.
    if (m_inSourceDelete)
        return;
    // Set before the questions start and cleared after the answer: a click handled while a dialog
    // is open ends at the check above instead of opening a second round of questions.
    m_inSourceDelete = true;
    const bool changed = SourceDeleteClicked(Settings(), checkedBox("cbSourceDelete"), isVisible(),
                                             ConfirmSourceDelete, askAt("cbSourceDelete"));
    m_inSourceDelete = false;
    // Runs even when nothing changed: the click has already flipped the box, and after a refused
    // question it has to show the settings again.
    Refresh();
    if (changed)
        emit Changed();
}

// Stores the box state through clickedBox and then, if the option was switched on while the page
// is visible, goes straight on to the names dialog. Cancelling that dialog leaves the option on.
void TSettingsPage::keepCopiesClicked(bool ASync)
{
    const bool on = checkedBox(ASync ? "KeepSyncCB" : "KeepBakCB");
    clickedBox([ASync, on](TBackupTaskSettings &s) { (ASync ? s.SyncFiles : s.BakFiles) = on; });
    if (on && isVisible())
        copyNamesClicked(ASync);
}

void TSettingsPage::copyNamesClicked(bool ASync)
{
    if (m_filling || !Settings)
        return;
    // A reference, so the dialogs below are handed the task's own SyncSec or BakSec and not a copy
    // made here.
    TBackupTaskSettings &s = Settings();
    const bool sepDrives = s.DestMode == dmSepDrives;
    bool ok = false;
    if (ASync) {
        ok = ShowSyncSuffixDialog(s.BuFtp, sepDrives, s.SyncSec);
    } else {
        // An empty suffix is filled from the program settings before the dialog opens, so the
        // dialog starts with that default.
        if (s.BakSec.DirSuffix.isEmpty())
            s.BakSec.DirSuffix = ProgramEnvironment()->ProgramSettings.SecCopySettings.BakSuffix;
        // FTP is tested first and wins over the method: an FTP task with dmOneZip gets boFTP, the
        // same task without FTP gets boZip, and other methods get boDefault.
        const TBakOptions options = s.BuFtp ? boFTP : s.DestMode == dmOneZip ? boZip : boDefault;
        ok = ShowSuffixDialog(options, sepDrives, s.BakSec);
    }
    if (ok)
        emit Changed();
}

// Serves both the Edit button (AButton true) and the check box. The two differ in the interlock
// they call; whether something changed comes back in the flag passed along.
void TSettingsPage::mailClicked(bool AButton)
{
    if (m_filling || !Settings || !isVisible())
        return;
    bool changed = false;
    if (AButton)
        MailButtonClicked(Settings(), changed, MailDialog);
    else
        MailBoxClicked(Settings(), checkedBox("cbMail"), changed, MailDialog);
    Refresh();
    if (changed)
        emit Changed();
}

// AAfter selects the box that is read: false stands for cbPreC, true for cbPostC. The interlock
// also learns whether the window is active at the time of the click.
void TSettingsPage::programBoxClicked(bool AAfter)
{
    if (m_filling || !Settings)
        return;
    ProgramBoxClicked(Settings(), AAfter, checkedBox(AAfter ? "cbPostC" : "cbPreC"), window()->isActiveWindow(),
                      ProgramsDialog);
    Refresh();
    if (isVisible())
        emit Changed();
}

// Can leave without a Refresh when the interlock reports no change, because a push button, unlike
// the check boxes, has no flipped state to put back.
void TSettingsPage::programsClicked()
{
    if (m_filling || !Settings)
        return;
    if (!ProgramsButtonClicked(Settings(), ProgramsDialog))
        return;
    Refresh();
    emit Changed();
}

// Reads the copy in m_state, not the live settings, so m_state has to be up to date before this is
// called.
void TSettingsPage::showMailAndPrograms()
{
    const TBackupTaskSettings &s = m_state.Settings;
    findChild<QAbstractButton *>(QStringLiteral("cbMail"))->setChecked(s.MailMode != mmNone);
    // The first pass (false) shows the program before the backup, the second (true) the one after
    // it.
    for (const bool after : {false, true}) {
        const TExternalProg &prog = after ? s.BuPostCmd : s.BuPreCmd;
        auto *b = findChild<QAbstractButton *>(after ? QStringLiteral("cbPostC") : QStringLiteral("cbPreC"));
        b->setChecked(ProgramActive(prog));
        b->setToolTip(ProgramHint(prog));
    }
}

// The types stored without compression: edited in the list dialog, whose default is the
// program's list.
void TSettingsPage::noCompClicked()
{
    if (m_filling || !Settings)
        return;
    EntryRequest request;
    request.Dialog = EntryDialog::SelectFromList;
    request.Pos = GetTopRightPosXY(findChild<QWidget *>(QStringLiteral("TypBtn")), 20, 0);
    request.Title = tr("File types not to be compressed");
    request.Desc = tr("Type");
    // The so... values are bit positions, so each one is shifted into the mask.
    request.Options = (1 << soEdit) | (1 << soMulti) | (1 << soNoConfirm);
    request.Cols = 2;
    request.Convert = tcLower;
    request.Default = ProgramEnvironment()->ProgramSettings.CopySettings.NoCompress;
    request.List = Settings().AktNoComp;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return;
    // Settings() is asked again here instead of holding a reference while the dialog runs. The
    // entries are converted by NoCompTypesFromEntries before they are stored.
    Settings().AktNoComp = NoCompTypesFromEntries(answer.List);
    Refresh();
    emit Changed();
}

} // namespace kv
