#include "starter/ProgramTermination.h"

#include "platform/ProcessTable.h"
#include "platform/X11Windows.h"
#include "testsupport/TestSupport.h"
#include "testsupport/XServer.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <pwd.h>
#include <unistd.h>
#include <vector>

using namespace kv::starter;

namespace {

// A desktop of its own: Xvfb with openbox, which keeps the window list.
class Desktop
{
public:
    Desktop()
    {
        if (m_x.display().isEmpty())
            return;
        m_wm.setProcessEnvironment(environment());
        m_wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        m_listed = m_wm.waitForStarted(kvtest::scaledMs(10000)) && kvtest::waitUntil([this] {
            return kv::sys::X11Windows(m_x.display().toLocal8Bit()).taskBarWindows().has_value();
        }, 30000);
    }
    ~Desktop()
    {
        m_wm.terminate();
        m_wm.waitForFinished(kvtest::scaledMs(10000));
    }
    [[nodiscard]] bool listed() const { return m_listed; }
    [[nodiscard]] QString display() const { return m_x.display(); }
    [[nodiscard]] QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }
    [[nodiscard]] bool shows(const QString &ACaption) const { return window(ACaption).id != 0; }
    // The window on the task bar with this caption; id 0 when there is none.
    [[nodiscard]] kv::sys::ClientWindow window(const QString &ACaption) const
    {
        const auto windows = kv::sys::X11Windows(m_x.display().toLocal8Bit()).taskBarWindows();
        for (const kv::sys::ClientWindow &w : windows.value_or(QList<kv::sys::ClientWindow>())) {
            if (w.caption == ACaption)
                return w;
        }
        return {};
    }
    // Writes APid into the window's _NET_WM_PID, as any client of the display may; true when the
    // property reads back so.
    [[nodiscard]] bool claimProcess(quint32 AWindow, qint64 APid) const
    {
        const QStringList target{QStringLiteral("-display"), m_x.display(), QStringLiteral("-id"), QString::number(AWindow)};
        if (kvtest::runTool(QStringLiteral("xprop"), target + QStringList{QStringLiteral("-f"), QStringLiteral("_NET_WM_PID"),
                                                                          QStringLiteral("32c"), QStringLiteral("-set"),
                                                                          QStringLiteral("_NET_WM_PID"), QString::number(APid)})
                .exitCode != 0)
            return false;
        const QByteArray read = kvtest::runTool(QStringLiteral("xprop"), target + QStringList{QStringLiteral("_NET_WM_PID")}).out;
        return read.trimmed().endsWith(" = " + QByteArray::number(APid));
    }

private:
    kvtest::XServer m_x;
    QProcess m_wm;
    bool m_listed = false;
};

TTerminationWaits shortWaits()
{
    return TTerminationWaits{kvtest::scaledMs(3000), kvtest::scaledMs(2000), kvtest::scaledMs(3000)};
}

} // namespace

// Each program's window is asked to close first; one that stays gets SIGTERM, one that ignores
// that too SIGKILL. xmessage takes no close request of its own: the window manager closes it.
// None is left running.
TEST(ProgramTermination, WindowsAreAskedToCloseThenTheirProgramsAreStoppedThenKilled)
{
    for (const char *peer : {"Xvfb", "openbox", "xmessage"}) {
        if (!kvtest::havePeer(QString::fromLatin1(peer)))
            KV_SKIP_WITHOUT_PEER(std::string(peer) + " missing");
    }
    Desktop desktop;
    ASSERT_TRUE(desktop.listed()) << "openbox keeps no window list on " << desktop.display().toStdString();
    const struct {
        const char *mode;                    // of the test window; empty: xmessage
        QProcess::ExitStatus ended;          // CrashExit: by a signal
    } rows[] = {{"close", QProcess::NormalExit},
                {"keep", QProcess::CrashExit},
                {"stubborn", QProcess::CrashExit},
                {"", QProcess::NormalExit}};
    const auto caption = [](const char *AMode) { return QStringLiteral("Window ") + (*AMode ? AMode : "xmessage"); };
    std::vector<std::unique_ptr<QProcess>> programs;
    for (const auto &row : rows) {
        auto &p = programs.emplace_back(std::make_unique<QProcess>());
        p->setProcessEnvironment(desktop.environment());
        if (*row.mode)
            p->start(QStringLiteral(KV_TEST_WINDOW_PATH), {QString::fromLatin1(row.mode), caption(row.mode)});
        else
            p->start(QStringLiteral("xmessage"), {QStringLiteral("-title"), caption(row.mode), QStringLiteral("hello")});
        ASSERT_TRUE(p->waitForStarted(kvtest::scaledMs(10000)));
        ASSERT_TRUE(kvtest::waitUntil([&] { return desktop.shows(caption(row.mode)); }))
            << caption(row.mode).toStdString() << " never showed: " << p->readAllStandardError().constData();
    }
    const TTerminationResult result = TerminatePrograms(desktop.display(), false, shortWaits());
    EXPECT_TRUE(result.HasWindowList);
    EXPECT_TRUE(result.Failures.isEmpty()) << result.Failures.value(0).Message.toStdString() << " "
                                           << result.Failures.value(0).SystemText.toStdString();
    for (size_t i = 0; i < programs.size(); ++i) {
        SCOPED_TRACE(caption(rows[i].mode).toStdString());
        QProcess &p = *programs[i];
        EXPECT_TRUE(result.Closed.contains(caption(rows[i].mode))) << result.Closed.join(", ").toStdString();
        ASSERT_TRUE(p.state() == QProcess::NotRunning || kvtest::waitForEnd(p, 10000)) << "still running";
        EXPECT_EQ(p.exitStatus(), rows[i].ended);
        if (!*rows[i].mode)
            continue;
        EXPECT_TRUE(p.readAllStandardOutput().contains("close requested")) << "the window was not asked to close";
        if (rows[i].ended == QProcess::NormalExit) {
            EXPECT_EQ(p.exitCode(), 0);
        }
    }
}

