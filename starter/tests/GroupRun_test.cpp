/*
 * Checks how a group of backup tasks is turned into starts of the main program: the options, the
 * account and password, the order of the starts and the lines left in the log. A recording
 * launcher takes the place of real processes and returns the exit codes a test chooses, while a
 * scripted dialog service answers the password prompts and keeps the boxes shown. The fixture's
 * tests fill a TTaskProperties, call RunGroup and compare the recorded starts with LogList and
 * ErrCount. These add up over several calls on the same run, so a test that calls it again has to
 * clear them or count on from the earlier result.
 */
#include "starter/GroupRun.h"

#include "foundation/program/KvTexts.h"
#include "foundation/run/ScriptedDialogService.h"
#include "starter/tests/RecordingLauncher.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iterator>

using namespace kv;
using namespace kv::starter;

namespace {

using kvtest::RecordingLauncher;

// Members are built in the order they are declared, so the launcher has to stand before the run
// that is constructed with it.
class GroupRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        setDialogService(&m_dialogs);
        m_run.StartPause = 0;
    }
    // The service is installed by pointer and belongs to the fixture, so it is taken out before
    // the fixture is destroyed.
    void TearDown() override { setDialogService(nullptr); }

    // Writes a real file, because a full path that does not exist is logged as "Task not found"
    // and never started.
    QString task(const QString &name)
    {
        const QString file = m_dir.filePath(name);
        kvtest::writeFile(file, "task");
        return file;
    }

    QTemporaryDir m_dir;
    ScriptedDialogService m_dialogs;
    RecordingLauncher m_launcher;
    // The blank in the program path makes the quoting of the command line part of the tests.
    TGroupRun m_run{QStringLiteral("/opt/kv dir/kelvex"), QString(), m_launcher};
};

// Covers the text form of the options. An option with a blank in its value is quoted as a whole,
// as in "-ini:/home/u/alt dir/", and not just its value.
TEST(MakeCommandLine, OptionsInOrder)
{
    RecordingLauncher launcher;
    struct Row {
        int status;
        bool noSplash, sound, runAs;
        const char *logDir, *iniPath, *expected;
    };
    // Status 0 to 4 give quiet, delay, wait, error and silent. The unknown status 9 falls back to
    // delay as well, but without the -wait:5 seen with status 1. Sound switched off adds -nosound,
    // noSplash adds -hide and runAs adds -elevate; an empty folder adds nothing.
    const Row rows[] = {
        {1, false, false, false, "/var/log/kv", "",
         "/opt/kv/kelvex -startapp:kvstarter -prompt:delay -logdir:/var/log/kv -nosound -wait:5 -force -noaction"},
        {0, true, true, false, "", "/home/u/alt dir/",
         "/opt/kv/kelvex -startapp:kvstarter -prompt:quiet \"-ini:/home/u/alt dir/\" -hide -force -noaction"},
        {2, false, true, true, "", "", "/opt/kv/kelvex -startapp:kvstarter -prompt:wait -elevate -force -noaction"},
        {3, false, true, false, "/l b", "",
         "/opt/kv/kelvex -startapp:kvstarter -prompt:error \"-logdir:/l b\" -wait:5 -force -noaction"},
        {4, false, true, false, "", "", "/opt/kv/kelvex -startapp:kvstarter -prompt:silent -force -noaction"},
        {9, false, true, false, "", "", "/opt/kv/kelvex -startapp:kvstarter -prompt:delay -force -noaction"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.expected);
        TGroupRun run(QStringLiteral("/opt/kv/kelvex"), QString::fromUtf8(r.iniPath), launcher);
        TTaskProperties g(QStringLiteral("G"));
        g.Status = r.status;
        g.NoSplash = r.noSplash;
        g.PlaySound = r.sound;
        g.RunAs = r.runAs;
        g.AltLogDir = QString::fromUtf8(r.logDir);
        EXPECT_EQ(run.MakeCommandLine(g), QString::fromUtf8(r.expected));
    }
    TGroupRun blank(QStringLiteral("/opt/kv dir/kelvex"), QString(), launcher);
    EXPECT_TRUE(blank.MakeCommandLine(TTaskProperties(QStringLiteral("G"))).startsWith("\"/opt/kv dir/kelvex\" -startapp"));
}

