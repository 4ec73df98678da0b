/*
 * Translates between the stored mail settings and what the dialog's controls show: a recipient
 * string becomes marked entries and back, and a mail mode becomes a radio button index and back.
 * The functions keep no state, so they can be called in any order.
 */
#include "transfer/dialogs/MailDlgRules.h"

namespace kv {

QList<TRecipientEntry> ParseRecipients(const QString &Recipients)
{
    QList<TRecipientEntry> entries;
    for (QString text : Recipients.split(u',')) {
        text = text.trimmed();
        if (text.isEmpty())
            continue;
        TRecipientEntry entry;
        if (text.startsWith(u'#'))
            entry.Mark = TRecipientMark::HalfTicked;
        else if (text.startsWith(u'*'))
            entry.Mark = TRecipientMark::Unticked;
        // The second trim takes the blanks behind the mark: "# a@b" becomes HalfTicked with "a@b".
        // A lone "#" leaves no address and is dropped.
        entry.Address = entry.Mark == TRecipientMark::Ticked ? text : text.mid(1).trimmed();
        if (!entry.Address.isEmpty())
            entries.append(entry);
    }
    return entries;
}

QString JoinRecipients(const QList<TRecipientEntry> &Entries)
{
    QStringList parts;
    for (const TRecipientEntry &entry : Entries) {
        const QString mark = entry.Mark == TRecipientMark::HalfTicked ? QStringLiteral("#")
                             : entry.Mark == TRecipientMark::Unticked ? QStringLiteral("*")
                                                                      : QString();
        parts.append(mark + entry.Address);
    }
    return parts.join(u',');
}

int MailPortForSecureMode(int OldMode, int NewMode, int Port)
{
    if (OldMode == NewMode)
        return Port;
    // A changed mode discards a custom port too: from mode stImplicit to another, 2525 becomes 25.
    return NewMode == stImplicit ? 465 : 25;
}

int LogModeIndex(TMailMode Mode)
{
    // The two radio groups order the same modes differently, so their indexes must not be mixed:
    // mmAlways is 0 here but 2 in SendModeIndex.
    return Mode == mmAlways ? 0 : Mode == mmError ? 1 : 2;
}

TMailMode LogModeOfIndex(int Index)
{
    return Index == 0 ? mmAlways : Index == 1 ? mmError : mmNone;
}

int SendModeIndex(TMailMode Mode)
{
    return Mode == mmError ? 1 : Mode == mmAlways ? 2 : 0;
}

TMailMode SendModeOfIndex(int Index)
{
    return Index == 1 ? mmError : Index == 2 ? mmAlways : mmNone;
}

QStringList AddressOnTop(QStringList History, const QString &Address)
{
    const QString address = Address.trimmed();
    if (address.isEmpty())
        return History;
    History.removeAll(address);
    History.prepend(address);
    return History;
}

} // namespace kv
