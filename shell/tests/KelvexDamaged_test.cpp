// The real kelvex restoring and verifying backups that cannot come back whole: an archive cut
// short (also the last part of a split one) gives back and compares every complete entry and
// names what was lost; a wrong password ends a restore or a verify, local or on an FTP server,
// with one line before anything is written.
#include "copyengine/ArchiveFiles.h"
#include "copyengine/ZipFormat.h"
#include "copyengine/ZipRead.h"
#include "foundation/ini/IniFileUtils.h"
#include "restore/restorerun/RestoreTask.h"
#include "restore/verify/VerifyTask.h"
#include "shell/tests/KelvexTestSupport.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <QDir>
#include <QFileInfo>

#include <random>

using namespace kvtest;

namespace {

// The one password of the encrypted backups here. It is also what verifyTask sets by default, so a
// test of a wrong or missing password must replace it in the verify task itself.
const QByteArray Password = "damaged-pw-1";

// Ties task names to logs: restoreTask and verifyTask name the log after the task, and restore and
// verify derive the same path from the task file's name. A task "enc-wrong.rsj" logs into
// rlogs/enc-wrong.rsj.log. If one side of this naming changes, the tests read an empty or stale
// log.
class KelvexDamaged : public KelvexHome
{
protected:
    QString src() const { return path("src"); }

    void makeSource()
    {
        // The added files alternate. Odd numbers hold random bytes that do not compress, up to
        // 45000 for f15; even numbers hold one repeated letter that compresses to almost nothing,
        // and f00 is empty. The random ones add up to 192000 bytes, which the split layout relies
        // on for its number of parts.
        sourceTree(src(), 2);
        // Entries of many sizes, so that cuts fall into headers, data and the directory.
        for (int i = 0; i < 16; ++i)
            writeFile(src() + QStringLiteral("/more/f%1.bin").arg(i, 2, 10, QChar('0')),
                      i % 2 ? randomBytes(i * 3000, quint32(i)) : QByteArray(i * 900, char('a' + i)));
        // Must stay behind the last write, since writing a file afterwards would give it a new
        // modification time.
        setFileTimes(src());
    }

    Run backup(const QString &task)
    {
        return run(iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), task});
    }

    // The shared restore task, logging into rlogs/<name>.log.
    QString restoreTask(const QString &name, const QString &source, const QString &dest,
                        const std::function<void(kv::TRestoreTask &)> &change = {})
    {
        // The caller's change runs after the log settings, so it can override them. It is tested
        // first because calling an empty std::function throws.
        return KelvexHome::restoreTask(name, source, dest, [&](kv::TRestoreTask &t) {
            t.LogFile = 2;
            t.LogName = path("rlogs/" + name + ".log");
            if (change)
                change(t);
        });
    }
    QString restoreLog(const QString &name) const { return text(path("rlogs/" + name + ".log")); }
    Run restore(const QString &task)
    {
        // Removes the log of an earlier run of the same task, so that the line counts taken from
        // it belong to this run alone.
        QFile::remove(path("rlogs/" + QFileInfo(task).fileName() + ".log"));
        return run(iniArgs() + QStringList{"-restore", "-prompt:quiet", task});
    }

    // Starts from a verify against the source folder with the right password; change runs last and
    // replaces what a test needs different. Unlike in restoreTask it has no default and is called
    // untested, so an empty function would throw. A failed write is only recorded as a test
    // failure, and the path is returned all the same.
    QString verifyTask(const QString &name, const std::function<void(kv::TVerifyTask &)> &change)
    {
        kv::TVerifyTask t;
        t.Origin = false;
        t.DestDir = src();
        t.ProtMode = 3;
        t.TaskLogName = path("vlogs/" + name + ".log");
        t.DefPwd = Password;
        change(t);
        const QString file = path("tasks/" + name);
        EXPECT_TRUE(t.WriteTaskFile(file));
        return file;
    }
    QString verifyLog(const QString &name) const { return text(path("vlogs/" + name + ".log")); }
    Run verify(const QString &task)
    {
        QFile::remove(path("vlogs/" + QFileInfo(task).fileName() + ".log"));
        return run(iniArgs() + QStringList{"-verify", "-prompt:quiet", task});
    }

    // The error lines of a log, without the summary's heading.
    static QStringList errorLines(const QString &log)
    {
        QStringList lines;
        // The prefix is tested with its two leading blanks, before trimming, so a line that has
        // the asterisks elsewhere does not count.
        for (const QString &line : log.split('\n'))
            if (line.startsWith("  *** ") && !line.contains("Summary"))
                lines << line.trimmed();
        return lines;
    }
};

