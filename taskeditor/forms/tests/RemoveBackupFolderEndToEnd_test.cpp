// Removing a source folder with its backup after real runs of kelvex: on a local destination and
// on a local pyftpdlib server. The other source's backup stays, links are removed as links, and
// the questions fall back to the plain one where deleting could reach more than the folder.
#include "taskeditor/model/TaskSession.h"

#include "foundation/program/ProgramEnvironment.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/run/ScriptedDialogService.h"
#include "foundation/volumes/VolumePaths.h"
#include "shell/tests/KelvexTestSupport.h"
#include "taskeditor/model/tests/EditorTestSupport.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Three sources with one file each make it possible to remove one and still check that the backup
// of another is untouched.
class RemoveBackupEndToEnd : public kvtest::KelvexHome
{
protected:
    void SetUp() override
    {
        KelvexHome::SetUp();
        ChangeProgramEnvironment([this](TProgramEnvironment &e) { e.TaskDir = path("tasks/"); });
        // Both %1 places take the same name, so "a" gives src/a/a.txt with the content "a".
        for (const char *name : {"a", "b", "c"})
            kvtest::writeFile(path(QStringLiteral("src/%1/%1.txt").arg(QLatin1String(name))), name);
    }
    QStringList sources() const { return {path("src/a"), path("src/b"), path("src/c")}; }
    void backUp(const QString &ATask)
    {
        const Run r = run(iniArgs() + QStringList{"-force", "-prompt:quiet", ATask});
        ASSERT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err);
    }
    // Removes entry AIndex of the task with the answer AAnswer; the messages shown.
    QStringList removeEntry(TTaskSession &ASession, int AIndex, int AAnswer)
    {
        // The click runs the whole removal before it returns, so the choice of entry and both
        // answers have to be set up first. The number of earlier calls is noted so that just the
        // messages of this removal are returned.
        ASession.Selected = AIndex;
        editorDialogs.DelDirAnswers.enqueue(AAnswer);
        const qsizetype before = dialogs.calls().size();
        // This answers the message that reports the result of the deletion.
        dialogs.answer(mrOk);
        ASession.RemoveSelectedClick();
        QStringList shown;
        for (qsizetype i = before; i < dialogs.calls().size(); ++i)
            shown << dialogs.calls()[i].message.Text;
        return shown;
    }

    // The sessions and the dialog scope are locals of the tests and refer to these objects, which
    // live in the fixture and so outlast them.
    ScriptedDialogService dialogs;
    TStandInEditorHost host;
    kvtest::ScriptedEditorDialogs editorDialogs;
    TEditorIniState ini;
};

} // namespace

TEST_F(RemoveBackupEndToEnd, LocalBackupFolderGoesTheOthersStayAndLinksAreRemovedAsLinks)
{
    DialogServiceScope scope(dialogs);
    const QString task = backupTask("rm.buj", sources(), path("dest"), [](BackupTask &t) { t.Settings.DestMode = dmSepDrives; });
    backUp(task);
    TTaskSession session(host, editorDialogs, ini);
    ASSERT_TRUE(session.LoadTask(task));
    const QString driveId = session.Task().Settings.DriveId;
    // The folder name comes from GetDestDir with the drive id of the loaded task, so the test does
    // not repeat the naming rule. The trailing delimiter goes because the messages show the folder
    // without one.
    const auto folderOf = [&](const char *AName) {
        return withoutTrailingDelimiters(GetDestDir(dmSepDrives, driveId, path("dest"), path("src/") + QLatin1String(AName)));
    };
    // Unless the folder exists now, the later check that it is gone would pass without any
    // deletion.
    ASSERT_TRUE(QFileInfo::exists(folderOf("a") + "/a.txt")) << qPrintable(files(path("dest")).join('\n'));

    EXPECT_EQ(removeEntry(session, 0, 6), QStringList{"Directory was deleted: \"" + folderOf("a") + "\"\r\n1 file deleted"});
    EXPECT_EQ(editorDialogs.DelDirShown.last(), qMakePair(path("src/a"), folderOf("a")));
    EXPECT_FALSE(QFileInfo::exists(folderOf("a")));

    // Both link targets lie outside the destination, so a deletion that followed a link would
    // destroy keep.txt.
    kvtest::writeFile(path("outside/keep.txt"), "keep");
    ASSERT_TRUE(QFile::link(path("outside/keep.txt"), folderOf("c") + "/link.txt"));
    ASSERT_TRUE(QFile::link(path("outside"), folderOf("c") + "/dir-link"));
    // With "a" removed, the entries are "b" and "c", so index 1 is "c". The 3 deleted files are
    // c.txt and the two links; the content behind dir-link is not counted.
    EXPECT_EQ(removeEntry(session, 1, 6), QStringList{"Directory was deleted: \"" + folderOf("c") + "\"\r\n3 files deleted"});
    EXPECT_FALSE(QFileInfo::exists(folderOf("c")));
    EXPECT_EQ(kvtest::readFile(path("outside/keep.txt")), "keep");

    QStringList left = files(path("dest"));
    // Other files in the destination are left out of the count, so the one remaining .txt file has
    // to be b.txt.
    left.removeIf([](const QString &f) { return !f.endsWith(".txt"); });
    EXPECT_EQ(left.size(), 1) << qPrintable(left.join('\n'));
    EXPECT_TRUE(QFileInfo::exists(folderOf("b") + "/b.txt"));
    ASSERT_EQ(session.Task().SourceDirs.size(), 1u);
    EXPECT_EQ(session.Task().SourceDirs[0]->SPath, path("src/b"));
}

