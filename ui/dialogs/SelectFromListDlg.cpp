/*
 * Runs one list dialog that can serve for picking, multiple selection, editing, ordering or plain
 * viewing, depending on the options. The Select overloads and Show all lead to Execute, which
 * loads the widgets through Prepare, runs the dialog and copies the outcome back. Meanwhile the
 * list widget is the working copy: the button handlers change only it, so cancelling leaves the
 * caller's list and text as they were. New and changed entries pass through askEntry, and removals
 * through confirm. The free functions at the end convert between delimited text and lists for the
 * overload that takes a single string.
 */
#include "ui/dialogs/SelectFromListDlg.h"

#include "foundation/run/DialogService.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/GnuGetText.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/DialogRules.h"
#include "ui/dialogs/InpText.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kv {

namespace {

// Used for the form's own texts and for the messages fetched at run time, so both come from the
// same catalogue.
const char *const SelectDomain = "dialogs-svg";

} // namespace

// Members are initialised in declaration order, so the panels and group boxes must be declared
// before the controls that take them as parents.
TSelectFromListDialog::TSelectFromListDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()), paList(new QWidget(this)), lbDesc(new QLabel(paList)),
      lbxStringList(new QListWidget(paList)), paEdit(new QWidget(this)), gbxEdit(new QGroupBox(paEdit)),
      btnInsert(new TNxButton(gbxEdit)), btnDelete(new TNxButton(gbxEdit)), btnEdit(new TNxButton(gbxEdit)),
      btnDefault(new TNxButton(gbxEdit)), btnDelAll(new TNxButton(gbxEdit)), gbxMove(new QGroupBox(paEdit)),
      UpBtn(new TNxButton(gbxMove)), DownBtn(new TNxButton(gbxMove)), lbHint(new QLabel(paEdit)),
      btnPrompt(new TNxButton(paEdit)), OKBtn(new TNxButton(paEdit)), CancelBtn(new TNxButton(paEdit)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel"),
                                        QStringLiteral("list-add"), QStringLiteral("list-rem"),
                                        QStringLiteral("list-edit"), QStringLiteral("list-default"),
                                        QStringLiteral("list-delete"), QStringLiteral("b-up"),
                                        QStringLiteral("b-down"), QStringLiteral("prompt")}))
{
    setObjectName(QStringLiteral("TSelectFromListDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    const std::pair<QWidget *, const char *> names[] = {
        {paList, "paList"},       {lbDesc, "lbDesc"},       {lbxStringList, "lbxStringList"},
        {paEdit, "paEdit"},       {gbxEdit, "gbxEdit"},     {btnInsert, "btnInsert"},
        {btnDelete, "btnDelete"}, {btnEdit, "btnEdit"},     {btnDefault, "btnDefault"},
        {btnDelAll, "btnDelAll"}, {gbxMove, "gbxMove"},     {UpBtn, "UpBtn"},
        {DownBtn, "DownBtn"},     {lbHint, "lbHint"},       {btnPrompt, "btnPrompt"},
        {OKBtn, "OKBtn"},         {CancelBtn, "CancelBtn"},
    };
    for (const auto &[widget, name] : names)
        widget->setObjectName(QLatin1String(name));
    setWindowTitle(QStringLiteral("Select item from list"));
    // These three show texts supplied by the caller through Prepare, so they are marked apart from
    // the form's own texts.
    for (QWidget *w : {static_cast<QWidget *>(lbDesc), static_cast<QWidget *>(lbHint),
                       static_cast<QWidget *>(lbxStringList)})
        w->setProperty("kvNoTranslate", true);
    lbDesc->setWordWrap(true);
    lbDesc->setBuddy(lbxStringList);
    lbHint->setWordWrap(true);
    lbHint->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    gbxEdit->setTitle(QStringLiteral("Edit items"));
    // The numbers are positions in the glyph list loaded above: ok is 0, cancel 1, list-add 2, and
    // so on to prompt at 9. Inserting a glyph in the middle shifts all later buttons. The edit
    // buttons carry mrNone because they act through the handlers connected below instead of giving
    // a result.
    SetupImageButton(btnInsert, QStringLiteral("Add"), imlGlyphs, 2, mrNone);
    SetupImageButton(btnDelete, QStringLiteral("Remove"), imlGlyphs, 3, mrNone);
    SetupImageButton(btnEdit, QStringLiteral("Change"), imlGlyphs, 4, mrNone);
    SetupImageButton(btnDefault, QStringLiteral("Default"), imlGlyphs, 5, mrNone);
    SetupImageButton(btnDelAll, QStringLiteral("Remove all"), imlGlyphs, 6, mrNone);
    gbxMove->setTitle(QStringLiteral("Move item"));
    // 7 is the position of b-up; b-down follows it directly in the glyph list.
    SetupMoveButtons(gbxMove, UpBtn, DownBtn, imlGlyphs, 7, QStringLiteral("Move item up"),
                     QStringLiteral("Move item down"));
    // Prompt gives mrYes, a result of its own that callers of Execute can tell from OK.
    SetupImageButton(btnPrompt, QStringLiteral("Prompt"), imlGlyphs, 9, mrYes);
    SetupOkCancel(OKBtn, CancelBtn, imlGlyphs);

    dist = ScaleByFormDpi(5, this);
    auto *list = new QVBoxLayout(paList);
    list->setContentsMargins(0, 0, 0, 0);
    list->addWidget(lbDesc);
    list->addWidget(lbxStringList, 1);
    auto *edit = new QVBoxLayout(gbxEdit);
    for (TNxButton *button : {btnInsert, btnDelete, btnEdit, btnDefault})
        edit->addWidget(button);
    edit->addSpacing(2 * dist);
    edit->addWidget(btnDelAll);
    auto *side = new QVBoxLayout(paEdit);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(dist);
    side->addWidget(gbxEdit);
    side->addWidget(gbxMove);
    // The stretch lets the hint take the spare height, which keeps the buttons below it at the
    // bottom edge.
    side->addWidget(lbHint, 1);
    side->addWidget(btnPrompt);
    side->addSpacing(dist);
    side->addWidget(OKBtn);
    side->addWidget(CancelBtn);
    const int m = ScaleByFormDpi(10, this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    layout->addWidget(paList, 1);
    layout->addWidget(paEdit);
    // With the side panel fixed, extra width goes to the list.
    paEdit->setFixedWidth(ScaleByFormDpi(160, this));
    lbxStringList->setMinimumWidth(ScaleByFormDpi(220, this));
    resize(sizeHint().width(), ScaleByFormDpi(420, this));

    connect(btnInsert, &QAbstractButton::clicked, this, &TSelectFromListDialog::AddItem);
    connect(btnEdit, &QAbstractButton::clicked, this, &TSelectFromListDialog::ChangeItem);
    connect(btnDelete, &QAbstractButton::clicked, this, &TSelectFromListDialog::RemoveItems);
    connect(btnDelAll, &QAbstractButton::clicked, this, &TSelectFromListDialog::RemoveAll);
    connect(btnDefault, &QAbstractButton::clicked, this, &TSelectFromListDialog::ResetToDefault);
    connect(UpBtn, &QAbstractButton::clicked, this, &TSelectFromListDialog::MoveUp);
    connect(DownBtn, &QAbstractButton::clicked, this, &TSelectFromListDialog::MoveDown);
    // The columns share the width the list has once laid out.
    lbxStringList->viewport()->installEventFilter(this);
    connect(lbxStringList, &QListWidget::itemDoubleClicked, this, &TSelectFromListDialog::itemDoubleClicked);
    connectModalButtons();
    // Prepare comes later and replaces the window title with the caller's.
    TranslateComponent(this, QLatin1String(SelectDomain));
}

// Sets every option-dependent state anew, so nothing from an earlier run on the same dialog
// remains. Call it before the dialog runs.
void TSelectFromListDialog::Prepare(const QString &Titel, const QString &Desc, const QString &Hint,
                                    TSelectOptions Options, int ACols, const QString &Default,
                                    const QStringList &SList, const QString &AText, bool ShowCancel,
                                    const TCheckEntry &CheckEntry)
{
    setWindowTitle(Titel);
    CancelBtn->setVisible(ShowCancel);
    FCheckEntry = CheckEntry;
    lbDesc->setText(Desc);
    lbHint->setText(Hint);
    // An empty hint is kept out of the tab order.
    lbHint->setFocusPolicy(Hint.isEmpty() ? Qt::NoFocus : Qt::TabFocus);
    // Beyond showing the edit buttons, this decides what a double click does and whether Execute
    // hands the list back.
    FEdit = Options.contains(soEdit);
    FNoConfirm = Options.contains(soNoConfirm);
    btnPrompt->setVisible(Options.contains(soPrompt));
    gbxEdit->setVisible(FEdit);
    gbxMove->setVisible(Options.contains(soOrder));
    // This button and btnDefault sit inside gbxEdit, so they can appear only when soEdit is set as
    // well.
    btnDelAll->setVisible(Options.contains(soDelAll));
    btnDefault->setVisible(!Default.isEmpty());
    DefDelimitedText = Default;
    lbxStringList->setToolTip(Desc);
    lbxStringList->clear();
    lbxStringList->addItems(SList);
    // Zero or a negative count is treated as one column.
    m_cols = qMax(1, ACols);
    updateColumns();
    lbxStringList->setSelectionMode(Options.contains(soMulti) ? QAbstractItemView::ExtendedSelection
                                                              : QAbstractItemView::SingleSelection);
    // The match is exact, including case, and the first of several equal entries wins. A text that
    // is not in the list leaves no row current.
    const qsizetype chosen = SList.indexOf(AText);
    if (chosen >= 0)
        lbxStringList->setCurrentRow(int(chosen));
    else
        lbxStringList->setCurrentRow(-1);
    lbxStringList->setFocus();
}

void TSelectFromListDialog::updateColumns()
{
    if (m_cols <= 1) {
        lbxStringList->setFlow(QListView::TopToBottom);
        lbxStringList->setWrapping(false);
        // An empty size switches the grid off, so rows get their natural size again after a run
        // with columns.
        lbxStringList->setGridSize(QSize());
        return;
    }
    // Columns filled from top to bottom, as wide as a column of the visible list.
    const int rowHeight = lbxStringList->fontMetrics().height() + 2;
    lbxStringList->setFlow(QListView::TopToBottom);
    lbxStringList->setWrapping(true);
    lbxStringList->setResizeMode(QListView::Adjust);
    // One pixel less than an even share keeps the last column from wrapping out of view: 440
    // pixels in 3 columns give 146 - 1 = 145 each, 435 together. The lower limit of 1 covers a
    // viewport that has no width yet.
    lbxStringList->setGridSize(QSize(qMax(1, lbxStringList->viewport()->width() / m_cols - 1), rowHeight));
}

// Watches the viewport rather than the dialog, so a change of the usable width is noticed whatever
// caused it. The event is passed on, since the list still needs it.
bool TSelectFromListDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lbxStringList->viewport() && event->type() == QEvent::Resize)
        updateColumns();
    return TModalDialog::eventFilter(watched, event);
}

