#pragma once
// The editor's drop-down lists (time slot, backup mode, synchronisation, type lists) drawn in the
// colours of the active style: the list's base colour, the highlight for the chosen item, and the
// item text after one blank.
#include <QStyledItemDelegate>

class QWidget;

namespace kv {

class TComboItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *APainter, const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override;
    // The text drawn for an item.
    [[nodiscard]] static QString ItemText(const QString &AText) { return u' ' + AText; }
};

// Gives the drop-down lists of AForm that are drawn this way (found by name) the delegate.
void InstallComboDelegates(QWidget *AForm);

} // namespace kv
