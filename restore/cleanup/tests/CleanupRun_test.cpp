/*
 * Tests whole cleanup runs and the helper functions around them against temporary folders, a share
 * fixture and a local FTP server. Most tests build a task in memory, run it, and compare the exit
 * code and counters with what is really left on disk. The confirmation dialog and the progress
 * display are replaced by scripted objects that record what they are given. The FTP tests use the
 * confirmation as the moment at which the server restarts or stops, and are skipped if the server
 * cannot be started.
 */
#include "restore/cleanup/CleanupRun.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/run/ScriptedRunUi.h"
#include "platform/Trash.h"
#include "restore/common/tests/ShareRunSupport.h"
#include "transfer/ftp/FtpConnect.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kv;

namespace {

// The type is left at its default, which the transfer list reports as ftFile.
TCleanupEntry fileEntry(const char *name, qint64 time, qint64 size)
{
    TCleanupEntry e;
    e.Path = QLatin1String(name);
    e.Time = time;
    e.Size = size;
    return e;
}

QStringList paths(const TCleanupList &list)
{
    QStringList r;
    for (int i = 0; i < list.Count(); ++i)
        r << list.FileTransferInfo(i).FSource;
    return r;
}

// A failed assertion leaves only this helper; the calling test goes on and fails at its own
// checks. The file holds one byte, and missing parent folders are created.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

} // namespace

TEST(CleanupRun, FreeSpaceKeepsTheOldestThatFreeEnough)
{
    // Going from oldest to newest, the sizes are 40, 30 and 50. For 60 the sum 40 is too small and
    // 70 is enough, so c50 drops out; 200 is never reached and all three stay. A demand of 0 still
    // keeps the oldest file, and the folder entry stays in each row.
    const struct {
        qint64 space;
        QStringList kept;
    } rows[] = {
        {60, {"root", "a40", "b30"}},
        {200, {"root", "a40", "b30", "c50"}},
        {30, {"root", "a40"}},
        {0, {"root", "a40"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.space);
        TCleanupList list;
        TCleanupEntry root;
        root.Type = TCleanupEntry::Dir;
        root.Path = "root";
        // The newest file is added first, so the expected result can only come from the times and
        // not from the order of adding.
        for (const TCleanupEntry &e : {root, fileEntry("c50", 300, 50), fileEntry("a40", 100, 40), fileEntry("b30", 200, 30)})
            AddCleanupEntry(list, e);
        ReduceToFreeSpace(list, r.space);
        QStringList got = paths(list);
        // Both sides are sorted because the order within the reduced list is not part of this
        // test.
        got.sort();
        QStringList want = r.kept;
        want.sort();
        EXPECT_EQ(got, want);
    }
}

// An entry is taken apart into the columns of the transfer list and put together again by
// CleanupEntryAt. The time has to return to the exact second, as age tests and the free-space
// order depend on it.
TEST(CleanupRun, EntriesKeepTheirDataInTheTransferList)
{
    TCleanupList list;
    TCleanupEntry e = fileEntry("/b/x.txt", 1700000123, 77);
    e.Display = "x.txt";
    e.Compressed = true;
    AddCleanupEntry(list, e);
    // Stops the test here if the list is empty, since the checks below use index 0.
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.FileType(0), ftFile);
    EXPECT_TRUE(list.Selected(0));
    const TCleanupEntry back = CleanupEntryAt(list, 0);
    EXPECT_EQ(back.Time, e.Time);
    EXPECT_EQ(back.Size, 77);
    EXPECT_EQ(back.Display, "x.txt");
    EXPECT_TRUE(back.Compressed);
}

// The name "root" stands for "/", and an underscore separates path levels, so "media_usb" becomes
// "/media/usb".
TEST(CleanupRun, DriveFoldersNameTheirSource)
{
    EXPECT_EQ(DriveDirSource("root"), "/");
    EXPECT_EQ(DriveDirSource("home"), "/home");
    EXPECT_EQ(DriveDirSource("media_usb"), "/media/usb");
}

