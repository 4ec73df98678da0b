// The real window program on an X display of its own (Xvfb), clicked as a user would, stopped by
// SIGTERM, SIGINT or SIGHUP: idle, with a box open and while its backup runs. It always ends, and
// the kelvex of a backup ends with it.
#include "mailsafe/tests/MailFixture.h"

#include "platform/ChildProcess.h"
#include "testsupport/TestSupport.h"
#include "testsupport/XServer.h"

#include <QFile>
#include <QList>
#include <QProcess>

#include <csignal>

#include <gtest/gtest.h>

#if defined(KV_MAILSAFE_WINDOW_PATH)

namespace {

const QString MainWindowName = QStringLiteral("Backup and restore Thunderbird mail data");
// Where the window's buttons are, from its top left corner (Xvfb has no window manager, so the
// window has no frame): "Start backup" and the information button "i".
constexpr int StartBackupX = 155, StartBackupY = 175;
constexpr int InfoX = 555, InfoY = 476;

// A window program started in a private HOME on the display of an XServer.
class WindowProgram
{
public:
    WindowProgram(const QString &AProgram, const QString &AHome, const QString &ADisplay) : m_display(ADisplay)
    {
        process.setProcessEnvironment(kvmail::displayEnvironment(AHome, ADisplay));
        process.start(AProgram, {});
    }
    // The copy of the window program beside the setup's stand-in kelvex.
    WindowProgram(const kvmail::StandInSetup &ASetup, const QString &ADisplay)
        : WindowProgram(ASetup.program(QStringLiteral(KV_MAILSAFE_WINDOW_PATH)), ASetup.home.home.path(), ADisplay)
    {
    }
    ~WindowProgram()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    WindowProgram(const WindowProgram &) = delete;
    WindowProgram &operator=(const WindowProgram &) = delete;

    QStringList visibleWindows() const { return kvmail::visibleWindows(m_display, process.processId()); }
    // The main window's id once it shows, else empty.
    QString waitForMainWindow() const
    {
        QString id;
        kvtest::waitUntil(
            [&] {
                for (const QString &window : visibleWindows()) {
                    if (xdotool({QStringLiteral("getwindowname"), window}).trimmed() == MainWindowName)
                        id = window;
                }
                return !id.isEmpty();
            },
            kvtest::scaledMs(30000));
        return id;
    }
    // Waits until AWindows windows of the program show.
    bool waitForWindows(int AWindows) const
    {
        return kvtest::waitUntil([&] { return visibleWindows().size() >= AWindows; }, kvtest::scaledMs(30000));
    }
    void click(const QString &AWindow, int AX, int AY) const
    {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), AWindow, QString::number(AX),
                 QString::number(AY), QStringLiteral("click"), QStringLiteral("1")});
    }
    // The processes the program started and that still run.
    QList<qint64> children() const
    {
        QFile list(QStringLiteral("/proc/%1/task/%1/children").arg(process.processId()));
        QList<qint64> pids;
        if (list.open(QIODevice::ReadOnly)) {
            for (const QByteArray &pid : list.readAll().split(' '))
                if (pid.trimmed().toLongLong() > 0)
                    pids.append(pid.trimmed().toLongLong());
        }
        return pids;
    }
    // Sends ASignal and waits for the end: false when the program did not end.
    bool stop(int ASignal)
    {
        (void)kvtest::signalProgram(process, ASignal);
        return kvtest::waitForEnd(process, 30000);
    }

    QProcess process;

private:
    QString xdotool(const QStringList &AArgs) const { return kvmail::xdotool(m_display, AArgs); }

    QString m_display;
};

const QStringList WindowPrograms = {QStringLiteral(KV_MAILSAFE_WINDOW_PATH)};

struct SignalRow {
    int signal;
    const char *name;
};
const SignalRow StopSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

} // namespace

