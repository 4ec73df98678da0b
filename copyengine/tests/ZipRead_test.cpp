#include "copyengine/ZipRead.h"

#include "copyengine/ArchiveFiles.h"
#include "copyengine/JobPool.h"
#include "copyengine/ZipFormat.h"
#include "copyengine/ZipWrite.h"
#include "copyengine/tests/CopyTestSupport.h"
#include "foundation/files/FileIo.h"
#include "foundation/files/XlFileUtils.h"
#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

using namespace kv;
using namespace kvtest;

namespace {

// Runs a shell command in dir (the archivers store paths relative to their working folder).
void shellIn(const QString &dir, const QString &command)
{
    const ToolResult r = runTool("sh", {"-c", QStringLiteral("cd '%1' && %2").arg(dir, command)});
    ASSERT_EQ(r.exitCode, 0) << command.toStdString() << "\n" << r.err.toStdString() << r.out.toStdString();
}

// Python's zipfile writes archives with names no archiver would produce.
void pythonZip(const QString &zipName, const QString &script)
{
    const QString program = QStringLiteral("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n%1\nz.close()\n")
                                .arg(script);
    const ToolResult r = runTool(kvtest::python3(), {"-c", program, zipName});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

QStringList names(const TZipRead &zip)
{
    QStringList list;
    for (const TZipEntry &e : zip.Directory())
        list << e.Name;
    return list;
}

int indexOf(const TZipRead &zip, const QString &name)
{
    return int(names(zip).indexOf(name));
}

// The source tree and the archives the real tools make of it, built once.
class ZipReadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<QTemporaryDir>();
        const QString root = s_dir->path();
        writeFile(root + "/src/a.txt", "hello\n");
        writeFile(root + "/src/empty.txt", {});
        writeFile(root + "/src/sub/r.bin", randomBytes(200000, 7));
        QByteArray numbers;
        for (int i = 0; i < 40000; ++i)
            numbers += QByteArray::number(i) + '\n';
        writeFile(root + "/src/sub/n.txt", numbers);
        writeFile(root + "/src/sub/ü €.txt", "unicode name");
        shellIn(root, "zip -qrX plain.zip src");
        shellIn(root, "zip -qrX -s 64k split.zip src");
        // Written to a pipe, zip cannot go back to the local headers: data descriptors (flag
        // bit 3), local compressed size 0, local uncompressed size set.
        shellIn(root, "zip -qrX - src | cat > piped.zip");
        shellIn(root, "7zz a -bd -tzip -mem=AES256 -pPW aes.zip src >/dev/null");
        shellIn(root, "7zz a -bd -tzip -mem=AES128 -mm=Copy -pPW aescopy.zip src >/dev/null");
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    static QString path(const QString &name) { return s_dir->path() + "/" + name; }
    static QByteArray source(const QString &name) { return readFile(path("src/" + name)); }

    QTemporaryDir m_out;
    QString out(const QString &name) const { return m_out.path() + "/" + name; }

    static std::unique_ptr<QTemporaryDir> s_dir;
};
std::unique_ptr<QTemporaryDir> ZipReadTest::s_dir;

const QStringList kFiles = {"a.txt", "empty.txt", "sub/r.bin", "sub/n.txt", "sub/ü €.txt"};

TEST_F(ZipReadTest, ReadsExtractsAndComparesArchivesOfTheRealTools)
{
    const struct {
        const char *archive;
        const char *password;
        int lastSegment;
    } rows[] = {{"plain.zip", "", 0},
                {"split.zip", "", 4},
                {"piped.zip", "", 0},
                {"aes.zip", "PW", 0},
                {"aescopy.zip", "PW", 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.archive);
        TZipRead zip(path(row.archive), row.password);
        QStringList reported;
        zip.ReadDirectory([&](int n, const QString &s) { reported << QString::number(n) + ":" + s; });
        ASSERT_EQ(zip.NumberOfSegments(), row.lastSegment);
        const QStringList list = names(zip);
        EXPECT_EQ(reported.size(), list.size());
        EXPECT_EQ(reported.value(0), "0:" + list.value(0));
        EXPECT_TRUE(list.contains("src/sub/")) << list.join(",").toStdString();
        for (const QString &file : kFiles) {
            SCOPED_TRACE(file.toStdString());
            const int index = indexOf(zip, "src/" + file);
            ASSERT_GE(index, 0);
            EXPECT_EQ(zip.IsEncrypted(index), *row.password != 0);
            if (QLatin1String(row.archive) == QLatin1String("piped.zip"))
                EXPECT_TRUE(zip.Directory()[size_t(index)].Header.GpFlag & ZipFlagDataDescriptor);
            const QString dest = out(QString::number(index));
            zip.ExtractToFile(index, dest, false);
            EXPECT_EQ(readFile(dest), source(file));
            zip.CompareToFile(index, path("src/" + file));
        }
        // No temporary file is left beside the extracted ones.
        EXPECT_EQ(QDir(m_out.path()).entryList(QDir::Files | QDir::Hidden).size(), kFiles.size());
        for (const QString &f : QDir(m_out.path()).entryList(QDir::Files))
            QFile::remove(out(f));
    }
}

// What extracting or comparing one entry gave: the failure raised (code, text, system text),
// and the file extracted (data and last write time).
struct EntryOutcome {
    int code = 0;
    QString what, sys;
    QByteArray data;
    qint64 mtime = 0;
    bool operator==(const EntryOutcome &) const = default;
};

void noteFailure(EntryOutcome &o, const std::optional<EZipError> &e)
{
    if (!e)
        return;
    o.code = e->ZipError();
    o.what = QString::fromUtf8(e->what());
    o.sys = e->SysErrorMsg();
}

void noteFile(EntryOutcome &o, const QString &file)
{
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return;
    o.data = readFile(file);
    o.mtime = st.st_mtim.tv_sec;
}

std::string describe(const EntryOutcome &o)
{
    return QStringLiteral("%1 %2 (%3) %4 bytes").arg(o.code).arg(o.what, o.sys).arg(o.data.size()).toStdString();
}

// Every entry of the real tools' archives and of the suite's own, also damaged or opened with a
// wrong password, extracted and compared by jobs several at once on a pool: each gives exactly
// what the reader's own ExtractToFile and CompareToFile give, and leaves no temporary file.
TEST_F(ZipReadTest, PoolJobsGiveWhatTheReaderGives)
{
    const QString base = path("src");
    {
        TZipWrite writer(out("names.zip"), base, "secret", 3, 0);
        writer.SetEncryptNames(true);
        for (const QString &file : kFiles)
            writer.AddFile(base + "/" + file, "src/" + file, true);
        writer.WriteDirectory();
    }
    {
        TZipWrite writer(out("own-split.zip"), base, 96 * 1024, "secret", 1, 0);
        for (const QString &file : kFiles)
            writer.AddFile(base + "/" + file, "src/" + file, true);
        writer.WriteDirectory();
    }
    // n.txt with a byte of its data flipped.
    QByteArray bytes = readFile(path("aes.zip"));
    {
        TZipRead probe(path("aes.zip"), "PW");
        probe.ReadDirectory();
        const TPkHeader &h = probe.Directory()[size_t(indexOf(probe, "src/sub/n.txt"))].Header;
        bytes[h.Offset + 30 + h.FName.size() + h.CSize / 2] ^= 0x55;
    }
    writeFile(out("damaged.zip"), bytes);
    // The reference of a.txt differs, that of r.bin is missing.
    const QString refs = out("refs");
    for (const QString &file : kFiles)
        if (file != "sub/r.bin")
            writeFile(refs + "/src/" + file, file == "a.txt" ? QByteArray("hellO\n") : source(file));

    const struct {
        QString archive;
        const char *password;
        int keyMode;
    } rows[] = {{path("plain.zip"), "", 0},    {path("split.zip"), "", 0},      {path("piped.zip"), "", 0},
                {path("aes.zip"), "PW", 0},    {path("aescopy.zip"), "PW", 0},  {path("aes.zip"), "wrong", 0},
                {out("names.zip"), "secret", 3}, {out("own-split.zip"), "secret", 1}, {out("damaged.zip"), "PW", 0}};
    JobPool pool(4);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.archive.toStdString() + " " + row.password);
        TZipRead zip(row.archive, row.password, row.keyMode);
        zip.ReadDirectory();
        std::vector<EntryOutcome> alone, pooled;
        std::vector<std::unique_ptr<TZipEntryJob>> jobs;
        for (size_t i = 0; i < zip.Directory().size(); ++i) {
            const TZipEntry &e = zip.Directory()[i];
            if (TZipRead::IsFolderEntry(e))
                continue;
            const QString ref = refs + "/" + e.Name;
            for (const bool extract : {true, false}) {
                EntryOutcome o;
                try {
                    if (extract)
                        zip.ExtractToFile(int(i), out("one"), false);
                    else
                        zip.CompareToFile(e.Header, ref);
                } catch (const EZipError &ex) {
                    noteFailure(o, ex);
                }
                if (extract)
                    noteFile(o, out("one"));
                QFile::remove(out("one"));
                alone.push_back(o);
                const QString dest = out(QStringLiteral("pooled%1").arg(jobs.size()));
                jobs.push_back(extract ? zip.ExtractJob(int(i), dest, false) : zip.CompareJob(e.Header, ref));
                jobs.back()->Start(pool);
            }
        }
        for (size_t k = 0; k < jobs.size(); ++k) {
            ASSERT_TRUE(jobs[k]->waitFor(60000));
            EntryOutcome o;
            noteFailure(o, jobs[k]->Failure());
            if (k % 2 == 0)
                noteFile(o, out(QStringLiteral("pooled%1").arg(k)));
            pooled.push_back(o);
            EXPECT_EQ(o, alone[k]) << k << ": " << describe(o) << " / " << describe(alone[k]);
        }
        // Both ways give the files and the failures the row is made for.
        const auto failures = std::count_if(alone.begin(), alone.end(), [](const EntryOutcome &o) { return o.code != 0; });
        const bool wrong = QLatin1String(row.password) == QLatin1String("wrong");
        const bool damaged = row.archive.endsWith("damaged.zip");
        // Compared: a.txt differs and r.bin has no reference; the wrong password and the damaged
        // entry fail when extracted and compared.
        EXPECT_EQ(failures, wrong ? 2 * 4 + 2 : damaged ? 2 + 2 : 2) << row.archive.toStdString();
        EXPECT_TRUE(leftovers(m_out.path()).isEmpty()) << leftovers(m_out.path()).join(",").toStdString();
        for (const QString &f : QDir(m_out.path()).entryList({"pooled*"}, QDir::Files))
            QFile::remove(out(f));
    }
}

