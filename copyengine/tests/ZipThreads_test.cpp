/*
 * Runs the zip workers that write, verify, read and compare one archive entry each, against
 * archives built in a temporary folder. Helpers write a folder through the write worker, join
 * split archives and walk the local headers to find where each entry's data begins. Most tests
 * then follow one path: seek the shared archive stream to an entry, construct a worker on it, run
 * it with runWorker, and check its code and its result. A worker starts at the stream's current
 * position and moves it, so the seek has to be repeated before the next one. Later tests add
 * damaged data, failing file access, cancelling, pausing, stalling and parallel runs.
 */
#include "copyengine/ZipThreads.h"

#include "copyengine/ArchiveFiles.h"
#include "copyengine/ZipFormat.h"
#include "copyengine/ZipWrite.h"
#include "copyengine/tests/CopyTestSupport.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/files/FileIo.h"
#include "foundation/files/FileUtils.h"
#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <zlib.h>

using namespace kv;
using namespace kvtest;

namespace {

// Buffer size given to the workers and to TEncryption here. The cancel thresholds are multiples of
// it, and random.bin with 1500000 bytes fills 22 such buffers and part of a 23rd, so there are
// many points at which a run can be stopped.
constexpr int ZipThreadsBuf = 65536;

// Calls zlib directly, so the expected value does not come from the workers under test. The length
// is cast to uInt, so data has to stay below 4 GiB.
quint32 zlibCrc(const QByteArray &data)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
}

// One entry as found by walking the local headers of an archive.
struct ZipThreadsEntry {
    QString name;
    TZipFileInfo info;
    // An AES entry has ZipMethodAes in its header and the real method in its AES extra block.
    // Entries without that block keep this default, which has no meaning for them.
    quint16 aesMethod = ZipMethodDeflate;
    // Position of the header's signature, for the read worker that parses the header itself;
    // dataOffset is for workers that are handed a TZipFileInfo and start at the data.
    qint64 headerOffset = 0;
    qint64 dataOffset = 0;
};

// Walks the local headers from Start (entries written one after another, as our writers do).
std::vector<ZipThreadsEntry> walkEntries(QIODevice *Archive, qint64 Start)
{
    std::vector<ZipThreadsEntry> entries;
    qint64 pos = Start;
    for (;;) {
        Archive->seek(pos);
        const auto sig = ReadZipBytes(Archive, 4);
        // Anything but a local header ends the walk without an error. In a complete archive this
        // is the central directory, so callers check the number of entries to notice a walk that
        // stopped early.
        if (!sig || LEReader(*sig).u32() != TLocalFileHeader::Signature)
            break;
        // The signature check used up four bytes, and the header is parsed from its signature on.
        Archive->seek(pos);
        ZipThreadsEntry e;
        e.headerOffset = pos;
        if (!ReadZipLocalHeader(Archive, e.info))
            break;
        // Parsing leaves the stream just behind name and extra field, which is where the data
        // begins.
        e.dataOffset = Archive->pos();
        Archive->seek(pos);
        // The header is read a second time as raw bytes, because the extra blocks are parsed from
        // TLocalFileHeader. Its length is the distance just covered: header at 0 and data at 39
        // gives 39 bytes.
        const auto whole = ReadZipBytes(Archive, e.dataOffset - pos);
        const auto local = TLocalFileHeader::read(*whole);
        for (const ZipExtraBlock &b : ParseZipExtra(local->extra)) {
            if (b.id == ZipExtraAes)
                e.aesMethod = TPKExtraEncField::readData(b.data)->Method;
        }
        e.name = e.info.Filename;
        entries.push_back(e);
        // This relies on CSize in the local header being final, which holds for
        // writeFolderWithThreads because it patches the header afterwards. With data at 39 and a
        // CSize of 21 the next header is expected at 60.
        pos = e.dataOffset + e.info.CSize;
    }
    return entries;
}

