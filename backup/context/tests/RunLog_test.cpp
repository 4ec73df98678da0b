/*
 * Drives RunLog through real files in a temporary folder and compares the bytes that end up on
 * disk. A test fills the settings, opens the log, writes through it and usually closes it before
 * reading the file; closing adds a blank line, which is why many expected texts end with an empty
 * string. What the log asks of its surroundings, such as the time, the exit code, a pause or a
 * print, goes through a recording host, so a pause costs no time and a print needs no printer.
 * Where a second process has to hold a file, the flock tool plays that part.
 */
#include "backup/context/RunLog.h"

#include "backup/tests/BackupTestSupport.h"
#include "foundation/system/SystemInfo.h"
#include "foundation/system/WinApiUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/WinErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace kv;
using kvtest::readFile;
using kvtest::writeFile;

namespace {

const QByteArray Bom = QByteArrayLiteral("\xEF\xBB\xBF");

// A host with a fixed clock that records what the log asks of it.
class RecordingHost : public RunLogHost
{
public:
    // The 250 ms are there to be seen in the verbose time stamp 12:00:00.250. The date also gives
    // the rotated name 2024-01-02 and the time the name of the temporary copy, so these texts are
    // the same on any day.
    QDateTime now = QDateTime(QDate(2024, 1, 2), QTime(12, 0, 0, 250));
    int code = 0;
    bool portable = false;
    int failures = 0;
    // Calls in the order they came. Tests compare the whole list or its size, so a surplus call
    // fails them as much as a missing one.
    QStringList calls;

    QDateTime currentDateTime() const override { return now; }
    void pause(int ms) override { calls << QStringLiteral("pause %1").arg(ms); }
    void showError(const QString &text) override { calls << QStringLiteral("error: ") + text; }
    int exitCode() const override { return code; }
    QString exitCodeText(int c) const override { return QStringLiteral("Exit %1!").arg(c); }
    bool isPortable() const override { return portable; }
    void countFailure() override { ++failures; }
    void showErrorList(const QString &description) override { calls << QStringLiteral("list: ") + description; }
    void addErrorListItem(const QString &text) override { calls << QStringLiteral("item: ") + text; }
    void closeErrorList() override { calls << QStringLiteral("close list"); }
    void printTextFile(const QString &fileName) override
    {
        calls << QStringLiteral("print");
        // Read at once: the log deletes the temporary copy after printing, so the name alone would
        // be of no use once CloseLogFile has returned.
        printed = readFile(fileName);
    }
    QByteArray printed;
};

class RunLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // LogDir carries its trailing slash because names are appended to it as they are. The
        // folder is not created here, so a test that opens a log without writing a file first also
        // shows that the log makes its own folder.
        settings.LogDir = m_dir.path() + QStringLiteral("/logs/");
        settings.DefaultLogName = settings.LogDir + QStringLiteral("Kelvex.log");
        settings.TempDir = m_dir.path() + QStringLiteral("/tmp");
        settings.ProgramVersion = QStringLiteral("6.0.1.2");
    }
    QString path(const QString &name) const { return m_dir.path() + u'/' + name; }
    // Ends each entry with CR LF, the last one too, so an empty string stands for a blank line.
    static QByteArray lines(const QStringList &l)
    {
        QByteArray b;
        for (const QString &s : l)
            b += s.toUtf8() + "\r\n";
        return b;
    }
    static QString startLine(const QDateTime &dt, const QString &desc)
    {
        return QStringLiteral("  ==> Start: ") + QLocale().toString(dt.date(), QLocale::ShortFormat) + u' '
               + dt.time().toString(QStringLiteral("hh:mm:ss")) + QStringLiteral(" - ") + desc;
    }

    QTemporaryDir m_dir;
    RunLogSettings settings;
    RecordingHost host;
};

