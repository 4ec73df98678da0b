// The settings page's synchronisation, source deletion, mail report and program boxes driven by
// clicks, with the dialogs scripted.
#include "taskeditor/forms/SettingsPage.h"
#include "taskeditor/dialogs/ConfirmDeleteDlg.h"

#include "foundation/run/ScriptedDialogService.h"
#include "taskeditor/dialogs/SuffixDlg.h"
#include "taskeditor/model/OptionInterlocks.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include <QLineEdit>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QtTest/QTest>

using namespace kv;

namespace {

// Fixture that shows a real page over its own settings and environment. Message boxes go to the
// scripted service, while the delete, mail and program dialogs are replaced by callbacks that
// count their calls and return a flag the test can flip. A test can therefore tell a dialog that
// was refused from one that never opened.
class SettingsPageOptions : public ::testing::Test
{
protected:
    SettingsPageOptions() : scope(dialogs)
    {
        env.TargetType = fsExt4;
        env.SourceType = fsExt4;
        env.SourceCount = 1;
        env.TrashUsable = true;
        env.SnapshotPossible = true;
        // The explicit return type hands out a reference, so what the page writes on a click lands
        // in the same object the tests read.
        page.Settings = [this]() -> TBackupTaskSettings & { return settings; };
        // The environment is copied at each call, so a later edit to env reaches the page the next
        // time it asks.
        page.Environment = [this] { return env; };
        page.ConfirmSourceDelete = [this](int &ADelDirs) {
            ++deleteConfirmations;
            // Written even when confirmDelete is false, as a dialog might do before it is
            // cancelled; the return value alone tells the page whether to use it.
            ADelDirs = 1;
            return confirmDelete;
        };
        page.MailDialog = [this](TMailData &AData, TMailMode &AMode) {
            ++mailDialogs;
            // Data and mode are filled in whether or not mailOk is set, so the cancelled case also
            // proves that the page discards them.
            AData.SMTP = QStringLiteral("smtp.example.org");
            AMode = mmError;
            return mailOk;
        };
        page.ProgramsDialog = [this](TExternalProg &APre, TExternalProg &APost, int &) {
            ++programDialogs;
            // The first program gets a command and the second an empty one, both with the same
            // middle value, so the box states that follow must differ because of the command or
            // the 0x2000 flag.
            APre = {QStringLiteral("/opt/before.sh -q"), 1, 0x2000};
            APost = {QString(), 1, 0};
            return programsOk;
        };
        // Connected before the first Refresh, so a Changed signal sent while the page merely loads
        // would spoil the counts that the tests compare.
        QObject::connect(&page, &TSettingsPage::Changed, [this] { ++changes; });
        page.Refresh();
        page.show();
        page.activateWindow();
    }
    template <class T> T *child(const char *name)
    {
        T *w = page.findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    void chooseSync(int AIndex)
    {
        auto *box = child<QComboBox>("cbSync");
        box->setCurrentIndex(AIndex);
        // QComboBox sends activated for a user's choice but not for setCurrentIndex, so the signal
        // is raised by hand to make the change look like a click.
        emit box->activated(AIndex);
    }
    // Collects the texts of plain message boxes in the order they appeared; other kinds of
    // recorded calls are skipped.
    QStringList questions() const
    {
        QStringList texts;
        for (const auto &call : dialogs.calls())
            if (call.kind == ScriptedDialogService::Kind::Message)
                texts << call.message.Text;
        return texts;
    }
    // Declaration order matters: scope is built from dialogs, and the page, destroyed before the
    // settings, environment and dialogs, never outlives what its callbacks refer to.
    ScriptedDialogService dialogs;
    DialogServiceScope scope;
    TBackupTaskSettings settings;
    TSettingsEnv env;
    TSettingsPage page;
    int changes = 0;
    int deleteConfirmations = 0;
    int mailDialogs = 0;
    int programDialogs = 0;
    bool confirmDelete = true;
    bool mailOk = false;
    bool programsOk = true;
};

} // namespace

// Walks from off to 1 with No, from off to 2 with Yes, then from 2 to 3. The last step queues no
// answer because synchronisation is already on, which gives two questions and two SyncModeSet
// calls for three choices.
TEST_F(SettingsPageOptions, SynchronisationAsksOnceAndNoReturnsOff)
{
    int modesSet = 0;
    page.SyncModeSet = [&modesSet] { ++modesSet; };
    dialogs.answer(mrNo);
    chooseSync(1);
    EXPECT_EQ(settings.SyncMode, 0);
    EXPECT_EQ(child<QComboBox>("cbSync")->currentIndex(), 0);
    dialogs.answer(mrYes);
    chooseSync(2);
    EXPECT_EQ(settings.SyncMode, 2);
    chooseSync(3);
    EXPECT_EQ(settings.SyncMode, 3);
    EXPECT_EQ(questions(), (QStringList{SyncOnQuestion(), SyncOnQuestion()}));
    EXPECT_EQ(modesSet, 2) << "the declined switch counts nothing";
    EXPECT_TRUE(child<QCheckBox>("cbSyncRecycle")->isEnabled());
}

TEST_F(SettingsPageOptions, DeletingSourceFilesTurnsSynchronisationOffAndVerifies)
{
    settings.SyncMode = 1;
    // The mode was written straight into the settings, so the page has to reload before its box
    // shows synchronisation as on.
    page.Refresh();
    // Answers the question about synchronisation; the deletion itself is confirmed through the
    // callback, not through this queue.
    dialogs.answer(mrYes);
    child<QCheckBox>("cbSourceDelete")->click();
    EXPECT_EQ(deleteConfirmations, 1);
    EXPECT_TRUE(settings.DeleteFile);
    EXPECT_EQ(settings.DelSourceDelDir, 1);
    EXPECT_TRUE(child<QCheckBox>("cbVerify")->isChecked());
    EXPECT_EQ(child<QComboBox>("cbSync")->currentIndex(), 0);
    EXPECT_EQ(questions(), QStringList{SourceDeleteDisablesSyncQuestion()});
    // One click changes deletion, verification and synchronisation together, yet listeners hear of
    // it once.
    EXPECT_EQ(changes, 1);

    child<QCheckBox>("cbUseVss")->click();
    EXPECT_FALSE(child<QCheckBox>("cbSourceDelete")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>("cbSourceDelete")->isChecked());
    EXPECT_FALSE(settings.DeleteFile);
}

// Leaves ConfirmSourceDelete unset, so the page opens its own TConfirmDeleteDialog, titled with
// the text from TaskCaption.
TEST(SettingsPageSourceDelete, TheConfirmationDialogSetsWhichEmptyFoldersGo)
{
    TBackupTaskSettings settings;
    TSettingsEnv env;
    env.TargetType = env.SourceType = fsExt4;
    env.SourceCount = 1;
    TSettingsPage page;
    page.Settings = [&]() -> TBackupTaskSettings & { return settings; };
    page.Environment = [&] { return env; };
    page.TaskCaption = [] { return QStringLiteral("Backup task: Docs"); };
    page.Refresh();
    page.show();
    // Registered before the click, because the dialog opens inside that click and has to be
    // answered while it is showing.
    kv::test::whenShown<TConfirmDeleteDialog>([](TConfirmDeleteDialog *d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Backup task: Docs"));
        d->cbRootDirs->setChecked(true);
        d->YesBtn->click();
    });
    page.findChild<QCheckBox *>(QStringLiteral("cbSourceDelete"))->click();
    EXPECT_TRUE(settings.DeleteFile);
    // The mask looks at the two lowest bits alone: bit 1 must be set and bit 0 clear, so 2 and 6
    // would both pass.
    EXPECT_EQ(settings.DelSourceDelDir & 3, 2);
    EXPECT_TRUE(settings.Verify);
}

TEST_F(SettingsPageOptions, ARefusedDeletionLeavesTheTaskUnchanged)
{
    confirmDelete = false;
    child<QCheckBox>("cbSourceDelete")->click();
    EXPECT_FALSE(child<QCheckBox>("cbSourceDelete")->isChecked());
    // Verification is switched on by an accepted deletion, so finding it still off shows that the
    // refusal came before any side effect.
    EXPECT_FALSE(settings.Verify);
    EXPECT_EQ(changes, 0);
}

TEST_F(SettingsPageOptions, CancelledMailDialogLeavesBoxAndStatus)
{
    child<QCheckBox>("cbMail")->click();
    EXPECT_EQ(mailDialogs, 1);
    EXPECT_FALSE(child<QCheckBox>("cbMail")->isChecked());
    EXPECT_EQ(settings.MailMode, mmNone);
    EXPECT_EQ(changes, 0);
    mailOk = true;
    // The button opens the same dialog as the box, and accepting it there also checks the box; the
    // single Changed belongs to this accepted run, as the cancelled one sent none.
    child<QPushButton>("MailBtn")->click();
    EXPECT_TRUE(child<QCheckBox>("cbMail")->isChecked());
    EXPECT_EQ(settings.MailMode, mmError);
    EXPECT_EQ(settings.MailData.SMTP, QStringLiteral("smtp.example.org"));
    EXPECT_EQ(changes, 1);
}

TEST_F(SettingsPageOptions, ProgramCommandsShowAsHints)
{
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page)) << "the dialog opens only from the active window";
    child<QCheckBox>("cbPreC")->click();
    EXPECT_EQ(programDialogs, 1);
    EXPECT_TRUE(child<QCheckBox>("cbPreC")->isChecked());
    EXPECT_EQ(child<QCheckBox>("cbPreC")->toolTip(), QStringLiteral("/opt/before.sh -q"));
    EXPECT_FALSE(child<QCheckBox>("cbPostC")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("cbPostC")->toolTip().isEmpty());
    programsOk = false;
    child<QCheckBox>("cbPostC")->click();
    EXPECT_EQ(programDialogs, 2);
    EXPECT_FALSE(child<QCheckBox>("cbPostC")->isChecked());
    child<QCheckBox>("cbPreC")->click();
    EXPECT_FALSE(child<QCheckBox>("cbPreC")->isChecked());
    // Unchecking empties the hint and clears the 0x2000 bit but keeps the command text, so the
    // hint follows the state of the box and not merely the stored command.
    EXPECT_TRUE(child<QCheckBox>("cbPreC")->toolTip().isEmpty());
    EXPECT_EQ(settings.BuPreCmd.Wait & 0x2000, 0);
    EXPECT_EQ(settings.BuPreCmd.Command, QStringLiteral("/opt/before.sh -q"));
}

TEST_F(SettingsPageOptions, CheckingSecurityCopiesOpensTheirNamingAtOnce)
{
    settings.BakSec.DirPrefix = QStringLiteral("~");
    settings.BakSec.FileSuffix = QStringLiteral("bak");
    settings.BakSec.MaxHist = 1;
    page.Refresh();
    // Has to be in place before the box is clicked, since that click opens the naming dialog. The
    // handler changes the history count from 1 to 3 and leaves the suffix alone, yet "bak" is
    // stored as "bak-#" once more than one copy is kept.
    kv::test::whenShown<TSuffixDialog>([](TSuffixDialog *d) {
        d->seMaxHist->setValue(3);
        d->findChild<QPushButton *>(QStringLiteral("OKBtn"))->click();
    });
    child<QCheckBox>("KeepBakCB")->click();
    EXPECT_TRUE(settings.BakFiles);
    EXPECT_EQ(settings.BakSec.FileSuffix, QStringLiteral("bak-#"));
    EXPECT_EQ(settings.BakSec.MaxHist, 3);
    EXPECT_TRUE(child<QPushButton>("BakNameBtn")->isEnabled());
}
