#pragma once
// A home of its own for a window program on a test's desktop: HOME and the XDG folders in a
// temporary folder, nothing in them until the test puts it there.
#include "backup/task/BackupTask.h"
#include "backup/task/ExtensionList.h"
#include "testsupport/Desktop.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kvtest {

// Ini text as Kelvex writes it: UTF-16 with its byte order mark.
inline QByteArray utf16(const QString &AText)
{
    QByteArray data("\xFF\xFE", 2);
    data.append(reinterpret_cast<const char *>(AText.utf16()), AText.size() * 2);
    return data;
}

// A file's text, UTF-16 or UTF-8; empty when there is none.
inline QString textOf(const QString &AFile)
{
    const QByteArray data = QFile::exists(AFile) ? readFile(AFile) : QByteArray();
    if (data.startsWith("\xFF\xFE"))
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData() + 2), (data.size() - 2) / 2);
    return QString::fromUtf8(data);
}

struct WindowHome {
    QTemporaryDir dir;
    QProcessEnvironment env;

    explicit WindowHome(const Desktop &ADesktop) : env(ADesktop.environment())
    {
        env.insert("HOME", dir.path());
        env.insert("XDG_CONFIG_HOME", path(".config"));
        env.insert("XDG_DATA_HOME", path(".local/share"));
        env.insert("XDG_CACHE_HOME", path(".cache"));
        // A runtime folder of its own: a program running meanwhile is no first instance here.
        env.insert("XDG_RUNTIME_DIR", path("runtime"));
        env.remove("XDG_DOCUMENTS_DIR");
        env.remove("XDG_SESSION_ID");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        QDir().mkpath(path("runtime"));
        QFile::setPermissions(path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    [[nodiscard]] QString path(const QString &AName) const { return dir.filePath(AName); }
    // The task folder (below the documents folder, the home without user-dirs.dirs) and the
    // program settings of Kelvex in this home.
    [[nodiscard]] QString tasks() const { return path("Kelvex/"); }
    [[nodiscard]] QString settings() const { return path(".config/Kelvex6/Kelvex.ini"); }

    // A backup task of one source folder copied into one destination folder.
    QString backupTask(const QString &AName, const QString &ASource, const QString &ADest) const
    {
        kv::BackupTask t;
        t.SetTaskDefaults();
        t.Settings.Destination = ADest;
        t.Settings.DestMode = kv::dmOneFolder;
        auto source = std::make_unique<kv::TExtensionList>(t.DefaultTimePeriod(), kv::sdmNormal);
        source->VPath = source->SPath = ASource;
        t.SourceDirs.push_back(std::move(source));
        QDir().mkpath(tasks());
        EXPECT_TRUE(t.WriteTaskFile(tasks() + AName));
        return tasks() + AName;
    }
    void write(const QString &AFile, const QString &AIniText) const { writeFile(AFile, utf16(AIniText)); }
};

} // namespace kvtest
