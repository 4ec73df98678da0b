// The starter's window clicked by objectName: groups, tasks and their ticks, the password radios,
// the delay, the status time, the mail box, "Start backup" through a recording launcher, and the
// window actions answered through the scripted dialog service.
#include "starter/widgets/StarterMain.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/run/ScriptedDialogService.h"
#include "foundation/system/WinShell.h"
#include "scheduler/dialogs/ShortcutDlg.h"
#include "starter/tests/RecordingLauncher.h"
#include "starter/widgets/AppDlg.h"
#include "starter/widgets/MailDlg.h"
#include "starter/widgets/StyledItems.h"
#include "testsupport/TestSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QUrl>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::starter;
using kv::test::whenShown;

namespace {

// Works the starter's main window through its controls and checks the settings behind it, the
// programs it starts and the messages it shows. The fixture builds the window over m_settings with
// two groups, replaces the launcher and the log viewer by recorders and the dialogs' answers by a
// scripted service. Input on screen reaches m_settings only at certain actions, such as choosing a
// group or starting a backup, so tests trigger one before they look there. Answers, here those
// closed with OK, are queued before the click that asks for them.
EntryAnswer starterMainOk(const QString &text = QString(), const QStringList &list = {})
{
    EntryAnswer a;
    a.Result = mrOk;
    a.Text = text;
    a.List = list;
    return a;
}

class StarterWindow : public ::testing::Test
{
protected:
    // Prepares the state the tests count on: "Daily" has the tasks a, b and c with only a and c
    // ticked, a fixed password and an account, and is the group shown at start. A backup run
    // therefore means two starts. The groups must be in place before makeForm, which shows them.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        setDialogService(&m_service);
        // This entry ends in a slash; the other paths are complete file names.
        m_files.SettingsDir = m_dir.path() + u'/';
        m_files.IniName = m_dir.filePath(QStringLiteral("KvStarter.ini"));
        m_files.LogName = m_dir.filePath(QStringLiteral("KvStarter.log"));
        m_files.MainIni = m_dir.filePath(QStringLiteral("Kelvex.ini"));
        TTaskProperties &daily = m_settings.Groups.Add(std::make_unique<TTaskProperties>(QStringLiteral("Daily")));
        daily.User = QStringLiteral("backup");
        daily.Pwd = QStringLiteral("pw");
        daily.PwdPrompt = false;
        daily.AddTask(task(QStringLiteral("a")), true);
        daily.AddTask(task(QStringLiteral("b")), false);
        daily.AddTask(task(QStringLiteral("c")), true);
        // "Weekly" keeps the defaults of a new group: no account and the password prompt selected,
        // which the test of changing groups relies on.
        m_settings.Groups.Add(std::make_unique<TTaskProperties>(QStringLiteral("Weekly")));
        m_settings.LastTask = QStringLiteral("Daily");
        makeForm();
    }
    void TearDown() override
    {
        // The window is destroyed while the dialog service, the launcher and the settings it works
        // with still exist.
        m_form.reset();
        setDialogService(nullptr);
    }
    // Builds the window and calls FormShow directly, so its contents are loaded although nothing
    // appears on screen. Tests that ask for visibility or a native window call show() themselves.
    // No wizard or scheduler status is set here.
    void makeForm()
    {
        TStarterWindowEnv env;
        env.Files = m_files;
        env.KvPath = QStringLiteral("/opt/kv/kelvex");
        env.StarterPath = QStringLiteral("/opt/kv/kvstarter");
        env.JobDir = m_dir.path();
        env.AppPath = m_dir.path();
        env.DesktopDir = m_dir.filePath(QStringLiteral("Desktop"));
        env.Version = QStringLiteral("6.0");
        env.Launcher = &m_launcher;
        // Takes the place of the log viewer and keeps only the file name, which is what the log
        // test compares.
        env.ShowLog = [this](const QString &, const QString &file, bool, bool) { m_shownLogs << file; };
        m_form = std::make_unique<TMainForm>(m_settings, std::move(env));
        m_form->FormShow();
    }
    // Writes a small task file and returns its path. Calling it again with the same name rewrites
    // the file and gives the same path, which is how a test adds "a" a second time.
    QString task(const QString &name)
    {
        const QString file = m_dir.filePath(name + QStringLiteral(".buj"));
        kvtest::writeFile(file, "[Global]\nLogName=%taskname%.log\n");
        return file;
    }
    // The window's own control: its dialogs are children too and reuse some names.
    template <class T> T *child(const char *name) const
    {
        for (T *w : m_form->findChildren<T *>(QLatin1String(name)))
            if (w->window() == m_form.get())
                return w;
        ADD_FAILURE() << name;
        return nullptr;
    }
    // Looks up the common base class, so push buttons, radio buttons and check boxes can all be
    // clicked by name. On a checkable one, click() also changes its state, as a user's click
    // would.
    void click(const char *name) { child<QAbstractButton>(name)->click(); }
    // Condenses the list to one short word for each row: a ticked ".../a.buj" becomes "a+", an
    // unticked ".../b.buj" becomes "b-". Order and ticks can then be compared in one go.
    QStringList taskTexts() const
    {
        QStringList out;
        for (int i = 0; i < m_form->lbTasks->count(); ++i)
            out << QFileInfo(m_form->lbTasks->item(i)->text()).baseName()
                       + (m_form->lbTasks->item(i)->checkState() == Qt::Checked ? u'+' : u'-');
        return out;
    }