// The split is at the first backslash, so "A\b\c" gives domain "A" and name "b\c". A name with @
// stays whole and leaves the domain empty.
TEST(SplitAccount, DomainOnlyBeforeABackslash)
{
    const struct {
        const char *user, *domain, *name;
    } rows[] = {{"OFFICE\\alice", "OFFICE", "alice"}, {"bob@office.example", "", "bob@office.example"},
                {"carol", "", "carol"}, {"A\\b\\c", "A", "b\\c"}};
    for (const auto &r : rows) {
        QString domain, name;
        SplitAccount(QString::fromUtf8(r.user), domain, name);
        EXPECT_EQ(domain, QString::fromUtf8(r.domain)) << r.user;
        EXPECT_EQ(name, QString::fromUtf8(r.name)) << r.user;
    }
}

// Instance number and delay come from the place in the list, with unticked entries counted. The
// third entry is the second one started, yet it gets -xinst:3 and a delay of 2 x 10 = 20; the
// first has no -delay at all.
TEST_F(GroupRunTest, ParallelEntriesGetTheirInstanceAndDelay)
{
    TTaskProperties g(QStringLiteral("Par"));
    g.User = QStringLiteral("OFFICE\\backup");
    g.PwdPrompt = false;
    g.Pwd = QStringLiteral("pw");
    g.ParProc = true;
    g.StartDelay = 10;
    g.AddTask(task("a.buj"), true);
    g.AddTask(task("b.buj"), false);
    g.AddTask(task("c d.buj"), true);
    // Lets the third entry alone fail, found by its instance number.
    m_launcher.exitCodeFor = [](const QString &cmd) { return cmd.contains("xinst:3") ? 4 : 0; };
    ASSERT_TRUE(m_run.RunGroup(g, false));
    ASSERT_EQ(m_launcher.starts.size(), 2);
    const QString base = m_run.MakeCommandLine(g);
    EXPECT_EQ(m_launcher.starts[0].cmdLine, base + " -xinst:1 " + m_dir.filePath("a.buj"));
    EXPECT_EQ(m_launcher.starts[1].cmdLine, base + " -delay:20 -xinst:3 \"" + m_dir.filePath("c d.buj") + "\"");
    EXPECT_EQ(m_launcher.starts[0].domain, "OFFICE");
    EXPECT_EQ(m_launcher.starts[0].user, "backup");
    EXPECT_EQ(m_launcher.starts[0].password, "pw");
    EXPECT_EQ(m_run.ErrCount, 1);
    // Both task lines stand before the error, since parallel tasks are all started before a result
    // is reported. The error therefore has to name its task again.
    EXPECT_EQ(m_run.LogList, (QStringList{"      Backup task: " + m_dir.filePath("a.buj"),
                                          "      Backup task: " + m_dir.filePath("c d.buj"),
                                          "  *** Error reported by Kelvane: " + ExitCodeText(4) + " - Backup task: "
                                              + m_dir.filePath("c d.buj")}));
}

// The launcher turns down the task called refuse.buj but still records the attempt, hence two
// starts and one error.
TEST_F(GroupRunTest, AFailedStartLeavesTheOtherParallelTasksRunning)
{
    TTaskProperties g(QStringLiteral("Par"));
    g.PwdPrompt = false;
    g.Pwd = QStringLiteral("pw");
    g.ParProc = true;
    g.AddTask(task("refuse.buj"), true);
    g.AddTask(task("ok.buj"), true);
    ASSERT_TRUE(m_run.RunGroup(g, false));
    EXPECT_EQ(m_launcher.starts.size(), 2);
    EXPECT_EQ(m_run.ErrCount, 1);
    EXPECT_TRUE(m_run.LogList.contains(
        "  *** Error on starting Kelvane: The user name or password is incorrect"));
}

