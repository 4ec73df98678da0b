// The scheduled-task page over the store-only backend: tasks made by the scripted wizard for a
// task path with blanks are listed beside no task of another program, schedules are stepped and
// deleted, a task runs now, and an export imports again as an equal task; the page's pictures.
#include "mainwindow/forms/SchedulerPage.h"

#include "mainwindow/forms/BuMainForm.h"
#include "mainwindow/forms/ControlPanel.h"
#include "mainwindow/forms/ToolsPage.h"
#include "shell/CommandLine.h"
#include "shell/ProgramSettings.h"

#include "backup/task/BackupTask.h"
#include "backup/task/ExtensionList.h"
#include "foundation/run/ScriptedDialogService.h"
#include "foundation/system/WinApiUtils.h"
#include "scheduler/backends/SystemdBackend.h"
#include "scheduler/content/TaskOptions.h"
#include "scheduler/dialogs/TaskSchedDlg.h"
#include "scheduler/wintask/WinTask.h"
#include "testsupport/ScreenshotSupport.h"
#include "testsupport/TestSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace kv;
using namespace kv::sched;

namespace {

// Drives the scheduled-task page through its buttons and checks the result both in its widgets and
// in the task folder behind it. The fixture joins a scheduler on a temporary store, the schedule
// wizard and a scripted dialog service, and the page reaches them through a services struct. Name
// prompts and questions are answered from the script, and the wizard is clicked through by a
// handler; both must be set up before the click or call that opens them. The picture and polling
// tests build their own scheduler instead of using the fixture.
EntryAnswer typed(const QString &AText)
{
    EntryAnswer answer;
    answer.Result = mrOk;
    answer.Text = AText;
    return answer;
}

// Members are destroyed in reverse order, so the page goes before the wizard and scheduler it
// points to, and the temporary folder goes last. Keep that order when adding a member.
class SchedulerPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_config.gateProgram = QStringLiteral(KV_SCHEDGATE_PATH);
        m_scheduler = std::make_unique<TWinTaskScheduler>(m_dir.filePath(QStringLiteral("store")),
                                                          makeStoreOnlyBackend(m_config), m_config);
        ASSERT_EQ(m_scheduler->Init(), 0);
        m_wizard.InitTaskScheduler(m_scheduler.get());
        m_taskDir = m_dir.filePath(QStringLiteral("my tasks"));
        // Folder and file name both contain a blank, so an argument that is not quoted properly
        // would split and the task would no longer be found. The file is empty; the test that
        // really runs a backup overwrites it.
        QDir().mkpath(m_taskDir);
        kvtest::writeFile(m_taskDir + QStringLiteral("/Nightly run.buj"), "");
    }
    // The default program is the test's own executable, and tasks of that program are the ones the
    // page lists. CurrentTask gives a bare file name, to be found in TaskDir. The two callbacks
    // only record what they were asked to open, so a test can compare the path. Choosers are left
    // unset and a test that needs one adds it.
    TSchedulerPageServices services(const QString &AProgram = QCoreApplication::applicationFilePath())
    {
        TSchedulerPageServices s;
        s.Scheduler = m_scheduler.get();
        s.Wizard = &m_wizard;
        s.ProgramFile = AProgram;
        s.TaskDir = m_taskDir;
        s.CurrentTask = [] { return QStringLiteral("Nightly run.buj"); };
        s.ShowLog = [this](const QString &ALog) { m_logs << ALog; };
        s.EditTask = [this](const QString &AFile) { m_edited << AFile; };
        return s;
    }
    // A second call replaces the page, and widget pointers taken from the earlier one are then
    // dead. Enter() follows show() because the list is checked straight afterwards, without
    // waiting for a tick.
    TSchedulerPage &show(TSchedulerPageServices AServices)
    {
        m_page = std::make_unique<TSchedulerPage>(std::move(AServices));
        m_page->resize(900, 480);
        m_page->show();
        m_page->Enter();
        return *m_page;
    }
    // A new task through the wizard's three steps; AKind: the schedule kind to choose.
    void newTask(const QString &AName, int AKind)
    {
        // The name prompt and the wizard are both prepared before NewScheduledTask() is called,
        // because that call reports success only after they have been dealt with. A failed ASSERT
        // in here leaves this helper alone, not the test that called it.
        m_dialogs.answerEntry(typed(AName));
        kv::test::whenShown<TTaskScheduleDialog>([AKind](TTaskScheduleDialog *w) {
            w->btnNext->click();
            w->rgCycle->setCurrentIndex(AKind);
            w->btnNext->click();
            w->btnNext->click();
        });
        ASSERT_TRUE(m_page->NewScheduledTask(QStringLiteral("\"Nightly run.buj\"")));
    }
    template <class T = QWidget>
    T *child(const char *AName) const
    {
        // The lookup is by object name and type. A failure is reported here with the name that was
        // not found, which a crash in the caller would not tell.
        T *w = m_page->findChild<T *>(QLatin1String(AName));
        EXPECT_TRUE(w) << AName;
        return w;
    }
    QTreeWidget *list() const { return child<QTreeWidget>("lvTasks"); }
    void selectRow(int ARow) { list()->setCurrentItem(list()->topLevelItem(ARow)); }
    // A task of another program written straight into the store.
    void foreignTask()
    {
        // Names the same task file as the page's own tasks and differs in the program, so only a
        // check of the program can keep it out of the list.
        auto task = m_scheduler->NewTask();
        InitNewDefinition(*task, QStringLiteral("/usr/bin/other"), u'"' + m_taskDir + QStringLiteral("/Nightly run.buj\""),
                          NowDateTime());
        ASSERT_GE(m_scheduler->TaskFolder()->RegisterTask(QStringLiteral("Foreign"), task.get(), QString(), QString()), 0);
    }

    QTemporaryDir m_dir;
    QString m_taskDir;
    BackendConfig m_config;
    std::unique_ptr<TWinTaskScheduler> m_scheduler;
    ScriptedDialogService m_dialogs;
    DialogServiceScope m_scope{m_dialogs};
    TTaskScheduleDialog m_wizard;
    std::unique_ptr<TSchedulerPage> m_page;
    QStringList m_logs;
    QStringList m_edited;
};

} // namespace

