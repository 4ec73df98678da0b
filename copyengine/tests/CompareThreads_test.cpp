/*
 * Runs copies through TWinCopyThread and checks what TCompareThread and TCompareBatchThread say
 * about them, intact, damaged, cut short or missing. A test typically writes a source into a
 * temporary directory, makes a copy, changes it or its circumstances, and compares the worker's
 * code: the bits under 0xF000 tell the kind of operation, the lower ones the fault. Other tests
 * look at the copy worker itself: overwriting, time stamps, write-through, shell copies and the
 * read-back after writing. Workers get their settings before runWorker starts them, and their
 * results are read after it returns.
 */
#include "copyengine/CompareThreads.h"

#include "copyengine/JobPool.h"
#include "copyengine/ZipFormat.h"
#include "copyengine/tests/CopyTestSupport.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/files/FileUtils.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;
using namespace kvtest;

namespace {

// Small against the test data, so that files take several rounds: the 70033 bytes of the first
// test need 18 buffers.
constexpr int Buf = 4096;
const QByteArray Password = "compare password";

// Records the destination's write mode the worker ended with.
class WriteModeProbe : public TWinCopyThread
{
public:
    using TWinCopyThread::TWinCopyThread;
    quint32 writeMode = 0;

protected:
    void Execute() override
    {
        // The mode is taken after the base run, so it holds the worker's last setting; the test
        // reads it once the worker has ended.
        TWinCopyThread::Execute();
        writeMode = FWriteMode;
    }
};

} // namespace

