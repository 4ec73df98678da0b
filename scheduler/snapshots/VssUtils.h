#pragma once
// The shadow-copy requester of the suite over the snapshot layer (platform/Snapshots): the
// result-code texts and the call check that writes them to the shadow-copy log, the requester
// TVolumeShadowCopy (create the snapshot of the volume that holds a path, its status texts and
// log, the listings and deletions of the snapshots this program made) and the thread that
// creates one for a backup run (TVssThread, CreateVssThread).
//
// Linux mapping:
// - The service calls become calls on the snapshot layer; each failure is a result code of the
//   service's table (volume not supported, provider error, access denied, ...) checked by
//   CheckComCall with the requester's labels. The layer's reason is logged as "- " + reason
//   before the three error lines.
// - Linux has no writers: the writer metadata is empty, so gathering, selecting and completing
//   writers only write their status lines, and BackupComplete finds no writer components.
// - A volume is the live folder a snapshot shows (a btrfs subvolume root, a mount point); the
//   "device name" of a snapshot is the folder below which its files are read.
// - The snapshots are released by ReleaseSnapshotSet (and the destructor), on every way out.
#include "platform/Snapshots.h"

#include <QFile>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kv {

using TOutputString = std::function<void(const QString &)>;

// The text of a result code of the service.
[[nodiscard]] QString VssErrorText(quint32 HResult);

// A failing service call: the result code and Label + " (" + VssErrorText + ")".
class EVssComError : public std::runtime_error
{
public:
    EVssComError(quint32 HResult, const QString &Text);
    [[nodiscard]] quint32 HResult() const { return m_hresult; }
    [[nodiscard]] QString Text() const { return QString::fromUtf8(what()); }

private:
    quint32 m_hresult;
};

// A failing system call of the requester: the Windows error code and its text.
class EVssWin32Error : public std::runtime_error
{
public:
    EVssWin32Error(int Code, const QString &Text);
    [[nodiscard]] int Code() const { return m_code; }

private:
    int m_code;
};

// Shadow copies are not available at all.
class EVssError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void RaiseVssError(quint32 HResult, const QString &Label);
// Nothing for a success code (high bit clear); else the three error lines to Log (when set)
// and RaiseVssError.
void CheckComCall(quint32 HResult, const TOutputString &Log, const QString &Label);
// The result code of a snapshot-layer error.
[[nodiscard]] quint32 SnapshotHResult(sys::SnapshotError Error);

// Shadow copies can be offered with these settings (the provider is not "none").
[[nodiscard]] bool IsVssAvailable(const sys::SnapshotSettings &Settings);

class TVolumeShadowCopy
{
public:
    explicit TVolumeShadowCopy(const sys::SnapshotSettings &Settings);
    // Releases the snapshots of the set (errors logged), closes the log.
    ~TVolumeShadowCopy();
    TVolumeShadowCopy(const TVolumeShadowCopy &) = delete;
    TVolumeShadowCopy &operator=(const TVolumeShadowCopy &) = delete;

    [[nodiscard]] QString LogFileName() const;
    void SetLogFileName(const QString &Name);
    [[nodiscard]] bool WriteLog() const;
    void SetWriteLog(bool On);
    void SetOnStatusMessage(TOutputString Callback) { m_showStatus = std::move(Callback); }
    // Writes s and CR LF and flushes (nothing while the log is closed); safe from any thread.
    void WriteLineToLog(const QString &s);

    // Raises EVssError when shadow copies are not available.
    void Initialize(quint32 AContext, const QString &AXmlDoc, bool ADuringRestore);
    // Creates the snapshot set of the volumes that hold the paths AVolumeList.
    void CreateSnapshotSet(const QStringList &AVolumeList, const QString &AOutXmlFile = QString());
    void CreateSnapshotSet(const QString &AVolume) { CreateSnapshotSet(QStringList{AVolume}); }
    void BackupComplete(bool Succeeded);
    // The root of the first snapshot of the set; empty without one.
    [[nodiscard]] QString GetLastShadowDeviceName() const;
    // The live folder that root shows; empty without one.
    [[nodiscard]] QString GetLastShadowVolume() const;
    void SaveBackupComponentsDocument(const QString &AFileName);
    // Lists the snapshots of the set (null: every snapshot this program made) in the log.
    void QuerySnapshotSet(const QUuid &SnapshotSetID);
    // Releases the snapshots of the latest set; raises on the first that cannot be released.
    void ReleaseSnapshotSet();
    // Releases the snapshots whose run has ended (a killed run's); logs each.
    void RemoveOrphanedSnapshots();

