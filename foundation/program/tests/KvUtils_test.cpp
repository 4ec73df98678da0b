/*
 * Runs the program layer's helper functions against a real temporary folder, real environment
 * variables and real child processes, because their results depend on process-wide state. The
 * fixture records that state before a test and puts it back afterwards, so a test may change it
 * freely. Volume paths and message boxes are replaced through interfaces whose test versions live
 * on the stack of the test. Where a second, independent process has to hold a lock or read a file,
 * Python plays that part, and such a test is skipped without it.
 */
#include "foundation/program/KvUtils.h"

#include "foundation/files/FileUtils.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/ini/Registry.h"
#include "foundation/program/BuConsts.h"
#include "foundation/system/WinApiUtils.h"
#include "foundation/system/WinExecute.h"
#include "foundation/tests/FoundationTestSupport.h"
#include "platform/SystemAccount.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kv;

namespace {

// An absolute path, so finding the interpreter does not depend on PATH, which some tests here
// change.
const QString Python = QStringLiteral("/usr/bin/python3");

// Looks only at the execute permission, following a symbolic link; the interpreter itself is not
// started.
bool havePython()
{
    if (QFileInfo(Python).isExecutable())
        return true;
    return false;
}

// A macro rather than a function, so that the skip takes place in the body of the test that uses
// it. The do/while(0) makes it one statement that needs its semicolon.
#define REQUIRE_PYTHON()                                                                                     \
    do {                                                                                                     \
        if (!havePython())                                                                                   \
            KV_SKIP_WITHOUT_PEER("/usr/bin/python3 is missing");                                             \
    } while (0)

// Keeps environment variables and program-wide folders as they were.
class KvUtilsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT leaves SetUp at once and the test body does not run. TearDown still
        // does, with an empty m_saved, and then restores no variable.
        ASSERT_TRUE(m_dir.isValid());
        for (const char *name : {"XDG_CONFIG_HOME", "TMPDIR", "PATH", "KV_TEST_VAR"})
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
    }
    void TearDown() override
    {
        // The marker is held by the process, not by the fixture. Letting go of it here covers a
        // test that stopped at a failed ASSERT, and it happens before m_dir removes the folder.
        DeleteLockFile();
        for (const auto &s : m_saved) {
            if (s.set)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
        // Both pointers may refer to locals of the test body, which has ended by now. Clearing
        // them keeps the next test from calling a destroyed object.
        setLogVolumeResolver(nullptr);
        setProcessMessageSink(nullptr);
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    struct Saved {
        // Points to a string literal from SetUp, so it stays valid without a copy.
        const char *name;
        QByteArray value;
        // qgetenv gives an empty value for an unset variable as well as for an empty one. This
        // flag tells them apart, so TearDown unsets what was not there instead of leaving it
        // empty.
        bool set;
    };
    QList<Saved> m_saved;
    // No method here touches it. Holding it for the life of the fixture is what covers the changes
    // tests make through ChangeProgramEnvironment.
    kvtest::ProgramEnvironmentChange m_savedEnvironment;
};

// ---- Option strings ----------------------------------------------------------------------------

TEST(KvUtilsOptions, OptionsAreQuotedWholeWhenTheyHoldABlank)
{
    // Each result starts with its own blank, so options can be appended to a program name without
    // a separator, as the splitter check below does.
    EXPECT_EQ(MakeOption("edit"), " -edit");
    EXPECT_EQ(MakeOptionValue("prompt", "quiet"), " -prompt:quiet");
    // The opening quote stands before the dash: the whole option is quoted, not just its value.
    // Quotes inside a value are doubled, so say "hi" now becomes say ""hi"" now.
    EXPECT_EQ(MakeOptionValue("ini", "/home/a b/"), R"( "-ini:/home/a b/")");
    EXPECT_EQ(MakeOptionValue("x", R"(say "hi" now)"), R"( "-x:say ""hi"" now")");
    EXPECT_EQ(MakeOptionInt("wait", 30), " -wait:30");
    // The command-line splitter gives the option back as one argument.
    EXPECT_EQ(SplitCommandLine("prog" + MakeOptionValue("x", R"(say "hi" now)") + MakeOption("edit")),
              (QStringList{"prog", R"(-x:say "hi" now)", "-edit"}));
}

// ---- Environment and placeholders -------------------------------------------------------------

TEST_F(KvUtilsTest, ExpandEnvVarsReplacesOnlySetVariables)
{
    qputenv("KV_TEST_VAR", "value");
    // Percent signs are paired from the left. In the row with two names and three signs, the
    // second sign closes the undefined name, so KV_TEST_VAR after it has no opening sign and stays
    // plain text. Two signs in a row are not reduced to one, and a sign without a partner is kept.
    const struct {
        const char *in;
        const char *out;
    } rows[] = {
        {"a%KV_TEST_VAR%b", "avalueb"},
        {"%KV_UNDEFINED_VAR%", "%KV_UNDEFINED_VAR%"},
        {"100%% sure", "100%% sure"},
        {"50% off", "50% off"},
        {"no percent", "no percent"},
        {"%KV_TEST_VAR%%KV_TEST_VAR%", "valuevalue"},
        {"%KV_UNDEFINED_VAR%KV_TEST_VAR%", "%KV_UNDEFINED_VAR%KV_TEST_VAR%"},
        {"x%KV_TEST_VAR%y%", "xvaluey%"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(ExpandEnvVars(QString::fromUtf8(row.in)), QString::fromUtf8(row.out));
    }
}

TEST_F(KvUtilsTest, ExpandDestPlaceholdersTakesVolumeAndEnvironment)
{
    qputenv("KV_TEST_VAR", "env");
    // The placeholder name is matched without regard to case. The value "env" replaces the whole
    // of %evar(KV_TEST_VAR)%, percent signs included.
    EXPECT_EQ(ExpandDestPlaceholders("/b/%VOLUME%/%evar(KV_TEST_VAR)%/%EVAR(KV_TEST_VAR)%", "Stick", 1),
              "/b/Stick/env/env");
    // An undefined variable leaves the placeholder as written, so the folder name shows which
    // variable was missing instead of silently becoming "/b/".
    EXPECT_EQ(ExpandDestPlaceholders("/b/%evar(KV_UNDEFINED_VAR)%", "", 1), "/b/%evar(KV_UNDEFINED_VAR)%");
    // No time is passed to this function, so %year% comes from the clock and the expected text has
    // to come from there too.
    const QDate today = QDate::currentDate();
    EXPECT_EQ(ExpandDestPlaceholders("/b/%year%", "", 1), "/b/" + QString::number(today.year()));
}

TEST_F(KvUtilsTest, LogPlaceholdersForAFixedTime)
{
    // Single-digit values make missing zero padding visible: 7:08:09 has to give 070809.
    const QDateTime time(QDate(2027, 1, 1), QTime(7, 8, 9));
    // For a network path %drive% is server and share, so "//srv/share/backup" gives "//srv/share".
    // %volume% is empty because this test installs no volume resolver. The year in %yaw% belongs
    // to the week, not to the date: the same day gives 2026-53 there but 2027-01 for %yam%.
    const struct {
        const char *in;
        QString out;
    } rows[] = {
        {"%date%_%TIME%", "2027-01-01_070809"},
        // 1 January 2027 lies in ISO week 53 of 2026.
        {"%yaw%", "2026-53"},
        {"%yam% %year%", "2027-01 2027"},
        {"%dest%|%drive%", "//srv/share/backup|//srv/share"},
        {"%username%@%computername%", GetCurrentUserName() + "@" + GetLocalComputerName()},
        {"%volume%", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(ExpandLogPlaceholders(QString::fromUtf8(row.in), "//srv/share/backup", time), row.out);
    }
    // 30 December 2024 lies in ISO week 1 of 2025.
    EXPECT_EQ(ExpandLogPlaceholders("%yaw%", "", QDateTime(QDate(2024, 12, 30), QTime(12, 0))), "2025-01");
}

// A volume layer for the tests: ":Stick:" lies at /media/stick.
class TestVolumes final : public LogVolumeResolver
{
public:
    // Returns 0 for a path that names no volume, 1 for one it resolved and 2 for a volume that is
    // not there. Both arguments are changed only with result 1, so a caller still has the original
    // path after 0 or 2.
    int ResolveVolumePath(QString &Path, QString &VolumeName) const override
    {
        if (!Path.startsWith(u':'))
            return 0;
        if (!Path.startsWith(":Stick:"))
            return 2;
        // 7 is the length of ":Stick:", and the rest keeps its leading slash: ":Stick:/b" becomes
        // "/media/stick/b".
        Path = "/media/stick" + Path.mid(7);
        VolumeName = "Stick";
        return 1;
    }
    // Serves ordinary paths, where no volume name is part of the path: "/data/b" gets its %volume%
    // text "Data" from here.
    QString VolumeLabel(const QString &Path) const override { return Path.startsWith("/data") ? "Data" : ""; }
};

TEST_F(KvUtilsTest, VolumePlaceholderAndLogNames)
{
    TestVolumes volumes;
    setLogVolumeResolver(&volumes);
    ChangeProgramEnvironment([](TProgramEnvironment &e) {
        e.DefaultLogName = QStringLiteral("/logs/default.log");
        e.ProgramSettings.Directories.LogDir = QStringLiteral("/logs");
    });
    const QDateTime now = QDateTime::currentDateTime();
    // The three ways to a volume name: taken from a resolved volume path, taken from the label of
    // an ordinary path, and empty when the volume is not there.
    EXPECT_EQ(ExpandLogPlaceholders("%volume%", ":Stick:/b", now), "Stick");
    EXPECT_EQ(ExpandLogPlaceholders("%volume%", "/data/b", now), "Data");
    EXPECT_EQ(ExpandLogPlaceholders("%volume%", ":Gone:/b", now), "");

    // Without a task file there is nothing to put in for %taskname%, and the result is empty
    // rather than a file called ".log".
    EXPECT_EQ(MakeLogName("%taskname%.log", QString(), QString(), true), "");
    EXPECT_EQ(MakeLogName("%taskname%.log", "/tasks/Daily.buj", QString(), true), "/logs/Daily.log");
    // A log name that depends on a volume which is not there falls back to DefaultLogName. With
    // the volume present, %dest% stands for the resolved folder, so the name starts with
    // /media/stick and not with ":Stick:".
    EXPECT_EQ(MakeLogName("%dest%/run.log", QString(), ":Gone:/b", false), "/logs/default.log");
    EXPECT_EQ(MakeLogName("%dest%/run.log", QString(), ":Stick:/b", false), "/media/stick/b/run.log");
    EXPECT_EQ(MakeLogName("%dest%/run.log", QString(), "/data/b", false), "/data/b/run.log");
    EXPECT_EQ(MakeTaskLogName("", "/tasks/x.buj"), "");
    // Only a relative log name is placed in LogDir; an absolute one keeps its own folder.
    EXPECT_EQ(MakeLogPathName("/abs/%taskname%.log", "/tasks/x.buj", true), "/abs/x.log");
}

TEST_F(KvUtilsTest, LogNamesOfTaskFiles)
{
    TestVolumes volumes;
    setLogVolumeResolver(&volumes);
    ChangeProgramEnvironment([](TProgramEnvironment &e) {
        e.DefaultLogName = QStringLiteral("/logs/default.log");
        // Ends with a slash here and without one in the test above; both have to give exactly one
        // separator before the file name.
        e.ProgramSettings.Directories.LogDir = QStringLiteral("/logs/");
    });
    // Only a path so far. The file is written further down, so the first lookup meets a missing
    // task and gets the default name.
    const QString task = path("Weekly.buj");
    EXPECT_EQ(GetBackupLogName(task), "/logs/default.log") << "missing task file";
    {
        // The block ends the life of the ini object before the log names are read from the same
        // file.
        TUnicodeIniFile ini(task, TUnicodeIniFile::Access::Write);
        ini.WriteString("Global", "LogName", "%taskname%-%date%.log");
        // %date% in the log name follows this stored time and not today's date, so the name leads
        // to the log of the last backup: the result is Weekly-2026-03-04.log.
        ini.WriteString("Global", "LastBackup", "2026-03-04T05:06:07");
        ini.WriteString("Global", "Destination", ":Stick:/backup/%volume%");
        ini.WriteString("Dir000", "Volume", "Vol");
        ini.WriteString("Restore", "LogName", "%taskname%-restore.log");
        ini.WriteString("Verify", "LogName", "/abs/%TASKNAME%.log");
        ASSERT_FALSE(ini.Close().failed());
    }
    EXPECT_EQ(GetBackupLogName(task), "/logs/Weekly-2026-03-04.log");
    EXPECT_EQ(GetTaskLogName("Restore", task), "/logs/Weekly-restore.log");
    EXPECT_EQ(GetTaskLogName("Verify", task), "/abs/Weekly.log");
    // The file has no Cleanup section, hence no LogName for it, and the default applies.
    EXPECT_EQ(GetTaskLogName("Cleanup", task), "/logs/default.log");

    // The stored destination is ":Stick:/backup/%volume%". %volume% takes "Vol" from the Dir000
    // section, not the name "Stick", which gives ":Stick:/backup/Vol", and the resolver turns that
    // into "/media/stick/backup/Vol". This becomes %dest% in the log name.
    ASSERT_FALSE(WriteIniString(task, "Global", "LogName", "%dest%/%taskname%.log").failed());
    // The volume path resolves: the destination's own placeholders are expanded first.
    EXPECT_EQ(GetBackupLogName(task), "/media/stick/backup/Vol/Weekly.log");
}

// ---- Folders ----------------------------------------------------------------------------------

TEST_F(KvUtilsTest, RegistryValueOverridesTheSettingsFolder)
{
    // Moves the registry file into the temporary folder, so the settings of the user who runs the
    // tests are neither read nor changed. It has to come before the first registry call.
    qputenv("XDG_CONFIG_HOME", path("config").toLocal8Bit());
    EXPECT_EQ(ReadRegIniPath("/default/"), "/default/");
    ASSERT_FALSE(WriteRegistryString(ProgramRegistryKey, IniPathValue, "/home/u/Kv settings/").failed());
    EXPECT_EQ(RegistryFileName(), path("config/Kelvane/registry.ini"));
    EXPECT_EQ(ReadRegIniPath("/default/"), "/home/u/Kv settings/");
    // The key is also found with a backslash at either end.
    EXPECT_TRUE(RegistryValueExists("\\software\\KELVANE6\\", "iniPATH")) << "keys and names ignore case";
    EXPECT_TRUE(kvtest::readFile(RegistryFileName()).startsWith("\xFF\xFE")) << "UTF-16LE with byte-order mark";

    // Writing an empty value is not the same as deleting it, but ReadRegIniPath treats both alike
    // and returns the default. The delete below is what makes the value itself go.
    ASSERT_FALSE(WriteRegistryString(ProgramRegistryKey, IniPathValue, "").failed());
    EXPECT_EQ(ReadRegIniPath("/default/"), "/default/") << "an empty value counts as missing";
    ASSERT_FALSE(DeleteRegistryValue(ProgramRegistryKey, IniPathValue).failed());
    EXPECT_FALSE(RegistryValueExists(ProgramRegistryKey, IniPathValue));
}

TEST_F(KvUtilsTest, RegistryFileReadsWithConfigParser)
{
    REQUIRE_PYTHON();
    qputenv("XDG_CONFIG_HOME", path("config").toLocal8Bit());
    ASSERT_FALSE(WriteRegistryString(ProgramRegistryKey, IniPathValue, "/srv/Kv ü/").failed());
    // Python's utf-16 codec takes the byte order from the mark at the start of the file. Setting
    // optionxform to str keeps the case of the value names, which the parser would otherwise turn
    // to lower case. The result is written as bytes, so the locale's encoding has no say in how
    // the ü arrives.
    const kvtest::ToolResult r = kvtest::runTool(
        Python, {"-c", "import configparser,sys; c=configparser.ConfigParser(); c.optionxform=str; "
                       "c.read(sys.argv[1], encoding='utf-16'); sys.stdout.buffer.write(c['Software\\\\Kelvane6']['IniPath'].encode())",
                 RegistryFileName()});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(QString::fromUtf8(r.out), "/srv/Kv ü/");
}

TEST_F(KvUtilsTest, ProgramTempDirIsPrivate)
{
    qputenv("TMPDIR", m_dir.path().toLocal8Bit());
    // The user id in the name gives each user of a shared temporary folder a separate one.
    const QString expected = path("Kv-" + QString::number(sys::userId())) + "/";
    // The call creates the folder as well as naming it; the stat below depends on that.
    EXPECT_EQ(GetProgramTempDir(), expected);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(expected).constData(), &st), 0);
    // The mask drops the file type bits that st_mode also holds, leaving only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An own folder left open to others is closed again.
    ::chmod(QFile::encodeName(expected).constData(), 0777);
    EXPECT_EQ(GetProgramTempDir(), expected);
    ASSERT_EQ(::stat(QFile::encodeName(expected).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Giving a folder to another user takes root rights, so this part is left out for ordinary
    // users. The fallback is the plain temporary folder.
    if (::geteuid() == 0) {
        // A folder of that name owned by someone else is refused.
        ASSERT_EQ(::chown(QFile::encodeName(expected).constData(), 65534, 65534), 0);
        EXPECT_EQ(GetProgramTempDir(), m_dir.path() + "/");
    }
    // A symbolic link planted under the name is refused too.
    ASSERT_TRUE(QDir(expected).removeRecursively());
    ASSERT_TRUE(QFile::link(path("elsewhere"), path("Kv-" + QString::number(sys::userId()))));
    // Gives the link a real target owned by this user. The refusal then rests on the name being a
    // link, not on a missing or foreign folder behind it.
    QDir().mkpath(path("elsewhere"));
    EXPECT_EQ(GetProgramTempDir(), m_dir.path() + "/");
}

TEST_F(KvUtilsTest, FoldersFallBackAsStated)
{
    EXPECT_EQ(ForceDirOrDefault(path("a/b/c"), "/def"), path("a/b/c"));
    EXPECT_TRUE(QFileInfo(path("a/b/c")).isDir());
    // No folder can be made below a regular file, not even by root, so this gives a dependable
    // failure to test the default with.
    kvtest::writeFile(path("file"), "x");
    EXPECT_EQ(ForceDirOrDefault(path("file/sub"), "/def"), "/def");
    EXPECT_EQ(ForceDirOrDefault("", path("d")), path("d"));

    ChangeProgramEnvironment(
        [](TProgramEnvironment &e) { e.ProgramSettings.Directories.LogDir = QStringLiteral("/var/log/kv"); });
    EXPECT_EQ(GetLogDir(), "/var/log/kv/");
    // With LogDir empty, the logs go to the folder of the settings. As above, the missing trailing
    // slash is added.
    ChangeProgramEnvironment([](TProgramEnvironment &e) {
        e.ProgramSettings.Directories.LogDir.clear();
        e.IniDir = QStringLiteral("/home/u/.config/Kelvex6");
    });
    EXPECT_EQ(GetLogDir(), "/home/u/.config/Kelvex6/");

    qputenv("XDG_CONFIG_HOME", path("cfg").toLocal8Bit());
    QString appData, docs, programFiles;
    GetUserDirs(appData, docs, programFiles);
    EXPECT_EQ(appData, path("cfg/Kelvex6/"));
    // The documents folder depends on the user's desktop settings, so only its trailing slash can
    // be checked.
    EXPECT_TRUE(docs.endsWith('/'));
    EXPECT_EQ(programFiles, ProgramFolder());
}

TEST_F(KvUtilsTest, CopyFromPreviousVersionKeepsTimeAndNeverReplaces)
{
    kvtest::writeFile(path("Kelvex5/Kelvex.ini"), "old settings");
    const QDateTime old(QDate(2020, 5, 6), QTime(7, 8, 10));
    QFile f(path("Kelvex5/Kelvex.ini"));
    // setFileTime works only on an open file. ReadWrite without Truncate keeps the text that was
    // just written.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    f.close();
    // The target folder is made beforehand because CopyFromPreviousVersion does not create it, as
    // the last case of this test shows.
    QDir().mkpath(path("Kelvex6"));
    CopyFromPreviousVersion(m_dir.path(), path("Kelvex6/Kelvex.ini"));
    EXPECT_EQ(kvtest::readFile(path("Kelvex6/Kelvex.ini")), "old settings");
    EXPECT_EQ(QFileInfo(path("Kelvex6/Kelvex.ini")).lastModified(), old);

    // Gives the new file a text of its own; if a second copy replaced it, "old settings" would
    // come back.
    kvtest::writeFile(path("Kelvex6/Kelvex.ini"), "new settings");
    CopyFromPreviousVersion(m_dir.path(), path("Kelvex6/Kelvex.ini"));
    EXPECT_EQ(kvtest::readFile(path("Kelvex6/Kelvex.ini")), "new settings");
    CopyFromPreviousVersion(m_dir.path(), path("missing-dir/Other.ini")); // errors are ignored
    EXPECT_FALSE(QFileInfo::exists(path("missing-dir/Other.ini")));
}

TEST_F(KvUtilsTest, TaskFileNames)
{
    ChangeProgramEnvironment([](TProgramEnvironment &e) { e.TaskDir = QStringLiteral("/home/u/tasks"); });
    EXPECT_EQ(ExpandTaskFileName("", "buj"), "");
    // A relative name is placed below TaskDir with its subfolder kept, and an absolute one is left
    // where it is. The extension is added only if missing, compared without regard to case, and
    // may be given with or without its dot.
    EXPECT_EQ(ExpandTaskFileName("sub/Daily", "buj"), "/home/u/tasks/sub/Daily.buj");
    EXPECT_EQ(ExpandTaskFileName("Daily.BUJ", "buj"), "/home/u/tasks/Daily.BUJ");
    EXPECT_EQ(ExpandTaskFileName("/abs/x", ".buj"), "/abs/x.buj");
    EXPECT_EQ(DefaultZipName(), "KV-Zip-%date%");
}

// ---- Task lists --------------------------------------------------------------------------------

TEST_F(KvUtilsTest, TaskListsKeepNamesRelativeToTheTaskFolder)
{
    ChangeProgramEnvironment([](TProgramEnvironment &e) { e.TaskDir = QStringLiteral("/t"); });
    TStringObjectList list;
    // Index -1 puts a task first, so b ends up before a. Index 5 lies beyond the two entries then
    // present, and the task goes to the end. Names below TaskDir lose that folder; others keep
    // their full path.
    AddTaskToList(list, "/t/a.buj", -1, {});
    AddTaskToList(list, "/t/b.buj", -1, {});
    AddTaskToList(list, "/other/c.buj", 5, 42);
    EXPECT_EQ(list.Strings, (QStringList{"b.buj", "a.buj", "/other/c.buj"}));
    AddTaskToList(list, "/t/b.buj", -1, {});
    EXPECT_EQ(list.Strings, (QStringList{"b.buj", "a.buj", "/other/c.buj"})) << "already first";
    // A known task is moved to the front and not entered twice.
    AddTaskToList(list, "/other/c.buj", -1, 42);
    EXPECT_EQ(list.Strings, (QStringList{"/other/c.buj", "b.buj", "a.buj"}));
    AddTaskToList(list, "/t/a.buj", 0, {});
    EXPECT_EQ(list.Strings, (QStringList{"/other/c.buj", "b.buj", "a.buj"})) << "present with an index: unchanged";

    THistoryList history;
    ListToHistory(list, history);
    EXPECT_EQ(history.Strings(), (QStringList{"b.buj", "a.buj"})) << "entries with an object are left out";
    // Returns the name in the form in which it was stored, relative to TaskDir.
    EXPECT_EQ(AddToTaskHistory(history, "/t/sub/n.buj"), "sub/n.buj");
    EXPECT_EQ(history.Strings().first(), "sub/n.buj");
}

TEST(KvUtilsLists, ItemAtPosition)
{
    // The position works like a text cursor between characters. In "a,b,c" positions 0 and 1 touch
    // "a", and 2 and 3 touch "b", so a cursor just before a comma belongs to the item on its left.
    // Position 2 in "a,,c" lies between the commas and gives an empty item.
    const struct {
        const char *list;
        int pos;
        const char *item;
    } rows[] = {
        {"a,b,c", 0, "a"}, {"a,b,c", 1, "a"}, {"a,b,c", 2, "b"}, {"a,b,c", 3, "b"},
        {"a,b,c", 5, "c"}, {"abc", 2, "abc"}, {"", 0, ""},       {"a,,c", 2, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(QString("%1 at %2").arg(row.list).arg(row.pos).toStdString());
        EXPECT_EQ(GetItemAtPos(row.list, row.pos), row.item);
    }
}

// ---- Lock marker -------------------------------------------------------------------------------

// Another process that holds the marker with a classic lockf lock until its input closes.
class LockHolder {
public:
    // Returns true only once the lock is held: the script prints after locking, and flush is
    // needed because output to a pipe is buffered. An exclusive lockf needs a file opened for
    // writing, hence r+b. The lock covers 10 bytes from offset 0, and the script then waits for
    // the end of its input.
    bool start(const QString &file)
    {
        m_process.start(Python, {"-c", "import fcntl,sys; f=open(sys.argv[1],'r+b'); "
                                       "fcntl.lockf(f, fcntl.LOCK_EX, 10, 0); print('locked', flush=True); "
                                       "sys.stdin.read()",
                                 file});
        return m_process.waitForReadyRead(30000) && m_process.readAll().startsWith("locked");
    }
    // Closing the input ends the script and with it the lock. The wait makes sure that the lock is
    // gone once the object is.
    ~LockHolder()
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished(30000);
    }

private:
    QProcess m_process;
};

// Tries to take the lock from another process; true when it got it.
bool otherProcessCanLock(const QString &file)
{
    // The attempt has to come from a child, because a process never conflicts with its own classic
    // locks. LOCK_NB makes a held lock fail at once with exit code 3 instead of waiting. A file
    // that cannot be opened ends the script with an error too, so false alone does not prove a
    // lock.
    const kvtest::ToolResult r = kvtest::runTool(
        Python, {"-c", "import fcntl,sys; f=open(sys.argv[1],'r+b');\n"
                       "try:\n  fcntl.lockf(f, fcntl.LOCK_EX|fcntl.LOCK_NB, 10, 0)\nexcept OSError:\n  sys.exit(3)\n",
                 file});
    return r.exitCode == 0;
}

TEST_F(KvUtilsTest, HeldLockMarkerCannotBeTakenReadOrRemoved)
{
    REQUIRE_PYTHON();
    const QString dir = m_dir.path() + "/";
    const QString marker = dir + "Kelvex.lock";
    ASSERT_TRUE(CreateLockFile(dir, QString::fromUtf8("Tägliche Sicherung")));
    EXPECT_TRUE(LockFileExists(dir));
    // The text is UTF-16LE without a byte-order mark: 18 characters make 36 bytes. The length is
    // given because the zero bytes would otherwise end the string early.
    EXPECT_EQ(kvtest::readFile(marker), QByteArray("T\0\xE4\0g\0l\0i\0c\0h\0e\0 \0S\0i\0c\0h\0e\0r\0u\0n\0g\0", 36));
    EXPECT_FALSE(CreateLockFile(dir, "second")) << "the marker exists";
    // Checked after the marker was read above. A classic lockf lock ends when its process closes
    // any descriptor of the file, so the order also shows that reading the marker does not free
    // it.
    EXPECT_FALSE(otherProcessCanLock(marker));

    QString text;
    QDateTime time;
    EXPECT_FALSE(ReadLockFile(dir, text, time)) << "held by a running backup";
    EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(marker)) << "a held marker stays";

    DeleteLockFile();
    EXPECT_FALSE(LockFileExists(dir));
}

TEST_F(KvUtilsTest, MarkerOfAnotherProcessStays)
{
    REQUIRE_PYTHON();
    const QString dir = m_dir.path() + "/";
    kvtest::writeFile(dir + "Kelvex.lock", QByteArray("T\0a\0s\0k\0", 8));
    {
        // The block decides how long the marker is held: its end runs the destructor of the
        // holder, and the same ReadLockFile call gives the opposite result afterwards.
        LockHolder holder;
        ASSERT_TRUE(holder.start(dir + "Kelvex.lock"));
        QString text;
        QDateTime time;
        EXPECT_FALSE(ReadLockFile(dir, text, time));
        EXPECT_TRUE(LockFileExists(dir));
        EXPECT_FALSE(CreateLockFile(dir, "mine"));
        // This process created no marker, so there is none for it to remove, even though one
        // exists in the folder it was asked about.
        DeleteLockFile();
        EXPECT_TRUE(LockFileExists(dir)) << "never removes a marker another process holds";
    }
    // The holder has ended: now the marker is a stale one.
    QString text;
    QDateTime time;
    EXPECT_TRUE(ReadLockFile(dir, text, time));
    EXPECT_EQ(text, "Task");
    EXPECT_FALSE(LockFileExists(dir));
}

TEST_F(KvUtilsTest, StaleMarkerIsReadAndRemoved)
{
    const QString dir = m_dir.path() + "/";
    // Starts with some text, so it shows that a failed read clears it.
    QString text = "x";
    QDateTime time;
    // One second of margin for the comparison below: without a marker, ReadLockFile sets the time
    // to about now.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    EXPECT_FALSE(ReadLockFile(dir, text, time)) << "no marker";
    EXPECT_TRUE(text.isEmpty());
    EXPECT_GE(time, before);

    kvtest::writeFile(dir + "Kelvex.lock", QByteArray("N\0i\0g\0h\0t\0", 10));
    const QDateTime written(QDate(2026, 1, 2), QTime(3, 4, 5));
    QFile f(dir + "Kelvex.lock");
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(written, QFileDevice::FileModificationTime));
    f.close();
    // Comes last because a file without write permission could no longer be opened for ReadWrite
    // to set its time. Deleting it still works, since that depends on the permissions of the
    // folder.
    ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner)); // a read-only marker goes too
    EXPECT_TRUE(ReadLockFile(dir, text, time));
    EXPECT_EQ(text, "Night");
    EXPECT_EQ(time, written);
    EXPECT_FALSE(LockFileExists(dir));
}

