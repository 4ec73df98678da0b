#include "backup/walk/CopyDecision.h"

#include "foundation/files/FileTimes.h"

#include <cstdlib>

namespace kv {

namespace {

constexpr quint32 AttrKeptBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Archive-bit mode: the bit decides; where no copy is there, the file is copied too unless only
// marked files are wanted or the destination was cleared.
CopyDecision byArchiveBit(const CopyDecisionInput &In)
{
    CopyDecision d;
    d.Basis = CopyBasis::ArchiveBit;
    if (In.ArchiveSet)
        d.Reason = CopyReason::ArchiveBitSet;
    else if (!(In.OnlyArch || In.ClearDest) && !In.DestExists)
        d.Reason = CopyReason::NotPresent;
    else
        d.Reason = CopyReason::ArchiveBitClear;
    return d;
}

// A copy is there: its time, then (by the compare mode) its recorded size, then for zip copies
// its encryption.
CopyDecision byComparison(const CopyDecisionInput &In)
{
    CopyDecision d;
    d.AttrDiffer = !In.CopyNoAttributes && (In.Source.Attr.Bits(AttrKeptBits) ^ In.Dest.Attr.Bits(AttrKeptBits));
    bool copy = false;
    if (In.CompareMode == 3) {
        d.Basis = CopyBasis::Size;
    } else {
        const qint64 diff = FileTimeToUnixTime(In.Source.FileTime) - FileTimeToUnixTime(In.Dest.FileTime);
        copy = TimeDiffers(In.CompareMode, diff, In.DeltaTime, In.IgnoreHour);
        if (copy)
            d.Basis = CopyBasis::Time;
        else if (In.CompareMode == 2)
            d.Basis = CopyBasis::Size;
    }
    d.Reason = copy ? CopyReason::TimeDiffers : CopyReason::UpToDate;
    if (d.Basis == CopyBasis::Size) {
        d.StoredSize = In.StoredSize ? In.StoredSize() : In.Dest.Size;
        copy = SizeDiffers(In.Source.Size, d.StoredSize, In.Dest.Size);
        d.Reason = copy ? CopyReason::SizeDiffers : CopyReason::UpToDate;
    }
    if (In.CompressAsZip && !copy && In.EncryptionChanged && In.EncryptionChanged())
        d.Reason = CopyReason::EncryptionChanged;
    return d;
}

} // namespace

CopyDecision DecideCopy(const CopyDecisionInput &In)
{
    CopyDecision d = In.UseArch ? byArchiveBit(In) : In.DestExists ? byComparison(In) : CopyDecision{};
    if (d.copy() && !In.Compress && !In.CompressAsZip && !In.LargeFiles && In.Source.Size > FatMaxFileSize) {
        d.Reason = CopyReason::TooLarge;
        d.AttrDiffer = false;
    }
    return d;
}

bool TimeDiffers(int CompareMode, qint64 Diff, int DeltaTime, bool IgnoreHour)
{
    if (CompareMode == 0) {
        bool copy = Diff > DeltaTime;
        if (IgnoreHour && copy)
            copy = std::llabs(Diff - 3600) > DeltaTime;
        return copy;
    }
    bool copy = std::llabs(Diff) > DeltaTime;
    if (IgnoreHour && copy)
        copy = std::llabs(std::llabs(Diff) - 3600) > DeltaTime;
    return copy;
}

bool SizeDiffers(qint64 SourceSize, qint64 StoredSize, qint64 DestSize)
{
    // A source truncated to nothing against a copy that holds data has changed.
    if (SourceSize == 0)
        return DestSize > 0 && StoredSize != 0;
    return StoredSize > 0 && SourceSize != StoredSize;
}

} // namespace kv