// Where an entry's local header begins and its data ends, in the parts of an archive read one
// after the other.
struct TSpan {
    QString Name;
    // Offsets into the parts laid end to end. NameEnd and DataEnd are exclusive: each is the first
    // byte behind the name or the data, so an archive of exactly DataEnd bytes still holds the
    // whole entry.
    qint64 Header, NameEnd, DataEnd;
};

// Reads the directory and then each local header, so it needs the undamaged archive. Starts
// receives the offset at which each part begins, the last one being ZipName itself: two earlier
// parts of 65536 bytes give {0, 65536, 131072}, and a single file gives {0}.
std::vector<TSpan> spansOf(const QString &ZipName, const QByteArray &Pwd, std::vector<qint64> &Starts)
{
    kv::TZipRead zip(ZipName, Pwd);
    zip.ReadDirectory();
    const int last = zip.NumberOfSegments();
    Starts = {0};
    for (int seg = 0; seg < last; ++seg)
        Starts.push_back(Starts.back() + QFileInfo(kv::ZipSegmentName(ZipName, seg)).size());
    std::vector<TSpan> spans;
    for (const kv::TZipEntry &e : zip.Directory()) {
        const QString part = e.Header.Segment >= last ? ZipName : kv::ZipSegmentName(ZipName, e.Header.Segment);
        // A ZIP local header has 30 fixed bytes, with the lengths of the name and of the extra
        // field at offsets 26 and 28. They are taken from the local header because the directory's
        // extra field may have another length. The four bytes come from one part, so a header must
        // not straddle two.
        const QByteArray head = readFile(part).mid(int(e.Header.Offset) + 26, 4);
        kv::LEReader r(head.constData(), 4);
        const quint16 nameLength = r.u16(), extraLength = r.u16();
        const qint64 at = Starts[e.Header.Segment] + e.Header.Offset;
        // With a header at 1000, a name of 20 bytes, an extra field of 10 and 500 bytes of data,
        // NameEnd is 1050 and DataEnd 1560. The data may run on into the next part, as the offsets
        // count across parts.
        spans.push_back({e.Name, at, at + 30 + nameLength, at + 30 + nameLength + extraLength + e.Header.CSize});
    }
    return spans;
}

