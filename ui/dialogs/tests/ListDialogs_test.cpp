// The list editing dialogs shown offscreen: removing, editing and moving history entries with
// their objects, the file list with its open dialog, and the shared string-list window.
#include "ui/SelectDlg.h"
#include "ui/dialogs/EditFileListDlg.h"
#include "ui/dialogs/EditHistListDlg.h"
#include "ui/dialogs/InpText.h"
#include "ui/dialogs/ShowStringList.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QTemporaryDir>

using namespace kv;
using namespace kv::test;

namespace {

// Five entries a .. e, each with an object whose release the weak pointers observe.
TEntryList fiveEntries(QList<std::weak_ptr<void>> &watch)
{
    // The returned entries become the only owners of the objects. The loop's own shared pointer
    // ends with each pass and watch holds weak ones, so expired() tells exactly whether the last
    // entry holding an object is gone.
    TEntryList list;
    for (const char *text : {"a", "b", "c", "d", "e"}) {
        auto object = std::make_shared<QString>(QLatin1String(text));
        watch.append(object);
        list.append({QLatin1String(text), object});
    }
    return list;
}

// Makes exactly the given rows selected and the first of them current. With no rows the selection
// is emptied and the current row stays where it was.
void selectRows(QListWidget *list, const QList<int> &rows)
{
    list->clearSelection();
    for (const int row : rows)
        list->item(row)->setSelected(true);
    // The Select flag adds the current row to the selection. Without it, setting the current row
    // in a list with extended selection would drop the other rows chosen just above.
    if (!rows.isEmpty())
        list->setCurrentRow(rows.first(), QItemSelectionModel::Select);
}

// Reads the rows from the widget from top to bottom, so the tests compare what the user sees and
// not the entries the dialog stores.
QStringList texts(const QListWidget *list)
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result.append(list->item(i)->text());
    return result;
}

} // namespace

// Deletes the same two entries for each way of closing. Until OK the deletion may only touch the
// dialog's own copy, so after Cancel and Esc the caller's list and its objects must be as before.
TEST(EditHistListDlg, RemovedObjectsAreReleasedOnlyByOk)
{
    for (const Close how : {Close::Ok, Close::Cancel, Close::Esc}) {
        QList<std::weak_ptr<void>> watch;
        TEntryList list = fiveEntries(watch);
        // The steps are handed over before the dialog is opened, because the call below returns
        // only once the dialog has been closed by finish().
        whenShown<TEditHistListDialog>([how](TEditHistListDialog *d) {
            EXPECT_TRUE(d->btnDelete->isVisible());
            EXPECT_FALSE(d->btnEdit->isVisible());
            // Rows 1 and 3 are b and d, with b current. When both are gone, row 1 holds c, and
            // that row is expected to be current.
            selectRows(d->lbxStringList, {1, 3});
            d->btnDelete->click();
            EXPECT_EQ(texts(d->lbxStringList), (QStringList{"a", "c", "e"}));
            EXPECT_EQ(d->lbxStringList->currentRow(), 1) << "the entry at the former current place";
            finish(d, how);
        });
        EXPECT_EQ(DeleteHistoryEntries(DefaultPos, QStringLiteral("Servers"), QStringLiteral("Used servers:"),
                                       list),
                  how == Close::Ok);
        if (how == Close::Ok) {
            EXPECT_EQ(TextsOf(list), (QStringList{"a", "c", "e"}));
            // The indexes of watch are those of the original five entries, so 1 and 3 are b and d.
            // They expire only if neither the list nor the closed dialog still holds them.
            EXPECT_TRUE(watch[1].expired());
            EXPECT_TRUE(watch[3].expired());
            EXPECT_FALSE(watch[2].expired());
            // c was entry 2 and is now entry 1; its object must have come along with the text.
            EXPECT_EQ(*std::static_pointer_cast<QString>(list[1].Object), QStringLiteral("c"));
        } else {
            // A shorter list has to end the test here, since entry 3 is read below.
            ASSERT_EQ(list.size(), 5);
            for (int i = 0; i < 5; ++i)
                EXPECT_FALSE(watch[i].expired()) << "Cancel keeps every object";
            // Comparing the pointers proves that the entry still holds the same object, not one
            // with equal content.
            EXPECT_EQ(list[3].Object, watch[3].lock());
        }
    }
}

