/*
 * Checks how scheduled tasks become crontab lines and desktop autostart entries. The first tests
 * work on text: the block kept inside a user's crontab, the time fields and gate options per
 * trigger, and the quoting of a path. The later ones go through the backend, alone or under a
 * TWinTaskScheduler, with a stub script or the real crontab program behind it.
 */
#include "platform/DesktopEntry.h"
#include "scheduler/backends/CronBackend.h"
#include "scheduler/content/TriggerMapping.h"
#include "scheduler/tests/SchedulerTestSupport.h"
#include "testsupport/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kv;
using namespace kv::sched;

namespace {

// The final newline matters: the block's first marker is expected directly after this text.
const QString UserLines = QStringLiteral("MAILTO=\"\"\n# my own backup\n15 3 * * * /bin/true mine\n");

using kvtest::trigger;

} // namespace

// Each step feeds the table of the one before into replaceCronBlock, so the tasks share a single
// block: \B joins \A although a user line now follows the end marker. An empty list takes a task
// out, and with the last task both markers go as well.
TEST(CronBlock, TheBlockIsReplacedAndTheUsersLinesKeepTheirPlace)
{
    const QString withA = replaceCronBlock(UserLines, QStringLiteral("\\A"), {QStringLiteral("# kelvane-task \\A"), QStringLiteral("0 1 * * * a")});
    EXPECT_EQ(withA, UserLines + QLatin1String(CronBlockBegin) + QStringLiteral("\n# kelvane-task \\A\n0 1 * * * a\n")
                         + QLatin1String(CronBlockEnd) + u'\n');
    const QString withAB = replaceCronBlock(withA + QStringLiteral("@reboot /bin/true after\n"), QStringLiteral("\\B"),
                                            {QStringLiteral("# kelvane-task \\B"), QStringLiteral("0 2 * * * b")});
    EXPECT_EQ(cronLinesOf(withAB, QStringLiteral("\\A")), QStringList{QStringLiteral("0 1 * * * a")});
    EXPECT_EQ(cronLinesOf(withAB, QStringLiteral("\\B")), QStringList{QStringLiteral("0 2 * * * b")});
    EXPECT_TRUE(withAB.endsWith(QLatin1String(CronBlockEnd) + QStringLiteral("\n@reboot /bin/true after\n")));
    const QString withoutA = replaceCronBlock(withAB, QStringLiteral("\\A"), {});
    EXPECT_TRUE(cronLinesOf(withoutA, QStringLiteral("\\A")).isEmpty());
    const QString none = replaceCronBlock(withoutA, QStringLiteral("\\B"), {});
    EXPECT_EQ(none, UserLines + QStringLiteral("@reboot /bin/true after\n"));
}

