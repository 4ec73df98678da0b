/*
 * Drives the restore dialog through its widgets: presets taken from a backup task, age filter,
 * saving and loading, the questions on close and start, mail settings, the source history and the
 * program's own settings. Tests queue answers in a scripted dialog service before the click that
 * asks for them, and register a callback with whenShown before a click that opens a real dialog.
 * Saved files are checked by loading them into a second dialog, which shares no state with the
 * first, and in several tests also by reading them with Python, which does not depend on the
 * program's own reader.
 */
#include "restore/dialogs/RestoreDlg.h"

#include "restore/dialogs/AgeGroup.h"
#include "restore/dialogs/RestoreRules.h"

#include "backup/task/BackupTask.h"
#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/ScreenshotSupport.h"
#include "testsupport/TestSupport.h"
#include "transfer/dialogs/MailDlg.h"
#include "ui/SelectDlg.h"
#include "ui/dialogs/EditHistListDlg.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/HistoryCombo.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/StyleUtils.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// Holds the temporary folder and the scripted service of one test. Messages the dialog shows are
// recorded in the service, where lastMessage finds them.
class RestoreDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        setDialogService(&m_service);
    }
    // The registered pointer refers to a member of the fixture, so it is taken back before that
    // member is destroyed.
    void TearDown() override { setDialogService(nullptr); }

    // Writes a task that backs up into one archive. Destination "bk" and name "All" are what the
    // dialog must join to "bk/All.zip". The tests never create that folder or archive, so the
    // presets have to come from the task file alone.
    QString zipBackupTask()
    {
        BackupTask t;
        t.SetTaskDefaults();
        t.Settings.Destination = m_dir.filePath(QStringLiteral("bk"));
        t.Settings.DestMode = dmOneZip;
        t.Settings.UserZipName = t.Settings.ZipName = QStringLiteral("All");
        auto source = std::make_unique<TExtensionList>(t.DefaultTimePeriod(), sdmNormal);
        source->VPath = source->SPath = m_dir.filePath(QStringLiteral("src"));
        t.SourceDirs.push_back(std::move(source));
        const QString file = m_dir.filePath(QStringLiteral("zip.buj"));
        EXPECT_TRUE(t.WriteTaskFile(file));
        return file;
    }

    // Gives an empty text when nothing was asked yet, since back() must not be called on an empty
    // list.
    QString lastMessage() const { return m_service.calls().isEmpty() ? QString() : m_service.calls().back().message.Text; }

    QTemporaryDir m_dir;
    ScriptedDialogService m_service;
};

} // namespace

TEST_F(RestoreDlgTest, MissingBackupTaskPresetsTheDocumentsFolder)
{
    TRestoreDialog d;
    // The path lies in the fresh temporary folder and was never written, so the dialog has to fall
    // back to its defaults and still offer some target.
    d.PrepareDir(m_dir.filePath(QStringLiteral("none.buj")));
    EXPECT_TRUE(d.rbtSelect->isChecked());
    EXPECT_FALSE(d.cbDest->currentText().isEmpty());
    EXPECT_TRUE(d.ZipUnpackCB->isChecked());
    EXPECT_FALSE(d.GzUnPackCB->isChecked());
    EXPECT_TRUE(d.rbSingle->isChecked());
    EXPECT_EQ(d.EditStatus(), esNew);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Restore files from backup"));
}

TEST_F(RestoreDlgTest, ZipBackupPresetsASingleArchive)
{
    TRestoreDialog d;
    d.PrepareDir(zipBackupTask());
    EXPECT_TRUE(d.rbZip->isChecked());
    EXPECT_EQ(d.RestoreMode(), 2);
    EXPECT_EQ(d.cbSource->currentText(), m_dir.filePath(QStringLiteral("bk/All.zip")));
    EXPECT_TRUE(d.rbtSelect->isChecked());
    // The dialog is never shown here, so isVisible() would be false for any child. isHidden()
    // tells whether the widget itself was hidden on purpose.
    EXPECT_TRUE(d.rbtOrigin->isHidden());
    EXPECT_FALSE(d.cbPerms->isEnabled());
    EXPECT_TRUE(d.lbUnpack->isHidden());
}

