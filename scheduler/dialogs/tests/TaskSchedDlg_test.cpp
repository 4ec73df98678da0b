// The scheduled-task wizard over the store-only backend: a new task created through the three
// steps, edited, picked and deleted; the stored definition read back through XmlText; and what
// no backend can do refused once with the backend's reason instead of a retry.
#include "foundation/program/KvUtils.h"
#include "foundation/run/ScriptedDialogService.h"
#include "foundation/system/WinApiUtils.h"
#include "scheduler/dialogs/SchedDlgRules.h"
#include "scheduler/dialogs/SelSchedTaskDlg.h"
#include "scheduler/dialogs/ShortcutDlg.h"
#include "scheduler/dialogs/TaskSchedDlg.h"
#include "ui/dialogs/EditFileListDlg.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>

#include "scheduler/backends/SystemdBackend.h"
#include "testsupport/TestSupport.h"

using namespace kv;
using namespace kv::sched;

using kv::test::whenShown;
using kv::test::messages;

namespace {

// Runs the wizard from start to end against real task files in a temporary folder and checks the
// stored definitions afterwards. The handlers given to whenShown click through the program,
// schedule and account pages while Execute blocks, and the scripted service supplies the name of a
// new task and the answers to questions. Execute takes -1 for a new task, 0 for picking one in the
// selection dialog and otherwise a task number counted from 1, but it returns the folder index
// counted from 0. The folder is refreshed before results are read from it. One test writes systemd
// units instead and lets systemd-analyze check them.
EntryAnswer typed(const QString &text)
{
    EntryAnswer answer;
    answer.Result = mrOk;
    answer.Text = text;
    return answer;
}

// A new backup task of Daily.buj through the three steps, weekly on Wednesday.
TModalResult newWeeklyTask(TTaskScheduleDialog &wizard, ScriptedDialogService &service, const QString &tasks, int &taskNr,
                           int &trgNr)
{
    // The name must be queued before Execute, which asks for it while it runs and does not return
    // until the wizard is closed.
    service.answerEntry(typed(QStringLiteral("Backup-Daily")));
    whenShown<TTaskScheduleDialog>([](TTaskScheduleDialog *w) {
        EXPECT_EQ(w->pcMain->currentIndex(), 0);
        EXPECT_FALSE(w->btnBack->isEnabled());
        EXPECT_TRUE(w->edOptions->text().contains(QStringLiteral("-hide")));
        w->btnNext->click();
        EXPECT_EQ(w->pcMain->currentIndex(), 1);
        EXPECT_EQ(w->laTrigger->text(), QStringLiteral("New schedule"));
        w->rgCycle->setCurrentIndex(skWeekly);
        EXPECT_EQ(w->pcSteps->currentIndex(), 1);
        // Index 2 is Wednesday. The stored mask counts from Sunday at bit 0, so it becomes 1 << 3,
        // which is 8.
        w->cbDays[2]->setChecked(true);
        // Leaves Wednesday as the single day, so that the mask can be compared as a whole.
        w->cbDays[0]->setChecked(false);
        w->btnNext->click();
        EXPECT_EQ(w->pcMain->currentIndex(), 2);
        EXPECT_EQ(w->btnNext->text(), QStringLiteral("Done"));
        EXPECT_TRUE(w->laBackend->text().startsWith(QStringLiteral("Fired by: ")));
        // The button now reads "Done": this click stores the task and ends Execute.
        w->btnNext->click();
    });
    return wizard.Execute(-1, 0, paBackup, tasks, tasks + QStringLiteral("/Daily.buj"), QString(), taskNr, trgNr, false);
}

// Holds a scheduler over a temporary store, a wizard connected to it and a task folder with an
// empty Daily.buj. A failed assertion in SetUp skips the test body.
class Wizard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_scheduler = std::make_unique<TWinTaskScheduler>(m_dir.filePath(QStringLiteral("store")),
                                                          makeStoreOnlyBackend(m_config), m_config);
        ASSERT_EQ(m_scheduler->Init(), 0);
        // Has to come before the first Execute, which otherwise reports that scheduled tasks are
        // not available and returns mrCancel.
        m_wizard.InitTaskScheduler(m_scheduler.get());
        m_tasks = m_dir.filePath(QStringLiteral("tasks"));
        QDir().mkpath(m_tasks);
        QFile file(m_tasks + QStringLiteral("/Daily.buj"));
        // Opening for writing creates the file. Its content does not matter here, but the program
        // page refuses a task file that does not exist.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    TWinTaskFolder *folder() const { return m_scheduler->TaskFolder(); }

    // Stores Backup-Daily with one weekly trigger as the starting point for the tests that edit or
    // delete a task.
    TModalResult createWeekly(int &taskNr, int &trgNr) { return newWeeklyTask(m_wizard, m_service, m_tasks, taskNr, trgNr); }

