/*
 * Translates a backup group into the plain values a window shows and back, and works out labels,
 * enable rules and list edits without touching any widget. ShowGroup and StoreGroup are the two
 * directions of one copy, with MoveTask and RemoveTask editing the copy in between. ApplyGroupList
 * instead changes the group list itself, moving the group objects. GetTaskLogName reads a task
 * file and derives its log's path from it. No state is kept between calls.
 */
#include "starter/GroupView.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/text/GnuGetText.h"
#include "foundation/text/StringUtils.h"
#include "foundation/volumes/VolumePaths.h"

#include <QDir>
#include <QFileInfo>

namespace kv::starter {

TGroupView ShowGroup(const TTaskProperties &G)
{
    TGroupView v;
    v.LogDir = G.AltLogDir;
    v.Account = G.User;
    v.UserPwd = G.Pwd;
    // An empty password forces the prompt here and in StoreGroup, so a group with PwdPrompt false
    // and no password comes back from a round trip with it true. The password itself is copied
    // even when the prompt is chosen.
    v.PwdPrompt = G.PwdPrompt || G.Pwd.isEmpty();
    v.Status = G.Status;
    v.NoSplash = G.NoSplash;
    v.PlaySound = G.PlaySound;
    v.ParProc = G.ParProc;
    v.RunAs = G.RunAs;
    v.StartDelay = G.StartDelay;
    v.Delay = G.Delay;
    for (int i = 0; i < G.Tasks.size(); ++i) {
        v.Tasks << G.TaskFile(i);
        v.Ticks << G.IsChecked(i);
    }
    return v;
}

void StoreGroup(const TGroupView &V, TTaskProperties &G)
{
    G.AltLogDir = V.LogDir;
    G.User = V.Account;
    G.Pwd = V.UserPwd;
    G.PwdPrompt = V.PwdPrompt || V.UserPwd.isEmpty();
    G.Status = V.Status;
    G.NoSplash = V.NoSplash;
    G.PlaySound = V.PlaySound;
    G.ParProc = V.ParProc;
    G.RunAs = V.RunAs;
    G.StartDelay = V.StartDelay;
    G.Delay = V.Delay;
    G.ClearTasks();
    // A task without a matching tick is stored unticked, so a Ticks list shorter than Tasks is
    // never read past its end.
    for (int i = 0; i < V.Tasks.size(); ++i)
        G.AddTask(V.Tasks[i], i < V.Ticks.size() && V.Ticks[i]);
}

bool StatusTimeVisible(int AStatus)
{
    return AStatus == swAutoClose || AStatus == swWaitOnErrors;
}

// The number field follows the box being enabled, not ticked. Ticked depends on the delay alone: a
// delay of 20 in a sequential group shows a ticked but disabled box.
TDelayControls UpdateDelayControls(bool AParallel, int AStartDelay)
{
    TDelayControls c;
    c.BoxEnabled = AParallel;
    c.ValueEnabled = c.BoxEnabled;
    c.Ticked = AStartDelay > 0;
    return c;
}

int DelayAfterClick(bool AChecked, int AStartDelay)
{
    return AChecked && AStartDelay == 0 ? 20 : AStartDelay;
}

QString GroupResultLine(const QString &AGroup, bool ARan, int AErrCount)
{
    if (!ARan)
        return SafeFormat(_("Backup group \"%s\" was cancelled"), {AGroup});
    if (AErrCount <= 0)
        return SafeFormat(_("Backup group \"%s\" finished without errors"), {AGroup});
    return SafeFormat(_("Backup group \"%s\" finished with %s"),
                      {AGroup, FormatPlural(QString(), _("1 error"), _("%u errors"), AErrCount, true)});
}

QString GroupNameError(const QString &AName)
{
    if (AName.trimmed().isEmpty())
        return QStringLiteral("Please specify a name for the group!");
    if (AName.contains(u','))
        return QStringLiteral("A group name must not contain \",\"!");
    return {};
}

int ApplyGroupList(TGroupList &AGroups, const QStringList &ANames, const QList<int> &AOrigins, int ASelected,
                   const QString &ANewName)
{
    // Takes ownership of the old groups; those not moved back below are destroyed when this vector
    // goes out of scope.
    std::vector<std::unique_ptr<TTaskProperties>> old = AGroups.TakeAll();
    for (int i = 0; i < ANames.size(); ++i) {
        const int from = i < AOrigins.size() ? AOrigins[i] : -1;
        std::unique_ptr<TTaskProperties> group;
        // A moved-out slot is null, so a second entry with the same origin gets a new group
        // instead of sharing the first one's.
        if (from >= 0 && from < int(old.size()) && old[size_t(from)])
            group = std::move(old[size_t(from)]);
        else
            group = std::make_unique<TTaskProperties>(ANames[i]);
        group->Desc = ANames[i];
        AGroups.Add(std::move(group));
    }
    if (AGroups.Count() == 0)
        AGroups.Add(std::make_unique<TTaskProperties>(ANewName));
    // ASelected is a position in the new order and is not translated through AOrigins. The
    // fallback 0 is valid because the list holds at least one group by now.
    return ASelected >= 0 && ASelected < AGroups.Count() ? ASelected : 0;
}

int MoveTask(TGroupView &V, int AIndex, int ADelta)
{
    const int to = AIndex + ADelta;
    if (AIndex < 0 || AIndex >= V.Tasks.size() || to < 0 || to >= V.Tasks.size())
        return AIndex;
    // Tasks and Ticks are paired by position, so both must change together, and Ticks must be as
    // long as Tasks.
    V.Tasks.swapItemsAt(AIndex, to);
    V.Ticks.swapItemsAt(AIndex, to);
    return to;
}

int RemoveTask(TGroupView &V, int AIndex)
{
    if (AIndex < 0 || AIndex >= V.Tasks.size())
        return V.Tasks.isEmpty() ? -1 : std::min<int>(AIndex, int(V.Tasks.size()) - 1);
    V.Tasks.removeAt(AIndex);
    V.Ticks.removeAt(AIndex);
    // Removing index 2 of three entries leaves two, and min(2, 1) selects index 1.
    return V.Tasks.isEmpty() ? -1 : std::min<int>(AIndex, int(V.Tasks.size()) - 1);
}

namespace {

const QString Global = QStringLiteral("Global");

bool startsWithDest(const QString &AName)
{
    return AName.startsWith(QStringLiteral("%dest%"), Qt::CaseInsensitive);
}

QString expandedName(const TMemIniFile &AIni, const QString &ATaskFile, const TLogNameContext &C)
{
    QString name = AIni.ReadString(Global, QStringLiteral("LogName"), QString());
    if (name.isEmpty())
        return QFileInfo(C.KvPath).completeBaseName() + QStringLiteral(".log");
    name.replace(QStringLiteral("%taskname%"), QFileInfo(ATaskFile).completeBaseName(), Qt::CaseInsensitive);
    QString dest = AIni.ReadString(Global, QStringLiteral("Destination"), QString());
    // The destination is resolved only for a log name that begins with %dest%, in any letter case,
    // and only while its volume is available; otherwise the text from the task file is passed on
    // unchanged.
    if (startsWithDest(name) && IsVolumePathAvailable(dest))
        dest = ExpandDestPlaceholders(ExpandVolumePath(dest, false),
                                      AIni.ReadString(QStringLiteral("Dir000"), QStringLiteral("Volume"), QString()),
                                      AIni.ReadInteger(Global, QStringLiteral("BackupCount"), 1));
    return ExpandLogPlaceholders(name, dest, C.Now());
}

} // namespace

QString GetTaskLogName(const QString &ATaskFile, const TLogNameContext &C)
{
    if (ATaskFile.isEmpty() || !QFileInfo(ATaskFile).isFile())
        return {};
    const TMemIniFile ini(ATaskFile);
    // Without this check an unreadable file would look like one without a LogName and yield the
    // default name.
    if (ini.LoadError() != 0)
        return {};
    const QString name = expandedName(ini, ATaskFile, C);
    // A volume path (":label:/...") is absolute too: it names its volume, not a folder here.
    if (IsAbsolutePath(name) || name.startsWith(u':') || startsWithDest(name))
        return name;
    // A typed folder that does not exist is passed over in favour of the default one.
    const QString dir = !C.LogDirText.isEmpty() && QFileInfo(C.LogDirText).isDir() ? C.LogDirText : C.DefaultLogDir;
    return AddPathDelimiter(dir) + name;
}

} // namespace kv::starter
