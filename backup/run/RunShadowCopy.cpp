#include "backup/run/RunShadowCopy.h"

#include "backup/run/BackupRun.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/volumes/WinDevUtils.h"
#include "scheduler/snapshots/VssUtils.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>

#include <memory>

namespace kv {

namespace {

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
            thread->SaveBackupComponentsDocument(run.Environment->TempDir + QStringLiteral("VssBackupDoc.xml"));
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

void ReleaseRunShadowCopy(TBackupRun &run)
{
    if (!run.VssThread)
        return;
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
