#include "restore/common/ArchiveBase.h"

#include <QDir>
#include <QFileInfo>

namespace kv {

namespace {

// The folders of an entry name: "a/b/c.txt" and "a/b/" both give {a, b}.
QStringList folderParts(const QString &Name)
{
    QStringList parts = Name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!Name.endsWith(QLatin1Char('/')) && !parts.isEmpty())
        parts.removeLast();
    return parts;
}

QStringList commonFolder(const QStringList &Names)
{
    QStringList common;
    bool first = true;
    for (const QString &name : Names) {
        const QStringList parts = folderParts(name);
        if (first) {
            common = parts;
            first = false;
            continue;
        }
        qsizetype n = 0;
        while (n < common.size() && n < parts.size() && common[n] == parts[n])
            ++n;
        common = common.mid(0, n);
        if (common.isEmpty())
            break;
    }
    return common;
}

QString asFolder(const QStringList &Parts)
{
    return Parts.isEmpty() ? QString() : Parts.join(QLatin1Char('/')) + QLatin1Char('/');
}

} // namespace

QString ArchiveEntryBase(const QStringList &Names, const QString &ATarget)
{
    const QStringList common = commonFolder(Names);
    if (common.isEmpty())
        return {};
    const QStringList target = QDir::cleanPath(ATarget).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The target is the source folder or one above it: its path ends with the entries' leading
    // folders.
    for (qsizetype k = qMin(common.size(), target.size()); k > 0; --k)
        if (target.mid(target.size() - k) == common.mid(0, k))
            return asFolder(common.mid(0, k));
    // The root the backup wrote from, or a folder that already holds the stored paths.
    if (target.isEmpty() || QFileInfo(QDir(ATarget).filePath(common.first())).isDir())
        return {};
    // Only a shared folder the backup stored as a folder of its own is a source folder; a shared
    // folder of the entries that are left (a damaged archive) stays in their names.
    const QString base = asFolder(common);
    return Names.contains(base) ? base : QString();
}

QString EntryBelowBase(const QString &AName, const QString &ABase)
{
    return !ABase.isEmpty() && AName.startsWith(ABase) ? AName.mid(ABase.size()) : AName;
}

} // namespace kv
