#include "taskeditor/model/TaskSession.h"
#include "taskeditor/model/PickedFiles.h"

#include "EditorTestSupport.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/ScriptedDialogService.h"
#include "foundation/text/StringUtils.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using namespace kv;

namespace {

// Members are built in declaration order, and that order matters: dialogs must exist before scope
// receives it, and host, editorDialogs and ini before session does. Destruction runs the other
// way, so session goes first, while everything handed to it is still alive.
class TaskSessionTest : public ::testing::Test
{
protected:
    TaskSessionTest() : scope(dialogs), session(host, editorDialogs, ini) {}

    // A saved task with the folders a and b of the source tree.
    QString savedTask(const QString &name = QStringLiteral("t.buj"))
    {
        // Starts from an empty task, so that a second call in the same test does not add its
        // folders to those of the first. The checks in this helper are EXPECT and not ASSERT
        // because a fatal assertion can only be used in a function returning void.
        session.ResetForNewTask();
        EXPECT_GE(session.AddDirectory(folders.path("src/a"), sdmNormal), 0);
        EXPECT_GE(session.AddDirectory(folders.path("src/b"), sdmNormal), 0);
        // Needed before saving: a task without a destination is stopped by a message, as the test
        // of the failing checks shows.
        session.Task().Settings.Destination = folders.path("backup");
        const QString file = folders.tasks() + u'/' + name;
        session.SaveNewTask(file);
        // Callers rely on ending in esSaved. A test that needs unsaved edits sets esChanged
        // itself.
        EXPECT_EQ(session.EditStatus(), esSaved);
        return file;
    }
    EntryAnswer fileAnswer(const QString &file)
    {
        // Text and List carry the same path, so the answer serves a dialog whose result is read as
        // one string as well as one read as a list.
        EntryAnswer answer;
        answer.Result = mrOk;
        answer.Text = file;
        answer.List = {file};
        return answer;
    }
    QString lastMessage() const
    {
        // Walks back from the newest call and skips calls of another kind, so a file or password
        // dialog shown after a message does not hide it. The index is signed: with no calls it
        // starts at -1 and the loop does not run.
        for (qsizetype i = dialogs.calls().size() - 1; i >= 0; --i) {
            if (dialogs.calls()[i].kind == ScriptedDialogService::Kind::Message)
                return dialogs.calls()[i].message.Text;
        }
        // A null string means that no message was shown, which then fails any comparison with an
        // expected text.
        return QString();
    }

    kvtest::EditorFolders folders;
    ScriptedDialogService dialogs;
    DialogServiceScope scope;
    TStandInEditorHost host;
    kvtest::ScriptedEditorDialogs editorDialogs;
    TEditorIniState ini;
    TTaskSession session;
};

} // namespace

TEST_F(TaskSessionTest, SaveQuestionAnswers)
{
    // The result tells the caller how to go on: 0 after saving or after dropping the edits of a
    // task with a file, 1 when a task without a file is dropped, 2 when the user wants to stay.
    // Only the 0 rows end in esSaved; with 1 and 2 the task still counts as changed.
    struct Row {
        bool named;
        TModalResult answer;
        int result;
        TEditStatus after;
    };
    const Row rows[] = {
        {true, mrNo, 0, esSaved},      // changes dropped from a task with a file
        {false, mrNo, 1, esChanged},   // a new task without file dropped
        {true, mrCancel, 2, esChanged},
        {false, mrCancel, 2, esChanged},
        {true, mrYes, 0, esSaved},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.named) + " " + std::to_string(int(row.answer)));
        if (row.named)
            savedTask();
        else
            session.ResetForNewTask();
        // Both branches need this, since the question is asked only for a changed task.
        session.SetEditStatus(esChanged);
        dialogs.answer(row.answer);
        // The number of calls so far is also the index of the next one, so calls()[before] is the
        // first dialog this pass opens. The ASSERT below protects that access when no dialog came.
        const qsizetype before = dialogs.calls().size();
        EXPECT_EQ(session.AskSaveChanges(), row.result);
        ASSERT_GT(dialogs.calls().size(), before);
        const ScriptedDialogService::Call &question = dialogs.calls()[before];
        EXPECT_EQ(question.message.DlgType, mdtConfirmYesNo);
        EXPECT_EQ(question.message.DefaultButton, mbYes) << "Enter keeps the edits";
        EXPECT_EQ(session.EditStatus(), row.after);
        // A leftover answer would be taken by the first question of the next row and shift all
        // later ones.
        EXPECT_EQ(dialogs.pendingAnswers(), 0);
    }
    // Nothing changed: no question at all.
    const qsizetype asked = dialogs.calls().size();
    session.SetEditStatus(esSaved);
    EXPECT_EQ(session.AskSaveChanges(), 0);
    EXPECT_EQ(dialogs.calls().size(), asked);
}

