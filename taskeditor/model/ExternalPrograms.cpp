/*
 * Converts between the stored program record and the dialog's fields, and between a command and
 * its history entry. Wait holds the time-out in seconds together with flag bits. ErrorLevel is an
 * exit-code threshold for a program before the backup but a set of condition bits for one after
 * it, so loading and saving a record need the same AAfter. HistoryText takes quotes off, and
 * CommandFromHistory puts them back by guessing from the text.
 */
#include "taskeditor/model/ExternalPrograms.h"

#include "foundation/ini/ListUtils.h"

#include <algorithm>

namespace kv {

namespace {

// These bits share ErrorLevel with ErrorLevelIgnoreCode. A value of 5 means not if canceled and
// not if no files.
constexpr qint32 NotIfCanceledBit = 0x01;
constexpr qint32 NotIfErrorsBit = 0x02;
constexpr qint32 NotIfNoFilesBit = 0x04;

QString programQuoted(const QString &AText) { return u'"' + AText + u'"'; }

} // namespace

TExternalProg DefaultExternalProg(int AErrorLevel)
{
    return TExternalProg{QString(), AErrorLevel, 0};
}

void LoadProgramFields(const TExternalProg &AProg, bool AAfter, TProgramFields &AFields)
{
    AFields.Command = AProg.Command;
    AFields.Active = (AProg.Wait & WaitEnabled) != 0;
    AFields.ShowConsole = (AProg.Wait & WaitShowConsole) != 0;
    AFields.IgnoreTimeout = (AProg.Wait & WaitIgnoreTimeout) != 0;
    AFields.AsAdmin = (AProg.Wait & WaitAsAdmin) != 0;
    const int timeout = AProg.Wait & WaitTimeoutMask;
    AFields.LimitWait = timeout != 0;
    if (timeout != 0)
        AFields.Seconds = std::clamp(timeout, 1, 3600);
    // Only the fields of the chosen kind are filled; those of the other kind keep what the caller
    // had in them.
    if (AAfter) {
        AFields.NotIfCanceled = (AProg.ErrorLevel & NotIfCanceledBit) != 0;
        AFields.NotIfErrors = (AProg.ErrorLevel & NotIfErrorsBit) != 0;
        AFields.NotIfNoFiles = (AProg.ErrorLevel & NotIfNoFilesBit) != 0;
        AFields.IgnoreExitCode = (AProg.ErrorLevel & ErrorLevelIgnoreCode) != 0;
    } else {
        // A stored 0 loads as 1 and 300 as 255, the range that saving keeps too.
        AFields.Threshold = std::clamp(AProg.ErrorLevel, 1, 255);
    }
}

TExternalProg SaveProgramFields(const TProgramFields &AFields, bool AAfter)
{
    TExternalProg prog;
    prog.Command = AFields.Command;
    // Zero is the stored form of "no limit", so a limited wait is raised to at least 1 second;
    // otherwise it would load as unlimited.
    prog.Wait = AFields.LimitWait ? std::clamp(AFields.Seconds, 1, 3600) : 0;
    if (AFields.Active && !AFields.Command.isEmpty())
        prog.Wait |= WaitEnabled;
    // These flags are saved for an inactive program as well, so its settings are still there when
    // it is loaded again.
    if (AFields.IgnoreTimeout)
        prog.Wait |= WaitIgnoreTimeout;
    if (AFields.AsAdmin)
        prog.Wait |= WaitAsAdmin;
    if (AFields.ShowConsole)
        prog.Wait |= WaitShowConsole;
    if (AAfter)
        prog.ErrorLevel = (AFields.NotIfCanceled ? NotIfCanceledBit : 0) | (AFields.NotIfErrors ? NotIfErrorsBit : 0)
                          | (AFields.NotIfNoFiles ? NotIfNoFilesBit : 0)
                          | (AFields.IgnoreExitCode ? ErrorLevelIgnoreCode : 0);
    else
        prog.ErrorLevel = std::clamp(AFields.Threshold, 1, 255);
    return prog;
}

QString FirstCommandField(const QString &ACommand)
{
    const QString text = ACommand.trimmed();
    QString field;
    bool inQuotes = false;
    for (const QChar c : text) {
        // Quotes switch the mode and are dropped, so "/opt/my tool/run.sh" -x, with the path
        // quoted, gives /opt/my tool/run.sh. An unclosed quote takes the rest of the text.
        if (c == u'"')
            inQuotes = !inQuotes;
        else if (c == u' ' && !inQuotes)
            break;
        else
            field += c;
    }
    return field;
}

bool IsShellScript(const QString &AProgram)
{
    return AProgram.endsWith(QLatin1String(".sh"), Qt::CaseInsensitive);
}

QString QuotedProgram(const QString &AFileName)
{
    return AFileName.contains(u' ') ? programQuoted(AFileName) : AFileName;
}

QString HistoryText(const QString &ACommand)
{
    // The count keeps a command such as "/opt/a b" "c" as it is: it starts and ends with a quote
    // but holds two strings.
    if (ACommand.size() >= 2 && ACommand.startsWith(u'"') && ACommand.endsWith(u'"')
        && ACommand.count(u'"') == 2)
        return ACommand.mid(1, ACommand.size() - 2);
    return ACommand;
}

QString CommandFromHistory(const QString &AEntry, bool AAfter)
{
    // An entry with quotes is taken as already quoted, and one without a blank needs none.
    if (AEntry.contains(u'"') || !AEntry.contains(u' '))
        return AEntry;
    if (AAfter) {
        // A path whose extension holds no blank: the blank belongs to the path, not to arguments.
        const qsizetype dot = AEntry.lastIndexOf(u'.');
        const QString ext = dot < 0 ? QString() : AEntry.mid(dot + 1);
        // "/opt/my tool/run.sh" has the extension "sh" and is quoted. "/opt/run.sh -x" yields "sh
        // -x", which holds a blank, so it stays a program with arguments.
        return !ext.isEmpty() && !ext.contains(u' ') ? programQuoted(AEntry) : AEntry;
    }
    // One dot past the first character and no option sign: a program path with a blank. The
    // slash is the path delimiter here, so only "-" marks an option.
    const bool onePath = AEntry.mid(1).count(u'.') == 1 && !AEntry.contains(u'-');
    // "./my tool.sh" is quoted, as its leading dot is not counted. "/opt/run.sh -q" is left alone
    // because of the "-".
    return onePath ? programQuoted(AEntry) : AEntry;
}

QString CommandHistorySection(bool AAfter)
{
    return AAfter ? QStringLiteral("PostCommands") : QStringLiteral("PreCommands");
}

void ReadCommandHistories(const QString &AIniName, QStringList &APre, QStringList &APost)
{
    ReadHistoryFromFile(AIniName, CommandHistorySection(false), QString(), APre, QuoteCoding::HashExact);
    ReadHistoryFromFile(AIniName, CommandHistorySection(true), QString(), APost, QuoteCoding::HashExact);
}

// Sections and quote coding must stay the same as in ReadCommandHistories, or entries would not
// come back as they were saved.
void WriteCommandHistories(const QString &AIniName, const QStringList &APre, const QStringList &APost)
{
    (void)WriteHistoryToFile(AIniName, CommandHistorySection(false), QString(), SectionErase::Yes, APre,
                             QuoteCoding::HashExact);
    (void)WriteHistoryToFile(AIniName, CommandHistorySection(true), QString(), SectionErase::Yes, APost,
                             QuoteCoding::HashExact);
}

} // namespace kv
