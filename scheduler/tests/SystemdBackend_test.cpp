/*
 * Tests what the systemd backend leaves behind: the unit files it writes and the systemctl calls
 * it makes. The fixture puts a shell script in place of systemctl and a fixed time in place of the
 * clock, then registers tasks through the scheduler as the suite would. The units are read back as
 * text, passed to systemd-analyze verify where that tool exists, and compared with the stored task
 * and with nextRun. The script's log grows through one test, so expected call lists depend on the
 * order of the steps. The tests at the end call the choice of backend and the naming functions
 * directly.
 */
#include "scheduler/backends/CalendarText.h"
#include "scheduler/backends/SystemdBackend.h"
#include "scheduler/backends/TaskGate.h"
#include "scheduler/content/TriggerMapping.h"
#include "scheduler/store/NextRun.h"
#include "scheduler/tests/SchedulerTestSupport.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>


using namespace kv;
using namespace kv::sched;

namespace {

// Has to stay above FixedNow: objects of one source file are built in the order they are defined,
// and FixedNow is a local time that should be taken in UTC.
const kvtest::UtcZone systemdBackendUtcZone;

// A Saturday evening, after the 06:30 start that most tasks here use, so the next daily run falls
// on 13 December. The base time given to systemd-analyze further down is the same moment and has
// to change along with it.
const QDateTime FixedNow(QDate(2026, 12, 12), QTime(22, 0));

// A systemctl that records each call and answers "show" like a user manager would.
class SystemdBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_stub = m_dir.filePath(QStringLiteral("bin/systemctl"));
        // Each call adds one line with all its arguments to the log. For "show" the script also
        // prints a fixed answer: an inactive unit whose last run began at the given second and
        // ended with code 3. It exits with 0 whatever it is asked, so the backend never sees a
        // failing systemctl here.
        kvtest::writeFile(m_stub, QByteArray("#!/bin/sh\necho \"$*\" >> '") + log().toUtf8() + "'\n"
                                      "case \"$*\" in *' show '*) printf 'ActiveState=inactive\\n"
                                      "ExecMainStartTimestamp=@1797069600\\nExecMainStatus=3\\nResult=exit-code\\n';; esac\n"
                                      "exit 0\n");
        // Without the execute permission the script could not be started, and no call would reach
        // the log.
        QFile::setPermissions(m_stub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_config.systemctl = m_stub;
        m_config.unitDir = m_dir.filePath(QStringLiteral("units"));
        m_config.gateProgram = QStringLiteral(KV_SCHEDGATE_PATH);
        m_config.now = [] { return FixedNow; };
        m_scheduler = std::make_unique<TWinTaskScheduler>(m_dir.filePath(QStringLiteral("store")),
                                                          makeSystemdBackend(m_config), m_config);
        ASSERT_EQ(m_scheduler->Init(), 0);
    }

    QString log() const { return m_dir.filePath(QStringLiteral("systemctl.log")); }
    // Before the first call there is no log file. That reads as an empty list, which lets a test
    // require that systemctl was never called.
    QStringList calls() const
    {
        return QFile::exists(log()) ? QString::fromUtf8(kvtest::readFile(log())).split(u'\n', Qt::SkipEmptyParts)
                                    : QStringList();
    }

    // A task starting /bin/echo with arguments that need quoting, with one trigger set by Set.
    std::unique_ptr<TWinTask> newTask(const std::function<void(TScheduleValues &, TAdvancedSettings &)> &set)
    {
        auto task = m_scheduler->NewTask();
        TWinTaskAction *action = task->NewAction(taExec);
        action->SetPath(QStringLiteral("/bin/echo"));
        // Holds the characters a unit file treats specially: a blank inside quotes, "%" for
        // specifiers and "$" for variables. The tests look for their escaped form in ExecStart=.
        action->SetArguments(QStringLiteral("\"/jobs/My tasks/a.buj\" 100% $HOME -force"));
        action->SetWorkingDirectory(QStringLiteral("\"/tmp/work dir\""));
        task->SetLogonType(ltToken);
        TScheduleValues values;
        values.Start = DateAndTimeToDateTime(QDate(2026, 1, 5), QTime(6, 30));
        // Taken from the start time before the test's own function runs, so a start changed there,
        // as in the one-time row, does not alter the advanced settings by itself.
        TAdvancedSettings adv = TAdvancedSettings::Fresh(values.Start);
        adv.ReRun = true;
        set(values, adv);
        // Follows the call of the test's function, since the trigger is written from the values as
        // they are now. The same advanced settings go into the trigger and then into the task's
        // settings, and both calls are needed.
        WriteTrigger(*task, -1, values, adv, QString(), nullptr);
        WriteTaskSettings(*task->Settings(), adv);
        return task;
    }

