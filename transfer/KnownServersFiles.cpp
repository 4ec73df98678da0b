/*
 * Joins the two fixed file names to one folder and only returns the path; no file is created or
 * opened here.
 */
#include "transfer/KnownServersFiles.h"

#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"

#include <QDir>

namespace kv {
namespace {

QString inSettingsFolder(const QString &AName)
{
    QString dir = ProgramEnvironment()->IniDir;
    if (dir.isEmpty()) {
        // Of the three folders GetUserDirs returns only the first is used.
        QString documents, programs;
        GetUserDirs(dir, documents, programs);
    }
    return QDir(dir).filePath(AName);
}

} // namespace

QString DefaultFtpKnownServersFile()
{
    return inSettingsFolder(FtpKnownServersName);
}

QString DefaultSmtpKnownServersFile()
{
    return inSettingsFolder(SmtpKnownServersName);
}

} // namespace kv
