#include "platform/PrivateDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::sys {
namespace {

// A group that only the effective user belongs to: the primary group with no listed members
// besides the user.
bool privateGroup(gid_t gid)
{
    if (gid != ::getegid())
        return false;
    struct group gr {};
    struct group *found = nullptr;
    struct passwd pw {};
    struct passwd *me = nullptr;
    char groupBuffer[16384];
    char userBuffer[4096];
    if (::getgrgid_r(gid, &gr, groupBuffer, sizeof groupBuffer, &found) != 0 || !found
        || ::getpwuid_r(::geteuid(), &pw, userBuffer, sizeof userBuffer, &me) != 0 || !me)
        return false;
    for (char **member = gr.gr_mem; member && *member; ++member) {
        if (std::strcmp(*member, me->pw_name) != 0)
            return false;
    }
    return true;
}

// Why st (of name) lets others change it; folder: the sticky bit makes world write harmless.
QString openToOthers(const QString &name, const struct stat &st, bool folder)
{
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return QStringLiteral("\"%1\" belongs to another user").arg(name);
    const bool sticky = folder && (st.st_mode & S_ISVTX);
    if ((st.st_mode & S_IWOTH) && !sticky)
        return QStringLiteral("\"%1\" may be written by every user").arg(name);
    if ((st.st_mode & S_IWGRP) && !sticky && !privateGroup(st.st_gid))
        return QStringLiteral("\"%1\" may be written by the members of its group").arg(name);
    return {};
}

} // namespace

bool ensurePrivateDirectory(const QString &path)
{
    const QByteArray native = path.toLocal8Bit();
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

bool createFolderIfMissing(const QString &path)
{
    const QString dir = QDir::cleanPath(path);
    if (QFileInfo(dir).isDir())
        return true;
    if (!QDir().mkpath(QFileInfo(dir).path()))
        return false;
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return QFileInfo(dir).isDir();
}

QString folderOpenToOthers(const QString &path)
{
    QString dir = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (dir != QLatin1String("/") && !QFileInfo::exists(dir))
        dir = QFileInfo(dir).path();
    // The real folder and every folder above it: whoever may rename one of them may put another
    // folder in its place.
    dir = QFileInfo(dir).canonicalFilePath();
    for (bool last = dir.isEmpty(); !last;) {
        struct stat st {};
        if (::stat(QFile::encodeName(dir).constData(), &st) != 0)
            return QStringLiteral("\"%1\" cannot be examined").arg(dir);
        const QString why = openToOthers(dir, st, true);
        if (!why.isEmpty())
            return why;
        last = dir == QLatin1String("/");
        dir = QFileInfo(dir).path();
    }
    return {};
}

QString fileOpenToOthers(const QString &path)
{
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) != 0)
        return {};
    if (!S_ISLNK(st.st_mode))
        return openToOthers(path, st, false);
    // A link has no mode of its own: its owner, and what it points to, count.
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return QStringLiteral("\"%1\" belongs to another user").arg(path);
    if (::stat(native.constData(), &st) != 0)
        return {};
    return openToOthers(QFileInfo(path).canonicalFilePath(), st, false);
}

} // namespace kv::sys
