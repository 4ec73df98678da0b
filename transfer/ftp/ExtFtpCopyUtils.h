#pragma once
// The FTP transfer workers: one job per file, on the copy engine's worker model (JobWorker,
// TRunControl, WaitForWorker), with the connection's Flush and Fill in place of the local file
// on one side.
//   TWriteFtpThread    uploads a local file plain, as ".gz"/".gze", ".enc" or one-entry zip;
//                      optionally reads the upload back and compares
//   TReadFtpThread     downloads a server file and unpacks or decrypts it into a local file
//   TCompareFtpThread  downloads a server file, unpacks or decrypts it and compares it with a
//                      local file
// Packed data up to its threshold stays in memory, more goes to unique temporary files
// ("gzip-XXXXXX.tmp", "zip-", "encrypt-", "unzip-", "compare-") in the connection's TempDir,
// removed when the step ends: parallel runs never share one. Thresholds: uploads and plain or
// encrypted downloads and comparisons 50 MiB, packed downloads and comparisons 1 MiB.
//
// Result codes (ErrorType added by EndCopy: upload zip $4000, gzip $2000, encrypted $5000,
// plain $1000; download and compare zip $4000, gzip $3000, else $1000): 0, 128 cancelled, 257
// no destination name or the local or a temporary file cannot be created, 258 source not
// openable, 260 source not completely read, 261 ".enc" header not written, 265 corrupt gzip
// data, 266/267 encryption/decryption failed, 270 source (compare: local file) missing,
// 277/286/772 from the comparison, 280-285 from Flush and Fill, and the stream routines' own
// codes (4, 8, 263 ...).
//
// The connection is used by one job at a time; the job hooks its OnWork from construction to
// destruction (a pooled upload: while it holds its session). A cancel of the job alone does not
// interrupt a running transfer (it ends normally or by its time-out); no retry follows, and the
// job reports 128. A stop of the run interrupts the connection (TExtFtp::Interrupt, its
// sessions too), which ends the transfer at once.
#include "copyengine/CompareThreads.h"
#include "copyengine/EncFiles.h"
#include "copyengine/GzipFiles.h"
#include "transfer/ftp/ExtFtp.h"

#include <memory>
#include <mutex>

namespace kv {

// Packed or encrypted data of more than this stays out of memory on uploads (and plain or
// encrypted downloads and comparisons).
inline constexpr qint64 FtpMemoryLimit = 52428800;
// The same for packed downloads and comparisons, and for a read-back of an upload.
inline constexpr qint64 FtpPackedMemoryLimit = 1048576;

// The connection's OnWork hooked to a job for the job's lifetime.
class FtpWorkHook
{
public:
    // Ftp null: nothing is hooked until attach.
    FtpWorkHook(TExtFtp *Ftp, FtpClient::WorkHandler Handler);
    ~FtpWorkHook();
    FtpWorkHook(const FtpWorkHook &) = delete;
    FtpWorkHook &operator=(const FtpWorkHook &) = delete;
    void attach(TExtFtp *Ftp, FtpClient::WorkHandler Handler);
    // Unhooks now (the connection goes to another job).
    void release();

private:
    TExtFtp *m_ftp;
};

class TFtpSessions;

class TWriteFtpThread : public TGZipThread
{
public:
    // ADestName is the name on the server in its current folder; ADestDir the server folder to
    // return to when the connection must be made again. Takes coCompress, coZipCompress and
    // coVerify from AOptions.
    TWriteFtpThread(TExtFtp *AFtp, const QString &ASourceName, const QString &ADestDir, const QString &ADestName,
                    TEncryption *AEncryption, TCopyOptions AOptions, bool ASuspend, int ABufSize,
                    TThreadPriority APriority = tpNormal);
    // A pooled upload on a session of its own: taken from Sessions in ADestDir when the job
    // starts (waiting while every session the set has is busy) and given back once the upload
    // and its read-back are done, so a job given up keeps its session until its blocked call
    // returns. coVerify reads back what was sent. None to be had: NoSession(), ErrorCode 282,
    // nothing sent.
    TWriteFtpThread(std::shared_ptr<TFtpSessions> Sessions, const QString &ASourceName, const QString &ADestDir,
                    const QString &ADestName, TEncryption *AEncryption, TCopyOptions AOptions, bool ASuspend,
                    int ABufSize, TThreadPriority APriority = tpNormal);
    void CancelThread() override;
    // Pooled: no session could be had (final once Done).
    [[nodiscard]] bool NoSession() const { return m_noSession; }
    // Pooled: the connection's last reply and error text when the job gave its session back.
    [[nodiscard]] int ReplyCode() const { return m_replyCode; }
    [[nodiscard]] const QString &ReplyText() const { return m_replyText; }
    [[nodiscard]] const QString &FtpErrorText() const { return m_ftpError; }
    // The data reached the server (a read-back followed when asked).
    [[nodiscard]] bool Sent() const { return m_sent; }

protected:
    void Execute() override;

private:
    [[nodiscard]] int upload();
    [[nodiscard]] int uploadOnSession();
    [[nodiscard]] int send(QIODevice *Data, bool ReConnectFirst);
    [[nodiscard]] int verify(QIODevice *Uploaded);
    [[nodiscard]] int temporary(bool InMemory, const QString &Prefix, std::unique_ptr<QIODevice> &Device);
    void hookProgress();