    // Members are destroyed in reverse order: the wizard goes first, while the scheduler and the
    // dialog service it works with still exist, and the folder goes last.
    QTemporaryDir m_dir;
    QString m_tasks;
    BackendConfig m_config;
    std::unique_ptr<TWinTaskScheduler> m_scheduler;
    ScriptedDialogService m_service;
    DialogServiceScope m_scope{m_service};
    TTaskScheduleDialog m_wizard;
};

} // namespace

TEST(TaskSchedDlg, WithoutASchedulerTheWizardSaysSo)
{
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    TTaskScheduleDialog wizard;
    int task = 5, trigger = 5;
    // No handler is set, because the call has to return with its message and without opening the
    // wizard.
    EXPECT_EQ(wizard.Execute(-1, 0, paBackup, QStringLiteral("/tmp"), QStringLiteral("a.buj"), QString(), task, trigger,
                             false),
              mrCancel);
    ASSERT_EQ(service.calls().size(), 1);
    EXPECT_EQ(service.calls()[0].message.Text, QStringLiteral("Scheduled tasks are not available on this computer!"));
}

TEST(TaskSchedDlg, EachKindTakesTheStartOfItsOwnPageAndAUserChangeReachesAll)
{
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    TTaskScheduleDialog wizard;
    wizard.PreparePages(paBackup, QStringLiteral("/tmp"), QStringLiteral("Backup-Daily"), QStringLiteral("a.buj"));
    // The two arrays run in parallel, so one index names the date and the time of the same page.
    // Index 4 serves both logon and wake-up.
    const QDateEdit *dates[] = {wizard.dpStartDaily, wizard.dpStartWeekly, wizard.dpStartMonthly, wizard.dpOneTime,
                                wizard.dpEventTime};
    QTimeEdit *times[] = {wizard.tpStartDaily, wizard.tpStartWeekly, wizard.tpStartMonthly, wizard.tpOneTime,
                          wizard.tpEventTime};
    // Each picker lies on the page of its kind, so that the start shows with the kind.
    const struct {
        TScheduleKind kind;
        int picker;
    } kinds[] = {{skDaily, 0}, {skWeekly, 1}, {skMonthly, 2}, {skOneTime, 3}, {skLogon, 4}, {skWakeUp, 4}};
    for (const auto &k : kinds) {
        wizard.rgCycle->setCurrentIndex(k.kind);
        EXPECT_EQ(wizard.pcSteps->currentWidget(), dates[k.picker]->parentWidget()) << k.kind;
        EXPECT_EQ(wizard.pcSteps->currentWidget(), times[k.picker]->parentWidget()) << k.kind;
        // A value only this page holds is the start written for the kind.
        const QDate date(2031, 1 + k.picker, 10 + int(k.kind));
        {
            // Without the blocker the change would be copied to the other four pickers, and the
            // check could not tell from which page the start was read.
            const QSignalBlocker quiet(const_cast<QDateEdit *>(dates[k.picker]));
            const_cast<QDateEdit *>(dates[k.picker])->setDate(date);
        }
        EXPECT_EQ(DateOf(wizard.ScheduleValues().Start), date) << k.kind;
    }

    // The user's change of one start is copied to the other four.
    wizard.dpStartWeekly->setDate(QDate(2032, 5, 6));
    // The date was changed on the weekly page and the time is changed on the one-time page, while
    // wake-up is still the chosen kind. The copying must therefore not depend on the page that is
    // showing.
    times[3]->setTime(QTime(7, 45));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(dates[i]->date(), QDate(2032, 5, 6)) << i;
        EXPECT_EQ(times[i]->time(), QTime(7, 45)) << i;
    }
    wizard.rgCycle->setCurrentIndex(skMonthly);
    // Neither value was entered on the monthly page, so this start can come just from the copies.
    EXPECT_EQ(wizard.ScheduleValues().Start, DateTimeOfPickers(QDate(2032, 5, 6), QTime(7, 45)));

    // "Activate:" of the event page is ticked for a new schedule and decides whether an event
    // trigger has a start at all.
    wizard.rgCycle->setCurrentIndex(skLogon);
    EXPECT_TRUE(wizard.cbActivate->isChecked());
    EXPECT_TRUE(wizard.ScheduleValues().Activate);
    wizard.cbActivate->setChecked(false);
    EXPECT_FALSE(wizard.dpEventTime->isEnabled());
    EXPECT_FALSE(wizard.ScheduleValues().Activate);
}

