/*
 * Tests how a backup task file is judged and read before one of its folders is monitored. Each
 * test writes small task files into its own temporary folder and passes them to CheckTask, which
 * gives a verdict with an optional folder list and problem text, or to ReadTask, which fills a
 * TMonTask for one source folder. The filter built by ReadTask is then probed through FileCounts
 * with paths relative to that folder. The fixture creates the source folder and sets program-wide
 * defaults first, because expected results rest on both.
 */
#include "watchdog/TaskReading.h"

#include "foundation/program/ProgramEnvironment.h"
#include "testsupport/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

namespace {

class TaskReadingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        src = path(QStringLiteral("Quellen äöü"));
        ASSERT_TRUE(QDir().mkpath(src + QStringLiteral("/Docs")));
        // Assigning a new TKvSettings first drops whatever an earlier test in the same process
        // left behind. The NoCompress list set here is the fallback that the NoCompTypes test
        // expects to get back.
        ChangeProgramEnvironment([](TProgramEnvironment &e) {
            e.ProgramSettings = TKvSettings();
            e.ProgramSettings.CopySettings.NoCompress = QStringLiteral("zip,jpg,mp3");
            e.ProgramSettings.OtherSettings.DefDriveId = QStringLiteral("Drive-%d");
        });
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A task file as the main program writes it (UTF-16LE with byte-order mark): a usable one,
    // with the extra lines of Global and Dir000 given.
    QString writeTask(const QString &name, const QString &global = {}, const QString &dir000 = {},
                      const QString &destination = QStringLiteral("/mnt/save"), int destMode = 1)
    {
        // The first arg call puts in all four texts at once, so it does not take a percent sign in
        // one of them for a marker. The second call fills the lowest marker left, %5, so the texts
        // must not bring markers such as %1 with them; %hour% and %date% are none. The lines in
        // global must end with CR LF, because a section header follows directly.
        const QString text = QStringLiteral("[Unicode]\r\nEncoding=UTF-16LE\r\n[Global]\r\nDestMode=%5\r\n"
                                            "Destination=%1\r\nDirCount=1\r\n%2[Dir000]\r\nSource=%3\r\n%4")
                                 .arg(destination, global, src, dir000)
                                 .arg(destMode);
        const QString file = path(name);
        // The bytes are the string's own memory, which is UTF-16LE on a little-endian machine.
        // size() counts 16-bit units, hence the factor two.
        kvtest::writeFile(file, QByteArray("\xFF\xFE", 2)
                                    + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2));
        return file;
    }

    QTemporaryDir m_dir;
    QString src;
};

TEST_F(TaskReadingTest, CheckTaskFollowsTheRulesOfUsableTasks)
{
    // The first row is the plain usable case and the others vary it. Modes 0 and 1 pass, 2 and 4
    // do not; %hour% passes in either case, while %date% fails even beside %hour%. The test does
    // not create /mnt/save, so the verdict must not depend on the destination being there.
    struct Case {
        const char *global;
        const char *destination;
        int destMode;
        TCheckResult result;
    } cases[] = {
        {"", "/mnt/save", 1, TCheckResult::Usable},
        {"", "/mnt/save", 0, TCheckResult::Usable},
        {"", "/mnt/save/%hour%", 1, TCheckResult::Usable},
        {"", "/mnt/save/%HOUR%/x", 1, TCheckResult::Usable},
        {"", "/mnt/save/%date%", 1, TCheckResult::NotUsable},
        {"", "/mnt/%hour%/%date%", 1, TCheckResult::NotUsable},
        {"FtpBackup=1\r\n", "/save", 1, TCheckResult::NotUsable},
        {"Encrypt=1\r\n", "/mnt/save", 1, TCheckResult::NotUsable},
        {"", "/mnt/save", 2, TCheckResult::NotUsable},
        {"", "/mnt/save", 4, TCheckResult::NotUsable},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString file = writeTask(QStringLiteral("t%1.buj").arg(n++), QString::fromUtf8(c.global), {},
                                       QString::fromUtf8(c.destination), c.destMode);
        EXPECT_EQ(CheckTask(file), c.result) << c.global << c.destination << " mode " << c.destMode;
    }
}

