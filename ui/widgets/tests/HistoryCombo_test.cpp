/*
 * Checks the combo box that remembers typed texts, and the free functions that give a plain
 * QComboBox the same kind of history. New texts go to the top, and one that differs from an old
 * entry only in letter case takes its place. THistoryCombo works through focus: entering notes a
 * text to compare with, leaving compares, sets Modified and updates the list. Its list is read
 * from an ini section by Loaded() and written back when the object is destroyed. Dialogs are
 * answered by a ScriptedDialogService, whose answer has to be queued before the action that asks
 * for it.
 */
#include "ui/widgets/HistoryCombo.h"
#include "ui/widgets/ListWidgetUtils.h"

#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/TestSupport.h"

#include <QApplication>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QFocusEvent>
#include <QListWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

namespace {

QStringList itemsOf(const QComboBox &combo)
{
    QStringList items;
    for (int i = 0; i < combo.count(); ++i)
        items.append(combo.itemText(i));
    return items;
}

// Sends the focus event straight to the widget, so no visible or active window is needed, and the
// handler has finished when this returns.
void enter(QWidget &w)
{
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(&w, &in);
}

void leave(QWidget &w)
{
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(&w, &out);
}

} // namespace

TEST(HistoryCombo, LeavingWithAChangedTextAddsItAndReportsModified)
{
    THistoryCombo combo;
    combo.AssignList({"/data/a", "/data/b"});
    EXPECT_EQ(ComboStyle(&combo), csDropDown);
    combo.setEditText("/data/b");
    // Modified is clear here, so entering notes the current text, /data/b, and leaving measures
    // the new text against that.
    enter(combo);
    combo.setEditText("/data/C");
    int exits = 0;
    QObject::connect(&combo, &THistoryCombo::Exited, [&] { ++exits; });
    leave(combo);
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(combo.Modified());
    EXPECT_EQ(itemsOf(combo), QStringList({"/data/C", "/data/a", "/data/b"}));
    EXPECT_EQ(combo.currentText(), "/data/C");

    // While Modified is set, entering keeps the text of the first entry to compare with; the
    // comparison ignores letter case, the history takes the new case.
    enter(combo);
    combo.setEditText("/DATA/B");
    leave(combo);
    EXPECT_FALSE(combo.Modified());
    // The old spelling /data/b is removed rather than kept beside the new one, so the count stays
    // at 3.
    EXPECT_EQ(itemsOf(combo), QStringList({"/DATA/B", "/data/C", "/data/a"}));

    combo.SetModified(false);
    enter(combo);
    leave(combo);
    EXPECT_FALSE(combo.Modified()) << "left unchanged";

    // Without auto update, leaving still reports the change but adds nothing, so /data/C keeps
    // index 1.
    combo.SetAutoUpdate(false);
    enter(combo);
    combo.setEditText("not kept");
    leave(combo);
    EXPECT_TRUE(combo.Modified());
    EXPECT_EQ(combo.FindItem("not"), -1);
    EXPECT_EQ(combo.FindItem("/data/c"), 1);
}

TEST(HistoryCombo, StyleIsSimpleWithoutItemsOrWhenReadOnly)
{
    THistoryCombo combo;
    EXPECT_EQ(ComboStyle(&combo), csSimple);
    combo.AddItem("one");
    EXPECT_EQ(ComboStyle(&combo), csDropDown);
    combo.SetReadOnly(true);
    EXPECT_EQ(ComboStyle(&combo), csSimple);
    combo.SetReadOnly(false);
    // Deleting ignores letter case as well; with the last item gone the style falls back to
    // csSimple.
    combo.DeleteItem("ONE");
    EXPECT_EQ(combo.count(), 0);
    EXPECT_EQ(ComboStyle(&combo), csSimple);
}

