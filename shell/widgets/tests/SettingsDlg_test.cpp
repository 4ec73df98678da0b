// The settings dialog: each page's rules through its controls and the round trip of what OK
// writes through the program ini file, read back with iconv and Python's configparser.
#include "shell/widgets/SettingsDlg.h"

#include "foundation/ini/Registry.h"
#include "foundation/program/KvUtils.h"
#include "foundation/run/ScriptedDialogService.h"
#include "foundation/tests/FoundationTestSupport.h"
#include "shell/ProgramSettings.h"
#include "testsupport/ScreenshotSupport.h"
#include "testsupport/TestSupport.h"
#include "ui/controls/NumberEd.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/StyleUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Stands in for the automatic-backup slots that MakeAutoTask has to deliver. It has no task and
// writes nothing, so what the tests read back comes from the settings alone.
class NoSlot : public AutoTaskSlot
{
public:
    QString TaskPath() const override { return {}; }
    TAutoStart BuProcess() const override { return asNone; }
    void LoadFromIni(const TMemIniFile &, const QString &) override {}
    void SaveToIni(TMemIniFile &, const QString &) const override {}
    void SaveScheduleToIni(TMemIniFile &, const QString &, int, bool) override {}
};

// The sections of a UTF-16 ini file: converted with iconv, parsed with configparser.
QJsonObject readBack(const QString &file)
{
    // With plain "UTF-16" iconv takes the byte order from the mark at the start of the file.
    const kvtest::ToolResult utf8 = kvtest::runTool("iconv", {"-f", "UTF-16", "-t", "UTF-8", file});
    EXPECT_EQ(utf8.exitCode, 0) << utf8.err.toStdString();
    // The parser's defaults would get in the way: interpolation gives a % in a value a meaning,
    // strict mode rejects duplicate keys, and optionxform turns keys to lower case, so that a
    // lookup of "SizeProgress" would find nothing.
    const QString script = "import configparser, json, sys\n"
                           "c = configparser.ConfigParser(interpolation=None, strict=False)\n"
                           "c.optionxform = str\n"
                           "c.read_string(sys.stdin.read())\n"
                           "print(json.dumps({s: dict(c[s]) for s in c.sections()}))\n";
    const kvtest::ToolResult parsed = kvtest::runTool(kvtest::python3(), {"-c", script}, utf8.out);
    EXPECT_EQ(parsed.exitCode, 0) << parsed.err.toStdString();
    // The expectations above do not stop the helper. After a failed tool the output is no valid
    // JSON, the object is empty, and the caller's comparisons fail as well.
    return QJsonDocument::fromJson(parsed.out).object();
}

// Gives each test default settings, a scripted dialog service and folders inside one temporary
// directory.
class SettingsDialogTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    kvtest::EnvScope env;
    TPrefsContext context;
    TKvSettings settings;
    ScriptedDialogService dialogs;
    std::unique_ptr<DialogServiceScope> scope;

    void SetUp() override
    {
        // Set before anything is read or written, so that configuration and desktop entries are
        // looked for below the temporary folder. The "system" folder plays the part of the
        // installation for all users in contextMenuEntry.
        env.set("XDG_CONFIG_HOME", dir.filePath("config"));
        env.set("XDG_DATA_HOME", dir.filePath("data"));
        env.set("XDG_DATA_DIRS", dir.filePath("system"));
        // Made here rather than as a plain member; being declared after dialogs, it is destroyed
        // before the service it refers to.
        scope = std::make_unique<DialogServiceScope>(dialogs);
        context.DefaultTaskDir = dir.filePath("docs/Kelvex/");
        context.SettingsDir = dir.filePath("config/Kelvex6/");
        context.DefaultTempDir = dir.filePath("tmp/");
        context.ProgramFile = "/opt/kelvane/kelvex";
        context.ProgramTitle = "Kelvane 6.4.12.0";
        SetDefaultSettings(settings, QString(), "Drv?");
        // Left empty on purpose: a folder here while UseTaskDir is false is shown as one from the
        // command line, as foldersFromTheCommandLineAreShownButNeverStored does.
        settings.Directories.TaskDir.clear();
    }

    // Saves Settings as the program does and reads the file back.
    QJsonObject saveAndReadBack(const TKvSettings &s, const QString &iniName)
    {
        TProgramIniEnvironment ienv;
        ienv.Version = "6.4.12";
        ienv.DefaultTaskDir = context.DefaultTaskDir;
        ienv.MakeAutoTask = [](const QString &) { return std::make_unique<NoSlot>(); };
        TProgramIniState state;
        // The target folder may not exist yet, and the tests name it only as part of the file
        // name.
        QDir().mkpath(QFileInfo(iniName).path());
        EXPECT_FALSE(SaveToIni(iniName, ienv, s, state).failed());
        return readBack(iniName);
    }
};

} // namespace

