#pragma once
// Termination requests while the program works: SIGINT (Ctrl+C in the terminal), SIGTERM (a
// service stop, kill) and SIGHUP (the terminal or session closed). The first cancels the run under way as the progress window's Cancel does,
// so the run writes its log end, removes its lock marker and its temporary copy; the second
// cancels all (the rest of a task list, parallel children); the third ends the program at once
// with the default action, after the programs it started for the run with their own process
// group (sys::killRunningGroups), which must not outlive it.
//
// The handlers only write the signal's number into a pipe. A watcher thread reads it and hands it
// to TStopRequests, which cancels the registered run, so nothing unsafe in a handler runs in one.
// The handlers restart interrupted calls, so a copy in progress does not fail on a signal.
#include "foundation/run/StopRequests.h"

namespace kv {

class TRunSignals
{
public:
    // Called on the watcher thread after each request: the signal and the number of requests so
    // far (1 cancels, 2 cancels all).
    using Listener = TStopRequests::Listener;

    // Installs the handlers and starts the watcher; only one object at a time.
    TRunSignals();
    // Restores the default actions and stops the watcher.
    ~TRunSignals();
    TRunSignals(const TRunSignals &) = delete;
    TRunSignals &operator=(const TRunSignals &) = delete;

    // The requests received so far.
    [[nodiscard]] static int Count() { return TStopRequests::Count(); }
    // A run's scope lives: a request cancels that run.
    [[nodiscard]] static bool RunActive() { return TStopRequests::RunActive(); }

    // Makes a run the one that a request cancels while the scope lives; without an installed
    // TRunSignals it does nothing (foundation/run/StopRequests.h).
    using TRunScope = TStopRequests::TRunScope;
    // Calls a listener for each request while the scope lives.
    using TListenerScope = TStopRequests::TListenerScope;
};

} // namespace kv