TEST_F(SchedulerPageTest, WizardTasksAreListedAndFoundByTheirTaskFile)
{
    // Registered before the page is shown, so the empty list below proves that it was filtered out
    // and not merely missed.
    foreignTask();
    show(services());
    EXPECT_EQ(list()->topLevelItemCount(), 0);
    EXPECT_FALSE(child<QPushButton>("btnExpSched")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("btbRunWinSched")->isEnabled()) << "nothing to run";
    newTask(QStringLiteral("Backup-Daily"), skDaily);
    newTask(QStringLiteral("Backup-Logon"), skLogon);
    ASSERT_EQ(list()->topLevelItemCount(), 2);
    // Column 1 holds the last run and column 2 the schedule; row 0 is the daily task and row 1 the
    // logon task, in the order they were made.
    EXPECT_EQ(list()->topLevelItem(0)->text(1), QStringLiteral("Not yet run"));
    EXPECT_EQ(list()->topLevelItem(1)->text(2), QStringLiteral("on logon"));
    // The new task is the one shown.
    EXPECT_EQ(child<QLineEdit>("edBuTask")->text(), QStringLiteral("Nightly run.buj"));
    EXPECT_EQ(child<QLabel>("laBuTask")->text(), QStringLiteral("Backup task:"));
    EXPECT_EQ(child<QLabel>("laTrigger")->text(), QStringLiteral("Backup-Logon: 1 schedule"));
    EXPECT_TRUE(child<QPushButton>("btnExpSched")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("btbRunWinSched")->isEnabled());
    // The store and the page name the account by the user name alone.
    const int logon = m_scheduler->TaskFolder()->IndexOfTask(QStringLiteral("Backup-Logon"));
    EXPECT_EQ(m_scheduler->TaskFolder()->GetTask(logon)->Definition()->GetUserId(), GetCurrentUserName());
    EXPECT_EQ(child<QLineEdit>("edUserAccount")->text(), GetCurrentUserName());

    const int daily = m_scheduler->TaskFolder()->IndexOfTask(QStringLiteral("Backup-Daily"));
    // The index returned is the one in the task folder, not the row in the list: the foreign task
    // takes a place in the folder but has no row. The odd capitals show that the file name is
    // matched without regard to case.
    EXPECT_EQ(m_page->GetSchedIndex(m_taskDir + QStringLiteral("/nightly RUN.buj")), daily);
    EXPECT_EQ(m_page->GetSchedIndex(m_taskDir + QStringLiteral("/Other.buj")), -1);

    child<QPushButton>("bbEditSchedTask")->click();
    EXPECT_EQ(m_edited, QStringList{m_taskDir + QStringLiteral("/Nightly run.buj")});
}

