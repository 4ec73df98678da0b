/*
 * Drives TUnattendedRun from CheckForce to its exit code and compares what it leaves behind: log
 * lines, started tasks, session commands, dialogs, markers and mails. The fixture holds options,
 * settings, file names and environment, and run() builds a new run over them each time. Starts go
 * to RecordingLauncher and end actions to a recording runner, so nothing is shut down and no other
 * account is needed. Exit code 0 stands for no counted error, 4 for errors and 5 for a cancelled
 * run. A run can change the shared options, so a test that runs twice has to reset what it relies
 * on.
 */
#include "starter/UnattendedRun.h"

#include "foundation/run/ScriptedDialogService.h"
#include "platform/LockMarker.h"
#include "platform/SessionCommand.h"
#include "starter/tests/RecordingLauncher.h"
#include "testsupport/TestSupport.h"
#include "transfer/Mailer.h"
#include "transfer/tests/SmtpSink.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kv;
using namespace kv::starter;
using kvtest::RecordingLauncher;

namespace {

// Takes the place of the runner that would really shut down, suspend or lock the machine. The one
// result is returned for every command, so a non-zero value makes each end action fail.
class RecordingSessionRunner : public sys::SessionCommandRunner
{
public:
    QStringList commands;
    int result = 0;
    int run(const QString &program, const QStringList &arguments) override
    {
        // Just the first argument is kept: {"reboot"} for systemctl gives "systemctl reboot", and
        // a user or session name after it is dropped, so the expected text is the same on any
        // machine. value(0) yields an empty text when there are no arguments.
        commands << program + u' ' + arguments.value(0);
        return result;
    }
    qint64 startDetached(const QString &, const QStringList &) override { return 0; }
};

class UnattendedRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The default locale belongs to the whole process. It is saved here for TearDown and then
        // fixed, because the expected log lines hold dates in the British form, day first.
        m_savedLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        // The runner is installed for the whole process but lives in this fixture, so TearDown has
        // to take it out before the fixture is destroyed.
        sys::setSessionCommandRunner(&m_session);
        m_files.IniName = path("KvStarter.ini");
        m_files.LogName = path("KvStarter.log");
        m_env.KvPath = QStringLiteral("/opt/kv/kelvex");
        m_env.Header = QStringLiteral("KvStarter - 64-bit (Version 6.0.0)");
        m_env.ProgVersName = QStringLiteral("KvStarter (Version 6.0)");
        m_env.LogDir = m_dir.path() + u'/';
        // A fixed clock keeps the times in the log block predictable. The markers of broken runs
        // in the tests below carry earlier times of the same night.
        m_env.Now = [] { return QDateTime(QDate(2026, 3, 1), QTime(2, 0)); };
        m_env.LogRetryPause = 10;
        // No window list: "term" ends nothing of the machine the tests run on.
        m_env.Display.clear();
        m_env.Wayland = false;
        // Without Force, CheckForce returns false and run() would fail its check.
        m_options.Force = true;
        m_options.WriteLog = true;
        m_mailer.TempDir = m_dir.path();
    }
    void TearDown() override
    {
        sys::setSessionCommandRunner(nullptr);
        // A test's ScriptedDialogService is a local of the test body and is already destroyed at
        // this point, so the pointer must be dropped before anything could ask through it.
        setDialogService(nullptr);
        QLocale::setDefault(m_savedLocale);
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Creates the task file, so the task exists when it is run. Use path() instead for a task
    // whose file should be absent.
    QString task(const QString &name)
    {
        kvtest::writeFile(path(name), "task");
        return path(name);
    }
    // Adds a group that can run with nobody present: its password is stored and it does not
    // prompt. The password's text is also what the log is searched for later. The reference
    // returned is to the group now owned by the settings.
    TTaskProperties &group(const QString &name, const QString &user, bool parallel, const QStringList &tasks)
    {
        auto g = std::make_unique<TTaskProperties>(name);
        g->User = user;
        g->PwdPrompt = false;
        g->Pwd = QStringLiteral("secret");
        g->ParProc = parallel;
        for (const QString &t : tasks)
            g->AddTask(task(t), true);
        return m_settings.Groups.Add(std::move(g));
    }
    // Performs one whole run and returns its exit code; m_log then holds the lines of this run
    // alone. The log file, the launcher's starts and the session commands go on growing from call
    // to call.
    int run()
    {
        TUnattendedRun r(m_options, m_settings, m_files, m_env, m_launcher, m_mailer);
        EXPECT_TRUE(r.CheckForce());
        m_log = r.LogList();
        return r.ExitCode();
    }

    QTemporaryDir m_dir;
    QLocale m_savedLocale;
    RecordingSessionRunner m_session;
    TStarterOptions m_options;
    TStarterSettings m_settings;
    TStarterFiles m_files;
    TUnattendedEnvironment m_env;
    RecordingLauncher m_launcher;
    TmMailer m_mailer;
    QStringList m_log;
};