    std::mutex m_ftpMutex;  // FFtp against a cancel from another thread
    TExtFtp *FFtp;
    bool FZipCompress;     // FCompress is the base's
    bool FVerifyUpload;
    QString FDestDir;
    std::shared_ptr<TFtpSessions> m_sessions;
    bool m_noSession = false;
    bool m_sent = false;
    int m_replyCode = 0;
    QString m_replyText;
    QString m_ftpError;
    FtpWorkHook m_hook;
};

class TReadFtpThread : public TGUnZipThread
{
public:
    // ASourceName is the name on the server in its current folder, ADestName the local file;
    // AFileSize the server file's size as listed.
    TReadFtpThread(TExtFtp *AFtp, const QString &ASourceName, const QString &ADestName, qint64 AFileSize,
                   TEncryption *AEncryption, bool ACompress, bool AZipCompress, bool ASuspend, int ABufSize,
                   TThreadPriority APriority = tpNormal);
    void CancelThread() override;
    // The modification time (Unix seconds) the packed data's header holds; 0 when none.
    [[nodiscard]] quint32 ModTime() const { return FModTime; }
    // Before the start, for a download whose name says it is a packed (ACompress) or encrypted
    // copy: its header decides (IsOwnCopy). A copy of the suite's goes unpacked or decrypted to
    // ADestName, any other file unchanged to PlainDest; an empty name leaves that kind unrestored
    // (Skipped). The data is downloaded whole before anything is written.
    void setPlainDest(const QString &PlainDest);
    // After the end: where the download went (empty when Skipped), and whether it was a copy.
    [[nodiscard]] const QString &Target() const { return m_skipped ? m_none : DestName; }
    [[nodiscard]] bool Skipped() const { return m_skipped; }
    [[nodiscard]] bool WasCopy() const { return m_ownCopy; }

protected:
    void Execute() override;
    [[nodiscard]] int temporary(bool InMemory, const QString &Prefix, std::unique_ptr<QIODevice> &Device);
    // The gzip file in Packed (at its start) unpacked into Dest: inflated, or decrypted first
    // when its header says it is encrypted.
    [[nodiscard]] int unpackGzip(QIODevice *Packed, QIODevice *Dest);
    // Code, or the cancel's code when the job was cancelled and Code is a failure.
    [[nodiscard]] int cancelledOr(int Code);

    TExtFtp *FFtp;
    quint32 FModTime = 0;
    bool FZipCompress;
    bool FCompressed;
    qint64 FFileSize;
    FtpWorkHook m_hook;

private:
    [[nodiscard]] int download();
    // The download by its header (setPlainDest).
    [[nodiscard]] int downloadJudged();
    QString m_copyDest, m_plainDest, m_none;

protected:
    // The whole server file into sSource, judged by its header: DestName becomes the destination
    // of its kind (Skipped when there is none).
    [[nodiscard]] int fetchJudged();
    // The ".enc" copy in sSource (at its start) decrypted into Dest.
    [[nodiscard]] int decryptEnc(QIODevice *Dest);

    bool m_byHeader = false;
    bool m_ownCopy = false;
    bool m_skipped = false;
};

class TCompareFtpThread : public TReadFtpThread
{
public:
    // ADestName is the local file to compare with; setPlainDest names the reference of a file
    // that only bears a copy's name.
    using TReadFtpThread::TReadFtpThread;

protected:
    void Execute() override;

private:
    [[nodiscard]] int compare();
    [[nodiscard]] int compareJudged();
    // The local file compared with: 0, ecNotFound when it is missing, ecCreate when it cannot be read.
    [[nodiscard]] int openReference(std::unique_ptr<QIODevice> &Local);
};

// The server file ServerName in the connection's current folder, downloaded whole into a
// temporary file of the connection's TempDir (removed with the device) and read from its start;
// null when it cannot be downloaded.
[[nodiscard]] std::unique_ptr<QIODevice> FetchFtpFile(TExtFtp &Ftp, const QString &ServerName);
// Whether Password opens the encrypted copy ServerName in the connection's current folder (a
// ".gze" copy when Gz, else an ".enc" one), by its verifier: the copy is downloaded to a temporary
// file of the connection's TempDir first. Unknown when it cannot be downloaded or read.
[[nodiscard]] TPasswordFit CheckFtpCopyPassword(TExtFtp &Ftp, const QString &ServerName, bool Gz,
                                                const QByteArray &Password);

} // namespace kv