TEST_F(TaskReadingTest, CheckTaskOnBadFilesAndTheFolderList)
{
    EXPECT_EQ(CheckTask(path(QStringLiteral("missing.buj"))), TCheckResult::NotFound);
    EXPECT_EQ(CheckTaskText(TCheckResult::NotFound, QStringLiteral("m.buj")), QStringLiteral("Task file not found: m.buj"));

    const QString binary = path(QStringLiteral("binary.buj"));
    kvtest::writeFile(binary, kvtest::randomBytes(4096, 7));
    EXPECT_EQ(CheckTask(binary), TCheckResult::NotReadable);
    EXPECT_EQ(CheckTaskText(TCheckResult::NotReadable, binary), QStringLiteral("Error reading from backup task: ") + binary);

    // A task written by hand in UTF-8 reads as well, names with umlauts included.
    const QString utf8 = path(QStringLiteral("utf8.buj"));
    // DirCount is 2, but the second folder is never created. The task stays usable, and the
    // returned list holds just the folder that exists.
    kvtest::writeFile(utf8, QByteArray("\xEF\xBB\xBF") + QStringLiteral("[Global]\r\nDestMode=0\r\nDestination=/mnt/s\r\n"
                                                                           "DirCount=2\r\n[Dir000]\r\nSource=%1\r\n"
                                                                           "[Dir001]\r\nSource=%2\r\n")
                                                             .arg(src, path(QStringLiteral("vanished")))
                                                             .toUtf8());
    QStringList dirs;
    EXPECT_EQ(CheckTask(utf8, &dirs), TCheckResult::Usable);
    EXPECT_EQ(dirs, QStringList{src});

    const QString noDirs = path(QStringLiteral("nodirs.buj"));
    kvtest::writeFile(noDirs, QByteArray("\xEF\xBB\xBF[Global]\r\nDestMode=0\r\nDestination=/mnt/s\r\nDirCount=0\r\n"));
    EXPECT_EQ(CheckTask(noDirs), TCheckResult::Usable);
    dirs.clear();
    // The verdict depends on what the caller asks for: a task with DirCount=0 passes while only
    // its settings are judged, but fails once the folder list is requested, as there is no folder
    // to offer.
    EXPECT_EQ(CheckTask(noDirs, &dirs), TCheckResult::NotUsable);
}