TEST_F(TaskSessionTest, YesOnATaskWithoutDestinationStaysWhenTheChecksFail)
{
    session.ResetForNewTask();
    ASSERT_GE(session.AddDirectory(folders.path("src/a"), sdmNormal), 0);
    // Answers are used up in the order they are queued. Yes starts a save, the save finds no
    // destination and shows its own message, and Cancel there turns the whole call into 2, so the
    // caller must not go on and discard the task.
    dialogs.answer(mrYes);     // save?
    dialogs.answer(mrCancel);  // "Please select a destination directory"
    EXPECT_EQ(session.AskSaveChanges(), 2);
    EXPECT_EQ(lastMessage(), QStringLiteral("Please select a destination directory for your backup!"));
}

TEST_F(TaskSessionTest, ReadOnlyTaskGoesThroughSaveAs)
{
    const QString file = savedTask();
    // Takes the write permission away after the task has been saved, so the session meets a file
    // it could write a moment ago.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    session.SetEditStatus(esChanged);
    const QString copy = folders.tasks() + QStringLiteral("/copy.buj");
    dialogs.answer(mrOk);  // the read-only information
    dialogs.answerEntry(fileAnswer(copy));
    EXPECT_TRUE(session.SaveTaskClick());
    EXPECT_EQ(lastMessage(), QStringLiteral("The loaded task file is read only, save task using another name!"));
    // After the detour the session belongs to the copy, so a later plain save goes there and not
    // back to the read-only file.
    EXPECT_EQ(session.ActTaskName, copy);
    EXPECT_TRUE(QFileInfo::exists(copy));
    EXPECT_EQ(host.ListedTasks.first(), copy);
}

TEST_F(TaskSessionTest, OverwritePassword)
{
    // The second pass works on the same path. savedTask has to write it anew, because the first
    // pass leaves backup/new in it and the check for an unchanged destination would otherwise read
    // that value.
    for (const bool right : {true, false}) {
        SCOPED_TRACE(right);
        const QString file = savedTask();
        // The password is put into the file by writing the task directly and then loading it, so
        // the session knows it as the password of the file on disk and not just as an edit.
        session.Task().Settings.TaskPwd = QByteArray("Guard");
        ASSERT_TRUE(session.Task().WriteTaskFile(file));
        ASSERT_TRUE(session.LoadTask(file));
        session.Task().Settings.Destination = folders.path("backup/new");
        session.SetEditStatus(esChanged);
        // The wrong answer differs only in the case of one letter, which shows that the comparison
        // is case-sensitive.
        dialogs.answerPassword(mrOk, right ? QStringLiteral("Guard") : QStringLiteral("guard"));
        EXPECT_EQ(session.SaveTaskClick(), right);
        EXPECT_EQ(session.EditStatus(), right ? esSaved : esChanged);
        TMemIniFile written(file);
        // Compares two truth values: with the right password the file must hold the new
        // destination, with the wrong one it must not. Reading the file itself catches a save that
        // reports failure but has already written.
        EXPECT_EQ(written.ReadString(QStringLiteral("Global"), QStringLiteral("Destination"), QString()) ==
                      folders.path("backup/new"),
                  right);
        if (!right) {
            EXPECT_EQ(lastMessage(), QStringLiteral("Unauthorized attempt to overwrite the taskfile!"));
        }
    }
}

