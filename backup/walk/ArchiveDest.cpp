#include "backup/walk/ArchiveDest.h"

#include "backup/context/RunTexts.h"
#include "backup/task/SecCopyNaming.h"
#include "backup/walk/SourceWalker.h"
#include "copyengine/ArchiveFiles.h"
#include "copyengine/ExtFileStreams.h"
#include "copyengine/ZipFormat.h"
#include "copyengine/StreamDevices.h"
#include "copyengine/ZLibEx.h"
#include "copyengine/ZipRead.h"
#include "copyengine/ZipThreads.h"
#include "copyengine/ZipWrite.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileIo.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/NumberUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "platform/OsInfo.h"
#include "platform/Trash.h"
#include "platform/WinErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace kv {

namespace {


constexpr ResString rsEntriesNotKept{
    "The previous entries of \"%s\" cannot be kept in the new archive (%s): the previous archive is kept as a security copy"};

constexpr ResString rsEntryNotTrusted{
    "The entry %s of the previous archive cannot be taken over: the file is compressed anew"};
constexpr ResString rsOneEntryTakenOver{"1 unchanged file taken over from the previous archive"};
constexpr ResString rsEntriesTakenOver{"%u unchanged files taken over from the previous archive"};

constexpr int ZipErrorFlagCode = 0x4000;

QString entryKey(const QString &Name)
{
    QString key = Name;
    while (key.startsWith(u'/'))
        key.remove(0, 1);
    return key;
}

// The parts of an archive read as one stream: an entry's data may run on into the next segment.
// Each part reads ahead, so the small reads of an entry and of the entries after it cost one
// system call.
class TArchiveParts
{
public:
    // Segments: the segment files before the last part.
    bool open(const QString &Zip, int Segments, QString &Error)
    {
        std::vector<SegmentChain::Part> parts;
        qint64 total = 0;
        for (int i = 0; i <= Segments; ++i) {
            const QString name = i < Segments ? ZipSegmentName(Zip, i) : Zip;
            std::unique_ptr<TZipStream> file;
            try {
                file = std::make_unique<TZipStream>(MakeLongPathName(name), fmOpenRead | fmShareDenyWrite);
            } catch (const EInOutError &e) {
                Error = name + QStringLiteral(": ") + e.message();
                return false;
            }
            const qint64 size = file->size();
            m_starts.push_back(total);
            parts.push_back({file.get(), 0, size});
            total += size;
            m_files.push_back(std::move(file));
        }
        m_chain = std::make_unique<SegmentChain>(std::move(parts));
        return true;
    }
    // Entry as it lies in the stream (its offset counted from the first segment's start).
    [[nodiscard]] bool locate(TZipEntry &Entry) const
    {
        if (Entry.Header.Segment >= m_starts.size())
            return false;
        Entry.Header.Offset += m_starts[Entry.Header.Segment];
        return true;
    }
    [[nodiscard]] QIODevice *stream() const { return m_chain.get(); }

private:
    std::vector<std::unique_ptr<TZipStream>> m_files;
    std::vector<qint64> m_starts;
    std::unique_ptr<SegmentChain> m_chain;
};

// CRC-32 of Length bytes of In from its position; false when they cannot all be read.
bool crcOfBytes(QIODevice *In, qint64 Length, quint32 &Crc)
{
    constexpr qint64 Piece = 1024 * 1024;
    QByteArray buffer(int(std::min(Piece, std::max<qint64>(Length, 1))), Qt::Uninitialized);
    Crc = 0;
    for (qint64 done = 0; done < Length;) {
        const qint64 n = In->read(buffer.data(), std::min<qint64>(buffer.size(), Length - done));
        if (n <= 0)
            return false;
        Crc = ZCrc32(Crc, buffer.constData(), n);
        done += n;
    }
    return true;
}

// The data of the entries a new archive takes over unchanged is checked before it is copied, on
// threads of their own that run ahead of the copy: what is copied as it is must be as good as
// what a new compression would give. The local header must agree with the directory; the data
// must give the CRC of its bytes as stored (recorded when the entry was written; for a stored
// entry without encryption that is its CRC), or, in an archive without that record, unpack to
// its CRC and size (or the AES authentication code) as a reader would check it.
class TTakenCheck
{
public:
    TTakenCheck(const QString &Zip, int Segments, std::vector<TZipEntry> Entries, const TEncryption *Crypt, int BufSize)
        : m_entries(std::move(Entries))
        , m_verdicts(m_entries.size())
        , m_done(m_entries.size(), 0)
    {
        const int threads = std::clamp(sys::usableProcessors(), 1, 8);
        for (int t = 0; t < threads && size_t(t) < m_entries.size(); ++t) {
            std::shared_ptr<TEncryption> crypt = Crypt ? std::shared_ptr<TEncryption>(Crypt->Clone()) : nullptr;
            m_threads.emplace_back([this, Zip, Segments, crypt, BufSize] { work(Zip, Segments, crypt.get(), BufSize); });
        }
    }
    ~TTakenCheck()
    {
        m_stop = true;
        for (std::thread &t : m_threads)
            t.join();
    }
    TTakenCheck(const TTakenCheck &) = delete;
    TTakenCheck &operator=(const TTakenCheck &) = delete;