// Level 2 with numbering: the line of level 3 is left out, each error gets a running number, and
// an error with an empty kind shows "(2):" with no letter. A system error code becomes a detail
// line with its message, and extra texts get a detail line each. The summary repeats the numbered
// headings without their details.
TEST_F(RunLogTest, longLogWithNumberedErrorsAndSummaryMatchesGoldenText)
{
    RunLog log(settings, &host);
    ASSERT_EQ(log.OpenLogFile(2 | LogErrorSummary, QStringLiteral("task.log"), false), 0);
    log.InitLog(QStringLiteral("Backup"));
    log.BeginLog(host.now, QStringLiteral("Daily"));
    log.WriteToLog(QStringLiteral("  Level one"));
    log.WriteToLog(3, QStringLiteral("  verbose only"));
    log.WriteErrorToLog(QStringLiteral("B"), QStringLiteral("first"), ERROR_ACCESS_DENIED);
    log.WriteErrorToLog(QStringLiteral(""), QStringLiteral("second"), QStringLiteral("d1"), QStringLiteral("d2"));
    log.WriteErrorToLog(QStringLiteral("S"), QStringLiteral("third"));
    log.WriteErrorSummary();
    log.CloseLogFile(false);

    const QByteArray expected =
        Bom
        + lines({QStringLiteral("Kelvane - 64-bit (6.0.1.2) [02] - Backup"),
                 QStringLiteral("  Operating system: ") + GetWindowsVersionText(),
                 startLine(host.now, QStringLiteral("Daily")),
                 QStringLiteral("  Level one"),
                 QStringLiteral("  *** (1) B: first"),
                 QStringLiteral("      -> System error: ") + SystemErrorMessage(ERROR_ACCESS_DENIED),
                 QStringLiteral("  *** (2): second"),
                 QStringLiteral("      -> d1"),
                 QStringLiteral("      -> d2"),
                 QStringLiteral("  *** (3) S: third"),
                 QStringLiteral("  *** Summary of errors:"),
                 QStringLiteral("      => (1) B: first"),
                 QStringLiteral("      => (2): second"),
                 QStringLiteral("      => (3) S: third"),
                 QString()});
    EXPECT_EQ(readFile(settings.LogDir + QStringLiteral("task.log")), expected);
    EXPECT_EQ(log.ActMode, 0);
}

// Numbers and kind letters come with LogErrorSummary. Without it the error line is just the text,
// and WriteErrorSummary writes nothing, not even its heading.
TEST_F(RunLogTest, errorsWithoutSummaryAreNotNumbered)
{
    RunLog log(settings, &host);
    ASSERT_EQ(log.OpenLogFile(2, QString(), false), 0);
    log.WriteErrorToLog(QStringLiteral("S"), QStringLiteral("text"));
    log.WriteErrorSummary();
    log.CloseLogFile(false);
    EXPECT_EQ(readFile(settings.DefaultLogName), Bom + lines({QStringLiteral("  *** text"), QString()}));
}

// A short log writes no detail lines: the reason stays on the error line. Lines of any level
// escape control characters, so a file name cannot start a line of its own.
TEST_F(RunLogTest, shortLogKeepsTheReasonOnTheErrorLineAndEscapesControlCharacters)
{
    RunLog log(settings, &host);
    ASSERT_EQ(log.OpenLogFile(1, QString(), false), 0);
    log.WriteErrorToLog(QStringLiteral("B"), QStringLiteral("first"), ERROR_WRITE_PROTECT);
    // Of two detail texts the short form keeps the first: d1 goes in brackets behind the error, d2
    // is dropped.
    log.WriteErrorToLog(QStringLiteral(""), QStringLiteral("second"), QStringLiteral("d1"), QStringLiteral("d2"));
    log.WriteErrorToLog(QStringLiteral("S"), QStringLiteral("third"));
    // CR and LF each turn into a backslash and a letter, and byte 1 into \x01, so the End and
    // Status texts stay inside one line. Quotation marks pass unchanged.
    log.WriteToLog(QStringLiteral("name \"a\r\n  ==> End\n  Status: OK\"\x01"));
    log.CloseLogFile(false);
    EXPECT_EQ(readFile(settings.DefaultLogName),
              Bom + lines({QStringLiteral("  *** first (System error: ") + SystemErrorMessage(ERROR_WRITE_PROTECT) + u')',
                           QStringLiteral("  *** second (d1)"), QStringLiteral("  *** third"),
                           QStringLiteral("name \"a\\r\\n  ==> End\\n  Status: OK\"\\x01"), QString()}));
}