TEST_F(TaskSessionTest, SaveAsRepointsTheAutomaticBackupsThatUseTheTask)
{
    for (const TModalResult answer : {mrYes, mrNo}) {
        const QString file = savedTask();
        // Slots are counted from 0 here and from 1 in the message: slots 2 and 11 hold the task
        // and are reported as 3,12. Slot 5 runs another task and has to stay untouched whatever
        // the answer is.
        host.Slots = {{2, file}, {11, file}, {5, folders.tasks() + "/other.buj"}};
        const QString renamed = folders.tasks() + QStringLiteral("/renamed.buj");
        dialogs.answerEntry(fileAnswer(renamed));
        dialogs.answer(answer);
        // Saving succeeds with both answers. No only leaves the slots on the old file.
        EXPECT_TRUE(session.SaveTaskAs(true));
        EXPECT_EQ(lastMessage(), QStringLiteral("The task \"t.buj\" is used for automatic backup 3,12.\r\n"
                                                "Do you want to replace it by the new task \"renamed.buj\"?"));
        EXPECT_EQ(host.Slots[2], answer == mrYes ? renamed : file);
        EXPECT_EQ(host.Slots[11], answer == mrYes ? renamed : file);
        EXPECT_EQ(host.Slots[5], folders.tasks() + "/other.buj");
    }
}

TEST_F(TaskSessionTest, ImportAppendsAndExportWritesOnlyTheTickedFolders)
{
    // Both tasks hold src/a and src/b, so the import brings in folders the open task already has.
    // They are kept as entries of their own: 2 + 2 = 4.
    const QString other = savedTask(QStringLiteral("other.buj"));
    const QString file = savedTask();
    ASSERT_TRUE(session.LoadTask(file));
    dialogs.answerEntry(fileAnswer(other));
    session.ImportClick();
    EXPECT_EQ(session.Task().SourceDirs.size(), 4u);
    EXPECT_EQ(session.EditStatus(), esChanged);

    const QString exported = folders.tasks() + QStringLiteral("/exported.buj");
    // The ticks are indexes from 0 into the four folders. Index 1 is the src/b of the open task;
    // counted from 1 it would be src/a, and the check of Dir000 below would fail.
    editorDialogs.Ticks.enqueue(QList<int>{1, 3});
    dialogs.answerEntry(fileAnswer(exported));
    session.ExportClick();
    // Reads the export through a separate parser, so a mistake shared by the program's own reader
    // and writer cannot cancel out. The two ticked folders are numbered anew as Dir000 and Dir001
    // instead of keeping 1 and 3, hence no Dir002.
    const QJsonObject sections = QJsonDocument::fromJson(kvtest::iniSectionsByPython(exported)).object();
    EXPECT_TRUE(sections.contains(QStringLiteral("Dir001")));
    EXPECT_FALSE(sections.contains(QStringLiteral("Dir002")));
    EXPECT_EQ(sections[QStringLiteral("Dir000")].toObject()[QStringLiteral("Source")].toString(), folders.path("src/b"));
    EXPECT_EQ(session.ActTaskName, file);  // the editor stays on its task

    // Nothing ticked: nothing written.
    QFile::remove(exported);
    editorDialogs.Ticks.enqueue(QList<int>{});
    session.ExportClick();
    EXPECT_EQ(lastMessage(), QStringLiteral("No directories selected!"));
    // Tells something only because the result of the first export was removed above.
    EXPECT_FALSE(QFileInfo::exists(exported));
}

