/*
 * Drives whole backup runs over a temporary source and destination tree and compares the result
 * with the files on disk, the pending lists, the log lines and the lists handed to the host for
 * saving. The fixture owns the folder list, which outlives the runs: its helper builds a new run
 * per call, so two calls in a row behave like two cycles that share only the pending names, the
 * error counts and the files. A recording host and a recording sink stand in for the window and
 * the log panel, and the clock is a member that a test can move between runs. The last two tests
 * belong together: one is the child process that the other starts and kills in the middle of its
 * copies.
 */
#include "watchdog/BackupRun.h"

#include "foundation/paths/PathUtils.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>

using namespace kv;

namespace {

// The list pointer has to be set before the first save, which the fixture's SetUp does; a save
// reads the folders through it.
struct RecordingHost : TBackupRunHost {
    int saves = 0;
    QStringList savedLists;   // each folder's SavedFileList at the last save, joined by "|"
    QStringList warnings;
    const TMonTaskList *folders = nullptr;
    void SaveSettings() override
    {
        ++saves;
        // Cleared at each save, so the list shows one save and not a history. A folder with
        // nothing pending still gives an entry: two folders of which the first waits for a.txt
        // give {"a.txt", ""}.
        savedLists.clear();
        for (const std::unique_ptr<TMonTask> &f : folders->Tasks)
            savedLists << f->SavedFileList().join('|');
    }
    void ShowDestinationWarning(const QString &Text) override { warnings << Text; }
};

struct RecordingSink : TWatchLogSink {
    QStringList lines;
    std::function<void(const QString &)> onLine;  // what happens meanwhile, as each line arrives
    void AddLine(const QString &Line) override
    {
        lines << Line;
        // Calling an empty std::function throws, and a test without a callback leaves it empty.
        if (onLine)
            onLine(Line);
    }
};

// A destination whose drive is missing, for plain (non-volume) paths.
struct MissingDrive : TWatchVolumes {
    // Kind 0 makes the run report the drive as not ready; the root below is the name that this
    // report shows.
    quint8 GetDriveKind(const QString &) const override { return 0; }
    QString GetDriveRoot(const QString &) const override { return QStringLiteral("/media/stick/"); }
};

// The order of the members matters here: the folder reference is filled from the list and
// therefore has to be declared after it.
class BackupRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on paths
        // below a directory that was never made.
        ASSERT_TRUE(m_dir.isValid());
        m_src = m_dir.path() + "/src";
        m_dst = m_dir.path() + "/dst";
        QDir().mkpath(m_src);
        QDir().mkpath(m_dst);
        // Its last part, Docs.kvb, is what the log lines show in brackets behind the destination.
        m_folder.BuTask = m_dir.path() + "/tasks/Docs.kvb";
        m_folder.Dir = m_src;
        m_folder.DestDir = m_dst;
        m_folder.NoCompCommaText = "jpg,zip";
        m_host.folders = &m_list;
    }
    // The pending list of the folder, as the watcher would have made it.
    void setPending(const QStringList &names, TMonTask *folder = nullptr)
    {
        TMonTask &f = folder ? *folder : m_folder;
        // FileCount is the sum over the folders, so this folder's old share is taken out and its
        // new one added; setting it outright would lose the share of a second folder.
        m_list.FileCount -= f.FileList.Count();
        f.FileList.Clear();
        for (const QString &name : names)
            f.FileList.Add(name);
        // Counted from the list and not from the names passed in, so the total stays right even if
        // the list takes fewer names than it was offered.
        m_list.FileCount += f.FileList.Count();
    }
    TMonTask &addFolder(const QString &task, const QString &dir)
    {
        // The vector holds pointers, so adding a folder may move the pointers but not the folders:
        // references returned earlier, m_folder among them, stay valid.
        return *m_list.Tasks.emplace_back(std::make_unique<TMonTask>(task, dir));
    }
    // One backup with waiting, of names (or of what the folder lists already).
    void backup(const QStringList &names = {}, const TWatchVolumes *volumes = nullptr)
    {
        // No names means "leave the list as it is", which lets a test repeat a backup of what an
        // earlier one left pending. It can't be used to empty the list.
        if (!names.isEmpty())
            setPending(names);
        // The clock reads m_now at the time of the call, so a test changes the time by assigning
        // the member. Nothing is kept in the run itself from one backup to the next.
        TWatchBackupRun run(m_list, m_host, m_sink, [this] { return m_now; }, volumes);
        run.LogDir = m_dir.path() + "/logs";
        run.RunBackup(true);
        EXPECT_FALSE(run.IsRunning());
        EXPECT_FALSE(run.LogFileOpen());
        m_fileCount = m_list.FileCount;
        int listed = 0;
        for (const std::unique_ptr<TMonTask> &f : m_list.Tasks)
            listed += f->FileList.Count();
        // The invariant behind every backup here: the total equals the sum of the folders' lists,
        // whether names were copied, dropped, kept or added while the run was going on.
        EXPECT_EQ(m_fileCount, listed);
    }
    QString target(const QString &name, const QString &suffix = {}) const
    {
        // The target repeats the source's path below the destination. The suffix is the one that
        // compression appends, such as ".gz".
        return m_dst + '/' + RemoveDrive(m_src + '/' + name) + suffix;
    }
    QString source(const QString &name) const { return m_src + '/' + name; }

    QTemporaryDir m_dir;
    QString m_src, m_dst;
    TMonTaskList m_list;
    // Index 0 in the list and "01" in the log lines. Its paths are empty until SetUp fills them,
    // because the temporary directory is checked there first.
    TMonTask &m_folder = addFolder(QString(), QString());
    RecordingHost m_host;
    RecordingSink m_sink;
    // Half a minute before ten: the hour placeholder gives "09" now and "10" after a small step,
    // with the same date and so the same daily log.
    QDateTime m_now = QDateTime(QDate(2026, 3, 14), QTime(9, 59, 30));
    int m_fileCount = 0;
};

