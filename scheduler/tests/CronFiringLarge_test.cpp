// A task that really fires: the cron backend registers a task for the next minute, Debian's cron
// daemon runs in the foreground, and the backup that kelvex runs from it appears.
#include "scheduler/backends/CronBackend.h"
#include "scheduler/backends/TaskGate.h"
#include "scheduler/content/TaskOptions.h"
#include "scheduler/content/TriggerMapping.h"
#include "shell/tests/KelvexTestSupport.h"

#include <QDeadlineTimer>

#include <csignal>
#include <unistd.h>

using namespace kv;
using namespace kv::sched;

namespace {

class CronFiringTest : public kvtest::KelvexHome {
protected:
    void SetUp() override
    {
        kvtest::KelvexHome::SetUp();
        if (!kvtest::havePeer(QStringLiteral("/usr/sbin/cron")) || !kvtest::havePeer(QStringLiteral("crontab")))
            KV_SKIP_WITHOUT_PEER("Debian's cron missing");
        if (geteuid() != 0)
            GTEST_SKIP() << "the cron daemon starts as root only";
        const QString pid = QStringLiteral("/run/crond.pid");
        if (QFile::exists(pid) && ::kill(QString::fromLatin1(kvtest::readFile(pid)).trimmed().toInt(), 0) == 0)
            GTEST_SKIP() << "a cron daemon already runs on this machine";
    }
    void TearDown() override
    {
        if (m_cron.state() != QProcess::NotRunning) {
            m_cron.terminate();
            m_cron.waitForFinished(5000);
        }
        if (m_savedCrontab.exitCode == 0)
            (void)kvtest::runTool(QStringLiteral("crontab"), {QStringLiteral("-")}, m_savedCrontab.out);
        else if (m_touchedCrontab)
            (void)kvtest::runTool(QStringLiteral("crontab"), {QStringLiteral("-r")});
    }

    // The task's arguments: kelvex runs the job unattended and shows nothing. cron starts jobs
    // with its own environment; the private home comes in through env.
    QString kelvexArguments(const QString &job)
    {
        const QStringList env{"HOME=" + m_home.path(), "XDG_CONFIG_HOME=" + path("config"), "XDG_DATA_HOME=" + path("data"),
                              "XDG_CACHE_HOME=" + path("cache"), "XDG_RUNTIME_DIR=" + path("runtime"),
                              "PATH=" + path("stubs") + ":/usr/bin:/bin"};
        TScheduleOptions options = TScheduleOptions::Fresh();
        options.cbxPrompt = 2; // not visible
        options.FTasks = job;
        return env.join(u' ') + u' ' + QStringLiteral(KV_KELVEX_PATH) + u' ' + iniArgs().join(u' ') + u' '
               + options.ComposeArguments();
    }

    QProcess m_cron;
    kvtest::ToolResult m_savedCrontab;
    bool m_touchedCrontab = false;
};

} // namespace

TEST_F(CronFiringTest, ATaskRegisteredForTheNextMinuteRunsItsBackup)
{
    // The backup: the source tree into a destination folder, run unattended by kelvex.
    sourceTree(path("src"));
    const QString job = backupTask(QStringLiteral("nightly.buj"), {path("src")}, path("dest"));

    m_savedCrontab = kvtest::runTool(QStringLiteral("crontab"), {QStringLiteral("-l")});

    // A minute that leaves cron time to see the new table before it begins.
    QDateTime at = QDateTime::currentDateTime().addSecs(60);
    at.setTime(QTime(at.time().hour(), at.time().minute()));
    if (QDateTime::currentDateTime().secsTo(at) < 20)
        at = at.addSecs(60);

    BackendConfig config;
    config.gateProgram = QStringLiteral(KV_SCHEDGATE_PATH);
    // The store's folder, and so the task file on the cron line, holds what cron and the shell read.
    TWinTaskScheduler scheduler(path("st'o\\%re 50% $x"), makeCronBackend(config), config);
    ASSERT_EQ(scheduler.Init(), 0);
    auto task = scheduler.NewTask();
    InitNewDefinition(*task, QStringLiteral("/usr/bin/env"), kelvexArguments(job), NowDateTime());
    task->SetLogonType(ltToken);
    TScheduleValues values;
    values.Kind = skOneTime;
    values.Start = DateAndTimeToDateTime(at.date(), at.time());
    WriteTrigger(*task, -1, values, TAdvancedSettings::Fresh(values.Start), QString(), nullptr);
    m_touchedCrontab = true;
    ASSERT_EQ(scheduler.TaskFolder()->RegisterTask(QStringLiteral("Backup-nightly"), task.get(), QString(), QString()), 0)
        << qPrintable(scheduler.TaskFolder()->ErrorMessage());
    TWinRegisteredTask *registered = scheduler.TaskFolder()->GetTask(0);
    EXPECT_EQ(registered->LastResult(), TaskHasNotRun);

    // cron notices a changed table by the folder's time in whole seconds: a table written in the
    // second it read the folder would go unseen. Started now, it reads the table as it starts.
    m_cron.start(QStringLiteral("/usr/sbin/cron"), {QStringLiteral("-f")});
    ASSERT_TRUE(m_cron.waitForStarted(10000));

    // The run appears some seconds after the minute begins; the bound only ends a broken test.
    QDeadlineTimer deadline(QDateTime::currentDateTime().msecsTo(at) + 150000);
    const QString copied = path("dest/sub/b c.bin");
    while (!(QFile::exists(copied) && registered->Status() == tsReady && registered->LastResult() != TaskIsRunning)
           && !deadline.hasExpired())
        QThread::msleep(500);
    ASSERT_TRUE(QFile::exists(copied)) << "no backup appeared; cron exit state " << int(m_cron.state());
    EXPECT_EQ(treeDifference(path("src"), path("dest")), std::string());
    EXPECT_EQ(registered->LastResult(), 0);
    EXPECT_GE(registered->LastRunTime(), DateAndTimeToDateTime(at.date(), at.time()));
}

