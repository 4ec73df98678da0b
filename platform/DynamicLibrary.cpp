/*
 * Wraps the dl functions for Qt strings and binds a list of functions in one call. bindLibrary
 * does not hand out its handle, so the library stays loaded, after a missing name as well.
 */
#include "platform/DynamicLibrary.h"

#include <QFile>

#include <dlfcn.h>

namespace kv::sys {

void *loadLibrary(const QString &fileName)
{
    if (fileName.isEmpty())
        return nullptr;
    return dlopen(QFile::encodeName(fileName).constData(), RTLD_NOW | RTLD_LOCAL);
}

void *librarySymbol(void *library, const char *name)
{
    return dlsym(library ? library : RTLD_DEFAULT, name);
}

void freeLibrary(void *library)
{
    if (library)
        dlclose(library);
}

QString libraryError()
{
    // dlerror clears the error it reports, so a second call in a row returns an empty string.
    const char *text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QString();
}

QString bindLibrary(const QString &fileName, std::span<const char *const> names, std::span<void *> addresses)
{
    void *library = loadLibrary(fileName);
    if (!library)
        return QStringLiteral("OpenSSL's %1 could not be loaded: %2").arg(fileName, libraryError());
    // Stops at the first missing name: earlier addresses are already filled in, later ones are
    // untouched.
    for (std::size_t i = 0; i < names.size() && i < addresses.size(); ++i) {
        addresses[i] = librarySymbol(library, names[i]);
        if (!addresses[i])
            return QStringLiteral("%1 has no function %2").arg(fileName, QLatin1String(names[i]));
    }
    return {};
}

} // namespace kv::sys
