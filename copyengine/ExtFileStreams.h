#pragma once
// The file devices of the copy workers and the zip classes: a reader over the file seam, the
// destination writer that only ever writes to a temporary file beside its target, and the zip
// file stream. All are unbuffered QIODevices, so the AES and deflate streams stack on them.
//
// Failed writes carry the Windows error code (EWriteFileStreamError, or lastError() where a
// QIODevice caller only sees -1), so that a full disk (112) is told apart from other failures.
#include "foundation/files/FileIo.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/OpenFolder.h"

#include <QIODevice>
#include <QString>

#include <exception>
#include <memory>

namespace kv {

// CreateFileW flags the destination is opened with (NoWriteCache of the copy worker).
inline constexpr quint32 FILE_FLAG_WRITE_THROUGH = 0x80000000;
inline constexpr quint32 FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;

// "System error: %s" with the system text of Code (SystemErrorMessage). A code of the form
// $0007xxxx (a suite error stored with its facility) is looked up by its low word.
[[nodiscard]] QString SysErrorText(int Code);
// SysErrorText of the last system error of this thread.
[[nodiscard]] QString LastErrorText();

// A write to a destination failed; ErrorCode() is the Windows error code (112 = disk full).
// The message is SysErrorText(code).
class EWriteFileStreamError : public std::exception
{
public:
    explicit EWriteFileStreamError(int ECode);
    [[nodiscard]] int ErrorCode() const { return FCode; }
    [[nodiscard]] const QString &Message() const { return m_message; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

private:
    int FCode;
    QString m_message;
    QByteArray m_what;
};

// A regular file opened for reading through the file seam. read() fills the buffer unless the
// file ends (short reads of FUSE or NFS are continued). Throws EExtFileStreamError when the
// file cannot be opened (without FollowLink also when FileName is a symbolic link, with
// ERROR_CANT_RESOLVE_FILENAME), and at once, without waiting for a writer, when it is a pipe,
// a socket or a device (ERROR_NOT_SUPPORTED): reading such a file may never end. lastError() holds the Windows code of the last failed read or
// seek.
class ReadFileDevice : public QIODevice
{
public:
    explicit ReadFileDevice(const QString &FileName, FileIo &io = defaultFileIo(), bool FollowLink = true);
    ~ReadFileDevice() override;