QStringList TSelectFromListDialog::Entries() const
{
    QStringList entries;
    for (int i = 0; i < lbxStringList->count(); ++i)
        entries.append(lbxStringList->item(i)->text());
    return entries;
}

// Returns true only if the user confirmed the input and the caller's check, if there is one,
// accepted it. A rejected entry is reported and not asked for again. On false the text may already
// have been altered, so callers must not use it.
bool TSelectFromListDialog::askEntry(QPoint pos, const QString &title, QString &text)
{
    if (!InputText(pos, title, lbDesc->text(), false, text))
        return false;
    if (!FCheckEntry || FCheckEntry(text))
        return true;
    ErrorDialogAt(GetCursorPosition(), SafeFormat(DGetText(SelectDomain, "Invalid entry: \"%s\""), text));
    return false;
}

bool TSelectFromListDialog::confirm(const QString &question)
{
    // With soNoConfirm the question is never shown and counts as answered with yes.
    return FNoConfirm || ConfirmDialogAt(DefaultPos, question, mbYes, dmActiveForm);
}

void TSelectFromListDialog::AddItem()
{
    QString text;
    if (!askEntry(GetBottomLeftPosXY(btnInsert, -100, 10), DGetText(SelectDomain, "Add item"), text))
        return;
    // The entry goes to the end, without sorting and without a look for duplicates; only the
    // caller's check can refuse one.
    lbxStringList->addItem(text);
    lbxStringList->setCurrentRow(lbxStringList->count() - 1);
}

