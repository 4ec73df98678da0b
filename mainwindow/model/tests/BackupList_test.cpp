/*
 * Checks the editing of the backup list and the command lines built from it. The list tests write
 * entries in a short text form, change the list in place through the tested function, and turn it
 * back into that form to compare it. The model test reads rows through item roles, and the
 * StartCommands tests resolve entries against a temporary task folder that holds two real files.
 */
#include "mainwindow/model/BackupList.h"
#include "mainwindow/model/BackupListModel.h"
#include "mainwindow/model/StartCommands.h"

#include "foundation/program/ProgramEnvironment.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// "#x" is a comment line, "!x" a missing task, anything else a task entry.
TTaskList listOf(const QStringList &ANames)
{
    TTaskList list;
    for (const QString &n : ANames) {
        if (n.startsWith(u'#'))
            list << TTaskListEntry{n.mid(1), true, false};
        else if (n.startsWith(u'!'))
            list << TTaskListEntry{n.mid(1), false, true};
        else
            list << TTaskListEntry{n, false, false};
    }
    return list;
}

// The reverse of listOf(), with the same prefixes, so an expected list also checks the comment and
// missing marks.
QStringList namesOf(const TTaskList &AList)
{
    QStringList names;
    for (const TTaskListEntry &e : AList)
        names << (e.IsComment ? u'#' + e.Name : e.Missing ? u'!' + e.Name : e.Name);
    return names;
}

