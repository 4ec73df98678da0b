#pragma once
// The files KvMailSafe writes for the main program: the backup task "tb-<profile>.buj" of a
// profile, its restore task ".rsj", and "bu-profiles.ini" in every backup folder. Not the editor's
// new task (backup/task BackupTask::WriteTbTaskFile): these files are opened without emptying, so
// keys set in the main program's editor survive.
#include "foundation/ini/IniFileUtils.h"
#include "transfer/MailData.h"

#include <QString>
#include <QStringList>

namespace kv {

// The task settings of one profile as the main window shows them.
struct TMailTask {
    QString DestDir;              // backup directory as entered
    QString TaskNote;
    QString DriveId;
    int BackupCount = 1;
    TMailMode MailMode = mmNone;
    TMailData MailData;
    bool NoCompress = false;
    bool Encrypt = false;         // "Encrypt files"
    int CryptMode = 0;
    bool FixPassword = false;
    QByteArray CryptPwd;
    int LogIndex = 0;             // "Log file": 0 short, 1 long
    int SyncMode = 0;
    bool UseRecycler = false;
    bool Calendar = true;         // "Include calendar data"
    QString MailDir;              // the profile's folder
    QString LogDir;               // "logdir", with trailing "/" or empty
    QString ExcludedFiles;
    QString ExcludedTypes;
    QString ExcludedDirs;
};

// JobDir + "tb-" + the profile name with invalid file-name characters as "_", extension "buj"
// (replacing a last "." of the name on).
[[nodiscard]] QString GetTaskFileName(const QString &JobDir, const QString &AProfile);
// The file-name filter of the profile folder: the excluded files, "|"-separated, and the mail
// client's lock files, which are always left out.
[[nodiscard]] QString FileFilter(const QString &ExcludedFiles);
// The folder masks of the task's pattern list: the six fixed ones, then each entry of
// ExcludedDirs. The fixed ones leave out only the matching folders on the profile's first level,
// written as the profile folder's excluded subfolders; the entries of ExcludedDirs are the
// folder's masks, which apply at every depth.
[[nodiscard]] QStringList DirMasks(const QString &ExcludedDirs);
// The options for the main program: prompt (and wait for modes 1 and 3), status, hide, force.
[[nodiscard]] QString GetRunOptions(int StatusMode, int WaitTime, bool OnTop);

// Reads the task settings of AFileName into Task; false (Task unchanged) when it does not exist.
bool LoadTaskSettings(const QString &AFileName, TMailTask &Task);
// Writes the backup task. Destination is the folder written as "Destination" (the window's
// backup directory, or "backupdir" of an unattended run); LogMode >= 0 replaces "LogFile"
// (unattended "logmode"). The file keeps its other keys and is rewritten as UTF-16LE, 0600.
[[nodiscard]] IniWriteError WriteBackupTask(const QString &AFileName, const TMailTask &Task,
                                            const QString &Destination, int LogMode);

inline const QString ProfileInfoName = QStringLiteral("bu-profiles.ini");
// Adds [Profile] Path=MailDir to ADir's "bu-profiles.ini" (not emptied first).
[[nodiscard]] IniWriteError WriteProfileInfo(const QString &ADir, const QString &AProfile, const QString &MailDir);
// Path of section AProfile of a "bu-profiles.ini"; empty when missing, unreadable or garbled.
[[nodiscard]] QString ReadProfileInfo(const QString &AFileName, const QString &AProfile);
// Whether AFileName is a readable "bu-profiles.ini" with at least one section.
[[nodiscard]] bool IsProfileInfo(const QString &AFileName);

// How the profile in ADir was backed up, told by its "prefs.js": 3 zip, 1 gzip (".gz" or ".gze"),
// 0 uncompressed, -1 no mail-client data.
[[nodiscard]] int GetBackupCompression(const QString &ADir);

struct TMailRestoreTask {
    QString Source;
    QString DestDir;
    int UnCompress = 0;
    bool Clear = false;
    int LogIndex = 0;
    QString LogDir;
    QString DriveId;
};
// Writes the restore task (section Global erased first, section Restore as the main program reads it).
[[nodiscard]] IniWriteError WriteRestoreTask(const QString &AFileName, const TMailRestoreTask &Task);

} // namespace kv