// Changes controls on the pages, then checks the result three ways: in the settings after Apply,
// in the ini file as foreign tools read it, and in a second dialog filled from that file.
TEST_F(SettingsDialogTest, everyPageRoundTripsThroughTheProgramIni)
{
    TPrefsDialog dialog(context);
    dialog.Prepare(0, settings);
    // View
    dialog.rbFileSize->setChecked(true);
    dialog.cbSound->setChecked(false);
    dialog.reWait->SetValue(12);
    EXPECT_EQ(dialog.cbDarkStyle->text(), "Dark style");
    EXPECT_EQ(dialog.cbDarkMode->text(), "Dark style when the desktop uses one");
    dialog.cbDarkStyle->setChecked(true);
    EXPECT_FALSE(dialog.cbDarkMode->isEnabled()) << "always dark: the desktop has no say";
    // Program start
    dialog.reStartup->SetValue(30);
    dialog.cbScan->setChecked(false);
    // Shutdown
    dialog.rbRestart->setChecked(true);
    dialog.reDownDelay->SetValue(15);
    // Copy
    dialog.reBufSize->SetValue(1024);
    dialog.rbGzComp->setChecked(true);
    // Security copies
    dialog.edBakPrefix->clear();
    dialog.edSyncSuffix->setText("mirror");
    dialog.cbFileDate->setCurrentIndex(2);
    // Log
    dialog.cbLogMode->setCurrentIndex(2);
    // QComboBox emits activated only for a choice by the user, not for setCurrentIndex, so the
    // test sends it to run the dialog's reaction to the new mode.
    emit dialog.cbLogMode->activated(2);
    dialog.cbWarning->setChecked(true);
    dialog.rbDecimal->setChecked(true);
    dialog.cbTimeUnit->setCurrentIndex(1);
    dialog.reCount->SetValue(4);
    // Directories
    dialog.TaskRow.Selected->setChecked(true);
    dialog.TaskRow.Edit->setText(dir.filePath("my tasks"));
    // Other
    dialog.edDriveId->setText("Disk");
    dialog.reMinPwd->SetValue(10);
    dialog.Apply(settings);

    // 0x3E is binary 0011 1110; the print bit 64 (0x40), which
    // offThenShortShowsTheWarningButNotPrinting tests, is not among these bits.
    EXPECT_EQ(settings.LogSettings.LogMode, 0x3E) << "long with warnings, print still off";
    const QJsonObject ini = saveAndReadBack(settings, dir.filePath("settings/Kelvex.ini"));
    const QJsonObject config = ini.value("Config").toObject();
    EXPECT_EQ(config.value("SizeProgress").toString(), "1");
    EXPECT_EQ(config.value("PlaySound").toString(), "0");
    EXPECT_EQ(config.value("WaitTime").toString(), "12");
    EXPECT_EQ(config.value("Startup").toString(), "30");
    EXPECT_EQ(config.value("ScanDir").toString(), "0");
    // The mode is stored as the number of its enumerator, so renumbering the enumeration would
    // change the meaning of files already written.
    EXPECT_EQ(config.value("Shutdown").toString(), QString::number(dmRestart));
    EXPECT_EQ(config.value("ShutdownDelay").toString(), "15");
    EXPECT_EQ(config.value("BufferSize").toString(), "1048576");
    EXPECT_EQ(config.value("CompPref").toString(), "2");
    EXPECT_EQ(config.value("BakPrefix").toString(), "~") << "an empty prefix gets its default";
    EXPECT_EQ(config.value("SyncSuffix").toString(), "mirror");
    EXPECT_EQ(config.value("FileDateFormat").toString(), "2");
    // The same 0x3E as above, written as four hex digits after a dollar sign.
    EXPECT_EQ(config.value("Protocol").toString(), "$003E");
    EXPECT_EQ(config.value("DecimalSizes").toString(), "1");
    EXPECT_EQ(config.value("ProtocolDelete").toString(), "$2004");
    // The folder was entered without a closing slash and is stored with one.
    EXPECT_EQ(config.value("JobDir").toString(), dir.filePath("my tasks") + "/");
    // Only "Disk" was typed; the question mark is added on the way to the file, in the form of the
    // default "Drv?".
    EXPECT_EQ(config.value("DriveId").toString(), "Disk?");
    EXPECT_EQ(config.value("MinPwdLength").toString(), "10");

    // Opened again on what was saved, the dialog shows the same.
    TKvSettings loaded;
    // The second settings object starts from the defaults, not from the first one, so the values
    // shown below can come only from the file.
    SetDefaultSettings(loaded, QString(), "Drv?");
    TProgramIniEnvironment ienv;
    ienv.DefaultTaskDir = context.DefaultTaskDir;
    ienv.MakeAutoTask = [](const QString &) { return std::make_unique<NoSlot>(); };
    TProgramIniState state;
    TProgramPaths paths;
    LoadFromIni(dir.filePath("settings/Kelvex.ini"), ienv, loaded, state, paths);
    TPrefsDialog again(context);
    // Opens on page 5 this time, which the title checked at the end confirms. The controls of the
    // other pages are filled as well, whichever page is in front.
    again.Prepare(5, loaded);
    EXPECT_EQ(again.cbLogMode->currentIndex(), 2);
    EXPECT_TRUE(again.cbWarning->isChecked());
    EXPECT_EQ(again.cbWarning->text(), LongWarningCaption);
    EXPECT_TRUE(again.rbGzComp->isChecked());
    EXPECT_TRUE(again.rbRestart->isChecked());
    // The 1048576 bytes of the file are shown in kb again.
    EXPECT_EQ(again.laSizeUnit->text(), "kb");
    EXPECT_TRUE(again.TaskRow.Selected->isChecked());
    EXPECT_TRUE(again.cbDarkStyle->isChecked());
    EXPECT_FALSE(again.cbDarkMode->isEnabled());
    EXPECT_EQ(again.paTitle->text(), "Log settings");
}

