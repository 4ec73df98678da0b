// The restore run driven directly: a backup of mixed layouts (plain, ".gz", ".gze", ".enc",
// one-file zip copies, links, an empty folder, a damaged copy), on a local drive or on a real FTP
// server, restored with several workers gives the log, counters and files of a restore with one
// worker.
#include "copyengine/CompareThreads.h"
#include "copyengine/ZipRead.h"
#include "copyengine/ZipWrite.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/paths/TextFilter.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/ScriptedRunUi.h"
#include "platform/NativeNames.h"
#include "restore/common/FileConfirmation.h"
#include "restore/common/tests/ShareRunSupport.h"
#include "restore/restorerun/RestoreEntry.h"
#include "restore/restorerun/RestoreRun.h"
#include "restore/restorerun/RestoreScan.h"
#include "testsupport/FolderMounts.h"
#include "testsupport/TestSupport.h"
#include "transfer/FtpParams.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace kv;

namespace {

const QByteArray Password = "restore-pw";

void writeFile(const QString &Path, const QByteArray &Data, mode_t Mode, qint64 Mtime)
{
    QDir().mkpath(QFileInfo(Path).path());
    QFile f(Path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(Data), Data.size());
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(Path).constData(), Mode), 0);
    const timespec times[2] = {{Mtime, 0}, {Mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), times, 0), 0);
}

QByteArray content(int I)
{
    QByteArray data;
    for (int k = 0; k < 200 + 37 * I; ++k)
        data += char('a' + (k * 7 + I) % 26);
    return data;
}

// Stores Source in the backup as the engine's backup run would: Options pick the format.
void storeCopy(const QString &Source, const QString &Dest, TCopyOptions Options, TEncryption *Crypt)
{
    TWinCopyThread w(Source, Dest, Crypt, Options | coTimeStamp | coPermissions | coAttributes, true, 65536);
    w.Start();
    w.waitFor(-1);
    ASSERT_EQ(w.ErrorCode(), 0) << qPrintable(w.SysErrorMsg());
}

// Every entry below Root: type, mode, last write time, size and content or link target.
QStringList describeTree(const QString &Root)
{
    QStringList lines;
    QDirIterator it(Root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QString line = path.mid(Root.size()) + QStringLiteral(" mode %1").arg(st.st_mode, 0, 8);
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            line += QStringLiteral(" -> ") + QString::fromLocal8Bit(target, n < 0 ? 0 : int(n));
        } else if (S_ISREG(st.st_mode)) {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            line += QStringLiteral(" mtime %1.%2 data %3")
                        .arg(st.st_mtim.tv_sec)
                        .arg(st.st_mtim.tv_nsec)
                        .arg(QString::fromLatin1(f.readAll().toHex()));
        }
        lines << line;
    }
    lines.sort();
    return lines;
}

class RestoreRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ::umask(022);
    }
    void TearDown() override { setWorkers(0); }

    QString path(const QString &Rel) const { return m_dir.filePath(Rel); }
    // AOut holds what the source folder holds, byte for byte.
    void expectLikeSource(const QString &AOut) const
    {
        const kvtest::ToolResult diff = kvtest::runTool(QStringLiteral("diff"), {QStringLiteral("-r"), path("src"), AOut});
        EXPECT_EQ(diff.exitCode, 0) << diff.out.toStdString();
    }

    static void setWorkers(int N)
    {
        ChangeProgramEnvironment([N](TProgramEnvironment &e) { e.ProgramSettings.OtherSettings.CopyWorkers = N; });
    }

    // A backup folder "bk" of sixty files in three folders, every format the backup writes.
    void makeBackup()
    {
        TEncryption crypt(Password, PwdKeyMode(QString::fromUtf8(Password)), 65536);
        const mode_t modes[] = {0644, 0600, 0755, 0444, 0640};
        for (int i = 0; i < 60; ++i) {
            const QString rel = QStringLiteral("d%1/f%2.txt").arg(i % 3).arg(i);
            const qint64 mtime = 1600000000 + i * 1000;
            const QString plain = path(QStringLiteral("src/") + rel);
            writeFile(plain, content(i), modes[i % 5], mtime);
            const QString stored = path(QStringLiteral("bk/") + rel);
            QDir().mkpath(QFileInfo(stored).path());
            switch (i % 6) {
            case 1: storeCopy(plain, stored + QStringLiteral(".gz"), coCompress, nullptr); break;
            case 2: storeCopy(plain, stored + QStringLiteral(".gze"), coCompress, &crypt); break;
            case 3: storeCopy(plain, stored + QStringLiteral(".enc"), {}, &crypt); break;
            case 4: storeCopy(plain, stored + QStringLiteral(".zip"), coZipCompress | coCompress, nullptr); break;
            default: writeFile(stored, content(i), modes[i % 5], mtime); break;
            }
        }
        // A damaged copy: its checksum is wrong, so that file fails between the others.
        storeCopy(path("src/d1/f1.txt"), path("bk/d1/broken.txt.gz"), coCompress, nullptr);
        QFile broken(path("bk/d1/broken.txt.gz"));
        ASSERT_TRUE(broken.open(QIODevice::ReadWrite));
        QByteArray data = broken.readAll();
        data[data.size() - 8] = char(data[data.size() - 8] ^ 0x5A);
        ASSERT_TRUE(broken.seek(0));
        ASSERT_EQ(broken.write(data), data.size());
        broken.close();
        writeFile(path("bk/d2/in.kvlink"), QByteArray("# Junction\r\nd0\r\n2\r\n"), 0644, 1600000000);
        writeFile(path("bk/d2/up.kvlink"), QByteArray("# Junction\r\n../..\r\n2\r\n"), 0644, 1600000000);
        ASSERT_TRUE(QDir().mkpath(path("bk/empty")));
    }

    // After a cancelled restore of Files targets that held "old": each is old or its whole new
    // content (Data), exactly Restored are new, fewer than half, and no temporary file stays.
    void expectOldOrComplete(int Files, int Restored, const std::function<QString(int)> &Name,
                             const std::function<QByteArray(int)> &Data)
    {
        int complete = 0;
        for (int i = 0; i < Files; ++i) {
            const QByteArray now = kvtest::readFile(path("out/" + Name(i)));
            EXPECT_TRUE(now == "old" || now == Data(i)) << i;
            complete += now != "old";
        }
        EXPECT_EQ(complete, Restored);
        EXPECT_LT(Restored, Files / 2);
        EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden).size(), Files);
    }

    struct Result {
        TExitCode Code = TExitCode::Success;
        int Done = 0, Errors = 0, Deleted = 0;
        QStringList Log;
        QString Status;
    };

    // Exit code, counters and log of two runs agree.
    static void expectSameRun(const Result &A, const Result &B)
    {
        EXPECT_EQ(A.Code, B.Code);
        EXPECT_EQ(A.Done, B.Done);
        EXPECT_EQ(A.Errors, B.Errors);
        EXPECT_EQ(A.Log, B.Log);
    }

    // Everything of the backup "bk" into Dest.
    TRestoreTask task(const QString &Dest) const
    {
        TRestoreTask t;
        t.Source = path("bk");
        t.DestDir = Dest;
        t.Overwrite = 0;
        t.Date = QDate::currentDate();
        return t;
    }

    // The files of "src" in one archive "bk.zip" of the engine's writer (entries "d0/f0.txt",
    // ...), with the password, key mode, segment size (0: one file) and name encryption given.
    void makeArchive(const QByteArray &APassword, int AKeyMode, qint64 ASegmentSize, bool AEncryptNames)
    {
        QFile::remove(path("bk.zip"));
        for (const QString &segment : QDir(m_dir.path()).entryList({"bk.z*"}))
            QFile::remove(path(segment));
        TZipWrite zip(path("bk.zip"), path("src"), ASegmentSize, APassword, AKeyMode, 0);
        zip.SetEncryptNames(AEncryptNames);
        QDirIterator it(path("src"), QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next();
        files.sort();
        for (const QString &file : files)
            zip.AddFile(file, file.mid(path("src").size() + 1), true);
        zip.WriteDirectory();
    }

    Result restore(const QString &Dest, int Workers, const std::function<void(TRestoreTask &)> &Adjust = {})
    {
        setWorkers(Workers);
        TRestoreTask t = task(Dest);
        t.EmptyDirs = true;
        t.AllowJunctions = true;
        t.UnCompress = 3;
        t.Password = Password;
        t.CopyPermissions = true;
        if (Adjust)
            Adjust(t);
        TScriptedRunUi ui;
        TRunControl control;
        TRestoreRun run(t, ui, control, iaQuiet);
        Result r;
        run.Log = [&r, &Dest](const QString &ALine) { r.Log << QString(ALine).replace(Dest, QStringLiteral("<dest>")); };
        r.Code = run.Execute();
        r.Done = run.Done();
        r.Errors = run.Errors();
        r.Deleted = run.Deleted();
        r.Status = run.StatusText();
        return r;
    }

    struct Paused {
        TExitCode Code = TExitCode::Success;
        int AtPause = -1, WhilePaused = -1; // files in "out" at the pause and half a second later
    };

    // Runs ATask with four workers, paused for half a second after the fifth file restored.
    Paused runWithPause(const TRestoreTask &ATask, int &ADone)
    {
        setWorkers(4);
        TScriptedRunUi ui;
        TRunControl control;
        TRestoreRun run(ATask, ui, control, iaQuiet);
        Paused p;
        int restored = 0;
        std::thread resumer;
        const auto made = [this] { return int(QDir(path("out")).entryList(QDir::Files).size()); };
        run.Log = [&](const QString &ALine) {
            if (!ALine.contains(QLatin1String("Restored:")) || ++restored != 5)
                return;
            control.SetPaused(true);
            p.AtPause = made();
            resumer = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                p.WhilePaused = made();
                control.SetPaused(false);
            });
        };
        p.Code = run.Execute();
        resumer.join();
        ADone = run.Done();
        return p;
    }

    QTemporaryDir m_dir;
};

