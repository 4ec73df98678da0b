// A restore run killed with SIGKILL at random moments while it replaces existing files: every
// target file is afterwards either as it was before or complete, never cut short.
#include "restore/restorerun/RestoreTask.h"
#include "shell/tests/KelvexTestSupport.h"

#include <QFileInfo>

#include <csignal>
#include <random>

#include <signal.h>

using namespace kvtest;

namespace {

// Times one undisturbed restore, then starts the same task again and again and kills it after a
// delay drawn from that time. Before each round the targets are reset to a short old text, so an
// untouched file can be told from a replaced one. Rounds go on until 20 kills have hit a process
// that was still running.
class KelvexRestoreKill : public KelvexHome
{
};

TEST_F(KelvexRestoreKill, EveryTargetFileIsOldOrCompleteAfterAKill)
{
    constexpr int Files = 40;
    constexpr int Kills = 20;
    for (int i = 0; i < Files; ++i) {
        writeFile(path(QString("bk/f%1.bin").arg(i)), randomBytes(1024 * 1024, quint32(i + 1)));
        writeFile(path(QString("out/f%1.bin").arg(i)), QByteArray("old contents"));
    }
    kv::TRestoreTask t;
    t.Source = path("bk");
    t.DestDir = path("out");
    t.Overwrite = 0;
    t.Date = QDate::currentDate();
    const QString task = path("tasks/kill.rsj");
    ASSERT_TRUE(kv::WriteRestoreTask(task, t));

    const QStringList args = iniArgs() + QStringList{"-restore", "-prompt:quiet", task};
    QElapsedTimer timer;
    timer.start();
    Run full = run(args);
    ASSERT_EQ(full.exitCode, 0) << qPrintable(full.err);
    const qint64 runTime = timer.elapsed();

    // Only kills that hit a working restore count; one after the end changes nothing and is tried again.
    kvtest::KillMoments moments(0, std::max<qint64>(runTime, 50), 20240601);
    int hits = 0;
    // The loop has no limit on rounds of its own; when restores keep ending before their kill, the
    // assertion on missed() ends the test.
    for (int round = 0; hits < Kills; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < Files; ++i)
            writeFile(path(QString("out/f%1.bin").arg(i)), QByteArray("old contents"));
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(KV_KELVEX_PATH, args);
        ASSERT_TRUE(process.waitForStarted());
        QThread::msleep(moments.next());
        (void)kvtest::signalProgram(process, SIGKILL);
        ASSERT_TRUE(kvtest::waitForEnd(process, 60000));
        // Qt reports an end by a signal as CrashExit with the signal number as exit code. A
        // restore that finished first ends normally and is not counted.
        const bool hit = process.exitStatus() == QProcess::CrashExit && process.exitCode() == SIGKILL;
        hits += hit;
        if (!hit) {
            ASSERT_TRUE(moments.missed()) << "the restores end before their kill";
        }
        for (int i = 0; i < Files; ++i) {
            const QByteArray data = readFile(path(QString("out/f%1.bin").arg(i)));
            // Seed i + 1 gives back the megabyte written to the backup for this file, so a partly
            // written target matches neither side.
            EXPECT_TRUE(data == "old contents" || data == randomBytes(1024 * 1024, quint32(i + 1))) << i;
        }
        for (const QString &name : files(path("out")))
            EXPECT_TRUE(name.startsWith('f') || isTemporaryName(QFileInfo(name).fileName())) << qPrintable(name);
    }
    std::printf("%d of %d kills hit a working restore\n", hits, Kills);
}

} // namespace
