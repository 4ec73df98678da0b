/*
 * Runs a five-page dialog that gathers the settings of a backup task and hands them back in a task
 * record. The constructor builds the pages in the order ShowPage counts them, 0 to 4, and Prepare
 * puts the controls into a defined state before each run. Moving forward goes through nextClick,
 * which checks the page being left and stays on it when the check fails; Back checks nothing. The
 * controls hold most of the state, while the FTP settings, password, task file name, automatic
 * slot and start mode live in members. On "Done", done() first obtains the file name, then Execute
 * lets TakeResult copy controls and members into the record.
 */
#include "taskeditor/forms/WizardDlg.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/program/Placeholders.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/InitProg.h"
#include "foundation/system/WinShell.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "platform/XdgDirs.h"
#include "taskeditor/model/DestinationRules.h"
#include "ui/widgets/NxButtons.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cmath>
#include <iterator>

namespace kv {

namespace {

constexpr ResString rsCaption{"Backup wizard"};
constexpr ResString rsSelectDest{"Please select a destination directory for your backup!"};
constexpr ResString rsSelectDestTitle{"Select destination directory"};
constexpr ResString rsSelectSource{"Select directory to be backed up"};
// The %s takes the caption of the user-folder box whose folder was not found, so the placeholder
// has to stay in a translation.
constexpr ResString rsDirNotFound{"Directory for \"%s\" not found!"};
constexpr ResString rsRemoveDirs{"Remove selected directories from list?"};
constexpr ResString rsWizFileEncryption{"File encryption"};

// The position is the box index used throughout: for cbFolders, for the UserFolder callback, for
// folderHasCounterpart and for the boxes Prepare ticks. Moving a caption without changing those
// would label a box with another folder's name.
const char *const folderCaptions[TWizardDialog::FolderCount] = {
    "Documents", "Program data", "Music", "Pictures", "Videos",   "Desktop",
    "Downloads", "Saved Games",      "Favorites", "Contacts", "Links", "Searches"};

// Returns the widget with its own type, so a control can be created, named and assigned to its
// member in one expression. The widgets start without a parent; the layout or stack they are put
// into gives them one, and with it their owner.
template <class T> T *wizardNamed(T *w, const char *name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QPushButton *wizardButton(const char *name, const char *text)
{
    return wizardNamed(new QPushButton(ResString(text).text()), name);
}

QRadioButton *wizardRadio(const char *name, const char *text)
{
    return wizardNamed(new QRadioButton(ResString(text).text()), name);
}

QLabel *heading(const char *text)
{
    auto *l = new QLabel(ResString(text).text());
    QFont f = l->font();
    f.setBold(true);
    // A 10 point dialog font gives a 12.5 point heading, so headings follow the size of the
    // default font.
    f.setPointSizeF(f.pointSizeF() * 1.25);
    l->setFont(f);
    return l;
}

} // namespace

// Returns an empty string for an index without a folder, which addUserFoldersClick reports to the
// user. Box 1 is answered before the table is read, and its folder is returned without a check
// that it exists.
QString WizardUserFolder(int AIndex)
{
    if (AIndex == 1)
        return GetAppDataFolder();
    // The row number is the box index. The null row stands at index 1, which has already returned
    // above; it keeps "Music" at 2 and the rows after it in place.
    static const struct
    {
        const char *key, *name;
    } boxes[] = {{"DOCUMENTS", "Documents"}, {nullptr, nullptr}, {"MUSIC", "Music"},     {"PICTURES", "Pictures"},
                 {"VIDEOS", "Videos"},       {"DESKTOP", "Desktop"}, {"DOWNLOAD", "Downloads"}};
    // Boxes 7 to 11 have no row and end here, as does a negative index.
    if (AIndex < 0 || AIndex >= int(std::size(boxes)))
        return QString();
    // A folder that user-dirs.dirs names, unless it names the home folder (xdg-user-dirs' way of
    // turning one off); else the usual folder of that name when it exists. The home folder as a
    // whole never stands for one: it would hold the destination and every other box.
    const QString home = QDir::cleanPath(GetUserProfileFolder());
    // Both sides are cleaned so that the comparison with home works on like forms: "/home/u/"
    // becomes "/home/u" and is recognized as the home folder. For box 2 the search then goes on to
    // "/home/u/Music". A folder named by the configuration is returned without testing that it
    // exists; the fallback is tested.
    const QString named = QDir::cleanPath(sys::xdgUserDir(QLatin1String(boxes[AIndex].key), false));
    if (!named.isEmpty() && named != QLatin1String(".") && named != home)
        return named;
    const QString usual = home + u'/' + QLatin1String(boxes[AIndex].name);
    return QFileInfo(usual).isDir() ? usual : QString();
}

namespace {

// Boxes 7..11 stand for Windows folders that Linux does not have.
bool folderHasCounterpart(int AIndex)
{
    return AIndex < 7;
}

} // namespace

// Fills in what the program itself knows. The callbacks for the save dialog, the free slot and the
// FTP settings keep their defaults, which refuse or return -1, until ShowWizardDialog replaces
// them.
TWizardEnv ProgramWizardEnv()
{
    TWizardEnv env;
    const TProgramEnvironmentPtr p = ProgramEnvironment();
    env.CompMode = p->ProgramSettings.CopySettings.CompMode;
    env.MinPwdLength = p->ProgramSettings.OtherSettings.MinPwdLength;
    env.UserFolder = WizardUserFolder;
    return env;
}

// The order matters: ShowPage addresses pages by the order they are added here, and Prepare needs
// the controls of every page as well as the buttons, so it comes last. Preparing with an empty
// record gives the controls defined values even before Execute is called.
TWizardDialog::TWizardDialog(TWizardEnv AEnv, QWidget *parent) : TModalDialog(parent), m_env(std::move(AEnv))
{
    setObjectName(QStringLiteral("WizardDialog"));
    setWindowTitle(rsCaption.text());
    setHelpTopic(QStringLiteral("kv-intro.html"));
    // UserFolder is the one callback without a default in TWizardEnv, and calling an empty
    // std::function throws.
    if (!m_env.UserFolder)
        m_env.UserFolder = WizardUserFolder;
    auto *main = new QVBoxLayout(this);
    pcWizard = wizardNamed(new QStackedWidget, "pcWizard");
    pcWizard->addWidget(buildStartPage());
    pcWizard->addWidget(buildDestinationPage());
    pcWizard->addWidget(buildFoldersPage());
    pcWizard->addWidget(buildMethodPage());
    pcWizard->addWidget(buildSchedulePage());
    main->addWidget(pcWizard, 1);
    buildButtons(main);
    Prepare(TBackupTask());
}

QWidget *TWizardDialog::buildStartPage()
{
    auto *page = wizardNamed(new QWidget, "tsStart");
    auto *l = new QVBoxLayout(page);
    l->addWidget(heading("Welcome to the backup wizard"));
    auto *text = new QLabel(ResString("This wizard helps you to create a new backup task in five steps:\n"
                                      "the destination, the directories to be backed up, the backup method,\n"
                                      "and an optional schedule for automatic backups.")
                                .text());
    l->addWidget(text);
    l->addStretch();
    btStartWizard = wizardButton("btStartWizard", "Start wizard");
    btConfigure = wizardButton("btConfigure", "Configure task");
    auto *row = new QHBoxLayout;
    row->addWidget(btStartWizard);
    row->addWidget(btConfigure);
    row->addStretch();
    l->addLayout(row);
    l->addStretch();
    // "Next >" is hidden on page 0, so this button is the way into the steps.
    connect(btStartWizard, &QPushButton::clicked, this, [this] { ShowPage(1); });
    // Leaves with mrNo, for which Execute does not call TakeResult: the choices in the wizard are
    // dropped.
    connect(btConfigure, &QPushButton::clicked, this, [this] { endModal(mrNo); });
    return page;
}

QWidget *TWizardDialog::buildDestinationPage()
{
    auto *page = wizardNamed(new QWidget, "tsDestination");
    auto *l = new QVBoxLayout(page);
    l->addWidget(heading("Backup destination"));
    rbLocal = wizardRadio("rbLocal", "Local drive or network share");
    rbFtp = wizardRadio("rbFtp", "FTP server");
    l->addWidget(rbLocal);
    l->addWidget(rbFtp);
    // Index 0 is the local page and index 1 the FTP page; destinationKindChanged relies on this
    // order.
    pcDest = wizardNamed(new QStackedWidget, "pcDest");
    auto *local = new QWidget;
    auto *lg = new QGridLayout(local);
    edDir = wizardNamed(new QLineEdit, "edDir");
    btDir = wizardButton("btDir", "Select destination directory");
    btVolume = wizardButton("btVolume", "Volume");
    btDirPlaceholder = wizardButton("btDirPlaceholder", "Placeholder");
    btVolume->setToolTip(ResString("Switch between drive path and volume name").text());
    btDirPlaceholder->setToolTip(ResString("Insert date/time placeholder").text());
    lg->addWidget(edDir, 0, 0, 1, 3);
    lg->addWidget(btDir, 1, 0);
    lg->addWidget(btVolume, 1, 1);
    lg->addWidget(btDirPlaceholder, 1, 2);
    pcDest->addWidget(local);
    auto *ftp = new QWidget;
    auto *fl = new QHBoxLayout(ftp);
    edFtp = wizardNamed(new QLineEdit, "edFtp");
    // The text is a URL made from m_ftpPar. Being read-only, it can change only together with
    // those settings, and an empty field can stand for "no server set yet".
    edFtp->setReadOnly(true);
    btFtp = wizardButton("btFtp", "FTP settings");
    fl->addWidget(edFtp, 1);
    fl->addWidget(btFtp);
    pcDest->addWidget(ftp);
    l->addWidget(pcDest);
    laDir = wizardNamed(new QLabel(ResString("Select a new, empty folder on a local or network drive for the backup.").text()),
                  "laDir");
    laFtp = wizardNamed(new QLabel(ResString("Set the server, the account and the folder on the FTP server.").text()), "laFtp");
    laDir->setWordWrap(true);
    laFtp->setWordWrap(true);
    l->addWidget(laDir);
    l->addWidget(laFtp);
    l->addStretch();
    // One connection covers both directions, because the two buttons are exclusive siblings and
    // rbLocal toggles whichever of them is chosen.
    connect(rbLocal, &QRadioButton::toggled, this, [this] { destinationKindChanged(); });
    connect(btFtp, &QPushButton::clicked, this, [this] { ftpSettingsClick(); });
    connect(btDir, &QPushButton::clicked, this, [this] { browseDestinationClick(); });
    connect(btVolume, &QPushButton::clicked, this, [this] { volumeClick(); });
    // A placeholder is inserted into an existing path, so an empty field first leads to the folder
    // browser through needDestination.
    connect(btDirPlaceholder, &QPushButton::clicked, this, [this] {
        if (needDestination())
            placeholderClick(edDir);
    });
    return page;
}

QWidget *TWizardDialog::buildFoldersPage()
{
    auto *page = wizardNamed(new QWidget, "tsFolders");
    auto *l = new QVBoxLayout(page);
    l->addWidget(heading("Directories to be backed up"));
    lbDirectories = wizardNamed(new QListWidget, "lbDirectories");
    // Several rows can be marked at once, which removeClick handles in one go.
    lbDirectories->setSelectionMode(QAbstractItemView::ExtendedSelection);
    l->addWidget(lbDirectories, 1);
    paFolder = wizardNamed(new QWidget, "paFolder");
    auto *grid = new QGridLayout(paFolder);
    int shown = 0;
    // Every element of cbFolders gets a box, also those not shown, because Prepare and
    // addUserFoldersClick run over the whole array without null checks.
    for (int i = 0; i < FolderCount; ++i) {
        cbFolders[i] = new QCheckBox(ResString(folderCaptions[i]).text());
        cbFolders[i]->setObjectName(QStringLiteral("cbFolder%1").arg(i));
        if (!folderHasCounterpart(i)) {
            cbFolders[i]->hide();
            continue;
        }
        // Fills columns of four from top to bottom, counting only the shown boxes. With boxes 0 to
        // 6 shown, box 3 lands in row 3 of column 0 and box 5 in row 1 of column 1.
        grid->addWidget(cbFolders[i], shown % 4, shown / 4);
        ++shown;
    }
    btAddUser = wizardButton("btAddUser", "Add selected user directories");
    auto *userRow = new QHBoxLayout;
    userRow->addWidget(paFolder);
    userRow->addWidget(btAddUser, 0, Qt::AlignBottom);
    l->addLayout(userRow);
    btAddDir = wizardButton("btAddDir", "Select and add another directory");
    btAddProgData = wizardButton("btAddProgData", "Select and add \"Program Data\" subdirectory");
    btRemove = wizardButton("btRemove", "Remove");
    auto *row = new QHBoxLayout;
    row->addWidget(btAddDir);
    row->addWidget(btAddProgData);
    row->addWidget(btRemove);
    l->addLayout(row);
    connect(btAddUser, &QPushButton::clicked, this, [this] { addUserFoldersClick(); });
    connect(btAddDir, &QPushButton::clicked, this, [this] {
        // Starts at the folder picked last in this run if it is still a directory. An empty
        // m_lastPath, as after Prepare, is not one, so the first browse starts in the documents
        // folder.
        addPickedFolders(QFileInfo(m_lastPath).isDir() ? m_lastPath : GetUserDocumentsFolder());
    });
    connect(btAddProgData, &QPushButton::clicked, this, [this] { addPickedFolders(GetCommonAppDataFolder()); });
    connect(btRemove, &QPushButton::clicked, this, [this] { removeClick(); });
    return page;
}

QWidget *TWizardDialog::buildMethodPage()
{
    auto *page = wizardNamed(new QWidget, "tsMethod");
    auto *l = new QVBoxLayout(page);
    l->addWidget(heading("Backup method"));
    rbSeparate = wizardRadio("rbSeparate", "As separate files");
    rbZipArchive = wizardRadio("rbZipArchive", "Into zip archive(s)");
    auto *kind = new QHBoxLayout;
    kind->addWidget(rbSeparate);
    kind->addWidget(rbZipArchive);
    kind->addStretch();
    l->addLayout(kind);
    // Index 0 holds the choices for separate files and index 1 those for archives;
    // methodKindChanged relies on this order.
    pcMethod = wizardNamed(new QStackedWidget, "pcMethod");
    auto *sep = new QWidget;
    auto *sl = new QGridLayout(sep);
    auto *gbLayout = wizardNamed(new QGroupBox(ResString("Directory structure").text()), "gbSeparate");
    auto *gl = new QVBoxLayout(gbLayout);
    rbDrives = wizardRadio("rbDrives", "Separate directories for drives (recommended)");
    rbOrigin = wizardRadio("rbOrigin", "Full original directory structure");
    rbOneDir = wizardRadio("rbOneDir", "One directory without full path");
    rbRoot = wizardRadio("rbRoot", "Separated by root directory");
    for (QRadioButton *r : {rbDrives, rbOrigin, rbOneDir, rbRoot})
        gl->addWidget(r);
    // Radio buttons exclude each other among siblings of one parent. Giving the compression
    // buttons their own group box lets one of them stay checked next to one of the directory
    // structures.
    auto *gbProc = wizardNamed(new QGroupBox(ResString("File processing").text()), "gbProcess");
    auto *pl = new QVBoxLayout(gbProc);
    rbCopy = wizardRadio("rbCopy", "Copy without compression");
    rbGz = wizardRadio("rbGz", "Compress as gz");
    rbZipComp = wizardRadio("rbZipComp", "Compress as zip");
    for (QRadioButton *r : {rbCopy, rbGz, rbZipComp})
        pl->addWidget(r);
    sl->addWidget(gbLayout, 0, 0);
    sl->addWidget(gbProc, 0, 1);
    pcMethod->addWidget(sep);
    auto *zip = new QWidget;
    auto *zl = new QVBoxLayout(zip);
    auto *gbZip = wizardNamed(new QGroupBox(ResString("Archives").text()), "gbZip");
    auto *gz = new QVBoxLayout(gbZip);
    rbZip = wizardRadio("rbZip", "All files into one zip archive");
    rbZipRoot = wizardRadio("rbZipRoot", "Separated by root directory");
    rbZipDir = wizardRadio("rbZipDir", "Separated by drive and subdirectory");
    rbZipOrg = wizardRadio("rbZipOrg", "Separated by subdirectory");
    for (QRadioButton *r : {rbZip, rbZipRoot, rbZipDir, rbZipOrg})
        gz->addWidget(r);
    zl->addWidget(gbZip);
    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(ResString("Name of zip archive:").text()));
    edZipName = wizardNamed(new QLineEdit, "edZipName");
    btZipPlaceholder = wizardButton("btZipPlaceholder", "Placeholder");
    nameRow->addWidget(edZipName, 1);
    nameRow->addWidget(btZipPlaceholder);
    zl->addLayout(nameRow);
    pcMethod->addWidget(zip);
    l->addWidget(pcMethod);
    cbVerify = wizardNamed(new QCheckBox(ResString("Verify files after backup").text()), "cbVerify");
    cbEncrypt = wizardNamed(new QCheckBox(ResString("Encrypt files").text()), "cbEncrypt");
    l->addWidget(cbVerify);
    l->addWidget(cbEncrypt);
    l->addStretch();
    // The two method groups are exclusive only within their own page.
    auto *sepGroup = new QButtonGroup(this);
    for (QRadioButton *r : {rbDrives, rbOrigin, rbOneDir, rbRoot})
        sepGroup->addButton(r);
    connect(rbSeparate, &QRadioButton::toggled, this, [this] { methodKindChanged(); });
    // Uses clicked, not toggled, so the name field follows the user's own choice once. Code that
    // checks one of these buttons has to call zipMethodClicked itself, as selectMethod does.
    for (QRadioButton *r : {rbZip, rbZipRoot, rbZipDir, rbZipOrg})
        connect(r, &QRadioButton::clicked, this, [this] { zipMethodClicked(); });
    connect(btZipPlaceholder, &QPushButton::clicked, this, [this] { placeholderClick(edZipName); });
    return page;
}

QWidget *TWizardDialog::buildSchedulePage()
{
    auto *page = wizardNamed(new QWidget, "tsSchedule");
    auto *l = new QVBoxLayout(page);
    l->addWidget(heading("Schedule"));
    l->addWidget(new QLabel(ResString("Should the backup be started automatically?").text()));
    rbNoSchedule = wizardRadio("rbNoSchedule", "No");
    rbSchedule = wizardRadio("rbSchedule", "Using following time schedule");
    l->addWidget(rbNoSchedule);
    l->addWidget(rbSchedule);
    gbSchedule = wizardNamed(new QGroupBox(ResString("Time schedule").text()), "gbSchedule");
    auto *g = new QGridLayout(gbSchedule);
    cbAutoStart = wizardNamed(new QComboBox, "cbAutoStart");
    // The row number is used as the TAutoStart value, both when a row is picked and when
    // scheduleChoiceChanged selects asDailyAt, so the items must come in the order of that
    // enumeration.
    for (const QString &item : WizardAutoStartItems())
        cbAutoStart->addItem(u' ' + item);
    laTime = wizardNamed(new QLabel, "laTime");
    dtpTime = wizardNamed(new QTimeEdit, "dtpTime");
    dtpTime->setDisplayFormat(QStringLiteral("HH:mm"));
    laWeekdays = wizardNamed(new QLabel(ResString("Weekdays:").text()), "laWeekdays");
    ccWeekdays = wizardNamed(new QListWidget, "ccWeekdays");
    ccWeekdays->setFlow(QListView::LeftToRight);
    ccWeekdays->setFixedHeight(ccWeekdays->fontMetrics().height() * 2 + 4);
    // QLocale counts days from 1 for Monday, so row 0 is Monday and row 6 Sunday. The same rows
    // are the bits 0 to 6 of the weekday mask in setAutoMode and TakeResult.
    for (int d = 1; d <= 7; ++d) {
        auto *item = new QListWidgetItem(QLocale().dayName(d, QLocale::ShortFormat), ccWeekdays);
        // Leaving out ItemIsSelectable means a day can be ticked but not highlighted, so the check
        // mark is the one state a row shows.
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(Qt::Checked);
    }
    cbResume = wizardNamed(new QCheckBox(ResString("Run on next logon if scheduled start was missed").text()), "cbResume");
    g->addWidget(cbAutoStart, 0, 0, 1, 2);
    g->addWidget(laTime, 1, 0);
    g->addWidget(dtpTime, 1, 1);
    g->addWidget(laWeekdays, 2, 0);
    g->addWidget(ccWeekdays, 2, 1);
    g->addWidget(cbResume, 3, 0, 1, 2);
    g->setColumnStretch(1, 1);
    l->addWidget(gbSchedule);
    l->addStretch();
    connect(rbNoSchedule, &QRadioButton::clicked, this, [this] { scheduleChoiceChanged(); });
    connect(rbSchedule, &QRadioButton::clicked, this, [this] { scheduleChoiceChanged(); });
    // activated comes from a choice by the user, not from setCurrentIndex. Code that sets the row
    // therefore calls setAutoMode afterwards.
    connect(cbAutoStart, &QComboBox::activated, this, [this](int i) { setAutoMode(i); });
    return page;
}

void TWizardDialog::buildButtons(QVBoxLayout *AMain)
{
    auto *row = new QHBoxLayout;
    laProg = wizardNamed(new QLabel(GetVersionText(3, QStringLiteral("0.0.0"))), "laProg");
    btBack = wizardButton("btBack", "< Back");
    btNext = wizardButton("btNext", "Next >");
    btDone = wizardButton("btDone", "Done");
    // Esc clicks the dialog's Cancel button; a plain push button would leave Esc without effect.
    auto *cancel = wizardNamed(new TNxButton, "btCancel");
    cancel->setText(ResString("Cancel").text());
    cancel->SetCancel(true);
    // The local variable keeps the TNxButton type that SetCancel needs; the member is a plain
    // QPushButton pointer.
    btCancel = cancel;
    row->addWidget(laProg);
    row->addStretch();
    for (QPushButton *b : {btBack, btNext, btDone, btCancel})
        row->addWidget(b);
    AMain->addLayout(row);
    // "< Back" is visible from page 2 on, so it leads back to page 1 at the furthest and not to
    // the start page.
    connect(btBack, &QPushButton::clicked, this, [this] { ShowPage(PageIndex() - 1); });
    connect(btNext, &QPushButton::clicked, this, [this] { nextClick(); });
    connect(btDone, &QPushButton::clicked, this, [this] { endModal(mrYes); });
    connect(btCancel, &QPushButton::clicked, this, [this] { endModal(mrCancel); });
}

// Has to run while the dialog is hidden: changing the destination buttons triggers
// destinationKindChanged, which would open the FTP settings if the window were visible and no
// server set. It resets controls and members alike, so one dialog object can serve several runs.
void TWizardDialog::Prepare(const TBackupTask &ATask)
{
    ShowPage(0);
    rbLocal->setChecked(true);
    edFtp->clear();
    lbDirectories->clear();
    // Ticks boxes 0 to 4, from "Documents" to "Videos".
    for (int i = 0; i < FolderCount; ++i)
        cbFolders[i]->setChecked(i < 5);
    rbSeparate->setChecked(true);
    rbDrives->setChecked(true);
    (m_env.CompMode == 0 ? rbCopy : m_env.CompMode == 2 ? rbGz : rbZipComp)->setChecked(true);
    rbZip->setChecked(true);
    edZipName->clear();
    edZipName->setEnabled(true);
    cbVerify->setChecked(false);
    cbEncrypt->setChecked(false);
    rbNoSchedule->setChecked(true);
    // -1 means that no automatic slot is taken; TakeResult passes it on as AutoNr.
    m_atNr = -1;
    cbAutoStart->setCurrentIndex(0);
    const QTime now = m_env.Now().time();
    // Drops seconds and milliseconds, which the HH:mm field does not show: 14:37:52 becomes
    // 14:37:00. Otherwise the hidden part would end up in AutoTime.
    dtpTime->setTime(QTime(now.hour(), now.minute()));
    for (int d = 0; d < 7; ++d)
        ccWeekdays->item(d)->setCheckState(Qt::Checked);
    setAutoMode(0);
    // Checking rbNoSchedule from code emits no clicked signal, so the group box is disabled and
    // the slot cleared by this direct call.
    scheduleChoiceChanged();
    edDir->setText(ATask.TargetDir);
    m_ftpPar = ATask.FtpSettings;
    // The folder on the server starts as "Backup" whatever the record holds; server and account
    // come from the record.
    m_ftpPar.Directory = QStringLiteral("Backup");
    // Without a host edFtp stays empty, and that is what later makes choosing "FTP server" open
    // the settings.
    if (!m_ftpPar.Host.isEmpty())
        edFtp->setText(GetFtpUrl(m_ftpPar));
    if (ATask.FtpTarget)
        rbFtp->setChecked(true);
    // Needed even though the buttons are connected: if rbLocal was already checked, no toggled
    // signal has come and the page and hint would not be set.
    destinationKindChanged();
    m_lastPath.clear();
    // Password and file name come from dialogs, not from controls, so values of an earlier run
    // would otherwise reach the next record through TakeResult.
    m_pwd.clear();
    m_fName.clear();
}

// NewTaskName is cleared before the dialog runs and filled again only after "Done", so it stays
// empty when the wizard ends in another way. Any result other than mrYes and mrNo is returned as
// cancel.
int TWizardDialog::Execute(TBackupTask &ATask)
{
    Prepare(ATask);
    ATask.NewTaskName.clear();
    const TModalResult result = execModal();
    if (result == mrYes)
        TakeResult(ATask);
    return ModalResultNumber(result == mrYes || result == mrNo ? result : mrCancel);
}

int TWizardDialog::PageIndex() const
{
    return pcWizard->currentIndex();
}

// An index outside 0 to 4 is moved to the nearest page. Besides the page this sets which buttons
// show, so page changes should go through here and not through pcWizard directly.
void TWizardDialog::ShowPage(int AIndex)
{
    pcWizard->setCurrentIndex(qBound(0, AIndex, 4));
    const int page = PageIndex();
    btBack->setVisible(page > 1);
    btNext->setVisible(page > 0 && page < 4);
    btDone->setVisible(page == 4);
    // Enter goes on. Hiding the focused "Next >" hands the focus on, to "Cancel" on the last
    // page, where Enter would then throw the whole wizard away.
    if (page == 0)
        return;
    QPushButton *onward = page == 4 ? btDone : btNext;
    onward->setDefault(true);
    const QWidget *focused = focusWidget();
    // An input field that has the focus keeps it, since Enter there reaches the default button set
    // above. The focus moves when it is nowhere, on a hidden widget or on one of the navigation
    // buttons.
    if (!focused || !focused->isVisible() || focused == btNext || focused == btBack || focused == btCancel)
        onward->setFocus();
}

void TWizardDialog::nextClick()
{
    const int page = PageIndex();
    // At most one check runs, the one for the page being left; each shows its own message. After
    // going back to change the destination, the user passes the folder and method checks again on
    // the way forward, which matters because both depend on the destination.
    if ((page == 1 && !destinationNext()) || (page == 2 && !foldersNext()) || (page == 3 && !methodNext()))
        return;
    ShowPage(page + 1);
    // page still holds the number of the page just left, so the password is asked once the method
    // is accepted and with the schedule page already showing. An answer other than mrOk leaves
    // m_pwd as it was.
    if (page == 3 && cbEncrypt->isChecked()) {
        EntryRequest request;
        request.Dialog = EntryDialog::NewPassword;
        request.Title = rsWizFileEncryption.text();
        request.Confirm = true;
        request.MinLen = m_env.MinPwdLength;
        const EntryAnswer answer = dialogService().inputEntry(request);
        if (answer.Result == mrOk)
            m_pwd = answer.Password;
    }
}

// A problem blocks the step, while a destination that is a root only needs the user's consent. The
// question is asked only if the first check finds nothing.
bool TWizardDialog::destinationNext()
{
    const bool ftp = rbFtp->isChecked();
    const QString problem = WizardDestinationProblem(ftp, edFtp->text(), edDir->text());
    if (!problem.isEmpty()) {
        ErrorDialog(problem);
        return false;
    }
    return !WizardDestinationIsRoot(ftp, m_ftpPar, edDir->text(), m_env.DriveRoot)
           || ConfirmDialog(WizardRootQuestion());
}

// Passes the destination along with the folders, because whether the sources are acceptable is
// judged against it.
bool TWizardDialog::foldersNext()
{
    QStringList dirs;
    for (int i = 0; i < lbDirectories->count(); ++i)
        dirs.append(lbDirectories->item(i)->text());
    const QString problem = WizardSourcesProblem(dirs, rbFtp->isChecked(), edDir->text());
    if (!problem.isEmpty())
        ErrorDialog(problem);
    return problem.isEmpty();
}

bool TWizardDialog::methodNext()
{
    QStringList dirs;
    for (int i = 0; i < lbDirectories->count(); ++i)
        dirs.append(lbDirectories->item(i)->text());
    const TWizardMethod method{rbZipArchive->isChecked(), methodMode(), edZipName->text()};
    const TWizardMethodCheck check =
        WizardMethodProblem(method, dirs, rbFtp->isChecked(), edDir->text(), m_env.DriveRoot);
    if (check.Message.isEmpty())
        return true;
    ErrorDialog(check.Message);
    // SwitchTo names a method to select instead, and a negative value means none. The step is
    // still refused, so the user sees the changed selection and has to press "Next >" again.
    if (check.SwitchTo >= 0)
        selectMethod(check.SwitchTo);
    return false;
}

// Switches the input page and the hint to match the radio buttons. It is also called directly by
// Prepare, when no signal may have come.
void TWizardDialog::destinationKindChanged()
{
    const bool ftp = rbFtp->isChecked();
    pcDest->setCurrentIndex(ftp ? 1 : 0);
    laDir->setVisible(!ftp);
    laFtp->setVisible(ftp);
    // Choosing FTP without a server set opens the settings at once. The visibility test keeps
    // Prepare from opening a dialog before the wizard is on screen.
    if (ftp && isVisible() && edFtp->text().isEmpty())
        ftpSettingsClick();
}

void TWizardDialog::ftpSettingsClick()
{
    // The callback edits a copy, so m_ftpPar keeps its values if the user cancels.
    TFtpParams par = m_ftpPar;
    if (m_env.EditFtp(par)) {
        m_ftpPar = par;
        edFtp->setText(GetFtpUrl(m_ftpPar));
    } else {
        // Cancelling selects the local destination, and the toggled signal then runs
        // destinationKindChanged again, this time for the local page.
        rbLocal->setChecked(true);
    }
}

void TWizardDialog::browseDestinationClick()
{
    // The browser starts empty when the text names a volume that is not there.
    EntryRequest request;
    request.Dialog = EntryDialog::Folder;
    request.Title = rsSelectDestTitle.text();
    request.Text = DestBrowseStart(edDir->text(), QString());
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk || answer.Text.isEmpty())
        return;
    // The old text goes in with the picked folder, because DestBrowseResult builds the new text
    // from both.
    edDir->setText(DestBrowseResult(edDir->text(), WizardPickedDestination(answer.Text, m_env.DriveRoot)));
}

