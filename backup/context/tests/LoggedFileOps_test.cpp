/*
 * Runs LoggedFileOps on a real temporary folder, with single file system calls replaced so that
 * they fail on demand. ScriptedEnv stands between the two: it passes a call to the real
 * environment unless a test has set a replacement, and it records pauses instead of sleeping. The
 * tests compare return codes, the files left on disk, the recorded pauses and the exact log lines.
 * Together they fix how often an operation is retried, the order in which a tree is deleted, and
 * how a cancel stops a deletion.
 */
#include "backup/context/LoggedFileOps.h"

#include "backup/tests/BackupTestSupport.h"
#include "foundation/files/FileUtils.h"
#include "foundation/run/ScriptedRunUi.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/WinErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace kv;
using kvtest::readFile;
using kvtest::writeFile;

namespace {

// The real file system with single calls replaced and every pause recorded.
class ScriptedEnv : public FileOpsEnvironment
{
public:
    // An empty function means that the real call is made. A replacement that wants the real effect
    // as well uses a new FileOpsEnvironment, because calling env again would lead back into
    // itself.
    std::function<int(const QString &, const QString &)> rename;
    std::function<int(const QString &, const QString &, quint32)> renameWithAttr;
    std::function<int(const QString &, quint32)> setAttr;
    std::function<int(const QString &)> forceDirs;
    std::function<int(const QString &)> deleteOne;
    // The waiting times in milliseconds, in order. They show the retry pattern and cost the test
    // no time.
    QList<int> pauses;
    // Bare names of the files whose deletion was attempted, in order. They are noted before the
    // call, so failed attempts are included.
    QStringList touched;

    int renameFile(const QString &o, const QString &n) override
    {
        return rename ? rename(o, n) : FileOpsEnvironment::renameFile(o, n);
    }
    int renameFileWithAttr(const QString &o, const QString &n, quint32 a) override
    {
        return renameWithAttr ? renameWithAttr(o, n, a) : FileOpsEnvironment::renameFileWithAttr(o, n, a);
    }
    int fileSetAttr(const QString &n, quint32 a) override
    {
        return setAttr ? setAttr(n, a) : FileOpsEnvironment::fileSetAttr(n, a);
    }
    int forceDirectories(const QString &d) override
    {
        return forceDirs ? forceDirs(d) : FileOpsEnvironment::forceDirectories(d);
    }
    int deleteFile(const QString &n) override
    {
        touched << QFileInfo(n).fileName();
        return deleteOne ? deleteOne(n) : FileOpsEnvironment::deleteFile(n);
    }
    void sleep(int ms) override { pauses << ms; }
};

// Creates the log object but does not open it, since each test picks the level and flags it wants
// to check. Every test builds its own LoggedFileOps, because the settings, run control and user
// interface are passed to the constructor.
class LoggedFileOpsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RunLogSettings s;
        s.LogDir = m_dir.path() + QStringLiteral("/logs/");
        s.DefaultLogName = s.LogDir + QStringLiteral("run.log");
        m_log = std::make_unique<RunLog>(s);
    }
    // The mode joins a level with flags, as in 2 | LogErrorSummary. A failing ASSERT in here
    // leaves only this helper; the test itself goes on.
    void openLog(int mode) { ASSERT_EQ(m_log->OpenLogFile(mode, QString(), false), 0); }
    // The lines written so far, without the byte order mark and the closing empty line.
    QStringList logLines() { return kvtest::closeAndReadLog(*m_log); }
    QString path(const QString &name) const { return m_dir.path() + u'/' + name; }

    QTemporaryDir m_dir;
    std::unique_ptr<RunLog> m_log;
    ScriptedEnv env;
};

