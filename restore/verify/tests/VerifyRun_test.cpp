// The local verify run driven directly: pause and cancel hold whatever the number of workers.
#include "restore/verify/VerifyRun.h"

#include "foundation/run/ScriptedRunUi.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace kv;
using kvtest::writeFile;

namespace {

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

    struct Outcome {
        QString log, status;
        TVerifyCounts counts;
    };

    Outcome verify(TScriptedRunUi &ui, TRunControl &control, TInteraction mode)
    {
        RunLogSettings settings;
        settings.LogDir = m_dir.path() + u'/';
        RunLog log(settings);
        const QString logFile = m_dir.filePath("verify.log");
        QFile::remove(logFile);
        EXPECT_EQ(log.OpenLogFile(3, logFile, false), 0);
        TMailReport mail(log, ui);
        TRunHost host;
        TVerifyRun run(m_task, QString(), log, mail, ui, control, host);
        run.SetParallelFiles(GetParam());
        int where = vwStarted;
        run.VerifyLocal(mode, -1, where);
        EXPECT_EQ(where, vwStarted);
        log.CloseLogFile(false);
        return {QString::fromUtf8(kvtest::readFile(logFile)), run.StatusText(), run.Counts()};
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

} // namespace
