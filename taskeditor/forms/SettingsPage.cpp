/*
 * Shows one backup task as groups of boxes, radio buttons and lists, and writes a user's change
 * straight back to the task. The build methods give the widgets object names, and connectClicks,
 * which must run after them, finds the widgets by those names. A click changes the task that
 * Settings returns; Refresh then has computeSettingsState work out the consistent settings and
 * control states, stores the settings in the task and lets showState display them, and Changed is
 * emitted last. While showState fills the widgets, m_filling keeps the change handlers from taking
 * this for user input.
 */
#include "taskeditor/forms/SettingsPage.h"

#include "backup/run/BackupJob.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/BuStrings.h"
#include "taskeditor/model/DestinationRules.h"
#include "taskeditor/model/OptionInterlocks.h"
#include "ui/dialogs/LogDlg.h"
#include "ui/dialogs/PhDlg.h"
#include "ui/dialogs/TimeCompareDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kv {

namespace {

// Carries ShowErrors inside the word passed to the log dialog. logClicked sets it before the call
// and masks it out afterwards, so TaskProtMode is stored without it.
constexpr int ShowErrorsBit = 0x400;

constexpr ResString rsSettingsInvalidSize{"Invalid size value!"};
constexpr ResString rsDisableEncryption{"Do you really want to disable the encryption?"};
constexpr ResString rsUseFixedPassword{"Use fixed password"};
constexpr ResString rsRemovePassword{"Do you really want to remove the password?"};
constexpr ResString rsChangePassword{"Do you really want to change the password?"};
constexpr ResString rsSettingsTypeCurrent{"Type the current password to confirm the change!"};
constexpr ResString rsInvalidPassword{"The entered password is invalid!"};
constexpr ResString rsFileEncryption{"File encryption"};

// Creates a widget and gives it the object name by which checkedBox, cornerOf, connectClicks and
// showState look it up later. A renamed widget must be renamed in those places too, and the name
// has to stay unique within the page, since findChild returns a single match.
template <class T> T *settingsNamed(QWidget *AParent, const char *AName, const QString &AText = QString())
{
    auto *w = new T(AParent);
    w->setObjectName(QString::fromLatin1(AName));
    // Only buttons and labels take AText. For other types, such as QGroupBox, which has no
    // setText, the branch is not compiled and a text passed in is dropped; settingsGroup therefore
    // sets its title itself.
    if constexpr (std::is_base_of_v<QAbstractButton, T> || std::is_base_of_v<QLabel, T>)
        w->setText(AText);
    return w;
}

QGroupBox *settingsGroup(QWidget *AParent, const char *AName, const QString &ATitle)
{
    auto *box = settingsNamed<QGroupBox>(AParent, AName);
    box->setTitle(ATitle);
    return box;
}

// The current password typed again: true only for an exact match; a wrong one is reported.
bool confirmCurrentPassword(QPoint APos, const QString &APrompt, const QByteArray &ACurrent)
{
    QString typed;
    int encMode = 0;
    // Cancelling returns false without a message, a wrong password returns false after one.
    // Callers treat both alike and leave the task as it was.
    if (InputPasswordStrAt(APos, rsUseFixedPassword.text(), APrompt + u'\n' + rsSettingsTypeCurrent.text(), false,
                           false, typed, encMode) != mrOk)
        return false;
    // Compared as UTF-8 bytes, because askNewPassword stores the password in that encoding.
    if (typed.toUtf8() == ACurrent)
        return true;
    ErrorDialogAt(APos, rsInvalidPassword.text());
    return false;
}

// Asks for a new password through the dialog service. APwd is written only after OK, so a
// cancelled dialog leaves the caller's value alone. AMinLen is handed to the dialog and not
// checked again here.
bool askNewPassword(QPoint APos, int AMinLen, QByteArray &APwd)
{
    EntryRequest request;
    request.Dialog = EntryDialog::NewPassword;
    request.Pos = APos;
    request.Title = rsFileEncryption.text();
    request.Confirm = true;
    request.MinLen = AMinLen;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return false;
    APwd = answer.Password.toUtf8();
    return true;
}

} // namespace

TSettingsPage::TSettingsPage(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("tsSettings"));
    setWindowTitle(tr("Task settings"));
    build();
    // Must follow build(): the connections look up the widgets by name, and the combo box and edit
    // members are set only there.
    connectClicks();
}