// Jobs of a cancelled run end with 128 and leave no file, neither under the target's name nor
// under a temporary one; those of a paused run wait at the gate until it opens.
TEST_F(ZipReadTest, PoolJobsHoldAtAPauseAndEndOnACancel)
{
    TZipRead zip(path("aes.zip"), "PW");
    zip.ReadDirectory();
    const int index = indexOf(zip, "src/sub/n.txt");
    JobPool pool(2);
    auto control = std::make_shared<TRunControl>();
    control->SetPaused(true);
    std::vector<std::unique_ptr<TZipEntryJob>> jobs;
    for (int k = 0; k < 4; ++k) {
        jobs.push_back(zip.ExtractJob(index, out(QStringLiteral("n%1").arg(k)), false));
        jobs.back()->setControl(control);
        jobs.back()->Start(pool);
    }
    EXPECT_FALSE(jobs.front()->waitFor(300));
    EXPECT_TRUE(QDir(m_out.path()).entryList({"n?"}, QDir::Files).isEmpty());
    control->SetPaused(false);
    for (auto &job : jobs) {
        ASSERT_TRUE(job->waitFor(60000));
        EXPECT_FALSE(job->Failure().has_value());
    }
    EXPECT_EQ(readFile(out("n3")), source("sub/n.txt"));

    control->Cancel();
    for (int k = 0; k < 4; ++k) {
        auto job = zip.ExtractJob(index, out(QStringLiteral("c%1").arg(k)), false);
        job->setControl(control);
        job->Start(pool);
        ASSERT_TRUE(job->waitFor(60000));
        ASSERT_TRUE(job->Failure().has_value());
        EXPECT_EQ(job->Failure()->ZipError() & 0xFF, 128);
    }
    EXPECT_TRUE(QDir(m_out.path()).entryList({"c?"}, QDir::Files).isEmpty());
    EXPECT_TRUE(leftovers(m_out.path()).isEmpty());
}

TEST_F(ZipReadTest, SplitArchiveEntryThatSpansSegmentsAndStartOfDirectory)
{
    TZipRead zip(path("split.zip"));
    zip.ReadDirectory();
    const TPkHeader &big = zip.Directory()[size_t(indexOf(zip, "src/sub/r.bin"))].Header;
    // 200,000 random bytes do not fit into one 64 KiB segment.
    EXPECT_GE(big.CSize, 200000);
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ASSERT_TRUE(zip.ExtractToStream(QString("SRC/SUB/R.BIN"), &buffer));
    EXPECT_EQ(buffer.pos(), 0);
    EXPECT_EQ(buffer.data(), source("sub/r.bin"));
    EXPECT_FALSE(zip.ExtractToStream(QString("src/missing"), &buffer));
    EXPECT_FALSE(zip.ExtractToStream(99, &buffer));
}

TEST_F(ZipReadTest, SplitDirectoryRunsOverSeveralSegments)
{
    const QString root = m_out.path();
    for (int i = 0; i < 1500; ++i)
        writeFile(root + QString("/many/file_with_a_rather_long_name_%1.txt").arg(i, 4, 10, QChar('0')),
                  QByteArray::number(i));
    shellIn(root, "zip -qrX -s 64k many.zip many");
    ASSERT_TRUE(QFile::exists(out("many.z03")));
    TZipRead zip(out("many.zip"));
    int reported = 0;
    zip.SetOnReadDirStatus([&](int, const QString &) { ++reported; });
    zip.ReadDirectory();
    EXPECT_EQ(zip.NumberOfSegments(), 3);
    ASSERT_EQ(zip.Directory().size(), 1501u);
    EXPECT_EQ(reported, 1501);
    const int index = indexOf(zip, "many/file_with_a_rather_long_name_1499.txt");
    ASSERT_GE(index, 0);
    zip.ExtractToFile(index, out("last.txt"), false);
    EXPECT_EQ(readFile(out("last.txt")), QByteArray("1499"));
    // A missing segment before the directory's end gives 36.
    QFile::rename(out("many.z03"), out("many.z03.away"));
    EXPECT_EQ(raisedCode([&] { zip.ReadDirectory(); }), zipCode(256 + 36));
}

