/*
 * Writes the text log of a backup run, together with an optional temporary copy for mailing or
 * printing and a separate error log for failed runs. OpenLogFile picks and opens the files and
 * sets ActMode and TempMode, the two filters that WriteToLog applies to each line, one per file.
 * InitLog and BeginLog come after it, because opening clears the header that they fill and that
 * the error log later repeats. Errors go through WriteErrorToLog, which numbers them in
 * LogErrorList for WriteErrorSummary. CloseLogFile ends the cycle: it records the failure, closes
 * both files, prints the copy if asked and deletes it.
 */
#include "backup/context/RunLog.h"

#include "backup/context/RunTexts.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/FailureCounter.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/system/SystemInfo.h"
#include "foundation/system/WinApiUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/NativeNames.h"
#include "platform/WinErrors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace kv {

namespace {

constexpr ResString rsOperatingSystem{"Operating system: "};
constexpr ResString rsSummaryOfErrors{"Summary of errors:"};
constexpr ResString rsMoreErrors{"%u more errors"};
constexpr ResString rsContinuation{"Continuation of \"%s\""};
constexpr ResString rsLogOpenError{"Error opening log file!"};

constexpr int SummaryLimit = 100;
constexpr int ErrorLogAttempts = 2;
constexpr int ErrorLogPauseMs = 2000;
constexpr quint32 LogOpenEventId = 0xC000000D;

const QByteArray Crlf = QByteArrayLiteral("\r\n");

// A line passes the filter of mode when the mode's level reaches the line's level, or when a
// short log with the warnings bit meets a line marked as warning.
bool passes(int mode, int lineMode)
{
    if ((mode & LogLevelMask) >= (lineMode & LogLevelMask))
        return true;
    // Example: a level 1 log with the warnings bit takes a level 2 line marked as warning, but not
    // a plain level 2 line.
    return (mode & LogWarnings) && (mode & LogLevelMask) == 1 && (lineMode & LogWarnings);
}

bool logFileExists(const QString &name)
{
    // QFileInfo::exists follows links and reports false for a link whose target is gone. The
    // second test makes such a link count as a taken name too.
    return QFileInfo::exists(name) || QFileInfo(name).isSymLink();
}

// Opens an existing file (creating it with the byte order mark when missing) for appending.
int openOrCreate(sys::LockedFile &file, const QString &name)
{
    if (!logFileExists(name)) {
        if (const int err = CreateUtf8File(name))
            return err;
    }
    return file.open(name);
}

} // namespace

void RunLogHost::pause(int ms)
{
    QThread::msleep(ulong(ms));
}

QString RunLogHost::exitCodeText(int code) const
{
    return ExitCodeText(code);
}

RunLog::RunLog(RunLogSettings settings, RunLogHost *host)
    : m_settings(std::move(settings)), m_host(host ? host : &m_defaultHost)
{
}

RunLog::~RunLog()
{
    m_log.close();
    m_temp.close();
}

QString RunLog::SystemErrorText(int code)
{
    return SafeFormat(rsSystemError.text(), SystemErrorMessage(code));
}

// Returns 0 or an error code. A failure of the main log switches ActMode off and skips the
// temporary copy. A failure of the copy alone is also returned, but the main log then stays open
// and goes on receiving lines.
int RunLog::OpenLogFile(int APm, const QString &ALogName, bool MailLog)
{
    int mode = APm;
    bool fresh = (APm & LogNewFile) != 0;
    // A command-line mode replaces the task's mode with all its flags: the last digit is the new
    // mode, and a value above 10 also asks for a fresh file. So 2 appends with mode 2, and 12
    // starts a new file with mode 2.
    if (CmdProtMode >= 0) {
        mode = CmdProtMode % 10;
        fresh = CmdProtMode > 10;
    }
    ActMode = mode & (LogLevelMask | LogWarnings);
    ErrorSummary = (mode & LogErrorSummary) != 0;
    const bool wantTemp = MailLog || (mode & LogPrint);
    TempMode = 0;
    if (wantTemp) {
        TempMode = ActMode;
        // With the main log switched off the copy still gets level 1, otherwise a mail or printout
        // would lack even the short lines.
        if ((TempMode & LogLevelMask) == 0)
            TempMode |= 1;
    }

    int result = 0;
    if (ActMode & LogLevelMask) {
        result = openLog(mode, fresh, ALogName);
        if (result)
            ActMode = 0;
    } else {
        ActMode = 0;
    }

    TempProt = false;
    TempLogName.clear();
    LogHeader.clear();
    if (result == 0 && wantTemp)
        result = openTempCopy();
    // An engaged but empty list: numbering starts again at 1. CloseLogFile resets it to no list,
    // after which errors are written without a number.
    LogErrorList = QStringList();
    return result;
}

