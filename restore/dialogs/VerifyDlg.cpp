/*
 * Runs the dialog that sets up and starts a check of backed-up files, from separate files, zip
 * archives or an FTP folder, against their source or a chosen folder. Values with a control of
 * their own live in that control, the rest in m_task; controlsFromTask spreads a task over both
 * and Task() puts it together again. A check is prepared by PrepareDir or read by ReadTaskFile,
 * shown with exec() and run by StartClick. The first task file read or written puts the dialog's
 * own settings aside in VOptions, and done() brings them back. The free functions at the end reach
 * the program's one instance, whose settings go to the ini file.
 */
#include "restore/dialogs/VerifyDlg.h"

#include "backup/context/RunLog.h"
#include "backup/task/BackupTaskSettings.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/Placeholders.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/InitProg.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/GnuGetText.h"
#include "restore/dialogs/AgeGroup.h"
#include "restore/dialogs/RestBakDlg.h"
#include "restore/dialogs/TaskDialogParts.h"
#include "ui/viewer/LogView.h"
#include "restore/dialogs/VerifyRules.h"
#include "restore/verify/VerifyJob.h"
#include "ui/RunWindowUi.h"
#include "ui/ZeigFortschritt.h"
#include "ui/browser/ShellDirDlg.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/FilterDlg.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/HistoryCombo.h"
#include "ui/widgets/ListWidgetUtils.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kv {

namespace {

// The ini section that Init reads and SaveToIni erases and writes anew.
const QString sVerify = QStringLiteral("Verify");

// Cuts folder and last extension from the task file, so "D:/tasks/docs.daily.vfj" adds " -
// docs.daily" to the title. An empty name gives the plain title.
QString verifyCaption(const QString &AFileName)
{
    const QString title = _("Verify backed-up files");
    return AFileName.isEmpty() ? title : title + QStringLiteral(" - ") + QFileInfo(AFileName).completeBaseName();
}

} // namespace

