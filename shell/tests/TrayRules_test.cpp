/*
 * Checks the texts, menu entries and screen positions used around the tray icon. The functions
 * under test are called with plain values and compared with literal results, so no tray, window or
 * task file is needed. Much of it concerns limits: which part of a task list is named, how long a
 * text may get and how a dialog is kept on the screen.
 */
#include "shell/TrayRules.h"

#include <QSize>

#include <gtest/gtest.h>

using namespace kv;

namespace {
const QString title = QStringLiteral("Kelvane 6.4.12");
}

TEST(RunNotice, automaticBackups)
{
    // Only the first entry of the list is named, and at most two digits of it are read, so "#123"
    // gives 12. Zero, a missing number and a letter all mean every automatic backup.
    const struct {
        const char *tasks;
        const char *lastLine;
    } rows[] = {
        {"#3", "- Automatic backup 3: "},
        {"#12,#4", "- Automatic backup 12: "},
        {"#123", "- Automatic backup 12: "},
        {"#", "- Automatic backups all"},
        {"#0", "- Automatic backups all"},
        {"#x", "- Automatic backups all"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.tasks);
        const QString text = MakeRunNotice(title, "Backup started", row.tasks);
        EXPECT_EQ(text, title + "\r\nBackup started: \r\n" + row.lastLine);
    }
    // With no tasks the text ends after the colon line, without another line break.
    EXPECT_EQ(MakeRunNotice(title, "Backup started", ""), title + "\r\nBackup started: ");
}

TEST(RunNotice, taskListsAreShortenedAndFitTheBalloon)
{
    EXPECT_EQ(MakeRunNotice(title, "Backup", "\"/home/u/a, b.buj\",/home/u/c.buj"),
              title + "\r\nBackup: \r\n- /home/u/a, b.buj\r\n- /home/u/c.buj");
    QStringList many;
    // Thirty paths of at least 35 characters come to over 1000, so the list is certain to be cut.
    for (int i = 0; i < 30; ++i)
        many += QString("/home/anna/Kelvex/Task number %1.buj").arg(i);
    const QString text = MakeRunNotice(title, "Backup", "\"" + many.join("\",\"") + "\"");
    EXPECT_TRUE(text.endsWith(" ff.")) << text.toStdString();
    // 248 stays below the 255 that BalloonText allows, so the closing " ff." is not cut off
    // afterwards.
    EXPECT_LE(text.size(), 248);
    EXPECT_LE(BalloonText(text).size(), 255);
    EXPECT_TRUE(text.contains("- /home/anna/Kelvex/Task number 0.buj"));
}

TEST(TrayTexts, roomOfTheNotificationTexts)
{
    const QString long300(300, 'x');
    EXPECT_EQ(TrayTipText(long300).size(), 127);
    EXPECT_EQ(BalloonTitleText(long300).size(), 63);
    EXPECT_EQ(BalloonText(long300).size(), 255);
    EXPECT_EQ(TrayTipText("short"), "short");
    EXPECT_EQ(ProgressInfoText("Copying", "Documents", 42), " - Copying\r\nDocuments - 42%");
    // An empty action loses its dash as well, but the line break and the percentage stay.
    EXPECT_EQ(ProgressInfoText("", "", 0), "\r\n - 0%");
    EXPECT_EQ(StartOptionsText(0x01), "Startoptions: 0001");
    EXPECT_EQ(StartOptionsText(0x1F), "Startoptions: 001F");
}

TEST(TrayMenu, startBackupsItemsFromTheSlots)
{
    EXPECT_TRUE(TrayTaskMenuItems({}).isEmpty());
    // Indexes 0, 3 and 11 are slots 1, 4 and 12; with the "All" entry in front that makes four
    // items, since unnamed slots get none.
    QStringList slotNames(16);
    slotNames[0] = "Documents";
    slotNames[3] = "Photos";
    slotNames[11] = "Mail";
    const QList<TTrayTaskItem> items = TrayTaskMenuItems(slotNames);
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0].ObjectName, "itmAll");
    EXPECT_EQ(items[0].Caption, "All \"By request\"");
    EXPECT_EQ(items[0].TaskList(), "#0");
    EXPECT_EQ(items[1].ObjectName, "itmAuto1");
    EXPECT_EQ(items[1].Caption, "1 - Documents") << "the first slot is slot 1, as on the page";
    EXPECT_EQ(items[1].TaskList(), "#1") << "not the by-request run";
    EXPECT_EQ(items[2].Caption, "4 - Photos");
    EXPECT_EQ(items[3].ObjectName, "itmAuto12");
    // The caption shows slot 12 as the single character C, while the object name and the task list
    // keep the decimal number.
    EXPECT_EQ(items[3].Caption, "C - Mail");
    EXPECT_EQ(items[3].TaskList(), "#12");
}

TEST(TrayPlaces, popupCornerAndStartConfirmation)
{
    // A QRect's right() is left + width - 1, here 1919, and bottom() is 1079. The top corner's 80
    // is the work area's 30 plus the margin of 50. Values 3 and -1 both give the bottom right
    // corner.
    const QRect work(0, 30, 1920, 1050);
    EXPECT_EQ(TrayPopupCorner(work, 1), QPoint(work.right() - 50, 80));
    EXPECT_EQ(TrayPopupCorner(work, 0), QPoint(50, work.bottom() - 50));
    EXPECT_EQ(TrayPopupCorner(work, 3), QPoint(work.right() - 50, work.bottom() - 50));
    EXPECT_EQ(TrayPopupCorner(work, -1), QPoint(work.right() - 50, work.bottom() - 50));
    // The dialog sits up and to the left of the point by its own size plus 20: 1000 - 440 - 20 =
    // 540 and 900 - 130 - 20 = 750.
    EXPECT_EQ(StartImmDialogPos(QPoint(1000, 900), QSize(440, 130), work), QPoint(540, 750));
    EXPECT_EQ(StartImmDialogPos(QPoint(0, 0), QSize(440, 130), work), QPoint(10, 40)) << "10 pixels inside";
}

// The title shows exactly three version parts: a fourth is dropped and missing ones become 0. An
// empty name or version falls back to a built-in one.
TEST(TrayTexts, startDialogTitle)
{
    EXPECT_EQ(StartDialogTitle("Kelvane", "6.4.12.0"), "Kelvane 6.4.12");
    EXPECT_EQ(StartDialogTitle("", "6.4.12.0"), "Kelvane 6.4.12");
    EXPECT_EQ(StartDialogTitle("Kelvane", ""), "Kelvane 6.4.0");
    EXPECT_EQ(StartDialogTitle("Kelvane", "7"), "Kelvane 7.0.0");
    EXPECT_EQ(StartDialogTitle("Kelvane", "6.0.0"), "Kelvane 6.0.0");
    EXPECT_EQ(StartDialogTitle("Kelvane", "6.0.1.5"), "Kelvane 6.0.1");
}