// The list stops at 100 entries and the remainder becomes a number: 150 errors give e1 to e100 and
// then 150 - 100 = 50 more.
TEST_F(RunLogTest, summaryShowsHundredEntriesAndCountsTheRest)
{
    RunLog log(settings, &host);
    ASSERT_EQ(log.OpenLogFile(2 | LogErrorSummary, QString(), false), 0);
    for (int i = 1; i <= 150; ++i)
        log.WriteErrorToLog(QStringLiteral("B"), QStringLiteral("e%1").arg(i));
    log.WriteErrorSummary();
    log.CloseLogFile(false);
    const QList<QByteArray> all = readFile(settings.DefaultLogName).split('\n');
    const qsizetype at = all.indexOf(QByteArrayLiteral("  *** Summary of errors:\r"));
    // indexOf gives -1 for a missing heading, and the offsets below would then point at unrelated
    // lines. Entry n stands n lines after the heading, so the count of the rest is at 101.
    ASSERT_GT(at, 0);
    EXPECT_EQ(all.at(at + 1), QByteArrayLiteral("      => (1) B: e1\r"));
    EXPECT_EQ(all.at(at + 100), QByteArrayLiteral("      => (100) B: e100\r"));
    EXPECT_EQ(all.at(at + 101), QByteArrayLiteral("      => 50 more errors\r"));
    EXPECT_EQ(all.at(at + 102), QByteArrayLiteral("\r"));
}

// A line is written when its level is not above the mode's. Level 6, the warnings, is the
// exception: mode 2 takes it in, mode 1 does so only together with LogWarnings. That flag lets
// nothing else through: 1 | LogWarnings still refuses level 2.
TEST_F(RunLogTest, levelFilterTable)
{
    struct Row {
        int mode;
        int lineMode;
        bool written;
    } const rows[] = {
        {1, 1, true},  {1, 2, false}, {1, 6, false}, {1 | LogWarnings, 6, true}, {1 | LogWarnings, 2, false},
        {2, 6, true},  {2, 3, false}, {3, 3, true},  {2 | LogWarnings, 3, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QStringLiteral("mode %1 line %2").arg(row.mode).arg(row.lineMode).toStdString());
        RunLog log(settings, &host);
        EXPECT_FALSE(log.Writes(row.lineMode)) << "no log open yet";
        // LogNewFile makes each row begin with an empty log. The rows share one file name, and
        // lines of earlier rows would otherwise add up.
        ASSERT_EQ(log.OpenLogFile(row.mode | LogNewFile, QString(), false), 0);
        EXPECT_EQ(log.Writes(row.lineMode), row.written);
        log.WriteToLog(row.lineMode, QStringLiteral("x"));
        log.CloseLogFile(false);
        EXPECT_EQ(readFile(settings.DefaultLogName), Bom + (row.written ? lines({QStringLiteral("x")}) : "")
                                                         + lines({QString()}));
    }
}

TEST_F(RunLogTest, verboseLinesCarryTimeStamps)
{
    RunLog log(settings, &host);
    ASSERT_EQ(log.OpenLogFile(3, QString(), false), 0);
    log.LogTime = true;
    // Of the six leading blanks four go and two stay. The stamp adds one blank behind its colon,
    // so three blanks stand before "deep line".
    log.WriteToLog(3, QStringLiteral("      deep line")); // at most 4 leading blanks go
    // An empty line gets no time stamp. It is also the last line expected, as the file is read
    // before CloseLogFile adds its own.
    log.WriteToLog(1, QString());
    // Flushed line by line at the verbose level: readable while the log is open.
    EXPECT_EQ(readFile(settings.DefaultLogName), Bom + lines({QStringLiteral("  12:00:00.250:   deep line"), QString()}));
    log.CloseLogFile(false);
}

// The mode from the command line replaces the task's mode, flags included: 12 gives level 2 in a
// new file although the task asks for 1, and 10 gives no log although the task asks for 3.
TEST_F(RunLogTest, commandLineLogModeOverridesTheTask)
{
    writeFile(settings.DefaultLogName, Bom + lines({QStringLiteral("old run")}));
    {
        RunLog log(settings, &host);
        log.CmdProtMode = 12;
        ASSERT_EQ(log.OpenLogFile(1, QString(), false), 0);
        EXPECT_EQ(log.CurrentLogMode(), 2);
        log.WriteToLog(2, QStringLiteral("long"));
        log.CloseLogFile(false);
    }
    EXPECT_EQ(readFile(settings.DefaultLogName), Bom + lines({QStringLiteral("long"), QString()}));

    RunLog off(settings, &host);
    off.CmdProtMode = 10;
    // Having no log is not an error, so the return value is 0 as well. LogNewFile has no effect
    // here: the file of the first run keeps its contents.
    ASSERT_EQ(off.OpenLogFile(3 | LogNewFile, QString(), false), 0);
    EXPECT_EQ(off.ActMode, 0);
    off.WriteToLog(QStringLiteral("lost"));
    off.CloseLogFile(false);
    EXPECT_EQ(readFile(settings.DefaultLogName), Bom + lines({QStringLiteral("long"), QString()}));
}

