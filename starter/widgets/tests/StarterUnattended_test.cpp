// What the starter's window leaves behind, run to the end as root with a throwaway account: the
// scheduled task it stores is started by the scheduler's gate, and the desktop shortcut it writes
// is launched by GLib's own reading of the Exec key (gio launch). Each starts the real kvstarter,
// which runs its group's backup task with the real kelvex under the group's account.
#include "starter/widgets/StarterMain.h"

#include "foundation/run/ScriptedDialogService.h"
#include "scheduler/backends/TaskBackend.h"
#include "scheduler/content/TaskOptions.h"
#include "scheduler/dialogs/ShortcutDlg.h"
#include "scheduler/dialogs/TaskSchedDlg.h"
#include "scheduler/wintask/WinTask.h"
#include "starter/tests/ThrowawayAccounts.h"
#include "testsupport/TestSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace kv;
using namespace kv::sched;
using namespace kv::starter;
using kv::test::whenShown;

namespace {

const QString KvStarter = QStringLiteral(KV_KVSTARTER_PATH);

class StarterUnattended : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root makes throwaway accounts";
        if (!kvtest::ThrowawayAccounts::toolsPresent())
            KV_SKIP_WITHOUT_PEER("useradd, userdel, chpasswd and runuser are needed for a throwaway account");
        ASSERT_TRUE(m_dir.isValid());
        QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7755));
        const QString tag = QString::number(::getpid());
        m_backup = m_accounts.make("kvsu" + tag, "Kv-unatt-pw-" + tag, path("home-backup"));
        // The starter's own home: its settings and log in the default place below it.
        m_home = path("home");
        m_oldHome = qgetenv("HOME");
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", m_home.toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        m_settingsDir = m_home + QStringLiteral("/.config/Kelvex6/");
        QDir().mkpath(m_settingsDir);
        kvtest::writeSourceTree(path("src"));
        QDir().mkpath(path("tasks"));
        addGroup(QStringLiteral("My docs"), QStringLiteral("docs.buj"), path("dest docs"));
        addGroup(QStringLiteral("Night set"), QStringLiteral("night.buj"), path("dest night"));
        setDialogService(&m_service);
    }
    void TearDown() override
    {
        m_form.reset();
        setDialogService(nullptr);
        if (!m_oldHome.isNull())
            qputenv("HOME", m_oldHome);
        if (!m_oldConfig.isNull())
            qputenv("XDG_CONFIG_HOME", m_oldConfig);
    }
    QString path(const QString &AName) const { return m_dir.filePath(AName); }

    void addGroup(const QString &AName, const QString &ATask, const QString &ADest)
    {
        const QString task = path(QStringLiteral("tasks/") + ATask);
        ASSERT_TRUE(kvtest::writeBackupTask(task, path("src"), ADest, m_backup.name));
        TTaskProperties &g = m_settings.Groups.Add(std::make_unique<TTaskProperties>(AName));
        g.User = m_backup.name;
        g.Status = swNone;
        g.AddTask(task, true);
    }
    // The window over the default settings file, with AWizard (may be null).
    void showForm(TTaskScheduleDialog *AWizard)
    {
        TStarterWindowEnv env;
        env.Files.SettingsDir = m_settingsDir;
        env.Files.IniName = m_settingsDir + QStringLiteral("KvStarter.ini");
        env.Files.LogName = m_settingsDir + QStringLiteral("KvStarter.log");
        env.Files.MainIni = m_settingsDir + QStringLiteral("Kelvex.ini");
        env.KvPath = QStringLiteral(KV_KELVEX_PATH);
        env.StarterPath = KvStarter;
        env.JobDir = path("tasks");
        env.DesktopDir = path("Desktop");
        env.Launcher = &m_launcher;
        env.Wizard = AWizard;
        env.TaskSchedStatus = AWizard ? 0 : 5;
        m_form = std::make_unique<TMainForm>(m_settings, std::move(env));
        m_form->FormShow();
        m_form->show();
    }
    // The shortcut dialog answered with group AGroup under the name AName; AThen runs before OK.
    void answerShortcut(int AGroup, const QString &AName, const std::function<void()> &AThen = {})
    {
        whenShown<TShortcutDialog>([=](TShortcutDialog *d) {
            d->lbConfigs->item(AGroup)->setSelected(true);
            d->edName->setText(AName);
            if (AThen)
                AThen();
            d->OKBtn->click();
        });
    }
    // The window closes: the groups are stored in the settings file the runs read.
    void closeForm()
    {
        m_form->close();
        ASSERT_TRUE(QFileInfo::exists(m_settingsDir + QStringLiteral("KvStarter.ini")));
    }
    // Empty until the starter writes it.
    QString starterLog() const
    {
        QFile log(m_settingsDir + QStringLiteral("KvStarter.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }
    // The starter log once it holds ACount finished runs.
    QString logAfterRuns(int ACount) const
    {
        EXPECT_TRUE(kvtest::waitUntil([&] { return starterLog().count(QStringLiteral("  ==> End: ")) >= ACount; },
                                      kvtest::scaledMs(180000)))
            << starterLog().toStdString();
        return starterLog();
    }

    QTemporaryDir m_dir;
    kvtest::ThrowawayAccounts m_accounts;
    kvtest::Account m_backup;
    QString m_home, m_settingsDir;
    QByteArray m_oldHome, m_oldConfig;
    ScriptedDialogService m_service;
    TLogonLauncher m_launcher;
    TStarterSettings m_settings;
    std::unique_ptr<TMainForm> m_form;
};

TEST_F(StarterUnattended, TheStoredScheduledTaskRunsTheGroupUnderItsAccount)
{
    BackendConfig config;
    config.gateProgram = QStringLiteral(KV_SCHEDGATE_PATH);
    TWinTaskScheduler scheduler(path("store"), makeStoreOnlyBackend(config), config);
    ASSERT_EQ(scheduler.Init(), 0);
    TTaskScheduleDialog wizard;
    wizard.InitTaskScheduler(&scheduler);
    showForm(&wizard);
    answerShortcut(0, QStringLiteral("Evening"), [] {
        whenShown<TTaskScheduleDialog>([](TTaskScheduleDialog *w) {
            w->btnNext->click();
            w->btnNext->click();
        });
    });
    m_form->bbNewWinTask->click();
    EXPECT_EQ(kv::test::messages(m_service), QStringList());
    closeForm();

    scheduler.Refresh();
    const int index = GetUserTask(*scheduler.TaskFolder(), paStarter, QStringLiteral("Evening"));
    ASSERT_GT(index, 0);
    TWinRegisteredTask *task = scheduler.TaskFolder()->GetTask(index - 1);
    TWinTask *definition = task->Definition();
    TWinTaskAction *action = definition->GetAction(definition->IndexOfNextExecAction(0));
    // The wizard stores the program that called it: here the test, in use the starter itself.
    EXPECT_EQ(action->GetPath(), QCoreApplication::applicationFilePath());
    EXPECT_EQ(action->GetArguments(), QStringLiteral("\"My docs\" -force -logmode:1"));
    action->SetPath(KvStarter);
    ASSERT_GE(scheduler.TaskFolder()->RegisterTask(task->TaskName(), definition, QString(), QString()), 0)
        << scheduler.TaskFolder()->ErrorMessage().toStdString();
    scheduler.Refresh();
    task = scheduler.TaskFolder()->GetTask(index - 1);

    // Run now: the gate starts the stored action as the scheduler would.
    task->Run();
    const QString log = logAfterRuns(1);
    EXPECT_EQ(kvtest::ownerOfBackup(path("dest docs")), m_backup.name) << log.toStdString();
    EXPECT_EQ(kvtest::ownerOfBackup(path("dest night")), QString()) << "only the chosen group ran";
    EXPECT_TRUE(log.contains(QStringLiteral("  ->  Backup group: My docs - User name: ") + m_backup.name))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("  *** "))) << log.toStdString();
    ASSERT_TRUE(kvtest::waitUntil([&] {
        scheduler.Refresh();
        TWinRegisteredTask *again = scheduler.TaskFolder()->GetTask(index - 1);
        // The program's end shows before the gate has recorded its exit code.
        return again && again->Status() != tsRunning && again->LastRunTime() > 0
               && again->LastResult() != TaskIsRunning;
    }));
    EXPECT_EQ(scheduler.TaskFolder()->GetTask(index - 1)->LastResult(), 0) << "the starter's exit code";
}

