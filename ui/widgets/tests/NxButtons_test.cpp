/*
 * Checks the push button and the speed button: where glyph and caption go, which margins are
 * accepted, how grouped buttons stay down, and how a button follows a QAction. Placement is a
 * static calculation on sizes and runs without a widget. The rest drives real buttons with mouse
 * events sent directly to them. Buttons under one parent with the same group index act on each
 * other: pressing one raises the one that was down, and that change reaches the raised button's
 * action too.
 */
#include "ui/widgets/NxButtons.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>

using namespace kv;

TEST(NxButtons, PlacesGlyphAndCaption)
{
    const struct {
        const char *name;
        QRect client;
        QSize caption, glyph;
        TButtonLayout layout;
        // A margin of -1 centres glyph and caption as a pair; a spacing of -1 shares out the free
        // room instead of using a fixed gap. The centred pair is 24 + 4 + 30 = 58 wide, so it
        // starts at (90 - 58) / 2 = 16 and the caption at 16 + 24 + 4 = 44.
        int margin, spacing;
        bool rtl;
        QPoint glyphPos, textPos;
    } rows[] = {
        // (90 - 54) / 3 = 12: glyph at 12, caption at 12 + 24 + 12.
        {"spread", QRect(0, 0, 90, 30), QSize(30, 14), QSize(24, 24), blGlyphLeft, -1, -1, false, QPoint(12, 3), QPoint(48, 8)},
        {"centred pair", QRect(0, 0, 90, 30), QSize(30, 14), QSize(24, 24), blGlyphLeft, -1, 4, false, QPoint(16, 3), QPoint(44, 8)},
        {"right to left", QRect(0, 0, 90, 30), QSize(30, 14), QSize(24, 24), blGlyphLeft, -1, -1, true, QPoint(54, 3), QPoint(12, 8)},
        {"caption only", QRect(0, 0, 90, 30), QSize(30, 14), QSize(0, 0), blGlyphTop, -1, 4, false, QPoint(45, 8), QPoint(30, 8)},
        {"glyph only", QRect(0, 0, 90, 40), QSize(0, 0), QSize(24, 24), blGlyphTop, -1, 4, false, QPoint(33, 8), QPoint(45, 32)},
        {"top with margin", QRect(10, 5, 80, 60), QSize(40, 14), QSize(24, 24), blGlyphTop, 4, -1, false, QPoint(38, 9), QPoint(30, 42)},
        {"bottom", QRect(0, 0, 80, 60), QSize(40, 14), QSize(24, 24), blGlyphBottom, -1, 4, false, QPoint(28, 27), QPoint(20, 9)},
    };
    // In "top with margin" the glyph sits at 5 + 4 = 9. Below it 60 - 4 - 24 = 32 remain, and the
    // caption is centred there: 5 + 28 + (32 - 14) / 2 = 42. Where glyph or caption is empty the
    // spacing is dropped too: in "glyph only" the caption lands at 8 + 24 = 32, without the 4.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const TButtonPlacement place =
            TButtonDraw::Place(row.client, QPoint(), row.caption, row.glyph, row.layout, row.margin, row.spacing, row.rtl);
        EXPECT_EQ(place.GlyphPos, row.glyphPos);
        EXPECT_EQ(place.TextRect.topLeft(), row.textPos);
        EXPECT_EQ(place.TextRect.size(), row.caption);
    }
}

TEST(NxButtons, MarginBelowMinusOneIsIgnored)
{
    TNxButton button;
    EXPECT_EQ(button.Margin(), -1);
    EXPECT_EQ(button.Layout(), blGlyphTop);
    EXPECT_EQ(button.Spacing(), 4);
    // The rejected value leaves the old margin in place. -1 itself stays valid, as it is the
    // default.
    button.SetMargin(-2);
    EXPECT_EQ(button.Margin(), -1);
    button.SetMargin(3);
    EXPECT_EQ(button.Margin(), 3);
    TNxSpeedButton speed;
    speed.SetMargin(-5);
    EXPECT_EQ(speed.Margin(), -1);
    EXPECT_TRUE(speed.Transparent());
}

