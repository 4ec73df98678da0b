/*
 * Lets the user edit the file selection rules of one directory entry: name filter, attributes,
 * size limits and time slot. ShowDir hands over the entry and fills the controls from it; the
 * handlers then write straight into that entry and emit Changed(), so there is no separate step
 * that collects the page. The entry and its predecessor are held as plain pointers, which must
 * stay valid until ShowDir replaces them. The flag m_filling marks the times when the code itself
 * moves the controls, so that their signals are not taken for user input. Dates and day counts
 * wait in the controls until they are applied, while the other settings are stored at once.
 */
#include "taskeditor/forms/FilesPage.h"

#include "foundation/files/FileTimes.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/BuStrings.h"
#include "taskeditor/dialogs/SelectFilesDlg.h"
#include "taskeditor/model/SelectionTabs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kv {

namespace {

constexpr ResString rsFiles{"Files"};
constexpr ResString rsSettings{"Settings"};
constexpr ResString rsFilterHint{"Edit filename filter"};
constexpr ResString rsCopyHint{"Copy settings from previous directory entry"};
constexpr ResString rsApplyHint{"Apply settings"};
constexpr ResString rsInvalidSize{"Invalid size value!"};
constexpr ResString rsAllFiles{"All files"};
constexpr ResString rsOnlyFmt{"only %1"};
constexpr ResString rsAllExceptFmt{"all except %1"};
constexpr ResString rsRegular{"As regular expression"};
constexpr ResString rsNoSystem{"Linux files carry no system attribute: the setting is kept as stored"};
constexpr ResString rsNameFilterTitle{"Filter for filenames"};
constexpr ResString rsBackupFiles{"Backup files"};

const char *const attrNames[4] = {"Changed", "Read only", "Hidden", "System"};
const char *const onlyNames[4] = {"cbArcInclude", "cbRoInclude", "cbHidInclude", "cbSysInclude"};
const char *const notNames[4] = {"cbArcExclude", "cbRoExclude", "cbHidExclude", "cbSysExclude"};
// Member pointers let one loop and one handler serve all four attributes. The order has to match
// the three name tables above, and System must stay at index 3, which is addressed by number when
// its boxes are disabled.
TAttrMode TAttributes::*const attrFields[4] = {&TAttributes::Archive, &TAttributes::ReadOnly, &TAttributes::Hidden,
                                                &TAttributes::System};

// The position in this list is the stored value: the chosen index is cast to TTimeMode and the
// mode is turned back into an index. Reordering the texts alone would change the meaning of stored
// tasks.
const char *const timeSlotItems[8] = {"All",         "All since",      "All before", "Time period",
                                      "Today from",  "Not older than", "Older than", "Since last backup"};

QToolButton *toolButton(QWidget *AParent, const char *AName, const QString &AText, const QString &AHint)
{
    auto *button = new QToolButton(AParent);
    button->setObjectName(QLatin1String(AName));
    button->setText(AText);
    button->setToolTip(AHint);
    return button;
}

QDateTimeEdit *datePicker(QWidget *AParent, const char *AName)
{
    auto *picker = new QDateTimeEdit(AParent);
    picker->setObjectName(QLatin1String(AName));
    picker->setCalendarPopup(true);
    return picker;
}

} // namespace

// ShowDir comes last because it touches controls of all four groups. Called without an entry, it
// leaves the page disabled and showing defaults.
TFilesPage::TFilesPage(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("tsFiles"));
    setWindowTitle(rsFiles.text());
    auto *layout = new QGridLayout(this);
    layout->addWidget(buildFilterGroup(), 0, 0, 1, 2);
    layout->addWidget(buildAttrGroup(), 1, 0);
    layout->addWidget(buildSizeGroup(), 1, 1);
    layout->addWidget(buildTimeGroup(), 2, 0, 1, 2);
    layout->setRowStretch(3, 1);
    ShowDir(nullptr, -1, nullptr);
}

