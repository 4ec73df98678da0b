/*
 * Runs the loading and saving of the program settings against real files in a temporary folder.
 * The fixture keeps one environment, one set of settings and one program state that LoadFromIni
 * fills and SaveToIni writes, so a typical test writes an ini file, loads it, checks the
 * structures, saves and reads the file again. SetUp has to fill the environment first, because
 * loading takes default folders, window limits and the date from it. Dark mode and dark style are
 * looked for in Kelvex.cfg beside the ini file, and the last test covers the functions that change
 * single keys.
 */
#include "shell/ProgramSettings.h"

#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// A slot that keeps its task file and start kind in the keys "Name" and "Mode".
class TestSlot : public AutoTaskSlot
{
public:
    explicit TestSlot(const QString &path) : m_path(path) {}
    // The path is fixed by the constructor and LoadFromIni leaves it alone, so the loader has to
    // read "Name" itself and hand it to MakeAutoTask.
    QString TaskPath() const override { return m_path; }
    TAutoStart BuProcess() const override { return m_kind; }
    void LoadFromIni(const TMemIniFile &ini, const QString &section) override
    {
        // A section without "Mode" leaves the slot at asNone; a number that is present is cast as
        // it stands, without a range check.
        m_kind = TAutoStart(ini.ReadInteger(section, "Mode", asNone));
    }
    void SaveToIni(TMemIniFile &ini, const QString &section) const override
    {
        ini.WriteString(section, "Name", m_path);
        ini.WriteInteger(section, "Mode", m_kind);
    }
    void SaveScheduleToIni(TMemIniFile &ini, const QString &section, int exitCode, bool) override
    {
        // Only the exit code is stored, which is enough to show that SaveAutoTask reached the slot
        // with the right section and code.
        ini.WriteInteger(section, "ErrorStatus", exitCode);
    }

private:
    QString m_path;
    TAutoStart m_kind = asNone;
};

class ProgramSettingsTest : public ::testing::Test
{
protected:
    // Has to stay above iniName, whose initializer already asks this folder for a path.
    QTemporaryDir dir;
    QString iniName = dir.filePath("settings/Kelvex.ini");
    TProgramIniEnvironment env;
    TKvSettings settings;
    TProgramIniState state;
    TProgramPaths paths;

    void SetUp() override
    {
        // Only the folder is made. Without an ini file in it, the first load of a test is a first
        // start unless the test writes one.
        QDir().mkpath(dir.filePath("settings"));
        env.ProgramDir = dir.filePath("program");
        env.Version = "6.4.0";
        env.DefaultTaskDir = dir.filePath("docs/Kelvex/");
        env.DefaultTempDir = dir.filePath("tmp/Kv/");
        env.DefaultWidth = 800;
        env.DefaultHeight = 600;
        env.MinWidth = 720;
        env.MinHeight = 540;
        env.CurrentDpi = 120;
        // A fixed day keeps the date of the log deletion settings the same on every run.
        env.Today = QDate(2026, 12, 12);
        // The loader calls this for its slots, so the tests get TestSlot objects in
        // state.AutoTasks.
        env.MakeAutoTask = [](const QString &path) { return std::make_unique<TestSlot>(path); };
        // Needs DefaultTaskDir from the lines above, and puts in the values a test sees before its
        // first load.
        SetDefaultSettings(settings, env.DefaultTaskDir, "Drv?");
    }

    void writeIni(const QString &name, const QString &text)
    {
        // The byte order mark is written in front of the text, and the encoding is the one a saved
        // file names in its "Unicode" section, UTF-16LE.
        QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        kvtest::writeFile(name, encoder.encode(text));
    }

    // True when a settings file was found, be it in the settings folder or beside the program;
    // false on a first start, when the structures are filled with defaults all the same.
    bool load() { return LoadFromIni(iniName, env, settings, state, paths); }
    // SaveToIni returns an error object that tests as false on success.
    void save() { ASSERT_FALSE(SaveToIni(iniName, env, settings, state)); }

};

} // namespace

