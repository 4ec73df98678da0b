/*
 * Takes local zip archives of a backup run from opening to replacement in a temporary folder and
 * checks what is left under the archive's name, beside it and in the source tree. A test sets up
 * the task, opens the archive with OpenLocalArchive, adds files through the run's ZipArchive, may
 * queue source actions, and ends with FinishOneZip or FinishZipRootDir. Results are read from the
 * run's state, the destination listing and, for real archives, the tools unzip and 7zz. Failures
 * are injected through the run's ZipIo, set either before the archive opens or only once it is
 * filled.
 */
#include "backup/walk/ArchiveDest.h"

#include "backup/run/BackupRun.h"
#include "backup/tests/BackupTestSupport.h"
#include "backup/tests/RunTestSupport.h"
#include "copyengine/ArchiveFiles.h"
#include "copyengine/ZipWrite.h"
#include "foundation/files/FileIo.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/run/ScriptedRunUi.h"
#include "foundation/tests/FoundationTestSupport.h"
#include "platform/WinErrors.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using kvtest::randomBytes;
using kvtest::readFile;
using kvtest::runTool;
using kvtest::writeFile;

namespace {

// A run of a layout-4 or layout-5 task whose archive the test fills as the walker would.
class ArchiveDestTest : public ::testing::Test, protected kvtest::RunPeers
{
protected:
    // Source, destination, program temp folder and log are siblings below one root, so a listing
    // of dest shows only what the archive code left there.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        root = m_dir.path();
        QDir().mkpath(root + "/dest");
        QDir().mkpath(root + "/tmp");
        ChangeProgramEnvironment([this](TProgramEnvironment &e) { e.TempDir = root + "/tmp/"; });
        writeFile(root + "/src/a.txt", "alpha");
        writeFile(root + "/src/sub/b.bin", randomBytes(20000, 7));
        task.SetTaskDefaults();
        task.Settings.DestMode = dmOneZip;
        openLog(root);
    }

    // One run: opens the archive, adds the source tree, finishes it as layout 4 does.
    std::unique_ptr<kvtest::RunUnderTest> startRun()
    {
        // BaseDir and ActPwd are set before the archive opens; a test that wants encryption must
        // therefore set password before it calls this.
        auto run = makeRun();
        run->State.BaseDir = root + "/dest";
        run->State.ActPwd = password;
        return run;
    }

    // A fatal assertion in here returns from fill alone: the calling test goes on, which is why
    // tests that open the archive themselves mostly assert that it opened.
    void fill(kvtest::RunUnderTest &run)
    {
        ASSERT_NE(run.State.ZipArchive, nullptr);
        run.State.ZipArchive->AddFile(root + "/src/a.txt", true);
        run.State.ZipArchive->AddFile(root + "/src/sub/b.bin", false);
        for (const QString &extra : extraFiles)
            run.State.ZipArchive->AddFile(extra, false);
    }

    // A whole layout-4 archive run; returns the run for its state.
    std::unique_ptr<kvtest::RunUnderTest> oneZipRun()
    {
        auto run = startRun();
        // EXPECT, not ASSERT: a googletest fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(OpenLocalArchive(*run, root + "/src", "backup.zip"));
        fill(*run);
        FinishOneZip(*run);
        return run;
    }