// No list to take the windows from: nothing is ended, and the caller is told.
TEST(ProgramTermination, WithoutAWindowListNothingIsEnded)
{
    EXPECT_FALSE(TerminatePrograms(QString(), false).HasWindowList);
    EXPECT_FALSE(TerminatePrograms(QStringLiteral(":0"), true).HasWindowList) << "a Wayland session";
    if (!kvtest::havePeer(QStringLiteral("Xvfb")))
        KV_SKIP_WITHOUT_PEER("Xvfb missing");
    // An X server whose window manager (here: none) keeps no list.
    const kvtest::XServer bare;
    ASSERT_FALSE(bare.display().isEmpty());
    EXPECT_FALSE(TerminatePrograms(bare.display(), false).HasWindowList);
}

// The process of a window is the one the X server knows as the window's client, not the one the
// window names in its _NET_WM_PID, which any client of the display may write.
TEST(ProgramTermination, AWindowsProcessIsTheXServersAnswerNotItsClaim)
{
    for (const char *peer : {"Xvfb", "openbox", "xprop"}) {
        if (!kvtest::havePeer(QString::fromLatin1(peer)))
            KV_SKIP_WITHOUT_PEER(std::string(peer) + " missing");
    }
    Desktop desktop;
    ASSERT_TRUE(desktop.listed()) << "openbox keeps no window list on " << desktop.display().toStdString();
    const QString caption = QStringLiteral("Window claiming init");
    QProcess window;
    window.setProcessEnvironment(desktop.environment());
    window.start(QStringLiteral(KV_TEST_WINDOW_PATH), {QStringLiteral("close"), caption});
    ASSERT_TRUE(window.waitForStarted(kvtest::scaledMs(10000)));
    ASSERT_TRUE(kvtest::waitUntil([&] { return desktop.shows(caption); })) << window.readAllStandardError().constData();
    const kv::sys::ClientWindow before = desktop.window(caption);
    EXPECT_EQ(before.pid, quint32(window.processId()));
    ASSERT_TRUE(desktop.claimProcess(before.id, 1));
    EXPECT_EQ(desktop.window(caption).pid, quint32(window.processId()));
    window.kill();
    window.waitForFinished(kvtest::scaledMs(10000));
}

namespace {

// Another account's process for the tests of "term" (root only): the account nobody, the
// program started directly (setpriv execs it, so its id is the child's).
class NobodysProcess
{
public:
    NobodysProcess(const QString &AProgram, const QStringList &AArgs, QProcessEnvironment AEnv)
    {
        const struct passwd *nobody = ::getpwnam("nobody");
        if (!nobody)
            return;
        AEnv.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
        AEnv.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        m_process.setProcessEnvironment(AEnv);
        m_process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                                                               QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                                                               QStringLiteral("--clear-groups"), AProgram}
                                                       + AArgs);
        m_process.waitForStarted(kvtest::scaledMs(10000));
    }
    ~NobodysProcess()
    {
        m_process.kill();
        m_process.waitForFinished(kvtest::scaledMs(10000));
    }
    [[nodiscard]] quint32 pid() const { return quint32(m_process.processId()); }
    [[nodiscard]] bool running() const { return pid() != 0 && kv::sys::processRunning(pid()); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};

} // namespace

