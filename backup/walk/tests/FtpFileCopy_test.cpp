/*
 * Checks the FTP copy decision and the temporary upload names as pure functions, from tables of
 * literal values, so no server or file is needed.
 */
#include "backup/walk/FtpFileCopy.h"

#include <gtest/gtest.h>

namespace {

using kv::FtpCopyNeeded;

// Time codes: 0 no server time, 1 server copy older, 2 same time, 3 server copy newer.
TEST(FtpCopyNeeded, decidesFromModeTimeAndSize)
{
    struct Row {
        const char *name;
        // Mode 0 copies over a missing or older server time, mode 1 over a newer one too; mode 2
        // adds a size check, and mode 3 goes by size alone.
        int mode, timeCode;
        // False means packed: sizes 5 and 9 then prove no change, so mode 3 falls back to the
        // time.
        bool plain;
        // Source size 0 against remote 7 forces a copy even at the same time, where 5 against 6 in
        // mode 0 does not.
        qint64 source, remote;
        bool copy;
    } rows[] = {
        {"mode 0, no server time", 0, 0, true, 5, 5, true},
        {"mode 0, older", 0, 1, true, 5, 5, true},
        {"mode 0, same time", 0, 2, true, 5, 6, false},
        {"mode 0, newer", 0, 3, true, 5, 5, false},
        {"mode 1, newer", 1, 3, true, 5, 5, true},
        {"mode 1, same time", 1, 2, true, 5, 6, false},
        {"mode 2, same time, other size", 2, 2, true, 5, 6, true},
        {"mode 2, same time, same size", 2, 2, true, 5, 5, false},
        {"mode 2, packed, same time", 2, 2, false, 5, 9, false},
        {"mode 3, plain, other size", 3, 2, true, 5, 6, true},
        {"mode 3, plain, same size", 3, 1, true, 5, 5, false},
        {"mode 3, packed, changed time", 3, 1, false, 5, 9, true},
        {"mode 3, packed, same time", 3, 2, false, 5, 9, false},
        {"truncated source, same time", 0, 2, true, 0, 7, true},
        {"truncated source, mode 1", 1, 2, true, 0, 7, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FtpCopyNeeded(r.mode, r.timeCode, r.plain, r.source, r.remote), r.copy);
    }
}

TEST(FtpTempName, isBesideTheFinalName)
{
    EXPECT_EQ(kv::FtpTempName("a.txt"), "a.txt.kvtmp");
}

// A restore passes over what an upload (or a local run's copy on a server) left half written.
TEST(FtpTempName, isRecognisedBesideTheLocalPattern)
{
    // The bare suffix needs a name before it, and the form with a random tail counts only with a
    // leading dot.
    const struct {
        const char *name;
        bool temp;
    } rows[] = {
        {"a.txt.kvtmp", true},
        {"KV-Zip-2024.zip.kvtmp", true},
        {".a.txt.kvtmp-abc123", true},
        {".KV-Zip.kvtmp-abc123.zip", true},
        {".kvtmp", false},
        {"a.txt", false},
        {"a.kvtmp.txt", false},
        {"a.txt.kvtmp-abc123", false},
    };
    for (const auto &row : rows)
        EXPECT_EQ(kv::IsFtpTempName(QString::fromLatin1(row.name)), row.temp) << row.name;
}

} // namespace