TEST(HistoryCombo, LoadsOnLoadedAndSavesOnRelease)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("Kelvex.ini");
    {
        TMemIniFile file(ini);
        file.WriteString("Dirs", "History0", "/first");
        // A ? in the file stands for a blank entry: it loads as one space and is written as ?
        // again.
        file.WriteString("Dirs", "History1", "?");
        file.WriteString("Dirs", "Other", "kept unless erased");
        // False is the good result here. The test stops on anything else, because the combo below
        // reads this file from disk.
        ASSERT_FALSE(file.UpdateFile());
    }
    {
        // The block matters: the combo writes its list as it is destroyed, so the file can be read
        // back only after the closing brace.
        THistoryCombo combo;
        combo.SetIniFileName(ini);
        combo.SetIniSection("Dirs");
        // Reads from the file and section set just above, so both setters have to come first.
        combo.Loaded();
        EXPECT_EQ(itemsOf(combo), QStringList({"/first", " "}));
        combo.SetEraseSection(true);
        combo.AddItem("/second");
    }
    TMemIniFile saved(ini);
    // Erasing the section before writing is what removes the key Other. The entries are numbered
    // from the top of the list, so /first moves from History0 to History1.
    EXPECT_EQ(saved.ReadSectionValues("Dirs"), QStringList({"History0=/second", "History1=/first", "History2=?"}));

    THistoryCombo missing;
    // A missing file is no error: its name is remembered and the list stays empty.
    missing.LoadFromIni(dir.filePath("none.ini"), "Dirs");
    EXPECT_EQ(missing.IniFileName(), dir.filePath("none.ini"));
    EXPECT_EQ(missing.count(), 0);
    missing.SetIniFileName(QString()); // nothing to save on release
}

TEST(HistoryCombo, PopupMenuEditListOpensTheListEditorAndTakesTheEditedList)
{
    ScriptedDialogService service;
    // While scope lives, dialog requests go to service, which records each one and hands back the
    // queued answer instead of opening a window.
    DialogServiceScope scope(service);
    THistoryCombo combo;
    combo.setToolTip(QStringLiteral("Directories"));
    combo.AssignList({"/data/a", "/data/b", "/data/c"});
    combo.setEditText(QStringLiteral("/typed"));
    combo.show();

    // A right click in the edit field brings the control's own menu, not the edit field's.
    QLineEdit *edit = combo.lineEdit();
    ASSERT_NE(edit, nullptr);
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2), edit->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(edit, &click);
    // The menu is already open when sendEvent returns, so it does not block in a loop of its own
    // and can be found as the active popup.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QStringLiteral("pmHistory"));
    QStringList captions;
    QAction *editList = nullptr;
    for (QAction *a : menu->actions()) {
        if (!a->isSeparator())
            captions << a->text();
        if (a->objectName() == QLatin1String("pmiEditList"))
            editList = a;
    }
    EXPECT_EQ(captions, QStringList({"Edit list ...", "Cancel"}));
    ASSERT_NE(editList, nullptr);
    ASSERT_TRUE(editList->isEnabled());

    EntryAnswer edited;
    edited.Result = mrOk;
    edited.List = QStringList({"/data/c", "/data/a"});
    // Queued before the trigger, because the request is made and answered inside trigger().
    service.answerEntry(edited);
    editList->trigger();
    menu->close();
    ASSERT_EQ(service.calls().size(), 1);
    const EntryRequest &request = service.calls().front().entry;
    EXPECT_EQ(request.Dialog, EntryDialog::HistoryList);
    EXPECT_EQ(request.Title, QStringLiteral("Directories"));
    EXPECT_EQ(request.List, QStringList({"/data/a", "/data/b", "/data/c"}));
    EXPECT_TRUE(request.AllowDelete);
    EXPECT_FALSE(request.AllowEdit);
    EXPECT_EQ(request.Pos, combo.mapToGlobal(combo.rect().bottomLeft())) << "just below the control";
    EXPECT_EQ(itemsOf(combo), QStringList({"/data/c", "/data/a"}));
    EXPECT_EQ(combo.HistoryList().Strings(), QStringList({"/data/c", "/data/a"}));
    // The typed text was not an entry of the list, and replacing the list must not disturb it.
    EXPECT_EQ(combo.currentText(), QStringLiteral("/typed"));

    // Cancel leaves the list alone; an empty history offers nothing to edit.
    service.answerEntry(EntryAnswer());
    EXPECT_FALSE(combo.EditList());
    EXPECT_EQ(itemsOf(combo), QStringList({"/data/c", "/data/a"}));
    THistoryCombo empty;
    // The caller owns the menu it gets from CreatePopupMenu, hence the unique_ptr.
    std::unique_ptr<QMenu> emptyMenu(empty.CreatePopupMenu());
    EXPECT_FALSE(emptyMenu->actions().front()->isEnabled());
}

