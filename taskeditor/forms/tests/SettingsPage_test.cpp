/*
 * Drives the settings page and the options page through their child widgets, then compares the
 * task settings, the widget states and the number of Changed signals with what each action should
 * cause. Both fixtures give their page a callback returning their own settings by reference, so
 * results can be read without asking the page. The settings page writes on the click itself,
 * whereas the options page holds edits back until they are applied. Scripted answers are queued
 * before the action that opens the box. Two further suites build pages over shared settings and
 * pass them to the screenshot helper.
 */
#include "taskeditor/forms/OptionsPage.h"
#include "taskeditor/forms/SettingsPage.h"

#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/ScreenshotSupport.h"
#include "testsupport/TestSupport.h"
#include "ui/dialogs/LogDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest/QTest>

using namespace kv;

namespace {

// Fixture for the settings page with a switchable objection to one backup method. Settings changed
// directly by a test need a Refresh before the widgets show them.
class SettingsPageTest : public ::testing::Test
{
protected:
    SettingsPageTest() : scope(dialogs)
    {
        env.TargetType = fsExt4;
        env.SourceType = fsExt4;
        env.SourceCount = 1;
        page.Settings = [this]() -> TBackupTaskSettings & { return settings; };
        page.Environment = [this] { return env; };
        // An empty string means the method is allowed. The text is read at each call, so a test
        // can raise the objection and later lift it by clearing problem, while methods other than
        // dmFullPath are never refused.
        page.MethodProblem = [this](int AMode) { return AMode == dmFullPath ? problem : QString(); };
        connect();
        page.Refresh();
        page.show();
    }
    void connect()
    {
        QObject::connect(&page, &TSettingsPage::Changed, [this] { ++changes; });
    }
    template <class T> T *child(const char *name)
    {
        T *w = page.findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    // Searches backwards, since password and entry prompts are recorded in the same list and may
    // surround the message. The signed index lets an empty list start at -1 and fall straight
    // through to the empty string.
    QString lastMessage() const
    {
        for (qsizetype i = dialogs.calls().size() - 1; i >= 0; --i)
            if (dialogs.calls()[i].kind == ScriptedDialogService::Kind::Message)
                return dialogs.calls()[i].message.Text;
        return QString();
    }
    ScriptedDialogService dialogs;
    DialogServiceScope scope;
    TBackupTaskSettings settings;
    TSettingsEnv env;
    QString problem;
    TSettingsPage page;
    int changes = 0;
};

} // namespace

// A refused method shows the reason and puts both the setting and the radio button on dmSepDrives.
// Once the objection is cleared, choosing the zip method goes through and locks the mode box at
// "Full (new)".
TEST_F(SettingsPageTest, RefusedMethodFallsBackWithTheError)
{
    problem = QStringLiteral("The source directories must be on the same drive!");
    child<QRadioButton>("rbOrigin")->click();
    EXPECT_EQ(lastMessage(), problem);
    EXPECT_EQ(settings.DestMode, dmSepDrives);
    EXPECT_TRUE(child<QRadioButton>("rbDrives")->isChecked());
    problem.clear();
    child<QRadioButton>("rbZip")->click();
    EXPECT_EQ(settings.DestMode, dmOneZip);
    // isVisibleTo asks whether the field would show if the page did, so the result does not depend
    // on the window being on screen.
    EXPECT_TRUE(child<QWidget>("ZipNameEdit")->isVisibleTo(&page));
    EXPECT_TRUE(child<QComboBox>("BuModeCB")->currentText() == QStringLiteral("Full (new)"));
    EXPECT_FALSE(child<QComboBox>("BuModeCB")->isEnabled());
    EXPECT_EQ(changes, 2);
}

TEST_F(SettingsPageTest, ZipSizeTypedAndRefused)
{
    child<QRadioButton>("rbZip")->click();
    auto *size = child<QComboBox>("cbZipSize");
    size->lineEdit()->setFocus();
    // Selecting everything first makes the typed text replace the old value instead of being added
    // to it.
    size->lineEdit()->selectAll();
    QTest::keyClicks(size->lineEdit(), QStringLiteral("64 KiB"));
    QTest::keyClick(size->lineEdit(), Qt::Key_Return);
    // 64 KiB is 64 * 1024 = 65536 bytes and is accepted, while the 65535 typed next is one byte
    // less and is refused.
    EXPECT_EQ(settings.MaxZipSize, 65536);
    size->lineEdit()->selectAll();
    QTest::keyClicks(size->lineEdit(), QStringLiteral("65535"));
    QTest::keyClick(size->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(lastMessage(), QStringLiteral("Invalid size value!"));
    // A refused size does not bring back the earlier 65536; it becomes 0, which the box shows as
    // "unlimited".
    EXPECT_EQ(settings.MaxZipSize, 0);
    child<QCheckBox>("cbCompress")->setFocus(); // leaving the box shows the size chosen
    page.Refresh();
    EXPECT_EQ(size->currentText(), QStringLiteral("unlimited"));
}

TEST_F(SettingsPageTest, IncrementalLocksBothArchiveBoxes)
{
    auto *mode = child<QComboBox>("BuModeCB");
    mode->setCurrentIndex(bmIncremental);
    // Setting the index alone does not send activated, the signal QComboBox reserves for a user's
    // choice, so it is emitted here.
    emit mode->activated(bmIncremental);
    EXPECT_TRUE(child<QCheckBox>("UseArchivCB")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("ResArchivCB")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("UseArchivCB")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>("ResArchivCB")->isEnabled());
    // isHidden reports that the box itself was hidden, which a parent that is not showing would
    // not cause.
    EXPECT_TRUE(child<QCheckBox>("cbArchFile")->isHidden());
    EXPECT_FALSE(child<QWidget>("gbSync")->isEnabled());
    EXPECT_TRUE(settings.ClearDest && settings.UseArch && settings.ArchBit);
}

// On a zip target, encryption checks the compression box and locks it, so the two cannot be
// separated by a click. The mode starts as emAesAuto and moves to emAes256 when the explicit
// choice is made.
TEST_F(SettingsPageTest, EncryptionOnZipForcesCompression)
{
    child<QRadioButton>("rbZip")->click();
    child<QCheckBox>("cbEncrypt")->click();
    EXPECT_EQ(settings.EncryptMode, emAesAuto);
    EXPECT_TRUE(child<QCheckBox>("cbCompress")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("cbCompress")->isEnabled());
    EXPECT_TRUE(child<QCheckBox>("cbEncNames")->isEnabled());
    child<QRadioButton>("rbEnc256")->click();
    EXPECT_EQ(settings.EncryptMode, emAes256);
}

// Follows one password through its life: set, removal refused, encryption kept, removal granted.
// Each stage relies on the state the previous one left, so the order of the blocks matters.
TEST_F(SettingsPageTest, FixedPasswordAskedAndKept)
{
    child<QCheckBox>("cbEncrypt")->click();
    EntryAnswer pwd;
    pwd.Result = mrOk;
    pwd.Password = QStringLiteral("geheim-1234");
    dialogs.answerEntry(pwd);
    child<QCheckBox>("cbFixPwd")->click();
    EXPECT_TRUE(settings.FixPassword);
    EXPECT_EQ(settings.CryptPwd, QByteArray("geheim-1234"));
    EXPECT_TRUE(child<QWidget>("btnCryptPassword")->isEnabled());
    // Unchecking without the current password leaves box and password alone.
    dialogs.answerPassword(mrOk, QStringLiteral("geheim-123"));
    // Two boxes follow one click here, the password prompt and then the error message, so two
    // answers are queued. The attempt is a single character short, which shows that a matching
    // beginning is not enough.
    dialogs.answer(mrOk); // the error box
    child<QCheckBox>("cbFixPwd")->click();
    EXPECT_EQ(lastMessage(), QStringLiteral("The entered password is invalid!"));
    EXPECT_TRUE(child<QCheckBox>("cbFixPwd")->isChecked());
    EXPECT_EQ(settings.CryptPwd, QByteArray("geheim-1234"));
    // Turning encryption off with a fixed password asks first; No keeps it.
    dialogs.answer(mrNo);
    // The click itself unchecks the box, so finding it checked afterwards means that the page
    // restored it after No.
    child<QCheckBox>("cbEncrypt")->click();
    EXPECT_TRUE(child<QCheckBox>("cbEncrypt")->isChecked());
    EXPECT_NE(settings.EncryptMode, int(emOff));
    // The right password removes it.
    dialogs.answerPassword(mrOk, QStringLiteral("geheim-1234"));
    child<QCheckBox>("cbFixPwd")->click();
    EXPECT_FALSE(settings.FixPassword);
    EXPECT_TRUE(settings.CryptPwd.isEmpty());
    EXPECT_EQ(dialogs.unansweredCount(), 0);
}

TEST_F(SettingsPageTest, LogButtonKeepsTheErrorListBit)
{
    settings.TaskProtMode = 0x1C7;
    settings.ShowErrors = true;
    settings.TaskLogName = QStringLiteral("task.log");
    page.Refresh();
    // Queued before the click because the modal dialog keeps that click from returning; the timer
    // fires inside the dialog's own event loop and presses OK there.
    QTimer::singleShot(0, [] {
        auto *dialog = qobject_cast<TLogDialog *>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        dialog->findChild<QPushButton *>(QStringLiteral("OKBtn"))->click();
    });
    child<QPushButton>("paTaskLog")->click();
    // 0x1C7 and 0x1C3 differ in bit 0x4 alone. Confirming the dialog unchanged drops that bit from
    // the mode, while ShowErrors stays true and the remaining bits survive.
    EXPECT_EQ(settings.TaskProtMode, 0x1C3);
    EXPECT_TRUE(settings.ShowErrors);
    EXPECT_EQ(settings.TaskLogName, QStringLiteral("task.log"));
    EXPECT_EQ(changes, 1);
}

class SettingsPageScreens : public kvtest::ScreenshotTest
{
};

TEST_F(SettingsPageScreens, SeparateAndZipLightAndDark)
{
    // The casts make both list entries plain int, the type used for DestMode and for the number in
    // the picture's name.
    for (const int mode : {int(dmSepDrives), int(dmOneZip)}) {
        auto settings = std::make_shared<TBackupTaskSettings>();
        settings->DestMode = mode;
        settings->EncryptMode = emAesAuto;
        settings->SyncMode = 1;
        shoot(QStringLiteral("SettingsPage-%1").arg(mode), [settings] {
            auto page = std::make_unique<TSettingsPage>();
            // The lambda holds its own share of the settings, so they live as long as the page
            // that is returned, even after this loop pass has ended.
            page->Settings = [settings]() -> TBackupTaskSettings & { return *settings; };
            page->Environment = [] {
                TSettingsEnv env;
                env.TargetType = fsExt4;
                env.SourceCount = 1;
                env.TrashUsable = true;
                return env;
            };
            page->Refresh();
            page->resize(900, 470);
            return page;
        });
    }
}

TEST_F(SettingsPageTest, DriveIdentifierGetsItsQuestionMark)
{
    EntryAnswer typed;
    typed.Result = mrOk;
    typed.Text = QStringLiteral("Disk-");
    dialogs.answerEntry(typed);
    child<QPushButton>("bbDriveId")->click();
    // The typed "Disk-" has no question mark, so one is appended and "Disk-?" is stored.
    EXPECT_EQ(settings.DriveId, QStringLiteral("Disk-?"));
    EXPECT_EQ(changes, 1);
}

namespace {

// Fixture for the options page. The constructor loads no page, so a test fills in the settings
// first and then calls ShowOptionPage to bring them into the widgets.
class OptionsPageTest : public ::testing::Test
{
protected:
    OptionsPageTest() : scope(dialogs)
    {
        page.Settings = [this]() -> TBackupTaskSettings & { return settings; };
        QObject::connect(&page, &TOptionsPage::Changed, [this] { ++changes; });
        page.show();
    }
    template <class T> T *child(const char *name)
    {
        T *w = page.findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    ScriptedDialogService dialogs;
    DialogServiceScope scope;
    TBackupTaskSettings settings;
    TOptionsPage page;
    int changes = 0;
};

} // namespace

// Applies two option pages in turn to the same settings, to show that the second does not wipe out
// what the first one wrote.
TEST_F(OptionsPageTest, LogFilePageAddsTheExtension)
{
    page.ShowOptionPage(opLogFile);
    auto *apply = child<QPushButton>("btnApply");
    EXPECT_FALSE(apply->isEnabled());
    child<QRadioButton>("rbTaskLog")->click();
    EXPECT_EQ(child<QLineEdit>("edLogname")->text(), QStringLiteral("%taskname%.log"));
    EXPECT_TRUE(apply->isEnabled());
    child<QLineEdit>("edLogname")->setText(QStringLiteral("nightly"));
    child<QCheckBox>("cbDelLog")->click();
    apply->click();
    // The name typed without an extension gets one when it is applied, so "nightly" becomes
    // "nightly.log".
    EXPECT_EQ(settings.TaskLogName, QStringLiteral("nightly.log"));
    EXPECT_EQ(settings.TaskProtMode & 0x100, 0x100);
    EXPECT_FALSE(apply->isEnabled());
    // The log settings page keeps "Delete previous log entries".
    page.ShowOptionPage(opLogSettings);
    child<QRadioButton>("rbLogLong")->click();
    child<QCheckBox>("cbErrSummary")->click();
    apply->click();
    // 0x182 is the 0x100 set through the log file page plus 0x82, so applying this page keeps a
    // bit it does not show.
    EXPECT_EQ(settings.TaskProtMode, 0x182);
    EXPECT_EQ(changes, 2);
}

TEST_F(OptionsPageTest, IdlePriorityAndPasswordRefusal)
{
    // The idle priority is displayed as normal. Merely looking at the page leaves the setting
    // alone, but applying any edit there replaces tpIdle with tpNormal.
    settings.TaskPriority = kv::tpIdle;
    page.ShowOptionPage(opPriority);
    EXPECT_TRUE(child<QRadioButton>("rbPrioNormal")->isChecked());
    EXPECT_FALSE(child<QPushButton>("btnApply")->isEnabled()) << "showing a page is no edit";
    // An edit on the page enables "Apply changes"; applying writes the priority shown.
    child<QCheckBox>("cbReduceLoad")->click();
    // The second click puts the box back as it was, yet the page still counts as edited and can be
    // applied.
    child<QCheckBox>("cbReduceLoad")->click();
    child<QPushButton>("btnApply")->click();
    EXPECT_EQ(settings.TaskPriority, kv::tpNormal);

    settings.TaskPwd = "old";
    page.ShowOptionPage(opSecurity);
    child<QLineEdit>("edTaskPwd")->setText(QStringLiteral("new"));
    child<QLineEdit>("edConfPwd")->setText(QStringLiteral("new"));
    // Changing an existing task password requires the old one. A wrong answer makes Apply return
    // false, keeps the stored password and leaves the button enabled.
    dialogs.answerPassword(mrOk, QStringLiteral("wrong"));
    EXPECT_FALSE(page.Apply());
    EXPECT_EQ(settings.TaskPwd, QByteArray("old"));
    EXPECT_TRUE(child<QPushButton>("btnApply")->isEnabled());
    dialogs.answerPassword(mrOk, QStringLiteral("old"));
    // The new password is not typed again, so this success also shows that the refused attempt
    // left both fields filled.
    EXPECT_TRUE(page.Apply());
    EXPECT_EQ(settings.TaskPwd, QByteArray("new"));
}

class OptionsPageScreens : public kvtest::ScreenshotTest
{
};

TEST_F(OptionsPageScreens, EveryPageLightAndDark)
{
    auto settings = std::make_shared<TBackupTaskSettings>();
    settings->TaskLogName = QStringLiteral("%taskname%.log");
    settings->TaskProtMode = 0x86;
    // Index and settings are captured by value, so each builder keeps its own page number while
    // all share one settings object. Numbers are padded to two digits, for example 3 to "03",
    // which keeps the picture names in page order.
    for (int index = 0; index < OptionPageCount; ++index)
        shoot(QStringLiteral("OptionsPage-%1").arg(index, 2, 10, QLatin1Char('0')), [settings, index] {
            auto page = std::make_unique<TOptionsPage>();
            page->Settings = [settings]() -> TBackupTaskSettings & { return *settings; };
            page->ShowOptionPage(index);
            page->resize(760, 330);
            return page;
        });
}
