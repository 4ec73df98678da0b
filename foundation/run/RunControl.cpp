/*
 * Passes pause and cancel requests from the requesting thread to the threads of a run. Waiters
 * sleep on one condition variable and test the flags again when woken, while the mutex also guards
 * the interrupt hook and the listeners. A request stores its flags before it calls the listeners,
 * so a cancel hook that is called finds the stop already set.
 */
#include "foundation/run/RunControl.h"

#include <chrono>

namespace kv {

void TRunControl::SetPaused(bool APaused)
{
    {
        // A waiter tests the flag under this mutex too; without it, a change between that test and
        // the sleep would lose the wake-up.
        std::lock_guard lock(m_mutex);
        m_paused.store(APaused);
        m_resumed.notify_all();
    }
    notify();
}

bool TRunControl::WaitWhilePaused(int ATimeoutMs, const std::atomic<bool> *AAlso) const
{
    std::unique_lock lock(m_mutex);
    auto open = [&] {
        return !m_paused.load() || m_status.load() != bsOK || (AAlso && AAlso->load(std::memory_order_acquire));
    };
    if (ATimeoutMs < 0)
        m_resumed.wait(lock, open);
    else
        m_resumed.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), open);
    return !open();
}

void TRunControl::Wake()
{
    // Taking the lock orders the wake after a waiter's look at its flags.
    std::lock_guard lock(m_mutex);
    m_resumed.notify_all();
}

void TRunControl::Cancel(bool AAll)
{
    {
        std::lock_guard lock(m_mutex);
        if (AAll || m_status.load() == bsOK)
            m_status.store(AAll ? bsCancelAll : bsCanceled);
        m_paused.store(false);
        // The mutex is held and not recursive, so a hook that calls Wake, Cancel or SetInterrupt
        // on this control would deadlock.
        if (m_interrupt)
            m_interrupt();
        m_resumed.notify_all();
    }
    notify();
}

void TRunControl::CancelProgram()
{
    // The cancel status stays as it is, so this alone does not make Stopped() true or fire a
    // TCancelHook.
    m_programCanceled.store(true);
    notify();
}

void TRunControl::Reset()
{
    std::lock_guard lock(m_mutex);
    m_paused.store(false);
    m_status.store(bsOK);
    m_programCanceled.store(false);
    m_resumed.notify_all();
}

void TRunControl::SetInterrupt(std::function<void()> AHook)
{
    std::lock_guard lock(m_mutex);
    m_interrupt = std::move(AHook);
}

int TRunControl::AddListener(Listener AListener)
{
    std::lock_guard lock(m_mutex);
    const int id = m_nextId++;
    m_listeners.emplace(id, std::move(AListener));
    return id;
}

void TRunControl::RemoveListener(int AId)
{
    std::lock_guard lock(m_mutex);
    m_listeners.erase(AId);
}

void TRunControl::notify()
{
    // Calling a copy with the mutex free lets a listener add or remove listeners. The price is
    // that a removed listener can still be called from a copy taken earlier.
    std::map<int, Listener> listeners;
    {
        std::lock_guard lock(m_mutex);
        listeners = m_listeners;
    }
    for (auto &[id, listener] : listeners)
        listener();
}

TCancelHook::TCancelHook(TRunControl &AControl, std::function<void()> AOnCancel)
    : m_control(AControl), m_shared(std::make_shared<TShared>())
{
    m_shared->OnCancel = std::move(AOnCancel);
    // The listener holds the shared part: a request that took a copy of the listeners before
    // RemoveListener finds it emptied.
    m_id = m_control.AddListener([shared = m_shared, control = &m_control] {
        if (control->Stopped())
            fire(*shared);
    });
    // Tested after registering, so a cancel that came before AddListener is not missed. If the
    // listener fires as well, the second call finds the function empty.
    if (m_control.Stopped())
        fire(*m_shared);
}

TCancelHook::~TCancelHook()
{
    m_control.RemoveListener(m_id);
    // fire holds this mutex during the callback, so the destructor waits for a running one. A
    // callback must therefore not destroy its own hook.
    std::lock_guard lock(m_shared->Mutex);
    m_shared->OnCancel = {};
}

void TCancelHook::fire(TShared &AShared)
{
    std::lock_guard lock(AShared.Mutex);
    if (!AShared.OnCancel)
        return;
    const std::function<void()> onCancel = std::move(AShared.OnCancel);
    AShared.OnCancel = {};
    onCancel();
}

} // namespace kv