int RunLog::openLog(int mode, bool fresh, const QString &logName)
{
    Q_UNUSED(mode);
    QString name;
    if (logName.isEmpty())
        name = m_settings.DefaultLogName;
    else if (IsAbsolutePath(logName))
        name = logName;
    else
        name = m_settings.LogDir + logName;
    if (name.isEmpty())
        return ERROR_PATH_NOT_FOUND;
    // The fallback code keeps a failure from being returned as 0 when no system error was
    // recorded.
    if (!XlForceDirectories(QFileInfo(name).absolutePath()))
        return lastWinError() ? lastWinError() : int(ERROR_PATH_NOT_FOUND);

    // A log that another run holds: the next name with "-n" before the extension ".log".
    LastLogFile = name;
    // Ends either with m_log open on an existing file or with a name that is still free, m_log
    // then being closed. The suffix is added to the original name each time, which gives "-1",
    // "-2" and not "-1-2".
    for (int n = 1; logFileExists(LastLogFile); ++n) {
        if (m_log.open(LastLogFile) == 0)
            break;
        LastLogFile = InsertNameSuffixExt(name, QLatin1Char('-') + QString::number(n), QStringLiteral("log"));
    }

    // Size limit: the old entries move to a dated name. A second rotation on the same day takes
    // a running number rather than failing and letting the log grow without bound.
    QString moved;
    const qint64 unit = m_settings.DecimalSizes ? 1000 : 1024;
    // A ProtocolSize of 0 or less means no limit. A value of 500 allows 500000 bytes with decimal
    // sizes and 512000 bytes without.
    if (m_settings.ProtocolSize > 0 && QFileInfo(LastLogFile).size() > qint64(m_settings.ProtocolSize) * unit) {
        const QString dated = InsertNameSuffix(
            LastLogFile, QLatin1Char(' ') + m_host->currentDateTime().toString(QStringLiteral("yyyy-MM-dd")));
        QString target = dated;
        for (int n = 2; logFileExists(target); ++n)
            target = InsertNameSuffix(dated, QStringLiteral(" (%1)").arg(n));
        // The open handle would follow the renamed file, so it is closed and a new file is created
        // under the old name below. If the rename fails, m_log stays open and the run appends to
        // the oversized log.
        if (XlRenameFile(LastLogFile, target) == 0) {
            moved = target;
            m_log.close();
        }
    }

    if (fresh) {
        // Closed before the deletion, since lines written through the old handle would otherwise
        // go to a file that no longer has a name.
        m_log.close();
        if (const int err = XlDeleteExistingFile(LastLogFile, true))
            return err;
    }

    // Closed at this point when the name was free, after a rotation or after a fresh start;
    // otherwise the loop's handle is kept.
    if (!m_log.isOpen()) {
        if (const int err = openOrCreate(m_log, LastLogFile))
            return err;
    }
    if (!moved.isEmpty()) {
        writeLine(m_log, SafeFormat(rsContinuation.text(), moved));
        writeLine(m_log, QString());
    }
    return 0;
}

int RunLog::openTempCopy()
{
    QString dir = m_settings.TempDir;
    // A missing or uncreatable folder is no error: the system's temporary folder takes its place.
    if (dir.isEmpty() || !XlForceDirectories(dir))
        dir = QDir::tempPath();
    const QString base = AddPathDelimiter(dir) + m_settings.MailLogPrefix
                         + m_host->currentDateTime().toString(QStringLiteral(" yy-MM-dd hh-mm-ss"));
    // Created exclusively, so that two runs started in the same second never share a copy.
    static const char bom[] = {char(0xEF), char(0xBB), char(0xBF)};
    for (int n = 0;; ++n) {
        const QString name = base + (n ? QLatin1Char('-') + QString::number(n) : QString()) + QStringLiteral(".log");
        QFile file(name);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const bool ok = file.write(bom, sizeof bom) == qint64(sizeof bom);
            file.close();
            // Set before the remaining steps can fail, so that CloseLogFile also deletes a copy
            // that was only partly set up.
            TempLogName = name;
            if (!ok)
                return ERROR_WRITE_PROTECT;
            const int err = m_temp.open(name);
            TempProt = err == 0;
            return err;
        }
        // Only a taken name leads to another try, with "-1", "-2" and so on before ".log". If the
        // name is free, the folder itself is the problem and a further number would not help; the
        // bound on n ends the search in any case.
        if (!logFileExists(name) || n > 1000)
            return file.error() == QFileDevice::PermissionsError ? int(ERROR_ACCESS_DENIED)
                                                                   : int(ERROR_PATH_NOT_FOUND);
    }
}

