#pragma once
// The reporter of a run's files: what each file came to goes into the run's counters by one
// rule (copied, copied with a warning, failed, read back), and the display's status line
// follows them at most ten times a second, the last line held back until the folder ends.
#include "backup/context/RunState.h"
#include "foundation/run/RunInterfaces.h"

#include <chrono>

namespace kv {

class TRunReporter
{
public:
    explicit TRunReporter(TRunUi &Ui) : m_ui(Ui) {}

    // A file copied (Bytes of it); with Warning the copy ended with a warning and counts as one.
    void Copied(TRunCounters &Counters, qint64 Bytes, bool Warning = false);
    // A file that could not be copied (Bytes of it).
    void Failed(TRunCounters &Counters, qint64 Bytes);
    // A copy that a verification pass read back.
    static void Verified(TRunCounters &Counters) { ++Counters.FilesVerified; }

    // The status line for Counters now, or held back when one was shown less than 100 ms ago.
    void StatusLine(const TRunCounters &Counters);
    // Writes a held-back status line.
    void FlushStatusLine();

private:
    TRunUi &m_ui;
    std::chrono::steady_clock::time_point m_shown{};
    const TRunCounters *m_held = nullptr; // a status line held back, for these counters
};

} // namespace kv