// The smallest owner of the write worker: every file of Root as one entry, local header
// patched after the worker, central directory and end record.
void writeFolderWithThreads(const QString &Root, const QString &ZipPath, TEncryption *Crypt, quint8 KeyMode)
{
    // An ASSERT in this helper leaves only the helper, not the test that called it, so a caller
    // that must not go on has to ask HasFatalFailure.
    QFile archive(ZipPath);
    ASSERT_TRUE(archive.open(QIODevice::ReadWrite | QIODevice::Truncate));
    QByteArray directory;
    int count = 0;
    QStringList files;
    QDirIterator it(Root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // Sorting makes the order of the entries independent of the order in which the file system
    // lists them.
    files.sort();
    for (const QString &path : files) {
        const qint64 size = QFileInfo(path).size();
        // AE-2 entries carry no CRC in their headers, since the checksum of a very short file
        // would give away much of its content. Of the test tree, empty.txt (0 bytes) and short.txt
        // (19 bytes) fall under this limit.
        const bool ae2 = Crypt && size < 20;
        TLocalFileHeader local;
        local.name = EncodeZipName(QDir(Root).relativeFilePath(path), local.flags);
        local.versionNeeded = Crypt ? ZipVersionAes : ZipVersionDefault;
        // Encryption takes precedence: an AES entry is marked ZipMethodAes whatever its size, and
        // the method beneath goes into the extra field below. Without encryption, an empty file is
        // marked as stored.
        local.method = Crypt ? ZipMethodAes : size > 0 ? ZipMethodDeflate : ZipMethodStored;
        if (Crypt)
            local.flags |= ZipFlagEncrypted;
        TPKExtraEncField aes;
        aes.Version = ae2 ? 2 : 1;
        aes.Mode = KeyMode;
        aes.Method = size > 0 ? ZipMethodDeflate : ZipMethodStored;
        if (Crypt)
            local.extra = aes.write();
        local.timeStamp = 0x5A210000;
        const qint64 offset = archive.pos();
        // Written with CRC and sizes still unset, to reserve the room in front of the data.
        // Filling them in later changes fixed-width fields only, so the patched header has the
        // same length and cannot run into the data.
        ASSERT_EQ(archive.write(local.write()), local.totalSize());

        TZipWriteThread w(path, Crypt, &archive, true, false, true, ZipThreadsBuf, tpNormal, {});
        ASSERT_EQ(runWorker(w), 0) << path.toStdString() << " " << w.SysErrorMsg().toStdString();
        ASSERT_EQ(w.uncompressedTotal(), size);
        // The worker reports a real CRC for AE-2 entries as well, so it has to be replaced by 0
        // here.
        local.crc = ae2 ? 0 : w.Crc();
        local.compressedSize = quint32(w.compressedTotal());
        local.uncompressedSize = quint32(w.uncompressedTotal());
        const qint64 end = archive.pos();
        // The worker must have written exactly what it counted, right behind the header. A header
        // of 39 bytes at offset 0 and 21 compressed bytes must leave the archive at 60.
        ASSERT_EQ(end, offset + local.totalSize() + w.compressedTotal());
        // The header is patched in place, then the position goes back to the end. Without the
        // second seek the next entry would be written over this one's data.
        archive.seek(offset);
        archive.write(local.write());
        archive.seek(end);

        TCentralDirHeader central;
        central.versionMadeBy = central.versionNeeded = local.versionNeeded;
        central.flags = local.flags;
        central.method = local.method;
        central.timeStamp = local.timeStamp;
        central.crc = local.crc;
        central.compressedSize = local.compressedSize;
        central.uncompressedSize = local.uncompressedSize;
        central.externalAttributes = 0x20;
        // Position of this entry's local header, noted before the header was written. The central
        // record repeats the patched values, so it is filled only after the worker is done.
        central.localHeaderOffset = quint32(offset);
        central.name = local.name;
        central.extra = local.extra;
        directory += central.write();
        ++count;
    }
    TEndOfCentralDir endRecord;
    endRecord.entriesOnDisk = endRecord.totalEntries = quint16(count);
    endRecord.directorySize = quint32(directory.size());
    // Taken before the directory is written, as it must be the position where the directory
    // begins.
    endRecord.directoryOffset = quint32(archive.pos());
    archive.write(directory);
    archive.write(endRecord.write());
    archive.close();
}

// The bytes of an archive with all its segments joined, and where its first entry begins.
QByteArray joinedArchive(const QString &ZipPath, qint64 &FirstEntry)
{
    QByteArray all;
    // The loop reads the numbered segments in order and the file named ZipPath goes last, so the
    // count does not include that file. With a count of 0 the result is just ZipPath.
    const int segments = GetZipSegmentCount(ZipPath);
    for (int i = 0; i < segments; ++i)
        all += readFile(ZipSegmentName(ZipPath, i));
    all += readFile(ZipPath);
    const QByteArray head = all.left(4);
    // A split archive may begin with a four-byte marker in front of its first local header.
    // Walking from 0 would then find no signature and return no entries.
    FirstEntry = LEReader(head).u32() == ZipSpanningMarker ? 4 : 0;
    return all;
}

// Each test gets its own fixture object and so its own folder and source tree, which lets a test
// overwrite source files without touching the others. The folder goes when the fixture is
// destroyed, after the test's local workers and files.
class ZipThreadsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // invalid folder.
        ASSERT_TRUE(m_dir.isValid());
        // A tree with an empty file, a file below 20 bytes (AE-2), text that compresses, random
        // data above 1 MiB (temporary files) and a non-OEM name.
        writeFile(src("empty.txt"), {});
        // 19 bytes, one below the limit of 20 that writeFolderWithThreads uses for AE-2.
        writeFile(src("short.txt"), "nineteen bytes long");
        // 26 bytes repeated 4000 times make 104000 bytes, more than one buffer of 65536.
        writeFile(src("text/readme.txt"), QByteArray("line of compressible text\n").repeated(4000));
        writeFile(src("text/deeper/random.bin"), randomBytes(1500000, 7));
        writeFile(src("text/deeper/\u65e5\u672c.dat"), randomBytes(70000, 8));
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Without a name this gives the root of the source tree. Archives and outputs go beside it
    // through path(), so a recursive listing of src() does not pick them up.
    QString src(const QString &name = QString()) const { return m_dir.filePath("src/" + name); }

    // Checks every entry of the archive bytes with the verify, read and compare workers.
    void checkEntries(const QByteArray &Archive, qint64 FirstEntry, const QByteArray &Password, int KeyMode,
                      int Expected)
    {
        QBuffer buffer;
        buffer.setData(Archive);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        const std::vector<ZipThreadsEntry> entries = walkEntries(&buffer, FirstEntry);
        // The walk stops silently at the first thing it does not know, so this count is what shows
        // a broken or lost entry.
        ASSERT_EQ(int(entries.size()), Expected);
        // Stays null for an archive without a password; the workers take a null key for plain
        // entries.
        std::unique_ptr<TEncryption> crypt;
        if (!Password.isEmpty())
            crypt = std::make_unique<TEncryption>(Password, KeyMode, ZipThreadsBuf);
        for (const ZipThreadsEntry &e : entries) {
            SCOPED_TRACE(e.name.toStdString());
            const QByteArray original = readFile(src(e.name));
            // Checked ahead of the workers, which are handed this size and rely on it.
            ASSERT_EQ(e.info.USize, original.size());

            buffer.seek(e.dataOffset);
            // The flag says whether the data is compressed. An AES entry carries ZipMethodAes
            // here, which counts as compressed, in line with writers that deflate before they
            // encrypt.
            TZipVerifyThread verify(crypt.get(), e.info.Crc, &buffer, e.info.CSize, e.info.USize,
                                    e.info.Method != ZipMethodStored, false, false, ZipThreadsBuf, tpNormal, {});
            EXPECT_EQ(runWorker(verify), 0) << verify.SysErrorMsg().toStdString();

            buffer.seek(e.dataOffset);
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            TZipReadThread read(&buffer, &out, crypt.get(), e.info, false, false, ZipThreadsBuf, tpNormal, {});
            // The header of an AES entry names only ZipMethodAes, so the method beneath has to be
            // handed over before the worker starts.
            read.setAesMethod(e.aesMethod);
            EXPECT_EQ(runWorker(read), 0) << read.SysErrorMsg().toStdString();
            EXPECT_TRUE(out.data() == original);

            // Third seek to the same place: the verify and read workers have each moved the shared
            // buffer on.
            buffer.seek(e.dataOffset);
            TZipCompareThread compare(&buffer, src(e.name), crypt.get(), e.info, false, false, ZipThreadsBuf, tpNormal, {});
            EXPECT_EQ(runWorker(compare), 0) << compare.SysErrorMsg().toStdString();
        }
    }

    QTemporaryDir m_dir;
};