bool sameFile(const QString &a, const QString &b)
{
    // A missing file counts as different, since cmp ends with 0 only for two readable files with
    // equal bytes.
    return kvtest::runTool("cmp", {a, b}).exitCode == 0;
}

} // namespace

TEST_F(BackupRunTest, CopiesPlainGzipZipAndStoredZip)
{
    if (!kvtest::haveTool("cmp") || !kvtest::haveTool("gzip") || !kvtest::haveTool("unzip"))
        KV_SKIP_WITHOUT_PEER("cmp, gzip or unzip missing");
    // 12 bytes 5000 times make 60000 bytes of repetition, which is why a gzip file below 5000
    // bytes can be demanded further down. The picture is random bytes and would hardly shrink.
    kvtest::writeFile(source("text/a.txt"), QByteArray("compress me ").repeated(5000));
    kvtest::writeFile(source("pic.jpg"), kvtest::randomBytes(70000));

    m_folder.Compress = 0;
    backup({"pic.jpg", "text/a.txt"});
    EXPECT_TRUE(sameFile(source("text/a.txt"), target("text/a.txt")));
    EXPECT_TRUE(sameFile(source("pic.jpg"), target("pic.jpg")));

    // gzip: the excluded type is copied plainly under its own name.
    QDir(m_dst).removeRecursively();
    m_folder.Compress = 1;
    backup({"pic.jpg", "text/a.txt"});
    EXPECT_EQ(kvtest::runTool("gzip", {"-t", target("text/a.txt", ".gz")}).exitCode, 0);
    EXPECT_EQ(kvtest::runTool("gzip", {"-dc", target("text/a.txt", ".gz")}).out, kvtest::readFile(source("text/a.txt")));
    EXPECT_LT(QFileInfo(target("text/a.txt", ".gz")).size(), 5000);
    // The destination was emptied before this run, so the plain copy can't be one left over from
    // the run without compression.
    EXPECT_TRUE(sameFile(source("pic.jpg"), target("pic.jpg")));
    EXPECT_FALSE(QFileInfo::exists(target("pic.jpg", ".gz")));

    // zip: every file a one-entry archive, the excluded type stored.
    QDir(m_dst).removeRecursively();
    m_folder.Compress = 2;
    backup({"pic.jpg", "text/a.txt"});
    for (const char *name : {"text/a.txt", "pic.jpg"}) {
        const QString zip = target(name, ".zip");
        EXPECT_EQ(kvtest::runTool("unzip", {"-t", zip}).exitCode, 0) << qPrintable(zip);
        EXPECT_EQ(kvtest::runTool("unzip", {"-p", zip}).out, kvtest::readFile(source(name)));
    }
    // The method column of "unzip -v" tells the two apart; the contents alone would match for a
    // stored and a deflated entry.
    EXPECT_TRUE(kvtest::runTool("unzip", {"-v", target("pic.jpg", ".zip")}).out.contains("Stored"));
    EXPECT_TRUE(kvtest::runTool("unzip", {"-v", target("text/a.txt", ".zip")}).out.contains("Defl"));
    // A copied name has to leave both lists: one left in Copying would still be saved as pending.
    EXPECT_TRUE(m_folder.FileList.IsEmpty());
    EXPECT_TRUE(m_folder.Copying.IsEmpty());
    EXPECT_EQ(m_fileCount, 0);
}

