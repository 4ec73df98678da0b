/*
 * Checks how start arguments become a TStartOptions and how the cheaper pre-scan sorts the same
 * arguments into start flags. Most tests send a QStringList through parse(), which feeds
 * ParseCommandLine with a context whose date and random source are fixed, and then read the
 * resulting fields. The option table and the list-file tests put the same input through
 * ClassifyStartArgument or PreScanCommandLine as well, because both readers have to agree on what
 * kind of start it is. The value parsers for delays, time slots and dates are also called
 * directly, and the list files are real files in a temporary folder.
 */
#include "shell/CommandLine.h"

#include "testsupport/TestSupport.h"

#include <QDir>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace kv;

namespace {

// Stands in for the current date, so the default dates expected in the TimeSlot test, 11 and 12
// December 2026, hold whenever the tests run.
const QDate today(2026, 12, 12);

// Counts days from 30 December 1899 as day 0, so 1 January 1900 gives 2. The results are whole
// numbers, which a double holds exactly, so the tests may compare them with EXPECT_EQ.
double day(int y, int m, int d)
{
    return double(QDate(1899, 12, 30).daysTo(QDate(y, m, d)));
}

// The callbacks for errors and ignored options are not set here; a test that wants the reports
// assigns them on its own copy.
CommandLineContext context(const QString &settingsDir = QString())
{
    CommandLineContext c;
    c.SettingsDir = settingsDir;
    c.Today = today;
    c.Random = [](int n) { return n; }; // the upper end, so results are fixed
    return c;
}

// Starts from fresh default options on each call, so nothing carries over between two parses.
// DeriveStartValues is not run here; a test that needs the derived fields calls it on the result.
TStartOptions parse(const QStringList &args, const CommandLineContext &c = context())
{
    TStartOptions o;
    ParseCommandLine(args, o, c);
    return o;
}

// Pairs one argument with the result of both readers: startFlags is what ClassifyStartArgument
// must return, check looks at the options ParseCommandLine filled. They are independent: "-s:"
// sets a suspend mode and yet has flags 0.
struct OptionCase {
    const char *argument;
    quint8 startFlags;
    std::function<void(const TStartOptions &)> check;
};

} // namespace