QGroupBox *TFilesPage::buildFilterGroup()
{
    auto *group = new QGroupBox(tr("Filename filter"), this);
    group->setObjectName(QStringLiteral("gbFileFilter"));
    auto *row = new QHBoxLayout(group);
    m_filterBtn = new QPushButton(rsSettings.text(), group);
    m_filterBtn->setObjectName(QStringLiteral("FilterBtn"));
    m_filterBtn->setToolTip(rsFilterHint.text());
    m_filterText = new QLabel(group);
    m_filterText->setObjectName(QStringLiteral("paFilterMask"));
    m_filterText->setFrameShape(QFrame::StyledPanel);
    // Plain text keeps a filter containing characters such as < from being read as markup. The
    // ignored width below lets a long filter be cut off instead of widening the page.
    m_filterText->setTextFormat(Qt::PlainText);
    m_filterText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_copyFilterBtn = toolButton(group, "CopyBtn", QStringLiteral("⇓"), rsCopyHint.text());
    row->addWidget(m_filterBtn);
    row->addWidget(m_filterText, 1);
    row->addWidget(m_copyFilterBtn);
    // The editor depends on the entry: a hook if one is set, the file picker for a directory in
    // sdmFiles mode, otherwise the general filter dialog. Cancelling either dialog leaves before
    // the label is refreshed and the change reported. The hook returns no result, so a change is
    // reported after each of its calls.
    connect(m_filterBtn, &QPushButton::clicked, this, [this] {
        if (!m_dir)
            return;
        if (EditNameFilter) {
            EditNameFilter();
        } else if (m_dir->SubDirMode == sdmFiles) {
            if (!ShowSelectFilesDialog(m_filterBtn->mapToGlobal(QPoint(0, m_filterBtn->height())), m_dir->SPath,
                                       m_dir->FFilter))
                return;
        } else {
            EntryRequest request;
            request.Dialog = EntryDialog::TextFilter;
            request.Pos = m_filterBtn->mapToGlobal(QPoint(0, m_filterBtn->height()));
            request.Title = rsNameFilterTitle.text();
            request.Desc = rsBackupFiles.text();
            request.ShowRegular = true;
            request.ShowListBtn = true;
            // Points at the entry's own filter, not at a copy, so nothing has to be written back
            // after mrOk.
            request.Filter = &m_dir->FFilter;
            if (dialogService().inputEntry(request).Result != mrOk)
                return;
        }
        showFilterText();
        changed();
    });
    connect(m_copyFilterBtn, &QToolButton::clicked, this, [this] { copyNameFilter(); });
    return group;
}

QGroupBox *TFilesPage::buildAttrGroup()
{
    auto *group = new QGroupBox(tr("File attributes"), this);
    group->setObjectName(QStringLiteral("gbAttributes"));
    auto *grid = new QGridLayout(group);
    auto *only = new QLabel(tr("Only"), group);
    only->setObjectName(QStringLiteral("laAttrOnly"));
    auto *no = new QLabel(tr("Not"), group);
    no->setObjectName(QStringLiteral("laAttrNot"));
    grid->addWidget(only, 0, 0);
    grid->addWidget(no, 0, 1);
    for (int i = 0; i < 4; ++i) {
        m_only[i] = new QCheckBox(tr(attrNames[i]), group);
        m_only[i]->setObjectName(QLatin1String(onlyNames[i]));
        m_not[i] = new QCheckBox(group);
        m_not[i]->setObjectName(QLatin1String(notNames[i]));
        // The Not box has no caption of its own, as it shares the row with the Only box; the name
        // is set for screen readers.
        m_not[i]->setAccessibleName(tr(attrNames[i]));
        grid->addWidget(m_only[i], i + 1, 0);
        grid->addWidget(m_not[i], i + 1, 1);
        // The signal clicked is sent for user clicks but not for setChecked, so showAttributes can
        // refresh the boxes without calling the handler again.
        connect(m_only[i], &QCheckBox::clicked, this,
                [this, i](bool AChecked) { attrClicked(attrFields[i], true, AChecked); });
        connect(m_not[i], &QCheckBox::clicked, this,
                [this, i](bool AChecked) { attrClicked(attrFields[i], false, AChecked); });
    }
    grid->setColumnStretch(2, 1);
    // Linux has no system attribute: its boxes show the stored value without offering a change.
    for (QCheckBox *box : {m_only[3], m_not[3]})
        box->setToolTip(rsNoSystem.text());
    return group;
}

