/*
 * Checks which command a key press gives in the main window, as one table and without a window.
 * Each row passes a key, its modifiers and a context of page, focus and selection to MainWindowKey
 * and compares the command and its number. An expected value of {} is a default TKeyCommand, the
 * answer for a key that does nothing in that context.
 */
#include "mainwindow/model/MainKeys.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

TEST(MainKeysTest, KeyTable)
{
    using A = TKeyAction;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, alt = Qt::AltModifier, none = Qt::NoModifier;
    // Qt marks keys of the number pad with this modifier. Ctrl works with or without it, but Alt
    // plus a digit needs it: Alt+Numpad 6 gives 15 and plain Alt+6 gives nothing.
    const Qt::KeyboardModifiers pad = Qt::KeypadModifier;
    struct Row {
        const char *what;
        int key;
        Qt::KeyboardModifiers mods;
        // Members left out of a row keep their defaults, and the default context lets Alt+B start
        // a backup, which the AutoBackup page does not.
        TKeyContext context;
        // The number counts from 0: Ctrl+1 gives 0, Ctrl+9 gives 8 and Ctrl+0 gives 9. Shift, or
        // Alt on the number pad, adds 10, so Ctrl+Shift+6 gives 15. Shift can turn the 1 key into
        // an exclamation mark, which must still give 10.
        TKeyCommand expected;
    } rows[] = {
        {"Ctrl+0", Qt::Key_0, ctrl, {}, {A::ShowAutoBackups, 9}},
        {"Ctrl+1", Qt::Key_1, ctrl, {}, {A::ShowAutoBackups, 0}},
        {"Ctrl+Numpad 9", Qt::Key_9, ctrl | pad, {}, {A::ShowAutoBackups, 8}},
        {"Ctrl+Shift+6", Qt::Key_6, ctrl | Qt::ShiftModifier, {}, {A::ShowAutoBackups, 15}},
        {"Ctrl+Shift+!", Qt::Key_Exclam, ctrl | Qt::ShiftModifier, {}, {A::ShowAutoBackups, 10}},
        {"Alt+Numpad 6", Qt::Key_6, alt | pad, {}, {A::ShowAutoBackups, 15}},
        {"Alt+Numpad 1", Qt::Key_1, alt | pad, {}, {A::ShowAutoBackups, 10}},
        {"Alt+6 (no keypad)", Qt::Key_6, alt, {}, {}},
        {"Ctrl+A", Qt::Key_A, ctrl, {}, {A::ShowAutoBackups, -1}},
        {"Ctrl+A in a field", Qt::Key_A, ctrl, {TMainPage::Backup, TKeyFocus::TextField}, {}},
        {"Ctrl+C in edFind", Qt::Key_C, ctrl, {TMainPage::Backup, TKeyFocus::FindField}, {}},
        {"Ctrl+C", Qt::Key_C, ctrl, {}, {A::ToolsPage, 2}},
        {"Ctrl+X", Qt::Key_X, ctrl, {}, {A::KeepRunningQuestion}},
        {"Ctrl+B", Qt::Key_B, ctrl, {}, {A::BackupPage}},
        {"Ctrl+E", Qt::Key_E, ctrl, {}, {A::Edit}},
        {"Ctrl+P", Qt::Key_P, ctrl, {}, {A::TaskScheduler}},
        {"Alt+B", Qt::Key_B, alt, {}, {A::StartBackup}},
        {"Alt+B elsewhere", Qt::Key_B, alt, {TMainPage::AutoBackup}, {}},
        {"Alt+L", Qt::Key_L, alt, {}, {A::ShowLog}},
        {"Alt+Down", Qt::Key_Down, alt, {}, {A::MoveDown}},
        {"Alt+Up on tools", Qt::Key_Up, alt, {TMainPage::Tools}, {A::MoveUp}},
        {"Alt+V on verify", Qt::Key_V, alt, {TMainPage::Tools, TKeyFocus::Other, 1}, {A::StartTool, 1}},
        {"Alt+V on restore", Qt::Key_V, alt, {TMainPage::Tools, TKeyFocus::Other, 0}, {}},
        {"F1", Qt::Key_F1, Qt::ShiftModifier, {}, {A::HelpContext}},
        {"F5 without list", Qt::Key_F5, none, {}, {}},
        {"F5", Qt::Key_F5, none, {TMainPage::Scheduler, TKeyFocus::Other, 0, true}, {A::RefreshScheduledTasks}},
        {"F10", Qt::Key_F10, none, {}, {A::OpenMenu}},
        {"F11", Qt::Key_F11, none, {}, {A::ShowHint}},
        {"Esc", Qt::Key_Escape, none, {}, {A::Close}},
        {"Ctrl+Esc", Qt::Key_Escape, ctrl, {}, {}},
        {"Enter on log", Qt::Key_Return, none, {TMainPage::Backup, TKeyFocus::TaskLog}, {A::EditLogSettings}},
        {"Enter in find", Qt::Key_Enter, pad, {TMainPage::Backup, TKeyFocus::FindField}, {A::Find}},
        {"Enter elsewhere", Qt::Key_Return, none, {}, {}},
    };
    for (const Row &r : rows)
        EXPECT_EQ(MainWindowKey(r.key, r.mods, r.context), r.expected) << r.what;
}

} // namespace
