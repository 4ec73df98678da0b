// The user-program dialog by its buttons' object names with scripted file and text choices, and
// the menu items it gives: after the menu's own items and one separator, rebuilt in place.
#include "mainwindow/forms/AppListDlg.h"

#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/ScreenshotSupport.h"
#include "testsupport/TestSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Fills both Text and List with the same string, so this one helper serves the file choice as well
// as the caption and rename questions.
EntryAnswer chosen(const QString &AText)
{
    EntryAnswer answer;
    answer.Result = mrOk;
    answer.Text = AText;
    answer.List = QStringList{AText};
    return answer;
}

// Reads the texts from the widget in row order, so one comparison checks the entries, their number
// and their order.
QStringList captions(const QListWidget *AList)
{
    QStringList texts;
    for (int i = 0; i < AList->count(); ++i)
        texts << AList->item(i)->text();
    return texts;
}

} // namespace

TEST(AppListDialog, AddRemoveRenameAndMoveOnAWorkingCopy)
{
    QTemporaryDir dir;
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    // A real file in the temporary folder. Its name, disk-tool, comes back below in the title and
    // the proposed text of the caption question.
    const QString tool = dir.filePath(QStringLiteral("disk-tool"));
    kvtest::writeFile(tool, "#!/bin/sh\n");
    TAppList list;
    list.AddApp(QStringLiteral("Editor"), QStringLiteral("/bin/true"));
    list.AddApp(QStringLiteral("Shell"), QStringLiteral("/bin/sh"));

    // The answers are queued before the dialog opens and are used up in the order of the clicks
    // below: "Add" takes two, "Rename" and "Remove" one each. A click that asks something, added
    // or moved below, needs its answer at the same place here.
    dialogs.answerEntry(chosen(tool));                       // the file dialog of "Add"
    dialogs.answerEntry(chosen(QStringLiteral("Disk tool"))); // its caption
    dialogs.answerEntry(chosen(QStringLiteral("Shell!")));    // "Rename"
    dialogs.answer(mrYes);                                    // "Remove" the last
    // The clicks have to be registered before ShowAppListDialog is called, because that call gives
    // its result only after OKBtn, the last click in here, has closed the dialog.
    kv::test::whenShown<TAppListDialog>([&](TAppListDialog *d) {
        EXPECT_EQ(d->edAppPath->text(), QStringLiteral("/bin/true"));
        d->btnAdd->click();
        EXPECT_EQ(captions(d->lbxStringList), QStringList({"Editor", "Shell", "Disk tool"}));
        EXPECT_EQ(d->lbxStringList->currentRow(), 2);
        EXPECT_EQ(d->edAppPath->text(), tool);
        // The new entry climbs from row 2 to 1 to 0, and the selection goes with it. The third
        // click must neither wrap around nor lose the selection.
        d->UpBtn->click();
        d->UpBtn->click();
        d->UpBtn->click();  // already first: nothing
        EXPECT_EQ(captions(d->lbxStringList), QStringList({"Disk tool", "Editor", "Shell"}));
        EXPECT_EQ(d->lbxStringList->currentRow(), 0);
        // After the moves row 2 is "Shell", so the rename and the removal both act on the last
        // entry. Removing it leaves no row 2, and the selection falls back to row 1.
        d->lbxStringList->setCurrentRow(2);
        d->btnRename->click();
        EXPECT_EQ(d->lbxStringList->item(2)->text(), QStringLiteral("Shell!"));
        d->btnDelete->click();
        EXPECT_EQ(captions(d->lbxStringList), QStringList({"Disk tool", "Editor"}));
        EXPECT_EQ(d->lbxStringList->currentRow(), 1);  // the new last entry
        d->DownBtn->click();                           // already last: nothing
        d->OKBtn->click();
    });
    ASSERT_TRUE(ShowAppListDialog(QPoint(20, 20), QStringLiteral("Edit list of utility programs"), dir.path(), list));
    // Only after OK does the caller's list hold the changes: three entries less the removed one.
    // The path at index 0 shows that moving an entry takes its path along, not just its caption.
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetApp(0), tool);
    // Two questions for "Add", one for "Rename" and one for "Remove"; the moves, also those at
    // either end of the list, ask nothing.
    EXPECT_EQ(dialogs.calls().size(), 4u);
    // "Editor" with /bin/true was selected when "Add" was clicked, so the file dialog starts in
    // /bin and not in the folder handed to ShowAppListDialog.
    EXPECT_EQ(dialogs.calls()[0].entry.Text, QStringLiteral("/bin"));  // the selected program's folder
    EXPECT_TRUE(dialogs.calls()[0].entry.ExecutablesOnly) << "the file dialog lists programs only";
    EXPECT_EQ(dialogs.calls()[1].entry.Title, QStringLiteral("Application (disk-tool)"));
    EXPECT_EQ(dialogs.calls()[1].entry.Text, QStringLiteral("disk-tool"));
}