    // Registers a task of program path, arguments and working folder under name; the index or -1.
    int registerTask(const QString &name, const QString &program, const QString &arguments, const QString &workDir)
    {
        auto task = m_scheduler->NewTask();
        TWinTaskAction *action = task->NewAction(taExec);
        // The texts are passed on as they are, so quoting a path with blanks is left to the
        // caller.
        action->SetPath(program);
        action->SetArguments(arguments);
        action->SetWorkingDirectory(workDir);
        task->SetLogonType(ltToken);
        TScheduleValues values;
        values.Start = DateAndTimeToDateTime(QDate(2026, 1, 5), QTime(6, 30));
        const TAdvancedSettings adv = TAdvancedSettings::Fresh(values.Start);
        WriteTrigger(*task, -1, values, adv, QString(), nullptr);
        WriteTaskSettings(*task->Settings(), adv);
        return m_scheduler->TaskFolder()->RegisterTask(name, task.get(), QString(), QString());
    }

    QTemporaryDir m_dir;
    QString m_stub;
    BackendConfig m_config;
    std::unique_ptr<TWinTaskScheduler> m_scheduler;
};

} // namespace

TEST_F(SystemdBackendTest, UnitsOfEveryTriggerKindPassVerifyAndAgreeWithTheCalculator)
{
    if (!kvtest::havePeer(QStringLiteral("systemd-analyze")))
        KV_SKIP_WITHOUT_PEER("systemd-analyze missing");
    struct Row {
        const char *name;
        std::function<void(TScheduleValues &, TAdvancedSettings &)> set;
        // Says whether the service must have an ExecCondition= line, a command systemd runs before
        // the program and which can skip the start. Calendar expressions cannot count days from a
        // start date, for example, so "Every 3 days" needs this check by the gate.
        bool gated;
    };
    const std::vector<Row> rows = {
        {"Daily", [](TScheduleValues &v, TAdvancedSettings &) { v.Kind = skDaily; }, false},
        {"Every 3 days", [](TScheduleValues &v, TAdvancedSettings &) { v.DaysInterval = 3; }, true},
        {"Weekly",
         [](TScheduleValues &v, TAdvancedSettings &) {
             v.Kind = skWeekly;
             v.WeekDays = 0x3E;
         },
         false},
        {"Monthly last day",
         [](TScheduleValues &v, TAdvancedSettings &) {
             v.Kind = skMonthly;
             v.MonthDays = 0x80000001u;
             v.Months = 0x2;
         },
         false},
        {"Second week",
         [](TScheduleValues &v, TAdvancedSettings &) {
             v.Kind = skMonthly;
             v.MonthlyOnDays = false;
             v.MonthWeeks = 0x2;
             v.MonthWeekdays = 0x10;
             v.Months = 0xFFF;
         },
         false},
        {"Last week",
         [](TScheduleValues &v, TAdvancedSettings &) {
             v.Kind = skMonthly;
             v.MonthlyOnDays = false;
             v.MonthWeeks = 0x10;
             v.Months = 0xFFF;
         },
         true},
        {"One time",
         [](TScheduleValues &v, TAdvancedSettings &) {
             v.Kind = skOneTime;
             v.Start = DateAndTimeToDateTime(QDate(2027, 2, 3), QTime(4, 5));
             v.RandomDelayOn = true;
             v.RandomDelay = 300;
         },
         false},
        {"Repeated",
         [](TScheduleValues &v, TAdvancedSettings &a) {
             a.RepeatTask = true;
             a.MinutesInterval = 20;
             a.MinutesDuration = 60;
             a.UseEndDate = true;
             a.EndDate = DateAndTimeToDateTime(QDate(2027, 6, 1), QTime(0, 0));
             (void)v;
         },
         true},
        {"Logon",
         [](TScheduleValues &v, TAdvancedSettings &) {
             v.Kind = skLogon;
             v.LogonUser = QStringLiteral("alice");
             v.DelayOn = true;
             v.Delay = 120;
         },
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto task = newTask(row.set);
        // The blank in each name also takes part in the test, as it has to be escaped in the
        // unit's file name.
        const QString name = QStringLiteral("Backup %1").arg(QLatin1String(row.name));
        ASSERT_GE(m_scheduler->TaskFolder()->RegisterTask(name, task.get(), QString(), QString()), 0)
            << qPrintable(m_scheduler->TaskFolder()->ErrorMessage());
        // The functions of the backend give the file names, so this test does not depend on how
        // names are escaped. The leading backslash is the root folder of the task path.
        const QString stem = m_config.unitDir + u'/' + systemdUnitStem(u'\\' + name);
        const QString service = stem + QStringLiteral(".service");
        // Logon triggers have their own timer; the calendar timer holds the rest.
        const bool logon = QLatin1String(row.name) == QLatin1String("Logon");
        const QString logonTimer = m_config.unitDir + u'/' + systemdLogonTimerName(u'\\' + name);
        const QString timer = logon ? logonTimer : stem + QStringLiteral(".timer");
        ASSERT_TRUE(QFile::exists(service) && QFile::exists(timer));
        // The other kind of timer must be absent, as each of these tasks has a single trigger.
        EXPECT_FALSE(QFile::exists(logon ? stem + QStringLiteral(".timer") : logonTimer));
        // verify loads the units as systemd would, without installing them. It can print a warning
        // about a setting and still exit with 0, so its output has to be empty as well. With
        // --man=no it does not look up manual pages.
        const kvtest::ToolResult verify =
            kvtest::runTool(QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), QStringLiteral("--man=no"), service, timer});
        EXPECT_EQ(verify.exitCode, 0);
        EXPECT_EQ(verify.out + verify.err, QByteArray()) << "systemd-analyze verify complained";

        const QString serviceText = QString::fromUtf8(kvtest::readFile(service));
        EXPECT_EQ(serviceText.contains(QStringLiteral("ExecCondition=")), row.gated);
        // In ExecStart= systemd expands "%" and "$" itself, so both are doubled: the program
        // receives 100% and the text $HOME, not the home folder. The quotes stay around the one
        // argument that contains blanks.
        EXPECT_TRUE(serviceText.contains(QStringLiteral(" -stopbattery -- /bin/echo \"/jobs/My tasks/a.buj\" 100%% $$HOME -force\n")))
            << qPrintable(serviceText);
        EXPECT_TRUE(serviceText.contains(QStringLiteral("\nConditionACPower=true\n")));
        // The "-" after the equals sign tells systemd to go on when the folder does not exist.
        EXPECT_TRUE(serviceText.contains(QStringLiteral("WorkingDirectory=-/tmp/work dir\n")));
        const QString timerText = QString::fromUtf8(kvtest::readFile(timer));
        // Persistent= makes up for runs missed while the timer was not active and has an effect
        // only on OnCalendar= timers, so a logon timer has no use for it.
        EXPECT_EQ(timerText.contains(QStringLiteral("Persistent=true")), !logon);

        // Where no gate decides, systemd's next elapses are the calculator's.
        const TriggerData &trigger = *task->Definition()->triggers.first();
        // Empty for the logon trigger, which has no calendar. Gated rows are left out too, because
        // there the expressions alone do not decide when the task runs.
        const QStringList calendars = onCalendarOf(trigger);
        if (row.gated || calendars.isEmpty())
            continue;
        for (const QString &calendar : calendars)
            EXPECT_TRUE(timerText.contains(QStringLiteral("OnCalendar=") + calendar + u'\n'));
        // All expressions go into one call, which prints a block with its own "Next elapse" line
        // for each of them. The trigger's next run is the earliest of these lines, whatever their
        // order. For the daily row that is 2026-12-13 06:30.
        const kvtest::ToolResult calendar = kvtest::runTool(
            QStringLiteral("systemd-analyze"),
            QStringList{QStringLiteral("calendar"), QStringLiteral("--iterations=3"),
                        QStringLiteral("--base-time=2026-12-12 22:00:00")}
                + calendars);
        ASSERT_EQ(calendar.exitCode, 0) << calendar.err.constData();
        static const QRegularExpression next(QStringLiteral("Next elapse: \\w+ (\\S+ \\S+)"));
        const auto m = next.match(QString::fromUtf8(calendar.out));
        // Without this check, output that no longer fits the pattern would leave earliest invalid,
        // and an invalid answer from nextRun would then pass as equal.
        ASSERT_TRUE(m.hasMatch());
        QDateTime earliest;
        for (const auto &match : next.globalMatch(QString::fromUtf8(calendar.out))) {
            const QDateTime t = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (!earliest.isValid() || t < earliest)
                earliest = t;
        }
        EXPECT_EQ(nextRun(trigger, FixedNow), earliest);
    }
    // Every timer was enabled and started through the user manager.
    const QStringList log = calls();
    // Eight of the nine rows have a calendar timer. The ninth is the logon row, whose timer is
    // enabled without --now, so it is missing from this count and checked on the next line.
    EXPECT_EQ(log.filter(QStringLiteral("--user enable --now kelvane-task-Backup")).size(), qsizetype(rows.size() - 1));
    EXPECT_TRUE(log.contains(QStringLiteral("--user enable kelvane-logon-Backup\\x20Logon.timer")));
    EXPECT_TRUE(log.contains(QStringLiteral("--user daemon-reload")));
}

