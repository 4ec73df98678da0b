/*
 * Checks the geometry helpers for windows and controls: keeping a window inside the work area,
 * placing a form, finding a control's corners on the screen, shortening and measuring texts, and
 * scaling button icons. Expected positions are fixed numbers or offsets from a measured origin.
 * Expected text widths come from the metrics of the font in use, so they hold with whichever font
 * is installed.
 */
#include "ui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

using namespace kv;

TEST(WidgetPlacement, AdjustToWorkAreaKeepsTheMargins)
{
    const QRect area(0, 0, 1920, 1040);
    // At 96 dpi the margins are 20 at the left, top and right and 30 at the bottom: 1040 - 300 -
    // 30 = 710 for the first row. At 192 dpi they double: 1920 - 400 - 40 = 1480 and 1040 - 300 -
    // 60 = 680.
    const struct {
        QPoint from;
        QSize size;
        int dpi;
        QPoint to;
    } rows[] = {
        {{-500, 10000}, {400, 300}, 96, {20, 710}},
        {{100, 100}, {400, 300}, 96, {100, 100}},
        {{1800, -40}, {400, 300}, 96, {1500, 20}},
        {{1800, 900}, {400, 300}, 192, {1480, 680}},
        {{0, 0}, {3000, 2000}, 96, {20, 20}},  // larger than the area: ends at the left and top margins
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.from.x());
        int left = row.from.x();
        int top = row.from.y();
        AdjustToWorkArea(left, top, row.size.width(), row.size.height(), area, row.dpi);
        EXPECT_EQ(QPoint(left, top), row.to);
    }
}

TEST(WidgetPlacement, SetFormPositionAboveKeepsTopThenMovesUp)
{
    QWidget form;
    form.setGeometry(300, 400, 200, 100);
    // The negative y keeps the form's current top of 400; the last argument then lifts the form by
    // its own frame height.
    SetFormPosition(&form, QPoint(200, -5), true);
    EXPECT_EQ(form.x(), 200);
    EXPECT_EQ(form.y(), 400 - form.frameGeometry().height());

    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    SetFormPosition(&form, ScreenCenterPos);
    // Dividing by 10 leaves room for small rounding differences: 975 and 979 both give 97.
    EXPECT_EQ(form.frameGeometry().center().x() / 10, screen.center().x() / 10);
}

TEST(WidgetPlacement, CornersOfAControlAreScreenPoints)
{
    QWidget form;
    form.move(100, 50);
    QPushButton button(&form);
    button.setGeometry(10, 20, 80, 30);
    form.show();
    const QPoint origin = form.mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(GetTopLeftPos(&button), origin + QPoint(10, 20));
    // The corner lies just past the last pixel: 20 + 30 = 50, and the offset of 3 makes 53. In the
    // same way the right edge is 10 + 80 = 90, one more than QRect::right() would give.
    EXPECT_EQ(GetBottomLeftPosXY(&button, 2, 3), origin + QPoint(12, 53));
    EXPECT_EQ(GetTopRightPos(&button), origin + QPoint(90, 20));
    EXPECT_EQ(GetBottomRightPosEx(&button, QPoint(-1, -1)), origin + QPoint(89, 49));
}

TEST(WidgetPlacement, ShortenTextAndMeasureLines)
{
    ASSERT_FALSE(QFontDatabase::families().isEmpty()) << "fonts are needed to measure texts";
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    const QString word = QStringLiteral("Documents");
    // Three characters stay in front of the dots even when the result is wider than the limit.
    EXPECT_EQ(ShortenText(word, metrics, metrics.horizontalAdvance(QStringLiteral("Do"))), QStringLiteral("Doc..."));
    // A text of three characters is left whole, however narrow the limit.
    EXPECT_EQ(ShortenText(QStringLiteral("abc"), metrics, 1), QStringLiteral("abc"));
    EXPECT_EQ(ShortenText(word, metrics, 10000), word);
    const QString longWord = QStringLiteral("Documentation");
    // Without this the whole word would fit and nothing would be cut below.
    ASSERT_GT(metrics.horizontalAdvance(longWord), metrics.horizontalAdvance(QStringLiteral("Document...")));
    // The limit is inclusive: a shortened text exactly as wide as the limit is accepted.
    EXPECT_EQ(ShortenText(longWord, metrics, metrics.horizontalAdvance(QStringLiteral("Document..."))),
              QStringLiteral("Document..."));

    // The last line, a single wide character, sets the width.
    const QString text = QStringLiteral("iii\r\niii\r\nW");
    // In a fixed-pitch font "iii" is wider than "W", hence the maximum of both.
    EXPECT_EQ(GetMaxTextWidth(text, font),
              qMax(metrics.horizontalAdvance(QStringLiteral("iii")), metrics.horizontalAdvance(QStringLiteral("W"))));
    EXPECT_EQ(GetTextSize(text, font).y(), 3 * metrics.boundingRect(QStringLiteral("X")).height());
    EXPECT_EQ(GetMaxItemWidth({}, font), 0);
}

TEST(WidgetPlacement, ButtonGlyphsScaleFrom120Percent)
{
    QWidget form;
    // The button sits one level down, so the scaling has to reach nested children too.
    QPushButton *button = new QPushButton(QIcon(QPixmap(16, 16)), QStringLiteral("Go"), new QWidget(&form));
    button->setIconSize(QSize(16, 16));
    ScaleButtonGlyphs(&form, 96, 110);
    EXPECT_EQ(button->iconSize(), QSize(16, 16));
    // The icon is still 16 after the first call, and 16 * 120 / 96 = 20.
    ScaleButtonGlyphs(&form, 96, 120);
    EXPECT_EQ(button->iconSize(), QSize(20, 20));
}
