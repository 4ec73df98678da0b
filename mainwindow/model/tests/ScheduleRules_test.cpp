#include "mainwindow/model/ScheduleRules.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace kv;

namespace {

constexpr int Wednesday = 3;

TSchedule schedule(int AStepMode, int ANumZyk, TSchedMode AMode, int AAktZyk = 1, int AFullZyk = 0, int ALastZyk = 1000)
{
    TSchedule s;
    s.StepMode = AStepMode;
    s.NumZyk = ANumZyk;
    s.SchedMode = AMode;
    s.AktZyk = AAktZyk;
    s.FullZyk = AFullZyk;
    s.LastZyk = ALastZyk;
    s.WeekZyk = 1;
    return s;
}

TEST(ScheduleRulesTest, ShowingASchedule)
{
    struct Row {
        TSchedule sched;
        int steps, max, current;
        bool currentEnabled, stepsEnabled, fullVisible;
    } rows[] = {
        // 60 daily steps: the range is set before the value
        {schedule(1, 60, smDiff, 12), 60, 366, 12, true, true, false},
        // a daily cycle of two weeks: the current step is today's weekday, greyed
        {schedule(1, 14, smDiff, 9, 2), 14, 366, Wednesday, false, true, true},
        // "2x" modes show half the stored steps
        {schedule(2, 10, smIncr2, 3), 5, 52, 3, true, true, false},
        {schedule(3, 8, smNormal, 20), 8, 52, 8, true, true, false},
        // none: all greyed, the range as created
        {schedule(0, 1, smNormal), 1, 31, 1, false, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.sched.NumZyk);
        const TScheduleDialogState s = ShowSchedule(r.sched, Wednesday);
        EXPECT_EQ(s.Steps, r.steps);
        EXPECT_EQ(s.StepsMax, r.max);
        EXPECT_EQ(s.Current, r.current);
        EXPECT_EQ(s.CurrentEnabled, r.currentEnabled);
        EXPECT_EQ(s.StepsEnabled, r.stepsEnabled);
        EXPECT_EQ(s.ModeEnabled, r.stepsEnabled);
        EXPECT_EQ(s.FullVisible, r.fullVisible);
        EXPECT_EQ(s.StepMode, r.sched.StepMode);
        EXPECT_EQ(s.Mode, r.sched.SchedMode);
        EXPECT_EQ(s.LastZyk, 1000);
    }
}

TEST(ScheduleRulesTest, ChangingTheRecurrence)
{
    struct Row {
        int from;
        TSchedMode mode;
        int to;
        int steps, max, current;
        bool currentEnabled, fullVisible, modeEnabled;
        int modeAfter;
    } rows[] = {
        {0, smNormal, 1, 7, 366, Wednesday, false, false, true, smNormal},
        {2, smDiff, 1, 7, 366, Wednesday, false, true, true, smDiff},
        {1, smIncr, 2, 4, 52, 1, true, false, true, smIncr},
        {1, smIncr, 3, 4, 52, 1, true, false, true, smIncr},
        {2, smDiff2, 0, 2, 52, 2, false, false, false, smNormal},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.to);
        TScheduleDialogState s = ShowSchedule(schedule(r.from, 4, r.mode, 2, 0, 3), Wednesday);
        RecurrenceChanged(s, r.to, Wednesday);
        EXPECT_EQ(s.Steps, r.steps);
        EXPECT_EQ(s.StepsMax, r.max);
        EXPECT_EQ(s.Current, r.current);
        EXPECT_EQ(s.CurrentEnabled, r.currentEnabled);
        EXPECT_EQ(s.FullVisible, r.fullVisible);
        EXPECT_EQ(s.ModeEnabled, r.modeEnabled);
        EXPECT_EQ(s.Mode, r.modeAfter);
        EXPECT_EQ(s.LastZyk, 1000);
        EXPECT_EQ(s.LastMode, r.to);
    }
    // The shown recurrence again changes nothing.
    TScheduleDialogState same = ShowSchedule(schedule(2, 6, smDiff, 2, 0, 3), Wednesday);
    RecurrenceChanged(same, 2, Wednesday);
    EXPECT_EQ(same.Steps, 6);
    EXPECT_EQ(same.LastZyk, 3);
}