// ---- whole folders ----------------------------------------------------------------------------

TEST_F(ZipThreadsTest, FolderWrittenByWriteWorkerIsReadBackAndAcceptedByArchivers)
{
    struct Row {
        const char *label;
        QByteArray password;
        quint8 keyMode;
    };
    // The key mode goes with the label: 1 for 128 bits, 3 for 256. The same number is used for the
    // key and for the extra field, and the two must agree or the entry cannot be decrypted.
    const Row rows[] = {{"plain", {}, 0}, {"AES-128", "PW", 1}, {"AES-256", "PW", 3}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        const QString zip = path(QStringLiteral("%1.zip").arg(row.label));
        std::unique_ptr<TEncryption> crypt;
        if (!row.password.isEmpty())
            crypt = std::make_unique<TEncryption>(row.password, row.keyMode, ZipThreadsBuf);
        writeFolderWithThreads(src(), zip, crypt.get(), row.keyMode);
        // A fatal failure inside the helper does not end this test by itself, and the archive
        // would be incomplete.
        if (HasFatalFailure())
            return;

        // unzip gets the plain archive only, as it does not handle AES entries.
        if (row.password.isEmpty() && haveTool("unzip")) {
            const ToolResult t = runTool("unzip", {"-t", zip});
            EXPECT_EQ(t.exitCode, 0) << t.out.toStdString() << t.err.toStdString();
        }
        if (haveTool("7zz")) {
            // The password is passed for the plain archive too, where it has no effect.
            const ToolResult t = runTool("7zz", {"t", "-pPW", zip});
            EXPECT_EQ(t.exitCode, 0) << t.out.toStdString() << t.err.toStdString();
            EXPECT_TRUE(t.out.contains("Files: 5")) << t.out.toStdString();
        }
        qint64 first = 0;
        checkEntries(joinedArchive(zip, first), first, row.password, row.keyMode, 5);
    }
}

TEST_F(ZipThreadsTest, ArchivesOfTheZipWriterPassVerifyReadAndCompare)
{
    struct Row {
        const char *label;
        QByteArray password;
        qint64 maxSize;
    };
    // A size of 0 gives an unsplit archive. The two random files hold 1570000 bytes that hardly
    // compress, so limits of 200000 and 300000 are sure to give more than one segment.
    const Row rows[] = {{"plain", {}, 0}, {"aes", "PW", 0}, {"split", {}, 200000}, {"split-aes", "PW", 300000}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        const QString zip = path(QStringLiteral("w-%1.zip").arg(row.label));
        {
            TZipWrite writer(zip, src(), row.maxSize, row.password, 3, ZipThreadsBuf);
            QDirIterator it(src(), QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                writer.AddFile(it.next(), true);
            // Comes after the last AddFile, as the directory lists the entries written so far. The
            // block then ends the writer's life before the archive is read.
            writer.WriteDirectory();
        }
        if (row.maxSize > 0) {
            EXPECT_GE(GetZipSegmentCount(zip), 2);
        }
        if (haveTool("7zz")) {
            const ToolResult t = runTool("7zz", {"t", "-pPW", zip});
            EXPECT_EQ(t.exitCode, 0) << t.out.toStdString() << t.err.toStdString();
        }
        qint64 first = 0;
        // A statement of its own, because C++ does not fix the order in which arguments are
        // evaluated and first must be set before it is passed on. For an archive with the marker
        // it becomes 4.
        const QByteArray joined = joinedArchive(zip, first);
        checkEntries(joined, first, row.password, 3, 5);
    }
}

TEST_F(ZipThreadsTest, ReadWorkerExtractsToAFileAndReadsTheLocalHeaderItself)
{
    const QString zip = path("p.zip");
    writeFolderWithThreads(src(), zip, nullptr, 0);
    QFile archive(zip);
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    const std::vector<ZipThreadsEntry> entries = walkEntries(&archive, 0);
    ASSERT_EQ(entries.size(), 5u);
    for (const ZipThreadsEntry &e : entries) {
        SCOPED_TRACE(e.name.toStdString());
        // Into a file that exists already: replaced once the extraction checked out.
        const QString target = path("out/" + QFileInfo(e.name).fileName());
        writeFile(target, "old content");
        archive.seek(e.dataOffset);
        TZipReadThread toFile(&archive, target, nullptr, e.info, false, false, ZipThreadsBuf, tpNormal, {});
        EXPECT_EQ(runWorker(toFile), 0) << toFile.SysErrorMsg().toStdString();
        EXPECT_TRUE(readFile(target) == readFile(src(e.name)));

        // This constructor takes no TZipFileInfo: the worker parses the header from the stream, so
        // it has to start at the signature and not at the data. What it parsed is then available
        // from ZipInfo().
        archive.seek(e.headerOffset);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        TZipReadThread walk(&archive, &out, false, false, ZipThreadsBuf, tpNormal, {});
        EXPECT_EQ(runWorker(walk), 0);
        EXPECT_EQ(walk.ZipInfo().Filename, e.name);
        EXPECT_EQ(walk.Crc(), e.info.Crc);
        EXPECT_TRUE(out.data() == readFile(src(e.name)));
    }
    // The five source files have different base names, so none replaces another in this flat
    // folder and a sixth file could only be a leftover. Hidden files are listed too, since a
    // temporary name may begin with a dot.
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden).size(), 5) << "no temporary file left";
}

TEST_F(ZipThreadsTest, StoredAesEntryOfAnotherArchiverIsExtracted)
{
    if (!haveTool("7zz"))
        KV_SKIP_WITHOUT_PEER("7zz missing");
    const QString zip = path("stored.zip");
    // The change of folder makes 7zz store the relative name text/readme.txt, which src() can look
    // up again. Copy with AES256 gives an entry that is encrypted but not compressed.
    const ToolResult a = runTool("sh", {"-c", QStringLiteral("cd '%1' && 7zz a -tzip -mem=AES256 -mm=Copy -pPW '%2' "
                                                             "text/readme.txt")
                                                  .arg(src(), zip)});
    ASSERT_EQ(a.exitCode, 0) << a.out.toStdString();
    qint64 first = 0;
    QBuffer buffer;
    buffer.setData(joinedArchive(zip, first));
    buffer.open(QIODevice::ReadOnly);
    const std::vector<ZipThreadsEntry> entries = walkEntries(&buffer, first);
    ASSERT_EQ(entries.size(), 1u);
    // Makes sure the archive has the wanted form; with a deflated entry the rest would test
    // nothing new.
    EXPECT_EQ(entries[0].aesMethod, ZipMethodStored);
    // Key mode 3 matches the AES256 asked of 7zz.
    TEncryption crypt("PW", 3, ZipThreadsBuf);
    buffer.seek(entries[0].dataOffset);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    TZipReadThread read(&buffer, &out, &crypt, entries[0].info, false, false, ZipThreadsBuf, tpNormal, {});
    read.setAesMethod(entries[0].aesMethod);
    EXPECT_EQ(runWorker(read), 0);
    EXPECT_TRUE(out.data() == readFile(src("text/readme.txt")));
}

