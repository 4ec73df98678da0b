/*
 * Tests the verify dialog together with the rules that fill it from a backup task. The fixture
 * writes backup tasks into a temporary folder and puts a scripted service in place of real message
 * boxes, so a test can queue answers and read the text of the last question. From there the tests
 * follow a task's life: preset, dialog controls, task file, reading back, and closing. The last
 * test adds the program's ini file and checks that the dialog's own settings and those of a loaded
 * task stay apart.
 */
#include "restore/dialogs/VerifyDlg.h"

#include "backup/task/BackupTask.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/ScriptedDialogService.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"
#include "restore/dialogs/AgeGroup.h"
#include "restore/dialogs/VerifyRules.h"
#include "testsupport/ScreenshotSupport.h"
#include "testsupport/TestSupport.h"
#include "ui/widgets/HistoryCombo.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/StyleUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// Each test gets a fresh instance, hence its own folder and its own record of messages. Queued
// answers and recorded calls do not carry over from one test to the next.
class VerifyDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes the test body be skipped, so no test runs without a folder to
        // write to.
        ASSERT_TRUE(m_dir.isValid());
        setDialogService(&m_service);
    }
    // The service is a member of the fixture, so the global pointer to it must be cleared before
    // the fixture is destroyed.
    void TearDown() override { setDialogService(nullptr); }

    // Writes a backup task for the one source /home/u/docs and returns its path. As the file name
    // depends on destMode alone, a second call with the same mode overwrites the first file.
    QString backupTask(int destMode, const QString &zipName = QStringLiteral("KV-Zip-%date%"), bool compress = false)
    {
        BackupTask t;
        t.SetTaskDefaults();
        t.Settings.Destination = QStringLiteral("/mnt/bk");
        t.Settings.DestMode = destMode;
        t.Settings.UserZipName = t.Settings.ZipName = zipName;
        t.Settings.DriveId = QStringLiteral("Drv?");
        t.Settings.Compress = compress;
        auto source = std::make_unique<TExtensionList>(t.DefaultTimePeriod(), sdmNormal);
        source->VPath = source->SPath = QStringLiteral("/home/u/docs");
        t.SourceDirs.push_back(std::move(source));
        const QString file = m_dir.filePath(QStringLiteral("b%1.buj").arg(destMode));
        EXPECT_TRUE(t.WriteTaskFile(file));
        return file;
    }
    // Text of the most recent message, or an empty string if nothing has been asked yet. The
    // record grows through the whole test, so check it right after the action that should have
    // raised the message.
    QString lastMessage() const { return m_service.calls().isEmpty() ? QString() : m_service.calls().back().message.Text; }

    QTemporaryDir m_dir;
    ScriptedDialogService m_service;
};

} // namespace

// The %date% placeholder becomes "*", so one mask matches the archives of different days. The
// extension is added only if it is not there yet: both "Arch" and "Arch.zip" give "Arch.zip".
TEST_F(VerifyDlgTest, ZipNameMasks)
{
    EXPECT_EQ(ZipNameMask(QStringLiteral("KV-Zip-%date%")), QStringLiteral("KV-Zip-*.zip"));
    EXPECT_EQ(ZipNameMask(QStringLiteral("Arch")), QStringLiteral("Arch.zip"));
    EXPECT_EQ(ZipNameMask(QStringLiteral("Arch.zip")), QStringLiteral("Arch.zip"));
}

