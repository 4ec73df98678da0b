#pragma once
// Starting the suite's other programs from the main window's menus: where a program is looked
// for (the program's own folder only), the options of the restore program read from the current
// backup task, and the log of the task shown. The start itself never goes through a shell: the
// options are separate arguments.
#include <QString>
#include <QStringList>

#include <functional>

namespace kv {

// The companion programs beside the main program.
inline constexpr const char *ProgPlaner = "kvplaner";
inline constexpr const char *ProgRestore = "kvrestore";
inline constexpr const char *ProgStarter = "kvstarter";
inline constexpr const char *ProgMailSafe = "kvmailsafe";
inline constexpr const char *ProgTarnel = "tarnel";
inline constexpr const char *ProgWatchdog = "kvwatchdog";

// AProgName when absolute, else AProgramDir + "/" + AProgName.
[[nodiscard]] QString CompanionProgramPath(const QString &AProgName, const QString &AProgramDir);

// How a program is started detached (tests record it): empty, or the system's text of a failure.
using TDetachedStart = std::function<QString(const QString &APath, const QStringList &AArguments)>;
[[nodiscard]] TDetachedStart DefaultDetachedStart();

// Starts AProgName from AProgramDir with AArguments, not waiting. A missing file gives the text
// "Program "%s" not found!" with AProgName in AError and false; a start that fails the system's
// text.
bool StartProgram(const QString &AProgName, const QStringList &AArguments, const QString &AProgramDir,
                  const TDetachedStart &AStart, QString &AError);

// "-path:<folder>" for the destination shown of a backup task, cut before its first folder that
// holds a placeholder; nothing for an FTP backup or an empty folder.
[[nodiscard]] QStringList RestoreFilesOptions(const QString &ADestination, bool AFtp);
// "-zip", the zip name and "-path:<folder>" from section Global of the task file: the name is
// ZipName for a zip method (DestMode above 3), emptied when it holds "%", given ".zip" unless it
// has it; empty for other methods.
[[nodiscard]] QStringList RestoreZipOptions(const QString &ATaskFile);

// The page whose task's log the menu shows.
enum class TLogPage { Backup, Restore, Verify, Cleanup };
[[nodiscard]] QString SelectedTaskLogName(TLogPage APage, const QString &ATaskFile);

} // namespace kv