TEST(ScheduleRulesTest, ChangingTheStepsAndTheMode)
{
    // Daily, 10 steps: a mode resets to one week, greys the current step at today.
    TScheduleDialogState daily = ShowSchedule(schedule(1, 10, smNormal, 4), Wednesday);
    EXPECT_TRUE(daily.CurrentEnabled);
    ModeChanged(daily, smIncr, Wednesday);
    EXPECT_EQ(daily.Steps, 7);
    EXPECT_EQ(daily.StepsMax, 366);
    EXPECT_FALSE(daily.CurrentEnabled);
    EXPECT_EQ(daily.Current, Wednesday);
    EXPECT_TRUE(daily.FullVisible);
    ModeChanged(daily, smNormal, Wednesday);
    EXPECT_FALSE(daily.FullVisible);
    // Daily steps: a multiple of seven follows the calendar, others count from 1.
    StepsChanged(daily, 21, Wednesday);
    EXPECT_FALSE(daily.CurrentEnabled);
    EXPECT_EQ(daily.Current, Wednesday);
    StepsChanged(daily, 9, Wednesday);
    EXPECT_TRUE(daily.CurrentEnabled);
    EXPECT_EQ(daily.Current, 1);
    StepsChanged(daily, 500, Wednesday);
    EXPECT_EQ(daily.Steps, 366);
    // Weekly: the mode leaves the steps alone.
    TScheduleDialogState weekly = ShowSchedule(schedule(2, 10, smNormal, 4), Wednesday);
    ModeChanged(weekly, smDiff, Wednesday);
    EXPECT_EQ(weekly.Steps, 10);
    EXPECT_EQ(weekly.Current, 4);
    EXPECT_TRUE(weekly.CurrentEnabled);
    EXPECT_FALSE(weekly.FullVisible);
    StepsChanged(weekly, 14, Wednesday);
    EXPECT_TRUE(weekly.CurrentEnabled);
    EXPECT_EQ(weekly.Current, 1);
}

TEST(ScheduleRulesTest, WhatOkStores)
{
    // "Immediately" on a daily 14-step differential schedule: the cycle starts with a full backup.
    TScheduleDialogState s = ShowSchedule(schedule(1, 14, smDiff, 2, 4, 5), Wednesday);
    s.FullDay = 5;
    TSchedule out = ScheduleOnOk(s, schedule(1, 14, smDiff, 2, 4, 5), Wednesday);
    EXPECT_EQ(out.LastZyk, 0);
    EXPECT_EQ(out.WeekZyk, 0);
    EXPECT_EQ(out.AktZyk, Wednesday);
    EXPECT_EQ(out.FullZyk, 5);
    EXPECT_EQ(out.NumZyk, 14);
    // The next full-backup day after a recurrence change: the cycle has not started.
    TScheduleDialogState next = ShowSchedule(schedule(2, 4, smDiff, 2, 0, 3), Wednesday);
    RecurrenceChanged(next, 1, Wednesday);
    StepsChanged(next, 14, Wednesday);
    next.Immediate = false;
    out = ScheduleOnOk(next, schedule(2, 4, smDiff, 2, 0, 3), Wednesday);
    EXPECT_EQ(out.LastZyk, 1000);
    EXPECT_EQ(out.WeekZyk, 1); // unchanged
    EXPECT_EQ(out.StepMode, 1);
    // "2x" with 5 steps stores 10; the full day only for the daily recurrence.
    TScheduleDialogState twice = ShowSchedule(schedule(3, 4, smNormal, 2, 0, 3), Wednesday);
    ModeChanged(twice, smIncr2, Wednesday);
    StepsChanged(twice, 5, Wednesday);
    twice.FullDay = 3;
    out = ScheduleOnOk(twice, schedule(3, 4, smNormal, 2, 0, 3), Wednesday);
    EXPECT_EQ(out.NumZyk, 10);
    EXPECT_EQ(out.SchedMode, smIncr2);
    EXPECT_EQ(out.AktZyk, 1);
    EXPECT_EQ(out.FullZyk, 0);
    EXPECT_EQ(out.LastZyk, 3);
}

TEST(ScheduleRulesTest, TheStartChoiceNamesTheFullDay)
{
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(NextFullDayCaption(0), "On next Monday");
    EXPECT_EQ(NextFullDayCaption(6), "On next Sunday");
    EXPECT_EQ(FullDayNames().size(), 7);
}

} // namespace
