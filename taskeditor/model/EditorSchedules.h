#pragma once
// The editor's ways out to schedules, shortcuts and verification, without widgets: the save
// condition of the schedule buttons, "Time schedule" with its Add/Edit choice (the slots are the
// host's), the automatic backups the shortcut dialog offers, the file choice of a shortcut for
// several tasks and what the verify dialog is preset with for the task shown. Not the buttons
// and menu items (forms/EditorSchedules) nor the shortcut file (ShortcutFlow).
#include "taskeditor/model/TaskSession.h"
#include "taskeditor/model/VerifyPresets.h"

#include <QDate>
#include <QString>
#include <QStringList>

namespace kv {

// The task shown has its file and nothing unsaved stays: the save question, when there are
// changes, was answered so that the task was saved or its changes dropped.
[[nodiscard]] bool ReadyForSchedule(TTaskSession &ASession);

// "Time schedule": a task that has a slot asks "Add" or "Edit"; Edit shows that slot, Add (or no
// slot yet) takes a free one through the host (asking first when there was no choice). True when
// the editor is to close.
[[nodiscard]] bool AutoScheduleClick(TTaskSession &ASession);

// The automatic backups offered by the shortcut dialog: each slot with a task as its number from 1,
// ": " and its name, in double quotes, separated by ",".
[[nodiscard]] QString AutoTaskListText(const TEditorHost &AHost);

// "for several tasks ...": the tasks chosen in the file dialog (multiple selection, task folder);
// empty when cancelled.
[[nodiscard]] QStringList ChooseShortcutTasks(const QString &ATaskDir);
// The default name "Kv-Bu-" + the first task's name and the description "Backup: " + all names.
struct TMultiShortcutNames {
    QString Name, Description;
};
[[nodiscard]] TMultiShortcutNames MultiShortcutNames(const QStringList &ATaskFiles);

// What the verify dialog starts with for the task: zip names expanded for AToday; ADefaultDir is
// the source base without source folders.
[[nodiscard]] TVerifyInputs VerifyInputsOf(const BackupTask &ATask, const QDate &AToday, const QString &ADefaultDir);

} // namespace kv