    struct TVerdict {
        QString Failure;                    // empty: the entry checked out
        std::optional<quint32> StoredCrc;   // of its bytes as stored, for the new archive's record
    };
    // The verdict on entry Index (of the list given). Waits for its check.
    TVerdict verdict(size_t Index)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done[Index] != 0; });
        return m_verdicts[Index];
    }

private:
    void work(const QString &Zip, int Segments, TEncryption *Crypt, int BufSize)
    {
        TArchiveParts parts;
        QString openError;
        const bool opened = parts.open(Zip, Segments, openError);
        for (size_t i = m_next++; i < m_entries.size() && !m_stop; i = m_next++) {
            TVerdict v = opened ? check(parts, m_entries[i], Crypt, BufSize) : TVerdict{openError, {}};
            std::lock_guard lock(m_mutex);
            m_verdicts[i] = std::move(v);
            m_done[i] = 1;
            m_changed.notify_all();
        }
    }

    static TVerdict check(const TArchiveParts &Parts, TZipEntry Entry, TEncryption *Crypt, int BufSize)
    {
        if (!Parts.locate(Entry))
            return {QStringLiteral("its segment is missing"), {}};
        const TPkHeader &h = Entry.Header;
        QIODevice *in = Parts.stream();
        TZipFileInfo local;
        if (!in->seek(h.Offset) || !ReadZipLocalHeader(in, local))
            return {QStringLiteral("its local header cannot be read"), {}};
        const bool sizesInHeader = !(local.Flag & ZipFlagDataDescriptor);
        const bool crcKept = !(h.EncMode != 0 && h.EncVers == 2);
        if (local.Method != h.CompMethod || (sizesInHeader && (local.CSize != h.CSize || local.USize != h.USize))
            || (sizesInHeader && crcKept && local.Crc != h.CRC) || in->pos() + h.CSize > in->size())
            return {QStringLiteral("its local header does not match the directory"), {}};
        const qint64 dataStart = in->pos();
        const bool plainStored = h.CompMethod == ZipMethodStored && !(h.GpFlag & ZipFlagEncrypted);
        quint32 crc = 0;
        if (!crcOfBytes(in, h.CSize, crc))
            return {QStringLiteral("its data cannot be read"), {}};
        if (plainStored)
            return {crc == h.CRC && h.CSize == h.USize ? QString() : QStringLiteral("CRC or size do not match"), {}};
        if (h.StoredCrc)
            return {crc == *h.StoredCrc ? QString() : QStringLiteral("its data is not as it was written"), h.StoredCrc};
        if (!in->seek(dataStart))
            return {QStringLiteral("its data cannot be read"), {}};
        if (Crypt)
            Crypt->SetKeyMode(h.EncMode);
        TZipVerifyThread verify(h.CompMethod == ZipMethodAes ? Crypt : nullptr, h.CRC, in, h.CSize, h.USize,
                                h.CompMethod != ZipMethodStored, false, false, BufSize, tpNormal, TFileProgressEvent());
        verify.RunHere();
        if (verify.ErrorCode() != 0)
            return {verify.SysErrorMsg().isEmpty() ? QStringLiteral("CRC or size do not match") : verify.SysErrorMsg(), {}};
        return {QString(), crc};
    }

    std::vector<TZipEntry> m_entries;
    std::vector<TVerdict> m_verdicts;
    std::vector<char> m_done;
    std::atomic<size_t> m_next{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_threads;
};

// The entries of Directory that were taken over (TakenIndex: their index in the taken list), each
// name once, in their order there, with their index in the taken list.
void listTaken(const TZipFileList &Directory, const QSet<QString> &Present, const QHash<QString, size_t> &TakenIndex,
               std::vector<TZipEntry> &Checked, std::vector<size_t> &CheckedTaken)
{
    QSet<QString> seen = Present;
    for (const TZipEntry &e : Directory) {
        const QString key = entryKey(e.Name);
        const auto it = TakenIndex.constFind(key);
        if (it != TakenIndex.constEnd() && !seen.contains(key) && !TZipRead::IsFolderEntry(e)) {
            seen.insert(key);
            Checked.push_back(e);
            CheckedTaken.push_back(*it);
        }
    }
}

// What carryOverEntries did with the entries Zip took over unchanged (TZipWrite::TakenEntries).
struct TCarryResult {
    int Taken = 0;                          // copied as they were
    std::vector<size_t> Rebuild;            // indexes into TakenEntries: to compress anew
    QStringList Untrusted;                  // their names and why, for the log
};

