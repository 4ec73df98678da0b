#pragma once
// The restore of one plain file of a local backup as a job of the run's pool, and the target
// folders it writes into.
//
// A target folder is opened once, component by component from the destination root with
// O_NOFOLLOW, so a link inside the destination is never followed; every file of the folder is
// then created relative to that descriptor. The job opens its source relative to the backup
// folder's descriptor (O_NOFOLLOW), looks at it once (fstat), writes an unnamed file (O_TMPFILE;
// a ".kvtmp-" name where the file system has none) and sets owner, mode, access list, named
// streams (as the options ask) and times through the open descriptor. Only the complete file gets the target's name: linked in when the
// name is free, else renamed over it after a flush, which replaces a link at that name instead of
// writing through it. A failure or cancel removes only what the job made.
#include "copyengine/ExtFileTools.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

#include <sys/stat.h>

namespace kv {

// An open folder (closed with the last holder).
class TFolderHandle
{
public:
    // Made: the folder was made by the one who opened it (see made()).
    TFolderHandle(int Fd, QString Path, bool Made = false);
    ~TFolderHandle();
    TFolderHandle(const TFolderHandle &) = delete;
    TFolderHandle &operator=(const TFolderHandle &) = delete;

    [[nodiscard]] int fd() const { return m_fd; }
    [[nodiscard]] const QString &path() const { return m_path; }
    // New files in it inherit an access list (a default one of the folder), not the mode.
    [[nodiscard]] bool inheritsAcl() const { return m_inheritsAcl; }
    // Made by the TTargetFolders that opened it: it holds only what the run wrote there, so no
    // name in it needs a look before a file is written (no link or foreign file can be there;
    // the run makes its links after all files).
    [[nodiscard]] bool made() const { return m_made; }

private:
    int m_fd;
    QString m_path;
    bool m_inheritsAcl = false;
    bool m_made = false;
};
using TFolderHandlePtr = std::shared_ptr<const TFolderHandle>;

// The folders below one destination root, made where missing and opened without following a
// link below the root (the root itself is the user's choice and may be one). The open chain of
// the last folder is kept, so a list that goes folder by folder opens each folder once.
class TTargetFolders
{
public:
    explicit TTargetFolders(QString Root);

    // The folder APath (the root or a folder inside it), made when missing. Null when it lies
    // outside the root, a link or file stands on the way, or it cannot be made; AError receives
    // a Windows error code then (ERROR_ACCESS_DENIED for a link or a path outside the root).
    [[nodiscard]] TFolderHandlePtr open(const QString &APath, int &AError);

private:
    QString m_root;
    std::vector<TFolderHandlePtr> m_chain; // the root, then each folder of the last path opened
    QStringList m_names;                 // the names of m_chain[1..]
};

// The source folder of a run of files: the last one opened is kept.
class TSourceFolders
{
public:
    // The folder APath, opened for reading; null with AError set when it cannot be.
    [[nodiscard]] TFolderHandlePtr open(const QString &APath, int &AError);

private:
    TFolderHandlePtr m_last;
};

// What the job does with the file's metadata.
struct TRestoreCopyOptions {
    bool AllTimes = false;  // the access time too, not only the last write time
    int BufSize = DefaultCopyBufferSize;
    // Owner, mode and access list as stored; without them a new file takes what its folder gives
    // (the umask, or the folder's default access list) and only the read-only attribute (no
    // owner write bit) comes along.
    bool Permissions = true;
    bool Streams = false;  // the named streams (user extended attributes) as stored
};

// Restores a batch of files one after another on one thread of the pool (a hand-off per batch,
// not per file). Each file has its own result, with codes as TCopyThread's (ErrorType $1000): 0;
// 128 cancelled; 257 the target cannot be made; 258 the source cannot be opened or is no file;
// 260 read error or a source that shrank; 261 write error; 263 disk full; 270 source missing;
// 291 the file cannot be given its name; 518, 527, 531 and 549 warnings (read-only attribute,
// times, owner/mode/access list, named streams not set: the file is in place).
class TRestoreCopy : public WorkerThread
{
public:
    explicit TRestoreCopy(const TRestoreCopyOptions &AOptions);
    ~TRestoreCopy() override;

    // Adds a file (before the start).
    void Add(TFolderHandlePtr ASource, const QString &ASourceName, TFolderHandlePtr ATarget, const QString &ATargetName,
             qint64 ASize);
    [[nodiscard]] int Count() const { return int(m_items.size()); }
    // The sizes added so far.
    [[nodiscard]] qint64 Bytes() const { return m_bytes; }
    // The result of file I (final once Done).
    [[nodiscard]] int ErrorCode(int I) const { return m_items[size_t(I)].Error; }
    [[nodiscard]] QString SysErrorMsg(int I) const;

protected:
    void Execute() override;
    void HandleException(const QString &Message) override;

private:
    struct TItem {
        TFolderHandlePtr Source, Target;
        QByteArray SourceName, TargetName;
        int Error = 0;
        int SysError = 0;
        QString Message;  // an exception's text
    };
    [[nodiscard]] int restore(TItem &AItem);
    [[nodiscard]] int createTarget(TItem &AItem, mode_t AMode);
    [[nodiscard]] int copyData(TItem &AItem, qint64 Size);
    [[nodiscard]] int setMetadata(TItem &AItem, const struct stat &St);
    [[nodiscard]] int setPermissions(TItem &AItem, const struct stat &St);
    [[nodiscard]] int setReadOnly(TItem &AItem, const struct stat &St);
    [[nodiscard]] int commit(TItem &AItem);
    void discard(const TItem *AItem);
    static int fail(TItem &AItem, int Code, int WinError);

    TRestoreCopyOptions m_options;
    std::vector<TItem> m_items;
    qint64 m_bytes = 0;
    size_t m_current = 0;
    // The file in work.
    int m_in = -1, m_out = -1;
    bool m_unnamed = false;
    bool m_modeSet = false;  // created with its final mode
    QByteArray m_tempName;   // the named temporary file while it exists
};

} // namespace kv
