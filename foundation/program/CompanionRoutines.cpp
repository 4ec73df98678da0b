/*
 * Locates the main program, seeds a settings file from the default folder and composes the
 * information box text. Nothing is kept between calls: results come from the file system, the
 * registry values and the running program's globals. A path from FindMainProgram can serve as
 * MainProgram in ProgramInfoText.
 */
#include "foundation/program/CompanionRoutines.h"

#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/FileUtils.h"
#include "foundation/ini/Registry.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/system/InitProg.h"
#include "foundation/text/BuStrings.h"

#include <QFileInfo>

namespace kv {

namespace {

constexpr ResString rsVersion{"Version"};
constexpr ResString rsPartOfPackage{"Part of program package:"};
const QString CrLf = QStringLiteral("\r\n");

// The same file: equal absolute names, or, both existing, the same file behind links.
bool sameFile(const QString &a, const QString &b)
{
    const QFileInfo fa(a), fb(b);
    if (fa.absoluteFilePath() == fb.absoluteFilePath())
        return true;
    // Missing files have an empty canonical path, so without the exists tests two different
    // missing files would count as the same.
    return fa.exists() && fb.exists() && fa.canonicalFilePath() == fb.canonicalFilePath();
}

} // namespace

QString FindMainProgram()
{
    const QString own = JoinPath(ProgramDir, MainProgramFileName);
    if (!ProgramDir.isEmpty() && FileExists(own))
        return own;
    const QString registered = ReadRegistryString(ProgramRegistryKey, QStringLiteral("Program"));
    return !registered.isEmpty() && FileExists(registered) ? registered : QString();
}

bool TakeOverSettingsFile(const QString &FileName)
{
    const QString defaultFile = GetAppDataSubDir(SettingsSubDir, false) + QFileInfo(FileName).fileName();
    // Must come before the next test, which would answer false for an existing default file.
    if (sameFile(defaultFile, FileName))
        return true;
    if (FileExists(FileName) || !FileExists(defaultFile))
        return false;
    try {
        CopyFileWithAttributes(defaultFile, FileName, -1, 262144);
    } catch (const ECopyError &) {
        // The caller goes on with its defaults.
    }
    // Also reached after a failed copy, so true does not prove that FileName exists now.
    return true;
}

QString ProgramInfoText(const QString &MainProgram, const QString &Date, int Parts)
{
    QString text = ProgramVersionInfo.InternalName + BitnessText() + QStringLiteral(" (") + rsVersion.text()
        + QLatin1Char(' ') + ProgramVersionInfo.Version + QStringLiteral(") - ") + Date + CrLf
        + CopyrightAddressText();
    TFileVersionInfo info;
    if (!ReadFileVersionInfo(MainProgram, info))
        return text;
    QString part = info.InternalName + BitnessText();
    // Parts of 0 or less leaves the bracketed version out.
    if (Parts > 0)
        part += QStringLiteral(" (") + FormatVersionText(info.Version, Parts) + QLatin1Char(')');
    if (!part.isEmpty())
        text += CrLf + rsPartOfPackage.text() + CrLf + part;
    return text;
}

} // namespace kv
