/*
 * Translates between the task settings and the plain values shown on the option pages.
 * FillOptionPages reads all pages at once, while ApplyOptionPage writes back the one page it is
 * given, limiting numbers to their ranges. Several pages share the bit field TaskProtMode, so each
 * helper changes its own bits and keeps the rest. Only the security page can refuse; its result
 * then carries a message and the name of a field.
 */
#include "taskeditor/model/OptionPages.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/StringUtils.h"

#include <QCoreApplication>

namespace kv {

namespace {

constexpr ResString rsNoMatch{"Passwords do not match!"};
constexpr ResString rsPagesUnauthorized{"Unauthorized attempt to change the password!"};

constexpr int DeletePreviousBit = 0x100;
constexpr int ErrorSummaryBit = 0x80;
// The position is the index used by PriorityIndex and PriorityOfIndex, so reordering the entries
// changes what a chosen index means.
constexpr TThreadPriority priorities[] = {tpNormal, tpLowest, tpLower, tpHigher, tpHighest};

QString trForm(const char *AText) { return QCoreApplication::translate("TBackupForm", AText); }

void applyLogFile(const TOptionValues &v, TBackupTaskSettings &s, const QString &ALogDir)
{
    // A name of blanks counts as no log file. The delete bit goes with it, so it cannot linger
    // without a log.
    if (!v.TaskLog || v.LogName.trimmed().isEmpty()) {
        s.TaskLogName.clear();
        s.TaskProtMode &= ~DeletePreviousBit;
        return;
    }
    QString name = AddExt(v.LogName.trimmed(), QStringLiteral("log"), 0);
    if (!ALogDir.isEmpty() && name.startsWith(u'/')) {
        // Trailing slashes are cut, but a lone "/" is kept. With the folder "/home/u/logs/", the
        // name "/home/u/logs/a.log" is stored as "a.log".
        QString dir = ALogDir;
        while (dir.size() > 1 && dir.endsWith(u'/'))
            dir.chop(1);
        const QString relative = GetRelativePath(dir, name);
        if (!relative.isEmpty())
            name = relative;
    }
    s.TaskLogName = name;
    if (v.DeleteLog)
        s.TaskProtMode |= DeletePreviousBit;
    else
        s.TaskProtMode &= ~DeletePreviousBit;
}

TApplyResult applySecurity(const TOptionValues &v, TBackupTaskSettings &s,
                           const std::function<QString()> &ACurrentPassword)
{
    if (v.Password != v.Confirm)
        return {rsNoMatch.text(), QStringLiteral("edTaskPwd")};
    const QByteArray typed = v.Password.toUtf8();
    // An unchanged password asks nothing, and neither does the first one set. Clearing the fields
    // removes the password, but counts as a change and needs the current one.
    if (!s.TaskPwd.isEmpty() && typed != s.TaskPwd) {
        // Only who knows the current password may change it; compared exactly.
        const QString current = ACurrentPassword ? ACurrentPassword() : QString();
        // A missing callback or an empty answer is a refusal, and TaskPwd keeps its old value.
        if (current.isEmpty() || current.toUtf8() != s.TaskPwd)
            return {rsPagesUnauthorized.text(), QStringLiteral("edTaskPwd")};
    }
    s.TaskPwd = typed;
    return {};
}

void applyLogSettings(const TOptionValues &v, TBackupTaskSettings &s)
{
    // Clears just this page's bits, so DeletePreviousBit from the log file page survives. Example:
    // 0x1C7 with mode 2, warning and error summary on and print off becomes 0x100 | 0x02 | 0x04 |
    // 0x80 = 0x186.
    int word = s.TaskProtMode & ~(0x03 | 0x04 | 0x40 | ErrorSummaryBit);
    word |= v.LogMode & 0x03;
    if (v.Warning && v.LogMode != 3)
        word |= 0x04;
    if (v.Print)
        word |= 0x40;
    if (v.ErrorSummary && v.LogMode >= 2)
        word |= ErrorSummaryBit;
    s.TaskProtMode = word;
}

void applyFilenames(const TOptionValues &v, TBackupTaskSettings &s)
{
    (s.BuFtp ? s.FtpPar.CaseMode : s.FnMode) = v.CaseMode;
    // Without replacement ReplChar is left alone, so the character is still there when the option
    // is switched on again.
    s.ReplMode = v.Replace ? cpSimple : cpNot;
    // An empty field keeps the character stored: the run needs exactly one.
    if (v.Replace && !v.ReplChar.isEmpty())
        s.ReplChar = v.ReplChar.at(0);
}

void applyJunctions(const TOptionValues &v, TBackupTaskSettings &s)
{
    // Each flag depends on the one before: ignoring rules out including, and following needs
    // including. FollowEnabled is filled as false while UseJunctions is off, so a form that lets
    // the user switch including on must update it too.
    s.IgnoreJunctions = v.IgnoreJunctions;
    s.UseJunctions = !v.IgnoreJunctions && v.IncludeJunctions;
    s.FollowJunctions = s.UseJunctions && v.FollowEnabled && v.FollowJunctions;
}

void applyDisplay(const TOptionValues &v, TBackupTaskSettings &s)
{
    s.DisplayOff = v.DisplayOff;
    // Only switching the error list on sets the summary bit, so the old ShowErrors must be read
    // before it is overwritten. Switching it off leaves the bit set.
    if (v.ErrorList && !s.ShowErrors)
        s.TaskProtMode |= ErrorSummaryBit;
    s.ShowErrors = v.ErrorList;
}

} // namespace

QStringList OptionPageNames()
{
    // The titles stand in the same order as the cases of ApplyOptionPage; a new page needs its
    // place in both.
    return {trForm("Task description"), trForm("Task security"),  trForm("Log file"),         trForm("Log settings"),
            trForm("Filename processing"), trForm("Symbolic links"), trForm("Copy settings"), trForm("Copy time out"),
            trForm("Copy priority"),    trForm("Transfer speed"), trForm("Timestamp file"),   trForm("Skip directories"),
            trForm("Scan directories"), trForm("Status display"), trForm("Removable media")};
}

// 16 MiB for FTP, otherwise 512 MiB. The larger limit in bytes, 536870912, still fits a 32-bit
// int.
int BufferMaxKiB(bool AFtp) { return AFtp ? 16384 : 524288; }

// Whole KiB, rounded down: 1536 bytes give 1.
int DefaultBufferKiB(bool AFtp, int ALocalBytes, int AFtpBytes) { return (AFtp ? AFtpBytes : ALocalBytes) / 1024; }

int PriorityIndex(TThreadPriority APriority)
{
    for (int i = 0; i < 5; ++i)
        if (priorities[i] == APriority)
            return i;
    // A priority outside the table is shown as the first entry, tpNormal.
    return 0;
}

// An index out of range takes the nearest end: -1 gives tpNormal, 9 gives tpHighest.
TThreadPriority PriorityOfIndex(int AIndex) { return priorities[std::clamp(AIndex, 0, 4)]; }

TOptionValues FillOptionPages(const TBackupTaskSettings &s, const QString &ALogDir, const QString &ALogNameExpanded)
{
    TOptionValues v;
    v.Description = CommaTextToList(s.TaskNote);
    v.Password = v.Confirm = QString::fromUtf8(s.TaskPwd);
    v.TaskLog = !s.TaskLogName.isEmpty();
    v.LogName = s.TaskLogName;
    v.DeleteLogEnabled = v.TaskLog;
    v.DeleteLog = v.TaskLog && (s.TaskProtMode & DeletePreviousBit) != 0;
    // The folder is blank only when a log is set and its expanded name is absolute, since the log
    // folder plays no part then.
    v.LogFolder = v.TaskLog && ALogNameExpanded.startsWith(u'/') ? QString() : ALogDir;
    v.LogMode = s.TaskProtMode & 0x03;
    // A stored bit that the log mode rules out is shown as off, the same condition
    // applyLogSettings uses when writing.
    v.Warning = v.LogMode != 3 && (s.TaskProtMode & 0x04) != 0;
    v.Print = (s.TaskProtMode & 0x40) != 0;
    v.ErrorSummary = v.LogMode >= 2 && (s.TaskProtMode & ErrorSummaryBit) != 0;
    v.CaseMode = s.BuFtp ? s.FtpPar.CaseMode : s.FnMode;
    v.Replace = s.ReplMode == cpSimple;
    v.ReplChar = QString(s.ReplChar);
    v.IgnoreJunctions = s.IgnoreJunctions;
    v.IncludeEnabled = !s.IgnoreJunctions;
    v.IncludeJunctions = s.UseJunctions;
    // Following is offered only for two destination modes and not for FTP; elsewhere a stored
    // FollowJunctions is shown as off.
    v.FollowEnabled = s.UseJunctions && (s.DestMode == dmSepDrives || s.DestMode == dmZipDriveSubdirs) && !s.BuFtp;
    v.FollowJunctions = v.FollowEnabled && s.FollowJunctions;
    v.FtpBuffer = s.BuFtp;
    v.BufferMaxKiB = BufferMaxKiB(s.BuFtp);
    // An FTP task with 67108864 bytes stored would be 65536 KiB and is shown as 16384. Less than
    // 1024 bytes shows as 0, which applying the page raises to 1.
    v.BufferKiB = std::min(s.TaskBufferSize / 1024, v.BufferMaxKiB);
    v.UseCacheVisible = !s.BuFtp;
    v.UseCache = !s.NoWriteCache;
    v.Timeout = s.CopyTimeout;
    v.TimeoutMax = s.TimeOutMax;
    v.TimeoutMaxEnabled = s.CopyTimeout != 0;
    v.Priority = PriorityIndex(s.TaskPriority);
    v.ReduceLoad = !s.FullSpeed;
    v.Speed = s.MaxRate;
    v.Timestamp = s.WriteTsFile;
    v.SkipDirs = s.SkipDir;
    v.ScanDirs = s.ScanDirs;
    v.DisplayOff = s.DisplayOff;
    v.ErrorList = s.ShowErrors;
    v.NoVolume = s.NoVolCheck;
    return v;
}

TApplyResult ApplyOptionPage(int APage, const TOptionValues &v, TBackupTaskSettings &s, const QString &ALogDir,
                             const std::function<QString()> &ACurrentPassword)
{
    switch (APage) {
    case opDescription: s.TaskNote = ListToCommaText(v.Description); break;
    case opSecurity: return applySecurity(v, s, ACurrentPassword);
    case opLogFile: applyLogFile(v, s, ALogDir); break;
    case opLogSettings: applyLogSettings(v, s); break;
    case opFilenames: applyFilenames(v, s); break;
    case opJunctions: applyJunctions(v, s); break;
    case opCopySettings:
        // Limited before the multiplication, so that a huge entry cannot overflow the int.
        s.TaskBufferSize = std::clamp(v.BufferKiB, 1, BufferMaxKiB(s.BuFtp)) * 1024;
        s.NoWriteCache = !v.UseCache;
        break;
    case opTimeout:
        // 0 is allowed here and disables the maximum field when the pages are filled; the maximum
        // itself is stored as at least 1 all the same.
        s.CopyTimeout = std::clamp(v.Timeout, 0, 3600);
        s.TimeOutMax = std::clamp(v.TimeoutMax, 1, 1000);
        break;
    case opPriority:
        s.TaskPriority = PriorityOfIndex(v.Priority);
        s.FullSpeed = !v.ReduceLoad;
        break;
    case opSpeed: s.MaxRate = std::clamp(v.Speed, 0, 500000); break;
    case opTimestamp: s.WriteTsFile = v.Timestamp; break;
    case opSkipDirs: s.SkipDir = v.SkipDirs; break;
    case opScanDirs: s.ScanDirs = v.ScanDirs; break;
    case opDisplay: applyDisplay(v, s); break;
    case opMedia: s.NoVolCheck = v.NoVolume; break;
    default: break;
    }
    // The empty result means success; an unknown page number also ends here, with nothing changed.
    return {};
}

} // namespace kv