TEST_F(LoggedFileOpsTest, renameReportedAsFailedButDoneCountsAsSuccess)
{
    openLog(3);
    writeFile(path(QStringLiteral("a.tmp")), "x");
    // Renames the file for real and then reports a failure, as can happen when the answer to a
    // successful call gets lost. RenameWithLog has to notice that the work is done.
    env.rename = [&](const QString &o, const QString &n) {
        EXPECT_EQ(FileOpsEnvironment().renameFile(o, n), 0);
        return int(ERROR_ACCESS_DENIED);
    };
    LoggedFileOps ops(*m_log, {}, &env);
    // Starts with old text to show that a success clears the error string.
    QString err = QStringLiteral("stale");
    EXPECT_EQ(ops.RenameWithLog(m_dir.path(), path(QStringLiteral("a.tmp")), path(QStringLiteral("a.txt")), err, 1, -1), 0);
    EXPECT_TRUE(err.isEmpty());
    // One pause comes before the check that finds the file renamed, and no second attempt follows.
    EXPECT_EQ(env.pauses, QList<int>{200});
    // The log names both files relative to the folder passed as first argument, and the line is
    // the normal one for a success.
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("      File was renamed: \"a.tmp\" to \"a.txt\"")});
}

TEST_F(LoggedFileOpsTest, renameThatKeepsFailingTriesFiveTimesAndLogsAnError)
{
    openLog(2 | LogErrorSummary);
    writeFile(path(QStringLiteral("a.tmp")), "x");
    env.rename = [](const QString &, const QString &) { return int(ERROR_SHARING_VIOLATION); };
    LoggedFileOps ops(*m_log, {}, &env);
    QString err;
    // The attributes are given as -1, so the plain renameFile is called and not the variant that
    // also sets attributes.
    EXPECT_EQ(ops.RenameWithLog(m_dir.path(), path(QStringLiteral("a.tmp")), path(QStringLiteral("a.txt")), err, 1, -1),
              int(ERROR_SHARING_VIOLATION));
    const QString detail = QStringLiteral("System error: ") + SystemErrorMessage(ERROR_SHARING_VIOLATION) + QStringLiteral(" (5)");
    EXPECT_EQ(err, detail);
    // Each of the five failures is followed by 200 ms, and 400 ms more pass before the next
    // attempt. That makes 5 + 4 = 9 pauses, with none of 400 ms after the last failure.
    EXPECT_EQ(env.pauses, (QList<int>{200, 400, 200, 400, 200, 400, 200, 400, 200}));
    // With LogErrorSummary the error gets a number and the group letter, here "(1) B:". The line
    // below it ends with the number of attempts, 5.
    EXPECT_EQ(logLines(), (QStringList{QStringLiteral("  *** (1) B: Error renaming File: \"%1\" to \"%2\"")
                                           .arg(path(QStringLiteral("a.tmp")), path(QStringLiteral("a.txt"))),
                                       QStringLiteral("      -> ") + detail}));
}

TEST_F(LoggedFileOpsTest, attributeFailureAfterRenameIsANegativeWarning)
{
    openLog(2 | LogErrorSummary);
    writeFile(path(QStringLiteral("a.tmp")), "x");
    // The rename takes place and only the attributes fail, which the negative code expresses.
    env.renameWithAttr = [](const QString &o, const QString &n, quint32) {
        EXPECT_EQ(FileOpsEnvironment().renameFile(o, n), 0);
        return -int(ERROR_ACCESS_DENIED);
    };
    // Must fail too; otherwise a further attempt on the real file could set the attributes and no
    // warning would be left to check.
    env.setAttr = [](const QString &, quint32) { return int(ERROR_ACCESS_DENIED); };
    LoggedFileOps ops(*m_log, {}, &env);
    QString err;
    // A negative result means that the file has its new name but not its attributes. A caller that
    // treats every value other than 0 as a failed rename would be wrong here, as the next check
    // shows.
    EXPECT_EQ(ops.RenameWithLog(m_dir.path(), path(QStringLiteral("a.tmp")), path(QStringLiteral("a.txt")), err, 1,
                                int(FILE_ATTRIBUTE_READONLY)),
              -int(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("a.txt"))));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0), QStringLiteral("  *** (1) B: Warning - Attributes could not be set: \"%1\" (r---)")
                               .arg(path(QStringLiteral("a.txt"))));
    // Access denied is not retried, hence the single attempt.
    EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral(" (1)")));
}