TEST_F(UnattendedRunTest, LogBlockAsTheGoldenFile)
{
    group("Nightly", "backup", false, {"a.buj"});
    // This task is switched off, and its file is never created.
    m_settings.Groups[0].AddTask(path("b.buj"), false);
    group("Weekly", "OFFICE\\backup", true, {"c.buj", "d.buj"});
    // Three cases in one list: a known group, an unknown one, and "weekly", which differs from the
    // group's name in case.
    m_options.ConfigList = QStringLiteral("Nightly,Missing,weekly");
    m_options.LogOffMode = dmRestart;
    m_options.TermProgs = true;
    // One of the two tasks of the parallel group ends with code 4, the other with 0.
    m_launcher.exitCodeFor = [](const QString &cmd) { return cmd.contains("d.buj") ? 4 : 0; };
    EXPECT_EQ(run(), 4);
    const QByteArray golden = kvtest::readFile(KV_TEST_SOURCE_DIR "/data/unattended-block.txt");
    // The temporary folder has a new name each time, so the golden file carries a mark in its
    // place.
    EXPECT_EQ(QString::fromUtf8(kvtest::readFile(m_files.LogName)),
              QString::fromUtf8(golden).replace("%DIR%", m_dir.path()));
    // In Qt's flags the last two hex digits belong to group and other: 0x6600 & 0x0077 is 0, while
    // a group-readable 0x6640 would leave 0x0040.
    EXPECT_EQ(QFile::permissions(m_files.LogName) & 0x0077, 0) << "no one but the owner reads the log";
    EXPECT_EQ(m_session.commands, QStringList{"systemctl reboot"});
    EXPECT_FALSE(kvtest::readFile(m_files.LogName).contains("secret"));

    // A second run appends its block.
    m_options.LogOffMode = dmNone;
    m_options.TermProgs = false;
    m_options.ConfigList = QStringLiteral("Nightly");
    EXPECT_EQ(run(), 0);
    // One line feed ends the last line and the second makes the blank line that separates the
    // blocks.
    EXPECT_TRUE(QString::fromUtf8(kvtest::readFile(m_files.LogName)).endsWith(m_log.join('\n') + "\n\n"));
    EXPECT_EQ(kvtest::readFile(m_files.LogName).count("KvStarter - 64-bit"), 2);
}

// Without a window list (no display, a Wayland session) "term" ends nothing; the run says so
// and goes on, without counting it as an error.
TEST_F(UnattendedRunTest, TermWithoutAWindowListIsAWarningOnly)
{
    group("Nightly", "backup", false, {"a.buj"});
    m_options.ConfigList = QStringLiteral("Nightly");
    m_options.TermProgs = true;
    for (const bool wayland : {false, true}) {
        SCOPED_TRACE(wayland ? "Wayland" : "no display");
        m_env.Wayland = wayland;
        // A Wayland session can have an X display set too, so the second round gives one and still
        // expects no window list to be used.
        m_env.Display = wayland ? QStringLiteral(":0") : QString();
        EXPECT_EQ(run(), 0);
        // Index 2 is the line right after the header and the start line, before the first group.
        EXPECT_EQ(m_log.value(2), "      Other programs cannot be terminated on this system: they keep running");
        // The launcher is not cleared between the rounds, so its list grows from one start to two.
        EXPECT_EQ(m_launcher.starts.size(), wayland ? 2 : 1);
    }
}

