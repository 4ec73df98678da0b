/*
 * Checks how a second program start finds the first and passes requests to it over a local socket
 * in the runtime folder. One manager becomes the first instance and is served by the test thread,
 * while requests run in a helper thread and report whether they were delivered. The signals of the
 * first manager show what arrived.
 */
#include "platform/InstanceManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

using kv::sys::TInstanceManager;

namespace {

// Each test gets its own runtime folder, so it never meets a real instance of the user.
class InstanceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The folder is open to its owner only, as a runtime folder has to be.
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", m_saved); }

    // Runs a second instance's request in another thread while this one serves the first.
    template <typename F>
    static bool fromSecondInstance(F ARequest)
    {
        // The requester waits for an answer that the first instance can give only while its event
        // loop runs. Both in one thread would block each other, so the request gets its own thread
        // and this one keeps processing events.
        auto result = std::async(std::launch::async, ARequest);
        while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Passes on the request's own result; an exception thrown in the helper thread would
        // surface here too.
        return result.get();
    }

    QTemporaryDir m_dir;
    QByteArray m_saved;
};

} // namespace

TEST_F(InstanceManagerTest, SecondStartHandsItsTaskOverWhole)
{
    TInstanceManager first;
    ASSERT_TRUE(first.becomeFirst());
    TInstanceManager second;
    EXPECT_FALSE(second.becomeFirst());

    QList<std::pair<int, QString>> received;
    int shows = 0;
    QObject::connect(&first, &TInstanceManager::taskHandedOver, [&](int mode, const QString &name) { received.append({mode, name}); });
    QObject::connect(&first, &TInstanceManager::showRequested, [&] { ++shows; });

    // Longer than the 255 characters of a fixed block, with blanks, a newline and non-ASCII text.
    const QString longName = "/home/u/" + QString(300, QChar(u'x')) + " Ä\nb.buj";
    EXPECT_TRUE(fromSecondInstance([&] { return TInstanceManager::handOver(0, longName); }));
    EXPECT_TRUE(fromSecondInstance([&] { return TInstanceManager::handOver(1, "/tmp/a b.rsj"); }));
    EXPECT_TRUE(fromSecondInstance([] { return TInstanceManager::requestShow(); }));
    int autoStarts = 0;
    QObject::connect(&first, &TInstanceManager::autoStartHandedOver, [&] { ++autoStarts; });
    EXPECT_TRUE(fromSecondInstance([] { return TInstanceManager::handOverAutoStart(); }));
    EXPECT_EQ(autoStarts, 1);
    // Still two after four requests: showing the window and the automatic start must not count as
    // tasks.
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0].first, 0);
    EXPECT_EQ(received[0].second, longName);
    EXPECT_EQ(received[1], std::make_pair(1, QString("/tmp/a b.rsj")));
    EXPECT_EQ(shows, 1);
}

TEST_F(InstanceManagerTest, NoFirstInstanceMeansNothingIsDelivered)
{
    // With nobody listening the calls must come back with false, so the caller learns that its
    // request went nowhere.
    EXPECT_FALSE(TInstanceManager::handOver(0, "/tmp/t.buj", 200));
    EXPECT_FALSE(TInstanceManager::requestShow(200));
}

TEST_F(InstanceManagerTest, AStaleSocketOfAKilledInstanceIsRecovered)
{
    // A killed first instance leaves its socket file behind but no lock holder.
    const QString socketPath = m_dir.path() + "/" + TInstanceManager::instanceName();
    {
        // A plain file at the socket's path is enough to occupy the name the server needs.
        QFile stale(socketPath);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    TInstanceManager next;
    ASSERT_TRUE(next.becomeFirst());
    int shows = 0;
    QObject::connect(&next, &TInstanceManager::showRequested, [&] { ++shows; });
    // Becoming first could succeed on the lock alone; an answered request proves that the server
    // really listens at the path again.
    EXPECT_TRUE(fromSecondInstance([] { return TInstanceManager::requestShow(); }));
    EXPECT_EQ(shows, 1);
}

TEST_F(InstanceManagerTest, TheLockIsFreedWhenTheFirstInstanceEnds)
{
    {
        TInstanceManager first;
        // No explicit release: leaving the block destroys the manager, and that alone must free
        // the lock.
        ASSERT_TRUE(first.becomeFirst());
    }
    TInstanceManager next;
    EXPECT_TRUE(next.becomeFirst());
}

TEST_F(InstanceManagerTest, AForeignOrOpenRuntimeFolderIsNotUsed)
{
    // Without the variable the manager has to choose a folder itself; TearDown sets the variable
    // again.
    qunsetenv("XDG_RUNTIME_DIR");
    const QString fallback = TInstanceManager::runtimeFolder();
    ASSERT_FALSE(fallback.isEmpty());
    // Neither the group nor others may read or write the fallback folder; the execute bits are not
    // checked.
    EXPECT_EQ(QFileInfo(fallback).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup), 0);
}

TEST_F(InstanceManagerTest, AGarbledRequestIsRefusedAndDeliversNothing)
{
    TInstanceManager first;
    ASSERT_TRUE(first.becomeFirst());
    int handed = 0;
    QObject::connect(&first, &TInstanceManager::taskHandedOver, [&] { ++handed; });
    const QString server = m_dir.path() + "/" + TInstanceManager::instanceName();
    // Three ways to be wrong: a mode that is no number, a task without a name and an unknown
    // command. They are written straight to the socket, since handOver would not produce them.
    for (const QByteArray &request : {QByteArray("task x /a.buj\n"), QByteArray("task 0\n"), QByteArray("reboot\n")}) {
        SCOPED_TRACE(request.toStdString());
        QByteArray answer;
        fromSecondInstance([&] {
            QLocalSocket socket;
            socket.connectToServer(server);
            if (!socket.waitForConnected(2000))
                return false;
            socket.write(request);
            // The body is empty because waiting already fills the socket's buffer. The loop ends
            // with a complete line, or when nothing comes within 2000 ms.
            while (!socket.canReadLine() && socket.waitForReadyRead(2000)) {
            }
            answer = socket.readLine().trimmed();
            return true;
        });
        // If the connection failed, the answer is still empty and this check reports it.
        EXPECT_EQ(answer, "error");
    }
    EXPECT_EQ(handed, 0);
}
