/*
 * Shows a list of texts with check boxes and carries the ticks to and from bit 0 of the caller's
 * flag words. SetItems must come first: it stores each item's original index with the item,
 * because sorting then changes the rows. ApplyTicks uses that index to write each tick back to the
 * right word, and ShowSelectListItemsDialog does so only after OK.
 */
#include "taskeditor/dialogs/SelectListItems.h"

#include "foundation/run/WinUtils.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kv {

TSelectListItemsDialog::TSelectListItemsDialog(QWidget *AParent)
    : QDialog(AParent), m_desc(new QLabel(this)), m_name(new QLabel(this)), m_list(new QListWidget(this))
{
    setObjectName(QStringLiteral("SelectListItemsDialog"));
    setWindowTitle(tr("Select items"));
    m_desc->setWordWrap(true);
    m_list->setObjectName(QStringLiteral("lbItems"));
    auto *all = new QPushButton(tr("Select all"), this);
    auto *none = new QPushButton(tr("Select none"), this);
    all->setObjectName(QStringLiteral("bbAll"));
    none->setObjectName(QStringLiteral("bbNone"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("bbOk"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("bbCancel"));
    auto *row = new QHBoxLayout;
    row->addWidget(all);
    row->addWidget(none);
    row->addStretch();
    row->addWidget(buttons);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_desc);
    layout->addWidget(m_name);
    layout->addWidget(m_list);
    layout->addLayout(row);
    // The slots below capture this helper by value, because the local variable is gone once the
    // constructor returns while the connections live on.
    const auto tickAll = [this](Qt::CheckState state) {
        for (int i = 0; i < m_list->count(); ++i)
            m_list->item(i)->setCheckState(state);
    };
    connect(all, &QPushButton::clicked, this, [tickAll] { tickAll(Qt::Checked); });
    connect(none, &QPushButton::clicked, this, [tickAll] { tickAll(Qt::Unchecked); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(520, 360);
}

void TSelectListItemsDialog::SetItems(const QString &ATitle, const QString &ADesc, const QString &AName,
                                      const QStringList &AItems, const QList<int> &AFlags)
{
    setWindowTitle(ATitle);
    m_desc->setText(ADesc);
    m_desc->setVisible(!ADesc.isEmpty());
    m_name->setText(AName);
    m_list->setToolTip(AName);
    m_list->clear();
    for (int i = 0; i < int(AItems.size()); ++i) {
        auto *item = new QListWidgetItem(AItems[i], m_list);
        // The index into AItems and AFlags travels with the item, as its row stops matching after
        // the sort. For "b", "a" the item "a" ends in row 0 but still holds index 1.
        item->setData(Qt::UserRole, i);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // value() yields 0 past the end of AFlags, so an item without a flag word starts unticked.
        item->setCheckState(AFlags.value(i) & 1 ? Qt::Checked : Qt::Unchecked);
    }
    // Sorted once after filling, so that all items already carry their index and tick.
    m_list->sortItems();
}

// Changes bit 0 and keeps the other bits: a word of 6 becomes 7 when ticked, and 7 becomes 6 when
// unticked.
void TSelectListItemsDialog::ApplyTicks(QList<int> &AFlags) const
{
    for (int row = 0; row < m_list->count(); ++row) {
        const QListWidgetItem *item = m_list->item(row);
        const int i = item->data(Qt::UserRole).toInt();
        // Items beyond the end of AFlags are skipped; the list is never lengthened, so their ticks
        // are not reported.
        if (i < AFlags.size())
            AFlags[i] = item->checkState() == Qt::Checked ? (AFlags[i] | 1) : (AFlags[i] & ~1);
    }
}

bool ShowSelectListItemsDialog(QPoint APos, const QString &ATitle, const QString &ADesc, const QString &AName,
                               const QStringList &AItems, QList<int> &AFlags)
{
    TSelectListItemsDialog dialog;
    dialog.SetItems(ATitle, ADesc, AName, AItems, AFlags);
    // With DefaultPos no move is made and the placement is left to Qt.
    if (APos != DefaultPos)
        dialog.move(APos);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    dialog.ApplyTicks(AFlags);
    return true;
}

} // namespace kv

#include "moc_SelectListItems.cpp"
