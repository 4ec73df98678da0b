// The real kvstarter starting the real kelvex under throwaway accounts (root only: the accounts
// are made with useradd and chpasswd and removed afterwards).
#include "foundation/program/KvTexts.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessTable.h"
#include "starter/StarterSettings.h"
#include "starter/tests/ThrowawayAccounts.h"
#include "testsupport/StallingMount.h"
#include "testsupport/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace kv;
using namespace kv::starter;
using kvtest::Account;
using kvtest::ownerOfBackup;
using kvtest::runTool;

namespace {

const QString KvStarter = QStringLiteral(KV_KVSTARTER_PATH);
// scanProc compares the start of each command line with this path, so it has to be spelled the way
// kvstarter starts the program.
const QString Kelvex = QStringLiteral(KV_KELVEX_PATH);

// Every test gets a temporary folder with task files, sources and account homes, and two accounts:
// m_runner starts kvstarter and m_backup is the user the groups run under. The owner of a finished
// backup is the evidence for which account made it. Tests that need exact arguments, or a program
// that stays running, use starterWithStandIn instead of the real kelvex.
class KvStarterTest : public ::testing::Test
{
protected:
    // A skip here also skips the test body, while TearDown still runs; it then finds no sudo rule
    // to remove.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root makes throwaway accounts";
        if (!kvtest::ThrowawayAccounts::toolsPresent() || !kvtest::haveTool("su"))
            KV_SKIP_WITHOUT_PEER("useradd, userdel, chpasswd, runuser and su are needed for throwaway accounts");
        ASSERT_TRUE(m_dir.isValid());
        // QTemporaryDir opens its folder to the owner alone. Both accounts have to pass through it
        // to reach their homes and the tasks, hence mode 0755, which Qt writes with one hex digit
        // each for owner, user, group and others.
        QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7755));
        // The process id keeps account names apart when two test runs share a machine. It also
        // makes the passwords distinctive enough for scanProc to search for them as plain text.
        const QString tag = QString::number(::getpid());
        m_runner = makeAccount("kvsr" + tag, "Kv-run-pw-" + tag);
        m_backup = makeAccount("kvsb" + tag, "Kv-bak-pw-" + tag + "-Zq");
        QDir().mkpath(path("tasks"));
        kvtest::writeSourceTree(path("src1"));
        kvtest::writeSourceTree(path("src2"));
    }
    void TearDown() override
    {
        // The rule lies in the system's sudoers folder, outside m_dir, so nothing else deletes it.
        // TearDown also runs after a failed assertion.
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
        // The ASSERT macros return without a value and so cannot stand in a helper that returns
        // one. A failed write is reported here and the test goes on.
        EXPECT_TRUE(kvtest::writeBackupTask(file, source, dest, m_backup.name));
        return file;
    }

    // Every task is added ticked. The password mode keeps its default, on which the prompting
    // tests rely: a group with a fixed password needs both PwdPrompt set to false and Pwd filled
    // in afterwards.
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
        // The test runs as root, so the files just made belong to root. Without the change of
        // owner, a starter running as the account could not write its log beside the settings. The
        // colon with nothing behind it selects the account's login group.
        runTool("chown", {"-R", owner.name + ':', owner.home});
        return dir;
    }

    // The environment of a scheduled start: no display, the account's own home.
    static QStringList cronEnvironment(const Account &a)
    {
        // The list begins with "env" itself, so it can stand behind "runuser ... --" or be the
        // arguments of another env, which then simply runs this one. HOME decides which settings
        // are found.
        return {"env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + a.home, "LANG=C.UTF-8"};
    }

    // Tests that start the program themselves fill this in braces, in the order of the fields, so
    // a new field belongs at the end.
    struct Run {
        // The value -1 stands for a starter that did not end by itself with an exit code, and it
        // equals none of the codes the tests expect.
        int exitCode = -1;
        QByteArray err;
        QStringList leaks;  // processes whose command line or environment held a password
        bool sawKelvex = false;  // the scan saw the main program running
    };

    // kvstarter as Account (through runuser, in a session of its own, standard input /dev/null),
    // looking through /proc for the passwords while it runs. Held: a source folder whose reads
    // wait until released; once a run of the main program reads it (and so certainly runs), the
    // scan looks once more and the reads are let go.
    Run runStarter(const Account &a, const QStringList &args, const QString &starter = KvStarter,
                   const QString &workDir = QString(), kvtest::StallingMount *held = nullptr)
    {
        QProcess p;
        p.setStandardInputFile(QProcess::nullDevice());
        p.setWorkingDirectory(workDir);
        // With setsid the starter has no controlling terminal. Otherwise a password prompt could
        // open the terminal of whoever runs the tests and wait there for an answer.
        p.start("runuser", QStringList{"-u", a.name, "--"} + cronEnvironment(a) + QStringList{"setsid", starter} + args);
        Run run;
        const QDeadlineTimer deadline(kvtest::scaledMs(180000));
        while (!kvtest::waitForEnd(p, 20) && !deadline.hasExpired()) {
            // The flag is read before the scan on purpose. If it is true, the main program is
            // already blocked in its read while the scan looks, so the scan must find it. Read
            // afterwards, it could turn true just after a scan that saw nothing, and the reads
            // would be let go too early.
            const bool holding = held && held->readsSeen();
            run.sawKelvex = scanProc(run.leaks) || run.sawKelvex;
            if (holding) {
                held->release();
                held = nullptr;
            }
        }
        // Reached when the starter ended, or time ran out, before any read was seen. Releasing
        // here keeps a late reader from staying blocked on the mount.
        if (held)
            held->release();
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
                // A process can end between the listing and this open, and folders of /proc that
                // are no process have no such files. Both are passed over.
                if (!f.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray data = f.readAll();
                // The path has to stand at the very start of the command line. The starter, su or
                // runuser may carry it further along among their arguments and must not count as
                // the main program.
                kelvex = kelvex || (file[1] == 'c' && data.startsWith(Kelvex.toUtf8()));
                // Every process on the system is searched, not just the starter's children, since
                // a helper such as su may hand a password on. The list records where it was found
                // and not the password itself.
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

    // A copy of kvstarter beside a stand-in kelvex that records its arguments (out/PID.argv, one
    // NUL-ended argument each) and its /proc command line (out/PID.cmdline), then ends with 0, or
    // sleeps when a task file "sleep.buj" is among them. Returns the copy.
    QString starterWithStandIn()
    {
        // May be called again after a test has deleted the out folder: the folder and script are
        // made anew and the copied starter is kept.
        const QString prog = path("prog");
        QDir().mkpath(prog + "/out");
        QFile::setPermissions(prog + "/out", QFileDevice::Permissions(0x7777));
        ::chmod(QFile::encodeName(prog + "/out").constData(), 01777);
        // The shell's own process id names both files. Its exec replaces the shell with sleep
        // under the same id, so the number in the file name remains the process to watch. The
        // argument file is written first, so its presence does not yet mean that the command line
        // file is complete.
        kvtest::writeFile(prog + "/kelvex", "#!/bin/sh\n"
                                            "d=$(dirname \"$0\")/out\n"
                                            "printf '%s\\0' \"$@\" > \"$d/$$.argv\"\n"
                                            "cat /proc/$$/cmdline > \"$d/$$.cmdline\"\n"
                                            "case \"$*\" in *sleep.buj*) exec sleep 300;; esac\n");
        QFile::setPermissions(prog + "/kelvex", QFileDevice::Permissions(0x7755));
        // QFile::copy does not overwrite, so on a repeated call it returns false and the existing
        // copy satisfies the check.
        EXPECT_TRUE(QFile::copy(KvStarter, prog + "/kvstarter") || QFile::exists(prog + "/kvstarter"));
        QFile::setPermissions(prog + "/kvstarter", QFileDevice::Permissions(0x7755));
        return prog + "/kvstarter";
    }

    // The pid comes from the file name. argv holds just the arguments behind the program, while
    // cmdline is the raw text of /proc with the interpreter and script path in front.
    struct StandInRun {
        qint64 pid = 0;
        QStringList argv;
        QByteArray cmdline;
    };
    // The stand-in's runs so far, oldest first.
    QList<StandInRun> standInRuns() const
    {
        QList<StandInRun> runs;
        // Read as they are written: a file may be missing or short for a moment.
        const auto read = [](const QString &file) {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QDir out(path("prog/out"));
        // QDir::Time alone lists the newest first, so Reversed turns the order round. Callers take
        // first() as the earliest run.
        for (const QString &name : out.entryList({"*.argv"}, QDir::Files, QDir::Time | QDir::Reversed)) {
            StandInRun r;
            r.pid = name.section('.', 0, 0).toLongLong();
            const QByteArray data = read(out.filePath(name));
            // Splitting "a", NUL, "b", NUL gives a, b and an empty tail. Keeping as many parts as
            // there are NULs, two here, drops that tail, and likewise an argument still being
            // written. An empty file gives no arguments.
            for (const QByteArray &a : data.split('\0').mid(0, data.count('\0')))
                r.argv << QString::fromUtf8(a);
            r.cmdline = read(out.filePath(QString::number(r.pid) + ".cmdline"));
            runs << r;
        }
        return runs;
    }

    // The parent of a process, 0 when it is gone.
    static quint32 parentOf(qint64 APid)
    {
        QFile status("/proc/" + QString::number(APid) + "/status");
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray text = status.readAll();
        // The newline in the pattern ties it to the start of a line. Going 7 characters on from
        // there passes the newline, the five characters of "PPid:" and the tab, so for a parent
        // 812 the cut text is "812".
        const qsizetype at = text.indexOf("\nPPid:");
        return at < 0 ? 0 : text.mid(at + 7, text.indexOf('\n', at + 1) - at - 7).trimmed().toUInt();
    }

    // The process id of a running program whose image is APath, 0 when none runs.
    static qint64 runningProgram(const QString &APath)
    {
        // The image is compared rather than the command line, because env and runuser also name
        // the starter among their arguments. A copy in the test's own folder has a path no other
        // program shares.
        for (const sys::ProcessEntry &e : sys::processSnapshot())
            if (sys::processImagePath(e.pid) == APath)
                return e.pid;
        return 0;
    }

    // Declared before m_accounts and therefore destroyed after it: the accounts' homes lie in this
    // folder and still exist while the accounts are being removed.
    QTemporaryDir m_dir;
    kvtest::ThrowawayAccounts m_accounts;
    Account m_runner, m_backup;
    QString m_sudoers;
};

// Two groups contain a missing source. The run has to finish the other backups all the same and
// then end with 4.
TEST_F(KvStarterTest, AsRootGroupsRunThroughRunuser)
{
    // Filled in by hand, so m_accounts does not manage root, and scanProc does not search for its
    // empty password, which every text would contain. The home is a folder of the test, which
    // keeps root's real settings out of it.
    Account root{"root", QString(), path("roothome")};
    TStarterSettings s;
    s.Groups.Add(group("Seq", m_backup.name, {backupTask("one.buj", path("src1"), path("dest1")),
                                              backupTask("two.buj", path("src2"), path("dest2"))}));
    auto par = group("Par", m_backup.name, {backupTask("three.buj", path("src1"), path("dest3")),
                                            backupTask("gone.buj", path("no-such-source"), path("dest4"))});
    // With this set the group is a parallel one, so the good task and the failing one do not wait
    // for each other, and dest3 must be made whatever happens to gone.buj.
    par->ParProc = true;
    s.Groups.Add(std::move(par));
    s.Groups.Add(group("SeqGone", m_backup.name, {backupTask("five.buj", path("no-such-source"), path("dest5"))}));
    writeSettings(root, s);
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start("env", cronEnvironment(root) + QStringList{KvStarter, "-force", "-logmode:1", "Seq", "Par", "SeqGone"});
    ASSERT_TRUE(kvtest::waitForEnd(p, 180000));
    const QString log = starterLog(root);
    EXPECT_EQ(p.exitCode(), 4) << log.toStdString() << p.readAllStandardError().constData();
    for (const char *dest : {"dest1", "dest2", "dest3"})
        EXPECT_EQ(ownerOfBackup(path(dest)), m_backup.name) << dest << "\n" << log.toStdString();
    // The real exit code of kelvex for a missing source, with its text.
    EXPECT_TRUE(log.contains("  *** Error reported by Kelvane: " + ExitCodeText(3) + " - Backup task: "
                             + path("tasks/gone.buj")))
        << log.toStdString();
    EXPECT_TRUE(log.contains("      Backup task: " + path("tasks/five.buj") + "\n  *** Error reported by Kelvane: "
                             + ExitCodeText(3) + " - Backup task: " + path("tasks/five.buj") + "\n"))
        << "a sequential group names the task that failed";
    EXPECT_TRUE(log.contains("  ->  Backup group: Seq - User name: " + m_backup.name));
    EXPECT_TRUE(log.startsWith("KvStarter", Qt::CaseInsensitive)) << log.toStdString();
    // The mask takes the digits of group and others, so the log must be closed to both. The folder
    // came from mkpath, and its expected 0755 presumes that the tests run with a umask of 022.
    EXPECT_EQ(QFile::permissions(root.home + "/.config/Kelvex6/KvStarter.log") & 0x0077, 0);
    EXPECT_EQ(QFile::permissions(root.home + "/.config/Kelvex6") & 0x0777, 0x0755) << "a folder the user made keeps its mode";
}

// Five groups in one run: Fixed and Last succeed, Wrong and Domain are refused at the start, and
// Prompt finds nobody to ask. The three failures make the exit code 4, and Last comes at the end
// to show that none of them stops the run.
TEST_F(KvStarterTest, AnotherAccountWithAFixedPasswordThroughSu)
{
    // The first backup holds in its first read of its source until the scan has seen it run.
    kvtest::StallingMount held(path("held"), {{"a.txt", 100}, {"large.bin", 1 << 20}}, kvtest::StallingMount::Access::AllUsers);
    if (!held.mounted())
        KV_SKIP_WITHOUT_PEER(held.why().toStdString());
    TStarterSettings s;
    auto fixed = group("Fixed", m_backup.name, {backupTask("one.buj", path("held"), path("dest1"))});
    fixed->PwdPrompt = false;
    fixed->Pwd = m_backup.password;
    auto wrong = group("Wrong", m_backup.name, {backupTask("two.buj", path("src2"), path("dest2"))});
    wrong->PwdPrompt = false;
    wrong->Pwd = QStringLiteral("not-the-password");
    // The password is the right one, so nothing but the unknown domain can make this group fail.
    // The task file is the one written for Fixed, as no backup is expected from this group.
    auto domain = group("Domain", "NOSUCHDOMAIN\\" + m_backup.name, {path("tasks/one.buj")});
    domain->PwdPrompt = false;
    domain->Pwd = m_backup.password;
    auto prompt = group("Prompt", m_backup.name, {path("tasks/one.buj")});
    auto last = group("Last", m_backup.name, {backupTask("three.buj", path("src1"), path("dest3"))});
    last->PwdPrompt = false;
    last->Pwd = m_backup.password;
    // The loop goes over pointers because an initializer list copies its elements and a unique_ptr
    // cannot be copied. After it the five variables are empty.
    for (auto *g : {&fixed, &wrong, &domain, &prompt, &last})
        s.Groups.Add(std::move(*g));
    writeSettings(m_runner, s);

    const Run run = runStarter(m_runner, {"-force", "-logmode:1", "Fixed", "Wrong", "Domain", "Prompt", "Last"}, KvStarter, QString(), &held);
    const QString log = starterLog(m_runner);
    EXPECT_EQ(run.exitCode, 4) << log.toStdString() << run.err.constData();
    EXPECT_TRUE(run.leaks.isEmpty()) << run.leaks.join(' ').toStdString();
    EXPECT_TRUE(run.sawKelvex) << "the scan looked while the backups ran";
    EXPECT_TRUE(held.readsSeen()) << "the first backup read its source";
    EXPECT_EQ(ownerOfBackup(path("dest1")), m_backup.name) << log.toStdString();
    // ownerOfBackup gives an empty name where no backup was made.
    EXPECT_EQ(ownerOfBackup(path("dest2")), QString()) << "the wrong password started nothing";
    EXPECT_EQ(ownerOfBackup(path("dest3")), m_backup.name) << "the groups after a failed one still run";
    EXPECT_TRUE(log.contains("  *** Error on starting Kelvane: The user name or password is incorrect"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("  *** Error on starting Kelvane: The domain does not exist or could not be contacted"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("(0x")) << log.toStdString();
    EXPECT_TRUE(log.contains("  *** No one can enter the password for user \"" + m_backup.name + "\" of group \"Prompt\""))
        << "a prompt without anyone to answer fails its group at once";
    EXPECT_FALSE(log.contains(m_backup.password));
}

// Whether a task file is there is for the group's account to find: a bare name in its task folder
// and a task in a home only it can look into are run, not reported missing by the starter.
TEST_F(KvStarterTest, TasksOnlyTheGroupsAccountFindsAreRun)
{
    // The account's task folder.
    QDir().mkpath(m_backup.home + "/Kelvex");
    // The settings list this file without a folder. It lies in the Kelvex folder of the account's
    // home, where a run under that account has to find it.
    const QString bare = m_backup.home + "/Kelvex/bare.buj";
    const QString hidden = m_backup.home + "/private.buj";
    ASSERT_TRUE(kvtest::writeBackupTask(bare, path("src1"), path("dest1"), m_backup.name));
    ASSERT_TRUE(kvtest::writeBackupTask(hidden, path("src2"), path("dest2"), m_backup.name));
    runTool("chown", {"-R", m_backup.name + ':', m_backup.home});
    // Mode 0700 closes the home to m_runner, so the starter cannot even see whether the files
    // exist. It has to hand the names over and leave the search to the run under m_backup.
    QFile::setPermissions(m_backup.home, QFileDevice::Permissions(0x7700));
    TStarterSettings s;
    auto own = group("Own", m_backup.name, {"bare.buj", hidden});
    own->PwdPrompt = false;
    own->Pwd = m_backup.password;
    s.Groups.Add(std::move(own));
    writeSettings(m_runner, s);

    const Run run = runStarter(m_runner, {"-force", "-logmode:1", "Own"});
    const QString log = starterLog(m_runner);
    EXPECT_EQ(run.exitCode, 0) << log.toStdString() << run.err.constData();
    EXPECT_FALSE(log.contains("Task not found")) << log.toStdString();
    EXPECT_EQ(ownerOfBackup(path("dest1")), m_backup.name) << log.toStdString();
    EXPECT_EQ(ownerOfBackup(path("dest2")), m_backup.name) << log.toStdString();
}

TEST_F(KvStarterTest, PromptedPasswordOnTheTerminal)
{
    TStarterSettings s;
    s.Groups.Add(group("Prompt", m_backup.name, {backupTask("one.buj", path("src1"), path("dest1"))}));
    writeSettings(m_runner, s);
    int master = -1;
    QString slave;
    // The test keeps the master side and plays the user at the keyboard, while the child gets the
    // slave side as its terminal.
    ASSERT_TRUE(sys::openPseudoTerminal(&master, &slave));
    sys::ChildProcess child;
    child.setOutputDescriptor(master);
    sys::ChildStartInfo info;
    // Unlike runStarter, this leaves out setsid: a new session would lose the terminal the prompt
    // needs.
    info.arguments = QStringList{"runuser", "-u", m_runner.name, "--"} + cronEnvironment(m_runner)
                     + QStringList{KvStarter, "-force", "-logmode:1", "Prompt"};
    info.terminal = slave;
    ASSERT_EQ(child.start(info), 0);
    QByteArray seen;
    bool answered = false;
    // Just the leaks are wanted from scanProc here. Nothing holds this backup back, so whether a
    // scan catches the main program is a matter of chance.
    QStringList leaks;
    const QDeadlineTimer deadline(kvtest::scaledMs(180000));
    while (!child.waitForFinished(20) && !deadline.hasExpired()) {
        seen += child.takeOutput();
        (void)scanProc(leaks);
        // Output arrives in pieces, so the whole text so far is searched and not the latest piece.
        // The wording must match the starter's prompt exactly, or the password is never typed and
        // the loop runs until the deadline.
        if (!answered && seen.contains("to start the the backups of group \"Prompt\":")) {
            // The prompt switches echo off, flushing what was typed before: the answer waits for that.
            ASSERT_TRUE(kvtest::waitUntil([&] {
                const kvtest::ToolResult mode = runTool("stty", {"-a", "-F", slave});
                // The modes are compared as whole words, since stty also prints names such as
                // "-echonl" that merely begin with "-echo".
                return mode.exitCode == 0 && QString::fromLatin1(mode.out).split(QRegularExpression("\\s+")).contains("-echo");
            }, 30000)) << "the prompt never switched echo off";
            ASSERT_TRUE(child.writeInput(m_backup.password.toUtf8() + '\n'));
            answered = true;
        }
    }
    // Fetches what was written between the last round of the loop and the end of the child, so the
    // echo check below sees the complete output.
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
    // Set before the file is written, so TearDown removes it even when a later step fails. The
    // name has no dot because sudo skips files in this folder whose names contain one.
    m_sudoers = "/etc/sudoers.d/kvstarter-test-" + QString::number(::getpid());
    kvtest::writeFile(m_sudoers, (m_runner.name + " ALL=(" + m_backup.name + ") NOPASSWD: " + Kelvex + "\n").toUtf8());
    QFile::setPermissions(m_sudoers, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    // Checks the syntax first, so that a rule sudo cannot parse shows up here and not as a
    // puzzling failure of the start below.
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

// Task file names with quotes, backslashes, blanks, "$", ";" and a leading "-" reach the main
// program under the account as one argument each, behind the options and with nothing added: as
// root through runuser, and through su for a user who gives the account's password.
TEST_F(KvStarterTest, TaskFileNamesReachTheAccountsMainProgramAsOneArgument)
{
    const QString starter = starterWithStandIn();
    // Each name aims at a different way of building a command line: a quote closed early followed
    // by something like an option, a backslash before a quote, shell variables and command
    // substitution, a leading dash, and blanks that would be merged or cut.
    const QStringList names{"we\"ird -logdir:x.buj", "back\\slash\\\" -ini:y.buj", "$HOME;touch pwned.buj",
                            "it's \"q\" & $(id) `id`.buj", "-force.buj", "two  blanks .buj"};
    const QStringList options{"-startapp:kvstarter", "-prompt:quiet", "-nosound", "-force", "-noaction"};
    for (const QString &name : names)
        kvtest::writeFile(path("tasks/" + name), "task");
    Account root{"root", QString(), path("roothome")};
    for (const Account &owner : {root, m_runner}) {
        SCOPED_TRACE(owner.name.toStdString());
        // Clears the runs of the previous owner, so the count below starts from zero. The next
        // call builds the folder again.
        QDir(path("prog/out")).removeRecursively();
        starterWithStandIn();
        TStarterSettings s;
        QStringList files;
        for (const QString &name : names)  // "-force.buj" relative to the starter's folder
            files << (name.startsWith('-') ? name : path("tasks/" + name));
        auto seq = group("Seq", m_backup.name, files);
        auto par = group("Par", m_backup.name, files);
        par->ParProc = true;
        for (auto *g : {&seq, &par}) {
            (*g)->PwdPrompt = false;
            (*g)->Pwd = m_backup.password;
            s.Groups.Add(std::move(*g));
        }
        writeSettings(owner, s);
        // Root starts the program directly, without the change of account and the password scan of
        // runStarter, so its Run has no leaks and sawKelvex stays false. Both ways start in the
        // tasks folder, where the bare name "-force.buj" is found.
        const Run run = owner.name == "root"
                            ? [&] {
                                  QProcess p;
                                  p.setStandardInputFile(QProcess::nullDevice());
                                  p.setWorkingDirectory(path("tasks"));
                                  p.start("env", cronEnvironment(owner) + QStringList{starter, "-force", "-logmode:1", "Seq", "Par"});
                                  EXPECT_TRUE(kvtest::waitForEnd(p, 180000));
                                  return Run{p.exitCode(), p.readAllStandardError(), {}, false};
                              }()
                            : runStarter(owner, {"-force", "-logmode:1", "Seq", "Par"}, starter, path("tasks"));
        EXPECT_EQ(run.exitCode, 0) << starterLog(owner).toStdString() << run.err.constData();
        const QList<StandInRun> runs = standInRuns();
        // Each of the six files runs once in Seq and once in Par, which makes 12 runs.
        ASSERT_EQ(runs.size(), 2 * names.size()) << starterLog(owner).toStdString();
        // Parallel runs record themselves in any order, so the expected argument lists are
        // searched for instead of being compared by position.
        QList<QStringList> seen;
        for (const StandInRun &r : runs) {
            seen << r.argv;
            // The command line the system shows is the program and exactly these arguments.
            QByteArray expected = QByteArray("/bin/sh", 8) + path("prog/kelvex").toUtf8() + '\0';
            // So far the expected text is "/bin/sh", NUL, the script's path and NUL, because the
            // kernel puts a script's interpreter first. The length 8 takes in the NUL that ends
            // the literal. Each argument now follows with a NUL of its own.
            for (const QString &a : r.argv)
                expected += a.toUtf8() + '\0';
            EXPECT_EQ(r.cmdline, expected);
        }
        for (int j = 0; j < names.size(); ++j) {
            SCOPED_TRACE(names[j].toStdString());
            // The full path is expected even for "-force.buj", which the settings list bare.
            // Starting with a slash, it cannot be taken for an option.
            const QString file = path("tasks/" + names[j]);
            EXPECT_TRUE(seen.contains(options + QStringList{file}));
            // A parallel run has one more option in front of the file, its place in the group
            // counted from 1, so the third name comes with -xinst:3.
            EXPECT_TRUE(seen.contains(options + QStringList{"-xinst:" + QString::number(j + 1), file}));
        }
        EXPECT_FALSE(QFile::exists(path("tasks/pwned")));
    }
}

// The real main program, as the account, backs up a task whose name would break a command line.
TEST_F(KvStarterTest, ARealRunOfATaskWithAnAwkwardName)
{
    Account root{"root", QString(), path("roothome")};
    TStarterSettings s;
    s.Groups.Add(group("Odd", m_backup.name, {backupTask("back\\\" -logdir:$x;y.buj", path("src1"), path("dest1"))}));
    writeSettings(root, s);
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start("env", cronEnvironment(root) + QStringList{KvStarter, "-force", "-logmode:1", "Odd"});
    ASSERT_TRUE(kvtest::waitForEnd(p, 180000));
    const QString log = starterLog(root);
    EXPECT_EQ(p.exitCode(), 0) << log.toStdString() << p.readAllStandardError().constData();
    EXPECT_EQ(ownerOfBackup(path("dest1")), m_backup.name) << log.toStdString();
    // The name must appear in the log unchanged, with the end line directly below it: an error
    // line between the two would break the match.
    EXPECT_TRUE(log.contains("      Backup task: " + path("tasks/back\\\" -logdir:$x;y.buj") + "\n  ==> End"));
}

// A starter killed in the middle of a group takes the account's main program with it, whichever
// way it reached the account (runuser as root, su, a sudo rule); its block is in the log up to the
// task it started, and the next start reports the broken run.
TEST_F(KvStarterTest, AKilledStarterEndsItsMainProgramAndTheNextStartReportsIt)
{
    const QString starter = starterWithStandIn();
    kvtest::writeFile(path("tasks/sleep.buj"), "task");
    kvtest::writeFile(path("tasks/after.buj"), "task");
    Account root{"root", QString(), path("roothome")};
    // The parent is matched as part of its image path, and "sh" without a slash also fits dash or
    // bash. The sudo row has to stay last: its rule remains until TearDown, and with it in place
    // m_runner would no longer need su.
    const struct {
        const char *method, *parent;
        const Account &owner;
    } rows[] = {{"runuser", "/runuser", root}, {"su", "sh", m_runner}, {"sudo", "/sudo", m_runner}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.method);
        const Account &owner = row.owner;
        if (QLatin1String(row.method) == QLatin1String("sudo")) {
            if (!kvtest::havePeer("sudo"))
                continue;
            m_sudoers = "/etc/sudoers.d/kvstarter-test-" + QString::number(::getpid());
            kvtest::writeFile(m_sudoers, (owner.name + " ALL=(" + m_backup.name + ") NOPASSWD: " + path("prog/kelvex") + "\n").toUtf8());
            QFile::setPermissions(m_sudoers, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
        }
        QDir(path("prog/out")).removeRecursively();
        starterWithStandIn();
        TStarterSettings s;
        auto sleeper = group("Sleep", m_backup.name, {path("tasks/sleep.buj"), path("tasks/after.buj")});
        auto quick = group("Quick", m_backup.name, {path("tasks/after.buj")});
        for (auto *g : {&sleeper, &quick}) {
            (*g)->PwdPrompt = false;
            (*g)->Pwd = m_backup.password;
            s.Groups.Add(std::move(*g));
        }
        writeSettings(owner, s);
        // runStarter would wait for the end, but this start has to be interrupted halfway, so the
        // process is driven by hand.
        QProcess p;
        p.setStandardInputFile(QProcess::nullDevice());
        const QStringList args{starter, "-force", "-logmode:1", "Sleep"};
        if (owner.name == "root")
            p.start("env", cronEnvironment(owner) + args);
        else
            p.start("runuser", QStringList{"-u", owner.name, "--"} + cronEnvironment(owner) + args);
        ASSERT_TRUE(kvtest::waitUntil([&] { return !standInRuns().isEmpty(); }, 120000)) << starterLog(owner).toStdString();
        const qint64 kelvex = standInRuns().first().pid;
        // The process id of p may be that of runuser, so the starter itself is looked up by its
        // image.
        const qint64 kvstarter = runningProgram(starter);
        ASSERT_GT(kvstarter, 0);
        EXPECT_TRUE(sys::processImagePath(parentOf(kelvex)).contains(QLatin1String(row.parent)))
            << sys::processImagePath(parentOf(kelvex)).toStdString();
        // Taken before the kill. The log is only added to, so the length of this text later marks
        // where the next start's lines begin.
        const QString before = starterLog(owner);
        EXPECT_TRUE(before.contains("  ->  Backup group: Sleep - User name: " + m_backup.name + "\n      Backup task: "
                                    + path("tasks/sleep.buj") + "\n"))
            << "the block is written up to the task being started: " << before.toStdString();
        // Makes sure the main program is alive at this moment, as the wait after the kill would
        // otherwise succeed without proving anything.
        ASSERT_FALSE(sys::processImagePath(quint32(kelvex)).isEmpty());
        // SIGKILL cannot be caught, so the starter has no chance to tidy up or to stop its main
        // program itself.
        ASSERT_EQ(::kill(pid_t(kvstarter), SIGKILL), 0);
        EXPECT_TRUE(kvtest::waitUntil([&] { return sys::processImagePath(quint32(kelvex)).isEmpty(); }, 30000))
            << "the main program still runs";
        p.waitForFinished(kvtest::scaledMs(30000));
        EXPECT_EQ(standInRuns().size(), 1) << "the group ended with the starter";

        const Run next = owner.name == "root"
                             ? [&] {
                                   QProcess q;
                                   q.setStandardInputFile(QProcess::nullDevice());
                                   q.start("env", cronEnvironment(owner) + QStringList{starter, "-force", "-logmode:1", "Quick"});
                                   EXPECT_TRUE(kvtest::waitForEnd(q, 180000));
                                   return Run{q.exitCode(), q.readAllStandardError(), {}, false};
                               }()
                             : runStarter(owner, {"-force", "-logmode:1", "Quick"}, starter);
        const QString log = starterLog(owner);
        // Quick itself succeeds. The 4 comes from the report on the broken run, which counts as an
        // error of this start.
        EXPECT_EQ(next.exitCode, 4) << log.toStdString() << next.err.constData();
        // An unattended run with errors says so in one line: how many, the first, the log.
        const QString err = QString::fromLocal8Bit(next.err);
        EXPECT_EQ(err.count(QRegularExpression("^KvStarter: ", QRegularExpression::MultilineOption)), 1) << err.toStdString();
        EXPECT_TRUE(err.startsWith("KvStarter: 1 error: The run started ")) << err.toStdString();
        const QString after = log.mid(before.size());
        EXPECT_TRUE(after.contains(QRegularExpression("\n  \\*\\*\\* The run started [^\n]+ was ended before it "
                                                      "finished \\(process " + QString::number(kvstarter) + "\\)\n")))
            << after.toStdString();
    }
}

// A stop request to the starter in the middle of a group (a service stop, kill, the terminal
// closed) ends the main program it runs and starts no other task: the starter ends with 5 and one
// line that names the signal, and its log block has its end.
TEST_F(KvStarterTest, AStoppedStarterEndsItsGroupWithOneLineAndTheLogsEnd)
{
    kvtest::writeFile(path("tasks/sleep.buj"), "task");
    kvtest::writeFile(path("tasks/after.buj"), "task");
    Account root{"root", QString(), path("roothome")};
    // One round for each signal, both with the same expectations. The starter, its folder and the
    // settings are set up anew each time.
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        QDir(path("prog/out")).removeRecursively();
        const QString starter = starterWithStandIn();
        TStarterSettings s;
        auto sleeper = group("Sleep", m_backup.name, {path("tasks/sleep.buj"), path("tasks/after.buj")});
        sleeper->PwdPrompt = false;
        sleeper->Pwd = m_backup.password;
        s.Groups.Add(std::move(sleeper));
        writeSettings(root, s);
        QProcess p;
        p.setStandardInputFile(QProcess::nullDevice());
        p.start("env", cronEnvironment(root) + QStringList{starter, "-force", "-logmode:1", "Sleep"});
        ASSERT_TRUE(kvtest::waitUntil([&] { return !standInRuns().isEmpty(); }, 120000)) << starterLog(root).toStdString();
        const qint64 kvstarter = runningProgram(starter);
        ASSERT_GT(kvstarter, 0);
        ASSERT_EQ(::kill(pid_t(kvstarter), signal), 0);
        // The result is kept so that a starter which does not stop can be killed before the
        // assertion leaves the test.
        const bool ended = kvtest::waitForEnd(p, 30000);
        if (!ended)
            p.kill();
        ASSERT_TRUE(ended);
        // sigabbrev_np, a glibc function, gives the name without its prefix, so SIGTERM arrives as
        // "TERM".
        const QString name = QStringLiteral("SIG") + QLatin1String(sigabbrev_np(signal));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        // A stop has its own code, 5, which sets it apart from the 4 of a run with errors.
        EXPECT_EQ(p.exitCode(), 5) << err.toStdString();
        EXPECT_EQ(err.count(QRegularExpression("^KvStarter: ", QRegularExpression::MultilineOption)), 1) << err.toStdString();
        EXPECT_TRUE(err.contains("KvStarter: Stopped by " + name)) << err.toStdString();
        EXPECT_TRUE(kvtest::waitUntil([&] { return sys::processImagePath(quint32(standInRuns().first().pid)).isEmpty(); }, 30000))
            << "the main program still runs";
        EXPECT_EQ(standInRuns().size(), 1) << "a task started after the stop";
        const QString log = starterLog(root);
        EXPECT_TRUE(log.contains("\n  *** Stopped by " + name + ": ")) << log.toStdString();
        // The last line of the log has to be the end line, so the starter closes its block after
        // noting the signal.
        EXPECT_TRUE(log.trimmed().section('\n', -1).startsWith("  ==> End: ")) << log.toStdString();
    }
}

// A settings folder given with "ini:" keeps its mode; one that others may write into is refused.
TEST_F(KvStarterTest, IniFolderKeepsItsModeOrIsRefused)
{
    Account root{"root", QString(), path("roothome")};
    for (const int mode : {01777, 0777}) {
        // The folder is named after the mode in octal, "1777" or "777". The mode is set with chmod
        // because the umask would cut it down in mkpath.
        const QString dir = path(QString::number(mode, 8));
        QDir().mkpath(dir);
        ::chmod(QFile::encodeName(dir).constData(), mode_t(mode));
        QProcess p;
        p.setStandardInputFile(QProcess::nullDevice());
        p.start("env", cronEnvironment(root) + QStringList{KvStarter, "-force", "-logmode:1", "-ini:" + dir + "/KvStarter.ini", "None"});
        ASSERT_TRUE(kvtest::waitForEnd(p, 60000));
        const QByteArray err = p.readAllStandardError();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
        // The mask 07777 includes the sticky bit, the one difference between the two modes.
        EXPECT_EQ(int(st.st_mode & 07777), mode) << "the folder's mode is left alone";
        // Both rounds end with 4 for different reasons: in the sticky folder because the group
        // None does not exist, in the other because the folder is refused.
        EXPECT_EQ(p.exitCode(), 4) << err.constData();
        if (mode == 0777) {
            EXPECT_TRUE(err.contains("is not used because \"" + dir.toUtf8() + "\" may be written by every user"))
                << err.constData();
            EXPECT_FALSE(QFile::exists(dir + "/KvStarter.log")) << "nothing is written there";
        } else {
            EXPECT_TRUE(kvtest::readFile(dir + "/KvStarter.log").contains("  *** Unknown group: None"));
        }
    }
}

// In a settings folder everyone may add files to (sticky), a run marker another account planted
// is no run of ours: it changes nothing. The user's own marker of a broken run is reported with
// its start time and process only, whatever else it holds.
TEST_F(KvStarterTest, OnlyOwnRunMarkersInAStickyFolderCount)
{
    const QString starter = starterWithStandIn();
    kvtest::writeFile(path("tasks/after.buj"), "task");
    const QString dir = path("shared");
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 01777);
    TStarterSettings s;
    auto quick = group("Quick", m_backup.name, {path("tasks/after.buj")});
    quick->PwdPrompt = false;
    quick->Pwd = m_backup.password;
    s.Groups.Add(std::move(quick));
    ASSERT_FALSE(SaveStarterSettings(dir + "/KvStarter.ini", s, "6.0.0").failed());
    // The first line is free text with no time in it and the second repeats the process number of
    // the file name. Should any of the text reach the log, the checks below find it.
    const QByteArray text = "the backup disk FAILED, call 555-0100\n4242\n";
    const QString marker = dir + "/KvStarter-4242.run";
    // Both rows plant the same bytes under the same name. The owner of the file alone decides
    // between exit code 0 and 4.
    const struct {
        const char *name;
        QString owner;
        int exitCode;
    } rows[] = {{"planted by nobody", "nobody", 0}, {"the user's own", "root", 4}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // The shell receives the marker's path as $0 and the text as $1, so neither needs quoting.
        // Writing it through runuser makes the file belong to that account, and the umask closes
        // it to everyone else.
        const kvtest::ToolResult planted = runTool("runuser", {"-u", r.owner, "--", "sh", "-c",
                                                               "umask 077; printf '%s' \"$1\" > \"$0\"", marker, text});
        ASSERT_EQ(planted.exitCode, 0) << planted.err.constData();
        QProcess p;
        p.setStandardInputFile(QProcess::nullDevice());
        p.start("env", cronEnvironment(Account{"root", QString(), path("roothome")})
                           + QStringList{starter, "-force", "-logmode:1", "-ini:" + dir + "/KvStarter.ini", "Quick"});
        ASSERT_TRUE(kvtest::waitForEnd(p, 180000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        const QString log = QString::fromUtf8(kvtest::readFile(dir + "/KvStarter.log"));
        EXPECT_EQ(p.exitCode(), r.exitCode) << err.toStdString() << log.toStdString();
        // The planted text whole: the accounts' names hold the test's process id, digits of any kind.
        EXPECT_FALSE(log.contains("FAILED") || err.contains("FAILED") || log.contains("555-0100")) << log.toStdString();
        EXPECT_EQ(standInRuns().size(), 1) << "the group ran";
        // A digit has to follow "started ", so the marker's first line cannot have been copied
        // into the place of the start time.
        const QRegularExpression broken("\n  \\*\\*\\* The run started [0-9][^\n]* was ended before it finished \\(process 4242\\)\n");
        EXPECT_EQ(log.contains(broken), r.exitCode == 4) << log.toStdString();
        if (r.exitCode == 4) {
            EXPECT_TRUE(err.startsWith("KvStarter: 1 error: The run started ")) << err.toStdString();
        }
        // The user's own marker is gone once it has been reported, so the same broken run is not
        // reported again at the next start.
        EXPECT_EQ(QFile::exists(marker), r.owner != "root") << "another account's file is left alone";
        // Marker, log and recorded runs are cleared so that the second row begins like the first.
        // The out folder gets its sticky mode again here because this loop does not call
        // starterWithStandIn.
        QFile::remove(marker);
        QFile::remove(dir + "/KvStarter.log");
        QDir(path("prog/out")).removeRecursively();
        QDir().mkpath(path("prog/out"));
        ::chmod(QFile::encodeName(path("prog/out")).constData(), 01777);
    }
}

// The usage needs no display and no application object.
TEST(KvStarterHelp, PrintsItsUsageWithoutADisplay)
{
    // Stands outside the fixture, so it also runs for a user who is not root.
    for (const char *option : {"--help", "-h", "/?"}) {
        QProcess p;
        p.start("env", {"-i", "PATH=/usr/bin:/bin", "HOME=/nonexistent", KvStarter, option});
        ASSERT_TRUE(kvtest::waitForEnd(p, 30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << option;
        const QByteArray out = p.readAllStandardOutput();
        EXPECT_TRUE(out.startsWith("Usage: kvstarter")) << out.constData();
        EXPECT_TRUE(out.contains("-ini:FILE|FOLDER")) << option;
        // Nothing may appear on standard error, which would also show a complaint about the
        // missing display or home folder.
        EXPECT_EQ(p.readAllStandardError(), "") << option;
    }
}

} // namespace