TEST_F(BackupRunTest, TwoVersionsKeptOverThreeBackups)
{
    m_folder.RetainBak = 2;
    const QString t = target("doc.txt");
    const auto version = [&](int k) { return kvtest::readFile(WatchVersionName(t, k, {})); };
    // Each backup moves the versions up by one. After "first", "second", "third" the target holds
    // "third", version 1 "second" and version 2 "first".
    for (const char *content : {"first", "second", "third"}) {
        kvtest::writeFile(source("doc.txt"), content);
        backup({"doc.txt"});
    }
    EXPECT_EQ(kvtest::readFile(t), "third");
    EXPECT_EQ(version(1), "second");
    EXPECT_EQ(version(2), "first");
    // The version number goes before the extension, so a kept file still opens with the program
    // for its type.
    EXPECT_EQ(WatchVersionName(t, 2, {}), target("doc.bak-2.txt"));
    EXPECT_TRUE(m_sink.lines.last().endsWith(" => " + m_dst + " (+2) (Docs.kvb)")) << qPrintable(m_sink.lines.last());

    kvtest::writeFile(source("doc.txt"), "fourth");
    backup({"doc.txt"});
    EXPECT_EQ(kvtest::readFile(t), "fourth");
    EXPECT_EQ(version(1), "third");
    EXPECT_EQ(version(2), "second");
    EXPECT_FALSE(QFileInfo::exists(WatchVersionName(t, 3, {})));
    // The target and two versions. Hidden files are counted too, so a temporary file left beside
    // them would show up as a fourth.
    EXPECT_EQ(QDir(GetParentDir(t)).entryList(QDir::Files | QDir::Hidden).size(), 3);

    // gzip versions carry the suffix behind the version.
    m_folder.Compress = 1;
    for (const char *content : {"g1", "g2"}) {
        kvtest::writeFile(source("doc.txt"), content);
        backup({"doc.txt"});
    }
    // Two gzip runs are needed: the first writes doc.txt.gz as a new target beside the plain
    // doc.txt, and only the second finds a gzip file to turn into a version.
    EXPECT_TRUE(QFileInfo::exists(target("doc.bak-1.txt.gz")));
}

