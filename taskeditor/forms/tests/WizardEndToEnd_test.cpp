// "New" in the editor with the wizard driven by clicks: the editor saves what the wizard chose,
// the slot goes to the host, and the real kelvex runs the saved task.
#include "taskeditor/forms/BackupForm.h"
#include "taskeditor/forms/WizardDlg.h"

#include "foundation/program/ProgramEnvironment.h"
#include "restore/dialogs/VerifyDlg.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/HistoryCombo.h"
#include "ui/widgets/NxButtons.h"
#include "foundation/run/ScriptedDialogService.h"
#include "shell/tests/KelvexTestSupport.h"
#include "taskeditor/model/ShortcutArgs.h"
#include "taskeditor/model/ShortcutFlow.h"
#include "taskeditor/model/tests/EditorTestSupport.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

using namespace kv;

namespace {

// One literal answers the password question, is searched for in the saved task and is handed to
// 7zz, so the three uses cannot drift apart.
const QString wizardEndToEndArchivePwd = QStringLiteral("Wizard-Pw-42");

// The default, makeTask({}), takes the wizard's "one folder" copy, whose result can be compared
// with the source by diff; makeTask({true}) takes the encrypted zip.
struct WizardChoice {
    bool zipWithPassword = false;
};

// HOME of this process pointed at the fixture's home while the object lives.
class HomeScope
{
public:
    // The old value is taken in the member initialiser, which runs before the body overwrites
    // HOME; the destructor depends on that order.
    explicit HomeScope(const QString &AHome) : m_old(qgetenv("HOME")) { qputenv("HOME", AHome.toLocal8Bit()); }
    ~HomeScope() { qputenv("HOME", m_old); }

private:
    QByteArray m_old;
};

class WizardEndToEnd : public kvtest::KelvexHome
{
protected:
    // ASSERT_TRUE needs a function returning void and leaves only this helper. After a missing
    // button the caller goes on with its next step, so the first failure reported is the one to
    // look at.
    void click(QWidget &w, const char *name)
    {
        auto *b = w.findChild<QAbstractButton *>(QString::fromLatin1(name));
        ASSERT_TRUE(b) << name;
        b->click();
    }
    // Queues an answer for a question that comes later, so it has to be called before the click
    // that raises the question. The same kind of answer serves the folder browser and the save
    // dialog, where the text is the file name.
    void answerFolder(const QString &dir)
    {
        EntryAnswer a;
        a.Result = mrOk;
        a.Text = dir;
        dialogs.answerEntry(a);
    }
    // The wizard as the user goes through it; returns its result as Execute would.
    int runWizard(TBackupTask &ATask, TTaskSession &ASession, const WizardChoice &AChoice)
    {
        // Both callbacks go to the session of the form under test, so the save name and the free
        // slot come from the same session and host that later take the task over.
        TWizardEnv env;
        env.SelectSaveName = [&ASession](QString &name) { return ASession.SelectSaveName(name); };
        env.GetFreeAutoTask = [&ASession] { return ASession.Host().GetFreeAutoTask(); };
        TWizardDialog w(env);
        w.Prepare(ATask);
        // The dialog is shown and not executed: control stays with this function, which clicks
        // through the pages and reads the result from the dialog at the end.
        w.show();
        click(w, "btStartWizard");
        w.findChild<QLineEdit *>(QStringLiteral("edDir"))->setText(path("dest"));
        click(w, "btNext");
        // The folder question comes up inside click(), which returns only after the button's
        // handler has run, so its answer must be waiting beforehand.
        answerFolder(path("src"));
        click(w, "btAddDir");
        click(w, "btNext");
        if (AChoice.zipWithPassword) {
            click(w, "rbZipArchive");
            click(w, "rbZip");
            w.findChild<QLineEdit *>(QStringLiteral("edZipName"))->setText(QStringLiteral("all"));
            click(w, "cbEncrypt");
            // Queued after the box is ticked and before btNext, so this answer can serve only a
            // question that is raised from that point on.
            EntryAnswer pwd;
            pwd.Result = mrOk;
            pwd.Password = wizardEndToEndArchivePwd;
            dialogs.answerEntry(pwd);
        } else {
            click(w, "rbOneDir");
            click(w, "rbCopy");
        }
        click(w, "btNext");
        // The start button and three clicks on btNext make four steps, hence index 4. A page that
        // refuses its input keeps the wizard back and shows up here, before the schedule page's
        // controls are used.
        EXPECT_EQ(w.PageIndex(), 4);
        click(w, "rbSchedule");
        answerFolder(path("tasks/wizard.buj")); // the save dialog
        click(w, "btDone");
        // The task is taken over only when the wizard ends with mrYes; with another result ATask
        // gets nothing from TakeResult, and the caller learns the result from the return value.
        if (w.result() == ModalResultNumber(mrYes))
            w.TakeResult(ATask);
        return w.result();
    }
    // Lays out the source tree, presses "New" in a real form and lets runWizard answer for the
    // user. The form is gone when this returns, so the tests go on with nothing but the saved file
    // and what the host recorded.
    QString makeTask(const WizardChoice &AChoice)
    {
        // Set before the form is built and the button is clicked, so both work with the fixture's
        // task folder and with the wizard switched on.
        ChangeProgramEnvironment([this](TProgramEnvironment &e) {
            e.TaskDir = path("tasks/");
            e.ProgramSettings.OtherSettings.UseWizard = true;
        });
        QDir().mkpath(path("tasks"));
        kvtest::writeFile(path("src/a.txt"), "first\n");
        // 70000 bytes is more than 64 KiB (65536), which puts a file of more than one such block
        // beside the tiny ones. The third file adds a deeper folder and a name with blanks.
        kvtest::writeFile(path("src/sub/b.txt"), QByteArray(70000, 'b'));
        kvtest::writeFile(path("src/sub/deeper/c with blank.txt"), "third\n");
        TBackupForm form(host, editorDialogs, ini);
        form.show();
        // The lambda holds references to the form and to AChoice. That is sound because the click
        // below runs it while both are still alive; it must not be kept beyond this function.
        form.Session().ShowWizard = [&](TBackupTask &task) { return runWizard(task, form.Session(), AChoice); };
        form.findChild<QToolButton *>(QStringLiteral("NewTaskBtn"))->click();
        EXPECT_EQ(dialogs.unansweredCount(), 0);
        EXPECT_EQ(form.Session().ActTaskName, path("tasks/wizard.buj"));
        return form.Session().ActTaskName;
    }