TEST_F(RestoreRunTest, FourWorkersRestoreWhatOneWorkerRestores)
{
    makeBackup();
    const Result one = restore(path("out1"), 1);
    const Result four = restore(path("out4"), 4);

    // The damaged copy and the link that leaves the destination fail; everything else is back.
    EXPECT_EQ(one.Code, TExitCode::RunErrors);
    EXPECT_EQ(one.Errors, 2) << qPrintable(one.Log.join('\n'));
    EXPECT_EQ(one.Done, 63);
    expectSameRun(four, one);

    const QStringList tree = describeTree(path("out1"));
    EXPECT_EQ(describeTree(path("out4")), tree);
    EXPECT_TRUE(tree.contains(QStringLiteral("/d2/in mode 120777 -> d0"))) << qPrintable(tree.join('\n'));
    EXPECT_TRUE(tree.contains(QStringLiteral("/empty mode 40755")));
    // Every file as its source: content, mode and last write time.
    for (int i = 0; i < 60; ++i) {
        const QString rel = QStringLiteral("/d%1/f%2.txt").arg(i % 3).arg(i);
        SCOPED_TRACE(qPrintable(rel));
        struct stat src {}, out {};
        ASSERT_EQ(::stat(QFile::encodeName(path(QStringLiteral("src") + rel)).constData(), &src), 0);
        ASSERT_EQ(::stat(QFile::encodeName(path(QStringLiteral("out4") + rel)).constData(), &out), 0);
        EXPECT_EQ(out.st_mode, src.st_mode);
        EXPECT_EQ(out.st_mtim.tv_sec, src.st_mtim.tv_sec);
        QFile f(path(QStringLiteral("out4") + rel));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), content(i));
    }
    // Files restored one at a time and from the pool leave no temporary file.
    for (const QString &line : tree)
        EXPECT_FALSE(line.contains(QLatin1String(".kvtmp-"))) << qPrintable(line);
}

// The stored form of file I of makeBackup, below "bk".
QString storedName(int I)
{
    static const char *const suffixes[] = {"", ".gz", ".gze", ".enc", ".zip", ""};
    return QStringLiteral("d%1/f%2.txt").arg(I % 3).arg(I) + QLatin1String(suffixes[I % 6]);
}

struct Meta {
    mode_t Mode = 0;
    uid_t Owner = 0;
};

Meta metaOf(const QString &Path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(Path).constData(), &st), 0) << qPrintable(Path);
    return {st.st_mode & 07777, st.st_uid};
}

bool hasXattr(const QString &Path, const char *Name)
{
    return ::getxattr(QFile::encodeName(Path).constData(), Name, nullptr, 0) >= 0;
}

// Owner, mode, access list and named streams come back only when the task asks for them;
// otherwise a file takes what its folder gives (here the umask 027) within its copy's mode and
// keeps only the read-only attribute, in every format and with any number of workers.
TEST_F(RestoreRunTest, PermissionsAndStreamsComeBackOnlyWhenAsked)
{
    makeBackup();
    const bool root = ::geteuid() == 0;
    // Stored copies of another user (the backup keeps the owner when it runs as root).
    for (QDirIterator it(path("bk"), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         root && it.hasNext();) {
        ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), 65534, 65534), 0);
    }
    // A plain copy and a ".enc" copy with a stream; a plain and a ".gz" copy with an access list.
    for (const int i : {0, 3})
        if (::setxattr(QFile::encodeName(path("bk/" + storedName(i))).constData(), "user.note", "n", 1, 0) != 0)
            GTEST_SKIP() << "no user extended attributes here";
    for (const int i : {6, 1})
        if (kvtest::runTool("setfacl", {"-m", "u:65534:r", path("bk/" + storedName(i))}).exitCode != 0)
            GTEST_SKIP() << "no access lists here";
    ::umask(027);
    const struct {
        bool Asked;
        int Workers;
    } rows[] = {{false, 1}, {false, 4}, {true, 1}, {true, 4}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "asked " << row.Asked << ", workers " << row.Workers);
        const QString out = path(QStringLiteral("out-%1-%2").arg(row.Asked).arg(row.Workers));
        (void)restore(out, row.Workers, [&](TRestoreTask &t) {
            t.CopyPermissions = row.Asked;
            t.CopyAltStreams = row.Asked;
        });
        for (int i = 0; i < 60; ++i) {
            const QString rel = QStringLiteral("d%1/f%2.txt").arg(i % 3).arg(i);
            SCOPED_TRACE(qPrintable(storedName(i)));
            const Meta stored = metaOf(path("bk/" + storedName(i)));
            const Meta restored = metaOf(out + u'/' + rel);
            const bool readOnly = !(stored.Mode & S_IWUSR);
            // Never readable by more than the copy.
            const mode_t limit = (stored.Mode & 0777) | 0600;
            EXPECT_EQ(restored.Mode, row.Asked ? stored.Mode : (readOnly ? 0440 : 0640) & limit);
            if (root) {
                EXPECT_EQ(restored.Owner, row.Asked ? 65534u : 0u);
            }
        }
        for (const int i : {0, 3})
            EXPECT_EQ(hasXattr(out + QStringLiteral("/d0/f%1.txt").arg(i), "user.note"), row.Asked) << i;
        for (const char *rel : {"/d0/f6.txt", "/d1/f1.txt"})
            EXPECT_EQ(hasXattr(out + QLatin1String(rel), "system.posix_acl_access"), row.Asked) << rel;
        // Folders: as stored, or as the umask makes them.
        EXPECT_EQ(metaOf(out + QStringLiteral("/d1")).Mode, row.Asked ? metaOf(path("bk/d1")).Mode : 0750);
        if (root) {
            EXPECT_EQ(metaOf(out + QStringLiteral("/d1")).Owner, row.Asked ? 65534u : 0u);
        }
    }
}

