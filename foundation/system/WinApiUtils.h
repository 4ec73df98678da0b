#pragma once
// The system queries and settings the suite needs (folders and names, version tests, event log,
// group membership and elevation, privileges, logon sessions, streams of a file, functions bound
// at run time), answered on Linux by the stand-ins in platform/:
//   Windows/system folders  -> /usr, /usr/bin; temp folder -> $TMPDIR or /tmp
//   user, computer, SID     -> login name, host name, numeric user id
//   version tests           -> always "later" (Linux has every facility they guard); 64-bit from uname
//   event log               -> syslog(3) with the program name as ident
//   Administrators group    -> effective uid 0 (a sudo-capable user not running as root is an
//                              administrator without elevation, as under user account control)
//   privileges              -> capabilities in the effective set
//   logon sessions          -> the login accounting records (utmp); batch logon -> no login
//                              session, no terminal and no display, or a systemd unit
//   alternate data streams  -> "user." extended attributes
// No routine raises; failures come back in the result.
#include "platform/ChildProcess.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace kv {

// A stream search. The first stream reported is the unnamed data stream ("::$DATA"); every named
// stream follows as ":name:$DATA".
struct TWin32FindStream {
    qint64 FindHandle = -1;  // -1: no search open
    qint64 Size = 0;
    QString Name;
    // Search state: the streams still to report.
    QStringList PendingNames;
    QList<qint64> PendingSizes;
};

struct TFileVersionInfo {
    QString Company, Description, Version, InternalName, Copyright, Comments, ProductName, ProductVersion;
};

// Logon types as Windows numbers them.
enum TLogonType : int {
    LogonNone = 0,
    LogonInteractive = 2,
    LogonBatch = 4,
    LogonRemoteInteractive = 10,
};

struct TSessionData {
    qint64 UserLuid = 0;   // the login process of the session
    QString UserName;
    QString Domain;        // the computer name
    int LogonType = LogonNone;
    QDateTime LogonTime;   // local time
};
using TSessionList = QList<TSessionData>;

// Event types of WriteEventLog.
enum : quint16 {
    EVENTLOG_SUCCESS = 0,
    EVENTLOG_ERROR_TYPE = 1,
    EVENTLOG_WARNING_TYPE = 2,
    EVENTLOG_INFORMATION_TYPE = 4,
};

// Built-in group numbers understood by IsUserInGroup.
enum : quint32 {
    DOMAIN_ALIAS_RID_ADMINS = 544,
    DOMAIN_ALIAS_RID_USERS = 545,
    DOMAIN_ALIAS_RID_BACKUP_OPS = 551,
};

// --- Run-time bound calls
// Starts a stream search on FileName. Returns 0 and the first (unnamed) stream, or a Windows
// error code (2 missing file, 5 no access) with FindHandle -1.
[[nodiscard]] int FindFirstFileStream(const QString &FileName, TWin32FindStream &Info);
// The next stream: 0, or 38 (ERROR_HANDLE_EOF) at the end of the list, or 6 without an open search.
[[nodiscard]] int FindNextFileStream(TWin32FindStream &Info);
// Ends a stream search (the FindClose of the search).
void FindCloseFileStream(TWin32FindStream &Info);

// Logon flag of CallCreateProcessWithLogon: the started program gets the user's profile (home
// folder and names). Always the case on Linux.
constexpr quint32 LOGON_WITH_PROFILE = 0x1;

// Starts CommandLine (split as a Windows command line; ApplicationName, when not empty, is the
// program and CommandLine its arguments) as another user: runuser when running as root, else su
// with Password written to its terminal, or sudo -n where a rule allows it (see
// platform/LogonProcess.h); the program gets no display. A Domain is joined to the account as
// "Domain\User", the form winbind gives domain accounts. True with Process set; false with
// *ErrorCode set to the Windows error (1326 unknown user or wrong password, 1355 no account of
// that domain, 2 neither runuser nor su present).
bool CallCreateProcessWithLogon(const QString &User, const QString &Domain, const QString &Password,
                                quint32 LogonFlags, const QString &ApplicationName, const QString &CommandLine,
                                const QString &CurrentDirectory, std::unique_ptr<sys::ChildProcess> &Process,
                                int *ErrorCode = nullptr);

