/*
 * Exercises the cleanup dialog from its subject rules up to a real deletion in a temporary folder.
 * The tests set controls directly or click them, then look at the resulting task, the saved file,
 * the message boxes or the disk. Message boxes go to a scripted service that the fixture installs,
 * so answers have to be queued before the click that asks. Task files and the program ini are
 * checked both as parsed sections and through a second dialog that reads them again.
 */
#include "restore/dialogs/CleanupDlg.h"

#include "backup/task/BackupTask.h"
#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/ScreenshotSupport.h"
#include "testsupport/TestSupport.h"
#include "ui/ZeigFortschritt.h"
#include "ui/widgets/HistoryCombo.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/StyleUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// Gives each test its own folder and message box script. The service is a member of the fixture,
// so TearDown must unregister it before it is destroyed, or the program would keep a dangling
// pointer.
class CleanupDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        setDialogService(&m_service);
    }
    void TearDown() override { setDialogService(nullptr); }

    // The text of the latest message box, or an empty string when none has been asked for, so a
    // comparison fails instead of reading from an empty list.
    QString lastMessage() const { return m_service.calls().isEmpty() ? QString() : m_service.calls().back().message.Text; }

    QTemporaryDir m_dir;
    ScriptedDialogService m_service;
};

} // namespace

TEST(CleanupSubjectView, EachSubjectShowsItsControls)
{
    const TCleanupSubjectView dirs = CleanupSubjectView(csRootDirs, false, false);
    EXPECT_EQ(dirs.AgeTitle, QStringLiteral("Age of root directories"));
    EXPECT_EQ(dirs.StartCaption, QStringLiteral("Show and delete\nselected directories"));
    // One check for five flags: it fails as soon as a single one of them is set.
    EXPECT_FALSE(dirs.TypesVisible || dirs.SecVisible || dirs.EmptyDirsVisible || dirs.SyncPage || dirs.SecAgePage);
    const TCleanupSubjectView files = CleanupSubjectView(csFiles, false, false);
    EXPECT_TRUE(files.SyncPage && files.SecVisible && files.TypesVisible && files.AgeVisible);
    EXPECT_EQ(files.SecTitle, QStringLiteral("Preserve security copies"));
    EXPECT_FALSE(CleanupSubjectView(csFiles, true, false).SecVisible); // FTP: only for security copies
    const TCleanupSubjectView sec = CleanupSubjectView(csSecCopies, true, true);
    EXPECT_TRUE(sec.SecAgePage && sec.SecVisible);
    EXPECT_FALSE(sec.AgeVisible); // their own age limit replaces the age group
    EXPECT_EQ(sec.SecTitle, QStringLiteral("Delete security copies"));
}

// Covers both ends of PrepareNew: a backup task file that does not exist, where the dialog falls
// back to defaults, and a real FTP task written to disk, whose host, folder and drive must arrive
// in the controls.
TEST_F(CleanupDlgTest, NewTaskFromMissingAndFtpBackupTasks)
{
    TCleanUpDialog d;
    d.PrepareNew(m_dir.filePath(QStringLiteral("missing.buj")));
    EXPECT_FALSE(d.cbDir->currentText().isEmpty()); // the documents folder
    EXPECT_TRUE(d.rbDir->isChecked());
    EXPECT_TRUE(d.Task().DriveId.endsWith(QLatin1Char('?')));
    EXPECT_EQ(d.EditStatus(), esNew);

    BackupTask t;
    t.SetTaskDefaults();
    t.Settings.BuFtp = true;
    t.Settings.FtpPar.Host = QStringLiteral("nas.example");
    t.Settings.FtpPar.Directory = QStringLiteral("/backups/%date%/x");
    t.Settings.DriveId = QStringLiteral("Disk");
    auto source = std::make_unique<TExtensionList>(t.DefaultTimePeriod(), sdmNormal);
    source->VPath = source->SPath = m_dir.filePath(QStringLiteral("src"));
    t.SourceDirs.push_back(std::move(source));
    const QString buj = m_dir.filePath(QStringLiteral("ftp.buj"));
    ASSERT_TRUE(t.WriteTaskFile(buj));
    TCleanUpDialog f;
    f.PrepareNew(buj);
    EXPECT_TRUE(f.rbFtp->isChecked());
    EXPECT_EQ(f.FtpParams().Host, QStringLiteral("nas.example"));
    EXPECT_EQ(f.FtpParams().Directory, QStringLiteral("/backups/")); // cut before the dated folder
    // The dialog is never shown here, so isVisible would be false for every control. isHidden
    // tells whether this one was hidden explicitly.
    EXPECT_TRUE(f.RecycleCB->isHidden());
    // The drive of the backup task gets a question mark appended: "Disk" becomes "Disk?".
    EXPECT_EQ(f.Task().DriveId, QStringLiteral("Disk?"));
}

