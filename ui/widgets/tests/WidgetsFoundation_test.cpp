#include "ui/widgets/FileDialogHelp.h"
#include "ui/widgets/HistoryCombo.h"
#include "ui/widgets/ModalDialog.h"
#include "ui/widgets/WinShellTray.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QKeyEvent>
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

// A balloon shows next to its icon, inside the area the panel leaves free: above a bottom panel's
// icon, below a top one's, beside a side one's; while the tray has not placed the icon, at the
// panel's end, or at the bottom-right corner without a panel. Never at the screen's top-left.
TEST(WinShellTray, TheBalloonShowsBesideItsIconInsideTheFreeArea)
{
    const QSize size(200, 80);
    const struct {
        const char *name;
        QRect icon;
        TTaskbarPosition bar;
        QRect avail;
        QPoint corner;
    } rows[] = {
        {"bottom panel", QRect(700, 774, 22, 22), {3, QRect(0, 770, 1280, 30)}, QRect(0, 0, 1280, 770), QPoint(610, 690)},
        {"bottom panel, icon at the right end", QRect(1250, 774, 22, 22), {3, QRect(0, 770, 1280, 30)}, QRect(0, 0, 1280, 770), QPoint(1080, 690)},
        {"top panel", QRect(600, 4, 22, 22), {1, QRect(0, 0, 1280, 30)}, QRect(0, 30, 1280, 770), QPoint(510, 30)},
        {"left panel", QRect(8, 700, 24, 24), {0, QRect(0, 0, 40, 800)}, QRect(40, 0, 1240, 800), QPoint(40, 671)},
        {"right panel", QRect(1248, 300, 24, 24), {2, QRect(1240, 0, 40, 800)}, QRect(0, 0, 1240, 800), QPoint(1040, 271)},
        {"icon not placed yet, bottom panel", QRect(), {3, QRect(0, 770, 1280, 30)}, QRect(0, 0, 1280, 770), QPoint(1080, 686)},
        {"icon not placed yet, left panel", QRect(), {0, QRect(0, 0, 40, 800)}, QRect(40, 0, 1240, 800), QPoint(44, 720)},
        {"no panel", QRect(), {}, QRect(0, 0, 1280, 800), QPoint(1080, 692)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QPoint corner = TrayBalloonPosition(row.icon, size, row.avail, row.bar);
        EXPECT_EQ(corner, row.corner);
        const QRect balloon(corner, size);
        EXPECT_TRUE(row.avail.contains(balloon));
        EXPECT_FALSE(balloon.intersects(row.icon));
    }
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

// F1 in a file dialog opens the page of the window it was opened from: a dialog's help topic, a
// window's "kvHelpTopic", the owner's owner when the owner has none; one table.
TEST(FileDialogHelp, F1OpensTheOwnersPage)
{
    QStringList opened;
    kv::InstallFileDialogHelp([&opened](const QString &ATopic) { opened << ATopic; });
    kv::TModalDialog restore;
    restore.setHelpTopic(QStringLiteral("kv-restore.html"));
    QWidget panel;
    panel.setProperty("kvHelpTopic", QStringLiteral("kv-panel.html#rest"));
    QWidget plain(&panel, Qt::Window);
    QWidget bare;
    const struct
    {
        const char *what;
        QWidget *owner;
        QString page; // empty: F1 opens nothing
    } rows[] = {
        {"a dialog", &restore, QStringLiteral("kv-restore.html")},
        {"a window", &panel, QStringLiteral("kv-panel.html#rest")},
        {"a window of a window", &plain, QStringLiteral("kv-panel.html#rest")},
        {"a window without help", &bare, QString()},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        opened.clear();
        QFileDialog dialog(r.owner, QStringLiteral("Select backup task"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.show();
        QWidget *focus = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
        QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QCoreApplication::sendEvent(focus, &f1);
        EXPECT_EQ(opened, r.page.isEmpty() ? QStringList() : QStringList{r.page});
    }
    kv::InstallFileDialogHelp();
}
