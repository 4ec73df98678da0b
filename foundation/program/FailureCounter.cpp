/*
 * Keeps a count of failed runs in an ini file shared by several processes. Raising and resetting
 * each take a TSettingsLock first, then read and write inside it; plain reading takes no lock.
 */
#include "foundation/program/FailureCounter.h"

#include "foundation/ini/IniFileUtils.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kv {

namespace {

const QString ConfigSection = QStringLiteral("Config");
const QString CounterKey = QStringLiteral("ErrorCount");

bool writeCounter(const QString &IniName, int Value)
{
    TMemIniFile ini(IniName);
    ini.WriteInteger(ConfigSection, CounterKey, Value);
    return !ini.UpdateFile().failed();
}

} // namespace

TSettingsLock::TSettingsLock(const QString &IniName)
{
    // The folder is locked, not the ini file, so the lock works before that file exists.
    const QByteArray dir = QFile::encodeName(QFileInfo(IniName).absolutePath());
    m_fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    while (::flock(m_fd, LOCK_EX) != 0) {
        // A signal may interrupt the wait, which then starts again; other errors give up the lock.
        if (errno != EINTR) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
}

TSettingsLock::~TSettingsLock()
{
    // Closing the descriptor releases the lock.
    if (m_fd >= 0)
        ::close(m_fd);
}

int ReadFailureCounter(const QString &IniName)
{
    if (IniName.isEmpty() || !QFileInfo::exists(IniName))
        return 0;
    return std::max(0, ReadIniInteger(IniName, ConfigSection, CounterKey, 0));
}

bool RaiseFailureCounter(const QString &IniName)
{
    if (IniName.isEmpty())
        return true;
    // Must span read and write: two programs both reading 4 would otherwise both write 5.
    const TSettingsLock lock(IniName);
    return writeCounter(IniName, ReadFailureCounter(IniName) + 1);
}

bool ResetFailureCounter(const QString &IniName)
{
    if (IniName.isEmpty())
        return true;
    const TSettingsLock lock(IniName);
    return ReadFailureCounter(IniName) == 0 || writeCounter(IniName, 0);
}

} // namespace kv