TEST_F(ProgramSettingsTest, DefaultsBeforeAndAfterAFirstStart)
{
    // These are the values of SetDefaultSettings alone. The load without a file replaces several
    // of them, such as compression mode 1 by 0 and minimum password length 8 by 6.
    EXPECT_EQ(settings.CopySettings.CompMode, 1);
    EXPECT_FALSE(settings.ViewSettings.DarkMode);
    EXPECT_EQ(settings.OtherSettings.MinPwdLength, 8);
    EXPECT_EQ(settings.LogSettings.LogDelSettings.Mode, 0);
    EXPECT_EQ(settings.Directories.TaskDir, env.DefaultTaskDir);

    EXPECT_FALSE(load());
    EXPECT_EQ(settings.CopySettings.CompMode, 0);
    EXPECT_TRUE(settings.ViewSettings.DarkMode);
    EXPECT_EQ(settings.OtherSettings.MinPwdLength, 6);
    EXPECT_EQ(settings.OtherSettings.DefDriveId, "Drv?");
    EXPECT_EQ(settings.LogSettings.LogMode, 57);
    const TDateSelection del = settings.LogSettings.LogDelSettings;
    EXPECT_EQ(del.Mode, 3);
    EXPECT_EQ(del.Count, 6);
    EXPECT_EQ(del.Auto, 1);
    // Dates are counted in days from 30 December 1899, so the fixed day, 12 December 2026, becomes
    // 46368.
    EXPECT_EQ(del.Date, double(QDate(1899, 12, 30).daysTo(env.Today)));
    EXPECT_EQ(settings.CopySettings.NoCompress, QLatin1String(DefaultNoCompress));
    // The slots exist even without a file, each with an empty path.
    ASSERT_EQ(state.AutoTasks.size(), 16u);
    for (const auto &slot : state.AutoTasks)
        EXPECT_EQ(slot->TaskPath(), "");
    EXPECT_FALSE(state.SysTray);
    EXPECT_EQ(state.Pos.w, 800);
    EXPECT_EQ(state.Pos.dpi, 120);
    // The default task folder is created and current; the log goes beside the ini file.
    EXPECT_EQ(paths.TaskDir, env.DefaultTaskDir);
    EXPECT_TRUE(QFileInfo(env.DefaultTaskDir).isDir());
    EXPECT_EQ(paths.DefaultLogName, dir.filePath("settings/Kelvex.log"));
    EXPECT_EQ(paths.TempDir, env.DefaultTempDir);
}

TEST_F(ProgramSettingsTest, SavedFileHoldsTheSpecifiedKeys)
{
    ASSERT_FALSE(load());
    save();
    // iconv reads the file as UTF-16 and takes the byte order from the mark. The search for whole
    // lines between CR LF pairs also pins the line ends. Without the tool this part is skipped.
    if (kvtest::havePeer("iconv")) {
        const kvtest::ToolResult r = kvtest::runTool("iconv", {"-f", "UTF-16", "-t", "UTF-8", iniName});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        // 57 in hexadecimal is 39, written with a dollar sign and four digits.
        EXPECT_TRUE(r.out.contains("\r\nProtocol=$0039\r\n"));
        EXPECT_TRUE(r.out.contains("\r\nProtocolDelete=$3006\r\n"));
    }
    if (!kvtest::havePeer("/usr/bin/python3"))
        return;
    // A second reader that shares no code with the program's ini classes turns the file into one
    // JSON object per section.
    const QJsonObject o = QJsonDocument::fromJson(kvtest::iniSectionsByPython(iniName)).object();
    const QJsonObject unicode = o["Unicode"].toObject();
    EXPECT_EQ(unicode["Encoding"].toString(), "UTF-16LE");
    EXPECT_EQ(unicode["Program"].toString(), "Kelvane");
    EXPECT_EQ(unicode["Version"].toString(), "6.4.0");
    const QJsonObject config = o["Config"].toObject();
    // The values are the first-start defaults as text. ProtocolDelete $3006 carries mode 3 in the
    // leading digit and count 6 in the last three, as checked on the structure in the test before.
    const std::vector<std::pair<const char *, const char *>> expected = {
        {"Protocol", "$0039"},   {"ProtocolDelete", "$3006"}, {"ProtocolSize", "1000"}, {"TaskCount", "16"},
        {"CompPref", "0"},       {"BufferSize", "4194304"},   {"FtpBufferSize", "262144"}, {"BakPrefix", "~"},
        {"SyncPrefix", "_"},     {"BakSuffix", "bak"},        {"SyncSuffix", "sync"},    {"PlaySound", "1"},
        {"ShowHints", "1"},      {"ShowNotifications", "1"},  {"WaitTime", "5"},         {"CommentBgColor", "10551295"},
        {"CommentFgColor", "255"}, {"NotifyFailure", "1"},    {"ScanDir", "1"},          {"Startup", "10"},
        {"Shutdown", "2"},       {"MailLogPrefix", "KV"},     {"MinPwdLength", "6"},     {"MaxWaitTime", "2"},
        {"CopyWorkers", "0"},    {"UseWizard", "1"},      {"LogFiles", "0"},           {"DriveId", "Drv?"},       {"Width", "800"},
        {"PixelsPerInch", "120"}, {"JobDir", ""},             {"OldIcon", "0"},          {"SysTray", "0"},
        {"SnapshotProvider", "auto"}, {"SnapshotTimeout", "300"}, {"SnapshotCommand", ""},
    };
    for (const auto &[key, value] : expected)
        EXPECT_EQ(config[key].toString(), QString::fromUtf8(value)) << key;
    for (const char *absent : {"DarkMode", "IconStyle", "SvgFactory", "DualMonPos"})
        EXPECT_FALSE(config.contains(absent)) << absent;
    // Every slot gets its section, used or not, and the numbering ends at 15.
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(o.contains(QString("AutoTask%1").arg(i))) << i;
    EXPECT_FALSE(o.contains("AutoTask16"));
    EXPECT_EQ(o["MyBackup"].toObject()["Count"].toString(), "0");
    EXPECT_TRUE(o["Backup"].toObject().contains("LastFile"));
    EXPECT_EQ(ReadIniString(dir.filePath("settings/Kelvex.cfg"), "Config", "DarkMode", "?"), "1");
}

