/*
 * Tests THistoryList through its public methods: order and length of the entries, their mirror in
 * menus and in a string list, and saving to and loading from ini files. FakeMenu takes the place
 * of a real menu and keeps its items in a plain list, which the tests inspect after each change.
 * Menus and mirror lists are declared before the history that points to them, so they are
 * destroyed after it. Tests that need a file create it in a temporary folder of their own.
 */
#include "foundation/ini/HListBox.h"

#include "testsupport/TestSupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// A menu that records its items; radio items of one group exclude each other on check, as a
// real menu does.
class FakeMenu : public HistoryMenu
{
public:
    int itemCount() const override { return int(items.size()); }
    HistoryMenuItem item(int index) const override { return items.at(index); }
    void addItem(const HistoryMenuItem &item) override { items.append(item); }
    // Changes the flag of the given item and leaves the others alone, so a test that expects a
    // single check depends on the history clearing the old one.
    void setItemChecked(int index, bool checked) override { items[index].checked = checked; }
    void removeItem(int index) override { items.removeAt(index); }

    QStringList captions() const
    {
        QStringList result;
        for (const auto &i : items)
            result.append(i.caption);
        return result;
    }
    // Gives the first checked item, or -1 when none is checked.
    int checkedIndex() const
    {
        for (int i = 0; i < items.size(); ++i) {
            if (items[i].checked)
                return i;
        }
        return -1;
    }

    // Public, so that tests can look at captions and flags directly.
    QList<HistoryMenuItem> items;
};

HistoryMenuItem ownItem(const QString &caption)
{
    HistoryMenuItem i;
    i.caption = caption;
    return i;
}

} // namespace

TEST(HistoryList, AddStringMovesEntriesToTopAndKeepsMaxLen)
{
    THistoryList h;
    EXPECT_EQ(h.MaxLen(), 15);
    // Twenty entries into a list of 15: entry 0 to entry 4 fall off the bottom, which leaves entry
    // 19 on top and entry 5 last.
    for (int i = 0; i < 20; ++i)
        h.AddString(QStringLiteral("entry %1").arg(i));
    EXPECT_EQ(h.Count(), 15);
    EXPECT_EQ(h.Strings().first(), "entry 19");
    EXPECT_EQ(h.Strings().last(), "entry 5");

    // Differs from an existing entry just in case, so that one moves up and takes the new
    // spelling. Nothing is added, hence entry 5 is not pushed out.
    h.AddString("ENTRY 10");
    EXPECT_EQ(h.Count(), 15);
    EXPECT_EQ(h.Strings().first(), "ENTRY 10");
    // The anchors make the whole entry match, and ignoring case would also count the old spelling
    // had it stayed.
    EXPECT_EQ(h.Strings().filter(QRegularExpression("^entry 10$", QRegularExpression::CaseInsensitiveOption)).size(), 1);
    EXPECT_EQ(h.Strings().last(), "entry 5");

    // An empty text is ignored, so the top entry stays.
    h.AddString("");
    EXPECT_EQ(h.Strings().first(), "ENTRY 10");

    h.RemString("entry 19");
    EXPECT_EQ(h.IndexOf("Entry 19"), -1);
    EXPECT_EQ(h.Count(), 14);
}

TEST(HistoryList, MaxLenAcceptsOnlyOneToHundred)
{
    THistoryList h;
    for (int i = 0; i < 10; ++i)
        h.AddString(QString::number(i));
    // Values just outside 1 to 100 change neither the limit nor the entries.
    for (const int bad : {0, -1, 101}) {
        SCOPED_TRACE(bad);
        h.SetMaxLen(bad);
        EXPECT_EQ(h.MaxLen(), 15);
        EXPECT_EQ(h.Count(), 10);
    }
    // Shrinking cuts at once and from the bottom: 9 was added last and is on top, so 9 to 6
    // remain.
    h.SetMaxLen(4);
    EXPECT_EQ(h.Strings(), QStringList({"9", "8", "7", "6"}));
    h.SetMaxLen(100);
    EXPECT_EQ(h.MaxLen(), 100);
}

TEST(HistoryList, MenuCaptionsAreNumberedInHexadecimal)
{
    FakeMenu menu; // outlives the history, which detaches from it on release
    THistoryList h;
    // The default limit of 15 would drop entries before the numbering reaches two digits.
    h.SetMaxLen(20);
    // Counts down because each new entry goes on top: e1 ends at position 0 and e17 at position
    // 16.
    for (int i = 17; i >= 1; --i)
        h.AddString(QStringLiteral("e%1").arg(i));
    h.SetMenu(&menu);
    ASSERT_EQ(menu.itemCount(), 17);
    EXPECT_EQ(menu.items[0].caption, "1 e1");
    EXPECT_EQ(menu.items[9].caption, "A e10");
    EXPECT_EQ(menu.items[14].caption, "F e15");
    EXPECT_EQ(menu.items[15].caption, "10 e16");
    EXPECT_EQ(menu.items[16].caption, "11 e17");
    EXPECT_FALSE(menu.items[0].separator); // a menu without own items gets no separator
    EXPECT_EQ(menu.items[0].groupIndex, 99);

    h.SetShowHotKeys(false);
    h.AddString("R&D");
    // The ampersand is doubled because a single one in a menu caption marks the shortcut letter
    // instead of being shown.
    EXPECT_EQ(menu.items[0].caption, "1 R&&D");
    EXPECT_EQ(menu.itemCount(), 18);
}

