/*
 * Translates between a backup mode and the flags ClearDest, ArchBit and UseArch. Without ClearDest
 * the other two are ignored on reading, and every mode set here reads back unchanged.
 */
#include "backup/task/BackupTaskSettings.h"

namespace kv {

TBackupMode GetBackupMode(const TBackupTaskSettings &Settings)
{
    if (!Settings.ClearDest)
        return bmUpdate;
    if (!Settings.UseArch)
        return bmFull;
    return Settings.ArchBit ? bmIncremental : bmDifferential;
}

void SetBackupMode(TBackupTaskSettings &Settings, TBackupMode Mode)
{
    Settings.ClearDest = Mode != bmUpdate;
    Settings.ArchBit = Mode == bmFull || Mode == bmIncremental;
    Settings.UseArch = Mode == bmDifferential || Mode == bmIncremental;
}

} // namespace kv