// "Dark style" on its own lives beside DarkMode in the configuration file, off until chosen.
TEST_F(ProgramSettingsTest, DarkStyleIsKeptInTheConfigurationFile)
{
    EXPECT_FALSE(load());
    EXPECT_FALSE(settings.ViewSettings.DarkStyle);
    for (const bool dark : {true, false}) {
        settings.ViewSettings.DarkStyle = dark;
        save();
        EXPECT_EQ(ReadIniString(dir.filePath("settings/Kelvex.cfg"), "Config", "DarkStyle", "?"), dark ? "1" : "0");
        // The value in memory is turned round before the load, so a match afterwards can only come
        // from the file.
        settings.ViewSettings.DarkStyle = !dark;
        load();
        EXPECT_EQ(settings.ViewSettings.DarkStyle, dark);
    }
}

TEST_F(ProgramSettingsTest, OlderFileLoadsAndSavesAsSpecified)
{
    writeIni(iniName, "[Config]\r\nProtocolDelete=$12003\r\nProtocol=$0012\r\nNoCompress=doc\r\n"
                      "TaskCount=20\r\nDualMonPos=1700\r\nTop=30\r\nWidth=300\r\nShowHints=0\r\n"
                      "Shutdown=1\r\nObsolete=1\r\nDarkMode=0\r\n"
                      "[AutoTask17]\r\nName=/x/old.buj\r\n[AutoTask3]\r\nName=/x/n.buj\r\nMode=3\r\n"
                      "[Utilities]\r\nCount=1\r\nApp0=/usr/bin/true\r\n");
    ASSERT_TRUE(load());
    // $12003 is read in three parts: 003 is the count, 2 the mode, and the leading 1 gives Auto 2.
    // The default $3006 has no such digit and gives Auto 1.
    const TDateSelection del = settings.LogSettings.LogDelSettings;
    EXPECT_EQ(del.Mode, 2);
    EXPECT_EQ(del.Count, 3);
    EXPECT_EQ(del.Auto, 2);
    // $0012 is hexadecimal, so 18.
    EXPECT_EQ(settings.LogSettings.LogMode, 18);
    EXPECT_EQ(settings.CopySettings.NoCompress,
              QString(DefaultNoCompress).replace(",docx,", ",doc,docx,")) << "doc in sorted order";
    // The old DualMonPos supplies the horizontal position, which the save below writes as
    // MultLeft.
    EXPECT_EQ(state.Pos.xmult, 1700);
    EXPECT_EQ(state.Pos.ymult, 30);
    // 300 is less than the minimum of 720, and the result is the default width of 800, not the
    // minimum.
    EXPECT_EQ(state.Pos.w, 800) << "below the minimum width";
    EXPECT_FALSE(settings.ViewSettings.ShowToolTips);
    EXPECT_FALSE(settings.ViewSettings.ShowNotifications) << "follows ShowHints when missing";
    EXPECT_EQ(settings.ShutdownSettings.DownMode, dmShutdown);
    // The file asks for 20 slots, but the number stays 16, so AutoTask17 is neither loaded nor
    // kept by the save.
    ASSERT_EQ(state.AutoTasks.size(), 16u);
    EXPECT_EQ(state.AutoTasks[3]->TaskPath(), "/x/n.buj");
    // Slot 3 with Mode=3 is the one that sets both flags; the other slots have no start kind.
    EXPECT_TRUE(state.AutoActive);
    EXPECT_TRUE(state.WaitActive);
    EXPECT_TRUE(state.SysTray) << "a slot that waits keeps the tray icon";

    // The save drops keys the program no longer uses and writes known ones in their present form,
    // while the Utilities section comes through unchanged.
    save();
    auto ini = TUnicodeIniFile::CreateForRead(iniName);
    EXPECT_EQ(ini->ReadString("Config", "TaskCount", ""), "16");
    EXPECT_FALSE(ini->SectionExists("AutoTask17"));
    EXPECT_FALSE(ini->ValueExists("Config", "DualMonPos"));
    EXPECT_FALSE(ini->ValueExists("Config", "Obsolete"));
    EXPECT_FALSE(ini->ValueExists("Config", "DarkMode"));
    EXPECT_EQ(ini->ReadString("Config", "MultLeft", ""), "1700");
    EXPECT_EQ(ini->ReadString("Config", "Protocol", ""), "$0012");
    EXPECT_EQ(ini->ReadString("Config", "ProtocolDelete", ""), "$12003");
    EXPECT_EQ(ini->ReadString("Utilities", "App0", ""), "/usr/bin/true");
}

