/*
 * Holds what zip reading and writing share: the archive stream, the AES object, encrypted entry
 * names, stream copies and access to the files of a split archive. Copies run on a worker thread
 * while the calling thread waits for it. Names go through the archive's AES object, so a password
 * must be set first. The segment methods pass around a raw stream pointer that is either the
 * borrowed archive stream or a file opened here; ReleaseSegment tells them apart by comparing with
 * FStream.
 */
#include "copyengine/ZipBase.h"

#include "copyengine/ArchiveFiles.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/system/WinApiUtils.h"

#include <QBuffer>

namespace kv {

// Leaves FStream null until OpenArchiveStream is called. A buffer size of 0 or less becomes
// 524288, while 1 is kept. Only a pointer to io is stored, so io must outlive the archive.
TZip::TZip(DeferOpen, const QString &ZipName, const QByteArray &Password, int AKeyMode, int ABufSize,
           FileIo &io)
    : FBufferSize(ABufSize < 1 ? ZipDefaultBufferSize : ABufSize)
    , fZipTmpDir(GetTempDir())
    , ZName(ZipName)
    , m_io(&io)
{
    InitEncryption(Password, AKeyMode);
}

TZip::TZip(const QString &ZipName, const QByteArray &Password, int AKeyMode, int ABufSize, quint16 AMode,
           FileIo &io)
    : TZip(DeferOpen{}, ZipName, Password, AKeyMode, ABufSize, io)
{
    // The long path form serves only the open; ZName keeps the caller's form, and segment names
    // derive from it.
    OpenArchiveStream(MakeLongPathName(ZipName), AMode);
}

TZip::~TZip()
{
    CloseArchiveStream();
}

void TZip::OpenArchiveStream(const QString &FileName, quint16 AMode)
{
    // Closed first because the assignment below would otherwise open the new file while the old
    // one is still held. If that open throws, FStream stays null.
    CloseArchiveStream();
    FStream = std::make_unique<TZipStream>(FileName, AMode, *m_io);
}

void TZip::CloseArchiveStream()
{
    try {
        FStream.reset();
    } catch (...) {
    }
}

void TZip::InitEncryption(const QByteArray &Password, int AKeyMode)
{
    FEncryption.reset();
    FEncrypt = !Password.isEmpty();
    if (!FEncrypt)
        return;
    FEncryption = std::make_unique<TEncryption>(Password, AKeyMode, FBufferSize);
    // Read back from the object, not taken from AKeyMode, since a value outside 1..3 is replaced
    // by a choice based on the password's length.
    PkExtraCrypt.Mode = quint8(FEncryption->KeyMode());
    // A handler set before the password must be passed on here; SetOnProgress covers the opposite
    // order.
    if (FOnProgress)
        FEncryption->SetOnProgress(FOnProgress);
}

void TZip::SetOnProgress(TFileProgressEvent Event)
{
    FOnProgress = std::move(Event);
    if (FEncryption)
        FEncryption->SetOnProgress(FOnProgress);
}

qint64 TZip::FilePosition() const
{
    return FStream ? FStream->pos() : -1;
}

bool TZip::setFilePosition(qint64 Pos)
{
    return FStream && FStream->seek(Pos);
}

void TZip::DoProgress(TFileAction Action, qint64 Count, bool SpeedLimit)
{
    if (FOnProgress)
        FOnProgress(Action, Count, SpeedLimit);
}

bool TZip::WaitForZipWorker(WorkerThread &Worker, bool AskTimeout)
{
    // A bounded wait instead of a fixed sleep: a worker that finishes early (tiny entries) is
    // taken at once, and OnTimeout is still asked every 10 ms.
    for (;;) {
        if (Worker.waitFor(10))
            return true;
        // Done() is asked again because the worker may have finished while the handler ran. False
        // therefore means it was still running and its streams are still in use.
        if (AskTimeout && FOnTimeout && FOnTimeout())
            return Worker.Done();
    }
}

// ---- encrypted names ---------------------------------------------------------------------------

bool TZip::EncryptZipName(const QByteArray &Name, QByteArray &Block)
{
    Block.clear();
    if (Name.isEmpty() || !FEncryption)
        return false;
    QByteArray plain = MakeEncryptedNamePlaintext(Name);
    if (plain.isEmpty())
        return false; // no random filler to be had
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // The order is fixed: header, name encrypted in place, trailer. DecryptZipName reads the parts
    // back in the same order.
    if (!FEncryption->WriteHeader(&buffer))
        return false;
    FEncryption->EncryptBlock(plain.data(), plain.size());
    if (buffer.write(plain) != plain.size() || !FEncryption->WriteTrailer(&buffer))
        return false;
    // The block shares the entry's extra field (at most 0xFFFF bytes, local and central) with
    // its own subfield header, the AES block and a zip64 block (largest in the central record:
    // both sizes and the offset). A name that leaves no room for them is refused here, before
    // any record is written.
    constexpr qsizetype SubfieldHeader = 4;
    constexpr qsizetype Zip64BlockMax = SubfieldHeader + 3 * 8;
    // The fixed parts take 4 + 28 = 32 bytes, so the encrypted name and the AES block together may
    // use at most 65503.
    if (SubfieldHeader + out.size() + TPKExtraEncField::Size + Zip64BlockMax > 0xFFFF)
        return false;
    Block = out;
    return true;
}

bool TZip::DecryptZipName(const QByteArray &Block, QByteArray &Name)
{
    if (!FEncryption)
        return false;
    const qsizetype overhead = FEncryption->GetHeaderSize() + FEncryption->GetTrailerSize();
    // The 2 extra bytes are the length word, the least a plaintext can hold.
    if (Block.size() < overhead + 2)
        return false;
    QBuffer buffer;
    buffer.setData(Block);
    buffer.open(QIODevice::ReadOnly);
    if (!FEncryption->ReadHeader(&buffer))
        return false;
    // Stops short of the trailer, leaving the buffer positioned for ReadTrailer.
    QByteArray plain = buffer.read(Block.size() - overhead);
    FEncryption->DecryptBlock(plain.data(), plain.size());
    // Checked before parsing, so a name from a damaged block never reaches the caller.
    if (!FEncryption->ReadTrailer(&buffer))
        return false;
    auto name = ParseEncryptedNamePlaintext(plain);
    if (!name)
        return false;
    Name = *name;
    return true;
}

// ---- copies ------------------------------------------------------------------------------------

int TZip::CopyStream(QIODevice *Source, QIODevice *Dest, qint64 Length, bool SpeedLimit, QString &ErrMsg)
{
    TCopyStreamThread worker(Source, Dest, Length, false, SpeedLimit, FBufferSize, FPriority);
    worker.setOnProgress(FOnProgress);
    worker.setControl(m_control);
    worker.Start();
    // Without the timeout question this returns only once the worker is done, so the local worker
    // and the borrowed streams are not released under it.
    WaitForZipWorker(worker, false);
    ErrMsg = worker.SysErrorMsg();
    return worker.ErrorCode() & 0xFF;
}

int TZip::CopyToZip(TZip &AZip, qint64 SLength, QString &ErrMsg)
{
    if (!FStream || !AZip.FStream) {
        ErrMsg.clear();
        return 4;
    }
    return CopyStream(FStream.get(), AZip.FStream.get(), SLength, false, ErrMsg);
}

// ---- segments ----------------------------------------------------------------------------------

QString TZip::SegmentFileName(int Seg) const
{
    // With FCurSeg 2, segments 0 and 1 get segment names, and 2 or higher gives the archive
    // itself.
    return Seg >= FCurSeg ? ZName : ZipSegmentName(ZName, Seg);
}

void TZip::ReleaseSegment(QIODevice *&Stream)
{
    if (Stream && Stream != FStream.get())
        delete Stream;
    Stream = nullptr;
}

int TZip::OpenSegment(int Seg, QIODevice *&Stream)
{
    // Stream is not touched here, so for the current segment the caller must already hold the
    // archive stream.
    if (Seg == FCurSeg)
        return 0;
    ReleaseSegment(Stream);
    try {
        Stream = new TZipStream(MakeLongPathName(SegmentFileName(Seg)), fmOpenRead | fmShareDenyWrite,
                                *m_io);
    } catch (const EInOutError &) {
        return 36;
    }
    return 0;
}

int TZip::NextSegment(int &Seg, QIODevice *&Stream)
{
    ReleaseSegment(Stream);
    // Seg advances even when the open fails, so after a 36 it names the segment that could not be
    // opened.
    ++Seg;
    if (Seg == FCurSeg) {
        Stream = FStream.get();
        if (!Stream || !Stream->seek(0))
            return 36;
        return 0;
    }
    try {
        Stream = new TZipStream(MakeLongPathName(SegmentFileName(Seg)), fmOpenRead | fmShareDenyWrite,
                                *m_io);
    } catch (const EInOutError &) {
        return 36;
    }
    return 0;
}

} // namespace kv
