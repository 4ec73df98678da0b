/*
 * Drives the watchdog form inside the test process, finding its controls by object name and
 * clicking them as a user would. The file picker, the folder list, the editor and the message
 * boxes are replaced by callbacks or scripted answers, so no test waits for a person. The fixture
 * builds the form at its first use; a test can therefore prepare the settings file first, or drop
 * the form and have the next access load the saved settings again. With the cycle's timer off, a
 * test moves monitoring on with Tick and waits only for the file watcher and the copy threads. A
 * second fixture builds filled forms for screenshots.
 */
#include "watchdog/widgets/KvWatchdogForm.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/ScreenshotSupport.h"
#include "watchdog/tests/WatchdogFixture.h"
#include "watchdog/widgets/ClkProgress.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Order matters in a test: changes to start or to the settings file must come before the first
// call of form(), child() or click(), as each of these builds the form when there is none.
class WatchdogFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        start = kvtest::watchdogStartIn(m_dir, {"a", "b", "c", "dst"});
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString task(const QString &name, const QStringList &sources)
    {
        return kvtest::writeWatchTask(path("tasks/" + name), sources, path("dst"));
    }
    TfrmKvWatchdog &form()
    {
        if (!m_form) {
            // The form's clock stands at 10:00 on 2 May 2026, so nothing it derives from the time
            // depends on when the test runs.
            m_form = std::make_unique<TfrmKvWatchdog>(start, [] { return QDateTime(QDate(2026, 5, 2), QTime(10, 0)); });
            m_form->Cycle().UseTimer = false;
            m_form->ChooseFile = [this](const QString &, const QString &, const QString &) {
                // Each opening of the file picker takes the next queued name; with none left the
                // answer is an empty name.
                return files.isEmpty() ? QString() : files.takeFirst();
            };
            m_form->SelectListItem = [this](QPoint, const QString &title, const QString &, const QStringList &items) {
                // The offered folders are recorded before the answer, so a test can check both
                // that a question was asked and what it contained. The answer is the zero-based
                // choice, which stays set until a test changes it.
                offered << items;
                offerTitle = title;
                return choice;
            };
        }
        return *m_form;
    }
    template <typename T>
    T *child(const char *name)
    {
        // The lookup needs both the type and the object name to match, so it also checks the class
        // of the control.
        T *c = form().findChild<T *>(QLatin1String(name));
        EXPECT_TRUE(c) << name;
        return c;
    }
    // QPushButton, QToolButton and QCheckBox all derive from QAbstractButton, so one helper clicks
    // each of them.
    void click(const char *name) { child<QAbstractButton>(name)->click(); }
    QListWidget *dirs() { return child<QListWidget>("lbDirs"); }
    void addTask(const QString &file)
    {
        // Queued before the click, because the form asks ChooseFile while the click is being
        // handled.
        files << file;
        click("btnAdd");
    }

    QTemporaryDir m_dir;
    TWatchdogStart start;
    QStringList files;
    QList<QStringList> offered;
    QString offerTitle;
    int choice = 0;
    ScriptedDialogService dialogs;
    DialogServiceScope scope{dialogs};
    // Declared last and so destroyed first: the form ends while the dialog service, the queued
    // files and the folder it works in still exist.
    std::unique_ptr<TfrmKvWatchdog> m_form;
};

