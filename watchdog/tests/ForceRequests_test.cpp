#include "watchdog/ForceRequests.h"

#include "platform/InstanceManager.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace kv;

namespace {

class ForceRequestsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_old = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", m_old); }

    // Sends from another thread while this one serves the socket.
    bool sendFromThread(bool on)
    {
        std::atomic<int> result{-1};
        QThread *t = QThread::create([&] { result = TForceServer::send(on) ? 1 : 0; });
        t->start();
        const bool done = kvtest::waitUntil([&] {
            QCoreApplication::processEvents();
            return result.load() >= 0;
        });
        t->wait();
        delete t;
        return done && result.load() == 1;
    }

    QTemporaryDir m_dir;
    QByteArray m_old;
};

TEST_F(ForceRequestsTest, RequestsAndWithdrawalsAreAnsweredOk)
{
    TForceServer server;
    EXPECT_EQ(TForceServer::socketPath(), m_dir.path() + QStringLiteral("/KvWatchdogForce-") + sys::TInstanceManager::instanceName().section(QLatin1Char('-'), 1));
    ASSERT_TRUE(server.listen());
    EXPECT_EQ(QFileInfo(TForceServer::socketPath()).permissions() & (QFile::ReadOther | QFile::WriteOther), 0)
        << "the user's own socket";
    QList<bool> got;
    QObject::connect(&server, &TForceServer::requested, [&](bool on) { got << on; });
    EXPECT_TRUE(sendFromThread(true));
    EXPECT_TRUE(sendFromThread(false));
    EXPECT_EQ(got, (QList<bool>{true, false}));

    TForceServer second;
    EXPECT_FALSE(second.listen()) << "a live socket stays with its watchdog";
}

TEST_F(ForceRequestsTest, ASecondStartFindsTheRunningOneAndAsksItToShowItsWindow)
{
    EXPECT_FALSE(TForceServer::anotherServes());
    TForceServer server;
    ASSERT_TRUE(server.listen());
    EXPECT_TRUE(TForceServer::anotherServes());
    const auto askShow = [] {
        std::atomic<int> result{-1};
        QThread *t = QThread::create([&] { result = TForceServer::requestShow() ? 1 : 0; });
        t->start();
        EXPECT_TRUE(kvtest::waitUntil([&] {
            QCoreApplication::processEvents();
            return result.load() >= 0;
        }));
        t->wait();
        delete t;
        return result.load() == 1;
    };
    EXPECT_FALSE(askShow()) << "a watchdog without a window has none to show";
    int shown = 0;
    server.Show = [&] { ++shown; };
    EXPECT_TRUE(askShow());
    EXPECT_EQ(shown, 1);
}

TEST_F(ForceRequestsTest, AStaleSocketIsReplaced)
{
    const QString path = TForceServer::socketPath();
    const kvtest::ToolResult r = kvtest::runTool(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), QStringLiteral("import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])"), path});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(TForceServer::send(true, 500)) << "nobody serves a stale socket";
    TForceServer server;
    ASSERT_TRUE(server.listen());
    EXPECT_TRUE(sendFromThread(true));
}

} // namespace
