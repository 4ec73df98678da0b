/*
 * Turns the starter's arguments into a TStarterOptions. An argument that optionName accepts goes
 * to readOption, where a chain of keyword tests sets a field or passes the value on to readEndMode
 * or readSuspendMode; what is left over is collected as group names. Nothing here reports an
 * error: an unknown option or value simply leaves the fields as they were. IsHelpRequest scans the
 * same kind of list on its own, and StarterUsage supplies the text to print.
 */
#include "starter/StarterCommandLine.h"

#include "foundation/program/LangUtils.h"
#include "foundation/text/StringUtils.h"

#include <algorithm>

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
    // Values ignore case but, unlike keywords, must be written in full: "-end:ShutDown" works,
    // while "-end:shut" changes nothing.
    const QString v = AValue.toLower();
    if (v == QLatin1String("shutdown")) {
        O.LogOffMode = dmShutdown;
    } else if (v == QLatin1String("lockdown")) {
        // There is no down mode of its own for this value: it is an ordinary shutdown plus the
        // lock flag that "lockscreen" also sets.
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
    // An unknown value keeps what an earlier option set, so "-suspend:standby -suspend:x" still
    // means standby.
    const QString v = AValue.toLower();
    if (v == QLatin1String("standby"))
        O.SuspendMode = smStandby;
    else if (v == QLatin1String("hibernate"))
        O.SuspendMode = smHibernate;
}

// The first keyword that matches wins; an unmatched option is ignored.
void readOption(QString AName, TStarterOptions &O)
{
    // The order of the tests decides which keyword a short form reaches. A new keyword placed
    // ahead of another with the same first letters takes over its abbreviations.
    if (MatchOption(AName, QStringLiteral("force"))) {
        O.Force = true;
    } else if (MatchOption(AName, QStringLiteral("term"))) {
        O.TermProgs = true;
    } else if (ReadOptionValue(AName, QStringLiteral("logmode"))) {
        // From here AName holds the option's value and no longer its keyword, which is why it is
        // taken by value.
        bool ok = false;
        const int n = AName.toInt(&ok);
        // "0" parses and gives false, "2" gives true, and "yes" fails to parse, which also gives
        // true.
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
        // Both texts are empty only before the first name. With the names "a" and "b", LastTask
        // stays "a" while ConfigList grows from "a" to "a,b", the form the unattended run splits
        // again at the commas.
        if (O.LastTask.isEmpty() && O.ConfigList.isEmpty())
            O.LastTask = argument;
        if (!O.ConfigList.isEmpty())
            O.ConfigList += u',';
        O.ConfigList += argument;
    }
    return O;
}

bool IsHelpRequest(const QStringList &AArguments)
{
    // Compared as whole arguments, so the abbreviations readOption allows do not work here: "-he"
    // is no help request.
    static const QStringList help{QStringLiteral("--help"), QStringLiteral("-help"), QStringLiteral("/help"),
                                  QStringLiteral("-h"), QStringLiteral("-?"), QStringLiteral("/?")};
    return std::any_of(AArguments.cbegin(), AArguments.cend(),
                       [](const QString &a) { return help.contains(a, Qt::CaseInsensitive); });
}

QString StarterUsage()
{
    // This text is written by hand, so a keyword added to or renamed in readOption has to be
    // changed here too.
    return QStringLiteral(
        "Usage: kvstarter [options] [group ...]\n"
        "Runs groups of Kelvex backup tasks under other user accounts. Without -force the window opens\n"
        "(it needs a display); with -force the named groups run unattended, one after the other.\n"
        "\n"
        "Options (\"-\" or \"/\", any leading part of the name):\n"
        "  -force               run the named groups unattended and end\n"
        "  -term                end other programs with a window before the run (X11 only)\n"
        "  -logmode:N           N not 0: write the run to the starter log\n"
        "  -prompt              ask for the action after the run\n"
        "  -lockscreen          lock the screen before the run\n"
        "  -dark                dark style\n"
        "  -end:ACTION          after the run: shutdown, lockdown, logoff, restart or poweroff\n"
        "  -suspend:MODE        after the run: standby or hibernate\n"
        "  -ini:FILE|FOLDER     other settings file or folder (only you may write to it)\n"
        "  --help               this text\n"
        "\n"
        "Several group names run in the order given. Exit codes of an unattended run: 0 no errors,\n"
        "4 errors (the starter log says which), 5 cancelled, also by SIGTERM, SIGINT or SIGHUP, which\n"
        "stop the running tasks and start no other (one line on standard error says so).\n");
}

} // namespace kv::starter