// Zero and negative codes are ignored. With Prompt the user sees a message and nothing goes to the
// event log, which serves runs without a prompt if the host allows it.
void RunLog::CheckLogError(int ErrorCode, bool Prompt)
{
    if (ErrorCode <= 0)
        return;
    if (Prompt) {
        m_host->showError(rsLogOpenError.text() + QStringLiteral("\r\n") + SystemErrorMessage(ErrorCode)
                          + QStringLiteral("\r\n") + LastLogFile);
        return;
    }
    if (m_host->writesEventLog())
        (void)WriteEventLog(QStringLiteral("Kelvane"), EVENTLOG_ERROR_TYPE, 1, LogOpenEventId, {});
}

void RunLog::InitLog(const QString &Action)
{
    // The header lines carry no time of day, even in a verbose log.
    LogTime = false;
    // The active mode appears in brackets as two hex digits, for example [02] for level 2 without
    // further flags. The header is kept because writeErrorLog repeats it.
    LogHeader = m_settings.ProductName + QStringLiteral(" - 64-bit") + QStringLiteral(" (")
                + m_settings.ProgramVersion + QStringLiteral(") [") + SafeFormat(QStringLiteral("%.2x"), ActMode)
                + QStringLiteral("]") + QStringLiteral(" - ") + Action;
    WriteToLog(TLogLevel::Short, LogHeader);
    WriteToLog(TLogLevel::Long, QStringLiteral("  ") + rsOperatingSystem.text() + GetWindowsVersionText());
    LogInfo.clear();
    ExitReason.clear();
}

void RunLog::BeginLog(const QDateTime &dt, const QString &Desc)
{
    FirstError.clear();
    LogBegin = QLatin1String(LogStartPrefix) + rsStart.text()
               + QLocale().toString(dt.date(), QLocale::ShortFormat) + u' ' + dt.time().toString(QStringLiteral("hh:mm:ss"))
               + QStringLiteral(" - ") + Desc;
    WriteToLog(TLogLevel::Short, LogBegin);
}

// Replaces up to four leading blanks by the stamp, which has its own indent. Deeper indentation
// survives in part: of six blanks, two remain after the stamp.
QString RunLog::timeStamped(const QString &line) const
{
    int blanks = 0;
    while (blanks < 4 && blanks < line.size() && line.at(blanks) == u' ')
        ++blanks;
    return m_host->currentDateTime().toString(QStringLiteral("  hh:mm:ss.zzz:")) + u' ' + line.mid(blanks);
}

void RunLog::writeLine(sys::LockedFile &file, const QString &line)
{
    // Write errors of single lines are ignored: the run goes on. Control characters and bytes
    // that are no UTF-8 (from file names) are escaped: each line stays one line of valid text,
    // so a name can never forge a line of its own (an end block with "Status: OK").
    (void)file.write(printableText(line).toUtf8() + Crlf);
}

// Uses the same conditions as WriteToLog, so the answer tells whether a line of this mode would
// reach at least one of the two files.
bool RunLog::Writes(int Mode) const
{
    return (m_log.isOpen() && passes(ActMode, Mode)) || (TempProt && passes(TempMode, Mode));
}