TEST(TaskSchedDlg, F1OpensTheWizardsHelpPage)
{
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    QTemporaryDir bin;
    // A stand-in for xdg-open that records what it was asked to open.
    const QString opener = bin.filePath(QStringLiteral("xdg-open"));
    // Writes one argument per line to a temporary name and then renames it. The .args file thus
    // appears complete, and the wait below cannot read half of it.
    kvtest::writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
    // The hex digits are the rights of owner, user, group and others: 7 is read, write and
    // execute, 5 is read and execute. Without the execute right the script could not be started.
    QFile::setPermissions(opener, QFileDevice::Permissions(0x7755));
    const QByteArray path = qgetenv("PATH");
    // In front of the old path, so that the script is found before an installed xdg-open.
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + path);
    SetTranslatedHelpFileName(QStringLiteral("kve-help-schedtest.chm"));
    // The help pages lie in a folder beside the program, named like the help file without its
    // extension. ProgramFolder() is joined without a slash, so it must end with one.
    const QString pages = ProgramFolder() + QStringLiteral("kve-help-schedtest");
    kvtest::writeFile(pages + QStringLiteral("/kv-sched.html"), "<html></html>");

    TTaskScheduleDialog wizard;
    wizard.PreparePages(paBackup, QStringLiteral("/tmp"), QStringLiteral("Backup-Daily"), QStringLiteral("a.buj"));
    wizard.show();
    // The key goes to a control inside the wizard, not to the wizard itself, so the request for
    // help has to find its way up from the focused child.
    QTest::keyClick(wizard.rgCycle, Qt::Key_F1);
    // The opener runs as a process of its own, so its result has to be waited for.
    EXPECT_TRUE(kvtest::waitUntil([&] { return QFileInfo::exists(opener + QStringLiteral(".args")); }));
    EXPECT_EQ(kvtest::readFile(opener + QStringLiteral(".args")),
              (QStringLiteral("file://") + pages + QStringLiteral("/kv-sched.html\n")).toUtf8());
    // The pages lie outside the temporary folder and would stay behind. The help file name and
    // PATH hold for the whole process and must be put back for the tests that follow.
    QDir(pages).removeRecursively();
    SetTranslatedHelpFileName(QString());
    qputenv("PATH", path);
}

TEST_F(Wizard, CreatesEditsAndDeletesATaskWhoseDefinitionRoundTrips)
{
    int taskNr = -1, trgNr = -1;
    ASSERT_EQ(createWeekly(taskNr, trgNr), mrOk);
    folder()->Refresh();
    ASSERT_EQ(folder()->TaskCount(), 1);
    TWinRegisteredTask *task = folder()->GetTask(taskNr);
    EXPECT_EQ(task->TaskName(), QStringLiteral("Backup-Daily"));
    TWinTask *definition = task->Definition();
    ASSERT_EQ(definition->TriggerCount(), 1);
    EXPECT_EQ(trgNr, 0);
    EXPECT_EQ(definition->GetTrigger(0)->TriggerType(), ttWeekly);
    EXPECT_EQ(definition->GetTrigger(0)->GetDaysOfWeek(), 1 << 3) << "Wednesday (Sunday is bit 0)";
    // The action is looked up by its type rather than taken as number 0, so the check does not
    // depend on its place in the list.
    const QString arguments = definition->GetAction(definition->IndexOfNextExecAction(0))->GetArguments();
    EXPECT_TRUE(arguments.contains(QStringLiteral("Daily.buj"))) << arguments.toStdString();
    // The stored definition reads back through XmlText unchanged.
    const QString xml = definition->GetXmlText();
    // Reading the text into a fresh definition and writing it again must give the same text; a
    // setting lost on either way would show as a difference.
    auto copy = m_scheduler->NewTask();
    copy->SetXmlText(xml);
    EXPECT_EQ(copy->GetXmlText(), xml);

    // Editing shows what was stored and writes the new schedule into the same trigger.
    whenShown<TTaskScheduleDialog>([](TTaskScheduleDialog *w) {
        EXPECT_EQ(w->edJobName->text(), QStringLiteral("Backup-Daily"));
        EXPECT_EQ(w->edTasks->text().contains(QStringLiteral("Daily.buj")), true);
        w->btnNext->click();
        EXPECT_EQ(w->rgCycle->currentIndex(), int(skWeekly));
        EXPECT_TRUE(w->cbDays[2]->isChecked());
        EXPECT_FALSE(w->cbDays[0]->isChecked());
        w->rgCycle->setCurrentIndex(skDaily);
        w->rbSkipDays->setChecked(true);
        // Every third day, which the trigger must later hold as an interval of 3.
        w->reDays->setValue(3);
        w->btnNext->click();
        w->btnBack->click();
        EXPECT_EQ(w->pcMain->currentIndex(), 1) << "back from the account page shows the schedule";
        // Going back must not count as an answer: it takes one click to reach the account page
        // again and a second one for "Done".
        w->btnNext->click();
        w->btnNext->click();
    });
    // The returned index counts from 0 and the argument from 1, so index 0 is passed as task 1. An
    // unchanged 0 would open the selection dialog.
    ASSERT_EQ(m_wizard.Execute(taskNr + 1, 0, paBackup, m_tasks, QString(), QString(), taskNr, trgNr, false), mrOk);
    folder()->Refresh();
    // Fetched again after the refresh instead of using the pointer from before it.
    definition = folder()->GetTask(taskNr)->Definition();
    // Still one trigger: the daily schedule replaced the weekly one and was not added beside it.
    ASSERT_EQ(definition->TriggerCount(), 1);
    EXPECT_EQ(definition->GetTrigger(0)->TriggerType(), ttDaily);
    EXPECT_EQ(definition->GetTrigger(0)->GetDaysInterval(), 3);

    // Picking the task and deleting it in the selection dialog reports that the folder changed.
    m_service.answer(mrYes);
    whenShown<TSelectSchedTaskDialog>([](TSelectSchedTaskDialog *d) {
        ASSERT_EQ(d->lvTasks->topLevelItemCount(), 1);
        d->btnDelete->click();
    });
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // Task number 0 leads to the selection dialog. Deleting the only task there closes it, and its
    // mrYes is passed on as the result of the wizard.
    EXPECT_EQ(m_wizard.Execute(0, 0, paBackup, m_tasks, QString(), QString(), taskNr, trgNr, false), mrYes) << program.toStdString();
    folder()->Refresh();
    EXPECT_EQ(folder()->TaskCount(), 0);
}

