#pragma once
// Helpers of the scheduler tests: calendars compared in UTC and triggers made in one line.
#include "scheduler/store/TaskDefinition.h"

#include <QDateTime>

#include <ctime>
#include <memory>

namespace kvtest {

// Calendars are compared in UTC, so that no change of daylight saving time hides in a row. A
// test file defines one object of it before any time is read.
struct UtcZone {
    UtcZone()
    {
        qputenv("TZ", "UTC");
        tzset();
    }
};

inline std::shared_ptr<kv::sched::TriggerData> trigger(int type, const char *start)
{
    auto data = std::make_shared<kv::sched::TriggerData>();
    data->type = type;
    data->startBoundary = QString::fromLatin1(start);
    return data;
}

inline QDateTime at(const char *isoText) { return QDateTime::fromString(QString::fromLatin1(isoText), Qt::ISODate); }

} // namespace kvtest