// Works on a dialog that is filled by Prepare but never shown; click() reaches the buttons all the
// same. The four steps build on each other, so the order left by one is the start of the next.
TEST(EditHistListDlg, MovingTheSelectionUpAndDown)
{
    QList<std::weak_ptr<void>> watch;
    TEditHistListDialog dialog;
    dialog.Prepare(QString(), QString(), fiveEntries(watch), true, true, -1);
    // a is at the top and has no room above it, while c can pass b. The result is a, c, b, d, e.
    selectRows(dialog.lbxStringList, {0, 2});
    dialog.UpBtn->click();
    EXPECT_EQ(texts(dialog.lbxStringList), (QStringList{"a", "c", "b", "d", "e"}));
    EXPECT_EQ(dialog.lbxStringList->currentRow(), 0);
    // watch keeps the original numbering: its index 2 is c, which now stands in row 1.
    EXPECT_EQ(dialog.Entries()[1].Object, watch[2].lock()) << "the object moves with its entry";
    // A block that touches the top stays as it is. If c moved although a cannot, the two selected
    // entries would change places.
    selectRows(dialog.lbxStringList, {0, 1});
    dialog.UpBtn->click();
    EXPECT_EQ(texts(dialog.lbxStringList), (QStringList{"a", "c", "b", "d", "e"}));
    // The block c, b goes down by one row, so d ends up above it: a, d, c, b, e. The selection
    // must go along to rows 2 and 3, or a second click would move other entries.
    selectRows(dialog.lbxStringList, {1, 2});
    dialog.DownBtn->click();
    EXPECT_EQ(texts(dialog.lbxStringList), (QStringList{"a", "d", "c", "b", "e"}));
    EXPECT_TRUE(dialog.lbxStringList->item(2)->isSelected());
    EXPECT_TRUE(dialog.lbxStringList->item(3)->isSelected());
    // Clearing the selection leaves the current row set, so this also shows that moving goes by
    // the selected rows and not by the current one.
    dialog.lbxStringList->clearSelection();
    dialog.DownBtn->click();
    EXPECT_EQ(texts(dialog.lbxStringList), (QStringList{"a", "d", "c", "b", "e"})) << "no selection: nothing";
}

TEST(EditHistListDlg, EditingRefusesTheTextOfAnotherEntry)
{
    // The scripted service records the messages, which are read back at the end. It is declared
    // before the scope, so it outlives the scope that installs it.
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    QList<std::weak_ptr<void>> watch;
    TEntryList list = fiveEntries(watch);
    // The index goes both ways: it preselects c when the dialog opens and receives the row of that
    // entry after OK.
    int index = 2;
    whenShown<TEditHistListDialog>([](TEditHistListDialog *d) {
        EXPECT_EQ(d->lbxStringList->currentRow(), 2);
        // The handler for the inner input is set up before the click on Edit, as the click returns
        // only after that input has been dealt with.
        whenShown<TInputTextDialog>([](TInputTextDialog *input) {
            EXPECT_EQ(input->windowTitle(), QStringLiteral("Edit item"));
            EXPECT_EQ(input->TextFeld->currentText(), QStringLiteral("c"));
            // a is the text of row 0, so it is refused for row 2 and the list below is unchanged.
            input->TextFeld->setEditText(QStringLiteral("a"));
            input->OKBtn->click();
        });
        d->btnEdit->click();
        EXPECT_EQ(texts(d->lbxStringList), (QStringList{"a", "b", "c", "d", "e"}));
        // The second try uses a text that no entry has and is accepted.
        whenShown<TInputTextDialog>([](TInputTextDialog *input) {
            input->TextFeld->setEditText(QStringLiteral("c2"));
            input->OKBtn->click();
        });
        d->btnEdit->click();
        d->OKBtn->click();
    });
    EXPECT_TRUE(EditHistoryList(DefaultPos, QString(), QStringLiteral("Hosts:"), list, true, true, index));
    EXPECT_EQ(TextsOf(list), (QStringList{"a", "b", "c2", "d", "e"}));
    EXPECT_EQ(index, 2);
    // Exactly one message is expected: the refusal of a. The change to c2 passes without any.
    EXPECT_EQ(messages(service), QStringList{QStringLiteral("Item \"a\" already exists!")});
}

