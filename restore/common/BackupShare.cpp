#include "restore/common/BackupShare.h"

#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"
#include "foundation/volumes/WinNet.h"

namespace kv {

TBackupShare::~TBackupShare()
{
    if (m_connected)
        (void)DisconnectNetworkShare();
}

bool TBackupShare::Connect(const QString &ATitle, const QString &AUser, const QString &APassword, QString &APath,
                           bool AQuiet)
{
    // Only a network folder is connected (the program remembers one connection, which another
    // run's may be). A failed try may have mounted the share all the same: the run disconnects it.
    m_connected = GetDriveKind(APath) == dkNetwork;
    return ConnectDestination(ATitle, AUser, APassword, APath, AQuiet);
}

} // namespace kv