TEST_F(RemoveBackupEndToEnd, OneFolderForAllSourcesGetsThePlainQuestion)
{
    DialogServiceScope scope(dialogs);
    const QString task = backupTask("one.buj", sources(), path("dest"));
    backUp(task);
    TTaskSession session(host, editorDialogs, ini);
    ASSERT_TRUE(session.LoadTask(task));
    session.Selected = 0;
    // The plain question is a normal message, so its answer goes to the dialog service and not to
    // the queue used by removeEntry.
    dialogs.answer(mrYes);
    session.RemoveSelectedClick();
    EXPECT_TRUE(editorDialogs.DelDirShown.isEmpty());
    EXPECT_EQ(dialogs.calls().last().message.Text, QStringLiteral("Remove selected directory from task?"));
    // Yes takes the entry out of the task but leaves the backup alone: the files of all three
    // sources are still there.
    EXPECT_EQ(files(path("dest")).filter(".txt").size(), 3);
}

TEST_F(RemoveBackupEndToEnd, FtpBackupFolderIsDeletedOnTheServerButNeverTheRoot)
{
    DialogServiceScope scope(dialogs);
    kvtest::FtpTestServer server;
    kvtest::FtpTestServer::Options options;
    ASSERT_TRUE(server.start(options)) << qPrintable(server.why());
    // The two tasks made here differ in name and folder alone. An empty folder stands for the root
    // of the server.
    const auto ftpTask = [&](const QString &AName, const QString &AFolder) {
        return backupTask(AName, sources(), QString(), [&](BackupTask &t) {
            t.Settings.BuFtp = true;
            TFtpParams &p = t.Settings.FtpPar;
            p.Host = server.host();
            p.Port = server.port();
            p.Username = server.user();
            p.Password = server.password().toUtf8();
            p.Directory = AFolder;
            p.Passive = true;
            p.ConnAttempts = 2;
            p.SecureMode = 0;
            t.Settings.DestMode = dmFullPath;
        });
    };
    const QString task = ftpTask("ftp.buj", "backup");
    backUp(task);
    const QString base = server.root() + "/backup";
    // The server runs locally, so its files can be checked on disk under its root, without going
    // through FTP.
    const auto folderOf = [&](const char *AName) {
        return withoutTrailingDelimiters(GetDestDir(dmFullPath, QString(), base, path("src/") + QLatin1String(AName)));
    };
    ASSERT_TRUE(QFileInfo::exists(folderOf("a") + "/a.txt")) << qPrintable(files(server.root()).join('\n'));
    kvtest::writeFile(server.root() + "/keep.txt", "keep");
    // The link sits inside the folder to be deleted and points to a file outside it, which has to
    // survive.
    ASSERT_TRUE(QFile::link(server.root() + "/keep.txt", folderOf("a") + "/link.txt"));

    TTaskSession session(host, editorDialogs, ini);
    ASSERT_TRUE(session.LoadTask(task));
    const QString shown = "/backup" + path("src/a");
    // The 2 files are a.txt and link.txt. The message shows the folder with a leading slash,
    // whereas the question was given "backup" without one, as it stands in the task.
    EXPECT_EQ(removeEntry(session, 0, 6), QStringList{"Directory was deleted: \"" + shown + "\"\r\n2 files deleted"});
    EXPECT_EQ(editorDialogs.DelDirShown.last().second, "backup" + path("src/a"));
    EXPECT_FALSE(QFileInfo::exists(folderOf("a")));
    EXPECT_EQ(kvtest::readFile(server.root() + "/keep.txt"), "keep");
    EXPECT_TRUE(QFileInfo::exists(folderOf("b") + "/b.txt"));
    EXPECT_TRUE(QFileInfo::exists(folderOf("c") + "/c.txt"));

    // With the server's root as the folder only the plain question is asked.
    const QString rootTask = ftpTask("ftp-root.buj", QString());
    // This task was not run. The backup made by the first one lies below the same root, so b.txt
    // would be lost if the root were deleted.
    TTaskSession atRoot(host, editorDialogs, ini);
    ASSERT_TRUE(atRoot.LoadTask(rootTask));
    atRoot.Selected = 0;
    // The list already holds the question from the first removal, so the test compares sizes
    // instead of expecting an empty list.
    const qsizetype offered = editorDialogs.DelDirShown.size();
    dialogs.answer(mrYes);
    atRoot.RemoveSelectedClick();
    EXPECT_EQ(editorDialogs.DelDirShown.size(), offered);
    EXPECT_EQ(dialogs.calls().last().message.Text, QStringLiteral("Remove selected directory from task?"));
    EXPECT_TRUE(QFileInfo::exists(folderOf("b") + "/b.txt"));
}
