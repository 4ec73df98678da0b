/*
 * Checks which ini file the program settles on. SettingsFolder picks the settings folder,
 * LocateProgramIni joins it with an optional command line name and falls back when a folder cannot
 * be made, and LocateStartFolders does the whole lookup from the environment. A TIniLoc value
 * tells which source decided. The last test points XDG_CONFIG_HOME into its temporary folder and
 * has to put the variable back, because the environment is shared by the whole process.
 */
#include "shell/IniLocation.h"

#include "foundation/ini/Registry.h"
#include "foundation/program/KvUtils.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

TEST(IniLocation, SettingsFolder)
{
    // Starts with a value that no call here should give, so the first check proves that loc is
    // written.
    TIniLoc loc = ilCommand;
    EXPECT_EQ(SettingsFolder("/h/.config/Kelvex6/", "/opt/kv/", false, "", &loc), "/h/.config/Kelvex6/");
    EXPECT_EQ(loc, ilNormal);
    EXPECT_EQ(SettingsFolder("/h/.config/Kelvex6/", "/opt/kv/", false, "/data/kv", &loc), "/data/kv/");
    EXPECT_EQ(loc, ilRegistry);
    // The true flag makes the program's own folder win over the registry path, and loc returns to
    // ilNormal.
    EXPECT_EQ(SettingsFolder("/h/.config/Kelvex6/", "/media/usb/kv/", true, "/data/kv", &loc), "/media/usb/kv/");
    EXPECT_EQ(loc, ilNormal);
    EXPECT_EQ(SettingsFolder("", "/opt/kv/", false, "/data/kv", &loc), "/opt/kv/");
}

class IniLocationTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    TIniLocationInput input;
    // Sets names only: none of these folders exists yet, so a test that finds one knows the lookup
    // created it.
    void SetUp() override
    {
        input.SettingsDir = dir.filePath("settings/");
        input.AppDataDir = dir.filePath("appdata/Kelvex6/");
        input.CurrentDir = dir.filePath("cwd");
    }
};

TEST_F(IniLocationTest, NamesFromTheCommandLine)
{
    struct Row {
        QString value;
        QString iniName;
    };
    // A trailing slash means a folder and gets Kelvex.ini. A bare name goes to SettingsDir and
    // keeps its extension (night.conf), while a name with a path gets .ini unless it already ends
    // so in either case (mine.cfg.ini, mine.INI). Relative paths start at CurrentDir: ../other/
    // from cwd gives other/Kelvex.ini.
    const std::vector<Row> rows = {
        {dir.filePath("conf/"), dir.filePath("conf/Kelvex.ini")},
        {dir.filePath("conf/mine"), dir.filePath("conf/mine.ini")},
        {dir.filePath("conf/mine.INI"), dir.filePath("conf/mine.INI")},
        {dir.filePath("conf/mine.cfg"), dir.filePath("conf/mine.cfg.ini")},
        {"night", dir.filePath("settings/night.ini")},
        {"night.conf", dir.filePath("settings/night.conf")},
        {"sub/night", dir.filePath("cwd/sub/night.ini")},
        {"../other/", dir.filePath("other/Kelvex.ini")},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(qPrintable(r.value));
        input.CmdIniName = r.value;
        const TIniLocation loc = LocateProgramIni(input);
        EXPECT_EQ(loc.IniName, r.iniName);
        EXPECT_EQ(loc.IniLoc, ilCommand);
    }
}

TEST_F(IniLocationTest, PortableKeepsSettingsBesideTheProgram)
{
    input.CmdIniName = "%progpath%/Kelvex.ini";
    const TIniLocation loc = LocateProgramIni(input);
    EXPECT_EQ(loc.IniName, QCoreApplication::applicationDirPath() + "/Kelvex.ini");
    EXPECT_EQ(loc.IniLoc, ilCommand);
}

