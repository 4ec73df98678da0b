#include "restore/verify/VerifyRun.h"

#include "backup/task/BackupTask.h"
#include "backup/task/SecCopyNaming.h"
#include "copyengine/ArchiveFiles.h"
#include "copyengine/CompareThreads.h"
#include "copyengine/ExtFileStreams.h"
#include "copyengine/GzipFiles.h"
#include "copyengine/JobPool.h"
#include "copyengine/ZipCopy.h"
#include "copyengine/ZipRead.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/OpenFolder.h"
#include "foundation/files/FileTimes.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"
#include "platform/NativeNames.h"
#include "platform/PathProbe.h"
#include "platform/WinErrors.h"
#include "restore/common/ArchiveBase.h"
#include "restore/common/BackupShare.h"
#include "restore/common/DriveFolders.h"
#include "restore/common/FtpLanes.h"
#include "transfer/ftp/ExtFtp.h"
#include "transfer/ftp/ExtFtpCopyUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kv {

namespace {

const QString TimeStampName = QStringLiteral("$TimeStamp.kvu");
const QString GroupV = QStringLiteral("V");
const QString Indent2 = QStringLiteral("      ");
// Plain files are compared in batches of one folder (TCompareBatchThread): a hand-off per file
// would cost more than comparing a small one. A batch holds up to BatchFiles files, fewer when
// the files counted are large on average (about BatchBytes a batch), so that large files still
// spread over the workers. A plain file whose size was looked at (an age selection) goes to a
// job of its own above InlineCompareLimit.
constexpr qint64 InlineCompareLimit = 256 * 1024;
constexpr size_t BatchFiles = 64;
constexpr qint64 BatchBytes = 2 * 1024 * 1024;

QString withSlash(const QString &dir)
{
    return dir.isEmpty() || dir.endsWith(u'/') ? dir : dir + u'/';
}

bool isLinkInfo(const QString &name)
{
    return name.endsWith(QLatin1String(".kvlink"), Qt::CaseInsensitive);
}

bool isTimeStamp(const QString &name)
{
    return name.compare(TimeStampName, Qt::CaseInsensitive) == 0;
}

bool hasExt(const QString &name, const char *ext)
{
    return name.endsWith(QLatin1String(ext), Qt::CaseInsensitive);
}

QString stripExt(const QString &name)
{
    const int dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

// The name a copy's reference has, judged by its extension only (counts, FTP).
QString referenceNameOf(const QString &name, bool unCompress, bool *compressed = nullptr, bool *encrypted = nullptr)
{
    bool c = false, e = false;
    QString n = name;
    if (unCompress && (hasExt(name, ".gz") || hasExt(name, ".gze") || hasExt(name, ".zip"))) {
        c = true;
        e = hasExt(name, ".gze");
        n = stripExt(name);
    } else if (hasExt(name, ".enc")) {
        e = true;
        n = stripExt(name);
    }
    if (compressed)
        *compressed = c;
    if (encrypted)
        *encrypted = e;
    return n;
}

// The archive a mask of dated names stands for: the newest one it matches, or the name itself.
QString archiveOfMask(const QString &dir, const QString &mask)
{
    if (!mask.contains(u'*') && !mask.contains(u'?'))
        return mask;
    QDir d(dir);
    d.setNameFilters({mask});
    const QFileInfoList list = d.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Time);
    const auto it = std::find_if(list.cbegin(), list.cend(), [](const QFileInfo &i) { return !isTimeStamp(i.fileName()); });
    return it == list.cend() ? mask : it->fileName();
}

QString formatDuration(qint64 seconds)
{
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QChar(u'0'))
        .arg((seconds / 60) % 60, 2, 10, QChar(u'0'))
        .arg(seconds % 60, 2, 10, QChar(u'0'));
}

// The code a failed entry is counted with.
int zipErrorCode(const EZipError &AError)
{
    return AError.ZipError() ? AError.ZipError() : 0x4100;
}

// Whether Pwd opens the encrypted copy Copy: a one-entry zip copy, a ".gze"-type gzip copy (Gz)
// or an ".enc" copy. Names that do not decrypt are a wrong password as well.
TPasswordFit copyPasswordFit(const QString &Copy, bool Zip, bool Gz, const QByteArray &Pwd)
{
    try {
        if (!Zip) {
            ReadFileDevice file(MakeLongPathName(Copy));
            return CheckCopyPassword(&file, Gz, Pwd);
        }
        TZipRead zip(Copy, Pwd);
        (void)zip.ReadDirectoryOrRecover();
        return zip.CheckPassword(0, Pwd);
    } catch (const EZipError &e) {
        return (e.ZipError() & 0xFF) == feDecryption ? TPasswordFit::Wrong : TPasswordFit::Unknown;
    } catch (...) {
        return TPasswordFit::Unknown;
    }
}

} // namespace

QString GetResultText(quint32 NotFound, quint32 Errors)
{
    QString s;
    if (NotFound > 0)
        s = FormatPlural(QString(), QStringLiteral("1 file not found"), QStringLiteral("%u files not found"),
                         int(NotFound), true);
    if (Errors > 0) {
        if (!s.isEmpty())
            s += QStringLiteral(" - ");
        s += FormatPlural(QString(), QStringLiteral("1 error"), QStringLiteral("%u errors"), int(Errors), true);
    }
    return s;
}

QString GetResultText(const TVerifyCounts &Counts)
{
    QString s = GetResultText(Counts.NotFound, Counts.Errors);
    if (Counts.NotInBackup > 0) {
        if (!s.isEmpty())
            s += QStringLiteral(" - ");
        s += FormatPlural(QString(), QStringLiteral("1 file not in backup"), QStringLiteral("%u files not in backup"),
                          int(Counts.NotInBackup), true);
    }
    return s;
}

// One file handed to a compare worker, or a batch of small plain files of one folder; its lines
// are written when it is the oldest and done.
struct TVerifyRun::TPending {
    QString Rel, Ref, Copy; // a batch: the subfolder, and the reference folder with a slash
    qint64 Size = 0;
    qint64 Counted = -1; // a local copy's length on disk, as the totals count it (-1: Size)
    int ErrType = 0;
    bool Encrypted = false, Compressed = false, Zip = false;
    bool Here = false; // a plain file whose reference was not looked for before its comparison
    QByteArray Pwd;
    std::unique_ptr<TCompareThread> Job;
    struct TFile {
        QString Name, RefName;
    };
    std::vector<TFile> Files;
    std::unique_ptr<TCompareBatchThread> Batch;
    std::unique_ptr<TZipEntryJob> Entry; // an archive entry compared on the pool
    TLogLevel Level = TLogLevel::Short;  // of an entry's error line
    // A server file (Rel its path below the backup, Ref its reference): its name in the server
    // folder Dir, compared on the pool over Session.
    QString ServerName, Dir;
    // A server file that bears a copy's name: its header decides, and any other file is compared
    // with PlainRef (Ref and PlainRef empty: that kind is not compared, Skipped).
    bool Judged = false, Skipped = false;
    QString PlainRef;
    std::unique_ptr<TExtFtp> Session;
    std::unique_ptr<TCompareFtpThread> FtpJob;
};

TVerifyRun::TVerifyRun(const TVerifyTask &ATask, const QString &AJobName, RunLog &ALog, TMailReport &AMail,
                       TRunUi &AUi, TRunControl &AControl, TRunHost &AHost)
    : m_task(ATask), m_jobName(AJobName), m_log(ALog), m_mail(AMail), m_ui(AUi), m_control(AControl), m_host(AHost),
      m_today(QDate::currentDate()), m_secFilter(true, true), m_engine(std::make_shared<TRunControl>())
{
    // Pause and cancel reach every job of the pool at once, whichever thread asks.
    m_engine->SetPaused(m_control.Paused());
    m_listenerId = m_control.AddListener([engine = m_engine, &control = m_control] {
        engine->SetPaused(control.Paused());
        if (control.Stopped())
            engine->Cancel();
    });
}

TVerifyRun::~TVerifyRun()
{
    m_control.RemoveListener(m_listenerId);
    // Jobs still queued end (cancelled) on the pool before it goes.
    m_engine->Cancel();
    m_pending.clear();
}

void TVerifyRun::writeLog(TLogLevel Level, const QString &Text)
{
    m_log.WriteToLog(Level, Text);
}

// ---- Security copies ---------------------------------------------------------------------------

void TVerifyRun::buildSecCopyFilter()
{
    QString masks;
    m_bakDirMask.clear();
    m_syncDirMask.clear();
    const TSecSettings &bak = m_task.BakSec;
    const TSecSettings &sync = m_task.SyncSec;
    if (bak.Selection.contains(ssFiles) && !bak.FileSuffix.isEmpty()) {
        for (const QString &part : bak.FileSuffix.split(u';', Qt::SkipEmptyParts)) {
            const QString p = part.contains(u'#') ? part.left(part.indexOf(u'#')) : MakeSuffixMask(part);
            masks += QStringLiteral("*.") + p + QStringLiteral("*|");
        }
    }
    if (sync.Selection.contains(ssFiles) && !sync.FileSuffix.isEmpty())
        masks += QStringLiteral("*.") + MakeSuffixMask(sync.FileSuffix) + u'*';
    else if (!masks.isEmpty())
        masks.chop(1);
    if (bak.Selection.contains(ssDirs) && !bak.DirPrefix.isEmpty())
        m_bakDirMask = MakeSuffixMask(bak.DirPrefix) + u'*';
    if (sync.Selection.contains(ssDirs) && !sync.DirPrefix.isEmpty())
        m_syncDirMask = MakeSuffixMask(sync.DirPrefix) + u'*';
    if (masks.isEmpty() && (!m_bakDirMask.isEmpty() || !m_syncDirMask.isEmpty()))
        masks = QStringLiteral("<.*");
    // Each mask "*.bak*" can match only a name that holds its fixed part ".bak": a name without
    // any of them is no security copy, which is found without matching every mask.
    m_secTags.clear();
    m_secQuick = !masks.isEmpty();
    for (const QString &m : masks.split(u'|', Qt::SkipEmptyParts)) {
        qsizetype end = 1;
        while (end < m.size() && m[end] != u'*' && m[end] != u'?' && m[end] != u'[')
            ++end;
        const QString tag = m.mid(1, end - 1);
        if (!m.startsWith(QLatin1String("*.")) || tag.size() < 2) {
            m_secQuick = false;
            break;
        }
        m_secTags << tag;
    }
    m_secFilter.SetRegular(false);
    try {
        m_secFilter.SetFilter(masks);
    } catch (...) {
        masks.clear();
    }
    m_secFilter.SetMode(masks.isEmpty() ? fmOff : fmExclude);
}