// A two-part archive made by hand: the directory was meant to start in the first segment but
// did not fit, so its offset is that segment's size (the reader starts in the next one).
TEST_F(ZipReadTest, SplitDirectoryStartingAtTheEndOfASegment)
{
    const ToolResult r = runTool(kvtest::python3(), {"-c", R"(
import struct, sys, zlib
data = b'segment data'
name = b'a.txt'
crc = zlib.crc32(data)
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x21, crc, len(data), len(data), len(name), 0) + name + data
seg0 = struct.pack('<I', 0x08074b50) + local
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0x21, crc, len(data), len(data),
                      len(name), 0, 0, 0, 0, 0x20, 4) + name
end = struct.pack('<IHHHHIIH', 0x06054b50, 1, 0, 1, 1, len(central), len(seg0), 0)
open(sys.argv[1] + '.z01', 'wb').write(seg0)
open(sys.argv[1] + '.zip', 'wb').write(central + end)
)", out("hand")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    TZipRead zip(out("hand.zip"));
    zip.ReadDirectory();
    EXPECT_EQ(zip.NumberOfSegments(), 1);
    EXPECT_EQ(names(zip), QStringList({"a.txt"}));
    zip.ExtractToFile(0, out("a.txt"), false);
    EXPECT_EQ(readFile(out("a.txt")), QByteArray("segment data"));
}

TEST_F(ZipReadTest, ExtractionReplacesReadOnlyFileAndSetsTimeAndAttributes)
{
    TZipRead zip(path("plain.zip"));
    zip.ReadDirectory();
    const int index = indexOf(zip, "src/a.txt");
    const QString dest = out("a.txt");
    writeFile(dest, "old content that is longer");
    ASSERT_EQ(XlFileSetAttr(dest, FILE_ATTRIBUTE_READONLY), 0);
    zip.ExtractToFile(index, dest, true);
    EXPECT_EQ(readFile(dest), QByteArray("hello\n"));
    // MS-DOS time stamps have two-second steps.
    EXPECT_LE(std::abs(QFileInfo(dest).lastModified().secsTo(QFileInfo(path("src/a.txt")).lastModified())), 2);
    EXPECT_EQ(XlFileGetAttr(dest) & FILE_ATTRIBUTE_READONLY, 0);
}

TEST_F(ZipReadTest, AesPasswordsAndMissingPassword)
{
    {
        TZipRead zip(path("aes.zip"), "wrong");
        zip.ReadDirectory();
        const int index = indexOf(zip, "src/sub/n.txt");
        const QString dest = out("n.txt");
        writeFile(dest, "keep me");
        EXPECT_EQ(raisedCode([&] { zip.ExtractToFile(index, dest, false); }), zipCode(267));
        EXPECT_EQ(readFile(dest), QByteArray("keep me"));
        EXPECT_EQ(raisedCode([&] { zip.CompareToFile(index, path("src/sub/n.txt")); }), zipCode(267));
        // The password can be given after opening.
        zip.InitEncryption("PW", 3);
        zip.ExtractToFile(index, dest, false);
        EXPECT_EQ(readFile(dest), source("sub/n.txt"));
    }
    TZipRead zip(path("aes.zip"));
    zip.ReadDirectory();
    const int index = indexOf(zip, "src/a.txt");
    EXPECT_TRUE(zip.IsEncrypted(index));
    EXPECT_EQ(raisedCode([&] { zip.ExtractToFile(index, out("x"), false); }), zipCode(267));
    EXPECT_EQ(raisedCode([&] { zip.CompareToFile(index, path("src/a.txt")); }), zipCode(267));
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    EXPECT_EQ(raisedCode([&] { (void)zip.ExtractToStream(index, &buffer); }), zipCode(267));
    EXPECT_FALSE(QFile::exists(out("x")));
}

TEST_F(ZipReadTest, CompareReportsSizeAndContentDifferences)
{
    TZipRead zip(path("plain.zip"));
    zip.ReadDirectory();
    const int index = indexOf(zip, "src/sub/n.txt");
    QByteArray data = source("sub/n.txt");
    const struct {
        const char *name;
        QByteArray content;
        int code;
    } rows[] = {{"longer", data + "x", 277}, {"shorter", data.left(data.size() - 1), 277},
                {"changed", QByteArray(data).replace(100000, 1, "#"), 286}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(out(row.name), row.content);
        QString message;
        EXPECT_EQ(raisedCode([&] { zip.CompareToFile(index, out(row.name)); }, &message), zipCode(row.code));
        EXPECT_EQ(message, QString("Error comparing file from \"%1\" to \"%2\"").arg(path("plain.zip"), row.name));
    }
    EXPECT_EQ(raisedCode([&] { zip.CompareToFile(index, out("missing")); }), zipCode(270));
    // An index outside the list does nothing.
    EXPECT_EQ(raisedCode([&] { zip.CompareToFile(99, out("missing")); }), 0);
}

TEST_F(ZipReadTest, IndexOutsideTheListAndUnopenableArchive)
{
    TZipRead zip(path("plain.zip"));
    // Without an entry list there is nothing to extract: never a silent success.
    EXPECT_EQ(raisedCode([&] { zip.ExtractToFile(0, out("x"), false); }), zipCode(260));
    EXPECT_EQ(raisedCode([&] { (void)zip.ExtractJob(0, out("x"), false); }), zipCode(260));
    EXPECT_FALSE(QFileInfo::exists(out("x")));
    zip.ReadDirectory();
    EXPECT_EQ(raisedCode([&] { zip.ExtractToFile(int(zip.Directory().size()), out("x"), false); }), zipCode(260));
    EXPECT_EQ(raisedCode([&] { zip.ExtractToFile(-1, out("x"), false); }), zipCode(260));
    EXPECT_TRUE(zip.Filename(-1).isEmpty());
    EXPECT_FALSE(zip.IsEncrypted(1000));
    QString message;
    EXPECT_EQ(raisedCode([&] { TZipRead missing(out("none.zip")); }, &message), zipCode(258));
    EXPECT_EQ(message, QString("Error opening \"%1\"").arg(out("none.zip")));
}

