// No run loses the last copy of a file: over every layout (separate files, gzip, a zip per file,
// one zip, one zip in parts, a zip per folder, FTP) a source folder that becomes a file and back
// (twice), a source folder the run cannot read for two runs, and a run killed at a step that
// touches the destination while copies are replaced. After every run (killed or not) each file
// the source held at a completed run has a readable copy, read with the layout's reader (plain,
// gzip -d, 7zz), and every archive under its final name passes "7zz t".
#include "shell/tests/KelvexTestSupport.h"

#include "transfer/ftp/tests/FtpServers.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <random>

#include <sys/stat.h>

namespace {

using kvtest::FtpTestServer;

enum class Layout { Plain, PlainBak, PlainSync, Gzip, ZipPerFile, OneZip, SplitZip, ZipPerFolder, Ftp };
enum class Scenario { TypeChange, Unreadable, Kill };

struct LayoutRow {
    Layout layout;
    const char *name;
};

const LayoutRow layouts[] = {
    {Layout::Plain, "separate files"},
    {Layout::PlainBak, "separate files, security copies"},
    {Layout::PlainSync, "separate files, synchronised"},
    {Layout::Gzip, "gzip"},
    {Layout::ZipPerFile, "zip per file"}, {Layout::OneZip, "one zip"},
    {Layout::SplitZip, "one zip in parts"}, {Layout::ZipPerFolder, "zip per folder"},
    {Layout::Ftp, "FTP, separate files"},
};

struct ScenarioRow {
    Scenario scenario;
    const char *name;
};

const ScenarioRow scenarios[] = {
    {Scenario::TypeChange, "a folder becomes a file and back, twice"},
    {Scenario::Unreadable, "a source folder unreadable for two runs"},
    {Scenario::Kill, "killed during a replacement"},
};

// Kills per row of the kill scenario, each at a step drawn from the traced run's steps.
constexpr int KillsPerRow = 3;

using Hashes = QHash<QString, QSet<QByteArray>>;

class KelvexLastCopyTest : public kvtest::KelvexHome
{
protected:
    static QByteArray hash(const QByteArray &Data) { return QCryptographicHash::hash(Data, QCryptographicHash::Sha1); }

    static bool archives(Layout L) { return L == Layout::OneZip || L == Layout::SplitZip || L == Layout::ZipPerFolder; }
    // Separate copies stay when their sources go (no synchronisation); an archive holds what
    // its run found at the source.
    static bool keepsDeleted(Layout L) { return !archives(L) && L != Layout::PlainSync; }
    // Layouts where a file's copy and a folder's copy take the same name.
    static bool clashes(Layout L)
    {
        return L == Layout::Plain || L == Layout::PlainBak || L == Layout::PlainSync || L == Layout::Ftp;
    }

    QString job(Layout L, const QString &Name, const QString &Src, const QString &Dest)
    {
        return backupTask(Name, {Src}, Dest, [&](kv::BackupTask &t) {
            kv::TBackupTaskSettings &s = t.Settings;
            s.UserZipName = s.ZipName = QStringLiteral("KVZ");
            switch (L) {
            case Layout::Plain: break;
            case Layout::PlainBak:
                s.BakFiles = true;
                s.BakSec.DirMode = kv::sdNone;
                s.BakSec.FileSuffix = QStringLiteral("bak");
                break;
            case Layout::PlainSync: s.SyncMode = 1; break;
            case Layout::Gzip: s.Compress = true; break;
            case Layout::ZipPerFile: s.CompressAsZip = true; break;
            case Layout::OneZip: s.DestMode = kv::dmOneZip; break;
            case Layout::SplitZip:
                s.DestMode = kv::dmOneZip;
                s.MaxZipSize = 64 * 1024;
                break;
            case Layout::ZipPerFolder: s.DestMode = kv::dmZipSubdirs; break;
            case Layout::Ftp: {
                s.BuFtp = true;
                s.Destination.clear();
                kv::TFtpParams &p = s.FtpPar;
                kv::InitFtpParams(p);
                p.Host = m_server->host();
                p.Port = m_server->port();
                p.Username = m_server->user();
                p.Password = m_server->password().toUtf8();
                p.Directory = QFileInfo(Dest).fileName();
                p.Passive = true;
                p.ConnAttempts = 2;
                p.ForceUtf8 = true;
                break;
            }
            }
        });
    }