bool TVerifyRun::secCopy(const QString &Name) const
{
    if (m_secFilter.Mode() == fmOff)
        return false;
    if (m_secQuick && std::none_of(m_secTags.cbegin(), m_secTags.cend(),
                                   [&](const QString &t) { return Name.contains(t, Qt::CaseInsensitive); }))
        return false;
    return !m_secFilter.MatchesFilter(Name);
}

bool TVerifyRun::secDirExcluded(const QString &Name) const
{
    return (!m_bakDirMask.isEmpty() && FileMatchesMask(m_bakDirMask, Name))
           || (!m_syncDirMask.isEmpty() && FileMatchesMask(m_syncDirMask, Name));
}

// ---- Display and outcomes ----------------------------------------------------------------------

void TVerifyRun::ShowVerifyHeader(const QString &Backup, const QString &Reference, bool IsZip)
{
    for (const QString &line : {QStringLiteral("  Compare: ") + Backup, QStringLiteral("  With: ") + Reference}) {
        m_mail.AddToMail(m_task.RunMailMode(), line);
        writeLog(TLogLevel::Short, line);
    }
    m_ui.SetDestination(Reference);
    m_ui.SetSourceType(IsZip ? ssZip : ssDir);
    m_ui.SetAction(acScan);
    m_ui.SetPrompt(QString());
}

void TVerifyRun::resetTotals()
{
    m_totalFiles = 0;
    m_totalBytes = 0;
    m_doneBytes = 0;
    m_countBase = m_counts.Count;
    m_unlisted = false;
}

void TVerifyRun::showFile(const QString &Hint, const QString &Name, qint64 Size, qint64 Counted)
{
    m_doneBytes += quint64(qMax<qint64>(Counted < 0 ? Size : Counted, 0));
    // The display follows at most ten times a second (and at every failure): with many small
    // files, building its texts would cost more than comparing them.
    const qint64 ms = m_clock.elapsed();
    if (Hint == u"was verified" && ms - m_lastShown < 100)
        return;
    m_lastShown = ms;
    m_ui.UpdatePrompt(ssFile, Hint, Name, Size);
    m_ui.WriteStatus(1, FormatPlural(QStringLiteral("No files verified"), QStringLiteral("1 file verified"),
                                     QStringLiteral("%u files verified"), int(m_counts.Count), true));
    m_ui.WriteStatus(2, GetResultText(m_counts.NotFound, m_counts.Errors));
    m_ui.SetStepProgress(0);
    showAmount(ms);
    m_host.SetProgressInfo(QStringLiteral("Verify files"), QFileInfo(m_jobName).completeBaseName(),
                           m_totalFiles > 0 ? int(qMin<quint64>(99, (m_counts.Count - m_countBase) * 100 / m_totalFiles)) : 0);
    m_ui.UpdateView();
}

void TVerifyRun::showAmount(qint64 ElapsedMs)
{
    const qint64 ms = ElapsedMs;
    const quint64 done = m_counts.Count - m_countBase;
    if (m_totalFiles > 0)
        m_ui.SetTotalProgress(int(qMin<quint64>(99, (done * 100 + m_totalFiles / 2) / m_totalFiles)));
    // Files and bytes, and the time left by the bytes compared so far.
    QString amount = QStringLiteral("%1 of %2 files, %3 of %4")
                         .arg(done)
                         .arg(m_totalFiles)
                         .arg(SizeToStr(qint64(m_doneBytes), false), SizeToStr(qint64(m_totalBytes), false));
    if (m_doneBytes > 0 && m_totalBytes > m_doneBytes && ms > 1000) {
        const double left = double(ms) / 1000.0 * double(m_totalBytes - m_doneBytes) / double(m_doneBytes);
        amount += QStringLiteral(" - ") + formatDuration(qint64(left)) + QStringLiteral(" left");
    }
    m_ui.SetTotalAmount(amount);
    m_ui.SetElapsedTime(ms);
}

void TVerifyRun::referenceMissing(const QString &Rel, const QString &Ref, int Code, int Mode)
{
    ++m_counts.NotFound;
    m_log.WriteErrorToLog(Mode, GroupV, GetFileErrorMessage(Code, Rel, QStringLiteral("N")));
    writeLog(TLogLevel::Long, QStringLiteral("      => Reference file not found: ") + Ref);
}

void TVerifyRun::skipped(const QString &Rel, bool Cancelled, qint64 Size, qint64 Counted)
{
    if (!Cancelled)
        ++m_counts.NotFound;
    writeLog(TLogLevel::Long, Indent2 + QStringLiteral("Skipped: ") + Rel);
    showFile(QStringLiteral("was skipped"), Rel, Size, Counted);
}

void TVerifyRun::notCompared(size_t Files)
{
    m_counts.Count -= quint32(qMin<size_t>(Files, m_counts.Count));
}

void TVerifyRun::verified(const QString &Rel, const QString &Ref, qint64 Size)
{
    if (!m_log.Writes(TLogLevel::Long))
        return; // short logs: the lines are not built for nothing
    writeLog(TLogLevel::Long, Indent2 + QStringLiteral("Verified: ") + Rel + QStringLiteral(" (") + SizeToStr(Size, false)
                    + QStringLiteral(")"));
    writeLog(TLogLevel::Verbose, QStringLiteral("      => Reference file: ") + Ref);
}

// ---- Passwords -----------------------------------------------------------------------------

int TVerifyRun::askPassword(const QString &Name, bool Invalid)
{
    if (!m_cryptPwd.isEmpty())
        return 1;
    if (!m_task.DefPwd.isEmpty() && !Invalid) {
        m_cryptPwd = m_task.DefPwd;
        return 1;
    }
    if (m_quiet || !m_task.DefPwd.isEmpty())
        return 0; // an unattended run never asks
    const QString text = Invalid
                             ? SafeFormat(QStringLiteral("The password entered for\r\n%s\r\nis invalid! Please try again!"),
                                          {ShortenPath(Name, 50)})
                             : SafeFormat(QStringLiteral("To verify encrypted file:\r\n%s\r\nrequires a password!"),
                                          {ShortenPath(Name, 50)});
    QString pwd;
    if (!m_ui.InputPassword(QStringLiteral("Verify backed-up files"), text, false, 0, pwd)) {
        m_control.Cancel(false);
        return 2;
    }
    m_cryptPwd = pwd.toLatin1();
    return m_cryptPwd.isEmpty() ? 0 : 1;
}

bool TVerifyRun::passwordFits(const QString &Rel, const QString &Shown,
                              const std::function<TPasswordFit(const QByteArray &)> &Check)
{
    if (m_pwdChecked)
        return true;
    // The lines of the files before it come first.
    drain();
    bool invalid = false;
    for (;;) {
        const int answer = askPassword(Rel, invalid);
        if (answer == 2)
            return false; // the prompt was cancelled: so is the run
        if (answer != 1) {
            refuse(SafeFormat(QStringLiteral("No password for the encrypted backup: \"%s\""), {Shown}));
            return false;
        }
        if (Check(m_cryptPwd) != TPasswordFit::Wrong) {
            m_pwdChecked = true;
            return true;
        }
        // Asked for in this run: asked for once more; the task's own or an unattended run's ends it.
        if (!m_quiet && m_task.DefPwd.isEmpty()) {
            m_cryptPwd.clear();
            invalid = true;
            continue;
        }
        refuse(SafeFormat(QStringLiteral("Wrong password for the encrypted backup: \"%s\""), {Shown}));
        return false;
    }
}

void TVerifyRun::refuse(const QString &Text)
{
    drain();
    m_refusal = Text;
    ++m_counts.Errors;
    m_log.WriteErrorToLog(TLogLevel::Short, GroupV, Text);
}

void TVerifyRun::archiveDamaged(const TZipRecovery &Recovery, const QString &Path)
{
    // After the lines of the entries before it; the complete entries are compared as usual.
    drain();
    ++m_counts.Errors;
    m_log.WriteErrorToLog(TLogLevel::Short, GroupV, Recovery.Text(Path));
}

TEncryption *TVerifyRun::encryption()
{
    if (m_cryptObjPwd != m_cryptPwd || (!m_crypt && !m_cryptPwd.isEmpty())) {
        m_crypt.reset();
        m_cryptObjPwd = m_cryptPwd;
        if (!m_cryptPwd.isEmpty())
            m_crypt = std::make_unique<TEncryption>(m_cryptPwd, PwdKeyMode(QString::fromLatin1(m_cryptPwd)), m_bufSize);
    }
    return m_crypt.get();
}

// ---- Compare workers -------------------------------------------------------------------------

bool TVerifyRun::waitForJob(WorkerThread &Job)
{
    // No time limit: a comparison ends by itself or by a cancel; pause and cancel reach it (and
    // through the shared control every job of the pool) here.
    return WaitOrGiveUp(Job, m_cancelGrace, 50, [&] {
        if (m_control.Stopped()) {
            m_engine->Cancel();
            Job.CancelThread();
        } else if (Job.Paused() != m_control.Paused()) {
            Job.setPaused(m_control.Paused());
        }
    });
}