// The entries of OldZip (in one file or split) that Zip lacks and that Keep accepts, and those
// Zip took over unchanged, copied into Zip as they are stored; taken entries are copied only
// when their data checks out, the others go to Result.Rebuild. False with Error when the kept
// ones cannot be carried over (the taken ones then all go to Result.Rebuild too).
bool carryOverEntries(TZipWrite &Zip, const QString &OldZip, const QByteArray &Password,
                      const std::function<bool(const QString &)> &Keep, TCarryResult &Result, QString &Error)
{
    const std::vector<TZipWrite::TTakenEntry> &taken = Zip.TakenEntries();
    QHash<QString, size_t> takenIndex;
    for (size_t i = 0; i < taken.size(); ++i)
        takenIndex.insert(taken[i].Key, i);
    std::vector<char> written(taken.size(), 0);
    const auto rebuildRest = [&] {
        for (size_t i = 0; i < taken.size(); ++i)
            if (!written[i])
                Result.Rebuild.push_back(i);
    };
    try {
        TZipRead old(OldZip, Password);
        old.ReadDirectory();
        const int segments = old.NumberOfSegments();
        TArchiveParts parts;
        if (!parts.open(OldZip, segments, Error)) {
            rebuildRest();
            return false;
        }
        QSet<QString> present;
        for (const TZipEntry &e : Zip.Directory())
            present.insert(entryKey(e.Name));
        std::vector<TZipEntry> checked;
        std::vector<size_t> checkedTaken;
        listTaken(old.Directory(), present, takenIndex, checked, checkedTaken);
        TTakenCheck check(OldZip, segments, checked, Zip.Encryption(), Zip.BufferSize());
        size_t nextChecked = 0;
        for (const TZipEntry &e : old.Directory()) {
            const QString key = entryKey(e.Name);
            if (key.isEmpty() || key.endsWith(u'/') || present.contains(key))
                continue;
            TZipEntry located = e;
            if (nextChecked < checked.size() && checked[nextChecked].Header.Offset == e.Header.Offset
                && checked[nextChecked].Header.Segment == e.Header.Segment && takenIndex.contains(key)) {
                const size_t index = checkedTaken[nextChecked];
                const TTakenCheck::TVerdict verdict = check.verdict(nextChecked++);
                QString why = verdict.Failure;
                located.Header.StoredCrc = verdict.StoredCrc;
                if (why.isEmpty() && parts.locate(located)) {
                    try {
                        Zip.AddRawEntry(parts.stream(), located, TZipWrite::TRawKey::Checked);
                        ++Result.Taken;
                    } catch (const EZipError &failed) {
                        if (Zip.ErrorFlag())
                            throw; // the new archive is no good any more
                        why = failed.SysErrorMsg();
                    }
                }
                if (!why.isEmpty()) {
                    Result.Untrusted << SafeFormat(QStringLiteral("\"%s\" (%s)"), {key, why});
                    Result.Rebuild.push_back(index);
                }
                written[index] = 1;
                present.insert(key);
                continue;
            }
            if (TZipRead::IsFolderEntry(e) || !Keep(key))
                continue;
            if (!parts.locate(located)) {
                Error = SafeFormat(QStringLiteral("a segment of \"%s\" is missing"), {key});
                rebuildRest();
                return false;
            }
            Zip.AddRawEntry(parts.stream(), located);
            present.insert(key);
        }
        rebuildRest();
        return true;
    } catch (const EZipError &e) {
        Error = e.SysErrorMsg().isEmpty() ? e.Message() : e.Message() + QStringLiteral(": ") + e.SysErrorMsg();
        rebuildRest();
        return false;
    }
}