    QTemporaryDir m_dir;
    ScriptedDialogService m_service;
    kvtest::RecordingLauncher m_launcher;
    TStarterFiles m_files;
    TStarterSettings m_settings;
    std::unique_ptr<TMainForm> m_form;
    QStringList m_shownLogs;
};

TEST_F(StarterWindow, ShowsTheLastGroupAndStoresItWhenAnotherIsChosen)
{
    EXPECT_EQ(m_form->cbTasks->currentText(), QStringLiteral("Daily"));
    EXPECT_EQ(taskTexts(), (QStringList{QStringLiteral("a+"), QStringLiteral("b-"), QStringLiteral("c+")}));
    EXPECT_TRUE(m_form->rbPwdFixed->isChecked());
    m_form->edAccount->setText(QStringLiteral("operator"));
    m_form->cbTasks->setCurrentIndex(1);
    // The combo box already stands on 1 when the signal arrives, yet "operator" must be stored in
    // group 0. The window therefore has to remember which group is on screen and cannot take it
    // from the combo box.
    emit m_form->cbTasks->activated(1);
    EXPECT_TRUE(m_form->edAccount->text().isEmpty());
    EXPECT_TRUE(m_form->rbPwdPrompt->isChecked());
    EXPECT_EQ(m_settings.Groups[0].User, QStringLiteral("operator"));
    EXPECT_EQ(m_settings.LastTask, QStringLiteral("Weekly"));
}

TEST_F(StarterWindow, NewGroupExistingNameAndCommaRefused)
{
    m_form->edAccount->setText(QStringLiteral("kept"));
    // The entry is queued for the name question. The account typed above has not been stored at
    // this point; creating a group must do that before the fields change.
    m_service.answerEntry(starterMainOk(QStringLiteral("Monthly")));
    click("bbNewGroup");
    ASSERT_EQ(m_settings.Groups.Count(), 3);
    EXPECT_EQ(m_form->cbTasks->currentText(), QStringLiteral("Monthly"));
    EXPECT_EQ(m_settings.Groups[0].User, QStringLiteral("kept")) << "the group on screen is stored first";
    // An existing name (any case) asks; Yes shows that group.
    m_service.answerEntry(starterMainOk(QStringLiteral("daily")));
    // Two questions follow one click: the name, then whether to edit the existing group. "daily"
    // finds "Daily", so the count stays at 3 and index 0 is shown.
    m_service.answer(mrYes);
    click("bbNewGroup");
    EXPECT_EQ(m_form->TaskIndex(), 0);
    EXPECT_EQ(kv::test::messages(m_service).last(), QStringLiteral("Group \"daily\" already exists - Edit?"));
    // The name with a comma is refused with a message that shows the comma, and no group is added.
    m_service.answerEntry(starterMainOk(QStringLiteral("a,b")));
    click("bbNewGroup");
    EXPECT_EQ(m_settings.Groups.Count(), 3);
    EXPECT_TRUE(kv::test::messages(m_service).last().contains(u','));
}

