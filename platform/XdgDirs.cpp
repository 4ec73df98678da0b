/*
 * Resolves the XDG folders from environment variables and user-dirs.dirs, reading them afresh on
 * each call. Paths taken from these settings must be absolute and are cleaned; anything else
 * counts as not set, and the next source or a default takes over.
 */
#include "platform/XdgDirs.h"

#include "platform/SystemAccount.h"

#include <QDir>
#include <QFile>

namespace kv::sys {

// An unset or empty variable is not an absolute path either, so it also yields the fallback.
static QString absoluteOr(const char *var, const QString &fallback)
{
    const QString v = qEnvironmentVariable(var);
    return QDir::isAbsolutePath(v) ? QDir::cleanPath(v) : fallback;
}

QString xdgConfigHome()
{
    return absoluteOr("XDG_CONFIG_HOME", homeDir() + QStringLiteral("/.config"));
}

QString xdgDataHome()
{
    return absoluteOr("XDG_DATA_HOME", homeDir() + QStringLiteral("/.local/share"));
}

QString xdgConfigDirsFirst()
{
    // Only the first entry counts: "rel:/b" gives /etc/xdg, not /b.
    const QString first = qEnvironmentVariable("XDG_CONFIG_DIRS").section(QLatin1Char(':'), 0, 0);
    return QDir::isAbsolutePath(first) ? QDir::cleanPath(first) : QStringLiteral("/etc/xdg");
}

// user-dirs.dirs values are "$HOME/relative" or an absolute path, in double quotes, with
// backslash escapes (the file is sourced by a shell).
static QString expandUserDirValue(QString v)
{
    v = v.trimmed();
    // The size test keeps a lone quote from being taken as both the opening and the closing one.
    if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
        v = v.mid(1, v.size() - 2);
    QString out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        // The character after a backslash is taken literally; a backslash at the very end stays.
        if (v[i] == QLatin1Char('\\') && i + 1 < v.size())
            ++i;
        out += v[i];
    }
    // "$HOME" is 5 characters, so "$HOME/Music" keeps "/Music" behind the home folder. "$HOMEX" is
    // not expanded.
    if (out == QLatin1String("$HOME") || out.startsWith(QLatin1String("$HOME/")))
        out = homeDir() + out.mid(5);
    // The empty string tells xdgUserDir to try its next source.
    return QDir::isAbsolutePath(out) ? QDir::cleanPath(out) : QString();
}

QString xdgUserDir(const QString &key, bool fallBackToHome)
{
    const QString var = QStringLiteral("XDG_") + key + QStringLiteral("_DIR");
    QString result;
    QFile f(xdgConfigHome() + QStringLiteral("/user-dirs.dirs"));
    if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            // The last matching line wins, as when a shell sources the file. Commented lines do
            // not start with the variable name and so never match.
            if (line.startsWith(var + QLatin1Char('=')))
                result = expandUserDirValue(line.mid(var.size() + 1));
        }
    }
    if (result.isEmpty())
        result = expandUserDirValue(qEnvironmentVariable(var.toLatin1().constData()));
    if (result.isEmpty() && fallBackToHome)
        result = key == QLatin1String("DESKTOP") ? homeDir() + QStringLiteral("/Desktop") : homeDir();
    return result;
}

} // namespace kv::sys
