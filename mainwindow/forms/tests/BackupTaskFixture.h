#pragma once
// A backup task file for the window's tests: one source folder copied into one destination folder.
#include "backup/task/BackupTask.h"
#include "backup/task/ExtensionList.h"

#include <QString>

#include <memory>

namespace kvtest {

// Writes the task AFile that backs ASource up into ADest (one folder); false when it cannot.
inline bool WriteOneFolderTask(const QString &AFile, const QString &ASource, const QString &ADest)
{
    kv::BackupTask t;
    t.SetTaskDefaults();
    t.Settings.Destination = ADest;
    t.Settings.DestMode = kv::dmOneFolder;
    auto dir = std::make_unique<kv::TExtensionList>(t.DefaultTimePeriod(), kv::sdmNormal);
    dir->VPath = ASource;
    dir->SPath = ASource;
    t.SourceDirs.push_back(std::move(dir));
    return t.WriteTaskFile(AFile);
}

} // namespace kvtest
