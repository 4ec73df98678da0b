/*
 * Checks the rules of a backup run with fixed values first, then the destination check on real
 * folders and against an FTP port that nobody serves. The rule tests call free functions, mostly
 * from tables of arguments and expected results. The fixture prepares a task with one source
 * folder and a log in a temporary folder, and builds a new TBackupRun for each check. Task, log,
 * host and UI are shared by the runs of one test, so exit code and log lines outlast a run, and
 * the log is read only after the last one.
 */
#include "backup/run/BackupRun.h"

#include "backup/run/DestinationCheck.h"
#include "backup/run/RunEnd.h"
#include "backup/tests/BackupTestSupport.h"
#include "backup/tests/RunTestSupport.h"
#include "foundation/run/ScriptedRunUi.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using kvtest::readFile;
using kvtest::writeFile;

namespace {

TEST(BackupRunRules, modePlaceholder)
{
    // The placeholder is found in any letter case and replaced at each occurrence: both spellings
    // in one path become "Updt" for mode 0.
    EXPECT_EQ(ExpandModePlaceholder("/b/%MODE%-%mode%", 0), "/b/Updt-Updt");
    EXPECT_EQ(ExpandModePlaceholder("%Mode%", 1), "Full");
    EXPECT_EQ(ExpandModePlaceholder("%mode%", 2), "Diff");
    EXPECT_EQ(ExpandModePlaceholder("%mode%", 3), "Incr");
}

TEST(BackupRunRules, alternatingSteps)
{
    struct Row {
        TSchedMode mode;
        int stepMode, numZyk, fullZyk, aktZyk;
        int step;
        const char *folder;
    };
    // With smDiff2 and 14 cycles, cycle 1 and cycle 8, the first of the second half, are full (F),
    // while cycle 5 is differential (D). The number has at least two digits and grows with NumZyk:
    // 5 cycles give "01", 120 give "007".
    const Row rows[] = {
        {smDiff2, 1, 14, 0, 1, 1, "BD01F"},
        {smDiff2, 1, 14, 0, 8, 1, "BD08F"},
        {smDiff2, 1, 14, 0, 5, 2, "BD05D"},
        {smIncr, 2, 5, 0, 1, 1, "BW01F"},
        {smIncr, 2, 5, 0, 3, 3, "BW03I"},
        {smDiff, 1, 120, 0, 7, 2, "BD007D"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.folder);
        TSchedule s;
        s.SchedMode = r.mode;
        s.StepMode = r.stepMode;
        s.NumZyk = r.numZyk;
        s.FullZyk = r.fullZyk;
        s.AktZyk = r.aktZyk;
        EXPECT_EQ(AlternatingStepMode(s), r.step);
        // The name is built from the expected step, not the computed one, so a wrong step does not
        // fail this check as well.
        EXPECT_EQ(AlternatingFolderName(s, r.step), QString::fromLatin1(r.folder));
    }
}

TEST(BackupRunRules, runStatusAndProgramAfter)
{
    EXPECT_EQ(RunStatusCode(bsCanceled, 0, 0, 0, QString()), 5);
    // A code of 2 wins over the text "x", which alone gives 4 in the next line. A code of 3 does
    // not win: with a nonzero third argument it becomes 4.
    EXPECT_EQ(RunStatusCode(bsOK, 2, 0, 0, "x"), 2);
    EXPECT_EQ(RunStatusCode(bsOK, 0, 0, 0, "x"), 4);
    EXPECT_EQ(RunStatusCode(bsOK, 3, 1, 0, QString()), 4);
    EXPECT_EQ(RunStatusCode(bsOK, 0, 0, 2, QString()), 4);
    EXPECT_EQ(RunStatusCode(bsOK, 0, 0, 0, QString()), 0);

    struct Row {
        int conditions, status, copied;
        bool skip;
    };
    // The conditions are bits. 4 skips when nothing was copied, 1 skips on status 2 or 5 but not
    // 4, and 2 skips on status 3 or 4 but not 5.
    const Row rows[] = {
        {4, 0, 0, true}, {4, 0, 1, false}, {0, 0, 0, false}, {1, 5, 0, true}, {1, 2, 3, true},
        {2, 5, 0, false}, {2, 4, 3, true}, {1, 4, 3, false}, {2, 3, 0, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(r.conditions).arg(r.status).arg(r.copied).toStdString());
        EXPECT_EQ(SkipProgramAfter(r.conditions, r.status, r.copied), r.skip);
    }
    // Times are in days, so 2:03:04 is 7384 / 86400. That sum is not exact in binary, and the text
    // must still not fall to 02:03:03.
    EXPECT_EQ(ElapsedTimeText(45293.5, 45293.5 + (2 * 3600 + 3 * 60 + 4) / 86400.0), "02:03:04");
    // Hours are not carried into days: two full days read as 48 hours.
    EXPECT_EQ(ElapsedTimeText(1.0, 3.0), "48:00:00");
}

TEST(BackupRunRules, overlapAndTimeStampOnlyFolders)
{
    TSourceDirs dirs;
    for (const char *p : {"/data/sub", "/data", "/other"}) {
        auto d = std::make_unique<TExtensionList>(TTimePeriod{}, sdmNormal);
        d->SPath = QString::fromLatin1(p);
        dirs.push_back(std::move(d));
    }
    // The index is the entry's own position. Entry 0 passes although the later "/data" contains
    // it; what fails below is a clash with an earlier entry.
    EXPECT_TRUE(IsNotOverlapped(dirs, "/data/sub", 0));
    EXPECT_FALSE(IsNotOverlapped(dirs, "/data", 1)) << "folder 0 lies below it";
    EXPECT_TRUE(IsNotOverlapped(dirs, "/other", 2));
    EXPECT_FALSE(IsNotOverlapped(dirs, "/data/sub", 2)) << "folder 0 is the same folder";

    QTemporaryDir dir;
    // An empty folder counts as well, so true does not prove that the time stamp file exists.
    EXPECT_TRUE(IsTimeStampOnlyDir(dir.path()));
    writeFile(dir.path() + "/$TimeStamp.kvu", "12345678");
    EXPECT_TRUE(IsTimeStampOnlyDir(dir.path()));
    writeFile(dir.path() + "/.hidden", "x");
    EXPECT_FALSE(IsTimeStampOnlyDir(dir.path()));
    // A second folder is needed because ".hidden" already makes the first one fail.
    QTemporaryDir folders;
    writeFile(folders.path() + "/$TimeStamp.kvu", "12345678");
    ASSERT_TRUE(QDir(folders.path()).mkdir("sub"));
    EXPECT_FALSE(IsTimeStampOnlyDir(folders.path())) << "a subfolder is an entry too";
}

TEST(BackupRunRules, writeTestFolderFollowsTheLayout)
{
    struct Row {
        int mode;
        const char *source;
        const char *expected;
    };
    // Only dmSepRootDirs and dmFullPath add to "/d": the last folder name or the whole source
    // path. The source "/" has no name to add, so "/d" remains.
    const Row rows[] = {
        {dmOneFolder, "/home/u/docs", "/d"},
        {dmOneZip, "/home/u/docs", "/d"},
        {dmZipRootDirs, "/home/u/docs", "/d"},
        {dmSepRootDirs, "/home/u/docs", "/d/docs"},
        {dmFullPath, "/home/u/docs", "/d/home/u/docs"},
        {dmZipSubdirs, "/", "/d"},
        {dmFullPath, "/", "/d"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.source);
        SCOPED_TRACE(r.mode);
        QString got = DestWriteTestDir(r.mode, "Drv?", "/d", QString::fromLatin1(r.source));
        // Trailing slashes do not matter to the comparison; the size test keeps a bare "/" from
        // becoming empty.
        while (got.size() > 1 && got.endsWith(u'/'))
            got.chop(1);
        EXPECT_EQ(got, QString::fromLatin1(r.expected));
    }
    // One folder per drive: the drive folder and the path below the drive.
    const QString perDrive = DestWriteTestDir(dmSepDrives, "Drv?", "/d", "/home/u/docs");
    EXPECT_TRUE(perDrive.startsWith("/d/Drv")) << perDrive.toStdString();
    EXPECT_TRUE(perDrive.contains("u/docs")) << perDrive.toStdString();
}

// The destination check on real folders.
class DestinationCheckTest : public ::testing::Test, protected kvtest::RunPeers
{
protected:
    void SetUp() override
    {
        root = m_dir.path();
        openLog(root);
        // The source folder is only named here, not created: the destination check has to work
        // without it.
        auto d = std::make_unique<TExtensionList>(TTimePeriod{}, sdmNormal);
        d->SPath = root + "/src";
        task.SourceDirs.push_back(std::move(d));
    }
    // BaseDest is set directly in the state, so the check starts from exactly this text. The error
    // text is copied out because the run and its state end with this call.
    QString check(const QString &dest, bool &ok)
    {
        TBackupRun run(task, *log, host, ui, control, services);
        run.Context().State.BaseDest = dest;
        QString path;
        ok = run.CheckDestination(path);
        errorText = run.Context().State.ErrorText;
        return path;
    }
    QTemporaryDir m_dir;
    QString root;
    QString errorText;
};

TEST_F(DestinationCheckTest, localFolderIsCreatedAndLogged)
{
    bool ok = false;
    EXPECT_EQ(check(root + "/new/dest", ok), root + "/new/dest");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(QFileInfo(root + "/new/dest").isDir());
    EXPECT_EQ(host.ExitCode(), 0);
    // Reading closes the log, so this has to come after the check that writes to it.
    const QStringList lines = kvtest::closeAndReadLog(*log);
    EXPECT_TRUE(lines.filter("  Destination volume: ").size() == 1) << lines.join('\n').toStdString();
}

TEST_F(DestinationCheckTest, absentVolumeLabelGivesExitCodeTwoWithoutOwnMessage)
{
    // Starts as true so that the false below must come from the check.
    bool ok = true;
    (void)check(":KV-NO-SUCH-LABEL:/backup", ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(host.ExitCode(), 2);
    EXPECT_EQ(errorText, "Directory \":KV-NO-SUCH-LABEL:/backup\" not available for backup!");
    EXPECT_EQ(ui.QuestionCount(), 0);
}

TEST_F(DestinationCheckTest, pathWithoutDriveIsTakenBelowTheCurrentFolder)
{
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root));
    bool ok = false;
    const QString path = check("rel/dest", ok);
    // The current folder belongs to the whole process and root is deleted with the fixture, so it
    // is restored before any expectation.
    QDir::setCurrent(old);
    EXPECT_TRUE(ok);
    EXPECT_EQ(QDir::cleanPath(path), QDir::cleanPath(root + "/rel/dest"));
    EXPECT_TRUE(QFileInfo(root + "/rel/dest").isDir());
}

