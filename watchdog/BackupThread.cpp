#include "watchdog/BackupThread.h"

#include "copyengine/CompareThreads.h"
#include "copyengine/JobPool.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileIo.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "platform/WinErrors.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>

#include <fcntl.h> // the open(2) flags FileIo takes
#include <unistd.h>

namespace kv {

namespace {

constexpr int CopyBufferSize = 524288;
// How long the collection of a full line waits for its batch's newest copy before it collects
// one by one (CopyLineDepth): long enough for a batch of small files.
constexpr int BatchWaitMs = 50;
// How often a wait for a copy looks whether a cancelled one has outlasted the engine's grace.
constexpr int CancelWaitSliceMs = 50;
const QString GzSuffix = QStringLiteral(".gz");
const QString ZipSuffix = QStringLiteral(".zip");
const QString TmpSuffix = QStringLiteral(".tmp");
// The texts of the backup run for what it does not copy.
const QString LinkIgnored = QStringLiteral("Symbolic link: \"%s\" => \"%s\" - ignored");
const QString NoRegularFile = QStringLiteral("\"%s\" - not a regular file (pipe, socket or device)");

sys::LinkRule linkRule(bool followLinks)
{
    return followLinks ? sys::LinkRule::Beneath : sys::LinkRule::Refuse;
}

} // namespace

QString WatchTargetName(const QString &Dest, const QString &DrvId, const QString &Source, const QDateTime &Now)
{
    QString dest = Dest;
    dest.replace(QStringLiteral("%hour%"), Now.toString(QStringLiteral("hh")), Qt::CaseInsensitive);
    return GetDestDir(DrvId.isEmpty() ? 1 : 0, DrvId, dest, Source);
}

QString WatchVersionName(const QString &Target, int K, const QString &Suffix)
{
    return InsertNameSuffix(Target, QStringLiteral(".bak-%1").arg(K)) + Suffix;
}

bool IsContainedName(const QString &Name)
{
    if (Name.isEmpty() || IsAbsolutePath(Name))
        return false;
    const QStringList parts = Name.split(PathDelimiter);
    return std::all_of(parts.cbegin(), parts.cend(), [](const QString &p) { return !p.isEmpty() && IsNormalDirName(p); });
}

int TBackupThread::BeneathIo::open(const QString &path, int flags, int mode, int &fd)
{
    // The engine reads its source by name: below the monitored folder that name is resolved
    // there, never through a link that leads out of it.
    const QString prefix = m_root.endsWith(u'/') ? m_root : m_root + u'/';
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT) || !path.startsWith(prefix))
        return FileIo::open(path, flags, mode, fd);
    int error = 0;
    const QString rel = path.mid(prefix.size());
    if (!m_looked && path == m_sourcePath) {
        // The first open of the source looks at what the name is and opens only a regular file.
        m_looked = true;
        fd = m_open ? m_open->openRegular(rel, linkRule(m_followLinks), m_kind, &m_linkTarget, &error)
                    : sys::BeneathRoot(m_root).openRegular(rel, linkRule(m_followLinks), m_kind, &m_linkTarget, &error);
        return fd >= 0 ? 0 : error ? error : int(ERROR_NOT_SUPPORTED);
    }
    fd = m_open ? m_open->open(rel, flags, linkRule(m_followLinks), error)
                : sys::openBeneath(m_root, rel, flags, linkRule(m_followLinks), error);
    return error;
}

TBackupThread::TBackupThread(int AId, const QString &Task, const QString &DestDir, const QString &SourceDir,
                             const QString &DrvId, const QString &NoComp, const QStringList &AFileList, int ACompress,
                             int ARetain, TWatchClock AClock, bool AFollowLinks, QObject *Parent)
    : QThread(Parent), FFileList(AFileList), FId(AId), FCompress(ACompress), FRetain(qMin(ARetain, 9)),
      FTask(Task), FDest(DestDir), FBase(SourceDir), FDrv(DrvId), FClock(std::move(AClock)),
      FFollowLinks(AFollowLinks), FHourInDest(DestDir.contains(QStringLiteral("%hour%"), Qt::CaseInsensitive))
{
    FFileList.sort();
    for (const QString &ext : NoComp.split(QLatin1Char(','), Qt::SkipEmptyParts))
        FNoCompList.append(ext.trimmed().toLower());
}

