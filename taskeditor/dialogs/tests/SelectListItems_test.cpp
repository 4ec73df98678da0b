/*
 * Checks that the dialog's ticks travel in bit 0 of a list of flags: SetItems shows them, and
 * ApplyTicks writes them back without touching the higher bits.
 */
#include "taskeditor/dialogs/SelectListItems.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>

using namespace kv;

TEST(SelectListItems, TicksComeBackInBitZeroAndTheOtherBitsStay)
{
    TSelectListItemsDialog dialog;
    // 7 has bit 0 set, so "/b" starts ticked; 6 and 10 have it clear.
    QList<int> flags = {7, 6, 2 * 5};
    dialog.SetItems(QStringLiteral("Select items"), QString(), QStringLiteral("Directories:"),
                    {QStringLiteral("/b"), QStringLiteral("/c"), QStringLiteral("/a")}, flags);
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("lbItems"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("/a")); // sorted
    // Untick /b (7 -> 6), tick /c (6 -> 7).
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem *item = list->item(row);
        if (item->text() == u"/b")
            item->setCheckState(Qt::Unchecked);
        if (item->text() == u"/c")
            item->setCheckState(Qt::Checked);
    }
    dialog.ApplyTicks(flags);
    // The list is sorted but the flags keep the order passed in: "/b", "/c", "/a".
    EXPECT_EQ(flags, (QList<int>{6, 7, 10}));
    dialog.findChild<QPushButton *>(QStringLiteral("bbAll"))->click();
    dialog.ApplyTicks(flags);
    // Ticking turns 10 into 11.
    EXPECT_EQ(flags, (QList<int>{7, 7, 11}));
    dialog.findChild<QPushButton *>(QStringLiteral("bbNone"))->click();
    dialog.ApplyTicks(flags);
    EXPECT_EQ(flags, (QList<int>{6, 6, 10}));
}
