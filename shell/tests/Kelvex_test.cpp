// The real kelvex program in a private home: unattended runs and their exit codes, after-run
// actions through stub session commands, parallel child runs and the single instance.
#include "restore/cleanup/CleanupTask.h"
#include "restore/restorerun/RestoreTask.h"
#include "restore/verify/VerifyTask.h"
#include "shell/tests/KelvexTestSupport.h"

#include <QDirIterator>

#include <csignal>

#include <sys/stat.h>

namespace {

class KelvexTest : public kvtest::KelvexHome
{
protected:
    // A task file that holds only its "Global" section.
    QString task(const QString &name)
    {
        const QString file = path("tasks/" + name);
        kvtest::writeFile(file, QByteArray("\xff\xfe[\0G\0l\0o\0b\0a\0l\0]\0\r\0\n\0", 22));
        return file;
    }

    // A resident first instance (an automatic start that stays for its schedule); its output is
    // read as it comes.
    std::unique_ptr<QProcess> startResident()
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral(KV_KELVEX_PATH), {"-noupdate", "-auto", "-stay"});
        EXPECT_TRUE(process->waitForStarted(10000));
        waitForOutput(*process, "will remain active");
        return process;
    }

    // Reads the process's output until it holds AText (the program answers within its own
    // time-outs; this only bounds a hang).
    static QString waitForOutput(QProcess &process, const QString &text)
    {
        QString output;
        for (int i = 0; i < 300 && !output.contains(text); ++i) {
            process.waitForReadyRead(100);
            output += QString::fromUtf8(process.readAll());
        }
        EXPECT_TRUE(output.contains(text)) << qPrintable(output);
        return output;
    }

    static void stop(QProcess &process)
    {
        process.terminate();
        EXPECT_TRUE(kvtest::waitForEnd(process, 10000));
    }
};

TEST_F(KelvexTest, MissingTaskEndsWithExitCodeOne)
{
    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", path("tasks/missing.buj")});
    EXPECT_EQ(result.exitCode, 1) << qPrintable(result.err);
    // A quiet run shows nothing; the default log says what happened.
    EXPECT_TRUE(text(defaultLog()).contains("File not found: " + path("tasks/missing.buj"))) << qPrintable(text(defaultLog()));
}

TEST_F(KelvexTest, ForcedQuietRunBacksUpTheSourceTree)
{
    sourceTree(path("src"));
    setFileTimes(path("src"));
    const QString job = backupTask("job.buj", {path("src")}, path("dest"));
    const Run first = run(iniArgs() + QStringList{"-force", "-prompt:quiet", job});
    ASSERT_EQ(first.exitCode, 0) << qPrintable(first.out + first.err + text(defaultLog()));
    EXPECT_EQ(treeDifference(path("src"), path("dest")), "");
    // The task file records the run.
    const QString taskText = text(job);
    EXPECT_TRUE(taskText.contains("BackupCount=2")) << qPrintable(taskText);
    EXPECT_TRUE(taskText.contains("LastResult=0")) << qPrintable(taskText);

    // A changed file and a new one; the next run brings the destination up to date.
    kvtest::writeFile(path("src/a.txt"), "changed\n");
    kvtest::writeFile(path("src/sub/new.txt"), "new\n");
    const Run second = run(iniArgs() + QStringList{"-force", "-prompt:quiet", job});
    EXPECT_EQ(second.exitCode, 0) << qPrintable(second.err);
    EXPECT_EQ(treeDifference(path("src"), path("dest")), "");
}