void TWizardDialog::volumeClick()
{
    if (!needDestination())
        return;
    // An empty result means there is no other form to switch to, and the field keeps its text.
    const QString toggled = ToggleVolumePath(edDir->text());
    if (!toggled.isEmpty())
        edDir->setText(toggled);
}

// Returns whether the field holds a text in the end. If it was empty, the user gets the message
// and the browser, and a folder picked there lets the calling action go on directly.
bool TWizardDialog::needDestination()
{
    if (!edDir->text().isEmpty())
        return true;
    ErrorDialog(rsSelectDest.text());
    browseDestinationClick();
    return !edDir->text().isEmpty();
}

void TWizardDialog::placeholderClick(QLineEdit *AField)
{
    EntryRequest request;
    request.Dialog = EntryDialog::Placeholder;
    request.PhType = 0; // date and time
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk || answer.Text.isEmpty())
        return;
    QString text = AField->text();
    // A cursor at position 0 counts as "not placed" and the placeholder goes to the end. In
    // "backup" a cursor at 3 inserts after "bac", while a cursor at 0 inserts at position 6. The
    // cursor is put behind the inserted text, so a second placeholder follows the first.
    const int pos = AField->cursorPosition() > 0 ? AField->cursorPosition() : int(text.size());
    text.insert(pos, answer.Text);
    AField->setText(text);
    AField->setCursorPosition(pos + int(answer.Text.size()));
}

