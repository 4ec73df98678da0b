// The verify run driven directly: pause and cancel hold whatever the number of workers, and a
// backup on a real FTP server is verified with several workers as with one.
#include "restore/verify/VerifyRun.h"

#include "backup/task/BackupTask.h"
#include "copyengine/CompareThreads.h"
#include "copyengine/ZipRead.h"
#include "copyengine/ZipWrite.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/program/KvTexts.h"
#include "foundation/run/ScriptedRunUi.h"
#include "foundation/text/StringUtils.h"
#include "platform/NativeNames.h"
#include "restore/common/tests/ShareRunSupport.h"
#include "testsupport/TestSupport.h"
#include "transfer/KnownServersFiles.h"
#include "transfer/ftp/FtpConnect.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace kv;
using kvtest::writeFile;

namespace {

struct Outcome {
    QString log, status;
    TVerifyCounts counts;
    int exitCode = 0;
};

// The local run of Task with Workers compare workers, its log written into Dir.
Outcome runVerify(const QString &Dir, const TVerifyTask &Task, int Workers, TScriptedRunUi &ui, TRunControl &control,
                  TInteraction mode)
{
    RunLogSettings settings;
    settings.LogDir = Dir + u'/';
    RunLog log(settings);
    const QString logFile = Dir + QStringLiteral("/verify.log");
    QFile::remove(logFile);
    EXPECT_EQ(log.OpenLogFile(3, logFile, false), 0);
    TMailReport mail(log, ui);
    TRunHost host;
    TVerifyRun run(Task, QString(), log, mail, ui, control, host);
    run.SetParallelFiles(Workers);
    int where = vwStarted;
    run.VerifyLocal(mode, -1, where);
    EXPECT_EQ(where, vwStarted);
    log.CloseLogFile(false);
    return {QString::fromUtf8(kvtest::readFile(logFile)), run.StatusText(), run.Counts(), host.ExitCode()};
}

// The error lines of a log, without the summary's heading.
QStringList errorLines(const QStringList &Log)
{
    QStringList lines;
    for (const QString &line : Log)
        if (line.startsWith(QLatin1String("  *** ")) && !line.contains(QLatin1String("Summary")))
            lines << line;
    return lines;
}

class VerifyRunTest : public ::testing::TestWithParam<int>
{
protected:
    // "d/a000.txt" ... "d/a149.txt", "d/m.enc", "d/z000.txt" ...: equal in backup and source (the
    // ".enc" copy is never opened: its password is asked first).
    void SetUp() override
    {
        for (const char *first : {"a", "z"})
            for (int i = 0; i < 150; ++i) {
                const QString rel = QStringLiteral("d/%1%2.txt").arg(QLatin1String(first)).arg(i, 3, 10, QChar(u'0'));
                const QByteArray data = kvtest::randomBytes(100 + i * 37, quint32(i));
                writeFile(m_dir.filePath("src/" + rel), data);
                writeFile(m_dir.filePath("dest/" + rel), data);
            }
        writeFile(m_dir.filePath("src/d/m"), "m");
        writeFile(m_dir.filePath("dest/d/m.enc"), "not opened");
        m_task.Source = m_dir.filePath("dest");
        m_task.DestDir = m_dir.filePath("src");
        m_task.Origin = false;
        m_task.VerifyMode = vlSingle;
    }

    Outcome verify(TScriptedRunUi &ui, TRunControl &control, TInteraction mode)
    {
        return runVerify(m_dir.path(), m_task, GetParam(), ui, control, mode);
    }

