/*
 * Holds the FTP messages as inline constants, one shared object each for all sources that include
 * them. Texts that end in a colon and a blank are beginnings to which a value is appended. Those
 * with %s, %u or %d are templates filled by position, so a new wording must keep the number, kind
 * and order of the placeholders.
 */
#pragma once
// The FTP texts of the suite, used by the connection object and by the runs and dialogs that
// use it. Templates take their values through SafeFormat.
#include <QString>

namespace kv {

inline const QString rsFtpWelcome = QStringLiteral("FTP welcome message:");
inline const QString rsFtpStatus = QStringLiteral("FTP status query:");
inline const QString rsFtpFeatures = QStringLiteral("Supported features: ");
inline const QString rsFtpResponseCode = QStringLiteral("Response code: ");
inline const QString rsFtpLastResponse = QStringLiteral("Last FTP response: ");
inline const QString rsFtpReportedError = QStringLiteral("Reported error: ");
// The quotation marks keep an empty path, or one that ends in a blank, visible.
inline const QString rsFtpRootDir = QStringLiteral("FTP root directory: \"%s\"");
inline const QString rsFtpCurrentDir = QStringLiteral("Current FTP directory: \"%s\"");
inline const QString rsFtpCertError = QStringLiteral("Error verifying server certificate");
// The check of a certificate that does not verify (known servers, net/KnownServers.h).
inline const QString rsFtpCertRecorded =
    QStringLiteral("The certificate of %s is not verified (%s); its SHA-256 fingerprint has been recorded: %s");
// The recorded fingerprint comes before the new one; values passed the other way round would still
// fill the template but tell the user the opposite.
inline const QString rsFtpCertChanged = QStringLiteral(
    "The certificate of %s has changed and is not verified (%s): recorded SHA-256 fingerprint %s, now %s. "
    "If the new certificate is expected, clear the recorded fingerprint on the certificate page of the FTP settings");
inline const QString rsFtpCertNotAsked = QStringLiteral(
    "The certificate of %s is not verified (%s) and not recorded, and no one can be asked to accept it "
    "(SHA-256 fingerprint %s)");
// Takes four values, the last being the place where the recording failed; rsFtpCertRecorded has
// the same first three in the same order.
inline const QString rsFtpCertNotRecorded =
    QStringLiteral("The certificate of %s is not verified (%s); its SHA-256 fingerprint %s could not be recorded in %s");
inline const QString rsFtpUnencryptedLogin = QStringLiteral("The login to %s went unencrypted: %s");
inline const QString rsFtpInvalidDestDir = QStringLiteral("Invalid FTP destination directory: ");
inline const QString rsFtpScanSubDir = QStringLiteral("Scanning FTP subdirectory: \"%s\"");
inline const QString rsFtpExamineFile = QStringLiteral("File at FTP destination is being examined: \"%s\"");
inline const QString rsFtpDeleteLog = QStringLiteral("Delete FTP communication log file?");
// The first %s stands directly between "available" and "on", so its value has to bring the blank
// or line break itself: an empty one gives "availableon".
inline const QString rsFtpNoTls = QStringLiteral("Requested secure connection is not available%son connection with \"%s\"!");
inline const QString rsFtpUsingTls = QStringLiteral("Using secure connection (TLS)");
inline const QString rsMailDeleteLog = QStringLiteral("Delete mail delivery log file?");
inline const QString rsFtpConnection = QStringLiteral("FTP connection");
inline const QString rsFtpTryConnect = QStringLiteral("Trying to connect to FTP server");
inline const QString rsFtpConnected = QStringLiteral("Connection to FTP server established");
inline const QString rsFtpConnectFailed = QStringLiteral("Connection to FTP server failed");
inline const QString rsFtpConnectTo = QStringLiteral("Connection to FTP server: %s:%u");
// Filled by askPassword with host, port and user: "srv", 21 and "backup" give the three lines
// "Connection to FTP server: srv:21", "for user: backup" and "requires a password!".
inline const QString rsFtpNeedPassword = QStringLiteral("Connection to FTP server: %s:%u\r\nfor user: %s\r\nrequires a password!");
// Must keep the same placeholders as rsFtpNeedPassword, because askPassword fills both templates
// from the same list.
inline const QString rsFtpProxyNeedPassword =
    QStringLiteral("Connection to FTP proxy server: %s:%u\r\nfor user: %s\r\nrequires a password!");
inline const QString rsFtpConnectionLost = QStringLiteral("FTP connection lost!");
inline const QString rsFtpTryReconnect = QStringLiteral("Trying to reconnect");
// The directory comes first, then the entry. A name refused by isSingleEntryName may hold line
// breaks; printableEntryName makes them visible.
inline const QString rsFtpNameSkipped =
    QStringLiteral("Entry of the FTP directory \"%s\" skipped, its name is no single file name: \"%s\"");
inline const QString rsFtpNameTooLong = QStringLiteral(
    "Entry of the FTP directory \"%s\" skipped, its name of %d characters is too long for a command to the server: \"%s\"");
// Here the number comes before the directory.
inline const QString rsFtpWalkTooDeep = QStringLiteral("FTP directory not entered, more than %d levels deep: \"%s\"");
inline const QString rsFtpWalkTwice = QStringLiteral("FTP directory not entered a second time: \"%s\"");

} // namespace kv