void TSelectFromListDialog::changeAt(QPoint pos)
{
    // Works on the current row alone, even if several rows are selected.
    QListWidgetItem *item = lbxStringList->currentItem();
    if (!item)
        return;
    // A copy is edited, so the entry stays unchanged when the input is cancelled or refused.
    QString text = item->text();
    if (askEntry(pos, DGetText(SelectDomain, "Edit item"), text))
        item->setText(text);
}

void TSelectFromListDialog::ChangeItem()
{
    changeAt(GetBottomLeftPosXY(btnEdit, -100, 10));
}

// In an editable list a double click opens the entry; otherwise it picks the entry and closes the
// dialog as OK does.
void TSelectFromListDialog::itemDoubleClicked()
{
    if (FEdit)
        changeAt(GetCursorPosOffset(QPoint(-20, 20)));
    else
        endModal(mrOk);
}

// With multiple selection it removes all selected rows after a single question; otherwise it
// removes the current row and chooses a new one.
void TSelectFromListDialog::RemoveItems()
{
    if (lbxStringList->selectionMode() == QAbstractItemView::ExtendedSelection) {
        QList<int> rows;
        for (int i = 0; i < lbxStringList->count(); ++i)
            if (lbxStringList->item(i)->isSelected())
                rows.append(i);
        if (rows.isEmpty() || !confirm(DGetText(SelectDomain, "Remove all selected items?")))
            return;
        // Goes from the last row to the first so that the remaining numbers stay valid: with rows
        // 1 and 3, removing 1 first would turn 3 into the former row 4. takeItem hands over
        // ownership, hence the delete.
        for (auto it = rows.crbegin(); it != rows.crend(); ++it)
            delete lbxStringList->takeItem(*it);
        return;
    }
    const int current = lbxStringList->currentRow();
    if (current < 0)
        return;
    if (!confirm(
            SafeFormat(DGetText(SelectDomain, "Remove item: \"%s\"?"), lbxStringList->item(current)->text())))
        return;
    delete lbxStringList->takeItem(current);
    // The count passed here is already the reduced one.
    lbxStringList->setCurrentRow(CurrentAfterRemoval(current, lbxStringList->count()));
}