// ---- faults -----------------------------------------------------------------------------------

TEST_F(ZipThreadsTest, CompareFindsAFlippedByteALongerFileAndAMissingFile)
{
    for (const QByteArray &password : {QByteArray(), QByteArray("PW")}) {
        SCOPED_TRACE(password.isEmpty() ? "plain" : "AES");
        const QString zip = path(password.isEmpty() ? "c.zip" : "ca.zip");
        std::unique_ptr<TEncryption> crypt;
        // Key mode 2 is the one the folder tests leave out.
        if (!password.isEmpty())
            crypt = std::make_unique<TEncryption>(password, 2, ZipThreadsBuf);
        writeFolderWithThreads(src(), zip, crypt.get(), 2);
        QFile archive(zip);
        ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
        const std::vector<ZipThreadsEntry> entries = walkEntries(&archive, 0);
        // Looked up by name, so the test does not depend on the entry's place in the sorted
        // archive.
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [](const ZipThreadsEntry &e) { return e.name.endsWith("random.bin"); });
        ASSERT_NE(it, entries.end());
        const QByteArray original = readFile(src(it->name));

        QByteArray flipped = original;
        // Offset 1234567 lies in the 19th buffer (18 * 65536 = 1179648, remainder 54919), so 18
        // equal buffers come before the difference. The size is unchanged, and only comparing the
        // content can find it.
        flipped[1234567] = char(flipped[1234567] ^ 0x01);
        // The first 1500000 bytes are equal, so the difference shows only if the worker checks
        // that the reference ends where the entry does.
        QByteArray longer = original + 'x';
        struct Case {
            const char *label;
            QString file;
            int expected;
        };
        writeFile(path("flipped.bin"), flipped);
        writeFile(path("longer.bin"), longer);
        // Different content, different length and a file that cannot be opened each have their own
        // code, which lets an owner tell them apart.
        const Case cases[] = {{"same", src(it->name), 0},
                              {"flipped byte", path("flipped.bin"), zipCode(286)},
                              {"one byte longer", path("longer.bin"), zipCode(277)},
                              {"missing", path("missing.bin"), zipCode(270)}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.label);
            archive.seek(it->dataOffset);
            TZipCompareThread compare(&archive, c.file, crypt.get(), it->info, false, false, ZipThreadsBuf, tpNormal, {});
            EXPECT_EQ(runWorker(compare), c.expected);
        }
        // The reference as an open stream, owned by the worker from now on.
        archive.seek(it->dataOffset);
        auto reference = std::make_unique<QBuffer>();
        // Uses the flipped data, so a result of 286 shows that the stream is really compared, just
        // as the file of the same content was.
        reference->setData(flipped);
        reference->open(QIODevice::ReadOnly);
        TZipCompareThread byStream(&archive, std::move(reference), crypt.get(), it->info, false, false, ZipThreadsBuf,
                                   tpNormal, {});
        EXPECT_EQ(runWorker(byStream), zipCode(286));
    }
}

