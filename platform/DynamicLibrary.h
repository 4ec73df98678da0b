#pragma once
// Functions that exist only on some systems are bound at run time: dlopen/dlsym.
#include <QString>

#include <span>
#include <vector>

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

// A table of typed functions (Table) bound from one library: names lists them, assign moves the
// addresses found (in the order of names) into the table's typed members.
template <class Table>
class LibraryTable {
public:
    using Assign = void (*)(Table &table, void *const *addresses);
    LibraryTable(const char *fileName, std::span<const char *const> names, Assign assign)
    {
        std::vector<void *> addresses(names.size());
        m_error = bindLibrary(QLatin1String(fileName), names, addresses);
        if (!m_error.isEmpty())
            return;
        assign(m_table, addresses.data());
        m_complete = true;
    }
    // Null when the library or one of the functions is missing.
    const Table *table() const { return m_complete ? &m_table : nullptr; }
    // Why table() is null; empty when it is not.
    const QString &error() const { return m_error; }

private:
    Table m_table{};
    QString m_error;
    bool m_complete = false;
};

} // namespace kv::sys