// Every keyword in its shortest abbreviation (the first keyword of the table that an
// abbreviation fits takes it), the value lists, and the start class that the pre-scan gives the
// same argument.
TEST(CommandLine, EveryOptionInItsShortestForm)
{
    // Untouched defaults, for rows that must leave a field as it was. Some checks hold it by
    // reference, so it has to outlive the table.
    const TStartOptions d;
    // Both the colon and the length choose the keyword: "-p" means portable, "-p:" prompts and
    // "-pa" runs in parallel; "-ver" still verifies while "-vers" shows the version. A new or
    // moved keyword can therefore take over a short form listed here, which is why many rows also
    // assert that the neighbouring option stayed off. "-forced" and "-force:x" show that a longer
    // name or an unexpected value does not fall back to "-force".
    const std::vector<OptionCase> cases = {
        {"-p", sfOwnSettings, [](auto &o) {
             // The portable paths are expected with %progpath% still in them: parsing stores the
             // placeholder and does not resolve it.
             EXPECT_TRUE(o.IsPortable);
             EXPECT_EQ(o.IniName, "%progpath%/Kelvex.ini");
             EXPECT_EQ(o.DirName, "%progpath%/tasks");
             EXPECT_EQ(o.LDir, "%progpath%/logs");
         }},
        {"-e:", sfEnd, [](auto &o) { EXPECT_EQ(o.LogOffMode, dmShutdown); EXPECT_FALSE(o.LockDown); }},
        {"-e:l", sfEnd, [](auto &o) { EXPECT_EQ(o.LogOffMode, dmShutdown); EXPECT_TRUE(o.LockDown); }},
        {"-e:lo", sfEnd, [](auto &o) { EXPECT_TRUE(o.LockDown); }},
        {"-e:log", sfEnd, [](auto &o) { EXPECT_EQ(o.LogOffMode, dmLogOff); }},
        {"-e:h", sfEnd, [](auto &o) { EXPECT_EQ(o.LogOffMode, dmHybrid); }},
        {"-e:hi", sfEnd, [](auto &o) { EXPECT_EQ(o.SuspendMode, smHibernate); EXPECT_EQ(o.LogOffMode, dmNone); }},
        {"-e:r", sfEnd, [](auto &o) { EXPECT_EQ(o.LogOffMode, dmRestart); }},
        {"-e:p", sfEnd, [](auto &o) { EXPECT_EQ(o.LogOffMode, dmPowerOff); }},
        {"-e:i", sfEnd, [](auto &o) { EXPECT_EQ(o.LogOffMode, dmIdleOff); }},
        {"-e:st", sfEnd, [](auto &o) { EXPECT_EQ(o.SuspendMode, smStandby); }},
        {"-e:x", sfEnd, [&](auto &o) { EXPECT_EQ(o.LogOffMode, dmNone); EXPECT_EQ(o.SuspendMode, smNone); }},
        {"-s:", 0, [](auto &o) { EXPECT_EQ(o.SuspendMode, smStandby); }},
        {"-s:h", 0, [](auto &o) { EXPECT_EQ(o.SuspendMode, smHibernate); }},
        {"-s", 0, [](auto &o) { EXPECT_EQ(o.StartedBy, 1); EXPECT_FALSE(o.ProtTask); }},
        {"-st:kvm", 0, [](auto &o) { EXPECT_EQ(o.StartedBy, 2); }},
        {"-st:kvs", 0, [](auto &o) { EXPECT_EQ(o.StartedBy, 3); }},
        {"-st:kvp", 0, [](auto &o) { EXPECT_EQ(o.StartedBy, 4); }},
        {"-st:kvmo", 0, [](auto &o) { EXPECT_EQ(o.StartedBy, 5); }},
        {"-st:s", 0, [](auto &o) { EXPECT_EQ(o.StartedBy, 1); }},
        {"-sp:f", 0, [](auto &o) { EXPECT_EQ(o.BuThPr, QThread::HighPriority); }},
        {"-sp:s", 0, [](auto &o) { EXPECT_EQ(o.BuThPr, QThread::LowestPriority); }},
        {"-i:/home/u/", sfOwnSettings, [](auto &o) { EXPECT_EQ(o.IniName, "/home/u/"); }},
        {"-i:", 0, [](auto &o) { EXPECT_EQ(o.IniName, ""); }},
        {"-z:KV-%date%", 0, [](auto &o) { EXPECT_EQ(o.AltZip, "KV-%date%"); }},
        {"-t:/srv/tasks", 0, [](auto &o) { EXPECT_EQ(o.DirName, "/srv/tasks"); }},
        {"-b:sub", 0, [](auto &o) { EXPECT_EQ(o.SubDir, "sub"); }},
        {"-d:/data", sfBatch, [](auto &o) { EXPECT_EQ(o.SDir, "/data"); EXPECT_TRUE(o.ForceTask); }},
        {"-te:/tmp/kv", 0, [](auto &o) { EXPECT_EQ(o.TDir, "/tmp/kv"); }},
        {"-de:5M", 0, [](auto &o) { EXPECT_EQ(o.StartDelay, 300); }},
        {"-ti:D7", 0, [](auto &o) { EXPECT_EQ(o.tp.Mode, tmLastDays); EXPECT_EQ(o.tp.Days, 7); }},
        {"-g:U", 0, [](auto &o) { EXPECT_EQ(o.tp.Mode, tmUpdate); }},
        {"-stat:", 0, [](auto &o) { EXPECT_EQ(o.StatusStyle, ssNormal); }},
        {"-stat:b", 0, [](auto &o) { EXPECT_EQ(o.StatusStyle, ssBehind); }},
        {"-stat:o", 0, [](auto &o) { EXPECT_EQ(o.StatusStyle, ssOnTop); }},
        {"-w:30 s", 0, [](auto &o) { EXPECT_EQ(o.MessageWaitTime, 30); }},
        {"-w:soon", 0, [](auto &o) { EXPECT_EQ(o.MessageWaitTime, 5); }},
        {"-x:3", 0, [](auto &o) { EXPECT_EQ(o.KvInstance, 3); }},
        {"-x:three", 0, [](auto &o) { EXPECT_EQ(o.KvInstance, 0); }},
        {"-m:f", 0, [](auto &o) { EXPECT_EQ(o.BuM, 1); }},
        {"-m:d", 0, [](auto &o) { EXPECT_EQ(o.BuM, 2); }},
        {"-m:i", 0, [](auto &o) { EXPECT_EQ(o.BuM, 3); }},
        {"-l:de", 0, [&](auto &o) { EXPECT_EQ(o.Pm, d.Pm); EXPECT_EQ(o.LDir, d.LDir); }},
        {"-lo:2", 0, [](auto &o) { EXPECT_EQ(o.Pm, 2); }},
        {"-lo:x", 0, [](auto &o) { EXPECT_EQ(o.Pm, 0); }},
        {"-logd:/var/log/kv", 0, [](auto &o) { EXPECT_EQ(o.LDir, "/var/log/kv"); }},
        {"-n", 0, [](auto &o) { EXPECT_FALSE(o.AllowAction); }},
        {"-er:16", 0, [](auto &o) { EXPECT_EQ(o.NoActionOnError, 16u); }},
        {"-er:$1F", 0, [](auto &o) { EXPECT_EQ(o.NoActionOnError, 0x1Fu); }},
        {"-e", sfEdit, [](auto &o) { EXPECT_TRUE(o.DoEdit); }},
        {"-p:", 0, [](auto &o) { EXPECT_EQ(o.InterActiveMode, iaPrompt); EXPECT_FALSE(o.IsPortable); }},
        {"-p:q", 0, [](auto &o) { EXPECT_EQ(o.InterActiveMode, iaQuiet); }},
        {"-p:e", 0, [](auto &o) { EXPECT_EQ(o.InterActiveMode, iaErrorPrompt); }},
        {"-p:s", 0, [](auto &o) { EXPECT_EQ(o.InterActiveMode, iaQuietError); }},
        {"-p:later", 0, [](auto &o) { EXPECT_EQ(o.InterActiveMode, iaDelay); }},
        {"-q", 0, [](auto &o) { EXPECT_EQ(o.InterActiveMode, iaQuiet); }},
        {"-h", 0, [](auto &o) { EXPECT_TRUE(o.ShowUsage); EXPECT_FALSE(o.NoSplash); }},
        {"-?", 0, [](auto &o) { EXPECT_TRUE(o.ShowUsage); }},
        {"-hi", 0, [](auto &o) { EXPECT_TRUE(o.NoSplash); EXPECT_FALSE(o.ShowUsage); }},
        {"-nos", 0, [](auto &o) { EXPECT_FALSE(o.SoundOn); EXPECT_TRUE(o.AllowAction); }},
        {"-nou", 0, [](auto &o) { EXPECT_FALSE(o.UpdateCheck); }},
        {"-d", 0, [](auto &o) { EXPECT_TRUE(o.UseDarkMode); }},
        {"-st", 0, [](auto &o) { EXPECT_TRUE(o.StayRun); EXPECT_EQ(o.StartedBy, 0); }},
        {"-di", 0, [](auto &o) { EXPECT_TRUE(o.NoAutoMenu); }},
        {"-pa", 0, [](auto &o) { EXPECT_TRUE(o.BuParallel); }},
        {"-u:me", 0, [](auto &o) { EXPECT_EQ(o.User, "me"); EXPECT_EQ(o.Pwd, ""); }},
        {"-u:me:pa:ss", 0, [](auto &o) { EXPECT_EQ(o.User, "me"); EXPECT_EQ(o.Pwd, "pa:ss"); }},
        {"-a", sfAuto, [](auto &o) { EXPECT_TRUE(o.StartTask); }},
        {"-sh", sfBatch, [](auto &o) { EXPECT_TRUE(o.ProtTask); }},
        {"-f", sfBatch, [](auto &o) { EXPECT_TRUE(o.ForceTask); }},
        {"-c", sfBatch, [](auto &o) { EXPECT_TRUE(o.CleanTask); }},
        {"-v", sfBatch, [](auto &o) { EXPECT_TRUE(o.VerifyTask); }},
        {"-r", sfBatch, [](auto &o) { EXPECT_TRUE(o.RestTask); }},
        {"-re", sfBatch, [](auto &o) { EXPECT_TRUE(o.RestTask); }},
        {"-res", sfBatch, [](auto &o) { EXPECT_TRUE(o.RestTask); EXPECT_FALSE(o.ResetForm); }},
        {"-r:/mnt/b", 0, [](auto &o) { EXPECT_EQ(o.ReplSDrv, "/mnt/b"); }},
        {"-ret", 0, [](auto &o) { EXPECT_FALSE(o.DelTemp); EXPECT_FALSE(o.RestTask); }},
        {"-rese", 0, [](auto &o) { EXPECT_TRUE(o.ResetForm); }},
        {"-el", sfElevate, [&](auto &o) { EXPECT_EQ(o.CmdTasks, ""); EXPECT_FALSE(o.DoEdit); }},
        {"-ver", sfBatch, [](auto &o) { EXPECT_TRUE(o.VerifyTask); EXPECT_FALSE(o.ShowVersion); }},
        {"-vers", 0, [](auto &o) { EXPECT_TRUE(o.ShowVersion); EXPECT_FALSE(o.VerifyTask); }},
        {"-FORCE", sfBatch, [](auto &o) { EXPECT_TRUE(o.ForceTask); }},
        {"-forced", 0, [](auto &o) { EXPECT_FALSE(o.ForceTask); }},
        {"-force:x", 0, [](auto &o) { EXPECT_FALSE(o.ForceTask); }},
        {"-design:plain", 0, [&](auto &o) { EXPECT_EQ(o.CmdTasks, d.CmdTasks); }},
    };
    // Each row runs twice, once with a dash and once with a slash, and both spellings must give
    // the same options and flags.
    for (const OptionCase &c : cases) {
        SCOPED_TRACE(c.argument);
        const QString dash = QString::fromUtf8(c.argument);
        // Only the first character is exchanged, so slashes within a value survive: "-i:/home/u/"
        // becomes "/i:/home/u/".
        const QString slash = u'/' + dash.mid(1);
        for (const QString &argument : {dash, slash}) {
            // Parsing anew for each spelling lets the check start from defaults; a field left over
            // from the dash form could hide a failure of the slash form.
            c.check(parse({argument}));
            // The trace above names only the dash form, so the message adds the spelling that
            // failed.
            EXPECT_EQ(ClassifyStartArgument(argument), c.startFlags) << qPrintable(argument);
        }
    }
}

