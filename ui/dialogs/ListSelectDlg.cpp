#include "ui/dialogs/ListSelectDlg.h"

#include "ui/dialogs/DialogRules.h"
#include "ui/widgets/WindowPlacement.h"

#include <QEvent>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>
#include <vector>

namespace kv {

namespace {

// Sky blue behind the chosen entry with black text on it, a focus frame on the focused one; the
// text starts 18 % of the item height from the left edge. Other entries take the list's text
// colour, so that they stay readable on the dark style's background.
class TListSelectDelegate : public QStyledItemDelegate
{
public:
    TListSelectDelegate(TListSelectDialog *dialog, int height) : QStyledItemDelegate(dialog), m_height(height)
    {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QRect r = option.rect;
        const bool chosen = (option.state & QStyle::State_Selected) != 0;
        painter->fillRect(r, chosen ? QColor(0xA6, 0xCA, 0xF0) : option.palette.color(QPalette::Base));
        painter->setPen(chosen ? QColor(Qt::black) : option.palette.color(QPalette::Text));
        const int offset = r.height() * 18 / 100;
        painter->setFont(option.font);
        painter->drawText(r.adjusted(offset, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(Qt::DisplayRole).toString());
        if (option.state & QStyle::State_HasFocus) {
            QPen pen(chosen ? QColor(Qt::black) : option.palette.color(QPalette::Text), 1, Qt::DotLine);
            painter->setPen(pen);
            painter->drawRect(r.adjusted(0, 0, -1, -1));
        }
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), m_height);
    }

private:
    int m_height;
};

const int ItemHeight = 17;
// Up to this many entries every text is measured and every entry gets its own size; beyond it the
// list holds thousands of paths that only the longest can widen and all share one height.
const int ExactEntries = 2000;
// How many of the texts with the most characters are measured for a longer list.
const int MeasuredEntries = 500;

// The widest text: all of them for a short list, the longest by characters for a long one, where
// measuring each would cost more than showing the list.
int widestText(const QListWidget *list)
{
    const int count = list->count();
    std::vector<int> rows(static_cast<size_t>(count));
    std::iota(rows.begin(), rows.end(), 0);
    if (count > ExactEntries) {
        std::vector<qsizetype> lengths(rows.size());
        for (int i = 0; i < count; ++i)
            lengths[size_t(i)] = list->item(i)->text().size();
        std::nth_element(rows.begin(), rows.begin() + MeasuredEntries, rows.end(),
                         [&lengths](int a, int b) { return lengths[size_t(a)] > lengths[size_t(b)]; });
        rows.resize(MeasuredEntries);
    }
    const QFontMetrics metrics(list->font());
    int width = 0;
    for (const int row : rows)
        width = qMax(width, metrics.horizontalAdvance(list->item(row)->text()));
    return width;
}

} // namespace

TListSelectDialog::TListSelectDialog(QWidget *parent)
    : QDialog(parent, Qt::Popup | Qt::FramelessWindowHint), lbSelect(new QListWidget(this))
{
    setObjectName(QStringLiteral("TListSelectDialog"));
    lbSelect->setObjectName(QStringLiteral("lbSelect"));
    PixelsPerInchOnCreate = PixelsPerInch(this);
    lbSelect->setSelectionMode(QAbstractItemView::SingleSelection);
    lbSelect->setSortingEnabled(true);
    lbSelect->setItemDelegate(new TListSelectDelegate(this, itemHeight()));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(lbSelect);
    resize(ScaleByFormDpi(304, this), ScaleByFormDpi(242, this));
    connect(lbSelect, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { SelectRow(lbSelect->row(item)); });
}

int TListSelectDialog::itemHeight() const
{
    return ScaleFromDpi(ItemHeight, PixelsPerInchOnCreate, this);
}

void TListSelectDialog::Clear()
{
    lbSelect->clear();
}

void TListSelectDialog::Assign(const QStringList &AItems, const QList<int> &AValues, int AIndex)
{
    lbSelect->clear();
    for (int i = 0; i < AItems.size(); ++i)
        AddItem(AItems.at(i), AValues.value(i));
    if (AIndex >= 0 && AIndex < lbSelect->count())
        lbSelect->setCurrentRow(AIndex);
}

void TListSelectDialog::Add(const QString &AItem)
{
    AddItem(AItem, lbSelect->count());
}

void TListSelectDialog::AddItem(const QString &AItem, int AIndex)
{
    auto *item = new QListWidgetItem(AItem);
    item->setData(Qt::UserRole, AIndex);
    lbSelect->addItem(item);
}

void TListSelectDialog::AddList(const QStringList &AItems, const QString &Prefix)
{
    // Into a sorted list that holds entries already, each goes to its place among them one by one.
    if (Sorted() && lbSelect->count() > 0) {
        for (const QString &entry : AItems)
            AddItem(Prefix + entry, 0);
        return;
    }
    // Otherwise all in one insertion: entries without a value read as 0, and equal texts are
    // interchangeable, so sorting them first places them as sorted insertion would.
    QStringList texts = AItems;
    if (!Prefix.isEmpty())
        for (QString &entry : texts)
            entry.prepend(Prefix);
    const bool sorted = Sorted();
    if (sorted)
        texts.sort(Qt::CaseSensitive);
    lbSelect->setSortingEnabled(false);
    lbSelect->addItems(texts);
    lbSelect->setSortingEnabled(sorted);
}

QString TListSelectDialog::GetItem(int Index) const
{
    const QListWidgetItem *item = lbSelect->item(Index);
    return item ? item->text() : QString();
}

int TListSelectDialog::ValueAt(int row) const
{
    const QListWidgetItem *item = lbSelect->item(row);
    return item ? item->data(Qt::UserRole).toInt() : -1;
}

void TListSelectDialog::SelectRow(int row)
{
    if (OnSelect && row >= 0 && row < lbSelect->count())
        OnSelect(ValueAt(row));
    close();
}

void TListSelectDialog::ShowList(QPoint APos, int AHeight)
{
    if (lbSelect->count() == 0)
        return;
    const int widest = widestText(lbSelect);
    lbSelect->setUniformItemSizes(lbSelect->count() > ExactEntries);
    resize(ListSelectClientWidth(widest, Width),
           ListSelectClientHeight(lbSelect->count(), AHeight, itemHeight()));
    SetFormPosition(this, APos, false);
    show();
}

void TListSelectDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    KeepFormOnScreen(this);
    lbSelect->setFocus();
}

void TListSelectDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible())
        close();
}

QColor TListSelectDialog::BakColor() const
{
    return lbSelect->palette().color(QPalette::Base);
}

void TListSelectDialog::SetBakColor(const QColor &color)
{
    QPalette palette = lbSelect->palette();
    palette.setColor(QPalette::Base, color);
    lbSelect->setPalette(palette);
}

bool TListSelectDialog::Sorted() const
{
    return lbSelect->isSortingEnabled();
}

void TListSelectDialog::SetSorted(bool sorted)
{
    lbSelect->setSortingEnabled(sorted);
    if (sorted)
        lbSelect->sortItems();
}

} // namespace kv

#include "moc_ListSelectDlg.cpp"
