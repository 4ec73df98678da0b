/*
 * Lets the user set up, load, save and start a restore task. m_task holds the whole task and the
 * widgets a part of it: controlsFromTask pushes a task into both, Task lays the widgets' values
 * over a copy of m_task. User edits go through changed, which marks the task as unsaved unless
 * m_loading is set. The first task file read or written puts the dialog's own settings aside in
 * ROptions, and done brings them back through RestoreOptions. Init has to name the ini file before
 * SaveToIni writes anything.
 */
#include "restore/dialogs/RestoreDlg.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/Placeholders.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/InitProg.h"
#include "foundation/text/ExtSysUtils.h"
#include "restore/dialogs/RestBakDlg.h"
#include "foundation/text/GnuGetText.h"
#include "foundation/volumes/VolumePaths.h"
#include "restore/dialogs/AgeGroup.h"
#include "restore/dialogs/RestoreRules.h"
#include "restore/dialogs/TaskDialogParts.h"
#include "ui/viewer/LogView.h"
#include "restore/restorerun/RestoreEntry.h"
#include "restore/restorerun/RestoreRun.h"
#include "ui/RunWindowUi.h"
#include "ui/ZeigFortschritt.h"
#include "ui/browser/ShellDirDlg.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/FilterDlg.h"
#include "ui/dialogs/TimeCompareDlg.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/HistoryCombo.h"
#include "ui/widgets/ListWidgetUtils.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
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

#include <optional>

