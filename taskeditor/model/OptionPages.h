#pragma once
// The fifteen option pages of the page "Other options" without widgets: what each page shows of
// a task (FillOptionPage) and what "Apply changes" writes back (ApplyOptionPage), with the
// refusal text and the control to focus when a page refuses its input.
#include "backup/task/BackupTaskSettings.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace kv {

enum TOptionPage : int {
    opDescription,
    opSecurity,
    opLogFile,
    opLogSettings,
    opFilenames,
    opJunctions,
    opCopySettings,
    opTimeout,
    opPriority,
    opSpeed,
    opTimestamp,
    opSkipDirs,
    opScanDirs,
    opDisplay,
    opMedia,
    OptionPageCount
};

// The list entries, in page order.
[[nodiscard]] QStringList OptionPageNames();

// What the controls of the pages show (one record for all pages; a page uses its part).
struct TOptionValues {
    QStringList Description;
    QString Password, Confirm;
    bool TaskLog = false;      // "Use following log file for current task"
    QString LogName;
    bool DeleteLog = false;
    bool DeleteLogEnabled = false;
    QString LogFolder;         // empty hides the folder line
    int LogMode = 0;           // the log mode word's bits 0-1
    bool Warning = false, Print = false, ErrorSummary = false;
    TTextChange CaseMode = tcNone;
    bool Replace = false;
    QString ReplChar;
    bool IgnoreJunctions = true, IncludeJunctions = false, IncludeEnabled = false;
    bool FollowJunctions = false, FollowEnabled = false;
    bool FtpBuffer = false;    // "Size of FTP buffer:" instead of "Size of copy buffer:"
    int BufferKiB = 0, BufferMaxKiB = 0;
    bool UseCache = true, UseCacheVisible = true;
    int Timeout = 0, TimeoutMax = 1;
    bool TimeoutMaxEnabled = false;
    int Priority = 0;          // "Normal", "Very low", "Low", "High", "Very high"
    bool ReduceLoad = false;
    int Speed = 0;
    bool Timestamp = false, SkipDirs = false, ScanDirs = false;
    bool DisplayOff = false, ErrorList = false, NoVolume = false;
};

// ALogDir: the program's log folder; ALogNameExpanded: the log name with its placeholders
// expanded (an absolute path shows no folder).
[[nodiscard]] TOptionValues FillOptionPages(const TBackupTaskSettings &ASettings, const QString &ALogDir,
                                            const QString &ALogNameExpanded);
// The buffer maximum and default of a destination kind, in KiB.
[[nodiscard]] int BufferMaxKiB(bool AFtp);
[[nodiscard]] int DefaultBufferKiB(bool AFtp, int ALocalBytes, int AFtpBytes);

struct TApplyResult {
    QString Refusal;   // empty: taken
    QString Focus;     // object name of the control to focus after a refusal
};
// Writes page APage back. ACurrentPassword asks for the current task password (empty on
// Cancel); it is called only when an existing password is to be replaced.
[[nodiscard]] TApplyResult ApplyOptionPage(int APage, const TOptionValues &AValues, TBackupTaskSettings &ASettings,
                                           const QString &ALogDir,
                                           const std::function<QString()> &ACurrentPassword = {});

// Priority list index <-> stored priority; anything else shows as "Normal".
[[nodiscard]] int PriorityIndex(TThreadPriority APriority);
[[nodiscard]] TThreadPriority PriorityOfIndex(int AIndex);

} // namespace kv