void TSettingsPage::build()
{
    auto *grid = new QGridLayout(this);
    grid->addWidget(buildMethod(), 0, 0);
    grid->addWidget(buildBackupMode(), 1, 0);
    // Spans both upper rows, beside the method and backup mode groups. The mail and program block
    // fills the row below, and the empty row 3 takes up spare height so that the groups are not
    // stretched.
    grid->addWidget(buildProcess(), 0, 1, 2, 1);
    grid->addWidget(buildOther(), 0, 2);
    grid->addWidget(buildSync(), 1, 2);
    grid->addWidget(buildMailAndPrograms(this), 2, 0, 1, 3);
    grid->setRowStretch(3, 1);
}

QWidget *TSettingsPage::buildMethod()
{
    auto *box = settingsGroup(this, "gbDestMode", tr("Backup method"));
    auto *layout = new QVBoxLayout(box);
    auto *tabs = new QHBoxLayout;
    // Holds only the two tab buttons. The methods on each page get a group of their own, so
    // choosing a tab does not clear the method checked on it.
    auto *tabGroup = new QButtonGroup(box);
    for (const auto &[name, text] :
         {std::pair{"rbSingle", tr("Separate files")}, {"rbZip", tr("Zip archive(s)")}}) {
        auto *rb = settingsNamed<QRadioButton>(box, name, text);
        tabGroup->addButton(rb);
        tabs->addWidget(rb);
    }
    layout->addLayout(tabs);
    m_method = settingsNamed<QStackedWidget>(box, "pcMethod");
    const QString captions[] = {
        tr("Separate directories for drives"),     tr("Full original directory structure"),
        tr("One directory without full path"),     tr("Separated by root directory"),
        tr("All files into one zip archive"),      tr("Separated by root directory"),
        tr("Separated by drive and subdirectory"), tr("Separated by subdirectory")};
    // One group per tab: each tab keeps its own choice for the tab buttons.
    for (const char *tab : {"tsSingle", "tsZip"}) {
        auto *page = settingsNamed<QWidget>(m_method, tab);
        auto *methods = new QButtonGroup(page);
        auto *pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(12, 0, 0, 0);
        // Taken before the page is added, so count() is the index of this tab: 0 gives modes 0 to
        // 3 for separate files, 1 gives modes 4 to 7 for zip. The mode also indexes captions, so
        // the order of the captions and of the tabs must follow the numbers of DestMode.
        const int first = m_method->count() * 4;
        for (int mode = first; mode < first + 4; ++mode) {
            auto *rb = settingsNamed<QRadioButton>(page, MethodButtonName(mode), captions[mode]);
            methods->addButton(rb, mode);
            pageLayout->addWidget(rb);
        }
        m_method->addWidget(page);
    }
    layout->addWidget(m_method);
    auto *drive = settingsNamed<QPushButton>(box, "bbDriveId", tr("Volume folder ..."));
    layout->addWidget(drive);
    return box;
}

QWidget *TSettingsPage::buildBackupMode()
{
    auto *box = settingsGroup(this, "gbBackupMode", tr("Backup mode"));
    auto *layout = new QGridLayout(box);
    m_mode = settingsNamed<QComboBox>(box, "BuModeCB");
    // The position in the list is the value passed to ApplyBackupModeIndex and shown from
    // BackupModeIndex, so reordering the entries would change their meaning.
    m_mode->addItems({tr("Update"), tr("Full (new)"), tr("Differential"), tr("Incremental")});
    layout->addWidget(m_mode, 0, 0, 1, 2);
    auto *label = new QLabel(tr("Changed mark:"), box);
    layout->addWidget(label, 1, 0, 1, 2);
    auto *use = settingsNamed<QCheckBox>(box, "UseArchivCB", tr("Use"));
    use->setToolTip(tr("Use changed mark"));
    auto *reset = settingsNamed<QCheckBox>(box, "ResArchivCB", tr("Reset"));
    reset->setToolTip(tr("Reset changed mark"));
    layout->addWidget(use, 2, 0);
    layout->addWidget(reset, 2, 1);
    layout->addWidget(settingsNamed<QCheckBox>(box, "cbArchFile", tr("Only files marked as changed")), 3, 0, 1, 2);
    layout->addWidget(settingsNamed<QPushButton>(box, "btnCompare", tr("Comparison settings")), 4, 0, 1, 2);
    return box;
}