void RunLog::WriteToLog(int Mode, const QString &AMsg)
{
    // Taken before the filter, so the last error is known even when no log is open. Mode must be
    // exactly 1; a level 1 line with the warnings bit is not recorded. The -1 leaves out the
    // terminating null of the prefix array.
    if (Mode == 1 && AMsg.startsWith(QLatin1String(LogErrorPrefix)))
        LastError = AMsg.mid(qsizetype(sizeof LogErrorPrefix) - 1).trimmed();
    // The main log's level decides on time stamps and flushing for both files, so the copy gets
    // the same line text as the log.
    const bool verbose = (ActMode & LogLevelMask) == LogLevelVerbose;
    const QString line = verbose && LogTime && !AMsg.isEmpty() ? timeStamped(AMsg) : AMsg;
    if (m_log.isOpen() && passes(ActMode, Mode)) {
        writeLine(m_log, line);
        if (verbose)
            (void)m_log.flush();
    }
    if (TempProt && passes(TempMode, Mode)) {
        writeLine(m_temp, line);
        if (verbose)
            (void)m_temp.flush();
    }
}

void RunLog::WriteErrorToLog(int Mode, const QString &GMsg, const QString &AMsg, const QString &EMsg1,
                             const QString &EMsg2)
{
    const int level = ActMode & LogLevelMask;
    // Also false when the main log is off and only the copy is written; the reason then joins the
    // error line there as well.
    const bool details = level > 1 || (ActMode & LogWarnings);
    // A short log drops the detail lines: the first one (the system's reason) joins the error
    // line, so that no error is logged without its cause.
    if (!details && !EMsg1.isEmpty()) {
        // Calls itself once at most, because the detail passed on is empty. EMsg2 is dropped in
        // this case.
        WriteErrorToLog(Mode, GMsg, AMsg + QStringLiteral(" (") + EMsg1 + u')', QString(), QString());
        return;
    }
    // Both ways give the same form, "text (reason)": after the call above, AMsg already contains
    // the reason.
    if (FirstError.isEmpty())
        FirstError = EMsg1.isEmpty() ? AMsg : AMsg + QStringLiteral(" (") + EMsg1 + u')';
    // An error gets a number only if the main log's level admits its line, so the summary doesn't
    // list errors that the log body left out.
    if (level > 1 && (Mode & LogLevelMask) <= level && ErrorSummary && LogErrorList) {
        const int n = int(LogErrorList->size()) + 1;
        const QString number = QLatin1Char('(') + QString::number(n) + QLatin1Char(')');
        if (ShowErrors) {
            if (!m_errorListShown) {
                m_host->showErrorList(rsSummaryOfErrors.text());
                m_errorListShown = true;
            }
            m_host->addErrorListItem(number + u' ' + AMsg);
        }
        // The third error in group "B" becomes "(3) B: text", and without a group "(3): text". The
        // list on display gets the number and text without the group.
        QString entry = number;
        if (!GMsg.isEmpty())
            entry += u' ' + GMsg;
        entry += QStringLiteral(": ") + AMsg;
        LogErrorList->append(entry);
        WriteToLog(Mode, QLatin1String(LogErrorPrefix) + entry);
    } else {
        WriteToLog(Mode, QLatin1String(LogErrorPrefix) + AMsg);
    }
    if (details) {
        if (!EMsg1.isEmpty())
            WriteToLog(Mode, QLatin1String(LogDetailPrefix) + EMsg1);
        if (!EMsg2.isEmpty())
            WriteToLog(Mode, QLatin1String(LogDetailPrefix) + EMsg2);
    }
}

void RunLog::WriteErrorToLog(int Mode, const QString &GMsg, const QString &AMsg, int ErrCode)
{
    // Code 0 means that there is no system reason, so no detail is added.
    WriteErrorToLog(Mode, GMsg, AMsg, ErrCode ? SystemErrorText(ErrCode) : QString(), QString());
}

void RunLog::WriteErrorSummary()
{
    // Happens before the early return: whatever follows the summary is unstamped, even if there
    // were no errors.
    LogTime = false;
    if (!LogErrorList || !ErrorSummary || LogErrorList->isEmpty())
        return;
    WriteToLog(TLogLevel::Long, QLatin1String(LogErrorPrefix) + rsSummaryOfErrors.text());
    const qsizetype shown = qMin<qsizetype>(LogErrorList->size(), SummaryLimit);
    for (qsizetype i = 0; i < shown; ++i)
        WriteToLog(TLogLevel::Long, QLatin1String(LogSummaryPrefix) + LogErrorList->at(i));
    // With 130 errors, 100 entries are followed by a line for 30 more.
    if (LogErrorList->size() > SummaryLimit)
        WriteToLog(TLogLevel::Long, QLatin1String(LogSummaryPrefix)
                          + SafeFormat(rsMoreErrors.text(), unsigned(LogErrorList->size() - SummaryLimit)));
}