TEST_F(UnattendedRunTest, TheBlockIsInTheLogBeforeEachStart)
{
    group("Nightly", "backup", false, {"a.buj", "b.buj"});
    m_options.ConfigList = QStringLiteral("Nightly");
    QStringList seen;
    // RecordingLauncher calls this before it creates the process, so the log is read as it stands
    // on disk at the moment of the start.
    m_launcher.exitCodeFor = [&](const QString &) {
        seen << QString::fromUtf8(kvtest::readFile(m_files.LogName));
        return 0;
    };
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0], m_log.mid(0, 4).join('\n') + '\n') << "header, start, group and the task being started";
    // Exactly one line more than at the first start.
    EXPECT_EQ(seen[1], m_log.mid(0, 5).join('\n') + '\n');
    // The blank line at the end arrives with the end of the block; during the run the file ended
    // with a single line feed.
    EXPECT_EQ(QString::fromUtf8(kvtest::readFile(m_files.LogName)), m_log.join('\n') + "\n\n");
    EXPECT_TRUE(QDir(m_dir.path()).entryList({"*.run"}, QDir::Files).isEmpty()) << "the run's marker is gone";
}

TEST_F(UnattendedRunTest, ARunThatWasEndedBeforeItsEndIsReportedByTheNext)
{
    group("Nightly", "backup", false, {"a.buj"});
    m_options.ConfigList = QStringLiteral("Nightly");
    // The marker of a killed run, and that of a run still going on (held); both the user's own.
    kvtest::writeFile(path("KvStarter-4242.run"), "01/03/2026 01:00:00\n4242\n");
    // Without the owner-only mode the marker would be ignored, as the next test shows.
    QFile::setPermissions(path("KvStarter-4242.run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Holding the lock is what makes the second marker count as a run still going on, whatever
    // process number is written in it.
    sys::LockMarker running;
    ASSERT_EQ(running.create(path("KvStarter-4343.run"), "01/03/2026 01:30:00\n4343\n", 1, 0600),
              sys::LockMarker::CreateResult::Created);
    bool markedWhileRunning = false;
    m_launcher.exitCodeFor = [&](const QString &) {
        // Two markers are expected while the task starts: the held 4343 and the one of this run.
        // The broken 4242 has been taken away by then.
        markedWhileRunning = QDir(m_dir.path()).entryList({"KvStarter-*.run"}, QDir::Files).size() == 2;
        return 0;
    };
    EXPECT_EQ(run(), 4) << "the broken run counts as an error of this one";
    EXPECT_TRUE(markedWhileRunning) << "its own marker while the run lasts";
    EXPECT_TRUE(m_log.contains("  *** The run started 01/03/2026 01:00:00 was ended before it finished (process 4242)"))
        << m_log.join('\n').toStdString();
    EXPECT_FALSE(m_log.join('\n').contains("process 4343")) << "a run that still holds its marker is not broken";
    // The run has removed its own marker and the broken one, but must leave the held one alone.
    EXPECT_EQ(QDir(m_dir.path()).entryList({"KvStarter-*.run"}, QDir::Files), QStringList{"KvStarter-4343.run"});
    running.close();
    // Closing released the lock but left the file, so the marker now looks like that of a run that
    // was ended, and it is reported.
    EXPECT_EQ(run(), 4);
    EXPECT_TRUE(m_log.join('\n').contains("(process 4343)"));
    EXPECT_EQ(run(), 0) << "reported once";
}

// Only a marker that is the user's alone tells of a broken run, and only its start time and
// process reach the log, the error line and the mail; what else a marker holds is not ours.
TEST_F(UnattendedRunTest, OnlyOwnMarkersCountAndOnlyTheirTimeAndProcessAreShown)
{
    group("Nightly", "backup", false, {"a.buj"});
    m_options.ConfigList = QStringLiteral("Nightly");
    // Giving a file to another account takes root, so the last row is left out for anyone else.
    const bool root = ::geteuid() == 0;
    const struct {
        const char *name;
        QByteArray text;
        QFileDevice::Permissions mode;
        bool nobodysOwn;  // root only: the file belongs to nobody
        const char *reported;  // the error line, empty: none
    } rows[] = {
        {"own, ISO start time", "2026-03-01T01:15:00\n4242\n", QFileDevice::ReadOwner | QFileDevice::WriteOwner, false,
         "  *** The run started 01/03/2026 01:15:00 was ended before it finished (process 4242)"},
        {"own, words instead of a time", "the backup disk FAILED, call 555-0100\n4242\n",
         QFileDevice::ReadOwner | QFileDevice::WriteOwner, false,
         "  *** The run started 01/03/2026 00:30:00 was ended before it finished (process 4242)"},
        {"readable and writable by others", "2026-03-01T01:15:00\n4242\n", QFileDevice::Permissions(0x6666), false, ""},
        {"another account's", "the backup disk FAILED, call 555-0100\n4242\n",
         QFileDevice::ReadOwner | QFileDevice::WriteOwner, true, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        if (r.nobodysOwn && !root)
            continue;
        const QString marker = path("KvStarter-4242.run");
        kvtest::writeFile(marker, r.text);
        QFile::setPermissions(marker, r.mode);
        // The words-instead-of-a-time marker shows when it was written.
        const QDateTime written(QDate(2026, 3, 1), QTime(0, 30));
        QFile touched(marker);
        // Set after the text was written, because writing would move the modification time to the
        // present. setFileTime needs the file to be open.
        ASSERT_TRUE(touched.open(QIODevice::ReadWrite) && touched.setFileTime(written, QFileDevice::FileModificationTime));
        touched.close();
        if (r.nobodysOwn) {
            // Group 0 has no rights through the mode, so ownership is the one thing that sets this
            // row apart from the accepted ones.
            ASSERT_EQ(::chown(QFile::encodeName(marker).constData(), ::getpwnam("nobody")->pw_uid, 0), 0);
        }
        const bool reported = *r.reported != 0;
        EXPECT_EQ(run(), reported ? 4 : 0) << m_log.join('\n').toStdString();
        EXPECT_EQ(m_log.filter("The run started").join('\n'), QString::fromUtf8(r.reported));
        // The runs of all rows append to one log, so this also catches text that an earlier row
        // let through.
        EXPECT_FALSE(kvtest::readFile(m_files.LogName).contains("FAILED"));
        EXPECT_EQ(QFile::exists(marker), !reported) << "only the user's own markers are taken away";
        // An ignored marker is still there and would otherwise be found by the next row; for a
        // reported one this does nothing.
        QFile::remove(marker);
    }
}

// In a settings folder others may add files to, the run's marker lies in the user's private
// runtime folder; beside a log of a private folder it stays, where it outlives a restart.
TEST_F(UnattendedRunTest, MarkerFolderByWhoMayAddFilesBesideTheLog)
{
    group("Nightly", "backup", false, {"a.buj"});
    m_options.ConfigList = QStringLiteral("Nightly");
    // The variable is process-wide and the rows change it, so its value is kept for the tests that
    // follow.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(QDir().mkpath(path("run")) && QDir().mkpath(path("shared")));
    QFile::setPermissions(path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // With the sticky bit everyone may add files here but not remove those of others, which is the
    // case that sends the marker elsewhere.
    ASSERT_EQ(::chmod(QFile::encodeName(path("shared")).constData(), 01777), 0);
    const struct {
        const char *name;
        QString logDir;
        bool runtime;
        QString markerDir;
    } rows[] = {
        {"private folder", m_dir.path(), true, m_dir.path()},
        {"sticky shared folder", path("shared"), true, path("run")},
        {"sticky shared folder, no runtime folder", path("shared"), false, path("shared")},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        if (r.runtime)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path("run")));
        else
            qunsetenv("XDG_RUNTIME_DIR");
        // Just the log moves from row to row; the ini file stays in the private folder. The
        // marker's place therefore follows the log's folder.
        m_files.LogName = r.logDir + "/KvStarter.log";
        QStringList markers;
        // The marker exists only during the run, so the folders are searched at the moment the
        // group's single task starts. Looking in all three also reveals a second marker or one in
        // the wrong place.
        m_launcher.exitCodeFor = [&](const QString &) {
            for (const QString &dir : {m_dir.path(), path("run"), path("shared")})
                for (const QString &name : QDir(dir).entryList({"KvStarter-*.run"}, QDir::Files))
                    markers << dir + u'/' + name;
            return 0;
        };
        EXPECT_EQ(run(), 0) << m_log.join('\n').toStdString();
        // The run takes place inside the test program, so the marker carries this program's
        // process number.
        EXPECT_EQ(markers, QStringList{r.markerDir + "/KvStarter-" + QString::number(QCoreApplication::applicationPid()) + ".run"});
    }
    qputenv("XDG_RUNTIME_DIR", saved);
}

TEST_F(UnattendedRunTest, EndActionsAndTheLockScreen)
{
    // An empty line means that the block closes with the usual "End" line, as it does for
    // dmPowerOff although the machine goes off. In the last row both an end mode and a suspend
    // mode are set: the shutdown wins and no suspend follows. Locking comes before the end action.
    const struct {
        TDownMode end;
        TSuspendMode suspend;
        bool lock;
        const char *line;
        QStringList commands;
    } rows[] = {
        {dmNone, smNone, false, "", {}},
        {dmShutdown, smNone, false, "  ==> The system will be shut down!", {"systemctl poweroff"}},
        {dmPowerOff, smNone, false, "", {"systemctl poweroff"}},
        {dmRestart, smNone, false, "  ==> The system will be restarted!", {"systemctl reboot"}},
        {dmLogOff, smNone, false, "  ==> The user will be logged off!", {"loginctl terminate-user"}},
        {dmNone, smStandby, false, "  ==> The system will enter the standby state!", {"systemctl suspend"}},
        {dmNone, smHibernate, true, "  ==> The system will enter the hibernate state!",
         {"loginctl lock-session", "systemctl hibernate"}},
        {dmShutdown, smStandby, true, "  ==> The system will be shut down!", {"loginctl lock-session", "systemctl poweroff"}},
    };
    // The commands must not depend on the session in which the tests happen to run; the logoff row
    // expects terminate-user.
    qunsetenv("XDG_SESSION_ID");
    group("Nightly", "backup", false, {"a.buj"});
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        // The recorder keeps its list between runs, so each row starts with an empty one.
        m_session.commands.clear();
        m_options.ConfigList = QStringLiteral("Nightly");
        m_options.LogOffMode = r.end;
        m_options.SuspendMode = r.suspend;
        m_options.FLockScreen = r.lock;
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(m_session.commands, r.commands);
        EXPECT_TRUE(m_log.last().startsWith("  ==> ")) << m_log.last().toStdString();
        if (*r.line)
            EXPECT_EQ(m_log.last(), QString::fromUtf8(r.line));
        else
            EXPECT_TRUE(m_log.last().startsWith("  ==> End: "));
    }
}

TEST_F(UnattendedRunTest, CancelledAndUnansweredQuestions)
{
    group("Nightly", "backup", false, {"a.buj"});
    group("Weekly", "backup", false, {"b.buj"});
    // Nightly now asks for its password while Weekly keeps its stored one, so the two groups react
    // differently when nobody answers.
    m_settings.Groups[0].PwdPrompt = true;
    ScriptedDialogService dialogs;
    setDialogService(&dialogs);
    m_options.ConfigList = QStringLiteral("Nightly,Weekly");

    // The choice of the action cancelled: nothing runs, nothing is logged.
    m_env.CanAsk = true;
    m_options.ActPrompt = true;
    dialogs.answer(-1);
    // Cancelling at this point ends the run before the block is begun, which is why not even the
    // log file exists.
    EXPECT_EQ(run(), 5);
    EXPECT_FALSE(QFile::exists(m_files.LogName));
    EXPECT_TRUE(m_launcher.starts.isEmpty());

    // The password prompt cancelled: the loop ends, the block is written.
    dialogs.answer(1 | 0x100);  // "Backup + Standby" with terminate
    // Nightly comes first in the list, so cancelling its prompt also keeps Weekly from starting.
    dialogs.answerPassword(mrCancel);
    EXPECT_EQ(run(), 5);
    EXPECT_TRUE(m_log.contains("  *** Canceled by user"));
    EXPECT_TRUE(m_launcher.starts.isEmpty());
    EXPECT_TRUE(QFile::exists(m_files.LogName));
    // The standby chosen in the first dialog is still carried out after the cancelled prompt.
    EXPECT_EQ(m_session.commands, QStringList{"systemctl suspend"});

    // No one to answer: "Only backup" with a line, the prompting group fails, the next one runs.
    m_env.CanAsk = false;
    m_session.commands.clear();
    // The answer given in the dialog was stored in the shared options. Without this reset, and
    // that of TermProgs, the next run would suspend although nobody chose it.
    m_options.SuspendMode = smNone;
    m_options.TermProgs = false;
    EXPECT_EQ(run(), 4);
    EXPECT_EQ(m_log[2], "      No one can choose the action after the backups: only the backups run");
    EXPECT_TRUE(m_log.contains("  *** No one can enter the password for user \"backup\" of group \"Nightly\""));
    // No start was recorded in the two cancelled runs, so this one is Weekly's: a group that fails
    // for lack of a password does not stop the list.
    ASSERT_EQ(m_launcher.starts.size(), 1);
    EXPECT_TRUE(m_launcher.starts[0].cmdLine.endsWith("b.buj"));
    EXPECT_TRUE(m_session.commands.isEmpty());
}

TEST_F(UnattendedRunTest, ForceWithoutAGroupAndAMissingMainProgram)
{
    // With Force set, an empty list is not taken as "nothing to do": it is reported as an unknown
    // group with an empty name and counts as an error.
    m_options.ConfigList.clear();
    EXPECT_EQ(run(), 4);
    EXPECT_TRUE(m_log.contains("  *** Unknown group: "));

    ScriptedDialogService dialogs;
    setDialogService(&dialogs);
    m_env.KvPath.clear();
    // Built by hand because the outcome here is a dialog and the return value, not the log or exit
    // code that run() collects.
    TUnattendedRun r(m_options, m_settings, m_files, m_env, m_launcher, m_mailer);
    // Still true: a forced start has been dealt with even when the main program is not found.
    EXPECT_TRUE(r.CheckForce());
    ASSERT_EQ(dialogs.calls().size(), 1);
    EXPECT_EQ(dialogs.calls()[0].message.Text, "\"kelvex\" not found on this system!");
    m_options.Force = false;
    TUnattendedRun interactive(m_options, m_settings, m_files, m_env, m_launcher, m_mailer);
    // False tells the caller that this was no forced start, so no unattended run was made.
    EXPECT_FALSE(interactive.CheckForce());
}

TEST_F(UnattendedRunTest, LogThatCannotBeWrittenCostsTwoAttempts)
{
    group("Nightly", "backup", false, {"a.buj"});
    m_options.ConfigList = QStringLiteral("Nightly");
    ASSERT_TRUE(QDir().mkpath(m_files.LogName));  // a folder in the log's place
    // The backup itself went well, and a log that cannot be written does not count as an error.
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(QFileInfo(m_files.LogName).isDir());
    EXPECT_FALSE(m_options.WriteLog) << "the run knows that it wrote no block";
}

TEST_F(UnattendedRunTest, FailedEndActionsAreShown)
{
    group("Nightly", "backup", false, {"a.buj"});
    m_options.ConfigList = QStringLiteral("Nightly");
    // From here on every session command reports exit code 1.
    m_session.result = 1;
    ScriptedDialogService dialogs;
    setDialogService(&dialogs);
    m_options.LogOffMode = dmShutdown;
    // The end action comes after the errors were counted, so its failure is shown in a dialog but
    // leaves the exit code at 0.
    EXPECT_EQ(run(), 0);
    m_options.LogOffMode = dmNone;
    m_options.SuspendMode = smHibernate;
    EXPECT_EQ(run(), 0);
    // One dialog for each of the two runs. The shutdown message names the exit code, the one for
    // suspending just says that the command failed.
    ASSERT_EQ(dialogs.calls().size(), 2);
    EXPECT_EQ(dialogs.calls()[0].message.Text,
              "  *** Error on shutting down or logging off!\n\"systemctl poweroff\" ended with exit code 1.");
    EXPECT_EQ(dialogs.calls()[1].message.Text.toStdString(),
              "  *** Error on suspending system!\n\"systemctl hibernate\" failed.");
}

// Adds a local SMTP sink and complete mail settings to the fixture. The port is left to the tests,
// because it is known only once the sink has been started.
class ErrorMailTest : public UnattendedRunTest
{
protected:
    void SetUp() override
    {
        // Stands before the base SetUp, so nothing has been installed if the test ends here.
        // TearDown runs even then; m_savedLocale holds the default locale from its construction,
        // so restoring it changes nothing.
        KV_REQUIRE_SMTP_SINK();
        UnattendedRunTest::SetUp();
        group("Nightly", "backup", false, {"a.buj"});
        kv::starter::TMailData &m = m_settings.MailData;
        m.SMTP = QStringLiteral("127.0.0.1");
        m.Recipients = QStringLiteral("admin@example.org, ops@example.org");
        m.Enabled = true;
        m_options.ConfigList = QStringLiteral("Nightly");
    }
    kvtest::SmtpSink m_sink;
};

TEST_F(ErrorMailTest, SentOnlyWhenErrorsWereCounted)
{
    ASSERT_TRUE(m_sink.start());
    m_settings.MailData.Port = m_sink.port();
    m_settings.MailData.Sender = QStringLiteral("Backup Robot");
    m_settings.MailData.ReplyTo = QStringLiteral("robot@example.org");
    // An empty subject falls back to the standard one, which is checked below.
    m_settings.MailData.Subject.clear();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(m_sink.messageCount(), 0) << "no errors, no mail";

    m_launcher.exitCodeFor = [](const QString &) { return 4; };
    EXPECT_EQ(run(), 4);
    // The sink may take the message in after run() has returned, hence the wait with a limit.
    ASSERT_TRUE(kvtest::waitUntil([&] { return m_sink.messageCount() == 1; }, 20000));
    const QJsonObject mail = m_sink.parsed(1);
    EXPECT_EQ(mail["subject"].toString(), "KvStarter error report");
    // The sender setting is only a name here, so the address is taken from the reply address and
    // the two are joined.
    EXPECT_EQ(mail["from"].toString(), "Backup Robot <robot@example.org>");
    EXPECT_EQ(mail["sender"].toString(), "robot@example.org");
    EXPECT_EQ(mail["reply-to"].toString(), "robot@example.org");
    EXPECT_EQ(mail["user-agent"].toString(), "KvStarter (Version 6.0)");
    const QString body = mail["parts"].toArray()[0].toObject()["text"].toString();
    EXPECT_TRUE(body.startsWith("KvStarter error report - 1 error:")) << body.toStdString();
    EXPECT_TRUE(body.contains("  *** Error reported by Kelvane: Errors during backup!")) << body.toStdString();
    EXPECT_TRUE(body.contains("  ->  Backup group: Nightly - User name: backup"));

    // Now the sender is itself an address, so it cannot serve as the name, and "KvStarter" takes
    // that place.
    m_settings.MailData.Sender = QStringLiteral("robot@example.org");
    m_settings.MailData.Subject = QStringLiteral("Backups failed");
    EXPECT_EQ(run(), 4);
    // The sink counts on from the first mail, so this one is number 2.
    ASSERT_TRUE(kvtest::waitUntil([&] { return m_sink.messageCount() == 2; }, 20000));
    EXPECT_EQ(m_sink.parsed(2)["from"].toString(), "KvStarter <robot@example.org>");
    EXPECT_EQ(m_sink.parsed(2)["subject"].toString(), "Backups failed");
}

// The settings as a new user has them (a sender name without an address, no reply address): the
// mail still goes out from an address, this account's own, as relays and filters want one.
TEST_F(ErrorMailTest, WithoutASenderAddressTheMailComesFromTheUsersOwn)
{
    ASSERT_TRUE(m_sink.start());
    m_settings.MailData.Port = m_sink.port();
    m_settings.MailData.Sender = QStringLiteral("KvStarter");
    m_settings.MailData.ReplyTo.clear();
    m_launcher.exitCodeFor = [](const QString &) { return 4; };
    EXPECT_EQ(run(), 4);
    ASSERT_TRUE(kvtest::waitUntil([&] { return m_sink.messageCount() == 1; }, 20000));
    const QString own = kv::starter::OwnMailAddress();
    // The expected value comes from the same function the run relies on, so its form is checked
    // first: an empty result or one without a user part would make the comparisons below
    // worthless.
    ASSERT_TRUE(own.contains(u'@') && !own.startsWith(u'@')) << own.toStdString();
    // The envelope sender is given to the server apart from the header, so both are checked.
    EXPECT_EQ(m_sink.envelope(1)["from"].toString(), own);
    EXPECT_EQ(m_sink.parsed(1)["from"].toString(), "KvStarter <" + own + ">");
}

TEST_F(ErrorMailTest, FailedDeliveryStandsInTheBlockAndOnStandardErrorAfterTheRunsOwnError)
{
    // The sink's port once the sink has stopped: nothing listens there.
    ASSERT_TRUE(m_sink.start());
    m_settings.MailData.Port = m_sink.port();
    m_sink.stop();
    m_launcher.exitCodeFor = [](const QString &) { return 4; };
    // Capturing has to begin before the run, as the errors are printed while it lasts.
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(), 4);
    const QString said = QString::fromStdString(testing::internal::GetCapturedStderr());
    const QString log = QString::fromUtf8(kvtest::readFile(m_files.LogName));
    const qsizetype failure = log.indexOf("  *** The error mail could not be sent: ");
    EXPECT_GE(failure, 0) << log.toStdString();
    // The mail is tried before the block is closed, so its failure can still be written above the
    // "End" line.
    EXPECT_LT(failure, log.indexOf("  ==> End: "));
    const qsizetype own = said.indexOf("Error reported by Kelvane: Errors during backup!");
    const qsizetype mail = said.indexOf(QString("The error mail could not be sent: "));
    // The failed backup and the failed mail are counted as two errors, while the exit code stays
    // 4.
    EXPECT_TRUE(said.startsWith("KvStarter: 2 errors: ")) << said.toStdString();
    EXPECT_GE(own, 0) << said.toStdString();
    EXPECT_GT(mail, own) << "the run's own failure comes first, then the mail's\n" << said.toStdString();
    // Both errors share one line, so the only line feed is the one at its end.
    EXPECT_EQ(said.count(u'\n'), 1) << said.toStdString();
}

} // namespace
