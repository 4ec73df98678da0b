/*
 * Builds and runs the two modal dialogs that edit how security copies are named and placed, one
 * for backups and one for synchronisations. A shared base supplies the location box, the
 * placeholder buttons, the OK/Cancel row and the help keys. Execute loads the caller's settings
 * into a fields struct, fills the controls, runs exec() and saves to the settings after OK alone.
 * While the backup form is open, a click on a location or on the date box reads the controls into
 * fields, adjusts them and shows them again, with m_filling holding back the change handlers until
 * the refill is complete.
 */
#include "taskeditor/dialogs/SuffixDlg.h"

#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/InitProg.h"
#include "foundation/text/BuStrings.h"
#include "ui/widgets/FormUtils.h"
#include "ui/widgets/ModalDialog.h"
#include "ui/widgets/WindowPlacement.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kv {

namespace {

constexpr ResString rsInvalidSuffix{"Invalid suffix for backup copies!"};

// Source of the fallback suffixes and prefixes; a reference into the program settings, looked up
// anew at each call.
const TKvSecCopySettings &suffixDefaults() { return ProgramEnvironment()->ProgramSettings.SecCopySettings; }

// The object name matters beyond styling: cbByDate and laPrefix are found again through it. AText
// reaches buttons only; labels and group boxes get their text from the caller, as QGroupBox and
// QSpinBox have no setText.
template <class T> T *suffixNamed(QWidget *AParent, const QString &AName, const QString &AText = QString())
{
    auto *w = new T(AParent);
    w->setObjectName(AName);
    if constexpr (std::is_base_of_v<QAbstractButton, T>)
        w->setText(AText);
    return w;
}

} // namespace

// Without a parent the dialog attaches to the main form, which is how the Show functions at the
// end of the file open it.
TSecCopyDialogBase::TSecCopyDialogBase(const QString &AHelpTopic, QWidget *AParent)
    : QDialog(AParent ? AParent : MainForm()), m_helpTopic(AHelpTopic)
{
}

// The index of the checked button is cast straight to TSecLocation, so the order of Locations must
// match the enumerators. With no button checked the answer is slOriginal.
TSecLocation TSecCopyDialogBase::Location() const
{
    for (int i = 0; i < 4; ++i)
        if (Locations[i]->isChecked())
            return TSecLocation(i);
    return slOriginal;
}

// Rows 0 to 3 hold the locations, row 4 the split boxes and row 5 the directory name. The caller
// adds the returned box to its own layout, and edDirSuffix stays empty until Execute fills it.
QGroupBox *TSecCopyDialogBase::buildLocation(bool AWithDate)
{
    auto *box = suffixNamed<QGroupBox>(this, QStringLiteral("gbLocation"));
    box->setTitle(tr("Location of security copies"));
    auto *grid = new QGridLayout(box);
    const QString texts[4] = {tr("Leave in original directory"), tr("Move to subdirectory"),
                              tr("Move to separate directory"), tr("Move to subdirectory in root")};
    // Texts and names run in step with TSecLocation, since Location() and Locations[slSepDir]
    // index by its values.
    const char *names[4] = {"rbOriginal", "rbSubDir", "rbSepDir", "rbRoot"};
    auto *group = new QButtonGroup(box);
    for (int i = 0; i < 4; ++i) {
        Locations[i] = suffixNamed<QRadioButton>(box, QString::fromLatin1(names[i]), texts[i]);
        group->addButton(Locations[i], i);
        grid->addWidget(Locations[i], i, 0, 1, 3);
    }
    auto *sep = new QHBoxLayout;
    // The base keeps no pointer to the date box. TSuffixDialog fetches it by name, and the
    // synchronisation dialog never has one.
    if (AWithDate) {
        auto *date = suffixNamed<QCheckBox>(box, QStringLiteral("cbByDate"), tr("Separated by backup date"));
        sep->addWidget(date);
    }
    cbByDrive = suffixNamed<QCheckBox>(box, QStringLiteral("cbByDrive"), tr("Separated by drive"));
    sep->addWidget(cbByDrive);
    sep->addStretch();
    grid->addLayout(sep, 4, 0, 1, 3);
    auto *label = suffixNamed<QLabel>(box, QStringLiteral("laPrefix"));
    label->setText(tr("Directory name:"));
    edPrefix = suffixNamed<QLineEdit>(box, QStringLiteral("edPrefix"));
    edPrefix->setPlaceholderText(tr("Prefix of the directory that holds the copies"));
    edDirSuffix = suffixNamed<QLineEdit>(box, QStringLiteral("edDirSuffix"));
    edDirSuffix->setReadOnly(true);
    edDirSuffix->setFocusPolicy(Qt::NoFocus);
    grid->addWidget(label, 5, 0);
    grid->addWidget(edPrefix, 5, 1);
    grid->addWidget(edDirSuffix, 5, 2);
    return box;
}

