// What the starter's window leaves for the system to start: the units of the systemd backend for
// a new scheduled task pass systemd-analyze, and a desktop shortcut is a valid desktop entry that
// starts this program with the chosen group and is replaced only after the question.
#include "starter/widgets/StarterMain.h"

#include "foundation/run/ScriptedDialogService.h"
#include "foundation/system/WinShell.h"
#include "scheduler/backends/TaskBackend.h"
#include "scheduler/dialogs/ShortcutDlg.h"
#include "scheduler/dialogs/TaskSchedDlg.h"
#include "scheduler/wintask/WinTask.h"
#include "starter/tests/RecordingLauncher.h"
#include "testsupport/TestSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::sched;
using namespace kv::starter;
using kv::test::whenShown;

namespace {

// Presses the starter window's buttons for a scheduled task and for a desktop shortcut, then
// examines the files they leave. The fixture provides two groups, a recording launcher and a
// temporary directory for the ini file, the jobs and the desktop. SetUp builds no window: each
// test calls showForm, with a wizard or with null. Dialog callbacks and scripted answers are
// registered before the click that needs them, because the dialogs open and close within that
// click. External tools then judge the files where they are installed.
class StarterLinks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        setDialogService(&m_service);
        m_settings.Groups.Add(std::make_unique<TTaskProperties>(QStringLiteral("Daily")));
        // The blank in this name matters: the shortcut must quote it for the group to come back as
        // one word.
        m_settings.Groups.Add(std::make_unique<TTaskProperties>(QStringLiteral("My docs")));
    }
    void TearDown() override
    {
        // The window goes first, while the dialog service it may call is still installed.
        m_form.reset();
        setDialogService(nullptr);
    }
    void showForm(TTaskScheduleDialog *AWizard)
    {
        TStarterWindowEnv env;
        env.Files.IniName = m_dir.filePath(QStringLiteral("KvStarter.ini"));
        env.JobDir = m_dir.path();
        // Nothing is created at this path; the shortcut test expects the same text back as the
        // link's target.
        env.StarterPath = QStringLiteral("/opt/kelvane/kvstarter");
        env.DesktopDir = m_dir.filePath(QStringLiteral("Desktop"));
        env.Launcher = &m_launcher;
        env.Wizard = AWizard;
        // Status 0 goes with a wizard, matching the 0 that Init must return in the systemd test;
        // without a wizard the window is given a nonzero status.
        env.TaskSchedStatus = AWizard ? 0 : 5;
        m_form = std::make_unique<TMainForm>(m_settings, std::move(env));
        m_form->FormShow();
    }
    // The shortcut dialog answered with the second group and AName.
    void answerShortcut(const QString &AName)
    {
        // AName is captured by value, since the callback runs only after this function has
        // returned.
        whenShown<TShortcutDialog>([AName](TShortcutDialog *d) {
            d->lbConfigs->item(1)->setSelected(true);
            d->edName->setText(AName);
            d->OKBtn->click();
        });
    }

    QTemporaryDir m_dir;
    ScriptedDialogService m_service;
    kvtest::RecordingLauncher m_launcher;
    TStarterSettings m_settings;
    std::unique_ptr<TMainForm> m_form;
};