TEST_F(ProgramSettingsTest, DecimalLogModeAndLogFolder)
{
    // Without the dollar sign the number is decimal: read as hexadecimal, 57 would become 87.
    // LogFiles=3 turns on both extra logs, which the default 0 leaves off.
    writeIni(iniName, QString("[Config]\r\nProtocol=57\r\nProtDir=%1\r\nLogFiles=3\r\n").arg(dir.filePath("logs")));
    load();
    EXPECT_EQ(settings.LogSettings.LogMode, 57);
    EXPECT_TRUE(settings.OtherSettings.VssLog);
    EXPECT_TRUE(settings.OtherSettings.SMTPLog);
    EXPECT_EQ(paths.DefaultLogName, dir.filePath("logs/Kelvex.log"));
}

// Entries whose file is missing (a disk that is not plugged in) stay in the list.
TEST_F(ProgramSettingsTest, TaskListsKeepCommentsAndMissingEntries)
{
    // The list names this file as "here", without its extension, and the entry must still count as
    // present.
    kvtest::writeFile(dir.filePath("docs/Kelvex/here.buj"), "[Global]\r\n");
    writeIni(iniName, "[MyBackup]\r\nCount=4\r\nTask0=here\r\nTask1=&-- nightly --\r\nTask2=\r\n"
                      "Task3=/media/usb/away.buj\r\n[Backup]\r\nLastFile=here.buj\r\n"
                      "[RestoreList]\r\nHistory0=r1.rsj\r\n");
    load();
    // The empty Task2 is left out, the leading & becomes the comment flag and is cut from the
    // text, and the file on the absent disk is flagged as missing.
    const TTaskList expected = {{"here", false, false}, {"-- nightly --", true, false}, {"/media/usb/away.buj", false, true}};
    EXPECT_EQ(state.TaskLists[tlBackup], expected);
    EXPECT_EQ(state.CurrentTasks[tlBackup], "here.buj");
    ASSERT_EQ(state.TaskLists[tlRestore].size(), 1) << "migrated from the old history section";
    EXPECT_EQ(state.TaskLists[tlRestore][0].Name, "r1.rsj");
    save();
    auto ini = TUnicodeIniFile::CreateForRead(iniName);
    // The three entries left are numbered without a gap, so the old Task3 becomes Task2, and the
    // comment gets its & back.
    EXPECT_EQ(ini->ReadString("MyBackup", "Count", ""), "3");
    EXPECT_EQ(ini->ReadString("MyBackup", "Task1", ""), "&-- nightly --");
    EXPECT_EQ(ini->ReadString("MyBackup", "Task2", ""), "/media/usb/away.buj");
    EXPECT_EQ(ini->ReadString("MyRestore", "Task0", ""), "r1.rsj");
}

