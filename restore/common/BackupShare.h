#pragma once
// The backup folder of a restore, verify or cleanup run made reachable as the backup run makes
// its destination reachable: a volume name is resolved, a removable medium checked, a network
// share connected with the task's account (a missing password is asked for only when the run
// may ask). The share that the run connected is disconnected when the object goes; a share that
// was mounted before stays mounted.
#include <QString>

namespace kv {

class TBackupShare
{
public:
    TBackupShare() = default;
    ~TBackupShare();
    TBackupShare(const TBackupShare &) = delete;
    TBackupShare &operator=(const TBackupShare &) = delete;

    // APath (a folder, "//server/share/dir" for a share) becomes the local folder that stands
    // for it. False when it cannot be reached.
    [[nodiscard]] bool Connect(const QString &ATitle, const QString &AUser, const QString &APassword, QString &APath,
                               bool AQuiet);

private:
    bool m_connected = false;
};

} // namespace kv
