#pragma once
// Functions that exist only on some systems are bound at run time: dlopen/dlsym.
#include <QString>

namespace kv::sys {

// Loads a shared library (RTLD_NOW | RTLD_LOCAL); null when it cannot be loaded.
void *loadLibrary(const QString &fileName);
// Address of a symbol in a loaded library (null handle: the program and its libraries); null
// when missing.
void *librarySymbol(void *library, const char *name);
void freeLibrary(void *library);
// The loader's reason for the last failed loadLibrary or librarySymbol of this thread.
QString libraryError();

} // namespace kv::sys
