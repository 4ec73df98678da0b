#include "starter/ProgramTermination.h"

#include "platform/X11Windows.h"
#include "testsupport/TestSupport.h"
#include "testsupport/XServer.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <memory>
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
    [[nodiscard]] bool shows(const QString &ACaption) const
    {
        const auto windows = kv::sys::X11Windows(m_x.display().toLocal8Bit()).taskBarWindows();
        for (const kv::sys::ClientWindow &w : windows.value_or(QList<kv::sys::ClientWindow>())) {
            if (w.caption == ACaption)
                return true;
        }
        return false;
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
// that too SIGKILL. A window that names no process (xmessage) is only asked to close. None is
// left running.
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
        ASSERT_TRUE(p.state() == QProcess::NotRunning || p.waitForFinished(kvtest::scaledMs(10000))) << "still running";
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