TEST(CleanupRun, AFailedMoveToTheTrashIsAnErrorAndTheFileStays)
{
    QTemporaryDir dir;
    // Points the Trash into the temporary folder, so the test does not touch the user's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    touch(dir.filePath("backup/a.txt"));
    touch(dir.filePath("backup/b.txt"));
    TCleanupTask task;
    task.Directory = dir.filePath("backup");
    task.Mode = 0;
    task.UseRecycler = true;
    RunLog log;
    TRunControl control;
    // The fault is global state; it is set just before the run and cleared before the checks, so
    // that it does not reach other tests.
    sys::setTrashRenameFault(EACCES);
    TCleanupRun run(task, QString(), log, control, QDateTime::currentDateTime());
    const TBuResult result = run.CleanLocal(iaQuiet);
    sys::setTrashRenameFault(0);
    // The run itself ends normally; files that could not be removed show up in the exit code and
    // in Errors instead.
    EXPECT_EQ(result, brOK);
    EXPECT_EQ(run.ExitCode, TExitCode::RunErrors);
    EXPECT_GE(run.Errors, 1);
    // The file that the Trash refused is still there: no silent hard delete.
    EXPECT_EQ(QDir(dir.filePath("backup")).entryList(QDir::Files).size(), 2 - run.Files);
    // Each file is counted either as removed or as an error. If both moves fail, Files is 0,
    // Errors is 2 and two files remain, which also fits the check above.
    EXPECT_EQ(run.Files + run.Errors, 2);
}

TEST(CleanupRun, ACancelledRunDeletesNothingMore)
{
    QTemporaryDir dir;
    touch(dir.filePath("backup/a.txt"));
    TCleanupTask task;
    task.Directory = dir.filePath("backup");
    task.Mode = 0;
    RunLog log;
    TRunControl control;
    // The cancellation is set before the run begins, so the very first file must already survive.
    control.Cancel(true);
    TCleanupRun run(task, QString(), log, control, QDateTime::currentDateTime());
    EXPECT_EQ(run.CleanLocal(iaQuiet), brError);
    EXPECT_EQ(run.ExitCode, TExitCode::Aborted);
    EXPECT_TRUE(QFile::exists(dir.filePath("backup/a.txt")));
}

// A backup folder on a network share is cleaned up with the task's account: the share is mounted
// with it (the password answered at gio's prompt, never on a command line) and unmounted after
// the run.
TEST(CleanupRun, AFolderOnAShareIsCleanedWithTheTasksAccount)
{
    kvtest::BackupOnShare share;
    // Files written under contents() appear to the run below the network path, so "daily" here is
    // the folder that task.Directory names.
    touch(share.contents() + QStringLiteral("/daily/a.txt"));
    touch(share.contents() + QStringLiteral("/daily/b.txt"));
    TCleanupTask task;
    task.Directory = QStringLiteral("//nas/backup/daily");
    task.Mode = 0;
    task.Username = QStringLiteral("alice");
    task.UserPwd = QStringLiteral("secret");
    RunLog log;
    TRunControl control;
    TCleanupRun run(task, QString(), log, control, QDateTime::currentDateTime());
    EXPECT_EQ(run.CleanLocal(iaQuiet), brOK);
    EXPECT_EQ(run.Files, 2);
    // Compares the complete record of calls, so an additional mount or a missing unmount fails as
    // well.
    EXPECT_EQ(share.calls(), kvtest::BackupOnShare::connectedAndDisconnected());
    share.expectPasswordOffCommandLines();
    EXPECT_TRUE(share.unmounted());
    EXPECT_TRUE(QDir(share.contents() + QStringLiteral("/daily")).isEmpty());
}

// The "?" in the identifier marks where the drive's name stands: with "Drv?" the folder
// "Drvmedia_usb" yields "/media/usb", the rest "/photos/" is appended, and its closing slash is
// dropped. An empty result means that the path lies in no drive folder.
TEST(CleanupRun, APathInADriveFolderNamesItsSource)
{
    const struct {
        const char *path;
        const char *driveId;
        const char *source;
    } rows[] = {
        {"/bk/Drvroot/home/u", "Drv?", "/home/u"},
        {"/bk/Drvroot", "Drv?", "/"},
        {"/bk/Drvmedia_usb/photos/", "Drv?", "/media/usb/photos"},
        {"/bk/Drv/home", "Drv?", ""},       // no drive in the name
        {"/bk/data/home", "Drv?", ""},
        {"/Lwhome/Drvroot/x", "Drv", "/x"}, // "?" appended to an identifier without one
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(DriveFolderPathSource(row.path, row.driveId), QString::fromUtf8(row.source));
    }
}

