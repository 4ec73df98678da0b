/*
 * Checks how the FTP settings of a task get their defaults, pass through an ini section and become
 * the address shown for the task. Section text goes in through iniFromText(), complete records
 * come from filled(), and one test uses a real file in a temporary folder. InitFtpParams()
 * prepares a record before ReadFtpParams() fills it, so a key missing from the section shows up as
 * a default.
 */
#include "transfer/FtpParams.h"

#include "foundation/ini/IniFileUtils.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace kv;

namespace {

// The bytes FF FE announce little-endian UTF-16 and the string's own code units follow as they lie
// in memory, so mark and data agree on a little-endian machine. size() counts 16-bit units, hence
// the doubling for bytes.
std::unique_ptr<TMemIniFile> iniFromText(const QString &text)
{
    auto ini = std::make_unique<TMemIniFile>(QString{});
    ini->LoadFromData(QByteArray("\xFF\xFE", 2)
                      + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2));
    return ini;
}

// The values differ from the defaults checked below, such as port 2121 for 21, three attempts for
// one and Passive off. A field lost on its way through the ini file then breaks the comparison
// instead of hiding behind its default.
TFtpParams filled()
{
    TFtpParams p;
    InitFtpParams(p);
    p.Host = QStringLiteral("ftp.example.org");
    p.Username = QStringLiteral("backup");
    // The literal is split because c is a hex digit: in one piece, \xE9c would be read as a single
    // escape.
    p.Password = QByteArray("s\xE9" "cret");
    p.Directory = QStringLiteral("/daily/%date%");
    p.InvalidChars = QStringLiteral(": *");
    p.Fingerprint = QStringLiteral("AB:CD");
    p.Port = 2121;
    p.SecureMode = 2;
    p.TimeOffset = -90;
    p.UseTimeOffset = true;
    p.ConnTimeout = 15000;
    p.ConnAttempts = 3;
    p.ResponseTimeOut = 45000;
    p.CertVerify = 2;
    p.KeepAlive = 1;
    p.Quotes = true;
    p.Passive = false;
    p.UseHost = true;
    p.WriteLog = true;
    p.ForceUtf8 = true;
    p.UseIPv6 = true;
    p.UseExts = true;
    p.UseOpts = true;
    p.CaseMode = tcUpper;
    p.Proxy = TFtpProxyParams{QStringLiteral("proxy"), QStringLiteral("pu"), QByteArray("pp"), 8021, fpcmUserPass};
    return p;
}

} // namespace

// Caption and Host are filled first to show that InitFtpParams() keeps the one and clears the
// other. offsetFromUtc() gives seconds and the field holds minutes, so a zone two hours east is
// expected as 7200 / 60 = 120.
TEST(FtpParams, DefaultsOfANewTask)
{
    TFtpParams p;
    p.Caption = QStringLiteral("kept");
    p.Host = QStringLiteral("dropped");
    InitFtpParams(p);
    EXPECT_EQ(p.Caption, QStringLiteral("kept"));
    EXPECT_TRUE(p.Host.isEmpty());
    EXPECT_EQ(p.Port, 21);
    EXPECT_EQ(p.ConnTimeout, 60000);
    EXPECT_EQ(p.ResponseTimeOut, 60000);
    EXPECT_EQ(p.ConnAttempts, 1);
    EXPECT_TRUE(p.Passive);
    EXPECT_FALSE(p.UseTimeOffset);
    EXPECT_EQ(p.TimeOffset, QDateTime::currentDateTime().offsetFromUtc() / 60);
    EXPECT_EQ(p.Proxy.Port, 2121);
    EXPECT_EQ(p.Proxy.Mode, fpcmNone);
}

// TimeOffset packs two fields into one number: the minutes plus 720, and another 4096 when the
// offset is in use. So 4936 - 4096 - 720 gives 120 with the flag set, and 660 - 720 gives -60 with
// the flag clear. Timeout sets the response timeout and leaves ConnTimeout at its 60000.
TEST(FtpParams, ReadsTheStoredFormsOfTheSection)
{
    struct Row {
        const char *section;
        int responseBefore;
        TTextChange caseMode;
        bool useOffset;
        int offset;
        int connTimeout;
        int responseTimeout;
    };
    const Row rows[] = {
        {"[Ftp]\r\nHost=h\r\n", 60000, tcNone, false, 0, 60000, 60000},
        {"[Ftp]\r\nChangeNames=1\r\n", 60000, tcLower, false, 0, 60000, 60000},
        {"[Ftp]\r\nChangeNames=2\r\n", 60000, tcUpper, false, 0, 60000, 60000},
        {"[Ftp]\r\nTimeOffset=4936\r\nChangeNames=0\r\n", 60000, tcNone, true, 120, 60000, 60000},
        {"[Ftp]\r\nTimeOffset=660\r\n", 60000, tcNone, false, -60, 60000, 60000},
        {"[Ftp]\r\nTimeout=30000\r\n", 60000, tcNone, false, 0, 60000, 30000},
        {"[Ftp]\r\nConnTimeout=5000\r\nTimeout=30000\r\n", 60000, tcNone, false, 0, 5000, 30000},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.section);
        const auto ini = iniFromText(QString::fromLatin1(row.section));
        TFtpParams p;
        InitFtpParams(p);
        // InitFtpParams() has put the machine's zone offset here; a fixed 0 gives the rows without
        // a TimeOffset key the same result in any zone.
        p.TimeOffset = 0;
        p.ResponseTimeOut = row.responseBefore;
        ReadFtpParams(*ini, QStringLiteral("Ftp"), p);
        EXPECT_EQ(p.CaseMode, row.caseMode);
        EXPECT_EQ(p.UseTimeOffset, row.useOffset);
        EXPECT_EQ(p.TimeOffset, row.offset);
        EXPECT_EQ(p.ConnTimeout, row.connTimeout);
        EXPECT_EQ(p.ResponseTimeOut, row.responseTimeout);
    }
}