namespace {

// An Exec line split as systemd.service documents it: words at blanks, "..." and '...' quoting,
// C escapes, "%%" for "%", and "$$" for "$" in the words after the executable.
QStringList execWords(const QString &line)
{
    QStringList words;
    QString word;
    // Tells an empty quoted word from no word at all: "" sets this flag without adding a character
    // and still ends as a word of its own.
    bool inWord = false;
    QChar quote;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        // A blank ends a word only outside quotes. Several blanks in a row add no empty words,
        // since the flag is already cleared after the first.
        if (quote.isNull() && (c == u' ' || c == u'\t')) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == u'\\' && i + 1 < line.size()) {
            // Steps over the escaped character as well, so an escaped quote neither opens nor
            // closes a quotation. Letters other than n, t and s stand for themselves, which means
            // that a hexadecimal escape would not be decoded here.
            const QChar next = line[++i];
            word += next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next == u's' ? QChar(u' ') : next;
        } else if (quote.isNull() && (c == u'"' || c == u'\'')) {
            // Only outside a quotation does a quote character open one. Inside "it's" the single
            // quote differs from the one that opened the word and is kept as text.
            quote = c;
        } else if (c == quote) {
            quote = QChar();
        } else {
            word += c;
        }
    }
    // The last word has no blank after it that would have ended it in the loop.
    if (inWord)
        words << word;
    // Done after splitting, on whole words: run 100%% $$HOME becomes run, 100% and $HOME. The
    // first word, the executable, keeps its "$" signs as written.
    for (qsizetype i = 0; i < words.size(); ++i) {
        words[i].replace(QStringLiteral("%%"), QStringLiteral("%"));
        if (i > 0)
            words[i].replace(QStringLiteral("$$"), QStringLiteral("$"));
    }
    return words;
}

