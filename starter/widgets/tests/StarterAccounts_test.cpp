// "Edit backup task" and a program of the application dialog started under a throwaway account
// on an X server of the test's own that admits every local client (root only: the account is
// made with useradd and removed afterwards). The program is a script that records who runs it,
// whether it can reach the display, and every command line then running.
#include "starter/widgets/AppDlg.h"
#include "starter/widgets/StarterMain.h"

#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/TestSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace kv;
using namespace kv::starter;

namespace {

// Clicks through the real window with a real launcher and reads back what the started script
// recorded. SetUp makes the account, the shared output directory, the script and the X server;
// each test then sets DISPLAY as it needs and calls makeForm, whose single group holds the account
// and its password. The script leaves a file under out, which result waits for and compares with
// the expected account and display. TearDown undoes the account, the server and DISPLAY.
class StarterAccounts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skips come before m_user is set, so TearDown has no account to delete after them.
        if (::geteuid() != 0 || !kvtest::haveTool("useradd") || !kvtest::haveTool("runuser"))
            KV_SKIP_WITHOUT_PEER("root with useradd and runuser is needed for a throwaway account");
        if (!kvtest::havePeer(QStringLiteral("Xvfb")) || !kvtest::havePeer(QStringLiteral("xdotool")))
            GTEST_SKIP() << "Xvfb and xdotool";
        ASSERT_TRUE(m_dir.isValid());
        // QTemporaryDir opens its directory to the owner alone, but the account has to reach
        // prog.sh inside it. Qt's permission flags are hex digits for owner, user, group and
        // other, so 0x7755 is rwxr-xr-x.
        QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7755));
        // The process id keeps parallel runs apart: pid 4321 gives kvsw4321. The userdel that
        // follows clears a leftover of that name, and its result is ignored because there is
        // normally none.
        m_user = QStringLiteral("kvsw%1").arg(::getpid());
        kvtest::runTool("userdel", {"-f", m_user});
        ASSERT_EQ(kvtest::runTool("useradd", {"-M", "-s", "/bin/sh", m_user}).exitCode, 0);
        // chpasswd reads name:password from standard input, so the password stays off the command
        // line here too.
        ASSERT_EQ(kvtest::runTool("chpasswd", {}, (m_user + ":" + Password + "\n").toUtf8()).exitCode, 0);
        QDir().mkpath(path("out"));
        QFile::setPermissions(path("out"), QFileDevice::Permissions(0x7777));
        // The last argument without a leading dash, cut to its file name, names the record. The
        // .cmd listing is written first and the record is moved into place last, so once the
        // record exists both files are complete.
        kvtest::writeFile(path("prog.sh"),
                          "#!/bin/sh\n"
                          "for a; do case $a in -*) ;; *) name=${a##*/} ;; esac; done\n"
                          "out=\"" + path("out").toUtf8() + "/$name\"\n"
                          "for f in /proc/[0-9]*/cmdline; do tr '\\0' ' ' < \"$f\" 2>/dev/null; echo; done > \"$out.cmd\"\n"
                          "if xdotool getdisplaygeometry >/dev/null 2>&1; then x=yes; else x=no; fi\n"
                          "echo \"$(id -un) $DISPLAY $x\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n");
        QFile::setPermissions(path("prog.sh"), QFileDevice::Permissions(0x7755));
        startServer();
        setDialogService(&m_service);
    }
    void TearDown() override
    {
        // The form goes while the dialog service and the display server are still there.
        m_form.reset();
        setDialogService(nullptr);
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            m_server.waitForFinished(10000);
        }
        if (!m_user.isEmpty())
            kvtest::runTool("userdel", {"-f", m_user});
        // An empty saved value means DISPLAY was unset or empty, and it is then unset again.
        if (m_oldDisplay.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", m_oldDisplay);
    }
    void startServer()
    {
        m_oldDisplay = qgetenv("DISPLAY");
        // With -displayfd 1 the server picks a free display number and prints it on standard
        // output; -ac turns off access control, without which the other account would be refused.
        m_server.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-ac", "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"});
        ASSERT_TRUE(m_server.waitForStarted(10000));
        QDeadlineTimer deadline(30000);
        // Waits up to 30 seconds for a whole line. A printed 99 becomes ":99"; after a timeout
        // only ":" is left and the size check fails.
        while (!m_server.canReadLine() && !deadline.hasExpired())
            m_server.waitForReadyRead(100);
        m_display = QStringLiteral(":") + QString::fromLatin1(m_server.readLine().trimmed());
        ASSERT_GT(m_display.size(), 1);
    }
    void makeForm()
    {
        TTaskProperties &g = m_settings.Groups.Add(std::make_unique<TTaskProperties>(QStringLiteral("Daily")));
        g.User = m_user;
        g.Pwd = Password;
        g.PwdPrompt = false;
        g.AddTask(QStringLiteral("edit-task"), true);
        TStarterWindowEnv env;
        env.Files.IniName = path("KvStarter.ini");
        // The script takes the place of the main program, so the window's edit button starts it.
        env.KvPath = path("prog.sh");
        env.Launcher = &m_launcher;
        m_form = std::make_unique<TMainForm>(m_settings, std::move(env));
        m_form->FormShow();
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // The line the script wrote, once it is there.
    QString result(const QString &name) const
    {
        const QString file = path("out/" + name);
        EXPECT_TRUE(kvtest::waitUntil([&] { return QFileInfo::exists(file); }));
        return QString::fromUtf8(kvtest::readFile(file)).trimmed();
    }

    // The process id makes the text distinctive enough to search for in the recorded command
    // lines.
    const QString Password = QStringLiteral("Kv-x11-pw-%1").arg(::getpid());
    QTemporaryDir m_dir;
    QString m_user;
    QProcess m_server;
    QString m_display;
    QByteArray m_oldDisplay;
    ScriptedDialogService m_service;
    TLogonLauncher m_launcher;
    TStarterSettings m_settings;
    // Declared last because it refers to m_settings and m_launcher, which must outlive it.
    std::unique_ptr<TMainForm> m_form;
};

