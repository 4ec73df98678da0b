// The real kelvex program verifying backups that its own backup run made, in every layout:
// equal trees end with 0, a changed source byte or a flipped backup byte is found and named, a
// missing backup folder ends with 3, a task without backup location with 6.
#include "shell/tests/KelvexTestSupport.h"

#include "foundation/ini/IniFileUtils.h"
#include "restore/verify/VerifyTask.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

struct Layout {
    const char *what;
    std::function<void(kv::BackupTask &)> change;
    bool archive = false; // the backup is zip archives
};

const QByteArray KelvexVerifyPassword = "verify-pw-1";

const Layout Layouts[] = {
    {"plain", {}},
    {"gzip", [](kv::BackupTask &t) { t.Settings.Compress = true; }},
    {"gze",
     [](kv::BackupTask &t) {
         t.Settings.Compress = true;
         t.Settings.EncryptMode = kv::emAes256;
         t.Settings.FixPassword = true;
         t.Settings.CryptPwd = KelvexVerifyPassword;
     }},
    {"enc",
     [](kv::BackupTask &t) {
         t.Settings.EncryptMode = kv::emAes256;
         t.Settings.FixPassword = true;
         t.Settings.CryptPwd = KelvexVerifyPassword;
     }},
    {"zipcopy", [](kv::BackupTask &t) { t.Settings.CompressAsZip = true; }},
    {"folderzips", [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmZipSubdirs; }, true},
    {"onezip", [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmOneZip; }, true},
    {"aeszip",
     [](kv::BackupTask &t) {
         t.Settings.DestMode = kv::dmOneZip;
         t.Settings.EncryptMode = kv::emAes256;
         t.Settings.FixPassword = true;
         t.Settings.CryptPwd = KelvexVerifyPassword;
     },
     true},
};

class KelvexVerifyTest : public kvtest::KelvexHome
{
protected:
    QString src() const { return path("src"); }

    Run backup(const QString &task)
    {
        return run(iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), task});
    }

    // Backs up the source tree in Layout into "dest-<what>"; returns the verify task for it.
    QString backupIn(const Layout &layout)
    {
        const QString dest = path(QStringLiteral("dest-") + layout.what);
        const QString job = backupTask(QStringLiteral("b-%1.buj").arg(layout.what), {src()}, dest, [&](kv::BackupTask &t) {
            t.Settings.DestMode = kv::dmOneFolder;
            if (layout.change)
                layout.change(t);
        });
        const Run r = backup(job);
        EXPECT_EQ(r.exitCode, 0) << layout.what << qPrintable(r.err);
        return verifyTask(layout, dest);
    }

    // The verify task of a backup in Dest made by the layout, compared with the source folder.
    QString verifyTask(const Layout &layout, const QString &dest,
                       const std::function<void(kv::TVerifyTask &)> &change = {})
    {
        kv::TVerifyTask t;
        t.Origin = false;
        t.DestDir = src();
        t.ProtMode = 3;
        t.TaskLogName = logName(layout.what);
        t.DefPwd = KelvexVerifyPassword;
        const QStringList zips = archivesBelow(dest);
        if (!layout.archive) {
            t.VerifyMode = kv::vlSingle;
            t.Source = dest;
        } else if (QString(layout.what) == u"folderzips") {
            t.VerifyMode = kv::vlFolderZips;
            EXPECT_FALSE(zips.isEmpty());
            // The archive of the source's root folder; every folder below holds its own.
            QString top = zips.value(0);
            for (const QString &z : zips)
                if (z.count(u'/') < top.count(u'/'))
                    top = z;
            t.Source = top;
            t.ZipBase = dest;
            t.DestDir = src();
        } else {
            t.VerifyMode = kv::vlZip;
            EXPECT_EQ(zips.size(), 1);
            t.Source = zips.value(0);
            // The entries hold the whole path below the root of the source's drive.
            t.DestDir = QStringLiteral("/");
        }
        if (change)
            change(t);
        const QString file = path(QStringLiteral("tasks/v-%1.vfj").arg(layout.what));
        EXPECT_TRUE(t.WriteTaskFile(file));
        return file;
    }

    QString logName(const QString &what) const { return path("vlogs/" + what + ".log"); }

    static QStringList archivesBelow(const QString &root)
    {
        QStringList list;
        for (const QString &f : files(root))
            if (f.endsWith(".zip"))
                list << root + "/" + f;
        list.sort();
        return list;
    }

    Run verify(const QString &task)
    {
        QFile::remove(logName(QFileInfo(task).completeBaseName().mid(2)));
        return run(iniArgs() + QStringList{"-verify", "-prompt:quiet", task});
    }

    QString verifyLog(const QString &what) { return text(logName(what)); }

    // The error lines of a log, without the summary's heading.
    static QStringList errorLines(const QString &log)
    {
        QStringList lines;
        for (const QString &line : log.split('\n'))
            if (line.startsWith("  *** ") && !line.contains("Summary"))
                lines << line;
        return lines;
    }

    void makeSource()
    {
        sourceTree(src(), 3);
        kvtest::writeFile(src() + "/sub/data.bin", kvtest::randomBytes(200 * 1024, 7));
        setFileTimes(src());
    }
};