TEST_F(TaskSessionTest, RecentListDropsAMissingFileWithItsMessage)
{
    // Fills the list with task0.buj to task24.buj, of which only task3.buj gets a file on disk.
    for (int i = 0; i < 25; ++i)
        ini.TaskList.AddString(QStringLiteral("task%1.buj").arg(i));
    const QString file = savedTask(QStringLiteral("task3.buj"));
    // Saving a task whose name is already listed leaves the count at 25.
    EXPECT_EQ(ini.TaskList.Count(), 25);
    // The list holds bare names. The message shows that the session looks them up in the tasks
    // folder, and the entry is dropped along with it: 25 - 1 = 24.
    session.LoadFromList(QStringLiteral("task7.buj"));
    EXPECT_EQ(lastMessage(), QStringLiteral("File\r\n\"") + folders.tasks() + QStringLiteral("/task7.buj\"\r\nnot found!"));
    EXPECT_EQ(ini.TaskList.IndexOf(QStringLiteral("task7.buj")), -1);
    EXPECT_EQ(ini.TaskList.Count(), 24);
    // savedTask left task3.buj open, so without the reset the name check below would pass even if
    // nothing was loaded.
    session.ResetForNewTask();
    // Given without its extension, the name still finds task3.buj, and the entry at the head of
    // the list is the full file name.
    session.LoadFromList(QStringLiteral("task3"));
    EXPECT_EQ(session.ActTaskName, file);
    EXPECT_EQ(ini.TaskList.Strings().first(), QStringLiteral("task3.buj"));
}

TEST_F(TaskSessionTest, AFileThatCannotBeReadKeepsTheTaskShown)
{
    const QString file = savedTask();
    const QString bad = folders.tasks() + QStringLiteral("/random.buj");
    QByteArray noise;
    // Fixed noise, the same on every run: the bytes begin 13, 252, 235. As 7919 is odd, each byte
    // value comes up once in every 256 steps, so zeros and control characters are among them.
    for (int i = 0; i < 4096; ++i)
        noise.append(char((i * 7919 + 13) % 256));
    kvtest::writeFile(bad, noise);
    session.Task().Settings.Destination = folders.path("backup/changed");
    session.SetEditStatus(esChanged);
    dialogs.answer(mrNo);  // drop the changes
    dialogs.answerEntry(fileAnswer(bad));
    session.OpenTaskDialog(folders.tasks());
    EXPECT_TRUE(lastMessage().startsWith(QStringLiteral("The file is no task file"))) << lastMessage().toStdString();
    // The name, the folders and the settings must all survive, so a load may replace the task only
    // once the file has proved readable.
    EXPECT_EQ(session.ActTaskName, file);
    EXPECT_EQ(session.Task().SourceDirs.size(), 2u);
    // Even the edits given up with No are still there, because the load that should have replaced
    // them failed.
    EXPECT_EQ(session.Task().Settings.Destination, folders.path("backup/changed"));
}

TEST_F(TaskSessionTest, HandWrittenUtf8TaskWithCommentsLoads)
{
    const QString file = folders.tasks() + QStringLiteral("/hand.buj");
    // Has what the program's own files need not have: UTF-8 without a byte order mark, bare line
    // feeds, and comment lines starting with both ; and #. None of the comments may end up as a
    // key or disturb the section after it.
    kvtest::writeFile(file, ("; written by hand\n[Global]\nDestination=" + folders.path("backup").toUtf8()
                             + "\nDestMode=1\nDirCount=1\n# the folder\n[Dir000]\nSource=" + folders.path("src/a").toUtf8()
                             + "\n"));
    ASSERT_TRUE(session.LoadTask(file));
    ASSERT_EQ(session.Task().SourceDirs.size(), 1u);
    EXPECT_EQ(session.Task().SourceDirs[0]->SPath, folders.path("src/a"));
    // The title uses the file name without folder and extension.
    EXPECT_EQ(session.TaskNameText(), QStringLiteral("Backup task: hand"));
    EXPECT_EQ(session.EditStatus(), esSaved);
}