void TWizardDialog::addUserFoldersClick()
{
    for (int i = 0; i < FolderCount; ++i) {
        // isHidden is true for boxes hidden explicitly, whereas isVisible would also be false for
        // all of them while their page is not showing.
        if (!cbFolders[i]->isChecked() || cbFolders[i]->isHidden())
            continue;
        const QString dir = m_env.UserFolder(i);
        if (dir.isEmpty()) {
            ErrorDialog(SafeFormat(rsDirNotFound, cbFolders[i]->text()));
            // A missing folder is reported and skipped, and the remaining boxes are still handled.
            continue;
        }
        // The rows are read anew for each box, so a folder added for an earlier box is taken into
        // account. AddWizardDir decides whether the folder becomes a row.
        QStringList list;
        for (int r = 0; r < lbDirectories->count(); ++r)
            list.append(lbDirectories->item(r)->text());
        if (AddWizardDir(list, dir))
            lbDirectories->addItem(dir);
    }
}

// Serves both add buttons, which differ in the start folder. Either one updates m_lastPath, so the
// next "another directory" browse starts at the first folder picked here.
void TWizardDialog::addPickedFolders(const QString &AStart)
{
    EntryRequest request;
    request.Dialog = EntryDialog::Folder;
    request.Title = rsSelectSource.text();
    request.Text = AStart;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return;
    // The folder dialog may answer with a list or with a single text; an empty list means that the
    // text counts.
    const QStringList picked = answer.List.isEmpty() ? QStringList{answer.Text} : answer.List;
    if (!picked.isEmpty() && !picked.first().isEmpty())
        m_lastPath = picked.first();
    QStringList list;
    for (int r = 0; r < lbDirectories->count(); ++r)
        list.append(lbDirectories->item(r)->text());
    for (const QString &dir : picked) {
        if (AddWizardDir(list, dir))
            lbDirectories->addItem(dir);
    }
}

