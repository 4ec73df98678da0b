/*
 * Runs TBackupJob from a task file on disk to the finished log and judges it by its result, the
 * host's exit code, the log text, the dialogs recorded by a scripted ui and the files left behind.
 * The fixture BackupJobTest keeps this inside a temporary folder; the usual order is writeTask,
 * run, logText, because run reads the task back from disk and notes which log it wrote. Host, ui
 * and control outlive a single run within a test, so exit codes and recorded calls carry over to
 * the next one. Subclasses of TRunServices step into BackupSourceDir to observe or disturb a run
 * during its walk. Two derived fixtures repeat one scenario over several destination layouts, for
 * simulated runs and for a destination that fills up.
 */
#include "backup/run/BackupJob.h"

#include "backup/task/TimeStampFile.h"
#include "backup/tests/BackupTestSupport.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/run/ScriptedRunUi.h"
#include "foundation/tests/FoundationTestSupport.h"
#include "foundation/volumes/VolumePaths.h"
#include "platform/SessionCommand.h"
#include "transfer/ftp/tests/FtpServers.h"
#include "transfer/net/TcpSocket.h"
#include "testsupport/FolderMounts.h"
#include "transfer/tests/SmtpSink.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/mount.h>

using namespace kv;
using kvtest::readFile;
using kvtest::writeFile;

namespace {

// Records the keep-awake requests instead of starting systemd-inhibit.
class RecordingSessionRunner : public sys::SessionCommandRunner
{
public:
    // One string per request, the program and its arguments joined by spaces, so that a test can
    // match the start and the end of the whole command line.
    QStringList started;
    QList<qint64> stopped;
    // Setting this to false plays a system without a session manager, where the run is expected to
    // request nothing and still succeed.
    bool managerRunning = true;
    int run(const QString &, const QStringList &) override { return 0; }
    bool sessionManagerRunning() const override { return managerRunning; }
    qint64 startDetached(const QString &program, const QStringList &arguments) override
    {
        started << program + u' ' + arguments.join(u' ');
        // A fixed process id: the test compares the list of stopped ids with exactly this number,
        // which shows that the run releases the process it started and no other.
        return 4242;
    }
    bool stopDetached(qint64 pid) override
    {
        stopped << pid;
        return true;
    }
};

// Gives a test its own folders and points the program environment and the log settings into them.
// The destination folder is deliberately not among those made in SetUp: a run has to create it,
// and tests that need older content there write it themselves.
class BackupJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running. Without a temporary folder root
        // would be empty, and the paths built from it would begin at the root of the file system.
        ASSERT_TRUE(m_dir.isValid());
        root = m_dir.path();
        QDir().mkpath(root + "/logs");
        QDir().mkpath(root + "/tmp");
        QDir().mkpath(root + "/tasks");
        QDir().mkpath(root + "/src");
        // The folder entries end in a slash while the log entry is a complete file name; keep both
        // forms when an entry is added.
        ChangeProgramEnvironment([this](TProgramEnvironment &e) {
            e.TaskDir = root + "/tasks/";
            e.TempDir = root + "/tmp/";
            e.DefaultLogName = root + "/logs/Kelvex.log";
        });
        logSettings.LogDir = root + "/logs/";
        logSettings.DefaultLogName = root + "/logs/Kelvex.log";
        logSettings.TempDir = root + "/tmp/";
        sys::setSessionCommandRunner(&session);
        taskFile = root + "/tasks/job.buj";
    }
    // The registered runner is a member of this fixture. It has to be taken out before the fixture
    // is destroyed, or later code in the process would call through a dangling pointer. A derived
    // fixture with its own TearDown must therefore still call this one.
    void TearDown() override { sys::setSessionCommandRunner(nullptr); }

    // A task with one source folder (root/src) and the destination root/dest; change writes it.
    void writeTask(const std::function<void(BackupTask &)> &change = {}, const QString &file = QString())
    {
        // Defaults come first, then the fixture's values, then change, so a test can override or
        // remove anything, even the source folder added here. The task is built anew on every
        // call: nothing carries over from the file written before, and a test that continues a
        // series of runs has to set BackupCount again.
        BackupTask t;
        t.SetTaskDefaults();
        t.Settings.Destination = root + "/dest";
        t.Settings.TaskProtMode = 3;  // verbose log
        t.Settings.TaskLogName = root + "/logs/job.log";
        auto dir = std::make_unique<TExtensionList>(t.DefaultTimePeriod(), sdmNormal);
        dir->VPath = root + "/src";
        dir->SPath = root + "/src";
        t.SourceDirs.push_back(std::move(dir));
        if (change)
            change(t);
        // A failed ASSERT leaves only this helper, not the test that called it. The macro also
        // needs a function returning void, which is why the outcome is not handed back.
        ASSERT_TRUE(t.WriteTaskFile(file.isEmpty() ? taskFile : file));
    }

    // Makes a new job for every call, so that runs share state only through the task file, the
    // folders and the fixture's members. The exit code is not part of the return value and must be
    // read from host. Tests that have to set ReplSourceDir, Overrides, Auto or their own services
    // before the start build the job themselves.
    TBuResult run(TInteraction mode = iaQuiet, const QString &file = QString())
    {
        TBackupJob job(host, ui, control);
        job.SetLogSettings(logSettings);
        const TBuResult r = job.DoBackupJob(0, mode, QThread::NormalPriority, file.isEmpty() ? taskFile : file);
        // The job is gone when this function returns, so the name of its log is kept here for
        // logText.
        lastLog = job.LastLogFile();
        return r;
    }

    // Without an argument this reads the log of the latest run() call; after a job built by the
    // test itself, pass its LastLogFile(). Runs of one task append to the same file, so a text
    // found here may stem from an earlier run. Tests that check for absence or count lines remove
    // the log first, cut it, or look at the last entry.
    QString logText(const QString &file = QString()) const
    {
        return QString::fromUtf8(readFile(file.isEmpty() ? lastLog : file));
    }

    QTemporaryDir m_dir;
    kvtest::ProgramEnvironmentChange m_savedEnvironment;
    QString root;
    QString taskFile;
    QString lastLog;
    RunLogSettings logSettings;
    RecordingSessionRunner session;
    TRunHost host;
    TScriptedRunUi ui;
    const std::shared_ptr<TRunControl> controlOwner = std::make_shared<TRunControl>();  // the engine's jobs share it
    // Members are initialized in the order of their declaration, so controlOwner has to stay above
    // this reference.
    TRunControl &control = *controlOwner;
};

TEST_F(BackupJobTest, missingTaskFileEndsWithExitCodeOneAndALineInTheDefaultLog)
{
    EXPECT_EQ(run(iaQuiet, root + "/tasks/none.buj"), brError);
    EXPECT_EQ(host.ExitCode(), 1);
    EXPECT_EQ(ui.QuestionCount(), 0);
    // The name of a task log would stand in the task file that is missing, so the message can only
    // be looked for in the default log.
    const QString text = logText(ProgramEnvironment()->DefaultLogName);
    EXPECT_TRUE(text.contains("File not found: " + root + "/tasks/none.buj")) << text.toStdString();
}

TEST_F(BackupJobTest, missingTaskFileInAnAttendedRunShowsTheErrorBox)
{
    // The same failure in a mode other than iaQuiet. The scripted ui records a box as its kind, a
    // colon and the text, with CR LF between the lines of the message.
    EXPECT_EQ(run(iaDelay, root + "/tasks/none.buj"), brError);
    EXPECT_EQ(host.ExitCode(), 1);
    ASSERT_FALSE(ui.Calls().isEmpty());
    EXPECT_EQ(ui.Calls().first(), "Error: File\r\n\"" + root + "/tasks/none.buj\"\r\nnot found!");
}

TEST_F(BackupJobTest, taskWithoutSourceFolderIsInvalid)
{
    writeTask([](BackupTask &t) { t.SourceDirs.clear(); });
    EXPECT_EQ(run(), brError);
    // Exit code 6 marks a task that was read but cannot run as configured; code 1 marks a task
    // file that could not be read at all.
    EXPECT_EQ(host.ExitCode(), 6);
    EXPECT_TRUE(logText().contains("  *** Invalid task configuration: " + taskFile));
    EXPECT_TRUE(session.started.isEmpty()) << "an invalid task holds no keep-awake request";
}