TEST_F(KelvexDamaged, AnArchiveCutShortRestoresAndVerifiesItsCompleteEntriesAndNamesTheLost)
{
    makeSource();
    const struct {
        const char *what;
        std::function<void(kv::BackupTask &)> change;
        QByteArray password;
        int cuts;
    } rows[] = {
        {"onezip", [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmOneZip; }, {}, 10},
        {"aeszip",
         [](kv::BackupTask &t) {
             t.Settings.DestMode = kv::dmOneZip;
             t.Settings.EncryptMode = kv::emAes256;
             t.Settings.FixPassword = true;
             t.Settings.CryptPwd = Password;
         },
         Password, 10},
        {"split",
         [](kv::BackupTask &t) {
             t.Settings.DestMode = kv::dmOneZip;
             // The 192000 random bytes of the source do not fit into two parts of 65536, so the
             // archive gets the three or more parts asserted below.
             t.Settings.MaxZipSize = 64 * 1024;
         },
         {}, 6},
    };
    // The entries carry the source's path in front. Cutting off this many characters leaves names
    // such as "more/f01.bin", comparable with what files() lists below a target.
    const QString srcEntry = kv::TZipRead::RelativeEntryName(src()) + '/';
    // KV_TEST_SEED repeats the cuts of a failed run (its trace names the seed).
    bool seeded = false;
    const unsigned given = qEnvironmentVariable("KV_TEST_SEED").toUInt(&seeded);
    // One generator serves all the rows, and the range of each draw depends on the archive's size.
    // A seed therefore repeats a cut only while the rows, their number of cuts and the archive
    // sizes stay the same.
    const unsigned s = seeded ? given : std::random_device()();
    std::mt19937 random(s);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = QString::fromLatin1(row.what);
        const QString dest = path("bk-" + name);
        const Run b = backup(backupTask(name + ".buj", {src()}, dest, row.change));
        ASSERT_EQ(b.exitCode, 0) << qPrintable(b.err);
        QString zipName;
        for (const QString &f : files(dest))
            if (f.endsWith(".zip"))
                zipName = dest + "/" + f;
        ASSERT_FALSE(zipName.isEmpty());
        std::vector<qint64> starts;
        // Measured before the first cut, because the cuts take away the directory that the spans
        // are read from.
        const std::vector<TSpan> spans = spansOf(zipName, row.password, starts);
        if (name == u"split") {
            ASSERT_GE(starts.size(), 3u) << "a split archive";
        }
        // Each round cuts this copy afresh, so the cuts do not add up.
        const QByteArray whole = readFile(zipName);
        const qint64 lastStart = starts.back();
        for (int round = 0; round < row.cuts; ++round) {
            // Anywhere in the last part behind the first header's signature, the directory included.
            const qint64 cut = std::uniform_int_distribution<qint64>(lastStart == 0 ? 4 : 0, whole.size() - 1)(random);
            SCOPED_TRACE(QStringLiteral("seed %1, cut at %2 of %3").arg(s).arg(cut).arg(whole.size()).toStdString());
            // Only the last part is shortened. Earlier parts stay whole, so the surviving length
            // is lastStart + cut; for a split archive the cut may be 0, which leaves the last part
            // empty.
            writeFile(zipName, whole.left(int(cut)));
            QStringList complete;
            QString cutEntry;
            // Sorts the entries by what survives. If 132000 bytes are left, an entry ending at
            // 132000 is complete. One whose name ends at 131950 but whose data ends later is cut
            // short and can be named. One whose name ends at 132010 cannot be named, so it only
            // counts among "any entries after". Folder entries are left out, as files() is
            // compared with the list.
            for (const TSpan &span : spans) {
                if (span.DataEnd <= lastStart + cut) {
                    if (!span.Name.endsWith('/'))
                        complete << span.Name.mid(srcEntry.size());
                } else if (span.Header < lastStart + cut && span.NameEnd <= lastStart + cut && cutEntry.isEmpty()) {
                    cutEntry = span.Name;
                }
            }
            complete.sort();
            // Three outcomes: the cut entry by name; no name but a cut at or before the end of the
            // last entry's data; or a cut inside the directory, which costs no entry. A cut
            // exactly at the end of the last data belongs to the second, although all entries are
            // complete. This takes the last directory entry to be the last one stored.
            const QString lost = !cutEntry.isEmpty() ? QStringLiteral("lost: \"%1\" (cut short)").arg(cutEntry)
                                 : lastStart + cut <= spans.back().DataEnd ? QStringLiteral("lost: any entries after")
                                                                           : QStringLiteral("no entry was lost");

            const QString rname = QStringLiteral("%1-%2.rsj").arg(name).arg(round);
            const QString target = path("out-" + rname);
            const Run r = restore(restoreTask(rname, zipName, target, [&](kv::TRestoreTask &t) {
                t.RestoreMode = 2;
                t.Password = row.password;
            }));
            const QString rlog = restoreLog(rname);
            // The exit code is 4 even if only the directory was hit and every file came back.
            EXPECT_EQ(r.exitCode, 4) << qPrintable(r.err + rlog);
            // The target may be missing when no entry was complete. Both lists are sorted, since
            // the directory's order need not be that of files().
            QStringList restored = QDir(target).exists() ? files(target) : QStringList();
            restored.sort();
            EXPECT_EQ(restored, complete) << qPrintable(rlog);
            for (const QString &rel : restored)
                EXPECT_EQ(readFile(target + "/" + rel), readFile(src() + "/" + rel)) << qPrintable(rel);
            const QStringList damaged = errorLines(rlog).filter("Damaged archive \"" + zipName + "\"");
            // Ends the test here if the count is wrong, because front() on an empty list is
            // undefined.
            ASSERT_EQ(damaged.size(), 1) << qPrintable(rlog);
            EXPECT_TRUE(damaged.front().contains(lost)) << qPrintable(damaged.front() + "\nexpected: " + lost);

            const QString vname = QStringLiteral("%1-%2.vfj").arg(name).arg(round);
            // The default password stays set for the unencrypted rows as well, so their verify
            // runs with a password that the archive does not need.
            const Run v = verify(verifyTask(vname, [&](kv::TVerifyTask &t) {
                t.VerifyMode = kv::vlZip;
                t.Source = zipName;
                // The entries hold the whole path below the root.
                t.DestDir = QStringLiteral("/");
            }));
            const QString vlog = verifyLog(vname);
            EXPECT_EQ(v.exitCode, 4) << qPrintable(v.err + vlog);
            EXPECT_EQ(vlog.count("Verified: "), complete.size()) << qPrintable(vlog);
            const QStringList vdamaged = errorLines(vlog).filter("Damaged archive \"" + zipName + "\"");
            ASSERT_EQ(vdamaged.size(), 1) << qPrintable(vlog);
            EXPECT_TRUE(vdamaged.front().contains(lost)) << qPrintable(vdamaged.front());
            // The damage line must be the only error: the cut entry is not reported a second time
            // as a missing or different file.
            EXPECT_EQ(errorLines(vlog).size(), 1) << qPrintable(vlog);
        }
        writeFile(zipName, whole);
    }
}

