/*
 * Answers account, group, capability and login questions from the effective credentials of the
 * process, the passwd and group databases and the utmp file. A capability change reads the current
 * sets first, alters one bit and writes the sets back. Login records are read and written through
 * one file name, kept under a mutex and looked up at each call. Both directions point the C
 * library at that file and return it to the system one when done.
 */
#include "platform/SystemAccount.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <linux/capability.h>
#include <mutex>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utmpx.h>
#include <vector>

namespace kv::sys {

QString userName()
{
    if (const passwd *pw = getpwuid(geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

quint32 userId()
{
    return geteuid();
}

QString homeDir()
{
    // HOME wins even when the effective user is not the one it was set for.
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    if (const passwd *pw = getpwuid(geteuid()); pw && pw->pw_dir)
        return QString::fromLocal8Bit(pw->pw_dir);
    return QStringLiteral("/");
}

QString shortHostName()
{
    char buf[256] = {};
    // One byte less than the zeroed buffer is offered, so a name cut to fit still ends in a null
    // byte.
    if (gethostname(buf, sizeof buf - 1) != 0)
        return {};
    const QString name = QString::fromLocal8Bit(buf);
    return name.section(QLatin1Char('.'), 0, 0);
}

bool isSuperUser()
{
    return geteuid() == 0;
}

bool isInGroup(const QString &groupName)
{
    const group *gr = getgrnam(groupName.toLocal8Bit().constData());
    if (!gr)
        return false;
    const gid_t wanted = gr->gr_gid;
    // The list from getgroups() need not contain the effective group, so that one is compared
    // first.
    if (getegid() == wanted)
        return true;
    // A size of 0 only asks for the count, which then sizes the buffer for the second call.
    const int n = getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> ids(n);
    const int got = getgroups(n, ids.data());
    for (int i = 0; i < got; ++i) {
        if (ids[i] == wanted)
            return true;
    }
    return false;
}

// capget/capset straight through the system call: the two 32-bit words of version 3 cover
// capabilities 0..63, and no libcap is needed for the handful of bits the suite touches.
static bool readCaps(__user_cap_header_struct &hdr, __user_cap_data_struct (&data)[2])
{
    hdr.version = _LINUX_CAPABILITY_VERSION_3;
    hdr.pid = 0;
    std::memset(data, 0, sizeof data);
    return syscall(SYS_capget, &hdr, data) == 0;
}

bool hasEffectiveCapability(Capability cap)
{
    __user_cap_header_struct hdr;
    __user_cap_data_struct data[2];
    if (!readCaps(hdr, data))
        return false;
    // CapDacReadSearch is 2, so it is found in word 0 under the mask 1 << 2 = 4.
    return data[cap / 32].effective & (1u << (cap % 32));
}

bool setEffectiveCapability(Capability cap, bool enable)
{
    __user_cap_header_struct hdr;
    __user_cap_data_struct data[2];
    if (!readCaps(hdr, data))
        return false;
    const quint32 bit = 1u << (cap % 32);
    auto &word = data[cap / 32];
    // True here does not mean the capability is on; hasEffectiveCapability() tells that.
    if (enable && !(word.permitted & bit))
        return true; // not held: nothing to raise
    const quint32 wanted = enable ? (word.effective | bit) : (word.effective & ~bit);
    if (wanted == word.effective)
        return true;
    // capset() replaces the sets as a whole, so everything but this word must stay as readCaps()
    // returned it.
    word.effective = wanted;
    return syscall(SYS_capset, &hdr, data) == 0;
}

static std::mutex s_recordFileMutex;
static QString s_recordFile; // guarded by s_recordFileMutex

void setLoginRecordFile(const QString &path)
{
    const std::lock_guard lock(s_recordFileMutex);
    s_recordFile = path;
}

static QByteArray recordFile()
{
    const std::lock_guard lock(s_recordFileMutex);
    return s_recordFile.isEmpty() ? QByteArray(_PATH_UTMPX) : QFile::encodeName(s_recordFile);
}

static QString fixedText(const char *s, size_t size)
{
    // A utmp field that is filled completely has no terminator, so the length is bounded by the
    // field size.
    return QString::fromLocal8Bit(QByteArrayView(s, qsizetype(strnlen(s, size))));
}

static bool loginProcessExists(pid_t pid)
{
    // Signal 0 only tests for existence, and EPERM means the process exists but belongs to another
    // user. Pids of 0 or less would address process groups, so they are ruled out first.
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

QList<LoginRecord> loginRecords(bool *ok)
{
    QList<LoginRecord> list;
    const QByteArray file = recordFile();
    // getutxent() reports a missing file only as an empty list; tell the two apart here.
    if (access(file.constData(), R_OK) != 0) {
        if (ok)
            *ok = false;
        return list;
    }
    utmpxname(file.constData());
    setutxent();
    while (const utmpx *u = getutxent()) {
        if (u->ut_type != USER_PROCESS || !loginProcessExists(u->ut_pid))
            continue;
        LoginRecord r;
        r.user = fixedText(u->ut_user, sizeof u->ut_user);
        r.line = fixedText(u->ut_line, sizeof u->ut_line);
        r.host = fixedText(u->ut_host, sizeof u->ut_host);
        r.pid = u->ut_pid;
        r.loginTime = QDateTime::fromSecsSinceEpoch(u->ut_tv.tv_sec);
        list.append(r);
    }
    endutxent();
    // The file name is process-wide state in the C library, so it must not stay on a test's file.
    utmpxname(_PATH_UTMPX);
    if (ok)
        *ok = true;
    return list;
}

bool appendLoginRecord(const LoginRecord &record)
{
    const QByteArray file = recordFile();
    utmpx u;
    std::memset(&u, 0, sizeof u);
    u.ut_type = USER_PROCESS;
    u.ut_pid = pid_t(record.pid);
    const QByteArray user = record.user.toLocal8Bit(), line = record.line.toLocal8Bit(),
                     host = record.host.toLocal8Bit();
    std::strncpy(u.ut_user, user.constData(), sizeof u.ut_user);
    std::strncpy(u.ut_line, line.constData(), sizeof u.ut_line);
    // Line "pts/0" gives the id "ts/0". pututxline() looks for an entry with the same id and
    // overwrites it, so fixtures need lines that differ in their last four characters.
    std::strncpy(u.ut_id, line.right(4).constData(), sizeof u.ut_id);
    std::strncpy(u.ut_host, host.constData(), sizeof u.ut_host);
    u.ut_tv.tv_sec = decltype(u.ut_tv.tv_sec)(record.loginTime.toSecsSinceEpoch());
    utmpxname(file.constData());
    setutxent();
    const bool done = pututxline(&u) != nullptr;
    endutxent();
    utmpxname(_PATH_UTMPX);
    return done;
}

bool stdinIsTerminal()
{
    return isatty(STDIN_FILENO) == 1;
}

} // namespace kv::sys