TEST_F(IniLocationTest, DefaultPlaceIsCreatedAndFilledFromThePreviousVersion)
{
    input.SettingsLoc = ilRegistry;
    QStringList copied;
    // Only records the name; the comparison with a one-element list below also proves a single
    // call.
    input.CopyFromPreviousVersion = [&](const QString &name) { copied += name; };
    const TIniLocation loc = LocateProgramIni(input);
    EXPECT_EQ(loc.IniName, dir.filePath("settings/Kelvex.ini"));
    EXPECT_EQ(loc.IniLoc, ilRegistry);
    EXPECT_TRUE(QFileInfo(dir.filePath("settings")).isDir());
    EXPECT_EQ(copied, QStringList{loc.IniName});
}

TEST_F(IniLocationTest, FoldersThatCannotBeCreatedFallBack)
{
    // A file where a folder should be makes the folder impossible, also for root.
    kvtest::writeFile(dir.filePath("blocked"), "x");
    input.SettingsDir = dir.filePath("blocked/settings/");
    const TIniLocation loc = LocateProgramIni(input);
    EXPECT_EQ(loc.IniName, dir.filePath("appdata/Kelvex6/Kelvex.ini"));

    // With SettingsDir usable again, a command line name whose folder cannot be made yields the
    // default Kelvex.ini there, not x.ini.
    input.SettingsDir = dir.filePath("settings/");
    input.CmdIniName = dir.filePath("blocked/sub/x.ini");
    EXPECT_EQ(LocateProgramIni(input).IniName, dir.filePath("settings/Kelvex.ini"));
}

// The user's configuration folder decides: the registry stand-in inside it may name another
// settings folder, and the previous version's settings are brought over once.
TEST_F(IniLocationTest, StartFoldersFromTheConfigurationFolderAndTheRegistry)
{
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
    kvtest::writeFile(dir.filePath("config/Kelvex5/Kelvex.ini"), "\xFF\xFE[\0C\0]\0");

    const TStartFolders first = LocateStartFolders(QString(), false);
    EXPECT_EQ(first.AppPfad, dir.filePath("config/Kelvex6/"));
    EXPECT_EQ(first.SettingsDir, first.AppPfad);
    EXPECT_EQ(first.Ini.IniName, dir.filePath("config/Kelvex6/Kelvex.ini"));
    EXPECT_EQ(first.Ini.IniLoc, ilNormal);
    EXPECT_EQ(kvtest::readFile(first.Ini.IniName), kvtest::readFile(dir.filePath("config/Kelvex5/Kelvex.ini")));

    // Nothing more to bring over (the USB case below must not write beside the test program).
    ASSERT_TRUE(QFile::remove(dir.filePath("config/Kelvex5/Kelvex.ini")));
    // The value has no trailing slash, yet SettingsDir must come back with one. It stays set for
    // the calls below, where the USB flag overrides it.
    ASSERT_FALSE(WriteRegistryString(ProgramRegistryKey, IniPathValue, dir.filePath("chosen")));
    const TStartFolders chosen = LocateStartFolders(QString(), false);
    EXPECT_EQ(chosen.SettingsDir, dir.filePath("chosen/"));
    EXPECT_EQ(chosen.Ini.IniName, dir.filePath("chosen/Kelvex.ini"));
    EXPECT_EQ(chosen.Ini.IniLoc, ilRegistry);

    const TStartFolders usb = LocateStartFolders(QString(), true);
    EXPECT_EQ(usb.SettingsDir, ProgramFolder());
    EXPECT_EQ(usb.Ini.IniName, ProgramFolder() + "Kelvex.ini");

    // The bare name is resolved in the registry's folder, but the location counts as ilCommand.
    const TStartFolders named = LocateStartFolders("night", false);
    EXPECT_EQ(named.Ini.IniName, dir.filePath("chosen/night.ini"));
    EXPECT_EQ(named.Ini.IniLoc, ilCommand);

    // qgetenv gives a null array only for an unset variable, so an empty value is restored as
    // empty and not removed.
    if (savedConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", savedConfig);
}
