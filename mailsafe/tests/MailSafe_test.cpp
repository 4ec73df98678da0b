// KvMailSafe: its command line, settings and task files as tables, and the flows with scripted
// answers, a replaced or the real kelvex, and a private HOME with a fixture profile.
#include "mailsafe/MailSafe.h"
#include "mailsafe/MailSafeStart.h"
#include "mailsafe/tests/MailFixture.h"

#include "foundation/files/FileIo.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/run/ScriptedDialogService.h"
#include "foundation/volumes/VolumePaths.h"
#include "platform/WinErrors.h"
#include "testsupport/FolderMounts.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace kv;

namespace {

// Cuts at single blanks and drops empty pieces, so "" gives an empty list. An argument that itself
// holds a blank cannot be written this way; the tests with such names build an argv or go through
// QProcess::splitCommand.
QStringList args(const char *line)
{
    return QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

using kvmail::MailHome;
using kvmail::consoleEnvironment;

} // namespace


// Parses one short command line per row and lets the row's own function check the fields it is
// about. Options are accepted with a slash or a dash.
TEST(MailSafeCommandLine, Table)
{
    struct Row { const char *line; std::function<void(const TMailSafeCommandLine &)> check; };
    // Near misses are among the rows: "/prompt:nonsense" falls back to 1, "/logmode:2x" still
    // reads 2 from its leading digit, "/home/u/x" starts like an option but is taken as the
    // profile, and "/unknown" must not become one.
    const Row rows[] = {
        {"/f", [](const TMailSafeCommandLine &c) { EXPECT_TRUE(c.Force); }},
        {"-force mine", [](const TMailSafeCommandLine &c) { EXPECT_EQ(c.MailProfile, QStringLiteral("mine")); }},
        {"/e:logoff", [](const TMailSafeCommandLine &c) {
             // The text after "/e:" is a folder mask even when it reads like a log-off word.
             // Setting LogOffMode from it would end the user's session after the backup.
             EXPECT_EQ(c.ExcludedDirs, QStringLiteral("logoff"));
             EXPECT_EQ(c.LogOffMode, dmNone);
         }},
        {"/end:lockdown", [](const TMailSafeCommandLine &c) { EXPECT_EQ(c.LogOffMode, dmShutdown); }},
        {"/end:p", [](const TMailSafeCommandLine &c) { EXPECT_EQ(c.LogOffMode, dmPowerOff); }},
        {"/su:h", [](const TMailSafeCommandLine &c) { EXPECT_EQ(c.SuspendMode, smHibernate); }},
        {"/prompt:nonsense", [](const TMailSafeCommandLine &c) { EXPECT_EQ(c.StatusPrompt, 1); }},
        {"/prompt:q", [](const TMailSafeCommandLine &c) { EXPECT_EQ(c.StatusPrompt, 2); }},
        {"/prompt:silent", [](const TMailSafeCommandLine &c) { EXPECT_EQ(c.StatusPrompt, 4); }},
        {"/wait:12", [](const TMailSafeCommandLine &c) { EXPECT_EQ(c.WaitDelay, 12); }},
        {"/logmode:2x", [](const TMailSafeCommandLine &c) { EXPECT_EQ(c.LogMode, 2); }},
        {"a b /dark", [](const TMailSafeCommandLine &c) {
             // The first free word wins: of "a b" the second is dropped, and the option behind it
             // is still read.
             EXPECT_EQ(c.MailProfile, QStringLiteral("a"));
             EXPECT_TRUE(c.UseDarkMode);
         }},
        {"/home/u/x", [](const TMailSafeCommandLine &c) { EXPECT_EQ(c.MailProfile, QStringLiteral("/home/u/x")); }},
        {"/unknown", [](const TMailSafeCommandLine &c) { EXPECT_TRUE(c.MailProfile.isEmpty()); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        row.check(ParseMailSafeCommandLine(args(row.line)));
    }
}

// Qt's "-platform <name>" is the application object's, never a profile name; "--help" and its
// short forms ask for the usage, an abbreviation of a keyword does not.
TEST(MailSafeCommandLine, PlatformOptionIsNoProfileAndHelpIsAsked)
{
    // argv needs writable char pointers, so the byte arrays own the buffers and must live as long
    // as argv is used. The list ends with a null pointer as a real one does, and that entry is not
    // in the count of 5.
    QByteArray a0("kvmailsafe"), a1("-platform"), a2("xcb"), a3("work mail"), a4("-force");
    char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    // Of the five entries the program name and the pair "-platform xcb" go, which leaves two. The
    // blank in "work mail" survives because the entries are not split again.
    const QStringList given = ProgramArguments(5, argv);
    EXPECT_EQ(given, QStringList({QStringLiteral("work mail"), QStringLiteral("-force")}));
    const TMailSafeCommandLine line = ParseMailSafeCommandLine(given);
    EXPECT_EQ(line.MailProfile, QStringLiteral("work mail"));
    EXPECT_TRUE(line.Force);
    struct Row { const char *args; bool usage; };
    // The request counts at any position and in any case ("x -force --HELP"). "-hide" begins like
    // "-h" but is an option of its own, and a bare "help" could be the name of a profile.
    const Row rows[] = {{"--help", true}, {"-help", true}, {"-h", true}, {"-?", true}, {"/?", true},
                        {"x -force --HELP", true}, {"-force", false}, {"-hide", false}, {"help", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args);
        EXPECT_EQ(IsUsageRequest(args(row.args)), row.usage);
    }
}

// Checks how a settings file name and the folder of the task files are worked out from what was
// given and from the fallbacks.
TEST(MailSafeCommandLine, IniFormsAndTaskFolder)
{
    struct Row { const char *line; QString expected; };
    // An absolute path without an extension is a folder and gets KvMailSafe.ini appended; with one
    // it is the file itself. A bare name goes below the settings folder, a relative path below the
    // current folder, and both get ".ini" when they have no extension: "my" becomes /set/my.ini,
    // "sub/my" becomes /cur/sub/my.ini, "my.x" stays as it is.
    const Row rows[] = {
        {"", QStringLiteral("/set/KvMailSafe.ini")},
        {"/ini:/srv/conf/", QStringLiteral("/srv/conf/KvMailSafe.ini")},
        {"/ini:/srv/conf", QStringLiteral("/srv/conf/KvMailSafe.ini")},
        {"/ini:/srv/my.cfg", QStringLiteral("/srv/my.cfg")},
        {"/ini:my", QStringLiteral("/set/my.ini")},
        {"/ini:my.x", QStringLiteral("/set/my.x")},
        {"/ini:sub/my", QStringLiteral("/cur/sub/my.ini")},
        {"/ini:sub/my.ini", QStringLiteral("/cur/sub/my.ini")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        // Settings folder and current folder are passed in as plain text, so the expected names do
        // not depend on where the test runs.
        EXPECT_EQ(ResolveIniName(ParseMailSafeCommandLine(args(row.line)), QStringLiteral("/set/"), QStringLiteral("/cur")),
                  row.expected);
    }
    QTemporaryDir dir;
    // This folder has to be on disk: a candidate that does not exist is passed over, as
    // "/nowhere/" is further down.
    const QString jobs = dir.path() + QStringLiteral("/jobs/");
    ASSERT_TRUE(QDir().mkpath(jobs));
    EXPECT_EQ(ResolveJobDir(dir.path() + QStringLiteral("/missing"), {jobs, QString()}, QStringLiteral("/docs/")), jobs)
        << "a missing taskdir falls back to the main program's JobDir";
    // With nothing given and no candidate present, the folder "Kelvex/" below the documents folder
    // is the last resort.
    EXPECT_EQ(ResolveJobDir(QString(), {QStringLiteral("/nowhere/"), QString()}, QStringLiteral("/docs/")),
              QStringLiteral("/docs/Kelvex/"));
    // A given folder that exists goes before the candidates, although jobs exists too. It comes
    // back with a closing slash, since file names are appended to it directly.
    EXPECT_EQ(ResolveJobDir(dir.path(), {jobs, QString()}, QStringLiteral("/docs/")), dir.path() + QLatin1Char('/'));
}

// Three small tables: task file names made from profile names, the options for a run of kelvex,
// and the kind of compression recognized in a backup folder.
TEST(MailTask, NamesOptionsAndCompressionTables)
{
    // The profile name becomes part of a file name: what follows the dot is cut ("a.b" gives
    // tb-a.buj), a colon turns into an underscore, and a blank stays.
    EXPECT_EQ(GetTaskFileName(QStringLiteral("/j/"), QStringLiteral("a.b")), QStringLiteral("/j/tb-a.buj"));
    EXPECT_EQ(GetTaskFileName(QStringLiteral("/j/"), QStringLiteral("x:y")), QStringLiteral("/j/tb-x_y.buj"));
    EXPECT_EQ(GetTaskFileName(QStringLiteral("/j/"), QStringLiteral("my mail")), QStringLiteral("/j/tb-my mail.buj"));

    struct Opt { int mode; int wait; bool top; QString expected; };
    // The wait time appears in modes 1 (delay) and 3 (error) alone; the other rows pass 5 and
    // expect no "-wait". The string begins with a blank so that it can be put straight behind a
    // task file or profile name.
    const Opt opts[] = {
        {1, 5, false, QStringLiteral(" -prompt:delay -wait:5 -status:normal -hide -force")},
        {0, 5, false, QStringLiteral(" -prompt:wait -status:normal -hide -force")},
        {2, 5, true, QStringLiteral(" -prompt:quiet -status:ontop -hide -force")},
        {3, 9, false, QStringLiteral(" -prompt:error -wait:9 -status:normal -hide -force")},
        {4, 5, false, QStringLiteral(" -prompt:silent -status:normal -hide -force")},
    };
    for (const Opt &o : opts) {
        SCOPED_TRACE(o.mode);
        EXPECT_EQ(GetRunOptions(o.mode, o.wait, o.top), o.expected);
    }

    QTemporaryDir dir;
    // The kind is told from how prefs.js is stored: 3 for .zip, 1 for .gz and .gze alike, 0 for
    // the plain file. A folder without any form of prefs.js gives -1, which keeps "not a backup"
    // apart from "not compressed".
    const struct { const char *file; int kind; } kinds[] = {
        {"zip/prefs.js.zip", 3}, {"gz/prefs.js.gz", 1}, {"gze/prefs.js.gze", 1}, {"plain/prefs.js", 0}, {"none/x", -1}};
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.file);
        kvtest::writeFile(dir.path() + QLatin1Char('/') + QLatin1String(k.file), "x");
        // GetBackupCompression takes the folder, so the file name is cut off the path first.
        EXPECT_EQ(GetBackupCompression(QFileInfo(dir.path() + QLatin1Char('/') + QLatin1String(k.file)).path()), k.kind);
    }
}

// Writes a task over an existing file, reads it with a separate INI parser and then with
// LoadTaskSettings, writes a default task over it, and at last uses a profile folder that exists
// on disk, because the folder lists depend on what is found there.
TEST(MailTask, WrittenKeysSurviveEditorKeysAndReadBack)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/tb-x.buj");
    // A task file in another encoding with a key of the editor.
    kvtest::writeFile(file, "[Global]\nCopySummary=1\nEditorOnly=keep\n");
    // The values are picked to need a conversion on the way to the file: a closing slash, lists
    // with commas, quotes in the note and a password.
    TMailTask t;
    t.MailDir = QStringLiteral("/home/u/.thunderbird/Profiles/abc/");
    t.ExcludedDirs = QStringLiteral("temp,old");
    t.ExcludedFiles = QStringLiteral("parent.lock,global-messages-db.sqlite");
    t.ExcludedTypes = QStringLiteral("LZ4,LOCK");
    t.TaskNote = QStringLiteral("say \"hi\"");
    t.CryptPwd = "secret-password";
    t.LogIndex = 1;
    t.DriveId = QStringLiteral("Drv?");
    ASSERT_FALSE(WriteBackupTask(file, t, QStringLiteral("/backup"), -1).failed());
    // The file holds the password, so group and others may not read it. Here that is checked on a
    // file that was there before the write.
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // Going through another parser catches an error that the program's own writer and reader would
    // share. Values arrive as text, which is why numbers are compared as strings below.
    const QJsonObject ini = QJsonDocument::fromJson(kvtest::iniSectionsByPython(file)).object();
    const QJsonObject global = ini.value(QStringLiteral("Global")).toObject();
    // A key the writer does not know stays in the file, while CopySummary, which it does write,
    // changes from 1 to 0.
    EXPECT_EQ(global.value(QStringLiteral("EditorOnly")).toString(), QStringLiteral("keep"));
    EXPECT_EQ(global.value(QStringLiteral("CopySummary")).toString(), QStringLiteral("0"));
    // Double quotes are stored as "#", and loading turns them back: the note read below equals the
    // one set in t.
    EXPECT_EQ(global.value(QStringLiteral("Note")).toString(), QStringLiteral("say #hi#"));
    EXPECT_EQ(global.value(QStringLiteral("Destination")).toString(), QStringLiteral("/backup"));
    // LogIndex 1 is stored as 2 and comes back as 1 from LoadTaskSettings, so the number in the
    // file must not be taken for the index.
    EXPECT_EQ(global.value(QStringLiteral("LogFile")).toString(), QStringLiteral("2"));
    EXPECT_EQ(global.value(QStringLiteral("LogName")).toString(), QStringLiteral("%taskname%.log"));
    // Part of the clear text is looked for, not the whole password, so a stored value that merely
    // wraps it would be noticed too. Loading must still give the password back, as checked below.
    EXPECT_FALSE(global.value(QStringLiteral("Password")).toString().contains(QStringLiteral("secret")));
    const QJsonObject masks = ini.value(QStringLiteral("DirFilter")).toObject();
    // Six fixed masks, numbered 000 to 005, come first and the two of ExcludedDirs follow: 6 + 2 =
    // 8. A further fixed mask shifts the numbers checked here.
    EXPECT_EQ(masks.value(QStringLiteral("Count")).toString(), QStringLiteral("8"));
    EXPECT_EQ(masks.value(QStringLiteral("Mask006")).toString(), QStringLiteral("temp"));
    EXPECT_EQ(masks.value(QStringLiteral("Mask007")).toString(), QStringLiteral("old"));
    const QJsonObject dir0 = ini.value(QStringLiteral("Dir000")).toObject();
    // The closing slash of MailDir is gone in the file.
    EXPECT_EQ(dir0.value(QStringLiteral("Source")).toString(), QStringLiteral("/home/u/.thunderbird/Profiles/abc"));
    // The running client's lock files are always left out: reading its "lock" link fails.
    EXPECT_EQ(dir0.value(QStringLiteral("Filter")).toString(),
              QStringLiteral("parent.lock|global-messages-db.sqlite|lock|.parentlock"));
    // The fixed masks name first-level folders of the profile, none of which exists here; the
    // masks of "exclude" apply at every depth.
    EXPECT_EQ(dir0.value(QStringLiteral("DirFilter")).toString(), QStringLiteral("temp,old"));
    // The profile path of t does not exist on this disk, so there are no first-level folders to
    // list.
    EXPECT_EQ(dir0.value(QStringLiteral("SubCount")).toString(), QStringLiteral("0"));
    EXPECT_EQ(ini.value(QStringLiteral("Dir001")).toObject().value(QStringLiteral("Source")).toString(),
              QStringLiteral("/home/u/.thunderbird/Profiles/abc/calendar-data"));
    // A profile without calendar data must not fail the run: only that folder may be missing.
    EXPECT_EQ(ini.value(QStringLiteral("Dir001")).toObject().value(QStringLiteral("Optional")).toString(),
              QStringLiteral("1"));
    // The profile folder itself carries no such key: when it is missing, the run has to report it
    // instead of passing as an empty backup.
    EXPECT_FALSE(dir0.contains(QStringLiteral("Optional")));

    // A fresh task is filled from the file, so a value that was not loaded shows as its default
    // instead of the one set in t.
    TMailTask back;
    ASSERT_TRUE(LoadTaskSettings(file, back));
    EXPECT_EQ(back.TaskNote, t.TaskNote);
    EXPECT_EQ(back.CryptPwd, t.CryptPwd);
    EXPECT_EQ(back.LogIndex, 1);
    // A default task over the same file must replace the earlier values: the note becomes the
    // standard text, its quotes again stored as "#", and LogFile goes from 2 to 0.
    ASSERT_FALSE(WriteBackupTask(file, TMailTask(), QStringLiteral("/b"), 0).failed());
    const QJsonObject again = QJsonDocument::fromJson(kvtest::iniSectionsByPython(file)).object();
    EXPECT_EQ(again.value(QStringLiteral("Global")).toObject().value(QStringLiteral("Note")).toString(),
              QStringLiteral("#Thunderbird mail backup#"));
    EXPECT_EQ(again.value(QStringLiteral("Global")).toObject().value(QStringLiteral("LogFile")).toString(), QStringLiteral("0"));

    // A profile with the client's own folders: those of its first level are listed as left out.
    TMailTask real;
    real.MailDir = dir.path() + QStringLiteral("/profile");
    // Covers both sides of the rule: "Logs Old" matches a mask without regard to case, "Mail/logs"
    // has a matching name one level too deep, "ImapMail/login.example.org" merely begins alike,
    // and the last two test the masks for the calendar folder.
    for (const char *folder : {"cache2/entries", "crashes", "datareporting", "Logs Old", "Mail/logs",
                               "ImapMail/login.example.org", "calendar-data/backup", "calendar-data/cache"})
        QDir().mkpath(real.MailDir + QLatin1Char('/') + QLatin1String(folder));
    ASSERT_FALSE(WriteBackupTask(file, real, QStringLiteral("/b"), 0).failed());
    const QJsonObject listed = QJsonDocument::fromJson(kvtest::iniSectionsByPython(file)).object();
    const QJsonObject profile = listed.value(QStringLiteral("Dir000")).toObject();
    // No masks of the user were set, so the filter that works at every depth is empty. The fixed
    // masks must not show up there, or they would drop mail folders deeper down.
    EXPECT_EQ(profile.value(QStringLiteral("DirFilter")).toString(), QString());
    EXPECT_EQ(profile.value(QStringLiteral("IncludeDirs")).toString(), QStringLiteral("0"));
    QStringList subDirs;
    // Rebuilds the list from numbered keys padded to three digits, SubDir000, SubDir001 and so on,
    // as many as SubCount says.
    for (int i = 0; i < profile.value(QStringLiteral("SubCount")).toString().toInt(); ++i)
        subDirs << profile.value(QStringLiteral("SubDir%1").arg(i, 3, 10, QLatin1Char('0'))).toString();
    // A name with a blank is stored in quotes. "calendar-data" is left out here because Dir001
    // saves it as a source of its own; without that it would be copied twice. "Mail" and
    // "ImapMail" are not listed.
    EXPECT_EQ(subDirs, (QStringList{"\"Logs Old\"", "cache2", "calendar-data", "crashes", "datareporting"}));
    const QJsonObject calendar = listed.value(QStringLiteral("Dir001")).toObject();
    EXPECT_EQ(calendar.value(QStringLiteral("DirFilter")).toString(), QString());
    // The calendar folder has its own, shorter rule: "backup" is left out, while "cache" is not
    // listed and so is saved.
    EXPECT_EQ(calendar.value(QStringLiteral("SubCount")).toString(), QStringLiteral("1"));
    EXPECT_EQ(calendar.value(QStringLiteral("SubDir000")).toString(), QStringLiteral("backup"));
}

// A settings file that cannot be understood must not stop the program, nor be lost when new
// settings are written.
TEST(MailSafeSettings, UnreadableFileGivesDefaultsAndIsKeptAside)
{
    QTemporaryDir dir;
    const QString ini = dir.path() + QStringLiteral("/KvMailSafe.ini");
    kvtest::writeFile(ini, "garbage without sections\n");
    QString aside;
    // The second argument receives the name under which the old file was put away; the settings
    // returned are the defaults.
    const TMailSafeSettings s = ReadMailSafeSettings(ini, &aside);
    EXPECT_EQ(s.ExcludedFiles, QStringLiteral("parent.lock,global-messages-db.sqlite"));
    EXPECT_EQ(kvtest::readFile(aside), QByteArray("garbage without sections\n"));
    // The old file has been moved, not copied, so the write that follows starts a new file and
    // cannot mix with the garbage.
    EXPECT_FALSE(QFileInfo::exists(ini));
    // An empty string means success; otherwise the string tells the error.
    EXPECT_TRUE(WriteMailSafeSettings(ini, s).isEmpty());
    EXPECT_EQ(QFileInfo(ini).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // This read takes the file just written, which shows that the defaults written are valid
    // settings again.
    EXPECT_EQ(ReadMailSafeSettings(ini).StatusWindow, 1);
}

namespace {

// Joins what the dialogs were asked, for failure messages. A message box has its question in Text,
// the other kind is told by its caption, so the kind decides which member is read.
QString kvtest_calls(const ScriptedDialogService &service)
{
    QStringList texts;
    for (const auto &call : service.calls())
        texts.append(call.kind == ScriptedDialogService::Kind::Message ? call.message.Text : call.select.Caption);
    return texts.join(QStringLiteral(" | "));
}

// A TMailSafe over a fixture HOME with scripted answers and a recorded launcher.
struct Flow {
    // Members are destroyed in reverse order, so safe goes before the home, the dialogs and the
    // lists that its hooks reach through this.
    MailHome home;
    ScriptedDialogService dialogs;
    QStringList commands;
    // What the launcher reports for a run. The hook reads it at the time of the call, so a test
    // may set it after the Flow is built.
    int result = 0;
    QStringList browsed;     // folders the browser returns, in order
    std::unique_ptr<TMailSafe> safe;

    // Without an argument the flow is an unattended run; "" gives the interactive one, in which
    // the test has to script the answers.
    explicit Flow(const char *line = "-force")
    {
        home.create();
        setDialogService(&dialogs);
        TMailSafeHooks hooks;
        // Notes the command and starts nothing, so a test can count the runs and compare their
        // options.
        hooks.RunProcess = [this](const QString &cmd, QString *) {
            commands.append(cmd);
            return result;
        };
        // Once the list is used up the browser returns an empty name and no folder.
        hooks.BrowseFolder = [this](const QString &, const QString &) {
            return browsed.isEmpty() ? QString() : browsed.takeFirst();
        };
        safe = std::make_unique<TMailSafe>(ParseMailSafeCommandLine(args(line)), hooks);
        const QString h = home.home.path();
        // Has to be on disk before Init, which is given this settings folder. The backup folder it
        // names is not created here; tests that restore from it make it themselves.
        kvtest::writeFile(h + QStringLiteral("/.config/Kelvex6/KvMailSafe.ini"),
                          "[Config]\nBackupDirectory=" + (h + QStringLiteral("/backup")).toUtf8() + "\n");
        safe->Init(h + QStringLiteral("/.config/Kelvex6/"), h + QStringLiteral("/Documents/"), home.app(),
                   QStringLiteral("/opt/kv/kelvex"));
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and gtest
        // does not allow that in a constructor.
        EXPECT_TRUE(safe->CheckPrerequisites());
    }
    // The dialog service is shared by the whole process and points into this object, so it is
    // taken back before the members go. With two Flows alive, the one built later gets the
    // questions, and the end of either one resets the service.
    ~Flow() { setDialogService(nullptr); }
};

} // namespace

// Follows the launcher's result through CheckForce to the exit code, and then the two cases in
// which no run is started.
TEST(MailSafeFlow, UnattendedExitCodeIsTheMainProgramsOrOne)
{
    // The bit 0x20000000 marks a code that kelvex itself returned. With it 4 stays 4, and 128 + 9
    // = 137 becomes 5; a plain 5 without the bit, like StartFailed, is a failure to launch and
    // gives 1.
    struct Row { int launcher; int expected; };
    // A main program killed by a signal (128 + the signal) is an aborted run.
    const Row rows[] = {{0, 0}, {4 | 0x20000000, 4}, {StartFailed, 1}, {5, 1}, {(128 + 9) | 0x20000000, 5}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.launcher);
        Flow f;
        f.result = row.launcher;
        EXPECT_EQ(f.safe->CheckForce(), row.expected);
        ASSERT_EQ(f.commands.size(), 1);
        // The end of the command is compared, as the folder of the task file lies in a temporary
        // home. The options come from the default settings: mode "delay" with 5 seconds.
        EXPECT_TRUE(f.commands[0].endsWith(QStringLiteral("tb-default-release.buj -startapp:kvmailsafe -prompt:delay -wait:5 -status:normal -hide -force")))
            << f.commands[0].toStdString();
    }
    // Without a destination the run has to fail before anything is launched, hence the check that
    // no command was recorded.
    Flow noDest;
    noDest.safe->RealDir.clear();
    EXPECT_EQ(noDest.safe->CheckForce(), 1);
    EXPECT_TRUE(noDest.commands.isEmpty());
    // Without -force the answer is -1, which is no exit code: it tells the caller that no
    // unattended run was asked for.
    Flow notForced("");
    EXPECT_EQ(notForced.safe->CheckForce(), -1);
}

TEST(MailSafeFlow, TaskArgumentsQuoteAProfileWithABlank)
{
    Flow f;
    f.safe->MailProfile = QStringLiteral("my mail");
    // Without the quotes the name would be read as two words, and the parser would take "my" as
    // the profile.
    EXPECT_EQ(f.safe->TaskArguments(f.safe->RunOptions(false)),
              QStringLiteral("\"my mail\" -prompt:delay -wait:5 -status:normal -hide -force"));
    // The way back: splitCommand removes the quotes as a program start does. The helper args would
    // cut the name at its blank.
    const TMailSafeCommandLine back = ParseMailSafeCommandLine(QProcess::splitCommand(f.safe->TaskArguments(QStringLiteral(" -force"))));
    EXPECT_EQ(back.MailProfile, QStringLiteral("my mail"));
}

// Runs the same restore once with success and once with kelvex's code 4, and compares what is
// asked afterwards and what happens to profiles.ini.
TEST(MailSafeFlow, FailedRestoreAsksNoAdjustAndLeavesProfilesIni)
{
    for (const int code : {0, 4 | 0x20000000}) {
        SCOPED_TRACE(code);
        Flow f("");
        f.result = code;
        // Fills Task for the chosen profile; MailDir and DriveId are needed next to build the
        // backup that the restore shall find.
        f.safe->UseProfile(f.safe->MailProfile);
        const QString backup = f.home.home.path() + QStringLiteral("/backup/");
        ASSERT_TRUE(QDir().mkpath(backup));
        // A backup made earlier: bu-profiles.ini and the profile below the drive folder.
        ASSERT_FALSE(WriteProfileInfo(backup, f.safe->MailProfile, f.safe->Task.MailDir).failed());
        // The path comes from the function that names the copy's place in a backup, so the file
        // lands where RestoreMailData looks. Its ending .zip is what later yields UnCompress=3.
        const QString copy = GetDestDir(0, f.safe->Task.DriveId, backup, f.safe->Task.MailDir);
        kvtest::writeFile(copy + QStringLiteral("/prefs.js.zip"), "zip");
        QTemporaryDir other;
        f.browsed = {other.path()};
        // Answers are used up in the order of the questions. The second one is scripted for the
        // good run alone, since a failed run must not ask it.
        f.dialogs.answer(0);       // "Other directory"
        if (code == 0)
            f.dialogs.answer(mrYes);   // "Adjust Thunderbird profile?"
        const QByteArray before = kvtest::readFile(f.home.app() + QStringLiteral("profiles.ini"));
        // True in both rounds: it says that the restore was carried through to its run, not that
        // kelvex succeeded.
        EXPECT_TRUE(f.safe->RestoreMailData(backup)) << kvtest_calls(f.dialogs).toStdString();
        ASSERT_EQ(f.commands.size(), 1);
        EXPECT_TRUE(f.commands[0].endsWith(QStringLiteral("tb-default-release.rsj -hide -prompt:wait -restore")));
        const QJsonObject task = QJsonDocument::fromJson(kvtest::iniSectionsByPython(f.safe->ReTaskName)).object();
        EXPECT_EQ(task.value(QStringLiteral("Restore")).toObject().value(QStringLiteral("UnCompress")).toString(), QStringLiteral("3"));
        EXPECT_EQ(task.value(QStringLiteral("Restore")).toObject().value(QStringLiteral("DestDir")).toString(), other.path());
        const QByteArray after = kvtest::readFile(f.home.app() + QStringLiteral("profiles.ini"));
        // Counts the question by a word of its text, as other messages may be shown in the failed
        // round.
        int adjustQuestions = 0;
        for (const auto &call : f.dialogs.calls())
            if (call.kind == ScriptedDialogService::Kind::Message && call.message.Text.contains(QStringLiteral("Adjust")))
                ++adjustQuestions;
        // Only a good restore may redirect the client. After a failed one profiles.ini must be the
        // same byte for byte, or the client would open a folder that is partly filled.
        if (code == 0) {
            EXPECT_EQ(adjustQuestions, 1);
            EXPECT_TRUE(after.contains(("Path=" + other.path()).toUtf8())) << after.constData();
        } else {
            EXPECT_EQ(adjustQuestions, 0) << "no Adjust question after a failed restore";
            EXPECT_EQ(after, before);
        }
    }
}

// A restore into a profile that its client still has open must not start, even if the user chooses
// to continue.
TEST(MailSafeFlow, RunningMailClientBlocksTheRestore)
{
    Flow f("");
    f.safe->UseProfile(f.safe->MailProfile);
    const QString backup = f.home.home.path() + QStringLiteral("/backup/");
    ASSERT_TRUE(QDir().mkpath(backup));
    ASSERT_FALSE(WriteProfileInfo(backup, f.safe->MailProfile, f.safe->Task.MailDir).failed());
    kvtest::writeFile(GetDestDir(0, f.safe->Task.DriveId, backup, f.safe->Task.MailDir) + QStringLiteral("/prefs.js.zip"), "zip");
    QProcess client;
    // A harmless process plays the client. It must outlive the restore call, so it gets 600
    // seconds and is killed after the checks.
    client.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(client.waitForStarted());
    // The link leads to no file; its target text carries the process number behind ":+", by which
    // the owner of the profile is found. Since that process is alive, the lock counts as held and
    // not as a leftover.
    ASSERT_TRUE(QFile::link(QStringLiteral("127.0.1.1:+%1").arg(client.processId()), f.safe->Task.MailDir + QStringLiteral("/lock")));
    f.dialogs.answer(1);   // "Continue" into the profile
    f.dialogs.answer(0);   // "Continue" after the request to close the client, which still runs
    // False together with an empty command list: the restore gave up before kelvex was started, so
    // nothing in the profile was touched.
    EXPECT_FALSE(f.safe->RestoreMailData(backup));
    EXPECT_TRUE(f.commands.isEmpty());
    client.kill();
    client.waitForFinished();
}

// Moves the profile once below the client's own folder and once to another file system, and
// expects the same tree and matching entries in both of the client's files.
TEST(MailSafeFlow, MoveWithinAndAcrossFileSystems)
{
    QStringList targets;
    // On Linux /dev/shm is normally a memory file system of its own, so a move there cannot be a
    // plain rename and has to copy and delete. Where it cannot be used, the loop skips that round.
    QTemporaryDir shm(QStringLiteral("/dev/shm/kvmailsafe-XXXXXX"));
    for (const QString &base : {QStringLiteral("inside"), shm.isValid() ? shm.path() : QString()}) {
        if (base.isEmpty())
            continue;
        SCOPED_TRACE(base.toStdString());
        Flow f("");
        f.safe->UseProfile(f.safe->MailProfile);
        const QString target = base == QLatin1String("inside") ? f.home.app() + QStringLiteral("Profiles/moved")
                                                                : base + QStringLiteral("/moved");
        // The target is an existing, empty folder, as a user would pick it in the browser.
        ASSERT_TRUE(QDir().mkpath(target));
        const QString source = f.safe->Task.MailDir;
        QTemporaryDir copy;
        // A reference copy taken before the move, because the source is gone afterwards. The "/."
        // copies the contents, hidden files included, and not the folder itself.
        ASSERT_EQ(kvtest::runTool(QStringLiteral("cp"), {QStringLiteral("-a"), source + QStringLiteral("/."), copy.path()}).exitCode, 0);
        f.browsed = {target};
        f.dialogs.answer(mrYes);
        ASSERT_TRUE(f.safe->MoveMailData());
        EXPECT_EQ(kvtest::runTool(QStringLiteral("diff"), {QStringLiteral("-r"), copy.path(), target}).exitCode, 0);
        const QByteArray ini = kvtest::readFile(f.home.app() + QStringLiteral("profiles.ini"));
        // Below the client's folder the path is stored relative to it, anywhere else in full.
        // IsRelative has to agree with that form, so the patterns below want both lines next to
        // each other and accept either line ending.
        const QString stored = base == QLatin1String("inside") ? QStringLiteral("Profiles/moved") : target;
        if (base == QLatin1String("inside"))
            EXPECT_TRUE(QString::fromUtf8(ini).contains(QRegularExpression(QStringLiteral("IsRelative=1\\r?\\nPath=Profiles/moved\\r?\\n"))))
                << ini.constData();
        else
            EXPECT_TRUE(QString::fromUtf8(ini).contains(QRegularExpression(QStringLiteral("IsRelative=0\\r?\\nPath=") + QRegularExpression::escape(target))))
                << ini.constData();
        // The installation's default follows in both files, and the old folder is gone.
        EXPECT_EQ(ReadIniString(f.home.app() + QStringLiteral("profiles.ini"), QStringLiteral("InstallFDC34C9F024745EB"),
                                QStringLiteral("Default"), QString()), stored);
        // The same installation has a section here without the prefix "Install" that profiles.ini
        // uses.
        EXPECT_EQ(ReadIniString(f.home.app() + QStringLiteral("installs.ini"), QStringLiteral("FDC34C9F024745EB"),
                                QStringLiteral("Default"), QString()), stored);
        EXPECT_TRUE(ini.contains("Locked=1\n\n[General]")) << "the other lines stay";
        EXPECT_FALSE(QFileInfo::exists(source));
        // The journal of the move belongs to an unfinished move; one left behind would make a
        // finished one look interrupted.
        EXPECT_FALSE(QFileInfo::exists(f.home.app() + MoveJournalName));
    }
}

// A move to another file system whose copy fails on its 10th file loses nothing: the profile
// stays whole in its folder, "profiles.ini" and the mail folder are unchanged, no part of the
// copy remains and the chosen empty folder is there again.
TEST(MailSafeFlow, MoveWhoseCopyFailsKeepsSourceAndProfilesIni)
{
    // The copying path is taken across file systems alone; within one a rename would do, and the
    // write that is made to fail would not come.
    QTemporaryDir shm(QStringLiteral("/dev/shm/kvmailsafe-XXXXXX"));
    if (!shm.isValid())
        GTEST_SKIP() << "no second file system at /dev/shm";
    Flow f("");
    f.safe->UseProfile(f.safe->MailProfile);
    const QString source = f.safe->Task.MailDir;
    // Twelve files more than the fixture has, so there is a 10th write in whatever order the
    // folder is walked. The seed i makes the contents differ, so a mix-up would show in the diff.
    for (int i = 0; i < 12; ++i)
        kvtest::writeFile(source + QStringLiteral("/Mail/Local Folders/Folder%1").arg(i), kvtest::randomBytes(700, i));
    QTemporaryDir before;
    ASSERT_EQ(kvtest::runTool(QStringLiteral("cp"), {QStringLiteral("-a"), source + QStringLiteral("/."), before.path()}).exitCode, 0);
    const QByteArray profilesIni = kvtest::readFile(f.home.app() + QStringLiteral("profiles.ini"));
    const QString target = shm.path() + QStringLiteral("/moved");
    ASSERT_TRUE(QDir().mkpath(target));

    // Every file is smaller than one copy buffer: its contents take one write.
    FaultInjectingFileIo io;
    // The 10th write reports a full disk. With one write per file that leaves nine files copied,
    // which the move has to clear away again.
    io.failOn(FaultInjectingFileIo::Op::Write, 10, ERROR_DISK_FULL);
    f.safe->Hooks.MoveFiles = &io;
    f.browsed = {target};
    f.dialogs.answer(mrYes);
    EXPECT_FALSE(f.safe->MoveMailData());
    // Counts the failing call too: 10 means that no write was tried after it.
    EXPECT_EQ(io.calls(FaultInjectingFileIo::Op::Write), 10) << "the copy stops at the failing file";
    ASSERT_FALSE(f.dialogs.calls().isEmpty());
    EXPECT_TRUE(f.dialogs.calls().back().message.Text.contains(QStringLiteral("Error moving mail data from")))
        << f.dialogs.calls().back().message.Text.toStdString();
    const kvtest::ToolResult diff = kvtest::runTool(QStringLiteral("diff"), {QStringLiteral("-r"), before.path(), source});
    EXPECT_EQ(diff.exitCode, 0) << diff.out.constData();
    EXPECT_EQ(kvtest::readFile(f.home.app() + QStringLiteral("profiles.ini")), profilesIni);
    // The state in memory must match the disk: MailDir still names the source, and Changed stays
    // false, so nothing claims that the profile moved.
    EXPECT_EQ(f.safe->Task.MailDir, source);
    EXPECT_FALSE(f.safe->Changed);
    // Hidden entries are listed as well, so a temporary folder left beside the target would be
    // found. The one name expected is the folder the user chose.
    EXPECT_EQ(QDir(shm.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList({QStringLiteral("moved")}));
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_TRUE(IsDirEmpty(target));
}

#ifdef KV_MAILSAFE_PATH
// kvmailsafe -force in a private HOME backs the fixture profile up through the real kelvex.
TEST(MailSafeProgram, ForceBacksUpThroughKelvex)
{
    // The archives are tested by a program other than the one that wrote them.
    if (!kvtest::havePeer(QStringLiteral("unzip")))
        GTEST_SKIP() << "unzip missing";
    MailHome home;
    home.create();
    const QString h = home.home.path();
    const QString backup = h + QStringLiteral("/backup");
    kvtest::writeFile(h + QStringLiteral("/.config/Kelvex6/KvMailSafe.ini"),
                      "[Config]\nBackupDirectory=" + backup.toUtf8() + "\n");
    QProcess p;
    const QProcessEnvironment env = consoleEnvironment(h);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KV_MAILSAFE_PATH), {QStringLiteral("-force")});
    // Waits up to 120000 ms, as the program starts kelvex and waits for it.
    ASSERT_TRUE(kvtest::waitForEnd(p, 120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData() << p.readAllStandardOutput().constData();

    QStringList zips, all;
    for (QDirIterator it(backup, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString f = it.next();
        // Cuts the backup folder off the name, so that nothing in the path of the temporary home
        // can match the words searched for below.
        all.append(f.mid(backup.size()));
        if (f.endsWith(QStringLiteral(".zip")))
            zips.append(f);
    }
    // Stops here on an empty list, for the loop over the archives would then check nothing and
    // pass.
    ASSERT_FALSE(zips.isEmpty()) << all.join(QLatin1Char('\n')).toStdString();
    for (const QString &zip : zips)
        EXPECT_EQ(kvtest::runTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), zip}).exitCode, 0) << zip.toStdString();
    const QString joined = all.join(QLatin1Char('\n'));
    EXPECT_TRUE(joined.contains(QStringLiteral("Inbox"))) << joined.toStdString();
    EXPECT_TRUE(joined.contains(QStringLiteral("calendar-data/local.sqlite"))) << joined.toStdString();
    // Searched as parts of the joined names, so a hit at any depth fails, also with an ending such
    // as .zip behind it.
    for (const char *absent : {"cache2", "parent.lock", "session.json.lz4", "places.sqlite-wal", "calendar-data/backup"})
        EXPECT_FALSE(joined.contains(QLatin1String(absent))) << absent;
    // The backup must record which profile it holds; a restore reads this entry to know where the
    // data came from.
    EXPECT_FALSE(ReadProfileInfo(backup + QStringLiteral("/bu-profiles.ini"), QStringLiteral("default-release")).isEmpty());
    QString task;
    // The program picks the folder of its task files itself, so the whole home is searched for the
    // name.
    for (QDirIterator it(h, {QStringLiteral("tb-default-release.buj")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        task = it.next();
    ASSERT_FALSE(task.isEmpty());
    const QJsonObject ini = QJsonDocument::fromJson(kvtest::iniSectionsByPython(task)).object();
    EXPECT_EQ(ini.value(QStringLiteral("Global")).toObject().value(QStringLiteral("Destination")).toString(), backup);
}
#endif

#ifdef KV_MAILSAFE_PATH
// The client's caches, logs and crash reports are left out by name on the profile's first level
// only: accounts and mail folders deeper down with the same kind of name are backed up.
TEST(MailSafeProgram, MailFoldersNamedLikeTheClientsOwnFoldersAreBackedUp)
{
    MailHome home;
    home.create();
    const QString h = home.home.path();
    // Each excluded name has a counterpart that must be taken: "logs" against "login" and
    // "Logistics", "crashes" against "crashplan", and "backup" and "datareporting" once on the
    // first level and once below Mail. For the calendar folder the first level is its own, so
    // calendar-data/backup is left out.
    const struct {
        const char *file;
        bool taken;
    } rows[] = {
        {"ImapMail/login.example.org/INBOX", true},
        {"ImapMail/imap.cachefly.net/INBOX", true},
        {"ImapMail/crashplan.example.com/Sent", true},
        {"Mail/Local Folders/Logistics.sbd/Invoices", true},
        {"Mail/backup/Inbox", true},
        {"Mail/Local Folders/datareporting/Drafts", true},
        {"logs/run.log", false},
        {"crashes/events/e1", false},
        {"datareporting/archived/a1", false},
        {"startupCache/startupCache.8.little", false},
        {"backup/b1", false},
        {"calendar-data/backup/old.sqlite", false},
    };
    for (const auto &row : rows)
        kvtest::writeFile(home.profile() + QLatin1Char('/') + QLatin1String(row.file), row.file);
    const QString backup = h + QStringLiteral("/backup");
    kvtest::writeFile(h + QStringLiteral("/.config/Kelvex6/KvMailSafe.ini"),
                      "[Config]\nBackupDirectory=" + backup.toUtf8() + "\n");
    QProcess p;
    p.setProcessEnvironment(consoleEnvironment(h));
    p.start(QStringLiteral(KV_MAILSAFE_PATH), {QStringLiteral("-force")});
    ASSERT_TRUE(kvtest::waitForEnd(p, 120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();

    QStringList all;
    for (QDirIterator it(backup, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        all.append(it.next());
    const QString joined = all.join(QLatin1Char('\n'));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.file);
        // The leading slash ties the match to the start of a folder name, and the open end allows
        // for the .zip added to a packed file. Rows not taken have to be absent in every form.
        EXPECT_EQ(joined.contains(QLatin1Char('/') + QLatin1String(row.file)), row.taken)
            << joined.toStdString();
    }
}
#endif

#ifdef KV_MAILSAFE_PATH
// Mail moved to another disk and linked back into the profile is mail all the same: what the links
// lead to is backed up, and a link back up the profile is not walked twice.
TEST(MailSafeProgram, MailFoldersAndFilesLinkedIntoTheProfileAreBackedUp)
{
    MailHome home;
    home.create();
    const QString h = home.home.path();
    const QString p = home.profile();
    const QString disk = h + QStringLiteral("/disk2");
    ASSERT_TRUE(QDir().mkpath(disk));
    // The folder is moved first and the link then takes its old name. A folder and a single file
    // are both tried, since a walk through a tree treats the two differently.
    ASSERT_TRUE(QDir().rename(p + QStringLiteral("/Mail/Local Folders"), disk + QStringLiteral("/Local Folders")));
    ASSERT_TRUE(QFile::link(disk + QStringLiteral("/Local Folders"), p + QStringLiteral("/Mail/Local Folders")));
    ASSERT_TRUE(QDir().rename(p + QStringLiteral("/ImapMail/imap.example.org/INBOX"), disk + QStringLiteral("/INBOX")));
    ASSERT_TRUE(QFile::link(disk + QStringLiteral("/INBOX"), p + QStringLiteral("/ImapMail/imap.example.org/INBOX")));
    // Leads back to the profile itself: followed blindly, it would give Mail/profile/Mail/profile
    // and so on without end.
    ASSERT_TRUE(QFile::link(p, p + QStringLiteral("/Mail/profile")));
    const QString backup = h + QStringLiteral("/backup");
    kvtest::writeFile(h + QStringLiteral("/.config/Kelvex6/KvMailSafe.ini"),
                      "[Config]\nBackupDirectory=" + backup.toUtf8() + "\n");
    QProcess run;
    run.setProcessEnvironment(consoleEnvironment(h));
    run.start(QStringLiteral(KV_MAILSAFE_PATH), {QStringLiteral("-force")});
    ASSERT_TRUE(kvtest::waitForEnd(run, 120000));
    // The link back up the profile is no error: the run still ends with 0.
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().constData();

    QStringList all;
    for (QDirIterator it(backup, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        all.append(it.next().mid(backup.size()));
    const QString joined = all.join(QLatin1Char('\n'));
    for (const char *taken : {"/Mail/Local Folders/Inbox.zip", "/Mail/Local Folders/Inbox.msf", "/ImapMail/imap.example.org/INBOX.zip"})
        EXPECT_TRUE(joined.contains(QLatin1String(taken))) << taken << "\n" << joined.toStdString();
    // The closing slash asks for entries below the link; nothing may have been saved through it.
    EXPECT_FALSE(joined.contains(QStringLiteral("/Mail/profile/"))) << joined.toStdString();
}
#endif

#ifdef KV_MAILSAFE_PATH
// The desktop shortcut of a profile with a blank in its name is valid, and its Exec line backs
// that profile up.
TEST(MailSafeProgram, ShortcutOfAProfileWithABlankBacksItUp)
{
    MailHome home;
    // The profile's name holds the blank while its folder does not, so a mix-up of the two would
    // show.
    home.create(QStringLiteral("my mail"), QStringLiteral("xyz.default"));
    const QString h = home.home.path();
    const QString backup = h + QStringLiteral("/backup");
    kvtest::writeFile(h + QStringLiteral("/.config/Kelvex6/KvMailSafe.ini"),
                      "[Config]\nBackupDirectory=" + backup.toUtf8() + "\n");
    // The shortcut is created inside this process, so HOME of the test itself is changed for a
    // while. No ASSERT may stand between here and the line that sets it back, or later tests would
    // run with a home that is gone; hence the plain EXPECT and the bool kept for later.
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", h.toUtf8());
    TMailSafeHooks hooks;
    hooks.RunProcess = StartAndWait;
    TMailSafe safe(TMailSafeCommandLine(), hooks);
    safe.Init(h + QStringLiteral("/.config/Kelvex6/"), h + QStringLiteral("/Documents/"), home.app(),
              QStringLiteral(KV_KELVEX_PATH));
    EXPECT_TRUE(safe.CheckPrerequisites());
    safe.UseProfile(QStringLiteral("my mail"));
    const bool created = safe.CreateBackupShortcut(QStringLiteral(KV_MAILSAFE_PATH), QStringLiteral("Backup tb-my mail"),
                                                   QStringLiteral("Thunderbird mail backup: my mail"), safe.RunOptions(false));
    QString desktop;
    // The folder of the shortcut is not assumed, so the whole private home is searched for it.
    for (QDirIterator it(h, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        desktop = it.next();
    qputenv("HOME", oldHome);
    ASSERT_TRUE(created);
    ASSERT_FALSE(desktop.isEmpty());
    // This check is an extra one: without the validator the test goes on and still runs the Exec
    // line.
    if (kvtest::havePeer(QStringLiteral("desktop-file-validate"))) {
        const kvtest::ToolResult v = kvtest::runTool(QStringLiteral("desktop-file-validate"), {desktop});
        EXPECT_EQ(v.exitCode, 0) << v.out.constData() << v.err.constData();
    }
    QString exec;
    for (const QString &line : QString::fromUtf8(kvtest::readFile(desktop)).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Exec=")))
            exec = line.mid(5);
    // Takes the line apart as a start would, so the quoted name must come out as one argument. At
    // least two parts are needed, the program and the profile.
    const QStringList command = QProcess::splitCommand(exec);
    ASSERT_GE(command.size(), 2) << exec.toStdString();
    EXPECT_TRUE(command.contains(QStringLiteral("my mail"))) << exec.toStdString();
    QProcess p;
    const QProcessEnvironment env = consoleEnvironment(h);
    p.setProcessEnvironment(env);
    // Started with what the Exec line says and nothing else, so a missing option or a wrong path
    // in the shortcut fails here.
    p.start(command.first(), command.mid(1));
    ASSERT_TRUE(kvtest::waitForEnd(p, 120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    // The entry is filed under the name with the blank and gives the folder xyz.default, so the
    // shortcut saved this profile and not a default one.
    EXPECT_EQ(ReadProfileInfo(backup + QStringLiteral("/bu-profiles.ini"), QStringLiteral("my mail")),
              home.profile(QStringLiteral("xyz.default")));
}
#endif

#ifdef KV_MAILSAFE_PATH
// A backup by kvmailsafe -force restored through the real kelvex into an empty other folder:
// the tree equals the profile without its exclusions, and "profiles.ini" points there. A mail
// folder linked in from another disk comes back as a folder.
TEST(MailSafeProgram, RestoreIntoAnotherFolderThroughKelvex)
{
    MailHome home;
    home.create();
    const QString h = home.home.path();
    // The mail folder now lies outside the profile and is reached by a link, before the backup is
    // made.
    ASSERT_TRUE(QDir().rename(home.profile() + QStringLiteral("/Mail/Local Folders"), h + QStringLiteral("/Local Folders")));
    ASSERT_TRUE(QFile::link(h + QStringLiteral("/Local Folders"), home.profile() + QStringLiteral("/Mail/Local Folders")));
    const QString backup = h + QStringLiteral("/backup");
    kvtest::writeFile(h + QStringLiteral("/.config/Kelvex6/KvMailSafe.ini"),
                      "[Config]\nBackupDirectory=" + backup.toUtf8() + "\n");
    const QProcessEnvironment env = consoleEnvironment(h);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KV_MAILSAFE_PATH), {QStringLiteral("-force")});
    ASSERT_TRUE(kvtest::waitForEnd(p, 120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();

    // The expected tree: the profile without the excluded files and folders.
    QTemporaryDir expected;
    ASSERT_EQ(kvtest::runTool(QStringLiteral("cp"), {QStringLiteral("-a"), home.profile() + QStringLiteral("/."), expected.path()}).exitCode, 0);
    // The names are removed by hand rather than taken from the program's lists, so a change of its
    // exclusions shows up as a difference.
    for (const char *gone : {"cache2", "parent.lock", "session.json.lz4", "places.sqlite-wal", "calendar-data/backup"})
        ASSERT_EQ(kvtest::runTool(QStringLiteral("rm"), {QStringLiteral("-rf"), expected.path() + QLatin1Char('/') + QLatin1String(gone)}).exitCode, 0);

    ScriptedDialogService dialogs;
    setDialogService(&dialogs);
    QTemporaryDir target;
    const QByteArray oldHome = qgetenv("HOME");
    // Needed while safe is set up in this process, and set back before the first ASSERT after it,
    // so that a failure cannot leave it changed.
    qputenv("HOME", h.toUtf8());
    TMailSafeHooks hooks;
    // Starts the real kelvex in the private environment and gives the result the launcher's form:
    // 0 stays 0, and 4 would become 0x20000004, which marks it as kelvex's own code.
    hooks.RunProcess = [&env](const QString &cmd, QString *) {
        QStringList parts = QProcess::splitCommand(cmd);
        QProcess k;
        k.setProcessEnvironment(env);
        // start takes the list by reference, so by the time of the call it no longer holds the
        // program name, whichever argument is evaluated first.
        k.start(parts.takeFirst(), parts);
        k.waitForFinished(kvtest::scaledMs(120000));
        return k.exitCode() == 0 ? 0 : (k.exitCode() | 0x20000000);
    };
    hooks.BrowseFolder = [&target](const QString &, const QString &) { return target.path(); };
    TMailSafe safe(TMailSafeCommandLine(), hooks);
    safe.Init(h + QStringLiteral("/.config/Kelvex6/"), h + QStringLiteral("/Documents/"), home.app(),
              QStringLiteral(KV_KELVEX_PATH));
    qputenv("HOME", oldHome);
    ASSERT_TRUE(safe.CheckPrerequisites());
    safe.UseProfile(safe.MailProfile);
    // Both answers are queued before the call, in the order in which the restore asks.
    dialogs.answer(0);       // "Other directory"
    dialogs.answer(mrYes);   // "Adjust Thunderbird profile?"
    EXPECT_TRUE(safe.RestoreMailData(backup));
    setDialogService(nullptr);
    // diff follows links when it walks folders, so the linked mail folder in the expected tree
    // compares equal to the real folder in the restored one.
    const kvtest::ToolResult diff = kvtest::runTool(QStringLiteral("diff"), {QStringLiteral("-r"), expected.path(), target.path()});
    EXPECT_EQ(diff.exitCode, 0) << diff.out.constData() << diff.err.constData();
    // The file is back under its own name, without the .zip it had in the backup.
    EXPECT_TRUE(QFileInfo(target.path() + QStringLiteral("/Mail/Local Folders/Inbox")).isFile());
    EXPECT_TRUE(kvtest::readFile(home.app() + QStringLiteral("profiles.ini")).contains(("Path=" + target.path()).toUtf8()));
}
#endif

#ifdef KV_MAILSAFE_PATH
// A restore of the profile that replaces it (as kvmailsafe writes it, "Clear mail profile
// completely") killed with the profile's name missing: on a file system without an exchange of
// names, the old profile stepped aside and the restored one was about to take the name (the
// mirror holds that rename until the kill). The next start of kvmailsafe finishes it before
// anything else: the profile is the restored one, nothing is left beside it, and it says so.
TEST(MailSafeProgram, StartFinishesARestoreKilledWhileItReplacedTheProfile)
{
    MailHome home;
    home.create();
    const QString h = home.home.path();
    // The backup is plain files with contents unlike the old ones, so afterwards the text tells
    // which version holds the name.
    kvtest::writeFile(h + QStringLiteral("/bk/prefs.js"), "restored prefs");
    kvtest::writeFile(h + QStringLiteral("/bk/Mail/Local Folders/Inbox"), "restored mail");
    const QString real = h + QStringLiteral("/real");
    kvtest::writeFile(real + QStringLiteral("/profile/prefs.js"), "old prefs");
    kvtest::writeFile(real + QStringLiteral("/profile/Mail/Local Folders/Inbox"), "old mail");
    // As long as this file exists, the mirror holds back a rename to the name "profile"; removing
    // it lets the rename be answered.
    const QString gate = h + QStringLiteral("/gate");
    kvtest::writeFile(gate, "");
    kvtest::FolderMount mirror(h + QStringLiteral("/m"), kvtest::GatedMirrorFs,
                               {real, gate, QStringLiteral("to"), QStringLiteral("profile")});
    // Without the mount there is no way to stop at that moment. Normally the test is skipped then,
    // but a nonzero KV_REQUIRE_PEERS makes it a failure, so a machine meant to have it cannot pass
    // silently.
    if (!mirror.mounted()) {
        if (qEnvironmentVariableIntValue("KV_REQUIRE_PEERS"))
            FAIL() << "FUSE mirror not mounted: " << qPrintable(mirror.why());
        GTEST_SKIP() << "FUSE mirror not mounted: " << qPrintable(mirror.why());
    }
    // The restore works through the mirror, while the checks between the two runs look at the
    // folder behind it.
    const QString target = h + QStringLiteral("/m/profile");
    TMailRestoreTask task;
    task.Source = h + QStringLiteral("/bk");
    task.DestDir = target;
    task.Clear = true;
    task.LogDir = h + QStringLiteral("/logs/");
    const QString taskFile = h + QStringLiteral("/restore.rsj");
    ASSERT_FALSE(WriteRestoreTask(taskFile, task).failed());
    QProcessEnvironment env = consoleEnvironment(h);
    // Without this variable the XDG default below HOME applies. Both programs started here get the
    // same environment.
    env.remove(QStringLiteral("XDG_STATE_HOME"));

    QProcess kelvex;
    kelvex.setProcessEnvironment(env);
    kelvex.start(QStringLiteral(KV_KELVEX_PATH), {QStringLiteral("-restore"), QStringLiteral("-prompt:quiet"), taskFile});
    ASSERT_TRUE(kelvex.waitForStarted());
    // The second condition ends the wait at once if kelvex stops early; the ASSERT below then
    // shows its error output instead of a timeout.
    EXPECT_TRUE(kvtest::waitUntil([&] { return QFileInfo::exists(gate + QStringLiteral(".waiting")) || kelvex.state() == QProcess::NotRunning; },
                                  kvtest::scaledMs(60000)));
    ASSERT_EQ(kelvex.state(), QProcess::Running) << kelvex.readAllStandardError().constData();
    // The rename it waits in is answered (failed) only once the kill is on its way, so no step
    // of kelvex's own follows; until then the process cannot end.
    (void)kvtest::signalProgram(kelvex, SIGKILL);
    // Comes after the signal on purpose: removed earlier, the gate would let the rename go through
    // and kelvex finish the restore, with nothing left to repair.
    QFile::remove(gate);
    ASSERT_TRUE(kvtest::waitForEnd(kelvex, 30000));
    // Lists the hidden folders that a replacement keeps beside the profile. It reads the folder
    // behind the mirror.
    const auto beside = [&] {
        return QDir(real).entryList({QStringLiteral(".profile.kv*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
    };
    ASSERT_FALSE(QFileInfo::exists(real + QStringLiteral("/profile")));
    // Confirms the state the test is about: the name is free, and both the old and the restored
    // profile wait under temporary names.
    ASSERT_EQ(beside().size(), 2) << beside().join(QLatin1Char(',')).toStdString();

    QProcess safe;
    safe.setProcessEnvironment(env);
    // Started without options, so the repair must come from the plain start and not from a backup
    // or restore that was asked for.
    safe.start(QStringLiteral(KV_MAILSAFE_PATH), {});
    ASSERT_TRUE(kvtest::waitForEnd(safe, 60000));
    const QString err = QString::fromLocal8Bit(safe.readAllStandardError());
    EXPECT_EQ(safe.exitCode(), 1) << err.toStdString();  // no display: nothing more to do
    // The message has to name the path of the restore task, which is the one through the mirror
    // and not the folder behind it.
    EXPECT_TRUE(err.contains(QStringLiteral("An interrupted restore was finished: \"%1\" holds the restored data.").arg(target)))
        << err.toStdString();
    EXPECT_EQ(kvtest::readFile(target + QStringLiteral("/prefs.js")), QByteArray("restored prefs"));
    EXPECT_EQ(kvtest::readFile(target + QStringLiteral("/Mail/Local Folders/Inbox")), QByteArray("restored mail"));
    // The old profile under its temporary name is gone as well, so nothing is left for a further
    // start to finish.
    EXPECT_TRUE(beside().isEmpty()) << beside().join(QLatin1Char(',')).toStdString();
}
#endif
