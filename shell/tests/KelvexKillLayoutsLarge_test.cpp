// Backup runs with security copies killed at random moments, in each layout that replaces
// copies: plain files, gzip, AES per file, one archive and an archive per folder. After every
// SIGKILL each file under a final name (copy, security copy, archive and its entries) is a whole
// version of its source, no copy is missing under its final name, and the next run completes,
// brings the copies up to date and leaves no temporary file behind.
#include "shell/tests/KelvexTestSupport.h"

#include "copyengine/EncFiles.h"
#include "foundation/crypto/AesLib.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <csignal>
#include <random>

namespace {

constexpr int KelvexKillLayoutsLargeFileCount = 24;
// Indexes 0 to 2 are the large files, and index % 3 picks the folder, so d0, d1 and d2 get one
// large file each. With FolderArchives every source folder therefore has a large file to pack.
constexpr int KelvexKillLayoutsLargeLargeFiles = 3;
constexpr int KelvexKillLayoutsLargeKills = 4;
const QByteArray Password = "kill-test-pw-1";

enum class Layout { Plain, Gzip, Aes, OneArchive, FolderArchives };

// The fixture keeps hashes rather than contents: writeSourceFile records what each source file
// holds, and the checks turn every copy back into plain bytes and look its hash up by base name.
// The parameter selects both the task settings and the way the copies are read.
class KelvexKillLayoutsTest : public kvtest::KelvexHome, public ::testing::WithParamInterface<Layout>
{
protected:
    static QByteArray hash(const QByteArray &data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha1); }

    // This name is the key of all the hash maps, without its folder, so it has to stay unique over
    // the whole tree; the index in it ensures that.
    static QString baseName(int index) { return QStringLiteral("f%1.bin").arg(index); }
    QString sourceName(int index) const { return path(QStringLiteral("src/d%1/").arg(index % 3) + baseName(index)); }

    // Large files get 2 to 4 MiB, the others 1 to 48 KiB. The seed differs for each pair of index
    // and version as long as versions stay below 977: file 2 in version 1 uses 2 * 977 + 1 = 1955.
    void writeSourceFile(int index, int version)
    {
        const bool large = index < KelvexKillLayoutsLargeLargeFiles;
        const qsizetype size = large ? qsizetype(2 + m_random() % 3) * 1024 * 1024 : qsizetype(1 + m_random() % 48) * 1024;
        const QByteArray data = kvtest::randomBytes(size, quint32(index * 977 + version));
        kvtest::writeFile(sourceName(index), data);
        QFile file(sourceName(index));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The time depends on the version alone: version 1 is stamped 86417 seconds after m_start,
        // version 2 a day later. A higher version is thus newer whatever the clock says when it is
        // written.
        ASSERT_TRUE(file.setFileTime(m_start.addSecs(86400LL * version + 17), QFileDevice::FileModificationTime));
        m_current[baseName(index)] = hash(data);
        m_versions[baseName(index)].insert(hash(data));
    }

    // A new version of about half the files, the large ones always among them.
    void changeSource(int version)
    {
        // The snapshot has to come before the first write. Files that are not rewritten then have
        // the same hash in both maps, and for the others m_previous is what the last completed run
        // copied.
        m_previous = m_current;
        for (int i = 0; i < KelvexKillLayoutsLargeFileCount; ++i) {
            if (i < KelvexKillLayoutsLargeLargeFiles || m_random() % 2 == 0)
                writeSourceFile(i, version);
        }
    }

    void configure(kv::BackupTask &t) const
    {
        kv::TBackupTaskSettings &s = t.Settings;
        // Security copies are on in every layout. The suffix "bak" is tied to the ".bak." that
        // sourceOf, checkDestination and checkArchive search for, so change them together.
        s.BakFiles = true;
        s.BakSec.DirMode = kv::sdNone;
        s.BakSec.FileSuffix = QStringLiteral("bak");
        switch (GetParam()) {
        case Layout::Plain: break;
        case Layout::Gzip: s.Compress = true; break;
        case Layout::Aes:
            s.EncryptMode = kv::emAes256;
            s.FixPassword = true;
            s.CryptPwd = Password;
            break;
        case Layout::OneArchive: s.DestMode = kv::dmOneZip; break;
        case Layout::FolderArchives: s.DestMode = kv::dmZipSubdirs; break;
        }
    }

    bool archives() const { return GetParam() == Layout::OneArchive || GetParam() == Layout::FolderArchives; }