QWidget *TSettingsPage::buildProcess()
{
    auto *box = settingsGroup(this, "gbProcess", tr("File processing"));
    auto *layout = new QVBoxLayout(box);
    auto *compress = new QHBoxLayout;
    compress->addWidget(settingsNamed<QCheckBox>(box, "cbCompress", tr("Compress files")));
    compress->addWidget(settingsNamed<QCheckBox>(box, "cbZipCompress", tr("as zip")));
    compress->addStretch();
    layout->addLayout(compress);
    auto *types = new QHBoxLayout;
    types->addWidget(settingsNamed<QLabel>(box, "lbComp", tr("Do not compress:")));
    types->addStretch();
    types->addWidget(settingsNamed<QToolButton>(box, "TypBtn", tr("...")));
    layout->addLayout(types);
    // A row of its own: the column is narrow and the list long (its whole text is the tooltip).
    auto *list = settingsNamed<QLineEdit>(box, "NoCompList");
    list->setReadOnly(true);
    layout->addWidget(list);

    // The encryption and zip parts sit in named panels of their own, so a state entry for the
    // panel enables or hides all that is in it at once.
    auto *crypt = settingsNamed<QWidget>(box, "pnCrypt");
    auto *cryptLayout = new QVBoxLayout(crypt);
    cryptLayout->setContentsMargins(0, 0, 0, 0);
    cryptLayout->addWidget(settingsNamed<QCheckBox>(crypt, "cbEncrypt", tr("Encrypt files")));
    auto *enc = settingsNamed<QWidget>(crypt, "pnZipEnc");
    auto *encLayout = new QGridLayout(enc);
    encLayout->setContentsMargins(16, 0, 0, 0);
    encLayout->addWidget(settingsNamed<QCheckBox>(enc, "cbFixPwd", tr("Use fixed password")), 0, 0, 1, 2);
    auto *pwd = settingsNamed<QToolButton>(enc, "btnCryptPassword", tr("Password ..."));
    pwd->setToolTip(tr("Enter fixed password for this task"));
    encLayout->addWidget(pwd, 0, 2);
    encLayout->addWidget(new QLabel(tr("AES encryption key length"), enc), 1, 0, 1, 3);
    auto *keys = new QButtonGroup(enc);
    int column = 0;
    for (const auto &[name, text] : {std::pair{"rbEncAuto", tr("Automatic")},
                                     {"rbEnc128", tr("128 bit")},
                                     {"rbEnc256", tr("256 bit")}}) {
        auto *rb = settingsNamed<QRadioButton>(enc, name, text);
        keys->addButton(rb);
        encLayout->addWidget(rb, 2, column++);
    }
    encLayout->addWidget(settingsNamed<QCheckBox>(enc, "cbEncNames", tr("Encrypt filenames")), 3, 0, 1, 3);
    cryptLayout->addWidget(enc);
    layout->addWidget(crypt);

    auto *zip = settingsNamed<QWidget>(box, "pnZip");
    auto *zipLayout = new QGridLayout(zip);
    zipLayout->setContentsMargins(0, 0, 0, 0);
    zipLayout->addWidget(new QLabel(tr("Name of zip archive:"), zip), 0, 0, 1, 2);
    m_zipName = settingsNamed<QLineEdit>(zip, "ZipNameEdit");
    zipLayout->addWidget(m_zipName, 1, 0);
    auto *ph = settingsNamed<QToolButton>(zip, "PhZipBtn", tr("%"));
    ph->setToolTip(tr("Insert placeholder"));
    zipLayout->addWidget(ph, 1, 1);
    zipLayout->addWidget(new QLabel(tr("Maximum size:"), zip), 2, 0, 1, 2);
    m_zipSize = settingsNamed<QComboBox>(zip, "cbZipSize");
    // Needed for more than typing: an uneditable combo box has no line edit, and connectClicks and
    // showState both use lineEdit() without a test.
    m_zipSize->setEditable(true);
    m_zipSize->addItems(MaxZipSizeItems());
    zipLayout->addWidget(m_zipSize, 3, 0, 1, 2);
    layout->addWidget(zip);
    layout->addStretch();
    return box;
}

QWidget *TSettingsPage::buildOther()
{
    auto *box = settingsGroup(this, "gbOther", tr("Miscellaneous"));
    auto *layout = new QVBoxLayout(box);
    const std::pair<const char *, QString> boxes[] = {
        {"cbVerify", tr("Verify copied files")},
        {"cbCopySummary", tr("Copy document summary")},
        {"cbAltStreams", tr("Copy extended attributes")},
        {"cbCopyPerms", tr("Copy file permissions")},
        {"cbCreationTime", tr("Copy creation time")},
        {"cbNoAttributes", tr("Do not copy file attributes")},
        {"cbFollowJunction", tr("Use symbolic link paths")},
        {"cbSourceDelete", tr("Delete source files after backup")},
        {"cbUseVss", tr("Use volume snapshot")},
    };
    for (const auto &[name, text] : boxes)
        layout->addWidget(settingsNamed<QCheckBox>(box, name, text));
    // Created without a caption; showState sets it from LogButtonText.
    layout->addWidget(settingsNamed<QPushButton>(box, "paTaskLog"));
    return box;
}