TEST_F(StarterAccounts, EditTaskAndProgramRunAsTheAccountOnTheDisplay)
{
    qputenv("DISPLAY", m_display.toUtf8());
    qunsetenv("WAYLAND_DISPLAY");
    makeForm();
    m_form->lbTasks->setCurrentRow(0);
    m_form->bbEdit->click();
    EXPECT_EQ(kv::test::messages(m_service), QStringList()) << "the editor ended with 0";
    // The task file "edit-task" names the script's record.
    EXPECT_EQ(result("edit-task"), m_user + u' ' + m_display + QStringLiteral(" yes"));
    // Command lines under /proc are normally readable by other accounts, so a password passed as
    // an argument of a process running at that moment would show up in this listing.
    EXPECT_FALSE(kvtest::readFile(path("out/edit-task.cmd")).contains(Password.toUtf8()));

    // Set up before the click, since the dialog appears as a result of it.
    kv::test::whenShown<TAppDialog>([this](TAppDialog *d) {
        d->cbApp->setEditText(path("prog.sh") + QStringLiteral(" app"));
        d->bbStartApp->click();
    });
    m_form->bbStartApp->click();
    EXPECT_EQ(result("app"), m_user + u' ' + m_display + QStringLiteral(" yes"));
    EXPECT_FALSE(kvtest::readFile(path("out/app.cmd")).contains(Password.toUtf8()));
}

TEST_F(StarterAccounts, WithoutDisplayBothAreRefused)
{
    // The test server is still running, but nothing in the environment names it.
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    makeForm();
    m_form->bbEdit->click();
    kv::test::whenShown<TAppDialog>([this](TAppDialog *d) {
        d->cbApp->setEditText(path("prog.sh") + QStringLiteral(" app"));
        d->bbStartApp->click();
    });
    m_form->bbStartApp->click();
    const QStringList texts = kv::test::messages(m_service);
    // One message per button, in click order. This is an ASSERT because the next lines index both
    // entries.
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[0].contains(QStringLiteral("X11 display"))) << texts[0].toStdString();
    EXPECT_TRUE(texts[1].startsWith(QStringLiteral("Error starting application: "))) << texts[1].toStdString();
    EXPECT_TRUE(texts[1].contains(QStringLiteral("X11 display")));
    // No record under either name shows that the script did not get as far as writing its result.
    EXPECT_FALSE(QFileInfo::exists(path("out/edit-task")));
    EXPECT_FALSE(QFileInfo::exists(path("out/app")));
}

} // namespace