QString lineOf(const QString &text, const QString &key)
{
    // Returns the rest of the first line that begins with key, or an empty string when there is
    // none. Characters such as the "-" of WorkingDirectory=- can be part of the key and are then
    // cut off too.
    for (const QString &line : text.split(u'\n'))
        if (line.startsWith(key))
            return line.mid(key.size());
    return QString();
}

} // namespace

// Names with blanks, quotes, "%", "$", backslashes and ";" in the program's folder and name, its
// arguments, its working folder and the store's folder: the units load, systemd finds the
// program, and the command line reads back as the task's own.
TEST_F(SystemdBackendTest, HostileNamesPassVerifyAndReadBackAsTheCommand)
{
    if (!kvtest::havePeer(QStringLiteral("systemd-analyze")))
        KV_SKIP_WITHOUT_PEER("systemd-analyze missing");
    const QStringList texts = {QStringLiteral("two  blanks"),   QStringLiteral("it's \"quoted\""),
                               QStringLiteral("100% sure %h"),  QStringLiteral("$HOME and ${USER}"),
                               QStringLiteral("back\\slash\\ end"), QStringLiteral("semi ; colon;")};
    // The store's folder and with it the task file in the gate's arguments.
    const QString storeDir = m_dir.filePath(QStringLiteral("st'o\\re %i $x"));
    // Replaces the fixture's scheduler by one whose store lies in the folder with the odd name.
    // The unit folder and the script stay as they were set up.
    m_scheduler = std::make_unique<TWinTaskScheduler>(storeDir, makeSystemdBackend(m_config), m_config);
    ASSERT_EQ(m_scheduler->Init(), 0);
    int n = 0;
    for (const QString &text : texts) {
        SCOPED_TRACE(qPrintable(text));
        // The text is added after arg() has put in the number, so a "%" in it cannot be taken for
        // a placeholder. The number keeps the folders of the rows apart.
        const QString folder = m_dir.filePath(QStringLiteral("bin %1/").arg(++n) + text);
        const QString program = folder + QStringLiteral("/run ") + text;
        const QString workDir = m_dir.filePath(QStringLiteral("work %1 ").arg(n) + text + QStringLiteral("/x"));
        ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(workDir));
        kvtest::writeFile(program, "#!/bin/sh\nexit 0\n");
        // The program has to exist and be executable, because verify complains about a command it
        // cannot run.
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QString name = text;
        // In a task path the backslash separates folders, so the task's name cannot contain it.
        // The program, its arguments and its folders keep theirs.
        name.replace(u'\\', u'-');
        // The suite's command-line quoting: a quote inside quotes is written \".
        const QString arguments = QStringLiteral("\"%1\" -x").arg(QString(text).replace(u'"', QStringLiteral("\\\"")));
        ASSERT_GE(registerTask(name, program, arguments, u'"' + workDir + u'"'), 0)
            << qPrintable(m_scheduler->TaskFolder()->ErrorMessage());
        const QString stem = m_config.unitDir + u'/' + systemdUnitStem(u'\\' + name);
        const QString service = stem + QStringLiteral(".service");
        const kvtest::ToolResult verify = kvtest::runTool(
            QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), QStringLiteral("--man=no"), service, stem + QStringLiteral(".timer")});
        EXPECT_EQ(verify.exitCode, 0);
        EXPECT_EQ(verify.out + verify.err, QByteArray()) << "systemd-analyze verify complained";

        const QString text2 = QString::fromUtf8(kvtest::readFile(service));
        TaskDefinitionData stored;
        // Read through a second TaskStore on the same folder, so the expected command comes from
        // the file on disk and not from the objects that wrote the unit.
        ASSERT_EQ(TaskStore(storeDir).read(u'\\' + name, stored), StoreOk);
        const QStringList expected = actionCommand(stored);
        // Checks the expected words themselves first. If the store had already damaged the text,
        // the unit could agree with it and still be wrong.
        ASSERT_EQ(expected.value(0), program);
        ASSERT_TRUE(expected.value(1).contains(text.trimmed())) << qPrintable(expected.join(u'|'));
        // The program runs under the gate, which stops it when the power switches to battery.
        QStringList words = execWords(lineOf(text2, QStringLiteral("ExecStart=")));
        // The gate and its option come before "--", and the words after it are the task's own
        // command, which may itself contain options such as -x.
        EXPECT_EQ(words.mid(0, 3), (QStringList{m_config.gateProgram, QStringLiteral("-stopbattery"), QStringLiteral("--")}));
        EXPECT_EQ(words.mid(3), expected);
        // systemd reads the folder without quotes and normalised.
        EXPECT_EQ(lineOf(text2, QStringLiteral("WorkingDirectory=-")).replace(QStringLiteral("%%"), QStringLiteral("%")),
                  QDir::cleanPath(workDir));
        const QStringList gate = execWords(lineOf(text2, QStringLiteral("ExecCondition=")));
        if (!gate.isEmpty()) {
            EXPECT_EQ(gate.last(), TaskStore(storeDir).taskFile(u'\\' + name));
        }
    }
}

