// A backup run killed at random moments: the program runs a backup of a few thousand files (new
// ones among them, copied beside each other on the run's pool) and is killed with SIGKILL while
// it works. After each kill no file under its final name in the
// destination is partial (each is the source's current or previous version whole; partial data
// lives only under temporary names), and the next run ends with 0 and a destination equal to the
// source.
#include "shell/tests/KelvexTestSupport.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHash>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <random>

#include <sys/types.h>

namespace {

constexpr int FileCount = 3000;
constexpr int LargeFiles = 12;
constexpr int Kills = 20;
// New files of each run: they are copied several at once on the run's pool.
constexpr int NewFiles = 300;

class KelvexKillTest : public kvtest::KelvexHome
{
protected:
    // Writes file Index of the tree with new content of a random size. Its modification time
    // moves forward a day with Version from the start of the test, later than any copy a run
    // made before, as an edit after a backup is (a difference of exactly one hour would count as a
    // daylight-saving shift).
    void writeSourceFile(int index, int version)
    {
        const bool large = index < LargeFiles;
        const qsizetype size = large ? qsizetype(2 + m_random() % 5) * 1024 * 1024 : qsizetype(1 + m_random() % 32) * 1024 - qsizetype(m_random() % 100);
        const QString name = sourceName(index);
        QByteArray data = kvtest::randomBytes(size, quint32(index * 131 + version));
        kvtest::writeFile(name, data);
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QDateTime stamp = m_start.addSecs(86400LL * version + 17);
        ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
        m_current[relative(name)] = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
    }

    QString sourceName(int index) const
    {
        return data("src") + QStringLiteral("/d%1/e%2/f%3.bin").arg(index % 17).arg(index % 5).arg(index);
    }
    QString relative(const QString &name) const { return name.mid(data("src").size() + 1); }

    // Every file in the destination under a final name is a whole version of its source;
    // returns the number of files under temporary names.
    int checkDestination(const QString &when)
    {
        int temporary = 0;
        for (const QString &name : files(data("dest"))) {
            if (isTemporaryName(name)) {
                ++temporary;
                continue;
            }
            const QByteArray hash = QCryptographicHash::hash(kvtest::readFile(data("dest/") + name), QCryptographicHash::Sha1);
            const bool whole = hash == m_current.value(name) || (m_previous.contains(name) && hash == m_previous.value(name));
            EXPECT_TRUE(whole) << qPrintable(when + ": " + name + " is not a whole version of its source");
        }
        return temporary;
    }

    // The trees grow to some 200 MB each; every run syncs what it copies, which on a busy disk
    // took most of the test's time and has nothing to do with what a kill leaves behind.
    QString data(const QString &name) const { return m_data->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_data = kvtest::memoryScratchDir(qint64(512) << 20);
    const QDateTime m_start = QDateTime::currentDateTimeUtc();
    std::mt19937 m_random{20261212};
    QHash<QString, QByteArray> m_current, m_previous;
};

TEST_F(KelvexKillTest, KilledRunsLeaveNoPartialFileUnderAFinalName)
{
    ASSERT_TRUE(m_data->isValid());
    for (int i = 0; i < FileCount; ++i)
        writeSourceFile(i, 0);
    const QString task = backupTask("kill.buj", {data("src")}, data("dest"));
    timedRun(task);
    ASSERT_EQ(treeDifference(data("src"), data("dest")), "");

    int version = 0;
    // Each run copies about a quarter of the files, the large ones always among them, and a
    // batch of new files.
    int fileCount = FileCount;
    const auto changeSource = [&] {
        ++version;
        m_previous = m_current;
        for (int i = 0; i < fileCount; ++i) {
            if (i < LargeFiles || m_random() % 4 == 0)
                writeSourceFile(i, version);
        }
        for (int i = 0; i < NewFiles; ++i)
            writeSourceFile(fileCount++, version);
    };
    changeSource();
    const qint64 runTime = timedRun(task);
    ASSERT_EQ(treeDifference(data("src"), data("dest")), "");

    // Only kills that hit a working run count; one after the end changes nothing and is tried again.
    kvtest::KillMoments moments(0, std::max<qint64>(runTime, 50), 20261212);
    int rounds = 0;
    for (int kill = 0; kill < Kills; ++rounds) {
        SCOPED_TRACE(rounds);
        changeSource();
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(QStringLiteral(KV_KELVEX_PATH), iniArgs() + QStringList{"-force", "-prompt:quiet", task});
        ASSERT_TRUE(process.waitForStarted(10000));
        QThread::msleep(moments.next());
        (void)kvtest::signalProgram(process, SIGKILL);
        ASSERT_TRUE(kvtest::waitForEnd(process, 60000));
        const bool hit = process.exitStatus() == QProcess::CrashExit && process.exitCode() == SIGKILL;
        kill += hit;
        if (!hit) {
            ASSERT_TRUE(moments.missed()) << "the runs end before their kill";
        }
        checkDestination(QStringLiteral("after kill %1").arg(rounds));

        // The next run completes and the destination is the source again; temporary files of the
        // killed run are removed or at least ignored.
        timedRun(task);
        checkDestination(QStringLiteral("after the run that followed kill %1").arg(rounds));
        ASSERT_EQ(treeDifference(data("src"), data("dest"), {".*.kvtmp-*", "*.tmp", "*.~tmp"}), "");
    }
    const int left = checkDestination(QStringLiteral("at the end"));
    RecordProperty("kill_rounds", rounds);
    RecordProperty("temporary_files_left", left);
    std::printf("%d kills hit a working run in %d rounds; %d files under temporary names are left in the destination\n",
                Kills, rounds, left);
}

} // namespace
