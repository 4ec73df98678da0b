/*
 * Finds and starts the companion programs and prepares what they are given. StartProgram resolves
 * the path, checks the file and hands over to a TDetachedStart, whose returned text decides
 * success. The option functions build argument lists for such a start from a destination or a task
 * file, and SelectedTaskLogName picks the log that belongs to a page.
 */
#include "mainwindow/model/CompanionPrograms.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/Placeholders.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace kv {

namespace {

constexpr ResString rsProgramNotFound{"Program \"%s\" not found!"};
constexpr int ZipMethods = 3;  // DestMode above this is a zip method

} // namespace

QString CompanionProgramPath(const QString &AProgName, const QString &AProgramDir)
{
    if (QDir::isAbsolutePath(AProgName))
        return AProgName;
    return AddPathDelimiter(AProgramDir) + AProgName;
}

TDetachedStart DefaultDetachedStart()
{
    return [](const QString &APath, const QStringList &AArguments) {
        // The local QProcess may go out of scope at once, because a detached process isn't tied to
        // the object that started it.
        QProcess process;
        process.setProgram(APath);
        process.setArguments(AArguments);
        return process.startDetached() ? QString() : process.errorString();
    };
}

bool StartProgram(const QString &AProgName, const QStringList &AArguments, const QString &AProgramDir,
                  const TDetachedStart &AStart, QString &AError)
{
    const QString path = CompanionProgramPath(AProgName, AProgramDir);
    const QFileInfo info(path);
    if (AProgName.isEmpty() || !info.isFile()) {
        AError = SafeFormat(rsProgramNotFound.text(), AProgName);
        return false;
    }
    // An empty AStart falls back to the default. Empty text means success, so a custom start must
    // return some text when it fails.
    AError = (AStart ? AStart : DefaultDetachedStart())(path, AArguments);
    return AError.isEmpty();
}

QStringList RestoreFilesOptions(const QString &ADestination, bool AFtp)
{
    const QString folder = StripPlaceholderPath(ADestination);
    if (AFtp || folder.isEmpty())
        return {};
    // Option and folder form one argument, so spaces in the path need no quoting.
    return {QStringLiteral("-path:") + folder};
}

QStringList RestoreZipOptions(const QString &ATaskFile)
{
    const TMemIniFile ini(ATaskFile);
    const QString section = QStringLiteral("Global");
    const QString folder = StripPlaceholderPath(ini.ReadString(section, QStringLiteral("Destination"), QString()));
    QString zipName;
    if (ini.ReadInteger(section, QStringLiteral("DestMode"), 0) > ZipMethods) {
        zipName = ini.ReadString(section, QStringLiteral("ZipName"), QString());
        if (zipName.contains(u'%'))
            zipName.clear();
        else if (!zipName.isEmpty())
            zipName = AddExt(zipName, QStringLiteral("zip"), 0);
    }
    // The name keeps its place even when empty, so the list has three items and the folder option
    // stays third.
    return {QStringLiteral("-zip"), zipName, QStringLiteral("-path:") + folder};
}

QString SelectedTaskLogName(TLogPage APage, const QString &ATaskFile)
{
    switch (APage) {
    case TLogPage::Verify: return GetTaskLogName(QStringLiteral("Verify"), ATaskFile);
    case TLogPage::Cleanup: return GetTaskLogName(QStringLiteral("Cleanup"), ATaskFile);
    case TLogPage::Restore: return GetTaskLogName(QStringLiteral("Restore"), ATaskFile);
    // Leaves the switch for the shared return below. Without a default label, compilers can warn
    // when a new page is not handled.
    case TLogPage::Backup: break;
    }
    return GetBackupLogName(ATaskFile);
}

} // namespace kv