TEST_F(DestinationCheckTest, anFtpServerThatCannotBeReachedOrLoggedIntoIsUnavailable)
{
    // Nobody listens on the port; the second row lacks the password in a run that may not ask.
    struct Row {
        const char *name;
        QByteArray password;
    } rows[] = {{"unreachable", "secret"}, {"no password, quiet", ""}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The host is shared by both rows; without the reset the second would pass on the exit
        // code 2 left by the first.
        host.SetExitCode(0, 0);
        task.Settings.BuFtp = true;
        task.Settings.FtpPar.Host = "127.0.0.1";
        task.Settings.FtpPar.Port = kvtest::freeLocalPort();
        task.Settings.FtpPar.Username = "alice";
        task.Settings.FtpPar.Password = r.password;
        task.Settings.FtpPar.ConnAttempts = 1;
        TBackupRun run(task, *log, host, ui, control, services);
        run.Context().State.BaseDest = "backup";
        run.Context().State.Prompt = false;
        QString shown;
        EXPECT_FALSE(run.CheckFtpDestination(shown));
        EXPECT_EQ(host.ExitCode(), 2);
        EXPECT_EQ(run.Context().State.ErrorText, "Connection to FTP server failed");
        EXPECT_EQ(ui.QuestionCount(), 0);
    }
    const QStringList lines = kvtest::closeAndReadLog(*log);
    EXPECT_EQ(lines.filter("  *** Connection to FTP server failed").size(), 2);
    // The server and its folder, never the local destination the task still holds.
    EXPECT_EQ(lines.filter(QRegularExpression("  ==> FTP server: ftp://127\\.0\\.0\\.1:\\d+/")).size(), 2);
}

} // namespace
