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

// ---- The checks of the program and what it tells the user ------------------------------------

// What the checks need from the program.
class TUpdateHost
{
public:
    virtual ~TUpdateHost() = default;
    // Opens the download page in the user's browser.
    virtual void OpenUrl(const QString &Url) = 0;
    // Called about every 10 ms while the manual check waits (the status window handles its
    // events here); false when the user pressed Cancel.
    virtual bool KeepWaiting() { return true; }
    // The weekly check does not report while a run shows its progress or status window.
    [[nodiscard]] virtual bool RunWindowShown() const { return false; }
};

// The version the weekly check compares with: the program's, or the version the user declined
// when that is not older (so it is not offered again).
[[nodiscard]] QString WeeklyCompareVersion(const QString &ProgramVersion, const QString &LastCheckedVersion);

// Tells the user the result. An update: "There is an update available to Kelvane Version %s",
// Yes opens the download page; the weekly check (ShowFault false) also offers No, which keeps the
// version from being offered again. The manual check (ShowFault) also reports "no update" and a
// server that cannot be reached; a cancelled check and the weekly check's failures say nothing.
void UpdateCheckDone(const TUpdateResult &Result, bool ShowFault, TUpdateSettings &Settings, const QString &ConfigName,
                     TUpdateHost &Host);

// The program's request: the server of the settings, its proxy, the root certificate beside the
// program and a version to compare.
[[nodiscard]] TUpdateRequest MakeUpdateRequest(const TUpdateSettings &Settings, const QString &Version,
                                               const QString &ProgramDir);

// The menu item "Check for update ...": stores today as the last check, checks while the host
// keeps waiting, then reports.
void CheckForUpdate(TUpdateSettings &Settings, const QString &ConfigName, const QString &ProgramVersion,
                    const QString &ProgramDir, TUpdateHost &Host, const QDate &Today = QDate::currentDate());

// The weekly check: chooses the weekday once (saved), and when the check is on, allowed by the
// command line and due, stores the last update weekday and starts the check. The result is
// reported from Poll(), which the program calls from a timer in its GUI thread, once no run
// window is shown. Returns whether a check was started.
class TWeeklyUpdateCheck
{
public:
    bool Start(TUpdateSettings &Settings, const QString &ConfigName, const QString &ProgramVersion,
               const QString &ProgramDir, bool Allowed, const QDate &Today = QDate::currentDate());
    // True once the result was reported (or when none is pending).
    bool Poll(TUpdateHost &Host);
    [[nodiscard]] bool Running() const { return bool(m_thread); }
    // Tells a running check to stop: it then ends as cancelled, and Poll reports nothing.
    void Cancel()
    {
        if (m_thread)
            m_thread->Cancel();
    }

private:
    std::unique_ptr<TUpdateThread> m_thread;
    TUpdateSettings *m_settings = nullptr;
    QString m_configName;
};

} // namespace kv