TEST(CompareThreads, EachKindOfCopyIsComparedAndDamageFound)
{
    QTemporaryDir dir;
    const QString ref = dir.filePath("reference.dat");
    QByteArray data;
    while (data.size() < 40000)
        data += "the verify run compares every stored copy; ";
    data += randomBytes(30000, 12);
    writeFile(ref, data);
    TEncryption crypt(Password, 2, Buf);
    // The last field is what the compare code must hold under 0xF000. For a .gz copy that is
    // missing, 0x3000 | 782 is 0x330E, and the mask gives 0x3000 back.
    struct Row {
        const char *what;
        TCopyOptions options;
        bool encrypted;
        bool compress;
        bool zip;
        int type;
    };
    const Row rows[] = {
        {"plain", {}, false, false, false, 0},
        {".gz", coCompress, false, true, false, 0x3000},
        {".gze", coCompress, true, true, false, 0x3000},
        {".enc", {}, true, false, false, 0x6000},
        {"zip", coZipCompress | coCompress, false, false, true, 0x4000},
        {"stored zip", coZipCompress, false, false, true, 0x4000},
        {"AES zip", coZipCompress, true, false, true, 0x4000},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QString copy = dir.filePath("copy");
        QFile::remove(copy);
        TEncryption *c = row.encrypted ? &crypt : nullptr;
        TWinCopyThread w(ref, copy, c, row.options | coVerify, true, Buf);
        ASSERT_EQ(runWorker(w), 0) << w.SysErrorMsg().toStdString();
        const QByteArray stored = readFile(copy);

        // The copy comes first and the reference second, the reverse of the copy worker's order.
        // Ratio must read 1000 after every outcome, even when one of the files is missing.
        auto compare = [&](const QString &copyName, const QString &refName) {
            TCompareThread t(copyName, refName, c, row.compress, row.zip, true, Buf);
            const int code = runWorker(t);
            EXPECT_EQ(t.Ratio(), 1000);
            return code;
        };
        EXPECT_EQ(compare(copy, ref), 0);

        QByteArray damaged = stored;
        // The exclusive or flips one bit, so the byte is sure to differ whatever it was. Only the
        // kind of operation is pinned here, not which check notices the damage.
        damaged[stored.size() / 2] = char(damaged[stored.size() / 2] ^ 0x20);
        writeFile(copy, damaged);
        const int flippedCode = compare(copy, ref);
        EXPECT_NE(flippedCode, 0);
        EXPECT_EQ(flippedCode & 0xF000, row.type);

        writeFile(copy, stored.left(stored.size() * 2 / 3));
        const int truncatedCode = compare(copy, ref);
        EXPECT_NE(truncatedCode, 0);
        EXPECT_EQ(truncatedCode & 0xF000, row.type);

        // A missing copy and a missing reference have separate low codes, 782 and 270. The stored
        // bytes are put back before the second check, so that the reference is the only file
        // absent.
        QFile::remove(copy);
        EXPECT_EQ(compare(copy, ref), row.type | 782);
        writeFile(copy, stored);
        EXPECT_EQ(compare(copy, dir.filePath("no such file")), row.type | 270);
    }
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

TEST(CompareThreads, PlainComparisonCodes)
{
    QTemporaryDir dir;
    const QString ref = dir.filePath("r"), copy = dir.filePath("c");
    writeFile(ref, "0123456789");
    struct Row {
        const char *what;
        QByteArray copy;
        int code;
    };
    // The longer copy begins with all ten reference bytes, so only its length gives it away. The
    // last row has the right length and differs in its final byte, which takes a comparison to the
    // very end.
    const Row rows[] = {
        {"equal", "0123456789", 0},
        {"shorter", "012345678", 277},
        {"longer", "0123456789!", 277},
        {"one byte differs", "0123456788", 286},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        writeFile(copy, row.copy);
        TCompareThread t(copy, ref, nullptr, false, false, true, Buf);
        EXPECT_EQ(runWorker(t), row.code);
    }
    // A folder where a file should be is a missing file, though it opens.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    // The copy still holds the last row's ten bytes, so the code can only come from the folder
    // given as reference.
    TCompareThread refFolder(copy, dir.filePath("folder"), nullptr, false, false, true, Buf);
    EXPECT_EQ(runWorker(refFolder), ecNotFound);
    TCompareThread copyFolder(dir.filePath("folder"), ref, nullptr, false, false, true, Buf);
    EXPECT_EQ(runWorker(copyFolder), ecNotFound2);
}

// A batch on the pool: every file its own result; a closed pause gate holds it before the first
// file, a cancel gives every file not compared 128.
TEST(CompareThreads, ABatchComparesEachFileAndHoldsAtPauseAndCancel)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("ref/same"), "0123456789");
    writeFile(dir.filePath("copy/same"), "0123456789");
    writeFile(dir.filePath("ref/other"), "0123456789");
    writeFile(dir.filePath("copy/other"), "0123456788");
    writeFile(dir.filePath("copy/no-ref"), "x");
    writeFile(dir.filePath("ref/short"), "0123456789");
    writeFile(dir.filePath("copy/short"), "012");
    const auto refs = std::make_shared<const TOpenFolder>(dir.filePath("ref"));
    const auto copies = std::make_shared<const TOpenFolder>(dir.filePath("copy"));
    // Builds a new batch for each run over the same two open folders. The order of Add fixes the
    // index of each Result: 0 is "same", 3 is "short".
    const auto batch = [&] {
        auto b = std::make_unique<TCompareBatchThread>(refs, copies, Buf);
        for (const char *name : {"same", "other", "no-ref", "short"})
            b->Add(name, name);
        return b;
    };
    JobPool pool(2);
    auto plain = batch();
    plain->Start(pool);
    ASSERT_TRUE(plain->waitFor(-1));
    const int codes[] = {0, ecDifferent, ecNotFound, ecSizeMismatch};
    for (size_t i = 0; i < plain->size(); ++i)
        EXPECT_EQ(plain->Result(i).Code, codes[i]) << i;
    EXPECT_EQ(plain->Result(0).Size, 10);

    const auto control = std::make_shared<TRunControl>();
    // The gate is closed before Start, so no pool thread can slip through and compare a file
    // first.
    control->SetPaused(true);
    auto held = batch();
    held->setControl(control);
    held->Start(pool);
    // A false result means the 300 ms ran out with the batch unfinished, which shows that the gate
    // holds it.
    EXPECT_FALSE(held->waitFor(300));
    control->SetPaused(false);
    ASSERT_TRUE(held->waitFor(-1));
    EXPECT_EQ(held->Result(1).Code, ecDifferent);

    // The gate is closed again so that nothing is compared before Cancel, and every result must
    // then be the break code. The gate is never reopened: Cancel alone has to let the waiting
    // batch end.
    control->SetPaused(true);
    auto cancelled = batch();
    cancelled->setControl(control);
    cancelled->Start(pool);
    control->Cancel();
    ASSERT_TRUE(cancelled->waitFor(-1));
    for (size_t i = 0; i < cancelled->size(); ++i)
        EXPECT_EQ(cancelled->Result(i).Code, ecUserBreak) << i;
}