    QTemporaryDir m_dir;
    TVerifyTask m_task;
};

// The user cancels at the password prompt of "m.enc": nothing after it is compared or logged.
TEST_P(VerifyRunTest, ACancelEndsTheComparisons)
{
    TScriptedRunUi ui; // no password: the prompt is cancelled
    TRunControl control;
    const Outcome o = verify(ui, control, iaPrompt);
    EXPECT_EQ(o.status, "Canceled by user") << qPrintable(o.log);
    EXPECT_EQ(o.counts.Count, 151u);
    EXPECT_EQ(o.counts.Errors, 0u);
    EXPECT_EQ(ui.QuestionCount(), 1);
    EXPECT_FALSE(o.log.contains("z0")) << qPrintable(o.log);
    EXPECT_FALSE(o.log.contains("Verified: d/m")) << qPrintable(o.log);
}

// Failures counted before the cancel do not make a stopped run a completed one: it ends as
// cancelled, its status line with the counts so far.
TEST_P(VerifyRunTest, ACancelAfterFailuresIsStillACancel)
{
    ASSERT_TRUE(QFile::remove(m_dir.filePath("src/d/a000.txt")));
    TScriptedRunUi ui; // no password: the prompt of "m.enc" is cancelled
    TRunControl control;
    // One worker: the missing reference is counted before the prompt (several drop the files
    // still on their way at a cancel).
    const Outcome o = runVerify(m_dir.path(), m_task, 1, ui, control, iaPrompt);
    EXPECT_EQ(o.counts.NotFound, 1u);
    EXPECT_EQ(o.status, "Canceled by user") << qPrintable(o.log);
    EXPECT_EQ(o.exitCode, 5);
    EXPECT_TRUE(o.log.contains("Status: Canceled by user (151 files verified - 1 file not found)")) << qPrintable(o.log);
    // The code of the file not found is explained, the one of differences is not used.
    EXPECT_TRUE(o.log.contains("(N) = reference file not found")) << qPrintable(o.log);
    EXPECT_FALSE(o.log.contains("(D) =")) << qPrintable(o.log);
}

// A pause from before the start holds every comparison until it is lifted; then all are done.
TEST_P(VerifyRunTest, APauseHoldsTheComparisons)
{
    m_task.DefPwd = "unused";
    QDir(m_dir.path()).remove("dest/d/m.enc");
    QDir(m_dir.path()).remove("src/d/m");
    TScriptedRunUi ui;
    TRunControl control;
    control.SetPaused(true);
    std::thread lift([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Nothing compared, nothing shown while paused.
        EXPECT_TRUE(ui.Items().isEmpty()) << qPrintable(ui.Items().join(u'\n'));
        control.SetPaused(false);
    });
    const Outcome o = verify(ui, control, iaQuiet);
    lift.join();
    EXPECT_EQ(o.status, "OK") << qPrintable(o.log);
    EXPECT_EQ(o.counts.Count, 300u);
    EXPECT_EQ(o.log.count("Verified: "), 300) << qPrintable(o.log);
}

INSTANTIATE_TEST_SUITE_P(Workers, VerifyRunTest, ::testing::Values(1, 4));

// A backup on a network share is verified with the task's account: the share is mounted with it
// (the password answered at gio's prompt, never on a command line) and unmounted after the run.
TEST(VerifyShareTest, ABackupOnAShareIsReadWithTheTasksAccount)
{
    kvtest::BackupOnShare share;
    QTemporaryDir dir;
    for (int i = 0; i < 5; ++i) {
        const QString rel = QStringLiteral("/d/f%1.txt").arg(i);
        writeFile(share.contents() + QStringLiteral("/daily") + rel, kvtest::randomBytes(100 + i, quint32(i)));
        writeFile(dir.filePath("src") + rel, kvtest::randomBytes(100 + i, quint32(i)));
    }
    TVerifyTask task;
    task.Source = QStringLiteral("//nas/backup/daily");
    task.DestDir = dir.filePath("src");
    task.Origin = false;
    task.VerifyMode = vlSingle;
    task.UserAccount = QStringLiteral("alice");
    task.UserPwd = QStringLiteral("secret");
    TScriptedRunUi ui;
    TRunControl control;
    const Outcome o = runVerify(dir.path(), task, 1, ui, control, iaQuiet);
    EXPECT_EQ(o.status, "OK") << qPrintable(o.log);
    EXPECT_EQ(o.counts.Count, 5u);
    EXPECT_EQ(share.calls(), kvtest::BackupOnShare::connectedAndDisconnected());
    share.expectPasswordOffCommandLines();
    EXPECT_TRUE(share.unmounted());
}

// Backups in archives verified with four workers, whose entries are compared on the pool, give
// the log and counts of one worker.
class VerifyArchiveTest : public ::testing::Test
{
protected:
    // "src": 60 files in three folders and an empty one; "ref": the same, but d0/f3.txt differs
    // and d1/f4.txt is missing.
    void SetUp() override
    {
        for (int i = 0; i < 60; ++i) {
            const QString rel = QStringLiteral("d%1/f%2.txt").arg(i % 3).arg(i);
            const QByteArray data = kvtest::randomBytes(1000 + i * 997, quint32(i)).toHex();
            writeFile(m_dir.filePath("src/" + rel), data);
            if (i != 4)
                writeFile(m_dir.filePath("ref/" + rel), i == 3 ? data.left(data.size() - 1) + "x" : data);
        }
        writeFile(m_dir.filePath("src/d1/empty"), {});
        writeFile(m_dir.filePath("ref/d1/empty"), {});
    }