void TWizardDialog::removeClick()
{
    if (lbDirectories->selectedItems().isEmpty() || !ConfirmDialog(rsRemoveDirs.text()))
        return;
    // Runs from the last row up, because taking a row out shifts the rows below it. takeItem hands
    // the item over to the caller, hence the delete.
    for (int r = lbDirectories->count() - 1; r >= 0; --r) {
        if (lbDirectories->item(r)->isSelected())
            delete lbDirectories->takeItem(r);
    }
}

void TWizardDialog::methodKindChanged()
{
    pcMethod->setCurrentIndex(rbZipArchive->isChecked() ? 1 : 0);
}

// With one archive per root directory there is no single name to enter, so the field shows a fixed
// text and is locked. Switching to another archive method unlocks it and clears a text starting
// with '<'; another name typed before stays.
void TWizardDialog::zipMethodClicked()
{
    const bool root = rbZipRoot->isChecked();
    edZipName->setEnabled(!root);
    btZipPlaceholder->setEnabled(!root);
    if (root)
        edZipName->setText(WizardRootZipName());
    else if (edZipName->text().startsWith(u'<'))
        edZipName->clear();
}

// Turns the radio buttons into one destination mode. The archive switch decides first, since the
// hidden page keeps a checked button too. The last branch of each chain is the default: one zip
// archive, or separate directories for drives.
int TWizardDialog::methodMode() const
{
    if (rbZipArchive->isChecked())
        return rbZipDir->isChecked() ? dmZipDriveSubdirs : rbZipRoot->isChecked() ? dmZipRootDirs
                                                          : rbZipOrg->isChecked() ? dmZipSubdirs
                                                                                  : dmOneZip;
    return rbOneDir->isChecked() ? dmOneFolder : rbOrigin->isChecked() ? dmFullPath
                                             : rbRoot->isChecked()     ? dmSepRootDirs
                                                                       : dmSepDrives;
}