// The watchdog copies whatever changes below its folder: a destination there would take the
// copies of the copies, deeper each time. The rule and the text are the backup run's.
TEST_F(TaskReadingTest, ADestinationThatOverlapsASourceFolderIsNotUsable)
{
    // The link lies beside the source folder and points into it, so comparing the written paths
    // would miss the overlap. The save folder below it does not exist, so the check has to resolve
    // the part that does. The message still shows the path as the task gives it.
    ASSERT_TRUE(QFile::link(src + QStringLiteral("/Docs"), path(QStringLiteral("link"))));
    const QString inside = QStringLiteral("the destination \"%1\" lies inside the source folder \"%2\"");
    // The source folder itself counts as inside, and a destination above it gives the reversed
    // text. %hour% is filled in with two digits before the comparison, for example 09 from nine to
    // ten o'clock. The row with 2 appended is a sibling that shares the beginning of the name, so
    // a plain prefix comparison would wrongly reject it.
    const struct Row {
        QString destination;
        QString problem; // empty: usable
    } rows[] = {
        {src + QStringLiteral("/backup"), inside.arg(src + QStringLiteral("/backup"), src)},
        {src, inside.arg(src, src)},
        {path(QStringLiteral("link")) + QStringLiteral("/save"), inside.arg(path(QStringLiteral("link")) + QStringLiteral("/save"), src)},
        {src + QStringLiteral("/%hour%"), inside.arg(src + QDateTime::currentDateTime().toString(QStringLiteral("/hh")), src)},
        {path(QString()), QStringLiteral("the source folder \"%1\" lies inside the destination \"%2\"").arg(src, path(QString()))},
        {src + QStringLiteral("2"), {}},
        {path(QStringLiteral("save")), {}},
    };
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(qPrintable(r.destination));
        const QString file = writeTask(QStringLiteral("o%1.buj").arg(n++), {}, {}, r.destination);
        // Starts with text in it to show that CheckTask empties the problem for a usable task
        // instead of leaving the old value.
        QString problem = QStringLiteral("left over");
        QStringList dirs;
        EXPECT_EQ(CheckTask(file, &dirs, &problem), r.problem.isEmpty() ? TCheckResult::Usable : TCheckResult::NotUsable);
        EXPECT_EQ(problem, r.problem);
        if (r.problem.isEmpty())
            continue;
        // The overlap is found even when the caller wants neither folder list nor problem text,
        // unlike the missing folders of a task with DirCount=0.
        EXPECT_EQ(CheckTask(file), TCheckResult::NotUsable);
        EXPECT_EQ(CheckTaskText(TCheckResult::NotUsable, file, problem),
                  QStringLiteral("The backup task \"%1\" has invalid settings!\r\n").arg(file) + r.problem);
        EXPECT_EQ(InvalidTaskLine(file, problem),
                  QStringLiteral("The backup task \"%1\" has invalid settings! - ").arg(file) + r.problem);
    }
}

TEST_F(TaskReadingTest, InvalidTaskTextNamesTheConditions)
{
    EXPECT_EQ(InvalidTaskText(QStringLiteral("/t/a.buj")),
              QStringLiteral("The backup task \"/t/a.buj\" has invalid settings!\r\n"
                             "The following conditions must be met for KvWatchdog:\r\n"
                             "Backup method: Separate files - Separate directories for drives\r\n"
                             "or Original full directory structure, no FTP, no encryption, no placeholders"));
    EXPECT_EQ(CheckTaskText(TCheckResult::NotUsable, QStringLiteral("x")), InvalidTaskText(QStringLiteral("x")));
}

TEST_F(TaskReadingTest, NoCompTypesHashMeansEveryTypeIsCompressed)
{
    // A lone # means an empty list. An empty or absent entry falls back to the program's list from
    // SetUp, and a list in the task replaces that one instead of adding to it.
    struct Case {
        const char *line;
        const char *expected;
    } cases[] = {
        {"NoCompTypes=#\r\n", ""},
        {"NoCompTypes=\r\n", "zip,jpg,mp3"},
        {"", "zip,jpg,mp3"},
        {"NoCompTypes=gz,7z\r\n", "gz,7z"},
    };
    int n = 0;
    for (const Case &c : cases) {
        TMonTask task(writeTask(QStringLiteral("nc%1.buj").arg(n++), QString::fromUtf8(c.line)), src);
        ASSERT_EQ(ReadTask(task, {}), TReadResult::Read);
        EXPECT_EQ(task.NoCompCommaText, QString::fromUtf8(c.expected)) << c.line;
    }
}

