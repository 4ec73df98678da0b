// The scheduled-task selection dialog over the store-only backend: which tasks are listed and
// how, sorting, the enabled switch, deletion and the results for the wizard.
#include "foundation/run/ScriptedDialogService.h"
#include "scheduler/content/TaskOptions.h"
#include "scheduler/content/TriggerMapping.h"
#include "scheduler/dialogs/SchedDlgRules.h"
#include "scheduler/dialogs/SelSchedTaskDlg.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>

using namespace kv;
using namespace kv::sched;

using kv::test::whenShown;
using kv::test::messages;

namespace {

// Drives the selection dialog as a user would and checks what it lists, what it changes in the
// task folder and what it hands back. The fixture opens a store-only scheduler in a temporary
// folder, and addTask registers tasks there before the dialog is opened. A handler is set with
// whenShown before the modal call, because that call returns after the dialog has closed.
// Questions of the dialog are answered by the scripted service, whose answers must be queued
// beforehand. Stored changes are checked after a Refresh of the folder.
QStringList rowNames(const QTreeWidget *list)
{
    QStringList names;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        names.append(list->topLevelItem(i)->text(0));
    return names;
}

class SelSchedTask : public ::testing::Test
{
protected:
    // A failed assertion here makes the test framework skip the test body, so the tests can use
    // m_scheduler without checking it.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_scheduler = std::make_unique<TWinTaskScheduler>(m_dir.filePath(QStringLiteral("store")),
                                                          makeStoreOnlyBackend(m_config), m_config);
        ASSERT_EQ(m_scheduler->Init(), 0);
    }

    // Registers a task with one trigger that starts tomorrow at 03:00, so a daily task always has
    // a run ahead of it. The assertion leaves just this helper when it fails; the calling test
    // goes on.
    void addTask(const QString &name, const QString &program, TScheduleKind kind = skDaily)
    {
        auto task = m_scheduler->NewTask();
        InitNewDefinition(*task, program, QStringLiteral("-force /data/daily.buj"), NowDateTime());
        task->SetLogonType(ltToken);
        TScheduleValues values;
        values.Kind = kind;
        values.Start = DateAndTimeToDateTime(QDate::currentDate().addDays(1), QTime(3, 0));
        WriteTrigger(*task, -1, values, TAdvancedSettings::Fresh(values.Start), QString(), nullptr);
        ASSERT_GE(m_scheduler->TaskFolder()->RegisterTask(name, task.get(), QString(), QString()), 0);
    }

    // The order of the members matters: the folder outlives the scheduler that stores its files
    // there, and m_scope is built from m_service and goes before it.
    QTemporaryDir m_dir;
    BackendConfig m_config;
    std::unique_ptr<TWinTaskScheduler> m_scheduler;
    ScriptedDialogService m_service;
    DialogServiceScope m_scope{m_service};
};

} // namespace

TEST(SchedDlgRules, SelectionTextsOrderAndResults)
{
    EXPECT_EQ(LastRunText(QString()), QStringLiteral("Not yet run"));
    EXPECT_EQ(LastRunText(QStringLiteral("13.12.2026 03:00")), QStringLiteral("13.12.2026 03:00"));
    EXPECT_EQ(NextRunText(QString(), 1, true, false), QStringLiteral("on wake up"));
    EXPECT_EQ(NextRunText(QString(), 1, false, true), QStringLiteral("on logon"));
    // With 0 as the second argument the text stays empty, although the wake-up flag is set.
    EXPECT_TRUE(NextRunText(QString(), 0, true, false).isEmpty());
    EXPECT_TRUE(NextSortDescending(2, 0, false)) << "a time column starts with the newest";
    // The arguments are the clicked column, the current one and its direction. Clicking column 2
    // again while it is descending turns it to ascending.
    EXPECT_FALSE(NextSortDescending(2, 2, true));
    EXPECT_FALSE(NextSortDescending(0, 3, true)) << "the name starts ascending";
    EXPECT_EQ(SelectionResult(mrOk, true, false), mrOk);
    // The last flag turns mrOk into mrYes, the result that makes the caller read the folder again.
    EXPECT_EQ(SelectionResult(mrOk, true, true), mrYes);
    // Without a selection even mrCancel becomes mrYes.
    EXPECT_EQ(SelectionResult(mrCancel, false, false), mrYes);
}

TEST_F(SelSchedTask, WithoutTasksOfTheProgramNothingIsShown)
{
    addTask(QStringLiteral("Other"), QStringLiteral("/usr/bin/true"));
    // Start values that are no result of the dialog, so that the checks below prove both were left
    // alone.
    int task = 5, trigger = 5;
    EXPECT_EQ(ShowSelectSchedTaskDialog(QStringLiteral("Backup"), m_scheduler.get(), QStringLiteral("kelvex"), task, trigger),
              mrNo);
    EXPECT_EQ(task, 5);
    EXPECT_EQ(trigger, 5);
}

