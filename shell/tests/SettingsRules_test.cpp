/*
 * Checks the rules that turn stored settings into the state of the settings pages and back:
 * colours, buttons, list selections, log mode bits and folder rows. These tests pass plain values
 * in and compare what comes out, so they need no window. The last two tests work on stored files,
 * the registry values and the context menu entry, and point the XDG variables at a temporary
 * folder before the first access, which keeps the user's own configuration out of the test.
 */
#include "shell/SettingsRules.h"

#include "foundation/ini/Registry.h"
#include "foundation/program/KvUtils.h"
#include "foundation/tests/FoundationTestSupport.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

// The order of the rules: a colour already in the list changes nothing, else the first FFFFFFFF
// entry is overwritten, else an entry is added, and only a list of sixteen falls back to the slot
// given as last argument, counted from 0. Colours are written as six lower-case digits, so
// 0x0000FF becomes "0000ff".
TEST(SettingsRules, commentColoursJoinTheCustomColours)
{
    QStringList colors{"ColorA=a0ffff", "ColorB=FFFFFFFF", "ColorC=123456"};
    MergeCustomColor(colors, 0xA0FFFF, 0);
    EXPECT_EQ(colors, QStringList({"ColorA=a0ffff", "ColorB=FFFFFFFF", "ColorC=123456"})) << "present: unchanged";
    MergeCustomColor(colors, 0x0000FF, 1);
    EXPECT_EQ(colors[1], "ColorB=0000ff") << "the first empty entry";
    MergeCustomColor(colors, 0x00FF00, 1);
    EXPECT_EQ(colors.last(), "ColorD=00ff00") << "added with the next letter";

    // Fills ColorA to ColorP with 000000 to 00000f: no entry is empty and none equals the new
    // colour, so only the slot rule is left.
    QStringList full;
    for (int i = 0; i < 16; ++i)
        full += QString("Color%1=%2").arg(QChar('A' + i)).arg(i, 6, 16, QChar('0'));
    MergeCustomColor(full, 0xABCDEF, 1);
    EXPECT_EQ(full.size(), 16);
    EXPECT_EQ(full[1], "ColorB=abcdef") << "sixteen entries: the slot's";
}

TEST(SettingsRules, shutdownAndCompressionButtons)
{
    // The second argument decides whether dmHybrid can be shown as Hybrid; without it the button
    // falls back to PowerOff. The way back is not exact: dmLogOff is shown as PowerOff, and
    // PowerOff is stored as dmShutdown.
    EXPECT_EQ(DownButtonOf(dmRestart, false), TDownButton::Restart);
    EXPECT_EQ(DownButtonOf(dmHybrid, true), TDownButton::Hybrid);
    EXPECT_EQ(DownButtonOf(dmHybrid, false), TDownButton::PowerOff);
    EXPECT_EQ(DownButtonOf(dmLogOff, true), TDownButton::PowerOff);
    EXPECT_EQ(DownModeOf(TDownButton::PowerOff), dmShutdown);
    EXPECT_EQ(DownModeOf(TDownButton::Hybrid), dmHybrid);
    // The last row holds a mode without a button of its own: 7 is shown as Zip and would be stored
    // as 1.
    for (const auto &[mode, button, back] : {std::tuple{0, TCompButton::None, 0}, std::tuple{1, TCompButton::Zip, 1},
                                             std::tuple{2, TCompButton::Gzip, 2}, std::tuple{7, TCompButton::Zip, 1}}) {
        EXPECT_EQ(CompButtonOf(mode), button);
        EXPECT_EQ(CompModeOf(button), back);
    }
}

TEST(SettingsRules, removingFileTypesSelectsTheNeighbour)
{
    // selectedAfter is an index into the shortened list, -1 for no selection. Removing 1 keeps 1,
    // which is now "jpg"; removing the last entry, 3, moves back to 2; removing 1 and 3 selects 0.
    const QStringList items{"7z", "gz", "jpg", "zip"};
    const struct {
        QList<int> selected;
        QStringList left;
        int selectedAfter;
    } rows[] = {
        {{}, items, -1},
        {{1}, {"7z", "jpg", "zip"}, 1},
        {{3}, {"7z", "gz", "jpg"}, 2},
        {{1, 3}, {"7z", "jpg"}, 0},
        {{0, 1, 2, 3}, {}, -1},
    };
    for (const auto &row : rows) {
        const TListRemoval r = RemoveListItems(items, row.selected);
        EXPECT_EQ(r.Items, row.left);
        EXPECT_EQ(r.Selected, row.selectedAfter);
    }
    EXPECT_EQ(RemoveListItems({"zip"}, {0}).Selected, -1) << "the only entry: nothing left, nothing selected";
}

