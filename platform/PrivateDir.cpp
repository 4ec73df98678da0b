#include "platform/PrivateDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <acl/libacl.h>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace kv::sys {
namespace {

struct AclFree {
    void operator()(void *acl) const { ::acl_free(acl); }
};
using AclHandle = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

// Takes the result of acl_get_file or acl_get_fd. A file system without ACLs leaves the handle
// empty (the mode bits are all there is); false when the ACL could not be read.
bool takeAcl(acl_t acl, AclHandle &out)
{
    out.reset(acl);
    return acl || errno == ENOTSUP || errno == ENOSYS;
}

QByteArray userName(uid_t uid)
{
    struct passwd pw {};
    struct passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) != 0 || !found)
        return {};
    return found->pw_name;
}

// The group's name and members; false when it is unknown (or too big to read).
bool readGroup(gid_t gid, QByteArray &name, QList<QByteArray> &members)
{
    std::vector<char> buffer(16384);
    struct group gr {};
    struct group *found = nullptr;
    int rc;
    while ((rc = ::getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 24))
        buffer.resize(buffer.size() * 4);
    if (rc != 0 || !found)
        return false;
    name = found->gr_name;
    for (char **member = found->gr_mem; member && *member; ++member)
        members << QByteArray(*member);
    return true;
}