TEST_F(LoggedFileOpsTest, setAttrTable)
{
    writeFile(path(QStringLiteral("f")), "x");
    QDir().mkpath(path(QStringLiteral("ro")));
    LoggedFileOps ops(*m_log, {}, &env);
    // A folder without write bits is a read-only folder.
    ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("ro")), QFile::ReadOwner | QFile::ExeOwner));

    openLog(2);
    // Unchanged attributes: nothing written.
    const qint32 current = FileOpsEnvironment().fileGetAttr(path(QStringLiteral("f")));
    // The attributes just read are passed back, so there is nothing to change.
    EXPECT_EQ(ops.SetAttrWithLog(path(QStringLiteral("f")), current, false, QStringLiteral("B")), 0);
    // A missing file: 2 without a line.
    EXPECT_EQ(ops.SetAttrWithLog(path(QStringLiteral("none")), 0x20, false, QStringLiteral("B")), 2);
    // A read-only folder keeps its read-only bit.
    EXPECT_EQ(ops.SetAttrWithLog(path(QStringLiteral("ro")), int(FILE_ATTRIBUTE_DIRECTORY), false, QStringLiteral("B")), 0);
    // The call above asked for a plain folder without the read-only bit and returned 0, yet the
    // bit is still set.
    EXPECT_TRUE(FileOpsEnvironment().fileGetAttr(path(QStringLiteral("ro"))) & FILE_ATTRIBUTE_READONLY);
    // A real change is written at level 2.
    EXPECT_EQ(ops.SetAttrWithLog(path(QStringLiteral("f")), int(FILE_ATTRIBUTE_READONLY), false, QStringLiteral("B")), 0);
    // A single line for four calls: the first three must have written nothing.
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("      Attributes of \"%1\" were changed to r---")
                                          .arg(path(QStringLiteral("f")))});
    // Gives the write permission back, so that the temporary folder can be cleared without
    // hindrance.
    ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("ro")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_EQ(FileSetAttr(path(QStringLiteral("f")), 0, true), 0);
}

TEST_F(LoggedFileOpsTest, setAttrAccessDeniedEndsAtOnceOtherErrorsRetry)
{
    writeFile(path(QStringLiteral("f")), "x");
    struct Row {
        int code;
        int attempts;
    } const rows[] = {{ERROR_ACCESS_DENIED, 1}, {ERROR_SHARING_VIOLATION, 6}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        // LogNewFile keeps the lines of the first row out of the second, and the recorded pauses
        // are cleared for the same reason.
        openLog(2 | LogNewFile);
        env.pauses.clear();
        int calls = 0;
        env.setAttr = [&](const QString &, quint32) {
            ++calls;
            return row.code;
        };
        LoggedFileOps ops(*m_log, {}, &env);
        EXPECT_EQ(ops.SetAttrWithLog(path(QStringLiteral("f")), int(FILE_ATTRIBUTE_READONLY), true, QStringLiteral("S")), row.code);
        EXPECT_EQ(calls, row.attempts);
        // Pauses lie only between attempts: six calls have five pauses, and one call has none.
        EXPECT_EQ(env.pauses.size(), row.attempts - 1);
        const QStringList lines = logLines();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines.at(0), QStringLiteral("  *** Warning - Attributes could not be set: \"%1\" (r---)").arg(path(QStringLiteral("f"))));
        EXPECT_EQ(lines.at(1), QStringLiteral("      -> System error: ") + SystemErrorMessage(row.code)
                                   + QStringLiteral(" (%1)").arg(row.attempts));
    }
}

TEST_F(LoggedFileOpsTest, createDirWritesOnlyForNewFoldersAndChangesCaseOfTheMissingPart)
{
    QDir().mkpath(path(QStringLiteral("Base")));
    openLog(3);
    // tcLower changes only the part of a path that does not exist yet. Base is there and keeps its
    // capital, while New/Sub becomes new/sub; lowering the whole path would create a second
    // folder, base, on a file system that tells case apart.
    LoggedFileOps ops(*m_log, {2, fsExt4, tcLower}, &env);
    EXPECT_TRUE(ops.CreateBackupDirWithLog(path(QStringLiteral("Base")), false));
    EXPECT_TRUE(ops.CreateBackupDirWithLog(path(QStringLiteral("Base/New/Sub")), true));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("Base/new/sub"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("base"))));
    EXPECT_TRUE(ops.CreateBackupDirWithLog(path(QStringLiteral("Top")), false));
    // Two lines for three calls, since the existing Base is no event. The last argument of the
    // call chooses the wording and the deeper indent of a subdirectory.
    EXPECT_EQ(logLines(), (QStringList{QStringLiteral("      Creating subdirectory: \"%1\"").arg(path(QStringLiteral("Base/new/sub"))),
                                       QStringLiteral("  Creating directory: \"%1\"").arg(path(QStringLiteral("top")))}));
}

