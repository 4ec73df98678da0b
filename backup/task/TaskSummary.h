#pragma once
// The summary of a backup task that the main window shows beside its task list: the enabled
// source folders of the task file, one a line (a folder on a named volume as its volume path),
// then the totals of the last scan.
#include <QString>

namespace kv {

class TMemIniFile;

// "No directory specified!" for a task without folders or a file that cannot be read.
[[nodiscard]] QString TaskSummaryText(const TMemIniFile &TaskIni);
[[nodiscard]] QString TaskSummaryText(const QString &TaskFile);

} // namespace kv
