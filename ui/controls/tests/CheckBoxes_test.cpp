/*
 * Checks the item rules on plain lists first, then a combo box and a group box through their
 * public calls and simulated mouse and key input. Items are "long|short" strings with a parallel
 * list of ticks; the summary joins the short parts for display and the long parts for the hint. A
 * 32-bit mask carries the same ticks, bit i standing for item i. The widget cases create QWidgets,
 * so a QApplication must exist before they run.
 */
#include "ui/controls/CheckBoxes.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace kv;

TEST(CheckBoxesRules, LongShortSummaryAndHint)
{
    EXPECT_EQ(CheckItemLong("Monday|Mo"), "Monday");
    EXPECT_EQ(CheckItemShort("Monday|Mo"), "Mo");
    // Only the first bar splits, so the short part here keeps the second one; a text without a bar
    // is its own short form.
    EXPECT_EQ(CheckItemLong("a|b|c"), "a");
    EXPECT_EQ(CheckItemShort("a|b|c"), "b|c");
    EXPECT_EQ(CheckItemShort("January"), "January");

    const QStringList days{"Monday|Mo", "Tuesday|Tu", "Wednesday|We"};
    QList<bool> checked{true, false, true};
    TCheckSummary s = CalcCheckSummary(days, checked, -1, "Days: ");
    EXPECT_EQ(s.Text, "Mo,We");
    EXPECT_EQ(s.Hint, "Days: Monday,Wednesday");
    EXPECT_EQ(s.CheckedCount, 2);

    // No item checked: the default item is checked and shown.
    checked = {false, false, false};
    s = CalcCheckSummary(days, checked, 0, QString());
    EXPECT_EQ(s.Text, "Mo");
    EXPECT_EQ(checked, (QList<bool>{true, false, false}));
    // The previous call ticked item 0 in this list, so it is reset; index 7 lies past the three
    // items and must tick nothing.
    checked = {false, false, false};
    s = CalcCheckSummary(days, checked, 7, QString());  // not a valid item
    EXPECT_EQ(s.CheckedCount, 0);
    EXPECT_EQ(s.Text, "");
}

TEST(CheckBoxesRules, MaskCoversTheFirst32Items)
{
    QList<bool> checked(40, false);
    checked[0] = checked[5] = checked[31] = checked[35] = true;
    // Bits 0, 5 and 31 give 0x1 + 0x20 + 0x80000000; item 35 has no bit and drops out.
    EXPECT_EQ(CheckedMask(checked), 0x80000021u);
    // Applying a mask replaces the ticks of the items it covers: 0x2 sets item 1 and clears 0, 5
    // and 31.
    ApplyCheckedMask(checked, 0x2);
    EXPECT_FALSE(checked[0]);
    EXPECT_TRUE(checked[1]);
    EXPECT_FALSE(checked[31]);
    EXPECT_TRUE(checked[35]);  // beyond the mask: untouched
    QList<bool> few(3, false);
    // Bits beyond the end of the list are ignored and do not lengthen it.
    ApplyCheckedMask(few, 0xFFFFFFFF);
    EXPECT_EQ(few, QList<bool>(3, true));
}