    QStringList sources(const QString &Folder) const
    {
        QStringList files;
        QDirIterator it(m_dir.filePath(Folder), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        return files;
    }

    // The files below src/Folder (Tree) or in it in the archive Zip, named relative to it.
    void makeArchive(const QString &Zip, const QString &Folder, bool Tree, const QByteArray &Password, int KeyMode,
                     qint64 SegmentSize, bool EncryptNames)
    {
        const QString base = m_dir.filePath(Folder.isEmpty() ? QStringLiteral("src") : "src/" + Folder);
        TZipWrite zip(Zip, base, SegmentSize, Password, KeyMode, 0);
        zip.SetEncryptNames(EncryptNames);
        for (const QString &file : sources("src/" + Folder))
            if (Tree || QFileInfo(file).path() == base)
                zip.AddFile(file, file.mid(base.size() + 1), true);
        zip.WriteDirectory();
    }

    struct Lines {
        QStringList log;
        QString status;
        TVerifyCounts counts;
    };

    // CancelAt: the run is cancelled when the display announces that item (0: never).
    Lines verify(int Workers, const TVerifyTask &Task, int CancelAt = 0)
    {
        TScriptedRunUi ui;
        TRunControl control;
        if (CancelAt > 0)
            ui.CancelAtItem(&control, CancelAt);
        const Outcome o = runVerify(m_dir.path(), Task, Workers, ui, control, iaQuiet);
        // Times and durations differ from run to run.
        QStringList lines = o.log.split(u'\n');
        static const QRegularExpression clock(QStringLiteral("\\d+:\\d\\d"));
        lines.erase(std::remove_if(lines.begin(), lines.end(), [](const QString &l) { return l.contains(clock); }),
                    lines.end());
        return {lines, o.status, o.counts};
    }

    QTemporaryDir m_dir;
};

TEST_F(VerifyArchiveTest, FourWorkersLogWhatOneWorkerLogs)
{
    const struct {
        const char *name;
        int layout;
        QByteArray password;
        int keyMode;
        qint64 segment;
        bool encryptNames;
        QByteArray taskPassword;
        quint32 errors; // of either run
    } rows[] = {
        {"plain", vlZip, "", 0, 0, false, "", 1},
        {"aes-256", vlZip, "pw-1", 3, 0, false, "pw-1", 1},
        {"split aes-128", vlZip, "pw-1", 1, 40 * 1024, false, "pw-1", 1},
        {"encrypted names", vlZip, "pw-1", 2, 0, true, "pw-1", 1},
        {"damaged", vlZip, "pw-1", 3, 0, false, "pw-1", 2},
        {"archive per folder", vlFolderZips, "pw-1", 3, 0, false, "pw-1", 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(m_dir.filePath("bk")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath("bk")));
        if (row.layout == vlZip) {
            makeArchive(m_dir.filePath("bk/bk.zip"), QString(), true, row.password, row.keyMode, row.segment,
                        row.encryptNames);
        } else {
            for (const char *folder : {"", "d0", "d1", "d2"}) {
                ASSERT_TRUE(QDir().mkpath(m_dir.filePath("bk/") + folder));
                makeArchive(m_dir.filePath("bk/%1/bk.zip").arg(folder), folder, false, row.password, row.keyMode, 0, false);
            }
        }
        if (QLatin1String(row.name) == QLatin1String("damaged")) {
            // A byte in the data of d2/f50.txt flipped: its authentication fails.
            TZipRead probe(m_dir.filePath("bk/bk.zip"), row.password);
            probe.ReadDirectory();
            const auto &entries = probe.Directory();
            const auto e = std::find_if(entries.begin(), entries.end(), [](const TZipEntry &x) { return x.Name == "d2/f50.txt"; });
            ASSERT_NE(e, entries.end());
            QByteArray bytes = kvtest::readFile(m_dir.filePath("bk/bk.zip"));
            bytes[e->Header.Offset + 30 + e->Header.FName.size() + e->Header.CSize / 2] ^= 0x20;
            writeFile(m_dir.filePath("bk/bk.zip"), bytes);
        }
        TVerifyTask task;
        task.Source = m_dir.filePath("bk/bk.zip");
        task.DestDir = m_dir.filePath("ref");
        task.Origin = false;
        task.VerifyMode = row.layout;
        task.DefPwd = row.taskPassword;
        const Lines one = verify(1, task);
        const Lines four = verify(4, task);
        EXPECT_EQ(one.counts.Count, 61u) << qPrintable(one.log.join(u'\n'));
        EXPECT_EQ(one.counts.NotFound, 1u);
        EXPECT_EQ(one.counts.Errors, row.errors) << qPrintable(one.log.join(u'\n'));
        EXPECT_EQ(four.counts.Count, one.counts.Count);
        EXPECT_EQ(four.counts.NotFound, one.counts.NotFound);
        EXPECT_EQ(four.counts.Errors, one.counts.Errors);
        EXPECT_EQ(four.status, one.status);
        EXPECT_EQ(four.log, one.log);
        EXPECT_EQ(one.log.filter("Verified: ").size(), 60 - qsizetype(row.errors)) << qPrintable(one.log.join(u'\n'));
    }
}

// The progress window's total reads "61 of 61 files, X of X" at the end, whatever the layout and
// however many workers: the bytes done are counted as the total counts them (a separate copy by
// its length on disk, an archive's entry by its data), and the files the display passed over while
// it followed at most ten times a second show at the end.
TEST_F(VerifyArchiveTest, TheBytesDoneReachTheTotal)
{
    TEncryption crypt("pw-1", 3, 65536);
    const struct {
        const char *name;
        int layout;
        const char *ext; // a separate copy of each file
        TCopyOptions options;
        bool encrypted;
        qint64 segment;
    } rows[] = {
        {"separate files", vlSingle, "", {}, false, 0},
        {"gzip", vlSingle, ".gz", coCompress, false, 0},
        {"encrypted gzip", vlSingle, ".gze", coCompress, true, 0},
        {"encrypted", vlSingle, ".enc", {}, true, 0},
        {"zip per file", vlSingle, ".zip", coZipCompress | coCompress, false, 0},
        {"one archive", vlZip, nullptr, {}, false, 0},
        {"split archive", vlZip, nullptr, {}, false, 40 * 1024},
        {"archive per folder", vlFolderZips, nullptr, {}, false, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(m_dir.filePath("bk")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath("bk")));
        qint64 total = 0;
        if (row.ext) {
            for (const QString &file : sources("src")) {
                const QString stored = m_dir.filePath("bk") + file.mid(m_dir.filePath("src").size()) + QLatin1String(row.ext);
                ASSERT_TRUE(QDir().mkpath(QFileInfo(stored).path()));
                TWinCopyThread w(file, stored, row.encrypted ? &crypt : nullptr, row.options | coTimeStamp, true, 65536);
                w.Start();
                ASSERT_TRUE(w.waitFor(60000));
                ASSERT_EQ(w.ErrorCode(), 0) << qPrintable(w.SysErrorMsg());
                total += QFileInfo(stored).size();
            }
        } else {
            for (const QString &file : sources("src"))
                total += QFileInfo(file).size();
            if (row.layout == vlZip) {
                makeArchive(m_dir.filePath("bk/bk.zip"), QString(), true, "", 0, row.segment, false);
            } else {
                for (const char *folder : {"", "d0", "d1", "d2"}) {
                    ASSERT_TRUE(QDir().mkpath(m_dir.filePath("bk/") + folder));
                    makeArchive(m_dir.filePath("bk/%1/bk.zip").arg(folder), folder, false, "", 0, 0, false);
                }
            }
        }
        TVerifyTask task;
        task.Source = m_dir.filePath(row.ext ? "bk" : "bk/bk.zip");
        task.DestDir = m_dir.filePath("ref");
        task.Origin = false;
        task.VerifyMode = row.layout;
        task.UnCompress = true;
        task.DefPwd = "pw-1";
        for (const int workers : {1, 4}) {
            SCOPED_TRACE(workers);
            TScriptedRunUi ui;
            TRunControl control;
            const Outcome o = runVerify(m_dir.path(), task, workers, ui, control, iaQuiet);
            EXPECT_EQ(o.counts.Count, 61u) << qPrintable(o.log);
            EXPECT_EQ(ui.Snapshot().TotalAmount.toStdString(),
                      QStringLiteral("61 of 61 files, %1 of %1").arg(SizeToStr(total, false)).toStdString());
        }
    }
}

// A verify task made from a backup task names the mask of its dated archives: the run reads the
// archives it matches and counts the source file the backup lacks, in both archive layouts.
TEST_F(VerifyArchiveTest, DatedArchivesOfABackupTaskShowTheSourceFilesTheyLack)
{
    BackupTask backup;
    backup.SetTaskDefaults();
    auto folder = std::make_unique<TExtensionList>(backup.DefaultTimePeriod(), sdmNormal);
    folder->VPath = folder->SPath = m_dir.filePath("src");
    backup.SourceDirs.push_back(std::move(folder));
    const QString job = m_dir.filePath("b.buj");
    ASSERT_TRUE(backup.WriteTaskFile(job));
    for (const int layout : {int(vlZip), int(vlFolderZips)}) {
        SCOPED_TRACE(layout);
        QDir(m_dir.filePath("bk")).removeRecursively();
        QFile::remove(m_dir.filePath("src/d1/new.txt"));
        for (const char *sub : {"", "d0", "d1", "d2"}) {
            ASSERT_TRUE(QDir().mkpath(m_dir.filePath("bk/") + sub));
            if (layout == vlFolderZips || *sub == 0)
                makeArchive(m_dir.filePath("bk/%1/KV-Zip-2026-12-01.zip").arg(sub), sub, layout == vlZip, "", 0, 0, false);
        }
        // Backed up before this file was made.
        writeFile(m_dir.filePath("src/d1/new.txt"), "new");
        TVerifyTask task;
        task.Source = m_dir.filePath("bk/KV-Zip-*.zip");
        task.DestDir = m_dir.filePath("src");
        task.Origin = false;
        task.VerifyMode = layout;
        task.BuJobName = job;
        const Lines o = verify(2, task);
        const QString log = o.log.join(u'\n');
        EXPECT_EQ(o.counts.Count, 61u) << qPrintable(log);
        EXPECT_EQ(o.counts.NotInBackup, 1u) << qPrintable(log);
        EXPECT_EQ(o.counts.Errors + o.counts.NotFound, 0u) << qPrintable(log);
        EXPECT_EQ(errorLines(o.log).size(), 1) << qPrintable(log);
        EXPECT_TRUE(log.contains("  *** Not in backup: " + m_dir.filePath("src/d1/new.txt"))) << qPrintable(log);
        EXPECT_EQ(o.status, QStringLiteral("1 file not in backup")) << qPrintable(o.status);
    }
}

// A wrong or missing password ends the run at the first encrypted entry with one line (the
// same with one worker and with four), of plain and of split archives, and of archives with
// encrypted names alike.
TEST_F(VerifyArchiveTest, AWrongPasswordEndsTheRunWithOneLine)
{
    const struct {
        qint64 segment;
        bool encryptNames;
    } archives[] = {{0, false}, {40 * 1024, false}, {0, true}, {40 * 1024, true}};
    for (const auto &archive : archives) {
        const qint64 segment = archive.segment;
        SCOPED_TRACE(std::to_string(segment) + (archive.encryptNames ? " encrypted names" : ""));
        QDir(m_dir.filePath("bk")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath("bk")));
        makeArchive(m_dir.filePath("bk/bk.zip"), QString(), true, "pw-1", 3, segment, archive.encryptNames);
        for (const QByteArray &password : {QByteArray("other"), QByteArray()}) {
            TVerifyTask task;
            task.Source = m_dir.filePath("bk/bk.zip");
            task.DestDir = m_dir.filePath("src"); // equal: no other line
            task.Origin = false;
            task.VerifyMode = vlZip;
            task.DefPwd = password;
            const QString line = QStringLiteral("%1 password for the encrypted backup: \"")
                                     .arg(password.isEmpty() ? "No" : "Wrong");
            for (const int workers : {1, 4}) {
                const Lines o = verify(workers, task);
                EXPECT_TRUE(o.status.startsWith(line) && o.status.endsWith("bk.zip\"")) << qPrintable(o.status);
                EXPECT_EQ(o.counts.Errors, 1u);
                EXPECT_EQ(errorLines(o.log).size(), 1) << qPrintable(o.log.join(u'\n'));
                EXPECT_EQ(errorLines(o.log).filter(line).size(), 1) << qPrintable(o.log.join(u'\n'));
            }
        }
    }
}

// An archive cut short: its complete entries are compared, one line names what was lost.
TEST_F(VerifyArchiveTest, AnArchiveCutShortComparesItsCompleteEntries)
{
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath("bk")));
    makeArchive(m_dir.filePath("bk/bk.zip"), QString(), true, "pw-1", 3, 0, false);
    TZipRead probe(m_dir.filePath("bk/bk.zip"), "pw-1");
    probe.ReadDirectory();
    const TZipEntry &last = probe.Directory().back();
    const QByteArray whole = kvtest::readFile(m_dir.filePath("bk/bk.zip"));
    // Cut in the middle of the last entry's data.
    writeFile(m_dir.filePath("bk/bk.zip"), whole.left(int(last.Header.Offset + 30 + last.Header.FName.size() + 20)));
    TVerifyTask task;
    task.Source = m_dir.filePath("bk/bk.zip");
    task.DestDir = m_dir.filePath("src");
    task.Origin = false;
    task.VerifyMode = vlZip;
    task.DefPwd = "pw-1";
    for (const int workers : {1, 4}) {
        const Lines o = verify(workers, task);
        const QStringList damaged = errorLines(o.log).filter("Damaged archive");
        ASSERT_EQ(damaged.size(), 1) << qPrintable(o.log.join(u'\n'));
        EXPECT_TRUE(damaged.front().contains(QStringLiteral("lost: \"%1\" (cut short)").arg(last.Name))) << qPrintable(damaged.front());
        EXPECT_EQ(o.counts.Errors, 1u);
        EXPECT_EQ(o.log.filter("Verified: ").size(), qsizetype(probe.Directory().size()) - 1) << qPrintable(o.log.join(u'\n'));
    }
}