    // Where the copies are: a local folder, or the server's folder on its disk.
    QString destDir(Layout L, const QString &Id) const
    {
        return L == Layout::Ftp ? m_server->root() + QStringLiteral("/dest-") + Id : path(QStringLiteral("dest-") + Id);
    }

    // The source's files by their paths below Src, with their content's hash.
    static QHash<QString, QByteArray> sourceNow(const QString &Src)
    {
        QHash<QString, QByteArray> now;
        for (const QString &name : files(Src))
            now.insert(name, hash(kvtest::readFile(Src + u'/' + name)));
        return now;
    }

    // The hashes of every readable copy below Dest, each read with the layout's reader; every
    // archive under its final name must pass "7zz t".
    QSet<QByteArray> destContents(Layout L, const QString &Dest, const QString &When)
    {
        QSet<QByteArray> found;
        static const QRegularExpression part(QStringLiteral("\\.z\\d\\d$"));
        for (const QString &name : files(Dest)) {
            if (isTemporaryName(name) || part.match(name).hasMatch())
                continue;
            const QString file = Dest + u'/' + name;
            if (name.endsWith(QLatin1String(".zip")) && (archives(L) || L == Layout::ZipPerFile)) {
                const kvtest::ToolResult test = kvtest::runTool("7zz", {"t", file});
                EXPECT_EQ(test.exitCode, 0) << qPrintable(When + ": 7zz t " + name + "\n") << test.out.constData()
                                            << test.err.constData();
                const QString out = path("extracted");
                QDir(out).removeRecursively();
                const kvtest::ToolResult x = kvtest::runTool("7zz", {"x", "-y", "-o" + out, file});
                if (x.exitCode != 0)
                    continue;
                for (const QString &entry : files(out))
                    found.insert(hash(kvtest::readFile(out + u'/' + entry)));
                continue;
            }
            if (L == Layout::Gzip && name.endsWith(QLatin1String(".gz"))) {
                const kvtest::ToolResult r = kvtest::runTool("gzip", {"-dc", file});
                if (r.exitCode == 0)
                    found.insert(hash(r.out));
                continue;
            }
            found.insert(hash(kvtest::readFile(file)));
        }
        return found;
    }

    // Every file of Required has a copy holding one of its accepted versions.
    void expectCopies(Layout L, const QString &Dest, const Hashes &Required, const QString &When)
    {
        const QSet<QByteArray> found = destContents(L, Dest, When);
        for (auto it = Required.cbegin(); it != Required.cend(); ++it) {
            const bool has = std::any_of(it->cbegin(), it->cend(), [&](const QByteArray &h) { return found.contains(h); });
            EXPECT_TRUE(has) << qPrintable(When + ": no readable copy of " + it.key() + " in " + files(Dest).join(' '));
        }
    }

    // The files a completed run must have kept: what the source holds, and with separate copies
    // also what it held at earlier runs (BackedUp: each file's last version seen at a run).
    static Hashes afterRun(Layout L, const QString &Src, QHash<QString, QByteArray> &BackedUp)
    {
        const QHash<QString, QByteArray> now = sourceNow(Src);
        if (!keepsDeleted(L))
            BackedUp.clear();
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            BackedUp.insert(it.key(), it.value());
        Hashes required;
        for (auto it = BackedUp.cbegin(); it != BackedUp.cend(); ++it)
            required[it.key()].insert(it.value());
        return required;
    }