// An FTP backup into one archive is restored as one: from the server, with the archive choices
// open as for a local location.
TEST_F(RestoreDlgTest, FtpZipBackupPresetsAnArchiveFromTheServer)
{
    BackupTask b;
    b.SetTaskDefaults();
    b.Settings.DestMode = dmOneZip;
    b.Settings.UserZipName = b.Settings.ZipName = QStringLiteral("All");
    b.Settings.BuFtp = true;
    b.Settings.FtpPar.Host = QStringLiteral("127.0.0.1");
    b.Settings.FtpPar.Directory = QStringLiteral("/bk");
    auto source = std::make_unique<TExtensionList>(b.DefaultTimePeriod(), sdmNormal);
    source->VPath = source->SPath = m_dir.filePath(QStringLiteral("src"));
    b.SourceDirs.push_back(std::move(source));
    const QString file = m_dir.filePath(QStringLiteral("ftpzip.buj"));
    ASSERT_TRUE(b.WriteTaskFile(file));

    TRestoreDialog d;
    d.PrepareDir(file);
    EXPECT_TRUE(d.rbFtp->isChecked());
    EXPECT_TRUE(d.rbZip->isChecked());
    EXPECT_TRUE(d.rbZip->isEnabled());
    EXPECT_TRUE(d.rbFolderZip->isEnabled());
    // A real click runs the handlers that setChecked() would skip. Choosing one archive per folder
    // must not lock the FTP location, and the task built from the fields must still carry the
    // server directory.
    d.rbFolderZip->click();
    EXPECT_TRUE(d.rbFtp->isEnabled());
    const TRestoreTask t = d.Task();
    EXPECT_TRUE(t.FtpBackup);
    EXPECT_EQ(t.RestoreMode, rlZipPerFolder);
    EXPECT_EQ(t.Ftp.Directory, QStringLiteral("/bk"));

    // Saved and opened again, the task shows (and runs) the layout it was saved with.
    for (QRadioButton *layout : {d.rbZip, d.rbFolderZip}) {
        // The loop begins with the layout that is not selected at this point, so both clicks
        // really change it. The mode number in the file name keeps the two saved tasks apart.
        layout->click();
        const QString saved = m_dir.filePath(QStringLiteral("ftpzip-%1.rsj").arg(d.RestoreMode()));
        ASSERT_TRUE(d.WriteTaskFile(saved));
        TRestoreDialog again;
        ASSERT_TRUE(again.ReadTaskFile(saved));
        EXPECT_TRUE(again.rbFtp->isChecked());
        // The second dialog has buttons of its own, so the pointer of the first one merely tells
        // which counterpart to check.
        EXPECT_TRUE(layout == d.rbZip ? again.rbZip->isChecked() : again.rbFolderZip->isChecked());
        EXPECT_EQ(again.Task().RestoreMode, d.RestoreMode());
    }
}

// The fixed password is the backup's: asked once (no repeat, no strength), and the task keeps it.
TEST_F(RestoreDlgTest, ThePasswordIsAskedOnceAndKept)
{
    TRestoreDialog d;
    m_service.answerPassword(mrOk, QStringLiteral("backup secret"));
    d.bbPassword->click();
    // One recorded call shows that no repeat was asked for, and no pending answer shows that the
    // queued one was used.
    ASSERT_EQ(m_service.calls().size(), 1);
    EXPECT_EQ(m_service.calls().back().kind, ScriptedDialogService::Kind::Password);
    EXPECT_EQ(m_service.pendingAnswers(), 0);
    EXPECT_EQ(d.Task().Password, QByteArray("backup secret"));
}

