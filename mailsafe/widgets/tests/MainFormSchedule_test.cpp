// "Create Scheduled Task (systemd/cron)" of the main window over the store-only backend: a profile with a
// blank in its name gets a task that starts the program with the quoted name and the run options,
// a profile with a task is offered Run, Edit and Remove, and the stored action backs it up.
#include "mailsafe/MailSafe.h"
#include "mailsafe/widgets/MainForm.h"
#include "mailsafe/widgets/ProfileSchedule.h"

#include "foundation/run/ScriptedDialogService.h"
#include "foundation/text/StringUtils.h"
#include "scheduler/backends/SystemdBackend.h"
#include "scheduler/backends/TaskBackend.h"
#include "scheduler/content/TaskOptions.h"
#include "scheduler/dialogs/TaskSchedDlg.h"
#include "scheduler/wintask/WinTask.h"
#include "testsupport/TestSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace kv;
using namespace kv::sched;
using kv::test::whenShown;

namespace {

// The blank matters: without quotes the name would reach the started program as two arguments.
const QString Profile = QStringLiteral("my mail");
const QString ProfileFolder = QStringLiteral("xyz.default");

// Gives each test a temporary HOME with one profile and a backup directory, a scheduler whose
// store lies in that HOME, and the main window. The wizard is registered for the whole program, so
// a click on bbWinTask and a direct call of ScheduleBackupTask both reach m_wizard.
class MainFormSchedule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        const QString p = app() + QStringLiteral("Profiles/") + ProfileFolder;
        // The profile's name and its folder differ on purpose of the checks: tasks are found by
        // "my mail", while the backup's record must name the folder xyz.default.
        kvtest::writeFile(app() + QStringLiteral("profiles.ini"),
                          QStringLiteral("[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=%1\nIsRelative=1\n"
                                         "Path=Profiles/%2\nDefault=1\n").arg(Profile, ProfileFolder).toUtf8());
        kvtest::writeFile(p + QStringLiteral("/prefs.js"), "user_pref(\"mail.x\", 1);\n");
        kvtest::writeFile(p + QStringLiteral("/Mail/Local Folders/Inbox"), kvtest::randomBytes(4000, 7));
        kvtest::writeFile(p + QStringLiteral("/calendar-data/local.sqlite"), kvtest::randomBytes(1000, 8));
        kvtest::writeFile(p + QStringLiteral("/cache2/entries/A1"), "cache");
        // Written before Init and UseProfile run, so that the profile starts with a destination
        // and ScheduleBackupTask gets past its RealDir check.
        kvtest::writeFile(m_home.path() + QStringLiteral("/.config/Kelvex6/KvMailSafe.ini"),
                          "[Config]\nBackupDirectory=" + backup().toUtf8() + "\n");
        // HOME belongs to the whole process, so the old value is kept for TearDown.
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", m_home.path().toUtf8());
        setDialogService(&m_service);
        m_scheduler = std::make_unique<TWinTaskScheduler>(m_home.filePath(QStringLiteral("store")),
                                                          makeStoreOnlyBackend(m_config), m_config);
        // The wizard only gets a plain pointer to the scheduler, so the scheduler is initialised
        // first and has to stay alive while the wizard is used.
        ASSERT_EQ(m_scheduler->Init(), 0);
        m_wizard.InitTaskScheduler(m_scheduler.get());
        SetProgramScheduleWizard(&m_wizard);

        TMailSafeHooks hooks;
        hooks.RunProcess = StartAndWait;
        m_safe = std::make_unique<TMailSafe>(TMailSafeCommandLine(), hooks);
        m_safe->Init(m_home.path() + QStringLiteral("/.config/Kelvex6/"), m_home.path() + QStringLiteral("/Documents/"),
                     app(), QStringLiteral(KV_KELVEX_PATH));
        ASSERT_TRUE(m_safe->CheckPrerequisites());
        m_safe->Visible = true;
        m_safe->UseProfile(Profile);
        // The form keeps a reference to the TMailSafe, which therefore exists and has its profile
        // before the form is built and filled.
        m_form = std::make_unique<TMainForm>(*m_safe);
        m_form->TaskToControls();
    }
    void TearDown() override
    {
        // The form goes before the m_safe it refers to. The two program-wide pointers are cleared
        // next, because the wizard and the dialog service they point to end with this fixture.
        m_form.reset();
        SetProgramScheduleWizard(nullptr);
        setDialogService(nullptr);
        qputenv("HOME", m_oldHome);
    }

    // Ends with a slash, so callers append relative names directly.
    QString app() const { return m_home.path() + QStringLiteral("/.thunderbird/"); }
    QString backup() const { return m_home.path() + QStringLiteral("/backup"); }

    // The stored definition of the profile's task (found by its user tag), or null.
    TWinTask *profileTask()
    {
        // Reads the store again, so that a task just registered or deleted is seen. GetUserTask
        // counts from 1 and GetTask from 0: a result of 1 leads to GetTask(0), and 0 means there
        // is no task.
        m_scheduler->Refresh();
        const int index = GetUserTask(*m_scheduler->TaskFolder(), paKvMailSafe, Profile);
        return index > 0 ? m_scheduler->TaskFolder()->GetTask(index - 1)->Definition() : nullptr;
    }

    // Declared first and so destroyed last: the folder outlives the objects that work in it.
    QTemporaryDir m_home;
    QByteArray m_oldHome;
    BackendConfig m_config;
    // Declared before m_wizard, which holds a pointer to it and is therefore destroyed earlier.
    std::unique_ptr<TWinTaskScheduler> m_scheduler;
    ScriptedDialogService m_service;
    TTaskScheduleDialog m_wizard;
    std::unique_ptr<TMailSafe> m_safe;
    std::unique_ptr<TMainForm> m_form;
};

} // namespace

