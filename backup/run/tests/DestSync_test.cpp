// The synchronisation of a destination over real trees: copies written by the real walker in each
// format, then source files and folders removed, then the synchronisation in each mode.
#include "backup/run/DestSync.h"
#include "backup/tests/WalkerTestSupport.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/Trash.h"
#include "platform/WinErrors.h"

#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/stat.h>
#include <unistd.h>

using namespace kv;
using namespace kvtest;

namespace {

// Zip is a variant of compression, so its row sets both flags. Code that picks an extension must
// therefore test zip before compress.
struct Format {
    const char *name;
    bool compress;
    bool zip;
    bool encrypt;
};

// Tests also pick rows by index, such as Formats[0] for plain and Formats[2] for encrypted, so the
// order must stay.
const Format Formats[] = {
    {"plain", false, false, false},
    {"gzip", true, false, false},
    {"encrypted", false, false, true},
    {"zip", true, true, false},
};

// The source name of a destination copy (the format's extension removed).
QString sourceName(const QString &rel)
{
    // One extension at most is removed: "report.docx.gz" becomes "report.docx". A source file that
    // is itself called "archive.gz" would become "archive", so tests with such files compare the
    // stored names instead.
    for (const char *ext : {".gze", ".gz", ".enc", ".zip"}) {
        if (rel.endsWith(QLatin1String(ext)))
            return rel.left(rel.size() - qsizetype(qstrlen(ext)));
    }
    return rel;
}

class DestSyncTest : public WalkerFixture
{
protected:
    // What one pass reports: the result and both counts come from SyncLocalDest, the error count
    // from the step, and the log holds this pass alone.
    struct Outcome {
        bool result = false;
        int deleted = 0;
        int examined = 0;
        int errors = 0;
        QString log;
    };

    // Sets all four values each time, so nothing of the format used before remains. The password
    // matters beyond the walker: sync() tells the context that the task encrypts when it is not
    // empty.
    void useFormat(const Format &f)
    {
        settings.Compress = f.compress;
        settings.CompressAsZip = f.zip;
        password = f.encrypt ? QByteArray("pw-12345") : QByteArray();
        settings.EncryptMode = f.encrypt ? emAes256 : emOff;
    }

    // Runs one pass in its two stages: ScanForSync first, then SyncLocalDest with the same paths
    // and the same list. The optional function changes the context before the step is built from
    // it, which is how tests add hooks or other destinations.
    Outcome sync(const std::function<void(TDestSyncContext &)> &adjust = {})
    {
        RunLogSettings ls;
        ls.LogDir = m_dir.path() + QStringLiteral("/logs/");
        ls.DefaultLogName = ls.LogDir + QStringLiteral("sync.log");
        RunLog log(ls);
        // Each pass starts a new log under the same name, so searching the text of a second pass
        // cannot find lines of the first.
        EXPECT_EQ(log.OpenLogFile(3 | LogNewFile, QString(), false), 0);
        LoggedFileOps ops(log, {}, nullptr, &control, &ui);
        TDestSyncContext ctx{settings, *ProgramEnvironment(), log, ops, ui, control, TSelectionTimes{}, dst(),
                             NowDateTime(), !password.isEmpty(), nullptr, {}, {}};
        if (adjust)
            adjust(ctx);
        TDestSync step(ctx);
        Outcome o;
        QString base = destBase();
        // The step takes the source with a trailing delimiter but the destination without one,
        // whereas destBase() ends with a slash.
        while (base.endsWith(u'/'))
            base.chop(1);
        step.ScanForSync(AddPathDelimiter(src()), base, QString(), list);
        o.result = step.SyncLocalDest(AddPathDelimiter(src()), base, QString(), false, o.deleted, o.examined, list);
        o.errors = step.Errors();
        // The log is closed and read last, when the step has nothing more to write.
        o.log = closeAndReadLog(log).join(u'\n');
        return o;
    }

    // Files below the destination folder of the source folder, by relative path.
    QStringList destFiles(bool mapped = true) const
    {
        // Only files are listed, so a folder left empty does not show here and needs a check of
        // its own. Hidden entries are included, so that nothing left behind goes unnoticed.
        QStringList result;
        const QString base = destBase();
        QDirIterator it(base, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QString rel = it.next().mid(base.size());
            while (rel.startsWith(u'/'))
                rel.remove(0, 1);
            result << (mapped ? sourceName(rel) : rel);
        }
        // The iterator promises no order. Sorting goes by character code, so expected lists must
        // have "_sync" before the lower-case names and "~bak" after them.
        result.sort();
        return result;
    }