// In sequence each result is logged before the next start. ErrCount 2 is made up of exit code 4
// from the first task and the missing file, which is never started; the unticked task leaves no
// trace.
TEST_F(GroupRunTest, SequentialRunStartsTheTickedTasksOneAfterTheOtherAndNamesTheFailedOne)
{
    TTaskProperties g(QStringLiteral("Seq"));
    g.PwdPrompt = false;
    g.Pwd = QStringLiteral("pw");
    g.AddTask(task("a.buj"), true);
    g.AddTask(task("b.buj"), false);
    g.AddTask(task("c d.buj"), true);
    g.AddTask(m_dir.filePath("gone.buj"), true);
    m_launcher.exitCodeFor = [](const QString &cmd) { return cmd.endsWith("a.buj") ? 4 : 0; };
    QStringList logAtStart;
    // Copies the log as it stands just before each start, so that the order of logging and
    // starting can be checked below.
    m_run.BeforeStart = [&] { logAtStart << m_run.LogList.join('|'); };
    ASSERT_TRUE(m_run.RunGroup(g, false));
    ASSERT_EQ(m_launcher.starts.size(), 2);
    // A sequential start carries neither -xinst nor -delay, only the group's options and the task.
    EXPECT_EQ(m_launcher.starts[0].arguments, m_run.MakeArguments(g) + QStringList{m_dir.filePath("a.buj")});
    EXPECT_EQ(m_launcher.starts[1].arguments, m_run.MakeArguments(g) + QStringList{m_dir.filePath("c d.buj")});
    // The arguments hold the bare path; quotes appear only in the command line text.
    EXPECT_EQ(m_launcher.starts[1].cmdLine, m_run.MakeCommandLine(g) + " \"" + m_dir.filePath("c d.buj") + "\"");
    EXPECT_EQ(m_run.ErrCount, 2) << m_run.LogList.join('\n').toStdString();
    EXPECT_EQ(m_run.LogList,
              (QStringList{"      Backup task: " + m_dir.filePath("a.buj"),
                           "  *** Error reported by Kelvane: " + ExitCodeText(4) + " - Backup task: " + m_dir.filePath("a.buj"),
                           "      Backup task: " + m_dir.filePath("c d.buj"),
                           "  *** Task not found - Backup task: " + m_dir.filePath("gone.buj")}));
    // The log lines that lead up to a start are there before it.
    ASSERT_EQ(logAtStart.size(), 2);
    EXPECT_TRUE(logAtStart[1].endsWith("Backup task: " + m_dir.filePath("c d.buj")));
}

// Only a full path that is not there is reported by the starter; a relative name goes to the
// main program, which looks it up in its task folder as well.
TEST_F(GroupRunTest, ARelativeTaskNameIsLeftToTheMainProgram)
{
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel);
        TTaskProperties g(QStringLiteral("Bare"));
        g.PwdPrompt = false;
        g.Pwd = QStringLiteral("pw");
        g.ParProc = parallel;
        g.AddTask(QStringLiteral("kv-not-in-this-folder.buj"), true);
        g.AddTask(m_dir.filePath("gone.buj"), true);
        // Launcher and log are shared by both passes, so the second would otherwise see the starts
        // and lines of the first.
        m_launcher.starts.clear();
        m_run.LogList.clear();
        ASSERT_TRUE(m_run.RunGroup(g, false));
        ASSERT_EQ(m_launcher.starts.size(), 1);
        EXPECT_EQ(m_launcher.starts[0].arguments.last(), "kv-not-in-this-folder.buj");
        EXPECT_EQ(m_run.LogList.filter("Task not found"),
                  QStringList{"  *** Task not found - Backup task: " + m_dir.filePath("gone.buj")});
    }
}

// The counterpart of the parallel case: here the first refusal keeps the second task from
// starting, and the log line names the refused task. RunGroup still returns true, as the caller
// may go on with other groups.
TEST_F(GroupRunTest, ARefusedSequentialStartEndsTheGroup)
{
    TTaskProperties g(QStringLiteral("Seq"));
    g.PwdPrompt = false;
    g.Pwd = QStringLiteral("pw");
    g.AddTask(task("refuse.buj"), true);
    g.AddTask(task("ok.buj"), true);
    ASSERT_TRUE(m_run.RunGroup(g, false));
    EXPECT_EQ(m_launcher.starts.size(), 1) << "the account that refused one start refuses the next";
    EXPECT_EQ(m_run.LogList.last(), "  *** Error on starting Kelvane: The user name or password is incorrect"
                                    " - Backup task: " + m_dir.filePath("refuse.buj"));
}