TEST(SettingsRules, emptySecurityCopyTextsGetTheirDefaults)
{
    TKvSecCopySettings s;
    s.BakPrefix = s.BakSuffix = s.SyncPrefix = s.SyncSuffix = "";
    ApplySecCopyDefaults(s);
    EXPECT_EQ(QStringList({s.BakPrefix, s.BakSuffix, s.SyncPrefix, s.SyncSuffix}), QStringList({"~", "bak", "_", "sync"}));
    // Only empty texts are filled, so a second call must leave a text of the user's own alone.
    s.BakPrefix = "old-";
    ApplySecCopyDefaults(s);
    EXPECT_EQ(s.BakPrefix, "old-");
}

TEST(SettingsRules, logPageOpensByTheMode)
{
    // The two low bits are the mode and 4 is the warning tick: 0x05 is mode 1 with the tick, 0x06
    // mode 2 with it. Mode 3 has no warning box, so in 0x07 the 4 is neither shown nor ticked.
    const struct {
        int logMode;
        bool warningVisible;
        const QString caption;
        bool warningChecked;
        bool printEnabled;
    } rows[] = {
        {0x00, false, ShortWarningCaption, false, false},
        {0x05, true, ShortWarningCaption, true, true},
        {0x01, true, ShortWarningCaption, false, true},
        {0x06, true, LongWarningCaption, true, true},
        {0x07, false, ShortWarningCaption, false, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.logMode);
        const TLogPageState s = LogPageOnOpen(row.logMode);
        EXPECT_EQ(s.ModeIndex, row.logMode & 3);
        EXPECT_EQ(s.WarningVisible, row.warningVisible);
        // The caption matters only while the box is visible; for hidden rows the value in the
        // table is a filler.
        if (s.WarningVisible)
            EXPECT_EQ(s.WarningCaption, row.caption);
        EXPECT_EQ(s.WarningChecked, row.warningChecked);
        EXPECT_EQ(s.PrintEnabled, row.printEnabled);
        // The log file part follows the same rule as printing: there for every mode but 0.
        EXPECT_EQ(s.LogFileVisible, row.printEnabled);
    }
}

TEST(SettingsRules, logModeRoundTripsThroughThePage)
{
    // Bits the page does not own (0x80) never come back; Verbose has no warning box, and Off
    // neither a task log nor printing.
    const struct {
        int stored;
        int back;
    } rows[] = {
        {0x39, 0x39}, {0x01, 0x01}, {0x05, 0x05}, {0x46, 0x46}, {0x3C3, 0x343}, {0x307, 0x303}, {0x202, 0x202},
        {0x37C, 0x38}, {0x300, 0x000},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(LogModeOf(LogControlsOf(row.stored)), row.back);
    }
}

TEST(SettingsRules, offThenShortShowsTheWarningButPrintStaysDisabledForTheCall)
{
    TLogPageControls c = LogControlsOf(0x00);
    // The new state is built from the old one, so PrintEnabled, false since the page was opened
    // with mode 0, stays false although mode 1 would open with it true.
    c.State = LogPageOnModeChange(c.State, 1);
    EXPECT_TRUE(c.State.WarningVisible);
    EXPECT_EQ(c.State.WarningCaption, ShortWarningCaption);
    EXPECT_FALSE(c.State.WarningChecked);
    EXPECT_FALSE(c.State.PrintEnabled);
    // Ticked in the controls, yet without effect: as PrintEnabled is false, the result is 5 and
    // not 5 + 64.
    c.Print = true;
    c.State.WarningChecked = true;
    EXPECT_EQ(LogModeOf(c), 1 + 4) << "bit 64 cannot be set in this call";

    // Off again: task log and its delete box do not count.
    c.TaskLog = c.DeleteLog = true;
    // The warning tick set above is still in the state passed in, but mode 0 drops it as well.
    c.State = LogPageOnModeChange(c.State, 0);
    EXPECT_EQ(LogModeOf(c), 0);
}

TEST(SettingsRules, otherPageAndUpdateChanges)
{
    // The question mark is added at the end only if there is none yet; one in front counts, and an
    // empty name becomes "?" alone.
    EXPECT_EQ(DriveIdOnOk("Drv"), "Drv?");
    EXPECT_EQ(DriveIdOnOk("?Drv"), "?Drv");
    EXPECT_EQ(DriveIdOnOk(""), "?");
    TKvStartSettings stored;
    TKvStartSettings edited = stored;
    EXPECT_FALSE(UpdateSettingsChanged(stored, edited));
    edited.ProxySettings.Port = 8080;
    EXPECT_TRUE(UpdateSettingsChanged(stored, edited));
    // Reset before each change, so that every field is tested alone.
    edited = stored;
    edited.ProxySettings.Password = "x";
    EXPECT_TRUE(UpdateSettingsChanged(stored, edited));
    edited = stored;
    // Lies in the same structure but is not an update setting, so it must not count as a change.
    edited.StartupDelay = 99;
    EXPECT_FALSE(UpdateSettingsChanged(stored, edited));
}

