#pragma once
// The mail client's folder in a private HOME with one profile (mail folders, calendar data, a
// cache, lock and session files, an installation whose default is that profile), the
// environment of a program started there without a display, and the programs beside a stand-in
// kelvex.
#include "testsupport/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>

#include <gtest/gtest.h>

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

// The same on the X display ADisplay: the window program shows its window there.
inline QProcessEnvironment displayEnvironment(const QString &AHome, const QString &ADisplay)
{
    QProcessEnvironment env = consoleEnvironment(AHome);
    env.insert(QStringLiteral("DISPLAY"), ADisplay);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

// xdotool on ADisplay: what it prints.
inline QString xdotool(const QString &ADisplay, const QStringList &AArgs)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), ADisplay);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), AArgs);
    tool.waitForFinished(kvtest::scaledMs(10000));
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The ids of the visible windows (main window and boxes) of the program APid on ADisplay.
inline QStringList visibleWindows(const QString &ADisplay, qint64 APid)
{
    return xdotool(ADisplay, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--all"),
                              QStringLiteral("--pid"), QString::number(APid), QStringLiteral("--name"), QStringLiteral(".")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Copies of the programs beside a stand-in kelvex that writes its process id to "kelvex.pid",
// counts the SIGTERMs it gets in "told" and ends with 5 at the stopsNeeded-th; in a private HOME
// with a backup directory.
struct StandInSetup {
    MailHome home;
    QTemporaryDir prog;
    explicit StandInSetup(const QStringList &APrograms, int stopsNeeded = 1)
    {
        home.create();
        const QString h = home.home.path();
        kvtest::writeFile(settingsFile(), "[Config]\nBackupDirectory=" + h.toUtf8() + "/backup\n");
        kvtest::writeFile(prog.filePath(QStringLiteral("kelvex")),
                          "#!/bin/sh\n"
                          "d=$(dirname \"$0\")\n"
                          "n=0\n"
                          "trap 'n=$((n+1)); echo $n > \"$d/told\"; [ $n -ge "
                              + QByteArray::number(stopsNeeded)
                              + " ] && exit 5' TERM\n"
                                "echo $$ > \"$d/kelvex.pid\"\n"
                                "while :; do sleep 0.1; done\n");
        QFile::setPermissions(prog.filePath(QStringLiteral("kelvex")), QFileDevice::Permissions(0x7755));
        for (const QString &program : APrograms) {
            const QString copy = prog.filePath(QFileInfo(program).fileName());
            EXPECT_TRUE(QFile::copy(program, copy));
            QFile::setPermissions(copy, QFileDevice::Permissions(0x7755));
        }
    }
    // A stand-in that outlived its KvMailSafe is not left behind.
    ~StandInSetup()
    {
        if (const qint64 pid = kelvexPid(); pid > 0)
            ::kill(pid_t(pid), SIGKILL);
    }
    StandInSetup(const StandInSetup &) = delete;
    StandInSetup &operator=(const StandInSetup &) = delete;
    QString settingsFile() const { return home.home.path() + QStringLiteral("/.config/Kelvex6/KvMailSafe.ini"); }
    QString program(const QString &AOriginal) const { return prog.filePath(QFileInfo(AOriginal).fileName()); }
    qint64 kelvexPid() const { return number(QStringLiteral("kelvex.pid")); }
    int told() const { return int(number(QStringLiteral("told"))); }
    // A number the stand-in writes, 0 while there is none.
    qint64 number(const QString &AName) const
    {
        QFile f(prog.filePath(AName));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
    }
};

} // namespace kvmail