namespace {

// The confirmation list as a test answers it: records what it was asked and deselects or
// declines as told.
class ScriptedConfirmation : public TFileConfirmation
{
public:
    // The request is copied, so its fields can be checked after the run. OnAsk runs before the
    // list is changed, like an event that happens while the dialog is open.
    bool ShowConfirmFiles(const TConfirmRequest &ARequest, TFileTransferList &AFileList) override
    {
        ++Calls;
        Request = ARequest;
        if (OnAsk)
            OnAsk();
        for (int i = 0; i < AFileList.Count(); ++i)
            if (AFileList.FileType(i) == ftFile && Deselect.contains(AFileList.Strings(i)))
                AFileList.SetSelected(i, false);
        if (AddEntry)
            AFileList.AddItem("extra", ftFile, "/etc/passwd", QString(), 0, 0, 0, 1, 1, false, false, false, true);
        return Answer;
    }

    // With the defaults the list is accepted unchanged.
    bool Answer = true;
    bool AddEntry = false;
    QStringList Deselect;
    std::function<void()> OnAsk; // what happens while the user looks at the list
    int Calls = 0;
    TConfirmRequest Request;
};

struct ConfirmRun {
    QTemporaryDir dir;
    TCleanupTask task;
    RunLog log;
    TRunControl control;

    // Lays out two files at the top and one in a subfolder. Mode 0 selects them whatever their
    // age, and with EmptyDirs off a run removes files only.
    ConfirmRun()
    {
        for (const char *name : {"a.txt", "b.txt", "sub/c.txt"})
            touch(dir.filePath(QStringLiteral("backup/") + name));
        task.Directory = dir.filePath("backup");
        task.Mode = 0;
        task.EmptyDirs = false;
    }
    // Goes through the names in a fixed order, so the result can be compared directly with a row's
    // list.
    QStringList left() const
    {
        QStringList names;
        for (const char *name : {"a.txt", "b.txt", "sub/c.txt"})
            if (QFile::exists(dir.filePath(QStringLiteral("backup/") + name)))
                names << name;
        return names;
    }
};

} // namespace