std::vector<size_t> allTaken(const TZipWrite &Zip)
{
    std::vector<size_t> all(Zip.TakenEntries().size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    return all;
}

// The files whose entries could not be taken over after all are compressed anew, and counted as
// copied (the walk did not count them). False when one of them cannot be added: its last good
// copy is then in the previous archive only.
bool rebuildTaken(TBackupRunContext &Ctx, TZipWrite &Zip, const std::vector<size_t> &Indexes)
{
    bool all = true;
    for (const size_t i : Indexes) {
        const TZipWrite::TTakenEntry &t = Zip.TakenEntries()[i];
        try {
            int ratio = -1;
            Zip.AddFileFrom(t.SourceName, t.FilePath, t.FileData, ratio, t.Compress);
            ++Ctx.State.Counters.FilesCopied;
            Ctx.State.Counters.BytesCopied += t.FileData.FileSize;
        } catch (const EZipError &e) {
            Ctx.Log.WriteErrorToLog(QStringLiteral("B"), GetFileErrorMessage(e.ZipError(), t.SourceName, e.SysErrorMsg()));
            ++Ctx.State.Counters.ErrCount;
            all = false;
            if (Zip.ErrorFlag())
                break;
        }
    }
    return all;
}

void writeError(TArchiveStep &run, const QString &Text, int Code)
{
    run.Ctx.Log.WriteErrorToLog(QStringLiteral("B"), Text, Code);
}

void writeZipError(TArchiveStep &run, const QString &Text, const EZipError &e)
{
    run.Ctx.Log.WriteErrorToLog(QStringLiteral("B"), Text, e.Message(), e.SysErrorMsg());
}


// Frees the writer; a writer that did not complete removes its own temporary files.
void freeArchive(TArchiveStep &run)
{
    run.Waits().SetZipArchive(nullptr);
    delete run.Ctx.State.ZipArchive;
    run.Ctx.State.ZipArchive = nullptr;
}

// Writes the directory and verifies the archive (always when sources are changed afterwards).
// 0, the archive's error flag code, or the code of an EZipError (logged).
int completeArchive(TArchiveStep &run, const QString &ShownName, bool &Empty)
{
    TZipWrite *zip = run.Ctx.State.ZipArchive;
    Empty = false;
    if (zip->ErrorFlag())
        return ZipErrorFlagCode;
    try {
        zip->WriteDirectory();
        if (run.Ctx.Settings.Verify || !run.Ctx.State.PendingSourceActions.empty()) {
            run.Ctx.Ui.UpdatePrompt(ssZip, QString(), ShownName, 0);
            run.Ctx.Ui.SetAction(acZipVerify);
            zip->Verify();
            run.Ctx.Log.WriteToLog(TLogLevel::Long, QStringLiteral("      ") + SafeFormat(rsZipVerified, ShownName));
        }
        Empty = zip->IsEmpty();
    } catch (const EZipError &e) {
        writeZipError(run, SafeFormat(rsZipNotCreated, ShownName), e);
        return e.ZipError() != 0 ? e.ZipError() : ZipErrorFlagCode;
    }
    return 0;
}

void applyPendingSourceActions(TArchiveStep &run)
{
    ApplyPendingSourceActions(run.Ctx.State, run.Ctx.Log, run.Ctx.State.Counters);
}

FileIo &zipIo(TArchiveStep &run)
{
    return run.Archive.ZipIo ? *run.Archive.ZipIo : defaultFileIo();
}

QString withoutExt(const QString &Name)
{
    return RemoveExt(Name);
}

} // namespace

QString ZipRootDirName(const QString &SrcDir, const QString &DriveId, const QString &Drive,
                       const QString &EditorZipName, const QString &VolumeName, int BackupCount)
{
    QString name = GetLastDirName(SrcDir);
    if (name.isEmpty()) {
        name = GetDriveDirName(DriveId, Drive);
        while (name.endsWith(u'/'))
            name.chop(1);
    }
    const qsizetype dash = EditorZipName.indexOf(u'-');
    const QString suffix = dash < 0 ? QString() : EditorZipName.mid(dash);
    return AddExt(name + ExpandDestPlaceholders(suffix, VolumeName, BackupCount), QStringLiteral(".zip"), 0);
}

QString TempArchiveName(const QString &Folder)
{
    return uniqueTempName(JoinPath(Folder, QStringLiteral("KvTemp"))) + QStringLiteral(".zip");
}

// ---- switching a whole archive set ------------------------------------------------------------
//
// A split archive is several files whose last part names the others by number: no single rename
// can put a new set in the place of an old one. The switch therefore goes through a record:
//  1. the new set is complete under its side names (TempZip, its segments beside it);
//  2. the record ".<name>.kvswitch" beside the archive names the side set, its segment count and
//     the name the old parts go to (the security copy, or a side name of their own). It is
//     written to a temporary file, flushed and renamed into place: that one rename decides.
//     Before it the old set is the archive and the side set is a leftover; after it the new set
//     is, wherever its parts are at that moment;
//  3. every new part takes its place, the old one keeping a name of its own in the same step
//     (replaceFileAtomically: the archive's name never goes missing), the last part last; old
//     surplus segments follow the old set;
//  4. the old parts go (or stay, as the security copy) and the record goes.
// Each step looks at what is there before it acts (a new part still under its side name has not
// taken its place yet), so the steps after the record can be run again from any point: the next
// run does so first when a kill left a record (RecoverZipSwitch). A step that fails puts the
// parts already switched back (old in place, new under side names) and removes the record, so a
// failed rename leaves the old archive whole as well.