#ifdef KV_SCHEDGATE_PATH
// These machines run no user manager: a systemctl that answers like one stands in, and
// systemd-analyze checks the units offline.
TEST_F(StarterLinks, TheSystemdUnitsOfANewScheduledTaskPassVerify)
{
    if (!kvtest::havePeer(QStringLiteral("systemd-analyze")))
        KV_SKIP_WITHOUT_PEER("systemd-analyze missing");
    const QString stub = m_dir.filePath(QStringLiteral("systemctl"));
    // The script reports success for whatever it is asked, so the backend carries on as if a user
    // manager had accepted its requests, and no real one is touched.
    kvtest::writeFile(stub, "#!/bin/sh\nexit 0\n");
    // Without the execute permission the stub could not be started as a program.
    QFile::setPermissions(stub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    BackendConfig config;
    config.systemctl = stub;
    config.unitDir = m_dir.filePath(QStringLiteral("units"));
    config.gateProgram = QStringLiteral(KV_SCHEDGATE_PATH);
    TWinTaskScheduler scheduler(m_dir.filePath(QStringLiteral("store")), makeSystemdBackend(config), config);
    // Init has to succeed before the wizard is given the scheduler, and the wizard has to have it
    // before the window opens.
    ASSERT_EQ(scheduler.Init(), 0);
    TTaskScheduleDialog wizard;
    wizard.InitTaskScheduler(&scheduler);
    showForm(&wizard);
    whenShown<TShortcutDialog>([](TShortcutDialog *d) {
        d->lbConfigs->item(1)->setSelected(true);
        d->edName->setText(QStringLiteral("Evening"));
        // The wizard follows the shortcut dialog, so its callback is registered from inside the
        // first one, ahead of the OK click that leads on to it.
        whenShown<TTaskScheduleDialog>([](TTaskScheduleDialog *w) {
            // The wizard keeps the values it opens with. The unit files looked for below exist
            // only if these two clicks carry it to its end.
            w->btnNext->click();
            w->btnNext->click();
        });
        d->OKBtn->click();
    });
    m_form->bbNewWinTask->click();
    const QDir units(config.unitDir);
    const QStringList files = units.entryList({QStringLiteral("*.service"), QStringLiteral("*.timer")}, QDir::Files);
    // One task must leave two units in all; the names found are printed if the count differs.
    ASSERT_EQ(files.size(), 2) << files.join(QLatin1Char(' ')).toStdString();
    // Both units go into a single verify run, and --man=no leaves out the check of man pages.
    QStringList args{QStringLiteral("verify"), QStringLiteral("--man=no")};
    for (const QString &file : files)
        args.append(units.filePath(file));
    const kvtest::ToolResult verify = kvtest::runTool(QStringLiteral("systemd-analyze"), args);
    EXPECT_EQ(verify.exitCode, 0);
    // A warning can be printed while the exit code stays 0, so the output must be empty as well.
    EXPECT_EQ(verify.out + verify.err, QByteArray()) << "systemd-analyze verify complained";
    // The gate starts the stored action: the starter with the quoted group.
    QString service;
    for (const QString &file : files)
        if (file.endsWith(QStringLiteral(".service")))
            service = QString::fromUtf8(kvtest::readFile(units.filePath(file)));
    EXPECT_TRUE(service.contains(QStringLiteral("ExecStart="))) << service.toStdString();
}
#endif

TEST_F(StarterLinks, TheDesktopShortcutStartsTheGroupAndIsReplacedOnlyAfterYes)
{
    // A shortcut needs no task scheduler, so the window is built without a wizard.
    showForm(nullptr);
    answerShortcut(QStringLiteral("Evening backup"));
    m_form->bbDesktop->click();
    const QString link = m_dir.filePath(QStringLiteral("Desktop/Evening backup.desktop"));
    ASSERT_TRUE(QFileInfo::exists(link));
    // Only this check depends on the tool; the rest of the test runs without it.
    if (kvtest::havePeer(QStringLiteral("desktop-file-validate"))) {
        const kvtest::ToolResult r = kvtest::runTool(QStringLiteral("desktop-file-validate"), {link});
        EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    }
    QString target, arguments, workDir, description;
    bool admin = true;
    // Success is 0 here, unlike ReadShellLink, whose result is tested as true in the window's
    // tests.
    ASSERT_EQ(ReadShellLinkEx(link, target, arguments, workDir, description, admin), 0);
    EXPECT_EQ(target, QStringLiteral("/opt/kelvane/kvstarter"));
    // splitCommand honours double quotes, so "My docs" comes back as the first word only if the
    // shortcut quoted it; unquoted, the first word would be "My".
    const QStringList words = QProcess::splitCommand(arguments);
    ASSERT_FALSE(words.isEmpty());
    EXPECT_EQ(words.first(), QStringLiteral("My docs")) << arguments.toStdString();

    // The same name again: No keeps the file as it was, Yes writes it anew.
    const QByteArray before = kvtest::readFile(link);
    // The added line tells a file left alone from one written again with the same content.
    kvtest::writeFile(link, before + "# mark\n");
    m_service.answer(mrNo);
    answerShortcut(QStringLiteral("Evening backup"));
    m_form->bbDesktop->click();
    EXPECT_TRUE(kvtest::readFile(link).endsWith("# mark\n"));
    const QStringList asked = kv::test::messages(m_service);
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.last(), QStringLiteral("Replace existing desktop shortcut \"Evening backup\"?"));
    m_service.answer(mrYes);
    answerShortcut(QStringLiteral("Evening backup"));
    m_form->bbDesktop->click();
    // The mark is gone and the bytes equal those of the first run, so writing the same shortcut
    // twice must give the same file.
    EXPECT_EQ(kvtest::readFile(link), before);
}

} // namespace