TEST_F(BackupJobTest, unreadableTaskFileIsNoSuccess)
{
    writeFile(taskFile, QByteArray());
    QFile(taskFile).setPermissions(QFileDevice::WriteOwner);
    // Writing a file below dir.buj makes dir.buj itself a folder, so reading it as a task fails
    // whatever rights the user has, root included.
    writeFile(root + "/tasks/dir.buj/x", "x"); // a folder where a file is expected
    EXPECT_EQ(run(iaQuiet, root + "/tasks/dir.buj"), brError);
    EXPECT_EQ(host.ExitCode(), 1);
}

TEST_F(BackupJobTest, unreachableDestinationEndsWithExitCodeTwoAndNothingCopied)
{
    // A regular file in the place of the parent folder keeps the destination from being created,
    // for root as well, which a permission bit would not do.
    writeFile(root + "/blocker", "a file, not a folder");
    writeFile(root + "/src/a.txt", "a");
    writeTask([this](BackupTask &t) { t.Settings.Destination = root + "/blocker/dest"; });
    EXPECT_EQ(run(), brError);
    EXPECT_EQ(host.ExitCode(), 2);
    const QString text = logText();
    EXPECT_TRUE(text.contains("Directory \"" + root + "/blocker/dest\" not available for backup!")) << text.toStdString();
    EXPECT_TRUE(text.contains("Status: Directory \"" + root + "/blocker/dest\" not available for backup!"));
}

TEST_F(BackupJobTest, missingSourceFolderKeepsItsDestinationAndEndsWithExitCodeThree)
{
    writeFile(root + "/dest/old/kept.txt", "kept");
    writeTask([this](BackupTask &t) {
        // Both paths are changed, as both name the folder: one left at root/src would still lead
        // to an existing source.
        t.SourceDirs.front()->SPath = t.SourceDirs.front()->VPath = root + "/gone";
        t.Settings.DestMode = dmOneFolder;
        SetBackupMode(t.Settings, bmFull); // clears the destination before copying
    });
    (void)run();
    // The missing source has to be noticed before the destination is cleared. A full run that
    // cleared first would destroy the last backup of a folder that is merely absent at the moment.
    EXPECT_EQ(host.ExitCode(), 3);
    EXPECT_EQ(readFile(root + "/dest/old/kept.txt"), "kept");
    // The message shows the folder with a trailing slash although the task holds it without one.
    EXPECT_TRUE(logText().contains("Directory \"" + root + "/gone/\" not found!")) << logText().toStdString();
}

TEST_F(BackupJobTest, replacedSourceFolderIsBackedUpAndTheTaskFileKeepsItsStatus)
{
    writeFile(root + "/src/task-own.txt", "own");
    writeFile(root + "/other/picked.txt", "picked");
    writeTask([](BackupTask &t) { t.Settings.DestMode = dmOneFolder; });
    const QByteArray before = readFile(taskFile);
    TBackupJob job(host, ui, control);
    job.SetLogSettings(logSettings);
    // Has to be set between constructing and starting the job, which is why run() is not used
    // here.
    job.ReplSourceDir = root + "/other";
    EXPECT_EQ(job.DoBackupJob(0, iaQuiet, QThread::NormalPriority, taskFile), brOK);
    EXPECT_EQ(host.ExitCode(), 0);
    EXPECT_TRUE(QFileInfo::exists(root + "/dest/picked.txt"));
    EXPECT_FALSE(QFileInfo::exists(root + "/dest/task-own.txt"));
    // An ordinary run writes its counter and result back into the task. Here a foreign folder was
    // copied, and recording it would claim a backup of root/src that never happened. Comparing the
    // raw bytes also catches a rewrite with equal values but another layout.
    EXPECT_EQ(readFile(taskFile), before);
}

// The command line's drive replacement ("mount=snapshot") makes the run read its sources below
// the replacement, as a shadow copy does; a file the replacement lacks is not backed up.
TEST_F(BackupJobTest, driveReplacementOfTheCommandLineIsWhereTheSourcesAreRead)
{
    // The same name with different content in both trees: the bytes that arrive tell which tree
    // was read.
    writeFile(root + "/src/a.txt", "live");
    writeFile(root + "/src/only-live.txt", "live");
    writeFile(root + "/snap/src/a.txt", "frozen");
    writeTask([](BackupTask &t) { t.Settings.DestMode = dmOneFolder; });
    TBackupJob job(host, ui, control);
    job.SetLogSettings(logSettings);
    // The part before the equals sign is cut from the source path and the part after it takes its
    // place: root/src/a.txt is read as root/snap/src/a.txt. The destination keeps the layout of
    // the unreplaced path, so the file arrives as root/dest/a.txt.
    job.Overrides.ReplSourceDrv = root + "/=" + root + "/snap/";
    EXPECT_EQ(job.DoBackupJob(0, iaQuiet, QThread::NormalPriority, taskFile), brOK);
    EXPECT_EQ(readFile(root + "/dest/a.txt"), "frozen");
    EXPECT_FALSE(QFileInfo::exists(root + "/dest/only-live.txt"));
    EXPECT_TRUE(logText(job.LastLogFile()).contains("(" + root + "/snap/src")) << logText(job.LastLogFile()).toStdString();
}

// An empty source may also be a mount point whose disk is not there. Clearing the destination of a
// full run would then delete the backup with nothing to put in its place.
TEST_F(BackupJobTest, emptySourceFolderNeverClearsItsDestination)
{
    writeFile(root + "/dest/kept.txt", "kept");
    writeTask([](BackupTask &t) {
        t.Settings.DestMode = dmOneFolder;
        SetBackupMode(t.Settings, bmFull);
    });
    (void)run();
    EXPECT_EQ(readFile(root + "/dest/kept.txt"), "kept");
    // Counted rather than searched for, so that the notice is given once and not repeated by a
    // later step of the same run.
    EXPECT_EQ(logText().count("is empty: its destination is left unchanged"), 1) << logText().toStdString();
    EXPECT_EQ(host.ExitCode(), 4) << "a source that backed up nothing is an error";
}

TEST_F(BackupJobTest, quietRunOfAnEncryptingTaskWithoutStoredPasswordNeverAsks)
{
    writeTask([](BackupTask &t) { t.Settings.EncryptMode = emAes256; });
    EXPECT_EQ(run(iaQuiet), brError);
    // Code 6 and not 5: nobody cancelled anything, the task simply cannot run unattended without a
    // stored password.
    EXPECT_EQ(host.ExitCode(), 6);
    EXPECT_EQ(ui.QuestionCount(), 0);
    EXPECT_TRUE(logText().contains("No encryption password stored for an unattended run"));
}

TEST_F(BackupJobTest, cancelledPasswordQuestionEndsWithExitCodeFive)
{
    writeTask([](BackupTask &t) { t.Settings.EncryptMode = emAes256; });
    // No password is scripted, so the ui answers the question as a cancelled one. One question is
    // enough to end the run; it is not asked again.
    EXPECT_EQ(run(iaPrompt), brError);
    EXPECT_EQ(host.ExitCode(), 5);
    EXPECT_EQ(ui.QuestionCount(), 1);
    EXPECT_TRUE(logText().contains("  *** Canceled by user"));
}

TEST_F(BackupJobTest, emptyPasswordNeedsConsentToRunWithoutEncryption)
{
    writeTask([](BackupTask &t) { t.Settings.EncryptMode = emAes256; });
    // An empty entry is an answer, unlike a missing one, and leads to a second question, whether
    // to run without encryption. The scripted no to that counts as cancelling, hence two questions
    // and exit code 5.
    ui.Passwords.push_back(QString());
    ui.ConfirmAnswers.push_back(false);
    EXPECT_EQ(run(iaPrompt), brError);
    EXPECT_EQ(host.ExitCode(), 5);
    EXPECT_EQ(ui.QuestionCount(), 2);
}