// Comment lines keep their rows and split the list into runs that are sorted separately. "a" comes
// before "B", so case is ignored, and a missing task is sorted by its plain name.
TEST(BackupListTest, SortsEachRunBetweenCommentLines)
{
    struct Row {
        QStringList in, out;
    } rows[] = {
        {{"b", "a", "#comment", "d", "c"}, {"a", "b", "#comment", "c", "d"}},
        {{"#z", "B", "a", "#y"}, {"#z", "a", "B", "#y"}},
        {{"!b", "a"}, {"a", "!b"}},
        {{}, {}},
        {{"#only"}, {"#only"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.in.join(u',').toStdString());
        TTaskList list = listOf(r.in);
        SortBetweenComments(list);
        EXPECT_EQ(namesOf(list), r.out);
    }
}

// A selected block that already touches the end stays put, and the rest still moves: Up with {0,
// 1, 3} leaves a and b and brings d from row 3 to 2. FirstMoved is the lowest new row of an entry
// that moved, here 2, or -1 when nothing moved.
TEST(BackupListTest, MovesEverySelectedEntryOnePlaceAndStopsAtTheEnds)
{
    struct Row {
        TMoveDirection dir;
        QList<int> selected;
        QStringList out;
        QList<int> selection;
        int first;
    } rows[] = {
        {TMoveDirection::Up, {1, 3}, {"b", "a", "d", "c", "e"}, {0, 2}, 0},
        {TMoveDirection::Up, {0, 1, 3}, {"a", "b", "d", "c", "e"}, {0, 1, 2}, 2},
        {TMoveDirection::Up, {0, 1}, {"a", "b", "c", "d", "e"}, {0, 1}, -1},
        {TMoveDirection::Down, {3, 4}, {"a", "b", "c", "d", "e"}, {3, 4}, -1},
        {TMoveDirection::Down, {1, 4}, {"a", "c", "b", "d", "e"}, {2, 4}, 2},
        {TMoveDirection::Down, {0, 1}, {"c", "a", "b", "d", "e"}, {1, 2}, 1},
    };
    for (const Row &r : rows) {
        TTaskList list = listOf({"a", "b", "c", "d", "e"});
        const TMoveResult result = MoveSelected(list, r.selected, r.dir);
        EXPECT_EQ(namesOf(list), r.out);
        EXPECT_EQ(result.Selection, r.selection);
        EXPECT_EQ(result.FirstMoved, r.first);
    }
}

// The new current row is the lowest removed one, limited to the last row left: removing 1 and 3
// gives 1, removing 2 and 3 leaves two rows and gives 1. An empty list gives -1. The selection may
// be unsorted, and row 7 of four removes nothing but still yields 3.
TEST(BackupListTest, RemovesTheSelectionAndNamesTheNextCurrentRow)
{
    struct Row {
        QList<int> selected;
        QStringList out;
        int current;
    } rows[] = {
        {{1, 3}, {"a", "c"}, 1},
        {{3, 2}, {"a", "b"}, 1},
        {{0, 1, 2, 3}, {}, -1},
        {{7}, {"a", "b", "c", "d"}, 3},
    };
    for (const Row &r : rows) {
        TTaskList list = listOf({"a", "b", "c", "d"});
        EXPECT_EQ(RemoveSelected(list, r.selected), r.current);
        EXPECT_EQ(namesOf(list), r.out);
    }
}

// The start row is included and the search does not wrap: "mail" from 2 finds row 3, from 4, just
// past the end, nothing. Comment lines are searched too.
TEST(BackupListTest, SearchFindsTextWithoutCaseFromAPosition)
{
    const TTaskList list = listOf({"Docs", "#Mail things", "photos", "MAIL"});
    struct Row {
        const char *text;
        int from, expected;
    } rows[] = {{"mail", 0, 1}, {"mail", 2, 3}, {"mail", 4, -1}, {"o", 0, 0}, {"xyz", 0, -1}};
    for (const Row &r : rows)
        EXPECT_EQ(FindEntry(list, QString::fromLatin1(r.text), r.from), r.expected) << r.text << r.from;
}

TEST(BackupListTest, AddsRelativeToTheTaskFolderAndMovesAListedTaskToTheTop)
{
    TTaskList list = listOf({"a.buj", "#c", "!b.buj"});
    EXPECT_EQ(AddBackupTask(list, "/t/", "/t/new.buj"), 0);
    EXPECT_EQ(AddBackupTask(list, "/t/", "/elsewhere/x.buj", 2), 2);
    // b.buj was listed as missing; adding it moves that entry to the top without the mark instead
    // of listing it twice.
    EXPECT_EQ(AddBackupTask(list, "/t/", "/t/b.buj"), 0);
    // Row 3 is asked for and 2 comes back: a.buj already stands in row 2, and taking it out first
    // shifts the target up by one.
    EXPECT_EQ(AddBackupTask(list, "/t/", "/t/a.buj", 3), 2);
    EXPECT_EQ(namesOf(list), (QStringList{"b.buj", "new.buj", "a.buj", "/elsewhere/x.buj", "#c"}));
    InsertComment(list, 1, "==> more");
    EXPECT_EQ(namesOf(list)[1], "#==> more");
    EXPECT_EQ(CurrentTaskRow(list, "/t/", "/t/a.buj"), 3);
    // An unlisted task falls back to row 0, which is a task here; a list of comments alone has no
    // row to offer and gives -1.
    EXPECT_EQ(CurrentTaskRow(list, "/t/", "/t/gone.buj"), 0);
    EXPECT_EQ(CurrentTaskRow(listOf({"#a", "#b"}), "/t/", ""), -1);
}

TEST(BackupListTest, ModelShowsMissingTasksMarked)
{
    TTaskList list = listOf({"#head", "!gone.buj", "here.buj"});
    TBackupListModel model(list);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_TRUE(model.data(model.index(0), TBackupListModel::IsCommentRole).toBool());
    // The suffix belongs to the display text only; the entry's name stays "gone.buj".
    EXPECT_EQ(model.data(model.index(1), Qt::DisplayRole).toString(), "gone.buj (not found)");
    EXPECT_TRUE(model.data(model.index(1), TBackupListModel::MissingRole).toBool());
    EXPECT_EQ(model.data(model.index(2), Qt::DisplayRole).toString(), "here.buj");
}

class StartCommandsTest : public ::testing::Test
{
protected:
    // Points the task folder at this test's own directory, with the trailing slash, so that bare
    // list names resolve to the files written here.
    void SetUp() override
    {
        ChangeProgramEnvironment([this](TProgramEnvironment &e) { e.TaskDir = m_dir.path() + u'/'; });
        kvtest::writeFile(m_dir.filePath("one.buj"), "x");
        kvtest::writeFile(m_dir.filePath("two words.buj"), "x");
    }
    QTemporaryDir m_dir;
};

// "one" gets its extension and folder added. With true as the last argument files that do not
// exist are left out; with false "gone" is returned as a full path. Comments are skipped either
// way.
TEST_F(StartCommandsTest, SelectedFilesSkipCommentsAndMissingFiles)
{
    const TTaskList list = listOf({"one", "#comment", "two words.buj", "gone"});
    const QString one = m_dir.filePath("one.buj"), two = m_dir.filePath("two words.buj");
    EXPECT_EQ(SelectedTaskFiles(list, {0, 1, 2, 3}, true), (QStringList{one, two}));
    EXPECT_EQ(SelectedTaskFiles(list, {1, 3}, false), (QStringList{m_dir.filePath("gone.buj")}));
    EXPECT_EQ(SelectedTaskFiles(list, {1}, true), QStringList());
}

// An argument is quoted as a whole when it contains a space, so the quote stands before -ini: and
// not before the path. The flag selects -prompt:delay when true, -prompt:wait when false.
TEST_F(StartCommandsTest, CommandLinesCarryTheBatchOptionsAndQuotedFiles)
{
    EXPECT_EQ(SequenceCommandLine("/usr/bin/kelvex", "/h/Kelvex.ini", false, {"/t/a.buj", "/t/b c.buj"}),
              "/usr/bin/kelvex -force -noaction -prompt:wait -ini:/h/Kelvex.ini -hide /t/a.buj \"/t/b c.buj\"");
    EXPECT_EQ(BatchCommandLine("/my progs/kelvex", "/h/my ini/Kelvex.ini", true),
              "\"/my progs/kelvex\" -force -noaction -prompt:delay \"-ini:/h/my ini/Kelvex.ini\" -hide");
    // Commas separate the files here, so a comma in a name forces quotes just as a space does.
    EXPECT_EQ(SchedulerArgument({"/t/a.buj", "/t/b,c.buj", "/t/d e.buj"}),
              "/t/a.buj,\"/t/b,c.buj\",\"/t/d e.buj\"");
    // Unlike the command line, Tasks quotes every file, even one without a space.
    const TMultiShortcut s = MultiShortcut("/t/a.buj", {"/t/a.buj", "/t/d e.buj"});
    EXPECT_EQ(s.Name, "Kv-Bu-a");
    EXPECT_EQ(s.Description, "Backup: a, d e");
    EXPECT_EQ(s.Tasks, "\"/t/a.buj\" \"/t/d e.buj\"");
    EXPECT_EQ(RunChoiceText(3), "3 backup tasks selected\r\nChoose how to run the backups:");
    EXPECT_EQ(TaskNotFoundText("/t/x.buj"), "File\r\n\"/t/x.buj\"\r\nnot found!");
}

} // namespace