// Each row pairs one trigger with the crontab lines expected for it. Where the five time fields
// say it all, the gate is only asked to run the task; where cron would fire too often, "-check
// -trigger:0" leaves the decision to the gate, 0 being the trigger's index in the task.
TEST(CronLines, FieldsAndTheGateOfEachTriggerKind)
{
    BackendConfig config;
    config.gateProgram = QStringLiteral("/opt/kv/kvschedgate");
    config.now = [] { return QDateTime(QDate(2026, 12, 12), QTime(22, 0)); };
    struct Row {
        const char *name;
        std::shared_ptr<TriggerData> data;
        QStringList lines;
    };
    const QString run = QStringLiteral("'/opt/kv/kvschedgate' -run");
    // The path /s/it's 100%.xml after quoting. A single quote becomes '\'' and a percent sign
    // '\%': the quoted part is left for one escaped character, and the shell joins the pieces into
    // one word.
    const QString fileInLine = QStringLiteral(" '/s/it'\\''s 100'\\%'.xml'");
    std::vector<Row> rows;
    rows.push_back({"daily", trigger(TriggerDaily, "2026-01-01T06:05:00"), {"5 6 * * * " + run + fileInLine}});
    {
        auto d = trigger(TriggerDaily, "2026-01-01T06:05:00");
        d->daysInterval = 2;
        rows.push_back({"every second day", d, {"5 6 * * * " + run + " -check -trigger:0" + fileInLine}});
    }
    {
        auto w = trigger(TriggerWeekly, "2026-01-01T23:00:00");
        // Bit 0 is Sunday: 0x41 sets bits 0 and 6, cron's days 0 and 6.
        w->daysOfWeek = 0x41;
        rows.push_back({"weekly", w, {"0 23 * * 0,6 " + run + fileInLine}});
    }
    {
        auto m = trigger(TriggerMonthly, "2026-01-01T00:30:00");
        // Here bit 0 stands for the number 1, so 0x3 means days 1 and 2, and 0x6 months 2 and 3.
        // Cron cannot name the last day of a month; the second line covers 28 to 31, which holds
        // it in every month, and the gate picks the day.
        m->daysOfMonth = 0x3;
        m->runOnLastDayOfMonth = true;
        m->monthsOfYear = 0x6;
        rows.push_back({"monthly with the last day", m,
                        {"30 0 1,2 2,3 * " + run + " -check -trigger:0" + fileInLine,
                         "30 0 28-31 2,3 * " + run + " -check -trigger:0" + fileInLine}});
    }
    {
        auto m = trigger(TriggerMonthlyDow, "2026-01-01T12:00:00");
        // Week one and bit 1, Monday. Once day of month and weekday are both restricted, cron
        // fires when either matches, so "1-7" with "1" would also hit the later Mondays. The line
        // fires every Monday and the gate keeps the first.
        m->weeksOfMonth = 0x1;
        m->daysOfWeek = 0x2;
        m->monthsOfYear = 0xFFF;
        rows.push_back({"first Monday", m, {"0 12 * * 1 " + run + " -check -trigger:0" + fileInLine}});
    }
    // Cron has no year field: 06:07 on 5 April comes round every year, and the check holds it to
    // 2027.
    rows.push_back({"one time", trigger(TriggerTime, "2027-04-05T06:07:00"),
                    {"7 6 5 4 * " + run + " -check -trigger:0" + fileInLine}});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TaskDefinitionData task;
        task.triggers = {row.data};
        QStringList expected;
        for (const QString &line : row.lines)
            expected << QStringLiteral("# kelvane-task \\T") << line;
        EXPECT_EQ(cronTaskLines(QStringLiteral("\\T"), QStringLiteral("/s/it's 100%.xml"), task, config), expected);
    }
    EXPECT_EQ(cronShellQuote(QStringLiteral("/s/it's 100%.xml")), fileInLine.mid(1));
}

// cron runs nothing it missed: a task that asks for missed starts has every start checked and
// recorded by the gate, and the gate looks for a missed one at cron's start and every 15 minutes.
TEST(CronLines, ATaskThatRunsMissedStartsIsCaughtUpByTheGate)
{
    BackendConfig config;
    config.gateProgram = QStringLiteral("/opt/kv/kvschedgate");
    config.now = [] { return QDateTime(QDate(2026, 12, 12), QTime(22, 0)); };
    const QString run = QStringLiteral("'/opt/kv/kvschedgate' -run");
    const QString file = QStringLiteral(" '/s/t.xml'");
    const QString comment = QStringLiteral("# kelvane-task \\T");
    TaskDefinitionData task;
    task.settings->runIfMissed = true;
    auto weekly = trigger(TriggerWeekly, "2026-01-01T23:00:00");
    weekly->daysOfWeek = 0x41;
    task.triggers = {weekly, trigger(TriggerLogon, "2026-01-01T00:00:00")};
    EXPECT_EQ(cronTaskLines(QStringLiteral("\\T"), QStringLiteral("/s/t.xml"), task, config),
              (QStringList{comment, "0 23 * * 0,6 " + run + " -check -trigger:0" + file, comment,
                           "@reboot " + run + " -check" + file, comment, "*/15 * * * * " + run + " -check" + file}));
    // Without a clock nothing can be missed.
    task.triggers = {trigger(TriggerLogon, "2026-01-01T00:00:00")};
    EXPECT_TRUE(cronTaskLines(QStringLiteral("\\T"), QStringLiteral("/s/t.xml"), task, config).isEmpty());
}

// What cron makes of a quoted argument ("\\%" to "%", any other "%" ends the command, a backslash
// escapes the character after it) and /bin/sh then reads is the argument itself.
TEST(CronLines, QuotedArgumentsSurviveCronAndTheShell)
{
    for (const QString &argument : {QStringLiteral("/s/it's 100%.xml"), QStringLiteral("a\\%b"), QStringLiteral("a\\\\%%b\\"),
                                    QStringLiteral("$HOME \"q\" `x` ;"), QStringLiteral("'%'")}) {
        SCOPED_TRACE(qPrintable(argument));
        const QString quoted = cronShellQuote(argument);
        QString command;
        bool escaped = false;
        // Plays cron's part. The backslash is already in command when the percent sign arrives,
        // hence the chop. An escape covers one character only: in "\\%" the second backslash is
        // the escaped one, and the percent sign would end the command.
        for (const QChar c : quoted) {
            if (escaped && c == u'%')
                command.chop(1);
            else if (!escaped && c == u'%')
                FAIL() << "an unescaped % ends the command: " << qPrintable(quoted);
            command += c;
            escaped = !escaped && c == u'\\';
        }
        // printf adds no newline, so the comparison is exact, one argument's trailing backslash
        // included. Its own %s is put in front after cron's part and needs no escape.
        const kvtest::ToolResult shell =
            kvtest::runTool(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + command});
        EXPECT_EQ(QString::fromUtf8(shell.out), argument);
    }
}