// A value with a line break cannot be written into a unit: the registration is refused with a
// message naming it, and neither units nor the stored task are left behind.
TEST_F(SystemdBackendTest, LineBreaksAreRefusedAndNothingIsWritten)
{
    // Each row holds one bad value and, in named, the part of the message that has to point to it,
    // with the line break shown as \n or \r. Written as it is, the break would end the setting and
    // turn ExecStartPre=/bin/false into a line of its own. A blank at the end is refused too, as
    // systemd strips it from the line and would look for another folder.
    const struct {
        const char *name;
        QString program, arguments, workDir, named;
    } rows[] = {
        {"program", QStringLiteral("/bin/e\ncho"), QString(), QStringLiteral("/tmp"), QStringLiteral("program \"/bin/e\\ncho\"")},
        {"argument", QStringLiteral("/bin/echo"), QStringLiteral("\"a\nExecStartPre=/bin/false\""), QStringLiteral("/tmp"),
         QStringLiteral("argument \"a\\nExecStartPre=/bin/false\"")},
        {"working folder", QStringLiteral("/bin/echo"), QString(), QStringLiteral("/tmp/a\nExecStartPre=/bin/false"),
         QStringLiteral("working folder \"/tmp/a\\nExecStartPre=/bin/false\"")},
        {"carriage return", QStringLiteral("/bin/echo"), QString(), QStringLiteral("/tmp/a\rb"),
         QStringLiteral("working folder \"/tmp/a\\rb\"")},
        {"trailing blank", QStringLiteral("/bin/echo"), QString(), QStringLiteral("\"/tmp/a \""),
         QStringLiteral("working folder \"/tmp/a \" ends with a blank")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(registerTask(QStringLiteral("Broken"), row.program, row.arguments, row.workDir), -1);
        EXPECT_EQ(m_scheduler->TaskFolder()->ErrorCode(), quint32(StoreInvalidName));
        EXPECT_TRUE(m_scheduler->TaskFolder()->ErrorMessage().contains(row.named))
            << qPrintable(m_scheduler->TaskFolder()->ErrorMessage());
        // Also holds when the unit folder was never created, since listing a missing folder gives
        // an empty list.
        EXPECT_TRUE(QDir(m_config.unitDir).entryList(QDir::Files).isEmpty());
        EXPECT_EQ(m_scheduler->TaskFolder()->TaskCount(), 0);
        // The refusal comes before systemctl is called, so there is not even a reload for a task
        // that was not taken.
        EXPECT_TRUE(calls().isEmpty());
    }
}

// The task's conditions are the unit's: AC power as ConditionACPower=, the network through the
// gate, the run-time limit as the start timeout of the oneshot service; a task that waits for the
// computer to be idle is refused, as nothing on this system could tell.
TEST_F(SystemdBackendTest, ConditionsOfTheTaskAreTheUnitsOwn)
{
    if (!kvtest::havePeer(QStringLiteral("systemd-analyze")))
        KV_SKIP_WITHOUT_PEER("systemd-analyze missing");
    auto task = newTask([](TScheduleValues &, TAdvancedSettings &a) {
        a.NetworkOnly = true;
        a.UseLimit = true;
        // Minutes here, seconds in the unit: 90 * 60 gives the 5400 expected below. A oneshot
        // service counts as starting until its program ends, so the start timeout covers the whole
        // run.
        a.MinutesLimit = 90;
    });
    ASSERT_GE(m_scheduler->TaskFolder()->RegisterTask(QStringLiteral("Cond"), task.get(), QString(), QString()), 0)
        << qPrintable(m_scheduler->TaskFolder()->ErrorMessage());
    const QString service = m_config.unitDir + QStringLiteral("/kelvane-task-Cond.service");
    const kvtest::ToolResult verify =
        kvtest::runTool(QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), QStringLiteral("--man=no"), service});
    EXPECT_EQ(verify.exitCode, 0);
    EXPECT_EQ(verify.out + verify.err, QByteArray());
    const QString text = QString::fromUtf8(kvtest::readFile(service));
    EXPECT_TRUE(text.contains(QStringLiteral("[Unit]\nDescription=Kelvane scheduled task \\Cond\n")));
    // The text around the setting fixes its place at the end of the [Unit] section. Conditions
    // belong to that section; under [Service] systemd would not know the setting.
    EXPECT_TRUE(text.contains(QStringLiteral("\nConditionACPower=true\n\n[Service]\n"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("\nTimeoutStartSec=5400\n")));
    // The network condition alone brings in the gate here, as the daily schedule needs none. It is
    // given the stored task file as its last argument.
    EXPECT_EQ(execWords(lineOf(text, QStringLiteral("ExecCondition="))),
              (QStringList{m_config.gateProgram, QStringLiteral("-conditions"),
                           m_dir.filePath(QStringLiteral("store/Cond.xml"))}));

    // Without them the unit carries none of it.
    auto plain = newTask([](TScheduleValues &, TAdvancedSettings &a) { a.PowerOnly = a.StopBattery = false; });
    // With a limit of 0 the unit gets no TimeoutStartSec= line.
    plain->Settings()->SetExecutionTimeLimit(0);
    ASSERT_GE(m_scheduler->TaskFolder()->RegisterTask(QStringLiteral("Plain"), plain.get(), QString(), QString()), 0);
    const QString plainText = QString::fromUtf8(kvtest::readFile(m_config.unitDir + QStringLiteral("/kelvane-task-Plain.service")));
    for (const char *key : {"ConditionACPower=", "ExecCondition=", "TimeoutStartSec=", "-stopbattery"})
        EXPECT_FALSE(plainText.contains(QLatin1String(key))) << key;
    // With StopBattery off, the gate also drops out of ExecStart= and the program itself comes
    // first.
    EXPECT_TRUE(plainText.contains(QStringLiteral("ExecStart=/bin/echo ")));

    auto idle = newTask([](TScheduleValues &, TAdvancedSettings &) {});
    idle->Settings()->SetRunOnlyIfIdle(true);
    // A condition that cannot be kept makes the registration fail. The task is not stored without
    // it, as it would then run at times its owner had excluded.
    EXPECT_EQ(m_scheduler->TaskFolder()->RegisterTask(QStringLiteral("Idle"), idle.get(), QString(), QString()), -1);
    EXPECT_TRUE(m_scheduler->TaskFolder()->ErrorMessage().contains(QStringLiteral("idle")));
    EXPECT_FALSE(QFile::exists(m_config.unitDir + QStringLiteral("/kelvane-task-Idle.service")));
}