// A wrong or missing password: one line, exit 4, no file written, for every encrypted layout.
TEST_F(KelvexDamaged, AWrongPasswordEndsRestoreAndVerifyWithOneLine)
{
    makeSource();
    const struct {
        const char *what;
        std::function<void(kv::BackupTask &)> change;
        int restoreMode;
    } rows[] = {
        {"aeszip", [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmOneZip; }, 2},
        {"enc", {}, 0},
        {"gze", [](kv::BackupTask &t) { t.Settings.Compress = true; }, 0},
        {"folderzips", [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmZipSubdirs; }, 1},
    };
    for (const auto &row : rows) {
        const QString name = QString::fromLatin1(row.what);
        const QString dest = path("bk-" + name);
        // The encryption settings are common to the rows; the row then adds its layout. The "enc"
        // row has no change, hence the test for an empty function.
        const Run b = backup(backupTask(name + ".buj", {src()}, dest, [&](kv::BackupTask &t) {
            t.Settings.EncryptMode = kv::emAes256;
            t.Settings.FixPassword = true;
            t.Settings.CryptPwd = Password;
            if (row.change)
                row.change(t);
        }));
        ASSERT_EQ(b.exitCode, 0) << qPrintable(b.err);
        QString source = dest, top;
        // Picks the archive nearest the top of the backup: "b.zip" with no slash wins over
        // "a/b.zip" with one, and among equals the first listed stays. A row with restoreMode 0
        // ignores it and uses the folder itself.
        for (const QString &f : files(dest))
            if (f.endsWith(".zip") && (top.isEmpty() || f.count('/') < top.count('/')))
                top = f;
        if (row.restoreMode != 0)
            source = dest + "/" + top;
        // The empty password stands for a missing one and must be reported with a different line
        // than a wrong one.
        for (const QByteArray &pwd : {QByteArray("wrong"), QByteArray()}) {
            const QString what = name + (pwd.isEmpty() ? "-none" : "-wrong");
            SCOPED_TRACE(qPrintable(what));
            const QString line = pwd.isEmpty() ? "No password for the encrypted backup" : "Wrong password for the encrypted backup";
            const QString target = path("out-" + what);
            const Run r = restore(restoreTask(what + ".rsj", source, target, [&](kv::TRestoreTask &t) {
                t.RestoreMode = row.restoreMode;
                t.Password = pwd;
            }));
            const QString rlog = restoreLog(what + ".rsj");
            EXPECT_EQ(r.exitCode, 4) << qPrintable(r.err + rlog);
            const QStringList rerrors = errorLines(rlog);
            // The backup holds many encrypted files, so a count of one shows that the run stops
            // instead of failing on each of them.
            ASSERT_EQ(rerrors.size(), 1) << qPrintable(rlog);
            EXPECT_TRUE(rerrors.front().contains(line)) << qPrintable(rerrors.front());
            // A target folder may have been created, as long as no file lies in it.
            EXPECT_TRUE(!QDir(target).exists() || files(target).isEmpty()) << qPrintable(files(target).join(','));

            const Run v = verify(verifyTask(what + ".vfj", [&](kv::TVerifyTask &t) {
                t.DefPwd = pwd;
                // The verify has to match the layout: separate files take the backup folder,
                // folder archives the topmost archive plus the backup folder as ZipBase, and a
                // single archive the root as DestDir. The first two keep the source folder as
                // DestDir.
                if (row.restoreMode == 0) {
                    t.VerifyMode = kv::vlSingle;
                    t.Source = dest;
                } else if (row.restoreMode == 1) {
                    t.VerifyMode = kv::vlFolderZips;
                    t.Source = source;
                    t.ZipBase = dest;
                } else {
                    t.VerifyMode = kv::vlZip;
                    t.Source = source;
                    t.DestDir = QStringLiteral("/");
                }
            }));
            const QString vlog = verifyLog(what + ".vfj");
            EXPECT_EQ(v.exitCode, 4) << qPrintable(v.err + vlog);
            const QStringList verrors = errorLines(vlog);
            ASSERT_EQ(verrors.size(), 1) << qPrintable(vlog);
            EXPECT_TRUE(verrors.front().contains(line)) << qPrintable(verrors.front());
            // The console's one line says why.
            EXPECT_TRUE(v.err.contains(line)) << qPrintable(v.err);
        }
    }
}