TEST_F(SelSchedTask, ListsTheProgramsTasksAndReturnsTheOneToEdit)
{
    addTask(QStringLiteral("b-Weekly"), QStringLiteral("/opt/kv/kelvex"));
    addTask(QStringLiteral("A-Daily"), QStringLiteral("/opt/kv/kelvex"));
    addTask(QStringLiteral("Logon"), QStringLiteral("/opt/kv/kelvex"), skLogon);
    addTask(QStringLiteral("Other"), QStringLiteral("/usr/bin/true"));
    int task = -9, trigger = -9;
    whenShown<TSelectSchedTaskDialog>([](TSelectSchedTaskDialog *d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Select Scheduled Task (Backup)"));
        // The order ignores case: by character code "Logon" would come before "b-Weekly". "Other"
        // is left out because it runs another program.
        EXPECT_EQ(rowNames(d->lvTasks), (QStringList{QStringLiteral("A-Daily"), QStringLiteral("b-Weekly"),
                                                     QStringLiteral("Logon")}));
        const QTreeWidgetItem *first = d->lvTasks->topLevelItem(0);
        EXPECT_EQ(first->text(2), QStringLiteral("Not yet run"));
        EXPECT_NE(first->text(3), QStringLiteral("on logon"));
        EXPECT_EQ(d->lvTasks->topLevelItem(2)->text(3), QStringLiteral("on logon"));
        EXPECT_EQ(d->edApplication->text(), QStringLiteral("/opt/kv/kelvex"));
        EXPECT_EQ(d->lbTriggers->count(), 1);
        // The list numbers the triggers from 1, while the index returned for Edit counts from 0.
        EXPECT_TRUE(d->lbTriggers->item(0)->text().startsWith(QStringLiteral("1: ")));
        EXPECT_TRUE(d->tsStatus->isChecked());
        // A second click on the name reverses the order.
        d->SortByColumn(0);
        EXPECT_EQ(rowNames(d->lvTasks).first(), QStringLiteral("Logon"));
        // The third order is ascending again, which puts b-Weekly in row 1 for the selection
        // below.
        d->SortByColumn(0);
        d->lvTasks->setCurrentItem(d->lvTasks->topLevelItem(1));
        d->btbEdit->click();
    });
    ASSERT_EQ(ShowSelectSchedTaskDialog(QStringLiteral("Backup"), m_scheduler.get(), QStringLiteral("kelvex"), task, trigger),
              mrOk);
    // The result is an index into the folder, not a row of the sorted list, so the name is what
    // tells whether the right task came back.
    EXPECT_EQ(m_scheduler->TaskFolder()->GetTask(task)->TaskName(), QStringLiteral("b-Weekly"));
    EXPECT_EQ(trigger, 0);
}

TEST_F(SelSchedTask, TheSwitchDisablesAndTheRunButtonFollows)
{
    addTask(QStringLiteral("A-Daily"), QStringLiteral("/opt/kv/kelvex"));
    int task = -1, trigger = -1;
    whenShown<TSelectSchedTaskDialog>([](TSelectSchedTaskDialog *d) {
        EXPECT_TRUE(d->btbRun->isEnabled());
        d->tsStatus->click();
        EXPECT_FALSE(d->tsStatus->isChecked());
        EXPECT_TRUE(d->tsStatus->isEnabled()) << "a disabled task can be switched on again";
        EXPECT_FALSE(d->btbRun->isEnabled());
        d->btbCancel->click();
    });
    EXPECT_EQ(ShowSelectSchedTaskDialog(QStringLiteral("Backup"), m_scheduler.get(), QStringLiteral("kelvex"), task, trigger),
              mrCancel);
    EXPECT_EQ(trigger, -1) << "the trigger is set only for Edit";
    m_scheduler->TaskFolder()->Refresh();
    // Cancel still delivers the task index; with the -1 from above this lookup could not find the
    // task.
    EXPECT_FALSE(m_scheduler->TaskFolder()->GetTask(task)->GetEnabled());
}

TEST_F(SelSchedTask, DeletingReportsThatTheFolderMustBeReadAgain)
{
    addTask(QStringLiteral("A-Daily"), QStringLiteral("/opt/kv/kelvex"));
    addTask(QStringLiteral("B-Weekly"), QStringLiteral("/opt/kv/kelvex"));
    int task = -1, trigger = -1;
    // One answer for the confirmation of each deletion below.
    m_service.answer(mrYes);
    m_service.answer(mrYes);
    whenShown<TSelectSchedTaskDialog>([](TSelectSchedTaskDialog *d) {
        d->btnDelete->click();
        EXPECT_TRUE(d->isVisible()) << "one task is left";
        EXPECT_EQ(rowNames(d->lvTasks), QStringList{QStringLiteral("B-Weekly")});
        EXPECT_EQ(d->gbDetails->title(), QStringLiteral("Properties of task: B-Weekly"));
        // Deleting the last task closes the dialog by itself, so the handler ends without a click
        // on Cancel.
        d->btnDelete->click();
    });
    EXPECT_EQ(ShowSelectSchedTaskDialog(QStringLiteral("Backup"), m_scheduler.get(), QStringLiteral("kelvex"), task, trigger),
              mrYes);
    EXPECT_EQ(task, -1);
    m_scheduler->TaskFolder()->Refresh();
    EXPECT_EQ(m_scheduler->TaskFolder()->TaskCount(), 0);
}

TEST_F(SelSchedTask, EditWithoutASelectionAsksAndNoClosesWithNothingSelected)
{
    addTask(QStringLiteral("A-Daily"), QStringLiteral("/opt/kv/kelvex"));
    int task = 3, trigger = 3;
    // Answers the question that Edit asks when no row is selected.
    m_service.answer(mrNo);
    whenShown<TSelectSchedTaskDialog>([](TSelectSchedTaskDialog *d) {
        d->lvTasks->clearSelection();
        d->btbEdit->click();
    });
    EXPECT_EQ(ShowSelectSchedTaskDialog(QStringLiteral("Backup"), m_scheduler.get(), QStringLiteral("kelvex"), task, trigger),
              mrYes);
    EXPECT_EQ(task, -1);
    // Guards the access to the last call, which is not allowed on an empty list.
    ASSERT_FALSE(m_service.calls().isEmpty());
    EXPECT_EQ(m_service.calls().last().message.Text, QStringLiteral("No task selected - rectify?"));
}
