#pragma once
// A run log as the backup run writes it, for the viewer's tests and pictures.
#include "backup/context/RunLog.h"

#include <QDateTime>
#include <QString>

namespace kvtest {

inline const QString RunLogSectionMark = QStringLiteral("Kelvane -");
inline const QString RunLogErrorMark = QStringLiteral("  *** ");

// Appends run number `run` to "Kelvane.log" in dir: a header, a dozen copied files and, with
// errors, a locked and a missing file. False when the log cannot be opened.
inline bool WriteFixtureRun(const QString &dir, int run, bool errors)
{
    kv::RunLogSettings settings;
    settings.LogDir = dir + u'/';
    settings.DefaultLogName = dir + QStringLiteral("/Kelvane.log");
    kv::RunLog log(settings);
    if (log.OpenLogFile(2 | kv::LogErrorSummary, QString(), false) != 0)
        return false;
    log.InitLog(QStringLiteral("Backup"));
    log.BeginLog(QDateTime(QDate(2026, 3, run), QTime(20, 15)), QStringLiteral("Documents weekly"));
    for (int i = 0; i < 12; ++i)
        log.WriteToLog(2, QStringLiteral("  Copied: /home/ada/Documents/report-%1-%2.odt").arg(run).arg(i));
    if (errors) {
        log.WriteErrorToLog(QStringLiteral("B"), QStringLiteral("/home/ada/Documents/locked-%1.db").arg(run), 5);
        log.WriteErrorToLog(QStringLiteral("S"), QStringLiteral("/home/ada/Documents/gone-%1.txt").arg(run), 2);
    }
    log.CloseLogFile(false);
    return true;
}

} // namespace kvtest