// Edits a value in the running dialog and rejects it: neither the settings nor the name of a new
// ini file may change.
TEST_F(SettingsDialogTest, cancelChangesNothing)
{
    const TKvSettings before = settings;
    TPrefsDialog dialog(context);
    // Execute does not return until the dialog is closed, so the edit is queued beforehand and
    // runs inside the dialog's event loop. A direct call would act before Execute has set the
    // dialog up.
    QMetaObject::invokeMethod(&dialog, [&] {
        dialog.reWait->SetValue(19);
        dialog.reject();
    }, Qt::QueuedConnection);
    EXPECT_FALSE(dialog.Execute(0, settings));
    EXPECT_EQ(settings.ViewSettings.AutoWaitTime, before.ViewSettings.AutoWaitTime);
    EXPECT_TRUE(dialog.NewIniName.isEmpty());
}

// Switches the application palette from light to dark and back through two runs of the dialog,
// without a new start in between.
TEST_F(SettingsDialogTest, darkStyleTakesEffectOnOk)
{
    env.set("GTK_THEME", "Adwaita");  // the desktop prefers light
    // Fixes a light starting point: neither the dark style nor the desktop's wish is asked for.
    ApplyStartStyle(false, false);
    const QColor lightWindow = QApplication::palette().color(QPalette::Window);
    // Stops the test if both looks have the same window colour, as the comparisons below would
    // then prove nothing.
    ASSERT_NE(lightWindow, DarkPalette().color(QPalette::Window));
    // Ends the modal dialog with OK from a queued call, in the same way as cancelChangesNothing
    // ends it with a rejection.
    const auto okWith = [&](bool dark) {
        TPrefsDialog dialog(context);
        QMetaObject::invokeMethod(&dialog, [&] {
            dialog.cbDarkStyle->setChecked(dark);
            dialog.endModal(mrOk);
        }, Qt::QueuedConnection);
        return dialog.Execute(0, settings);
    };
    settings.ViewSettings.DarkStyle = false;
    settings.ViewSettings.DarkMode = false;
    ASSERT_TRUE(okWith(true));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), DarkPalette().color(QPalette::Window));
    // Unchecked indicators without text stand out from the dark window by a light grey ring.
    const auto lightestOf = [](QWidget &indicator) {
        // The widget is never shown and has no layout to size it, so it gets its natural size
        // before the picture is taken; grab renders it without a window on the screen.
        indicator.resize(indicator.sizeHint());
        const QImage shot = indicator.grab().toImage();
        int lightest = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                lightest = std::max(lightest, qGray(shot.pixel(x, y)));
        return lightest;
    };
    QCheckBox box;
    QRadioButton radio;
    // qGray runs from 0 for black to 255 for white. One pixel of 120 or more is enough, which a
    // box drawn wholly in dark colours does not reach.
    EXPECT_GE(lightestOf(box), 120) << "the unchecked box is visible on the dark window";
    EXPECT_GE(lightestOf(radio), 120) << "so is the unchecked radio button";
    // The second run unticks the style, and the palette must return to exactly the window colour
    // noted at the start.
    ASSERT_TRUE(okWith(false));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), lightWindow) << "and back without a restart";
}