// A stop signal while the window's backup runs stops kelvex, waits for it and records the run as
// aborted, as an unattended run does: one line naming the signal, exit code 5, no kelvex left.
TEST(MailSafeWindowSignal, AStopDuringTheWindowsBackupStopsKelvexAndEndsWithFive)
{
    const kvtest::XServer x;
    if (x.display().isEmpty())
        KV_SKIP_WITHOUT_PEER("Xvfb or xdotool missing");
    for (const SignalRow &row : StopSignals) {
        SCOPED_TRACE(row.name);
        kvmail::StandInSetup setup(WindowPrograms);
        WindowProgram window(setup, x.display());
        const QString main = window.waitForMainWindow();
        ASSERT_FALSE(main.isEmpty()) << window.process.readAllStandardError().constData();
        window.click(main, StartBackupX, StartBackupY);
        ASSERT_TRUE(kvtest::waitUntil([&] { return setup.kelvexPid() > 0; }, kvtest::scaledMs(30000)))
            << "kelvex never started";
        const qint64 kelvex = setup.kelvexPid();
        ASSERT_TRUE(window.stop(row.signal)) << "the window program did not end";
        EXPECT_EQ(window.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(window.process.exitCode(), 5);
        EXPECT_TRUE(window.process.readAllStandardError().contains(QByteArray("KvMailSafe: Backup aborted by ") + row.name));
        EXPECT_EQ(setup.told(), 1);
        // Waited for: kelvex ended before the window program did.
        EXPECT_FALSE(kv::sys::processExists(kelvex));
    }
}

// A stop signal to the idle window, to a box over it and to the first start's box before it
// shows ends the program at once with 0: nothing ran, and nothing is left running. A shown
// window closes as its close button does.
TEST(MailSafeWindowSignal, AStopEndsTheIdleWindowAndItsBoxesWithZero)
{
    const kvtest::XServer x;
    if (x.display().isEmpty())
        KV_SKIP_WITHOUT_PEER("Xvfb or xdotool missing");
    enum class State { Idle, BoxOverWindow, FirstStartBox };
    const struct {
        State state;
        SignalRow signal;
        const char *name;
    } rows[] = {
        {State::Idle, StopSignals[0], "idle"},
        {State::Idle, StopSignals[1], "idle"},
        {State::Idle, StopSignals[2], "idle"},
        {State::BoxOverWindow, StopSignals[0], "information box over the window"},
        {State::FirstStartBox, StopSignals[0], "first start's box, no window yet"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.name) + ", " + row.signal.name);
        kvmail::StandInSetup setup(WindowPrograms);
        if (row.state == State::FirstStartBox)
            kvtest::writeFile(setup.settingsFile(), "[Config]\n");
        const QByteArray writtenSettings = kvtest::readFile(setup.settingsFile());
        WindowProgram window(setup, x.display());
        if (row.state == State::FirstStartBox) {
            ASSERT_TRUE(window.waitForWindows(1)) << window.process.readAllStandardError().constData();
        } else {
            const QString main = window.waitForMainWindow();
            ASSERT_FALSE(main.isEmpty()) << window.process.readAllStandardError().constData();
            if (row.state == State::BoxOverWindow) {
                window.click(main, InfoX, InfoY);
                ASSERT_TRUE(window.waitForWindows(2)) << "no box opened";
            }
        }
        ASSERT_TRUE(window.stop(row.signal.signal)) << "the window program did not end";
        EXPECT_EQ(window.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(window.process.exitCode(), 0) << window.process.readAllStandardError().constData();
        EXPECT_EQ(setup.kelvexPid(), 0) << "nothing ran";
        // A shown window closed as its close button does: its settings were written.
        if (row.state != State::FirstStartBox) {
            EXPECT_NE(kvtest::readFile(setup.settingsFile()), writtenSettings);
        }
    }
}

#endif

#if defined(KV_MAILSAFE_WINDOW_PATH) && defined(KV_KELVEX_PATH)

// The real window program beside the real kelvex, on a profile big enough that its backup still
// runs when SIGTERM comes: kelvex cancels its run, the window program waits for it and ends with
// 5; kelvex does not finish the backup on its own.
TEST(MailSafeWindowSignal, AStopDuringABackupOfTheRealKelvexLeavesNoKelvexRunning)
{
    const kvtest::XServer x;
    if (x.display().isEmpty())
        KV_SKIP_WITHOUT_PEER("Xvfb or xdotool missing");
    kvmail::MailHome home;
    home.create();
    for (int i = 0; i < 40; ++i)
        kvtest::writeFile(home.profile() + QStringLiteral("/Mail/Archive/part%1").arg(i), kvtest::randomBytes(1000000, 10 + i));
    const QString h = home.home.path();
    kvtest::writeFile(h + QStringLiteral("/.config/Kelvex6/KvMailSafe.ini"), "[Config]\nBackupDirectory=" + h.toUtf8() + "/backup\n");
    WindowProgram window(QStringLiteral(KV_MAILSAFE_WINDOW_PATH), h, x.display());
    const QString main = window.waitForMainWindow();
    ASSERT_FALSE(main.isEmpty()) << window.process.readAllStandardError().constData();
    window.click(main, StartBackupX, StartBackupY);
    QList<qint64> kelvex;
    ASSERT_TRUE(kvtest::waitUntil([&] { return !(kelvex = window.children()).isEmpty(); }, kvtest::scaledMs(30000)))
        << "kelvex never started";
    ASSERT_TRUE(window.stop(SIGTERM)) << "the window program did not end";
    const QByteArray err = window.process.readAllStandardError();
    EXPECT_EQ(window.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(window.process.exitCode(), 5) << err.constData();
    EXPECT_TRUE(err.contains("KvMailSafe: Backup aborted by SIGTERM")) << err.constData();
    for (const qint64 pid : kelvex) {
        EXPECT_FALSE(kv::sys::processExists(pid)) << pid;
        // One left behind is not left running after the test.
        if (kv::sys::processExists(pid))
            ::kill(pid_t(pid), SIGKILL);
    }
}

#endif
