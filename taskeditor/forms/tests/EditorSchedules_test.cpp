// The editor's shortcut, scheduled-task and time-schedule buttons and menu items, clicked by
// their names on the form: what they hand to the host, the scheduler and the desktop folder.
#include "taskeditor/forms/BackupForm.h"

#include "foundation/run/ScriptedDialogService.h"
#include "scheduler/backends/TaskBackend.h"
#include "scheduler/dialogs/TaskSchedDlg.h"
#include "scheduler/wintask/WinTask.h"
#include "taskeditor/model/ShortcutArgs.h"
#include "taskeditor/model/tests/EditorTestSupport.h"
#include "testsupport/ScreenshotSupport.h"
#include "testsupport/TestSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

using namespace kv;
using namespace kv::sched;

namespace {

class EditorSchedulesForm : public ::testing::Test
{
protected:
    EditorSchedulesForm() : scope(dialogs) {}

    // The editor on a saved task with the source folder a; its file.
    QString savedTask(TBackupForm &AForm, const QString &AName = QStringLiteral("daily.buj"))
    {
        AForm.show();
        AForm.Session().ResetForNewTask();
        EXPECT_GE(AForm.Session().AddDirectory(folders.path("src/a"), sdmNormal), 0);
        AForm.Session().Task().Settings.Destination = folders.path("backup");
        const QString file = folders.tasks() + u'/' + AName;
        AForm.Session().SaveNewTask(file);
        AForm.ShowTask();
        return file;
    }
    template <class T> T *child(QWidget &AForm, const char *AName)
    {
        T *w = AForm.findChild<T *>(QString::fromLatin1(AName));
        EXPECT_TRUE(w) << AName;
        return w;
    }
    // Shortcuts go to a desktop folder of the test; the dialog is answered here.
    void divertShortcuts(TBackupForm &AForm)
    {
        QDir().mkpath(folders.path("Desktop"));
        AForm.ShortcutEnv = [this] {
            TShortcutEnv env;
            env.DesktopDir = folders.path("Desktop");
            env.TaskDir = folders.tasks();
            env.Program = QStringLiteral("/usr/bin/kelvex");
            env.Dialog = [this](TShortcutDialogData &d) {
                shown.append(d);
                d.Options = QStringLiteral("-prompt:quiet");
                d.AutoNr = chosenSlot;
                return true;
            };
            return env;
        };
    }
    static QString execLine(const QString &AFile)
    {
        for (const QString &line : QString::fromUtf8(kvtest::readFile(AFile)).split(u'\n'))
            if (line.startsWith(QLatin1String("Exec=")))
                return line.mid(5);
        return {};
    }

    kvtest::EditorFolders folders;
    ScriptedDialogService dialogs;
    DialogServiceScope scope;
    TStandInEditorHost host;
    kvtest::ScriptedEditorDialogs editorDialogs;
    TEditorIniState ini;
    QList<TShortcutDialogData> shown;
    int chosenSlot = -1;
};

} // namespace

TEST_F(EditorSchedulesForm, EveryButtonAndItemIsThere)
{
    TBackupForm form(host, editorDialogs, ini);
    for (const char *name : {"bbShortcut", "sbScheduler", "sbAuto"})
        EXPECT_TRUE(form.findChild<QToolButton *>(QString::fromLatin1(name))) << name;
    for (const char *name : {"itmCurrentTask", "itmSeveralTasks", "itmAddSched", "itmEditSched", "itmVerifyBackup"})
        EXPECT_TRUE(form.MainMenu()->findChild<QAction *>(QString::fromLatin1(name))) << name;
    // Without the scheduler reached at the start, its button and menu stay disabled.
    ASSERT_EQ(ProgramScheduleWizard(), nullptr);
    EXPECT_FALSE(child<QToolButton>(form, "sbScheduler")->isEnabled());
    EXPECT_FALSE(form.MainMenu()->findChild<QMenu *>(QStringLiteral("itmSchedTasks"))->isEnabled());
}

