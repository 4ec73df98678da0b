/*
 * Works out where the running program lies, what it is called and which version it has, and builds
 * the title and folder paths from that. The folder and name are computed while the program loads;
 * the version data is filled later by InitProgVersion, and GetVersionText reads it from the shared
 * ProgramVersionInfo. Until then GetVersionText falls back to the version of the program file.
 */
#include "foundation/system/InitProg.h"

#include "foundation/system/WinShell.h"
#include "foundation/text/GnuGetText.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace kv {
namespace {

// Reads the kernel's link instead of asking QCoreApplication, because the globals below call this
// before main() has created an application object.
QString programFile()
{
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString target = self.symLinkTarget();
    return target.isEmpty() ? self.absoluteFilePath() : target;
}

QString withSlash(const QString &dir)
{
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

} // namespace

// Set during static initialization: a static initializer in another source file may run earlier
// and must not rely on it.
QString ProgramDir = withSlash(QFileInfo(programFile()).absolutePath());
QString ProgramName = QFileInfo(programFile()).completeBaseName();
TFileVersionInfo ProgramVersionInfo;

QString GetAppDataDir()
{
    return GetAppDataFolder();
}

QString GetAppDataSubDir(const QString &SubDir, bool Create)
{
    const QString base = GetAppDataDir();
    if (base.isEmpty())
        return ProgramDir;
    // cleanPath drops a trailing slash and resolves "..", so the slash is put back afterwards; an
    // empty SubDir gives the base folder itself.
    const QString dir = withSlash(QDir::cleanPath(base + QLatin1Char('/') + SubDir));
    if (Create && !QDir().mkpath(dir))
        return ProgramDir;
    return dir;
}

QString GetDocumentsDir()
{
    return GetUserDocumentsFolder();
}

QString GetProgramFilesDir()
{
    return GetProgramFilesFolder(0);
}

QString FormatVersionText(const QString &Version, int Parts)
{
    QString version = Version;
    while (Parts >= 1 && version.count(QLatin1Char('.')) >= Parts)
        version.truncate(version.lastIndexOf(QLatin1Char('.')));
    return DGetText(DefaultTextDomain, N_("Version")) + QLatin1Char(' ') + version;
}

QString GetVersionText(int Parts, const QString &Default)
{
    if (!ProgramVersionInfo.Version.isEmpty())
        return FormatVersionText(ProgramVersionInfo.Version, Parts);
    const QString fileVersion = GetFileVersionShort(programFile(), QString());
    return fileVersion.isEmpty() ? Default : FormatVersionText(fileVersion, Parts);
}

void InitProgVersion(const QString &Name, const QString &Version, const QString &Notice, int Parts, QString &Title,
                     QString &FileDate)
{
    TFileVersionInfo info;
    if (ReadFileVersionInfo(programFile(), info)) {
        if (info.InternalName.isEmpty())
            info.InternalName = Name;
    } else {
        info = {};
        info.InternalName = Name;
        info.Version = Version;
        info.Copyright = Notice;
    }
    // Has to be stored before the next line, because GetVersionText takes the version from this
    // global and not from info.
    ProgramVersionInfo = info;
    ProgramVersionInfo.Comments = GetVersionText(Parts, QStringLiteral("0.0.0.0"));
    Title = ProgramVersionInfo.InternalName + QStringLiteral(" (") + ProgramVersionInfo.Comments + QLatin1Char(')');
    FileDate = QLocale().toString(QFileInfo(programFile()).lastModified().date(), QLocale::ShortFormat);
}

} // namespace kv