TEST_F(WatchdogFormTest, AddFromTasksWithOneAndThreeFoldersAnInvalidTaskAndRemove)
{
    addTask(task("one.buj", {path("a")}));
    ASSERT_EQ(dirs()->count(), 1);
    EXPECT_TRUE(offered.isEmpty()) << "one folder is taken without asking";
    EXPECT_EQ(dirs()->item(0)->text(), QStringLiteral("01: ") + path("a"));
    EXPECT_EQ(dirs()->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(child<QLineEdit>("edTask")->text(), path("tasks/one.buj"));
    EXPECT_EQ(child<QLabel>("laBuMethod")->text(), QStringLiteral("Method:  Full original directory structure"));
    EXPECT_EQ(child<QLabel>("laCompress")->text(), QStringLiteral("No compression"));

    // Zero-based, so 2 picks the third folder, c. In the list it becomes the second entry and gets
    // the one-based label "02: ".
    choice = 2;
    addTask(task("three.buj", {path("a"), path("b"), path("c")}));
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered[0], (QStringList{path("a"), path("b"), path("c")}));
    EXPECT_EQ(offerTitle, QStringLiteral("Select directory to be monitored"));
    ASSERT_EQ(dirs()->count(), 2);
    EXPECT_EQ(dirs()->item(1)->text(), QStringLiteral("02: ") + path("c"));
    EXPECT_EQ(dirs()->currentRow(), 1);

    const QString bad = path("tasks/bad.buj");
    // The %date% in the destination is what makes this task invalid. The list must stay at two
    // entries and exactly one message box must appear.
    kvtest::writeWatchTask(bad, {path("a")}, QStringLiteral("/mnt/%date%"));
    addTask(bad);
    EXPECT_EQ(dirs()->count(), 2);
    ASSERT_EQ(dialogs.calls().size(), 1);
    EXPECT_EQ(dialogs.calls()[0].message.Text, InvalidTaskText(bad));

    dirs()->setCurrentRow(0);
    // The answer is scripted before the click, since the question is asked and answered within it.
    dialogs.answer(mrNo);
    click("btnRemove");
    EXPECT_EQ(dirs()->count(), 2) << "No keeps the folder";
    dialogs.answer(mrYes);
    click("btnRemove");
    ASSERT_EQ(dirs()->count(), 1);
    EXPECT_EQ(dialogs.calls().last().message.Text, QStringLiteral("Remove selected directory from list?"));
    // The entry that was "02: " is numbered again as "01: " once the first is gone, and the task
    // field follows the remaining folder.
    EXPECT_EQ(dirs()->item(0)->text(), QStringLiteral("01: ") + path("c"));
    EXPECT_EQ(child<QLineEdit>("edTask")->text(), path("tasks/three.buj"));
}

TEST_F(WatchdogFormTest, MarksAreRefusedWhileMonitoringAndStartStopFollowTheState)
{
    addTask(task("one.buj", {path("a")}));
    // Checks only that the control exists; child() reports a missing one by name.
    child<QComboBox>("cbIntUnit");
    EXPECT_FALSE(child<QPushButton>("bbStop")->isEnabled());
    EXPECT_EQ(form().pmiStartStop->text(), QStringLiteral("Start monitoring"));
    EXPECT_FALSE(form().pmiStartImm->isEnabled());
    click("bbStart");
    ASSERT_TRUE(form().Cycle().Monitoring());
    EXPECT_TRUE(child<QPushButton>("bbStop")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("btnRemove")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>("cbPeriodic")->isEnabled());
    EXPECT_EQ(child<QPushButton>("bbStart")->toolTip(), QStringLiteral("Start immediate backup"));
    EXPECT_EQ(form().pmiStartStop->text(), QStringLiteral("Stop monitoring"));
    EXPECT_TRUE(child<QLabel>("laNoSched")->isHidden());
    EXPECT_EQ(child<QLabel>("laFiles")->text(), QStringLiteral("No files"));

    // The form puts the mark back while it handles the change, so the next line already reads
    // Checked. The folder's own state must not have moved either, or mark and monitoring would
    // disagree.
    dirs()->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(dirs()->item(0)->checkState(), Qt::Checked) << "refused while monitoring";
    EXPECT_EQ(form().Folders().Tasks[0]->MonStatus, mtEnabled);

    click("bbStop");
    EXPECT_FALSE(form().Cycle().Monitoring());
    EXPECT_FALSE(child<QLabel>("laNoSched")->isHidden());
    EXPECT_TRUE(child<QLabel>("laCount")->text().isEmpty());
    // The same change as above, now accepted because monitoring has stopped; it also leaves no
    // folder enabled for the next start.
    dirs()->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(form().Folders().Tasks[0]->MonStatus, mtDisabled);

    // Nothing checked: the error box, monitoring does not start.
    click("bbStart");
    EXPECT_FALSE(form().Cycle().Monitoring());
    EXPECT_EQ(dialogs.calls().last().message.Text, QStringLiteral("Please specify at least one directory to be monitored!"));
}