TEST_F(KelvexVerifyTest, EveryLayoutVerifiesAndFindsAChangedSourceByte)
{
    makeSource();
    for (const Layout &layout : Layouts) {
        SCOPED_TRACE(layout.what);
        const QString task = backupIn(layout);
        Run r = verify(task);
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err + verifyLog(layout.what));
        EXPECT_TRUE(verifyLog(layout.what).contains("Status: OK")) << qPrintable(verifyLog(layout.what));
    }
    // One byte of one source file changed: every layout names that file.
    QByteArray data = kvtest::readFile(src() + "/sub/data.bin");
    data[12345] = char(data[12345] ^ 0x10);
    kvtest::writeFile(src() + "/sub/data.bin", data);
    for (const Layout &layout : Layouts) {
        SCOPED_TRACE(layout.what);
        const QString task = path(QStringLiteral("tasks/v-%1.vfj").arg(layout.what));
        const Run r = verify(task);
        const QString log = verifyLog(layout.what);
        EXPECT_EQ(r.exitCode, 4) << qPrintable(r.err + log);
        EXPECT_TRUE(log.contains("data.bin")) << qPrintable(log);
        EXPECT_TRUE(log.contains("1 error during verification")) << qPrintable(log);
    }
}

TEST_F(KelvexVerifyTest, MissingPiecesEndWithTheirExitCodes)
{
    makeSource();
    const Layout &plain = Layouts[0];
    const QString task = backupIn(plain);
    const QString dest = path("dest-plain");
    // A source file deleted: its copy has no reference and counts as not found.
    QFile::rename(src() + "/a.txt", path("a.txt.saved"));
    Run r = verify(task);
    QString log = verifyLog("plain");
    EXPECT_EQ(r.exitCode, 4) << qPrintable(log);
    EXPECT_TRUE(log.contains("Reference file not found: " + src() + "/a.txt")) << qPrintable(log);
    EXPECT_TRUE(log.contains("Warning - Verification failed: \"a.txt\" (N)")) << qPrintable(log);
    QFile::rename(path("a.txt.saved"), src() + "/a.txt");
    // Security copies of the backup are left out.
    kvtest::writeFile(dest + "/a.txt.bak", "an older a.txt");
    r = verify(task);
    EXPECT_EQ(r.exitCode, 0) << qPrintable(verifyLog("plain"));
    EXPECT_FALSE(verifyLog("plain").contains("a.txt.bak"));
    // Only this date: a file of another day is not selected.
    const QString dated = verifyTask(plain, dest, [](kv::TVerifyTask &t) {
        t.AgeMode = 11;
        t.Date = QDate(2024, 1, 1);
    });
    ASSERT_EQ(kvtest::runTool("touch", {"-d", "2023-06-01 12:00", dest + "/sub/data.bin"}).exitCode, 0);
    r = verify(dated);
    log = verifyLog("plain");
    EXPECT_EQ(r.exitCode, 0) << qPrintable(log);
    EXPECT_TRUE(log.contains("Verified: a.txt")) << qPrintable(log);
    EXPECT_FALSE(log.contains("data.bin")) << qPrintable(log);
    // The backup folder removed: 3 with the not-found text.
    ASSERT_TRUE(QDir(dest).removeRecursively());
    r = verify(task);
    log = verifyLog("plain");
    EXPECT_EQ(r.exitCode, 3) << qPrintable(log);
    EXPECT_TRUE(log.contains("Could not find directory: \"" + dest + "\" (S)")) << qPrintable(log);
    // No backup location: the task cannot run.
    const QString empty = verifyTask(plain, dest, [](kv::TVerifyTask &t) { t.Source.clear(); });
    r = verify(empty);
    EXPECT_EQ(r.exitCode, 6) << qPrintable(r.err);
    EXPECT_TRUE(verifyLog("plain").contains("Please specify the directory to be verified!"));
}

