// The drawn items of the main window's menus: the caption as drawn, the measures scaled by the
// dpi, and the pixels of a real menu: the separator's line, the selection's colour, the arrow of the language in use; pictures of the menu in both styles.
#include "mainwindow/forms/MenuItemDraw.h"

#include "testsupport/ScreenshotSupport.h"
#include "ui/widgets/StyleUtils.h"

#include <QActionGroup>
#include <QImage>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Checks the menu drawing from three sides: the caption text, the size arithmetic, and pixels read
// from a menu that is really shown. DrawnMenu builds that menu with a caption carrying a hotkey
// and a shortcut, a separator and two exclusive language items, then puts the drawing on it. Its
// picture() is taken again after each change of state, since an image keeps only what was painted
// when it was grabbed.
struct DrawnMenu {
    std::unique_ptr<QMenu> menu = std::make_unique<QMenu>();
    QAction *first = nullptr, *separator = nullptr, *language = nullptr, *other = nullptr;
    DrawnMenu()
    {
        first = menu->addAction(QStringLiteral("&Scheduler\tF5"));
        separator = menu->addSeparator();
        // The menu owns the group, so both go together. A QActionGroup is exclusive by default,
        // which leaves exactly one of the two languages checked.
        auto *group = new QActionGroup(menu.get());
        language = menu->addAction(QStringLiteral("Deutsch"));
        other = menu->addAction(QStringLiteral("English"));
        for (QAction *a : {language, other}) {
            a->setCheckable(true);
            group->addAction(a);
        }
        language->setChecked(true);
        SetMainMenuItemDrawing(menu.get());
    }
    QImage picture()
    {
        // Pending layout and paint events run first, so the grab shows the state just set.
        QCoreApplication::processEvents();
        return menu->grab().toImage();
    }
};

} // namespace

TEST(MenuItemDraw, CaptionsLoseTheirHotkeyMarkAndShortcut)
{
    struct Case {
        const char *text, *caption;
    } cases[] = {{"&Scheduler\tF5", "Scheduler"}, {"Help", "Help"}, {"Save &as ...", "Save as ..."}, {"", ""}};
    for (const Case &c : cases)
        EXPECT_EQ(MenuItemCaption(QLatin1String(c.text)), QLatin1String(c.caption)) << c.text;
}

TEST(MenuItemDraw, MeasuresFollowTheDpi)
{
    EXPECT_EQ(MeasureMainMenuItem(QSize(120, 22), 96), QSize(120, 22));
    // 144 / 96 is 1.5, so 120 x 22 becomes 180 x 33.
    EXPECT_EQ(MeasureMainMenuItem(QSize(120, 22), 144), QSize(180, 33));
    EXPECT_EQ(MeasureMainMenuItem(QSize(120, 22), 192), QSize(240, 44));
}

TEST(MenuItemDraw, SeparatorSelectionAndTheChosenLanguage)
{
    ApplyDarkStyle(false);
    DrawnMenu m;
    m.menu->popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m.menu.get()));
    const QPalette palette = m.menu->palette();
    const qreal ratio = m.menu->devicePixelRatioF();
    // Geometry is in logical pixels, the image in device pixels: at a ratio of 2 the point (5, 3)
    // is read at (10, 6).
    auto at = [ratio](const QImage &AImage, int AX, int AY) {
        return QColor(AImage.pixel(qRound(AX * ratio), qRound(AY * ratio)));
    };

    QImage image = m.picture();
    const QRect sep = m.menu->actionGeometry(m.separator);
    ASSERT_GT(sep.height(), 0);
    const int middle = sep.top() + sep.height() / 2;
    EXPECT_EQ(at(image, sep.center().x(), middle).rgb(), palette.color(QPalette::Mid).rgb()) << "the line";

    const QRect first = m.menu->actionGeometry(m.first);
    EXPECT_EQ(at(image, first.left() + 2, first.top() + 1).rgb(), palette.color(QPalette::Window).rgb());
    m.menu->setActiveAction(m.first);
    image = m.picture();
    EXPECT_EQ(at(image, first.left() + 2, first.top() + 1).rgb(), palette.color(QPalette::Highlight).rgb()) << "selected";

    // The arrow of the language in use sits in the left margin; the other language has none.
    auto marked = [&](QAction *AItem) {
        // Scans a square as wide as the item is high, less its border: a height of 22 gives 20 x
        // 20 pixels. One pixel unlike the corner's background counts as a mark.
        const QRect r = m.menu->actionGeometry(AItem);
        const QColor background = at(image, r.left() + 1, r.top() + 1);
        for (int y = r.top() + 1; y < r.bottom(); ++y)
            for (int x = r.left() + 1; x < r.left() + r.height() - 1; ++x)
                if (at(image, x, y) != background)
                    return true;
        return false;
    };
    EXPECT_TRUE(marked(m.language));
    EXPECT_FALSE(marked(m.other));
    m.menu->hide();
}

class MenuItemDrawShots : public kvtest::ScreenshotTest {};

TEST_F(MenuItemDrawShots, TheDrawnMenu)
{
    shoot(QStringLiteral("menu-drawn-items"), [] {
        DrawnMenu m;
        m.menu->setActiveAction(m.first);
        m.menu->adjustSize();
        // release() hands the menu to the caller, otherwise DrawnMenu would delete it when the
        // lambda returns.
        return std::unique_ptr<QWidget>(m.menu.release());
    }, false);
}