TEST_F(SchedulerPageTest, TheToolsPagesSchedulerButtonMakesARestoreTask)
{
    const QString restoreTask = m_taskDir + QStringLiteral("/Get it back.rsj");
    kvtest::writeFile(restoreTask, "");
    TProgramIniEnvironment env;
    TKvSettings settings;
    TProgramIniState state;
    TStartOptions options;
    options.NoSplash = true;
    // The restore list is filled before the panel is attached, so the tools page has a task to
    // schedule and its button is enabled.
    state.TaskLists[tlRestore] = {{restoreTask}};
    TMainWindowParts parts;
    parts.IniName = m_dir.filePath(QStringLiteral("Kelvex.ini"));
    parts.Env = &env;
    parts.Settings = &settings;
    parts.State = &state;
    parts.Options = &options;
    // Makes the window use the fixture's wizard, so the task is registered in this test's store.
    // It is taken back after the click because the wizard dies with the fixture.
    SetProgramScheduleWizard(&m_wizard);
    TControlPanel panel;
    panel.AttachProgram(parts);
    panel.ShowMainWindow();
    panel.Form()->ShowToolsPage(rkRestore);
    auto *button = panel.Form()->findChild<QPushButton *>(QStringLiteral("bbRestSchedule"));
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isEnabled());
    m_dialogs.answerEntry(typed(QStringLiteral("Restore-Weekly")));
    kv::test::whenShown<TTaskScheduleDialog>([](TTaskScheduleDialog *w) {
        w->btnNext->click();
        w->rgCycle->setCurrentIndex(skWeekly);
        w->btnNext->click();
        w->btnNext->click();
    });
    button->click();
    SetProgramScheduleWizard(nullptr);
    const int index = m_scheduler->TaskFolder()->IndexOfTask(QStringLiteral("Restore-Weekly"));
    ASSERT_GE(index, 0) << "the wizard registered the task";
    QString stored;
    // Joins the text of all files in the store, so the check depends on neither their names nor
    // their layout.
    QDirIterator it(m_dir.filePath(QStringLiteral("store")), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        stored += QString::fromUtf8(kvtest::readFile(it.next()));
    EXPECT_TRUE(stored.contains(QStringLiteral(" -restore"))) << "started as a restore run";
    EXPECT_TRUE(stored.contains(QStringLiteral("Get it back.rsj")));
}

TEST_F(SchedulerPageTest, TwoSchedulesAreSteppedAndTheSecondDeleted)
{
    show(services());
    newTask(QStringLiteral("Backup-Two"), skDaily);
    // A second schedule through "Add new schedule".
    kv::test::whenShown<TTaskScheduleDialog>([](TTaskScheduleDialog *w) {
        w->btnNext->click();
        w->rgCycle->setCurrentIndex(skWeekly);
        w->btnNext->click();
        w->btnNext->click();
    });
    selectRow(0);
    child<QPushButton>("btnAddTrigger")->click();
    EXPECT_EQ(child<QLabel>("laTrigger")->text(), QStringLiteral("Backup-Two: 2 schedules"));
    // The new schedule is shown; the buttons step between the two.
    EXPECT_EQ(child<QLabel>("paTrgNr")->text(), QStringLiteral("Schedule 2:"));
    // Stepping does not wrap around: on the last schedule the next button is disabled, on the
    // first the previous one.
    EXPECT_FALSE(child<QPushButton>("btnNextTrigger")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("btnPrevTrigger")->isEnabled());
    child<QPushButton>("btnPrevTrigger")->click();
    EXPECT_EQ(child<QLabel>("paTrgNr")->text(), QStringLiteral("Schedule 1:"));
    EXPECT_TRUE(child<QPushButton>("btnNextTrigger")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("btnPrevTrigger")->isEnabled());
    child<QPushButton>("btnNextTrigger")->click();
    EXPECT_EQ(child<QLabel>("paTrgNr")->text(), QStringLiteral("Schedule 2:"));

    m_dialogs.answer(mrYes);
    child<QPushButton>("btnDelTrigger")->click();
    // Only the start is compared, since the text of the schedule follows the number. The line
    // break is \r\n, as in the page's other questions.
    EXPECT_TRUE(m_dialogs.calls().back().message.Text.startsWith(QStringLiteral("Delete selected schedule?\r\nSchedule 2: ")));
    EXPECT_EQ(child<QLabel>("laTrigger")->text(), QStringLiteral("Backup-Two: 1 schedule"));
    EXPECT_EQ(child<QLabel>("paTrgNr")->text(), QStringLiteral("Schedule 1:"));
    // With one schedule left there is nothing to step to. The folder's task must have lost its
    // trigger too, not just the page.
    EXPECT_FALSE(child<QPushButton>("btnNextTrigger")->isEnabled());
    EXPECT_EQ(m_scheduler->TaskFolder()->GetTask(0)->Definition()->TriggerCount(), 1);

    // The refusal comes first: the row has to survive a "No" before the "Yes" removes it from both
    // the list and the folder.
    m_dialogs.answer(mrNo);
    child<QPushButton>("btnDelSched")->click();
    EXPECT_EQ(list()->topLevelItemCount(), 1);
    m_dialogs.answer(mrYes);
    child<QPushButton>("btnDelSched")->click();
    EXPECT_EQ(m_dialogs.calls().back().message.Text, QStringLiteral("Delete selected task?\r\nBackup-Two"));
    EXPECT_EQ(list()->topLevelItemCount(), 0);
    EXPECT_EQ(m_scheduler->TaskFolder()->TaskCount(), 0);
}

