#pragma once
// The keyboard table of the main window as data: a key with its modifiers, the shown page and the
// focused control give one action. The form previews every key and carries the action out.
#include <Qt>

namespace kv {

enum class TMainPage { Backup, AutoBackup, Scheduler, Tools };

// What kind of control has the focus.
enum class TKeyFocus { Other, TextField, FindField, TaskLog };

enum class TKeyAction {
    None,            // not a key of the window: the focused control gets it
    ShowAutoBackups, // Arg: the slot (-1: slot 0)
    MoveDown,
    MoveUp,
    StartBackup,
    ShowLog,
    StartTool,       // Arg: 0 restore, 1 verify, 2 cleanup
    HelpContext,
    HelpOverview,
    RefreshScheduledTasks,
    OpenMenu,
    ShowHint,
    EditLogSettings,
    Find,
    Close,
    BackupPage,
    ToolsPage,       // Arg: sub-page
    Edit,
    TaskScheduler,
    KeepRunningQuestion,
};

struct TKeyCommand {
    TKeyAction Action = TKeyAction::None;
    int Arg = 0;
    bool operator==(const TKeyCommand &) const = default;
};

struct TKeyContext {
    TMainPage Page = TMainPage::Backup;
    TKeyFocus Focus = TKeyFocus::Other;
    int ToolsSubPage = 0;       // the tools page's shown sub-page
    bool TaskListVisible = false; // the scheduled-task list is visible (F5)
};

// AKey is a Qt key code; AModifiers as Qt reports them (Qt::KeypadModifier for the numeric
// keypad). Ctrl+A, C, V and X in a text field belong to the field.
[[nodiscard]] TKeyCommand MainWindowKey(int AKey, Qt::KeyboardModifiers AModifiers, const TKeyContext &AContext);

} // namespace kv
