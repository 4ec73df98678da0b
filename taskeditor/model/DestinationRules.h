#pragma once
// What the destination field decides without widgets: where the folder browser starts, the form
// a chosen folder comes back in, a placeholder put in at the remembered caret, the drive
// identifier's "?" and the history kept by "Clear whole list".
#include <QString>
#include <QStringList>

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

} // namespace kv
