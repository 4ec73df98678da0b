/*
 * Gives the copy and zip code three unbuffered Qt devices over the file layer, plus the error
 * texts and the exception that carry Windows codes. Bytes enter through QIODevice's read and
 * write, which end in the readData and writeData overrides here; those keep a code and return -1,
 * and the Write wrappers turn that into an exception. The destination writer must be opened,
 * filled, given its times and attributes, and then committed; anything else ends in Discard. The
 * zip stream has two modes: read-only streams serve small reads from a window and move the file
 * lazily, writable ones go straight to the file.
 */
#include "copyengine/ExtFileStreams.h"

#include "foundation/text/ExtSysUtils.h"
#include "platform/WinErrors.h"

#include <cstring>
#include <limits>

namespace kv {

// For $00070070 the high word is 7 and the low word $70 (112) has a system text, so 112 is looked
// up. When the low word has no text, the whole code is passed on unchanged.
QString SysErrorText(int Code)
{
    // A suite error kept with facility 7 (see the copy worker's SetSysError): the system text
    // belongs to its low word.
    if ((quint32(Code) >> 16) == 7 && !winErrorText(Code & 0xFFFF).isEmpty())
        Code &= 0xFFFF;
    return SafeFormat(QStringLiteral("System error: %s"), SystemErrorMessage(Code));
}

QString LastErrorText()
{
    return SysErrorText(lastWinError());
}

// m_what is built from m_message, so m_message must stay declared before it. Keeping the UTF-8
// bytes as a member keeps the pointer from what() valid as long as the exception lives.
EWriteFileStreamError::EWriteFileStreamError(int ECode)
    : FCode(ECode)
    , m_message(SysErrorText(ECode))
    , m_what(m_message.toUtf8())
{
}

// ---- ReadFileDevice -------------------------------------------------------------------------

ReadFileDevice::ReadFileDevice(const QString &FileName, FileIo &io, bool FollowLink)
    : m_file(FileName, fmOpenRead | fmShareDenyNone | fmRegularOnly | (FollowLink ? 0 : fmNoFollow), 0, io)
{
    // Without a QIODevice buffer the descriptor stands where pos() says, which CopyRangeFrom
    // relies on when the kernel reads from the descriptor.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

ReadFileDevice::~ReadFileDevice() = default;

qint64 ReadFileDevice::size() const
{
    return m_file.Size();
}

bool ReadFileDevice::seek(qint64 pos)
{
    // The file moves first, so a failed seek leaves the device's own position unchanged.
    if (m_file.Seek(pos) != pos) {
        m_lastError = ERROR_INVALID_PARAMETER;
        return false;
    }
    return QIODevice::seek(pos);
}

qint64 ReadFileDevice::readData(char *data, qint64 maxSize)
{
    qint64 done = 0;
    // A failure drops the bytes already read and reports -1; at the end of the file the result is
    // 0 or a short count with no error.
    if (const int err = m_file.ReadFully(data, maxSize, done)) {
        m_lastError = err;
        return -1;
    }
    return done;
}

qint64 ReadFileDevice::writeData(const char *, qint64)
{
    return -1;
}

// ---- TWriteFileStream -----------------------------------------------------------------------

TWriteFileStream::TWriteFileStream(const QString &AFileName, bool Overwrite, quint32 WriteMode, quint16, FileIo &io,
                                   ReplacingFile::NewFile NewFile, quint32 MaxPermissions, bool TargetMissing,
                                   const TOpenFolder *Folder)
    // A new copy need not wait for the disk unless the caller asked for write-through (before a
    // verification pass); a replaced one always does, so a crash cannot cost the old copy.
    : m_file(AFileName, io,
             (WriteMode & FILE_FLAG_WRITE_THROUGH) ? ReplacingFile::Flush::Always : ReplacingFile::Flush::WhenReplacing,
             NewFile)
    , m_io(io)
    , m_overwrite(Overwrite)
    , m_writeThrough(WriteMode & FILE_FLAG_WRITE_THROUGH)
{
    m_file.limitPermissions(MaxPermissions);
    if (TargetMissing)
        m_file.assumeMissing();
    if (Folder && Folder->isOpen())
        m_file.setFolder(Folder->fd(), Folder->path());
    // Without Overwrite the look that finds the target refuses an existing one.
    int err = m_file.open(Overwrite ? ReplacingFile::Existing::Replace : ReplacingFile::Existing::Keep);
    if (err == ERROR_ALREADY_EXISTS && !Overwrite)
        err = ERROR_FILE_EXISTS;
    // A throw from here skips ~TWriteFileStream, so cleaning up is left to the destructor of
    // m_file.
    if (err)
        throw EWriteFileStreamError(err);
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

TWriteFileStream::~TWriteFileStream()
{
    Discard();
}

qint64 TWriteFileStream::Write(const void *Buffer, qint64 Count)
{
    if (Count <= 0)
        return 0;
    // ERROR_GEN_FAILURE covers a refusal by QIODevice itself, such as a write after Commit()
    // closed the device, where m_file may hold no code.
    if (write(static_cast<const char *>(Buffer), Count) != Count)
        throw EWriteFileStreamError(m_file.error() ? m_file.error() : ERROR_GEN_FAILURE);
    return Count;
}

int TWriteFileStream::CopyRangeFrom(ReadFileDevice &Source, qint64 Count, qint64 &Done)
{
    Done = 0;
    if (const int err = LastError())
        return err;
    if (m_file.handle() < 0 || Source.m_file.Handle() < 0)
        return ERROR_NOT_SUPPORTED;
    const int err = m_io.copyRange(Source.m_file.Handle(), m_file.handle(), Count, Done);
    if (err) {
        // Neither device position has changed yet, and Done = 0 tells the caller to go on from the
        // same place.
        Done = 0;
        return err;
    }
    // These bytes bypass writeData, so the count behind size() is raised here.
    m_written += Done;
    // The descriptors moved on; the devices' own positions follow (no seek of the files).
    Source.QIODevice::seek(Source.pos() + Done);
    QIODevice::seek(pos() + Done);
    return 0;
}

int TWriteFileStream::Flush()
{
    if (m_file.error())
        return m_file.error();
    if (m_file.handle() < 0)
        return ERROR_INVALID_HANDLE;
    return m_io.sync(m_file.handle());
}

int TWriteFileStream::SetTimes(FILETIME LastAccess, FILETIME LastWrite)
{
    if (m_file.handle() < 0)
        return ERROR_INVALID_HANDLE;
    return m_io.setTimes(m_file.handle(), LastAccess, LastWrite);
}

int TWriteFileStream::Commit()
{
    // The data must reach the disk before the rename makes it visible. A failed flush returns with
    // the target untouched and the temporary file still held, for Discard to remove.
    if (m_writeThrough && !IsDirect()) {
        if (const int err = Flush())
            return err;
    }
    // Without Overwrite the kernel decides in the rename itself, so a target created after the
    // check at creation is kept as well.
    int err = m_file.commit(m_overwrite ? ReplacingFile::Existing::Replace : ReplacingFile::Existing::Keep);
    if (err == ERROR_ALREADY_EXISTS && !m_overwrite)
        err = ERROR_FILE_EXISTS;
    QIODevice::close();
    return err;
}

void TWriteFileStream::Discard()
{
    m_file.discard();
    if (isOpen())
        QIODevice::close();
}

QString TWriteFileStream::WrittenName() const
{
    // With descriptor 7 this gives /proc/self/fd/7, a name that works only in this process and
    // while the descriptor is open.
    if (m_file.unnamed())
        return QStringLiteral("/proc/self/fd/") + QString::number(m_file.handle());
    return IsDirect() ? m_file.target() : m_file.tempName();
}

int TWriteFileStream::SetAttributes(quint32 Attr)
{
    if (m_file.handle() < 0)
        return ERROR_INVALID_HANDLE;
    return m_file.setAttributes(Attr, false);
}

qint64 TWriteFileStream::readData(char *, qint64)
{
    return -1;
}

qint64 TWriteFileStream::writeData(const char *data, qint64 maxSize)
{
    if (m_file.write(data, maxSize) != 0)
        return -1;
    m_written += maxSize;
    return maxSize;
}

// ---- TZipStream -----------------------------------------------------------------------------

TZipStream::TZipStream(const QString &AFileName, quint16 Mode, FileIo &io)
    : m_file(AFileName, Mode, 0, io)
{
    QIODevice::OpenMode mode = QIODevice::Unbuffered;
    // Creation is tested before the two low access bits. The choice also decides readsAhead():
    // ReadWrite includes the WriteOnly bit, so both writable modes do without the window.
    if (Mode == fmCreate || (Mode & 0xFF00) == fmCreate || (Mode & 3) == fmOpenReadWrite)
        mode |= QIODevice::ReadWrite;
    else if ((Mode & 3) == fmOpenWrite)
        mode |= QIODevice::WriteOnly;
    else
        mode |= QIODevice::ReadOnly;
    QIODevice::open(mode);
}

TZipStream::~TZipStream() = default;

qint64 TZipStream::Write(const void *Buffer, qint64 Count)
{
    // Only -1 throws. A disk that fills part way gives a short count, which the caller must
    // compare with Count.
    const qint64 n = write(static_cast<const char *>(Buffer), Count);
    if (n < 0)
        throw EWriteFileStreamError(m_lastError ? m_lastError : ERROR_GEN_FAILURE);
    return n;
}

qint64 TZipStream::size() const
{
    // An archive being read is not written meanwhile (it is opened denying writes).
    if (!readsAhead())
        return m_file.Size();
    if (m_size < 0)
        m_size = m_file.Size();
    return m_size;
}

bool TZipStream::seek(qint64 pos)
{
    if (readsAhead()) {
        if (pos < 0) {
            m_lastError = ERROR_INVALID_PARAMETER;
            return false;
        }
        // The file follows when it is read next.
        m_pos = pos;
        return QIODevice::seek(pos);
    }
    if (m_file.Seek(pos) != pos) {
        m_lastError = ERROR_INVALID_PARAMETER;
        return false;
    }
    m_pos = pos;
    return QIODevice::seek(pos);
}

bool TZipStream::moveFileTo(qint64 pos)
{
    // After a failed read m_filePos is -1, which matches no valid position and so forces a real
    // seek.
    if (m_filePos == pos)
        return true;
    if (m_file.Seek(pos) != pos) {
        m_lastError = ERROR_INVALID_PARAMETER;
        return false;
    }
    m_filePos = pos;
    return true;
}

qint64 TZipStream::readData(char *data, qint64 maxSize)
{
    qint64 done = 0;
    if (!readsAhead()) {
        if (const int err = m_file.ReadFully(data, maxSize, done)) {
            m_lastError = err;
            return -1;
        }
        m_pos += done;
        return done;
    }
    // Example: the window holds 65536 bytes from offset 1000 and 1000 bytes are wanted at 66000.
    // It ends at 66536, so 536 are copied and the other 464 come from the file.
    const auto fromWindow = [&] {
        if (m_pos < m_aheadStart || m_pos >= m_aheadStart + m_aheadLength)
            return;
        const qint64 n = std::min(maxSize - done, m_aheadStart + m_aheadLength - m_pos);
        std::memcpy(data + done, m_ahead.get() + (m_pos - m_aheadStart), size_t(n));
        done += n;
        m_pos += n;
    };
    fromWindow();
    if (done == maxSize)
        return done;
    // Bytes already taken from the window have advanced m_pos, so they are returned as a short
    // read instead of being lost behind a -1.
    if (!moveFileTo(m_pos))
        return done > 0 ? done : -1;
    qint64 got = 0;
    int err = 0;
    // From 32768 missing bytes on, the window is bypassed. It stays valid, since its buffer and
    // offsets are not touched.
    if (maxSize - done >= ReadAhead / 2) {
        // Large reads go straight to the caller's buffer.
        err = m_file.ReadFully(data + done, maxSize - done, got);
        if (!err) {
            done += got;
            m_pos += got;
            m_filePos = m_pos;
        }
    } else {
        if (!m_ahead)
            m_ahead.reset(new char[size_t(ReadAhead)]);
        // The read overwrites the buffer, so the window is emptied first; after a failure no stale
        // bytes can be served from it.
        m_aheadLength = 0;
        err = m_file.ReadFully(m_ahead.get(), ReadAhead, got);
        if (!err) {
            m_aheadStart = m_pos;
            m_aheadLength = got;
            m_filePos = m_pos + got;
            fromWindow();
        }
    }
    if (err) {
        m_filePos = -1;  // unknown after a failed read
        m_lastError = err;
        return done > 0 ? done : -1;
    }
    return done;
}

qint64 TZipStream::writeData(const char *data, qint64 maxSize)
{
    qint64 done = 0;
    while (done < maxSize) {
        // The file's Write takes an int count, so 3221225472 bytes go out as 2147483647 and then
        // 1073741825.
        const int chunk = int(std::min<qint64>(maxSize - done, std::numeric_limits<int>::max()));
        int written = 0;
        if (const int err = m_file.Write(data + done, chunk, written)) {
            m_lastError = err;
            return -1;
        }
        // No progress without an error counts as a full disk, which also keeps the loop from
        // running forever.
        if (written <= 0) {
            m_lastError = ERROR_DISK_FULL;
            return done > 0 ? done : -1;
        }
        done += written;
    }
    m_pos += done;
    return done;
}

} // namespace kv