TEST_F(StarterWindow, ListEditorRenamesAndDeletes)
{
    m_form->edAccount->setText(QStringLiteral("changed"));
    EntryAnswer edited = starterMainOk(QString(), {QStringLiteral("Every day")});
    // Origins says which old group each returned row came from. Row 0 came from group 0, so "Every
    // day" is a rename of "Daily" that keeps its account and tasks; group 1 is not listed, so
    // "Weekly" is deleted. The names alone could not tell a rename from a deletion plus a new
    // group.
    edited.Origins = {0};
    edited.Index = 0;
    m_service.answerEntry(edited);
    click("bbEditGroups");
    const auto &request = m_service.calls().last().entry;
    // The editor must be offered the names in order and the index of the group on screen.
    EXPECT_EQ(request.List, (QStringList{QStringLiteral("Daily"), QStringLiteral("Weekly")}));
    EXPECT_EQ(request.Index, 0);
    ASSERT_EQ(m_settings.Groups.Count(), 1);
    EXPECT_EQ(m_settings.Groups[0].Desc, QStringLiteral("Every day"));
    EXPECT_EQ(m_settings.Groups[0].User, QStringLiteral("changed")) << "stored before the editor, kept by renaming";
    EXPECT_EQ(m_form->cbTasks->itemText(0), QStringLiteral("Every day"));
    EXPECT_EQ(m_form->lbTasks->count(), 3);
}

TEST_F(StarterWindow, TasksAddedRemovedAndMovedWithTheirTicks)
{
    // Adding "a" again is allowed: the new rows go to the end, are ticked, and the list holds "a"
    // twice.
    m_service.answerEntry(starterMainOk(QString(), {task(QStringLiteral("d")), task(QStringLiteral("a"))}));
    click("bbAddTask");
    EXPECT_EQ(m_service.calls().last().entry.FileFilter, QStringLiteral("Backup tasks|*.buj|all|*.*"));
    EXPECT_EQ(taskTexts(), (QStringList{QStringLiteral("a+"), QStringLiteral("b-"), QStringLiteral("c+"),
                                        QStringLiteral("d+"), QStringLiteral("a+")}));
    // Row 1 is b. The first click moves it above a and the selection goes with it; the second
    // finds it at the top and changes nothing. The order is now b, a, c, d, a.
    m_form->lbTasks->setCurrentRow(1);
    click("UpBtn");
    EXPECT_EQ(m_form->lbTasks->currentRow(), 0);
    click("UpBtn");
    EXPECT_EQ(taskTexts().first(), QStringLiteral("b-"));
    // Row 3 is d. It moves down to row 4, the last one, where the second click has no effect. The
    // order is now b, a, c, a, d.
    m_form->lbTasks->setCurrentRow(3);
    click("DownBtn");
    click("DownBtn");
    EXPECT_EQ(m_form->lbTasks->currentRow(), 4);
    m_form->lbTasks->item(4)->setCheckState(Qt::Unchecked);
    // Removes d from the end. The selection falls back to row 3, the new last row, so it never
    // points past the list.
    click("bbRemTask");
    EXPECT_EQ(m_form->lbTasks->currentRow(), 3);
    EXPECT_EQ(taskTexts(), (QStringList{QStringLiteral("b-"), QStringLiteral("a+"), QStringLiteral("c+"),
                                        QStringLiteral("a+")}));
    // Choosing a group makes the window store the one on screen. Group 0 then has four tasks, the
    // first of them b, which is still unticked after the moves.
    emit m_form->cbTasks->activated(1);
    EXPECT_EQ(m_settings.Groups[0].Tasks.size(), 4);
    EXPECT_FALSE(m_settings.Groups[0].IsChecked(0));
    EXPECT_EQ(m_settings.LastDir, m_dir.path());
}

