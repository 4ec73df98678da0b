#pragma once
// The run log that every run of the main program writes (backup, restore, verify, cleanup): a
// UTF-8 text file with byte order mark and CR LF line ends that grows from run to run, with a
// header per run, lines at three levels of detail, numbered error lines with detail lines, an
// error summary, an optional temporary copy of the same lines (mail report, printing) and the
// error log "KvErrors.log" for failed backup runs.
//
// Linux mapping: Windows kept a log to one writer with a deny-write share; here the log is held
// with an advisory flock(2) lock (sys::LockedFile) that every run of the suite honours, so a log
// that another run holds makes this run write to the name with "-1" (and so on) before the
// extension, as a shared log did. The event-log entry of a log that cannot be opened goes to
// syslog.
//
// Everything runs in the thread of the run; worker threads report through the run.
#include "platform/LockedFile.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

// ---- The log-mode word ----------------------------------------------------------------------
// Key "LogFile" of a task file, "Protocol" of the program settings, and the mode that the
// restore, verify and cleanup tasks pass.
inline constexpr int LogLevelMask = 0x03;      // 0 off, 1 short, 2 long, 3 verbose
inline constexpr int LogWarnings = 0x04;       // short: warnings and details; long: skipped files
inline constexpr int LogVerifyRuns = 0x08;     // program word only
inline constexpr int LogRestoreRuns = 0x10;    // program word only
inline constexpr int LogCleanupRuns = 0x20;    // program word only
inline constexpr int LogPrint = 0x40;          // print the log of the run afterwards
inline constexpr int LogErrorSummary = 0x80;   // error summary at the end (levels 2 and 3)
inline constexpr int LogNewFile = 0x100;       // delete the previous entries
inline constexpr int LogPerTask = 0x200;       // program word only: "%taskname%.log" per task
inline constexpr int LogShowErrors = 0x400;    // task word only: error list window during the run
// The bits a task word takes over from the program word.
inline constexpr int LogTaskBits = 0x47;
inline constexpr int LogLevelVerbose = 3;

// The level of a line: a log writes it when its own level is at least as detailed. Warning: a
// line of a long log that a short log writes too when it takes warnings (LogWarnings). The
// numbers are those of the log-mode word (tests/PinnedNumbers_test.cpp pins them).
enum class TLogLevel : int { Short = 1, Long = 2, Verbose = 3, Warning = 2 | LogWarnings };
[[nodiscard]] constexpr int LogLevelNumber(TLogLevel Level)
{
    return static_cast<int>(Level);
}

// The program's default word: short log, verify, restore and cleanup runs logged.
inline constexpr int DefaultProgramLogMode = 57;
// A backup task's default: the program word's level, warnings and print bits.
[[nodiscard]] constexpr int DefaultTaskLogMode(int programMode) { return programMode & LogTaskBits; }
// A restore, verify or cleanup task's default: as a backup task's when the program word logs
// that kind of run (runBit LogRestoreRuns, LogVerifyRuns or LogCleanupRuns), else 0.
[[nodiscard]] constexpr int DefaultActionLogMode(int programMode, int runBit)
{
    return (programMode & runBit) ? programMode & LogTaskBits : 0;
}

// Line prefixes of the log.
inline constexpr char LogErrorPrefix[] = "  *** ";
inline constexpr char LogDetailPrefix[] = "      -> ";
inline constexpr char LogStartPrefix[] = "  ==> ";
inline constexpr char LogSummaryPrefix[] = "      => ";

// The error log in the log folder.
inline constexpr char ErrorLogName[] = "KvErrors.log";

// What the log needs from the program's settings; filled by the run's host.
struct RunLogSettings {
    QString LogDir;                 // the log folder with trailing "/" (GetLogDir)
    QString DefaultLogName;         // full name of the program's default log file
    int ProtocolSize = 1000;        // size limit in kB; 0 = none
    bool DecimalSizes = false;      // 1000 bytes per kB, else 1024
    QString MailLogPrefix = QStringLiteral("KV");
    QString TempDir;                // the program's temporary folder; empty = the system's
    QString ProductName = QStringLiteral("Kelvane");
    QString ProgramVersion = QStringLiteral("6.0.0.0");
    QString FailureCounterIni;      // the program ini file whose failure counter a failed run raises; empty = none
};

// The log settings of this program's runs: its log folder, default log, size limit, mail prefix
// and temporary folder from the program environment, and the application's version.
[[nodiscard]] RunLogSettings ProgramLogSettings();

