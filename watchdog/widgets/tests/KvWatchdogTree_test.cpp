// The real program on a real folder whose tree changes under it: folders renamed while their
// files are copied, renamed twice, renamed after their copies; links planted by another user and
// pipes. After settling the destination mirrors the tree under its current names, holds nothing
// from outside it, and the program still runs.
#include "foundation/paths/PathUtils.h"
#include "watchdog/ForceRequests.h"
#include "watchdog/WatchdogSettings.h"
#include "watchdog/tests/WatchdogFixture.h"

#include "foundation/ini/IniFileUtils.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

using namespace kv;

namespace {

// Regular files below dir, relative and sorted: no links, no pipes.
QStringList regularFiles(const QString &dir)
{
    QStringList names;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(dir).relativeFilePath(it.next());
    names.sort();
    return names;
}

class WatchdogTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        home = m_home.path();
        docs = home + "/docs";
        dst = home + "/dst";
        for (const QString &dir : {docs, dst, home + "/tasks", home + "/.config/Kelvex6", home + "/run"})
            ASSERT_TRUE(QDir().mkpath(dir));
        QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        settings = home + "/.config/Kelvex6/";
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", (home + "/run").toLocal8Bit());
        const QString task = kvtest::writeWatchTask(home + "/tasks/docs.buj", {docs}, dst, 0);
        const QString ini = settings + WatchdogIniName;
        // Periodic backups off: copies happen on request only.
        for (const auto &[section, key, value] :
             {std::tuple{"Config", "Interval", QString("-1")}, {"Config", "WriteLog", QString("1")},
              {"Config", "Count", QString("1")}, {"Monitor00", "BackupTask", task}, {"Monitor00", "Directory", docs}})
            ASSERT_EQ(WriteIniString(ini, section, key, value).code, 0);
    }
    void TearDown() override
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            m_process->waitForFinished(30000);
        }
        qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    }

    void start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(env);
        m_process->setProcessChannelMode(QProcess::ForwardedChannels);
        m_process->start(QStringLiteral(KV_WATCHDOG_PATH), {"-force"});
        ASSERT_TRUE(m_process->waitForStarted());
        ASSERT_TRUE(kvtest::waitUntil([] { return QFileInfo::exists(TForceServer::socketPath()); }));
    }
    // A round trip through the program's event loop: the changes made before are handled.
    static bool roundTrip() { return TForceServer::send(false); }
    static bool request() { return TForceServer::send(true); }

    QString target(const QString &rel) const { return dst + '/' + RemoveDrive(docs + '/' + rel); }
    // Every regular file of the tree has a copy under its current name with its current bytes;
    // what lies outside the copy of the tree is listed in outside.
    bool mirrored(QStringList *missing = nullptr) const
    {
        QStringList wrong;
        for (const QString &rel : regularFiles(docs)) {
            if (!QFileInfo(target(rel)).isFile() || kvtest::readFile(target(rel)) != kvtest::readFile(docs + '/' + rel))
                wrong << rel;
        }
        if (missing)
            *missing = wrong;
        return wrong.isEmpty();
    }
    // Requests backups until the destination mirrors the tree.
    void settle(int boundMs = 60000)
    {
        QStringList missing;
        const bool ok = kvtest::waitUntil(
            [&] {
                request();
                return kvtest::waitUntil([&] { return mirrored(&missing); }, 300);
            },
            boundMs);
        ASSERT_TRUE(ok) << missing.size() << " files without a copy, first " << qPrintable(missing.value(0)) << "\n"
                        << logText().right(3000).constData();
        ASSERT_EQ(m_process->state(), QProcess::Running) << "the program ended";
    }
    QStringList outsideTheTree() const
    {
        const QString tree = RemoveDrive(docs) + '/';
        QStringList outside;
        for (const QString &rel : regularFiles(dst)) {
            if (!rel.startsWith(tree))
                outside << rel;
        }
        return outside;
    }
    QByteArray logText() const
    {
        QByteArray text;
        for (const QString &name : QDir(settings).entryList({"KvWatchdog *.log"}))
            text += kvtest::readFile(settings + name);
        return text;
    }
    // Ends the program with TERM: it must still be running and end normally.
    void endsNormally()
    {
        ASSERT_EQ(m_process->state(), QProcess::Running);
        (void)kvtest::signalProgram(*m_process, SIGTERM);
        ASSERT_TRUE(kvtest::waitForEnd(*m_process, 30000));
        EXPECT_EQ(m_process->exitStatus(), QProcess::NormalExit);
    }
    static void write(const QString &path, const QByteArray &data) { kvtest::writeFile(path, data); }
    static bool move(const QString &from, const QString &to) { return QDir().rename(from, to); }

    QTemporaryDir m_home;
    QString home, docs, dst, settings;
    QByteArray m_oldRuntime;
    std::unique_ptr<QProcess> m_process;
};