// A cancel in the middle of an archive: the entries on the pool stop, and only the entries whose
// comparison ended count, each with its line: the status line names as many verified files as
// the log does.
TEST_F(VerifyArchiveTest, ACancelEndsTheComparisonsOnThePool)
{
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath("bk")));
    makeArchive(m_dir.filePath("bk/bk.zip"), QString(), true, "pw-1", 3, 0, false);
    TVerifyTask task;
    task.Source = m_dir.filePath("bk/bk.zip");
    task.DestDir = m_dir.filePath("src"); // equal: no failure outranks the cancel in the status
    task.Origin = false;
    task.VerifyMode = vlZip;
    task.DefPwd = "pw-1";
    const Lines o = verify(4, task, 20);
    const QString log = o.log.join(u'\n');
    EXPECT_EQ(o.status, "Canceled by user") << qPrintable(log);
    EXPECT_LE(o.counts.Count, 20u);
    EXPECT_EQ(o.log.filter("Verified: ").size(), qsizetype(o.counts.Count)) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("Status: Canceled by user (%1)")
                                 .arg(FormatPlural(QStringLiteral("No files verified"), QStringLiteral("1 file verified"),
                                                   QStringLiteral("%u files verified"), int(o.counts.Count), true))))
        << qPrintable(log);
    EXPECT_FALSE(log.contains("d2/")) << qPrintable(log);
}