// The real kvstarter with "term": a window is asked to close and its program signalled only when
// the X server names that program as the window's and it is the caller's own. A window whose
// _NET_WM_PID names another account's windowless process gets its own program ended and leaves
// that process alone; a window of another account's program is only asked to close, and when it
// stays open the run has failed. Each window asked and each signal sent is a line of the log.
TEST(ProgramTermination, KvStarterEndsOnlyTheCallersOwnPrograms)
{
    for (const char *peer : {"Xvfb", "openbox", "xprop", "setpriv"}) {
        if (!kvtest::havePeer(QString::fromLatin1(peer)))
            KV_SKIP_WITHOUT_PEER(std::string(peer) + " missing");
    }
    const bool root = ::geteuid() == 0;
    if (!root && kvtest::peersRequired())
        GTEST_FAIL() << "only root starts the programs of another account (KV_REQUIRE_PEERS=1)";
    Desktop desktop;
    ASSERT_TRUE(desktop.listed()) << "openbox keeps no window list on " << desktop.display().toStdString();
    NobodysProcess sleeper(QStringLiteral("sleep"), {QStringLiteral("1000")}, desktop.environment());
    if (root) {
        ASSERT_TRUE(kvtest::waitUntil([&] { return sleeper.running(); }));
    }
    const struct {
        const char *caption;
        const char *mode;       // of the test window
        bool nobodys;           // the window's program runs as nobody
        bool claimsSleeper;     // the window's _NET_WM_PID names nobody's windowless process
        const char *signalled;  // the signals its program gets, in order
        bool ends;
    } rows[] = {
        {"Own window that closes", "close", false, false, "", true},
        {"Own window naming another account's process", "keep", false, true, "SIGTERM", true},
        {"Own window ignoring SIGTERM", "stubborn", false, false, "SIGTERM SIGKILL", true},
        {"Window of another account", "keep", true, false, "", false},
    };
    std::vector<std::unique_ptr<NobodysProcess>> theirs;
    std::vector<std::unique_ptr<QProcess>> own;
    std::vector<quint32> pids;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.caption);
        const QStringList args{QString::fromLatin1(row.mode), QString::fromUtf8(row.caption)};
        if ((row.nobodys || row.claimsSleeper) && !root)
            continue;
        if (row.nobodys) {
            theirs.push_back(std::make_unique<NobodysProcess>(QStringLiteral(KV_TEST_WINDOW_PATH), args, desktop.environment()));
            pids.push_back(theirs.back()->pid());
        } else {
            auto &p = own.emplace_back(std::make_unique<QProcess>());
            p->setProcessEnvironment(desktop.environment());
            p->start(QStringLiteral(KV_TEST_WINDOW_PATH), args);
            ASSERT_TRUE(p->waitForStarted(kvtest::scaledMs(10000)));
            pids.push_back(quint32(p->processId()));
        }
        ASSERT_TRUE(kvtest::waitUntil([&] { return desktop.shows(QString::fromUtf8(row.caption)); }))
            << row.caption << " never showed";
        if (row.claimsSleeper) {
            ASSERT_TRUE(desktop.claimProcess(desktop.window(QString::fromUtf8(row.caption)).id, sleeper.pid()));
        }
    }

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess starter;
    starter.setStandardInputFile(QProcess::nullDevice());
    starter.start(QStringLiteral("env"), {"-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + home.path(), "LANG=C.UTF-8",
                                          "DISPLAY=" + desktop.display(), QStringLiteral(KV_KVSTARTER_PATH), "-force",
                                          "-term", "-logmode:1", "NoSuchGroup"});
    ASSERT_TRUE(kvtest::waitForEnd(starter, 120000));
    const QString log = QString::fromUtf8(kvtest::readFile(home.filePath(QStringLiteral(".config/Kelvex6/KvStarter.log"))));
    EXPECT_EQ(starter.exitCode(), 4) << starter.readAllStandardError().constData();

    size_t ownIndex = 0;
    size_t pidIndex = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.caption);
        if ((row.nobodys || row.claimsSleeper) && !root)
            continue;
        const quint32 pid = pids[pidIndex++];
        const QString caption = QString::fromUtf8(row.caption);
        EXPECT_TRUE(log.contains("      Window asked to close: " + caption + "\n")) << log.toStdString();
        const QString sent = QStringLiteral(" sent to \"%1\" (process %2)\n").arg(QStringLiteral(KV_TEST_WINDOW_PATH)).arg(pid);
        for (const char *signal : {"SIGTERM", "SIGKILL"}) {
            EXPECT_EQ(log.contains("      " + QLatin1String(signal) + sent), std::strstr(row.signalled, signal) != nullptr)
                << signal << "\n" << log.toStdString();
        }
        if (row.nobodys) {
            EXPECT_TRUE(kv::sys::processRunning(pid)) << "another account's program was ended";
            EXPECT_TRUE(log.contains("  *** Terminating of \"" + caption + "\" failed:\n"
                                     "      The window's program belongs to another account, and the window did not close\n"))
                << log.toStdString();
            continue;
        }
        QProcess &p = *own[ownIndex++];
        ASSERT_TRUE(p.state() == QProcess::NotRunning || kvtest::waitForEnd(p, 10000)) << "still running";
        EXPECT_EQ(p.exitStatus(), *row.signalled ? QProcess::CrashExit : QProcess::NormalExit);
    }
    if (root) {
        EXPECT_TRUE(sleeper.running()) << "the process a window named was ended";
        EXPECT_FALSE(log.contains(QStringLiteral("(process %1)").arg(sleeper.pid()))) << log.toStdString();
    }
}

