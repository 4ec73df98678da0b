/*
 * Carries out renames, folder creation, attribute changes and deletions for a backup run, and
 * writes their outcome to the run's log. The operations reach the disk mostly through a
 * FileOpsEnvironment, either one passed in or the built-in one that forwards to the file
 * functions. Renaming, creating folders and setting attributes are repeated with pauses, since
 * such errors can pass; deletions are tried once. DeleteDirContents works through a tree
 * recursively, checks for a cancel on the way and adds to counters that belong to the caller.
 */
#include "backup/context/LoggedFileOps.h"

#include "backup/context/RunTexts.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/WinErrors.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <cmath>

namespace kv {

namespace {

constexpr ResString rsCreatingSubdirectory{"Creating subdirectory: \"%s\""};
constexpr ResString rsCreatingDirectory{"Creating directory: \"%s\""};
constexpr ResString rsCouldNotCreateDirectory{"Could not create directory: \"%s\""};
constexpr ResString rsAttributesChanged{"Attributes of \"%s\" were changed to %s"};
constexpr ResString rsStaleTempDeleted{"Temporary file of an ended run was deleted: \"%s\""};

// The attempt limits include the first try. Five attempts therefore mean at most four pauses
// between them.
constexpr int RenameAttempts = 5;
constexpr int CreateDirAttempts = 6;
constexpr int SetAttrAttempts = 6;
constexpr int RenameSettleMs = 200;
constexpr int RemoteLookAgainMs = 100;
// SetAttrWithLog compares only these bits; a difference in other bits alone does not lead to a
// change.
constexpr quint32 AttrMask = 0x31A7;
constexpr int AttrWarningCode = feWarning | feAttributes; // 0x206

QString attrWarning(const QString &name, int attr)
{
    return GetFileErrorMessage(AttrWarningCode, name, FileAttrToStr(quint32(attr)));
}

} // namespace

// ---- The real file system ---------------------------------------------------------------------

int FileOpsEnvironment::renameFile(const QString &OldName, const QString &NewName)
{
    return XlRenameFile(OldName, NewName);
}

int FileOpsEnvironment::renameFileWithAttr(const QString &OldName, const QString &NewName, quint32 Attr)
{
    return XlRenameFileWithAttr(OldName, NewName, Attr);
}

qint32 FileOpsEnvironment::fileGetAttr(const QString &Name)
{
    return XlFileGetAttr(Name);
}

int FileOpsEnvironment::fileSetAttr(const QString &Name, quint32 Attr)
{
    return XlFileSetAttr(Name, Attr);
}

bool FileOpsEnvironment::fileExists(const QString &Name)
{
    return XlFileExists(Name, false);
}

bool FileOpsEnvironment::directoryExists(const QString &Dir)
{
    return XlDirectoryExists(Dir);
}

int FileOpsEnvironment::makeDirectory(const QString &Dir)
{
    return MakeDirectoryCode(Dir);
}

// Turns the yes or no of XlForceDirectories into an error code, with 0 for success.
int FileOpsEnvironment::forceDirectories(const QString &Dir)
{
    if (Dir.isEmpty())
        return ERROR_PATH_NOT_FOUND;
    if (XlForceDirectories(Dir))
        return 0;
    // Read right after the failed call, before another one can overwrite it. If no error was
    // recorded, a fixed code takes its place, so that a failure never looks like 0.
    const int err = lastWinError();
    return err ? err : int(ERROR_PATH_NOT_FOUND);
}

int FileOpsEnvironment::deleteFile(const QString &Name)
{
    return XlDeleteFile(Name, true);
}

int FileOpsEnvironment::removeDir(const QString &Dir)
{
    return XlForceRemoveDir(Dir, true);
}

void FileOpsEnvironment::sleep(int ms)
{
    QThread::msleep(ulong(ms));
}

// ---- Operations ---------------------------------------------------------------------------------

LoggedFileOps::LoggedFileOps(RunLog &log, LoggedFileOpsSettings settings, FileOpsEnvironment *env,
                             TRunControl *control, TRunUi *ui)
    : m_log(log), m_settings(settings), m_env(env ? env : &m_defaultEnv), m_control(control), m_ui(ui)
{
}

// The number in brackets is the count of attempts: after three tries the system's message ends in
// " (3)".
QString LoggedFileOps::attemptsText(int code, int attempts)
{
    return RunLog::SystemErrorText(code) + QStringLiteral(" (") + QString::number(attempts) + u')';
}

// The sign of the result tells what happened: 0 is success, a positive code means the file was not
// renamed, and a negative one that it was renamed but its attributes could not be set. Attr -1
// renames without touching attributes. ErrMsg is empty on success.
int LoggedFileOps::RenameWithLog(const QString &BaseDir, const QString &OldName, const QString &NewName,
                                 QString &ErrMsg, int Mode, int Attr)
{
    int result = 0;
    int attempts = 0;
    while (attempts < RenameAttempts) {
        ++attempts;
        const int err = Attr == -1 ? m_env->renameFile(OldName, NewName)
                                   : m_env->renameFileWithAttr(OldName, NewName, quint32(Attr));
        if (err == 0) {
            result = 0;
            break;
        }
        if (err < 0) {
            // Renamed, but the attributes failed: one more try on the new name, then a warning.
            m_env->sleep(RenameSettleMs);
            // Negating the code keeps this case apart from a failed rename: 5 becomes -5. If the
            // second try works, the result is 0 and the whole call counts as a success.
            result = -m_env->fileSetAttr(NewName, quint32(Attr));
            break;
        }
        // The pause gives the file system time to settle before the two names are checked.
        m_env->sleep(RenameSettleMs);
        // Some file systems report an error for a rename that took place.
        if (!m_env->fileExists(OldName) && m_env->fileExists(NewName)) {
            result = 0;
            break;
        }
        // Only the latest error is kept, so the log shows the code of the final attempt.
        result = err;
        if (attempts < RenameAttempts)
            m_env->sleep(retryPause());
    }

    ErrMsg = result ? attemptsText(qAbs(result), attempts) : QString();
    // A failed rename is logged at the caller's Mode, while failed attributes are shifted to the
    // warning levels by LogWarnings.
    if (result > 0) {
        m_log.WriteErrorToLog(Mode, QStringLiteral("B"), SafeFormat(rsErrorRenaming.text(), rsFile.text(), OldName, NewName),
                              ErrMsg, QString());
    } else if (result < 0) {
        m_log.WriteErrorToLog(Mode + LogWarnings, QStringLiteral("B"), attrWarning(NewName, Attr), ErrMsg, QString());
    } else {
        m_log.WriteToLog(TLogLevel::Verbose, QStringLiteral("      ")
                                + SafeFormat(rsWasRenamed.text(), rsFile.text(), GetRelativePath(BaseDir, OldName),
                                             GetRelativePath(BaseDir, NewName)));
    }
    return result;
}

// If "/data/Old" exists, "/data/Old/New/Sub" with a lower-case mode becomes "/data/Old/new/sub".
// The existing part keeps its spelling, because another case could name a different folder.
QString LoggedFileOps::casedPath(const QString &Dir)
{
    if (m_settings.FnMode == tcNone)
        return Dir;
    // Only the folders still to be created take the task's case.
    QString existing = withoutTrailingDelimiters(Dir);
    QStringList missing;
    // Climbs until a folder exists or the root is reached. Prepending keeps the missing names in
    // top-down order for the rebuild below.
    while (!existing.isEmpty() && !IsRootDir(existing) && !m_env->directoryExists(existing)) {
        missing.prepend(GetLastDirName(existing));
        existing = GetParentDir(existing);
    }
    QString result = existing;
    for (const QString &name : std::as_const(missing))
        result = JoinPath(result, ChangeCase(name, m_settings.FnMode));
    return result;
}

void LoggedFileOps::RemoveStaleTempFiles(const QString &Dir, const QDateTime &Before)
{
    // Without a valid time there is no telling which files are stale, so nothing is removed.
    if (!Before.isValid())
        return;
    // The kv:: prefix is needed to reach the free function, as the plain name would find this
    // member.
    for (const QString &file : kv::RemoveStaleTempFiles(Dir, Before))
        m_log.WriteToLog(TLogLevel::Verbose, QStringLiteral("      ") + SafeFormat(rsStaleTempDeleted.text(), file));
}

// A quick way for a folder whose parent is known to exist: one level, one attempt, no check
// beforehand. False is not logged and is no final failure; it also comes back when the folder
// already exists, and the caller can then turn to CreateDirWithLog.
bool LoggedFileOps::MakeDirInMadeParent(const QString &Dir)
{
    // With a case change the parent's name on disk is not the one in Dir: the general way.
    if (m_settings.FnMode != tcNone)
        return false;
    const QString target = withoutTrailingDelimiters(Dir);
    if (m_env->makeDirectory(target) != 0)
        return false;
    m_log.WriteToLog(TLogLevel::Verbose, QStringLiteral("      ") + SafeFormat(rsCreatingSubdirectory.text(), target));
    return true;
}

// Returns true if the folder exists at the end. Made tells the two successes apart: it is set only
// when the folder was missing and this call created it.
bool LoggedFileOps::CreateDirWithLog(const QString &Dir, const QString &Group, bool IsSub, bool *Made)
{
    if (Made)
        *Made = false;
    if (m_env->directoryExists(Dir))
        return true;
    // A remote target gets a second look after 100 ms before the folder is taken as missing.
    if (m_settings.TargetType == fsRemote) {
        m_env->sleep(RemoteLookAgainMs);
        if (m_env->directoryExists(Dir))
            return true;
    }
    // Worked out once before the loop, so each attempt asks for the same path even if an earlier
    // one created some of its folders.
    const QString target = casedPath(Dir);
    int err = 0;
    for (int attempt = 1; attempt <= CreateDirAttempts; ++attempt) {
        err = m_env->forceDirectories(target);
        if (err == 0)
            break;
        if (attempt < CreateDirAttempts)
            m_env->sleep(retryPause());
    }
    if (err) {
        m_log.WriteErrorToLog(Group, SafeFormat(rsCouldNotCreateDirectory.text(), Dir), err);
        return false;
    }
    if (Made)
        *Made = true;
    // IsSub changes only the wording, the indentation and the log level, not how the folder is
    // made.
    if (IsSub)
        m_log.WriteToLog(TLogLevel::Verbose, QStringLiteral("      ") + SafeFormat(rsCreatingSubdirectory.text(), target));
    else
        m_log.WriteToLog(TLogLevel::Long, QStringLiteral("  ") + SafeFormat(rsCreatingDirectory.text(), target));
    return true;
}

// With Known false the current attributes are read first, and the change is skipped if it would
// make no difference. With Known true the caller has already decided, and they are set at once.
// Returns 0 or the error code.
int LoggedFileOps::SetAttrWithLog(const QString &FileName, int Attr, bool Known, const QString &Group)
{
    if (!Known) {
        const qint32 current = m_env->fileGetAttr(FileName);
        if (current == -1)
            return ERROR_FILE_NOT_FOUND;
        const quint32 readOnlyDir = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY;
        // A folder that is read-only now stays so, even if the requested attributes lack the flag.
        // This must precede the comparison, or the flag alone would look like a difference.
        if ((quint32(current) & readOnlyDir) == readOnlyDir)
            Attr |= int(FILE_ATTRIBUTE_READONLY);
        if ((quint32(current) & AttrMask) == (quint32(Attr) & AttrMask))
            return 0;
    }
    int err = 0;
    int attempts = 0;
    while (attempts < SetAttrAttempts) {
        ++attempts;
        err = m_env->fileSetAttr(FileName, quint32(Attr));
        // A refused access is not repeated, as waiting is unlikely to change it; other errors use
        // up the attempts.
        if (err == 0 || err == ERROR_ACCESS_DENIED)
            break;
        if (attempts < SetAttrAttempts)
            m_env->sleep(retryPause());
    }
    if (err) {
        m_log.WriteErrorToLog(TLogLevel::Warning, Group, attrWarning(FileName, Attr), attemptsText(err, attempts), QString());
        return err;
    }
    const QString text = SafeFormat(rsAttributesChanged.text(), FileName, FileAttrToStr(quint32(Attr)));
    // At the verbose level the change is always logged, as an arrow line under the entry before
    // it. At other levels only a change found by the comparison above gets a line.
    if (m_log.CurrentLogMode() == LogLevelVerbose)
        m_log.WriteToLog(TLogLevel::Short, QStringLiteral("     -> ") + text);
    else if (!Known)
        m_log.WriteToLog(TLogLevel::Long, QStringLiteral("      ") + text);
    return 0;
}

// Empties a folder from the bottom up: subfolders first, then its own files, then the folder
// itself if allowed. Returns false after an error or a cancel. DeletedCount and ErrorCount run
// through the whole recursion and are not reset here.
bool LoggedFileOps::DeleteDirContents(const QString &BaseDir, const QString &SubDir, const QString &Group,
                                      bool DeleteSelf, bool DeleteFiles, bool WriteLog, int Total, int Offset,
                                      int &DeletedCount, int &ErrorCount)
{
    const QString dir = SubDir.isEmpty() ? BaseDir : JoinPath(BaseDir, SubDir);
    // A folder that is not there already counts as cleared.
    if (!m_env->directoryExists(dir))
        return true;
    bool result = true;
    const QDir::Filters all = QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    // The list is taken once, before anything is deleted, and serves both loops. Hidden entries
    // must be in it, or the folder would seem empty while it still holds files.
    const QFileInfoList entries = QDir(dir).entryInfoList(all | QDir::AllEntries, QDir::Name);

    for (const QFileInfo &entry : entries) {
        if (cancelled())
            return false;
        // A link to a folder is not followed, since that would delete files outside this tree. The
        // second loop treats the link as a file and removes only the link.
        if (!entry.isDir() || entry.isSymLink())
            continue;
        // DeleteSelf is false here, yet the subfolder can still be removed, because its SubDir is
        // not empty.
        if (!DeleteDirContents(BaseDir, JoinPath(SubDir, entry.fileName()), Group, false, DeleteFiles, WriteLog, Total,
                               Offset, DeletedCount, ErrorCount)) {
            // One subfolder that fails ends the work at this level, so the files lying directly in
            // this folder are left alone.
            result = false;
            break;
        }
    }
    if (!result || cancelled())
        return false;

    int counted = 0;
    int deleted = 0;
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            continue;
        // Counts the files met, whether deleted or not. Comparing it with deleted shows below
        // whether files remain: three files with DeleteFiles off give 3 against 0, so the folder
        // stays and the call still succeeds.
        ++counted;
        if (DeleteFiles) {
            const QString name = entry.filePath();
            if (const int err = m_env->deleteFile(name)) {
                // A file that cannot be deleted makes the result false, but the loop goes on with
                // the others.
                ++ErrorCount;
                if (WriteLog)
                    m_log.WriteErrorToLog(Group, SafeFormat(rsErrorDeletingFile.text(), name), err);
                result = false;
            } else {
                ++deleted;
                ++DeletedCount;
                if (m_ui) {
                    // Offset adds files deleted in earlier steps to the number shown; the progress
                    // value below leaves it out.
                    m_ui->WriteStatus(1, FormatPlural(rsNoFilesDeleted.text(), rsOneFileDeleted.text(),
                                                      rsFilesDeleted.text(), Offset + DeletedCount));
                    // With Total 200 and 50 files deleted this gives 25 percent. A Total of 0
                    // means the number is unknown and leaves the progress alone, which also avoids
                    // a division by zero.
                    if (Total > 0)
                        m_ui->SetStepProgress(int(std::lround(100.0 / Total * DeletedCount)));
                }
                if (WriteLog)
                    m_log.WriteToLog(TLogLevel::Verbose, QStringLiteral("     -> ")
                                            + SafeFormat(rsFileWasDeleted.text(), GetRelativePath(BaseDir, name)));
            }
        }
        if (cancelled())
            return false;
    }