    // A run of Task that must end with Code; as another account when Unprivileged (a root run
    // reads every folder).
    void backupRun(const QString &Task, int Code, const QString &When, bool Unprivileged = false)
    {
        const QStringList args = iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), Task};
        const Run r = Unprivileged ? runUnprivileged(args) : run(args);
        EXPECT_EQ(r.exitCode, Code) << qPrintable(When + "\n" + r.err + lastLog());
    }

    QString lastLog()
    {
        const QStringList logs = QDir(path("logs")).entryList({"*.log"}, QDir::Files, QDir::Time);
        return logs.isEmpty() ? QString() : text(path("logs/" + logs.front()));
    }

    void writeVersion(const QString &File, int Version, qsizetype Size = 300)
    {
        kvtest::writeFile(File, kvtest::randomBytes(Size, quint32(++m_seed * 7919 + Version)));
        // Newer than any copy a run made before, by more than the task's tolerance.
        QFile f(File);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(m_start.addSecs(3600LL * ++m_stamp), QFileDevice::FileModificationTime));
    }

    // The source of every row: a file at the top, the folder "proj" and a folder of a large file
    // (several parts of a split archive).
    void firstSource(const QString &Src)
    {
        writeVersion(Src + "/keep.txt", 0);
        writeVersion(Src + "/proj/a.txt", 0);
        writeVersion(Src + "/proj/b.txt", 0);
        writeVersion(Src + "/sub/big.bin", 0, 200 * 1024);
        writeVersion(Src + "/sub/c.txt", 0);
    }

    // Where a file's and a folder's copy take one name, the last run's log says where the old
    // one went (What: the line's start), and that place holds it unless the synchronisation of
    // the same run removed it and said so.
    void expectMovedAside(Layout L, const QString &What, const QString &When)
    {
        if (!clashes(L))
            return;
        // The task's log holds all its runs: the last run's part.
        const QString log = lastLog().section("==> Start:", -1);
        static const QRegularExpression moved(QStringLiteral("was moved to \"([^\"]+)\""));
        const qsizetype at = log.indexOf(What);
        ASSERT_GE(at, 0) << qPrintable(When + "\n" + log);
        const QRegularExpressionMatch m = moved.match(log, at);
        ASSERT_TRUE(m.hasMatch()) << qPrintable(When + "\n" + log);
        const QString aside = m.captured(1);
        const QString local = L == Layout::Ftp ? m_server->root() + aside : aside;
        const QString name = QFileInfo(aside).fileName();
        EXPECT_TRUE(QFileInfo::exists(local) || (L == Layout::PlainSync && log.count(name) >= 2))
            << qPrintable(When + ": " + aside + "\n" + log);
        EXPECT_FALSE(log.contains("kept as a security copy")) << qPrintable(log);
    }

    void typeChange(Layout L, const QString &Id);
    void unreadable(Layout L, const QString &Id);
    void killed(Layout L, const QString &Id);

    // The steps of a run of Task that touch the destination: for a local destination the calls
    // on its files (named by strace -y), for FTP the commands that change the server's files.
    // Each is a system call's name and its number among that thread's calls of the name.
    QList<QPair<QString, int>> traceSteps(Layout L, const QString &Task, const QString &Dest);

    const QDateTime m_start = QDateTime::currentDateTimeUtc().addDays(-30);
    int m_stamp = 0;
    int m_seed = 0; // every version of every file has content of its own
    std::unique_ptr<FtpTestServer> m_server;
};

