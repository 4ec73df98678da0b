/*
 * Tables of input and expected text hold the conversions between a scheduled task's options and
 * its command line in place. Most tests start from Fresh(), the values of a new task, or Absent(),
 * what missing arguments mean, change a few fields and compare the result. BuildOptions writes the
 * switches, ComposeArguments puts the task files in front of them, and ParseArguments reads such a
 * line back. FPath must be set before composing or parsing, because task files are kept relative
 * to it. The last tests cover what a new task gets: its name, first arguments, user data and
 * program path.
 */
#include "scheduler/content/TaskOptions.h"
#include "scheduler/wintask/WinTask.h"

#include <gtest/gtest.h>

using namespace kv::sched;

TEST(TaskOptions, KindTables)
{
    // The prefix can't be derived from the tag: "Kv-MailSafe" has a hyphen that "KvMailSafe-"
    // lacks. Nor does an extension identify a kind, since ".buj" belongs to both paBackup and
    // paKvMailSafe, while paSchedule and paStarter have none and must give an empty string.
    const struct {
        TKvAction kind;
        const char *extension, *tag, *prefix;
    } rows[] = {{paBackup, ".buj", "Backup", "Backup-"},         {paRestore, ".rsj", "Restore", "Restore-"},
                {paCleanup, ".cuj", "Cleanup", "Cleanup-"},      {paSchedule, "", "Schedule", "Schedule-"},
                {paVerify, ".vfj", "Verify", "Verify-"},         {paStarter, "", "Starter", "Starter-"},
                {paKvMailSafe, ".buj", "Kv-MailSafe", "KvMailSafe-"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.tag);
        EXPECT_EQ(KvActionExtension(row.kind), QLatin1String(row.extension));
        EXPECT_EQ(KvActionTag(row.kind), QLatin1String(row.tag));
        EXPECT_EQ(KvActionNamePrefix(row.kind), QLatin1String(row.prefix));
    }
}