// On Linux a leading slash starts an absolute path as well as an option. "/home/me/task.buj" must
// stay a task while "/ini:/home/v/x.ini" is an option, although its value contains slashes too.
TEST(CommandLine, TasksAndPathsThatLookLikeOptions)
{
    const TStartOptions o = parse({"/home/me/task.buj", "my task.buj", "a,b.buj", "-ini:/home/u/", "//srv/sh/t.buj",
                                   "/ini:/home/v/x.ini", "-"});
    // The tasks are joined with commas in the order given, so a name with a blank or a comma gets
    // quotes. Without them "a,b.buj" would read back as two tasks. The lone "-" adds no entry.
    EXPECT_EQ(o.CmdTasks, R"(/home/me/task.buj,"my task.buj","a,b.buj",//srv/sh/t.buj)");
    // The option was given twice, and the later value wins, whichever prefix it was written with.
    EXPECT_EQ(o.IniName, "/home/v/x.ini");
    // The pre-scan has to draw the same line between path and option, or a plain task would be
    // taken for another kind of start.
    EXPECT_EQ(ClassifyStartArgument("/home/me/task.buj"), 0);
    EXPECT_EQ(ClassifyStartArgument("/ini:/home/u/"), sfOwnSettings);
}

// An empty option name is an unknown option: it neither switches to portable settings nor counts
// as a batch or automatic start.
TEST(CommandLine, EmptyOptionNameIsIgnored)
{
    // An empty name is a prefix of every keyword, so matching by abbreviation alone would accept
    // it. The forms with a colon check that a value does not rescue it: "/:shutdown" must leave
    // LogOffMode at dmNone.
    for (const char *argument : {"-", "/", "-:x", "/:shutdown"}) {
        SCOPED_TRACE(argument);
        const TStartOptions o = parse({QString::fromUtf8(argument)});
        EXPECT_FALSE(o.IsPortable);
        EXPECT_EQ(o.IniName, "");
        EXPECT_EQ(o.LogOffMode, dmNone);
        // The ignored argument must not turn into a task name either.
        EXPECT_EQ(o.CmdTasks, "");
        EXPECT_EQ(ClassifyStartArgument(QString::fromUtf8(argument)), 0);
    }
}

