#pragma once
// Helpers shared by the backup tests. Header-only, since every test file is its own executable.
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
