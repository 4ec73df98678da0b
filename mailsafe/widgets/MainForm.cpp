/*
 * Runs the main window of the mail backup program: it shows the current mail profile and its
 * backup task, and passes button presses on to the shared TMailSafe object. Start picks a profile,
 * asks the first-run questions, fills the controls and shows the window. Some edits, such as the
 * destination, the exclude lists, the password and the mail mode, go into the task at once, while
 * the plain check boxes and the status settings wait for ControlsToTask. Handlers that use the
 * whole task therefore call ControlsToTask first. User changes set a flag through changed(), which
 * stays quiet while TaskToControls fills the window.
 */
#include "mailsafe/widgets/MainForm.h"

#include "ui_MainForm.h"

#include "foundation/program/CompanionRoutines.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/Placeholders.h"
#include "foundation/run/DialogService.h"
#include "foundation/run/WinUtils.h"
#include "foundation/system/WinShell.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"
#include "mailsafe/MailSafe.h"
#include "mailsafe/widgets/ProfileSchedule.h"
#include "taskeditor/dialogs/DesktopIconDlg.h"
#include "taskeditor/dialogs/ShowFilesDlg.h"
#include "transfer/Mailer.h"
#include "transfer/dialogs/MailDlg.h"
#include "ui/dialogs/PhDlg.h"
#include "ui/dialogs/SelectFromListDlg.h"
#include "ui/viewer/ShowMemo.h"
#include "ui/widgets/NxButtons.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QShortcut>

