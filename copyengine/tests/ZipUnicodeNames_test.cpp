// Entry names as Info-ZIP's unzip and 7-Zip see them: every name that is not plain ASCII, stored
// as UTF-8 (flag bit 11) or in code page 437, carries an Info-ZIP Unicode Path block (0x7075),
// in one-entry zip copies and archives alike; ASCII names and encrypted names carry none.
#include "copyengine/CompareThreads.h"
#include "copyengine/ZLibEx.h"
#include "copyengine/ZipCopy.h"
#include "copyengine/ZipFormat.h"
#include "copyengine/ZipRead.h"
#include "copyengine/ZipWrite.h"
#include "copyengine/tests/CopyTestSupport.h"
#include "foundation/crypto/AesLib.h"
#include "platform/NativeNames.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kv;
using namespace kvtest;

namespace {

// The euro sign is missing from code page 437, so Euro has to be stored as UTF-8 with flag bit 11.
// Ü is there as byte 0x9A, so Oem goes in without the flag. The two names cover both ways of
// storing a name.
const QString Euro = QString::fromUtf8("Preis in €.txt");
const QString Oem = QString::fromUtf8("Übersicht.txt");
const QByteArray EuroUtf8 = "Preis in \xE2\x82\xAC.txt";
constexpr quint32 EuroCrc = 0x4F463CD7; // CRC-32 of EuroUtf8 (Python's zlib.crc32)

// One entry as both of its headers describe it. The name is kept as the raw stored bytes, because
// the Unicode Path CRC is taken over those; the high byte of madeBy is the host system.
struct EntryRecords {
    QByteArray name;
    quint16 flags = 0;
    quint16 madeBy = 0;
    QList<ZipExtraBlock> local, central;
};

// Gives the data of the first block with this id, without its id and length. An absent block and
// one without data both come back empty, so questions of presence go to blockIds.
QByteArray blockData(const QList<ZipExtraBlock> &blocks, quint16 id)
{
    for (const ZipExtraBlock &b : blocks)
        if (b.id == id)
            return b.data;
    return {};
}

QSet<quint16> blockIds(const QList<ZipExtraBlock> &blocks)
{
    QSet<quint16> ids;
    for (const ZipExtraBlock &b : blocks)
        ids.insert(b.id);
    return ids;
}

// Walks the central directory of an archive in one file without comment and reads each
// entry's local header too.
QList<EntryRecords> records(const QString &zip)
{
    // The end record is taken to be the last 22 bytes, which holds only without an archive
    // comment. Its 16-bit count and 32-bit offset are used as they stand, so the walk is for
    // archives that need no zip64 end record.
    const QByteArray z = readFile(zip);
    QList<EntryRecords> out;
    const auto end = TEndOfCentralDir::read(z.right(TEndOfCentralDir::Size));
    // The ASSERT macros return without a value and need a void function. This helper has a result,
    // hence EXPECT and an early return with the entries read so far; callers then stop at their
    // own size check.
    EXPECT_TRUE(end.has_value());
    if (!end)
        return out;
    qsizetype at = end->directoryOffset;
    for (int i = 0; i < end->totalEntries; ++i) {
        qsizetype size = 0;
        const auto c = TCentralDirHeader::read(z.mid(at), &size);
        EXPECT_TRUE(c.has_value());
        if (!c)
            break;
        // Records vary in length with the name and the extra field, so the next one starts where
        // read says this one ended.
        at += size;
        const auto l = TLocalFileHeader::read(z.mid(c->localHeaderOffset));
        EXPECT_TRUE(l.has_value());
        if (!l)
            break;
        EXPECT_EQ(l->name, c->name);
        EXPECT_EQ(l->flags, c->flags);
        out.append({c->name, c->flags, c->versionMadeBy, ParseZipExtra(l->extra), ParseZipExtra(c->extra)});
    }
    return out;
}

// Checks both headers of an entry: a name that is not ASCII carries exactly one Unicode Path
// block with version 1, the CRC of the stored name and the name in UTF-8; others carry none.
void expectUnicodePath(const EntryRecords &e)
{
    EXPECT_EQ(e.madeBy >> 8, 0) << "host stays MS-DOS";
    // Plain char may be signed: without the cast byte 0x9A would be -102 and pass as ASCII.
    const bool ascii = std::all_of(e.name.begin(), e.name.end(), [](char c) { return uchar(c) < 0x80; });
    // Decoding by the flags gives the same text from either form. For Oem the stored 0x9A becomes
    // Ü and then C3 9C, so 13 stored bytes turn into 14 bytes of UTF-8 and the block data has 5 +
    // 14 = 19.
    const QByteArray utf8 = DecodeZipName(e.name, e.flags).toUtf8();
    for (const auto *blocks : {&e.local, &e.central}) {
        const QByteArray data = blockData(*blocks, ZipExtraUnicodePath);
        // With encrypted names the header holds a placeholder, and a block with the real name
        // beside it would give that name away.
        if (ascii || (e.flags & ZipFlagEncryptedName)) {
            EXPECT_FALSE(blockIds(*blocks).contains(ZipExtraUnicodePath));
            continue;
        }
        // Version byte, four bytes of CRC, then the name. On a wrong length ASSERT leaves the
        // function, so the reads below do not run on a short block.
        ASSERT_EQ(data.size(), 5 + utf8.size());
        LEReader r(data);
        EXPECT_EQ(r.u8(), 1);
        // The CRC covers the name as stored, not the UTF-8 in the block. A reader compares it with
        // the header's name to see whether the block still belongs there after a rename by a tool
        // that does not know the block.
        EXPECT_EQ(r.u32(), ZCrc32(0, e.name.constData(), e.name.size()));
        EXPECT_EQ(r.bytes(utf8.size()), utf8);
    }
}

// After sh -c the first argument behind the script is $0, so the path reaches unzip without being
// quoted into the script text. -Z1 prints one bare name per line.
QString unzipList(const QString &zip)
{
    const ToolResult r = runTool("sh", {"-c", "LC_ALL=C.UTF-8 unzip -Z1 \"$0\"", zip});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return QString::fromUtf8(r.out);
}

QString sevenZipList(const QString &zip)
{
    const ToolResult r = runTool("sh", {"-c", "LC_ALL=C.UTF-8 7zz l -slt \"$0\"", zip});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData();
    return QString::fromUtf8(r.out);
}

// Runs an extracting command line ($0 the archive, $1 the folder) in a UTF-8 locale; the
// extracted names as the file system has them.
QStringList extractedNames(const QString &command, const QString &zip, const QString &outDir)
{
    // The command is pasted in as shell text and must quote $0 and $1 itself, so that a path with
    // spaces stays one argument.
    const ToolResult r = runTool("sh", {"-c", "LC_ALL=C.UTF-8 " + command, zip, outDir});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    QStringList names;
    // find runs inside the folder and prints "./sub/name"; mid(2) below drops the "./" so that the
    // results compare with entry names.
    const QByteArray find = runTool("sh", {"-c", "cd \"$0\" && find . -type f | sort", outDir}).out;
    for (const QByteArray &line : find.split('\n'))
        if (!line.isEmpty())
            names << QString::fromUtf8(line.mid(2));
    return names;
}

QStringList unzipExtract(const QString &zip, const QString &outDir)
{
    return extractedNames("unzip -q \"$0\" -d \"$1\"", zip, outDir);
}

QStringList sevenZipExtract(const QString &zip, const QString &outDir)
{
    return extractedNames("7zz x -bd -y -o\"$1\" \"$0\" >/dev/null", zip, outDir);
}

// The content of the file named by the bytes Path (QFile cannot name every Linux file).
QByteArray readByName(const QByteArray &path)
{
    // A file that cannot be opened gives empty data, like an empty file. The callers compare with
    // content that is not empty, so a missing file still fails the test.
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return {};
    QByteArray data;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        data.append(buffer, n);
    ::close(fd);
    return data;
}

bool haveTools()
{
    return haveTool("unzip") && haveTool("7zz");
}

} // namespace

