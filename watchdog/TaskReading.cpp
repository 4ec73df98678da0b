/*
 * Reads backup task files for the watchdog, judges whether it can work with them, and copies the
 * settings of one source folder into a TMonTask. CheckTask gives the verdict without touching a
 * folder of the list, and CheckTaskText or InvalidTaskLine turn it into text for the user or the
 * log. ReadTask fills the TMonTask, or logs the reason and marks it invalid. Both read through
 * readTaskFile, which catches error messages instead of showing them. ReadTask does not judge the
 * method, encryption or overlap, so that verdict has to come from CheckTask.
 */
#include "watchdog/TaskReading.h"

#include "backup/run/RunChecks.h"
#include "backup/task/BackupTask.h"
#include "foundation/files/FileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/volumes/VolumePaths.h"
#include "platform/PathProbe.h"
#include "platform/WinErrors.h"

#include <QDateTime>
#include <QFileInfo>

namespace kv {

namespace {

// Each "%s" is filled by withArgs from left to right; it handles two at most.
constexpr ResString rsReadInvalidTask{"The backup task \"%s\" has invalid settings!"};
constexpr ResString rsConditions{"The following conditions must be met for KvWatchdog:"};
constexpr ResString rsBackupMethod{"Backup method"};
constexpr ResString rsSeparateFiles{"Separate files"};
constexpr ResString rsSepDrives{"Separate directories for drives"};
constexpr ResString rsOr{"or"};
constexpr ResString rsFullStructure{"Original full directory structure"};
constexpr ResString rsNoFtpNoEncryption{"no FTP, no encryption, no placeholders"};
constexpr ResString rsTaskNotFound{"Task file not found"};
constexpr ResString rsErrorReadingTask{"Error reading from backup task"};
constexpr ResString rsDirNotSpecified{"Directory \"%s\" not specified in %s!"};
constexpr ResString rsDirNotFound{"Directory \"%s\" not found!"};

QString withArgs(const ResString &text, const QString &a, const QString &b = {})
{
    QString s = text.text();
    const qsizetype first = s.indexOf(QStringLiteral("%s"));
    if (first >= 0)
        s.replace(first, 2, a);
    // The search goes on behind the inserted text, so a "%s" inside a file name is not taken for
    // the second holder. With the first holder at 11 and "x%sy" put in, it resumes at 15.
    const qsizetype second = s.indexOf(QStringLiteral("%s"), first < 0 ? 0 : first + a.size());
    if (second >= 0)
        s.replace(second, 2, b);
    return s;
}

// Collects what the task reader would show in an error box.
class ErrorCatcher : public TaskEditorListener
{
public:
    // A later error replaces an earlier one, so the last message is kept.
    void showError(const QString &text) override { error = text; }
    QString error;
};

// Reads FileName quietly; false and why when it is no readable task.
bool readTaskFile(BackupTask &task, const QString &FileName, QString *why)
{
    ErrorCatcher catcher;
    task.setListener(&catcher);
    const bool ok = task.ReadTaskFile(FileName, true, iaQuiet);
    // The catcher lives on this stack frame while the task outlives the call, so it must be
    // detached before returning.
    task.setListener(nullptr);
    // The task's own error comes first, then the caught message; the system's "file not found"
    // text is the last resort, so the reason is not left blank.
    if (!ok && why) {
        *why = !task.TaskFileError.isEmpty() ? task.TaskFileError
               : !catcher.error.isEmpty()    ? catcher.error
                                             : winErrorText(ERROR_FILE_NOT_FOUND);
    }
    return ok;
}

// The comparison with dmFullPath relies on the order of the enum: a destination mode placed after
// it is refused.
bool usableSettings(const TBackupTaskSettings &s)
{
    return !s.BuFtp && s.DestMode <= dmFullPath && s.EncryptMode == emOff && !HasPlaceholders(s.Destination);
}

// The destination against the source folders, as a backup run checks them, for the folder the
// copies go to this hour. Each look is bounded by the watchdog's time first: a mount that does
// not answer holds the program no longer than that (and then counts as apart).
QString overlapProblem(const BackupTask &task)
{
    QString dest = task.Settings.Destination;
    dest.replace(QStringLiteral("%hour%"), QDateTime::currentDateTime().toString(QStringLiteral("hh")),
                 Qt::CaseInsensitive);
    QString volume;
    // An empty text means no overlap was found, also when the volume is missing or the destination
    // does not answer in time.
    if (ResolveVolumePath(dest, volume, false) == vpNotFound || !sys::pathAnswers(dest, FolderAnswerMs))
        return {};
    for (const auto &dir : task.SourceDirs)
        if (dir->Selected && !dir->SPath.isEmpty())
            (void)sys::pathAnswers(dir->SPath, FolderAnswerMs);
    return OverlapProblem(dest, task.SourceDirs);
}

// The folder patterns of the task as one directory filter: "#" in front makes it a regular
// expression ("##" a mask list beginning with "#"), and the patterns are alternatives.
void setDirFilter(TTextFilter &filter, const QStringList &patterns)
{
    QString value = patterns.join(u',');
    // Reset first, because the same TMonTask can be read again: a task without folder patterns
    // must not keep the filter of the last reading.
    filter.SetRegular(false);
    filter.SetMode(fmOff);
    if (value.isEmpty())
        return;
    if (value.startsWith(u'#')) {
        // "#^a" and "b" join to "#^a,b" and become the regular expression "^a|b"; "##x" and "y"
        // become the mask list "#x|y". The size test guards the look at the second character.
        filter.SetRegular(value.size() >= 2 && value.at(1) != u'#');
        value.remove(0, 1);
    }
    value.replace(u',', u'|');
    filter.SetMode(fmInclude);
    try {
        filter.SetFilter(value);
    } catch (const EFilterError &) {
        // The filter has fallen back to matching everything, as a backup run would take it.
    }
}

void takeFolderSettings(TMonTask &Task, const TExtensionList &dir)
{
    TMonFilter &f = Task.MonFilter;
    f.FileFilter.Assign(dir.FFilter);
    f.IncludeExts = dir.InclMode == buInclude;
    f.ExtList.Clear();
    // One list serves both modes: IncludeExts tells whether its extensions are the wanted ones or
    // the left out ones.
    for (const QString &ext : (f.IncludeExts ? dir.Include : dir.Exclude).Names())
        f.ExtList.Add(ext);
    f.IncludeSubDirs = dir.IncludeDirs;
    f.SubDirList.Clear();
    for (const auto &[path, byMask] : dir.SubDirList.Entries()) {
        if (byMask)
            continue; // the folder patterns become the directory filter
        const QString rel = GetRelativePath(dir.SPath, path);
        // SubDirList holds paths relative to the source folder, so an entry that cannot be
        // expressed that way is left out.
        if (!rel.isEmpty() && !IsAbsolutePath(rel))
            f.SubDirList.Add(rel);
    }
    setDirFilter(f.SubDirFilter, dir.DirMask);
}

} // namespace

// Two percent signs are needed to enclose a placeholder. "/b/%hour%" leaves none and "/b/100%"
// one, so both give false; "/b/%date%" leaves two and gives true.
bool HasPlaceholders(const QString &destination)
{
    QString d = AddPathDelimiter(destination);
    d.remove(QStringLiteral("%hour%"), Qt::CaseInsensitive);
    return d.count(u'%') >= 2;
}

bool FolderThere(const QString &Folder)
{
    // The bounded probe must come first: isDir on a mount that does not answer could block, and
    // the && keeps it from being reached.
    return sys::pathAnswers(Folder, FolderAnswerMs) && QFileInfo(Folder).isDir();
}

// The checks run from cheap to costly and the first failure decides. Problem is filled for an
// overlap alone and is empty otherwise, so an empty one with NotUsable means the settings do not
// fit or, when DirList is given, that the task has no source folder.
TCheckResult CheckTask(const QString &FileName, QStringList *DirList, QString *Problem)
{
    if (Problem)
        Problem->clear();
    if (!QFileInfo(FileName).isFile())
        return TCheckResult::NotFound;
    BackupTask task;
    if (!readTaskFile(task, FileName, nullptr))
        return TCheckResult::NotReadable;
    if (!usableSettings(task.Settings))
        return TCheckResult::NotUsable;
    if (const QString overlap = overlapProblem(task); !overlap.isEmpty()) {
        if (Problem)
            *Problem = overlap;
        return TCheckResult::NotUsable;
    }
    if (!DirList)
        return TCheckResult::Usable;
    if (task.SourceDirs.empty())
        return TCheckResult::NotUsable;
    for (const auto &dir : task.SourceDirs) {
        // The folder on disk (SPath) is probed, but VPath is handed out, the name ReadTask later
        // compares with Task.Dir. Missing folders are skipped, so the result can be Usable with
        // nothing appended.
        if (FolderThere(dir->SPath))
            DirList->append(dir->VPath);
    }
    return TCheckResult::Usable;
}

QString InvalidTaskText(const QString &FileName)
{
    return withArgs(rsReadInvalidTask, FileName) + QStringLiteral("\r\n") + rsConditions.text() + QStringLiteral("\r\n")
           + rsBackupMethod.text() + QStringLiteral(": ") + rsSeparateFiles.text() + QStringLiteral(" - ")
           + rsSepDrives.text() + QStringLiteral("\r\n") + rsOr.text() + u' ' + rsFullStructure.text()
           + QStringLiteral(", ") + rsNoFtpNoEncryption.text();
}

// Problem matters for NotUsable alone: with it the box names the overlap, without it the general
// conditions are listed.
QString CheckTaskText(TCheckResult result, const QString &FileName, const QString &Problem)
{
    switch (result) {
    case TCheckResult::Usable: return {};
    case TCheckResult::NotUsable:
        return Problem.isEmpty() ? InvalidTaskText(FileName)
                                 : withArgs(rsReadInvalidTask, FileName) + QStringLiteral("\r\n") + Problem;
    case TCheckResult::NotFound: return rsTaskNotFound.text() + QStringLiteral(": ") + FileName;
    case TCheckResult::NotReadable: return rsErrorReadingTask.text() + QStringLiteral(": ") + FileName;
    }
    return {};
}

// The same message on a single line, without the list of conditions.
QString InvalidTaskLine(const QString &FileName, const QString &Problem)
{
    return withArgs(rsReadInvalidTask, FileName) + (Problem.isEmpty() ? QString() : QStringLiteral(" - ") + Problem);
}

// The settings are copied only after the file, the folder entry and the folder on disk have been
// found, so a failure changes nothing in Task but MonStatus. Success leaves MonStatus as it was;
// setting it is up to the caller.
TReadResult ReadTask(TMonTask &Task, const TAddLog &AddLog)
{
    const auto fail = [&](const QString &line) {
        if (AddLog)
            AddLog(line);
        Task.MonStatus = mtInvalid;
        return TReadResult::Failed;
    };
    BackupTask task;
    QString why;
    if (!readTaskFile(task, Task.BuTask, &why))
        return fail(Task.BuTask + QStringLiteral(": ") + why);
    const TExtensionList *found = nullptr;
    for (const auto &dir : task.SourceDirs) {
        // Folder names are case-sensitive here: "Docs" and "docs" are two folders.
        if (dir->VPath == Task.Dir) {
            found = dir.get();
            break;
        }
    }
    if (!found)
        return fail(withArgs(rsDirNotSpecified, Task.Dir, Task.BuTask));
    // A missing folder is a failure here and marks the task invalid, so a folder that may still
    // appear has to be sorted out before this call.
    if (!FolderThere(found->SPath))
        return fail(withArgs(rsDirNotFound, Task.Dir));

    const TBackupTaskSettings &s = task.Settings;
    // "%hour%" is not replaced here, since the hour is only known when files are copied or
    // compared.
    Task.DestDir = AddPathDelimiter(s.Destination);
    Task.DestMode = s.DestMode;
    Task.DrvId = s.DestMode == dmSepDrives ? s.DriveId : QString();
    // 0 is plain, 1 gzip and 2 zip, the values CopySuffix expects; CompressAsZip has no effect
    // while Compress is off.
    Task.Compress = !s.Compress ? 0 : s.CompressAsZip ? 2 : 1;
    Task.NoCompCommaText = s.AktNoComp.join(u',');
    Task.FollowLinks = s.UseJunctions;
    takeFolderSettings(Task, *found);
    return TReadResult::Read;
}

} // namespace kv
