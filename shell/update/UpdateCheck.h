#pragma once
// The update check: the version file "kv-setup-x64-64.ver" fetched from the update server over
// HTTPS, its first line compared with the program's version, the user told about a newer one.
//
// Linux meaning: Qt Network with Qt's default peer verification (the system's certificate
// authorities plus "kelvexroot.pem" beside the program when it is there); "download" opens the
// download page in the browser and nothing downloaded is ever run. The server address is the
// configuration file's key "Server" in section "Updates", so that another server (a test's) can
// be named.
//
// Versions compare field by field as integers, so a field of 100 or more never spills into the
// field before it: "6.4.100" is older than "6.5".
#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/BuConsts.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace kv {

inline const QString UpdateVersionFile = QStringLiteral("kv-setup-x64-64.ver");
inline const QString DefaultUpdateServer = QStringLiteral("https://kelvane.org");
inline const QString UpdateServerPath = QStringLiteral("/kelvex/download/");
inline const QString UpdateRootCertificate = QStringLiteral("kelvexroot.pem");
inline const QString DownloadPage = QStringLiteral("https://kelvane.org/download.html");

// True when V1 is older than V2, comparing up to Parts dot-separated fields as integers (a field
// that is no number counts as 0, missing fields as 0).
[[nodiscard]] bool IsOlderVersion(const QString &V1, const QString &V2, int Parts = 4);

// The fields of a version or location file: each carriage return separates, other control
// characters are dropped, "|" separates too.
[[nodiscard]] QStringList UpdateFileFields(const QString &Text);

// The weekly check. Due when today's ISO weekday is UpdateDay and at least 7 days passed since
// LastCheck, or when more than 7 days passed. NewLastCheck receives the last date that fell on
// UpdateDay (today when it is that day).
[[nodiscard]] bool UpdateCheckDue(const QDate &Today, int UpdateDay, const QDate &LastCheck, QDate *NewLastCheck = nullptr);

// The update and proxy settings of the configuration file "Kelvex.cfg".
struct TUpdateSettings {
    bool CheckUpdates = true;
    QString Server = DefaultUpdateServer;  // scheme and host, without the download path
    QString DownloadDir;
    bool CleanUpDl = true;
    int CheckHash = 2;                     // 0 none, 1 MD5, 2 SHA-256
    QString LastCheckedVersion;
    int UpdateDay = 0;                     // ISO weekday 1..7, 0 not chosen yet
    QDate LastUpdateCheck;
    TProxyParams Proxy = {false, {}, {}, {}, 80};

    // The base address of the version and location files.
    [[nodiscard]] QString BaseUrl() const;
};

// Reads the sections "Updates" and "Proxy" when the file exists (missing keys keep the values
// of Settings); a missing or unreadable last check reads as yesterday.
void LoadUpdateSettings(const QString &ConfigName, TUpdateSettings &Settings, const QDate &Today);
// AutoUpdate, Server and the proxy (its password encrypted).
[[nodiscard]] IniWriteError SaveUpdateSettings(const QString &ConfigName, const TUpdateSettings &Settings);
// DownloadDir, DeleteOlderVersion, UseHashCheck and LastCheckedVersion.
[[nodiscard]] IniWriteError SaveUpdateInfo(const QString &ConfigName, const TUpdateSettings &Settings);
[[nodiscard]] IniWriteError SaveUpdateDay(const QString &ConfigName, int UpdateDay);
// "<day number> ; yyyy-mm-dd", the day number counted from 30 December 1899.
[[nodiscard]] IniWriteError SaveLastCheck(const QString &ConfigName, const QDate &Day);

enum class TUpdateStatus { usNotAvail, usAvail, usCancel, usNoServer };

struct TUpdateRequest {
    QString BaseUrl;        // with trailing "/"
    QString VerName = UpdateVersionFile;
    QString Version;        // the program's version
    int Level = 4;          // fields compared
    int TimeoutMs = 10000;  // without an answer for so long the check ends as "no server"
    QString RootCertificate; // an extra certificate authority (PEM); empty or missing: none
    TProxyParams Proxy;
};

struct TUpdateResult {
    TUpdateStatus Status = TUpdateStatus::usNoServer;
    QString Version;   // the server's version with usAvail, else the program's
    QString ErrorMsg;  // with usNoServer
};

// One check in a thread that this object owns: Start() begins it, Finished() tells when it is
// over, Cancel() ends it early (status usCancel), and the destructor cancels and waits for the
// thread, so the object never outlives its work nor the work its object.
class TUpdateThread
{
public:
    explicit TUpdateThread(TUpdateRequest Request);
    ~TUpdateThread();
    TUpdateThread(const TUpdateThread &) = delete;
    TUpdateThread &operator=(const TUpdateThread &) = delete;

    void Start();
    void Cancel();
    [[nodiscard]] bool Finished() const;
    // Waits up to Ms milliseconds (negative: until the end); true when the check is over.
    bool Wait(int Ms = -1);
    // The outcome; meaningful once Finished().
    [[nodiscard]] TUpdateResult Result() const;

private:
    void run();

    TUpdateRequest m_request;
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_cancelled{false};
    mutable std::mutex m_mutex;
    TUpdateResult m_result;
};

// The same check from start to end in the calling thread's view: waits for the thread while
// KeepWaiting (called about every 10 ms, e.g. to process events) returns true; false cancels.
[[nodiscard]] TUpdateResult RunUpdateCheck(const TUpdateRequest &Request, const std::function<bool()> &KeepWaiting = {});

} // namespace kv