// Schedule 2 (at logon) of a task with a daily schedule 1 is shown: a "No" to either delete
// question leaves the page as it was, and the next "Delete schedule" takes the schedule shown,
// which its question names.
TEST_F(SchedulerPageTest, ARefusedDeleteChangesNothingAndTheScheduleShownIsTheOneDeleted)
{
    show(services());
    // A second task gives the page another row to jump to, so a selection lost after a refusal
    // would show.
    newTask(QStringLiteral("Backup-Daily"), skDaily);
    newTask(QStringLiteral("Backup-Two"), skDaily);
    kv::test::whenShown<TTaskScheduleDialog>([](TTaskScheduleDialog *w) {
        w->btnNext->click();
        w->rgCycle->setCurrentIndex(skLogon);
        w->btnNext->click();
        w->btnNext->click();
    });
    child<QPushButton>("btnAddTrigger")->click();
    ASSERT_EQ(child<QLabel>("laTrigger")->text(), QStringLiteral("Backup-Two: 2 schedules"));
    ASSERT_EQ(child<QLabel>("paTrgNr")->text(), QStringLiteral("Schedule 2:"));
    // The text of the logon schedule tells it from the daily one. It serves as the expected
    // question, as the sign that nothing moved, and at the end as the text that must be gone.
    const QString logonText = child<QLabel>("laTriggerProp")->text();
    // Kept as a pointer: equality after a refusal means that the very same item is still current,
    // not one with the same name.
    const QTreeWidgetItem *shownRow = list()->currentItem();
    ASSERT_TRUE(shownRow && shownRow->text(0) == QStringLiteral("Backup-Two"));

    const struct {
        const char *button;
        QString question;
    } rows[] = {
        {"btnDelSched", QStringLiteral("Delete selected task?\r\nBackup-Two")},
        {"btnDelTrigger", QStringLiteral("Delete selected schedule?\r\nSchedule 2: ") + logonText},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.button);
        m_dialogs.answer(mrNo);
        child<QPushButton>(row.button)->click();
        EXPECT_EQ(m_dialogs.calls().back().message.Text, row.question);
        EXPECT_EQ(list()->currentItem(), shownRow);
        EXPECT_EQ(child<QLabel>("paTrgNr")->text(), QStringLiteral("Schedule 2:"));
        EXPECT_EQ(child<QLabel>("laTriggerProp")->text(), logonText);
        EXPECT_EQ(list()->topLevelItemCount(), 2);
    }

    m_dialogs.answer(mrYes);
    child<QPushButton>("btnDelTrigger")->click();
    EXPECT_EQ(child<QLabel>("laTrigger")->text(), QStringLiteral("Backup-Two: 1 schedule"));
    EXPECT_NE(child<QLabel>("laTriggerProp")->text(), logonText) << "the daily schedule went, not the one shown";
    sched::TWinTaskFolder *folder = m_scheduler->TaskFolder();
    // Looked up by name because the folder also holds Backup-Daily, and no position is assumed.
    for (int i = 0; i < folder->TaskCount(); ++i) {
        if (folder->GetTask(i)->TaskName() == QStringLiteral("Backup-Two"))
            EXPECT_EQ(folder->GetTask(i)->Definition()->TriggerCount(), 1);
    }
}