TEST_F(MainFormSchedule, ProfileWithABlankGetsATaskWithTheQuotedNameAndRunOptions)
{
    EXPECT_EQ(m_form->bbWinTask->text(), QStringLiteral("Create Scheduled Task (systemd/cron)"));
    // No task yet: straight to the wizard, which asks the task's name and shows the schedule page.
    EntryAnswer name;
    name.Result = mrOk;
    name.Text = QStringLiteral("KvMailSafe-my mail");
    m_service.answerEntry(name);
    // Set up before the click, because the click returns only when the wizard has closed.
    whenShown<TTaskScheduleDialog>([](TTaskScheduleDialog *w) {
        EXPECT_EQ(w->pcMain->currentIndex(), 1) << "the mail-profile task has no program page";
        w->btnNext->click();
        w->btnNext->click();
    });
    m_form->bbWinTask->click();
    // The name entry is the only dialog expected; a message would mean that one of the checks
    // before the wizard failed.
    for (const auto &call : m_service.calls())
        EXPECT_NE(call.kind, ScriptedDialogService::Kind::Message) << call.message.Text.toStdString();
    EXPECT_TRUE(QFileInfo::exists(m_safe->BuTaskName)) << "the task file is written before the wizard";

    TWinTask *task = profileTask();
    ASSERT_NE(task, nullptr);
    TWinTaskAction *action = task->GetAction(task->IndexOfNextExecAction(0));
    EXPECT_EQ(UnquoteText(action->GetPath()), QCoreApplication::applicationFilePath())
        << "the task starts the program that created it";
    // The stored text keeps the quotes around the name. Splitting it below removes them, so the
    // first argument is my mail, in one piece.
    const QString arguments = action->GetArguments();
    EXPECT_EQ(arguments, QStringLiteral("\"my mail\" -prompt:delay -wait:5 -status:normal -hide -force"));

    // Running the stored action line, split as a shell would, with kvmailsafe as the program.
    const QStringList command = QProcess::splitCommand(arguments);
    ASSERT_EQ(command.value(0), Profile);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home.path());
    // With this variable gone, the settings are looked up under .config in HOME, where SetUp wrote
    // them.
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    // Without the display variables the program runs as a scheduled start does, with no desktop
    // session.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KV_MAILSAFE_PATH), command);
    ASSERT_TRUE(kvtest::waitForEnd(p, 120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    // The backup notes the profile's folder in bu-profiles.ini. Reading it back shows that the run
    // saved this profile and wrote to the configured directory.
    EXPECT_EQ(ReadProfileInfo(backup() + QStringLiteral("/bu-profiles.ini"), Profile),
              app() + QStringLiteral("Profiles/") + ProfileFolder);
}

TEST_F(MainFormSchedule, ProfileWithATaskIsOfferedRunEditRemove)
{
    EntryAnswer name;
    name.Result = mrOk;
    name.Text = QStringLiteral("KvMailSafe-my mail");
    m_service.answerEntry(name);
    whenShown<TTaskScheduleDialog>([](TTaskScheduleDialog *w) {
        w->btnNext->click();
        w->btnNext->click();
    });
    // Called directly instead of through the button, so that the result can be checked: the
    // finished wizard gives mrOk and thus true.
    ASSERT_TRUE(ScheduleBackupTask(*m_safe));
    ASSERT_NE(profileTask(), nullptr);

    // Cancel leaves the task; Remove deletes it.
    m_service.answer(-1);
    // This click finds the task and asks instead of opening the wizard; -1 is none of the three
    // buttons, so nothing is changed.
    m_form->bbWinTask->click();
    const ScriptedDialogService::Call &offer = m_service.calls().back();
    ASSERT_EQ(offer.kind, ScriptedDialogService::Kind::Select);
    EXPECT_EQ(offer.select.Title, QStringLiteral("Scheduled task for mail profile: my mail"));
    EXPECT_EQ(offer.select.Buttons, QStringList({QStringLiteral("Run"), QStringLiteral("Edit"), QStringLiteral("Remove")}));
    EXPECT_TRUE(offer.select.Caption.startsWith(QStringLiteral("Status: "))) << offer.select.Caption.toStdString();
    EXPECT_EQ(offer.select.PreSelection, -1);
    EXPECT_NE(profileTask(), nullptr);
    // The answer is the button's position: Run is 0, Edit 1 and Remove 2.
    m_service.answer(2);
    m_form->bbWinTask->click();
    EXPECT_EQ(profileTask(), nullptr);
    // Nothing left over means that both clicks asked their question.
    EXPECT_EQ(m_service.pendingAnswers(), 0);
}

TEST_F(MainFormSchedule, NoDestinationOrNoSchedulerIsReported)
{
    // The profile still has its destination, so the missing wizard is what gets reported.
    SetProgramScheduleWizard(nullptr);
    m_safe->TaskSchedStatus = 5;
    EXPECT_FALSE(ScheduleBackupTask(*m_safe));
    ASSERT_FALSE(m_service.calls().isEmpty());
    EXPECT_TRUE(m_service.calls().back().message.Text.contains(QStringLiteral("Error on connecting to Task Scheduler (systemd/cron):")))
        << m_service.calls().back().message.Text.toStdString();
    // With the wizard back in place, the emptied RealDir is the only thing that stops the call.
    SetProgramScheduleWizard(&m_wizard);
    m_safe->RealDir.clear();
    EXPECT_FALSE(ScheduleBackupTask(*m_safe));
    EXPECT_TRUE(m_service.calls().back().message.Text.endsWith(QStringLiteral("Destination: No directory specified!")))
        << m_service.calls().back().message.Text.toStdString();
    // Neither failed call may leave a task behind.
    EXPECT_EQ(profileTask(), nullptr);
}

#ifdef KV_SCHEDGATE_PATH
// The systemd backend's units of a profile's task: systemd-analyze checks them offline. These
// machines run no user manager, so a systemctl that answers like one stands in.
TEST_F(MainFormSchedule, SystemdUnitsOfTheProfilesTaskPassVerify)
{
    if (!kvtest::havePeer(QStringLiteral("systemd-analyze")))
        KV_SKIP_WITHOUT_PEER("systemd-analyze missing");
    const QString stub = m_home.filePath(QStringLiteral("systemctl"));
    // Prints nothing and reports success for whatever it is asked, which lets the backend go on to
    // write its units.
    kvtest::writeFile(stub, "#!/bin/sh\nexit 0\n");
    // The file has to be executable before the backend can start it as a program.
    QFile::setPermissions(stub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    BackendConfig config;
    config.systemctl = stub;
    config.unitDir = m_home.filePath(QStringLiteral("units"));
    config.gateProgram = QStringLiteral(KV_SCHEDGATE_PATH);
    // Uses a store and a unit directory of its own, so the units found below come from this test
    // alone.
    TWinTaskScheduler scheduler(m_home.filePath(QStringLiteral("systemd-store")), makeSystemdBackend(config), config);
    ASSERT_EQ(scheduler.Init(), 0);
    // From here on the registered wizard works on the systemd scheduler, and the button needs no
    // change.
    m_wizard.InitTaskScheduler(&scheduler);

    EntryAnswer name;
    name.Result = mrOk;
    name.Text = QStringLiteral("KvMailSafe-my mail");
    m_service.answerEntry(name);
    whenShown<TTaskScheduleDialog>([](TTaskScheduleDialog *w) {
        w->btnNext->click();
        w->btnNext->click();
    });
    m_form->bbWinTask->click();
    const QDir units(config.unitDir);
    const QStringList files = units.entryList({QStringLiteral("*.service"), QStringLiteral("*.timer")}, QDir::Files);
    ASSERT_EQ(files.size(), 2) << files.join(QLatin1Char(' ')).toStdString();
    // Leaves out the check for manual pages, which says nothing about the units themselves.
    QStringList args{QStringLiteral("verify"), QStringLiteral("--man=no")};
    for (const QString &file : files)
        args.append(units.filePath(file));
    const kvtest::ToolResult verify = kvtest::runTool(QStringLiteral("systemd-analyze"), args);
    EXPECT_EQ(verify.exitCode, 0);
    // Warnings can come with exit code 0, so the output has to be empty as well.
    EXPECT_EQ(verify.out + verify.err, QByteArray()) << "systemd-analyze verify complained";
    const QByteArray service = kvtest::readFile(units.filePath(files.filter(QStringLiteral(".service")).value(0)));
    // Three spellings keep the name in one argument: double quotes, single quotes, or the blank
    // written as \x20.
    EXPECT_TRUE(service.contains("\"my mail\"") || service.contains("'my mail'") || service.contains("my\\x20mail"))
        << "the profile stays one argument: " << service.constData();
    // The local scheduler ends with this test, so the wizard goes back to the one of the fixture.
    m_wizard.InitTaskScheduler(m_scheduler.get());
}
#endif