QGroupBox *TFilesPage::buildSizeGroup()
{
    m_sizeGroup = new QGroupBox(tr("File size"), this);
    m_sizeGroup->setObjectName(QStringLiteral("gbFileSize"));
    m_sizeGrid = new QGridLayout(m_sizeGroup);
    const char *names[4] = {"rbSzAll", "rbSzSmaller", "rbSzLarger", "rbSzBetween"};
    const char *texts[4] = {"All", "Smaller than", "Larger than", "Between"};
    for (int i = 0; i < 4; ++i) {
        m_sizeRb[i] = new QRadioButton(tr(texts[i]), m_sizeGroup);
        m_sizeRb[i]->setObjectName(QLatin1String(names[i]));
        m_sizeGrid->addWidget(m_sizeRb[i], i, 0);
        // The button index is cast to TSizeMode, so the order of the names and texts above must
        // follow that enum.
        connect(m_sizeRb[i], &QRadioButton::clicked, this, [this, i] { sizeModeClicked(TSizeMode(i)); });
    }
    // The two edits and the label get no grid cell here; arrangeSizeEdits places them to suit the
    // mode.
    m_edMin = new QLineEdit(m_sizeGroup);
    m_edMin->setObjectName(QStringLiteral("edMin"));
    m_edMax = new QLineEdit(m_sizeGroup);
    m_edMax->setObjectName(QStringLiteral("edMax"));
    m_laAnd = new QLabel(tr("and"), m_sizeGroup);
    m_laAnd->setObjectName(QStringLiteral("laAnd"));
    m_sizeGrid->setColumnMinimumWidth(1, 110);
    m_sizeGrid->setColumnStretch(2, 1);
    // Sent on Enter and when the field loses focus, so a half-typed number is not judged while the
    // user is still typing.
    for (QLineEdit *edit : {m_edMin, m_edMax})
        connect(edit, &QLineEdit::editingFinished, this, [this] { sizeEditDone(); });
    return m_sizeGroup;
}

QGroupBox *TFilesPage::buildTimeGroup()
{
    auto *group = new QGroupBox(tr("Time slot"), this);
    group->setObjectName(QStringLiteral("gbTimeSlot"));
    auto *grid = new QGridLayout(group);
    m_timeSlot = new QComboBox(group);
    m_timeSlot->setObjectName(QStringLiteral("cbTimeSlot"));
    for (const char *item : timeSlotItems)
        m_timeSlot->addItem(tr(item));
    m_copyTimeBtn = toolButton(group, "CopyTimeBtn", QStringLiteral("⇓"), rsCopyHint.text());
    m_timeSelect = new QGroupBox(tr("Timestamp"), group);
    m_timeSelect->setObjectName(QStringLiteral("rgTimeSelect"));
    auto *refs = new QHBoxLayout(m_timeSelect);
    const char *refNames[3] = {"rbModified", "rbCreated", "rbBoth"};
    const char *refTexts[3] = {"Modified", "Created", "Both"};
    for (int i = 0; i < 3; ++i) {
        m_timeRef[i] = new QRadioButton(tr(refTexts[i]), m_timeSelect);
        m_timeRef[i]->setObjectName(QLatin1String(refNames[i]));
        refs->addWidget(m_timeRef[i]);
        connect(m_timeRef[i], &QRadioButton::clicked, this, [this, i] {
            if (!m_dir || m_filling || m_dir->TmPeriod.TmRef == TTimeRef(i))
                return;
            m_dir->TmPeriod.TmRef = TTimeRef(i);
            changed();
        });
    }
    m_laFrom = new QLabel(tr("from:"), group);
    m_laFrom->setObjectName(QStringLiteral("laFrom"));
    m_laTo = new QLabel(tr("to:"), group);
    m_laTo->setObjectName(QStringLiteral("laTo"));
    m_fromDate = datePicker(group, "FromDate");
    m_toDate = datePicker(group, "ToDate");
    m_edDays = new QSpinBox(group);
    m_edDays->setObjectName(QStringLiteral("edDays"));
    // The range also limits what is displayed: a stored 0 appears as 1, and 1 is what the entry
    // receives the next time the time slot is applied.
    m_edDays->setRange(1, 9999);
    m_laDays = new QLabel(tr("days"), group);
    m_laDays->setObjectName(QStringLiteral("laDays"));
    m_laLastBackup = new QLabel(group);
    m_laLastBackup->setObjectName(QStringLiteral("laLastBackup"));
    m_applyBtn = toolButton(group, "bbApplyTimeslot", QStringLiteral("✓"), rsApplyHint.text());
    grid->addWidget(m_timeSlot, 0, 0, 1, 2);
    grid->addWidget(m_copyTimeBtn, 0, 2);
    grid->addWidget(m_timeSelect, 0, 3, 1, 3);
    grid->addWidget(m_laFrom, 1, 0);
    grid->addWidget(m_fromDate, 1, 1);
    // Shares its cell with the from date and the last backup text. This works because
    // arrangeTimeSlot shows at most one of the three at a time.
    grid->addWidget(m_edDays, 1, 1);
    grid->addWidget(m_laDays, 1, 2);
    grid->addWidget(m_laLastBackup, 1, 1, 1, 3);
    grid->addWidget(m_laTo, 2, 0);
    grid->addWidget(m_toDate, 2, 1);
    grid->addWidget(m_applyBtn, 1, 3);
    grid->setColumnStretch(6, 1);
    // Keeps both rows at the height of a date field even when their controls are hidden, so the
    // page does not jump when the mode changes.
    grid->setRowMinimumHeight(1, m_fromDate->sizeHint().height());
    grid->setRowMinimumHeight(2, m_toDate->sizeHint().height());
    // The signal activated comes from a choice by the user, not from setCurrentIndex, and it also
    // comes when the same item is picked again. The handler therefore compares modes itself.
    connect(m_timeSlot, &QComboBox::activated, this, [this](int AMode) { timeSlotChosen(AMode); });
    connect(m_applyBtn, &QToolButton::clicked, this, [this] {
        if (applyTimeSlot())
            changed();
    });
    connect(m_fromDate, &QDateTimeEdit::dateTimeChanged, this, [this] { fromChanged(); });
    connect(m_toDate, &QDateTimeEdit::dateTimeChanged, this, [this] { toChanged(); });
    connect(m_copyTimeBtn, &QToolButton::clicked, this, [this] { copyTimeSlot(); });
    return group;
}