// The X server names the process that connected; once that one has ended, its id may be another
// program's. The real kvstarter with "term" then signals nobody: the window's connection is ended
// by the X server itself, and the process that now has the id (a sleep, given that id on purpose
// where the test may choose ids) goes on.
TEST(ProgramTermination, AWindowWhoseClientEndedSignalsNoProcessThatGotItsId)
{
    for (const char *peer : {"Xvfb", "openbox"}) {
        if (!kvtest::havePeer(QString::fromLatin1(peer)))
            KV_SKIP_WITHOUT_PEER(std::string(peer) + " missing");
    }
    Desktop desktop;
    ASSERT_TRUE(desktop.listed()) << "openbox keeps no window list on " << desktop.display().toStdString();
    const QString caption = QStringLiteral("Window of an ended client");
    QProcess maker;
    maker.setProcessEnvironment(desktop.environment());
    maker.start(QStringLiteral(KV_TEST_WINDOW_PATH), {QStringLiteral("orphan"), caption});
    ASSERT_TRUE(maker.waitForStarted(kvtest::scaledMs(10000)));
    const quint32 stale = quint32(maker.processId());
    ASSERT_TRUE(kvtest::waitForEnd(maker, 30000));
    ASSERT_EQ(maker.exitCode(), 0);
    const quint32 holder = maker.readAllStandardOutput().trimmed().toUInt();
    ASSERT_NE(holder, 0U);
    const auto endHolder = qScopeGuard([holder] { (void)kv::sys::signalProcess(holder, true); });
    ASSERT_TRUE(kvtest::waitUntil([&] { return desktop.shows(caption); })) << "the window never showed";
    ASSERT_EQ(desktop.window(caption).pid, stale) << "the X server names the process that connected";

    // The next process made gets the ended client's id, where the kernel lets the test choose.
    QProcess sleeper;
    const auto endSleeper = qScopeGuard([&] {
        sleeper.kill();
        sleeper.waitForFinished();
    });
    bool reused = false;
    QFile lastPid(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
    for (int attempt = 0; attempt < 500 && !reused && lastPid.open(QIODevice::WriteOnly); ++attempt) {
        const bool chosen = lastPid.write(QByteArray::number(stale - 1)) > 0;
        lastPid.close();
        if (!chosen)
            break;
        sleeper.start(QStringLiteral("sleep"), {QStringLiteral("1000")});
        ASSERT_TRUE(sleeper.waitForStarted(kvtest::scaledMs(10000)));
        reused = quint32(sleeper.processId()) == stale;
        if (!reused) {
            sleeper.kill();
            sleeper.waitForFinished();
        }
    }
    if (!reused)
        std::cerr << "the kernel lets this test choose no process id: the ended client's id is not reused\n";

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess starter;
    starter.setStandardInputFile(QProcess::nullDevice());
    starter.start(QStringLiteral("env"), {"-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + home.path(), "LANG=C.UTF-8",
                                          "DISPLAY=" + desktop.display(), QStringLiteral(KV_KVSTARTER_PATH), "-force",
                                          "-term", "-logmode:1", "NoSuchGroup"});
    ASSERT_TRUE(kvtest::waitForEnd(starter, 120000));
    const QString log = QString::fromUtf8(kvtest::readFile(home.filePath(QStringLiteral(".config/Kelvex6/KvStarter.log"))));
    EXPECT_TRUE(log.contains("      Window asked to close: " + caption + "\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("      Window's connection ended by the X server: " + caption + "\n")) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("(process %1)").arg(stale))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Terminating of"))) << log.toStdString();
    EXPECT_FALSE(desktop.shows(caption)) << "the window stayed";
    if (reused)
        EXPECT_TRUE(kv::sys::processRunning(stale)) << "the process that got the ended client's id was signalled";
    // Its connection gone, the program that held it ends by itself.
    EXPECT_TRUE(kvtest::waitUntil([holder] { return !kv::sys::processRunning(holder); })) << "the window's client still runs";
}