// The pool compares several files at once: the log lines and the counts are those of a run with
// one worker, in the order of the walk, whatever finishes first. The tree mixes batches of small
// files with files large enough for a job of their own, and ".gz" copies.
TEST_F(KelvexVerifyTest, FourWorkersLogWhatOneWorkerLogs)
{
    for (int folder = 0; folder < 3; ++folder)
        for (int i = 0; i < 150; ++i) {
            const quint32 seed = quint32(folder * 1000 + i);
            kvtest::writeFile(src() + QStringLiteral("/d%1/f%2.txt").arg(folder).arg(i, 3, 10, QChar(u'0')),
                              kvtest::randomBytes(1 + qsizetype(seed * 7919 % 20000), seed));
        }
    for (int i = 0; i < 4; ++i)
        kvtest::writeFile(src() + QStringLiteral("/d1/big%1.bin").arg(i), kvtest::randomBytes(300 * 1024 + i * 99999, 50 + quint32(i)));
    setFileTimes(src());
    Layout gzip = Layouts[1];
    gzip.what = "gzippar";
    for (const Layout &layout : {Layouts[0], gzip}) {
        SCOPED_TRACE(layout.what);
        const QString task = backupIn(layout);
        // Changed bytes early, late and in a large file, a changed size, missing references.
        const auto flip = [&](const QString &rel) {
            QByteArray data = kvtest::readFile(src() + "/" + rel);
            data[data.size() / 2] = char(data[data.size() / 2] ^ 0x5a);
            kvtest::writeFile(src() + "/" + rel, data);
        };
        flip("d0/f003.txt");
        flip("d2/f149.txt");
        flip("d1/big2.bin");
        kvtest::writeFile(src() + "/d1/f077.txt", kvtest::readFile(src() + "/d1/f077.txt") + "more");
        for (const char *gone : {"d0/f100.txt", "d1/big0.bin", "d2/f000.txt"})
            ASSERT_TRUE(QFile::rename(src() + "/" + gone, src() + "/" + gone + ".away"));
        QStringList logs;
        for (const int workers : {1, 4}) {
            ASSERT_FALSE(kv::WriteIniInteger(path("kv/Kelvex.ini"), "Config", "CopyWorkers", workers).failed());
            const Run r = verify(task);
            EXPECT_EQ(r.exitCode, 4) << workers << qPrintable(r.err);
            // Every line but those with the clock.
            QStringList lines = verifyLog(layout.what).split(QRegularExpression("\\r?\\n"));
            lines.removeIf([](const QString &l) { return l.contains("End:") || l.contains(QRegularExpression("\\d:\\d\\d")); });
            logs << lines.join(u'\n');
        }
        EXPECT_EQ(logs[0], logs[1]);
        for (const char *named : {"f003.txt", "f149.txt", "big2.bin", "f077.txt", "f100.txt", "big0.bin", "f000.txt"})
            EXPECT_TRUE(logs[1].contains(named)) << named << qPrintable(logs[1]);
        EXPECT_TRUE(logs[1].contains("Status: 7 errors during verification (454 files verified)")) << qPrintable(logs[1]);
        // The source as it was, for the next layout.
        flip("d0/f003.txt");
        flip("d2/f149.txt");
        flip("d1/big2.bin");
        QByteArray grown = kvtest::readFile(src() + "/d1/f077.txt");
        kvtest::writeFile(src() + "/d1/f077.txt", grown.left(grown.size() - 4));
        for (const char *gone : {"d0/f100.txt", "d1/big0.bin", "d2/f000.txt"})
            ASSERT_TRUE(QFile::rename(src() + "/" + gone + ".away", src() + "/" + gone));
        setFileTimes(src());
    }
}

