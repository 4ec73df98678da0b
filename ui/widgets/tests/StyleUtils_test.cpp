#include "foundation/run/ScriptedDialogService.h"
#include "foundation/tests/FoundationTestSupport.h"
#include "ui/widgets/StyleUtils.h"
#include "ui/widgets/TextContrast.h"

#include <QApplication>
#include <QPushButton>
#include <QToolButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

TEST(StyleUtils, ColorDistance)
{
    const struct {
        TColor a, b;
        int distance;
    } rows[] = {
        {clBlack, clWhite, 255},
        {clBtnFace, clBtnFace, 0},
        {clBtnFace, clBlack, 255},
        {clBlack, RGB(255, 0, 0), 147},
        {RGB(10, 20, 30), RGB(10, 20, 30), 0},
        {RGB(0, 0, 0), RGB(3, 3, 3), 3},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.distance);
        EXPECT_EQ(ColorDistance(row.a, row.b), row.distance);
        EXPECT_EQ(ColorDistance(row.b, row.a), row.distance);
    }
}

// The styles are process-wide: one test walks through the switches in order.
TEST(StyleUtils, SwitchesBetweenTheLightAndTheDarkStyle)
{
    ScriptedDialogService script;
    DialogServiceScope scope(script);
    const QString start = ActiveStyleName();
    const QColor lightWindow = QApplication::palette().color(QPalette::Window);

    // Before SetDarkStyleName the dark name is the start style: nothing changes.
    ApplyDarkStyle(true);
    EXPECT_EQ(ActiveStyleName(), start);
    EXPECT_FALSE(IsVclStyleActive());
    EXPECT_EQ(GetStyledColor(scPanel, RGB(1, 2, 3)), RGB(1, 2, 3));
    EXPECT_EQ(GetStyledSystemColor(clBtnFace), clBtnFace);

    SetDarkStyleName(QLatin1String(DarkStyleName));
    ApplyDarkStyle(true);
    EXPECT_TRUE(IsVclStyleActive());
    EXPECT_EQ(ActiveStyleName(), QLatin1String(DarkStyleName));
    const QColor darkWindow = QApplication::palette().color(QPalette::Window);
    EXPECT_LT(darkWindow.lightness(), 80);
    EXPECT_GT(QApplication::palette().color(QPalette::WindowText).lightness(), 200);
    EXPECT_EQ(GetStyledColor(scPanel, RGB(1, 2, 3)), QColorToColor(darkWindow));
    EXPECT_EQ(ColorToQColor(GetStyledSystemColor(clBtnFace)), QApplication::palette().color(QPalette::Button));

    // A second switch to the same style changes nothing (the palette set by hand stays).
    QPalette marked = QApplication::palette();
    marked.setColor(QPalette::ToolTipBase, QColor(1, 2, 3));
    QApplication::setPalette(marked);
    ApplyDarkStyle(true);
    EXPECT_EQ(QApplication::palette().color(QPalette::ToolTipBase), QColor(1, 2, 3));

    ApplyDarkStyle(false);
    EXPECT_FALSE(IsVclStyleActive());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), lightWindow);

    // An unknown style is reported and the look stays.
    SetDarkStyleName(QStringLiteral("No Such Style"));
    ApplyDarkStyle(true);
    EXPECT_FALSE(IsVclStyleActive());
    ASSERT_EQ(script.calls().size(), 1);
    EXPECT_EQ(script.calls().at(0).message.DlgType, mdtError);
    EXPECT_TRUE(script.calls().at(0).message.Text.contains(QStringLiteral("No Such Style")));
    SetDarkStyleName(QLatin1String(DarkStyleName));
}

TEST(StyleUtils, TheSystemPreferenceComesFromTheDesktop)
{
    QTemporaryDir empty;
    kvtest::EnvScope env;
    env.set("PATH", empty.path());
    env.set("XDG_CONFIG_HOME", empty.path());
    env.set("XDG_CONFIG_DIRS", empty.path());
    env.unset("GTK_THEME");
    EXPECT_FALSE(SystemPrefersDarkStyle());
    env.set("GTK_THEME", QStringLiteral("Adwaita:dark"));
    EXPECT_TRUE(SystemPrefersDarkStyle());
    env.set("GTK_THEME", QStringLiteral("Adwaita"));
    EXPECT_FALSE(SystemPrefersDarkStyle());
    env.unset("GTK_THEME");
    {
        QFile kde(empty.filePath(QStringLiteral("kdeglobals")));
        ASSERT_TRUE(kde.open(QIODevice::WriteOnly));
        kde.write("[General]\nColorScheme=BreezeDark\n");
    }
    EXPECT_TRUE(SystemPrefersDarkStyle());

    SetDarkStyleName(QLatin1String(DarkStyleName));
    ApplySystemStyle();
    EXPECT_TRUE(IsVclStyleActive());
    QFile::remove(empty.filePath(QStringLiteral("kdeglobals")));
    ApplySystemStyle();
    EXPECT_FALSE(IsVclStyleActive());
}

