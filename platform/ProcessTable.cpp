/*
 * Answers questions about processes by reading /proc afresh on each call; no state is kept in
 * between. A snapshot first collects the numeric folder names and then looks up a program name for
 * each id, so a process may end between the two steps and is then left out. Running state and
 * parent come from one shared parser of the stat line.
 */
#include "platform/ProcessTable.h"

#include "platform/NativeNames.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <unistd.h>

namespace kv::sys {

QString processImagePath(quint32 pid)
{
    if (pid == 0)
        return {};
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link.constData(), buf, sizeof buf);
    // readlink adds no terminating zero and cuts a long target silently, so a result that fills
    // the buffer counts as unreadable, not as a shortened path.
    if (n <= 0 || n >= ssize_t(sizeof buf))
        return {};
    return decodeFileName(buf, qsizetype(n));
}

// The kernel's command name: at most 15 characters, enough for the name of most programs.
static QString commandName(quint32 pid)
{
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return decodeFileName(f.readAll().trimmed());
}

namespace {

// The fields of /proc/<pid>/stat after the command name (which may hold blanks and parentheses):
// the state first, then the parent.
QList<QByteArray> statFields(quint32 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid == 0 || !f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = f.readAll();
    // The last ")" ends the name even when the name holds one itself: "7 (a) b) S 1 7" leaves "S 1
    // 7", with the state at index 0 and the parent at index 1.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return {};
    return line.mid(close + 1).simplified().split(' ');
}

} // namespace

bool processRunning(quint32 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return !fields.isEmpty() && fields.first() != "Z" && fields.first() != "X";
}

quint32 parentProcessId(quint32 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return fields.size() > 1 ? fields.at(1).toUInt() : 0;
}

int signalProcess(quint32 pid, bool force)
{
    // kill gives 0 and negative ids a meaning of their own (process groups, or every process), so
    // ids that would turn into those in the signed pid_t are refused first.
    if (pid == 0 || pid > quint32(INT_MAX))
        return ESRCH;
    return ::kill(pid_t(pid), force ? SIGKILL : SIGTERM) == 0 ? 0 : errno;
}

QList<ProcessEntry> processSnapshot()
{
    QList<quint32> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &e : entries) {
        bool ok = false;
        const quint32 pid = e.toUInt(&ok);
        if (ok)
            pids.append(pid);
    }
    std::sort(pids.begin(), pids.end());
    QList<ProcessEntry> list;
    list.reserve(pids.size());
    for (const quint32 pid : pids) {
        const QString image = processImagePath(pid);
        QString name = image.isEmpty() ? commandName(pid) : image.mid(image.lastIndexOf(QLatin1Char('/')) + 1);
        if (name.isEmpty())
            continue; // ended while we looked
        list.append({pid, name});
    }
    return list;
}

} // namespace kv::sys

namespace kv {

bool IsProcessRunning(const QString &AName, bool AByPath)
{
    const QList<sys::ProcessEntry> list = sys::processSnapshot();
    for (const sys::ProcessEntry &p : list) {
        // The snapshot keeps just the file name, so a comparison by path reads the link again; a
        // process that has ended since gives an empty text and is passed over.
        const QString text = AByPath ? sys::processImagePath(p.pid) : p.exeName;
        if (!text.isEmpty() && text.compare(AName, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString GetProcessImagePath(quint32 ProcessId)
{
    return sys::processImagePath(ProcessId);
}

} // namespace kv
