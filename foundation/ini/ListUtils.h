#pragma once
// Free routines for history lists kept in plain string lists: reading and writing them as the
// ini keys <prefix>0, <prefix>1, ... and putting a new text at the top.
// The routines for combo boxes and list boxes live in ui/widgets/ListWidgetUtils.h, the
// combo box with its own history (THistoryCombo) in ui/widgets/HistoryCombo.h.
#include "foundation/ini/HListBox.h"
#include "foundation/ini/IniFileUtils.h"

#include <QString>
#include <QStringList>

namespace kv {

// The suite's default history length.
inline constexpr int HistoryLength = 50;

// QuoteCoding::Hash stores every double quote of an entry as "#" and reads every "#" back as a
// double quote (for entries that end up in quoted command lines). That form cannot hold a "#" of
// its own: QuoteCoding::HashExact writes it too and, for an entry with a "#", the exact text
// beside it (WriteHashQuoted), so every entry reads back as written.
enum class QuoteCoding { None, Hash, HashExact };

// A text under key with its double quotes as "#", as every older reader expects; a text with a
// "#" of its own is also written exactly, percent-encoded UTF-8, under key + "Text" (removed
// otherwise). ReadHashQuoted takes that exact text only while the "#" form beside it still
// matches it: an older writer that changed the text rewrote the key and left the exact one stale.
void WriteHashQuoted(TMemIniFile &ini, const QString &section, const QString &key, const QString &text);
[[nodiscard]] QString ReadHashQuoted(const TMemIniFile &ini, const QString &section, const QString &key);

// When section exists: empties list, then reads keyPrefix + 0 ... keyPrefix + (count - 1) (prefix
// "History" when empty) and appends each non-empty value not yet in list (case-insensitive).
// A missing section leaves list unchanged.
void ReadHistory(const TMemIniFile &ini, const QString &section, const QString &keyPrefix, QStringList &list,
                 int count, QuoteCoding quotes = QuoteCoding::None);
void ReadHistory(const TMemIniFile &ini, const QString &section, const QString &keyPrefix, QStringList &list,
                 QuoteCoding quotes = QuoteCoding::None);
// ReadHistory on the file; a missing file leaves list unchanged.
void ReadHistoryFromFile(const QString &fileName, const QString &section, const QString &keyPrefix,
                         QStringList &list, int count, QuoteCoding quotes = QuoteCoding::None);
void ReadHistoryFromFile(const QString &fileName, const QString &section, const QString &keyPrefix,
                         QStringList &list, QuoteCoding quotes = QuoteCoding::None);

// Erases the section when asked, then writes the first min(count, list length) lines as
// keyPrefix + i (prefix "History" when empty).
void WriteHistory(TMemIniFile &ini, const QString &section, const QString &keyPrefix, SectionErase erase,
                  const QStringList &list, int count, QuoteCoding quotes = QuoteCoding::None);
void WriteHistory(TMemIniFile &ini, const QString &section, const QString &keyPrefix, SectionErase erase,
                  const QStringList &list, QuoteCoding quotes = QuoteCoding::None);
// WriteHistory on the file, which is then saved (in the encoding it was read in; a new file as
// UTF-16LE). Returns the write error of the save.
[[nodiscard]] IniWriteError WriteHistoryToFile(const QString &fileName, const QString &section,
                                               const QString &keyPrefix, SectionErase erase,
                                               const QStringList &list, int count,
                                               QuoteCoding quotes = QuoteCoding::None);
[[nodiscard]] IniWriteError WriteHistoryToFile(const QString &fileName, const QString &section,
                                               const QString &keyPrefix, SectionErase erase,
                                               const QStringList &list, QuoteCoding quotes = QuoteCoding::None);

// Puts text at the top of list: a line equal to it (case-insensitive) moves up and takes the new
// letter case; otherwise, when list already holds maxCount or more lines, the last one is
// dropped before text is inserted. Empty text: nothing.
void AddToHistoryList(QStringList &list, const QString &text, int maxCount = HistoryLength);
// Deletes text (case-insensitive) from list when text is not empty and present.
void RemoveFromList(QStringList &list, const QString &text);

} // namespace kv
