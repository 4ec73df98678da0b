#pragma once
// The mail-report settings of a task (backup, restore, verify, cleanup) and their task-file
// section "Mail".
//
// Recipients: addresses separated by ",", each with an optional mark: none = always mailed,
// "#" = mailed only when the run had errors, "*" = not mailed. Attachments: the comma text of a
// string list; the file keeps one entry per key "Attachment0" ... and reads back the first ten.
#include "foundation/ini/IniFileUtils.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace kv {

// TLS of an SMTP connection: none, STARTTLS when offered, STARTTLS required, TLS from the start.
enum TSecTransfer : std::uint8_t { stNone, stExplicit, stRequired, stImplicit };

// When a mail (or the log attachment) is sent: never, always, only after errors.
enum TMailMode : std::uint8_t { mmNone, mmAlways, mmError };

// How the attached log is packed: as text, zipped, zipped and encrypted with CryptKey.
enum TZipMode : std::uint8_t { zmNo, zmYes, zmEncrypt };

struct TMailData {
    QString SMTP;
    QString Username;
    QString Password;      // plain in memory
    QString Sender;        // a display name, or an address when it holds "@"
    QString ReplyTo;
    QString Recipients;
    QString Subject;       // may hold placeholders
    QString Attachments;   // comma text
    QByteArray CryptKey;   // password of the encrypted zip of the log
    int Port = 25;
    TSecTransfer SecureMode = stNone;
    TMailMode LogMode = mmNone;
    TZipMode ZipMode = zmNo;
    bool operator==(const TMailData &) const = default;
};

// Empty texts, port 25, the first value of each enumeration.
void InitMailData(TMailData &AMailData);

// Sets every field from ASection; missing keys give the defaults. The older key "SendLog" = 1
// reads as LogMode mmAlways; zmEncrypt without a key reads as zmYes.
void ReadMailData(const TMemIniFile &AIni, const QString &ASection, TMailData &AMailData);

// Replaces the whole section. Each entry of Attachments gets a key of its own (quoted when it
// holds a comma, blank or quote), so that reading joins them back to the same list.
void WriteMailData(TMemIniFile &AIni, const QString &ASection, const TMailData &AMailData);

// The TLS mode for logs: "STARTTLS", "TLS", "SSL", else the translated "No".
[[nodiscard]] QString GetSecureModeName(TSecTransfer ASecureMode);

} // namespace kv