QWidget *TSettingsPage::buildSync()
{
    // A plain holder puts the two groups, synchronization and old versions, into one cell of the
    // page grid.
    auto *holder = new QWidget(this);
    auto *outer = new QVBoxLayout(holder);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *sync = settingsGroup(holder, "gbSync", tr("Synchronize backup directory"));
    auto *layout = new QGridLayout(sync);
    m_sync = settingsNamed<QComboBox>(sync, "cbSync");
    // The position is the SyncMode itself: showState selects entry SyncMode, and 0 stands for off.
    // New entries can't be put in between without changing what stored tasks mean.
    m_sync->addItems(
        {tr("Off"), tr("All files"), tr("Selected files, retain other"), tr("Selected files, delete other")});
    layout->addWidget(m_sync, 0, 0, 1, 2);
    // These two exclude each other without a button group, because radio buttons with the same
    // parent are exclusive by default.
    layout->addWidget(settingsNamed<QRadioButton>(sync, "rbSyncBefore", tr("Before backup")), 1, 0);
    layout->addWidget(settingsNamed<QRadioButton>(sync, "rbSyncAfter", tr("After backup")), 1, 1);
    layout->addWidget(settingsNamed<QCheckBox>(sync, "cbSyncRecycle", tr("Use Trash")), 2, 0, 1, 2);
    outer->addWidget(sync);
    auto *secure = settingsGroup(holder, "gbSecure", tr("Security backup of old file versions"));
    auto *secLayout = new QGridLayout(secure);
    secLayout->addWidget(settingsNamed<QCheckBox>(secure, "KeepBakCB", tr("During backup")), 0, 0);
    secLayout->addWidget(settingsNamed<QPushButton>(secure, "BakNameBtn", tr("Settings")), 0, 1);
    secLayout->addWidget(settingsNamed<QCheckBox>(secure, "KeepSyncCB", tr("During synchronization")), 1, 0);
    secLayout->addWidget(settingsNamed<QPushButton>(secure, "SyncNameBtn", tr("Settings")), 1, 1);
    outer->addWidget(secure);
    return holder;
}

// Reads the button as it is on screen, which during a click is already the new state and may
// differ from the task. A name that isn't found counts as unchecked.
bool TSettingsPage::checkedBox(const char *AName) const
{
    const auto *button = findChild<QAbstractButton *>(QString::fromLatin1(AName));
    return button && button->isChecked();
}

// Screen position for a dialog: the upper right corner of the named widget, or the lower right
// one. A widget that is missing or not visible, also because a parent is hidden, gives DefaultPos.
QPoint TSettingsPage::cornerOf(const char *AName, bool ABottomRight) const
{
    const auto *w = findChild<QWidget *>(QString::fromLatin1(AName));
    if (!w || !w->isVisible())
        return DefaultPos;
    return w->mapToGlobal(ABottomRight ? QPoint(w->width(), w->height()) : QPoint(w->width(), 0));
}