namespace kv {

namespace {

// The restore task keeps its security-copy choice as two switches; the dialog edits the common record.
TSecSettings RestoreSecToSettings(const TRestoreSecCopies &ACopies)
{
    // Members of TSecSettings that the restore task has no counterpart for keep their defaults.
    // IncludeDirs without IncludeFiles gives a set with ssDirs alone.
    TSecSettings s;
    s.DirPrefix = ACopies.DirPrefix;
    s.FileSuffix = ACopies.FileSuffix;
    if (ACopies.IncludeDirs)
        s.Selection.include(ssDirs);
    if (ACopies.IncludeFiles)
        s.Selection.include(ssFiles);
    return s;
}

TRestoreSecCopies SettingsToRestoreSec(const TSecSettings &ASettings)
{
    // The values follow the member order of TRestoreSecCopies: folder switch, file switch, prefix,
    // suffix. Each pair has one type, so a swap would compile without a word; defaultSecCopies
    // relies on the same order.
    return {ASettings.Selection.contains(ssDirs), ASettings.Selection.contains(ssFiles), ASettings.DirPrefix,
            ASettings.FileSuffix};
}

constexpr char RestoreSection[] = "Restore";
// The position is the value of the task's Overwrite field and the button's id in OverwriteGroup,
// so the order is part of what the ini file stores.
const char *const OverwriteItems[] = {"all existing files", "existing files when older", "no existing files"};

QString taskDir()
{
    return ProgramEnvironment()->TaskDir;
}

TKvSettings programSettings()
{
    // Handed out by value: callers read single fields, and a change to the result does not reach
    // the program's settings.
    return ProgramEnvironment()->ProgramSettings;
}

// The security copies of a fresh dialog: both kinds taken, prefixes and suffixes of the program.
void defaultSecCopies(TRestoreTask &ATask)
{
    const TKvSecCopySettings s = programSettings().SecCopySettings;
    ATask.BakSec = {true, true, s.BakPrefix, s.BakSuffix};
    ATask.SyncSec = {true, true, s.SyncPrefix, s.SyncSuffix};
}

// One line for each included kind, or "Ignore" when both are off. Folders alone with the prefix
// "old" give: Directories with prefix "old". Placeholders in a prefix or suffix are shown as they
// were typed.
QString secText(const TRestoreSecCopies &ASec)
{
    if (!ASec.IncludeDirs && !ASec.IncludeFiles)
        return _("Ignore");
    QStringList lines;
    if (ASec.IncludeDirs)
        lines << SafeFormat(_("%s with prefix \"%s\""), _("Directories"), ASec.DirPrefix);
    if (ASec.IncludeFiles)
        lines << _("Files with suffix \"%s\"").replace(QLatin1String("%s"), ASec.FileSuffix);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Group boxes and page stacks come before the controls they are parent of, and the header has to
// declare them in that order too. The buttons missing from this list are made by
// createToolButtons.
TRestoreDialog::TRestoreDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      gbSource(new QGroupBox(this)),
      rbLocal(new QRadioButton(gbSource)),
      rbFtp(new QRadioButton(gbSource)),
      pcSource(new QStackedWidget(gbSource)),
      cbSource(new THistoryCombo(pcSource)),
      edtFtp(new QLineEdit(pcSource)),
      btSource(new TNxButton(gbSource)),
      rbSingle(new QRadioButton(gbSource)),
      rbFolderZip(new QRadioButton(gbSource)),
      rbZip(new QRadioButton(gbSource)),
      gbDest(new QGroupBox(this)),
      rbtOrigin(new QRadioButton(gbDest)),
      rbtSelect(new QRadioButton(gbDest)),
      pcDest(new QStackedWidget(gbDest)),
      lbOrigin(new QLabel(pcDest)),
      bbtDriveId(new TNxButton(gbDest)),
      cbDest(new THistoryCombo(pcDest)),
      btDest(new TNxButton(gbDest)),
      lbUnpack(new QLabel(gbDest)),
      GzUnPackCB(new QCheckBox(gbDest)),
      ZipUnpackCB(new QCheckBox(gbDest)),
      cbDecrypt(new QCheckBox(gbDest)),
      cbEmptyDirs(new QCheckBox(gbDest)),
      cbResArchive(new QCheckBox(gbDest)),
      cbSync(new QCheckBox(gbDest)),
      gbOptions(new QGroupBox(this)),
      cbCreationTime(new QCheckBox(gbOptions)),
      cbPerms(new QCheckBox(gbOptions)),
      cbSummary(new QCheckBox(gbOptions)),
      cbJunctions(new QCheckBox(gbOptions)),
      cbAltStreams(new QCheckBox(gbOptions)),
      gbAge(new TAgeGroup(this)),
      OverwriteRG(new QGroupBox(this)),
      OverwriteGroup(new QButtonGroup(this)),
      gbFilter(new QGroupBox(this)),
      FilterText(new QLabel(gbFilter)),
      FilterBtn(new TNxButton(gbFilter)),
      gbBakFiles(new QGroupBox(this)),
      laBakSec(new QLabel(gbBakFiles)),
      lasyncSec(new QLabel(gbBakFiles)),
      lbProt(new QLabel(this)),
      cbMail(new QCheckBox(this)),
      MailBtn(new TNxButton(this)),
      bbPassword(new TNxButton(this)),
      bbtStart(new TNxButton(this)),
      LoadBtn(new TNxButton(this)),
      SaveAsBtn(new TNxButton(this)),
      SaveBtn(new TNxButton(this)),
      bbtBack(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TRestoreDialog"));
    setHelpTopic(QStringLiteral("kv-restore.html"));
    const std::pair<QObject *, const char *> names[] = {
        {gbSource, "gbSource"}, {rbLocal, "rbLocal"}, {rbFtp, "rbFtp"}, {pcSource, "pcSource"},
        {cbSource, "cbSource"}, {edtFtp, "edtFtp"}, {btSource, "btSource"}, {rbSingle, "rbSingle"},
        {rbFolderZip, "rbFolderZip"}, {rbZip, "rbZip"}, {gbDest, "gbDest"}, {rbtOrigin, "rbtOrigin"},
        {rbtSelect, "rbtSelect"}, {pcDest, "pcDest"}, {lbOrigin, "lbOrigin"}, {bbtDriveId, "bbtDriveId"},
        {cbDest, "cbDest"}, {btDest, "btDest"}, {lbUnpack, "lbUnpack"}, {GzUnPackCB, "GzUnPackCB"},
        {ZipUnpackCB, "ZipUnpackCB"}, {cbDecrypt, "cbDecrypt"}, {cbEmptyDirs, "cbEmptyDirs"},
        {cbResArchive, "cbResArchive"}, {cbSync, "cbSync"}, {gbOptions, "gbOptions"},
        {cbCreationTime, "cbCreationTime"}, {cbPerms, "cbPerms"}, {cbSummary, "cbSummary"},
        {cbJunctions, "cbJunctions"}, {cbAltStreams, "cbAltStreams"}, {gbAge, "gbAge"},
        {OverwriteRG, "OverwriteRG"}, {gbFilter, "gbFilter"}, {FilterText, "FilterText"},
        {FilterBtn, "FilterBtn"}, {gbBakFiles, "gbBakFiles"}, {laBakSec, "laBakSec"}, {lasyncSec, "lasyncSec"},
        {lbProt, "lbProt"}, {cbMail, "cbMail"}, {MailBtn, "MailBtn"}, {bbPassword, "bbPassword"}, {bbtStart, "bbtStart"},
        {LoadBtn, "LoadBtn"}, {SaveAsBtn, "SaveAsBtn"}, {SaveBtn, "SaveBtn"}, {bbtBack, "bbtBack"}};
    for (const auto &[object, name] : names)
        object->setObjectName(QLatin1String(name));
    // These labels show text that is put together at run time, such as the user's own filter, so
    // they are marked as not to be translated.
    for (QWidget *w : {static_cast<QWidget *>(FilterText), static_cast<QWidget *>(laBakSec),
                       static_cast<QWidget *>(lasyncSec), static_cast<QWidget *>(lbProt)})
        w->setProperty("kvNoTranslate", true);

    gbSource->setTitle(QStringLiteral("Restore from"));
    rbLocal->setText(QStringLiteral("Local or network directory"));
    rbFtp->setText(QStringLiteral("FTP server directory"));
    cbSource->setEditable(true);
    cbSource->setToolTip(QStringLiteral("Directories"));
    // The address is shown only. It changes through EditFtpLocation or controlsFromTask, together
    // with m_task.Ftp, so text and record cannot drift apart by typing.
    edtFtp->setReadOnly(true);
    // The order makes the page numbers: 0 is the local source, 1 the FTP address. setFtpSource
    // relies on it.
    pcSource->addWidget(cbSource);
    pcSource->addWidget(edtFtp);
    pcSource->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pcDest->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The source kind and the layout are two choices in one group box.
    auto *kind = new QButtonGroup(this);
    // Radio buttons with one parent exclude each other by default. Without the two groups, picking
    // the FTP source would clear the choice of layout.
    kind->addButton(rbLocal);
    kind->addButton(rbFtp);
    auto *layout = new QButtonGroup(this);
    for (QRadioButton *b : {rbSingle, rbFolderZip, rbZip})
        layout->addButton(b);
    btSource->setText(QStringLiteral("..."));
    btSource->setToolTip(QStringLiteral("Select backup directory"));
    rbSingle->setText(QStringLiteral("Separated files"));
    rbFolderZip->setText(QStringLiteral("Zip archives per directory"));
    rbZip->setText(QStringLiteral("Single zip archive"));

    gbDest->setTitle(QStringLiteral("Restore to"));
    rbtOrigin->setText(QStringLiteral("Source directory"));
    rbtSelect->setText(QStringLiteral("Selected directory"));
    lbOrigin->setText(QStringLiteral("Only available if the backup destination was separated by drives"));
    lbOrigin->setWordWrap(true);
    bbtDriveId->setText(QStringLiteral("Settings"));
    cbDest->setEditable(true);
    btDest->setText(QStringLiteral("..."));
    // Page 0 is the note for the source directory, page 1 the field for a chosen one; the toggled
    // handler and controlsFromTask use these numbers.
    pcDest->addWidget(lbOrigin);
    pcDest->addWidget(cbDest);
    lbUnpack->setText(QStringLiteral("Uncompress:"));
    GzUnPackCB->setText(QStringLiteral("gz/gze"));
    ZipUnpackCB->setText(QStringLiteral("zip files"));
    cbDecrypt->setText(QStringLiteral("No decryption of *.enc files"));
    cbEmptyDirs->setText(QStringLiteral("Restore empty directories"));
    cbResArchive->setText(QStringLiteral("Reset changed mark"));
    cbSync->setText(QStringLiteral("Synchronize"));

    gbOptions->setTitle(QStringLiteral("Restore of"));
    cbCreationTime->setText(QStringLiteral("Creation time"));
    cbPerms->setText(QStringLiteral("File permissions"));
    cbSummary->setText(QStringLiteral("Document summaries"));
    cbJunctions->setText(QStringLiteral("Symbolic links"));
    cbAltStreams->setText(QStringLiteral("Extended attributes"));

    // Has to run before the layouts, which take in btnTools, btnTimeSettings, btnBakCopies, btnLog
    // and others made there, and before the translation of the form.
    createToolButtons();
    OverwriteRG->setTitle(QStringLiteral("Overwrite"));
    auto *overwrite = new QVBoxLayout(OverwriteRG);
    for (int i = 0; i < 3; ++i) {
        auto *b = new QRadioButton(QLatin1String(OverwriteItems[i]), OverwriteRG);
        b->setObjectName(QStringLiteral("OverwriteItem%1").arg(i));
        // The id equals the task's Overwrite value, so checkedId can be stored without a
        // conversion.
        OverwriteGroup->addButton(b, i);
        overwrite->addWidget(b);
    }
    overwrite->addWidget(btnTimeSettings);
    gbFilter->setTitle(QStringLiteral("File filter"));
    FilterBtn->setText(QStringLiteral("Filter"));
    gbBakFiles->setTitle(QStringLiteral("Take security copies into account"));
    gbBakFiles->setCheckable(true);
    gbBakFiles->setChecked(false);
    cbMail->setText(QStringLiteral("Send mail"));
    MailBtn->setText(QStringLiteral("Edit"));
    MailBtn->setToolTip(QStringLiteral("Settings for automatic E-Mail delivery after restore"));
    bbPassword->setText(QStringLiteral("Password"));
    bbPassword->setToolTip(QStringLiteral("Fixed password for restoring encrypted files"));
    bbtStart->setText(QStringLiteral("Show selected files\r\nand start restore").replace(QLatin1String("\r\n"), QLatin1String("\n")));
    LoadBtn->setText(QStringLiteral("Load"));
    SaveAsBtn->setText(QStringLiteral("Save as"));
    SaveBtn->setText(QStringLiteral("Save"));
    SetupImageButton(bbtBack, QStringLiteral("Close"), imlGlyphs, 1, mrCancel);
    bbtBack->SetCancel(true);

    // Layout: source and target on the left, options on the right, buttons below.
    auto *src = new QGridLayout(gbSource);
    src->addWidget(rbLocal, 0, 0);
    src->addWidget(rbFtp, 0, 1);
    src->addWidget(pcSource, 1, 0, 1, 2);
    src->addWidget(btSource, 1, 2);
    src->addWidget(btnTools, 1, 3);
    src->addWidget(rbSingle, 2, 0);
    src->addWidget(rbFolderZip, 2, 1);
    src->addWidget(rbZip, 3, 0);
    auto *dst = new QGridLayout(gbDest);
    dst->addWidget(rbtOrigin, 0, 0);
    dst->addWidget(rbtSelect, 0, 1);
    dst->addWidget(pcDest, 1, 0, 1, 2);
    dst->addWidget(btDest, 1, 2);
    dst->addWidget(bbtDriveId, 0, 2);
    dst->addWidget(lbUnpack, 2, 0);
    auto *unpack = new QHBoxLayout;
    unpack->addWidget(GzUnPackCB);
    unpack->addWidget(ZipUnpackCB);
    dst->addLayout(unpack, 2, 1, 1, 2);
    dst->addWidget(cbDecrypt, 3, 0, 1, 3);
    dst->addWidget(cbEmptyDirs, 4, 0);
    dst->addWidget(cbResArchive, 4, 1, 1, 2);
    dst->addWidget(cbSync, 5, 0);
    auto *opts = new QVBoxLayout(gbOptions);
    for (QCheckBox *c : {cbCreationTime, cbPerms, cbSummary, cbJunctions, cbAltStreams})
        opts->addWidget(c);
    auto *filter = new QHBoxLayout(gbFilter);
    filter->addWidget(FilterText, 1);
    filter->addWidget(FilterBtn);
    auto *sec = new QVBoxLayout(gbBakFiles);
    sec->addWidget(laBakSec);
    sec->addWidget(lasyncSec);
    sec->addWidget(btnBakCopies, 0, Qt::AlignRight);
    auto *left = new QVBoxLayout;
    left->addWidget(gbSource);
    left->addWidget(gbDest);
    left->addWidget(gbFilter);
    auto *right = new QVBoxLayout;
    right->addWidget(gbAge);
    right->addWidget(OverwriteRG);
    right->addWidget(gbOptions);
    right->addWidget(gbBakFiles);
    auto *columns = new QHBoxLayout;
    columns->addLayout(left, 3);
    columns->addLayout(right, 2);
    auto *logRow = new QHBoxLayout;
    logRow->addWidget(lbProt, 1);
    logRow->addWidget(btnLog);
    logRow->addWidget(bbtShowLog);
    logRow->addWidget(cbMail);
    logRow->addWidget(MailBtn);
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
    main->addLayout(logRow);
    main->addLayout(buttons);
    connectModalButtons();

    // The base for everything the widgets do not show. It must be complete before controlsFromTask
    // displays it at the end of this constructor.
    m_task = TRestoreTask();
    defaultSecCopies(m_task);
    m_task.DriveId = programSettings().OtherSettings.DefDriveId;
    // Set while nothing is connected yet, so the toggled handler of rbtOrigin cannot run on a
    // half-built form. controlsFromTask puts the task's own values over these.
    rbSingle->setChecked(true);
    rbLocal->setChecked(true);
    rbtSelect->setChecked(true);
    pcDest->setCurrentIndex(1);
    OverwriteGroup->button(2)->setChecked(true);

    // clicked comes from the user only, not from setChecked. That is why SetRestoreMode can check
    // these buttons itself without being called again.
    connect(rbSingle, &QRadioButton::clicked, this, [this] { SetRestoreMode(rlSeparate); });
    connect(rbFolderZip, &QRadioButton::clicked, this, [this] { SetRestoreMode(rlZipPerFolder); });
    connect(rbZip, &QRadioButton::clicked, this, [this] { SetRestoreMode(rlSingleZip); });
    connect(gbAge, &TAgeGroup::Changed, this, [this] { changed(); });
    connect(rbLocal, &QRadioButton::clicked, this, [this] { setFtpSource(false); changed(); });
    connect(rbFtp, &QRadioButton::clicked, this, [this] {
        // The server must be set up first; without it the source stays local.
        const bool ftp = EditFtpLocation(m_task.Ftp, edtFtp);
        // The click has already checked rbFtp, so a refusal has to check rbLocal again;
        // setFtpSource does both. The task counts as changed only when a server was accepted.
        setFtpSource(ftp);
        if (ftp)
            changed();
    });
    // toggled is used instead of clicked because SetRestoreMode also switches to rbtSelect by
    // code, and the page has to follow then too.
    connect(rbtOrigin, &QRadioButton::toggled, this, [this](bool on) {
        pcDest->setCurrentIndex(on ? 0 : 1);
        changed();
    });
    connect(OverwriteGroup, &QButtonGroup::idClicked, this, [this](int id) {
        // Only choice 1, "existing files when older", compares times; the other two have no use
        // for a tolerance.
        btnTimeSettings->setEnabled(id == 1);
        changed();
    });
    connect(btSource, &QPushButton::clicked, this, [this] { chooseSource(); });
    connect(bbtDriveId, &QPushButton::clicked, this, [this] { EditDriveIdent(bbtDriveId, m_task.DriveId); });
    connect(btDest, &QPushButton::clicked, this, [this] { chooseDest(); });
    connect(FilterBtn, &QPushButton::clicked, this, [this] { editFilter(); });
    connect(bbPassword, &QPushButton::clicked, this, [this] { editPassword(); });
    connect(gbBakFiles, &QGroupBox::clicked, this, [this] { showSecCopies(); changed(); });
    // This signal also comes when code sets the text. During controlsFromTask, m_loading keeps
    // such a change from marking the task as unsaved.
    connect(cbSource, &QComboBox::editTextChanged, this, [this] { changed(); });
    connect(cbDest, &QComboBox::editTextChanged, this, [this] { changed(); });
    // The mail controls get functions and not values, because controlsFromTask replaces m_task as
    // a whole and a copy would go stale. The clamp brings an odd number from a task file into the
    // range of TMailMode.
    ConnectMailControls(cbMail, MailBtn,
                        {[this] { return QStringLiteral("Restore task: ") + QFileInfo(RJobName).completeBaseName(); },
                         [this]() -> TMailData & { return m_task.MailData; },
                         [this] { return TMailMode(std::clamp(m_task.SendMail, int(mmNone), int(mmError))); },
                         [this](TMailMode AMode) { m_task.SendMail = int(AMode); }, [this] { changed(); }});
    // These boxes need no more than the change mark: Task reads their state when it is asked for.
    for (QCheckBox *c : {GzUnPackCB, ZipUnpackCB, cbDecrypt, cbEmptyDirs, cbResArchive, cbSync, cbCreationTime,
                         cbPerms, cbSummary, cbJunctions, cbAltStreams})
        connect(c, &QCheckBox::clicked, this, [this] { changed(); });
    connect(bbtStart, &QPushButton::clicked, this, [this] { StartClick(); });
    connect(LoadBtn, &QPushButton::clicked, this, [this] { loadTaskDialog(); });
    connect(SaveAsBtn, &QPushButton::clicked, this, [this] { saveTaskDialog(); });
    // Without a file name there is nothing to overwrite, so Save then acts as Save as.
    connect(SaveBtn, &QPushButton::clicked, this, [this] {
        if (RJobName.isEmpty())
            saveTaskDialog();
        else
            WriteTaskFile(RJobName);
    });
    // Both file choices go through this function member, so it can be replaced as a whole. An
    // empty result means cancelled, and both callers rely on that.
    ChooseTaskFile = [this](const QString &ATitle, const QString &AStart, bool ASave) {
        const QString filter = QStringLiteral("Restore tasks (*.rsj);;all (*)");
        return ASave ? QFileDialog::getSaveFileName(this, ATitle, AStart, filter)
                     : QFileDialog::getOpenFileName(this, ATitle, AStart, filter);
    };
    // Follows all fixed texts, including those of createToolButtons, and precedes
    // controlsFromTask, which writes the run-time texts.
    TranslateComponent(this, QLatin1String(DefaultTextDomain));
    // Shows the defaults. The status is set afterwards so that a form nobody has touched does not
    // ask to be saved.
    controlsFromTask(m_task);
    setEditStatus(esSaved);
}

// Makes the buttons that are not in the constructor's initialiser list and connects them. The
// handlers use members such as LoadBtn and cbSource, which exist by then.
void TRestoreDialog::createToolButtons()
{
    btnTools = new TNxButton(gbSource);
    btnTimeSettings = new TNxButton(OverwriteRG);
    bbtShowLog = new TNxButton(this);
    btnLog = new TNxButton(this);
    btnLog->setObjectName(QStringLiteral("btnLog"));
    btnLog->setText(QStringLiteral("Settings"));
    btnLog->setToolTip(QStringLiteral("Log settings"));
    bbtInfo = new TNxButton(this);
    btnSchedTask = new TNxButton(this);
    const std::pair<QObject *, const char *> names[] = {{btnTools, "btnTools"}, {btnTimeSettings, "btnTimeSettings"},
                                                        {bbtShowLog, "bbtShowLog"}, {bbtInfo, "bbtInfo"}, {btnSchedTask, "btnSchedTask"}};
    for (const auto &[object, name] : names)
        object->setObjectName(QLatin1String(name));
    btnTools->setText(QStringLiteral("..."));
    btnTools->setToolTip(QStringLiteral("Tools"));
    pmDest = CreateLocationMenu(this, cbSource, [this] { editAccount(); });
    btnTimeSettings->setText(QStringLiteral("Time-comparison settings"));
    bbtShowLog->setText(QStringLiteral("Show"));
    bbtShowLog->setToolTip(QStringLiteral("Show log file"));
    bbtInfo->setText(QStringLiteral("Version info"));
    // popup wants screen coordinates, so the button's lower left corner is mapped to them and the
    // menu opens right below the button.
    connect(btnTools, &QPushButton::clicked, this,
            [this] { pmDest->popup(btnTools->mapToGlobal(btnTools->rect().bottomLeft())); });
    connect(btnTimeSettings, &QPushButton::clicked, this, [this] { editTimeTolerance(); });
    connect(btnLog, &QPushButton::clicked, this, [this] {
        // The log fields have no widgets of their own: they are edited directly in m_task, from
        // where Task carries them on. Only the label needs refreshing here.
        if (!EditTaskLogSettings(LoadBtn, lkRestore, !RJobName.isEmpty(), m_task.LogFile, m_task.LogName))
            return;
        lbProt->setText(LogModeText(m_task.LogFile));
        changed();
    });
    btnBakCopies = new TNxButton(gbBakFiles);
    btnBakCopies->setObjectName(QStringLiteral("btnBakCopies"));
    btnBakCopies->setText(QStringLiteral("Settings"));
    btnBakCopies->setToolTip(QStringLiteral("Settings to take security copies into account"));
    connect(btnBakCopies, &QPushButton::clicked, this, [this] {
        // The dialog works on converted copies, and m_task takes them over only after OK.
        // BuJobName, set by PrepareDir, is where its import starts.
        TSecSettings bak = RestoreSecToSettings(m_task.BakSec);
        TSecSettings sync = RestoreSecToSettings(m_task.SyncSec);
        if (!ShowRestBakDialog(taRestore, QStringLiteral("Take security copies into account on restore"), bak, sync,
                               BuJobName))
            return;
        m_task.BakSec = SettingsToRestoreSec(bak);
        m_task.SyncSec = SettingsToRestoreSec(sync);
        showSecCopies();
        changed();
    });
    connect(bbtShowLog, &QPushButton::clicked, this, [this] { ShowTaskLog(m_task.LogName, RJobName); });
    connect(bbtInfo, &QPushButton::clicked, this, [] { ShowVersionInfo(); });
    btnSchedTask->setText(QStringLiteral("Scheduled tasks"));
    btnSchedTask->setEnabled(ScheduleWizardAvailable());
    connect(btnSchedTask, &QPushButton::clicked, this, [this] {
        // A task that is in the form under a name is written again, otherwise a name is asked for.
        // RJobName alone would not tell, as it keeps its value after RestoreOptions while
        // m_loadedTask goes back to false.
        ScheduleTaskFile(
            sched::paRestore, [this] { return m_loadedTask && !RJobName.isEmpty() ? WriteTaskFile(RJobName) : saveTaskDialog(); },
            [this] { return loadTaskDialog(); }, [this] { return RJobName; });
    });
}

void TRestoreDialog::editAccount()
{
    // Copies are edited, so a cancelled dialog leaves the stored account as it was.
    QString user = m_task.UserName;
    QString pwd = QString::fromLatin1(m_task.UserPwd); // as the run hands it to the share
    if (!EditLocationAccount(QStringLiteral("Restore files"), cbSource->currentText(), user, pwd))
        return;
    m_task.UserName = user;
    m_task.UserPwd = pwd.toLatin1();
    changed();
}

void TRestoreDialog::editTimeTolerance()
{
    // The tolerance and the daylight-saving switch are passed from m_task directly; no widget of
    // this form shows them, so nothing else has to be updated.
    if (ShowTimeToleranceDialog(btnTimeSettings->mapToGlobal(btnTimeSettings->rect().bottomLeft()), m_task.Timespan,
                                m_task.IgnoreDst))
        changed();
}

TRestoreDialog::~TRestoreDialog()
{
    // The settings are written when the object goes, not at each closing. The widgets can still be
    // read here, because Qt deletes the children in the base class destructor, after this body.
    SaveToIni();
}

// The title takes the file name without folder and last extension: "/tasks/daily.rsj" gives
// "Restore files from backup - daily", and without a file the title stands alone.
QString TRestoreDialog::caption(const QString &AFileName) const
{
    const QString title = _("Restore files from backup");
    return AFileName.isEmpty() ? title : title + QStringLiteral(" - ") + QFileInfo(AFileName).completeBaseName();
}

// All status changes have to come through here, or the Save button no longer matches m_editStatus.
// Only esChanged enables it; a task that is esNew cannot be saved with it until something changes.
void TRestoreDialog::setEditStatus(TEditStatus AStatus)
{
    m_editStatus = AStatus;
    SaveBtn->setEnabled(AStatus == esChanged);
}

// The start button depends on what the fields hold, so it is refreshed during loading as well. The
// status stands for edits by the user and is left alone then.
void TRestoreDialog::changed()
{
    updateStartButton();
    if (!m_loading)
        setEditStatus(esChanged);
}

void TRestoreDialog::updateStartButton()
{
    // isHidden is true only for a widget hidden on purpose, whereas isVisible is false for every
    // control until the dialog is shown. The button state is therefore right before the first show
    // too. For a single zip the choice is hidden, and a target folder is required.
    const bool origin = rbtOrigin->isChecked() && !rbtOrigin->isHidden();
    bbtStart->setEnabled(origin || !cbDest->currentText().trimmed().isEmpty());
}

// Works once: when an ini name is set, later calls return at once and cannot overwrite what is in
// the form. An empty name is not taken.
void TRestoreDialog::Init(const QString &AIniName)
{
    if (!m_iniName.isEmpty() || AIniName.isEmpty())
        return;
    m_iniName = AIniName;
    const TMemIniFile ini(AIniName);
    // The histories are loaded first, because controlsFromTask adds the stored source and target
    // to them and then sets the edit texts.
    cbSource->LoadFromIni(ini, QStringLiteral("RSource"));
    cbDest->LoadFromIni(ini, QStringLiteral("RDestination"));
    // Starts from the form's present values. Many of the reads below pass them as default, so a
    // missing key leaves such a field unchanged.
    TRestoreTask t = Task();
    const QString s = QLatin1String(RestoreSection);
    t.Source = ini.ReadString(s, QStringLiteral("Source"), t.Source);
    t.DestDir = ini.ReadString(s, QStringLiteral("DestDir"), t.DestDir);
    // The ini file can be edited by hand, so numbers that select a button or a mode are forced
    // into range: an Overwrite of 7 becomes 2, a TimeCount of 0 becomes 1.
    t.Overwrite = std::clamp(ini.ReadInteger(s, QStringLiteral("Overwrite"), t.Overwrite), 0, 2);
    t.Mode = std::clamp(ini.ReadInteger(s, QStringLiteral("Mode"), 0), 0, 11);
    t.TimeCount = std::clamp(ini.ReadInteger(s, QStringLiteral("TimeCount"), 1), 1, 999);
    t.RestoreMode = std::clamp(ini.ReadInteger(s, QStringLiteral("RestoreMode"), 0), 0, 2);
    t.Origin = ini.ReadBool(s, QStringLiteral("Origin"), false);
    t.UnCompress = ini.ReadInteger(s, QStringLiteral("UnCompress"), t.UnCompress);
    t.NoDecrypt = ini.ReadBool(s, QStringLiteral("NoDecrypt"), false);
    t.SecurityCopies = ini.ReadBool(s, QStringLiteral("SecurityCopies"), false);
    t.Regular = ini.ReadBool(s, QStringLiteral("Regular"), false);
    t.FilterMode = TFilterMode(std::clamp(ini.ReadInteger(s, QStringLiteral("FilterMode"), 0), 0, 2));
    t.Filter = ini.ReadString(s, QStringLiteral("Filter"), QString());
    t.Timespan = ini.ReadInteger(s, QStringLiteral("Timespan"), 2);
    t.IgnoreDst = ini.ReadBool(s, QStringLiteral("IgnoreDst"), false);
    t.DriveId = ini.ReadString(s, QStringLiteral("DriveId"), t.DriveId);
    controlsFromTask(t);
    // Reading the dialog's own settings is no edit, so nothing is left to save.
    setEditStatus(esSaved);
}

void TRestoreDialog::SaveToIni()
{
    // There is no name before Init has run, and then nothing may be written.
    if (m_iniName.isEmpty())
        return;
    // This is the state of the form. Once a loaded task has been closed, done has put ROptions
    // back, so the task's values do not become the dialog's own. Account and passwords are not
    // among the keys written.
    const TRestoreTask t = Task();
    TUnicodeIniFile ini(m_iniName, TUnicodeIniFile::Access::Write);
    const QString s = QLatin1String(RestoreSection);
    ini.WriteString(s, QStringLiteral("Source"), t.Source);
    ini.WriteString(s, QStringLiteral("DestDir"), t.DestDir);
    ini.WriteInteger(s, QStringLiteral("Overwrite"), t.Overwrite);
    ini.WriteInteger(s, QStringLiteral("Mode"), t.Mode);
    ini.WriteInteger(s, QStringLiteral("TimeCount"), t.TimeCount);
    ini.WriteString(s, QStringLiteral("Date"), t.Date.toString(Qt::ISODate));
    ini.WriteInteger(s, QStringLiteral("RestoreMode"), t.RestoreMode);
    ini.WriteBool(s, QStringLiteral("Origin"), t.Origin);
    ini.WriteInteger(s, QStringLiteral("UnCompress"), t.UnCompress);
    ini.WriteBool(s, QStringLiteral("NoDecrypt"), t.NoDecrypt);
    ini.WriteBool(s, QStringLiteral("SecurityCopies"), t.SecurityCopies);
    ini.WriteBool(s, QStringLiteral("Regular"), t.Regular);
    ini.WriteInteger(s, QStringLiteral("FilterMode"), int(t.FilterMode));
    ini.WriteString(s, QStringLiteral("Filter"), t.Filter);
    ini.WriteInteger(s, QStringLiteral("Timespan"), t.Timespan);
    ini.WriteBool(s, QStringLiteral("IgnoreDst"), t.IgnoreDst);
    ini.WriteString(s, QStringLiteral("DriveId"), t.DriveId);
    ini.DeleteKey(s, QStringLiteral("LogFile"));
    cbSource->SaveToIni(ini, QStringLiteral("RSource"), SectionErase::Yes);
    cbDest->SaveToIni(ini, QStringLiteral("RDestination"), SectionErase::Yes);
    (void)ini.Close();
}

// Callers must test m_loadedTask first. With a task already in the form, this would replace the
// dialog's own settings by the task's.
void TRestoreDialog::SaveOptions()
{
    ROptions = Task();
}

// Ends the work on a task file and shows the settings put aside by SaveOptions. RJobName is kept
// on purpose of the callers: RestoreDir and RestoreTask return it after exec, when this has
// already run.
void TRestoreDialog::RestoreOptions()
{
    m_loadedTask = false;
    TRestoreTask t = ROptions;
    // What only a task carries goes with it.
    t.Password.clear();
    t.CreationTime = t.CopyPermissions = t.CopySummary = t.CopyAltStreams = t.AllowJunctions = false;
    t.EmptyDirs = t.SyncMode = false;
    t.SendMail = int(mmNone);
    t.UserName.clear();
    t.UserPwd.clear();
    t.LogName.clear();
    t.ClearDest = false;
    controlsFromTask(t);
    setWindowTitle(caption(QString()));
    setEditStatus(esSaved);
}

// Begins with a copy of m_task, so fields without a widget such as Ftp, DriveId, Password,
// MailData and the log settings come through. A new field that does have a widget needs a line
// here and one in controlsFromTask.
TRestoreTask TRestoreDialog::Task() const
{
    TRestoreTask t = m_task;
    t.Source = cbSource->currentText().trimmed();
    t.DestDir = cbDest->currentText().trimmed();
    t.Origin = rbtOrigin->isChecked();
    // checkedId is -1 when no button is checked; the result then is 0, the first choice.
    t.Overwrite = std::max(OverwriteGroup->checkedId(), 0);
    t.Mode = gbAge->AgeMode();
    t.TimeCount = gbAge->TimeCount();
    t.Date = gbAge->Date();
    t.RestoreMode = m_restMode;
    t.CreationTime = cbCreationTime->isChecked();
    t.CopyPermissions = cbPerms->isChecked();
    t.AllowJunctions = cbJunctions->isChecked();
    t.CopySummary = cbSummary->isChecked();
    t.CopyAltStreams = cbAltStreams->isChecked();
    t.EmptyDirs = cbEmptyDirs->isChecked();
    t.ArchBit = cbResArchive->isChecked();
    t.SyncMode = cbSync->isChecked();
    // Two bits: gz is 1 and zip is 2, so both boxes give 3 and none gives 0.
    t.UnCompress = (GzUnPackCB->isChecked() ? 1 : 0) | (ZipUnpackCB->isChecked() ? 2 : 0);
    t.NoDecrypt = cbDecrypt->isChecked();
    t.SecurityCopies = gbBakFiles->isChecked();
    t.Regular = RFilter.Regular();
    t.FilterMode = RFilter.Mode();
    t.Filter = RFilter.Filter();
    t.FtpBackup = rbFtp->isChecked();
    // The check box decides whether mail is sent, m_task which kind. A stored mode 2 stays 2 while
    // the box is checked, a stored 0 becomes 1. Only the copy is changed, so clearing the box does
    // not lose the stored mode.
    if (!cbMail->isChecked())
        t.SendMail = 0;
    else if (t.SendMail == 0)
        t.SendMail = 1;
    return t;
}

void TRestoreDialog::controlsFromTask(const TRestoreTask &ATask)
{
    // Setting the widgets below fires their change signals. The flag keeps changed from marking
    // the task and setFtpSource from touching the archive box until everything is in place.
    m_loading = true;
    m_task = ATask;
    if (!ATask.Source.isEmpty())
        cbSource->AddItem(ATask.Source);
    cbSource->setEditText(ATask.Source);
    if (!ATask.DestDir.isEmpty())
        cbDest->AddItem(ATask.DestDir);
    cbDest->setEditText(ATask.DestDir);
    (ATask.Origin ? rbtOrigin : rbtSelect)->setChecked(true);
    // Set directly, because toggled does not fire when the radio button already has the wanted
    // state.
    pcDest->setCurrentIndex(ATask.Origin ? 0 : 1);
    if (QAbstractButton *b = OverwriteGroup->button(std::clamp(ATask.Overwrite, 0, 2)))
        b->setChecked(true);
    btnTimeSettings->setEnabled(ATask.Overwrite == 1);
    gbAge->SetTimeCount(ATask.TimeCount);
    gbAge->SetDate(ATask.Date);
    cbCreationTime->setChecked(ATask.CreationTime);
    cbPerms->setChecked(ATask.CopyPermissions);
    cbJunctions->setChecked(ATask.AllowJunctions);
    cbSummary->setChecked(ATask.CopySummary);
    cbAltStreams->setChecked(ATask.CopyAltStreams);
    cbEmptyDirs->setChecked(ATask.EmptyDirs);
    cbResArchive->setChecked(ATask.ArchBit);
    cbSync->setChecked(ATask.SyncMode);
    GzUnPackCB->setChecked(ATask.UnpackGz());
    ZipUnpackCB->setChecked(ATask.UnpackZip());
    cbDecrypt->setChecked(ATask.NoDecrypt);
    gbBakFiles->setChecked(ATask.SecurityCopies);
    RFilter.SetRegular(ATask.Regular);
    RFilter.SetMode(ATask.FilterMode);
    // A filter text that is refused must not end the load. An exception leaving this method would
    // keep m_loading set, and later edits would no longer mark the task as changed.
    try {
        RFilter.SetFilter(ATask.Filter);
    } catch (const std::exception &) {
        // the filter holds its match-all text then
    }
    cbMail->setChecked(ATask.SendMail != 0);
    edtFtp->setText(ATask.Ftp.Host.isEmpty() ? QString() : GetFtpUrl(ATask.Ftp));
    bbtDriveId->setToolTip(QStringLiteral("Volume folder = %1").arg(ATask.DriveId));
    gbAge->SetAgeMode(ATask.Mode);
    // Has to run while m_loading is still set: otherwise it would replace the task's ArchBit in
    // cbResArchive by the source kind.
    setFtpSource(ATask.FtpBackup);
    // Follows the source text and the check boxes, because it may cut an archive name down to its
    // folder and clears options that the source does not offer. The second argument suppresses the
    // change mark.
    SetRestoreMode(ATask.RestoreMode, true);
    lbProt->setText(LogModeText(ATask.LogFile));
    showSecCopies();
    showFilterText();
    m_loading = false;
}

// Fills the form for a new restore task from a backup task. The file name is cleared and
// m_loadedTask reset, so the first save asks for a name and puts the dialog's own settings aside.
void TRestoreDialog::PrepareDir(const QString &BuTask)
{
    const TRestorePreset p = RestorePresetFromBackupTask(BuTask, GetDocumentsDir(),
                                                         programSettings().OtherSettings.DefDriveId);
    BuJobName = p.BuJobName;
    RJobName.clear();
    m_loadedTask = false;
    // Options that the preset says nothing about stay as they are in the form.
    TRestoreTask t = Task();
    t.FtpBackup = p.Ftp;
    t.Ftp = p.FtpPar;
    // An FTP backup has its place in t.Ftp, so the local source is emptied and not left over from
    // earlier work.
    t.Source = p.Ftp ? QString() : StripPlaceholderPath(p.Source);
    t.DestDir = p.Target;
    t.Origin = p.Origin;
    t.RestoreMode = p.Layout;
    // The preset names one kind at most: 1 checks gz, 2 checks zip, any other value neither. The
    // sum 3 for both comes only from the form.
    t.UnCompress = p.Unpack == 1 ? 1 : p.Unpack == 2 ? 2 : 0;
    t.DriveId = WithDrivePlaceholder(p.DriveId);
    t.Mode = 0;
    controlsFromTask(t);
    setWindowTitle(caption(QString()));
    // Set for each new task, because the dialog object can outlive the day on which it was
    // created.
    gbAge->SetMaximumDate(QDate::currentDate());
    // Comes last, after the controls are filled. Save stays disabled until the first edit or start
    // turns the status into esChanged.
    setEditStatus(esNew);
}

// Blocks until the dialog is closed and returns the task file saved or loaded meanwhile, or an
// empty string when the user kept none.
QString TRestoreDialog::RestoreDir(const QString &BuTask)
{
    PrepareDir(BuTask);
    exec();
    return RJobName;
}

QString TRestoreDialog::RestoreTask(const QString &RestFile)
{
    if (isVisible()) {
        // Handed over by a second start while the dialog is shown.
        TakeTaskIntoOpenDialog(this, m_running, [this] { return QuerySave(); },
                               [this, &RestFile] { return ReadTaskFile(RestFile); });
        // No exec here: the dialog is open already, and the call that opened it is still waiting
        // for its end.
        return RJobName;
    }
    // A failed read has shown its message by now, so its result is not tested and the dialog opens
    // either way.
    ReadTaskFile(RestFile);
    exec();
    return RJobName;
}

bool TRestoreDialog::ReadTaskFile(const QString &AFileName)
{
    // The dialog's own settings are put aside once, before the first task comes in.
    if (!m_loadedTask)
        SaveOptions();
    // The file is read into a fresh task with default copies and the current drive identifier, so
    // a key it lacks does not take over a value from the task shown before. On failure the form
    // has not been touched.
    TRestoreTask t;
    defaultSecCopies(t);
    t.DriveId = m_task.DriveId;
    const TRestoreTaskLoad load = ReadRestoreTask(AFileName, t);
    if (!load.Ok) {
        ErrorDialog(load.Error);
        return false;
    }
    RJobName = AFileName;
    m_loadedTask = true;
    controlsFromTask(t);
    setWindowTitle(caption(AFileName));
    setEditStatus(esSaved);
    return true;
}

bool TRestoreDialog::WriteTaskFile(const QString &AFileName)
{
    // The first save turns the form into a task just as a load does, so the settings are put aside
    // here too and come back on closing.
    if (!m_loadedTask)
        SaveOptions();
    m_loadedTask = true;
    if (!WriteRestoreTask(AFileName, Task())) {
        // A failed save leaves the task marked as changed: nothing was kept.
        ErrorDialog(QStringLiteral("Could not write file: \"%1\"").arg(AFileName));
        setEditStatus(esChanged);
        return false;
    }
    // Taken over only after the file has been written: a failed Save as keeps the earlier name and
    // title.
    RJobName = AFileName;
    setWindowTitle(caption(AFileName));
    setEditStatus(esSaved);
    return true;
}

// Sets the backup layout and everything that hangs on it. ANoChange is for loading, where the
// controls must follow without an edit by the user.
void TRestoreDialog::SetRestoreMode(int AMode, bool ANoChange)
{
    m_restMode = std::clamp(AMode, 0, 2);
    (m_restMode == rlSeparate ? rbSingle : m_restMode == rlZipPerFolder ? rbFolderZip : rbZip)->setChecked(true);
    // A single archive gives no choice of target, so both buttons go. updateStartButton asks for
    // this hidden state, which is why it is called further down.
    rbtOrigin->setVisible(m_restMode < rlSingleZip);
    rbtSelect->setVisible(m_restMode < rlSingleZip);
    if (m_restMode != rlSeparate) {
        rbtSelect->setChecked(true);
    } else {
        // A separate-files backup is a folder: an archive name is cut to its folder.
        const QString source = cbSource->currentText();
        // For example "/backup/full.zip" becomes "/backup". The test ignores case, so "FULL.ZIP"
        // is cut as well.
        if (source.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
            cbSource->setEditText(QFileInfo(source).path());
    }
    // Both are called here without a condition, because changed, which also refreshes the start
    // button, is skipped when ANoChange is set.
    UpdateOptionControls();
    updateStartButton();
    if (!ANoChange)
        changed();
}

int TRestoreDialog::AgeMode() const
{
    return gbAge->AgeMode();
}

void TRestoreDialog::SetAgeMode(int AMode, bool ANoChange)
{
    gbAge->SetAgeMode(AMode);
    if (!ANoChange)
        changed();
}

// The rules depend on the layout, on the source kind and on the file system of the source folder.
// Code that changes one of them has to call this again, as setFtpSource, SetRestoreMode and
// chooseSource do.
void TRestoreDialog::UpdateOptionControls()
{
    const TRestoreOptionRules r = RestoreOptionRules(m_restMode, rbFtp->isChecked(), GetFileSystem(cbSource->currentText()));
    for (QWidget *w : {static_cast<QWidget *>(lbUnpack), static_cast<QWidget *>(GzUnPackCB),
                       static_cast<QWidget *>(ZipUnpackCB), static_cast<QWidget *>(cbSync)})
        w->setVisible(r.UnpackVisible);
    const std::pair<QCheckBox *, bool> enables[] = {{cbPerms, r.Perms}, {cbAltStreams, r.AltStreams},
                                                    {cbSummary, r.Summary}, {cbCreationTime, r.CreationTime},
                                                    {cbJunctions, r.Junctions}};
    // An option that is not offered is cleared as well as disabled, because Task reads the boxes
    // without asking whether they are enabled. The tick does not return when the option becomes
    // available again.
    for (const auto &[box, on] : enables) {
        box->setEnabled(on);
        if (!on)
            box->setChecked(false);
    }
    cbDecrypt->setVisible(r.LocalOnly);
    if (!r.LocalOnly)
        cbDecrypt->setChecked(false);
    gbBakFiles->setVisible(r.LocalOnly);
}

void TRestoreDialog::setFtpSource(bool AFtp)
{
    (AFtp ? rbFtp : rbLocal)->setChecked(true);
    pcSource->setCurrentIndex(AFtp ? 1 : 0);
    gbBakFiles->setVisible(!AFtp);
    cbSync->setVisible(!AFtp);
    btSource->setToolTip(AFtp ? QStringLiteral("Select backup directory on FTP server") : QStringLiteral("Select backup directory"));
    // When the user switches the source, the archive box follows it: on for FTP, off for local.
    // During loading the value from the task stands.
    if (!m_loading)
        cbResArchive->setChecked(AFtp);
    // Last, because the rules read rbFtp, which was set at the top.
    UpdateOptionControls();
}

void TRestoreDialog::showSecCopies()
{
    // Only the display changes here. Prefixes and suffixes stay in m_task while the group is
    // unchecked and appear again when it is checked.
    for (QLabel *l : {laBakSec, lasyncSec})
        l->setEnabled(gbBakFiles->isChecked());
    if (!gbBakFiles->isChecked()) {
        laBakSec->setText(_("Disabled"));
        lasyncSec->setText(_("Disabled"));
        return;
    }
    laBakSec->setText(secText(m_task.BakSec));
    lasyncSec->setText(secText(m_task.SyncSec));
}

void TRestoreDialog::showFilterText()
{
    // In mode fmOff the filter may still hold a text. It is not in force, so it is not shown.
    FilterText->setText(RFilter.Mode() == fmOff ? _("All files") : RFilter.Filter());
}

// The source kind and the layout decide what is asked for: the FTP location, a folder for separate
// files, or a zip archive for the other two layouts.
void TRestoreDialog::chooseSource()
{
    if (rbFtp->isChecked()) {
        if (EditFtpLocation(m_task.Ftp, edtFtp))
            changed();
        return;
    }
    if (m_restMode == rlSeparate) {
        QString dir = cbSource->currentText();
        if (BrowseForDirectory(QStringLiteral("Select directory from which to restore files"), false, false,
                               GetDocumentsDir(), dir)) {
            AddToComboHistory(cbSource, dir);
            // The new folder may lie on another file system, and the options on offer depend on
            // that.
            UpdateOptionControls();
            changed();
        }
        return;
    }
    const QString title = m_restMode == rlZipPerFolder ? QStringLiteral("Select zip archive in root folder for restore")
                                                       : QStringLiteral("Select zip archive for restore");
    const QString name = QFileDialog::getOpenFileName(this, _(title.toUtf8().constData()), cbSource->currentText(),
                                                      QStringLiteral("zip (*.zip)"));
    if (name.isEmpty())
        cbSource->setEditText(QString());
    else
        AddToComboHistory(cbSource, name);
    changed();
}

void TRestoreDialog::chooseDest()
{
    QString dir = cbDest->currentText();
    if (BrowseForDirectory(QStringLiteral("Select directory to which to restore files"), false, false,
                           GetDocumentsDir(), dir)) {
        AddToComboHistory(cbDest, dir);
        changed();
    }
}

void TRestoreDialog::editFilter()
{
    // RFilter is edited in place and is not part of m_task. Task fetches its kind, mode and text
    // from there, so only the label has to follow.
    if (EditTextFilter(QStringLiteral("Filter for filenames"), QStringLiteral("Restore files"), true, true, RFilter)) {
        showFilterText();
        changed();
    }
}

void TRestoreDialog::editPassword()
{
    // The password the backup was written with: asked once, without a strength to judge.
    QByteArray pwd = m_task.Password;
    if (InputPassword(QStringLiteral("Use fixed password"), QStringLiteral("Password of the encrypted backup:"), false, pwd)
        == mrOk) {
        // No widget shows the password; it stays in m_task, and Task hands it to the run from
        // there.
        m_task.Password = pwd;
        changed();
    }
}

int TRestoreDialog::QuerySave()
{
    // Asks about unsaved changes and saves on request. Callers give up at answers of 2 and above:
    // loadTaskDialog then loads nothing, and done keeps the dialog open. The question works on a
    // copy of the status, since a save sets m_editStatus itself.
    TEditStatus status = m_editStatus;
    const int answer = QuerySaveTask(status, RJobName, _("Save restore task") + QLatin1Char('?'),
                                     [this] { return RJobName.isEmpty() ? saveTaskDialog() : WriteTaskFile(RJobName); });
    // A successful save has already moved m_editStatus away from esChanged. The copy's new status
    // is taken over only where the member still says esChanged.
    if (status != m_editStatus && m_editStatus == esChanged)
        setEditStatus(status);
    return answer;
}

bool TRestoreDialog::loadTaskDialog()
{
    // Comes before the file choice, because ReadTaskFile replaces the whole form and unsaved edits
    // would be lost.
    if (QuerySave() > 1)
        return false;
    const QString name = ChooseTaskFile(QStringLiteral("Load restore task"), taskDir(), false);
    if (name.isEmpty())
        return false;
    return ReadTaskFile(name);
}

bool TRestoreDialog::saveTaskDialog()
{
    // The choice starts at the current file, or in the task folder for a task without one. A
    // cancelled choice gives an empty name, which ends in false without an attempt to write.
    const QString name = TaskFileName(
        ChooseTaskFile(QStringLiteral("Save restore task"), RJobName.isEmpty() ? taskDir() : RJobName, true),
        QStringLiteral("rsj"));
    return !name.isEmpty() && WriteTaskFile(name);
}

// False means only that the folder check stopped the start. True says that a run took place, not
// that it succeeded: the outcome is in m_exitCode and m_lastResult.
bool TRestoreDialog::StartClick()
{
    m_exitCode = TExitCode::Success;
    // A new task that is started counts as changed from here on, so that Save is enabled and the
    // task can be kept.
    if (m_editStatus == esNew)
        setEditStatus(esChanged);
    // The run gets this copy of the form. It also holds unsaved edits, so a task can be started
    // without being written first.
    const TRestoreTask task = Task();
    // The check looks at local folders in the two combo boxes; with an FTP source it is passed
    // over.
    if (!task.FtpBackup && !CheckRunFolders(cbSource, cbDest, task.Origin,
                                            _("Please select the location from which to restore files!"),
                                            _("Please specify the directory you want to restore")))
        return false;
    TRunControl control;
    QString failure;
    // Stands in when no Services are set. It is declared out here because it has to live until the
    // progress window has finished.
    TMainFormServices fallback;
    // Goes back to its old value on every way out, an exception included. RestoreTask passes the
    // flag on when a second start hands over a task during a run.
    const QScopedValueRollback running(m_running, true);
    // The entry of the command line: the same run log, mail report, progress and end display.
    TRestoreEnd end;
    end.Wait = 0;
    std::optional<QString> askedLog;
    // The lambda writes to local variables by reference, and the lines below read them, so the run
    // has to be over when this call returns.
    RunInProgressWindow(Services ? Services : &fallback, control, [&](TRunUi &ui) {
        m_exitCode = StartRestoreTask(task, RJobName, iaPrompt, ui, control,
                                      [&failure](const QString &AText) { failure = AText; },
                                      {ProgramLogSettings(), -1, -1, [&askedLog](const QString &ALog) { askedLog = ALog; }},
                                      &end);
        return end.Answer;
    });
    m_lastResult = end.Answer;
    // Failures are collected during the run and shown once the progress window has ended. An abort
    // is the user's own decision and brings no message.
    if (m_exitCode != TExitCode::Success && m_exitCode != TExitCode::Aborted && !failure.isEmpty())
        ErrorDialog(failure);
    // Holds a value only if the run called the function given to it above, so the log appears only
    // when asked for.
    if (askedLog)
        ShowRunLogBeside(*askedLog);
    PerformDialogAction(Host, end.Answer);
    return true;
}

void TRestoreDialog::done(int r)
{
    // Closing asks for unsaved changes; Cancel keeps the dialog open.
    if (QuerySave() >= 2)
        return;
    // Must follow QuerySave, because it overwrites the form and the task could no longer be saved.
    if (m_loadedTask)
        RestoreOptions();
    TModalDialog::done(r);
}

TRestoreDialog &RestoreDialog()
{
    // Init is handed over as the set-up step. Should it run again for the same dialog, it returns
    // at once because the ini name is set.
    return ProgramDialog<TRestoreDialog>([](TRestoreDialog &d) { d.Init(IniName); });
}

void ResetRestorePosition()
{
    // Moves a dialog only if one exists; resetting the position must not create one.
    if (TRestoreDialog *d = DialogInstance<TRestoreDialog>())
        d->move(50, 50);
}

QString NewRestoreTask(const QString &BuTask)
{
    return RestoreDialog().RestoreDir(BuTask);
}

QString EditRestoreTask(const QString &RestFile)
{
    return RestoreDialog().RestoreTask(RestFile);
}

void SaveRestoreSettings()
{
    if (TRestoreDialog *d = DialogInstance<TRestoreDialog>()) {
        // The order matters: SaveToIni needs the ini name and writes nothing without it.
        d->SaveToIni();
        d->ForgetIni(); // nothing more is written at its end
    }
}

} // namespace kv

#include "moc_RestoreDlg.cpp"