void RunLog::FlushLogFile(int Mode)
{
    if (CurrentLogMode() >= Mode && m_log.isOpen())
        (void)m_log.flush();
}

// Until ReopenLogFile is called with a matching Mode, lines for the main log are dropped, while
// the temporary copy still receives its own.
void RunLog::ReleaseLogFile(int Mode)
{
    if (CurrentLogMode() >= Mode)
        (void)m_log.close();
}

void RunLog::ReopenLogFile(int Mode)
{
    // LastLogFile holds the name really in use, including a "-n" suffix. A failed open is not
    // reported; the main log then stays silent.
    if (CurrentLogMode() >= Mode && !m_log.isOpen() && !LastLogFile.isEmpty())
        (void)m_log.open(LastLogFile);
}

void RunLog::writeErrorLog()
{
    const QString name = m_settings.LogDir + QLatin1String(ErrorLogName);
    if (!logFileExists(name) && (!XlForceDirectories(m_settings.LogDir) || CreateUtf8File(name) != 0))
        return;
    sys::LockedFile file;
    // Another process may hold the file. Two attempts with one pause of 2 seconds between them
    // limit the delay at the end of the run; after that the entry is given up without a message.
    for (int attempt = 1; file.open(name) != 0; ++attempt) {
        if (attempt >= ErrorLogAttempts)
            return;
        m_host->pause(ErrorLogPauseMs);
    }
    writeLine(file, LogHeader);
    writeLine(file, LogBegin);
    if (!LogInfo.isEmpty())
        writeLine(file, LogInfo);
    // A recorded reason takes precedence over the general text of the exit code.
    writeLine(file, ExitReason.isEmpty() ? QLatin1String(LogErrorPrefix) + m_host->exitCodeText(m_host->exitCode())
                                         : ExitReason);
    writeLine(file, QString());
    (void)file.close();
}

// Ends writing but leaves the file and TempLogName in place, so the finished copy can still be
// read until CloseLogFile deletes it.
void RunLog::CloseTempCopy()
{
    TempProt = false;
    (void)m_temp.close();
}

void RunLog::CloseLogFile(bool ErrorLog)
{
    const int code = m_host->exitCode();
    if (ErrorLog && code != 0 && !m_host->isPortable()) {
        // Exit code 5 is not counted as a failure but still gets its entry in the error log. A
        // portable program does neither.
        if (code != 5) {
            m_host->countFailure();
            // In the file at once: a scheduled run's failure shows in a window open meanwhile.
            (void)RaiseFailureCounter(m_settings.FailureCounterIni);
        }
        writeErrorLog();
    }
    if (ActMode > 0) {
        // The blank line separates this run from the next one appended to the same file.
        WriteToLog(TLogLevel::Short, QString());
        (void)m_log.close();
    }
    ActMode = 0;
    TempMode = 0;
    TempProt = false;
    (void)m_temp.close();
    // The order matters: the copy is closed first, then printed, then deleted. The print flag is
    // read from TaskProtMode because ActMode keeps only the level and warnings bits and is already
    // 0 here.
    if ((TaskProtMode & LogPrint) && !TempLogName.isEmpty() && logFileExists(TempLogName))
        m_host->printTextFile(TempLogName);
    if (!TempLogName.isEmpty())
        QFile::remove(TempLogName);
    LogErrorList.reset();
    if (ShowErrors && m_errorListShown)
        m_host->closeErrorList();
    m_errorListShown = false;
}

RunLogSettings ProgramLogSettings()
{
    const TProgramEnvironmentPtr program = ProgramEnvironment();
    RunLogSettings settings;
    settings.LogDir = GetLogDir();
    settings.DefaultLogName = program->DefaultLogName;
    settings.ProtocolSize = program->ProgramSettings.LogSettings.LogSize;
    settings.DecimalSizes = program->ProgramSettings.LogSettings.DecimalSizes;
    settings.MailLogPrefix = program->ProgramSettings.LogSettings.MailLogPrefix;
    settings.TempDir = program->TempDir;
    settings.FailureCounterIni = program->IniName;
    // Without an application version the default of RunLogSettings stays in the header.
    if (!QCoreApplication::applicationVersion().isEmpty())
        settings.ProgramVersion = QCoreApplication::applicationVersion();
    return settings;
}

} // namespace kv