// Sees whether the lock marker is there while the run walks its folders.
class MarkerWatch : public TRunServices
{
public:
    // Becomes true only if the marker exists and cannot be read during the walk. A marker that
    // another reader could open would not be held, and leaves this false.
    bool seen = false;
    void BackupSourceDir(TRunContext &Ctx, TSourceWalker &Walker, const QString &SrcDir, const QString &Dest,
                         const QString &FtpDir, TExtensionList &DirData) override
    {
        QString text;
        QDateTime time;
        const QString dir = ProgramEnvironment()->IniDir;
        seen = LockFileExists(dir) && !ReadLockFile(dir, text, time);
        // The walk itself still has to take place; without this call nothing would be backed up.
        TRunServices::BackupSourceDir(Ctx, Walker, SrcDir, Dest, FtpDir, DirData);
    }
};

TEST_F(BackupJobTest, lockMarkerIsHeldWhileTheRunLastsAndRemovedAfterwards)
{
    writeFile(root + "/src/a.txt", "a");
    writeTask();
    QDir().mkpath(root + "/settings");
    // SetUp does not set IniDir, so this test points it into its own tree, where the path of the
    // marker is known. The observer below asks the environment for the same folder.
    ChangeProgramEnvironment([this](TProgramEnvironment &e) { e.IniDir = root + "/settings/"; });
    MarkerWatch services;
    // The job works with the services through a pointer, so they are declared before it and
    // outlive it.
    TBackupJob job(host, ui, control, &services);
    job.SetLogSettings(logSettings);
    EXPECT_EQ(job.DoBackupJob(0, iaQuiet, QThread::NormalPriority, taskFile), brOK);
    EXPECT_TRUE(services.seen) << "the marker is there and held (another reader cannot take it)";
    EXPECT_FALSE(QFile::exists(root + "/settings/Kelvex.lock"));
}

TEST_F(BackupJobTest, runHoldsAnIdleAndSleepInhibitorAndReleasesIt)
{
    writeTask();
    (void)run();
    // Exactly one request for the whole run, matched further down by exactly one release.
    ASSERT_EQ(session.started.size(), 1);
    EXPECT_TRUE(session.started.first().startsWith("systemd-inhibit --what=idle:sleep")) << session.started.first().toStdString();
    // The lock ends with this process, also when it is killed.
    EXPECT_TRUE(session.started.first().endsWith(
        QStringLiteral("tail --pid=%1 -f /dev/null").arg(QCoreApplication::applicationPid())));
    EXPECT_EQ(session.stopped, QList<qint64>{4242});

    // Without a session manager there is nobody to hold a lock: nothing is started.
    session.started.clear();
    // Both lists are emptied so that the checks below speak of the second run alone.
    session.stopped.clear();
    session.managerRunning = false;
    // Doing without the inhibitor is no error: the backup still succeeds.
    EXPECT_EQ(run(), brOK);
    EXPECT_TRUE(session.started.isEmpty());
    EXPECT_TRUE(session.stopped.isEmpty());
}

// ---- Whole runs through the walker ----------------------------------------------------------

// The Global section of the task file as Python's configparser reads it.
QJsonObject globalSection(const QString &file)
{
    // A second, independent reader shows that the file can be read by something other than the
    // program that wrote it. Values arrive as strings, so tests compare with "2" and not 2; a
    // missing section or key gives an empty string.
    const QJsonObject all = QJsonDocument::fromJson(kvtest::iniSectionsByPython(file)).object();
    return all.value("Global").toObject();
}

// Collects the result line of each source folder, in the order of the log. A line such as "12:30
// => Status: 2 files copied" yields "2 files copied", since the marker is 11 characters long. The
// summary's "  Status: " has no arrow and is left out. Entries of earlier runs in the same log are
// included.
QStringList statusLines(const QString &log)
{
    QStringList out;
    for (const QString &line : log.split("\r\n")) {
        // Verbose logs put the time in front of the folder lines.
        const qsizetype at = line.indexOf("=> Status: ");
        if (at >= 0)
            out << line.mid(at + 11);
    }
    return out;
}

// The bit marks a file as not yet covered by a backup that resets it. Full and incremental runs
// clear it after copying, differential runs leave it set.
bool archiveBitSet(const QString &file)
{
    return XlFileGetAttr(file) & FILE_ATTRIBUTE_ARCHIVE;
}

// The stages build on each other: full, differential, a refused incremental and two accepted ones,
// over one source tree and one log. What a stage copies depends on the archive bits the stage
// before it left, so they cannot be reordered or removed singly.
TEST_F(BackupJobTest, fullDifferentialAndIncrementalRunsFollowTheArchiveBit)
{
    KV_REQUIRE_TOOL("iconv");
    writeFile(root + "/src/a.txt", "a1");
    writeFile(root + "/src/sub/b.txt", "b1");
    writeTask([](BackupTask &t) {
        t.Settings.DestMode = dmOneFolder;
        SetBackupMode(t.Settings, bmFull);
    });
    EXPECT_EQ(run(), brOK);
    EXPECT_EQ(host.ExitCode(), 0);
    EXPECT_EQ(readFile(root + "/dest/a.txt"), "a1");
    EXPECT_EQ(readFile(root + "/dest/sub/b.txt"), "b1");
    EXPECT_FALSE(archiveBitSet(root + "/src/a.txt")) << "a full run resets the archive bit";
    EXPECT_EQ(statusLines(logText()), QStringList{"2 files copied"}) << logText().toStdString();
    QJsonObject global = globalSection(taskFile);
    EXPECT_EQ(global.value("BackupCount").toString(), "2");
    EXPECT_EQ(global.value("LastResult").toString(), "0");
    EXPECT_FALSE(global.value("LastBackup").toString().isEmpty());
    // iconv fails on input that is not valid in the named encoding, so exit code 0 shows that
    // writing the status back kept the task file in UTF-16.
    const auto iconv = kvtest::runTool("iconv", {"-f", "UTF-16", "-t", "UTF-8", taskFile});
    EXPECT_EQ(iconv.exitCode, 0);
    EXPECT_TRUE(iconv.out.contains("FileCount=2")) << iconv.out.constData();

    // Differential: only what changed since the full run, the bits stay set.
    writeFile(root + "/src/sub/b.txt", "b2");
    writeFile(root + "/src/c.txt", "c1");
    // Writing the files from a test is not relied on to mark them as changed, so the bit is set by
    // hand for b.txt and c.txt. The bit of a.txt stays cleared, and the differential run has to
    // leave that file out: two files, not three.
    ASSERT_EQ(XlChangeFileAttr(root + "/src/sub/b.txt", FILE_ATTRIBUTE_ARCHIVE, false, true), 0);
    ASSERT_EQ(XlChangeFileAttr(root + "/src/c.txt", FILE_ATTRIBUTE_ARCHIVE, false, true), 0);
    writeTask([](BackupTask &t) {
        t.Settings.DestMode = dmOneFolder;
        // Continues the count the full run had written back; the defaults of writeTask would start
        // the series over.
        t.Settings.BackupCount = 2;
        SetBackupMode(t.Settings, bmDifferential);
    });
    EXPECT_EQ(run(), brOK);
    // Two entries because the log still holds the line of the full run; the last one belongs to
    // the run just made.
    ASSERT_EQ(statusLines(logText()).size(), 2);
    EXPECT_EQ(statusLines(logText()).last(), "2 files copied");
    EXPECT_EQ(readFile(root + "/dest/sub/b.txt"), "b2");
    EXPECT_TRUE(archiveBitSet(root + "/src/c.txt")) << "a differential run keeps the archive bit";

    // Incremental into the folder of the full run: refused, since clearing it would lose the
    // only copy of a.txt.
    writeTask([](BackupTask &t) {
        t.Settings.DestMode = dmOneFolder;
        t.Settings.BackupCount = 3;
        SetBackupMode(t.Settings, bmIncremental);
    });
    EXPECT_EQ(run(), brError);
    EXPECT_EQ(host.ExitCode(), 6);
    EXPECT_EQ(readFile(root + "/dest/a.txt"), "a1");
    // Nothing was copied, so the bit has to stay. Had the refused run cleared it, the next
    // incremental run would pass over c.txt without ever having saved it.
    EXPECT_TRUE(archiveBitSet(root + "/src/c.txt"));

    // Incremental into a folder of each day's own: the same files again, and now their bits are
    // reset; then nothing is left to copy.
    host.SetExitCode(0, 0);
    // The counter goes from 3 to 4 and then to 5, since a run that finds nothing to copy is still
    // successful and counted. The first pass finds the two bits the differential run kept and
    // resets them, so the second pass finds none.
    for (const auto &[count, copied] : {std::pair{3, "2 files copied"}, std::pair{4, "No files copied"}}) {
        writeTask([this, count](BackupTask &t) {
            t.Settings.DestMode = dmOneFolder;
            t.Settings.Destination = root + "/incr-%date%";
            t.Settings.BackupCount = count;
            SetBackupMode(t.Settings, bmIncremental);
        });
        EXPECT_EQ(run(), brOK);
        EXPECT_EQ(statusLines(logText()).last(), QString::fromUtf8(copied));
        EXPECT_FALSE(archiveBitSet(root + "/src/c.txt"));
    }
    EXPECT_EQ(globalSection(taskFile).value("BackupCount").toString(), "5");
}

