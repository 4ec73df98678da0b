#pragma once
// The file operations through which a backup run changes its destination: each retries
// transient failures, writes its success to the run log at the right level and its failure as a
// numbered error with a group letter ("B" backup, "S" synchronisation, ...).
//
// Linux mapping and mended faults:
// - The case change of destination names (FnMode) applies only to the folders that are still
//   missing. Windows compares names without case, so converting the whole path there was
//   harmless; on Linux it would create a second tree beside the existing base folder.
// - DeleteDirContents never follows a symbolic link to a folder: the link itself is deleted as a
//   file. Following it (as a walk over junctions would) would empty a folder outside the tree.
// - With DeleteFiles off a folder that still holds kept files is left without an error line.
#include "backup/context/RunLog.h"
#include "foundation/program/BuConsts.h"
#include "foundation/run/RunInterfaces.h"
#include "foundation/text/StringUtils.h"

#include <QDateTime>
#include <QString>

namespace kv {

// The file layer that the operations use; tests replace single calls to provoke failures. Every
// call returns 0 or a Windows error code unless it says otherwise.
class FileOpsEnvironment
{
public:
    virtual ~FileOpsEnvironment() = default;
    // Never replaces NewName; with Attr, a failure of only the attributes is the negated code.
    virtual int renameFile(const QString &OldName, const QString &NewName);
    virtual int renameFileWithAttr(const QString &OldName, const QString &NewName, quint32 Attr);
    // -1 when the attributes cannot be read.
    virtual qint32 fileGetAttr(const QString &Name);
    virtual int fileSetAttr(const QString &Name, quint32 Attr);
    virtual bool fileExists(const QString &Name);
    virtual bool directoryExists(const QString &Dir);
    virtual int forceDirectories(const QString &Dir);
    // One folder in a parent that is there (MakeDirectoryCode).
    virtual int makeDirectory(const QString &Dir);
    // Deletes a file or a link (read-only attribute cleared first).
    virtual int deleteFile(const QString &Name);
    // Clears the read-only attribute of the folder and removes it.
    virtual int removeDir(const QString &Dir);
    // Blocks for ms milliseconds (the pauses between attempts).
    virtual void sleep(int ms);
};

// What the operations read from the program and task settings.
struct LoggedFileOpsSettings {
    int MaxWaitTime = 2;                // seconds; retries are MaxWaitTime * 1000 / 5 ms apart
    TFileSystem TargetType = fsNotAvail;
    TTextChange FnMode = tcNone;
};

class LoggedFileOps
{
public:
    // log, env, control and ui must outlive the object; env nullptr uses the real file system.
    // control: the run's cancel flags (a cancelled run ends a deletion); ui: the progress
    // display of a deletion. Both may be null.
    LoggedFileOps(RunLog &log, LoggedFileOpsSettings settings = {}, FileOpsEnvironment *env = nullptr,
                  TRunControl *control = nullptr, TRunUi *ui = nullptr);

    // Deletes the leftovers of killed runs in Dir: files of the temporary-name pattern whose
    // status changed before Before (RemoveStaleTempFiles); nothing when Before is not valid. Each
    // deletion is a verbose log line.
    void RemoveStaleTempFiles(const QString &Dir, const QDateTime &Before);

    void setSettings(const LoggedFileOpsSettings &settings) { m_settings = settings; }
    [[nodiscard]] const LoggedFileOpsSettings &settings() const { return m_settings; }
    // The pause between two attempts in milliseconds.
    [[nodiscard]] int retryPause() const { return m_settings.MaxWaitTime * 1000 / 5; }

    // Renames or moves a file, up to 5 attempts; Attr -1 keeps the attributes, else they are
    // set on NewName afterwards. Returns 0, a positive Windows code when the rename failed, or
    // the negated code when only the attributes failed (a warning). ErrMsg: the detail text.
    int RenameWithLog(const QString &BaseDir, const QString &OldName, const QString &NewName, QString &ErrMsg,
                      int Mode, int Attr);
    // Makes sure Dir exists with all its parents, up to 6 attempts; IsSub chooses the wording
    // and level of the success line, Group the error group. Made, when given: Dir was created
    // here (not found there).
    bool CreateDirWithLog(const QString &Dir, const QString &Group, bool IsSub, bool *Made = nullptr);
    bool CreateBackupDirWithLog(const QString &Dir, bool IsSub) { return CreateDirWithLog(Dir, QStringLiteral("B"), IsSub); }
    // Makes the subfolder Dir in a parent this run made, in one step (the parent holds only
    // what the run put there), with the success line of CreateDirWithLog. False, with nothing
    // logged, when it cannot be made so (a name taken meanwhile, a case change of FnMode, any
    // failure): the caller then takes the general way.
    bool MakeDirInMadeParent(const QString &Dir);
    // Sets the attributes of a file or folder, up to 6 attempts (access denied ends them).
    // Known: the caller knows that they differ. Returns 0 (also when nothing had to change), 2
    // when the file is missing, else the Windows code.
    int SetAttrWithLog(const QString &FileName, int Attr, bool Known, const QString &Group);
    // Deletes the files of BaseDir/SubDir and below and the folders that become empty; see the
    // header comment for links. True when nothing failed.
    bool DeleteDirContents(const QString &BaseDir, const QString &SubDir, const QString &Group, bool DeleteSelf,
                           bool DeleteFiles, bool WriteLog, int Total, int Offset, int &DeletedCount,
                           int &ErrorCount);
    bool ClearDirectory(const QString &BaseDir, const QString &SubDir, const QString &Group, bool DeleteSelf,
                        bool DeleteFiles, bool WriteLog, int &DeletedCount);

private:
    [[nodiscard]] QString casedPath(const QString &Dir);
    [[nodiscard]] static QString attemptsText(int code, int attempts);
    [[nodiscard]] bool cancelled() const { return m_control && m_control->Stopped(); }

    RunLog &m_log;
    LoggedFileOpsSettings m_settings;
    FileOpsEnvironment *m_env;
    FileOpsEnvironment m_defaultEnv;
    TRunControl *m_control;
    TRunUi *m_ui;
};

} // namespace kv
