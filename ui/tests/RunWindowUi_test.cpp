// A run in its own thread with the progress window in the GUI thread: progress, pause, cancel,
// "cancel all" and the end-of-run display, driven through the buttons as a user would.
#include "foundation/ScriptedDialogService.h"
#include "foundation/widgets/NxButtons.h"
#include "testsupport/TestSupport.h"
#include "ui/Prgrss.h"
#include "ui/RunWindowUi.h"
#include "ui/ZeigFortschritt.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace kv;

namespace {

class TestServices : public TMainFormServices
{
public:
    bool SoundOn() const override { return false; }
};

// The window's user interface that also records what the run wrote and can hold the run at its
// first item until the test lets it go on.
class RecordingUi : public TRunWindowUi
{
public:
    using TRunWindowUi::TRunWindowUi;

    std::atomic<int> MaxTotalWhileActive{0};
    std::atomic<int> Items{0};

    // Holds the run in its announcement of the first item until release().
    void holdAtFirstItem() { m_hold = true; }
    bool holding() const { return m_holding.load(); }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_hold = false;
        m_released.notify_all();
    }

protected:
    void Changed() override
    {
        const TProgressSnapshot state = Snapshot();
        if (state.Active && state.TotalProgress > MaxTotalWhileActive.load())
            MaxTotalWhileActive.store(state.TotalProgress);
        if (state.Prompt != m_lastPrompt && !state.Prompt.isEmpty()) {
            m_lastPrompt = state.Prompt;
            ++Items;
            std::unique_lock lock(m_mutex);
            if (m_hold && Items.load() == 1) {
                m_holding.store(true);
                m_released.wait(lock, [this] { return !m_hold; });
                m_holding.store(false);
            }
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_hold = false;
    std::atomic<bool> m_holding{false};
    QString m_lastPrompt;
};

struct RunSettings {
    TProgressOptions Options{poBackup, poAction, poPause, poMinimize};
    int SelectedAction = 0;
    int Wait = 0;
};

// The run: every file of a source tree is copied as one item, with the pause gate and the cancel
// check before each, the total after each, then the end display and the exit code; exactly the
// calls a backup run makes on its display, control and host.
TBuResult copyTreeRun(TRunUi &ui, TRunControl &control, TRunHost &host, const QString &source,
                      const QString &destination, const RunSettings &settings)
{
    QStringList files;
    for (QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files.append(it.next());
    files.sort();
    ui.ShowProgress(QStringLiteral("Documents"), QStringLiteral("Destination"), destination, settings.Options,
                    settings.SelectedAction, false, false);
    ui.WriteStatus(1, QStringLiteral("Backup running"));
    int done = 0;
    for (const QString &file : files) {
        control.waitWhilePaused(-1);
        if (control.stopped())
            break;
        const QString relative = QDir(source).relativeFilePath(file);
        ui.UpdatePrompt(ssFile, QString(), relative, QFileInfo(file).size());
        ui.SetAction(acCopy);
        const QString target = QDir(destination).filePath(relative);
        QDir().mkpath(QFileInfo(target).path());
        QFile::remove(target);
        QFile::copy(file, target);
        ui.SetStepProgress(100);
        ++done;
        ui.SetTotalProgress(done * 100 / int(files.size()));
        ui.SetTotalAmount(QStringLiteral("%1 files").arg(files.size()));
    }
    const bool canceled = control.stopped();
    host.SetExitCode(canceled ? 5 : 0, -1);
    const int result = canceled ? ui.ShowStatus(psCancel, QStringLiteral("Backup canceled"),
                                                QStringLiteral("%1 of %2 files copied").arg(done).arg(files.size()),
                                                QString(), clBlack, settings.Wait)
                                : ui.ShowStatus(psOK, QStringLiteral("Backup finished"),
                                                QStringLiteral("%1 files copied").arg(done), QString(), clBlack,
                                                settings.Wait);
    return StatusToBuResult(result);
}

// One run in a worker thread while the test drives the window in the GUI thread.
class WindowRun
{
public:
    WindowRun()
    {
        kvtest::writeFile(m_source.filePath(QStringLiteral("a.txt")), "alpha");
        kvtest::writeFile(m_source.filePath(QStringLiteral("sub/b.txt")), kvtest::randomBytes(20000));
        kvtest::writeFile(m_source.filePath(QStringLiteral("sub/c.txt")), "gamma");
        kvtest::writeFile(m_source.filePath(QStringLiteral("sub/deeper/d.bin")), kvtest::randomBytes(70000, 7));
    }
    ~WindowRun()
    {
        ui.release();
        if (m_thread.joinable()) {
            pumpUntil([this] { return m_done.load(); });
            m_thread.join();
        }
    }

    void start(const RunSettings &settings)
    {
        m_thread = std::thread([this, settings] {
            m_result = copyTreeRun(ui, control, host, m_source.path(), m_destination.path(), settings);
            m_done.store(true);
        });
    }
    // Processes events until the condition holds; false after a minute without it.
    static bool pumpUntil(const std::function<bool()> &condition)
    {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > 60000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    // Processes events for a while so that a run that is not held would go on meanwhile.
    static void pumpFor(int milliseconds)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    bool finish()
    {
        const bool ended = pumpUntil([this] { return m_done.load(); });
        if (ended)
            m_thread.join();
        return ended;
    }
    TBuResult result() const { return m_result; }
    int copiedFiles() const
    {
        int count = 0;
        for (QDirIterator it(m_destination.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++count;
        return count;
    }

    TestServices services;
    TZeigFortschritt window{&services};
    TRunControl control;
    TRunHost host;
    RecordingUi ui{&window, &control};

private:
    QTemporaryDir m_source;
    QTemporaryDir m_destination;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    TBuResult m_result = brWait;
};

} // namespace

TEST(RunWindowUi, ProgressReachesHundredOnlyAtTheEndAndTheCountDownEndsWithThePreselectedAction)
{
    WindowRun run;
    run.start({TProgressOptions{poBackup, poAction, poPause}, 1, 1});
    ASSERT_TRUE(run.pumpUntil([&] { return run.window.Waiting(); }));
    EXPECT_EQ(run.window.GesamtBalken->Position(), 100);
    EXPECT_TRUE(run.window.CountingDown());
    EXPECT_EQ(run.window.Button->text(), QStringLiteral("Done (1 s)"));
    EXPECT_EQ(run.window.ActionLabel->text(), QStringLiteral("Backup finished"));
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.ui.MaxTotalWhileActive.load(), 99);
    EXPECT_EQ(run.result(), brShutdown);
    EXPECT_EQ(run.host.ExitCode(), 0);
    EXPECT_EQ(run.copiedFiles(), 4);
    EXPECT_FALSE(run.window.isVisible());
}

TEST(RunWindowUi, PauseHoldsTheRunAndResumeContinuesIt)
{
    WindowRun run;
    run.ui.holdAtFirstItem();
    run.start({TProgressOptions{poBackup, poPause}, 0, -1});
    ASSERT_TRUE(run.pumpUntil([&] { return run.ui.holding(); }));
    ASSERT_TRUE(run.window.isVisible());
    run.window.PauseBtn->click();
    EXPECT_TRUE(run.control.paused());
    run.ui.release();
    run.pumpFor(300);
    EXPECT_EQ(run.ui.Items.load(), 1) << "the run went on while paused";
    EXPECT_FALSE(run.window.Waiting());
    EXPECT_LE(run.copiedFiles(), 1);

    run.window.PauseBtn->click();
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.ui.Items.load(), 4);
    EXPECT_EQ(run.copiedFiles(), 4);
    EXPECT_EQ(run.result(), brOK);
    EXPECT_EQ(run.host.ExitCode(), 0);
}

TEST(RunWindowUi, CancelAsksAndEndsTheRunAsCanceledWithExitCode5)
{
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    dialogs.answer(mrNo);
    dialogs.answer(mrYes);
    WindowRun run;
    run.ui.holdAtFirstItem();
    run.start({TProgressOptions{poBackup, poPause}, 0, 0});
    ASSERT_TRUE(run.pumpUntil([&] { return run.ui.holding(); }));
    // "No" lets the run go on; "Yes" cancels it.
    run.window.Button->click();
    EXPECT_FALSE(run.control.stopped());
    EXPECT_FALSE(run.control.paused());
    run.window.Button->click();
    EXPECT_TRUE(run.control.stopped());
    EXPECT_TRUE(run.window.Stopped);
    ASSERT_EQ(dialogs.calls().size(), 2);
    EXPECT_EQ(dialogs.calls().at(0).message.Text, QStringLiteral("Do you really want to cancel the action?"));
    EXPECT_EQ(dialogs.calls().at(0).message.DefaultButton, mbNo);
    run.ui.release();

    // A cancelled run's end display waits for the user.
    ASSERT_TRUE(run.pumpUntil([&] { return run.window.Waiting(); }));
    EXPECT_FALSE(run.window.CountingDown());
    EXPECT_LT(run.window.GesamtBalken->Position(), 100);
    run.window.Button->click();
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.control.cancelStatus(), bsCanceled);
    EXPECT_EQ(run.host.ExitCode(), 5);
    EXPECT_EQ(run.result(), brError);
    EXPECT_LT(run.copiedFiles(), 4);
}

TEST(RunWindowUi, CancelAllOfAnAutomaticRunIsReportedAsSuch)
{
    const struct {
        int answer;
        TBuStatus expected;
    } rows[] = {{0, bsCanceled}, {1, bsCancelAll}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.answer);
        ScriptedDialogService dialogs;
        DialogServiceScope scope(dialogs);
        dialogs.answer(row.answer);
        WindowRun run;
        run.ui.holdAtFirstItem();
        run.start({TProgressOptions{poBackup, poAutoTask, poPause}, 0, 0x1001});
        ASSERT_TRUE(run.pumpUntil([&] { return run.ui.holding(); }));
        run.window.Button->click();
        ASSERT_EQ(dialogs.calls().size(), 1);
        const SelectRequest &question = dialogs.calls().at(0).select;
        EXPECT_EQ(question.Buttons, QStringList({QStringLiteral("Only current"), QStringLiteral("Cancel all")}));
        EXPECT_EQ(question.DefaultButton, QStringLiteral("Continue"));
        EXPECT_TRUE(question.Caption.startsWith(QStringLiteral("An automatic backup is running!")));
        run.ui.release();
        ASSERT_TRUE(run.pumpUntil([&] { return run.window.Waiting(); }));
        run.window.Button->click();
        ASSERT_TRUE(run.finish());
        EXPECT_EQ(run.control.cancelStatus(), row.expected);
        EXPECT_EQ(run.host.ExitCode(), 5);
    }
}

TEST(RunWindowUi, QuestionsOfTheRunAreAskedInTheGuiThreadWithTheWindowLocked)
{
    // Records the window's lock while a question is open.
    struct LockWatchingDialogs : ScriptedDialogService {
        const TRunUi *ui = nullptr;
        QList<int> locks;
        int showMessage(const MessageRequest &request) override
        {
            locks.append(ui->LockStatus());
            return ScriptedDialogService::showMessage(request);
        }
        int selectOption(const SelectRequest &request) override
        {
            locks.append(ui->LockStatus());
            return ScriptedDialogService::selectOption(request);
        }
    } dialogs;
    DialogServiceScope scope(dialogs);
    dialogs.answer(mrYes);
    dialogs.answer(1);
    TestServices services;
    TZeigFortschritt window(&services);
    TRunControl control;
    TRunWindowUi ui(&window, &control);
    dialogs.ui = &ui;
    std::atomic<bool> done{false};
    bool confirmed = false;
    int option = -1;
    std::thread run([&] {
        ui.ShowProgress(QStringLiteral("Task"), QStringLiteral("Destination"), QStringLiteral("/b"),
                        TProgressOptions{poBackup}, 0, false, false);
        confirmed = ui.Confirm(QStringLiteral("Continue the backup?"));
        option = ui.SelectOption(QStringLiteral("Source"), QStringLiteral("Not found"), miQuestion,
                                 {QStringLiteral("Skip"), QStringLiteral("Retry")});
        ui.Terminate();
        done.store(true);
    });
    ASSERT_TRUE(WindowRun::pumpUntil([&] { return done.load(); }));
    run.join();
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(option, 1);
    ASSERT_EQ(dialogs.calls().size(), 2);
    EXPECT_EQ(dialogs.calls().at(1).select.DlgType, mtConfirmation);
    EXPECT_EQ(dialogs.locks, QList<int>({1, 1}));
    EXPECT_EQ(ui.LockStatus(), 0);
    EXPECT_FALSE(window.isVisible());
}