TEST_F(SchedulerPageTest, RunNowStartsTheRealProgramAndTheNewestRunSortsFirst)
{
    // A real backup task, run by kelvex with the arguments the wizard writes.
    kvtest::writeFile(m_dir.filePath(QStringLiteral("src/file.txt")), "data");
    BackupTask backup;
    backup.SetTaskDefaults();
    backup.Settings.Destination = m_dir.filePath(QStringLiteral("dest"));
    backup.Settings.DestMode = dmOneFolder;
    auto source = std::make_unique<TExtensionList>(backup.DefaultTimePeriod(), sdmNormal);
    source->VPath = m_dir.filePath(QStringLiteral("src"));
    source->SPath = source->VPath;
    backup.SourceDirs.push_back(std::move(source));
    // Replaces the empty file from SetUp with a task that copies src into dest.
    ASSERT_TRUE(backup.WriteTaskFile(m_taskDir + QStringLiteral("/Nightly run.buj")));
    TScheduleOptions options = TScheduleOptions::Fresh();
    options.FPath = m_taskDir + u'/';
    options.FTasks = QStringLiteral("\"Nightly run.buj\"");
    options.cbxPrompt = 4;
    for (const char *name : {"Early", "Late"}) {
        auto task = m_scheduler->NewTask();
        // The program must be the same one the page is given below, or the page would treat both
        // tasks as another program's and list neither.
        InitNewDefinition(*task, QStringLiteral(KV_KELVEX_PATH), options.ComposeArguments(), NowDateTime());
        ASSERT_GE(m_scheduler->TaskFolder()->RegisterTask(QLatin1String(name), task.get(), QString(), QString()), 0);
    }
    show(services(QStringLiteral(KV_KELVEX_PATH)));
    ASSERT_EQ(list()->topLevelItemCount(), 2);
    for (int row : {0, 1}) {
        // Run times are kept to the second: the second run starts in a later one.
        const qint64 second = QDateTime::currentSecsSinceEpoch();
        // Row 0 passes at once. For row 1 the clock is read after the first run has ended; if it
        // says 100, the second starts at 101 or later, so the two times cannot be equal.
        ASSERT_TRUE(kvtest::waitUntil([&] { return row == 0 || QDateTime::currentSecsSinceEpoch() > second; }));
        selectRow(row);
        child<QPushButton>("btbRunWinSched")->click();
        // The run goes on in another process, so the page is polled. Both conditions are needed: a
        // run that has begun already has a time, but its result is still TaskIsRunning.
        ASSERT_TRUE(kvtest::waitUntil([&] {
            m_page->UpdateTaskRunTimes();
            return m_page->Rows().at(row).LastRun != QStringLiteral("Not yet run") && m_page->Rows().at(row).LastResult != TaskIsRunning;
        }));
    }
    EXPECT_EQ(m_page->Rows().at(0).LastResult, 0);
    EXPECT_EQ(m_page->Rows().at(1).LastResult, 0);
    QDirIterator copied(m_dir.filePath(QStringLiteral("dest")), {QStringLiteral("file.txt")}, QDir::Files,
                        QDirIterator::Subdirectories);
    // A result of 0 alone would not prove that anything was backed up; the copied file does.
    EXPECT_TRUE(copied.hasNext());
    m_page->lvTasksColumnClick(scLastRun);
    // By name "Early" would come first, so "Late" on top shows that the run time decided the
    // order.
    EXPECT_EQ(list()->topLevelItem(0)->text(0), QStringLiteral("Late"));
}

