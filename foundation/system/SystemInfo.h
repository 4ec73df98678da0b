#pragma once
// Which system the program runs on, in one line for the run log, from /etc/os-release and uname
// (platform/OsInfo) in place of the Windows version queries:
//   SystemName  the distribution's NAME ("Debian GNU/Linux"; "Linux" without os-release)
//   SubVersion  its VERSION_ID ("12"); empty when it has none (rolling releases)
//   MajorVersion, MinorVersion, Build  the kernel release's numbers (6.1.0 of "6.1.0-18-amd64")
//   IsX64       the machine is a 64-bit one (x86_64, aarch64, ...)
// Service packs, product types and suite masks have no counterpart and stay 0; so does the
// edition text. No routine raises.
#include <QString>

namespace kv {

struct TSysVersionInfo {
    QString SystemName;
    QString SubVersion;
    int MajorVersion = 0;
    int MinorVersion = 0;
    int Build = 0;
    int ServicePackMajor = 0;
    int ServicePackMinor = 0;
    quint32 ProductType = 0;
    quint16 SuiteMask = 0;
    bool IsX64 = false;
};

// False when uname fails. osReleaseFile: for tests; empty reads the standard places.
bool GetSysVersionInfo(TSysVersionInfo &Info, const QString &osReleaseFile = {});
// "Debian GNU/Linux 12 (Kernel 6.1.0, 64-bit Edition)", or without the version when the
// distribution gives none; empty when GetSysVersionInfo fails.
[[nodiscard]] QString GetWindowsVersionText(const QString &osReleaseFile = {});
// The line for given facts (what GetWindowsVersionText formats).
[[nodiscard]] QString SysVersionText(const TSysVersionInfo &Info);
[[nodiscard]] bool IsWindows64();
// The distribution's VERSION_ID; empty when none.
[[nodiscard]] QString GetWindowsDisplayVersion(const QString &osReleaseFile = {});
// A screen reader (orca) runs for this user: a process of that name belongs to the user.
// procDir: for tests; the process table of the system by default.
[[nodiscard]] bool IsScreenReaderActive(const QString &procDir = QStringLiteral("/proc"));

} // namespace kv
