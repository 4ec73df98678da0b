/*
 * Stores fingerprints in a text file that each call reads afresh and each change rewrites as a
 * whole. FtpServerKey forms the key for looking up, recording and forgetting alike, so the three
 * agree on what counts as the same server.
 */
#include "transfer/ftp/FtpKnownServers.h"

#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QSaveFile>
#include <QStringList>

namespace kv {

namespace {

// The lines of File; empty when it cannot be read.
QStringList readLines(const QString &File)
{
    QFile file(File);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// The server key of a line ("key fingerprint"); empty for a line that is none.
QString keyOf(const QString &Line)
{
    // A line without a blank gets the empty key, which matches no server, since a server key
    // contains at least the colon.
    const qsizetype blank = Line.indexOf(u' ');
    return blank > 0 ? Line.left(blank) : QString();
}

// Lines holds what the file keeps; written 0600 whatever the umask, also when it existed wider.
bool writeLines(const QString &File, const QStringList &Lines)
{
    QDir().mkpath(QFileInfo(File).absolutePath());
    QSaveFile file(File);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (const QString &line : Lines)
        file.write((line + u'\n').toUtf8());
    // commit() also fails when an earlier write did, so the single writes need no check; until it
    // succeeds the old file stays in place.
    return file.commit();
}

QStringList withoutServer(const QStringList &Lines, const QString &Key)
{
    QStringList kept;
    for (const QString &line : Lines) {
        // Removes every line of the server, duplicates included; lines without a key are kept.
        if (keyOf(line.trimmed()) != Key)
            kept << line.trimmed();
    }
    return kept;
}

} // namespace

QString DefaultFtpKnownServersFile()
{
    QString dir = ProgramEnvironment()->IniDir;
    if (dir.isEmpty()) {
        QString documents, programs;
        GetUserDirs(dir, documents, programs);
    }
    return QDir(dir).filePath(FtpKnownServersName);
}

QString FtpServerKey(const QString &Host, quint16 Port)
{
    const QString host = Host.toLower();
    // The brackets set the colons of the address apart from the one before the port: "::1" and 990
    // give "[::1]:990".
    return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(Port);
}

QString KnownFtpFingerprint(const QString &File, const QString &Host, quint16 Port)
{
    const QString key = FtpServerKey(Host, Port);
    for (const QString &line : readLines(File)) {
        const QString text = line.trimmed();
        if (keyOf(text) == key)
            return text.mid(key.size()).trimmed();
    }
    return {};
}

bool RecordFtpFingerprint(const QString &File, const QString &Host, quint16 Port, const QString &Fingerprint)
{
    const QString key = FtpServerKey(Host, Port);
    // A file that does not exist yet reads as no lines, so the first record creates it.
    QStringList lines = withoutServer(readLines(File), key);
    lines << key + u' ' + Fingerprint;
    return writeLines(File, lines);
}

bool ForgetFtpFingerprint(const QString &File, const QString &Host, quint16 Port)
{
    const QStringList lines = readLines(File);
    const QStringList kept = withoutServer(lines, FtpServerKey(Host, Port));
    // Equal sizes mean that nothing was removed, and the file is left untouched.
    return kept.size() == lines.size() || writeLines(File, kept);
}

} // namespace kv
