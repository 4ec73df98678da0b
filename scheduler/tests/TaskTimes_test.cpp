/*
 * These tests fix how times are converted to and from text: durations to seconds, ISO texts to
 * TDateTime, and single numbers cut from the front of a string. Duration reading tolerates odd
 * input and counts what it can't use as zero, while an impossible date raises an error. The two
 * duration directions are no exact mirror, since a value of a day or more keeps only its whole
 * days.
 */
#include "scheduler/store/TaskTimes.h"

#include <gtest/gtest.h>

using namespace kv;
using namespace kv::sched;

TEST(TaskTimes, DurationTextsReadAsSeconds)
{
    // Case doesn't matter, a missing P gives 0 and months count as 0. Once days are given the time
    // part is ignored, so "P1DT12H" is 86400.
    const struct {
        const char *text;
        quint32 seconds;
    } rows[] = {
        {"PT0S", 0},          {"PT1H30M", 5400}, {"pt90s", 90},     {"P2D", 172800}, {"P1DT12H", 86400},
        {"P1M", 0},           {"T1H", 0},        {"", 0},           {"PT1H1M1S", 3661},
        {"PT65537S", 1},      // a number above 65535 keeps its low 16 bits
        {"PT2X3H", 10800},    // an unknown letter after a number adds nothing
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(DurationToSeconds(QString::fromLatin1(row.text)), row.seconds);
    }
}

TEST(TaskTimes, SecondsWriteAsDurationTexts)
{
    // Zero becomes an empty text, not "PT0S". 86399 is the last value with a time part; 90000
    // loses its extra 3600 seconds.
    const struct {
        quint32 seconds;
        const char *text;
    } rows[] = {{0, ""},         {59, "PT59S"},  {3600, "PT1H"}, {3661, "PT1H1M1S"}, {86399, "PT23H59M59S"},
                {86400, "P1D"}, {90000, "P1D"}, {1800, "PT30M"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(SecondsToDuration(row.seconds), QString::fromLatin1(row.text));
    }
}

TEST(TaskTimes, IsoDateTimesReadWithAndWithoutZone)
{
    TDateTime expected = 0;
    ASSERT_TRUE(TryEncodeDateTime(2024, 3, 5, 7, 8, 9, 0, expected));
    // The offset is reported but not applied, so "+01:00" gives the same value as no zone. A
    // fraction also sets the flag, and its half second is not added.
    const struct {
        const char *text;
        bool zone;
    } rows[] = {{"2024-03-05T07:08:09", false}, {"2024-03-05T07:08:09Z", true}, {"2024-03-05T07:08:09+01:00", true},
                {"2024-03-05T07:08:09.5", true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        // Starting from the opposite answer proves that the call writes the flag in both cases.
        bool hasZone = !row.zone;
        EXPECT_DOUBLE_EQ(IsoStrToDateTime(QString::fromLatin1(row.text), &hasZone), expected);
        EXPECT_EQ(hasZone, row.zone);
    }
    bool hasZone = true;
    EXPECT_EQ(IsoStrToDateTime(QString(), &hasZone), 0.0);
    EXPECT_FALSE(hasZone);
    EXPECT_THROW((void)IsoStrToDateTime(QStringLiteral("2024-13-05T07:08:09")), EConvertError);
}

TEST(TaskTimes, IsoDateTimesWrittenWithTheZoneOffset)
{
    TDateTime value = 0;
    ASSERT_TRUE(TryEncodeDateTime(2024, 3, 5, 7, 8, 9, 0, value));
    EXPECT_EQ(DateTimeToIsoStr(value, false), QStringLiteral("2024-03-05T07:08:09"));
    // A value below 1 has no day part and gives an empty text.
    EXPECT_EQ(DateTimeToIsoStr(0.5, true), QString());
    EXPECT_EQ(DateTimeToIsoStrWithOffset(value, 0), QStringLiteral("2024-03-05T07:08:09Z"));
    // The offset is in seconds: -5400 is written as -01:30.
    EXPECT_EQ(DateTimeToIsoStrWithOffset(value, -90 * 60), QStringLiteral("2024-03-05T07:08:09-01:30"));
    EXPECT_EQ(DateTimeToIsoStrWithOffset(value, 2 * 3600), QStringLiteral("2024-03-05T07:08:09+02:00"));
    // The zone of the moment of the call is appended; the digits stay the local reading.
    EXPECT_TRUE(DateTimeToIsoStr(value, true).startsWith(QStringLiteral("2024-03-05T07:08:09")));
}

TEST(TaskTimes, ScanNumberSkipsSeparatorsAndConsumesTheRun)
{
    QString text = QStringLiteral("--12:x");
    EXPECT_EQ(ScanNumber(text), 12);
    EXPECT_EQ(text, QStringLiteral(":x"));
    // Without a digit the result is 0 and the rest is used up.
    EXPECT_EQ(ScanNumber(text), 0);
    EXPECT_TRUE(text.isEmpty());
}