// What the log reports to and asks of the program around it. The defaults suit a run without
// user interface that writes no event log, never prints and counts nothing.
class RunLogHost
{
public:
    virtual ~RunLogHost() = default;
    // The local clock (start lines, time stamps, rotation and temporary names).
    [[nodiscard]] virtual QDateTime currentDateTime() const { return QDateTime::currentDateTime(); }
    // Blocks for ms milliseconds (between the attempts on the error log).
    virtual void pause(int ms);
    // Interactive runs: the error box of a log that cannot be opened.
    virtual void showError(const QString &text) { Q_UNUSED(text); }
    // Unattended runs report a log that cannot be opened to the event log when this is true.
    [[nodiscard]] virtual bool writesEventLog() const { return false; }
    // The program's exit code, its text (ExitCodeText, "!" at the end), portable mode, the
    // failure counter.
    [[nodiscard]] virtual int exitCode() const { return 0; }
    [[nodiscard]] virtual QString exitCodeText(int code) const;
    [[nodiscard]] virtual bool isPortable() const { return false; }
    virtual void countFailure() {}
    // The modeless list of errors shown during a run (task option ShowErrors).
    virtual void showErrorList(const QString &description) { Q_UNUSED(description); }
    virtual void addErrorListItem(const QString &text) { Q_UNUSED(text); }
    virtual void closeErrorList() {}
    // Prints an existing text file with the program's printer settings.
    virtual void printTextFile(const QString &fileName) { Q_UNUSED(fileName); }
};

class RunLog
{
public:
    // host must outlive the log; nullptr uses a default host.
    explicit RunLog(RunLogSettings settings = {}, RunLogHost *host = nullptr);
    ~RunLog();
    RunLog(const RunLog &) = delete;
    RunLog &operator=(const RunLog &) = delete;

    [[nodiscard]] const RunLogSettings &settings() const { return m_settings; }
    void setSettings(const RunLogSettings &settings) { m_settings = settings; }