// ---- Help --------------------------------------------------------------------------------------

class RecordingSink final : public ProcessMessageSink
{
public:
    // Keeps the text of each box in order and drops the title, so tests can check both the wording
    // and the number of boxes.
    void showError(const QString &, const QString &text) override { errors << text; }
    void showText(const QString &) override {}
    QStringList errors;
};

TEST_F(KvUtilsTest, HelpOpensThePageInTheBrowser)
{
    RecordingSink sink;
    setProcessMessageSink(&sink);
    // A stand-in for xdg-open that records what it was asked to open.
    kvtest::writeFile(path("bin/xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
    // These are Qt's permission flags, one hex digit each for owner, current user, group and
    // others: 7 is read, write and execute, 5 is read and execute.
    QFile::setPermissions(path("bin/xdg-open"), QFileDevice::Permissions(0x7755));
    qputenv("PATH", path("bin").toLocal8Bit() + ':' + qgetenv("PATH"));

    const QString args = path("bin/xdg-open.args");
    // Waits for the opener, which runs on its own, and returns its arguments one per line. The
    // script renames a finished file into place, so no half-written text is read. Removing the
    // file makes the next call wait for a new one.
    const auto opened = [&args] {
        EXPECT_TRUE(kvtest::waitUntil([&args] { return QFileInfo::exists(args); }));
        const QByteArray text = kvtest::readFile(args);
        QFile::remove(args);
        return text;
    };

    // A built program that has no pages beside it opens the source tree's.
    SetTranslatedHelpFileName("kve-help-kvtest.chm");
    const QString source = QStringLiteral(KV_SOURCE_DIR "/help");
    EXPECT_EQ(GetHelpFileName(), source) << "the English pages when no translation exists";
    ShowHelp("kv-task.html#ftp");
    EXPECT_EQ(opened(), ("file://" + source + "/kv-task.html#ftp\n").toUtf8());
    // Without a page name the start page index.html is opened.
    ShowHelp(QString());
    EXPECT_EQ(opened(), ("file://" + source + "/index.html\n").toUtf8());
    EXPECT_TRUE(sink.errors.isEmpty());
    // The page does not exist, so the box appears during the call itself and no event loop is
    // needed to see it.
    ShowHelp("kv-nothing.html");
    EXPECT_EQ(sink.errors, QStringList{"Help is not available on this system!\r\nThe help pages are in:\r\n" + source});

    const QString pages = ProgramFolder() + "kve-help-kvtest";
    // This folder lies beside the test program and not in m_dir, so nothing removes it
    // automatically. A run that broke off may have left it behind.
    QDir(pages).removeRecursively();
    kvtest::writeFile(pages + "/kv-task.html", "<html></html>");
    EXPECT_EQ(GetHelpFileName(), pages);
    ShowHelp("kv-task.html#ftp");
    EXPECT_EQ(opened(), ("file://" + pages + "/kv-task.html#ftp\n").toUtf8());
    // Still the one box from the missing page; the translated page added none.
    EXPECT_EQ(sink.errors.size(), 1);
    QDir(pages).removeRecursively();
    // The name is process-wide and TearDown does not reset it, so later tests would look for the
    // translated pages.
    SetTranslatedHelpFileName(QString());
}

// A desktop that has no way to open a page: xdg-open ends with its exit code (3 "no method
// available", 4 "action failed") and the box names the folder of the pages; a page that opens
// shows nothing.
TEST_F(KvUtilsTest, HelpThatTheDesktopCannotOpenNamesThePagesFolder)
{
    RecordingSink sink;
    setProcessMessageSink(&sink);
    qputenv("PATH", path("bin").toLocal8Bit() + ':' + qgetenv("PATH"));
    const QString source = QStringLiteral(KV_SOURCE_DIR "/help");
    const QString box = "Help is not available on this system!\r\nThe help pages are in:\r\n" + source;
    QStringList expected;
    // Code 0 comes first on purpose of the comparison: a box wrongly shown for it would turn up as
    // an extra entry when the lists are compared for code 3.
    for (const int code : {0, 3, 4}) {
        SCOPED_TRACE(code);
        // The stand-in records its end, so the test knows when it has finished.
        kvtest::writeFile(path("bin/xdg-open"),
                          QStringLiteral("#!/bin/sh\ntouch \"$0.done\"\nexit %1\n").arg(code).toUtf8());
        QFile::setPermissions(path("bin/xdg-open"), QFileDevice::Permissions(0x7755));
        // The file left by the previous round would satisfy the wait below before the new opener
        // has run.
        QFile::remove(path("bin/xdg-open.done"));
        ShowHelp("kv-task.html");
        ASSERT_TRUE(kvtest::waitUntil([&] { return QFileInfo::exists(path("bin/xdg-open.done")); }));
        if (code == 0)
            continue; // no box: the failing openers after it show one each, no more
        expected << box;
        // The watcher looks at the opener from the event loop.
        ASSERT_TRUE(kvtest::waitUntil([&] {
            // The test runs no event loop of its own, so events are handled here, for up to 50 ms
            // a turn. Without this the end of the opener would never be noticed and the wait would
            // time out.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            return sink.errors.size() >= expected.size();
        }));
        // Compares the whole list, so a box too many is found as well as one with the wrong text.
        EXPECT_EQ(sink.errors, expected);
    }
}

} // namespace