// systemd elapses an OnStartupSec= timer at once when it is started later than that after the user
// manager came up (systemd.timer(5)): the logon timer holds nothing else, is never started, and one
// that already ran is stopped before its task is saved again, so saving never starts the backup.
// The calendar timer of the same task holds no monotonic setting and is enabled and started.
TEST_F(SystemdBackendTest, ALogonTimerWaitsForTheNextLogonAndSavingNeverStartsIt)
{
    // Brings the daily trigger along. The logon trigger is added below with index -1, so the task
    // has one of each kind and needs two timers.
    auto task = newTask([](TScheduleValues &, TAdvancedSettings &) {});
    TScheduleValues logon;
    logon.Kind = skLogon;
    logon.LogonUser = QStringLiteral("alice");
    logon.DelayOn = true;
    logon.Delay = 90;
    logon.Start = DateAndTimeToDateTime(QDate(2026, 1, 5), QTime(6, 30));
    WriteTrigger(*task, -1, logon, TAdvancedSettings::Fresh(logon.Start), QString(), nullptr);
    TWinTaskFolder *folder = m_scheduler->TaskFolder();
    ASSERT_EQ(folder->RegisterTask(QStringLiteral("Both"), task.get(), QString(), QString()), 0);
    const QString calendarTimer = QString::fromUtf8(kvtest::readFile(m_config.unitDir + QStringLiteral("/kelvane-task-Both.timer")));
    const QString logonTimer = QString::fromUtf8(kvtest::readFile(m_config.unitDir + QStringLiteral("/kelvane-logon-Both.timer")));
    // These settings count from a moment such as boot or activation. In a timer started with
    // --now, one of them could fire as a result of saving the task.
    for (const char *monotonic : {"OnStartupSec=", "OnBootSec=", "OnActiveSec=", "OnUnitActiveSec=", "OnUnitInactiveSec="})
        EXPECT_FALSE(calendarTimer.contains(QLatin1String(monotonic))) << monotonic;
    EXPECT_TRUE(calendarTimer.contains(QStringLiteral("OnCalendar=")));
    // The trigger's delay is already in seconds and is written as it stands.
    EXPECT_TRUE(logonTimer.contains(QStringLiteral("\nOnStartupSec=90\n")));
    // Needed because the two names differ: without Unit= a timer starts the service of its own
    // name, here kelvane-logon-Both.service, and the task's service is called
    // kelvane-task-Both.service.
    EXPECT_TRUE(logonTimer.contains(QStringLiteral("\nUnit=kelvane-task-Both.service\n")));
    for (const char *other : {"OnCalendar=", "OnBootSec=", "OnActiveSec=", "Persistent="})
        EXPECT_FALSE(logonTimer.contains(QLatin1String(other))) << other;
    // The rest of the test does without the tool, so its absence does not skip the test. It is a
    // failure only where KV_REQUIRE_PEERS is 1.
    if (kvtest::havePeer(QStringLiteral("systemd-analyze"))) {
        const kvtest::ToolResult verify = kvtest::runTool(
            QStringLiteral("systemd-analyze"),
            {QStringLiteral("verify"), QStringLiteral("--man=no"), m_config.unitDir + QStringLiteral("/kelvane-task-Both.service"),
             m_config.unitDir + QStringLiteral("/kelvane-task-Both.timer"), m_config.unitDir + QStringLiteral("/kelvane-logon-Both.timer")});
        EXPECT_EQ(verify.out + verify.err, QByteArray()) << "systemd-analyze verify complained";
    } else if (qEnvironmentVariable("KV_REQUIRE_PEERS") == QLatin1String("1")) {
        ADD_FAILURE() << "systemd-analyze missing";
    }
    // Saved again: the logon timer is stopped first and then only enabled.
    ASSERT_EQ(folder->RegisterTask(QStringLiteral("Both"), task.get(), QString(), QString()), 0);
    QStringList changing = calls();
    // Queries with show change nothing, so the list below does not depend on how often the state
    // is asked for.
    changing.removeIf([](const QString &call) { return call.contains(QLatin1String(" show ")); });
    // The first three calls belong to the first save, which has no logon timer to stop yet. The
    // second save begins with the stop, before the units are reloaded, and never starts the logon
    // timer again.
    const QStringList expected = {
        QStringLiteral("--user daemon-reload"),
        QStringLiteral("--user enable --now kelvane-task-Both.timer"),
        QStringLiteral("--user enable kelvane-logon-Both.timer"),
        QStringLiteral("--user stop kelvane-logon-Both.timer"),
        QStringLiteral("--user daemon-reload"),
        QStringLiteral("--user enable --now kelvane-task-Both.timer"),
        QStringLiteral("--user enable kelvane-logon-Both.timer"),
    };
    EXPECT_EQ(changing, expected);
    for (const QString &call : changing)
        if (call.contains(QLatin1String("kelvane-logon")))
            EXPECT_FALSE(call.contains(QLatin1String("--now")) || call.contains(QLatin1String(" start "))) << call.toStdString();
    // Deleting the task removes both timers.
    EXPECT_TRUE(folder->DeleteTask(QStringLiteral("Both")));
    EXPECT_FALSE(QFile::exists(m_config.unitDir + QStringLiteral("/kelvane-logon-Both.timer")));
    EXPECT_FALSE(QFile::exists(m_config.unitDir + QStringLiteral("/kelvane-task-Both.timer")));
}