TEST_F(StarterWindow, PasswordRadios)
{
    // Prompt clears the fixed password; an empty fixed password is stored as a prompt.
    click("rbPwdPrompt");
    // OK with an empty password, as opposed to the cancelled entry further down; both must end at
    // the prompt.
    m_service.answerEntry(starterMainOk());
    click("rbPwdFixed");
    EXPECT_TRUE(m_form->rbPwdPrompt->isChecked()) << "an empty entry goes back to the prompt";
    // Choosing the group already shown is enough to have the fields stored, so the settings can be
    // checked without leaving it.
    emit m_form->cbTasks->activated(0);
    EXPECT_TRUE(m_settings.Groups[0].PwdPrompt);
    EXPECT_TRUE(m_settings.Groups[0].Pwd.isEmpty());
    // A cancelled prompt, then a password entered through the button.
    click("rbPwdFixed");
    EXPECT_TRUE(m_form->rbPwdPrompt->isChecked());
    EntryAnswer pwd = starterMainOk();
    pwd.Password = QStringLiteral("s3");
    m_service.answerEntry(pwd);
    // The radio stands on the prompt here; a password entered through the button has to switch it
    // to fixed by itself.
    click("btnUserPwd");
    EXPECT_TRUE(m_form->rbPwdFixed->isChecked());
    const EntryRequest &asked = m_service.calls().last().entry;
    // The title carries the account of the group on screen, which this test has not changed.
    EXPECT_EQ(asked.Title, QStringLiteral("User name: backup"));
    EXPECT_TRUE(asked.Confirm);
    emit m_form->cbTasks->activated(0);
    // Both fields are checked because they belong together: a stored password goes with PwdPrompt
    // false, and an empty one with true.
    EXPECT_EQ(m_settings.Groups[0].Pwd, QStringLiteral("s3"));
    EXPECT_FALSE(m_settings.Groups[0].PwdPrompt);
}

TEST_F(StarterWindow, DelayAndStatusTime)
{
    // isVisible() is false for the children of a hidden window, so the checks of paStat below need
    // the window shown.
    m_form->show();
    click("cbParallel");
    EXPECT_TRUE(m_form->cbDelay->isEnabled());
    // Ticking the parallel box only makes the delay available; it does not tick it.
    EXPECT_FALSE(m_form->cbDelay->isChecked());
    click("cbDelay");
    EXPECT_EQ(m_form->reDelay->value(), 20);
    // A value other than the 20 seen on ticking, so that a reset on unticking would show.
    m_form->reDelay->setValue(35);
    click("cbDelay");
    EXPECT_FALSE(m_form->cbDelay->isChecked());
    EXPECT_EQ(m_form->reDelay->value(), 35) << "unticking keeps the value";
    // With parallel off, both the delay box and its value are disabled again.
    click("cbParallel");
    EXPECT_FALSE(m_form->cbDelay->isEnabled());
    EXPECT_FALSE(m_form->reDelay->isEnabled());
    // Indexed by the button's id in the group: the time panel belongs to choices 1 and 3 only. The
    // loop goes through all five in turn, so showing and hiding are each tested twice.
    const bool visible[] = {false, true, false, true, false};
    for (int i = 0; i < 5; ++i) {
        m_form->statusButtons->button(i)->click();
        EXPECT_EQ(m_form->paStat->isVisible(), visible[i]) << i;
    }
}

TEST_F(StarterWindow, StartBackupCountsFailedTasksInTheResultLine)
{
    // Status "None" needs no display; the failures are shown in boxes and counted in the line.
    m_form->statusButtons->button(swNone)->click();
    // Each start reports exit code 3. The line must say 2 errors, one for each failed task among a
    // and c, and not 6, the sum of the codes. The first failure must not stop the second start.
    m_launcher.exitCodeFor = [](const QString &) { return 3; };
    click("bbStart");
    ASSERT_EQ(m_launcher.starts.size(), 2);
    EXPECT_EQ(m_service.calls().size(), 2) << "a box for each failed task";
    // With the status set to none, the main program is told not to show a status window.
    EXPECT_FALSE(m_launcher.starts[0].status);
    EXPECT_EQ(m_form->laResult->text(),
              QStringLiteral("Backup group \"%1\" finished with 2 errors").arg(m_form->cbTasks->currentText()));
}

TEST(StarterResult, ResultLineTexts)
{
    // The second argument is false for a cancelled run, the third is the number of errors. The
    // three cases with errors in words are none, exactly one in the singular, and cancelled.
    EXPECT_EQ(GroupResultLine(QStringLiteral("Daily"), true, 0), QStringLiteral("Backup group \"Daily\" finished without errors"));
    EXPECT_EQ(GroupResultLine(QStringLiteral("Daily"), true, 1), QStringLiteral("Backup group \"Daily\" finished with 1 error"));
    EXPECT_EQ(GroupResultLine(QStringLiteral("Daily"), false, 0), QStringLiteral("Backup group \"Daily\" was cancelled"));
}