    // "New for mail client" on a fixture profile in this HOME, run by the real program; returns
    // the files backed up, relative to the destination, one a line.
    QString mailClientBackup(bool AWithCalendar)
    {
        ChangeProgramEnvironment([this](TProgramEnvironment &e) { e.TaskDir = path("tasks/"); });
        QDir().mkpath(path("tasks"));
        // Lives until the function returns, so the fixture's HOME is in force both while the menu
        // item looks for the profile and while the saved task runs.
        const HomeScope home(path(QString()));
        // IsRelative=1 makes Path relative to the folder of profiles.ini, so the profile is
        // .thunderbird/k3x.default-release, the folder filled below. Changing one of the two names
        // means changing the other.
        kvtest::writeFile(path(".thunderbird/profiles.ini"),
                          "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default-release\nIsRelative=1\n"
                          "Path=k3x.default-release\nDefault=1\n");
        const QString profile = path(".thunderbird/k3x.default-release/");
        kvtest::writeFile(profile + "prefs.js", "user_pref(\"a\", 1);\n");
        kvtest::writeFile(profile + "Mail/Local Folders/Inbox", "From x\n");
        kvtest::writeFile(profile + "ImapMail/imap.example/INBOX", "From y\n");
        kvtest::writeFile(profile + "parent.lock", "");
        // The database is wanted and its "-wal" neighbour is not, so a rule that leaves out
        // everything beginning with "places.sqlite" would fail the test.
        kvtest::writeFile(profile + "places.sqlite", "db");
        kvtest::writeFile(profile + "places.sqlite-wal", "journal");
        kvtest::writeFile(profile + "cache2/entries/AB12", "cached");
        kvtest::writeFile(profile + "crashes/events/e1", "crash");
        if (AWithCalendar)
            kvtest::writeFile(profile + "calendar-data/local.sqlite", "cal");
        TBackupForm form(host, editorDialogs, ini);
        form.show();
        // The three answers are queued before the menu item is triggered, in the order of the
        // questions: the profile found, the destination folder, the name of the task.
        dialogs.answer(mrOk); // "Single Thunderbird profile ... found!"
        answerFolder(path("dest"));
        answerFolder(path("tasks/mail.buj")); // the save dialog
        auto *item = form.findChild<QAction *>(QStringLiteral("TbTaskItem"));
        // EXPECT with an explicit return stands in for ASSERT, which cannot be used in a function
        // that returns a value. The empty list returned makes the caller's checks for wanted files
        // fail as well.
        EXPECT_TRUE(item);
        if (!item)
            return {};
        item->trigger();
        const QString task = path("tasks/mail.buj");
        EXPECT_EQ(form.Session().ActTaskName, task);
        // The two texts of each call are joined so that it does not matter which one carries the
        // message. contains() on a list compares whole entries, so the other text has to be empty
        // for the match below.
        QStringList shown;
        for (const auto &call : dialogs.calls())
            shown.append(call.message.Text + call.standard.Text);
        EXPECT_TRUE(shown.contains(QStringLiteral("Single Thunderbird profile \"Default user\" found!")))
            << qPrintable(shown.join(u'|'));
        const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task});
        EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
        QStringList files;
        // Without QDir::Hidden, files below a dot folder could be missing from the list, and the
        // checks for unwanted names would then pass without having seen them.
        QDirIterator it(path("dest"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // Cutting off just the length of the destination path keeps the slash behind it:
        // "<dest>/prefs.js" becomes "/prefs.js". That is why the wanted names in the tests begin
        // with "/".
        while (it.hasNext())
            files.append(it.next().mid(path("dest").size()));
        return files.join(u'\n');
    }

    // The service is declared before the scope that refers to it: members are destroyed in reverse
    // order, so the scope ends while the service still exists.
    ScriptedDialogService dialogs;
    DialogServiceScope scope{dialogs};
    // Shared by the forms a test opens one after the other. The host outlives them, so AutoTasks
    // and Slots can still be read when the form that filled them is gone.
    TStandInEditorHost host;
    kvtest::ScriptedEditorDialogs editorDialogs;
    TEditorIniState ini;
};

} // namespace