    // The top folder goes only if DeleteSelf asks for it, subfolders whenever none of their files
    // are left.
    if (deleted == counted && (DeleteSelf || !SubDir.isEmpty())) {
        // A folder that still holds kept files is no failure when files are not to be deleted.
        if (!DeleteFiles && !XlIsDirEmpty(dir))
            return result;
        if (const int err = m_env->removeDir(dir)) {
            if (WriteLog)
                m_log.WriteErrorToLog(Group, SafeFormat(rsErrorDeletingDir.text(), dir), err);
            return false;
        }
        if (WriteLog)
            m_log.WriteToLog(TLogLevel::Verbose, QStringLiteral("     -> ") + SafeFormat(rsEmptyDirDeleted.text(), dir));
    }
    return result;
}

// The simple form for callers without a known total: it shows no step progress and drops the
// number of errors, so a failure is visible only in the return value. DeletedCount is added to and
// must be set by the caller.
bool LoggedFileOps::ClearDirectory(const QString &BaseDir, const QString &SubDir, const QString &Group,
                                   bool DeleteSelf, bool DeleteFiles, bool WriteLog, int &DeletedCount)
{
    int errors = 0;
    return DeleteDirContents(BaseDir, SubDir, Group, DeleteSelf, DeleteFiles, WriteLog, 0, 0, DeletedCount, errors);
}

} // namespace kv
