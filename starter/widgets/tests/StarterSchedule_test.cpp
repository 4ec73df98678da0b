// "Create Scheduled Task (systemd/cron)" of the starter's window over the store-only backend: the shortcut
// dialog chooses the groups and options, the wizard stores a task whose action starts the program
// with the quoted group, "-force" and "-logmode:1"; editing without a task offers a new one.
#include "starter/widgets/StarterMain.h"

#include "foundation/run/ScriptedDialogService.h"
#include "scheduler/backends/TaskBackend.h"
#include "scheduler/content/TaskOptions.h"
#include "scheduler/dialogs/ShortcutDlg.h"
#include "scheduler/dialogs/TaskSchedDlg.h"
#include "scheduler/wintask/WinTask.h"
#include "starter/tests/RecordingLauncher.h"
#include "testsupport/TestSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::sched;
using namespace kv::starter;
using kv::test::whenShown;

namespace {

// Each test gets its own store, ini file and window below a temporary directory, with a recording
// launcher and scripted answers to dialogs. The window holds plain pointers to the launcher and
// the wizard, and the wizard to the scheduler, so members are declared in the order in which they
// must outlive each other.
class StarterSchedule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        setDialogService(&m_service);
        m_scheduler = std::make_unique<TWinTaskScheduler>(m_dir.filePath(QStringLiteral("store")),
                                                          makeStoreOnlyBackend(m_config), m_config);
        ASSERT_EQ(m_scheduler->Init(), 0);
        m_wizard.InitTaskScheduler(m_scheduler.get());
        // The order of adding is the row in the shortcut dialog: "Daily" is row 0 and "My docs"
        // row 1. The space in the second name makes the quoting visible.
        m_settings.Groups.Add(std::make_unique<TTaskProperties>(QStringLiteral("Daily")));
        m_settings.Groups.Add(std::make_unique<TTaskProperties>(QStringLiteral("My docs")));
        TStarterWindowEnv env;
        env.Files.IniName = m_dir.filePath(QStringLiteral("KvStarter.ini"));
        env.JobDir = m_dir.path();
        env.Launcher = &m_launcher;
        env.Wizard = &m_wizard;
        env.TaskSchedStatus = 0;
        m_form = std::make_unique<TMainForm>(m_settings, std::move(env));
        m_form->FormShow();
    }
    void TearDown() override
    {
        // The window goes while the service and the objects it points to still exist.
        m_form.reset();
        setDialogService(nullptr);
    }

    QTemporaryDir m_dir;
    BackendConfig m_config;
    std::unique_ptr<TWinTaskScheduler> m_scheduler;
    ScriptedDialogService m_service;
    TTaskScheduleDialog m_wizard;
    kvtest::RecordingLauncher m_launcher;
    TStarterSettings m_settings;
    std::unique_ptr<TMainForm> m_form;
};

TEST_F(StarterSchedule, NewTaskStartsTheStarterWithTheQuotedGroup)
{
    // The answers are set up before the click below, which runs both dialogs and comes back when
    // they are done.
    whenShown<TShortcutDialog>([](TShortcutDialog *d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Create Scheduled Task (systemd/cron)"));
        EXPECT_TRUE(d->cbWritelog->isChecked()) << "logmode 1 is offered";
        EXPECT_FALSE(d->cbLockScreen->isVisible());
        d->lbConfigs->item(1)->setSelected(true);
        d->edName->setText(QStringLiteral("Evening"));
        // The wizard opens out of the OK click, so its answer has to be waiting before that click.
        whenShown<TTaskScheduleDialog>([](TTaskScheduleDialog *w) {
            w->btnNext->click();
            w->btnNext->click();
        });
        d->OKBtn->click();
    });
    m_form->bbNewWinTask->click();
    for (const auto &call : m_service.calls())
        EXPECT_NE(call.kind, ScriptedDialogService::Kind::Message) << call.message.Text.toStdString();
    m_scheduler->Refresh();
    // The result counts from 1 and 0 means not found: a task in first place gives 1 and is fetched
    // with GetTask(0).
    const int index = GetUserTask(*m_scheduler->TaskFolder(), paStarter, QStringLiteral("Evening"));
    ASSERT_GT(index, 0);
    TWinTask *task = m_scheduler->TaskFolder()->GetTask(index - 1)->Definition();
    TWinTaskAction *action = task->GetAction(task->IndexOfNextExecAction(0));
    // The quotes keep the two words one argument; the log mode follows the box that was found
    // ticked.
    EXPECT_EQ(action->GetArguments(), QStringLiteral("\"My docs\" -force -logmode:1"));
}

TEST_F(StarterSchedule, EditingWithoutATaskOffersANewOne)
{
    // No shortcut dialog is answered in this test, so the offer of a new task has to be declined.
    m_service.answer(mrNo);
    m_form->bbEditWinTask->click();
    const QStringList texts = kv::test::messages(m_service);
    // A fatal check, because the lines below index both texts.
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0], QStringLiteral("No scheduled tasks using KvStarter found!"));
    EXPECT_EQ(texts[1], QStringLiteral("No scheduled tasks using KvStarter found!\nCreate new task?"));
}

} // namespace
