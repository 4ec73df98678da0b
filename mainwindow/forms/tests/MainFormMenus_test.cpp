// The main window's menu buttons and "View": the menus open from their buttons, and
// ResetWindows(3) puts the window at 50, 50 with its designed size.
#include "MainFormFixture.h"

#include <QMenu>
#include <QToolButton>

using namespace kv;
using namespace kvtest;

TEST_F(MainFormTest, ResetWindowsThreeResetsPlaceAndSizeAtOnce)
{
    TMainFormServices s = services();
    QList<int> others;
    s.ResetOtherWindows = [&](int AFlags) { others << AFlags; };
    TBuMainForm &form = show(std::move(s));
    form.move(300, 200);
    form.resize(700, 450);
    form.ResetWindows(3);
    EXPECT_EQ(form.pos(), QPoint(50, 50));
    EXPECT_EQ(form.size(), QSize(860, 560));
    EXPECT_EQ(others, QList<int>{3});
}

TEST_F(MainFormTest, TheMenuButtonsOpenTheirMenus)
{
    show();
    for (const char *pair : {"sbMenu:pmMain", "sbUtils:pmUtils"}) {
        const QStringList names = QString::fromLatin1(pair).split(u':');
        auto *button = child<QToolButton>(pair[2] == 'M' ? "sbMenu" : "sbUtils");
        ASSERT_TRUE(button->isVisible());
        button->click();
        auto *menu = m_form->findChild<QMenu *>(names[1]);
        ASSERT_TRUE(menu);
        EXPECT_TRUE(kvtest::waitUntil([&] { return menu->isVisible(); }, 5000));
        menu->close();
    }
    EXPECT_TRUE(m_form->Menus()->Item(QStringLiteral("pmiSettings")));
}
