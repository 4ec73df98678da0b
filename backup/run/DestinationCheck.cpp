#include "backup/run/DestinationCheck.h"
#include "transfer/ftp/FtpConsts.h"

#include "backup/context/RunContext.h"
#include "backup/context/RunPlan.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/run/DrivePrompt.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"
#include "foundation/volumes/WinNet.h"
#include "platform/PathProbe.h"
#include "platform/WinErrors.h"

#include <QDir>
#include <QFileInfo>

namespace kv {

namespace {

constexpr ResString rsCouldNotWrite{"Could not write to path \"%s\"!"};
constexpr ResString rsDriveNotReady{"Drive \"%s\" not ready!"};
constexpr ResString rsInsertMedium{"Drive \"%s\" not ready!\r\nPlease insert medium!"};
constexpr ResString rsNetPassword{"Network connection to \"%s\" for user \"%s\" requires a password!"};
constexpr ResString rsNetError{"Error connecting to network resource: "};
constexpr ResString rsDestVolume{"Destination volume: "};
constexpr ResString rsFileSystem{"File system: "};
constexpr ResString rsConnectedAs{"Connected as \"%s\""};
constexpr ResString rsFreeOf{" free of "};
constexpr ResString rsNotAvailable{"Directory \"%s\" not available for backup!"};
constexpr ResString rsDestIsFile{"The destination \"%s\" is a file, not a folder"};
constexpr ResString rsDestWriteProtected{"The destination \"%s\" is write-protected"};

// The drive of Path as the messages name it.
QString driveText(const QString &Path)
{
    const QString root = GetDriveRoot(Path);
    return root.isEmpty() ? Path : root;
}

// "Could not write to path" for Path, with the system's reason when there is one.
QString couldNotWrite(const QString &Path, int Reason)
{
    const QString text = SafeFormat(rsCouldNotWrite, Path);
    return Reason ? text + QStringLiteral(" (") + SystemErrorMessage(Reason) + u')' : text;
}

// Asks for the medium until it is there or the user cancels (State.Stop).
bool askForMedium(TRunContext &run, const QString &Path)
{
    RunUiDrivePrompt prompt(run.Ui);
    for (;;) {
        if (!prompt.retry(SafeFormat(rsInsertMedium, driveText(Path)))) {
            run.State.Stop = true;
            return false;
        }
        QString name;
        if (GetVolumeName(Path, name))
            return true;
    }
}

// A folder whose write permissions are all off is the user's word that nothing is to be written
// there, also for root, who could write anyway: the counterpart of a read-only drive.
bool folderWriteProtected(const QString &Dir)
{
    const QFileInfo info(withoutTrailingDelimiters(Dir));
    constexpr QFile::Permissions writeBits = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    return info.isDir() && (info.permissions() & writeBits) == 0;
}

// What the end of a failed check says instead of "not available": a destination that exists but
// is a file or cannot be written to is there; the system's reason goes with it, as this is the
// line an unattended run prints.
QString unusableText(const QString &Path, int Reason)
{
    const QFileInfo info(withoutTrailingDelimiters(Path));
    if (info.exists() && !info.isDir())
        return SafeFormat(rsDestIsFile, Path);
    if (info.isDir() && (Reason == ERROR_WRITE_PROTECT || Reason == ERROR_ACCESS_DENIED))
        return SafeFormat(rsDestWriteProtected, Path) + QStringLiteral(" (") + SystemErrorMessage(Reason)
               + u')';
    return SafeFormat(rsNotAvailable, Path);
}

} // namespace

QString DestWriteTestDir(int DestMode, const QString &DriveId, const QString &Dest, const QString &FirstSource)
{
    const QString rel = RemoveDrive(FirstSource);
    const bool relEmpty = rel.isEmpty() || IsRootDir(FirstSource);
    if (DestMode == 2 || DestMode == 4 || DestMode == 5 || (relEmpty && (DestMode == 1 || DestMode == 7)))
        return Dest;
    return GetDestDir(DestMode, DriveId, Dest, FirstSource);
}

bool CheckDestWritable(const RunPlan &Plan, TRunContext &run, const QString &Dest, const QString &FirstSource, int *Reason)
{
    const QString dir = DestWriteTestDir(run.Settings.DestMode, run.Settings.DriveId, Dest, FirstSource);
    int reason = 0;
    if (!Plan.Simulated) {
        reason = folderWriteProtected(dir) ? int(ERROR_WRITE_PROTECT) : WriteAccessError(dir);
    } else {
        // A simulation writes no probe: the nearest folder that exists must be writable.
        QString d = withoutTrailingDelimiters(dir);
        while (!QFileInfo(d).exists() && reason == 0) {
            const QString parent = GetParentDir(d);
            if (parent.isEmpty() || parent == d)
                reason = ERROR_PATH_NOT_FOUND;
            d = withoutTrailingDelimiters(parent);
        }
        if (reason == 0 && folderWriteProtected(d))
            reason = ERROR_WRITE_PROTECT;
        if (reason == 0 && !(QFileInfo(d).isDir() && QFileInfo(d).isWritable()))
            reason = ERROR_ACCESS_DENIED;
    }
    if (Reason)
        *Reason = reason;
    return reason == 0;
}

namespace {

// What the check found: the usable folder, its kind, and the message of a failure.
struct TDestFound {
    bool Ok = false;
    quint8 Kind = dkLocal;
    int Reason = 0;
    QString Message;
};

// Connects the network share of Path (asking for the password where allowed); Path becomes its
// local mount.
void connectShare(const RunPlan &Plan, TRunContext &run, RunUiDrivePrompt &prompt, QString &Path, TDestFound &F)
{
    const TBackupTaskSettings &s = run.Settings;
    QString password = s.UserPwd;
    F.Ok = true;
    if (!s.UserAccount.isEmpty() && password.isEmpty() && run.State.WaitTime == 0)
        F.Ok = prompt.password(Plan.Title, SafeFormat(rsNetPassword, Path, s.UserAccount), password);
    if (!F.Ok)
        return;
    const int code = ConnectNetworkShare(Path, run.Environment->UserName, TUserAccount::Create(s.UserAccount, password),
                                         false, run.State.WaitTime == 0);
    F.Ok = code == 0;
    if (!F.Ok)
        F.Message = rsNetError.text() + SystemErrorMessage(code);
    else
        Path = LocalSharePath(Path).isEmpty() ? Path : LocalSharePath(Path);
}

// A destination on a drive (not a resolved volume path): by the kind of its drive.
void checkDrive(const RunPlan &Plan, TRunContext &run, RunUiDrivePrompt &prompt, const QString &FirstSource,
                QString &Path, TDestFound &F)
{
    F.Kind = GetDriveKind(Path);
    bool reconnected = true;
    if (F.Kind == dkNotAvailable) {
        reconnected = ReconnectNetworkDrive(Path);
        F.Kind = GetDriveKind(Path);
    }
    switch (F.Kind) {
    case dkNetwork: connectShare(Plan, run, prompt, Path, F); return;
    case dkNotAvailable:
        F.Ok = !reconnected && run.State.ErrPrompt && askForMedium(run, Path);
        if (!F.Ok)
            F.Message = SafeFormat(rsDriveNotReady, driveText(Path));
        return;
    case dkNoDrive: Path = AddPathDelimiter(QDir::currentPath()) + Path; break;
    case dkRemovable: {
        QString name;
        F.Ok = GetVolumeName(Path, name) || (run.State.ErrPrompt && askForMedium(run, Path));
        if (F.Ok)
            F.Ok = CheckDestWritable(Plan, run, Path, FirstSource, &F.Reason);
        if (!F.Ok)
            F.Message = run.State.Stop || !IsVolumeAvailable(Path) ? SafeFormat(rsDriveNotReady, driveText(Path))
                                                                   : couldNotWrite(Path, F.Reason);
        return;
    }
    default: break;
    }
    F.Ok = CheckDestWritable(Plan, run, Path, FirstSource, &F.Reason);
    if (!F.Ok)
        F.Message = couldNotWrite(Path, F.Reason);
}

// The destination lines of the log header: volume, free space, file system, connected user.
void logDestination(TRunContext &run, const QString &Path, quint8 Kind)
{
    run.State.TargetType = GetFileSystem(Path);
    QString volume;
    if (Kind == dkNetwork)
        volume = GetConnectedShare();
    else
        (void)GetVolumeName(Path, volume);
    if (!volume.isEmpty())
        volume += QStringLiteral(" - ");
    volume += SizeToStr(GetDiskFreeBytes(Path)) + rsFreeOf.text() + SizeToStr(GetDiskTotalBytes(Path));
    run.LogMail(QStringLiteral("  ") + rsDestVolume.text() + volume, TLogLevel::Short);
    run.Log.WriteToLog(TLogLevel::Long, QStringLiteral("  ") + rsFileSystem.text() + FileSystemName(run.State.TargetType));
    QString user;
    if (GetConnectedUser(user) && !user.isEmpty())
        run.Log.WriteToLog(TLogLevel::Short, QString::fromLatin1(LogStartPrefix) + SafeFormat(rsConnectedAs, user));
    else
        run.Log.WriteToLog(TLogLevel::Long, QStringLiteral("  ") + UserNameText());
}

} // namespace

bool CheckDestination(const RunPlan &Plan, TRunContext &run, QString &Path)
{
    Path = run.State.BaseDest;
    const QString buDir = run.Overrides.BuDir;
    if (!buDir.isEmpty())
        Path = IsAbsolutePath(buDir) ? buDir : AddPathDelimiter(Path) + buDir;
    // A share whose server stopped answering: any look at it would hold the run for good.
    const auto stopped = [&run] { return run.Control.Stopped(); };
    if (!sys::pathAnswers(withoutTrailingDelimiters(Path), sys::PathAnswerMs, stopped)) {
        // Given up because the run was stopped: its end reports the cancel, not a missing folder.
        if (stopped())
            return false;
        const QString text = SafeFormat(rsNotAvailable, Path) + QStringLiteral(" (") + SystemErrorMessage(ERROR_TIMEOUT) + u')';
        run.Log.LogInfo = QString::fromLatin1(LogErrorPrefix) + text;
        run.SetExitCode(TExitCode::DestNotFound);
        run.LogMail(QString::fromLatin1(LogErrorPrefix) + text);
        run.State.ErrorText = text;
        return false;
    }
    run.Ui.SetLockStatus(1);
    const QString firstSource = run.Task.SourceDirs.empty() ? QString() : run.Task.SourceDirs.front()->SPath;
    TDestFound found;
    QString volumeName;
    RunUiDrivePrompt prompt(run.Ui);
    const DrivePromptScope promptScope(run.State.ErrPrompt ? &prompt : nullptr);
    const quint8 r = ResolveVolumePath(Path, volumeName, run.State.ErrPrompt);
    // A file at the destination's name: nothing to test, the end line says what it is.
    const bool isFile = QFileInfo(withoutTrailingDelimiters(Path)).isFile();
    if (!isFile && r == vpResolved) {
        found.Ok = CheckDestWritable(Plan, run, Path, firstSource, &found.Reason);
        if (!found.Ok)
            found.Message = couldNotWrite(Path, found.Reason);
    } else if (!isFile && r != vpNotFound) {
        checkDrive(Plan, run, prompt, firstSource, Path, found);
    }
    if (found.Ok && !Plan.Simulated) {
        found.Ok = run.FileOps.CreateDirWithLog(Path, QStringLiteral("B"), false);
        if (!found.Ok)
            found.Message = couldNotWrite(Path, found.Reason);
    }
    if (!found.Message.isEmpty()) {
        run.Log.WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix) + found.Message);
        // The error log names only the exit code ("Destination path not found"): the reason goes
        // beside it.
        if (!found.Ok)
            run.Log.LogInfo = QString::fromLatin1(LogErrorPrefix) + found.Message;
    }
    if (found.Ok)
        logDestination(run, Path, found.Kind);
    run.Ui.SetLockStatus(0);
    if (!found.Ok) {
        run.SetExitCode(TExitCode::DestNotFound);
        const QString text = unusableText(Path, found.Reason);
        run.LogMail(QString::fromLatin1(LogErrorPrefix) + text);
        if (text != SafeFormat(rsNotAvailable, Path))
            run.Log.ExitReason = QString::fromLatin1(LogErrorPrefix) + text;
        run.State.ErrorText = text;
    }
    return found.Ok;
}

} // namespace kv