    // Mode 1 with security copies of the suffix "bak", in the copy folder "~bak" unless in place.
    void useSecurityCopies()
    {
        // DirMode is left open: each caller must set it to sdNone for copies in place or sdSubDir
        // for the copy folder, also because a previous part of the test may have changed it.
        settings.SyncMode = 1;
        settings.BakFiles = true;
        settings.BakSec.FileSuffix = QStringLiteral("bak");
        settings.BakSec.DirPrefix = QStringLiteral("~");
        settings.BakSec.DirSuffix = QStringLiteral("bak");
    }

    // Writes a source file. putDest below writes straight to the destination, past the walker, so
    // its file is plain whatever the format; it adds no slash because destBase() ends with one.
    void put(const QString &rel, const QByteArray &data = "x\n") { writeFile(src() + u'/' + rel, data); }
    void putDest(const QString &rel, const QByteArray &data = "x\n") { writeFile(destBase() + rel, data); }
};

} // namespace

// Modes 1-3 with and without the include list, over copies of every format.
TEST_F(DestSyncTest, modesAndIncludeListsOverEveryFormat)
{
    struct Row {
        int mode;
        bool includeDirs;
        QStringList kept;
    };
    // In mode 2 only what the selection covers can go: "extra.log" has no source but stays because
    // of the LOG mask, and so does "tagged/manual.txt". Modes 1 and 3 delete both. These two modes
    // agree in this table because no destination file here has an existing source that the
    // selection leaves out.
    const Row rows[] = {
        {1, false, {"keep.txt", "sub/keep2.txt"}},
        {2, false, {"extra.log", "keep.txt", "sub/extra2.log", "sub/keep2.txt", "tagged/manual.txt"}},
        {3, false, {"keep.txt", "sub/keep2.txt"}},
        {1, true, {"sub/keep2.txt"}},
        {2, true, {"extra.log", "gonedir/x.txt", "sub/extra2.log", "sub/keep2.txt", "tagged/manual.txt", "top.txt"}},
        {3, true, {"sub/keep2.txt"}},
    };
    for (const Format &format : Formats) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(format.name) + " mode " + std::to_string(row.mode)
                         + (row.includeDirs ? " include list" : " exclude list"));
            // Every row starts from empty trees, as the passes before have deleted files on one
            // side and the test on the other. The destination folder itself goes too and has to be
            // made again.
            QDir(src()).removeRecursively();
            QDir(dst()).removeRecursively();
            QDir().mkpath(dst());
            useFormat(format);
            settings.SyncMode = row.mode;
            // The list is shared by all rows, so it is set up from the start; otherwise the folder
            // of an earlier row could still select or exclude.
            list.Init(TTimePeriod{}, sdmNormal);
            list.InclMode = buExclude;
            list.Exclude.Add(QStringLiteral("LOG"));
            list.IncludeDirs = row.includeDirs;
            list.SubDirList.Add(src() + (row.includeDirs ? "/sub" : "/tagged"));
            for (const char *f : {"keep.txt", "gone.txt", "sub/keep2.txt", "sub/gone2.txt", "gonedir/x.txt",
                                  "tagged/t.txt"})
                put(QString::fromLatin1(f));
            (void)walk();
            // A file the walker failed to copy would later look like one the synchronisation
            // deleted, so the row stops here.
            ASSERT_EQ(counters.ErrCount, 0);
            putDest("extra.log");
            putDest("sub/extra2.log");
            putDest("tagged/manual.txt");
            // With the include list only "sub" is selected. These two files stand for unselected
            // ones without a source: mode 2 keeps them, modes 1 and 3 delete them.
            if (row.includeDirs) {
                putDest("top.txt");
                putDest("gonedir/x.txt");
            }
            QFile::remove(src() + "/tagged/t.txt");
            // Zip is asked first because the zip row also has compress set and would otherwise get
            // ".gz".
            QFile::remove(destBase() + "tagged/t.txt" + (format.zip ? ".zip" : format.compress ? ".gz" : format.encrypt ? ".enc" : ""));
            QFile::remove(src() + "/gone.txt");
            QFile::remove(src() + "/sub/gone2.txt");
            QDir(src() + "/gonedir").removeRecursively();

            const Outcome o = sync();
            EXPECT_TRUE(o.result) << o.log.toStdString();
            EXPECT_EQ(o.errors, 0);
            EXPECT_EQ(destFiles(), row.kept) << o.log.toStdString();
            // A second pass finds nothing more to do.
            const Outcome again = sync();
            EXPECT_EQ(again.deleted, 0);
            EXPECT_EQ(destFiles(), row.kept);
        }
    }
}