// Compared with the backup's own source folders: a backup in one folder per drive is compared
// with the drive it came from, below its drive folder or from the backup's root; a backup
// without drive folders has no reference, which is a failure (3), not a success.
TEST_F(KelvexVerifyTest, SourceFoldersComeFromTheDriveFolders)
{
    makeSource();
    const QString dest = path("dest-drives");
    const QString job = backupTask("drives.buj", {src()}, dest, [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmSepDrives; });
    ASSERT_EQ(backup(job).exitCode, 0);
    const QString driveFolder = QDir(dest).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
    ASSERT_TRUE(driveFolder.startsWith("Drv")) << qPrintable(driveFolder);
    const Layout plain = Layouts[0];
    for (const QString &location : {dest, dest + "/" + driveFolder + src()}) {
        SCOPED_TRACE(qPrintable(location));
        const QString task = verifyTask(plain, dest, [&](kv::TVerifyTask &t) {
            t.Origin = true;
            t.DriveIdent = "Drv?";
            t.Source = location;
        });
        const Run r = verify(task);
        const QString log = verifyLog(plain.what);
        EXPECT_EQ(r.exitCode, 0) << qPrintable(log);
        EXPECT_TRUE(log.contains("Verified: ")) << qPrintable(log);
    }
    const QString none = verifyTask(plain, path("src"), [&](kv::TVerifyTask &t) {
        t.Origin = true;
        t.Source = path("src");
    });
    const Run r = verify(none);
    EXPECT_EQ(r.exitCode, 3) << qPrintable(verifyLog(plain.what));
    EXPECT_TRUE(verifyLog(plain.what).contains("No information found concerning with which source")) << qPrintable(verifyLog(plain.what));
}

// An unattended run never asks for a password: without the task's password the encrypted backup
// cannot be verified, which ends the run with one line that says so.
TEST_F(KelvexVerifyTest, QuietRunsWithoutPasswordCountEncryptedCopiesAsErrors)
{
    makeSource();
    const Layout &gze = Layouts[2];
    (void)backupIn(gze);
    const QString task = verifyTask(gze, path("dest-gze"), [](kv::TVerifyTask &t) { t.DefPwd.clear(); });
    Run r = verify(task);
    QString log = verifyLog(gze.what);
    EXPECT_EQ(r.exitCode, 4) << qPrintable(log);
    EXPECT_EQ(errorLines(log).filter("No password for the encrypted backup: ").size(), 1) << qPrintable(log);
    // A wrong password: the run ends at the first copy with one line, without a question.
    const QString wrong = verifyTask(gze, path("dest-gze"), [](kv::TVerifyTask &t) { t.DefPwd = "wrong"; });
    r = verify(wrong);
    log = verifyLog(gze.what);
    EXPECT_EQ(r.exitCode, 4) << qPrintable(log);
    EXPECT_EQ(errorLines(log).filter("Wrong password for the encrypted backup: ").size(), 1) << qPrintable(log);
    EXPECT_FALSE(log.contains("Verification failed: \"a.txt.gze\"")) << qPrintable(log);
}

// Empty files are stored without data; in an archive they are files all the same, compared with
// their reference like any other (a reference that gained a byte differs).
TEST_F(KelvexVerifyTest, EmptyFilesInArchivesAreComparedWithTheirReference)
{
    makeSource();
    kvtest::writeFile(src() + "/sub/deeper/none", QByteArray());
    setFileTimes(src());
    for (const Layout *layout : {&Layouts[5], &Layouts[6]}) {
        SCOPED_TRACE(layout->what);
        const QString task = backupIn(*layout);
        Run r = verify(task);
        QString log = verifyLog(layout->what);
        EXPECT_EQ(r.exitCode, 0) << qPrintable(log);
        EXPECT_TRUE(log.contains(QRegularExpression(R"(Verified: \S*empty)"))) << qPrintable(log);
        EXPECT_TRUE(log.contains(QRegularExpression(R"(Verified: \S*none)"))) << qPrintable(log);
    }
    kvtest::writeFile(src() + "/empty", "x");
    kvtest::writeFile(src() + "/sub/deeper/none", "y");
    for (const Layout *layout : {&Layouts[5], &Layouts[6]}) {
        SCOPED_TRACE(layout->what);
        const Run r = verify(path(QStringLiteral("tasks/v-%1.vfj").arg(layout->what)));
        const QString log = verifyLog(layout->what);
        EXPECT_EQ(r.exitCode, 4) << qPrintable(log);
        EXPECT_TRUE(log.contains("2 errors during verification")) << qPrintable(log);
        EXPECT_TRUE(log.contains(QRegularExpression(R"(Difference to reference file: \S*/empty)"))) << qPrintable(log);
        EXPECT_TRUE(log.contains(QRegularExpression(R"(Difference to reference file: \S*/none)"))) << qPrintable(log);
    }
}