// Builds the dialog in a fixed order: child widgets, texts, tool buttons, layouts, signals,
// translation, and at last the values of the default task. Without a parent, as ProgramDialog
// creates it, it belongs to MainForm(). C++ initialises members in the order of their declaration,
// not of this list, so the class must declare each group box and stack before the widgets that
// take it as parent.
TVerifyDialog::TVerifyDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      gbSource(new QGroupBox(this)),
      rbSingle(new QRadioButton(gbSource)),
      rbFolderZip(new QRadioButton(gbSource)),
      rbZip(new QRadioButton(gbSource)),
      rbLocal(new QRadioButton(gbSource)),
      rbFtp(new QRadioButton(gbSource)),
      pcSource(new QStackedWidget(gbSource)),
      cbSource(new THistoryCombo(pcSource)),
      edtFtp(new QLineEdit(pcSource)),
      btSource(new TNxButton(gbSource)),
      gbxDest(new QGroupBox(this)),
      rbtOrigin(new QRadioButton(gbxDest)),
      rbtSelect(new QRadioButton(gbxDest)),
      pcDest(new QStackedWidget(gbxDest)),
      lbOrigin(new QLabel(pcDest)),
      bbtDriveId(new TNxButton(gbxDest)),
      cbDest(new THistoryCombo(pcDest)),
      btDest(new TNxButton(gbxDest)),
      UnpackCB(new QCheckBox(gbxDest)),
      cbDecrypt(new QCheckBox(gbxDest)),
      gbBakFiles(new QGroupBox(this)),
      laBakSec(new QLabel(gbBakFiles)),
      lasyncSec(new QLabel(gbBakFiles)),
      gbTimeSlot(new TAgeGroup(this)),
      gbxFilter(new QGroupBox(this)),
      FilterText(new QLabel(gbxFilter)),
      FilterBtn(new TNxButton(gbxFilter)),
      gbMail(new QGroupBox(this)),
      cbMail(new QCheckBox(gbMail)),
      MailBtn(new TNxButton(gbMail)),
      gbLog(new QGroupBox(this)),
      lbProt(new QLabel(gbLog)),
      bbPassword(new TNxButton(this)),
      LoadBtn(new TNxButton(this)),
      SaveBtn(new TNxButton(this)),
      SaveAsBtn(new TNxButton(this)),
      bbtStart(new TNxButton(this)),
      bbtBack(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("VerifyDialog"));
    setHelpTopic(QStringLiteral("kv-verify.html"));
    const std::pair<QObject *, const char *> names[] = {
        {gbSource, "gbSource"}, {rbSingle, "rbSingle"}, {rbFolderZip, "rbFolderZip"}, {rbZip, "rbZip"},
        {rbLocal, "rbLocal"}, {rbFtp, "rbFtp"}, {pcSource, "pcSource"}, {cbSource, "cbSource"}, {edtFtp, "edtFtp"},
        {btSource, "btSource"}, {gbxDest, "gbxDest"}, {rbtOrigin, "rbtOrigin"}, {rbtSelect, "rbtSelect"},
        {pcDest, "pcDest"}, {lbOrigin, "lbOrigin"}, {bbtDriveId, "bbtDriveId"}, {cbDest, "cbDest"},
        {btDest, "btDest"}, {UnpackCB, "UnpackCB"}, {cbDecrypt, "cbDecrypt"}, {gbBakFiles, "gbBakFiles"},
        {laBakSec, "laBakSec"}, {lasyncSec, "lasyncSec"}, {gbTimeSlot, "gbTimeSlot"}, {gbxFilter, "gbxFilter"},
        {FilterText, "FilterText"}, {FilterBtn, "FilterBtn"}, {gbMail, "gbMail"}, {cbMail, "cbMail"}, {MailBtn, "MailBtn"},
        {gbLog, "gbLog"}, {lbProt, "lbProt"}, {bbPassword, "bbPassword"}, {LoadBtn, "LoadBtn"},
        {SaveBtn, "SaveBtn"}, {SaveAsBtn, "SaveAsBtn"}, {bbtStart, "bbtStart"}, {bbtBack, "bbtBack"}};
    for (const auto &[object, name] : names)
        object->setObjectName(QLatin1String(name));
    // These four labels show text made from the task at run time, not a fixed caption, and so get
    // their mark before TranslateComponent goes over the dialog at the end of the constructor.
    for (QWidget *w : {static_cast<QWidget *>(FilterText), static_cast<QWidget *>(laBakSec),
                       static_cast<QWidget *>(lasyncSec), static_cast<QWidget *>(lbProt)})
        w->setProperty("kvNoTranslate", true);

    gbSource->setTitle(QStringLiteral("Verification of"));
    rbSingle->setText(QStringLiteral("Separated files"));
    rbFolderZip->setText(QStringLiteral("Zip archives per directory"));
    rbZip->setText(QStringLiteral("Single zip archive"));
    rbLocal->setText(QStringLiteral("Local or network directory"));
    rbFtp->setText(QStringLiteral("FTP server directory"));
    // All five radio buttons share gbSource as parent, and Qt would make them exclude one another.
    // The two groups keep the choice of layout and the choice of location independent.
    auto *layoutGroup = new QButtonGroup(this);
    for (QRadioButton *b : {rbSingle, rbFolderZip, rbZip})
        layoutGroup->addButton(b);
    auto *kindGroup = new QButtonGroup(this);
    kindGroup->addButton(rbLocal);
    kindGroup->addButton(rbFtp);
    cbSource->setEditable(true);
    // The field just displays the address built from FtpPar; Task() does not read it back, so the
    // server is changed through EditFtpLocation.
    edtFtp->setReadOnly(true);
    pcSource->addWidget(cbSource);
    pcSource->addWidget(edtFtp);
    pcSource->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    btSource->setText(QStringLiteral("..."));
    btSource->setToolTip(QStringLiteral("Select backup directory"));
    gbxDest->setTitle(QStringLiteral("Compare to"));
    rbtOrigin->setText(QStringLiteral("Source directory"));
    rbtSelect->setText(QStringLiteral("Selected directory"));
    lbOrigin->setText(QStringLiteral("Only available if the backup destination was separated by drives"));
    lbOrigin->setWordWrap(true);
    bbtDriveId->setText(QStringLiteral("Settings"));
    cbDest->setEditable(true);
    btDest->setText(QStringLiteral("..."));
    pcDest->addWidget(lbOrigin);
    pcDest->addWidget(cbDest);
    pcDest->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    UnpackCB->setText(QStringLiteral("Examine compressed single files"));
    cbDecrypt->setText(QStringLiteral("No decryption of *.enc files"));
    gbBakFiles->setTitle(QStringLiteral("Exclude security copies from verification"));
    gbxFilter->setTitle(QStringLiteral("File filter"));
    FilterBtn->setText(QStringLiteral("Filter"));
    gbMail->setTitle(QStringLiteral("Mail settings"));
    cbMail->setText(QStringLiteral("Send mail"));
    MailBtn->setText(QStringLiteral("Edit"));
    MailBtn->setToolTip(QStringLiteral("Settings for automatic E-Mail delivery after verification"));
    gbLog->setTitle(QStringLiteral("Log"));
    bbPassword->setText(QStringLiteral("Password"));
    LoadBtn->setText(QStringLiteral("Load"));
    SaveBtn->setText(QStringLiteral("Save"));
    SaveAsBtn->setText(QStringLiteral("Save as"));
    bbtStart->setText(QStringLiteral("Verify files"));
    SetupImageButton(bbtBack, QStringLiteral("Close"), imlGlyphs, 1, mrCancel);
    bbtBack->SetCancel(true);

    // Must run before the layouts, which place the buttons created there, and after gbBakFiles,
    // gbLog and cbSource exist, which it uses as parents and for the location menu.
    createToolButtons();
    auto *src = new QGridLayout(gbSource);
    src->addWidget(rbSingle, 0, 0);
    src->addWidget(rbFolderZip, 0, 1);
    src->addWidget(rbZip, 0, 2);
    src->addWidget(new QLabel(QStringLiteral("Backup location:"), gbSource), 1, 0);
    src->addWidget(rbLocal, 1, 1);
    src->addWidget(rbFtp, 1, 2);
    src->addWidget(pcSource, 2, 0, 1, 3);
    src->addWidget(btSource, 2, 3);
    src->addWidget(btnTools, 2, 4);
    auto *dst = new QGridLayout(gbxDest);
    dst->addWidget(rbtOrigin, 0, 0);
    dst->addWidget(rbtSelect, 0, 1);
    dst->addWidget(bbtDriveId, 0, 2);
    dst->addWidget(pcDest, 1, 0, 1, 2);
    dst->addWidget(btDest, 1, 2);
    dst->addWidget(UnpackCB, 2, 0, 1, 3);
    dst->addWidget(cbDecrypt, 3, 0, 1, 3);
    auto *sec = new QGridLayout(gbBakFiles);
    sec->addWidget(new QLabel(QStringLiteral("from backup:"), gbBakFiles), 0, 0);
    sec->addWidget(laBakSec, 0, 1);
    sec->addWidget(new QLabel(QStringLiteral("from synchronization:"), gbBakFiles), 1, 0);
    sec->addWidget(lasyncSec, 1, 1);
    sec->addWidget(btnBakCopies, 0, 2, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    auto *filter = new QHBoxLayout(gbxFilter);
    filter->addWidget(FilterText, 1);
    filter->addWidget(FilterBtn);
    auto *mail = new QHBoxLayout(gbMail);
    mail->addWidget(cbMail, 1);
    mail->addWidget(MailBtn);
    auto *log = new QHBoxLayout(gbLog);
    log->addWidget(lbProt, 1);
    log->addWidget(btnLog);
    log->addWidget(bbtShowLog);
    auto *left = new QVBoxLayout;
    left->addWidget(gbSource);
    left->addWidget(gbxDest);
    left->addWidget(gbBakFiles);
    auto *right = new QVBoxLayout;
    right->addWidget(gbTimeSlot);
    right->addWidget(gbxFilter);
    right->addWidget(gbMail);
    right->addWidget(gbLog);
    right->addStretch(1);
    auto *columns = new QHBoxLayout;
    columns->addLayout(left, 3);
    columns->addLayout(right, 2);
    auto *buttons = new QHBoxLayout;
    for (QWidget *b : {static_cast<QWidget *>(LoadBtn), static_cast<QWidget *>(SaveAsBtn),
                       static_cast<QWidget *>(SaveBtn), static_cast<QWidget *>(bbPassword)})
        buttons->addWidget(b);
    buttons->addWidget(bbtInfo);
    buttons->addWidget(btnSchedTask);
    buttons->addStretch(1);
    buttons->addWidget(bbtStart);
    buttons->addWidget(bbtBack);
    auto *main = new QVBoxLayout(this);
    main->addLayout(columns);
    main->addLayout(buttons);
    connectModalButtons();

    // The mode and location buttons listen to clicked, not toggled: SetVerifyMode and setFtpSource
    // check them from code, and that must neither call these handlers again nor mark the task as
    // changed.
    connect(rbSingle, &QRadioButton::clicked, this, [this] { SetVerifyMode(0); changed(); });
    connect(rbFolderZip, &QRadioButton::clicked, this, [this] { SetVerifyMode(1); changed(); });
    connect(rbZip, &QRadioButton::clicked, this, [this] { SetVerifyMode(2); changed(); });
    connect(rbLocal, &QRadioButton::clicked, this, [this] { setFtpSource(false); changed(); });
    connect(rbFtp, &QRadioButton::clicked, this, [this] {
        // The server must be set up first; without it the location stays local.
        const bool ftp = EditFtpLocation(m_task.FtpPar, edtFtp);
        // With false this moves the check back to rbLocal, which the click has already taken from
        // it.
        setFtpSource(ftp);
        if (ftp)
            changed();
    });
    // Mail data and send mode have no copy in the controls: the functions hand out m_task itself,
    // so Task() picks up each edit with its copy of m_task. The title is made when asked for and
    // so follows the current VJobName.
    ConnectMailControls(cbMail, MailBtn,
                        {[this] { return QStringLiteral("Verify task: ") + QFileInfo(VJobName).completeBaseName(); },
                         [this]() -> TMailData & { return m_task.MailData; }, [this] { return m_task.MailMode; },
                         [this](TMailMode AMode) { m_task.MailMode = AMode; }, [this] { changed(); }});
    // Uses toggled because the choice is also switched from code, for instance by SetVerifyMode
    // for a single archive, and the page of pcDest has to follow then too. Page 0 holds the hint
    // lbOrigin, page 1 the folder box cbDest.
    connect(rbtOrigin, &QRadioButton::toggled, this, [this](bool on) {
        pcDest->setCurrentIndex(on ? 0 : 1);
        changed();
    });
    connect(gbTimeSlot, &TAgeGroup::Changed, this, [this] { changed(); });
    connect(btSource, &QPushButton::clicked, this, [this] { chooseSource(); });
    connect(bbtDriveId, &QPushButton::clicked, this, [this] { EditDriveIdent(bbtDriveId, m_task.DriveIdent); });
    connect(btDest, &QPushButton::clicked, this, [this] { chooseDest(); });
    // The filter is edited in m_task directly; the label is a mere display of it and has to be
    // refreshed here.
    connect(FilterBtn, &QPushButton::clicked, this, [this] {
        if (EditTextFilter(QStringLiteral("Filter for filenames"), QStringLiteral("Verify files"), true, true,
                           m_task.RFilter)) {
            FilterText->setText(m_task.RFilter.Mode() == fmOff ? _("All files") : m_task.RFilter.Filter());
            changed();
        }
    });
    connect(cbSource, &QComboBox::editTextChanged, this, [this] { changed(); });
    connect(cbDest, &QComboBox::editTextChanged, this, [this] { changed(); });
    // SetVerifyMode unticks cbDecrypt from code; with clicked that does not count as a change by
    // the user.
    for (QCheckBox *c : {UnpackCB, cbDecrypt})
        connect(c, &QCheckBox::clicked, this, [this] { changed(); });
    connect(bbtStart, &QPushButton::clicked, this, [this] { StartClick(); });
    connect(LoadBtn, &QPushButton::clicked, this, [this] { openTask(); });
    connect(SaveAsBtn, &QPushButton::clicked, this, [this] { saveTaskAs(); });
    // Without a task file there is nothing to overwrite, so Save turns into "Save as".
    connect(SaveBtn, &QPushButton::clicked, this, [this] {
        if (VJobName.isEmpty())
            saveTaskAs();
        else
            WriteTaskFile(VJobName);
    });
    // The file choices of openTask, saveTaskAs and chooseSource all go through this one function.
    // An empty result means that the user cancelled.
    ChooseFile = [this](const QString &ATitle, const QString &AStart, const QString &AFilter, bool ASave) {
        return ASave ? QFileDialog::getSaveFileName(this, ATitle, AStart, AFilter)
                     : QFileDialog::getOpenFileName(this, ATitle, AStart, AFilter);
    };
    TranslateComponent(this, QLatin1String(DefaultTextDomain));
    // Brings the controls in line with the default task and starts as saved, so an untouched
    // dialog has no change to ask about.
    controlsFromTask(m_task);
    setEditStatus(esSaved);
}