namespace kv {

namespace {

// Skipping empty parts makes an empty string give no entries instead of one blank row, and "a,,b"
// gives "a" and "b". Blanks around an entry are kept, since editExcludeList has already trimmed
// what it stores.
QStringList commaList(const QString &text)
{
    return text.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QStringList itemsOf(const QListWidget *list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items.append(list->item(i)->text());
    return items;
}

// Whether the profile folder holds the mail folder (any case, as the mail client's own
// platform may have written it).
bool hasMailFolder(const QString &profileDir)
{
    // Names are compared in the loop because "Mail" and "mail" are different folders on a
    // case-sensitive file system. A profile folder that does not exist gives an empty list and so
    // the answer false.
    const QStringList dirs = QDir(profileDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &d : dirs)
        if (d.compare(QLatin1String("mail"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

const QString FileEncryption = QStringLiteral("File encryption");

} // namespace

// Keeps a reference to Safe, so that object must outlive the window. The widget members are plain
// pointers to controls that setupUi creates as children of this window; Qt deletes them with it,
// and they must not be deleted by hand.
TMainForm::TMainForm(TMailSafe &Safe, QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TMainForm>())
    , mMailer(std::make_unique<TmMailer>())
    , m_safe(Safe)
{
    ui->setupUi(this);
    leProfile = ui->leProfile;
    bbProfile = ui->bbProfile;
    leMailDir = ui->leMailDir;
    bbShowFiles = ui->bbShowFiles;
    leBackupDir = ui->leBackupDir;
    btDest = ui->btDest;
    btnVolume = ui->btnVolume;
    btnPlaceholder = ui->btnPlaceholder;
    cbCalendar = ui->cbCalendar;
    bbBackup = ui->bbBackup;
    bbShowLog = ui->bbShowLog;
    bbWinTask = ui->bbWinTask;
    bbBackupShortcut = ui->bbBackupShortcut;
    pcOptions = ui->pcOptions;
    tsOptions = ui->tsOptions;
    gbEncrypt = ui->gbEncrypt;
    cbFixPwd = ui->cbFixPwd;
    btnCryptPassword = ui->btnCryptPassword;
    rgLog = ui->rgLog;
    rbShort = ui->rbShort;
    rbLong = ui->rbLong;
    cbSync = ui->cbSync;
    cbSyncRecycle = ui->cbSyncRecycle;
    cbNoComp = ui->cbNoComp;
    cbMail = ui->cbMail;
    MailBtn = ui->MailBtn;
    cbxStatus = ui->cbxStatus;
    reWait = ui->reWait;
    paStat = ui->paStat;
    cbStatusOnTop = ui->cbStatusOnTop;
    lbExcludedFiles = ui->lbExcludedFiles;
    bbEditFiles = ui->bbEditFiles;
    lbExcludedTypes = ui->lbExcludedTypes;
    bbEditTypes = ui->bbEditTypes;
    bbRestore = ui->bbRestore;
    bbMove = ui->bbMove;
    laProg = ui->laProg;
    bbHelp = ui->bbHelp;
    bbInfo = ui->bbInfo;
    bbQuit = ui->bbQuit;
    // A leading blank in each item, as the owner-drawn list of the other programs shows them.
    for (const QString &mode : {QStringLiteral("Wait for prompt"), QStringLiteral("Close automatically"),
                                QStringLiteral("Not visible"), QStringLiteral("Wait only on error"),
                                QStringLiteral("Not visible except on errors")})
        cbxStatus->addItem(QLatin1Char(' ') + mode);
    // The signals are connected after the status list is filled, because adding the first item to
    // an empty combo box moves its index from -1 to 0 and would already run the handler.
    connectTaskControls();
    connectActions();
    connectTools();
}

// Defined here, where the generated Ui class is complete, as unique_ptr needs the full type to
// delete it.
TMainForm::~TMainForm() = default;

void TMainForm::connectTaskControls()
{
    // Every change of the text, typed or set by code, updates both the stored destination and its
    // expanded form RealDir. Code that calls setText on this field therefore need not set either
    // of them.
    connect(leBackupDir, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_safe.Task.DestDir = text;
        m_safe.RealDir = ExpandVolumePath(text, false);
    });
    // The list index is compared directly with the st constants, so the items added in the
    // constructor must stay in the order of those constants.
    connect(cbxStatus, &QComboBox::currentIndexChanged, this,
            [this](int mode) { paStat->setVisible(mode == stCloseAuto || mode == stWaitOnError); });
    // Recycling applies only together with synchronising, so switching that off also clears and
    // disables the dependent box. The handler runs for changes made by code too, which matters for
    // the order in TaskToControls.
    connect(cbSync, &QCheckBox::toggled, this, [this](bool on) {
        cbSyncRecycle->setEnabled(on);
        if (!on)
            cbSyncRecycle->setChecked(false);
        changed();
    });
    for (QCheckBox *box : {cbSyncRecycle, cbNoComp, cbCalendar})
        connect(box, &QCheckBox::toggled, this, &TMainForm::changed);
    // One button of the pair is enough: choosing the other one unticks rbLong, which emits toggled
    // as well.
    connect(rbLong, &QRadioButton::toggled, this, &TMainForm::changed);
    // clicked, not toggled: only the user's own change asks for a password or opens the mail
    // settings; filling the controls from the task file does neither.
    connect(gbEncrypt, &QGroupBox::clicked, this, &TMainForm::encryptClicked);
    connect(cbFixPwd, &QCheckBox::clicked, this, &TMainForm::fixPwdClicked);
    connect(btnCryptPassword, &TNxButton::clicked, this, [this] {
        QByteArray password;
        if (askPassword(password)) {
            m_safe.Task.CryptPwd = password;
            changed();
        }
    });
    connect(cbMail, &QCheckBox::clicked, this, &TMainForm::mailClicked);
    connect(MailBtn, &TNxButton::clicked, this, &TMainForm::mailSettings);
    connect(bbEditFiles, &TNxButton::clicked, this,
            [this] { editExcludeList(lbExcludedFiles, ui->laExcludedFiles->text(), m_safe.Task.ExcludedFiles); });
    connect(bbEditTypes, &TNxButton::clicked, this,
            [this] { editExcludeList(lbExcludedTypes, ui->laExcludedTypes->text(), m_safe.Task.ExcludedTypes); });
}

void TMainForm::connectActions()
{
    // The check boxes are not written to the task as they are clicked, so they are collected
    // before the backup starts. The scheduling, shortcut and restore buttons do the same.
    connect(bbBackup, &TNxButton::clicked, this, [this] {
        ControlsToTask();
        m_safe.StartBackup(m_safe.BuTaskName, false);
    });
    connect(bbShowLog, &TNxButton::clicked, this, &TMainForm::showLog);
    connect(bbWinTask, &TNxButton::clicked, this, [this] {
        ControlsToTask();
        ScheduleBackupTask(m_safe);
    });
    connect(bbBackupShortcut, &TNxButton::clicked, this, [this] {
        if (m_safe.BuTaskName.isEmpty())
            return;
        ControlsToTask();
        QString description = QStringLiteral("Thunderbird mail backup") + QStringLiteral(": ") + leProfile->text();
        // completeBaseName drops the folder and the last suffix only: a task file
        // "/tasks/mail.old.ext" gives the name "Backup mail.old".
        QString name = QStringLiteral("Backup ") + QFileInfo(m_safe.BuTaskName).completeBaseName();
        QString options = m_safe.RunOptions(false);
        int runAs = -1, autoTask = -1;
        if (ShowDesktopIconDialog(ui->gbBackup->title(), leProfile->text(), QString(), name, description, options,
                                  runAs, autoTask))
            m_safe.CreateBackupShortcut(QCoreApplication::applicationFilePath(), name, description, options);
    });
    connect(bbRestore, &TNxButton::clicked, this, [this] {
        ControlsToTask();
        m_safe.RestoreMailData(m_safe.RealDir);
        showProfile();
    });
    connect(bbMove, &TNxButton::clicked, this, [this] {
        m_safe.MoveMailData();
        showProfile();
    });
    // The task file is written only when something was marked as changed. A failed write is
    // reported but does not keep the window open; close() then leads to closeEvent, which saves
    // the program settings separately.
    connect(bbQuit, &TNxButton::clicked, this, [this] {
        ControlsToTask();
        if (m_safe.Changed && WriteBackupTask(m_safe.BuTaskName, m_safe.Task, m_safe.Task.DestDir, -1).failed())
            m_safe.ShowError(QStringLiteral("Error saving task \"%1\"!").arg(m_safe.BuTaskName));
        close();
    });
}

void TMainForm::connectTools()
{
    connect(bbShowFiles, &TNxButton::clicked, this, [this] {
        ShowFilesDialog(ui->laProfile->text() + QStringLiteral(": ") + leProfile->text(), m_safe.Task.MailDir);
    });
    // The window closes when refreshing fails and no profile is left to choose from. The choice is
    // made on a local copy, and the profile is switched and the controls refilled only if
    // SelectProfile returns true.
    connect(bbProfile, &TNxButton::clicked, this, [this] {
        if (!m_safe.RefreshProfile() && m_safe.ProfileList.Count() == 0) {
            close();
            return;
        }
        QString profile = m_safe.MailProfile;
        if (m_safe.SelectProfile(profile)) {
            m_safe.UseProfile(profile);
            TaskToControls();
        }
    });
    // Without a BrowseFolder hook the result is empty, just as for an empty answer, and the
    // destination stays as it was. Otherwise setText passes the new folder on to the task through
    // the textChanged handler.
    connect(btDest, &TNxButton::clicked, this, [this] {
        const QString dir = m_safe.Hooks.BrowseFolder
            ? m_safe.Hooks.BrowseFolder(QStringLiteral("Select destination directory"), StripPlaceholderPath(m_safe.RealDir))
            : QString();
        if (!dir.isEmpty())
            leBackupDir->setText(dir);
    });
    connect(btnVolume, &TNxButton::clicked, this, [this] {
        const QString toggled = ToggleVolumePath(leBackupDir->text());
        if (!toggled.isEmpty())
            leBackupDir->setText(toggled);
    });
    connect(btnPlaceholder, &TNxButton::clicked, this, &TMainForm::insertPlaceholder);
    connect(bbHelp, &TNxButton::clicked, this, [] { ShowHelp(QStringLiteral("kv-mailsafe.html")); });
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this,
            [] { ShowHelp(QStringLiteral("kv-mailsafe.html")); });
    // Shows the description of the control that has the focus; with no focus or no description
    // nothing appears.
    connect(new QShortcut(QKeySequence(Qt::Key_F11), this), &QShortcut::activated, this, [this] {
        const QString text = ControlDescription(focusWidget());
        if (!text.isEmpty())
            MessageDialog(text, mdtInformation);
    });
    connect(bbInfo, &TNxButton::clicked, this, &TMainForm::showInfo);
}

// Filling the controls emits the same toggled signals as a user's click, so m_filling keeps a
// freshly loaded task from counting as edited.
void TMainForm::changed()
{
    if (!m_filling)
        m_safe.Changed = true;
}

// Asks for a new password with confirmation and a minimum length of 8, and returns it as UTF-8.
// Password is left untouched unless the dialog ends with OK, so callers can keep the old one when
// this returns false.
bool TMainForm::askPassword(QByteArray &Password) const
{
    EntryRequest request;
    request.Dialog = EntryDialog::NewPassword;
    request.Pos = m_safe.DialogPos;
    request.Title = FileEncryption;
    request.Confirm = true;
    request.MinLen = 8;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return false;
    Password = answer.Password.toUtf8();
    return true;
}

void TMainForm::encryptClicked(bool On)
{
    cbFixPwd->setEnabled(On);
    // Mode 0 is raised to 1 when encryption is switched on; a mode already set is kept, also when
    // encryption is switched off again.
    if (On && m_safe.Task.CryptMode == 0)
        m_safe.Task.CryptMode = 1;
    // A fixed password is asked when the box is ticked next, not through the button.
    btnCryptPassword->setEnabled(false);
    changed();
}

// Ticking asks for the password unless the password button is already enabled; on cancel the box
// is unticked and the task stays unchanged. Unticking skips the question, so the empty local value
// overwrites the stored password. The setChecked call emits toggled but not clicked, so it does
// not run this handler again.
void TMainForm::fixPwdClicked(bool On)
{
    QByteArray password;
    if (On && !btnCryptPassword->isEnabled() && !askPassword(password)) {
        cbFixPwd->setChecked(false);
        return;
    }
    m_safe.Task.CryptPwd = password;
    btnCryptPassword->setEnabled(On);
    changed();
}

void TMainForm::mailClicked(bool On)
{
    // Acts only while the options page is the current one; on another page the task's mail mode is
    // not touched.
    if (pcOptions->currentWidget() != tsOptions)
        return;
    TMailTask &t = m_safe.Task;
    if (On && t.MailMode == mmNone) {
        // The mode is set before the dialog opens so that it starts from mmAlways rather than
        // mmNone. The dialog can still hand back mmNone on OK, hence the box is set again from the
        // result.
        t.MailMode = mmAlways;
        if (ShowMailDialog(mMailer.get(), ui->gbBackup->title(), t.MailData, t.MailMode)) {
            cbMail->setChecked(t.MailMode != mmNone);
        } else {
            // Cancelled: no mail, so the task file does not ask for one either.
            t.MailMode = mmNone;
            cbMail->setChecked(false);
        }
    } else {
        t.MailMode = mmNone;
    }
    changed();
}

// With the box unticked, click() ticks it and emits clicked, so mailClicked opens the dialog.
// Returning right after that avoids a second dialog; with the box ticked the dialog is opened
// here, and cancelling does not mark the task as changed.
void TMainForm::mailSettings()
{
    if (!cbMail->isChecked()) {
        cbMail->click();
        return;
    }
    TMailTask &t = m_safe.Task;
    if (ShowMailDialog(mMailer.get(), ui->gbBackup->title(), t.MailData, t.MailMode)) {
        cbMail->setChecked(t.MailMode != mmNone);
        changed();
    }
}

void TMainForm::insertPlaceholder()
{
    EntryRequest request;
    request.Dialog = EntryDialog::Placeholder;
    request.Pos = btnPlaceholder->mapToGlobal(QPoint(0, btnPlaceholder->height()));
    request.PhType = ptTime;
    const QString chosen = dialogService().inputEntry(request).Text;
    // The volume placeholder is accepted only if a volume name can be found for the mail folder;
    // otherwise an error is shown and the destination stays as it is. The name found serves only
    // as this test, since the placeholder itself is what gets inserted.
    if (chosen.compare(QLatin1String("%volume%"), Qt::CaseInsensitive) == 0) {
        QString volume;
        if (!GetVolumeName(leMailDir->text(), volume)) {
            m_safe.ShowError(QStringLiteral("Placeholder for volume name is only available for source directories on same drive!"));
            leBackupDir->setFocus();
            return;
        }
    }
    if (!chosen.isEmpty()) {
        // The placeholder goes to the end of the text, not to the cursor: "/backup/" and
        // "%volume%" become "/backup/%volume%".
        leBackupDir->setText(leBackupDir->text() + chosen);
        changed();
    }
    leBackupDir->setFocus();
}

// CommaList refers to the task's own string, so OK changes the task at once, and the list on
// screen is refilled from the same entries to keep both equal. Entries are trimmed, lowercased and
// dropped if blank: " *.TMP ", "" and "Cache" are stored as "*.tmp,cache". Any result other than
// OK leaves both alone.
void TMainForm::editExcludeList(QListWidget *List, const QString &Title, QString &CommaList)
{
    EntryRequest request;
    request.Dialog = EntryDialog::SelectFromList;
    request.Pos = mapToGlobal(QPoint(width(), 0));
    request.Title = Title;
    request.Desc = QStringLiteral("Filter expressions:");
    // The so values are bit positions, not masks, so each one is shifted before being combined.
    request.Options = (1 << soEdit) | (1 << soOrder) | (1 << soDelAll) | (1 << soNoConfirm);
    request.Convert = tcLower;
    request.List = itemsOf(List);
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return;
    QStringList entries;
    for (const QString &entry : answer.List)
        if (!entry.trimmed().isEmpty())
            entries.append(entry.trimmed().toLower());
    CommaList = entries.join(QLatin1Char(','));
    List->clear();
    List->addItems(entries);
}

void TMainForm::showLog()
{
    const QString log = GetBackupLogName(m_safe.BuTaskName);
    if (log.isEmpty() || !QFileInfo::exists(log)) {
        m_safe.ShowError(QStringLiteral("Log file not found: ") + log);
        return;
    }
    ShowTextDialog(QStringLiteral("KvMailSafe - Show log file"), log, QStringLiteral("Previous section"),
                   QStringLiteral("Next section"), QStringLiteral("Kelvane -"), QStringLiteral("Previous error"),
                   QStringLiteral("Next error"), QStringLiteral("  *** "),
                   QStringLiteral("Log files|*.log|all|*.*"), m_safe.DialogPos, 0, stModal, 253, TPrinterSettings(), 0);
}

void TMainForm::showInfo()
{
    const QPoint at = bbInfo->mapToGlobal(QPoint(30, 0));
    InfoDialogAt(at, ProgramInfoText(m_safe.KvPath, m_safe.ProgVersDate, 3));
}

// Finds the help text for a control: the group's title for a radio button directly inside a group
// box, the text of the buddy label for an input line without a tool tip, and the tool tip in the
// remaining cases. The result can be empty, also for a null Control.
QString TMainForm::ControlDescription(const QWidget *Control)
{
    if (!Control)
        return {};
    if (qobject_cast<const QRadioButton *>(Control))
        if (const auto *group = qobject_cast<const QGroupBox *>(Control->parentWidget()))
            return group->title();
    if (qobject_cast<const QLineEdit *>(Control) && Control->toolTip().isEmpty())
        for (const QLabel *label : Control->window()->findChildren<QLabel *>())
            if (label->buddy() == Control)
                return label->text();
    return Control->toolTip();
}

// Refreshes just the two profile fields, so after a restore or move the user's other settings in
// the window are not overwritten from the task.
void TMainForm::showProfile()
{
    leProfile->setText(m_safe.ProfileList.GetProfileName(m_safe.MailProfile));
    leMailDir->setText(m_safe.ProfileList.GetPathName(m_safe.MailProfile));
}

// Copies the task and the status settings into the controls. m_filling holds back only the changed
// mark; the other signal handlers still run, so the destination text also brings RealDir up to
// date.
void TMainForm::TaskToControls()
{
    m_filling = true;
    const TMailTask &t = m_safe.Task;
    showProfile();
    leBackupDir->setText(t.DestDir);
    cbCalendar->setChecked(t.Calendar);
    gbEncrypt->setChecked(t.Encrypt);
    // A fixed password counts only with encryption. For a task with FixPassword set but Encrypt
    // off the box stays unticked, and the next ControlsToTask stores FixPassword as false.
    cbFixPwd->setChecked(t.Encrypt && t.FixPassword);
    cbFixPwd->setEnabled(t.Encrypt);
    btnCryptPassword->setEnabled(t.Encrypt && t.FixPassword);
    (t.LogIndex == 1 ? rbLong : rbShort)->setChecked(true);
    // This box must be set before the recycle box, because its handler clears that one when
    // synchronising goes off. The enabled state is set explicitly as well, since no signal comes
    // when the box already has the wanted state.
    cbSync->setChecked(t.SyncMode != 0);
    cbSyncRecycle->setEnabled(t.SyncMode != 0);
    cbSyncRecycle->setChecked(t.UseRecycler);
    cbNoComp->setChecked(t.NoCompress);
    cbMail->setChecked(t.MailMode != mmNone);
    cbxStatus->setCurrentIndex(m_safe.Settings.StatusWindow);
    // Set here as well as in the index handler: if the stored mode is 0 and the list already
    // stands at 0, no signal is emitted and the panel would keep its old state.
    paStat->setVisible(m_safe.Settings.StatusWindow == stCloseAuto || m_safe.Settings.StatusWindow == stWaitOnError);
    reWait->setValue(m_safe.Settings.WaitTime);
    lbExcludedFiles->clear();
    lbExcludedFiles->addItems(commaList(t.ExcludedFiles));
    lbExcludedTypes->clear();
    lbExcludedTypes->addItems(commaList(t.ExcludedTypes));
    m_filling = false;
}

// Collects the values that no handler has stored yet. Destination, exclude lists, password and
// mail settings are missing here because their own handlers write them to the task directly. The
// status mode goes both to the running program and to the saved settings.
void TMainForm::ControlsToTask()
{
    TMailTask &t = m_safe.Task;
    t.Calendar = cbCalendar->isChecked();
    t.Encrypt = gbEncrypt->isChecked();
    t.FixPassword = cbFixPwd->isChecked();
    t.LogIndex = rbLong->isChecked() ? 1 : 0;
    t.SyncMode = cbSync->isChecked() ? 1 : 0;
    t.UseRecycler = cbSyncRecycle->isChecked();
    t.NoCompress = cbNoComp->isChecked();
    m_safe.StatusMode = cbxStatus->currentIndex();
    m_safe.Settings.StatusWindow = cbxStatus->currentIndex();
    m_safe.Settings.WaitTime = reWait->value();
    m_safe.OnTop = cbStatusOnTop->isChecked();
}

// Offers an import when the profile has no mail folder, then asks for a destination if the task
// has none. Declining the import is fine, but leaving the destination empty returns false, and
// Start then ends without showing the window.
bool TMainForm::firstStartQuestions()
{
    QString imported;
    if (!hasMailFolder(m_safe.Task.MailDir) &&
        ConfirmDialogAt(m_safe.DialogPos, SafeFormat(QStringLiteral("The mail profile \"%s\" does not yet contain any "
                                                                    "accounts.\r\nDo you want to import the mail data "
                                                                    "from a backup"),
                                                     {m_safe.ProfileList.GetProfileName(m_safe.MailProfile)}))) {
        imported = m_safe.Hooks.BrowseFolder
            ? m_safe.Hooks.BrowseFolder(QStringLiteral("Select directory from which to restore files"), m_safe.UserPath)
            : QString();
        if (!imported.isEmpty())
            m_safe.RestoreMailData(imported);
    }
    if (!m_safe.Task.DestDir.isEmpty())
        return true;
    InfoDialogAt(m_safe.DialogPos, QStringLiteral("The program was started on this computer for the first time.\r\n"
                                                  "Please select a directory where the mail data should be backed up?"));
    // A folder just chosen for the import is also the starting point for choosing the destination;
    // otherwise it is the user's profile folder.
    const QString start = imported.isEmpty() ? GetUserProfileFolder() : imported;
    const QString dest = m_safe.Hooks.BrowseFolder
        ? m_safe.Hooks.BrowseFolder(QStringLiteral("Select destination directory"), start)
        : QString();
    if (dest.isEmpty())
        return false;
    m_safe.Task.DestDir = dest;
    // RealDir is set by hand because the destination field, whose handler normally does this, is
    // not filled until TaskToControls runs.
    m_safe.RealDir = ExpandVolumePath(dest, false);
    return true;
}

// Returns false, with the window still hidden, when the prerequisites fail, no profile is selected
// or no destination is given. UseProfile has to come before the questions, since they look at the
// mail folder and destination in the task.
bool TMainForm::Start()
{
    m_safe.Visible = true;
    laProg->setText(QStringLiteral("KvMailSafe") + QStringLiteral("\r\n") + QStringLiteral("User name: ") +
                    qEnvironmentVariable("USER"));
    if (!m_safe.CheckPrerequisites())
        return false;
    QString profile = m_safe.MailProfile;
    if (profile.isEmpty() || m_safe.ProfileList.NotInList(profile)) {
        if (!m_safe.SelectProfile(profile))
            return false;
    }
    m_safe.UseProfile(profile);
    // The window is not on screen yet, so the first-run questions are centred; later dialogs are
    // placed relative to the top panel.
    m_safe.DialogPos = ScreenCenterPos;
    if (!firstStartQuestions())
        return false;
    TaskToControls();
    pcOptions->setCurrentIndex(0);
    m_safe.DialogPos = ui->paTop->mapToGlobal(QPoint(20, ui->paTop->height() - 5));
    show();
    m_safe.ReportMoveNote();
    return true;
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // Must come before the settings are copied, as it brings the status mode, the wait time and
    // the calendar choice up to date.
    ControlsToTask();
    TMailSafeSettings &s = m_safe.Settings;
    s.Pos = pos();
    s.BackupDirectory = m_safe.Task.DestDir;
    s.MailProfile = m_safe.MailProfile;
    s.BackupCalendar = m_safe.Task.Calendar;
    s.ExcludedFiles = m_safe.Task.ExcludedFiles;
    s.ExcludedTypes = m_safe.Task.ExcludedTypes;
    const QString error = WriteMailSafeSettings(m_safe.IniName, s);
    // Closed by a stop signal, the program is ending: a line, no box.
    if (!error.isEmpty() && StopSignal() != 0)
        m_safe.ShowError(error);
    else if (!error.isEmpty())
        ErrorDialog(error);
    // The window closes even if the settings could not be written; the error is only reported.
    event->accept();
}

} // namespace kv

#include "moc_MainForm.cpp"
