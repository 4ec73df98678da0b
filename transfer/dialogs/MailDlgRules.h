#pragma once
// The rules of the mail settings dialog as plain functions: the recipient marks, the port that
// follows the TLS choice, the order of the radio groups and the address history.
#include "transfer/MailData.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kv {

// One recipient of the list with its mark: Ticked (no mark, always mailed), HalfTicked ("#",
// only after errors), Unticked ("*", never). The values are those of Qt::CheckState.
enum class TRecipientMark { Unticked = 0, HalfTicked = 1, Ticked = 2 };
struct TRecipientEntry {
    QString Address;
    TRecipientMark Mark = TRecipientMark::Ticked;
    bool operator==(const TRecipientEntry &) const = default;
};

// Cuts Recipients at ",", takes a leading "#" or "*" as the mark (removed) and skips empty
// entries.
[[nodiscard]] QList<TRecipientEntry> ParseRecipients(const QString &Recipients);
// The entries in order, joined with ",", each preceded by "#" or "*" for its mark.
[[nodiscard]] QString JoinRecipients(const QList<TRecipientEntry> &Entries);

// The port after the TLS choice changed from OldMode to NewMode: 465 for "Always (implicit)",
// 25 for every other choice; an unchanged choice keeps Port.
[[nodiscard]] int MailPortForSecureMode(int OldMode, int NewMode, int Port);

// "Attach log file" lists "Always", "Only on errors", "Never"; "Send mail after action" lists
// "Never", "Only on errors", "As specified in list of recipients".
[[nodiscard]] int LogModeIndex(TMailMode Mode);
[[nodiscard]] TMailMode LogModeOfIndex(int Index);
[[nodiscard]] int SendModeIndex(TMailMode Mode);
[[nodiscard]] TMailMode SendModeOfIndex(int Index);

// The most attachments the dialog takes.
inline constexpr int MaxMailAttachments = 10;

// History with Address at the top (an existing entry moves up); empty addresses change nothing.
[[nodiscard]] QStringList AddressOnTop(QStringList History, const QString &Address);

} // namespace kv