TEST_F(VerifyDlgTest, PresetOfEachBackupLayout)
{
    const QString root = GetDriveRoot(QStringLiteral("/home/u/docs"));
    const QString below = QStringLiteral("/home/u/docs").mid(root.size()).remove(QRegularExpression(QStringLiteral("^/+")));
    const QString drive = GetDriveDirName(QStringLiteral("Drv?"), QStringLiteral("/home/u/docs"));
    // The mode is 0 for separate files, 1 for a zip per folder and 2 for a single zip. Base is
    // filled only for mode 1, where the source mask names an archive deep below the backup folder
    // and the top has to be known as well. In row 5 the source folder's name replaces the first
    // part of the zip name, so "KV-Zip-%date%" gives "docs-Zip-*.zip".
    struct Case {
        int destMode;
        QString source, base, dest;
        int mode;
    } cases[] = {
        {0, "/mnt/bk", "", "", 0},
        {1, GetDestDir(1, "Drv?", "/mnt/bk", "/home/u/docs"), "", "/home/u/docs", 0},
        {2, "/mnt/bk", "", "/home/u/docs", 0},
        {3, "/mnt/bk", "", "/home/u", 0},
        {4, "/mnt/bk/KV-Zip-*.zip", "", root, 2},
        {5, "/mnt/bk/docs-Zip-*.zip", "", "/home/u/docs", 2},
        {6, "/mnt/bk/" + drive + below + "/KV-Zip-*.zip", "/mnt/bk", "", 1},
        {7, "/mnt/bk/" + below + "/KV-Zip-*.zip", "/mnt/bk", "/home/u/docs", 1},
    };
    for (const Case &c : cases) {
        const TVerifyPreset p = VerifyPresetFromBackupTask(backupTask(c.destMode), "/docs", "Lw?");
        EXPECT_EQ(p.Source, c.source) << c.destMode;
        EXPECT_EQ(p.Base, c.base) << c.destMode;
        EXPECT_EQ(p.Dest, c.dest) << c.destMode;
        EXPECT_EQ(p.VerifyMode, c.mode) << c.destMode;
    }
    // Writes b2.buj once more, this time compressed; the loop above has already read the
    // uncompressed one.
    EXPECT_TRUE(VerifyPresetFromBackupTask(backupTask(2, "x", true), "/docs", "Lw?").UnComp);
}

TEST_F(VerifyDlgTest, NewTaskFromAZipBackupSelectsTheSingleArchive)
{
    TVerifyDialog d;
    d.PrepareNew(backupTask(dmOneZip));
    EXPECT_EQ(d.cbSource->currentText(), QStringLiteral("/mnt/bk/KV-Zip-*.zip"));
    EXPECT_TRUE(d.rbZip->isChecked());
    EXPECT_TRUE(d.rbtSelect->isChecked());
    // The dialog is never shown here, so isVisible() would be false for every control. isHidden()
    // tells which ones were hidden explicitly.
    EXPECT_TRUE(d.rbtOrigin->isHidden());
    EXPECT_TRUE(d.UnpackCB->isHidden());
    EXPECT_EQ(d.EditStatus(), esNew);

    // With no backup task to read, the source stays empty and the controls fall back to single
    // files and a selected target folder.
    TVerifyDialog none;
    none.PrepareNew(m_dir.filePath(QStringLiteral("missing.buj")));
    EXPECT_EQ(none.cbSource->currentText(), QString());
    EXPECT_FALSE(none.cbDest->currentText().isEmpty()); // the documents folder
    EXPECT_TRUE(none.rbtSelect->isChecked());
    EXPECT_TRUE(none.rbSingle->isChecked());
}

TEST_F(VerifyDlgTest, SavedTaskReadsBackInPythonAndInTheDialog)
{
    const QString file = m_dir.filePath(QStringLiteral("v.vfj"));
    {
        TVerifyDialog d;
        d.PrepareNew(backupTask(2));
        d.gbTimeSlot->rbNewer->click();
        d.gbTimeSlot->cbTimeUnits->setCurrentIndex(1);
        // setCurrentIndex() does not emit activated(), which Qt reserves for a choice made by the
        // user, so the signal is sent by hand. Mode 6 below follows from "newer" combined with
        // unit 1, weeks.
        emit d.gbTimeSlot->cbTimeUnits->activated(1);
        EXPECT_EQ(d.gbTimeSlot->AgeMode(), 6); // newer than N weeks
        d.gbTimeSlot->reCount->setValue(3);
        ASSERT_TRUE(d.WriteTaskFile(file));
        EXPECT_EQ(d.EditStatus(), esSaved);
    }
    // Reading the file through Python checks its format independently of the dialog's own reader,
    // which could share a mistake with the writer.
    const QJsonObject all = QJsonDocument::fromJson(kvtest::iniSectionsByPython(file)).object();
    ASSERT_FALSE(all.isEmpty());
    bool found = false;
    // The section is found by its Source value, so the test does not depend on the section's name.
    for (const QJsonValue &section : all) {
        const QJsonObject keys = section.toObject();
        if (keys.value(QStringLiteral("Source")).toString() == QStringLiteral("/mnt/bk")) {
            found = true;
            EXPECT_EQ(keys.value(QStringLiteral("Mode")).toString(), QStringLiteral("6"));
            EXPECT_EQ(keys.value(QStringLiteral("TimeCount")).toString(), QStringLiteral("3"));
        }
    }
    EXPECT_TRUE(found) << kvtest::iniSectionsByPython(file).constData();
    TVerifyDialog again;
    ASSERT_TRUE(again.ReadTaskFile(file));
    EXPECT_EQ(again.cbSource->currentText(), QStringLiteral("/mnt/bk"));
    EXPECT_EQ(again.cbDest->currentText(), QStringLiteral("/home/u/docs"));
    EXPECT_TRUE(again.gbTimeSlot->rbNewer->isChecked());
    EXPECT_EQ(again.gbTimeSlot->reCount->value(), 3);
    // The title shows the task's file name without folder and extension: v.vfj becomes "v".
    EXPECT_EQ(again.windowTitle(), QStringLiteral("Verify backed-up files - v"));
}

