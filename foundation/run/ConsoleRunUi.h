#pragma once
// The run's display and questions on a console: unattended runs, scheduled starts and runs
// without a display. On a terminal one progress line is kept up to date; otherwise plain lines
// are written, so a log collector sees a readable record: status lines that change with every
// file ("12 files copied") at most every few seconds, the last one always. Questions are answered from the
// interaction mode and never block an unattended run: only a prompting run with a terminal on
// standard input asks there.
#include "foundation/run/RunInterfaces.h"

#include <chrono>
#include <cstdio>
#include <functional>

namespace kv {

// The texts a display shows for a source type and an action ("File ", "is being copied").
QString SourceTypeText(TSourceSelection ASource);
QString ActionText(TFileAction AAction);

class TConsoleRunUi : public TRunUi {
public:
    // AOut receives the progress (normally stdout); AAskOnTerminal lets a prompting run ask
    // on the terminal instead of taking the default answers.
    explicit TConsoleRunUi(TInteraction AInteraction, std::FILE *AOut = stdout);
    ~TConsoleRunUi() override;

    void UpdateView() override;
    bool Confirm(const QString &AMsg) override;
    void ShowError(const QString &AMsg) override;
    int SelectOption(const QString &ATitle, const QString &AText, TMsgIcon AIcon,
                     const QStringList &AButtons, const QString &ACheckBox = QString()) override;
    bool InputPassword(const QString &ATitle, const QString &APrompt, bool AConfirm, int AMinLength,
                       QString &APassword) override;
    TStatusAnswer ShowStatus(TResultStatus AMode, const QString &AHint, const QString &AStatus1,
                             const QString &AStatus2, std::uint32_t AColor, int AWait) override;

    // The one-line form of a snapshot, cut to AColumns characters.
    static QString ProgressLine(const TProgressSnapshot &AState, int AColumns);

    // The clock of the plain output's pacing (tests step it by hand).
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void SetClock(Clock AClock) { m_clock = std::move(AClock); }
    // Without a terminal, a changed status line waits this long after the previous one.
    static constexpr std::chrono::seconds PlainStatusInterval{5};

protected:
    void Changed() override;

private:
    bool canAsk() const;
    void draw(bool AForce);
    void drawLive(const QByteArray &AText);
    void endLine();
    void writeLine(const QString &AText);
    void writeStatusLine(const QString &AText, std::chrono::steady_clock::time_point ANow);
    void flushPendingStatus();

    TInteraction m_interaction;
    std::FILE *m_out;
    bool m_terminal;
    std::mutex m_drawMutex;
    std::chrono::steady_clock::time_point m_lastDraw{};
    std::uint64_t m_drawnSerial = 0;
    QString m_lastStatus1, m_lastStatus2;
    // Plain output: the newest status line not written yet, and when the last one was.
    QString m_pendingStatus;
    std::chrono::steady_clock::time_point m_lastStatusLine{};
    bool m_statusLineWritten = false;
    Clock m_clock = [] { return std::chrono::steady_clock::now(); };
    int m_lineLength = 0;
};

} // namespace kv
