// The programs dialog offscreen: bit words through OK, the empty command, the encryption box,
// the histories and the program browser; pictures in both styles.
#include "taskeditor/dialogs/AddProgramsDlg.h"

#include "foundation/ini/ListUtils.h"
#include "foundation/run/ScriptedDialogService.h"
#include "foundation/system/LatestQuery.h"
#include "testsupport/StallingMount.h"
#include "testsupport/TestSupport.h"
#include "testsupport/ScreenshotSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kv;
using kv::test::whenShown;

namespace {

// Ends the modal Execute from within a whenShown callback.
void pressOk(QDialog *ADialog) { ADialog->findChild<QPushButton *>(QStringLiteral("OKBtn"))->click(); }

} // namespace

// Loads two programs with different words, checks the controls they produce, and expects OK to
// rebuild the same words from those controls.
TEST(AddProgramsDialog, WaitAndConditionWordsSurviveOk)
{
    TAddProgramsDialog dialog;
    // The low part of 0x2005 must appear as 5 seconds with the limit chosen, and the 4 as the
    // error level.
    TExternalProg pre{QStringLiteral("/bin/true"), 4, 0x2005};
    // 0x0B has three bits set (1 + 2 + 8), matched by three ticked condition boxes and one
    // unticked. 0x2000 carries no seconds, so waiting for the end is chosen and the seconds field
    // is disabled.
    TExternalProg post{QStringLiteral("/bin/false"), 0x0B, 0x2000};
    int encrypt = 1;
    whenShown<TAddProgramsDialog>([](TAddProgramsDialog *d) {
        EXPECT_TRUE(d->Programs[0].Active->isChecked());
        EXPECT_TRUE(d->Programs[0].WaitLimit->isChecked());
        EXPECT_EQ(d->Programs[0].Seconds->value(), 5);
        EXPECT_TRUE(d->Programs[0].Seconds->isEnabled());
        EXPECT_EQ(d->seErrorLevel->value(), 4);
        EXPECT_TRUE(d->cbCanceled->isChecked());
        EXPECT_TRUE(d->cbErrors->isChecked());
        EXPECT_FALSE(d->cbNoFiles->isChecked());
        EXPECT_TRUE(d->cbIgnoreCode->isChecked());
        EXPECT_TRUE(d->Programs[1].WaitEnd->isChecked());
        EXPECT_FALSE(d->Programs[1].Seconds->isEnabled());
        EXPECT_TRUE(d->cbEncrypt->isVisible());
        EXPECT_TRUE(d->cbEncrypt->isChecked());
        // The one change made on the form: encrypt must go from 1 to 0 while both programs come
        // back unchanged.
        d->cbEncrypt->click();
        pressOk(d);
    });
    ASSERT_TRUE(dialog.Execute(QStringLiteral("/tmp"), pre, post, encrypt));
    EXPECT_EQ(pre, (TExternalProg{QStringLiteral("/bin/true"), 4, 0x2005}));
    EXPECT_EQ(post, (TExternalProg{QStringLiteral("/bin/false"), 0x0B, 0x2000}));
    EXPECT_EQ(encrypt, 0);
}

// Runs one dialog object twice, first with OK and then with Cancel, so the second run also shows
// that Execute can be repeated.
TEST(AddProgramsDialog, EmptyCommandUnchecksItsGroupAndCancelChangesNothing)
{
    TAddProgramsDialog dialog;
    TExternalProg pre{QString(), 1, 0};
    TExternalProg post{QStringLiteral("/bin/true"), 1, 0x2000};
    whenShown<TAddProgramsDialog>([](TAddProgramsDialog *d) {
        EXPECT_FALSE(d->cbEncrypt->isVisible()) << "the overload without the encryption hides the box";
        d->Programs[1].Command->clear();
        pressOk(d);
    });
    ASSERT_TRUE(dialog.Execute(QString(), pre, post));
    // Looks at the enabling bit alone and leaves the rest of the word open.
    EXPECT_EQ(post.Wait & WaitEnabled, 0);
    EXPECT_TRUE(post.Command.isEmpty());

    whenShown<TAddProgramsDialog>([](TAddProgramsDialog *d) {
        // This text is thrown away by Cancel, so pre must still have its empty command.
        d->Programs[0].Command->setText(QStringLiteral("/bin/echo"));
        d->findChild<QPushButton *>(QStringLiteral("CancelBtn"))->click();
    });
    EXPECT_FALSE(dialog.Execute(QString(), pre, post));
    EXPECT_TRUE(pre.Command.isEmpty());
}