namespace {

// Sends press and release as one click; both handlers have run when this returns. The release
// names the left button as its cause but reports no button as held, as a real release does.
void clickAt(QWidget *widget, QPoint pos)
{
    QMouseEvent press(QEvent::MouseButtonPress, pos, widget->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, widget->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

} // namespace

TEST(NxButtons, GroupedSpeedButtonsStayDownOneAtATime)
{
    QWidget parent;
    TNxSpeedButton *buttons[3];
    for (auto &b : buttons) {
        // The parent deletes the buttons, and sharing it is what lets them find each other as a
        // group.
        b = new TNxSpeedButton(&parent);
        b->SetGroupIndex(1);
    }
    int clicks = 0;
    QObject::connect(buttons[1], &QAbstractButton::clicked, [&clicks] { ++clicks; });

    clickAt(buttons[0], QPoint(5, 5));
    EXPECT_TRUE(buttons[0]->Down());
    clickAt(buttons[1], QPoint(5, 5));
    EXPECT_TRUE(buttons[1]->Down());
    EXPECT_FALSE(buttons[0]->Down());
    EXPECT_EQ(buttons[0]->State(), bsUp);
    EXPECT_EQ(buttons[1]->State(), bsExclusive);
    // Without AllowAllUp the down button stays down.
    clickAt(buttons[1], QPoint(5, 5));
    EXPECT_TRUE(buttons[1]->Down());
    // Both clicks on this button are reported, although the second one left it down as it was.
    EXPECT_EQ(clicks, 2);
    // Released outside: no click, no change.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(buttons[2], &press);
    // x = 500 lies outside the button, which gets the event all the same because it is sent
    // directly.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(500, 5), QPointF(500, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(buttons[2], &release);
    EXPECT_FALSE(buttons[2]->Down());
    EXPECT_TRUE(buttons[1]->Down());

    // AllowAllUp spreads to the group and lets the down button rise.
    buttons[0]->SetAllowAllUp(true);
    EXPECT_TRUE(buttons[1]->AllowAllUp());
    clickAt(buttons[1], QPoint(5, 5));
    EXPECT_FALSE(buttons[1]->Down());

    // A button without a group never stays down.
    TNxSpeedButton single(&parent);
    single.SetDown(true);
    EXPECT_FALSE(single.Down());
    clickAt(&single, QPoint(5, 5));
    EXPECT_EQ(single.State(), bsUp);

    buttons[2]->setEnabled(false);
    EXPECT_EQ(buttons[2]->State(), bsDisabled);
    buttons[2]->setEnabled(true);
    EXPECT_EQ(buttons[2]->State(), bsUp);
}

TEST(NxButtons, SpeedButtonFollowsItsAction)
{
    QWidget parent;
    QAction first(QStringLiteral("&Desktop"));
    QAction second(QStringLiteral("&Network"));
    for (QAction *action : {&first, &second}) {
        action->setCheckable(true);
        // QAction has no fields for group and image, so they travel as dynamic properties that the
        // button looks up by name.
        action->setProperty("GroupIndex", 3);
    }
    second.setProperty("ImageIndex", 4);
    second.setToolTip(QStringLiteral("Network folders"));
    auto *a = new TNxSpeedButton(&parent);
    auto *b = new TNxSpeedButton(&parent);
    a->SetAction(&first);
    b->SetAction(&second);
    EXPECT_EQ(a->text(), "&Desktop");
    EXPECT_EQ(a->GroupIndex(), 3);
    // The first action has no ImageIndex property, which the button reports as -1.
    EXPECT_EQ(a->ImageIndex(), -1);
    EXPECT_EQ(b->ImageIndex(), 4);
    EXPECT_EQ(b->toolTip(), "Network folders");

    int triggered = 0;
    QObject::connect(&second, &QAction::triggered, [&triggered] { ++triggered; });
    first.setChecked(true);
    EXPECT_TRUE(a->Down());
    // One click has three effects: b goes down, a rises with its action unchecked, and the second
    // action is triggered but not checked.
    clickAt(b, QPoint(5, 5));
    EXPECT_TRUE(b->Down());
    EXPECT_FALSE(a->Down());
    EXPECT_FALSE(first.isChecked());  // raised through the group
    EXPECT_FALSE(second.isChecked()); // without AllowAllUp the button does not check its action
    EXPECT_EQ(triggered, 1);

    b->SetAllowAllUp(true);
    // With AllowAllUp the button works as a toggle. It is down at this point, so this click raises
    // it, and the next one presses it and checks the action.
    clickAt(b, QPoint(5, 5));
    EXPECT_FALSE(b->Down());
    clickAt(b, QPoint(5, 5));
    EXPECT_TRUE(second.isChecked());

    second.setEnabled(false);
    EXPECT_FALSE(b->isEnabled());
    // Once unbound, the button keeps the last state it took over, disabled, and enabling the
    // action no longer reaches it.
    b->SetAction(nullptr);
    EXPECT_EQ(b->Action(), nullptr);
    second.setEnabled(true);
    EXPECT_FALSE(b->isEnabled());
}