    // Hidden files are included because the temporary parts and the switch record have names that
    // start with a dot; without the flag a leftover would go unseen. Sorting by name makes the
    // list comparable as a whole.
    QStringList destEntries() const
    {
        return QDir(root + "/dest").entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    QTemporaryDir m_dir;
    QString root;
    QByteArray password;
    // Added by each fill after the two standard files; the list lasts for the whole test, so a
    // second run in it packs the same extras unless the test removes them.
    QStringList extraFiles;
};

TEST_F(ArchiveDestTest, plainArchivePassesUnzipAndReplacesTheOldOne)
{
    KV_REQUIRE_TOOL("unzip");
    // Plain text, not a zip file: if the old file were still under the name, the unzip test below
    // would fail.
    writeFile(root + "/dest/backup.zip", "the previous archive");
    auto run = oneZipRun();
    EXPECT_TRUE(run->State.ErrorText.isEmpty()) << run->State.ErrorText.toStdString();
    EXPECT_EQ(destEntries(), QStringList{"backup.zip"}) << "no temporary file is left";
    const auto t = runTool("unzip", {"-t", root + "/dest/backup.zip"});
    EXPECT_EQ(t.exitCode, 0) << t.out.constData() << t.err.constData();
    EXPECT_TRUE(t.out.contains("a.txt"));
    EXPECT_TRUE(t.out.contains("sub/b.bin"));
}

TEST_F(ArchiveDestTest, partsOfAKilledRunAreRemovedByTheNextOne)
{
    // These three files have only just been written. They count as leftovers because
    // StaleTempBefore is set one second ahead of now further down; the marker in their names is
    // ".kvtmp-", which the user's file backup.tmp.zip lacks, so that one has to survive.
    writeFile(root + "/dest/.backup.kvtmp-AbCdEf.zip", "half an archive");
    writeFile(root + "/dest/.backup.kvtmp-AbCdEf.z01", "half a segment");
    writeFile(root + "/dest/..backup.kvtmp-AbCdEf.zip.kvtmp-GhIjKl", "a part the archive writer made");
    writeFile(root + "/dest/backup.tmp.zip", "a user's file");
    auto run = startRun();
    // The run holds the lock of its destination (the driver takes it before the archive opens).
    run->State.StaleTempBefore = QDateTime::currentDateTime().addSecs(1);
    EXPECT_TRUE(OpenLocalArchive(*run, root + "/src", "backup.zip"));
    fill(*run);
    FinishOneZip(*run);
    EXPECT_EQ(destEntries(), (QStringList{"backup.tmp.zip", "backup.zip"}));
}

TEST_F(ArchiveDestTest, aesArchivePassesSevenZip)
{
    KV_REQUIRE_TOOL("7zz");
    password = "secret-pw";
    task.Settings.EncryptMode = emAes256;
    auto run = oneZipRun();
    EXPECT_TRUE(run->State.ErrorText.isEmpty());
    const auto t = runTool("7zz", {"t", "-psecret-pw", root + "/dest/backup.zip"});
    EXPECT_EQ(t.exitCode, 0) << t.out.constData() << t.err.constData();
    EXPECT_TRUE(t.out.contains("Everything is Ok"));
    // A wrong password must be refused; without this check an archive that was never encrypted
    // would pass the test above as well.
    const auto wrong = runTool("7zz", {"t", "-pwrong", root + "/dest/backup.zip"});
    EXPECT_NE(wrong.exitCode, 0);
}

TEST_F(ArchiveDestTest, splitArchiveReadsBackAndReplacesALongerOldSet)
{
    KV_REQUIRE_TOOL("7zz");
    // Random bytes do not shrink, so the 400000 of big.bin and the 20000 of b.bin need at least
    // five volumes of 100000: four numbered segments and backup.zip as the last part.
    task.Settings.MaxZipSize = 100000;
    extraFiles << root + "/src/big.bin";
    writeFile(extraFiles.first(), randomBytes(400000, 3));
    // An older set with more segments than the new one will have.
    for (int i = 0; i < 8; ++i)
        writeFile(ZipSegmentName(root + "/dest/backup.zip", i), "old segment");
    writeFile(root + "/dest/backup.zip", "old last part");
    auto run = oneZipRun();
    EXPECT_TRUE(run->State.ErrorText.isEmpty());
    const int segments = GetZipSegmentCount(root + "/dest/backup.zip");
    EXPECT_GE(segments, 4);
    // Segment indexes start at 0, so the count is also the first index beyond the new set: with 4
    // segments, 0 to 3 are new and index 4 would be one of the eight old ones.
    EXPECT_FALSE(QFile::exists(ZipSegmentName(root + "/dest/backup.zip", segments))) << "surplus old segment left";
    const auto t = runTool("7zz", {"t", root + "/dest/backup.zip"});
    EXPECT_EQ(t.exitCode, 0) << t.out.constData() << t.err.constData();
    // 7zz counts backup.zip itself as a volume, hence one more than the numbered segments.
    EXPECT_TRUE(t.out.contains("Volumes = " + QByteArray::number(segments + 1))) << t.out.constData();
    for (const QString &name : destEntries())
        EXPECT_FALSE(name.contains(".tmp")) << name.toStdString();
}

// Three runs push the copies along. After the first, 01 is "first"; after the second, 01 is the
// first run's archive and 02 is "first"; after the third, 02 is the first run's archive and
// "first" is dropped, since MaxHist allows two.
TEST_F(ArchiveDestTest, securityCopyKeepsThePreviousArchiveAsNumberOne)
{
    task.Settings.BakFiles = true;
    task.Settings.BakSec.FileSuffix = "#";
    task.Settings.BakSec.MaxHist = 2;
    writeFile(root + "/dest/backup.zip", "first");
    (void)oneZipRun();
    EXPECT_EQ(readFile(root + "/dest/backup.01.zip"), "first");
    // Read now, because the next run moves this archive to backup.01.zip and puts its own under
    // the name.
    const QByteArray second = readFile(root + "/dest/backup.zip");
    (void)oneZipRun();
    EXPECT_EQ(readFile(root + "/dest/backup.01.zip"), second);
    EXPECT_EQ(readFile(root + "/dest/backup.02.zip"), "first");
    (void)oneZipRun();
    EXPECT_EQ(readFile(root + "/dest/backup.02.zip"), second) << "MaxHist 2 keeps two copies";
    EXPECT_FALSE(QFile::exists(root + "/dest/backup.03.zip"));
}

// The old archive becomes its security copy without ever leaving the name: at every rename, link
// and exchange of the replacement (where a kill could strike) the name holds an archive, old or new.
TEST_F(ArchiveDestTest, archiveNameHoldsAnArchiveAtEveryStepOfTheReplacement)
{
    KV_REQUIRE_TOOL("7zz");
    task.Settings.BakFiles = true;
    task.Settings.BakSec.FileSuffix = "#";
    task.Settings.BakSec.MaxHist = 2;
    // The 8000 pass covers a split set: the 20000 random bytes of b.bin alone need three parts.
    // Each pass rebuilds the destination, as the one before leaves its archive and copies there.
    for (const qint64 maxSize : {qint64(0), qint64(8000)}) {
        SCOPED_TRACE(maxSize);
        task.Settings.MaxZipSize = maxSize;
        QDir(root + "/dest").removeRecursively();
        QDir().mkpath(root + "/dest");
        writeFile(root + "/dest/backup.zip", "the previous archive");
        writeFile(root + "/dest/backup.01.zip", "an older archive");
        // Declared before the run, so it is destroyed after it; the run holds only a pointer to
        // it.
        FaultInjectingFileIo io;
        auto run = startRun();
        run->ZipIo = &io;
        ASSERT_TRUE(OpenLocalArchive(*run, root + "/src", "backup.zip"));
        fill(*run);
        QStringList missing;
        // ZipArchive tells the two phases of FinishOneZip apart: while it is set, renames belong
        // to the archive writer; once it is null, they belong to the replacement, and from then on
        // the name is checked before each one.
        io.beforeRename([&] {
            if (run->State.ZipArchive != nullptr)
                return; // the writer's own steps on its temporary files
            // A missing file yields empty bytes, which match neither the old text nor "PK", the
            // signature that zip records start with. A gap under the name is thus recorded just
            // like foreign content.
            const QByteArray held = QFile::exists(root + "/dest/backup.zip") ? readFile(root + "/dest/backup.zip") : QByteArray();
            if (held != "the previous archive" && !held.startsWith("PK"))
                missing << QString::number(io.calls(FaultInjectingFileIo::Op::Rename));
        });
        FinishOneZip(*run);
        EXPECT_TRUE(run->State.ErrorText.isEmpty()) << run->State.ErrorText.toStdString();
        EXPECT_TRUE(missing.isEmpty()) << "no archive under its name before rename " << missing.join(' ').toStdString();
        // The existing copy moves up before the old archive takes its number: the older one goes
        // from 01 to 02 and the previous archive becomes 01.
        EXPECT_EQ(readFile(root + "/dest/backup.01.zip"), "the previous archive");
        EXPECT_EQ(readFile(root + "/dest/backup.02.zip"), "an older archive");
        const auto t = runTool("7zz", {"t", root + "/dest/backup.zip"});
        EXPECT_EQ(t.exitCode, 0) << t.out.constData() << t.err.constData();
        for (const QString &name : destEntries())
            EXPECT_FALSE(name.contains("kvtmp")) << name.toStdString();
    }
}

TEST_F(ArchiveDestTest, failedArchiveKeepsTheOldOneAndLeavesItsSourcesAlone)
{
    writeFile(root + "/dest/backup.zip", "the previous archive");
    // The archive bit is set beforehand so that the last check can tell a bit left alone from one
    // that was reset.
    ASSERT_EQ(XlChangeFileAttr(root + "/src/a.txt", FILE_ATTRIBUTE_ARCHIVE, false, true), 0);
    FaultInjectingFileIo io;
    // The first sync fails, so the new archive's data is not known to be on disk and it must not
    // replace the old one.
    io.failOn(FaultInjectingFileIo::Op::Sync, 1, ERROR_IO_DEVICE, true);
    auto run = startRun();
    run->ZipIo = &io;
    ASSERT_TRUE(OpenLocalArchive(*run, root + "/src", "backup.zip"));
    fill(*run);
    // The first flag asks for the archive bit to be reset, the second for the source file to be
    // deleted. Both wait in this queue until the archive is in place.
    run->State.PendingSourceActions.push_back({root + "/src/a.txt", true, false});
    run->State.PendingSourceActions.push_back({root + "/src/sub/b.bin", false, true});
    FinishOneZip(*run);
    EXPECT_EQ(run->State.ErrorText, "Error writing to zip archive");
    EXPECT_EQ(readFile(root + "/dest/backup.zip"), "the previous archive");
    EXPECT_EQ(destEntries(), QStringList{"backup.zip"});
    EXPECT_TRUE(QFile::exists(root + "/src/sub/b.bin")) << "a source of a failed archive was deleted";
    EXPECT_TRUE(XlFileGetAttr(root + "/src/a.txt") & FILE_ATTRIBUTE_ARCHIVE) << "archive bit reset too early";
}

TEST_F(ArchiveDestTest, archiveThatCannotTakeItsPlaceKeepsTheOldOneAndItsSources)
{
    writeFile(root + "/dest/backup.zip", "the previous archive");
    FaultInjectingFileIo io;
    auto run = startRun();
    run->ZipIo = &io;
    ASSERT_TRUE(OpenLocalArchive(*run, root + "/src", "backup.zip"));
    fill(*run);
    run->State.PendingSourceActions.push_back({root + "/src/sub/b.bin", false, true});
    // The writer's own renames of its complete archive pass; the one over the old archive fails.
    io.beforeRename([&] {
        // The count does not yet include the rename about to happen, so plus one hits exactly that
        // rename. The hook arms the fault again at every later rename of the replacement, so
        // trying once more by rename would not help.
        if (run->State.ZipArchive == nullptr)
            io.failOn(FaultInjectingFileIo::Op::Rename, io.calls(FaultInjectingFileIo::Op::Rename) + 1, ERROR_ACCESS_DENIED);
    });
    FinishOneZip(*run);
    EXPECT_EQ(readFile(root + "/dest/backup.zip"), "the previous archive");
    EXPECT_EQ(run->State.Counters.ErrCount, 1);
    // The archive was complete but never got its name, so the queued deletion must not run: the
    // source would then be in no archive under the expected name.
    EXPECT_TRUE(QFile::exists(root + "/src/sub/b.bin"));
}

TEST_F(ArchiveDestTest, completeArchiveResetsAndDeletesItsQueuedSourcesAfterwards)
{
    KV_REQUIRE_TOOL("unzip");
    // The user's data folder, where the desktop trash lives, is moved into the test tree, so a
    // deletion that goes through the trash does not touch the real one.
    qputenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit());
    // The bit has to be set at the start, or finding it cleared at the end would prove nothing.
    ASSERT_EQ(XlChangeFileAttr(root + "/src/a.txt", FILE_ATTRIBUTE_ARCHIVE, false, true), 0);
    auto run = startRun();
    ASSERT_TRUE(OpenLocalArchive(*run, root + "/src", "backup.zip"));
    fill(*run);
    run->State.PendingSourceActions.push_back({root + "/src/a.txt", true, false});
    run->State.PendingSourceActions.push_back({root + "/src/sub/b.bin", false, true});
    FinishOneZip(*run);
    EXPECT_TRUE(run->State.ErrorText.isEmpty());
    EXPECT_FALSE(XlFileGetAttr(root + "/src/a.txt") & FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_FALSE(QFile::exists(root + "/src/sub/b.bin"));
    EXPECT_EQ(runTool("unzip", {"-t", root + "/dest/backup.zip"}).exitCode, 0);
}

TEST_F(ArchiveDestTest, cancelledRunRemovesTheTemporaryArchiveAndKeepsTheOldOne)
{
    writeFile(root + "/dest/backup.zip", "the previous archive");
    auto run = startRun();
    ASSERT_TRUE(OpenLocalArchive(*run, root + "/src", "backup.zip"));
    fill(*run);
    run->State.PendingSourceActions.push_back({root + "/src/sub/b.bin", false, true});
    // Cancelled after all files were added and before the finish, so FinishOneZip meets a filled
    // archive that it has to discard instead of completing.
    control.Cancel(false);
    FinishOneZip(*run);
    EXPECT_EQ(run->State.ZipArchive, nullptr);
    EXPECT_EQ(readFile(root + "/dest/backup.zip"), "the previous archive");
    EXPECT_EQ(destEntries(), QStringList{"backup.zip"});
    EXPECT_TRUE(QFile::exists(root + "/src/sub/b.bin"));
}

TEST_F(ArchiveDestTest, rootFolderArchivesAreNamedAfterTheirFolder)
{
    KV_REQUIRE_TOOL("unzip");
    task.Settings.DestMode = dmZipRootDirs;
    auto run = startRun();
    // The placeholder takes the last folder name of the source path, whose trailing delimiter is
    // ignored, and ".zip" is appended: "/src/" with "<root directory>-set" gives "src-set.zip".
    const QString name = ZipRootDirName(root + "/src/", "Drv?", "/", "<root directory>-set", QString(), 1);
    EXPECT_EQ(name, "src-set.zip");
    ASSERT_TRUE(OpenLocalArchive(*run, root + "/src", name));
    fill(*run);
    FinishZipRootDir(*run);
    EXPECT_EQ(destEntries(), QStringList{"src-set.zip"});
    const auto t = runTool("unzip", {"-t", root + "/dest/src-set.zip"});
    EXPECT_EQ(t.exitCode, 0) << t.out.constData();
}

TEST_F(ArchiveDestTest, archiveThatCannotBeCreatedEndsTheLoop)
{
    auto run = startRun();
    run->State.BaseDir = root + "/src/a.txt/inside"; // below a file: no folder can be made
    EXPECT_FALSE(OpenLocalArchive(*run, root + "/src", "backup.zip"));
    EXPECT_TRUE(run->State.ZipFailed);
    // The finish must cope with a run whose archive never opened; the error text is checked only
    // after it.
    FinishOneZip(*run);
    EXPECT_EQ(run->State.ErrorText, "Error writing to zip archive");
}

} // namespace