TEST_F(SchedulerPageTest, AnExportedTaskImportsAsAnEqualOne)
{
    show(services());
    newTask(QStringLiteral("Backup-Export"), skWeekly);
    const QString file = m_dir.filePath(QStringLiteral("export.xml"));
    // The first page only served to make the task. The choosers belong to the services handed over
    // at construction, so a new page is needed to use them.
    TSchedulerPageServices s = services();
    s.ChooseExportFile = [&](const QString &ATitle, const QString &, const QString &AName) {
        EXPECT_EQ(ATitle, QStringLiteral("Export Scheduled Task to file"));
        EXPECT_EQ(AName, QStringLiteral("Backup-Export.xml"));
        return file;
    };
    s.ChooseImportFile = [&](const QString &ATitle, const QString &) {
        EXPECT_EQ(ATitle, QStringLiteral("Import Scheduled Task from file"));
        return file;
    };
    show(std::move(s));
    selectRow(0);
    child<QPushButton>("btnExpSched")->click();
    ASSERT_TRUE(QFile::exists(file));
    // The check is skipped where xmllint is not installed. With --noout it only tests that the
    // file is well-formed.
    if (!QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty()) {
        EXPECT_EQ(QProcess::execute(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file}), 0);
    }
    // The definition is saved as text before the task is deleted, to be compared with the imported
    // one.
    const QString original = m_scheduler->TaskFolder()->GetTask(0)->Xml();
    // Deleted in the folder without telling the page, so the single row expected after the import
    // also proves that the list was filled again.
    m_scheduler->TaskFolder()->DeleteTask(QStringLiteral("Backup-Export"));

    m_dialogs.answerEntry(typed(QStringLiteral("Backup-Imported")));
    // No schedule kind is chosen here: the steps are only confirmed, so the weekly schedule has to
    // come from the file.
    kv::test::whenShown<TTaskScheduleDialog>([](TTaskScheduleDialog *w) {
        w->btnNext->click();
        w->btnNext->click();
        w->btnNext->click();
    });
    child<QPushButton>("btnImpSched")->click();
    ASSERT_EQ(list()->topLevelItemCount(), 1);
    EXPECT_EQ(list()->topLevelItem(0)->text(0), QStringLiteral("Backup-Imported"));
    const TWinTask *imported = m_scheduler->TaskFolder()->GetTask(0)->Definition();
    auto before = m_scheduler->NewTask();
    // The saved text is read back into a fresh task and compared by arguments and schedule,
    // because the name given at the import differs from the exported one.
    before->SetXmlText(original);
    EXPECT_EQ(imported->GetAction(0)->GetArguments(), before->GetAction(0)->GetArguments());
    EXPECT_EQ(imported->GetTrigger(0)->TriggerString(), before->GetTrigger(0)->TriggerString());

    // A file that is no task definition: the wizard's error, nothing registered.
    kvtest::writeFile(file, "not a task");
    // The name is asked for before the file proves unusable, so an answer is queued, but no wizard
    // handler is set. The count of 1 is the task imported above.
    m_dialogs.answerEntry(typed(QStringLiteral("Backup-Broken")));
    child<QPushButton>("btnImpSched")->click();
    EXPECT_TRUE(m_dialogs.calls().back().message.Text.startsWith(QStringLiteral("Error creating new scheduled task!")));
    EXPECT_EQ(m_scheduler->TaskFolder()->TaskCount(), 1);
}

class SchedulerPageShots : public kvtest::ScreenshotTest {};

TEST_F(SchedulerPageShots, ThePageWithTwoTasks)
{
    QTemporaryDir dir;
    BackendConfig config;
    TWinTaskScheduler scheduler(dir.filePath(QStringLiteral("store")), makeStoreOnlyBackend(config), config);
    ASSERT_EQ(scheduler.Init(), 0);
    for (const char *name : {"Backup-Nightly", "Backup-Weekly"}) {
        auto task = scheduler.NewTask();
        // Program and task folder are made-up fixed paths that match the services below, so both
        // tasks are listed and the picture does not show a temporary folder.
        InitNewDefinition(*task, QStringLiteral("/opt/kv/kelvex"), QStringLiteral("\"/home/me/Kelvex/Nightly run.buj\" -force"),
                          NowDateTime());
        TScheduleValues values;
        // A fixed start keeps the schedule text in the picture the same from day to day.
        values.Start = DateAndTimeToDateTime(QDate(2026, 1, 1), QTime(3, 0));
        WriteTrigger(*task, -1, values, TAdvancedSettings::Fresh(values.Start), QString(), nullptr);
        ASSERT_GE(scheduler.TaskFolder()->RegisterTask(QLatin1String(name), task.get(), QString(), QString()), 0);
    }
    TTaskScheduleDialog wizard;
    wizard.InitTaskScheduler(&scheduler);
    // The page is built inside the callback but only points to the scheduler and wizard, which
    // therefore live outside it until the shot is taken.
    shoot(QStringLiteral("scheduler-page"), [&] {
        TSchedulerPageServices s;
        s.Scheduler = &scheduler;
        s.Wizard = &wizard;
        s.ProgramFile = QStringLiteral("/opt/kv/kelvex");
        s.TaskDir = QStringLiteral("/home/me/Kelvex");
        auto page = std::make_unique<TSchedulerPage>(s);
        page->resize(860, 460);
        page->Enter();
        return page;
    }, false);
}