// Goes from logging switched off to the short log and checks which of the dependent controls
// follow.
TEST_F(SettingsDialogTest, offThenShortShowsTheWarningButNotPrinting)
{
    settings.LogSettings.LogMode = 0;
    TPrefsDialog dialog(context);
    dialog.Prepare(5, settings);
    // The dialog is prepared but never shown, so isVisible would be false for every control;
    // isHidden tells whether the control itself was hidden.
    EXPECT_TRUE(dialog.cbWarning->isHidden());
    EXPECT_FALSE(dialog.cbPrint->isEnabled());
    dialog.cbLogMode->setCurrentIndex(1);
    emit dialog.cbLogMode->activated(1);
    EXPECT_FALSE(dialog.cbWarning->isHidden());
    EXPECT_EQ(dialog.cbWarning->text(), ShortWarningCaption);
    // setChecked works from code even on a disabled box, so the tick alone must not be enough: the
    // fixture lists no printer, and Apply has to leave bit 64 clear.
    dialog.cbPrint->setChecked(true);
    dialog.Apply(settings);
    EXPECT_EQ(settings.LogSettings.LogMode & 64, 0);
}

// Keeps apart two folders for tasks: the one in use for this session and the one stored in the ini
// file. OK must keep the first and leave the second alone.
TEST_F(SettingsDialogTest, foldersFromTheCommandLineAreShownButNeverStored)
{
    const QString iniName = dir.filePath("settings/Kelvex.ini");
    QDir().mkpath(dir.filePath("settings"));
    // Stored beforehand so that the last line can tell an untouched value from one that was
    // overwritten or removed.
    ASSERT_FALSE(WriteIniString(iniName, "Config", "JobDir", "/stored/tasks/").failed());
    settings.Directories.TaskDir = "/from/command/line/";
    // A folder that is set while its use is switched off is what makes the row fixed: read-only,
    // without the default choice and with a hint in its place.
    settings.Directories.UseTaskDir = false;
    TPrefsDialog dialog(context);
    dialog.Prepare(7, settings);
    EXPECT_TRUE(dialog.TaskRow.Fixed);
    EXPECT_TRUE(dialog.TaskRow.Edit->isReadOnly());
    EXPECT_TRUE(dialog.TaskRow.Default->isHidden());
    EXPECT_FALSE(dialog.TaskRow.Hint->isHidden());
    EXPECT_EQ(dialog.TaskRow.Hint->text(), CommandLinePathHint);
    dialog.Apply(settings);
    EXPECT_EQ(settings.Directories.TaskDir, "/from/command/line/");
    // Saving goes over the existing file, and JobDir keeps its old value there, not the
    // command-line folder that the settings still hold.
    EXPECT_EQ(saveAndReadBack(settings, iniName).value("Config").toObject().value("JobDir").toString(), "/stored/tasks/");
}