// Peak resident memory of this process in KiB (0 where /proc does not tell).
qint64 peakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The line looks like "VmHWM:   5120 kB": dropping the six characters of the label,
        // trimming and taking the first word leaves 5120. This is a high-water mark, so the growth
        // between two readings shows memory that has since been freed as well.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

TEST(CompareThreads, CopyThatUnpacksFarBeyondTheReferenceStaysBounded)
{
    QTemporaryDir dir;
    const QString ref = dir.filePath("small.txt"), copy = dir.filePath("small.txt.gz");
    writeFile(ref, QByteArray(1000, 'x'));
    // A gzip body of 256 MiB of zeros (a few hundred KiB packed) claiming to be the small file.
    constexpr qint64 Unpacked = qint64(256) << 20;
    const QByteArray zeros(1 << 20, '\0');
    QBuffer packed;
    packed.open(QIODevice::WriteOnly);
    packed.write(MakeGzHeader(QStringLiteral("small.txt"), 0, -1));
    quint32 crc = 0;
    {
        // Raw deflate again, since the gzip header and trailer are written by hand around it.
        TZCompressionStream z(&packed, zcFastest, -15);
        // 256 rounds of 1 MiB each; the checksum runs over the unpacked bytes, as the gzip trailer
        // needs it.
        for (qint64 done = 0; done < Unpacked; done += zeros.size()) {
            z.Write(zeros.constData(), zeros.size());
            crc = ZCrc32(crc, zeros.constData(), zeros.size());
        }
        // Finish has to come before the trailer is written, or the end of the deflate data would
        // land behind it.
        z.Finish();
    }
    LEWriter trailer;
    // A gzip trailer is the CRC-32 and then the unpacked size modulo 2^32, both little-endian. 256
    // MiB is 268435456 and fits, so the trailer is consistent and only the reference's 1000 bytes
    // disagree.
    trailer.u32(crc).u32(quint32(Unpacked));
    packed.write(trailer.data());
    writeFile(copy, packed.data());

    // Read after the packed file has been built, so that the cost of making it is not charged to
    // the comparison.
    const qint64 before = peakMemoryKiB();
    TCompareThread t(copy, ref, nullptr, true, false, true, Buf);
    EXPECT_EQ(runWorker(t), 0x3000 | 277);
    if (before > 0) {
        // The limit of 64 MiB is a quarter of the unpacked size, so holding the whole content
        // would exceed it.
        EXPECT_LT(peakMemoryKiB() - before, 64 * 1024) << "the unpacked copy was held in memory";
    }
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

TEST(CompareThreads, CopyKindMustMatchTheEncryptionObject)
{
    QTemporaryDir dir;
    const QString ref = dir.filePath("r.txt"), gz = dir.filePath("r.txt.gz"), gze = dir.filePath("r.txt.gze");
    writeFile(ref, QByteArray(5000, 'x'));
    TEncryption crypt(Password, 1, Buf);
    TWinCopyThread a(ref, gz, nullptr, coCompress, true, Buf);
    ASSERT_EQ(runWorker(a), 0);
    TWinCopyThread b(ref, gze, &crypt, coCompress, true, Buf);
    ASSERT_EQ(runWorker(b), 0);
    // All three mismatches give the same low code, 267: an encryption object for a plain copy,
    // none for an encrypted one, and a wrong password.
    TCompareThread plainWithObject(gz, ref, &crypt, true, false, true, Buf);
    EXPECT_EQ(runWorker(plainWithObject), 0x3000 | 267);
    TCompareThread encryptedWithout(gze, ref, nullptr, true, false, true, Buf);
    EXPECT_EQ(runWorker(encryptedWithout), 0x3000 | 267);
    TEncryption wrong("wrong", 1, Buf);
    TCompareThread wrongPassword(gze, ref, &wrong, true, false, true, Buf);
    EXPECT_EQ(runWorker(wrongPassword), 0x3000 | 267);
}

TEST(CompareThreads, EmptyOptionSetMakesABarePlainCopy)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("s.txt"), dst = dir.filePath("d.txt");
    writeFile(src, "source");
    // The source gets a time far in the past, so a stamp carried over to the copy could not be
    // mistaken for the time of copying.
    ASSERT_EQ(SetFileLastWriteTime(src, FileTimeFromUnix(1000000000, 0), false), 0);
    TWinCopyThread w(src, dst, nullptr, {}, true, Buf);
    EXPECT_EQ(runWorker(w), 0);
    EXPECT_EQ(w.ErrorType(), 0x1000);
    EXPECT_EQ(readFile(dst), "source");
    EXPECT_NE(GetFileLastWriteTime(dst), FileTimeFromUnix(1000000000, 0));

    writeFile(src, "new source");
    TWinCopyThread again(src, dst, nullptr, {}, true, Buf);
    // Without coOverwrite an existing target makes the copy fail with 257, and the old content has
    // to survive.
    EXPECT_EQ(runWorker(again), 0x1000 | 257);
    EXPECT_EQ(readFile(dst), "source");

    TWinCopyThread stamped(src, dst, nullptr, coOverwrite | coTimeStamp, true, Buf);
    EXPECT_EQ(runWorker(stamped), 0);
    EXPECT_EQ(readFile(dst), "new source");
}