// A gzip file of the user's that the backup stored as it was (one whose header names another
// file) is compared as it is, as the restore brings it back: never unpacked and compared with
// the file its header names.
TEST(VerifyForeignCopiesTest, AGzipFileOfTheUsersIsComparedAsItIs)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("inner.txt"), "inner text");
    QProcess gzip;
    gzip.setStandardOutputFile(dir.filePath("real.gz"));
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-N"), dir.filePath("inner.txt")});
    ASSERT_TRUE(kvtest::waitForEnd(gzip, 30000));
    ASSERT_EQ(gzip.exitCode(), 0);
    const QByteArray packed = kvtest::readFile(dir.filePath("real.gz"));
    writeFile(dir.filePath("bk/real.gz"), packed);
    writeFile(dir.filePath("src/real.gz"), packed);
    writeFile(dir.filePath("src/inner.txt"), "another text of the same name");
    TVerifyTask task;
    task.Source = dir.filePath("bk");
    task.DestDir = dir.filePath("src");
    task.Origin = false;
    task.VerifyMode = vlSingle;
    TScriptedRunUi ui;
    TRunControl control;
    const Outcome o = runVerify(dir.path(), task, 1, ui, control, iaQuiet);
    EXPECT_EQ(o.status, "OK") << qPrintable(o.log);
    EXPECT_EQ(o.counts.Count, 1u);
    EXPECT_EQ(o.counts.Errors + o.counts.NotFound, 0u) << qPrintable(o.log);
    EXPECT_TRUE(o.log.contains("Verified: real.gz")) << qPrintable(o.log);
}

TEST(VerifyForeignCopiesTest, NamesThatAreNoUtf8FindTheirReference)
{
    // A Linux name that is not UTF-8 is held with escaped bytes (NativeNames.h); the reference is
    // looked for by those bytes in every kind of copy.
    QTemporaryDir dir;
    const QByteArray rawName = "caf\xE9\x80.txt";
    const QByteArray data = "bytes of a file whose name is no UTF-8\n";
    ASSERT_TRUE(QDir().mkpath(dir.filePath("src")));
    {
        const QByteArray path = QFile::encodeName(dir.filePath("src")) + '/' + rawName;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
        ::close(fd);
    }
    const QString ref = dir.filePath("src") + u'/' + decodeFileName(rawName);
    TEncryption crypt("PW", 3, 4096);
    struct Row {
        const char *ext;
        TCopyOptions options;
        bool encrypted, archive;
    };
    const Row rows[] = {{".gz", coCompress, false, false},
                        {".gze", coCompress, true, false},
                        {".enc", {}, true, false},
                        {".zip", coZipCompress | coCompress, false, false},
                        {"", {}, false, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.archive ? "one archive" : row.ext);
        const QString bk = dir.filePath(QStringLiteral("bk%1").arg(row.ext));
        ASSERT_TRUE(QDir().mkpath(bk));
        TVerifyTask task;
        task.DestDir = dir.filePath("src");
        task.Origin = false;
        task.UnCompress = true;
        task.DefPwd = "PW";
        if (row.archive) {
            task.Source = bk + QStringLiteral("/a.zip");
            task.VerifyMode = vlZip;
            TZipWrite w(task.Source, dir.filePath("src"), QByteArray(), 3, 0);
            w.AddFile(ref, true);
            w.WriteDirectory();
        } else {
            task.Source = bk;
            task.VerifyMode = vlSingle;
            TWinCopyThread w(ref, bk + u'/' + decodeFileName(rawName) + QLatin1String(row.ext),
                             row.encrypted ? &crypt : nullptr, row.options | coTimeStamp, true, 4096);
            w.Start();
            ASSERT_TRUE(w.waitFor(60000));
            ASSERT_EQ(w.ErrorCode(), 0) << qPrintable(w.SysErrorMsg());
        }
        TScriptedRunUi ui;
        TRunControl control;
        const Outcome o = runVerify(dir.path(), task, 1, ui, control, iaQuiet);
        EXPECT_EQ(o.counts.Count, 1u) << qPrintable(o.log);
        EXPECT_EQ(o.counts.Errors + o.counts.NotFound, 0u) << qPrintable(o.log);
        EXPECT_EQ(o.status, "OK") << qPrintable(o.log);
    }
    QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), dir.path()});  // QTemporaryDir cannot name these files
}