// AButtons must have room for three entries, in the order file date, backup date, backup time; the
// dialogs enable or hide them by that index. Object names are the stem plus a part, for example
// "btnSuffix" and "BDate" give btnSuffixBDate.
QWidget *TSecCopyDialogBase::placeholderButtons(QLineEdit *AField, const QString &AStem, QPushButton **AButtons)
{
    auto *holder = new QWidget(this);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    const char *placeholders[3] = {"%fdate%", "%bdate%", "%btime%"};
    const QString tips[3] = {tr("Insert file date"), tr("Insert backup date"), tr("Insert backup time")};
    const char *names[3] = {"FDate", "BDate", "BTime"};
    for (int i = 0; i < 3; ++i) {
        AButtons[i] = suffixNamed<QPushButton>(holder, AStem + QString::fromLatin1(names[i]),
                                         QString::fromLatin1(placeholders[i]));
        AButtons[i]->setToolTip(tips[i]);
        // Keeps a click from moving the focus to the button.
        AButtons[i]->setFocusPolicy(Qt::NoFocus);
        const QString text = QString::fromLatin1(placeholders[i]);
        // The placeholder goes to the end of the text, not to the cursor: "-old" becomes
        // "-old%bdate%". setText also emits textChanged, so the backup dialog's suffixEdited runs
        // as if the text had been typed.
        connect(AButtons[i], &QPushButton::clicked, this, [AField, text] {
            AField->setText(AField->text() + text);
            AField->setFocus();
        });
        row->addWidget(AButtons[i]);
    }
    row->addStretch();
    return holder;
}

// Call it last and after the dialog has its layout: layout() is null before that, and the row is
// added at the bottom.
QPushButton *TSecCopyDialogBase::addButtons()
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OKBtn"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelBtn"));
    // accept() ends in done(), where TSuffixDialog can still refuse the input.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout()->addWidget(buttons);
    // Ties the window to its size hint, so it shrinks and grows as groups are hidden and shown.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    return buttons->button(QDialogButtonBox::Ok);
}

// F11 is consumed even when the focused control has no help text. Other keys go on to QDialog,
// which needs them for Enter and Esc.
void TSecCopyDialogBase::keyPressEvent(QKeyEvent *AEvent)
{
    if (AEvent->key() == Qt::Key_F1) {
        ShowHelp(m_helpTopic);
        return;
    }
    if (AEvent->key() == Qt::Key_F11) {
        const QString text = TModalDialog::helpTextOf(focusWidget());
        if (!text.isEmpty())
            InfoDialog(text);
        return;
    }
    QDialog::keyPressEvent(AEvent);
}

// ---- copies during a backup