    // The plain bytes of a copy; nothing when it is not whole (a damaged gzip or AES copy).
    std::optional<QByteArray> plainContent(const QString &file)
    {
        if (file.endsWith(QLatin1String(".gz"))) {
            const kvtest::ToolResult r = kvtest::runTool("gzip", {"-dc", file});
            // Any exit code but 0 counts as damage, gzip's warnings included.
            if (r.exitCode != 0)
                return std::nullopt;
            return r.out;
        }
        if (file.endsWith(QLatin1String(".enc"))) {
            const QString plain = path("decrypted.bin");
            // All AES copies are decrypted to this one scratch file outside the destination.
            // Removing it first keeps the result of an earlier copy from being read as this one's.
            QFile::remove(plain);
            kv::TEncryption crypt(Password, 3, 65536);
            kv::TDecryptThread worker(file, plain, &crypt, true, 65536);
            worker.Start();
            if (!worker.waitFor(60000) || worker.ErrorCode() != 0)
                return std::nullopt;
            return kvtest::readFile(plain);
        }
        // A plain copy carries no checksum, so a cut-off one is returned as it is and fails later,
        // when its hash is compared.
        return kvtest::readFile(file);
    }

    // The source file a name of the destination stands for: the format's extension and the
    // security copy's ".bak" left out. Empty for names that are no copy of a source file.
    static QString sourceOf(QString name)
    {
        // For example "d1/f4.bak.bin.gz" becomes "f4.bak.bin.gz", then "f4.bak.bin", then
        // "f4.bin".
        name = QFileInfo(name).fileName();
        for (const char *ext : {".gz", ".enc"})
            if (name.endsWith(QLatin1String(ext)))
                name.chop(int(qstrlen(ext)));
        name.replace(QLatin1String(".bak."), QLatin1String("."));
        return name;
    }

    // Checks every file under a final name; returns the files under temporary names.
    QStringList checkDestination(const QString &when, bool complete)
    {
        QStringList temporary;
        QSet<QString> present;
        for (const QString &name : files(path("dest"))) {
            if (isTemporaryName(name)) {
                temporary << name;
                continue;
            }
            const QString file = path("dest/") + name;
            if (archives()) {
                checkArchive(when, file, complete, present);
                continue;
            }
            const QString source = sourceOf(name);
            const bool security = name.contains(QLatin1String(".bak."));
            const std::optional<QByteArray> content = plainContent(file);
            if (!content) {
                ADD_FAILURE() << qPrintable(when + ": " + name + " is not whole");
                continue;
            }
            const QByteArray h = hash(*content);
            if (security) {
                // A security copy may hold any version written so far, since interrupted runs make
                // it uncertain which one was set aside last.
                EXPECT_TRUE(m_versions.value(source).contains(h)) << qPrintable(when + ": " + name + " is no version");
                continue;
            }
            present.insert(source);
            // After a kill the old version is as good as the new one; after a completed run only
            // the current one passes. A name unknown to the maps yields an empty hash, which no
            // SHA-1 result equals, so a stray file fails too.
            const bool whole = h == m_current.value(source) || (!complete && h == m_previous.value(source));
            EXPECT_TRUE(whole) << qPrintable(when + ": " + name + " is not a whole version of its source");
        }
        // This holds after a kill as well: replacing a copy must not leave a moment when its final
        // name is missing.
        for (int i = 0; i < KelvexKillLayoutsLargeFileCount; ++i)
            EXPECT_TRUE(present.contains(baseName(i))) << qPrintable(when + ": no copy of " + baseName(i));
        return temporary;
    }

    // Applies the rules of checkDestination to each entry. Sources found are added to the caller's
    // set, because with an archive per folder only all archives together cover every file. A
    // failed assertion leaves just this function, so files held only by the broken archive are
    // also reported as missing.
    void checkArchive(const QString &when, const QString &archive, bool complete, QSet<QString> &present)
    {
        const kvtest::ToolResult test = kvtest::runTool("unzip", {"-tqq", archive});
        // An archive without entries (a folder without files) is whole too.
        const bool empty = test.exitCode == 1 && (test.out + test.err).contains("zipfile is empty");
        ASSERT_TRUE(test.exitCode == 0 || empty)
            << qPrintable(when + ": " + archive + " is no whole archive: " + test.out + test.err);
        if (empty)
            return;
        // The archive's own name decides for all its entries, which carry no suffix themselves.
        const bool security = QFileInfo(archive).fileName().contains(QLatin1String(".bak."));
        const QStringList entries = QString::fromUtf8(kvtest::runTool("unzip", {"-Z1", archive}).out).split('\n', Qt::SkipEmptyParts);
        for (const QString &entry : entries) {
            if (entry.endsWith('/'))
                continue;
            const QString source = QFileInfo(entry).fileName();
            const QByteArray h = hash(kvtest::runTool("unzip", {"-p", archive, entry}).out);
            if (security) {
                EXPECT_TRUE(m_versions.value(source).contains(h)) << qPrintable(when + ": " + entry + " is no version");
                continue;
            }
            present.insert(source);
            const bool whole = h == m_current.value(source) || (!complete && h == m_previous.value(source));
            EXPECT_TRUE(whole) << qPrintable(when + ": " + archive + ": " + entry + " is not a whole version");
        }
    }