// ---- On an FTP server ----

const QByteArray FtpPassword = "verify-pw";

class VerifyFtpTest : public ::testing::Test
{
protected:
    QString path(const QString &Rel) const { return m_dir.filePath(Rel); }

    // The reference "src" and its backup "bk": sixty files in three folders in every format the
    // backup writes, a copy that differs from its reference and one without a reference.
    void makeBackup()
    {
        TEncryption crypt(FtpPassword, PwdKeyMode(QString::fromUtf8(FtpPassword)), 65536);
        const auto store = [](const QString &Source, const QString &Dest, TCopyOptions Options, TEncryption *Crypt) {
            TWinCopyThread w(Source, Dest, Crypt, Options | coTimeStamp, true, 65536);
            w.Start();
            w.waitFor(-1);
            ASSERT_EQ(w.ErrorCode(), 0) << qPrintable(w.SysErrorMsg());
        };
        for (int i = 0; i < 60; ++i) {
            const QString rel = QStringLiteral("d%1/f%2.txt").arg(i % 3).arg(i);
            const QString ref = path(QStringLiteral("src/") + rel);
            writeFile(ref, kvtest::randomBytes(300 + i * 97, quint32(i)));
            const QString stored = path(QStringLiteral("bk/") + rel);
            QDir().mkpath(QFileInfo(stored).path());
            switch (i % 5) {
            case 1: store(ref, stored + QStringLiteral(".gz"), coCompress, nullptr); break;
            case 2: store(ref, stored + QStringLiteral(".gze"), coCompress, &crypt); break;
            case 3: store(ref, stored + QStringLiteral(".enc"), {}, &crypt); break;
            case 4: store(ref, stored + QStringLiteral(".zip"), coZipCompress | coCompress, nullptr); break;
            default: QFile::copy(ref, stored); break;
            }
        }
        writeFile(path("src/d1/changed.txt"), "the reference");
        writeFile(path("bk/d1/changed.txt"), "the backed-up copy");
        writeFile(path("bk/d2/alone.txt"), "no reference");
    }

    struct Outcome {
        QStringList lines; // the log without its times and the connection's notes
        QString status;
        TVerifyCounts counts;
        QStringList notes; // the connection's notes in the log
    };

    Outcome verifyFtp(const kvtest::FtpTestServer &AServer, bool ATls, int AWorkers)
    {
        TScriptedRunUi ui;
        TRunControl control;
        return verifyFtp(AServer, ATls, AWorkers, ui, control);
    }

    Outcome verifyFtp(const kvtest::FtpTestServer &AServer, bool ATls, int AWorkers, TScriptedRunUi &ui,
                      TRunControl &control)
    {
        TVerifyTask task;
        task.VfFtp = true;
        task.Origin = false;
        task.DestDir = path("src");
        task.UnCompress = true;
        task.DefPwd = m_password;
        task.FtpPar = kvtest::ftpParams(AServer, ATls ? 2 : 0);
        task.FtpPar.Passive = true;
        task.FtpPar.ForceUtf8 = true;
        task.FtpPar.Directory = AServer.loginDir() == QLatin1String("/") ? QStringLiteral("/bk") : AServer.root() + QStringLiteral("/bk");
        std::unique_ptr<TExtFtp> ftp;
        // A server at its limit per address refuses while a session that just ended (the
        // fixture's readiness probe) is still counted: the run connects once it is let in. An
        // attempt that failed after the server's certificate was recorded would leave a later
        // one no first contact to note: each attempt finds the record of servers as the first did.
        const QString known = DefaultFtpKnownServersFile();
        const bool knownBefore = QFileInfo::exists(known);
        const QByteArray knownServers = knownBefore ? kvtest::readFile(known) : QByteArray();
        QString refused;
        int attempts = 0;
        EXPECT_TRUE(kvtest::waitUntil([&] {
            if (attempts++ > 0) {
                std::fprintf(stderr, "connection attempt %d failed: %s\n", attempts - 1, qPrintable(refused));
                if (knownBefore)
                    kvtest::writeFile(known, knownServers);
                else
                    QFile::remove(known);
            }
            return ConnectFtp(task.FtpPar, ftp, {}, &refused) && ftp;
        })) << qPrintable(refused);
        if (!ftp)
            return {};
        RunLogSettings settings;
        settings.LogDir = m_dir.path() + u'/';
        RunLog log(settings);
        const QString logFile = m_dir.filePath("verify.log");
        QFile::remove(logFile);
        EXPECT_EQ(log.OpenLogFile(3, logFile, false), 0);
        TMailReport mail(log, ui);
        TRunHost host;
        TVerifyRun run(task, QString(), log, mail, ui, control, host);
        run.SetParallelFiles(AWorkers);
        run.VerifyFtp(*ftp, iaQuiet, -1);
        log.CloseLogFile(false);
        Outcome o;
        o.status = run.StatusText();
        o.counts = run.Counts();
        static const QRegularExpression time(QStringLiteral("\\d+:\\d\\d"));
        for (const QString &line : QString::fromUtf8(kvtest::readFile(logFile)).split(u'\n')) {
            if (line.startsWith(QLatin1String("  *** The certificate of ")))
                o.notes << line;
            else if (!line.contains(time))
                o.lines << line;
        }
        return o;
    }

    // The backup on a pyftpdlib server.
    bool startServer(kvtest::FtpTestServer &AServer)
    {
        if (!AServer.start({}))
            return false;
        makeBackup();
        return kvtest::runTool(QStringLiteral("cp"), {QStringLiteral("-a"), path("bk"), AServer.root() + QStringLiteral("/bk")}).exitCode == 0;
    }