TSuffixDialog::TSuffixDialog(QWidget *AParent) : TSecCopyDialogBase(QStringLiteral("kv-options.html#save"), AParent)
{
    setObjectName(QStringLiteral("TSuffixDialog"));
    setWindowTitle(tr("Security copies during backups"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(buildLocation(true));
    // Must follow buildLocation(true), which creates the box; the connect below relies on the
    // pointer.
    cbByDate = findChild<QCheckBox *>(QStringLiteral("cbByDate"));

    gbSuffix = suffixNamed<QGroupBox>(this, QStringLiteral("gbSuffix"));
    gbSuffix->setTitle(tr("Filename suffix"));
    auto *suffix = new QHBoxLayout(gbSuffix);
    edSuffix = suffixNamed<QLineEdit>(gbSuffix, QStringLiteral("edSuffix"));
    edSuffix->setPlaceholderText(tr("Inserted before the extension of a copied file"));
    suffix->addWidget(edSuffix, 1);
    suffix->addWidget(placeholderButtons(edSuffix, QStringLiteral("btnSuffix"), SuffixButtons));
    layout->addWidget(gbSuffix);

    gbHistory = suffixNamed<QGroupBox>(this, QStringLiteral("gbHistory"));
    gbHistory->setTitle(tr("Number of older versions"));
    auto *history = new QGridLayout(gbHistory);
    seMaxHist = suffixNamed<QSpinBox>(gbHistory, QStringLiteral("seMaxHist"));
    seMaxHist->setRange(1, 99);
    seMinHist = suffixNamed<QSpinBox>(gbHistory, QStringLiteral("seMinHist"));
    // Only the starting range; countersChanged lowers the upper end to the value of seMaxHist.
    seMinHist->setRange(1, 99);
    laHistHint = suffixNamed<QLabel>(gbHistory, QStringLiteral("laHistHint"));
    laHistHint->setText(tr("For automatic history copies no placeholders are allowed, use a fixed suffix."));
    laHistHint->setWordWrap(true);
    history->addWidget(new QLabel(tr("Maximum number:"), gbHistory), 0, 0);
    history->addWidget(seMaxHist, 0, 1);
    history->addWidget(new QLabel(tr("Minimum number:"), gbHistory), 0, 2);
    history->addWidget(seMinHist, 0, 3);
    history->addWidget(laHistHint, 1, 0, 1, 4);
    layout->addWidget(gbHistory);

    gbAge = suffixNamed<QGroupBox>(this, QStringLiteral("gbAge"));
    gbAge->setTitle(tr("Maximum age of older versions"));
    auto *age = new QHBoxLayout(gbAge);
    seWeeks = suffixNamed<QSpinBox>(gbAge, QStringLiteral("seWeeks"));
    seWeeks->setRange(0, 999);
    seWeeks->setSuffix(tr(" weeks"));
    seWeeks->setToolTip(tr("Set to 0 to retain all older versions"));
    age->addWidget(seWeeks);
    age->addStretch();
    layout->addWidget(gbAge);
    addButtons();

    // clicked comes from the user and not from setChecked, so showFields can set these buttons
    // without calling the handlers again. textChanged and valueChanged below also fire on changes
    // made by code, which is why their handlers test m_filling.
    for (QRadioButton *rb : Locations)
        connect(rb, &QRadioButton::clicked, this, &TSuffixDialog::locationChanged);
    connect(cbByDate, &QCheckBox::clicked, this, &TSuffixDialog::byDateClicked);
    connect(edSuffix, &QLineEdit::textChanged, this, &TSuffixDialog::suffixEdited);
    connect(seMaxHist, &QSpinBox::valueChanged, this, &TSuffixDialog::countersChanged);
    connect(seWeeks, &QSpinBox::valueChanged, this, &TSuffixDialog::countersChanged);
}

// Returns false and skips the save on Cancel. On OK the fields have already passed the check in
// done().
bool TSuffixDialog::Execute(TBakOptions AOptions, bool ASepDrives, TSecSettings &ABakSec)
{
    // Both members are set before showFields, which reads them for the drive box and, through
    // countersChanged, for the file date button.
    m_options = AOptions;
    m_sepDrives = ASepDrives;
    edDirSuffix->setText(ABakSec.DirSuffix);
    gbAge->setVisible(AOptions != boFTP);
    Locations[slSepDir]->setVisible(BakLocationOffered(AOptions, slSepDir));
    Locations[slRoot]->setVisible(BakLocationOffered(AOptions, slRoot));
    for (QPushButton *b : SuffixButtons)
        b->setVisible(AOptions != boZip);
    showFields(LoadBakSuffixFields(AOptions, ASepDrives, ABakSec));
    SetShowHints(this, ProgramEnvironment()->ProgramSettings.ViewSettings.ShowToolTips);
    // Comes after the groups have been shown or hidden, so that the size fits what is left.
    adjustSize();
    if (exec() != QDialog::Accepted)
        return false;
    SaveBakSuffixFields(fields(), suffixDefaults().BakPrefix, ABakSec);
    return true;
}

// Puts a complete set of fields on the form and derives from it which controls are visible. Also
// serves as the second half of locationChanged and byDateClicked, so these rules stand in one
// place.
void TSuffixDialog::showFields(const TSuffixFields &AFields)
{
    // Without the flag the handlers would run on a half-filled form; countersChanged, for
    // instance, could replace a suffix before all counters are set.
    m_filling = true;
    Locations[AFields.Location]->setChecked(true);
    edPrefix->setText(AFields.Prefix);
    edSuffix->setText(AFields.Suffix);
    seMaxHist->setValue(AFields.MaxHist);
    seMinHist->setValue(AFields.MinHist);
    seWeeks->setValue(AFields.Weeks);
    const bool root = AFields.Location == slRoot;
    const bool split = root && (AFields.ByDate || AFields.ByDrive);
    cbByDate->setVisible(split || root);
    cbByDate->setChecked(AFields.ByDate);
    cbByDrive->setVisible(root && m_sepDrives);
    cbByDrive->setChecked(AFields.ByDrive);
    // With copies split by date the drive box is locked, because byDateClicked sets it together
    // with the date.
    cbByDrive->setEnabled(root && !AFields.ByDate);
    // A split by date replaces the suffix and the version counts, so both groups go and the age
    // then applies to the whole backup.
    gbSuffix->setHidden(AFields.ByDate);
    gbHistory->setHidden(AFields.ByDate);
    gbAge->setTitle(AFields.ByDate ? tr("Maximum age of backup") : tr("Maximum age of older versions"));
    edPrefix->setVisible(AFields.Location != slOriginal);
    edDirSuffix->setVisible(AFields.Location != slOriginal);
    findChild<QLabel *>(QStringLiteral("laPrefix"))->setVisible(AFields.Location != slOriginal);
    m_filling = false;
    // The handlers skipped during the fill are run once here, after the flag is cleared, to bring
    // the enabled states in line with the new values.
    suffixEdited();
    countersChanged();
}

// The reverse of showFields. Both splits count only for slRoot, whatever the boxes hold at other
// locations.
TSuffixFields TSuffixDialog::fields() const
{
    TSuffixFields f;
    f.Location = Location();
    f.ByDate = f.Location == slRoot && cbByDate->isChecked();
    f.ByDrive = f.Location == slRoot && cbByDrive->isChecked();
    f.Prefix = edPrefix->text();
    f.Suffix = edSuffix->text();
    f.MaxHist = seMaxHist->value();
    f.MinHist = seMinHist->value();
    // isVisibleTo asks whether the group would show if the dialog did. Execute calls this after
    // exec(), when the window is already hidden and isVisible() would turn every age into 0. For
    // boFTP the group itself is hidden, so the result is 0.
    f.Weeks = gbAge->isVisibleTo(this) ? seWeeks->value() : 0;
    return f;
}

// The clicked button is already checked, so fields() returns the new location. Both splits start
// off again, and an empty suffix gets the program default.
void TSuffixDialog::locationChanged()
{
    TSuffixFields f = fields();
    f.ByDate = false;
    f.ByDrive = false;
    if (f.Suffix.isEmpty())
        f.Suffix = suffixDefaults().BakSuffix;
    showFields(f);
}

// Ticking the date ticks the drive as well and drops the suffix; unticking clears both and
// restores a default suffix if none is there.
void TSuffixDialog::byDateClicked()
{
    TSuffixFields f = fields();
    f.ByDrive = f.ByDate;
    if (f.ByDate)
        f.Suffix.clear();
    else if (f.Suffix.isEmpty())
        f.Suffix = suffixDefaults().BakSuffix;
    showFields(f);
}

// A suffix with a placeholder locks the maximum count, and countersChanged locks the placeholder
// buttons once that count exceeds 1. With a maximum of 1, adding %bdate% therefore disables
// seMaxHist until the placeholder is removed.
void TSuffixDialog::suffixEdited()
{
    if (m_filling)
        return;
    const bool fixed = !HasSuffixPlaceholder(edSuffix->text());
    seMaxHist->setEnabled(fixed);
    laHistHint->setEnabled(fixed);
}

void TSuffixDialog::countersChanged()
{
    if (m_filling)
        return;
    const bool single = seMaxHist->value() == 1;
    // The file date is offered for boDefault alone, the two backup times for the other kinds too.
    SuffixButtons[0]->setEnabled(single && m_options == boDefault);
    SuffixButtons[1]->setEnabled(single);
    SuffixButtons[2]->setEnabled(single);
    // More than one version calls for a suffix, so an empty one is filled with the default.
    if (!single && edSuffix->text().isEmpty())
        edSuffix->setText(suffixDefaults().BakSuffix);
    // Lowering the maximum pulls the minimum along: with 6 as minimum, a maximum of 4 makes it 4.
    // The minimum can be edited only with several versions and an age limit above 0 weeks.
    seMinHist->setMaximum(seMaxHist->value());
    seMinHist->setEnabled(!single && seWeeks->value() > 0);
}

// OK, Cancel and Esc all arrive here, but only an accepted result is checked. Returning without
// the base call keeps exec() running, with the input intact and the focus on the suffix.
void TSuffixDialog::done(int AResult)
{
    if (AResult == QDialog::Accepted && !BakSuffixValid(fields())) {
        ErrorDialog(rsInvalidSuffix.text());
        edSuffix->setFocus();
        return;
    }
    QDialog::done(AResult);
}

// ---- copies during a synchronisation

TSyncSuffixDialog::TSyncSuffixDialog(QWidget *AParent)
    : TSecCopyDialogBase(QStringLiteral("kv-options.html#savesync"), AParent)
{
    setObjectName(QStringLiteral("TSyncSuffixDialog"));
    setWindowTitle(tr("Security copies during synchronization"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(buildLocation(false));

    auto *files = suffixNamed<QGroupBox>(this, QStringLiteral("gbFiles"));
    files->setTitle(tr("Rename files to be deleted"));
    auto *fileRow = new QHBoxLayout(files);
    edFileSuffix = suffixNamed<QLineEdit>(files, QStringLiteral("edFileSuffix"));
    edFileSuffix->setPlaceholderText(tr("Inserted before the extension; with a leading \"+\" appended to the name"));
    fileRow->addWidget(new QLabel(tr("Suffix:"), files));
    fileRow->addWidget(edFileSuffix, 1);
    fileRow->addWidget(placeholderButtons(edFileSuffix, QStringLiteral("btnFile"), FileButtons));
    layout->addWidget(files);

    gbDirs = suffixNamed<QGroupBox>(this, QStringLiteral("gbDirs"));
    gbDirs->setTitle(tr("Rename directories to be deleted"));
    auto *dirRow = new QHBoxLayout(gbDirs);
    edDirPrefix = suffixNamed<QLineEdit>(gbDirs, QStringLiteral("edDirPrefix"));
    edDirPrefix->setPlaceholderText(tr("Put in front of the directory name"));
    edFolderSuffix = suffixNamed<QLineEdit>(gbDirs, QStringLiteral("edFolderSuffix"));
    edFolderSuffix->setPlaceholderText(tr("Appended to the directory name after \"-\""));
    dirRow->addWidget(new QLabel(tr("Prefix:"), gbDirs));
    dirRow->addWidget(edDirPrefix);
    dirRow->addWidget(new QLabel(tr("Suffix:"), gbDirs));
    dirRow->addWidget(edFolderSuffix, 1);
    dirRow->addWidget(placeholderButtons(edFolderSuffix, QStringLiteral("btnFolder"), FolderButtons));
    layout->addWidget(gbDirs);
    addButtons();

    for (QRadioButton *rb : Locations)
        connect(rb, &QRadioButton::clicked, this, &TSyncSuffixDialog::locationChanged);
    // One prefix is edited in two places, of which the location leaves one visible. textEdited is
    // emitted for typing and not for setText, so the two connections do not call each other in a
    // circle.
    connect(edPrefix, &QLineEdit::textEdited, edDirPrefix, &QLineEdit::setText);
    connect(edDirPrefix, &QLineEdit::textEdited, edPrefix, &QLineEdit::setText);
}

bool TSyncSuffixDialog::Execute(bool AIsFtp, bool ASepDrives, TSecSettings &ASyncSec)
{
    m_sepDrives = ASepDrives;
    // The shown rest of the directory name comes from the program settings here, not from
    // ASyncSec.
    edDirSuffix->setText(suffixDefaults().SyncSuffix);
    Locations[slSepDir]->setVisible(!AIsFtp);
    Locations[slRoot]->setVisible(!AIsFtp);
    // The file date placeholder is unavailable for FTP, for files and folders alike.
    FileButtons[0]->setEnabled(!AIsFtp);
    FolderButtons[0]->setEnabled(!AIsFtp);
    const TSyncSuffixFields f = LoadSyncSuffixFields(AIsFtp, ASepDrives, ASyncSec);
    Locations[f.Location]->setChecked(true);
    edPrefix->setText(f.Prefix);
    edDirPrefix->setText(f.Prefix);
    edFileSuffix->setText(f.FileSuffix);
    edFolderSuffix->setText(f.DirSuffix);
    // setChecked emits no clicked, so the visibility is updated by hand. The drive box is set
    // afterwards because locationChanged unticks it.
    locationChanged();
    cbByDrive->setChecked(f.ByDrive);
    SetShowHints(this, ProgramEnvironment()->ProgramSettings.ViewSettings.ShowToolTips);
    adjustSize();
    if (exec() != QDialog::Accepted)
        return false;
    TSyncSuffixFields out;
    out.Location = Location();
    out.ByDrive = out.Location == slRoot && cbByDrive->isChecked();
    // Either prefix field would do, as they mirror each other.
    out.Prefix = edPrefix->text();
    out.FileSuffix = edFileSuffix->text();
    out.DirSuffix = edFolderSuffix->text();
    SaveSyncSuffixFields(out, suffixDefaults().SyncSuffix, suffixDefaults().SyncPrefix, ASyncSec);
    return true;
}

// In the original directory the items are renamed in place, so the directory group replaces the
// name row and an empty file suffix gets the default. The drive split is cleared on each change of
// location.
void TSyncSuffixDialog::locationChanged()
{
    const TSecLocation location = Location();
    const bool inPlace = location == slOriginal;
    edPrefix->setVisible(!inPlace);
    edDirSuffix->setVisible(!inPlace);
    findChild<QLabel *>(QStringLiteral("laPrefix"))->setVisible(!inPlace);
    gbDirs->setVisible(inPlace);
    if (inPlace && edFileSuffix->text().isEmpty())
        edFileSuffix->setText(suffixDefaults().SyncSuffix);
    cbByDrive->setVisible(location == slRoot && m_sepDrives);
    cbByDrive->setChecked(false);
}

// A new dialog for each call, so no control state carries over from an earlier one.
bool ShowSuffixDialog(TBakOptions AOptions, bool ASepDrives, TSecSettings &ABakSec)
{
    TSuffixDialog dialog;
    return dialog.Execute(AOptions, ASepDrives, ABakSec);
}

bool ShowSyncSuffixDialog(bool AIsFtp, bool ASepDrives, TSecSettings &ASyncSec)
{
    TSyncSuffixDialog dialog;
    return dialog.Execute(AIsFtp, ASepDrives, ASyncSec);
}

} // namespace kv

#include "moc_SuffixDlg.cpp"