// Archives whose directory is cut off are read by their local headers, with one line that
// says so; a file that is no archive at all is an error, never "No files found".
TEST_F(KelvexVerifyTest, ArchivesThatCannotBeReadAreErrors)
{
    makeSource();
    const Layout &folders = Layouts[5], &one = Layouts[6];
    const QString foldersTask = backupIn(folders);
    const QString oneTask = backupIn(one);
    ASSERT_EQ(verify(foldersTask).exitCode, 0) << qPrintable(verifyLog(folders.what));
    ASSERT_EQ(verify(oneTask).exitCode, 0) << qPrintable(verifyLog(one.what));
    for (const Layout *layout : {&folders, &one}) {
        SCOPED_TRACE(layout->what);
        const QStringList zips = archivesBelow(path(QStringLiteral("dest-") + layout->what));
        const QString task = layout == &one ? oneTask : foldersTask;
        // The directories cut off: every entry is still compared.
        for (const QString &zip : zips) {
            const QByteArray data = kvtest::readFile(zip);
            kvtest::writeFile(zip, data.left(data.size() - 30));
        }
        Run r = verify(task);
        QString log = verifyLog(layout->what);
        EXPECT_EQ(r.exitCode, 4) << qPrintable(log);
        EXPECT_EQ(errorLines(log).filter("Damaged archive \"").size(), zips.size()) << qPrintable(log);
        EXPECT_EQ(errorLines(log).filter("no entry was lost").size(), zips.size()) << qPrintable(log);
        EXPECT_TRUE(log.contains("Verified: ")) << qPrintable(log);
        // No archive at all.
        for (const QString &zip : zips)
            kvtest::writeFile(zip, "no archive");
        r = verify(task);
        log = verifyLog(layout->what);
        EXPECT_EQ(r.exitCode, 4) << qPrintable(log);
        EXPECT_TRUE(log.contains("The directory of the zip archive cannot be read")) << qPrintable(log);
    }
}

// A verify that knows its backup task also looks for the source files that the task selects and
// the backup lacks: a copy deleted from a backup of separate files, an entry removed from the one
// archive. The task is named with its full path, or relative to the verify task's folder.
TEST_F(KelvexVerifyTest, SourceFilesMissingFromTheBackupAreNamed)
{
    makeSource();
    const QString gone = src() + "/sub/b c.bin";
    int named = 0;
    for (const Layout *layout : {&Layouts[0], &Layouts[1], &Layouts[2], &Layouts[3], &Layouts[4], &Layouts[6]}) {
        SCOPED_TRACE(layout->what);
        (void)backupIn(*layout);
        const QString dest = path(QStringLiteral("dest-") + layout->what);
        const QString buj = QStringLiteral("b-%1.buj").arg(layout->what);
        const QString task = verifyTask(*layout, dest, [&](kv::TVerifyTask &t) {
            t.BuJobName = named++ % 2 == 0 ? path("tasks/" + buj) : buj;
        });
        Run r = verify(task);
        QString log = verifyLog(layout->what);
        EXPECT_EQ(r.exitCode, 0) << qPrintable(log);
        EXPECT_FALSE(log.contains("Not in backup")) << qPrintable(log);
        if (layout->archive) {
            const QStringList zips = archivesBelow(dest);
            ASSERT_EQ(zips.size(), 1);
            const kvtest::ToolResult z = kvtest::runTool("zip", {"-d", zips[0], "*sub/b c.bin"});
            ASSERT_EQ(z.exitCode, 0) << z.out.constData() << z.err.constData();
        } else {
            const QStringList copies = QDir(dest + "/sub").entryList({"b c.bin*"}, QDir::Files);
            ASSERT_EQ(copies.size(), 1) << qPrintable(copies.join(u','));
            ASSERT_TRUE(QFile::remove(dest + "/sub/" + copies[0]));
        }
        r = verify(task);
        log = verifyLog(layout->what);
        EXPECT_EQ(r.exitCode, 4) << qPrintable(log);
        EXPECT_TRUE(log.contains("Not in backup: " + gone)) << qPrintable(log);
        EXPECT_EQ(log.count("Not in backup: "), 1) << qPrintable(log);
        EXPECT_TRUE(log.contains("Status: 1 file not in backup")) << qPrintable(log);
        // Without the backup task the run sees only the backup: nothing to compare is missing.
        const QString blind = verifyTask(*layout, dest);
        r = verify(blind);
        EXPECT_EQ(r.exitCode, 0) << qPrintable(verifyLog(layout->what));
    }
}

