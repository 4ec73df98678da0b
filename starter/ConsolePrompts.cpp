/*
 * Serves the dialogs of a windowless start with text: questions and messages are written to
 * standard error, and answers are read as lines from the terminal. A choice or a password is asked
 * for only if CanAsk finds a terminal on standard input, while plain messages are written in
 * either case and answered at once.
 */
#include "starter/ConsolePrompts.h"

#include "platform/Terminal.h"

#include <cstdio>

namespace kv::starter {
namespace {

void writeError(const QString &AText)
{
    std::fprintf(stderr, "%s\n", AText.toLocal8Bit().constData());
    std::fflush(stderr);
}

bool askYes(const QString &AQuestion)
{
    writeError(AQuestion + QStringLiteral(" [y/N]"));
    QString line;
    return sys::readTerminalLine(line, true) && line.trimmed().startsWith(u'y', Qt::CaseInsensitive);
}

} // namespace

bool TConsolePrompts::CanAsk()
{
    return sys::isTerminal(stdin);
}

TModalResult TConsolePrompts::showMessage(const MessageRequest &request)
{
    QString title, text;
    SplitMessageText(request.Text, title, text);
    // A message whose text part is empty writes nothing and gives mrNone; the title is not written
    // in either case.
    if (text.isEmpty())
        return mrNone;
    writeError(text);
    return MessageCancelResult(request.DlgType);
}

TModalResult TConsolePrompts::showStandardMessage(const StandardMessageRequest &request)
{
    writeError(request.Text);
    return mrOk;
}

// The buttons by number; the check box as a question of its own.
int TConsolePrompts::selectOption(const SelectRequest &request)
{
    if (!CanAsk())
        return -1;
    writeError(request.Caption);
    for (int i = 0; i < request.Buttons.size(); ++i)
        writeError(QStringLiteral("  %1  %2").arg(i + 1).arg(request.Buttons.at(i)));
    writeError(QStringLiteral("  0  ") + (request.DefaultButton.isEmpty() ? QStringLiteral("Cancel") : request.DefaultButton));
    QString line;
    if (!sys::readTerminalLine(line, true))
        return -1;
    bool ok = false;
    const int n = line.trimmed().toInt(&ok);
    // Zero, words and numbers beyond the list all cancel, so the index below stays in range.
    if (!ok || n < 1 || n > request.Buttons.size())
        return -1;
    const bool ticked = !request.Option.isEmpty() && askYes(request.Option);
    // The low bits hold the button's index from zero, and 0x100 marks the ticked box: answer 2
    // with a yes gives 1 | 0x100 = 0x101.
    return (n - 1) | (ticked ? 0x100 : 0);
}

PasswordAnswer TConsolePrompts::inputPassword(const PasswordRequest &request)
{
    PasswordAnswer answer;
    if (!CanAsk())
        return answer;
    writeError(request.Prompt + u':');
    QString line;
    if (!sys::readTerminalLine(line, false))
        return answer;
    // Set only after a line was read, so an empty line still counts as an entered password.
    answer.Result = mrOk;
    answer.Password = line;
    line.fill(u'\0');
    return answer;
}

void TConsolePrompts::showText(const TextRequest &request)
{
    writeError(request.Text);
}

} // namespace kv::starter
