// The security-copy dialog of the restore, verify and cleanup runs offscreen: opened from the
// restore dialog, importing a backup task, refusing a file that is none; pictures in both styles.
#include "restore/dialogs/RestBakDlg.h"

#include "backup/task/BackupTask.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/ScriptedDialogService.h"
#include "restore/dialogs/RestoreDlg.h"
#include "testsupport/ScreenshotSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/FormUtils.h"
#include "ui/widgets/NxButtons.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using kv::test::whenShown;

namespace {

// Gives a test its own temporary folder and keeps a scripted dialog service in place for the
// fixture's lifetime, so file choices and messages are answered from a queue instead of on screen.
class RestBakDialogTest : public ::testing::Test
{
protected:
    RestBakDialogTest() : scope(dialogs) {}

    // Writes a complete backup task and returns its path. The prefixes are stored as "keep" and
    // "gone", while the import is expected to show "keepbak" and "gonesync", so the endings must
    // be added on the way into the fields. The suffixes must arrive unchanged.
    QString backupTask()
    {
        BackupTask t;
        t.SetTaskDefaults();
        t.Settings.Destination = dir.filePath(QStringLiteral("bk"));
        t.Settings.BakSec.DirPrefix = QStringLiteral("keep");
        t.Settings.BakSec.FileSuffix = QStringLiteral("old-#");
        t.Settings.BakSec.MaxHist = 3;
        t.Settings.SyncSec.DirPrefix = QStringLiteral("gone");
        t.Settings.SyncSec.FileSuffix = QStringLiteral("prev");
        auto source = std::make_unique<TExtensionList>(t.DefaultTimePeriod(), sdmNormal);
        source->VPath = source->SPath = dir.filePath(QStringLiteral("src"));
        t.SourceDirs.push_back(std::move(source));
        const QString file = dir.filePath(QStringLiteral("copies.buj"));
        EXPECT_TRUE(t.WriteTaskFile(file));
        return file;
    }
    // The noise gets the same extension as a real task, so the refusal has to come from the 4096
    // random bytes and not from the file name. The local QFile closes on return, which flushes the
    // bytes before the dialog reads them.
    QString randomFile()
    {
        QByteArray bytes(4096, '\0');
        for (char &c : bytes)
            c = char(QRandomGenerator::global()->bounded(256));
        const QString file = dir.filePath(QStringLiteral("noise.buj"));
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return file;
    }
    // Queues one confirmed file choice; several are used up in the order they were queued.
    void chooseFile(const QString &AFile)
    {
        EntryAnswer answer;
        answer.Result = mrOk;
        answer.Text = AFile;
        dialogs.answerEntry(answer);
    }

    QTemporaryDir dir;
    // Must stay declared above scope: members are built in declaration order and destroyed in
    // reverse, so the service is there before scope takes it and outlives it.
    ScriptedDialogService dialogs;
    DialogServiceScope scope;
};

} // namespace

TEST_F(RestBakDialogTest, OpenedFromTheRestoreDialogImportsATaskAndRefusesNoise)
{
    const QString task = backupTask();
    TRestoreDialog restore;
    restore.PrepareDir(task);
    restore.gbBakFiles->setChecked(true);
    // The order matters: the first import click below gets the noise, the second the task.
    chooseFile(randomFile());
    chooseFile(task);
    // Registered before the button is clicked further down, because that click returns after the
    // dialog has closed.
    whenShown<TRestBakDialog>([&](TRestBakDialog *d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Take security copies into account on restore"));
        EXPECT_EQ(d->laHint->text(), QStringLiteral("Specify the same settings used for the backup to be restored."));
        d->edBakPrefix->setText(QStringLiteral("typed"));
        d->btnImport->click();
        EXPECT_EQ(d->edBakPrefix->text(), QStringLiteral("typed")) << "a file that is no task leaves the fields";
        ASSERT_FALSE(dialogs.calls().isEmpty());
        EXPECT_TRUE(dialogs.calls().last().message.Text.contains(QStringLiteral("is not a backup task")));
        d->btnImport->click();
        EXPECT_EQ(d->edBakPrefix->text(), QStringLiteral("keepbak"));
        EXPECT_EQ(d->edBakSuffix->text(), QStringLiteral("old-#"));
        EXPECT_EQ(d->edSyncPrefix->text(), QStringLiteral("gonesync"));
        EXPECT_EQ(d->edSyncSuffix->text(), QStringLiteral("prev"));
        // The summary checks at the end depend on these two choices: with directories at 1 and
        // files at 0, "keepbak" must show up in the label and the file suffix "old-#" must not.
        d->cbBakDirs->setCurrentIndex(1);
        d->cbBakFiles->setCurrentIndex(0);
        d->findChild<QPushButton *>(QStringLiteral("OKBtn"))->click();
    });
    restore.findChild<TNxButton *>(QStringLiteral("btnBakCopies"))->click();
    const QList<ScriptedDialogService::Call> &calls = dialogs.calls();
    // Guards the index access. The first call is the choice that returned the noise, and it must
    // already start at the path given to PrepareDir.
    ASSERT_GE(calls.size(), 2);
    EXPECT_EQ(calls[0].entry.Dialog, EntryDialog::FileOpen);
    EXPECT_EQ(calls[0].entry.Text, task) << "the import starts at the backup task";
    EXPECT_EQ(calls[0].entry.DefaultExt, QStringLiteral("buj"));
    EXPECT_TRUE(restore.laBakSec->text().contains(QStringLiteral("keepbak")));
    EXPECT_FALSE(restore.laBakSec->text().contains(QStringLiteral("old-#")));
    EXPECT_TRUE(restore.lasyncSec->text().contains(QStringLiteral("gonesync")));
}

