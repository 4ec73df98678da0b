#pragma once
// A launcher for the starter's run tests: records every start and runs "sh -c 'exit N'" for it,
// N chosen by the test from the command line; a command line holding "refuse" is not started.
#include "foundation/text/ExtSysUtils.h"
#include "platform/WinErrors.h"
#include "starter/GroupRun.h"

#include <QList>

#include <functional>

namespace kvtest {

class RecordingLauncher : public kv::starter::TLogonLauncher
{
public:
    struct Started {
        QString user, domain, password;
        QStringList arguments;
        QString cmdLine;  // the arguments as CommandLineText
        bool windowed = false;
        bool status = false;  // through StartWithStatus
    };
    std::function<int(const QString &)> exitCodeFor = [](const QString &) { return 0; };
    QList<Started> starts;
    bool needsPassword = true;

    bool NeedsPassword(const QString &, const QString &, const QString &) override { return needsPassword; }

    kv::TProcessHandle Start(const QString &User, const QString &Domain, const QString &Password,
                             const QStringList &Arguments) override
    {
        const QString cmdLine = kv::starter::CommandLineText(Arguments);
        starts << Started{User, Domain, Password, Arguments, cmdLine};
        if (cmdLine.contains(QLatin1String("refuse")))
            throw kv::EProcessError(kv::SystemErrorMessage(kv::ERROR_LOGON_FAILURE));
        return kv::StartProcess(QStringLiteral("sh -c \"exit %1\"").arg(exitCodeFor(cmdLine)), QString());
    }

    // The same, marked as a start with windows.
    kv::TProcessHandle StartWindowed(const QString &User, const QString &Domain, const QString &Password,
                                     const QStringList &Arguments) override
    {
        kv::TProcessHandle handle = Start(User, Domain, Password, Arguments);
        starts.last().windowed = true;
        return handle;
    }

    // The same, marked as a start that may show the status window.
    kv::TProcessHandle StartWithStatus(const QString &User, const QString &Domain, const QString &Password,
                                       const QStringList &Arguments) override
    {
        kv::TProcessHandle handle = Start(User, Domain, Password, Arguments);
        starts.last().status = true;
        return handle;
    }
};

} // namespace kvtest
