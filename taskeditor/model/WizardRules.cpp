/*
 * Holds the decisions behind the pages of the new-task wizard as functions without shared state:
 * texts and paths go in, and a message, a flag or a filled view comes out. Questions about drives
 * go through the callback that the caller passes in, so results can be tested without real mounts.
 * Folder comparisons rest on the small helpers at the top, which make a trailing slash irrelevant.
 * At the end ApplyWizardTask copies the finished record into the task settings.
 */
#include "taskeditor/model/WizardRules.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/volumes/WinDevUtils.h"
#include "taskeditor/model/TaskChecks.h"

#include <cmath>

namespace kv {

namespace {

constexpr ResString rsWizSelectDest{"Please select a destination directory for your backup!"};
constexpr ResString rsRootDest{"Root folder selected as backup destination!\r\n"
                               "This can result in loss of data in certain circumstances.\r\n"
                               "A new, empty folder is recommended for the backup.\r\nContinue anyway?"};
constexpr ResString rsWizNoSourceDir{"You must select at least one directory for backup!"};
constexpr ResString rsWizUniqueNames{"The selected method \"%s\" requires\r\n"
                                  "unique names of the last subdirectory of each selected path!"};
constexpr ResString rsWizMoreDrives{"If a task contains more than one source drive, you must use\r\n"
                                 "either the method \"%s\" and \"%s\"\r\nor \"%s\" and \"%s\"!"};
constexpr ResString rsWizDestIsRoot{"Your destination is the root directory of the source drive!\r\n"
                                 "Select another destination path or the backup method \"%s\"!"};
constexpr ResString rsNoZipName{"No name specified for zip archive!"};
constexpr ResString rsSeparate{"As separate files"};
constexpr ResString rsIntoZip{"Into zip archive(s)"};
constexpr ResString rsWizDrives{"Separate directories for drives"};
constexpr ResString rsWizRoot{"Separated by root directory"};
constexpr ResString rsWizZipDir{"Separated by drive and subdirectory"};
constexpr ResString rsRootZipName{"<root directory>"};
constexpr ResString rsSlotsExceeded{"The maximum number of 16 backup schedules is exceeded!"};
constexpr ResString rsStartAt{"Start backup at"};
constexpr ResString rsNotBefore{"Start backup not before"};

// Stops at one character, so the root "/" survives instead of turning into an empty path.
QString wizardWithoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// The slash has to go first: without that, "/home/u/docs/" would give an empty last section
// instead of "docs".
QString wizardLastName(const QString &path)
{
    return wizardWithoutTrailingSlash(path).section(u'/', -1);
}

bool sameFolder(const QString &a, const QString &b)
{
    return AddPathDelimiter(wizardWithoutTrailingSlash(a)) == AddPathDelimiter(wizardWithoutTrailingSlash(b));
}

// Either folder is the other or lies in it, compared by whole components.
bool overlapping(const QString &a, const QString &b)
{
    const QString x = wizardWithoutTrailingSlash(a), y = wizardWithoutTrailingSlash(b);
    return IsInDir(x, y) || IsInDir(y, x);
}

} // namespace

TDriveRootFn DefaultDriveRoot()
{
    return [](const QString &path) { return GetDriveRoot(path); };
}

QString WizardDestinationProblem(bool AFtp, const QString &AFtpText, const QString &ADir)
{
    if ((AFtp ? AFtpText : ADir).trimmed().isEmpty())
        return rsWizSelectDest.text();
    // FTP text is accepted once it is not blank; the check for a full path applies to local
    // folders.
    return AFtp ? QString() : TTaskChecks::RelativeDestProblem(ADir.trimmed());
}

bool WizardDestinationIsRoot(bool AFtp, const TFtpParams &AFtpPar, const QString &ADir, const TDriveRootFn &ADriveRoot)
{
    // A directory that is empty or made of nothing but slashes leaves an empty string here and
    // counts as the server root.
    if (AFtp)
        return wizardWithoutTrailingSlash(AFtpPar.Directory).remove(u'/').isEmpty();
    const QString root = ADriveRoot(ADir);
    // An unknown drive root is not taken as a match.
    return !root.isEmpty() && sameFolder(ADir, root);
}

QString WizardRootQuestion()
{
    return rsRootDest.text();
}

QString WizardPickedDestination(const QString &AFolder, const TDriveRootFn &ADriveRoot)
{
    if (AFolder.isEmpty())
        return AFolder;
    const QString root = ADriveRoot(AFolder);
    // Picking the mount point "/mnt/stick" gives "/mnt/stick/Backup"; the trailing slash is
    // normalised first so that it is not doubled.
    if (!root.isEmpty() && sameFolder(AFolder, root))
        return AddPathDelimiter(wizardWithoutTrailingSlash(AFolder)) + QStringLiteral("Backup");
    return AFolder;
}

bool AddWizardDir(QStringList &AList, const QString &ADir)
{
    if (ADir.isEmpty())
        return false;
    for (const QString &d : AList) {
        // "/data" and "/data/" count as the same entry, and the spelling added first stays.
        if (sameFolder(d, ADir))
            return false;
    }
    AList.append(ADir);
    return true;
}

QString WizardSourcesProblem(const QStringList &ADirs, bool AFtp, const QString &ADest)
{
    if (ADirs.isEmpty())
        return rsWizNoSourceDir.text();
    if (AFtp || ADest.trimmed().isEmpty())
        return QString();
    for (const QString &d : ADirs) {
        if (overlapping(d, ADest))
            return OverlappingDirsText(d, ADest);
    }
    return QString();
}

// Runs its checks in order and reports the first failure: whether several folders suit the method,
// where the destination lies, then the zip name. Just the first kind sets SwitchTo, to a method
// that keeps drives apart and so accepts the same folders; the other failures leave it at -1.
TWizardMethodCheck WizardMethodProblem(const TWizardMethod &AMethod, const QStringList &ADirs, bool AFtp,
                                       const QString &ADest, const TDriveRootFn &ADriveRoot)
{
    TWizardMethodCheck check;
    const int mode = AMethod.Mode;
    const int fallback = AMethod.Zip ? dmZipDriveSubdirs : dmSepDrives;
    if (ADirs.size() > 1) {
        if (mode == dmSepRootDirs || mode == dmZipRootDirs) {
            // The inner break leaves one loop, so the message test in this condition is what ends
            // the outer one. Last names are compared without case: "/home/u/Docs" and "/srv/docs"
            // clash.
            for (int i = 0; i < ADirs.size() && check.Message.isEmpty(); ++i) {
                for (int j = i + 1; j < ADirs.size(); ++j) {
                    if (wizardLastName(ADirs[i]).compare(wizardLastName(ADirs[j]), Qt::CaseInsensitive) == 0) {
                        check.Message = SafeFormat(rsWizUniqueNames, rsWizRoot.text());
                        break;
                    }
                }
            }
        } else if (mode != dmSepDrives && mode != dmZipDriveSubdirs) {
            // Comparing with the first folder's drive is enough, since one differing drive already
            // means more than one.
            const QString first = ADriveRoot(ADirs[0]);
            for (const QString &d : ADirs) {
                if (ADriveRoot(d) != first) {
                    check.Message = SafeFormat(rsWizMoreDrives, rsSeparate.text(), rsWizDrives.text(), rsIntoZip.text(),
                                               rsWizZipDir.text());
                    break;
                }
            }
        }
        if (!check.Message.isEmpty()) {
            check.SwitchTo = fallback;
            return check;
        }
    }
    if (!AFtp && mode != dmSepDrives && mode != dmZipDriveSubdirs && mode != dmZipSubdirs) {
        const QString dest = wizardWithoutTrailingSlash(ADest);
        const QString root = ADriveRoot(dest);
        const QString parent = dest.section(u'/', 0, -2);
        // For a destination such as "/bu" the parent section is empty and "/" takes its place.
        if (!root.isEmpty() && sameFolder(parent.isEmpty() ? QStringLiteral("/") : parent, root)) {
            for (const QString &d : ADirs) {
                if (ADriveRoot(d) == root) {
                    check.Message = SafeFormat(rsWizDestIsRoot, rsWizDrives.text());
                    return check;
                }
            }
        }
    }
    // dmZipRootDirs is exempt because its archives are named after the source folders.
    if (AMethod.Zip && mode != dmZipRootDirs && AMethod.ZipName.trimmed().isEmpty())
        check.Message = rsNoZipName.text();
    return check;
}

QString WizardRootZipName()
{
    return rsRootZipName.text();
}

TWizardScheduleView WizardScheduleFor(TAutoStart AMode, TDateTime ANow)
{
    TWizardScheduleView v;
    if (AMode == asDailyAt) {
        v.PickerShown = true;
        v.PickerLabel = rsStartAt.text();
        // Cuts to the full minute: 13:45:30 is 825.5 minutes and becomes 825, which is 13:45. The
        // small addend keeps a time right on a minute from dropping to the one before when the
        // product falls slightly short.
        v.PickerTime = std::floor(ANow * 1440.0 + 1e-6) / 1440.0;
    } else if (AMode == asLogoff) {
        v.PickerShown = true;
        v.PickerLabel = rsNotBefore.text();
        v.PickerTime = 8.0 / 24.0;
    }
    // 0x7F ticks all seven weekdays, 0x01 Monday alone.
    v.Days = (AMode == asDailyAt || AMode == asByRequest) ? 0x7F : 0x01;
    v.DaysShown = AMode == asDailyAt || AMode == asWeekly || AMode == asWeekDay || AMode == asByRequest;
    // asDailyAt shows the picker as well, so its weekdays cannot take the picker's place.
    v.DaysAtPicker = v.DaysShown && AMode != asDailyAt;
    v.ResumeShown = v.DaysShown && AMode != asByRequest;
    return v;
}

QString WizardSlotsExceeded()
{
    return rsSlotsExceeded.text();
}

QStringList WizardAutoStartItems()
{
    static const char *const items[] = {"Never",           "Always on logon",  "Daily on logon",   "Daily at selected time",
                                        "Always on logoff", "On first logon",   "On first logoff",  "By request"};
    QStringList list;
    for (const char *i : items)
        list.append(ResString(i).text());
    return list;
}

void ApplyWizardTask(const TBackupTask &ATask, const TKvCopySettings &ACopy, TBackupTaskSettings &s)
{
    s.BuFtp = ATask.FtpTarget;
    // The destination fields of the kind not chosen keep what s held before.
    if (ATask.FtpTarget) {
        s.FtpPar = ATask.FtpSettings;
        s.TaskBufferSize = ACopy.FTPBufferSize;
    } else {
        s.Destination = ATask.TargetDir;
        s.TaskBufferSize = ACopy.BufferSize;
    }
    s.DestMode = ATask.TargetMode;
    if (!ATask.ZipName.isEmpty()) // else the new task's default name stays
        s.ZipName = s.UserZipName = ATask.ZipName;
    // Zip compression sets both flags, gzip just the first.
    s.Compress = ATask.Has(boGzComp) || ATask.Has(boZipComp);
    s.CompressAsZip = ATask.Has(boZipComp);
    s.Verify = ATask.Has(boVerify);
    s.EncryptMode = ATask.Has(boEncrypt) ? emAesAuto : emOff;
    // The password is carried over independently of the encrypt option, so it can be set while
    // EncryptMode is emOff.
    s.FixPassword = !ATask.EncPwd.isEmpty();
    s.CryptPwd = s.FixPassword ? StringToAnsi(ATask.EncPwd) : QByteArray();
}

} // namespace kv