TEST_F(WatchdogTreeTest, FolderRenamedWhileItsFilesAreCopied)
{
    start();
    const int count = 1500;
    for (int i = 0; i < count; ++i)
        write(docs + QStringLiteral("/a/f%1.bin").arg(i, 4, 10, QLatin1Char('0')), kvtest::randomBytes(16384, quint32(i)));
    ASSERT_TRUE(roundTrip());
    ASSERT_TRUE(request());
    // The folder is renamed right after the first copies.
    ASSERT_TRUE(kvtest::waitUntil([&] { return QFileInfo::exists(target("a/f0000.bin")); }, 60000)) << logText().constData();
    ASSERT_TRUE(move(docs + "/a", docs + "/b"));
    const int copiedUnderOldName = int(regularFiles(dst + '/' + RemoveDrive(docs) + "/a").size());
    settle();
    EXPECT_EQ(regularFiles(docs + "/b").size(), count);
    EXPECT_TRUE(outsideTheTree().isEmpty()) << qPrintable(outsideTheTree().join(' '));
    // Once the program has ended, its log holds every batch's lines.
    endsNormally();
    EXPECT_FALSE(logText().contains("File not found")) << "copied under a before the rename: " << copiedUnderOldName;
}

TEST_F(WatchdogTreeTest, PendingFolderRenamedTwiceAndRenamedFolderGetsCopiesUnderItsNewName)
{
    write(docs + "/a/f1.txt", "one");
    write(docs + "/a/f2.txt", "two");
    start();
    write(docs + "/a/f1.txt", "one, changed");
    write(docs + "/a/f2.txt", "two, changed");
    settle();
    EXPECT_EQ(kvtest::readFile(target("a/f1.txt")), "one, changed");

    // Renamed after their copies: the files are copied again under the new name.
    ASSERT_TRUE(move(docs + "/a", docs + "/b"));
    settle();
    EXPECT_EQ(kvtest::readFile(target("b/f2.txt")), "two, changed");
    write(docs + "/b/f1.txt", "one, in b");
    settle();
    EXPECT_EQ(kvtest::readFile(target("b/f1.txt")), "one, in b");

    // A pending file whose folder is renamed twice before the next backup.
    write(docs + "/b/new.txt", "new");
    ASSERT_TRUE(roundTrip());
    ASSERT_TRUE(move(docs + "/b", docs + "/c"));
    ASSERT_TRUE(move(docs + "/c", docs + "/d"));
    settle();
    EXPECT_EQ(kvtest::readFile(target("d/new.txt")), "new");
    EXPECT_TRUE(outsideTheTree().isEmpty());
    endsNormally();
}

