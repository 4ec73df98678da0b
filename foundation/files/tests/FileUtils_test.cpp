/*
 * Checks file copying, attribute words, timestamps, link handling, streams and replace-by-rename
 * writing against real files in a scratch folder. Results are compared with what stat, getfattr
 * and getfacl report, so the code under test is not its own witness. Faults come from a
 * FaultInjectingFileIo passed in place of the default I/O object: it fails the nth call of an
 * operation, caps transfers or runs a hook before a rename. Such tests then look at the returned
 * code, the target's contents and the folder listing, where a leftover temporary file shows up.
 * Errors are compared as Windows codes although the calls underneath are POSIX ones.
 */
#include "foundation/files/FileUtils.h"

#include "foundation/files/ExtFileUtils.h"
#include "foundation/text/ExtSysUtils.h"

#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace kv;
using kvtest::readFile;
using kvtest::runTool;
using kvtest::writeFile;

namespace {

// Googletest builds a fresh fixture object for each test, so a test starts with an empty scratch
// folder and no file carries over from one test to the next.
class FileUtilsTest : public ::testing::Test
{
protected:
    // Plain concatenation with no check that the entry exists, so names such as "f/below" or
    // "missing/file" can be used to build paths that are meant to fail.
    QString path(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }

    // Runs a tool and returns its stdout; fails the test when it does not exit with 0.
    QByteArray tool(const QString &program, const QStringList &args)
    {
        const auto r = runTool(program, args);
        // EXPECT is used because ASSERT cannot stand in a function that returns a value. After a
        // failed tool the test therefore goes on with whatever the tool printed.
        EXPECT_EQ(r.exitCode, 0) << program.toStdString() << ": " << r.err.toStdString();
        return r.out;
    }

    // Everything in the scratch folder, so a leftover temporary file is noticed.
    QStringList entries() const
    {
        // Hidden is needed because temporary names start with a dot, and System because dangling
        // links are listed only with it. Sorting by name lets callers compare with a literal list
        // in alphabetical order.
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Name);
    }

    // A tool's report about a file without the line that names it.
    QByteArray withoutFileLine(QByteArray out)
    {
        // The line starting with "# file:" holds the path, which differs between source and copy.
        // With it removed, two reports are equal exactly when the attributes they list are equal.
        QList<QByteArray> lines = out.split('\n');
        lines.removeIf([](const QByteArray &l) { return l.startsWith("# file:"); });
        return lines.join('\n');
    }

    // The destructor removes the folder with its contents, so the tests need no cleanup of their
    // own.
    QTemporaryDir m_dir;
};

// Turns the ECopyError exception into a return code with 0 for success, so that the throwing copy
// can be checked like CopyFileContents. Another exception type would pass through and fail the
// test.
int copyCode(const QString &src, const QString &dst, FileIo &io, QString *message = nullptr)
{
    try {
        // The 4096 byte buffer makes the calls countable: a file of 5 * 4096 bytes takes several
        // reads, so a fault on the third one falls in the middle of the copy.
        CopyFileWithAttributes(src, dst, -1, 4096, io);
    } catch (const ECopyError &e) {
        // The message is written only on failure. After a successful copy the caller's string
        // still holds what it held before.
        if (message)
            *message = e.message();
        return e.ErrorCode;
    }
    return 0;
}

} // namespace

// The copy takes three calls: contents with time, then permissions, then named streams. The last
// two work on an existing destination, and neither may disturb the modification time set by the
// first.
TEST_F(FileUtilsTest, CopyKeepsContentTimeModeXattrsAndAcl)
{
    const QString src = path("source.bin"), dst = path("dest.bin");
    // 3 * 65536 + 123 bytes is 196731, so with the 65536 byte buffer used below the copy handles
    // three full blocks and a last one of 123 bytes.
    const QByteArray data = kvtest::randomBytes(3 * 65536 + 123, 7);
    writeFile(src, data);
    // FILETIME counts in units of 100 ns, which is seven decimals. This fraction therefore
    // survives the conversion in both directions without rounding.
    tool("touch", {"-m", "-d", "2020-05-06 07:08:09.1234567 UTC", src});
    tool("chmod", {"0640", src});
    tool("setfattr", {"-n", "user.comment", "-v", "hello", src});
    // The value starts with a zero byte, so code that treated attribute values as C strings would
    // lose it.
    tool("setfattr", {"-n", "user.binary", "-v", "0x00ff0102", src});
    // This has to follow the chmod. The entries raise the ACL mask to rw, the union of group r,
    // nobody r and nogroup rw, and stat shows the mask as the group digit, so mode 640 now reads
    // 660.
    tool("setfacl", {"-m", "u:nobody:r,g:nogroup:rw", src});

    CopyFileWithAttributes(src, dst, -1, 65536);
    EXPECT_EQ(CopyFilePermissions(src, dst), 0);
    EXPECT_EQ(CopyAltStreams(src, dst), 0);

    EXPECT_EQ(readFile(dst), data);
    // Modification time with nanoseconds, octal mode, size, owner and group, printed on one line
    // and compared as a whole.
    const QStringList statArgs{"-c", "%y %a %s %U %G"};
    EXPECT_EQ(tool("stat", statArgs + QStringList{dst}), tool("stat", statArgs + QStringList{src}));
    // Equality of the two reports would also hold if both files had lost the fraction, so the
    // absolute value is pinned here. stat prints local time, so the literal expects the tool to
    // run in UTC.
    EXPECT_TRUE(tool("stat", statArgs + QStringList{dst}).startsWith("2020-05-06 07:08:09.123456700"));
    const QByteArray srcAttrs = withoutFileLine(tool("getfattr", {"-d", "-e", "hex", "--absolute-names", src}));
    // Makes sure the comparison that follows is not between two empty reports.
    EXPECT_TRUE(srcAttrs.contains("user.binary=0x00ff0102"));
    EXPECT_EQ(withoutFileLine(tool("getfattr", {"-d", "-e", "hex", "--absolute-names", dst})), srcAttrs);
    const QByteArray srcAcl = tool("getfacl", {"--omit-header", "--absolute-names", src});
    EXPECT_TRUE(srcAcl.contains("user:nobody:r--"));
    EXPECT_EQ(tool("getfacl", {"--omit-header", "--absolute-names", dst}), srcAcl);
    EXPECT_EQ(entries(), (QStringList{"dest.bin", "source.bin"}));
}

// The source has only mode bits, so its permissions are complete without named entries, and
// copying them has to remove the entries the destination had.
TEST_F(FileUtilsTest, PermissionsWithoutExtendedAclClearThoseOfTheDestination)
{
    const QString src = path("a"), dst = path("b");
    writeFile(src, "a");
    writeFile(dst, "b");
    tool("chmod", {"0600", src});
    tool("setfacl", {"-m", "u:nobody:rw", dst});
    EXPECT_EQ(CopyFilePermissions(src, dst), 0);
    // The mode alone would not prove this: a chmod to 0600 on a file with an ACL only empties the
    // mask and leaves the entry for nobody in place, while stat still prints 600.
    EXPECT_FALSE(tool("getfacl", {"--omit-header", "--absolute-names", dst}).contains("nobody"));
    EXPECT_EQ(tool("stat", {"-c", "%a", dst}), "600\n");
    EXPECT_EQ(CopyFilePermissions(path("missing"), dst), ERROR_FILE_NOT_FOUND);
}

// A default ACL exists only on folders and is stored apart from the access ACL, so it needs a copy
// step of its own. It is what new entries in the folder inherit.
TEST_F(FileUtilsTest, DirectoryDefaultAclIsCopied)
{
    QDir(m_dir.path()).mkdir("d1");
    QDir(m_dir.path()).mkdir("d2");
    tool("setfacl", {"-d", "-m", "u:nobody:rx", path("d1")});
    EXPECT_EQ(CopyFilePermissions(path("d1"), path("d2")), 0);
    EXPECT_TRUE(tool("getfacl", {"--omit-header", "-d", path("d2")}).contains("user:nobody:r-x"));
}