// Where the stored data of File lies: for an archive the data of each of its entries (Python's
// zipfile gives where each begins), for a single copy all behind its header.
QList<QPair<qint64, qint64>> dataRanges(const QString &file, qint64 size)
{
    QList<QPair<qint64, qint64>> ranges;
    if (file.endsWith(".zip")) {
        const kvtest::ToolResult r = kvtest::runTool(
            kvtest::python3(), {"-c",
                                "import sys,zipfile,struct\n"
                                "f=open(sys.argv[1],'rb')\n"
                                "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                "  f.seek(i.header_offset+26); n,e=struct.unpack('<HH',f.read(4))\n"
                                "  s=i.header_offset+30+n+e\n"
                                "  if i.compress_size>0: print(s,s+i.compress_size)\n",
                                file});
        for (const QByteArray &line : r.out.split('\n'))
            if (const QList<QByteArray> p = line.split(' '); p.size() == 2)
                ranges.append({p[0].toLongLong(), p[1].toLongLong()});
    }
    if (ranges.isEmpty())
        ranges.append({size / 3, size});
    return ranges;
}

// A random offset inside one of Ranges.
int randomOffset(const QList<QPair<qint64, qint64>> &ranges, QRandomGenerator &rng)
{
    const auto &range = ranges[int(rng.bounded(quint32(ranges.size())))];
    return int(range.first + qint64(rng.bounded(quint32(range.second - range.first))));
}

// Random single-byte flips in the copies of every layout: each one is found.
TEST_F(KelvexVerifyTest, RandomSingleByteFlipsAreAllFound)
{
    if (!kvtest::havePeer(kvtest::python3()))
        KV_SKIP_WITHOUT_PEER("python3 missing");
    makeSource();
    struct Target {
        const Layout *layout;
        QString task;
        QStringList files;
    };
    std::vector<Target> targets;
    for (const Layout &layout : Layouts) {
        const QString task = backupIn(layout);
        const QString dest = path(QStringLiteral("dest-") + layout.what);
        QStringList copies;
        for (const QString &f : files(dest))
            if (!f.contains("TimeStamp") && QFileInfo(dest + "/" + f).size() > 1024)
                copies << dest + "/" + f;
        ASSERT_FALSE(copies.isEmpty()) << layout.what;
        targets.push_back({&layout, task, copies});
    }
    QRandomGenerator rng(20261212);
    // Up to 200 flips, as many as fit in a third of the test's time limit on this machine, but at
    // least one in each layout: a busy machine checks fewer, never none. (Three per layout took
    // longer than the whole time limit on a machine with a load of 30.)
    const int maxFlips = 200;
    const int minFlips = int(targets.size());
    QDeadlineTimer budget(kvtest::scaledMs(100000));
    int flips = 0;
    int found = 0;
    QStringList missed;
    // Every flip is undone before the next, so where each file's data lies stays as first read.
    QHash<QString, QList<QPair<qint64, qint64>>> ranges;
    for (int i = 0; i < maxFlips && (i < minFlips || !budget.hasExpired()); ++i, ++flips) {
        const Target &t = targets[size_t(i) % targets.size()];
        const QString file = t.files[int(rng.bounded(quint32(t.files.size())))];
        QByteArray data = kvtest::readFile(file);
        auto known = ranges.find(file);
        if (known == ranges.end())
            known = ranges.insert(file, dataRanges(file, data.size()));
        const int at = randomOffset(*known, rng);
        const char old = data[at];
        data[at] = char(old ^ char(1 + rng.bounded(255u)));
        kvtest::writeFile(file, data);
        const Run r = verify(t.task);
        if (r.exitCode == 4)
            ++found;
        else
            missed << QStringLiteral("%1 byte %2 of %3 (exit %4)").arg(t.layout->what).arg(at).arg(file).arg(r.exitCode);
        data[at] = old;
        kvtest::writeFile(file, data);
    }
    std::printf("single-byte flips found: %d of %d\n", found, flips);
    EXPECT_GE(flips, minFlips);
    EXPECT_EQ(found, flips) << qPrintable(missed.join("\n"));
}

