#pragma once
// What the watchdog's cycle and settings tests share: task files as the main program writes
// them, and a host and log sink that record what the run asks of them.
#include "watchdog/BackupRun.h"
#include "watchdog/WatchdogStart.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

namespace kvtest {

// A usable task file (compress: 0 plain, 1 gzip, 2 zip) (UTF-16LE with byte-order mark) with the given source folders.
inline QString writeWatchTask(const QString &file, const QStringList &sources, const QString &destination,
                              int compress = 0, int destMode = 1)
{
    QString text = QStringLiteral("[Unicode]\r\nEncoding=UTF-16LE\r\n[Global]\r\nDestMode=%1\r\nDestination=%2\r\n"
                                  "Compress=%3\r\nCompressAsZip=%4\r\nDirCount=%5\r\n")
                       .arg(destMode)
                       .arg(destination)
                       .arg(compress > 0 ? 1 : 0)
                       .arg(compress == 2 ? 1 : 0)
                       .arg(sources.size());
    for (int i = 0; i < sources.size(); ++i)
        text += QStringLiteral("[Dir%1]\r\nSource=%2\r\nBackupMode=1\r\n").arg(i, 3, 10, QLatin1Char('0')).arg(sources[i]);
    writeFile(file, QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2));
    return file;
}

// What a start in ADir finds: the folders "settings", "tasks" and "logs" there and AFolders
// beside them, the settings file in "settings".
inline kv::TWatchdogStart watchdogStartIn(const QTemporaryDir &ADir, const QStringList &AFolders)
{
    for (const QString &name : QStringList{"settings", "tasks", "logs"} + AFolders)
        QDir().mkpath(ADir.filePath(name));
    kv::TWatchdogStart start;
    start.SettingsDir = ADir.filePath("settings") + '/';
    start.IniName = start.SettingsDir + kv::WatchdogIniName;
    start.JobDir = ADir.filePath("tasks") + '/';
    start.ProgVersName = QStringLiteral("KvWatchdog - Vers. 6.0");
    start.Main.LogDir = ADir.filePath("logs");
    return start;
}

struct RecordingWatchHost : kv::TBackupRunHost {
    int saves = 0;
    QStringList warnings;
    void SaveSettings() override { ++saves; }
    void ShowDestinationWarning(const QString &Text) override { warnings << Text; }
};

struct RecordingWatchSink : kv::TWatchLogSink {
    QStringList lines;
    void AddLine(const QString &Line) override { lines << Line; }
};

// Waits for Condition while handling the queued events (watcher batches, copy messages).
inline bool waitHandling(const std::function<bool()> &Condition, int BoundMs = 60000)
{
    return waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return Condition();
        },
        BoundMs);
}

} // namespace kvtest
