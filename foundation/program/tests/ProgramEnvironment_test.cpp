/*
 * Checks that the program's settings are published as snapshots: a change replaces the current
 * one, and whoever holds an older pointer keeps reading the old values. A scope object can pin a
 * snapshot for one thread, which then formats sizes and dates by it whatever is published
 * meanwhile. The threaded tests cover a reader during constant publishing and two writers at once.
 */
#include "foundation/program/ProgramEnvironment.h"

#include "foundation/program/KvTexts.h"
#include "foundation/tests/FoundationTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kv;

namespace {

// GoogleTest builds a new fixture for each test, so each one starts from the values set here.
class ProgramEnvironmentTest : public ::testing::Test
{
protected:
    kvtest::LocaleScope m_locale{QLocale(QLocale::English, QLocale::UnitedStates)};
    // The expected texts rest on these values: binary sizes give "1.46 KiB", and the two display
    // formats give "2023-03-15 12:00". In them mm is the month and nn the minute.
    kvtest::ProgramEnvironmentChange m_restore{[](TProgramEnvironment &e) {
        e.CurrentFileDateFormat = FileDateFormats[0];
        e.ProgramSettings.LogSettings.DecimalSizes = false;
        e.DateDisplayFormat = QStringLiteral("yyyy-mm-dd");
        e.ShortTimeFormat = QStringLiteral("hh:nn");
    }};
};

} // namespace

TEST_F(ProgramEnvironmentTest, PublishingReplacesTheSnapshotAndNeverChangesAPublishedOne)
{
    // Holding this pointer keeps the old snapshot alive through the three changes below.
    const TProgramEnvironmentPtr before = ProgramEnvironment();
    TKvSecCopySettings sec;
    sec.SetFileDateFormat(1);
    // 0x0407 is the Windows language identifier for German (Germany).
    SetLocaleFormats(0x0407);
    ChangeProgramEnvironment(
        [](TProgramEnvironment &e) { e.ProgramSettings.LogSettings.DecimalSizes = true; });

    EXPECT_EQ(before->CurrentFileDateFormat, FileDateFormats[0]);
    EXPECT_EQ(before->DatePickerFormat, "yyyy-MM-dd");
    EXPECT_FALSE(before->ProgramSettings.LogSettings.DecimalSizes);

    const TProgramEnvironmentPtr after = ProgramEnvironment();
    // Compares the pointers, so a snapshot changed in place would fail here.
    EXPECT_NE(after, before);
    EXPECT_EQ(after->CurrentFileDateFormat, FileDateFormats[1]);
    EXPECT_EQ(after->ProgramFormatSettings.language(), QLocale::German);
    EXPECT_EQ(after->DatePickerFormat, "dd.MM.yyyy");
    EXPECT_TRUE(after->ProgramSettings.LogSettings.DecimalSizes);
}

TEST_F(ProgramEnvironmentTest, AThreadScopeShowsItsSnapshotToThatThreadOnly)
{
    const TProgramEnvironmentPtr captured = ProgramEnvironment();
    ChangeProgramEnvironment(
        [](TProgramEnvironment &e) { e.ProgramSettings.LogSettings.DecimalSizes = true; });
    // 1500 / 1000 is 1.50 kB with decimal sizes; 1500 / 1024 is 1.46 KiB without.
    EXPECT_EQ(SizeToStr(1500), "1.50 kB");
    {
        const TProgramEnvironmentScope outer(captured);
        EXPECT_EQ(SizeToStr(1500), "1.46 KiB");
        {
            const TProgramEnvironmentScope inner(nullptr); // the published one
            EXPECT_EQ(SizeToStr(1500), "1.50 kB");
        }
        EXPECT_EQ(SizeToStr(1500), "1.46 KiB");
        std::string other;
        // Joining at once makes the write to other finish before it is read.
        std::thread([&other] { other = SizeToStr(1500).toStdString(); }).join();
        EXPECT_EQ(other, "1.50 kB") << "another thread sees the published snapshot";
    }
    EXPECT_EQ(SizeToStr(1500), "1.50 kB");
}

// A run thread keeps reading the snapshot it captured while the main thread publishes new
// settings again and again: every text the run writes follows its own settings.
TEST_F(ProgramEnvironmentTest, ARunThreadKeepsItsSettingsWhileTheProgramPublishes)
{
    const TProgramEnvironmentPtr captured = ProgramEnvironment();
    const QString size = SizeToStr(1500);
    // The number counts days from 1899-12-30, and the half is noon.
    const QString date = DateTimeToDisplayStr(45000.5);
    ASSERT_EQ(date, "2023-03-15 12:00");
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::atomic<int> reads{0};
    std::thread run([&] {
        // Must be created inside the thread, since a scope acts only on the thread that makes it.
        const TProgramEnvironmentScope scope(captured);
        started = true;
        // Reads at least 100 times, even if the publishing ends first.
        while (!stop || reads < 100) {
            const TProgramEnvironmentPtr e = ProgramEnvironment();
            if (SizeToStr(1500) != size || DateTimeToDisplayStr(45000.5) != date
                || e->CurrentFileDateFormat != FileDateFormats[0])
                ++mismatches;
            ++reads;
        }
    });
    // Waits until the scope is in place, so that publishing overlaps with the reads.
    while (!started)
        std::this_thread::yield();
    TKvSecCopySettings sec;
    for (int i = 0; i < 300; ++i) {
        // Alternates between formats 1 and 2 and never uses 0, so any format leaking into the run
        // thread counts as a mismatch.
        sec.SetFileDateFormat(1 + i % 2);
        SetLocaleFormats(i % 2 ? 0x0407 : 0x0409);
        ChangeProgramEnvironment(
            [i](TProgramEnvironment &e) { e.ProgramSettings.LogSettings.DecimalSizes = i % 2; });
    }
    // Has to come before the join, or the loop would never end.
    stop = true;
    run.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    // Confirms that the changes really were published while the run thread saw none of them.
    EXPECT_NE(ProgramEnvironment()->CurrentFileDateFormat, FileDateFormats[0]);
}

// Changes from two threads are applied one after the other: none overwrites the other's.
TEST_F(ProgramEnvironmentTest, ConcurrentChangesAreNotLost)
{
    ChangeProgramEnvironment([](TProgramEnvironment &e) {
        e.ProgramSettings.ViewSettings.AutoWaitTime = 0;
        e.ProgramSettings.StartSettings.StartupDelay = 0;
    });
    constexpr int n = 500;
    // The threads raise different fields, so an increment can only get lost if one change
    // publishes a copy taken before the other's.
    std::thread a([] {
        for (int i = 0; i < n; ++i)
            ChangeProgramEnvironment(
                [](TProgramEnvironment &e) { ++e.ProgramSettings.ViewSettings.AutoWaitTime; });
    });
    std::thread b([] {
        for (int i = 0; i < n; ++i)
            ChangeProgramEnvironment(
                [](TProgramEnvironment &e) { ++e.ProgramSettings.StartSettings.StartupDelay; });
    });
    a.join();
    b.join();
    const TProgramEnvironmentPtr e = ProgramEnvironment();
    EXPECT_EQ(e->ProgramSettings.ViewSettings.AutoWaitTime, n);
    EXPECT_EQ(e->ProgramSettings.StartSettings.StartupDelay, n);
}