TEST_F(VerifyDlgTest, StartRefusesMissingLocationsAndClosingAsks)
{
    TVerifyDialog d;
    d.PrepareNew(m_dir.filePath(QStringLiteral("missing.buj")));
    // The source is checked before the target. Here only the source is empty, as the target has
    // its default folder; afterwards the source is filled and the target cleared to reach the
    // second message.
    EXPECT_FALSE(d.StartClick());
    EXPECT_EQ(lastMessage(), QStringLiteral("Please specify the directory to be verified!"));
    d.cbSource->setEditText(m_dir.path());
    d.cbDest->setEditText(QString());
    EXPECT_FALSE(d.StartClick());
    EXPECT_EQ(lastMessage(), QStringLiteral("Please specify the directory used for verification!"));
    d.show();
    // The answer has to be queued before the click, because the question is asked and answered
    // while click() is still running. Cancel keeps the dialog open; No closes it without saving.
    m_service.answer(mrCancel);
    d.bbtBack->click();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(lastMessage(), QStringLiteral("Save verify task?"));
    m_service.answer(mrNo);
    d.bbtBack->click();
    EXPECT_FALSE(d.isVisible());
}

TEST_F(VerifyDlgTest, PicturesInLightAndDark)
{
    // Set the variable to keep the pictures. Otherwise they go into the temporary folder and
    // disappear with it.
    const QString out = qEnvironmentVariable("KV_SCREENSHOT_DIR", m_dir.filePath(QStringLiteral("shots")));
    QDir().mkpath(out);
    SetDarkStyleName(QLatin1String(DarkStyleName));
    for (const bool dark : {false, true}) {
        // The style is applied before the dialog is built, so each picture shows a dialog created
        // under that style.
        ApplyDarkStyle(dark);
        TVerifyDialog d;
        d.PrepareNew(backupTask(2));
        d.show();
        // Lets the pending show and layout events run, so the geometry checks and the picture see
        // final positions.
        QCoreApplication::processEvents();
        kvtest::expectChildrenInside(&d);
        for (QWidget *group : {static_cast<QWidget *>(d.gbSource), static_cast<QWidget *>(d.gbxDest),
                               static_cast<QWidget *>(d.gbTimeSlot)})
            kvtest::expectNoOverlap(group);
        EXPECT_TRUE(d.grab().save(QDir(out).filePath(QStringLiteral("verify-%1.png").arg(dark ? "dark" : "light"))));
        d.hide();
    }
    // The style outlives the dialog, so it is set back to light for the tests that follow in the
    // same process.
    ApplyDarkStyle(false);
}