TEST_F(RestBakDialogTest, VerifyHidesTheChoicesAndOkKeepsModeAndCounts)
{
    // Both settings go in by reference and OK writes the fields back into them. Mode, count and
    // selection therefore have to survive although verify hides the directory choice.
    TSecSettings bak, sync;
    bak.DirMode = sdRootDir;
    bak.MaxHist = 4;
    bak.Selection = {ssDirs, ssFiles};
    bak.DirPrefix = QStringLiteral("~bak");
    whenShown<TRestBakDialog>([](TRestBakDialog *d) {
        EXPECT_FALSE(d->cbBakDirs->isVisible());
        EXPECT_EQ(d->laHint->text(), QStringLiteral("Specify the same settings used for the backup to be verified."));
        d->findChild<QPushButton *>(QStringLiteral("btnBakhist"))->click();
        d->findChild<QPushButton *>(QStringLiteral("OKBtn"))->click();
    });
    ASSERT_TRUE(ShowRestBakDialog(taVerify, QStringLiteral("Exclude"), bak, sync, QString()));
    // No suffix was set above; the history button is clicked before OK, and "-#" is the suffix
    // expected to come back.
    EXPECT_EQ(bak.FileSuffix, QStringLiteral("-#"));
    EXPECT_EQ(bak.DirMode, sdRootDir);
    EXPECT_EQ(bak.MaxHist, 4);
    EXPECT_TRUE(bak.Selection.contains(ssDirs));
}

class RestBakScreens : public kvtest::ScreenshotTest
{
};

TEST_F(RestBakScreens, LightAndDark)
{
    shoot(QStringLiteral("RestBakDialog"), [] {
        // The dialog is built but not executed here, so the hint and the fields are filled by
        // hand.
        auto d = std::make_unique<TRestBakDialog>();
        d->laHint->setText(QStringLiteral("Specify the same settings used for the backup to be cleaned up."));
        d->edBakPrefix->setText(QStringLiteral("~bak"));
        d->edBakSuffix->setText(QStringLiteral("bak"));
        d->edSyncPrefix->setText(QStringLiteral("_sync"));
        d->edSyncSuffix->setText(QStringLiteral("sync"));
        return d;
    }, false);
}

// The tool-tips follow the program setting "ShowToolTips", as the other forms.
TEST_F(RestBakDialogTest, ToolTipsFollowTheProgramSetting)
{
    // The setting belongs to the whole program, so it is remembered and put back at the end;
    // otherwise later tests would run with the last value of the loop.
    const bool before = ProgramEnvironment()->ProgramSettings.ViewSettings.ShowToolTips;
    for (const bool show : {false, true}) {
        SCOPED_TRACE(show);
        ChangeProgramEnvironment([show](TProgramEnvironment &e) { e.ProgramSettings.ViewSettings.ShowToolTips = show; });
        QList<bool> shown;
        whenShown<TRestBakDialog>([&shown](TRestBakDialog *d) {
            for (const QWidget *w : d->findChildren<QWidget *>())
                if (!w->toolTip().isEmpty())
                    shown << ShowsHints(w);
            // Closing without OK makes Execute return false, as checked below.
            d->reject();
        });
        TSecSettings bak, sync;
        TRestBakDialog dialog;
        EXPECT_FALSE(dialog.Execute(taRestore, QStringLiteral("Restore"), bak, sync, QString()));
        // Without a minimum the next check would pass on an empty list, as 0 equals 0.
        EXPECT_GE(shown.size(), 4);
        EXPECT_EQ(shown.count(show), shown.size());
    }
    ChangeProgramEnvironment([before](TProgramEnvironment &e) { e.ProgramSettings.ViewSettings.ShowToolTips = before; });
}
