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
    const char *text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QString();
}

} // namespace kv::sys
