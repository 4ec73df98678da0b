// Pictures of the scheduled-task dialogs in the light and the dark style, with the layout checks
// of the screenshot fixture.
#include "scheduler/dialogs/AdvancedScheduleDlg.h"
#include "scheduler/dialogs/ErrorActionDlg.h"
#include "scheduler/dialogs/SelSchedTaskDlg.h"
#include "scheduler/dialogs/ShortcutDlg.h"
#include "scheduler/dialogs/TaskSchedDlg.h"
#include "scheduler/content/TaskOptions.h"
#include "scheduler/content/TriggerMapping.h"
#include "testsupport/ScreenshotSupport.h"

#include <QComboBox>
#include <QTemporaryDir>

using namespace kv;
using namespace kv::sched;
using Screenshots = kvtest::ScreenshotTest;

// Hands a picture name and a builder lambda to shoot for the dialogs of the scheduler. The lambda
// creates the dialog, fills it with sample values through Prepare or PreparePages and returns its
// ownership to the caller. The selection dialog needs real entries, so its test first registers
// two tasks in a store-only scheduler inside a temporary folder. The wizard is pictured from a
// table of step and schedule kind.
TEST_F(Screenshots, ScheduleOptionDialogs)
{
    shoot(QStringLiteral("advanced-schedule"), [] {
        auto dialog = std::make_unique<TAdvancedScheduleDialog>();
        TAdvancedSettings set;
        set.RepeatTask = true;
        set.UseLimit = true;
        set.MinutesInterval = 90;
        dialog->Prepare(set, QDate(2026, 12, 13));
        return dialog;
    });
    shoot(QStringLiteral("error-action"), [] {
        auto dialog = std::make_unique<TErrorActionDialog>();
        dialog->Prepare(QStringLiteral("Shutdown"), 0x15);
        return dialog;
    });
    shoot(QStringLiteral("starter-shortcut"), [] {
        auto dialog = std::make_unique<TShortcutDialog>();
        // The configuration list is separated by commas and a name with a blank stands in quotes,
        // so this one holds Daily, My docs and Weekly.
        dialog->Prepare(QStringLiteral("Create Desktop shortcut"), QStringLiteral("Name of shortcut:"), true,
                        QStringLiteral("Daily,\"My docs\",Weekly"), QStringLiteral("Evening"),
                        QStringLiteral("Daily -force -logmode:1 -end:shutdown -term"), QString());
        return dialog;
    });
}

TEST_F(Screenshots, ScheduledTaskSelection)
{
    // Declared before the scheduler so that it is destroyed after it; the store lies in this
    // folder.
    QTemporaryDir dir;
    BackendConfig config;
    TWinTaskScheduler scheduler(dir.filePath(QStringLiteral("store")), makeStoreOnlyBackend(config), config);
    ASSERT_EQ(scheduler.Init(), 0);
    for (const char *name : {"Backup-Documents", "Backup-Photos weekly"}) {
        auto task = scheduler.NewTask();
        InitNewDefinition(*task, QStringLiteral("/opt/kelvane/kelvex"),
                          QStringLiteral("-force -startapp:scheduler /home/me/Documents.buj"), NowDateTime());
        task->SetLogonType(ltToken);
        task->SetDescription(QStringLiteral("Kelvane backup"));
        TScheduleValues values;
        values.Start = DateAndTimeToDateTime(QDate(2027, 1, 4), QTime(3, 0));
        // The index -1 adds a trigger instead of changing an existing one, since a definition from
        // NewTask has none to change.
        WriteTrigger(*task, -1, values, TAdvancedSettings::Fresh(values.Start), QString(), nullptr);
        ASSERT_GE(scheduler.TaskFolder()->RegisterTask(QLatin1String(name), task.get(), QString(), QString()), 0);
    }
    shoot(QStringLiteral("scheduled-task-selection"), [&scheduler] {
        auto dialog = std::make_unique<TSelectSchedTaskDialog>();
        dialog->Prepare(QStringLiteral("Backup"), &scheduler, QStringLiteral("kelvex"));
        return dialog;
    });
}

TEST_F(Screenshots, ScheduledTaskWizardPages)
{
    // The step is the page index: 0 program, 1 schedule, 2 account. The kind matters for the
    // pictures of step 1, where it picks the schedule page; the rows of steps 0 and 2 just pass
    // skDaily.
    const struct {
        const char *name;
        int step;
        int kind;
    } pages[] = {{"wizard-program", 0, skDaily},  {"wizard-daily", 1, skDaily},     {"wizard-weekly", 1, skWeekly},
                 {"wizard-monthly", 1, skMonthly}, {"wizard-one-time", 1, skOneTime}, {"wizard-logon", 1, skLogon},
                 {"wizard-wake-up", 1, skWakeUp}, {"wizard-account", 2, skDaily}};
    for (const auto &page : pages)
        shoot(QLatin1String(page.name), [page] {
            auto wizard = std::make_unique<TTaskScheduleDialog>();
            wizard->PreparePages(paBackup, QStringLiteral("/home/me/tasks"), QStringLiteral("Backup-Documents"),
                                 QStringLiteral("Documents.buj"));
            // The enum value serves directly as the index of the radio group, so the order of its
            // buttons must match TScheduleKind.
            wizard->rgCycle->setCurrentIndex(page.kind);
            wizard->ShowStep(page.step);
            return wizard;
        });
}
