// The removal and deletion confirmations offscreen: their results by the boxes and buttons, and
// their pictures in both styles.
#include "taskeditor/dialogs/ConfirmDelDirDlg.h"
#include "taskeditor/dialogs/ConfirmDeleteDlg.h"

#include "testsupport/ScreenshotSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace kv;
using kv::test::whenShown;

// The state of the box alone does not decide the result: untouched and ticked twice both end
// unticked, yet Yes gives 1 for the first and 7 for the second. No gives 2 whether the box is
// ticked or not.
TEST(ConfirmDelDirDialog, ResultFollowsTheBoxAndTheButton)
{
    struct Row {
        const char *name;
        int boxClicks;
        const char *button;
        int result;
    };
    const Row rows[] = {
        {"box untouched, Yes", 0, "YesBtn", 1},
        {"box ticked, Yes", 1, "YesBtn", 6},
        {"box ticked and unticked, Yes", 2, "YesBtn", 7},
        {"box ticked, No", 1, "NoBtn", 2},
        {"No", 0, "NoBtn", 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        whenShown<TConfirmDelDirDialog>([row](TConfirmDelDirDialog *d) {
            // Checked in every row, so a tick from the row before must not carry over.
            EXPECT_FALSE(d->cbDelete->isChecked());
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Confirmation"));
            for (int i = 0; i < row.boxClicks; ++i)
                d->cbDelete->click();
            d->findChild<QPushButton *>(QString::fromLatin1(row.button))->click();
        });
        EXPECT_EQ(ShowConfirmDelDirDialog(DefaultPos, "/home/u/docs", "/mnt/bk/home/u/docs"), row.result);
    }
    // Closing the window is No.
    whenShown<TConfirmDelDirDialog>([](TConfirmDelDirDialog *d) { d->reject(); });
    // The same 2 as for the No button.
    EXPECT_EQ(ShowConfirmDelDirDialog(DefaultPos, "/a", "/b/a"), 2);
}

// The long path has 323 characters, too many for the label. Its beginning and its last folder must
// survive, the short path must stay whole, and the tooltip keeps the full text.
TEST(ConfirmDelDirDialog, LongPathsAreShortenedInTheMiddle)
{
    TConfirmDelDirDialog dialog;
    const QString longPath = QStringLiteral("/home/user/") + QString(300, u'x') + QStringLiteral("/last-folder");
    dialog.Prepare(longPath, QStringLiteral("/mnt/bk/short"));
    dialog.show();
    // Lets the pending show and layout events run before the label texts are compared.
    QCoreApplication::processEvents();
    EXPECT_NE(dialog.laSource->text(), longPath);
    EXPECT_TRUE(dialog.laSource->text().startsWith(QStringLiteral("/home/user/")));
    EXPECT_TRUE(dialog.laSource->text().endsWith(QStringLiteral("last-folder")));
    EXPECT_EQ(dialog.laDest->text(), QStringLiteral("/mnt/bk/short"));
    EXPECT_EQ(dialog.laSource->toolTip(), longPath);
}

// Bit 1 belongs to cbSubDirs and bit 2 to cbRootDirs. Starting from 3 with the second box
// unticked, Yes writes 3 - 2 = 1; starting from 7, it writes 3. After No the value stays as passed
// in, here 2.
TEST(ConfirmDeleteDialog, YesWritesExactlyTheTwoBitsAndNoKeepsThem)
{
    struct Row {
        int delDirs;
        bool untickSecond;
        const char *button;
        bool result;
        int after;
    };
    const Row rows[] = {
        {3, true, "YesBtn", true, 1},
        {3, false, "YesBtn", true, 3},
        {0, false, "YesBtn", true, 0},
        {2, false, "NoBtn", false, 2},
        {7, false, "YesBtn", true, 3}, // bits beyond the two boxes are not kept
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.delDirs);
        whenShown<TConfirmDeleteDialog>([row](TConfirmDeleteDialog *d) {
            EXPECT_EQ(d->cbSubDirs->isChecked(), bool(row.delDirs & 1));
            EXPECT_EQ(d->cbRootDirs->isChecked(), bool(row.delDirs & 2));
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Delete source files"));
            if (row.untickSecond)
                d->cbRootDirs->click();
            d->findChild<QPushButton *>(QString::fromLatin1(row.button))->click();
        });
        // A copy, because the call writes its result into the argument and the rows are const.
        int delDirs = row.delDirs;
        EXPECT_EQ(ShowConfirmDeleteDialog(QStringLiteral("Delete source files"), delDirs), row.result);
        EXPECT_EQ(delDirs, row.after);
    }
}

class ConfirmDialogScreens : public kvtest::ScreenshotTest
{
};

TEST_F(ConfirmDialogScreens, BothConfirmationsInLightAndDark)
{
    // Prepare fills the dialog without running it modally, so the picture needs no button press.
    shoot(QStringLiteral("confirm-del-dir"), [] {
        auto d = std::make_unique<TConfirmDelDirDialog>();
        d->Prepare(QStringLiteral("/home/user/Documents/Projects/2026/customer-files"),
                   QStringLiteral("/media/backup/Drv_root/home/user/Documents/Projects/2026/customer-files"));
        return d;
    });
    shoot(QStringLiteral("confirm-delete"), [] {
        auto d = std::make_unique<TConfirmDeleteDialog>();
        // With the value 1 the picture shows one box ticked and the other empty.
        d->Prepare(QStringLiteral("Confirmation"), 1);
        return d;
    });
}