namespace {

constexpr char SwitchRecordSuffix[] = ".kvswitch";

struct TZipSwitch {
    QString Target;     // the archive's name (its last part)
    QString Side;       // the new set's last part, under its side name
    QString Old;        // where the old parts go
    int NewSegments = 0;
    bool KeepOld = false; // Old is the security copy: it stays
};

QString switchRecordName(const QString &Target)
{
    const QFileInfo fi(Target);
    return JoinPath(fi.absolutePath(), u'.' + fi.fileName() + QLatin1String(SwitchRecordSuffix));
}

// Names in the record are file names in the archive's folder (or, for a security copy in a
// folder of its own, a full path).
int writeSwitchRecord(FileIo &io, const TZipSwitch &Sw)
{
    const QByteArray text = (QStringLiteral("side=") + Sw.Side + u'\n' + QStringLiteral("old=") + Sw.Old + u'\n'
                             + QStringLiteral("segments=") + QString::number(Sw.NewSegments) + u'\n'
                             + QStringLiteral("keep=") + QString::number(Sw.KeepOld ? 1 : 0) + u'\n')
                                .toUtf8();
    ReplacingFile record(switchRecordName(Sw.Target), io);
    if (const int rc = record.open())
        return rc;
    if (const int rc = record.write(text.constData(), text.size()))
        return rc;
    return record.commit();
}

bool readSwitchRecord(const QString &Target, TZipSwitch &Sw)
{
    QFile file(switchRecordName(Target));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    Sw.Target = Target;
    bool segmentsRead = false;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq);
        const QString value = QString::fromUtf8(line.mid(eq + 1));
        if (key == "side")
            Sw.Side = value;
        else if (key == "old")
            Sw.Old = value;
        else if (key == "segments")
            Sw.NewSegments = value.toInt(&segmentsRead);
        else if (key == "keep")
            Sw.KeepOld = value == u'1';
    }
    // Only side names beside the archive are honoured: a record never moves other files.
    const QString folder = QFileInfo(Target).absolutePath();
    const auto beside = [&](const QString &Name) {
        return !Name.isEmpty() && QFileInfo(Name).absolutePath() == folder && IsTempName(QFileInfo(Name).fileName());
    };
    return segmentsRead && Sw.NewSegments >= 0 && beside(Sw.Side) && (beside(Sw.Old) || Sw.KeepOld) && !Sw.Old.isEmpty();
}

bool exists(const QString &Name)
{
    return QFileInfo::exists(Name) || QFileInfo(Name).isSymLink();
}

// The parts of a switch in their order: the new segments, the last part; Index -1 is the last part.
QString part(const QString &Name, int Index)
{
    return Index < 0 ? Name : ZipSegmentName(Name, Index);
}

// Puts the parts already switched back: the old part in its place again, the new one under its
// side name. Best effort: a record left behind finishes the switch at the next run instead.
bool rollBack(FileIo &io, const TZipSwitch &Sw)
{
    bool whole = true;
    for (int i = -1; i < Sw.NewSegments; ++i) {
        const QString target = part(Sw.Target, i);
        const QString old = part(Sw.Old, i);
        if (exists(part(Sw.Side, i)))
            continue; // never switched
        if (exists(old))
            whole = replaceFileAtomically(io, old, target, part(Sw.Side, i)) == 0 && whole;
        else if (exists(target))
            whole = io.rename(target, part(Sw.Side, i)) == 0 && whole; // a part the old set did not have
    }
    // Surplus old segments moved aside come back (each is under one of its two names).
    for (int i = Sw.NewSegments; i < 0xFFFF; ++i) {
        const bool inPlace = exists(part(Sw.Target, i));
        if (!inPlace && !exists(part(Sw.Old, i)))
            break;
        if (!inPlace)
            whole = io.rename(part(Sw.Old, i), part(Sw.Target, i)) == 0 && whole;
    }
    // Only a record that is gone lets the caller remove the new set's side parts.
    return whole && io.remove(switchRecordName(Sw.Target)) == 0;
}

// Steps 3 and 4 of the switch, from wherever they stand.
TArchiveSwitchError rollForward(FileIo &io, const TZipSwitch &Sw)
{
    const auto step = [&](int Index) -> TArchiveSwitchError {
        const QString side = part(Sw.Side, Index);
        if (!exists(side))
            return {}; // switched before
        const QString target = part(Sw.Target, Index);
        if (const int rc = replaceFileAtomically(io, side, target, part(Sw.Old, Index)))
            return {rc, side, target};
        return {};
    };
    for (int i = 0; i < Sw.NewSegments; ++i)
        if (TArchiveSwitchError e = step(i); e.Code != 0)
            return e;
    if (TArchiveSwitchError e = step(-1); e.Code != 0)
        return e;
    // Old segments beyond the new set's would be read as part of it: they follow the old set.
    // Each is under one of its two names: a step done before may have moved some.
    for (int i = Sw.NewSegments; i < 0xFFFF; ++i) {
        const bool inPlace = exists(part(Sw.Target, i));
        if (!inPlace && !exists(part(Sw.Old, i)))
            break;
        if (!inPlace)
            continue;
        if (const int rc = io.rename(part(Sw.Target, i), part(Sw.Old, i)))
            return {rc, part(Sw.Target, i), part(Sw.Old, i)};
    }
    if (!Sw.KeepOld) {
        // The highest first, the last part last: what a kill leaves is still one run of parts.
        int count = 0;
        while (count < 0xFFFF && exists(part(Sw.Old, count)))
            ++count;
        for (int i = count - 1; i >= -1; --i)
            (void)io.remove(part(Sw.Old, i));
    }
    (void)io.remove(switchRecordName(Sw.Target));
    return {};
}

} // namespace

