#include "backup/context/RunReporter.h"

#include "backup/context/RunTexts.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/StringUtils.h"

#include <utility>

namespace kv {

namespace {


} // namespace

void TRunReporter::Copied(TRunCounters &Counters, qint64 Bytes, bool Warning)
{
    Counters.BytesCopied += Bytes;
    ++Counters.FilesCopied;
    if (Warning)
        ++Counters.WarnCount;
}

void TRunReporter::Failed(TRunCounters &Counters, qint64 Bytes)
{
    Counters.BytesFailed += Bytes;
    ++Counters.ErrCount;
}

void TRunReporter::StatusLine(const TRunCounters &Counters)
{
    // A line per copied file is more than any display shows: at most ten a second, and the
    // one held back at the end of the folder (FlushStatusLine).
    const auto now = std::chrono::steady_clock::now();
    if (now - m_shown < std::chrono::milliseconds(100)) {
        m_held = &Counters;
        return;
    }
    m_shown = now;
    m_held = nullptr;
    QString text = FormatPlural(rsNoFilesCopied.text(), rsOneFileCopied.text(), rsFilesCopied.text(),
                                Counters.FilesCopied, true);
    if (Counters.ErrCount > 0)
        text += QStringLiteral(" - ")
                + FormatPlural(QString(), rsOneError.text(), rsErrors.text(), Counters.ErrCount, true);
    else if (Counters.WarnCount > 0)
        text += QStringLiteral(" - ")
                + FormatPlural(QString(), rsOneWarning.text(), rsWarnings.text(), Counters.WarnCount, true);
    m_ui.WriteStatus(1, text);
}

void TRunReporter::FlushStatusLine()
{
    if (const TRunCounters *counters = std::exchange(m_held, nullptr)) {
        m_shown = {};
        StatusLine(*counters);
    }
}

} // namespace kv