// Whatever a task file is called, the main program gets it as one argument, after the options.
TEST_F(GroupRunTest, TaskFileNamesReachTheMainProgramAsOneArgument)
{
    // Quotes, backslashes before a quote, shell characters, double blanks and names that look like
    // options: each would be split or misread if the path went through a shell or were joined
    // without care.
    const char *names[] = {"we\"ird -logdir:x.buj", "back\\slash\\\" -ini:y.buj", "$HOME;touch pwned.buj",
                           "-force.buj", "it's \"q\" & $(id) `id`.buj", "two  blanks .buj"};
    for (const bool parallel : {false, true}) {
        TTaskProperties g(QStringLiteral("Names"));
        g.PwdPrompt = false;
        g.Pwd = QStringLiteral("pw");
        g.ParProc = parallel;
        for (const char *name : names)
            g.AddTask(task(QString::fromUtf8(name)), true);
        m_launcher.starts.clear();
        ASSERT_TRUE(m_run.RunGroup(g, false));
        ASSERT_EQ(m_launcher.starts.size(), int(std::size(names)));
        for (int j = 0; j < int(std::size(names)); ++j) {
            SCOPED_TRACE(names[j]);
            // The path has to be the last argument, unchanged. No -delay is expected, because the
            // group sets no StartDelay, and the instance number is the index plus one.
            QStringList expected = m_run.MakeArguments(g);
            if (parallel)
                expected << "-xinst:" + QString::number(j + 1);
            EXPECT_EQ(m_launcher.starts[j].arguments, expected << m_dir.filePath(QString::fromUtf8(names[j])));
        }
    }
}

// A name found in the current folder becomes a full path, and whatever remains must not begin like
// an option, with a dash or with a slash and an option name.
TEST(TaskArgument, AbsoluteAndNeverAnOption)
{
    QTemporaryDir here;
    // The current folder belongs to the whole process, so it is kept here and restored before the
    // temporary one is removed.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(here.path()));
    kvtest::writeFile(here.filePath("-x.buj"), "task");
    // Compared with currentPath() and not with here.path(), since the two can differ where the
    // temporary folder is reached through a symbolic link.
    EXPECT_EQ(TaskArgument("-x.buj"), QDir::currentPath() + "/-x.buj");
    // Not here: the main program looks it up in its task folder.
    EXPECT_EQ(TaskArgument("-y.buj"), "./-y.buj");
    // Does not begin with a dash, so it passes unchanged.
    EXPECT_EQ(TaskArgument("sub/y.buj"), "sub/y.buj");
    QDir::setCurrent(previous);
    EXPECT_EQ(TaskArgument("/home/u/-x.buj"), "/home/u/-x.buj");
    // A file directly below the root could be read as an option written with a slash. The second
    // slash prevents that, and on Linux the path still names the same file. With a folder in
    // between, as in "/a/ini:x.buj", nothing is added.
    EXPECT_EQ(TaskArgument("/force.buj"), "//force.buj");
    EXPECT_EQ(TaskArgument("/ini:x.buj"), "//ini:x.buj");
    EXPECT_EQ(TaskArgument("/a/ini:x.buj"), "/a/ini:x.buj");
}

// In an interactive run exit code 4 brings a box only with status 1. With 2, 3 and 4 it brings
// none, but another failure such as code 3 still does, and code 0 never needs one.
TEST_F(GroupRunTest, CodeFourNeedsNoBoxWhenTheStatusWindowShowedIt)
{
    const struct {
        int status;
        int exitCode;
        int boxes;
    } rows[] = {{1, 4, 1}, {2, 4, 0}, {3, 4, 0}, {4, 4, 0}, {2, 3, 1}, {2, 0, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.status * 10 + r.exitCode);
        // A new service for each row makes the count of its calls start at zero.
        ScriptedDialogService dialogs;
        setDialogService(&dialogs);
        TTaskProperties g(QStringLiteral("Seq"));
        g.PwdPrompt = false;
        g.Pwd = QStringLiteral("pw");
        g.Status = r.status;
        g.AddTask(task("a.buj"), true);
        m_launcher.exitCodeFor = [&](const QString &) { return r.exitCode; };
        ASSERT_TRUE(m_run.RunGroup(g, true));
        EXPECT_EQ(dialogs.calls().size(), r.boxes);
        EXPECT_EQ(m_run.ErrCount, 0) << "interactive errors are shown, not counted";
    }
    // The last row's service ended with the loop, so the fixture's own is put back.
    setDialogService(&m_dialogs);
}

