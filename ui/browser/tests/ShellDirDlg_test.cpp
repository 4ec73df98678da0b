/*
 * Checks the folder chooser on two levels: first the plain rules for history, opening place and
 * tree deletion, then the dialog itself. The dialog tests run on a fixture that builds a small
 * system below a temporary folder, writes a mount table for it, and installs a mount provider and
 * a scripted dialog service globally before the test body creates a dialog. Questions are
 * therefore answered from a prepared script, and messages are read back from the recorded calls.
 * Most dialog tests call Prepare and Confirm without a modal loop; the last one runs the real loop
 * and drives it with timers queued beforehand.
 */
#include "ui/browser/ShellDirDlg.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/run/ScriptedDialogService.h"
#include "platform/MountTable.h"
#include "ui/widgets/NxButtons.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace kv;

TEST(ShellDirDlgRules, HistoryKeepsFifteenNewestFirst)
{
    QStringList history;
    // An empty folder must leave no entry, or the combo box would offer a blank line.
    AddToDirHistory(history, QString());
    EXPECT_TRUE(history.isEmpty());
    // Sixteen distinct folders against a limit of fifteen: adding /data/15 pushes out /data/0, so
    // /data/1 ends up last.
    for (int i = 0; i < 16; ++i)
        AddToDirHistory(history, QStringLiteral("/data/%1").arg(i));
    ASSERT_EQ(history.size(), 15);
    EXPECT_EQ(history.first(), "/data/15");
    EXPECT_EQ(history.last(), "/data/1");  // the oldest went
    // /data/7 is already held, so it must move rather than be inserted: the size stays 15 and no
    // other entry drops out.
    AddToDirHistory(history, "/data/7");
    EXPECT_EQ(history.size(), 15);
    EXPECT_EQ(history.first(), "/data/7");
    EXPECT_EQ(history.count("/data/7"), 1);
    RemoveFromDirHistory(history, "/data/7");
    EXPECT_FALSE(history.contains("/data/7"));
}

TEST(ShellDirDlgRules, WhereTheTreeOpens)
{
    QTemporaryDir tmp;
    const QString docs = tmp.filePath("Documents");
    QDir().mkpath(docs);
    // Each row gives the wanted folder, the default folder and the expected root and path. The
    // existing folder is passed with a trailing slash and expected without one, because tree paths
    // carry none.
    const struct {
        const char *name;
        QString dir, home;
        TDirRoot root;
        QString path;
    } rows[] = {
        {"nothing: desktop", {}, {}, TDirRoot::Desktop, {}},
        {"home when no folder", {}, tmp.path(), TDirRoot::Computer, tmp.path()},
        {"existing folder", docs + "/", {}, TDirRoot::Computer, docs},
        {"missing folder: documents", tmp.filePath("gone"), {}, TDirRoot::Computer, docs},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const TDirStart start = ChooseDirStart(row.dir, row.home, docs);
        EXPECT_EQ(start.Root, row.root);
        EXPECT_EQ(start.Path, row.path);
    }
    // The leading double slash alone marks a network path, so no mounted share is needed here. A
    // plain local path such as /home has no share to translate and gives an empty result.
    EXPECT_TRUE(IsNetworkFolder("//server/share/x"));
    EXPECT_TRUE(NetworkPathToLocal("/home").isEmpty());
}

