/*
 * Edits a cleanup task, stores it in a task file and runs it. m_task carries what has no control
 * of its own (mail, log, account, security copy names); Task() lays the controls over a copy of it
 * and controlsFromTask() does the reverse. User edits end in changed(), which m_loading silences
 * while the controls are filled. The dialog's own settings come from the ini file, are put aside
 * before a task is loaded or saved, and return in done(). A run works on a temporary task file
 * written from the controls, so unsaved settings can be tried.
 */
#include "restore/dialogs/CleanupDlg.h"

#include "backup/context/RunLog.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/Placeholders.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/InitProg.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/GnuGetText.h"
#include "restore/cleanup/CleanupRun.h"
#include "restore/dialogs/RestBakDlg.h"
#include "restore/dialogs/RestoreRules.h"
#include "restore/dialogs/TaskDialogParts.h"
#include "ui/viewer/LogView.h"
#include "ui/RunWindowUi.h"
#include "ui/ZeigFortschritt.h"
#include "ui/browser/ShellDirDlg.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/FilterDlg.h"
#include "ui/dialogs/SelectFromListDlg.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/HistoryCombo.h"
#include "ui/widgets/ListWidgetUtils.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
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
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace kv {

namespace {

// Init and SaveToIni share this section name, so what one writes the other finds again.
const QString sCleanup = QStringLiteral("Cleanup");

// Only the last suffix is dropped from the file name: "photos.old.cuj" is shown as "photos.old".
// Without a file the plain title stands, as for a new task.
QString cleanupCaption(const QString &AFileName)
{
    const QString title = _("Clean up backup directory");
    return AFileName.isEmpty() ? title : title + QStringLiteral(" - ") + QFileInfo(AFileName).completeBaseName();
}

// A QButtonGroup is exclusive by default, so checking one button unchecks the others of its group
// whatever page they sit on. The owner deletes the group, which is why the callers can drop the
// result.
QButtonGroup *radioGroup(QObject *AOwner, std::initializer_list<QRadioButton *> AButtons)
{
    auto *g = new QButtonGroup(AOwner);
    for (QRadioButton *b : AButtons)
        g->addButton(b);
    return g;
}

} // namespace

// Decides titles and visible parts from the three choices alone, without touching a widget;
// UpdateSubjectControls applies the result. The texts stay in English here, because the caller
// translates them and also tests one of them. Fields not set in a branch keep the defaults of the
// struct.
TCleanupSubjectView CleanupSubjectView(int ASubject, bool AFtp, bool ASecAgeOn)
{
    TCleanupSubjectView v;
    // Root directories are deleted as a whole, so file types, empty directories and security
    // copies have no part here. Neither option page is chosen either, which makes the caller hide
    // the whole page stack.
    if (ASubject == csRootDirs) {
        v.AgeTitle = QStringLiteral("Age of root directories");
        v.FilterTitle = QStringLiteral("Filter for directories");
        v.StartCaption = QStringLiteral("Show and delete\nselected directories");
        v.TypesVisible = v.EmptyDirsVisible = v.SecVisible = false;
        return v;
    }
    v.AgeTitle = QStringLiteral("Age of files");
    v.FilterTitle = QStringLiteral("Filter for filenames");
    v.StartCaption = QStringLiteral("Show and delete\nselected files");
    // On a server the security copies only matter when they are what is deleted.
    v.SecVisible = !AFtp || ASubject == csSecCopies;
    // With files the security copies are something to spare, otherwise they are the target. For a
    // server this means: files give SecVisible = false, security copies give true.
    if (ASubject == csFiles) {
        v.SyncPage = true;
        v.SecTitle = QStringLiteral("Preserve security copies");
    } else {
        v.SecAgePage = true;
        v.SecTitle = QStringLiteral("Delete security copies");
        // The security copies have an age limit of their own on this page. Once it is ticked, the
        // general age group gives way to it, so two limits are not offered at once.
        v.AgeVisible = !ASecAgeOn;
    }
    return v;
}

// Creates the widgets, lays them out, connects them and at last fills them from a default task.
// Filling comes after connecting, so it relies on m_loading to keep the signals from marking the
// task as changed. Widgets made without a parent here get one below, when the page that holds them
// exists.
TCleanUpDialog::TCleanUpDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      gbDir(new QGroupBox(this)),
      rbDir(new QRadioButton(gbDir)),
      rbFtp(new QRadioButton(gbDir)),
      pcDir(new QStackedWidget(gbDir)),
      cbDir(new THistoryCombo(pcDir)),
      edtFtp(new QLineEdit(pcDir)),
      btDir(new TNxButton(gbDir)),
      gbSubject(new QGroupBox(this)),
      rbFiles(new QRadioButton(gbSubject)),
      rbDirs(new QRadioButton(gbSubject)),
      rbBakFiles(new QRadioButton(gbSubject)),
      gbAge(new QGroupBox(this)),
      rbAll(new QRadioButton(gbAge)),
      rbOlder(new QRadioButton(gbAge)),
      rbBefore(new QRadioButton(gbAge)),
      rbSince(new QRadioButton(gbAge)),
      pcDate(new QStackedWidget(gbAge)),
      reCount(new QSpinBox),
      cbTimeUnits(new QComboBox),
      dpDate(new QDateEdit(pcDate)),
      gbTypes(new QGroupBox(this)),
      rbAllTypes(new QRadioButton(gbTypes)),
      cbIncludeTypes(new QRadioButton(gbTypes)),
      cbExcludeTypes(new QRadioButton(gbTypes)),
      TypenEdit(new QLineEdit(gbTypes)),
      btTypes(new TNxButton(gbTypes)),
      gbFilter(new QGroupBox(this)),
      FilterText(new QLabel(gbFilter)),
      FilterBtn(new TNxButton(gbFilter)),
      gbOptions(new QGroupBox(this)),
      UnPackCB(new QCheckBox(gbOptions)),
      cbHasCrypt(new QCheckBox(gbOptions)),
      RecycleCB(new QCheckBox(gbOptions)),
      cbEmptyDirs(new QCheckBox(gbOptions)),
      cbEmptyRoot(new QCheckBox(gbOptions)),
      cbDelVol(new QCheckBox(gbOptions)),
      edVolSize(new QSpinBox(gbOptions)),
      pcOptions(new QStackedWidget(gbOptions)),
      rbNoSync(new QRadioButton),
      rbSyncOrigin(new QRadioButton),
      rbSyncSelect(new QRadioButton),
      cbSyncDir(new THistoryCombo),
      cxSecOptions(new QCheckBox),
      rbSecWeeks(new QRadioButton),
      rbSecMonths(new QRadioButton),
      rbSecYears(new QRadioButton),
      reSecCount(new QSpinBox),
      gbBakFiles(new QGroupBox(this)),
      laBakSec(new QLabel(gbBakFiles)),
      lasyncSec(new QLabel(gbBakFiles)),
      lbProt(new QLabel(this)),
      cbMail(new QCheckBox(this)),
      MailBtn(new TNxButton(this)),
      LoadBtn(new TNxButton(this)),
      SaveAsBtn(new TNxButton(this)),
      SaveBtn(new TNxButton(this)),
      StartBtn(new TNxButton(this)),
      CloseBtn(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TCleanUpDialog"));
    setHelpTopic(QStringLiteral("kv-clean.html"));
    const std::pair<QObject *, const char *> names[] = {
        {gbDir, "gbDir"}, {rbDir, "rbDir"}, {rbFtp, "rbFtp"}, {pcDir, "pcDir"}, {cbDir, "cbDir"},
        {edtFtp, "edtFtp"}, {btDir, "btDir"}, {gbSubject, "gbSubject"}, {rbFiles, "rbFiles"}, {rbDirs, "rbDirs"},
        {rbBakFiles, "rbBakFiles"}, {gbAge, "gbAge"}, {rbAll, "rbAll"}, {rbOlder, "rbOlder"},
        {rbBefore, "rbBefore"}, {rbSince, "rbSince"}, {pcDate, "pcDate"}, {reCount, "reCount"},
        {cbTimeUnits, "cbTimeUnits"}, {dpDate, "dpDate"}, {gbTypes, "gbTypes"}, {rbAllTypes, "rbAllTypes"},
        {cbIncludeTypes, "cbIncludeTypes"}, {cbExcludeTypes, "cbExcludeTypes"}, {TypenEdit, "TypenEdit"},
        {btTypes, "btTypes"}, {gbFilter, "gbFilter"}, {FilterText, "FilterText"}, {FilterBtn, "FilterBtn"},
        {gbOptions, "gbOptions"}, {UnPackCB, "UnPackCB"}, {cbHasCrypt, "cbHasCrypt"}, {RecycleCB, "RecycleCB"},
        {cbEmptyDirs, "cbEmptyDirs"}, {cbEmptyRoot, "cbEmptyRoot"}, {cbDelVol, "cbDelVol"},
        {edVolSize, "edVolSize"}, {pcOptions, "pcOptions"}, {rbNoSync, "rbNoSync"},
        {rbSyncOrigin, "rbSyncOrigin"}, {rbSyncSelect, "rbSyncSelect"}, {cbSyncDir, "cbSyncDir"},
        {cxSecOptions, "cxSecOptions"}, {rbSecWeeks, "rbSecWeeks"}, {rbSecMonths, "rbSecMonths"},
        {rbSecYears, "rbSecYears"}, {reSecCount, "reSecCount"}, {gbBakFiles, "gbBakFiles"},
        {laBakSec, "laBakSec"}, {lasyncSec, "lasyncSec"}, {lbProt, "lbProt"}, {cbMail, "cbMail"}, {MailBtn, "MailBtn"},
        {LoadBtn, "LoadBtn"}, {SaveAsBtn, "SaveAsBtn"}, {SaveBtn, "SaveBtn"}, {StartBtn, "StartBtn"},
        {CloseBtn, "CloseBtn"}};
    for (const auto &[object, name] : names)
        object->setObjectName(QLatin1String(name));
    // The texts of these widgets are set while the dialog runs: UpdateSubjectControls passes the
    // group titles and the start caption through _() itself, and the labels show settings such as
    // the filter or the log mode.
    for (QWidget *w : {static_cast<QWidget *>(FilterText), static_cast<QWidget *>(laBakSec),
                       static_cast<QWidget *>(lasyncSec), static_cast<QWidget *>(lbProt),
                       static_cast<QWidget *>(gbAge), static_cast<QWidget *>(gbFilter),
                       static_cast<QWidget *>(gbBakFiles), static_cast<QWidget *>(StartBtn)})
        w->setProperty("kvNoTranslate", true);

    gbDir->setTitle(QStringLiteral("Directory to be cleaned up"));
    rbDir->setText(QStringLiteral("Local or network directory"));
    rbFtp->setText(QStringLiteral("FTP remote directory"));
    radioGroup(this, {rbDir, rbFtp});
    cbDir->setEditable(true);
    edtFtp->setReadOnly(true);
    pcDir->addWidget(cbDir);
    pcDir->addWidget(edtFtp);
    pcDir->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    btDir->setText(QStringLiteral("..."));
    btDir->setToolTip(QStringLiteral("Select directory to be cleaned up"));
    gbSubject->setTitle(QStringLiteral("Delete"));
    rbFiles->setText(QStringLiteral("Files"));
    rbDirs->setText(QStringLiteral("Root directories"));
    rbBakFiles->setText(QStringLiteral("Only security backups"));
    rbAll->setText(QStringLiteral("All"));
    rbOlder->setText(QStringLiteral("All older than"));
    rbBefore->setText(QStringLiteral("All before"));
    rbSince->setText(QStringLiteral("All since"));
    reCount->setRange(1, 999);
    // The order is part of the task's age mode: setAgeMode shows entry AMode - 1, so mode 1 is
    // days and mode 4 is years.
    for (const char *unit : {"days", "weeks", "months", "years"})
        cbTimeUnits->addItem(_(unit));
    auto *period = new QWidget(pcDate);
    auto *periodRow = new QHBoxLayout(period);
    periodRow->setContentsMargins(0, 0, 0, 0);
    reCount->setParent(period);
    cbTimeUnits->setParent(period);
    periodRow->addWidget(reCount);
    periodRow->addWidget(cbTimeUnits, 1);
    // Page 0 is the period and page 1 the date; setAgeMode picks them by these numbers.
    pcDate->addWidget(period);
    pcDate->addWidget(dpDate);
    pcDate->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    dpDate->setCalendarPopup(true);
    dpDate->setMaximumDate(QDate::currentDate().addDays(365));
    dpDate->setDate(QDate::currentDate());
    gbTypes->setTitle(QStringLiteral("File types"));
    rbAllTypes->setText(QStringLiteral("All"));
    cbIncludeTypes->setText(QStringLiteral("Only these"));
    cbExcludeTypes->setText(QStringLiteral("All except"));
    btTypes->setText(QStringLiteral("..."));
    btTypes->setToolTip(QStringLiteral("Edit types selection"));
    FilterBtn->setText(QStringLiteral("Filter"));
    FilterBtn->setToolTip(QStringLiteral("Edit filename filter"));
    gbOptions->setTitle(QStringLiteral("Options"));
    UnPackCB->setText(QStringLiteral("Consider compressed files"));
    cbHasCrypt->setText(QStringLiteral("Consider enc files"));
    RecycleCB->setText(QStringLiteral("Use Trash"));
    cbEmptyDirs->setText(QStringLiteral("Retain empty directories"));
    cbEmptyRoot->setText(QStringLiteral("Retain empty root directories"));
    cbDelVol->setText(QStringLiteral("Only to free space (MB):"));
    // The unit is megabytes; Task() turns the value into bytes.
    edVolSize->setRange(1, 999999);
    rbNoSync->setText(QStringLiteral("Off"));
    rbSyncOrigin->setText(QStringLiteral("With source directory"));
    rbSyncSelect->setText(QStringLiteral("With following directory:"));
    cbSyncDir->setEditable(true);
    cxSecOptions->setText(QStringLiteral("Delete security copies older than"));
    rbSecWeeks->setText(_("weeks"));
    rbSecMonths->setText(_("months"));
    rbSecYears->setText(_("years"));
    reSecCount->setRange(1, 999);
    auto *syncPage = new QWidget(pcOptions);
    auto *sync = new QGridLayout(syncPage);
    sync->setContentsMargins(0, 0, 0, 0);
    for (QWidget *w : {static_cast<QWidget *>(rbNoSync), static_cast<QWidget *>(rbSyncOrigin),
                       static_cast<QWidget *>(rbSyncSelect), static_cast<QWidget *>(cbSyncDir)})
        w->setParent(syncPage);
    sync->addWidget(new QLabel(QStringLiteral("Synchronize:"), syncPage), 0, 0);
    sync->addWidget(rbNoSync, 0, 1);
    sync->addWidget(rbSyncOrigin, 0, 2);
    sync->addWidget(rbSyncSelect, 1, 0, 1, 2);
    sync->addWidget(cbSyncDir, 1, 2);
    // These two buttons are made here because their parent page exists only now. createToolButtons
    // gives them names, texts and handlers, so it has to run after this point.
    bbtDriveId = new TNxButton(syncPage);
    btSyncDir = new TNxButton(syncPage);
    sync->addWidget(bbtDriveId, 0, 3);
    sync->addWidget(btSyncDir, 1, 3);
    radioGroup(this, {rbNoSync, rbSyncOrigin, rbSyncSelect});
    auto *secPage = new QWidget(pcOptions);
    auto *secAge = new QHBoxLayout(secPage);
    secAge->setContentsMargins(0, 0, 0, 0);
    for (QWidget *w : {static_cast<QWidget *>(cxSecOptions), static_cast<QWidget *>(reSecCount),
                       static_cast<QWidget *>(rbSecWeeks), static_cast<QWidget *>(rbSecMonths),
                       static_cast<QWidget *>(rbSecYears)}) {
        w->setParent(secPage);
        secAge->addWidget(w);
    }
    radioGroup(this, {rbSecWeeks, rbSecMonths, rbSecYears});
    // The synchronization page is number 0 and the security age page number 1, as
    // UpdateSubjectControls expects.
    pcOptions->addWidget(syncPage);
    pcOptions->addWidget(secPage);
    pcOptions->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    cbMail->setText(QStringLiteral("Send mail"));
    MailBtn->setText(QStringLiteral("Edit"));
    MailBtn->setToolTip(QStringLiteral("Settings for automatic E-Mail delivery after cleanup"));
    LoadBtn->setText(QStringLiteral("Load"));
    SaveAsBtn->setText(QStringLiteral("Save as"));
    SaveBtn->setText(QStringLiteral("Save"));
    SaveBtn->setToolTip(QStringLiteral("Save cleanup task"));
    // Glyph 1 is "cancel", the second name in the list that imlGlyphs was loaded with.
    SetupImageButton(CloseBtn, QStringLiteral("Close"), imlGlyphs, 1, mrCancel);
    CloseBtn->SetCancel(true);

    // Must come before the layouts below, which place the buttons it creates, and after the
    // synchronization page, whose two buttons it finishes.
    createToolButtons();
    auto *dirBox = new QGridLayout(gbDir);
    dirBox->addWidget(rbDir, 0, 0);
    dirBox->addWidget(rbFtp, 0, 1);
    dirBox->addWidget(pcDir, 1, 0, 1, 2);
    dirBox->addWidget(btDir, 1, 2);
    dirBox->addWidget(btnTools, 1, 3);
    auto *subject = new QHBoxLayout(gbSubject);
    for (QRadioButton *b : {rbFiles, rbDirs, rbBakFiles})
        subject->addWidget(b);
    auto *age = new QGridLayout(gbAge);
    age->addWidget(rbAll, 0, 0);
    age->addWidget(rbOlder, 1, 0);
    age->addWidget(rbBefore, 0, 1);
    age->addWidget(rbSince, 1, 1);
    age->addWidget(pcDate, 2, 0, 1, 2);
    auto *types = new QGridLayout(gbTypes);
    types->addWidget(rbAllTypes, 0, 0);
    types->addWidget(cbIncludeTypes, 0, 1);
    types->addWidget(cbExcludeTypes, 0, 2);
    types->addWidget(TypenEdit, 1, 0, 1, 3);
    types->addWidget(btTypes, 1, 3);
    auto *filter = new QHBoxLayout(gbFilter);
    filter->addWidget(FilterText, 1);
    filter->addWidget(FilterBtn);
    auto *options = new QGridLayout(gbOptions);
    options->addWidget(UnPackCB, 0, 0);
    options->addWidget(cbHasCrypt, 0, 1);
    options->addWidget(RecycleCB, 1, 0);
    options->addWidget(cbEmptyDirs, 1, 1);
    options->addWidget(cbEmptyRoot, 2, 0);
    options->addWidget(cbDelVol, 3, 0);
    options->addWidget(edVolSize, 3, 1);
    options->addWidget(pcOptions, 4, 0, 1, 2);
    auto *sec = new QVBoxLayout(gbBakFiles);
    sec->addWidget(laBakSec);
    sec->addWidget(lasyncSec);
    sec->addWidget(btnBakCopies, 0, Qt::AlignRight);
    auto *left = new QVBoxLayout;
    left->addWidget(gbDir);
    left->addWidget(gbSubject);
    left->addWidget(gbOptions);
    auto *right = new QVBoxLayout;
    right->addWidget(gbAge);
    right->addWidget(gbTypes);
    right->addWidget(gbFilter);
    right->addWidget(gbBakFiles);
    right->addStretch(1);
    auto *columns = new QHBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    auto *logRow = new QHBoxLayout;
    logRow->addWidget(lbProt, 1);
    logRow->addWidget(btnLog);
    logRow->addWidget(bbtShowLog);
    logRow->addWidget(cbMail);
    logRow->addWidget(MailBtn);
    auto *buttons = new QHBoxLayout;
    for (QWidget *b : {static_cast<QWidget *>(LoadBtn), static_cast<QWidget *>(SaveAsBtn),
                       static_cast<QWidget *>(SaveBtn)})
        buttons->addWidget(b);
    buttons->addWidget(bbtInfo);
    buttons->addWidget(btnSchedTask);
    buttons->addStretch(1);
    buttons->addWidget(StartBtn);
    buttons->addWidget(CloseBtn);
    auto *main = new QVBoxLayout(this);
    main->addLayout(columns);
    main->addLayout(logRow);
    main->addLayout(buttons);
    connectModalButtons();

    // The radio buttons are connected through clicked, which setChecked does not emit. Setting
    // them from code therefore neither runs these handlers nor marks the task as changed.
    connect(rbDir, &QRadioButton::clicked, this, [this] { setFtpMode(false); changed(); });
    connect(rbFtp, &QRadioButton::clicked, this, [this] {
        // The server must be set up first; without it the folder stays local.
        const bool ftp = EditFtpLocation(FtpPar, edtFtp);
        setFtpMode(ftp);
        if (ftp)
            changed();
    });
    // The mail settings have no control that holds them, so the callbacks work on m_task directly
    // and Task() takes them over from there. A mode outside the known range, as a task file might
    // hold, is clamped before it is used as an enum.
    ConnectMailControls(cbMail, MailBtn,
                        {[this] { return QStringLiteral("Cleanup task: ") + QFileInfo(CJobName).completeBaseName(); },
                         [this]() -> TMailData & { return m_task.MailData; },
                         [this] { return TMailMode(std::clamp(m_task.SendMail, int(mmNone), int(mmError))); },
                         [this](TMailMode AMode) { m_task.SendMail = int(AMode); }, [this] { changed(); }});
    for (QRadioButton *b : {rbFiles, rbDirs, rbBakFiles})
        connect(b, &QRadioButton::clicked, this, [this] { UpdateSubjectControls(); changed(); });
    // The numbers differ from those of TAgeGroup: here 0 is all, 1 to 4 older than a number of
    // days, weeks, months or years, 5 before and 6 since a date.
    const std::pair<QRadioButton *, int> ages[] = {{rbAll, 0}, {rbBefore, 5}, {rbSince, 6}};
    for (const auto &[button, mode] : ages)
        connect(button, &QRadioButton::clicked, this, [this, m = mode] { setAgeMode(m); changed(); });
    connect(rbOlder, &QRadioButton::clicked, this, [this] { setAgeMode(1 + cbTimeUnits->currentIndex()); changed(); });
    // The unit box is visible only while "All older than" is chosen, so a new unit means one of
    // the modes 1 to 4. activated comes from the user's choice and not from setCurrentIndex, so
    // setAgeMode does not call itself through it.
    connect(cbTimeUnits, &QComboBox::activated, this, [this](int unit) { setAgeMode(1 + unit); changed(); });
    for (QRadioButton *b : {rbAllTypes, cbIncludeTypes, cbExcludeTypes})
        connect(b, &QRadioButton::clicked, this, [this] { typesClicked(); });
    connect(btTypes, &QPushButton::clicked, this, [this] {
        if (EditTypeList())
            changed();
    });
    // The tick decides whether the general age group is shown, so the view has to be worked out
    // again.
    connect(cxSecOptions, &QCheckBox::clicked, this, [this] { UpdateSubjectControls(); changed(); });
    connect(FilterBtn, &QPushButton::clicked, this, [this] { editFilter(); });
    // One button serves both places: with FTP chosen it opens the server settings, otherwise a
    // folder browser. Cancelling either leaves the path and the edit status as they were.
    connect(btDir, &QPushButton::clicked, this, [this] {
        if (rbFtp->isChecked()) {
            if (EditFtpLocation(FtpPar, edtFtp))
                changed();
            return;
        }
        QString dir = cbDir->currentText();
        if (BrowseForDirectory(QStringLiteral("Select directory to be cleaned up"), false, false, GetDocumentsDir(), dir)) {
            AddToComboHistory(cbDir, dir);
            changed();
        }
    });
    for (QCheckBox *c : {UnPackCB, cbHasCrypt, RecycleCB, cbEmptyDirs, cbEmptyRoot, cbDelVol})
        connect(c, &QCheckBox::clicked, this, [this] { changed(); });
    for (QRadioButton *b : {rbNoSync, rbSyncOrigin, rbSyncSelect, rbSecWeeks, rbSecMonths, rbSecYears})
        connect(b, &QRadioButton::clicked, this, [this] { changed(); });
    // Unlike clicked, the value, date and combo text signals also come when code sets a new value.
    // They are the reason why changed() has to look at m_loading.
    for (QSpinBox *s : {reCount, edVolSize, reSecCount})
        connect(s, &QSpinBox::valueChanged, this, [this] { changed(); });
    connect(dpDate, &QDateEdit::dateChanged, this, [this] { changed(); });
    connect(cbDir, &QComboBox::editTextChanged, this, [this] { changed(); });
    connect(cbSyncDir, &QComboBox::editTextChanged, this, [this] { changed(); });
    // textEdited is sent for typing only. A list put in by EditTypeList does not raise it, so the
    // callers of that method report the change themselves.
    connect(TypenEdit, &QLineEdit::textEdited, this, [this] { changed(); });
    connect(StartBtn, &QPushButton::clicked, this, [this] { StartClick(); });
    connect(LoadBtn, &QPushButton::clicked, this, [this] { selectAndLoadTask(); });
    connect(SaveAsBtn, &QPushButton::clicked, this, [this] { saveTaskAs(); });
    // Without a file name there is nothing to overwrite, so Save then asks for a name as "Save as"
    // does.
    connect(SaveBtn, &QPushButton::clicked, this, [this] {
        if (CJobName.isEmpty())
            saveTaskAs();
        else
            SaveTask(CJobName);
    });
    // A cancelled file dialog gives an empty name, which selectAndLoadTask and saveTaskAs take as
    // a choice not made.
    ChooseTaskFile = [this](const QString &ATitle, const QString &AStart, bool ASave) {
        const QString filter = QStringLiteral("Cleanup tasks (*.cuj);;all (*)");
        return ASave ? QFileDialog::getSaveFileName(this, ATitle, AStart, filter)
                     : QFileDialog::getOpenFileName(this, ATitle, AStart, filter);
    };
    // Turns the comma text into a list for the editor and back. Empty parts are dropped, so
    // "jpg,,tmp" comes back as "jpg,tmp" when confirmed. On cancel the text stays untouched and
    // false is returned.
    EditTypes = [this](QString &ACommaText) {
        // The list editor, in lower case as the cleanup compares types; its default list is the
        // types the program never compresses.
        QStringList list = ACommaText.split(QLatin1Char(','), Qt::SkipEmptyParts);
        QString chosen;
        const QPoint at = btTypes->mapToGlobal(btTypes->rect().topRight()) + QPoint(100, -100);
        if (!SelectFromList(at, QStringLiteral("Types to be deleted"), QString(), QStringLiteral("Type"),
                            TSelectOptions{soEdit, soNoConfirm}, 2, tcLower,
                            ProgramEnvironment()->ProgramSettings.CopySettings.NoCompress, list, chosen))
            return false;
        ACommaText = list.join(QLatin1Char(','));
        return true;
    };
    // The server settings need their initial values before controlsFromTask, which builds the text
    // of the FTP line from them.
    InitFtpParams(FtpPar);
    TranslateComponent(this, QLatin1String(DefaultTextDomain));
    const TKvSecCopySettings secNames = ProgramEnvironment()->ProgramSettings.SecCopySettings;
    // The names of the security copies have no edit field in this dialog, so the defaults from the
    // program settings go straight into m_task.
    m_task.BakSec.DirPrefix = secNames.BakPrefix;
    m_task.BakSec.FileSuffix = secNames.BakSuffix;
    m_task.SyncSec.DirPrefix = secNames.SyncPrefix;
    m_task.SyncSec.FileSuffix = secNames.SyncSuffix;
    m_task.DriveId = ProgramEnvironment()->ProgramSettings.OtherSettings.DefDriveId;
    m_task.Date = QDate::currentDate();
    controlsFromTask(m_task);
    setEditStatus(esSaved);
}

// Creates the buttons that open further dialogs or menus and connects them. What these dialogs
// change lies mostly in m_task rather than in a control, so each handler calls changed() itself
// once the user has confirmed.
void TCleanUpDialog::createToolButtons()
{
    btnTools = new TNxButton(gbDir);
    bbtShowLog = new TNxButton(this);
    btnLog = new TNxButton(this);
    btnLog->setObjectName(QStringLiteral("btnLog"));
    btnLog->setText(QStringLiteral("Settings"));
    btnLog->setToolTip(QStringLiteral("Log settings"));
    bbtInfo = new TNxButton(this);
    btnSchedTask = new TNxButton(this);
    const std::pair<QObject *, const char *> names[] = {{btnTools, "btnTools"}, {bbtDriveId, "bbtDriveId"},
                                                        {btSyncDir, "btSyncDir"}, {bbtShowLog, "bbtShowLog"},
                                                        {bbtInfo, "bbtInfo"}, {btnSchedTask, "btnSchedTask"}};
    for (const auto &[object, name] : names)
        object->setObjectName(QLatin1String(name));
    btnTools->setText(QStringLiteral("..."));
    btnTools->setToolTip(QStringLiteral("Replace mount folder by volume label"));
    // The account for a network folder is kept in m_task, as the dialog has no field that shows
    // it.
    pmDest = CreateLocationMenu(this, cbDir, [this] {
        if (EditLocationAccount(QStringLiteral("Delete files"), cbDir->currentText(), m_task.Username, m_task.UserPwd))
            changed();
    });
    bbtDriveId->setText(QStringLiteral("Settings"));
    btSyncDir->setText(QStringLiteral("..."));
    btSyncDir->setToolTip(QStringLiteral("Select directory for synchronization"));
    bbtShowLog->setText(QStringLiteral("Show"));
    bbtShowLog->setToolTip(QStringLiteral("Show log file"));
    bbtInfo->setText(QStringLiteral("Version info"));
    connect(btnTools, &QPushButton::clicked, this,
            [this] { pmDest->popup(btnTools->mapToGlobal(btnTools->rect().bottomLeft())); });
    connect(bbtDriveId, &QPushButton::clicked, this, [this] {
        if (EditDriveIdent(bbtDriveId, m_task.DriveId))
            changed();
    });
    connect(btSyncDir, &QPushButton::clicked, this, [this] { chooseSyncDir(); });
    btnBakCopies = new TNxButton(gbBakFiles);
    btnBakCopies->setObjectName(QStringLiteral("btnBakCopies"));
    btnBakCopies->setText(QStringLiteral("Settings"));
    // The settings are edited in m_task itself, and the two labels are only a summary of them, so
    // they must be written anew after each confirmed edit.
    connect(btnBakCopies, &QPushButton::clicked, this, [this] {
        if (!ShowRestBakDialog(taCleanup, gbBakFiles->title(), m_task.BakSec, m_task.SyncSec, BuJobName))
            return;
        m_task.BakSec.GetBDateSeparator();
        m_task.SyncSec.GetBDateSeparator();
        laBakSec->setText(SecCopiesText(m_task.BakSec));
        lasyncSec->setText(SecCopiesText(m_task.SyncSec));
        changed();
    });
    // The log mode and log name also live in m_task; lbProt merely shows the mode and is refreshed
    // here.
    connect(btnLog, &QPushButton::clicked, this, [this] {
        if (!EditTaskLogSettings(LoadBtn, lkCleanup, !CJobName.isEmpty(), m_task.LogFile, m_task.LogName))
            return;
        lbProt->setText(LogModeText(m_task.LogFile));
        changed();
    });
    connect(bbtShowLog, &QPushButton::clicked, this, [this] { ShowTaskLog(m_task.LogName, CJobName); });
    connect(bbtInfo, &QPushButton::clicked, this, [] { ShowVersionInfo(); });
    btnSchedTask->setText(QStringLiteral("Scheduled tasks"));
    btnSchedTask->setEnabled(ScheduleWizardAvailable());
    // A schedule needs a task file. A task that was loaded or saved before is written to its own
    // file again, while settings without such a file go through the question for a name. The
    // scheduler helper gets the name through a callback, because saving or loading may change it.
    connect(btnSchedTask, &QPushButton::clicked, this, [this] {
        ScheduleTaskFile(
            sched::paCleanup, [this] { return m_loadedTask && !CJobName.isEmpty() ? SaveTask(CJobName) : saveTaskAs(); },
            [this] { return selectAndLoadTask(); }, [this] { return CJobName; });
    });
}

// The browser opens at the directory entered so far. When it is cancelled, the combo box, its
// history and the edit status stay as they are.
void TCleanUpDialog::chooseSyncDir()
{
    QString dir = GetExistingDir(cbSyncDir->currentText(), GetDocumentsDir());
    if (!BrowseForDirectory(QStringLiteral("Select backup directory"), true, true, GetDocumentsDir(), dir))
        return;
    AddToComboHistory(cbSyncDir, dir);
    changed();
}

// The controls can still be read here, since Qt deletes child widgets later, in the base class
// destructor. Without an ini name, as after ForgetIni, nothing is written.
TCleanUpDialog::~TCleanUpDialog()
{
    SaveToIni();
}

// Binds the dialog to its ini file and shows the settings stored there. This happens once: with a
// name already set, or an empty one given, the call does nothing, so later calls do not overwrite
// what the user has entered.
void TCleanUpDialog::Init(const QString &AIniName)
{
    if (!FIniName.isEmpty() || AIniName.isEmpty())
        return;
    FIniName = AIniName;
    const TMemIniFile ini(AIniName);
    cbDir->LoadFromIni(ini, QStringLiteral("CSource"));
    cbSyncDir->LoadFromIni(ini, QStringLiteral("CSyncDir"));
    TCleanupTask t = Task();
    // With nothing stored the dialog starts at "older than 1 week": mode 2 is the weeks entry, and
    // the count's default 0 is raised to 1. Damaged numbers are clamped in the same way.
    t.Mode = std::clamp(ini.ReadInteger(sCleanup, QStringLiteral("Mode"), 2), 0, 6);
    t.TimeCount = std::clamp(ini.ReadInteger(sCleanup, QStringLiteral("TimeCount"), 0), 1, 999);
    const QDate date = ParseTaskDate(ini.ReadString(sCleanup, QStringLiteral("Date"), QString()));
    t.Date = date.isValid() ? date : QDate::currentDate();
    t.TypeList = ini.ReadString(sCleanup, QStringLiteral("TypeList"), QString());
    // "Only these" and "All except" make no sense without types, so an empty list falls back to
    // "All" whatever number is stored.
    t.Types = t.TypeList.isEmpty() ? 0 : std::clamp(ini.ReadInteger(sCleanup, QStringLiteral("Types"), 0), 0, 2);
    // Deleting only to free space is not kept between program starts; SaveToIni does not write it,
    // and it begins switched off with the default size.
    t.FreeSpace = false;
    t.SpaceSize = DefaultCleanupSpaceSize;
    t.Compressed = ini.ReadBool(sCleanup, QStringLiteral("Compressed"), true);
    t.IgnoreEnc = ini.ReadBool(sCleanup, QStringLiteral("IgnoreEnc"), true);
    // Any number other than the two special subjects, even a damaged one, is taken as files.
    const int subject = ini.ReadInteger(sCleanup, QStringLiteral("Subject"), csFiles);
    t.Subject = subject == csRootDirs || subject == csSecCopies ? subject : csFiles;
    t.UseRecycler = ini.ReadBool(sCleanup, QStringLiteral("UseRecycler"), false);
    t.EmptyDirs = ini.ReadBool(sCleanup, QStringLiteral("EmptyDirs"), true);
    t.EmptyRoot = true; // the box "Retain empty root directories" starts unticked
    ReadCleanupSecSettings(ini, t.BakSec, t.SyncSec);
    // Switch, count and unit of the security age share one integer in the ini file, the
    // counterpart of Pack() in SaveToIni.
    t.SecAge = TSecAgeOption::Unpack(ini.ReadInteger(sCleanup, QStringLiteral("SecOptions"), DefaultSecOptions));
    t.Regular = ini.ReadBool(sCleanup, QStringLiteral("Regular"), false);
    t.FilterMode = TFilterMode(std::clamp(ini.ReadInteger(sCleanup, QStringLiteral("FilterMode"), 0), 0, 2));
    // The default depends on the kind of filter read two lines above: "." matches any character as
    // a regular expression, "*" any name as a wildcard.
    t.Filter = ini.ReadString(sCleanup, QStringLiteral("Filter"), t.Regular ? QStringLiteral(".") : QStringLiteral("*"));
    t.DriveId = ProgramEnvironment()->ProgramSettings.OtherSettings.DefDriveId;
    t.Sync = 0;
    controlsFromTask(t);
    setEditStatus(esSaved);
}

// Writes what the controls show at this moment. In the normal course done() has already put the
// dialog's own settings back by then, so the values of a loaded task do not become the defaults.
void TCleanUpDialog::SaveToIni()
{
    if (FIniName.isEmpty())
        return;
    const TCleanupTask t = Task();
    TUnicodeIniFile ini(FIniName, TUnicodeIniFile::Access::Write);
    cbDir->SaveToIni(ini, QStringLiteral("CSource"), SectionErase::Yes);
    cbSyncDir->SaveToIni(ini, QStringLiteral("CSyncDir"), SectionErase::Yes);
    // The section is emptied first, so keys from earlier runs that are not written below do not
    // linger.
    ini.EraseSection(sCleanup);
    ini.WriteInteger(sCleanup, QStringLiteral("Subject"), t.Subject);
    ini.WriteInteger(sCleanup, QStringLiteral("Mode"), t.Mode);
    ini.WriteInteger(sCleanup, QStringLiteral("TimeCount"), std::clamp(t.TimeCount, 1, 999));
    ini.WriteString(sCleanup, QStringLiteral("Date"), t.Date.toString(Qt::ISODate));
    ini.WriteInteger(sCleanup, QStringLiteral("Types"), t.Types);
    ini.WriteBool(sCleanup, QStringLiteral("UseRecycler"), t.UseRecycler);
    ini.WriteBool(sCleanup, QStringLiteral("EmptyDirs"), t.EmptyDirs);
    ini.WriteBool(sCleanup, QStringLiteral("Compressed"), t.Compressed);
    ini.WriteBool(sCleanup, QStringLiteral("IgnoreEnc"), t.IgnoreEnc);
    ini.WriteString(sCleanup, QStringLiteral("TypeList"), t.TypeList);
    WriteCleanupSecSettings(ini, t.BakSec, t.SyncSec);
    ini.WriteInteger(sCleanup, QStringLiteral("SecOptions"), t.SecAge.Pack());
    ini.WriteBool(sCleanup, QStringLiteral("Regular"), t.Regular);
    ini.WriteInteger(sCleanup, QStringLiteral("FilterMode"), int(t.FilterMode));
    ini.WriteString(sCleanup, QStringLiteral("Filter"), t.Filter);
    ini.WriteString(sCleanup, QStringLiteral("DriveId"), t.DriveId);
    // A failed write is reported and nothing more; the dialog keeps its values.
    if (const IniWriteError error = ini.Close())
        ErrorDialog(error.message);
}

// Must be called while the dialog still shows its own settings. LoadTask and SaveTask therefore
// test m_loadedTask first; a second call with a task shown would replace the user's settings by
// those of the task. The server settings are not part of the task structure and are kept beside
// it.
void TCleanUpDialog::SaveOptions()
{
    DOptions = Task();
    DOptionsFtp = FtpPar;
}

// Undoes the loading of a task: the settings put aside by SaveOptions come back. Clearing
// m_loadedTask lets the next load or save put them aside afresh. CJobName is left alone, because
// CleanUpNew and CleanupTask return it after the dialog has closed.
void TCleanUpDialog::RestoreOptions()
{
    m_loadedTask = false;
    const TCleanupTask shown = Task();
    TCleanupTask t = DOptions;
    // The folder and the FTP choice stay as shown; what only a task carries goes with it.
    t.Directory = shown.Directory;
    t.FtpBackup = shown.FtpBackup;
    t.EmptyRoot = true;
    t.LogName.clear();
    t.SendMail = mmNone;
    t.Username.clear();
    // Has to precede controlsFromTask, which shows the server address from FtpPar.
    FtpPar = DOptionsFtp;
    controlsFromTask(t);
    setWindowTitle(cleanupCaption(QString()));
    setEditStatus(esSaved);
}

// Save is offered for a changed task only. A new task (esNew) leaves the button off until the
// first edit or the first start turns it into a changed one.
void TCleanUpDialog::setEditStatus(TEditStatus AStatus)
{
    m_editStatus = AStatus;
    SaveBtn->setEnabled(AStatus == esChanged);
}

// The common end of the edit handlers. While controlsFromTask fills the controls their signals
// arrive here too and are ignored.
void TCleanUpDialog::changed()
{
    if (!m_loading)
        setEditStatus(esChanged);
}

// Stores the mode and derives button, page and unit from it. Mode 3, for example, checks "All
// older than", shows page 0 and picks entry 2, months. Mode 5 or 6 shows the date page, and any
// other value outside 1 to 4 checks "All" and hides the pages.
void TCleanUpDialog::setAgeMode(int AMode)
{
    m_ageMode = AMode;
    QRadioButton *button = AMode == 5 ? rbBefore : AMode == 6 ? rbSince : AMode >= 1 && AMode <= 4 ? rbOlder : rbAll;
    button->setChecked(true);
    pcDate->setVisible(AMode >= 1 && AMode <= 6);
    if (AMode == 5 || AMode == 6) {
        pcDate->setCurrentIndex(1);
    } else if (AMode >= 1 && AMode <= 4) {
        pcDate->setCurrentIndex(0);
        cbTimeUnits->setCurrentIndex(AMode - 1);
        // Read after the unit was set above, so that the tip names the new unit.
        reCount->setToolTip(_("Enter number of ") + cbTimeUnits->currentText());
    }
}

// Brings titles, pages and visible groups in line with the subject, the place and the security age
// tick. It reads these from the buttons, so they have to be set before the call.
void TCleanUpDialog::UpdateSubjectControls()
{
    const int subject = rbDirs->isChecked() ? csRootDirs : rbBakFiles->isChecked() ? csSecCopies : csFiles;
    // The tick sits on a page that is not shown for files. Left on, it would stay in effect out of
    // sight, since Task() reads the box whether it is visible or not.
    if (subject == csFiles && cxSecOptions->isChecked())
        cxSecOptions->setChecked(false);
    const TCleanupSubjectView v = CleanupSubjectView(subject, rbFtp->isChecked(), cxSecOptions->isChecked());
    gbAge->setTitle(_(v.AgeTitle.toUtf8().constData()));
    gbFilter->setTitle(_(v.FilterTitle.toUtf8().constData()));
    StartBtn->setText(_(v.StartCaption.toUtf8().constData()));
    gbTypes->setVisible(v.TypesVisible);
    cbEmptyDirs->setVisible(v.EmptyDirsVisible);
    // For root directories neither page is asked for, so the whole stack disappears.
    pcOptions->setVisible(v.SyncPage || v.SecAgePage);
    pcOptions->setCurrentIndex(v.SecAgePage ? 1 : 0);
    gbBakFiles->setVisible(v.SecVisible);
    if (!v.SecTitle.isEmpty())
        gbBakFiles->setTitle(_(v.SecTitle.toUtf8().constData()));
    // The test looks at the English title from the view and not at the translated one on the box,
    // so it works in any language.
    btnBakCopies->setToolTip(v.SecTitle.startsWith(QStringLiteral("Preserve"))
                                 ? QStringLiteral("Settings to exclude security copies created at backup and/or synchronization")
                                 : QStringLiteral("Settings to select security copies created at backup and/or synchronization"));
    // A hidden age group must not go on limiting the cleanup, so the mode falls back to "All". It
    // stays there when the group is shown again; the earlier choice is not remembered.
    gbAge->setVisible(v.AgeVisible);
    if (!v.AgeVisible)
        setAgeMode(0);
}

// Switches between the folder box (page 0) and the server line (page 1), and hides trash and free
// space for a server. The radio button is set first, because UpdateSubjectControls at the end
// reads it to decide about the security copies.
void TCleanUpDialog::setFtpMode(bool AFtp)
{
    (AFtp ? rbFtp : rbDir)->setChecked(true);
    pcDir->setCurrentIndex(AFtp ? 1 : 0);
    RecycleCB->setVisible(!AFtp);
    cbDelVol->setVisible(!AFtp);
    edVolSize->setVisible(!AFtp);
    btDir->setToolTip(AFtp ? QStringLiteral("Select FTP server directory to be cleaned up")
                           : QStringLiteral("Select directory to be cleaned up"));
    UpdateSubjectControls();
}

// The list field and its button are usable only while a list is chosen. A list of blanks counts as
// empty.
void TCleanUpDialog::typesClicked()
{
    const bool list = !rbAllTypes->isChecked();
    TypenEdit->setEnabled(list);
    btTypes->setEnabled(list);
    // A type list chosen with nothing in it is asked for at once; cancelling goes back to "All".
    if (list && !m_loading && TypenEdit->text().trimmed().isEmpty() && !EditTypeList()) {
        // setChecked does not emit clicked, so this handler is not run again and the two widgets
        // have to be switched off here.
        rbAllTypes->setChecked(true);
        TypenEdit->setEnabled(false);
        btTypes->setEnabled(false);
    }
    changed();
}

// The field is replaced only after a confirmed edit, and in lower case. setText does not raise
// textEdited, so the caller has to call changed() when this returns true.
bool TCleanUpDialog::EditTypeList()
{
    QString text = TypenEdit->text();
    if (!EditTypes(text))
        return false;
    TypenEdit->setText(text.toLower());
    return true;
}

// The titles follow the subject; security copies count as files here. With the filter off the
// label says "All files" instead of a pattern that has no effect.
void TCleanUpDialog::editFilter()
{
    const bool files = !rbDirs->isChecked();
    if (EditTextFilter(files ? QStringLiteral("Filter for filenames") : QStringLiteral("Filter for directories"),
                       files ? QStringLiteral("Delete files") : QStringLiteral("Delete root directories"), true, true,
                       DFilter)) {
        FilterText->setText(DFilter.Mode() == fmOff ? _("All files") : DFilter.Filter());
        changed();
    }
}

// Starts from m_task, not from an empty task, so that mail, log, account, volume folder and
// security copy names survive although no control holds them. The rest is read from the controls.
TCleanupTask TCleanUpDialog::Task() const
{
    TCleanupTask t = m_task;
    t.Directory = cbDir->currentText().trimmed();
    t.FtpBackup = rbFtp->isChecked();
    t.Subject = rbDirs->isChecked() ? csRootDirs : rbBakFiles->isChecked() ? csSecCopies : csFiles;
    t.Mode = m_ageMode;
    t.TimeCount = reCount->value();
    t.Date = dpDate->date();
    // The numbers 0 for all, 1 for only these and 2 for all except are those that controlsFromTask
    // turns back into buttons.
    t.Types = cbIncludeTypes->isChecked() ? 1 : cbExcludeTypes->isChecked() ? 2 : 0;
    t.TypeList = TypenEdit->text().trimmed();
    t.Compressed = UnPackCB->isChecked();
    t.IgnoreEnc = cbHasCrypt->isChecked();
    t.Regular = DFilter.Regular();
    t.FilterMode = DFilter.Mode();
    t.Filter = DFilter.Filter();
    t.Sync = rbSyncOrigin->isChecked() ? 1 : rbSyncSelect->isChecked() ? 2 : 0;
    t.SyncDir = cbSyncDir->currentText().trimmed();
    t.FreeSpace = cbDelVol->isChecked();
    // Megabytes become bytes: 500 gives 524288000. The cast comes first because the largest entry,
    // 999999, would overflow a 32-bit product.
    t.SpaceSize = qint64(edVolSize->value()) * 1048576;
    t.UseRecycler = RecycleCB->isChecked();
    // The boxes say what is kept; the task says what goes.
    t.EmptyDirs = !cbEmptyDirs->isChecked();
    t.EmptyRoot = !cbEmptyRoot->isChecked();
    t.SecAge.On = cxSecOptions->isChecked();
    t.SecAge.Count = reSecCount->value();
    // Months is the fallback, here as in controlsFromTask, so the unit keeps its value on the way
    // there and back.
    t.SecAge.Unit = rbSecWeeks->isChecked() ? TSecAgeOption::Weeks
                    : rbSecYears->isChecked() ? TSecAgeOption::Years
                                              : TSecAgeOption::Months;
    return t;
}

// Shows a task and makes it the base for the next Task(). FtpPar is not part of the task and must
// be set by the caller beforehand. The edit status is not touched either; each caller sets the one
// that fits.
void TCleanUpDialog::controlsFromTask(const TCleanupTask &ATask)
{
    m_loading = true;
    m_task = ATask;
    // An empty path is not added to the history, but it is shown in the field below.
    if (!ATask.Directory.isEmpty())
        cbDir->AddItem(ATask.Directory);
    cbDir->setEditText(ATask.Directory);
    (ATask.Subject == csRootDirs ? rbDirs : ATask.Subject == csSecCopies ? rbBakFiles : rbFiles)->setChecked(true);
    reCount->setValue(std::clamp(ATask.TimeCount, 1, 999));
    // A task without a valid date leaves the date shown so far.
    if (ATask.Date.isValid())
        dpDate->setDate(ATask.Date);
    setAgeMode(ATask.Mode);
    (ATask.Types == 1 ? cbIncludeTypes : ATask.Types == 2 ? cbExcludeTypes : rbAllTypes)->setChecked(true);
    TypenEdit->setText(ATask.TypeList);
    TypenEdit->setEnabled(ATask.Types != 0);
    btTypes->setEnabled(ATask.Types != 0);
    UnPackCB->setChecked(ATask.Compressed);
    cbHasCrypt->setChecked(ATask.IgnoreEnc);
    // Kind and mode go in before the text. SetFilter may throw for a text it refuses, and that
    // must not end the loading halfway, with m_loading still set and the remaining controls
    // holding the previous task's values.
    DFilter.SetRegular(ATask.Regular);
    DFilter.SetMode(ATask.FilterMode);
    try {
        DFilter.SetFilter(ATask.Filter);
    } catch (const std::exception &) {
        // the filter holds its match-all text then
    }
    FilterText->setText(DFilter.Mode() == fmOff ? _("All files") : DFilter.Filter());
    (ATask.Sync == 1 ? rbSyncOrigin : ATask.Sync == 2 ? rbSyncSelect : rbNoSync)->setChecked(true);
    if (!ATask.SyncDir.isEmpty())
        cbSyncDir->AddItem(ATask.SyncDir);
    cbSyncDir->setEditText(ATask.SyncDir);
    bbtDriveId->setToolTip(QStringLiteral("Volume folder = %1").arg(ATask.DriveId));
    cbDelVol->setChecked(ATask.FreeSpace);
    // Whole megabytes only, rounded down and at least 1: 1500000 bytes show as 1, and so does 0.
    edVolSize->setValue(int(std::clamp<qint64>(ATask.SpaceSize / 1048576, 1, 999999)));
    RecycleCB->setChecked(ATask.UseRecycler);
    cbEmptyDirs->setChecked(!ATask.EmptyDirs);
    cbEmptyRoot->setChecked(!ATask.EmptyRoot);
    cxSecOptions->setChecked(ATask.SecAge.On);
    reSecCount->setValue(std::clamp(ATask.SecAge.Count, 1, 999));
    (ATask.SecAge.Unit == TSecAgeOption::Weeks   ? rbSecWeeks
     : ATask.SecAge.Unit == TSecAgeOption::Years ? rbSecYears
                                                 : rbSecMonths)
        ->setChecked(true);
    laBakSec->setText(SecCopiesText(ATask.BakSec));
    lasyncSec->setText(SecCopiesText(ATask.SyncSec));
    lbProt->setText(LogModeText(ATask.LogFile));
    cbMail->setChecked(ATask.SendMail != 0);
    edtFtp->setText(FtpPar.Host.isEmpty() ? QString() : GetFtpUrl(FtpPar));
    // Comes last, since it ends in UpdateSubjectControls, which needs the subject and the security
    // age tick set above and may reset the age mode. Until then m_loading has to stay on.
    setFtpMode(ATask.FtpBackup);
    m_loading = false;
}

// Fills the dialog for cleaning up the destination of a backup task. Age, types and filter stay as
// shown, while place, server, volume folder and log mode come from the backup task or the program
// settings. If the backup task does not exist, the documents folder is offered and no backup name
// is kept.
void TCleanUpDialog::PrepareNew(const QString &BuTask)
{
    const QString docs = GetDocumentsDir();
    const TBackupTaskFacts f = ReadBackupTaskFacts(BuTask, docs, ProgramEnvironment()->ProgramSettings.OtherSettings.DefDriveId);
    BuJobName = f.Exists ? BuTask : QString();
    CJobName.clear();
    m_loadedTask = false;
    TCleanupTask t = Task();
    // Cleared first, so that a server from an earlier task does not remain when this backup goes
    // to a folder.
    InitFtpParams(FtpPar);
    if (f.Ftp) {
        FtpPar = f.FtpPar;
        FtpPar.Directory = StripPlaceholderPath(FtpPar.Directory);
    }
    t.FtpBackup = f.Ftp;
    t.Directory = f.Exists ? StripPlaceholderPath(f.Dest) : docs;
    t.DriveId = WithDrivePlaceholder(f.DriveId);
    // A new task begins with files, whatever subject was used last.
    t.Subject = csFiles;
    t.LogFile = GetActionLogMode(LogCleanupRuns);
    t.LogName.clear();
    controlsFromTask(t);
    setWindowTitle(cleanupCaption(QString()));
    // Lowering the limit can move the shown date back to today, and that signal marks the task as
    // changed. The status is therefore set to esNew after it and not before.
    dpDate->setMaximumDate(QDate::currentDate());
    setEditStatus(esNew);
}

// Returns the file under which the task was saved, or one loaded meanwhile. PrepareNew clears the
// name, so an empty result means that neither happened.
QString TCleanUpDialog::CleanUpNew(const QString &BuTask)
{
    PrepareNew(BuTask);
    exec();
    return CJobName;
}

// Opens the dialog with the given task, or passes the task to the dialog that is already open. In
// the second case no further exec() is started, and m_running tells the helper whether a cleanup
// is under way.
QString TCleanUpDialog::CleanupTask(const QString &CleanFile)
{
    if (isVisible()) {
        // Handed over by a second start while the dialog is shown.
        TakeTaskIntoOpenDialog(this, m_running, [this] { return CheckSaveTask(); },
                               [this, &CleanFile] { return LoadTask(CleanFile); });
        return CJobName;
    }
    // If the file cannot be loaded, the error is shown and the dialog opens all the same with the
    // settings it had.
    LoadTask(CleanFile);
    exec();
    return CJobName;
}

bool TCleanUpDialog::LoadTask(const QString &AFileName)
{
    // The dialog's own settings are put aside once, before the first task comes in.
    if (!m_loadedTask)
        SaveOptions();
    // Read into a local task first: when this fails, the controls, the server settings and the
    // file name still belong to what was shown before.
    TCleanupTask t;
    try {
        t = LoadCleanupTask(AFileName, GetActionLogMode(LogCleanupRuns), QDate::currentDate());
    } catch (const std::exception &e) {
        ErrorDialog(QString::fromUtf8(e.what()));
        return false;
    }
    // Reset before reading, so that the server of a previous task does not shine through where
    // this file has no entry of its own.
    InitFtpParams(FtpPar);
    if (QFileInfo::exists(AFileName))
        ReadFtpParams(*TUnicodeIniFile::CreateForRead(AFileName), QStringLiteral("Ftp"), FtpPar);
    CJobName = AFileName;
    m_loadedTask = true;
    // Follows the reading of FtpPar because the FTP line is built from it.
    controlsFromTask(t);
    setWindowTitle(cleanupCaption(AFileName));
    setEditStatus(esSaved);
    return true;
}

// Writes the task in two steps, the cleanup settings and then the server section, and reports
// success only if both worked. The file name, the title and the saved status are taken over after
// that, so a failed "Save as" leaves the old name in place.
bool TCleanUpDialog::SaveTask(const QString &AFileName)
{
    // Saving turns the shown settings into a task. They are put aside first, so that done() can
    // bring them back as the dialog's own.
    if (!m_loadedTask)
        SaveOptions();
    m_loadedTask = true;
    bool ok = SaveCleanupTask(AFileName, Task());
    if (ok) {
        // The server of an FTP cleanup lives in the task file's "Ftp" section.
        TUnicodeIniFile ini(AFileName, TUnicodeIniFile::Access::Write);
        WriteFtpParams(ini, QStringLiteral("Ftp"), FtpPar);
        ok = !ini.Close().failed();
    }
    if (!ok) {
        // A failed save keeps the task marked as changed: nothing was kept.
        ErrorDialog(QStringLiteral("Could not write file: \"%1\"").arg(AFileName));
        setEditStatus(esChanged);
        return false;
    }
    CJobName = AFileName;
    setWindowTitle(cleanupCaption(AFileName));
    setEditStatus(esSaved);
    return true;
}

// Asks whether a changed task should be saved. Callers treat an answer of 2 or more as a cancelled
// action and stop.
int TCleanUpDialog::CheckSaveTask()
{
    TEditStatus status = m_editStatus;
    const int answer = QuerySaveTask(status, CJobName, _("Save cleanup task") + QLatin1Char('?'),
                                     [this] { return CJobName.isEmpty() ? saveTaskAs() : SaveTask(CJobName); });
    // SaveTask sets the status by itself, and that result must stand. The status from the question
    // is taken over only if the task still counts as changed, so nothing was saved meanwhile.
    if (status != m_editStatus && m_editStatus == esChanged)
        setEditStatus(status);
    return answer;
}

// The question about unsaved changes comes before the file choice, since loading replaces the
// shown settings. False means that the user cancelled or the file could not be loaded.
bool TCleanUpDialog::selectAndLoadTask()
{
    if (CheckSaveTask() > 1)
        return false;
    const QString name = ChooseTaskFile(QStringLiteral("Load cleanup task"), ProgramEnvironment()->TaskDir, false);
    return !name.isEmpty() && LoadTask(name);
}

// Starts at the current file, or in the task folder if there is none yet. An empty name saves
// nothing and returns false.
bool TCleanUpDialog::saveTaskAs()
{
    const QString name = TaskFileName(
        ChooseTaskFile(QStringLiteral("Save cleanup task"), CJobName.isEmpty() ? ProgramEnvironment()->TaskDir : CJobName, true),
        QStringLiteral("cuj"));
    return !name.isEmpty() && SaveTask(name);
}

// Runs the cleanup with the shown settings, saved or not. False means that no run took place; true
// says only that it ended, and its outcome is in m_exitCode and m_lastResult.
bool TCleanUpDialog::StartClick()
{
    m_exitCode = TExitCode::Success;
    // From the first start on, a new task counts as changed, which enables the Save button.
    if (m_editStatus == esNew)
        setEditStatus(esChanged);
    const TCleanupTask task = Task();
    // Only a local cleanup needs this field; the directory on a server is part of FtpPar.
    if (!task.FtpBackup && task.Directory.isEmpty()) {
        ErrorDialog(_("No directory specified!"));
        return false;
    }
    if (!task.FtpBackup)
        AddToComboHistory(cbDir, task.Directory);
    // The run reads a task file: the dialog's settings go into a private copy named like the task,
    // so that the log keeps the task's name.
    QTemporaryDir scratch;
    // A task without a file runs as "Cleanup.cuj". The folder and the copy in it are deleted when
    // this method returns, so the run has to be finished by then.
    const QString name = CJobName.isEmpty() ? QStringLiteral("Cleanup.cuj") : QFileInfo(CJobName).fileName();
    const QString file = QDir(scratch.path()).filePath(name);
    if (!SaveCleanupTask(file, task)) {
        ErrorDialog(QStringLiteral("Could not write file: \"%1\"").arg(file));
        return false;
    }
    {
        // The inner block ends the writer's life before the run opens the same file.
        TUnicodeIniFile ini(file, TUnicodeIniFile::Access::Write);
        WriteFtpParams(ini, QStringLiteral("Ftp"), FtpPar);
        (void)ini.Close();
    }
    // The entry of the command line, with the program's log settings, the progress window and
    // its Pause and Cancel, and the end display whose after-run action is carried out.
    TCleanupHost host;
    host.LogSettings = ProgramLogSettings();
    host.WaitTime = 0;
    TRunControl control;
    host.Control = &control;
    std::optional<QString> askedLog;
    // The wish to see the log is only noted during the run and carried out once
    // RunInProgressWindow has returned.
    host.ShowLog = [&askedLog](const QString &ALog) { askedLog = ALog; };
    QString message;
    // Stands in when no main form services are set. It has to live as long as the progress window,
    // as only its address is passed on.
    TMainFormServices fallback;
    // Marks the run for CleanupTask, which may be called while it goes on. The old value comes
    // back on every way out, also when an exception passes through.
    const QScopedValueRollback running(m_running, true);
    const TBuResult result = RunInProgressWindow(Services ? Services : &fallback, control, [&](TRunUi &ui) {
        host.Ui = &ui;
        return StartClean(file, iaPrompt, host, m_exitCode, message);
    });
    m_lastResult = result;
    // After an invalid task or an aborted run no further message is shown here.
    if (!message.isEmpty() && m_exitCode != TExitCode::InvalidTask && m_exitCode != TExitCode::Aborted)
        ErrorDialog(message);
    if (askedLog)
        ShowRunLogBeside(*askedLog);
    PerformDialogAction(Host, result);
    return true;
}

// Closing can be refused: if the user cancels the save question, the base class is not called and
// the dialog stays open. Otherwise the dialog's own settings are put back before it closes, so the
// next opening and the ini file get those and not the task's.
void TCleanUpDialog::done(int r)
{
    if (CheckSaveTask() >= 2)
        return;
    if (m_loadedTask)
        RestoreOptions();
    TModalDialog::done(r);
}

// Acts on an existing dialog only and does not create one just to move it.
void ResetCleanupPosition()
{
    if (TCleanUpDialog *d = DialogInstance<TCleanUpDialog>())
        d->move(50, 50);
}

// The shared access to the one cleanup dialog of the program. Init ignores repeated calls, so
// tying it to the ini file more than once does no harm.
TCleanUpDialog &CleanupDialog()
{
    return ProgramDialog<TCleanUpDialog>([](TCleanUpDialog &d) { d.Init(IniName); });
}

// The result is the name of the task file, empty if the dialog was closed without one.
QString NewCleanupTask(const QString &BuTask)
{
    return CleanupDialog().CleanUpNew(BuTask);
}

QString EditCleanupTask(const QString &CleanFile)
{
    return CleanupDialog().CleanupTask(CleanFile);
}

// If the dialog was not used, there is nothing to save and the ini file stays untouched. Otherwise
// the settings are written now, and forgetting the name keeps the destructor from writing them a
// second time.
void SaveCleanupSettings()
{
    if (TCleanUpDialog *d = DialogInstance<TCleanUpDialog>()) {
        d->SaveToIni();
        d->ForgetIni(); // nothing more is written at its end
    }
}

} // namespace kv

#include "moc_CleanupDlg.cpp"
