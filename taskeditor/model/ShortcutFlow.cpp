/*
 * Leads the user from the shortcut dialog to a shortcut file on the desktop. Both create functions
 * fill in the dialog data, let the dialog change it, check the resulting name, compose the
 * arguments and write the link. Each returns the path written or an empty string, and a missing
 * dialog or empty task input ends the flow silently. The folders, program and dialog all come in
 * through TShortcutEnv.
 */
#include "taskeditor/model/ShortcutFlow.h"

#include "taskeditor/model/ShortcutArgs.h"

#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/WinShell.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kv {

namespace {

constexpr ResString rsCaption{"Create Desktop shortcut to start backups"};
constexpr ResString rsReplace{"Replace existing desktop shortcut \"%s\"?"};
constexpr ResString rsCreateError{"Error creating desktop shortcut!"};
constexpr ResString rsBadName{"Illegal character in name of shortcut!"};

// The shortcut file of a name, or empty (after the message) for a name that would leave the
// desktop folder or an existing shortcut the user keeps.
QString linkFileFor(const TShortcutEnv &AEnv, const QString &AName)
{
    // A slash would point into another folder. This runs after the dialog, because the user may
    // have edited the name there.
    if (AName.trimmed().isEmpty() || AName.contains(u'/') || AName == QLatin1String("..")) {
        ErrorDialog(rsBadName.text());
        return QString();
    }
    const QString link = QDir(AEnv.DesktopDir).filePath(AName + QStringLiteral(".desktop"));
    if (QFileInfo::exists(link) && !ConfirmDialog(SafeFormat(rsReplace, AName)))
        return QString();
    return link;
}

QString writeLink(const TShortcutEnv &AEnv, const QString &ALink, const QString &AArgs, const TShortcutDialogData &AData)
{
    // The result is a system error code, with 0 for success; only then is the desktop told of the
    // change.
    const int code = CreateShellLink(ALink, AEnv.Program, AArgs, AEnv.TaskDir, AData.Description, AData.RunAs == 1);
    if (code != 0) {
        ErrorDialog(rsCreateError.text() + QStringLiteral("\r\n") + SystemErrorMessage(code));
        return QString();
    }
    NotifyShellChange();
    return ALink;
}

bool writeList(const QString &AFile, const QStringList &ALines)
{
    // QSaveFile replaces an existing list only on commit, which also reports earlier write errors,
    // so a failure leaves the old list intact.
    QSaveFile f(AFile);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write((ALines.join(u'\n') + u'\n').toUtf8());
    return f.commit();
}

} // namespace

// Dialog stays empty, and the create functions return at once until the caller sets it.
TShortcutEnv ProgramShortcutEnv()
{
    TShortcutEnv env;
    env.DesktopDir = GetDesktopFolder();
    env.TaskDir = ProgramEnvironment()->TaskDir;
    env.Program = QCoreApplication::applicationFilePath();
    return env;
}

QString CreateShortcut(const TShortcutEnv &AEnv, const QString &ATaskName, const QString &AAutoTasks)
{
    if (ATaskName.isEmpty() || !AEnv.Dialog)
        return QString();
    // Only the last suffix is removed: "Docs.old.task" gives "Docs.old".
    const QString base = QFileInfo(ATaskName).completeBaseName();
    TShortcutDialogData data;
    data.Caption = rsCaption.text();
    data.Tasks = u'"' + ATaskName + u'"';
    data.AutoTasks = AAutoTasks;
    data.Name = QStringLiteral("Kv-Bu-") + base;
    data.Description = QStringLiteral("Backup: ") + base;
    if (!AEnv.Dialog(data))
        return QString();
    const QString link = linkFileFor(AEnv, data.Name);
    if (link.isEmpty())
        return QString();
    // An AutoNr of 0 or more passes "#" and the number instead of the task file.
    const QString args = SingleShortcutArguments(ShortcutTaskArgument(ATaskName, data.AutoNr), data.Options);
    return writeLink(AEnv, link, args, data);
}

QString CreateMultiShortcut(const TShortcutEnv &AEnv, const QString &AName, const QString &ADesc,
                            const QStringList &ATaskFiles)
{
    if (ATaskFiles.isEmpty() || !AEnv.Dialog)
        return QString();
    TShortcutDialogData data;
    data.Caption = rsCaption.text();
    QStringList quoted;
    for (const QString &t : ATaskFiles)
        quoted.append(u'"' + t + u'"');
    data.Tasks = quoted.join(u' ');
    data.Name = AName;
    data.Description = ADesc;
    if (!AEnv.Dialog(data))
        return QString();
    const QString link = linkFileFor(AEnv, data.Name);
    if (link.isEmpty())
        return QString();
    const TMultiShortcutArgs args = MultiShortcutArguments(
        ATaskFiles, data.Options, QDir(AEnv.TaskDir).filePath(data.Name + QStringLiteral(".scopt")));
    // The list is written before the link, so no new shortcut is made that refers to a list that
    // could not be saved.
    if (!args.ListFile.isEmpty() && !writeList(args.ListFile, args.ListLines)) {
        ErrorDialog(rsCreateError.text());
        return QString();
    }
    return writeLink(AEnv, link, args.Arguments, data);
}

} // namespace kv