// Goes through four cases on one run: a typed password, a cancelled prompt, no one to ask, and a
// start that needs no password. Starts and ErrCount carry over from one to the next.
TEST_F(GroupRunTest, PasswordIsAskedUnlessFixedAndNeverWaitedForWithoutAnyone)
{
    TTaskProperties g(QStringLiteral("Nightly"));
    g.User = QStringLiteral("backup");
    g.Pwd = QStringLiteral("stored");  // stored, but the prompt is on
    g.AddTask(task("a.buj"), true);
    // The answer is queued before the run. The typed password must win over the stored one,
    // because the prompt is on by default.
    m_dialogs.answerPassword(mrOk, QStringLiteral("typed"));
    ASSERT_TRUE(m_run.RunGroup(g, false));
    ASSERT_EQ(m_launcher.starts.size(), 1);
    EXPECT_EQ(m_launcher.starts[0].password, "typed");
    ASSERT_EQ(m_dialogs.calls().size(), 1);
    EXPECT_EQ(m_dialogs.calls()[0].password.Prompt,
              "Enter the password for user \"backup\"\nto start the the backups of group \"Nightly\"");

    // Cancelling is the case that returns false, and it neither starts a task nor counts as an
    // error.
    m_dialogs.answerPassword(mrCancel);
    EXPECT_FALSE(m_run.RunGroup(g, false)) << "a cancelled prompt stops the caller";
    EXPECT_EQ(m_launcher.starts.size(), 1);

    // With no one to ask, the group fails with a logged error instead of waiting, but the result
    // stays true so that the caller can go on.
    m_run.CanAsk = false;
    EXPECT_TRUE(m_run.RunGroup(g, false));
    EXPECT_EQ(m_launcher.starts.size(), 1);
    EXPECT_EQ(m_run.ErrCount, 1);
    EXPECT_EQ(m_run.LogList.last(), "  *** No one can enter the password for user \"backup\" of group \"Nightly\"");

    // Where the start takes no password (root, a sudo rule), none is asked or handed on.
    m_launcher.needsPassword = false;
    // CanAsk is still false here, yet the group starts: the question does not arise when the
    // launcher needs no password. ErrCount stays at the 1 from before.
    EXPECT_TRUE(m_run.RunGroup(g, false));
    ASSERT_EQ(m_launcher.starts.size(), 2);
    EXPECT_EQ(m_launcher.starts[1].password, "");
    EXPECT_EQ(m_run.ErrCount, 1);
}

// A group without entries is an error, while one whose entries are all unticked is not.
TEST_F(GroupRunTest, EmptyGroupsAndUntickedOnes)
{
    TTaskProperties empty(QStringLiteral("Empty"));
    ASSERT_TRUE(m_run.RunGroup(empty, false));
    EXPECT_EQ(m_run.LogList, QStringList{"  *** No backup tasks specified!"});
    EXPECT_EQ(m_run.ErrCount, 1);

    TTaskProperties unticked(QStringLiteral("Off"));
    unticked.PwdPrompt = false;
    unticked.Pwd = QStringLiteral("pw");
    unticked.AddTask(task("a.buj"), false);
    unticked.ParProc = true;
    ASSERT_TRUE(m_run.RunGroup(unticked, false));
    EXPECT_TRUE(m_launcher.starts.isEmpty()) << "parallel: nothing to start";
    // The same group run in sequence starts the main program once, with no task behind the
    // options.
    unticked.ParProc = false;
    ASSERT_TRUE(m_run.RunGroup(unticked, false));
    ASSERT_EQ(m_launcher.starts.size(), 1) << "sequential: the options alone";
    EXPECT_EQ(m_launcher.starts[0].arguments, m_run.MakeArguments(unticked));
}

} // namespace