// A folder of a local backup that cannot be listed (the program run as nobody, the folder closed
// to it) is an error of the verify, never a folder without files: its line and exit code 4; when
// it holds the only files, the run that counted none still looks and says so. Every layout that
// has folders: separate files, plain, compressed, encrypted or zipped each, and an archive in
// each folder; the backups are the real program's.
TEST_F(KelvexVerifyTest, ABackupFolderThatCannotBeListedIsAnError)
{
    for (const Layout &layout : Layouts) {
        const bool zips = QByteArray(layout.what) == "folderzips";
        if (layout.archive && !zips)
            continue; // one archive: no folder of its own
        SCOPED_TRACE(layout.what);
        const QString w = path(QStringLiteral("nb-") + layout.what);
        // An archive per folder needs one at the top for the task to name.
        for (const char *rel : {"open/a.txt", "open/b.txt", "closed/c.txt", "top.txt"})
            if (zips || QByteArray(rel) != "top.txt")
                kvtest::writeFile(w + "/ref/" + rel, QByteArray(rel).right(5));
        const QString job = backupTask(QStringLiteral("nb-%1.buj").arg(layout.what), {w + "/ref"}, w + "/bk",
                                       [&](kv::BackupTask &b) {
                                           if (layout.change)
                                               layout.change(b);
                                       });
        const Run made = backup(job);
        ASSERT_EQ(made.exitCode, 0) << qPrintable(made.err);
        kv::TVerifyTask t;
        t.Origin = false;
        t.DestDir = w + "/ref";
        t.ProtMode = 3;
        t.DefPwd = KelvexVerifyPassword;
        QString bk = w + "/bk"; // the backup of the folder ref
        if (zips) {
            const QStringList archives = archivesBelow(w + "/bk");
            ASSERT_EQ(archives.size(), 3) << qPrintable(archives.join(' '));
            // The archives keep the folders' whole paths; the task names the top one's.
            t.VerifyMode = kv::vlFolderZips;
            t.ZipBase = w + "/bk";
            t.Source = *std::min_element(archives.begin(), archives.end(), [](const QString &a, const QString &b) {
                return a.count(u'/') < b.count(u'/');
            });
            bk = QFileInfo(t.Source).path();
        } else {
            t.VerifyMode = kv::vlSingle;
            t.Source = bk;
        }
        const auto verifyClosed = [&](const QString &Log) {
            t.TaskLogName = Log;
            const QString task = path("tasks/v-closed.vfj");
            EXPECT_TRUE(t.WriteTaskFile(task));
            return runUnprivileged(iniArgs() + QStringList{"-verify", "-prompt:quiet", task});
        };
        ASSERT_TRUE(QFile::setPermissions(bk + "/closed", {}));
        Run r = verifyClosed(w + "/one.log");
        QString log = text(w + "/one.log");
        EXPECT_EQ(r.exitCode, 4) << qPrintable(r.err + log);
        EXPECT_TRUE(log.contains(bk + "/closed/")) << qPrintable(log);
        EXPECT_TRUE(log.contains("Verified: open/a.txt")) << qPrintable(log);
        // Nothing else to count (with archives, only the top one's file).
        ASSERT_EQ(kvtest::runTool("rm", {"-rf", bk + "/open", w + "/ref/open"}).exitCode, 0);
        r = verifyClosed(w + "/two.log");
        log = text(w + "/two.log");
        EXPECT_EQ(r.exitCode, 4) << qPrintable(r.err + log);
        EXPECT_TRUE(log.contains(bk + "/closed/")) << qPrintable(log);
        EXPECT_FALSE(log.contains("Status: OK")) << qPrintable(log);
    }
}

