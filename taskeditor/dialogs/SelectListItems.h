#pragma once
// TSelectListItemsDialog ("Select items"): ticks items of a list, each carrying a flag word whose
// bit 0 is the tick; the caller keeps its own data in the other bits.
#include <QDialog>
#include <QPoint>
#include <QStringList>

class QLabel;
class QListWidget;

namespace kv {

class TSelectListItemsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TSelectListItemsDialog(QWidget *AParent = nullptr);
    // Fills the list (sorted by text), each item ticked by bit 0 of its flag word.
    void SetItems(const QString &ATitle, const QString &ADesc, const QString &AName, const QStringList &AItems,
                  const QList<int> &AFlags);
    // Bit 0 of every flag word set or cleared from its item's tick.
    void ApplyTicks(QList<int> &AFlags) const;

private:
    QLabel *m_desc;
    QLabel *m_name;
    QListWidget *m_list;
};

// Creates the dialog at APos, runs it modally and frees it; True on OK with the ticks written.
bool ShowSelectListItemsDialog(QPoint APos, const QString &ATitle, const QString &ADesc, const QString &AName,
                               const QStringList &AItems, QList<int> &AFlags);

} // namespace kv
