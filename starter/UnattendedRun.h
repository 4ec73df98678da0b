#pragma once
// The unattended run ("force", CheckForce): the named groups one after the other, a block in the
// starter log, the error mail, and the end action (log off, shut down, restart, suspend).
//
// Linux mapping: the starter log is UTF-8 (0600). "term" ends the programs the X window manager
// lists (ProgramTermination), with a log line for each window asked to close and each signal
// sent; a Wayland session or a start without a display has no such list, so there it ends
// nothing and the log says so as a warning, not as an error of the run. Where
// no one can answer (no display, no terminal) a group that needs a password prompt fails at once,
// and "prompt" runs as "Only backup" with a log line. Exit code: 0 without errors, 4 with errors,
// 5 when cancelled.
//
// A starter that is killed cannot finish its block, so the block is written as the run goes:
// its start at once, what led up to each start of the main program before that start, the rest
// at the end. A run marker beside the log ("KvStarter-<pid>.run", 0600, held locked while the
// run lasts) outlives a killed run; the next unattended run reports it as an error of its own
// with its start time and process. Markers of other accounts are never read: in a folder others
// may add files to, markers go to the private runtime folder ($XDG_RUNTIME_DIR) when there is
// one, and only a marker that is the user's alone counts wherever it lies.
#include "platform/LockMarker.h"
#include "starter/GroupRun.h"
#include "starter/ProgramTermination.h"
#include "starter/StarterCommandLine.h"
#include "starter/StarterSettings.h"

#include <QDateTime>

#include <functional>

namespace kv {
class TmMailer;
}

namespace kv::starter {

enum : int {
    ecNoErrors = 0,
    ecErrors = 4,
    ecCancelled = 5,
};

struct TUnattendedEnvironment {
    QString KvPath;        // the main program; empty when not found
    QString Header;        // first line of a block: name, bitness and version
    QString ProgVersName;  // "User-Agent" of the mail
    QString LogDir;        // folder of the SMTP communication log
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };
    // Whether anyone can answer a question (a display or a terminal).
    bool CanAsk = false;
    int LogRetryPause = 2000;  // ms after a failed opening of the log
    // Where other programs' windows are listed for "term".
    QString Display = qEnvironmentVariable("DISPLAY");
    bool Wayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    TTerminationWaits TermWaits;
};

class TUnattendedRun
{
public:
    TUnattendedRun(TStarterOptions &AOptions, TStarterSettings &ASettings, const TStarterFiles &AFiles,
                   const TUnattendedEnvironment &AEnv, TLogonLauncher &ALauncher, TmMailer &AMailer);

    // True when started with "force" (whatever happened then); False for an interactive start.
    bool CheckForce();
    [[nodiscard]] int ExitCode() const { return m_exitCode; }
    [[nodiscard]] const QStringList &LogList() const { return m_run.LogList; }
    [[nodiscard]] int ErrCount() const { return m_run.ErrCount; }

private:
    bool askAction();
    void terminatePrograms();
    void runGroups();
    void addEndLines();
    void sendMail();
    [[nodiscard]] QString markerFolder() const;
    void reportBrokenRuns();
    void markRun();
    void writeLog(bool AEndOfBlock);
    void endAction();
    void reportErrorsOnConsole() const;
    void logError(const QString &AText);
    [[nodiscard]] QString timeText() const;

    TStarterOptions &m_options;
    TStarterSettings &m_settings;
    const TStarterFiles &m_files;
    TUnattendedEnvironment m_env;
    TmMailer &m_mailer;
    TGroupRun m_run;
    qsizetype m_written = 0;  // lines of the block in the log
    bool m_logOpened = false;
    sys::LockMarker m_marker;
    QString m_markerDir;
    QString m_markerName;
    QString m_mailFailure;  // the log line of an error mail that was not sent
    bool m_cancelled = false;
    int m_exitCode = ecNoErrors;
};

// The date and time of the log lines in the locale's short date and a 24-hour time.
[[nodiscard]] QString StarterTimeText(const QDateTime &ATime);

// Appends ALines, and with AEndOfBlock an empty line, to AFileName (UTF-8, created 0600). False
// when it cannot.
bool AppendStarterLog(const QString &AFileName, const QStringList &ALines, bool AEndOfBlock = true);

} // namespace kv::starter
