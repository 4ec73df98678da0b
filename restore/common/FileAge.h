#pragma once
// The age filter of the restore and verify runs on one file.
#include <QtGlobal>

namespace kv {

// Whether a file of time AFileTime takes part under the age kind AAgeType against ARefTime, both
// Unix seconds in one time base: 0 every file, 1 older than ARefTime, 2 from ARefTime on, 3 on the
// day that starts at ARefTime; any other kind takes no file.
[[nodiscard]] bool CheckFileAge(int AAgeType, qint64 AFileTime, qint64 ARefTime);

} // namespace kv