TEST_F(RunLogTest, rotationMovesTheFullLogToADatedNameAndContinues)
{
    settings.DecimalSizes = true;
    // 1,100,003 bytes with the BOM, above 1000 units of 1000 bytes (1,000,000) and of 1024 bytes
    // (1,024,000) alike.
    const QByteArray big = Bom + QByteArray(1100000, 'a');
    writeFile(settings.DefaultLogName, big);
    const QString dated = settings.LogDir + QStringLiteral("Kelvex 2024-01-02.log");
    {
        RunLog log(settings, &host);
        // Rotation belongs to opening, before the first line: the full file moves away as a whole,
        // and the new one starts with a line that names it and a blank line.
        ASSERT_EQ(log.OpenLogFile(1, QString(), false), 0);
        log.WriteToLog(QStringLiteral("new run"));
        log.CloseLogFile(false);
    }
    EXPECT_EQ(readFile(dated), big);
    EXPECT_EQ(readFile(settings.DefaultLogName),
              Bom + lines({QStringLiteral("Continuation of \"%1\"").arg(dated), QString(), QStringLiteral("new run"), QString()}));

    // A second rotation on the same day takes a running number instead of failing.
    writeFile(settings.DefaultLogName, big);
    {
        RunLog log(settings, &host);
        ASSERT_EQ(log.OpenLogFile(1, QString(), false), 0);
        log.CloseLogFile(false);
    }
    const QString second = settings.LogDir + QStringLiteral("Kelvex 2024-01-02 (2).log");
    EXPECT_EQ(readFile(second), big);
    EXPECT_EQ(readFile(dated), big);
    EXPECT_EQ(readFile(settings.DefaultLogName),
              Bom + lines({QStringLiteral("Continuation of \"%1\"").arg(second), QString(), QString()}));
}

TEST_F(RunLogTest, binaryUnitsDoNotRotateBelowTheLimit)
{
    // With the BOM 1,020,003 bytes: under 1000 * 1024 = 1,024,000, but over the 1,000,000 that
    // would count with DecimalSizes.
    writeFile(settings.DefaultLogName, Bom + QByteArray(1020000, 'a')); // below 1000 KiB
    RunLog log(settings, &host);
    ASSERT_EQ(log.OpenLogFile(1, QString(), false), 0);
    log.CloseLogFile(false);
    EXPECT_FALSE(QFileInfo::exists(settings.LogDir + QStringLiteral("Kelvex 2024-01-02.log")));
}

TEST_F(RunLogTest, logHeldByAnotherProcessGivesTheNumberedName)
{
    KV_REQUIRE_TOOL("flock");
    writeFile(settings.DefaultLogName, Bom);
    const QString ready = path(QStringLiteral("ready"));
    QProcess holder;
    // flock -n fails at once instead of waiting when the lock is taken. Its command runs with the
    // lock held, so the file "ready" cannot appear earlier. sh gets the path of that file as $0,
    // the first argument after the command text.
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("-n"), settings.DefaultLogName, QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("touch \"$0\"; exec sleep 60"), ready});
    ASSERT_TRUE(holder.waitForStarted());
    // The holder has the lock once it says so, or has failed and ended.
    (void)kvtest::waitUntil([&] { return QFileInfo::exists(ready) || kvtest::waitForEnd(holder, 1); });
    ASSERT_TRUE(QFileInfo::exists(ready)) << holder.readAllStandardError().constData();

    RunLog log(settings, &host);
    ASSERT_EQ(log.OpenLogFile(1, QString(), false), 0);
    // A log in use is neither waited for nor written to: a number goes in front of the extension,
    // and opening still counts as a success.
    EXPECT_EQ(log.LastLogFile, settings.LogDir + QStringLiteral("Kelvex-1.log"));
    log.WriteToLog(QStringLiteral("beside"));
    log.CloseLogFile(false);
    holder.kill();
    holder.waitForFinished();
    EXPECT_EQ(readFile(settings.LogDir + QStringLiteral("Kelvex-1.log")), Bom + lines({QStringLiteral("beside"), QString()}));
    EXPECT_EQ(readFile(settings.DefaultLogName), Bom);
}