// Linux users write long options with two dashes; each ignored option is reported once.
TEST(CommandLine, TwoDashesReadAsOneAndIgnoredOptionsAreReported)
{
    QStringList ignored;
    CommandLineContext c = context();
    // Collects the reports in the order they arrive, so the comparison below covers count, order
    // and spelling at once.
    c.IgnoredOption = [&ignored](const QString &argument) { ignored << argument; };
    // Known options, ignored ones and a task are mixed on purpose: an ignored argument must not
    // stop the ones after it from being read.
    const TStartOptions o =
        parse({"--force", "--prompt:quiet", "--help", "--version", "-forse", "--", "-", "/", "--nosuch:1", "task.buj"}, c);
    EXPECT_TRUE(o.ForceTask);
    EXPECT_EQ(o.InterActiveMode, iaQuiet);
    EXPECT_TRUE(o.ShowUsage);
    EXPECT_TRUE(o.ShowVersion);
    EXPECT_EQ(o.CmdTasks, "task.buj");
    // The reports carry the argument as typed, with both dashes, not the form reduced to one dash.
    EXPECT_EQ(ignored, (QStringList{"-forse", "--", "-", "/", "--nosuch:1"}));
    EXPECT_EQ(ClassifyStartArgument("--force"), sfBatch);
    EXPECT_EQ(ClassifyStartArgument("--ini:/home/u/"), sfOwnSettings);
}