// The account page shows the user name as this system knows it, and the task file holds it so; a
// task file of the Windows form ("host\user") reads as the user name and is written back so.
// A logon schedule made by the wizard names the current user, and the wizard edits it again.
TEST_F(Wizard, ALogonScheduleItMadeOpensAgainForEditing)
{
    m_service.answerEntry(typed(QStringLiteral("Backup-Logon")));
    whenShown<TTaskScheduleDialog>([](TTaskScheduleDialog *w) {
        w->btnNext->click();
        w->rgCycle->setCurrentIndex(skLogon);
        // Asks whether the label would show within the wizard, which also holds when the wizard
        // itself is not on the screen.
        EXPECT_TRUE(w->laUser->isVisibleTo(w));
        EXPECT_EQ(w->laUser->text(), GetCurrentUserName());
        w->btnNext->click();
        w->btnNext->click();
    });
    int taskNr = -1, trgNr = -1;
    ASSERT_EQ(m_wizard.Execute(-1, 0, paBackup, m_tasks, m_tasks + QStringLiteral("/Daily.buj"), QString(), taskNr,
                               trgNr, false),
              mrOk);
    folder()->Refresh();
    TWinTask *definition = folder()->GetTask(taskNr)->Definition();
    ASSERT_EQ(definition->TriggerCount(), 1);
    EXPECT_EQ(definition->GetTrigger(0)->TriggerType(), ttLogon);
    EXPECT_EQ(definition->GetTrigger(0)->GetLogonUserId(), GetCurrentUserName());

    // Messages of the first run stay in the list, so the second run is judged by whether the count
    // grows.
    const qsizetype before = messages(m_service).size();
    // The checks inside the handler say nothing if the wizard never opens; this flag makes that
    // case fail.
    bool shown = false;
    whenShown<TTaskScheduleDialog>([&shown](TTaskScheduleDialog *w) {
        shown = true;
        w->btnNext->click();
        EXPECT_EQ(w->rgCycle->currentIndex(), int(skLogon));
        EXPECT_EQ(w->laUser->text(), GetCurrentUserName());
        w->btnNext->click();
        w->btnNext->click();
    });
    // The task number is raised by one, but the trigger index is passed as it was returned, since
    // it counts from 0 both ways.
    EXPECT_EQ(m_wizard.Execute(taskNr + 1, trgNr, paBackup, m_tasks, QString(), QString(), taskNr, trgNr, false), mrOk);
    EXPECT_TRUE(shown) << "the wizard opened on the logon schedule";
    EXPECT_EQ(messages(m_service).size(), before) << messages(m_service).join(u'|').toStdString();
}

