#pragma once
// The silent deletion of old log files when the main window is shown (LogDelSettings with
// Auto 2).
#include "foundation/program/BuConsts.h"

#include <QDateTime>
#include <QString>

namespace kv {

// The age count as it is used: 1..999 whatever the settings file holds (a stored 0 would make the
// limit "now" and delete every log).
[[nodiscard]] int LogDelCount(const TDateSelection &ASel);
// The limit of ASel.Mode: 1 hours ×24 (days), 2 weeks, 3 months, 4 years, else the stored date.
[[nodiscard]] QDateTime LogDelLimit(const TDateSelection &ASel, const QDateTime &ANow);
// Deletes the regular files "*.log" directly in ADir last written before the limit; links and
// folders are never touched and no link is followed. Returns the number deleted; single failures
// are not reported.
// "Delete old log files ...": the date the dialog proposes for the stored mode (1 a week back,
// 2 four weeks, 4 a year, else six months), and the count in words after the folder.
[[nodiscard]] QDateTime PresetLogDelDate(const TDateSelection &ASel, const QDateTime &ANow);
[[nodiscard]] QString DeletedLogsText(const QString &ADir, int ACount);
int DeleteOldLogs(const QString &ADir, const TDateSelection &ASel, const QDateTime &ANow = QDateTime::currentDateTime());

} // namespace kv
