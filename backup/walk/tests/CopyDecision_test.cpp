/*
 * Checks the decision whether a source file has to be copied over its copy, without touching a
 * disk. Each table row gives a rule, the two sides and the expected answer; input() turns it into
 * what DecideCopy takes, with callbacks that count how often the copy is asked for details. The
 * loop compares the results and holds those counts to what the rule needs. A second test fixes
 * which reasons lead to a copy.
 */
#include "backup/walk/CopyDecision.h"

#include "foundation/files/FileTimes.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

constexpr qint64 Base = 1700000000; // the copy's last-write time (Unix seconds)

// One file against its copy: the task's rule, the two sides, and the decision it must give.
struct Row {
    const char *name;
    // rule
    bool useArch = false, onlyArch = false, clearDest = false, noAttrs = false;
    // 0 copies only a newer source, 1 a time difference either way, 2 looks at the size when the
    // times match, 3 at the size alone.
    int compareMode = 0;
    bool ignoreHour = false, compressAsZip = false, compress = false, largeFiles = true;
    // sides
    bool archiveSet = false;
    qint64 timeDiff = 0;             // source minus copy, seconds
    qint64 size = 100, stored = 100; // source size, the copy's recorded original size
    // A difference in the archive bit alone does not count, so that row leaves attrDiffer false.
    quint32 srcAttr = 0, dstAttr = 0;
    bool exists = true, encChanged = false;
    // decision
    CopyReason reason;
    // reason and basis have no default: a row that leaves one out gets the enum's zero value
    // without an error, so name both.
    CopyBasis basis;
    bool attrDiffer = false;
};

// The counters are captured by reference and must outlive the returned structure; the row's values
// are copied into the lambdas.
CopyDecisionInput input(const Row &r, int &storedCalls, int &encCalls)
{
    CopyDecisionInput in;
    in.UseArch = r.useArch;
    in.OnlyArch = r.onlyArch;
    in.ClearDest = r.clearDest;
    in.CopyNoAttributes = r.noAttrs;
    in.CompareMode = r.compareMode;
    // The tolerance in seconds: a difference of 2 is still current, 3 is newer.
    in.DeltaTime = 2;
    in.IgnoreHour = r.ignoreHour;
    in.CompressAsZip = r.compressAsZip;
    in.Compress = r.compress;
    in.LargeFiles = r.largeFiles;
    in.ArchiveSet = r.archiveSet;
    in.Source.FileTime = FileTimeFromUnix(Base + r.timeDiff);
    in.Source.Size = r.size;
    in.Source.Attr = r.srcAttr;
    in.DestExists = r.exists;
    in.Dest.FileTime = FileTimeFromUnix(Base);
    // Unequal to the default stored size of 100, so a rule that compared the source with the
    // copy's size on disk would call an unchanged file different.
    in.Dest.Size = 40;
    in.Dest.Attr = r.dstAttr;
    in.StoredSize = [&storedCalls, stored = r.stored] {
        ++storedCalls;
        return stored;
    };
    in.EncryptionChanged = [&encCalls, changed = r.encChanged] {
        ++encCalls;
        return changed;
    };
    return in;
}