// The marker that stands for a cleared archive bit is itself a user attribute. CopyAltStreams has
// to leave it out, since it describes the source file and not the destination.
TEST_F(FileUtilsTest, AltStreamsSkipOwnMarkerAndEmptySources)
{
    const QString src = path("a"), dst = path("b");
    writeFile(src, "a");
    writeFile(dst, "b");
    EXPECT_EQ(CopyAltStreams(src, dst), 0);   // no named streams
    // The third argument true means clear. Clearing the archive bit is what writes the marker, so
    // from here on the source has one named attribute that must not travel.
    ASSERT_EQ(ChangeFileAttr(src, FILE_ATTRIBUTE_ARCHIVE, true, true), 0);
    EXPECT_EQ(CopyAltStreams(src, dst), 0);
    EXPECT_FALSE(tool("getfattr", {"-d", "--absolute-names", dst}).contains("kelvane"));
    EXPECT_EQ(CopyAltStreams(path("missing"), dst), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileUtilsTest, ExactBufferMultiplesAndShortReadsCopyCompletely)
{
    const QString src = path("src"), dst = path("dst");
    // The sizes are an empty file, one full buffer, four full buffers (16384 bytes) and one byte
    // more. With exact multiples the last data read fills the buffer, so the end shows only on the
    // following read.
    for (const int size : {0, 4096, 4 * 4096, 4 * 4096 + 1}) {
        SCOPED_TRACE(size);
        // The seed changes with the size, so the destination left by the previous round cannot
        // pass for the new copy.
        const QByteArray data = kvtest::randomBytes(size, size + 1);
        writeFile(src, data);
        FaultInjectingFileIo io;
        io.limitTransfer(1000);   // every read and write moves at most 1000 bytes
        EXPECT_EQ(copyCode(src, dst, io), 0);
        EXPECT_EQ(readFile(dst), data);
        // Proves that the cap was at work: 16384 / 1000 gives at least 16 reads, while uncapped
        // 4096 byte reads would need only about five. For size 0 the check holds trivially.
        EXPECT_GE(io.calls(FaultInjectingFileIo::Op::Read), size / 1000);
        EXPECT_EQ(CopyFileContents(src, dst, 4096, io), 0);
        EXPECT_EQ(readFile(dst), data);
    }
    EXPECT_EQ(entries(), (QStringList{"dst", "src"}));
}

// Opening a 0444 file for writing fails for an ordinary user, so the copy must replace it by
// rename, which needs write access to the folder only. The result takes the mode of the source,
// not that of the file it replaced.
TEST_F(FileUtilsTest, ReadOnlyDestinationIsReplacedAndGetsTheSourceAttributes)
{
    const QString src = path("src"), dst = path("dst");
    for (const bool sourceReadOnly : {true, false}) {
        SCOPED_TRACE(sourceReadOnly);
        writeFile(src, "new contents");
        tool("chmod", {sourceReadOnly ? "0444" : "0644", src});
        // The previous round may have left a read-only destination that writeFile could not open.
        // Removing it needs no write access to the file itself.
        QFile::remove(dst);
        writeFile(dst, "old");
        tool("chmod", {"0444", dst});
        CopyFileWithAttributes(src, dst);
        EXPECT_EQ(readFile(dst), "new contents");
        EXPECT_EQ(bool(FileGetAttr(dst, true) & FILE_ATTRIBUTE_READONLY), sourceReadOnly);
        EXPECT_EQ(tool("stat", {"-c", "%a", dst}), sourceReadOnly ? "444\n" : "644\n");
        // The first round leaves the source at 0444. Without the owner's write bit back, writeFile
        // could not refill it in the second round.
        QFile::setPermissions(src, QFile::ReadOwner | QFile::WriteOwner);
    }
    // Explicit attributes win over the source's.
    CopyFileWithAttributes(src, dst, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    // The source is writable at this point, so the read-only bit in the result can only come from
    // the attribute word that was passed.
    EXPECT_EQ(FileGetAttr(dst, true) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE),
              qint32(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    // Zero is a real attribute word and not a request for the source's attributes: it clears both
    // bits. The destination is read-only from the call before, so this replaces such a file once
    // more.
    CopyFileWithAttributes(src, dst, 0);
    EXPECT_EQ(FileGetAttr(dst, true) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE), 0);
    EXPECT_EQ(entries(), (QStringList{"dst", "src"}));
}

// The replacement is a new file renamed over the old one, so the mode 0600 has to be carried over
// on purpose. CopyFileContents takes it from the old target, whereas CopyFileWithAttributes above
// ends with the source's mode.
TEST_F(FileUtilsTest, ReplacingKeepsThePermissionsOfTheOldFile)
{
    const QString src = path("src"), dst = path("dst");
    writeFile(src, "new");
    writeFile(dst, "old");
    tool("chmod", {"0600", dst});
    EXPECT_EQ(CopyFileContents(src, dst), 0);
    EXPECT_EQ(tool("stat", {"-c", "%a", dst}), "600\n");
}

TEST_F(FileUtilsTest, FailedCopyLeavesTheOldTargetIntact)
{
    using Op = FaultInjectingFileIo::Op;
    const QString src = path("src"), dst = path("dst");
    // Five blocks of 4096 bytes, so that the third read and the second write both happen after
    // part of the data has already moved.
    const QByteArray data = kvtest::randomBytes(5 * 4096, 3);
    writeFile(src, data);
    // Each row fails the nth call of one operation and gives the code and message expected. The
    // first open is that of the source, the second that of the file being written. Messages name
    // the destination and not the temporary file, and failures in the flush and the rename are
    // reported as failures to create it.
    const struct {
        Op op;
        int nth;
        int code;
        const char *message;
        QString name;
    } rows[] = {
        {Op::Open, 1, ERROR_ACCESS_DENIED, "Error opening \"%1\"", src},
        {Op::Open, 2, ERROR_ACCESS_DENIED, "Error creating \"%1\"", dst},
        {Op::Read, 3, ERROR_IO_DEVICE, "Error reading from \"%1\"", src},
        {Op::Write, 2, ERROR_DISK_FULL, "Error writing to \"%1\"", dst},
        {Op::SetTimes, 1, ERROR_ACCESS_DENIED, "Error setting timestamps of \"%1\"", dst},
        {Op::Sync, 1, ERROR_IO_DEVICE, "Error creating \"%1\"", dst},
        {Op::Rename, 1, ERROR_ACCESS_DENIED, "Error creating \"%1\"", dst},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.message);
        // Rewritten for each row, so that a row that damaged the target cannot affect the next
        // one.
        writeFile(dst, "the old copy");
        FaultInjectingFileIo io;
        io.failOn(r.op, r.nth, r.code);
        QString message;
        EXPECT_EQ(copyCode(src, dst, io, &message), r.code);
        EXPECT_EQ(message, QString::fromLatin1(r.message).arg(r.name));
        EXPECT_EQ(readFile(dst), "the old copy");
        // Two names only: the temporary file must already be gone when the exception reaches the
        // caller.
        EXPECT_EQ(entries(), (QStringList{"dst", "src"}));

        if (r.op == Op::SetTimes)
            continue;   // the contents-only copy sets no time
        // Calls are counted per object over its whole life, so the nth call of the second copy can
        // only be hit with a new one.
        FaultInjectingFileIo io2;
        io2.failOn(r.op, r.nth, r.code);
        EXPECT_EQ(CopyFileContents(src, dst, 4096, io2), r.code);
        EXPECT_EQ(readFile(dst), "the old copy");
        EXPECT_EQ(entries(), (QStringList{"dst", "src"}));
    }
}

// Both reads and writes are capped at 3000 bytes, so 10000 bytes need at least four writes. Seeing
// exactly two calls shows that nothing more was written after the failure.
TEST_F(FileUtilsTest, StickyWriteErrorAfterShortWrite)
{
    // A short write followed by a failing write: the remainder is retried and the failure kept.
    const QString src = path("src"), dst = path("dst");
    writeFile(src, kvtest::randomBytes(10000, 5));
    FaultInjectingFileIo io;
    io.limitTransfer(3000);
    io.failOn(FaultInjectingFileIo::Op::Write, 2, ERROR_DISK_FULL, true);
    EXPECT_EQ(CopyFileContents(src, dst, 8192, io), ERROR_DISK_FULL);
    EXPECT_EQ(io.calls(FaultInjectingFileIo::Op::Write), 2);
    // The destination did not exist before, so a failed copy must not leave a partial one under
    // its name.
    EXPECT_FALSE(QFileInfo::exists(dst));
    EXPECT_EQ(entries(), QStringList{"src"});
}

// Writes to /dev/full fail with ENOSPC, which gives a real disk-full error without an injected
// fault. A device has to be written directly, since a rename would put a regular file in its
// place.
TEST_F(FileUtilsTest, CopyToAFullDeviceFailsWithDiskFull)
{
    if (!QFileInfo::exists("/dev/full"))
        KV_SKIP_WITHOUT_PEER("no /dev/full");
    const QString src = path("src");
    writeFile(src, kvtest::randomBytes(10000, 9));
    QString message;
    EXPECT_EQ(copyCode(src, "/dev/full", defaultFileIo(), &message), ERROR_DISK_FULL);
    EXPECT_EQ(message, QStringLiteral("Error writing to \"/dev/full\""));
    EXPECT_EQ(CopyFileContents(src, "/dev/full"), ERROR_DISK_FULL);
    // A regular file here would mean that the device node had been replaced, which a run as root
    // would be allowed to do.
    EXPECT_TRUE(QFileInfo("/dev/full").exists() && !QFileInfo("/dev/full").isFile());
    // Through a link the device is written into, not replaced.
    QFile::link("/dev/null", path("null"));
    EXPECT_EQ(CopyFileContents(src, path("null")), 0);
    // The link must still be a link. A rename onto its name would have turned it into an ordinary
    // file.
    EXPECT_TRUE(QFileInfo(path("null")).isSymLink());
}

// Drives CopyFileContents into real system errors and checks the Windows code each one becomes.
// Several POSIX causes share one code: a file used as a folder and a missing folder both give
// ERROR_PATH_NOT_FOUND.
TEST_F(FileUtilsTest, ErrorsComeFromTheErrnoTable)
{
    const QString src = path("src");
    writeFile(src, "x");
    EXPECT_EQ(CopyFileContents(path("missing"), path("d")), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CopyFileContents(src, path("src/below")), ERROR_PATH_NOT_FOUND);   // ENOTDIR
    EXPECT_EQ(CopyFileContents(src, path("nodir/x")), ERROR_PATH_NOT_FOUND);     // folder missing, as on Windows
    EXPECT_EQ(CopyFileContents(src, QString()), ERROR_PATH_NOT_FOUND);
    // A buffer of zero bytes could never move any data, so it is refused as a bad parameter.
    EXPECT_EQ(CopyFileContents(src, path("d"), 0), ERROR_INVALID_PARAMETER);
    QDir(m_dir.path()).mkdir("folder");
    // A folder is refused on either side with the same code. This depends on the kind of entry and
    // not on permissions, so it holds for root too.
    EXPECT_EQ(CopyFileContents(src, path("folder")), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CopyFileContents(path("folder"), path("d")), ERROR_ACCESS_DENIED);
    // 300 bytes exceed the 255 that common Linux file systems allow for one name.
    EXPECT_EQ(CopyFileContents(src, path(QString(300, QLatin1Char('n')))), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(FileUtilsTest, MissingSourceOrEmptyDestination)
{
    QString message;
    EXPECT_EQ(copyCode(path("missing"), path("d"), defaultFileIo(), &message), ERROR_FILE_NOT_FOUND);
    // A missing source has a message of its own, different from the "Error opening" text that
    // other failures to open it produce.
    EXPECT_EQ(message, QStringLiteral("File not found: \"%1\"").arg(path("missing")));
    writeFile(path("src"), "x");
    // For an empty destination this function gives the same code as for a missing source, while
    // CopyFileContents answers ERROR_PATH_NOT_FOUND. Callers that compare codes must not mix up
    // the two.
    EXPECT_EQ(copyCode(path("src"), QString(), defaultFileIo(), &message), ERROR_FILE_NOT_FOUND);
}

// Reading and replacing the same file could destroy it, so source and destination are compared by
// identity. The link shows why names are not enough: its path differs but it leads to the same
// file.
TEST_F(FileUtilsTest, CopyOntoItselfDoesNothing)
{
    const QString src = path("src");
    writeFile(src, "same");
    QFile::link(src, path("link"));
    EXPECT_NO_THROW(CopyFileWithAttributes(src, src));
    EXPECT_NO_THROW(CopyFileWithAttributes(src, path("link")));
    EXPECT_EQ(CopyFileContents(src, path("link")), 0);
    EXPECT_EQ(readFile(src), "same");
    EXPECT_TRUE(QFileInfo(path("link")).isSymLink());
}

TEST_F(FileUtilsTest, LongNamesStillGetATemporaryName)
{
    // The limit counts bytes and not characters: 250 characters of two bytes each make 500,
    // although 250 looks as if it would fit.
    const QString name = QString(250, QChar(0x00E9));   // 500 bytes in UTF-8: too long
    // A name of exactly 255 bytes leaves no room for the leading dot, the marker and the six
    // characters of a temporary name, 14 bytes together. The copy can only work if the temporary
    // name shortens the base.
    const QString fits = QString(255, QLatin1Char('a'));
    writeFile(path("src"), "x");
    EXPECT_EQ(CopyFileContents(path("src"), path(fits)), 0);
    EXPECT_EQ(readFile(path(fits)), "x");
    EXPECT_EQ(CopyFileContents(path("src"), path(name)), ERROR_FILENAME_EXCED_RANGE);
}

// The attribute word is put together from the mode, the leading dot of the name and the file type.
// Without following, a link gets the reparse bit; with following, it gives the word of its target.
TEST_F(FileUtilsTest, AttributeWordFromStat)
{
    writeFile(path("plain"), "x");
    writeFile(path(".hidden"), "x");
    writeFile(path("ro"), "x");
    tool("chmod", {"0444", path("ro")});
    QDir(m_dir.path()).mkdir("dir");
    QFile::link(path("plain"), path("link"));
    QFile::link(path("dir"), path("dirlink"));
    // Folders have no archive bit, files without a marker do, and -1 means that the entry could
    // not be read. A caller must test for -1 before testing bits, since -1 has all of them set.
    const struct {
        const char *name;
        bool follow;
        qint32 attr;
    } rows[] = {
        {"plain", false, FILE_ATTRIBUTE_ARCHIVE},
        {".hidden", false, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
        {"ro", false, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
        {"dir", false, FILE_ATTRIBUTE_DIRECTORY},
        {"link", false, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT},
        {"link", true, FILE_ATTRIBUTE_ARCHIVE},
        {"dirlink", true, FILE_ATTRIBUTE_DIRECTORY},
        {"missing", false, -1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FileGetAttr(path(r.name), r.follow), r.attr);
    }
    EXPECT_TRUE(IsDirectory(path("dir")));
    // IsDirectory looks at the entry itself, so a link to a folder is a reparse point and not a
    // directory. This keeps a walk over folders from descending through links.
    EXPECT_FALSE(IsDirectory(path("dirlink")));
    EXPECT_TRUE(IsReparsePoint(path("dirlink")));
    EXPECT_FALSE(IsReparsePoint(path("plain")));
}

// A file without a marker counts as having the archive bit. Clearing the bit stores a marker for
// the file's present state, and the bit reads as cleared only while that state still matches.
TEST_F(FileUtilsTest, ArchiveBitIsEmulatedWithTheMarker)
{
    const QString f = path("f");
    writeFile(f, "x");
    EXPECT_TRUE(FileGetAttr(f, true) & FILE_ATTRIBUTE_ARCHIVE);
    // %Y is the modification time. Storing an attribute moves only the change time, so the value
    // must be the same afterwards; otherwise the marker would invalidate itself.
    const QByteArray ctimeBefore = tool("stat", {"-c", "%Y", f});
    ASSERT_EQ(ChangeFileAttr(f, FILE_ATTRIBUTE_ARCHIVE, true, true), 0);
    EXPECT_FALSE(FileGetAttr(f, true) & FILE_ATTRIBUTE_ARCHIVE);
    // With no other bit left the word is FILE_ATTRIBUTE_NORMAL and not 0.
    EXPECT_EQ(FileGetAttr(f, true), qint32(FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(tool("getfattr", {"-n", "user.kelvane.arch", "--absolute-names", f}).contains("user.kelvane.arch="));
    EXPECT_EQ(tool("stat", {"-c", "%Y", f}), ctimeBefore);   // mtime unchanged
    // Any change of content, size or time sets it again.
    tool("touch", {"-m", "-d", "2001-01-01", f});
    // touch does not remove the marker. The marker is still there but no longer fits the file's
    // time, so the bit counts as set again.
    EXPECT_TRUE(FileGetAttr(f, true) & FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_EQ(ChangeFileAttr(f, FILE_ATTRIBUTE_ARCHIVE, true, true), 0);
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("more");
    file.close();
    EXPECT_TRUE(FileGetAttr(f, true) & FILE_ATTRIBUTE_ARCHIVE);
    // Setting it again removes the marker; the read-only bit goes through the mode.
    ASSERT_EQ(ChangeFileAttr(f, FILE_ATTRIBUTE_ARCHIVE, true, true), 0);
    // One call changes bits kept in two places: the archive bit is set by removing the marker, the
    // read-only bit by taking the write permission from the mode, 644 becoming 444.
    ASSERT_EQ(ChangeFileAttr(f, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, false, true), 0);
    EXPECT_FALSE(tool("getfattr", {"-d", "--absolute-names", f}).contains("kelvane"));
    EXPECT_EQ(tool("stat", {"-c", "%a", f}), "444\n");
    ASSERT_EQ(ChangeFileAttr(f, FILE_ATTRIBUTE_READONLY, true, true), 0);
    // Clearing the read-only bit gives write permission back to the owner alone, so 444 becomes
    // 644 and not 666.
    EXPECT_EQ(tool("stat", {"-c", "%a", f}), "644\n");
    // A read-only file gets its marker too (user xattrs need write access: lent and taken back).
    tool("chmod", {"0444", f});
    ASSERT_EQ(ChangeFileAttr(f, FILE_ATTRIBUTE_ARCHIVE, true, true), 0);
    EXPECT_EQ(FileGetAttr(f, true), qint32(FILE_ATTRIBUTE_READONLY));
    // The mode must be back at 444 once the marker is written, or clearing the archive bit would
    // quietly make the file writable.
    EXPECT_EQ(tool("stat", {"-c", "%a", f}), "444\n");
    tool("chmod", {"0644", f});
    EXPECT_EQ(ChangeFileAttr(path("missing"), FILE_ATTRIBUTE_ARCHIVE, true, true), ERROR_FILE_NOT_FOUND);
    // A copy with the archive bit cleared carries a marker of its own inode.
    CopyFileWithAttributes(f, path("copy"), FILE_ATTRIBUTE_NORMAL);
    // NORMAL is possible only if the copy has a marker that fits. The source's marker could not
    // serve, because the copy is a different inode.
    EXPECT_EQ(FileGetAttr(path("copy"), true), qint32(FILE_ATTRIBUTE_NORMAL));
}

// The reset after a backup is a compare-and-set against the state the copy read: a file changed
// since keeps its bit, whatever the change.
TEST_F(FileUtilsTest, ArchiveBitIsResetOnlyForTheStateThatWasCopied)
{
    const QString f = path("f");
    // Takes the stamp that a backup would have noted when it read the file. It is compared later
    // with the state of the file at the time of the reset.
    const auto stampNow = [&] {
        TFileData data;
        EXPECT_TRUE(GetFileData(f, data));
        return data.Stamp;
    };
    // Each change breaks a part of the stamp: new contents of one byte change the time, "longer"
    // changes the size from 1 to 6 with the time put back, and the other file brings a new inode.
    // A file that is gone counts as changed and not as an error.
    const struct {
        const char *what;
        std::function<void()> change;
        TArchiveReset expected;
    } rows[] = {
        {"unchanged", [] {}, TArchiveReset::Cleared},
        {"new content of the same size", [&] { writeFile(f, "y"); }, TArchiveReset::Changed},
        {"another size, the same time", [&] {
             writeFile(f, "longer");
             tool("touch", {"-m", "-d", "2001-01-01 10:00:00.123456789", f});
         },
         TArchiveReset::Changed},
        {"another file under the name", [&] {
             writeFile(path("other"), "x");
             ASSERT_TRUE(QFile::remove(f));
             ASSERT_TRUE(QFile::rename(path("other"), f));
         },
         TArchiveReset::Changed},
        {"gone", [&] { ASSERT_TRUE(QFile::remove(f)); }, TArchiveReset::Changed},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        writeFile(f, "x");
        // A fixed time with a full nanosecond part, so the row that restores the time can
        // reproduce it exactly and only the size is left to differ.
        tool("touch", {"-m", "-d", "2001-01-01 10:00:00.123456789", f});
        const TFileAttr::TStamp copied = stampNow();
        row.change();
        // Starts at -1 so that the check for 0 below proves the function wrote to it, also when it
        // answers Changed.
        int err = -1;
        EXPECT_EQ(ResetArchiveBit(f, copied, err), row.expected);
        EXPECT_EQ(err, 0);
        // In the last row the file is gone, so there is no bit left to look at.
        if (QFile::exists(f))
            EXPECT_EQ(bool(FileGetAttr(f, true) & FILE_ATTRIBUTE_ARCHIVE), row.expected != TArchiveReset::Cleared);
    }
    // Read through a snapshot, whose inode is another: mtime and size decide.
    writeFile(f, "z");
    TFileAttr::TStamp snapshot = stampNow();
    // Inode 0 stands for unknown and takes the inode out of the comparison. A stamp read through a
    // snapshot would otherwise never match the live file.
    snapshot.Inode = 0;
    int err = -1;
    EXPECT_EQ(ResetArchiveBit(f, snapshot, err), TArchiveReset::Cleared);
    EXPECT_FALSE(FileGetAttr(f, true) & FILE_ATTRIBUTE_ARCHIVE);
}

TEST(FileAttrToStr, Letters)
{
    // The letters have fixed places for read-only, archive, hidden and system, with an L added for
    // a reparse point. 0x422 is 0x400 + 0x20 + 0x02, a hidden link with the archive bit, hence
    // "-ah-L". The directory bit 0x10 and the normal bit 0x80 have no letter.
    const struct {
        quint32 attr;
        const char *text;
    } rows[] = {
        {0x21, "ra--"}, {0x422, "-ah-L"}, {0, "----"}, {0x27, "rahs"}, {0x80, "----"}, {0x10, "----"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(FileAttrToStr(r.attr), QString::fromLatin1(r.text));
    }
}

// The three flags after the timestamps are: check for times in the future, set the other times
// besides the last write, and follow links.
TEST_F(FileUtilsTest, SetFileTimestampsChecksFutureTimes)
{
    const QString f = path("f");
    writeFile(f, "x");
    const FILETIME now = NowFileTimeUtc();
    // One hour in FILETIME ticks of 100 ns: 3600 seconds times 10000000.
    const quint64 hour = 36000000000ULL;
    const quint64 past = now.ticks() - 1000 * hour;
    // With the check on, 48 hours ahead is replaced by the present time while 12 hours ahead is
    // kept, so some lead is tolerated, as clocks and time zones may differ. With the check off
    // even 48 hours is written as given.
    const struct {
        quint64 write;
        bool check;
        bool expectNow;
    } rows[] = {
        {now.ticks() + 48 * hour, true, true},
        {now.ticks() + 12 * hour, true, false},
        {now.ticks() + 48 * hour, false, false},
        {past, true, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.write);
        TFileTimestamps ts;
        ts.Valid = true;
        ts.LastWriteTime = FILETIME::fromTicks(r.write);
        ts.LastAccessTime = FILETIME::fromTicks(past);
        ASSERT_EQ(SetFileTimestamps(f, ts, r.check, true, true), 0);
        const quint64 got = GetFileLastWriteTime(f).ticks();
        // 5e7 ticks are five seconds, which leaves room for the time that passes between setting
        // and reading.
        if (r.expectNow)
            EXPECT_NEAR(double(got), double(NowFileTimeUtc().ticks()), 5e7);
        else
            EXPECT_EQ(got, r.write);
    }
    // Not valid: every time becomes now (UTC).
    ASSERT_EQ(SetFileTimestamps(f, TFileTimestamps{}, true, true, true), 0);
    EXPECT_NEAR(double(GetFileLastWriteTime(f).ticks()), double(NowFileTimeUtc().ticks()), 5e7);
    TFileAttributeData d;
    ASSERT_EQ(GetFileAttributeData(f, d, true), 0);
    EXPECT_NEAR(double(d.LastAccessTime.ticks()), double(NowFileTimeUtc().ticks()), 5e7);
    // Without AllTimes the last-access time stays.
    TFileTimestamps ts;
    ts.Valid = true;
    ts.LastAccessTime = FILETIME::fromTicks(past);
    ts.LastWriteTime = FILETIME::fromTicks(past);
    // The access time still holds the present time from the call before. It must not take the old
    // value in ts, because the second flag is off.
    ASSERT_EQ(SetFileTimestamps(f, ts, false, false, true), 0);
    ASSERT_EQ(GetFileAttributeData(f, d, true), 0);
    EXPECT_EQ(d.LastWriteTime.ticks(), past);
    EXPECT_NE(d.LastAccessTime.ticks(), past);
    EXPECT_EQ(SetFileTimestamps(path("missing"), ts, false, true, true), ERROR_FILE_NOT_FOUND);
}

// The last argument decides whether the link or its target gets the time. stat is run without its
// option to follow, so it reports on the link itself and the two can be told apart.
TEST_F(FileUtilsTest, LinksFollowedOrNot)
{
    writeFile(path("f"), "x");
    QFile::link("f", path("link"));
    TFileTimestamps ts;
    ts.Valid = true;
    ts.LastWriteTime = UnixTimeToFileTime(1000000000);
    ASSERT_EQ(SetFileTimestamps(path("link"), ts, false, false, false), 0);
    EXPECT_EQ(tool("stat", {"-c", "%Y", path("link")}), "1000000000\n");
    // Only the link may have changed so far; the file gets the time in the next call, which
    // follows the link.
    EXPECT_NE(tool("stat", {"-c", "%Y", path("f")}), "1000000000\n");
    ASSERT_EQ(SetFileTimestamps(path("link"), ts, false, false, true), 0);
    EXPECT_EQ(tool("stat", {"-c", "%Y", path("f")}), "1000000000\n");
    EXPECT_EQ(SetFileLastWriteTime(path("f"), UnixTimeToFileTime(1100000000), true), 0);
    EXPECT_EQ(tool("stat", {"-c", "%Y", path("f")}), "1100000000\n");
    // The DOS value 0 has month 0 and day 0, which is no date, so it is refused and not turned
    // into some early time.
    EXPECT_EQ(SetFileDosDateTime(path("f"), 0, true), ERROR_INVALID_PARAMETER);

    QString target;
    ASSERT_TRUE(ReadLinkTarget(path("link"), target));
    // The link stores only the relative text "f". The result is the resolved absolute path,
    // compared in canonical form because the temporary folder may itself be reached through a
    // link.
    EXPECT_EQ(target, QFileInfo(path("f")).canonicalFilePath());
    EXPECT_FALSE(ReadLinkTarget(path("f"), target));
    QFile::link("nowhere", path("dangling"));
    // The target must exist for the call to succeed. A dangling link gives false here and an empty
    // string from GetLinkTarget.
    EXPECT_FALSE(ReadLinkTarget(path("dangling"), target));
    EXPECT_TRUE(GetLinkTarget(path("dangling")).isEmpty());
}

TEST_F(FileUtilsTest, FileInfoAndDirectoryTimes)
{
    writeFile(path("f"), "12345");
    tool("touch", {"-m", "-d", "2021-03-04 05:06:07 UTC", path("f")});
    TFileInfo info;
    ASSERT_TRUE(GetFileInfo(path("f"), info, false));
    EXPECT_EQ(info.Name, QStringLiteral("f"));
    EXPECT_EQ(info.Size, 5);
    // 2021-03-04 is day 18690 since 1970, and 18690 * 86400 + 18367 seconds for 05:06:07 gives
    // 1614834367.
    EXPECT_EQ(FileTimeToUnixTime(info.FileTime), 1614834367);
    TDateTime local = 0;
    ASSERT_TRUE(FileTimeToLocalDateTime(info.FileTime, local));
    EXPECT_DOUBLE_EQ(info.DateTime, local);
    EXPECT_DOUBLE_EQ(GetFileDateTime(path("f")), local);
    EXPECT_EQ(GetFileSize64(path("f")), 5);

    QFile::link("f", path("link"));
    ASSERT_TRUE(GetFileInfo(path("link"), info, false));
    // For a link the Res field carries the reparse tag, which is how a listing can tell a symbolic
    // link from other entries.
    EXPECT_EQ(info.Res, IO_REPARSE_TAG_SYMLINK);
    EXPECT_TRUE(info.Attr & FILE_ATTRIBUTE_REPARSE_POINT);

    QDir(m_dir.path()).mkdir("d");
    // The last argument admits folders. Without it a folder is a failure like a missing file, and
    // Attr is set to the invalid value so that old contents of the structure cannot be taken for a
    // result.
    EXPECT_FALSE(GetFileInfo(path("d"), info, false));
    EXPECT_EQ(info.Attr, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(GetFileInfo(path("d"), info, true));
    EXPECT_FALSE(GetFileInfo(path("missing"), info, true));

    // -1 means that the path is not a folder. That differs from 0, which stands for a folder whose
    // date cannot be expressed.
    EXPECT_EQ(GetDirDosDate(path("f")), -1);
    EXPECT_DOUBLE_EQ(GetFileDateTime(path("d")), 0.0);
    // DOS dates begin in 1980, so a folder from 1979 has no DOS date and gives 0.
    tool("touch", {"-m", "-d", "1979-06-01 12:00", path("d")});
    EXPECT_EQ(GetDirDosDate(path("d")), 0);
    tool("touch", {"-m", "-d", "2022-06-01 12:00", path("d")});
    EXPECT_EQ(GetDirDosDate(path("d")), DateTimeToDosDateTime(GetDirDateTime(path("d"))));
    // Without this the equality above would also hold if both sides had fallen back to 0.
    EXPECT_NE(GetDirDosDate(path("d")), 0);

    TFileTimestamps ts;
    GetTimestamps(ts, path("f"), false, true);
    EXPECT_TRUE(ts.Valid);
    // The third argument says whether a folder is expected. A file then does not qualify, and
    // Valid must be reset even though the structure was valid from the call before.
    GetTimestamps(ts, path("f"), true, true);
    EXPECT_FALSE(ts.Valid);
    GetDirTimestamps(ts, path("d"), true);
    EXPECT_TRUE(ts.Valid);
}

// The listing's info carries the same three times as a separate read. Its archive bit is read
// only when asked for, and then gives what FileGetAttr gives; other bits never read it.
TEST_F(FileUtilsTest, FileInfoTimesAndArchiveBitOnDemand)
{
    // This file is both hidden and, after the chmod, read-only; "plain" is neither. Together they
    // cover both values of the bits that come without reading the marker.
    writeFile(path(".f"), "12345");
    writeFile(path("plain"), "1");
    // Access and write time get different values with different fractions, so mixing up the two or
    // dropping the part below a second would show.
    tool("touch", {"-a", "-d", "2020-01-02 03:04:05.5 UTC", path(".f")});
    tool("touch", {"-m", "-d", "2021-03-04 05:06:07.25 UTC", path(".f")});
    tool("chmod", {"a-w", path(".f")});
    for (const QString &name : {QStringLiteral(".f"), QStringLiteral("plain")}) {
        for (const bool archive : {true, false}) {
            SCOPED_TRACE(qPrintable(name + (archive ? " archive" : " no archive")));
            // The flag means clear, so it is the opposite of the wanted archive state.
            ASSERT_EQ(ChangeFileAttr(path(name), FILE_ATTRIBUTE_ARCHIVE, !archive, false), 0);
            const quint32 expected = quint32(FileGetAttr(path(name), false));
            TFileInfo info;
            ASSERT_TRUE(GetFileInfo(path(name), info, false));
            EXPECT_TRUE(info.Attr.ArchiveUnread());
            EXPECT_EQ(info.Attr.Bits(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY),
                      expected & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
            EXPECT_TRUE(info.Attr.ArchiveUnread());
            // Copied while the bit is still unread, so this copy has to find out for itself later.
            // Reading the bit in the original does not fill it in here.
            const TFileInfo unreadCopy = info;
            // Asking for the archive bit is what triggers the read of the marker, and the answer
            // is then stored in the object.
            EXPECT_EQ(info.Attr.Has(FILE_ATTRIBUTE_ARCHIVE), archive);
            EXPECT_FALSE(info.Attr.ArchiveUnread());
            EXPECT_EQ(quint32(info.Attr), expected);
            // This read must come before the marker is changed below, since the copy reads the
            // disk at its first use and would otherwise see the new state.
            EXPECT_EQ(quint32(unreadCopy.Attr), expected);
            // Once read, the bit stays as it was read, in the info and in its copies.
            ASSERT_EQ(ChangeFileAttr(path(name), FILE_ATTRIBUTE_ARCHIVE, archive, false), 0);
            const TFileInfo readCopy = info;
            // The bit on disk is now the opposite, so getting the old word proves that the marker
            // is not read a second time.
            EXPECT_EQ(quint32(info.Attr), expected);
            EXPECT_EQ(quint32(readCopy.Attr), expected);
        }
    }

    TFileInfo listed;
    ASSERT_TRUE(GetFileInfo(path(".f"), listed, false));
    TFileTimestamps read, fromListing;
    GetTimestamps(read, path(".f"), false, true);
    FileInfoToTimestamps(fromListing, listed);
    ASSERT_TRUE(read.Valid && fromListing.Valid);
    EXPECT_EQ(fromListing.CreationTime.ticks(), read.CreationTime.ticks());
    EXPECT_EQ(fromListing.LastAccessTime.ticks(), read.LastAccessTime.ticks());
    EXPECT_EQ(fromListing.LastWriteTime.ticks(), read.LastWriteTime.ticks());
    // 2020-01-02 03:04:05 UTC in seconds since 1970; the half second is dropped by the conversion.
    EXPECT_EQ(FileTimeToUnixTime(fromListing.LastAccessTime), 1577934245);

    // A folder has no archive bit to read; a plain word is complete.
    QDir(m_dir.path()).mkdir("d");
    ASSERT_TRUE(GetFileInfo(path("d"), listed, true));
    EXPECT_FALSE(listed.Attr.ArchiveUnread());
    EXPECT_EQ(quint32(listed.Attr), quint32(FileGetAttr(path("d"), false)));
    // Assigning a plain word replaces the pending read as well: the value counts as complete and
    // no file is consulted for it.
    listed.Attr = FILE_ATTRIBUTE_ARCHIVE;
    EXPECT_FALSE(listed.Attr.ArchiveUnread());
    EXPECT_EQ(quint32(listed.Attr), FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(FileUtilsTest, MissingMeansNotFoundOnly)
{
    writeFile(path("f"), "x");
    EXPECT_TRUE(IsMissingFile(path("nothing")));
    // The parent is a file, so nothing can exist below it. That counts as missing, although the
    // system reports it differently from a name not found.
    EXPECT_TRUE(IsMissingFile(path("f/below")));
    EXPECT_FALSE(IsMissingFile(path("f")));
    EXPECT_FALSE(IsMissingFile(path(QString(300, QLatin1Char('n')))));   // name too long: not "missing"
}

// Only "not found" is gone; every other failed look is a doubt that carries its code. The loop
// and the long name fail for root as well, so the doubt is proven without dropping privileges.
TEST_F(FileUtilsTest, EntryIsGoneOnlyWhenNotFound)
{
    writeFile(path("f"), "x");
    QDir(m_dir.path()).mkdir("d");
    ASSERT_EQ(::symlink("d", path("toDir").toLocal8Bit().constData()), 0);
    ASSERT_EQ(::symlink("nowhere", path("dangling").toLocal8Bit().constData()), 0);
    // A link to itself. Resolving it fails with ELOOP whatever the rights of the user.
    ASSERT_EQ(::symlink("loop", path("loop").toLocal8Bit().constData()), 0);
    const QString tooLong(300, QLatin1Char('n'));
    struct Case {
        const char *name;
        TEntryLook look;
        TEntryState state;
        bool folder;
        int error;
    };
    // An Entry look examines the name itself, so a dangling link is present. A Folder look follows
    // links and asks for a folder, so the same link is gone and a plain file is gone as well.
    // Error is nonzero only in the Unknown rows.
    const Case cases[] = {
        {"nothing", TEntryLook::Entry, TEntryState::Gone, false, 0},
        {"f/below", TEntryLook::Entry, TEntryState::Gone, false, 0},
        {"d/nothing", TEntryLook::Entry, TEntryState::Gone, false, 0},
        {"f", TEntryLook::Entry, TEntryState::Present, false, 0},
        {"d", TEntryLook::Entry, TEntryState::Present, true, 0},
        {"toDir", TEntryLook::Entry, TEntryState::Present, false, 0},
        {"dangling", TEntryLook::Entry, TEntryState::Present, false, 0},
        {"loop/below", TEntryLook::Entry, TEntryState::Unknown, false, ERROR_CANT_RESOLVE_FILENAME},
        {"LONG", TEntryLook::Entry, TEntryState::Unknown, false, ERROR_FILENAME_EXCED_RANGE},
        {"d", TEntryLook::Folder, TEntryState::Present, true, 0},
        {"toDir", TEntryLook::Folder, TEntryState::Present, true, 0},
        {"f", TEntryLook::Folder, TEntryState::Gone, false, 0},
        {"dangling", TEntryLook::Folder, TEntryState::Gone, false, 0},
        {"nothing", TEntryLook::Folder, TEntryState::Gone, false, 0},
        {"loop", TEntryLook::Folder, TEntryState::Unknown, false, ERROR_CANT_RESOLVE_FILENAME},
    };
    for (const Case &c : cases) {
        // The table holds C strings, so "LONG" stands in for the name of 300 characters built
        // above.
        const QString name = qstrcmp(c.name, "LONG") == 0 ? tooLong : QString::fromLatin1(c.name);
        SCOPED_TRACE(std::string(c.name) + (c.look == TEntryLook::Folder ? " as folder" : ""));
        const TEntryCheck check = CheckEntryGone(path(name), c.look);
        EXPECT_EQ(check.State, c.state);
        EXPECT_EQ(check.Folder, c.folder);
        EXPECT_EQ(check.Error, c.error);
        // IsMissingFile must agree with the Entry look. An unknown state is not missing, so a
        // caller does not take an unreadable entry for a deleted one.
        if (c.look == TEntryLook::Entry)
            EXPECT_EQ(IsMissingFile(path(name)), c.state == TEntryState::Gone);
    }
    const TEntryCheck doubt = CheckEntryGone(path("loop/below"));
    const QString line = EntryUnknownText(path("loop/below"), doubt);
    EXPECT_TRUE(line.contains(path("loop/below"))) << line.toStdString();
    EXPECT_TRUE(line.contains(SystemErrorMessage(ERROR_CANT_RESOLVE_FILENAME))) << line.toStdString();
    EXPECT_TRUE(line.contains(QLatin1String("Too many levels of symbolic links (ELOOP)"))) << line.toStdString();
}

TEST_F(FileUtilsTest, Utf8FileHoldsOnlyTheByteOrderMark)
{
    writeFile(path("u"), "previous text");
    EXPECT_EQ(CreateUtf8File(path("u")), 0);
    // The old text has to be gone completely: the file is exactly the three bytes of the UTF-8
    // mark and not the mark put before the earlier contents.
    EXPECT_EQ(readFile(path("u")), QByteArray("\xEF\xBB\xBF"));
    EXPECT_EQ(CreateUtf8File(path("none/u")), ERROR_PATH_NOT_FOUND);
}

// Walks through a stream's life: create and write, reopen with capped reads, a failing read, and
// constructors that throw. The inner blocks close each stream before the next one opens the same
// file.
TEST_F(FileUtilsTest, StreamOpensCreatesAndReportsCodes)
{
    const QString f = path("s");
    {
        TExtFileStream s(f, fmCreate);
        int n = 0;
        EXPECT_EQ(s.Write("hello world", 11, n), 0);
        EXPECT_EQ(n, 11);
        EXPECT_EQ(s.Size(), 11);
        EXPECT_EQ(s.FileName(), f);
    }
    {
        FaultInjectingFileIo io;
        io.limitTransfer(2);
        TExtFileStream s(f, fmOpenRead | fmShareDenyNone, 0, io);
        char buf[16] = {};
        int n = 0;
        EXPECT_EQ(s.Read(buf, 11, n), 0);
        EXPECT_EQ(n, 2);   // one call: a short read is no error
        qint64 got = 0;
        // Asks for 14 bytes where only 9 of the 11 are left. ReadFully goes on over the short
        // reads of two bytes and stops at the end of the file, which is no error; the count tells
        // the caller.
        EXPECT_EQ(s.ReadFully(buf + 2, 14, got), 0);
        EXPECT_EQ(got, 9);
        EXPECT_EQ(QByteArray(buf, 11), "hello world");
        // The number of reads made so far depends on how ReadFully splits its work, so the fault
        // is set on the next call relative to the counter.
        io.failOn(FaultInjectingFileIo::Op::Read, io.calls(FaultInjectingFileIo::Op::Read) + 1, ERROR_IO_DEVICE);
        s.Seek(0);
        EXPECT_EQ(s.Read(buf, 4, n), ERROR_IO_DEVICE);
        // After a failed read the count is -1, so it cannot be taken for an end of file, which
        // would be 0.
        EXPECT_EQ(n, -1);
    }
    // The constructor is the only place where these errors can surface, so each row expects an
    // exception. The last two rows are mode words refused with the invalid argument error although
    // the file exists.
    const struct {
        QString name;
        quint16 mode;
        int code;
        const char *message;
    } rows[] = {
        {path("missing"), fmOpenRead, ERROR_FILE_NOT_FOUND,
         "Cannot open file \"%1\". No such file or directory (ENOENT)"},
        {f, fmCreate | fmExclusive, ERROR_FILE_EXISTS, "Cannot create file \"%1\". File exists (EEXIST)"},
        {f, 3, ERROR_INVALID_PARAMETER, "Cannot open file \"%1\". Invalid argument (EINVAL)"},
        {f, fmOpenRead | 0x50, ERROR_INVALID_PARAMETER, "Cannot open file \"%1\". Invalid argument (EINVAL)"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.message);
        try {
            TExtFileStream s(r.name, r.mode);
            ADD_FAILURE() << "no exception";
        } catch (const EExtFileStreamError &e) {
            EXPECT_EQ(e.ErrorCode, r.code);
            EXPECT_EQ(e.message(), QString::fromLatin1(r.message).arg(r.name));
        }
    }
    // A relative name is reported with its absolute path.
    try {
        TExtFileStream s(QStringLiteral("no-such-file-here"), fmOpenRead);
        ADD_FAILURE() << "no exception";
    } catch (const EExtFileStreamError &e) {
        // The full path is needed to make the message useful, since the reader cannot know which
        // folder was current at the time.
        EXPECT_TRUE(e.message().contains(QDir::currentPath() + QStringLiteral("/no-such-file-here")));
    }
}

// The order is open, write, commit. Data goes to a temporary file beside the target, and only the
// commit renames it into place; without a commit the destructor takes it away.
TEST_F(FileUtilsTest, ReplacingFileCommitsOrLeavesNothing)
{
    const QString f = path("target");
    writeFile(f, "old");
    {
        ReplacingFile out(f);
        ASSERT_EQ(out.open(), 0);
        // The temporary file has the target's name inside its own, with a dot in front, so it is
        // hidden and can be recognised later as a leftover.
        EXPECT_TRUE(QFileInfo(out.tempName()).fileName().startsWith(".target.kvtmp-"));
        EXPECT_EQ(out.write("new", 3), 0);
        EXPECT_EQ(readFile(f), "old");
        // Not committed: the destructor removes the temporary file.
    }
    EXPECT_EQ(readFile(f), "old");
    EXPECT_EQ(entries(), QStringList{"target"});
    {
        FaultInjectingFileIo io;
        io.failOn(FaultInjectingFileIo::Op::Write, 1, ERROR_DISK_FULL);
        ReplacingFile out(f, io);
        ASSERT_EQ(out.open(), 0);
        EXPECT_EQ(out.write("new", 3), ERROR_DISK_FULL);
        EXPECT_EQ(out.write("new", 3), ERROR_DISK_FULL);   // sticky, no further call
        EXPECT_EQ(io.calls(FaultInjectingFileIo::Op::Write), 1);
        // The commit reports the stored write error and does not rename, so a caller that ignored
        // the result of write still cannot install a truncated file.
        EXPECT_EQ(out.commit(), ERROR_DISK_FULL);
    }
    EXPECT_EQ(readFile(f), "old");
    EXPECT_EQ(entries(), QStringList{"target"});
    ReplacingFile out(f);
    ASSERT_EQ(out.open(), 0);
    EXPECT_EQ(out.write("new", 3), 0);
    EXPECT_EQ(out.commit(), 0);
    EXPECT_EQ(readFile(f), "new");
    EXPECT_EQ(entries(), QStringList{"target"});
}

TEST_F(FileUtilsTest, ReplacingFileKeepsATargetCreatedBeforeTheRename)
{
    const QString f = path("target");
    FaultInjectingFileIo io;
    // Plays another process that creates the target after the open found the name free. Only a
    // rename that refuses an existing name can notice this; a check made earlier could not.
    io.beforeRename([&] { writeFile(f, "theirs"); });
    ReplacingFile out(f, io);
    ASSERT_EQ(out.open(), 0);
    EXPECT_EQ(out.write("ours", 4), 0);
    EXPECT_EQ(out.commit(ReplacingFile::Existing::Keep), ERROR_ALREADY_EXISTS);
    // The object is still in scope when the folder is listed, so the temporary file has to be
    // dropped here and not by the destructor.
    out.discard();
    EXPECT_EQ(readFile(f), "theirs");
    EXPECT_EQ(entries(), QStringList{"target"});
}

// With Keep an occupied name is refused in open, before any data is written. A dangling link and a
// link loop occupy their names too, so the check must not follow links.
TEST_F(FileUtilsTest, ReplacingFileThatKeepsTheTargetRefusesAnExistingOneAtOnce)
{
    writeFile(path("file"), "old");
    ASSERT_TRUE(QFile::link(path("nowhere"), path("dangling")));
    ASSERT_TRUE(QFile::link(path("loop2"), path("loop1")));
    ASSERT_TRUE(QFile::link(path("loop1"), path("loop2")));
    for (const char *name : {"file", "dangling", "loop1"}) {
        SCOPED_TRACE(name);
        ReplacingFile out(path(name));
        EXPECT_EQ(out.open(ReplacingFile::Existing::Keep), ERROR_ALREADY_EXISTS);
        EXPECT_TRUE(out.tempName().isEmpty());
        // Without a successful open there is nothing to install, and the commit gives the same
        // code again, so a caller that checks only the commit still learns the reason.
        EXPECT_EQ(out.commit(ReplacingFile::Existing::Keep), ERROR_ALREADY_EXISTS);
    }
    EXPECT_EQ(entries(), (QStringList{"dangling", "file", "loop1", "loop2"}));
    EXPECT_EQ(readFile(path("file")), "old");
    ReplacingFile fresh(path("new"));
    ASSERT_EQ(fresh.open(ReplacingFile::Existing::Keep), 0);
    ASSERT_EQ(fresh.write("new", 3), 0);
    EXPECT_EQ(fresh.commit(ReplacingFile::Existing::Keep), 0);
    EXPECT_EQ(readFile(path("new")), "new");
}

TEST_F(FileUtilsTest, ReplacingFileWritesANewFileWithoutAName)
{
    ASSERT_TRUE(unnamedFilesWork());
    using Existing = ReplacingFile::Existing;
    const QString f = path("target");
    // Held by pointer so that a case can end the object's life with reset and look at the folder
    // afterwards.
    const auto unnamed = [&](FileIo &io = defaultFileIo()) {
        return std::make_unique<ReplacingFile>(f, io, ReplacingFile::Flush::WhenReplacing, ReplacingFile::NewFile::Unnamed);
    };
    {
        // Nothing shows in the folder until the commit, and nothing after a discard.
        auto out = unnamed();
        ASSERT_EQ(out->open(Existing::Keep), 0);
        EXPECT_TRUE(out->unnamed());
        EXPECT_TRUE(out->tempName().isEmpty());
        EXPECT_EQ(out->write("new", 3), 0);
        EXPECT_EQ(out->attributes(), qint32(FILE_ATTRIBUTE_ARCHIVE));  // the target's name is not hidden
        // The data has been written but has no name, so a crash at this point would leave nothing
        // to clean up.
        EXPECT_EQ(entries(), QStringList{});
        out->discard();
        EXPECT_EQ(entries(), QStringList{});
    }
    {
        auto out = unnamed();
        ASSERT_EQ(out->open(Existing::Keep), 0);
        EXPECT_EQ(out->write("new", 3), 0);
        const FILETIME when = FileTimeFromUnix(1700000000);
        // The times are set on the open file, so the file already has its final time when its name
        // appears.
        EXPECT_EQ(out->setTimes(when, when), 0);
        EXPECT_EQ(out->commit(Existing::Keep), 0);
        EXPECT_EQ(readFile(f), "new");
        EXPECT_EQ(QFileInfo(f).lastModified().toSecsSinceEpoch(), 1700000000);
        EXPECT_EQ(entries(), QStringList{"target"});
    }
    {
        // A target that exists is replaced by way of a temporary name, as ever.
        auto out = unnamed();
        // The target exists from the block above. A link call cannot replace an existing name, so
        // the object chooses a named temporary file already in open.
        ASSERT_EQ(out->open(), 0);
        EXPECT_FALSE(out->unnamed());
        EXPECT_FALSE(out->tempName().isEmpty());
    }
    QFile::remove(f);
    // A target that appears before the link: kept, or replaced, as the commit asks.
    for (const Existing existing : {Existing::Keep, Existing::Replace}) {
        SCOPED_TRACE(int(existing));
        QFile::remove(f);
        FaultInjectingFileIo io;
        // The hook runs before each attempt to name the file, and replacing may take more than
        // one. Only the first run writes, so the rival file appears once.
        bool once = true;
        io.beforeRename([&] {
            if (std::exchange(once, false))
                writeFile(f, "theirs");
        });
        auto out = unnamed(io);
        ASSERT_EQ(out->open(existing), 0);
        ASSERT_TRUE(out->unnamed());
        EXPECT_EQ(out->write("ours", 4), 0);
        EXPECT_EQ(out->commit(existing), existing == Existing::Keep ? ERROR_ALREADY_EXISTS : 0);
        // After a successful commit this must do nothing; the check below would otherwise miss
        // "ours" in the Replace round.
        out->discard();
        EXPECT_EQ(readFile(f), existing == Existing::Keep ? "theirs" : "ours");
        EXPECT_EQ(entries(), QStringList{"target"});
    }
    QFile::remove(f);
    {
        // A failed link leaves nothing.
        FaultInjectingFileIo io;
        // Giving the unnamed file its name counts as a Rename operation for the injected faults.
        io.failOn(FaultInjectingFileIo::Op::Rename, 1, ERROR_ACCESS_DENIED);
        auto out = unnamed(io);
        ASSERT_EQ(out->open(Existing::Keep), 0);
        EXPECT_EQ(out->write("ours", 4), 0);
        EXPECT_EQ(out->commit(Existing::Keep), ERROR_ACCESS_DENIED);
        out.reset();
        EXPECT_EQ(entries(), QStringList{});
    }
    {
        // A file system without unnamed files refuses the flag: the temporary name serves.
        for (const int refusal : {ERROR_NOT_SUPPORTED, ERROR_INVALID_PARAMETER}) {
            QFile::remove(f);
            FaultInjectingFileIo io;
            // The first open is the attempt without a name. Failing it with either code must lead
            // to a second open with a temporary name, not to an error for the caller.
            io.failOn(FaultInjectingFileIo::Op::Open, 1, refusal);
            auto out = unnamed(io);
            ASSERT_EQ(out->open(Existing::Keep), 0);
            EXPECT_FALSE(out->unnamed());
            EXPECT_TRUE(QFileInfo(out->tempName()).fileName().startsWith(".target.kvtmp-"));
            EXPECT_EQ(out->write("named", 5), 0);
            EXPECT_EQ(out->commit(Existing::Keep), 0);
            EXPECT_EQ(readFile(f), "named");
            EXPECT_EQ(entries(), QStringList{"target"});
        }
    }
    // A missing folder is reported as for a named file.
    ReplacingFile missing(path("nowhere/file"), defaultFileIo(), ReplacingFile::Flush::Always,
                          ReplacingFile::NewFile::Unnamed);
    EXPECT_EQ(missing.open(Existing::Keep), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileUtilsTest, ReplacingFileTellsTheAttributesOfItsTemporaryFile)
{
    // The word a look by name gives, without reading the marker of a file just made.
    writeFile(path("ro"), "old");
    tool("chmod", {"0444", path("ro")});
    constexpr qint32 Hidden = FILE_ATTRIBUTE_HIDDEN, Archive = FILE_ATTRIBUTE_ARCHIVE,
                     ReadOnly = FILE_ATTRIBUTE_READONLY;
    // Hidden appears in each row because the word describes the temporary file, whose name starts
    // with a dot. With umask 0277 a file asked for as 0666 ends up as 0400, which reads as
    // read-only.
    const struct {
        const char *target;
        mode_t umask;
        qint32 setAttr;  // < 0: none
        qint32 expected;
    } rows[] = {
        {"new", 022, -1, Hidden | Archive},
        {"new", 0277, -1, Hidden | Archive | ReadOnly},  // the owner's write bit masked away
        {"ro", 022, -1, Hidden | Archive | ReadOnly},     // a replaced file keeps its mode
        {"new", 022, qint32(FILE_ATTRIBUTE_NORMAL), Hidden},
        {"new", 022, Archive | ReadOnly, Hidden | Archive | ReadOnly},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.target << " umask " << row.umask << " set " << row.setAttr);
        // The umask belongs to the whole process. It is put back right after the open, before an
        // assertion could leave the test and pass it on to later ones.
        const mode_t before = ::umask(row.umask);
        ReplacingFile out(path(row.target));
        const int opened = out.open();
        ::umask(before);
        ASSERT_EQ(opened, 0);
        if (row.setAttr >= 0)
            ASSERT_EQ(out.setAttributes(quint32(row.setAttr)), 0);
        EXPECT_EQ(out.attributes(), row.expected);
        // The value from the open object must equal a fresh look by name, also after setAttributes
        // has cleared the archive bit.
        EXPECT_EQ(out.attributes(), FileGetAttr(out.tempName(), false));
    }
    EXPECT_EQ(ReplacingFile(path("unopened")).attributes(), -1);
}

TEST_F(FileUtilsTest, OpenFileDataAreThoseOfTheLookByName)
{
    writeFile(path("plain"), "x");
    writeFile(path(".hidden"), "xy");
    writeFile(path("ro"), "xyz");
    tool("chmod", {"0444", path("ro")});
    writeFile(path("cleared"), "four");
    // This file has a marker, so it shows that the look through a descriptor reads it too and does
    // not assume the archive bit.
    ASSERT_EQ(ChangeFileAttr(path("cleared"), FILE_ATTRIBUTE_ARCHIVE, true, false), 0);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("dir"));
    for (const char *name : {"plain", ".hidden", "ro", "cleared", "dir"}) {
        SCOPED_TRACE(name);
        const QString p = path(name);
        TFileAttributeData byName, byFd;
        ASSERT_EQ(GetFileAttributeData(p, byName, false), 0);
        // Opened without following links to match the look by name, whose last argument is false.
        // Nothing is read from the file, so the access time cannot move between the two looks.
        const int fd = ::open(p.toLocal8Bit().constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(GetOpenFileAttributeData(fd, p, byFd), 0);
        ::close(fd);
        EXPECT_EQ(byFd.Attr, byName.Attr);
        EXPECT_EQ(byFd.Size, byName.Size);
        EXPECT_EQ(byFd.LastWriteTime, byName.LastWriteTime);
        EXPECT_EQ(byFd.LastAccessTime, byName.LastAccessTime);
        EXPECT_EQ(byFd.CreationTime, byName.CreationTime);
    }
    // Two equal words could both be wrong, so the cleared bit is checked on its own.
    EXPECT_FALSE(FileGetAttr(path("cleared"), false) & FILE_ATTRIBUTE_ARCHIVE);
    TFileAttributeData none;
    EXPECT_EQ(GetOpenFileAttributeData(-1, path("plain"), none), ERROR_INVALID_HANDLE);
}

// A second open succeeds without doing anything: same name, same descriptor. A second temporary
// file would orphan the first one, which nobody would then remove.
TEST_F(FileUtilsTest, ReplacingFileOpenedTwiceKeepsOneTemporaryFile)
{
    const QString f = path("target");
    {
        ReplacingFile out(f);
        ASSERT_EQ(out.open(), 0);
        const QString first = out.tempName();
        const int fd = out.handle();
        ASSERT_EQ(out.open(), 0);
        EXPECT_EQ(out.tempName(), first);
        EXPECT_EQ(out.handle(), fd);
        EXPECT_EQ(entries().size(), 1);
    }
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(FileUtilsTest, ReplacingFileWritesThroughALinkAndKeepsIt)
{
    writeFile(path("real/settings.ini"), "old");
    ASSERT_TRUE(QFile::link("real/settings.ini", path("settings.ini")));  // relative link
    ASSERT_TRUE(QFile::link(path("settings.ini"), path("chain.ini")));     // link to the link
    ASSERT_TRUE(QFile::link("real/later.ini", path("dangling.ini")));
    struct Row {
        const char *link;
        const char *file;
        const char *data;
    } rows[] = {
        {"settings.ini", "real/settings.ini", "one"},
        {"chain.ini", "real/settings.ini", "two"},
        {"dangling.ini", "real/later.ini", "three"},   // the missing target is created
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.link);
        ReplacingFile out(path(r.link));
        ASSERT_EQ(out.open(), 0);
        // The temporary file belongs in the folder of the real file and not in that of the link.
        // Rename works only within one file system, and a link may lead into another.
        EXPECT_EQ(QFileInfo(out.tempName()).absolutePath(), QFileInfo(path(r.file)).absolutePath());
        ASSERT_EQ(out.write(r.data, qint64(strlen(r.data))), 0);
        ASSERT_EQ(out.commit(), 0);
        // The rename goes to the resolved file, so the link must survive, and the data is then
        // found under both names.
        EXPECT_TRUE(QFileInfo(path(r.link)).isSymLink());
        EXPECT_EQ(readFile(path(r.file)), QByteArray(r.data));
        EXPECT_EQ(readFile(path(r.link)), QByteArray(r.data));
    }
    // Copies and the UTF-8 file go through the same writer.
    writeFile(path("src"), "copied");
    EXPECT_EQ(CopyFileContents(path("src"), path("chain.ini")), 0);
    EXPECT_TRUE(QFileInfo(path("chain.ini")).isSymLink());
    EXPECT_EQ(readFile(path("real/settings.ini")), "copied");
    EXPECT_EQ(CreateUtf8File(path("settings.ini")), 0);
    EXPECT_TRUE(QFileInfo(path("settings.ini")).isSymLink());
    EXPECT_EQ(readFile(path("real/settings.ini")), "\xEF\xBB\xBF");
    // A link loop cannot be written.
    ASSERT_TRUE(QFile::link(path("loop2"), path("loop1")));
    ASSERT_TRUE(QFile::link(path("loop1"), path("loop2")));
    ReplacingFile loop(path("loop1"));
    // There is no final target to resolve, so the open itself fails and the link stays as it was.
    EXPECT_EQ(loop.open(), ERROR_CANT_RESOLVE_FILENAME);
    EXPECT_TRUE(QFileInfo(path("loop1")).isSymLink());
    EXPECT_EQ(QDir(path("real")).entryList(QDir::Files | QDir::Hidden), (QStringList{"later.ini", "settings.ini"}));
}

TEST_F(FileUtilsTest, ReplacingFileFlushesNewAndReplacedFilesBeforeTheRename)
{
    for (const bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "replaced" : "new");
        const QString f = path(exists ? "old" : "new");
        if (exists)
            writeFile(f, "before");
        FaultInjectingFileIo io;
        {
            ReplacingFile out(f, io);
            ASSERT_EQ(out.open(), 0);
            ASSERT_EQ(out.write("data", 4), 0);
            ASSERT_EQ(out.commit(), 0);
        }
        // The flush has to come before the rename. Otherwise a crash could leave the new name
        // pointing to data that never reached the disk.
        EXPECT_EQ(io.calls(FaultInjectingFileIo::Op::Sync), 1);
        EXPECT_EQ(readFile(f), "data");
        // A failed flush is a failed commit: the name never appears with unsure contents.
        const QString g = path(exists ? "old2" : "new2");
        if (exists)
            writeFile(g, "before");
        // The same I/O object goes on counting, and the first file used one flush, so the second
        // flush is that of this file.
        io.failOn(FaultInjectingFileIo::Op::Sync, 2, ERROR_IO_DEVICE);
        ReplacingFile out(g, io);
        ASSERT_EQ(out.open(), 0);
        ASSERT_EQ(out.write("data", 4), 0);
        EXPECT_EQ(out.commit(), ERROR_IO_DEVICE);
        // The single rename is that of the first file: the failed flush stopped this commit before
        // its own.
        EXPECT_EQ(io.calls(FaultInjectingFileIo::Op::Rename), 1);
        out.discard();
        if (exists)
            EXPECT_EQ(readFile(g), "before");
        else
            EXPECT_FALSE(QFileInfo::exists(g));
    }
}

// Missing folders are not created on the way. An empty target gives the same code, and after all
// these failures the folder holds only the file made here.
TEST_F(FileUtilsTest, ReplacingFileInAMissingFolderIsPathNotFound)
{
    struct Row {
        QString target;
        int code;
    } rows[] = {
        {path("missing/file"), ERROR_PATH_NOT_FOUND},
        {path("missing/deeper/file"), ERROR_PATH_NOT_FOUND},
        {QString(), ERROR_PATH_NOT_FOUND},
    };
    writeFile(path("plain"), "x");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.target.toStdString());
        ReplacingFile out(r.target);
        EXPECT_EQ(out.open(), r.code);
    }
    // A file where a folder should be.
    ReplacingFile underFile(path("plain/file"));
    EXPECT_EQ(underFile.open(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(CopyFileContents(path("plain"), path("missing/copy")), ERROR_PATH_NOT_FOUND);
    try {
        CopyFileWithAttributes(path("plain"), path("missing/copy"));
        ADD_FAILURE() << "no exception";
    } catch (const ECopyError &e) {
        EXPECT_EQ(e.ErrorCode, ERROR_PATH_NOT_FOUND);
    }
    EXPECT_EQ(entries(), QStringList{"plain"});
}

TEST_F(FileUtilsTest, TemporaryNamesAreUniqueAndFitAFileName)
{
    // 250 bytes plus the 14 that a temporary name adds would be 264, over the limit of 255, so the
    // name has to be cut.
    const QString longName = QString(250, QLatin1Char('n'));
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString t = uniqueTempName(path(longName));
        const QString name = QFileInfo(t).fileName();
        EXPECT_TRUE(name.startsWith(QStringLiteral(".nnn")));
        EXPECT_TRUE(name.contains(QLatin1String(TempNameMarker)));
        EXPECT_LE(QFile::encodeName(name).size(), 255);
        // The temporary file must be in the target's own folder, or the final rename could cross
        // into another file system.
        EXPECT_EQ(QFileInfo(t).absolutePath(), m_dir.path());
        seen.insert(t);
    }
    // Among 200 names for one target none may repeat, since two writers of the same file would
    // otherwise share a temporary file.
    EXPECT_EQ(seen.size(), 200);
}

TEST_F(FileUtilsTest, TemporaryNamesHaveOnePatternThatIsRecognised)
{
    // Every name the builders make is recognised, also with the extension kept.
    for (const QString &target : {path("report.txt"), path("archive.zip"), path(".hidden"), path("noext"),
                                  path(QString(250, QLatin1Char('z')) + ".zip")}) {
        SCOPED_TRACE(target.toStdString());
        const QString plain = QFileInfo(uniqueTempName(target)).fileName();
        const QString keeping = QFileInfo(uniqueTempNameKeepingExt(target)).fileName();
        EXPECT_TRUE(IsTempName(plain)) << plain.toStdString();
        EXPECT_TRUE(IsTempName(keeping)) << keeping.toStdString();
        EXPECT_LE(QFile::encodeName(keeping).size(), 255);
    }
    EXPECT_TRUE(QFileInfo(uniqueTempNameKeepingExt(path("a.zip"))).fileName().endsWith(".zip"));
    // A temporary name has a leading dot, a name that is not empty, ".kvtmp-" and exactly six
    // letters or digits, with an extension allowed after them. Looser matching could take a user's
    // own file for a leftover.
    const struct {
        const char *name;
        bool temporary;
    } rows[] = {
        {".a.txt.kvtmp-abc123", true},
        {"..a.txt.kvtmp-abc123.kvtmp-x1y2z3", true},
        {".KV-Zip.kvtmp-abc123.zip", true},
        {".KV-Zip.kvtmp-abc123.z01", true},
        {".test.kvtmp-000000", true},
        {"a.txt.kvtmp-abc123", false},   // no leading dot: a user's name
        {".a.txt.kvtmp-abc12", false},    // five characters
        {".a.txt.kvtmp-abc1234", false},  // seven
        {".a.txt.kvtmp-abc-23", false},
        {".kvtmp-abc123", false},         // no name
        {"a.txt.tmp", false},
        {"test-001.tmp", false},
        {"", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IsTempName(QString::fromUtf8(row.name)), row.temporary);
    }
}

TEST_F(FileUtilsTest, DirLocalTimeLeavesRootsAloneAndFindDataSkipsFolders)
{
    QDir(m_dir.path()).mkdir("d");
    TDateTime when = 0;
    ASSERT_TRUE(TryEncodeDateTime(2001, 2, 3, 4, 5, 6, 0, when));
    // The value is local wall-clock time in a FILETIME, not UTC. SetDirLocalTime has to convert
    // it, and reading it back as local time must give the same date.
    const FILETIME local = DateTimeToFileTime(when);
    ASSERT_EQ(SetDirLocalTime(path("d"), local, true), 0);
    TDateTime dt = 0;
    ASSERT_TRUE(GetDirLocalDateTime(path("d"), dt));
    // A TDateTime counts days, so 1.0 / 86400 allows a difference of one second.
    EXPECT_NEAR(dt, when, 1.0 / 86400);
    const QDateTime rootBefore = QFileInfo("/").lastModified();
    // For a root the call reports success without touching it, so the time compared on the next
    // line must not move even in a run as root.
    EXPECT_EQ(SetDirLocalTime("/", local, true), 0);
    EXPECT_EQ(QFileInfo("/").lastModified(), rootBefore);
    EXPECT_EQ(SetDirLocalTime(path("missing"), local, true), ERROR_FILE_NOT_FOUND);

    writeFile(path("f"), "12345");
    TFileAttributeData d;
    ASSERT_TRUE(GetFileFindData(path("f"), d));
    EXPECT_EQ(d.Size, 5);
    // False covers both a folder and a missing path, so the result says only that no file data was
    // found and not why.
    EXPECT_FALSE(GetFileFindData(path("d"), d));
    EXPECT_FALSE(GetFileFindData(path("missing"), d));
}
