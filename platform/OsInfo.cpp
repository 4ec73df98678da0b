/*
 * Reads the system's identity afresh on each call: os-release text is split into lines and the
 * values unquoted, while kernel fields are copied from uname. The 64-bit test is derived from the
 * uname machine string. Failure is not reported separately: the strings stay empty, and the
 * processor count falls back to another source.
 */
#include "platform/OsInfo.h"

#include <QFile>

#include <sched.h>
#include <sys/utsname.h>

#include <algorithm>
#include <thread>

namespace kv::sys {

// Values may be quoted with " or ' and use backslash escapes (os-release(5)).
static QString unquote(QString v)
{
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    QString out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        // The backslash is dropped and the next character taken literally, so a\"b gives a"b. A
        // lone backslash at the end is kept.
        if (v[i] == QLatin1Char('\\') && i + 1 < v.size())
            ++i;
        out += v[i];
    }
    return out;
}

OsRelease osRelease(const QString &path)
{
    OsRelease r;
    QFile f;
    // The first file that opens is the only one read; the two are never merged.
    for (const QString &p : path.isEmpty() ? QStringList{QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release")}
                                          : QStringList{path}) {
        f.setFileName(p);
        if (f.open(QIODevice::ReadOnly | QIODevice::Text))
            break;
    }
    if (!f.isOpen())
        return r;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Also drops lines without "=" or with nothing before it. For a repeated key the last line
        // wins.
        if (line.startsWith(QLatin1Char('#')) || eq <= 0)
            continue;
        const QString key = line.left(eq), value = unquote(line.mid(eq + 1));
        if (key == QLatin1String("NAME"))
            r.name = value;
        else if (key == QLatin1String("VERSION_ID"))
            r.versionId = value;
        else if (key == QLatin1String("PRETTY_NAME"))
            r.prettyName = value;
    }
    return r;
}

KernelInfo kernelInfo()
{
    KernelInfo k;
    utsname u;
    if (uname(&u) != 0)
        return k;
    k.sysName = QString::fromLocal8Bit(u.sysname);
    k.release = QString::fromLocal8Bit(u.release);
    k.machine = QString::fromLocal8Bit(u.machine);
    return k;
}

bool is64BitMachine()
{
    const QString m = kernelInfo().machine;
    // "x86_64" and "aarch64" contain the digits, s390x does not. An empty machine string gives
    // false.
    return m.contains(QLatin1String("64")) || m == QLatin1String("s390x");
}

int usableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, int(std::thread::hardware_concurrency()));
}

} // namespace kv::sys
