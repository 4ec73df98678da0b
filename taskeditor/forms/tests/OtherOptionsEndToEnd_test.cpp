// Settings made in the programs and security-copy dialogs, saved in a task and run by the real
// kelvex: the program before writes its marker or cancels the run, copies are named as set.
#include "shell/tests/KelvexTestSupport.h"
#include "backup/task/SecCopyNaming.h"
#include "taskeditor/dialogs/AddProgramsDlg.h"
#include "taskeditor/dialogs/SuffixDlg.h"
#include "testsupport/TestSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <gtest/gtest.h>

using namespace kv;
using kv::test::whenShown;

namespace {

// Each test sets options through a dialog, puts the result in a task file and runs the real
// program on it, so a setting lost at either step shows up in the destination folder.
class OtherOptionsEndToEnd : public kvtest::KelvexHome
{
protected:
    // The programs as the dialog leaves them when the user types APre and a threshold of 3.
    void programsFromDialog(const QString &APre, TExternalProg &APreCmd, TExternalProg &APostCmd)
    {
        // The handler has to be in place before Execute, which returns once the dialog is closed.
        // It fills the first program row and presses OK by itself.
        whenShown<TAddProgramsDialog>([APre](TAddProgramsDialog *d) {
            d->Programs[0].Command->setText(APre);
            d->Programs[0].Active->click();
            d->seErrorLevel->setValue(3);
            d->findChild<QPushButton *>(QStringLiteral("OKBtn"))->click();
        });
        TAddProgramsDialog dialog;
        // A failed ASSERT here leaves just this helper. The calling test goes on, and its checks
        // of the error level and the wait flags then report the failure.
        ASSERT_TRUE(dialog.Execute(path("tasks"), APreCmd, APostCmd));
    }
    QString script(const char *AName, const QByteArray &ABody)
    {
        const QString file = path(QLatin1String(AName));
        kvtest::writeFile(file, "#!/bin/sh\n" + ABody);
        // The shell must read the script as well as start it, so the owner gets read and execute
        // rights together.
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return file;
    }
};

} // namespace

TEST_F(OtherOptionsEndToEnd, ProgramBeforeRunsAndItsExitCodeCancels)
{
    kvtest::writeFile(path("src/a.txt"), "data\n");
    const QString marker = path("marker.txt");
    // The threshold set in the dialog is 3. Exit code 2 stays below it, so the run ends with 0 and
    // copies a.txt; exit code 3 reaches it, so the run ends with 4 and copies nothing.
    struct Row {
        const char *name;
        int exitCode;
        int runResult;
        bool copied;
    } rows[] = {{"below.sh", 2, 0, true}, {"at.sh", 3, 4, false}}; // a failed program before ends the run with 4
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Both rows share the marker and the destination. Without this clearing, the a.txt copied
        // in the first row would still be there in the second and look like a copy made despite
        // the cancel.
        QFile::remove(marker);
        QDir(path("dest")).removeRecursively();
        // The script writes its first argument to the marker before it exits, so the marker proves
        // both that the program ran and that its argument arrived.
        const QString program = script(row.name, "echo \"$1\" > \"" + marker.toUtf8() + "\"\nexit "
                                                      + QByteArray::number(row.exitCode) + "\n");
        TExternalProg pre{QString(), 1, 0}, post{QString(), 1, 0};
        // The quotes keep the script path one word even if it contains spaces, and "started"
        // becomes $1.
        programsFromDialog(QStringLiteral("\"%1\" started").arg(program), pre, post);
        EXPECT_EQ(pre.ErrorLevel, 3);
        EXPECT_NE(pre.Wait & WaitEnabled, 0);
        const QString task = backupTask(QStringLiteral("programs.buj"), {path("src")}, path("dest"),
                                        [&](BackupTask &t) { t.Settings.BuPreCmd = pre; });
        const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task});
        // The marker is expected in both rows: a program that cancels the run has itself run
        // first.
        EXPECT_EQ(kvtest::readFile(marker), QByteArray("started\n")) << qPrintable(result.err);
        EXPECT_EQ(result.exitCode, row.runResult) << qPrintable(text(defaultLog()));
        EXPECT_EQ(QFileInfo::exists(path("dest/a.txt")), row.copied);
    }
}

