/*
 * Gathers the facts about the distribution and kernel into a TSysVersionInfo and turns them into
 * one line of text. GetSysVersionInfo collects, SysVersionText formats, and GetWindowsVersionText
 * chains the two. The screen reader test is separate and walks the process folders under procDir.
 */
#include "foundation/system/SystemInfo.h"

#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/OsInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <unistd.h>

namespace kv {

namespace {

// The arguments in SysVersionText must follow the order of these placeholders; the second text
// only adds the distribution's version after its name.
constexpr ResString rsSysVersion{"%s (Kernel %d.%d.%d, %s)"};
constexpr ResString rsSysVersionDisplay{"%s %s (Kernel %d.%d.%d, %s)"};
constexpr ResString rs32BitEdition{"32-bit Edition"};
constexpr ResString rs64BitEdition{"64-bit Edition"};

} // namespace

bool GetSysVersionInfo(TSysVersionInfo &Info, const QString &osReleaseFile)
{
    // Cleared first, so a caller that ignores a false result sees defaults and not the values of
    // an earlier call.
    Info = TSysVersionInfo{};
    const sys::KernelInfo kernel = sys::kernelInfo();
    if (kernel.release.isEmpty())
        return false;
    const sys::OsRelease os = sys::osRelease(osReleaseFile);
    Info.SystemName = os.name.isEmpty() ? (kernel.sysName.isEmpty() ? QStringLiteral("Linux") : kernel.sysName) : os.name;
    Info.SubVersion = os.versionId;
    // "6.1.0-18-amd64": the leading numbers; missing ones stay 0.
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    // A group that did not match is an empty string, which toInt turns into 0: "6.1-rc3" gives 6,
    // 1 and 0.
    const QRegularExpressionMatch m = numbers.match(kernel.release);
    Info.MajorVersion = m.captured(1).toInt();
    Info.MinorVersion = m.captured(2).toInt();
    Info.Build = m.captured(3).toInt();
    Info.IsX64 = sys::is64BitMachine();
    return true;
}

QString SysVersionText(const TSysVersionInfo &Info)
{
    const QString bits = Info.IsX64 ? rs64BitEdition.text() : rs32BitEdition.text();
    // Without a version the shorter text is used; the longer one would leave two spaces after the
    // name.
    if (!Info.SubVersion.isEmpty())
        return SafeFormat(rsSysVersionDisplay, Info.SystemName, Info.SubVersion, Info.MajorVersion, Info.MinorVersion,
                          Info.Build, bits);
    return SafeFormat(rsSysVersion, Info.SystemName, Info.MajorVersion, Info.MinorVersion, Info.Build, bits);
}

QString GetWindowsVersionText(const QString &osReleaseFile)
{
    TSysVersionInfo info;
    return GetSysVersionInfo(info, osReleaseFile) ? SysVersionText(info) : QString();
}

bool IsWindows64()
{
    return sys::is64BitMachine();
}

QString GetWindowsDisplayVersion(const QString &osReleaseFile)
{
    return sys::osRelease(osReleaseFile).versionId;
}

bool IsScreenReaderActive(const QString &procDir)
{
    const uid_t uid = getuid();
    const QStringList pids = QDir(procDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        // Process folders have numeric names; others such as "sys" or "net" are passed over before
        // their owner is looked up.
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric || QFileInfo(procDir + u'/' + pid).ownerId() != uid)
            continue;
        // A process may end between the listing and this open. The open then fails and the search
        // goes on with the next one. The name in comm ends with a line feed, hence the trim.
        QFile comm(procDir + u'/' + pid + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "orca")
            return true;
    }
    return false;
}

} // namespace kv