TEST(HistoryList, EntriesFollowTheMenusOwnItemsBehindASeparator)
{
    FakeMenu menu;
    menu.addItem(ownItem("Open"));
    menu.addItem(ownItem("Save"));
    menu.addItem(ownItem("Exit"));
    THistoryList h;
    h.AddString("b");
    h.AddString("a");
    h.SetMenu(&menu);
    // Own items take indexes 0 to 2, the separator 3, and the entries start at 4.
    EXPECT_EQ(menu.captions(), QStringList({"Open", "Save", "Exit", "-", "1 a", "2 b"}));
    EXPECT_TRUE(menu.items[3].separator);

    // Found without regard to case: b is the second entry, so its menu index is 4 + 1 = 5.
    EXPECT_TRUE(h.SelectMenuItem("B"));
    EXPECT_EQ(menu.checkedIndex(), 5);
    EXPECT_FALSE(h.SelectMenuItem("zzz"));

    h.AddString("c");
    EXPECT_EQ(menu.captions(), QStringList({"Open", "Save", "Exit", "-", "1 c", "2 a", "3 b"}));
    // With no entries left the separator has to go as well.
    h.ClearAll();
    EXPECT_EQ(menu.captions(), QStringList({"Open", "Save", "Exit"}));

    // Detaching gives the menu back as it was.
    h.AddString("x");
    h.SetMenu(nullptr);
    EXPECT_EQ(menu.captions(), QStringList({"Open", "Save", "Exit"}));
}

TEST(HistoryList, RadioMenuKeepsTheCheckedEntryAcrossRebuilds)
{
    FakeMenu menu;
    THistoryList h;
    h.SetRadioMenu(true);
    h.AddString("two");
    h.AddString("one");
    h.SetMenu(&menu);
    EXPECT_TRUE(menu.items[0].radio);

    EXPECT_TRUE(h.SelectMenuItem("two"));
    EXPECT_EQ(menu.checkedIndex(), 1);
    // The new entry pushes two from index 1 to 2, and the check must move with the text, not stay
    // at the index.
    h.AddString("zero");
    EXPECT_EQ(menu.captions(), QStringList({"1 zero", "2 one", "3 two"}));
    EXPECT_EQ(menu.checkedIndex(), 2);
    EXPECT_TRUE(h.SelectMenuItem("zero"));
    EXPECT_EQ(menu.checkedIndex(), 0);
    EXPECT_FALSE(menu.items[2].checked);
}

TEST(HistoryList, ClickOnMirroredItemReportsTheEntry)
{
    FakeMenu menu;
    menu.addItem(ownItem("Own"));
    FakeMenu copy;
    THistoryList h;
    h.SetMaxLen(20);
    for (int i = 17; i >= 1; --i)
        h.AddString(QStringLiteral("e%1").arg(i));
    h.SetMenu(&menu);
    h.SetMenu2(&copy);
    // The copy gets a separator although it has no items of its own, unlike a main menu, so its
    // entries start at index 1.
    EXPECT_EQ(copy.itemCount(), 18); // separator and the entries
    EXPECT_EQ(copy.items[17].caption, "11 e17");

    QString text;
    HistoryMenu *sender = nullptr;
    int index = -1;
    h.OnAutoItemClickIndex = [&](HistoryMenu *s, int i) { sender = s; index = i; };
    // One own item, the separator, then entry 15 counted from 0: menu index 17, reported as entry
    // index 15.
    h.HistoryItemClick(&menu, 1 + 1 + 15); // "10 e16"
    EXPECT_EQ(index, 15);
    EXPECT_EQ(sender, &menu);
    EXPECT_TRUE(menu.items[17].checked);

    h.OnAutoItemClick = [&](HistoryMenu *s, const QString &t) { sender = s; text = t; };
    // Reset to show that the index handler is not called once the text handler is set too.
    index = -1;
    h.HistoryItemClick(&copy, 2); // a copy reports as the main menu
    EXPECT_EQ(text, "e2");
    EXPECT_EQ(sender, &menu);
    EXPECT_EQ(index, -1);

    // Cleared so that a wrong report from either of the next two clicks would show.
    text.clear();
    h.HistoryItemClick(&menu, 0); // the menu's own item: not an entry
    h.HistoryItemClick(&menu, 1); // the separator
    EXPECT_TRUE(text.isEmpty());
}

