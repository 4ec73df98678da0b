/*
 * Builds the connection in a local object and moves it into AFtp only after the last step has
 * succeeded, so each earlier return destroys the unfinished connection. FtpPar is a copy:
 * passwords typed at the prompts go into it and leave the caller's settings unchanged.
 */
#include "transfer/ftp/FtpConnect.h"

#include "foundation/program/KvUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/ExtSysUtils.h"
#include "transfer/ftp/FtpConsts.h"

namespace kv {

namespace {

// Asks for a missing password; false when the prompt is not confirmed.
bool askPassword(const QString &Template, const QString &Host, int Port, const QString &User, QByteArray &Password)
{
    if (!Password.isEmpty())
        return true;
    const QString prompt = SafeFormat(Template, {Host, Port, User});
    return InputPassword(rsFtpConnection, prompt, false, Password) == mrOk;
}

} // namespace

bool ConnectFtp(TFtpParams FtpPar, std::unique_ptr<TExtFtp> &AFtp, const TConfirmPeerCert &ConfirmCert, QString *Reason)
{
    // Cleared before the first check, so that a connection from an earlier call does not survive a
    // false return.
    AFtp.reset();
    if (FtpPar.Host.isEmpty() || FtpPar.Username.isEmpty())
        return false;
    const TCertInfos certs = SuiteCertInfos();
    // The slash is added only to a folder that is set; an empty one would become "/", the root.
    auto ftp = std::make_unique<TExtFtp>(certs.CertDir.isEmpty() ? QString() : certs.CertDir + u'/', certs.RootCertFile,
                                         certs.CertFile, certs.KeyFile, certs.Password.toLatin1());
    ftp->SetTempDir(GetProgramTempDir());
    ftp->SetLogname(GetLogDir() + QStringLiteral("KvFtp.log"));
    ftp->SetParams(FtpPar);
    // SetParams has already run, so a password typed here is handed on by SetPassword below.
    if (!askPassword(rsFtpNeedPassword, FtpPar.Host, FtpPar.Port, FtpPar.Username, FtpPar.Password))
        return false;
    if (FtpPar.Proxy.Mode != fpcmNone) {
        if (!askPassword(rsFtpProxyNeedPassword, FtpPar.Proxy.Server, FtpPar.Proxy.Port, FtpPar.Proxy.Username,
                         FtpPar.Proxy.Password))
            return false;
        ftp->SetProxySettings(FtpPar.Proxy);
    }
    ftp->SetPassword(FtpPar.Password);
    ftp->SetOnConfirmCert(ConfirmCert);
    if (!ftp->DoConnect(FtpPar.ConnAttempts, false)) {
        // The text must be copied now, because the return destroys ftp.
        if (Reason)
            *Reason = ftp->IndyError();
        return false;
    }
    // These runs read (or clean) a backup: a folder that is not there is a failure, never made.
    if (!ftp->SetRemoteDir(FtpPar.Directory, false)) {
        if (Reason)
            *Reason = ftp->IndyError();
        return false;
    }
    AFtp = std::move(ftp);
    return true;
}

} // namespace kv