void TVerifyRun::submit(std::unique_ptr<TPending> P)
{
    // Enough jobs queued behind the running ones that no worker waits for the walk, few enough
    // that memory stays flat.
    const size_t depth = size_t(m_parallel) * 4;
    while (m_pending.size() >= depth)
        finishOldest();
    // A pause holds the walk as well as the workers.
    while (m_control.Paused() && !stopped())
        m_control.WaitWhilePaused(100);
    WorkerThread *job = P->Batch ? static_cast<WorkerThread *>(P->Batch.get()) : P->Entry.get();
    if (!job) {
        TEncryption *crypt = P->Encrypted ? encryption() : nullptr;
        P->Pwd = m_cryptPwd;
        P->Job = std::make_unique<TCompareThread>(P->Copy, P->Ref, crypt, P->Compressed, P->Zip, true, m_bufSize);
        job = P->Job.get();
    }
    job->setControl(m_engine);
    if (P->Batch && m_parallel <= 1) {
        // One worker: the small files are compared here, with buffers kept from batch to batch.
        if (!m_here)
            m_here = std::make_unique<JobWorker>();
        job->RunHere(*m_here);
    } else {
        if (!m_pool)
            m_pool = std::make_unique<JobPool>(m_parallel);
        job->Start(*m_pool);
    }
    m_pending.push_back(std::move(P));
}

void TVerifyRun::finishOldest()
{
    if (m_pending.empty())
        return;
    std::unique_ptr<TPending> p = std::move(m_pending.front());
    m_pending.pop_front();
    if (p->Batch) {
        finishBatch(*p);
        return;
    }
    if (p->Entry) {
        if (!waitForJob(*p->Entry)) {
            WorkerThread::Abandon(p->Entry);
            notCompared();
            return;
        }
        const std::optional<EZipError> &failure = p->Entry->Failure();
        zipEntryCompared(p->Rel, p->Ref, p->Size, failure ? zipErrorCode(*failure) : 0, p->Level);
        return;
    }
    if (p->FtpJob) {
        finishFtp(*p);
        return;
    }
    if (!waitForJob(*p->Job)) {
        WorkerThread::Abandon(p->Job);
        notCompared();
        return;
    }
    const int code = p->Job->ErrorCode();
    const QString sysMsg = code != 0 ? p->Job->SysErrorMsg() : QString();
    p->Job.reset();
    fileCompared(*p, code, sysMsg);
}

void TVerifyRun::finishBatch(TPending &B)
{
    if (!waitForJob(*B.Batch)) {
        WorkerThread::Abandon(B.Batch);
        notCompared(B.Files.size());
        return;
    }
    for (size_t i = 0; i < B.Files.size(); ++i) {
        const TPending::TFile &f = B.Files[i];
        const TFileCompare &r = B.Batch->Result(i);
        // An equal file in a short log between two display updates: nothing to build.
        if (r.Code == 0 && !m_log.Writes(TLogLevel::Long) && m_clock.elapsed() - m_lastShown < 100) {
            m_doneBytes += quint64(r.Size);
            continue;
        }
        TPending p;
        p.Rel = B.Rel.isEmpty() ? f.Name : JoinPath(B.Rel, f.Name);
        p.Ref = B.Ref + f.RefName;
        p.Size = r.Size;
        p.Here = true;
        fileCompared(p, r.Code, r.SysError != 0 ? winErrorText(r.SysError) : QString());
    }
    B.Batch.reset();
}

void TVerifyRun::fileCompared(TPending &P, int Code, const QString &SysMsg)
{
    int code = Code;
    QString sysMsg = SysMsg;
    if (P.Here && code == ecNotFound) {
        // Its reference was not looked for before: missing, it is a file not found.
        referenceMissing(P.Rel, P.Ref, 0x20C | P.ErrType, 6);
        showFile(QStringLiteral("not verified - reference file not found"), P.Rel, P.Size, P.Counted);
        return;
    }
    // A rejected password: ask again (interactive runs without a task password) and compare this
    // file once more, in this thread.
    while ((code & 0xFF) == 11 && !stopped()) {
        if (P.Pwd == m_cryptPwd)
            m_cryptPwd.clear();
        const int answer = askPassword(P.Rel, true);
        if (answer != 1) {
            if (answer == 2 || m_task.DefPwd.isEmpty()) {
                if (m_quiet)
                    break;
                skipped(P.Rel, answer == 2, P.Size, P.Counted);
                return;
            }
            break;
        }
        auto again = std::make_unique<TCompareThread>(P.Copy, P.Ref, encryption(), P.Compressed, P.Zip, true, m_bufSize);
        P.Pwd = m_cryptPwd;
        again->Start();
        if (!waitForJob(*again)) {
            WorkerThread::Abandon(again);
            notCompared();
            return;
        }
        code = again->ErrorCode();
        sysMsg = code != 0 ? again->SysErrorMsg() : QString();
    }
    if ((code & 0xFF) == ecUserBreak) {
        notCompared();
        return; // cancelled: no line for this file
    }
    if (code == 0) {
        verified(P.Rel, P.Ref, P.Size);
        showFile(QStringLiteral("was verified"), P.Rel, P.Size, P.Counted);
        return;
    }
    ++m_counts.Errors;
    m_log.WriteErrorToLog(TLogLevel::Short, GroupV, GetFileErrorMessage(0x10C | P.ErrType, P.Rel, QStringLiteral("D")));
    QString detail = QStringLiteral("      => ") + GetFileErrorMessage(code & 0xFF, QString(), QString());
    if (!sysMsg.isEmpty())
        detail += QStringLiteral(" (") + sysMsg + u')';
    writeLog(TLogLevel::Long, detail + QStringLiteral(" - Reference file: ") + P.Ref);
    showFile(QStringLiteral("verification failed"), P.Rel, P.Size, P.Counted);
}

void TVerifyRun::drain()
{
    // After a cancel the jobs still queued end at once, with no line.
    if (stopped())
        m_engine->Cancel();
    while (!m_pending.empty())
        finishOldest();
}

// ---- Counting ----------------------------------------------------------------------------------

void TVerifyRun::CountDirFiles(const QString &Root, const QString &Sub)
{
    // Nothing is kept for the walk that compares: memory stays that of one folder.
    const TOpenFolder dir(JoinPath(Root, Sub));
    std::vector<TOpenFolder::TEntry> files, folders;
    // One that cannot be listed is listed again by the comparison, which reports it.
    if (dir.List(files, folders) != 0)
        m_unlisted = true;
    for (const TOpenFolder::TEntry &d : folders)
        if (!secDirExcluded(d.Name) && !stopped())
            CountDirFiles(Root, JoinPath(Sub, d.Name));
    for (const TOpenFolder::TEntry &f : files) {
        const QString &name = f.Name;
        if (isTimeStamp(name) || isLinkInfo(name))
            continue;
        TOpenFolder::TFileStat st;
        if (!m_task.RFilter.MatchesFilter(referenceNameOf(name, m_task.UnCompress)) || secCopy(name)
            || !dir.StatFile(f.Native, st) || !CheckFileAge(m_age.Kind, st.Time, m_age.Limit))
            continue;
        ++m_totalFiles;
        m_totalBytes += quint64(st.Size);
    }
}

void TVerifyRun::CountZipEntries(const QString &Dir, const QString &ZipName, const QString &Sub)
{
    const QString folder = JoinPath(Dir, Sub);
    if (QFileInfo(folder).isSymLink())
        return;
    const QString mask = stripExt(ZipName) + QStringLiteral(".zip");
    const TOpenFolder dir(folder);
    std::vector<TOpenFolder::TEntry> files, folders;
    // One that cannot be listed is listed again by the comparison, which reports it.
    if (dir.List(files, folders) != 0)
        m_unlisted = true;
    for (const TOpenFolder::TEntry &f : files) {
        if (!FileMatchesMask(mask, f.Name) || isTimeStamp(f.Name))
            continue;
        ++m_archives;
        try {
            TZipRead zip(JoinPath(folder, f.Name), m_cryptPwd, m_keyMode, m_bufSize);
            m_zip = &zip;
            try {
                (void)zip.ReadDirectoryOrRecover();
            } catch (...) {
            }
            m_zip = nullptr;
            for (const TZipEntry &e : zip.Directory()) {
                if (TZipRead::IsFolderEntry(e) || isTimeStamp(e.Name))
                    continue;
                if (m_task.RFilter.MatchesFilter(QFileInfo(e.Name).fileName())
                    && CheckFileAge(m_age.Kind, DosTimeToUnixTime(qint32(e.Header.TimeStamp)), m_age.Limit)) {
                    ++m_totalFiles;
                    m_totalBytes += quint64(e.Header.USize);
                }
            }
        } catch (...) {
            m_zip = nullptr;
        }
    }
    for (const TOpenFolder::TEntry &d : folders)
        if (!stopped())
            CountZipEntries(Dir, ZipName, JoinPath(Sub, d.Name));
}

bool TVerifyRun::CheckReference(const QString &Ref)
{
    if (QFileInfo(Ref).isDir()) {
        m_refRoots << withSlash(QDir::cleanPath(Ref));
        return true;
    }
    m_log.WriteToLog(TLogLevel::Long, QStringLiteral("      => ") + SafeFormat(QStringLiteral("Directory \"%s\" not found!"), {Ref}));
    ++m_counts.Errors;
    return false;
}

// ---- Files the backup lacks -------------------------------------------------------------------

void TVerifyRun::noteCopy(const QString &Ref, const QString &Source)
{
    if (!m_noteCopies)
        return;
    m_inBackup.insert(QDir::cleanPath(Ref));
    if (!Source.isEmpty())
        m_inBackup.insert(QDir::cleanPath(Source));
}

void TVerifyRun::CheckSourcesInBackup()
{
    if (!m_noteCopies || stopped() || m_refRoots.isEmpty())
        return;
    // A relative name is taken from the verify task's folder.
    QString file = m_task.BuJobName;
    if (QFileInfo(file).isRelative() && !m_jobName.isEmpty())
        file = QFileInfo(m_jobName).dir().filePath(file);
    BackupTask task;
    if (!task.ReadTaskFile(file, true, iaQuiet)) {
        ++m_counts.Errors;
        m_log.WriteErrorToLog(TLogLevel::Short, GroupV,
                              SafeFormat(QStringLiteral("Backup task \"%s\" cannot be read: files missing from the backup are not looked for"),
                                         {file}));
        return;
    }
    m_ui.SetAction(acScan);
    for (const auto &folder : task.SourceDirs) {
        if (stopped())
            break;
        if (folder->Selected)
            sourceFolderInBackup(task, *folder);
    }
    m_inBackup.clear();
}