// A path with a line break cannot stand in a crontab line: refused, crontab never called.
TEST(CronBackend, LineBreaksAreRefused)
{
    QTemporaryDir dir;
    BackendConfig config;
    config.gateProgram = QStringLiteral("/opt/kv/kvschedgate");
    config.crontab = dir.filePath(QStringLiteral("crontab"));
    kvtest::writeFile(config.crontab, "#!/bin/sh\ntouch \"$0.called\"\n");
    QFile::setPermissions(config.crontab, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    TaskDefinitionData task;
    task.triggers = {trigger(TriggerDaily, "2026-01-01T06:05:00")};
    QString message;
    EXPECT_EQ(makeCronBackend(config)->install(QStringLiteral("\\T"), QStringLiteral("/s/a\n* * * * * evil.xml"), task, &message),
              StoreInvalidName);
    EXPECT_TRUE(message.contains(QStringLiteral("task file \"/s/a\\n* * * * * evil.xml\""))) << qPrintable(message);
    EXPECT_FALSE(QFile::exists(config.crontab + QStringLiteral(".called")));
}

// The real crontab of the unprivileged user nobody: written, read back and emptied again, with
// the user's own lines kept.
TEST(CronBackend, CrontabRoundTripKeepsTheUsersLines)
{
    if (!kvtest::havePeer(QStringLiteral("crontab")))
        KV_SKIP_WITHOUT_PEER("crontab missing (Debian package cron)");
    if (geteuid() != 0)
        GTEST_SKIP() << "editing another user's crontab needs root";
    const QStringList asNobody{QStringLiteral("-u"), QStringLiteral("nobody")};
    // The account's present table is kept for the end. crontab -l fails when there is none, and
    // the exit code later tells the two cases apart.
    const kvtest::ToolResult saved = kvtest::runTool(QStringLiteral("crontab"), asNobody + QStringList{QStringLiteral("-l")});
    ASSERT_EQ(kvtest::runTool(QStringLiteral("crontab"), asNobody + QStringList{QStringLiteral("-")}, UserLines.toUtf8()).exitCode, 0);

    QTemporaryDir dir;
    BackendConfig config;
    config.crontabUser = QStringLiteral("nobody");
    config.gateProgram = QStringLiteral(KV_SCHEDGATE_PATH);
    TWinTaskScheduler scheduler(dir.filePath(QStringLiteral("store")), makeCronBackend(config), config);
    ASSERT_EQ(scheduler.Init(), 0);
    EXPECT_EQ(scheduler.BackendName(), QStringLiteral("cron"));
    TWinTaskFolder *folder = scheduler.TaskFolder();
    for (const QString &name : {QStringLiteral("Backup-a"), QStringLiteral("Backup b")}) {
        auto task = scheduler.NewTask();
        task->NewAction(taExec)->SetPath(QStringLiteral("/bin/true"));
        TScheduleValues values;
        // Only the start is set; the kind keeps its default, which the line expected below, "45 4
        // * * *", shows to be daily.
        values.Start = DateAndTimeToDateTime(QDate(2026, 1, 1), QTime(4, 45));
        WriteTrigger(*task, -1, values, TAdvancedSettings::Fresh(values.Start), name, nullptr);
        ASSERT_GE(folder->RegisterTask(name, task.get(), QString(), QString()), 0) << qPrintable(folder->ErrorMessage());
    }
    auto table = [&] {
        return QString::fromUtf8(kvtest::runTool(QStringLiteral("crontab"), asNobody + QStringList{QStringLiteral("-l")}).out);
    };
    QString text = table();
    EXPECT_TRUE(text.startsWith(UserLines)) << qPrintable(text);
    const QString gate = QStringLiteral("'%1' -run").arg(QStringLiteral(KV_SCHEDGATE_PATH));
    // The plain quotes around the path match cronShellQuote only while the temporary path has no
    // single quote or percent sign.
    EXPECT_EQ(cronLinesOf(text, QStringLiteral("\\Backup-a")),
              QStringList{QStringLiteral("45 4 * * * %1 '%2'").arg(gate, dir.filePath(QStringLiteral("store/Backup-a.xml")))});
    EXPECT_EQ(cronLinesOf(text, QStringLiteral("\\Backup b")).size(), 1);

    // Disabling drops the crontab line but keeps the task in the folder, so it can still be
    // deleted below.
    folder->GetTask(folder->IndexOfTask(QStringLiteral("Backup b")))->SetEnabled(false);
    EXPECT_TRUE(cronLinesOf(table(), QStringLiteral("\\Backup b")).isEmpty());
    EXPECT_TRUE(folder->DeleteTask(QStringLiteral("Backup-a")));
    EXPECT_TRUE(folder->DeleteTask(QStringLiteral("Backup b")));
    EXPECT_EQ(table(), UserLines);

    // Where there was no table, it is removed; writing back the empty output would leave an empty
    // table instead.
    if (saved.exitCode == 0)
        (void)kvtest::runTool(QStringLiteral("crontab"), asNobody + QStringList{QStringLiteral("-")}, saved.out);
    else
        (void)kvtest::runTool(QStringLiteral("crontab"), asNobody + QStringList{QStringLiteral("-r")});
}

// A logon has no time that cron could match, so the trigger is expected as an autostart entry that
// starts the gate. The entry must follow the task through disabling, enabling and deletion, and a
// user's own entry under the same file name makes the whole registration fail.
TEST(CronBackend, LogonTriggersBecomeAutostartEntriesOfTheDesktopSession)
{
    QTemporaryDir dir;
    BackendConfig config;
    config.crontab = dir.filePath(QStringLiteral("crontab"));
    // The stub takes any table and reports success; cat drains the input so that the writer does
    // not meet a closed pipe.
    kvtest::writeFile(config.crontab, "#!/bin/sh\ncat > /dev/null\nexit 0\n");
    QFile::setPermissions(config.crontab, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    config.autostartDir = dir.filePath(QStringLiteral("autostart"));
    config.gateProgram = QStringLiteral("/opt/kv/kvschedgate");
    TWinTaskScheduler scheduler(dir.filePath(QStringLiteral("store")), makeCronBackend(config), config);
    ASSERT_EQ(scheduler.Init(), 0);
    auto task = scheduler.NewTask();
    task->NewAction(taExec)->SetPath(QStringLiteral("/bin/true"));
    TWinTaskTrigger *logon = task->NewTrigger(ttLogon);
    logon->SetLogonUserId(QStringLiteral("alice"));
    logon->SetDelay(120);
    ASSERT_EQ(scheduler.TaskFolder()->RegisterTask(QStringLiteral("At login"), task.get(), QString(), QString()), 0)
        << qPrintable(scheduler.TaskFolder()->ErrorMessage());
    const QString file = autostartEntryFile(config, QStringLiteral("\\At login"));
    sys::DesktopEntry entry;
    ASSERT_EQ(sys::readDesktopEntry(file, entry), 0);
    EXPECT_EQ(entry.program, QStringLiteral("/opt/kv/kvschedgate"));
    // The arguments are a list here, so the space in the path needs no shell quoting, unlike on a
    // crontab line. The trigger's delay travels as an option to the gate.
    EXPECT_EQ(entry.arguments, (QStringList{QStringLiteral("-run"), QStringLiteral("-delay:120"),
                                            dir.filePath(QStringLiteral("store/At login.xml"))}));

    scheduler.TaskFolder()->GetTask(0)->SetEnabled(false);
    EXPECT_FALSE(QFile::exists(file));
    scheduler.TaskFolder()->GetTask(0)->SetEnabled(true);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(scheduler.TaskFolder()->DeleteTask(QStringLiteral("At login")));
    EXPECT_FALSE(QFile::exists(file));

    // An entry of that name that the user wrote is left alone, and nothing is stored.
    sys::DesktopEntry own;
    own.name = QStringLiteral("mine");
    own.program = QStringLiteral("/bin/true");
    ASSERT_EQ(sys::writeDesktopEntry(file, own), 0);
    EXPECT_EQ(scheduler.TaskFolder()->RegisterTask(QStringLiteral("At login"), task.get(), QString(), QString()), -1);
    EXPECT_EQ(scheduler.TaskFolder()->ErrorCode(), quint32(StoreAlreadyExists));
    EXPECT_EQ(scheduler.TaskFolder()->TaskCount(), 0);
    // Reading the entry again shows that the failed registration neither replaced nor deleted the
    // user's file.
    ASSERT_EQ(sys::readDesktopEntry(file, entry), 0);
    EXPECT_EQ(entry.name, QStringLiteral("mine"));
}
