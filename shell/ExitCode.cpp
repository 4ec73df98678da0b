/*
 * Keeps the exit code of a run and derives from it, and from the end-action fields, whether the
 * end action is cancelled and which action is offered.
 */
#include "shell/ExitCode.h"

namespace kv {

quint32 NoActionBit(int ExitCode)
{
    switch (ExitCode) {
    case ecTaskNotFound: return 0x01;
    case ecDestNotFound: return 0x02;
    case ecSourceNotFound: return 0x04;
    case ecInvalidTask: return 0x08;
    case ecRunErrors: return 0x10;
    default: return 0;
    }
}

void TEndState::SetExitCode(int AExitCode, int ATaskNr)
{
    ExitCode = AExitCode;
    FailedTask = ATaskNr;
}

bool TEndState::EndActionCancelled() const
{
    return (NoActionOnError & NoActionBit(ExitCode)) != 0;
}

int TEndState::GetBuAction() const
{
    // The order is the precedence: a ban on actions beats DownTask, which beats SuspendMode.
    if (!AllowAction)
        return 0;
    if (DownTask)
        return LogOffMode == dmLogOff ? 2 : 1;
    switch (SuspendMode) {
    case smStandby: return 3;
    case smHibernate: return 4;
    default: return 0;
    }
}

} // namespace kv
