/*
 * Checks the history lists behind input fields, first as plain string lists and then as numbered
 * keys in an INI section. The in-memory helpers change the list they are given, keep the newest
 * text on top and compare without regard to letter case. Writing stores entry 0, 1, 2 and so on
 * under a common key prefix, and reading collects them again into the caller's list, so several
 * tests write with one routine and check with the other or with TMemIniFile. Files live in a
 * temporary folder owned by the test.
 */
#include "foundation/ini/ListUtils.h"

#include "testsupport/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

TEST(ListUtils, AddToHistoryListPutsTextOnTop)
{
    struct Row {
        const char *name;
        QStringList before;
        QString text;
        int max;
        QStringList after;
    };
    // Moving a text that is already present frees its old place, so a full list loses nothing. A
    // new text pushes out one entry at most: a list of four with a limit of 3 stays at four and is
    // not cut down to the limit.
    const Row rows[] = {
        {"new text", {"a", "b"}, "c", 50, {"c", "a", "b"}},
        {"present in other case moves up in new case", {"a", "Bee", "c"}, "BEE", 50, {"BEE", "a", "c"}},
        {"already first takes new case", {"abc", "d"}, "ABC", 50, {"ABC", "d"}},
        {"full list drops last", {"1", "2", "3"}, "4", 3, {"4", "1", "2"}},
        {"over-full list drops only one", {"1", "2", "3", "4"}, "5", 3, {"5", "1", "2", "3"}},
        {"present in full list drops nothing", {"1", "2", "3"}, "3", 3, {"3", "1", "2"}},
        {"empty text", {"a"}, "", 50, {"a"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QStringList list = row.before;
        AddToHistoryList(list, row.text, row.max);
        EXPECT_EQ(list, row.after);
    }
    QStringList many;
    for (int i = 0; i < 60; ++i)
        AddToHistoryList(many, QString::number(i));
    // Without a third argument the limit is HistoryLength. The 60 numbers must be more than that
    // for the cap to show; the last one added, 59, ends up first.
    EXPECT_EQ(many.size(), HistoryLength);
    EXPECT_EQ(many.first(), "59");
}

TEST(ListUtils, RemoveFromListIgnoresLetterCase)
{
    QStringList list{"One", "Two"};
    RemoveFromList(list, "two");
    RemoveFromList(list, "");
    // Removing a text that is not in the list changes nothing.
    RemoveFromList(list, "three");
    EXPECT_EQ(list, QStringList({"One"}));
}

TEST(ListUtils, QuotesSurviveAsHashMarks)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("cmd.ini");
    const QStringList commands{"\"/usr/bin/my tool\" -x", "plain", "a#b"};
    ASSERT_FALSE(WriteHistoryToFile(file, "Commands", "Cmd", SectionErase::No, commands, QuoteCoding::Hash));
    // Reads the section without any decoding to show what is really stored: the quotes have become
    // hash marks.
    EXPECT_EQ(TMemIniFile(file).ReadSectionValues("Commands"),
              QStringList({"Cmd0=#/usr/bin/my tool# -x", "Cmd1=plain", "Cmd2=a#b"}));

    QStringList back;
    ReadHistoryFromFile(file, "Commands", "Cmd", back, QuoteCoding::Hash);
    // The coding cannot tell a hash mark that was there before from a coded quote, so a#b comes
    // back as a"b. It suits texts in which hash marks do not matter.
    EXPECT_EQ(back, QStringList({"\"/usr/bin/my tool\" -x", "plain", "a\"b"}));

    ReadHistoryFromFile(file, "Commands", "Cmd", back, QuoteCoding::None);
    // The entries replace those of the previous read instead of being added to them; with None the
    // stored hash marks come back as they are.
    EXPECT_EQ(back, QStringList({"#/usr/bin/my tool# -x", "plain", "a#b"}));
}

TEST(ListUtils, ReadHistoryKeepsListWhenSectionIsMissingAndDropsDuplicates)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("h.ini");
    kvtest::writeFile(file, "[Masks]\r\nHistory0=*.txt\r\nHistory1=\r\nHistory2=*.TXT\r\nHistory3=*.doc\r\n"
                            "History4=*.pdf\r\n[Empty]\r\n");
    QStringList list{"keep me"};
    // A missing section, like a missing file below, leaves the caller's list alone, so defaults
    // put in beforehand survive.
    ReadHistoryFromFile(file, "Other", "", list);
    EXPECT_EQ(list, QStringList({"keep me"}));
    ReadHistoryFromFile(dir.filePath("missing.ini"), "Masks", "", list);
    EXPECT_EQ(list, QStringList({"keep me"}));

    ReadHistoryFromFile(file, "Empty", "", list);
    EXPECT_TRUE(list.isEmpty()); // the section exists: the list is emptied

    ReadHistoryFromFile(file, "masks", "", list, 4);
    // The limit of 4 counts the keys looked at, not the entries kept. History0 to History3 are
    // read, the empty one and the *.TXT that repeats *.txt are skipped, and two remain; History4
    // is not reached.
    EXPECT_EQ(list, QStringList({"*.txt", "*.doc"}));
    ReadHistoryFromFile(file, "masks", "", list);
    EXPECT_EQ(list, QStringList({"*.txt", "*.doc", "*.pdf"}));
}

TEST(ListUtils, WriteHistoryWritesAtMostCountLinesAndCanErase)
{
    QTemporaryDir dir;
    TMemIniFile ini(dir.filePath("w.ini"));
    ini.WriteString("S", "History7", "old");
    WriteHistory(ini, "S", "", SectionErase::No, {"a", "b", "c"}, 2);
    // Without erasing, History7 stays although it is not part of the new list, and the count of 2
    // leaves out c.
    EXPECT_EQ(ini.ReadSectionValues("S"), QStringList({"History7=old", "History0=a", "History1=b"}));
    WriteHistory(ini, "S", "", SectionErase::Yes, {"x"});
    // Erasing clears the section before writing, so a shorter list leaves no old entries behind
    // it.
    EXPECT_EQ(ini.ReadSectionValues("S"), QStringList({"History0=x"}));

    const IniWriteError error =
        WriteHistoryToFile(dir.filePath("no/dir/w.ini"), "S", "", SectionErase::No, {"a"});
    EXPECT_TRUE(error);
    EXPECT_TRUE(error.message.startsWith("Error writing to \""));
}