    const QDateTime m_start = QDateTime::currentDateTimeUtc();
    std::mt19937 m_random{20261212};
    QHash<QString, QByteArray> m_current, m_previous;
    // Every version written since the start of the test; nothing is removed from it.
    QHash<QString, QSet<QByteArray>> m_versions;
};

TEST_P(KelvexKillLayoutsTest, KilledRunsLeaveWholeCopiesUnderEveryFinalName)
{
    if (archives() && !kvtest::havePeer("unzip"))
        KV_SKIP_WITHOUT_PEER("unzip checks the archives");
    if (GetParam() == Layout::Gzip && !kvtest::havePeer("gzip"))
        KV_SKIP_WITHOUT_PEER("gzip checks the copies");
    for (int i = 0; i < KelvexKillLayoutsLargeFileCount; ++i)
        writeSourceFile(i, 0);
    const QString task = backupTask("kill.buj", {path("src")}, path("dest"), [this](kv::BackupTask &t) { configure(t); });
    timedRun(task);
    m_previous = m_current;
    checkDestination("after the first run", true);

    changeSource(1);
    // This run replaces copies as the killed ones will, so its duration, not that of the first
    // full run, sets the range of the kill moments.
    const qint64 runTime = timedRun(task);
    checkDestination("after the second run", true);

    // Only kills that hit a working run count; one after the end changes nothing and is tried again.
    kvtest::KillMoments moments(runTime / 8, std::max<qint64>(runTime, 50), 20261212);
    for (int kill = 0, round = 0; kill < KelvexKillLayoutsLargeKills; ++round) {
        SCOPED_TRACE(round);
        // Versions 0 and 1 are used up, so round 0 writes version 2. Counting rounds instead of
        // hits keeps file times moving forward after a missed kill.
        changeSource(round + 2);
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(QStringLiteral(KV_KELVEX_PATH), iniArgs() + QStringList{"-force", "-prompt:quiet", task});
        ASSERT_TRUE(process.waitForStarted(10000));
        QThread::msleep(moments.next());
        (void)kvtest::signalProgram(process, SIGKILL);
        ASSERT_TRUE(kvtest::waitForEnd(process, 60000));
        // For a process ended by a signal, QProcess gives the signal's number as exit code on
        // Unix. A crash of another kind, such as SIGSEGV, is therefore no hit.
        const bool hit = process.exitStatus() == QProcess::CrashExit && process.exitCode() == SIGKILL;
        kill += hit;
        if (!hit) {
            // The loop has no limit of its own on misses; it relies on missed() returning false to
            // end the test.
            ASSERT_TRUE(moments.missed()) << "the runs end before their kill";
        }
        checkDestination(QStringLiteral("after kill %1").arg(round), false);

        // Besides being tested itself, this run brings the destination up to the current source,
        // which the next changeSource needs for m_previous to be right.
        timedRun(task);
        const QStringList left = checkDestination(QStringLiteral("after the run that followed kill %1").arg(round), true);
        EXPECT_TRUE(left.isEmpty()) << qPrintable(left.join(' '));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, KelvexKillLayoutsTest,
                         ::testing::Values(Layout::Plain, Layout::Gzip, Layout::Aes, Layout::OneArchive,
                                           Layout::FolderArchives),
                         [](const ::testing::TestParamInfo<Layout> &info) {
                             // These names become part of the test names, where GoogleTest accepts
                             // only letters, digits and underscores, and each must be unique.
                             switch (info.param) {
                             case Layout::Plain: return std::string("Plain");
                             case Layout::Gzip: return std::string("Gzip");
                             case Layout::Aes: return std::string("AesPerFile");
                             case Layout::OneArchive: return std::string("OneArchive");
                             case Layout::FolderArchives: return std::string("FolderArchives");
                             }
                             return std::string("Unknown");
                         });

} // namespace
