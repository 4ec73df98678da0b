#pragma once
// The rules of the FTP dialogs as plain functions, so that they are tested without widgets: port
// texts, the port that follows a change of the secure mode, the values shown and stored for the
// times, the proxy address, and the paths of the server folder browser.
#include "transfer/FtpParams.h"

#include <QString>
#include <QStringList>

namespace kv {

// A port typed as text: an integer from 0 to 65535.
[[nodiscard]] bool ParsePortText(const QString &Text, int &Port);
// The port after the secure mode changed from OldMode to NewMode: "None" 21, "Always (implicit)"
// 990, the explicit modes keep Port; an unchanged mode keeps it too.
[[nodiscard]] int PortForSecureMode(int OldMode, int NewMode, int Port);
// The proxy field of the advanced page: "server:port", empty without a server.
[[nodiscard]] QString ProxyServerText(const TFtpProxyParams &Proxy);
// The root field of the folder browser: "ftp" or "ftps" by SecureMode > 0, "://", the host (in
// brackets for IPv6), ":", the port and Dir with a leading "/".
[[nodiscard]] QString FtpRootAddress(const QString &Host, int Port, int SecureMode, bool IPv6, const QString &Dir);
// A tree node's path: the texts from the root down, each followed by "/".
[[nodiscard]] QString FtpNodePath(const QStringList &TextsFromRoot);
// The parent of a root folder for "One directory up": "/" when there is none.
[[nodiscard]] QString FtpParentDir(const QString &Root);

// The values the settings dialog shows and stores (whole seconds and hours).
struct TFtpDialogValues {
    int ConnTimeoutSec = 0;
    int ResponseTimeoutSec = 0;
    int OffsetHours = 0;
    bool KeepAlive = false;
    int CertMethod = 0;  // 0 interactive, 1 fingerprints
    bool VerifyCert = false;
};
[[nodiscard]] TFtpDialogValues FtpDialogValuesOf(const TFtpParams &FtpPar);
// Writes the shown values back: times in ms and minutes, KeepAlive 1/0, CertVerify 0, 1 or 2,
// the folder with "/" for every backslash, CaseMode tcNone outside backup tasks, and the proxy
// switched off unless UseProxy.
void StoreFtpDialogValues(const TFtpDialogValues &Values, bool Backup, bool UseProxy, TFtpParams &FtpPar);

// The first failing check of OK: "Please specify an FTP server!", "Please specify a user name!";
// empty when both are set. Field tells which (0 server, 1 user).
[[nodiscard]] QString CheckFtpDialog(const QString &Host, const QString &User, int &Field);

} // namespace kv
