#pragma once
// Shell links, desktop shortcuts and autostart entries stand in as freedesktop .desktop files
// (freedesktop Desktop Entry format, Type=Application). The "run as administrator" flag starts the
// program through pkexec and is kept as X-Kelvane-RunAsAdmin so that it reads back exactly.
#include <QString>
#include <QStringList>

namespace kv::sys {

struct DesktopEntry {
    QString name;          // Name (required by the format)
    QString program;       // first word of Exec
    QStringList arguments; // the other words of Exec
    QString workDir;       // Path
    QString comment;       // Comment
    QString icon;          // Icon
    bool runAsAdmin = false;
};

// Writes the entry to a unique temporary file beside path and renames it into place.
// Returns 0, 87 for an entry without program or name, or the Windows error of the write.
[[nodiscard]] int writeDesktopEntry(const QString &path, const DesktopEntry &entry);

// Reads the [Desktop Entry] group of path. Returns 0, 2 when the file is missing, 87 when
// it holds no such group, or the Windows error of the read.
[[nodiscard]] int readDesktopEntry(const QString &path, DesktopEntry &entry);

// The Exec value for a program and its arguments (quoted and escaped as the format requires,
// before the general string escaping), and the inverse.
QString execLine(const QString &program, const QStringList &arguments);
QStringList splitExecLine(const QString &exec);

} // namespace kv::sys
