#pragma once
// The entries into the backup task editor: edit a task file, make a new task, choose a default
// task, and the window program's editor for a task file given on its command line (it keeps the
// editor's sections of the program ini file across the session).
#include "taskeditor/forms/BackupForm.h"

#include <QString>

namespace kv {

// Shows AForm modally with ATaskName (a file that does not exist yet becomes a new task of that
// name) on page APageIndex; returns the task file the editor ended with, empty when there is none.
QString EditBackupTask(TBackupForm &AForm, const QString &ATaskName, int APageIndex = 0);
// An empty new task ("New" without the wizard); returns the saved file or empty.
QString NewBackupTask(TBackupForm &AForm);
// The editor's file-open dialog "Select default backup task"; True with the chosen file.
bool GetDefaultTask(QString &ADefaultTask);

// The window program's editor for a backup task file: the program ini's editor sections are read
// before and written after, the main window stood in for.
void OpenBackupTaskEditor(const QString &AFileName);
// The same for the main window: the task file the editor ended with (empty: none), and a new task.
// AHost: the main window (its list and automatic-backup slots); null: a stand-in.
QString EditBackupTaskFile(const QString &AFileName, int APageIndex, TEditorHost *AHost = nullptr);
QString NewBackupTaskFile(TEditorHost *AHost = nullptr);
// The main window's "default position" (AFlags 1) and "default size" (2) for the editor's
// stored window place in the program ini file.
void ResetEditorWindow(int AFlags);

} // namespace kv
