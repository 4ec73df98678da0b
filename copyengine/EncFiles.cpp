/*
 * Writes, reads, verifies and identifies ".enc" files, and tests a password against them or
 * against ".gze" files. ReadEncStreamHeader does the parsing for all the ".enc" readers here and
 * leaves the stream at the salt, where size calculation, password test and decryption take over.
 * EncryptFile writes in the order the readers rely on: own header, AES header, data, trailer. The
 * thread methods share FCrypting, whose key mode a file's header may change, and UTotal, which
 * EncryptFile counts up and VerifyEncFile uses for its progress.
 */
#include "copyengine/EncFiles.h"

#include "foundation/crypto/AesLib.h"
#include "foundation/files/DeviceIo.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileTimes.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/program/KvTexts.h"
#include "platform/WinErrors.h"

#include <QIODevice>
#include <QtEndian>

namespace kv {

// Expects the stream at its start. True with KeyMode 0 means that no key mode is recorded, as in a
// bare AES stream; the caller must then know it from elsewhere. A null stream, fewer than 4 bytes,
// a header cut short or an exception gives false.
bool ReadEncStreamHeader(QIODevice *Stream, quint8 &KeyMode, TEncHeader &Header)
{
    Header = TEncHeader{};
    KeyMode = 0;
    try {
        unsigned char raw[EncHeaderSize] = {};
        if (!Stream || readFully(Stream, raw, 4) != 4)
            return false;
        const quint32 first = qFromLittleEndian<quint32>(raw);
        if ((first & EncHeaderMagicMask) != EncHeaderMagic) {
            // No header: the whole file is a bare AES stream.
            return Stream->seek(0);
        }
        std::copy(raw, raw + 3, Header.Magic);
        Header.Flags = raw[3];
        // Bits 3 and 4 hold the key mode: 0x53 shifted right by 3 is 10, and its low two bits give
        // 2.
        KeyMode = (Header.Flags >> 3) & 3;
        // Bit 0 tells that time and attributes follow; without it the header ends after these 4
        // bytes and the salt comes next.
        if (Header.Flags & 1) {
            if (readFully(Stream, raw + 4, EncHeaderSize - 4) != EncHeaderSize - 4)
                return false;
            Header.UnixTime = qFromLittleEndian<quint32>(raw + 4);
            Header.Attr = qFromLittleEndian<quint16>(raw + 8);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Works out the plain size from the file size alone, as encryption does not change the length of
// the data. With a 4-byte header and key mode 3 the overhead is 4 + 16 + 2 + 10 = 32, so a file of
// 1032 bytes holds 1000. Without a key mode the salt length is unknown and the answer is false.
bool GetEncStreamInfo(QIODevice *Stream, TGzFileInfo &Info)
{
    quint8 keyMode = 0;
    TEncHeader header;
    if (!ReadEncStreamHeader(Stream, keyMode, header) || keyMode == 0)
        return false;
    // Salt of 8, 12 or 16 bytes, then the 2-byte verifier; the 10-byte code at the end.
    const qint64 overhead = Stream->pos() + 4 + 4 * qint64(keyMode) + 2 + 10;
    const qint64 plain = Stream->size() - overhead;
    if (plain < 0)
        return false;
    // Without the bit, time and attributes in Info stay as the caller set them.
    if (header.Flags & 1) {
        Info.UnixTime = header.UnixTime;
        Info.Attr = header.Attr;
    }
    Info.USize = plain;
    return true;
}

// An open that fails throws through to the caller here; only errors in reading the header come
// back as false.
bool GetEncFileInfo(const QString &FileName, TGzFileInfo &Info)
{
    ReadFileDevice file(MakeLongPathName(FileName));
    return GetEncStreamInfo(&file, Info);
}

bool IsOwnCopy(QIODevice *Stream, bool Gz, TGzFileInfo &Info)
{
    try {
        if (!Stream || !Stream->seek(0))
            return false;
        const bool own = Gz ? ReadGzStreamInfo(Stream, Info) && Info.OwnCopy : GetEncStreamInfo(Stream, Info);
        // The rewind stands first so that it also happens when the copy is not an own one; the
        // caller can then read the stream from its start.
        return Stream->seek(0) && own;
    } catch (const std::exception &) {
        return false;
    }
}

int TCopyThread::ReadEncHeader(QIODevice *Stream, TEncHeader &Header)
{
    quint8 keyMode = 0;
    if (!ReadEncStreamHeader(Stream, keyMode, Header))
        return ecHeaderRead;
    // The file's key mode overrides the one the object was set up with. A bare stream names none,
    // so the object keeps its own.
    if (keyMode != 0 && FCrypting)
        FCrypting->SetKeyMode(keyMode);
    return 0;
}

int TCopyThread::CheckEncHeader(QIODevice *Stream)
{
    TEncHeader header;
    return ReadEncHeader(Stream, header);
}

// The stream must stand at the salt. A TEncryption of its own is used, so no running job's key
// mode is disturbed. Fits rests on the 2-byte verifier: about one wrong password in 65536 passes
// as well, and the data itself is not checked.
TPasswordFit CheckAesPassword(QIODevice *Stream, int KeyMode, const QByteArray &Password)
{
    if (KeyMode < 1 || KeyMode > 3 || Password.isEmpty())
        return TPasswordFit::Unknown;
    // Salt of 8, 12 or 16 bytes and the 2-byte verifier must be there: a short file is no verdict.
    if (!Stream || Stream->size() - Stream->pos() < 4 + 4 * qint64(KeyMode) + 2)
        return TPasswordFit::Unknown;
    TEncryption crypt(Password, KeyMode, 65536);
    crypt.SetKeyMode(KeyMode);
    return crypt.ReadHeader(Stream) ? TPasswordFit::Fits : TPasswordFit::Wrong;
}

TPasswordFit CheckCopyPassword(const QString &FileName, const QByteArray &Password)
{
    try {
        ReadFileDevice file(MakeLongPathName(FileName));
        // Only the ending ".gze" selects the gzip header; a file of any other name is read as
        // ".enc".
        return CheckCopyPassword(&file, FileName.endsWith(QLatin1String(".gze"), Qt::CaseInsensitive), Password);
    } catch (const std::exception &) {
        return TPasswordFit::Unknown;
    }
}

TPasswordFit CheckCopyPassword(QIODevice *Stream, bool Gz, const QByteArray &Password)
{
    try {
        if (!Stream || !Stream->seek(0))
            return TPasswordFit::Unknown;
        if (Gz) {
            TGzHeader header;
            if (ReadGzHeaderEx(Stream, header) != 0)
                return TPasswordFit::Unknown;
            return CheckAesPassword(Stream, header.KeyMode, Password);
        }
        quint8 keyMode = 0;
        TEncHeader header;
        if (!ReadEncStreamHeader(Stream, keyMode, header))
            return TPasswordFit::Unknown;
        // A bare stream does not record its key mode, so it is derived from the password.
        return CheckAesPassword(Stream, keyMode ? keyMode : PwdKeyMode(QString::fromUtf8(Password)), Password);
    } catch (const std::exception &) {
        return TPasswordFit::Unknown;
    }
}

QByteArray MakeEncHeader(int KeyMode, FILETIME LastWrite, quint16 Attr)
{
    unsigned char header[EncHeaderSize];
    header[0] = 'N';
    header[1] = 'X';
    header[2] = 'E';
    // KeyMode must be 1 to 3, giving 0x4B, 0x53 or 0x5B; the final 1 announces the time and
    // attributes. A 4 would carry past the two bits and be read back as 0.
    header[3] = quint8(0x42 + 8 * KeyMode + 1);
    // The field holds unsigned 32-bit seconds: a time it cannot hold (before 1970, after 2106) is
    // stored as 0, "no time", and the restore takes the copy's own time instead of a wrong one.
    const qint64 unixTime = FileTimeToUnixTime(LastWrite);
    qToLittleEndian<quint32>(unixTime > 0 && unixTime <= 0xFFFFFFFFLL ? quint32(unixTime) : 0u, header + 4);
    qToLittleEndian<quint16>(Attr, header + 8);
    return QByteArray(reinterpret_cast<const char *>(header), EncHeaderSize);
}

int TCopyThread::EncryptFile()
{
    if (!FCrypting)
        return ecEncrypt;
    int code = OpenStreams();
    if (code) {
        ReleaseStreams();
        return code;
    }
    DoProgress(acEncrypt, -SourceFileData.FileSize, false);

    quint16 attr = quint16(SourceFileData.FileAttr & 0xFFFF);
    // The archive bit is kept out of the header too, so a restore does not bring it back: 0x21 is
    // stored as 0x01.
    if (FResetArchive)
        attr &= quint16(~FILE_ATTRIBUTE_ARCHIVE);
    const QByteArray header = MakeEncHeader(FCrypting->KeyMode(), SourceFileData.TimeStamps.LastWriteTime, attr);
    TWriteFileStream *writer = destWriter();
    try {
        writer->Write(header.constData(), header.size());
    } catch (const EWriteFileStreamError &e) {
        FSysErrMsg = e.Message();
        code = ecWrite;
    }
    // Salt and verifier must follow the own header directly, as GetEncStreamInfo and the
    // decryption expect them there.
    if (!code && !FCrypting->WriteHeader(sDest.get()))
        code = ecEncrypt;

    if (!code) {
        qint64 n = 0;
        // Runs at least once, so an empty source makes one read of 0 bytes. A short read ends the
        // loop; a source of exactly two buffers therefore needs a third read, which returns 0.
        do {
            waitAtGate();
            n = sSource->read(FBuffer, FBufSize);
            if (n < 0) {
                if (auto *r = dynamic_cast<ReadFileDevice *>(sSource.get()))
                    FSysError = quint32(r->lastError());
                code = ecRead;
                break;
            }
            UTotal += n;
            DoProgress(acEncrypt, UTotal, true);
            // Encrypts in place: from here on the buffer holds what is to be written, no longer
            // the source's data.
            FCrypting->EncryptBlock(FBuffer, n);
            code = writeBlock(sDest.get(), FBuffer, n, ecEncrypt);
            if (!code && isCancelled())
                code = ecUserBreak;
        } while (n == FBufSize && !code);
    }
    // The trailer closes the data, so it is written only after the last block went out without an
    // error or a cancel.
    if (!code && !FCrypting->WriteTrailer(sDest.get()))
        code = writer->LastError() == ERROR_DISK_FULL ? ecDiskFull : ecEncrypt;
    // A source that changed its size while it was read is not the file the header describes.
    if (!code && SourceFileData.FileSize != UTotal)
        code = ecRead;
    // A full disk is reported as such whichever write met it (a header, a block, the trailer):
    // the run ends on it as on any other full destination.
    if (code && code != ecUserBreak && writer && writer->LastError() == ERROR_DISK_FULL)
        code = ecDiskFull;
    if (code) {
        ReleaseStreams();
        return code;
    }
    return FinishCopy(FCopyStorage, FCopyAltStreams, FCopyAcl);
}

// Decrypts the finished copy with no output stream: the verdict comes from the decryption alone,
// and the source is not read again. Any failure of it counts as ecVerify, not ecDecrypt.
int TCopyThread::VerifyEncFile()
{
    if (!FCrypting)
        return ecVerify;
    const KeyModeScope keyMode(FCrypting);
    int code = OpenVerifyStream(destDataName());
    if (code)
        return code;
    DoProgress(acVerify, -UTotal, false);
    code = CheckEncHeader(sDest.get());
    if (!code) {
        const qint64 length = sDest->size() - sDest->pos();
        switch (FCrypting->DecryptStreamEx(sDest.get(), nullptr, length, true, [this] { return IsUserBreak(); })) {
        case orOk: break;
        case orUserBreak: code = ecUserBreak; break;
        case orError: code = ecVerify; break;
        }
    }
    sDest.reset();
    return code;
}

int TCopyThread::DecryptFile()
{
    if (!FCrypting)
        return ecDecrypt;
    // Opened before ReadEncHeader, which may change the key mode of FCrypting.
    const KeyModeScope keyMode(FCrypting);
    int code = OpenStreams();
    if (code) {
        ReleaseStreams();
        return code;
    }
    DoProgress(acDecrypt, -SourceFileData.FileSize, false);
    TEncHeader header;
    code = ReadEncHeader(sSource.get(), header);
    if (!code) {
        const qint64 length = sSource->size() - sSource->pos();
        switch (FCrypting->DecryptStreamEx(sSource.get(), sDest.get(), length, true, [this] { return IsUserBreak(); })) {
        case orOk: break;
        case orUserBreak: code = ecUserBreak; break;
        case orError: {
            // A full or failing destination is no decryption failure: say which it was.
            const int err = destWriter() ? destWriter()->LastError() : 0;
            if (err) {
                FSysErrMsg = SysErrorText(err);
                code = err == ERROR_DISK_FULL ? ecDiskFull : ecWrite;
            } else {
                code = ecDecrypt;
            }
            break;
        }
        }
    }
    if (code) {
        ReleaseStreams();
        return code;
    }
    // Only the last write time can come from the header; the other times are those of the
    // encrypted file. A stored 0 means no time and leaves that one as well.
    TFileTimestamps times = SourceFileData.TimeStamps;
    if (header.UnixTime != 0)
        times.LastWriteTime = UnixTimeToFileTime(header.UnixTime);
    // 0xFFFF stands for no attributes in the header; the encrypted file's own low 16 bits are used
    // then.
    const quint16 attr = header.Attr != 0xFFFF ? header.Attr : quint16(SourceFileData.FileAttr & 0xFFFF);
    return FinishCopyEx(false, FCopyAltStreams, FCopyAcl, times, attr);
}

// ---- TDecryptThread -------------------------------------------------------------------------

TDecryptThread::TDecryptThread(const QString &ASourceName, const QString &ADestName, TEncryption *AEncryption,
                               bool ASuspend, int ABufSize, TThreadPriority APriority)
    : TCopyThread(ASourceName, ADestName, ASuspend, ABufSize, APriority)
{
    // Without an encryption object the thread is a plain copy: Execute goes to CopyFile, and the
    // error type stays as the base set it.
    if (AEncryption) {
        setEncryption(AEncryption);
        setErrorType(foDecrypt);
    }
}

void TDecryptThread::Execute()
{
    EndCopy(FCrypting ? DecryptFile() : CopyFile());
}

} // namespace kv
