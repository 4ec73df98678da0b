#pragma once
// TExtFtp: the FTP connection object of every FTP run and of the dialogs that browse a server.
// It holds the settings of a task (SetParams), connects with several attempts (DoConnect),
// reconnects into a folder (ReConnect), keeps one error text (IndyError) and a communication log,
// and offers the file and folder operations of the runs: name conversion between the local and
// the server form, listings, existence, size and time tests, delete, rename, folder walks that
// create missing levels, recursive deletion, and the upload and download of one stream (Flush,
// Fill). Operations that meet a dropped connection reconnect and try again, at most three times
// each; a 5xx reply is final.
//
// Class, method and field names are the suite's (fields with an "f" or "F" prefix keep them).
// Names passed in are local names unless a method says otherwise; each is converted to its
// server form once, just before it goes into a command. Listings keep the local form as the
// string and the server form in the entry; lookups compare server forms.
//
// Result codes of CopyFile, Flush and Fill (foundation/files/FileErrors.h):
//   257 no destination name, 258 source missing or not openable,
//   280 download failed with an FTP error, 281 upload failed with an FTP error or a final reply
//   of 400 or more, 282 no connection before the transfer or a failed reconnect,
//   283 connection lost and the retries ended, 284 the server refused the data connection (425),
//   285 reply time-out and the retries ended (also when the reconnect after a time-out found
//   the server silent), 128 the connection was interrupted.
//
// One thread at a time: the GUI thread connects and walks folders, a transfer thread calls
// ReConnect, Flush and Fill; meanwhile the GUI thread calls only AbortTransfer, Connected and
// Interrupt (any thread may call Interrupt and Interrupted).
#include "foundation/files/CBFunctions.h"
#include "transfer/FtpParams.h"
#include "transfer/ftp/FtpClient.h"
#include "transfer/ftp/FtpCommLog.h"
#include "transfer/ftp/FtpFileLists.h"

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace kv {

enum TFtpEncoding { feASCII = 0, fe8Bit = 1, feUtf8 = 2 };

// The server certificate of the last TLS connection. Fingerprint is the MD5 text the task file
// stores ("AB:CD:..."); Sha256Fingerprint is compared as well.
struct TCerticateInfo {
    int Version = 0;
    int SerialNumber = 0;      // 0 when the number does not fit 32 bits
    QString Server;            // the certificate's subject, one line
    QString Issuer;
    QString Fingerprint;       // MD5
    QString Sha256Fingerprint;
    TDateTime ValidUntil = 0;  // local
    // Why the certificate does not verify against the system's authorities and the host name,
    // as the question shows it; empty when it verifies.
    QString VerifyError;
};

using TGetPassword = std::function<void(QString &APassword)>;
using TConfirmPeerCert = std::function<bool(const TCerticateInfo &ACertInfo)>;
// A warning line for the run's log: an entry of a listing that was not used, a folder a walk
// did not enter.
using TListingWarning = std::function<void(const QString &AText)>;
class TFtpWalkGuard;

class TExtFtp
{
public:
    // No client certificate.
    TExtFtp();
    // Path is the folder of the certificate files; Root, Cert and Key name the trusted root
    // certificates and an optional client certificate with its key; Pwd unlocks the key.
    TExtFtp(const QString &Path, const QString &Root, const QString &Cert, const QString &Key, const QByteArray &Pwd);
    ~TExtFtp();
    TExtFtp(const TExtFtp &) = delete;
    TExtFtp &operator=(const TExtFtp &) = delete;

    // ---- Settings ----
    void SetParams(const TFtpParams &FtpPar);
    void SetHost(const QString &Host) { m_client.settings().host = Host; }
    [[nodiscard]] QString Host() const { return m_client.settings().host; }
    void SetPort(quint16 Port) { m_client.settings().port = Port; }
    [[nodiscard]] quint16 Port() const { return m_client.settings().port; }
    void SetUsername(const QString &Username) { m_client.settings().username = Username; }
    void SetPassword(const QByteArray &Password) { m_client.settings().password = Password; }
    void SetPassive(bool Passive) { m_client.settings().passive = Passive; }
    void SetUseHost(bool UseHost) { m_client.settings().sendHost = UseHost; }
    void SetProxySettings(const TFtpProxyParams &Proxy);
    // TLS mode: 0 none, 1 explicit when offered, 2 explicit required, 3 (and above) implicit.
    void SetSecureTransfer(int Value);
    void SetConnectTimeout(int Ms) { m_client.settings().connectTimeoutMs = Ms; }
    void SetReadTimeout(int Ms) { m_client.settings().readTimeoutMs = Ms; }
    void SetOnWork(FtpClient::WorkHandler Handler) { m_client.setWorkHandler(std::move(Handler)); }

    // TLS is possible: libssl could be loaded. No certificate file is needed for it.
    [[nodiscard]] bool CanUseTls() const { return fTLS; }
    // The control connection runs over TLS now.
    [[nodiscard]] bool TlsActive() const { return m_client.isTlsActive(); }
    [[nodiscard]] TTextChange CaseMode() const { return CMode; }
    void SetCaseMode(TTextChange Mode) { CMode = Mode; }
    [[nodiscard]] QString CapabilitiesString() const;
    // The lines of the server's 220 greeting, joined by CR LF; empty before a connection.
    [[nodiscard]] QString Greeting() const { return m_client.greeting(); }
    // The server's answer to STAT, whatever its code; code 0 when it could not be asked.
    [[nodiscard]] FtpReply Status();
    // The listings give exact times (MLSD); LIST gives them only to the minute.
    [[nodiscard]] bool ListsExactTimes() const { return m_client.supports(QStringLiteral("MLST")); }
    [[nodiscard]] const TCerticateInfo &CertInfo() const { return fCertInfo; }
    [[nodiscard]] const QString &ChangeDirResponse() const { return FChangeDirResponse; }
    [[nodiscard]] const QString &CurrentDir() const { return fCurrentDir; }
    [[nodiscard]] TFtpEncoding Encoding();
    void SetEncoding(TFtpEncoding Value);
    [[nodiscard]] TFileList &FileList() { return FList; }
    [[nodiscard]] const QString &Fingerprint() const { return fFingerPrint; }
    [[nodiscard]] bool ForceUtf8() const { return fForceUtf8; }
    void SetForceUtf8(bool Value) { fForceUtf8 = Value; }
    [[nodiscard]] bool UseOpts() const { return fUseOpts; }
    void SetUseOpts(bool Value) { fUseOpts = Value; }
    [[nodiscard]] bool UseExts() const { return fUseExts; }
    void SetUseExts(bool Value) { fUseExts = Value; }
    [[nodiscard]] bool UseIPv6() const { return fUseIPv6; }
    void SetUseIPv6(bool Value);
    // "Reported error: " + the stored text (which reading clears), or "Last FTP response: " +
    // LastResponseString when none is stored.
    [[nodiscard]] QString IndyError();
    // Stores Text (trimmed, line breaks marked) only when no text is stored yet.
    void SetIndyError(const QString &Text);
    [[nodiscard]] int LastResponseCode() const { return m_client.lastReply().code; }
    [[nodiscard]] QString LastResponseString() const;
    [[nodiscard]] QString Logname() const { return fIdLogFile.fileName(); }
    void SetLogname(const QString &Name) { fIdLogFile.setFileName(Name); }
    [[nodiscard]] const QString &PeerFingerprint() const { return fPeerFingerprint; }
    void SetPeerFingerprint(const QString &Value) { fPeerFingerprint = Value; }
    [[nodiscard]] const QString &RemoteDir() const { return fDir; }
    [[nodiscard]] const QString &ReplaceChars() const { return fRepl; }
    void SetReplaceChars(const QString &Value) { fRepl = Value; }
    // "ftps://host:21" or "ftp://[fe80::1]:21".
    [[nodiscard]] QString ServerName() const;
    [[nodiscard]] const QString &TempDir() const { return fTmpDir; }
    void SetTempDir(const QString &Dir);
    [[nodiscard]] int TimeOffset() const { return fTimeOffset; }
    void SetTimeOffset(int Minutes) { fTimeOffset = Minutes; }
    void SetUseKeepAlive(bool Value) { fUseKeepAlive = Value; }
    [[nodiscard]] bool UseQuotes() const { return fQuotes; }
    void SetUseQuotes(bool Value) { fQuotes = Value; }
    [[nodiscard]] bool ValidDirectoryListing() const { return fValidDirectoryListing; }
    void SetValidDirectoryListing(bool Value) { fValidDirectoryListing = Value; }
    [[nodiscard]] int VerifyPeerMode() const { return fVerifyPeerMode; }
    void SetVerifyPeerMode(int Mode) { fVerifyPeerMode = Mode; }
    void SetWriteLogFile(bool On);
    void SetOnSSLPassword(TGetPassword Handler) { fGetSSLPassword = std::move(Handler); }
    // Mode 1 asks through Handler; without one (a quiet run) only a certificate that verifies or
    // was recorded for the server before is accepted.
    void SetOnConfirmCert(TConfirmPeerCert Handler) { fConfirmCert = std::move(Handler); }
    // Each warning once per connection object; without a handler it goes to the communication log.
    void SetOnListingWarning(TListingWarning Handler) { fListingWarning = std::move(Handler); }
    // Sends Text to the warning handler unless it went there before.
    void ListingWarning(const QString &Text);
    // With Guard: true when a walk may go on in the current folder (as the server names it),
    // Depth levels below its first one; otherwise the warning is given and false.
    [[nodiscard]] bool WalkMayEnter(TFtpWalkGuard &Guard, int Depth);
    // The known-servers file (KnownServersFiles.h); DefaultFtpKnownServersFile() unless set.
    [[nodiscard]] const QString &KnownServersFile() const { return fKnownServersFile; }
    void SetKnownServersFile(const QString &File) { fKnownServersFile = File; }
    // Warning lines of the last DoConnect for the run log: a certificate recorded on first use,
    // a login that went unencrypted although TLS was asked for.
    [[nodiscard]] const QStringList &ConnectNotes() const { return fConnectNotes; }
    // The number of folder levels the last ForceDir entered.
    int DCount = 0;

    // ---- Connection ----
    void ForceEncoding(TFtpEncoding Value, bool UseOpts);
    // Connects and logs in with up to NRepeat attempts (at least one), 200 ms apart. Between
    // the TLS handshake and the login the server certificate must pass the check of
    // VerifyPeerMode: 0 one that verifies, else the one recorded for the server (the first one
    // met is recorded); 1 the user's consent (quiet: as 0, without recording); 2 the fingerprint
    // PeerFingerprint. A refused certificate ends the connect before anything of the login is
    // sent, with no further attempt. A later connect of the same object must meet the
    // certificate the first one accepted. False with IndyError set on failure.
    [[nodiscard]] bool DoConnect(int NRepeat, bool Verify);
    // A new, unconnected object for another connection to the same server: the same settings
    // (host, port, user, password as in use, passive, TLS mode, time-outs, proxy, encoding
    // options, case mode, replacement characters, quotes, time offset, temporary folder,
    // certificate files with the key's passphrase as in use), held to the server certificate
    // this object accepted (with TLS on this connection, the other one must use TLS too). Its
    // connects never ask the user: any other certificate is refused. It writes no communication
    // log (the lines of two connections would interleave in one file).
    [[nodiscard]] std::unique_ptr<TExtFtp> NewSession() const;
    // With Check and a live connection: true at once. Otherwise connects again (three attempts)
    // and changes into Dir, refreshing FileList with UpdateList; false when Dir cannot be
    // entered.
    [[nodiscard]] bool ReConnect(const QString &Dir, bool Check, bool UpdateList);
    [[nodiscard]] bool Connected() const { return m_client.isConnected(); }
    void Disconnect();
    // A failed transfer in progress is not retried.
    void AbortTransfer() { fAborted = true; }
    // Any thread: a run's stop. This connection and every session made from it (NewSession) are
    // shut down at once: a command or transfer waiting for the server fails in whichever thread,
    // and so does every later one, without retry, reconnect or pause (FtpClient::interrupt).
    void Interrupt() { m_client.interrupt(); }
    [[nodiscard]] bool Interrupted() const { return m_client.interrupted(); }
    [[nodiscard]] FtpCommLog &CommLog() { return fIdLogFile; }

    // ---- Names ----
    [[nodiscard]] QString ModifyName(const QString &FName) const;
    [[nodiscard]] QString RetrieveName(const QString &FName) const;
    [[nodiscard]] QString MakeQuotedPath(const QString &s) const;

    // ---- Listings and tests ----
    // Every listing leaves out the entries that are no single name (isSingleEntryName, in the
    // server's and in the local form), each with its warning; walks go at most
    // FtpWalkDepthLimit levels deep and into no folder twice.
    bool GetFileList(TFileList *AFileList);
    bool GetFileList() { return GetFileList(&FList); }
    bool GetDirList(TDirectoryList *DirList);
    [[nodiscard]] bool FtpFileExists(const QString &FName);
    [[nodiscard]] bool FtpDirExists(const QString &DName);
    [[nodiscard]] qint64 GetSize(const TFileList *AFileList, const QString &FName) const;
    [[nodiscard]] qint64 GetSize(const QString &FName) const { return GetSize(&FList, FName); }
    // True when the sizes differ.
    [[nodiscard]] bool CheckSize(const QString &FName, qint64 ASize) const { return GetSize(FName) != ASize; }

    // ---- Files ----
    bool DeleteFile(const QString &FName, bool InitListing);
    // 0 absent, 1 deleted, -1 delete failed.
    int DeleteExistingFile(const QString &FName);
    // 0 failure, 1 deleted, 2 not there.
    int DeleteSubDirFile(const QString &ADir, const QString &FName);
    int DeleteMatchingFiles(const QString &AMask);
    bool RenameFile(const QString &OldName, const QString &NewName, bool InitListing);

    // ---- Time stamps ----
    // AFileName in server form, quoted; 0 when the server gives no time.
    [[nodiscard]] TDateTime GetModTime(const QString &AFileName, bool AsGMT);
    [[nodiscard]] TDateTime GetTimeStamp(const TFileList *AFileList, const QString &FName, bool AsGMT);
    [[nodiscard]] TDateTime GetTimeStamp(const QString &FName, bool AsGMT) { return GetTimeStamp(&FList, FName, AsGMT); }
    // 0 no time, 1 remote older than tm - Delta s, 2 within tm ± Delta s, 3 remote newer.
    int CheckTimeStamp(const QString &FName, TDateTime tm, int Delta, TDateTime &fdt, bool AsGMT);
    int CheckTimeStamp(const QString &FName, TDateTime tm, int Delta, bool AsGMT);
    [[nodiscard]] FILETIME GetLocalFileTime(const TFileList *AFileList, const QString &FName);
    [[nodiscard]] FILETIME GetLocalFileTime(const QString &FName) { return GetLocalFileTime(&FList, FName); }
    bool SetTimeStamp(const QString &FName, TDateTime ATime, bool UseGMT);
    bool SetTimeStampFromFile(const QString &ASourceFile, const QString &FName, bool CheckTime);

    // ---- Folders ----
    // CWD into DName (see the class comment); false with IndyError set on failure.
    bool FtpChangeDir(const QString &DName);
    bool ReadCurrentDir(QString &Dir);
    [[nodiscard]] QString GetCurrentDir();
    bool ChangeOneDirUp();
    bool ChangeToDir(const QString &DName);
    // 0 existed (or empty name), 1 created and entered, -1 could not enter the new folder.
    int ChangeToNewDir(const QString &DName);
    // Enters DName level by level where a direct change fails, creating a missing level unless
    // Create is false (then a missing level is a failure).
    bool ForceDir(const QString &DName, bool Create = true);
    bool ForceDirUp();
    // Enters Dir, creating what is missing unless Create is false, with the case the user typed
    // (the task's case change is for the names a backup creates below it); the folder entered is
    // the task's folder.
    bool SetRemoteDir(const QString &Dir, bool Create = true);
    bool DeleteDir(const QString &DName);
    bool DeleteTree(const QString &DName, bool DelRoot, int &FCount);
    bool DeleteEmptyDirs(const QString &DName, bool DelRoot, int &ADCount, const TStatusEvent &WasCanceled);
    int DirFiles(const QString &DName);

    // ---- Transfers ----
    int CopyFile(const QString &ASourceFile, const QString &ADestFile);
    int Flush(QIODevice &ASource, const QString &ADestFile, bool AAppend);
    int Fill(const QString &ASourceFile, QIODevice &ADest);

private:
    void init();
    void applyTlsOptions();
    void captureCertificate();
    // The decision on the certificate of the connection just opened; false with fIdError set.
    [[nodiscard]] bool certificateAccepted();
    [[nodiscard]] bool knownOrRecorded(bool Record);
    [[nodiscard]] bool confirmedByUser();
    [[nodiscard]] QString serverKey() const;
    // One attempt: open, certificate, login. Refused is set when the certificate was refused.
    [[nodiscard]] bool connectOnce(bool &Refused);
    [[nodiscard]] QString serverArg(const QString &FName) const { return MakeQuotedPath(ModifyName(FName)); }
    // The server form of a path: below the task's folder or the login folder (given absolute, as
    // the server named it) only the names change case, never the folder itself.
    [[nodiscard]] QString serverPath(const QString &Name) const;
    // The length of the task's folder or the login folder that Name lies in (case-sensitively),
    // Server its server form; -1 when Name lies in neither.
    [[nodiscard]] qsizetype keptFolder(const QString &Name, QString &Server) const;
    void ftpChangeDir(const QString &DName);
    bool refreshListing();
    // The current folder's listing with the usable entries; Refused counts the others.
    std::vector<FtpListEntry> listFolder(FtpClient::ListCommand How = FtpClient::ListCommand::Best,
                                         qsizetype *Refused = nullptr);
    bool deleteTree(const QString &DName, bool DelRoot, int &FCount, TFtpWalkGuard &Guard, int Depth);
    bool deleteEmptyDirs(const QString &DName, bool DelRoot, int &ADCount, const TStatusEvent &WasCanceled,
                         TFtpWalkGuard &Guard, int Depth);
    int dirFiles(const QString &DName, TFtpWalkGuard &Guard, int Depth);
    // Some servers' MLSD follows symbolic links and lists them as folders (pyftpdlib): where an
    // MLSD listing holds folders, one LIST tells which of them are links, and they become links.
    // False when that listing fails (what might be a link is never taken for a folder).
    bool markLinks(std::vector<FtpListEntry> &Entries);
    // The refreshed listing into List: its directories (without "." and "..") or everything else.
    bool fillList(TFtpEntryList *List, bool Directories);
    [[nodiscard]] int lookup(const TFtpEntryList *List, const QString &FName) const;
    // One retry step: the log line, the pause, the reconnect. False when no retry is left or
    // the reconnect fails.
    bool retryAfter(int &Reconnects, bool UpdateList);
    // The pause before a retry; none once interrupted.
    void retryPause() const;
    void processEvents();
    enum class TransferKind { Upload, Download };
    // Flush and Fill: the connection checked before, Attempt run under the retry rule (Prepare
    // sets the stream back before each attempt; false ends the retries), the connection
    // checked after. Attempt returns a code and may mark it final.
    [[nodiscard]] int transfer(TransferKind Kind, const std::function<bool()> &Prepare,
                               const std::function<int(bool &)> &Attempt);
    // The walks of DeleteTree and DeleteEmptyDirs: into DName (the current folder when empty)
    // with its listing, unless Guard refuses it, and back out to Back (the folder the walk
    // began in).
    [[nodiscard]] bool enterWalk(const QString &DName, QString &Back, std::vector<FtpListEntry> &Entries,
                                 TFtpWalkGuard &Guard, int Depth);
    [[nodiscard]] bool leaveWalk(const QString &DName, const QString &Back);
    [[nodiscard]] QStringList subDirectories(const std::vector<FtpListEntry> &Entries) const;

    FtpClient m_client;
    std::vector<FtpListEntry> m_listing;  // the last listing of the current folder
    bool m_linksMarked = false;           // markLinks ran over m_listing
    TFileList FList;
    TTextChange CMode = tcNone;
    bool fQuotes = false;
    bool fTLS = false;
    bool fUseOpts = false;
    bool fForceUtf8 = false;
    bool fUseIPv6 = false;
    bool fUseExts = false;
    bool fUseKeepAlive = false;
    std::atomic<bool> fAborted{false};
    QString fDir;
    QString fDirServer;  // fDir as the server gave it
    QString fTaskDir;    // the folder SetRemoteDir entered, as the server names it
    bool fKeepCase = false;  // SetRemoteDir at work: the typed folder's names keep their case
    QString fCurrentDir;
    QString FChangeDirResponse;
    QString fRepl;
    QString fFingerPrint;
    QString fPinnedSha256;  // the certificate the first accepted connection met
    QString fKnownServersFile;
    QStringList fConnectNotes;
    TCerticateInfo fCertInfo;
    QByteArray fCertPwd;
    TGetPassword fGetSSLPassword;
    TConfirmPeerCert fConfirmCert;
    TListingWarning fListingWarning;
    QSet<QString> fWarned;
    TFtpEncoding fEncoding = fe8Bit;
    FtpCommLog fIdLogFile;
    QString fPeerFingerprint;
    QString fRoot, fCert, fKey;
    QString fTmpDir;
    QString fIdError;
    int fVerifyPeerMode = 0;
    int fTimeOffset = 0;
    bool fValidDirectoryListing = false;
};

} // namespace kv