// gio ends as soon as the starter is started, and the pipe it was given for its output with it:
// the runs must not end with it.
TEST_F(StarterUnattended, TheDesktopShortcutsExecRunsTheGroupUnderItsAccount)
{
    if (!kvtest::havePeer(QStringLiteral("gio")))
        KV_SKIP_WITHOUT_PEER("gio reads and launches desktop entries");
    showForm(nullptr);
    answerShortcut(1, QStringLiteral("Night backup"));
    m_form->bbDesktop->click();
    EXPECT_EQ(kv::test::messages(m_service), QStringList());
    closeForm();
    const QString link = path("Desktop/Night backup.desktop");
    ASSERT_TRUE(QFileInfo::exists(link));
    if (kvtest::havePeer(QStringLiteral("desktop-file-validate"))) {
        const kvtest::ToolResult valid = kvtest::runTool(QStringLiteral("desktop-file-validate"), {link});
        EXPECT_EQ(valid.exitCode, 0) << valid.out.constData() << valid.err.constData();
    }

    // A session's launcher: only the environment a desktop gives, the entry read by GLib.
    const kvtest::ToolResult launched = kvtest::runTool(
        QStringLiteral("env"), {"-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + m_home, "LANG=C.UTF-8",
                                "gio", "launch", link});
    ASSERT_EQ(launched.exitCode, 0) << launched.err.constData();
    const QString log = logAfterRuns(1);
    EXPECT_EQ(kvtest::ownerOfBackup(path("dest night")), m_backup.name)
        << log.toStdString() << kvtest::filesBelow(m_backup.home).toStdString();
    EXPECT_EQ(kvtest::ownerOfBackup(path("dest docs")), QString()) << "only the chosen group ran";
    EXPECT_TRUE(log.contains(QStringLiteral("  ->  Backup group: Night set - User name: ") + m_backup.name))
        << log.toStdString();
}

} // namespace