TEST_F(StarterWindow, StartBackupStoresSavesAndRunsThroughTheLauncher)
{
    m_form->edAccount->setText(QStringLiteral("backup2"));
    // The launcher calls this at every start, in the middle of the click, so it sees states that
    // are over once click() returns: the ini file already written and the button still disabled.
    m_launcher.exitCodeFor = [this](const QString &) {
        // The settings file is written before the run starts.
        EXPECT_TRUE(QFileInfo::exists(m_files.IniName));
        EXPECT_FALSE(m_form->bbStart->isEnabled()) << "no second start while the group runs";
        return 0;
    };
    click("bbStart");
    ASSERT_EQ(m_launcher.starts.size(), 2) << "a run of the main program for each ticked task";
    EXPECT_EQ(m_launcher.starts[0].user, QStringLiteral("backup2"));
    // The new account takes the group's stored password along; changing the name alone does not
    // clear it.
    EXPECT_EQ(m_launcher.starts[0].password, QStringLiteral("pw"));
    EXPECT_FALSE(m_launcher.starts[0].windowed);
    EXPECT_TRUE(m_launcher.starts[0].status) << "the main program may show the group's status window";
    // The task file comes last in the arguments, and the starts follow the order of the list.
    EXPECT_TRUE(m_launcher.starts[0].arguments.last().endsWith(QStringLiteral("/a.buj")));
    EXPECT_TRUE(m_launcher.starts[1].arguments.last().endsWith(QStringLiteral("/c.buj"))) << "b is not ticked";
    EXPECT_TRUE(m_form->bbStart->isEnabled());
    EXPECT_EQ(m_form->laResult->text(),
              QStringLiteral("Backup group \"%1\" finished without errors").arg(m_form->cbTasks->currentText()));
    // A fresh settings object is filled from the file, which shows that the account typed on
    // screen reached the disk and not only m_settings. The returned text is empty when loading has
    // nothing to report.
    TStarterSettings back;
    EXPECT_TRUE(LoadStarterSettings(m_files.IniName, back, true).isEmpty());
    EXPECT_EQ(back.Groups[0].User, QStringLiteral("backup2"));
}

TEST_F(StarterWindow, MailBoxOpensTheDialogAndIsUntickedOnCancel)
{
    whenShown<TMailDialog>([](TMailDialog *d) {
        EXPECT_EQ(d->cbMail->text(), QStringLiteral("Send mail on errors"));
        EXPECT_FALSE(d->cbShowPwd->isVisible());
        d->CancelBtn->click();
    });
    // The click ticks the box and opens the dialog at once. Cancel must take back the tick as well
    // as leave the settings disabled, or the two would disagree.
    click("cbMail");
    EXPECT_FALSE(m_form->cbMail->isChecked());
    EXPECT_FALSE(m_settings.MailData.Enabled);
    whenShown<TMailDialog>([](TMailDialog *d) {
        d->cbServer->setEditText(QStringLiteral("smtp.example.org"));
        d->lbRecipients->addItem(QStringLiteral("admin@example.org"));
        d->OKBtn->click();
        // Checked inside the callback, right after the click, because a refused OK would leave the
        // dialog open.
        EXPECT_FALSE(d->isVisible()) << "OK closes the dialog";
    });
    click("cbMail");
    EXPECT_EQ(kv::test::messages(m_service), QStringList());
    EXPECT_TRUE(m_form->cbMail->isChecked());
    EXPECT_TRUE(m_settings.MailData.Enabled);
    EXPECT_EQ(m_settings.MailData.SMTP, QStringLiteral("smtp.example.org"));
    // No callback is registered for this third click; it only unticks the box.
    click("cbMail");
    EXPECT_FALSE(m_settings.MailData.Enabled) << "unticking needs no dialog";
}

