/*
 * Converts between the settings of a scheduled task and the argument text of its action, and
 * derives name, arguments and user data for new tasks. ComposeArguments writes the tasks, then the
 * options from BuildOptions, then the user's own options; ParseArguments sorts such a text back
 * into the same fields. Both resolve task names against FPath, so it must be set first. Options
 * missing from the text leave their fields alone, so the values held before parsing, from Absent
 * for an existing task, are part of the result.
 */
#include "scheduler/content/TaskOptions.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/system/WinApiUtils.h"
#include "foundation/text/GnuGetText.h"
#include "foundation/text/StringUtils.h"
#include "scheduler/wintask/WinTask.h"

#include <QFileInfo>

namespace kv::sched {

namespace {

// These three tables are indexed by TKvAction, so their order must follow the enum: paVerify is 4
// and gives ".vfj", "Verify" and "Verify-". A new kind needs an entry at the same position in
// each.
const char *const Extensions[] = {".buj", ".rsj", ".cuj", "", ".vfj", "", ".buj"};
// The last tag has a hyphen that its name prefix lacks, so user data and task names of that kind
// begin differently.
const char *const Tags[] = {"Backup", "Restore", "Cleanup", "Schedule", "Verify", "Starter", "Kv-MailSafe"};
const char *const Prefixes[] = {"Backup-", "Restore-", "Cleanup-", "Schedule-", "Verify-", "Starter-", "KvMailSafe-"};

// A blank separates arguments and a comma separates the entries of FTasks, so a name holding
// either must be quoted to survive both lists.
const QString BlankOrComma = QStringLiteral(" ,");

// An option token in the Linux syntax of the program shell: "-x", or "/x" unless the text before
// the first ":" holds a second "/" (then it is a path such as "/home/me/task.buj").
bool isOptionToken(const QString &token)
{
    if (token.startsWith(u'-'))
        return true;
    if (!token.startsWith(u'/'))
        return false;
    // Only the text before the colon counts, so a value may hold slashes: in "/ini:/home/me/a.ini"
    // the part checked is "ini", which makes it an option.
    const qsizetype colon = token.indexOf(u':');
    return !token.left(colon < 0 ? token.size() : colon).mid(1).contains(u'/');
}

QString folderOf(const QString &path) { return TrimRightChar(path, u'/'); }

// Number of an option value; Default when it is none.
int valueNumber(const QString &value, int Default)
{
    // Empty text, letters or a number too large for int give Default.
    bool ok = false;
    const int n = value.trimmed().toInt(&ok);
    return ok ? n : Default;
}

} // namespace

QString KvActionExtension(TKvAction Value) { return QLatin1String(Extensions[Value]); }
QString KvActionTag(TKvAction Value) { return QLatin1String(Tags[Value]); }
QString KvActionNamePrefix(TKvAction Value) { return QLatin1String(Prefixes[Value]); }

TScheduleOptions TScheduleOptions::Fresh() { return TScheduleOptions(); }

TScheduleOptions TScheduleOptions::Absent()
{
    // Only these two fields have defaults that would write an option. The wait of 3 seconds may
    // stay, as BuildOptions writes it only with prompt 1 or 3.
    TScheduleOptions values;
    values.cbHide = false;
    values.cbxPrompt = -1;
    return values;
}

QString TScheduleOptions::BuildOptions(bool AWithIni) const
{
    QString s;
    switch (KvAction) {
    case paRestore: s += MakeOption(QStringLiteral("restore")); break;
    case paCleanup: s += MakeOption(QStringLiteral("clean")); break;
    case paVerify: s += MakeOption(QStringLiteral("verify")); break;
    case paSchedule:
    // No option names these kinds. The blank keeps the schedule name, which ComposeArguments puts
    // directly in front, apart from the first option.
    case paStarter: s += u' '; break;
    default:
        s += MakeOption(QStringLiteral("force")) + MakeOptionValue(QStringLiteral("startapp"), QStringLiteral("scheduler"));
        break;
    }
    if (cbHide)
        s += MakeOption(QStringLiteral("hide"));
    if (cbParallel)
        s += MakeOption(QStringLiteral("parallel"));
    // The position is the value of cbxPrompt and must agree with the pairs in ParseArguments; -1
    // writes no prompt.
    static const char *const prompts[] = {"wait", "delay", "quiet", "error", "silent"};
    if (cbxPrompt >= 0 && cbxPrompt <= 4)
        s += MakeOptionValue(QStringLiteral("prompt"), QLatin1String(prompts[cbxPrompt]));
    // Only "delay" and "error" carry a waiting time: cbxPrompt 1 with reWait 3 writes prompt
    // "delay" and wait "3".
    if (cbxPrompt == 1 || cbxPrompt == 3)
        s += MakeOptionValue(QStringLiteral("wait"), QString::number(reWait));
    if (ActErr > 0)
        s += MakeOptionValue(QStringLiteral("erractions"), QString::number(ActErr));
    if (cbxPriority == 1)
        s += MakeOptionValue(QStringLiteral("speed"), QStringLiteral("slow"));
    else if (cbxPriority == 2)
        s += MakeOptionValue(QStringLiteral("speed"), QStringLiteral("fast"));
    if (AWithIni && !edIniFile.isEmpty())
        s += MakeOptionValue(QStringLiteral("ini"), edIniFile);
    if (cbLog > 0)
        s += MakeOptionValue(QStringLiteral("logmode"), QString::number(cbLog));
    // The empty first entry makes the index equal to rgEnd. Each text is split at its colon into
    // option and value, so rgEnd 2 writes option "suspend" with value "hibernate".
    static const char *const ends[] = {"", "suspend:standby", "suspend:hibernate", "end:logoff", "end:shutdown",
                                       "end:restart"};
    if (rgEnd >= 1 && rgEnd <= 5) {
        const QString end = QLatin1String(ends[rgEnd]);
        s += MakeOptionValue(end.section(u':', 0, 0), end.section(u':', 1));
    }
    return s;
}

void TScheduleOptions::ParseArguments(const QString &AArgs)
{
    // Tasks and unknown options are gathered here and assigned after the loop, so they replace the
    // old contents of FTasks and edUserOptions even when none were found.
    QString tasks;
    QString userOptions;
    auto parseArgument = [&](const QString &token) {
        if (!isOptionToken(token)) {
            const QString name = QuoteIfContains(GetRelativePath(folderOf(FPath), token), BlankOrComma);
            tasks += (tasks.isEmpty() ? QString() : QStringLiteral(",")) + name;
            return;
        }
        const QString option = token.mid(1);
        // The tests below share this copy. ReadOptionValue cuts it down to the value on a match,
        // and each branch then returns, so a later test still sees the whole option.
        QString value = option;
        if (ReadOptionValue(value, QStringLiteral("end"))) {
            if (MatchOption(value, QStringLiteral("logoff")))
                rgEnd = 3;
            else if (MatchOption(value, QStringLiteral("restart")))
                rgEnd = 5;
            else if (MatchOption(value, QStringLiteral("poweroff")) || MatchOption(value, QStringLiteral("shutdown")))
                rgEnd = 4;
            // An unknown word is dropped and rgEnd stays as it was. As "end" and "suspend" set the
            // same field, the last recognised one wins.
            return;
        }
        if (ReadOptionValue(value, QStringLiteral("suspend"))) {
            if (MatchOption(value, QStringLiteral("standby")))
                rgEnd = 1;
            else if (MatchOption(value, QStringLiteral("hibernate")))
                rgEnd = 2;
            return;
        }
        if (ReadOptionValue(value, QStringLiteral("erractions"))) {
            ActErr = valueNumber(value, 0);
            return;
        }
        if (ReadOptionValue(value, QStringLiteral("speed"))) {
            if (MatchOption(value, QStringLiteral("fast")))
                cbxPriority = 2;
            else if (MatchOption(value, QStringLiteral("slow")))
                cbxPriority = 1;
            return;
        }
        if (ReadOptionValue(value, QStringLiteral("ini"))) {
            edIniFile = value;
            return;
        }
        if (ReadOptionValue(value, QStringLiteral("wait"))) {
            // An unreadable number gives 5, while a missing option keeps the value held before.
            reWait = valueNumber(value, 5);
            return;
        }
        if (ReadOptionValue(value, QStringLiteral("logmode"))) {
            cbLog = valueNumber(value, 0);
            return;
        }
        if (ReadOptionValue(value, QStringLiteral("prompt"))) {
            static const QPair<const char *, int> prompts[] = {{"wait", 0}, {"delay", 1}, {"error", 3}, {"quiet", 2},
                                                               {"silent", 4}};
            for (const auto &[word, index] : prompts)
                if (MatchOption(value, QLatin1String(word))) {
                    cbxPrompt = index;
                    break;
                }
            return;
        }
        // The short form of prompt "quiet"; BuildOptions writes it back in the long form.
        if (MatchOption(option, QStringLiteral("quiet"))) {
            cbxPrompt = 2;
            return;
        }
        if (MatchOption(option, QStringLiteral("hide"))) {
            cbHide = true;
            return;
        }
        if (MatchOption(option, QStringLiteral("parallel"))) {
            cbParallel = true;
            return;
        }
        // BuildOptions writes "force" for backups and for paKvMailSafe alike, so a kind already
        // set to paKvMailSafe must not be turned into a backup.
        if (MatchOption(option, QStringLiteral("force")) && KvAction != paKvMailSafe) {
            KvAction = paBackup;
            return;
        }
        // Schedule and starter arguments from BuildOptions hold none of these words, so for them
        // KvAction keeps what the caller set.
        static const QPair<const char *, TKvAction> kinds[] = {
            {"clean", paCleanup}, {"restore", paRestore}, {"verify", paVerify}, {"mode", paSchedule}};
        for (const auto &[word, kind] : kinds)
            if (MatchOption(option, QLatin1String(word))) {
                KvAction = kind;
                return;
            }
        // BuildOptions adds "startapp" itself where it belongs. Kept among the user's options, it
        // would be written a second time.
        if (MatchOption(option, QStringLiteral("sched")) || ReadOptionValue(value, QStringLiteral("startapp")))
            return;
        userOptions += MakeOption(option);
    };
    QString rest = AArgs;
    while (!rest.trimmed().isEmpty()) {
        // Takes one field off the front of rest, which is what ends the loop. Repeated blanks
        // yield empty fields, skipped below.
        const QString token = ReadNextQuotedField(rest, u' ', u'"');
        if (!token.isEmpty())
            parseArgument(token);
    }
    FTasks = tasks;
    edUserOptions = userOptions.trimmed();
}

QString TScheduleOptions::ComposeArguments() const
{
    QString args;
    if (KvAction == paSchedule) {
        // A schedule is given by its name, not by a file, so it is not made absolute, and only the
        // first entry is used.
        args = GetFirstField(FTasks, u',');
    } else {
        QString rest = FTasks;
        while (!rest.trimmed().isEmpty()) {
            const QString task = ReadNextQuotedField(rest, u',', u'"');
            if (task.isEmpty())
                continue;
            // Quoting is decided again after the path is made absolute, because the folder can
            // bring in a blank the task name lacks, as "/home/me/My Tasks" does.
            args += QuoteIfContains(MakeAbsolutePath(folderOf(FPath), task), BlankOrComma) + u' ';
        }
    }
    args += BuildOptions(true);
    if (!edUserOptions.isEmpty())
        args += u' ' + edUserOptions;
    return args;
}

namespace {

// The kind's prefix in front of Name, unless Name already starts with the kind's tag as a word
// ("Backup-Daily", "Starter Night"): an imported or typed name is never prefixed twice.
QString prefixedName(TKvAction AKvAction, const QString &Name)
{
    // Without its hyphen the prefix is compared as a word: "backup nightly" stays as it is, while
    // "Backups" becomes "Backup-Backups". The size test comes first so that at() never reads past
    // the end of Name.
    const QString tag = KvActionNamePrefix(AKvAction).chopped(1);
    if (Name.startsWith(tag, Qt::CaseInsensitive)
        && (Name.size() == tag.size() || Name.at(tag.size()) == u'-' || Name.at(tag.size()) == u' '))
        return Name;
    return KvActionNamePrefix(AKvAction) + Name;
}

} // namespace

QString NewTaskName(TKvAction AKvAction, const QString &ATask)
{
    switch (AKvAction) {
    case paSchedule:
    case paStarter:
    case paKvMailSafe: return prefixedName(AKvAction, ATask);
    default: break;
    }
    QString rest = ATask;
    // A backup may list several files, and the first one names the task:
    // "/jobs/daily.buj,/jobs/weekly.buj" gives "Backup-daily". For the other kinds here the whole
    // text is one path, commas included.
    const QString first = AKvAction == paBackup ? ReadNextQuotedField(rest, u',', u'"') : ATask;
    return prefixedName(AKvAction, RemoveExt(QFileInfo(first).fileName()));
}

QString NewTaskArguments(TKvAction AKvAction, const QString &ATask, const QString &AOptions, const QString &APath)
{
    switch (AKvAction) {
    case paSchedule: return QuoteIfContains(ATask, BlankOrComma) + u' ' + AOptions;
    case paStarter:
    case paKvMailSafe: return AOptions;
    // Turns the caller's comma list into blank-separated arguments, as ParseArguments expects
    // them. Paths become relative to APath, whereas ComposeArguments later writes them absolute.
    case paBackup: {
        QStringList entries;
        QString rest = ATask;
        while (!rest.trimmed().isEmpty()) {
            const QString entry = ReadNextQuotedField(rest, u',', u'"');
            if (!entry.isEmpty())
                entries << QuoteIfContains(GetRelativePath(folderOf(APath), entry), BlankOrComma);
        }
        return entries.join(u' ') + u' ' + AOptions;
    }
    default: return QuoteIfContains(GetRelativePath(folderOf(APath), ATask), BlankOrComma) + u' ' + AOptions;
    }
}

// GetUserTask searches for the same tag, hyphen and name, so both must change together. Kinds
// stored with the bare tag are not found by it.
QString TaskUserData(TKvAction AKvAction, const QString &ATask)
{
    if (AKvAction == paSchedule || AKvAction == paStarter || AKvAction == paKvMailSafe)
        return KvActionTag(AKvAction) + u'-' + ATask;
    return KvActionTag(AKvAction);
}

void InitNewDefinition(TWinTask &ATask, const QString &ProgramFile, const QString &Arguments, TDateTime Now)
{
    ATask.SetDescription(_("This task was created by Kelvane"));
    ATask.SetAuthor(GetCurrentUserName());
    ATask.SetUserId(GetCurrentUserName());
    ATask.SetDate(Now);
    TWinTaskAction *action = ATask.NewAction(taExec);
    // Only the path is quoted here; Arguments are stored as given, so the caller must have quoted
    // the names in them.
    action->SetPath(QuoteIfContains(ProgramFile, QStringLiteral(" ")));
    action->SetWorkingDirectory(QString());
    action->SetArguments(Arguments);
}

QString FollowProgramFolder(const QString &CurrentPath, const QString &RunningProgram)
{
    // The quotes must go before QFileInfo splits the path, or they would count as part of folder
    // and file name.
    const QString current = UnquoteText(CurrentPath);
    const QFileInfo currentInfo(current);
    const QString runningFolder = QFileInfo(RunningProgram).absolutePath();
    if (currentInfo.absolutePath().compare(runningFolder, Qt::CaseInsensitive) == 0)
        return CurrentPath;
    // Only the folder is taken from the running program: "/opt/old/kv" with "/opt/new/other"
    // running becomes "/opt/new/kv".
    return QuoteIfContains(runningFolder + u'/' + currentInfo.fileName(), QStringLiteral(" "));
}

int GetUserTask(const TWinTaskFolder &AFolder, TKvAction AKvAction, const QString &UserId)
{
    const QString tag = KvActionTag(AKvAction) + u'-' + UserId;
    for (int i = 0; i < AFolder.TaskCount(); ++i)
        if (AFolder.GetTask(i)->Definition()->GetUserData().compare(tag, Qt::CaseInsensitive) == 0)
            return i + 1;
    return 0;
}

} // namespace kv::sched