TEST_F(KelvexTest, EachRunHoldsTheSessionEndBlockUntilItEnds)
{
    if (!QFileInfo(QStringLiteral("/run/systemd/seats")).isDir())
        GTEST_SKIP() << "logind keeps no seats on this system";
    // logind's bus: a file in its place is enough for the program to take the lock.
    kvtest::writeFile(path("system_bus_socket"), {});
    m_env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + path("system_bus_socket"));
    // A systemd-inhibit that records each lock it is asked for and its release.
    const QString record = path("inhibit.log");
    const QString stub = path("stubs/systemd-inhibit");
    kvtest::writeFile(stub, "#!/bin/sh\n"
                            "echo \"take $1\" >> '" + record.toUtf8() + "'\n"
                            "printf '%s\\n' \"$3\" >> '" + record.toUtf8() + ".why'\n"
                            "trap 'kill $! 2>/dev/null; echo \"release $1\" >> \"" + record.toUtf8() + "\"; exit 0' TERM\n"
                            "sleep 600 & wait $!\n");
    QFile::setPermissions(stub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto lines = [&](const QString &what) { return text(record).split('\n').filter(what).size(); };

    sourceTree(path("src"));
    // A run without work may end before the helper has started up; the program before the
    // backup holds the run until the helper has recorded its lock.
    const QString hold = path("tasks/hold.sh");
    kvtest::writeFile(hold, "#!/bin/sh\n"
                            "i=0\n"
                            "while [ \"$(grep -c 'take --what=shutdown' '" + record.toUtf8() + "' 2>/dev/null)\" != \"$1\" ] "
                            "&& [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n");
    QFile::setPermissions(hold, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (int runs = 1; runs <= 2; ++runs) {
        const kv::TExternalProg program{hold + " " + QString::number(runs), 0, kv::WaitEnabled};
        const QString job = backupTask("job.buj", {path("src")}, path("dest"),
                                       [program](kv::BackupTask &t) { t.Settings.BuPreCmd = program; });
        const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", job});
        ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err);
        EXPECT_TRUE(waitUntil([&] { return lines("release --what=shutdown") == runs; }))
            << "released at the end of the run: " << qPrintable(text(record));
        EXPECT_EQ(lines("take --what=shutdown"), runs) << "one lock per run: " << qPrintable(text(record));
    }
    // The run's keep-awake lock ("Data backup") starts beside it, in either order.
    EXPECT_EQ(text(record + ".why").count("--why=is interrupting shutdown process to perform backups!\r\n"
                                          "The shutdown will be continued automatically afterwards!"),
              2)
        << qPrintable(text(record + ".why"));
}

TEST_F(KelvexTest, RunLogNamesTheUserWhoRanTheBackup)
{
    sourceTree(path("src"));
    const QString job = backupTask("job.buj", {path("src")}, path("dest"));
    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), job});
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err);
    const QStringList logs = QDir(path("logs")).entryList({"*.log"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1) << qPrintable(logs.join(' '));
    const QString logText = text(path("logs/" + logs.front()));
    const QString user = QString::fromUtf8(kvtest::runTool("id", {"-un"}).out).trimmed();
    ASSERT_FALSE(user.isEmpty());
    EXPECT_TRUE(logText.contains("User name: " + user + "\n") || logText.contains("User name: " + user + "\r\n"))
        << qPrintable(logText);
}

TEST_F(KelvexTest, ReadmeExampleBacksUpItsSourceTree)
{
    // The first command of the README, with this build's program and a folder of its own.
    const QString dir = path("example");
    const QString repo = QStringLiteral(KV_SOURCE_DIR);
    const QByteArray taskBefore = kvtest::readFile(repo + "/examples/Example.buj");
    QProcess script;
    QProcessEnvironment env = m_env;
    env.insert("KV_KELVEX", KV_KELVEX_PATH);
    env.insert("KV_EXAMPLE_DIR", dir);
    script.setProcessEnvironment(env);
    script.start("bash", {repo + "/scripts/run-example.sh"});
    ASSERT_TRUE(kvtest::waitForEnd(script, 120000));
    const QString out = QString::fromUtf8(script.readAllStandardOutput());
    const QString err = QString::fromUtf8(script.readAllStandardError());
    ASSERT_EQ(script.exitCode(), 0) << qPrintable(out + err);
    EXPECT_TRUE(out.contains("Backup:  " + dir + "/home/backup")) << qPrintable(out);
    EXPECT_EQ(treeDifference(repo + "/examples/source", dir + "/home/backup"), "");

    const qsizetype at = out.indexOf("Log:     ");
    ASSERT_GE(at, 0) << qPrintable(out);
    const QString log = out.mid(at + 9).section('\n', 0, 0);
    const QString logText = text(log);
    EXPECT_TRUE(logText.contains("Backup task: " + dir + "/Example.buj")) << qPrintable(log + "\n" + logText);
    EXPECT_TRUE(logText.contains("5 of 5 files copied")) << qPrintable(logText);
    EXPECT_EQ(kvtest::readFile(repo + "/examples/Example.buj"), taskBefore) << "the task in the repository stays as it is";
}