TEST(CheckComboBox, TextAndStateRoundTrips)
{
    TCheckComboBox box;
    box.SetHintPrefix("Run on: ");
    box.SetItems({"Monday|Mo", "Tuesday|Tu", "Wednesday|We", "Thursday|Th"});
    QSignalSpy clicks(&box, &TCheckComboBox::CheckClick);
    box.SetChecked(1, true);
    box.SetChecked(3, true);
    // With four items, index 9 neither changes a tick nor emits CheckClick, so the count stays at
    // two.
    box.SetChecked(9, true);  // ignored
    EXPECT_EQ(clicks.count(), 2);
    EXPECT_EQ(box.DisplayText(), "Tu,Th");
    EXPECT_EQ(box.toolTip(), "Run on: Tuesday,Thursday");
    EXPECT_EQ(box.CheckedCount(), 2);
    // Items 1 and 3 give 2 + 8 = 0xA.
    EXPECT_EQ(box.Selected(), 0xAu);
    EXPECT_EQ(box.SelectedIndexes(), (QSet<int>{1, 3}));

    box.SetSelected(0x5);
    EXPECT_EQ(box.DisplayText(), "Mo,We");
    box.SetSelectedIndexes({2});
    EXPECT_EQ(box.DisplayText(), "We");
    EXPECT_TRUE(box.IsChecked(2));
    EXPECT_FALSE(box.IsChecked(-1));
    // A caption replaces the shown text only; the tooltip still follows the ticks. It is cleared
    // again below because it would hide the summary from the later checks.
    box.SetCaption("Days");
    EXPECT_EQ(box.DisplayText(), "Days");
    EXPECT_EQ(box.toolTip(), "Run on: Wednesday");
    box.SetCaption(QString());

    // The ticks go first, since the default item steps in only when nothing is checked.
    box.CheckAll(false);
    box.SetDefaultIndex(0);
    EXPECT_EQ(box.DisplayText(), "Mo");
    EXPECT_TRUE(box.IsChecked(0));
    EXPECT_EQ(box.GetLongString(3), "Thursday");
    EXPECT_EQ(box.GetShortString(3), "Th");
    EXPECT_EQ(box.itemText(3), "Thursday");  // the list shows the long text
}

TEST(CheckComboBox, FortyItemsLeaveTheTailToTheMask)
{
    TCheckComboBox box;
    for (int i = 0; i < 40; ++i)
        box.AddChecked(QString::number(i + 1), i >= 32);
    // Items 32 to 39 start ticked and have no bit, so the count is those 8 plus the 2 set by 0x3.
    box.SetSelected(0x3);
    EXPECT_EQ(box.CheckedCount(), 10);
    EXPECT_EQ(box.Selected(), 0x3u);
    for (int i = 32; i < 40; ++i)
        EXPECT_TRUE(box.IsChecked(i)) << i;
}

TEST(CheckComboBox, ClickingInTheOpenListTogglesAndKeepsItOpen)
{
    QWidget form;
    auto *box = new TCheckComboBox(&form);
    box->SetItems({"Monday|Mo", "Tuesday|Tu", "Wednesday|We"});
    box->resize(160, 24);
    form.resize(200, 60);
    form.show();
    QApplication::setActiveWindow(&form);
    box->showPopup();
    QAbstractItemView *list = box->view();
    ASSERT_TRUE(list->isVisible());
    const QRect second = list->visualRect(list->model()->index(1, 0));
    // A click must flip the tick without selecting the row or closing the list, hence the current
    // index of -1.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_TRUE(box->IsChecked(1));
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(box->currentIndex(), -1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_FALSE(box->IsChecked(1));
    // Space acts on the current row, so the third one is made current first.
    list->setCurrentIndex(list->model()->index(2, 0));
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(box->IsChecked(2));
    box->hidePopup();
    EXPECT_EQ(box->DisplayText(), "We");
    EXPECT_EQ(box->currentIndex(), -1);
}

TEST(CheckGroupBox, TheCaptionBoxEnablesTheChildren)
{
    TCheckGroupBox group;
    group.SetCaption("Weekly");
    auto *edit = new QLineEdit(&group);
    auto *option = new QCheckBox("Also on holidays", &group);
    EXPECT_FALSE(group.Checked());
    EXPECT_FALSE(edit->isEnabled());
    group.SetCheckedState(true);
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_TRUE(option->isEnabled());
    // The spy is attached after SetCheckedState(), so it counts the mouse click alone.
    QSignalSpy clicks(&group, &TCheckGroupBox::CheckClick);
    group.resize(200, 100);
    group.show();
    // Unticking through the caption's box.
    QStyleOptionGroupBox opt;
    opt.initFrom(&group);
    opt.subControls = QStyle::SC_GroupBoxCheckBox;
    opt.text = group.title();
    opt.features = QStyleOptionFrame::None;
    opt.state |= QStyle::State_On;
    // The style supplies the box's position, so the click does not depend on a fixed offset.
    const QRect check = group.style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxCheckBox, &group);
    QTest::mouseClick(&group, Qt::LeftButton, {}, check.center());
    EXPECT_FALSE(group.Checked());
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(group.Caption(), "Weekly");
}