    [[nodiscard]] bool isSequential() const override { return false; }
    [[nodiscard]] qint64 size() const override;
    bool seek(qint64 pos) override;
    [[nodiscard]] int lastError() const { return m_lastError; }
    [[nodiscard]] const QString &fileName() const { return m_file.FileName(); }
    [[nodiscard]] int handle() const { return m_file.Handle(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    friend class TWriteFileStream;  // CopyRangeFrom moves this file's position

    TExtFileStream m_file;
    int m_lastError = 0;
};

// The destination of a copy. The bytes go to a unique temporary file in the target's folder;
// Commit() renames it over the target, and destruction without Commit() removes only the
// temporary file, so a failed copy never harms an existing target. A device target (/dev/null,
// /dev/full) is written directly. Without Overwrite an existing target fails with
// ERROR_FILE_EXISTS (80), at creation and again at Commit(). Errors are sticky.
class TWriteFileStream : public QIODevice
{
public:
    // Throws EWriteFileStreamError when the temporary file cannot be created or the target
    // exists without Overwrite. WriteMode: FILE_FLAG_WRITE_THROUGH makes Commit() flush to
    // disk; ShareMode is accepted for the callers' sake (Linux has no share modes).
    // NewFile::Unnamed: a new target is written as an unnamed file (see ReplacingFile), for
    // callers that reach the written file only through this stream until Commit().
    // MaxPermissions: the most permission bits the file gets (see ReplacingFile::limitPermissions).
    // TargetMissing: the caller knows nothing is at the target's name (see
    // ReplacingFile::assumeMissing). Folder: the target's folder, held open by the caller while
    // the stream lives (see ReplacingFile::setFolder).
    TWriteFileStream(const QString &AFileName, bool Overwrite, quint32 WriteMode = FILE_FLAG_SEQUENTIAL_SCAN,
                     quint16 ShareMode = 0, FileIo &io = defaultFileIo(),
                     ReplacingFile::NewFile NewFile = ReplacingFile::NewFile::Named, quint32 MaxPermissions = 0777,
                     bool TargetMissing = false, const TOpenFolder *Folder = nullptr);
    ~TWriteFileStream() override;

    // Writes all Count bytes; throws EWriteFileStreamError on a failed write.
    qint64 Write(const void *Buffer, qint64 Count);
    // Appends up to Count bytes from the current position of Source inside the kernel, without
    // passing them through a buffer; both positions advance. Done = bytes moved (0 when Source
    // ended). Returns 0, or a code with nothing moved: ERROR_NOT_SUPPORTED when the kernel cannot
    // copy between the two files, else the failure of the call. No code is kept (the writer's
    // own sticky error is returned first): the caller goes on with read and Write, which tell
    // a read failure from a write failure and keep theirs.
    [[nodiscard]] int CopyRangeFrom(ReadFileDevice &Source, qint64 Count, qint64 &Done);
    // Pushes the written bytes to the disk. 0 or the Windows error code.
    [[nodiscard]] int Flush();
    // Last-access and last-write time of the temporary file, through its descriptor (a zero
    // FILETIME leaves that time alone). 0 or the Windows error code, which is not kept: a copy
    // whose times could not be set is still good to Commit(). Not for a device target.
    [[nodiscard]] int SetTimes(FILETIME LastAccess, FILETIME LastWrite);
    // The attribute word of the temporary file (see ReplacingFile::attributes()).
    [[nodiscard]] qint32 Attributes() const { return m_file.attributes(); }
    // Read-only and archive bits of the written file, through its descriptor (after SetTimes:
    // the archive marker records the final mtime). 0 or the Windows error code, not kept.
    [[nodiscard]] int SetAttributes(quint32 Attr);
    // Closes and renames the temporary file over the target. 0 or the Windows error code.
    [[nodiscard]] int Commit();
    // Closes and removes the temporary file (idempotent; nothing happens after Commit()).
    void Discard();

    [[nodiscard]] bool isSequential() const override { return false; }
    [[nodiscard]] qint64 size() const override { return m_written; }
    // Where the bytes are until Commit(): the temporary file, the target itself when that is
    // a device, or the descriptor's entry in /proc for an unnamed file.
    [[nodiscard]] QString WrittenName() const;
    [[nodiscard]] bool IsDirect() const { return m_file.direct(); }
    [[nodiscard]] const QString &Target() const { return m_file.target(); }
    [[nodiscard]] int LastError() const { return m_file.error(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    ReplacingFile m_file;
    FileIo &m_io;
    bool m_overwrite;
    bool m_writeThrough;
    qint64 m_written = 0;
};

// A file of the zip classes, opened with the modes of TExtFileStream (fmCreate truncates in
// place: the zip writer keeps its own temporary name). Write() throws EWriteFileStreamError on a
// failed write; the QIODevice interface reports -1 and keeps the code in lastError().
class TZipStream : public QIODevice
{
public:
    // Throws EExtFileStreamError when the file cannot be opened.
    TZipStream(const QString &AFileName, quint16 Mode, FileIo &io = defaultFileIo());
    ~TZipStream() override;

    qint64 Write(const void *Buffer, qint64 Count);
    // Pushes the written bytes to the disk, before the file is renamed into place. 0 or the
    // Windows error code.
    [[nodiscard]] int Flush() { return m_file.Flush(); }

    [[nodiscard]] bool isSequential() const override { return false; }
    [[nodiscard]] qint64 size() const override;
    bool seek(qint64 pos) override;
    [[nodiscard]] int LastError() const { return m_lastError; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    // Read-only streams read ahead: the many small reads of an entry (local header, name,
    // extra field, salt, data, authentication code) and of the entries after it come from one
    // system call, and a seek inside the window moves no file position.
    static constexpr qint64 ReadAhead = 64 * 1024;
    [[nodiscard]] bool readsAhead() const { return !(openMode() & QIODevice::WriteOnly); }
    [[nodiscard]] bool moveFileTo(qint64 pos);

    TExtFileStream m_file;
    int m_lastError = 0;
    qint64 m_pos = 0;          // the stream's position
    qint64 m_filePos = 0;      // the file's own position (read-only streams)
    mutable qint64 m_size = -1;  // read-only streams: the size, looked up once
    std::unique_ptr<char[]> m_ahead;
    qint64 m_aheadStart = 0;   // file offset of m_ahead[0]
    qint64 m_aheadLength = 0;  // valid bytes in m_ahead
};

} // namespace kv
