// The tool buttons of the restore, verify and cleanup dialogs: each click opens its dialog with the
// task's values, and what that dialog answers goes into the task.
#include "restore/dialogs/CleanupDlg.h"
#include "restore/dialogs/RestoreDlg.h"
#include "restore/dialogs/VerifyDlg.h"

#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/ScriptedDialogService.h"
#include "platform/tests/MountFixture.h"
#include "testsupport/TestSupport.h"
#include "transfer/dialogs/MailDlg.h"
#include "ui/browser/ShellDirDlg.h"
#include "ui/dialogs/AccountDlg.h"
#include "ui/dialogs/TextDlg.h"
#include "ui/dialogs/TimeCompareDlg.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/viewer/ShowMemo.h"
#include "ui/widgets/HistoryCombo.h"
#include "ui/widgets/NxButtons.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kv;
using kv::test::whenShown;

namespace {

// Operates the dialogs as a user would, by clicks, keys and menu actions, then compares the task
// object, the saved task file and the recorded message boxes with the expected values. A handler
// for a dialog about to open is registered with whenShown before the click that opens it, and the
// checks on what it captured follow that click. Message boxes and text questions go to the
// scripted service, which the fixture installs for the length of a test. Steps common to the three
// dialog tests sit in the fixture's helpers, while the key and mail tests loop over a table with
// one row per dialog.
class DialogToolsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        setDialogService(&m_service);
        // The old name has to be read before the next statement replaces it, because TearDown puts
        // it back. The replacement lies inside the temporary directory, so a task that logs to the
        // default log leaves nothing in the real one.
        m_defaultLog = ProgramEnvironment()->DefaultLogName;
        ChangeProgramEnvironment([this](TProgramEnvironment &e) { e.DefaultLogName = m_dir.filePath(QStringLiteral("logs/Kelvex.log")); });
    }
    // Undoes the program-wide changes of SetUp. The service is a member of the fixture, so its
    // address is withdrawn here, before that member is destroyed. The viewer is closed as well,
    // since a test that stops at a failed assertion may leave it open.
    void TearDown() override
    {
        ChangeProgramEnvironment([this](TProgramEnvironment &e) { e.DefaultLogName = m_defaultLog; });
        if (TextViewer)
            TextViewer->close();
        setDialogService(nullptr);
    }

    // Gives the text of the newest recorded box, or an empty string when nothing has been
    // recorded, so that back() is not called on an empty list.
    QString lastMessage() const { return m_service.calls().isEmpty() ? QString() : m_service.calls().back().message.Text; }

    // The tools menu of a dialog: the account dialog with ATitle and the location in its hint,
    // whose answer ARead gives back from the task; the volume form of a labelled stick and back.
    void expectLocationTools(TNxButton *ATools, QMenu *AMenu, QComboBox *ALocation, const QString &ATitle,
                             const std::function<std::pair<QString, QString>()> &ARead)
    {
        // The click returns with the menu still open, which is why its visibility can be checked
        // afterwards. The menu is then hidden, and its actions are triggered directly without
        // opening it again.
        ATools->click();
        EXPECT_TRUE(AMenu->isVisible());
        AMenu->hide();
        // The location must be set before the account dialog opens, because the hint of that
        // dialog is expected to quote it.
        ALocation->setEditText(QStringLiteral("/srv/backup"));
        QString hint;
        whenShown<TAccountDialog>([&](TAccountDialog *d) {
            EXPECT_EQ(d->windowTitle(), ATitle);
            hint = d->laHint->text();
            d->edtName->setText(QStringLiteral("bob"));
            d->edtPwd->setText(QStringLiteral("pw-1"));
            d->OKBtn->click();
        });
        AMenu->findChild<QAction *>(QStringLiteral("pmiUser"))->trigger();
        EXPECT_TRUE(hint.contains(QStringLiteral("User account for connection to"))) << hint.toStdString();
        EXPECT_TRUE(hint.contains(QStringLiteral("/srv/backup"))) << hint.toStdString();
        // ARead looks into the dialog's task after the account dialog has closed, so this shows
        // that OK carried the name and password over into the task.
        EXPECT_EQ(ARead(), std::make_pair(QStringLiteral("bob"), QStringLiteral("pw-1")));

        // Describes a root file system and a stick labelled BACKUP. The fixture must live until
        // the second trigger, because the way back from the label to the mount path needs the same
        // mount. One action switches both ways: the stick's path followed by "/kv" becomes
        // ":BACKUP:/kv", and the next trigger restores the path.
        kvtest::MountFixture fx;
        fx.addMountAt(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/vda1"));
        const QString stick = fx.addMount(QStringLiteral("stick"), QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"),
                                          kvtest::FixtureDevice{QStringLiteral("sdb1"), QStringLiteral("BACKUP"),
                                                                QStringLiteral("1A2B-3C4D"), true, true});
        QAction *volume = AMenu->findChild<QAction *>(QStringLiteral("pmiVolName"));
        ALocation->setEditText(stick + QStringLiteral("/kv"));
        volume->trigger();
        EXPECT_EQ(ALocation->currentText(), QStringLiteral(":BACKUP:/kv"));
        volume->trigger();
        EXPECT_EQ(ALocation->currentText(), stick + QStringLiteral("/kv"));
    }

    // "Version info" shows the version box; "Show" opens the task's log in the viewer, and a
    // missing log is said.
    void expectInfoAndLog(TNxButton *AInfo, TNxButton *AShowLog, const QString &ALogTemplate, const QString &ATaskFile)
    {
        AInfo->click();
        EXPECT_TRUE(lastMessage().contains(QStringLiteral("Version"))) << lastMessage().toStdString();
        EXPECT_TRUE(lastMessage().startsWith(QCoreApplication::applicationName())) << lastMessage().toStdString();

        // A task without a log name of its own logs into the program's default log.
        QString log = MakeLogPathName(ALogTemplate, ATaskFile, true);
        if (log.isEmpty())
            log = ProgramEnvironment()->DefaultLogName;
        // A log left from earlier would open in the viewer and spoil the check for the missing
        // one, so it is removed before the first click.
        QFile::remove(log);
        AShowLog->click();
        EXPECT_TRUE(lastMessage().startsWith(QStringLiteral("No log available!"))) << lastMessage().toStdString();
        // Both states are accepted: the viewer may not have been created yet, or it may exist,
        // hidden, from an earlier use.
        EXPECT_TRUE(!TextViewer || !TextViewer->isVisible());
        // The log's folder need not exist yet: SetUp names "logs/Kelvex.log" in the temporary
        // directory without creating "logs", and opening a file for writing does not create its
        // folder.
        QDir().mkpath(QFileInfo(log).path());
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << log.toStdString();
        f.write("Kelvane - a run\n");
        f.close();
        AShowLog->click();
        ASSERT_TRUE(TextViewer);
        EXPECT_TRUE(TextViewer->isVisible());
        // The title is expected to hold the full path in brackets, so a log at /tmp/x/a.log must
        // appear as "[/tmp/x/a.log]".
        EXPECT_TRUE(TextViewer->windowTitle().contains(u'[' + log + u']')) << TextViewer->windowTitle().toStdString();
        TextViewer->close();
        QFile::remove(log);
    }

    QTemporaryDir m_dir;
    ScriptedDialogService m_service;
    QString m_defaultLog;
};