TEST_F(KelvexTest, ExitCodesOfFailedRuns)
{
    sourceTree(path("src"));
    kvtest::writeFile(path("blocker"), "a file where the destination folder should be");
    const struct {
        const char *name;
        QStringList sources;
        QString dest;
        int exitCode;
    } rows[] = {
        {"nosource.buj", {path("no such folder")}, path("dest1"), 3},
        {"nodest.buj", {path("src")}, path("blocker/dest"), 2},
    };
    // Unattended and prompting runs alike: the task file records the run as failed ("LastResult"
    // brError), keeps its last good time and counts the run.
    for (const char *prompt : {"-prompt:quiet", "-prompt:wait"}) {
        for (const auto &row : rows) {
            SCOPED_TRACE(std::string(row.name) + " " + prompt);
            const QString job = backupTask(QLatin1String(row.name), row.sources, row.dest);
            const Run result = run(iniArgs() + QStringList{"-force", QLatin1String(prompt), job});
            EXPECT_EQ(result.exitCode, row.exitCode) << qPrintable(result.err);
            const QString taskText = text(job);
            EXPECT_TRUE(taskText.contains("LastResult=5")) << qPrintable(taskText);
            EXPECT_TRUE(taskText.contains("BackupCount=2")) << qPrintable(taskText);
            EXPECT_FALSE(taskText.contains("LastBackup=")) << qPrintable(taskText);
        }
    }
    // A folder run without a task has nothing to run: not a success.
    const Run folderRun = run(iniArgs() + QStringList{"-force", "-prompt:quiet", "-directory:" + path("src")});
    EXPECT_EQ(folderRun.exitCode, 1);
    EXPECT_TRUE(folderRun.err.contains("No backup task")) << qPrintable(folderRun.err);
    // A missing source never empties or fills its destination.
    EXPECT_TRUE(QDir(path("dest1")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_F(KelvexTest, AFolderRunWithoutATaskTakesTheDefaultTask)
{
    sourceTree(path("src"));
    kvtest::writeFile(path("folder/only here.txt"), "one-click");
    const QString job = backupTask(QStringLiteral("default.buj"), {path("src")}, path("dest"));
    kvtest::writeFile(path("kv/Kelvex.ini"), QStringLiteral("[Config]\nDefaultTask=%1\n").arg(job).toUtf8());
    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", "-directory:" + path("folder")});
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err);
    QDirIterator copies(path("dest"), {"only here.txt"}, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_TRUE(copies.hasNext()) << "the folder was not backed up with the default task";
    // A default task whose file is gone is no default: nothing runs, and the run says why.
    QFile::remove(job);
    const Run gone = run(iniArgs() + QStringList{"-force", "-prompt:quiet", "-directory:" + path("folder")});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_TRUE(gone.err.contains("no default task")) << qPrintable(gone.err);
}

// Restore, verify and cleanup runs are part of the program: a task file that does not exist is
// not found.
TEST_F(KelvexTest, RestoreVerifyAndCleanupOfAMissingTaskEndWithExitCodeOne)
{
    for (const char *kind : {"-restore", "-verify", "-clean"}) {
        SCOPED_TRACE(kind);
        const Run result = run(iniArgs() + QStringList{QLatin1String(kind), "-prompt:quiet", path("tasks/x")});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.contains("not found")) << qPrintable(result.err);
    }
}

TEST_F(KelvexTest, EndActionAfterARunWithoutTaskCallsTheSessionCommand)
{
    // No task and no automatic backup configured: nothing to run, which is no success (1), and
    // the end action still comes since no "erractions" mask cancels it.
    const struct {
        const char *end;
        const char *call;
    } rows[] = {
        {"-end:poweroff", "systemctl poweroff"},
        {"-end:restart", "systemctl reboot"},
        {"-end:logoff", "loginctl terminate-user"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.end);
        QFile::remove(path("session.log"));
        const Run result = run(iniArgs() + QStringList{QLatin1String(row.end), "-prompt:quiet"});
        EXPECT_EQ(result.exitCode, 1) << qPrintable(result.err);
        EXPECT_TRUE(result.err.contains("No backup task was given")) << qPrintable(result.err);
        EXPECT_TRUE(sessionLog().startsWith(QLatin1String(row.call))) << qPrintable(sessionLog());
        EXPECT_FALSE(sessionLog().contains("-i")) << "session actions are never forced";
    }
}

TEST_F(KelvexTest, ErractionsMaskDecidesTheEndActionAfterARun)
{
    // The end action of the command line comes after a successful run and after a failed one,
    // unless the mask names the failure's exit code (1: 0x01, 3: 0x04). The restart rows are runs
    // that cannot choose their own action; the parallel rows fail in the parent or in a child.
    sourceTree(path("src"));
    const QString good = backupTask("good.buj", {path("src")}, path("dest"));
    const QString noSource = backupTask("nosource.buj", {path("no such folder")}, path("dest2"));
    const QString missing = path("tasks/none.buj");
    const struct {
        QStringList arguments;
        const char *mask;
        int exitCode;
        const char *call;
    } rows[] = {
        {{"-end:poweroff", good}, "", 0, "systemctl poweroff"},
        {{"-end:poweroff", good}, "-erractions:31", 0, "systemctl poweroff"},
        {{"-end:logoff", good}, "", 0, "loginctl terminate-user"},
        {{"-end:poweroff", noSource}, "", 3, "systemctl poweroff"},
        {{"-end:poweroff", noSource}, "-erractions:4", 3, ""},
        {{"-end:poweroff", noSource}, "-erractions:1", 3, "systemctl poweroff"},
        {{"-end:restart", missing}, "", 1, "systemctl reboot"},
        {{"-end:restart", missing}, "-erractions:1", 1, ""},
        {{"-end:restart", missing}, "-erractions:2", 1, "systemctl reboot"},
        {{"-parallel", "-end:poweroff", missing, good}, "", 1, "systemctl poweroff"},
        {{"-parallel", "-end:poweroff", missing, good}, "-erractions:1", 1, ""},
        {{"-parallel", "-end:poweroff", noSource, good}, "-erractions:4", 3, ""},
        {{"-parallel", "-end:poweroff", noSource, good}, "-erractions:8", 3, "systemctl poweroff"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(qPrintable(row.arguments.join(' ') + ' ' + row.mask));
        QFile::remove(path("session.log"));
        QStringList arguments = iniArgs() + QStringList{"-force", "-prompt:quiet"} + row.arguments;
        if (*row.mask)
            arguments << QLatin1String(row.mask);
        const Run result = run(arguments);
        EXPECT_EQ(result.exitCode, row.exitCode) << qPrintable(result.err);
        if (*row.call)
            EXPECT_TRUE(sessionLog().startsWith(QLatin1String(row.call))) << qPrintable(sessionLog());
        else
            EXPECT_EQ(sessionLog(), QString());
    }
}

TEST_F(KelvexTest, RestoreVerifyAndCleanupCarryOutTheEndActionOfTheCommandLine)
{
    // Each kind of run ends with the command line's end action, exactly once, as backups do.
    sourceTree(path("src"));
    QDir().mkpath(path("old"));
    kv::TRestoreTask restore;
    restore.Source = path("src");
    restore.DestDir = path("restored");
    restore.Date = QDate::currentDate();
    ASSERT_TRUE(kv::WriteRestoreTask(path("tasks/r.rsj"), restore));
    kv::TVerifyTask verify;
    verify.Origin = false;
    verify.Source = path("src");
    verify.DestDir = path("src");
    verify.VerifyMode = kv::vlSingle;
    ASSERT_TRUE(verify.WriteTaskFile(path("tasks/v.vfj")));
    kv::TCleanupTask cleanup;
    cleanup.Directory = path("old");
    ASSERT_TRUE(kv::SaveCleanupTask(path("tasks/c.cuj"), cleanup));
    const struct {
        QStringList arguments;
        const char *call;
    } rows[] = {
        {{"-restore", "-end:shutdown", path("tasks/r.rsj")}, "systemctl poweroff\n"},
        {{"-verify", "-suspend:standby", path("tasks/v.vfj")}, "systemctl suspend\n"},
        {{"-clean", "-end:logoff", path("tasks/c.cuj")}, "loginctl terminate-user"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(qPrintable(row.arguments.join(' ')));
        QFile::remove(path("session.log"));
        const Run result = run(iniArgs() + QStringList{"-prompt:quiet"} + row.arguments);
        EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err);
        EXPECT_TRUE(sessionLog().startsWith(QLatin1String(row.call))) << qPrintable(sessionLog());
        EXPECT_EQ(sessionLog().count('\n'), 1) << qPrintable(sessionLog());
    }
}

TEST_F(KelvexTest, ShowLogOfAMissingLogFails)
{
    const Run missing = run(iniArgs() + QStringList{"-showlog", "-prompt:quiet", path("kv/nothing.log")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("nothing.log")) << qPrintable(missing.err);
    EXPECT_TRUE(missing.err.contains("not found")) << qPrintable(missing.err);

    kvtest::writeFile(path("kv/present.log"), "first line of the log\n");
    const Run shown = run(iniArgs() + QStringList{"-showlog", path("kv/present.log")});
    EXPECT_EQ(shown.exitCode, 0) << qPrintable(shown.err);
    EXPECT_TRUE(shown.out.contains("first line of the log")) << qPrintable(shown.out);
}

TEST_F(KelvexTest, RelativeListFileInTheSettingsFolderIsReadBeforeTheSingleInstance)
{
    // A list naming a forced run is an unattended start: it runs here instead of being handed to
    // the resident first instance as a plain start.
    auto first = startResident();
    kvtest::writeFile(settingsDir() + "night.lst", "-force\n-prompt:quiet\n" + path("tasks/gone.buj").toUtf8() + "\n");
    const Run listed = run({"-noupdate", "@night.lst"});
    EXPECT_EQ(listed.exitCode, 1) << qPrintable(listed.out + listed.err);
    EXPECT_TRUE(text(settingsDir() + "Kelvex.log").contains("File not found: " + path("tasks/gone.buj")));
    stop(*first);
}

TEST_F(KelvexTest, ParallelRunStartsOneNumberedChildPerTask)
{
    if (!kvtest::havePeer("strace"))
        GTEST_SKIP() << "strace missing";
    sourceTree(path("src1"), 1);
    sourceTree(path("src2"), 2);
    const QString a = backupTask("a.buj", {path("src1")}, path("dest1"));
    const QString b = backupTask("b b.buj", {path("src2")}, path("dest 2"));
    const QString trace = path("trace.log");
    const Run result = run(QStringList{"-f", "-qq", "-s", "4096", "-e", "trace=execve", "-o", trace, KV_KELVEX_PATH}
                               + iniArgs() + QStringList{"-force", "-parallel", "-prompt:quiet", a, b},
                           QStringLiteral("strace"));
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err);
    const QString log = QString::fromUtf8(kvtest::readFile(trace));
    const auto childSeen = [&log](const QString &instance, const QString &file) {
        for (const QString &line : log.split('\n')) {
            if (line.contains("execve(") && line.contains("\"" + instance + "\"") && line.contains("\"" + file + "\"")
                && line.contains("\"-force\"") && line.contains("\"-noaction\"") && line.contains("\"-hide\""))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(childSeen("-xinst:1", a)) << qPrintable(log);
    EXPECT_TRUE(childSeen("-xinst:2", b)) << qPrintable(log);
    EXPECT_EQ(log.count("-xinst:"), 2);
    EXPECT_EQ(treeDifference(path("src1"), path("dest1")), "");
    EXPECT_EQ(treeDifference(path("src2"), path("dest 2")), "");
}

TEST_F(KelvexTest, ParallelChildFailureIsTheProgramsFailure)
{
    const Run result = run(iniArgs() + QStringList{"-force", "-parallel", "-prompt:quiet", task("a.buj"), task("b.buj")});
    EXPECT_NE(result.exitCode, 0) << "a failed child is not hidden";
}

TEST_F(KelvexTest, ParallelWithOneTaskRunsItInThisProcess)
{
    if (!kvtest::havePeer("strace"))
        GTEST_SKIP() << "strace missing";
    const QString trace = path("trace.log");
    run(QStringList{"-f", "-qq", "-e", "trace=execve", "-o", trace, KV_KELVEX_PATH} + iniArgs()
            + QStringList{"-force", "-parallel", "-prompt:quiet", task("a.buj")},
        QStringLiteral("strace"));
    EXPECT_FALSE(QString::fromUtf8(kvtest::readFile(trace)).contains("-xinst:"));
}

TEST_F(KelvexTest, SecondStartThatWouldShowAWindowIsRefusedNotHandedOver)
{
    // The first instance has no window to show the task in: the second start says so itself.
    auto first = startResident();
    const QString cuj = path("tasks/edit me.cuj");
    kvtest::writeFile(cuj, "x");
    const Run second = run({"-noupdate", cuj}, QStringLiteral(KV_KELVEX_PATH), 30000);
    EXPECT_EQ(second.exitCode, 5) << qPrintable(second.out + second.err);
    EXPECT_TRUE(second.err.contains("kelvex -force")) << qPrintable(second.err);
    stop(*first);
    EXPECT_FALSE(QString::fromUtf8(first->readAll()).contains("handed over"));
}

TEST_F(KelvexTest, KilledFirstInstanceLeavesASocketTheNextStartRecovers)
{
    auto killed = startResident();
    (void)kvtest::signalProgram(*killed, SIGKILL);
    killed->waitForFinished(10000);
    ASSERT_TRUE(QFile::exists(path("runtime/Kelvane-") + QString::number(::getuid()))) << "no stale socket left";

    // The next start becomes the first instance in its place.
    auto first = startResident();
    // A further automatic start finds it and ends at once.
    const Run second = run({"-noupdate", "-auto", "-stay"}, QStringLiteral(KV_KELVEX_PATH), 30000);
    EXPECT_EQ(second.exitCode, 0) << qPrintable(second.err);
    EXPECT_FALSE(second.out.contains("will remain active")) << qPrintable(second.out);
    stop(*first);
}

TEST_F(KelvexTest, UnattendedRunsSkipTheSingleInstance)
{
    auto first = startResident();
    const Run forced = run(iniArgs() + QStringList{"-force", "-prompt:quiet", path("tasks/missing.buj")});
    EXPECT_EQ(forced.exitCode, 1);
    // An end run leaves the first instance in place: a further automatic start still finds it.
    run(iniArgs() + QStringList{"-end:poweroff", "-prompt:quiet"});
    const Run second = run({"-noupdate", "-auto", "-stay"}, QStringLiteral(KV_KELVEX_PATH), 30000);
    EXPECT_EQ(second.exitCode, 0) << qPrintable(second.err);
    EXPECT_FALSE(second.out.contains("will remain active")) << qPrintable(second.out);
    stop(*first);
}

TEST_F(KelvexTest, TooLongTaskNameIsRefusedNotCut)
{
    const QString name = path("tasks/") + QString(5000, u'y') + ".buj";
    const Run result = run({"-noupdate", name});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains("too long")) << qPrintable(result.err);
}

// A named pipe in the source is never opened: without a copy time-out the run still ends, and
// its log says why the pipe was passed over.
TEST_F(KelvexTest, PipesInTheSourceAreNotSelectedAndTheRunEnds)
{
    sourceTree(path("src"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("src/sub/pipe")).constData(), 0600), 0);
    const QString job = backupTask("pipe.buj", {path("src")}, path("dest"),
                                   [](kv::BackupTask &t) { t.Settings.CopyTimeout = 0; });
    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), job},
                           QStringLiteral(KV_KELVEX_PATH), 60000);
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.out + result.err);
    const QStringList logs = QDir(path("logs")).entryList({"*.log"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1) << qPrintable(logs.join(' '));
    const QString logText = text(path("logs/" + logs.front()));
    EXPECT_TRUE(logText.contains("Not selected: \"sub/pipe\" - not a regular file")) << qPrintable(logText);
    EXPECT_FALSE(QFileInfo::exists(path("dest/sub/pipe")));
    EXPECT_EQ(treeDifference(path("src"), path("dest"), {"pipe"}), "");
}

} // namespace
