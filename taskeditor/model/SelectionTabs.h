#pragma once
// What the tabs "Types" and "Files" of a source folder decide, without widgets: moving file types
// between the include and the exclude list with their counters, the gauge drawn beside a type's
// size, the attribute boxes, the size limits and the time slot.
#include "backup/task/ExtensionList.h"

#include <QList>
#include <QString>
#include <QTime>

namespace kv {

// ---- Types ------------------------------------------------------------------------------------

// The rows the two lists select after a move: an entry position (>= 0), or -row-1 for "the row at
// that position of the view, or its last row".
struct TTypeSelection {
    int IncludeItem = -1;
    int ExcludeItem = -1;
};

// Types can be moved only while no extension filter replaces the lists.
[[nodiscard]] bool TypeMovesEnabled(const TExtensionList &ADir);
// The type name shown: "<none>" for files without extension.
[[nodiscard]] QString TypeDisplayName(const QString &AName);

// Moves the entries at positions AIndices of the exclude list (AToInclude) or of the include list
// into the other one, their file and byte counts with them. AFirstRow: the view row of the first
// selected row. False (nothing changed) when moves are disabled or nothing is chosen.
bool MoveTypes(TExtensionList &ADir, bool AToInclude, QList<int> AIndices, int AFirstRow, TTypeSelection &ASelect);
// Moves every entry of the other list; its counters become 0.
bool MoveAllTypes(TExtensionList &ADir, bool AToInclude, TTypeSelection &ASelect);

// The gauge drawn before a type's size: green up to 1 MiB, else red; a yellow bar of Level
// (0-10) units, rising from the bottom on a green gauge and hanging from the top on a red one.
struct TGauge {
    bool Red = false;
    int Level = 0;
    bool operator==(const TGauge &) const = default;
};
[[nodiscard]] TGauge GaugeLevel(qint64 ASize);

// ---- Files ------------------------------------------------------------------------------------

// The mode after a click on an attribute box: AOnlyBox is the "Only" box (else "Not"), AChecked
// its new state. "Only" and "Not" of one attribute exclude each other.
[[nodiscard]] TAttrMode ClickAttrBox(TAttrMode AMode, bool AOnlyBox, bool AChecked);
// The two boxes of a mode.
[[nodiscard]] inline bool OnlyBoxChecked(TAttrMode AMode) { return AMode == amInclude; }
[[nodiscard]] inline bool NotBoxChecked(TAttrMode AMode) { return AMode == amExclude; }

// Reads the limits a size mode needs from the two edit texts: szSmaller the maximum, szLarger the
// minimum, szBetween both. 0 and ALimits updated (mode and values); 1 (minimum) or 2 (maximum)
// for an unreadable value, ALimits unchanged ("Invalid size value!").
[[nodiscard]] int ReadSizeLimits(TSizeLimits &ALimits, TSizeMode AMode, const QString &AMinText, const QString &AMaxText);
[[nodiscard]] QString SizeLimitText(qint64 ASize);

// "Today from": the time of day as the fraction of a day that DayTime stores, and back.
[[nodiscard]] double SlotDayTime(QTime ATime);
[[nodiscard]] QTime TimeOfDayTime(double ADayTime);

// The buttons that copy the previous folder's time slot or file filter: only for the second or a
// later folder, and not for a folder of single files.
[[nodiscard]] bool CopyButtonsEnabled(int AIndex, TSubDirMode AMode);
// Copies the time slot of AFrom to ATo.
void CopyTimeSlot(const TExtensionList &AFrom, TExtensionList &ATo);

} // namespace kv