// Switches the page to another entry, or to none with a null ADir. It never writes to the entry:
// m_filling is set before the first control changes and cleared only after the last. The first
// entry, index 0, has no predecessor, so a given APrev is ignored there.
void TFilesPage::ShowDir(TExtensionList *ADir, int AIndex, const TExtensionList *APrev)
{
    m_dir = ADir;
    m_index = AIndex;
    m_prev = AIndex > 0 ? APrev : nullptr;
    m_filling = true;
    setEnabled(ADir != nullptr);
    TExtensionList empty{TTimePeriod{}, sdmNormal};
    const TExtensionList &dir = ADir ? *ADir : empty;
    m_filterBtn->setText(dir.SubDirMode == sdmFiles ? rsFiles.text() : rsSettings.text());
    const bool copy = ADir && m_prev && CopyButtonsEnabled(AIndex, dir.SubDirMode);
    m_copyFilterBtn->setEnabled(copy);
    m_copyTimeBtn->setEnabled(copy);
    const TTimePeriod &period = dir.TmPeriod;
    // A date that does not decode shows today.
    const auto dateOf = [](double AValue) {
        QDate date;
        QTime time;
        return DateTimeToDateAndTime(AValue, date, time) && date.isValid() ? date : QDate::currentDate();
    };
    // The one field carries Dat1's date and DayTime's time together; the display format set by
    // arrangeTimeSlot decides which of them the user sees.
    m_fromDate->setDateTime(QDateTime(dateOf(period.Dat1), TimeOfDayTime(period.DayTime)));
    m_toDate->setDateTime(QDateTime(dateOf(period.Dat2), QTime(0, 0)));
    m_edDays->setValue(period.Days);
    // A stored mode beyond the last list item is displayed as the first one, while the entry keeps
    // its own value until the user chooses.
    m_timeSlot->setCurrentIndex(period.Mode <= tmUpdate ? int(period.Mode) : 0);
    // There are three buttons, so a larger stored value is cut to index 2: a 5 would check "Both".
    m_timeRef[std::min(int(period.TmRef), 2)]->setChecked(true);
    m_edMin->setText(SizeLimitText(dir.SizeLimits.MinSize));
    m_edMax->setText(SizeLimitText(dir.SizeLimits.MaxSize));
    m_sizeRb[dir.SizeLimits.Mode]->setChecked(true);
    arrangeSizeEdits(dir.SizeLimits.Mode);
    // Must follow setCurrentIndex above, because the arrangement is derived from the combo box and
    // not from the entry.
    arrangeTimeSlot();
    showAttributes();
    showFilterText();
    m_filling = false;
}