TEST_F(RestoreDlgTest, ANewTaskNeverTargetsTheRootAndStartsOnlyWithATarget)
{
    BackupTask b;
    b.SetTaskDefaults();
    b.Settings.Destination = m_dir.filePath(QStringLiteral("bk"));
    b.Settings.DestMode = 3;
    auto source = std::make_unique<TExtensionList>(b.DefaultTimePeriod(), sdmNormal);
    // The parent of "/srv" is the root directory. The dialog is expected to leave the target empty
    // rather than preset "/", which also keeps the start button disabled until a target is typed.
    source->VPath = source->SPath = QStringLiteral("/srv");
    b.SourceDirs.push_back(std::move(source));
    const QString file = m_dir.filePath(QStringLiteral("top.buj"));
    ASSERT_TRUE(b.WriteTaskFile(file));

    TRestoreDialog d;
    d.PrepareDir(file);
    EXPECT_TRUE(d.rbtSelect->isChecked());
    EXPECT_EQ(d.cbDest->currentText(), QString());
    EXPECT_FALSE(d.bbtStart->isEnabled());
    d.cbDest->setEditText(m_dir.filePath(QStringLiteral("back")));
    EXPECT_TRUE(d.bbtStart->isEnabled());
    // Blanks alone count as no target, so the button must go back to disabled.
    d.cbDest->setEditText(QStringLiteral("  "));
    EXPECT_FALSE(d.bbtStart->isEnabled());

    // A backup that keeps drive folders goes back to where its files came from.
    d.PrepareDir(zipBackupTask());
    // The archive preset hides the choice of the original place, so the layout is switched to
    // separate files before that choice is ticked. With it, starting needs no typed target.
    d.SetRestoreMode(rlSeparate);
    d.rbtOrigin->setChecked(true);
    EXPECT_TRUE(d.bbtStart->isEnabled());
}

// The checked numbers place older and newer of one unit side by side and step by two from unit to
// unit: older starts at 3, with unit index 2 it is 3 + 2 * 2 = 7, and newer in the same unit is 8.
// Switching direction must therefore keep the unit. The fixed date has its own mode, 11.
TEST_F(RestoreDlgTest, TimeUnitsKeepOlderAndNewer)
{
    TRestoreDialog d;
    d.gbAge->rbOlder->click();
    EXPECT_EQ(d.AgeMode(), 3);
    d.gbAge->cbTimeUnits->setCurrentIndex(2);
    // setCurrentIndex() does not send activated(), which Qt reserves for a choice made by the
    // user, so the signal is sent by hand to reach the dialog's handler.
    emit d.gbAge->cbTimeUnits->activated(2);
    EXPECT_EQ(d.AgeMode(), 7);
    d.gbAge->rbNewer->click();
    EXPECT_EQ(d.AgeMode(), 8); // newer keeps the months
    d.gbAge->rbDate->click();
    EXPECT_EQ(d.AgeMode(), 11);
    d.gbAge->rbAll->click();
    EXPECT_TRUE(d.gbAge->pcDate->isHidden());
}