TEST_F(BackupRunTest, ManyFilesOfAFolderKeepTheVersionsOfThoseThatHadACopy)
{
    m_folder.RetainBak = 1;
    QStringList old, all;
    for (int i = 0; i < 60; ++i) {
        const QString name = QStringLiteral("many/f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        // Every third file of the 60, so 20 of them, gets a copy in the first backup; the other 40
        // are new targets in the second one.
        kvtest::writeFile(source(name), "old " + name.toUtf8());
        (i % 3 == 0 ? old : all) << name;
    }
    backup(old);
    for (const QString &name : old + all)
        kvtest::writeFile(source(name), "new " + name.toUtf8());
    // The new targets come first in the names handed over, then those to be replaced, but both
    // kinds share one directory and one batch.
    all += old;
    backup(all);
    for (const QString &name : all) {
        SCOPED_TRACE(qPrintable(name));
        EXPECT_EQ(kvtest::readFile(target(name)), "new " + name.toUtf8());
        const QString version = WatchVersionName(target(name), 1, {});
        EXPECT_EQ(QFileInfo::exists(version), old.contains(name));
        if (old.contains(name))
            EXPECT_EQ(kvtest::readFile(version), "old " + name.toUtf8());
    }
    // 60 targets and 20 versions. A version made for a new target, or a temporary file left
    // behind, would raise the number.
    EXPECT_EQ(QDir(GetParentDir(target(all[0]))).entryList(QDir::Files | QDir::Hidden).size(), 80);
    EXPECT_EQ(m_sink.lines.filter(" (+1) (Docs.kvb)").size(), 20);
}

TEST_F(BackupRunTest, NewTargetsCopiedBesideEachOtherLandAsTheListOrderHasThem)
{
    // New targets go to the workers together; a replaced target waits for those before it. A
    // source named like another file's version ("a.bak-1.avi" beside "a.avi") therefore ends as
    // in a run of one file after the other: the later name in the list has the last word.
    m_folder.RetainBak = 1;
    kvtest::writeFile(source("v/a.avi"), "a old");
    backup({"v/a.avi"});
    // Replacing a.avi moves "a old" to the name a.bak-1.avi, and the second source then lands on
    // that same name. Done the other way round, the version would overwrite the copied source.
    QStringList names{"v/a.avi", "v/a.bak-1.avi"};
    kvtest::writeFile(source("v/a.avi"), "a new");
    kvtest::writeFile(source("v/a.bak-1.avi"), "a source named like a version");
    for (int i = 0; i < 300; ++i) {
        // Seven directories in turn and contents of 1 to 40 repetitions, so that copies running
        // beside each other finish in an order unlike that of the list.
        names << QStringLiteral("n%1/f%2.txt").arg(i % 7).arg(i, 3, 10, QLatin1Char('0'));
        kvtest::writeFile(source(names.last()), "new " + names.last().toUtf8().repeated(i % 40 + 1));
    }
    backup(names);
    EXPECT_EQ(kvtest::readFile(target("v/a.avi")), "a new");
    EXPECT_EQ(kvtest::readFile(target("v/a.bak-1.avi")), "a source named like a version");
    for (const QString &name : names.mid(2))
        ASSERT_TRUE(sameFile(source(name), target(name))) << qPrintable(name);
    EXPECT_EQ(m_fileCount, 0);
    QStringList logged;
    // A line such as "   => 01: /s/x => /d (Docs.kvb)" is cut at " => ": part 1 is "01: /s/x", and
    // what follows its first colon, trimmed, is the source path.
    for (const QString &line : m_sink.lines.filter(" => " + m_dst))
        logged << line.section(" => ", 1, 1).section(':', 1).trimmed();
    QStringList expected;
    for (const QString &name : names)
        expected << source(name);
    // The log follows the sorted pending list and not the order in which names were added: the n0
    // files come first and the two in "v" last, although those were listed first.
    expected.sort(Qt::CaseInsensitive);
    // The first entry is the copy of v/a.avi from the earlier backup, which the sink still holds.
    EXPECT_EQ(logged.mid(1), expected);
}

TEST_F(BackupRunTest, TheCopiesReportInBatchesAndEveryFileOnce)
{
    QStringList names;
    for (int i = 0; i < 200; ++i) {
        names << QStringLiteral("d%1/f%2.txt").arg(i / 50).arg(i, 3, 10, QLatin1Char('0'));
        kvtest::writeFile(source(names.last()), names.last().toUtf8());
    }
    // The copy thread is used directly, without a run around it, so that its reports can be
    // counted as they are emitted.
    TBackupThread copies(1, QStringLiteral("Docs.kvb"), m_dst, m_src, QString(), QString(), names, 0, 0,
                         [this] { return m_now; });
    int reports = 0;
    QList<int> indexes;
    // The direct connection runs this in the emitting thread, because the test's own thread sits
    // in wait() and handles no events. The counters need no lock as they are read only after the
    // thread has ended.
    QObject::connect(&copies, &TBackupThread::FilesDone, &copies, [&](const QList<TFileDone> &done) {
        ++reports;
        for (const TFileDone &d : done) {
            indexes << d.Index;
            EXPECT_EQ(d.Code, 0) << qPrintable(d.Msg);
            EXPECT_EQ(d.Outcome, foCopied);
        }
    }, Qt::DirectConnection);
    copies.start();
    ASSERT_TRUE(copies.wait(QDeadlineTimer(kvtest::scaledMs(60000))));
    QList<int> expected(200);
    std::iota(expected.begin(), expected.end(), 0);
    // Compared with 0 to 199 in order, which shows a missing, a doubled and a misplaced index
    // alike.
    EXPECT_EQ(indexes, expected);
    // A report per file would be a hand-over between threads per file: one at most every
    // FileDoneReportMs instead.
    EXPECT_LT(reports, 50);
    for (const QString &name : names)
        EXPECT_EQ(kvtest::readFile(target(name)), name.toUtf8());
}

TEST_F(BackupRunTest, HourPlaceholderNamesTheFolderByTheClock)
{
    m_folder.DestDir = m_dst + "/%HOUR%";
    m_folder.RetainBak = 1;
    kvtest::writeFile(source("n.txt"), "at nine");
    backup({"n.txt"});
    m_now = QDateTime(QDate(2026, 3, 14), QTime(10, 0, 0));
    kvtest::writeFile(source("n.txt"), "at ten");
    backup({"n.txt"});
    const QString rel = RemoveDrive(source("n.txt"));
    EXPECT_EQ(kvtest::readFile(m_dst + "/09/" + rel), "at nine");
    EXPECT_EQ(kvtest::readFile(m_dst + "/10/" + rel), "at ten");
    // The versions belong to one target path. At ten the path is a new one, so there is nothing to
    // keep although a version is asked for.
    EXPECT_FALSE(QFileInfo::exists(m_dst + "/10/" + InsertNameSuffix(rel, ".bak-1")));
    EXPECT_EQ(QDir(m_dst).entryList(QDir::Dirs | QDir::NoDotAndDotDot), (QStringList{"09", "10"}));
}

TEST_F(BackupRunTest, MissingVolumeKeepsTheFilesAndWarnsAfterRepeatedFailures)
{
    kvtest::writeFile(source("k.txt"), "keep");
    m_folder.DestDir = ":KvNoSuchVolume62:/backup";
    backup({"k.txt"});
    // The file was never tried, so it stays pending, and the failure counts once for the folder
    // and not per file.
    EXPECT_EQ(m_folder.FileList.Strings(), QStringList{"k.txt"});
    EXPECT_EQ(m_fileCount, 1);
    EXPECT_EQ(m_folder.ErrCount, 1);
    ASSERT_EQ(m_sink.lines.size(), 2);
    EXPECT_EQ(m_sink.lines[0], "2026-03-14 09:59:30  ==> 1 file need to be backed up");
    EXPECT_EQ(m_sink.lines[1], " *** 2026-03-14 09:59:30 - 01: Drive \"KvNoSuchVolume62\" not ready!");
    EXPECT_EQ(m_host.savedLists, QStringList{"k.txt"});

    // A plain destination on a drive that is not there names the drive.
    m_folder.DestDir = "/media/stick/backup";
    MissingDrive missing;
    // With the missing volume before it, this makes four failures in a row; the count goes on
    // although the destination was changed in between.
    for (int i = 0; i < 3; ++i)
        backup({}, &missing);
    EXPECT_EQ(m_sink.lines.last(), " *** 2026-03-14 09:59:30 - 01: Drive \"/media/stick/\" not ready!");
    EXPECT_EQ(m_folder.ErrCount, 4);
    EXPECT_EQ(m_folder.FileList.Strings(), QStringList{"k.txt"});

    TWatchBackupRun run(m_list, m_host, m_sink, [this] { return m_now; });
    // The limit has to be exceeded: four failures don't warn at 4 but do at 3.
    run.ReportDestinationErrors(4);
    EXPECT_TRUE(m_host.warnings.isEmpty());
    run.ReportDestinationErrors(3);
    ASSERT_EQ(m_host.warnings.size(), 1);
    EXPECT_EQ(m_host.warnings[0], "Backup destination \"/media/stick/backup\" not available!\n"
                                  "Monitored directory \"" + m_src + "\"\n"
                                  "This was the case with the last 4 backups.\n"
                                  "Please check that the backup medium is connected correctly!");
    // With limit 0 the text has one line fewer: two line breaks instead of three.
    run.ReportDestinationErrors(0);
    EXPECT_EQ(m_host.warnings.last().count('\n'), 2);

    // Back again: copied, the count starts anew.
    m_folder.DestDir = m_dst;
    backup();
    EXPECT_EQ(kvtest::readFile(target("k.txt")), "keep");
    EXPECT_EQ(m_folder.ErrCount, 0);
}

TEST_F(BackupRunTest, DailyLogStartsWithByteOrderMarkAndCollectsTheDay)
{
    kvtest::writeFile(source("l.txt"), "x");
    backup({"l.txt"});
    backup({"l.txt"});
    const QByteArray log = kvtest::readFile(m_dir.path() + "/logs/KvWatchdog 2026-03-14.log");
    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows, and the date's digits would become part of it.
    ASSERT_TRUE(log.startsWith("\xEF\xBB\xBF" "2026-03-14 09:59:30  ==> 1 file need to be backed up\n")) << log.constData();
    // The second backup opens the day's file again and appends; a mark written at each opening
    // would end up in the middle of the text.
    EXPECT_EQ(log.count("\xEF\xBB\xBF"), 1);
    EXPECT_EQ(log.count("need to be backed up"), 2);
    EXPECT_EQ(log.count("   => 01: " + source("l.txt").toUtf8() + " => " + m_dst.toUtf8() + " (Docs.kvb)\n"), 2);

    // Without the log file the panel still gets every line.
    const qsizetype before = m_sink.lines.size();
    TWatchBackupRun run(m_list, m_host, m_sink, [this] { return m_now; });
    run.LogDir = m_dir.path() + "/logs";
    run.WriteLogToFile = false;
    setPending({"l.txt"});
    run.RunBackup(true);
    // The heading and the one copy line.
    EXPECT_EQ(m_sink.lines.size(), before + 2);
    EXPECT_EQ(kvtest::readFile(m_dir.path() + "/logs/KvWatchdog 2026-03-14.log"), log);
}

TEST_F(BackupRunTest, FailedCopyStaysPendingWhileTheFileExists)
{
    kvtest::writeFile(source("ok.txt"), "ok");
    kvtest::writeFile(source("blocked/f.txt"), "blocked");
    // A file where the target's folder belongs: the copy fails.
    kvtest::writeFile(m_dst + '/' + RemoveDrive(m_src) + "/blocked", "in the way");
    // Four names with four outcomes: the first fails and stays pending, the second is dropped
    // silently, the third is copied, and the one leading out of the folder is reported and
    // dropped.
    backup({"blocked/f.txt", "gone.txt", "ok.txt", "../escape.txt"});
    EXPECT_EQ(kvtest::readFile(target("ok.txt")), "ok");
    EXPECT_EQ(m_folder.FileList.Strings(), QStringList{"blocked/f.txt"});
    EXPECT_TRUE(m_folder.Copying.IsEmpty());
    EXPECT_EQ(m_fileCount, 1);
    EXPECT_EQ(m_host.savedLists, QStringList{"blocked/f.txt"});
    EXPECT_FALSE(QFileInfo::exists(m_dir.path() + "/escape.txt"));
    // A file gone before its copy is no copy error: it was deleted or has another name by now.
    EXPECT_EQ(m_sink.lines.filter("\n  *** ").size(), 2);
    EXPECT_TRUE(m_sink.lines.filter("gone.txt").isEmpty());
    // One of the two errors is the blocked directory.
    EXPECT_EQ(m_sink.lines.filter("Could not create directory").size(), 1);

    // Logged again each time until it can be copied.
    backup();
    EXPECT_EQ(m_folder.FileList.Strings(), QStringList{"blocked/f.txt"});
    QFile::remove(m_dst + '/' + RemoveDrive(m_src) + "/blocked");
    backup();
    EXPECT_EQ(kvtest::readFile(target("blocked/f.txt")), "blocked");
    EXPECT_TRUE(m_folder.FileList.IsEmpty());
}

TEST_F(BackupRunTest, OnlyEnabledFoldersAreCopiedAndWarnedAbout)
{
    const QString src2 = m_dir.path() + "/src2";
    const QString dst2 = m_dir.path() + "/dst2";
    TMonTask &second = addFolder(m_dir.path() + "/tasks/Mail.kvb", src2);
    second.DestDir = dst2;
    kvtest::writeFile(source("a.txt"), "a");
    kvtest::writeFile(src2 + "/b.txt", "b");
    for (const TMonTaskStatus status : {mtDisabled, mtInvalid}) {
        SCOPED_TRACE(int(status));
        // Emptied for the second round, so that b.txt has to be copied again and can't be left
        // over from the first.
        QDir(dst2).removeRecursively();
        m_sink.lines.clear();
        m_folder.MonStatus = status;
        // A folder that isn't enabled is left out altogether: its 5 must neither grow nor go back
        // to 0.
        m_folder.ErrCount = 5;
        setPending({"a.txt"});
        setPending({"b.txt"}, &second);
        backup();
        // Positions in the log lines are those in the folders' list.
        EXPECT_EQ(m_sink.lines.filter("   => ").join('|'),
                  "   => 02: " + src2 + "/b.txt => " + dst2 + " (Mail.kvb)");
        EXPECT_EQ(kvtest::readFile(dst2 + '/' + RemoveDrive(src2) + "/b.txt"), "b");
        EXPECT_FALSE(QFileInfo::exists(target("a.txt")));
        EXPECT_EQ(m_folder.FileList.Strings(), QStringList{"a.txt"});
        EXPECT_EQ(m_fileCount, 1);
        EXPECT_EQ(m_host.savedLists, (QStringList{"a.txt", ""}));
        EXPECT_EQ(m_folder.ErrCount, 5);

        TWatchBackupRun run(m_list, m_host, m_sink, [this] { return m_now; });
        // Limit 0 would warn about a count of 5, so the silence comes from the folder's status
        // alone.
        run.ReportDestinationErrors(0);
        EXPECT_TRUE(m_host.warnings.isEmpty());
    }
}

// A file replaced by a link while its batch runs: the batch skips the link with one line, and
// the watcher's event for that change, arriving before the batch reports the name done, leaves
// it pending no longer (a later batch would skip and report it again). A file put back in the
// link's place meanwhile stays pending and is copied.
TEST_F(BackupRunTest, ALinkThatTookAFilesPlaceDuringItsBatchIsSkippedOnce)
{
    kvtest::writeFile(m_dir.path() + "/outside.txt", "outside");
    // The link is there before the batch starts, which stands for a file exchanged after its name
    // became pending.
    ASSERT_TRUE(QFile::link(m_dir.path() + "/outside.txt", source("swap.txt")));
    kvtest::writeFile(source("plain.txt"), "plain");
    // Plays the watcher: as soon as the line about the link arrives, while the batch still has the
    // name, the same name is reported as changed.
    m_sink.onLine = [&](const QString &Line) {
        if (Line.contains("swap.txt"))
            (void)m_list.AddPending(0, "swap.txt");
    };
    backup({"plain.txt", "swap.txt"});
    EXPECT_EQ(m_sink.lines.filter("Symbolic link").size(), 1) << qPrintable(m_sink.lines.join('\n'));
    EXPECT_FALSE(m_folder.FileList.Contains("swap.txt"));
    EXPECT_FALSE(QFileInfo::exists(target("swap.txt")));

    m_sink.onLine = [&](const QString &Line) {
        if (!Line.contains("swap.txt"))
            return;
        // Removing a link takes away the link and leaves the file it points to. A failed assertion
        // leaves only this callback, not the test.
        ASSERT_TRUE(QFile::remove(source("swap.txt")));
        kvtest::writeFile(source("swap.txt"), "a file again");
        (void)m_list.AddPending(0, "swap.txt");
    };
    backup({"swap.txt"});
    // The same event as before, but now a real file stands at the path when the batch finishes, so
    // the name must survive for the next backup.
    EXPECT_TRUE(m_folder.FileList.Contains("swap.txt"));
    // The next backup logs a line with this name too, and the callback would then replace the
    // source and make it pending once more.
    m_sink.onLine = {};
    backup();
    EXPECT_EQ(kvtest::readFile(target("swap.txt")), "a file again");
    EXPECT_FALSE(m_folder.FileList.Contains("swap.txt"));
}

TEST(MonTaskSavedList, PendingAndCopyingNamesOnceEachComparedExactly)
{
    TMonTask task(QStringLiteral("t.kvb"), QStringLiteral("/data"));
    for (const char *name : {"b.txt", "C.txt", "a.txt"})
        task.FileList.Add(name);
    for (const char *name : {"a.txt", "A.txt", "b.txt"})
        task.Copying.Add(name);
    // Both lists hold a.txt and b.txt, which appear once; A.txt and a.txt differ in case and stay
    // two names. The order is by character code, capitals first. Building the list must not change
    // either source list, as the counts below show.
    EXPECT_EQ(task.SavedFileList(), (QStringList{"A.txt", "C.txt", "a.txt", "b.txt"}));
    EXPECT_EQ(task.FileList.Count(), 3);
    EXPECT_EQ(task.Copying.Count(), 3);
}

TEST_F(BackupRunTest, WithoutWaitingTheSavedListKeepsFilesUntilCopied)
{
    kvtest::writeFile(source("w.txt"), "w");
    setPending({"w.txt"});
    TWatchBackupRun run(m_list, m_host, m_sink, [this] { return m_now; });
    run.LogDir = m_dir.path() + "/logs";
    // Returns without waiting for the copy. A program that ended here would find the file in its
    // saved list again and copy it at the next start.
    run.RunBackup(false);
    // Saved at once, while the copy may still run: the file is in the saved list.
    EXPECT_EQ(m_host.savedLists, QStringList{"w.txt"});
    // Events have to be processed while waiting, since the copy thread's results reach the run
    // through them. CollectThreads tells when nothing is left to collect.
    ASSERT_TRUE(kvtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return run.CollectThreads();
    }));
    EXPECT_FALSE(run.LogFileOpen());
    // Saved a second time after the copy was collected: one folder with nothing pending.
    EXPECT_EQ(m_host.savedLists, QStringList{""});
    EXPECT_EQ(kvtest::readFile(target("w.txt")), "w");
}

