#pragma once
// One section of a foreign ini file (the mail client's "profiles.ini") changed in place: every
// other byte of the file stays as it was read (comments, unknown keys, other sections, line
// endings, byte-order mark, encoding). Not the suite's own ini files (foundation/ini), which are
// written whole.
#include "foundation/ini/IniFileUtils.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace kv {

using TIniValues = std::vector<std::pair<QString, QString>>;

// The ini text Text with the keys of Values set in Section: a key present (the first line of that
// name, any case) gets its new value after its "=" and keeps the rest of its line; a key missing
// is added after the section's last non-blank line; a missing section is appended. Lines end as
// the text's first line ends ("\n" for a text without line break). A key whose value is already
// the wanted one leaves its line untouched.
[[nodiscard]] QString SetIniSectionValues(const QString &Text, const QString &Section, const TIniValues &Values);

// The bytes of an ini file with SetIniSectionValues applied, written in Encoding (the encoding the
// file was read in; a byte-order mark at the start stays). Nothing when a value cannot be written
// in that encoding (a Windows-1252 file and a character it has no place for).
[[nodiscard]] std::optional<QByteArray> SetIniFileSectionValues(const QByteArray &Data, IniEncoding Encoding,
                                                                const QString &Section, const TIniValues &Values);

} // namespace kv