// "Time schedule" on a saved task: a free slot through the host, and the editor closes with OK.
TEST_F(EditorSchedulesForm, TimeScheduleTakesASlotAndClosesTheEditor)
{
    TBackupForm form(host, editorDialogs, ini);
    const QString file = savedTask(form);
    host.Slots[0] = folders.tasks() + QStringLiteral("/other.buj");
    child<QToolButton>(form, "sbAuto")->click();
    EXPECT_EQ(host.Slots[1], file);
    EXPECT_EQ(host.AddPrompts, QList<bool>{true});
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());

    // Again, the task now has slot 1: "Edit" shows it.
    form.show();
    dialogs.answer(1);
    child<QToolButton>(form, "sbAuto")->click();
    EXPECT_EQ(host.ShownSlots.last(), 1);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(dialogs.pendingAnswers(), 0);
}

// "Shortcut" offers the task's automatic backups; a slot chosen starts "#n" instead of the file.
TEST_F(EditorSchedulesForm, ShortcutOffersTheSlotsAndSeveralTasksMakeOneShortcut)
{
    TBackupForm form(host, editorDialogs, ini);
    divertShortcuts(form);
    const QString file = savedTask(form, QStringLiteral("my docs.buj"));
    host.Slots = {{0, folders.tasks() + QStringLiteral("/weekly.buj")}, {4, file}};
    child<QToolButton>(form, "bbShortcut")->click();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].AutoTasks, QStringLiteral("\"1: weekly\",\"5: my docs\""));
    EXPECT_EQ(shown[0].Tasks, u'"' + file + u'"');
    const QString link = folders.path("Desktop/Kv-Bu-my docs.desktop");
    EXPECT_EQ(SplitShortcutArguments(execLine(link)).mid(1),
              (QStringList{file, QStringLiteral("-force"), QStringLiteral("-prompt:quiet")}));

    // The task menu's item is the same; with slot 5 chosen the shortcut starts "#5".
    chosenSlot = 5;
    dialogs.answer(mrYes); // replace the shortcut
    form.findChild<QAction *>(QStringLiteral("itmCurrentTask"))->trigger();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(SplitShortcutArguments(execLine(link)).mid(1, 2), (QStringList{"#5", "-force"}));

    // Several tasks: one shortcut named after the first, all of them on its line.
    const QStringList tasks{folders.tasks() + QStringLiteral("/a.buj"), folders.tasks() + QStringLiteral("/b c.buj")};
    EntryAnswer picked;
    picked.Result = mrOk;
    picked.List = tasks;
    dialogs.answerEntry(picked);
    form.findChild<QAction *>(QStringLiteral("itmSeveralTasks"))->trigger();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_TRUE(shown[2].AutoTasks.isEmpty());
    EXPECT_EQ(shown[2].Description, QStringLiteral("Backup: a, b c"));
    const QStringList fields = SplitShortcutArguments(execLine(folders.path("Desktop/Kv-Bu-a.desktop")));
    ASSERT_GE(fields.size(), 4) << qPrintable(fields.join(u'|'));
    EXPECT_EQ(fields.mid(1, 3), (QStringList{tasks[0], tasks[1], QStringLiteral("-force")}));
    EXPECT_EQ(dialogs.pendingAnswers(), 0);
}

// "Task Scheduler" runs the program's scheduled-task wizard for the task file, as the main
// window's scheduled-task page does; the stored task starts the task.
TEST_F(EditorSchedulesForm, TaskSchedulerMakesAScheduledTaskForTheTask)
{
    QTemporaryDir store;
    BackendConfig config;
    TWinTaskScheduler scheduler(store.filePath(QStringLiteral("store")), makeStoreOnlyBackend(config), config);
    ASSERT_EQ(scheduler.Init(), 0);
    TTaskScheduleDialog wizard;
    wizard.InitTaskScheduler(&scheduler);
    SetProgramScheduleWizard(&wizard);
    {
        TBackupForm form(host, editorDialogs, ini);
        const QString file = savedTask(form, QStringLiteral("night run.buj"));
        auto *button = child<QToolButton>(form, "sbScheduler");
        ASSERT_TRUE(button->isEnabled());
        EntryAnswer name;
        name.Result = mrOk;
        name.Text = QStringLiteral("Night run");
        dialogs.answerEntry(name);
        kv::test::whenShown<TTaskScheduleDialog>([](TTaskScheduleDialog *w) {
            for (int step = 0; step < 3; ++step)
                w->btnNext->click();
        });
        button->click();
        TWinTaskFolder *folder = scheduler.TaskFolder();
        folder->Refresh();
        ASSERT_EQ(folder->TaskCount(), 1);
        EXPECT_EQ(folder->GetTask(0)->TaskName(), QStringLiteral("Night run"));
        TWinTask *definition = folder->GetTask(0)->Definition();
        const QString arguments = definition->GetAction(definition->IndexOfNextExecAction(0))->GetArguments();
        EXPECT_TRUE(arguments.contains(file)) << qPrintable(arguments);

        // An unsaved change the user keeps (Cancel) schedules nothing.
        form.Session().SetEditStatus(esChanged);
        dialogs.answer(mrCancel);
        button->click();
        folder->Refresh();
        EXPECT_EQ(folder->TaskCount(), 1);
    }
    SetProgramScheduleWizard(nullptr);
}

