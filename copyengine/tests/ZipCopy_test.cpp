/*
 * Checks single-file zip copies in both directions: writing them, reading their information,
 * restoring them and cleaning up after failures. Copies are made from generated data, then
 * examined byte by byte at fixed local header offsets, by external tools and by the engine's own
 * reader. Worker threads deliver one result code whose high part differs by thread class: 0x2000
 * for the zip writer with verification, 0x3000 for restoring, 0x4000 for the general copy thread.
 * Failing runs must leave neither a target nor a temporary file, so many tests end with a look at
 * the directory.
 */
#include "copyengine/ZipCopy.h"

#include "copyengine/CompareThreads.h"
#include "copyengine/ZipFormat.h"
#include "copyengine/tests/CopyTestSupport.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/files/FileUtils.h"
#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace kv;
using namespace kvtest;

namespace {

// Small on purpose of scale: a source of 40 such buffers keeps a worker busy for many rounds while
// the test stays quick.
constexpr int ZipCopyBuf = 4096;
const QByteArray ZipCopyPassword = "zip copy password";

// Repeats a 31-byte phrase and cuts the surplus: 5000 bytes take 162 phrases, 5022 bytes, less 22.
// The repetition makes the result deflate well; size 0 gives an empty array.
QByteArray textData(qsizetype size)
{
    QByteArray text;
    while (text.size() < size)
        text += "zip copies hold one file each; ";
    return text.left(size);
}

// Zip numbers are little-endian and may lie at odd addresses, which qFromLittleEndian reads
// correctly from a raw pointer. The caller must make sure that two bytes exist at the offset.
quint16 u16At(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

// Same rules with four bytes: 50 4B 03 04 at the start of a zip reads as 0x04034B50.
quint32 u32At(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

// Writes a zip copy, damages it, then verifies it.
class DamagedZipVerify : public TGZipThread
{
public:
    using TGZipThread::TGZipThread;

protected:
    // Runs the normal steps of a copy, each only if the one before returned 0, and slips the
    // damage in between FinishCopy and VerifyZipFile. Earlier there would be no finished file to
    // damage, later nobody would look. After any failure the streams are released before EndCopy
    // reports the code.
    void Execute() override
    {
        int code = OpenStreams();
        if (!code)
            code = ZipFile(true);
        if (!code)
            code = FinishCopy(false, false, false);
        if (!code) {
            {
                // A handle of its own in an inner block: its destructor flushes and closes the
                // file, so the changed byte is on file before verification reads it.
                QFile f(destDataName());
                if (f.open(QIODevice::ReadWrite)) {
                    // One third into what follows the first 38 bytes, well away from the header in
                    // front and the directory at the end. A file of 30038 bytes is hit at 38 +
                    // 10000 = 10038.
                    const qint64 at = 30 + 8 + (f.size() - 30 - 8) / 3;  // inside the data
                    f.seek(at);
                    char c = 0;
                    f.getChar(&c);
                    // Reading the byte moved the position on by one, so it must be set back or the
                    // neighbour would be overwritten.
                    f.seek(at);
                    // Flipping one bit with XOR changes the byte whatever its value was.
                    f.putChar(char(c ^ 0x08));
                }
            }
            code = VerifyZipFile();
        }
        if (code)
            ReleaseStreams();
        EndCopy(code);
    }
};

} // namespace

TEST(ZipCopy, PlainCopiesPassUnzipAndCarryTheirFields)
{
    if (!haveTool("unzip") || !haveTool("zipinfo"))
        KV_SKIP_WITHOUT_PEER("unzip missing");
    QTemporaryDir dir;
    struct Row {
        const char *what;
        qsizetype size;
        TCopyOptions options;
        quint16 method;
        quint16 flags;
        const char *zipinfoMethod;
    };
    // An empty source is stored even when compression is asked for, so the third row expects
    // method 0 and the flags of a stored copy. Bit 0x0002 belongs to deflate's level and appears
    // only in the first row.
    const Row rows[] = {
        {"deflated", 50000, coCompress, 8, 0x0082, "compression method:                             deflated"},
        {"stored", 5000, {}, 0, 0x0080, "compression method:                             none (stored)"},
        {"empty deflated", 0, coCompress, 0, 0x0080, "compression method:                             none (stored)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QString src = dir.filePath("data.txt"), zip = dir.filePath("data.txt.zip");
        QFile::remove(zip);
        const QByteArray data = textData(row.size);
        writeFile(src, data);
        ASSERT_EQ(makeZipCopy(src, zip, row.options), 0);

        const QByteArray z = readFile(zip);
        EXPECT_EQ(u32At(z, 0), 0x04034B50u);
        // The version is stored times ten: 20 is the 2.0 that zipinfo prints below.
        EXPECT_EQ(u16At(z, 4), 20);
        EXPECT_EQ(u16At(z, 6), row.flags);
        EXPECT_EQ(u16At(z, 8), row.method);
        // The local header itself must hold the CRC, although it is written before the data; the
        // copy goes back and fills it in. For the empty row the CRC is 0.
        EXPECT_EQ(u32At(z, 14), ZCrc32(0, data.constData(), data.size()));
        EXPECT_EQ(u32At(z, 22), quint32(row.size));
        EXPECT_EQ(u16At(z, 28), 0);  // no extra field without zip64 or AES

        EXPECT_EQ(runTool("unzip", {"-t", zip}).exitCode, 0);
        const ToolResult out = runTool("unzip", {"-p", zip});
        EXPECT_TRUE(out.out == data);
        const ToolResult info = runTool("zipinfo", {"-v", zip});
        EXPECT_EQ(info.exitCode, 0);
        const QString text = QString::fromLocal8Bit(info.out);
        EXPECT_TRUE(text.contains(row.zipinfoMethod)) << info.out.toStdString();
        EXPECT_TRUE(text.contains("minimum software version required to extract:   2.0"));
        EXPECT_TRUE(text.contains(QStringLiteral("uncompressed size:                              %1 bytes").arg(row.size)));
        EXPECT_TRUE(text.contains("offset of local header from start of archive:   0"));

        TGzFileInfo gi;
        EXPECT_EQ(GetZipFileInfo(zip, gi), 0);
        EXPECT_EQ(gi.Filename, "data.txt");
        EXPECT_EQ(gi.USize, row.size);
        EXPECT_FALSE(gi.Encrypted);
        // IsZipCopy takes the name without the .zip ending, here data.txt for data.txt.zip.
        EXPECT_TRUE(IsZipCopy(src));
    }
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

TEST(ZipCopy, NamesInOemOrUtf8)
{
    if (!haveTool("unzip"))
        KV_SKIP_WITHOUT_PEER("unzip missing");
    QTemporaryDir dir;
    struct Row {
        QString name;
        QByteArray stored;
        bool utf8;
    };
    // The first literal is split in two because a hex escape takes every hex digit that follows:
    // without the break, the b and e of the name would become part of the escape.
    const Row rows[] = {
        {QString::fromUtf8("Übersicht.txt"), "\x9A" "bersicht.txt", false},
        {QString::fromUtf8("Preis in €.txt"), "Preis in \xE2\x82\xAC.txt", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        const QString src = dir.filePath(row.name), zip = dir.filePath("n.zip");
        QFile::remove(zip);
        writeFile(src, "contents");
        ASSERT_EQ(makeZipCopy(src, zip, coCompress), 0);
        const QByteArray z = readFile(zip);
        // Bit 11 of the flags says that the name is UTF-8. It must stay clear for the code page
        // 437 name, or readers would decode the byte 0x9A wrongly.
        EXPECT_EQ(bool(u16At(z, 6) & 0x0800), row.utf8);
        EXPECT_EQ(z.mid(30, u16At(z, 26)), row.stored);
        EXPECT_EQ(runTool("unzip", {"-t", zip}).exitCode, 0);
        TGzFileInfo gi;
        EXPECT_EQ(GetZipFileInfo(zip, gi), 0);
        // The reader has to return the same Unicode name from either form of storage.
        EXPECT_EQ(gi.Filename, row.name);
    }
}

TEST(ZipCopy, AesCopiesPass7zip)
{
    if (!haveTool("7zz"))
        KV_SKIP_WITHOUT_PEER("7zz missing");
    QTemporaryDir dir;
    struct Row {
        qsizetype size;
        int mode;
        quint16 aesVersion;
        quint16 actualMethod;
    };
    // The AE version changes between 19 and 20 bytes: below 20 the copy is AE-2 with a zero CRC,
    // from 20 on AE-1 with the real one. No compression option is passed, yet data that isn't
    // empty is deflated before encryption.
    const Row rows[] = {{0, 3, 2, 0}, {19, 1, 2, 8}, {20, 2, 1, 8}, {70000, 3, 1, 8}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.size);
        const QString src = dir.filePath("secret.txt"), zip = dir.filePath("secret.zip");
        QFile::remove(zip);
        const QByteArray data = textData(row.size);
        writeFile(src, data);
        TEncryption crypt(ZipCopyPassword, row.mode, ZipCopyBuf);
        ASSERT_EQ(makeZipCopy(src, zip, {}, &crypt), 0);

        const QByteArray z = readFile(zip);
        EXPECT_EQ(u16At(z, 4), 51);
        EXPECT_EQ(u16At(z, 6), 0x0081);
        // 99 merely announces AES; the method that was really used stands in the AES block.
        EXPECT_EQ(u16At(z, 8), 99);
        EXPECT_EQ(u32At(z, 14), row.aesVersion == 2 ? 0u : ZCrc32(0, data.constData(), data.size()));
        // The extra field follows the 30 fixed bytes and the name: secret.txt has 10 bytes, so it
        // starts at 40.
        const qsizetype extra = 30 + u16At(z, 26);
        // 4 bytes of id and size plus 7 of data. A fatal check, because the reads below rely on
        // the block being there: version at 4, strength at 8, method at 9.
        ASSERT_EQ(u16At(z, 28), 11);
        EXPECT_EQ(u16At(z, extra), 0x9901);
        EXPECT_EQ(u16At(z, extra + 4), row.aesVersion);
        EXPECT_EQ(quint8(z[extra + 8]), row.mode);
        EXPECT_EQ(u16At(z, extra + 9), row.actualMethod);

        EXPECT_EQ(runTool("7zz", {"t", "-p" + QString::fromLatin1(ZipCopyPassword), zip}).exitCode, 0);
        const ToolResult out = runTool("7zz", {"x", "-so", "-p" + QString::fromLatin1(ZipCopyPassword), zip});
        EXPECT_TRUE(out.out == data);
        // A wrong password has to fail, which shows that the success above really depended on the
        // key.
        EXPECT_NE(runTool("7zz", {"t", "-pwrong", zip}).exitCode, 0);

        TGzFileInfo gi;
        EXPECT_EQ(GetZipFileInfo(zip, gi), 0);
        EXPECT_TRUE(gi.Encrypted);
        EXPECT_EQ(gi.EncMode, row.mode);
    }
}

TEST(ZipCopy, RestoresCopiesWithTheZipFilesTimes)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("r.txt");
    const QByteArray data = textData(30000) + randomBytes(3000);
    writeFile(src, data);
    TEncryption crypt(ZipCopyPassword, 2, ZipCopyBuf);
    struct Row {
        const char *what;
        TCopyOptions options;
        TEncryption *crypt;
    };
    const Row rows[] = {{"deflated", coCompress, nullptr}, {"stored", {}, nullptr}, {"aes", {}, &crypt}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QString zip = dir.filePath("r.zip"), back = dir.filePath("r.back");
        QFile::remove(zip);
        QFile::remove(back);
        ASSERT_EQ(makeZipCopy(src, zip, row.options, row.crypt), 0);
        // Gives the zip file a time of its own, different from the source's. The restored file
        // must then carry this time, so one taken from the source or from the entry's stamp would
        // be noticed.
        ASSERT_EQ(SetFileLastWriteTime(zip, FileTimeFromUnix(1300000000, 0), false), 0);
        TUnZipThread r(zip, back, row.crypt, true, ZipCopyBuf);
        EXPECT_EQ(runWorker(r), 0) << r.SysErrorMsg().toStdString();
        EXPECT_EQ(readFile(back), data);
        EXPECT_EQ(GetFileLastWriteTime(back), FileTimeFromUnix(1300000000, 0));
    }
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

TEST(ZipCopy, RestoresZipsOfOtherTools)
{
    if (!haveTool("zip") || !haveTool("7zz"))
        KV_SKIP_WITHOUT_PEER("zip or 7zz missing");
    QTemporaryDir dir;
    const QString src = dir.filePath("other.txt");
    const QByteArray data = textData(40000);
    writeFile(src, data);
    struct Row {
        const char *what;
        QString program;
        QStringList args;
        bool aes;
    };
    const Row rows[] = {
        {"zip, deflated", "zip", {"-j", "-q", "o.zip", src}, false},
        {"7-Zip AES, deflated", "7zz", {"a", "-tzip", "-mem=AES256", "-p" + QString::fromLatin1(ZipCopyPassword), "o.zip", src}, true},
        // The AES block says "stored": the data must not be inflated.
        {"7-Zip AES, stored", "7zz", {"a", "-tzip", "-mx0", "-mem=AES128", "-p" + QString::fromLatin1(ZipCopyPassword), "o.zip", src}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QString zip = dir.filePath("o.zip"), back = dir.filePath("o.back");
        QFile::remove(zip);
        QFile::remove(back);
        QStringList args = row.args;
        // The pattern is anchored at both ends, so just the argument that is exactly o.zip becomes
        // the full path; the switches and the source path stay as they are.
        args.replaceInStrings(QRegularExpression("^o\\.zip$"), zip);
        ASSERT_EQ(runTool(row.program, args).exitCode, 0);
        // The object is made for strength 1, while one of the archives uses AES-256. Restoring
        // works only if the strength is taken from the archive's AES block.
        TEncryption crypt(ZipCopyPassword, 1, ZipCopyBuf);
        TUnZipThread r(zip, back, row.aes ? &crypt : nullptr, true, ZipCopyBuf);
        EXPECT_EQ(runWorker(r), 0) << r.SysErrorMsg().toStdString();
        EXPECT_EQ(readFile(back), data);
        TGzFileInfo gi;
        EXPECT_EQ(GetZipFileInfo(zip, gi), 1);  // not marked as ours
    }
}

TEST(ZipCopy, BadInputGivesItsCodeAndNoTarget)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("b.txt");
    const QByteArray data = textData(20000) + randomBytes(5000, 4);
    writeFile(src, data);
    TEncryption crypt(ZipCopyPassword, 3, ZipCopyBuf);
    ASSERT_EQ(makeZipCopy(src, dir.filePath("plain.zip"), {}), 0);
    ASSERT_EQ(makeZipCopy(src, dir.filePath("deflated.zip"), coCompress), 0);
    ASSERT_EQ(makeZipCopy(src, dir.filePath("aes.zip"), {}, &crypt), 0);
    // Changes one bit in the middle of a copy held in memory, so the archive on disk stays intact
    // for the other rows. The middle falls into the entry's data, as 5000 bytes of the source are
    // random and don't shrink.
    auto flipped = [&](const QString &name) {
        QByteArray b = readFile(dir.filePath(name));
        b[b.size() / 2] = char(b[b.size() / 2] ^ 0x04);
        return b;
    };
    TEncryption wrong("wrong", 3, ZipCopyBuf);
    struct Row {
        const char *what;
        QByteArray bytes;
        TEncryption *crypt;
        int code;
    };
    // Code 8 means no zip at all, 260 damaged or incomplete data, 267 an AES entry that couldn't
    // be authenticated. A missing encryption object counts as 267 too. The truncated file keeps
    // its local header, so it is recognised as a zip and fails with 260 rather than 8.
    const Row rows[] = {
        {"no zip", "this is no zip file at all, just text", nullptr, 0x3000 | 8},
        {"flipped stored byte", flipped("plain.zip"), nullptr, 0x3000 | 260},
        {"flipped deflated byte", flipped("deflated.zip"), nullptr, 0x3000 | 260},
        {"flipped AES byte", flipped("aes.zip"), &crypt, 0x3000 | 267},
        {"wrong password", readFile(dir.filePath("aes.zip")), &wrong, 0x3000 | 267},
        {"AES without encryption object", readFile(dir.filePath("aes.zip")), nullptr, 0x3000 | 267},
        {"truncated", readFile(dir.filePath("plain.zip")).left(3000), nullptr, 0x3000 | 260},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QString in = dir.filePath("in.zip"), out = dir.filePath("out.txt");
        writeFile(in, row.bytes);
        // Clears what an earlier row may have left, so that the check below speaks for this run
        // alone.
        QFile::remove(out);
        TUnZipThread r(in, out, row.crypt, true, ZipCopyBuf);
        EXPECT_EQ(runWorker(r), row.code);
        EXPECT_FALSE(QFile::exists(out));
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
}

TEST(ZipCopy, InformationOfOtherFiles)
{
    if (!haveTool("zip"))
        KV_SKIP_WITHOUT_PEER("zip missing");
    QTemporaryDir dir;
    writeFile(dir.filePath("a.txt"), "a");
    writeFile(dir.filePath("b.txt"), "b");
    ASSERT_EQ(runTool("zip", {"-j", "-q", dir.filePath("two.zip"), dir.filePath("a.txt"), dir.filePath("b.txt")}).exitCode, 0);
    // With -z the tool reads the archive comment from standard input, up to a line with a single
    // dot.
    ASSERT_EQ(runTool("zip", {"-j", "-q", "-z", dir.filePath("comment.zip"), dir.filePath("a.txt")}, "a comment\n.\n").exitCode, 0);
    writeFile(dir.filePath("text.zip"), "not a zip");
    struct Row {
        const char *name;
        int result;
    };
    // Result 1 is a proper zip that isn't one of our copies; 2 covers an archive with a comment, a
    // file that is no zip and a missing file.
    const Row rows[] = {{"two.zip", 1}, {"comment.zip", 2}, {"text.zip", 2}, {"missing.zip", 2}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TGzFileInfo info;
        EXPECT_EQ(GetZipFileInfo(dir.filePath(row.name), info), row.result);
    }
    EXPECT_FALSE(IsZipCopy(dir.filePath("two")));
}

TEST(ZipCopy, VerificationFindsADamagedCopy)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("v.txt"), zip = dir.filePath("v.zip");
    writeFile(src, textData(20000) + randomBytes(20000, 8));
    TEncryption crypt(ZipCopyPassword, 1, ZipCopyBuf);
    // The cast gives both list elements the same type; a bare nullptr beside a pointer would keep
    // the loop's list type from being deduced.
    for (TEncryption *c : {static_cast<TEncryption *>(nullptr), &crypt}) {
        SCOPED_TRACE(c ? "aes" : "plain");
        DamagedZipVerify w(src, zip, c, true, ZipCopyBuf);
        // 268 is the verification's own code. The file was complete when it was damaged, and it
        // must still be removed.
        EXPECT_EQ(runWorker(w), 0x2000 | 268);
        EXPECT_FALSE(QFile::exists(zip));
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
}

TEST(ZipCopy, WriteFailuresAndCancelLeaveNoTarget)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("w.txt"), zip = dir.filePath("w.zip");
    writeFile(src, randomBytes(40 * ZipCopyBuf, 6));
    struct Row {
        const char *what;
        FaultInjectingFileIo::Op op;
        int nth;
        int error;
        int code;
    };
    // The first write is the local header and the second the first data. The same disk error gives
    // 5 for the header but 263 for the data.
    const Row rows[] = {
        {"local header", FaultInjectingFileIo::Op::Write, 1, ERROR_DISK_FULL, 0x4000 | 5},
        {"data on a full disk", FaultInjectingFileIo::Op::Write, 2, ERROR_DISK_FULL, 0x4000 | 263},
        // Source, temporary file, then the second handle that fills in CRC and sizes.
        {"CRC and sizes", FaultInjectingFileIo::Op::Open, 3, ERROR_ACCESS_DENIED, 0x4000 | 5},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Declared before the worker that uses it, so it is destroyed after it.
        FaultInjectingFileIo io;
        io.failOn(row.op, row.nth, row.error, true);
        TWinCopyThread w(src, zip, nullptr, coZipCompress, true, ZipCopyBuf);
        w.setFileIo(io);
        EXPECT_EQ(runWorker(w), row.code);
        EXPECT_FALSE(QFile::exists(zip));
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
    TWinCopyThread w(src, zip, nullptr, coZipCompress | coCompress, true, ZipCopyBuf);
    int reports = 0;
    w.setOnProgress([&](TFileAction, qint64 count, bool) {
        // Reports without bytes are skipped by the short circuit and don't count. Comparing with
        // exactly 5 cancels once, in the middle of a source of 40 buffers.
        if (count > 0 && ++reports == 5)
            w.CancelThread();
    });
    EXPECT_EQ(runWorker(w), 0x4000 | 128);
    EXPECT_FALSE(QFile::exists(zip));
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}