// Files of another format are mapped back to their source name and kept while it exists; a
// file of a type the task now writes in another form goes.
TEST_F(DestSyncTest, otherFormatsAreMappedToTheirSourceNames)
{
    settings.SyncMode = 1;
    // The types are listed in upper case while the files have lower-case extensions, so the match
    // must ignore case. "report.docx" and "archive.gz" are therefore stored under their own names,
    // the text files with ".gz".
    settings.AktNoComp = {QStringLiteral("DOCX"), QStringLiteral("GZ")};
    for (const char *f : {"notes.txt", "report.docx", "archive.gz", "plain.txt"})
        put(QString::fromLatin1(f));
    settings.Compress = true;
    (void)walk();
    putDest("plain.txt");          // would now be written as plain.txt.gz
    putDest("report.docx.gz");     // an older compressed copy of a no-compression type
    putDest("vanished.txt.gz");
    const Outcome o = sync();
    EXPECT_TRUE(o.result) << o.log.toStdString();
    // Stored names are compared, since mapping would turn "archive.gz" into "archive". "plain.txt"
    // went because its type is now written as ".gz", and "vanished.txt.gz" because it has no
    // source. "report.docx.gz" stays, as "report.docx" still exists.
    EXPECT_EQ(destFiles(false), QStringList({"archive.gz", "notes.txt.gz", "plain.txt.gz", "report.docx",
                                             "report.docx.gz"}))
        << o.log.toStdString();

    // Encryption on: a plain copy goes even though its source exists.
    QDir(dst()).removeRecursively();
    settings.Compress = false;
    // From here the walker stores "notes.txt.enc", so the plain "notes.txt" put beside it is in a
    // form the task no longer writes.
    useFormat(Formats[2]);
    (void)walk();
    putDest("notes.txt");
    EXPECT_TRUE(sync().result);
    EXPECT_FALSE(destFiles(false).contains("notes.txt"));
    EXPECT_TRUE(destFiles(false).contains("notes.txt.enc"));
}

TEST_F(DestSyncTest, securityCopiesStayWhileTheirFileExists)
{
    useSecurityCopies();
    for (const Format &format : Formats) {
        SCOPED_TRACE(format.name);
        QDir(src()).removeRecursively();
        QDir(dst()).removeRecursively();
        useFormat(format);
        settings.BakSec.DirMode = sdNone;
        put("report.docx");
        put("gone.txt");
        (void)walk();
        // Security copies are earlier copies in the task's format, renamed.
        const QString ext = format.zip ? ".zip" : format.compress ? ".gz" : format.encrypt ? ".enc" : "";
        // The suffix stands before the file's own extension and the format's extension comes last:
        // "report.bak.docx.gz". Copying the stored file gives the security copy valid content for
        // its format, which a file written by hand would lack.
        ASSERT_TRUE(QFile::copy(destBase() + "report.docx" + ext, destBase() + "report.bak.docx" + ext));
        ASSERT_TRUE(QFile::copy(destBase() + "gone.txt" + ext, destBase() + "gone.bak.txt" + ext));
        QFile::remove(src() + "/gone.txt");
        const Outcome o = sync();
        EXPECT_TRUE(o.result) << o.log.toStdString();
        // "gone.bak.txt" went with "gone.txt", although only the latter was removed at the source.
        // "report.bak.docx" has no source of that name either, but stays because "report.docx"
        // exists.
        EXPECT_EQ(destFiles(), QStringList({"report.bak.docx", "report.docx"})) << o.log.toStdString();
    }

    // Copies in a copy folder go with their file; the emptied copy folder goes too.
    QDir(src()).removeRecursively();
    QDir(dst()).removeRecursively();
    useFormat(Formats[0]);
    settings.BakSec.DirMode = sdSubDir;
    put("keep.txt");
    put("gone.txt");
    (void)walk();
    // Both copies lie in the same "~bak", so the pass must decide file by file: "gone.bak.txt"
    // goes with its file while "keep.bak.txt" beside it stays.
    putDest("~bak/gone.bak.txt");
    putDest("~bak/keep.bak.txt");
    QFile::remove(src() + "/gone.txt");
    const Outcome o = sync();
    EXPECT_TRUE(o.result) << o.log.toStdString();
    EXPECT_EQ(destFiles(), QStringList({"keep.txt", "~bak/keep.bak.txt"})) << o.log.toStdString();
}