// Takes the program from a settings folder named in the registry back to the default one, with an
// Apply before the change and one after it.
TEST_F(SettingsDialogTest, theDefaultSettingsFolderRemovesOnlyItsValue)
{
    const QString chosen = dir.filePath("chosen settings/");
    QDir().mkpath(chosen);
    ASSERT_FALSE(WriteRegistryString(ProgramRegistryKey, IniPathValue, chosen).failed());
    // A second value under the same key; it must survive, which shows that one value is removed
    // and not the whole key.
    ASSERT_FALSE(WriteRegistryString(ProgramRegistryKey, "Program", "/opt/kelvane/kelvex").failed());
    settings.Directories.IniLoc = ilRegistry;
    TPrefsDialog dialog(context);
    dialog.Prepare(7, settings);
    EXPECT_TRUE(dialog.IniRow.Selected->isChecked());
    EXPECT_EQ(dialog.IniRow.Edit->text(), chosen);

    dialog.Apply(settings);
    // NewIniName is filled only when the place of the settings changes, so an empty name means
    // there is nothing to move.
    EXPECT_TRUE(dialog.NewIniName.isEmpty()) << "unchanged: the registry is not touched";

    dialog.IniRow.Default->click();
    dialog.Apply(settings);
    EXPECT_EQ(settings.Directories.IniLoc, ilNormal);
    EXPECT_EQ(dialog.NewIniName, context.SettingsDir + "Kelvex.ini");
    // The default folder is expressed by the absence of the value, not by writing the default path
    // into it.
    EXPECT_FALSE(RegistryValueExists(ProgramRegistryKey, IniPathValue));
    EXPECT_EQ(ReadRegistryString(ProgramRegistryKey, "Program"), "/opt/kelvane/kelvex");
}

// Ticks the box to create the user's menu entry, then opens a second dialog beside an entry for
// all users.
TEST_F(SettingsDialogTest, contextMenuEntry)
{
    const QString task = dir.filePath("Default.buj");
    kvtest::writeFile(task, "x");
    settings.OtherSettings.DefaultTask = task;
    TPrefsDialog dialog(context);
    dialog.Prepare(8, settings);
    EXPECT_TRUE(dialog.cbContextMenu->isEnabled());
    EXPECT_FALSE(dialog.cbContextMenu->isChecked());
    dialog.cbContextMenu->setChecked(true);
    dialog.Apply(settings);
    EXPECT_TRUE(HasUserContextMenu());
    // The command is built from ProgramFile of the context; %f is the desktop entry code for the
    // one file or folder that was clicked.
    EXPECT_TRUE(kvtest::readFile(UserContextMenuFile()).contains("Exec=/opt/kelvane/kelvex -hide -dir:%f"));

    // An entry for all users: the box is unticked, disabled, and OK changes nothing.
    kvtest::writeFile(dir.filePath("system/applications/") + ContextMenuFileName, ContextMenuEntryText("/usr/bin/kelvex"));
    // A new dialog is needed, since Prepare is what reads whether an entry for all users exists.
    TPrefsDialog machine(context);
    machine.Prepare(8, settings);
    EXPECT_FALSE(machine.cbContextMenu->isEnabled());
    EXPECT_FALSE(machine.cbContextMenu->isChecked());
    machine.Apply(settings);
    // An unticked box would normally mean that the entry is to go; as the box is disabled here,
    // Apply must not take it that way.
    EXPECT_TRUE(HasUserContextMenu()) << "the user's entry stays";
}

