#pragma once
// The task editor as the main window reaches it: entries that the program plugs in. A missing
// entry is a feature not there: its button is disabled and nothing happens.
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>

namespace kv {

struct TTaskEditorEntries {
    // Opens the task at APage of the editor; returns the saved file (empty: not saved).
    std::function<QString(const QString &ATaskFile, int APage)> EditBackupTask;
    // Creates a new task, its destination prefilled from ADestination (a folder or, with
    // AFtpFrom, the FTP settings of that task file); returns the saved file.
    std::function<QString(const QString &ADestination, const QString &AFtpFrom)> NewBackupTask;
    // The editor's desktop shortcuts of one task and of several.
    std::function<void(const QString &ATaskFile)> CreateShortcut;
    std::function<void(const QString &AName, const QString &ADescription, const QStringList &ATaskFiles)> CreateMultiShortcut;
    // The log settings dialog at APos for a backup task (AFtp: one to an FTP server): true on OK
    // with the new mode and name.
    std::function<bool(QPoint APos, bool AFtp, int &ALogMode, QString &ALogName)> EditLogSettings;
    // The editor's stored window place: 1 default position, 2 default size.
    std::function<void(int AFlags)> ResetWindows;
};

} // namespace kv