TEST_F(Wizard, TheAccountIsTheUserNameAndAWindowsAccountInATaskFileReadsAsIt)
{
    const QString user = GetCurrentUserName();
    ASSERT_FALSE(user.isEmpty());
    // Both start with values that fail the checks below, so a handler that never ran cannot pass
    // for a good result.
    QString shownUser;
    bool userEditable = true;
    // Serves the new task and the later edit alike: two clicks lead to the account page, the third
    // one stores the task.
    const auto throughTheSteps = [&](TTaskScheduleDialog *w) {
        w->btnNext->click();
        w->btnNext->click();
        ASSERT_EQ(w->pcMain->currentIndex(), 2);
        shownUser = w->edUser->text();
        userEditable = w->edUser->isEnabled();
        w->btnNext->click();
    };
    m_service.answerEntry(typed(QStringLiteral("Backup-Daily")));
    whenShown<TTaskScheduleDialog>(throughTheSteps);
    int taskNr = -1, trgNr = -1;
    ASSERT_EQ(m_wizard.Execute(-1, 0, paBackup, m_tasks, m_tasks + QStringLiteral("/Daily.buj"), QString(), taskNr, trgNr,
                               false),
              mrOk);
    EXPECT_EQ(shownUser, user);
    // The field is locked while the task runs under the current user; the name is shown but cannot
    // be typed over.
    EXPECT_FALSE(userEditable);
    const QString file = m_dir.filePath(QStringLiteral("store/Backup-Daily.xml"));
    // Reads the file anew at each call, so it shows what is on disk at that moment. It returns an
    // empty string if the file cannot be opened.
    const auto stored = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    const QString plain = QStringLiteral("<UserId>") + user + QStringLiteral("</UserId>");
    ASSERT_TRUE(stored().contains(plain)) << stored().toStdString();

    // A task file written in the Windows form.
    QString windows = stored();
    // For a user ann, <UserId>ann</UserId> becomes <UserId>OLDPC\ann</UserId>. The assertion above
    // makes sure that there is something to replace.
    windows.replace(plain, QStringLiteral("<UserId>OLDPC\\") + user + QStringLiteral("</UserId>"));
    {
        // The inner block closes the file, so that the text is on disk before the refresh reads
        // it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(windows.toUtf8());
    }
    // The file was changed behind the scheduler's back, so its definitions have to be read again
    // before they are looked at.
    m_scheduler->Refresh();
    folder()->Refresh();
    ASSERT_EQ(folder()->TaskCount(), 1);
    EXPECT_EQ(folder()->GetTask(0)->Definition()->GetUserId(), user);
    QString listed;
    whenShown<TSelectSchedTaskDialog>([&](TSelectSchedTaskDialog *d) {
        ASSERT_EQ(d->lvTasks->topLevelItemCount(), 1);
        d->lvTasks->setCurrentItem(d->lvTasks->topLevelItem(0));
        listed = d->edUserAccount->text();
        // Closes the dialog without choosing a task; the account it listed is all that is wanted
        // here.
        d->reject();
    });
    (void)ShowSelectSchedTaskDialog(QStringLiteral("Backup"), m_scheduler.get(),
                                    QFileInfo(QCoreApplication::applicationFilePath()).fileName(), taskNr, trgNr);
    EXPECT_EQ(listed, user);
    // Emptied so that the name of the first run cannot pass for that of the second.
    shownUser.clear();
    whenShown<TTaskScheduleDialog>(throughTheSteps);
    ASSERT_EQ(m_wizard.Execute(1, 0, paBackup, m_tasks, QString(), QString(), taskNr, trgNr, false), mrOk);
    EXPECT_EQ(shownUser, user);
    // Saving writes the bare user name, so the host part is gone from the file although nobody
    // changed the account.
    EXPECT_TRUE(stored().contains(plain)) << stored().toStdString();
    EXPECT_FALSE(stored().contains(QStringLiteral("OLDPC"))) << stored().toStdString();
}

TEST_F(Wizard, AMissingTaskFileKeepsTheProgramPage)
{
    int taskNr = -1, trgNr = -1;
    m_service.answerEntry(typed(QStringLiteral("Backup-Gone")));
    whenShown<TTaskScheduleDialog>([](TTaskScheduleDialog *w) {
        // The file was never created, so Next reports it and stays on page 0. The wizard is still
        // open and has to be cancelled.
        w->btnNext->click();
        EXPECT_EQ(w->pcMain->currentIndex(), 0);
        w->btnCancel->click();
    });
    EXPECT_EQ(m_wizard.Execute(-1, 0, paBackup, m_tasks, m_tasks + QStringLiteral("/Gone.buj"), QString(), taskNr, trgNr,
                               false),
              mrCancel);
    ASSERT_FALSE(m_service.calls().isEmpty());
    EXPECT_TRUE(m_service.calls().last().message.Text.startsWith(QStringLiteral("File not found:\r\n")));
    folder()->Refresh();
    EXPECT_EQ(folder()->TaskCount(), 0);
}

