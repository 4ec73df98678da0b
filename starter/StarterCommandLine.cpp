#include "starter/StarterCommandLine.h"

#include "foundation/program/LangUtils.h"
#include "foundation/text/StringUtils.h"

namespace kv::starter {
namespace {

// A lone "-" or "/" is an option too: its empty name matches the first keyword.
bool optionName(const QString &AArgument, QString &AName)
{
    if (AArgument == QLatin1String("-") || AArgument == QLatin1String("/")) {
        AName.clear();
        return true;
    }
    return CommandLineOption(AArgument, AName);
}

void readEndMode(const QString &AValue, TStarterOptions &O)
{
    const QString v = AValue.toLower();
    if (v == QLatin1String("shutdown")) {
        O.LogOffMode = dmShutdown;
    } else if (v == QLatin1String("lockdown")) {
        O.LogOffMode = dmShutdown;
        O.FLockScreen = true;
    } else if (v == QLatin1String("logoff")) {
        O.LogOffMode = dmLogOff;
    } else if (v == QLatin1String("restart")) {
        O.LogOffMode = dmRestart;
    } else if (v == QLatin1String("poweroff")) {
        O.LogOffMode = dmPowerOff;
    }
}

void readSuspendMode(const QString &AValue, TStarterOptions &O)
{
    const QString v = AValue.toLower();
    if (v == QLatin1String("standby"))
        O.SuspendMode = smStandby;
    else if (v == QLatin1String("hibernate"))
        O.SuspendMode = smHibernate;
}

// The first keyword that matches wins; an unmatched option is ignored.
void readOption(QString AName, TStarterOptions &O)
{
    if (MatchOption(AName, QStringLiteral("force"))) {
        O.Force = true;
    } else if (MatchOption(AName, QStringLiteral("term"))) {
        O.TermProgs = true;
    } else if (ReadOptionValue(AName, QStringLiteral("logmode"))) {
        bool ok = false;
        const int n = AName.toInt(&ok);
        O.WriteLog = !ok || n != 0;
    } else if (MatchOption(AName, QStringLiteral("prompt"))) {
        O.ActPrompt = true;
    } else if (MatchOption(AName, QStringLiteral("lockscreen"))) {
        O.FLockScreen = true;
    } else if (MatchOption(AName, QStringLiteral("dark"))) {
        O.UseDarkMode = true;
    } else if (ReadOptionValue(AName, QStringLiteral("end"))) {
        readEndMode(AName, O);
    } else if (ReadOptionValue(AName, QStringLiteral("suspend"))) {
        readSuspendMode(AName, O);
    } else if (ReadOptionValue(AName, QStringLiteral("ini"))) {
        O.AIniPath = AName;
    }
}

} // namespace

TStarterOptions ReadStarterCommandLine(const QStringList &AArguments)
{
    TStarterOptions O;
    for (const QString &argument : AArguments) {
        QString name;
        if (optionName(argument, name)) {
            readOption(name, O);
            continue;
        }
        if (O.LastTask.isEmpty() && O.ConfigList.isEmpty())
            O.LastTask = argument;
        if (!O.ConfigList.isEmpty())
            O.ConfigList += u',';
        O.ConfigList += argument;
    }
    return O;
}

} // namespace kv::starter