// A gzip backup copied to an FTP server, verified there (with one worker and with four): equal
// gives 0, a changed server copy 4.
TEST_F(KelvexVerifyTest, BackupsOnFtpServersAreVerified)
{
    makeSource();
    const Layout &gzip = Layouts[1];
    (void)backupIn(gzip);
    using Server = kvtest::FtpTestServer;
    for (const Server::Kind kind : {Server::Kind::Pyftpdlib, Server::Kind::Vsftpd}) {
        const char *what = kind == Server::Kind::Pyftpdlib ? "pyftpdlib" : "vsftpd";
        SCOPED_TRACE(what);
        Server server;
        if (!server.start({kind}))
            KV_SKIP_WITHOUT_PEER(qPrintable(server.why()));
        const QString stored = server.root() + "/backup";
        ASSERT_EQ(kvtest::runTool("cp", {"-a", path("dest-gzip"), stored}).exitCode, 0);
        if (kind == Server::Kind::Vsftpd)
            (void)kvtest::runTool("chown", {"-R", server.user(), stored});
        kv::TVerifyTask t;
        t.VfFtp = true;
        t.Origin = false;
        t.DestDir = src();
        t.ProtMode = 3;
        t.TaskLogName = logName("ftp");
        t.FtpPar.Host = server.host();
        t.FtpPar.Port = server.port();
        t.FtpPar.Username = server.user();
        t.FtpPar.Password = server.password().toLatin1();
        t.FtpPar.Passive = true;
        t.FtpPar.ForceUtf8 = true; // vsftpd does not announce UTF-8 names
        t.FtpPar.Directory = kind == Server::Kind::Pyftpdlib ? QStringLiteral("/backup") : stored;
        const QString task = path("tasks/v-ftp.vfj");
        ASSERT_TRUE(t.WriteTaskFile(task));
        Run r;
        QString log;
        // With four workers the program compares over connections of their own.
        for (const int workers : {1, 4}) {
            SCOPED_TRACE(workers);
            ASSERT_FALSE(kv::WriteIniInteger(path("kv/Kelvex.ini"), "Config", "CopyWorkers", workers).failed());
            const qsizetype logins = server.commandLog().count("PASS ");
            r = verify(task);
            log = verifyLog("ftp");
            EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err + log);
            EXPECT_TRUE(log.contains("Verified: sub/data.bin.gz")) << qPrintable(log);
            if (kind == Server::Kind::Pyftpdlib)
                EXPECT_EQ(server.commandLog().count("PASS ") - logins > 1, workers > 1);
        }
        // One byte of one server copy changed.
        QByteArray data = kvtest::readFile(stored + "/sub/data.bin.gz");
        data[data.size() / 2] = char(data[data.size() / 2] ^ 0x40);
        kvtest::writeFile(stored + "/sub/data.bin.gz", data);
        r = verify(task);
        log = verifyLog("ftp");
        EXPECT_EQ(r.exitCode, 4) << qPrintable(r.err + log);
        EXPECT_TRUE(log.contains("sub/data.bin.gz")) << qPrintable(log);
    }
}

} // namespace

// Linux names may hold "|", which the selection preview also uses between its columns: such a
// file and folder are matched with their copies, and named whole when a copy is missing.
TEST_F(KelvexVerifyTest, NamesWithAVerticalBarAreMatchedWhole)
{
    makeSource();
    kvtest::writeFile(src() + "/a|b", "bar in the name\n");
    kvtest::writeFile(src() + "/p|q/c|d.txt", "bar in folder and name\n");
    setFileTimes(src());
    const Layout &plain = Layouts[0];
    (void)backupIn(plain);
    const QString dest = path("dest-plain");
    ASSERT_TRUE(QFileInfo::exists(dest + "/a|b"));
    ASSERT_TRUE(QFileInfo::exists(dest + "/p|q/c|d.txt"));
    const QString task = verifyTask(plain, dest, [&](kv::TVerifyTask &t) { t.BuJobName = path("tasks/b-plain.buj"); });
    Run r = verify(task);
    QString log = verifyLog(plain.what);
    EXPECT_EQ(r.exitCode, 0) << qPrintable(log);
    EXPECT_FALSE(log.contains("Not in backup")) << qPrintable(log);
    ASSERT_TRUE(QFile::remove(dest + "/a|b"));
    ASSERT_TRUE(QFile::remove(dest + "/p|q/c|d.txt"));
    r = verify(task);
    log = verifyLog(plain.what);
    EXPECT_EQ(r.exitCode, 4) << qPrintable(log);
    QStringList named;
    for (const QString &line : log.split(u'\n'))
        if (const qsizetype at = line.indexOf("Not in backup: "); at >= 0)
            named << line.mid(at + 15).trimmed();
    named.sort();
    EXPECT_EQ(named, (QStringList{src() + "/a|b", src() + "/p|q/c|d.txt"})) << qPrintable(log);
}