// The copy run of the kill test, in a child process (skipped unless started by it).
TEST_F(BackupRunTest, ChildRunForKillTest)
{
    const QString base = qEnvironmentVariable("KV_WATCHDOG_KILL_DIR");
    if (base.isEmpty())
        GTEST_SKIP() << "started by KilledBackupLeavesEachTargetOldOrComplete";
    // Works in the parent's tree and not in the temporary directory that this process's own
    // fixture has made.
    m_folder.Dir = base + "/src";
    m_folder.DestDir = base + "/dst/%hour%";
    setPending(QDir(m_folder.Dir).entryList(QDir::Files, QDir::Name));
    // A destination that names the hour asks the clock once per file on the copy thread:
    // holding it there makes a slow run.
    TWatchBackupRun run(m_list, m_host, m_sink, [this] {
        // At one call per file, 200 files take at least 4 seconds, time enough for the parent to
        // see some lines and kill the process.
        QThread::msleep(20);
        return m_now;
    });
    // A log directory of its own: the parent has already logged its first backup for the same
    // date, and those lines would be counted as the child's.
    run.LogDir = base + "/childlog";
    run.RunBackup(true);
}

TEST_F(BackupRunTest, KilledBackupLeavesEachTargetOldOrComplete)
{
    constexpr int Files = 200;
    constexpr qsizetype Size = 256 * 1024;
    const auto name = [](int i) { return QStringLiteral("f%1.bin").arg(i, 3, 10, QLatin1Char('0')); };
    // The child's destination names the hour (09 by the tests' clock).
    m_folder.DestDir = m_dst + "/%hour%";
    // Hides the fixture's helper of the same name, because the hour stands between the destination
    // and the path.
    const auto target = [this](const QString &file) { return m_dst + "/09/" + RemoveDrive(source(file)); };
    QStringList names;
    for (int i = 0; i < Files; ++i) {
        names << name(i);
        // The seed alone gives the content: 1 to 200 for the old files, 1001 to 1200 for the new.
        // Any of them can be made again for a comparison without keeping 50 MiB in memory.
        kvtest::writeFile(source(name(i)), kvtest::randomBytes(Size, quint32(i + 1)));
    }
    backup(names);
    for (int i = 0; i < Files; ++i)
        kvtest::writeFile(source(name(i)), kvtest::randomBytes(Size, quint32(i + 1001)));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KV_WATCHDOG_KILL_DIR", m_dir.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=BackupRunTest.ChildRunForKillTest"});
    ASSERT_TRUE(child.waitForStarted());
    const QString childLog = m_dir.path() + "/childlog/KvWatchdog 2026-03-14.log";
    // The log may not exist yet, which counts as 0. The three spaces before the arrow keep the
    // heading, which has "  ==> ", out of the count.
    const auto copiedLines = [&] {
        QFile f(childLog);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count("   => ") : 0;
    };
    // At 20 lines about 180 files are still to come, more than 3 seconds of copying, so the kill
    // lands within the run.
    ASSERT_TRUE(kvtest::waitUntil([&] { return copiedLines() >= 20; }));
    child.kill();
    child.waitForFinished();
    // A child that had reached its end by itself would report a normal exit, and the checks below
    // would prove nothing about an interruption.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    int newer = 0;
    for (int i = 0; i < Files; ++i) {
        const QByteArray got = kvtest::readFile(target(name(i)));
        const bool isNew = got == kvtest::randomBytes(Size, quint32(i + 1001));
        // Half a file, or old and new bytes mixed, matches neither seed. The comparison is made
        // inside EXPECT_TRUE so that a failure doesn't print 256 KiB.
        EXPECT_TRUE(isNew || got == kvtest::randomBytes(Size, quint32(i + 1))) << qPrintable(name(i));
        newer += isNew;
    }
    // A line is written for a finished copy, so at least the 20 seen in the log are new.
    EXPECT_GE(newer, 20);
    EXPECT_LT(newer, Files);

    // The saved list still holds every file: the next run copies the rest.
    backup(names);
    for (int i = 0; i < Files; ++i)
        EXPECT_TRUE(kvtest::readFile(target(name(i))) == kvtest::randomBytes(Size, quint32(i + 1001))) << i;
    // One file per name, hidden ones included: what the killed copy had begun to write must be
    // gone after the next run.
    EXPECT_EQ(QDir(GetParentDir(target(name(0)))).entryList(QDir::Files | QDir::Hidden).size(), Files);
}