TEST_F(LoggedFileOpsTest, createDirFailingSixTimesIsAnErrorOfTheGroup)
{
    openLog(2 | LogErrorSummary);
    env.forceDirs = [](const QString &) { return int(ERROR_WRITE_PROTECT); };
    LoggedFileOps ops(*m_log, {1, fsRemote, tcNone}, &env);
    EXPECT_FALSE(ops.CreateDirWithLog(path(QStringLiteral("x")), QStringLiteral("S"), false));
    // Six pauses are recorded, a first of 100 ms and five of 200, 1100 ms in all. Unlike for a
    // rename, the log line that follows carries no number of attempts.
    EXPECT_EQ(env.pauses, (QList<int>{100, 200, 200, 200, 200, 200}));
    EXPECT_EQ(logLines(), (QStringList{QStringLiteral("  *** (1) S: Could not create directory: \"%1\"").arg(path(QStringLiteral("x"))),
                                       QStringLiteral("      -> System error: ") + SystemErrorMessage(ERROR_WRITE_PROTECT)}));
}

TEST_F(LoggedFileOpsTest, deleteContentsRemovesFilesAndFoldersButNotTheStartUnlessAsked)
{
    writeFile(path(QStringLiteral("d/a")), "1");
    writeFile(path(QStringLiteral("d/s/b")), "2");
    writeFile(path(QStringLiteral("d/s/t/c")), "3");
    openLog(3);
    LoggedFileOps ops(*m_log, {}, &env);
    int deleted = 0;
    int errors = 0;
    // The first flag after the group letter is false, which keeps the start folder itself. The
    // last two arguments are passed by reference and receive the counts.
    EXPECT_TRUE(ops.DeleteDirContents(path(QStringLiteral("d")), QString(), QStringLiteral("B"), false, true, true, 3, 10,
                                      deleted, errors));
    // Only files are counted; the folders s and s/t are gone as well but do not add to the 3.
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("d"))).isDir());
    EXPECT_TRUE(QDir(path(QStringLiteral("d"))).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    // Subfolders are worked off before the files of their parent, and a folder goes only once it
    // is empty: c, then t, then b, then s, and a at the end. Files are named relative to the start
    // folder, folders by their full path.
    EXPECT_EQ(logLines(), (QStringList{QStringLiteral("     -> File was deleted: \"s/t/c\""),
                                       QStringLiteral("     -> Empty directory was deleted: \"%1\"").arg(path(QStringLiteral("d/s/t"))),
                                       QStringLiteral("     -> File was deleted: \"s/b\""),
                                       QStringLiteral("     -> Empty directory was deleted: \"%1\"").arg(path(QStringLiteral("d/s"))),
                                       QStringLiteral("     -> File was deleted: \"a\"")}));

    int none = 0;
    // The same flag is now true, so the start folder, already empty, is removed too.
    EXPECT_TRUE(ops.ClearDirectory(path(QStringLiteral("d")), QString(), QStringLiteral("S"), true, true, false, none));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("d"))));
}

TEST_F(LoggedFileOpsTest, withoutDeleteFilesOnlyEmptyFoldersGo)
{
    writeFile(path(QStringLiteral("d/keep/f")), "1");
    QDir().mkpath(path(QStringLiteral("d/empty/inner")));
    openLog(2 | LogErrorSummary);
    LoggedFileOps ops(*m_log, {}, &env);
    int deleted = 0;
    // The second flag is false, so no file may go. The folder empty contains only inner; once that
    // is removed it is empty itself and goes as well, while keep stays because of its file.
    EXPECT_TRUE(ops.ClearDirectory(path(QStringLiteral("d")), QString(), QStringLiteral("S"), true, false, true, deleted));
    EXPECT_EQ(deleted, 0);
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("d/keep/f"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("d/empty"))));
    // No deletion of a file was even tried; a count of 0 alone would also fit failed attempts.
    EXPECT_TRUE(env.touched.isEmpty());
    EXPECT_EQ(logLines(), QStringList());
}