TEST_F(TaskSessionTest, DroppedFilesAndAFolder)
{
    session.ResetForNewTask();
    kvtest::writeFile(folders.path("src/b/one.txt"), "1");
    kvtest::writeFile(folders.path("src/b/two words.txt"), "22");
    kvtest::writeFile(folders.path("src/b/three.txt"), "333");
    // Three names become two entries: the two files share a folder and are gathered into one entry
    // for src/b, while the dropped folder gets its own. The folder stands between the files, so
    // the gathering cannot depend on them being neighbours.
    session.DropNames({folders.path("src/b/one.txt"), folders.path("src/a"), folders.path("src/b/two words.txt")});
    const TSourceDirs &dirs = session.Task().SourceDirs;
    ASSERT_EQ(dirs.size(), 2u);
    // The order of the two entries is left open. The one made from files is recognised by its mode
    // sdmFiles.
    const TExtensionList &files = dirs[0]->SubDirMode == sdmFiles ? *dirs[0] : *dirs[1];
    const TExtensionList &folder = dirs[0]->SubDirMode == sdmFiles ? *dirs[1] : *dirs[0];
    EXPECT_EQ(folder.SPath, folders.path("src/a"));
    EXPECT_EQ(files.SPath, folders.path("src/b"));
    EXPECT_EQ(files.FFilter.Mode(), fmInclude);
    EXPECT_EQ(PickedFiles(files.FFilter), (QStringList{"one.txt", "two words.txt"}));
    // three.txt lies in the same folder but was not dropped, so the entry must not take the whole
    // folder. The space in the other name must not split it into two patterns either.
    EXPECT_FALSE(files.FFilter.MatchesFilter(QStringLiteral("three.txt")));
    EXPECT_EQ(files.ICount, 2);
    EXPECT_EQ(session.EditStatus(), esChanged);
}

TEST_F(TaskSessionTest, OverlapQuestionAndMissingFolders)
{
    session.ResetForNewTask();
    // AddDirectory returns the index of the new entry, here 0, and -1 when nothing was added.
    ASSERT_EQ(session.AddDirectory(folders.path("src/a/deep"), sdmNormal), 0);
    dialogs.answer(mrNo);
    // The overlap is found in this direction too, where the new folder is the parent of one
    // already listed. The message counts entries from 1, so index 0 appears as entry 1.
    EXPECT_EQ(session.AddDirectory(folders.path("src"), sdmNormal), -1);
    EXPECT_EQ(lastMessage(), QStringLiteral("Overlapping directories:\r\n") + folders.path("src")
                                 + QStringLiteral("\r\noverlaps existing entry 1:\r\n") + folders.path("src/a/deep")
                                 + QStringLiteral("\r\n=> Add directory anyway?"));
    EXPECT_EQ(session.AddDirectory(folders.path("missing"), sdmNormal), -1);
    EXPECT_EQ(lastMessage(), QStringLiteral("Directory \"") + folders.path("missing") + QStringLiteral("\" not found!"));
    // Neither the declined nor the missing folder may leave an entry behind.
    EXPECT_EQ(session.Task().SourceDirs.size(), 1u);
}

TEST_F(TaskSessionTest, ResetCountMarksTheTaskChanged)
{
    savedTask();
    // The reset goes back to 1, not to 0. savedTask ends in esSaved, so the changed status checked
    // below comes after that.
    session.Task().Settings.BackupCount = 9;
    dialogs.answer(mrYes);
    session.ResetCountClick();
    EXPECT_EQ(session.Task().Settings.BackupCount, 1);
    EXPECT_EQ(session.EditStatus(), esChanged);
}

TEST_F(TaskSessionTest, DestinationIsCleanedBeforeTheOverlapCheck)
{
    savedTask();
    // The check rewrites the setting in place: the doubled slash is folded and the trailing slash
    // and space are cut, so "//set /" ends as "/set".
    session.Task().Settings.Destination = folders.path("backup") + QStringLiteral("//set /");
    EXPECT_TRUE(session.CheckDestination());
    EXPECT_EQ(session.Task().Settings.Destination, folders.path("backup") + QStringLiteral("/set"));
    session.Task().Settings.DestMode = dmFullPath;
    // Lies inside src/a, which is a source of the saved task, so a backup would write into the
    // tree it is reading.
    session.Task().Settings.Destination = folders.path("src/a/deep");
    EXPECT_FALSE(session.CheckDestination());
    // The message names the two folders.
    EXPECT_TRUE(lastMessage().startsWith(
        QStringLiteral("Overlapping of source and destination directories is not allowed!\r\nSource directory: ")))
        << lastMessage().toStdString();
    EXPECT_TRUE(lastMessage().endsWith(QStringLiteral("\r\nDestination directory: ") + folders.path("src/a/deep")))
        << lastMessage().toStdString();
}