TBackupThread::~TBackupThread()
{
    wait();
}

QStringList TBackupThread::FileList() const
{
    const std::lock_guard lock(m_namesLock);
    return FFileList;
}

QString TBackupThread::CurrentName(int Index) const
{
    const std::lock_guard lock(m_namesLock);
    return FFileList.value(Index);
}

QStringList TBackupThread::CurrentNames(const QList<TFileDone> &Done) const
{
    QStringList names;
    names.reserve(Done.size());
    const std::lock_guard lock(m_namesLock);
    for (const TFileDone &d : Done)
        names << FFileList.value(d.Index);
    return names;
}

void TBackupThread::FolderRenamed(const QString &From, const QString &To)
{
    const QString prefix = From + u'/';
    const std::lock_guard lock(m_namesLock);
    for (QString &name : FFileList) {
        if (name.startsWith(prefix))
            name = To + name.mid(From.size());
    }
}

void TBackupThread::Cancel()
{
    m_control->Cancel();
}

QDateTime TBackupThread::clock() const
{
    // Reading the clock looks at the time zone file each time: only a destination that names
    // the hour needs it.
    return FHourInDest ? FClock() : QDateTime();
}

bool TBackupThread::compressible(const QString &Source) const
{
    return !FNoCompList.contains(GetExt(Source).toLower());
}

// The complete copy Temp takes the place of Target; with versions kept, the older ones move on
// by one and the old target stays as version 1.
int TBackupThread::putInPlace(const QString &Source, const QString &Temp, const QString &Target, const QString &Base,
                              const QString &Suffix, int &Renamed) const
{
    FileIo &io = defaultFileIo();
    for (int k = FRetain; k >= 2; --k) {
        const QString older = WatchVersionName(Base, k - 1, Suffix);
        if (XlFileExists(older, false) && io.rename(older, WatchVersionName(Base, k, Suffix)) == 0)
            ++Renamed;
    }
    const QString keepAs = FRetain >= 1 ? WatchVersionName(Base, 1, Suffix) : QString();
    const qint32 attr = XlFileGetAttr(Source);
    if (replaceFileAtomically(io, Temp, Target, keepAs) != 0)
        return ResultCode(ErrorCategory::Error, FileErrorIndex::RenameTemporary);
    if (!keepAs.isEmpty())
        ++Renamed;
    if (attr >= 0 && XlFileSetAttr(Target, quint32(attr)) != 0)
        return ResultCode(ErrorCategory::Error, FileErrorIndex::RenameTemporary);
    return 0;
}