// While the page is shown its one-second tick reads the run times from systemd every fifth tick
// only: each read asks systemctl once per task.
TEST(SchedulerPagePolling, TheRunTimesAreReadEveryFewSecondsNotEverySecond)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("systemctl.log"));
    const QString stub = dir.filePath(QStringLiteral("bin/systemctl"));
    // The stub appends its arguments as one line to the log and answers "show" with an inactive,
    // successful unit. The pattern wants a blank on both sides, so it matches "--user show x" but
    // not a line that begins with "show".
    kvtest::writeFile(stub, QByteArray("#!/bin/sh\necho \"$*\" >> '") + log.toUtf8() + "'\n"
                                "case \"$*\" in *' show '*) printf 'ActiveState=inactive\\nResult=success\\n';; esac\nexit 0\n");
    // Without the execute permission the stub could not be started as a program.
    QFile::setPermissions(stub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    BackendConfig config;
    config.systemctl = stub;
    // Units are written below the temporary folder, which keeps the account's real ones untouched.
    config.unitDir = dir.filePath(QStringLiteral("units"));
    config.gateProgram = QStringLiteral(KV_SCHEDGATE_PATH);
    TWinTaskScheduler scheduler(dir.filePath(QStringLiteral("store")), makeSystemdBackend(config), config);
    ASSERT_EQ(scheduler.Init(), 0);
    const QString taskDir = dir.filePath(QStringLiteral("tasks"));
    for (const char *name : {"First", "Second"}) {
        kvtest::writeFile(taskDir + u'/' + QLatin1String(name) + QStringLiteral(".buj"), "");
        auto task = scheduler.NewTask();
        InitNewDefinition(*task, QCoreApplication::applicationFilePath(),
                          u'"' + taskDir + u'/' + QLatin1String(name) + QStringLiteral(".buj\""), NowDateTime());
        ASSERT_GE(scheduler.TaskFolder()->RegisterTask(QLatin1String(name), task.get(), QString(), QString()), 0);
    }
    TSchedulerPageServices services;
    services.Scheduler = &scheduler;
    services.ProgramFile = QCoreApplication::applicationFilePath();
    services.TaskDir = taskDir;
    TSchedulerPage page(services);
    page.show();
    page.Enter();
    ASSERT_EQ(page.findChild<QTreeWidget *>(QStringLiteral("lvTasks"))->topLevelItemCount(), 2);
    // Counts the logged lines that ask for a state; other systemctl calls, such as those made
    // while registering, are left out.
    const auto shows = [&log] {
        return QString::fromUtf8(kvtest::readFile(log)).split(u'\n').filter(QStringLiteral(" show ")).size();
    };
    // Five ticks make one read; ten ticks two reads, not ten.
    const qsizetype before = shows();
    // Any five ticks in a row contain exactly one fifth tick, wherever the counter stood after
    // Enter(), so the difference is the cost of one read.
    for (int tick = 0; tick < 5; ++tick)
        page.UpdateTaskRunTimes();
    const qsizetype perRead = shows() - before;
    EXPECT_GE(perRead, 2) << "one read asks for each task";
    const qsizetype after = shows();
    for (int tick = 0; tick < 10; ++tick)
        page.UpdateTaskRunTimes();
    // With two calls per read, ten ticks add 4 lines; a read on every tick would add 20. Measuring
    // perRead first keeps the test valid if one task needs more than one call.
    EXPECT_EQ(shows() - after, 2 * perRead);
    page.Leave();
}
