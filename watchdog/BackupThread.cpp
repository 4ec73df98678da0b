#include "watchdog/BackupThread.h"

#include "copyengine/CompareThreads.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileIo.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/volumes/VolumePaths.h"

namespace kv {

namespace {

constexpr int CopyBufferSize = 524288;
const QString GzSuffix = QStringLiteral(".gz");
const QString ZipSuffix = QStringLiteral(".zip");
const QString TmpSuffix = QStringLiteral(".tmp");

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

TBackupThread::TBackupThread(int AId, const QString &Task, const QString &DestDir, const QString &SourceDir,
                             const QString &DrvId, const QString &NoComp, const QStringList &AFileList, int ACompress,
                             int ARetain, TWatchClock AClock, QObject *Parent)
    : QThread(Parent), FFileList(AFileList), FId(AId), FCompress(ACompress), FRetain(qMin(ARetain, 9)),
      FTask(Task), FDest(DestDir), FBase(SourceDir), FDrv(DrvId), FClock(std::move(AClock))
{
    FFileList.sort();
    for (const QString &ext : NoComp.split(QLatin1Char(','), Qt::SkipEmptyParts))
        FNoCompList.append(ext.trimmed().toLower());
}

TBackupThread::~TBackupThread()
{
    wait();
}

bool TBackupThread::compressible(const QString &Source) const
{
    return !FNoCompList.contains(GetExt(Source).toLower());
}

int TBackupThread::copyFile(const QString &Source, const QString &Dest, bool Compressible) const
{
    TCopyOptions options = coOverwrite | coAttributes | coTimeStamp;
    if (Compressible && (FCompress == 1 || FCompress == 2))
        options |= coCompress;
    if (FCompress == 2)
        options |= coZipCompress;
    auto copy = std::make_unique<TWinCopyThread>(Source, Dest, nullptr, options, true, CopyBufferSize, tpNormal);
    copy->Start();
    copy->waitFor(-1);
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

int TBackupThread::copyOne(const QString &Name, int &Renamed, QString &Source)
{
    Source = JoinPath(FBase, Name);
    if (!IsContainedName(Name))
        return ResultCode(ErrorCategory::Error, FileErrorIndex::Open);
    const QString base = WatchTargetName(FDest, FDrv, Source, FClock());
    const bool packed = compressible(Source);
    const QString suffix = FCompress == 2 ? ZipSuffix : FCompress == 1 && packed ? GzSuffix : QString();
    const QString target = base + suffix;
    if (!XlForceDirectories(GetParentDir(target)))
        return ResultCode(ErrorCategory::Error, FileErrorIndex::CreateDirectory);
    const bool existed = XlFileExists(target);
    const QString dest = existed ? target + TmpSuffix : target;
    const int code = copyFile(Source, dest, packed);
    if (code != 0 || !existed || !XlFileExists(dest))
        return code;
    return putInPlace(Source, dest, target, base, suffix, Renamed);
}

void TBackupThread::run()
{
    for (const QString &name : std::as_const(FFileList)) {
        int renamed = 0;
        QString source;
        const int code = copyOne(name, renamed, source);
        QString msg = QStringLiteral("   => %1: %2 => %3").arg(FId, 2, 10, QLatin1Char('0')).arg(source, FDest);
        if (renamed > 0)
            msg += QStringLiteral(" (+%1)").arg(renamed);
        msg += QStringLiteral(" (%1)").arg(FTask);
        if (code != 0)
            msg += QStringLiteral("\n  *** ") + GetFileErrorMessage(code, QString());
        emit StringMsg(msg);
        emit FileDone(name, code, code != 0 && IsContainedName(name) && XlFileExists(source));
    }
    requestInterruption();
}

} // namespace kv

#include "moc_BackupThread.cpp"
