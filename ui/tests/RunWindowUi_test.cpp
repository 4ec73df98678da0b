// A real backup run in its own thread with the progress window in the GUI thread: progress,
// pause, cancel, "cancel all" and the end-of-run display, driven through the buttons as a user
// would, over a small fixture tree.
#include "backup/context/RunLog.h"
#include "backup/run/BackupJob.h"
#include "foundation/run/ScriptedDialogService.h"
#include "foundation/tests/FoundationTestSupport.h"
#include "platform/SessionCommand.h"
#include "testsupport/TestSupport.h"
#include "ui/Prgrss.h"
#include "ui/RunWindowUi.h"
#include "ui/StatusWindow.h"
#include "ui/dialogs/ShowStringList.h"
#include "ui/ZeigFortschritt.h"
#include "ui/widgets/NxButtons.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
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

// The window's user interface that also records what the run wrote and can hold the run, once
// its display is open, at its next change of the display until the test lets it go on.
class RecordingUi : public TRunWindowUi
{
public:
    using TRunWindowUi::TRunWindowUi;

    // Changed writes these two counters during the run while the test reads them in the GUI
    // thread, so they are atomic.
    std::atomic<int> MaxTotalWhileActive{0};
    // Counts changes of the file prompt, not calls: repeated reports of the same file, such as its
    // growing progress, count once.
    std::atomic<int> Items{0};

    // Call this before the run starts. The flag is set without the mutex, and it is the later
    // start of the thread that makes it visible there.
    void holdWhenShown() { m_hold = true; }
    bool holding() const { return m_holding.load(); }
    // The flag is cleared under the mutex, so a run that has just tested it cannot miss the
    // wake-up. Calling it with no run waiting does no harm, and the destructor of WindowRun relies
    // on that.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_hold = false;
        m_released.notify_all();
    }

    // m_shown is set only after the base class has returned, so a hold cannot begin before the
    // window is open. A test that sees holding() may therefore click the window's buttons.
    void ShowProgress(const QString &ATask, const QString &ADesc, const QString &ADest, TProgressOptions AOptions,
                      int ASelectedAction, bool AQuiet, bool ASwapped) override
    {
        TRunWindowUi::ShowProgress(ATask, ADesc, ADest, AOptions, ASelectedAction, AQuiet, ASwapped);
        m_shown.store(true);
    }