bool RecoverZipSwitch(const QString &ZipFile, FileIo &io)
{
    TZipSwitch sw;
    if (!exists(switchRecordName(ZipFile)))
        return false;
    if (!readSwitchRecord(ZipFile, sw)) {
        // A record cut short was never committed (it is written aside and renamed whole).
        (void)io.remove(switchRecordName(ZipFile));
        return false;
    }
    if (rollForward(io, sw).Code != 0)
        (void)rollBack(io, sw);
    return true;
}

TArchiveSwitchError ReplaceZipArchive(const QString &Source, const QString &Target, FileIo &io, const QString &KeepAs)
{
    (void)RecoverZipSwitch(Target, io);
    TZipSwitch sw;
    sw.Target = Target;
    sw.Side = Source;
    sw.KeepOld = !KeepAs.isEmpty();
    sw.Old = sw.KeepOld ? KeepAs : uniqueTempNameKeepingExt(Target);
    try {
        sw.NewSegments = GetZipSegmentCount(Source);
        (void)GetZipSegmentCount(Target);
    } catch (const EZipError &) {
        return {ERROR_ACCESS_DENIED, Source, Target};
    }
    // An archive in one file over one in one file needs no record: one rename decides.
    if (sw.NewSegments == 0 && !exists(ZipSegmentName(Target, 0))) {
        if (const int rc = replaceFileAtomically(io, Source, Target, KeepAs))
            return {rc, Source, Target};
        return {};
    }
    if (const int rc = writeSwitchRecord(io, sw))
        return {rc, Source, switchRecordName(Target)};
    TArchiveSwitchError e = rollForward(io, sw);
    if (e.Code != 0)
        e.Pending = !rollBack(io, sw);
    return e;
}

bool TakesOverUnchanged(const TBackupTaskSettings &Settings)
{
    // Sources deleted after the backup go only once their entries were written by this run.
    return !Settings.DeleteFile && !Settings.BuFtp;
}

bool OpenLocalArchive(TArchiveStep &run, const QString &BaseFolder, const QString &ArchiveName)
{
    TBackupRunState &st = run.Ctx.State;
    run.Archive.ZipFile = AddPathDelimiter(st.BaseDir) + ArchiveName;
    run.Archive.TempZip = uniqueTempNameKeepingExt(run.Archive.ZipFile);
    (void)run.Ctx.FileOps.CreateBackupDirWithLog(st.BaseDir, false);
    // A switch a killed run left half done is finished before its side parts could look stale.
    (void)RecoverZipSwitch(run.Archive.ZipFile, zipIo(run));
    run.Ctx.FileOps.RemoveStaleTempFiles(st.BaseDir, st.StaleTempBefore);
    try {
        auto zip = std::make_unique<TZipWrite>(run.Archive.TempZip, BaseFolder, run.Ctx.Settings.MaxZipSize, st.ActPwd,
                                               RunAesKeyMode(run.Ctx.Settings, run.Ctx.State.ActPwd), run.Ctx.Settings.TaskBufferSize,
                                               zipIo(run));
        zip->SetTempDir(run.Ctx.Program.Environment->TempDir);
        zip->SetEncryptNames(run.Ctx.Settings.EncryptFilenames);
        // The copy queues the resets until the archive is in place (PendingSourceActions).
        zip->setResetArchiveBit(run.Ctx.Settings.NoArchive);
        if (TakesOverUnchanged(run.Ctx.Settings))
            zip->SetPrevious(run.Archive.ZipFile);
        st.ZipArchive = zip.release();
    } catch (const EZipError &e) {
        st.ZipFailed = true;
        run.Ctx.Log.WriteErrorToLog(QStringLiteral("B"), GetFileErrorMessage(e.ZipError(), run.Archive.TempZip), e.SysErrorMsg(),
                                QString());
        return false;
    }
    // Pause and cancel of the run reach the archive's workers; their progress feeds the
    // time-out watchdog.
    run.Waits().SetZipArchive(st.ZipArchive);
    run.Ctx.Ui.SetDestination(run.Archive.ZipFile + run.Plan.ModeLabel);
    return true;
}

void AbandonArchive(TArchiveStep &run)
{
    if (run.Ctx.State.ZipArchive == nullptr)
        return;
    freeArchive(run);
    run.Ctx.State.PendingSourceActions.clear();
}

