// The real kelvex program in a private home: unattended runs and their exit codes, after-run
// actions through stub session commands, parallel child runs and the single instance.
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class KelvexTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        for (const char *dir : {"config", "data", "cache", "runtime", "stubs", "tasks"})
            QDir().mkpath(path(QLatin1String(dir)));
        QFile::setPermissions(path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Session commands record their arguments instead of ending the session.
        for (const char *name : {"systemctl", "loginctl"}) {
            const QString stub = path("stubs/") + QLatin1String(name);
            kvtest::writeFile(stub, QByteArray("#!/bin/sh\necho \"") + name + " $*\" >> \"" + path("session.log").toUtf8()
                                        + "\"\n");
            QFile::setPermissions(stub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("HOME", m_home.path());
        m_env.insert("XDG_CONFIG_HOME", path("config"));
        m_env.insert("XDG_DATA_HOME", path("data"));
        m_env.insert("XDG_CACHE_HOME", path("cache"));
        m_env.insert("XDG_RUNTIME_DIR", path("runtime"));
        m_env.insert("PATH", path("stubs") + ":" + m_env.value("PATH"));
        m_env.remove("XDG_SESSION_ID");
        m_env.remove("DISPLAY");
        m_env.remove("WAYLAND_DISPLAY");
        m_env.remove("QT_QPA_PLATFORM"); // the program picks the offscreen platform itself
    }

    QString path(const QString &name) const { return m_home.filePath(name); }
    // The program's settings folder in the private home.
    QString settingsDir() const { return path("config/Kelvex6/"); }

    QStringList iniArgs() const { return {"-ini:" + path("kv/Kelvex.ini"), "-noupdate"}; }

    QString task(const QString &name)
    {
        const QString file = path("tasks/" + name);
        kvtest::writeFile(file, QByteArray("\xff\xfe[\0G\0l\0o\0b\0a\0l\0]\0\r\0\n\0", 22));
        return file;
    }

    struct Run {
        int exitCode = -1;
        QString out, err;
    };

    Run run(const QStringList &arguments, const QString &program = QStringLiteral(KV_KELVEX_PATH))
    {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForFinished(60000)) << "kelvex did not end";
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }

    QString sessionLog() const
    {
        return QFile::exists(path("session.log")) ? QString::fromUtf8(kvtest::readFile(path("session.log"))) : QString();
    }

    // A resident first instance; its output is read as it comes.
    std::unique_ptr<QProcess> startResident()
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral(KV_KELVEX_PATH), {"-noupdate"});
        EXPECT_TRUE(process->waitForStarted(10000));
        waitForOutput(*process, "waits for tasks handed over");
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
        EXPECT_TRUE(process.waitForFinished(10000));
    }

    QTemporaryDir m_home;
    QProcessEnvironment m_env;
};

TEST_F(KelvexTest, MissingTaskEndsWithExitCodeOne)
{
    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", path("tasks/missing.buj")});
    EXPECT_EQ(result.exitCode, 1) << qPrintable(result.err);
    EXPECT_TRUE(result.err.contains("missing.buj")) << qPrintable(result.err);
}

TEST_F(KelvexTest, BackupRequestWithoutBackupRunIsNeverASuccess)
{
    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task("a.buj")});
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_TRUE(result.err.contains("not available")) << qPrintable(result.err);
}

TEST_F(KelvexTest, RestoreVerifyAndCleanupRequestsEndWithAMessageAndAnError)
{
    for (const char *kind : {"-restore", "-verify", "-clean"}) {
        SCOPED_TRACE(kind);
        const Run result = run(iniArgs() + QStringList{QLatin1String(kind), "-prompt:quiet", path("tasks/x")});
        EXPECT_EQ(result.exitCode, 5);
        EXPECT_TRUE(result.err.contains("not available")) << qPrintable(result.err);
    }
}

TEST_F(KelvexTest, EndActionAfterASuccessfulRunCallsTheSessionCommand)
{
    // No task and no automatic backup configured: nothing to run, a success, then the end action.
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
        EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err);
        EXPECT_TRUE(sessionLog().startsWith(QLatin1String(row.call))) << qPrintable(sessionLog());
        EXPECT_FALSE(sessionLog().contains("-i")) << "session actions are never forced";
    }
}