void TSettingsPage::connectClicks()
{
    // Connects a button to a change of the task. It uses clicked, which setChecked does not emit,
    // so filling the page does not run these changes. The checked state is read before clickedBox,
    // whose Refresh may set the button anew.
    auto onClick = [this](const char *AName, std::function<void(TBackupTaskSettings &, bool)> AChange) {
        auto *button = findChild<QAbstractButton *>(QString::fromLatin1(AName));
        connect(button, &QAbstractButton::clicked, this, [this, AChange, button] {
            const bool on = button->isChecked();
            clickedBox([&](TBackupTaskSettings &s) { AChange(s, on); });
        });
    };
    // The tab buttons take the method checked on their tab.
    connect(findChild<QAbstractButton *>(QStringLiteral("rbSingle")), &QAbstractButton::clicked, this,
            [this] {
                // When none of the three named buttons is checked, the first mode of the tab is
                // taken: 0 here, 4 for the zip tab.
                methodClicked(checkedBox("rbRoot")     ? 3
                              : checkedBox("rbOneDir") ? 2
                              : checkedBox("rbOrigin") ? 1
                                                       : 0);
            });
    connect(findChild<QAbstractButton *>(QStringLiteral("rbZip")), &QAbstractButton::clicked, this, [this] {
        methodClicked(checkedBox("rbZipRoot")  ? 5
                      : checkedBox("rbZipDir") ? 6
                      : checkedBox("rbZipOrg") ? 7
                                               : 4);
    });
    for (int mode = 0; mode < 8; ++mode)
        connect(findChild<QAbstractButton *>(QString::fromLatin1(MethodButtonName(mode))),
                &QAbstractButton::clicked, this, [this, mode] { methodClicked(mode); });
    // The three boxes are passed on together whichever was clicked, as ApplyArchiveBoxes takes
    // them as one combination. The handler's own bool is therefore unused.
    onClick("UseArchivCB", [this](TBackupTaskSettings &s, bool) {
        ApplyArchiveBoxes(s, checkedBox("UseArchivCB"), checkedBox("ResArchivCB"), checkedBox("cbArchFile"));
    });
    onClick("ResArchivCB", [this](TBackupTaskSettings &s, bool) {
        ApplyArchiveBoxes(s, checkedBox("UseArchivCB"), checkedBox("ResArchivCB"), checkedBox("cbArchFile"));
    });
    onClick("cbArchFile", [this](TBackupTaskSettings &s, bool) {
        ApplyArchiveBoxes(s, checkedBox("UseArchivCB"), checkedBox("ResArchivCB"), checkedBox("cbArchFile"));
    });
    connect(m_mode, &QComboBox::activated, this, [this](int AIndex) {
        clickedBox([AIndex](TBackupTaskSettings &s) { ApplyBackupModeIndex(s, AIndex); });
    });
    connect(m_sync, &QComboBox::activated, this, [this](int AIndex) {
        clickedBox([this, AIndex](TBackupTaskSettings &s) {
            // Kept because ChooseSyncMode may leave the mode as it was. SyncModeSet is called only
            // for a new mode other than off: going from 0 to 1 calls it, choosing 1 again or going
            // from 2 to 0 does not.
            const int before = s.SyncMode;
            ChooseSyncMode(s, AIndex, isVisible(), askAt("cbSync"));
            if (s.SyncMode != 0 && s.SyncMode != before && SyncModeSet)
                SyncModeSet();
        });
    });
    onClick("cbCompress", [](TBackupTaskSettings &s, bool AOn) { s.Compress = AOn; });
    onClick("cbZipCompress", [](TBackupTaskSettings &s, bool AOn) { s.CompressAsZip = AOn; });
    onClick("cbEncNames", [](TBackupTaskSettings &s, bool AOn) { s.EncryptFilenames = AOn; });
    onClick("cbVerify", [](TBackupTaskSettings &s, bool AOn) { s.Verify = AOn; });
    // Document summaries are kept by separate files only: checking the box leaves the zip tab.
    auto *summary = findChild<QAbstractButton *>(QStringLiteral("cbCopySummary"));
    connect(summary, &QAbstractButton::clicked, this, [this, summary] {
        const bool on = summary->isChecked();
        clickedBox([on](TBackupTaskSettings &s) { s.CopySummary = on; });
        // The choice is stored first and the tab changed second. click() acts like the user's own
        // click, so it runs the rbSingle handler above and through it methodClicked, with its
        // check and its Refresh.
        if (on && IsZipDestMode(Settings().DestMode))
            findChild<QAbstractButton *>(QStringLiteral("rbSingle"))->click();
    });
    onClick("cbAltStreams", [](TBackupTaskSettings &s, bool AOn) { s.CopyAltStreams = AOn; });
    onClick("cbCopyPerms", [](TBackupTaskSettings &s, bool AOn) { s.CopyPermissions = AOn; });
    onClick("cbCreationTime", [](TBackupTaskSettings &s, bool AOn) { s.CreationTime = AOn; });
    onClick("cbNoAttributes", [](TBackupTaskSettings &s, bool AOn) { s.CopyNoAttributes = AOn; });
    onClick("cbFollowJunction", [](TBackupTaskSettings &s, bool AOn) { s.FollowJunctions = AOn; });
    onClick("cbUseVss", [](TBackupTaskSettings &s, bool AOn) { SetUseVss(s, AOn); });
    onClick("cbSyncRecycle", [](TBackupTaskSettings &s, bool AOn) { s.UseRecycler = AOn; });
    onClick("rbSyncBefore", [](TBackupTaskSettings &s, bool) { s.SyncBefore = true; });
    onClick("rbSyncAfter", [](TBackupTaskSettings &s, bool) { s.SyncBefore = false; });
    for (const char *key : {"rbEncAuto", "rbEnc128", "rbEnc256"})
        onClick(key, [key](TBackupTaskSettings &s, bool) {
            // The sixth character tells the names apart: 'A' in rbEncAuto, '1' in rbEnc128, and
            // otherwise '2' in rbEnc256. Another key button would need a different test.
            s.EncryptMode = key[5] == 'A' ? emAesAuto : key[5] == '1' ? emAes128 : emAes256;
        });
    connect(findChild<QAbstractButton *>(QStringLiteral("cbEncrypt")), &QAbstractButton::clicked, this,
            [this] { encryptClicked(); });
    connect(findChild<QAbstractButton *>(QStringLiteral("cbFixPwd")), &QAbstractButton::clicked, this,
            [this] { fixPasswordClicked(); });
    connect(findChild<QAbstractButton *>(QStringLiteral("btnCryptPassword")), &QAbstractButton::clicked, this,
            [this] { changePasswordClicked(); });
    connect(findChild<QAbstractButton *>(QStringLiteral("btnCompare")), &QAbstractButton::clicked, this,
            [this] { compareClicked(); });
    connect(findChild<QAbstractButton *>(QStringLiteral("PhZipBtn")), &QAbstractButton::clicked, this,
            [this] { zipPlaceholderClicked(); });
    connect(findChild<QAbstractButton *>(QStringLiteral("bbDriveId")), &QAbstractButton::clicked, this,
            [this] { driveIdClicked(); });
    connect(findChild<QAbstractButton *>(QStringLiteral("paTaskLog")), &QAbstractButton::clicked, this,
            [this] { logClicked(); });
    connectCopiesMailPrograms();
    // A size can arrive in two ways, picked from the list or typed and finished. Both may fire for
    // one entry, which zipSizeChosen allows for by emitting Changed only when the value differs.
    connect(m_zipSize, &QComboBox::activated, this,
            [this](int AIndex) { zipSizeChosen(m_zipSize->itemText(AIndex)); });
    connect(m_zipSize->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { zipSizeChosen(m_zipSize->currentText()); });
    connect(m_zipName, &QLineEdit::textEdited, this, [this](const QString &AText) {
        clickedBox([&AText](TBackupTaskSettings &s) { s.ZipName = s.UserZipName = AText; });
    });
}

