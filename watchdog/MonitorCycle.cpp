#include "watchdog/MonitorCycle.h"

#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "platform/InotifyWatch.h"
#include "platform/WinErrors.h"
#include "watchdog/TaskReading.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <climits>

namespace kv {

namespace {

constexpr ResString rsNoDirs{"Please specify at least one directory to be monitored!"};
constexpr ResString rsWatchFailed{"Directory \"%s\" cannot be monitored: %s"};
constexpr ResString rsNoWatcher{"No directory could be monitored!"};
constexpr ResString rsTooManyDirs{"At most %u directories can be monitored!"};
constexpr ResString rsOnDemand{"on demand"};
constexpr ResString rsNoFiles{"No files"};
constexpr ResString rsOneFile{"1 file"};
constexpr ResString rsManyFiles{"%u files"};
constexpr ResString rsNextBackup{"Next backup: "};
constexpr ResString rsRecognized{"recognized as changed"};
constexpr ResString rsNotActive{"The monitoring is not active!"};
constexpr ResString rsDirectory{"Directory"};
constexpr ResString rsDirNotInTask{"Directory \"%s\" not specified in %s!"};
constexpr ResString rsDirWaiting{"Directory \"%s\" not found! It is monitored as soon as it appears."};
constexpr ResString rsDirAppeared{"Directory \"%s\" is there now and is monitored."};
constexpr ResString rsTaskWaiting{"Directory \"%s\" is monitored as soon as its task file is there."};
constexpr ResString rsTaskAppeared{"Task file \"%s\" is there now."};
constexpr ResString rsCompared{"Comparison of \"%s\" with its backup: %s queued (%s looked at)"};
constexpr ResString rsNotCompared{"Directory \"%s\" not compared with its backup: destination \"%s\" not available"};

constexpr quint32 crimson = 0xDC143C;
constexpr quint32 green = 0x008000;

// The folders of a destination in front of its first "%hour%" (the whole destination without one).
QString fixedPartOf(const QString &dest)
{
    const qsizetype hour = dest.indexOf(QStringLiteral("%hour%"), 0, Qt::CaseInsensitive);
    return hour < 0 ? dest : dest.left(dest.lastIndexOf(QLatin1Char('/'), hour) + 1);
}

// The log line of a task check that failed.
QString checkFailedLine(TCheckResult check, const QString &task, const QString &problem)
{
    return check == TCheckResult::NotUsable ? InvalidTaskLine(task, problem) : CheckTaskText(check, task);
}

// The task file may still come whole: not there yet, or not readable as a task yet.
bool taskStillComing(TCheckResult check)
{
    return check == TCheckResult::NotFound || check == TCheckResult::NotReadable;
}

QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

TMonitorCycle::TMonitorCycle(TMonTaskList &Folders, TBackupRunHost &Host, TWatchLogSink &Sink, TWatchClock Clock,
                             const TWatchVolumes *Volumes)
    : m_folders(Folders), m_run(Folders, Host, Sink, Clock, Volumes), m_volumes(Volumes ? Volumes : &m_realVolumes),
      m_clock(std::move(Clock))
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &TMonitorCycle::Tick);
    connect(&m_compare, &TStartupCompare::compared, this, &TMonitorCycle::onCompared);
}

TMonitorCycle::~TMonitorCycle()
{
    m_compare.Cancel();
    m_timer.stop();
    for (size_t i = 0; i < m_folders.Tasks.size(); ++i)
        m_folders.StopWatch(int(i));
}

void TMonitorCycle::reportError(const QString &Text)
{
    if (ReportError)
        ReportError(Text);
    else
        ErrorDialog(Text);
}