TEST(FtpParams, RoundTripKeepsEveryStoredFieldAndEncodesPasswords)
{
    TMemIniFile ini(QString{});
    const TFtpParams written = filled();
    WriteFtpParams(ini, QStringLiteral("Ftp"), written);
    EXPECT_NE(ini.ReadString(QStringLiteral("Ftp"), QStringLiteral("Password"), QString()), QStringLiteral("s\u00E9cret"));
    EXPECT_FALSE(ini.ReadString(QStringLiteral("Proxy"), QStringLiteral("Password"), QString()).isEmpty());
    EXPECT_EQ(ini.ReadString(QStringLiteral("Ftp"), QStringLiteral("ReplChar"), QString()), QStringLiteral("\": *\""));
    // -90 + 720 is 630, and 4096 is added because UseTimeOffset is set.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Ftp"), QStringLiteral("TimeOffset"), 0), 4096 + 630);

    TFtpParams read;
    InitFtpParams(read);
    ReadFtpParams(ini, QStringLiteral("Ftp"), read);
    EXPECT_EQ(read, written);
}

// Speed belongs to no field and disappears when the Ftp section is rewritten, while the unknown
// key in Proxy has to stay. Comparing the lists also fixes the order in which the keys are
// written.
TEST(FtpParams, WritingErasesOldFtpKeysButKeepsForeignProxyKeys)
{
    auto iniPtr = iniFromText(QStringLiteral("[Ftp]\r\nSpeed=50\r\n[Proxy]\r\nOther=1\r\n"));
    TMemIniFile &ini = *iniPtr;
    WriteFtpParams(ini, QStringLiteral("Ftp"), filled());
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("Ftp"), QStringLiteral("Speed")));
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("Proxy"), QStringLiteral("Other")));
    const QStringList keys = ini.ReadSection(QStringLiteral("Ftp"));
    const QStringList expected = {"Host", "Port", "Username", "Password", "SubDir", "UseFTPS", "Passive",
                                  "ForceUtf8", "UseIPv6", "UseOpts", "UseExtensions", "UseHost", "TimeOffset",
                                  "Retry", "ConnTimeout", "Timeout", "PeerVerify", "PeerFingerprint", "KeepAlive",
                                  "LogFile", "ChangeNames", "ReplChar", "Quotes"};
    EXPECT_EQ(keys, expected);
}

// An IPv6 host gets brackets, a directory without a leading slash gains one, and the port is shown
// even when it is 21. Without a host there is no address at all, whatever the other fields hold.
TEST(FtpParams, FormatsTheAddressShownForATask)
{
    struct Row {
        const char *host;
        bool ipv6;
        int secure;
        int port;
        const char *dir;
        const char *url;
    };
    const Row rows[] = {
        {"fe80::1", true, 3, 990, "backup", "ftps://[fe80::1]:990/backup"},
        {"host", false, 0, 21, "", "ftp://host:21/"},
        {"host", false, 1, 21, "/a/b", "ftps://host:21/a/b"},
        {"", false, 0, 21, "x", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.url);
        TFtpParams p;
        InitFtpParams(p);
        p.Host = QString::fromLatin1(row.host);
        p.UseIPv6 = row.ipv6;
        p.SecureMode = row.secure;
        p.Port = row.port;
        p.Directory = QString::fromLatin1(row.dir);
        EXPECT_EQ(GetFtpUrl(p), QString::fromLatin1(row.url));
    }
}

// A task file that does not exist gives an empty address. The inner block closes and destroys the
// ini object before the file is read again, and %date% must appear in the address unexpanded.
TEST(FtpParams, AddressOfATaskFile)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("t.buj"));
    EXPECT_TRUE(GetFtpUrlOfTaskFile(name).isEmpty());
    {
        auto ini = TUnicodeIniFile::CreateForWrite(name);
        TFtpParams p = filled();
        p.UseIPv6 = false;
        WriteFtpParams(*ini, QStringLiteral("Ftp"), p);
        ASSERT_FALSE(ini->Close().failed());
    }
    EXPECT_EQ(GetFtpUrlOfTaskFile(name), QStringLiteral("ftps://ftp.example.org:2121/daily/%date%"));
    EXPECT_EQ(LoadFtpParams(name).Password, QByteArray("s\xE9" "cret"));
}

TEST(FtpParams, SuiteCertificateFiles)
{
    const TCertInfos c = SuiteCertInfos();
    EXPECT_EQ(c.RootCertFile, QStringLiteral("kelvexroot.pem"));
    EXPECT_EQ(c.CertFile, QStringLiteral("kelvex.crt"));
    EXPECT_EQ(c.KeyFile, QStringLiteral("kelvex.key"));
    EXPECT_EQ(c.Password.size(), 14);
}