TEST(AppListDialog, CancelKeepsTheListAndRemovingTheOnlyEntryEmptiesThePath)
{
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    TAppList list;
    list.AddApp(QStringLiteral("Only"), QStringLiteral("/bin/true"));
    dialogs.answer(mrYes);
    kv::test::whenShown<TAppListDialog>([](TAppListDialog *d) {
        d->btnDelete->click();
        EXPECT_EQ(d->lbxStringList->count(), 0);
        EXPECT_TRUE(d->edAppPath->text().isEmpty());
        d->CancelBtn->click();
    });
    // The entry was already gone from the dialog's list when Cancel was clicked. The false result
    // and the count of 1 show that the removal touched only the working copy.
    EXPECT_FALSE(ShowAppListDialog(QPoint(20, 20), QStringLiteral("T"), QStringLiteral("/usr/bin"), list));
    EXPECT_EQ(list.Count(), 1);
}

TEST(AppListMenu, ItemsFollowOneSeparatorAndARebuildKeepsTheMenusOwnItems)
{
    QMenu menu;
    menu.addAction(QStringLiteral("Own 1"));
    menu.addAction(QStringLiteral("Own 2"));
    TAppList list;
    QStringList started;
    // Entries added to the list after this line appear once UpdateMenu runs, so the menu object
    // works on the caller's list and not on a snapshot taken here.
    TAppListMenu appMenu(list, [&](const QString &APath) { started << APath; });
    appMenu.SetMenu(&menu);
    ASSERT_EQ(menu.actions().size(), 3);  // an empty list: only the separator
    EXPECT_TRUE(menu.actions().at(2)->isSeparator());

    list.AddApp(QStringLiteral("True"), QStringLiteral("/bin/true"));
    list.AddApp(QStringLiteral("Gone"), QStringLiteral("/media/none/tool"));
    appMenu.UpdateMenu();
    // Two own items, one separator and two programs. A rebuild that added its separator again
    // would give 6.
    ASSERT_EQ(menu.actions().size(), 5);
    EXPECT_EQ(menu.actions().at(0)->text(), QStringLiteral("Own 1"));
    // The items are named by their index in the list, with two digits from 00. The entry whose
    // program is not there keeps its item, but disabled.
    QAction *first = menu.findChild<QAction *>(QStringLiteral("miApp00"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text(), QStringLiteral("True"));
    EXPECT_FALSE(menu.findChild<QAction *>(QStringLiteral("miApp01"))->isEnabled());
    // The callback receives the program's path, not the caption the item shows.
    first->trigger();
    EXPECT_EQ(started, QStringList{QStringLiteral("/bin/true")});
}

class AppListShots : public kvtest::ScreenshotTest {};

TEST_F(AppListShots, TheDialogWithThreePrograms)
{
    shoot(QStringLiteral("app-list-dialog"), [] {
        auto dialog = std::make_unique<TAppListDialog>();
        TAppList list;
        list.AddApp(QStringLiteral("Text editor"), QStringLiteral("/usr/bin/gedit"));
        list.AddApp(QStringLiteral("Shell"), QStringLiteral("/bin/sh"));
        list.AddApp(QStringLiteral("Disk tool on USB"), QStringLiteral("/media/usb/tool"));
        dialog->setWindowTitle(QStringLiteral("Edit list of utility programs"));
        // The list as Execute shows it, without running it modally.
        auto *copy = const_cast<TAppList *>(&dialog->WorkingCopy());
        // WorkingCopy gives only a const reference, hence the cast. The list has to be filled
        // before ShowList puts it into the controls.
        copy->Assign(list);
        dialog->ShowList(1);
        // Ownership passes from the dialog's pointer to one of the base type, which is the type
        // the lambda returns.
        return std::unique_ptr<QWidget>(dialog.release());
    });
}
