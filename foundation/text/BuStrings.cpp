/*
 * Translates table texts on each read through one process-wide function pointer, or returns the
 * English source while none is installed.
 */
#include "foundation/text/BuStrings.h"

#include <atomic>

namespace kv {

namespace {

std::atomic<ResStringTranslator> s_translator{nullptr};

} // namespace

void setResStringTranslator(ResStringTranslator translator)
{
    s_translator.store(translator);
}

QString ResString::text() const
{
    if (!m_source || !*m_source)
        return {};
    // Loaded once, so a concurrent reset to nullptr cannot fall between the test and the call.
    if (const ResStringTranslator translate = s_translator.load())
        return translate(m_source);
    return QString::fromUtf8(m_source);
}

} // namespace kv