// The options the target's file system cannot keep are named once each in the log, before the
// files; where it keeps them, nothing is said.
TEST_F(RestoreRunTest, TheTargetsFileSystemNamesWhatItCannotKeep)
{
    makeBackup();
    const QString perms = QStringLiteral("  *** The file system at the destination does not support file permissions!");
    const QString streams = QStringLiteral("  *** The file system at the destination does not support extended attributes!");
    const QString links = QStringLiteral("  *** The file system at the destination does not support creating of symbolic links!");
    struct Case {
        const char *name;
        std::optional<kvtest::FolderMount::Kind> kind;
        bool asked;
        QStringList expected;
    };
    const Case cases[] = {
        {"disk", std::nullopt, true, {}},
        {"ramfs", kvtest::FolderMount::Ramfs, true, {streams}},
        {"ramfs-unasked", kvtest::FolderMount::Ramfs, false, {}},
        {"fatlike", kvtest::FolderMount::FatLike, true, {perms, streams, links}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = path(QLatin1String(c.name));
        std::optional<kvtest::FolderMount> mount;
        if (c.kind) {
            mount.emplace(*c.kind, out);
            if (!mount->mounted()) {
                if (kvtest::peersRequired())
                    ADD_FAILURE() << mount->why().toStdString();
                continue;
            }
        }
        const Result r = restore(out + QStringLiteral("/target"), 1, [&](TRestoreTask &t) {
            t.CopyPermissions = t.CopyAltStreams = t.AllowJunctions = c.asked;
        });
        QStringList said;
        for (const QString &line : r.Log)
            if (line.contains(QLatin1String("does not support")))
                said << line;
        EXPECT_EQ(said, c.expected) << qPrintable(r.Log.join(u'\n'));
        if (!c.expected.isEmpty()) {
            const qsizetype first = r.Log.indexOf(c.expected.front());
            const qsizetype from = r.Log.indexOf(QRegularExpression(QStringLiteral("^  From: ")));
            EXPECT_LT(from, first) << "after the head of the log";
        }
    }
}

// A backup on a network share is read with the task's account: the share is mounted with it (the
// password answered at gio's prompt, never on a command line) and unmounted after the run; a
// wrong or missing password ends the run with "not found" and nothing mounted.
TEST_F(RestoreRunTest, ABackupOnAShareIsReadWithTheTasksAccount)
{
    const struct {
        const char *Password;
        TExitCode Code;
        QStringList Calls;
    } rows[] = {
        {"secret", TExitCode::Success, kvtest::BackupOnShare::connectedAndDisconnected()},
        {"wrong", TExitCode::SourceNotFound,
         {"ARGS:mount smb://alice@nas/backup", "STDIN:user=alice domain= password=wrong"}},
        // A quiet run has nobody to ask for the missing password: no mount is tried.
        {"", TExitCode::SourceNotFound, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Password);
        kvtest::BackupOnShare share;
        for (int i = 0; i < 5; ++i)
            writeFile(share.contents() + QStringLiteral("/daily/d/f%1.txt").arg(i), content(i), 0644, 1600000000);
        const QString out = path(QStringLiteral("out-%1").arg(QLatin1String(row.Password)));
        const Result r = restore(out, 1, [&](TRestoreTask &t) {
            t.Source = QStringLiteral("//nas/backup/daily");
            t.UserName = QStringLiteral("alice");
            t.UserPwd = row.Password;
        });
        EXPECT_EQ(r.Code, row.Code) << qPrintable(r.Log.join('\n'));
        EXPECT_EQ(share.calls(), row.Calls);
        share.expectPasswordOffCommandLines();
        EXPECT_TRUE(share.unmounted());
        EXPECT_EQ(QDir(out + QStringLiteral("/d")).entryList(QDir::Files).size(), row.Code == TExitCode::Success ? 5 : 0);
    }
}

// A backup in one archive restored with four workers, whose entries are extracted on the pool,
// gives the files, log and counters of a restore with one worker: plain, AES, split, encrypted
// names, a damaged entry (only that one fails, with the same message) and a wrong password.
TEST_F(RestoreRunTest, ArchiveEntriesOnThePoolGiveWhatOneWorkerGives)
{
    const mode_t modes[] = {0644, 0600, 0755, 0444};
    for (int i = 0; i < 90; ++i)
        writeFile(path(QStringLiteral("src/d%1/f%2.txt").arg(i % 3).arg(i)), content(i).repeated(1 + i % 40),
                  modes[i % 4], 1600000000 + i * 1000);
    writeFile(path("src/d1/empty"), {}, 0644, 1600000000);
    const struct {
        const char *name;
        QByteArray password;  // of the archive
        int keyMode;
        qint64 segment;
        bool encryptNames;
        QByteArray taskPassword;
        int errors;  // of either run
        int done;
    } rows[] = {
        {"plain", "", 0, 0, false, Password, 0, 91},
        {"aes-256", Password, 3, 0, false, Password, 0, 91},
        {"split aes-128", Password, 1, 48 * 1024, false, Password, 0, 91},
        {"encrypted names", Password, 2, 0, true, Password, 0, 91},
        {"damaged", Password, 3, 0, false, Password, 1, 91},
        // Found on the first encrypted entry: one line, nothing written.
        {"wrong password", Password, 3, 0, false, "not-it", 1, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        makeArchive(row.password, row.keyMode, row.segment, row.encryptNames);
        if (QLatin1String(row.name) == QLatin1String("damaged")) {
            // A byte in the data of d2/f50.txt flipped: its authentication fails.
            TZipRead probe(path("bk.zip"), Password, 3);
            probe.ReadDirectory();
            const auto &entries = probe.Directory();
            const auto e = std::find_if(entries.begin(), entries.end(), [](const TZipEntry &x) { return x.Name == "d2/f50.txt"; });
            ASSERT_NE(e, entries.end());
            QFile zip(path("bk.zip"));
            ASSERT_TRUE(zip.open(QIODevice::ReadWrite));
            QByteArray bytes = zip.readAll();
            bytes[e->Header.Offset + 30 + e->Header.FName.size() + e->Header.CSize / 2] ^= 0x20;
            ASSERT_TRUE(zip.seek(0));
            ASSERT_EQ(zip.write(bytes), bytes.size());
        }
        const auto archive = [&row](TRestoreTask &t) {
            t.Source = t.Source + QStringLiteral(".zip");
            t.RestoreMode = 2;
            t.Password = row.taskPassword;
        };
        QDir(path("out1")).removeRecursively();
        QDir(path("out4")).removeRecursively();
        const Result one = restore(path("out1"), 1, archive);
        const Result four = restore(path("out4"), 4, archive);
        EXPECT_EQ(one.Errors, row.errors) << qPrintable(one.Log.join('\n'));
        EXPECT_EQ(one.Done, row.done);
        expectSameRun(four, one);
        const QStringList tree = describeTree(path("out1"));
        EXPECT_EQ(describeTree(path("out4")), tree);
        if (row.errors == 0) {
            EXPECT_EQ(tree.filter(QStringLiteral(" data ")).size(), 91) << qPrintable(tree.join('\n'));
        }
        for (const QString &line : tree)
            EXPECT_FALSE(line.contains(QLatin1String(".kvtmp-"))) << qPrintable(line);
    }
}

// An archive that holds one name twice (appended to by another tool) ends with its later entry,
// with four workers as with one: the later entry's job may not finish before the earlier one.
TEST_F(RestoreRunTest, AnArchiveWithANameTwiceEndsWithTheLaterEntry)
{
    writeFile(path("src/a.txt"), "a", 0644, 1600000000);
    makeArchive({}, 0, 0, false);
    QProcess py;
    py.start(kvtest::python3(),
             {QStringLiteral("-c"),
              QStringLiteral("import os, sys, warnings, zipfile\n"
                             "warnings.simplefilter('ignore')\n"
                             "with zipfile.ZipFile(sys.argv[1], 'a') as z:\n"
                             "    for i in range(6):\n"
                             "        z.writestr('dup.txt', os.urandom(6 << 20), zipfile.ZIP_STORED)\n"
                             "        z.writestr('dup.txt', b'later %d' % i)\n"),
              path("bk.zip")});
    ASSERT_TRUE(kvtest::waitForEnd(py, 60000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().constData();
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        const QString out = path(QStringLiteral("dup%1").arg(workers));
        const Result r = restore(out, workers, [](TRestoreTask &t) {
            t.Source = t.Source + QStringLiteral(".zip");
            t.RestoreMode = 2;
        });
        EXPECT_EQ(r.Errors, 0) << qPrintable(r.Log.join('\n'));
        QFile f(out + QStringLiteral("/dup.txt"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "later 5");
    }
}

// Archives per folder from two runs under other names hold two versions of one file: a quiet
// restore ends with the newer one, whichever archive the listing meets last.
TEST_F(RestoreRunTest, PerFolderArchivesWithTwoVersionsEndWithTheNewer)
{
    const struct {
        const char *newer, *older;
    } rows[] = {{"KV-Zip-A.zip", "KV-Zip-B.zip"}, {"KV-Zip-B.zip", "KV-Zip-A.zip"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.newer);
        QDir(path("sets")).removeRecursively();
        QDir().mkpath(path("sets/sub"));
        QProcess py;
        py.start(kvtest::python3(),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, zipfile\n"
                                 "for name, year, text in ((sys.argv[2], 2025, b'NEW'), (sys.argv[3], 2024, b'OLD')):\n"
                                 "    for where in ('', '/sub'):\n"
                                 "        with zipfile.ZipFile(sys.argv[1] + where + '/' + name, 'w') as z:\n"
                                 "            z.writestr(zipfile.ZipInfo('v.txt', (year, 5, 6, 7, 8, 10)), text)\n"),
                  path("sets"), QString::fromLatin1(row.newer), QString::fromLatin1(row.older)});
        ASSERT_TRUE(kvtest::waitForEnd(py, 60000));
        ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().constData();
        const QString out = path("two");
        QDir(out).removeRecursively();
        const Result r = restore(out, 1, [this](TRestoreTask &t) {
            t.Source = path("sets/KV-Zip-*.zip");
            t.RestoreMode = 1;
        });
        EXPECT_EQ(r.Errors, 0) << qPrintable(r.Log.join('\n'));
        EXPECT_EQ(kvtest::readFile(out + "/v.txt"), "NEW");
        EXPECT_EQ(kvtest::readFile(out + "/sub/v.txt"), "NEW");
    }
}

TEST_F(RestoreRunTest, ALinkAtATargetIsReplacedNeverWrittenThrough)
{
    writeFile(path("bk/plain.txt"), "plain contents", 0644, 1600000000);
    writeFile(path("src/packed.txt"), "plain contents", 0644, 1600000000);
    storeCopy(path("src/packed.txt"), path("bk/packed.txt.gz"), coCompress, nullptr);
    writeFile(path("outside/victim"), "keep me", 0644, 1600000000);
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        const QString out = path(QStringLiteral("out%1").arg(workers));
        ASSERT_TRUE(QDir().mkpath(out));
        ASSERT_TRUE(QFile::link(path("outside/victim"), out + QStringLiteral("/plain.txt")));
        ASSERT_TRUE(QFile::link(path("outside/victim"), out + QStringLiteral("/packed.txt")));
        // A link where a folder of the restore belongs is not entered either.
        ASSERT_TRUE(QDir().mkpath(path("bk/sub")));
        writeFile(path("bk/sub/deep.txt"), "deep", 0644, 1600000000);
        ASSERT_TRUE(QFile::link(path("outside"), out + QStringLiteral("/sub")));
        const Result r = restore(out, workers);
        EXPECT_EQ(r.Code, TExitCode::RunErrors) << qPrintable(r.Log.join('\n'));
        // The folder behind the link and its file fail.
        EXPECT_EQ(r.Errors, 2);
        QFile victim(path("outside/victim"));
        ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
        EXPECT_EQ(victim.readAll(), "keep me");
        EXPECT_FALSE(QFileInfo::exists(path("outside/deep.txt")));
        for (const char *name : {"/plain.txt", "/packed.txt"}) {
            const QFileInfo target(out + QLatin1String(name));
            EXPECT_FALSE(target.isSymLink()) << name;
            QFile f(target.filePath());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), "plain contents");
        }
    }
}

// A cancelled restore with four workers, of separate files and of one archive: every target
// holds its old content or its complete new one, and exactly the files the log names as restored
// are new.
TEST_F(RestoreRunTest, ACancelledRunLeavesEveryTargetOldOrComplete)
{
    constexpr int Files = 1500;
    const auto data = [](int I) { return QByteArray::number(I).repeated(300); };
    const auto name = [](int I) { return QStringLiteral("f%1").arg(I, 4, 10, QChar(u'0')); };
    for (int i = 0; i < Files; ++i) {
        writeFile(path("bk/" + name(i)), data(i), 0644, 1600000000);
        writeFile(path("src/" + name(i)), data(i), 0644, 1600000000);
    }
    makeArchive(Password, 3, 0, false);
    setWorkers(4);
    for (const bool archive : {false, true}) {
        SCOPED_TRACE(archive);
        for (int i = 0; i < Files; ++i)
            writeFile(path("out/" + name(i)), "old", 0644, 1500000000);
        TRestoreTask t = task(path("out"));
        if (archive) {
            t.Source = path("bk.zip");
            t.RestoreMode = 2;
            t.Password = Password;
        }
        TScriptedRunUi ui;
        TRunControl control;
        TRestoreRun run(t, ui, control, iaQuiet);
        int restored = 0;
        run.Log = [&](const QString &ALine) {
            if (ALine.contains(QLatin1String("Restored:")) && ++restored == 10)
                control.Cancel(false);
        };
        EXPECT_EQ(run.Execute(), TExitCode::Aborted);
        EXPECT_EQ(run.Done(), restored);
        // Exactly what the log names as restored is there: the jobs queued on the pool stop.
        expectOldOrComplete(Files, restored, name, data);
    }
}