// One task dialog as its keys and its mail button are seen: made with its defaults, saved into a
// task file, the section of that file, its help page and controls with their hints.
struct TaskDialogRow {
    const char *kind;
    std::function<std::unique_ptr<TModalDialog>()> make;
    // The row's function casts the dialog to its own class without a check, so make and save of
    // one row must belong to the same dialog class.
    std::function<bool(TModalDialog &, const QString &)> save;
    QString extension;
    QString section;
    QString helpTopic;
    // The text after the colon is the base name of the task file: the mail test saves "keys.rsj",
    // so the restore row expects "Restore task: keys".
    QString mailTitle;
    QList<std::pair<const char *, QString>> hints; // empty hint: the control's own, which must be set
};

// A dialog of kind TDialog set up by APrepare for a task without a backup task behind it.
template <class TDialog>
std::function<std::unique_ptr<TModalDialog>()> madeWith(void (TDialog::*APrepare)(const QString &))
{
    // The member pointer is captured by value, so the returned function stays usable after this
    // call ends. Each call of it makes a new dialog, prepares it with an empty string and hands
    // ownership to the caller.
    return [APrepare] {
        auto d = std::make_unique<TDialog>();
        (d.get()->*APrepare)(QString());
        return std::unique_ptr<TModalDialog>(std::move(d));
    };
}

