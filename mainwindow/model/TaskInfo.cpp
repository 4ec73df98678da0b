/*
 * Reads a backup task file into a TTaskInfo with the texts, colours and flags for display, and
 * writes its note and log settings back. ReadTaskInfo checks the file and then runs the helpers in
 * a fixed order, because the later hints depend on the destination state found earlier. Whatever
 * needs the scheduler, the slots or a destination query comes in through the context and may be
 * absent. Both writers go through writeGlobalKeys and return an empty text on success.
 */
#include "mainwindow/model/TaskInfo.h"

#include "backup/task/BackupTaskSettings.h"
#include "backup/task/TaskSummary.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/StringUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "mainwindow/autobackup/AutoTaskList.h"
#include "shell/StartTaskInfo.h"
#include "transfer/FtpParams.h"

#include <QFileInfo>

namespace kv {

namespace {

constexpr ResString rsErrorReadingTask{"Error reading backup task!"};
constexpr ResString rsCompressFiles{"Compress files"};
constexpr ResString rsEncryptCompress{"Encrypt and compress files"};
constexpr ResString rsEncryptFiles{"Encrypt files"};
constexpr ResString rsDestination{"Destination"};
constexpr ResString rsFtpDestination{"Backup destination on FTP server"};
constexpr ResString rsOnServer{"Backup destination on server"};
constexpr ResString rsFreeOf{" free of "};
constexpr ResString rsNotConnected{"not connected"};
constexpr ResString rsDirsToBackup{"Directories to be backed up"};
constexpr ResString rsLog{"Log: "};
constexpr ResString rsMethod{"Method: "};
constexpr ResString rsLastBackedUp{"Last backed up:"};
constexpr ResString rsFailed{"Failed"};
constexpr ResString rsLastErrorFree{"Last error-free: "};
constexpr ResString rsNotYetRun{"Not yet run"};
constexpr ResString rsLogNotAvailable{"Log not available"};
constexpr ResString rsShowLogFile{"Show log file"};
constexpr ResString rsNoSchedule{"No schedule configured for this task"};

const QString sGlobal = QStringLiteral("Global");
const QString crlf = QStringLiteral("\r\n");

void readMethodAndImages(const TUnicodeIniFile &AIni, const TTaskInfoContext &AContext, TTaskInfo &AInfo)
{
    const bool encrypt = AIni.ReadInteger(sGlobal, QStringLiteral("Encrypt"), 0) != 0;
    const bool compress = AIni.ReadBool(sGlobal, QStringLiteral("Compress"), false);
    // A task that neither compresses nor encrypts keeps the default image and hint of TTaskInfo.
    if (compress) {
        AInfo.MethodImage = encrypt ? miEncryptCompress : miCompress;
        AInfo.MethodHint = encrypt ? rsEncryptCompress : rsCompressFiles;
    } else if (encrypt) {
        AInfo.MethodImage = miEncrypt;
        AInfo.MethodHint = rsEncryptFiles;
    }
    // Needs AInfo.TaskFile, which ReadTaskInfo sets beforehand. Without a lookup in the context
    // the task counts as not scheduled, shown by -1.
    AInfo.SchedIndex = AContext.SchedIndex ? AContext.SchedIndex(AInfo.TaskFile) : -1;
    AInfo.ShowUser = !AIni.ReadString(QStringLiteral("User"), QStringLiteral("Username"), QString()).isEmpty();
    // Only the WaitEnabled bit matters; other bits in either value do not turn the display on.
    AInfo.ShowExec = (AIni.ReadInteger(sGlobal, QStringLiteral("PreWait"), 0) & WaitEnabled) != 0
                     || (AIni.ReadInteger(sGlobal, QStringLiteral("PostWait"), 0) & WaitEnabled) != 0;
    AInfo.ShowMail = AIni.ReadInteger(sGlobal, QStringLiteral("SendMail"), 0) > 0;
    AInfo.ShowSec = AIni.ReadBool(sGlobal, QStringLiteral("SyncFiles"), false)
                    || AIni.ReadBool(sGlobal, QStringLiteral("BakFiles"), false);
}

void readDestination(const TUnicodeIniFile &AIni, const TTaskInfoContext &AContext, TTaskInfo &AInfo)
{
    const int destMode = AIni.ReadInteger(sGlobal, QStringLiteral("DestMode"), 0);
    QString zip;
    // From mode 4 on the destination ends in a zip file name. An empty ZipName takes the default
    // name, and the extension is added only if missing: "daily" becomes "daily.zip", while
    // "daily.ZIP" stays. Below 4 zip stays empty, and both branches below use that as their test.
    if (destMode >= 4) {
        zip = AIni.ReadString(sGlobal, QStringLiteral("ZipName"), QString());
        if (zip.isEmpty())
            zip = DefaultZipName();
        if (!zip.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive))
            zip += QStringLiteral(".zip");
    }
    AInfo.FtpBackup = AIni.ReadBool(sGlobal, QStringLiteral("FtpBackup"), false);
    if (AInfo.FtpBackup) {
        AInfo.Destination = GetFtpUrlFromIni(AIni);
        // The address of the server's root ends with its "/" already.
        if (!zip.isEmpty())
            AInfo.Destination += (AInfo.Destination.endsWith(u'/') ? QString() : QStringLiteral("/")) + zip;
        AInfo.DestTag = 2;
        AInfo.DestState = dsServer;
        AInfo.HintText = rsFtpDestination;
    } else {
        AInfo.Destination = AIni.ReadString(sGlobal, QStringLiteral("Destination"), QString());
        if (!zip.isEmpty()) {
            AInfo.Destination = AddPathDelimiter(AInfo.Destination) + zip;
            AInfo.DestTag = 1;
        }
        // The query receives state by reference and may change it; dsLocal is just the starting
        // value. It sees the destination with the zip name already added.
        int state = dsLocal;
        AInfo.HintText = AContext.DestinationInfo ? AContext.DestinationInfo(AInfo.Destination, state)
                                                  : GetDestinationInfo(AInfo.Destination, state);
        AInfo.DestState = state;
        if (state == dsServer) {
            // The figures come from a query that may hang (a dead network mount).
            AInfo.WaitForVolume = true;
            // This takes the path as stored, without the zip name that Destination may carry by
            // now.
            AInfo.VolumePath = AIni.ReadString(sGlobal, QStringLiteral("Destination"), QString());
        }
    }
    // These lines come after both branches because they need the final state and the complete
    // destination.
    AInfo.HintColour = DestHintColour(AInfo.DestState, AContext.Dark);
    AInfo.DestHint = rsDestination.text() + QStringLiteral(": ") + AInfo.Destination;
    AInfo.MethodText = rsMethod.text() + DirModeText(destMode, AIni.ReadInt64(sGlobal, QStringLiteral("ZipSize"), 0));
}

void readLastResult(const TUnicodeIniFile &AIni, TTaskInfo &AInfo)
{
    const int result = AIni.ReadInteger(sGlobal, QStringLiteral("LastResult"), 0);
    const QString last = AIni.ReadString(sGlobal, QStringLiteral("LastBackup"), QString());
    // Only the low byte holds the result compared here, so flags in higher bits do not hide an
    // error.
    AInfo.LastFailed = (result & 0xFF) == brError;
    // After a failure LastBackup is shown as the time of the last error-free run, in the hint. If
    // it is empty, the task has never succeeded and LastHint stays empty.
    if (AInfo.LastFailed) {
        AInfo.LastBackupText = rsLastBackedUp.text() + u' ' + rsFailed.text();
        if (!last.isEmpty())
            AInfo.LastHint = rsLastErrorFree.text() + last;
        return;
    }
    AInfo.LastBackupText = rsLastBackedUp.text() + u' ' + (last.isEmpty() ? rsNotYetRun.text() : last);
}

void readSchedules(const TTaskInfoContext &AContext, TTaskInfo &AInfo)
{
    if (!AContext.Slots)
        return;
    const TAutoTaskList &autoSlots = *AContext.Slots;
    for (int i = 0; i < autoSlots.Count(); ++i) {
        const TAutoTask *slot = autoSlots.Slot(i);
        if (!slot || !slot->InUse() || slot->TaskPath().compare(AInfo.TaskFile, Qt::CaseInsensitive) != 0)
            continue;
        // The leading number counts the matches from 1, and the one in brackets is the slot index.
        // If slots 0 and 4 run this task, the lines start with "1:" and "2:" and end with "(0)"
        // and "(4)". ScheduleSlots grows in step, so both lists share their positions.
        AInfo.Schedules << QStringLiteral("%1: %2 (%3)")
                               .arg(AInfo.Schedules.size() + 1)
                               .arg(autoSlots.ListScheduleText(i))
                               .arg(i);
        AInfo.ScheduleSlots << i;
    }
}

void readTask(const TUnicodeIniFile &AIni, const TTaskInfoContext &AContext, TTaskInfo &AInfo)
{
    // Double quotes are stored as "#" in the file, so this reverses what WriteTaskNote does: #x#
    // is shown as "x" in quotes.
    AInfo.Note = QString(AIni.ReadString(sGlobal, QStringLiteral("Note"), QString())).replace(u'#', u'"');
    AInfo.NoteLines = NoteLines(AInfo.Note);
    AInfo.Name = QFileInfo(AInfo.TaskFile).completeBaseName();
    readMethodAndImages(AIni, AContext, AInfo);
    readDestination(AIni, AContext, AInfo);
    // The default of 1 has to match the one in WriteTaskLog, or a file without this key would be
    // shown with one mode and merged with another.
    AInfo.LogMode = AIni.ReadInteger(sGlobal, QStringLiteral("LogFile"), 1);
    AInfo.SummaryHint = rsDirsToBackup.text() + u':' + crlf + TaskSummaryText(AIni);
    AInfo.LogText = rsLog.text() + LogModeText(AInfo.LogMode);
    AInfo.SyncText = BackupModeText(AIni);
    readLastResult(AIni, AInfo);
    AInfo.LogFile = GetBackupLogName(AInfo.TaskFile);
    const QString logName = AIni.ReadString(sGlobal, QStringLiteral("LogName"), QString());
    // A log kept under %dest% cannot be reached while the destination is missing, so the hint
    // shows the stored name instead. DestState must be known here, hence readDestination runs
    // earlier.
    if (AInfo.DestState == dsNotAvailable && logName.startsWith(QStringLiteral("%dest%"), Qt::CaseInsensitive))
        AInfo.LogHint = rsLogNotAvailable.text() + u':' + crlf + logName;
    else
        AInfo.LogHint = rsShowLogFile.text() + u':' + crlf + AInfo.LogFile;
    readSchedules(AContext, AInfo);
}

// Section Global of a task file, written back through a temporary file and a rename.
QString writeGlobalKeys(const QString &ATaskFile, const std::function<void(TUnicodeIniFile &)> &AWrite)
{
    const QString failure = QStringLiteral("Error writing to \"%1\"").arg(ATaskFile);
    const QFileInfo info(ATaskFile);
    // A read-only task file stays as it is, also for root, whom the rename would not stop.
    if (!info.isFile() || !(info.permissions() & QFileDevice::WriteOwner))
        return failure;
    try {
        const std::unique_ptr<TUnicodeIniFile> ini = TUnicodeIniFile::CreateForWrite(ATaskFile);
        // Writing after a failed load could replace the task's content with just the new keys, so
        // this stops before AWrite is called.
        if (ini->LoadError() != 0)
            return failure;
        AWrite(*ini);
        const IniWriteError error = ini->Close();
        return error ? error.message : QString();
    } catch (const std::exception &) {
        return failure;
    }
}

} // namespace