void TVerifyRun::sourceFolderInBackup(const BackupTask &Task, const TExtensionList &Folder)
{
    // The preview lists what the task's selection takes, as the backup run selects it.
    const TSelectionTimes times{std::floor(NowDateTime()), Task.Settings.LastBackupTime, TTimePeriod{tmOff}};
    std::vector<TPreviewLine> lines;
    int count = 0;
    qint64 bytes = 0;
    Task.PreviewScan(Folder.SPath, QString(), Folder.SPath, false, false, true, false, count, bytes, lines, Folder, times);
    QString dir;
    for (const TPreviewLine &line : lines) {
        if (stopped())
            return;
        // The parts are taken as the scan held them apart: a Linux name may hold "|".
        if (line.Text.startsWith(u'*') || line.Text.startsWith(u'#')) {
            dir = line.Text.startsWith(u'*') ? line.Name : QString();
            continue;
        }
        const QString &name = line.Name;
        const QString path = QDir::cleanPath(withSlash(dir) + name);
        if (dir.isEmpty() || name.isEmpty() || m_inBackup.contains(path) || !m_task.RFilter.MatchesFilter(name))
            continue;
        // Only what this run compared with: a source outside its reference folders is not its business.
        if (std::none_of(m_refRoots.cbegin(), m_refRoots.cend(),
                         [&](const QString &root) { return path.startsWith(root) || withSlash(path) == root; }))
            continue;
        if (m_age.Kind != 0 && !CheckFileAge(m_age.Kind, QFileInfo(path).lastModified().toSecsSinceEpoch(), m_age.Limit))
            continue;
        ++m_counts.NotInBackup;
        m_log.WriteErrorToLog(TLogLevel::Short, GroupV, QStringLiteral("Not in backup: ") + path);
        m_mail.AddToMail(m_task.RunMailMode(), QStringLiteral("  Not in backup: ") + path);
    }
}

// ---- Layout 0 ----------------------------------------------------------------------------------

void TVerifyRun::VerifyFiles(const QString &DestRoot, const QString &RefRoot, const QString &SubDir)
{
    if (stopped())
        return;
    m_ui.SetSourceType(ssDir);
    m_ui.SetAction(acScan);
    const QString refDir = withSlash(JoinPath(RefRoot, SubDir));
    const QString walkDir = SubDir.isEmpty() ? DestRoot : JoinPath(DestRoot, SubDir);
    if (QFileInfo(walkDir).isSymLink())
        return;
    // The folder's listing gives each file's kind; its one look at a file gives size and time.
    // Small plain files are compared relative to the two open folders, without a path per file.
    const auto copies = std::make_shared<const TOpenFolder>(walkDir);
    std::shared_ptr<const TOpenFolder> refs;
    std::vector<TOpenFolder::TEntry> files, folders;
    if (const int err = copies->List(files, folders))
        localFolderUnread(walkDir, err);
    std::unique_ptr<TPending> batch;
    const qint64 average = m_totalFiles > 0 ? qint64(m_totalBytes / m_totalFiles) : 0;
    const size_t batchFiles = std::clamp<size_t>(size_t(BatchBytes / qMax<qint64>(1, average)), 1, BatchFiles);
    for (const TOpenFolder::TEntry &f : files) {
        if (stopped())
            break;
        const QString &name = f.Name;
        if (isLinkInfo(name) || isTimeStamp(name))
            continue;
        const bool gz = hasExt(name, ".gz") || hasExt(name, ".gze");
        const bool zipped = !gz && hasExt(name, ".zip");
        const bool enc = hasExt(name, ".enc") && !m_task.NoDecrypt;
        TOpenFolder::TFileStat st{-1, 0};
        // A plain file of every age needs no look before its comparison, which reads its size.
        if (m_age.Kind != 0 || enc || (m_task.UnCompress && (gz || zipped))) {
            if (!copies->StatFile(f.Native, st))
                continue; // gone since the listing
        }
        qint64 time = st.Time;
        qint64 size = st.Size;
        QString refName = name;
        bool compressed = false, zip = false, encrypted = false;
        int errType = 0;
        if (m_task.UnCompress && (gz || zipped)) {
            const QString copy = JoinPath(walkDir, name);
            TGzFileInfo info;
            if (gz) {
                bool ok = false;
                try {
                    ok = GetGzFileInfo(copy, info);
                } catch (...) {
                }
                // A ".gz" file the backup stored as it was is compared as it is, as it is restored.
                if (ok && info.OwnCopy && !info.Filename.isEmpty()) {
                    compressed = true;
                    refName = QFileInfo(info.Filename).fileName();
                    if (info.UnixTime != 0)  // else the header holds no time: the copy's own is the file's
                        time = info.UnixTime;
                    size = info.USize;
                    encrypted = info.Encrypted;
                    errType = 0x3000;
                }
            } else if (GetZipFileInfo(copy, info) == 0) {
                compressed = zip = true;
                refName = QFileInfo(info.Filename).fileName();
                time = info.UnixTime;
                size = info.USize;
                encrypted = info.Encrypted;
                m_keyMode = info.EncMode;
                errType = 0x4000;
            }
        }
        if (!compressed && enc) {
            encrypted = true;
            refName = stripExt(name);
            errType = 0x6000;
        }
        // A copy compared as it is (not unpacked, not decrypted) stands for its source file too.
        noteCopy(refDir + refName, refName == name ? refDir + referenceNameOf(name, true) : QString());
        if (!CheckFileAge(m_age.Kind, time, m_age.Limit) || !m_task.RFilter.MatchesFilter(refName)
            || secCopy(name))
            continue;
        ++m_counts.Count;
        if (refName != name && !QFileInfo::exists(refDir + refName) && QFileInfo::exists(refDir + name)) {
            // The reference holds the copy itself: compared as a plain file.
            refName = name;
            size = st.Size;
            compressed = zip = encrypted = false;
            errType = 0;
        }
        if (!compressed && !encrypted && size <= InlineCompareLimit) {
            if (!refs)
                refs = std::make_shared<const TOpenFolder>(refDir);
            if (!batch) {
                batch = std::make_unique<TPending>();
                batch->Rel = SubDir;
                batch->Ref = refDir;
                batch->Batch = std::make_unique<TCompareBatchThread>(refs, copies, m_bufSize);
            }
            batch->Batch->Add(refName == name ? f.Native : encodeFileName(refName), f.Native);
            batch->Files.push_back({name, refName});
            if (batch->Files.size() >= batchFiles)
                submit(std::move(batch));
            continue;
        }
        // The files before this one keep their place in the log.
        if (batch)
            submit(std::move(batch));
        const QString rel = SubDir.isEmpty() ? name : JoinPath(SubDir, name);
        const QString ref = refDir + refName;
        if (!XlFileExists(ref)) {
            drain();
            referenceMissing(rel, ref, 0x20C | errType, 6);
            showFile(QStringLiteral("not verified - reference file not found"), rel, size, st.Size);
            continue;
        }
        if (encrypted) {
            const QString copy = JoinPath(walkDir, name);
            if (!passwordFits(rel, copy, [&](const QByteArray &pwd) { return copyPasswordFit(copy, zip, compressed, pwd); }))
                continue;
            const int answer = askPassword(rel, false);
            if (answer != 1) {
                drain();
                if (answer == 0 && m_quiet) {
                    // Unattended, without a password of the task: this file cannot be verified.
                    ++m_counts.Errors;
                    m_log.WriteErrorToLog(TLogLevel::Short, GroupV, GetFileErrorMessage(0x10C | errType, rel, QStringLiteral("D")));
                    writeLog(TLogLevel::Short, QStringLiteral("      => No password for the encrypted copy in an unattended run"));
                    showFile(QStringLiteral("verification failed"), rel, size, st.Size);
                } else {
                    skipped(rel, answer == 2, size, st.Size);
                }
                continue;
            }
        }
        auto p = std::make_unique<TPending>();
        p->Rel = rel;
        p->Ref = ref;
        p->Copy = JoinPath(walkDir, name);
        p->Size = size;
        p->Counted = st.Size;
        p->ErrType = errType;
        p->Encrypted = encrypted;
        p->Compressed = compressed && !zip;
        p->Zip = zip;
        submit(std::move(p));
    }
    if (batch)
        submit(std::move(batch));
    // Only this folder's listing is kept while the walk goes down.
    files.clear();
    files.shrink_to_fit();
    for (const TOpenFolder::TEntry &d : folders) {
        if (stopped())
            break;
        if (!secDirExcluded(d.Name))
            VerifyFiles(DestRoot, RefRoot, JoinPath(SubDir, d.Name));
    }
}

// ---- Layouts 1 and 2 ---------------------------------------------------------------------------

namespace {

// Reads the archive's directory (from the local headers when it is missing or damaged), asking
// for the password of encrypted names while ask gives one (1). Returns 0 or the code of the error
// that remains.
int readZipDirectory(TZipRead &zip, QByteArray &pwd, int keyMode, const std::function<int()> &ask,
                     TZipRecovery &recovery)
{
    for (;;) {
        try {
            recovery = zip.ReadDirectoryOrRecover();
            return 0;
        } catch (const EZipError &e) {
            if ((e.ZipError() & 0xFF) != 11 || ask() != 1)
                return e.ZipError() ? e.ZipError() : 0x4100;
            zip.InitEncryption(pwd, keyMode);
        } catch (...) {
            return 0x4100;
        }
    }
}

} // namespace