    QTemporaryDir m_dir;
    QByteArray m_password = FtpPassword;
};

// Only the backup's own copies on a server are unpacked or decrypted, as in a local verify: a gzip
// file of the user's (its header naming another file) and a plain file named ".enc" are compared
// as they are with their references of the same name, beside a packed and an encrypted copy;
// without a password and without encrypted copies nothing asks for one.
TEST_F(VerifyFtpTest, FilesThatOnlyLookLikeCopiesAreComparedAsTheyAre)
{
    using Server = kvtest::FtpTestServer;
    const struct {
        const char *what;
        int workers;
        bool encryptedCopy;
    } rows[] = {
        {"one connection", 1, true},
        {"four connections", 4, true},
        {"no password and no encrypted copy", 4, false},
    };
    Server server;
    if (!server.start({}))
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());
    writeFile(path("inner.txt"), "inner text");
    QProcess gzip;
    gzip.setStandardOutputFile(path("src/notes.gz"));
    ASSERT_TRUE(QDir().mkpath(path("src")));
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-N"), path("inner.txt")});
    ASSERT_TRUE(kvtest::waitForEnd(gzip, 30000));
    ASSERT_EQ(gzip.exitCode(), 0);
    // What unpacking or decrypting them would be compared with instead.
    writeFile(path("src/notes"), "another text");
    writeFile(path("src/inner.txt"), "another text");
    writeFile(path("src/data"), "another text");
    writeFile(path("src/data.enc"), "not encrypted");
    writeFile(path("src/packed.txt"), QByteArray("packed ").repeated(500));
    writeFile(path("src/secret.txt"), "secret");
    TEncryption crypt(FtpPassword, PwdKeyMode(QString::fromUtf8(FtpPassword)), 65536);
    const auto store = [](const QString &Source, const QString &Dest, TCopyOptions Options, TEncryption *Crypt) {
        TWinCopyThread w(Source, Dest, Crypt, Options | coTimeStamp, true, 65536);
        w.Start();
        w.waitFor(-1);
        ASSERT_EQ(w.ErrorCode(), 0) << qPrintable(w.SysErrorMsg());
    };
    const QString bk = server.root() + QStringLiteral("/bk");
    ASSERT_TRUE(QDir().mkpath(bk));
    ASSERT_TRUE(QFile::copy(path("src/notes.gz"), bk + QStringLiteral("/notes.gz")));
    ASSERT_TRUE(QFile::copy(path("src/data.enc"), bk + QStringLiteral("/data.enc")));
    store(path("src/packed.txt"), bk + QStringLiteral("/packed.txt.gz"), coCompress, nullptr);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QFile::remove(bk + QStringLiteral("/secret.txt.enc"));
        if (row.encryptedCopy)
            store(path("src/secret.txt"), bk + QStringLiteral("/secret.txt.enc"), {}, &crypt);
        m_password = row.encryptedCopy ? FtpPassword : QByteArray();
        const Outcome o = verifyFtp(server, false, row.workers);
        const QString log = o.lines.join(u'\n');
        EXPECT_EQ(o.counts.Count, row.encryptedCopy ? 4u : 3u) << qPrintable(log);
        EXPECT_EQ(o.counts.Errors + o.counts.NotFound, 0u) << qPrintable(log);
        for (const char *name : {"notes.gz", "data.enc", "packed.txt.gz"})
            EXPECT_TRUE(log.contains(QStringLiteral("Verified: ") + QLatin1String(name))) << name << qPrintable(log);
        EXPECT_EQ(log.contains(QStringLiteral("Verified: secret.txt.enc")), row.encryptedCopy) << qPrintable(log);
    }
}

// Plain, ".gz", ".gze", ".enc" and zip copies on each server, verified with four workers: the log
// and the counts of one worker; a server that grants two connections per address still has
// every file compared.
TEST_F(VerifyFtpTest, FourWorkersVerifyWhatOneWorkerVerifies)
{
    using Server = kvtest::FtpTestServer;
    makeBackup();
    const struct {
        const char *what;
        Server::Kind kind;
        Server::Tls tls;
        int maxPerAddress;
    } rows[] = {
        {"pyftpdlib", Server::Kind::Pyftpdlib, Server::Tls::None, 0},
        {"pyftpdlib, two connections per address", Server::Kind::Pyftpdlib, Server::Tls::None, 2},
        {"vsftpd with TLS, two connections per address", Server::Kind::Vsftpd, Server::Tls::Explicit, 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Server server;
        Server::Options options;
        options.kind = row.kind;
        options.tls = row.tls;
        options.maxPerAddress = row.maxPerAddress;
        if (!server.start(options))
            KV_SKIP_WITHOUT_PEER(server.why().toStdString());
        ASSERT_EQ(kvtest::runTool(QStringLiteral("cp"), {QStringLiteral("-a"), path("bk"), server.root() + QStringLiteral("/bk")}).exitCode, 0);
        ASSERT_EQ(kvtest::runTool(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), server.root()}).exitCode, 0);
        const bool tls = row.tls != Server::Tls::None;
        const Outcome one = verifyFtp(server, tls, 1);
        const QByteArray commandsOfOne = server.commandLog();
        const Outcome four = verifyFtp(server, tls, 4);

        EXPECT_EQ(one.counts.Count, 62u) << qPrintable(one.lines.join(u'\n'));
        EXPECT_EQ(one.counts.NotFound, 1u);
        EXPECT_EQ(one.counts.Errors, 1u);
        EXPECT_EQ(one.lines.filter(QRegularExpression(QStringLiteral("Verified: d\\d/f\\d+\\.txt"))).size(), 60)
            << qPrintable(one.lines.join(u'\n'));
        EXPECT_EQ(four.counts.Count, one.counts.Count);
        EXPECT_EQ(four.counts.NotFound, one.counts.NotFound);
        EXPECT_EQ(four.counts.Errors, one.counts.Errors);
        EXPECT_EQ(four.status, one.status);
        EXPECT_EQ(four.lines, one.lines);
        // The first connection to the server took its self-signed certificate and the log says
        // so; the second found it recorded.
        const QString note = QStringLiteral("  *** The certificate of %1:%2 is not verified").arg(server.host()).arg(server.port());
        EXPECT_EQ(one.notes.filter(note).size(), tls ? 1 : 0) << qPrintable(one.notes.join(u'\n'));
        EXPECT_EQ(one.notes.size(), tls ? 1 : 0);
        EXPECT_TRUE(four.notes.isEmpty()) << qPrintable(four.notes.join(u'\n'));
        if (row.kind == Server::Kind::Pyftpdlib) {
            // Connections of their own: four beside the run's, or as many as the server grants.
            const qsizetype logins = server.commandLog().count("PASS ") - commandsOfOne.count("PASS ");
            EXPECT_EQ(logins, row.maxPerAddress == 2 ? 2 : 5);
        }
    }
}