TEST(SettingsRules, folderRows)
{
    // The arguments are the stored folder, whether the row may be edited, and the default. No
    // stored folder means an unselected, read-only row showing the default; a row that may not be
    // edited is fixed and read-only even with a folder.
    TFolderRow row = FolderRowOnOpen("", true, "/home/u/Documents/Kelvex/");
    EXPECT_FALSE(row.Selected);
    EXPECT_TRUE(row.ReadOnly);
    EXPECT_EQ(row.Text, "/home/u/Documents/Kelvex/");
    row = FolderRowOnOpen("/srv/tasks/", true, "/default/");
    EXPECT_TRUE(row.Selected);
    EXPECT_FALSE(row.ReadOnly);
    EXPECT_EQ(row.Remembered, "/srv/tasks/");
    row = FolderRowOnOpen("/from/command/line/", false, "/default/");
    EXPECT_TRUE(row.Fixed);
    EXPECT_TRUE(row.ReadOnly);
    EXPECT_EQ(row.Text, "/from/command/line/");
    // The closing slash is added here. An unselected row is stored as an empty text, which is what
    // FolderRowOnOpen takes for the default.
    EXPECT_EQ(FolderRowOnOk(true, "/srv/tasks"), "/srv/tasks/");
    EXPECT_EQ(FolderRowOnOk(false, "/srv/tasks"), "");
}

TEST(SettingsRules, theDefaultSettingsFolderDeletesOnlyItsValue)
{
    QTemporaryDir dir;
    kvtest::EnvScope env;
    // Has to come before the first registry call, or the test would write into the user's own
    // configuration.
    env.set("XDG_CONFIG_HOME", dir.filePath("config"));
    // A second value under the same key; it shows at the end that going back to the default
    // removes one value and not the whole key.
    ASSERT_FALSE(WriteRegistryString(ProgramRegistryKey, "Program", "/opt/kelvane/kelvex").failed());

    // The result is the full name of the ini file, while the registry keeps only the folder, with
    // a slash at its end.
    EXPECT_EQ(SetIniPath("/srv/settings", "/home/u/.config/Kelvex6/"), "/srv/settings/Kelvex.ini");
    EXPECT_EQ(GetRegIniPath(), "/srv/settings/");
    // An empty folder selects the default: the value is deleted rather than written, so
    // GetRegIniPath gives an empty text.
    EXPECT_EQ(SetIniPath("", "/home/u/.config/Kelvex6/"), "/home/u/.config/Kelvex6/Kelvex.ini");
    EXPECT_EQ(GetRegIniPath(), "");
    EXPECT_FALSE(RegistryValueExists(ProgramRegistryKey, IniPathValue));
    EXPECT_EQ(ReadRegistryString(ProgramRegistryKey, "Program"), "/opt/kelvane/kelvex") << "the companions' value stays";
}

TEST(SettingsRules, contextMenuEntryIsAValidDesktopFile)
{
    QTemporaryDir dir;
    kvtest::EnvScope env;
    env.set("XDG_DATA_HOME", dir.filePath("data"));
    // Redirected too, because an entry installed on the test machine would otherwise be found as
    // the machine's.
    env.set("XDG_DATA_DIRS", dir.filePath("system"));
    EXPECT_FALSE(HasUserContextMenu());
    // false adds the entry and true, further down, removes it. The path contains a space so that
    // the quotes in the Exec line are needed: without them the program name would end at the
    // space.
    ASSERT_TRUE(SetContextMenuEntry(false, "/opt/Kelvane 6/kelvex"));
    EXPECT_TRUE(HasUserContextMenu());
    EXPECT_FALSE(HasMachineContextMenu());
    const QByteArray text = kvtest::readFile(UserContextMenuFile());
    EXPECT_TRUE(text.contains("MimeType=inode/directory;"));
    EXPECT_TRUE(text.contains("Exec=\"/opt/Kelvane 6/kelvex\" -hide -dir:%f")) << text.toStdString();
    EXPECT_TRUE(text.contains("Name=Backup this folder using Kelvane .."));
    // The validator is optional; the text checks above also run without it.
    if (kvtest::havePeer("desktop-file-validate")) {
        const kvtest::ToolResult check = kvtest::runTool("desktop-file-validate", {UserContextMenuFile()});
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
        EXPECT_TRUE(check.out.isEmpty()) << "no warnings: " << check.out.toStdString();
    }
    ASSERT_TRUE(SetContextMenuEntry(true, QString()));
    EXPECT_FALSE(HasUserContextMenu());
    // The test writes the machine-wide entry itself, since SetContextMenuEntry works on the user's
    // one. It belongs in "applications" below a folder of XDG_DATA_DIRS.
    kvtest::writeFile(dir.filePath("system/applications/") + ContextMenuFileName, ContextMenuEntryText("/usr/bin/kelvex"));
    EXPECT_TRUE(HasMachineContextMenu());
}