TEST(HistoryList, MirrorListFollowsEveryChange)
{
    QStringList mirror{"fixed 1", "fixed 2"};
    THistoryList h;
    h.AddString("a");
    // The history adds its entries behind the lines already there and from then on replaces just
    // its own part.
    h.SetStrList(&mirror);
    EXPECT_EQ(mirror, QStringList({"fixed 1", "fixed 2", "a"}));
    h.AddString("b");
    // Moves a to the top in its new case, and the mirror must show both changes.
    h.AddString("A");
    EXPECT_EQ(mirror, QStringList({"fixed 1", "fixed 2", "A", "b"}));
    h.RemString("b");
    EXPECT_EQ(mirror, QStringList({"fixed 1", "fixed 2", "A"}));
    h.ClearAll();
    EXPECT_EQ(mirror, QStringList({"fixed 1", "fixed 2"}));
    h.AddString("c");
    // Detaching takes the history's lines out again, here c, and leaves the fixed ones.
    h.SetStrList(nullptr);
    EXPECT_EQ(mirror, QStringList({"fixed 1", "fixed 2"}));
}

TEST(HistoryList, IniRoundTripKeepsASingleBlankEntry)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("hist.ini");
    THistoryList h;
    h.AddString("/home/a");
    // A lone blank is a valid entry, unlike an empty text. It is written as "?" and turned back
    // into a blank on loading.
    h.AddString(" ");
    h.AddString("C\u00E9");
    ASSERT_FALSE(h.SaveToIni(file, "Dirs", SectionErase::No));
    EXPECT_EQ(h.Strings(), QStringList({QStringLiteral("C\u00E9"), " ", "/home/a"}));

    const TMemIniFile ini(file);
    EXPECT_EQ(ini.ReadSectionValues("Dirs"),
              QStringList({QStringLiteral("History0=C\u00E9"), "History1=?", "History2=/home/a"}));
    EXPECT_EQ(ini.Encoding(), IniEncoding::Utf16LE);

    THistoryList back;
    // The lower-case section name shows that sections are found without regard to case.
    back.LoadFromIni(file, "dirs");
    EXPECT_EQ(back.Strings(), h.Strings());

    // Erase drops keys beyond the new length; without it they stay.
    h.ClearAll();
    h.AddString("only");
    // Writes History0 alone, so keys 1 and 2 of the earlier save are still there for the next
    // load.
    ASSERT_FALSE(h.SaveToIni(file, "Dirs", SectionErase::No));
    back.LoadFromIni(file, "Dirs");
    EXPECT_EQ(back.Strings(), QStringList({"only", " ", "/home/a"}));
    ASSERT_FALSE(h.SaveToIni(file, "Dirs", SectionErase::Yes));
    back.LoadFromIni(file, "Dirs");
    EXPECT_EQ(back.Strings(), QStringList({"only"}));

    // A missing file empties the list, whereas ReadHistoryFromFile leaves its list unchanged.
    back.LoadFromIni(dir.filePath("missing.ini"), "Dirs");
    EXPECT_EQ(back.Count(), 0);
}

TEST(HistoryList, LoadReadsOnlyMaxLenKeysAndSkipsGaps)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("gaps.ini");
    // History1 is empty and History2 absent, to cover both kinds of gap; History5 lies beyond the
    // limit of 5, which covers keys 0 to 4.
    kvtest::writeFile(file, "[H]\r\nHistory0=a\r\nHistory1=\r\nHistory3=c\r\nHistory4=a\r\nHistory5=f\r\n");
    THistoryList h;
    h.SetMaxLen(5);
    h.LoadFromIni(file, "H");
    // The second a stays: loading does not drop duplicates, as ReadHistory would.
    EXPECT_EQ(h.Strings(), QStringList({"a", "c", "a"}));

    // Assigned lists are cut to the limit too, keeping the first lines.
    h.AssignList({"1", "2", "3", "4", "5", "6"});
    EXPECT_EQ(h.Strings(), QStringList({"1", "2", "3", "4", "5"}));
}

TEST(HistoryList, ObjectsTravelWithTheirEntries)
{
    THistoryList h;
    h.AddStringObject("a", 1);
    h.AddStringObject("b", 2);
    // Replaces entry a together with its object, so position 0 has none now, while b moves down to
    // position 1 and keeps its 2.
    h.AddString("A");
    EXPECT_EQ(h.Strings(), QStringList({"A", "b"}));
    EXPECT_FALSE(h.Objects(0).isValid());
    EXPECT_EQ(h.Objects(1).toInt(), 2);
}