TEST_F(BackupJobTest, incrementalRunIntoAnFtpFolderOfEveryDayIsRefused)
{
    writeFile(root + "/src/a.txt", "a");
    for (const char *folder : {"/backup", "/backup-%date%"}) {
        SCOPED_TRACE(folder);
        writeTask([folder](BackupTask &t) {
            t.Settings.BuFtp = true;
            t.Settings.FtpPar.Host = "127.0.0.1";
            t.Settings.FtpPar.Directory = QString::fromUtf8(folder);
            t.Settings.DestMode = dmOneFolder;
            SetBackupMode(t.Settings, bmIncremental);
        });
        host.SetExitCode(0, 0);
        // The absence of the refusal is checked for the dated folder. In an appended log the
        // message from the fixed folder's run would still be found, so the file is removed between
        // the two.
        QFile::remove(root + "/logs/job.log");
        (void)run();
        // The dated folder gets past the check and fails later for want of an FTP service.
        EXPECT_EQ(host.ExitCode() == 6, QString::fromUtf8(folder) == "/backup") << host.ExitCode();
        EXPECT_EQ(logText().contains("an incremental run clears"), QString::fromUtf8(folder) == "/backup")
            << logText().toStdString();
    }
}

// The progress window of an FTP run names the server and its folder, not the local destination
// the task still holds from before it went to FTP.
TEST_F(BackupJobTest, ftpRunShowsTheServerAsItsDestination)
{
    writeFile(root + "/src/a.txt", "a");
    writeTask([this](BackupTask &t) {
        t.Settings.BuFtp = true;
        t.Settings.FtpPar.Host = "127.0.0.1";
        t.Settings.FtpPar.Port = 1; // nothing listens: the connection fails at once
        t.Settings.FtpPar.Directory = "/backup";
        t.Settings.Destination = root + "/stale-local";
        t.Settings.DestMode = dmOneFolder;
    });
    (void)run();
    // Read after the failed run: the window got its destination although no connection was ever
    // made.
    EXPECT_EQ(ui.Snapshot().Destination, "ftp://127.0.0.1:1/backup");
}

// Pins the wording and the indentation of the log. Other tests here search for the same lines, so
// a change of the format shows up in this one first.
TEST_F(BackupJobTest, logHasHeaderFolderLinesAndSummary)
{
    writeFile(root + "/src/a.txt", "a");
    writeTask();
    EXPECT_EQ(run(), brOK);
    const QString text = logText();
    EXPECT_TRUE(text.contains("  ==> ")) << text.toStdString();
    EXPECT_TRUE(text.contains("Backup task: job.buj")) << text.toStdString();
    EXPECT_TRUE(text.contains("  Method: "));
    EXPECT_TRUE(text.contains("  Backup mode: Update to \"" + root + "/dest\""));
    EXPECT_TRUE(text.contains("  1st Directory:   Source: " + root + "/src/"));
    EXPECT_TRUE(text.contains("    Dest.: "));
    EXPECT_EQ(statusLines(text), QStringList{"1 file copied"});
    EXPECT_TRUE(text.contains("  Status: OK - Elapsed time: "));
    EXPECT_TRUE(text.contains("          Backup: 1 of 1 files copied"));
}

// A destination whose file system keeps no "user." attributes is named once for the streams asked
// for; permissions, which it keeps, are not.
TEST_F(BackupJobTest, destinationThatCannotKeepWhatIsAskedForIsNamedOnceInTheLog)
{
    writeFile(root + "/src/a.txt", "a");
    // A second file in a second folder: a notice given per file or per folder would be counted
    // twice.
    writeFile(root + "/src/sub/b.txt", "b");
    kvtest::FolderMount ramfs(kvtest::FolderMount::Ramfs, root + "/dest");
    if (!ramfs.mounted())
        KV_SKIP_WITHOUT_PEER(ramfs.why().toStdString());
    const QString streams = QStringLiteral("The file system at the destination does not support extended attributes!");
    const QString perms = QStringLiteral("The file system at the destination does not support file permissions!");
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        writeTask([asked](BackupTask &t) {
            t.Settings.CopyAltStreams = asked;
            t.Settings.CopyPermissions = asked;
        });
        EXPECT_EQ(run(), brOK);
        const QString text = logText();
        EXPECT_EQ(text.count(streams), asked ? 1 : 0) << text.toStdString();
        EXPECT_EQ(text.count(perms), 0) << text.toStdString();
        // Both passes write to the same log name. Without removing it, the notices counted in one
        // pass would include those of the other.
        QFile::remove(lastLog);
    }
}

TEST_F(BackupJobTest, errorsDuringTheRunEndWithExitCodeFour)
{
    writeFile(root + "/src/sub/b.txt", "b");
    // A link where the folder belongs: nothing is copied through it.
    QDir().mkpath(root + "/elsewhere");
    // The link's target is a real, writable folder. A copy that followed the link would succeed
    // and land outside the destination, so only an explicit check makes this an error.
    QDir().mkpath(root + "/dest");
    QFile::link(root + "/elsewhere", root + "/dest/sub");
    writeTask([](BackupTask &t) { t.Settings.DestMode = dmOneFolder; });
    (void)run();
    EXPECT_EQ(host.ExitCode(), 4);
    EXPECT_TRUE(logText().contains("  Status: 1 error during backup")) << logText().toStdString();
    EXPECT_EQ(ui.QuestionCount(), 0);
    EXPECT_TRUE(ui.Calls().filter("Status:").isEmpty()) << "a quiet run shows no end-of-run window";
}

TEST_F(BackupJobTest, cancelledRunEndsWithExitCodeFive)
{
    for (int i = 0; i < 5; ++i)
        writeFile(root + QStringLiteral("/src/f%1.txt").arg(i), "x");
    writeTask();
    // Five files with the cancel request at item 2 leave work undone when the run stops. The
    // request goes through the control object the job shares.
    ui.CancelAtItem(&control, 2);
    EXPECT_EQ(run(iaPrompt), brError);
    EXPECT_EQ(host.ExitCode(), 5);
    EXPECT_TRUE(logText().contains("Canceled by user"));
    // A cancelled run is recorded in the task as well, as a failed one.
    EXPECT_EQ(globalSection(taskFile).value("LastResult").toString(), QString::number(brError));
}

TEST_F(BackupJobTest, oneZipArchiveRunAndItsSecurityCopyOnTheNextRun)
{
    KV_REQUIRE_TOOL("unzip");
    writeFile(root + "/src/a.txt", "a");
    writeFile(root + "/src/sub/b.txt", "b");
    writeTask([](BackupTask &t) {
        t.Settings.DestMode = dmOneZip;
        t.Settings.ZipName = "set";
        t.Settings.BakFiles = true;
        // With this suffix the replaced archive gets a two-digit number in front of its extension:
        // set.zip becomes set.01.zip.
        t.Settings.BakSec.FileSuffix = "#";
        t.Settings.BakSec.MaxHist = 3;
    });
    EXPECT_EQ(run(), brOK);
    EXPECT_EQ(host.ExitCode(), 0);
    const auto t = kvtest::runTool("unzip", {"-t", root + "/dest/set.zip"});
    EXPECT_EQ(t.exitCode, 0) << t.out.constData() << logText().toStdString();
    EXPECT_TRUE(t.out.contains("b.txt"));
    // The first run had nothing to replace, so no copy may exist yet; the second one must move the
    // first archive aside before its own takes the name.
    EXPECT_FALSE(QFile::exists(root + "/dest/set.01.zip"));
    EXPECT_EQ(run(), brOK);
    EXPECT_TRUE(QFile::exists(root + "/dest/set.01.zip"));
    EXPECT_EQ(kvtest::runTool("unzip", {"-t", root + "/dest/set.01.zip"}).exitCode, 0);
}

