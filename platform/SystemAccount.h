#pragma once
// The account, host and login facts the suite asks Windows for (user, computer, groups,
// privileges, logon sessions), answered from the process credentials, capabilities and the
// login accounting records (utmp).
#include <QDateTime>
#include <QList>
#include <QString>

namespace kv::sys {

// Login name of the effective user (passwd entry; $USER when the entry is missing).
QString userName();
// Effective user id; it stands for the Windows SID.
quint32 userId();
// Home folder of the effective user ($HOME first, then the passwd entry).
QString homeDir();
// Host name up to its first dot (the NetBIOS-like computer name).
QString shortHostName();
// True when the effective user is root.
bool isSuperUser();
// True when the process belongs to the named group (primary or supplementary).
bool isInGroup(const QString &groupName);

// Linux capability numbers used by the privilege stand-ins.
enum Capability : int {
    CapChown = 0,
    CapDacOverride = 1,
    CapDacReadSearch = 2,
    CapFowner = 3,
};
// True when the capability is in the process's effective set.
bool hasEffectiveCapability(Capability cap);
// Raises or lowers the capability in the effective set. A capability outside the permitted set
// cannot be raised; that is no error (the privilege is simply not held). Returns false only when
// the kernel refuses the change.
bool setEffectiveCapability(Capability cap, bool enable);

// One live login session from the accounting records.
struct LoginRecord {
    QString user;
    QString line;       // terminal ("pts/0", ":0")
    QString host;       // remote host, or an X display for local graphical logins
    qint64 pid = 0;     // login process
    QDateTime loginTime;
};
// Live sessions (USER_PROCESS entries whose process still exists). ok is false when the records
// cannot be read at all.
QList<LoginRecord> loginRecords(bool *ok = nullptr);
// Tests point the accounting records at a file of their own; empty restores the system file.
void setLoginRecordFile(const QString &path);
// Appends a USER_PROCESS record to the current record file (tests build their fixtures with it).
bool appendLoginRecord(const LoginRecord &record);

// True when standard input is a terminal.
bool stdinIsTerminal();

} // namespace kv::sys
