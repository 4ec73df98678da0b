#pragma once
// History routines for combo boxes and the selected line of a list box. The combo box's
// drop-down count is its maxVisibleItems; its style is that of SetComboStyle (HistoryCombo.h).
#include "foundation/ini/ListUtils.h"
#include "ui/widgets/HistoryCombo.h"

class QComboBox;
class QListWidget;

namespace kv {

// Reads the history (keys "History0" ...) of section into the combo's items; count < 0 means
// the combo's drop-down count. Selects item 0 when there is one; style csDropDown with more
// than one item, else csSimple. A missing file or section leaves the items unchanged.
void LoadComboHistory(const QString &fileName, const QString &section, QComboBox *combo, int count,
                      QuoteCoding quotes = QuoteCoding::None);
// Writes the combo's items (prefix "History") with WriteHistoryToFile; count < 0 means the
// drop-down count.
[[nodiscard]] IniWriteError SaveComboHistory(const QString &fileName, const QString &section, SectionErase erase,
                                             QComboBox *combo, int count, QuoteCoding quotes = QuoteCoding::None);
// AddToHistoryList on the combo's items with the drop-down count as the maximum; selects item 0
// when there is one; unless the combo is a csDropDownList, its style becomes csDropDown with
// more than one item, else csSimple.
void AddToComboHistory(QComboBox *combo, const QString &text);
// The text of the selected line; empty when none is selected.
[[nodiscard]] QString GetSelectedItemText(const QListWidget *listBox);

} // namespace kv