// The look at start: "dark" chooses the dark style; otherwise the desktop's preference does,
// when the settings allow the dark style.
TEST(StyleUtils, TheStartStyleFollowsTheOptionAndTheDesktop)
{
    QTemporaryDir empty;
    kvtest::EnvScope env;
    env.set("PATH", empty.path());
    env.set("XDG_CONFIG_HOME", empty.path());
    env.set("XDG_CONFIG_DIRS", empty.path());
    const struct {
        bool dark;
        bool follow;
        const char *gtkTheme;
        bool darkLook;
    } rows[] = {
        {false, false, "Adwaita", false}, {true, false, "Adwaita", true},     {true, true, "Adwaita", true},
        {false, true, "Adwaita", false},  {false, true, "Adwaita:dark", true}, {false, false, "Adwaita:dark", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.dark << row.follow << row.gtkTheme);
        ApplyDarkStyle(false);
        env.set("GTK_THEME", QString::fromLatin1(row.gtkTheme));
        ApplyStartStyle(row.dark, row.follow);
        EXPECT_EQ(IsVclStyleActive(), row.darkLook);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window) == DarkPalette().color(QPalette::Window),
                  row.darkLook);
    }
    ApplyDarkStyle(false);
}

// Status texts in red, green or blue (the run's end, the destination hint, the last backup, the
// task's name and log) stay readable in both looks: WCAG's 4.5:1 against the background.
TEST(StyleUtils, StatusColoursKeepTheirContrastInBothLooks)
{
    EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(ContrastRatio(Qt::white, Qt::white), 1.0, 0.01);
    EXPECT_NEAR(ContrastRatio(QColor(0x767676), Qt::white), 4.54, 0.01);

    const QColor statusColours[] = {Qt::red, Qt::blue, QColor(0x008000), QColor(0x00FF00),
                                    QColor(0xDC143C), QColor(0xFF4500), QColor(0x4169E1), QColor(0x87CEFA),
                                    QColor(0x90EE90), QColor(0xADD8E6), QColor(0xFFA07A), QColor(0xE00000)};
    for (const bool dark : {false, true}) {
        ApplyStartStyle(dark, false);
        const QPalette palette = QApplication::palette();
        for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base}) {
            const QColor background = palette.color(role);
            for (const QColor &colour : statusColours) {
                SCOPED_TRACE(testing::Message() << (dark ? "dark " : "light ") << role << ' '
                                                << colour.name().toStdString());
                const QColor readable = ReadableTextColor(colour, background);
                EXPECT_GE(ContrastRatio(readable, background), 4.5) << readable.name().toStdString();
                // Red stays red: the hue of a coloured text does not turn.
                if (colour.hsvSaturation() > 0 && readable.hsvSaturation() > 0)
                    EXPECT_NEAR(readable.hsvHue(), colour.hsvHue(), 3);
                // A colour readable already is kept.
                if (ContrastRatio(colour, background) >= 4.5)
                    EXPECT_EQ(readable, colour);
            }
        }
    }
    ApplyDarkStyle(false);
}

// In the dark style a checked button (the page shown, the schedule slot shown) stands out from
// its unchecked neighbours, as it does in the light one: both kinds of button, one table.
TEST(StyleUtils, ACheckedButtonStandsOutInBothLooks)
{
    SetDarkStyleName(QLatin1String(DarkStyleName));
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ApplyDarkStyle(dark);
        for (const bool tool : {true, false}) {
            SCOPED_TRACE(tool ? "tool button" : "push button");
            const auto shot = [tool](bool AChecked) {
                std::unique_ptr<QAbstractButton> b;
                if (tool) {
                    auto *t = new QToolButton;
                    t->setAutoRaise(true);
                    b.reset(t);
                } else {
                    b.reset(new QPushButton);
                }
                b->setCheckable(true);
                b->setChecked(AChecked);
                b->resize(110, 44);
                return b->grab().toImage();
            };
            const QImage on = shot(true), off = shot(false);
            // The middle of the left half, away from any text.
            const QColor a = on.pixelColor(on.width() / 8, on.height() / 2);
            const QColor b = off.pixelColor(off.width() / 8, off.height() / 2);
            EXPECT_GE(ColorDistance(QColorToColor(a), QColorToColor(b)), 20) << a.name().toStdString() << " "
                                                                              << b.name().toStdString();
        }
    }
    ApplyDarkStyle(false);
}
