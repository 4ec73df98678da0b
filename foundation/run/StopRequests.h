#pragma once
// Stop requests of the process (SIGTERM, Ctrl+C; the shell's signal watcher makes them, see
// shell/RunSignals.h): how many came, the run they cancel and who hears of them. Here, below the
// runs and their windows, so that a run registers wherever it is started (a run entry of the
// shell, the progress window of a run started from a dialog): a request cancels it, and the
// program ends only once it has ended. Every member may be called from any thread.
#include "foundation/run/RunControl.h"

#include <functional>

namespace kv {

class TStopRequests
{
public:
    // Called after each request: the signal and the number of requests so far.
    using Listener = std::function<void(int ASignal, int ACount)>;

    // Requests are taken between Open and Close (the signal watcher's life), counted from 0.
    static void Open();
    static void Close();
    // A request for ASignal: counted, the registered run cancelled (the first request cancels
    // it, the second cancels all), the listener called, and only then the path look-ups waiting
    // now given up (sys::endPathProbes), so that the run reads their "no answer" as its stop.
    // The one way a stop request reaches a run. Returns the count.
    static int Request(int ASignal);

    // The requests received since Open; 0 after Close.
    [[nodiscard]] static int Count();
    // A run's scope lives: a request cancels that run.
    [[nodiscard]] static bool RunActive();

    // Makes AControl the run that a request cancels while the scope lives (scopes nest). A
    // request received before cancels it at once, so a task of a list does not start after
    // Ctrl+C. Outside Open and Close it does nothing.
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

    // Calls AListener for each request while the scope lives (scopes nest).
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
