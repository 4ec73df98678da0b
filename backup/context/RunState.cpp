/*
 * Translates the interaction mode into wait time and prompt flags, and resets the run state with
 * them for a new run.
 */
#include "backup/context/RunState.h"

#include <cmath>

namespace kv {

TInteractionValues InteractionValues(TInteraction InterAct, int windowWaitTime)
{
    TInteractionValues v;
    switch (InterAct) {
    case iaDelay: v.WaitTime = windowWaitTime; break;
    case iaErrorPrompt: v.WaitTime = windowWaitTime + 4096; break;
    case iaQuiet: v.WaitTime = -1; break;
    case iaQuietError: v.WaitTime = -2; break;
    case iaPrompt:
    case iaNone: v.WaitTime = 0; break;
    }
    v.Prompt = InterAct == iaPrompt || InterAct == iaErrorPrompt;
    // iaQuietError is the one mode where the two flags differ: no general questions, but medium
    // prompts.
    v.ErrPrompt = v.Prompt || InterAct == iaQuietError;
    return v;
}

void TBackupRunState::Start(TInteraction InterAct, int windowWaitTime, TDateTime now, int TimeOutMax)
{
    *this = TBackupRunState();
    // The reset comes first, so anything set on the state before Start is lost.
    const TInteractionValues v = InteractionValues(InterAct, windowWaitTime);
    WaitTime = v.WaitTime;
    Prompt = v.Prompt;
    ErrPrompt = v.ErrPrompt;
    StartTime = now;
    // Dropping the fraction leaves midnight of the start day: 45000.75 becomes 45000.
    Heute = std::floor(now);
    SavedSuspTime = now;
    TimeOutCount = TimeOutMax;
}

} // namespace kv