// A worker told that nothing is at its target (its owner looked) does not look again; a file
// that appeared at the name since ends as it does for a worker that looks: replaced with
// overwrite, kept without (the copy fails either way).
TEST(CompareThreads, ATargetThatAppearedAfterTheOwnersLookIsTreatedAsByALook)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("s.txt");
    writeFile(src, "source");
    const struct {
        const char *what;
        TCopyOptions options;
    } rows[] = {{"overwrite", coOverwrite | coTimeStamp}, {"no overwrite", coTimeStamp}, {"verified", coOverwrite | coVerify}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Indexed by told: element 0 is the worker that looks for itself, element 1 the one told
        // that nothing is there.
        int codes[2] = {-1, -1};
        QByteArray contents[2];
        for (const bool told : {false, true}) {
            const QString dst = dir.filePath(told ? "told.txt" : "looked.txt");
            // The file is in place before either worker starts, so the statement given to the
            // second one is false on purpose.
            writeFile(dst, "appeared");
            TWinCopyThread w(src, dst, nullptr, row.options, true, Buf);
            w.setTargetMissing(told);
            codes[told] = runWorker(w);
            contents[told] = readFile(dst);
            QFile::remove(dst);
        }
        // Only success or failure has to agree between the two workers, not the exact code.
        EXPECT_EQ(codes[1] == 0, codes[0] == 0) << codes[1] << " " << codes[0];
        EXPECT_EQ(codes[1] == 0, row.options.testFlag(coOverwrite));
        EXPECT_EQ(contents[1], contents[0]);
        EXPECT_EQ(contents[1], row.options.testFlag(coOverwrite) ? QByteArray("source") : QByteArray("appeared"));
        // Nothing there, as told: a plain new copy.
        const QString fresh = dir.filePath("fresh.txt");
        TWinCopyThread w(src, fresh, nullptr, row.options, true, Buf);
        w.setTargetMissing(true);
        EXPECT_EQ(runWorker(w), 0);
        EXPECT_EQ(readFile(fresh), "source");
        QFile::remove(fresh);
    }
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

TEST(CompareThreads, ErrorTypesAndWriteThroughOnVerify)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("s.bin");
    writeFile(src, randomBytes(10000));
    TEncryption crypt(Password, 1, Buf);
    struct Row {
        const char *what;
        TCopyOptions options;
        TEncryption *crypt;
        int type;
    };
    // Zip takes precedence in the type: with compression and encryption added it stays 0x4000. The
    // copy worker's gzip and encryption types, 0x2000 and 0x5000, differ from the 0x3000 and
    // 0x6000 of the compare worker.
    const Row rows[] = {
        {"copy", coOverwrite, nullptr, 0x1000},
        {"gzip", coOverwrite | coCompress, nullptr, 0x2000},
        {"enc", coOverwrite, &crypt, 0x5000},
        {"zip", coOverwrite | coZipCompress, nullptr, 0x4000},
        {"zip aes", coOverwrite | coZipCompress | coCompress, &crypt, 0x4000},
    };
    for (const Row &row : rows) {
        for (bool verify : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (verify ? " verified" : ""));
            // Every run writes to the same name, which is why each row carries coOverwrite.
            WriteModeProbe w(src, dir.filePath("d"), row.crypt, row.options | (verify ? coVerify : TCopyOptions()), true,
                             Buf);
            // The type is fixed by the options alone and can be read before the worker starts.
            EXPECT_EQ(w.ErrorType(), row.type);
            EXPECT_EQ(runWorker(w), 0) << w.SysErrorMsg().toStdString();
            EXPECT_EQ(bool(w.writeMode & FILE_FLAG_WRITE_THROUGH), verify);
        }
    }
}

