// The real kelvex program on the console: what it prints when a run does not succeed, its usage
// text, the options it cannot read, the starts it cannot serve, and how it finds the task named.
#include "shell/tests/KelvexTestSupport.h"

#include <QRegularExpression>

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// Generous for a run of a few files; a start that hangs fails here instead of blocking the suite.
constexpr int ShortRunMs = 30000;

// Fixture for tests that start the built program as a separate process and judge it by exit code,
// output and the files left behind. Tasks and settings live below path(), so each test has to
// create the source trees it expects to be copied.
class KelvexConsoleTest : public kvtest::KelvexHome
{
protected:
    // The program path is spelled out because run() takes the time limit after it.
    Run shortRun(const QStringList &arguments) { return run(arguments, QStringLiteral(KV_KELVEX_PATH), ShortRunMs); }

    // Dropping empty parts keeps the final newline from adding an entry, so counts and whole-list
    // comparisons are exact: "a\nb\n" gives two lines, not three.
    static QStringList lines(const QString &text) { return text.split('\n', Qt::SkipEmptyParts); }
};

TEST_F(KelvexConsoleTest, RunsThatDoNotSucceedEndWithASummaryLineOnStandardError)
{
    sourceTree(path("src"));
    kvtest::writeFile(path("blocker"), "a file where the destination folder should be");
    const QString good = backupTask("good.buj", {path("src")}, path("dest"));
    const QString noSource = backupTask("nosource.buj", {path("no such folder")}, path("dest1"));
    // "blocker" is a regular file, so no folder can be created below it, not even by root. Missing
    // permissions would not stop a root run.
    const QString noDest = backupTask("nodest.buj", {path("src")}, path("blocker/dest"));
    const QString noDestination = backupTask("invalid.buj", {path("src")}, QString());
    // A link where a folder of the copy belongs: one error during the run.
    kvtest::writeFile(path("src2/sub/b.txt"), "b");
    QDir().mkpath(path("elsewhere"));
    // dest2 has to exist before the link is placed in it. The run then meets "sub" as a link where
    // it needs a real folder for b.txt.
    QDir().mkpath(path("dest2"));
    QFile::link(path("elsewhere"), path("dest2/sub"));
    const QString withErrors = backupTask("errors.buj", {path("src2")}, path("dest2"));
    // One row for each way to fail. The meaning is the fixed text that belongs to the exit code,
    // while the outcome is the detail of this run; the two rows with code 4 share a meaning and
    // differ in the outcome.
    const struct {
        QStringList arguments;
        int exitCode;
        const char *meaning;
        const char *outcome; // what failed, as the line names it
    } rows[] = {
        {{path("tasks/missing.buj")}, 1, "Task not found!", "File not found"},
        {{noDest}, 2, "Destination path not found!", "blocker/dest"},
        {{noSource}, 3, "Source directory not found!", ""},
        {{noDestination}, 6, "Invalid task configuration!", "Invalid task configuration"},
        {{withErrors}, 4, "Errors during backup!", "1 error during backup"},
        // Stopped before copying: a time slot that would have to be asked for.
        {{"-timeslot:X", good}, 4, "Errors during backup!", "Canceled by user"},
    };
    // Quiet (the README's command), and the default mode with the output redirected (as from
    // cron): both end with the line, and neither heads a failure "Backup completed".
    for (const char *mode : {"-prompt:quiet", "-prompt:delay"}) {
        // The same task files serve both modes, so a row has to fail the same way the second time.
        // A failing ASSERT leaves the whole test, not just the row; the trace names the mode and
        // the row.
        for (const auto &row : rows) {
            SCOPED_TRACE(qPrintable(QLatin1String(mode) + ' ' + row.arguments.join(' ')));
            const Run result = shortRun(iniArgs() + QStringList{"-force", QLatin1String(mode)} + row.arguments);
            ASSERT_EQ(result.exitCode, row.exitCode) << qPrintable(result.err);
            const QStringList summaries = lines(result.err).filter("failed with exit code");
            // Exactly one summary is required, so a line printed twice fails as well. The check
            // also guards front() below, which must not be called on an empty list.
            ASSERT_EQ(summaries.size(), 1) << qPrintable(result.err);
            const QString summary = summaries.front();
            // For the row with errors this looks for "failed with exit code 4 (Errors during
            // backup!)".
            EXPECT_TRUE(summary.contains(QStringLiteral("failed with exit code %1 (%2)").arg(row.exitCode).arg(row.meaning)))
                << qPrintable(summary);
            EXPECT_TRUE(summary.contains(QLatin1String(row.outcome))) << qPrintable(summary);
            // The marker " - log: " is 8 characters long, so the path starts at + 8 and runs to
            // the end of the line: a marker found at 60 puts the path at 68. Text added after the
            // path would become part of the file name and fail the isFile check.
            const qsizetype at = summary.indexOf(" - log: ");
            ASSERT_GE(at, 0) << qPrintable(summary);
            const QString log = summary.mid(at + 8);
            EXPECT_TRUE(QFileInfo(log).isFile()) << qPrintable(log);
            // Both streams are searched, since the wrong heading would mislead on either one.
            EXPECT_FALSE((result.out + result.err).contains("Backup completed")) << qPrintable(result.out + result.err);
        }
    }
    // A run that succeeds says nothing on standard error.
    const Run ok = shortRun(iniArgs() + QStringList{"-force", "-prompt:quiet", good});
    EXPECT_EQ(ok.exitCode, 0) << qPrintable(ok.err);
    EXPECT_EQ(ok.err, QString());
}