// The run kinds exclude each other, so the last one on the command line decides.
TEST(CommandLine, LaterRunKindClearsAnEarlierOne)
{
    const TStartOptions a = parse({"-force", "-verify"});
    EXPECT_TRUE(a.VerifyTask);
    EXPECT_FALSE(a.ForceTask);
    // "-directory:" also sets ForceTask, as the "-d:/data" row of the option table shows. "-auto"
    // takes that back but must keep the folder in SDir.
    const TStartOptions b = parse({"-directory:/data", "-auto"});
    EXPECT_TRUE(b.StartTask);
    EXPECT_FALSE(b.ForceTask);
    EXPECT_EQ(b.SDir, "/data");
}

TEST(CommandLine, ValuesExpandEnvironmentVariables)
{
    qputenv("KV_CMDLINE_TEST", "/srv/kv");
    const TStartOptions o = parse({"-taskdir:%KV_CMDLINE_TEST%/tasks", "-repldrive:%KV_CMDLINE_TEST%",
                                   "-logdir:%KV_UNSET_VARIABLE%/x"});
    // The values were expanded during the parse, so the variable can go before the checks and does
    // not leak into later tests.
    qunsetenv("KV_CMDLINE_TEST");
    EXPECT_EQ(o.DirName, "/srv/kv/tasks");
    EXPECT_EQ(o.ReplSDrv, "%KV_CMDLINE_TEST%"); // taken as given
    // An unknown variable stays in the text as written and is not replaced by an empty string,
    // which would have left "/x".
    EXPECT_EQ(o.LDir, "%KV_UNSET_VARIABLE%/x");
}