// Creates the buttons that the initialiser list leaves out and connects them, apart from their
// place in the layouts. The handlers write to m_task and then refresh the labels that show these
// values, since the labels are not bound to it.
void TVerifyDialog::createToolButtons()
{
    btnTools = new TNxButton(gbSource);
    bbtShowLog = new TNxButton(gbLog);
    btnLog = new TNxButton(gbLog);
    btnLog->setObjectName(QStringLiteral("btnLog"));
    btnLog->setText(QStringLiteral("Settings"));
    btnLog->setToolTip(QStringLiteral("Log settings"));
    bbtInfo = new TNxButton(this);
    btnSchedTask = new TNxButton(this);
    const std::pair<QObject *, const char *> names[] = {
        {btnTools, "btnTools"}, {bbtShowLog, "bbtShowLog"}, {bbtInfo, "bbtInfo"}, {btnSchedTask, "btnSchedTask"}};
    for (const auto &[object, name] : names)
        object->setObjectName(QLatin1String(name));
    btnTools->setText(QStringLiteral("..."));
    btnTools->setToolTip(QStringLiteral("Tools"));
    // The account is stored in m_task, not in a control. RestoreOptions clears it again, so it
    // stays with the task it was entered for.
    pmDest = CreateLocationMenu(this, cbSource, [this] {
        if (EditLocationAccount(QStringLiteral("Verify files"), cbSource->currentText(), m_task.UserAccount,
                                m_task.UserPwd))
            changed();
    });
    bbtShowLog->setText(QStringLiteral("Show"));
    bbtShowLog->setToolTip(QStringLiteral("Show log file"));
    bbtInfo->setText(QStringLiteral("Version info"));
    connect(btnTools, &QPushButton::clicked, this,
            [this] { pmDest->popup(btnTools->mapToGlobal(btnTools->rect().bottomLeft())); });
    btnBakCopies = new TNxButton(gbBakFiles);
    btnBakCopies->setObjectName(QStringLiteral("btnBakCopies"));
    btnBakCopies->setText(QStringLiteral("Settings"));
    btnBakCopies->setToolTip(QStringLiteral("Settings to exclude security copies"));
    connect(btnBakCopies, &QPushButton::clicked, this, [this] {
        if (!ShowRestBakDialog(taVerify, gbBakFiles->title(), m_task.BakSec, m_task.SyncSec, BuJobName))
            return;
        showSecCopies();
        changed();
    });
    // The log name is offered for editing only when the dialog has a task file; otherwise there is
    // just the mode to set.
    connect(btnLog, &QPushButton::clicked, this, [this] {
        if (!EditTaskLogSettings(LoadBtn, lkVerify, !VJobName.isEmpty(), m_task.ProtMode, m_task.TaskLogName))
            return;
        lbProt->setText(LogModeText(m_task.ProtMode));
        changed();
    });
    connect(bbtShowLog, &QPushButton::clicked, this, [this] { ShowTaskLog(m_task.TaskLogName, VJobName); });
    connect(bbtInfo, &QPushButton::clicked, this, [] { ShowVersionInfo(); });
    btnSchedTask->setText(QStringLiteral("Scheduled tasks"));
    btnSchedTask->setEnabled(ScheduleWizardAvailable());
    // The first function saves, the second loads, the third tells which file resulted. The loaded
    // file is overwritten only when m_loadedTask is set as well: RestoreOptions clears that flag
    // but leaves VJobName, so a name alone may come from an earlier use of the dialog.
    connect(btnSchedTask, &QPushButton::clicked, this, [this] {
        ScheduleTaskFile(
            sched::paVerify, [this] { return m_loadedTask && !VJobName.isEmpty() ? WriteTaskFile(VJobName) : saveTaskAs(); },
            [this] { return openTask(); }, [this] { return VJobName; });
    });
}

