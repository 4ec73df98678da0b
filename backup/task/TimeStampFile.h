#pragma once
// The time-stamp file "$TimeStamp.kvu" that a backup run leaves in the base folder of a local
// destination: the start time of the run as an 8-byte little-endian IEEE 754 double (days since
// 1899-12-30, local time), nothing else; its last-write time is the same moment. A run that
// clears its destination reads it back so that a destination is cleared at most once a day.
#include "foundation/files/FileIo.h"
#include "foundation/files/FileTimes.h"

#include <QString>

namespace kv {

inline constexpr char TimeStampFileName[] = "$TimeStamp.kvu";

// Writes the file into Dir. A file there that cannot be deleted is left as it is and nothing is
// written; the run goes on without a message. The new file appears only when it is complete.
// Returns 0 or the Windows code of the failure (for the caller's log, if it wants one).
int WriteTimeStampFile(const QString &Dir, TDateTime Time, FileIo &io = defaultFileIo());

// The time stored in Dir's file; 0 when there is no file or it holds fewer than 8 bytes.
[[nodiscard]] TDateTime ReadTimeStampFile(const QString &Dir);

} // namespace kv