// The settings dialog publishes another file-date format while the run walks its folder.
class PublishDuringTheWalk : public TRunServices
{
public:
    void BackupSourceDir(TRunContext &Ctx, TSourceWalker &Walker, const QString &SrcDir, const QString &Dest,
                         const QString &FtpDir, TExtensionList &DirData) override
    {
        // Published before the walk starts, so that any name formed during it would show the new
        // format if the run looked at the live environment and not at the settings it began with.
        TKvSecCopySettings settings;
        settings.SetFileDateFormat(2);
        TRunServices::BackupSourceDir(Ctx, Walker, SrcDir, Dest, FtpDir, DirData);
    }
};

TEST_F(BackupJobTest, aRunNamesSecurityCopiesWithTheSettingsItStartedWith)
{
    KV_REQUIRE_TOOL("touch");
    ChangeProgramEnvironment([](TProgramEnvironment &e) { e.CurrentFileDateFormat = FileDateFormats[0]; });
    writeFile(root + "/src/a.txt", "a1");
    writeTask([](BackupTask &t) {
        t.Settings.DestMode = dmOneFolder;
        t.Settings.BakFiles = true;
        t.Settings.BakSec.FileSuffix = "bak-%fdate%";
    });
    ASSERT_EQ(run(), brOK);
    // The old date serves two ends: the source is clearly newer, so the copy is replaced, and the
    // date in the new name must be that of the replaced file, neither today's nor the source's.
    ASSERT_EQ(kvtest::runTool("touch", {"-d", "2001-02-03 04:05", root + "/dest/a.txt"}).exitCode, 0);
    writeFile(root + "/src/a.txt", "a2");

    PublishDuringTheWalk services;
    TBackupJob job(host, ui, control, &services);
    job.SetLogSettings(logSettings);
    EXPECT_EQ(job.DoBackupJob(0, iaQuiet, QThread::NormalPriority, taskFile), brOK);
    // Proves that the settings really changed during the run; otherwise the check of the name
    // below would hold for no reason.
    EXPECT_EQ(ProgramEnvironment()->CurrentFileDateFormat, FileDateFormats[2]) << "the change was published";

    EXPECT_EQ(readFile(root + "/dest/a.txt"), "a2");
    const QStringList copies = QDir(root + "/dest").entryList({"a.bak-*"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1) << copies.join(' ').toStdString() << logText().toStdString();
    // The suffix goes between the base name and the extension: a.txt with "bak-%fdate%" and a file
    // date of 2001-02-03 04:05 gives this name.
    EXPECT_EQ(copies.front().toStdString(), "a.bak-2001-02-03-04-05.txt")
        << "the format in effect when the run started";
    EXPECT_EQ(readFile(root + "/dest/" + copies.front()), "a1");
}

TEST_F(BackupJobTest, splitArchiveWithDeletedSourcesReadsBack)
{
    KV_REQUIRE_TOOL("7zz");
    // Deleted sources go to the trash folder below this path, so it is moved out of the user's
    // home. The variable belongs to the process and stays set after the test.
    qputenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit());
    // Random bytes hardly compress, so 300000 of them cannot fit within a MaxZipSize of 100000 and
    // the archive has to be split.
    writeFile(root + "/src/big.bin", kvtest::randomBytes(300000, 5));
    writeFile(root + "/src/sub/b.txt", "b");
    writeTask([](BackupTask &t) {
        t.Settings.DestMode = dmOneZip;
        t.Settings.ZipName = "split";
        t.Settings.MaxZipSize = 100000;
        t.Settings.DeleteFile = true;
    });
    EXPECT_EQ(run(), brOK);
    EXPECT_EQ(host.ExitCode(), 0) << logText().toStdString();
    const auto t = kvtest::runTool("7zz", {"t", root + "/dest/split.zip"});
    EXPECT_EQ(t.exitCode, 0) << t.out.constData() << t.err.constData();
    // 7zz reports this for an archive made of several volumes, which excludes that a single
    // unsplit file passed the test above.
    EXPECT_TRUE(t.out.contains("Volumes = ")) << t.out.constData();
    EXPECT_FALSE(QFile::exists(root + "/src/big.bin")) << "the source goes once its archive is in place";
    EXPECT_TRUE(QFile::exists(root + "/data/Trash/files/big.bin"));
}

TEST_F(BackupJobTest, encryptedZipRunPassesSevenZip)
{
    KV_REQUIRE_TOOL("7zz");
    writeFile(root + "/src/a.txt", "a");
    writeTask([](BackupTask &t) {
        t.Settings.DestMode = dmZipRootDirs;
        // The placeholder is replaced by the name of the source folder, so root/src gives
        // src-x.zip.
        t.Settings.ZipName = "<root directory>-x";
        t.Settings.EncryptMode = emAes256;
        // With the password stored in the task a quiet run can go on, where the same task without
        // one ends with exit code 6.
        t.Settings.FixPassword = true;
        t.Settings.CryptPwd = "pw-12345";
    });
    EXPECT_EQ(run(), brOK);
    const auto t = kvtest::runTool("7zz", {"t", "-ppw-12345", root + "/dest/src-x.zip"});
    EXPECT_EQ(t.exitCode, 0) << t.out.constData() << logText().toStdString();
}

TEST_F(BackupJobTest, tasksThatNeedMissingPartsEndWithAnError)
{
    writeFile(root + "/src/a.txt", "a");
    struct Row {
        const char *name;
        std::function<void(BackupTask &)> change;
        int exitCode;
        const char *line;
    };
    // Another unavailable part is one more row. An FTP server that cannot be reached gives exit
    // code 2, like a local destination that cannot be created.
    const Row rows[] = {
        {"ftp server not reachable",
         [](BackupTask &t) {
             t.Settings.BuFtp = true;
             t.Settings.FtpPar.Host = "127.0.0.1";
             t.Settings.FtpPar.Port = kvtest::freeLocalPort();
             t.Settings.FtpPar.Username = "alice";
             t.Settings.FtpPar.Password = "secret";
             // A single attempt, so that the expected failure does not go through retries.
             t.Settings.FtpPar.ConnAttempts = 1;
         },
         2, "Connection to FTP server failed"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        host.SetExitCode(0, 0);
        writeTask(r.change);
        (void)run();
        EXPECT_EQ(host.ExitCode(), r.exitCode);
        EXPECT_TRUE(logText().contains(QString::fromLatin1(r.line))) << logText().toStdString();
    }
}

TEST_F(BackupJobTest, mailReportFollowsTheTasksMailMode)
{
    KV_REQUIRE_SMTP_SINK();
    kvtest::SmtpSink sink;
    ASSERT_TRUE(sink.start());
    writeFile(root + "/src/a.txt", "a");
    struct Row {
        const char *name;
        TMailMode mode;
        bool error;
        int messages;
    } rows[] = {
        {"always, clean", mmAlways, false, 1},
        {"on errors, clean", mmError, false, 0},
        {"on errors, with an error", mmError, true, 1},
    };
    // The sink keeps its messages over the rows, so the expected number is a running sum: 1, 1, 2.
    // It also serves as the number of the latest message when that is parsed.
    int total = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        host.SetExitCode(0, 0);
        writeTask([&](BackupTask &t) {
            t.Settings.MailMode = r.mode;
            t.Settings.MailData.SMTP = "127.0.0.1";
            t.Settings.MailData.Port = sink.port();
            t.Settings.MailData.Sender = "backup@example.org";
            t.Settings.MailData.Recipients = "admin@example.org";
            // Attaches the log whatever the outcome, which is why two parts are expected: the
            // report text and the log file.
            t.Settings.MailData.LogMode = mmAlways;
            if (r.error) {
                // A second source that does not exist raises the error, while root/src is still
                // backed up as in the other rows.
                auto missing = std::make_unique<TExtensionList>(t.DefaultTimePeriod(), sdmNormal);
                missing->VPath = root + "/gone";
                missing->SPath = root + "/gone";
                t.SourceDirs.push_back(std::move(missing));
            }
        });
        (void)run();
        total += r.messages;
        // Fatal, since the message parsed below would otherwise not be there.
        ASSERT_EQ(sink.messageCount(), total) << logText().toStdString();
        if (r.messages == 0)
            continue;
        const QJsonObject m = sink.parsed(total);
        const QJsonArray parts = m["parts"].toArray();
        ASSERT_EQ(parts.size(), 2);
        const QString body = parts[0].toObject()["text"].toString();
        EXPECT_TRUE(body.startsWith("Kelvane - 64-bit (")) << body.toStdString();
        EXPECT_TRUE(body.contains("  Status: ")) << body.toStdString();
        // Only the report of a run with errors carries a priority header; a report of a clean run
        // has none.
        EXPECT_EQ(m["x-priority"].toString(), r.error ? QString("2 (High)") : QString()) << body.toStdString();
        const QString attached = parts[1].toObject()["filename"].toString();
        EXPECT_TRUE(attached.startsWith("KV ") && attached.endsWith(".log")) << attached.toStdString();
        EXPECT_TRUE(logText().contains("  ==> Mail notifications were sent to: admin@example.org")) << logText().toStdString();
        EXPECT_EQ(host.ExitCode() != 0, r.error);
    }
}

