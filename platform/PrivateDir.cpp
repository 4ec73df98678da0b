#include "platform/PrivateDir.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::sys {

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

} // namespace kv::sys