protected:
    void Changed() override
    {
        // One snapshot serves the whole call, so that all the checks below judge the same state.
        const TProgressSnapshot state = Snapshot();
        if (state.Active && state.TotalProgress > MaxTotalWhileActive.load())
            MaxTotalWhileActive.store(state.TotalProgress);
        if (state.Source == ssFile && state.Prompt != m_lastPrompt && !state.Prompt.isEmpty()) {
            m_lastPrompt = state.Prompt;
            ++Items;
        }
        // Not while a question of the run holds the window's buttons.
        if (!m_shown.load() || state.LockStatus != 0 || !state.Active)
            return;
        std::unique_lock lock(m_mutex);
        if (m_hold) {
            m_holding.store(true);
            // The wait blocks the calling thread, the run's own, in the middle of a display
            // change, and this keeps the copy from going on. The condition is tested again at each
            // wake-up, so a chance wake-up does not let the run go.
            m_released.wait(lock, [this] { return !m_hold; });
            m_holding.store(false);
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_hold = false;
    std::atomic<bool> m_shown{false};
    std::atomic<bool> m_holding{false};
    QString m_lastPrompt;
};

// The host of a run with a window: the end display counts down one second.
class WindowHost : public TRunHost
{
public:
    int WindowWaitTime() const override { return 1; }
};

// Records the keep-awake request instead of starting systemd-inhibit.
class QuietSessionRunner : public sys::SessionCommandRunner
{
public:
    int run(const QString &, const QStringList &) override { return 0; }
    // A made-up process id: nothing is started, and stopDetached reports success without looking
    // at the number.
    qint64 startDetached(const QString &, const QStringList &) override { return 4242; }
    bool stopDetached(qint64) override { return true; }
};

// How the test starts the backup of its task file.
struct RunSettings {
    int Nr = 0;                 // >= 1: automatic backup Nr (offers the after-run action)
    TInteraction Mode = iaDelay;
    int Action = 0;             // preselected after-run action
};

// One run in a worker thread while the test drives the window in the GUI thread. The fixture
// tree: four files in three folders.
class WindowRun
{
public:
    // Lays out the source tree, the folders and the settings below one temporary folder and writes
    // the task to a file. The run later reads that file, so a test can change the task only
    // through adjust, which is called after the defaults are set and before the file is written.
    explicit WindowRun(const std::function<void(BackupTask &)> &adjust = {})
    {
        const QString root = m_dir.path();
        m_source = root + QStringLiteral("/src");
        m_destination = root + QStringLiteral("/dest");
        kvtest::writeFile(m_source + QStringLiteral("/a.txt"), "alpha");
        kvtest::writeFile(m_source + QStringLiteral("/sub/b.txt"), kvtest::randomBytes(20000));
        kvtest::writeFile(m_source + QStringLiteral("/sub/c.txt"), "gamma");
        kvtest::writeFile(m_source + QStringLiteral("/sub/deeper/d.bin"), kvtest::randomBytes(70000, 7));
        QDir().mkpath(root + QStringLiteral("/logs"));
        QDir().mkpath(root + QStringLiteral("/tmp"));
        QDir().mkpath(root + QStringLiteral("/tasks"));
        ChangeProgramEnvironment([&root](TProgramEnvironment &e) {
            e.TaskDir = root + QStringLiteral("/tasks/");
            e.TempDir = root + QStringLiteral("/tmp/");
            e.DefaultLogName = root + QStringLiteral("/logs/Kelvex.log");
        });
        m_logSettings.LogDir = root + QStringLiteral("/logs/");
        m_logSettings.DefaultLogName = root + QStringLiteral("/logs/Kelvex.log");
        m_logSettings.TempDir = root + QStringLiteral("/tmp/");
        m_taskFile = root + QStringLiteral("/tasks/Documents.buj");
        // The runner is a member of this object, so the destructor must take it out again, and
        // only after the run has ended.
        sys::setSessionCommandRunner(&m_session);
        BackupTask task;
        task.SetTaskDefaults();
        task.Settings.Destination = m_destination;
        task.Settings.DestMode = dmOneFolder;
        task.Settings.TaskLogName = root + QStringLiteral("/logs/Documents.log");
        auto folder = std::make_unique<TExtensionList>(task.DefaultTimePeriod(), sdmNormal);
        folder->VPath = folder->SPath = m_source;
        task.SourceDirs.push_back(std::move(folder));
        if (adjust)
            adjust(task);
        EXPECT_TRUE(task.WriteTaskFile(m_taskFile));
    }
    // A test that stops early at an ASSERT leaves the thread running, and destroying a joinable
    // std::thread ends the program. The order matters: a held run must be released first or it
    // would not end, and events must be processed before the join, because the run waits for the
    // GUI thread whenever it uses the window.
    ~WindowRun()
    {
        ui.release();
        if (m_thread.joinable()) {
            pumpUntil([this] { return m_done.load(); });
            m_thread.join();
        }
        sys::setSessionCommandRunner(nullptr);
    }

    // The job is built, used and destroyed in the worker thread. The settings are captured by
    // copy, since the callers pass temporaries that are gone before the thread reads them. Call it
    // once for each object.
    void start(const RunSettings &settings)
    {
        m_thread = std::thread([this, settings] {
            TBackupJob job(host, ui, control);
            job.SetLogSettings(m_logSettings);
            job.Overrides.BuAction = settings.Action;
            if (settings.Nr >= 1)
                job.Auto = TAutoRunInfo{QStringLiteral("Documents"), {}, 0, true};
            m_result = job.DoBackupJob(settings.Nr, settings.Mode, QThread::NormalPriority, m_taskFile);
            m_status = job.BuStatus();
            // The log is read here because its path comes from the job, which ends with this
            // function.
            m_log = QString::fromUtf8(kvtest::readFile(job.LastLogFile()));
            // Set last: whoever sees it true may rely on the result, status and log stored before
            // it.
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
            // Besides the clicks and timers this serves the calls that the run hands to the GUI
            // thread, so the run can get on only while a test is pumping. The limit of 20 ms
            // brings the loop back to its condition and clock.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    // Processes events for a while, so that a run that is not held would go on meanwhile.
    static void pumpFor(int milliseconds)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Joins only a run that has ended. After a false the thread is still joinable and is left to
    // the destructor; after a true the result, status and log may be read.
    bool finish()
    {
        const bool ended = pumpUntil([this] { return m_done.load(); });
        if (ended)
            m_thread.join();
        return ended;
    }
    TBuResult result() const { return m_result; }
    QString destination() const { return m_destination; }
    TBuStatus status() const { return m_status; }
    QString log() const { return m_log; }
    // Source files whose complete copy is in the destination.
    int completedFiles() const
    {
        int count = 0;
        for (QDirIterator it(m_source, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString file = it.next();
            // The copy keeps the path relative to the source folder: src/sub/b.txt is looked for
            // as dest/sub/b.txt. The contents are compared as well, so a half-written file does
            // not count.
            const QString copy = m_destination + u'/' + QDir(m_source).relativeFilePath(file);
            if (QFileInfo::exists(copy) && kvtest::readFile(copy) == kvtest::readFile(file))
                ++count;
        }
        return count;
    }

    // The order of these members matters: the window takes the services, and ui takes the window
    // and the control. Each is built after what it points to and destroyed before it.
    TestServices services;
    TZeigFortschritt window{&services};
    const std::shared_ptr<TRunControl> controlOwner = std::make_shared<TRunControl>();  // the engine's jobs share it
    TRunControl &control = *controlOwner;
    WindowHost host;
    RecordingUi ui{&window, &control};

private:
    QTemporaryDir m_dir;
    QString m_source;
    QString m_destination;
    QString m_taskFile;
    RunLogSettings m_logSettings;
    QuietSessionRunner m_session;
    std::thread m_thread;
    // The three fields below are plain, not atomic: the worker writes them before it sets this
    // flag, and the tests read them only after finish() has joined the thread.
    std::atomic<bool> m_done{false};
    // No test expects brWait, so a result that was not stored would show.
    TBuResult m_result = brWait;
    TBuStatus m_status = bsOK;
    QString m_log;
};

} // namespace

// Nobody clicks in this test. The run is automatic backup 1 with action 1 preselected; when its
// end display appears, the button counts down from the one second that WindowHost gives, and
// finish() goes on pumping so that the countdown can run out. Action 1 then comes back as
// brShutdown.
TEST(RunWindowUi, ProgressReachesHundredOnlyAtTheEndAndTheCountDownEndsWithThePreselectedAction)
{
    WindowRun run;
    run.start({1, iaDelay, 1});
    ASSERT_TRUE(run.pumpUntil([&] { return run.window.Waiting(); }));
    EXPECT_EQ(run.window.GesamtBalken->Position(), 100);
    EXPECT_TRUE(run.window.CountingDown());
    EXPECT_EQ(run.window.Button->text(), QStringLiteral("Done (1 s)"));
    EXPECT_TRUE(run.window.rgAction->isVisibleTo(&run.window));
    EXPECT_EQ(run.window.ActionIndex(), 1);
    ASSERT_TRUE(run.finish());
    // While the run is active the total stops at 99 at the latest, so a full bar means that the
    // run is over.
    EXPECT_LE(run.ui.MaxTotalWhileActive.load(), 99);
    EXPECT_EQ(run.result(), brShutdown) << run.log().toStdString();
    EXPECT_EQ(run.host.ExitCode(), 0) << run.log().toStdString();
    EXPECT_EQ(run.completedFiles(), 4);
    EXPECT_EQ(run.ui.Items.load(), 4);
    EXPECT_FALSE(run.window.isVisible());
}

// The run is held at a display change, paused there and then released, so the pause is in force
// before the run can take its next step. From then on only the pause stops it. The second click on
// the same button lets it go on to a normal end.
TEST(RunWindowUi, PauseHoldsTheCopyAndResumeContinuesIt)
{
    WindowRun run;
    run.ui.holdWhenShown();
    run.start({0, iaDelay, 0});
    ASSERT_TRUE(run.pumpUntil([&] { return run.ui.holding(); }));
    ASSERT_TRUE(run.window.isVisible());
    run.window.PauseBtn->click();
    EXPECT_TRUE(run.control.Paused());
    EXPECT_FALSE(run.window.Button->isEnabled());
    run.ui.release();
    // Time enough for the whole run, were it not held.
    run.pumpFor(500);
    // One item is allowed, because Changed counts a file before it holds the run: the change at
    // which the run was held may already have named the first one.
    EXPECT_LE(run.ui.Items.load(), 1) << "the run went on while paused";
    EXPECT_EQ(run.completedFiles(), 0);
    EXPECT_FALSE(run.window.Waiting());

    run.window.PauseBtn->click();
    EXPECT_FALSE(run.control.Paused());
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.ui.Items.load(), 4);
    EXPECT_EQ(run.completedFiles(), 4);
    EXPECT_EQ(run.result(), brOK);
    EXPECT_EQ(run.host.ExitCode(), 0) << run.log().toStdString();
}

// The run stays held while the questions are answered, so it cannot end on its own between the
// clicks. It sees the stop only after the release and then shows its end display, which needs one
// more click because a prompting run has no countdown.
TEST(RunWindowUi, CancelAsksAndEndsTheRunAsCanceledWithExitCode5)
{
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    // The answers are used up in this order, one for each question.
    dialogs.answer(mrNo);
    dialogs.answer(mrYes);
    WindowRun run;
    run.ui.holdWhenShown();
    run.start({0, iaPrompt, 0});
    ASSERT_TRUE(run.pumpUntil([&] { return run.ui.holding(); }));
    // "No" lets the run go on; "Yes" cancels it.
    run.window.Button->click();
    EXPECT_FALSE(run.control.Stopped());
    EXPECT_FALSE(run.control.Paused());
    run.window.Button->click();
    EXPECT_TRUE(run.control.Stopped());
    EXPECT_TRUE(run.window.Stopped);
    ASSERT_EQ(dialogs.calls().size(), 2);
    EXPECT_EQ(dialogs.calls().at(0).message.Text, QStringLiteral("Do you really want to cancel the action?"));
    EXPECT_EQ(dialogs.calls().at(0).message.DefaultButton, mbNo);
    run.ui.release();

    // A prompting run's end display waits for the user.
    ASSERT_TRUE(run.pumpUntil([&] { return run.window.Waiting(); }));
    EXPECT_FALSE(run.window.CountingDown());
    EXPECT_LT(run.window.GesamtBalken->Position(), 100);
    run.window.Button->click();
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.status(), bsCanceled);
    EXPECT_EQ(run.host.ExitCode(), 5) << run.log().toStdString();
    // The result is only a general brError; the status and exit code 5 tell a cancel from other
    // failures.
    EXPECT_EQ(run.result(), brError);
    EXPECT_LT(run.completedFiles(), 4);
}

// For an automatic run the cancel button asks with options instead of yes and no. The answer is
// the index in Buttons: 0, "Only current", gives bsCanceled, and 1, "Cancel all", gives
// bsCancelAll. "Continue" is the default button and stands outside that list.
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
        run.ui.holdWhenShown();
        run.start({1, iaPrompt, 0});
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
        EXPECT_EQ(run.control.CancelStatus(), row.expected);
        EXPECT_EQ(run.status(), row.expected);
        // The exit code is 5 for both answers, so only the status tells them apart.
        EXPECT_EQ(run.host.ExitCode(), 5);
    }
}