void TVerifyRun::VerifyFolderZips(const QString &DestRoot, const QString &ZipName, const QString &RefRoot,
                                  const QString &SubDir)
{
    if (stopped())
        return;
    m_ui.SetSourceType(ssZip);
    m_ui.SetAction(acScan);
    const QString refDir = withSlash(JoinPath(RefRoot, SubDir));
    const QString folder = SubDir.isEmpty() ? DestRoot : JoinPath(DestRoot, SubDir);
    if (QFileInfo(folder).isSymLink())
        return;
    const QString mask = stripExt(ZipName) + QStringLiteral(".zip");
    std::vector<TOpenFolder::TEntry> files, folders;
    if (const int err = TOpenFolder(folder).List(files, folders))
        localFolderUnread(folder, err);
    for (const TOpenFolder::TEntry &f : files) {
        if (stopped())
            break;
        if (!FileMatchesMask(mask, f.Name) || isTimeStamp(f.Name))
            continue;
        const QString archiveRel = SubDir.isEmpty() ? f.Name : JoinPath(SubDir, f.Name);
        const QString archivePath = JoinPath(folder, f.Name);
        std::unique_ptr<TZipRead> zip;
        // An archive that cannot be read is an error, never a folder without files.
        if (const int code = openZip(archivePath, ZipName, zip); code != 0) {
            if (stopped())
                return; // the password ended the run
            drain();
            zipUnreadable(code, archiveRel, archivePath);
            showFile(QStringLiteral("verification failed"), archiveRel, 0);
            return;
        }
        for (const TZipEntry &e : zip->Directory()) {
            if (stopped())
                break;
            if (TZipRead::IsFolderEntry(e) || e.Name.contains(u'/'))
                continue;
            const qint64 time = DosTimeToUnixTime(qint32(e.Header.TimeStamp));
            const QString rel = SubDir.isEmpty() ? e.Name : JoinPath(SubDir, e.Name);
            noteCopy(refDir + e.Name);
            if (!CheckFileAge(m_age.Kind, time, m_age.Limit) || !m_task.RFilter.MatchesFilter(e.Name))
                continue;
            ++m_counts.Count;
            verifyZipEntry(*zip, e, rel, refDir + e.Name, TLogLevel::Warning);
        }
        m_zip = nullptr;
    }
    for (const TOpenFolder::TEntry &d : folders) {
        if (stopped())
            break;
        if (!secDirExcluded(d.Name))
            VerifyFolderZips(DestRoot, ZipName, RefRoot, JoinPath(SubDir, d.Name));
    }
}

void TVerifyRun::verifyZipEntry(TZipRead &Zip, const TZipEntry &E, const QString &Rel, const QString &Ref, TLogLevel Level)
{
    const qint64 size = E.Header.USize;
    const bool encrypted = E.Header.GpFlag & 1;
    // A line written here, and a password question (whose cancel ends the run), come after the
    // lines of the entries still on the pool.
    const bool missing = !XlFileExists(Ref);
    if (missing || E.Header.CSize == 0 || (encrypted && m_cryptPwd.isEmpty()))
        drain();
    if (missing) {
        referenceMissing(Rel, Ref, 0x420C, LogLevelNumber(Level));
        showFile(QStringLiteral("not verified - reference file not found"), Rel, size);
        return;
    }
    if (E.Header.CSize == 0) {
        compareEmptyEntry(Rel, Ref, size, LogLevelNumber(Level));
        return;
    }
    if (encrypted) {
        if (!passwordFits(Rel, Zip.ZipName(), [&](const QByteArray &pwd) { return Zip.CheckPassword(E.Header, pwd); }))
            return;
        const int answer = askPassword(Rel, false);
        if (answer != 1) {
            if (answer == 0 && m_quiet) {
                ++m_counts.Errors;
                m_log.WriteErrorToLog(Level, GroupV, GetFileErrorMessage(0x410C, Rel, QStringLiteral("D")));
                writeLog(TLogLevel::Short, QStringLiteral("      => No password for the encrypted entry in an unattended run"));
            } else {
                skipped(Rel, answer == 2, size);
            }
            return;
        }
        Zip.InitEncryption(m_cryptPwd, m_keyMode);
    }
    m_ui.UpdatePrompt(ssFile, QString(), Rel, size);
    int err = 0;
    try {
        // Several workers: the entry is compared on the pool, its lines follow in turn.
        if (m_parallel > 1) {
            auto p = std::make_unique<TPending>();
            p->Entry = Zip.CompareJob(E.Header, Ref);
            p->Rel = Rel;
            p->Ref = Ref;
            p->Size = size;
            p->Level = Level;
            submit(std::move(p));
            return;
        }
        Zip.CompareToFile(E.Header, Ref);
    } catch (const EZipError &ex) {
        err = zipErrorCode(ex);
    } catch (...) {
        err = 0x4100;
    }
    drain();
    zipEntryCompared(Rel, Ref, size, err, Level);
}

void TVerifyRun::zipEntryCompared(const QString &Rel, const QString &Ref, qint64 Size, int Err, TLogLevel Level)
{
    if ((Err & 0xFF) == ecUserBreak) {
        notCompared();
        return;
    }
    if (Err == 0) {
        verified(Rel, Ref, Size);
        showFile(QStringLiteral("was verified"), Rel, Size);
        return;
    }
    ++m_counts.Errors;
    m_log.WriteErrorToLog(Level, GroupV, GetFileErrorMessage(Err, Rel, QString()));
    writeLog(TLogLevel::Long, QStringLiteral("      => Difference to reference file: ") + Ref + QStringLiteral(" (D)"));
    showFile(QStringLiteral("verification failed"), Rel, Size);
}

void TVerifyRun::compareEmptyEntry(const QString &Rel, const QString &Ref, qint64 Size, int Mode)
{
    // Nothing stored: equal only when the reference is empty as well.
    if (GetFileSize64(Ref) == 0) {
        verified(Rel, Ref, Size);
        showFile(QStringLiteral("was verified"), Rel, Size);
        return;
    }
    ++m_counts.Errors;
    m_log.WriteErrorToLog(Mode, GroupV, GetFileErrorMessage(0x4100 | 277, Rel, QString()));
    writeLog(TLogLevel::Long, QStringLiteral("      => Difference to reference file: ") + Ref + QStringLiteral(" (D)"));
    showFile(QStringLiteral("verification failed"), Rel, Size);
}

// Opens the archive at Path and reads its directory, asking for the password of ZipName when
// needed; 0, or the code of the failure (AZip is then unusable).
int TVerifyRun::openZip(const QString &Path, const QString &ZipName, std::unique_ptr<TZipRead> &AZip)
{
    try {
        AZip = std::make_unique<TZipRead>(Path, m_cryptPwd, m_keyMode, m_bufSize);
        m_zip = AZip.get();
        TZipRecovery recovery;
        // A password that was tried and failed is wrong, also when none is left to try.
        bool tried = false;
        const int code = readZipDirectory(
            *AZip, m_cryptPwd, m_keyMode,
            [&] {
                // Without a password yet, the task's is taken (or one asked for) first.
                const bool invalid = !m_cryptPwd.isEmpty();
                tried = tried || invalid;
                m_cryptPwd.clear();
                return askPassword(ZipName, invalid);
            },
            recovery);
        // Names that do not decrypt: the password is missing or wrong, for every archive alike.
        if ((code & 0xFF) == feDecryption && !stopped())
            refuse(SafeFormat(!tried && m_cryptPwd.isEmpty() ? QStringLiteral("No password for the encrypted backup: \"%s\"")
                                                             : QStringLiteral("Wrong password for the encrypted backup: \"%s\""),
                              {Path}));
        else if (code == 0 && recovery.Damaged)
            archiveDamaged(recovery, Path);
        return code;
    } catch (const EZipError &e) {
        return e.ZipError() ? e.ZipError() : 0x4100;
    } catch (...) {
        return 0x4100;
    }
}

void TVerifyRun::zipUnreadable(int Code, const QString &Name, const QString &Path)
{
    m_zip = nullptr;
    ++m_counts.Errors;
    m_log.WriteErrorToLog(TLogLevel::Short, GroupV, GetFileErrorMessage(Code | 0x100, Name, QString()));
    writeLog(TLogLevel::Short, QStringLiteral("      => The directory of the zip archive cannot be read: ") + Path);
}

void TVerifyRun::VerifyZipArchive(const QString &ZipDir, const QString &ZipName, const QString &RefRoot)
{
    const QString path = JoinPath(ZipDir, ZipName);
    int code = 0;
    std::unique_ptr<TZipRead> zip;
    try {
        int keyMode = 0;
        if (GetZipCryptInfo(path, keyMode)) {
            m_keyMode = keyMode;
            if (const int answer = askPassword(ZipName, false); answer != 1) {
                if (answer == 0)
                    refuse(SafeFormat(QStringLiteral("No password for the encrypted backup: \"%s\""), {path}));
                return;
            }
        }
    } catch (const EZipError &e) {
        code = e.ZipError() ? e.ZipError() : 0x4100;
    } catch (...) {
        code = 0x4100;
    }
    if (code == 0)
        code = openZip(path, ZipName, zip);
    if (code != 0 && stopped())
        return; // the password ended the run
    if (code != 0) {
        // A missing or unreadable archive is an error, never "No files found".
        zipUnreadable(code, ZipName, path);
        return;
    }
    resetTotals();
    for (const TZipEntry &e : zip->Directory())
        if (!TZipRead::IsFolderEntry(e)) {
            ++m_totalFiles;
            m_totalBytes += quint64(e.Header.USize);
        }
    // The entries are compared with the source files whatever path the archive stores them under.
    QStringList names;
    for (const TZipEntry &e : zip->Directory())
        names << e.Name;
    const QString base = ArchiveEntryBase(names, RefRoot);
    for (const TZipEntry &e : zip->Directory()) {
        if (stopped())
            break;
        if (TZipRead::IsFolderEntry(e))
            continue;
        const QString ref = JoinPath(withSlash(RefRoot), EntryBelowBase(e.Name, base));
        noteCopy(ref);
        const qint64 time = DosTimeToUnixTime(qint32(e.Header.TimeStamp));
        if (!m_task.RFilter.MatchesFilter(QFileInfo(e.Name).fileName()) || !CheckFileAge(m_age.Kind, time, m_age.Limit))
            continue;
        ++m_counts.Count;
        verifyZipEntry(*zip, e, e.Name, ref, TLogLevel::Short);
    }
    m_zip = nullptr;
}