// Both objects share the name, the clock and the process, so neither time nor process id can keep
// them apart. The second log gets a number, and the temporary copies, asked for by the third
// argument, get different names.
TEST_F(RunLogTest, twoRunsOfThisProcessNeverShareALog)
{
    RunLog first(settings, &host);
    RunLog second(settings, &host);
    ASSERT_EQ(first.OpenLogFile(1, QStringLiteral("a.txt"), true), 0);
    ASSERT_EQ(second.OpenLogFile(1, QStringLiteral("a.txt"), true), 0);
    EXPECT_EQ(second.LastLogFile, settings.LogDir + QStringLiteral("a-1.log"));
    EXPECT_NE(first.TempLogName, second.TempLogName);
    EXPECT_TRUE(QFileInfo::exists(first.TempLogName));
    EXPECT_TRUE(QFileInfo::exists(second.TempLogName));
    first.CloseLogFile(false);
    second.CloseLogFile(false);
}

TEST_F(RunLogTest, fileReportsUtf8WithBomAndCrlf)
{
    KV_REQUIRE_TOOL("file");
    RunLog log(settings, &host);
    ASSERT_EQ(log.OpenLogFile(1, QString(), false), 0);
    log.InitLog(QStringLiteral("Sicherung – Prüfung"));
    log.CloseLogFile(false);
    const kvtest::ToolResult r = kvtest::runTool(QStringLiteral("file"), {QStringLiteral("-b"), settings.DefaultLogName});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.trimmed(), QByteArrayLiteral("Unicode text, UTF-8 (with BOM) text, with CRLF line terminators"));
}

// An entry needs a non-zero exit code and a program that is not portable. Code 4 also counts a
// failure, code 5 leaves an entry without counting one, and a portable run does neither.
TEST_F(RunLogTest, errorLogEntryForFailedRunsTable)
{
    struct Row {
        int code;
        bool portable;
        bool entry;
        int failures;
    } const rows[] = {{4, false, true, 1}, {5, false, true, 0}, {0, false, false, 0}, {4, true, false, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        // The content is compared as a whole, and two rows expect no file, so the entry of the row
        // before has to go first.
        QFile::remove(settings.LogDir + QLatin1String(ErrorLogName));
        RecordingHost h;
        h.code = row.code;
        h.portable = row.portable;
        RunLog log(settings, &h);
        ASSERT_EQ(log.OpenLogFile(1, QString(), false), 0);
        log.InitLog(QStringLiteral("Backup"));
        log.BeginLog(h.now, QStringLiteral("Task"));
        log.LogInfo = QStringLiteral("  info");
        log.CloseLogFile(true);
        EXPECT_EQ(h.failures, row.failures);
        const QString errorLog = settings.LogDir + QLatin1String(ErrorLogName);
        if (!row.entry) {
            EXPECT_FALSE(QFileInfo::exists(errorLog));
            continue;
        }
        EXPECT_EQ(readFile(errorLog), Bom + lines({QStringLiteral("Kelvane - 64-bit (6.0.1.2) [01] - Backup"),
                                                   startLine(h.now, QStringLiteral("Task")), QStringLiteral("  info"),
                                                   QStringLiteral("  *** Exit %1!").arg(row.code), QString()}));
    }
}

TEST_F(RunLogTest, errorLogHeldByAnotherRunIsTriedTwiceThenLeftAlone)
{
    KV_REQUIRE_TOOL("flock");
    const QString errorLog = settings.LogDir + QLatin1String(ErrorLogName);
    writeFile(errorLog, Bom);
    const QString ready = path(QStringLiteral("ready"));
    QProcess holder;
    holder.start(QStringLiteral("flock"), {QStringLiteral("-n"), errorLog, QStringLiteral("sh"), QStringLiteral("-c"),
                                           QStringLiteral("touch \"$0\"; exec sleep 60"), ready});
    ASSERT_TRUE(holder.waitForStarted());
    // The holder has the lock once it says so, or has failed and ended.
    (void)kvtest::waitUntil([&] { return QFileInfo::exists(ready) || kvtest::waitForEnd(holder, 1); });
    ASSERT_TRUE(QFileInfo::exists(ready)) << holder.readAllStandardError().constData();
    host.code = 4;
    RunLog log(settings, &host);
    ASSERT_EQ(log.OpenLogFile(1, QString(), false), 0);
    log.CloseLogFile(true);
    holder.kill();
    holder.waitForFinished();
    // One pause means two attempts with 2000 ms between them. As the whole list is compared, it
    // also shows that no error is displayed: an entry that cannot be added is passed over in
    // silence.
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("pause 2000")});
    EXPECT_EQ(readFile(errorLog), Bom);
}