TEST(ShellDirDlgRules, DeleteFolderTreeCountsFoldersAndFiles)
{
    QTemporaryDir tmp;
    const QString base = tmp.filePath("old");
    QDir().mkpath(base + "/a/b");
    QDir().mkpath(base + "/c");
    // Four files on three levels, one of them hidden: a listing that skipped hidden entries would
    // leave /a/b non-empty, and its removal would fail.
    for (const char *name : {"/f1", "/a/f2", "/a/b/.hidden", "/c/ro"}) {
        QFile f(base + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // On Linux, deleting a file needs write permission on its folder, not on the file, so this one
    // must go without counting as an error.
    QFile::setPermissions(base + "/c/ro", QFile::ReadOwner);
    // The link points to the parent of the tree being deleted. It has to be removed as a plain
    // entry, which makes five files with the four above; following it would delete the whole
    // temporary folder.
    ASSERT_TRUE(QFile::link(tmp.path(), base + "/link"));  // never followed
    int dirs = 0, files = 0, errors = 0;
    DeleteFolderTree(base, QString(), true, dirs, files, errors);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(dirs, 4);  // three subfolders and the folder itself
    EXPECT_EQ(files, 5);
    EXPECT_FALSE(QFileInfo::exists(base));
    EXPECT_TRUE(QFileInfo::exists(tmp.path()));

    QDir().mkpath(base + "/keep");
    dirs = files = errors = 0;
    // Without RemoveBase the content goes but the folder stays, so just "keep" is counted.
    DeleteFolderTree(base, QString(), false, dirs, files, errors);
    EXPECT_EQ(dirs, 1);
    EXPECT_TRUE(QFileInfo(base).isDir());
}

namespace {

// A mount table with the root file system, a labelled USB stick and an NFS share, all below a
// temporary folder.
class ShellDirDlg : public ::testing::Test
{
protected:
    // Folders, links and the mount table are written first and the provider is created from them
    // afterwards. Both globals are set before the test body runs, so a dialog built there already
    // sees the fake system.
    void SetUp() override
    {
        root = tmp.filePath("sys");
        stick = tmp.filePath("media/BACKUP");
        nfs = tmp.filePath("net/export");
        for (const QString &dir : {root + "/home/ada/Documents/Taxes", root + "/home/ada/Pictures", stick + "/2026",
                                   nfs + "/shared", tmp.filePath("by-label"), tmp.filePath("devices/sdb/sdb1"), tmp.filePath("block")})
            QDir().mkpath(dir);
        // sysfs: /sys/class/block/sdb1 links to the partition below its disk.
        write(tmp.filePath("devices/sdb/removable"), "1\n");
        // The removable flag sits in the disk's folder, one level above the partition. The stick
        // shows as removable only when the lookup goes from sdb1 up to sdb.
        write(tmp.filePath("devices/sdb/sdb1/partition"), "1\n");
        QFile::link(tmp.filePath("devices/sdb/sdb1"), tmp.filePath("block/sdb1"));
        write(root + "/home/ada/Documents/notes.txt", "n");
        write(root + "/home/ada/Documents/old.zip", "PK");
        // The link's name carries the label and its target names the device. The target need not
        // exist on the machine running the test.
        QFile::link("/dev/sdb1", tmp.filePath("by-label/BACKUP"));
        // The proc line is there to be left out: it is neither a disk nor a network file system.
        // The four paths are filled in by a single arg call, so a percent sign inside a path could
        // not be taken for a placeholder.
        const QString table = QStringLiteral("1 0 8:1 / %1 rw - ext4 /dev/sda1 rw\n"
                                             "2 1 8:17 / %2 rw - vfat /dev/sdb1 rw\n"
                                             "3 1 0:50 / %3 rw - nfs4 server:/export rw\n"
                                             "4 1 0:20 / %4/proc rw - proc proc rw\n")
                                  .arg(root, stick, nfs, root);
        write(tmp.filePath("mountinfo"), table.toUtf8());
        sys::MountProvider::Sources sources;
        sources.mountInfo = tmp.filePath("mountinfo");
        sources.byLabel = tmp.filePath("by-label");
        sources.byUuid = tmp.filePath("by-uuid");
        sources.sysClassBlock = tmp.filePath("block");
        // This folder is never created, so the NFS mount stays the sole entry under "Network".
        sources.gvfs = tmp.filePath("gvfs");
        provider = std::make_unique<sys::MountProvider>(sources);
        sys::setMountProvider(provider.get());
        setDialogService(&dialogs);
    }
    // Both globals point at members of the fixture. They are taken back here because the members
    // are destroyed right after TearDown.
    void TearDown() override
    {
        setDialogService(nullptr);
        sys::setMountProvider(nullptr);
    }
    // Returns void because ASSERT_TRUE leaves the function with a plain return. A failed open
    // therefore ends this helper, not the calling test.
    static void write(const QString &name, const QByteArray &data)
    {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    // Declared first and so destroyed last, after the provider that reads from it. GoogleTest
    // builds a new fixture for each test, so no folder is shared between tests.
    QTemporaryDir tmp;
    QString root, stick, nfs;
    std::unique_ptr<sys::MountProvider> provider;
    ScriptedDialogService dialogs;
};

} // namespace

TEST_F(ShellDirDlg, ComputerAndNetworkListTheMountTable)
{
    const QList<TDirTopItem> computer = ComputerItems();
    ASSERT_EQ(computer.size(), 2);
    EXPECT_EQ(computer[0].Path, root);
    EXPECT_EQ(computer[1].Path, stick);
    // The label comes from the by-label link and the suffix from the disk's removable flag.
    EXPECT_EQ(computer[1].Text, "BACKUP (" + stick + ") - removable");
    EXPECT_TRUE(computer[1].Removable);
    const QList<TDirTopItem> network = NetworkItems();
    ASSERT_EQ(network.size(), 1);
    EXPECT_EQ(network[0].Path, nfs);
    // A folder below the mount point counts as network too, not just the mount point itself.
    EXPECT_TRUE(IsNetworkFolder(nfs + "/shared"));
    EXPECT_FALSE(IsNetworkFolder(root + "/home"));
}

TEST_F(ShellDirDlg, OpensTheFolderAndConfirmsItWithASlash)
{
    TShellDirDialog dialog;
    const QString docs = root + "/home/ada/Documents";
    // The trailing slash is dropped for the tree and the combo box; Confirm puts it back.
    dialog.Prepare("Choose", false, true, true, QString(), docs + "/");
    EXPECT_EQ(dialog.Root(), TDirRoot::Computer);
    EXPECT_TRUE(dialog.spbComputer->Down());
    EXPECT_EQ(dialog.TreePath(), docs);
    EXPECT_EQ(dialog.cbxSelectedDir->currentText(), docs);
    EXPECT_TRUE(dialog.btbOK->isEnabled());
    EXPECT_TRUE(dialog.laVolHint->text().contains(" free of "));
    EXPECT_FALSE(dialog.spbHome->isVisible() && dialog.isVisible());

    // Typed folders: an existing one is shown and enables OK, a missing one disables it.
    dialog.cbxSelectedDir->setEditText(stick + "/2026");
    EXPECT_EQ(dialog.TreePath(), stick + "/2026");
    EXPECT_TRUE(dialog.btbOK->isEnabled());
    dialog.cbxSelectedDir->setEditText(stick + "/2027");
    EXPECT_FALSE(dialog.btbOK->isEnabled());
    dialog.cbxSelectedDir->setEditText(docs);
    // The result ends with a slash while the history keeps the bare path, so the same folder
    // cannot be listed in two spellings.
    EXPECT_EQ(dialog.Confirm(), docs + "/");
    EXPECT_EQ(dialog.History().first(), docs);

    // The network share opens under "Network".
    dialog.ShowDir(nfs + "/shared");
    EXPECT_EQ(dialog.Root(), TDirRoot::Network);
    EXPECT_TRUE(dialog.spbNetwork->Down());
    EXPECT_FALSE(dialog.spbComputer->Down());
    EXPECT_EQ(dialog.TreePath(), nfs + "/shared");

    // Nothing given: the desktop.
    dialog.ShowDir(QString());
    EXPECT_EQ(dialog.Root(), TDirRoot::Desktop);
}

// Each key changes the text, and prefixes such as .../home are folders in their own right, so the
// tree selection moves in the middle of typing. Were the selected path written back into the edit
// field, a slash just typed would vanish and the next letters would join the wrong name.
TEST_F(ShellDirDlg, APathTypedKeyByKeyIsNeverRewritten)
{
    TShellDirDialog dialog;
    dialog.Prepare("Choose", false, false, true, QString(), root + "/home/");
    QLineEdit *edit = dialog.cbxSelectedDir->lineEdit();
    edit->clear();
    // Each "/" lands right after an existing folder, where the tree jumps to it.
    const QString typed = root + "/home/ada/Documents/Taxes";
    QTest::keyClicks(edit, typed);
    EXPECT_EQ(dialog.cbxSelectedDir->currentText(), typed);
    EXPECT_EQ(dialog.TreePath(), typed);
    EXPECT_TRUE(dialog.btbOK->isEnabled());
    EXPECT_EQ(dialog.Confirm(), typed + "/");

    // A trailing slash typed after an existing folder stays, and the tree still follows.
    edit->clear();
    QTest::keyClicks(edit, root + "/home/ada/Pictures/");
    EXPECT_EQ(dialog.cbxSelectedDir->currentText(), root + "/home/ada/Pictures/");
    EXPECT_EQ(dialog.TreePath(), root + "/home/ada/Pictures");
    EXPECT_TRUE(dialog.btbOK->isEnabled());
}

TEST_F(ShellDirDlg, CreatesRenamesSelectsAndDeletesFolders)
{
    TShellDirDialog dialog;
    const QString ada = root + "/home/ada";
    dialog.Prepare("Choose", false, false, true, QString(), ada);
    // A nested name creates both levels, and the deepest new folder becomes the selected one.
    ASSERT_TRUE(dialog.CreateFolder("Backups/2026"));
    EXPECT_TRUE(QFileInfo(ada + "/Backups/2026").isDir());
    EXPECT_EQ(dialog.TreePath(), ada + "/Backups/2026");
    EXPECT_EQ(dialog.cbxSelectedDir->currentText(), ada + "/Backups/2026");

    ASSERT_TRUE(dialog.RenameFolder("2025"));
    EXPECT_FALSE(QFileInfo::exists(ada + "/Backups/2026"));
    EXPECT_EQ(dialog.TreePath(), ada + "/Backups/2025");
    // A new name may not contain a slash, which would move the folder instead of renaming it. The
    // error names the folder that kept its old name.
    EXPECT_FALSE(dialog.RenameFolder("a/b"));
    EXPECT_EQ(dialogs.calls().last().message.Text, "Could not rename directory:\n" + ada + "/Backups/2025!");

    dialog.FolderUp();
    EXPECT_EQ(dialog.TreePath(), ada + "/Backups");

    // "Definitely": the folder and its content go; one more folder than it held.
    dialogs.answer(0);
    dialog.DeleteFolder();
    EXPECT_FALSE(QFileInfo::exists(ada + "/Backups"));
    EXPECT_EQ(dialog.TreePath(), ada);
    // Backups and the 2025 folder inside it make two directories.
    EXPECT_EQ(dialogs.calls().last().message.Text, "2 directories with 0 files deleted!");
    // The closing message is the last recorded call, so the question is the one before it.
    const auto &select = dialogs.calls().at(dialogs.calls().size() - 2).select;
    EXPECT_EQ(select.Title, "Delete directory");
    EXPECT_EQ(select.Buttons, (QStringList{"Definitely", "To Trash"}));

    // Cancel leaves the folder.
    ASSERT_TRUE(dialog.GoToFolder(ada + "/Pictures"));
    // -1 stands for a cancelled question.
    dialogs.answer(-1);
    dialog.DeleteFolder();
    EXPECT_TRUE(QFileInfo(ada + "/Pictures").isDir());

    EXPECT_FALSE(dialog.CreateFolder(QString()));
}

TEST_F(ShellDirDlg, FileListShowsZipArchivesAsFiles)
{
    TShellDirDialog dialog;
    const QString docs = root + "/home/ada/Documents";
    dialog.cbxFiles->setChecked(true);
    dialog.Prepare("Choose", false, true, true, QString(), docs);
    // isVisible is true only once the window itself is shown, so the check of the list needs this.
    dialog.show();
    EXPECT_TRUE(dialog.ShellListView->isVisible());
    EXPECT_EQ(dialog.ListedFiles(), (QStringList{"notes.txt", "old.zip"}));
    const QTreeWidgetItem *item = dialog.ShellTreeView->currentItem();
    ASSERT_TRUE(item);
    QStringList children;
    for (int i = 0; i < item->childCount(); ++i)
        children.append(item->child(i)->text(0));
    EXPECT_EQ(children, QStringList{"Taxes"});

    // Without ZipAsFiles the tree offers the archive and the list leaves it out.
    dialog.Prepare("Choose", false, true, false, QString(), docs);
    EXPECT_EQ(dialog.ListedFiles(), QStringList{"notes.txt"});
    // The item is fetched again, since a pointer taken before the second Prepare need not still be
    // in the tree.
    item = dialog.ShellTreeView->currentItem();
    children.clear();
    for (int i = 0; i < item->childCount(); ++i)
        children.append(item->child(i)->text(0));
    EXPECT_EQ(children, (QStringList{"Taxes", "old.zip"}));
    dialog.hide();
}

TEST_F(ShellDirDlg, HistoryAndWindowSettingsPersist)
{
    const QString ini = tmp.filePath("Kelvane.ini");
    // The blank History1 must be skipped without ending the load, so /b behind it is still found.
    write(ini, "[Directories]\nHistory0=/a\nHistory1=\nHistory2=/b\nFileview=1\n");
    {
        TShellDirDialog dialog;
        dialog.LoadFromIni(ini, "Directories");
        EXPECT_EQ(dialog.History(), (QStringList{"/a", "/b"}));
        EXPECT_TRUE(dialog.cbxFiles->isChecked());
        dialog.Prepare("Choose", false, true, true, QString(), stick);
        // Preparing a folder puts it in the text but not in the list: the two loaded entries
        // remain until the dialog is accepted.
        EXPECT_EQ(dialog.cbxSelectedDir->count(), 2);
        dialog.accept();
        EXPECT_EQ(dialog.History().first(), stick);
    }
    // The first dialog is closed and destroyed by now, so whatever it saves is in the file before
    // this one loads it.
    TShellDirDialog again;
    again.LoadFromIni(ini, "Directories");
    EXPECT_EQ(again.History(), (QStringList{stick, "/a", "/b"}));

    // An unreachable default folder is reported and leaves the history.
    again.Prepare("Choose", false, false, true, tmp.filePath("gone"), stick);
    again.GoHome();
    EXPECT_EQ(dialogs.calls().last().message.Text, "Directory not found:\n" + tmp.filePath("gone") + "!");
}

TEST_F(ShellDirDlg, BrowseForDirectoryRunsTheSharedChooser)
{
    const QString ini = tmp.filePath("Kelvane.ini");
    write(ini, "[Directories]\nTop=0\n");
    // Must come before the first browse call, because the shared chooser loads its settings when
    // it is created.
    SetDirDialogIni(ini, "Directories");
    QString dir = stick + "/2026";
    // OK once the chooser runs modally.
    QTimer::singleShot(0, [] {
        auto *dialog = qobject_cast<TShellDirDialog *>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), "Backup folder");
        dialog->btbOK->click();
    });
    ASSERT_TRUE(BrowseForDirectory("Backup folder", false, false, QString(), dir));
    EXPECT_EQ(dir, stick + "/2026/");
    ASSERT_TRUE(ShellDirDialog);
    EXPECT_EQ(ShellDirDialog->History().first(), stick + "/2026");

    // Closing the window counts as cancel, so the caller's folder must stay as it was, without
    // even a slash added.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    QString unchanged = root;
    EXPECT_FALSE(BrowseForDirectory("Backup folder", false, false, QString(), unchanged));
    EXPECT_EQ(unchanged, root);
    delete ShellDirDialog;
    EXPECT_EQ(ShellDirDialog, nullptr);
    // Closing saved the history in the program's section.
    const TMemIniFile saved(ini);
    EXPECT_EQ(saved.ReadString("Directories", "History0", QString()), stick + "/2026");
    // Clears the global names, so a chooser created later does not use a file in this test's
    // deleted folder.
    SetDirDialogIni(QString(), QString());
}