// Each row writes a stored number of seconds and checks the controls and the countdown made from
// it. Units are 0 for seconds, 1 for minutes and 2 for hours. 7300 shows as 2 hours and 450 as 7
// minutes, and the countdowns "2 h0 m" and "7 m 0 s" follow the shown value, not the stored
// remainder. 5400 stays 90 minutes, and -1 switches periodic backups off while the field shows 10
// minutes.
TEST_F(WatchdogFormTest, StoredIntervalsShowInTheirUnitsAndCountdownsFollow)
{
    struct Row {
        int stored;
        bool periodic;
        int unit, value;
        const char *countdown;
    } rows[] = {{1800, true, 1, 30, "30 m"},       {7300, true, 2, 2, "2 h0 m"}, {450, true, 1, 7, "7 m 0 s"},
                {90, true, 0, 90, "1 m 30 s"},     {-1, false, 1, 10, "on demand"}, {600, true, 1, 10, "10 m"},
                {5400, true, 1, 90, "1 h30 m"}};
    const QString one = task("one.buj", {path("a")});
    for (const Row &r : rows) {
        SCOPED_TRACE(r.stored);
        // The old form goes before the file is written anew; the first child() call below then
        // builds one that reads this row's settings.
        m_form.reset();
        QFile::remove(start.IniName);
        ASSERT_EQ(WriteIniInteger(start.IniName, "Config", "Interval", r.stored).code, 0);
        ASSERT_EQ(WriteIniInteger(start.IniName, "Config", "Count", 1).code, 0);
        ASSERT_EQ(WriteIniString(start.IniName, "Monitor00", "BackupTask", one).code, 0);
        ASSERT_EQ(WriteIniString(start.IniName, "Monitor00", "Directory", path("a")).code, 0);
        EXPECT_EQ(child<QCheckBox>("cbPeriodic")->isChecked(), r.periodic);
        EXPECT_EQ(child<QComboBox>("cbIntUnit")->currentIndex(), r.unit);
        EXPECT_EQ(child<QSpinBox>("reInterval")->value(), r.value);
        EXPECT_EQ(child<QSpinBox>("reInterval")->isEnabled(), r.periodic);
        click("bbStart");
        ASSERT_TRUE(form().Cycle().Monitoring());
        EXPECT_EQ(child<QLabel>("laCount")->text(), QString::fromUtf8(r.countdown));
        // The form is not shown here, so isVisible() is false for its children as well. isHidden()
        // tells whether the control itself was hidden, which is what the row is about.
        EXPECT_EQ(child<TClkProgress>("cpWait")->isVisible() || !child<TClkProgress>("cpWait")->isHidden(), r.periodic);
        click("bbStop");
    }
    // Choosing a unit sets its range and default value.
    child<QComboBox>("cbIntUnit")->activated(0);
    // The signal is emitted by hand, because setting the index from code does not emit activated.
    // The 90 left from the last row gives way to the default of 30 seconds.
    EXPECT_EQ(child<QSpinBox>("reInterval")->value(), 30);
    EXPECT_EQ(child<QSpinBox>("reInterval")->minimum(), 5);
    EXPECT_EQ(child<QSpinBox>("reInterval")->singleStep(), 5);
    EXPECT_EQ(child<QSpinBox>("reInterval")->toolTip(), QStringLiteral("Number of seconds"));
}

TEST_F(WatchdogFormTest, TrayMenuAndPendingFiles)
{
    QStringList names;
    // Name and text are compared together, so a changed order, a renamed action and a changed
    // label all show up in one comparison.
    for (QAction *a : form().TaskbarMenu()->actions())
        if (!a->isSeparator())
            names << a->objectName() + '=' + a->text();
    EXPECT_EQ(names, (QStringList{"pmiKelvane=Kelvane", "pmiStartImm=Start immediate backup",
                                  "pmiStartStop=Start monitoring", "pmiProg=Edit monitoring",
                                  "pmiQuit=Quit monitoring", "pmiCancel1=Cancel"}));
    names.clear();
    for (QAction *a : form().SettingsMenu()->actions())
        if (!a->isSeparator())
            names << a->objectName();
    EXPECT_EQ(names, (QStringList{"pmiStartup", "pmiDefaultSize", "pmiHelp", "pmiInfo", "pmiCancel"}));

    addTask(task("one.buj", {path("a")}));
    form().pmiStartStop->trigger();
    ASSERT_TRUE(form().Cycle().Monitoring());
    for (const char *name : {"x.txt", "y.txt", "z.txt"})
        kvtest::writeFile(path("a") + '/' + name, "x");
    // The changes arrive from the watcher some time after the writes. Only when all three are
    // counted does the Tick below have a fixed result to show.
    ASSERT_TRUE(kvtest::waitHandling([&] { return form().Cycle().FileCount() == 3; }));
    form().Cycle().Tick();
    EXPECT_EQ(child<QLabel>("laFiles")->text(), QStringLiteral("3 files"));
    EXPECT_FALSE(child<QToolButton>("sbViewFiles")->isHidden());
    EXPECT_TRUE(form().pmiStartImm->isEnabled());
    EXPECT_EQ(form().Cycle().TbStatus, tbsRun);
    EXPECT_EQ(form().Cycle().TrayTip().split('\n').size(), 3);
    EXPECT_EQ(form().Cycle().TrayTip().split('\n')[2], QStringLiteral("3 files recognized as changed"));
    // The request alone copies nothing: the next Tick takes it up, and the status goes from tbsRun
    // to tbsWait.
    form().pmiStartImm->trigger();
    form().Cycle().Tick();
    EXPECT_EQ(form().Cycle().TbStatus, tbsWait);
    ASSERT_TRUE(kvtest::waitHandling([&] {
        // With the timer off the test collects the finished threads itself on each pass, then asks
        // whether the run is over.
        form().Cycle().Run().CollectThreads();
        return !form().Cycle().Run().IsRunning();
    }));
    EXPECT_TRUE(QFileInfo::exists(path("dst") + '/' + RemoveDrive(path("a") + "/z.txt")));
    form().pmiStartStop->trigger();
    EXPECT_FALSE(form().Cycle().Monitoring());
}

