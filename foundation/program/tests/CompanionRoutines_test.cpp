#include "foundation/program/CompanionRoutines.h"

#include "foundation/files/FileTimes.h"
#include "foundation/files/FileUtils.h"
#include "foundation/ini/Registry.h"
#include "foundation/system/InitProg.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// A scratch application-data folder, program folder and current folder, restored afterwards.
class CompanionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_savedConfig = qgetenv("XDG_CONFIG_HOME");
        m_configSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
        m_savedProgramDir = ProgramDir;
        ProgramDir = path("prog") + '/';
        QDir().mkpath(ProgramDir);
        m_savedCwd = QDir::currentPath();
    }
    void TearDown() override
    {
        QDir::setCurrent(m_savedCwd);
        ProgramDir = m_savedProgramDir;
        if (m_configSet)
            qputenv("XDG_CONFIG_HOME", m_savedConfig);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    QString path(const QString &rel) const { return m_dir.path() + '/' + rel; }

    QTemporaryDir m_dir;
    QByteArray m_savedConfig;
    bool m_configSet = false;
    QString m_savedProgramDir, m_savedCwd;
};

} // namespace

TEST_F(CompanionTest, MainProgramFromOwnFolderThenRegistryNeverCurrentFolder)
{
    // Only the current folder holds one: not taken.
    kvtest::writeFile(path("cwd/kelvex"), "stray");
    ASSERT_TRUE(QDir::setCurrent(path("cwd")));
    EXPECT_EQ(FindMainProgram(), QString());

    // The registry names one.
    kvtest::writeFile(path("installed/kelvex"), "main");
    ASSERT_FALSE(WriteRegistryString(ProgramRegistryKey, "Program", path("installed/kelvex")).failed());
    EXPECT_EQ(FindMainProgram(), path("installed/kelvex"));

    // The companion's own folder wins without the registry.
    kvtest::writeFile(ProgramDir + "kelvex", "beside");
    EXPECT_EQ(FindMainProgram(), ProgramDir + "kelvex");
    QFile::remove(ProgramDir + "kelvex");

    // A registry value naming a file that is gone gives nothing.
    QFile::remove(path("installed/kelvex"));
    EXPECT_EQ(FindMainProgram(), QString());
}

TEST_F(CompanionTest, SettingsFileIsTakenOverOnlyFromTheDefaultFolder)
{
    const QString defaultFile = path("config/Kelvex6/KvWatchdog.ini");
    kvtest::writeFile(defaultFile, "default settings");
    const FILETIME stamp = FileTimeFromUnix(1500000000, 0);
    ASSERT_EQ(SetFileLastWriteTime(defaultFile, stamp, false), 0);

    // The default folder itself: true, nothing copied (so no previous version taken there).
    EXPECT_TRUE(TakeOverSettingsFile(defaultFile));
    EXPECT_EQ(kvtest::readFile(defaultFile), "default settings");

    // A portable folder without the file: copied with its time stamp.
    const QString portable = path("portable/KvWatchdog.ini");
    QDir().mkpath(path("portable"));
    EXPECT_TRUE(TakeOverSettingsFile(portable));
    EXPECT_EQ(kvtest::readFile(portable), "default settings");
    EXPECT_EQ(GetFileLastWriteTime(portable), stamp);

    // The portable file exists now: false, left alone.
    kvtest::writeFile(portable, "own settings");
    EXPECT_FALSE(TakeOverSettingsFile(portable));
    EXPECT_EQ(kvtest::readFile(portable), "own settings");

    // No default file: false.
    EXPECT_FALSE(TakeOverSettingsFile(path("portable/KvStarter.ini")));
    EXPECT_FALSE(QFileInfo::exists(path("portable/KvStarter.ini")));
}

TEST_F(CompanionTest, InfoTextNamesTheProgramAndItsPackage)
{
    const TFileVersionInfo saved = ProgramVersionInfo;
    ProgramVersionInfo.InternalName = "KvWatchdog";
    ProgramVersionInfo.Version = "6.2.1.40";
    const QString alone = ProgramInfoText(path("none/kelvex"), "2026-12-01", 2);
    EXPECT_TRUE(alone.startsWith("KvWatchdog - 64-bit (Version 6.2.1.40) - 2026-12-01\r\n")) << qPrintable(alone);
    EXPECT_EQ(alone.count("\r\n"), 2);
    EXPECT_FALSE(alone.contains("Part of program package:"));

    // Version data can be read of the running program only: it stands as the main program.
    QCoreApplication::setApplicationVersion("6.2.1.40");
    const QString withMain = ProgramInfoText(QCoreApplication::applicationFilePath(), "2026-12-01", 2);
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_TRUE(withMain.startsWith(alone)) << qPrintable(withMain);
    EXPECT_TRUE(withMain.endsWith("\r\nPart of program package:\r\n"
                                  + QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                                  + " - 64-bit (Version 6.2)"))
        << qPrintable(withMain);
    ProgramVersionInfo = saved;
}
