/*
 * Compares a file's time with a reference time; kind 3 covers 86400 seconds, so ARefTime + 86400
 * is already outside.
 */
#include "restore/common/FileAge.h"

namespace kv {

bool CheckFileAge(int AAgeType, qint64 AFileTime, qint64 ARefTime)
{
    constexpr qint64 Day = 86400;
    switch (AAgeType) {
    case 0:
        return true;
    case 1:
        return AFileTime < ARefTime;
    case 2:
        return AFileTime >= ARefTime;
    case 3:
        return AFileTime >= ARefTime && AFileTime < ARefTime + Day;
    default:
        return false;
    }
}

} // namespace kv