// ---- The local run -----------------------------------------------------------------------------


TBuResult TVerifyRun::VerifyLocal(TInteraction IaMode, int Wait, int &Where)
{
    Where = vwStarted;
    m_quiet = IsQuietMode(IaMode);
    QString location = m_task.Source;
    if (location.isEmpty())
        Where = vwNoBackup;
    else if (!m_task.Origin && !QFileInfo(m_task.DestDir).isDir())
        Where = vwNoReference;
    QString zipName;
    const int layout = m_task.VerifyMode;
    // The backup's folder is made reachable (a share with the task's account); what the run
    // connected goes when the run ends.
    TBackupShare share;
    if (Where == vwStarted) {
        if (layout != vlSingle) {
            const qsizetype slash = location.lastIndexOf(u'/');
            zipName = location.mid(slash + 1);
            location = slash > 0 ? location.left(slash) : QString::fromLatin1(slash == 0 ? "/" : ".");
        }
        // A share whose server stopped answering: any look at it would hold the run for good.
        // A stop while it is looked for is told apart by the caller (TVerifyJob).
        if (!sys::pathAnswers(location, sys::PathAnswerMs, [this] { return stopped(); }))
            Where = vwNoBackup;
        else if (!share.Connect(QStringLiteral("Verify files"), m_task.UserAccount, m_task.UserPwd, location, m_quiet))
            Where = vwNoBackup;
        location = withSlash(location);
        // A task made from a backup task holds the mask of its dated archive names.
        if (layout == vlZip)
            zipName = archiveOfMask(location, zipName);
        const bool folderMask = layout == vlFolderZips && (zipName.contains(u'*') || zipName.contains(u'?'));
        if (Where == vwStarted
            && !(layout == vlSingle || folderMask ? QFileInfo(location).isDir()
                                                  : QFileInfo(JoinPath(location, zipName)).isFile()))
            Where = vwNoBackup;
    }
    if (Where != vwStarted)
        return brError;

    m_age = m_task.GetAgeLimit(m_today);
    if (m_quiet)
        Wait = -1;
    buildSecCopyFilter();
    m_counts = {};
    m_refusal.clear();
    m_pwdChecked = false;
    m_noteCopies = !m_task.BuJobName.isEmpty();
    m_inBackup.clear();
    m_refRoots.clear();
    m_statusText.clear();
    m_startTime = QDateTime::currentDateTime();
    m_clock.start();
    const QString title = m_jobName.isEmpty() ? QStringLiteral("Verifying")
                                              : QStringLiteral("Verify task: ") + QFileInfo(m_jobName).fileName();
    m_log.BeginLog(m_startTime, title);
    m_mail.InitMail(m_task.RunMailMode(), m_startTime, QStringLiteral("Verify backed-up files"), title);
    writeLog(TLogLevel::Short, QStringLiteral("  Directory: ") + location);
    m_ui.ShowProgress(title, QStringLiteral("Compare to"), QString(), {poAction, poPause}, m_selAction, Wait < 0, false);

    bool done = true;
    if (!m_task.Origin) {
        const QString ref = m_task.DestDir;
        if (layout == vlSingle) {
            ShowVerifyHeader(location, ref, false);
            resetTotals();
            CountDirFiles(location, QString());
            if ((m_totalFiles > 0 || m_unlisted) && CheckReference(ref))
                VerifyFiles(location, ref, QString());
        } else if (layout == vlFolderZips) {
            ShowVerifyHeader(m_task.Source, withSlash(ref), false);
            resetTotals();
            m_archives = 0;
            CountZipEntries(location, zipName, QString());
            // An archive that yields no entry to count may be unreadable: the engine says so.
            if ((m_totalFiles > 0 || m_archives > 0 || m_unlisted) && CheckReference(ref))
                VerifyFolderZips(location, zipName, withSlash(ref), QString());
        } else {
            ShowVerifyHeader(m_task.Source, ref, true);
            if (CheckReference(ref))
                VerifyZipArchive(location, zipName, ref);
        }
    } else {
        // The source folders: the backup lies inside a drive folder, or is the root of them.
        const QString id = m_task.DriveIdent.isEmpty() ? QStringLiteral("Drv?") : m_task.DriveIdent;
        const QString ref = SourceOfDriveFolderPath(location, id);
        if (!ref.isEmpty()) {
            ShowVerifyHeader(layout == vlSingle ? location : m_task.Source, ref, false);
            resetTotals();
            if (layout == vlSingle) {
                CountDirFiles(location, QString());
                if ((m_totalFiles > 0 || m_unlisted) && CheckReference(ref))
                    VerifyFiles(location, ref, QString());
            } else {
                m_archives = 0;
                CountZipEntries(location, zipName, QString());
                if ((m_totalFiles > 0 || m_archives > 0 || m_unlisted) && CheckReference(ref))
                    VerifyFolderZips(location, zipName, ref, QString());
            }
        } else if (layout == vlSingle) {
            done = false;
            QDir base(location);
            base.setNameFilters({id.contains(u'?') ? DriveFolderMask(id) : id + u'*'});
            for (const QFileInfo &d : base.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
                if (stopped())
                    break;
                const QString root = DriveFolderToRoot(ExtractDriveLetter(d.fileName(), id));
                if (root.isEmpty() || d.isSymLink())
                    continue;
                done = true;
                const QString folder = withSlash(d.filePath());
                ShowVerifyHeader(folder, root, false);
                resetTotals();
                CountDirFiles(folder, QString());
                if ((m_totalFiles > 0 || m_unlisted) && CheckReference(root))
                    VerifyFiles(folder, root, QString());
                drain();
            }
        } else {
            done = false;
        }
    }
    drain();
    if (done)
        CheckSourcesInBackup();
    return finishRun(IaMode, Wait, done, true);
}

TBuResult TVerifyRun::finishRun(TInteraction IaMode, int Wait, bool Done, bool)
{
    m_ui.SetSpeed(QString());
    // The display follows the files at most ten times a second: the last ones show here.
    if (m_totalFiles > 0) {
        showAmount(m_clock.elapsed());
        m_ui.UpdateView();
    }
    const QString verifiedText = FormatPlural(QStringLiteral("No files verified"), QStringLiteral("1 file verified"),
                                              QStringLiteral("%u files verified"), int(m_counts.Count), true);
    const QString noInfo = QStringLiteral("No information found concerning with which source the files are to be compared!");
    TModalResult answer = mrCancel;
    const quint32 failures = m_counts.NotFound + m_counts.Errors;
    QString countsText = verifiedText;
    if (!m_refusal.isEmpty()) {
        // A missing or wrong password ends the run at its first encrypted copy, with one line.
        answer = m_ui.ShowStatus(psError, QStringLiteral("Verification failed"), m_refusal, QString(), 0xFF, Wait).Result;
        m_statusText = m_refusal;
        m_host.SetExitCode(TExitCode::RunErrors, 0);
    } else if (!Done) {
        // Nothing could be compared: a failure, never a success.
        answer = m_ui.ShowStatus(psError, QStringLiteral("Verification completed"), noInfo, QString(), 0xFF, Wait).Result;
        m_statusText = QStringLiteral("Verification failed - ") + noInfo;
        m_host.SetExitCode(TExitCode::SourceNotFound, 0);
    } else if (stopped()) {
        // A stopped run compared only part of the backup: its failures so far are not the result,
        // and its "completed" would hide what was never compared.
        answer = m_ui.Terminate();
        m_statusText = QStringLiteral("Canceled by user");
        if (failures > 0)
            countsText += QStringLiteral(" - ") + GetResultText(m_counts.NotFound, m_counts.Errors);
        m_host.SetExitCode(TExitCode::Aborted, 0);
    } else if (failures > 0 || m_counts.NotInBackup > 0) {
        answer = m_ui.ShowStatus(psError, QStringLiteral("Verification completed"), verifiedText,
                                 GetResultText(m_counts), 0xFF, Wait).Result;
        QStringList parts;
        if (failures > 0)
            parts << SafeFormat(QStringLiteral("%s during verification"),
                                {FormatPlural(QString(), QStringLiteral("1 error"), QStringLiteral("%u errors"),
                                              int(failures), true)});
        if (m_counts.NotInBackup > 0)
            parts << GetResultText(TVerifyCounts{0, 0, 0, m_counts.NotInBackup});
        m_statusText = parts.join(QStringLiteral(" - "));
        m_host.SetExitCode(TExitCode::RunErrors, 0);
    } else if (m_counts.Count > 0) {
        answer = m_ui.ShowStatus(psOK, QStringLiteral("Verification completed"), verifiedText, QStringLiteral("No errors"),
                                 0xA07000, Wait).Result;
        m_statusText = QStringLiteral("OK");
    } else {
        answer = m_ui.ShowStatus(psOK, QStringLiteral("Verification completed"), QStringLiteral("No files found"), QString(),
                                 0xA07000, Wait).Result;
        m_statusText = QStringLiteral("OK");
    }
    m_countsText = countsText;
    m_log.WriteErrorSummary();
    // The letters after the names of failed files, for a reader without the manual.
    QStringList legend;
    if (m_counts.NotFound > 0)
        legend << QStringLiteral("(N) = reference file not found");
    if (m_counts.Errors > 0)
        legend << QStringLiteral("(D) = difference to reference file");
    if (!legend.isEmpty())
        writeLog(TLogLevel::Short, QStringLiteral("  ") + legend.join(QStringLiteral(", ")));
    const QString end = QStringLiteral("  ==> End: ") + QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    m_mail.AddToMail(m_task.RunMailMode(), end);
    writeLog(TLogLevel::Short, end);
    const QString statusLine = QStringLiteral("  Status: ") + m_statusText + QStringLiteral(" (") + countsText + u')';
    writeLog(TLogLevel::Short, statusLine);
    m_log.FlushLogFile(TLogLevel::Short);
    m_mail.SendMail(m_task.RunMailMode(), m_task.MailData, m_startTime, QDateTime::currentDateTime(), m_jobName,
                    QStringLiteral("Verified on "), statusLine, QStringLiteral("  Status: ") + m_statusText,
                    m_statusText != u"OK", IaMode, *ProgramEnvironment());
    m_crypt.reset();
    return StatusToBuResult(answer);
}