TEST(CopyDecision, table)
{
    // 5 GiB is 5368709120 bytes, above the 4 GiB limit of a FAT32 file and beyond 32 bits, hence
    // the cast before the shift.
    constexpr qint64 huge = qint64(5) << 30;
    // Initializers have to follow the field order of Row. A clear archive bit with no copy still
    // gives NotPresent, until onlyArch or clearDest turns it into ArchiveBitClear. TooLarge is
    // expected only where a copy would be due: the same 5 GiB file is UpToDate when its copy is
    // current, and NotPresent when it gets compressed.
    const Row rows[] = {
        {.name = "no copy", .exists = false, .reason = CopyReason::NotPresent, .basis = CopyBasis::Presence},
        {.name = "same time", .reason = CopyReason::UpToDate, .basis = CopyBasis::Presence},
        {.name = "newer source", .timeDiff = 3, .reason = CopyReason::TimeDiffers, .basis = CopyBasis::Time},
        {.name = "within tolerance", .timeDiff = 2, .reason = CopyReason::UpToDate, .basis = CopyBasis::Presence},
        {.name = "older source, mode newer", .timeDiff = -10, .reason = CopyReason::UpToDate,
         .basis = CopyBasis::Presence},
        {.name = "older source, mode other time", .compareMode = 1, .timeDiff = -10, .reason = CopyReason::TimeDiffers,
         .basis = CopyBasis::Time},
        {.name = "summer time hour ignored", .ignoreHour = true, .timeDiff = 3600, .reason = CopyReason::UpToDate,
         .basis = CopyBasis::Presence},
        {.name = "time then size: same time, other size", .compareMode = 2, .size = 101,
         .reason = CopyReason::SizeDiffers, .basis = CopyBasis::Size},
        {.name = "time then size: same time, same size", .compareMode = 2, .reason = CopyReason::UpToDate,
         .basis = CopyBasis::Size},
        {.name = "time then size: newer", .compareMode = 2, .timeDiff = 3, .reason = CopyReason::TimeDiffers,
         .basis = CopyBasis::Time},
        {.name = "size only: other size", .compareMode = 3, .timeDiff = 100, .size = 99,
         .reason = CopyReason::SizeDiffers, .basis = CopyBasis::Size},
        {.name = "size only: same size", .compareMode = 3, .timeDiff = 100, .reason = CopyReason::UpToDate,
         .basis = CopyBasis::Size},
        {.name = "size only: unreadable header", .compareMode = 3, .size = 7, .stored = 0,
         .reason = CopyReason::UpToDate, .basis = CopyBasis::Size},
        {.name = "zip copy, encryption changed", .compressAsZip = true, .encChanged = true,
         .reason = CopyReason::EncryptionChanged, .basis = CopyBasis::Presence},
        {.name = "attributes differ", .srcAttr = FILE_ATTRIBUTE_READONLY, .reason = CopyReason::UpToDate,
         .basis = CopyBasis::Presence, .attrDiffer = true},
        {.name = "attributes not copied", .noAttrs = true, .srcAttr = FILE_ATTRIBUTE_READONLY,
         .reason = CopyReason::UpToDate, .basis = CopyBasis::Presence},
        {.name = "archive bit only differs", .srcAttr = FILE_ATTRIBUTE_ARCHIVE, .reason = CopyReason::UpToDate,
         .basis = CopyBasis::Presence},
        {.name = "archive bit set", .useArch = true, .archiveSet = true, .reason = CopyReason::ArchiveBitSet,
         .basis = CopyBasis::ArchiveBit},
        {.name = "archive bit clear, copy there", .useArch = true, .reason = CopyReason::ArchiveBitClear,
         .basis = CopyBasis::ArchiveBit},
        {.name = "archive bit clear, no copy", .useArch = true, .exists = false, .reason = CopyReason::NotPresent,
         .basis = CopyBasis::ArchiveBit},
        {.name = "archive bit clear, no copy, only marked", .useArch = true, .onlyArch = true, .exists = false,
         .reason = CopyReason::ArchiveBitClear, .basis = CopyBasis::ArchiveBit},
        {.name = "archive bit clear, no copy, cleared", .useArch = true, .clearDest = true, .exists = false,
         .reason = CopyReason::ArchiveBitClear, .basis = CopyBasis::ArchiveBit},
        {.name = "too large for FAT", .largeFiles = false, .size = huge, .exists = false,
         .reason = CopyReason::TooLarge, .basis = CopyBasis::Presence},
        {.name = "large file compressed for FAT", .compress = true, .largeFiles = false, .size = huge,
         .exists = false, .reason = CopyReason::NotPresent, .basis = CopyBasis::Presence},
        {.name = "current large file on FAT", .largeFiles = false, .size = huge, .stored = huge,
         .reason = CopyReason::UpToDate, .basis = CopyBasis::Presence},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        int storedCalls = 0;
        int encCalls = 0;
        const CopyDecision d = DecideCopy(input(r, storedCalls, encCalls));
        EXPECT_EQ(d.Reason, r.reason);
        EXPECT_EQ(d.Basis, r.basis);
        EXPECT_EQ(d.AttrDiffer, r.attrDiffer);
        // The copy is read only where the rule needs it.
        EXPECT_EQ(storedCalls, r.basis == CopyBasis::Size ? 1 : 0);
        // An upper bound, not an exact count: a zip rule may be settled before encryption matters,
        // but a rule without zip must not ask at all.
        EXPECT_LE(encCalls, r.compressAsZip ? 1 : 0);
        if (r.basis == CopyBasis::Size)
            EXPECT_EQ(d.StoredSize, r.stored);
    }
}

TEST(CopyDecision, copiesForEveryReasonButThree)
{
    // A new CopyReason needs its own entry here, since the loop tests just what is listed.
    const std::pair<CopyReason, bool> copies[] = {
        {CopyReason::NotPresent, true},       {CopyReason::ArchiveBitSet, true},  {CopyReason::ArchiveBitClear, false},
        {CopyReason::TimeDiffers, true},      {CopyReason::SizeDiffers, true},    {CopyReason::EncryptionChanged, true},
        {CopyReason::UpToDate, false},        {CopyReason::TooLarge, false},
    };
    for (const auto &[reason, copy] : copies) {
        CopyDecision d;
        // Only the reason is set, so copy() has to answer from it without the fields DecideCopy
        // would fill in.
        d.Reason = reason;
        EXPECT_EQ(d.copy(), copy) << int(reason);
    }
}

} // namespace
