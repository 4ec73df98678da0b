/*
 * Runs the backups of the watched folders, one thread for each folder whose destination can be
 * reached. RunBackup moves a folder's queued names into its copying set and starts the thread; the
 * thread's reports come back through the event loop, are logged, and settle each name as finished,
 * queued again, vanished or dropped. CollectThreads frees the finished threads and closes the
 * run's log, so it has to be called until it returns true. Folders whose destination is missing
 * keep their queue and count errors, from which ReportDestinationErrors builds its warning.
 */
#include "watchdog/BackupRun.h"

#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"
#include "platform/OpenBeneath.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <numeric>

namespace kv {

namespace {

constexpr ResString rsNeedBackup{"%s need to be backed up"};
constexpr ResString rsRunNoFiles{"No files"};
constexpr ResString rsRunOneFile{"1 file"};
constexpr ResString rsRunManyFiles{"%u files"};
constexpr ResString rsDriveNotReady{"Drive \"%s\" not ready!"};
constexpr ResString rsDestNotAvailable{"Backup destination \"%s\" not available!"};
constexpr ResString rsMonitoredDir{"Monitored directory \"%s\""};
constexpr ResString rsLastBackups{"This was the case with the last %u backups."};
constexpr ResString rsCheckMedium{"Please check that the backup medium is connected correctly!"};

} // namespace

// Path is rewritten in place, so callers pass a copy of the configured destination.
quint8 TWatchVolumes::ResolveVolumePath(QString &Path, QString &VolumeName) const
{
    return kv::ResolveVolumePath(Path, VolumeName, false);
}

quint8 TWatchVolumes::GetDriveKind(const QString &Path) const
{
    return kv::GetDriveKind(Path);
}

// Falls back to the path itself, so that a message naming the drive is not left with an empty
// name.
QString TWatchVolumes::GetDriveRoot(const QString &Path) const
{
    const QString root = kv::GetDriveRoot(Path);
    return root.isEmpty() ? Path : root;
}

bool HasVolumeName(const QString &Path, QString &VolumeName)
{
    VolumeName = ExtractVolumeName(Path);
    return !VolumeName.isEmpty();
}

// The folders, host and sink are held by reference and must outlive this object, as must Volumes
// when given. A null Volumes selects the built-in m_realVolumes.
TWatchBackupRun::TWatchBackupRun(TMonTaskList &Folders, TBackupRunHost &Host, TWatchLogSink &Sink, TWatchClock Clock,
                       const TWatchVolumes *Volumes)
    : m_folders(Folders), m_host(Host), m_sink(Sink), m_clock(std::move(Clock)),
      m_volumes(Volumes ? Volumes : &m_realVolumes)
{
}

TWatchBackupRun::~TWatchBackupRun()
{
    // The threads deliver their messages to this object: let them end before it goes.
    while (IsRunning()) {
        // Events must run here: a thread at its end blocks until this object has taken its
        // AllDone, so a plain wait would never return.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        CollectThreads();
    }
    closeLog();
}

QString TWatchBackupRun::now() const
{
    return m_clock().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString TWatchBackupRun::LogFileName() const
{
    return JoinPath(LogDir, QStringLiteral("KvWatchdog ") + m_clock().toString(QStringLiteral("yyyy-MM-dd"))
                                + QStringLiteral(".log"));
}

// Does nothing when a log is already open, so a run that passes midnight stays in the file it
// began. If the file cannot be created or opened, m_log stays closed and the lines go to the sink
// alone.
void TWatchBackupRun::openLog()
{
    if (!WriteLogToFile || m_log.isOpen())
        return;
    const QString name = LogFileName();
    if (!XlFileExists(name) && (!XlForceDirectories(LogDir) || CreateUtf8File(name) != 0))
        return;
    m_log.setFileName(name);
    if (!m_log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        m_log.setFileName(QString());
}

void TWatchBackupRun::closeLog()
{
    if (m_log.isOpen())
        m_log.close();
}

void TWatchBackupRun::AddLog(const QString &Line)
{
    AddLogLines({Line});
}

void TWatchBackupRun::AddLogLines(const QStringList &Lines)
{
    if (m_log.isOpen()) {
        QByteArray text;
        // The batch is written in one piece and flushed, so that the file is up to date while the
        // run goes on.
        for (const QString &line : Lines)
            text += line.toUtf8() + '\n';
        m_log.write(text);
        m_log.flush();
    }
    for (const QString &line : Lines)
        m_sink.AddLine(line);
}

bool TWatchBackupRun::IsRunning() const
{
    return std::any_of(m_folders.Tasks.cbegin(), m_folders.Tasks.cend(),
                       [](const std::unique_ptr<TMonTask> &f) { return f->BuThread != nullptr; });
}

// Settles one name of a batch and keeps FileCount equal to the names queued. A retry is counted
// only when Add returns true; a name already queued again by a newer change would otherwise count
// twice.
void TWatchBackupRun::fileDone(TMonTask &Folder, const QString &name, int Outcome)
{
    Folder.Copying.Remove(name);
    if (Outcome == foRetry && Folder.FileList.Add(name)) {
        ++m_folders.FileCount;
    } else if (Outcome == foVanished) {
        m_folders.CopyVanished(Folder, name);
    } else if (Outcome == foDropped && Folder.FileList.Contains(name) && stillSkipped(Folder, name)) {
        // Queued again by the change its batch already met (a link put in place of the file
        // while the batch ran): skipped, and said so, once.
        Folder.FileList.Remove(name);
        --m_folders.FileCount;
    }
}

// Looks at the entry as it is on disk now, under the folder's own link rule, because it may have
// been replaced since the batch met it.
bool TWatchBackupRun::stillSkipped(const TMonTask &Folder, const QString &name)
{
    const sys::LinkRule rule = Folder.FollowLinks ? sys::LinkRule::Beneath : sys::LinkRule::Refuse;
    const sys::BeneathEntry kind = sys::examineBeneath(Folder.WatchedDir(), name, rule);
    return kind == sys::BeneathEntry::Link || kind == sys::BeneathEntry::Special;
}

// Hands the folder's whole queue to a new thread. The handlers hold a reference to Folder, so the
// task must stay in place until its thread has been collected.
void TWatchBackupRun::startCopy(int Index, TMonTask &Folder, const QString &Dest)
{
    auto thread = std::make_unique<TBackupThread>(Index, QFileInfo(Folder.BuTask).fileName(), Dest, Folder.WatchedDir(),
                                                  Folder.DrvId, Folder.NoCompCommaText, Folder.FileList.Strings(),
                                                  Folder.Compress, Folder.RetainBak, m_clock, Folder.FollowLinks);
    // The reports queued; the end blocking: a thread ends only after its last line is logged.
    connect(
        thread.get(), &TBackupThread::FilesDone, this,
        [this, &Folder](const QList<TFileDone> &Done) {
            // The names as they are now: a rename of a folder may have arrived meanwhile.
            QStringList lines;
            for (const TFileDone &d : Done)
                if (!d.Msg.isEmpty())
                    lines << d.Msg;
            if (!lines.isEmpty())
                AddLogLines(lines);
            // The names match Done by index. BuThread is still set here: the thread cannot finish,
            // and so cannot be collected, before its queued reports have been handled.
            const QStringList names = Folder.BuThread->CurrentNames(Done);
            for (qsizetype i = 0; i < Done.size(); ++i)
                fileDone(Folder, names[i], Done[i].Outcome);
        },
        Qt::QueuedConnection);
    connect(thread.get(), &TBackupThread::AllDone, this, [] {}, Qt::BlockingQueuedConnection);
    // FileCount covers queued names only, so it drops before the list is cleared. The names move
    // to Copying, where fileDone takes them out one by one.
    m_folders.FileCount -= Folder.FileList.Count();
    for (const QString &name : Folder.FileList.Strings())
        Folder.Copying.Add(name);
    Folder.FileList.Clear();
    // The destination was reached, so the row of failures that leads to a warning starts afresh.
    Folder.ErrCount = 0;
    // Stored before the start, because IsRunning and the report handler find the thread through
    // the task.
    Folder.BuThread = std::move(thread);
    Folder.BuThread->start();
}

// Starts a copy for each enabled folder that has files, is not waiting and has no thread yet.
// Without Wait it returns while the threads run, and the caller has to call CollectThreads later.
// The settings are saved even when nothing was pending.
void TWatchBackupRun::RunBackup(bool Wait)
{
    // A folder waiting for its task or for itself keeps its files until it is watched again:
    // without its task there is no destination, without the folder nothing to read.
    const int pending = std::accumulate(m_folders.Tasks.cbegin(), m_folders.Tasks.cend(), 0,
                                        [](int n, const std::unique_ptr<TMonTask> &f) {
                                            // Queues of 3 and 2 files beside a waiting folder with
                                            // 4 give 5.
                                            return f->Waiting ? n : n + f->FileList.Count();
                                        });
    if (pending > 0) {
        openLog();
        AddLog(now() + QStringLiteral("  ==> ")
               + SafeFormat(rsNeedBackup, FormatPlural(rsRunNoFiles, rsRunOneFile, rsRunManyFiles, pending, true)));
        for (int i = 0; i < int(m_folders.Tasks.size()); ++i) {
            TMonTask &f = *m_folders.Tasks[size_t(i)];
            if (f.MonStatus != mtEnabled || f.Waiting || f.FileList.IsEmpty() || f.BuThread)
                continue;
            QString dest = f.DestDir, volume;
            if (m_volumes->ResolveVolumePath(dest, volume) != vpNotFound && m_volumes->GetDriveKind(dest) != 0) {
                // Folders are numbered from 1, here and in the log line below, where the first one
                // shows as "01: ".
                startCopy(i + 1, f, dest);
                continue;
            }
            // The message names the volume if the configured path has one, otherwise the drive
            // root. The original DestDir is asked, since dest may have been rewritten.
            const QString place = HasVolumeName(f.DestDir, volume) ? volume : m_volumes->GetDriveRoot(dest);
            AddLog(QStringLiteral(" *** ") + now() + QStringLiteral(" - ")
                   + QStringLiteral("%1: ").arg(i + 1, 2, 10, QLatin1Char('0')) + SafeFormat(rsDriveNotReady, place));
            // The files stay queued for the next run; only the failure is counted.
            ++f.ErrCount;
        }
        m_host.FolderStateChanged();
        if (Wait) {
            while (!CollectThreads()) {
                // A short event loop instead of a sleep: the threads need this thread's events to
                // deliver their reports and to end.
                QEventLoop loop;
                QTimer::singleShot(100, &loop, &QEventLoop::quit);
                loop.exec();
            }
        }
    }
    m_host.SaveSettings();
}

// Frees the finished threads and returns true when none is left. It does not wait, so callers poll
// it.
bool TWatchBackupRun::CollectThreads()
{
    bool running = false;
    for (const std::unique_ptr<TMonTask> &f : m_folders.Tasks) {
        if (!f->BuThread)
            continue;
        if (f->BuThread->isFinished())
            f->BuThread.reset();
        else
            running = true;
    }
    if (running)
        return false;
    // The open log marks a run not yet wound up; once it is closed, later calls skip this block
    // until another run opens it.
    if (m_log.isOpen()) {
        closeLog();
        m_host.FolderStateChanged();
        m_host.SaveSettings();
    }
    return true;
}

// Asks the running threads to stop and waits about BoundMs milliseconds at most. On false some
// threads still run and remain owned by their tasks. Even a bound of 0 collects once before giving
// up.
bool TWatchBackupRun::CancelCopies(int BoundMs)
{
    for (const std::unique_ptr<TMonTask> &f : m_folders.Tasks)
        if (f->BuThread)
            f->BuThread->Cancel();
    QElapsedTimer waited;
    waited.start();
    while (!CollectThreads()) {
        if (waited.elapsed() >= BoundMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Warns about the enabled folder with the most failed runs in a row; on a tie the first in the
// list wins. Limit is the number of failures tolerated: with 2, the second failure stays silent
// and the third is reported.
void TWatchBackupRun::ReportDestinationErrors(int Limit)
{
    const TMonTask *worst = nullptr;
    for (const std::unique_ptr<TMonTask> &f : m_folders.Tasks)
        if (f->MonStatus == mtEnabled && (!worst || f->ErrCount > worst->ErrCount))
            worst = f.get();
    if (!worst || Limit >= worst->ErrCount)
        return;
    QStringList lines{SafeFormat(rsDestNotAvailable, worst->DestDir), SafeFormat(rsMonitoredDir, worst->Dir)};
    // With a limit of 0 the very first failure is reported, and the line about the last backups is
    // left out.
    if (Limit > 0)
        lines << SafeFormat(rsLastBackups, worst->ErrCount);
    lines << rsCheckMedium.text();
    m_host.ShowDestinationWarning(lines.join(QLatin1Char('\n')));
}

} // namespace kv
