#pragma once
// The option string of a desktop shortcut that starts backups, both ways: what the desktop-shortcut
// dialog reads into its controls and writes back on OK. The dialog (dialogs/DesktopIconDlg) only
// copies these values into widgets.
#include <QString>

namespace kv {

// The after-backup actions in the order of the dialog's radio buttons.
enum class TShortcutAction { None, Standby, Hibernate, Logoff, Restart, Shutdown, LockDown, HybridDown };

struct TShortcutOptions {
    int Status = 1;                 // item of "Status window": 0 quiet, 1 delay, 2 wait, 3 error, 4 silent
    TShortcutAction Action = TShortcutAction::None;
    bool NoSplash = true;           // "No splash screen"
    bool ActionChangeable = true;   // "Action changeable by user"
    bool Parallel = false;          // "Parallel processing of tasks"
    int ActErr = 0;                 // error-action mask, 0 = none
    QString Kept;                   // options the dialog does not edit, each " -name[:value]" (quoted with blanks)

    bool operator==(const TShortcutOptions &) const = default;
};

// The "prompt" value of a status item.
[[nodiscard]] QString StatusPromptValue(int Status);

// Reads Options over Defaults (the dialog's defaults: Kept is always cleared first). Fields are
// split at blanks, a field in double quotes is unquoted; fields that do not begin with "-" or "/"
// are dropped; names and values may be abbreviated; an unknown value of end, suspend or prompt
// drops the field; any other option is kept.
[[nodiscard]] TShortcutOptions ReadShortcutOptions(const QString &Options,
                                                   const TShortcutOptions &Defaults = TShortcutOptions());
// The option string of the values: prompt, parallel, hide, noaction, the action, erractions, the
// kept options, in this order.
[[nodiscard]] QString WriteShortcutOptions(const TShortcutOptions &Values);

} // namespace kv