// ---- The FTP run -------------------------------------------------------------------------------

namespace {

qint64 ftpTime(const TFtpFileInfo &info)
{
    return DateTimeToUnixTime(info.FModifiedDateGMT < 0.1 ? info.FModifiedDate : info.FModifiedDateGMT);
}

QString lastPart(const QString &ftpDir)
{
    return ftpDir.mid(ftpDir.lastIndexOf(u'/') + 1);
}

} // namespace

void TVerifyRun::folderUnread(const QString &Line)
{
    // Its files were not compared: an error of the run, never a folder without files.
    if (stopped())
        return;
    drain();
    ++m_counts.Errors;
    m_log.WriteErrorToLog(TLogLevel::Short, GroupV, Line);
}

void TVerifyRun::localFolderUnread(const QString &Folder, int Code)
{
    folderUnread(SafeFormat(DirErrorText(Code), {withSlash(Folder)}) + QStringLiteral(" (") + SysErrorText(Code) + u')');
}

void TVerifyRun::ftpFolderUnread(const QString &FtpDir)
{
    folderUnread(QStringLiteral("Error reading the FTP directory \"%1\"").arg(FtpDir.isEmpty() ? QStringLiteral("/") : FtpDir));
}

void TVerifyRun::CountFtpDirFiles(const QString &FtpDir)
{
    // A folder that cannot be read here is read again by the comparison, which reports it.
    if (!FtpDir.isEmpty() && !m_ftp->ChangeToDir(lastPart(FtpDir))) {
        m_unlisted = true;
        return;
    }
    if (FtpDir.isEmpty())
        m_countWalk = TFtpWalkGuard();
    else if (!m_ftp->WalkMayEnter(m_countWalk, int(FtpDir.count(u'/')))) {
        m_ftp->ChangeOneDirUp();
        return;
    }
    TFileList files;
    if (m_ftp->GetFileList(&files)) {
        for (int i = 0; i < files.Count(); ++i) {
            const TFtpFileInfo *info = files.Objects(i);
            const QString name = referenceNameOf(info->FFileName, m_task.UnCompress);
            if (m_task.RFilter.MatchesFilter(name) && !isTimeStamp(info->FFileName)
                && CheckFileAge(m_age.Kind, ftpTime(*info), m_age.Limit)) {
                ++m_totalFiles;
                m_totalBytes += quint64(qMax<qint64>(info->FSize, 0));
            }
        }
    } else {
        m_unlisted = true;
    }
    TDirectoryList dirs;
    if (m_ftp->GetDirList(&dirs))
        for (int i = 0; i < dirs.Count() && !stopped(); ++i)
            CountFtpDirFiles(FtpDir + u'/' + dirs.Objects(i)->FFileName);
    else
        m_unlisted = true;
    if (!FtpDir.isEmpty())
        m_ftp->ChangeOneDirUp();
}

void TVerifyRun::VerifyFtpFiles(const QString &RefRoot, const QString &SubDir, const QString &FtpDir)
{
    if (stopped())
        return;
    m_ui.SetSourceType(ssFile);
    const QString refDir = withSlash(JoinPath(RefRoot, SubDir));
    if (!FtpDir.isEmpty() && !m_ftp->ChangeToDir(lastPart(FtpDir))) {
        ftpFolderUnread(FtpDir);
        return;
    }
    if (FtpDir.isEmpty())
        m_verifyWalk = TFtpWalkGuard();
    else if (!m_ftp->WalkMayEnter(m_verifyWalk, int(FtpDir.count(u'/')))) {
        m_ftp->ChangeOneDirUp();
        return;
    }
    TFileList files;
    bool listed = true;
    if (m_ftp->GetFileList(&files)) {
        const QString here = m_ftp->GetCurrentDir();
        for (int i = 0; i < files.Count() && !stopped(); ++i) {
            const TFtpFileInfo *info = files.Objects(i);
            const QString serverName = info->FFileName;
            bool compressed = false, encrypted = false;
            const QString name = referenceNameOf(serverName, m_task.UnCompress, &compressed, &encrypted);
            // A ".gz", ".gze" or ".enc" file is a copy only when its header says so, as in a local
            // verify: its comparison decides, with both references weighed here.
            const bool judged = compressed ? !hasExt(serverName, ".zip") : encrypted;
            const bool asCopy = m_task.RFilter.MatchesFilter(name);
            const bool asPlain = judged && m_task.RFilter.MatchesFilter(serverName);
            if (!CheckFileAge(m_age.Kind, ftpTime(*info), m_age.Limit) || !(asCopy || asPlain) || isLinkInfo(name)
                || isTimeStamp(serverName))
                continue;
            ++m_counts.Count;
            auto p = std::make_unique<TPending>();
            p->Rel = FtpDir.isEmpty() ? serverName : FtpDir.mid(1) + u'/' + serverName;
            p->Ref = asCopy ? refDir + name : QString();
            p->Judged = judged;
            p->PlainRef = asPlain ? refDir + serverName : QString();
            p->Size = info->FSize;
            p->ErrType = compressed ? 0x3000 : (encrypted ? 0x6000 : 0);
            p->Encrypted = encrypted;
            p->Compressed = compressed;
            p->Zip = hasExt(serverName, ".zip");
            p->ServerName = serverName;
            p->Dir = here;
            if (!(QFileInfo(p->Ref).isFile() || QFileInfo(p->PlainRef).isFile())) {
                drain();
                if (p->Ref.isEmpty())
                    p->Ref = p->PlainRef;
                ftpReferenceMissing(*p);
                continue;
            }
            // A pause holds the walk as well as the workers.
            while (m_control.Paused() && !stopped())
                m_control.WaitWhilePaused(100);
            if (stopped())
                break;
            // A file that only bears the name of an encrypted copy asks for no password.
            if (p->Encrypted && !m_pwdChecked && judged && !ftpEncryptedCopy(serverName, compressed))
                p->Encrypted = false;
            // The first encrypted copy tries the password (over the run's connection) first.
            if (p->Encrypted && !m_pwdChecked) {
                const QString shown = here.isEmpty() ? p->Rel : JoinPath(here, serverName);
                if (!passwordFits(p->Rel, shown, [&](const QByteArray &pwd) {
                        return CheckFtpCopyPassword(*m_ftp, serverName, compressed, pwd);
                    }))
                    break;
            }
            // A folder whose full name the server did not tell is the run's own connection's.
            if (m_lanes && !here.isEmpty()) {
                std::unique_ptr<TEncryption> crypt;
                if (p->Encrypted || m_zipEnc) {
                    // A question comes after the lines of the files before it.
                    if (m_cryptPwd.isEmpty())
                        drain();
                    const int answer = askPassword(p->Rel, false);
                    if (answer != 1) {
                        drain();
                        ftpFileCompared(*p, -1 - answer, QString());
                        continue;
                    }
                    crypt = std::make_unique<TEncryption>(m_cryptPwd, 0, m_bufSize);
                }
                p->Session = m_lanes->Take(here, [this] { return m_pending.size(); }, [this] { finishOldest(); });
                if (p->Session) {
                    m_ui.UpdatePrompt(ssFile, QString(), serverName, p->Size);
                    p->FtpJob = std::make_unique<TGatedFtpJob<TCompareFtpThread>>(
                        p->Session.get(), serverName, p->Ref, p->Size, crypt.get(), m_task.UnCompress && compressed, p->Zip,
                        true, m_bufSize);
                    p->FtpJob->setControl(m_engine);
                    if (p->Judged)
                        p->FtpJob->setPlainDest(p->PlainRef);
                    if (!m_pool)
                        m_pool = std::make_unique<JobPool>(m_parallel);
                    p->FtpJob->Start(*m_pool);
                    m_pending.push_back(std::move(p));
                    continue;
                }
            }
            // Over the run's connection: the files before it are done first.
            drain();
            QString errMsg;
            const int code = compareFtpHere(*p, errMsg);
            ftpFileCompared(*p, code, errMsg);
        }
    } else {
        ftpFolderUnread(FtpDir);
        listed = false;
    }
    if (!stopped()) {
        TDirectoryList dirs;
        if (m_ftp->GetDirList(&dirs))
            for (int i = 0; i < dirs.Count() && !stopped(); ++i)
                VerifyFtpFiles(RefRoot, JoinPath(SubDir, dirs.Strings(i)), FtpDir + u'/' + dirs.Objects(i)->FFileName);
        else if (listed)
            ftpFolderUnread(FtpDir);
    }
    if (!FtpDir.isEmpty())
        m_ftp->ChangeOneDirUp();
}

bool TVerifyRun::ftpEncryptedCopy(const QString &ServerName, bool Gz)
{
    const std::unique_ptr<QIODevice> copy = FetchFtpFile(*m_ftp, ServerName);
    TGzFileInfo info;
    return !copy || (IsOwnCopy(copy.get(), Gz, info) && (!Gz || info.Encrypted));
}

void TVerifyRun::ftpJudged(TPending &P, const TCompareFtpThread &Job)
{
    if (!P.Judged)
        return;
    P.Skipped = Job.Skipped();
    if (!Job.Target().isEmpty())
        P.Ref = Job.Target();
    if (!Job.WasCopy()) {
        P.ErrType = 0;
        P.Encrypted = false;
    }
}

void TVerifyRun::ftpReferenceMissing(const TPending &P)
{
    referenceMissing(P.Rel, P.Ref, 0x20C | P.ErrType, LogLevelNumber(TLogLevel::Warning));
    showFile(QStringLiteral("not verified - reference file not found"), P.Rel, P.Size);
}