namespace {

// The file layer of a switch, stopped for good at one step (as a kill would stop the run): the
// Nth call of a renaming, linking or deleting operation and every later one fail.
class StoppedFileIo : public FaultInjectingFileIo
{
public:
    // Counts the steps; with Stop > 0 the Stop-th and all later ones fail.
    explicit StoppedFileIo(int Stop) : m_stop(Stop) {}
    // The ?: form evaluates step() once and returns its value if that is not 0. A stopped call
    // thus never reaches the base class and changes nothing on disk, as if the process had ended
    // before it.
    int rename(const QString &from, const QString &to) override { return step() ?: FaultInjectingFileIo::rename(from, to); }
    int link(const QString &from, const QString &to) override { return step() ?: FaultInjectingFileIo::link(from, to); }
    int exchange(const QString &a, const QString &b) override { return step() ?: FaultInjectingFileIo::exchange(a, b); }
    int remove(const QString &path) override { return step() ?: FaultInjectingFileIo::remove(path); }
    // Includes the calls that failed; an undisturbed run with Stop 0 gives the number of stopping
    // points to try.
    int steps() const { return m_steps; }

private:
    // The counter rises first, so every call is counted, even with Stop 0, which never fails. With
    // Stop 3, calls 1 and 2 return 0 and call 3 and all later ones return the error.
    int step() { return ++m_steps >= m_stop && m_stop > 0 ? ERROR_ACCESS_DENIED : 0; }
    int m_stop;
    int m_steps = 0;
};

// The entries (path and content) of a split or whole archive as 7zz extracts them.
QMap<QString, QByteArray> extracted(const QString &zip, const QString &into)
{
    // Files of an earlier extraction would otherwise end up in the map and make two different sets
    // look alike.
    QDir(into).removeRecursively();
    const auto x = runTool("7zz", {"x", "-y", "-o" + into, zip});
    EXPECT_EQ(x.exitCode, 0) << x.out.constData() << x.err.constData();
    QMap<QString, QByteArray> found;
    QDirIterator it(into, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // Cuts the folder and its slash off the path: with into "/t/x", the file "/t/x/sub/b.bin"
        // gets the key "sub/b.bin".
        found.insert(file.mid(into.size() + 1), readFile(file));
    }
    return found;
}

} // namespace