bool TBackupThread::prepareTarget(const QString &Target, bool &Exists, bool &Listed)
{
    const QString dir = GetParentDir(Target);
    Listed = false;
    if (dir != m_targetDir) {
        m_targetDir.clear();
        m_targetNames.clear();
        // A folder that takes a single file is not read for it: one look at the file will do.
        if (m_namesPerDir.value(dir) < 2) {
            if (!XlForceDirectories(dir))
                return false;
            Exists = XlFileExists(Target);
            return true;
        }
        QDirIterator names(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        if (!names.hasNext() && !QFileInfo(dir).isDir() && !XlForceDirectories(dir))
            return false;
        while (names.hasNext())
            m_targetNames.insert(names.nextFileInfo().fileName());
        m_targetDir = dir;
    }
    const QString name = GetLastDirName(Target);
    Listed = true;
    Exists = m_targetNames.contains(name);
    m_targetNames.insert(name);
    return true;
}

// One file of the run: what its copy needs, and how it ended.
struct TBackupThread::TCopyJob {
    int Index = 0;
    QString Name;
    QString Source;
    QString Note;
    QString Base;   // the target without suffix
    QString Suffix; // ".gz", ".zip" or nothing
    QString Dest;   // where the copy is written: the target, or its ".tmp" when the target exists
    bool Existed = false;
    bool Cancelled = false; // given up unfinished: to be copied again, without a line
    int Renamed = 0;
    int Code = 0;
    TFileOutcome Outcome = foDropped;
    std::unique_ptr<BeneathIo> Io;
    std::unique_ptr<TWinCopyThread> Copy; // set while the copy is to be waited for
};

void TBackupThread::prepareOne(TCopyJob &Job)
{
    Job.Source = JoinPath(FBase, Job.Name);
    if (!IsContainedName(Job.Name)) {
        Job.Code = ResultCode(ErrorCategory::Error, FileErrorIndex::Open);
        return;
    }
    Job.Base = WatchTargetName(FDest, FDrv, Job.Source, clock());
    const bool packed = compressible(Job.Source);
    Job.Suffix = FCompress == 2 ? ZipSuffix : FCompress == 1 && packed ? GzSuffix : QString();
    const QString target = Job.Base + Job.Suffix;
    bool listed = false;
    if (!prepareTarget(target, Job.Existed, listed)) {
        Job.Outcome = foRetry;
        Job.Code = ResultCode(ErrorCategory::Error, FileErrorIndex::CreateDirectory);
        return;
    }
    Job.Dest = Job.Existed ? target + TmpSuffix : target;
    TCopyOptions options = coOverwrite | coAttributes | coTimeStamp;
    if (packed && (FCompress == 1 || FCompress == 2))
        options |= coCompress;
    if (FCompress == 2)
        options |= coZipCompress;
    Job.Copy = std::make_unique<TWinCopyThread>(Job.Source, Job.Dest, nullptr, options, true, CopyBufferSize, tpNormal);
    Job.Copy->setControl(m_control);
    Job.Copy->setTargetMissing(listed && !Job.Existed);
    // The source is looked at and opened by the copy's own open, on the worker that runs it.
    Job.Io = std::make_unique<BeneathIo>(FBase, FFollowLinks);
    Job.Io->setRoot(m_root.get());
    Job.Io->expectSource(Job.Source);
    Job.Copy->setFileIo(*Job.Io);
}

bool TBackupThread::notAFile(TCopyJob &Job) const
{
    if (!Job.Io->sourceLooked())
        return false;
    switch (Job.Io->sourceKind()) {
    case sys::BeneathEntry::Regular:
    case sys::BeneathEntry::Error: // the copy tells why
        return false;
    case sys::BeneathEntry::Missing:
    case sys::BeneathEntry::Folder: // its files come with changes of their own
        Job.Outcome = foVanished;
        break;
    case sys::BeneathEntry::Link:
        Job.Outcome = foDropped;
        Job.Note = SafeFormat(LinkIgnored, Job.Source, Job.Io->linkTarget());
        break;
    case sys::BeneathEntry::Special:
        Job.Outcome = foDropped;
        Job.Note = SafeFormat(NoRegularFile, Job.Source);
        break;
    }
    return true;
}

void TBackupThread::finishOne(TCopyJob &Job) const
{
    if (!Job.Copy)
        return;
    if (!WaitOrGiveUp(*Job.Copy, m_grace, CancelWaitSliceMs)) {
        // Cancelled and stuck in a call that does not return (a mount that stopped answering):
        // it goes with what it may still touch.
        WorkerThread::Abandon(Job.Copy);
        (void)Job.Io.release();
        Job.Outcome = foRetry;
        Job.Code = feUserBreak;
        Job.Cancelled = true;
        return;
    }
    const bool cancelled = Job.Copy->isCancelled();
    int code = Job.Copy->ErrorCode();
    Job.Copy.reset();
    const bool skipped = code != 0 && notAFile(Job);
    Job.Io.reset();
    if (skipped)
        return;
    Job.Outcome = foRetry;
    if (code != 0 && cancelled) {
        Job.Code = code;
        Job.Cancelled = true;
        return;
    }
    const QString target = Job.Base + Job.Suffix;
    if (code == 0 && Job.Existed && XlFileExists(Job.Dest))
        code = putInPlace(Job.Source, Job.Dest, target, Job.Base, Job.Suffix, Job.Renamed);
    Job.Code = code;
    if (code == 0) {
        Job.Outcome = foCopied;
        return;
    }
    // Gone while it was copied (deleted, or its folder renamed): no error of the copy.
    if (m_root->examine(Job.Name, linkRule(FFollowLinks)) == sys::BeneathEntry::Missing)
        Job.Outcome = foVanished;
}

TFileDone TBackupThread::doneOf(const TCopyJob &Job) const
{
    QString msg;
    if (Job.Outcome != foVanished && !Job.Cancelled) {
        msg = QStringLiteral("   => %1: ").arg(FId, 2, 10, QLatin1Char('0'));
        msg += Job.Note.isEmpty() ? Job.Source + QStringLiteral(" => ") + FDest : Job.Note;
        if (Job.Renamed > 0)
            msg += QStringLiteral(" (+%1)").arg(Job.Renamed);
        msg += QStringLiteral(" (%1)").arg(FTask);
        if (Job.Code != 0)
            msg += QStringLiteral("\n  *** ") + GetFileErrorMessage(Job.Code, QString());
    }
    return TFileDone{Job.Index, Job.Code, Job.Outcome, msg};
}

void TBackupThread::run()
{
    JobWorker host;
    m_root = std::make_unique<sys::BeneathRoot>(FBase);
    const QStringList names = FileList();
    const QDateTime now = clock();
    for (const QString &name : names)
        ++m_namesPerDir[GetParentDir(WatchTargetName(FDest, FDrv, JoinPath(FBase, name), now))];
    // New targets are copied beside each other on a pool, in a line as the backup run's; one
    // that replaces a target (and moves its versions on) waits until those are done, so the
    // targets change in the order of the list. Files of a folder renamed meanwhile that were
    // already handed on under their old names come back as vanished.
    const int workers = names.size() > 1 ? CopyWorkerCount(0, GetFileSystem(FDest), FDest) : 1;
    std::unique_ptr<JobPool> pool = workers > 1 ? std::make_unique<JobPool>(workers, true) : nullptr;
    const size_t line = CopyLineDepth(workers);
    std::deque<std::unique_ptr<TCopyJob>> running;
    m_done.clear();
    m_sinceReport.start();
    // Once cancelled, no further file is begun.
    int begun = 0;
    for (; begun < int(names.size()) && !m_control->Stopped(); ++begun) {
        auto job = std::make_unique<TCopyJob>();
        job->Index = begun;
        job->Name = CurrentName(begun);
        prepareOne(*job);
        const bool pooled = job->Copy && pool && !job->Existed;
        if (job->Copy && !pooled)
            collectDownTo(running, 0, workers);
        else if (running.size() >= line)
            collectDownTo(running, line / 2, workers);
        if (pooled)
            job->Copy->Start(*pool);
        else if (job->Copy)
            job->Copy->RunHere(host);
        running.push_back(std::move(job));
    }
    collectDownTo(running, 0, workers);
    // The files not begun stay to be copied.
    for (int i = begun; i < int(names.size()); ++i)
        m_done.append(TFileDone{i, feUserBreak, foRetry, QString()});
    if (!m_done.isEmpty())
        emit FilesDone(std::exchange(m_done, {}));
    pool.reset();
    m_root.reset();
    emit AllDone();
    requestInterruption();
}

void TBackupThread::collectDownTo(std::deque<std::unique_ptr<TCopyJob>> &Running, size_t Keep, int Workers)
{
    if (Keep > 0 && Running.size() > Keep && Workers <= SmallCopyPool) {
        for (size_t i = Running.size() - Keep; i-- > 0;) {
            if (Running[i]->Copy) {
                (void)Running[i]->Copy->waitFor(BatchWaitMs);
                break;
            }
        }
    }
    while (Running.size() > Keep)
        collect(Running);
}

void TBackupThread::collect(std::deque<std::unique_ptr<TCopyJob>> &Running)
{
    finishOne(*Running.front());
    m_done.append(doneOf(*Running.front()));
    Running.pop_front();
    if (m_sinceReport.elapsed() >= FileDoneReportMs) {
        emit FilesDone(std::exchange(m_done, {}));
        m_sinceReport.restart();
    }
}

} // namespace kv

#include "moc_BackupThread.cpp"
