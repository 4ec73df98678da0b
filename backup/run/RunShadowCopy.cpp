#include "backup/run/RunShadowCopy.h"

#include "backup/run/BackupRun.h"
#include "backup/walk/FtpFileCopy.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/volumes/WinDevUtils.h"
#include "scheduler/snapshots/VssUtils.h"
#include "transfer/ftp/ExtFtp.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QUuid>

#include <memory>

namespace kv {

namespace {

constexpr char VssDocumentName[] = "VssBackupDoc.xml";
constexpr ResString rsCreatingShadowCopy{"Creating a Volume Shadow Copy for drive %s"};
constexpr ResString rsShadowCopyCreated{"Volume Shadow Copy was created: %s"};
constexpr ResString rsShadowCopyFailed{"Creating of Volume Shadow Copy for drive %s failed!"};
constexpr ResString rsShadowCopyTimeout{"The Volume Shadow Copy was not ready after %u seconds: the live files are read"};
constexpr ResString rsDeletingShadowCopy{"Deleting Volume Shadow Copy for drive %s"};

// The status texts of the thread, shown by the run's own thread.
struct TVssPrompt {
    QMutex Mutex;
    QString Text;
    bool Changed = false;
};

} // namespace

void CreateRunShadowCopy(TBackupRun &run)
{
    if (!run.Settings.UseVss || run.Task.SourceDirs.empty())
        return;
    const QString source = AddPathDelimiter(run.Task.SourceDirs.front()->SPath);
    QString drive = GetDriveRoot(source);
    if (drive.isEmpty())
        drive = source;
    run.LogMail(QStringLiteral("  ### ") + SafeFormat(rsCreatingShadowCopy, drive));
    run.Ui.SetDestination(run.State.BaseDest);
    run.Ui.UpdatePrompt(ssNoSrc, QString(), SafeFormat(rsCreatingShadowCopy, drive), 0);
    run.Ui.SetStepStyle(npsContinuous);

    const TKvOtherSettings &other = run.Environment->ProgramSettings.OtherSettings;
    const sys::SnapshotSettings settings{other.SnapshotProvider, other.SnapshotSize, other.SnapshotCommand,
                                         other.SnapshotReleaseCommand, QString()};
    std::unique_ptr<TVssThread> thread = CreateVssThread(source, true, settings);
    thread->SetLogFileName(GetLogDir() + QStringLiteral("KvVss.log"));
    thread->SetWriteLog(other.VssLog);
    auto prompt = std::make_shared<TVssPrompt>();
    thread->SetOnStatusMessage([prompt](const QString &Text) {
        QMutexLocker lock(&prompt->Mutex);
        prompt->Text = Text;
        prompt->Changed = true;
    });
    thread->start();
    thread->WriteLineToLog(QStringLiteral("Kelvane is creating a Volume Shadow Copy: ") + TimeStampToStr(run.Services.Now()));

    const int limit = std::max(1, other.SnapshotTimeout);
    const QDeadlineTimer deadline(qint64(limit) * 1000);
    bool timedOut = false;
    while (!thread->Done()) {
        thread->wait(QDeadlineTimer(20));
        {
            QMutexLocker lock(&prompt->Mutex);
            if (prompt->Changed) {
                run.Ui.UpdatePrompt(ssNoSrc, QString(), prompt->Text, 0);
                prompt->Changed = false;
            }
        }
        run.ProcessMessages();
        if (thread->Done())
            break;
        timedOut = deadline.hasExpired();
        if (timedOut || run.Stopped()) {
            // The tool is ended; the thread removes what it made and ends.
            thread->Cancel();
            thread->wait();
            break;
        }
    }
    if (thread->Success() && !timedOut && !run.Stopped()) {
        try {
            // A name of its own, so that parallel runs never copy each other's document.
            thread->SaveBackupComponentsDocument(AddPathDelimiter(run.Environment->TempDir) + QStringLiteral("VssBackupDoc-")
                                                 + QUuid::createUuid().toString(QUuid::WithoutBraces)
                                                 + QStringLiteral(".xml"));
        } catch (const std::exception &) {
            // The document is no condition of the backup.
        }
        const QString device = thread->ShadowDeviceName();
        run.ReplSourceDrv = AddPathDelimiter(thread->ShadowVolume()) + u'=' + AddPathDelimiter(device);
        run.ShadowDrive = drive;
        run.VssThread = std::move(thread);
        run.Log.WriteToLog(TLogLevel::Short, QStringLiteral("  ### ") + SafeFormat(rsShadowCopyCreated, device));
    } else {
        thread->WriteLineToLog(QStringLiteral("\r\nSnapshot creation failed"));
        if (timedOut)
            run.LogMail(QString::fromLatin1(LogErrorPrefix) + SafeFormat(rsShadowCopyTimeout, limit));
        run.LogMail(QString::fromLatin1(LogErrorPrefix) + SafeFormat(rsShadowCopyFailed, drive));
        // Freeing the thread releases a snapshot made too late.
        thread.reset();
        run.ReplSourceDrv.clear();
    }
    run.Ui.SetStepStyle(npsNormal);
}

void CopyShadowCopyDocument(TBackupRun &run)
{
    if (!run.Settings.UseVss || run.Settings.DestMode == dmOneZip || !run.VssThread)
        return;
    const QString document = run.VssThread->SavedDocument();
    if (document.isEmpty() || !QFileInfo::exists(document))
        return;
    const QString name = QString::fromLatin1(VssDocumentName);
    if (!run.Settings.BuFtp) {
        const QString folder = run.DriveFolder.isEmpty() ? run.State.BaseDir : run.DriveFolder;
        try {
            XlCopyFileWithAttributes(document, AddPathDelimiter(folder) + name);
        } catch (const ECopyError &e) {
            run.Log.WriteErrorToLog(QStringLiteral("B"), e.message());
            ++run.State.Counters.ErrCount;
        }
        return;
    }
    if (!run.Ftp || !run.Ftp->ReConnect(run.FtpBaseDir, true, false))
        return;
    // The drive folder below the base folder, created when missing.
    QString rel = run.DriveFolder.startsWith(AddPathDelimiter(run.State.BaseDir))
                      ? run.DriveFolder.mid(AddPathDelimiter(run.State.BaseDir).size())
                      : QString();
    while (rel.endsWith(u'/'))
        rel.chop(1);
    int code = 0;
    if (!run.Ftp->ChangeToDir(run.FtpBaseDir) || (!rel.isEmpty() && !run.Ftp->ForceDir(rel)))
        code = 281; // the folder cannot be made: the upload cannot happen
    else if ((code = run.Ftp->CopyFile(document, FtpTempName(name))) == 0) {
        // Up under a temporary name and renamed: a broken upload keeps the previous document.
        (void)run.Ftp->DeleteExistingFile(name);
        if (!run.Ftp->RenameFile(FtpTempName(name), name, true))
            code = 281;
    }
    if (code != 0) {
        run.Log.WriteErrorToLog(QStringLiteral("B"), GetFileErrorMessage(code, name), run.Ftp->IndyError(), QString());
        ++run.State.Counters.ErrCount;
    }
    (void)run.Ftp->ChangeToDir(run.FtpBaseDir);
}

void ReleaseRunShadowCopy(TBackupRun &run)
{
    if (!run.VssThread)
        return;
    if (const QString document = run.VssThread->SavedDocument(); !document.isEmpty())
        QFile::remove(document);
    run.ReplSourceDrv.clear();
    run.Log.WriteToLog(TLogLevel::Short, QStringLiteral("  ### ") + SafeFormat(rsDeletingShadowCopy, run.ShadowDrive));
    try {
        run.VssThread->DeleteShadowCopy();
    } catch (const std::exception &e) {
        run.Log.WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix) + QString::fromUtf8(e.what()));
    }
    run.VssThread.reset();
    run.ShadowDrive.clear();
}

} // namespace kv