TEST_F(BackupJobTest, mailThatCannotBeSentIsLoggedAndGivesExitCodeFour)
{
    writeFile(root + "/src/a.txt", "a");
    quint16 port = 0;
    {
        net::TcpListener probe;   // a free port that nobody listens on once it closes
        ASSERT_TRUE(probe.listen("127.0.0.1"));
        port = probe.port();
    }
    writeTask([port](BackupTask &t) {
        t.Settings.MailMode = mmAlways;
        t.Settings.MailData.SMTP = "127.0.0.1";
        t.Settings.MailData.Port = port;
        t.Settings.MailData.Recipients = "a@example.org";
    });
    EXPECT_EQ(run(), brOK) << "the backup itself succeeded";
    // The result tells how the backup went, the exit code how the whole run went, so a lost report
    // raises the code without turning the result into an error.
    EXPECT_EQ(host.ExitCode(), 4);
    const QString text = logText();
    EXPECT_TRUE(text.contains(QString("  *** Error during mail delivery (SMTP: 127.0.0.1:%1)").arg(port))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString("      - Connection to 127.0.0.1:%1 refused").arg(port))) << text.toStdString();
}

// Day 8 of a daily schedule over 14 days, differential with full steps: a full step ("BD08F").
TAutoRunInfo fullStepOfTwoWeeks()
{
    TAutoRunInfo autoRun;
    autoRun.TaskName = "nightly";
    autoRun.Sched.StepMode = 1;
    autoRun.Sched.SchedMode = smDiff2;
    autoRun.Sched.NumZyk = 14;
    // Day 8 follows seven days of the first week, so it opens the second one: the log's label
    // begins with "(2. " and the step folder gets the day as two digits, BD08F.
    autoRun.Sched.AktZyk = 8;
    return autoRun;
}

TEST_F(BackupJobTest, alternatingAutomaticBackupWritesIntoItsStepFolder)
{
    writeFile(root + "/src/a.txt", "a");
    writeTask([](BackupTask &t) { t.Settings.DestMode = dmOneFolder; });
    TBackupJob job(host, ui, control);
    job.SetLogSettings(logSettings);
    job.Auto = fullStepOfTwoWeeks();
    // A run started with 1 appears in the log as "Automatic backup 1"; the manual runs of the
    // other tests pass 0.
    EXPECT_EQ(job.DoBackupJob(1, iaQuiet, QThread::NormalPriority, taskFile), brOK);
    EXPECT_EQ(readFile(root + "/dest/BD08F/a.txt"), "a");
    EXPECT_TRUE(QFile::exists(root + "/dest/BD08F/" + QLatin1String(TimeStampFileName)));
    // The job hands the updated schedule back in Auto. Checked with ASSERT because the lines below
    // dereference it.
    ASSERT_TRUE(job.Auto.has_value());
    EXPECT_EQ(job.Auto->Sched.LastZyk, 8) << "the step is recorded as done";
    EXPECT_GT(job.Auto->LastTime, 0.0);
    const QString text = logText(job.LastLogFile());
    EXPECT_TRUE(text.contains("Automatic backup 1: nightly (F)")) << text.toStdString();
    EXPECT_TRUE(text.contains("(2. ")) << "the mode label names the week and day";
}

// On an FTP destination the step folder is made on the server; no local folder of the server
// path's name appears.
TEST_F(BackupJobTest, alternatingAutomaticBackupToFtpMakesItsStepFolderOnTheServer)
{
    kvtest::FtpTestServer server;
    if (!server.start({}))
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());
    writeFile(root + "/src/a.txt", "a");
    // The path is absolute and does not exist on this machine. Used on the server it appears below
    // the server's root; mistaken for a local folder it would turn up in the test's own tree,
    // where the last check would see it.
    const QString local = root + "/srv";
    writeTask([&](BackupTask &t) {
        t.Settings.DestMode = dmOneFolder;
        t.Settings.BuFtp = true;
        t.Settings.FtpPar.Host = server.host();
        t.Settings.FtpPar.Port = server.port();
        t.Settings.FtpPar.Username = server.user();
        t.Settings.FtpPar.Password = server.password().toUtf8();
        t.Settings.FtpPar.Directory = local;
    });
    TBackupJob job(host, ui, control);
    job.SetLogSettings(logSettings);
    job.Auto = fullStepOfTwoWeeks();
    EXPECT_EQ(job.DoBackupJob(1, iaQuiet, QThread::NormalPriority, taskFile), brOK);
    EXPECT_EQ(readFile(server.root() + local + "/BD08F/a.txt"), "a") << logText(job.LastLogFile()).toStdString();
    EXPECT_FALSE(QFileInfo::exists(local)) << "the server path was taken for a local one";
}

TEST_F(BackupJobTest, startDirectBackupAsksBeforeReplacingAnArchive)
{
    writeFile(root + "/src/a.txt", "a");
    writeFile(root + "/dest/set.zip", "older archive");
    writeTask([](BackupTask &t) {
        t.Settings.DestMode = dmOneZip;
        t.Settings.ZipName = "set";
    });
    TBackupJob job(host, ui, control);
    job.SetLogSettings(logSettings);
    // No answer is scripted, so the question counts as declined: the run ends as an error with the
    // old archive untouched.
    EXPECT_EQ(job.StartDirectBackup(taskFile), brError);
    EXPECT_EQ(readFile(root + "/dest/set.zip"), "older archive");
    ASSERT_EQ(ui.Calls().size(), 1);
    EXPECT_TRUE(ui.Calls().first().contains("Archive \"set.zip\" already exists.")) << ui.Calls().first().toStdString();
    // The same job starts again, this time with consent, and the archive is replaced.
    ui.ConfirmAnswers.push_back(true);
    EXPECT_EQ(job.StartDirectBackup(taskFile), brOK);
    EXPECT_NE(readFile(root + "/dest/set.zip"), "older archive");
}

TEST_F(BackupJobTest, oldDatedSecurityFoldersAreDeleted)
{
    BackupTask task;
    task.SetTaskDefaults();
    task.Settings.BakSec.DirMode = sdRootDate;
    task.Settings.BakSec.DirPrefix = "~";
    task.Settings.BakSec.DirSuffix = "bak";
    task.Settings.BakSec.AgeInWeeks = 2;
    writeFile(root + "/dest/~bak-2020-01-01/x.txt", "old");
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    writeFile(root + "/dest/~bak-" + today + "/y.txt", "new");
    // Carries the same old date but not the prefix and suffix of the settings. It has to survive,
    // so the name decides as well as the age.
    writeFile(root + "/dest/other-2020-01-01/z.txt", "not a security folder");
    RunLog log(logSettings);
    ASSERT_EQ(log.OpenLogFile(1, root + "/logs/bak.log", false), 0);
    TRunServices services;
    // DeleteOldBakDirs works on a run's context, so the run is put together by hand here, with an
    // opened log, and never started.
    TBackupRun run(task, log, host, ui, control, services);
    EXPECT_EQ(DeleteOldBakDirs(run.Context(), services.Now(), root + "/dest"), 1);
    EXPECT_FALSE(QFile::exists(root + "/dest/~bak-2020-01-01"));
    EXPECT_TRUE(QFile::exists(root + "/dest/~bak-" + today + "/y.txt"));
    EXPECT_TRUE(QFile::exists(root + "/dest/other-2020-01-01/z.txt"));
    const QStringList lines = kvtest::closeAndReadLog(log);
    EXPECT_FALSE(lines.filter("Delete directories with security backups older than 2 weeks").isEmpty());
}