TEST_F(CleanupDlgTest, TypeListIsAskedForAndCancelGoesBackToAll)
{
    TCleanUpDialog d;
    int asked = 0;
    // Stands in for the type list editor. The first call returns false, as a cancel does, and the
    // second fills in a list, so one dialog goes through both outcomes.
    d.EditTypes = [&](QString &text) {
        ++asked;
        if (asked == 1)
            return false;
        text = QStringLiteral("TMP,Bak");
        return true;
    };
    d.cbIncludeTypes->click();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(d.rbAllTypes->isChecked());
    EXPECT_FALSE(d.TypenEdit->isEnabled());
    d.cbExcludeTypes->click();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(d.cbExcludeTypes->isChecked());
    // The list is put into lower case on its way into the field: "TMP,Bak" becomes "tmp,bak".
    EXPECT_EQ(d.TypenEdit->text(), QStringLiteral("tmp,bak"));
    EXPECT_EQ(d.Task().Types, 2);
}

TEST_F(CleanupDlgTest, SavedTaskReadsBackInPythonAndInTheDialog)
{
    const QString file = m_dir.filePath(QStringLiteral("c.cuj"));
    {
        TCleanUpDialog d;
        d.PrepareNew(QString());
        d.cbDir->setEditText(m_dir.filePath(QStringLiteral("bk")));
        d.rbBakFiles->click();
        d.cxSecOptions->click();
        d.reSecCount->setValue(9);
        // click toggles, so the "1" expected for UseRecycler below also relies on the box being
        // off in a new task.
        d.RecycleCB->click();
        ASSERT_TRUE(d.SaveTask(file));
        EXPECT_EQ(d.EditStatus(), esSaved);
    }
    // The sections are looked at without the dialog's own reader, so a mistake made alike in
    // writing and reading would still show up. Values are compared as strings: toString gives an
    // empty string for a JSON number.
    const QJsonObject cleanup =
        QJsonDocument::fromJson(kvtest::iniSectionsByPython(file)).object().value(QStringLiteral("Cleanup")).toObject();
    EXPECT_EQ(cleanup.value(QStringLiteral("Directory")).toString(), m_dir.filePath(QStringLiteral("bk")));
    EXPECT_EQ(cleanup.value(QStringLiteral("Subject")).toString(), QStringLiteral("2"));
    EXPECT_EQ(cleanup.value(QStringLiteral("UseRecycler")).toString(), QStringLiteral("1"));
    TCleanUpDialog again;
    ASSERT_TRUE(again.LoadTask(file));
    EXPECT_TRUE(again.rbBakFiles->isChecked());
    EXPECT_TRUE(again.cxSecOptions->isChecked());
    EXPECT_EQ(again.reSecCount->value(), 9);
    // With their own age limit switched on, the security copies do not use the general age group,
    // as CleanupSubjectView decides.
    EXPECT_TRUE(again.gbAge->isHidden());
    EXPECT_TRUE(again.RecycleCB->isChecked());
    // The title takes the file's name without folder and extension: "c.cuj" gives "c".
    EXPECT_EQ(again.windowTitle(), QStringLiteral("Clean up backup directory - c"));
}