// Covers the fields that depend on several options together and are worked out only after the
// whole command line has been read.
TEST(CommandLine, DerivedValues)
{
    struct Row {
        QStringList args;
        bool noSplash;
        bool downTask;
    };
    // A task or a run kind such as "-verify" suppresses the splash, but "-edit" brings it back and
    // "-auto" keeps it. DownTask becomes true for a forced run with "-end:restart"; "-end:standby"
    // alone, which sets the suspend mode and names no run, leaves it false.
    const std::vector<Row> rows = {
        {{}, false, false},
        {{"task.buj"}, true, false},
        {{"task.buj", "-edit"}, false, false},
        {{"-verify"}, true, false},
        {{"-restore"}, true, false},
        {{"-clean"}, true, false},
        {{"-auto"}, false, false},
        {{"-force", "-end:restart"}, true, true},
        {{"-end:standby"}, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(qPrintable(r.args.join(' ')));
        // Not const, because DeriveStartValues changes the options in place.
        TStartOptions o = parse(r.args);
        DeriveStartValues(o);
        EXPECT_EQ(o.NoSplash, r.noSplash);
        EXPECT_EQ(o.DownTask, r.downTask);
    }
}

// The result is in seconds. A number may be followed by a unit and by "R" for a random delay up to
// that number.
TEST(CommandLine, StartDelay)
{
    EXPECT_EQ(ParseStartDelay("45"), 45);
    EXPECT_EQ(ParseStartDelay(""), 0);
    // Too large for a 32-bit int; the delay falls back to 0 and does not wrap to some other
    // number.
    EXPECT_EQ(ParseStartDelay("99999999999"), 0);
    // Minutes are converted: 5 * 60 = 300. The unit is accepted in either case.
    EXPECT_EQ(ParseStartDelay("5M"), 300);
    EXPECT_EQ(ParseStartDelay("5m"), 300);
    EXPECT_EQ(ParseStartDelay("7s"), 7);
    // A unit without a number counts as no delay.
    EXPECT_EQ(ParseStartDelay("M"), 0);
    int asked = 0;
    // Replaces the random source: it notes the upper limit it was asked for and returns 1, so
    // limit and result can be checked apart.
    const auto record = [&](int n) {
        asked = n;
        return 1;
    };
    EXPECT_EQ(ParseStartDelay("10R", record), 1);
    EXPECT_EQ(asked, 10);
    EXPECT_EQ(ParseStartDelay("2MR", record), 1);
    // The unit is applied before the draw: "2MR" asks for a number up to 2 * 60 = 120, not for 2
    // that is then multiplied.
    EXPECT_EQ(asked, 120);
    // Without a callback the function draws by itself, so only the range can be checked. The
    // repetitions make a limit that is off by one, such as a 0, likely to show up.
    for (int i = 0; i < 200; ++i) {
        const int delay = ParseStartDelay("10R");
        ASSERT_GE(delay, 1);
        ASSERT_LE(delay, 10);
    }
}

// Each row lists all the fields of the result, so it also shows which ones keep their defaults:
// yesterday, today and 1 day.
TEST(CommandLine, TimeSlot)
{
    struct Row {
        const char *value;
        TTimeMode mode;
        TTimeRef ref;
        double dat1;
        double dat2;
        int days;
    };
    const double yesterday = day(2026, 12, 11);
    const double now = day(2026, 12, 12);
    // A bad date makes the mode tmError, yet the other date is still stored. In
    // "20241350-20240101" month 13 fails, so Dat1 stays at yesterday while Dat2 becomes 1 January
    // 2024. A leading C or b picks the time reference and is kept even when nothing usable
    // follows, as "C" shows. A single date fills both ends of the span, and "+2024" is too short
    // to be a date.
    const std::vector<Row> rows = {
        {"", tmOff, trModify, yesterday, now, 1},
        {"20240101-20240131", tmSpan, trModify, day(2024, 1, 1), day(2024, 1, 31), 1},
        {"20240101x20240131", tmSpan, trModify, day(2024, 1, 1), day(2024, 1, 31), 1},
        {"20240105", tmSpan, trModify, day(2024, 1, 5), day(2024, 1, 5), 1},
        {"20240101-20241350", tmError, trModify, day(2024, 1, 1), now, 1},
        {"20241350-20240101", tmError, trModify, yesterday, day(2024, 1, 1), 1},
        {"C+20240101", tmNewer, trCreate, day(2024, 1, 1), now, 1},
        {"b-20240101", tmOlder, trBoth, yesterday, day(2024, 1, 1), 1},
        {"C", tmError, trCreate, yesterday, now, 1},
        {"D7", tmLastDays, trModify, yesterday, now, 7},
        {"o3", tmPrevDays, trModify, yesterday, now, 3},
        {"Dx", tmError, trModify, yesterday, now, 1},
        {"T20240105", tmToday, trModify, day(2024, 1, 5), now, 1},
        {"+2024", tmError, trModify, yesterday, now, 1},
        {"U", tmUpdate, trModify, yesterday, now, 1},
        {"?", tmPrompt, trModify, yesterday, now, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.value);
        const TTimePeriod tp = ParseTimeSlot(QString::fromUtf8(r.value), today);
        EXPECT_EQ(tp.Mode, r.mode);
        EXPECT_EQ(tp.TmRef, r.ref);
        EXPECT_EQ(tp.Dat1, r.dat1);
        EXPECT_EQ(tp.Dat2, r.dat2);
        EXPECT_EQ(tp.Days, r.days);
        // No form of the value changes DayTime, so the same number is expected for every row.
        EXPECT_EQ(tp.DayTime, 0.25);
    }
}

// Consuming the text even on failure lets a caller go on with what follows the bad date, such as
// the second date of a span.
TEST(CommandLine, ReadDateValueAlwaysConsumesEightCharacters)
{
    QString value = "20240230rest";
    // A marker that no date used here produces, to prove that a failed read leaves the output
    // alone.
    double date = -1;
    EXPECT_FALSE(ReadDateValue(value, date));
    EXPECT_EQ(value, "rest");
    EXPECT_EQ(date, -1);
    // 2024 is a leap year, so 29 February is valid, while the 30th above has the right form but is
    // no real day.
    value = "20240229";
    EXPECT_TRUE(ReadDateValue(value, date));
    EXPECT_EQ(date, day(2024, 2, 29));
    EXPECT_EQ(value, "");
}

// GoogleTest builds a new fixture for each test, so each one gets its own empty folder, removed
// with its files afterwards.
class TaskListFileTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }
    // Encoding and byte order mark are chosen separately, since a reader can recognise the
    // encoding by the mark.
    void write(const QString &name, const QString &text, QStringConverter::Encoding encoding, bool bom)
    {
        QStringEncoder encoder(encoding, bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        kvtest::writeFile(path(name), encoder.encode(text));
    }
};

