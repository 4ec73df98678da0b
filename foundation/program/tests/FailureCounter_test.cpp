#include "foundation/program/FailureCounter.h"

#include "foundation/ini/IniFileUtils.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace kv;

namespace {

// Raises from many writers at once lose none (each takes the settings lock as a program of its
// own would), and they leave the rest of the file as it was.
TEST(FailureCounterTest, RaisesFromManyWritersAtOnceAreAllCounted)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("Kelvex.ini");
    kvtest::writeFile(ini, "[Config]\r\nLeft=12\r\n[MyBackup]\r\nCount=1\r\nTask0=a.buj\r\n");
    EXPECT_EQ(ReadFailureCounter(ini), 0);
    constexpr int Writers = 8, Each = 25;
    std::vector<std::thread> writers;
    for (int w = 0; w < Writers; ++w)
        writers.emplace_back([&ini] {
            for (int i = 0; i < Each; ++i)
                EXPECT_TRUE(RaiseFailureCounter(ini));
        });
    for (std::thread &t : writers)
        t.join();
    EXPECT_EQ(ReadFailureCounter(ini), Writers * Each);
    EXPECT_EQ(ReadIniInteger(ini, "Config", "Left", 0), 12);
    EXPECT_EQ(ReadIniString(ini, "MyBackup", "Task0", {}), "a.buj");

    EXPECT_TRUE(ResetFailureCounter(ini));
    EXPECT_EQ(ReadFailureCounter(ini), 0);
    EXPECT_EQ(ReadIniInteger(ini, "Config", "Left", 0), 12);
}

// No settings file named: nothing counts, nothing is written; a missing file starts at 0.
TEST(FailureCounterTest, AMissingFileStartsAtZeroAndNoNameCountsNothing)
{
    QTemporaryDir dir;
    EXPECT_TRUE(RaiseFailureCounter({}));
    EXPECT_EQ(ReadFailureCounter({}), 0);
    const QString ini = dir.filePath("new/Kelvex.ini");
    EXPECT_EQ(ReadFailureCounter(ini), 0);
    ASSERT_TRUE(QDir().mkpath(dir.filePath("new")));
    EXPECT_TRUE(RaiseFailureCounter(ini));
    EXPECT_EQ(ReadFailureCounter(ini), 1);
}

} // namespace