// A target another run holds (a backup or restore into the same folder) is refused before anything
// is written; a free target loses the temporary files killed runs left in the folders written.
TEST_F(RestoreRunTest, TheTargetIsLockedAndCleanedOfLeftovers)
{
    writeFile(path("bk/f.txt"), "f", 0644, 1600000000);
    writeFile(path("bk/sub/g.txt"), "g", 0644, 1600000000);
    const QStringList leftovers{"out/.f.txt.kvtmp-abc123", "out/sub/.g.txt.kvtmp-zz9zz9"};
    for (const QString &file : leftovers)
        writeFile(path(file), "partial", 0644, 1500000000);
    writeFile(path("out/.user.kvtmp-1"), "the user's", 0644, 1500000000);
    const TRestoreTask t = task(path("out"));
    {
        sys::FolderLock other;
        ASSERT_EQ(other.tryLock(path("out")), sys::FolderLock::Result::Locked);
        TScriptedRunUi ui;
        TRunControl control;
        TRestoreRun held(t, ui, control, iaQuiet);
        EXPECT_EQ(held.Execute(), TExitCode::DestNotFound);
        EXPECT_EQ(held.StatusText(), QStringLiteral("The destination \"%1\" is in use by another run").arg(path("out")));
        EXPECT_EQ(held.Restored(), 0);
        EXPECT_FALSE(QFile::exists(path("out/f.txt")));
        for (const QString &file : leftovers)
            EXPECT_TRUE(QFile::exists(path(file))) << qPrintable(file);
    }
    TScriptedRunUi ui;
    TRunControl control;
    TRestoreRun free(t, ui, control, iaQuiet);
    EXPECT_EQ(free.Execute(), TExitCode::Success) << qPrintable(free.StatusText());
    EXPECT_EQ(free.Restored(), 2);
    EXPECT_EQ(free.RestoredBytes(), 2);
    for (const QString &file : leftovers)
        EXPECT_FALSE(QFile::exists(path(file))) << qPrintable(file);
    EXPECT_TRUE(QFile::exists(path("out/.user.kvtmp-1")));
    EXPECT_EQ(QFile(path("out/sub/g.txt")).size(), 1);
}

TEST_F(RestoreRunTest, APauseHoldsTheFilesOnThePool)
{
    // Files of many buffers, so that a pause finds jobs in the middle of their data.
    for (int i = 0; i < 40; ++i)
        writeFile(path(QStringLiteral("bk/f%1").arg(i)), content(i).repeated(2000), 0644, 1600000000);
    ChangeProgramEnvironment([](TProgramEnvironment &e) { e.ProgramSettings.CopySettings.BufferSize = 65536; });
    int done = 0;
    const Paused p = runWithPause(task(path("out")), done);
    EXPECT_EQ(p.Code, TExitCode::Success);
    ChangeProgramEnvironment([](TProgramEnvironment &e) { e.ProgramSettings.CopySettings.BufferSize = 4194304; });
    EXPECT_EQ(done, 40);
    // Only a job already past its last buffer may finish while paused, one per worker at most;
    // the queued ones and those in the middle of their data wait.
    EXPECT_LE(p.WhilePaused - p.AtPause, 4) << p.AtPause << " " << p.WhilePaused;
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files).size(), 40);
}

// A restore that fails on a wrong password is headed as failed, and its report names the task, or
// the backup of a task never saved.
TEST_F(RestoreRunTest, AFailedRunIsHeadedAsFailedAndNamesItsTask)
{
    for (int i = 0; i < 3; ++i)
        writeFile(path(QStringLiteral("src/f%1.txt").arg(i)), content(i), 0644, 1600000000);
    makeArchive(Password, 1, 0, false);
    for (const QString &taskFile : {QString(), path("named.rsj")}) {
        SCOPED_TRACE(taskFile.toStdString());
        TRestoreTask t = task(path("out"));
        t.Source = path("bk.zip");
        t.RestoreMode = 2;
        t.Password = "not the password";
        TScriptedRunUi ui;
        TRunControl control;
        QString report;
        const TExitCode code = StartRestoreTask(t, taskFile, iaQuiet, ui, control,
                                                [&report](const QString &AText) { report = AText; }, {}, nullptr);
        EXPECT_NE(code, TExitCode::Success);
        const QStringList status = ui.Calls().filter(QStringLiteral("Status: "));
        ASSERT_EQ(status.size(), 1) << qPrintable(ui.Calls().join('\n'));
        EXPECT_TRUE(status[0].contains(QStringLiteral("| Restore failed |"))) << qPrintable(status[0]);
        EXPECT_TRUE(report.startsWith(taskFile.isEmpty() ? QStringLiteral("Restore from \"%1\" ended").arg(path("bk.zip"))
                                                         : QStringLiteral("Restore task \"%1\" ended").arg(taskFile)))
            << qPrintable(report);
    }
}

// ---- Synchronising and clearing ----


// A target that overlaps the backup is refused for a synchronisation and for a restore that
// clears it, also when a link hides the overlap (naming the backup, the target, or a folder
// above it): the run ends as for the overlap by name, and the backup stays as it was.
TEST_F(RestoreRunTest, ALinkNeverHidesThatTheTargetOverlapsTheBackup)
{
    const struct {
        const char *name;
        const char *backup, *source, *dest;
        const char *link, *linkTo;
    } rows[] = {
        {"the backup in the target, named by a link", "t/target/bk", "t/bklink", "t/target", "t/bklink", "t/target/bk"},
        {"the target, named by a link, holds the backup", "t/target/bk", "t/target/bk", "t/tlink", "t/tlink", "t/target"},
        {"the target below a link to the backup", "t/bk", "t/bk", "t/blink/restored", "t/blink", "t/bk"},
        {"the target a link to a backup folder", "t/bk", "t/bk", "t/sublink", "t/sublink", "t/bk/sub"},
    };
    for (const auto &row : rows)
        for (const bool clear : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (clear ? ", cleared" : ", synchronised"));
            ASSERT_TRUE(QDir(path("t")).removeRecursively());
            writeFile(path(row.backup) + QStringLiteral("/a.txt"), "a", 0644, 1600000000);
            writeFile(path(row.backup) + QStringLiteral("/sub/b.txt"), "b", 0644, 1600000000);
            ASSERT_TRUE(QFile::link(path(row.linkTo), path(row.link)));
            const QStringList before = describeTree(path(row.backup));
            const Result r = restore(path(row.dest), 1, [&](TRestoreTask &t) {
                t.Source = path(row.source);
                t.SyncMode = !clear;
                t.ClearDest = clear;
            });
            EXPECT_EQ(r.Code, TExitCode::InvalidTask) << qPrintable(r.Log.join('\n'));
            EXPECT_EQ(r.Status, QStringLiteral("The destination \"%1\" cannot be synchronized or cleared: overlaps the backup")
                                    .arg(path(row.dest)));
            EXPECT_EQ(r.Done, 0);
            EXPECT_EQ(describeTree(path(row.backup)), before);
        }
}

// However the target changes while the run goes on (here it becomes a link to the folder that
// holds the backup once the files are restored), the synchronisation deletes nothing inside the
// backup.
TEST_F(RestoreRunTest, TheSynchronisationNeverDeletesInsideTheBackup)
{
    writeFile(path("x/bk/a.txt"), "a", 0644, 1600000000);
    writeFile(path("x/bk/sub/b.txt"), "b", 0644, 1600000000);
    writeFile(path("out/extra.txt"), "extra", 0644, 1600000000);
    const QStringList before = describeTree(path("x/bk"));
    setWorkers(1);
    TRestoreTask t = task(path("out"));
    t.Source = path("x/bk");
    t.SyncMode = true;
    TScriptedRunUi ui;
    TRunControl control;
    TRestoreRun run(t, ui, control, iaQuiet);
    run.Log = [&](const QString &ALine) {
        if (!ALine.contains(QLatin1String("Synchronize: ")))
            return;
        ASSERT_TRUE(QDir().rename(path("out"), path("out.restored")));
        ASSERT_TRUE(QFile::link(path("x"), path("out")));
    };
    EXPECT_EQ(run.Execute(), TExitCode::Success) << qPrintable(run.StatusText());
    EXPECT_EQ(run.Deleted(), 0);
    EXPECT_EQ(describeTree(path("x/bk")), before);
    EXPECT_EQ(kvtest::relativeFilesBelow(path("out.restored")), (QStringList{"a.txt", "extra.txt", "sub/b.txt"}));
}

// The synchronisation deletes only files the task's filter takes: what it leaves out was never
// the restore's business, whether the filter includes or excludes.
TEST_F(RestoreRunTest, TheSynchronisationKeepsWhatTheFilterLeavesOut)
{
    writeFile(path("bk/a.txt"), "a", 0644, 1600000000);
    writeFile(path("bk/sub/b.txt"), "b", 0644, 1600000000);
    const struct {
        TFilterMode mode;
        const char *filter;
    } rows[] = {{fmInclude, "*.txt"}, {fmExclude, "*.bin"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.filter);
        ASSERT_TRUE(QDir(path("out")).removeRecursively());
        for (const char *file : {"out/user.bin", "out/user.txt", "out/sub/user.bin", "out/sub/old.txt"})
            writeFile(path(file), "the user's", 0644, 1600000000);
        const Result r = restore(path("out"), 1, [&](TRestoreTask &t) {
            t.SyncMode = true;
            t.FilterMode = row.mode;
            t.Filter = QString::fromLatin1(row.filter);
        });
        EXPECT_EQ(r.Code, TExitCode::Success) << qPrintable(r.Log.join('\n'));
        EXPECT_EQ(r.Deleted, 2);
        EXPECT_EQ(kvtest::relativeFilesBelow(path("out")), (QStringList{"a.txt", "sub/b.txt", "sub/user.bin", "user.bin"}));
    }
}