// The reverse of methodMode: the array position is the mode number, so its order has to match the
// dm values. Mode 5 checks rbZipRoot, and the call to zipMethodClicked then locks the name field,
// because setChecked emits no clicked signal.
void TWizardDialog::selectMethod(int AMode)
{
    QRadioButton *const buttons[] = {rbDrives, rbOrigin, rbOneDir, rbRoot, rbZip, rbZipRoot, rbZipDir, rbZipOrg};
    (IsZipDestMode(AMode) ? rbZipArchive : rbSeparate)->setChecked(true);
    buttons[qBound(0, AMode, 7)]->setChecked(true);
    zipMethodClicked();
}

// Asks for a slot when a schedule is chosen and gives it up when it is not, so m_atNr is not
// negative only while rbSchedule is checked.
void TWizardDialog::scheduleChoiceChanged()
{
    if (rbSchedule->isChecked()) {
        m_atNr = m_env.GetFreeAutoTask();
        if (m_atNr < 0) {
            ErrorDialog(WizardSlotsExceeded());
            rbNoSchedule->setChecked(true);
        }
    }
    // Read again here, because a failed slot request has just switched the choice back to "No".
    const bool on = rbSchedule->isChecked();
    if (!on)
        m_atNr = -1;
    // Switching the schedule on starts with the daily mode. setCurrentIndex does not emit
    // activated, so the fields below are updated by the explicit call.
    cbAutoStart->setCurrentIndex(on ? int(asDailyAt) : 0);
    setAutoMode(cbAutoStart->currentIndex());
    gbSchedule->setEnabled(on);
}

