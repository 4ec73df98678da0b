#pragma once
// Termination requests while the program works: SIGINT (Ctrl+C in the terminal) and SIGTERM (a
// service stop, kill). The first cancels the run under way as the progress window's Cancel does,
// so the run writes its log end, removes its lock marker and its temporary copy; the second
// cancels all (the rest of a task list, parallel children); the third ends the program at once
// with the default action, after the programs it started for the run with their own process
// group (sys::killRunningGroups), which must not outlive it.
//
// The handlers only write the signal's number into a pipe. A watcher thread reads it and sets the
// run's flags, so nothing unsafe in a handler runs in one. The handlers restart interrupted calls,
// so a copy in progress does not fail on a signal.
#include "foundation/run/RunInterfaces.h"

#include <functional>

namespace kv {

class TRunSignals
{
public:
    // Called on the watcher thread after each request: the signal and the number of requests so
    // far (1 cancels, 2 cancels all).
    using Listener = std::function<void(int ASignal, int ACount)>;

    // Installs the handlers and starts the watcher; only one object at a time.
    TRunSignals();
    // Restores the default actions and stops the watcher.
    ~TRunSignals();
    TRunSignals(const TRunSignals &) = delete;
    TRunSignals &operator=(const TRunSignals &) = delete;

    // The requests received so far.
    [[nodiscard]] static int Count();
    // A run's scope lives: a request cancels that run.
    [[nodiscard]] static bool RunActive();

    // Makes AControl the run that a request cancels while the scope lives. A request received
    // before cancels it at once, so a task of a list does not start after Ctrl+C. Without an
    // installed TRunSignals it does nothing.
    class TRunScope
    {
    public:
        explicit TRunScope(TRunControl &AControl);
        ~TRunScope();
        TRunScope(const TRunScope &) = delete;
        TRunScope &operator=(const TRunScope &) = delete;

    private:
        TRunControl *m_previous;
    };

    // Calls AListener for each request while the scope lives.
    class TListenerScope
    {
    public:
        explicit TListenerScope(Listener AListener);
        ~TListenerScope();
        TListenerScope(const TListenerScope &) = delete;
        TListenerScope &operator=(const TListenerScope &) = delete;

    private:
        Listener m_previous;
    };
};

} // namespace kv