// Both table-driven tests go through these rows, so a dialog added here is covered by both. No
// dialog exists until a row's make is called.
QList<TaskDialogRow> taskDialogRows()
{
    return {
        {"restore",
         madeWith(&TRestoreDialog::PrepareDir),
         [](TModalDialog &d, const QString &f) { return static_cast<TRestoreDialog &>(d).WriteTaskFile(f); }, "rsj",
         "Restore", "kv-restore.html", "Restore task: keys",
         {{"btSource", QStringLiteral("Select backup directory")}, {"cbSource", QStringLiteral("Directories")}}},
        {"verify",
         madeWith(&TVerifyDialog::PrepareNew),
         [](TModalDialog &d, const QString &f) { return static_cast<TVerifyDialog &>(d).WriteTaskFile(f); }, "vfj",
         "Verify", "kv-verify.html", "Verify task: keys",
         {{"btSource", QStringLiteral("Select backup directory")}, {"bbtShowLog", QStringLiteral("Show log file")}}},
        {"cleanup",
         madeWith(&TCleanUpDialog::PrepareNew),
         [](TModalDialog &d, const QString &f) { return static_cast<TCleanUpDialog &>(d).SaveTask(f); }, "cuj",
         "Cleanup", "kv-clean.html", "Cleanup task: keys",
         {{"btDir", QStringLiteral("Select directory to be cleaned up")},
          {"MailBtn", QStringLiteral("Settings for automatic E-Mail delivery after cleanup")},
          {"reCount", QString()}}},
    };
}

} // namespace

// F1 opens the dialog's own help page in the browser (a stand-in for xdg-open records it); F11
// shows the hint of the focused control in a box, and nothing for a control without one.
TEST_F(DialogToolsTest, F1OpensEachDialogsHelpPageAndF11ShowsTheFocusedControlsHint)
{
    const QString opener = m_dir.filePath(QStringLiteral("bin/xdg-open"));
    // The script writes its arguments, one per line, to a temporary name and then renames it to
    // "xdg-open.args" beside itself. The rename makes the record appear complete, so the waiting
    // test cannot read half of it.
    kvtest::writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
    // The digits are Qt's hexadecimal permission flags, not an octal mode: 7 and 7 let owner and
    // user read, write and execute, 5 and 5 let group and others read and execute.
    QFile::setPermissions(opener, QFileDevice::Permissions(0x7755));
    const QByteArray path = qgetenv("PATH");
    // The script's folder goes in front of the old search path, so its xdg-open is found before an
    // installed one. The old value is kept for the end of the test.
    qputenv("PATH", QFileInfo(opener).path().toLocal8Bit() + ':' + path);
    SetTranslatedHelpFileName(QStringLiteral("kve-help-dlgkeys.chm"));
    const QString pages = ProgramFolder() + QStringLiteral("kve-help-dlgkeys");
    for (const TaskDialogRow &row : taskDialogRows())
        kvtest::writeFile(pages + u'/' + row.helpTopic, "<html></html>");

    for (const TaskDialogRow &row : taskDialogRows()) {
        SCOPED_TRACE(row.kind);
        const std::unique_ptr<TModalDialog> d = row.make();
        // The dialog is shown before the focus is set, since a control in a hidden window cannot
        // take the keyboard focus.
        d->show();
        for (const auto &[name, hint] : row.hints) {
            auto *control = d->findChild<QWidget *>(QLatin1String(name));
            ASSERT_NE(control, nullptr) << name;
            // For "reCount" the row holds an empty hint, so the control's own tooltip is the
            // expected text. The assertion below keeps that case from passing by comparing two
            // empty strings.
            const QString expected = hint.isEmpty() ? control->toolTip() : hint;
            ASSERT_FALSE(expected.isEmpty()) << name;
            control->setFocus();
            const qsizetype before = m_service.calls().size();
            QTest::keyClick(control, Qt::Key_F11);
            // Exactly one new box is required. This stops the test on failure because the next
            // checks read the last call, which would otherwise be an older one.
            ASSERT_EQ(m_service.calls().size(), before + 1) << name;
            EXPECT_EQ(m_service.calls().back().message.Text, expected) << name;
            EXPECT_EQ(m_service.calls().back().message.DlgType, mdtCustom) << name;
        }
        auto *plain = d->findChild<QCheckBox *>(QStringLiteral("cbMail"));
        ASSERT_TRUE(plain && plain->toolTip().isEmpty());
        plain->setFocus();
        const qsizetype before = m_service.calls().size();
        QTest::keyClick(plain, Qt::Key_F11);
        EXPECT_EQ(m_service.calls().size(), before) << "a control without a hint shows no box";

        // The record of the previous row must go first, or the wait below would end at once on the
        // old file.
        QFile::remove(opener + QStringLiteral(".args"));
        QTest::keyClick(plain, Qt::Key_F1);
        EXPECT_TRUE(kvtest::waitUntil([&] { return QFileInfo::exists(opener + QStringLiteral(".args")); }));
        EXPECT_EQ(QString::fromUtf8(kvtest::readFile(opener + QStringLiteral(".args"))),
                  QStringLiteral("file://") + pages + u'/' + row.helpTopic + u'\n');
        EXPECT_EQ(m_service.calls().size(), before) << "no error box";
        d->hide();
    }
    // The pages were written to the program folder, not the temporary directory, so they need
    // removing here. The help name and PATH hold for the whole process and are reset for later
    // tests.
    QDir(pages).removeRecursively();
    SetTranslatedHelpFileName(QString());
    qputenv("PATH", path);
}