void KelvexLastCopyTest::typeChange(Layout L, const QString &Id)
{
    const QString src = path("src-" + Id);
    const QString dest = destDir(L, Id);
    firstSource(src);
    const QString task = job(L, "type-" + Id + ".buj", src, dest);
    QHash<QString, QByteArray> backedUp;
    backupRun(task, 0, "first run");
    expectCopies(L, dest, afterRun(L, src, backedUp), "after the first run");
    // A file deleted at the source: its copy is the only one left.
    QFile::remove(src + "/proj/b.txt");
    backupRun(task, 0, "b.txt deleted");
    expectCopies(L, dest, afterRun(L, src, backedUp), "after b.txt was deleted");
    for (int round = 1; round <= 2; ++round) {
        const QString r = QString::number(round);
        ASSERT_TRUE(QDir(src + "/proj").removeRecursively());
        writeVersion(src + "/proj", round);
        backupRun(task, 0, "proj a file, round " + r);
        expectMovedAside(L, "is a file now: its copy as a folder", "round " + r);
        expectCopies(L, dest, afterRun(L, src, backedUp), "after proj became a file, round " + r);
        ASSERT_TRUE(QFile::remove(src + "/proj"));
        writeVersion(src + "/proj/a.txt", round);
        writeVersion(src + "/proj/new-" + r + ".txt", round);
        backupRun(task, 0, "proj a folder, round " + r);
        expectMovedAside(L, "is a folder now: its copy as a file", "round " + r);
        expectCopies(L, dest, afterRun(L, src, backedUp), "after proj became a folder, round " + r);
    }
    // Once all is backed up, a run finds nothing to change and no error.
    backupRun(task, 0, "unchanged");
    expectCopies(L, dest, afterRun(L, src, backedUp), "after an unchanged run");
}

void KelvexLastCopyTest::unreadable(Layout L, const QString &Id)
{
    const QString src = path("src-" + Id);
    const QString dest = destDir(L, Id);
    firstSource(src);
    const QString task = job(L, "locked-" + Id + ".buj", src, dest);
    QHash<QString, QByteArray> backedUp;
    backupRun(task, 0, "first run", true);
    expectCopies(L, dest, afterRun(L, src, backedUp), "after the first run");
    for (int pass = 1; pass <= 2; ++pass) {
        const QString p = QString::number(pass);
        writeVersion(src + "/keep.txt", pass);
        // What the source held before stays required: the run cannot see "proj".
        const QHash<QString, QByteArray> before = backedUp;
        ASSERT_EQ(::chmod(QFile::encodeName(src + "/proj").constData(), 0), 0);
        backupRun(task, 4, "proj unreadable, pass " + p, true);
        ::chmod(QFile::encodeName(src + "/proj").constData(), 0755);
        Hashes required = afterRun(L, src, backedUp);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            if (it.key().startsWith("proj/"))
                required[it.key()].insert(it.value());
        expectCopies(L, dest, required, "after a run that could not read proj, pass " + p);
    }
    backupRun(task, 0, "proj readable again", true);
    expectCopies(L, dest, afterRun(L, src, backedUp), "after proj was readable again");
}

QList<QPair<QString, int>> KelvexLastCopyTest::traceSteps(Layout L, const QString &Task, const QString &Dest)
{
    const QString trace = path("trace.log");
    QStringList options{"-f", "-qq", "-y", "-o", trace};
    if (L == Layout::Ftp)
        options << "-s" << "8" << "-e" << "trace=write,sendto,sendmsg";
    else
        options << "-e" << "trace=openat,rename,renameat,renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat,rmdir";
    const Run r = run(options + QStringList{KV_KELVEX_PATH} + iniArgs()
                          + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), Task},
                      QStringLiteral("strace"));
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err + lastLog());
    static const QRegularExpression callLine(QStringLiteral("^(\\d+)\\s+(\\w+)\\("));
    static const QRegularExpression ftpChange(QStringLiteral("\"(STOR|APPE|RNFR|RNTO|DELE|MKD|RMD) "));
    QList<QPair<QString, int>> steps;
    QMap<QString, int> seen;
    for (const QString &line : QString::fromUtf8(kvtest::readFile(trace)).split('\n')) {
        const QRegularExpressionMatch m = callLine.match(line);
        if (!m.hasMatch())
            continue;
        const int nth = ++seen[m.captured(1) + u' ' + m.captured(2)];
        if (L == Layout::Ftp ? ftpChange.match(line).hasMatch() : line.contains(Dest + u'/') || line.contains(Dest + u'>'))
            steps.append({m.captured(2), nth});
    }
    return steps;
}

