/*
 * Runs TOpenFolder and CompareFilesAt on real files in a temporary folder. The first test lists a
 * folder that holds plain files, subfolders and links, then asks for single files and for a folder
 * that does not exist. The second fills a reference and a copy folder for each row of a table,
 * opens both and expects the code that fits how the two files differ.
 */
#include "foundation/files/OpenFolder.h"

#include "foundation/files/FileErrors.h"
#include "platform/NativeNames.h"
#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using kvtest::writeFile;

namespace {

// Reduces the entries to their names in the order given, so a comparison with a literal list
// checks the sorting too. EXPECT is used because ASSERT cannot return from a function that yields
// a value.
QStringList names(const std::vector<TOpenFolder::TEntry> &entries)
{
    QStringList list;
    for (const TOpenFolder::TEntry &e : entries) {
        EXPECT_EQ(e.Native, encodeFileName(e.Name));
        list << e.Name;
    }
    return list;
}

} // namespace

TEST(OpenFolder, ListsFilesAndFoldersByKindAndName)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("b.txt"), "b");
    writeFile(dir.filePath("A.txt"), "a");
    writeFile(dir.filePath(".hidden"), "h");
    writeFile(dir.filePath("sub/inner.txt"), "i");
    ASSERT_TRUE(QDir(dir.path()).mkdir("empty"));
    ASSERT_TRUE(QFile::link(dir.filePath("b.txt"), dir.filePath("to-file")));
    ASSERT_TRUE(QFile::link(dir.filePath("sub"), dir.filePath("to-folder")));
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dir.filePath("dangling")));
    const TOpenFolder folder(dir.path());
    ASSERT_TRUE(folder.isOpen());
    std::vector<TOpenFolder::TEntry> files, folders;
    ASSERT_EQ(folder.List(files, folders), 0);
    // A link to a file reads as the file; links to folders and dangling links are left out.
    EXPECT_EQ(names(files), QStringList({".hidden", "A.txt", "b.txt", "to-file"}));
    EXPECT_EQ(names(folders), QStringList({"empty", "sub"}));
    TOpenFolder::TFileStat st;
    ASSERT_TRUE(folder.StatFile("to-file", st));
    // b.txt holds one byte, so a size of 1 shows that the link was followed and not measured
    // itself.
    EXPECT_EQ(st.Size, 1);
    EXPECT_FALSE(folder.StatFile("sub", st));
    EXPECT_FALSE(folder.StatFile("gone", st));

    const TOpenFolder missing(dir.filePath("missing"));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.error(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(missing.List(files, folders), ERROR_PATH_NOT_FOUND);
    // Both vectors were filled by the first listing, so a failed List has to empty them and not
    // just leave them alone.
    EXPECT_TRUE(files.empty() && folders.empty());
}

// The codes of the compare workers, through buffers smaller than the files: a difference or an
// end in a later block is found as well as one in the first.
TEST(OpenFolder, ComparesFilesWithTheCodesOfTheWorkers)
{
    QTemporaryDir dir;
    // With 64-byte buffers, 1000 bytes make 15 full blocks (960 bytes) and a rest of 40, so index
    // 999 lies in the sixteenth block.
    const QByteArray data = kvtest::randomBytes(1000, 3);
    QByteArray late = data;
    late[999] = char(late[999] ^ 1);
    QByteArray early = data;
    early[0] = char(early[0] ^ 1);
    struct Row {
        const char *what;
        QByteArray ref, copy;
        bool refMissing = false, refFolder = false, copyMissing = false;
        int code = 0;
    };
    const Row rows[] = {
        {"equal over many blocks", data, data},
        {"equal, a whole number of blocks", data.left(960), data.left(960)},
        {"both empty", "", ""},
        {"first byte differs", data, early, false, false, false, ecDifferent},
        {"last byte differs", data, late, false, false, false, ecDifferent},
        {"copy shorter", data, data.left(999), false, false, false, ecSizeMismatch},
        {"copy longer", data, data + "x", false, false, false, ecSizeMismatch},
        {"reference missing", {}, data, true, false, false, ecNotFound},
        {"a folder in place of the reference", {}, data, false, true, false, ecNotFound},
        {"copy missing", data, {}, false, false, true, ecNotFound2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // This removes the temporary folder itself as well; mkpath then creates it again along
        // with the subfolder, so no row sees files of the one before.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.filePath("ref"));
        QDir().mkpath(dir.filePath("copy"));
        if (row.refFolder)
            QDir().mkpath(dir.filePath("ref/f"));
        else if (!row.refMissing)
            writeFile(dir.filePath("ref/f"), row.ref);
        if (!row.copyMissing)
            writeFile(dir.filePath("copy/f"), row.copy);
        const TOpenFolder refs(dir.filePath("ref")), copies(dir.filePath("copy"));
        char a[64], b[64];
        const TFileCompare r = CompareFilesAt(refs, "f", copies, "f", a, b, sizeof a);
        EXPECT_EQ(r.Code, row.code);
        // Size is that of the whole copy even when the first byte already differs, and 999 or 1001
        // for the shorter and the longer copy.
        if (!row.copyMissing && row.code != ecNotFound) {
            EXPECT_EQ(r.Size, row.copy.size());
        }
    }
    // A reference folder that is not there holds no reference; a stop ends the comparison.
    writeFile(dir.filePath("copy/f"), data);
    const TOpenFolder copies(dir.filePath("copy")), noRefs(dir.filePath("no-such-folder"));
    char a[64], b[64];
    EXPECT_EQ(CompareFilesAt(noRefs, "f", copies, "f", a, b, sizeof a).Code, ecNotFound);
    // A file compared with itself would give 0, so this code can only come from the callback that
    // asks to stop.
    EXPECT_EQ(CompareFilesAt(copies, "f", copies, "f", a, b, sizeof a, [] { return true; }).Code, ecUserBreak);
}
