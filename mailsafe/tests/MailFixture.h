#pragma once
// The mail client's folder in a private HOME with one profile (mail folders, calendar data, a
// cache, lock and session files, an installation whose default is that profile), and the
// environment of a program started there without a display.
#include "testsupport/TestSupport.h"

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace kvmail {

struct MailHome {
    QTemporaryDir home;
    QString app() const { return home.path() + QStringLiteral("/.thunderbird/"); }
    QString profile(const QString &folder = QStringLiteral("abc.default-release")) const
    {
        return app() + QStringLiteral("Profiles/") + folder;
    }
    void create(const QString &name = QStringLiteral("default-release"),
                const QString &folder = QStringLiteral("abc.default-release")) const
    {
        const QString p = profile(folder);
        kvtest::writeFile(app() + QStringLiteral("profiles.ini"),
                          QStringLiteral("[InstallFDC34C9F024745EB]\nDefault=Profiles/%2\nLocked=1\n\n"
                                         "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=%1\nIsRelative=1\n"
                                         "Path=Profiles/%2\nDefault=1\n").arg(name, folder).toUtf8());
        kvtest::writeFile(app() + QStringLiteral("installs.ini"),
                          QStringLiteral("[FDC34C9F024745EB]\nDefault=Profiles/%1\nLocked=1\n").arg(folder).toUtf8());
        kvtest::writeFile(p + QStringLiteral("/prefs.js"), "user_pref(\"mail.x\", 1);\n");
        kvtest::writeFile(p + QStringLiteral("/Mail/Local Folders/Inbox"), kvtest::randomBytes(5000, 3));
        kvtest::writeFile(p + QStringLiteral("/Mail/Local Folders/Inbox.msf"), "msf");
        kvtest::writeFile(p + QStringLiteral("/ImapMail/imap.example.org/INBOX"), kvtest::randomBytes(3000, 4));
        kvtest::writeFile(p + QStringLiteral("/calendar-data/local.sqlite"), kvtest::randomBytes(2000, 5));
        kvtest::writeFile(p + QStringLiteral("/calendar-data/backup/old.sqlite"), "old");
        kvtest::writeFile(p + QStringLiteral("/cache2/entries/A1"), "cache");
        kvtest::writeFile(p + QStringLiteral("/parent.lock"), "");
        kvtest::writeFile(p + QStringLiteral("/session.json.lz4"), "session");
        kvtest::writeFile(p + QStringLiteral("/places.sqlite-wal"), "wal");
        kvtest::writeFile(p + QStringLiteral("/temp/t.txt"), "temp");
    }
};

// A private home without a display: the programs run on the console as a scheduled start does.
inline QProcessEnvironment consoleEnvironment(const QString &AHome)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), AHome);
    for (const char *name : {"XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

} // namespace kvmail