int TVerifyRun::compareFtpHere(TPending &P, QString &ErrMsg)
{
    bool invalid = false;
    int code = 0;
    for (;;) {
        const bool decrypt = P.Encrypted || m_zipEnc;
        std::unique_ptr<TEncryption> crypt;
        if (decrypt) {
            const int answer = askPassword(P.Rel, invalid);
            if (answer != 1) {
                code = -1 - answer;
                break;
            }
            crypt = std::make_unique<TEncryption>(m_cryptPwd, 0, m_bufSize);
        }
        if (!m_ftp->ReConnect(P.Dir, true, false)) {
            m_ui.WriteStatus(2, QStringLiteral("FTP connection lost!"));
            m_log.WriteErrorToLog(TLogLevel::Short, GroupV, QStringLiteral("FTP connection lost!"));
            m_control.Cancel(false);
            code = -3;
            break;
        }
        m_ui.UpdatePrompt(ssFile, QString(), P.ServerName, P.Size);
        auto run = [&](TEncryption *c) {
            TGatedFtpJob<TCompareFtpThread> t(m_ftp, P.ServerName, P.Ref, P.Size, c, m_task.UnCompress && P.Compressed,
                                              P.Zip, true, m_bufSize);
            t.setControl(m_engine);
            if (P.Judged)
                t.setPlainDest(P.PlainRef);
            t.Start();
            // The cancel closed its connection: it ends.
            if (!waitForJob(t))
                (void)t.waitFor(-1);
            ftpJudged(P, t);
            ErrMsg = m_ftp->IndyError();
            return t.ErrorCode();
        };
        code = run(crypt.get());
        if (m_zipEnc && !P.Encrypted && (code & 0xFF) == 11)
            code = run(nullptr); // the copy may not be encrypted
        if ((code & 0xFF) == 11 && !P.Encrypted && P.Zip && !m_zipEnc) {
            // An encrypted zip copy: from here on every copy is decrypted first.
            m_zipEnc = true;
            continue;
        }
        if ((code & 0xFF) == 11 && m_task.DefPwd.isEmpty() && !m_quiet && !stopped()) {
            m_cryptPwd.clear();
            invalid = true;
            continue;
        }
        break;
    }
    return code;
}

void TVerifyRun::finishFtp(TPending &P)
{
    // The cancel closed its connection: it ends (and it uses P's session until it does).
    if (!waitForJob(*P.FtpJob))
        (void)P.FtpJob->waitFor(-1);
    int code = P.FtpJob->ErrorCode();
    QString errMsg = P.Session->IndyError();
    ftpJudged(P, *P.FtpJob);
    P.FtpJob.reset();
    m_lanes->Give(std::move(P.Session));
    // A rejected password or an encrypted zip copy: the file's turn of the password rule, over
    // the run's connection.
    if ((code & 0xFF) == 11 && !stopped()) {
        // The walk may have gone on to another folder: the run's connection comes back after.
        const QString back = m_ftp->GetCurrentDir();
        if (back == P.Dir || m_ftp->ChangeToDir(P.Dir)) {
            code = compareFtpHere(P, errMsg);
            if (back != P.Dir && code != -3)
                (void)m_ftp->ChangeToDir(back);
        }
    }
    ftpFileCompared(P, code, errMsg);
}

void TVerifyRun::ftpFileCompared(const TPending &P, int Code, const QString &ErrMsg)
{
    if (Code == -3)
        return; // the connection is lost or the prompt cancelled: the run stops
    if (Code < 0) {
        if (Code == -1 && m_quiet) {
            ++m_counts.Errors;
            m_log.WriteErrorToLog(TLogLevel::Short, GroupV, GetFileErrorMessage(0x10C | P.ErrType, P.Rel, QStringLiteral("D")));
            writeLog(TLogLevel::Short, QStringLiteral("      => No password for the encrypted copy in an unattended run"));
            showFile(QStringLiteral("verification failed"), P.Rel, P.Size);
        } else {
            skipped(P.Rel, Code == -2, P.Size);
        }
        return;
    }
    if ((Code & 0xFF) == ecUserBreak || (Code == 0 && P.Skipped)) {
        notCompared();
        return;
    }
    if (P.Judged && (Code & 0xFFF) == ecNotFound) {
        ftpReferenceMissing(P);
        return;
    }
    if (Code == 0) {
        verified(P.Rel, P.Ref, P.Size);
        showFile(QStringLiteral("was verified"), P.Rel, P.Size);
        return;
    }
    ++m_counts.Errors;
    m_log.WriteErrorToLog(TLogLevel::Short, GroupV, GetFileErrorMessage(Code, P.Rel, QStringLiteral("D")),
                          ErrMsg.isEmpty() ? QString() : ErrMsg, QString());
    writeLog(TLogLevel::Long, QStringLiteral("      => Verification failed: ") + P.Ref);
    showFile(QStringLiteral("verification failed"), P.Rel, P.Size);
}

TBuResult TVerifyRun::VerifyFtp(TExtFtp &AFtp, TInteraction IaMode, int Wait)
{
    m_ftp = &AFtp;
    AFtp.SetOnListingWarning([this](const QString &Text) {
        ++m_counts.Errors;
        m_log.WriteErrorToLog(TLogLevel::Warning, GroupV, Text);
    });
    m_quiet = IsQuietMode(IaMode);
    m_age = m_task.GetAgeLimit(m_today);
    if (m_quiet)
        Wait = -1;
    QString ftpRoot = m_task.FtpPar.Directory;
    if (!ftpRoot.startsWith(u'/'))
        ftpRoot.prepend(u'/');
    m_counts = {};
    m_refusal.clear();
    m_pwdChecked = false;
    m_statusText.clear();
    m_startTime = QDateTime::currentDateTime();
    m_clock.start();
    const QString title = m_jobName.isEmpty() ? QStringLiteral("Verifying")
                                              : QStringLiteral("Verify task: ") + QFileInfo(m_jobName).fileName();
    m_log.BeginLog(m_startTime, title);
    m_mail.InitMail(m_task.RunMailMode(), m_startTime, QStringLiteral("Verify backed-up files"), title);
    // What the connection decided on its own, as a backup's log has it.
    for (const QString &note : AFtp.ConnectNotes())
        writeLog(TLogLevel::Short, QStringLiteral("  *** ") + note);
    if (m_task.FtpPar.SecureMode > 0) {
        if (AFtp.CanUseTls())
            writeLog(TLogLevel::Long, QStringLiteral("      => Using secure connection (TLS)"));
        else {
            const QString fmt = QStringLiteral("Requested secure connection is not available%son connection with \"%s\"!");
            writeLog(TLogLevel::Short, QStringLiteral("  *** ") + SafeFormat(fmt, {QStringLiteral(" "), AFtp.Host()}));
            m_mail.AddToMail(m_task.RunMailMode(), QStringLiteral("  *** ") + SafeFormat(fmt, {QStringLiteral("\r\n"), AFtp.Host()}));
        }
    }
    const QString dirLine = QStringLiteral("  Directory: ") + GetFtpUrl(m_task.FtpPar);
    m_mail.AddToMail(m_task.RunMailMode(), dirLine);
    writeLog(TLogLevel::Short, dirLine);
    QString selection = QStringLiteral("  Selection: ") + m_age.Text;
    if (m_task.RFilter.Mode() != fmOff)
        selection += QStringLiteral(" [") + m_task.RFilter.Filter() + u']';
    writeLog(TLogLevel::Short, selection);
    m_ui.ShowProgress(title, QStringLiteral("Compare to"), QString(), {poAction, poPause}, m_selAction, Wait < 0, false);
    bool done = false;
    m_zipEnc = false;
    if (m_parallel > 1)
        m_lanes = std::make_unique<TFtpLanes>(AFtp, m_parallel);
    try {
        if (!m_task.Origin) {
            done = true;
            resetTotals();
            CountFtpDirFiles(QString());
            if (m_totalFiles > 0 || m_unlisted)
                VerifyFtpFiles(m_task.DestDir, QString(), QString());
            drain();
        } else {
            const QString id = m_task.DriveIdent.isEmpty() ? QStringLiteral("Drv?") : m_task.DriveIdent;
            const QString ref = SourceOfDriveFolderPath(ftpRoot, id);
            if (!ref.isEmpty()) {
                if (AFtp.ChangeToDir(ftpRoot)) {
                    done = true;
                    ShowVerifyHeader(GetFtpUrl(m_task.FtpPar), ref, false);
                    resetTotals();
                    CountFtpDirFiles(QString());
                    if (m_totalFiles > 0 || m_unlisted)
                        VerifyFtpFiles(ref, QString(), QString());
                    drain();
                }
            } else {
                TDirectoryList dirs;
                if (AFtp.GetDirList(&dirs)) {
                    for (int i = 0; i < dirs.Count() && !stopped(); ++i) {
                        const QString name = dirs.Objects(i)->FFileName;
                        if (!FileMatchesMask(DriveFolderMask(id), name))
                            continue;
                        const QString root = DriveFolderToRoot(ExtractDriveLetter(name, id));
                        if (root.isEmpty())
                            continue;
                        done = true;
                        if (!AFtp.ChangeToDir(name))
                            continue;
                        ShowVerifyHeader(withSlash(GetFtpUrl(m_task.FtpPar)) + name, root, false);
                        resetTotals();
                        CountFtpDirFiles(QString());
                        if (m_totalFiles > 0 || m_unlisted)
                            VerifyFtpFiles(root, QString(), QString());
                        // The next drive folder's lines come after this one's.
                        drain();
                        AFtp.ChangeOneDirUp();
                    }
                }
            }
        }
    } catch (...) {
        // The comparisons on their way end (those done keep their lines) before the run's line.
        m_engine->Cancel();
        try {
            drain();
        } catch (...) {
            m_pending.clear();
        }
        ++m_counts.Errors;
        m_log.WriteErrorToLog(TLogLevel::Short, GroupV, QStringLiteral("FTP connection lost!"));
    }
    m_lanes.reset();
    try {
        AFtp.Disconnect();
    } catch (...) {
    }
    m_ftp = nullptr;
    return finishRun(IaMode, Wait, done, true);
}

} // namespace kv
