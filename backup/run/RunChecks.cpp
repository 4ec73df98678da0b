#include "backup/run/RunChecks.h"

#include "backup/context/RunTexts.h"
#include "backup/run/SourceVolume.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/Placeholders.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinNet.h"
#include "platform/PathProbe.h"

namespace kv {

namespace {

constexpr ResString rsBadDestMode{"\"DestMode\" = %s is no destination layout (0 to 7)"};
constexpr ResString rsBadZipName{"\"ZipName\" = \"%s\" would put the archive outside the destination"
                                 " (a name holds no \"/\" and no \"..\")"};
constexpr ResString rsRelativeDest{"the destination \"%s\" is not a full path (from \"/\", or a volume path): the backup"
                                  " would land below whatever folder the program was started in"};
constexpr ResString rsDestInSource{"the destination \"%s\" lies inside the source folder \"%s\""};
constexpr ResString rsSourceInDest{"the source folder \"%s\" lies inside the destination \"%s\""};
constexpr ResString rsIncrementalClear{
    "an incremental run clears \"%s\", which is not a folder of its own run: the copies of unchanged files"
    " would be lost (give the destination a date placeholder such as %%date%%, or use an alternating schedule)"};

constexpr ResString rsNewBackupTask{"New backup task"};
constexpr ResString rsModeUpdate{"Update"};
constexpr ResString rsModeFull{"Full (new)"};
constexpr ResString rsModeDiff{"Differential"};
constexpr ResString rsModeIncr{"Incremental"};

QString modeItemText(int ModeIndex)
{
    switch (ModeIndex) {
    case 1: return rsModeFull;
    case 2: return rsModeDiff;
    case 3: return rsModeIncr;
    default: return rsModeUpdate;
    }
}

QString stepSuffix(int Mode)
{
    return Mode == 2 ? QStringLiteral(" (D)") : Mode == 3 ? QStringLiteral(" (I)") : QStringLiteral(" (F)");
}

QString runTitle(const RunPlanRequest &R)
{
    if (R.Nr >= 1)
        return SafeFormat(rsAutomaticBackup, R.Nr) + (R.Auto ? R.Auto->TaskName : QString());
    if (!R.TaskPath.isEmpty())
        return rsBackupTask.text() + QStringLiteral(": ") + GetRelativePath(R.Environment.TaskDir, R.TaskPath);
    return rsNewBackupTask;
}

bool alternatingRun(const RunPlanRequest &R)
{
    return R.Nr >= 1 && R.Auto && R.Auto->Sched.StepMode >= 1 && R.Auto->Sched.SchedMode != smNormal;
}

// Why the task cannot run as it stands (layout, archive name, a destination that is not a full
// path or overlaps a source, incremental clearing of a folder that is not the run's own); empty
// when it can.
QString taskProblem(const RunPlanRequest &R)
{
    const TBackupTaskSettings &s = R.Task.Settings;
    const TRunOverrides &o = R.Overrides;
    QString problem = LayoutProblem(s, R.ZipName);
    if (!problem.isEmpty())
        return problem;
    // The destination as the destination check will take it: the mode of this run and the
    // folder of the command line (an FTP destination keeps its folder for an absolute one).
    const bool alternating = alternatingRun(R);
    const bool special = !alternating && R.Nr < 1 && o.SpecMode >= 1;
    const int mode = alternating ? AlternatingStepMode(R.Auto->Sched) : special ? o.SpecMode : GetBackupMode(s);
    QString destText = s.BuFtp ? s.FtpPar.Directory : ExpandModePlaceholder(s.Destination, mode);
    if (!o.BuDir.isEmpty() && !IsAbsolutePath(o.BuDir))
        destText = (s.BuFtp ? destText + u'/' : AddPathDelimiter(destText)) + o.BuDir;
    else if (!o.BuDir.isEmpty() && !s.BuFtp)
        destText = o.BuDir;
    const QString dest = ExpandDestPlaceholders(destText, GetSourceVolumeName(R.Task.SourceDirs), s.BackupCount);
    if (!s.BuFtp && !IsFullDestPath(dest))
        return SafeFormat(rsRelativeDest, dest);
    if (!s.BuFtp)
        problem = OverlapProblem(dest, R.Task.SourceDirs);
    if (!problem.isEmpty() || alternating)
        return problem;
    // An incremental run: cleared destination, archive markers used and reset.
    bool clear = s.ClearDest;
    bool useArch = s.UseArch;
    bool archBit = s.ArchBit;
    if (special) {
        useArch = o.SpecMode & 2;
        archBit = o.SpecMode & 1;
        clear = clear || (o.SpecMode >= 2 && s.DestMode < dmOneZip);
    }
    if (clear && useArch && archBit && s.DestMode < dmOneZip)
        return IncrementalClearProblem(destText, dest, s.BackupCount, LocalQDateTime(R.StartTime));
    return QString();
}

// Mode index, its text and the title's suffix.
void planMode(const RunPlanRequest &R, RunPlan &P)
{
    const TBackupTaskSettings &s = R.Task.Settings;
    P.ModeIndex = GetBackupMode(s);
    if (P.Alternating) {
        P.ModeIndex = P.AlternatingStep;
        P.ModeSuffix = stepSuffix(P.AlternatingStep);
    } else if (R.Nr < 1 && R.Overrides.SpecMode >= 1) {
        P.ModeSuffix = stepSuffix(R.Overrides.SpecMode);
        P.ModeIndex = R.Overrides.SpecMode;
    } else if (P.Sync) {
        P.ModeSuffix = QStringLiteral(" (S)");
    } else if (R.Nr >= 1 && P.ModeIndex >= 1) {
        P.ModeSuffix = stepSuffix(P.ModeIndex);
    }
    P.ModeText = modeItemText(P.ModeIndex);
    P.RunDesc = P.Title + P.ModeSuffix;
}

// Clearing and archive-bit use of this run: a forced mode of the command line, or the step of
// an alternating schedule.
void planArchiveFlags(const RunPlanRequest &R, RunPlan &P)
{
    const TBackupTaskSettings &s = R.Task.Settings;
    P.TaskClearDest = P.ClearDest = s.ClearDest;
    P.UseArch = s.UseArch;
    P.ArchBit = s.ArchBit;
    const int forced = R.Overrides.SpecMode; // the backup mode forced on the command line
    if (R.Nr < 1 && forced >= 1) {
        P.UseArch = forced & 2;
        P.ArchBit = forced & 1;
        if (forced >= 2 && s.DestMode < dmOneZip)
            P.ClearDest = true;
    }
    if (!P.Alternating)
        return;
    if (P.AlternatingStep == 1) {
        if (P.UseArch)
            P.ClearDest = false;
        P.UseArch = false;
        P.ArchBit = true;
    } else {
        P.ClearDest = s.DestMode < dmOneZip;
        P.UseArch = true;
        P.ArchBit = P.AlternatingStep == 3;
    }
    P.AlternatingFolder = AlternatingFolderName(R.Auto->Sched, P.AlternatingStep);
    P.ModeLabel = AlternatingModeLabel(R.Auto->Sched);
}

bool badArchiveName(const QString &Name)
{
    return Name.contains(QLatin1Char('/')) || Name.contains(QLatin1String("..")) || Name.contains(QChar(0));
}

// The running system with its clock moved by Shift.
class ShiftedClock : public PlaceholderEnvironment
{
public:
    ShiftedClock(const QDateTime &Now, qint64 ShiftSecs) : m_now(Now.addSecs(ShiftSecs)) {}
    QDateTime currentDateTime() const override { return m_now; }
    QString userName() const override { return m_system.userName(); }
    QString computerName() const override { return m_system.computerName(); }
    QString folder(PlaceholderFolder which) const override { return m_system.folder(which); }
    QString environmentVariable(const QString &name) const override { return m_system.environmentVariable(name); }

private:
    const PlaceholderEnvironment &m_system = systemPlaceholderEnvironment();
    QDateTime m_now;
};

} // namespace

QString LayoutProblem(const TBackupTaskSettings &Settings, const QString &RunZipName)
{
    if (Settings.DestMode < dmSepDrives || Settings.DestMode > dmZipSubdirs)
        return SafeFormat(rsBadDestMode, QString::number(Settings.DestMode));
    if (!IsZipDestMode(Settings.DestMode))
        return QString();
    for (const QString &name : {Settings.ZipName, RunZipName}) {
        if (badArchiveName(name))
            return SafeFormat(rsBadZipName, name);
    }
    return QString();
}

QString OverlapProblem(const QString &Dest, const TSourceDirs &SourceDirs)
{
    // A network path counts by the folder of its mounted share; one that is not mounted yet
    // lies on no local folder.
    const QString local = LocalSharePath(Dest);
    if (local.isEmpty() || local.startsWith(QLatin1String("//")) || local.contains(QLatin1String("://"))
        || !sys::pathAnswers(local))
        return QString();
    for (const auto &dir : SourceDirs) {
        // A folder that does not answer is not looked at (the run reports it as not reachable).
        if (!dir->Selected || dir->SPath.isEmpty() || !sys::pathAnswers(dir->SPath))
            continue;
        if (LiesInDir(dir->SPath, local))
            return SafeFormat(rsDestInSource, Dest, dir->SPath);
        if (LiesInDir(local, dir->SPath))
            return SafeFormat(rsSourceInDest, dir->SPath, Dest);
    }
    return QString();
}

bool DestinationChangesDaily(const QString &Destination, int Count, const QDateTime &Now)
{
    // Neighbouring runs a day, an hour, a minute and a second apart, each the next of the counter.
    constexpr qint64 step = 86400 + 3600 + 60 + 1;
    const QString today = ExpandDatePlaceholders(Destination, Count, ShiftedClock(Now, 0));
    return today != ExpandDatePlaceholders(Destination, Count - 1, ShiftedClock(Now, -step))
           && today != ExpandDatePlaceholders(Destination, Count + 1, ShiftedClock(Now, step));
}

QString IncrementalClearProblem(const QString &Destination, const QString &Expanded, int Count, const QDateTime &Now)
{
    if (DestinationChangesDaily(Destination, Count, Now))
        return QString();
    return SafeFormat(rsIncrementalClear, Expanded);
}

RunPlanResult BuildRunPlan(const RunPlanRequest &R)
{
    RunPlanResult result;
    RunPlan &p = result.Plan;
    const TBackupTaskSettings &s = R.Task.Settings;
    p.Nr = R.Nr;
    p.TaskPath = R.TaskPath;
    p.InterAct = R.InterAct;
    p.Title = runTitle(R);
    const QString destText = s.BuFtp ? s.FtpPar.Host : s.Destination;
    result.Valid = !destText.trimmed().isEmpty() && !R.Task.SourceDirs.empty();
    if (!result.Valid)
        return result;
    result.Problem = taskProblem(R);
    if (!result.Problem.isEmpty())
        return result;
    p.Simulated = !R.Overrides.DoBackup;
    p.ReplSourceDrv = R.Overrides.ReplSourceDrv;
    // A task that deletes its source files after the backup is never synchronised: the copies
    // of the files it deleted would go with them (the editor keeps the two options apart; a
    // task file may still hold both).
    p.Sync = s.SyncMode > 0 && !s.DeleteFile
             && (s.DestMode == dmSepDrives || s.DestMode == dmFullPath || s.DestMode == dmSepRootDirs
                 || (s.DestMode == dmOneFolder && R.Task.SourceDirs.size() < 2));
    p.Alternating = alternatingRun(R);
    p.AlternatingStep = p.Alternating ? AlternatingStepMode(R.Auto->Sched) : 0;
    planMode(R, p);
    planArchiveFlags(R, p);
    p.ProgressOptions = RunProgressOptions(R.Nr, R.Auto && R.Auto->OffersAction);
    p.BaseDest = ExpandDestPlaceholders(ExpandModePlaceholder(s.Destination, p.ModeIndex),
                                        GetSourceVolumeName(R.Task.SourceDirs), s.BackupCount);
    return result;
}

} // namespace kv