TEST_F(RestoreDlgTest, SavedTaskReadsBackInPythonAndInTheDialog)
{
    // The inner block ends the first dialog before the file is read, so the checks below can rest
    // on nothing but what was saved.
    const QString file = m_dir.filePath(QStringLiteral("r.rsj"));
    {
        TRestoreDialog d;
        d.PrepareDir(QString());
        d.cbSource->setEditText(m_dir.filePath(QStringLiteral("backup")));
        d.cbDest->setEditText(m_dir.filePath(QStringLiteral("target")));
        // The button's id in the group is also the stored value: button 1 is saved as Overwrite=1
        // and must come back as checked id 1.
        d.OverwriteGroup->button(1)->click();
        d.cbSync->click();
        d.gbAge->rbOlder->click();
        d.gbAge->reCount->setValue(14);
        ASSERT_TRUE(d.WriteTaskFile(file));
        EXPECT_EQ(d.EditStatus(), esSaved);
        EXPECT_FALSE(d.SaveBtn->isEnabled());
    }
    // Python returns the sections as a JSON object whose values are strings, hence the comparisons
    // with "1" and "14" instead of numbers. Mode "3" is the number the age filter gives for older
    // in its first unit.
    const QJsonObject restore =
        QJsonDocument::fromJson(kvtest::iniSectionsByPython(file)).object().value(QStringLiteral("Restore")).toObject();
    EXPECT_EQ(restore.value(QStringLiteral("Source")).toString(), m_dir.filePath(QStringLiteral("backup")));
    EXPECT_EQ(restore.value(QStringLiteral("DestDir")).toString(), m_dir.filePath(QStringLiteral("target")));
    EXPECT_EQ(restore.value(QStringLiteral("Overwrite")).toString(), QStringLiteral("1"));
    EXPECT_EQ(restore.value(QStringLiteral("SyncMode")).toString(), QStringLiteral("1"));
    EXPECT_EQ(restore.value(QStringLiteral("Mode")).toString(), QStringLiteral("3"));
    EXPECT_EQ(restore.value(QStringLiteral("TimeCount")).toString(), QStringLiteral("14"));

    TRestoreDialog again;
    ASSERT_TRUE(again.ReadTaskFile(file));
    EXPECT_EQ(again.cbSource->currentText(), m_dir.filePath(QStringLiteral("backup")));
    EXPECT_EQ(again.OverwriteGroup->checkedId(), 1);
    EXPECT_TRUE(again.cbSync->isChecked());
    EXPECT_TRUE(again.gbAge->rbOlder->isChecked());
    EXPECT_EQ(again.gbAge->reCount->value(), 14);
    EXPECT_EQ(again.EditStatus(), esSaved);
    // The title takes the file name without its folder and extension, so "r.rsj" shows as "r".
    EXPECT_EQ(again.windowTitle(), QStringLiteral("Restore files from backup - r"));
}

TEST_F(RestoreDlgTest, FailedSaveKeepsTheTaskChanged)
{
    TRestoreDialog d;
    d.cbSync->click();
    EXPECT_EQ(d.EditStatus(), esChanged);
    // The folders "missing/folder" do not exist and saving must not create them. After the failure
    // the task has to stay marked as changed with the save button enabled, or the user's edits
    // would look saved and be lost on closing.
    EXPECT_FALSE(d.WriteTaskFile(m_dir.filePath(QStringLiteral("missing/folder/r.rsj"))));
    EXPECT_EQ(d.EditStatus(), esChanged);
    EXPECT_TRUE(d.SaveBtn->isEnabled());
}

TEST_F(RestoreDlgTest, ClosingAChangedTaskAsks)
{
    TRestoreDialog d;
    // The dialog has to be shown first, because the checks below use isVisible() to tell whether
    // it closed. Ticking the box is the change that makes closing ask.
    d.show();
    d.cbSync->click();
    m_service.answer(mrCancel);
    d.bbtBack->click();
    EXPECT_TRUE(d.isVisible()); // Cancel keeps the dialog open
    EXPECT_EQ(lastMessage(), QStringLiteral("Save restore task?"));
    // No discards the change and lets the dialog close, so the second click must not end like the
    // first.
    m_service.answer(mrNo);
    d.bbtBack->click();
    EXPECT_FALSE(d.isVisible());
}

TEST_F(RestoreDlgTest, StartRefusesMissingSourceAndTarget)
{
    TRestoreDialog d;
    d.PrepareDir(QString());
    d.cbSource->setEditText(QString());
    // StartClick reports a refusal by returning false. The source is looked at before the target,
    // so the second half gives it an existing folder to get as far as the empty target.
    EXPECT_FALSE(d.StartClick());
    EXPECT_EQ(lastMessage(), QStringLiteral("Please select the location from which to restore files!"));
    d.cbSource->setEditText(m_dir.path());
    d.cbDest->setEditText(QString());
    EXPECT_FALSE(d.StartClick());
    EXPECT_EQ(lastMessage(), QStringLiteral("Please specify the directory you want to restore"));
}