TEST_F(LoggedFileOpsTest, afterAFailingSubfolderNoFurtherSubfolderIsTouched)
{
    writeFile(path(QStringLiteral("d/a/x")), "1");
    writeFile(path(QStringLiteral("d/b/y")), "2");
    writeFile(path(QStringLiteral("d/top")), "3");
    // Fails just for the file x and deletes any other for real, so that whatever survives was left
    // alone on purpose.
    env.deleteOne = [](const QString &name) {
        return name.endsWith(QStringLiteral("/x")) ? int(ERROR_ACCESS_DENIED) : FileOpsEnvironment().deleteFile(name);
    };
    openLog(2 | LogErrorSummary);
    LoggedFileOps ops(*m_log, {}, &env);
    int deleted = 0;
    int errors = 0;
    EXPECT_FALSE(ops.DeleteDirContents(path(QStringLiteral("d")), QString(), QStringLiteral("S"), true, true, true, 0, 0,
                                       deleted, errors));
    // Since subfolders come before files, the failure in a ends the work before b and before the
    // file top. One attempt and one error are all that may be seen, and the return value is false.
    EXPECT_EQ(env.touched, QStringList{QStringLiteral("x")});
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("d/b/y"))));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("d/top"))));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0), QStringLiteral("  *** (1) S: Error deleting file: \"%1\"").arg(path(QStringLiteral("d/a/x"))));
}

TEST_F(LoggedFileOpsTest, linkToAFolderOutsideIsDeletedNotFollowed)
{
    writeFile(path(QStringLiteral("outside/precious")), "keep");
    QDir().mkpath(path(QStringLiteral("d")));
    // The link sits inside the folder to be deleted and points out of it. If the deletion followed
    // it, the file precious would be lost.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("outside")), path(QStringLiteral("d/link"))));
    openLog(1);
    LoggedFileOps ops(*m_log, {}, &env);
    int deleted = 0;
    EXPECT_TRUE(ops.ClearDirectory(path(QStringLiteral("d")), QString(), QStringLiteral("S"), true, true, false, deleted));
    // The link itself counts as one deleted entry.
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("d"))));
    EXPECT_EQ(readFile(path(QStringLiteral("outside/precious"))), QByteArrayLiteral("keep"));
}

TEST_F(LoggedFileOpsTest, deletionShowsItsProgressAndStopsWhenTheRunIsCancelled)
{
    writeFile(path(QStringLiteral("d/a")), "1");
    writeFile(path(QStringLiteral("d/b")), "2");
    TRunControl control;
    TScriptedRunUi ui;
    // Opens the scripted progress display, which the deletion then updates and the snapshots read.
    ui.ShowProgress(QStringLiteral("t"), QString(), QString(), {}, 0, true, false);
    openLog(1);
    LoggedFileOps ops(*m_log, {}, &env, &control, &ui);
    int deleted = 0;
    int errors = 0;
    // The 4 is the number of files to delete in all and the 5 the number already deleted before
    // this call. Two files go here, so the display shows 5 + 2 = 7 deleted and 2 of 4 = 50
    // percent.
    EXPECT_TRUE(ops.DeleteDirContents(path(QStringLiteral("d")), QString(), QStringLiteral("B"), false, true, false, 4, 5,
                                      deleted, errors));
    EXPECT_EQ(ui.Snapshot().Status1, QStringLiteral("7 files deleted"));
    EXPECT_EQ(ui.Snapshot().StepProgress, 50);

    writeFile(path(QStringLiteral("d/c")), "3");
    // The cancel comes before the next call, which must return false and leave the new file in
    // place.
    control.Cancel(false);
    EXPECT_FALSE(ops.ClearDirectory(path(QStringLiteral("d")), QString(), QStringLiteral("B"), true, true, false, deleted));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("d/c"))));
}

} // namespace