// Every state other than local and server, dsNotAvailable included, takes the default colour.
quint32 DestHintColour(int AState, bool ADark)
{
    switch (AState) {
    case dsLocal: return ADark ? 0x90EE90 : 0x008000;
    case dsServer: return ADark ? 0xADD8E6 : 0x0000FF;
    default: return ADark ? 0xFFA07A : 0xFF0000;
    }
}

// There are three outcomes. A readable task comes back complete with Result true. A file that
// exists but cannot be read as a task keeps only its TaskFile, ReadError and an error text as
// Name. An empty name or a missing file gives a blank TTaskInfo with ReadError false.
TTaskInfo ReadTaskInfo(const QString &ATaskFile, const TTaskInfoContext &AContext)
{
    TTaskInfo info;
    if (!ATaskFile.isEmpty()) {
        info.TaskFile = ExpandTaskFileName(ATaskFile, QStringLiteral("buj"));
        info.Result = QFileInfo(info.TaskFile).isFile();
    }
    if (info.Result) {
        const std::unique_ptr<TUnicodeIniFile> ini = TUnicodeIniFile::CreateForRead(info.TaskFile);
        // A task file always has its section Global: anything else is not one.
        info.ReadError = !ini || ini->LoadError() != 0 || !ini->SectionExists(sGlobal);
        info.Result = !info.ReadError;
        if (info.Result)
            readTask(*ini, AContext, info);
    }
    if (info.Result)
        return info;
    const QString taskFile = info.TaskFile;
    const bool readError = info.ReadError;
    // The reset removes everything set so far, so the two values still needed are saved above and
    // put back afterwards.
    info = TTaskInfo();
    info.ReadError = readError;
    if (readError) {
        info.TaskFile = taskFile;
        info.Name = rsErrorReadingTask;
    }
    return info;
}

