#pragma once
// What the editor needs of the main window, which sits above it: listing a saved task, the
// automatic-backup slots that use a task (re-pointed on "Save as"), and the check that an
// alternating schedule uses it. The main window implements it; TStandInEditorHost stands in for
// programs and tests without one.
#include "taskeditor/model/WizardRules.h"

#include <QList>
#include <QPair>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <map>

namespace kv {

class TEditorHost
{
public:
    virtual ~TEditorHost();
    // A task saved under a new name goes to the top of the backup-task list when not listed.
    virtual void AddBackupTask(const QString &AFileName) = 0;
    // The automatic-backup slots (from 0) whose task is AFileName (exact path); none for "".
    [[nodiscard]] virtual QList<int> AutoTaskSlotsOf(const QString &AFileName) const = 0;
    // Slot ASlot runs AFileName from now on, named after the file.
    virtual void SetAutoTaskFile(int ASlot, const QString &AFileName) = 0;
    // An active automatic backup with an alternating schedule uses AFileName: no manual start.
    [[nodiscard]] virtual bool UsedByAlternatingSchedule(const QString &AFileName) const = 0;
    // The first automatic-backup slot without a task, -1 when all sixteen are taken. A host
    // without slots has none free.
    [[nodiscard]] virtual int GetFreeAutoTask() const { return -1; }
    // Slot ATask.AutoNr takes the wizard's new task and its schedule.
    virtual void SetAutoTask(const TBackupTask &ATask) { (void)ATask; }
    // A free slot takes ATaskName (after the question "Add new schedule for this backup?" at APos
    // unless ANoPrompt) and the automatic-backup page shows it; false when none was taken.
    virtual bool AddSchedule(QPoint APos, const QString &ATaskName, bool ANoPrompt)
    {
        (void)APos, (void)ATaskName, (void)ANoPrompt;
        return false;
    }
    // The automatic-backup page shows slot ASlot (from 0).
    virtual void ShowAutoBackups(int ASlot) { (void)ASlot; }
    // The slots with a task file: slot (from 0) and task name, in slot order.
    [[nodiscard]] virtual QList<QPair<int, QString>> AutoTaskNames() const { return {}; }
};

// A host without main window: no list and no slots unless a test puts them in; it records what
// the editor asked for.
class TStandInEditorHost : public TEditorHost
{
public:
    void AddBackupTask(const QString &AFileName) override;
    [[nodiscard]] QList<int> AutoTaskSlotsOf(const QString &AFileName) const override;
    void SetAutoTaskFile(int ASlot, const QString &AFileName) override;
    [[nodiscard]] bool UsedByAlternatingSchedule(const QString &AFileName) const override;
    [[nodiscard]] int GetFreeAutoTask() const override;
    void SetAutoTask(const TBackupTask &ATask) override;
    // Takes the first free slot (no question asked) and records it as shown.
    bool AddSchedule(QPoint APos, const QString &ATaskName, bool ANoPrompt) override;
    void ShowAutoBackups(int ASlot) override { ShownSlots.append(ASlot); }
    [[nodiscard]] QList<QPair<int, QString>> AutoTaskNames() const override;

    std::map<int, QString> Slots;   // slot -> task file
    QList<int> ShownSlots;          // what the automatic-backup page was asked to show
    QList<bool> AddPrompts;         // per AddSchedule: whether it was to ask
    QStringList Alternating;        // task files with an alternating schedule
    QStringList ListedTasks;        // what AddBackupTask put at the top
    QList<TBackupTask> AutoTasks;   // what SetAutoTask was handed, in order
};

} // namespace kv
