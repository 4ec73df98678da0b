// Removing a source folder with its backup folder, on local files: the question asked, what is
// deleted and kept (links as links), and a destination medium that is missing.
#include "taskeditor/model/TaskSession.h"

#include "EditorTestSupport.h"
#include "foundation/run/ScriptedDialogService.h"
#include "foundation/volumes/VolumePaths.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace kv;

namespace {

// Runs a real TTaskSession whose questions are answered from queues. Answers are queued before
// RemoveSelectedClick, because the call asks its questions while it runs; afterwards the tests
// read the recorded dialogs, the files on disk and the remaining sources.
class RemoveBackupFolderTest : public ::testing::Test
{
protected:
    RemoveBackupFolderTest() : scope(dialogs), session(host, editorDialogs, ini) {}

    // Sources a and b, destination "backup" with Mode; the backup folders filled by hand as a
    // run would have left them.
    void prepare(int AMode, const QString &ADest = QString())
    {
        // Starting a new task drops the sources of an earlier call, so a test can call prepare in
        // a loop and begin with two sources each time. A failed ASSERT in here leaves this helper
        // alone; the calling test goes on.
        session.ResetForNewTask();
        ASSERT_GE(session.AddDirectory(folders.path("src/a"), sdmNormal), 0);
        ASSERT_GE(session.AddDirectory(folders.path("src/b"), sdmNormal), 0);
        session.Task().Settings.Destination = ADest.isEmpty() ? folders.path("backup") : ADest;
        session.Task().Settings.DestMode = AMode;
        session.Task().Settings.DriveId = QStringLiteral("Drv?");
        // Source 0 is src/a, so this is the folder that RemoveSelectedClick takes out.
        session.Selected = 0;
    }
    // Computes the expected backup folder with GetDestDir from the task's current mode, so
    // DestMode has to be set first. The drive id must equal the one set in prepare, and the root
    // is fixed to "backup", so the result does not fit a task prepared with another destination.
    QString backupOf(const QString &ASource) const
    {
        return withoutTrailingDelimiters(GetDestDir(session.Task().Settings.DestMode, QStringLiteral("Drv?"),
                                                    folders.path("backup"), folders.path(ASource)));
    }
    // Returns the texts of one kind of dialog in the order they were shown.
    QStringList messages(ScriptedDialogService::Kind AKind = ScriptedDialogService::Kind::Message) const
    {
        QStringList list;
        for (const auto &call : dialogs.calls())
            if (call.kind == AKind)
                list << call.message.Text;
        return list;
    }

    // The order of these members matters: they are built from top to bottom, so dialogs exists
    // before scope, and host, editorDialogs and ini exist before the session that receives them.
    // They go away in reverse, the session first.
    kvtest::EditorFolders folders;
    ScriptedDialogService dialogs;
    DialogServiceScope scope;
    TStandInEditorHost host;
    kvtest::ScriptedEditorDialogs editorDialogs;
    TEditorIniState ini;
    TTaskSession session;
};

} // namespace

TEST_F(RemoveBackupFolderTest, TickedBoxDeletesTheBackupFolderAndItsLinksButNotTheirTargets)
{
    prepare(dmFullPath);
    const QString a = backupOf("src/a");
    const QString b = backupOf("src/b");
    kvtest::writeFile(a + "/one.txt", "1");
    kvtest::writeFile(a + "/deep/two.txt", "2");
    kvtest::writeFile(b + "/other.txt", "b");
    kvtest::writeFile(folders.path("outside/keep.txt"), "keep");
    QDir().mkpath(folders.path("outside/dir"));
    kvtest::writeFile(folders.path("outside/dir/inner.txt"), "inner");
    // One link to a file and one to a folder lie inside the backup and point outside it. Following
    // either while deleting would destroy keep.txt or inner.txt, which are read again at the end.
    ASSERT_TRUE(QFile::link(folders.path("outside/keep.txt"), a + "/file-link"));
    ASSERT_TRUE(QFile::link(folders.path("outside/dir"), a + "/deep/dir-link"));

    // 6 is the answer that removes the source together with its backup folder; it is queued apart
    // from the message box answers.
    editorDialogs.DelDirAnswers.enqueue(6);
    dialogs.answer(mrOk); // the report
    session.RemoveSelectedClick();

    ASSERT_EQ(editorDialogs.DelDirShown.size(), 1);
    EXPECT_EQ(editorDialogs.DelDirShown[0].first, folders.path("src/a"));
    EXPECT_EQ(editorDialogs.DelDirShown[0].second, a);
    // The four files are one.txt, deep/two.txt and the two links. The folder link counts as one
    // entry, and inner.txt behind it is not counted.
    EXPECT_EQ(messages(), QStringList{"Directory was deleted: \"" + a + "\"\r\n4 files deleted"});
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_TRUE(QFileInfo::exists(b + "/other.txt"));
    EXPECT_EQ(kvtest::readFile(folders.path("outside/keep.txt")), "keep");
    EXPECT_EQ(kvtest::readFile(folders.path("outside/dir/inner.txt")), "inner");
    // The entry of src/a is gone, so src/b moves up to position 0.
    ASSERT_EQ(session.Task().SourceDirs.size(), 1u);
    EXPECT_EQ(session.Task().SourceDirs[0]->SPath, folders.path("src/b"));
    EXPECT_EQ(session.EditStatus(), esChanged);
}