class EditorSchedulesScreenshots : public kvtest::ScreenshotTest
{
};

// The main menu with its shortcut and scheduled-task submenus and "Verify backup ...".
TEST_F(EditorSchedulesScreenshots, MainMenuLightAndDark)
{
    kvtest::EditorFolders folders;
    TStandInEditorHost host;
    kvtest::ScriptedEditorDialogs dialogs;
    TEditorIniState ini;
    for (const bool dark : {false, true}) {
        kv::ApplyDarkStyle(dark);
        TBackupForm form(host, dialogs, ini);
        form.show();
        for (const char *name : {"pmMain", "itmDesktop"}) {
            auto *menu = form.findChild<QMenu *>(QString::fromLatin1(name));
            ASSERT_TRUE(menu) << name;
            menu->popup(QPoint(20, 20));
            QCoreApplication::processEvents();
            const QString file = QDir(m_dir).filePath(QStringLiteral("BackupForm-%1-%2.png")
                                                          .arg(QString::fromLatin1(name))
                                                          .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
            EXPECT_TRUE(menu->grab().save(file));
            menu->hide();
        }
    }
}

// The log commands: "Show log" in the button column between "Shortcut" and "Task Scheduler", and
// the menu "Log" with "Show ...", "Show other ..." and "Delete ..."; "Delete ..." asks and deletes
// the log the task file names.
TEST_F(EditorSchedulesForm, TheLogCommandsAreInTheButtonColumnAndTheMenu)
{
    TBackupForm form(host, editorDialogs, ini);
    QWidget *column = child<QWidget>(form, "ButtonPanel");
    ASSERT_TRUE(column);
    QStringList order;
    for (int i = 0; column->layout() && i < column->layout()->count(); ++i)
        if (QWidget *w = column->layout()->itemAt(i)->widget();
            w && QStringList{"bbShortcut", "sbShowLog", "sbScheduler", "sbAuto"}.contains(w->objectName()))
            order << w->objectName();
    EXPECT_EQ(order, (QStringList{"bbShortcut", "sbShowLog", "sbScheduler", "sbAuto"}));
    auto *log = form.MainMenu()->findChild<QMenu *>(QStringLiteral("itmLog"));
    ASSERT_TRUE(log);
    QStringList items;
    for (QAction *a : log->actions())
        items << a->objectName() + u'=' + a->text();
    EXPECT_EQ(items, (QStringList{"ShowLogItem=Show ...", "ViewLogFileItem=Show other ...", "ProtDelItem=Delete ..."}));

    const QString file = savedTask(form);
    const QString logFile = folders.path("logs/daily.log");
    kvtest::writeFile(logFile, "a run\n");
    form.Session().Task().Settings.TaskLogName = logFile;
    form.Session().SaveTaskClick();
    dialogs.answer(mrNo);
    log->actions().at(2)->trigger();
    EXPECT_TRUE(QFileInfo::exists(logFile)) << "No keeps the log";
    dialogs.answer(mrYes);
    log->actions().at(2)->trigger();
    EXPECT_FALSE(QFileInfo::exists(logFile));
    EXPECT_EQ(dialogs.pendingAnswers(), 0);
    (void)file;
}
