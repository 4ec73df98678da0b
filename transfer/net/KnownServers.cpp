/*
 * Keeps certificate fingerprints per server in a small text file. Every call reads the whole file
 * again and no state stays in memory; a change filters the lines and rewrites the file in one go.
 * serverKey() gives the one spelling under which lines are written, found and removed.
 */
#include "transfer/net/KnownServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace kv::net {

namespace {

// The lines of file; empty when it cannot be read.
QStringList readLines(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(in.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// The server key of a line ("key fingerprint"); empty for a line that is none.
QString keyOf(const QString &line)
{
    // A line without a blank, or with one at its start, has no key. Callers trim the line first.
    const qsizetype blank = line.indexOf(u' ');
    return blank > 0 ? line.left(blank) : QString();
}

// lines holds what the file keeps; written 0600 whatever the umask, also when it existed wider.
bool writeLines(const QString &file, const QStringList &lines)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    // Until commit() an existing file stays untouched. Errors of the writes below are not checked
    // one by one: commit() then returns false.
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (const QString &line : lines)
        out.write((line + u'\n').toUtf8());
    return out.commit();
}

// Lines without a key are kept, since a key from serverKey() is never empty. Trimming also removes
// a carriage return.
QStringList withoutServer(const QStringList &lines, const QString &key)
{
    QStringList kept;
    for (const QString &line : lines) {
        if (keyOf(line.trimmed()) != key)
            kept << line.trimmed();
    }
    return kept;
}

} // namespace

// "NAS.Example" with port 21 gives "nas.example:21"; "FE80::1" with port 990 gives
// "[fe80::1]:990".
QString serverKey(const QString &host, quint16 port)
{
    const QString lower = host.toLower();
    return (lower.contains(u':') ? u'[' + lower + u']' : lower) + u':' + QString::number(port);
}

QString knownFingerprint(const QString &file, const QString &host, quint16 port)
{
    const QString key = serverKey(host, port);
    for (const QString &line : readLines(file)) {
        const QString text = line.trimmed();
        // The whole key including the port is compared, so port 21 does not match a line for port
        // 2121.
        if (keyOf(text) == key)
            return text.mid(key.size()).trimmed();
    }
    return {};
}

bool recordFingerprint(const QString &file, const QString &host, quint16 port, const QString &fingerprint)
{
    const QString key = serverKey(host, port);
    QStringList lines = withoutServer(readLines(file), key);
    lines << key + u' ' + fingerprint;
    return writeLines(file, lines);
}

bool forgetFingerprint(const QString &file, const QString &host, quint16 port)
{
    const QStringList lines = readLines(file);
    const QStringList kept = withoutServer(lines, serverKey(host, port));
    // An equal count means that no line matched, and nothing is written; a missing file is thus
    // not created.
    return kept.size() == lines.size() || writeLines(file, kept);
}

} // namespace kv::net