TEST(EditHistListDlg, APreselectedEntryThatWasRemovedComesBackAsMinusOne)
{
    // Entry 1, b, is preselected in each case. Deleting b itself gives -1, deleting a in front of
    // it moves it from 1 to 0, and with no deletion it stays at 1.
    const struct
    {
        const char *name;
        QList<int> removed;
        int expected;
    } rows[] = {{"removed", {1}, -1}, {"moved up", {0}, 0}, {"kept", {}, 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QList<std::weak_ptr<void>> watch;
        TEntryList list = fiveEntries(watch);
        int index = 1;
        whenShown<TEditHistListDialog>([&row](TEditHistListDialog *d) {
            // The last case skips Delete and closes with OK alone.
            if (!row.removed.isEmpty()) {
                selectRows(d->lbxStringList, row.removed);
                d->btnDelete->click();
            }
            d->OKBtn->click();
        });
        EXPECT_TRUE(EditHistoryList(DefaultPos, QString(), QString(), list, true, false, index));
        EXPECT_EQ(index, row.expected);
    }
}

TEST(EditFileListDlg, AddsRelativeQuotedNamesAndKeepsTheListOnCancel)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("Sub")));
    // The file lies one folder below the base folder and has a space in its name, so the added
    // entry has to be both relative and quoted.
    const QString chosen = dir.filePath(QStringLiteral("Sub/a b.txt"));
    QFile file(chosen);
    // An empty file is enough, since only its name enters the list, but it has to exist for the
    // file dialog to choose it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    for (const Close how : {Close::Ok, Close::Cancel, Close::Esc}) {
        TEntryList list{{QStringLiteral("first.txt"), nullptr}, {QStringLiteral("second.txt"), nullptr}};
        whenShown<TEditFileListDialog>([&](TEditFileListDialog *d) {
            EXPECT_TRUE(d->btnAdd->isVisible());
            EXPECT_FALSE(d->btnEdit->isVisible());
            EXPECT_TRUE(d->gbxMove->isVisible());
            EXPECT_EQ(d->lbxStringList->currentRow(), 0);
            whenShown<QFileDialog>([&](QFileDialog *open) {
                EXPECT_EQ(open->windowTitle(), QStringLiteral("Add files"));
                // Both sides are made canonical because the temporary folder may be reached
                // through a symbolic link, which would make equal folders compare as different.
                EXPECT_EQ(QDir(open->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
                open->selectFile(chosen);
                // accept() is protected in QFileDialog, so it is called by name through the
                // meta-object.
                QMetaObject::invokeMethod(open, "accept");
            });
            d->btnAdd->click();
            EXPECT_EQ(d->lbxStringList->currentRow(), 0) << "adding keeps the current entry";
            // The rows are now first, second and the added file. Down puts first below second with
            // first still current, and Delete then removes it, which leaves second and the added
            // file.
            d->DownBtn->click();
            EXPECT_EQ(d->lbxStringList->currentRow(), 1);
            d->btnDelete->click();
            finish(d, how);
        });
        EXPECT_EQ(EditFileList(DefaultPos, QStringLiteral("Files"), QStringLiteral("Files to send:"),
                               QStringLiteral("files"), dir.path(), QString(), list,
                               {eoAdd, eoDelete, eoOrder}),
                  how == Close::Ok);
        // Only OK hands the changed rows back. After Cancel or Esc the caller's list must still
        // have first and lack the added file.
        if (how == Close::Ok)
            EXPECT_EQ(TextsOf(list),
                      (QStringList{QStringLiteral("second.txt"), QStringLiteral("\"Sub/a b.txt\"")}));
        else
            EXPECT_EQ(TextsOf(list),
                      (QStringList{QStringLiteral("first.txt"), QStringLiteral("second.txt")}));
    }
}