// Follows one task through all stations: the file saved by the editor, the single hand-over to the
// host, and the run whose result must equal the source.
TEST_F(WizardEndToEnd, TheWizardsTaskIsSavedScheduledAndRun)
{
    const QString task = makeTask({});
    ASSERT_TRUE(QFileInfo::exists(task));
    // ASSERT, because the lines below index the first entry. The host starts empty, so the free
    // slot is number 0 and the saved path must stand in that slot too.
    ASSERT_EQ(host.AutoTasks.size(), 1);
    EXPECT_EQ(host.AutoTasks[0].AutoNr, 0);
    EXPECT_EQ(host.AutoTasks[0].AutoMode, asDailyAt);
    EXPECT_EQ(host.AutoTasks[0].NewTaskName, task);
    EXPECT_EQ(host.Slots[0], task);
    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task});
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
    // The "one folder" layout puts the source's content directly into the destination, so both
    // trees can be compared as they are. diff -r also reports files that exist on one side only,
    // so an extra file in the destination fails the test like a missing one.
    const kvtest::ToolResult diff = kvtest::runTool(QStringLiteral("diff"), {"-r", path("src"), path("dest")});
    EXPECT_EQ(diff.exitCode, 0) << diff.out.constData();
    EXPECT_TRUE(diff.out.isEmpty()) << diff.out.constData();
}