// Damaged archives give the reader's codes, never a crash.
TEST_F(ZipReadTest, CorruptAndTruncatedArchives)
{
    const QByteArray good = readFile(path("plain.zip"));
    const qint64 dirOffset = [&] {
        TZipRead zip(path("plain.zip"));
        zip.ReadDirectory();
        return zip.DirectoryOffset();
    }();
    QByteArray badSignature = good;
    badSignature[dirOffset + 1] = 'X';
    QByteArray shiftedDir = good;
    shiftedDir[good.size() - 6] = char(shiftedDir[good.size() - 6] + 1);
    QByteArray hugeCount = good;
    hugeCount[good.size() - 12] = char(0xFE);
    hugeCount[good.size() - 11] = char(0xFF);
    QByteArray zip64Marker = good;
    zip64Marker[good.size() - 12] = char(0xFF);
    zip64Marker[good.size() - 11] = char(0xFF);
    const struct {
        const char *name;
        QByteArray bytes;
        int code;
    } rows[] = {
        {"empty", {}, 288},
        {"truncated", good.left(good.size() - 10), 288},
        {"cut before directory", good.left(dirOffset), 288},
        {"with comment", good.left(good.size() - 2) + QByteArray("\x03\x00" "abc", 5), 288},
        {"bad record signature", badSignature, 288},
        {"directory offset", shiftedDir, 296},
        {"count beyond the records", hugeCount, 296},
        {"zip64 marker without records", zip64Marker, 288},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(out("bad.zip"), row.bytes);
        TZipRead zip(out("bad.zip"));
        QString message;
        EXPECT_EQ(raisedCode([&] { zip.ReadDirectory(); }, &message), zipCode(row.code));
        EXPECT_EQ(message, QString("Error reading from \"%1\"").arg(out("bad.zip")));
    }
}

// Where each entry's local header begins and its data ends, from the intact archive.
struct TEntrySpan {
    QString Name;
    qint64 Header, NameEnd, DataStart, DataEnd;
};
std::vector<TEntrySpan> entrySpans(const QString &ZipName, const QByteArray &Password)
{
    const QByteArray bytes = readFile(ZipName);
    TZipRead zip(ZipName, Password);
    zip.ReadDirectory();
    std::vector<TEntrySpan> spans;
    for (const TZipEntry &e : zip.Directory()) {
        const qint64 at = e.Header.Offset;
        LEReader r(bytes.constData() + at + 26, 4);
        const quint16 nameLength = r.u16(), extraLength = r.u16();
        const qint64 data = at + 30 + nameLength + extraLength;
        spans.push_back({e.Name, at, at + 30 + nameLength, data, data + e.Header.CSize});
    }
    return spans;
}

TEST_F(ZipReadTest, AnArchiveCutShortIsReadByItsLocalHeaders)
{
    const QString base = path("src");
    {
        TZipWrite writer(path("ours.zip"), base, "secret", 2, 0);
        writer.SetEncryptNames(true);
        for (const QString &name : kFiles)
            writer.AddFile(base + "/" + name, name, true);
        writer.WriteDirectory();
    }
    const struct {
        const char *zip;
        QByteArray password;
        QString prefix; // of the entry names before the source's
    } rows[] = {{"ours.zip", "secret", ""}, {"plain.zip", {}, "src/"}, {"aes.zip", "PW", "src/"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.zip);
        const QByteArray good = readFile(path(row.zip));
        const std::vector<TEntrySpan> spans = entrySpans(path(row.zip), row.password);
        // Cuts in every entry's header, name and data, at each boundary, and in the directory.
        std::vector<qint64> cuts{spans.back().DataEnd + 10, good.size() - 1};
        for (const TEntrySpan &s : spans)
            for (const qint64 cut : {s.Header, s.Header + 3, s.Header + 20, s.NameEnd, (s.NameEnd + s.DataEnd) / 2, s.DataEnd - 1})
                if (cut > 3)
                    cuts.push_back(cut);
        for (const qint64 cut : cuts) {
            SCOPED_TRACE(cut);
            writeFile(out("cut.zip"), good.left(cut));
            TZipRead zip(out("cut.zip"), row.password);
            TZipRecovery found;
            ASSERT_NO_THROW(found = zip.ReadDirectoryOrRecover());
            EXPECT_TRUE(found.Damaged);
            QStringList whole, lost;
            for (size_t k = 0; k < spans.size(); ++k) {
                const TEntrySpan &s = spans[k];
                // An encrypted name cut off from its block is known by its number only.
                const bool numbered = !row.password.isEmpty() && row.prefix.isEmpty() && cut < s.DataStart;
                if (s.DataEnd <= cut)
                    whole << s.Name;
                else if (s.Header < cut && s.NameEnd <= cut)
                    lost << (numbered ? QString("%1").arg(k + 1, 8, 10, QChar('0')) : s.Name);
            }
            ASSERT_EQ(names(zip), whole) << found.Text("x").toStdString();
            EXPECT_EQ(found.Complete, whole.size());
            EXPECT_EQ(found.Lost, lost);
            EXPECT_EQ(found.TailLost, cut <= spans.back().DataEnd);
            for (int i = 0; i < whole.size(); ++i) {
                if (whole[i].endsWith('/'))
                    continue;
                zip.ExtractToFile(i, out("x"), false);
                EXPECT_EQ(readFile(out("x")), source(whole[i].mid(row.prefix.size()))) << whole[i].toStdString();
            }
            if (!lost.isEmpty()) {
                EXPECT_TRUE(found.Text(out("cut.zip")).contains('"' + lost.front() + "\" (cut short)"));
            }
        }
    }
    // An intact archive is no damaged one; a file that is no archive raises the directory's error.
    TZipRead intact(path("plain.zip"));
    EXPECT_FALSE(intact.ReadDirectoryOrRecover().Damaged);
    writeFile(out("none.zip"), "no archive at all");
    TZipRead none(out("none.zip"));
    EXPECT_EQ(raisedCode([&] { (void)none.ReadDirectoryOrRecover(); }), zipCode(288));
    // Sizes deferred to a data descriptor bound nothing: the first such entry is lost.
    const QByteArray piped = readFile(path("piped.zip"));
    writeFile(out("piped.zip"), piped.left(piped.size() - 30));
    TZipRead cutPipe(out("piped.zip"));
    const TZipRecovery pipeFound = cutPipe.ReadDirectoryOrRecover();
    EXPECT_TRUE(pipeFound.TailLost);
    EXPECT_EQ(pipeFound.Lost.size(), 1);
    // This writer keeps a name of code page 437 in the name field and its Unicode in an extra
    // block; cut off from that block, the name is still read as code page 437.
    const QString cp = out("cp437");
    writeFile(cp + "/Übersicht.txt", "text");
    {
        TZipWrite writer(out("cp437.zip"), cp, "", 0, 0);
        writer.AddFile(cp + "/Übersicht.txt", "Übersicht.txt", true);
        writer.WriteDirectory();
    }
    const QByteArray cpWhole = readFile(out("cp437.zip"));
    const std::vector<TEntrySpan> cpSpans = entrySpans(out("cp437.zip"), {});
    ASSERT_EQ(cpSpans.size(), 1u);
    for (const qint64 cut : {cpSpans[0].NameEnd, cpSpans[0].NameEnd + 2, cpSpans[0].DataEnd - 1}) {
        writeFile(out("cp437-cut.zip"), cpWhole.left(cut));
        TZipRead zip(out("cp437-cut.zip"));
        EXPECT_EQ(zip.ReadDirectoryOrRecover().Lost, QStringList{"Übersicht.txt"}) << cut;
    }
}

