#pragma once
// A folder held open while a walk works in it: its entries are listed by kind from the
// directory listing, and its files are examined, opened and compared relative to it, so that a
// walk over many small files pays no path lookup and builds no path per file.
//
//   TOpenFolder copies(dir), refs(refDir);
//   copies.List(files, folders);                       // sorted, no entry examined
//   CompareFilesAt(refs, name, copies, name, ...);     // two opens, no existence checks
//
// Linux mapping: a symbolic link to a file is listed as a file (as the folder listing of the
// runs shows one); links to folders, dangling links and other entries are left out.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace kv {

class TOpenFolder
{
public:
    // Opens Dir (links followed); error() tells whether it failed.
    explicit TOpenFolder(const QString &Dir);
    ~TOpenFolder();
    TOpenFolder(const TOpenFolder &) = delete;
    TOpenFolder &operator=(const TOpenFolder &) = delete;

    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }
    // 0, or the Windows code of the failed open (ERROR_PATH_NOT_FOUND when Dir is missing).
    [[nodiscard]] int error() const { return m_error; }
    [[nodiscard]] const QString &path() const { return m_path; }
    // The folder's descriptor (-1 when not open), for calls relative to it while this object
    // lives.
    [[nodiscard]] int fd() const { return m_fd; }

    struct TEntry {
        QString Name;
        QByteArray Native;  // the name as the file system holds it
    };
    // The files (and links to files) and the folders (never links), each sorted by name; only a
    // link or an entry of unknown type is examined. 0, or the code of the failed listing.
    int List(std::vector<TEntry> &Files, std::vector<TEntry> &Folders) const;

    struct TFileStat {
        qint64 Size = 0;
        qint64 Time = 0;  // last write, seconds since 1970 (UTC)
    };
    // The file Native (links followed): false when it is gone or no file.
    bool StatFile(const QByteArray &Native, TFileStat &S) const;
    // The descriptor of the file Native opened for reading, or -1 with Error the Windows code.
    [[nodiscard]] int OpenFile(const QByteArray &Native, int &Error) const;

private:
    QString m_path;
    int m_fd = -1;
    int m_error = 0;
};

// Compares the file RefName in RefDir with its copy CopyName in CopyDir, whole, through the two
// buffers (of BufSize bytes each), with the codes of the compare workers: 270 reference
// missing, 258 / 770 reference / copy not opened, 260 / 772 reference / copy unreadable, 277
// sizes differ (found without reading when the sizes already tell), 286 contents differ.
// Size: the copy's size (also without a reference); SysError: the Windows code of a failed open
// or read. Stop is asked between blocks (true: 128).
struct TFileCompare {
    int Code = 0;
    qint64 Size = 0;
    int SysError = 0;
};
[[nodiscard]] TFileCompare CompareFilesAt(const TOpenFolder &RefDir, const QByteArray &RefName,
                                          const TOpenFolder &CopyDir, const QByteArray &CopyName, char *RefBuf,
                                          char *CopyBuf, qint64 BufSize,
                                          const std::function<bool()> &Stop = {});

} // namespace kv