// Declining, deselecting everything and a list that grew all leave the three files in place, yet
// the run still counts as a success. In the quiet row the answer would be no, but nobody is asked
// and everything goes.
TEST(CleanupRun, TheConfirmationDecidesWhatGoes)
{
    const struct {
        const char *what;
        TInteraction mode;
        bool answer;
        bool addEntry;
        QStringList deselect;
        int calls;
        QStringList left;
    } rows[] = {
        {"confirmed", iaPrompt, true, false, {}, 1, {}},
        {"one deselected", iaPrompt, true, false, {"b.txt"}, 1, {"b.txt"}},
        {"declined", iaPrompt, false, false, {}, 1, {"a.txt", "b.txt", "sub/c.txt"}},
        {"all deselected", iaPrompt, true, false, {"a.txt", "b.txt", "c.txt"}, 1, {"a.txt", "b.txt", "sub/c.txt"}},
        {"the list grew", iaPrompt, true, true, {}, 1, {"a.txt", "b.txt", "sub/c.txt"}},
        {"a quiet run never asks", iaQuiet, false, false, {}, 0, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ConfirmRun r;
        // Declared before the run, which keeps a pointer to it, so that it is destroyed after the
        // run.
        ScriptedConfirmation confirmation;
        confirmation.Answer = row.answer;
        confirmation.AddEntry = row.addEntry;
        confirmation.Deselect = row.deselect;
        TCleanupRun run(r.task, "/tasks/weekly.cuj", r.log, r.control, QDateTime::currentDateTime());
        run.SetConfirmation(&confirmation);
        EXPECT_EQ(run.CleanLocal(row.mode), brOK);
        EXPECT_EQ(run.ExitCode, TExitCode::Success);
        EXPECT_EQ(confirmation.Calls, row.calls);
        EXPECT_EQ(r.left(), row.left);
    }
}

TEST(CleanupRun, TheConfirmationIsToldWhatItShows)
{
    ConfirmRun r;
    r.task.Types = 1;
    r.task.TypeList = "txt";
    ScriptedConfirmation confirmation;
    // Declining leaves the files in place for the second run further down.
    confirmation.Answer = false;
    TCleanupRun run(r.task, "/tasks/weekly.cuj", r.log, r.control, QDateTime::currentDateTime());
    run.SetConfirmation(&confirmation);
    (void)run.CleanLocal(iaPrompt);
    ASSERT_EQ(confirmation.Calls, 1);
    const TConfirmRequest &q = confirmation.Request;
    EXPECT_EQ(q.CMode, cmCleanupFiles);
    EXPECT_EQ(q.ContextMode, cmView);
    // Only the file name of the task is shown, without its folder.
    EXPECT_EQ(q.Taskname, "weekly.cuj");
    EXPECT_EQ(q.Source, r.task.Directory);
    EXPECT_EQ(q.sAlter, "Mode: of type \"txt\"");
    EXPECT_TRUE(q.sTypen.startsWith("Age: "));
    // Counts the three files of the fixture, the one in the subfolder included.
    EXPECT_EQ(q.Anzahl, 3);

    // With root directories as the subject, the one subfolder "sub" is the whole list, so the
    // count is 1 and the text speaks of directories.
    r.task.Subject = csRootDirs;
    r.task.Types = 0;
    ScriptedConfirmation dirs;
    dirs.Answer = false;
    TCleanupRun dirRun(r.task, QString(), r.log, r.control, QDateTime::currentDateTime());
    dirRun.SetConfirmation(&dirs);
    (void)dirRun.CleanLocal(iaPrompt);
    ASSERT_EQ(dirs.Calls, 1);
    EXPECT_EQ(dirs.Request.CMode, cmCleanUpDirs);
    EXPECT_EQ(dirs.Request.ContextMode, cmNone);
    EXPECT_EQ(dirs.Request.sAlter, "Directories only");
    EXPECT_EQ(dirs.Request.Anzahl, 1);
    EXPECT_TRUE(QDir(r.dir.filePath("backup/sub")).exists());
}

namespace {

// A cleanup of the server folder "bk" whose user takes long enough over the confirmation that
// the server drops the scan's connection (or goes away).
struct FtpConfirmRun {
    // Members are destroyed in reverse order, so the client declared below goes before the server
    // it talks to.
    kvtest::FtpTestServer server;
    TFtpParams par;
    std::unique_ptr<TExtFtp> ftp;
    TCleanupTask task;
    RunLog log;
    TRunControl control;

    // Returns false if the server does not start or the connection fails, on which the tests skip
    // themselves. The files are written straight into the server's root folder, not sent over FTP.
    bool start()
    {
        if (!server.start({}))
            return false;
        for (const char *name : {"bk/old.txt", "bk/sub/old2.txt"})
            touch(server.root() + "/" + name);
        InitFtpParams(par);
        par.Host = server.host();
        par.Port = server.port();
        par.Username = server.user();
        par.Password = server.password().toUtf8();
        par.Directory = "/bk";
        par.Passive = true;
        // A single attempt keeps the test of a stopped server from spending time on retries.
        par.ConnAttempts = 1;
        task.FtpBackup = true;
        task.Mode = 0;
        task.EmptyDirs = false;
        return ConnectFtp(par, ftp) && ftp;
    }
    // Looks at the disk directly, so it also works after the server has stopped.
    bool left(const char *name) const { return QFile::exists(server.root() + "/bk/" + name); }
};

} // namespace

// The scan uses the connection passed in, which the restart breaks; the parameters passed beside
// it let the run connect again. Both files must go, and the lost connection must not be counted as
// an error.
TEST(CleanupFtpRun, TheDeletionConnectsAgainAfterTheConfirmation)
{
    FtpConfirmRun r;
    if (!r.start())
        KV_SKIP_WITHOUT_PEER(r.server.why().toStdString());
    ScriptedConfirmation confirmation;
    // The server restarts: the scan's connection is gone.
    confirmation.OnAsk = [&] { ASSERT_TRUE(r.server.restartWithCertificate(0)); };
    TCleanupRun run(r.task, "t.cuj", r.log, r.control, QDateTime::currentDateTime());
    run.SetConfirmation(&confirmation);
    EXPECT_EQ(run.CleanFtp(*r.ftp, r.par, iaPrompt), brOK);
    EXPECT_EQ(confirmation.Calls, 1);
    EXPECT_EQ(run.ExitCode, TExitCode::Success);
    EXPECT_EQ(run.Errors, 0);
    EXPECT_EQ(run.Files, 2);
    EXPECT_FALSE(r.left("old.txt"));
    EXPECT_FALSE(r.left("sub/old2.txt"));
}

// If connecting again fails after the user has agreed, no file may be touched. The run still
// returns brOK, so a caller has to look at ExitCode and Failure to notice it.
TEST(CleanupFtpRun, AServerThatIsGoneAfterTheConfirmationLosesNothing)
{
    FtpConfirmRun r;
    if (!r.start())
        KV_SKIP_WITHOUT_PEER(r.server.why().toStdString());
    ScriptedConfirmation confirmation;
    confirmation.OnAsk = [&] { r.server.stop(); };
    TCleanupRun run(r.task, "t.cuj", r.log, r.control, QDateTime::currentDateTime());
    run.SetConfirmation(&confirmation);
    EXPECT_EQ(run.CleanFtp(*r.ftp, r.par, iaPrompt), brOK);
    EXPECT_EQ(run.ExitCode, TExitCode::SourceNotFound);
    EXPECT_EQ(run.Failure, "Connection to FTP server failed");
    EXPECT_EQ(run.Files, 0);
    EXPECT_TRUE(r.left("old.txt"));
    EXPECT_TRUE(r.left("sub/old2.txt"));
}

namespace {

// A display that keeps what its folder line shows when it opens and at the end display.
class FolderLineUi : public TScriptedRunUi
{
public:
    void ShowProgress(const QString &ATask, const QString &ADesc, const QString &ADest, TProgressOptions AOptions,
                      int ASelectedAction, bool AQuiet, bool ASwapped) override
    {
        // The base class goes first, so the snapshot taken next already holds the new folder line.
        TScriptedRunUi::ShowProgress(ATask, ADesc, ADest, AOptions, ASelectedAction, AQuiet, ASwapped);
        Lines << Snapshot().Description + QStringLiteral(": ") + Snapshot().Destination;
    }
    TStatusAnswer ShowStatus(TResultStatus AMode, const QString &AHint, const QString &AStatus1,
                             const QString &AStatus2, std::uint32_t AColor, int AWait) override
    {
        // Taken before the base class handles the end display, so it records the line as the run
        // left it.
        Lines << Snapshot().Description + QStringLiteral(": ") + Snapshot().Destination;
        return TScriptedRunUi::ShowStatus(AMode, AHint, AStatus1, AStatus2, AColor, AWait);
    }
    QStringList Lines;
};

// Runs the cleanup task file AFile as the command line does, with the display AUi.
TBuResult startClean(const QString &AFile, FolderLineUi &AUi)
{
    TCleanupHost host;
    host.Ui = &AUi;
    host.WaitTime = 0;
    TExitCode code = TExitCode::Success;
    QString message;
    const TBuResult result = StartClean(AFile, iaQuiet, host, code, message);
    EXPECT_EQ(code, TExitCode::Success) << message.toStdString();
    return result;
}

} // namespace

// The progress display names the folder the run cleans from its start to its end display: a local
// folder as the run reached it, a server by its address (a task on a server has no local folder).
TEST(CleanupRun, TheProgressNamesTheFolderItCleans)
{
    QTemporaryDir dir;
    touch(dir.filePath("cu/old.tmp"));
    TCleanupTask task;
    task.Directory = dir.filePath("cu");
    task.Mode = 0;
    // The run starts from a file, so saving and loading the task are exercised as well.
    ASSERT_TRUE(SaveCleanupTask(dir.filePath("local.cuj"), task));
    FolderLineUi ui;
    EXPECT_NE(startClean(dir.filePath("local.cuj"), ui), brError);
    EXPECT_FALSE(QFile::exists(dir.filePath("cu/old.tmp")));
    const QString line = "Directory: " + dir.filePath("cu") + "/";
    // Joining the lines checks number and content at once: exactly two entries, one from the start
    // and one from the end, both with the closing slash that the task's directory lacks.
    EXPECT_EQ(ui.Lines.join(" | ").toStdString(), (line + " | " + line).toStdString());
}

TEST(CleanupFtpRun, TheProgressNamesTheServerFolderItCleans)
{
    FtpConfirmRun r;
    if (!r.start())
        KV_SKIP_WITHOUT_PEER(r.server.why().toStdString());
    QTemporaryDir dir;
    const QString file = dir.filePath("ftp.cuj");
    ASSERT_TRUE(SaveCleanupTask(file, r.task));
    {
        // The task was saved first, and the connection is now added to the same file. The block
        // closes the ini object before startClean reads it.
        TUnicodeIniFile ini(file, TUnicodeIniFile::Access::Write);
        WriteFtpParams(ini, "Ftp", r.par);
        ASSERT_FALSE(ini.Close().failed());
    }
    FolderLineUi ui;
    EXPECT_NE(startClean(file, ui), brError);
    EXPECT_FALSE(r.left("old.txt"));
    const QString line = "Directory: " + GetFtpUrl(r.par);
    // Without this check, two empty addresses would make the comparison below succeed.
    EXPECT_FALSE(GetFtpUrl(r.par).isEmpty());
    EXPECT_EQ(ui.Lines.join(" | ").toStdString(), (line + " | " + line).toStdString());
}
