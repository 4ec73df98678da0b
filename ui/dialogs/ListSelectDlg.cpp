#include "ui/dialogs/ListSelectDlg.h"

#include "ui/dialogs/DialogRules.h"
#include "ui/widgets/WindowPlacement.h"

#include <QEvent>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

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
    for (const QString &entry : AItems)
        AddItem(Prefix + entry, 0);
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
    QStringList texts;
    for (int i = 0; i < lbSelect->count(); ++i)
        texts.append(lbSelect->item(i)->text());
    const int widest = GetMaxItemWidth(texts, lbSelect->font());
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