TEST_F(WizardEndToEnd, EncryptedArchiveWithTheWizardsPassword)
{
    const QString task = makeTask({true});
    ASSERT_TRUE(QFileInfo::exists(task));
    EXPECT_FALSE(kvtest::readFile(task).contains(wizardEndToEndArchivePwd.toUtf8())) << "the password is stored encoded";
    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task});
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
    QStringList zips;
    // Searched by pattern through all subfolders, so the test depends neither on the final name of
    // the archive nor on its place, only on there being exactly one.
    QDirIterator it(path("dest"), {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        zips.append(it.next());
    ASSERT_EQ(zips.size(), 1);
    // "t" unpacks each entry for testing without writing it, so exit code 0 shows that the
    // wizard's password really opens the contents.
    const kvtest::ToolResult ok = kvtest::runTool(QStringLiteral("7zz"), {"t", QStringLiteral("-p") + wizardEndToEndArchivePwd, zips[0]});
    EXPECT_EQ(ok.exitCode, 0) << ok.out.constData();
    // The counter-check is needed because 7zz also accepts a password for an archive that has
    // none; the first test alone would pass for a plain zip.
    const kvtest::ToolResult wrong = kvtest::runTool(QStringLiteral("7zz"), {"t", QStringLiteral("-pwrong"), zips[0]});
    EXPECT_NE(wrong.exitCode, 0) << "the archive is encrypted";
    const QString listing = QString::fromUtf8(kvtest::runTool(QStringLiteral("7zz"), {"l", "-p" + wizardEndToEndArchivePwd, zips[0]}).out);
    EXPECT_TRUE(listing.contains(QLatin1String("c with blank.txt"))) << qPrintable(listing);
}


TEST_F(WizardEndToEnd, MailClientTaskLeavesOutLocksJournalsCachesAndCrashes)
{
    const QString all = mailClientBackup(true);
    // "/places.sqlite" is also part of "/places.sqlite-wal", so this loop alone would accept the
    // journal in place of the database. Together with the second loop, which rules out
    // "sqlite-wal", the match can only be the database.
    for (const char *wanted : {"/prefs.js", "/Mail/Local Folders/Inbox", "/ImapMail/imap.example/INBOX",
                               "/places.sqlite", "/profiles.ini", "/calendar-data/local.sqlite"})
        EXPECT_TRUE(all.contains(QLatin1String(wanted))) << wanted << "\n" << qPrintable(all);
    // Written without a leading slash, so that a match anywhere in a path counts, in a folder name
    // as well as in a file name.
    for (const char *unwanted : {"parent.lock", "sqlite-wal", "cache2", "crashes"})
        EXPECT_FALSE(all.contains(QLatin1String(unwanted))) << unwanted << "\n" << qPrintable(all);
}

// A profile that never used the calendar has no calendar folder: the run still succeeds.
TEST_F(WizardEndToEnd, MailClientTaskWithoutCalendarDataSucceeds)
{
    const QString all = mailClientBackup(false);
    for (const char *wanted : {"/prefs.js", "/Mail/Local Folders/Inbox", "/profiles.ini"})
        EXPECT_TRUE(all.contains(QLatin1String(wanted))) << wanted << "\n" << qPrintable(all);
    EXPECT_FALSE(all.contains(QLatin1String("calendar-data"))) << qPrintable(all);
    // The task keeps its own log ("%taskname%.log") beside the program's.
    const QString log = text(path("kv/mail.log"));
    // The exit code checked in mailClientBackup does not tell whether the missing folder was
    // noticed at all; this line of the log does.
    EXPECT_TRUE(log.contains(QLatin1String("calendar-data/\" does not exist: nothing to back up"))) << qPrintable(log);
    EXPECT_FALSE(log.contains(QLatin1String("*** "))) << qPrintable(log);
}

// Reads the command back from the desktop file and runs its arguments, so quoting mistakes between
// writing and splitting the Exec line would show.
TEST_F(WizardEndToEnd, TheShortcutsExecLineRunsTheTask)
{
    const QString task = makeTask({});
    ASSERT_TRUE(QFileInfo::exists(task));
    TShortcutEnv env;
    env.DesktopDir = path("Desktop");
    env.TaskDir = path("tasks");
    env.Program = QStringLiteral(KV_KELVEX_PATH);
    // Takes the place of the options dialog: it fills in the option and returns true, as a user
    // would by confirming.
    env.Dialog = [](TShortcutDialogData &d) {
        d.Options = QStringLiteral("-prompt:quiet");
        return true;
    };
    const QString link = CreateShortcut(env, task, QString());
    ASSERT_FALSE(link.isEmpty());
    EXPECT_EQ(kvtest::runTool(QStringLiteral("desktop-file-validate"), {link}).exitCode, 0);
    QString exec;
    for (const QString &line : QString::fromUtf8(kvtest::readFile(link)).split(u'\n'))
        if (line.startsWith(QLatin1String("Exec=")))
            exec = line.mid(5);
    QStringList fields = SplitShortcutArguments(exec);
    // Must hold before takeFirst, which needs a list that is not empty. The first field is the
    // program and is only compared, because run() gets arguments alone; the rest follow the
    // fixture's ini arguments.
    ASSERT_GE(fields.size(), 2) << qPrintable(exec);
    EXPECT_EQ(fields.takeFirst(), env.Program);
    const Run result = run(iniArgs() + fields);
    ASSERT_EQ(result.exitCode, 0) << qPrintable(exec + u'\n' + result.err + text(defaultLog()));
    const kvtest::ToolResult diff = kvtest::runTool(QStringLiteral("diff"), {"-r", path("src"), path("dest")});
    EXPECT_EQ(diff.exitCode, 0) << diff.out.constData();
}

TEST_F(WizardEndToEnd, ALongShortcutRunsThroughItsList)
{
    const QString task = makeTask({});
    ASSERT_TRUE(QFileInfo::exists(task));
    // Copies of the task under long names: their argument text passes 1024 characters.
    QStringList tasks;
    // Each path has 120 + 1 + 120 + 1 = 242 characters of folders and 22 of file name below
    // tasks/, 264 in all. Four of them make 1056, past 1024 whatever the length of the fixture's
    // own path, while each single name stays within the usual 255-byte limit.
    const QString deep = path("tasks/") + QString(120, u'd') + u'/' + QString(120, u'e') + u'/';
    QDir().mkpath(deep);
    for (int i = 0; i < 4; ++i) {
        tasks.append(deep + QStringLiteral("copy %1 of the task.buj").arg(i));
        ASSERT_TRUE(QFile::copy(task, tasks.last()));
    }
    TShortcutEnv env;
    env.DesktopDir = path("Desktop");
    env.TaskDir = path("tasks");
    env.Program = QStringLiteral(KV_KELVEX_PATH);
    env.Dialog = [](TShortcutDialogData &d) {
        d.Options = QStringLiteral("-prompt:quiet");
        return true;
    };
    const QString link = CreateMultiShortcut(env, QStringLiteral("Kv-Bu-four"), QStringLiteral("Backup: four"), tasks);
    ASSERT_FALSE(link.isEmpty());
    EXPECT_EQ(kvtest::runTool(QStringLiteral("desktop-file-validate"), {link}).exitCode, 0);
    ASSERT_TRUE(QFile::exists(path("tasks/Kv-Bu-four.scopt")));
    QString exec;
    for (const QString &line : QString::fromUtf8(kvtest::readFile(link)).split(u'\n'))
        if (line.startsWith(QLatin1String("Exec=")))
            exec = line.mid(5);
    QStringList fields = SplitShortcutArguments(exec);
    // Two fields mean the program and a single argument, so the four task paths are not on the
    // line itself and must reach the program through the list file checked above.
    ASSERT_EQ(fields.size(), 2) << qPrintable(exec);
    fields.removeFirst();
    const Run result = run(iniArgs() + fields);
    ASSERT_EQ(result.exitCode, 0) << qPrintable(exec + u'\n' + result.err + text(defaultLog()));
    const QString log = text(defaultLog());
    // The four copies have the same source and destination, so the comparison below would succeed
    // if just one of them ran. Only the log shows that each had its turn.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(log.contains(QStringLiteral("copy %1 of the task").arg(i))) << i << qPrintable(log);
    const kvtest::ToolResult diff = kvtest::runTool(QStringLiteral("diff"), {"-r", path("src"), path("dest")});
    EXPECT_EQ(diff.exitCode, 0) << diff.out.constData();
}

// "Verify backup ..." on a task the program backed up: the verify dialog starts with the backup
// folder and the task's source folder; the verify task saved from it is run by the real program,
// passes, and fails once a backed-up file differs.
TEST_F(WizardEndToEnd, VerifyBackupPresetsTheDialogAndItsTaskRuns)
{
    const QString task = makeTask({});
    ASSERT_TRUE(QFileInfo::exists(task));
    Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task});
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
    TBackupForm form(host, editorDialogs, ini);
    form.show();
    ASSERT_TRUE(form.Session().LoadTask(task));
    const QString verifyTask = path("tasks/check.vfj");
    QString source;
    TVerifyTask preset;
    // Registered before the menu item is triggered, since the dialog opens during trigger(). The
    // lambda copies what it sees into source and preset, which are checked after the dialog is
    // gone.
    kv::test::whenShown<TVerifyDialog>([&](TVerifyDialog *d) {
        source = d->cbSource->currentText();
        preset = d->Task();
        // Replaces the file dialog and must be set before SaveAsBtn is clicked, which then saves
        // under verifyTask. The click on bbtBack comes last because it leaves the dialog.
        d->ChooseFile = [&](const QString &, const QString &, const QString &, bool) { return verifyTask; };
        d->SaveAsBtn->click();
        d->bbtBack->click();
    });
    auto *item = form.MainMenu()->findChild<QAction *>(QStringLiteral("itmVerifyBackup"));
    ASSERT_TRUE(item);
    item->trigger();
    // The roles are turned round compared with the backup: the backup folder is the source of the
    // verification, and the task's source folder is what it is compared with.
    EXPECT_EQ(source, path("dest"));
    EXPECT_EQ(preset.DestDir, path("src")); // one folder for all: the source folder itself
    EXPECT_FALSE(preset.Origin);
    EXPECT_EQ(preset.BuJobName, task);
    ASSERT_TRUE(QFileInfo::exists(verifyTask));

    result = run(iniArgs() + QStringList{"-prompt:quiet", "-verify", verifyTask});
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
    // "third" and "thirD" with the line end are both 6 bytes long, so a comparison of sizes alone
    // would not find the difference.
    kvtest::writeFile(path("dest/sub/deeper/c with blank.txt"), "thirD\n");
    result = run(iniArgs() + QStringList{"-prompt:quiet", "-verify", verifyTask});
    EXPECT_NE(result.exitCode, 0) << "a backed-up file that differs fails the verification";
}