// The confirmations a prompting run asks for, answered by script: the restore list (always Yes)
// and the synchronisation's list of deletions (Answer), each recorded with what it showed.
class ScriptedConfirmation : public TFileConfirmation
{
public:
    explicit ScriptedConfirmation(bool AAnswer) : m_answer(AAnswer) { SetProgramConfirmation(this); }
    ~ScriptedConfirmation() override { SetProgramConfirmation(nullptr); }

    bool ShowConfirmFiles(const TConfirmRequest &ARequest, TFileTransferList &AFileList) override
    {
        Modes << ARequest.CMode;
        if (ARequest.CMode != cmCleanupFiles)
            return true;
        // What the list shows before the answer: every file of it is still there.
        for (int i = 0; i < AFileList.Count(); ++i)
            if (AFileList.FileType(i) == ftFile) {
                Shown << AFileList.FileTransferInfo(i).FSource;
                EXPECT_TRUE(QFileInfo::exists(AFileList.FileTransferInfo(i).FSource));
            }
        Shown.sort();
        Count = ARequest.Anzahl;
        return m_answer;
    }

    QList<int> Modes;
    QStringList Shown;
    int Count = 0;

private:
    bool m_answer;
};

// "Synchronize" in a run that may ask: every file the synchronisation would delete is listed in
// cleanup mode before anything goes, also when nothing is to be restored; only Yes deletes, No
// deletes nothing and the end says so. A run that does not ask deletes and logs each deletion.
TEST_F(RestoreRunTest, TheSynchronisationDeletesOnlyWhatTheUserConfirmedInItsList)
{
    const struct {
        const char *what;
        bool somethingToRestore;
        TInteraction mode;
        bool answer;
    } rows[] = {
        {"restore and delete, Yes", true, iaPrompt, true},
        {"restore and delete, No", true, iaPrompt, false},
        {"nothing to restore, Yes", false, iaPrompt, true},
        {"nothing to restore, No", false, iaPrompt, false},
        {"quiet", true, iaQuiet, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(QDir(path("bk")).removeRecursively() || !QDir(path("bk")).exists());
        ASSERT_TRUE(QDir(path("out")).removeRecursively() || !QDir(path("out")).exists());
        writeFile(path("bk/a.txt"), "a", 0644, 1600000000);
        writeFile(path("bk/sub/b.txt"), "b", 0644, 1600000000);
        if (!row.somethingToRestore) {
            writeFile(path("out/a.txt"), "a", 0644, 1600000000);
            writeFile(path("out/sub/b.txt"), "b", 0644, 1600000000);
        }
        const QStringList extra{path("out/new.txt"), path("out/sub/deeper/left.txt"), path("out/sub/old.txt")};
        for (const QString &file : extra)
            writeFile(file, "the user's", 0644, 1600000000);
        setWorkers(1);
        TRestoreTask t = task(path("out"));
        t.SyncMode = true;
        t.Overwrite = 2;
        ScriptedConfirmation confirmation(row.answer);
        TScriptedRunUi ui;
        TRunControl control;
        TRestoreRun run(t, ui, control, row.mode);
        QStringList log;
        run.Log = [&log](const QString &ALine) { log << ALine; };
        EXPECT_EQ(run.Execute(), TExitCode::Success) << qPrintable(log.join('\n'));
        EXPECT_EQ(kvtest::readFile(path("out/a.txt")), QByteArray("a"));
        EXPECT_EQ(kvtest::readFile(path("out/sub/b.txt")), QByteArray("b"));
        const bool deletes = row.mode != iaPrompt || row.answer;
        if (row.mode == iaPrompt) {
            EXPECT_EQ(confirmation.Modes.back(), int(cmCleanupFiles));
            EXPECT_EQ(confirmation.Modes.size(), row.somethingToRestore ? 2 : 1);
            EXPECT_EQ(confirmation.Shown, extra);
            EXPECT_EQ(confirmation.Count, extra.size());
        } else {
            EXPECT_TRUE(confirmation.Modes.isEmpty());
        }
        EXPECT_EQ(run.Deleted(), deletes ? int(extra.size()) : 0);
        for (const QString &file : extra) {
            EXPECT_EQ(QFileInfo::exists(file), !deletes) << qPrintable(file);
            EXPECT_EQ(log.contains(QStringLiteral("      File was deleted: \"%1\"").arg(file)), deletes) << qPrintable(file);
        }
        EXPECT_EQ(run.StatusText(), deletes ? QStringLiteral("OK") : QStringLiteral("Synchronization canceled by user: no files deleted"));
    }
}

// ---- Files that only look like copies ----

// Source packed by the gzip program, its name stored in the header or not.
void gzipFile(const QString &Source, const QString &Dest, bool WithName)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Dest).path()));
    QProcess gzip;
    gzip.setStandardOutputFile(Dest);
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c"), WithName ? QStringLiteral("-N") : QStringLiteral("-n"), Source});
    ASSERT_TRUE(kvtest::waitForEnd(gzip, 30000));
    ASSERT_EQ(gzip.exitCode(), 0);
}