// Covers page changes, the list of file types not to compress, and the link between lock and
// hybrid shutdown.
TEST_F(SettingsDialogTest, pagesAndTheirButtons)
{
    TPrefsDialog dialog(context);
    dialog.Prepare(3, settings);
    EXPECT_EQ(dialog.pcSettings->currentIndex(), 3);
    EXPECT_EQ(dialog.paTitle->text(), "Copy settings");
    EXPECT_EQ(dialog.lbNoCompList->currentRow(), 0) << "the first file type is selected";

    // No printer: the page says so and the one before stays.
    dialog.lbSettings->setCurrentRow(6);
    EXPECT_EQ(dialog.pcSettings->currentIndex(), 3);
    // Asserted, not just expected, because last() on an empty list is undefined.
    ASSERT_FALSE(dialogs.calls().isEmpty());
    EXPECT_EQ(dialogs.calls().last().message.Text, "No printers available on this system!");

    // Removing the last entry selects the new last one.
    const int count = dialog.lbNoCompList->count();
    // Prepare left the first file type selected; without clearing it the deletion could concern
    // that entry too.
    dialog.lbNoCompList->clearSelection();
    dialog.lbNoCompList->item(count - 1)->setSelected(true);
    // The answer is queued before the click, as the question is asked and answered while click()
    // runs.
    dialogs.answer(mrYes);
    dialog.bbDelete->click();
    EXPECT_EQ(dialog.lbNoCompList->count(), count - 1);
    // Rows count from zero: with count entries before the deletion, the last of the remaining ones
    // is row count - 2.
    EXPECT_EQ(dialog.lbNoCompList->currentRow(), count - 2);
    EXPECT_TRUE(dialogs.calls().last().message.Text.contains("Remove file type \"zipx\" from list?"));

    // The lock moves a hybrid choice to power off.
    TPrefsContext hybrid = context;
    // Set on a copy, so the context for the first dialog stays without the hybrid choice.
    hybrid.HybridOffered = true;
    settings.ShutdownSettings.DownMode = dmHybrid;
    TPrefsDialog shutdown(hybrid);
    shutdown.Prepare(2, settings);
    EXPECT_TRUE(shutdown.rbHybrid->isChecked());
    shutdown.cbLock->setChecked(true);
    EXPECT_TRUE(shutdown.rbPowerOff->isChecked());
    EXPECT_FALSE(shutdown.rbHybrid->isEnabled());
}

namespace {
using SettingsScreenshots = kvtest::ScreenshotTest;
}

// Takes a picture of each settings page. The folders are fixed texts and not temporary paths, so
// the pictures do not differ from run to run by a random name.
TEST_F(SettingsScreenshots, EveryPage)
{
    QTemporaryDir dir;
    TPrefsContext context;
    context.DefaultTaskDir = "/home/anna/Documents/Kelvex/";
    context.SettingsDir = "/home/anna/.config/Kelvex6/";
    context.DefaultTempDir = "/tmp/Kv-1000/";
    context.ProgramTitle = "Kelvane 6.4.12.0";
    // One printer is listed so that page 6 can open; without it the dialog stays on the page
    // before, as pagesAndTheirButtons shows.
    context.Printers = {"Office laser"};
    TKvSettings settings;
    SetDefaultSettings(settings, QString(), "Drv?");
    settings.Directories.TaskDir.clear();
    // The nine pages have the indexes 0 to 8, the same numbers that Prepare takes.
    for (int index = 0; index < 9; ++index) {
        shoot(QString("settings-page-%1").arg(index), [&] {
            // The dialog is made inside the callback, so each picture starts from a fresh one and
            // nothing carries over from the page before.
            auto dialog = std::make_unique<TPrefsDialog>(context);
            dialog->Prepare(index, settings);
            return dialog;
        }, false, [](QWidget *form) { return QList<QWidget *>{form->findChild<QStackedWidget *>("pcSettings")->currentWidget()}; });
    }
}
