#pragma once
// The argument text of a desktop shortcut that starts backups: one task (its file or "#" and an
// automatic-backup number) or several task files, the force option and the dialog's options.
// A text of 1024 characters or more goes to a list file beside the tasks, which kelvex reads as
// an "@" list: one argument per line, without quotes. Not the ".desktop" file itself
// (foundation/system/WinShell) nor the dialog (dialogs/DesktopIconDlg).
#include <QString>
#include <QStringList>

namespace kv {

inline constexpr int MaxShortcutArgLength = 1024;

// "#" + AAutoNr (counted from 0) when AAutoNr >= 0, else the task file in double quotes.
[[nodiscard]] QString ShortcutTaskArgument(const QString &ATaskFile, int AAutoNr);
// The arguments of a one-task shortcut: the task argument, " -force", then AOptions.
[[nodiscard]] QString SingleShortcutArguments(const QString &ATaskArg, const QString &AOptions);

struct TMultiShortcutArgs {
    QString Arguments;     // what the shortcut passes
    QString ListFile;      // the list file to write; empty when the text fits
    QStringList ListLines; // its lines: one argument each
};
// The arguments of a several-task shortcut: ATaskFiles each in double quotes, blank-separated,
// " -force ", AOptions; with 1024 characters or more "@" + AListFile in double quotes.
[[nodiscard]] TMultiShortcutArgs MultiShortcutArguments(const QStringList &ATaskFiles, const QString &AOptions,
                                                        const QString &AListFile);
// The fields of an argument text: split at blanks outside double quotes, quotes taken off.
[[nodiscard]] QStringList SplitShortcutArguments(const QString &AText);

} // namespace kv