// Only the backup's own copies are unpacked or decrypted. Gzip files of the user's (with or
// without a name in their header) and a plain file named ".enc" come back as they were, under
// their own names, beside copies the backup packed and encrypted; with or without a password,
// and a synchronisation keeps them.
TEST_F(RestoreRunTest, FilesThatOnlyLookLikeCopiesComeBackAsTheyWere)
{
    writeFile(path("inner.txt"), "inner text", 0644, 1600000000);
    gzipFile(path("inner.txt"), path("bk/real.gz"), true);
    gzipFile(path("inner.txt"), path("bk/log.txt.gz"), true);
    gzipFile(path("inner.txt"), path("bk/nameless.gz"), false);
    writeFile(path("bk/notes.enc"), "not encrypted", 0644, 1600000000);
    writeFile(path("src/packed.txt"), "packed", 0644, 1600000000);
    storeCopy(path("src/packed.txt"), path("bk/packed.txt.gz"), coCompress, nullptr);
    QStringList stored;
    for (const char *name : {"log.txt.gz", "nameless.gz", "real.gz"})
        stored << QString::fromLatin1(kvtest::readFile(path("bk/") + QLatin1String(name)).toHex());
    const struct {
        const char *name;
        QByteArray password;
        bool sync;
    } rows[] = {
        {"no password", "", false},
        {"a password and an encrypted copy", Password, false},
        {"synchronised", "", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString out = path(QStringLiteral("out-") + QString::fromLatin1(row.name).replace(u' ', u'-'));
        TEncryption crypt(Password, PwdKeyMode(QString::fromUtf8(Password)), 65536);
        if (!row.password.isEmpty()) {
            writeFile(path("src/secret.txt"), "secret", 0644, 1600000000);
            storeCopy(path("src/secret.txt"), path("bk/secret.txt.enc"), {}, &crypt);
        }
        if (row.sync)
            writeFile(out + QStringLiteral("/stray.txt"), "stray", 0644, 1600000000);
        const Result r = restore(out, 1, [&](TRestoreTask &t) {
            t.Password = row.password;
            t.SyncMode = row.sync;
        });
        QFile::remove(path("bk/secret.txt.enc"));
        EXPECT_EQ(r.Code, TExitCode::Success) << qPrintable(r.Status + '\n' + r.Log.join('\n'));
        EXPECT_EQ(r.Deleted, row.sync ? 1 : 0);
        QStringList expected{"log.txt.gz", "nameless.gz", "notes.enc", "packed.txt", "real.gz"};
        if (!row.password.isEmpty())
            expected << QStringLiteral("secret.txt");
        EXPECT_EQ(kvtest::relativeFilesBelow(out), expected);
        EXPECT_EQ((QStringList{QString::fromLatin1(kvtest::readFile(out + "/log.txt.gz").toHex()),
                               QString::fromLatin1(kvtest::readFile(out + "/nameless.gz").toHex()),
                               QString::fromLatin1(kvtest::readFile(out + "/real.gz").toHex())}),
                  stored);
        EXPECT_EQ(kvtest::readFile(out + "/notes.enc"), "not encrypted");
        EXPECT_EQ(kvtest::readFile(out + "/packed.txt"), "packed");
        if (!row.password.isEmpty())
            EXPECT_EQ(kvtest::readFile(out + "/secret.txt"), "secret");
    }
}

// ---- Names and folders ----

// Files by the bytes of their names (any name, also one that is no valid UTF-8).
void writeNative(const QString &Path, const QByteArray &Data)
{
    const QByteArray native = encodeFileName(Path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << native.constData();
    ASSERT_EQ(::write(fd, Data.constData(), size_t(Data.size())), Data.size());
    ::close(fd);
}

QByteArray readNative(const QString &Path)
{
    const int fd = ::open(encodeFileName(Path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    QByteArray data(4096, '\0');
    const ssize_t n = ::read(fd, data.data(), size_t(data.size()));
    ::close(fd);
    return data.left(n < 0 ? 0 : int(n));
}

// Names that are no valid UTF-8 come back byte for byte: plain files, files in such folders and
// packed copies; and the overwrite rule looks at the existing file of that very name.
TEST_F(RestoreRunTest, NamesThatAreNoValidUtf8ComeBackByteForByte)
{
    const QString cafe = decodeFileName(QByteArray("caf\xe9.txt"));
    const QString folder = decodeFileName(QByteArray("d\xe9p\xf4t"));
    const QString packed = decodeFileName(QByteArray("gz\xe9.txt"));
    ASSERT_TRUE(holdsEscapedBytes(cafe));
    ASSERT_TRUE(QDir().mkpath(path("bk")));
    ASSERT_TRUE(QDir().mkpath(path("src")));
    ASSERT_EQ(::mkdir(encodeFileName(path("bk/") + folder).constData(), 0755), 0);
    writeNative(path("bk/") + cafe, "latin");
    writeNative(path("bk/") + folder + QStringLiteral("/x.txt"), "in the folder");
    writeNative(path("src/") + packed, "packed");
    storeCopy(path("src/") + packed, path("bk/") + packed + QStringLiteral(".gz"), coCompress, nullptr);

    const Result r = restore(path("out"), 1);
    EXPECT_EQ(r.Code, TExitCode::Success) << qPrintable(r.Status + '\n' + r.Log.join('\n'));
    EXPECT_EQ(readNative(path("out/") + cafe), "latin");
    EXPECT_EQ(readNative(path("out/") + folder + QStringLiteral("/x.txt")), "in the folder");
    EXPECT_EQ(readNative(path("out/") + packed), "packed");

    // Kept by "overwrite no files": the run looks at these files, not at others of a similar name.
    writeNative(path("out/") + cafe, "mine");
    writeNative(path("out/") + packed, "mine too");
    const Result again = restore(path("out"), 1, [](TRestoreTask &t) { t.Overwrite = 2; });
    EXPECT_EQ(again.Code, TExitCode::Success) << qPrintable(again.Status);
    EXPECT_EQ(readNative(path("out/") + cafe), "mine");
    EXPECT_EQ(readNative(path("out/") + packed), "mine too");
}

qint64 mtimeOf(const QString &Path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(Path).constData(), &st), 0) << qPrintable(Path);
    return st.st_mtim.tv_sec;
}

void setMtime(const QString &Path, qint64 Time)
{
    const timespec times[2] = {{Time, 0}, {Time, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Folders get the times of their backup folders once their files are in, the target folder and
// empty folders too.
TEST_F(RestoreRunTest, FoldersGetTheTimesOfTheirBackupFolders)
{
    writeFile(path("bk/sub/deep/f.txt"), "f", 0644, 1600000000);
    writeFile(path("bk/sub/g.txt"), "g", 0644, 1600000000);
    ASSERT_TRUE(QDir().mkpath(path("bk/empty")));
    const struct {
        const char *rel;
        qint64 time;
    } folders[] = {{"/sub/deep", 1683356889}, {"/sub", 1650000000}, {"/empty", 1640000000}, {"", 1630000000}};
    for (const auto &f : folders)
        setMtime(path("bk") + QLatin1String(f.rel), f.time);
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        const QString out = path(QStringLiteral("out%1").arg(workers));
        const Result r = restore(out, workers);
        EXPECT_EQ(r.Code, TExitCode::Success) << qPrintable(r.Log.join('\n'));
        for (const auto &f : folders)
            EXPECT_EQ(mtimeOf(out + QLatin1String(f.rel)), f.time) << f.rel;
    }
}

// Marks a folder immutable for its lifetime: not even root may change its times then.
class ImmutableFolder
{
public:
    explicit ImmutableFolder(const QString &Path) : m_path(QFile::encodeName(Path)) { m_set = setFlag(true); }
    ~ImmutableFolder()
    {
        if (m_set)
            (void)setFlag(false);
    }
    [[nodiscard]] bool set() const { return m_set; }

private:
    bool setFlag(bool On) const
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = On ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }
    QByteArray m_path;
    bool m_set = false;
};

// A folder whose times cannot be set is named in the log with the system's reason; the run counts
// no error for it, its files are there.
TEST_F(RestoreRunTest, AFolderWhoseTimesCannotBeSetIsNamedInTheLog)
{
    ASSERT_TRUE(QDir().mkpath(path("bk/empty")));
    writeFile(path("bk/a.txt"), "a", 0644, 1600000000);
    setMtime(path("bk/empty"), 1640000000);
    ASSERT_TRUE(QDir().mkpath(path("out/empty")));
    const ImmutableFolder immutable(path("out/empty"));
    if (!immutable.set())
        GTEST_SKIP() << "this file system cannot make a folder immutable";
    const Result r = restore(path("out"), 1);
    EXPECT_EQ(r.Code, TExitCode::Success) << qPrintable(r.Log.join('\n'));
    EXPECT_EQ(r.Errors, 0);
    EXPECT_EQ(r.Log.filter(QStringLiteral("  *** Error setting timestamps of \"<dest>/empty\" (")).size(), 1)
        << qPrintable(r.Log.join('\n'));
    EXPECT_EQ(kvtest::readFile(path("out/a.txt")), "a");
}

// ---- From an FTP server ----

class RestoreFtpTest : public RestoreRunTest
{
protected:
    void TearDown() override
    {
        RestoreRunTest::TearDown();
        m_server.stop();
    }

    bool startServer(kvtest::FtpTestServer::Kind AKind, kvtest::FtpTestServer::Tls ATls, int AMaxPerAddress)
    {
        kvtest::FtpTestServer::Options o;
        o.kind = AKind;
        o.tls = ATls;
        o.maxPerAddress = AMaxPerAddress;
        return m_server.start(o);
    }

    QString serverBackup() const { return m_server.root() + QStringLiteral("/bk"); }

    // The backup "bk" (on the server: copied there): sixty files in three folders in every format the backup writes,
    // a damaged copy, and a plain file and a packed copy that both restore to "twice.txt".
    void makeServerBackup(const QString &ABackup)
    {
        TEncryption crypt(Password, PwdKeyMode(QString::fromUtf8(Password)), 65536);
        for (int i = 0; i < 60; ++i) {
            const QString rel = QStringLiteral("d%1/f%2.txt").arg(i % 3).arg(i);
            const QString plain = path(QStringLiteral("src/") + rel);
            writeFile(plain, content(i), 0644, 1600000000 + i * 1000);
            const QString stored = ABackup + u'/' + rel;
            QDir().mkpath(QFileInfo(stored).path());
            switch (i % 5) {
            case 1: storeCopy(plain, stored + QStringLiteral(".gz"), coCompress, nullptr); break;
            case 2: storeCopy(plain, stored + QStringLiteral(".gze"), coCompress, &crypt); break;
            case 3: storeCopy(plain, stored + QStringLiteral(".enc"), {}, &crypt); break;
            case 4: storeCopy(plain, stored + QStringLiteral(".zip"), coZipCompress | coCompress, nullptr); break;
            default: writeFile(stored, content(i), 0644, 1600000000 + i * 1000); break;
            }
        }
        storeCopy(path("src/d1/f1.txt"), ABackup + QStringLiteral("/d1/broken.txt.gz"), coCompress, nullptr);
        QFile broken(ABackup + QStringLiteral("/d1/broken.txt.gz"));
        ASSERT_TRUE(broken.open(QIODevice::ReadWrite));
        QByteArray data = broken.readAll();
        data[data.size() - 8] = char(data[data.size() - 8] ^ 0x5A);
        ASSERT_TRUE(broken.seek(0));
        ASSERT_EQ(broken.write(data), data.size());
        broken.close();
        writeFile(ABackup + QStringLiteral("/twice.txt"), "the plain one", 0644, 1600000000);
        writeFile(path("src/twice.txt"), "the packed one", 0644, 1600000500);
        storeCopy(path("src/twice.txt"), ABackup + QStringLiteral("/twice.txt.gz"), coCompress, nullptr);
    }

    // The server's account (vsftpd's is not root) reads every file.
    void serverReads() const
    {
        ASSERT_EQ(kvtest::runTool(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), serverBackup()}).exitCode, 0);
    }

    TRestoreTask ftpTask(const QString &Dest) const
    {
        TRestoreTask t = task(Dest);
        t.Source.clear();
        t.FtpBackup = true;
        t.Ftp = kvtest::ftpParams(m_server, m_tls ? 2 : 0);
        t.Ftp.Passive = true;
        t.Ftp.ForceUtf8 = true;
        t.Ftp.Directory = m_server.loginDir() == QLatin1String("/") ? QStringLiteral("/bk") : serverBackup();
        t.UnCompress = 3;
        t.Password = Password;
        return t;
    }

    Result restoreFtp(const QString &Dest, int Workers)
    {
        setWorkers(Workers);
        const TRestoreTask t = ftpTask(Dest);
        TScriptedRunUi ui;
        TRunControl control;
        TRestoreRun run(t, ui, control, iaQuiet);
        Result r;
        run.Log = [&r, &Dest](const QString &ALine) { r.Log << QString(ALine).replace(Dest, QStringLiteral("<dest>")); };
        r.Code = run.Execute();
        r.Done = run.Done();
        r.Errors = run.Errors();
        return r;
    }

    int logins() const { return int(m_server.commandLog().count("\nPASS ") + m_server.commandLog().startsWith("PASS ")); }

    kvtest::FtpTestServer m_server;
    bool m_tls = false;
};

// Plain, ".gz", ".gze", ".enc" and zip copies from each server, with four workers: the files, the
// log and the counters of one worker; a server that grants two connections per address still
// serves every file.
TEST_F(RestoreFtpTest, FourWorkersRestoreWhatOneWorkerRestores)
{
    using Server = kvtest::FtpTestServer;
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
    makeServerBackup(path("bk"));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        m_server.stop();
        if (!startServer(row.kind, row.tls, row.maxPerAddress))
            KV_SKIP_WITHOUT_PEER(m_server.why().toStdString());
        m_tls = row.tls != Server::Tls::None;
        QDir(serverBackup()).removeRecursively();
        ASSERT_EQ(kvtest::runTool(QStringLiteral("cp"), {QStringLiteral("-a"), path("bk"), serverBackup()}).exitCode, 0);
        serverReads();
        const QString out1 = path(QStringLiteral("out1-%1").arg(int(&row - rows)));
        const QString out4 = path(QStringLiteral("out4-%1").arg(int(&row - rows)));
        const int loginsBefore = logins();
        const Result one = restoreFtp(out1, 1);
        const int loginsOfOne = logins() - loginsBefore;
        const Result four = restoreFtp(out4, 4);

        EXPECT_EQ(one.Code, TExitCode::RunErrors);
        EXPECT_EQ(one.Errors, 1) << qPrintable(one.Log.join('\n'));
        EXPECT_EQ(one.Done, 63);
        EXPECT_EQ(four.Code, one.Code);
        EXPECT_EQ(four.Done, one.Done);
        EXPECT_EQ(four.Errors, one.Errors);
        EXPECT_EQ(four.Log, one.Log);
        const QStringList tree = describeTree(out1);
        EXPECT_EQ(describeTree(out4), tree);
        for (int i = 0; i < 60; ++i) {
            QFile f(out4 + QStringLiteral("/d%1/f%2.txt").arg(i % 3).arg(i));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << i;
            EXPECT_EQ(f.readAll(), content(i)) << i;
        }
        // Both copies of "twice.txt" are restored, one after the other as in the listing.
        EXPECT_EQ(four.Log.count(QStringLiteral("      Restored: <dest>/twice.txt")), 2);
        if (row.kind == Server::Kind::Pyftpdlib) {
            EXPECT_EQ(loginsOfOne, 1);
            // Connections of their own: four beside the run's, or as many as the server grants
            // (the refused one never logs in).
            EXPECT_EQ(logins() - loginsBefore - loginsOfOne, row.maxPerAddress == 2 ? 2 : 5);
        }
    }
}

