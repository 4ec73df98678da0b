#pragma once
// What the selection preview shows of a list of preview lines, without widgets: which lines the
// "Show directories" choice keeps, the columns of each shown line, the search over the shown
// lines and the summary. Lines are read from their parts, never split at "|".
#include "backup/task/FileSelection.h"

#include <QList>
#include <QString>

#include <vector>

namespace kv {

enum TPreviewOption : int {
    poExclude = 1,  // left-out folders read "not excluded"
    poNotEmpty = 2, // start with "Only not empty"
    poNoDirSel = 4, // no choice: "Only not empty"
    poShowCrTm = 8, // the time column is headed "Created"
};
using TPreviewOptions = int;

// The choice "Show directories" (its radio buttons in this order).
enum class TDirShow { All, OnlySelected, OnlyNotEmpty };

enum class TPreviewKind { File, Folder, LeftOut };

struct TPreviewRow {
    TPreviewKind Kind = TPreviewKind::File;
    QString Name, Time, Size;
};

[[nodiscard]] TDirShow InitialDirShow(TPreviewOptions AOptions);
// The line numbers shown under AShow, in order.
[[nodiscard]] QList<int> BuildPreviewIndex(const std::vector<TPreviewLine> &ALines, TDirShow AShow);
// The three columns of a line: a folder counts its files, a left-out folder says "excluded" (or
// "not excluded" with AExclude), a file its time and size.
[[nodiscard]] TPreviewRow PreviewRow(const TPreviewLine &ALine, bool AExclude);
// The search text as a mask: enclosed in "*" unless it holds "*" or "?" already.
[[nodiscard]] QString PreviewSearchMask(const QString &AText);
// The first position from AStart on in AIndex whose whole line matches AMask (case-insensitive);
// -1 when none is left (also for a mask the matcher refuses).
[[nodiscard]] int FindPreviewLine(const std::vector<TPreviewLine> &ALines, const QList<int> &AIndex,
                                  const QString &AMask, int AStart);
// "No files", "1 file totaling %s" or "%u files totaling %s".
[[nodiscard]] QString PreviewSummary(int ACount, qint64 ABytes);

} // namespace kv