    // Opens the log for a run with the mode APm and the name ALogName (empty: the program's
    // default log; relative: below the log folder), and the temporary copy when MailLog or APm
    // has LogPrint. A "logmode:" value of the command line (CmdProtMode >= 0) overrides APm.
    // Returns 0 or the Windows code of the failure; then the run goes on without log (ActMode 0).
    [[nodiscard]] int OpenLogFile(int APm, const QString &ALogName, bool MailLog);
    // Reports a failed OpenLogFile: an error box when Prompt, else an event-log entry.
    void CheckLogError(int ErrorCode, bool Prompt);
    // The header of the run (level 1) and the operating-system line (level 2).
    void InitLog(const QString &Action);
    // The start line of the run (level 1).
    void BeginLog(const QDateTime &dt, const QString &Desc);
    void WriteToLog(int Mode, const QString &AMsg);
    void WriteToLog(TLogLevel Level, const QString &AMsg) { WriteToLog(LogLevelNumber(Level), AMsg); }
    void WriteToLog(const QString &AMsg) { WriteToLog(TLogLevel::Short, AMsg); }
    // Whether WriteToLog(Mode, ...) writes anywhere: lines that cost work to build are skipped
    // when not.
    [[nodiscard]] bool Writes(int Mode) const;
    [[nodiscard]] bool Writes(TLogLevel Level) const { return Writes(LogLevelNumber(Level)); }
    void WriteToLog() { WriteToLog(TLogLevel::Short, QString()); }
    // An error line, numbered with the group letter GMsg when the log keeps a summary, and up
    // to two detail lines. A short log without LogWarnings writes no detail lines: EMsg1 (the
    // reason) then follows AMsg on the error line, in brackets.
    void WriteErrorToLog(int Mode, const QString &GMsg, const QString &AMsg, const QString &EMsg1,
                         const QString &EMsg2);
    void WriteErrorToLog(const QString &GMsg, const QString &AMsg, const QString &EMsg1, const QString &EMsg2)
    {
        WriteErrorToLog(TLogLevel::Short, GMsg, AMsg, EMsg1, EMsg2);
    }
    // With ErrCode != 0 the detail line is "System error: " and the system message.
    void WriteErrorToLog(int Mode, const QString &GMsg, const QString &AMsg, int ErrCode);
    void WriteErrorToLog(TLogLevel Level, const QString &GMsg, const QString &AMsg, int ErrCode)
    {
        WriteErrorToLog(LogLevelNumber(Level), GMsg, AMsg, ErrCode);
    }
    void WriteErrorToLog(TLogLevel Level, const QString &GMsg, const QString &AMsg, const QString &EMsg1,
                         const QString &EMsg2)
    {
        WriteErrorToLog(LogLevelNumber(Level), GMsg, AMsg, EMsg1, EMsg2);
    }
    void WriteErrorToLog(TLogLevel Level, const QString &GMsg, const QString &AMsg)
    {
        WriteErrorToLog(LogLevelNumber(Level), GMsg, AMsg, QString(), QString());
    }
    void WriteErrorToLog(const QString &GMsg, const QString &AMsg, int ErrCode)
    {
        WriteErrorToLog(TLogLevel::Short, GMsg, AMsg, ErrCode);
    }
    void WriteErrorToLog(int Mode, const QString &GMsg, const QString &AMsg)
    {
        WriteErrorToLog(Mode, GMsg, AMsg, QString(), QString());
    }
    void WriteErrorToLog(const QString &GMsg, const QString &AMsg)
    {
        WriteErrorToLog(TLogLevel::Short, GMsg, AMsg, QString(), QString());
    }
    // The summary of the numbered errors (at most 100 entries).
    void WriteErrorSummary();
    // Flush, close, or reopen for appending the log file, each only when the log's level is at
    // least Mode. Between ReleaseLogFile and ReopenLogFile lines are lost.
    void FlushLogFile(int Mode);
    void ReleaseLogFile(int Mode);
    void ReopenLogFile(int Mode);
    void FlushLogFile(TLogLevel Level) { FlushLogFile(LogLevelNumber(Level)); }
    void ReleaseLogFile(TLogLevel Level) { ReleaseLogFile(LogLevelNumber(Level)); }
    void ReopenLogFile(TLogLevel Level) { ReopenLogFile(LogLevelNumber(Level)); }
    [[nodiscard]] int CurrentLogMode() const { return ActMode & LogLevelMask; }
    // A log is open; its level is Level, or at least Level.
    [[nodiscard]] bool Logging() const { return CurrentLogMode() != 0; }
    [[nodiscard]] bool LevelIs(TLogLevel Level) const { return CurrentLogMode() == LogLevelNumber(Level); }
    [[nodiscard]] bool LevelAtLeast(TLogLevel Level) const { return CurrentLogMode() >= LogLevelNumber(Level); }
    // Closes the temporary copy (the mail report attaches it); later lines reach the log only.
    // The file stays until CloseLogFile.
    void CloseTempCopy();
    // Ends the run's log; ErrorLog (backup runs): a failed run also goes to "KvErrors.log".
    void CloseLogFile(bool ErrorLog);

    // The text "System error: %s" filled with the system message of code.
    [[nodiscard]] static QString SystemErrorText(int code);

    // ---- State of the log ----
    int ActMode = 0;            // level and LogWarnings of the mode in force; 0 = no log open
    int TempMode = 0;           // mode of the temporary copy
    bool TempProt = false;      // the temporary copy is open
    bool ErrorSummary = false;  // LogErrorSummary of the mode in force
    bool ShowErrors = false;    // set by the run: errors also go to the error list window
    bool LogTime = false;       // verbose lines get a time stamp (set by the run per folder)
    QString LastLogFile;
    QString LastError;          // the last error line of level 1, without its prefix
    QString FirstError;         // the first numbered error of the run (since BeginLog), its cause included
    QString TempLogName;
    QString LogHeader;
    QString LogBegin;
    QString LogInfo;            // an extra line of the run, repeated in the error log
    // What failed, when the exit code's meaning would say something else (a destination that is
    // there but in use or not writable): the error log writes it in place of that meaning.
    QString ExitReason;
    std::optional<QStringList> LogErrorList;
    int CmdProtMode = -1;       // "logmode:" of the command line; -1 when not given
    int TaskProtMode = 0;       // the loaded backup task's own log word (printing)

private:
    [[nodiscard]] int openLog(int mode, bool fresh, const QString &logName);
    [[nodiscard]] int openTempCopy();
    void writeLine(sys::LockedFile &file, const QString &line);
    void writeErrorLog();
    [[nodiscard]] QString timeStamped(const QString &line) const;

    RunLogSettings m_settings;
    RunLogHost *m_host;
    RunLogHost m_defaultHost;
    sys::LockedFile m_log;
    sys::LockedFile m_temp;
    bool m_errorListShown = false;
};

} // namespace kv