TEST_F(StarterWindow, EditTaskRunsWindowedAndComesBack)
{
    // Row 1 is b, which is not ticked: editing goes by the current row, not by the ticks.
    m_form->lbTasks->setCurrentRow(1);
    click("bbEdit");
    ASSERT_EQ(m_launcher.starts.size(), 1);
    EXPECT_TRUE(m_launcher.starts[0].windowed);
    // The whole command line is compared: program, the name of the calling application, the task
    // file and the switch for editing, in this order.
    EXPECT_EQ(m_launcher.starts[0].cmdLine,
              QStringLiteral("/opt/kv/kelvex -startapp:kvstarter ") + m_dir.filePath(QStringLiteral("b.buj")) + QStringLiteral(" -edit"));
    EXPECT_EQ(m_service.calls().size(), 0) << "a stored password is not asked for";
    // A failed start: the message, and the button is usable again.
    m_form->edLogDir->setText(QStringLiteral("/refuse"));
    click("bbEdit");
    EXPECT_TRUE(m_form->bbEdit->isEnabled());
    // One message in all, so the first, successful edit showed none.
    ASSERT_EQ(kv::test::messages(m_service).size(), 1);
    EXPECT_TRUE(kv::test::messages(m_service)[0].contains(QStringLiteral("incorrect")));
}

TEST_F(StarterWindow, TaskLogMissingFileAndUnreadableTask)
{
    m_form->lbTasks->setCurrentRow(0);
    EntryAnswer chosen = starterMainOk(m_dir.filePath(QStringLiteral("other.log")));
    // The file is created so that the name returned by the file dialog exists.
    kvtest::writeFile(chosen.Text, "log");
    m_service.answerEntry(chosen);
    click("bbShowKvLog");
    EXPECT_EQ(m_service.calls().last().entry.Title, QStringLiteral("Select log file"));
    EXPECT_EQ(m_shownLogs, QStringList{chosen.Text});
    // Once the task file is gone, the window cannot work out a log from it. It then says so, and
    // no further file question is answered in this test.
    QFile::remove(m_form->lbTasks->item(0)->text());
    click("bbShowKvLog");
    EXPECT_EQ(kv::test::messages(m_service).last(), QStringLiteral("Log not available"));
    click("bbShowLog");
    // Only the start of the message is compared, since the path after it lies in the temporary
    // directory and differs from run to run.
    EXPECT_TRUE(kv::test::messages(m_service).last().startsWith(QStringLiteral("Log file not found: ")));
}

TEST_F(StarterWindow, DesktopShortcutReplacedOnlyAfterYes)
{
    // Kept in a variable because it is registered again before each of the three clicks, so the
    // same shortcut is requested every time.
    auto fill = [](TShortcutDialog *d) {
        d->lbConfigs->item(0)->setSelected(true);
        // Radio button 5 is the choice that turns up as "-end:shutdown" in the arguments; the
        // other switches come from settings this callback leaves alone.
        d->rbAction[5]->setChecked(true);
        d->edName->setText(QStringLiteral("Night run"));
        d->OKBtn->click();
    };
    whenShown<TShortcutDialog>(fill);
    click("bbDesktop");
    const QString link = m_dir.filePath(QStringLiteral("Desktop/Night run.desktop"));
    ASSERT_TRUE(QFileInfo::exists(link));
    QString target, args, dir, desc;
    ASSERT_TRUE(ReadShellLink(link, target, args, dir, desc));
    EXPECT_EQ(target, QStringLiteral("/opt/kv/kvstarter"));
    // "Daily" has no blank and appears without quotes.
    EXPECT_EQ(args, QStringLiteral("Daily -force -logmode:1 -end:shutdown"));
    if (kvtest::havePeer(QStringLiteral("desktop-file-validate"))) {
        const kvtest::ToolResult r = kvtest::runTool(QStringLiteral("desktop-file-validate"), {link});
        EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    }
    // Short content that no real shortcut could equal, so the checks after No and after Yes can
    // tell the two results apart.
    kvtest::writeFile(link, "old");
    whenShown<TShortcutDialog>(fill);
    m_service.answer(mrNo);
    click("bbDesktop");
    EXPECT_EQ(kvtest::readFile(link), QByteArray("old"));
    EXPECT_EQ(kv::test::messages(m_service).last(), QStringLiteral("Replace existing desktop shortcut \"Night run\"?"));
    whenShown<TShortcutDialog>(fill);
    m_service.answer(mrYes);
    click("bbDesktop");
    EXPECT_NE(kvtest::readFile(link), QByteArray("old"));
}

