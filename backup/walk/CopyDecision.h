#pragma once
// Whether a selected file of a backup run is copied to a local destination, and why: a pure
// function of the task's comparison settings, the source's and the copy's file information and
// two lookups that read the copy only when the rule needs them (its recorded original size and
// whether its encryption changed). The copy of one file (FileCopy.h) acts on the reason.
#include "foundation/files/FileUtils.h"

#include <QtGlobal>

#include <cstdint>
#include <functional>

namespace kv {

// The FAT limit of one file: 4 GiB - 1.
inline constexpr qint64 FatMaxFileSize = 4294967295LL;

enum class CopyReason : std::uint8_t {
    NotPresent,        // no copy at the destination (or one a simulated clearing removes)
    ArchiveBitSet,     // archive-bit mode: the source's archive bit is set
    ArchiveBitClear,   // archive-bit mode: the bit is clear and a copy is there (or not wanted)
    TimeDiffers,       // the last-write times differ beyond the tolerance
    SizeDiffers,       // the sizes differ where the size decides
    EncryptionChanged, // a zip copy encrypted otherwise than this run encrypts
    UpToDate,          // the copy is current
    TooLarge,          // to be copied, but larger than a FAT destination takes
};

// What the verbose log line shows as the copy's side: nothing compared (not present), its
// time, its recorded size, or the source's archive bit. The values are those of the log's
// former codes.
enum class CopyBasis : std::uint8_t { Presence = 0, Time = 1, Size = 3, ArchiveBit = 4 };

struct CopyDecision {
    CopyReason Reason = CopyReason::NotPresent;
    CopyBasis Basis = CopyBasis::Presence;
    bool AttrDiffer = false;   // read-only, hidden or system differ (attributes are copied)
    qint64 StoredSize = 0;     // the copy's recorded original size, when the size was compared
    [[nodiscard]] bool copy() const
    {
        return Reason != CopyReason::ArchiveBitClear && Reason != CopyReason::UpToDate && Reason != CopyReason::TooLarge;
    }
};

struct CopyDecisionInput {
    // The task's rule.
    bool UseArch = false;          // archive-bit mode
    bool OnlyArch = false;         // only files with the bit set, also where no copy exists
    bool ClearDest = false;        // the destination was cleared (the bit alone decides)
    bool CopyNoAttributes = false;
    int CompareMode = 0;           // 0 newer, 1 other time, 2 time then size, 3 size
    int DeltaTime = 2;             // seconds of tolerance
    bool IgnoreHour = false;       // a difference of one hour counts as none
    bool CompressAsZip = false;
    bool Compress = false;         // the file's copy is compressed
    bool LargeFiles = true;        // the destination takes files over 4 GiB - 1
    // The two sides.
    bool ArchiveSet = false;       // archive-bit mode and the source's bit is set
    TFileInfo Source;
    bool DestExists = false;
    TFileInfo Dest;
    // Lookups in the copy, called only when the rule needs them.
    std::function<qint64()> StoredSize;
    std::function<bool()> EncryptionChanged;
};

[[nodiscard]] CopyDecision DecideCopy(const CopyDecisionInput &In);

// The parts of the decision that depend only on times and sizes. Diff: source minus destination
// last-write time in seconds. True when the time difference makes the file a candidate for
// copying.
[[nodiscard]] bool TimeDiffers(int CompareMode, qint64 Diff, int DeltaTime, bool IgnoreHour);
// Size rule of compare mode 3 (and of mode 2 when the times agree): a source truncated to 0
// bytes against a non-empty copy is changed; an unreadable recorded size (0) never is.
[[nodiscard]] bool SizeDiffers(qint64 SourceSize, qint64 StoredSize, qint64 DestSize);

} // namespace kv
