#include "taskeditor/model/EditorSchedules.h"

#include "EditorTestSupport.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/run/ScriptedDialogService.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

class EditorSchedulesTest : public ::testing::Test
{
protected:
    EditorSchedulesTest() : scope(dialogs), session(host, editorDialogs, ini) {}

    // Leaves the session on a task with one source, src/a, and the destination backup, saved under
    // the returned path. A test can put that path into a host slot to make the task count as
    // scheduled.
    QString savedTask(const QString &name = QStringLiteral("daily.buj"))
    {
        session.ResetForNewTask();
        EXPECT_GE(session.AddDirectory(folders.path("src/a"), sdmNormal), 0);
        session.Task().Settings.Destination = folders.path("backup");
        const QString file = folders.tasks() + u'/' + name;
        session.SaveNewTask(file);
        return file;
    }

    // The order of these members matters. The folders come first because their constructor points
    // the program's task directory at the temporary one, and the session comes last because it is
    // given host, editorDialogs and ini; it is also destroyed before them.
    kvtest::EditorFolders folders;
    ScriptedDialogService dialogs;
    DialogServiceScope scope;
    TStandInEditorHost host;
    kvtest::ScriptedEditorDialogs editorDialogs;
    TEditorIniState ini;
    TTaskSession session;
};

} // namespace

// "Time schedule": the save condition, then Add or Edit when the task has a slot already.
TEST_F(EditorSchedulesTest, TimeScheduleAddsEditsOrDoesNothing)
{
    struct Row {
        const char *what;
        bool saved;          // the task has its file
        bool changed;        // unsaved changes; the save question answered Cancel
        bool hasSlot;        // slot 3 runs the task already
        int choice;          // Add 0, Edit 1, cancel -1 (only with a slot)
        bool closes;
        QList<bool> prompts; // AddSchedule calls: whether each was to ask
        QList<int> shown;    // slots the page was asked to show
    };
    const Row rows[] = {
        {"unsaved new task", false, false, false, -1, false, {}, {}},
        {"save question cancelled", true, true, false, -1, false, {}, {}},
        {"no slot yet: the host asks", true, false, false, -1, true, {true}, {0}},
        {"Add beside the existing slot, no second question", true, false, true, 0, true, {false}, {0}},
        {"Edit shows the existing slot", true, false, true, 1, true, {}, {3}},
        {"choice cancelled", true, false, true, -1, false, {}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The host lives through all rows, so slots and records of the row before would spoil the
        // comparison.
        host.Slots.clear();
        host.AddPrompts.clear();
        host.ShownSlots.clear();
        if (row.saved) {
            const QString file = savedTask();
            if (row.hasSlot)
                host.Slots[3] = file;
        } else {
            session.ResetForNewTask();
        }
        // The status is set after savedTask, so the task has its file and unsaved changes on top
        // of it.
        if (row.changed) {
            session.SetEditStatus(esChanged);
            dialogs.answer(mrCancel);
        }
        if (row.hasSlot)
            dialogs.answer(row.choice);
        EXPECT_EQ(AutoScheduleClick(session), row.closes);
        EXPECT_EQ(host.AddPrompts, row.prompts);
        EXPECT_EQ(host.ShownSlots, row.shown);
        // An answer left over means that an expected question was not asked, and the next row
        // would receive it.
        EXPECT_EQ(dialogs.pendingAnswers(), 0);
    }
    // The last call belongs to the last row, so that row has to stay one that reaches the choice
    // between Add and Edit.
    const ScriptedDialogService::Call &choice = dialogs.calls().last();
    ASSERT_EQ(choice.kind, ScriptedDialogService::Kind::Select);
    EXPECT_EQ(choice.select.Caption,
              QStringLiteral("This task has already a time schedule!\r\nAdd new or edit existing time schedule?"));
    EXPECT_EQ(choice.select.Title, QStringLiteral("Backup task: daily.buj"));
    EXPECT_EQ(choice.select.Buttons.size(), 2);
}

TEST_F(EditorSchedulesTest, SlotListAndSeveralTaskNames)
{
    EXPECT_EQ(AutoTaskListText(host), QString());
    host.Slots = {{0, QStringLiteral("/t/weekly.buj")}, {2, QStringLiteral("/t/my docs.buj")}};
    // Slots count from 0 but are shown from 1, so slot 2 reads as 3. Folder and extension are
    // dropped.
    EXPECT_EQ(AutoTaskListText(host), QStringLiteral("\"1: weekly\",\"3: my docs\""));

    const TMultiShortcutNames names =
        MultiShortcutNames({QStringLiteral("/t/a.b.buj"), QStringLiteral("/t/photos.buj")});
    // Only the last extension goes, so a.b.buj gives a.b. The first task names the shortcut, while
    // the description lists both.
    EXPECT_EQ(names.Name, QStringLiteral("Kv-Bu-a.b"));
    EXPECT_EQ(names.Description, QStringLiteral("Backup: a.b, photos"));

    EntryAnswer picked;
    picked.Result = mrOk;
    picked.List = {QStringLiteral("/t/a.buj"), QStringLiteral("/t/b.buj")};
    dialogs.answerEntry(picked);
    EXPECT_EQ(ChooseShortcutTasks(folders.tasks()), picked.List);
    const auto &request = dialogs.calls().last().entry;
    EXPECT_TRUE(request.MultiSelect);
    EXPECT_EQ(request.Title, QStringLiteral("Select one or more backup tasks for desktop shortcut"));
    EXPECT_EQ(request.Text, folders.tasks());
    EntryAnswer cancelled;
    cancelled.Result = mrCancel;
    dialogs.answerEntry(cancelled);
    EXPECT_TRUE(ChooseShortcutTasks(folders.tasks()).isEmpty());
}

// The verify presets' inputs come from the task; the zip names for the day given.
TEST_F(EditorSchedulesTest, VerifyInputsFromTheTask)
{
    savedTask();
    TBackupTaskSettings &s = session.Task().Settings;
    s.DestMode = dmZipRootDirs;
    s.BackupCount = 7;
    s.ZipName.clear();
    // A fixed day makes the default zip name predictable.
    const QDate day(2031, 2, 3);
    TVerifyInputs in = VerifyInputsOf(session.Task(), day, QStringLiteral("/home/u"));
    EXPECT_EQ(in.Dest, folders.path("backup"));
    EXPECT_EQ(in.Method, dmZipRootDirs);
    // Only the start is compared, which leaves open what follows the folder.
    EXPECT_TRUE(in.FirstSource.startsWith(folders.path("src/a"))) << qPrintable(in.FirstSource);
    EXPECT_EQ(in.ZipName, QStringLiteral("KV-Zip-2031-02-03.zip"));
    EXPECT_EQ(in.RootZipTail, QString());
    EXPECT_EQ(in.DefaultDir, QStringLiteral("/home/u"));
    EXPECT_FALSE(in.DriveFolder.isEmpty());
    // A name of the task's own replaces the dated one, and its part from the hyphen on becomes the
    // tail. With a zip per root folder, the source a and the tail -part give backup/a-part.zip.
    s.ZipName = QStringLiteral("mine-part");
    in = VerifyInputsOf(session.Task(), day, QString());
    EXPECT_EQ(in.ZipName, QStringLiteral("mine-part.zip"));
    EXPECT_EQ(in.RootZipTail, QStringLiteral("-part"));
    EXPECT_EQ(VerifyPresetFor(in, DefaultDriveRoot()).Backup, folders.path("backup/a-part.zip"));
}
