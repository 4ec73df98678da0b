/*
 * Answers Windows-style system calls with Linux means: extended attributes stand in for file
 * streams, syslog for the event log, capabilities for privileges, login records for logon
 * sessions, and systemd commands for power and shutdown. Most routines are thin and keep no state,
 * passing the work to the sys layer and translating its result into Windows error codes or
 * structures. The exception is the table of shutdown locks, shared by SetShutdownBlockReason and
 * ClearShutdownBlockReason under a mutex. A stream search keeps its state in the caller's
 * TWin32FindStream, from the first call through the following ones to the close.
 */
#include "foundation/system/WinApiUtils.h"

#include "foundation/system/WinExecute.h"

#include "platform/DynamicLibrary.h"
#include "platform/EventLog.h"
#include "platform/LogonProcess.h"
#include "platform/OsInfo.h"
#include "platform/SessionCommand.h"
#include "platform/SystemAccount.h"
#include "platform/WinErrors.h"
#include "platform/XattrStreams.h"
#include "platform/XdgDirs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

namespace kv {

// --- Streams

int FindFirstFileStream(const QString &FileName, TWin32FindStream &Info)
{
    Info = {};
    const QFileInfo fi(FileName);
    // Tells a missing file from a missing folder, as Windows callers do. A link whose target is
    // gone counts as missing, since exists() follows links.
    if (!fi.exists())
        return fi.dir().exists() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    QList<sys::XattrStream> streams;
    if (const int err = sys::listXattrStreams(FileName, streams))
        return err;
    // All attributes are read now and queued, so the later calls do not touch the file again.
    // Names and sizes go into two lists that must stay the same length; an attribute "note" is
    // queued as ":note:$DATA".
    for (const sys::XattrStream &s : streams) {
        Info.PendingNames << QLatin1Char(':') + s.name + QStringLiteral(":$DATA");
        Info.PendingSizes << s.size;
    }
    // The file's own content is reported first, under the unnamed stream, so the first call
    // succeeds even for a file without attributes. A folder reports size 0.
    Info.FindHandle = 1;
    Info.Name = QStringLiteral("::$DATA");
    Info.Size = fi.isDir() ? 0 : fi.size();
    return ERROR_SUCCESS;
}

int FindNextFileStream(TWin32FindStream &Info)
{
    // A negative handle means no search is open; an open search that has run out gives
    // ERROR_HANDLE_EOF instead, which is the normal end of a loop.
    if (Info.FindHandle < 0)
        return ERROR_INVALID_HANDLE;
    if (Info.PendingNames.isEmpty())
        return ERROR_HANDLE_EOF;
    Info.Name = Info.PendingNames.takeFirst();
    Info.Size = Info.PendingSizes.takeFirst();
    ++Info.FindHandle;
    return ERROR_SUCCESS;
}

void FindCloseFileStream(TWin32FindStream &Info)
{
    Info = {};
}

// The flags argument has no effect here; only the file name is passed on.
void *LoadLibrarySafely(const QString &FileName, quint32)
{
    return sys::loadLibrary(FileName);
}

void *GetLibraryProc(void *Library, const char *Name)
{
    return sys::librarySymbol(Library, Name);
}

void FreeLibrarySafely(void *Library)
{
    sys::freeLibrary(Library);
}

bool IsRunningOnWine()
{
    return false;
}

// --- Folders and names

QString GetWindowsDir()
{
    return QStringLiteral("/usr");
}

QString GetSystemDir()
{
    return QStringLiteral("/usr/bin");
}

QString GetTempDir()
{
    QString dir = qEnvironmentVariable("TMPDIR");
    // An unset TMPDIR reads as an empty string, which is not absolute either, so both cases end in
    // /tmp. A relative value would change its meaning with the current folder.
    if (!QDir::isAbsolutePath(dir))
        dir = QStringLiteral("/tmp");
    dir = QDir::cleanPath(dir);
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

QString GetCurrentUserName()
{
    return sys::userName();
}

bool GetUserNameEx(int Format, QString &Name)
{
    Name.clear();
    const QString user = sys::userName(), host = sys::shortHostName();
    if (Format != 2 || user.isEmpty() || host.isEmpty())
        return false;
    Name = host + QLatin1Char('\\') + user;
    return true;
}

QString GetDomainUserName()
{
    QString name;
    return GetUserNameEx(2, name) ? name : GetCurrentUserName();
}

QString GetLocalComputerName()
{
    return sys::shortHostName();
}

QString GetUserProfileDir()
{
    const QString home = sys::homeDir();
    return home.isEmpty() ? GetWindowsDir() : home;
}

QString GetAllUsersProfileDir()
{
    return sys::xdgConfigDirsFirst();
}

QString GetPublicDir()
{
    return sys::xdgUserDir(QStringLiteral("PUBLICSHARE"), false);
}

// --- Version tests

bool IsWinNT4OrLater()
{
    return true;
}

bool IsWin2000OrLater()
{
    return true;
}

bool IsWinVistaOrLater()
{
    return true;
}

bool Is64BitWindows()
{
    return sys::is64BitMachine();
}

bool Is64BitProcess()
{
    // Both must hold: a 32-bit build on a 64-bit machine gives false.
    return sizeof(void *) == 8 && Is64BitWindows();
}

// --- File version

QString ProgramInternalName(const QString &ProgramFile)
{
    static const QString windowSuffix = QStringLiteral("-window");
    QString name = QFileInfo(ProgramFile).fileName();
    // "tool-window" becomes "tool", so both programs share one internal name; a file called just
    // "-window" keeps its name, since nothing would be left.
    if (name.endsWith(windowSuffix) && name.size() > windowSuffix.size())
        name.chop(windowSuffix.size());
    return name;
}

// Only the running program has version data, taken from what was set on QCoreApplication. Any
// other file gives false with Info cleared, as does a call made before the application object
// exists or its version is set.
bool ReadFileVersionInfo(const QString &FileName, TFileVersionInfo &Info)
{
    Info = {};
    const QString own = QCoreApplication::applicationFilePath();
    const QString version = QCoreApplication::applicationVersion();
    if (own.isEmpty() || version.isEmpty())
        return false;
    // Compared by canonical path, so a call through a symbolic link still matches. The canonical
    // path of a file that does not exist is empty and is refused before the comparison.
    const QString wanted = QFileInfo(FileName).canonicalFilePath();
    if (wanted.isEmpty() || wanted != QFileInfo(own).canonicalFilePath())
        return false;
    Info.Company = QCoreApplication::organizationName();
    Info.Description = QCoreApplication::applicationName();
    Info.Version = version;
    Info.InternalName = ProgramInternalName(own);
    Info.ProductName = QCoreApplication::applicationName();
    Info.ProductVersion = version;
    return true;
}

QString GetFileVersionShort(const QString &FileName, const QString &Default)
{
    TFileVersionInfo info;
    if (!ReadFileVersionInfo(FileName, info))
        return Default;
    const qsizetype dot = info.Version.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? info.Version : info.Version.left(dot);
}

// --- Event log

int WriteEventLog(const QString &Source, quint16 EventType, quint16 Category, quint32 EventId,
                  const QStringList &Strings)
{
    QString ident = QCoreApplication::applicationName();
    if (ident.isEmpty())
        ident = Source;
    // The event number is written as eight upper-case hex digits: 26 appears as "0x0000001A".
    // toUpper applies to the digits alone, so the "0x" stays in lower case.
    QString text = Source + QStringLiteral(": [category ") + QString::number(Category) + QStringLiteral(", event 0x")
        + QStringLiteral("%1").arg(EventId, 8, 16, QLatin1Char('0')).toUpper() + QLatin1Char(']');
    if (!Strings.isEmpty())
        text += QLatin1Char(' ') + Strings.join(QStringLiteral(" | "));
    sys::writeSyslog(ident, sys::syslogPriority(EventType), text);
    return ERROR_SUCCESS;
}

bool IsEventSourceRegistered(const QString &)
{
    return true;
}

// --- Accounts, rights and privileges

bool IsUserInGroup(quint32 Rid)
{
    // The superuser counts as a member of the administrators and the backup operators; for others
    // the latter needs the group "backup". A group not listed here gives false.
    switch (Rid) {
    case DOMAIN_ALIAS_RID_ADMINS: return sys::isSuperUser();
    case DOMAIN_ALIAS_RID_USERS: return true;
    case DOMAIN_ALIAS_RID_BACKUP_OPS: return sys::isSuperUser() || sys::isInGroup(QStringLiteral("backup"));
    default: return false;
    }
}

bool IsAdminUser()
{
    return IsUserInGroup(DOMAIN_ALIAS_RID_ADMINS);
}

bool IsElevated()
{
    return sys::isSuperUser();
}

bool SetPrivilege(const QString &Name, bool Enable)
{
    // Each Windows privilege maps to the capabilities that do the same work. The symbolic link and
    // shutdown privileges need none, so the list stays empty and the call succeeds; an unknown
    // name fails.
    QList<sys::Capability> caps;
    if (Name == QLatin1String("SeBackupPrivilege"))
        caps = {sys::CapDacReadSearch};
    else if (Name == QLatin1String("SeRestorePrivilege"))
        caps = {sys::CapDacOverride, sys::CapChown, sys::CapFowner};
    else if (Name != QLatin1String("SeCreateSymbolicLinkPrivilege") && Name != QLatin1String("SeShutdownPrivilege"))
        return false;
    bool ok = true;
    // The call stands before "&& ok", so the remaining capabilities are still set after one has
    // failed, and the result is true only if all succeeded.
    for (const sys::Capability c : caps)
        ok = sys::setEffectiveCapability(c, Enable) && ok;
    return ok;
}

QString GetUserSidString()
{
    return QString::number(sys::userId());
}

// --- Logon sessions

static bool isRemoteHost(const QString &host)
{
    // Local graphical logins record their X display (":0") as host.
    return !host.isEmpty() && !host.startsWith(QLatin1Char(':'));
}

// UserLuid carries the process id of the login record, and a record without a valid time gets the
// current time, so LogonTime can always be used.
static TSessionData sessionFrom(const sys::LoginRecord &r)
{
    TSessionData d;
    d.UserLuid = r.pid;
    d.UserName = r.user;
    d.Domain = sys::shortHostName();
    d.LogonType = isRemoteHost(r.host) ? LogonRemoteInteractive : LogonInteractive;
    d.LogonTime = r.loginTime.isValid() ? r.loginTime.toLocalTime() : QDateTime::currentDateTime();
    return d;
}

bool GetSessionList(TSessionList &List)
{
    List.clear();
    bool ok = false;
    const QList<sys::LoginRecord> records = sys::loginRecords(&ok);
    for (const sys::LoginRecord &r : records)
        List.append(sessionFrom(r));
    // An empty list counts as failure too, even when the records could be read.
    return ok && !List.isEmpty();
}

bool GetInteractiveSession(TSessionData &Data)
{
    Data = {};
    const QString user = sys::userName();
    const QList<sys::LoginRecord> records = sys::loginRecords();
    // Prefer the session on our own terminal, else the user's first one.
    const QString tty = QFileInfo(QStringLiteral("/proc/self/fd/0")).symLinkTarget().remove(QStringLiteral("/dev/"));
    // Points into records, which stays alive and unchanged until the data has been copied out.
    const sys::LoginRecord *chosen = nullptr;
    for (const sys::LoginRecord &r : records) {
        if (r.user != user)
            continue;
        // With records for tty1 and pts/3 and standard input on pts/3, tty1 is taken first and
        // then replaced by pts/3. Once the own terminal is chosen, no later record replaces it.
        if (!chosen || (!tty.isEmpty() && r.line == tty && chosen->line != tty))
            chosen = &r;
    }
    if (!chosen)
        return false;
    Data = sessionFrom(*chosen);
    return true;
}

QDateTime GetLogonTime()
{
    TSessionData d;
    return GetInteractiveSession(d) ? d.LogonTime : QDateTime::currentDateTime();
}

// A run started by a scheduler (cron, a systemd timer) has no login session, no terminal and no
// display.
static bool ownProcessIsBatch()
{
    return qEnvironmentVariableIsEmpty("XDG_SESSION_ID") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !sys::stdinIsTerminal();
}

int GetLogonType(const QString &UserName)
{
    if (UserName.compare(sys::userName(), Qt::CaseInsensitive) == 0) {
        // Our own user is judged by the environment of this process, not by the login records. The
        // batch test comes first, so SSH_CONNECTION counts only when there is a session, a display
        // or a terminal.
        if (ownProcessIsBatch())
            return LogonBatch;
        if (!qEnvironmentVariableIsEmpty("SSH_CONNECTION"))
            return LogonRemoteInteractive;
        return LogonInteractive;
    }
    const QList<sys::LoginRecord> records = sys::loginRecords();
    // For another user the first matching record decides between local and remote; a user without
    // a record is not logged on.
    for (const sys::LoginRecord &r : records) {
        if (r.user.compare(UserName, Qt::CaseInsensitive) == 0)
            return isRemoteHost(r.host) ? LogonRemoteInteractive : LogonInteractive;
    }
    return LogonNone;
}

bool IsBatchLogon(const QString &UserName)
{
    return GetLogonType(UserName) == LogonBatch;
}

// Counts the records of other users only, so 0 means nobody else is logged in; -1 means the
// records could not be read. Someone with two logins counts twice.
int GetLogonSessionCount()
{
    bool ok = false;
    const QList<sys::LoginRecord> records = sys::loginRecords(&ok);
    if (!ok)
        return -1;
    const QString user = sys::userName();
    int count = 0;
    for (const sys::LoginRecord &r : records) {
        if (r.user != user)
            ++count;
    }
    return count;
}

} // namespace kv

// --- Logon, power and shutdown

namespace kv {

bool CallCreateProcessWithLogon(const QString &User, const QString &Domain, const QString &Password,
                                quint32 LogonFlags, const QString &ApplicationName, const QString &CommandLine,
                                const QString &CurrentDirectory, std::unique_ptr<sys::ChildProcess> &Process,
                                int *ErrorCode)
{
    Q_UNUSED(LogonFlags);
    // With an ApplicationName that name is the program and CommandLine holds only its arguments;
    // without one the program is the first part of CommandLine.
    const QStringList arguments = ApplicationName.isEmpty()
                                      ? CommandArguments(CommandLine, CurrentDirectory)
                                      : QStringList{ApplicationName} + SplitCommandArguments(CommandLine);
    // A domain account exists on Linux only under its whole name (winbind's "DOMAIN\name"); the
    // local account of the same name is another person's and never stands in for it.
    const QString account = Domain.isEmpty() ? User : Domain + u'\\' + User;
    // Kept local until the start has succeeded, so on failure the caller's Process stays as it
    // was. ErrorCode, when given, is written in both cases.
    auto child = std::make_unique<sys::ChildProcess>();
    int rc = ERROR_SUCCESS;
    if (arguments.isEmpty())
        rc = ERROR_FILE_NOT_FOUND;
    else if (!Domain.isEmpty() && !sys::accountExists(account))
        rc = ERROR_NO_SUCH_DOMAIN;
    else
        rc = sys::startAsUser(*child, account, Password, arguments, CurrentDirectory);
    if (ErrorCode)
        *ErrorCode = rc;
    if (rc != ERROR_SUCCESS)
        return false;
    Process = std::move(child);
    return true;
}

bool CallSetSuspendState(bool Hibernate, bool ForceCritical, bool DisableWakeEvent)
{
    Q_UNUSED(DisableWakeEvent);
    QStringList arguments{Hibernate ? QStringLiteral("hibernate") : QStringLiteral("suspend")};
    // The -i option makes systemctl ignore inhibitor locks, so a program that blocks sleep does
    // not stop a forced request.
    if (ForceCritical)
        arguments << QStringLiteral("-i");
    return sys::sessionCommandRunner().run(QStringLiteral("systemctl"), arguments) == 0;
}

bool GetPowerCapabilities(TSystemPowerCapabilities &Caps)
{
    Caps = {};
    QFile state(QStringLiteral("/sys/power/state"));
    if (!state.open(QIODevice::ReadOnly))
        return false;
    // The file is one line of words; simplified() removes the line feed, without which the last
    // word would not match. "freeze mem disk" sets S1, S3 and S4.
    const QList<QByteArray> states = state.readAll().simplified().split(' ');
    Caps.SystemS1 = states.contains("freeze") || states.contains("standby");
    Caps.SystemS3 = states.contains("mem");
    Caps.SystemS4 = states.contains("disk");
    QFile resume(QStringLiteral("/sys/power/resume"));
    // Holds the device to resume from as major:minor, where "0:0" means none is set. If it cannot
    // be read, the flag keeps its default and the call still succeeds.
    if (resume.open(QIODevice::ReadOnly)) {
        const QByteArray device = resume.readAll().trimmed();
        Caps.HiberFilePresent = !device.isEmpty() && device != "0:0";
    }
    return true;
}

namespace {

// Guards inhibitors. It is not recursive and is never held while a process is started or stopped.
QMutex inhibitorMutex;
QHash<quintptr, qint64> inhibitors; // window -> process holding its logind lock

} // namespace

bool SetShutdownBlockReason(quintptr Wnd, const QString &Reason)
{
    // Ends the window's earlier lock first. Otherwise the insert below would overwrite its process
    // id, and that lock could no longer be released through this table. It also means that a
    // failed call leaves the window without a lock.
    ClearShutdownBlockReason(Wnd);
    sys::SessionCommandRunner &runner = sys::sessionCommandRunner();
    // Without logind systemd-inhibit could only fail, after costing each run two processes.
    if (!runner.sessionManagerRunning())
        return false;
    // The lock is held by a "tail --pid" of this process: a killed program does not leave it behind.
    const qint64 pid = runner.startDetached(
        QStringLiteral("systemd-inhibit"),
        {QStringLiteral("--what=shutdown"), QStringLiteral("--who=Kelvane"), QStringLiteral("--why=") + Reason,
         QStringLiteral("--mode=block"), QStringLiteral("tail"),
         QStringLiteral("--pid=") + QString::number(QCoreApplication::applicationPid()), QStringLiteral("-f"),
         QStringLiteral("/dev/null")});
    if (pid == 0)
        return false;
    // Taken only here, because ClearShutdownBlockReason above locks the same mutex and would wait
    // forever if it were already held.
    QMutexLocker lock(&inhibitorMutex);
    inhibitors.insert(Wnd, pid);
    return true;
}

bool ClearShutdownBlockReason(quintptr Wnd)
{
    QMutexLocker lock(&inhibitorMutex);
    // Reads and removes the entry in one step, so two threads cannot stop the same process. A
    // window without a lock yields 0, and the call returns false.
    const qint64 pid = inhibitors.take(Wnd);
    // Released before the process is stopped, so other windows need not wait for that.
    lock.unlock();
    return pid != 0 && sys::sessionCommandRunner().stopDetached(pid);
}

} // namespace kv
