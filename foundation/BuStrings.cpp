/*
 * Turns string table entries and exit codes into display text through one process-wide translator,
 * looked up again on every read.
 */
#include "foundation/BuStrings.h"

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
    // Loaded once, so a concurrent reset to nullptr cannot fall between test and call.
    if (const ResStringTranslator translate = s_translator.load())
        return translate(m_source);
    return QString::fromUtf8(m_source);
}

QString ExitCodeText(int Code)
{
    using namespace BuStrings;
    static constexpr const ResString *texts[] = {
        &rsTaskNotFound, &rsDestNotFound, &rsSourceNotFound, &rsBackupErrors, &rsBackupAborted, &rsInvalidTask,
    };
    // Codes start at 1: 3 picks texts[2], rsSourceNotFound, while 0 or 7 gets rsUnexpectedError.
    const ResString &text = Code >= 1 && Code <= 6 ? *texts[Code - 1] : rsUnexpectedError;
    return text.text() + u'!';
}

} // namespace kv
