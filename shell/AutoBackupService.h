#pragma once
// The automatic backups as the start sees them: the runner of the sixteen slots ("#", "#n", the
// backups due at start, at the end of the session, the editor) and what it is built from. The
// slots and their runner belong to the main window (mainwindow/autobackup); the programs pass
// their factories in, so that the shell stays below them.
#include "foundation/program/BuConsts.h"
#include "shell/ProgramSettings.h"

#include <QString>
#include <QThread>

#include <functional>
#include <memory>

namespace kv {

struct TEndState;
class TRunEntries;
class TRunMessages;

class TAutoBackupService
{
public:
    virtual ~TAutoBackupService() = default;
    // AMode 0: the slots due at start (brWait when one may still become due while the program
    // stays resident); 1: ATasks "#" (the active slots), "#0" (today's by-request slots) or "#n"
    // (slot n); 2: the slots due at the end of the session; 4: the first task of ATasks in the
    // editor. Returns a TBuResult; brError when a run failed or the slot is not set up.
    virtual TBuResult RunBackupTasks(const QString &ATasks, int AMode, QThread::Priority APriority,
                                     TInteraction AInterAct) = 0;
    // The program is to stay resident for timed slots: the schedule timer runs.
    [[nodiscard]] virtual bool WaitActive() const = 0;
    // "Keep running in background" or a slot that needs it, as the main window now has it.
    virtual void SetWaitActive(bool AWait) { (void)AWait; }
    // The main window (or its tray icon) lives from now on: the timed slots run as the window's
    // page sets them, whatever the start was. ASlotsRan is called after the timer ran a slot.
    virtual void AttachWindow(std::function<void()> ASlotsRan) { (void)ASlotsRan; }
};

// What the runner works with; everything outlives it.
struct TAutoBackupContext {
    std::vector<std::unique_ptr<AutoTaskSlot>> *Slots = nullptr; // the sixteen slots
    QString IniName;                   // the program ini file each slot is written to after its run
    TRunEntries *Runs = nullptr;
    TEndState *End = nullptr;
    TRunMessages *Messages = nullptr;
    bool KeepResident = false;         // "Keep running in background"
    std::function<void()> RebuildTrayMenu;
    std::function<void(const QString &)> EditTask;
};

using TAutoBackupFactory = std::function<std::unique_ptr<TAutoBackupService>(const TAutoBackupContext &)>;

// The slot class and the runner of the program.
struct TAutoBackupParts {
    AutoTaskFactory MakeAutoTask;
    TAutoBackupFactory MakeRunner;
};

} // namespace kv
