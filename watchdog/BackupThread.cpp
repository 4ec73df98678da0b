#include "watchdog/BackupThread.h"

#include "copyengine/CompareThreads.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileIo.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/volumes/VolumePaths.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>

#include <fcntl.h> // the open(2) flags FileIo takes
#include <unistd.h>

namespace kv {

namespace {

constexpr int CopyBufferSize = 524288;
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
    if (m_handedFd >= 0 && path == m_handedPath) {
        fd = std::exchange(m_handedFd, -1);
        return 0;
    }
    int error = 0;
    const QString rel = path.mid(prefix.size());
    fd = m_open ? m_open->open(rel, flags, linkRule(m_followLinks), error)
                : sys::openBeneath(m_root, rel, flags, linkRule(m_followLinks), error);
    return error;
}

void TBackupThread::BeneathIo::dropHandedOver()
{
    if (m_handedFd >= 0)
        ::close(std::exchange(m_handedFd, -1));
}

TBackupThread::TBackupThread(int AId, const QString &Task, const QString &DestDir, const QString &SourceDir,
                             const QString &DrvId, const QString &NoComp, const QStringList &AFileList, int ACompress,
                             int ARetain, TWatchClock AClock, bool AFollowLinks, QObject *Parent)
    : QThread(Parent), FFileList(AFileList), FId(AId), FCompress(ACompress), FRetain(qMin(ARetain, 9)),
      FTask(Task), FDest(DestDir), FBase(SourceDir), FDrv(DrvId), FClock(std::move(AClock)),
      FFollowLinks(AFollowLinks), FHourInDest(DestDir.contains(QStringLiteral("%hour%"), Qt::CaseInsensitive)),
      m_io(SourceDir, AFollowLinks)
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

int TBackupThread::copyFile(JobWorker &Host, const QString &Source, int SourceFd, const QString &Dest,
                            bool Compressible, bool DestMissing) const
{
    TCopyOptions options = coOverwrite | coAttributes | coTimeStamp;
    if (Compressible && (FCompress == 1 || FCompress == 2))
        options |= coCompress;
    if (FCompress == 2)
        options |= coZipCompress;
    auto copy = std::make_unique<TWinCopyThread>(Source, Dest, nullptr, options, true, CopyBufferSize, tpNormal);
    copy->setTargetMissing(DestMissing);
    m_io.handOver(Source, SourceFd);
    copy->setFileIo(m_io);
    // This thread waits for nothing else: the copy runs here, with the buffers of a worker kept
    // for the whole run, and no hand-over between threads per file.
    copy->RunHere(Host);
    m_io.dropHandedOver();
    return copy->ErrorCode();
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

int TBackupThread::openSource(const QString &Name, const QString &Source, TFileOutcome &Outcome, QString &Note) const
{
    QString target;
    sys::BeneathEntry kind = sys::BeneathEntry::Error;
    const int fd = m_root->openRegular(Name, linkRule(FFollowLinks), kind, &target);
    switch (kind) {
    case sys::BeneathEntry::Regular:
    case sys::BeneathEntry::Error: // the copy tells why
        Outcome = foRetry;
        return fd;
    case sys::BeneathEntry::Missing:
    case sys::BeneathEntry::Folder: // its files come with changes of their own
        Outcome = foVanished;
        return -1;
    case sys::BeneathEntry::Link:
        Outcome = foDropped;
        Note = SafeFormat(LinkIgnored, Source, target);
        return -1;
    case sys::BeneathEntry::Special:
        Outcome = foDropped;
        Note = SafeFormat(NoRegularFile, Source);
        return -1;
    }
    return fd;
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

int TBackupThread::copyOne(JobWorker &Host, const QString &Name, int &Renamed, QString &Source, TFileOutcome &Outcome,
                           QString &Note)
{
    Source = JoinPath(FBase, Name);
    Outcome = foDropped;
    if (!IsContainedName(Name))
        return ResultCode(ErrorCategory::Error, FileErrorIndex::Open);
    const int fd = openSource(Name, Source, Outcome, Note);
    if (fd < 0 && Outcome != foRetry)
        return 0;
    const QString base = WatchTargetName(FDest, FDrv, Source, clock());
    const bool packed = compressible(Source);
    const QString suffix = FCompress == 2 ? ZipSuffix : FCompress == 1 && packed ? GzSuffix : QString();
    const QString target = base + suffix;
    bool existed = false, listed = false;
    if (!prepareTarget(target, existed, listed)) {
        if (fd >= 0)
            ::close(fd);
        return ResultCode(ErrorCategory::Error, FileErrorIndex::CreateDirectory);
    }
    const QString dest = existed ? target + TmpSuffix : target;
    int code = copyFile(Host, Source, fd, dest, packed, listed && !existed);
    if (code == 0 && existed && XlFileExists(dest))
        code = putInPlace(Source, dest, target, base, suffix, Renamed);
    if (code == 0) {
        Outcome = foCopied;
        return 0;
    }
    // Gone while it was copied (deleted, or its folder renamed): no error of the copy.
    if (m_root->examine(Name, linkRule(FFollowLinks)) == sys::BeneathEntry::Missing)
        Outcome = foVanished;
    return code;
}

void TBackupThread::run()
{
    JobWorker host;
    m_root = std::make_unique<sys::BeneathRoot>(FBase);
    m_io.setRoot(m_root.get());
    const QStringList names = FileList();
    const int count = names.size();
    const QDateTime now = clock();
    for (const QString &name : names)
        ++m_namesPerDir[GetParentDir(WatchTargetName(FDest, FDrv, JoinPath(FBase, name), now))];
    QList<TFileDone> done;
    QElapsedTimer sinceReport;
    sinceReport.start();
    for (int i = 0; i < count; ++i) {
        const QString name = CurrentName(i);
        int renamed = 0;
        QString source, note;
        TFileOutcome outcome = foDropped;
        const int code = copyOne(host, name, renamed, source, outcome, note);
        QString msg;
        if (outcome != foVanished) {
            msg = QStringLiteral("   => %1: ").arg(FId, 2, 10, QLatin1Char('0'));
            msg += note.isEmpty() ? source + QStringLiteral(" => ") + FDest : note;
            if (renamed > 0)
                msg += QStringLiteral(" (+%1)").arg(renamed);
            msg += QStringLiteral(" (%1)").arg(FTask);
            if (code != 0)
                msg += QStringLiteral("\n  *** ") + GetFileErrorMessage(code, QString());
        }
        done.append(TFileDone{i, code, outcome, msg});
        if (sinceReport.elapsed() >= FileDoneReportMs) {
            emit FilesDone(std::exchange(done, {}));
            sinceReport.restart();
        }
    }
    if (!done.isEmpty())
        emit FilesDone(done);
    m_io.setRoot(nullptr);
    m_root.reset();
    emit AllDone();
    requestInterruption();
}

} // namespace kv

#include "moc_BackupThread.cpp"
