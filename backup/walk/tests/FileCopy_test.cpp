/*
 * Checks the rules a file copy is built on with fixed inputs: time and size comparison, outcomes,
 * extensions and option letters, original sizes and path mapping. They fit together: the 0 that
 * StoredOriginalSize gives for an unreadable copy is what SizeDiffers takes as unknown. The final
 * test covers TDestFolderNames, which keeps a folder's listing so that a name missing from it
 * needs no look on the disk.
 */
#include "backup/walk/FileCopy.h"

#include "backup/tests/BackupTestSupport.h"
#include "backup/walk/SourceWalker.h"

#include <QTemporaryDir>

using namespace kv;
using kvtest::runTool;
using kvtest::writeFile;

namespace {

// diff is source minus copy in seconds, delta the tolerance. Mode 0 reacts only to a newer source,
// mode 1 to either direction.
struct TimeRow {
    int mode;
    qint64 diff;
    int delta;
    bool ignoreHour;
    bool differs;
};

TEST(FileCopyRules, timeDifferences)
{
    // With ignoreHour, 3600 passes as equal, but 3603 is 3 beyond the hour and exceeds the
    // tolerance of 2. The values of 1 << 33 would become 0 if cut to 32 bits and look like equal
    // times.
    const TimeRow rows[] = {
        {0, 2, 2, false, false},          {0, 3, 2, false, true},           {0, -3, 2, false, false},
        {0, 3600, 2, true, false},        {0, -3600, 2, true, false},       {0, 3603, 2, true, true},
        {0, 3600, 2, false, true},        {1, -3, 2, false, true},          {1, -2, 2, false, false},
        {1, 3600, 2, true, false},        {1, -3600, 2, true, false},       {2, 5, 2, false, true},
        // 64 bits: a copy dated beyond 2038 against a source from 1970.
        {1, -(qint64(1) << 33), 2, false, true}, {0, qint64(1) << 33, 2, true, true},
    };
    for (const TimeRow &r : rows) {
        SCOPED_TRACE(testing::Message() << r.mode << " " << r.diff << " " << r.ignoreHour);
        EXPECT_EQ(TimeDiffers(r.mode, r.diff, r.delta, r.ignoreHour), r.differs);
    }
}

TEST(FileCopyRules, sizeDifferences)
{
    // stored is the original size recorded in the copy, dest the copy's size on disk. A stored 0
    // means unknown, so 100 against 0 is no difference, while an emptied source against 100 is.
    const struct {
        qint64 source, stored, dest;
        bool differs;
    } rows[] = {
        {100, 100, 40, false}, {101, 100, 40, true}, {100, 0, 40, false},  // unreadable header
        {0, 100, 40, true},                                                 // truncated source
        {0, 0, 0, false},      {0, 0, 40, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.source << " " << r.stored << " " << r.dest);
        EXPECT_EQ(SizeDiffers(r.source, r.stored, r.dest), r.differs);
    }
}

TEST(FileCopyRules, copyOutcomesKeepStatusAndCodeApart)
{
    using Status = TCopyOutcome::Status;
    // counted() does not follow from status(): Failed(2) and Failed(ecWrite) both have status
    // Code, yet only the second counts.
    const struct {
        TCopyOutcome outcome;
        Status status;
        bool counted;
    } rows[] = {
        {TCopyOutcome::Copied(), Status::Copied, false},
        {TCopyOutcome::Current(), Status::Current, false},
        {TCopyOutcome::Full(), Status::Full, false},
        {TCopyOutcome::NotHandled(), Status::NotHandled, false},
        // The codes whose numbers the statuses once had are not failures of the file.
        {TCopyOutcome::Failed(2), Status::Code, false},
        {TCopyOutcome::Failed(ecUserBreak), Status::Code, true},
        {TCopyOutcome::Failed(ecWrite), Status::Code, true},
        {TCopyOutcome::Failed(csStepWarning), Status::Code, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(int(r.status));
        EXPECT_EQ(r.outcome.status(), r.status);
        EXPECT_EQ(r.outcome.counted(), r.counted);
    }
    EXPECT_EQ(TCopyOutcome::Failed(ecWrite).code().number(), ecWrite);
    EXPECT_TRUE(TCopyOutcome::Failed(csStepWarning).code().isWarning());
}

TEST(FileCopyRules, formatsAndOptionLetters)
{
    // Zip wins although the other two flags are also set; without it, compression and encryption
    // together have an extension of their own.
    EXPECT_EQ(CopyFormatExt(true, true, true), QStringLiteral(".zip"));
    EXPECT_EQ(CopyFormatExt(false, true, true), QStringLiteral(".gze"));
    EXPECT_EQ(CopyFormatExt(false, true, false), QStringLiteral(".gz"));
    EXPECT_EQ(CopyFormatExt(false, false, true), QStringLiteral(".enc"));
    EXPECT_EQ(CopyFormatExt(false, false, false), QString());

    TBackupTaskSettings s;
    s.Verify = s.CopySummary = s.CopyAltStreams = s.CopyPermissions = s.CreationTime = s.NoArchive =
        s.CopyNoAttributes = true;
    // Seven settings and two arguments, all on, give nine letters in a fixed order. With none on,
    // the result is N and not an empty string.
    EXPECT_EQ(CopyOptionLetters(s, true, true), QStringLiteral("CEVSAPTRX"));
    TBackupTaskSettings bare;
    bare.CreationTime = false;
    EXPECT_EQ(CopyOptionLetters(bare, false, false), QStringLiteral("N"));
    // s still carries the flags set above, which is where coVerify comes from.
    s.CompressAsZip = true;
    s.NoWriteCache = true;
    EXPECT_EQ(LocalCopyOptions(s, true), TCopyOptions(coCompress | coZipCompress | coVerify | coResetArchive | coNoCache));
    EXPECT_EQ(LocalCopyOptions(TBackupTaskSettings{}, false), TCopyOptions());
}

TEST(FileCopyRules, storedOriginalSizeReadsTheHeaders)
{
    KV_REQUIRE_TOOL("gzip");
    QTemporaryDir dir;
    const QString plain = dir.path() + QStringLiteral("/f.txt");
    writeFile(plain, QByteArray(12345, 'q'));
    // The -k keeps the plain file, which the cases below use as an uncompressed copy.
    ASSERT_EQ(runTool(QStringLiteral("gzip"), {QStringLiteral("-k"), plain}).exitCode, 0);
    const qint64 gzSize = QFileInfo(plain + QStringLiteral(".gz")).size();
    // Gzip records the length of its input, so 12345 comes back and not the size of the .gz file.
    // With no format flag the size passed in is returned.
    EXPECT_EQ(StoredOriginalSize(plain + QStringLiteral(".gz"), gzSize, true, false, false), 12345);
    EXPECT_EQ(StoredOriginalSize(plain, 12345, false, false, false), 12345);
    EXPECT_EQ(StoredOriginalSize(plain, 12345, true, false, false), 0) << "no gzip header";
    EXPECT_EQ(StoredOriginalSize(plain, 12345, false, true, false), 0) << "no zip";
    EXPECT_EQ(StoredOriginalSize(plain + QStringLiteral(".missing"), 0, false, false, true), 0);
}

TEST(FileCopyRules, linkInfoNameAndShadowMapping)
{
    EXPECT_EQ(LinkInfoName(QStringLiteral("/d/Docs/Mail")), QStringLiteral("/d/Docs/Mail.kvlink"));
    // The trailing slash is dropped, and the part from the last dot on gives way to the new
    // extension.
    EXPECT_EQ(LinkInfoName(QStringLiteral("/d/Docs/v1.2/")), QStringLiteral("/d/Docs/v1.kvlink"));
    // The mapping reads from=to: /home becomes /snap/h and the rest, u/a.txt, is kept. A path
    // outside /home, or an empty mapping, leaves the path unchanged.
    EXPECT_EQ(MapSourceDrive(QStringLiteral("/home=/snap/h"), QStringLiteral("/home/u/a.txt")),
              QStringLiteral("/snap/h/u/a.txt"));
    EXPECT_EQ(MapSourceDrive(QStringLiteral("/home=/snap/h"), QStringLiteral("/srv/a.txt")), QStringLiteral("/srv/a.txt"));
    EXPECT_EQ(MapSourceDrive(QString(), QStringLiteral("/home/a")), QStringLiteral("/home/a"));
}

} // namespace

TEST(DestFolderNames, aNameIsAbsentOnlyWhenNeitherTheListingNorTheRunMadeIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString d = dir.path();
    writeFile(d + QStringLiteral("/a.txt.gz"), "gz");
    writeFile(d + QStringLiteral("/.hidden.enc"), "enc");
    QDir().mkpath(d + QStringLiteral("/other"));
    // A false from MayExist is a firm no; true only means that the disk has to be asked.
    TDestFolderNames names;
    // No folder chosen, or a name in another folder: the caller looks on the disk.
    EXPECT_TRUE(names.MayExist(d + QStringLiteral("/b.txt")));
    // Takes the listing, so the files above have to exist by now. Hidden files and folders belong
    // in it, or they would be reported absent.
    names.SetFolder(d);
    const struct {
        const char *name;
        bool may;
    } rows[] = {{"a.txt.gz", true}, {".hidden.enc", true}, {"other", true}, {"a.txt", false}, {"a.txt.zip", false}};
    for (const auto &row : rows)
        EXPECT_EQ(names.MayExist(d + u'/' + QLatin1String(row.name)), row.may) << row.name;
    // Only d was listed, so a name below d/other gets true although no such file exists.
    EXPECT_TRUE(names.MayExist(d + QStringLiteral("/other/a.txt")));
    // The run's own copies count at once; a file someone else puts there later is not seen
    // until the folder is listed again (its next run).
    names.Made(d + QStringLiteral("/a.txt"));
    EXPECT_TRUE(names.MayExist(d + QStringLiteral("/a.txt")));
    writeFile(d + QStringLiteral("/late.gz"), "late");
    EXPECT_FALSE(names.MayExist(d + QStringLiteral("/late.gz")));
    // Going to another folder and back makes a new listing of d, which now holds late.gz.
    names.SetFolder(d + QStringLiteral("/other"));
    names.SetFolder(d);
    EXPECT_TRUE(names.MayExist(d + QStringLiteral("/late.gz")));
    // After this no folder is chosen, so even a name that was never there gets true.
    names.Reset();
    EXPECT_TRUE(names.MayExist(d + QStringLiteral("/missing")));
}