TEST_F(KelvexConsoleTest, CancelledRunIsHeadedCanceledAndEndsWithTheSummaryLine)
{
    // A speed limit keeps the run copying until the signal, however busy the machine is.
    for (int i = 0; i < 40; ++i)
        kvtest::writeFile(path("src/f%1.bin").arg(i), kvtest::randomBytes(64 * 1024, quint32(i)));
    const QString job = backupTask("slow.buj", {path("src")}, path("dest"),
                                   [](kv::BackupTask &t) { t.Settings.MaxRate = 100; });
    // Started directly instead of through shortRun, which returns only once the program has ended;
    // here the signal has to arrive in the middle of the run.
    QProcess process;
    process.setProcessEnvironment(m_env);
    process.start(QStringLiteral(KV_KELVEX_PATH), iniArgs() + QStringList{"-force", "-prompt:delay", job});
    ASSERT_TRUE(process.waitForStarted(10000));
    // The first file without a temporary name shows that copying is under way. An early end of the
    // program stops the wait too, and the state check after it tells the two cases apart.
    ASSERT_TRUE(waitUntil([&] {
        for (const QString &name : files(path("dest")))
            if (!isTemporaryName(name))
                return true;
        return process.state() != QProcess::Running;
    }));
    ASSERT_EQ(process.state(), QProcess::Running) << "the run ended before the signal";
    (void)kvtest::signalProgram(process, SIGINT);
    ASSERT_TRUE(kvtest::waitForEnd(process, 60000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // Code 5 shows that the program handled SIGINT and finished its own reporting; the signal's
    // default action would have ended it without the heading and summary checked below.
    EXPECT_EQ(process.exitCode(), 5) << qPrintable(out + err);
    EXPECT_TRUE(out.contains("Backup canceled: Canceled by user - ")) << qPrintable(out.right(600));
    EXPECT_FALSE((out + err).contains("Backup completed")) << qPrintable(out.right(600) + err);
    EXPECT_TRUE(err.contains(QStringLiteral("Kelvex: Backup task \"%1\" failed with exit code 5 (").arg(job)))
        << qPrintable(err);
    EXPECT_TRUE(err.contains("): Canceled by user - log: " + defaultLog())) << qPrintable(err);
}

TEST_F(KelvexConsoleTest, HelpAndVersionPrintAndEnd)
{
    // Dashes and letter case vary on purpose: one dash, two dashes and capitals must all lead to
    // the same text.
    for (const char *option : {"--help", "-h", "-?", "-help", "--HELP"}) {
        SCOPED_TRACE(option);
        const Run result = shortRun(iniArgs() + QStringList{QLatin1String(option)});
        EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err);
        EXPECT_TRUE(result.out.startsWith("Usage: kelvex")) << qPrintable(result.out);
        // The leading and inner spaces belong to the expected text, so these parts also pin the
        // column layout of the exit code list.
        for (const char *part : {"-force", "-restore", "-verify", "-clean", "-prompt:quiet", "Exit codes:",
                                 "  0  success", "  1  task not found", "  2  destination not found",
                                 "  3  source folder not found", "  4  errors during the backup", "  5  aborted",
                                 "  6  invalid task", "  -dark  "})
            EXPECT_TRUE(result.out.contains(QLatin1String(part))) << part;
        // Where this start's settings and logs live.
        EXPECT_TRUE(result.out.contains("program settings  " + path("kv/Kelvex.ini"))) << qPrintable(result.out);
        EXPECT_TRUE(result.out.contains("logs              " + path("kv/"))) << qPrintable(result.out);
    }
    const Run version = shortRun({"--version"});
    EXPECT_EQ(version.exitCode, 0) << qPrintable(version.err);
    // The anchors leave no room for a banner or a warning around the version: the output is the
    // name, three numbers joined by dots, and a newline.
    EXPECT_TRUE(QRegularExpression("^Kelvex \\d+\\.\\d+\\.\\d+\n$").match(version.out).hasMatch())
        << qPrintable(version.out);
}

TEST_F(KelvexConsoleTest, StartsThatWouldShowTheMainWindowSayWhatToDoAndEnd)
{
    // The source folder is never created. No row may get as far as copying, and the check for
    // "dest" after the loop covers all rows at once.
    const QString job = backupTask("job.buj", {path("src")}, path("dest"));
    kvtest::writeFile(path("tasks/restore.rsj"), "x");
    // Code 5 goes with a named file that exists, since such a start would have opened a window for
    // it. Code 1 goes with starts that name no file or one that is missing.
    const struct {
        QStringList arguments;
        int exitCode;
    } rows[] = {
        {{job}, 5},
        {{path("tasks/job")}, 5}, // ".buj" added
        {{"-prompt:quiet", job}, 5},
        {{"-edit", job}, 5},
        {{path("tasks/restore.rsj")}, 5},
        {{}, 1},
        {{"-edit"}, 1},
        {{path("tasks/missing.buj")}, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(qPrintable(row.arguments.join(' ')));
        const Run result = shortRun(iniArgs() + row.arguments);
        EXPECT_EQ(result.exitCode, row.exitCode) << qPrintable(result.out + result.err);
        for (const char *option : {"-force", "-restore", "-verify", "-clean"})
            EXPECT_TRUE(result.err.contains(QLatin1String(option))) << qPrintable(result.err);
        EXPECT_FALSE(result.out.contains("handed over")) << qPrintable(result.out);
    }
    EXPECT_FALSE(QFileInfo::exists(path("dest"))) << "nothing was backed up";
}

TEST_F(KelvexConsoleTest, ProgramStoppedBySignalNeverReportsSuccess)
{
    // A resident start (an automatic start that stays for its schedule) ended by a stop request.
    QProcess resident;
    resident.setProcessEnvironment(m_env);
    // Merged so that the awaited message is found whichever stream carries it.
    resident.setProcessChannelMode(QProcess::MergedChannels);
    resident.start(QStringLiteral(KV_KELVEX_PATH), iniArgs() + QStringList{"-auto", "-stay"});
    ASSERT_TRUE(resident.waitForStarted(10000));
    QString output;
    // The output is collected across calls because the message may arrive in pieces. The signal
    // must wait for it: sent earlier, it could hit the program before the resident state is
    // reached.
    ASSERT_TRUE(waitUntil([&] {
        resident.waitForReadyRead(50);
        output += QString::fromUtf8(resident.readAll());
        return output.contains("will remain active");
    })) << qPrintable(output);
    (void)kvtest::signalProgram(resident, SIGTERM);
    ASSERT_TRUE(kvtest::waitForEnd(resident, 30000));
    // Checked before the exit code, which QProcess defines only for a normal exit. Death by
    // SIGTERM itself would show up here as CrashExit.
    EXPECT_EQ(resident.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(resident.exitCode(), 5);
}

// A launcher that started the run and ended (a desktop shortcut's, a terminal closed) leaves its
// console a pipe nobody reads: the run's progress lines must not end it halfway.
TEST_F(KelvexConsoleTest, ARunWhoseConsoleWentAwayStillBacksUpEverything)
{
    sourceTree(path("src"));
    const QString task = backupTask("gone.buj", {path("src")}, path("dest"));
    // Started as a program starts its children (SIGPIPE at its default), with both ends of the
    // console the write end of a pipe whose read end is already closed.
    int fds[2];
    // fds[0] is the read end and fds[1] the write end. With the read end closed, each write to the
    // pipe raises SIGPIPE, or fails with EPIPE where that signal is ignored or blocked.
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // An ignored signal stays ignored across exec. If the test process ignored SIGPIPE, the child
    // would inherit that and the test would pass without proving anything.
    posix_spawnattr_setsigdefault(&attr, &pipeSignal);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask is inherited as well, and a blocked SIGPIPE would not end the child. The
    // empty mask rules that out.
    posix_spawnattr_setsigmask(&attr, &none);
    // Without these flags posix_spawn disregards both signal sets given above.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // These byte arrays own the strings that argv and envp only point into. They are filled
    // completely before the pointers are taken and must outlive the posix_spawn call.
    std::vector<QByteArray> words{QByteArray(KV_KELVEX_PATH)};
    for (const QString &a : iniArgs() + QStringList{"-force", "-prompt:quiet", task})
        words.push_back(a.toLocal8Bit());
    std::vector<QByteArray> environment;
    for (const QString &e : m_env.toStringList())
        environment.push_back(e.toLocal8Bit());
    std::vector<char *> argv, envp;
    for (QByteArray &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    for (QByteArray &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno. The result is checked only
    // after the cleanup, so the descriptor and the attributes are released even when the start
    // failed.
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended. That one
    // success also reaps the child, so status must be kept from this call.
    ASSERT_TRUE(waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, ShortRunMs)) << "kelvex did not end";
    // WEXITSTATUS means something only after a normal exit, so death by a signal is ruled out
    // first.
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    // The console output is lost by design, which leaves the log as the only account of a failure.
    EXPECT_EQ(WEXITSTATUS(status), 0) << qPrintable(text(defaultLog()));
    EXPECT_EQ(treeDifference(path("src"), path("dest")), "");
}

TEST_F(KelvexConsoleTest, UnknownOptionsAreNamedAndTwoDashesReadAsOne)
{
    sourceTree(path("src"));
    const QString job = backupTask("job.buj", {path("src")}, path("dest"));
    // Known options with two dashes are mixed with unknown ones. The run must still succeed, so an
    // unknown option may neither stop it nor be taken for the task name.
    const Run result = shortRun(iniArgs() + QStringList{"--force", "--prompt:quiet", "-forse", "--nosuch:x", "-", job});
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err);
    EXPECT_EQ(treeDifference(path("src"), path("dest")), "");
    const QStringList warnings = lines(result.err);
    // Comparing the whole list also shows that "--force" and "--prompt:quiet" cause no warning.
    // Warnings keep the order and the dashes as typed.
    EXPECT_EQ(warnings,
              (QStringList{"Kelvex: warning: unknown option \"-forse\" ignored",
                           "Kelvex: warning: unknown option \"--nosuch:x\" ignored",
                           "Kelvex: warning: unknown option \"-\" ignored"}))
        << qPrintable(result.err);
}

TEST_F(KelvexConsoleTest, CommandLinesWithoutAUsableTaskEndWithExitCodeOne)
{
    // 5000 characters exceed the Linux limits for a single name (255) and for a path (4096), so
    // the system refuses the lookup itself instead of reporting a missing file.
    const QString rootName = "/" + QString(5000, u'y');
    const QString longName = path("tasks/") + QString(5000, u'y') + ".buj";
    // Much the same unusable names are tried with -force and without it, as both kinds of start
    // must refuse them. /dev/zero never reaches an end, so a start that tried to read it whole
    // would run into the time limit.
    const QStringList rows[] = {
        {"-force"},
        {"-force", ""},
        {"-force", "-"},
        {"-force", "/"},
        {"-force", rootName},
        {"-force", longName},
        {"-force", "@/dev/zero"},
        {"-force", "-prompt:quiet", "@/dev/zero"},
        {},
        {""},
        {"-"},
        {"/"},
        {"@/dev/zero"},
        {rootName},
        {longName},
    };
    for (const QStringList &row : rows) {
        // Cut to 80 characters to keep the 5000-character names from flooding the trace.
        SCOPED_TRACE(qPrintable(row.join(' ').left(80)));
        const Run result = shortRun(iniArgs() + row);
        EXPECT_EQ(result.exitCode, 1) << qPrintable(result.err.left(600));
        EXPECT_FALSE(result.err.trimmed().isEmpty());
    }
}

TEST_F(KelvexConsoleTest, RelativeTaskNameIsTakenFromTheCurrentFolderFirst)
{
    // The two trees are built with different second arguments so that the comparisons below can
    // tell which task ran.
    sourceTree(path("src1"), 1);
    sourceTree(path("src2"), 2);
    QDir().mkpath(path("here"));
    // The same relative name in the current folder and in the task folder.
    backupTask("../here/job.buj", {path("src1")}, path("dest-here"));
    backupTask("job.buj", {path("src2")}, path("dest-tasks"));
    // Sets the folder the program is started in; the relative names below are resolved against it.
    m_workingDir = path("here");
    const QStringList options = iniArgs() + QStringList{"-taskdir:" + path("tasks"), "-force", "-prompt:quiet"};
    for (const char *name : {"job.buj", "job", "./job.buj"}) {
        SCOPED_TRACE(name);
        // Removes the previous pass's copy, so each spelling has to find the task and back it up
        // itself.
        QDir(path("dest-here")).removeRecursively();
        const Run result = shortRun(options + QStringList{QLatin1String(name)});
        ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err);
        EXPECT_EQ(treeDifference(path("src1"), path("dest-here")), "");
        // This folder appears only if the task folder's job ran, so its absence shows that the
        // current folder won.
        EXPECT_FALSE(QFileInfo::exists(path("dest-tasks")));
    }
    // Without it there, the task folder's.
    QFile::remove(path("here/job.buj"));
    const Run fromTasks = shortRun(options + QStringList{"job"});
    ASSERT_EQ(fromTasks.exitCode, 0) << qPrintable(fromTasks.err);
    EXPECT_EQ(treeDifference(path("src2"), path("dest-tasks")), "");
}

TEST_F(KelvexConsoleTest, RunWritesTheProgramVersionIntoTheTaskFile)
{
    sourceTree(path("src"));
    const QString job = backupTask("job.buj", {path("src")}, path("dest"));
    const Run result = shortRun(iniArgs() + QStringList{"-force", "-prompt:quiet", job});
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err);
    const QString taskText = text(job);
    // MultilineOption lets ^ and $ match at each line of the task file. The optional \r keeps a
    // Windows line ending out of the capture: "Version=1.2.3\r" yields "1.2.3".
    const QRegularExpressionMatch match =
        QRegularExpression("^Version=(.*?)\r?$", QRegularExpression::MultilineOption).match(taskText);
    ASSERT_TRUE(match.hasMatch()) << qPrintable(taskText);
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(match.captured(1)).hasMatch()) << qPrintable(taskText);
    // The version the program reports, also at the head of the run's log.
    EXPECT_EQ(shortRun({"--version"}).out, "Kelvex " + match.captured(1) + "\n");
    // The captured version is reused here, so task file, --version and log must agree without the
    // test naming a fixed number.
    EXPECT_TRUE(text(defaultLog()).contains("Kelvane - 64-bit (" + match.captured(1) + ")")) << qPrintable(text(defaultLog()));
}

} // namespace