// No account but the effective user has gid as its primary group. Every account the name
// service knows is looked at; an error while walking them counts as another account.
bool nobodyElseHasAsPrimary(gid_t gid)
{
    const uid_t me = ::geteuid();
    bool alone = true;
    std::vector<char> buffer(16384);
    ::setpwent();
    for (;;) {
        struct passwd pw {};
        struct passwd *entry = nullptr;
        const int rc = ::getpwent_r(&pw, buffer.data(), buffer.size(), &entry);
        if (rc == ENOENT)
            break;
        if (rc != 0 || !entry || (entry->pw_gid == gid && entry->pw_uid != me)) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

// The effective user's private group: named like the user, listing no one else, and no other
// account's primary group.
bool privateGroup(gid_t gid)
{
    const QByteArray me = userName(::geteuid());
    QByteArray name;
    QList<QByteArray> members;
    if (me.isEmpty() || !readGroup(gid, name, members) || name != me)
        return false;
    for (const QByteArray &member : members) {
        if (member != me)
            return false;
    }
    return nobodyElseHasAsPrimary(gid);
}

QString everyUser(const QString &name)
{
    return QStringLiteral("\"%1\" may be written by every user").arg(name);
}

QString groupMembers(const QString &name)
{
    return QStringLiteral("\"%1\" may be written by the members of its group").arg(name);
}

// Why someone besides the owner (and root) may write st by the access ACL acl, or by the mode
// bits when acl is null; empty when no one may. Named entries and the owning group only write
// as far as the mask lets them.
QString otherWriters(const QString &name, const struct stat &st, acl_t acl)
{
    if (!acl) {
        if (st.st_mode & S_IWOTH)
            return everyUser(name);
        if ((st.st_mode & S_IWGRP) && !privateGroup(st.st_gid))
            return groupMembers(name);
        return {};
    }
    struct Entry {
        acl_tag_t tag;
        bool write;
        id_t id;
    };
    QList<Entry> entries;
    bool maskWrites = true;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        Entry e{ACL_UNDEFINED_TAG, false, 0};
        acl_permset_t perms;
        if (::acl_get_tag_type(entry, &e.tag) != 0 || ::acl_get_permset(entry, &perms) != 0)
            return QStringLiteral("\"%1\" cannot be examined").arg(name);
        e.write = ::acl_get_perm(perms, ACL_WRITE) == 1;
        if (e.tag == ACL_USER || e.tag == ACL_GROUP) {
            void *qualifier = ::acl_get_qualifier(entry);
            if (!qualifier)
                return QStringLiteral("\"%1\" cannot be examined").arg(name);
            e.id = e.tag == ACL_USER ? id_t(*static_cast<uid_t *>(qualifier)) : id_t(*static_cast<gid_t *>(qualifier));
            ::acl_free(qualifier);
        }
        if (e.tag == ACL_MASK)
            maskWrites = e.write;
        entries << e;
    }
    QString user, owningGroup, group;
    for (const Entry &e : entries) {
        if (e.tag == ACL_OTHER && e.write)
            return everyUser(name);
        if (!e.write || !maskWrites)
            continue;
        if (e.tag == ACL_USER && e.id != ::geteuid() && e.id != 0 && user.isEmpty()) {
            const QByteArray who = userName(uid_t(e.id));
            user = QStringLiteral("\"%1\" may be written by the user \"%2\"")
                       .arg(name, who.isEmpty() ? QString::number(e.id) : QString::fromLocal8Bit(who));
        } else if (e.tag == ACL_GROUP_OBJ && !privateGroup(st.st_gid)) {
            owningGroup = groupMembers(name);
        } else if (e.tag == ACL_GROUP && group.isEmpty() && !privateGroup(gid_t(e.id))) {
            QByteArray groupName;
            QList<QByteArray> members;
            group = QStringLiteral("\"%1\" may be written by the members of the group \"%2\"")
                        .arg(name, readGroup(gid_t(e.id), groupName, members) ? QString::fromLocal8Bit(groupName)
                                                                             : QString::number(e.id));
        }
    }
    return !user.isEmpty() ? user : !owningGroup.isEmpty() ? owningGroup : group;
}

// Why st (of name, with its access ACL acl) lets others change it; folder: the sticky bit keeps
// others from renaming or removing what we own there.
QString openToOthers(const QString &name, const struct stat &st, acl_t acl, bool folder)
{
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return QStringLiteral("\"%1\" belongs to another user").arg(name);
    if (folder && (st.st_mode & S_ISVTX))
        return {};
    return otherWriters(name, st, acl);
}

// As openToOthers, the ACL read from native (which st describes).
QString pathOpenToOthers(const QString &name, const QByteArray &native, const struct stat &st, bool folder)
{
    AclHandle acl;
    if (!takeAcl(::acl_get_file(native.constData(), ACL_TYPE_ACCESS), acl))
        return QStringLiteral("\"%1\" cannot be examined").arg(name);
    return openToOthers(name, st, acl.get(), folder);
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
    // With an ACL the group bits are its mask: 0700 leaves no named entry any right either.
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
        const QByteArray native = QFile::encodeName(dir);
        if (::stat(native.constData(), &st) != 0)
            return QStringLiteral("\"%1\" cannot be examined").arg(dir);
        const QString why = pathOpenToOthers(dir, native, st, true);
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
        return pathOpenToOthers(path, native, st, false);
    // A link has no mode of its own: its owner, and what it points to, count.
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return QStringLiteral("\"%1\" belongs to another user").arg(path);
    if (::stat(native.constData(), &st) != 0)
        return {};
    return pathOpenToOthers(QFileInfo(path).canonicalFilePath(), native, st, false);
}

QString descriptorOpenToOthers(int fd, const QString &name)
{
    struct stat st {};
    AclHandle acl;
    if (::fstat(fd, &st) != 0 || !takeAcl(::acl_get_fd(fd), acl))
        return QStringLiteral("\"%1\" cannot be examined").arg(name);
    return openToOthers(name, st, acl.get(), S_ISDIR(st.st_mode));
}

bool ownPrivateFile(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0600
           && descriptorOpenToOthers(fd, QString()).isEmpty();
}

bool othersMayAddTo(const QString &path)
{
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    AclHandle acl;
    if (::stat(native.constData(), &st) != 0 || !takeAcl(::acl_get_file(native.constData(), ACL_TYPE_ACCESS), acl))
        return true;
    return (st.st_uid != 0 && st.st_uid != ::geteuid()) || !otherWriters(path, st, acl.get()).isEmpty();
}

QString privateRuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime))
        return {};
    const QString dir = QFileInfo(runtime).canonicalFilePath();
    struct stat st {};
    if (dir.isEmpty() || ::stat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode)
        || st.st_uid != ::geteuid() || othersMayAddTo(dir) || !folderOpenToOthers(dir).isEmpty())
        return {};
    return dir;
}

} // namespace kv::sys