// The common path of a change: apply it to the task, refresh, then emit Changed. The signal comes
// last so that receivers find the settings already adjusted by computeSettingsState. Nothing
// happens while the page is being filled or before Settings is set.
void TSettingsPage::clickedBox(const std::function<void(TBackupTaskSettings &)> &AChange)
{
    if (m_filling || !Settings)
        return;
    AChange(Settings());
    Refresh();
    emit Changed();
}

// Follows the steps of clickedBox but first asks MethodProblem about the new mode. A problem is
// shown and also handed to ApplyMethodChange, which decides what the task gets; Refresh then sets
// the buttons to that result, whatever was clicked.
void TSettingsPage::methodClicked(int ADestMode)
{
    if (m_filling || !Settings)
        return;
    TBackupTaskSettings &s = Settings();
    const QString problem = MethodProblem ? MethodProblem(ADestMode) : QString();
    if (!problem.isEmpty())
        ErrorDialogAt(cornerOf("gbDestMode", false), problem);
    ApplyMethodChange(s, ADestMode, problem, Environment ? Environment() : TSettingsEnv());
    Refresh();
    emit Changed();
}

void TSettingsPage::zipSizeChosen(const QString &AText)
{
    if (m_filling || !Settings)
        return;
    qint64 size = 0;
    if (!ParseMaxZipSize(AText, size))
        ErrorDialogAt(cornerOf("cbZipSize", true), rsSettingsInvalidSize.text());
    TBackupTaskSettings &s = Settings();
    // Compared before the assignment. Leaving the field with an unchanged size still refreshes the
    // page but does not report the task as changed.
    const bool changed = s.MaxZipSize != size;
    s.MaxZipSize = size;
    Refresh();
    if (changed)
        emit Changed();
}