TEST_F(OtherOptionsEndToEnd, SecurityCopiesAreNamedAsTheDialogSet)
{
    TSecSettings sec;
    sec.DirPrefix = QStringLiteral("~");
    sec.DirSuffix = QStringLiteral("bak");
    sec.FileSuffix = QStringLiteral("bak");
    sec.MaxHist = 1;
    sec.MinHist = 1;
    whenShown<TSuffixDialog>([](TSuffixDialog *d) {
        d->edSuffix->setText(QStringLiteral("old"));
        d->seMaxHist->setValue(2);
        d->findChild<QPushButton *>(QStringLiteral("OKBtn"))->click();
    });
    ASSERT_TRUE(ShowSuffixDialog(boDefault, false, sec));
    // The handler typed plain "old". With more than one copy allowed the dialog adds "-#", the
    // place of the number in names such as report.old-1.txt.
    ASSERT_EQ(sec.FileSuffix, QStringLiteral("old-#"));
    const QString task = backupTask(QStringLiteral("copies.buj"), {path("src")}, path("dest"), [&](BackupTask &t) {
        t.Settings.BakFiles = true;
        t.Settings.BakSec = sec;
    });
    // Three versions need three runs. The first has nothing to replace, the next two each put one
    // older version aside, which just fills the limit of 2.
    const QStringList versions{"one\n", "two, longer\n", "three, longest\n"};
    for (int i = 0; i < versions.size(); ++i) {
        kvtest::writeFile(path("src/report.txt"), versions[i].toUtf8());
        // Version i is dated i + 1 January 2024, so each version is newer than the one already
        // backed up.
        setFileTimes(path("src"), QStringLiteral("2024-01-0%1 12:00").arg(i + 1));
        const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task});
        ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
    }
    const kvtest::ToolResult ls = kvtest::runTool(QStringLiteral("ls"), {"-1", path("dest")});
    EXPECT_EQ(QString::fromUtf8(ls.out).split(u'\n', Qt::SkipEmptyParts),
              (QStringList{"report.old-1.txt", "report.old-2.txt", "report.txt"}));
    EXPECT_EQ(kvtest::readFile(path("dest/report.txt")), QByteArray("three, longest\n"));
    // Joining the two copies leaves open which number holds which version; the test asks just that
    // both older texts survive.
    QByteArray copies = kvtest::readFile(path("dest/report.old-1.txt")) + kvtest::readFile(path("dest/report.old-2.txt"));
    EXPECT_TRUE(copies.contains("one\n") && copies.contains("two, longer\n")) << copies.constData();
}

