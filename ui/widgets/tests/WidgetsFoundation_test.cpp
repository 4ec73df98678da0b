#include "ui/widgets/HistoryCombo.h"
#include "ui/widgets/WinShellTray.h"

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

using namespace kv;

// Offscreen there is no notification area: every tray routine must refuse quietly so that the
// programs run on without an icon.
TEST(WinShellTray, WithoutATrayEveryRoutineRefusesAndNothingCrashes)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    QObject owner;
    QIcon icon;
    EXPECT_FALSE(AddTrayIcon(&owner, 1, icon, QStringLiteral("Title"), QStringLiteral("Text"),
                             QStringLiteral("Tip"), false));
    EXPECT_EQ(TrayIcon(&owner, 1), nullptr);
    EXPECT_FALSE(ShowTrayBalloon(&owner, 1, QStringLiteral("T"), QStringLiteral("x"), false));
    EXPECT_FALSE(ModifyTrayIcon(&owner, 1, icon, QStringLiteral("Tip"), false));
    EXPECT_FALSE(ChangeTrayIcon(&owner, 1, icon, false));
    EXPECT_FALSE(DeleteTrayIcon(&owner, 1));
}

TEST(HistoryMenu, QMenuMirrorsTheHistoryAndForwardsClicks)
{
    QMenu menu;
    menu.addAction(QStringLiteral("Fixed item"));
    THistoryList history;
    QMenuHistoryMenu adapter(&menu, &history);
    history.SetMenu(&adapter);
    history.AddString(QStringLiteral("/data/first.buj"));
    history.AddString(QStringLiteral("/data/second.buj"));

    const auto actions = menu.actions();
    // The fixed item, a separator, then the entries, most recent first.
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Fixed item"));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_TRUE(actions[2]->text().endsWith(QStringLiteral("/data/second.buj")));
    EXPECT_TRUE(actions[3]->text().endsWith(QStringLiteral("/data/first.buj")));

    QString clicked;
    history.OnAutoItemClick = [&](HistoryMenu *, const QString &text) { clicked = text; };
    actions[3]->trigger();
    EXPECT_EQ(clicked, QStringLiteral("/data/first.buj"));

    history.ClearAll();
    EXPECT_EQ(menu.actions().size(), 1);
}