// A daily backup whose start was missed while the computer was off runs when cron starts again
// (its "@reboot" line), as "Run task as soon as possible after a scheduled start is missed" asks.
TEST_F(CronFiringTest, AMissedStartRunsWhenCronStartsAgain)
{
    sourceTree(path("src"));
    const QString job = backupTask(QStringLiteral("daily.buj"), {path("src")}, path("dest"));
    m_savedCrontab = kvtest::runTool(QStringLiteral("crontab"), {QStringLiteral("-l")});

    BackendConfig config;
    config.gateProgram = QStringLiteral(KV_SCHEDGATE_PATH);
    TWinTaskScheduler scheduler(path("store"), makeCronBackend(config), config);
    ASSERT_EQ(scheduler.Init(), 0);
    auto task = scheduler.NewTask();
    InitNewDefinition(*task, QStringLiteral("/usr/bin/env"), kelvexArguments(job), NowDateTime());
    task->SetLogonType(ltToken);
    task->Settings()->SetRunIfMissed(true);
    // Daily two hours ago: today's start (or yesterday's) passed with no cron running.
    const QDateTime due = QDateTime::currentDateTime().addSecs(-2 * 3600);
    TScheduleValues values;
    values.Kind = skDaily;
    values.Start = DateAndTimeToDateTime(due.date().addDays(-3), due.time());
    WriteTrigger(*task, -1, values, TAdvancedSettings::Fresh(values.Start), QString(), nullptr);
    m_touchedCrontab = true;
    ASSERT_EQ(scheduler.TaskFolder()->RegisterTask(QStringLiteral("Backup-daily"), task.get(), QString(), QString()), 0)
        << qPrintable(scheduler.TaskFolder()->ErrorMessage());
    // The task was stored days before the start it missed.
    const QStringList stored = QDir(path("store")).entryList({QStringLiteral("*.xml")}, QDir::Files);
    ASSERT_EQ(stored.size(), 1);
    QFile file(path("store/" + stored.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
    file.close();
    TWinRegisteredTask *registered = scheduler.TaskFolder()->GetTask(0);
    EXPECT_EQ(registered->LastResult(), TaskHasNotRun);

    // cron runs the "@reboot" lines only at the system's start, which it marks with this file.
    QFile::remove(QStringLiteral("/run/crond.reboot"));
    m_cron.start(QStringLiteral("/usr/sbin/cron"), {QStringLiteral("-f")});
    ASSERT_TRUE(m_cron.waitForStarted(10000));
    QDeadlineTimer deadline(kvtest::scaledMs(120000));
    const QString copied = path("dest/sub/b c.bin");
    while (!(QFile::exists(copied) && registered->Status() == tsReady && registered->LastResult() != TaskIsRunning)
           && !deadline.hasExpired())
        QThread::msleep(500);
    ASSERT_TRUE(QFile::exists(copied)) << "the missed start was not run; crontab:\n"
                                       << kvtest::runTool(QStringLiteral("crontab"), {QStringLiteral("-l")}).out.constData();
    EXPECT_EQ(treeDifference(path("src"), path("dest")), std::string());
    EXPECT_EQ(registered->LastResult(), 0);
}