void TSelectFromListDialog::RemoveAll()
{
    // The question mark is added after the lookup, because the catalogue key is the text without
    // it.
    if (confirm(DGetText(SelectDomain, "Clear whole list") + QLatin1Char('?')))
        lbxStringList->clear();
}

void TSelectFromListDialog::ResetToDefault()
{
    if (!confirm(DGetText(SelectDomain, "Reset to default values") + QLatin1Char('?')))
        return;
    lbxStringList->clear();
    // The defaults arrive as one comma-separated text and replace the whole list, including
    // entries the user added.
    lbxStringList->addItems(CommaTextToList(DefDelimitedText));
}

void TSelectFromListDialog::MoveUp()
{
    const int current = lbxStringList->currentRow();
    // Covers both the first row and the case of no current row, which is -1.
    if (current <= 0)
        return;
    // The item is taken out before it is inserted, so the target index refers to the shortened
    // list. The row is then made current again, which lets repeated clicks carry the same item
    // further.
    lbxStringList->insertItem(current - 1, lbxStringList->takeItem(current));
    lbxStringList->setCurrentRow(current - 1);
}

void TSelectFromListDialog::MoveDown()
{
    const int current = lbxStringList->currentRow();
    if (current < 0 || current >= lbxStringList->count() - 1)
        return;
    // In A, B, C with B current, taking B leaves A, C, and inserting at index 2 gives A, C, B.
    lbxStringList->insertItem(current + 1, lbxStringList->takeItem(current));
    lbxStringList->setCurrentRow(current + 1);
}

TModalResult TSelectFromListDialog::Execute(QPoint APos, const QString &Titel, const QString &Desc,
                                            const QString &Hint, TSelectOptions Options, int ACols,
                                            TTextChange Convert, const QString &Default, QStringList &SList,
                                            QString &AText, bool ShowCancel, const TCheckEntry &CheckEntry)
{
    SetFormPosition(this, APos, false);
    Prepare(Titel, Desc, Hint, Options, ACols, Default, SList, AText, ShowCancel, CheckEntry);
    const TModalResult result = execModal();
    // Only cancelling returns early; OK and Prompt both go on to deliver the list and the text.
    if (result == mrCancel)
        return result;
    QStringList entries = Entries();
    // The case conversion works on the copied entries, so it affects the returned text even when
    // the list itself is not handed back.
    if (Convert != tcNone)
        for (QString &entry : entries)
            entry = ChangeCase(entry, Convert);
    // Without soEdit the caller's list keeps its content, order and case.
    if (FEdit)
        SList = entries;
    QList<int> selected;
    // Collects the row numbers in ascending order; they index entries, which has the same order as
    // the widget.
    for (int i = 0; i < lbxStringList->count(); ++i)
        if (lbxStringList->item(i)->isSelected())
            selected.append(i);
    const int current = lbxStringList->currentItem() ? lbxStringList->currentRow() : -1;
    AText = SelectionResult(entries, selected, current, Options.contains(soMulti));
    return result;
}