void TFilesPage::showAttributes()
{
    const TAttributes attrs = m_dir ? m_dir->Attributes : TAttributes{};
    for (int i = 0; i < 4; ++i) {
        m_only[i]->setChecked(OnlyBoxChecked(attrs.*attrFields[i]));
        m_not[i]->setChecked(NotBoxChecked(attrs.*attrFields[i]));
    }
    m_only[3]->setEnabled(false);
    m_not[3]->setEnabled(false);
}

// The label depends on the filter's mode. An include filter *.txt stored as a regular expression
// reads "only *.txt  (As regular expression)"; a filter that is off reads "All files".
void TFilesPage::showFilterText()
{
    const TTextFilter *filter = m_dir ? &m_dir->FFilter : nullptr;
    QString text = rsAllFiles.text();
    if (filter && filter->Mode() == fmInclude)
        text = rsOnlyFmt.text().arg(filter->Filter());
    else if (filter && filter->Mode() == fmExclude)
        text = rsAllExceptFmt.text().arg(filter->Filter());
    if (filter && filter->Mode() != fmOff && filter->Regular())
        text += QStringLiteral("  (") + rsRegular.text() + u')';
    m_filterText->setText(text);
    // One pattern per line: *.c|*.h becomes two lines. The replacement works on a copy, so the
    // entry's filter stays untouched. The mode is not looked at here, so a filter that is switched
    // off can still be read in the tooltip.
    m_filterText->setToolTip(filter ? QString(filter->Filter()).replace(u'|', u'\n') : QString());
}

void TFilesPage::changed()
{
    if (!m_filling)
        emit Changed();
}

// Only and Not are two views of one stored mode, so a click on either is first turned into a new
// mode by ClickAttrBox.
void TFilesPage::attrClicked(TAttrMode TAttributes::*AField, bool AOnlyBox, bool AChecked)
{
    if (!m_dir || m_filling)
        return;
    TAttrMode &mode = m_dir->Attributes.*AField;
    const TAttrMode now = ClickAttrBox(mode, AOnlyBox, AChecked);
    const bool differs = now != mode;
    mode = now;
    // Needed even if the mode stayed the same: Qt has already toggled the clicked box, and its
    // partner may have to change too. Both are set again from the stored mode.
    showAttributes();
    if (differs)
        changed();
}

void TFilesPage::arrangeSizeEdits(TSizeMode AMode)
{
    // Starts from nothing shown, so each mode below names only what it needs and szAll is finished
    // after this loop. removeWidget takes a control out of the grid but leaves it a child of the
    // group.
    for (QWidget *w : {static_cast<QWidget *>(m_edMin), static_cast<QWidget *>(m_edMax),
                       static_cast<QWidget *>(m_laAnd)}) {
        m_sizeGrid->removeWidget(w);
        w->hide();
    }
    const auto place = [this](QWidget *AWidget, int ARow) {
        m_sizeGrid->addWidget(AWidget, ARow, 1);
        AWidget->show();
    };
    // The rows are those of the radio buttons: "Smaller than" is in row 1 and takes the upper
    // limit, "Larger than" is in row 2 and takes the lower one. "Between" spreads both limits and
    // the "and" over rows 1 to 3.
    if (AMode == szSmaller) {
        place(m_edMax, 1);
    } else if (AMode == szLarger) {
        place(m_edMin, 2);
    } else if (AMode == szBetween) {
        place(m_edMin, 1);
        place(m_laAnd, 2);
        place(m_edMax, 3);
    }
}

