#include "foundation/paths/TextFilter.h"

// QString is UTF-16, so the 16-bit library matches its data in place.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QStringList>

#include <mutex>

namespace kv {

namespace {

const QString regExpError = QStringLiteral("Illegal regular expression!");
const QString maskError = QStringLiteral("Illegal mask!");
const QString probeText = QStringLiteral("xyz");

QString pcreMessage(int code)
{
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer / sizeof buffer[0]);
    if (length < 0)
        return QStringLiteral("error %1").arg(code);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), length);
}

// A "." behind the last "/": the name has an extension (possibly empty, as in "name.").
bool hasExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && dot > name.lastIndexOf(QLatin1Char('/'));
}

} // namespace

struct TTextFilter::CompiledPattern {
    pcre2_code *code = nullptr;
    mutable std::once_flag jitOnce;
    ~CompiledPattern() { pcre2_code_free(code); }
    // JIT is only an acceleration (the interpreter matches the same), made for a pattern when it
    // is first matched: a task holds filters that a run never matches, and the JIT compiler's
    // code and memory would cost every run.
    void jit() const
    {
        std::call_once(jitOnce, [this] { pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); });
    }
};

TTextFilter::TTextFilter(bool AIsFileFilter, bool AIgnoreCase)
    : m_isFileFilter(AIsFileFilter)
    , m_ignoreCase(AIgnoreCase)
{
    Reset();
    QString unused;
    compile(QStringLiteral("."), &unused);
}

void TTextFilter::Reset()
{
    m_regExp = false;
    m_mode = fmOff;
    m_mask = QStringLiteral("*");
}

void TTextFilter::Assign(const TTextFilter &AFilter)
{
    m_regExp = AFilter.m_regExp;
    m_mode = AFilter.m_mode;
    m_mask = AFilter.m_mask;
    m_sep = AFilter.m_sep;
    if (AFilter.m_ignoreCase == m_ignoreCase) {
        m_pattern = AFilter.m_pattern;
        m_compiled = AFilter.m_compiled;
        return;
    }
    // Another case option: the same pattern compiled with ours.
    QString unused;
    if (!compile(AFilter.m_pattern, &unused)) {
        m_pattern = AFilter.m_pattern;
        m_compiled.reset();
    }
}

QString TTextFilter::Filter() const
{
    return m_regExp ? m_pattern : m_mask;
}

QString TTextFilter::MatchAll() const
{
    return m_regExp ? QStringLiteral(".") : QStringLiteral("*");
}

bool TTextFilter::compile(const QString &pattern, QString *error)
{
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (m_ignoreCase)
        options |= PCRE2_CASELESS;
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()), PCRE2_SIZE(pattern.size()),
                                     options, &errorCode, &errorOffset, nullptr);
    if (!code) {
        *error = QStringLiteral("%1 at offset %2").arg(pcreMessage(errorCode)).arg(qulonglong(errorOffset));
        return false;
    }
    auto compiled = std::make_shared<CompiledPattern>();
    compiled->code = code;
    m_compiled = std::move(compiled);
    m_pattern = pattern;
    return true;
}

void TTextFilter::SetFilter(const QString &Value)
{
    if (m_regExp) {
        m_regExError.clear();
        const QString pattern = Value.isEmpty() ? MatchAll() : Value;
        QString error;
        if (compile(pattern, &error)) {
            // The trial search catches what only shows when matching.
            pcre2_match_data *data = pcre2_match_data_create_from_pattern(m_compiled->code, nullptr);
            const int rc = pcre2_match(m_compiled->code, reinterpret_cast<PCRE2_SPTR>(probeText.utf16()),
                                       PCRE2_SIZE(probeText.size()), 0, 0, data, nullptr);
            pcre2_match_data_free(data);
            if (rc >= 0 || rc == PCRE2_ERROR_NOMATCH)
                return;
            error = pcreMessage(rc);
        }
        m_regExError = error;
        QString unused;
        compile(MatchAll(), &unused);
        throw EFilterError(regExpError);
    }

    if (Value.isEmpty()) {
        m_mask = MatchAll();
        return;
    }
    QString list = Value;
    if (m_isFileFilter) {
        // "readme" means "readme.*". The all-mode "+" belongs to the list, not to its first
        // entry, and empty entries stay empty (a ".*" there would select hidden files).
        const bool allMode = list.startsWith(QLatin1Char('+'));
        QStringList entries = list.mid(allMode ? 1 : 0).split(m_sep);
        for (QString &entry : entries) {
            const bool negated = entry.startsWith(QLatin1Char('!'));
            const QString mask = negated ? entry.mid(1) : entry;
            if (!mask.isEmpty() && !hasExtension(mask))
                entry += QStringLiteral(".*");
        }
        list = (allMode ? QStringLiteral("+") : QString()) + entries.join(m_sep);
    }
    try {
        for (const QString &entry : list.split(m_sep)) {
            if (!entry.isEmpty())
                (void)FileMatchesMask(entry, probeText);
        }
    } catch (const EFilterError &) {
        m_mask = MatchAll();
        throw EFilterError(maskError);
    }
    m_mask = list;
}

bool TTextFilter::MatchRegEx(const QString &AText) const
{
    if (!m_compiled)
        return false;
    m_compiled->jit();
    pcre2_match_data *data = pcre2_match_data_create_from_pattern(m_compiled->code, nullptr);
    if (!data)
        return false;
    const int rc = pcre2_match(m_compiled->code, reinterpret_cast<PCRE2_SPTR>(AText.utf16()),
                               PCRE2_SIZE(AText.size()), 0, 0, data, nullptr);
    pcre2_match_data_free(data);
    return rc >= 0;
}

bool TTextFilter::matchMasks(const QString &text) const
{
    QString list = m_mask;
    const bool allMode = list.startsWith(QLatin1Char('+'));
    if (allMode)
        list.remove(0, 1);
    // A name without extension is tested with a "." appended, so that "readme.*", "*.*" and "*."
    // match it as the stored form of "readme", "*" and "names without extension" intend.
    const QString tested = m_isFileFilter && !hasExtension(text) ? text + QLatin1Char('.') : text;
    bool anyEntry = false;
    for (QString entry : list.split(m_sep)) {
        if (entry.isEmpty())
            continue;
        anyEntry = true;
        const bool negated = entry.startsWith(QLatin1Char('!'));
        if (negated)
            entry.remove(0, 1);
        bool outcome = false;
        try {
            outcome = FileMatchesMask(entry, tested) != negated;
        } catch (const EFilterError &) {
            outcome = false;
        }
        if (allMode && !outcome)
            return false;
        if (!allMode && outcome)
            return true;
    }
    return allMode || !anyEntry;
}

bool TTextFilter::MatchesFilter(const QString &AText) const
{
    if (m_mode == fmOff)
        return true;
    const bool matched = m_regExp ? MatchRegEx(AText) : matchMasks(AText);
    return m_mode == fmExclude ? !matched : matched;
}

} // namespace kv

// The width chooses pcre2.h's function names for this file only.
#undef PCRE2_CODE_UNIT_WIDTH
