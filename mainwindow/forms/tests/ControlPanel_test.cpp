#include "mainwindow/forms/ControlPanel.h"

#include "foundation/program/BuConsts.h"
#include "foundation/run/ScriptedDialogService.h"
#include "mainwindow/forms/StartScreen.h"
#include "shell/CommandLine.h"
#include "shell/ProgramSettings.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

struct ProgramParts {
    TProgramIniEnvironment Env;
    TKvSettings Settings;
    TProgramIniState State;
    TProgramPaths Paths;
    TStartOptions Options;
    TMainWindowParts Parts(const QString &AIniName)
    {
        TMainWindowParts p;
        p.IniName = AIniName;
        p.Env = &Env;
        p.Settings = &Settings;
        p.State = &State;
        p.Paths = &Paths;
        p.Options = &Options;
        return p;
    }
};

TEST(ControlPanelTest, SplashIsShownUnlessSwitchedOff)
{
    struct Row {
        bool noSplash, noSplashSetting, shown;
    } rows[] = {{false, false, true}, {true, false, false}, {false, true, false}};
    for (const Row &r : rows) {
        ProgramParts program;
        program.Options.NoSplash = r.noSplash;
        program.Settings.StartSettings.NoSplashScreen = r.noSplashSetting;
        TControlPanel panel;
        panel.AttachProgram(program.Parts(QStringLiteral("/nonexistent/Kelvex.ini")));
        EXPECT_EQ(panel.Splash() != nullptr && panel.Splash()->isVisible(), r.shown) << r.noSplash << r.noSplashSetting;
    }
}

TEST(ControlPanelTest, AFailedSaveOfTheIniFileIsShown)
{
    QTemporaryDir dir;
    kvtest::writeFile(dir.filePath("file"), "not a folder");
    ProgramParts program;
    program.Options.NoSplash = true;
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    TControlPanel panel;
    // The ini file's folder is a file: the write must fail.
    const QString ini = dir.filePath("file/Kelvex.ini");
    panel.AttachProgram(program.Parts(ini));
    EXPECT_FALSE(panel.SaveSettings());
    ASSERT_EQ(dialogs.calls().size(), 1);
    EXPECT_TRUE(dialogs.calls().first().message.Text.contains(ini)) << dialogs.calls().first().message.Text.toStdString();
    const QString good = dir.filePath("Kelvex.ini");
    program.State.TaskLists[tlBackup] << TTaskListEntry{"Alpha.buj", false, false};
    panel.AttachProgram(program.Parts(good));
    EXPECT_TRUE(panel.SaveSettings());
    EXPECT_EQ(dialogs.calls().size(), 1);
    EXPECT_TRUE(kvtest::iniSectionsByPython(good).contains(R"("Task0": "Alpha.buj")"));
}

} // namespace
