/*
 * Translates the security copy settings into dialog fields and back, once for backup copies and
 * once for synchronisation copies. Each load function first replaces a folder mode that the
 * destination or the drive setting rules out, then splits the mode into a location and flags; the
 * matching save function puts it together again. Loading and saving can therefore change the
 * settings even when the user edits nothing. SaveBakSuffixFields makes no check of its own, so
 * BakSuffixValid belongs before it.
 */
#include "taskeditor/model/SecCopyFields.h"

#include <algorithm>

namespace kv {

namespace {

QString withoutLeadingDots(const QString &AText)
{
    qsizetype i = 0;
    while (i < AText.size() && AText[i] == u'.')
        ++i;
    return AText.mid(i);
}

QString withoutTrailing(QString AText, QChar AChar)
{
    while (AText.endsWith(AChar))
        AText.chop(1);
    return AText;
}

} // namespace

bool BakLocationOffered(TBakOptions AOptions, TSecLocation ALocation)
{
    return AOptions == boDefault || (ALocation != slSepDir && ALocation != slRoot);
}

TSuffixFields LoadBakSuffixFields(TBakOptions AOptions, bool ASepDrives, const TSecSettings &ASec)
{
    TSecDirMode mode = ASec.DirMode;
    // This relies on the order of TSecDirMode: each mode that sorts after sdSubDir becomes
    // sdSubDir on FTP.
    if (AOptions == boFTP && mode > sdSubDir)
        mode = sdSubDir;
    if (!ASepDrives && mode == sdRootDrive)
        mode = sdRootDir;
    TSuffixFields f;
    switch (mode) {
    case sdSubDir: f.Location = slSubDir; break;
    case sdSepDir: f.Location = slSepDir; break;
    case sdRootDir: f.Location = slRoot; break;
    case sdRootDate:
    case sdRootDrive:
        f.Location = slRoot;
        f.ByDate = mode == sdRootDate;
        // For sdRootDrive this is true, since that mode was replaced above when ASepDrives is
        // false. For sdRootDate it only presets the flag, as saving looks at ByDate first.
        f.ByDrive = ASepDrives;
        break;
    default: f.Location = slOriginal; break;
    }
    // A zip destination keeps the choices it cannot use out of view, so they stay plain copies.
    if (!BakLocationOffered(AOptions, f.Location))
        f.Location = slSubDir;
    f.Prefix = ASec.DirPrefix;
    // With a history of two or more, the counter part is cut off: "bak-#" shows as "bak" and "#"
    // as an empty field. SaveBakSuffixFields adds it again. With a single copy the suffix is shown
    // unchanged.
    f.Suffix = ASec.MaxHist < 2 ? ASec.FileSuffix : withoutTrailing(withoutTrailing(ASec.FileSuffix, u'#'), u'-');
    // Stored counts outside the range are pulled into it, so a MaxHist of 0 loads as 1 and is
    // saved as 1.
    f.MaxHist = std::clamp(ASec.MaxHist, 1, 99);
    f.MinHist = std::clamp(ASec.MinHist, 1, 99);
    f.Weeks = std::clamp(ASec.AgeInWeeks, 0, 999);
    return f;
}

bool BakSuffixValid(const TSuffixFields &AFields)
{
    if (AFields.Suffix.isEmpty())
        return AFields.Location != slOriginal;
    // Control characters and characters with a special meaning in paths or masks are refused; "#"
    // and "%" pass.
    for (const QChar c : AFields.Suffix)
        if (c.unicode() < 32 || QStringLiteral("\"*/:<>?\\|").contains(c))
            return false;
    return true;
}

void SaveBakSuffixFields(const TSuffixFields &AFields, const QString &ADefaultPrefix, TSecSettings &ASec)
{
    ASec.MaxHist = AFields.MaxHist;
    ASec.MinHist = AFields.MinHist;
    if (AFields.MaxHist < 2) {
        ASec.FileSuffix = AFields.Suffix;
    } else {
        // With a history, ".bak" becomes "bak-#", and a field that is empty or holds only dots
        // becomes "#".
        const QString stem = withoutLeadingDots(AFields.Suffix);
        ASec.FileSuffix = stem.isEmpty() ? QStringLiteral("#") : stem + QStringLiteral("-#");
    }
    ASec.AgeInWeeks = AFields.Weeks;
    switch (AFields.Location) {
    case slSubDir: ASec.DirMode = sdSubDir; break;
    case slSepDir: ASec.DirMode = sdSepDir; break;
    // ByDate wins when both flags are set.
    case slRoot: ASec.DirMode = AFields.ByDate ? sdRootDate : AFields.ByDrive ? sdRootDrive : sdRootDir; break;
    default: ASec.DirMode = sdNone; break;
    }
    // This has to follow both the suffix and the mode above: it discards the suffix just built
    // when copies go into dated folders.
    if (ASec.DirMode == sdRootDate)
        ASec.FileSuffix.clear();
    // For copies left in place the prefix field is ignored and a stored prefix survives; the
    // default only fills an empty one.
    if (ASec.DirMode != sdNone)
        ASec.DirPrefix = AFields.Prefix;
    else if (ASec.DirPrefix.isEmpty())
        ASec.DirPrefix = ADefaultPrefix;
}

TSyncSuffixFields LoadSyncSuffixFields(bool AIsFtp, bool ASepDrives, const TSecSettings &ASec)
{
    TSecDirMode mode = ASec.DirMode;
    // Only sdSepDir is replaced here; the root modes are handled after the switch, by location.
    // sdRootDate has no case of its own and loads as slOriginal.
    if (AIsFtp && mode == sdSepDir)
        mode = sdSubDir;
    if (!ASepDrives && mode == sdRootDrive)
        mode = sdRootDir;
    TSyncSuffixFields f;
    switch (mode) {
    case sdSubDir: f.Location = slSubDir; break;
    case sdSepDir: f.Location = slSepDir; break;
    case sdRootDir: f.Location = slRoot; break;
    case sdRootDrive:
        f.Location = slRoot;
        f.ByDrive = true;
        break;
    default: f.Location = slOriginal; break;
    }
    // The root choice is not offered on FTP.
    if (AIsFtp && f.Location == slRoot) {
        // ByDrive is cleared along with the location, because it only has a meaning under slRoot.
        f.Location = slSubDir;
        f.ByDrive = false;
    }
    f.Prefix = ASec.DirPrefix;
    f.FileSuffix = ASec.FileSuffix;
    f.DirSuffix = ASec.DirSuffix;
    return f;
}

void SaveSyncSuffixFields(const TSyncSuffixFields &AFields, const QString &ADefaultSuffix,
                          const QString &ADefaultPrefix, TSecSettings &ASec)
{
    switch (AFields.Location) {
    case slSubDir: ASec.DirMode = sdSubDir; break;
    case slSepDir: ASec.DirMode = sdSepDir; break;
    case slRoot: ASec.DirMode = AFields.ByDrive ? sdRootDrive : sdRootDir; break;
    default: ASec.DirMode = sdNone; break;
    }
    // The dots go before the test for an empty suffix, so "..." counts as empty and gets the
    // default when copies stay in place. In the other modes an empty suffix is kept.
    ASec.FileSuffix = withoutLeadingDots(AFields.FileSuffix);
    if (ASec.DirMode == sdNone && ASec.FileSuffix.isEmpty())
        ASec.FileSuffix = ADefaultSuffix;
    // Unlike the backup copies, the prefix is written in every mode, and an empty field takes the
    // default.
    ASec.DirPrefix = AFields.Prefix.isEmpty() ? ADefaultPrefix : AFields.Prefix;
    ASec.DirSuffix = AFields.DirSuffix;
}

bool HasSuffixPlaceholder(const QString &ASuffix)
{
    // A placeholder counts anywhere in the suffix and in any letter case, as in "old%BDate%".
    for (const char *ph : {"%fdate%", "%bdate%", "%btime%"})
        if (ASuffix.contains(QLatin1String(ph), Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace kv
