#pragma once
// A loaded backup task: its settings and source folders, and the routines that move it between
// memory and its task file ("buj"): read, write, the status update after a run, the defaults of
// a new task, the counters saved around a run, and the fixed task of a mail-client profile.
//
// The task file is a UTF-16LE ini file. Sections in writing order: Unicode, Global, Ftp, Proxy,
// Mail, User, DirFilter, Dir000, Dir001, ... Booleans are "1"/"0"; dates and times in the
// folder sections and "LastBackup" are written as ISO 8601 ("yyyy-MM-dd", "HH:mm:ss") and read
// as ISO first, then in the locale's short format, so a file written under one locale loads
// under another. A task file that holds an encoded password is given mode 0600: the codec only
// obscures the password, so the file itself must not be readable by others.
//
// The editor and the drive layer take part through two small interfaces; without them a task
// reads and writes the same way, only nothing is shown.
#include "backup/task/BackupTaskSettings.h"
#include "backup/task/ExtensionList.h"
#include "backup/task/FileSelection.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace kv {

class BackupTask;

// What the task editor is told while a task is read or reset. Every call does nothing unless
// an editor overrides it.
class TaskEditorListener
{
public:
    virtual ~TaskEditorListener() = default;
    // Busy mark and wait cursor while a file is read (the editor ignores its own change events).
    virtual void setBusy(bool busy) { Q_UNUSED(busy); }
    virtual void addDestinationHistory(const QString &destination) { Q_UNUSED(destination); }
    virtual void showDriveId(const QString &driveId) { Q_UNUSED(driveId); }
    // The editor's synchronisation setter.
    virtual void setSyncMode(int syncMode) { Q_UNUSED(syncMode); }
    // "LastBackup" (as stored) and "LastResult" of the file just read.
    virtual void showLastBackup(const QString &lastBackup, TBuResult lastResult)
    {
        Q_UNUSED(lastBackup);
        Q_UNUSED(lastResult);
    }
    // An error box ("Error saving task ..." or the reason a file could not be opened).
    virtual void showError(const QString &text) { Q_UNUSED(text); }
    // The status window shown while the folder masks of the loaded folders are applied.
    virtual void showStatus(const QString &caption, const QString &info)
    {
        Q_UNUSED(caption);
        Q_UNUSED(info);
    }
    virtual void setStatusText(const QString &text) { Q_UNUSED(text); }
    // A step of the folder-pattern walk in Folder (before it and after every entry): serve the
    // window's events; false cancels the walk, which leaves the folder's tags as they were read
    // and skips the patterns of the folders after it.
    virtual bool dirFilterStep(const QString &folder)
    {
        Q_UNUSED(folder);
        return true;
    }
    virtual void closeStatus() {}
    // A task was read: refresh everything shown and set the edit state to "saved".
    virtual void taskLoaded() {}
    // A new task was set up: clear the summaries, edit state "new".
    virtual void taskDefaultsSet() {}
    // A folder replaced from the command line is rescanned at once.
    virtual void scanDir(int index) { Q_UNUSED(index); }
};

// What reading a task needs to know about drives. The defaults stand for "no drive layer":
// the file system is unknown, volume names are kept, and every folder is taken as it is.
class TaskDriveServices
{
public:
    virtual ~TaskDriveServices() = default;
    virtual TFileSystem fileSystemOf(const QString &path) const
    {
        Q_UNUSED(path);
        return fsNotAvail;
    }
    // Whether path lies on a removable drive (only there a volume name is kept).
    virtual bool isRemovable(const QString &path) const
    {
        Q_UNUSED(path);
        return true;
    }
    // The source volume check: Dir := the folder on the drive that now carries volumeName.
    // 0, or an error code; 1223 and 1246 mean the user cancelled a prompt.
    virtual int checkSourceVolume(const QString &sPath, const QString &volumeName, bool prompt, QString &dir)
    {
        Q_UNUSED(volumeName);
        Q_UNUSED(prompt);
        dir = sPath;
        return 0;
    }
};

class BackupTask
{
public:
    BackupTask();
    BackupTask(const BackupTask &) = delete;
    BackupTask &operator=(const BackupTask &) = delete;

    void setListener(TaskEditorListener *listener);
    void setDriveServices(TaskDriveServices *services);
    // Where UpdateTaskFile writes its log lines (the run log); may be empty.
    void setLogWriter(std::function<void(const QString &)> writer) { m_writeToLog = std::move(writer); }

    TBackupTaskSettings Settings;
    TSourceDirs SourceDirs;
    QString LoadedTaskName; // file last read or written
    QString ActTaskName;    // file last written
    QString LastLogFile;    // expanded run log name, computed at load
    QString TaskFileError;  // why the last ReadTaskFile did not read a task; empty otherwise

    // Set by the command line for one run.
    bool CmdAccountGiven = false; // an account was named: section User is neither read nor written
    QString CmdUserAccount;
    QString CmdUserPwd;
    QString CmdSourceDir;         // replaces the source folder; only one folder is read

    // The time span new folders start with: all files, modification time, one day, 06:00, today.
    [[nodiscard]] TTimePeriod DefaultTimePeriod() const;

    // Reads FileName into the model. Init: the whole task, after SetTaskDefaults; else only the
    // source folders, appended. InterAct tells whether the volume check may prompt. False when
    // the file is missing (silently), cannot be opened (error box), is no task file (no section
    // "Global": an empty file, random bytes, another kind of file; error box and TaskFileError),
    // or a volume prompt was cancelled (the folders read before stay). The folder patterns
    // (DirMask) of every checked folder read are applied to its SubDirList (DirPatterns.h).
    bool ReadTaskFile(const QString &FileName, bool Init, TInteraction InterAct);
    // After a whole ReadTaskFile of a copy of FileName (the editor's unsaved state): the task
    // counts as read from FileName, so the run's name, its log and its status update are
    // FileName's, never the copy's.
    void ReadAsCopyOf(const QString &FileName);