TEST_F(TaskListFileTest, EncodingsCommentsAndBlankLines)
{
    // Puts the cases in one text: a comment line, blanks around a name, a comment after an entry
    // with and without a blank before it, an empty line and a line of blanks only.
    const QString text = QStringLiteral("; tasks of the night\r\n  Büro täglich.buj  ; main\r\n\r\n-force\r\n"
                                        "-end:restart;comment\r\n   \r\n");
    write("u16.txt", text, QStringConverter::Utf16LE, true);
    write("u8.txt", text, QStringConverter::Utf8, true);
    // Raw bytes without a mark: 0xFC and 0xE4 are ü and ä in a single-byte encoding and are not
    // valid UTF-8 in this place. The escapes end where they should only because "r" and "g" are no
    // hexadecimal digits; another text may need the literal split.
    kvtest::writeFile(path("ansi.txt"), "B\xFCro t\xE4glich.buj\n-force\n");
    for (const char *name : {"u16.txt", "u8.txt"}) {
        SCOPED_TRACE(name);
        QString entries;
        ASSERT_TRUE(ReadTaskListFile(path(QString::fromUtf8(name)), entries));
        // The entries come back trimmed and joined with "|", so the blank inside the task name
        // does not separate anything.
        EXPECT_EQ(entries, QStringLiteral("Büro täglich.buj|-force|-end:restart"));
    }
    QString entries;
    ASSERT_TRUE(ReadTaskListFile(path("ansi.txt"), entries));
    EXPECT_EQ(entries, QStringLiteral("Büro täglich.buj|-force"));

    // Entries of a list act like arguments typed in its place: the name becomes a quoted task and
    // the options take effect beside "-quiet".
    const TStartOptions o = parse({"@" + path("u16.txt"), "-quiet"});
    EXPECT_EQ(o.CmdTasks, QStringLiteral("\"Büro täglich.buj\""));
    EXPECT_TRUE(o.ForceTask);
    EXPECT_EQ(o.LogOffMode, dmRestart);
    EXPECT_EQ(o.InterActiveMode, iaQuiet);

    QString rebuilt;
    // The flags of all arguments are combined: sfBatch comes from "-force" and sfEnd from
    // "-end:restart", both inside the list, and sfElevate from the command line.
    EXPECT_EQ(PreScanCommandLine({"@" + path("u8.txt"), "-elevate", "-hide"}, QString(), &rebuilt), sfBatch | sfEnd | sfElevate);
    // The rebuilt line has the list replaced by its entries, each with a blank in front, and
    // leaves out "-elevate".
    EXPECT_EQ(rebuilt, QStringLiteral(" \"Büro täglich.buj\" -force -end:restart -hide"));
}