TEST(ComboHistory, AddDropsTheLastItemAtTheDropDownCountAndKeepsAPickList)
{
    QComboBox combo;
    combo.setEditable(true);
    // The number of visible rows doubles as the limit of the history, here 8.
    combo.setMaxVisibleItems(8);
    // Counting down leaves item 1 at the top and item 8 at the bottom. So item 8 is the one that
    // "new" pushes out, and item 7 ends up at index 7.
    for (int i = 8; i >= 1; --i)
        AddToComboHistory(&combo, QString("item %1").arg(i));
    ASSERT_EQ(combo.count(), 8);
    EXPECT_EQ(ComboStyle(&combo), csDropDown);
    AddToComboHistory(&combo, "new");
    EXPECT_EQ(combo.count(), 8);
    EXPECT_EQ(combo.itemText(0), "new");
    EXPECT_EQ(combo.itemText(7), "item 7");
    EXPECT_EQ(combo.currentIndex(), 0);
    // Equals item 3 apart from case, so that entry moves to the top in its new spelling and no
    // other entry is dropped.
    AddToComboHistory(&combo, "ITEM 3");
    EXPECT_EQ(combo.itemText(0), "ITEM 3");
    EXPECT_EQ(combo.count(), 8);

    QComboBox pick; // not editable: a drop-down list
    AddToComboHistory(&pick, "only");
    EXPECT_EQ(ComboStyle(&pick), csDropDownList);
    EXPECT_EQ(pick.currentText(), "only");

    QComboBox single;
    single.setEditable(true);
    AddToComboHistory(&single, "one");
    // One item is not enough for a drop-down here, whereas a THistoryCombo with a single item
    // already reports csDropDown.
    EXPECT_EQ(ComboStyle(&single), csSimple);
}

TEST(ComboHistory, SaveAndLoadThroughTheIniFileWithQuotes)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("ftp.ini");
    QComboBox combo;
    combo.setEditable(true);
    combo.addItems({"run \"a b\"", "plain", "third"});
    // The limit of 2 writes History0 and History1 and leaves out "third". Hash coding stores each
    // double quote as #, and the load below has to use the same coding to get the quotes back.
    ASSERT_FALSE(SaveComboHistory(ini, "Cmd", SectionErase::Yes, &combo, 2, QuoteCoding::Hash));
    EXPECT_EQ(ReadIniString(ini, "Cmd", "History0", ""), "run #a b#");
    EXPECT_EQ(ReadIniString(ini, "Cmd", "History2", "none"), "none");

    QComboBox loaded;
    loaded.setEditable(true);
    loaded.addItem("before");
    LoadComboHistory(dir.filePath("missing.ini"), "Cmd", &loaded, -1);
    EXPECT_EQ(itemsOf(loaded), QStringList({"before"})) << "a missing file leaves the items";
    // A load that finds its file replaces the items, so "before" is gone, and the first entry
    // becomes the current one.
    LoadComboHistory(ini, "Cmd", &loaded, -1, QuoteCoding::Hash);
    EXPECT_EQ(itemsOf(loaded), QStringList({"run \"a b\"", "plain"}));
    EXPECT_EQ(loaded.currentIndex(), 0);
    EXPECT_EQ(ComboStyle(&loaded), csDropDown);
}

// No selection and a null list both give an empty text, so a caller cannot tell the two apart.
TEST(ComboHistory, SelectedLineOfAListBox)
{
    QListWidget list;
    list.addItems({"a", "b"});
    EXPECT_EQ(GetSelectedItemText(&list), "");
    list.item(1)->setSelected(true);
    EXPECT_EQ(GetSelectedItemText(&list), "b");
    EXPECT_EQ(GetSelectedItemText(nullptr), "");
}