// Sets the time, weekday and resume fields to the defaults of the mode, replacing what the user
// had entered there. Time is passed as a fraction of a day: 18:00 is 64800000 / 86400000 = 0.75.
void TWizardDialog::setAutoMode(int AMode)
{
    m_autoMode = AMode;
    const QDateTime now = m_env.Now();
    const TWizardScheduleView v =
        WizardScheduleFor(TAutoStart(AMode), now.time().msecsSinceStartOfDay() / 86400000.0);
    laTime->setVisible(v.PickerShown);
    dtpTime->setVisible(v.PickerShown);
    if (v.PickerShown) {
        laTime->setText(v.PickerLabel);
        // Rounding matters because a fraction such as 8:00, one third of a day, is not exact in
        // binary. Cutting it off could give 07:59:59.999, which the field would show as 07:59.
        dtpTime->setTime(QTime::fromMSecsSinceStartOfDay(int(std::lround(v.PickerTime * 86400000.0))));
        dtpTime->setFocus();
    }
    // Bit 0 is Monday, so a mask of 31 ticks Monday to Friday.
    for (int d = 0; d < 7; ++d)
        ccWeekdays->item(d)->setCheckState((v.Days >> d) & 1 ? Qt::Checked : Qt::Unchecked);
    laWeekdays->setVisible(v.DaysShown);
    ccWeekdays->setVisible(v.DaysShown);
    cbResume->setVisible(v.ResumeShown);
    cbResume->setChecked(v.ResumeShown);
}