// Switching off encryption that has a fixed password asks first, because the password is deleted
// with it. After a refusal the task is untouched and Refresh restores the box from it. Without a
// stored password there is no question.
void TSettingsPage::encryptClicked()
{
    TBackupTaskSettings &s = Settings();
    const bool on = checkedBox("cbEncrypt");
    if (!on && s.FixPassword && !s.CryptPwd.isEmpty()) {
        if (!ConfirmDialogAt(cornerOf("btnCryptPassword", false), rsDisableEncryption.text(), mbNo)) {
            Refresh();
            return;
        }
        s.CryptPwd.clear();
    }
    // The key length is read from the radio buttons, since EncryptMode holds emOff while
    // encryption is off and can't remember it. With neither length checked the automatic mode is
    // used.
    const int key = checkedBox("rbEnc128") ? emAes128 : checkedBox("rbEnc256") ? emAes256 : emAesAuto;
    clickedBox([&](TBackupTaskSettings &t) {
        t.EncryptMode = on ? key : emOff;
        // Over FTP, compressed and encrypted files can't keep a CompareMode above 1, so it falls
        // back to 0. Switching encryption off leaves the mode alone.
        if (on && t.BuFtp && t.Compress && t.CompareMode > 1)
            t.CompareMode = 0;
        // Set only when files are compressed as zip and the new choice differs from LastCrypt.
        // With LastCrypt 0, checking the box gives true and unchecking it again gives false.
        t.EncChg = t.CompressAsZip && on != (t.LastCrypt != 0);
    });
}

// Both dialogs come before any change, so cancelling either one leaves the task as it was, and
// Refresh undoes the click on the box. An existing password must be confirmed whether the box was
// checked or cleared; a new one is asked for only when it was checked.
void TSettingsPage::fixPasswordClicked()
{
    TBackupTaskSettings &s = Settings();
    const QPoint pos = cornerOf("btnCryptPassword", false);
    const bool on = checkedBox("cbFixPwd");
    if (!s.CryptPwd.isEmpty() && !confirmCurrentPassword(pos, rsRemovePassword.text(), s.CryptPwd)) {
        Refresh();
        return;
    }
    QByteArray pwd;
    if (on && !askNewPassword(pos, MinPwdLength, pwd)) {
        Refresh();
        return;
    }
    clickedBox([&](TBackupTaskSettings &t) {
        t.FixPassword = on;
        // Without a fixed password none is kept, so clearing the box also empties CryptPwd.
        t.CryptPwd = on ? pwd : QByteArray();
    });
}

// Unlike fixPasswordClicked this needs no Refresh when cancelled: a plain push button has no
// checked state to put back.
void TSettingsPage::changePasswordClicked()
{
    TBackupTaskSettings &s = Settings();
    const QPoint pos = cornerOf("btnCryptPassword", false);
    if (!confirmCurrentPassword(pos, rsChangePassword.text(), s.CryptPwd))
        return;
    QByteArray pwd;
    if (!askNewPassword(pos, MinPwdLength, pwd))
        return;
    clickedBox([&](TBackupTaskSettings &t) { t.CryptPwd = pwd; });
}

void TSettingsPage::compareClicked()
{
    TBackupTaskSettings &s = Settings();
    const TSettingsEnv env = Environment ? Environment() : TSettingsEnv();
    // The dialog works on copies, which reach the task only after OK.
    int mode = s.CompareMode;
    int delta = s.DeltaTime;
    bool ignoreDst = InitialIgnoreDst(s.DstIgnore, env.SourceType, env.TargetType);
    // Tells the dialog that sizes are no basis for comparison: on FTP, compressed or encrypted
    // files differ in size from their sources.
    const bool noSize = s.BuFtp && (s.Compress || s.EncryptMode != emOff);
    const auto *button = findChild<QWidget *>(QStringLiteral("btnCompare"));
    if (!ShowTimeCompareDialog(button->mapToGlobal(QPoint(0, 0)), false, true, noSize, mode, delta,
                               ignoreDst))
        return;
    clickedBox([&](TBackupTaskSettings &t) {
        t.CompareMode = mode;
        t.DeltaTime = delta;
        t.DstIgnore = ignoreDst ? 1 : 0; // the automatic choice is now an explicit one
    });
}

void TSettingsPage::zipPlaceholderClicked()
{
    EntryRequest request;
    request.Dialog = EntryDialog::Placeholder;
    request.Pos = cornerOf("PhZipBtn", true);
    request.PhType = ptTime;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk || answer.Text.isEmpty())
        return;
    // The position is read after the dialog has closed. With a selection, start and length cover
    // it, so the placeholder can replace it; otherwise start is the cursor and length is 0, which
    // makes it an insertion.
    const int start =
        m_zipName->hasSelectedText() ? m_zipName->selectionStart() : m_zipName->cursorPosition();
    const int length = m_zipName->selectedText().size();
    const QString text =
        InsertZipPlaceholder(m_zipName->text(), start, length, answer.Text, Settings().DestMode);
    // Both names are set, as when typing in the field, so the result counts as the user's own
    // name.
    clickedBox([&](TBackupTaskSettings &t) { t.ZipName = t.UserZipName = text; });
    m_zipName->setFocus();
}