// First an empty folder, which must stop the start with a message, then a real run over two files.
// With the include list "tmp", old.tmp has to go and keep.txt has to stay.
TEST_F(CleanupDlgTest, StartDeletesWhatTheTaskSelectsAndRefusesAnEmptyFolder)
{
    TCleanUpDialog d;
    d.PrepareNew(QString());
    d.cbDir->setEditText(QString());
    EXPECT_FALSE(d.StartClick());
    EXPECT_EQ(lastMessage(), QStringLiteral("No directory specified!"));

    const QString bk = m_dir.filePath(QStringLiteral("bk"));
    kvtest::writeFile(bk + QStringLiteral("/old.tmp"), "old");
    kvtest::writeFile(bk + QStringLiteral("/keep.txt"), "keep");
    d.cbDir->setEditText(bk);
    d.rbAll->click();
    d.EditTypes = [](QString &text) {
        text = QStringLiteral("tmp");
        return true;
    };
    d.cbIncludeTypes->click();
    // The run shows its progress window; its end display waits until "Done" is clicked.
    QTimer done;
    // StartClick does not return before the end display is closed, so the click has to come from a
    // timer that fires while the run handles events. Waiting for the caption "Done" keeps it from
    // pressing the same button while it still has another meaning.
    QObject::connect(&done, &QTimer::timeout, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<TZeigFortschritt *>(w); window && window->isVisible())
                if (auto *button = window->findChild<TNxButton *>(QStringLiteral("Button")); button && button->text() == u"Done")
                    button->click();
    });
    // Must be started before StartClick, which blocks until the timer has clicked.
    done.start(20);
    EXPECT_TRUE(d.StartClick());
    done.stop();
    EXPECT_EQ(d.LastExitCode(), TExitCode::Success);
    EXPECT_EQ(d.LastResult(), brOK);
    EXPECT_FALSE(QFileInfo::exists(bk + QStringLiteral("/old.tmp")));
    EXPECT_TRUE(QFileInfo::exists(bk + QStringLiteral("/keep.txt")));
}

// Cancel has to leave the changed dialog open, and No has to close it without saving. The dialog
// is really shown, as visibility is what tells the two apart.
TEST_F(CleanupDlgTest, ClosingAChangedTaskAsks)
{
    TCleanUpDialog d;
    d.show();
    d.RecycleCB->click();
    m_service.answer(mrCancel);
    d.CloseBtn->click();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(lastMessage(), QStringLiteral("Save cleanup task?"));
    m_service.answer(mrNo);
    d.CloseBtn->click();
    EXPECT_FALSE(d.isVisible());
}

TEST_F(CleanupDlgTest, PicturesInLightAndDark)
{
    // Without the environment variable the pictures land in the test's temporary folder and vanish
    // with it.
    const QString out = qEnvironmentVariable("KV_SCREENSHOT_DIR", m_dir.filePath(QStringLiteral("shots")));
    QDir().mkpath(out);
    SetDarkStyleName(QLatin1String(DarkStyleName));
    for (const bool dark : {false, true}) {
        ApplyDarkStyle(dark);
        TCleanUpDialog d;
        d.PrepareNew(QString());
        d.show();
        // Lets the pending show and layout events run, so that the geometry checks and the picture
        // see the final positions.
        QCoreApplication::processEvents();
        kvtest::expectChildrenInside(&d);
        for (QWidget *g : {static_cast<QWidget *>(d.gbDir), static_cast<QWidget *>(d.gbAge),
                           static_cast<QWidget *>(d.gbTypes), static_cast<QWidget *>(d.gbOptions)})
            kvtest::expectNoOverlap(g);
        EXPECT_TRUE(d.grab().save(QDir(out).filePath(QStringLiteral("cleanup-%1.png").arg(dark ? "dark" : "light"))));
        d.hide();
    }
    // The style is not tied to the dialog, so the light one is put back for the tests that follow.
    ApplyDarkStyle(false);
}

