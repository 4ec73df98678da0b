#pragma once
// The FTP connection settings of a task (backup, restore, verify, cleanup), their defaults and
// their two task-file sections: the given section (callers pass "Ftp") and "Proxy". Also the
// address of the form ftp://host:port/dir shown for a task, and the suite's TLS certificate
// files.
//
// Passwords are plain 8-bit (Windows-1252) texts in memory and pass through the settings-password
// codec only in the file.
#include "foundation/ini/IniFileUtils.h"
#include "foundation/text/StringUtils.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace kv {

// Kind of FTP proxy; the ordinal is stored (key "ProxyType").
enum TIdFtpProxyType : std::uint8_t {
    fpcmNone,
    fpcmUserSite,
    fpcmSite,
    fpcmOpen,
    fpcmUserPass,
    fpcmTransparent,
    fpcmUserHostFireWallID,
};

struct TFtpProxyParams {
    QString Server;
    QString Username;
    QByteArray Password;
    int Port = 0;
    TIdFtpProxyType Mode = fpcmNone;
    bool operator==(const TFtpProxyParams &) const = default;
};

struct TFtpParams {
    QString Caption;       // display text of the caller; never read or written here
    QString Host;
    QString Username;
    QString Directory;     // "/"-separated; may hold placeholders in backup tasks
    QString InvalidChars;  // characters encoded in names on the server
    QString Fingerprint;   // expected MD5 fingerprint of the server certificate
    QByteArray Password;
    int Port = 0;
    int SecureMode = 0;    // 0 no TLS, 1 explicit when offered, 2 explicit required, 3 implicit
    int TimeOffset = 0;    // minutes added to times set on the server
    int ConnTimeout = 0;   // ms
    int ConnAttempts = 0;
    int ResponseTimeOut = 0; // ms
    int CertVerify = 0;    // 0 none, 1 ask the user, 2 compare with Fingerprint
    int KeepAlive = 0;
    int KeepAliveCmd = 0;  // not stored
    bool UseTimeOffset = false;
    bool Quotes = false;
    bool Passive = false;
    bool UseHost = false;
    bool WriteLog = false;
    bool ForceUtf8 = false;
    bool UseIPv6 = false;
    bool UseExts = false;
    bool UseOpts = false;
    TTextChange CaseMode = tcNone;
    TFtpProxyParams Proxy;
    bool operator==(const TFtpParams &) const = default;
};

// Where the suite's TLS certificate files are, and the pass phrase of the key file.
struct TCertInfos {
    QString CertDir;
    QString RootCertFile;
    QString CertFile;
    QString KeyFile;
    QString Password;
};

// The suite's values: the program folder, "kelvexroot.pem", "kelvex.crt", "kelvex.key" and the
// fixed pass phrase.
[[nodiscard]] TCertInfos SuiteCertInfos();

// The defaults of a new task; Caption is left alone. TimeOffset is the local zone's current
// offset from UTC in minutes.
void InitFtpParams(TFtpParams &FtpPar);

// Reads Section and "Proxy" of IniFile into FtpPar. Initialise FtpPar first (InitFtpParams): the
// defaults of "TimeOffset" and "ConnTimeout" come from its current values. Values are not range
// checked.
void ReadFtpParams(const TMemIniFile &IniFile, const QString &Section, TFtpParams &FtpPar);

// Erases Section and writes its keys, then the five keys of "Proxy" (that section is not
// erased, so other keys in it survive).
void WriteFtpParams(TMemIniFile &IniFile, const QString &Section, const TFtpParams &FtpPar);

// "ftp://host:21/dir", "ftps://[fe80::1]:990/dir"; empty when Host is empty.
[[nodiscard]] QString FormatFtpUrl(const TFtpParams &FtpPar, const QString &Dir);
[[nodiscard]] QString GetFtpUrl(const TFtpParams &FtpPar);
// The address of section "Ftp" of an open task file, read into a fresh record.
[[nodiscard]] QString GetFtpUrlFromIni(const TMemIniFile &IniFile);
// Section "Ftp" of a task file; the defaults when the file does not exist or cannot be read.
[[nodiscard]] TFtpParams LoadFtpParams(const QString &FileName);
[[nodiscard]] QString GetFtpUrlOfTaskFile(const QString &FileName);

} // namespace kv
