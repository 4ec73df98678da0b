#pragma once
// The info panel of the backup page as a pure function of a task file: what the panel shows for
// the selected task (texts, images, colours, the destination state, the schedules that use it),
// and the writes the panel makes into the task file (the description and the log settings).
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace kv {

class TAutoTaskList;

// Destination states of the destination line.
enum TDestState { dsLocal = 0, dsServer = 1, dsNotAvailable = 2 };

// The destination line's colour (RGB) by state and style; the colour without a task is
// NoTaskHintColour.
[[nodiscard]] quint32 DestHintColour(int AState, bool ADark);
inline constexpr quint32 NoTaskHintColour = 0x008000;

// Method image of the panel.
enum TMethodImage { miHidden = -1, miEncrypt = 0, miCompress = 1, miEncryptCompress = 2 };

struct TTaskInfo {
    bool Result = false;    // the task file exists and was read
    bool ReadError = false; // it exists but could not be read
    QString TaskFile;       // CurrentTask: expanded, absolute, with extension
    QString Name;           // file name without extension, or "Error reading backup task!"
    QString Note;           // the description with its double quotes
    QStringList NoteLines;  // one comma field a line
    int MethodImage = miHidden;
    QString MethodHint;
    bool ShowSec = false, ShowMail = false, ShowExec = false, ShowUser = false;
    int SchedIndex = -1;    // scheduled task that runs this one, -1 none
    bool FtpBackup = false;
    QString Destination;    // edBuDest
    int DestTag = 0;        // 0 folder, 1 zip in a folder, 2 FTP
    QString DestHint;       // "Destination: ..." text hint
    int LogMode = -1;       // CurrentLogMode
    QString HintText;       // the destination line
    int DestState = dsLocal;
    quint32 HintColour = NoTaskHintColour;
    bool WaitForVolume = false; // a free-space query on VolumePath should follow
    QString VolumePath;
    QString SummaryHint;    // hint of edBuDest and laBuMethod
    QString LogText;        // paTaskLog
    QString MethodText;     // laBuMethod
    QString SyncText;       // laBuSync
    QString LastBackupText; // laLastBuTime
    bool LastFailed = false; // red when set, else blue
    QString LastHint;
    QString LogHint;        // hint of the log button
    QString LogFile;        // the task's log file
    QStringList Schedules;  // lbTimeSched; empty list means "no schedule" (list disabled)
    QList<int> ScheduleSlots;
};

// What the panel needs besides the task file. Missing functions are treated as "nothing".
struct TTaskInfoContext {
    const TAutoTaskList *Slots = nullptr;
    bool Dark = false;
    // The index of the scheduled task that runs the task file; -1 when none.
    std::function<int(const QString &)> SchedIndex;
    // The destination description and its state (GetDestinationInfo by default).
    std::function<QString(const QString &, int &)> DestinationInfo;
};

// Fills the record for ATaskFile (a list entry or a full path; empty: no task).
[[nodiscard]] TTaskInfo ReadTaskInfo(const QString &ATaskFile, const TTaskInfoContext &AContext);

// "Backup destination on server (<free> free of <total>)" or "(not connected)".
[[nodiscard]] QString ServerSpaceText(bool ASuccess, qint64 AFree, qint64 ATotal);
// The line of lbTimeSched when no slot runs the task.
[[nodiscard]] QString NoScheduleText();

// Writes Note (double quotes stored as "#") into section Global of the task file; other keys
// stay. Empty on success, else the error text (the file is unchanged then).
[[nodiscard]] QString WriteTaskNote(const QString &ATaskFile, const QString &ANote);
// Writes LogFile and LogName; the bits of the stored LogFile outside AOwnedBits stay as they were.
[[nodiscard]] QString WriteTaskLog(const QString &ATaskFile, int ALogMode, int AOwnedBits, const QString &ALogName);
// The log-mode bits the log settings dialog edits: mode, warnings, print, error summary, delete.
inline constexpr int TaskLogDialogBits = 0x03 | 0x04 | 0x40 | 0x80 | 0x100;

} // namespace kv