TEST_F(TaskSessionTest, OrderSortingAndRemoval)
{
    session.ResetForNewTask();
    // AddDirectory refuses a folder that does not exist, so src/c is created first.
    QDir().mkpath(folders.path("src/c"));
    for (const char *dir : {"src/b", "src/c", "src/a"})
        ASSERT_GE(session.AddDirectory(folders.path(QString::fromLatin1(dir)), sdmNormal), 0);
    // Shows the order by the last part of each path, read afresh from the session at each call.
    const auto order = [this] {
        QStringList names;
        for (const auto &dir : session.Task().SourceDirs)
            names.append(QFileInfo(dir->SPath).fileName());
        return names.join(u',');
    };
    EXPECT_EQ(order(), QStringLiteral("b,c,a")); // each added after the selected one
    // The folder added last, src/a, is the selected one at index 2. Sorting brings it to the front
    // and the selection follows the entry, not the index.
    session.SetSortDirs(true);
    EXPECT_EQ(order(), QStringLiteral("a,b,c"));
    EXPECT_EQ(session.Selected, 0);               // a stays selected
    session.MoveSelected(1);                      // moving switches sorting off
    EXPECT_FALSE(session.SortDirs);
    EXPECT_EQ(order(), QStringLiteral("b,a,c"));
    EXPECT_EQ(session.Selected, 1);
    session.MoveSelected(-1);
    session.MoveSelected(-1);                     // the first cannot move up
    EXPECT_EQ(order(), QStringLiteral("a,b,c"));
    dialogs.answer(mrNo);
    session.RemoveSelectedClick();
    EXPECT_EQ(order(), QStringLiteral("a,b,c"));
    EXPECT_EQ(lastMessage(), QStringLiteral("Remove selected directory from task?"));
    // Index 2 is c. After its removal two entries are left and 2 would point past the end, so the
    // selection falls back to 1.
    session.Selected = 2;
    dialogs.answer(mrYes);
    session.RemoveSelectedClick();
    EXPECT_EQ(order(), QStringLiteral("a,b"));
    EXPECT_EQ(session.Selected, 1);               // the last entry when the index is gone
}