// Copies made by the backup ("bak-#", at most 2) and by the synchronisation (renamed in place)
// over four runs of the real program: a changed file keeps its two newest older versions, a
// vanished file and folder are kept under their copy names, and copies are never copied over.
TEST_F(OtherOptionsEndToEnd, SynchronisationKeepsCopiesAsTheDialogsSet)
{
    TSecSettings bak, sync;
    InitBakSecSettings(bak);
    InitSyncSecSettings(sync);
    whenShown<TSuffixDialog>([](TSuffixDialog *d) {
        d->edSuffix->setText(QStringLiteral("bak"));
        d->seMaxHist->setValue(2);
        d->findChild<QPushButton *>(QStringLiteral("OKBtn"))->click();
    });
    ASSERT_TRUE(ShowSuffixDialog(boDefault, false, bak));
    ASSERT_EQ(bak.FileSuffix, QStringLiteral("bak-#"));
    ASSERT_EQ(bak.MaxHist, 2);
    whenShown<TSyncSuffixDialog>([](TSyncSuffixDialog *d) {
        d->edFolderSuffix->setText(QStringLiteral("gone")); // the folder gets "-" + suffix
        d->findChild<QPushButton *>(QStringLiteral("OKBtn"))->click();
    });
    ASSERT_TRUE(ShowSyncSuffixDialog(false, false, sync));
    // The handler changed just the folder suffix. The file suffix "sync" checked here is what the
    // name gone.sync.txt relies on later.
    ASSERT_EQ(sync.DirMode, sdNone);
    ASSERT_EQ(sync.FileSuffix, QStringLiteral("sync"));
    const QString task = backupTask(QStringLiteral("sync.buj"), {path("src")}, path("dest"), [&](BackupTask &t) {
        t.Settings.BakFiles = true;
        t.Settings.BakSec = bak;
        t.Settings.SyncMode = 1;
        t.Settings.SyncFiles = true;
        t.Settings.SyncSec = sync;
    });
    // Only the changed file gets a newer time: the others stay as backed up.
    const auto runOnce = [&](int ADay) {
        // The day is put after a fixed 0, so the pattern gives valid dates for days 1 to 9; the
        // test uses 1 to 4.
        const kvtest::ToolResult touch = kvtest::runTool(
            QStringLiteral("touch"), {"-d", QStringLiteral("2024-01-0%1 12:00").arg(ADay), path("src/report.txt")});
        // A failed ASSERT leaves the lambda, not the test, so the listing checks after it still
        // run.
        ASSERT_EQ(touch.exitCode, 0);
        const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task});
        ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
    };
    const auto listing = [this] {
        // "%P" gives paths relative to the destination. Since "-type f" lists files alone, a
        // folder appears through the files in it. The sorting makes the result independent of the
        // order in which find meets them.
        const kvtest::ToolResult find =
            kvtest::runTool(QStringLiteral("find"), {path("dest"), "-type", "f", "-printf", "%P\\n"});
        QStringList files = QString::fromUtf8(find.out).split(u'\n', Qt::SkipEmptyParts);
        files.sort();
        return files;
    };
    kvtest::writeFile(path("src/report.txt"), "one\n");
    kvtest::writeFile(path("src/gone.txt"), "to be deleted\n");
    kvtest::writeFile(path("src/sub/inner.txt"), "in a folder to be deleted\n");
    // All files get their time here before the first run; runOnce then moves the time of
    // report.txt alone.
    setFileTimes(path("src"));
    runOnce(1);
    EXPECT_EQ(listing(), (QStringList{"gone.txt", "report.txt", "sub/inner.txt"}));
    // A changed file and a vanished one.
    kvtest::writeFile(path("src/report.txt"), "two, longer\n");
    QFile::remove(path("src/gone.txt"));
    runOnce(2);
    // Two mechanisms act in the same run: the changed file is put aside by the backup as bak-1,
    // the vanished one is renamed by the synchronisation. Both put the suffix before the
    // extension.
    EXPECT_EQ(listing(), (QStringList{"gone.sync.txt", "report.bak-1.txt", "report.txt", "sub/inner.txt"}));
    // Changed again, and a vanished folder.
    kvtest::writeFile(path("src/report.txt"), "three, longest\n");
    QDir(path("src/sub")).removeRecursively();
    runOnce(3);
    // The folder is renamed as a whole, so inner.txt keeps its own name inside it.
    EXPECT_EQ(listing(), (QStringList{"_sub-gone/inner.txt", "gone.sync.txt", "report.bak-1.txt", "report.bak-2.txt",
                                      "report.txt"}));
    // A third change: the oldest version goes, the copies of the synchronisation stay as they are.
    kvtest::writeFile(path("src/report.txt"), "four, the longest yet\n");
    runOnce(4);
    // The names equal those after the third run, so the listing alone can't show that a version
    // was dropped. The contents read below do.
    EXPECT_EQ(listing(), (QStringList{"_sub-gone/inner.txt", "gone.sync.txt", "report.bak-1.txt", "report.bak-2.txt",
                                      "report.txt"}));
    EXPECT_EQ(kvtest::readFile(path("dest/report.txt")), QByteArray("four, the longest yet\n"));
    // Number 1 is the newest older version: after four runs it holds the third text and number 2
    // the second, while the first text is gone.
    EXPECT_EQ(kvtest::readFile(path("dest/report.bak-1.txt")), QByteArray("three, longest\n"));
    EXPECT_EQ(kvtest::readFile(path("dest/report.bak-2.txt")), QByteArray("two, longer\n"));
    EXPECT_EQ(kvtest::readFile(path("dest/gone.sync.txt")), QByteArray("to be deleted\n"));
    EXPECT_EQ(kvtest::readFile(path("dest/_sub-gone/inner.txt")), QByteArray("in a folder to be deleted\n"));
}