TEST(ZipUnicodePath, BlockBytesAndLimits)
{
    // Id 0x7075 and the length, both little-endian, then version 1. The length 0x15 is 21: 5 bytes
    // before the name and the 16 of EuroUtf8. The count 5 is passed because the literal contains a
    // zero byte.
    const QByteArray euroBlock = QByteArray("\x75\x70\x15\x00\x01", 5) + LEWriter().u32(EuroCrc).data() + EuroUtf8;
    // The longest name whose block still fits: not ASCII, so it gets one.
    const QByteArray longName = QByteArray(0xFFFF - 11, 'a') + "\xC3\xA4";
    // The literal is split after \x9A because the b and e that follow are hex digits and would be
    // read into the escape.
    const QByteArray oemStored = "\x9A" "bersicht.txt", oemUtf8 = Oem.toUtf8();
    const QByteArray oemBlock = MakeZipExtra(ZipExtraUnicodePath, "\x01" + LEWriter().u32(ZCrc32(0, oemStored.constData(), oemStored.size())).data() + oemUtf8);
    struct Row {
        const char *what;
        QByteArray name;
        quint16 flags;
        // Bytes of the entry's extra field that other blocks already take up.
        qsizetype used;
        QByteArray expected;
    };
    // 31 is a local zip64 block of 20 bytes and an AES block of 11. longName has 65526 bytes, so
    // its block takes 4 + 5 + 65526 = 65535, all that the 16-bit length of an extra field allows;
    // with one byte used before it the result is no block, not a cut one.
    const Row rows[] = {
        {"UTF-8 name", EuroUtf8, ZipFlagUtf8, 0, euroBlock},
        {"beside zip64 and AES", EuroUtf8, ZipFlagUtf8 | ZipFlagEncrypted, 31, euroBlock},
        {"code page 437 name", oemStored, 0, 0, oemBlock},
        {"ASCII name", "plain.txt", 0, 0, {}},
        {"encrypted name", "00000001", ZipFlagUtf8 | ZipFlagEncryptedName, 0, {}},
        {"block fills the field", longName, ZipFlagUtf8, 0, MakeZipExtra(0x7075, "\x01" + LEWriter().u32(ZCrc32(0, longName.constData(), longName.size())).data() + longName)},
        {"one byte too many", longName, ZipFlagUtf8, 1, {}},
        {"empty name", {}, ZipFlagUtf8, 0, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QByteArray block = UnicodePathExtra(row.name, row.flags, row.used);
        EXPECT_EQ(block, row.expected);
        EXPECT_LE(row.used + block.size(), 0xFFFF);
    }
}

TEST(ZipUnicodePath, EncryptedNameFillerIsPrintableAndRandom)
{
    // The plaintext is a 16-bit length, the name and filler up to 33 bytes, here 2 + 2 + 29. The
    // filler hides how long a short name is; the length lets the parser drop it again. A name of
    // 40 bytes passes 33 by itself and gets none.
    const QByteArray a = MakeEncryptedNamePlaintext("ab"), b = MakeEncryptedNamePlaintext("ab");
    ASSERT_EQ(a.size(), 33);
    EXPECT_EQ(a.left(4), QByteArray("\x02\x00" "ab", 4));
    for (char c : a.mid(4)) {
        // 0x21 to 0x60 are 64 characters, six bits each: 29 of them give the 174 bits named below.
        EXPECT_GE(uchar(c), 0x21);
        EXPECT_LE(uchar(c), 0x60);
    }
    EXPECT_NE(a.mid(4), b.mid(4)); // 29 random characters: equal only by a 2^-174 chance
    EXPECT_EQ(ParseEncryptedNamePlaintext(a), QByteArray("ab"));
    const QByteArray longName(40, 'n');
    EXPECT_EQ(MakeEncryptedNamePlaintext(longName).size(), 42);
}

TEST(ZipUnicodePath, ZipCopiesShowUtf8NamesToUnzip)
{
    if (!haveTools())
        KV_SKIP_WITHOUT_PEER("unzip or 7zz missing");
    QTemporaryDir dir;
    struct Row {
        QString name;
        bool aes;
    };
    const Row rows[] = {{Euro, false}, {Euro, true}, {Oem, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE((row.name + (row.aes ? " AES" : "")).toStdString());
        const QString src = dir.filePath(row.name), zip = dir.filePath("copy.zip"), out = dir.filePath("out");
        // The rows share copy.zip and out; both are cleared first, so that no check passes on what
        // the row before left.
        QFile::remove(zip);
        runTool("rm", {"-rf", out});
        const QByteArray data = QByteArray("one entry\n").repeated(300);
        writeFile(src, data);
        TEncryption crypt("PW", 3, 4096);
        TWinCopyThread w(src, zip, row.aes ? &crypt : nullptr, coCompress | coZipCompress, true, 4096);
        w.Start();
        ASSERT_TRUE(w.waitFor(60000));
        ASSERT_EQ(w.ErrorCode(), 0) << w.SysErrorMsg().toStdString();

        const QList<EntryRecords> entries = records(zip);
        ASSERT_EQ(entries.size(), 1);
        expectUnicodePath(entries[0]);
        EXPECT_EQ(blockIds(entries[0].local).contains(ZipExtraAes), row.aes);
        EXPECT_EQ(blockIds(entries[0].central).contains(ZipExtraAes), row.aes);
        TGzFileInfo gi;
        EXPECT_EQ(GetZipFileInfo(zip, gi), 0);
        EXPECT_EQ(gi.Filename, row.name);

        EXPECT_EQ(unzipList(zip).trimmed(), row.name);
        EXPECT_TRUE(sevenZipList(zip).contains("Path = " + row.name));
        // Info-ZIP's unzip cannot decrypt AES entries, so 7-Zip alone tests that row. The listings
        // above need no password, as the name stands in the clear.
        if (row.aes) {
            EXPECT_EQ(runTool("7zz", {"t", "-pPW", zip}).exitCode, 0);
        } else {
            EXPECT_EQ(runTool("unzip", {"-t", zip}).exitCode, 0);
            EXPECT_EQ(runTool("7zz", {"t", zip}).exitCode, 0);
            EXPECT_EQ(unzipExtract(zip, out), QStringList{row.name});
            EXPECT_EQ(readFile(out + "/" + row.name), data);
            // unzip's files go before 7-Zip extracts into the same folder, or the second listing
            // would show names the first tool wrote.
            runTool("rm", {"-rf", out});
            EXPECT_EQ(sevenZipExtract(zip, out), QStringList{row.name});
            EXPECT_EQ(readFile(out + "/" + row.name), data);
        }
    }
}

TEST(ZipUnicodePath, ArchivesShowUtf8NamesToUnzip)
{
    if (!haveTools())
        KV_SKIP_WITHOUT_PEER("unzip or 7zz missing");
    QTemporaryDir dir;
    const QString src = dir.filePath("src");
    const QByteArray euroData = QByteArray("euro\n").repeated(100), oemData = "oem", pipeData = "piped € data";
    writeFile(src + "/" + Euro, euroData);
    writeFile(src + "/sub/" + Oem, oemData);
    const QStringList expected = {Euro, QString::fromUtf8("sub/€ piped.txt"), "sub/" + Oem};
    struct Row {
        const char *what;
        QByteArray password;
        bool encryptNames;
    };
    const Row rows[] = {{"plain", {}, false}, {"AES", "PW", false}, {"AES, encrypted names", "PW", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QString zip = dir.filePath("a.zip"), out = dir.filePath("out");
        QFile::remove(zip);
        runTool("rm", {"-rf", out});
        {
            TZipWrite w(zip, src, row.password, 3, 0);
            w.SetEncryptNames(row.encryptNames);
            w.AddFile(src + "/" + Euro, true);
            w.AddDir(src + "/sub");
            // A source of unknown length: the local header starts with a zip64 block.
            w.AddStream(std::make_unique<SequentialDevice>(pipeData), expected[1], true);
            w.AddFile(src + "/sub/" + Oem, false);
            w.WriteDirectory();
            w.Verify();
        }

        const QList<EntryRecords> entries = records(zip);
        // Three files and the folder, in the order they were added: 0 is Euro, 1 the folder, 2 the
        // piped entry, 3 Oem. The indexes below rest on this.
        ASSERT_EQ(entries.size(), 4);
        for (const EntryRecords &e : entries) {
            SCOPED_TRACE(e.name.constData());
            expectUnicodePath(e);
            if (e.flags & ZipFlagEncrypted) {
                EXPECT_TRUE(blockIds(e.local).contains(ZipExtraAes));
                EXPECT_TRUE(blockIds(e.central).contains(ZipExtraAes));
            }
            EXPECT_EQ(blockIds(e.local).contains(ZipExtraEncryptedName), row.encryptNames);
        }
        EXPECT_TRUE(blockIds(entries[2].local).contains(ZipExtraZip64));
        // Bit 11 is expected with encrypted names too, where the header holds an ASCII
        // placeholder: it then tells how the decrypted name is to be read.
        EXPECT_EQ(bool(entries[0].flags & ZipFlagUtf8), true);
        EXPECT_EQ(bool(entries[3].flags & ZipFlagUtf8), false);
        if (row.encryptNames) {
            const QByteArray z = readFile(zip);
            // The search texts are the ASCII parts of the names, so a match would show in either
            // encoding. "piped" also occurs in that entry's data, which has to be unreadable as
            // well.
            EXPECT_EQ(z.indexOf("Preis"), -1);
            EXPECT_EQ(z.indexOf("piped"), -1);
            EXPECT_EQ(z.indexOf("bersicht"), -1);
        }

        TZipRead reader(zip, row.password, 3);
        reader.ReadDirectory();
        QStringList names;
        for (const TZipEntry &e : reader.Directory())
            if (!e.Header.IsDir)
                names << e.Name;
        EXPECT_EQ(names, expected);
        const QString ours = dir.filePath("ours.txt");
        reader.ExtractToFile(0, ours, false);
        EXPECT_EQ(readFile(ours), euroData);

        const QString pw = "-p" + QString::fromLatin1(row.password.isEmpty() ? "x" : row.password);
        EXPECT_EQ(runTool("7zz", {"t", pw, zip}).exitCode, 0);
        if (row.encryptNames)
            continue; // other programs see the numbered placeholders
        const QString listed = unzipList(zip);
        const QString seven = sevenZipList(zip);
        for (const QString &name : expected) {
            SCOPED_TRACE(name.toStdString());
            // Compared line by line, since a substring search would also accept a longer name that
            // contains this one.
            EXPECT_TRUE(listed.split('\n').contains(name)) << listed.toStdString();
            EXPECT_TRUE(seven.contains("Path = " + name)) << seven.toStdString();
        }
        if (row.password.isEmpty()) {
            EXPECT_EQ(runTool("unzip", {"-t", zip}).exitCode, 0);
            // Byte-identical names through both tools, code page 437 ones included.
            for (const bool seven : {false, true}) {
                SCOPED_TRACE(seven ? "7zz x" : "unzip");
                runTool("rm", {"-rf", out});
                QStringList got = seven ? sevenZipExtract(zip, out) : unzipExtract(zip, out);
                QStringList want = expected;
                got.sort();
                want.sort();
                EXPECT_EQ(got, want) << got.join('|').toStdString();
                EXPECT_EQ(readFile(out + "/" + Euro), euroData);
                EXPECT_EQ(readFile(out + "/" + expected[1]), pipeData);
                EXPECT_EQ(readFile(out + "/" + expected[2]), oemData);
            }
        }
    }
}

// A Linux name that is no UTF-8 is stored as its bytes, without flag bit 11 and without a
// Unicode Path block, in an entry marked as made on Unix with a Unix mode: our reader, unzip and
// 7-Zip give back the same bytes.
TEST(ZipUnicodePath, NamesThatAreNoUtf8KeepTheirBytes)
{
    if (!haveTools())
        KV_SKIP_WITHOUT_PEER("unzip or 7zz missing");
    QTemporaryDir dir;
    const QByteArray srcBytes = QFile::encodeName(dir.filePath("src"));
    // unzip drops the byte 0xFF from names; 7-Zip and our reader keep every byte.
    const QByteArray folderName = "d\xE9\x81x", fileName = "caf\xE9\x80.txt";
    ASSERT_TRUE(QDir().mkpath(dir.filePath("src")));
    // E9 opens a three-byte UTF-8 sequence, but in both names only one continuation byte follows,
    // so neither is valid UTF-8. The folder and files are made through mkdir and open, which take
    // the bytes as they are.
    ASSERT_EQ(::mkdir((srcBytes + '/' + folderName).constData(), 0755), 0);
    const QByteArray data = "bytes of a file whose name is no UTF-8\n";
    for (const QByteArray &path : {srcBytes + '/' + fileName, srcBytes + '/' + folderName + '/' + fileName}) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
        ::close(fd);
    }
    const QString src = dir.filePath("src");
    // TZipWrite takes names as QString, so decodeFileName has to give a string from which the same
    // bytes can be had again; encodeFileName does that further down.
    const QString file = decodeFileName(srcBytes + '/' + fileName);
    const QString inFolder = decodeFileName(srcBytes + '/' + folderName + '/' + fileName);
    const QString zip = dir.filePath("a.zip");
    {
        TZipWrite w(zip, src, QByteArray(), 3, 0);
        w.AddFile(file, true);
        w.AddDir(decodeFileName(srcBytes + '/' + folderName));
        w.AddFile(inFolder, false);
        w.WriteDirectory();
        w.Verify();
    }
    const QList<EntryRecords> entries = records(zip);
    ASSERT_EQ(entries.size(), 3);
    const QByteArray stored[] = {fileName, folderName + '/', folderName + '/' + fileName};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].name, stored[i]);
        // Without bit 11 a name counts as code page 437 by default; the Unix host mark is what
        // tells a reader to take it as raw bytes.
        EXPECT_FALSE(entries[i].flags & ZipFlagUtf8);
        EXPECT_EQ(entries[i].madeBy >> 8, ZipHostUnix);
        EXPECT_FALSE(blockIds(entries[i].local).contains(ZipExtraUnicodePath));
        EXPECT_FALSE(blockIds(entries[i].central).contains(ZipExtraUnicodePath));
    }

    TZipRead reader(zip, QByteArray(), 3);
    reader.ReadDirectory();
    QStringList names;
    for (const TZipEntry &e : reader.Directory())
        names << e.Name;
    EXPECT_EQ(names, (QStringList{decodeFileName(fileName), decodeFileName(folderName + '/'),
                                  decodeFileName(folderName + '/' + fileName)}));

    for (const bool seven : {false, true}) {
        SCOPED_TRACE(seven ? "7zz x" : "unzip");
        const QString out = dir.filePath(seven ? "out7" : "outu");
        const QString command = seven ? "7zz x -bd -y -o\"$1\" \"$0\" >/dev/null" : "unzip -q \"$0\" -d \"$1\"";
        // extractedNames is no help here: its fromUtf8 would replace the invalid bytes. The files
        // are opened by their bytes instead.
        ASSERT_EQ(runTool("sh", {"-c", "LC_ALL=C.UTF-8 " + command, zip, out}).exitCode, 0);
        const QByteArray outBytes = QFile::encodeName(out);
        for (const QByteArray &name : {fileName, folderName + '/' + fileName}) {
            EXPECT_EQ(readByName(outBytes + '/' + name), data) << name.toHex().constData();
            // The word struct is needed because the function stat hides the type of the same name.
            // The mask 0777 below leaves out the file type bits.
            struct stat st {};
            EXPECT_EQ(::stat((outBytes + '/' + name).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0644u) << "a Unix mode for entries made on Unix";
        }
    }

    // A one-entry zip copy of such a file.
    const QString copy = dir.filePath("copy.zip");
    TWinCopyThread w(file, copy, nullptr, coCompress | coZipCompress, true, 4096);
    w.Start();
    ASSERT_TRUE(w.waitFor(60000));
    ASSERT_EQ(w.ErrorCode(), 0) << w.SysErrorMsg().toStdString();
    const QList<EntryRecords> copied = records(copy);
    ASSERT_EQ(copied.size(), 1);
    EXPECT_EQ(copied[0].name, fileName);
    EXPECT_FALSE(copied[0].flags & ZipFlagUtf8);
    EXPECT_EQ(copied[0].madeBy >> 8, ZipHostUnix);
    EXPECT_FALSE(blockIds(copied[0].central).contains(ZipExtraUnicodePath));
    // The restore names the file after the local header: its bytes, not code page 437.
    TGzFileInfo gi;
    EXPECT_EQ(GetZipFileInfo(copy, gi), 0);
    EXPECT_EQ(encodeFileName(gi.Filename), fileName);
    const QString out = dir.filePath("outc");
    ASSERT_EQ(runTool("7zz", {"x", "-bd", "-y", "-o" + out, copy}).exitCode, 0);
    EXPECT_EQ(readByName(QFile::encodeName(out) + '/' + fileName), data);

    runTool("rm", {"-rf", dir.path()});  // QTemporaryDir cannot name these files
}
