/*
 * Works out the paths a verification of the shown task starts with. The first source folder,
 * stripped of trailing slashes, yields its drive, the rest below it and its last name, and the
 * backup method decides how these join the destination and zip name. Without a source folder the
 * default folder replaces the source base whatever the method.
 */
#include "taskeditor/model/VerifyPresets.h"

#include "foundation/paths/PathUtils.h"

namespace kv {

namespace {

QString withoutSlash(QString p)
{
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}

} // namespace

TEditorVerifyPreset VerifyPresetFor(const TVerifyInputs &AIn, const TDriveRootFn &ADriveRoot)
{
    TEditorVerifyPreset p;
    const QString f = withoutSlash(AIn.FirstSource);
    const QString drive = f.isEmpty() ? QString() : ADriveRoot(f);
    // The path of F below its drive, with a trailing "/" (nothing without a drive).
    const QString below = drive.isEmpty() ? QString() : AddPathDelimiter(f).mid(drive.size());
    const QString lastName = f.section(u'/', -1);
    switch (AIn.Method) {
    case dmSepDrives: p.Backup = AIn.Dest; break;
    case dmFullPath: p.Backup = AIn.Dest; p.SourceBase = drive; break;
    case dmOneFolder: p.Backup = AIn.Dest; p.SourceBase = f; break;
    case dmSepRootDirs:
        p.Backup = AIn.Dest;
        // "/srv/b" gives "/srv"; for "/b" the section is empty and "/" stands in.
        p.SourceBase = f.isEmpty() ? QString() : (f.section(u'/', 0, -2).isEmpty() ? QStringLiteral("/") : f.section(u'/', 0, -2));
        break;
    case dmOneZip: p.Backup = JoinPath(AIn.Dest, AIn.ZipName); p.SourceBase = drive; break;
    case dmZipRootDirs:
        p.Backup = JoinPath(AIn.Dest, lastName + AIn.RootZipTail + QStringLiteral(".zip"));
        p.SourceBase = f;
        break;
    case dmZipDriveSubdirs:
        p.ZipBase = AIn.Dest;
        // With drive "/home/" and source "/home/u", below is "u/", so the archive lands in
        // subfolder "u" of the drive folder.
        p.Backup = JoinPath(JoinPath(AIn.Dest, AIn.DriveFolder), below + AIn.ZipName);
        break;
    default:
        p.ZipBase = AIn.Dest;
        p.Backup = JoinPath(AIn.Dest, below + AIn.ZipName);
        p.SourceBase = drive;
        break;
    }
    if (f.isEmpty())
        p.SourceBase = AIn.DefaultDir;
    return p;
}

} // namespace kv