// The mail button opens the task's mail settings as they are: OK puts them and the chosen send mode
// into the task file and ticks "Send mail" by the mode, Cancel changes nothing, "Never" unticks it.
TEST_F(DialogToolsTest, TheMailButtonEditsTheMailSettingsTheTaskFileKeeps)
{
    for (const TaskDialogRow &row : taskDialogRows()) {
        SCOPED_TRACE(row.kind);
        const std::unique_ptr<TModalDialog> d = row.make();
        const QString file = m_dir.filePath(QStringLiteral("keys.") + row.extension);
        ASSERT_TRUE(row.save(*d, file));
        auto *box = d->findChild<QCheckBox *>(QStringLiteral("cbMail"));
        auto *button = d->findChild<TNxButton *>(QStringLiteral("MailBtn"));
        ASSERT_TRUE(box && button);
        EXPECT_EQ(button->text(), QStringLiteral("Edit"));
        EXPECT_FALSE(box->isChecked());
        // OK, or Cancel after a failure when the settings check kept the dialog open.
        const auto confirm = [](TMailDialog *mail) {
            // If OK is refused the dialog stays visible. Cancel then closes it, so the click that
            // opened it can return and the test reports a failure instead of hanging.
            mail->OKBtn->click();
            if (mail->isVisible()) {
                ADD_FAILURE() << "the mail settings were not taken";
                mail->CancelBtn->click();
            }
        };
        // Writes the task file again at each call and parses it into sections, so the result
        // reflects the dialog's state at that moment.
        const auto saved = [&] {
            EXPECT_TRUE(row.save(*d, file));
            return QJsonDocument::fromJson(kvtest::iniSectionsByPython(file)).object();
        };

        EntryAnswer recipient;
        recipient.Result = mrOk;
        recipient.Text = QStringLiteral("admin@example.org");
        // Queued before the mail dialog opens, because the click on btnAddRecipient asks for the
        // address while the handler is running.
        m_service.answerEntry(recipient);
        QString title;
        whenShown<TMailDialog>([&title, &confirm](TMailDialog *mail) {
            title = mail->laTask->text();
            mail->cbServer->setEditText(QStringLiteral("127.0.0.1"));
            mail->cbUser->setEditText(QStringLiteral("alice"));
            mail->cbSender->setEditText(QStringLiteral("kv@example.org"));
            mail->cbReplyTo->setEditText(QStringLiteral("kv@example.org"));
            mail->btnAddRecipient->click();
            mail->rbSend[1]->click(); // "Only on errors"
            confirm(mail);
        });
        button->click();
        EXPECT_EQ(title, row.mailTitle);
        EXPECT_TRUE(box->isChecked());
        QJsonObject all = saved();
        // The stored number is not the button's index: rbSend[1] is saved as "2", while rbSend[0],
        // used further down, is saved as "0".
        EXPECT_EQ(all.value(row.section).toObject().value(QStringLiteral("SendMail")).toString(), QStringLiteral("2"));
        EXPECT_EQ(all.value(QStringLiteral("Mail")).toObject().value(QStringLiteral("SMTP")).toString(),
                  QStringLiteral("127.0.0.1"));

        whenShown<TMailDialog>([](TMailDialog *mail) {
            EXPECT_EQ(mail->cbServer->currentText(), QStringLiteral("127.0.0.1"));
            EXPECT_TRUE(mail->rbSend[1]->isChecked());
            mail->cbServer->setEditText(QStringLiteral("192.0.2.1"));
            mail->CancelBtn->click();
        });
        button->click();
        EXPECT_TRUE(box->isChecked());
        all = saved();
        EXPECT_EQ(all.value(row.section).toObject().value(QStringLiteral("SendMail")).toString(), QStringLiteral("2"));
        EXPECT_EQ(all.value(QStringLiteral("Mail")).toObject().value(QStringLiteral("SMTP")).toString(),
                  QStringLiteral("127.0.0.1"));

        whenShown<TMailDialog>([&confirm](TMailDialog *mail) {
            mail->rbSend[0]->click(); // "Never"
            confirm(mail);
        });
        button->click();
        EXPECT_FALSE(box->isChecked());
        EXPECT_EQ(saved().value(row.section).toObject().value(QStringLiteral("SendMail")).toString(), QStringLiteral("0"));
    }
}

