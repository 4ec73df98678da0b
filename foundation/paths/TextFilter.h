#pragma once
// The include/exclude filter that decides which file names, folder names or other texts take
// part in a run: either a list of wildcard masks or one regular expression (PCRE2 syntax).
//
// Mask list: entries separated by Separator() ("|" by default); empty entries are ignored. A "+"
// in front of the whole list means every entry must match (all-mode), otherwise one is enough
// (any-mode). A "!" in front of an entry negates it. Masks follow FileMatchesMask and always
// compare case-insensitively. In a file filter an entry without extension is stored with ".*"
// appended ("readme" means "readme.*", "*" means "*.*"), and a name without extension is tested
// with a "." appended, so "readme.*" and "*.*" match "readme" and "*." selects exactly the names
// without extension.
//
// The filter text is checked when it is set; an invalid one raises EFilterError (declared with
// the path routines) after the filter has been put back into its match-everything state.
#include "foundation/paths/PathUtils.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace kv {

enum TFilterMode : std::uint8_t { fmOff, fmInclude, fmExclude };

class TTextFilter {
public:
    // A filter in mode fmOff with the mask list "*" and the separator "|". AIsFileFilter enables
    // the extension rules; AIgnoreCase makes regular expressions case-insensitive.
    TTextFilter(bool AIsFileFilter, bool AIgnoreCase);

    // Mask kind, mode fmOff, mask list "*"; the pattern stays as it was.
    void Reset();

    // Copies kind, mode, mask list, pattern and separator; the file-filter flag and the case
    // option stay those of this filter.
    void Assign(const TTextFilter &AFilter);

    // The pattern when Regular(), else the mask list.
    [[nodiscard]] QString Filter() const;

    // Sets the filter text in the current kind (set Regular first). An empty text gives the
    // match-everything text. Raises EFilterError("Illegal regular expression!") for a pattern
    // that does not compile, EFilterError("Illegal mask!") for a malformed mask; the filter
    // then holds "." or "*". RegExError() tells what was wrong with the pattern.
    void SetFilter(const QString &Value);

    [[nodiscard]] TFilterMode Mode() const { return m_mode; }
    void SetMode(TFilterMode mode) { m_mode = mode; }

    [[nodiscard]] bool Regular() const { return m_regExp; }
    void SetRegular(bool regular) { m_regExp = regular; }

    // "." when Regular(), else "*".
    [[nodiscard]] QString MatchAll() const;

    [[nodiscard]] QChar Separator() const { return m_sep; }
    void SetSeparator(QChar sep) { m_sep = sep; }

    [[nodiscard]] bool IsFileFilter() const { return m_isFileFilter; }
    [[nodiscard]] bool IgnoreCase() const { return m_ignoreCase; }

    // Whether AText takes part: always in mode fmOff; the match in fmInclude, its opposite in
    // fmExclude. Never raises.
    [[nodiscard]] bool MatchesFilter(const QString &AText) const;

    // The pattern searched anywhere in AText, whatever kind and mode. False when the search
    // fails (for example when it exceeds the match limit).
    [[nodiscard]] bool MatchRegEx(const QString &AText) const;

    // Why the last pattern given to SetFilter was refused (the PCRE2 message and the offset);
    // empty when it was accepted.
    [[nodiscard]] QString RegExError() const { return m_regExError; }

private:
    struct CompiledPattern;

    // Compiles the pattern with this filter's options; false and the reason when it fails.
    bool compile(const QString &pattern, QString *error);
    bool matchMasks(const QString &text) const;

    bool m_regExp = false;
    bool m_isFileFilter = false;
    bool m_ignoreCase = false;
    TFilterMode m_mode = fmOff;
    QString m_mask;
    QChar m_sep = u'|';
    QString m_pattern;
    QString m_regExError;
    // Compiled once per pattern and shared by copies: matching only reads it.
    std::shared_ptr<const CompiledPattern> m_compiled;
};

} // namespace kv