// A split archive whose last segment (with the directory) was cut short: the entries are read
// by their local headers through every segment, also those whose data runs on into the next one.
TEST_F(ZipReadTest, ASplitArchiveCutShortIsReadByItsLocalHeadersThroughItsSegments)
{
    const QString base = path("src");
    const QString zipName = out("split-cut.zip");
    for (const QByteArray &password : {QByteArray(), QByteArray("secret")}) {
        SCOPED_TRACE(password.isEmpty() ? "plain" : "AES");
        {
            TZipWrite writer(zipName, base, 64 * 1024, password, password.isEmpty() ? 0 : 2, 0);
            for (const QString &file : kFiles)
                writer.AddFile(base + "/" + file, file, true);
            writer.WriteDirectory();
        }
        // Each entry's span in the segments read one after the other.
        TZipRead intact(zipName, password);
        intact.ReadDirectory();
        const int last = intact.NumberOfSegments();
        ASSERT_GE(last, 2);
        std::vector<qint64> starts{0};
        for (int seg = 0; seg < last; ++seg)
            starts.push_back(starts.back() + QFileInfo(ZipSegmentName(zipName, seg)).size());
        struct TSpan {
            QString Name;
            qint64 Header, DataEnd;
        };
        std::vector<TSpan> spans;
        for (const TZipEntry &e : intact.Directory()) {
            const qint64 at = starts[e.Header.Segment] + e.Header.Offset;
            const QByteArray head = readFile(e.Header.Segment == quint16(last) ? zipName : ZipSegmentName(zipName, e.Header.Segment))
                                        .mid(int(e.Header.Offset) + 26, 4);
            LEReader r(head.constData(), 4);
            const quint16 nameLength = r.u16(), extraLength = r.u16();
            spans.push_back({e.Name, at, at + 30 + nameLength + extraLength + e.Header.CSize});
        }
        const QByteArray tail = readFile(zipName);
        // Cuts in the last segment: at its start, inside entries and inside the directory.
        std::vector<qint64> cuts{0, tail.size() - 1, tail.size() / 2};
        for (const TSpan &span : spans)
            if (span.DataEnd > starts[size_t(last)] && span.DataEnd - starts[size_t(last)] < tail.size())
                for (const qint64 at : {span.DataEnd - 1, span.DataEnd})
                    cuts.push_back(at - starts[size_t(last)]);
        for (const qint64 cut : cuts) {
            SCOPED_TRACE(cut);
            writeFile(zipName, tail.left(int(cut)));
            TZipRead zip(zipName, password);
            TZipRecovery found;
            ASSERT_NO_THROW(found = zip.ReadDirectoryOrRecover());
            EXPECT_TRUE(found.Damaged);
            QStringList whole;
            for (const TSpan &span : spans)
                if (span.DataEnd <= starts[size_t(last)] + cut)
                    whole << span.Name;
            ASSERT_EQ(names(zip), whole) << found.Text(zipName).toStdString();
            EXPECT_EQ(found.Complete, whole.size());
            for (int i = 0; i < whole.size(); ++i) {
                QFile::remove(out("x"));
                ASSERT_NO_THROW(zip.ExtractToFile(i, out("x"), false)) << whole[i].toStdString();
                EXPECT_EQ(readFile(out("x")), source(whole[i])) << whole[i].toStdString();
            }
        }
        writeFile(zipName, tail);
    }
}

