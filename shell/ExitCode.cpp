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

} // namespace kv
