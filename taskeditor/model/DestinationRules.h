#pragma once
// What the destination field decides without widgets: where the folder browser starts, the form
// a chosen folder comes back in, a placeholder put in at the remembered caret, the drive
// identifier's "?" and the history kept by "Clear whole list".
#include <QString>
#include <QStringList>

#include <utility>

namespace kv {

// The folder the browser starts in for the destination text: its folders up to the first one
// that holds a placeholder, a volume path resolved (asking for the medium), then the nearest
// folder that exists; ADefault when the text is empty, the volume is missing or nothing exists.
[[nodiscard]] QString DestBrowseStart(const QString &AText, const QString &ADefault);
// The chosen folder as the new destination: when the text before was a volume path and the
// folder lies on the drive that carries that volume, in volume form; else as chosen.
[[nodiscard]] QString DestBrowseResult(const QString &AOldText, const QString &AChosen);

// The text with APlaceholder put in at ACaret (in place of ALength characters); ACaret < 0: at
// the end. ANewCaret: behind the inserted text.
[[nodiscard]] QString InsertPlaceholderAt(const QString &AText, int ACaret, int ALength, const QString &APlaceholder,
                                          int *ANewCaret = nullptr);

// A drive identifier always holds a "?" (appended when typed without one).
[[nodiscard]] QString FixDriveId(const QString &ADriveId);

// The hint of the destination field: "Destination volume: " and the label first for a volume
// path, nothing before it for a network destination, then the destination's description.
[[nodiscard]] QString DestinationHint(const QString &AText);

// "Clear whole list": only the text shown is left.
[[nodiscard]] QStringList ClearedHistory(const QString &ACurrent);

// The label of the one labelled mount all source folders lie on; empty when they lie on several
// mounts, on none or on one without label ("%volume%" needs it).
[[nodiscard]] QString SourcesVolumeLabel(const QStringList &ASources);

// The caret of the destination field remembered for the next placeholder: the placeholder dialog
// takes the focus, so the place the user clicked into is kept from leaving the field on. Entering
// the field forgets it; leaving keeps the first place; a key release always takes the new one.
class TCaretMemory
{
public:
    void Enter() { m_caret = -1; }
    void Leave(int ACaret, int ALength)
    {
        if (m_caret < 0)
            KeyUp(ACaret, ALength);
    }
    void KeyUp(int ACaret, int ALength)
    {
        m_caret = ACaret;
        m_length = ALength;
    }
    // The place and the selected length to replace (caret -1: none, at the end), then forgotten.
    [[nodiscard]] std::pair<int, int> Take()
    {
        const std::pair<int, int> at{m_caret, m_caret < 0 ? 0 : m_length};
        m_caret = -1;
        return at;
    }

private:
    int m_caret = -1;
    int m_length = 0;
};

// The copy buffer of a task whose destination changes kind: a task that keeps the program's
// default of the old kind takes the default of the new one; a size the user chose stays.
[[nodiscard]] int BufferForDestination(int ACurrent, bool AToFtp, int ALocalDefault, int AFtpDefault);

} // namespace kv