TEST_F(RestoreDlgTest, PicturesInLightAndDark)
{
    // With KV_SCREENSHOT_DIR set, the pictures stay in that folder; otherwise they go into the
    // temporary folder and vanish with the fixture.
    const QString out = qEnvironmentVariable("KV_SCREENSHOT_DIR", m_dir.filePath(QStringLiteral("shots")));
    QDir().mkpath(out);
    SetDarkStyleName(QLatin1String(DarkStyleName));
    for (const bool dark : {false, true}) {
        ApplyDarkStyle(dark);
        TRestoreDialog d;
        d.PrepareDir(QString());
        d.show();
        // Pending show and layout events must run before the geometry is checked and the picture
        // taken.
        QCoreApplication::processEvents();
        kvtest::expectChildrenInside(&d);
        // The casts give the list one element type; a braced list of different pointer types would
        // not compile in this loop.
        for (QWidget *group : {static_cast<QWidget *>(d.gbSource), static_cast<QWidget *>(d.gbDest),
                               static_cast<QWidget *>(d.gbAge), static_cast<QWidget *>(d.gbOptions)})
            kvtest::expectNoOverlap(group);
        EXPECT_TRUE(d.grab().save(QDir(out).filePath(QStringLiteral("restore-%1.png").arg(dark ? "dark" : "light"))));
        d.hide();
    }
    // The style holds for the whole application, so the light one is put back for the tests that
    // follow.
    ApplyDarkStyle(false);
}

TEST_F(RestoreDlgTest, SendMailOpensTheMailSettingsAndStaysTickedAfterSaveAndLoad)
{
    TRestoreDialog d;
    d.PrepareDir(QString());
    d.cbSource->setEditText(m_dir.filePath(QStringLiteral("backup")));

    // Cancelled mail settings leave the box unticked.
    kv::test::whenShown<TMailDialog>([](TMailDialog *mail) { mail->CancelBtn->click(); });
    // The click ticks the box at once and opens the mail settings; cancelling them has to take the
    // tick away again.
    d.cbMail->click();
    EXPECT_FALSE(d.cbMail->isChecked());

    // Confirmed ones tick it and go into the task file.
    EntryAnswer recipient;
    recipient.Result = mrOk;
    recipient.Text = QStringLiteral("a@example.org");
    // Queued for the question that the add button in the mail dialog asks. Without a recipient
    // waiting here the settings would be confirmed with none.
    m_service.answerEntry(recipient);
    // The checks inside the callback would be passed over silently if the dialog never opened, so
    // this flag proves that it ran.
    bool shown = false;
    kv::test::whenShown<TMailDialog>([&shown](TMailDialog *mail) {
        shown = true;
        EXPECT_EQ(mail->laTask->text(), QStringLiteral("Restore task: "));
        mail->cbServer->setEditText(QStringLiteral("127.0.0.1"));
        mail->cbUser->setEditText(QStringLiteral("alice"));
        mail->cbSender->setEditText(QStringLiteral("kv@example.org"));
        mail->cbReplyTo->setEditText(QStringLiteral("kv@example.org"));
        mail->btnAddRecipient->click();
        mail->OKBtn->click();
    });
    d.cbMail->click();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(d.cbMail->isChecked());
    EXPECT_EQ(d.EditStatus(), esChanged);
    const QString file = m_dir.filePath(QStringLiteral("mail.rsj"));
    ASSERT_TRUE(d.WriteTaskFile(file));
    const QJsonObject all = QJsonDocument::fromJson(kvtest::iniSectionsByPython(file)).object();
    EXPECT_EQ(all.value(QStringLiteral("Restore")).toObject().value(QStringLiteral("SendMail")).toString(), QStringLiteral("1"));
    EXPECT_EQ(all.value(QStringLiteral("Mail")).toObject().value(QStringLiteral("SMTP")).toString(), QStringLiteral("127.0.0.1"));
    TRestoreDialog again;
    ASSERT_TRUE(again.ReadTaskFile(file));
    EXPECT_TRUE(again.cbMail->isChecked());

    // A task whose mail settings are not complete yet keeps its tick as well.
    TRestoreTask bare;
    bare.Source = m_dir.filePath(QStringLiteral("backup"));
    bare.SendMail = mmError;
    const QString bareFile = m_dir.filePath(QStringLiteral("bare.rsj"));
    ASSERT_TRUE(WriteRestoreTask(bareFile, bare));
    // Loaded into the dialog that still holds the complete mail task, so the tick and the mode
    // must come from the new file. The mode is compared as well, because loading must not turn
    // mmError into another value that also ticks the box.
    ASSERT_TRUE(again.ReadTaskFile(bareFile));
    EXPECT_TRUE(again.cbMail->isChecked());
    EXPECT_EQ(again.Task().SendMail, int(mmError));
}

