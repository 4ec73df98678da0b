#pragma once
// Backup runs with a display: the run works in a thread of its own while the GUI thread shows the
// progress window (ui/ZeigFortschritt.h) through a TRunWindowUi and keeps its event loop going, so
// Pause, Cancel and the end-of-run display answer at once. The window's buttons set the run's
// TRunControl; questions reach the GUI thread through TRunWindowUi's blocking queued calls.
#include "shell/BackupRunEntries.h"
#include "ui/ZeigFortschritt.h"

namespace kv {

// What the progress window takes from the program: the start options that concern it.
class TProgramFormServices : public TMainFormServices
{
public:
    [[nodiscard]] int KvInstance() const override { return Instance; }
    [[nodiscard]] bool SoundOn() const override { return Sound; }
    [[nodiscard]] int StatusWaitTime() const override { return WaitTime; }

    int Instance = 0;   // "xinst:" of a parallel child
    bool Sound = true;  // false with "nosound"
    int WaitTime = -1;  // "wait:", else the view setting
};

class TWindowRunDisplay : public TRunDisplay
{
public:
    // AServices must outlive the display; null: a program without main window.
    explicit TWindowRunDisplay(TMainFormServices *AServices = nullptr) : m_services(AServices) {}

    // Runs AJob in its own thread beside a new progress window and returns its result once the
    // run has ended; an exception of the run is raised again here.
    TBuResult Run(TInteraction AInterAct, TRunControl &AControl, const TRunJob &AJob) override;

private:
    TMainFormServices *m_services;
};

} // namespace kv
