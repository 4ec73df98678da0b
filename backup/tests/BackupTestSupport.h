#pragma once
// Helpers shared by the backup tests. Header-only, since every test file is its own executable.
#include "backup/context/RunLog.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

// Skips the current test when a peer tool is missing, or fails it when KV_REQUIRE_PEERS=1 asks
// for every peer.
#define KV_REQUIRE_TOOL(tool)                                                                     \
    do {                                                                                          \
        if (!kvtest::haveTool(QStringLiteral(tool))) {                                            \
            if (qEnvironmentVariableIntValue("KV_REQUIRE_PEERS") == 1)                            \
                FAIL() << "peer tool missing: " << tool;                                          \
            GTEST_SKIP() << "peer tool missing: " << tool;                                        \
        }                                                                                         \
    } while (false)

namespace kvtest {

// Closes the log and returns its lines without the byte order mark and the trailing empty lines.
inline QStringList closeAndReadLog(kv::RunLog &log)
{
    log.CloseLogFile(false);
    QStringList lines = QString::fromUtf8(readFile(log.LastLogFile).mid(3)).split(QStringLiteral("\r\n"));
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace kvtest
