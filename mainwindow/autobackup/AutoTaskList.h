#pragma once
// The sixteen slots as the main window keeps them (the program settings own them, see
// shell/ProgramSettings.h) and what other parts ask of them: a task's slots, the free slot, the
// schedule texts, the stay-resident flags and the autostart entry of automatic mode.
#include "mainwindow/autobackup/AutoTask.h"

#include <QString>

#include <memory>
#include <vector>

namespace kv {

// What the slots in use ask of the program.
struct TAutoFlags {
    bool AutoActive = false;   // a slot is active
    bool WaitActive = false;   // a daily-at, logoff or first-logoff slot: stay resident
    bool LogOffActive = false; // a logoff or first-logoff slot
};

// Where the autostart entry goes and what it starts.
struct TAutostartPlace {
    QString StartupFolder;     // empty: not known, nothing is done
    QString ProgramFile;       // the program the entry starts
    QString HomeDir;           // its working folder
    bool KeepResident = false; // "Keep running in background" is ticked
    bool NoAutoMenu = false;   // the program runs without the automatic-mode menu
};

class TAutoTaskList
{
public:
    // ASlots holds TAutoTask objects (the factory of AutoBackupParts makes them).
    explicit TAutoTaskList(std::vector<std::unique_ptr<AutoTaskSlot>> &ASlots) : m_slots(ASlots) {}

    [[nodiscard]] int Count() const { return int(m_slots.size()); }
    // Null outside 0..Count()-1.
    [[nodiscard]] TAutoTask *Slot(int AIndex) const;

    // The first slot from FromIndex on that is named and runs APath (compared exactly: two
    // files whose names differ in case are two tasks here); -1 when none or APath is empty.
    [[nodiscard]] int AutoTaskIndexOf(const QString &APath, int FromIndex = 0) const;
    [[nodiscard]] bool AutoTaskIsActive(int AIndex) const;
    // The first slot without a name; -1 when all sixteen are taken.
    [[nodiscard]] int GetFreeAutoTask() const;
    // The slot's next run in words; empty for an invalid index.
    [[nodiscard]] QString GetSchedule(int AIndex) const;
    // The slot's schedule as the copied list writes it ("By request", "At %s on %s", ...); empty
    // for an invalid index.
    [[nodiscard]] QString ListScheduleText(int AIndex) const;
    // Every slot in use with its next run, for the tray's information window.
    [[nodiscard]] QString GetSchedulesAsText() const;
    // True when an active slot runs ATask with an alternating schedule (a plain start of the
    // task would put its cycle out of step).
    [[nodiscard]] bool CheckSchedule(const QString &ATask) const;
    [[nodiscard]] TAutoFlags UpdateAutoFlags() const;
    // The plain-text list of all schedules under AVersionText (the clipboard copy).
    [[nodiscard]] QString ScheduleListText(const QString &AVersionText) const;

    // Writes, rewrites or removes the autostart entry so that the session's start runs the
    // program in automatic mode: "-auto" with an active slot, "-auto -stay" with none while it
    // is kept resident, else no entry. Never elevated. 0 or the error of the write or delete.
    [[nodiscard]] int UpdateAutostartLink(const TAutostartPlace &APlace, const QString &ADescription) const;

private:
    std::vector<std::unique_ptr<AutoTaskSlot>> &m_slots;
};

// The autostart entry's file for the program AProgramFile in AFolder ("kelvex.desktop").
[[nodiscard]] QString AutostartLinkName(const QString &AFolder, const QString &AProgramFile);

} // namespace kv
