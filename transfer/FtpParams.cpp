/*
 * Moves FTP settings between a TFtpParams and an ini file and builds the URL that stands for them.
 * InitFtpParams() sets the starting values, ReadFtpParams() lays the file's values over them, and
 * WriteFtpParams() stores the same keys, so a key added to one must be added to the other.
 * LoadFtpParams() runs the first two steps for a file by name, and the URL functions end in
 * FormatFtpUrl(). The connection's own values live in a section the caller names, the proxy's in a
 * fixed one.
 */
#include "transfer/FtpParams.h"

#include "foundation/crypto/Crypt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

namespace kv {

namespace {

// One section per ini file: writing a second FTP section to the same file replaces the proxy
// values of the first.
const QString proxySection = QStringLiteral("Proxy");

// Bits 0-11 hold the offset + 720 minutes, bit 12 the "use it" flag.
constexpr int timeOffsetBias = 720;
// An offset of 60 minutes in use is stored as 60 + 720 = 780, plus 4096, which makes 4876. Twelve
// bits leave room for offsets from -720 to 3375.
constexpr int timeOffsetUsed = 4096;

// An empty folder becomes "/", so a URL always has a path after its port.
QString includeLeadingSlash(const QString &S)
{
    return S.startsWith(u'/') ? S : u'/' + S;
}

QByteArray readPassword(const TMemIniFile &ini, const QString &section, const QString &key)
{
    return DecodeSettingsPassword(ini.ReadString(section, key, QString()).toLatin1());
}

void writePassword(TMemIniFile &ini, const QString &section, const QString &key, const QByteArray &password)
{
    // The codec writes Ascii85, which is plain ASCII.
    ini.WriteString(section, key, QString::fromLatin1(EncodeSettingsPassword(password)));
}

} // namespace

TCertInfos SuiteCertInfos()
{
    TCertInfos infos;
    // applicationDirPath() needs an application object; without one the folder stays empty.
    infos.CertDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    infos.RootCertFile = QStringLiteral("kelvexroot.pem");
    infos.CertFile = QStringLiteral("kelvex.crt");
    infos.KeyFile = QStringLiteral("kelvex.key");
    infos.Password = QStringLiteral("Quindrovatelma");
    return infos;
}

// Resets everything but Caption, so host, user names and passwords from earlier use are gone
// afterwards.
void InitFtpParams(TFtpParams &FtpPar)
{
    const QString caption = FtpPar.Caption;
    FtpPar = TFtpParams();
    FtpPar.Caption = caption;
    FtpPar.Port = 21;
    // Minutes east of UTC at this moment, daylight saving included: UTC+2 gives 7200 / 60 = 120.
    FtpPar.TimeOffset = QDateTime::currentDateTime().offsetFromUtc() / 60;
    FtpPar.ConnTimeout = 60000;
    FtpPar.ConnAttempts = 1;
    FtpPar.ResponseTimeOut = 60000;
    FtpPar.Passive = true;
    FtpPar.CaseMode = tcNone;
    FtpPar.Proxy.Port = 2121;
    FtpPar.Proxy.Mode = fpcmNone;
}

// Call InitFtpParams() first, because some fallbacks are taken from what FtpPar already holds.
// Caption is not read from the file and stays as it is.
void ReadFtpParams(const TMemIniFile &IniFile, const QString &Section, TFtpParams &FtpPar)
{
    const TMemIniFile &ini = IniFile;
    const QString &s = Section;
    FtpPar.Host = ini.ReadString(s, QStringLiteral("Host"), QString());
    FtpPar.Port = ini.ReadInteger(s, QStringLiteral("Port"), 21);
    FtpPar.Username = ini.ReadString(s, QStringLiteral("Username"), QString());
    FtpPar.Password = readPassword(ini, s, QStringLiteral("Password"));
    FtpPar.Directory = ini.ReadString(s, QStringLiteral("SubDir"), QString());
    FtpPar.SecureMode = ini.ReadInteger(s, QStringLiteral("UseFTPS"), 0);
    FtpPar.Passive = ini.ReadBool(s, QStringLiteral("Passive"), true);
    FtpPar.ForceUtf8 = ini.ReadBool(s, QStringLiteral("ForceUtf8"), false);
    FtpPar.UseIPv6 = ini.ReadBool(s, QStringLiteral("UseIPv6"), false);
    FtpPar.UseOpts = ini.ReadBool(s, QStringLiteral("UseOpts"), false);
    FtpPar.UseExts = ini.ReadBool(s, QStringLiteral("UseExtensions"), false);
    FtpPar.UseHost = ini.ReadBool(s, QStringLiteral("UseHost"), false);
    // Without the key the present offset is packed as the fallback and comes back unchanged with
    // the flag off: 120 becomes 840, bit 12 is clear, and 840 - 720 is 120 again.
    const int packed = ini.ReadInteger(s, QStringLiteral("TimeOffset"), FtpPar.TimeOffset + timeOffsetBias);
    FtpPar.UseTimeOffset = (packed & timeOffsetUsed) != 0;
    FtpPar.TimeOffset = (packed & 0xFFF) - timeOffsetBias;
    FtpPar.ConnAttempts = ini.ReadInteger(s, QStringLiteral("Retry"), 1);
    FtpPar.ConnTimeout = ini.ReadInteger(s, QStringLiteral("ConnTimeout"), FtpPar.ResponseTimeOut);
    FtpPar.ResponseTimeOut = ini.ReadInteger(s, QStringLiteral("Timeout"), 60000);
    FtpPar.CertVerify = ini.ReadInteger(s, QStringLiteral("PeerVerify"), 0);
    FtpPar.Fingerprint = ini.ReadString(s, QStringLiteral("PeerFingerprint"), QString());
    FtpPar.KeepAlive = ini.ReadInteger(s, QStringLiteral("KeepAlive"), 0);
    FtpPar.WriteLog = ini.ReadBool(s, QStringLiteral("LogFile"), false);
    // Names differ by case here: without the key a task keeps them as they are, so that what a
    // backup stores comes back under the same names.
    FtpPar.CaseMode = TTextChange(ini.ReadInteger(s, QStringLiteral("ChangeNames"), tcNone));
    // Counterpart of the QuoteIfContains() call in WriteFtpParams(); the two have to change
    // together.
    FtpPar.InvalidChars = UnquoteText(ini.ReadString(s, QStringLiteral("ReplChar"), QString()));
    FtpPar.Quotes = ini.ReadBool(s, QStringLiteral("Quotes"), false);

    TFtpProxyParams &proxy = FtpPar.Proxy;
    proxy.Server = ini.ReadString(proxySection, QStringLiteral("Server"), QString());
    proxy.Port = ini.ReadInteger(proxySection, QStringLiteral("Port"), 2121);
    proxy.Username = ini.ReadString(proxySection, QStringLiteral("Username"), QString());
    proxy.Password = readPassword(ini, proxySection, QStringLiteral("Password"));
    proxy.Mode = TIdFtpProxyType(ini.ReadInteger(proxySection, QStringLiteral("ProxyType"), fpcmNone));
}

void WriteFtpParams(TMemIniFile &IniFile, const QString &Section, const TFtpParams &FtpPar)
{
    TMemIniFile &ini = IniFile;
    const QString &s = Section;
    // Removes keys that are not written below. The proxy section is not erased, so other keys in
    // it remain.
    ini.EraseSection(s);
    ini.WriteString(s, QStringLiteral("Host"), FtpPar.Host);
    ini.WriteInteger(s, QStringLiteral("Port"), FtpPar.Port);
    ini.WriteString(s, QStringLiteral("Username"), FtpPar.Username);
    writePassword(ini, s, QStringLiteral("Password"), FtpPar.Password);
    ini.WriteString(s, QStringLiteral("SubDir"), FtpPar.Directory);
    ini.WriteInteger(s, QStringLiteral("UseFTPS"), FtpPar.SecureMode);
    ini.WriteBool(s, QStringLiteral("Passive"), FtpPar.Passive);
    ini.WriteBool(s, QStringLiteral("ForceUtf8"), FtpPar.ForceUtf8);
    ini.WriteBool(s, QStringLiteral("UseIPv6"), FtpPar.UseIPv6);
    ini.WriteBool(s, QStringLiteral("UseOpts"), FtpPar.UseOpts);
    ini.WriteBool(s, QStringLiteral("UseExtensions"), FtpPar.UseExts);
    ini.WriteBool(s, QStringLiteral("UseHost"), FtpPar.UseHost);
    // The mask keeps the biased offset inside its 12 bits, so that it cannot spill into the flag
    // in bit 12. ReadFtpParams() unpacks it in the same layout.
    ini.WriteInteger(s, QStringLiteral("TimeOffset"),
                     ((FtpPar.TimeOffset + timeOffsetBias) & 0xFFF) | (FtpPar.UseTimeOffset ? timeOffsetUsed : 0));
    ini.WriteInteger(s, QStringLiteral("Retry"), FtpPar.ConnAttempts);
    ini.WriteInteger(s, QStringLiteral("ConnTimeout"), FtpPar.ConnTimeout);
    ini.WriteInteger(s, QStringLiteral("Timeout"), FtpPar.ResponseTimeOut);
    ini.WriteInteger(s, QStringLiteral("PeerVerify"), FtpPar.CertVerify);
    ini.WriteString(s, QStringLiteral("PeerFingerprint"), FtpPar.Fingerprint);
    ini.WriteInteger(s, QStringLiteral("KeepAlive"), FtpPar.KeepAlive);
    ini.WriteBool(s, QStringLiteral("LogFile"), FtpPar.WriteLog);
    ini.WriteInteger(s, QStringLiteral("ChangeNames"), FtpPar.CaseMode);
    ini.WriteString(s, QStringLiteral("ReplChar"), QuoteIfContains(FtpPar.InvalidChars, QStringLiteral(" ")));
    ini.WriteBool(s, QStringLiteral("Quotes"), FtpPar.Quotes);

    const TFtpProxyParams &proxy = FtpPar.Proxy;
    ini.WriteString(proxySection, QStringLiteral("Server"), proxy.Server);
    ini.WriteInteger(proxySection, QStringLiteral("Port"), proxy.Port);
    ini.WriteString(proxySection, QStringLiteral("Username"), proxy.Username);
    writePassword(ini, proxySection, QStringLiteral("Password"), proxy.Password);
    ini.WriteInteger(proxySection, QStringLiteral("ProxyType"), proxy.Mode);
}

// An empty result means that no host is set. User name and password are left out of the URL.
QString FormatFtpUrl(const TFtpParams &FtpPar, const QString &Dir)
{
    if (FtpPar.Host.isEmpty())
        return {};
    QString url = FtpPar.SecureMode > 0 ? QStringLiteral("ftps") : QStringLiteral("ftp");
    url += FtpPar.UseIPv6 ? QStringLiteral("://[%1]").arg(FtpPar.Host) : QStringLiteral("://") + FtpPar.Host;
    url += u':' + QString::number(FtpPar.Port);
    return url + includeLeadingSlash(Dir);
}

QString GetFtpUrl(const TFtpParams &FtpPar)
{
    return FormatFtpUrl(FtpPar, FtpPar.Directory);
}

// The parameters are initialised before reading, as ReadFtpParams() expects.
QString GetFtpUrlFromIni(const TMemIniFile &IniFile)
{
    TFtpParams par;
    InitFtpParams(par);
    ReadFtpParams(IniFile, QStringLiteral("Ftp"), par);
    return GetFtpUrl(par);
}

// Does not report failure: a missing file, a folder or a file that does not load gives the initial
// values, whose host is empty.
TFtpParams LoadFtpParams(const QString &FileName)
{
    TFtpParams par;
    InitFtpParams(par);
    if (!QFileInfo(FileName).isFile())
        return par;
    std::unique_ptr<TUnicodeIniFile> ini = TUnicodeIniFile::CreateForRead(FileName);
    if (ini && ini->LoadError() == 0)
        ReadFtpParams(*ini, QStringLiteral("Ftp"), par);
    return par;
}

// Empty when the file cannot be loaded or names no host, since both leave Host empty for
// FormatFtpUrl().
QString GetFtpUrlOfTaskFile(const QString &FileName)
{
    return GetFtpUrl(LoadFtpParams(FileName));
}

} // namespace kv
