#include "backup/run/DestinationCheck.h"
#include "transfer/ftp/FtpConsts.h"

#include "backup/run/BackupRun.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/run/DrivePrompt.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"
#include "foundation/volumes/WinNet.h"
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
constexpr ResString rsFtpServer{"FTP server: %s"};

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
bool askForMedium(TBackupRun &run, const QString &Path)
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

} // namespace

QString DestWriteTestDir(int DestMode, const QString &DriveId, const QString &Dest, const QString &FirstSource)
{
    const QString rel = RemoveDrive(FirstSource);
    const bool relEmpty = rel.isEmpty() || IsRootDir(FirstSource);
    if (DestMode == 2 || DestMode == 4 || DestMode == 5 || (relEmpty && (DestMode == 1 || DestMode == 7)))
        return Dest;
    return GetDestDir(DestMode, DriveId, Dest, FirstSource);
}

bool CheckDestWritable(TBackupRun &run, const QString &Dest, const QString &FirstSource, int *Reason)
{
    const QString dir = DestWriteTestDir(run.Settings.DestMode, run.Settings.DriveId, Dest, FirstSource);
    int reason = 0;
    if (!run.Simulated()) {
        reason = WriteAccessError(dir);
    } else {
        // A simulation writes no probe: the nearest folder that exists must be writable.
        QString d = withoutTrailingDelimiters(dir);
        while (!QFileInfo(d).exists() && reason == 0) {
            const QString parent = GetParentDir(d);
            if (parent.isEmpty() || parent == d)
                reason = ERROR_PATH_NOT_FOUND;
            d = withoutTrailingDelimiters(parent);
        }
        if (reason == 0 && !(QFileInfo(d).isDir() && QFileInfo(d).isWritable()))
            reason = ERROR_ACCESS_DENIED;
    }
    if (Reason)
        *Reason = reason;
    return reason == 0;
}

bool CheckDestination(TBackupRun &run, QString &Path)
{
    const TBackupTaskSettings &s = run.Settings;
    Path = run.State.BaseDest;
    const QString buDir = run.Overrides.BuDir;
    if (!buDir.isEmpty())
        Path = IsAbsolutePath(buDir) ? buDir : AddPathDelimiter(Path) + buDir;
    run.Ui.SetLockStatus(1);
    const QString firstSource = run.Task.SourceDirs.empty() ? QString() : run.Task.SourceDirs.front()->SPath;
    QString message;
    bool ok = false;
    quint8 kind = dkLocal;
    QString volumeName;
    int reason = 0;
    RunUiDrivePrompt prompt(run.Ui);
    const DrivePromptScope promptScope(run.State.ErrPrompt ? &prompt : nullptr);
    const quint8 r = ResolveVolumePath(Path, volumeName, run.State.ErrPrompt);
    if (r == vpNotFound) {
        ok = false;
    } else if (r == vpResolved) {
        ok = CheckDestWritable(run, Path, firstSource, &reason);
        if (!ok)
            message = couldNotWrite(Path, reason);
    } else {
        kind = GetDriveKind(Path);
        bool reconnected = true;
        if (kind == dkNotAvailable) {
            reconnected = ReconnectNetworkDrive(Path);
            kind = GetDriveKind(Path);
        }
        switch (kind) {
        case dkNetwork: {
            QString password = s.UserPwd;
            ok = true;
            if (!s.UserAccount.isEmpty() && password.isEmpty() && run.State.WaitTime == 0)
                ok = prompt.password(run.Plan.Title, SafeFormat(rsNetPassword, Path, s.UserAccount), password);
            if (ok) {
                const int code = ConnectNetworkShare(Path, run.Environment->UserName,
                                                     TUserAccount::Create(s.UserAccount, password), false,
                                                     run.State.WaitTime == 0);
                ok = code == 0;
                if (!ok)
                    message = rsNetError.text() + SystemErrorMessage(code);
                else
                    Path = LocalSharePath(Path).isEmpty() ? Path : LocalSharePath(Path);
            }
            break;
        }
        case dkNotAvailable:
            ok = !reconnected && run.State.ErrPrompt && askForMedium(run, Path);
            if (!ok)
                message = SafeFormat(rsDriveNotReady, driveText(Path));
            break;
        case dkNoDrive:
            Path = AddPathDelimiter(QDir::currentPath()) + Path;
            ok = CheckDestWritable(run, Path, firstSource, &reason);
            if (!ok)
                message = couldNotWrite(Path, reason);
            break;
        case dkRemovable: {
            QString name;
            ok = GetVolumeName(Path, name) || (run.State.ErrPrompt && askForMedium(run, Path));
            if (ok)
                ok = CheckDestWritable(run, Path, firstSource, &reason);
            if (!ok)
                message = run.State.Stop || !IsVolumeAvailable(Path) ? SafeFormat(rsDriveNotReady, driveText(Path))
                                                                     : couldNotWrite(Path, reason);
            break;
        }
        default:
            ok = CheckDestWritable(run, Path, firstSource, &reason);
            if (!ok)
                message = couldNotWrite(Path, reason);
            break;
        }
    }
    if (ok && !run.Simulated()) {
        ok = run.FileOps.CreateDirWithLog(Path, QStringLiteral("B"), false);
        if (!ok)
            message = couldNotWrite(Path, reason);
    }
    if (!message.isEmpty()) {
        run.Log.WriteToLog(1, QString::fromLatin1(LogErrorPrefix) + message);
        // The error log names only the exit code ("Destination path not found"): the reason goes
        // beside it.
        if (!ok)
            run.Log.LogInfo = QString::fromLatin1(LogErrorPrefix) + message;
    }
    if (ok) {
        run.State.TargetType = GetFileSystem(Path);
        QString volume;
        if (kind == dkNetwork)
            volume = GetConnectedShare();
        else
            (void)GetVolumeName(Path, volume);
        if (!volume.isEmpty())
            volume += QStringLiteral(" - ");
        volume += SizeToStr(GetDiskFreeBytes(Path)) + rsFreeOf.text() + SizeToStr(GetDiskTotalBytes(Path));
        run.LogMail(QStringLiteral("  ") + rsDestVolume.text() + volume, 1);
        run.Log.WriteToLog(2, QStringLiteral("  ") + rsFileSystem.text() + FileSystemName(run.State.TargetType));
        QString user;
        if (GetConnectedUser(user) && !user.isEmpty())
            run.Log.WriteToLog(1, QString::fromLatin1(LogStartPrefix) + SafeFormat(rsConnectedAs, user));
        else
            run.Log.WriteToLog(2, QStringLiteral("  ") + UserNameText());
    }
    run.Ui.SetLockStatus(0);
    if (!ok) {
        run.SetExitCode(2);
        const QString text = SafeFormat(rsNotAvailable, Path);
        run.LogMail(QString::fromLatin1(LogErrorPrefix) + text);
        run.State.ErrorText = text;
    }
    return ok;
}

// The FTP branch of the check: the connection comes from the run services; without one the
// destination is unusable, with the reason in the log.
bool CheckFtpDestination(TBackupRun &run, QString &DisplayPath)
{
    DisplayPath = run.State.BaseDest;
    const bool ok = run.Services.ConnectFtpDestination(run, DisplayPath);
    if (!ok) {
        run.SetExitCode(2);
        run.LogMail(QString::fromLatin1(LogStartPrefix) + SafeFormat(rsFtpServer, DisplayPath));
        if (run.State.ErrorText.isEmpty())
            run.State.ErrorText = rsFtpConnectFailed;
    }
    return ok;
}

} // namespace kv