TEST_F(DialogToolsTest, RestoreDialog)
{
    TRestoreDialog d;
    d.PrepareDir(QString());
    const QString task = m_dir.filePath(QStringLiteral("tools.rsj"));
    ASSERT_TRUE(d.WriteTaskFile(task));
    expectLocationTools(d.btnTools, d.pmDest, d.cbSource, QStringLiteral("Restore files"), [&d] {
        // The password is decoded from Latin-1 here to give the QString that the helper compares.
        return std::make_pair(d.Task().UserName, QString::fromLatin1(d.Task().UserPwd));
    });
    EXPECT_EQ(d.EditStatus(), esChanged);

    // The time tolerance belongs to "existing files when older" only.
    d.OverwriteGroup->button(0)->click();
    EXPECT_FALSE(d.btnTimeSettings->isEnabled());
    d.OverwriteGroup->button(1)->click();
    // Must hold before going on, since a click on a disabled button does nothing and the time
    // dialog would never open.
    ASSERT_TRUE(d.btnTimeSettings->isEnabled());
    // Both start values differ from the expected ones, so the checks below also fail if the
    // handler never runs.
    int shownDiff = -1;
    bool modeShown = true;
    whenShown<TTimeCompareDialog>([&](TTimeCompareDialog *t) {
        shownDiff = t->seDiff->value();
        modeShown = t->gbMode->isVisible();
        t->seDiff->setValue(7);
        t->cbDlSt->setChecked(true);
        t->OKBtn->click();
    });
    d.btnTimeSettings->click();
    EXPECT_EQ(shownDiff, TRestoreTask().Timespan);
    EXPECT_FALSE(modeShown);
    EXPECT_EQ(d.Task().Timespan, 7);
    EXPECT_TRUE(d.Task().IgnoreDst);
    ASSERT_TRUE(d.WriteTaskFile(task));
    // Reading the file into a fresh task shows that the tolerance and the user name reached the
    // file and not just the dialog's own task.
    TRestoreTask back;
    ASSERT_TRUE(ReadRestoreTask(task, back).Ok);
    EXPECT_EQ(back.Timespan, 7);
    EXPECT_EQ(back.UserName, QStringLiteral("bob"));

    expectInfoAndLog(d.bbtInfo, d.bbtShowLog, back.LogName, task);
}