// Power states the system offers, from /sys/power (the fields of the Windows record the suite
// reads).
struct TSystemPowerCapabilities {
    bool SystemS1 = false; // standby ("freeze")
    bool SystemS3 = false; // suspend to memory ("mem")
    bool SystemS4 = false; // hibernate ("disk")
    bool SystemS5 = true;  // soft off
    bool HiberFilePresent = false; // a resume device is configured
};
// Suspend or hibernate through "systemctl suspend|hibernate" (the session-command runner);
// ForceCritical adds "-i" (ignore inhibitors); DisableWakeEvent has no counterpart. True when
// systemctl reported success.
bool CallSetSuspendState(bool Hibernate, bool ForceCritical, bool DisableWakeEvent);
// False when /sys/power/state cannot be read.
bool GetPowerCapabilities(TSystemPowerCapabilities &Caps);
// The reason is shown by logind while a "systemd-inhibit --what=shutdown --mode=block" lock is
// held for the window Wnd (any number that names it). A second call for the same window replaces
// the reason. False when no lock is taken: logind is not running or systemd-inhibit cannot be
// started.
bool SetShutdownBlockReason(quintptr Wnd, const QString &Reason);
// Releases the lock of Wnd; false when none is held.
bool ClearShutdownBlockReason(quintptr Wnd);

// Loads a shared library; null when it cannot be loaded. The error mode of the Windows call has
// no counterpart and is accepted for the callers' sake.
void *LoadLibrarySafely(const QString &FileName, quint32 ErrorMode = 0x8000);
void *GetLibraryProc(void *Library, const char *Name);
void FreeLibrarySafely(void *Library);
// Always false: the suite runs natively.
bool IsRunningOnWine();

// --- Folders and names
QString GetWindowsDir();
QString GetSystemDir();
QString GetTempDir();            // with trailing "/"
QString GetCurrentUserName();
// Format 2 (NameSamCompatible) gives "COMPUTER\user"; any other format gives false.
bool GetUserNameEx(int Format, QString &Name);
QString GetDomainUserName();
QString GetLocalComputerName();
QString GetUserProfileDir();
QString GetAllUsersProfileDir();
QString GetPublicDir();          // the XDG public-share folder; empty when none is set up

// --- Version tests
bool IsWinNT4OrLater();
bool IsWin2000OrLater();
bool IsWinVistaOrLater();
bool Is64BitWindows();
bool Is64BitProcess();

// --- File version
// Only the running program carries version data (the application's name, organisation and
// version); any other file gives false.
bool ReadFileVersionInfo(const QString &FileName, TFileVersionInfo &Info);
// The internal name of a program file: its name, where a window program ("kelvex-window") bears
// the name of the program that the user starts and that replaces itself by it ("kelvex").
[[nodiscard]] QString ProgramInternalName(const QString &ProgramFile);
QString GetFileVersionShort(const QString &FileName, const QString &Default);

// --- Event log
// Writes one syslog message "Source: [category C, event 0xID] string1 | string2 ..." with the
// program name as ident and the priority of EventType. syslog(3) reports no failure: 0.
int WriteEventLog(const QString &Source, quint16 EventType, quint16 Category, quint32 EventId,
                  const QStringList &Strings);
// True: syslog needs no registered source.
bool IsEventSourceRegistered(const QString &Source);

// --- Accounts, rights and privileges
bool IsUserInGroup(quint32 Rid);
bool IsAdminUser();
bool IsElevated();
// "SeBackupPrivilege" (read any file: CAP_DAC_READ_SEARCH), "SeRestorePrivilege" (write any file,
// set owners: CAP_DAC_OVERRIDE, CAP_CHOWN, CAP_FOWNER), "SeCreateSymbolicLinkPrivilege" and
// "SeShutdownPrivilege" (nothing needed on Linux). A privilege the process does not hold still
// gives true and changes nothing; an unknown name gives false.
bool SetPrivilege(const QString &Name, bool Enable);
// The numeric user id: it stands for the SID (for example in the per-user instance name).
QString GetUserSidString();

// --- Logon sessions
bool GetInteractiveSession(TSessionData &Data);
QDateTime GetLogonTime();
int GetLogonType(const QString &UserName);
bool IsBatchLogon(const QString &UserName);
// The live interactive sessions (local and remote logins); false when there are none or the
// records cannot be read.
bool GetSessionList(TSessionList &List);
// The number of live sessions of other users; 0 when the current user is alone, -1 when the
// records cannot be read. Shutting down while idle asks for 0.
int GetLogonSessionCount();

} // namespace kv