void TMonitorCycle::LogLine(const QString &Line)
{
    m_run.AddLog(Line);
    if (m_run.LogFileOpen() || !m_run.WriteLogToFile)
        return;
    const QString name = m_run.LogFileName();
    if (!XlFileExists(name) && (!XlForceDirectories(m_run.LogDir) || CreateUtf8File(name) != 0))
        return;
    QFile file(name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        file.write(Line.toUtf8() + '\n');
}

void TMonitorCycle::checkFolders()
{
    // Every folder left out is told why: the log of a start nobody watches is read only after
    // something went missing.
    for (const std::unique_ptr<TMonTask> &f : m_folders.Tasks) {
        f->Waiting = false;
        f->TaskMissing = false;
        f->TaskLook = 0;
        // A task that was gone when the window marked the folder.
        if (f->MonStatus == mtInvalid && !QFileInfo::exists(f->BuTask))
            notice(CheckTaskText(TCheckResult::NotFound, f->BuTask));
        if (f->MonStatus != mtEnabled)
            continue;
        QString problem;
        const TCheckResult check = CheckTask(f->BuTask, nullptr, &problem);
        // A task on a drive not mounted yet, or one being written (a copy or a sync tool makes it
        // empty first): the folder waits for it as for a missing folder.
        if (taskStillComing(check)) {
            f->Waiting = true;
            f->TaskMissing = true;
            f->TaskLook = std::uint8_t(check);
            notice(CheckTaskText(check, f->BuTask) + QLatin1Char(' ') + SafeFormat(rsTaskWaiting, f->Dir));
            continue;
        }
        if (check != TCheckResult::Usable) {
            f->MonStatus = mtInvalid;
            notice(checkFailedLine(check, f->BuTask, problem));
            continue;
        }
        // Its task is read once the folder is there: the task may name it all along.
        if (!FolderThere(f->WatchedDir())) {
            f->Waiting = true;
            notice(SafeFormat(rsDirWaiting, f->Dir));
            continue;
        }
        f->MonStatus = ReadTask(*f, [this](const QString &line) { notice(line); }) == TReadResult::Read ? mtEnabled
                                                                                                       : mtInvalid;
    }
}

bool TMonitorCycle::startWatch(int Index)
{
    TMonTask &f = *m_folders.Tasks[size_t(Index)];
    QString why;
    // Taken before the watch starts: a mount in between then shows as a change.
    const std::optional<quint64> device = sys::deviceOf(f.WatchedDir());
    if (m_folders.StartWatch(Index, &why)) {
        f.WatchedDevice = device.value_or(0);
        // Its changes (and the answers about names a copy found gone) are the tick's work.
        connect(f.DirWatch.get(), &TDirectoryWatch::batchDone, this, &TMonitorCycle::Wake);
        connect(f.DirWatch.get(), &TDirectoryWatch::synced, this, &TMonitorCycle::Wake);
        connect(f.DirWatch.get(), &TDirectoryWatch::error, this,
                [this, Index, watch = QPointer<TDirectoryWatch>(f.DirWatch.get())](int Code, const QString &Text) {
                    watchError(Index, watch, Code, Text);
                });
        return true;
    }
    // One folder that cannot be watched (no inotify watches left, say) does not stop the rest.
    f.MonStatus = mtInvalid;
    m_folders.FileCount -= f.FileList.Count();
    notice(SafeFormat(rsWatchFailed, f.Dir, why));
    return false;
}

int TMonitorCycle::startWatchers()
{
    int started = 0;
    m_folders.FileCount = 0;
    for (size_t i = 0; i < m_folders.Tasks.size(); ++i) {
        TMonTask &f = *m_folders.Tasks[i];
        if (f.MonStatus != mtEnabled)
            continue;
        m_folders.FileCount += f.FileList.Count();
        if (!f.Waiting && FolderThere(f.WatchedDir()) && startWatch(int(i)))
            ++started;
    }
    return started;
}

void TMonitorCycle::compareWithBackup(const QList<int> &Indexes)
{
    QList<TCompareJob> jobs;
    for (const int i : Indexes) {
        const TMonTask &f = *m_folders.Tasks[size_t(i)];
        TCompareJob job;
        job.Index = i;
        job.SourceDir = f.WatchedDir();
        job.DestDir = f.DestDir;
        QString volume;
        // A destination that is not there would make every file look changed: such a folder
        // is left to its watcher until the next start.
        if (m_volumes->ResolveVolumePath(job.DestDir, volume) == vpNotFound || m_volumes->GetDriveKind(job.DestDir) == 0
            || !FolderThere(fixedPartOf(job.DestDir))) {
            LogLine(SafeFormat(rsNotCompared, f.Dir, f.DestDir));
            continue;
        }
        job.DrvId = f.DrvId;
        job.Compress = f.Compress;
        for (const QString &ext : f.NoCompCommaText.split(QLatin1Char(','), Qt::SkipEmptyParts))
            job.NoComp << ext.trimmed().toLower();
        m_comparing.insert(i, {job, m_backupsStarted});
        jobs << job;
    }
    m_compare.Start(jobs);
}

void TMonitorCycle::onCompared(const TCompareResult &Result)
{
    if (!m_monitoring || Result.Index < 0 || Result.Index >= int(m_folders.Tasks.size()))
        return;
    const TMonTask &f = *m_folders.Tasks[size_t(Result.Index)];
    const auto [job, backupsBefore] = m_comparing.take(Result.Index);
    if (f.MonStatus != mtEnabled || !f.DirWatch)
        return;
    TCompareResult result = Result;
    // A backup since the walk looked may have copied some of them: only what still differs. A
    // name being copied now is left to that copy, which reads the file as it is.
    if (backupsBefore != m_backupsStarted) {
        result.Differing = StillDiffering(job, Result.Differing, m_clock());
        result.Differing.removeIf([&f](const QString &name) { return f.Copying.Contains(name); });
    }
    const int added = QueueCompared(m_folders, result);
    Wake();
    LogLine(m_clock().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral("  ==> ")
            + SafeFormat(rsCompared, f.Dir, FormatPlural(rsNoFiles, rsOneFile, rsManyFiles, added, true),
                         FormatPlural(rsNoFiles, rsOneFile, rsManyFiles, int(qMin<qint64>(Result.Files, INT_MAX)), true)));
    emit stateChanged();
}

void TMonitorCycle::watchError(int Index, const QPointer<TDirectoryWatch> &Watch, int Code, const QString &Text)
{
    // A lost read of a burst is walked again by the watch itself: nothing is missed.
    if (Code == sys::ERROR_NOTIFY_ENUM_DIR) {
        LogLine(Text);
        return;
    }
    if (Code != ERROR_PATH_NOT_FOUND) {
        notice(Text);
        return;
    }
    // The folder is gone and its watch has ended: the folder waits to appear again, and is then
    // watched and compared with its backup. Queued: the watch is inside its own signal.
    QMetaObject::invokeMethod(
        this,
        [this, Index, Watch, Text] {
            if (!m_monitoring || !Watch || Index >= int(m_folders.Tasks.size()))
                return;
            TMonTask &f = *m_folders.Tasks[size_t(Index)];
            if (f.DirWatch.get() != Watch)
                return;
            m_folders.StopWatch(Index);
            f.Waiting = true;
            notice(Text + QLatin1Char(' ') + SafeFormat(rsDirWaiting, f.Dir));
            Wake();
            emit stateChanged();
        },
        Qt::QueuedConnection);
}

void TMonitorCycle::notice(const QString &Text)
{
    LogLine(Text);
    if (ReportNotice)
        ReportNotice(Text);
}

bool TMonitorCycle::taskThere(TMonTask &Folder)
{
    if (!Folder.TaskMissing)
        return true;
    // There is a task only once the file reads: missing, empty (a copy under way) or garbled,
    // the folder keeps waiting and is looked at again at the next tick.
    const TCheckResult check = CheckTask(Folder.BuTask);
    if (taskStillComing(check)) {
        if (Folder.TaskLook != std::uint8_t(check)) {
            Folder.TaskLook = std::uint8_t(check);
            notice(CheckTaskText(check, Folder.BuTask) + QLatin1Char(' ') + SafeFormat(rsTaskWaiting, Folder.Dir));
        }
        return false;
    }
    Folder.TaskMissing = false;
    Folder.TaskLook = 0;
    LogLine(SafeFormat(rsTaskAppeared, Folder.BuTask));
    // Its folder may be on a drive still missing: it is told once, as at the start.
    if (!FolderThere(Folder.WatchedDir()))
        notice(SafeFormat(rsDirWaiting, Folder.Dir));
    return true;
}

void TMonitorCycle::lookForWaiting()
{
    QList<int> appeared;
    for (size_t i = 0; i < m_folders.Tasks.size(); ++i) {
        TMonTask &f = *m_folders.Tasks[i];
        if (!f.Waiting || f.MonStatus != mtEnabled || !taskThere(f) || !FolderThere(f.WatchedDir()))
            continue;
        f.Waiting = false;
        // The task is checked again: a folder that was away may have come back inside the
        // destination, or the task may have been changed meanwhile.
        QString problem;
        const TCheckResult check = CheckTask(f.BuTask, nullptr, &problem);
        if (check != TCheckResult::Usable)
            notice(checkFailedLine(check, f.BuTask, problem));
        if (check != TCheckResult::Usable
            || ReadTask(f, [this](const QString &line) { notice(line); }) != TReadResult::Read) {
            f.MonStatus = mtInvalid;
            m_folders.FileCount -= f.FileList.Count();
            continue;
        }
        if (!startWatch(int(i)))
            continue;
        LogLine(SafeFormat(rsDirAppeared, f.Dir));
        appeared << int(i);
    }
    if (!appeared.isEmpty())
        compareWithBackup(appeared);
}

// inotify follows the files a watch started on, not the path: a drive mounted on a watched
// folder (or unmounted from it) would go unseen, and its changes with it. Such a folder is
// watched again where it now leads and compared with its backup, as one that came back.
void TMonitorCycle::mountsChanged()
{
    if (!m_monitoring)
        return;
    QList<int> moved;
    for (size_t i = 0; i < m_folders.Tasks.size(); ++i) {
        TMonTask &f = *m_folders.Tasks[i];
        if (f.MonStatus != mtEnabled || !f.DirWatch || !FolderThere(f.WatchedDir()))
            continue;
        const std::optional<quint64> device = sys::deviceOf(f.WatchedDir());
        if (!device || *device == f.WatchedDevice)
            continue;
        m_folders.StopWatch(int(i));
        if (!startWatch(int(i)))
            continue;
        LogLine(SafeFormat(rsDirAppeared, f.Dir));
        moved << int(i);
    }
    lookForWaiting();
    if (!moved.isEmpty()) {
        compareWithBackup(moved);
        Wake();
        emit stateChanged();
    }
}

void TMonitorCycle::stopAll()
{
    m_compare.Cancel();
    m_comparing.clear();
    for (const std::unique_ptr<TMonTask> &f : m_folders.Tasks)
        if (f->DirWatch)
            f->DirWatch->Stop();
}

void TMonitorCycle::endWaiting()
{
    for (const std::unique_ptr<TMonTask> &f : m_folders.Tasks) {
        f->Waiting = false;
        f->TaskMissing = false;
        f->TaskLook = 0;
    }
}

bool TMonitorCycle::StartMonitoring()
{
    if (m_monitoring)
        return true;
    checkFolders();
    const bool anyEnabled = std::any_of(m_folders.Tasks.cbegin(), m_folders.Tasks.cend(),
                                        [](const std::unique_ptr<TMonTask> &f) { return f->MonStatus == mtEnabled; });
    if (!anyEnabled) {
        reportError(rsNoDirs);
        emit stateChanged();
        return false;
    }
    BuInterval = GetIntervalSeconds();
    TimeCount = BuInterval;
    const bool anyWaiting = std::any_of(m_folders.Tasks.cbegin(), m_folders.Tasks.cend(),
                                        [](const std::unique_ptr<TMonTask> &f) { return f->Waiting; });
    // Listening before the watches start: a drive mounted meanwhile is not missed.
    m_mounts = std::make_unique<sys::MountTableWatch>();
    connect(m_mounts.get(), &sys::MountTableWatch::changed, this, &TMonitorCycle::mountsChanged);
    if (startWatchers() == 0 && !anyWaiting) {
        m_mounts.reset();
        notice(rsNoWatcher.text());
        for (size_t i = 0; i < m_folders.Tasks.size(); ++i)
            m_folders.StopWatch(int(i));
        emit stateChanged();
        return false;
    }
    QList<int> watched;
    for (size_t i = 0; i < m_folders.Tasks.size(); ++i)
        if (m_folders.Tasks[i]->DirWatch)
            watched << int(i);
    compareWithBackup(watched);
    m_monitoring = true;
    TbStatus = tbsWait;
    ClockVisible = BuInterval > 0;
    ClockPosition = 0;
    if (UseTimer)
        m_timer.start();
    emit stateChanged();
    return true;
}

void TMonitorCycle::StopMonitoring()
{
    stopAll();
    if (m_monitoring && FileCount() > 0) {
        m_run.RunBackup(true);
    } else {
        while (!m_run.CollectThreads())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // After the last backup, which leaves the files of a waiting folder pending.
    endWaiting();
    for (size_t i = 0; i < m_folders.Tasks.size(); ++i)
        m_folders.StopWatch(int(i));
    m_mounts.reset();
    m_timer.stop();
    m_monitoring = false;
    TbStatus = tbsOff;
    ClockVisible = false;
    ClockPosition = 0;
    emit stateChanged();
}

void TMonitorCycle::StopWatchers()
{
    stopAll();
    endWaiting();
}

void TMonitorCycle::RequestBackup(bool On)
{
    InstantBackup = On;
    if (!On)
        return;
    Wake();
    // Served as soon as the requests in hand are handled, not at the next tick: the one who asked
    // waits for the copies. Queued, so that a withdrawal sent right behind still counts.
    if (m_monitoring)
        QMetaObject::invokeMethod(this, &TMonitorCycle::serveRequest, Qt::QueuedConnection);
}

void TMonitorCycle::serveRequest()
{
    if (!m_monitoring || !InstantBackup)
        return;
    lookForWaiting();
    m_run.CollectThreads();
    backupNow(false);
    TbStatus = tbsWait;
    emit stateChanged();
}

void TMonitorCycle::Wake()
{
    if (UseTimer && m_monitoring && !m_timer.isActive())
        m_timer.start();
}

bool TMonitorCycle::tickNeeded() const
{
    return BuInterval > 0 || InstantBackup || m_run.IsRunning() || m_run.LogFileOpen() || Comparing()
           || std::any_of(m_folders.Tasks.cbegin(), m_folders.Tasks.cend(),
                          [](const std::unique_ptr<TMonTask> &f) { return f->Waiting; });
}

void TMonitorCycle::backupNow(bool Periodic)
{
    if (Periodic) {
        TimeCount = BuInterval;
        ClockPosition = 0;
        emit clockReset();
    }
    ++m_backupsStarted;
    m_run.RunBackup(false);
    InstantBackup = false;
    m_run.ReportDestinationErrors(Periodic ? 3 : 0);
}

void TMonitorCycle::Tick()
{
    if (!m_monitoring)
        return;
    ClockForeColor = FileCount() > 0 ? crimson : green;
    if (TimeCount > 0)
        --TimeCount;
    if (ClockVisible)
        ClockPosition = BuInterval - TimeCount;
    lookForWaiting();
    m_run.CollectThreads();
    bool ran = false;
    if (TimeCount == 0) {
        backupNow(true);
        ran = true;
    } else if (InstantBackup) {
        backupNow(false);
        ran = true;
    }
    // Right after a backup the files are with the copies: the icon shows waiting at once.
    TbStatus = !ran && FileCount() > 0 ? tbsRun : tbsWait;
    emit stateChanged();
    // Nothing to count down or to look after: no wake-ups until something changes.
    if (!tickNeeded())
        m_timer.stop();
}

QString TMonitorCycle::CountdownText() const
{
    if (!Interval.Periodic)
        return rsOnDemand.text();
    const int t = qMax(TimeCount, 0);
    if (t >= 3600)
        return QStringLiteral("%1 h%2 m").arg(t / 3600).arg((t / 60) % 60);
    if (t >= 600)
        return QStringLiteral("%1 m").arg(t / 60);
    if (t >= 60)
        return QStringLiteral("%1 m %2 s").arg(t / 60).arg(t % 60);
    return QStringLiteral("%1 s").arg(t);
}

QString TMonitorCycle::FilesText() const
{
    return FormatPlural(rsNoFiles, rsOneFile, rsManyFiles, FileCount(), true);
}

QString TMonitorCycle::TrayTip() const
{
    return ProgVersName + QLatin1Char('\n') + rsNextBackup.text() + CountdownText() + QLatin1Char('\n') + FilesText()
           + QLatin1Char(' ') + rsRecognized.text();
}

QString TMonitorCycle::MonitoredDirsText(const QString &Caption) const
{
    QStringList lines;
    for (size_t i = 0; i < m_folders.Tasks.size(); ++i) {
        const TMonTask &f = *m_folders.Tasks[i];
        if (f.MonStatus == mtEnabled && f.DirWatch)
            lines << OrdinalText(int(i) + 1) + rsDirectory.text() + QStringLiteral(": ") + f.Dir;
    }
    if (lines.isEmpty())
        lines << rsNotActive.text();
    return Caption + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
}

void TMonitorCycle::GetChangedFileList(QStringList &List) const
{
    List.clear();
    if (FileCount() <= 0) {
        List << rsNoFiles.text();
        return;
    }
    for (size_t i = 0; i < m_folders.Tasks.size(); ++i) {
        const TMonTask &f = *m_folders.Tasks[i];
        if (f.MonStatus != mtEnabled)
            continue;
        const QString prefix = twoDigits(int(i) + 1) + QStringLiteral(": ");
        for (const QString &name : f.FileList.Strings())
            List << prefix + name;
    }
}

namespace {

// A name on one field of a line: control characters (a tab, a line break) and the backslash
// written as in C.
QString fieldText(const QString &Name)
{
    QString text;
    for (const QChar c : Name) {
        if (c == u'\\')
            text += QStringLiteral("\\\\");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            text += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            text += c;
    }
    return text;
}

QString folderState(const TMonTask &f)
{
    if (f.MonStatus == mtDisabled)
        return QStringLiteral("disabled");
    if (f.MonStatus == mtInvalid)
        return QStringLiteral("invalid");
    if (f.BuThread)
        return QStringLiteral("copying");
    if (f.DirWatch)
        return QStringLiteral("watching");
    if (f.Waiting)
        return f.TaskMissing ? QStringLiteral("waiting-for-task") : QStringLiteral("waiting-for-folder");
    return QStringLiteral("stopped");
}

} // namespace

QStringList TMonitorCycle::FolderStates() const
{
    QStringList lines;
    for (size_t i = 0; i < m_folders.Tasks.size(); ++i) {
        const TMonTask &f = *m_folders.Tasks[i];
        lines << QStringList{twoDigits(int(i) + 1), folderState(f),
                             QString::number(f.FileList.Count() + f.Copying.Count()), fieldText(f.Dir),
                             fieldText(f.BuTask)}
                     .join(QLatin1Char('\t'));
    }
    return lines;
}

int TMonitorCycle::AddFolder(const QString &TaskFile, const std::function<int(const QStringList &)> &Choose)
{
    if (int(m_folders.Tasks.size()) >= MaxMonitoredFolders) {
        ErrorDialog(SafeFormat(rsTooManyDirs, MaxMonitoredFolders));
        return -1;
    }
    QStringList dirs;
    QString problem;
    const TCheckResult check = CheckTask(TaskFile, &dirs, &problem);
    if (check != TCheckResult::Usable) {
        ErrorDialog(CheckTaskText(check, TaskFile, problem));
        return -1;
    }
    int chosen = dirs.size() == 1 ? 0 : (Choose ? Choose(dirs) : -1);
    if (chosen < 0 || chosen >= dirs.size())
        return -1;
    auto folder = std::make_unique<TMonTask>(TaskFile, dirs[chosen]);
    if (ReadTask(*folder, [this](const QString &line) { m_run.AddLog(line); }) != TReadResult::Read)
        return -1;
    folder->RetainBak = 0;
    m_folders.Tasks.push_back(std::move(folder));
    return int(m_folders.Tasks.size()) - 1;
}

void TMonitorCycle::RemoveFolder(int Index)
{
    if (m_monitoring || Index < 0 || Index >= int(m_folders.Tasks.size()))
        return;
    TMonTask &f = *m_folders.Tasks[size_t(Index)];
    if (f.MonStatus == mtEnabled)
        m_folders.FileCount -= f.FileList.Count();
    m_folders.Tasks.erase(m_folders.Tasks.begin() + Index);
}

bool TMonitorCycle::SetChecked(int Index, bool Checked)
{
    if (m_monitoring || Index < 0 || Index >= int(m_folders.Tasks.size()))
        return false;
    TMonTask &f = *m_folders.Tasks[size_t(Index)];
    if (Checked) {
        f.MonStatus = mtEnabled;
        return true;
    }
    f.MonStatus = mtDisabled;
    f.ErrCount = 0;
    m_folders.FileCount -= f.FileList.Count();
    f.FileList.Clear();
    return true;
}

void TMonitorCycle::RecheckFolder(int Index)
{
    if (Index < 0 || Index >= int(m_folders.Tasks.size()))
        return;
    TMonTask &f = *m_folders.Tasks[size_t(Index)];
    QStringList dirs;
    QString problem;
    const TCheckResult check = CheckTask(f.BuTask, &dirs, &problem);
    if (check != TCheckResult::Usable) {
        ErrorDialog(CheckTaskText(check, f.BuTask, problem));
        f.MonStatus = mtInvalid;
        return;
    }
    if (!dirs.contains(f.Dir)) {
        ErrorDialog(SafeFormat(rsDirNotInTask, f.Dir, f.BuTask));
        f.MonStatus = mtInvalid;
        return;
    }
    f.MonStatus = ReadTask(f, [this](const QString &line) { m_run.AddLog(line); }) == TReadResult::Read ? mtEnabled
                                                                                                       : mtInvalid;
}

} // namespace kv

#include "moc_MonitorCycle.cpp"