// AFree and ATotal are ignored when ASuccess is false, so the caller may pass anything for them
// then.
QString ServerSpaceText(bool ASuccess, qint64 AFree, qint64 ATotal)
{
    const QString figures = ASuccess ? SizeToStr(AFree) + rsFreeOf.text() + SizeToStr(ATotal) : rsNotConnected.text();
    return rsOnServer.text() + QStringLiteral(" (") + figures + u')';
}

QString NoScheduleText()
{
    return rsNoSchedule;
}

QString WriteTaskNote(const QString &ATaskFile, const QString &ANote)
{
    return writeGlobalKeys(ATaskFile, [&](TUnicodeIniFile &ini) {
        ini.WriteString(sGlobal, QStringLiteral("Note"), QString(ANote).replace(u'"', u'#'));
    });
}

QString WriteTaskLog(const QString &ATaskFile, int ALogMode, int AOwnedBits, const QString &ALogName)
{
    return writeGlobalKeys(ATaskFile, [&](TUnicodeIniFile &ini) {
        const int stored = ini.ReadInteger(sGlobal, QStringLiteral("LogFile"), 1);
        // Bits outside AOwnedBits keep their stored value, and those inside come from ALogMode.
        // With 5 stored, owned bits 3 and a mode of 2, the result is 4 | 2 = 6. The stored value
        // is read from the file being rewritten, not from an earlier TTaskInfo, so changes made to
        // it since are kept.
        ini.WriteInteger(sGlobal, QStringLiteral("LogFile"), (stored & ~AOwnedBits) | (ALogMode & AOwnedBits));
        // The name is written even when empty, so an empty ALogName replaces the stored one.
        ini.WriteString(sGlobal, QStringLiteral("LogName"), ALogName);
    });
}

} // namespace kv