TEST_F(SystemdBackendTest, RunStopStatusDisableAndDeleteGoThroughSystemctl)
{
    auto task = newTask([](TScheduleValues &, TAdvancedSettings &) {});
    TWinTaskFolder *folder = m_scheduler->TaskFolder();
    const int index = folder->RegisterTask(QStringLiteral("Nightly"), task.get(), QString(), QString());
    ASSERT_EQ(index, 0);
    TWinRegisteredTask *registered = folder->GetTask(index);
    registered->Run();
    registered->Stop();
    // This and the following two values come from the script's fixed answer: ExecMainStatus=3 is
    // the result, ActiveState=inactive makes the task ready, and the timestamp is the last run.
    // They do not depend on the Run and Stop above.
    EXPECT_EQ(registered->LastResult(), 3);
    EXPECT_EQ(registered->Status(), tsReady);
    EXPECT_DOUBLE_EQ(registered->LastRunTime(),
                     DateAndTimeToDateTime(QDate(2026, 12, 12), QTime(10, 0))); // @1797069600 in UTC
    // Calculated from the trigger and the fixed clock: at 22:00 the start of that day, 06:30, is
    // over, so the next is the following morning.
    EXPECT_DOUBLE_EQ(registered->NextRunTime(), DateAndTimeToDateTime(QDate(2026, 12, 13), QTime(6, 30)));
    // Switches the timer off but keeps the task in the list; only DeleteTask removes it together
    // with its unit files.
    registered->SetEnabled(false);
    EXPECT_EQ(registered->Status(), tsDisabled);
    EXPECT_TRUE(folder->DeleteTask(QStringLiteral("Nightly")));
    EXPECT_EQ(folder->TaskCount(), 0);
    EXPECT_FALSE(QFile::exists(m_config.unitDir + QStringLiteral("/kelvane-task-Nightly.timer")));

    // The reload precedes enable, as the user manager has to read new units before it can use
    // them. With --no-block the start returns at once and does not wait for the oneshot service to
    // finish. The timer is disabled twice, by SetEnabled and again by DeleteTask, which does so
    // for a task that is already off too. The last reload lets the manager forget the deleted
    // units.
    const QStringList expected = {
        QStringLiteral("--user daemon-reload"),
        QStringLiteral("--user enable --now kelvane-task-Nightly.timer"),
        QStringLiteral("--user start --no-block kelvane-task-Nightly.service"),
        QStringLiteral("--user stop kelvane-task-Nightly.service"),
        QStringLiteral("--user daemon-reload"),
        QStringLiteral("--user disable --now kelvane-task-Nightly.timer"),
        QStringLiteral("--user disable --now kelvane-task-Nightly.timer"),
        QStringLiteral("--user daemon-reload"),
    };
    QStringList changing = calls();
    changing.removeIf([](const QString &call) { return call.contains(QLatin1String(" show ")); });
    EXPECT_EQ(changing, expected);
}