TEST_F(KelvexTest, ErractionsMaskCancelsTheEndActionOfAFailedRun)
{
    // Each row fails with exit code 1 (a missing task); only the mask decides whether the end action
    // of the command line still comes. The restart row is a run that cannot choose its own action;
    // the parallel row fails in the parent while its child runs.
    const QString missing = path("tasks/none.buj");
    const struct {
        QStringList arguments;
        const char *mask;
        const char *call;
    } rows[] = {
        {{"-force", "-end:restart", missing}, "", "systemctl reboot"},
        {{"-force", "-end:restart", missing}, "-erractions:1", ""},
        {{"-force", "-end:restart", missing}, "-erractions:2", "systemctl reboot"},
        {{"-force", "-parallel", "-end:poweroff", missing, task("p.buj")}, "", "systemctl poweroff"},
        {{"-force", "-parallel", "-end:poweroff", missing, task("p.buj")}, "-erractions:1", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(qPrintable(row.arguments.join(' ') + ' ' + row.mask));
        QFile::remove(path("session.log"));
        QStringList arguments = iniArgs() + QStringList{"-prompt:quiet"} + row.arguments;
        if (*row.mask)
            arguments << QLatin1String(row.mask);
        const Run result = run(arguments);
        EXPECT_EQ(result.exitCode, 1) << qPrintable(result.err);
        EXPECT_EQ(sessionLog().trimmed(), QLatin1String(row.call));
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
    EXPECT_TRUE(listed.err.contains("gone.buj")) << qPrintable(listed.err);
    stop(*first);
}

TEST_F(KelvexTest, ParallelRunStartsOneNumberedChildPerTask)
{
    if (!kvtest::havePeer("strace"))
        GTEST_SKIP() << "strace missing";
    const QString a = task("a.buj"), b = task("b b.buj");
    const QString trace = path("trace.log");
    const Run result = run(QStringList{"-f", "-qq", "-s", "4096", "-e", "trace=execve", "-o", trace, KV_KELVEX_PATH}
                               + iniArgs() + QStringList{"-force", "-parallel", "-prompt:quiet", a, b},
                           QStringLiteral("strace"));
    // The children report the missing backup run; the parent does not hide their failure.
    EXPECT_EQ(result.exitCode, 5) << qPrintable(result.err);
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

TEST_F(KelvexTest, SecondStartHandsItsTaskOverWhole)
{
    auto first = startResident();
    // A name of 300 characters, in folders since one component holds at most 255 bytes.
    QString name = path("tasks/");
    while (name.size() < 200)
        name += QString(60, u'n') + "/";
    name += QString(300 - int(name.size()) - 4, u'x') + ".cuj";
    ASSERT_EQ(name.size(), 300);
    kvtest::writeFile(name, "x");
    const Run second = run({"-noupdate", name});
    EXPECT_EQ(second.exitCode, 0) << qPrintable(second.err);
    EXPECT_FALSE(second.out.contains("waits for tasks")) << "the second start did not become an instance";
    waitForOutput(*first, "Task handed over for editing: " + name + "\n");
    stop(*first);
}

TEST_F(KelvexTest, KilledFirstInstanceLeavesASocketTheNextStartRecovers)
{
    auto killed = startResident();
    ::kill(pid_t(killed->processId()), SIGKILL);
    killed->waitForFinished(10000);
    ASSERT_TRUE(QFile::exists(path("runtime/Kelvane-") + QString::number(::getuid()))) << "no stale socket left";

    auto first = startResident();
    const QString buj = task("shown.buj");
    const Run second = run({"-noupdate", buj});
    EXPECT_EQ(second.exitCode, 0) << qPrintable(second.err);
    waitForOutput(*first, "Task handed over: " + buj + "\n");
    stop(*first);
    EXPECT_EQ(first->exitCode(), 0);
}

TEST_F(KelvexTest, UnattendedRunsSkipTheSingleInstance)
{
    auto first = startResident();
    const Run forced = run(iniArgs() + QStringList{"-force", "-prompt:quiet", path("tasks/missing.buj")});
    EXPECT_EQ(forced.exitCode, 1);
    // An end run leaves the first instance able to take hand-overs.
    run(iniArgs() + QStringList{"-end:poweroff", "-prompt:quiet"});
    const QString cuj = path("tasks/after.cuj");
    kvtest::writeFile(cuj, "x");
    EXPECT_EQ(run({"-noupdate", cuj}).exitCode, 0);
    waitForOutput(*first, "Task handed over for editing: " + cuj);
    stop(*first);
}

TEST_F(KelvexTest, TooLongTaskNameIsRefusedNotCut)
{
    const QString name = path("tasks/") + QString(5000, u'y') + ".buj";
    const Run result = run({"-noupdate", name});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains("too long")) << qPrintable(result.err);
}

} // namespace
