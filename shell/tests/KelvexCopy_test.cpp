// The real kelvex program in a private home: what a run does to each copy and to the task's
// record of its last backup, seen from outside (permissions of the copies, links, a replacement
// whose rename fails, a full disk, "since last backup" after a run with errors).
#include "shell/tests/KelvexTestSupport.h"

#include "backup/task/ExtensionList.h"

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class KelvexCopyTest : public kvtest::KelvexHome
{
protected:
    QStringList forcedRun(const QString &task) const
    {
        return iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), task};
    }

    // The text of the newest run log.
    QString lastLog() const
    {
        const QStringList logs = QDir(path("logs")).entryList({"*.log"}, QDir::Files, QDir::Time);
        return logs.isEmpty() ? QString() : text(path("logs/" + logs.front()));
    }

    static quint32 modeOf(const QString &file)
    {
        struct stat st {};
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? quint32(st.st_mode & 07777) : 0xFFFFu;
    }
};

// A run with a file error must not become the task's last backup: the files it failed to copy
// were changed before it started, and "since last backup" would never select them again.
TEST_F(KelvexCopyTest, SinceLastBackupSelectsWhatARunWithErrorsMissed)
{
    sourceTree(path("src"));
    const QString job = backupTask("since.buj", {path("src")}, path("dest"), [](kv::BackupTask &t) {
        t.SourceDirs.front()->TmPeriod.Mode = kv::tmUpdate;
    });
    // A link where the copy of "sub" needs its folder: the folder and its files fail.
    QDir().mkpath(path("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(path("dest")));
    ASSERT_TRUE(QFile::link(path("elsewhere"), path("dest/sub")));
    const Run failed = run(forcedRun(job));
    EXPECT_EQ(failed.exitCode, 4) << qPrintable(failed.err + lastLog());
    EXPECT_FALSE(text(job).contains("LastBackup=2")) << qPrintable(text(job));

    QFile::remove(path("dest/sub"));
    const Run next = run(forcedRun(job));
    EXPECT_EQ(next.exitCode, 0) << qPrintable(next.err + lastLog());
    EXPECT_EQ(treeDifference(path("src"), path("dest")), "");
    EXPECT_TRUE(text(job).contains("LastBackup=2")) << qPrintable(text(job));
}

// The new copy takes the old copy's place in one rename: when that rename fails, the old copy
// is still there under its name (the new one goes under the "-dup" name), never neither.
TEST_F(KelvexCopyTest, AFailedReplacementKeepsTheOldCopyUnderItsName)
{
    if (!kvtest::havePeer("strace"))
        KV_SKIP_WITHOUT_PEER("strace fails the renames onto the copy");
    kvtest::writeFile(path("src/a.txt"), "old version\n");
    setFileTimes(path("src"), "2024-01-01 12:00");
    const QString job = backupTask("replace.buj", {path("src")}, path("dest"));
    ASSERT_EQ(run(forcedRun(job)).exitCode, 0) << qPrintable(lastLog());
    ASSERT_EQ(kvtest::readFile(path("dest/a.txt")), "old version\n");

    kvtest::writeFile(path("src/a.txt"), "new version\n");
    setFileTimes(path("src"), "2024-02-01 12:00");
    // Every rename of the run fails, among them the one of the new copy onto the old one.
    const QString copy = path("dest/a.txt");
    const Run result = run(QStringList{"-f", "-qq", "-o", "/dev/null", "-e",
                                       "trace=rename,renameat,renameat2", "-e",
                                       "inject=rename,renameat,renameat2:error=EIO", KV_KELVEX_PATH}
                               + forcedRun(job),
                           QStringLiteral("strace"));
    EXPECT_EQ(result.exitCode, 4) << qPrintable(result.err + lastLog());
    EXPECT_EQ(kvtest::readFile(copy), "old version\n");
    // Neither the new copy nor a temporary file stays behind.
    EXPECT_EQ(files(path("dest")), QStringList{"a.txt"});
    EXPECT_TRUE(lastLog().contains("Copying to replacement file: " + path("dest/a-dup.txt"))) << qPrintable(lastLog());

    // The next run puts the new version in place.
    EXPECT_EQ(run(forcedRun(job)).exitCode, 0) << qPrintable(lastLog());
    EXPECT_EQ(kvtest::readFile(copy), "new version\n");
    EXPECT_EQ(files(path("dest")), QStringList{"a.txt"});
}

// A copy is readable by no one who may not read its source: a private file stays private in the
// backup (checked as an unprivileged user, who may read the other copies).
TEST_F(KelvexCopyTest, CopiesAreNoMoreOpenThanTheirSources)
{
    kvtest::writeFile(path("src/private.txt"), "mine alone\n");
    kvtest::writeFile(path("src/shared.txt"), "for all\n");
    kvtest::writeFile(path("src/sub/group.txt"), "for the group\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path("src/private.txt")).constData(), 0600), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path("src/shared.txt")).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path("src/sub/group.txt")).constData(), 0640), 0);
    const QString job = backupTask("private.buj", {path("src")}, path("dest"));
    const Run result = run(forcedRun(job));
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err + lastLog());
    EXPECT_EQ(modeOf(path("dest/private.txt")) & 077, 0u) << std::oct << modeOf(path("dest/private.txt"));
    EXPECT_EQ(modeOf(path("dest/sub/group.txt")) & 027, 0u) << std::oct << modeOf(path("dest/sub/group.txt"));
    EXPECT_EQ(modeOf(path("dest/shared.txt")) & 0444, 0444u) << std::oct << modeOf(path("dest/shared.txt"));

    // An unprivileged user (the folders on the way are open to everyone) reads the shared copy
    // and not the private one.
    if (::geteuid() != 0 || !kvtest::havePeer("runuser"))
        KV_SKIP_WITHOUT_PEER("reading as another user needs root and runuser");
    for (const QString &dir : {m_home.path(), path("dest")})
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
    const auto readAsNobody = [](const QString &file) {
        return kvtest::runTool("runuser", {"-u", "nobody", "--", "cat", file}).exitCode;
    };
    EXPECT_EQ(readAsNobody(path("dest/shared.txt")), 0);
    EXPECT_NE(readAsNobody(path("dest/private.txt")), 0);
}

// A link to a file outside the source folder is not followed (a run as root would copy a
// root-only file into the backup); one inside is copied as its target; a folder link that is
// not followed is named in the log.
TEST_F(KelvexCopyTest, LinksLeadingOutOfTheSourceAreNotFollowed)
{
    kvtest::writeFile(path("outside/secret.txt"), "not part of the backup\n");
    kvtest::writeFile(path("src/a.txt"), "inside\n");
    QDir().mkpath(path("src/sub"));
    ASSERT_TRUE(QFile::link(path("outside/secret.txt"), path("src/secret-link")));
    ASSERT_TRUE(QFile::link("../a.txt", path("src/sub/inner-link")));
    ASSERT_TRUE(QFile::link(path("outside"), path("src/folder-link")));
    const QString job = backupTask("links.buj", {path("src")}, path("dest"));
    const Run result = run(forcedRun(job));
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + lastLog());
    EXPECT_FALSE(QFileInfo::exists(path("dest/secret-link")));
    EXPECT_FALSE(QFileInfo::exists(path("dest/folder-link/secret.txt")));
    EXPECT_EQ(kvtest::readFile(path("dest/sub/inner-link")), "inside\n");
    const QString log = lastLog();
    EXPECT_TRUE(log.contains("Symbolic link: \"" + path("src/secret-link") + "\" => \"" + path("outside/secret.txt")
                             + "\" - ignored"))
        << qPrintable(log);
    EXPECT_TRUE(log.contains("Symbolic link: \"" + path("src/folder-link") + "\" => \"" + path("outside") + "\" - ignored"))
        << qPrintable(log);

    // A task that follows links copies the target.
    const QString follow = backupTask("follow.buj", {path("src")}, path("dest2"), [](kv::BackupTask &t) {
        t.Settings.IgnoreJunctions = false;
        t.Settings.UseJunctions = true;
    });
    EXPECT_EQ(run(forcedRun(follow)).exitCode, 0) << qPrintable(lastLog());
    EXPECT_EQ(kvtest::readFile(path("dest2/secret-link")), "not part of the backup\n") << qPrintable(lastLog());
}

// A small file system, mounted for the test (root only), removed again whatever happens.
class SmallFileSystem
{
public:
    SmallFileSystem(const QString &dir, const QString &size) : m_dir(dir)
    {
        QDir().mkpath(dir);
        m_mounted = kvtest::runTool("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", dir}).exitCode == 0;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            (void)kvtest::runTool("umount", {"-l", m_dir});
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;
    [[nodiscard]] bool mounted() const { return m_mounted; }

private:
    QString m_dir;
    bool m_mounted = false;
};

// A full disk ends a run in every layout with exit code 5 and the line that says so; encrypted
// copies, whose first write is a header, are no exception.
TEST_F(KelvexCopyTest, AFullDiskEndsTheRunInEveryCopyFormat)
{
    if (::geteuid() != 0)
        KV_SKIP_WITHOUT_PEER("mounting a small file system needs root");
    for (int i = 0; i < 12; ++i)
        kvtest::writeFile(path(QStringLiteral("src/f%1.bin").arg(i)), kvtest::randomBytes(40 * 1024, quint32(i)));
    const struct {
        const char *what;
        std::function<void(kv::BackupTask &)> change;
    } rows[] = {
        {"plain", {}},
        {"gzip", [](kv::BackupTask &t) { t.Settings.Compress = true; }},
        {"AES per file",
         [](kv::BackupTask &t) {
             t.Settings.EncryptMode = kv::emAes256;
             t.Settings.FixPassword = true;
             t.Settings.CryptPwd = "full-disk-pw-1";
         }},
        {"zip per file", [](kv::BackupTask &t) { t.Settings.CompressAsZip = true; }},
        {"archive", [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmOneZip; }},
        {"archives per folder", [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmZipSubdirs; }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = QString::fromLatin1(row.what).section(' ', 0, 0);
        const QString dest = path("full-" + name);
        SmallFileSystem fs(dest, "256k");
        ASSERT_TRUE(fs.mounted());
        // The disk is full before the first copy: every copy meets it at its first write.
        (void)kvtest::runTool("dd", {"if=/dev/zero", "of=" + dest + "/filler", "bs=4k"});
        const QString job = backupTask("full-" + name + ".buj", {path("src")}, dest, row.change);
        const Run result = run(forcedRun(job));
        const QString log = lastLog();
        EXPECT_EQ(result.exitCode, 5) << qPrintable(result.err + log);
        EXPECT_TRUE(log.contains("Canceled because of full destination volume")) << qPrintable(log);
    }
}

// A source entry that changes its type (a file becomes a folder, a folder a file): the next run
// backs it up, its old copy of the other type moves aside under a name of its own, with or
// without security copies (whose names stay the file's), and the log says where; the run after
// that finds everything current.
TEST_F(KelvexCopyTest, ASourceThatChangesItsTypeIsBackedUpOnTheNextRun)
{
    const struct {
        const char *what;
        bool wasFolder;
        bool bakFiles;
        bool emptyDirs;
    } rows[] = {
        {"file becomes folder", false, false, false},
        {"file becomes folder, security copies", false, true, false},
        {"file becomes folder, folders made for their first file", false, false, true},
        {"folder becomes file", true, false, false},
        {"folder becomes file, security copies", true, true, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString id = QString::number(&row - rows);
        const QString src = path("src-" + id);
        const QString dest = path("dest-" + id);
        kvtest::writeFile(src + "/keep.txt", "keep\n");
        if (row.wasFolder)
            kvtest::writeFile(src + "/x/inner/old.txt", "old folder\n");
        else
            kvtest::writeFile(src + "/x", "old file\n");
        const QString job = backupTask("type-" + id + ".buj", {src}, dest, [&](kv::BackupTask &t) {
            t.Settings.BakFiles = row.bakFiles;
            t.Settings.BakSec.FileSuffix = "bak";
            t.Settings.EmptyDirs = row.emptyDirs;
        });
        const Run first = run(forcedRun(job));
        ASSERT_EQ(first.exitCode, 0) << qPrintable(first.err + lastLog());

        QDir(src + "/x").removeRecursively();
        QFile::remove(src + "/x");
        if (row.wasFolder)
            kvtest::writeFile(src + "/x", "new file\n");
        else
            kvtest::writeFile(src + "/x/inner/new.txt", "new folder\n");
        const Run changed = run(forcedRun(job));
        // The task's log holds all its runs: this run's part.
        const QString log = lastLog().section("==> Start:", -1);
        EXPECT_EQ(changed.exitCode, 0) << qPrintable(changed.err + log);
        const QStringList aside = QDir(dest).entryList({"x.replaced-*"}, QDir::AllEntries);
        ASSERT_EQ(aside.size(), 1) << qPrintable(files(dest).join(' '));
        const QString said = row.wasFolder ? "\"" + src + "/x\" is a file now: its copy as a folder \"" + dest + "/x\" was moved to \""
                                           : "\"" + src + "/x\" is a folder now: its copy as a file \"" + dest + "/x\" was moved to \"";
        EXPECT_TRUE(log.contains(said + dest + "/" + aside.front() + "\"")) << qPrintable(log);
        if (row.wasFolder)
            EXPECT_EQ(kvtest::readFile(dest + "/x"), "new file\n");
        else
            EXPECT_EQ(kvtest::readFile(dest + "/x/inner/new.txt"), "new folder\n");
        // The old copy, of the other type, under that name; the security copy's name is free.
        const QString kept = dest + "/" + aside.front() + (row.wasFolder ? "/inner/old.txt" : "");
        EXPECT_EQ(kvtest::readFile(kept), row.wasFolder ? "old folder\n" : "old file\n");
        EXPECT_FALSE(QFileInfo::exists(dest + "/x.bak")) << qPrintable(files(dest).join(' '));

        const Run again = run(forcedRun(job));
        EXPECT_EQ(again.exitCode, 0) << qPrintable(again.err + lastLog());
        EXPECT_FALSE(lastLog().section("==> Start:", -1).contains("was moved to")) << qPrintable(lastLog());
        EXPECT_EQ(treeDifference(src, dest, {"*.bak", "x.replaced-*"}), "");
    }
}

// Two source folders in one destination folder: a file of one and a folder of the same name of
// the other are no change of type. Neither copy replaces the other, run after run; the second
// is an error.
TEST_F(KelvexCopyTest, AFolderOfOneSourceNeverReplacesAFileOfAnotherOfTheSameName)
{
    kvtest::writeFile(path("src1/x"), "a file of the first source\n");
    kvtest::writeFile(path("src2/x/f.txt"), "a folder of the second source\n");
    const QString job = backupTask("shared.buj", {path("src1"), path("src2")}, path("dest"));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const Run result = run(forcedRun(job));
        EXPECT_EQ(result.exitCode, 4) << qPrintable(result.err + lastLog());
        EXPECT_EQ(kvtest::readFile(path("dest/x")), "a file of the first source\n");
        EXPECT_FALSE(lastLog().contains("was moved to")) << qPrintable(lastLog());
    }
}

} // namespace

namespace {

// The looks at files (the stat family) and the folder listings of a run, counted by strace.
struct LookCounts {
    long looks = 0;
    long listings = 0;
};

LookCounts countedLooks(const QString &summary)
{
    LookCounts counts;
    // "% time, seconds, usecs/call, calls, [errors], syscall".
    for (const QByteArray &line : kvtest::readFile(summary).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5)
            continue;
        const QByteArray &call = fields.back();
        if (call == "stat" || call == "lstat" || call == "fstat" || call == "newfstatat" || call == "statx")
            counts.looks += fields[3].toLong();
        else if (call == "getdents64")
            counts.listings += fields[3].toLong();
    }
    return counts;
}

} // namespace