// A program typed on a mount that no longer answers: the field keeps up with the keys, and the
// console box follows the last text typed, also when the dead mount answers late.
TEST(AddProgramsDialog, TypingAProgramOnADeadMountKeepsUpAndTheConsoleBoxFollowsTheLastText)
{
    QTemporaryDir dir;
    // Serves one file whose reads hang until release() is called. Where such a mount cannot be set
    // up, the test is skipped.
    kvtest::StallingMount mount(dir.filePath(QStringLiteral("dead")), {{QStringLiteral("prog"), 4096}});
    if (!mount.mounted())
        KV_SKIP_WITHOUT_PEER(qPrintable(mount.why()));
    TAddProgramsDialog dialog;
    TExternalProg pre{QString(), 1, 0};
    TExternalProg post{QString(), 1, 0};
    // Starts as true so that the final EXPECT_FALSE also fails if the callback never gets as far
    // as storing the real value.
    bool released = true;
    whenShown<TAddProgramsDialog>([&](TAddProgramsDialog *d) {
        kvtest::ReleaseWhenLate late(mount, kvtest::scaledMs(15000));
        QLineEdit *command = d->Programs[0].Command;
        QCheckBox *console = d->Programs[0].ShowConsole;
        const auto wait = [](const std::function<bool()> &ACondition) {
            return QTest::qWaitFor(ACondition, kvtest::scaledMs(20000));
        };
        command->setFocus();
        // Sent key by key, so the text changes at every character as it does for a user.
        QTest::keyClicks(command, dir.filePath(QStringLiteral("dead/prog")));
        // Waiting for the read ensures that an answer for the old text is still outstanding when
        // the new one is typed.
        EXPECT_TRUE(wait([&] { return mount.readsSeen(); })) << "the program file was never read";
        EXPECT_FALSE(console->isChecked());
        // With everything selected, the first key replaces the old path instead of adding to it.
        command->selectAll();
        QTest::keyClicks(command, QStringLiteral("/bin/echo"));
        EXPECT_TRUE(wait([&] { return console->isChecked(); })) << "a console program not recognised";
        // Read before the test's own release below, which must not count as a late one.
        released = late.released();
        // The dead mount answers at last: its answer, for an earlier text, is dropped.
        mount.release();
        // Once no query is running the late answer has come in, and processEvents delivers what is
        // still queued. Only then does a ticked box prove that the answer was dropped.
        auto *query = d->findChild<LatestQuery *>(QStringLiteral("consolePreQuery"));
        EXPECT_TRUE(query && wait([&] { return query->running() == 0; }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(console->isChecked());
        pressOk(d);
    });
    ASSERT_TRUE(dialog.Execute(QString(), pre, post));
    EXPECT_FALSE(released) << "a key waited for the dead mount";
    EXPECT_EQ(pre.Command, QStringLiteral("/bin/echo"));
}

// Follows a history entry from the ini file into the field and back to the file after OK.
TEST(AddProgramsDialog, HistoriesAreReadChosenAndWrittenBack)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("kelvane.ini"));
    // Stored without quotes although the first path contains a space; the quotes are expected only
    // in the command field.
    WriteCommandHistories(ini, {QStringLiteral("/opt/my tools/pre.sh")}, {QStringLiteral("/opt/post.sh")});
    TExternalProg pre{QString(), 1, 0}, post{QString(), 1, 0};
    {
        TAddProgramsDialog dialog;
        dialog.Init(ini);
        dialog.Init(dir.filePath(QStringLiteral("other.ini"))); // only the first name counts
        whenShown<TAddProgramsDialog>([](TAddProgramsDialog *d) {
            QComboBox *list = d->findChild<QComboBox *>(QStringLiteral("edPreCmdList"));
            ASSERT_EQ(list->count(), 1);
            // Emitted by hand because QComboBox reports activated for a user's choice, not for an
            // index set in code.
            emit list->activated(0);
            EXPECT_EQ(d->Programs[0].Command->text(), QStringLiteral("\"/opt/my tools/pre.sh\""));
            // Wait starts as 0, so the enabling bit checked after OK comes from this click.
            d->Programs[0].Active->click();
            d->Programs[1].Command->setText(QStringLiteral("\"/usr/bin/run it\""));
            pressOk(d);
        });
        ASSERT_TRUE(dialog.Execute(QString(), pre, post));
    }
    // The dialog has been destroyed by now, so the file is read back with no form open on it.
    EXPECT_EQ(pre.Command, QStringLiteral("\"/opt/my tools/pre.sh\""));
    EXPECT_NE(pre.Wait & WaitEnabled, 0);
    QStringList readPre, readPost;
    ReadCommandHistories(ini, readPre, readPost);
    // Choosing an entry that is already in the history must not list it twice.
    EXPECT_EQ(readPre, QStringList{QStringLiteral("/opt/my tools/pre.sh")});
    // The new command goes to the front and loses its quotes, ahead of the entry that was there.
    EXPECT_EQ(readPost, (QStringList{QStringLiteral("/usr/bin/run it"), QStringLiteral("/opt/post.sh")}));
    // The second Init must not even lead to a file under its name.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("other.ini"))));
}

