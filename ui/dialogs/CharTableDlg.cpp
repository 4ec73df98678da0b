/*
 * Lets the user pick one of 256 characters from a grid and returns it. The constructor fills the
 * cells once; Prepare only changes the font they are drawn in. The grid's current cell is the
 * single record of the choice: clicks set it directly, typed hex digits reach it through
 * valueEdited and SelectCode, and SelectedCode turns it back into a code. CharTableCell and
 * CharTableCode convert between codes and positions counted from 1, so each use here shifts by one
 * to the grid's positions from 0.
 */
#include "ui/dialogs/CharTableDlg.h"

#include "foundation/run/DialogService.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/DialogRules.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kv {

TCharTableDialog::TCharTableDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()), CharGrid(new QTableWidget(16, 16, this)),
      lbValue(new QLabel(this)), leValue(new QLineEdit(this)), OKBtn(new TNxButton(this)),
      CancelBtn(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TCharTableDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    CharGrid->setObjectName(QStringLiteral("CharGrid"));
    lbValue->setObjectName(QStringLiteral("lbValue"));
    leValue->setObjectName(QStringLiteral("leValue"));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    setWindowTitle(QStringLiteral("Character table"));
    lbValue->setText(QStringLiteral("Hex value:"));
    lbValue->setBuddy(leValue);
    leValue->setMaxLength(2);
    leValue->setMaximumWidth(ScaleByFormDpi(60, this));
    // This helper takes glyph 0 for the first button and 1 for the second, which fits the order
    // "ok", "cancel" in the glyph list.
    SetupOkCancel(OKBtn, CancelBtn, imlGlyphs, QStringLiteral("Select"));

    // Remembered before Prepare can change the grid's font; it serves as fallback for an empty
    // font name and as the font of the headers.
    DefFontName = CharGrid->font().family();
    GridFontName = DefFontName;
    const int cell = ScaleByFormDpi(20, this);
    QFont headerFont = CharGrid->font();
    headerFont.setPointSize(8);
    CharGrid->setProperty("kvNoTranslate", true);
    CharGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CharGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    CharGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    CharGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (QHeaderView *header : {CharGrid->horizontalHeader(), CharGrid->verticalHeader()}) {
        header->setSectionResizeMode(QHeaderView::Fixed);
        // The minimum first: a default below the style's minimum would be ignored.
        header->setMinimumSectionSize(cell);
        header->setDefaultSectionSize(cell);
        header->setFont(headerFont);
        header->setDefaultAlignment(Qt::AlignCenter);
        header->setHighlightSections(false);
    }
    CharGrid->horizontalHeader()->setFixedHeight(cell);
    CharGrid->verticalHeader()->setFixedWidth(cell);
    QStringList hex;
    for (int i = 0; i < 16; ++i)
        hex.append(QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')).toUpper());
    CharGrid->setHorizontalHeaderLabels(hex);
    CharGrid->setVerticalHeaderLabels(hex);
    for (int code = 0; code < 256; ++code) {
        // Control codes have no glyph; their cells stay empty but can be chosen.
        const QChar c(code);
        auto *item = new QTableWidgetItem(c.category() == QChar::Other_Control ? QString() : QString(c));
        item->setTextAlignment(Qt::AlignCenter);
        // Inside the loop this name hides the pixel size called cell, which is needed again after
        // it. The point holds the column in x and the row in y, while setItem wants the row first.
        const QPoint cell = CharTableCell(code);
        CharGrid->setItem(cell.y() - 1, cell.x() - 1, item);
    }
    // Scroll bars are off, so the grid must be large enough for everything: one header, 16
    // sections and the frame on both sides. With cells of 20 pixels and a frame of 1 that is 20 +
    // 320 + 2 = 342.
    CharGrid->setFixedSize(cell + CharGrid->horizontalHeader()->length() + 2 * CharGrid->frameWidth(),
                           cell + CharGrid->verticalHeader()->length() + 2 * CharGrid->frameWidth());

    const int m = ScaleByFormDpi(10, this);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(lbValue);
    bottom->addWidget(leValue);
    bottom->addStretch();
    bottom->addWidget(OKBtn);
    bottom->addWidget(CancelBtn);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(CharGrid, 0, Qt::AlignHCenter);
    layout->addLayout(bottom);

    // textEdited reports typing only, not text set by code.
    connect(leValue, &QLineEdit::textEdited, this, &TCharTableDialog::valueEdited);
    // The first press of the double-click has already selected the cell, so SelectedCode finds it
    // after the dialog ends.
    connect(CharGrid, &QTableWidget::cellDoubleClicked, this, [this] { endModal(mrOk); });
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("dialogs-svg"));
}

void TCharTableDialog::Prepare(const QString &AFontName)
{
    GridFontName = AFontName.isEmpty() ? DefFontName : AFontName;
    QFont font(GridFontName);
    font.setPointSize(8);
    font.setBold(false);
    font.setItalic(false);
    CharGrid->setFont(font);
    // Headers inherit from the grid's font, so they get the default family back; otherwise a
    // symbol font would make the hex digits unreadable.
    QFont headerFont(DefFontName);
    headerFont.setPointSize(8);
    CharGrid->horizontalHeader()->setFont(headerFont);
    CharGrid->verticalHeader()->setFont(headerFont);
    CharGrid->setFocus();
}

// A current cell need not be selected, so both are tested; without a selected item the result is
// -1.
int TCharTableDialog::SelectedCode() const
{
    const int row = CharGrid->currentRow();
    const int col = CharGrid->currentColumn();
    if (row < 0 || col < 0 || !CharGrid->currentItem() || !CharGrid->currentItem()->isSelected())
        return -1;
    return CharTableCode(col + 1, row + 1);
}

void TCharTableDialog::SelectCode(int code)
{
    const QPoint c = CharTableCell(code);
    CharGrid->setCurrentCell(c.y() - 1, c.x() - 1);
}

void TCharTableDialog::valueEdited(const QString &text)
{
    // A negative code means the text gives no usable value; the earlier selection then stays.
    const int code = HexCharCode(text);
    if (code >= 0)
        SelectCode(code);
}

// Cancelling, confirming without a selection and choosing code 0 all return the character of code
// 0, so a caller cannot tell them apart.
QChar ShowCharTable(QPoint APos, const QString &AFontName)
{
    TCharTableDialog dialog;
    dialog.Prepare(AFontName);
    SetFormPosition(&dialog, APos, false);
    if (dialog.execModal() != mrOk)
        return QChar(0);
    const int code = dialog.SelectedCode();
    return code < 0 ? QChar(0) : QChar(code);
}

} // namespace kv

#include "moc_CharTableDlg.cpp"
