#pragma once
// The certificate question of an FTP connection: the details of a TCerticateInfo as the question
// shows them, and ShowConfirmCertDialog, which asks through the dialog service (GUI thread; the
// runs ask through their TRunUi::ConfirmCertificate with the same facts).
#include "foundation/run/DialogService.h"
#include "transfer/ftp/ExtFtp.h"

namespace kv {

// Version and serial number as numbers, the expiry in the user's date format, the MD5
// fingerprint as it is, the issuer one part of its name per line; Expired when ValidUntil lies
// before Now; Verification "Verified" or "Not verified: " and the reason.
[[nodiscard]] TCertificateFacts CertificateFactsOf(const TCerticateInfo &ACertInfo, TDateTime Now);
// The issuer one part per line: "/C=DE/O=Org" gives "C=DE" and "O=Org"; a comma-separated name
// ("CN=x,O=Org", escaped commas kept) likewise.
[[nodiscard]] QString IssuerLines(const QString &Issuer);

// True when the user trusts the certificate.
bool ShowConfirmCertDialog(const TCerticateInfo &ACertInfo);

} // namespace kv