void TSettingsPage::driveIdClicked()
{
    EntryRequest request;
    request.Dialog = EntryDialog::SimpleText;
    request.Pos = cornerOf("bbDriveId", true);
    request.Title = tr("Volume folder");
    request.Desc = tr("Use ? as placeholder for the volume label or mount folder");
    request.Text = Settings().DriveId;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return;
    // An empty answer is accepted here, unlike in zipPlaceholderClicked. The text is trimmed and
    // passed through FixDriveId before it is stored.
    clickedBox([&answer](TBackupTaskSettings &t) { t.DriveId = FixDriveId(answer.Text.trimmed()); });
}

void TSettingsPage::logClicked()
{
    const TBackupTaskSettings &s = Settings();
    // The list of errors shown during a backup shares the task's word in the file.
    int word = s.TaskProtMode | (s.ShowErrors ? ShowErrorsBit : 0);
    QString name = s.TaskLogName;
    if (!ShowLogDialog(cornerOf("paTaskLog", false), s.BuFtp ? lkFtpBackup : lkBackup, word, name))
        return;
    clickedBox([&](TBackupTaskSettings &t) {
        t.TaskProtMode = word & ~ShowErrorsBit;
        t.ShowErrors = (word & ShowErrorsBit) != 0;
        t.TaskLogName = name;
    });
}

// Brings task and page in line. The settings computed along with the state are written back to the
// task, so a call can alter the task even without a click; Changed is not emitted here but by the
// callers.
void TSettingsPage::Refresh()
{
    if (!Settings)
        return;
    m_state = computeSettingsState(Settings(), Environment ? Environment() : TSettingsEnv());
    Settings() = m_state.Settings;
    showState();
}

void TSettingsPage::showState()
{
    // The former value is put back at the end instead of false, so a call made while the page is
    // already being filled does not end the outer filling early.
    const bool filling = m_filling;
    // Needed although setChecked and setText do not emit the signals used here: disabling or
    // hiding the size field while it has the focus can end its editing and so call zipSizeChosen.
    m_filling = true;
    const TBackupTaskSettings &s = m_state.Settings;
    for (auto it = m_state.Controls.cbegin(); it != m_state.Controls.cend(); ++it) {
        auto *w = findChild<QWidget *>(it.key());
        if (!w)
            continue;
        w->setEnabled(it->Enabled);
        w->setHidden(!it->Visible);
        // In an exclusive group Qt ignores unchecking the checked button; it is cleared when
        // another one is checked. The order of the entries therefore doesn't matter, and a group
        // with no checked entry keeps its last choice.
        if (auto *button = qobject_cast<QAbstractButton *>(w); button && button->isCheckable())
            button->setChecked(it->Checked);
    }
    m_method->setCurrentIndex(IsZipDestMode(s.DestMode) ? 1 : 0);
    m_mode->setCurrentIndex(m_state.BackupModeIndex);
    // Limits a stored value outside 0 to 3 to the four entries of the list, for display only; the
    // task keeps its value.
    m_sync->setCurrentIndex(std::clamp(s.SyncMode, 0, 3));
    // Typing comes through here after each keystroke, and setText would move the cursor to the
    // end. An equal text is therefore left alone, which lets the user edit in the middle of the
    // name.
    if (m_zipName->text() != s.ZipName)
        m_zipName->setText(s.ZipName);
    // A size still being typed is not overwritten. It is replaced by the formatted value at a
    // refresh after the field has lost the focus.
    if (!m_zipSize->lineEdit()->hasFocus())
        m_zipSize->setEditText(MaxZipSizeText(s.MaxZipSize));
    // Set after the loop, so the box shows the task's own value even if the state has an entry for
    // it.
    findChild<QAbstractButton *>(QStringLiteral("cbVerify"))->setChecked(s.Verify);
    findChild<QAbstractButton *>(QStringLiteral("paTaskLog"))->setText(m_state.LogButtonText);
    findChild<QWidget *>(QStringLiteral("bbDriveId"))->setToolTip(tr("Volume folder = %1").arg(s.DriveId));
    auto *noComp = findChild<QLineEdit *>(QStringLiteral("NoCompList"));
    noComp->setText(s.AktNoComp.join(u' '));
    // setText leaves the cursor at the end, which would scroll a long list to its last types; this
    // shows its beginning.
    noComp->setCursorPosition(0);
    noComp->setToolTip(s.AktNoComp.join(u' '));
    showMailAndPrograms();
    m_filling = filling;
}

} // namespace kv

#include "moc_SettingsPage.cpp"