void KelvexLastCopyTest::killed(Layout L, const QString &Id)
{
    if (!kvtest::havePeer("strace"))
        KV_SKIP_WITHOUT_PEER("strace missing");
    const QString src = path("src-" + Id);
    const QString dest = destDir(L, Id);
    firstSource(src);
    const QString task = job(L, "kill-" + Id + ".buj", src, dest);
    QHash<QString, QByteArray> backedUp;
    backupRun(task, 0, "first run");
    const Hashes first = afterRun(L, src, backedUp);
    expectCopies(L, dest, first, "after the first run");
    const QHash<QString, QByteArray> firstBackedUp = backedUp;
    const QString saved = path("saved-" + Id);
    ASSERT_EQ(kvtest::runTool("cp", {"-a", dest, saved}).exitCode, 0);

    // Replacements of every kind: changed files, a large one among them, and a folder that
    // became a file.
    writeVersion(src + "/keep.txt", 1);
    writeVersion(src + "/sub/big.bin", 1, 200 * 1024);
    ASSERT_TRUE(QDir(src + "/proj").removeRecursively());
    writeVersion(src + "/proj", 1);
    const QHash<QString, QByteArray> changed = sourceNow(src);
    const auto restoreState = [&] {
        QDir(dest).removeRecursively();
        ASSERT_EQ(kvtest::runTool("cp", {"-a", saved, dest}).exitCode, 0);
    };
    const QList<QPair<QString, int>> steps = traceSteps(L, task, dest);
    ASSERT_FALSE(steps.isEmpty()) << "no step of the run touched the destination";

    std::mt19937 random(20260101u + Id.toUInt());
    for (int kill = 0; kill < KillsPerRow; ++kill) {
        const auto &[call, nth] = steps[int(random() % quint32(steps.size()))];
        SCOPED_TRACE(testing::Message() << "kill " << kill << " at " << qPrintable(call) << " #" << nth << " of "
                                        << steps.size() << " steps");
        restoreState();
        const Run k = run(QStringList{"-f", "-qq", "-o", "/dev/null", "-e",
                                      QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(call).arg(nth),
                                      KV_KELVEX_PATH}
                              + iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), task},
                          QStringLiteral("strace"));
        EXPECT_EQ(k.exitCode, -1) << "the run was not killed";
        // The old version or the new one of each file the first run backed up.
        Hashes required;
        for (auto it = first.cbegin(); it != first.cend(); ++it) {
            if (!keepsDeleted(L) && !changed.contains(it.key()))
                continue;
            required[it.key()] = it.value();
            if (changed.contains(it.key()))
                required[it.key()].insert(changed.value(it.key()));
        }
        expectCopies(L, dest, required, QStringLiteral("after kill %1").arg(kill));
        backedUp = firstBackedUp;
        backupRun(task, 0, "the run after the kill");
        expectCopies(L, dest, afterRun(L, src, backedUp), QStringLiteral("after the run that followed kill %1").arg(kill));
    }
}

// One table: each layout with each scenario, a source and a destination of its own per row.
TEST_F(KelvexLastCopyTest, NoRunLosesTheLastCopyOfAFileInAnyLayout)
{
    if (!kvtest::havePeer("7zz") || !kvtest::havePeer("gzip"))
        KV_SKIP_WITHOUT_PEER("7zz and gzip read the copies");
    m_server = std::make_unique<FtpTestServer>();
    const bool ftp = m_server->start({});
    int id = 0;
    for (const LayoutRow &layout : layouts) {
        for (const ScenarioRow &scenario : scenarios) {
            SCOPED_TRACE(std::string(layout.name) + ", " + scenario.name);
            const QString rowId = QString::number(++id);
            if (layout.layout == Layout::Ftp && !ftp) {
                if (kvtest::peersRequired())
                    ADD_FAILURE() << "no FTP server: " << qPrintable(m_server->why());
                continue;
            }
            switch (scenario.scenario) {
            case Scenario::TypeChange: typeChange(layout.layout, rowId); break;
            case Scenario::Unreadable: unreadable(layout.layout, rowId); break;
            case Scenario::Kill: killed(layout.layout, rowId); break;
            }
        }
    }
}

} // namespace
