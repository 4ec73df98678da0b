/*
 * Passes each message to the sink when one is set, otherwise to syslog.
 */
#include "platform/EventLog.h"

#include <mutex>

#include <syslog.h>

namespace kv::sys {

static std::mutex s_sinkMutex;
static SyslogSink s_sink; // guarded by s_sinkMutex

void setSyslogSink(SyslogSink sink)
{
    const std::lock_guard lock(s_sinkMutex);
    s_sink = std::move(sink);
}

int syslogPriority(int eventType)
{
    switch (eventType) {
    case EventError:
    case EventAuditFailure: return LOG_ERR;
    case EventWarning: return LOG_WARNING;
    case EventAuditSuccess: return LOG_NOTICE;
    default: return LOG_INFO;
    }
}

void writeSyslog(const QString &ident, int priority, const QString &message)
{
    // The sink is copied under the lock and called after it is released, so a sink may itself call
    // setSyslogSink without a deadlock.
    SyslogSink sink;
    {
        const std::lock_guard lock(s_sinkMutex);
        sink = s_sink;
    }
    if (sink) {
        sink(ident, priority, message);
        return;
    }
    // openlog keeps the ident pointer until closelog: the buffer must outlive the call.
    const QByteArray id = ident.toUtf8();
    const QByteArray text = message.toUtf8();
    openlog(id.constData(), LOG_PID, LOG_USER);
    // The message goes in as an argument of "%s", so that percent signs in it are not taken for
    // conversions.
    syslog(priority, "%s", text.constData());
    closelog();
}

} // namespace kv::sys
