#pragma once
// The Windows event log stands in as syslog(3): one message per event, the program name as
// ident, facility user.
#include <QString>
#include <functional>

namespace kv::sys {

// Windows event types; each maps to a syslog priority.
enum EventType : int {
    EventSuccess = 0,
    EventError = 1,
    EventWarning = 2,
    EventInformation = 4,
    EventAuditSuccess = 8,
    EventAuditFailure = 16,
};

// The syslog priority (LOG_ERR, LOG_WARNING, ...) that an event type is written with.
int syslogPriority(int eventType);

// Writes one message with the given ident and priority. syslog(3) reports no failure.
void writeSyslog(const QString &ident, int priority, const QString &message);

// Tests catch the messages instead of sending them; an empty function restores syslog.
using SyslogSink = std::function<void(const QString &ident, int priority, const QString &message)>;
void setSyslogSink(SyslogSink sink);

} // namespace kv::sys