// Needs an entry, so callers check m_dir first. ReadSizeLimits works directly on the entry's
// limits and returns 0 for success, 1 if the lower field is unreadable, and another number for the
// upper one. On failure the user gets an error box and the cursor is put into the field concerned.
bool TFilesPage::readSizes(TSizeMode AMode)
{
    const int bad = ReadSizeLimits(m_dir->SizeLimits, AMode, m_edMin->text(), m_edMax->text());
    if (bad == 0) {
        // Writes the stored limits back into the fields, so the user sees how the input was
        // understood. setText does not send editingFinished, so this does not start another
        // reading.
        m_edMin->setText(SizeLimitText(m_dir->SizeLimits.MinSize));
        m_edMax->setText(SizeLimitText(m_dir->SizeLimits.MaxSize));
        return true;
    }
    QLineEdit *edit = bad == 1 ? m_edMin : m_edMax;
    ErrorDialogAt(m_sizeGroup->mapToGlobal(m_sizeGroup->rect().topRight()), rsInvalidSize.text());
    edit->setFocus();
    return false;
}

TSizeMode TFilesPage::checkedSizeMode() const
{
    for (int i = 0; i < 4; ++i)
        if (m_sizeRb[i]->isChecked())
            return TSizeMode(i);
    return szAll;
}

void TFilesPage::sizeModeClicked(TSizeMode AMode)
{
    if (!m_dir || m_filling || m_dir->SizeLimits.Mode == AMode)
        return;
    // The edits show the chosen mode's fields before they are read; an unreadable one keeps the
    // stored mode until it is corrected.
    arrangeSizeEdits(AMode);
    // szAll has no limits to read, so whatever is left in the hidden fields cannot block the
    // switch to it.
    if (AMode != szAll && !readSizes(AMode))
        return;
    m_dir->SizeLimits.Mode = AMode;
    changed();
}

void TFilesPage::sizeEditDone()
{
    // Takes the checked button instead of the stored mode, because the two differ after a mode was
    // chosen whose field could not be read. The visible fields belong to the button.
    const TSizeMode mode = m_dir ? checkedSizeMode() : szAll;
    if (!m_dir || m_filling || mode == szAll)
        return;
    // The copy is taken first because readSizes writes into the entry. Without it, merely tabbing
    // through a field would count as a change.
    const TSizeLimits before = m_dir->SizeLimits;
    // Leaving a field for the error box ends its editing again: one box per entry.
    m_filling = true;
    const bool read = readSizes(mode);
    m_filling = false;
    if (read && before != m_dir->SizeLimits)
        changed();
}

// Hides everything, then shows what the selected mode uses. It goes by the combo box alone, so it
// also works while the page has no entry.
void TFilesPage::arrangeTimeSlot()
{
    const int mode = m_timeSlot->currentIndex();
    for (QWidget *w : std::initializer_list<QWidget *>{m_laFrom, m_laTo, m_fromDate, m_toDate, m_edDays, m_laDays,
                                                        m_laLastBackup, m_applyBtn})
        w->hide();
    m_timeSelect->setVisible(mode != tmAll);
    const QString dateFormat = QLocale().dateFormat(QLocale::ShortFormat);
    // For tmToday the from field turns into a plain time field, without a calendar; the other
    // modes show its date.
    m_fromDate->setDisplayFormat(mode == tmToday ? QLocale().timeFormat(QLocale::ShortFormat) : dateFormat);
    m_fromDate->setCalendarPopup(mode != tmToday);
    m_toDate->setDisplayFormat(dateFormat);
    switch (mode) {
    case tmNewer:
    case tmToday:
        m_fromDate->show();
        m_applyBtn->show();
        break;
    case tmOlder:
        m_toDate->show();
        m_applyBtn->show();
        break;
    case tmSpan:
        for (QWidget *w : std::initializer_list<QWidget *>{m_laFrom, m_laTo, m_fromDate, m_toDate, m_applyBtn})
            w->show();
        break;
    case tmLastDays:
    case tmPrevDays:
        m_edDays->show();
        m_laDays->show();
        m_applyBtn->show();
        break;
    case tmUpdate:
        m_laLastBackup->setText(LastBackupText());
        m_laLastBackup->show();
        break;
    default:
        break;
    }
    // The apply button sits beside the field it confirms.
    if (auto *grid = qobject_cast<QGridLayout *>(m_applyBtn->parentWidget()->layout())) {
        grid->removeWidget(m_applyBtn);
        const bool below = mode == tmOlder || mode == tmSpan;
        // For tmSpan and tmOlder the button goes to row 2, column 2, beside the to date. For the
        // two day-count modes it is row 1, column 3, as the word "days" occupies column 2. The
        // remaining mode that shows it, like tmToday, gets row 1, column 2.
        grid->addWidget(m_applyBtn, below ? 2 : 1, mode == tmLastDays || mode == tmPrevDays ? 3 : 2);
    }
}

