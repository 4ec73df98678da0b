#pragma once
// The backup tasks the run benchmarks hand to kelvex: one source folder, optionally an AES-256
// archive with the benchmarks' password (the peers get the same one).
#include "backup/task/BackupTask.h"

#include <QString>

#include <cstdlib>
#include <memory>

namespace kvbench {

inline constexpr char ZipPassword[] = "bench-password-1";

// The task's archives are AES-256 with the benchmarks' password.
inline void encryptWithBenchPassword(kv::BackupTask &ATask)
{
    ATask.Settings.EncryptMode = kv::emAes256;
    ATask.Settings.FixPassword = true;
    ATask.Settings.CryptPwd = ZipPassword;
}

// Adds Source as the task's one source folder and writes the task to File; a benchmark whose
// task cannot be written measures nothing, so it ends.
inline void writeWithSource(kv::BackupTask &ATask, const QString &ASource, const QString &AFile)
{
    auto dir = std::make_unique<kv::TExtensionList>(ATask.DefaultTimePeriod(), kv::sdmNormal);
    dir->VPath = ASource;
    dir->SPath = ASource;
    ATask.SourceDirs.push_back(std::move(dir));
    if (!ATask.WriteTaskFile(AFile))
        std::exit(1);
}

} // namespace kvbench