TEST_F(RemoveBackupFolderTest, AnswersOtherThanDeleteKeepTheBackup)
{
    struct Row {
        int answer;
        size_t left;
    };
    // Answer 2 cancels and leaves both sources; 1 and 7 take src/a out of the task but leave its
    // backup on disk. None of the three shows a report.
    for (const Row row : {Row{2, 2}, Row{1, 1}, Row{7, 1}}) {
        SCOPED_TRACE(row.answer);
        prepare(dmFullPath);
        kvtest::writeFile(backupOf("src/a") + "/one.txt", "1");
        editorDialogs.DelDirAnswers.enqueue(row.answer);
        session.RemoveSelectedClick();
        EXPECT_TRUE(QFileInfo::exists(backupOf("src/a") + "/one.txt"));
        EXPECT_EQ(session.Task().SourceDirs.size(), row.left);
        EXPECT_TRUE(messages().isEmpty());
    }
}

TEST_F(RemoveBackupFolderTest, SharedRootsClearingAndZipGetThePlainQuestion)
{
    struct Row {
        const char *name;
        int mode;
        bool clear;
        QString second;
    };
    // In these four situations the dialog that offers to delete the backup must not appear, even
    // though a destination is set. The plain yes/no question takes its place and touches the task
    // alone.
    const Row rows[] = {
        {"one folder for all sources", dmOneFolder, false, "src/b"},
        {"zip", dmOneZip, false, "src/b"},
        {"cleared destination", dmFullPath, true, "src/b"},
        {"overlapping sources", dmFullPath, false, "src/a/deep"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        session.ResetForNewTask();
        ASSERT_GE(session.AddDirectory(folders.path("src/a"), sdmNormal), 0);
        // A row whose folders raise no overlap question leaves this answer in the queue for a
        // later question. That does no harm, since the answers queued in this test are all mrYes.
        dialogs.answer(mrYes); // the overlap question when adding
        ASSERT_GE(session.AddDirectory(folders.path(row.second), sdmNormal), 0);
        session.Task().Settings.Destination = folders.path("backup");
        session.Task().Settings.DestMode = row.mode;
        session.Task().Settings.ClearDest = row.clear;
        session.Selected = 0;
        // The count taken before the click shows that the last recorded dialog comes from the
        // click and not from adding the folders.
        const qsizetype before = dialogs.calls().size();
        dialogs.answer(mrYes);
        session.RemoveSelectedClick();
        EXPECT_TRUE(editorDialogs.DelDirShown.isEmpty());
        EXPECT_EQ(dialogs.calls().last().message.Text, QStringLiteral("Remove selected directory from task?"));
        EXPECT_GT(dialogs.calls().size(), before);
        EXPECT_EQ(session.Task().SourceDirs.size(), 1u);
        EXPECT_TRUE(QFileInfo::exists(folders.path("backup")));
    }
}

TEST_F(RemoveBackupFolderTest, AMissingMediumIsAskedForUntilCancelThenTheRootIsNamed)
{
    const QString root = QStringLiteral(":KV-NO-SUCH-LABEL:/bk");
    prepare(dmFullPath, root);
    // Each Retry makes the session look for the medium again and ask once more; Cancel ends the
    // loop, after which the error names the root.
    dialogs.answer(mrRetry);
    dialogs.answer(mrRetry);
    dialogs.answer(mrCancel);
    editorDialogs.DelDirAnswers.enqueue(6);
    dialogs.answer(mrOk); // the error
    session.RemoveSelectedClick();
    // An empty queue proves that both retries, the Cancel and the final OK were each used by a
    // dialog.
    EXPECT_EQ(dialogs.pendingAnswers(), 0);
    const QStringList shown = messages();
    // At least three requests for the medium and the closing error are expected.
    ASSERT_GE(shown.size(), 4);
    EXPECT_EQ(shown.last(), "Directory \"" + root + "\" not found!");
    // The source leaves the task although its backup could not be reached.
    ASSERT_EQ(session.Task().SourceDirs.size(), 1u);
    EXPECT_EQ(session.Task().SourceDirs[0]->SPath, folders.path("src/b"));
}

TEST_F(RemoveBackupFolderTest, AFolderThatIsNotMountedIsAskedForAsAMedium)
{
    prepare(dmFullPath, folders.path("media/stick"));
    editorDialogs.DelDirAnswers.enqueue(6);
    dialogs.answer(mrCancel); // not ready: Cancel
    dialogs.answer(mrOk);     // the error
    session.RemoveSelectedClick();
    const QStringList shown = messages();
    // One request answered with Cancel plus the error, with no second request between them.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], "Drive \"" + folders.path("media/stick") + "\" not ready!\r\nPlease insert medium!");
    EXPECT_EQ(shown[1], "Directory \"" + folders.path("media/stick") + "\" not found!");
    EXPECT_EQ(session.Task().SourceDirs.size(), 1u);
}