TEST(CompareThreads, ShellCopyIsAPlainVerifiedCopy)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("s.txt"), dst = dir.filePath("d.txt");
    // 12289 bytes: three full buffers and a last one of a single byte.
    const QByteArray data = randomBytes(3 * Buf + 1, 21);
    writeFile(src, data);
    TEncryption crypt(Password, 1, Buf);
    // Compression and encryption are not for the shell copy.
    TWinCopyThread w(src, dst, &crypt, coCompress | coVerify, true, Buf);
    w.setShellCopy(scmCopy | scmQuiet);
    EXPECT_EQ(runWorker(w), 0) << w.SysErrorMsg().toStdString();
    EXPECT_EQ(readFile(dst), data);
    // Compared as a plain file without the encryption object, which would fail had the copy been
    // packed or encrypted.
    TCompareThread t(dst, src, nullptr, false, false, true, Buf);
    EXPECT_EQ(runWorker(t), 0);
}

// A copy whose time stamp cannot be set is still whole: it is read back all the same, and a
// read-back that fails is the copy's result, never the time stamp's warning.
TEST(CompareThreads, ACopyIsVerifiedEvenWhenItsTimeStampFails)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("s.bin");
    writeFile(src, randomBytes(3 * Buf + 17, 33));
    TEncryption crypt(Password, 1, Buf);
    const struct {
        const char *what;
        TCopyOptions options;
        TEncryption *crypt;
    } rows[] = {
        {"copy", {}, nullptr},
        {"gzip", coCompress, nullptr},
        {"enc", {}, &crypt},
        {"zip", coZipCompress | coCompress, nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // The reads of the data pass alone.
        int dataReads = 0;
        {
            // A run without coVerify counts the reads the data pass needs. The file layer is
            // declared before the worker, so it outlives it.
            FaultInjectingFileIo io;
            TWinCopyThread w(src, dir.filePath(QLatin1String(row.what) + ".unverified"), row.crypt, row.options | coTimeStamp, true, Buf);
            w.setFileIo(io);
            ASSERT_EQ(runWorker(w), 0) << w.SysErrorMsg().toStdString();
            EXPECT_FALSE(w.Verified());
            dataReads = io.calls(FaultInjectingFileIo::Op::Read);
        }
        for (const bool readBackFails : {false, true}) {
            SCOPED_TRACE(readBackFails ? "the read-back fails" : "the read-back works");
            const QString copy = dir.filePath(QLatin1String(row.what) + (readBackFails ? ".bad" : ".good"));
            FaultInjectingFileIo io;
            io.failOn(FaultInjectingFileIo::Op::SetTimes, 1, ERROR_ACCESS_DENIED, true);
            // If the data pass took 5 reads, the sixth is the first of the read-back. Failing that
            // one leaves the writing of the copy undisturbed.
            if (readBackFails)
                io.failOn(FaultInjectingFileIo::Op::Read, dataReads + 1, ERROR_GEN_FAILURE, true);
            TWinCopyThread w(src, copy, row.crypt, row.options | coTimeStamp | coVerify, true, Buf);
            w.setFileIo(io);
            const int code = runWorker(w);
            EXPECT_GT(io.calls(FaultInjectingFileIo::Op::Read), dataReads) << "the copy was read back";
            if (readBackFails) {
                // The failed read-back must outrank the time stamp's warning, and the unproven
                // copy must not stay at its name.
                EXPECT_EQ(code & FileErrorCategoryMask, feError) << code;
                EXPECT_FALSE(w.Verified());
                EXPECT_FALSE(QFile::exists(copy));
            } else {
                // Here the stamp is the only fault, so the code is a warning and the verified copy
                // is kept.
                EXPECT_EQ(code & FileErrorIndexMask, feTimestamp) << code;
                EXPECT_EQ(code & FileErrorCategoryMask, feWarning) << code;
                EXPECT_TRUE(w.Verified());
                EXPECT_TRUE(QFile::exists(copy));
            }
        }
    }
}