TEST_F(WatchdogFormTest, EditButtonComesBackWhenTheEditorCannotStart)
{
    addTask(task("one.buj", {path("a")}));
    // Stands for an editor that cannot be started: -1 must bring the error box and leave the
    // button usable for another try.
    form().RunEditor = [](const QString &, const QStringList &) { return -1; };
    click("bbEdit");
    EXPECT_TRUE(child<QToolButton>("bbEdit")->isEnabled());
    ASSERT_EQ(dialogs.calls().size(), 1);
    EXPECT_TRUE(dialogs.calls()[0].message.Text.startsWith(QStringLiteral("Error on executing Kelvane: ")));

    // A disabled folder whose task still passes is enabled after editing.
    dirs()->item(0)->setCheckState(Qt::Unchecked);
    QStringList args;
    form().RunEditor = [&args](const QString &, const QStringList &a) {
        args = a;
        return 0;
    };
    click("bbEdit");
    // The editor gets the task file first and then the switch. Its result 0 lets the form check
    // the task again and enable the folder that was switched off above.
    EXPECT_EQ(args, (QStringList{path("tasks/one.buj"), QStringLiteral("-edit")}));
    EXPECT_EQ(form().Folders().Tasks[0]->MonStatus, mtEnabled);
    EXPECT_EQ(dirs()->item(0)->checkState(), Qt::Checked);
}

