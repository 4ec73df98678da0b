#include "platform/WinErrors.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace kv;

TEST(WinErrors, ErrnoTableGivesTheSuiteNumbers)
{
    const struct {
        int err;
        int code;
    } rows[] = {
        {0, 0},           {ENOENT, 2},     {ENOTDIR, 3},   {EACCES, 5},   {EPERM, 5},
        {EEXIST, 80},     {EINVAL, 87},    {ENOSPC, 112},  {EDQUOT, 112}, {ENOTEMPTY, 145},
        {ENAMETOOLONG, 206}, {EBUSY, 32},  {ENOTSUP, 50},  {EIO, 1117},   {ECANCELED, 1223},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.err);
        EXPECT_EQ(winErrorFromErrno(r.err), r.code);
        EXPECT_FALSE(winErrorText(r.code).isEmpty());
    }
}

TEST(WinErrors, UnknownErrnoIsNeverSuccess)
{
    EXPECT_EQ(winErrorFromErrno(EOWNERDEAD), ERROR_GEN_FAILURE);
    EXPECT_TRUE(winErrorText(99999).isEmpty());
}
