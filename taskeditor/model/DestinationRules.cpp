/*
 * Turns the text of the destination field into a start folder, a hint or a new text, and settles
 * the values that depend on the destination or the sources. The functions keep no state: each gets
 * the current text or value and returns the new one. DestBrowseStart and DestBrowseResult belong
 * on either side of the folder browser, the second needing the text from before it opened.
 */
#include "taskeditor/model/DestinationRules.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/program/Placeholders.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"
#include "foundation/text/BuStrings.h"

namespace kv {

QString DestBrowseStart(const QString &AText, const QString &ADefault)
{
    QString path = StripPlaceholderPath(AText.trimmed());
    if (path.isEmpty())
        return ADefault;
    QString volume;
    // Only a volume that was not found ends here; a plain path without a volume goes on with its
    // text unchanged.
    if (ResolveVolumePath(path, volume, true) == vpNotFound)
        return ADefault;
    const QString existing = GetExistingDir(path, ADefault);
    return existing.isEmpty() ? ADefault : existing;
}

QString DestBrowseResult(const QString &AOldText, const QString &AChosen)
{
    const QString label = ExtractVolumeName(AOldText);
    if (label.isEmpty())
        return AChosen;
    QString resolved = AOldText;
    QString volume;
    // Resolved without asking for the medium; if the volume is not there, the chosen folder stays
    // in its plain form.
    if (ResolveVolumePath(resolved, volume, false) != vpResolved)
        return AChosen;
    const QString drive = GetDriveRoot(resolved);
    if (drive.isEmpty() || drive.compare(GetDriveRoot(AChosen), Qt::CaseInsensitive) != 0)
        return AChosen;
    return ReplaceDriveByVolume(AChosen, volume);
}

QString DestinationHint(const QString &AText)
{
    static constexpr ResString rsDestVolume{"Destination volume: "};
    const QString path = StripPlaceholderPath(AText.trimmed());
    QString hint;
    const QString label = ExtractVolumeName(path);
    if (!label.isEmpty() && GetFileSystem(ExpandVolumePath(path, false)) != fsRemote)
        hint = rsDestVolume.text() + label + u'\n';
    return hint + DestinationInfoText(path);
}

QString InsertPlaceholderAt(const QString &AText, int ACaret, int ALength, const QString &APlaceholder,
                            int *ANewCaret)
{
    // For a text of 5 characters, caret 4 and length 3, the length is cut to 1, so nothing behind
    // the end is touched. A caret outside the text becomes 5 with length 0, which appends.
    const int at = ACaret < 0 || ACaret > AText.size() ? int(AText.size()) : ACaret;
    const int length = std::clamp(ALength, 0, int(AText.size()) - at);
    if (ANewCaret)
        *ANewCaret = at + int(APlaceholder.size());
    return AText.left(at) + APlaceholder + AText.mid(at + length);
}

QString FixDriveId(const QString &ADriveId) { return ADriveId.contains(u'?') ? ADriveId : ADriveId + u'?'; }

QStringList ClearedHistory(const QString &ACurrent)
{
    return ACurrent.isEmpty() ? QStringList() : QStringList{ACurrent};
}

QString SourcesVolumeLabel(const QStringList &ASources)
{
    QString root;
    for (const QString &source : ASources) {
        const QString drive = GetDriveRoot(ExpandVolumePath(source, false));
        // A null root marks the first source, which has nothing to be compared with yet; each
        // later one must match it exactly.
        if (drive.isEmpty() || (!root.isNull() && drive != root))
            return {};
        root = drive;
    }
    QString label;
    if (root.isEmpty() || !GetVolumeName(root, label))
        return {};
    return label;
}

int BufferForDestination(int ACurrent, bool AToFtp, int ALocalDefault, int AFtpDefault)
{
    // With defaults of 256 locally and 32 for FTP, a change to FTP turns 256 into 32 but leaves
    // 100 alone.
    if (AToFtp)
        return ACurrent == ALocalDefault ? AFtpDefault : ACurrent;
    return ACurrent == AFtpDefault ? ALocalDefault : ACurrent;
}

} // namespace kv