TEST_F(WatchdogTreeTest, PlantedLinksAndPipesAreSkippedWithOneLineEach)
{
    // A key of another user beside the tree, and a folder of such keys.
    const QByteArray secret = "-----BEGIN PRIVATE KEY----- not for the backup";
    const QString keys = home + "/keys";
    write(keys + "/id_key", secret);
    ASSERT_EQ(::chmod(QFile::encodeName(keys + "/id_key").constData(), 0600), 0);
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(QFile::encodeName(keys + "/id_key").constData(), 65534, 65534), 0);
    write(docs + "/swap.txt", "a file at first");
    start();
    ASSERT_TRUE(QFile::link(keys + "/id_key", docs + "/key.txt"));
    ASSERT_TRUE(QFile::link(keys, docs + "/keys"));
    ASSERT_TRUE(QFile::link("../keys/id_key", docs + "/relative.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(docs + "/pipe").constData(), 0600), 0);
    write(docs + "/plain.txt", "plain");
    // A pending file replaced by a link before its copy.
    write(docs + "/swap.txt", "changed");
    ASSERT_TRUE(roundTrip());
    ASSERT_TRUE(QFile::remove(docs + "/swap.txt"));
    ASSERT_TRUE(QFile::link(keys + "/id_key", docs + "/swap.txt"));
    settle();
    // Another backup: nothing skipped comes back.
    write(docs + "/later.txt", "later");
    settle();
    for (const QString &rel : regularFiles(dst))
        EXPECT_FALSE(kvtest::readFile(dst + '/' + rel).contains("PRIVATE KEY")) << qPrintable(rel);
    EXPECT_TRUE(outsideTheTree().isEmpty()) << qPrintable(outsideTheTree().join(' '));
    // A batch's lines reach the log after its copies: the copy of later.txt can be there before
    // its line and the lines of what the same batch skipped.
    ASSERT_TRUE(kvtest::waitUntil([&] { return logText().contains((docs + "/later.txt => ").toUtf8()); }))
        << logText().constData();
    const QByteArray log = logText();
    for (const char *name : {"/key.txt\"", "/swap.txt\"", "/relative.txt\""})
        EXPECT_EQ(log.count(QByteArray("Symbolic link: \"") + docs.toUtf8() + name), 1) << name << "\n" << log.constData();
    EXPECT_EQ(log.count("not a regular file (pipe, socket or device)"), 1) << log.constData();
    endsNormally();
}

TEST_F(WatchdogTreeTest, StormOfRenamesAndMovesEndsMirrored)
{
    start();
    // 2,000 operations: files written, rewritten, deleted; folders renamed and moved into each
    // other, with backups requested in between.
    quint32 seed = 7;
    const auto next = [&seed](quint32 bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    QStringList folders{"f0", "f1", "f2", "f3", "f4", "f5"};
    for (const QString &f : folders)
        ASSERT_TRUE(QDir().mkpath(docs + '/' + f));
    for (int op = 0; op < 2000; ++op) {
        const QString folder = docs + '/' + folders[int(next(quint32(folders.size())))];
        const quint32 kind = next(100);
        if (kind < 70) {
            write(folder + QStringLiteral("/n%1.txt").arg(next(300)), QByteArray::number(op));
        } else if (kind < 80) {
            QFile::remove(folder + QStringLiteral("/n%1.txt").arg(next(300)));
        } else if (kind < 92) {
            const int i = int(next(quint32(folders.size())));
            const QString renamed = QStringLiteral("r%1").arg(op);
            if (move(docs + '/' + folders[i], docs + '/' + renamed))
                folders[i] = renamed;
        } else if (kind < 96) {
            // A folder moved into another one.
            const int i = int(next(quint32(folders.size()))), j = int(next(quint32(folders.size())));
            const QString old = folders[i];
            const QString moved = folders[j] + QStringLiteral("/m%1").arg(op);
            if (i != j && !folders[j].startsWith(old + '/') && move(docs + '/' + old, docs + '/' + moved)) {
                for (QString &f : folders) {
                    if (f == old || f.startsWith(old + '/'))
                        f = moved + f.mid(old.size());
                }
            }
        } else {
            request();
        }
    }
    settle();
    EXPECT_TRUE(outsideTheTree().isEmpty());
    endsNormally();
}

} // namespace
