/*
 * Turns the data of a server certificate into display texts and asks the user through the dialog
 * service whether to trust it.
 */
#include "transfer/ftp/CertQuestion.h"

#include "foundation/files/FileTimes.h"
#include "foundation/program/KvTexts.h"

namespace kv {

QString IssuerLines(const QString &Issuer)
{
    if (Issuer.startsWith(u'/'))
        return Issuer.mid(1).replace(u'/', u'\n');
    QString lines;
    bool escaped = false;
    for (const QChar c : Issuer) {
        if (c == u',' && !escaped) {
            lines += u'\n';
            continue;
        }
        // A backslash protects the character after it, and a protected backslash protects nothing:
        // "O=A\, B,C=DE" becomes "O=A\, B" and "C=DE".
        escaped = !escaped && c == u'\\';
        lines += c;
    }
    return lines;
}

TCertificateFacts CertificateFactsOf(const TCerticateInfo &ACertInfo, TDateTime Now)
{
    TCertificateFacts facts;
    facts.Server = ACertInfo.Server;
    facts.Version = QString::number(ACertInfo.Version);
    facts.SerialNumber = QString::number(ACertInfo.SerialNumber);
    facts.ValidUntil = DateTimeToDisplayStr(ACertInfo.ValidUntil);
    facts.Fingerprint = ACertInfo.Fingerprint;
    facts.Issuer = IssuerLines(ACertInfo.Issuer);
    // A certificate is still valid at the very moment of ValidUntil and expired only after it.
    facts.Expired = Now > ACertInfo.ValidUntil;
    facts.Verification = ACertInfo.VerifyError.isEmpty() ? QStringLiteral("Verified")
                                                         : QStringLiteral("Not verified: ") + ACertInfo.VerifyError;
    return facts;
}

bool ShowConfirmCertDialog(const TCerticateInfo &ACertInfo)
{
    const TCertificateFacts facts = CertificateFactsOf(ACertInfo, NowDateTime());
    EntryRequest request;
    request.Dialog = EntryDialog::Certificate;
    // The request holds only a pointer, so facts has to live until inputEntry returns.
    request.Certificate = &facts;
    // Every result other than mrOk, such as closing the window, means that the certificate is not
    // trusted.
    return dialogService().inputEntry(request).Result == mrOk;
}

} // namespace kv
