/*
 * Checks the helpers that place, restore and save a form's geometry, switch tooltips for a whole
 * widget tree, and append text to an edit field or a combo history. A TFormPos carries the
 * geometry: saving fills it from a visible form, restoring applies it to a form and writes back
 * the size that was really used. Placement is a plain calculation on rectangles and needs no
 * window; the other tests create real widgets.
 */
#include "ui/widgets/FormUtils.h"

#include "ui/widgets/HistoryCombo.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using namespace kv;

namespace {

struct PlaceRow {
    const char *name;
    QPoint saved;
    QSize saved_size;
    QPoint top_left;
    QSize size;
};

TEST(FormUtils, PlacementStaysInsideTheWorkArea)
{
    const QRect work(0, 0, 1000, 800); // right 1000, bottom 800
    // A corner on or before the area's left or top edge moves to 50 inside it. A form reaching
    // past the right or bottom edge is moved back to leave 50 free: 1000 - 400 - 50 = 550 and 800
    // - 300 - 50 = 450. The size is capped at 950 by 700, the area less 50 and less 100. In the
    // last row the width leaves no such room, so the left edge ends at 50.
    const PlaceRow rows[] = {
        {"fits", {100, 100}, {400, 300}, {100, 100}, {400, 300}},
        {"too far right and down", {900, 700}, {400, 300}, {550, 450}, {400, 300}},
        {"left of and above the area", {-20, 0}, {400, 300}, {50, 50}, {400, 300}},
        {"wider and taller than the area", {10, 10}, {990, 790}, {10, 10}, {950, 700}},
        {"wide at the right edge", {500, 0}, {990, 300}, {50, 50}, {950, 300}},
    };
    for (const PlaceRow &row : rows) {
        SCOPED_TRACE(row.name);
        TFormPos pos;
        pos.w = row.saved_size.width();
        pos.h = row.saved_size.height();
        const TFormPlacement place = PlaceFormPos(pos, row.saved, work, true, QSize(1, 1));
        EXPECT_EQ(place.TopLeft, row.top_left);
        EXPECT_EQ(place.Size, row.size);
    }
    // A work area that does not start at 0 (a second monitor or a panel on the left).
    TFormPos pos;
    pos.w = 200;
    pos.h = 100;
    // The saved corner lies exactly on the area's corner, so the 50 is added to the area's own
    // start: 1000 + 50 and 40 + 50.
    EXPECT_EQ(PlaceFormPos(pos, {1000, 40}, QRect(1000, 40, 800, 600), true, {}).TopLeft, QPoint(1050, 90));
}

TEST(FormUtils, RestoreKeepsTheDesignedSizeOnAnotherDpi)
{
    QWidget form;
    form.resize(321, 234);
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    TFormPos pos;
    pos.xprim = screen->availableGeometry().left() + 60;
    pos.yprim = screen->availableGeometry().top() + 70;
    pos.w = 300;
    pos.h = 200;
    // Adding 48 forces a mismatch on whatever screen runs the test: the saved 300 by 200 is then
    // dropped, while the saved position still applies.
    pos.dpi = qRound(screen->logicalDotsPerInch()) + 48;
    RestoreFormPos(pos, &form);
    EXPECT_EQ(form.size(), QSize(321, 234));
    EXPECT_EQ(pos.w, 321);
    EXPECT_EQ(pos.h, 234);
    EXPECT_EQ(pos.wdiff, 0);
    EXPECT_EQ(form.pos(), QPoint(pos.xprim, pos.yprim));

    pos.dpi = qRound(screen->logicalDotsPerInch());
    pos.w = 300;
    pos.h = 200;
    RestoreFormPos(pos, &form);
    EXPECT_EQ(form.size(), QSize(300, 200));
    EXPECT_EQ(pos.wdiff, 0);
}

TEST(FormUtils, SaveOnlyAVisibleForm)
{
    QWidget form;
    form.setGeometry(80, 90, 300, 200);
    TFormPos pos;
    SaveFormPos(pos, &form);
    EXPECT_EQ(pos.w, 0) << "hidden: nothing saved";
    form.show();
    // Set again after show(), because the window system may place a new window elsewhere.
    form.move(80, 90);
    form.resize(300, 200);
    SaveFormPos(pos, &form);
    EXPECT_EQ(QPoint(pos.xprim, pos.yprim), form.pos());
    EXPECT_EQ(QSize(pos.w, pos.h), QSize(300, 200));
}

TEST(FormUtils, HintsAreSwitchedForEveryChild)
{
    QWidget form;
    auto *inner = new QWidget(&form);
    auto *label = new QLabel(QStringLiteral("x"), inner);
    label->setToolTip(QStringLiteral("tip"));
    SetShowHints(&form, false);
    EXPECT_FALSE(ShowsHints(label));
    EXPECT_FALSE(ShowsHints(inner));
    form.show();
    QHelpEvent event(QEvent::ToolTip, QPoint(1, 1), label->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(label, &event);
    EXPECT_FALSE(QToolTip::isVisible());
    SetShowHints(&form, true);
    EXPECT_TRUE(ShowsHints(label));
    QApplication::sendEvent(label, &event);
    EXPECT_TRUE(QToolTip::isVisible());
    // The tip is shared by the whole application and would otherwise stay up for later tests.
    QToolTip::hideText();
}

TEST(FormUtils, AppendAndRemember)
{
    QLineEdit edit(QStringLiteral("abc"));
    // With everything selected, a plain insertion would replace abc; appending has to keep it and
    // leave the cursor at 3 + 3 = 6.
    edit.selectAll();
    AppendEditText(&edit, QStringLiteral("def"));
    EXPECT_EQ(edit.text(), QStringLiteral("abcdef"));
    EXPECT_FALSE(edit.hasSelectedText());
    EXPECT_EQ(edit.cursorPosition(), 6);

    THistoryCombo combo;
    combo.setEditable(true);
    combo.setEditText(QStringLiteral("/data/one"));
    AddComboTextToHistory(&combo);
    AddComboHistory(&combo, QStringLiteral("/data/two"));
    EXPECT_EQ(combo.HistoryList().Strings(), (QStringList{"/data/two", "/data/one"}));
}

} // namespace