void TFilesPage::timeSlotChosen(int AMode)
{
    if (!m_dir || m_filling)
        return;
    const bool differs = int(m_dir->TmPeriod.Mode) != AMode;
    m_dir->TmPeriod.Mode = TTimeMode(AMode);
    m_filling = true;
    arrangeTimeSlot();
    // Has to be cleared before the next line: applyTimeSlot does nothing and returns false while
    // the flag is set.
    m_filling = false;
    // The order of the two conditions matters. With differs first, a new mode would skip
    // applyTimeSlot, and the values in the fields would not reach the entry. Together they report
    // one change, not two.
    if (applyTimeSlot() || differs)
        changed();
}

// Copies the time controls into the entry and returns whether that altered anything; reporting the
// change is left to the caller. Dates and days are stored whatever the mode, so values set in one
// mode are still there after switching to another.
bool TFilesPage::applyTimeSlot()
{
    if (!m_dir || m_filling)
        return false;
    TTimePeriod &period = m_dir->TmPeriod;
    const TTimePeriod before = period;
    for (int i = 0; i < 3; ++i)
        if (m_timeRef[i]->isChecked())
            period.TmRef = TTimeRef(i);
    // Both dates are stored as midnight. With 14:30 in the from field, Dat1 gets the bare date,
    // and the time goes to DayTime only in tmToday; in other modes the hidden time part must not
    // overwrite DayTime.
    period.Dat1 = DateAndTimeToDateTime(m_fromDate->date(), QTime(0, 0));
    period.Dat2 = DateAndTimeToDateTime(m_toDate->date(), QTime(0, 0));
    if (period.Mode == tmToday)
        period.DayTime = SlotDayTime(m_fromDate->time());
    period.Days = m_edDays->value();
    return period != before;
}

// In tmToday a new time goes to the entry at once, without the apply button. In the other modes
// only the controls are kept in order: with a to date of 3 May, choosing 10 May as from moves the
// to date to 10 May. The entry sees this when it is applied.
void TFilesPage::fromChanged()
{
    if (!m_dir || m_filling)
        return;
    if (m_dir->TmPeriod.Mode == tmToday) {
        const double dayTime = SlotDayTime(m_fromDate->time());
        if (dayTime != m_dir->TmPeriod.DayTime) {
            m_dir->TmPeriod.DayTime = dayTime;
            changed();
        }
    } else if (m_fromDate->date() > m_toDate->date()) {
        m_toDate->setDate(m_fromDate->date());
    }
}

// The counterpart of fromChanged, pulling the from date back when the to date falls before it. The
// two cannot call each other endlessly: after one adjustment the dates are equal and neither
// comparison holds. In tmToday the date part is not visible and is left alone.
void TFilesPage::toChanged()
{
    if (m_dir && !m_filling && m_dir->TmPeriod.Mode != tmToday && m_toDate->date() < m_fromDate->date())
        m_fromDate->setDate(m_toDate->date());
}

void TFilesPage::copyTimeSlot()
{
    if (!m_dir || !m_prev || m_filling)
        return;
    CopyTimeSlot(*m_prev, *m_dir);
    // The copy went past the controls, so the whole page is filled again from the same entry.
    // Otherwise the next apply would write the old field values over the copied ones.
    ShowDir(m_dir, m_index, m_prev);
    emit Changed();
}

// Replaces only the name filter; the other rules of the entry stay. Refreshing the label is
// enough, since no other control displays the filter. The change is reported even if both filters
// were equal before.
void TFilesPage::copyNameFilter()
{
    if (!m_dir || !m_prev || m_filling)
        return;
    m_dir->FFilter.Assign(m_prev->FFilter);
    showFilterText();
    emit Changed();
}

} // namespace kv

#include "moc_FilesPage.cpp"
