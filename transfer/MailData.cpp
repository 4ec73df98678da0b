/*
 * Moves mail settings between a TMailData record and one section of an ini file, keeping no state
 * of its own. Reading and writing mirror each other, so a new field needs its key in both. The two
 * passwords pass through the settings-password codec in each direction, and the attachment list is
 * spread over numbered keys and joined again.
 */
#include "transfer/MailData.h"

#include "foundation/crypto/Crypt.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/StringUtils.h"

namespace kv {

namespace {

constexpr ResString rsNoTls{"No"};
constexpr int maxAttachmentKeys = 10;

QString attachmentKey(int n)
{
    return QStringLiteral("Attachment") + QString::number(n);
}

} // namespace

void InitMailData(TMailData &AMailData)
{
    // The defaults are the member initialisers of TMailData, so a new field needs its default only
    // there.
    AMailData = TMailData();
}

void ReadMailData(const TMemIniFile &AIni, const QString &ASection, TMailData &AMailData)
{
    const QString &s = ASection;
    TMailData &m = AMailData;
    m.SMTP = AIni.ReadString(s, QStringLiteral("SMTP"), QString());
    m.Port = AIni.ReadInteger(s, QStringLiteral("Port"), 25);
    m.Username = AIni.ReadString(s, QStringLiteral("Username"), QString());
    // The codec works on bytes: the stored text goes in as Latin-1 and the result comes out as
    // ANSI text. CryptKey below stays as bytes and skips the last step.
    m.Password = AnsiToString(
        DecodeSettingsPassword(AIni.ReadString(s, QStringLiteral("Password"), QString()).toLatin1()));
    m.Sender = AIni.ReadString(s, QStringLiteral("Sender"), QString());
    m.ReplyTo = AIni.ReadString(s, QStringLiteral("ReplyTo"), QString());
    m.Recipients = AIni.ReadString(s, QStringLiteral("Recipients"), QString());
    m.Subject = AIni.ReadString(s, QStringLiteral("Subject"), QString());
    m.SecureMode = TSecTransfer(AIni.ReadInteger(s, QStringLiteral("UseTLS"), stNone));
    m.LogMode = TMailMode(AIni.ReadInteger(s, QStringLiteral("AttachLog"), mmNone));
    // SendLog counts only when AttachLog is missing or 0: SendLog=1 with AttachLog=2 stays
    // mmError.
    if (AIni.ReadBool(s, QStringLiteral("SendLog"), false) && m.LogMode == mmNone)
        m.LogMode = mmAlways;
    m.ZipMode = TZipMode(AIni.ReadInteger(s, QStringLiteral("AsZip"), zmNo));
    m.CryptKey = DecodeSettingsPassword(AIni.ReadString(s, QStringLiteral("Encrypt"), QString()).toLatin1());
    // Needs ZipMode and CryptKey, so it follows both reads: AsZip=2 with an empty Encrypt gives
    // zmYes.
    if (m.CryptKey.isEmpty() && m.ZipMode == zmEncrypt)
        m.ZipMode = zmYes;
    QStringList pieces;
    // Gaps do no harm: with only Attachment0=a and Attachment2=c the result is "a,c". Each value
    // is already in comma-text form, so joining with commas needs no new quoting.
    for (int n = 0; n < maxAttachmentKeys; ++n) {
        const QString piece = AIni.ReadString(s, attachmentKey(n), QString());
        if (!piece.isEmpty())
            pieces.append(piece);
    }
    m.Attachments = pieces.join(u',');
}

void WriteMailData(TMemIniFile &AIni, const QString &ASection, const TMailData &AMailData)
{
    const QString &s = ASection;
    const TMailData &m = AMailData;
    // Without this, a list cut from three attachments to one would leave Attachment1 and
    // Attachment2 behind, and the next read would bring them back.
    AIni.EraseSection(s);
    AIni.WriteString(s, QStringLiteral("SMTP"), m.SMTP);
    AIni.WriteInteger(s, QStringLiteral("Port"), m.Port);
    AIni.WriteString(s, QStringLiteral("Username"), m.Username);
    AIni.WriteString(s, QStringLiteral("Password"),
                     QString::fromLatin1(EncodeSettingsPassword(StringToAnsi(m.Password))));
    AIni.WriteString(s, QStringLiteral("Sender"), m.Sender);
    AIni.WriteString(s, QStringLiteral("ReplyTo"), m.ReplyTo);
    AIni.WriteString(s, QStringLiteral("Recipients"), m.Recipients);
    AIni.WriteString(s, QStringLiteral("Subject"), m.Subject);
    AIni.WriteInteger(s, QStringLiteral("UseTLS"), m.SecureMode);
    AIni.WriteInteger(s, QStringLiteral("AttachLog"), m.LogMode);
    AIni.DeleteKey(s, QStringLiteral("SendLog"));
    AIni.WriteInteger(s, QStringLiteral("AsZip"), m.ZipMode);
    AIni.WriteString(s, QStringLiteral("Encrypt"), QString::fromLatin1(EncodeSettingsPassword(m.CryptKey)));
    // One parsed entry per key, in the comma-text form of a list of one: a quoted name that
    // holds commas stays whole (cutting at every comma would change it on the way back).
    int n = 0;
    for (const QString &entry : CommaTextToList(m.Attachments)) {
        // n advances only for a written entry, so the keys are numbered without gaps.
        if (!entry.isEmpty())
            AIni.WriteString(s, attachmentKey(n++), ListToCommaText({entry}));
    }
}

QString GetSecureModeName(TSecTransfer ASecureMode)
{
    switch (ASecureMode) {
    case stExplicit:
        return QStringLiteral("STARTTLS");
    case stRequired:
        return QStringLiteral("TLS");
    case stImplicit:
        return QStringLiteral("SSL");
    // Takes stNone and also any other number that ReadMailData cast from the file.
    default:
        return rsNoTls;
    }
}

} // namespace kv
