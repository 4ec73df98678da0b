/*
 * Checks that mail settings survive the way into an ini section and back, and that older or
 * contradictory keys are still understood. The tests either load section text through
 * mailDataIniFromText() and read it with ReadMailData(), or write a record with WriteMailData()
 * and compare what is read back. Attachments need the most care, because one comma-separated field
 * is spread over numbered keys.
 */
#include "transfer/MailData.h"

#include "foundation/text/StringUtils.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kv;

namespace {

// The loader gets a UTF-16 byte-order mark and then the string's code units, two bytes for each.
std::unique_ptr<TMemIniFile> mailDataIniFromText(const QString &text)
{
    auto ini = std::make_unique<TMemIniFile>(QString{});
    ini->LoadFromData(QByteArray("\xFF\xFE", 2)
                      + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2));
    return ini;
}

} // namespace

// Reading from an ini without the section must reset the record, not leave it alone: the old
// Subject has to be gone.
TEST(MailData, DefaultsAndMissingSection)
{
    TMailData m;
    m.SMTP = QStringLiteral("x");
    InitMailData(m);
    EXPECT_EQ(m, TMailData());
    EXPECT_EQ(m.Port, 25);
    const auto ini = mailDataIniFromText(QStringLiteral("[Other]\r\nA=1\r\n"));
    TMailData read;
    read.Subject = QStringLiteral("old");
    ReadMailData(*ini, QStringLiteral("Mail"), read);
    EXPECT_EQ(read, TMailData());
}

// SendLog is the older key: alone, its 1 means that the log is always sent, but AttachLog wins
// when both are present. AsZip=2 with an empty Encrypt falls back to a plain zip, as there is no
// key to encrypt with. Reading and writing again moves the setting to AttachLog=1 and removes
// SendLog.
TEST(MailData, OlderAndInconsistentKeys)
{
    struct Row {
        const char *section;
        TMailMode logMode;
        TZipMode zipMode;
    };
    const Row rows[] = {
        {"[Mail]\r\nSendLog=1\r\n", mmAlways, zmNo},
        {"[Mail]\r\nSendLog=1\r\nAttachLog=2\r\n", mmError, zmNo},
        {"[Mail]\r\nAsZip=2\r\nEncrypt=\r\n", mmNone, zmYes},
        {"[Mail]\r\nAsZip=1\r\n", mmNone, zmYes},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.section);
        TMailData m;
        ReadMailData(*mailDataIniFromText(QString::fromLatin1(row.section)), QStringLiteral("Mail"), m);
        EXPECT_EQ(m.LogMode, row.logMode);
        EXPECT_EQ(m.ZipMode, row.zipMode);
    }
    auto iniPtr = mailDataIniFromText(QStringLiteral("[Mail]\r\nSendLog=1\r\n"));
    TMemIniFile &ini = *iniPtr;
    TMailData m;
    ReadMailData(ini, QStringLiteral("Mail"), m);
    WriteMailData(ini, QStringLiteral("Mail"), m);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Mail"), QStringLiteral("AttachLog"), -1), 1);
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("Mail"), QStringLiteral("SendLog")));
}

TEST(MailData, RoundTripWithMarksPasswordsAndAttachments)
{
    TMailData m;
    m.SMTP = QStringLiteral("smtp.example.org");
    m.Username = QStringLiteral("user");
    m.Password = QStringLiteral("p\u00E4ss \"word\"");
    m.Sender = QStringLiteral("Backup");
    m.ReplyTo = QStringLiteral("me@example.org");
    m.Recipients = QStringLiteral("a@x.org,#b@x.org,*c@x.org");
    m.Subject = QStringLiteral("%taskname% done");
    m.Attachments = QStringLiteral("/a.txt,\"/b c.txt\"");
    m.CryptKey = QByteArray("zipkey");
    m.Port = 465;
    m.SecureMode = stImplicit;
    m.LogMode = mmError;
    m.ZipMode = zmEncrypt;
    TMemIniFile ini(QString{});
    WriteMailData(ini, QStringLiteral("Mail"), m);
    EXPECT_NE(ini.ReadString(QStringLiteral("Mail"), QStringLiteral("Password"), QString()), m.Password);
    // The marks # and * in front of an address are part of the stored text and must not be
    // stripped on writing.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Mail"), QStringLiteral("Recipients"), QString()), m.Recipients);
    TMailData read;
    ReadMailData(ini, QStringLiteral("Mail"), read);
    EXPECT_EQ(read, m);
}

// The writer stores eleven files as Attachment0 to Attachment10, but the reader stops after ten,
// so /f10 is in the ini and missing from the record.
TEST(MailData, ElevenAttachmentsReadBackAsTheFirstTen)
{
    TMailData m;
    QStringList files;
    for (int i = 0; i < 11; ++i)
        files << QStringLiteral("/f%1").arg(i);
    m.Attachments = files.join(u',');
    TMemIniFile ini(QString{});
    WriteMailData(ini, QStringLiteral("Mail"), m);
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("Mail"), QStringLiteral("Attachment10")));
    TMailData read;
    ReadMailData(ini, QStringLiteral("Mail"), read);
    EXPECT_EQ(read.Attachments, files.mid(0, 10).join(u','));
}

// A comma inside quotes does not separate names. Three files fill Attachment0 to Attachment2, so
// an Attachment3 would mean that a name was cut at its own comma. The result is compared as a
// list, which leaves the quoting of the joined text open.
TEST(MailData, AttachmentNamesWithCommasSurviveWriteAndRead)
{
    TMailData m;
    m.Attachments = QStringLiteral("\"/x,,y.txt\",/z.txt,\"/Ärger, \"\"quoted\"\".pdf\"");
    TMemIniFile ini(QString{});
    WriteMailData(ini, QStringLiteral("Mail"), m);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Mail"), QStringLiteral("Attachment0"), QString()), QStringLiteral("\"/x,,y.txt\""));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("Mail"), QStringLiteral("Attachment3")));
    TMailData read;
    ReadMailData(ini, QStringLiteral("Mail"), read);
    EXPECT_EQ(CommaTextToList(read.Attachments),
              QStringList({QStringLiteral("/x,,y.txt"), QStringLiteral("/z.txt"), QStringLiteral("/Ärger, \"quoted\".pdf")}));
}

TEST(MailData, SecureModeNames)
{
    EXPECT_EQ(GetSecureModeName(stExplicit), QStringLiteral("STARTTLS"));
    EXPECT_EQ(GetSecureModeName(stRequired), QStringLiteral("TLS"));
    EXPECT_EQ(GetSecureModeName(stImplicit), QStringLiteral("SSL"));
    EXPECT_EQ(GetSecureModeName(stNone), QStringLiteral("No"));
    // A number outside the known modes gets the same name as stNone.
    EXPECT_EQ(GetSecureModeName(TSecTransfer(9)), QStringLiteral("No"));
}