TEST_F(SystemdBackendTest, UnitsNotWrittenByTheSuiteAreNeverTouched)
{
    // Created by hand, since no task has been registered yet that would have made the backend
    // write there.
    QDir().mkpath(m_config.unitDir);
    // Exactly the file name a task called Mine would get, so the backend meets a unit it did not
    // write. It has to refuse the task and leave the file unchanged to the last byte.
    const QString foreign = m_config.unitDir + QStringLiteral("/kelvane-task-Mine.timer");
    kvtest::writeFile(foreign, "[Timer]\nOnCalendar=daily\n");
    auto task = newTask([](TScheduleValues &, TAdvancedSettings &) {});
    EXPECT_EQ(m_scheduler->TaskFolder()->RegisterTask(QStringLiteral("Mine"), task.get(), QString(), QString()), -1);
    EXPECT_EQ(m_scheduler->TaskFolder()->ErrorCode(), quint32(StoreAlreadyExists));
    EXPECT_EQ(kvtest::readFile(foreign), QByteArray("[Timer]\nOnCalendar=daily\n"));
    // Nothing is stored for a task the backend could not take.
    EXPECT_EQ(m_scheduler->TaskFolder()->TaskCount(), 0);
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("store/Mine.xml"))));
}

TEST(SystemdBackendChoice, ChosenOnlyWhereTheUserManagerAnswers)
{
    QTemporaryDir dir;
    const QString stub = dir.filePath(QStringLiteral("systemctl"));
    BackendConfig config;
    config.systemctl = stub;
    // Points to a program that does not exist, so when systemctl fails only the store-only backend
    // is left to choose.
    config.crontab = dir.filePath(QStringLiteral("no-crontab"));
    // The exit code alone decides: a script that prints nothing and returns 0 is enough for the
    // systemd backend to be taken.
    for (const int code : {0, 1}) {
        SCOPED_TRACE(code);
        kvtest::writeFile(stub, QByteArray("#!/bin/sh\nexit ") + QByteArray::number(code) + "\n");
        QFile::setPermissions(stub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(chooseBackend(config)->kind(), code == 0 ? TaskBackend::Kind::Systemd : TaskBackend::Kind::StoreOnly);
    }
    // The real systemctl of these machines finds no bus.
    config.systemctl = QStringLiteral("systemctl");
    // Asks only for "not systemd". It holds where no user manager is running; on a desktop session
    // with one, systemctl would answer and the check would fail.
    if (kvtest::haveTool(QStringLiteral("systemctl"))) {
        EXPECT_NE(chooseBackend(config)->kind(), TaskBackend::Kind::Systemd);
    }
}

TEST(SystemdBackendNames, UnitStemsAndQuoting)
{
    // A "-" in the name is written as \x2d because "-" itself stands for the separator between
    // folders, as the next line shows. Unescaped, a task Backup-daily and a task daily in the
    // folder Backup would share one unit.
    EXPECT_EQ(systemdUnitStem(QStringLiteral("\\Backup-daily")), QStringLiteral("kelvane-task-Backup\\x2ddaily"));
    // The dot at the start of a part of the path and the blank are escaped by their codes, 2e and
    // 20.
    EXPECT_EQ(systemdUnitStem(QStringLiteral("\\Sub\\.a b")), QStringLiteral("kelvane-task-Sub-\\x2ea\\x20b"));
    EXPECT_EQ(systemdQuote(QStringLiteral("plain")), QStringLiteral("plain"));
    // A blank is enough to put the word in quotes. Inside them each quote and each backslash gets
    // a backslash of its own, so execWords above reads the original text back.
    EXPECT_EQ(systemdQuote(QStringLiteral("a \"b\"\\c")), QStringLiteral("\"a \\\"b\\\"\\\\c\""));
    // Doubling "%" and "$" does not call for quotes by itself.
    EXPECT_EQ(systemdQuote(QStringLiteral("50%$")), QStringLiteral("50%%$$"));
    // For settings that systemd does not split into words, such as WorkingDirectory=: only "%" is
    // doubled. Blanks, "$", backslashes and quotes stay as they are, because there they have no
    // special meaning and an escape would become part of the path.
    EXPECT_EQ(systemdSpecifierEscape(QStringLiteral("/a b/50%$\\\"")), QStringLiteral("/a b/50%%$\\\""));
}
