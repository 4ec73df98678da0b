/*
 * Turns an age selection into a cutoff time and deletes the log files of one folder that are
 * older. DeleteOldLogs gets the cutoff from LogDelLimit, which takes its count from LogDelCount.
 * The preset date and the result text play no part in the deletion.
 */
#include "mainwindow/model/OldLogs.h"

#include "foundation/files/FileTreeUtils.h"
#include "foundation/text/StringUtils.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace kv {

int LogDelCount(const TDateSelection &ASel)
{
    return std::clamp(ASel.Count, 1, 999);
}

QDateTime LogDelLimit(const TDateSelection &ASel, const QDateTime &ANow)
{
    const int count = LogDelCount(ASel);
    switch (ASel.Mode) {
    case 1: return ANow.addSecs(-qint64(24) * 3600 * count);
    case 2: return ANow.addDays(-qint64(7) * count);
    // addMonths falls back to the month's last day: 31 March less one month is the end of
    // February.
    case 3: return ANow.addMonths(-count);
    case 4: return ANow.addMonths(-12 * count);
    default:
        // Days since 1899-12-30 in local time.
        return QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(std::llround(ASel.Date * 86400000.0));
    }
}

QDateTime PresetLogDelDate(const TDateSelection &ASel, const QDateTime &ANow)
{
    switch (ASel.Mode) {
    case 1: return ANow.addSecs(-168 * 3600);
    case 2: return ANow.addDays(-28);
    case 4: return ANow.addMonths(-12);
    default: return ANow.addMonths(-6);
    }
}

QString DeletedLogsText(const QString &ADir, int ACount)
{
    return ADir + QStringLiteral("\r\n")
           + FormatPlural(QStringLiteral("No files deleted"), QStringLiteral("1 file deleted"),
                          QStringLiteral("%u files deleted"), ACount, true);
}

int DeleteOldLogs(const QString &ADir, const TDateSelection &ASel, const QDateTime &ANow)
{
    // An empty path would make QDir list the working directory.
    if (ADir.isEmpty())
        return 0;
    const QDateTime limit = LogDelLimit(ASel, ANow);
    const QDir dir(ADir);
    int deleted = 0;
    const QFileInfoList entries =
        dir.entryInfoList({QStringLiteral("*.log")}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    // A file written exactly at the limit stays.
    for (const QFileInfo &entry : entries) {
        // Checked without following: a link named "*.log" is not a log of this folder.
        if (entry.isSymLink() || !entry.isFile() || entry.lastModified() >= limit)
            continue;
        if (ForceDeleteFile(entry.filePath()))
            ++deleted;
    }
    return deleted;
}

} // namespace kv