// Only the backup's own copies on a server are unpacked or decrypted, as from a local backup: a
// gzip file of the user's (its header naming another file) and a plain file named ".enc" come
// back as they were under their own names, beside a packed and an encrypted copy; without a
// password and without encrypted copies nothing asks for one. "Overwrite no files" looks at the
// file of the name each one comes back under.
TEST_F(RestoreFtpTest, FilesThatOnlyLookLikeCopiesComeBackAsTheyWere)
{
    using Server = kvtest::FtpTestServer;
    const struct {
        const char *what;
        Server::Kind kind;
        Server::Tls tls;
        int workers;
        bool encryptedCopy;
        bool keepExisting;
    } rows[] = {
        {"pyftpdlib, one connection", Server::Kind::Pyftpdlib, Server::Tls::None, 1, true, false},
        {"pyftpdlib, four connections", Server::Kind::Pyftpdlib, Server::Tls::None, 4, true, false},
        {"pyftpdlib, no password and no encrypted copy", Server::Kind::Pyftpdlib, Server::Tls::None, 4, false, false},
        {"pyftpdlib, overwrite no files", Server::Kind::Pyftpdlib, Server::Tls::None, 4, true, true},
        {"vsftpd with TLS, four connections", Server::Kind::Vsftpd, Server::Tls::Explicit, 4, true, false},
    };
    writeFile(path("inner.txt"), "inner text", 0644, 1600000000);
    gzipFile(path("inner.txt"), path("bk/notes.gz"), true);
    writeFile(path("bk/data.enc"), "not encrypted", 0644, 1600000000);
    writeFile(path("src/packed.txt"), QByteArray("packed ").repeated(500), 0644, 1600000000);
    storeCopy(path("src/packed.txt"), path("bk/packed.txt.gz"), coCompress, nullptr);
    writeFile(path("src/secret.txt"), "secret", 0644, 1600000000);
    TEncryption crypt(Password, PwdKeyMode(QString::fromUtf8(Password)), 65536);
    storeCopy(path("src/secret.txt"), path("secret.txt.enc"), {}, &crypt);
    const QByteArray userGzip = kvtest::readFile(path("bk/notes.gz"));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        m_server.stop();
        if (!startServer(row.kind, row.tls, 0))
            KV_SKIP_WITHOUT_PEER(m_server.why().toStdString());
        m_tls = row.tls != Server::Tls::None;
        QDir(serverBackup()).removeRecursively();
        ASSERT_EQ(kvtest::runTool(QStringLiteral("cp"), {QStringLiteral("-a"), path("bk"), serverBackup()}).exitCode, 0);
        if (row.encryptedCopy)
            ASSERT_TRUE(QFile::copy(path("secret.txt.enc"), serverBackup() + QStringLiteral("/secret.txt.enc")));
        serverReads();
        const QString out = path(QStringLiteral("out-%1").arg(int(&row - rows)));
        setWorkers(row.workers);
        TRestoreTask t = ftpTask(out);
        if (!row.encryptedCopy)
            t.Password.clear();
        if (row.keepExisting) {
            // Only the names the files come back under are there already.
            writeFile(out + QStringLiteral("/notes.gz"), "mine", 0644, 1600000000);
            writeFile(out + QStringLiteral("/data.enc"), "mine too", 0644, 1600000000);
            t.Overwrite = 2;
        }
        TScriptedRunUi ui;
        TRunControl control;
        TRestoreRun run(t, ui, control, iaQuiet);
        QStringList log;
        run.Log = [&log](const QString &ALine) { log << ALine; };
        EXPECT_EQ(run.Execute(), TExitCode::Success) << qPrintable(log.join('\n'));
        QStringList expected{"data.enc", "notes.gz", "packed.txt"};
        if (row.encryptedCopy)
            expected << QStringLiteral("secret.txt");
        EXPECT_EQ(kvtest::relativeFilesBelow(out), expected);
        EXPECT_EQ(run.Done(), expected.size() - (row.keepExisting ? 2 : 0));
        EXPECT_EQ(kvtest::readFile(out + "/notes.gz").toHex(), row.keepExisting ? QByteArray("mine").toHex() : userGzip.toHex());
        EXPECT_EQ(kvtest::readFile(out + "/data.enc"), row.keepExisting ? "mine too" : "not encrypted");
        EXPECT_EQ(kvtest::readFile(out + "/packed.txt"), QByteArray("packed ").repeated(500));
        if (row.encryptedCopy)
            EXPECT_EQ(kvtest::readFile(out + "/secret.txt"), "secret");
    }
}

// A backup into one archive on the server (and one archive per folder) restores what was backed up:
// the archives come down to a temporary folder and are read there.
TEST_F(RestoreFtpTest, ArchivesOnTheServerRestoreTheirFiles)
{
    if (!startServer(kvtest::FtpTestServer::Kind::Pyftpdlib, kvtest::FtpTestServer::Tls::None, 0))
        KV_SKIP_WITHOUT_PEER(m_server.why().toStdString());
    for (int i = 0; i < 12; ++i)
        writeFile(path(QStringLiteral("src/d%1/f%2.txt").arg(i % 3).arg(i)), content(i), 0644, 1600000000 + i * 1000);
    makeArchive({}, 0, 0, false);
    ASSERT_TRUE(QDir().mkpath(serverBackup()));
    ASSERT_TRUE(QFile::copy(path("bk.zip"), serverBackup() + QStringLiteral("/bk.zip")));
    TRestoreTask t = ftpTask(path("out"));
    t.RestoreMode = 2;
    t.Password.clear();
    TScriptedRunUi ui;
    TRunControl control;
    TRestoreRun run(t, ui, control, iaQuiet);
    QStringList log;
    run.Log = [&log](const QString &ALine) { log << ALine; };
    EXPECT_EQ(run.Execute(), TExitCode::Success) << qPrintable(log.join('\n'));
    EXPECT_EQ(run.Done(), 12);
    expectLikeSource(path("out"));
}

// A cancel with four workers: every target is its old file or the whole new one, exactly those
// the log names are new, and no temporary file stays.
TEST_F(RestoreFtpTest, ACancelLeavesEveryTargetOldOrComplete)
{
    if (!startServer(kvtest::FtpTestServer::Kind::Pyftpdlib, kvtest::FtpTestServer::Tls::None, 0))
        KV_SKIP_WITHOUT_PEER(m_server.why().toStdString());
    constexpr int Files = 300;
    const auto data = [](int I) { return QByteArray::number(I).repeated(3000); };
    const auto name = [](int I) { return QStringLiteral("f%1").arg(I, 3, 10, QChar(u'0')); };
    for (int i = 0; i < Files; ++i) {
        writeFile(serverBackup() + u'/' + name(i), data(i), 0644, 1600000000);
        writeFile(path("out/" + name(i)), "old", 0644, 1500000000);
    }
    setWorkers(4);
    const TRestoreTask t = ftpTask(path("out"));
    TScriptedRunUi ui;
    TRunControl control;
    TRestoreRun run(t, ui, control, iaQuiet);
    int restored = 0;
    QStringList log;
    run.Log = [&](const QString &ALine) {
        log << ALine;
        if (ALine.contains(QLatin1String("Restored:")) && ++restored == 10)
            control.Cancel(false);
    };
    EXPECT_EQ(run.Execute(), TExitCode::Aborted);
    EXPECT_EQ(run.Done(), restored) << qPrintable(log.join('\n'));
    EXPECT_EQ(run.Errors(), 0);
    expectOldOrComplete(Files, restored, name, data);
}

