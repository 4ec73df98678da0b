/*
 * Finds where a source folder is now, since a removable volume may be mounted somewhere else than
 * when the folder was chosen. CheckSourceVolume looks the volume up by name, asks the user to
 * insert it if allowed, and has pathOnVolume carry the old path over to the new mount. Without a
 * name, or with the check switched off, it tests the drive of the path instead and reconnects
 * network drives.
 */
#include "backup/run/SourceVolume.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/system/WinApiUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"
#include "foundation/volumes/WinNet.h"

#include <QFileInfo>

namespace kv {

namespace {

constexpr ResString rsBackupOf{"Backup of "};
constexpr ResString rsVolumeNotFound{"Volume %s not found!\r\nPlease insert medium!"};
constexpr ResString rsSkip{"Skip"};
constexpr ResString rsRetry{"Retry"};

constexpr int SkipButton = 0;
constexpr int RetryButton = 1;

// The part of Dir that lies below the volume now mounted at Mount (without leading "/").
QString pathOnVolume(const QString &Dir, const QString &Volume, const QString &Mount)
{
    if (!ExtractVolumeName(Dir).isEmpty()) {
        // The search starts at index 1, so a colon at the very start is not taken for the end of
        // the volume name.
        const qsizetype end = Dir.indexOf(u':', 1);
        return withoutTrailingDelimiters(Dir.mid(end + 1)).section(u'/', 0, -1, QString::SectionSkipEmpty);
    }
    const QStringList parts = withoutTrailingDelimiters(Dir).split(u'/', Qt::SkipEmptyParts);
    // Searched from the end, so the deepest folder named like the volume counts:
    // "/media/Data/docs/x" with volume "data" gives "docs/x".
    for (qsizetype i = parts.size() - 1; i >= 0; --i) {
        if (parts.at(i).compare(Volume, Qt::CaseInsensitive) == 0)
            return parts.mid(i + 1).join(u'/');
    }
    // Otherwise the longest tail that exists as a folder on the new mount is used: for
    // "/mnt/old/docs/x" it tries "mnt/old/docs/x", then "old/docs/x", then "docs/x".
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString tail = parts.mid(i).join(u'/');
        if (QFileInfo(JoinPath(Mount, tail)).isDir())
            return tail;
    }
    // Nothing matched on the mount, so the path is cut at its old drive root without checking that
    // the folder exists.
    const QString oldDrive = GetDriveRoot(Dir);
    return oldDrive.isEmpty() ? RemoveDrive(Dir) : GetRelativePath(withoutTrailingDelimiters(oldDrive), withoutTrailingDelimiters(Dir));
}

} // namespace

int CheckSourceVolume(const QString &ADir, const QString &AVolume, bool Prompt, QString &Dir, QString &Drive,
                      QString &SubPath, const TSourceVolumeSettings &Settings, TRunUi *ui)
{
    Dir = AddPathDelimiter(ADir);
    SubPath.clear();
    if (!AVolume.isEmpty() && !Settings.NoVolCheck) {
        QString mount = FindDriveByVolumeName(AVolume);
        int answer = -1;
        if (mount.isEmpty() && Prompt && !Settings.SkipDir && ui) {
            const QString text = SafeFormat(rsVolumeNotFound.text(), u'"' + AVolume + QStringLiteral("\" (")
                                                                          + withoutTrailingDelimiters(GetDriveRoot(Dir)) + u')');
            // Repeats until the volume turns up or the answer is something other than Retry.
            do {
                answer = ui->SelectOption(rsBackupOf.text() + Dir, text, miQuestion, {rsSkip.text(), rsRetry.text()});
                if (answer == RetryButton)
                    mount = FindDriveByVolumeName(AVolume);
            } while (mount.isEmpty() && answer == RetryButton);
            // An answer that is not Skip means the question was closed, which callers can tell
            // apart by the code.
            if (mount.isEmpty())
                return answer == SkipButton ? SourceVolumeSkipped : SourceVolumeClosed;
        }
        if (mount.isEmpty())
            return SourceVolumeNotReady;
        const QString below = pathOnVolume(ADir, AVolume, mount);
        Dir = AddPathDelimiter(JoinPath(mount, below));
        // Drive is set only once the volume was found; the returns above leave the caller's value
        // unchanged.
        Drive = (Settings.DestMode == 0 || Settings.DestMode == 6) ? AVolume : mount;
        SubPath = below.isEmpty() ? QString() : AddPathDelimiter(below);
        return 0;
    }

    int result = 0;
    quint8 kind = GetDriveKind(Dir);
    // One attempt to reconnect, after which the kind is read again, as the drive may now be a
    // network one.
    if (kind == dkNotAvailable && ReconnectNetworkDrive(Dir))
        kind = GetDriveKind(Dir);
    if (kind == dkNotAvailable)
        return SourceVolumeNotReady;
    if (kind == dkNetwork) {
        // A connection error does not return at once: Drive and SubPath are still filled, and the
        // code is passed on at the end.
        result = ConnectNetworkShare(Dir, GetCurrentUserName(), TUserAccount::Create(Settings.UserAccount, QString()), true,
                                     Prompt && !Settings.SkipDir);
    } else if (kind == dkRemovable) {
        QString label;
        // The label itself is not used; being able to read it shows that a medium is inserted.
        if (!GetVolumeName(Dir, label))
            return SourceVolumeNotReady;
    }
    Drive = GetDriveRoot(Dir);
    SubPath = Dir.startsWith(Drive) ? Dir.mid(Drive.size()) : QString();
    return result;
}

// Looks at the first source folder only. An empty result covers both no folders and an unreadable
// name; passed to CheckSourceVolume, it selects the check by drive.
QString GetSourceVolumeName(const TSourceDirs &SourceDirs)
{
    QString name;
    if (SourceDirs.empty() || !GetVolumeName(SourceDirs.front()->SPath, name))
        return QString();
    return name;
}

} // namespace kv