TEST_F(TaskSessionTest, NewTaskThroughTheWizard)
{
    const QString old = savedTask();
    session.Task().Settings.Destination = folders.path("dest");
    int shown = 0;
    TBackupTask seen;
    int answer = ModalResultNumber(mrCancel);
    TBackupTask result;
    // Stands in for the wizard and captures the locals by reference, so each step below only
    // changes answer or result before calling NewTask. It records the task it was given before
    // changing it, and hands data back only with Yes, as its argument is also its output.
    session.ShowWizard = [&](TBackupTask &ATask) {
        ++shown;
        seen = ATask;
        if (answer == ModalResultNumber(mrYes))
            ATask = result;
        return answer;
    };
    // cancelled: the task shown stays
    EXPECT_EQ(session.NewTask(folders.path("dest"), false, TFtpParams()), ModalResultNumber(mrCancel));
    EXPECT_EQ(seen.TargetDir, folders.path("dest")) << "the wizard starts with the editor's destination";
    EXPECT_EQ(session.ActTaskName, old);
    // configure by hand: the empty task
    answer = ModalResultNumber(mrNo);
    EXPECT_EQ(session.NewTask(QString(), false, TFtpParams()), ModalResultNumber(mrNo));
    EXPECT_TRUE(session.ActTaskName.isEmpty());
    EXPECT_TRUE(session.Task().SourceDirs.empty());
    // done: folders added, the task saved, the slot handed on
    answer = ModalResultNumber(mrYes);
    // The wizard's record names the file itself, so the session can save without asking for a
    // name.
    result.NewTaskName = folders.tasks() + QStringLiteral("/wizard.buj");
    result.TargetDir = folders.path("dest");
    result.DirList = ListToCommaText({folders.path("src/a"), folders.path("src/b")});
    result.TargetMode = dmOneFolder;
    result.Options = BackupOptionBit(boVerify);
    // AutoNr is the slot that receives the task: the host must get exactly one automatic task, and
    // slot 2 must name the new file.
    result.AutoNr = 2;
    result.AutoMode = asLogon;
    EXPECT_EQ(session.NewTask(QString(), false, TFtpParams()), ModalResultNumber(mrYes));
    EXPECT_EQ(session.ActTaskName, result.NewTaskName);
    EXPECT_TRUE(QFileInfo::exists(result.NewTaskName));
    EXPECT_EQ(session.Task().SourceDirs.size(), 2u);
    EXPECT_EQ(session.Task().Settings.DestMode, dmOneFolder);
    EXPECT_TRUE(session.Task().Settings.Verify);
    ASSERT_EQ(host.AutoTasks.size(), 1);
    EXPECT_EQ(host.Slots[2], result.NewTaskName);
    EXPECT_EQ(host.AutoTasks[0].AutoMode, asLogon);
    // without the wizard "New" gives the empty task
    session.ShowWizard = nullptr;
    EXPECT_EQ(session.NewTask(QString(), false, TFtpParams()), ModalResultNumber(mrNo));
    // Counts the cancelled, the manual and the finished run. The last NewTask must not have called
    // the wizard.
    EXPECT_EQ(shown, 3);
    EXPECT_TRUE(session.ActTaskName.isEmpty());
}

// Local and FTP destinations each have their program default for the copy buffer; a task at one
// default takes the other's with the destination, a size chosen for the task stays, and a
// cancelled FTP dialog leaves the local settings as they were.
TEST_F(TaskSessionTest, CopyBufferFollowsTheDestinationKind)
{
    const TKvCopySettings &program = ProgramEnvironment()->ProgramSettings.CopySettings;
    // With equal defaults the switch between them could not be seen and the test would pass
    // without proving anything.
    ASSERT_NE(program.BufferSize, program.FTPBufferSize);
    session.ResetForNewTask();
    // Bound after the reset and used to the end, so the checks below see what the session changes
    // in its own settings.
    TBackupTaskSettings &s = session.Task().Settings;
    s.TaskBufferSize = program.BufferSize;
    // Unlike a queued answer, this result stays in force until it is set again, which is why the
    // two later calls in a row need only one assignment.
    editorDialogs.FtpResult = false;
    EXPECT_FALSE(session.EditFtpDestination());
    EXPECT_FALSE(s.BuFtp);
    EXPECT_EQ(s.TaskBufferSize, program.BufferSize) << "cancelled: nothing changes";
    editorDialogs.FtpResult = true;
    ASSERT_TRUE(session.EditFtpDestination());
    EXPECT_TRUE(s.BuFtp);
    EXPECT_EQ(s.TaskBufferSize, program.FTPBufferSize);
    ASSERT_TRUE(session.EditFtpDestination()); // editing the server again keeps the FTP size
    EXPECT_EQ(s.TaskBufferSize, program.FTPBufferSize);
    session.SetLocalDestination();
    EXPECT_FALSE(s.BuFtp);
    EXPECT_EQ(s.TaskBufferSize, program.BufferSize);

    // Counts as a size of its own only while it differs from both program defaults, since a task
    // at a default is moved to the other one.
    s.TaskBufferSize = 1024 * 1024;
    ASSERT_TRUE(session.EditFtpDestination());
    EXPECT_EQ(s.TaskBufferSize, 1024 * 1024) << "a size chosen for the task stays";
    session.SetLocalDestination();
    EXPECT_EQ(s.TaskBufferSize, 1024 * 1024);
}