TEST_F(DialogToolsTest, VerifyDialog)
{
    TVerifyDialog d;
    d.PrepareNew(QString());
    const QString task = m_dir.filePath(QStringLiteral("tools.vfj"));
    ASSERT_TRUE(d.WriteTaskFile(task));
    expectLocationTools(d.btnTools, d.pmDest, d.cbSource, QStringLiteral("Verify files"), [&d] {
        return std::make_pair(d.Task().UserAccount, d.Task().UserPwd);
    });
    EXPECT_EQ(d.EditStatus(), esChanged);
    // The log template comes from the dialog's live task here, whereas the restore and cleanup
    // tests take it from the task read back from the file.
    expectInfoAndLog(d.bbtInfo, d.bbtShowLog, d.Task().TaskLogName, task);
}

TEST_F(DialogToolsTest, CleanupDialog)
{
    TCleanUpDialog d;
    d.PrepareNew(QString());
    const QString task = m_dir.filePath(QStringLiteral("tools.cuj"));
    ASSERT_TRUE(d.SaveTask(task));
    expectLocationTools(d.btnTools, d.pmDest, d.cbDir, QStringLiteral("Delete files"), [&d] {
        return std::make_pair(d.Task().Username, d.Task().UserPwd);
    });

    // The drive identifier of a synchronisation with the source folders.
    QString shownId;
    whenShown<TTextEingabe>([&](TTextEingabe *t) {
        shownId = t->TextFeld1->text();
        t->TextFeld1->setText(QStringLiteral("Disk-"));
        t->OKBtn->click();
    });
    // Read before the click, because OK replaces the identifier. The dialog shows an identifier
    // without "?" with one appended, and the answer is treated alike: "Disk-" is stored as
    // "Disk-?".
    const QString before = d.Task().DriveId;
    d.bbtDriveId->click();
    EXPECT_EQ(shownId, before.contains(u'?') ? before : before + u'?');
    EXPECT_TRUE(shownId.contains(u'?')) << shownId.toStdString();
    EXPECT_EQ(d.Task().DriveId, QStringLiteral("Disk-?"));
    EXPECT_EQ(d.bbtDriveId->toolTip(), QStringLiteral("Volume folder = Disk-?"));

    // The synchronisation folder chosen in the folder browser goes to the head of its history.
    const QString syncDir = m_dir.filePath(QStringLiteral("sync"));
    // The folder is created first, so that the browser is given one that exists.
    ASSERT_TRUE(QDir().mkpath(syncDir));
    QString title;
    whenShown<TShellDirDialog>([&](TShellDirDialog *b) {
        title = b->windowTitle();
        b->cbxSelectedDir->setEditText(syncDir);
        b->btbOK->click();
    });
    d.btSyncDir->click();
    EXPECT_TRUE(title.contains(QStringLiteral("Select backup directory"))) << title.toStdString();
    // The browser answers a folder with its trailing "/".
    EXPECT_EQ(d.cbSyncDir->currentText().toStdString(), (syncDir + u'/').toStdString());
    EXPECT_EQ(d.cbSyncDir->itemText(0).toStdString(), (syncDir + u'/').toStdString());
    ASSERT_TRUE(d.SaveTask(task));
    // The reloaded task must hold the results of three separate tools: the identifier, the folder
    // with its trailing "/", and the account name entered through the tools menu.
    const TCleanupTask back = LoadCleanupTask(task, 0, QDate::currentDate());
    EXPECT_EQ(back.DriveId, QStringLiteral("Disk-?"));
    EXPECT_EQ(back.SyncDir, syncDir + u'/');
    EXPECT_EQ(back.Username, QStringLiteral("bob"));

    expectInfoAndLog(d.bbtInfo, d.bbtShowLog, back.LogName, task);
}