TEST_F(StarterWindow, F1OpensTheStarterHelpPage)
{
    // A stand-in for xdg-open that records the page it was asked to open.
    const QString bin = m_dir.filePath(QStringLiteral("bin"));
    const QString args = bin + QStringLiteral("/xdg-open.args");
    // The arguments go to a temporary name first and are then renamed. The file the test waits for
    // therefore appears with its full content and cannot be read half written.
    kvtest::writeFile(bin + QStringLiteral("/xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
    // Qt packs permissions as hexadecimal digits for owner, user, group and others, so 0x7755
    // means read, write and execute for the owner, and read and execute for the rest.
    QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFileDevice::Permissions(0x7755));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.toLocal8Bit() + ':' + path);
    m_form->lbTasks->setFocus();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    // The key goes to the task list and not to the window, so help must also open when a child has
    // the focus.
    QCoreApplication::sendEvent(m_form->lbTasks, &f1);
    // The opener is a separate process, so its file may appear some time after the key event has
    // been handled.
    ASSERT_TRUE(kvtest::waitUntil([&args] { return QFileInfo::exists(args); }));
    qputenv("PATH", path);
    const QString url = QString::fromUtf8(kvtest::readFile(args)).trimmed();
    EXPECT_TRUE(url.startsWith(QStringLiteral("file:///")) && url.endsWith(QStringLiteral("/help/kv-starter.html"))) << qPrintable(url);
    // The address must also lead to an existing file, not merely have the right form.
    EXPECT_TRUE(QFileInfo(QUrl(url).toLocalFile()).isFile()) << qPrintable(url);
    EXPECT_TRUE(kv::test::messages(m_service).isEmpty());
}

TEST_F(StarterWindow, ScheduledTasksWithoutSchedulerSayWhy)
{
    // makeForm sets no wizard, so each of the two buttons can only explain itself: two clicks, two
    // messages.
    click("bbNewWinTask");
    click("bbEditWinTask");
    EXPECT_EQ(kv::test::messages(m_service).size(), 2);
}

} // namespace

namespace {

// The indent the task list's delegate draws with.
int taskIndent(const TMainForm &AForm)
{
    const auto *delegate = dynamic_cast<const TStyledItemDelegate *>(AForm.lbTasks->itemDelegate());
    return delegate ? delegate->Indent() : -1;
}

} // namespace

TEST_F(StarterWindow, AMonitorOfAnotherDpiScalesTheListsAndTheScreensChangeScalesBack)
{
    m_form->show();
    // The native window and its screen are needed below, and the dpi read next should be the one
    // of the window on its screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
    const int screenDpi = m_form->Dpi();
    const QSize listAtScreen = m_form->lbTasks->minimumSize();
    const int indentAtScreen = taskIndent(*m_form);
    // The indent is 5 pixels at 96 dpi, scaled and rounded: 5 at 96 dpi, 6 at 120 (from 6.25).
    EXPECT_EQ(indentAtScreen, qRound(5 * screenDpi / 96.0));

    // Moved to a monitor of twice the dpi.
    m_form->FormAfterMonitorDpiChanged(screenDpi, 2 * screenDpi);
    EXPECT_EQ(m_form->Dpi(), 2 * screenDpi);
    EXPECT_EQ(m_form->lbTasks->minimumSize(), listAtScreen * 2);
    // Worked out from 10 and not by doubling the rounded indent. At 120 dpi that gives 13 (from
    // 12.5), while twice 6 would be 12, so the window must scale from the unrounded base.
    EXPECT_EQ(taskIndent(*m_form), qRound(10 * screenDpi / 96.0));

    // And back: the window's screen reports its change, the sizes follow the screen's dpi.
    QWindow *handle = m_form->windowHandle();
    ASSERT_TRUE(handle);
    // The signal is emitted by hand with the screen the window is already on. The window must take
    // its dpi from that screen again, replacing the doubled value.
    emit handle->screenChanged(handle->screen());
    EXPECT_EQ(m_form->Dpi(), screenDpi);
    // Exactly the first sizes are expected, so scaling up and back may leave no rounding error
    // behind.
    EXPECT_EQ(m_form->lbTasks->minimumSize(), listAtScreen);
    EXPECT_EQ(taskIndent(*m_form), indentAtScreen);
}