// Every file below Dir with its bytes and archive bit: what a simulated run must leave alone.
std::string treeState(const QString &Dir)
{
    QStringList out;
    QDirIterator it(Dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        // A line holds the path, then a slash for a folder or the bytes in hex for a file, an A
        // for a set archive bit, and the time of the last change. As subfolders have a time too,
        // an entry created in one and removed again still shows.
        const QFileInfo info(f);
        out << f + (info.isDir() ? QStringLiteral("/") : u' ' + QString::fromLatin1(readFile(f).toHex()))
                   + (archiveBitSet(f) ? QStringLiteral(" A") : QString()) + u' '
                   + QString::number(info.lastModified().toMSecsSinceEpoch());
    }
    // The iterator promises no order, and two states can be compared only if equal trees give
    // equal text.
    out.sort();
    return out.join(u'\n').toStdString();
}

struct SimulationCase {
    // Becomes part of the test's name, where googletest accepts only letters, digits and
    // underscores.
    const char *name;
    int destMode;
    bool destExists;  // an older copy of the tree is at the destination
};

class SimulatedRunTest : public BackupJobTest, public ::testing::WithParamInterface<SimulationCase>
{
};

// "Simulate backup ...": the same walk and decisions as a real run, only reported; destination,
// sources and the task's last-run state stay as they were, even with "delete source files" and
// archive-bit resets on.
TEST_P(SimulatedRunTest, reportsWhatItWouldCopyAndChangesNothing)
{
    const SimulationCase c = GetParam();
    qputenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit());
    writeFile(root + "/src/a.txt", "a");
    writeFile(root + "/src/sub/b.txt", "b");
    writeFile(root + "/src/same.txt", "same");
    QDir().mkpath(root + "/src/empty");
    if (c.destExists) {
        // The older copies must lie where the layout under test looks for them, so the program's
        // own function works out the folder.
        const QString base = GetDestDir(c.destMode, "Drv?", root + "/dest", root + "/src");
        writeFile(base + "/same.txt", "same");
        writeFile(base + "/a.txt", "old a");
        // The two files are set up as opposites: a.txt is older at the destination than at the
        // source, while same.txt gets an identical time on both sides, so an update run should
        // list the first and skip the second.
        ASSERT_EQ(kvtest::runTool("touch", {"-d", "2001-01-01", base + "/a.txt"}).exitCode, 0);
        ASSERT_EQ(kvtest::runTool("touch", {"-r", base + "/same.txt", root + "/src/same.txt"}).exitCode, 0);
        writeFile(root + "/dest/set.zip", "older archive");
    }
    writeTask([&](BackupTask &t) {
        t.Settings.DestMode = c.destMode;
        t.Settings.DriveId = "Drv?";
        t.Settings.ZipName = "set";
        // In a real run these settings would delete the sources, create folders, write a
        // time-stamp file, clear the destination and reset archive bits. Each of these changes
        // would show in the states compared below.
        t.Settings.DeleteFile = true;
        t.Settings.DelSourceDelDir = 3;
        t.Settings.EmptyDirs = true;
        t.Settings.WriteTsFile = true;
        SetBackupMode(t.Settings, bmFull);  // clears the destination and resets archive bits
    });
    const QJsonObject before = globalSection(taskFile);
    const std::string srcBefore = treeState(root + "/src");
    const std::string destBefore = treeState(root + "/dest");
    // Kept separately because a missing folder and an empty one both give an empty tree state.
    const bool destFolderBefore = QFileInfo::exists(root + "/dest");

    TBackupJob job(host, ui, control);
    job.SetLogSettings(logSettings);
    job.Overrides.DoBackup = false;
    EXPECT_EQ(job.StartDirectBackup(taskFile), brOK);
    const QString text = logText(job.LastLogFile());

    EXPECT_EQ(treeState(root + "/src"), srcBefore) << text.toStdString();
    EXPECT_EQ(treeState(root + "/dest"), destBefore) << text.toStdString();
    EXPECT_EQ(QFileInfo::exists(root + "/dest"), destFolderBefore);
    EXPECT_FALSE(QFileInfo::exists(root + "/data/Trash"));
    EXPECT_EQ(globalSection(taskFile), before) << "a simulation is not a backup";

    EXPECT_TRUE(text.contains("  Simulated backup - nothing is copied")) << text.toStdString();
    // Relies on the archive layouts being numbered after those that store separate files; a new
    // mode has to keep that order.
    const bool zip = c.destMode >= dmOneZip;
    const QString one = SizeToStr(1);
    // A full run would empty the destination first: every file is listed as new.
    EXPECT_TRUE(text.contains("To be copied: \"a.txt\" (" + one + ')')) << text.toStdString();
    EXPECT_TRUE(text.contains("To be copied: \"sub/b.txt\" (" + one + ')')) << text.toStdString();
    EXPECT_TRUE(text.contains("To be copied: \"same.txt\" (")) << text.toStdString();
    if (!zip) {
        // An update run compares with the copies that are there.
        writeTask([&](BackupTask &t) {
            t.Settings.DestMode = c.destMode;
            t.Settings.DriveId = "Drv?";
            SetBackupMode(t.Settings, bmUpdate);
        });
        // The task was just rewritten for the update run, so the state taken before the full
        // simulation no longer applies.
        const QJsonObject updateBefore = globalSection(taskFile);
        EXPECT_EQ(job.StartDirectBackup(taskFile), brOK);
        QString update = logText(job.LastLogFile());
        update = update.mid(update.lastIndexOf("==> Start:"));  // the log file keeps earlier runs
        // The U marks a file that would replace an older copy. Where no copy exists the file is
        // listed without it, so both checks turn on destExists.
        EXPECT_EQ(update.contains("To be copied: \"a.txt\" (U - " + one + ')'), c.destExists) << update.toStdString();
        EXPECT_EQ(update.contains("To be copied: \"same.txt\""), !c.destExists) << update.toStdString();
        EXPECT_EQ(treeState(root + "/dest"), destBefore);
        EXPECT_EQ(treeState(root + "/src"), srcBefore);
        EXPECT_EQ(globalSection(taskFile), updateBefore);
    }
    // These are the lines of real copying; a simulation must not contain them even though it lists
    // the same files.
    EXPECT_FALSE(text.contains("Copied: ")) << text.toStdString();
    EXPECT_FALSE(text.contains("Copying of")) << text.toStdString();
    EXPECT_EQ(ui.QuestionCount(), 0) << "nothing is replaced, so nothing is asked";
    EXPECT_EQ(statusLines(text), QStringList{"No files copied"}) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Layouts, SimulatedRunTest,
                         ::testing::Values(SimulationCase{"OneFolderNew", dmOneFolder, false},
                                           SimulationCase{"OneFolderExisting", dmOneFolder, true},
                                           SimulationCase{"FullPathExisting", dmFullPath, true},
                                           SimulationCase{"OneZip", dmOneZip, false},
                                           SimulationCase{"OneZipExisting", dmOneZip, true},
                                           SimulationCase{"ZipPerFolder", dmZipDriveSubdirs, true}),
                         [](const auto &info) { return std::string(info.param.name); });

struct FullVolumeCase {
    const char *name;
    int destMode;
    bool interactive;  // StartDirectBackup, else a quiet DoBackupJob
};

class FullVolumeTest : public BackupJobTest, public ::testing::WithParamInterface<FullVolumeCase>
{
protected:
    // The unmount comes first, because the temporary folder is deleted with the fixture and a
    // mount point inside it cannot be removed. Detaching works even while a file on it is still
    // open. This also runs after a skipped test, when m_mount is empty and there is nothing to
    // undo.
    void TearDown() override
    {
        if (!m_mount.isEmpty())
            ::umount2(m_mount.constData(), MNT_DETACH);
        BackupJobTest::TearDown();
    }
    QByteArray m_mount;
};