// The switch of a split archive stopped at each of its steps in turn, with and without a security
// copy: the old set is the archive until the record decides; after that the next run's start
// (RecoverZipSwitch) finishes the switch. Either way one whole archive, the old or the new one
// with all its files, and no part of the other set under its names.
TEST_F(ArchiveDestTest, splitArchiveSwitchStoppedAtAnyStepLeavesTheOldOrTheNewArchiveWhole)
{
    KV_REQUIRE_TOOL("7zz");
    // The new set holds 90000 random bytes plus headers, so at least four volumes of 30000; the
    // old one holds 60000 more and needs at least six.
    task.Settings.MaxZipSize = 30000;
    writeFile(root + "/src/sub/big.bin", randomBytes(70000, 11));
    extraFiles << root + "/src/sub/big.bin";
    for (const bool bakFiles : {false, true}) {
        task.Settings.BakFiles = bakFiles;
        task.Settings.BakSec.FileSuffix = "#";
        task.Settings.BakSec.MaxHist = 1;
        // Rebuilds the starting point: an old archive with a.txt as "old" and the extra file
        // old-only.bin, then sources without that file and with a.txt as a. The next fill
        // therefore packs the new, shorter set. Comparing with oldSet in later rounds relies on
        // randomBytes giving the same bytes for the same arguments.
        const auto state = [&](const QByteArray &a) {
            QDir(root + "/dest").removeRecursively();
            QDir().mkpath(root + "/dest");
            writeFile(root + "/src/a.txt", "old");
            // The old set is longer than the new one: surplus segments must follow it.
            writeFile(root + "/src/sub/old-only.bin", randomBytes(60000, 5));
            extraFiles << root + "/src/sub/old-only.bin";
            (void)oneZipRun();
            extraFiles.removeLast();
            QFile::remove(root + "/src/sub/old-only.bin");
            writeFile(root + "/src/a.txt", a);
        };
        state("new");
        const QMap<QString, QByteArray> oldSet = extracted(root + "/dest/backup.zip", root + "/x");
        ASSERT_GE(GetZipSegmentCount(root + "/dest/backup.zip"), 4);
        // The steps of an undisturbed switch.
        StoppedFileIo counting(0);
        {
            auto run = startRun();
            ASSERT_TRUE(OpenLocalArchive(*run, root + "/src", "backup.zip"));
            fill(*run);
            // Set after the filling, so steps taken while opening and adding are not counted. The
            // stopped runs below set theirs at the same point, which makes step n the same step in
            // both.
            run->ZipIo = &counting;
            FinishOneZip(*run);
            ASSERT_TRUE(run->State.ErrorText.isEmpty());
        }
        const QMap<QString, QByteArray> newSet = extracted(root + "/dest/backup.zip", root + "/x");
        // If both sets were equal, the check for "old or new" below could not detect a mixture.
        ASSERT_NE(oldSet, newSet);
        ASSERT_GE(counting.steps(), 6);
        for (int stop = 1; stop <= counting.steps(); ++stop) {
            SCOPED_TRACE(testing::Message() << (bakFiles ? "security copy, " : "") << "stopped at step " << stop);
            state("new");
            StoppedFileIo stopped(stop);
            {
                // The block destroys the run before the recovery, which stands for the start of
                // the next run and uses the default file layer, because the stopped one would go
                // on refusing.
                auto run = startRun();
                ASSERT_TRUE(OpenLocalArchive(*run, root + "/src", "backup.zip"));
                fill(*run);
                run->ZipIo = &stopped;
                FinishOneZip(*run);
            }
            (void)RecoverZipSwitch(root + "/dest/backup.zip", defaultFileIo());
            const auto t = runTool("7zz", {"t", root + "/dest/backup.zip"});
            ASSERT_EQ(t.exitCode, 0) << t.out.constData() << t.err.constData();
            const QMap<QString, QByteArray> found = extracted(root + "/dest/backup.zip", root + "/x");
            // The whole maps are compared, paths and contents, so a set with parts of both
            // archives or with a file missing equals neither.
            EXPECT_TRUE(found == oldSet || found == newSet) << qPrintable(QStringList(found.keys()).join(' '));
            EXPECT_FALSE(QFile::exists(root + "/dest/.backup.zip.kvswitch"));
            // Only a switch that went through owes a security copy; when the old set is still the
            // archive, no copy is demanded.
            if (bakFiles && found == newSet) {
                EXPECT_EQ(extracted(root + "/dest/backup.01.zip", root + "/x"), oldSet) << "the security copy";
            }
        }
    }
}