// A vanished file whose name holds a wildcard character takes only its own copies with it, never
// those of the files its name would match as a mask.
TEST_F(DestSyncTest, aNameWithWildcardsTakesOnlyItsOwnSecurityCopies)
{
    useSecurityCopies();
    settings.BakSec.DirMode = sdSubDir;
    // Read as a mask, each of these names matches "xa.txt". A search for copies of "x*.txt" by the
    // pattern "x*.bak.txt" would thus also find "xa.bak.txt", whose file still exists.
    for (const char *gone : {"x*.txt", "x?.txt", "[x]a.txt"}) {
        SCOPED_TRACE(gone);
        QDir(src()).removeRecursively();
        QDir(dst()).removeRecursively();
        put(QLatin1String(gone));
        put("xa.txt");
        (void)walk();
        // The vanished file's own copy, for example "~bak/x*.bak.txt", which has to go.
        putDest("~bak/" + InsertNameSuffix(QLatin1String(gone), QStringLiteral(".bak")));
        putDest("~bak/xa.bak.txt");
        QFile::remove(src() + u'/' + QLatin1String(gone));
        const Outcome o = sync();
        EXPECT_TRUE(o.result) << o.log.toStdString();
        EXPECT_EQ(destFiles(), QStringList({"xa.txt", "~bak/xa.bak.txt"})) << o.log.toStdString();
    }
}