// Runs while the child widgets still exist, which SaveToIni needs to read the histories and
// values. Without an ini name nothing is written.
TVerifyDialog::~TVerifyDialog()
{
    SaveToIni();
}

// Loads the dialog's own settings from the program's ini file. Works once: a later call, or one
// with an empty name, returns at once. The name kept here is also what allows SaveToIni to write.
void TVerifyDialog::Init(const QString &AIniName)
{
    if (!m_iniName.isEmpty() || AIniName.isEmpty())
        return;
    m_iniName = AIniName;
    const TMemIniFile ini(AIniName);
    cbSource->LoadFromIni(ini, QStringLiteral("VSource"));
    cbDest->LoadFromIni(ini, QStringLiteral("VDestination"));
    // Starts from the present values, so a Source or DestDir missing in the file keeps what the
    // dialog has.
    TVerifyTask t = Task();
    t.Source = ini.ReadString(sVerify, QStringLiteral("Source"), t.Source);
    t.DestDir = ini.ReadString(sVerify, QStringLiteral("DestDir"), t.DestDir);
    // The age selection always starts at "All"; the log is off and the drive identifier the
    // program's: what is written of them is not read back.
    t.AgeMode = 0;
    t.TimeCount = ini.ReadInteger(sVerify, QStringLiteral("TimeCount"), 0);
    // A missing or unreadable date gives an invalid QDate, which is replaced by today.
    const QDate date = QDate::fromString(ini.ReadString(sVerify, QStringLiteral("Date"), QString()), Qt::ISODate);
    t.Date = date.isValid() ? date : QDate::currentDate();
    // Values outside the three modes are pulled to the nearest one, so a stored 7 becomes 2.
    t.VerifyMode = std::clamp(ini.ReadInteger(sVerify, QStringLiteral("VerifyMode"), vlSingle), 0, 2);
    // The zip modes need an archive as source. A stored mode 2 with the source "D:/backup"
    // therefore falls back to separate files, while "D:/backup/all.zip" keeps it.
    if (!t.Source.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        t.VerifyMode = vlSingle;
    t.ProtMode = 0;
    t.UnCompress = ini.ReadBool(sVerify, QStringLiteral("UnCompress"), true);
    t.NoDecrypt = ini.ReadBool(sVerify, QStringLiteral("NoDecrypt"), false);
    ReadVerifySecSettings(ini, t.BakSec, t.SyncSec);
    t.DriveIdent = ProgramEnvironment()->ProgramSettings.OtherSettings.DefDriveId;
    // Starts with the comparison to the source folders. For a stored mode 2, SetVerifyMode still
    // switches to the selected folder when the controls are filled.
    t.Origin = true;
    // An empty base lets chooseSource take it from the next archive chosen in the mode of zip
    // archives per directory.
    t.ZipBase.clear();
    controlsFromTask(t);
    setEditStatus(esSaved);
}

// Writes both histories and the current values, and does nothing while there is no ini name.
// Called by the destructor and by SaveVerifySettings.
void TVerifyDialog::SaveToIni()
{
    if (m_iniName.isEmpty())
        return;
    const TVerifyTask t = Task();
    TUnicodeIniFile ini(m_iniName, TUnicodeIniFile::Access::Write);
    cbSource->SaveToIni(ini, QStringLiteral("VSource"), SectionErase::Yes);
    cbDest->SaveToIni(ini, QStringLiteral("VDestination"), SectionErase::Yes);
    // Clears the section first, so keys that are no longer written do not linger in the file.
    ini.EraseSection(sVerify);
    ini.WriteString(sVerify, QStringLiteral("Source"), t.Source);
    ini.WriteString(sVerify, QStringLiteral("DestDir"), t.DestDir);
    ini.WriteInteger(sVerify, QStringLiteral("Mode"), t.AgeMode);
    ini.WriteInteger(sVerify, QStringLiteral("TimeCount"), t.TimeCount);
    ini.WriteString(sVerify, QStringLiteral("Date"), t.Date.toString(Qt::ISODate));
    ini.WriteInteger(sVerify, QStringLiteral("VerifyMode"), t.VerifyMode);
    ini.WriteBool(sVerify, QStringLiteral("UnCompress"), t.UnCompress);
    ini.WriteBool(sVerify, QStringLiteral("NoDecrypt"), t.NoDecrypt);
    WriteVerifySecSettings(ini, t.BakSec, t.SyncSec);
    ini.WriteString(sVerify, QStringLiteral("DriveId"), t.DriveIdent);
    // A failure to write shows up when the file is closed, and the user is told here.
    if (const IniWriteError error = ini.Close())
        ErrorDialog(error.message);
}

// Takes the picture of the dialog that RestoreOptions returns to. ReadTaskFile and WriteTaskFile
// call it while m_loadedTask is false, so a second task does not replace the dialog's settings
// with those of the first.
void TVerifyDialog::SaveOptions()
{
    VOptions = Task();
}

// Ends the use of a task file and returns to the values in VOptions. It relies on SaveOptions
// having run, which holds because done() calls it only with m_loadedTask set. VJobName is left as
// it is, since VerifyNew, VerifyTask and the others return it after the dialog has closed.
void TVerifyDialog::RestoreOptions()
{
    m_loadedTask = false;
    // Works on a copy, so VOptions itself stays as it was taken.
    TVerifyTask t = VOptions;
    // What only a task carries goes with it.
    t.DefPwd.clear();
    t.MailMode = mmNone;
    t.UserAccount.clear();
    t.UserPwd.clear();
    t.TaskLogName.clear();
    controlsFromTask(t);
    setWindowTitle(verifyCaption(QString()));
    setEditStatus(esSaved);
}

// The one place that sets the edit state, so that SaveBtn keeps step with it. The button is
// enabled for esChanged alone; a freshly prepared check (esNew) cannot be saved with it until
// something changes or the run starts.
void TVerifyDialog::setEditStatus(TEditStatus AStatus)
{
    m_editStatus = AStatus;
    SaveBtn->setEnabled(AStatus == esChanged);
}

// Receives the change signals of the controls. While controlsFromTask fills them they send the
// same signals, and m_loading keeps these from marking a task as changed that was just loaded.
void TVerifyDialog::changed()
{
    if (!m_loading)
        setEditStatus(esChanged);
}

// Builds the complete task: first a copy of m_task for what has no control of its own here, such
// as filter, mail, FTP server, log and account, then the controls' values over it. A new field
// with a control must be added both here and in controlsFromTask, or edits of it are lost.
TVerifyTask TVerifyDialog::Task() const
{
    TVerifyTask t = m_task;
    t.VerifyMode = m_verifyMode;
    t.Source = cbSource->currentText().trimmed();
    t.DestDir = cbDest->currentText().trimmed();
    t.Origin = rbtOrigin->isChecked();
    t.AgeMode = gbTimeSlot->AgeMode();
    t.TimeCount = gbTimeSlot->TimeCount();
    t.Date = gbTimeSlot->Date();
    t.UnCompress = UnpackCB->isChecked();
    t.NoDecrypt = cbDecrypt->isChecked();
    t.VfFtp = rbFtp->isChecked();
    return t;
}

// The reverse of Task(). It fills the controls with m_loading set, so the edit state stays
// untouched and the callers set it themselves afterwards.
void TVerifyDialog::controlsFromTask(const TVerifyTask &ATask)
{
    m_loading = true;
    // Comes first because showSecCopies below reads m_task, not ATask.
    m_task = ATask;
    // An empty path makes no entry in the history but still empties the edit field below.
    if (!ATask.Source.isEmpty())
        cbSource->AddItem(ATask.Source);
    cbSource->setEditText(ATask.Source);
    if (!ATask.DestDir.isEmpty())
        cbDest->AddItem(ATask.DestDir);
    cbDest->setEditText(ATask.DestDir);
    (ATask.Origin ? rbtOrigin : rbtSelect)->setChecked(true);
    // The toggled signal comes only when rbtOrigin changes its state. If it already stood right,
    // nothing else would set the page.
    pcDest->setCurrentIndex(ATask.Origin ? 0 : 1);
    gbTimeSlot->SetTimeCount(ATask.TimeCount);
    gbTimeSlot->SetDate(ATask.Date);
    gbTimeSlot->SetAgeMode(ATask.AgeMode);
    UnpackCB->setChecked(ATask.UnCompress);
    cbDecrypt->setChecked(ATask.NoDecrypt);
    cbMail->setChecked(ATask.MailMode != mmNone);
    FilterText->setText(ATask.RFilter.Mode() == fmOff ? _("All files") : ATask.RFilter.Filter());
    // Without a host there is no server yet, and the field stays empty instead of showing an
    // incomplete address.
    edtFtp->setText(ATask.FtpPar.Host.isEmpty() ? QString() : GetFtpUrl(ATask.FtpPar));
    bbtDriveId->setToolTip(QStringLiteral("Volume folder = %1").arg(ATask.DriveIdent));
    lbProt->setText(LogModeText(ATask.ProtMode));
    // SetVerifyMode has to follow: setFtpSource still sees the old m_verifyMode. Going from mode 2
    // to a local task with mode 0, it hides gbBakFiles, and SetVerifyMode(0) then shows it again
    // with both values up to date.
    setFtpSource(ATask.VfFtp);
    SetVerifyMode(ATask.VerifyMode);
    showSecCopies();
    m_loading = false;
}

// Switches between folder and server as location. A server can only be checked as separate files,
// so both zip modes are locked here; SetVerifyMode does the opposite and locks rbFtp in the zip
// modes.
void TVerifyDialog::setFtpSource(bool AFtp)
{
    (AFtp ? rbFtp : rbLocal)->setChecked(true);
    pcSource->setCurrentIndex(AFtp ? 1 : 0);
    rbFolderZip->setEnabled(!AFtp);
    rbZip->setEnabled(!AFtp);
    // Security copies can be excluded only for separate files in a local or network folder.
    // SetVerifyMode applies the same condition, and the two must stay alike.
    gbBakFiles->setVisible(!AFtp && m_verifyMode == 0);
    btSource->setToolTip(AFtp ? QStringLiteral("Select backup directory on FTP server")
                              : QStringLiteral("Select backup directory"));
}

// Sets the layout of the backup, 0 separate files, 1 archives per directory, 2 one archive, and
// fits the other controls to it. Values outside 0 to 2 are clamped.
void TVerifyDialog::SetVerifyMode(int AMode)
{
    m_verifyMode = std::clamp(AMode, 0, 2);
    (m_verifyMode == 0 ? rbSingle : m_verifyMode == 1 ? rbFolderZip : rbZip)->setChecked(true);
    rbtOrigin->setVisible(m_verifyMode < 2);
    rbtSelect->setVisible(m_verifyMode < 2);
    const bool single = m_verifyMode == 0;
    UnpackCB->setVisible(single);
    cbDecrypt->setVisible(single);
    // The box is hidden in the zip modes, but Task() would still read its tick, so it is taken
    // away.
    if (!single)
        cbDecrypt->setChecked(false);
    gbBakFiles->setVisible(single && !rbFtp->isChecked());
    rbFtp->setEnabled(single);
    // A single archive is compared with a selected folder only. The check also unchecks rbtOrigin,
    // whose toggled handler turns pcDest to the folder box.
    if (m_verifyMode == 2)
        rbtSelect->setChecked(true);
    if (single) {
        // A separate-files backup is a folder: a file name is cut to its folder.
        const QString source = cbSource->currentText();
        // "D:/backup/all.zip" becomes "D:/backup". An existing folder with a dot in its name, such
        // as "D:/backup.old", passes the isDir test and stays whole.
        if (!QFileInfo(source).suffix().isEmpty() && !QFileInfo(source).isDir())
            cbSource->setEditText(QFileInfo(source).path());
    }
}

void TVerifyDialog::showSecCopies()
{
    laBakSec->setText(SecCopiesText(m_task.BakSec));
    lasyncSec->setText(SecCopiesText(m_task.SyncSec));
}

// Sets up a check that has no task file yet, from the data of a backup. It starts with a fresh
// TVerifyTask, so filter, mail and account of an earlier use do not carry over.
void TVerifyDialog::PrepareDir(const QString &BuTask, const QString &ASource, const QString &ABase,
                               const QString &ADest, const QString &DriveId, int DestMode, bool UnComp)
{
    BuJobName = BuTask;
    // The callers return VJobName after exec(), so it must be empty unless the user saves or loads
    // a task in the dialog.
    VJobName.clear();
    m_loadedTask = false;
    TVerifyTask t;
    t.BuJobName = BuTask;
    t.DriveIdent = WithDrivePlaceholder(DriveId);
    t.Source = ASource.isEmpty() ? QString() : StripPlaceholderPath(ASource);
    // The mask of dated archive names stays: the run picks the archives it matches.
    if (DestMode >= dmOneZip && !ASource.isEmpty())
        t.Source = ASource;
    t.ZipBase = ABase;
    // Reduces the backup's destination kind to the three modes: up to dmSepRootDirs it is 0,
    // dmOneZip and dmZipRootDirs give 2, all others 1. This test and the one for the mask above
    // depend on the order of the dm constants.
    t.VerifyMode = DestMode <= dmSepRootDirs ? 0 : DestMode == dmOneZip || DestMode == dmZipRootDirs ? 2 : 1;
    // No folder to compare with means comparing with the source folders, except for a single
    // archive, where SetVerifyMode switches to the selected folder.
    t.Origin = ADest.isEmpty();
    t.DestDir = ADest;
    t.UnCompress = UnComp;
    t.AgeMode = 0;
    t.ProtMode = GetActionLogMode(LogVerifyRuns);
    controlsFromTask(t);
    setWindowTitle(verifyCaption(QString()));
    gbTimeSlot->SetMaximumDate(QDate::currentDate());
    // Comes last because SetMaximumDate runs outside m_loading and its control may report a
    // change.
    setEditStatus(esNew);
}

// Prepares the check from a backup task: VerifyPresetFromBackupTask derives the values and
// PrepareDir puts them into the dialog.
void TVerifyDialog::PrepareNew(const QString &BuTask)
{
    const TVerifyPreset p = VerifyPresetFromBackupTask(BuTask, GetDocumentsDir(),
                                                       ProgramEnvironment()->ProgramSettings.OtherSettings.DefDriveId);
    // PrepareDir expects a destination kind, not a mode, so the mode is turned into a kind that
    // leads back to it: 2 becomes dmOneZip, which PrepareDir maps to 2 again.
    const int destMode = p.VerifyMode == 0 ? dmSepDrives : p.VerifyMode == 2 ? dmOneZip : dmZipSubdirs;
    PrepareDir(p.BuJobName, p.Source, p.Base, p.Dest, p.DriveId, destMode, p.UnComp);
    // PrepareDir knows only folders, so the server is added afterwards. Setting m_task.VfFtp is
    // not enough, because Task() takes that value from rbFtp, which setFtpSource checks.
    if (p.Ftp) {
        m_task.FtpPar = p.FtpPar;
        m_task.VfFtp = true;
        edtFtp->setText(GetFtpUrl(p.FtpPar));
        setFtpSource(true);
        SetVerifyMode(0);
    }
    // SetVerifyMode above may shorten the source text outside m_loading and so mark the task as
    // changed; this makes it new again.
    setEditStatus(esNew);
}

// Shows the dialog and returns the task file it was left with, or an empty name when none was
// saved or loaded. VerifyDir and VerifyFTP do the same.
QString TVerifyDialog::VerifyNew(const QString &BuTask)
{
    PrepareNew(BuTask);
    exec();
    return VJobName;
}

QString TVerifyDialog::VerifyDir(const QString &BuTask, const QString &ASource, const QString &ABase,
                                 const QString &ADest, const QString &DriveId, int DestMode, bool UnComp)
{
    PrepareDir(BuTask, ASource, ABase, ADest, DriveId, DestMode, UnComp);
    exec();
    return VJobName;
}

// Uses PrepareDir with an empty source and dmSepDrives, which gives the mode of separate files,
// the one a server allows, and then adds the server.
QString TVerifyDialog::VerifyFTP(const TFtpParams &AFtpPar, const QString &BuTask, const QString &ADest,
                                 const QString &DriveId)
{
    PrepareDir(BuTask, QString(), QString(), ADest, DriveId, dmSepDrives, false);
    m_task.FtpPar = AFtpPar;
    // Treated like the source folder in PrepareDir, on the copy in m_task; the caller's parameters
    // stay unchanged.
    m_task.FtpPar.Directory = StripPlaceholderPath(AFtpPar.Directory);
    m_task.VfFtp = true;
    edtFtp->setText(GetFtpUrl(m_task.FtpPar));
    setFtpSource(true);
    setEditStatus(esNew);
    exec();
    return VJobName;
}

// Opens a task file in the dialog and returns the name of the file it was left with.
QString TVerifyDialog::VerifyTask(const QString &VerFile)
{
    if (isVisible()) {
        // Handed over by a second start while the dialog is shown.
        TakeTaskIntoOpenDialog(this, m_running, [this] { return QuerySave(); },
                               [this, &VerFile] { return ReadTaskFile(VerFile); });
        return VJobName;
    }
    // A file that cannot be read has already been reported by ReadTaskFile; the dialog opens all
    // the same.
    ReadTaskFile(VerFile);
    exec();
    return VJobName;
}

bool TVerifyDialog::ReadTaskFile(const QString &AFileName)
{
    // The dialog's own settings are put aside once, before the first task comes in.
    if (!m_loadedTask)
        SaveOptions();
    // Reads into a task of its own, so a failed read leaves the controls, VJobName and the edit
    // state as they were.
    TVerifyTask t;
    if (!t.ReadTaskFile(AFileName, GetActionLogMode(LogVerifyRuns))) {
        ErrorDialog(SafeFormat(QStringLiteral("File\r\n\"%s\"\r\nnot found!"), AFileName));
        return false;
    }
    VJobName = AFileName;
    m_loadedTask = true;
    controlsFromTask(t);
    setWindowTitle(verifyCaption(AFileName));
    setEditStatus(esSaved);
    return true;
}

// Saves the current values as a task file, which from then on is the dialog's task. If none was in
// use, the values are put aside first, so that closing returns to them without the mail mode,
// account and log name that belong to the task.
bool TVerifyDialog::WriteTaskFile(const QString &AFileName)
{
    if (!m_loadedTask)
        SaveOptions();
    m_loadedTask = true;
    if (!Task().WriteTaskFile(AFileName)) {
        // A failed save keeps the task marked as changed: nothing was kept.
        ErrorDialog(QStringLiteral("Could not write file: \"%1\"").arg(AFileName));
        setEditStatus(esChanged);
        return false;
    }
    VJobName = AFileName;
    setWindowTitle(verifyCaption(AFileName));
    setEditStatus(esSaved);
    return true;
}

// Asks whether a changed task is to be saved and returns 0 or 1 to go on, 2 to stay. openTask,
// done() and a task handed over to the open dialog ask here first.
int TVerifyDialog::QuerySave()
{
    // QuerySaveTask gets a copy, because the save function it calls sets m_editStatus itself.
    TEditStatus status = m_editStatus;
    const int answer = QuerySaveTask(status, VJobName, _("Save verify task") + QLatin1Char('?'),
                                     [this] { return VJobName.isEmpty() ? saveTaskAs() : WriteTaskFile(VJobName); });
    // Takes over the copy only while the member is still esChanged, as after No for a task with a
    // file. After a successful save the member is already esSaved, and a copy still at esChanged
    // must not undo that.
    if (status != m_editStatus && m_editStatus == esChanged)
        setEditStatus(status);
    return answer;
}

// Only the answer 2 stops the loading. False also covers a cancelled file choice and a file that
// cannot be read; ScheduleTaskFile gets this result.
bool TVerifyDialog::openTask()
{
    if (QuerySave() > 1)
        return false;
    const QString name = ChooseFile(QStringLiteral("Load verify task"), ProgramEnvironment()->TaskDir,
                                    QStringLiteral("Verify tasks (*.vfj);;all (*)"), false);
    return !name.isEmpty() && ReadTaskFile(name);
}

// Starts at the current task file, or in the task folder when there is none. TaskFileName
// completes the name, so "daily" is written as "daily.vfj", and it passes a cancelled choice on as
// an empty name.
bool TVerifyDialog::saveTaskAs()
{
    const QString name = TaskFileName(ChooseFile(QStringLiteral("Save verify task"),
                                                 VJobName.isEmpty() ? ProgramEnvironment()->TaskDir : VJobName,
                                                 QStringLiteral("Verify tasks (*.vfj);;all (*)"), true),
                                      QStringLiteral("vfj"));
    return !name.isEmpty() && WriteTaskFile(name);
}

// What the button opens depends on location and mode: the server settings for FTP, a folder choice
// for separate files, a file choice for the zip modes.
void TVerifyDialog::chooseSource()
{
    if (rbFtp->isChecked()) {
        if (EditFtpLocation(m_task.FtpPar, edtFtp))
            changed();
        return;
    }
    if (m_verifyMode == 0) {
        QString dir = cbSource->currentText();
        if (BrowseForDirectory(QStringLiteral("Select directory for verification"), false, false, GetDocumentsDir(), dir)) {
            AddToComboHistory(cbSource, dir);
            changed();
        }
        return;
    }
    const QString title = m_verifyMode == 1 ? QStringLiteral("Select zip archive in root folder for verification")
                                            : QStringLiteral("Select zip archive for verification");
    const QString name = ChooseFile(title, cbSource->currentText(), QStringLiteral("Zip archives (*.zip);;all (*)"), false);
    if (name.isEmpty()) {
        cbSource->setEditText(QString());
    } else {
        AddToComboHistory(cbSource, name);
        // Filled only while empty, so a base handed over by PrepareDir stays. For
        // "D:/backup/Docs.zip" it becomes "D:/backup".
        if (m_verifyMode == 1 && m_task.ZipBase.isEmpty())
            m_task.ZipBase = QFileInfo(name).path();
    }
    changed();
}

void TVerifyDialog::chooseDest()
{
    QString dir = cbDest->currentText();
    if (BrowseForDirectory(QStringLiteral("Select directory to compare with"), false, false, GetDocumentsDir(), dir)) {
        AddToComboHistory(cbDest, dir);
        changed();
    }
}

// Starts the check with the current values and blocks until it has ended. False means that it was
// not started for lack of a folder; true says nothing about the outcome, which is kept in
// m_exitCode and m_lastResult.
bool TVerifyDialog::StartClick()
{
    m_exitCode = ExitCodeNumber(TExitCode::Success);
    // Starting a prepared check makes it a changed task, which also enables the Save button.
    if (m_editStatus == esNew)
        setEditStatus(esChanged);
    const TVerifyTask task = Task();
    // With FTP the location is not in cbSource, so the folder check is left out.
    if (!task.VfFtp && !CheckRunFolders(cbSource, cbDest, task.Origin, _("Please specify the directory to be verified!"),
                                        _("Please specify the directory used for verification!")))
        return false;
    // Control, host and fallback services are used by reference during the run and therefore live
    // in this function until it is over.
    TRunControl control;
    TRunHost host;
    TMainFormServices fallback;
    // VerifyTask passes this flag on, so a task handed over by a second start is refused during
    // the run. The rollback clears it on every way out of the function.
    const QScopedValueRollback running(m_running, true);
    // The entry of the command line: the same run log, mail report, progress and end display.
    // "Log" at its end shows the log once the run is over, as after a restore or a cleanup.
    QString logFile;
    bool logRequested = false;
    const TBuResult result = RunInProgressWindow(Services ? Services : &fallback, control, [&](TRunUi &ui) {
        TVerifyJob job(host, ui, control);
        job.SetLogSettings(ProgramLogSettings());
        const TBuResult jobResult = job.StartTask(task, VJobName, 0, iaPrompt);
        // The job ends with this lambda, so the name of its log has to be fetched now.
        logFile = job.LastLogFile();
        return jobResult;
    }, &logRequested);
    m_exitCode = host.ExitCode();
    m_lastResult = result;
    if (logRequested && !logFile.isEmpty())
        ShowRunLogBeside(logFile);
    // The local host above served the run and its exit code; the action wanted afterwards goes to
    // Host, which may be null and is then replaced inside.
    PerformDialogAction(Host, result);
    return true;
}

// Every way of closing through accept or reject ends here. A save question answered with "stay"
// returns without the base class call, which keeps the dialog open.
void TVerifyDialog::done(int r)
{
    if (QuerySave() >= 2)
        return;
    // Brings back the dialog's own settings before it closes, so the next use does not start with
    // those of the task.
    if (m_loadedTask)
        RestoreOptions();
    TModalDialog::done(r);
}

// Asks DialogInstance instead of VerifyDialog(), so a dialog not used so far is not created just
// to be moved.
void ResetVerifyPosition()
{
    if (TVerifyDialog *d = DialogInstance<TVerifyDialog>())
        d->move(50, 50);
}

// The first call creates the dialog and loads its settings through Init; later calls return the
// same one. It is deleted when the application is about to quit, so references to it must not be
// kept beyond that.
TVerifyDialog &VerifyDialog()
{
    return ProgramDialog<TVerifyDialog>([](TVerifyDialog &d) { d.Init(IniName); });
}

QString NewVerifyTask(const QString &BuTask)
{
    return VerifyDialog().VerifyNew(BuTask);
}

QString EditVerifyTask(const QString &VerFile)
{
    return VerifyDialog().VerifyTask(VerFile);
}

QString VerifyBackupDir(const QString &BuTask, const QString &ASource, const QString &ABase, const QString &ADest,
                        const QString &DriveId, int DestMode, bool UnComp)
{
    return VerifyDialog().VerifyDir(BuTask, ASource, ABase, ADest, DriveId, DestMode, UnComp);
}

QString VerifyBackupFtp(const TFtpParams &AFtpPar, const QString &BuTask, const QString &ADest, const QString &DriveId)
{
    return VerifyDialog().VerifyFTP(AFtpPar, BuTask, ADest, DriveId);
}

// Writes the settings ahead of the program's end if the dialog was ever used. Saving has to come
// first, as the dialog writes nothing after ForgetIni.
void SaveVerifySettings()
{
    if (TVerifyDialog *d = DialogInstance<TVerifyDialog>()) {
        d->SaveToIni();
        d->ForgetIni(); // nothing more is written at its end
    }
}

} // namespace kv

#include "moc_VerifyDlg.cpp"
