#include "taskeditor/model/MailClient.h"

#include "foundation/paths/PathUtils.h"

#include <QDir>
#include <QFileInfo>

namespace kv {

QString MailClientAppFolder()
{
    // The distribution's package first; the Snap and Flatpak packages keep the folder in their
    // own data folders, and a user of either would otherwise find no profile at all.
    const QString home = QDir::homePath();
    const QString folders[] = {
        JoinPath(home, QStringLiteral(".thunderbird")),
        JoinPath(home, QStringLiteral("snap/thunderbird/common/.thunderbird")),
        JoinPath(home, QStringLiteral(".var/app/org.mozilla.Thunderbird/.thunderbird")),
    };
    for (const QString &folder : folders)
        if (QFileInfo(JoinPath(folder, QStringLiteral("profiles.ini"))).isFile())
            return AddPathDelimiter(folder);
    return AddPathDelimiter(folders[0]);
}

bool IsMailClientRunning(const QString &ProfileDir)
{
    const QFileInfo lock(JoinPath(ProfileDir, QStringLiteral("lock")));
    if (!lock.isSymLink())
        return false;
    // The target is relative ("127.0.1.1:+4711"); symLinkTarget makes it absolute.
    const QString target = QFileInfo(lock.symLinkTarget()).fileName();
    const qsizetype mark = target.lastIndexOf(QLatin1String(":+"));
    if (mark < 0)
        return false;
    bool ok = false;
    const quint32 pid = target.mid(mark + 2).toUInt(&ok);
    if (!ok || pid == 0)
        return false;
    return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace kv