TEST_F(ZipReadTest, DamagedEntryDataLeavesTheDestinationAlone)
{
    QByteArray bytes = readFile(path("plain.zip"));
    TZipRead probe(path("plain.zip"));
    probe.ReadDirectory();
    const TPkHeader &h = probe.Directory()[size_t(indexOf(probe, "src/sub/n.txt"))].Header;
    ASSERT_EQ(h.CompMethod, ZipMethodDeflate);
    const qint64 data = h.Offset + 30 + h.FName.size();
    QByteArray flipped = bytes;
    flipped[data + h.CSize / 2] = char(flipped[data + h.CSize / 2] ^ 0x55);
    writeFile(out("bad.zip"), flipped);
    TZipRead zip(out("bad.zip"));
    zip.ReadDirectory();
    const QString dest = out("n.txt");
    writeFile(dest, "previous");
    ASSERT_EQ(XlFileSetAttr(dest, FILE_ATTRIBUTE_READONLY), 0);
    const QFile::Permissions before = QFileInfo(dest).permissions();
    EXPECT_EQ(raisedCode([&] { zip.ExtractToFile(indexOf(zip, "src/sub/n.txt"), dest, false); }), zipCode(260));
    EXPECT_EQ(readFile(dest), QByteArray("previous"));
    // Not even the old file's attributes change before the extraction succeeded.
    EXPECT_EQ(XlFileGetAttr(dest) & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(QFileInfo(dest).permissions(), before);
    EXPECT_EQ(QDir(m_out.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(ZipReadTest, NamesThatLeaveTheDestinationAreNeverExtracted)
{
    const QString zipName = out("evil.zip");
    pythonZip(zipName, "z.writestr('../up.txt','x')\n"
                       "z.writestr('a/../../up2.txt','x')\n"
                       "z.writestr('..\\\\win.txt','x')\n"
                       "z.writestr(zipfile.ZipInfo('/abs/file.txt'),'abs')\n"
                       "zi=zipfile.ZipInfo('ok.txt'); zi.comment=b'entry comment'; z.writestr(zi,'fine')\n"
                       "z.writestr('//srv/share/dir/f.txt','unc')\n");
    QDir(m_out.path()).mkpath("deep/inner");
    TZipRead zip(zipName);
    zip.ReadDirectory();
    const QStringList list = names(zip);
    // Python stores "/abs" without its leading slash already; the reader removes any that remain.
    // Python marks its entries as made on Unix: the backslash stays a character of the name, and
    // the name is refused all the same.
    EXPECT_EQ(list, QStringList({"../up.txt", "a/../../up2.txt", "..\\win.txt", "abs/file.txt", "ok.txt",
                                 "dir/f.txt"}));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QString dest = out("deep/inner/") + list[i];
        QString message;
        EXPECT_EQ(raisedCode([&] { zip.ExtractToFile(i, dest, false); }), zipCode(289));
        EXPECT_FALSE(QFile::exists(QFileInfo(dest).absoluteFilePath()));
    }
    zip.ExtractToFile(4, out("ok.txt"), false);
    EXPECT_EQ(readFile(out("ok.txt")), QByteArray("fine"));
    EXPECT_TRUE(TZipRead::EntryNameLeavesFolder("x/..\\..\\y"));
    EXPECT_FALSE(TZipRead::EntryNameLeavesFolder("x/..y/z.."));
}

// The host of "version made by" tells what a backslash is: a separator in entries made on MS-DOS
// or Windows, a character of the name in entries made on Unix. Extracted under that name.
TEST_F(ZipReadTest, BackslashSeparatesFoldersOnlyInEntriesMadeOnWindows)
{
    const struct {
        const char *what;
        int host;
        bool utf8;
        QString name;
    } rows[] = {
        {"ms-dos", 0, false, "dir/f.txt"},
        {"ntfs", 11, false, "dir/f.txt"},
        {"unix", 3, false, "dir\\f.txt"},
        {"unix-utf8", 3, true, "dir\\f.txt"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString zipName = out(QString::fromLatin1(row.what) + ".zip");
        pythonZip(zipName, QStringLiteral("zi=zipfile.ZipInfo('dir\\\\f.txt'); zi.create_system=%1; zi.flag_bits|=%2\n"
                                          "z.writestr(zi,'data')\n")
                               .arg(row.host)
                               .arg(row.utf8 ? ZipFlagUtf8 : 0));
        TZipRead zip(zipName);
        zip.ReadDirectory();
        ASSERT_EQ(names(zip), QStringList{row.name});
        EXPECT_EQ(zip.Directory()[0].Header.UnixName, row.host == 3);
        const QString dest = out(QString::fromLatin1(row.what)) + "/" + row.name;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(dest).path()));
        zip.ExtractToFile(0, dest, false);
        EXPECT_EQ(readFile(dest), QByteArray("data"));
    }
}

TEST_F(ZipReadTest, EntryLargerThanItsDeclaredSizeIsRefused)
{
    // A deflated entry whose headers claim 10 bytes but that inflates to 100,000.
    const QString zipName = out("lie.zip");
    pythonZip(zipName, "z.writestr(zipfile.ZipInfo('big.txt'),b'a'*100000,compress_type=zipfile.ZIP_DEFLATED)\n");
    QByteArray bytes = readFile(zipName);
    const auto patchSize = [&](qsizetype at) {
        bytes[at] = 10;
        bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0;
    };
    patchSize(22);   // local uncompressed size
    const qsizetype central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
    patchSize(central + 24);
    writeFile(zipName, bytes);
    TZipRead zip(zipName);
    zip.ReadDirectory();
    EXPECT_EQ(raisedCode([&] { zip.ExtractToFile(0, out("big.txt"), false); }), zipCode(260));
    EXPECT_FALSE(QFile::exists(out("big.txt")));
}

// Builds an archive with Python's zipfile and patches its bytes with the given Python lines,
// which see the archive as the bytearray b (struct is imported).
void hostileZip(const QString &zipName, const QString &build, const QString &patch)
{
    const QString program = QStringLiteral("import zipfile,struct,sys\n"
                                           "z=zipfile.ZipFile(sys.argv[1],'w')\n%1\nz.close()\n"
                                           "b=bytearray(open(sys.argv[1],'rb').read())\n"
                                           "cen=b.find(b'PK\\x01\\x02'); end=b.rfind(b'PK\\x05\\x06')\n%2\n"
                                           "open(sys.argv[1],'wb').write(b)\n")
                                .arg(build, patch);
    const ToolResult r = runTool(kvtest::python3(), {"-c", program, zipName});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// Counts what is written and fails the test when it passes the limit.
class BoundedSink : public QIODevice
{
public:
    explicit BoundedSink(qint64 limit) : m_limit(limit) { open(QIODevice::WriteOnly); }
    qint64 written() const { return m_written; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 size) override
    {
        m_written += size;
        EXPECT_LE(m_written, m_limit) << "more written than the central directory announces";
        return size;
    }

private:
    qint64 m_limit;
    qint64 m_written = 0;
};

TEST_F(ZipReadTest, LocalSizesMustAgreeWithTheCentralRecord)
{
    // 100,000 bytes deflated; the central record says 10. The local zip64 block claims
    // 2^64 - 1 (read as -1 it would lift the cap), the true size, or 0 without a data descriptor.
    const QString build = "zi=zipfile.ZipInfo('big.txt'); zi.compress_type=zipfile.ZIP_DEFLATED\n"
                          "with z.open(zi,'w',force_zip64=True) as f: f.write(b'a'*100000)\n";
    const QString central = "struct.pack_into('<I',b,cen+24,10)\n";
    const struct {
        const char *name;
        QString patch;
    } rows[] = {
        {"zip64 size 2^64-1", central + "struct.pack_into('<Q',b,30+7+4,2**64-1)\n"},
        {"true size", central},
        {"zero without data descriptor", central + "struct.pack_into('<Q',b,30+7+4,0)\n"},
        // Flag bit 3 makes the local sizes not binding; the central size still bounds the entry.
        {"true size with data descriptor", central + "b[6]|=8\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString zipName = out("local.zip");
        hostileZip(zipName, build, row.patch);
        TZipRead zip(zipName);
        zip.ReadDirectory();
        ASSERT_EQ(zip.Directory()[0].Header.USize, 10);
        BoundedSink sink(10);
        EXPECT_EQ(raisedCode([&] { zip.ExtractToStream(0, &sink); }), zipCode(260));
        EXPECT_EQ(raisedCode([&] { zip.ExtractToFile(0, out("big.txt"), false); }), zipCode(260));
        EXPECT_FALSE(QFile::exists(out("big.txt")));
    }
}

TEST_F(ZipReadTest, EntryCountsMustFillTheDirectory)
{
    const QString build = "for n in ('a','b','c'): z.writestr(n, n*10)\n";
    const struct {
        const char *name;
        QString patch;
        int code;
    } rows[] = {
        {"intact", "", 0},
        {"both counts lowered", "struct.pack_into('<HH',b,end+8,2,2)\n", 296},
        {"total lowered", "struct.pack_into('<H',b,end+10,2)\n", 296},
        {"on disk lowered", "struct.pack_into('<H',b,end+8,2)\n", 296},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString zipName = out("count.zip");
        hostileZip(zipName, build, row.patch);
        TZipRead zip(zipName);
        EXPECT_EQ(raisedCode([&] { zip.ReadDirectory(); }), row.code ? zipCode(row.code) : 0);
        if (!row.code) {
            EXPECT_EQ(names(zip), QStringList({"a", "b", "c"}));
        }
    }
}

TEST_F(ZipReadTest, UnsupportedEntriesAreRefusedAlone)
{
    // The middle entry claims bzip2 (12), or the ZipCrypto flag, in both headers.
    const QString second = "loc=b.find(b'PK\\x03\\x04',1); cen2=b.find(b'PK\\x01\\x02',cen+1)\n";
    const struct {
        const char *name;
        QString patch;
        QString text;
    } rows[] = {
        {"bzip2", second + "struct.pack_into('<H',b,loc+8,12); struct.pack_into('<H',b,cen2+10,12)\n",
         "The entry's compression method 12 is not supported"},
        {"ZipCrypto", second + "b[loc+6]|=1; b[cen2+8]|=1\n",
         "The entry is encrypted with ZipCrypto, which is not supported (only AES)"},
    };
    for (const auto &row : rows) {
        for (const QByteArray &password : {QByteArray(), QByteArray("PW")}) {
            SCOPED_TRACE(std::string(row.name) + " " + password.toStdString());
            const QString zipName = out("method.zip");
            hostileZip(zipName, "for n in ('a','b','c'): z.writestr(n, n*10)\n", row.patch);
            TZipRead zip(zipName, password);
            zip.ReadDirectory();
            ASSERT_EQ(names(zip), QStringList({"a", "b", "c"}));
            QString message;
            EXPECT_EQ(raisedCode([&] { zip.ExtractToFile(1, out("b"), false); }, &message), zipCode(290));
            EXPECT_FALSE(QFile::exists(out("b")));
            zip.ExtractToFile(0, out("a"), false);
            EXPECT_EQ(raisedCode([&] { zip.CompareToFile(1, out("a")); }), zipCode(290));
            zip.ExtractToFile(2, out("c"), false);
            EXPECT_EQ(readFile(out("a")), QByteArray(10, 'a'));
            EXPECT_EQ(readFile(out("c")), QByteArray(10, 'c'));
        }
    }
}

TEST_F(ZipReadTest, EncryptedNameFlagAndBlockMustAgree)
{
    const QString base = path("src");
    const QString zipName = out("names.zip");
    {
        TZipWrite writer(zipName, base, "secret", 2, 0);
        writer.SetEncryptNames(true);
        writer.AddFile(base + "/a.txt", "a.txt", true);
        writer.WriteDirectory();
    }
    const QByteArray good = readFile(zipName);
    const qsizetype central = good.indexOf(QByteArray("PK\x01\x02", 4));
    const qsizetype block = good.indexOf(QByteArray("\x09\x99", 2), central);
    ASSERT_GT(central, 0);
    ASSERT_GT(block, central);
    QByteArray noFlag = good;
    noFlag[central + 9] = char(noFlag[central + 9] & ~0x01);
    QByteArray otherId = good;
    otherId[block] = 0x08;
    QByteArray longBlock = good;
    longBlock[block + 3] = char(0x7F);   // runs past the extra field: the block is lost
    const struct {
        const char *name;
        QByteArray bytes;
    } rows[] = {
        {"flag cleared", noFlag},
        {"block id changed", otherId},
        {"block size damaged", longBlock},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(out("bad.zip"), row.bytes);
        TZipRead zip(out("bad.zip"), "secret", 2);
        EXPECT_EQ(raisedCode([&] { zip.ReadDirectory(); }), zipCode(267));
    }
}

// Archives of the suite's own writer: encrypted names, AES and plain entries side by side.
TEST_F(ZipReadTest, EncryptedNamesOfTheSuitesArchives)
{
    const QString base = path("src");
    const QString zipName = out("names.zip");
    {
        TZipWrite writer(zipName, base, "secret", 2, 0);
        writer.SetEncryptNames(true);
        writer.AddFile(base + "/a.txt", "a.txt", true);
        writer.AddFile(base + "/sub/n.txt", "sub/n.txt", true);
        writer.AddDir(base + "/sub");
        writer.WriteDirectory();
    }
    {
        TZipRead zip(zipName, "secret", 2);
        zip.ReadDirectory();
        ASSERT_EQ(names(zip), QStringList({"a.txt", "sub/n.txt", "sub/"}));
        EXPECT_EQ(zip.Directory()[1].Header.EncMode, 2);
        zip.ExtractToFile(1, out("n.txt"), false);
        EXPECT_EQ(readFile(out("n.txt")), source("sub/n.txt"));
    }
    {
        // A wrong password: the whole directory is read, with the entry numbers as names.
        TZipRead zip(zipName, "wrong", 2);
        EXPECT_EQ(raisedCode([&] { zip.ReadDirectory(); }), zipCode(267));
        EXPECT_EQ(names(zip), QStringList({"00000001", "00000002", "00000003"}));
    }
    TZipRead zip(zipName);
    zip.ReadDirectory();
    EXPECT_EQ(names(zip), QStringList({"00000001", "00000002", "00000003"}));
    EXPECT_EQ(raisedCode([&] { zip.ExtractToFile(0, out("x"), false); }), zipCode(267));

    // Without encrypted names a folder entry has no AES block, even after an AES entry.
    const QString plainNames = out("plain-names.zip");
    {
        TZipWrite writer(plainNames, base, "secret", 1, 0);
        writer.AddFile(base + "/a.txt", "a.txt", true);
        writer.AddDir(base + "/sub");
        writer.WriteDirectory();
    }
    TZipRead second(plainNames, "secret", 1);
    second.ReadDirectory();
    ASSERT_EQ(names(second), QStringList({"a.txt", "sub/"}));
    EXPECT_EQ(second.Directory()[0].Header.EncMode, 1);
    EXPECT_EQ(second.Directory()[1].Header.EncMode, 0);
    second.CompareToFile(0, base + "/a.txt");
}

TEST_F(ZipReadTest, CancelTimeoutAndFullDisk)
{
    const QString dest = out("n.txt");
    {
        TZipRead zip(path("plain.zip"), QByteArray(), 0, 4096);
        zip.ReadDirectory();
        const int index = indexOf(zip, "src/sub/n.txt");
        // Progress reports run on the worker; cancelling from there ends the step with 128.
        zip.SetOnProgress([&](TFileAction, qint64 count, bool) {
            if (count > 8192)
                zip.Cancel();
        });
        EXPECT_EQ(raisedCode([&] { zip.ExtractToFile(index, dest, false); }), zipCode(128));
        EXPECT_FALSE(QFile::exists(dest));
        // A time-out stops the worker (held here until the owner gave up) before its streams go.
        std::atomic<bool> gaveUp{false};
        zip.SetOnProgress([&](TFileAction, qint64, bool) {
            while (!gaveUp)
                QThread::msleep(1);
        });
        zip.setOnTimeout([&] { return gaveUp = true; });
        EXPECT_EQ(raisedCode([&] { zip.CompareToFile(index, path("src/sub/n.txt")); }), zipCode(273));
    }
    FaultInjectingFileIo io;
    io.failOn(FaultInjectingFileIo::Op::Write, 2, ERROR_DISK_FULL, true);
    TZipRead zip(path("plain.zip"), QByteArray(), 0, 4096, io);
    zip.ReadDirectory();
    EXPECT_FALSE(zip.ErrorFlag());
    EXPECT_EQ(raisedCode([&] { zip.ExtractToFile(indexOf(zip, "src/sub/n.txt"), dest, false); }), zipCode(263));
    EXPECT_TRUE(zip.ErrorFlag());
    EXPECT_TRUE(QDir(m_out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ZipReadTest, PausedWorkerEndsOnCancelAndOnTimeout)
{
    // The worker is paused from the wait (as the pause button does), then cancelled, or the
    // owner gives up waiting: either way it is let through its gate and the step ends. The entry
    // spans dozens of buffers, so the worker is always held at a gate with data still to go.
    for (bool giveUp : {false, true}) {
        SCOPED_TRACE(giveUp);
        TZipRead zip(path("plain.zip"), QByteArray(), 0, 4096);
        zip.ReadDirectory();
        const int index = indexOf(zip, "src/sub/r.bin");
        std::atomic<bool> reported{false}, suspended{false};
        zip.SetOnProgress([&](TFileAction, qint64 count, bool) {
            if (count <= 0 || reported.exchange(true))
                return;
            while (!suspended) // hold the worker until the owner has paused it
                QThread::msleep(1);
        });
        int passes = 0;
        zip.setOnTimeout([&] {
            if (reported && !suspended) {
                zip.Suspend();
                suspended = true;
            } else if (suspended && ++passes == 5) {
                if (!giveUp)
                    zip.Cancel();
                return giveUp;
            }
            return false;
        });
        const QString dest = out("r.bin");
        EXPECT_EQ(raisedCode([&] { zip.ExtractToFile(index, dest, false); }), zipCode(giveUp ? 273 : 128));
        EXPECT_TRUE(suspended);
        EXPECT_FALSE(QFile::exists(dest));
        EXPECT_TRUE(QDir(m_out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

TEST_F(ZipReadTest, UnknownMethodInsideAesDataIsRefused)
{
    // The AES blocks name method 12 (bzip2) for the data inside the AES stream.
    QByteArray bytes = readFile(path("aes.zip"));
    const QByteArray tag("\x01\x99\x07\x00", 4);
    int patched = 0;
    for (qsizetype at = bytes.indexOf(tag); at >= 0; at = bytes.indexOf(tag, at + 1)) {
        if (bytes.mid(at + 6, 2) != "AE")
            continue;
        bytes[at + 9] = 12;
        bytes[at + 10] = 0;
        ++patched;
    }
    ASSERT_GE(patched, 2);
    const QString zipName = out("method.zip");
    writeFile(zipName, bytes);
    TZipRead zip(zipName, "PW", 3);
    zip.ReadDirectory();
    const int index = indexOf(zip, "src/a.txt");
    ASSERT_GE(index, 0);
    EXPECT_EQ(zip.Directory()[size_t(index)].Header.EncMeth, 12);
    const QString dest = out("a.txt");
    QString message;
    EXPECT_EQ(raisedCode([&] { zip.ExtractToFile(index, dest, false); }, &message), zipCode(290));
    EXPECT_FALSE(QFile::exists(dest));
    EXPECT_EQ(raisedCode([&] { zip.CompareToFile(index, path("src/a.txt")); }), zipCode(290));
}

} // namespace

// An empty file has no data, as a folder entry has none: only the name or the folder attribute
// make an entry a folder.
TEST(ZipRead, FolderEntriesAreKnownByNameOrAttributeNotBySize)
{
    const auto entry = [](const char *name, quint16 attr, qint64 size) {
        return TZipEntry{QString::fromUtf8(name),
                         TPkHeader(name, {}, 0, 0, 0, 0, attr, 20, 0, 0, 0, 0, 0, 0, 0, size, size)};
    };
    EXPECT_TRUE(TZipRead::IsFolderEntry(entry("sub/", 0x10, 0)));
    // Names are decoded with "/" between folders: a trailing backslash is a character (Unix).
    EXPECT_FALSE(TZipRead::IsFolderEntry(entry("sub\\", 0, 0)));
    EXPECT_TRUE(TZipRead::IsFolderEntry(entry("noslash", 0x10, 0)));
    EXPECT_FALSE(TZipRead::IsFolderEntry(entry("empty", 0x20, 0)));
    EXPECT_FALSE(TZipRead::IsFolderEntry(entry("sub/empty", 0, 0)));
    EXPECT_FALSE(TZipRead::IsFolderEntry(entry("data", 0x20, 5)));
}

namespace {

// What a restored file looks like: content, last-write time, mode, attributes (the archive bit
// from its marker) and the extended attributes it carries.
struct RestoredFile {
    QByteArray content;
    qint64 mtimeSec = -1, mtimeNsec = -1;
    mode_t mode = 0;
    qint32 attr = -1;
    QByteArray xattrs;
    bool operator==(const RestoredFile &) const = default;
};

RestoredFile restoredFile(const QString &name)
{
    RestoredFile r;
    r.content = readFile(name);
    struct stat st {};
    if (::stat(QFile::encodeName(name).constData(), &st) == 0) {
        r.mtimeSec = st.st_mtim.tv_sec;
        r.mtimeNsec = st.st_mtim.tv_nsec;
        r.mode = st.st_mode & 07777;
    }
    r.attr = XlFileGetAttr(name);
    char list[1024];
    const ssize_t n = ::listxattr(QFile::encodeName(name).constData(), list, sizeof list);
    if (n > 0)
        r.xattrs = QByteArray(list, int(n));
    return r;
}

} // namespace

// A target known to be missing (a folder the restore made) is written without a look at its
// name, and its time and attributes go through the open file before it takes the name: the
// file is the one the usual way gives, also for read-only entries, entries without the archive
// bit and one reset on the way, alone and as a pool job; a second entry of the same name
// replaces the first.
TEST_F(ZipReadTest, ATargetKnownToBeMissingComesBackAsAnyOther)
{
    const QString base = out("src");
    writeFile(base + "/plain.txt", "plain");
    writeFile(base + "/readonly.txt", "read-only");
    writeFile(base + "/noarchive.txt", "archive bit cleared");
    ASSERT_EQ(XlFileSetAttr(base + "/readonly.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE), 0);
    ASSERT_EQ(XlFileSetAttr(base + "/noarchive.txt", 0), 0);
    const QStringList files = {"plain.txt", "readonly.txt", "noarchive.txt"};
    for (const QByteArray &password : {QByteArray(), QByteArray("secret")}) {
        SCOPED_TRACE(password.isEmpty() ? "plain" : "AES");
        const QString archive = out(password.isEmpty() ? "attrs.zip" : "attrs-aes.zip");
        {
            TZipWrite writer(archive, base, password, password.isEmpty() ? 0 : 3, 0);
            for (const QString &file : files)
                writer.AddFile(base + "/" + file, file, true);
            writer.WriteDirectory();
        }
        TZipRead zip(archive, password);
        zip.ReadDirectory();
        JobPool pool(2);
        for (const bool reset : {false, true}) {
            const QString tag = QStringLiteral("%1-%2").arg(password.isEmpty() ? "p" : "a").arg(reset);
            const QString usual = out("usual-" + tag), made = out("made-" + tag), pooled = out("pooled-" + tag);
            ASSERT_TRUE(QDir().mkpath(usual) && QDir().mkpath(made) && QDir().mkpath(pooled));
            for (const QString &file : files) {
                SCOPED_TRACE((file + (reset ? " reset" : "")).toStdString());
                const int index = indexOf(zip, file);
                ASSERT_GE(index, 0);
                zip.ExtractToFile(index, usual + "/" + file, reset);
                zip.ExtractToFile(index, made + "/" + file, reset, true);
                std::unique_ptr<TZipEntryJob> job = zip.ExtractJob(index, pooled + "/" + file, reset, true);
                job->Start(pool);
                ASSERT_TRUE(job->waitFor(60000));
                EXPECT_FALSE(job->Failure().has_value());
                const RestoredFile expected = restoredFile(usual + "/" + file);
                EXPECT_EQ(expected.content, readFile(base + "/" + file));
                EXPECT_EQ(restoredFile(made + "/" + file), expected);
                EXPECT_EQ(restoredFile(pooled + "/" + file), expected);
            }
            // The bits that matter: read-only is kept, the archive bit as the entry has it
            // unless reset.
            EXPECT_TRUE(XlFileGetAttr(made + "/readonly.txt") & FILE_ATTRIBUTE_READONLY);
            EXPECT_EQ(bool(XlFileGetAttr(made + "/plain.txt") & FILE_ATTRIBUTE_ARCHIVE), !reset);
            EXPECT_FALSE(XlFileGetAttr(made + "/noarchive.txt") & FILE_ATTRIBUTE_ARCHIVE);
            // The same name again, as an archive holding it twice gives it.
            zip.ExtractToFile(indexOf(zip, "noarchive.txt"), made + "/plain.txt", reset, true);
            EXPECT_EQ(readFile(made + "/plain.txt"), QByteArray("archive bit cleared"));
            for (const QString &folder : {usual, made, pooled})
                EXPECT_TRUE(leftovers(folder).isEmpty()) << leftovers(folder).join(",").toStdString();
        }
    }
}