TEST_F(TaskListFileTest, RelativeNamesAreLookedUpInTheSettingsFolder)
{
    write("night.lst", "-verify\n", QStringConverter::Utf8, false);
    QString entries;
    // Without a folder the relative name is not found, although the file exists in the temporary
    // folder.
    EXPECT_FALSE(ReadTaskListFile("night.lst", entries));
    EXPECT_TRUE(ReadTaskListFile("night.lst", entries, dir.path()));
    EXPECT_EQ(entries, "-verify");
    // The pre-scan reads the same list as the parser, so the run is classified as what it is.
    EXPECT_EQ(PreScanCommandLine({"@night.lst"}, dir.path()), sfBatch);
    // A list that cannot be found adds no flags, so the result is 0.
    EXPECT_EQ(PreScanCommandLine({"@night.lst"}, QString()), 0);
    EXPECT_TRUE(parse({"@night.lst"}, context(dir.path())).VerifyTask);
}

// An empty list and a missing one differ: the first is read silently, the second is reported, and
// neither stops the arguments after it.
TEST_F(TaskListFileTest, CommentsOnlyAndMissingFiles)
{
    write("empty.txt", "; nothing\n;-force\n", QStringConverter::Utf8, false);
    QStringList errors;
    CommandLineContext c = context(dir.path());
    c.ShowError = [&](const QString &text) { errors += text; };
    TStartOptions o;
    ParseCommandLine({"@" + path("empty.txt"), "@missing.lst", "-hide", "t.buj"}, o, c);
    EXPECT_FALSE(o.ForceTask);
    EXPECT_TRUE(o.NoSplash);
    EXPECT_EQ(o.CmdTasks, "t.buj");
    // Must be an ASSERT, since the next line reads errors[0]. The single entry also proves that
    // the list with only comments raised no error.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], "File\r\n\"missing.lst\"\r\nnot found!");
    // The pre-scan passes over the missing file too and still classifies "-auto".
    EXPECT_EQ(PreScanCommandLine({"@missing.lst", "-auto"}, dir.path()), sfAuto);
    QString entries;
    EXPECT_FALSE(ReadTaskListFile(dir.path(), entries)); // a folder is no list file
}
