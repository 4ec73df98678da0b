#include "foundation/run/ConsoleRunUi.h"

#include "platform/Terminal.h"

#include <utility>

namespace kv {

QString SourceTypeText(TSourceSelection ASource)
{
    switch (ASource) {
    case ssFile: return QStringLiteral("File ");
    case ssDir: return QStringLiteral("Directory ");
    case ssZip: return QStringLiteral("Zip archive ");
    case ssTempZip: return QStringLiteral("Temporary zip archive ");
    default: return QString();
    }
}

QString ActionText(TFileAction AAction)
{
    switch (AAction) {
    case acCopy: return QStringLiteral("is being copied");
    case acCompress: return QStringLiteral("is being compressed");
    case acUnCompress: return QStringLiteral("is being decompressed");
    case acEncrypt: return QStringLiteral("is being encrypted");
    case acDecrypt: return QStringLiteral("is being decrypted");
    case acVerify:
    case acZipVerify: return QStringLiteral("is being verified");
    case acAddVerify: return QStringLiteral(" and verified");
    case acFtpWrite: return QStringLiteral("is being written via FTP");
    case acFtpRead: return QStringLiteral("is being read via FTP");
    case acScan: return QStringLiteral("is being scanned");
    case acZipCopy:
    case acSegmentCopy: return QStringLiteral("is being added to zip archive");
    case acPrepare: return QStringLiteral("is being prepared");
    default: return QString();
    }
}

namespace {
// A terminal line is redrawn at most five times a second; plain output writes a progress line
// every ten seconds at most, besides the status lines.
constexpr auto terminalInterval = std::chrono::milliseconds(200);
constexpr auto plainInterval = std::chrono::seconds(10);
} // namespace

TConsoleRunUi::TConsoleRunUi(TInteraction AInteraction, std::FILE *AOut)
    : m_interaction(AInteraction), m_out(AOut), m_terminal(sys::isTerminal(AOut))
{
}

TConsoleRunUi::~TConsoleRunUi()
{
    std::lock_guard lock(m_drawMutex);
    flushPendingStatus();
    endLine();
}

QString TConsoleRunUi::ProgressLine(const TProgressSnapshot &AState, int AColumns)
{
    QString action = AState.ActionHint.isEmpty() ? ActionText(AState.Action) : AState.ActionHint;
    QString line = QStringLiteral("[%1%] ").arg(AState.TotalProgress, 3);
    if (!AState.TotalAmount.isEmpty())
        line += AState.TotalAmount + QLatin1Char(' ');
    if (!AState.Speed.isEmpty())
        line += AState.Speed + QLatin1Char(' ');
    if (!action.isEmpty())
        line += action + QStringLiteral(": ");
    const int room = AColumns - 1 - int(line.size());
    QString prompt = AState.Prompt;
    if (room <= 3)
        return line.left(std::max(0, AColumns - 1));
    if (prompt.size() > room)
        prompt = QStringLiteral("...") + prompt.right(room - 3);
    return line + prompt;
}

void TConsoleRunUi::writeLine(const QString &AText)
{
    flushPendingStatus();
    endLine();
    std::fputs(AText.toLocal8Bit().constData(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

void TConsoleRunUi::endLine()
{
    if (m_terminal && m_lineLength > 0) {
        std::fputc('\n', m_out);
        std::fflush(m_out);
    }
    m_lineLength = 0;
}

void TConsoleRunUi::writeStatusLine(const QString &AText, std::chrono::steady_clock::time_point ANow)
{
    // A record with one line per file says nothing more than the last of them: a newer status
    // replaces one still waiting, and whatever waits is written before any other line.
    if (m_statusLineWritten && ANow - m_lastStatusLine < PlainStatusInterval) {
        m_pendingStatus = AText;
        return;
    }
    m_pendingStatus.clear();
    writeLine(AText);
    m_lastStatusLine = ANow;
    m_statusLineWritten = true;
}

void TConsoleRunUi::flushPendingStatus()
{
    if (m_pendingStatus.isEmpty())
        return;
    const QString text = std::exchange(m_pendingStatus, QString());
    writeLine(text);
    m_lastStatusLine = m_clock();
}

void TConsoleRunUi::draw(bool AForce)
{
    // A hidden ("quiet") display still reports on the console: that is all an unattended run shows.
    std::lock_guard lock(m_drawMutex);
    const auto now = m_clock();
    // Most changes (one per file and step) fall between two draws: look before copying the state.
    const bool due = AForce || now - m_lastDraw >= (m_terminal ? terminalInterval : std::chrono::duration_cast<std::chrono::milliseconds>(plainInterval));
    if (!due && inspect([this](const TProgressSnapshot &s) {
            return s.Status1 == m_lastStatus1 && s.Status2 == m_lastStatus2;
        }))
        return;
    const TProgressSnapshot state = Snapshot();
    // Status lines are part of a plain record, paced so that a run of many files does not write
    // one per file. On a terminal they change with every file ("12 files copied"), so they take
    // the live line instead of scrolling thousands of lines by.
    for (const auto &[text, last] : {std::pair{state.Status1, &m_lastStatus1}, std::pair{state.Status2, &m_lastStatus2}}) {
        if (text != *last) {
            *last = text;
            if (text.isEmpty())
                continue;
            if (m_terminal)
                drawLive(text.left(std::max(0, sys::terminalColumns(m_out) - 1)).toLocal8Bit());
            else
                writeStatusLine(text, now);
        }
    }
    if (state.Serial == m_drawnSerial)
        return;
    if (!AForce && now - m_lastDraw < (m_terminal ? terminalInterval : std::chrono::duration_cast<std::chrono::milliseconds>(plainInterval)))
        return;
    m_lastDraw = now;
    m_drawnSerial = state.Serial;
    if (state.Prompt.isEmpty() && state.TotalProgress == 0)
        return;
    if (!m_terminal) {
        writeLine(ProgressLine(state, 200));
        return;
    }
    drawLive(ProgressLine(state, sys::terminalColumns(m_out)).toLocal8Bit());
}

void TConsoleRunUi::drawLive(const QByteArray &AText)
{
    // Carriage return, the new line, and blanks over what is left of a longer previous one (or
    // of the "^C" the terminal echoed).
    std::fputc('\r', m_out);
    std::fputs(AText.constData(), m_out);
    for (int i = int(AText.size()); i < m_lineLength; ++i)
        std::fputc(' ', m_out);
    m_lineLength = std::max(int(AText.size()), 2);
    std::fflush(m_out);
}

void TConsoleRunUi::Changed()
{
    draw(false);
}

void TConsoleRunUi::UpdateView()
{
    draw(false);
}

bool TConsoleRunUi::canAsk() const
{
    return (m_interaction == iaPrompt || m_interaction == iaErrorPrompt) && sys::isTerminal(stdin);
}

bool TConsoleRunUi::Confirm(const QString &AMsg)
{
    SetLockStatus(1);
    bool yes = false;
    {
        std::lock_guard lock(m_drawMutex);
        if (canAsk()) {
            endLine();
            std::fprintf(stderr, "%s [y/N] ", AMsg.toLocal8Bit().constData());
            QString answer;
            yes = sys::readTerminalLine(answer, true) && answer.trimmed().toLower().startsWith(QLatin1Char('y'));
        } else {
            writeLine(AMsg + QStringLiteral(" -> No"));
        }
    }
    SetLockStatus(0);
    return yes;
}

void TConsoleRunUi::ShowError(const QString &AMsg)
{
    std::lock_guard lock(m_drawMutex);
    endLine();
    std::fprintf(stderr, "%s\n", AMsg.toLocal8Bit().constData());
}

int TConsoleRunUi::SelectOption(const QString &ATitle, const QString &AText, TMsgIcon,
                                const QStringList &AButtons, const QString &)
{
    SetLockStatus(1);
    int result = -1;
    {
        std::lock_guard lock(m_drawMutex);
        endLine();
        if (canAsk()) {
            std::fprintf(stderr, "%s\n%s\n", ATitle.toLocal8Bit().constData(), AText.toLocal8Bit().constData());
            for (int i = 0; i < AButtons.size(); ++i)
                std::fprintf(stderr, "  %d) %s\n", i + 1, QString(AButtons[i]).remove(QLatin1Char('&')).toLocal8Bit().constData());
            std::fprintf(stderr, "Choice (Enter cancels): ");
            QString answer;
            bool ok = false;
            const int n = sys::readTerminalLine(answer, true) ? answer.trimmed().toInt(&ok) : 0;
            result = ok && n >= 1 && n <= AButtons.size() ? n - 1 : -1;
        } else {
            writeLine(ATitle + QStringLiteral(": ") + QString(AText).replace(QLatin1String("\r\n"), QLatin1String(" ")) + QStringLiteral(" -> Cancel"));
        }
    }
    SetLockStatus(0);
    return result;
}

bool TConsoleRunUi::InputPassword(const QString &ATitle, const QString &APrompt, bool AConfirm, int AMinLength,
                                  QString &APassword)
{
    if (!canAsk())
        return false;
    SetLockStatus(1);
    bool ok = false;
    {
        std::lock_guard lock(m_drawMutex);
        endLine();
        for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
            std::fprintf(stderr, "%s - %s: ", ATitle.toLocal8Bit().constData(), APrompt.toLocal8Bit().constData());
            QString first;
            if (!sys::readTerminalLine(first, false))
                break;
            if (first.size() < AMinLength) {
                std::fprintf(stderr, "The password must have at least %d characters.\n", AMinLength);
                continue;
            }
            if (AConfirm) {
                std::fprintf(stderr, "Repeat the password: ");
                QString second;
                if (!sys::readTerminalLine(second, false))
                    break;
                if (second != first) {
                    std::fprintf(stderr, "The passwords differ.\n");
                    continue;
                }
            }
            APassword = first;
            ok = true;
        }
    }
    SetLockStatus(0);
    return ok;
}

TStatusAnswer TConsoleRunUi::ShowStatus(TResultStatus AMode, const QString &AHint, const QString &AStatus1,
                                        const QString &AStatus2, std::uint32_t AColor, int AWait)
{
    {
        // The end line below reports these; the redraw of the base must not repeat them. A status
        // line still waiting (the last count) comes first.
        std::lock_guard lock(m_drawMutex);
        flushPendingStatus();
        m_lastStatus1 = AStatus1;
        if (!AStatus2.isEmpty())
            m_lastStatus2 = AStatus2;
    }
    const TStatusAnswer result = TRunUi::ShowStatus(AMode, AHint, AStatus1, AStatus2, AColor, AWait);
    std::lock_guard lock(m_drawMutex);
    endLine();
    QString text = AHint.isEmpty() ? QString() : AHint + QStringLiteral(": ");
    text += AStatus1;
    // A run passes a blank for "no second line".
    if (!AStatus2.trimmed().isEmpty())
        text += QStringLiteral(" - ") + AStatus2;
    writeLine(text);
    return result;
}

} // namespace kv