TEST_F(VerifyDlgTest, AnFtpLocationNeedsItsSettings)
{
    TVerifyDialog d;
    d.PrepareNew(backupTask(2));
    d.show();
    // The FTP settings dialog is cancelled: the location stays local.
    QTimer::singleShot(0, [] {
        if (auto *form = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            form->reject();
    });
    // click() does not return while the modal settings dialog is open. The timer therefore has to
    // be started first; it fires inside that dialog's event loop and rejects it.
    d.rbFtp->click();
    EXPECT_TRUE(d.rbLocal->isChecked());
    EXPECT_FALSE(d.Task().VfFtp);
}

TEST_F(VerifyDlgTest, OwnSettingsSurviveCloseAndReopenAndALoadedTaskNeverReachesTheProgramIni)
{
    const QString ini = m_dir.filePath(QStringLiteral("Kelvex.ini"));
    const QString task = m_dir.filePath(QStringLiteral("t.vfj"));
    {
        // Every value here differs from the dialog's own ones below, so any that leaks into the
        // ini file can be recognized.
        TVerifyTask t;
        t.Source = QStringLiteral("/task/source");
        t.DestDir = QStringLiteral("/task/dest");
        t.UnCompress = true;
        t.BakSec.DirPrefix = QStringLiteral("task~");
        ASSERT_TRUE(t.WriteTaskFile(task));
    }
    {
        TVerifyDialog d;
        d.Init(ini);
        d.cbSource->setEditText(QStringLiteral("/own/source"));
        // Newer entries go to the front of the history: after these two calls /own/dest stands
        // before /own/older.
        d.cbDest->AddItem(QStringLiteral("/own/older"));
        d.cbDest->AddItem(QStringLiteral("/own/dest"));
        d.cbDest->setEditText(QStringLiteral("/own/dest"));
        d.UnpackCB->setChecked(false);
        d.cbDecrypt->setChecked(true);
        d.gbTimeSlot->reCount->setValue(5);
        // A task loaded into the dialog and the dialog closed: its own settings come back.
        ASSERT_TRUE(d.ReadTaskFile(task));
        EXPECT_TRUE(d.LoadedTask());
        EXPECT_EQ(d.cbSource->currentText(), QStringLiteral("/task/source"));
        // Closing is what ends the loaded state: the controls return to the values they had before
        // ReadTaskFile().
        d.done(QDialog::Rejected);
        EXPECT_FALSE(d.LoadedTask());
        EXPECT_EQ(d.cbSource->currentText(), QStringLiteral("/own/source"));
        EXPECT_EQ(d.cbDest->currentText(), QStringLiteral("/own/dest"));
        EXPECT_FALSE(d.UnpackCB->isChecked());
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Verify backed-up files"));
        EXPECT_EQ(d.JobName(), task) << "the routines still return the task last read";
    } // the dialog writes its settings when it goes
    const QJsonObject all = QJsonDocument::fromJson(kvtest::iniSectionsByPython(ini)).object();
    const QJsonObject verify = all.value(QStringLiteral("Verify")).toObject();
    EXPECT_EQ(verify.value(QStringLiteral("Source")).toString(), QStringLiteral("/own/source"));
    EXPECT_EQ(verify.value(QStringLiteral("DestDir")).toString(), QStringLiteral("/own/dest"));
    EXPECT_EQ(verify.value(QStringLiteral("UnCompress")).toString(), QStringLiteral("0"));
    // The key has the opposite sense of the control's name: a checked cbDecrypt is stored as
    // NoDecrypt=1.
    EXPECT_EQ(verify.value(QStringLiteral("NoDecrypt")).toString(), QStringLiteral("1"));
    EXPECT_EQ(verify.value(QStringLiteral("TimeCount")).toString(), QStringLiteral("5"));
    // The prefix must be the program's own and not the "task~" of the loaded task.
    EXPECT_EQ(verify.value(QStringLiteral("BakPrefix")).toString(),
              ProgramEnvironment()->ProgramSettings.SecCopySettings.BakPrefix);
    EXPECT_EQ(all.value(QStringLiteral("VDestination")).toObject().value(QStringLiteral("History0")).toString(),
              QStringLiteral("/own/dest"));
    // The histories keep what was used, the task's folders too; the section never a task's value.
    EXPECT_EQ(all.value(QStringLiteral("VDestination")).toObject().value(QStringLiteral("History1")).toString(),
              QStringLiteral("/task/dest"));
    EXPECT_FALSE(QString::fromUtf8(QJsonDocument(verify).toJson()).contains(QStringLiteral("/task/")))
        << kvtest::iniSectionsByPython(ini).constData();

    TVerifyDialog reopened;
    reopened.Init(ini);
    EXPECT_EQ(reopened.cbSource->currentText(), QStringLiteral("/own/source"));
    EXPECT_EQ(reopened.cbDest->currentText(), QStringLiteral("/own/dest"));
    // The three entries are /own/dest, /task/dest and /own/older; loading the task added the
    // middle one.
    EXPECT_EQ(reopened.cbDest->count(), 3);
    EXPECT_FALSE(reopened.UnpackCB->isChecked());
    EXPECT_TRUE(reopened.cbDecrypt->isChecked());
    EXPECT_EQ(reopened.gbTimeSlot->reCount->value(), 5);
    EXPECT_TRUE(reopened.rbtOrigin->isChecked());
    EXPECT_EQ(reopened.EditStatus(), esSaved);
    reopened.ForgetIni();
}