// A run with folders on the command line uses them and keeps the stored ones in the file.
TEST_F(ProgramSettingsTest, CommandLineFoldersAreNotStored)
{
    const QString stored = dir.filePath("stored-tasks/");
    writeIni(iniName, QString("[Config]\r\nJobDir=%1\r\nProtDir=%2\r\n").arg(stored, dir.filePath("stored-logs/")));
    env.CmdTaskDir = dir.filePath("cmd-tasks/");
    env.CmdLogDir = "cmd-logs";
    env.CmdTempDir = dir.filePath("cmd-tmp");
    load();
    EXPECT_FALSE(settings.Directories.UseTaskDir);
    EXPECT_EQ(settings.Directories.TaskDir, env.CmdTaskDir);
    EXPECT_EQ(paths.TaskDir, env.CmdTaskDir);
    // Loading creates the task folder it uses, so this folder would exist if the stored path had
    // been taken.
    EXPECT_FALSE(QFileInfo::exists(stored)) << "JobDir is not read";
    EXPECT_EQ(settings.Directories.LogDir, dir.filePath("cmd-tasks/cmd-logs/")) << "relative to the task folder";
    // The path was given without a slash at its end; the loader adds it.
    EXPECT_EQ(paths.TempDir, dir.filePath("cmd-tmp/"));
    save();
    auto ini = TUnicodeIniFile::CreateForRead(iniName);
    // The stored folders are written back although the settings in memory hold those of the
    // command line. TempDir had no stored value, so no key appears.
    EXPECT_EQ(ini->ReadString("Config", "JobDir", ""), stored);
    EXPECT_EQ(ini->ReadString("Config", "ProtDir", ""), dir.filePath("stored-logs/"));
    EXPECT_FALSE(ini->ValueExists("Config", "TempDir"));
}

TEST_F(ProgramSettingsTest, TemplateBesideTheProgramIsReadThenSavedInTheSettingsFolder)
{
    writeIni(dir.filePath("program/Kelvex.ini"), "[Config]\r\nMinPwdLength=12\r\n");
    // True although the settings folder has no ini file yet. The save then goes to iniName and
    // carries the template's value along.
    EXPECT_TRUE(load());
    EXPECT_EQ(settings.OtherSettings.MinPwdLength, 12);
    save();
    EXPECT_EQ(TUnicodeIniFile::CreateForRead(iniName)->ReadInteger("Config", "MinPwdLength", 0), 12);
}

TEST_F(ProgramSettingsTest, SingleKeyWritersKeepTheRest)
{
    load();
    // Differs from the default of 1, so the "0" read at the end shows that the single-key writers
    // kept the file's other content.
    settings.OtherSettings.UseWizard = false;
    save();
    EXPECT_FALSE(SaveLastError(iniName, 203));
    EXPECT_FALSE(SaveDefaultTask(iniName, "/t/default.buj"));
    TestSlot slot("/t/a.buj");
    // Index 2 selects the section AutoTask2, and the exit code 4 arrives there through
    // SaveScheduleToIni of the slot.
    EXPECT_FALSE(SaveAutoTask(iniName, 2, slot, 4, false));
    auto ini = TUnicodeIniFile::CreateForRead(iniName);
    EXPECT_EQ(ini->ReadInteger("Config", "LastError", 0), 203);
    EXPECT_EQ(ini->ReadString("Config", "DefaultTask", ""), "/t/default.buj");
    EXPECT_EQ(ini->ReadInteger("AutoTask2", "ErrorStatus", -1), 4);
    EXPECT_EQ(ini->ReadString("Config", "UseWizard", ""), "0");
}