// Runs before the dialog closes, so the name is in m_fName when Execute calls TakeResult. Other
// results pass straight through, and a dialog that is not visible does not ask for a name.
void TWizardDialog::done(int r)
{
    // "Done" first asks for the task file; a cancelled save dialog keeps the wizard open.
    if (r == ModalResultNumber(mrYes) && isVisible() && !m_env.SelectSaveName(m_fName))
        return;
    TModalDialog::done(r);
}

// Reads the controls as they stand and checks nothing, so it relies on the page checks having
// passed. Options is built from zero; bits the record had before are lost.
void TWizardDialog::TakeResult(TBackupTask &ATask) const
{
    ATask.NewTaskName = m_fName;
    ATask.TargetDir = edDir->text();
    ATask.FtpTarget = rbFtp->isChecked();
    // For a local destination the record keeps its earlier FTP settings.
    if (ATask.FtpTarget)
        ATask.FtpSettings = m_ftpPar;
    QStringList dirs;
    for (int i = 0; i < lbDirectories->count(); ++i)
        dirs.append(lbDirectories->item(i)->text());
    ATask.DirList = ListToCommaText(dirs);
    ATask.Options = 0;
    ATask.TargetMode = methodMode();
    ATask.ZipName.clear();
    // The compression buttons count only for separate files. Neither bit set means a plain copy.
    if (!rbZipArchive->isChecked()) {
        if (rbZipComp->isChecked())
            ATask.Options |= BackupOptionBit(boZipComp);
        else if (rbGz->isChecked())
            ATask.Options |= BackupOptionBit(boGzComp);
    } else if (ATask.TargetMode != dmZipRootDirs) {
        // In dmZipRootDirs mode the field holds the fixed text from WizardRootZipName, which is no
        // file name, so ZipName stays empty.
        ATask.ZipName = edZipName->text();
    }
    if (cbVerify->isChecked())
        ATask.Options |= BackupOptionBit(boVerify);
    if (cbEncrypt->isChecked())
        ATask.Options |= BackupOptionBit(boEncrypt);
    ATask.EncPwd = m_pwd;
    ATask.AutoNr = m_atNr;
    ATask.AutoMode = TAutoStart(m_autoMode);
    // Stored as a fraction of a day, the form setAutoMode uses: 06:00 gives 21600000 / 86400000 =
    // 0.25. The value is written even when the mode hides the time field.
    ATask.AutoTime = dtpTime->time().msecsSinceStartOfDay() / 86400000.0;
    unsigned days = 0;
    // Packs the ticked rows into a mask, so Monday and Wednesday give 1 + 4 = 5.
    for (int d = 0; d < 7; ++d)
        days |= ccWeekdays->item(d)->checkState() == Qt::Checked ? 1u << d : 0u;
    ATask.AutoDays = days;
    ATask.Resume = cbResume->isChecked();
}

// The three callbacks replace the refusing defaults of TWizardEnv and must be callable, since an
// empty std::function throws when the wizard calls it. The dialog lives on the stack and runs
// modally, so what the callbacks refer to has to last only until this returns.
int ShowWizardDialog(TBackupTask &ATask, const std::function<bool(QString &)> &ASelectSaveName,
                     const std::function<int()> &AGetFreeAutoTask, const std::function<bool(TFtpParams &)> &AEditFtp,
                     QWidget *AParent)
{
    TWizardEnv env = ProgramWizardEnv();
    env.SelectSaveName = ASelectSaveName;
    env.GetFreeAutoTask = AGetFreeAutoTask;
    env.EditFtp = AEditFtp;
    TWizardDialog dialog(std::move(env), AParent);
    return dialog.Execute(ATask);
}

} // namespace kv

#include "moc_WizardDlg.cpp"