TEST_F(TaskReadingTest, ReadTaskTakesLayoutCompressionAndDestination)
{
    // Compress is made from two keys: CompressAsZip=1 raises it to 2 together with Compress=1, but
    // has no effect beside Compress=0.
    struct Case {
        const char *global;
        int destMode, compress;
        const char *drvId;
    } cases[] = {
        {"", 1, 0, ""},
        {"Compress=1\r\n", 1, 1, ""},
        {"Compress=1\r\nCompressAsZip=1\r\n", 1, 2, ""},
        {"Compress=0\r\nCompressAsZip=1\r\n", 1, 0, ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        TMonTask task(writeTask(QStringLiteral("c%1.buj").arg(n++), QString::fromUtf8(c.global)), src);
        ASSERT_EQ(ReadTask(task, {}), TReadResult::Read);
        EXPECT_EQ(task.DestMode, c.destMode);
        EXPECT_EQ(task.Compress, c.compress) << c.global;
        // Stays empty in DestMode 1 although SetUp gives a DefDriveId.
        EXPECT_EQ(task.DrvId, QString::fromUtf8(c.drvId));
        EXPECT_EQ(task.DestDir, QStringLiteral("/mnt/save/"));
        EXPECT_EQ(task.MonStatus, mtEnabled);
    }
}

TEST_F(TaskReadingTest, EmptyIncludeListInIncludeModeCountsNoFile)
{
    TMonTask task(writeTask(QStringLiteral("inc.buj"), {}, QStringLiteral("BackupMode=0\r\nInclude=\r\n")), src);
    ASSERT_EQ(ReadTask(task, {}), TReadResult::Read);
    // BackupMode=0 takes just the listed types, so an empty list matches nothing, not everything.
    EXPECT_TRUE(task.MonFilter.IncludeExts);
    EXPECT_FALSE(FileCounts(task.MonFilter, QStringLiteral("a.txt")));
    EXPECT_FALSE(FileCounts(task.MonFilter, QStringLiteral("Docs/noext")));

    // Types are compared without regard to case in both directions: txt accepts a.TXT and DOC
    // accepts b.doc.
    TMonTask typed(writeTask(QStringLiteral("inc2.buj"), {}, QStringLiteral("BackupMode=0\r\nInclude=txt,DOC\r\n")), src);
    ASSERT_EQ(ReadTask(typed, {}), TReadResult::Read);
    EXPECT_TRUE(FileCounts(typed.MonFilter, QStringLiteral("a.TXT")));
    EXPECT_TRUE(FileCounts(typed.MonFilter, QStringLiteral("x/b.doc")));
    EXPECT_FALSE(FileCounts(typed.MonFilter, QStringLiteral("c.pdf")));

    TMonTask excl(writeTask(QStringLiteral("exc.buj"), {}, QStringLiteral("BackupMode=1\r\nExclude=tmp\r\n")), src);
    ASSERT_EQ(ReadTask(excl, {}), TReadResult::Read);
    EXPECT_FALSE(FileCounts(excl.MonFilter, QStringLiteral("a.tmp")));
    EXPECT_TRUE(FileCounts(excl.MonFilter, QStringLiteral("a.txt")));
}

TEST_F(TaskReadingTest, SubfolderEntriesAndDirectoryFilter)
{
    // Docs2 begins like Docs, so it shows that entries are compared as whole folder names.
    ASSERT_TRUE(QDir().mkpath(src + QStringLiteral("/Docs2")));
    TMonTask task(writeTask(QStringLiteral("sub.buj"), {},
                            QStringLiteral("BackupMode=1\r\nIncludeDirs=1\r\nSubCount=2\r\nSubDir000=\"Docs\"\r\nSubDir001=/elsewhere\r\n")),
                  src);
    ASSERT_EQ(ReadTask(task, {}), TReadResult::Read);
    // The quotes around Docs are removed, and /elsewhere is dropped because it does not lie below
    // the source folder.
    EXPECT_EQ(task.MonFilter.SubDirList.Strings(), QStringList{QStringLiteral("Docs")});
    EXPECT_TRUE(task.MonFilter.IncludeSubDirs);
    EXPECT_TRUE(FileCounts(task.MonFilter, QStringLiteral("Docs/a.txt")));
    EXPECT_TRUE(FileCounts(task.MonFilter, QStringLiteral("docs/deep/a.txt")));
    EXPECT_FALSE(FileCounts(task.MonFilter, QStringLiteral("Docs2/a.txt")));
    EXPECT_FALSE(FileCounts(task.MonFilter, QStringLiteral("a.txt")));

    // Read again after the entries were removed: the list is empty again.
    task.BuTask = writeTask(QStringLiteral("sub2.buj"), {}, QStringLiteral("IncludeDirs=1\r\nSubCount=0\r\n"));
    // The same object is filled a second time, so reading has to clear the old entries; otherwise
    // Docs would still be in force.
    ASSERT_EQ(ReadTask(task, {}), TReadResult::Read);
    EXPECT_TRUE(task.MonFilter.SubDirList.IsEmpty());

    TMonTask masks(writeTask(QStringLiteral("dirf.buj"), {}, QStringLiteral("BackupMode=1\r\nDirFilter=tmp*,cache\r\n")), src);
    ASSERT_EQ(ReadTask(masks, {}), TReadResult::Read);
    EXPECT_EQ(masks.MonFilter.SubDirFilter.Mode(), fmInclude);
    EXPECT_FALSE(masks.MonFilter.SubDirFilter.Regular());
    // Without IncludeDirs the folders the filter matches are left out.
    EXPECT_FALSE(FileCounts(masks.MonFilter, QStringLiteral("a/tmp1/x.txt")));
    // Masks are held against single folder names without regard to case: cache matches Cache, and
    // tmp* matches tmp1 below a.
    EXPECT_FALSE(FileCounts(masks.MonFilter, QStringLiteral("Cache/x.txt")));
    EXPECT_TRUE(FileCounts(masks.MonFilter, QStringLiteral("a/b/x.txt")));
    EXPECT_TRUE(FileCounts(masks.MonFilter, QStringLiteral("x.txt")));

    TMonTask regex(writeTask(QStringLiteral("dirr.buj"), {}, QStringLiteral("BackupMode=1\r\nIncludeDirs=1\r\nDirFilter=#^te.t$\r\n")), src);
    ASSERT_EQ(ReadTask(regex, {}), TReadResult::Read);
    // A leading # makes the rest a regular expression. Its anchors apply to one folder name, not
    // to the whole path: ^te.t$ matches text in a/text/x.txt but not texts, which has one letter
    // too many.
    EXPECT_TRUE(regex.MonFilter.SubDirFilter.Regular());
    EXPECT_TRUE(FileCounts(regex.MonFilter, QStringLiteral("a/text/x.txt")));
    EXPECT_FALSE(FileCounts(regex.MonFilter, QStringLiteral("a/texts/x.txt")));
}

TEST_F(TaskReadingTest, RenamedOrMissingSourceMakesTheFolderInvalid)
{
    const QString file = writeTask(QStringLiteral("r.buj"));
    TMonTask renamed(file, path(QStringLiteral("other")));
    QStringList log;
    EXPECT_EQ(ReadTask(renamed, [&](const QString &l) { log << l; }), TReadResult::Failed);
    EXPECT_EQ(renamed.MonStatus, mtInvalid);
    // The folder "other" is not on disk either, yet the log says it is not specified, so the check
    // against the task comes before the one for existence.
    EXPECT_EQ(log, QStringList{QStringLiteral("Directory \"%1\" not specified in %2!").arg(path(QStringLiteral("other")), file)});

    ASSERT_TRUE(QDir(src).removeRecursively());
    TMonTask missing(file, src);
    log.clear();
    EXPECT_EQ(ReadTask(missing, [&](const QString &l) { log << l; }), TReadResult::Failed);
    EXPECT_EQ(log, QStringList{QStringLiteral("Directory \"%1\" not found!").arg(src)});

    TMonTask noFile(path(QStringLiteral("nofile.buj")), src);
    log.clear();
    EXPECT_EQ(ReadTask(noFile, [&](const QString &l) { log << l; }), TReadResult::Failed);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log.front().startsWith(path(QStringLiteral("nofile.buj")) + QStringLiteral(": ")));
    EXPECT_EQ(noFile.MonStatus, mtInvalid);
}

} // namespace