// Drives the window interface from a bare thread, without a backup job. Each question blocks that
// thread until the GUI thread has answered it, and the lock is read at the moment the dialog
// service is called: 1 during both questions and 0 when all is over.
TEST(RunWindowUi, QuestionsOfTheRunAreAskedInTheGuiThreadWithTheWindowLocked)
{
    // Records the window's lock while a question is open.
    struct LockWatchingDialogs : ScriptedDialogService {
        const TRunUi *ui = nullptr;
        QList<int> locks;
        TModalResult showMessage(const MessageRequest &request) override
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
    // Must be set before the thread starts, since both overrides use the pointer without testing
    // it.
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
    // Pump first and join afterwards: a join at this point would block the GUI thread while the
    // other thread waits for its answers.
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

// A quit of the application while a run goes on ends the event loops, but the GUI thread goes on
// serving the run's calls to its window until the run has ended: it never waits for a run that
// waits for it.
TEST(RunWindowUi, AQuitOfTheApplicationDuringARunStillServesTheRunToItsEnd)
{
    TestServices services;
    TRunControl control;
    std::atomic<bool> quitting{false};
    // Fires as soon as events are processed inside RunInProgressWindow. The flag is set after the
    // exit, so the run makes its calls only once the quit has been requested.
    QTimer::singleShot(0, qApp, [&] {
        QCoreApplication::exit(0);
        quitting.store(true);
    });
    // A GUI thread that waited for the run would wait for ever: the program ends with the failure.
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    // A blocked GUI thread could not report its own failure, so a second thread keeps the time.
    // wait_for gives false only if the time has passed with done still false; _Exit then ends the
    // program at once, without destructors that might block as well.
    std::thread guard([&] {
        std::unique_lock lock(mutex);
        if (!returned.wait_for(lock, std::chrono::milliseconds(kvtest::scaledMs(60000)), [&] { return done; })) {
            std::fputs("The GUI thread waits for the run, which waits for it\n", stderr);
            std::_Exit(1);
        }
    });
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    dialogs.answer(mrYes);
    bool confirmed = false;
    const TBuResult result = RunInProgressWindow(&services, control, [&](TRunUi &AUi) {
        while (!quitting.load())
            std::this_thread::yield();
        // Calls that wait for the GUI thread.
        AUi.ShowProgress(QStringLiteral("Task"), QStringLiteral("Destination"), QStringLiteral("/b"),
                         TProgressOptions{poBackup}, 0, false, false);
        confirmed = AUi.Confirm(QStringLiteral("Continue the backup?"));
        AUi.Terminate();
        return brOK;
    });
    {
        // Set under the mutex, so that the guard cannot test the old value and then sleep through
        // the notification.
        std::lock_guard lock(mutex);
        done = true;
    }
    returned.notify_all();
    guard.join();
    EXPECT_EQ(result, brOK);
    EXPECT_TRUE(confirmed);
    // Every event loop after this one returns at once until an application loop has run again.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// The two answers are queued in the order of the calls: the password first, then the certificate,
// for which mrOk alone means accepted. The checks on the recorded calls show which dialog each one
// asked for and that the minimum length of 6 reached it.
TEST(RunWindowUi, NewPasswordsAndCertificatesAreAskedWithTheirOwnDialogs)
{
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    EntryAnswer typed;
    typed.Result = mrOk;
    typed.Password = QStringLiteral("Horse-Battery");
    dialogs.answerEntry(typed);
    EntryAnswer trusted;
    trusted.Result = mrOk;
    dialogs.answerEntry(trusted);
    TestServices services;
    TZeigFortschritt window(&services);
    TRunControl control;
    TRunWindowUi ui(&window, &control);
    TCertificateFacts facts;
    facts.Server = QStringLiteral("CN=localhost");
    facts.Fingerprint = QStringLiteral("AA:BB");
    std::atomic<bool> done{false};
    // Written by the other thread through the reference it is given and read here only after the
    // join.
    QString password;
    bool asked = false;
    bool accepted = false;
    std::thread run([&] {
        asked = ui.InputPassword(QStringLiteral("File encryption"), QStringLiteral("Task\r\nuses encryption"), true, 6,
                                 password);
        accepted = ui.ConfirmCertificate(facts);
        done.store(true);
    });
    ASSERT_TRUE(WindowRun::pumpUntil([&] { return done.load(); }));
    run.join();
    EXPECT_TRUE(asked);
    EXPECT_EQ(password, QStringLiteral("Horse-Battery"));
    EXPECT_TRUE(accepted);
    ASSERT_EQ(dialogs.calls().size(), 2);
    EXPECT_EQ(dialogs.calls().at(0).entry.Dialog, EntryDialog::CryptPassword);
    EXPECT_EQ(dialogs.calls().at(0).entry.MinLen, 6);
    EXPECT_EQ(dialogs.calls().at(1).entry.Dialog, EntryDialog::Certificate);
    // The request carries the address of the caller's facts, not a copy, so they must live until
    // the question has been answered.
    EXPECT_EQ(dialogs.calls().at(1).entry.Certificate, &facts);
}

// The cancel is not pushed to the run: the click only makes StatusStopped true, and the run has to
// ask for it, here every 5 ms. The run itself then closes the window, so it is hidden only after
// the run has noticed the cancel.
TEST(RunWindowUi, TheStatusWindowOfALongStepReportsItsCancelToTheRun)
{
    TestServices services;
    TZeigFortschritt window(&services);
    TStatusWindow status;
    TRunControl control;
    TRunWindowUi ui(&window, &control, &status);
    std::atomic<bool> shown{false};
    std::atomic<bool> done{false};
    std::thread run([&] {
        ui.ShowStatusWindow(QStringLiteral("Scan"), QStringLiteral("Reading the source folders"), true, -1);
        ui.SetStatusInfo(QStringLiteral("/home/alice"));
        ui.SetStatusProgress(30);
        // Set after the three calls, so the checks below find the final text and progress.
        shown.store(true);
        while (!ui.StatusStopped())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ui.CloseStatusWindow();
        done.store(true);
    });
    ASSERT_TRUE(WindowRun::pumpUntil([&] { return shown.load(); }));
    EXPECT_TRUE(status.isVisible());
    EXPECT_EQ(status.windowTitle(), QStringLiteral("Scan"));
    EXPECT_EQ(status.ProgLabel->text(), QStringLiteral("/home/alice"));
    EXPECT_EQ(status.pbStatus->Position(), 30);
    status.btnCancel->click();
    ASSERT_TRUE(WindowRun::pumpUntil([&] { return done.load(); }));
    run.join();
    EXPECT_FALSE(status.isVisible());
}

// A task that shows its errors opens the shared list window with the run's first error, adds
// every error to it and closes it with the log.
TEST(RunWindowUi, ATaskThatShowsErrorsListsThemBesideTheRun)
{
    // The task is changed before it is written to its file; the run reads both settings from
    // there.
    WindowRun run([](BackupTask &task) {
        task.Settings.ShowErrors = true;
        task.Settings.TaskProtMode = 2 | LogErrorSummary;
    });
    // A link where the copy of the folder "sub" must go: the run never writes through it, so
    // each file below it fails.
    QDir().mkpath(run.destination());
    ASSERT_TRUE(QFile::link(QDir::tempPath(), run.destination() + QStringLiteral("/sub")));
    // The defaults of RunSettings: no automatic backup, iaDelay and action 0.
    run.start({});
    // The pointer is tested first, because the list window need not exist before the first error.
    ASSERT_TRUE(WindowRun::pumpUntil([] { return StatusListDialog() && StatusListDialog()->isVisible(); }));
    // The pointer is used again after the run has ended: closing only hides the window, and its
    // entries can still be read.
    TShowStringListDialog *list = StatusListDialog();
    EXPECT_TRUE(list->windowTitle().contains(QStringLiteral("Documents"))) << list->windowTitle().toStdString();
    EXPECT_EQ(list->laDesc->text(), QStringLiteral("Summary of errors:"));
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.host.ExitCode(), 4) << run.log().toStdString();
    ASSERT_GE(list->lbStrings->count(), 1);
    // The entries are numbered from 1, so the first error begins with "(1) ".
    EXPECT_TRUE(list->lbStrings->item(0)->text().startsWith(QStringLiteral("(1) "))) << list->lbStrings->item(0)->text().toStdString();
    EXPECT_FALSE(list->isVisible()) << "the list closes with the log";
}