bool TSelectFromListDialog::Select(QPoint APos, const QString &Titel, const QString &Desc,
                                   const QString &Hint, TSelectOptions Options, int ACols,
                                   TTextChange Convert, const QString &Default, QStringList &SList,
                                   QString &AText, bool ShowCancel, const TCheckEntry &CheckEntry)
{
    // Any result but cancel counts as success, including the one from Prompt.
    return Execute(APos, Titel, Desc, Hint, Options, ACols, Convert, Default, SList, AText, ShowCancel,
                   CheckEntry) != mrCancel;
}

TModalResult TSelectFromListDialog::Select(QPoint APos, const QString &Titel, const QString &Desc,
                                           const QString &Hint, bool Prompt, const QStringList &SList, QString &AText)
{
    // Execute needs a list it may write to; the copy is dropped afterwards. The modal result is
    // returned unreduced, so a caller can tell Prompt from OK.
    QStringList entries = SList;
    const TSelectOptions options = Prompt ? TSelectOptions{soPrompt} : TSelectOptions{};
    return Execute(APos, Titel, Desc, Hint, options, 1, tcNone, QString(), entries, AText, true, {});
}

// Takes the list as a single delimited text. After OK, ListText is written back sorted, without
// duplicates and with uniform quoting, even though the user cannot edit the entries. On cancel
// neither ListText nor AText changes. AText may be null if the chosen entry is not wanted.
bool TSelectFromListDialog::Select(QPoint APos, const QString &Titel, const QString &Desc, const QString &Hint,
                                   int ACols, const QString &Default, QString &ListText, QChar ADel, QChar AQuote,
                                   QString *AText)
{
    QStringList entries = DelimitedTextToSortedList(ListText, ADel, AQuote);
    QString text = AText ? *AText : QString();
    if (Execute(APos, Titel, Desc, Hint, {}, ACols, tcNone, Default, entries, text, true, {}) == mrCancel)
        return false;
    ListText = ListToDelimitedText(entries, ADel, AQuote);
    if (AText)
        *AText = text;
    return true;
}

// For viewing only: there is no Cancel button, and whatever is selected is discarded.
void TSelectFromListDialog::Show(QPoint APos, const QString &Titel, const QString &Desc, const QString &Hint,
                                 int ACols, const QStringList &SList)
{
    QStringList entries = SList;
    QString text;
    Execute(APos, Titel, Desc, Hint, {}, ACols, tcNone, QString(), entries, text, false, {});
}

QStringList DelimitedTextToSortedList(const QString &Text, QChar Delim, QChar Quote)
{
    QStringList items;
    QString rest = Text;
    // Each read has to remove its field from rest, or the loop would not end. A remainder of
    // nothing but blanks yields no further entry.
    while (!rest.trimmed().isEmpty())
        items.append(ReadNextQuotedField(rest, Delim, Quote));
    const auto upper = [](const QString &a) { return a.toUpper(); };
    // Ignores case, and being stable it keeps spellings that differ only in case in their input
    // order. std::unique compares neighbours only, so it needs this sort first, and it keeps the
    // first spelling: b, A, a becomes A, a, b and then A, b.
    std::stable_sort(items.begin(), items.end(), [&](const QString &a, const QString &b) {
        return QString::localeAwareCompare(upper(a), upper(b)) < 0;
    });
    items.erase(std::unique(items.begin(), items.end(),
                            [&](const QString &a, const QString &b) { return upper(a) == upper(b); }),
                items.end());
    return items;
}

// Quotes an item only if it contains the delimiter, the quote character, or a space or control
// character. An empty item is written as an empty field without quotes.
QString ListToDelimitedText(const QStringList &Items, QChar Delim, QChar Quote)
{
    QStringList fields;
    for (const QString &item : Items) {
        const bool quote = item.contains(Delim) || item.contains(Quote)
                           || std::any_of(item.cbegin(), item.cend(), [](QChar c) { return c <= QChar(u' '); });
        if (!quote) {
            fields.append(item);
            continue;
        }
        QString inner = item;
        // Doubling marks a quote inside a field: with the double quote as Quote, a"b is written as
        // "a""b".
        inner.replace(Quote, QString(2, Quote));
        fields.append(Quote + inner + Quote);
    }
    return fields.join(Delim);
}

bool SelectFromList(QPoint APos, const QString &Titel, const QString &Desc, const QString &Hint,
                    TSelectOptions Options, int ACols, TTextChange Convert, const QString &Default,
                    QStringList &SList, QString &AText)
{
    // Lives for this call only, with the main form as parent, a Cancel button and no check of
    // entries.
    TSelectFromListDialog dialog;
    return dialog.Select(APos, Titel, Desc, Hint, Options, ACols, Convert, Default, SList, AText, true, {});
}

} // namespace kv

#include "moc_SelectFromListDlg.cpp"
