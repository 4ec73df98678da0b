#pragma once
// Pause and cancel of a run, shared by the run's own thread, the engine's jobs and whoever the
// user presses Pause or Cancel through (the progress window, a console signal handler, a test).
//   auto control = std::make_shared<TRunControl>();
//   job->setControl(control);              // the engine's jobs wait at its gate, stop on its cancel
//   control->SetPaused(true); control->Cancel(false);    // any thread
// A run that hands the control to engine jobs holds it by shared_ptr: a job given up by its run
// (abandoned in a call that never returns) reads it when that call returns, after the run ended.
#include "foundation/program/BuConsts.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace kv {

// Every member may be called from any thread. A cancel also lifts a pause, so nothing stays
// blocked behind it, and it is sticky: the job that runs and every later one stop until Reset.
class TRunControl : public std::enable_shared_from_this<TRunControl> {
public:
    using Listener = std::function<void()>;

    // Closes (true) or opens (false) the pause gate.
    void SetPaused(bool APaused);
    [[nodiscard]] bool Paused() const { return m_paused.load(); }
    // Blocks while paused, up to ATimeoutMs (negative: without limit); returns at once once
    // cancelled or once AAlso is set (a job given up by its owner leaves the gate of a paused
    // run). Returns whether the gate is still closed for the caller.
    bool WaitWhilePaused(int ATimeoutMs, const std::atomic<bool> *AAlso = nullptr) const;
    // Wakes every wait so that it looks at its flags again (AAlso of WaitWhilePaused).
    void Wake();

    // The user confirmed a cancel: AAll false ends this task, true the whole task list. A later
    // "cancel all" widens a cancel of this task; nothing narrows it again. Calls the interrupt
    // hook of the running job (see SetInterrupt).
    void Cancel(bool AAll = false);
    [[nodiscard]] bool Stopped() const { return m_status.load() != bsOK; }
    // bsOK, bsCanceled or bsCancelAll.
    [[nodiscard]] TBuStatus CancelStatus() const { return m_status.load(); }

    // Cancel pressed while an external program runs: the run stops waiting for it.
    void CancelProgram();
    [[nodiscard]] bool ProgramCanceled() const { return m_programCanceled.load(); }

    // Back to a fresh state (not paused, not cancelled) before the next task of a list or the
    // next step of an archive.
    void Reset();

    // The hook closes what the running job may block on (a socket, a pipe): Cancel calls it
    // under the control's lock, so it is never called after ClearInterrupt returned.
    void SetInterrupt(std::function<void()> AHook);
    void ClearInterrupt() { SetInterrupt({}); }

    // Called after every pause or cancel request, in the thread that made it; listeners only pass
    // the request on and never block. Returns an id for RemoveListener.
    int AddListener(Listener AListener);
    void RemoveListener(int AId);

private:
    void notify();

    std::atomic<bool> m_paused{false};
    std::atomic<TBuStatus> m_status{bsOK};
    std::atomic<bool> m_programCanceled{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_resumed;
    std::function<void()> m_interrupt;
    std::map<int, Listener> m_listeners;
    int m_nextId = 1;
};

// Calls AOnCancel once when AControl is cancelled (at once when it is cancelled already), in the
// thread that cancels, while the object lives: never after its destructor returned. AOnCancel
// only passes the request on (it shuts a connection down) and never blocks. AControl must
// outlive the object.
class TCancelHook {
public:
    TCancelHook(TRunControl &AControl, std::function<void()> AOnCancel);
    ~TCancelHook();
    TCancelHook(const TCancelHook &) = delete;
    TCancelHook &operator=(const TCancelHook &) = delete;

private:
    struct TShared {
        std::mutex Mutex;
        std::function<void()> OnCancel;  // emptied once called, and by the destructor
    };
    static void fire(TShared &AShared);

    TRunControl &m_control;
    std::shared_ptr<TShared> m_shared;
    int m_id = 0;
};

} // namespace kv
