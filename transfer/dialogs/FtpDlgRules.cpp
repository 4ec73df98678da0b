/*
 * Converts task parameters to dialog values and back, and checks and builds the port, address and
 * path texts around them. The functions share no state: results come back as return values or
 * through reference parameters. FtpDialogValuesOf and StoreFtpDialogValues are inverse mappings,
 * so a change to one encoding must be made in both.
 */
#include "transfer/dialogs/FtpDlgRules.h"

#include "foundation/text/ExtSysUtils.h"
#include "transfer/ftp/FtpPaths.h"

namespace kv {

bool ParsePortText(const QString &Text, int &Port)
{
    bool ok = false;
    const int value = Text.trimmed().toInt(&ok);
    // Empty text also fails here, and Port then keeps its earlier value.
    if (!ok || value < 0 || value > 65535)
        return false;
    Port = value;
    return true;
}

int PortForSecureMode(int OldMode, int NewMode, int Port)
{
    // Tested first so that a custom port such as 2121 survives when mode 0 is chosen again.
    if (OldMode == NewMode)
        return Port;
    if (NewMode == 0)
        return 21;
    if (NewMode == 3)
        return 990;
    return Port;
}

QString ProxyServerText(const TFtpProxyParams &Proxy)
{
    if (Proxy.Server.isEmpty())
        return QString();
    return Proxy.Server + u':' + QString::number(Proxy.Port);
}

QString FtpRootAddress(const QString &Host, int Port, int SecureMode, bool IPv6, const QString &Dir)
{
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    const QString host = IPv6 ? u'[' + Host + u']' : Host;
    return (SecureMode > 0 ? QStringLiteral("ftps") : QStringLiteral("ftp")) + QStringLiteral("://") + host + u':'
           + QString::number(Port) + IncludeLeadingSlash(Dir);
}

QString FtpNodePath(const QStringList &TextsFromRoot)
{
    QString path;
    for (const QString &text : TextsFromRoot)
        path += IncludeTrailingSlash(text);
    return path;
}

QString FtpParentDir(const QString &Root)
{
    const QString parent = ExtractFtpDir(ExcludeTrailingSlash(Root));
    return parent.isEmpty() ? QStringLiteral("/") : parent;
}

TFtpDialogValues FtpDialogValuesOf(const TFtpParams &FtpPar)
{
    TFtpDialogValues v;
    // Integer division drops the remainder: 1500 ms shows as 1 and is stored back as 1000.
    v.ConnTimeoutSec = FtpPar.ConnTimeout / 1000;
    v.ResponseTimeoutSec = FtpPar.ResponseTimeOut / 1000;
    v.OffsetHours = FtpPar.TimeOffset / 60;
    v.KeepAlive = FtpPar.KeepAlive > 0;
    v.VerifyCert = FtpPar.CertVerify == 1 || FtpPar.CertVerify == 2;
    v.CertMethod = FtpPar.CertVerify == 2 ? 1 : 0;
    return v;
}

void StoreFtpDialogValues(const TFtpDialogValues &Values, bool Backup, bool UseProxy, TFtpParams &FtpPar)
{
    // Works on the folder already in FtpPar, so the caller fills that in first.
    FtpPar.Directory = BackslashToSlash(FtpPar.Directory);
    FtpPar.ConnTimeout = Values.ConnTimeoutSec * 1000;
    FtpPar.ResponseTimeOut = Values.ResponseTimeoutSec * 1000;
    FtpPar.TimeOffset = Values.OffsetHours * 60;
    FtpPar.KeepAlive = Values.KeepAlive ? 1 : 0;
    if (!Backup)
        FtpPar.CaseMode = tcNone;
    // Only the mode is cleared; server and port stay.
    if (!UseProxy)
        FtpPar.Proxy.Mode = fpcmNone;
    // CertMethod is lost when verification is off: 2 becomes 0, which later loads as method 0.
    FtpPar.CertVerify = !Values.VerifyCert ? 0 : (Values.CertMethod == 1 ? 2 : 1);
}

QString CheckFtpDialog(const QString &Host, const QString &User, int &Field)
{
    if (Host.trimmed().isEmpty()) {
        Field = 0;
        return QStringLiteral("Please specify an FTP server!");
    }
    if (User.trimmed().isEmpty()) {
        Field = 1;
        return QStringLiteral("Please specify a user name!");
    }
    return QString();
}

} // namespace kv