    // Writes the whole task, earlier content dropped, except what the last whole read found and
    // the model does not hold: sections and keys of section Global, Unicode, Ftp, Proxy, Mail
    // and User that it does not know are written back as they were read (a later version's or
    // another program's settings survive an edit); the folder sections are the list's own. Order lists the positions in SourceDirs
    // that become Dir000, Dir001, ...; empty = list order. False (and an error box) when the
    // file could not be written.
    // What the runs recorded (BackupCount, LastResult, LastBackup) is written as the file holds
    // it at that moment when FileName is the task this object read or wrote (runs write the file
    // while an editor holds the task), else from the model; the model takes what was written.
    bool WriteTaskFile(const QString &FileName, const std::vector<int> &Order = {});
    // The user's "Reset count": the next save writes BackupCount 1, whatever the file holds.
    void ResetBackupCount();

    // Whether a run's start becomes the task's "LastBackup", from which "since last backup"
    // selects: only a run that copied every file it selected (no file errors, not cancelled)
    // may advance it, or a file that failed once would never be selected again.
    enum class TLastBackup { Advance, Keep };

    // Records a run's outcome in FileName: counter, result and, unless brError, the folder
    // counts and (with TLastBackup::Advance) the start time. Never shows a box; failures become
    // "  *** " log lines. A read-only task file stays read-only.
    // Only the file that this object read (or wrote) as a task is written, and only while it is
    // in the form the program writes (UTF-16LE, the section "Unicode", no comments): a file
    // written by hand keeps its bytes, comments and encoding, and the log says that its status
    // was not recorded.
    void UpdateTaskFile(const QString &FileName, TBuResult AResult, TDateTime StartTime,
                        TLastBackup LastBackup = TLastBackup::Advance);

    // The settings of a new task. NoArchive, OnlyArch, EncryptFilenames, EncChg and LastCrypt
    // are not touched; UserZipName only when it is empty.
    void SetTaskDefaults();

    // ICount, IBytes, SyncCount of every folder into their saved copies, and back.
    void SaveCounters();
    void RestoreCounters();

    // Writes the fixed task that backs up one mail-client profile: the profile folder, its
    // "calendar-data" folder and the profile list in DataDir. False (and an error box) when the
    // file could not be written.
    bool WriteTbTaskFile(const QString &FileName, const QString &ProfileDir, const QString &Destination,
                         const QString &DataDir);

    // The editor's preview of one folder (see PreviewScan in FileSelection.h).
    void PreviewScan(const QString &BaseDir, const QString &SubDir, const QString &RealParent, bool ParentSelected,
                     bool ListExcluded, bool FullPath, bool ArchiveCheck, int &Count, qint64 &Bytes,
                     std::vector<TPreviewLine> &Lines, const TExtensionList &ExtList,
                     const TSelectionTimes &Times) const;

private:
    void readGlobal(const TUnicodeIniFile &ini);
    bool readFolders(const TUnicodeIniFile &ini, TInteraction InterAct, int dirCount);
    void writeFolder(TMemIniFile &ini, const QString &section, TExtensionList &folder) const;
    void computeLastLogFile();
    struct TForeignEntry {
        QString Section;
        QString Key;
        QString Value;
    };
    static std::vector<TForeignEntry> foreignEntries(const TMemIniFile &ini);
    void writeForeignEntries(TMemIniFile &ini) const;

    TaskEditorListener m_noEditor;
    TaskDriveServices m_noDrives;
    TaskEditorListener *m_listener = &m_noEditor;
    TaskDriveServices *m_drives = &m_noDrives;
    std::function<void(const QString &)> m_writeToLog;
    QString m_statusFile;   // the file read or written as a task: the status update may write it
    bool m_countReset = false; // the user reset BackupCount since the last read or save

    // What the runs record in the task file; a missing key stays missing.
    struct TRecordedRuns {
        int BackupCount = 1;
        std::optional<int> LastResult;
        std::optional<QString> LastBackup;
    };
    [[nodiscard]] TRecordedRuns recordedRuns(const QString &FileName) const;
    void takeRecordedRuns(const TRecordedRuns &Recorded);
    std::vector<TForeignEntry> m_foreign; // what the last whole read did not know
};

// The section name of source folder i: "Dir000", "Dir001", ...
[[nodiscard]] QString DirSectionName(int i);

// Date and time texts of the task file: ISO when written; read as ISO, then in the locale's
// short date and long time format. False when neither reads the text.
[[nodiscard]] QString TaskDateText(TDateTime dt);
[[nodiscard]] QString TaskTimeText(TDateTime dt);
[[nodiscard]] QString TaskDateTimeText(TDateTime dt);
[[nodiscard]] bool ReadTaskDate(const QString &text, TDateTime &dt);
[[nodiscard]] bool ReadTaskTime(const QString &text, TDateTime &dt);
[[nodiscard]] bool ReadTaskDateTime(const QString &text, TDateTime &dt);

// The archive name from a template: placeholders expanded ("%volume%" = VolumeName, "%evar(..)",
// the date placeholders with Count); an empty template gives "KV-Zip-" + Today as yyyy-mm-dd;
// ".zip" appended unless the name ends in it (any case).
[[nodiscard]] QString MakeZipName(const QString &zs, const QString &VolumeName, int Count, const QDate &Today);

} // namespace kv