TEST(EditFileListDlg, ReplaceAndRemoveAll)
{
    QTemporaryDir dir;
    const QString other = dir.filePath(QStringLiteral("c.txt"));
    QFile file(other);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    TEditFileListDialog dialog;
    // The base folder /nowhere does not contain the chosen file, so its name cannot be made
    // relative and is expected in full.
    dialog.Prepare(QString(), QString(), QStringLiteral("file"), QStringLiteral("/nowhere"), QString(),
                   {{QStringLiteral("a"), nullptr}, {QStringLiteral("b"), nullptr}}, {eoEdit});
    whenShown<QFileDialog>([&](QFileDialog *open) {
        EXPECT_EQ(open->windowTitle(), QStringLiteral("Replace file"));
        // One entry is replaced, so the file dialog may return just one file.
        EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFile);
        open->selectFile(other);
        QMetaObject::invokeMethod(open, "accept");
    });
    // Edit acts on a, the first entry, which Prepare has left current; b must stay untouched.
    dialog.btnEdit->click();
    EXPECT_EQ(texts(dialog.lbxStringList), (QStringList{other, QStringLiteral("b")}))
        << "outside the base: full name";
    dialog.BitBtn1->click();
    EXPECT_EQ(dialog.lbxStringList->count(), 0);
}

TEST(ShowStringList, StatusListBeforeAndAfterItIsShown)
{
    // The status window is shared by the whole process and still exists when this test ends, so no
    // earlier code in the same process may have opened it.
    ASSERT_EQ(StatusListDialog(), nullptr);
    // With no window yet, adding and closing do nothing. The text is not kept for later either:
    // the list read further down has only one and two.
    AddStatusListItem(QStringLiteral("lost"));
    CloseStatusList();
    EXPECT_EQ(StatusListDialog(), nullptr) << "nothing before the first ShowStatusList";

    ShowStatusList(spBottomRight, QStringLiteral("Copying"), QStringLiteral("Files copied:"));
    TShowStringListDialog *list = StatusListDialog();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    // The window must not be modal, as the caller goes on working and adds lines while it is open.
    // For the same reason the panel with the button is hidden.
    EXPECT_FALSE(list->isModal());
    EXPECT_FALSE(list->paBottom->isVisible());
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = list->frameGeometry();
    // QRect::right() is the last column inside the rectangle, on both sides alike, so the
    // difference is the exact gap: 799 for the screen and 794 for the frame give 5.
    EXPECT_EQ(work.right() - frame.right(), 5);
    EXPECT_EQ(work.bottom() - frame.bottom(), 5);
    AddStatusListItem(QStringLiteral("one"));
    AddStatusListItem(QStringLiteral("two"));
    EXPECT_EQ(texts(list->lbStrings), (QStringList{"one", "two"}));
    CloseStatusList();
    // Closing only hides the window, which is why the pointer can still be used here and below.
    EXPECT_FALSE(list->isVisible());

    // The same window now serves as a modal dialog, closed once by its button and once by Esc. The
    // panel is back, and the lines one and two have been replaced by x and y.
    for (const bool esc : {false, true}) {
        whenShown<TShowStringListDialog>([esc](TShowStringListDialog *d) {
            EXPECT_TRUE(d->paBottom->isVisible());
            EXPECT_EQ(d->laStatus->text(), QStringLiteral("2 files"));
            EXPECT_EQ(texts(d->lbStrings), (QStringList{"x", "y"}));
            if (esc)
                pressEsc(d);
            else
                d->CancelBtn->click();
        });
        ShowStringListDialog(DefaultPos, QStringLiteral("Skipped"), QStringLiteral("Skipped files:"),
                             QStringLiteral("2 files"), {QStringLiteral("x"), QStringLiteral("y")});
        EXPECT_EQ(StatusListDialog(), list) << "one shared window";
        EXPECT_FALSE(list->isVisible());
    }
}

// Sends a request through the installed service instead of calling the dialog's function, which
// checks that list, index and result are carried both ways.
TEST(ListDialogs, TheServiceRunsTheHistoryList)
{
    UiDialogService ui;
    DialogServiceScope scope(ui);
    EntryRequest request;
    request.Dialog = EntryDialog::HistoryList;
    request.List = QStringList{"a", "b", "c"};
    request.AllowDelete = true;
    request.Index = 2;
    whenShown<TEditHistListDialog>([](TEditHistListDialog *d) {
        selectRows(d->lbxStringList, {0});
        d->btnDelete->click();
        d->OKBtn->click();
    });
    const EntryAnswer answer = dialogService().inputEntry(request);
    EXPECT_EQ(answer.Result, mrOk);
    EXPECT_EQ(answer.List, (QStringList{"b", "c"}));
    // The preselected c moves from 2 to 1 when a is deleted. The answer follows that entry,
    // although the handler made row 0 current.
    EXPECT_EQ(answer.Index, 1);
}
