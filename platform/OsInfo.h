#pragma once
// Operating-system identity in place of the Windows version queries: /etc/os-release and uname.
#include <QString>

namespace kv::sys {

struct OsRelease {
    QString name;        // NAME
    QString versionId;   // VERSION_ID
    QString prettyName;  // PRETTY_NAME
};
// Reads an os-release file (the standard places when path is empty: /etc/os-release, then
// /usr/lib/os-release). Missing keys stay empty; an unreadable file gives all fields empty.
OsRelease osRelease(const QString &path = {});

struct KernelInfo {
    QString sysName;   // "Linux"
    QString release;   // "6.1.0-18-amd64"
    QString machine;   // "x86_64"
};
KernelInfo kernelInfo();

// True when the machine architecture is a 64-bit one.
bool is64BitMachine();

// Processors the calling thread may run on (its affinity mask, as taskset or a cpuset leaves it),
// in place of the processor count of the system: a run pinned to one processor gains nothing
// from more workers. At least 1; the online processors when the mask cannot be read.
int usableProcessors();

} // namespace kv::sys
