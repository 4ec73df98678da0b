/*
 * Paints the items of four named drop-down lists directly from the item's palette, so background
 * and text colours do not depend on how the style draws items. InstallComboDelegates finds the
 * lists by object name, and painting and measuring both allow for the leading blank of ItemText.
 */
#include "taskeditor/forms/ComboDelegate.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPainter>

namespace kv {

void TComboItemDelegate::paint(QPainter *APainter, const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const
{
    QStyleOptionViewItem opt(AOption);
    initStyleOption(&opt, AIndex);
    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette &palette = opt.palette;
    APainter->save();
    APainter->fillRect(opt.rect, selected ? palette.highlight() : palette.base());
    APainter->setPen(selected ? palette.highlightedText().color() : palette.text().color());
    APainter->setFont(opt.font);
    APainter->drawText(opt.rect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, ItemText(opt.text));
    APainter->restore();
}

QSize TComboItemDelegate::sizeHint(const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const
{
    QSize size = QStyledItemDelegate::sizeHint(AOption, AIndex);
    // The base size does not count the added blank, which could cut off the longest entry.
    size.rwidth() += AOption.fontMetrics.horizontalAdvance(u' ');
    return size;
}

void InstallComboDelegates(QWidget *AForm)
{
    for (const char *name : {"cbTimeSlot", "BuModeCB", "cbSync", "FilterListe"}) {
        auto *combo = AForm->findChild<QComboBox *>(QLatin1String(name));
        // A missing list is skipped. The combo box owns the delegate, as setItemDelegate takes no
        // ownership.
        if (combo)
            combo->view()->setItemDelegate(new TComboItemDelegate(combo));
    }
}

} // namespace kv