// A destination that fills up while a file is copied: the file leaves nothing under its name,
// the run ends as cancelled because of the full volume (exit code 5), an interactive run says so
// (the new-medium question for separate files, the error box for archives), a quiet one asks
// nothing.
TEST_P(FullVolumeTest, fullDestinationEndsTheRunWithoutPartialFiles)
{
    const FullVolumeCase c = GetParam();
    ASSERT_TRUE(QDir().mkpath(root + "/dest"));
    // A file system of the test's own: a small tmpfs that the big file cannot fit in.
    const QByteArray dest = QFile::encodeName(root + "/dest");
    if (::mount("tmpfs", dest.constData(), "tmpfs", 0, "size=256k,mode=0755") != 0)
        KV_SKIP_WITHOUT_PEER("no private mount point (mounting a tmpfs needs root)");
    // Set only once the mount has succeeded, so TearDown undoes exactly what was done here.
    m_mount = dest;
    qputenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit());
    const bool zip = c.destMode >= dmOneZip;
    if (!zip) {
        // An older copy that the new one would replace: it must stay whole.
        writeFile(root + "/dest/big.bin", "old copy");
        // The old date makes the source newer, so the run does try to replace this copy and meets
        // the full volume while doing so.
        ASSERT_EQ(kvtest::runTool("touch", {"-d", "2001-01-01", root + "/dest/big.bin"}).exitCode, 0);
    }
    writeFile(root + "/src/a.txt", "a");
    // 1 MiB is four times the 256 KiB of the volume, and random bytes do not shrink in an archive
    // either. The file a.txt fits, so the volume fills up in the middle of the work and not at its
    // start.
    writeFile(root + "/src/big.bin", kvtest::randomBytes(1024 * 1024, 7));
    writeTask([&](BackupTask &t) {
        t.Settings.DestMode = c.destMode;
        t.Settings.ZipName = "set";
        t.Settings.CopyTimeout = 60;
        t.Settings.DeleteFile = zip;  // sources of an archive that never took its place stay
    });
    QString text;
    if (c.interactive) {
        // Separate files: "continue" once (the same medium, so the file meets it full again),
        // then cancel.
        ui.ConfirmAnswers.push_back(true);
        TBackupJob job(host, ui, control);
        job.SetLogSettings(logSettings);
        EXPECT_EQ(job.StartDirectBackup(taskFile), brError);
        // Exit code 5 is shared with a cancel by the user; this status tells that the full volume
        // was the cause.
        EXPECT_EQ(job.BuStatus(), bsFull);
        text = logText(job.LastLogFile());
    } else {
        EXPECT_EQ(run(iaQuiet), brError);
        text = logText();
    }
    EXPECT_EQ(host.ExitCode(), 5) << text.toStdString();
    EXPECT_TRUE(text.contains("*** Canceled because of full destination volume")) << text.toStdString();

    QStringList left;
    QDirIterator it(root + "/dest", QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        left << QFileInfo(it.next()).fileName();
    // The filter matches parts of names, so a partial file with something added before or after
    // big.bin would be counted too.
    EXPECT_EQ(left.filter("big.bin"), zip ? QStringList() : QStringList{"big.bin"}) << left.join(u' ').toStdString();
    EXPECT_TRUE(left.filter("tmp").isEmpty()) << left.join(u' ').toStdString();
    if (zip) {
        EXPECT_TRUE(left.filter(".zip").isEmpty()) << left.join(u' ').toStdString();
        // a.txt itself fitted into the archive, but the archive was abandoned. Deleting sources
        // must wait until the archive stands under its final name.
        EXPECT_EQ(readFile(root + "/src/a.txt"), "a") << "a source whose archive was abandoned went";
    }
    else
        EXPECT_EQ(readFile(root + "/dest/big.bin"), "old copy");

    const QStringList calls = ui.Calls();
    if (!c.interactive) {
        EXPECT_EQ(ui.QuestionCount(), 0);
        EXPECT_TRUE(calls.filter("Error:").isEmpty()) << calls.join(u'\n').toStdString();
        return;
    }
    const QString asked = zip ? "Error: The destination volume is full!\r\nZip backup will be terminated!"
                              : "Confirm: The destination volume is full!\r\nInsert new media and continue backup?"
                                "\r\nNext File: big.bin";
    // Separate files are asked about twice: the scripted yes makes the run try big.bin again on
    // the same full medium, and the second question finds no answer and ends the run. For an
    // archive there is no way to continue, so one box is shown.
    EXPECT_EQ(calls.count(asked), zip ? 1 : 2) << calls.join(u'\n').toStdString();
    EXPECT_EQ(text.contains("Storage medium changed at: big.bin"), !zip) << text.toStdString();
    EXPECT_FALSE(calls.filter("Canceled because of full destination volume").isEmpty())
        << calls.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Layouts, FullVolumeTest,
                         ::testing::Values(FullVolumeCase{"SeparateQuiet", dmOneFolder, false},
                                           FullVolumeCase{"SeparateAsks", dmOneFolder, true},
                                           FullVolumeCase{"OneZipQuiet", dmOneZip, false},
                                           FullVolumeCase{"FolderZipAsks", dmZipDriveSubdirs, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BackupJobNames, makeZipName)
{
    const QDate day(2024, 3, 5);
    // An empty pattern falls back to a default name with the given date.
    EXPECT_EQ(MakeZipName(QString(), QString(), 1, day), "KV-Zip-2024-03-05.zip");
    EXPECT_EQ(MakeZipName("Daten-%volume%", "DATA", 1, day), "Daten-DATA.zip");
    // The extension is recognised in either case, so no second one is added.
    EXPECT_EQ(MakeZipName("x.ZIP", QString(), 1, day), "x.ZIP");
}

TEST(BackupJobNames, zipPlaceholderAndProgramFlags)
{
    // The numbers are the position and length of a selection: in "abcd", position 1 with length 2
    // is "bc", which the placeholder replaces. With length 0, as in the next line, it is inserted
    // at the position instead.
    EXPECT_EQ(InsertZipPlaceholder("abcd", 1, 2, "%date%", dmOneZip), "a%date%d");
    EXPECT_EQ(InsertZipPlaceholder("abcd", 4, 0, "%date%", dmOneZip), "abcd%date%");
    // For one archive per folder the result begins with the placeholder for the folder's name, and
    // here the old text "abcd" is not kept.
    EXPECT_EQ(InsertZipPlaceholder("abcd", 0, 0, "%date%", dmZipRootDirs), "<root directory>-%date%");
    // The bit 0x2000 counts in either argument, also next to other bits as in 0x2005. The failing
    // case sets the bits below it in one argument and the next higher one in the other.
    EXPECT_TRUE(ExtActive(0x2000, 0));
    EXPECT_TRUE(ExtActive(0, 0x2005));
    EXPECT_FALSE(ExtActive(0x1FFF, 0x4000));
    // The one combination that gives true; the three lines after it change one argument at a time.
    EXPECT_TRUE(LastAppToFrontWanted(true, true, false));
    EXPECT_FALSE(LastAppToFrontWanted(false, true, false));
    EXPECT_FALSE(LastAppToFrontWanted(true, false, false));
    EXPECT_FALSE(LastAppToFrontWanted(true, true, true));
}

} // namespace

// The task file's "LastResult": any exit code but success records a failed run, whatever
// after-run action the run chose; a successful run keeps its own result.
TEST(RecordedRunResultTest, EveryFailingExitCodeIsRecordedAsFailed)
{
    // The rows pair results with exit codes: brShutdown with code 0 is recorded as it is, with
    // code 3 as brError. Code 0 is the only one that lets the result through.
    const struct {
        TBuResult result;
        int exitCode;
        TBuResult recorded;
    } rows[] = {
        {brOK, 0, brOK},         {brShutdown, 0, brShutdown}, {brStandby, 0, brStandby},
        {brOK, 1, brError},      {brOK, 2, brError},          {brOK, 3, brError},
        {brShutdown, 3, brError}, {brOK, 4, brError},         {brHibernate, 4, brError},
        {brError, 5, brError},   {brOK, 6, brError},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.result) << " exit " << row.exitCode);
        EXPECT_EQ(RecordedRunResult(row.result, row.exitCode), row.recorded);
    }
}