// The dialog's own settings are changed, a task file is loaded over them and the dialog is closed.
// The own values must be back in the controls and in the program ini, and a second dialog must
// start with them.
TEST_F(CleanupDlgTest, OwnSettingsSurviveCloseAndReopenAndALoadedTaskNeverReachesTheProgramIni)
{
    const QString ini = m_dir.filePath(QStringLiteral("Kelvex.ini"));
    const QString task = m_dir.filePath(QStringLiteral("t.cuj"));
    {
        // The subject, recycler, type list and type mode differ from the dialog's own values set
        // below, so a task value that leaked into the ini would be noticed.
        TCleanupTask t;
        t.Directory = QStringLiteral("/task/dir");
        t.Subject = csRootDirs;
        t.UseRecycler = false;
        t.TypeList = QStringLiteral("task");
        t.Types = 1;
        ASSERT_TRUE(SaveCleanupTask(task, t));
    }
    {
        TCleanUpDialog d;
        d.Init(ini);
        d.cbDir->setEditText(QStringLiteral("/own/dir"));
        d.cbSyncDir->AddItem(QStringLiteral("/own/sync"));
        d.rbBakFiles->click();
        d.cxSecOptions->click();
        d.reSecCount->setValue(9);
        d.RecycleCB->setChecked(true);
        d.UnPackCB->setChecked(false);
        d.TypenEdit->setText(QStringLiteral("tmp,bak"));
        d.cbExcludeTypes->setChecked(true);
        ASSERT_TRUE(d.LoadTask(task));
        EXPECT_TRUE(d.LoadedTask());
        EXPECT_TRUE(d.rbDirs->isChecked());
        // Closes the dialog through done directly, though it was never shown; this is the step
        // that puts the own settings back.
        d.done(QDialog::Rejected);
        EXPECT_FALSE(d.LoadedTask());
        EXPECT_TRUE(d.rbBakFiles->isChecked());
        EXPECT_TRUE(d.RecycleCB->isChecked());
        EXPECT_EQ(d.reSecCount->value(), 9);
        EXPECT_EQ(d.TypenEdit->text(), QStringLiteral("tmp,bak"));
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Clean up backup directory"));
    }
    // Read after the scope above has ended, when the first dialog has been destroyed as well as
    // closed.
    const QJsonObject all = QJsonDocument::fromJson(kvtest::iniSectionsByPython(ini)).object();
    const QJsonObject cleanup = all.value(QStringLiteral("Cleanup")).toObject();
    EXPECT_EQ(cleanup.value(QStringLiteral("Subject")).toString(), QStringLiteral("2"));
    EXPECT_EQ(cleanup.value(QStringLiteral("UseRecycler")).toString(), QStringLiteral("1"));
    EXPECT_EQ(cleanup.value(QStringLiteral("Compressed")).toString(), QStringLiteral("0"));
    EXPECT_EQ(cleanup.value(QStringLiteral("Types")).toString(), QStringLiteral("2"));
    EXPECT_EQ(cleanup.value(QStringLiteral("TypeList")).toString(), QStringLiteral("tmp,bak"));
    // The options of the security copies are stored as one packed number, so the count of 9 is
    // checked after unpacking it.
    EXPECT_EQ(TSecAgeOption::Unpack(cleanup.value(QStringLiteral("SecOptions")).toString().toInt()).Count, 9);
    EXPECT_TRUE(cleanup.contains(QStringLiteral("BakDirs")));
    EXPECT_TRUE(cleanup.contains(QStringLiteral("SyncSuffix")));
    // The folder belongs to a task: neither "/own/dir" nor "/task/dir" may appear under this key
    // in the program ini.
    EXPECT_FALSE(cleanup.contains(QStringLiteral("Directory")));
    EXPECT_EQ(all.value(QStringLiteral("CSyncDir")).toObject().value(QStringLiteral("History0")).toString(),
              QStringLiteral("/own/sync"));

    TCleanUpDialog reopened;
    reopened.Init(ini);
    EXPECT_TRUE(reopened.rbBakFiles->isChecked());
    EXPECT_TRUE(reopened.cxSecOptions->isChecked());
    EXPECT_EQ(reopened.reSecCount->value(), 9);
    EXPECT_TRUE(reopened.RecycleCB->isChecked());
    EXPECT_FALSE(reopened.UnPackCB->isChecked());
    EXPECT_TRUE(reopened.cbExcludeTypes->isChecked());
    EXPECT_EQ(reopened.TypenEdit->text(), QStringLiteral("tmp,bak"));
    EXPECT_TRUE(reopened.rbNoSync->isChecked());
    EXPECT_EQ(reopened.cbSyncDir->count(), 1);
    // Filling the controls from the ini must not count as an edit, or closing an untouched dialog
    // would ask about saving.
    EXPECT_EQ(reopened.EditStatus(), esSaved);
    reopened.ForgetIni();
}
