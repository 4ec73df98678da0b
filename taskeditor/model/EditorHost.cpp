/*
 * Keeps the slots, schedules and task list of a host in plain containers, so that a caller can
 * fill them beforehand and read afterwards what was asked for. SetAutoTask, SetAutoTaskFile and
 * AddSchedule write into the same slot map that GetFreeAutoTask, AutoTaskSlotsOf and AutoTaskNames
 * read, so a call sees the effect of those before it.
 */
#include "taskeditor/model/EditorHost.h"

#include <QFileInfo>

namespace kv {

TEditorHost::~TEditorHost() = default;

void TStandInEditorHost::AddBackupTask(const QString &AFileName)
{
    // A task already listed keeps its place.
    if (!ListedTasks.contains(AFileName))
        ListedTasks.prepend(AFileName);
}

QList<int> TStandInEditorHost::AutoTaskSlotsOf(const QString &AFileName) const
{
    QList<int> found;
    for (const auto &[slot, file] : Slots) {
        if (!AFileName.isEmpty() && file == AFileName)
            found.append(slot);
    }
    return found;
}

void TStandInEditorHost::SetAutoTaskFile(int ASlot, const QString &AFileName)
{
    Slots[ASlot] = AFileName;
}

bool TStandInEditorHost::UsedByAlternatingSchedule(const QString &AFileName) const
{
    return Alternating.contains(AFileName);
}

int TStandInEditorHost::GetFreeAutoTask() const
{
    // Takes the lowest gap: with slots 0, 1 and 3 in the map the answer is 2.
    for (int slot = 0; slot < 16; ++slot) {
        if (Slots.find(slot) == Slots.end())
            return slot;
    }
    return -1;
}

void TStandInEditorHost::SetAutoTask(const TBackupTask &ATask)
{
    Slots[ATask.AutoNr] = ATask.NewTaskName;
    AutoTasks.append(ATask);
}

bool TStandInEditorHost::AddSchedule(QPoint APos, const QString &ATaskName, bool ANoPrompt)
{
    (void)APos;
    // Noted before the checks, so a refused call leaves its entry too.
    AddPrompts.append(!ANoPrompt);
    const int slot = GetFreeAutoTask();
    if (ATaskName.isEmpty() || slot < 0)
        return false;
    Slots[slot] = ATaskName;
    ShownSlots.append(slot);
    return true;
}

QList<QPair<int, QString>> TStandInEditorHost::AutoTaskNames() const
{
    QList<QPair<int, QString>> names;
    for (const auto &[slot, file] : Slots)
        names.append({slot, QFileInfo(file).completeBaseName()});
    return names;
}

} // namespace kv