// The form's own editor runner answers the editor's exit code once it has ended, across turns of
// its event loop, and -1 for an editor that cannot start.
TEST_F(WatchdogFormTest, TheEditorRunnerAnswersTheEditorsExitCode)
{
    const auto run = form().RunEditor;
    // The sleep keeps the shell alive well past its start, so an answer of 3 shows that the runner
    // waited for the end.
    EXPECT_EQ(run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.3; exit 3")}), 3);
    EXPECT_EQ(run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")}), 0);
    EXPECT_EQ(run(path("no-such-editor"), {}), -1);
}

TEST_F(WatchdogFormTest, SettingsAreSavedWithTheFoldersAndTheirPendingFiles)
{
    addTask(task("one.buj", {path("a")}));
    child<QCheckBox>("cbSysTray")->setChecked(true);
    EXPECT_EQ(child<QPushButton>("bbQuit")->toolTip(), QStringLiteral("Move program to background"));
    // Adds the pending name directly to folder 0, so no watcher and no wait is needed.
    ASSERT_TRUE(form().Folders().AddPending(0, QStringLiteral("p.txt")));
    form().SaveSettings();
    // Dropping the form makes the next child() call build a new one, which has only the saved file
    // to read from.
    m_form.reset();
    EXPECT_TRUE(child<QCheckBox>("cbSysTray")->isChecked());
    ASSERT_EQ(dirs()->count(), 1);
    EXPECT_EQ(form().Folders().Tasks[0]->FileList.Strings(), QStringList{"p.txt"});
    EXPECT_EQ(form().Cycle().FileCount(), 1);
}

TEST_F(WatchdogFormTest, StartOnLogonWritesOrRemovesTheEntryOnlyWhileTheWindowIsVisible)
{
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // Set before the first form() call, so that the entry is written below the test's folder and
    // the user's own autostart folder is left alone.
    qputenv("XDG_CONFIG_HOME", path("config").toLocal8Bit());
    const QString entry = path("config/autostart/kvwatchdog.desktop");
    start.ProgramFile = QCoreApplication::applicationFilePath();
    ASSERT_EQ(form().AutostartFile(), entry);
    const struct {
        bool visible, checked, entryExists;
    } steps[] = {
        {false, true, false},  // hidden: the mark alone
        {false, false, false},
        {true, true, true},    // shown: the entry follows
        {false, false, true},  // hidden again: the entry stays
        {true, true, true},
        {true, false, false},
    };
    int n = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(n++);
        form().setVisible(s.visible);
        // Each trigger flips the mark, so the checked column must alternate. The entry changes
        // only in the visible steps: after the fourth step the mark is off while the entry of the
        // third is still there.
        form().pmiStartup->trigger();
        EXPECT_EQ(form().pmiStartup->isChecked(), s.checked);
        EXPECT_EQ(QFileInfo::exists(entry), s.entryExists);
    }
    EXPECT_TRUE(dialogs.calls().isEmpty());
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST_F(WatchdogFormTest, LogLinesReachThePanelInBatchesAndOnlyWhileItIsShown)
{
    auto *panel = child<QPlainTextEdit>("meLog");
    // The panel may already hold lines from the form's start, so the hidden state is compared with
    // this text and not with an empty one.
    const QString before = panel->toPlainText();
    for (int i = 0; i < 500; ++i)
        form().AddLog(QStringLiteral("   => 01: line %1").arg(i));
    // Hidden: nothing is laid out for nobody.
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->toPlainText(), before);
    form().show();
    // Checked without waiting: showing the form must itself bring in all that was held back, down
    // to the last of the 500 lines.
    EXPECT_TRUE(panel->toPlainText().endsWith(QStringLiteral("line 498\n   => 01: line 499")));
    form().AddLog(QStringLiteral("   => 01: one more"));
    ASSERT_TRUE(kvtest::waitHandling([&] { return panel->toPlainText().endsWith(QStringLiteral("one more")); }, 5000));
    // 500 lines from the loop and the one added while shown: none is lost or doubled on the way
    // from the waiting batch to the panel.
    EXPECT_EQ(panel->toPlainText().count(QStringLiteral("=> 01:")), 501);
    form().hide();
}

class WatchdogFormScreenshots : public kvtest::ScreenshotTest
{
};

TEST_F(WatchdogFormScreenshots, StoppedAndMonitoringWithPendingFiles)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("Documents"));
    QDir().mkpath(dir.filePath("Pictures"));
    TWatchdogStart start;
    start.SettingsDir = dir.path() + '/';
    start.IniName = start.SettingsDir + WatchdogIniName;
    start.JobDir = dir.path() + '/';
    start.ProgVersName = QStringLiteral("KvWatchdog - Vers. 6.0");
    start.Main.LogDir = dir.path();
    const QString task = kvtest::writeWatchTask(dir.filePath("Docs.buj"),
                                                {dir.filePath("Documents"), dir.filePath("Pictures")}, dir.filePath("save"), 1);
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    // Each picture gets a form of its own, so the pending files and ticks of the monitoring one
    // cannot show in the stopped one.
    const auto build = [&](bool monitoring) {
        auto f = std::make_unique<TfrmKvWatchdog>(start);
        f->Cycle().UseTimer = false;
        int pick = 0;
        // Counts up with each question: the first click on btnAdd takes Documents and the second
        // Pictures, both from the same task.
        f->SelectListItem = [&pick](QPoint, const QString &, const QString &, const QStringList &) { return pick++; };
        for (int i = 0; i < 2; ++i) {
            f->ChooseFile = [&task](const QString &, const QString &, const QString &) { return task; };
            f->findChild<QPushButton *>(QStringLiteral("btnAdd"))->click();
        }
        f->AddLog(QStringLiteral("2026-05-02 10:00:00  ==> 2 files need to be backed up"));
        if (monitoring) {
            f->Cycle().StartMonitoring();
            f->Folders().AddPending(0, QStringLiteral("Report 2026.odt"));
            f->Folders().AddPending(0, QStringLiteral("Notes/todo.txt"));
            for (int i = 0; i < 700; ++i)
                f->Cycle().Tick(); // a good part of the first interval has passed
        }
        return f;
    };
    shoot(QStringLiteral("watchdog-stopped"), [&] { return build(false); }, false);
    shoot(QStringLiteral("watchdog-monitoring"), [&] { return build(true); }, false);
}

} // namespace