void FinishZipRootDir(TArchiveStep &run)
{
    if (run.Ctx.State.ZipArchive == nullptr)
        return;
    if (RunStopped(run.Ctx.State, run.Ctx.Control)) {
        AbandonArchive(run);
        return;
    }
    const bool entriesKept = run.Ctx.State.ZipArchive->ErrorFlag()
                             || KeepPreviousEntries(run.Ctx, *run.Ctx.State.ZipArchive, run.Archive.ZipFile, run.Ctx.Settings.UseArch);
    bool empty = false;
    int code = completeArchive(run, run.Archive.ZipFile, empty);
    freeArchive(run);
    QString keepAs;
    if (code == 0 && !entriesKept)
        keepAs = KeepZipSecurityCopy(run, run.Archive.ZipFile, TKeepReason::EntriesNotKept);
    if (code == 0) {
        if (const TArchiveSwitchError e = ReplaceZipArchive(run.Archive.TempZip, run.Archive.ZipFile, zipIo(run), keepAs);
            e.Code != 0) {
            writeError(run, SafeFormat(rsErrorRenaming, rsFile.text(), e.From, e.To), e.Code);
            ++run.Ctx.State.Counters.ErrCount;
            run.Ctx.State.PendingSourceActions.clear();
            if (!e.Pending)
                (void)DeleteZipArchive(run.Archive.TempZip);
            return;
        }
    }
    if (code != 0) {
        (void)DeleteZipArchive(run.Archive.TempZip);
        writeError(run, SafeFormat(rsZipNotCreated, run.Archive.ZipFile), code & ~ZipErrorFlagCode);
        ++run.Ctx.State.Counters.ErrCount;
        run.Ctx.State.PendingSourceActions.clear();
        return;
    }
    applyPendingSourceActions(run);
}

void FinishOneZip(TArchiveStep &run)
{
    TBackupRunState &st = run.Ctx.State;
    const QString shown = withoutExt(run.Archive.TempZip);
    if (RunStopped(run.Ctx.State, run.Ctx.Control)) {
        if (st.ZipArchive != nullptr) {
            AbandonArchive(run);
            run.Ctx.Log.WriteErrorToLog(QStringLiteral("B"), SafeFormat(rsZipNotCreated, shown));
        }
        return;
    }
    if (st.ZipFailed)
        st.ErrorText = rsErrorWritingZip;
    bool empty = false;
    bool entriesKept = true;
    if (st.ZipArchive != nullptr) {
        if (!st.ZipFailed && !st.ZipArchive->ErrorFlag())
            entriesKept = KeepPreviousEntries(run.Ctx, *st.ZipArchive, run.Archive.ZipFile, run.Ctx.Settings.UseArch,
                                              st.KeptZipRoots);
        if (completeArchive(run, run.Archive.TempZip, empty) != 0)
            st.ErrorText = rsErrorWritingZip;
        freeArchive(run);
    } else if (!st.ZipFailed) {
        return;
    }
    if (!st.ErrorText.isEmpty()) {
        const int rc = DeleteZipArchive(run.Archive.TempZip);
        run.Ctx.Log.WriteErrorToLog(QStringLiteral("B"), SafeFormat(rsZipNotCreated, shown), rc);
        run.Ctx.State.PendingSourceActions.clear();
        return;
    }
    if (empty && run.Ctx.Settings.EmptyDirs) {
        (void)DeleteZipArchive(run.Archive.TempZip);
        return;
    }
    QString keepAs;
    if ((run.Ctx.Settings.BakFiles || !entriesKept) && QFileInfo::exists(run.Archive.ZipFile))
        keepAs = KeepZipSecurityCopy(run, run.Archive.ZipFile,
                                     entriesKept ? TKeepReason::Task : TKeepReason::EntriesNotKept);
    if (const TArchiveSwitchError e = ReplaceZipArchive(run.Archive.TempZip, run.Archive.ZipFile, zipIo(run), keepAs);
        e.Code != 0) {
        if (!e.Pending)
            (void)DeleteZipArchive(run.Archive.TempZip);
        writeError(run, SafeFormat(rsErrorRenaming, rsFile.text(), e.From, e.To), e.Code);
        ++st.Counters.ErrCount;
        run.Ctx.State.PendingSourceActions.clear();
        return;
    }
    applyPendingSourceActions(run);
}

