#include "ui/widgets/HistoryCombo.h"
#include "ui/widgets/ListWidgetUtils.h"

#include "testsupport/TestSupport.h"

#include <QApplication>
#include <QComboBox>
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
    EXPECT_EQ(itemsOf(combo), QStringList({"/DATA/B", "/data/C", "/data/a"}));

    combo.SetModified(false);
    enter(combo);
    leave(combo);
    EXPECT_FALSE(combo.Modified()) << "left unchanged";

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
        file.WriteString("Dirs", "History1", "?");
        file.WriteString("Dirs", "Other", "kept unless erased");
        ASSERT_FALSE(file.UpdateFile());
    }
    {
        THistoryCombo combo;
        combo.SetIniFileName(ini);
        combo.SetIniSection("Dirs");
        combo.Loaded();
        EXPECT_EQ(itemsOf(combo), QStringList({"/first", " "}));
        combo.SetEraseSection(true);
        combo.AddItem("/second");
    }
    TMemIniFile saved(ini);
    EXPECT_EQ(saved.ReadSectionValues("Dirs"), QStringList({"History0=/second", "History1=/first", "History2=?"}));

    THistoryCombo missing;
    missing.LoadFromIni(dir.filePath("none.ini"), "Dirs");
    EXPECT_EQ(missing.IniFileName(), dir.filePath("none.ini"));
    EXPECT_EQ(missing.count(), 0);
    missing.SetIniFileName(QString()); // nothing to save on release
}

TEST(ComboHistory, AddDropsTheLastItemAtTheDropDownCountAndKeepsAPickList)
{
    QComboBox combo;
    combo.setEditable(true);
    combo.setMaxVisibleItems(8);
    for (int i = 8; i >= 1; --i)
        AddToComboHistory(&combo, QString("item %1").arg(i));
    ASSERT_EQ(combo.count(), 8);
    EXPECT_EQ(ComboStyle(&combo), csDropDown);
    AddToComboHistory(&combo, "new");
    EXPECT_EQ(combo.count(), 8);
    EXPECT_EQ(combo.itemText(0), "new");
    EXPECT_EQ(combo.itemText(7), "item 7");
    EXPECT_EQ(combo.currentIndex(), 0);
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
    EXPECT_EQ(ComboStyle(&single), csSimple);
}

TEST(ComboHistory, SaveAndLoadThroughTheIniFileWithQuotes)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("ftp.ini");
    QComboBox combo;
    combo.setEditable(true);
    combo.addItems({"run \"a b\"", "plain", "third"});
    ASSERT_FALSE(SaveComboHistory(ini, "Cmd", SectionErase::Yes, &combo, 2, QuoteCoding::Hash));
    EXPECT_EQ(ReadIniString(ini, "Cmd", "History0", ""), "run #a b#");
    EXPECT_EQ(ReadIniString(ini, "Cmd", "History2", "none"), "none");

    QComboBox loaded;
    loaded.setEditable(true);
    loaded.addItem("before");
    LoadComboHistory(dir.filePath("missing.ini"), "Cmd", &loaded, -1);
    EXPECT_EQ(itemsOf(loaded), QStringList({"before"})) << "a missing file leaves the items";
    LoadComboHistory(ini, "Cmd", &loaded, -1, QuoteCoding::Hash);
    EXPECT_EQ(itemsOf(loaded), QStringList({"run \"a b\"", "plain"}));
    EXPECT_EQ(loaded.currentIndex(), 0);
    EXPECT_EQ(ComboStyle(&loaded), csDropDown);
}

TEST(ComboHistory, SelectedLineOfAListBox)
{
    QListWidget list;
    list.addItems({"a", "b"});
    EXPECT_EQ(GetSelectedItemText(&list), "");
    list.item(1)->setSelected(true);
    EXPECT_EQ(GetSelectedItemText(&list), "b");
    EXPECT_EQ(GetSelectedItemText(nullptr), "");
}