    // Maintenance of the snapshots this program made.
    void ListWriterMetadata(bool ListDetailedInfo);
    void ListWriterStatus();
    void DeleteAllSnapshots();
    void DeleteSnapshotSet(const QUuid &SnapshotSetID);
    void DeleteSnapshot(const QUuid &SnapshotID);
    // Deletes the snapshot of ours taken first of the volume that holds VolumeName (a path or a
    // volume folder); raises when it cannot be deleted (one of a running backup included).
    void DeleteOldestSnapshot(const QString &VolumeName);
    // Writes the properties of the snapshot SnapshotID to the log; raises when it is none of ours.
    void GetSnapshotProperties(const QUuid &SnapshotID);
    // Runs Command with the arguments in Param (split as a shell would split words, but no shell
    // runs them), with the program's own rights, and waits for it. Raises EVssWin32Error when it
    // cannot be started (also for a program that others may change) and EVssComError with
    // "Catastrophic failure" when it ends with an exit code other than 0. Cancel() ends it.
    void ExecuteCommand(const QString &Command, const QString &Param);

    // Ends a tool the creation or ExecuteCommand waits for (from another thread).
    void Cancel();

private:
    void status(int Index, int Breaks = 0, const QString &Arg = QString());
    void waitLine();
    void printSnapshotProperties(const sys::SnapshotRecord &Record);
    void deleteRecords(const QList<sys::SnapshotRecord> &Records, const QString &Label);
    void raiseWin32Error(int Code, const QString &Label);
    void closeLog();
    bool openLog();

    sys::SnapshotLayer m_layer;
    TOutputString m_showStatus;
    QString m_logFileName;
    std::unique_ptr<QFile> m_logFile;
    mutable QMutex m_logMutex;
    quint32 m_context = 0;
    bool m_initialized = false;
    QUuid m_latestSnapshotSetID;
    QList<sys::SnapshotRecord> m_latest;
    std::atomic<bool> m_commandCancelled{false};
    std::atomic<qint64> m_commandPid{0};
};

// Creates the snapshot of the volume that holds one path in a worker thread.
class TVssThread : public QThread
{
public:
    TVssThread(const QString &ADrive, const sys::SnapshotSettings &Settings);
    // Waits for the thread, then frees the requester, which releases the snapshot.
    ~TVssThread() override;

    [[nodiscard]] QString LogFileName() const { return m_vss->LogFileName(); }
    void SetLogFileName(const QString &Name) { m_vss->SetLogFileName(Name); }
    [[nodiscard]] bool WriteLog() const { return m_vss->WriteLog(); }
    void SetWriteLog(bool On) { m_vss->SetWriteLog(On); }
    void SetOnStatusMessage(TOutputString Callback) { m_vss->SetOnStatusMessage(std::move(Callback)); }
    [[nodiscard]] bool Done() const { return m_done.loadAcquire() != 0; }
    [[nodiscard]] bool Success() const { return m_success; }
    [[nodiscard]] QString ShadowDeviceName() const { return m_shadowDeviceName; }
    // The live folder the snapshot shows (the prefix the run maps to ShadowDeviceName).
    [[nodiscard]] QString ShadowVolume() const { return m_shadowVolume; }

    // Saves the document and remembers its name (SavedDocument) once it is written.
    void SaveBackupComponentsDocument(const QString &AFileName)
    {
        m_vss->SaveBackupComponentsDocument(AFileName);
        m_savedDocument = AFileName;
    }
    [[nodiscard]] QString SavedDocument() const { return m_savedDocument; }
    void WriteLineToLog(const QString &s) { m_vss->WriteLineToLog(s); }
    // Completes the backup and releases the snapshot; raises what the release raises.
    void DeleteShadowCopy();
    // Gives up the creation: the tool it waits for is ended and what it made is removed.
    void Cancel() { m_vss->Cancel(); }

protected:
    void run() override;

private:
    std::unique_ptr<TVolumeShadowCopy> m_vss;
    QString m_drive;
    QString m_shadowDeviceName;
    QString m_shadowVolume;
    QString m_savedDocument;
    bool m_success = false;
    QAtomicInt m_done{0};
};

// A new thread (not started) for the volume that holds ADrive.
[[nodiscard]] std::unique_ptr<TVssThread> CreateVssThread(const QString &ADrive, bool AIgnoreTooLate,
                                                          const sys::SnapshotSettings &Settings);

} // namespace kv