TEST(TaskOptions, BuildOptions)
{
    struct Row {
        const char *name;
        std::function<void(TScheduleOptions &)> set;
        bool withIni;
        const char *expected;
    };
    // The expected texts are compared exactly, so the order of the switches and the leading blank
    // count. Each text also shows the Fresh() values a row leaves alone, which is why -hide
    // appears in rows that never set it.
    const std::vector<Row> rows = {
        {"fresh backup", [](TScheduleOptions &) {}, true, " -force -startapp:scheduler -hide -prompt:delay -wait:3"},
        {"restore waiting for the prompt",
         [](TScheduleOptions &o) {
             o.KvAction = paRestore;
             // Prompt 0 writes no -wait although the fresh value is still there; in these rows
             // -wait goes only with the delay and error prompts.
             o.cbxPrompt = 0;
         },
         true, " -restore -hide -prompt:wait"},
        {"restore waiting on errors",
         [](TScheduleOptions &o) {
             o.KvAction = paRestore;
             o.cbxPrompt = 3;
             o.reWait = 12;
         },
         true, " -restore -hide -prompt:error -wait:12"},
        {"ini with a blank is quoted as a whole",
         [](TScheduleOptions &o) { o.edIniFile = QStringLiteral("/my files/p.ini"); }, true,
         " -force -startapp:scheduler -hide -prompt:delay -wait:3 \"-ini:/my files/p.ini\""},
        {"the fixed parameters never show the ini",
         [](TScheduleOptions &o) { o.edIniFile = QStringLiteral("/my files/p.ini"); }, false,
         " -force -startapp:scheduler -hide -prompt:delay -wait:3"},
        {"everything",
         [](TScheduleOptions &o) {
             o.KvAction = paCleanup;
             o.cbHide = false;
             o.cbParallel = true;
             o.cbxPrompt = 4;
             // The number is written as it is, whereas prompt, priority and end are turned into
             // words.
             o.ActErr = 9;
             o.cbxPriority = 2;
             o.cbLog = 3;
             // End value 4 is written under -end, but values 1 and 2 in the rows below go under
             // -suspend.
             o.rgEnd = 4;
         },
         true, " -clean -parallel -prompt:silent -erractions:9 -speed:fast -logmode:3 -end:shutdown"},
        {"schedule kind, slow, standby",
         [](TScheduleOptions &o) {
             o.KvAction = paSchedule;
             // With -1 the prompt switch is left out altogether. The schedule kind has no switch
             // of its own either, and the expected text then starts with two blanks.
             o.cbxPrompt = -1;
             o.cbxPriority = 1;
             o.rgEnd = 1;
         },
         true, "  -hide -speed:slow -suspend:standby"},
        {"verify, hibernate",
         [](TScheduleOptions &o) {
             o.KvAction = paVerify;
             o.cbxPrompt = 2;
             o.rgEnd = 2;
         },
         true, " -verify -hide -prompt:quiet -suspend:hibernate"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TScheduleOptions options = TScheduleOptions::Fresh();
        row.set(options);
        EXPECT_EQ(options.BuildOptions(row.withIni), QString::fromUtf8(row.expected));
    }
}

// One row per test of the argument parser, in its order.
TEST(TaskOptions, ParseArgumentsEighteenCases)
{
    // kindBefore is needed because the meaning of -force depends on the kind the options already
    // have.
    struct Row {
        const char *name;
        const char *args;
        TKvAction kindBefore;
        std::function<void(const TScheduleOptions &)> check;
    };
    // Switches and their values may be shortened and may start with a dash or a slash: "-e:sh"
    // sets rgEnd to 4 and "/f" means force. A value that can't be read still yields a defined
    // result, such as 5 for "-wait:" and 0 for "-erractions:x".
    const std::vector<Row> rows = {
        {"1 end", "-e:sh", paBackup, [](const TScheduleOptions &o) { EXPECT_EQ(o.rgEnd, 4); }},
        {"1 end, unknown value is consumed", "-end:nap", paBackup,
         [](const TScheduleOptions &o) {
             // The unknown value gives 0, and the token must not turn up among the user options,
             // or it would be written back into the task.
             EXPECT_EQ(o.rgEnd, 0);
             EXPECT_EQ(o.edUserOptions, QString());
         }},
        {"2 suspend", "-suspend:hib", paBackup, [](const TScheduleOptions &o) { EXPECT_EQ(o.rgEnd, 2); }},
        {"3 erractions", "-erractions:x", paBackup, [](const TScheduleOptions &o) { EXPECT_EQ(o.ActErr, 0); }},
        {"4 speed", "-speed:f", paBackup, [](const TScheduleOptions &o) { EXPECT_EQ(o.cbxPriority, 2); }},
        {"5 ini", "\"-ini:/my files/p.ini\"", paBackup,
         [](const TScheduleOptions &o) { EXPECT_EQ(o.edIniFile, QStringLiteral("/my files/p.ini")); }},
        {"6 wait without a number", "-wait:", paBackup, [](const TScheduleOptions &o) { EXPECT_EQ(o.reWait, 5); }},
        {"7 logmode", "-logmode:2", paBackup, [](const TScheduleOptions &o) { EXPECT_EQ(o.cbLog, 2); }},
        {"8 prompt with an empty value waits", "-prompt:", paBackup,
         [](const TScheduleOptions &o) { EXPECT_EQ(o.cbxPrompt, 0); }},
        {"9 a lone slash is quiet", "/", paBackup, [](const TScheduleOptions &o) { EXPECT_EQ(o.cbxPrompt, 2); }},
        {"10 hide", "-hi", paBackup, [](const TScheduleOptions &o) { EXPECT_TRUE(o.cbHide); }},
        {"11 parallel", "-par", paBackup, [](const TScheduleOptions &o) { EXPECT_TRUE(o.cbParallel); }},
        {"12 force", "/f", paVerify, [](const TScheduleOptions &o) { EXPECT_EQ(o.KvAction, paBackup); }},
        {"12 force of a mail-profile task is a user option", "/f", paKvMailSafe,
         [](const TScheduleOptions &o) {
             EXPECT_EQ(o.KvAction, paKvMailSafe);
             // No switch claims the token for this kind, so it falls through to the user options,
             // where the slash has become a dash.
             EXPECT_EQ(o.edUserOptions, QStringLiteral("-f"));
         }},
        {"13 clean", "-clean", paBackup, [](const TScheduleOptions &o) { EXPECT_EQ(o.KvAction, paCleanup); }},
        {"14 restore", "-rest", paBackup, [](const TScheduleOptions &o) { EXPECT_EQ(o.KvAction, paRestore); }},
        {"15 verify", "-verify", paBackup, [](const TScheduleOptions &o) { EXPECT_EQ(o.KvAction, paVerify); }},
        {"16 mode", "-mode", paBackup, [](const TScheduleOptions &o) { EXPECT_EQ(o.KvAction, paSchedule); }},
        {"17 sched and startapp disappear", "/startapp:kvmailsafe -sched", paBackup,
         [](const TScheduleOptions &o) { EXPECT_EQ(o.edUserOptions, QString()); }},
        {"18 other tokens are user options", "-x:1 -y", paBackup,
         [](const TScheduleOptions &o) { EXPECT_EQ(o.edUserOptions, QStringLiteral("-x:1 -y")); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Starting from Absent() lets a row prove that the argument set the value; Fresh() already
        // has cbHide on, so "-hi" would prove nothing.
        TScheduleOptions options = TScheduleOptions::Absent();
        options.KvAction = row.kindBefore;
        options.ParseArguments(QString::fromUtf8(row.args));
        row.check(options);
    }
}

TEST(TaskOptions, TaskNamesAreReadRelativeToTheTaskFolder)
{
    TScheduleOptions options = TScheduleOptions::Absent();
    // The folder ends in a slash and is cut from the front of each name below it: "/jobs/a.buj"
    // becomes "a.buj".
    options.FPath = QStringLiteral("/jobs/");
    // A path outside the folder also starts with a slash, yet must be read as a file and not as a
    // switch. FTasks separates names with commas, so "My tasks/b,c.buj" has to keep its quotes
    // there.
    options.ParseArguments(QStringLiteral("/jobs/a.buj \"/jobs/My tasks/b,c.buj\" /elsewhere/d.buj  -verify"));
    EXPECT_EQ(options.FTasks, QStringLiteral("a.buj,\"My tasks/b,c.buj\",/elsewhere/d.buj"));
    EXPECT_EQ(options.KvAction, paVerify);
}

TEST(TaskOptions, ArgumentsOfANewBackupTaskAndTheirRoundTrip)
{
    TScheduleOptions fresh = TScheduleOptions::Fresh();
    fresh.FPath = QStringLiteral("/jobs/");
    fresh.FTasks = QStringLiteral("a.buj,\"My tasks/b.buj\"");
    // The two blanks before -force are part of the format: BuildOptions already starts its text
    // with one.
    const QString args = fresh.ComposeArguments();
    EXPECT_EQ(args, QStringLiteral("/jobs/a.buj \"/jobs/My tasks/b.buj\"  -force -startapp:scheduler -hide -prompt:delay -wait:3"));

    // An existing task reads back to what its arguments say, whatever the fresh values are.
    TScheduleOptions read = TScheduleOptions::Absent();
    read.FPath = fresh.FPath;
    read.ParseArguments(args);
    EXPECT_EQ(read.FTasks, fresh.FTasks);
    // Parsing drops -startapp:scheduler and composing adds it again next to -force, so the text
    // survives unchanged.
    EXPECT_EQ(read.ComposeArguments(), args);

    TScheduleOptions bare = TScheduleOptions::Absent();
    bare.FPath = fresh.FPath;
    bare.ParseArguments(QStringLiteral("/jobs/a.buj -force -mine"));
    // Had the reading started from Fresh(), this task would gain a -hide that its arguments never
    // contained.
    EXPECT_FALSE(bare.cbHide);
    EXPECT_EQ(bare.ComposeArguments(), QStringLiteral("/jobs/a.buj  -force -startapp:scheduler -mine"));
}

TEST(TaskOptions, NamesAndFirstArgumentsOfNewTasks)
{
    // The name comes from the first task of the list, without folder and extension; the arguments
    // keep every file, relative to the folder and quoted where there is a blank. "/jobs/sub/r
    // 1.rsj" thus gives "Restore-r 1" and "sub/r 1.rsj" in quotes. Starter and mail-profile tasks
    // pass on the options alone.
    const struct {
        TKvAction kind;
        const char *task;
        const char *name;
        const char *args;
    } rows[] = {
        {paBackup, "/jobs/daily.buj,\"/jobs/My tasks/b.buj\"", "Backup-daily", "daily.buj \"My tasks/b.buj\" -x"},
        {paRestore, "/jobs/sub/r 1.rsj", "Restore-r 1", "\"sub/r 1.rsj\" -x"},
        {paVerify, "/other/v.vfj", "Verify-v", "/other/v.vfj -x"},
        {paSchedule, "week plan", "Schedule-week plan", "\"week plan\" -x"},
        {paStarter, "group", "Starter-group", "-x"},
        {paKvMailSafe, "profile", "KvMailSafe-profile", "-x"},
        // A name that already carries its kind's prefix keeps it once.
        {paBackup, "/jobs/Backup-Daily.xml", "Backup-Daily", "Backup-Daily.xml -x"},
        {paBackup, "/jobs/backup-night.buj", "backup-night", "backup-night.buj -x"},
        {paBackup, "/jobs/Backupplan.buj", "Backup-Backupplan", "Backupplan.buj -x"},
        {paStarter, "Starter Night", "Starter Night", "-x"},
        {paStarter, "Starter-Night", "Starter-Night", "-x"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The check for an existing prefix ignores case and wants a separator after the word:
        // "backup-night" and "Starter Night" stay as they are, while "Backupplan" becomes
        // "Backup-Backupplan".
        EXPECT_EQ(NewTaskName(row.kind, QString::fromUtf8(row.task)), QString::fromUtf8(row.name));
        EXPECT_EQ(NewTaskArguments(row.kind, QString::fromUtf8(row.task), QStringLiteral("-x"), QStringLiteral("/jobs/")),
                  QString::fromUtf8(row.args));
    }
    // Only the starter carries its group name here; for a backup the second argument leaves no
    // trace.
    EXPECT_EQ(TaskUserData(paStarter, QStringLiteral("group")), QStringLiteral("Starter-group"));
    EXPECT_EQ(TaskUserData(paBackup, QStringLiteral("x")), QStringLiteral("Backup"));
}

TEST(TaskOptions, NewDefinitionAndProgramFolder)
{
    TWinTask task(std::make_shared<TaskDefinitionData>());
    InitNewDefinition(task, QStringLiteral("/opt/kel vane/kelvex"), QStringLiteral("a.buj -x"), 46000.5);
    EXPECT_EQ(task.GetDescription(), QStringLiteral("This task was created by Kelvane"));
    ASSERT_EQ(task.ActionCount(), 1);
    // The stored path is quoted because of its blank, and GetPath takes the quotes off again. Code
    // that reads the definition directly has to expect them.
    EXPECT_EQ(task.GetAction(0)->GetPath(), QStringLiteral("/opt/kel vane/kelvex"));
    EXPECT_EQ(task.Definition()->actions[0]->path, QStringLiteral("\"/opt/kel vane/kelvex\""));
    EXPECT_EQ(task.GetAction(0)->GetArguments(), QStringLiteral("a.buj -x"));
    EXPECT_FALSE(task.GetAuthor().isEmpty());

    // The same program in another folder is followed to the new place, and the result is quoted
    // for its blank. Folders that differ only in case leave the old path untouched, even though
    // the program names differ.
    EXPECT_EQ(FollowProgramFolder(QStringLiteral("/old/kelvex"), QStringLiteral("/new place/kelvex")),
              QStringLiteral("\"/new place/kelvex\""));
    EXPECT_EQ(FollowProgramFolder(QStringLiteral("/OPT/kelvex"), QStringLiteral("/opt/kelvex-window")),
              QStringLiteral("/OPT/kelvex"));
}