TEST_F(ZipThreadsTest, DamagedEntriesFailVerificationAndExtraction)
{
    writeFile(src("text/readme.txt"), QByteArray("stored data, not deflated\n").repeated(100));
    // A stored plain entry, written without compression.
    QBuffer stored;
    stored.open(QIODevice::ReadWrite);
    {
        TZipWriteThread w(src("text/readme.txt"), nullptr, &stored, false, false, false, ZipThreadsBuf, tpNormal, {});
        ASSERT_EQ(runWorker(w), 0);
        // Without compression and encryption the worker adds nothing to the data, so both totals
        // must be equal.
        EXPECT_EQ(w.compressedTotal(), w.uncompressedTotal());
    }
    const QByteArray plain = readFile(src("text/readme.txt"));
    ASSERT_TRUE(stored.data() == plain);
    QByteArray damaged = stored.data();
    // Changes one bit and keeps the length, so only the CRC can show the damage.
    damaged[100] = char(damaged[100] ^ 0x20);
    QBuffer damagedStored;
    damagedStored.setData(damaged);
    damagedStored.open(QIODevice::ReadOnly);
    TZipVerifyThread v1(nullptr, zlibCrc(plain), &damagedStored, damaged.size(), plain.size(), false, false, false,
                        ZipThreadsBuf, tpNormal, {});
    // Verify answers 268 for the damage that the read worker below reports as 260. The codes
    // belong to the operation, not just to the cause.
    EXPECT_EQ(runWorker(v1), zipCode(268));

    // Filled by hand, because this stream holds bare data with no local header in front of it.
    TZipFileInfo info;
    info.Method = ZipMethodStored;
    info.Crc = zlibCrc(plain);
    info.CSize = info.USize = plain.size();
    // The verify worker has already read through this buffer.
    damagedStored.seek(0);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    TZipReadThread r1(&damagedStored, &out, nullptr, info, false, false, ZipThreadsBuf, tpNormal, {});
    EXPECT_EQ(runWorker(r1), zipCode(260));

    // An AES entry whose authentication code was altered.
    TEncryption crypt("PW", 3, ZipThreadsBuf);
    QBuffer aes;
    aes.open(QIODevice::ReadWrite);
    TZipWriteThread w2(src("text/deeper/random.bin"), &crypt, &aes, true, false, false, ZipThreadsBuf, tpNormal, {});
    ASSERT_EQ(runWorker(w2), 0);
    QByteArray altered = aes.data();
    // An AES entry ends with a ten-byte authentication code. The third byte from the end lies
    // within it, so the encrypted data itself is intact and only the check of the code can fail.
    altered[altered.size() - 3] = char(altered[altered.size() - 3] ^ 0x40);
    QBuffer alteredAes;
    alteredAes.setData(altered);
    alteredAes.open(QIODevice::ReadOnly);
    TZipVerifyThread v2(&crypt, 0, &alteredAes, altered.size(), w2.uncompressedTotal(), true, false, false, ZipThreadsBuf,
                        tpNormal, {});
    EXPECT_EQ(runWorker(v2), zipCode(268));

    TZipFileInfo aesInfo;
    aesInfo.Flag = ZipFlagEncrypted;
    aesInfo.Method = ZipMethodAes;
    aesInfo.KeyMode = 3;
    // CSize covers the whole encrypted stream with its salt and authentication code, whereas USize
    // is the size of the original file.
    aesInfo.CSize = aes.data().size();
    aesInfo.USize = w2.uncompressedTotal();
    struct Case {
        const char *label;
        const QByteArray *data;
        QByteArray password;
        int expected;
    };
    const QByteArray good = aes.data();
    // An altered code, a wrong password and a missing key all end with 267, so the code alone does
    // not tell an owner which of them it was. The passwords PW and pw differ only in case.
    const Case cases[] = {{"intact", &good, "PW", 0},
                          {"altered code", &altered, "PW", zipCode(267)},
                          {"wrong password", &good, "pw", zipCode(267)},
                          {"no password", &good, {}, zipCode(267)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QBuffer in;
        in.setData(*c.data);
        in.open(QIODevice::ReadOnly);
        std::unique_ptr<TEncryption> key;
        if (!c.password.isEmpty())
            key = std::make_unique<TEncryption>(c.password, 3, ZipThreadsBuf);
        QDir().mkpath(path("x"));
        const QString target = path("x/random.bin");
        TZipReadThread r(&in, target, key.get(), aesInfo, false, false, ZipThreadsBuf, tpNormal, {});
        EXPECT_EQ(runWorker(r), c.expected);
        // The target may appear only after a successful check, so each failing case must leave no
        // file of that name.
        EXPECT_EQ(QFileInfo::exists(target), c.expected == 0);
        if (c.expected == 0) {
            EXPECT_TRUE(readFile(target) == readFile(src("text/deeper/random.bin")));
        }
        // Clears the one expected file, so that anything still in the folder is a leftover. Where
        // the extraction failed there is nothing to remove.
        QFile::remove(target);
        EXPECT_TRUE(QDir(path("x")).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "temporary file left";
    }
}

// Raw deflate (no zlib header) of Data.
QByteArray rawDeflate(const QByteArray &Data)
{
    z_stream z{};
    // The negative window size asks zlib for a bare deflate stream without its header and
    // checksum, which is the form zip entries use.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the largest possible output for this stream, so one call with Z_FINISH is
    // enough and must return Z_STREAM_END. It depends on the settings and has to follow
    // deflateInit2.
    QByteArray out(int(deflateBound(&z, uLong(Data.size()))), Qt::Uninitialized);
    // zlib declares next_in without const in its default build, but only reads from it.
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(Data.constData()));
    z.avail_in = uInt(Data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.truncate(int(z.total_out));
    deflateEnd(&z);
    return out;
}

TEST_F(ZipThreadsTest, EntryThatInflatesPastItsHeaderStopsBeforeWritingMore)
{
    // 16 MiB of zeros in about 16 KiB, under a local header that announces 1000 bytes.
    const QByteArray bomb(16 * 1024 * 1024, '\0');
    const QByteArray packed = rawDeflate(bomb);
    ASSERT_LT(packed.size(), 64 * 1024);
    TLocalFileHeader local;
    local.method = ZipMethodDeflate;
    // The CRC is that of the full 16 MiB and therefore correct; only the announced size of 1000 is
    // wrong. A worker that looked at the CRC alone would accept the entry.
    local.crc = zlibCrc(bomb);
    local.compressedSize = quint32(packed.size());
    local.uncompressedSize = 1000;
    local.name = "bomb.bin";
    QBuffer archive;
    archive.setData(local.write() + packed);
    archive.open(QIODevice::ReadOnly);

    // The read worker reads the header itself: nothing of the entry reaches the destination.
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    TZipReadThread read(&archive, &out, false, false, ZipThreadsBuf, tpNormal, {});
    EXPECT_EQ(runWorker(read), zipCode(260));
    // Not even the first 1000 bytes, which would fit the header, may have been passed on.
    EXPECT_EQ(out.size(), 0);
    EXPECT_LE(read.uncompressedTotal(), 1000);

    // Into a file: no target, no temporary file.
    QDir().mkpath(path("b"));
    // Takes over what the first worker parsed, so the size of 1000 applies here as well.
    TZipFileInfo info = read.ZipInfo();
    // Skips the local header, here 30 fixed bytes and 8 for the name, since this worker is handed
    // the info and starts at the data.
    archive.seek(local.totalSize());
    TZipReadThread toFile(&archive, path("b/bomb.bin"), nullptr, info, false, false, ZipThreadsBuf, tpNormal, {});
    EXPECT_EQ(runWorker(toFile), zipCode(260));
    EXPECT_TRUE(QDir(path("b")).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // Verify fails as for a wrong CRC.
    archive.seek(local.totalSize());
    TZipVerifyThread verify(nullptr, local.crc, &archive, packed.size(), 1000, true, false, false, ZipThreadsBuf, tpNormal, {});
    EXPECT_EQ(runWorker(verify), zipCode(268));

    // The same inside an AES stream: the authenticated data still may not pass the size.
    TEncryption crypt("PW", 3, ZipThreadsBuf);
    QBuffer plain;
    plain.setData(packed);
    plain.open(QIODevice::ReadOnly);
    QBuffer sealed;
    sealed.open(QIODevice::ReadWrite);
    // Encrypts the deflated bytes with the right key, so the authentication code is valid and
    // cannot be what stops the extraction.
    ASSERT_TRUE(crypt.EncryptStream(&plain, &sealed, false));
    sealed.seek(0);
    TZipFileInfo aesInfo;
    aesInfo.Flag = ZipFlagEncrypted;
    aesInfo.Method = ZipMethodAes;
    aesInfo.KeyMode = 3;
    aesInfo.CSize = sealed.size();
    aesInfo.USize = 1000;
    QBuffer aesOut;
    aesOut.open(QIODevice::WriteOnly);
    TZipReadThread aesRead(&sealed, &aesOut, &crypt, aesInfo, false, false, ZipThreadsBuf, tpNormal, {});
    EXPECT_EQ(runWorker(aesRead), zipCode(260));
    EXPECT_EQ(aesOut.size(), 0);
}

TEST_F(ZipThreadsTest, FullDiskAndShortReadsReachTheOwner)
{
    const QString big = src("text/deeper/random.bin");
    struct Row {
        const char *label;
        bool compress;
        bool aes;
        int expected;
    };
    // A full disk while the archive is written: 263 (deflate writes the AES stream itself), or
    // 266 where the AES routine writes a stored entry.
    const Row rows[] = {{"stored", false, false, zipCode(263)},
                        {"deflated", true, false, zipCode(263)},
                        {"AES", true, true, zipCode(263)},
                        {"stored AES", false, true, zipCode(266)}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        FaultInjectingFileIo io;
        // The error comes at the third write, when part of the archive has already been written,
        // and not at the first access.
        io.failOn(FaultInjectingFileIo::Op::Write, 3, ERROR_DISK_FULL, true);
        TZipStream archive(path(QStringLiteral("full-%1.zip").arg(row.label)), fmCreate, io);
        TEncryption crypt("PW", 3, ZipThreadsBuf);
        TZipWriteThread w(big, row.aes ? &crypt : nullptr, &archive, row.compress, false, false, ZipThreadsBuf, tpNormal, {});
        EXPECT_EQ(runWorker(w), row.expected);
    }

    // Reads cut short and a failing destination of an extraction.
    const QString zip = path("p.zip");
    writeFolderWithThreads(src(), zip, nullptr, 0);
    FaultInjectingFileIo shortReads;
    // At most 1000 bytes per transfer, so filling one buffer of 65536 takes at least 66 of them. A
    // reader that took a short read for the end of the file would cut the entry off.
    shortReads.limitTransfer(1000);
    TZipStream archive(zip, fmOpenRead | fmShareDenyNone, shortReads);
    // The walk uses the same limited stream, so the headers are read through short transfers too.
    const std::vector<ZipThreadsEntry> entries = walkEntries(&archive, 0);
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [](const ZipThreadsEntry &e) { return e.name.endsWith("random.bin"); });
    ASSERT_NE(it, entries.end());
    archive.seek(it->dataOffset);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    TZipReadThread read(&archive, &out, nullptr, it->info, false, false, ZipThreadsBuf, tpNormal, {});
    EXPECT_EQ(runWorker(read), 0) << read.SysErrorMsg().toStdString();
    EXPECT_TRUE(out.data() == readFile(big));

    FaultInjectingFileIo full;
    full.failOn(FaultInjectingFileIo::Op::Write, 2, ERROR_DISK_FULL, true);
    QDir().mkpath(path("z"));
    archive.seek(it->dataOffset);
    TZipReadThread toFile(&archive, path("z/random.bin"), nullptr, it->info, false, false, ZipThreadsBuf, tpNormal, {});
    // Has to be set before the worker starts. It replaces the file access of the extracted file;
    // the archive stream keeps the one it was opened with.
    toFile.setFileIo(full);
    EXPECT_EQ(runWorker(toFile), zipCode(263));
    // Some data had been written before the disk was full, and neither the target nor a temporary
    // file may remain.
    EXPECT_TRUE(QDir(path("z")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ZipThreadsTest, MissingSourcesAndStreamsGiveTheirCodes)
{
    TZipWriteThread missing(path("nothing.txt"), nullptr, nullptr, true, false, false, ZipThreadsBuf, tpNormal, {});
    EXPECT_EQ(runWorker(missing), zipCode(258));
    EXPECT_FALSE(missing.SysErrorMsg().isEmpty());

    // The typed empty pointer selects the constructor that takes a stream; a bare nullptr would
    // not say which overload is meant.
    TZipWriteThread noSource(std::unique_ptr<QIODevice>(), nullptr, nullptr, true, false, false, ZipThreadsBuf, tpNormal, {});
    EXPECT_EQ(runWorker(noSource), zipCode(274));

    QBuffer junk;
    junk.setData("this is no local header at all, just some bytes");
    junk.open(QIODevice::ReadOnly);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // The cast selects the stream destination over the file name. The worker must report the
    // absent destination, not the default entry info it is given.
    TZipReadThread noDest(&junk, static_cast<QIODevice *>(nullptr), nullptr, TZipFileInfo(), false, false, ZipThreadsBuf,
                          tpNormal, {});
    EXPECT_EQ(runWorker(noDest), zipCode(274));
    TZipReadThread badHeader(&junk, &out, false, false, ZipThreadsBuf, tpNormal, {});
    // The text has no local header signature at any position, so it does not matter whether the
    // worker before this one moved the stream.
    EXPECT_EQ(runWorker(badHeader), zipCode(260));
    TZipVerifyThread noStream(nullptr, 0, nullptr, 10, 10, true, false, false, ZipThreadsBuf, tpNormal, {});
    EXPECT_EQ(runWorker(noStream), zipCode(274));
}

TEST_F(ZipThreadsTest, WriteWorkerWithoutDestinationOnlyCountsCrcAndSize)
{
    for (const char *file : {"empty.txt", "text/readme.txt", "text/deeper/random.bin"}) {
        SCOPED_TRACE(file);
        const QByteArray data = readFile(src(file));
        std::vector<std::pair<TFileAction, qint64>> reports;
        TZipWriteThread w(src(file), nullptr, nullptr, true, false, false, ZipThreadsBuf, tpNormal,
                          [&](TFileAction a, qint64 c, bool) { reports.emplace_back(a, c); });
        EXPECT_EQ(runWorker(w), 0);
        EXPECT_EQ(w.Crc(), zlibCrc(data));
        EXPECT_EQ(w.uncompressedTotal(), data.size());
        // Compression is requested, yet without a destination nothing is deflated, and the
        // compressed total equals the file size.
        EXPECT_EQ(w.compressedTotal(), data.size());
        ASSERT_FALSE(reports.empty());
        // The first report announces the step and gives its total as a negative number, such as
        // -1500000 for random.bin. Here it is acPrepare, while a worker with a destination
        // announces acCompress.
        EXPECT_EQ(reports.front().first, acPrepare);
        EXPECT_EQ(reports.front().second, -data.size());
    }
}

TEST_F(ZipThreadsTest, ProgressAnnouncesTheStepAndLimitsWhatWritesTheArchive)
{
    struct Report {
        TFileAction action;
        qint64 count;
        bool limit;
    };
    const qint64 size = QFileInfo(src("text/deeper/random.bin")).size();
    for (bool aes : {false, true}) {
        SCOPED_TRACE(aes ? "AES" : "plain");
        TEncryption crypt("PW", 1, ZipThreadsBuf);
        QBuffer dest;
        dest.open(QIODevice::ReadWrite);
        std::vector<Report> reports;
        TZipWriteThread w(src("text/deeper/random.bin"), aes ? &crypt : nullptr, &dest, true, false, true, ZipThreadsBuf,
                          tpNormal, [&](TFileAction a, qint64 c, bool l) { reports.push_back({a, c, l}); });
        ASSERT_EQ(runWorker(w), 0);
        // The announcement and at least two reports of data.
        ASSERT_GE(reports.size(), 3u);
        EXPECT_EQ(reports.front().action, acCompress);
        EXPECT_EQ(reports.front().count, -size);
        EXPECT_FALSE(reports.front().limit);
        // One step: deflate writes the archive (through the AES stream), so every buffer report
        // is limited and nothing is staged first.
        for (size_t i = 1; i < reports.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(reports[i].action, acCompress);
            EXPECT_GE(reports[i].count, 0);
            EXPECT_TRUE(reports[i].limit);
        }
        // Counts are in bytes of the source file, not of the compressed output, and the last one
        // reaches the total that was announced.
        EXPECT_EQ(reports.back().count, size);
    }
}

// ---- control ----------------------------------------------------------------------------------

TEST_F(ZipThreadsTest, CancelEndsEveryWorkerWith128)
{
    const QString big = src("text/deeper/random.bin");
    QBuffer dest;
    dest.open(QIODevice::ReadWrite);
    // The callback is passed to the constructor of the very worker it has to cancel, so it reaches
    // it through this pointer, which is set before the worker runs.
    TZipWriteThread *self = nullptr;
    TZipWriteThread w(big, nullptr, &dest, true, false, false, ZipThreadsBuf, tpNormal, [&](TFileAction, qint64 c, bool) {
        // The announcement has a negative count; waiting for a positive one cancels the worker
        // while it is handling data.
        if (c > 0)
            self->CancelThread();
    });
    self = &w;
    // 0x4080 is 0x4000 plus 128, the number in the test's name.
    EXPECT_EQ(runWorker(w), 0x4080);

    // An extraction into a file cancelled halfway leaves nothing under the target's name.
    const QString zip = path("p.zip");
    writeFolderWithThreads(src(), zip, nullptr, 0);
    QFile archive(zip);
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    const std::vector<ZipThreadsEntry> entries = walkEntries(&archive, 0);
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [](const ZipThreadsEntry &e) { return e.name.endsWith("random.bin"); });
    ASSERT_NE(it, entries.end());
    archive.seek(it->dataOffset);
    QDir().mkpath(path("y"));
    TZipReadThread *reader = nullptr;
    TZipReadThread r(&archive, path("y/random.bin"), nullptr, it->info, false, false, ZipThreadsBuf, tpNormal,
                     [&](TFileAction, qint64 c, bool) {
                         // Two buffers are 131072 bytes of 1500000, so the worker has already
                         // extracted data when it is cancelled and is far from its end.
                         if (c > 2 * ZipThreadsBuf)
                             reader->CancelThread();
                     });
    reader = &r;
    EXPECT_EQ(runWorker(r), 0x4080);
    EXPECT_TRUE(QDir(path("y")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ZipThreadsTest, CancelledArchiveLeavesNoFileUnderItsName)
{
    const QString zip = path("cancel.zip");
    bool raised = false;
    {
        TZipWrite writer(zip, src(), 0, "PW", 3, ZipThreadsBuf);
        writer.SetOnProgress([&](TFileAction, qint64 c, bool) {
            // Three buffers are 196608 bytes, more than the 104000 of readme.txt, so the cancel
            // falls into random.bin with one entry already in the archive.
            if (c > 3 * ZipThreadsBuf)
                writer.Cancel();
        });
        try {
            writer.AddFile(src("text/readme.txt"), true);
            writer.AddFile(src("text/deeper/random.bin"), true);
            writer.WriteDirectory();
        } catch (const EZipError &e) {
            // Without this flag the test could not tell a cancel that was raised from one that was
            // ignored.
            raised = true;
            EXPECT_EQ(e.ZipError(), zipCode(128));
        }
    }
    EXPECT_TRUE(raised);
    // Checked after the block has ended, so the writer's destructor has run as well.
    EXPECT_FALSE(QFileInfo::exists(zip));
}

TEST_F(ZipThreadsTest, PausedWorkerWaitsUntilResumed)
{
    QBuffer dest;
    dest.open(QIODevice::ReadWrite);
    TZipWriteThread w(src("text/deeper/random.bin"), nullptr, &dest, true, false, false, ZipThreadsBuf, tpNormal, {});
    // Paused from its first report of data: it stops at its next buffer.
    std::promise<void> reported;
    // Lets the callback pause only once. After the resume it is called again, and then it must
    // neither pause the worker anew nor set the promise a second time, which would throw.
    std::atomic<bool> once{false};
    w.setOnProgress([&](TFileAction, qint64 count, bool) {
        if (count > 0 && !once.exchange(true)) {
            w.setPaused(true);
            reported.set_value();
        }
    });
    w.Start();
    // Returns once the pause has been requested from inside the worker, so the checks below do not
    // depend on how fast it started.
    reported.get_future().wait();
    EXPECT_FALSE(w.waitFor(100));
    // Read after the first 100 ms, which give the worker time to come to rest at its next buffer.
    // The same value after another 100 ms shows that it is waiting and not just slow.
    const quint64 ticks = w.progressTicks();
    EXPECT_FALSE(w.waitFor(100));
    EXPECT_EQ(w.progressTicks(), ticks);
    w.setPaused(false);
    ASSERT_TRUE(w.waitFor(30000));
    EXPECT_EQ(w.ErrorCode(), 0);
    EXPECT_EQ(w.uncompressedTotal(), 1500000);
}

// A destination whose writes hang until released: a worker stuck in the file system.
class StallingDevice : public QIODevice
{
public:
    // Opened right away, so the worker finds a writable device and gets stuck in the write itself,
    // not in a check before it.
    StallingDevice() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    void release()
    {
        std::lock_guard lock(m_mutex);
        // Stays set, so writes that come after the release pass without waiting.
        m_released = true;
        m_cv.notify_all();
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 n) override
    {
        std::unique_lock lock(m_mutex);
        // The condition covers wakeups without cause and a release that came before the write; in
        // the second case it does not wait at all.
        m_cv.wait(lock, [this] { return m_released; });
        // Reports all bytes as written and drops them, so the released worker can run to its end.
        return n;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_released = false;
};

TEST_F(ZipThreadsTest, StalledWorkerIsAbandonedNotKilled)
{
    const QString zip = path("p.zip");
    writeFolderWithThreads(src(), zip, nullptr, 0);
    // Both outlive the worker: an abandoned worker may still use the owner's streams.
    static QFile archive(zip);
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    const std::vector<ZipThreadsEntry> entries = walkEntries(&archive, 0);
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [](const ZipThreadsEntry &e) { return e.name.endsWith("readme.txt"); });
    ASSERT_NE(it, entries.end());
    static StallingDevice stall;
    archive.seek(it->dataOffset);

    // A token to observe the worker's life from outside: the worker's callback holds a copy, so
    // the weak pointer expires only when that callback is destroyed.
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    std::unique_ptr<TCopyThread> worker = std::make_unique<TZipReadThread>(
        &archive, &stall, nullptr, it->info, false, false, ZipThreadsBuf, tpNormal,
        [alive](TFileAction, qint64, bool) {});
    // Gives up the test's own reference; otherwise the token would outlive the worker and the last
    // check could not succeed.
    alive.reset();
    worker->Start();
    QString message;
    EXPECT_EQ(WaitForWorker(worker, 300, &message), zipCode(273));
    // After the timeout the owner no longer holds the worker, so the unique_ptr cannot destroy it
    // while its thread is still inside the device.
    EXPECT_EQ(worker, nullptr);
    EXPECT_FALSE(watch.expired()) << "the stuck worker is still there";
    stall.release();
    // Polls for up to 500 * 10 ms, about five seconds, because nothing is left through which the
    // worker could be waited for.
    for (int i = 0; i < 500 && !watch.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(watch.expired()) << "the abandoned worker ended and freed itself";
}

TEST_F(ZipThreadsTest, ParallelWorkersUseTheirOwnTemporaryFiles)
{
    // Two compare workers with large entries in one temporary folder at the same time.
    const QString zip = path("a.zip");
    TEncryption writeKey("PW", 3, ZipThreadsBuf);
    writeFolderWithThreads(src(), zip, &writeKey, 3);
    // Two handles on one archive, each with its own position; with a shared one the workers would
    // move each other's place. Each gets its own TEncryption as well.
    QFile a(zip), b(zip);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    const std::vector<ZipThreadsEntry> entries = walkEntries(&a, 0);
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [](const ZipThreadsEntry &e) { return e.name.endsWith("random.bin"); });
    ASSERT_NE(it, entries.end());
    const QString tmp = path("tmp");
    QDir().mkpath(tmp);
    TEncryption k1("PW", 3, ZipThreadsBuf), k2("PW", 3, ZipThreadsBuf);
    a.seek(it->dataOffset);
    b.seek(it->dataOffset);
    TZipCompareThread c1(&a, src(it->name), &k1, it->info, false, false, ZipThreadsBuf, tpNormal, {});
    TZipCompareThread c2(&b, src(it->name), &k2, it->info, false, false, ZipThreadsBuf, tpNormal, {});
    // Both are pointed at one folder before they start, so equal temporary names would collide
    // there.
    c1.setTempDir(tmp);
    c2.setTempDir(tmp);
    // Both workers meet in their first report of data, each holding its temporary files, and
    // wait there for the other (bounded), so the count below sees both at the same moment.
    std::mutex mutex;
    std::condition_variable met;
    int arrived = 0;
    int openFiles = -1;
    auto meet = [&](bool count) {
        // count is captured by value because it is a parameter of meet and is gone by the time the
        // worker calls back. The other captures live in the test and outlast both workers.
        return [&, count](TFileAction, qint64 c, bool) {
            std::unique_lock lock(mutex);
            // Skips the announcement, and lets later reports through once the two have met or the
            // files have been counted.
            if (c <= 0 || arrived >= 2 || (count && openFiles >= 0))
                return;
            ++arrived;
            met.notify_all();
            // Waiting releases the mutex, without which the second worker could not arrive. The
            // first sets arrived to 1 and waits; the second sets it to 2, wakes the first and
            // passes at once. After 30 seconds the wait gives up, so a worker that ended early
            // cannot hang the test.
            met.wait_for(lock, std::chrono::seconds(30), [&] { return arrived >= 2; });
            if (!count)
                return;
            // Temporary files may be unnamed (O_TMPFILE): count the open files in the folder.
            openFiles = 0;
            // Each entry here is a link to a file this process has open, and the link of an
            // unnamed file still names its folder. The mutex is held during the count, so the
            // other worker cannot get past its next report.
            for (const QFileInfo &fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::Files)) {
                // The slash keeps out other paths that merely begin with the same characters.
                if (fd.symLinkTarget().startsWith(tmp + "/"))
                    ++openFiles;
            }
        };
    };
    c1.setOnProgress(meet(true));
    c2.setOnProgress(meet(false));
    c1.Start();
    c2.Start();
    ASSERT_TRUE(c1.waitFor(30000));
    ASSERT_TRUE(c2.waitFor(30000));
    EXPECT_EQ(c1.ErrorCode(), 0) << c1.SysErrorMsg().toStdString();
    EXPECT_EQ(c2.ErrorCode(), 0) << c2.SysErrorMsg().toStdString();
    // One file from each worker is the least that shows they did not share one.
    EXPECT_GE(openFiles, 2) << "both workers stage their large entries in temporary files";
    EXPECT_TRUE(QDir(tmp).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "temporary files removed";
}

} // namespace