// A first backup of a tree of many small folders looks at each file and folder a bounded number
// of times: a new folder is made without a look at every folder of its path, and the listing of
// a folder the run made (empty) is not read. Counted as the difference to a run over a source
// of one file, so that the program's start does not count.
TEST_F(KelvexCopyTest, ANewTreeOfSmallFoldersIsLookedAtABoundedNumberOfTimesAFile)
{
    if (!kvtest::havePeer("strace"))
        KV_SKIP_WITHOUT_PEER("strace counts the calls");
    // 40 chains of folders, 8 deep below a common top, one or two files in each folder.
    int files = 0;
    int folders = 0;
    for (int chain = 0; chain < 40; ++chain) {
        QString dir = path("src/top");
        for (int depth = 0; depth < 8; ++depth) {
            dir += QStringLiteral("/c%1d%2").arg(chain).arg(depth);
            ++folders;
            for (int i = 0; i < 1 + (depth + chain) % 2; ++i, ++files)
                kvtest::writeFile(dir + QStringLiteral("/f%1.txt").arg(i), "data");
        }
    }
    // The base: a source of one file (an empty source is refused as a fault).
    kvtest::writeFile(path("one/f.txt"), "data");
    const QString job = backupTask("deep.buj", {path("src")}, path("dest"));
    const QString idle = backupTask("one.buj", {path("one")}, path("dest-one"));
    const auto traced = [&](const QString &task, const QString &summary) {
        const Run result = run(QStringList{"-f", "-c", "-o", summary, KV_KELVEX_PATH} + forcedRun(task), "strace");
        EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + lastLog());
        return countedLooks(summary);
    };
    const LookCounts base = traced(idle, path("one.strace"));
    const LookCounts tree = traced(job, path("deep.strace"));
    EXPECT_EQ(treeDifference(path("src"), path("dest")), "");
    const double looks = double(tree.looks - base.looks) / (files - 1);
    // The tree's folders below the source folder: "top" and the chains.
    const double listings = double(tree.listings - base.listings) / (folders + 1);
    // Guards with room for the order in which copies complete (today about 17 looks a file and
    // 4.9 listings a folder); the aim of 10 looks a file is bench's deep-stat row. Each source
    // folder is listed for its subfolders and its files; a destination folder the run made is
    // listed again only when the completion of an earlier folder's copies asked about that one.
    EXPECT_LE(looks, 19.0) << tree.looks << " looks for " << files << " files";
    EXPECT_LE(listings, 5.5) << tree.listings << " listings for " << folders << " folders";
}
