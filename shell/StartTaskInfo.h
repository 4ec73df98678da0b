#pragma once
// What the start dialog (TStartDialog) shows for a backup task file: the note, the icons of
// mode, external programs, security copies, mail, scheduler and automatic backup, and the
// destination, method, backup mode and last backup. Read afresh for each call; every key lies in
// the task file's section "Global".
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kv {

class TMemIniFile;

// The note's lines: "#" read as a double quote, then the comma text the description dialog writes
// (a quoted item runs to its closing quote, a doubled quote inside stands for one; a bare item
// holds no blank; a comma at the very end adds an empty line). A note that is not such comma text
// is one line as written, blanks and commas included.
[[nodiscard]] QStringList NoteLines(const QString &StoredNote);

enum class TModeIcon { None, Crypt, Compress, CompCrypt };

// An automatic-backup slot that runs the task.
struct TAutoSlotInfo {
    int Index = -1;
    bool Active = false;
    QString Schedule; // description of its schedule; may be empty
};
// Finds the slot that runs a task; nullopt when none.
using TAutoSlotLookup = std::function<std::optional<TAutoSlotInfo>(const QString &TaskName)>;
// Scheduled tasks of the system scheduler that run the task.
using TSchedLookup = std::function<bool(const QString &TaskName)>;

// The slot in the program ini file IniName: the first section "AutoTask" + n, n below "TaskCount"
// of section "Config" and below 16, whose "Name" equals TaskName ignoring case; active when its
// "Mode" is not 0. Nothing without the file or with a count of 0 or less.
[[nodiscard]] std::optional<TAutoSlotInfo> FindAutoTaskSlot(const QString &IniName, const QString &TaskName);

struct TStartTaskInfo {
    bool Exists = false;
    QStringList Note;
    TModeIcon Mode = TModeIcon::None;
    QString ModeHint;
    bool Exec = false;   // programs before or after the run (bit 0x2000 of PreWait or PostWait)
    bool Sched = false;  // run by the system scheduler
    bool Sec = false;    // security copies
    bool Mail = false;   // mail after the backup
    std::optional<TAutoSlotInfo> Auto;
    QString AutoHint;    // "Time schedule for backup: " + schedule
    QString Destination;
    QString DestinationHint;
    QString Method;      // "Method: " + the layout
    QString BackupMode;
    QString LastBackup;  // "Last backed up: " + the stored text, or empty
};

// Reads TaskName. Lookups may be empty (then those icons stay hidden).
[[nodiscard]] TStartTaskInfo ReadStartTaskInfo(const QString &TaskName, const TAutoSlotLookup &AutoLookup,
                                               const TSchedLookup &SchedLookup = {});

} // namespace kv