// Replaces the file dialog by a scripted answer and checks both what the browser was asked and
// what it did with the reply.
TEST(AddProgramsDialog, BrowserStartsBesideTheCommandAndQuotesTheChoice)
{
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    TAddProgramsDialog dialog;
    TExternalProg pre{QStringLiteral("/opt/tools/pre.sh -x"), 1, 0x2000}, post{QString(), 1, 0};
    EntryAnswer chosen;
    chosen.Result = mrOk;
    chosen.Text = QStringLiteral("/opt/my tools/post.sh");
    // Queued before the click, since the browser asks for its answer while the click is being
    // handled.
    dialogs.answerEntry(chosen);
    whenShown<TAddProgramsDialog>([](TAddProgramsDialog *d) {
        d->findChild<QPushButton *>(QStringLiteral("btnPostBrowse"))->click();
        EXPECT_EQ(d->Programs[1].Command->text(), QStringLiteral("\"/opt/my tools/post.sh\""));
        pressOk(d);
    });
    ASSERT_TRUE(dialog.Execute(QStringLiteral("/home/tasks"), pre, post));
    ASSERT_EQ(dialogs.calls().size(), 1);
    const EntryRequest &request = dialogs.calls()[0].entry;
    EXPECT_EQ(request.Dialog, EntryDialog::FileOpen);
    EXPECT_EQ(request.Title, QStringLiteral("Select program to be executed after backup"));
    // The post command is empty, so the folder is taken from the other program: "/opt/tools/pre.sh
    // -x" without argument and file name gives "/opt/tools", not the "/home/tasks" passed to
    // Execute.
    EXPECT_EQ(request.Text, QStringLiteral("/opt/tools")) << "the folder of the program before";
    EXPECT_EQ(post.Command, QStringLiteral("\"/opt/my tools/post.sh\""));
}

class AddProgramsScreens : public kvtest::ScreenshotTest
{
};

TEST_F(AddProgramsScreens, LightAndDark)
{
    // The form is filled through its controls instead of Execute, which would block until a button
    // is pressed. Of pre, only the command is used.
    shoot(QStringLiteral("AddProgramsDialog"), [] {
        auto dialog = std::make_unique<TAddProgramsDialog>();
        TExternalProg pre{QStringLiteral("/opt/tools/pre.sh %TaskName%"), 1, 0x2005};
        dialog->Programs[0].Command->setText(pre.Command);
        dialog->Programs[0].Active->setChecked(true);
        dialog->Programs[0].WaitLimit->setChecked(true);
        return dialog;
    }, false);
}