// A pause with four workers holds the downloads on the pool: none takes its name while paused
// but those already past their gate, one per worker at most.
TEST_F(RestoreFtpTest, APauseHoldsTheDownloadsOnThePool)
{
    if (!startServer(kvtest::FtpTestServer::Kind::Pyftpdlib, kvtest::FtpTestServer::Tls::None, 0))
        KV_SKIP_WITHOUT_PEER(m_server.why().toStdString());
    for (int i = 0; i < 40; ++i)
        writeFile(serverBackup() + QStringLiteral("/f%1").arg(i), content(i).repeated(200), 0644, 1600000000);
    int done = 0;
    const Paused p = runWithPause(ftpTask(path("out")), done);
    EXPECT_EQ(p.Code, TExitCode::Success);
    EXPECT_EQ(done, 40);
    EXPECT_LE(p.WhilePaused - p.AtPause, 4) << p.AtPause << " " << p.WhilePaused;
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files).size(), 40);
}

// Each folder of "src" in an archive of its own, "<folder>/<folder>.zip" below ABackup (entries
// without folders), as a backup of one archive per folder stores them.
void makeFolderArchives(const QString &ASrc, const QString &ABackup, const QByteArray &APassword)
{
    for (const QString &dir : QDir(ASrc).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ASSERT_TRUE(QDir().mkpath(ABackup + u'/' + dir));
        TZipWrite zip(ABackup + u'/' + dir + u'/' + dir + QStringLiteral(".zip"), ASrc + u'/' + dir, 0, APassword,
                      APassword.isEmpty() ? 0 : 3, 0);
        for (const QString &file : QDir(ASrc + u'/' + dir).entryList(QDir::Files, QDir::Name))
            zip.AddFile(ASrc + u'/' + dir + u'/' + file, file, true);
        zip.WriteDirectory();
    }
}

// The temporary files a backup leaves while it writes (or when it was killed) are no files of
// the backup: neither a file's (".name.kvtmp-XXXXXX", an upload's "name.kvtmp") nor an
// archive's, from a local folder or a server, in separate files or one archive per folder.
TEST_F(RestoreFtpTest, TheTemporaryNamesOfABackupAreNeverRestored)
{
    if (!startServer(kvtest::FtpTestServer::Kind::Pyftpdlib, kvtest::FtpTestServer::Tls::None, 0))
        KV_SKIP_WITHOUT_PEER(m_server.why().toStdString());
    for (int i = 0; i < 6; ++i)
        writeFile(path(QStringLiteral("src/d%1/f%2.txt").arg(i % 2).arg(i)), content(i), 0644, 1600000000 + i * 1000);
    const struct {
        const char *what;
        bool ftp;
        int restoreMode;
    } rows[] = {
        {"separate files, local", false, 0},
        {"separate files, FTP", true, 0},
        {"archive per folder, local", false, 1},
        {"archive per folder, FTP", true, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const int n = int(&row - rows);
        const QString backup = row.ftp ? serverBackup() : path(QStringLiteral("bk%1").arg(n));
        QDir(backup).removeRecursively();
        if (row.restoreMode == 0) {
            ASSERT_EQ(kvtest::runTool(QStringLiteral("cp"), {QStringLiteral("-a"), path("src"), backup}).exitCode, 0);
            writeFile(backup + QStringLiteral("/d0/.f0.txt.kvtmp-abc123"), "half written", 0644, 1600000000);
            writeFile(backup + QStringLiteral("/.new.txt.kvtmp-Zz9Zz9"), "half written", 0644, 1600000000);
        } else {
            makeFolderArchives(path("src"), backup, {});
            // An archive being written beside the finished one: its beginning only.
            const QByteArray whole = kvtest::readFile(backup + QStringLiteral("/d1/d1.zip"));
            writeFile(backup + QStringLiteral("/d1/.d1.kvtmp-abc123.zip"), whole.left(whole.size() / 2), 0644, 1700000000);
        }
        if (row.ftp) {
            writeFile(backup + QStringLiteral("/d1/f1.txt.kvtmp"), "half uploaded", 0644, 1600000000);
            writeFile(backup + QStringLiteral("/d0/d0.zip.kvtmp"), "half uploaded", 0644, 1600000000);
        }
        const QString out = path(QStringLiteral("out%1").arg(n));
        TRestoreTask t = row.ftp ? ftpTask(out) : task(out);
        if (!row.ftp)
            t.Source = row.restoreMode == 0 ? backup : backup + QStringLiteral("/*.zip");
        t.RestoreMode = row.restoreMode;
        t.Password.clear();
        TScriptedRunUi ui;
        TRunControl control;
        TRestoreRun run(t, ui, control, iaQuiet);
        QStringList log;
        run.Log = [&log](const QString &ALine) { log << ALine; };
        EXPECT_EQ(run.Execute(), TExitCode::Success) << qPrintable(log.join('\n'));
        EXPECT_EQ(run.Done(), 6) << qPrintable(log.join('\n'));
        expectLikeSource(out);
    }
}

// A backup of zip archives restored as separate files would bring back the archives, not their
// files: refused before anything is written, locally and from a server. A backup of one-file zip
// copies is one of separate files and restores.
TEST_F(RestoreFtpTest, ArchivesRestoredAsSeparateFilesAreRefused)
{
    if (!startServer(kvtest::FtpTestServer::Kind::Pyftpdlib, kvtest::FtpTestServer::Tls::None, 0))
        KV_SKIP_WITHOUT_PEER(m_server.why().toStdString());
    for (int i = 0; i < 4; ++i)
        writeFile(path(QStringLiteral("src/f%1.txt").arg(i)), content(i), 0644, 1600000000 + i * 1000);
    makeArchive(Password, 3, 0, false);
    const struct {
        const char *what;
        bool ftp;
        bool copies; // one-file zip copies, else one archive of every file
    } rows[] = {
        {"one archive, local", false, false},
        {"one archive, FTP", true, false},
        {"zip copies, local", false, true},
        {"zip copies, FTP", true, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const int n = int(&row - rows);
        const QString backup = row.ftp ? serverBackup() : path(QStringLiteral("bk%1").arg(n));
        QDir(backup).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(backup));
        if (row.copies) {
            for (int i = 0; i < 4; ++i)
                storeCopy(path(QStringLiteral("src/f%1.txt").arg(i)), backup + QStringLiteral("/f%1.txt.zip").arg(i),
                          coZipCompress | coCompress, nullptr);
        } else {
            ASSERT_TRUE(QFile::copy(path("bk.zip"), backup + QStringLiteral("/KV-Zip-2024-05-01.zip")));
            writeFile(backup + QStringLiteral("/$TimeStamp.kvu"), "", 0644, 1600000000);
        }
        const QString out = path(QStringLiteral("out%1").arg(n));
        TRestoreTask t = row.ftp ? ftpTask(out) : task(out);
        if (!row.ftp)
            t.Source = backup;
        t.UnCompress = row.copies ? 3 : 1;
        TScriptedRunUi ui;
        TRunControl control;
        TRestoreRun run(t, ui, control, iaQuiet);
        QStringList log;
        run.Log = [&log](const QString &ALine) { log << ALine; };
        const TExitCode code = run.Execute();
        if (row.copies) {
            EXPECT_EQ(code, TExitCode::Success) << qPrintable(log.join('\n'));
            expectLikeSource(out);
            continue;
        }
        EXPECT_EQ(code, TExitCode::InvalidTask) << qPrintable(log.join('\n'));
        EXPECT_EQ(run.StatusText(), ArchivesNotFilesText(row.ftp ? GetFtpUrl(t.Ftp) : backup));
        EXPECT_EQ(run.Restored(), 0);
        EXPECT_TRUE(!QDir(out).exists() || QDir(out).isEmpty()) << qPrintable(QDir(out).entryList().join(','));
    }
}

// A wrong password for the archives of an FTP backup names the archive on the server, whole,
// never the temporary copy it was read from.
TEST_F(RestoreFtpTest, AWrongPasswordNamesTheArchiveOnTheServer)
{
    if (!startServer(kvtest::FtpTestServer::Kind::Pyftpdlib, kvtest::FtpTestServer::Tls::None, 0))
        KV_SKIP_WITHOUT_PEER(m_server.why().toStdString());
    for (int i = 0; i < 4; ++i)
        writeFile(path(QStringLiteral("src/d%1/f%2.txt").arg(i % 2).arg(i)), content(i), 0644, 1600000000 + i * 1000);
    makeArchive(Password, 3, 0, false);
    const struct {
        const char *what;
        int restoreMode;
        const char *archive; // below the backup folder on the server
    } rows[] = {
        {"one archive", 2, "KV-Zip-2024-05-01.zip"},
        {"archive per folder", 1, "d0/d0.zip"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QDir(serverBackup()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(serverBackup()));
        if (row.restoreMode == 2)
            ASSERT_TRUE(QFile::copy(path("bk.zip"), serverBackup() + u'/' + QLatin1String(row.archive)));
        else
            makeFolderArchives(path("src"), serverBackup(), Password);
        const QString out = path(QStringLiteral("out%1").arg(int(&row - rows)));
        TRestoreTask t = ftpTask(out);
        t.RestoreMode = row.restoreMode;
        t.Password = "wrong";
        TScriptedRunUi ui;
        TRunControl control;
        TRestoreRun run(t, ui, control, iaQuiet);
        QStringList log;
        run.Log = [&log](const QString &ALine) { log << ALine; };
        EXPECT_EQ(run.Execute(), TExitCode::RunErrors);
        const QString expected = QStringLiteral("Wrong password for the encrypted backup: \"%1/%2\" - Enter the password "
                                                "under \"Password\" and start again")
                                     .arg(GetFtpUrl(t.Ftp), QLatin1String(row.archive));
        EXPECT_EQ(run.StatusText(), expected);
        EXPECT_EQ(log.filter(QStringLiteral("Wrong password")), QStringList{QStringLiteral("  *** ") + expected});
        EXPECT_TRUE(log.filter(QStringLiteral("kelvex-restore-")).isEmpty()) << qPrintable(log.join('\n'));
        EXPECT_EQ(run.Restored(), 0);
    }
}

} // namespace