TEST_F(DestSyncTest, synchronisationCopiesKeepWhatWouldGo)
{
    settings.SyncMode = 1;
    // With SyncFiles on, a vanished file is renamed instead of deleted: the suffix turns "a.txt"
    // into "a.sync.txt", and the prefix gives the copy folder "_sync".
    settings.SyncFiles = true;
    settings.SyncSec.FileSuffix = QStringLiteral("sync");
    settings.SyncSec.DirPrefix = QStringLiteral("_");
    struct Row {
        const char *name;
        Format format;
        TSecDirMode dirMode;
        bool emptyDirs;
        QStringList files;  // as stored
    };
    // The modes differ in where the copy of "s/b.txt" lands: beside the file, in a "_sync" within
    // "s", or under one "_sync" at the top that repeats the path. In place, the format's extension
    // stays last, as in "a.sync.txt.gz".
    const Row rows[] = {
        {"in place", Formats[0], sdNone, false, {"a.sync.txt", "keep.txt", "s/b.sync.txt"}},
        {"in place, gzip", Formats[1], sdNone, false, {"a.sync.txt.gz", "keep.txt.gz", "s/b.sync.txt.gz"}},
        {"in place, encrypted", Formats[2], sdNone, false, {"a.sync.txt.enc", "keep.txt.enc", "s/b.sync.txt.enc"}},
        {"in place, zip", Formats[3], sdNone, false, {"a.sync.txt.zip", "keep.txt.zip", "s/b.sync.txt.zip"}},
        {"subfolder", Formats[0], sdSubDir, false, {"_sync/a.sync.txt", "keep.txt", "s/_sync/b.sync.txt"}},
        {"separate folder", Formats[0], sdSepDir, true, {"_sync/a.sync.txt", "_sync/s/b.sync.txt", "keep.txt"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(src()).removeRecursively();
        QDir(dst()).removeRecursively();
        useFormat(row.format);
        settings.SyncSec.DirMode = row.dirMode;
        settings.EmptyDirs = row.emptyDirs;
        put("keep.txt");
        put("a.txt");
        put("s/b.txt");
        put("s/c/keep.txt");
        (void)walk();
        QFile::remove(src() + "/a.txt");
        QFile::remove(src() + "/s/b.txt");
        QDir(src() + "/s/c").removeRecursively();
        // Removed on both sides, so the pass has nothing to do for "s/c" and the count below
        // covers just "a.txt" and "s/b.txt".
        QDir(destBase() + "s/c").removeRecursively();
        const Outcome o = sync();
        EXPECT_TRUE(o.result) << o.log.toStdString();
        // A file kept under its new name still counts as deleted.
        EXPECT_EQ(o.deleted, 2);
        EXPECT_EQ(destFiles(false), row.files) << o.log.toStdString();
        // The copies are left alone by the next pass.
        const Outcome again = sync();
        // "a.sync.txt" has no source file of its own either. Unless it is recognised as a copy,
        // each pass would treat it as vanished and count it again.
        EXPECT_EQ(again.deleted, 0) << again.log.toStdString();
        EXPECT_EQ(destFiles(false), row.files);
        // Its only file moved to "_sync/s", which leaves "s" empty. It goes although the source
        // still has an empty "s".
        if (row.emptyDirs) {
            EXPECT_FALSE(QFileInfo::exists(destBase() + "s"));
        }
    }
}

// A synchronisation copy never takes the name of a source entry's copy: the vanished file or
// folder stays as it is, with an error, and the copy of the source entry is left whole.
TEST_F(DestSyncTest, aCopyNameThatASourceEntryHasIsNotTaken)
{
    settings.SyncMode = 1;
    settings.SyncFiles = true;
    settings.SyncSec.FileSuffix = QStringLiteral("sync");
    settings.SyncSec.DirPrefix = QStringLiteral("_");
    struct Row {
        const char *name;
        TSecDirMode dirMode;
        QStringList vanish;   // source entries removed
        QStringList sources;  // source files whose copies the copies' names would take
        QString error;
    };
    // In the first row "a.txt" vanishes and would be kept as "a.sync.txt", but the source has a
    // file of exactly that name, whose copy would be overwritten. A folder kept in place gets the
    // prefix instead, so "old" collides with the source folder "_old".
    const Row rows[] = {
        {"a file in place", sdNone, {"a.txt"}, {"a.sync.txt"}, "File \"a.txt\" is not kept as \"a.sync.txt\""},
        {"a folder in place", sdNone, {"old"}, {"_old/mine.txt"}, "Directory \"old\" is not kept as \"_old\""},
        {"a file in the copy folder", sdSubDir, {"a.txt"}, {"_sync/a.sync.txt"},
         "File \"a.txt\" is not kept as \"_sync/a.sync.txt\""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(src()).removeRecursively();
        QDir(dst()).removeRecursively();
        settings.SyncSec.DirMode = row.dirMode;
        put("a.txt", "vanishing file");
        put("old/x.txt", "vanishing folder");
        for (const QString &rel : row.sources)
            put(rel, "a source file of its own");
        (void)walk();
        // Taken before anything vanishes: a refused rename must leave exactly this list, the
        // vanished entry included.
        const QStringList stored = destFiles(false);
        for (const QString &rel : row.vanish) {
            // An entry may be a file or a folder. The first call fails on a folder and the second
            // finds nothing once the file is gone, so both can run for either.
            QFile::remove(src() + u'/' + rel);
            QDir(src() + u'/' + rel).removeRecursively();
        }
        const Outcome o = sync();
        EXPECT_FALSE(o.result) << o.log.toStdString();
        EXPECT_TRUE(o.log.contains(row.error + QStringLiteral(": the source has an entry of that name")))
            << o.log.toStdString();
        EXPECT_EQ(destFiles(false), stored) << o.log.toStdString();
        // The names alone would not show a copy that was overwritten, so the contents are compared
        // too.
        for (const QString &rel : row.sources)
            EXPECT_EQ(readFile(destBase() + rel), "a source file of its own");
    }
}

TEST_F(DestSyncTest, recyclerMovesFilesAndFoldersToTheTrash)
{
    if (!haveTool("trash-list"))
        KV_SKIP_WITHOUT_PEER("trash-list (trash-cli) missing");
    // XDG_DATA_HOME decides where the home trash lies. Pointing it into the test's own folder
    // keeps the user's trash out of the test and makes the paths below known.
    const QString data = path("xdg-data");
    QDir().mkpath(data);
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.toUtf8());
    settings.SyncMode = 1;
    settings.UseRecycler = true;
    put("keep.txt");
    put("gone.txt");
    put("dir/inner.txt");
    (void)walk();
    QFile::remove(src() + "/gone.txt");
    QDir(src() + "/dir").removeRecursively();
    const Outcome o = sync();
    EXPECT_TRUE(o.result) << o.log.toStdString();
    // The folder is moved as a whole and counts once, whatever it holds: one file and one folder
    // make 2.
    EXPECT_EQ(o.deleted, 2);
    EXPECT_EQ(destFiles(), QStringList({"keep.txt"}));
    EXPECT_TRUE(QFile::exists(data + "/Trash/files/gone.txt"));
    EXPECT_TRUE(QFile::exists(data + "/Trash/info/gone.txt.trashinfo"));
    EXPECT_TRUE(QFile::exists(data + "/Trash/files/dir/inner.txt"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", data);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start("trash-list", {});
    ASSERT_TRUE(kvtest::waitForEnd(p, 60000));
    const QString listed = QString::fromUtf8(p.readAllStandardOutput());
    // trash-list prints the original paths from the ".trashinfo" files, so this shows that another
    // program can read what was written there.
    EXPECT_TRUE(listed.contains(destBase() + "gone.txt")) << listed.toStdString();
    EXPECT_TRUE(listed.contains(destBase() + "dir")) << listed.toStdString();

    // A move that fails is an error and the file stays: never a silent hard delete.
    put("second.txt");
    (void)walk();
    QFile::remove(src() + "/second.txt");
    // The fault makes the move to the trash fail with EIO. It is cleared directly after the pass,
    // before the checks, so that it reaches nothing else.
    sys::setTrashRenameFault(EIO);
    const Outcome failed = sync();
    sys::setTrashRenameFault(0);
    EXPECT_FALSE(failed.result);
    EXPECT_EQ(failed.errors, 1);
    EXPECT_TRUE(failed.log.contains("Error deleting file: \"second.txt\"")) << failed.log.toStdString();
    EXPECT_TRUE(QFile::exists(destBase() + "second.txt"));
    // A null value means the variable was not set at all, which differs from set but empty, so it
    // is removed rather than restored as an empty string.
    if (oldData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData);
}

TEST_F(DestSyncTest, emptiedFoldersGoOnlyWithEmptyDirs)
{
    settings.SyncMode = 1;
    put("keep.txt");
    put("a/b/gone.txt");
    for (bool emptyDirs : {false, true}) {
        SCOPED_TRACE(emptyDirs);
        settings.EmptyDirs = emptyDirs;
        put("a/b/gone.txt");
        (void)walk();
        // Only the file is removed, so the source keeps an empty "a/b". Its destination folder
        // then depends on EmptyDirs alone, while "a" stays in both rounds.
        QFile::remove(src() + "/a/b/gone.txt");
        EXPECT_TRUE(sync().result);
        EXPECT_EQ(QFileInfo::exists(destBase() + "a/b"), !emptyDirs);
        EXPECT_TRUE(QFileInfo::exists(destBase() + "a")); // its source folder still exists
        EXPECT_TRUE(QFileInfo::exists(destBase()));
    }
}

// ---- Safety: what cannot be seen at the source is never evidence of deletion ----------------

class DestSyncSafety : public DestSyncTest
{
protected:
    void SetUp() override
    {
        DestSyncTest::SetUp();
        settings.SyncMode = 1;
        put("a.txt");
        put("sub/b.txt");
        put("sub/deep/c.txt");
        (void)walk();
        before = destFiles();
        // The tests compare against this list, so an incomplete first copy would make "nothing was
        // deleted" worthless. A failed assertion here keeps the test body from running.
        ASSERT_EQ(before.size(), 3);
    }
    QStringList before;
};

TEST_F(DestSyncSafety, missingSourceRootDeletesNothing)
{
    // Without its root the source looks as if each file had been deleted. The pass must report an
    // error instead of clearing the destination.
    QDir(src()).removeRecursively();
    const Outcome o = sync();
    EXPECT_FALSE(o.result);
    EXPECT_GE(o.errors, 1);
    EXPECT_EQ(destFiles(), before);
}

TEST_F(DestSyncSafety, emptyMountPointDeletesNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    // An empty file system mounted over the populated source: the source looks empty.
    const ToolResult m = runTool("mount", {"-t", "tmpfs", "none", src()});
    ASSERT_EQ(m.exitCode, 0) << m.err.constData();
    const Outcome o = sync();
    // Unmounted before any check, so that a failing expectation cannot leave the mount behind and
    // block the removal of the temporary folder.
    const ToolResult u = runTool("umount", {src()});
    EXPECT_EQ(u.exitCode, 0) << u.err.constData();
    EXPECT_FALSE(o.result);
    EXPECT_TRUE(o.log.contains("is empty: its destination is left unchanged")) << o.log.toStdString();
    EXPECT_EQ(destFiles(), before);
}

TEST_F(DestSyncSafety, unreadableSourceSubfolderDeletesNothingBelowIt)
{
    struct Row {
        const char *name;
        std::function<void(const QString &, TDestSyncContext &)> provoke;
    };
    // The first row changes the source before the pass: "sub" exists but is no folder. The second
    // uses the BeforeListing hook, so that "sub" is still there when the pass finds it and gone
    // when it is to be listed. The hook runs after provoke has returned and therefore holds the
    // path by value.
    const Row rows[] = {
        {"a pipe where the folder was",
         [](const QString &source, TDestSyncContext &) {
             QDir(source + "/sub").removeRecursively();
             ASSERT_EQ(::mkfifo(QFile::encodeName(source + "/sub").constData(), 0600), 0);
         }},
        {"the folder removed during the pass",
         [](const QString &source, TDestSyncContext &ctx) {
             const QString sub = source + "/sub";
             ctx.BeforeListing = [sub](const QString &folder) {
                 if (folder == sub)
                     QDir(sub).removeRecursively();
             };
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the pipe the first row left, which would stop "sub" from being created as a
        // folder. On a real folder the call fails and changes nothing.
        QFile::remove(src() + "/sub");
        put("sub/b.txt");
        put("sub/deep/c.txt");
        const Outcome o = sync([&](TDestSyncContext &ctx) { row.provoke(src(), ctx); });
        EXPECT_FALSE(o.result);
        EXPECT_GE(o.errors, 1);
        EXPECT_EQ(destFiles(), before) << o.log.toStdString();
    }
}

// A source entry the file system cannot look at is no evidence either: here the name a gzip
// copy stores is too long for any file (a failure that stops root as well). The copy stays, and
// the doubt is an error line with the entry and the reason.
TEST_F(DestSyncSafety, anEntryThatCannotBeExaminedKeepsItsCopyWithAnError)
{
    settings.Compress = true;
    settings.BakFiles = true;
    // 300 characters exceed the usual limit of 255 for a file name, so looking it up fails with
    // "name too long" rather than "not found". Only the latter would show that the source is gone.
    const QString stored = QString(300, u'n');
    const QString copy = destBase() + "odd.gz";
    // The script writes the long name into the gzip header while the file on disk is called
    // "odd.gz". The name to look up at the source thus comes from inside the copy.
    const ToolResult gz = runTool(kvtest::python3(), {"-c", "import gzip,sys; gzip.GzipFile(sys.argv[1], 'wb', "
                                                    "fileobj=open(sys.argv[2], 'wb')).write(b'x')",
                                              stored, copy});
    ASSERT_EQ(gz.exitCode, 0) << gz.err.constData();
    const Outcome o = sync();
    EXPECT_TRUE(QFile::exists(copy)) << o.log.toStdString();
    EXPECT_EQ(o.errors, 1) << o.log.toStdString();
    EXPECT_TRUE(o.log.contains(QStringLiteral("Cannot tell whether \"%1/%2\" still exists, nothing is deleted for it: ")
                                   .arg(src(), stored)
                               + SystemErrorMessage(ERROR_FILENAME_EXCED_RANGE)))
        << o.log.toStdString();
}

TEST_F(DestSyncSafety, linksAtTheDestinationAreNeverFollowed)
{
    // Neither file has a counterpart at the source, so a pass that followed one of the links would
    // see them as vanished and delete them.
    const QString outside = path("outside");
    writeFile(outside + "/precious.txt", "keep me");
    writeFile(outside + "/sub/more.txt", "keep me too");
    // A link whose name is a source folder, and one that vanished from the source.
    QDir(src()).mkpath("linked");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(destBase() + "linked").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(destBase() + "sub/gone").constData()), 0);
    for (int mode : {1, 3}) {
        SCOPED_TRACE(mode);
        settings.SyncMode = mode;
        settings.EmptyDirs = true;
        const Outcome o = sync();
        EXPECT_TRUE(QFile::exists(outside + "/precious.txt")) << o.log.toStdString();
        EXPECT_TRUE(QFile::exists(outside + "/sub/more.txt"));
    }
    EXPECT_TRUE(QFileInfo(destBase() + "linked").isSymLink());
    EXPECT_FALSE(QFileInfo(destBase() + "sub/gone").isSymLink()); // the link itself went
}

// What another source folder of the task put at the destination is its own: this source
// folder's synchronisation neither deletes it nor enters it, and a shared folder is left alone.
TEST_F(DestSyncSafety, anotherSourceFoldersCopiesStay)
{
    struct Row {
        const char *name;
        int mode;
        const char *otherDest;   // below the destination folder; "" is the folder itself
        bool sameSource;         // the other entry names this source folder (at otherDest)
        std::function<void(const QString &source, TExtensionList &entry)> change;
        QStringList kept;
        bool result;
    };
    // Builds the change for a row: the returned function deletes one source file and leaves the
    // list as it is.
    const auto removeFile = [](const char *rel) {
        return [rel](const QString &source, TExtensionList &) { QFile::remove(source + u'/' + QLatin1String(rel)); };
    };
    // If the other entry has a different source, a missing "a.txt" may be that entry's copy, so it
    // stays and the result is false. With the same source the file is gone for both entries and is
    // deleted in mode 1, but not in mode 3. In the fifth row "sub" vanished here, yet the other's
    // "sub/deep" lies in it, so even "sub/b.txt" stays.
    const Row rows[] = {
        {"a folder two source folders share", 1, "", false, removeFile("a.txt"),
         {"a.txt", "sub/b.txt", "sub/deep/c.txt"}, false},
        {"the same source folder twice deletes what it lacks", 1, "", true, removeFile("a.txt"),
         {"sub/b.txt", "sub/deep/c.txt"}, true},
        {"the same source folder twice in mode 3", 3, "", true, removeFile("a.txt"),
         {"a.txt", "sub/b.txt", "sub/deep/c.txt"}, false},
        {"a subfolder that is another's destination, left out here", 3, "sub", true,
         [](const QString &source, TExtensionList &entry) { entry.SubDirList.Add(source + "/sub"); },
         {"a.txt", "sub/b.txt", "sub/deep/c.txt"}, true},
        {"a subfolder holding another's destination, gone here", 1, "sub/deep", false,
         [](const QString &source, TExtensionList &) { QDir(source + "/sub").removeRecursively(); },
         {"a.txt", "sub/b.txt", "sub/deep/c.txt"}, true},
        {"the same source folder below deletes what it lacks", 1, "sub", true, removeFile("sub/b.txt"),
         {"a.txt", "sub/deep/c.txt"}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        settings.SyncMode = row.mode;
        // One row adds "sub" to the shared list; left there, it would keep the walker from
        // restoring the full set for the next row.
        list.SubDirList.Clear();
        put("a.txt");
        put("sub/b.txt");
        put("sub/deep/c.txt");
        (void)walk();
        ASSERT_EQ(destFiles(), before);
        row.change(src(), list);
        const QString rel = QLatin1String(row.otherDest);
        // For the same source, the other entry names the source folder that matches its
        // destination: with "sub" it is the source's "sub" for the destination's "sub". Otherwise
        // it names an unrelated path.
        const TOtherDest other{destBase() + rel, row.sameSource ? JoinPath(src(), rel) : path("elsewhere")};
        const Outcome o = sync([&](TDestSyncContext &ctx) { ctx.OtherDests = {other}; });
        EXPECT_EQ(o.result, row.result) << o.log.toStdString();
        EXPECT_EQ(destFiles(), row.kept) << o.log.toStdString();
    }
    list.SubDirList.Clear();
}

// What becomes of a destination subfolder, for local and FTP destinations alike.
TEST(DecideSyncFolderTest, table)
{
    using D = TSyncFolderDecision;
    struct Row {
        int mode;
        bool includeDirs, selected, tagged, exists;
        D::TAction action;
        bool sel, removeWhenEmpty;
    };
    // In mode 2 a missing folder is kept if the exclude list tags it or the include list does not
    // select it, and removed otherwise. An existing folder that the include list does not select
    // is still entered, with Selected false, as selected folders may lie deeper. Only mode 3 then
    // also asks for its removal when no subfolders remain.
    const Row rows[] = {
        {1, false, false, false, true, D::Recurse, true, false},
        {1, false, false, false, false, D::Remove, false, false},
        {1, true, false, true, false, D::Remove, false, false},
        {2, false, false, false, false, D::Remove, false, false},
        {2, false, false, true, false, D::Keep, false, false},
        {3, false, false, true, true, D::Remove, false, false},
        {2, true, false, false, true, D::Recurse, false, false},
        {3, true, false, false, true, D::Recurse, false, true},
        {3, true, true, false, true, D::Recurse, true, false},
        {2, true, false, false, false, D::Keep, false, false},
        {2, true, true, false, false, D::Remove, false, false},
        {3, true, false, false, false, D::Remove, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.mode << r.includeDirs << r.selected << r.tagged << r.exists);
        const D d = DecideSyncFolder(r.mode, r.includeDirs, r.selected, r.tagged, r.exists);
        EXPECT_EQ(d.Action, r.action);
        // The two other fields are compared only for a folder that is entered; in the Keep and
        // Remove rows their false values are mere fillers.
        if (d.Action == D::Recurse) {
            EXPECT_EQ(d.Selected, r.sel);
            EXPECT_EQ(d.RemoveWhenNoSubDirs, r.removeWhenEmpty);
        }
    }
}
