/*
 * Stops the process at the point the environment names, which is read once, at the first call.
 */
#include "platform/TestHold.h"

#include <QByteArray>
#include <QtGlobal>

#include <csignal>

namespace kv::sys {

void HoldForTest(const char *APoint)
{
    static const QByteArray wanted = qgetenv("KV_TEST_HOLD");
    if (!wanted.isEmpty() && wanted == APoint)
        (void)::raise(SIGSTOP);
}

} // namespace kv::sys