// 0x44 opens no log file, yet a temporary copy is written, printed on closing and deleted. The
// copy has a level of its own, 1 with warnings, so the warning gets in and the line of level 2
// does not.
TEST_F(RunLogTest, printOnlyModeWritesTheTemporaryCopyAtLevelOne)
{
    RunLog log(settings, &host);
    log.TaskProtMode = 0x44;
    ASSERT_EQ(log.OpenLogFile(0x44, QString(), false), 0);
    EXPECT_EQ(log.ActMode, 0);
    EXPECT_EQ(log.TempMode, 1 | LogWarnings);
    EXPECT_TRUE(log.TempProt);
    EXPECT_TRUE(log.TempLogName.startsWith(settings.TempDir + QStringLiteral("/KV 24-01-02 12-00-00")));
    log.WriteToLog(6, QStringLiteral("warning"));
    log.WriteToLog(2, QStringLiteral("long"));
    log.CloseLogFile(false);
    EXPECT_FALSE(QFileInfo::exists(settings.DefaultLogName));
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("print")});
    // The printed copy has no blank line at its end, unlike a closed log file.
    EXPECT_EQ(host.printed, Bom + lines({QStringLiteral("warning")}));
    EXPECT_FALSE(QFileInfo::exists(log.TempLogName));
}

// The heading comes once, ahead of the first item. Items carry the number but not the kind letter,
// and CloseLogFile closes the list.
TEST_F(RunLogTest, showErrorsFeedsTheErrorList)
{
    RunLog log(settings, &host);
    log.ShowErrors = true;
    ASSERT_EQ(log.OpenLogFile(2 | LogErrorSummary, QString(), false), 0);
    log.WriteErrorToLog(QStringLiteral("B"), QStringLiteral("one"));
    log.WriteErrorToLog(QStringLiteral("B"), QStringLiteral("two"));
    log.CloseLogFile(false);
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("list: Summary of errors:"), QStringLiteral("item: (1) one"),
                                       QStringLiteral("item: (2) two"), QStringLiteral("close list")}));
}

TEST_F(RunLogTest, releasedLogLosesLinesAndReopensForAppending)
{
    RunLog log(settings, &host);
    ASSERT_EQ(log.OpenLogFile(1, QString(), false), 0);
    log.WriteToLog(QStringLiteral("before"));
    log.ReleaseLogFile(1);
    // No closing blank line yet, since releasing is not the end of the log. Lines written before
    // it is reopened are dropped, not kept for later, and reopening adds no second BOM.
    EXPECT_EQ(readFile(settings.DefaultLogName), Bom + lines({QStringLiteral("before")}));
    log.WriteToLog(QStringLiteral("lost"));
    log.ReopenLogFile(1);
    log.WriteToLog(QStringLiteral("after"));
    log.CloseLogFile(false);
    EXPECT_EQ(readFile(settings.DefaultLogName),
              Bom + lines({QStringLiteral("before"), QStringLiteral("after"), QString()}));
}

TEST_F(RunLogTest, unopenableLogIsReportedAndTheRunGoesOnWithoutLog)
{
    // A plain file where the path needs a folder: nothing can be created below it under any
    // account, so opening is sure to fail.
    writeFile(path(QStringLiteral("blocker")), "x");
    RunLog log(settings, &host);
    const int code = log.OpenLogFile(1, path(QStringLiteral("blocker/sub/run.log")), false);
    EXPECT_NE(code, 0);
    EXPECT_EQ(log.ActMode, 0);
    log.CheckLogError(code, true);
    ASSERT_EQ(host.calls.size(), 1);
    EXPECT_TRUE(host.calls.at(0).startsWith(QStringLiteral("error: Error opening log file!\r\n")));
    // Callers go on writing and closing after a failed open without looking at ActMode, so both
    // calls have to cope with having no file.
    log.WriteToLog(QStringLiteral("nowhere"));
    log.CloseLogFile(false);
}

TEST(RunLogModes, defaults)
{
    EXPECT_EQ(DefaultTaskLogMode(DefaultProgramLogMode), 1);
    EXPECT_EQ(DefaultActionLogMode(DefaultProgramLogMode | 0x80, LogRestoreRuns), 1);
    // The mode holds 2 and the bit for verify runs, but cleanup runs are asked for: without their
    // own bit the answer is 0 in spite of the level.
    EXPECT_EQ(DefaultActionLogMode(0x02 | LogVerifyRuns, LogCleanupRuns), 0);
}

} // namespace