TEST_F(RestoreDlgTest, EditListOfTheSourceHistoryOpensTheListEditor)
{
    // The scripted service would merely record a request, so the real one takes its place for this
    // test and the list editor truly opens.
    UiDialogService real;
    DialogServiceScope scope(real);
    TRestoreDialog d;
    // New entries go to the front of the history, so the editor must list them as three, two, one.
    for (const char *dir : {"/b/one", "/b/two", "/b/three"})
        d.cbSource->AddItem(QLatin1String(dir));
    d.cbSource->setEditText(QStringLiteral("/b/typed"));
    std::unique_ptr<QMenu> menu(d.cbSource->CreatePopupMenu());
    QAction *editList = menu->findChild<QAction *>(QStringLiteral("pmiEditList"));
    ASSERT_NE(editList, nullptr);
    EXPECT_EQ(editList->text(), QStringLiteral("Edit list ..."));
    QStringList shown;
    kv::test::whenShown<TEditHistListDialog>([&shown](TEditHistListDialog *editor) {
        EXPECT_EQ(editor->windowTitle(), QStringLiteral("Directories"));
        EXPECT_TRUE(editor->btnDelete->isVisible());
        for (int i = 0; i < editor->lbxStringList->count(); ++i)
            shown << editor->lbxStringList->item(i)->text();
        // Row 1 is "/b/two" in that order. Deleting it must leave three and one, both in the
        // history and in the drop-down of the combo box.
        editor->lbxStringList->setCurrentRow(1);
        editor->btnDelete->click();
        editor->OKBtn->click();
    });
    editList->trigger();
    EXPECT_EQ(shown, QStringList({"/b/three", "/b/two", "/b/one"}));
    EXPECT_EQ(d.cbSource->HistoryList().Strings(), QStringList({"/b/three", "/b/one"}));
    EXPECT_EQ(d.cbSource->count(), 2);
    // The typed text is in no list entry and must outlast the rebuilding of the list.
    EXPECT_EQ(d.cbSource->currentText(), QStringLiteral("/b/typed"));
}