// On an FTP server the first encrypted copy tries the password before anything is downloaded
// into the target or compared.
TEST_F(KelvexDamaged, AWrongPasswordOnAnFtpServerEndsTheRunWithOneLine)
{
    makeSource();
    const Run b = backup(backupTask("enc.buj", {src()}, path("bk"), [](kv::BackupTask &t) {
        t.Settings.EncryptMode = kv::emAes256;
        t.Settings.FixPassword = true;
        t.Settings.CryptPwd = Password;
        t.Settings.Compress = true;
    }));
    ASSERT_EQ(b.exitCode, 0) << qPrintable(b.err);
    FtpTestServer server;
    if (!server.start(FtpTestServer::Options{}))
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());
    // Finds the folder that holds the copies by a file the source is known to have; only the start
    // of the name is compared, as the encrypted, compressed copy may have a longer one. If nothing
    // matches, stored stays empty and the copy below fails the test.
    QString stored;
    for (const QString &f : files(path("bk")))
        if (QFileInfo(f).fileName().startsWith("a.txt"))
            stored = QFileInfo(path("bk") + "/" + f).path();
    // The folder becomes "bk" itself only while no "bk" exists on the server; otherwise cp would
    // put it one level deeper.
    ASSERT_EQ(runTool("cp", {"-a", stored, server.root() + "/bk"}).exitCode, 0);
    // With several workers more than one file could meet the bad password at once, and still just
    // one line may be logged.
    for (const int workers : {1, 4}) {
        ASSERT_FALSE(kv::WriteIniInteger(path("kv/Kelvex.ini"), "Config", "CopyWorkers", workers).failed());
        // The right password is the control: it shows that server, folder and login work, so the
        // other failures come from the password.
        for (const QByteArray &pwd : {QByteArray("wrong"), QByteArray(), Password}) {
            const QString what = QStringLiteral("ftp%1-%2").arg(workers).arg(pwd.isEmpty() ? "none" : pwd == Password ? "right" : "wrong");
            SCOPED_TRACE(qPrintable(what));
            const QString line = pwd.isEmpty() ? "No password for the encrypted backup" : "Wrong password for the encrypted backup";
            const QString target = path("out-" + what);
            const Run r = restore(restoreTask(what + ".rsj", QString(), target, [&](kv::TRestoreTask &t) {
                t.Password = pwd;
                t.FtpBackup = true;
                // Comes before the assignments, so that they have the last word over whatever it
                // sets.
                kv::InitFtpParams(t.Ftp);
                t.Ftp.Host = server.host();
                t.Ftp.Port = server.port();
                t.Ftp.Username = server.user();
                t.Ftp.Password = server.password().toUtf8();
                t.Ftp.Passive = true;
                t.Ftp.ForceUtf8 = true;
                // A login folder of "/" is handled apart, since appending would give "//bk".
                t.Ftp.Directory = server.loginDir() == "/" ? QStringLiteral("/bk") : server.loginDir() + "/bk";
            }));
            const QString rlog = restoreLog(what + ".rsj");
            const Run v = verify(verifyTask(what + ".vfj", [&](kv::TVerifyTask &t) {
                t.DefPwd = pwd;
                t.VfFtp = true;
                t.FtpPar.Host = server.host();
                t.FtpPar.Port = server.port();
                t.FtpPar.Username = server.user();
                t.FtpPar.Password = server.password().toLatin1();
                t.FtpPar.Passive = true;
                t.FtpPar.ForceUtf8 = true;
                t.FtpPar.Directory = server.loginDir() == "/" ? QStringLiteral("/bk") : server.loginDir() + "/bk";
            }));
            const QString vlog = verifyLog(what + ".vfj");
            // The right password must bring back the source tree and verify cleanly; continue then
            // skips the checks for the error line.
            if (pwd == Password) {
                EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err + rlog);
                EXPECT_EQ(treeDifference(src(), target), "");
                EXPECT_EQ(v.exitCode, 0) << qPrintable(v.err + vlog);
                continue;
            }
            EXPECT_EQ(r.exitCode, 4) << qPrintable(r.err + rlog);
            const QStringList rerrors = errorLines(rlog);
            ASSERT_EQ(rerrors.size(), 1) << qPrintable(rlog);
            EXPECT_TRUE(rerrors.front().contains(line)) << qPrintable(rerrors.front());
            EXPECT_TRUE(!QDir(target).exists() || files(target).isEmpty()) << qPrintable(files(target).join(','));
            EXPECT_EQ(v.exitCode, 4) << qPrintable(v.err + vlog);
            const QStringList verrors = errorLines(vlog);
            ASSERT_EQ(verrors.size(), 1) << qPrintable(vlog);
            EXPECT_TRUE(verrors.front().contains(line)) << qPrintable(verrors.front());
        }
    }
}

} // namespace