bool KeepPreviousEntries(TBackupRunContext &Ctx, TZipWrite &Zip, const QString &OldZip, bool All,
                         const QStringList &Roots)
{
    const QStringList &failed = Zip.FailedFiles();
    const QStringList &unread = Ctx.State.UnreadSources;
    const bool taken = !Zip.TakenEntries().empty();
    if ((!All && failed.isEmpty() && Roots.isEmpty() && unread.isEmpty() && !taken) || !QFileInfo::exists(OldZip))
        return !taken || rebuildTaken(Ctx, Zip, allTaken(Zip));
    QSet<QString> failedKeys;
    for (const QString &name : failed)
        failedKeys.insert(entryKey(name));
    // Entry names of the folders Roots and of what the walk could not read, relative to the
    // archive's base folder: a folder's entries all stay, a file's its own.
    QStringList prefixes;
    const QString &base = Zip.BaseDir();
    for (const QString &root : Roots) {
        const QString dir = AddPathDelimiter(root);
        if (dir.startsWith(base))
            prefixes << dir.mid(base.size());
    }
    for (const QString &path : unread) {
        if (!path.startsWith(base))
            continue;
        if (path.endsWith(PathDelimiter))
            prefixes << path.mid(base.size());
        else
            failedKeys.insert(entryKey(path.mid(base.size())));
    }
    const auto keep = [&](const QString &Key) {
        if (All || failedKeys.contains(Key))
            return true;
        for (const QString &prefix : prefixes)
            if (Key.startsWith(prefix))
                return true;
        return false;
    };
    QString error;
    TCarryResult carried;
    const bool kept = carryOverEntries(Zip, OldZip, Ctx.State.ActPwd, keep, carried, error);
    for (const QString &entry : carried.Untrusted) {
        Ctx.Log.WriteErrorToLog(TLogLevel::Warning, QStringLiteral("B"), SafeFormat(rsEntryNotTrusted, entry));
        ++Ctx.State.Counters.WarnCount;
    }
    if (carried.Taken > 0)
        Ctx.Log.WriteToLog(TLogLevel::Long, QStringLiteral("   => ")
                                                + (carried.Taken == 1 ? rsOneEntryTakenOver.text()
                                                                      : SafeFormat(rsEntriesTakenOver, carried.Taken)));
    const bool rebuilt = rebuildTaken(Ctx, Zip, carried.Rebuild);
    if (kept)
        return rebuilt;
    Ctx.Log.WriteErrorToLog(TLogLevel::Warning, QStringLiteral("B"), SafeFormat(rsEntriesNotKept, OldZip, error));
    ++Ctx.State.Counters.WarnCount;
    return false;
}

QString KeepZipSecurityCopy(TArchiveStep &run, const QString &ZipFile, TKeepReason Why)
{
    return KeepZipSecurityCopy(run.Ctx, run.Now(), ZipFile, Why);
}

QString KeepZipSecurityCopy(TBackupRunContext &Ctx, TDateTime Now, const QString &ZipFile, TKeepReason Why)
{
    const TSecSettings &sec = Ctx.Settings.BakSec;
    QString folder = GetParentDir(ZipFile);
    if (sec.DirMode != sdNone) {
        folder = AddPathDelimiter(folder) + sec.DirPrefix + sec.DirSuffix;
        if (!Ctx.FileOps.CreateDirWithLog(folder, QStringLiteral("B"), true))
            return {};
    }
    const TDateTime limit = std::floor(Now) - 7.0 * sec.AgeInWeeks;
    const QString fileName = QFileInfo(ZipFile).fileName();
    const auto name = [&](int n) {
        QString suffix = u'.' + ExpandBakSuffix(sec.FileSuffix, *Ctx.Program.Environment);
        suffix.replace(u'#', IntToStrZero(n, 2));
        return AddPathDelimiter(folder) + InsertNameSuffix(fileName, suffix);
    };
    const int maxWaitTime = Ctx.Program.MaxWaitTime;
    const auto rename = [&](const QString &from, const QString &to) {
        if (const int rc = RenameZipArchive(from, to, maxWaitTime)) {
            Ctx.Log.WriteErrorToLog(QStringLiteral("B"), SafeFormat(rsErrorRenaming, rsFile.text(), from, to), rc);
            ++Ctx.State.Counters.ErrCount;
            return false;
        }
        return true;
    };
    // A copy kept because the new archive lacks entries of the old one may be the only readable
    // copy of files the run could not read (nor could the run before): the older copies move
    // up, none is deleted, whatever the task's history says.
    const bool needed = Why == TKeepReason::EntriesNotKept && !Ctx.Settings.BakFiles;
    int maxHist = sec.MaxHist;
    if (needed) {
        for (int n = 98; n >= 1; --n) {
            if (QFileInfo::exists(name(n))) {
                maxHist = std::max(maxHist, n + 1);
                break;
            }
        }
    }
    if (maxHist >= 2) {
        for (int n = maxHist; n >= 2; --n) {
            const QString older = name(n - 1);
            if (!QFileInfo::exists(older))
                continue;
            if (!needed && sec.AgeInWeeks > 0 && GetFileDateTime(older) <= limit && n > sec.MinHist) {
                (void)DeleteZipArchive(older);
                continue;
            }
            (void)DeleteZipArchive(name(n));
            (void)rename(older, name(n));
        }
        for (int n = maxHist + 1; n <= 99 && !needed; ++n)
            (void)DeleteZipArchive(name(n));
    }
    // The archive itself keeps its name until the new one replaces it (ReplaceZipArchive).
    (void)DeleteZipArchive(name(1));
    return name(1);
}

} // namespace kv