// A folder on the server that cannot be entered is an error of the run, never a folder without
// files: its line, an error counted, whether one worker or four compare. When it is the only one,
// the run that found nothing to count still looks and reports it.
TEST_F(VerifyFtpTest, AServerFolderThatCannotBeEnteredIsAnError)
{
    using Server = kvtest::FtpTestServer;
    makeBackup();
    Server server;
    Server::Options options;
    options.kind = Server::Kind::Vsftpd;
    if (!server.start(options))
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());
    const QString stored = server.root() + QStringLiteral("/bk");
    ASSERT_EQ(kvtest::runTool(QStringLiteral("cp"), {QStringLiteral("-a"), path("bk"), stored}).exitCode, 0);
    ASSERT_EQ(kvtest::runTool(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), server.root()}).exitCode, 0);
    ASSERT_EQ(kvtest::runTool(QStringLiteral("chmod"), {QStringLiteral("000"), stored + QStringLiteral("/d1")}).exitCode, 0);
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        const Outcome o = verifyFtp(server, false, workers);
        const QString log = o.lines.join(u'\n');
        EXPECT_EQ(o.counts.Errors, 1u) << qPrintable(log);
        EXPECT_EQ(o.lines.filter(QStringLiteral("Error reading the FTP directory \"/d1\"")).size(), 1) << qPrintable(log);
        EXPECT_EQ(o.lines.filter(QRegularExpression(QStringLiteral("Verified: d[02]/f\\d+\\.txt"))).size(), 40) << qPrintable(log);
    }
    // Nothing else to count: the folders that hold files cannot be entered.
    for (const char *dir : {"/d0", "/d2"})
        ASSERT_EQ(kvtest::runTool(QStringLiteral("chmod"), {QStringLiteral("000"), stored + QLatin1String(dir)}).exitCode, 0);
    const Outcome o = verifyFtp(server, false, 1);
    EXPECT_EQ(o.counts.Errors, 3u) << qPrintable(o.lines.join(u'\n'));
    EXPECT_NE(o.status, QStringLiteral("OK"));
    EXPECT_TRUE(o.lines.filter(QStringLiteral("Verified:")).isEmpty());
}

// A cancel while files are compared: the comparisons on their way end without a line and none
// counts as failed.
TEST_F(VerifyFtpTest, ACancelEndsTheComparisons)
{
    kvtest::FtpTestServer server;
    if (!startServer(server))
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        TScriptedRunUi ui;
        TRunControl control;
        ui.CancelAtItem(&control, 12);
        const Outcome o = verifyFtp(server, false, workers, ui, control);
        EXPECT_EQ(o.counts.Errors, 0u) << qPrintable(o.lines.join(u'\n'));
        EXPECT_EQ(o.lines.filter(QStringLiteral("(D)")).size(), 0) << qPrintable(o.lines.join(u'\n'));
        EXPECT_LT(o.lines.filter(QStringLiteral("Verified: ")).size(), 30);
    }
}

// On a server too the total reads "62 of 62 files, X of X" at the end: the server files' sizes
// done of their sum.
TEST_F(VerifyFtpTest, TheBytesDoneReachTheTotal)
{
    kvtest::FtpTestServer server;
    if (!startServer(server))
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());
    qint64 total = 0;
    QDirIterator it(path("bk"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        total += it.nextFileInfo().size();
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        TScriptedRunUi ui;
        TRunControl control;
        const Outcome o = verifyFtp(server, false, workers, ui, control);
        EXPECT_EQ(o.counts.Count, 62u) << qPrintable(o.lines.join(u'\n'));
        EXPECT_EQ(ui.Snapshot().TotalAmount.toStdString(),
                  QStringLiteral("62 of 62 files, %1 of %1").arg(SizeToStr(total, false)).toStdString());
    }
}

// A pause from before the start holds every comparison (no file is read from the server) until
// it is lifted; then all are done.
TEST_F(VerifyFtpTest, APauseHoldsTheComparisons)
{
    kvtest::FtpTestServer server;
    if (!startServer(server))
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        TScriptedRunUi ui;
        TRunControl control;
        control.SetPaused(true);
        const qsizetype readsBefore = server.commandLog().count("RETR ");
        std::thread lift([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(server.commandLog().count("RETR "), readsBefore);
            EXPECT_TRUE(ui.Items().isEmpty()) << qPrintable(ui.Items().join(u'\n'));
            control.SetPaused(false);
        });
        const Outcome o = verifyFtp(server, false, workers, ui, control);
        lift.join();
        EXPECT_EQ(o.counts.Count, 62u);
        EXPECT_EQ(o.lines.filter(QRegularExpression(QStringLiteral("Verified: d\\d/f\\d+\\.txt"))).size(), 60);
    }
}

} // namespace
