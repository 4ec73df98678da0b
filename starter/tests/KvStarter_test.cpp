// The real kvstarter starting the real kelvex under throwaway accounts (root only: the accounts
// are made with useradd and chpasswd and removed afterwards).
#include "foundation/program/KvTexts.h"
#include "platform/ChildProcess.h"
#include "starter/StarterSettings.h"
#include "starter/tests/ThrowawayAccounts.h"
#include "testsupport/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace kv;
using namespace kv::starter;
using kvtest::Account;
using kvtest::ownerOfBackup;
using kvtest::runTool;

namespace {

const QString KvStarter = QStringLiteral(KV_KVSTARTER_PATH);
const QString Kelvex = QStringLiteral(KV_KELVEX_PATH);

class KvStarterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root makes throwaway accounts";
        if (!kvtest::ThrowawayAccounts::toolsPresent() || !kvtest::haveTool("su"))
            KV_SKIP_WITHOUT_PEER("useradd, userdel, chpasswd, runuser and su are needed for throwaway accounts");
        ASSERT_TRUE(m_dir.isValid());
        QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7755));
        const QString tag = QString::number(::getpid());
        m_runner = makeAccount("kvsr" + tag, "Kv-run-pw-" + tag);
        m_backup = makeAccount("kvsb" + tag, "Kv-bak-pw-" + tag + "-Zq");
        QDir().mkpath(path("tasks"));
        kvtest::writeSourceTree(path("src1"));
        kvtest::writeSourceTree(path("src2"));
    }
    void TearDown() override
    {
        if (!m_sudoers.isEmpty())
            QFile::remove(m_sudoers);
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    Account makeAccount(const QString &name, const QString &password)
    {
        return m_accounts.make(name, password, path("home-" + name));
    }

    // A backup task of Sources into Dest, which belongs to the backup account.
    QString backupTask(const QString &name, const QString &source, const QString &dest)
    {
        const QString file = path("tasks/" + name);
        EXPECT_TRUE(kvtest::writeBackupTask(file, source, dest, m_backup.name));
        return file;
    }

    std::unique_ptr<TTaskProperties> group(const QString &name, const QString &user, const QStringList &tasks)
    {
        auto g = std::make_unique<TTaskProperties>(name);
        g->User = user;
        g->Status = swNone;
        for (const QString &t : tasks)
            g->AddTask(t, true);
        return g;
    }

    // The settings of Owner in its default place (HOME/.config/Kelvex6/KvStarter.ini).
    QString writeSettings(const Account &owner, TStarterSettings &s)
    {
        const QString dir = owner.home + "/.config/Kelvex6";
        QDir().mkpath(dir);
        const QString ini = dir + "/KvStarter.ini";
        EXPECT_FALSE(SaveStarterSettings(ini, s, "6.0.0").failed());
        runTool("chown", {"-R", owner.name + ':', owner.home});
        return dir;
    }

    // The environment of a scheduled start: no display, the account's own home.
    static QStringList cronEnvironment(const Account &a)
    {
        return {"env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + a.home, "LANG=C.UTF-8"};
    }

    struct Run {
        int exitCode = -1;
        QByteArray err;
        QStringList leaks;  // processes whose command line or environment held a password
        bool sawKelvex = false;  // the scan saw the main program running
    };

    // kvstarter as Account (through runuser, in a session of its own, standard input /dev/null),
    // looking through /proc for the passwords while it runs.
    Run runStarter(const Account &a, const QStringList &args)
    {
        QProcess p;
        p.setStandardInputFile(QProcess::nullDevice());
        p.start("runuser", QStringList{"-u", a.name, "--"} + cronEnvironment(a) + QStringList{"setsid", KvStarter} + args);
        Run run;
        const QDeadlineTimer deadline(kvtest::scaledMs(180000));
        while (!p.waitForFinished(20) && !deadline.hasExpired())
            run.sawKelvex = scanProc(run.leaks) || run.sawKelvex;
        EXPECT_EQ(p.state(), QProcess::NotRunning) << "kvstarter did not end";
        run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.err = p.readAllStandardError();
        return run;
    }

    // True when one of the processes was the main program.
    bool scanProc(QStringList &leaks) const
    {
        bool kelvex = false;
        QDirIterator it("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            const QString dir = it.next();
            for (const char *file : {"/cmdline", "/environ"}) {
                QFile f(dir + QLatin1String(file));
                if (!f.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray data = f.readAll();
                kelvex = kelvex || (file[1] == 'c' && data.startsWith(Kelvex.toUtf8()));
                for (const Account &acc : m_accounts.accounts())
                    if (data.contains(acc.password.toUtf8()))
                        leaks << dir + QLatin1String(file);
            }
        }
        return kelvex;
    }

    QString starterLog(const Account &a) const
    {
        return QString::fromUtf8(kvtest::readFile(a.home + "/.config/Kelvex6/KvStarter.log"));
    }

    QTemporaryDir m_dir;
    kvtest::ThrowawayAccounts m_accounts;
    Account m_runner, m_backup;
    QString m_sudoers;
};

TEST_F(KvStarterTest, AsRootGroupsRunThroughRunuser)
{
    Account root{"root", QString(), path("roothome")};
    TStarterSettings s;
    s.Groups.Add(group("Seq", m_backup.name, {backupTask("one.buj", path("src1"), path("dest1")),
                                              backupTask("two.buj", path("src2"), path("dest2"))}));
    auto par = group("Par", m_backup.name, {backupTask("three.buj", path("src1"), path("dest3")),
                                            backupTask("gone.buj", path("no-such-source"), path("dest4"))});
    par->ParProc = true;
    s.Groups.Add(std::move(par));
    s.Groups.Add(group("SeqGone", m_backup.name, {backupTask("five.buj", path("no-such-source"), path("dest5"))}));
    writeSettings(root, s);
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start("env", cronEnvironment(root) + QStringList{KvStarter, "-force", "-logmode:1", "Seq", "Par", "SeqGone"});
    ASSERT_TRUE(p.waitForFinished(kvtest::scaledMs(180000)));
    const QString log = starterLog(root);
    EXPECT_EQ(p.exitCode(), 4) << log.toStdString() << p.readAllStandardError().constData();
    for (const char *dest : {"dest1", "dest2", "dest3"})
        EXPECT_EQ(ownerOfBackup(path(dest)), m_backup.name) << dest << "\n" << log.toStdString();
    // The real exit code of kelvex for a missing source, with its text.
    EXPECT_TRUE(log.contains("  *** Error reported by Kelvane: " + ExitCodeText(3) + " - Backup task: "
                             + path("tasks/gone.buj")))
        << log.toStdString();
    EXPECT_TRUE(log.contains("      Backup task: " + path("tasks/five.buj") + "\n  *** Error reported by Kelvane: "
                             + ExitCodeText(3) + "\n"))
        << "a sequential group reports the code once, without a task name";
    EXPECT_TRUE(log.contains("  ->  Backup group: Seq - User name: " + m_backup.name));
    EXPECT_TRUE(log.startsWith("KvStarter", Qt::CaseInsensitive)) << log.toStdString();
    EXPECT_EQ(QFile::permissions(root.home + "/.config/Kelvex6/KvStarter.log") & 0x0077, 0);
    EXPECT_EQ(QFile::permissions(root.home + "/.config/Kelvex6") & 0x0077, 0);
}

TEST_F(KvStarterTest, AnotherAccountWithAFixedPasswordThroughSu)
{
    TStarterSettings s;
    auto fixed = group("Fixed", m_backup.name, {backupTask("one.buj", path("src1"), path("dest1"))});
    fixed->PwdPrompt = false;
    fixed->Pwd = m_backup.password;
    auto wrong = group("Wrong", m_backup.name, {backupTask("two.buj", path("src2"), path("dest2"))});
    wrong->PwdPrompt = false;
    wrong->Pwd = QStringLiteral("not-the-password");
    auto domain = group("Domain", "NOSUCHDOMAIN\\" + m_backup.name, {path("tasks/one.buj")});
    domain->PwdPrompt = false;
    domain->Pwd = m_backup.password;
    auto prompt = group("Prompt", m_backup.name, {path("tasks/one.buj")});
    auto last = group("Last", m_backup.name, {backupTask("three.buj", path("src1"), path("dest3"))});
    last->PwdPrompt = false;
    last->Pwd = m_backup.password;
    for (auto *g : {&fixed, &wrong, &domain, &prompt, &last})
        s.Groups.Add(std::move(*g));
    writeSettings(m_runner, s);

    const Run run = runStarter(m_runner, {"-force", "-logmode:1", "Fixed", "Wrong", "Domain", "Prompt", "Last"});
    const QString log = starterLog(m_runner);
    EXPECT_EQ(run.exitCode, 4) << log.toStdString() << run.err.constData();
    EXPECT_TRUE(run.leaks.isEmpty()) << run.leaks.join(' ').toStdString();
    EXPECT_TRUE(run.sawKelvex) << "the scan looked while the backups ran";
    EXPECT_EQ(ownerOfBackup(path("dest1")), m_backup.name) << log.toStdString();
    EXPECT_EQ(ownerOfBackup(path("dest2")), QString()) << "the wrong password started nothing";
    EXPECT_EQ(ownerOfBackup(path("dest3")), m_backup.name) << "the groups after a failed one still run";
    EXPECT_TRUE(log.contains("  *** Error on starting Kelvane: The user name or password is incorrect (0x0000052E)"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("  *** Error on starting Kelvane: The specified domain either does not exist or could "
                             "not be contacted (0x0000054B)"));
    EXPECT_TRUE(log.contains("  *** No one can enter the password for user \"" + m_backup.name + "\" of group \"Prompt\""))
        << "a prompt without anyone to answer fails its group at once";
    EXPECT_FALSE(log.contains(m_backup.password));
}

TEST_F(KvStarterTest, PromptedPasswordOnTheTerminal)
{
    TStarterSettings s;
    s.Groups.Add(group("Prompt", m_backup.name, {backupTask("one.buj", path("src1"), path("dest1"))}));
    writeSettings(m_runner, s);
    int master = -1;
    QString slave;
    ASSERT_TRUE(sys::openPseudoTerminal(&master, &slave));
    sys::ChildProcess child;
    child.setOutputDescriptor(master);
    sys::ChildStartInfo info;
    info.arguments = QStringList{"runuser", "-u", m_runner.name, "--"} + cronEnvironment(m_runner)
                     + QStringList{KvStarter, "-force", "-logmode:1", "Prompt"};
    info.terminal = slave;
    ASSERT_EQ(child.start(info), 0);
    QByteArray seen;
    bool answered = false;
    QStringList leaks;
    const QDeadlineTimer deadline(kvtest::scaledMs(180000));
    while (!child.waitForFinished(20) && !deadline.hasExpired()) {
        seen += child.takeOutput();
        (void)scanProc(leaks);
        if (!answered && seen.contains("to start the the backups of group \"Prompt\":")) {
            // The prompt switches echo off first; what is typed before would be flushed.
            QThread::msleep(200);
            ASSERT_TRUE(child.writeInput(m_backup.password.toUtf8() + '\n'));
            answered = true;
        }
    }
    seen += child.takeOutput();
    EXPECT_TRUE(answered) << seen.constData();
    EXPECT_EQ(child.exitCode(), 0) << seen.constData() << starterLog(m_runner).toStdString();
    EXPECT_EQ(ownerOfBackup(path("dest1")), m_backup.name);
    EXPECT_FALSE(seen.contains(m_backup.password.toUtf8())) << "the password is not echoed";
    EXPECT_TRUE(leaks.isEmpty()) << leaks.join(' ').toStdString();
}

TEST_F(KvStarterTest, SudoRuleStartsWithoutAnyPassword)
{
    if (!kvtest::haveTool("sudo") || !kvtest::haveTool("visudo"))
        KV_SKIP_WITHOUT_PEER("sudo and visudo are needed for the sudo method");
    m_sudoers = "/etc/sudoers.d/kvstarter-test-" + QString::number(::getpid());
    kvtest::writeFile(m_sudoers, (m_runner.name + " ALL=(" + m_backup.name + ") NOPASSWD: " + Kelvex + "\n").toUtf8());
    QFile::setPermissions(m_sudoers, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    const kvtest::ToolResult check = runTool("visudo", {"-c", "-f", m_sudoers});
    ASSERT_EQ(check.exitCode, 0) << check.out.constData() << check.err.constData();

    TStarterSettings s;
    // A prompting group: with the rule no password is asked, though no one could answer.
    s.Groups.Add(group("Sudo", m_backup.name, {backupTask("one.buj", path("src1"), path("dest1"))}));
    writeSettings(m_runner, s);
    const Run run = runStarter(m_runner, {"-force", "-logmode:1", "Sudo"});
    const QString log = starterLog(m_runner);
    EXPECT_EQ(run.exitCode, 0) << log.toStdString() << run.err.constData();
    EXPECT_EQ(ownerOfBackup(path("dest1")), m_backup.name);
    EXPECT_FALSE(log.contains("No one can enter the password"));
}

} // namespace