TEST_F(Wizard, WhatTheBackendCannotDoIsRefusedOnceWithItsReason)
{
    // A row holds a label for the failure trace, a part of the reason that the message must
    // contain, and the choice that the backend has to refuse.
    const struct {
        const char *what;
        const char *reason;
        std::function<void(TTaskScheduleDialog *)> choose;
    } rows[] = {
        {"another user with a password", "as another user with a password is not supported",
         [](TTaskScheduleDialog *w) {
             w->rbAnyUser->setChecked(true);
             w->edUser->setText(QStringLiteral("someoneelse"));
             w->edPwd->setText(QStringLiteral("Their-Pw-1"));
         }},
        {"highest privileges", "highest privileges is not supported", [](TTaskScheduleDialog *w) { w->cbRunLevel->setChecked(true); }},
        {"waking up", "cannot fire on this system", [](TTaskScheduleDialog *w) { w->rgCycle->setCurrentIndex(skWakeUp); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Hides m_service of the fixture, so a row starts with an empty list of calls and the last
        // message is sure to belong to it.
        ScriptedDialogService service;
        DialogServiceScope scope(service);
        service.answerEntry(typed(QStringLiteral("Backup-Refused")));
        const auto choose = row.choose;
        whenShown<TTaskScheduleDialog>([choose](TTaskScheduleDialog *w) {
            w->btnNext->click();
            w->btnNext->click();
            // Runs on the account page. The wake-up row changes the schedule kind from there,
            // which works because the radio group exists even while its page is hidden.
            choose(w);
            // No click on Cancel follows: the refusal itself has to end the wizard with mrCancel.
            // If the wizard stayed open for another try, Execute would not return.
            w->btnNext->click();
        });
        int taskNr = -1, trgNr = -1;
        EXPECT_EQ(m_wizard.Execute(-1, 0, paBackup, m_tasks, m_tasks + QStringLiteral("/Daily.buj"), QString(), taskNr,
                                   trgNr, false),
                  mrCancel)
            << "refused, not asked again";
        ASSERT_FALSE(service.calls().isEmpty());
        const QString text = service.calls().last().message.Text;
        EXPECT_TRUE(text.startsWith(QStringLiteral("Could not create or modify scheduled task!"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(row.reason))) << text.toStdString();
        // Tells something in the first row, the one that enters this password.
        EXPECT_FALSE(text.contains(QStringLiteral("Their-Pw-1"))) << "the password is never shown";
        folder()->Refresh();
        EXPECT_EQ(folder()->TaskCount(), 0) << "nothing is stored";
    }
}

TEST(TaskSchedDlgSystemd, TheUnitsOfANewTaskPassSystemdAnalyzeVerify)
{
    // Without the tool there is nothing to check the units with, so the test is skipped instead of
    // failing.
    if (!kvtest::havePeer(QStringLiteral("systemd-analyze")))
        KV_SKIP_WITHOUT_PEER("systemd-analyze missing");
    QTemporaryDir dir;
    // These machines run no user manager: a systemctl that answers like one stands in, so the
    // backend writes its units; systemd-analyze checks them offline.
    const QString stub = dir.filePath(QStringLiteral("systemctl"));
    {
        // The block closes the file and so writes the script out before the backend starts it.
        QFile file(stub);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexit 0\n");
    }
    // The script needs the execute right, as it is started as a program.
    QFile::setPermissions(stub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    BackendConfig config;
    config.systemctl = stub;
    config.unitDir = dir.filePath(QStringLiteral("units"));
    // The path comes from the build as a macro.
    config.gateProgram = QStringLiteral(KV_SCHEDGATE_PATH);
    TWinTaskScheduler scheduler(dir.filePath(QStringLiteral("store")), makeSystemdBackend(config), config);
    ASSERT_EQ(scheduler.Init(), 0);
    const QString tasks = dir.filePath(QStringLiteral("tasks"));
    QDir().mkpath(tasks);
    {
        QFile file(tasks + QStringLiteral("/Daily.buj"));
        // The program page wants an existing task file; an empty one is enough.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    TTaskScheduleDialog wizard;
    wizard.InitTaskScheduler(&scheduler);
    int taskNr = -1, trgNr = -1;
    ASSERT_EQ(newWeeklyTask(wizard, service, tasks, taskNr, trgNr), mrOk);
    // The unit names derive from the full task path, in which the leading backslash stands for the
    // root folder. The service and the timer share this stem and differ in the extension.
    const QString stem = config.unitDir + u'/' + systemdUnitStem(QStringLiteral("\\Backup-Daily"));
    const QString serviceUnit = stem + QStringLiteral(".service");
    const QString timerUnit = stem + QStringLiteral(".timer");
    ASSERT_TRUE(QFile::exists(serviceUnit) && QFile::exists(timerUnit)) << stem.toStdString();
    // Both units are given in one call. The option --man=no leaves out the check of the manual
    // pages, which may not be installed.
    const kvtest::ToolResult verify = kvtest::runTool(
        QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), QStringLiteral("--man=no"), serviceUnit, timerUnit});
    EXPECT_EQ(verify.exitCode, 0);
    // Warnings can come with exit code 0, so the output has to be empty as well.
    EXPECT_EQ(verify.out + verify.err, QByteArray()) << "systemd-analyze verify complained";
}

TEST_F(Wizard, FolderOperationsStatusActiveTasksAndTriggerDeletion)
{
    int taskNr = -1, trgNr = -1;
    ASSERT_EQ(createWeekly(taskNr, trgNr), mrOk);
    folder()->Refresh();
    // Task numbers count from 1 here too. With one task stored, 0 and 2 lie just outside the range
    // and give an empty text.
    EXPECT_TRUE(m_wizard.GetStatus(0).isEmpty());
    EXPECT_TRUE(m_wizard.GetStatus(2).isEmpty());
    EXPECT_TRUE(m_wizard.GetStatus(1).startsWith(QStringLiteral("Status: "))) << m_wizard.GetStatus(1).toStdString();
    EXPECT_TRUE(m_wizard.GetStatus(1).contains(QStringLiteral("\r\nLast run time: ")));
    // The wizard enters the running program in the tasks it makes, which is the test program here,
    // so its file name finds them.
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const auto active = m_wizard.GetActiveTasks(program);
    ASSERT_EQ(active.size(), 1);
    EXPECT_EQ(active[0].first, QStringLiteral("Backup-Daily"));
    EXPECT_TRUE(m_wizard.GetActiveTasks(QStringLiteral("nothing-like-it")).isEmpty());
    // A task of the logged-on user asks no password when a trigger goes.
    const int before = int(m_service.calls().size());
    // The task number counts from 1 and the trigger index from 0: this removes the first trigger
    // of the first task.
    EXPECT_EQ(m_wizard.DeleteTrigger(1, 0), mrOk);
    EXPECT_EQ(int(m_service.calls().size()), before);
    folder()->Refresh();
    // A task may lose its last trigger and still stay in the folder.
    EXPECT_EQ(folder()->GetTask(0)->Definition()->TriggerCount(), 0);
    EXPECT_EQ(m_wizard.DeleteTrigger(5, 0), mrCancel) << "no such task";
    m_wizard.DeleteTask(1);
    folder()->Refresh();
    EXPECT_EQ(folder()->TaskCount(), 0);
    // This code has a text of its own, while another code such as 5 gets the general text,
    // followed by a line break and more.
    EXPECT_EQ(GetTaskSchedulerError(0xA0001322u), QStringLiteral("Task Scheduler (systemd/cron) is not available"));
    EXPECT_TRUE(GetTaskSchedulerError(5).startsWith(QStringLiteral("Error on connecting to Task Scheduler (systemd/cron):\r\n")));
}

TEST_F(Wizard, APickedStarterTaskGivenAnotherNameIsRegisteredUnderIt)
{
    // Stored directly, without the wizard, so that the test starts from an existing starter task.
    auto task = m_scheduler->NewTask();
    InitNewDefinition(*task, QCoreApplication::applicationFilePath(), QStringLiteral("Daily -force -logmode:1"),
                      NowDateTime());
    task->SetLogonType(ltToken);
    TScheduleValues values;
    values.Start = DateAndTimeToDateTime(QDate::currentDate().addDays(1), QTime(3, 0));
    WriteTrigger(*task, -1, values, TAdvancedSettings::Fresh(values.Start), QString(), nullptr);
    ASSERT_GE(folder()->RegisterTask(QStringLiteral("Starter-Morning"), task.get(), QString(), QString()), 0);

    // Three modal dialogs open on top of each other: selection, shortcut, wizard. A handler must
    // be set before the click that opens its dialog, because that click does not return until the
    // dialog has closed.
    whenShown<TSelectSchedTaskDialog>([](TSelectSchedTaskDialog *d) {
        whenShown<TShortcutDialog>([](TShortcutDialog *s) {
            EXPECT_EQ(s->windowTitle(), QStringLiteral("Edit Scheduled Task (systemd/cron)"));
            EXPECT_TRUE(s->cbWritelog->isChecked());
            s->edName->setText(QStringLiteral("Starter-Evening"));
            // Item 1 is Weekly from the list given to Execute. Daily is selected already, as the
            // stored arguments name it.
            s->lbConfigs->item(1)->setSelected(true);
            whenShown<TTaskScheduleDialog>([](TTaskScheduleDialog *w) {
                EXPECT_EQ(w->pcMain->currentIndex(), 1) << "the starter has no program page";
                EXPECT_EQ(w->edJobName->text(), QStringLiteral("Starter-Evening"));
                w->btnNext->click();
                // Since the starter begins on the schedule page, two clicks are enough: one to the
                // account page, one to store.
                w->btnNext->click();
            });
            s->OKBtn->click();
        });
        d->btbEdit->click();
    });
    int taskNr = -1, trgNr = -1;
    ASSERT_EQ(m_wizard.Execute(0, 0, paStarter, m_tasks, QString(), QStringLiteral("Daily,Weekly"), taskNr, trgNr, false),
              mrOk);
    folder()->Refresh();
    // The new name adds a second task instead of renaming the first.
    ASSERT_EQ(folder()->TaskCount(), 2);
    const int evening = folder()->IndexOfTask(QStringLiteral("Starter-Evening"));
    ASSERT_GE(evening, 0);
    EXPECT_GE(folder()->IndexOfTask(QStringLiteral("Starter-Morning")), 0) << "the former task stays";
    TWinTask *definition = folder()->GetTask(evening)->Definition();
    // The chosen configurations come first, separated by blanks, and the options of the former
    // task follow unchanged: "Daily" and "Weekly" in front of "-force -logmode:1".
    EXPECT_EQ(definition->GetAction(definition->IndexOfNextExecAction(0))->GetArguments(),
              QStringLiteral("Daily Weekly -force -logmode:1"));
}

TEST(SchedDlgRules, TaskFiltersAndTheTaskFieldText)
{
    EXPECT_EQ(TaskFileFilter(paBackup), QStringLiteral("Backup tasks|*.buj"));
    EXPECT_EQ(TaskFileFilter(paRestore), QStringLiteral("Restore tasks|*.rsj"));
    EXPECT_EQ(TaskFileFilter(paCleanup), QStringLiteral("Cleanup tasks|*.cuj"));
    EXPECT_EQ(TaskFileFilter(paVerify), QStringLiteral("Verify tasks|*.vfj"));
    // A single task is shown by its name; counting starts with two.
    const TTaskListText one = TaskListText(QStringLiteral("Daily.buj"));
    EXPECT_EQ(one.Text, QStringLiteral("Daily.buj"));
    // The comma separates two entries, and the quotes keep "Week end.buj" together. The text gives
    // the count, and the hint lists the names without quotes, one per line.
    const TTaskListText two = TaskListText(QStringLiteral("Daily.buj,\"Week end.buj\""));
    EXPECT_EQ(two.Text, QStringLiteral("2 selected tasks"));
    EXPECT_EQ(two.Hint, QStringLiteral("Daily.buj\r\nWeek end.buj"));
}

// "Edit task list" is the file-list editor: "Add" opens the task folder with the kind's filter and
// adds the chosen task by its name relative to that folder; the field then counts the tasks and
// the stored command line names both.
TEST_F(Wizard, TheTaskListIsEditedAsFilesOfTheTaskFolder)
{
    // The blank in the name makes the list quote this entry, which a plain name would not test.
    const QString second = m_tasks + QStringLiteral("/Week end.buj");
    {
        QFile file(second);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    m_service.answerEntry(typed(QStringLiteral("Backup-Two")));
    whenShown<TTaskScheduleDialog>([&](TTaskScheduleDialog *w) {
        ASSERT_TRUE(w->btnEditTaskList->isVisible());
        whenShown<TEditFileListDialog>([&](TEditFileListDialog *d) {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Edit task list"));
            EXPECT_EQ(d->lbDesc->text(), w->laTasks->text());
            ASSERT_EQ(d->lbxStringList->count(), 1);
            EXPECT_TRUE(d->btnAdd->isVisible());
            EXPECT_TRUE(d->btnEdit->isVisible());
            EXPECT_TRUE(d->btnDelete->isVisible());
            EXPECT_TRUE(d->gbxMove->isVisible());
            // Takes the current row away, so that the new entry is expected at the end, as item 1.
            d->lbxStringList->setCurrentRow(-1);
            // Set inside the handler of the list editor, before the click on "Add" that opens the
            // file dialog.
            whenShown<QFileDialog>([&](QFileDialog *open) {
                EXPECT_EQ(open->windowTitle(), QStringLiteral("Add Backup task"));
                // Both sides are resolved to their real paths, as the temporary folder may be
                // reached through a symbolic link.
                EXPECT_EQ(QDir(open->directory()).canonicalPath(), QDir(m_tasks).canonicalPath());
                EXPECT_TRUE(open->nameFilters().join(u';').contains(QStringLiteral("*.buj")));
                open->selectFile(second);
                // QFileDialog::accept is protected, so it is called by name through the
                // meta-object system.
                QMetaObject::invokeMethod(open, "accept");
            });
            d->btnAdd->click();
            ASSERT_EQ(d->lbxStringList->count(), 2);
            // The full path chosen above has become a name relative to the task folder, in quotes
            // because of its blank.
            EXPECT_EQ(d->lbxStringList->item(1)->text(), QStringLiteral("\"Week end.buj\""));
            d->OKBtn->click();
        });
        w->btnEditTaskList->click();
        EXPECT_EQ(w->edTasks->text(), QStringLiteral("2 selected tasks"));
        EXPECT_TRUE(w->edTasks->toolTip().contains(QStringLiteral("Week end.buj")));
        w->btnNext->click();
        w->btnNext->click();
        w->btnNext->click();
    });
    int taskNr = -1, trgNr = -1;
    ASSERT_EQ(m_wizard.Execute(-1, 0, paBackup, m_tasks, m_tasks + QStringLiteral("/Daily.buj"), QString(), taskNr,
                               trgNr, false),
              mrOk);
    folder()->Refresh();
    ASSERT_EQ(folder()->TaskCount(), 1);
    TWinTask *definition = folder()->GetTask(taskNr)->Definition();
    const QString arguments = definition->GetAction(definition->IndexOfNextExecAction(0))->GetArguments();
    // The field shows just a count, so the command line is the place that proves both files were
    // stored.
    EXPECT_TRUE(arguments.contains(QStringLiteral("Daily.buj"))) << arguments.toStdString();
    EXPECT_TRUE(arguments.contains(QStringLiteral("Week end.buj"))) << arguments.toStdString();
}
