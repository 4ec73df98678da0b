#pragma once
// Functions that exist only on some systems are bound at run time: dlopen/dlsym.
#include <QString>

#include <span>

namespace kv::sys {

// Loads a shared library (RTLD_NOW | RTLD_LOCAL); null when it cannot be loaded.
void *loadLibrary(const QString &fileName);
// Address of a symbol in a loaded library (null handle: the program and its libraries); null
// when missing.
void *librarySymbol(void *library, const char *name);
void freeLibrary(void *library);
// The loader's reason for the last failed loadLibrary or librarySymbol of this thread.
QString libraryError();
// Loads fileName (an OpenSSL library: "OpenSSL's" names it in the text) and looks up each of
// names into the address of the same index; the library stays loaded. Returns why it failed
// ("OpenSSL's <file> could not be loaded: ...", "<file> has no function <name>"), empty when
// every name was found.
QString bindLibrary(const QString &fileName, std::span<const char *const> names, std::span<void *> addresses);

} // namespace kv::sys
