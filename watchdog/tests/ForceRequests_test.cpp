/*
 * Tests the local socket through which other programs ask a running watchdog for a backup, its
 * folder states or its window. Requests block until they are answered, so each is sent from a
 * second thread while the test thread handles events and thereby serves the socket. The socket
 * path depends on XDG_RUNTIME_DIR, which the fixture points at a temporary directory before a
 * server listens. Server callbacks run while the test waits, so plain local variables can collect
 * what they report.
 */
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
        // Keeps the tests away from the socket of a watchdog the user may really be running, and
        // gives each test an empty directory.
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", m_old); }

    // Sends from another thread while this one serves the socket.
    bool sendFromThread(bool on)
    {
        // -1 means no answer yet, so the wait can tell a refusal (0) from a request still on its
        // way.
        std::atomic<int> result{-1};
        QThread *t = QThread::create([&] { result = TForceServer::send(on) ? 1 : 0; });
        t->start();
        const bool done = kvtest::waitUntil([&] {
            QCoreApplication::processEvents();
            return result.load() >= 0;
        });
        // The thread writes to result on this stack frame, so it has to end before the function
        // returns, even when the wait ran out of time.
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
    // section from field 1 on drops the text before the first dash of the instance name, so x-y-z
    // would give y-z.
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
    // The path is in use and answers, so the second server must leave it alone. A dead socket is
    // treated differently, as the last test shows.
    EXPECT_FALSE(second.listen()) << "a live socket stays with its watchdog";
}

// The asking program learns each folder's state with the answer; "state" asks without a request.
TEST_F(ForceRequestsTest, AnAnswerListsTheFoldersStatesAndEndsWithAnEmptyLine)
{
    TForceServer server;
    ASSERT_TRUE(server.listen());
    QList<bool> got;
    QObject::connect(&server, &TForceServer::requested, [&](bool on) { got << on; });
    // Tab-separated fields: number, state, count of pending files, folder and task file.
    const QStringList folders{"01\twatching\t0\t/home/a\t/tasks/a.buj", "02\twaiting-for-task\t3\t/media/b\t/media/b.buj"};
    // Asked for at the time of a request, so the answer gives the current states and not those at
    // the start.
    server.States = [&] { return folders; };
    const struct Row {
        const char *line;
        QList<bool> requested;
    } rows[] = {{"1", {true}}, {"0", {false}}, {"state", {}}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        // The server and its handler live through all rows, so what the previous row received has
        // to go first.
        got.clear();
        std::atomic<int> result{-1};
        QStringList states;
        QThread *t = QThread::create([&] {
            const QByteArray line(r.line);
            // The "state" row calls askStates and expects the same list, but no requested signal.
            // The other two send their digit as on or off and take the list from the answer.
            const bool ok = line == "state" ? TForceServer::askStates(states) : TForceServer::send(line == "1", 5000, &states);
            result = ok ? 1 : 0;
        });
        t->start();
        EXPECT_TRUE(kvtest::waitUntil([&] {
            QCoreApplication::processEvents();
            return result.load() >= 0;
        }));
        // The thread fills states, so the list may be read only after it has ended.
        t->wait();
        delete t;
        EXPECT_EQ(result.load(), 1);
        EXPECT_EQ(states, folders);
        EXPECT_EQ(got, r.requested);
    }
    // The bytes another program reads.
    QByteArray answer;
    // Goes round the client code of TForceServer and reads the raw bytes, because programs in
    // other languages rely on this format. The script reads line by line until the answer ends
    // with an empty line.
    QThread *t = QThread::create([&] {
        const kvtest::ToolResult r = kvtest::runTool(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import socket,sys; s=socket.socket(socket.AF_UNIX); s.settimeout(10); s.connect(sys.argv[1]); "
                            "s.sendall(b'1\\n'); "
                            "f=s.makefile('rb'); out=b''\nwhile not out.endswith(b'\\n\\n'): out+=f.readline()\n"
                            "sys.stdout.buffer.write(out)"),
             TForceServer::socketPath()});
        answer = r.out;
    });
    t->start();
    EXPECT_TRUE(kvtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return t->isFinished();
    }));
    t->wait();
    delete t;
    // The word ok on its own line, one line per folder, then the empty line that marks the end.
    EXPECT_EQ(answer, "ok\n" + folders.join('\n').toUtf8() + "\n\n");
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
    // No Show callback is set yet, so the request is answered with a refusal.
    EXPECT_FALSE(askShow()) << "a watchdog without a window has none to show";
    int shown = 0;
    server.Show = [&] { ++shown; };
    EXPECT_TRUE(askShow());
    EXPECT_EQ(shown, 1);
}

TEST_F(ForceRequestsTest, AStaleSocketIsReplaced)
{
    const QString path = TForceServer::socketPath();
    // The script binds the path and exits without removing it, which leaves a socket file with no
    // process behind it, as a crash would.
    const kvtest::ToolResult r = kvtest::runTool(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), QStringLiteral("import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])"), path});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    ASSERT_TRUE(QFileInfo::exists(path));
    // The file exists but nothing accepts a connection, so the sender has to report failure.
    EXPECT_FALSE(TForceServer::send(true, 500)) << "nobody serves a stale socket";
    TForceServer server;
    // Unlike the live socket above, this one is taken over, and the request that follows proves
    // the new server really answers there.
    ASSERT_TRUE(server.listen());
    EXPECT_TRUE(sendFromThread(true));
}

} // namespace