TEST_F(RestoreDlgTest, OwnSettingsSurviveCloseAndReopenAndALoadedTaskNeverReachesTheProgramIni)
{
    const QString ini = m_dir.filePath(QStringLiteral("Kelvex.ini"));
    const QString task = m_dir.filePath(QStringLiteral("t.rsj"));
    {
        // The values differ on purpose from the dialog's own ones set further down, for example 9
        // against 5 for the count, so a mix-up shows in whichever direction it happens.
        TRestoreTask t;
        t.Source = QStringLiteral("/task/source");
        t.DestDir = QStringLiteral("/task/dest");
        t.TimeCount = 9;
        t.NoDecrypt = false;
        t.CopyPermissions = true;
        t.Password = "secret";
        t.Filter = QStringLiteral("*.task");
        t.FilterMode = fmInclude;
        ASSERT_TRUE(WriteRestoreTask(task, t));
    }
    {
        TRestoreDialog d;
        // Names the ini file that the dialog reads now and writes when it is destroyed. It does
        // not exist yet at this point.
        d.Init(ini);
        d.cbSource->setEditText(QStringLiteral("/own/source"));
        // The last entry added becomes the first in the history, which is why "/own/dest" is
        // expected as History0 in the ini.
        d.cbDest->AddItem(QStringLiteral("/own/older"));
        d.cbDest->AddItem(QStringLiteral("/own/dest"));
        d.cbDest->setEditText(QStringLiteral("/own/dest"));
        d.cbDecrypt->setChecked(true);
        d.gbAge->reCount->setValue(5);
        // A task loaded twice into the dialog and the dialog closed: its own settings come back.
        ASSERT_TRUE(d.ReadTaskFile(task));
        // On this second read the fields already hold task values. If they were set aside as the
        // dialog's own settings, closing would bring back "/task/source" instead of "/own/source".
        ASSERT_TRUE(d.ReadTaskFile(task));
        EXPECT_TRUE(d.LoadedTask());
        EXPECT_EQ(d.cbSource->currentText(), QStringLiteral("/task/source"));
        EXPECT_EQ(d.gbAge->reCount->value(), 9);
        // Closing ends the loaded task: the dialog's own values return to the fields, and the
        // password, filter and permissions of the task are dropped.
        d.done(QDialog::Rejected);
        EXPECT_FALSE(d.LoadedTask());
        EXPECT_EQ(d.cbSource->currentText(), QStringLiteral("/own/source"));
        EXPECT_EQ(d.cbDest->currentText(), QStringLiteral("/own/dest"));
        EXPECT_TRUE(d.cbDecrypt->isChecked());
        EXPECT_EQ(d.gbAge->reCount->value(), 5);
        // What only a task carries is gone with it.
        EXPECT_FALSE(d.cbPerms->isChecked());
        EXPECT_TRUE(d.Task().Password.isEmpty());
        EXPECT_EQ(d.Task().FilterMode, fmOff);
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Restore files from backup"));
        EXPECT_EQ(d.EditStatus(), esSaved);
        EXPECT_EQ(d.JobName(), task) << "the routines still return the task last read";
    } // the dialog writes its settings when it goes
    const QJsonObject all = QJsonDocument::fromJson(kvtest::iniSectionsByPython(ini)).object();
    const QJsonObject restore = all.value(QStringLiteral("Restore")).toObject();
    EXPECT_EQ(restore.value(QStringLiteral("Source")).toString(), QStringLiteral("/own/source"));
    EXPECT_EQ(restore.value(QStringLiteral("DestDir")).toString(), QStringLiteral("/own/dest"));
    EXPECT_EQ(restore.value(QStringLiteral("NoDecrypt")).toString(), QStringLiteral("1"));
    EXPECT_EQ(restore.value(QStringLiteral("TimeCount")).toString(), QStringLiteral("5"));
    EXPECT_NE(restore.value(QStringLiteral("Filter")).toString(), QStringLiteral("*.task"));
    EXPECT_EQ(all.value(QStringLiteral("RDestination")).toObject().value(QStringLiteral("History0")).toString(),
              QStringLiteral("/own/dest"));
    // Searches the whole section as text, so a task path is found under whatever key it might have
    // been written. On failure the message shows the full ini.
    EXPECT_FALSE(QString::fromUtf8(QJsonDocument(restore).toJson()).contains(QStringLiteral("/task/")))
        << kvtest::iniSectionsByPython(ini).constData();

    // A fresh dialog on the same ini closes the circle: what the first one wrote must come back as
    // the starting values and count as saved, not as changed.
    TRestoreDialog reopened;
    reopened.Init(ini);
    EXPECT_EQ(reopened.cbSource->currentText(), QStringLiteral("/own/source"));
    EXPECT_EQ(reopened.cbDest->currentText(), QStringLiteral("/own/dest"));
    EXPECT_TRUE(reopened.cbDecrypt->isChecked());
    EXPECT_EQ(reopened.gbAge->reCount->value(), 5);
    EXPECT_EQ(reopened.EditStatus(), esSaved);
    reopened.ForgetIni();
}