// A part of the new set that cannot take its place: the run names that part, and the old
// archive stays whole under its name.
TEST_F(ArchiveDestTest, splitPartThatCannotBeSwitchedIsNamedAndTheOldArchiveStays)
{
    KV_REQUIRE_TOOL("7zz");
    task.Settings.MaxZipSize = 30000;
    // 110000 random bytes at 30000 per volume make at least four volumes, so segment index 2
    // exists and is not the last part.
    writeFile(root + "/src/sub/big.bin", randomBytes(90000, 11));
    extraFiles << root + "/src/sub/big.bin";
    // Part 0 fails before any new part is in place; part 2 fails after two were switched, so those
    // have to be put back.
    for (const int part : {0, 2}) {
        SCOPED_TRACE(part);
        QDir(root + "/dest").removeRecursively();
        QDir().mkpath(root + "/dest");
        writeFile(root + "/src/a.txt", "old");
        (void)oneZipRun();
        const QMap<QString, QByteArray> oldSet = extracted(root + "/dest/backup.zip", root + "/x");
        writeFile(root + "/src/a.txt", "new");
        const QString target = ZipSegmentName(root + "/dest/backup.zip", part);
        FaultInjectingFileIo io;
        auto run = startRun();
        ASSERT_TRUE(OpenLocalArchive(*run, root + "/src", "backup.zip"));
        fill(*run);
        run->ZipIo = &io;
        // The step that puts part N in place is a link of the old part aside and a rename over it.
        bool failed = false;
        io.beforeRename([&] {
            // Acts only in the replacement phase and once the switch record exists. The link count
            // picks the part: for part 0 one link must have been made, for part 2 three. The flag
            // arms the fault once, so the renames that restore the old set are not hit again.
            if (!failed && run->State.ZipArchive == nullptr && QFile::exists(root + "/dest/.backup.zip.kvswitch")
                && io.calls(FaultInjectingFileIo::Op::Link) > part) {
                failed = true;
                io.failOn(FaultInjectingFileIo::Op::Rename, io.calls(FaultInjectingFileIo::Op::Rename) + 1, ERROR_ACCESS_DENIED);
            }
        });
        FinishOneZip(*run);
        EXPECT_EQ(run->State.Counters.ErrCount, 1);
        const QString log = QString::fromUtf8(readFile(root + "/run.log"));
        EXPECT_TRUE(log.contains("\"" + target + "\"")) << "the part is named: " << qPrintable(log.right(600));
        EXPECT_EQ(runTool("7zz", {"t", root + "/dest/backup.zip"}).exitCode, 0);
        EXPECT_EQ(extracted(root + "/dest/backup.zip", root + "/x"), oldSet);
        // No recovery is called here: a run that sees the failure itself has to undo the switch
        // and remove its record before it ends.
        EXPECT_FALSE(QFile::exists(root + "/dest/.backup.zip.kvswitch"));
        for (const QString &file : destEntries())
            EXPECT_FALSE(file.contains("kvtmp")) << file.toStdString();
    }
}
