#pragma once
// What the window program hands its Control Panel besides the loaded program: the task editor's
// entries, every one set, and the scheduled-task wizard over the scheduler reached at the start.
// The window program's main and the test that checks that no service of the window is left
// empty both take them from here; the rest is assembled by TControlPanel::WindowServices.
#include "mainwindow/model/EditorEntries.h"

#include <functional>
#include <memory>

namespace kv {

class TEditorHost;
class TTaskScheduleDialog;
namespace sched {
class TWinTaskScheduler;
}

// The program's scheduled-task wizard, installed for every window of the program while this
// lives; without a scheduler the wizard is there but not available (its buttons stay disabled).
class TProgramScheduler
{
public:
    TProgramScheduler();
    ~TProgramScheduler();
    TProgramScheduler(const TProgramScheduler &) = delete;
    TProgramScheduler &operator=(const TProgramScheduler &) = delete;

private:
    std::unique_ptr<sched::TWinTaskScheduler> m_scheduler;
    std::unique_ptr<TTaskScheduleDialog> m_wizard;
};

// AHost: the main window once it exists (its task list and automatic-backup slots); null before.
[[nodiscard]] TTaskEditorEntries ProgramEditorEntries(std::function<TEditorHost *()> AHost);

} // namespace kv
