#pragma once
// A question whose answer may take long or never come (a dead mount, a server that does not
// answer) asked for what the user is typing: asked after a pause, on a worker thread, and only
// the answer to the latest request is delivered, on the owner's thread. An older answer that
// comes late is dropped, so what is shown always belongs to the last request.
#include <QObject>
#include <QTimer>

#include <functional>

namespace kv {

class LatestQuery : public QObject
{
    Q_OBJECT
public:
    // Runs on the owner's thread with the answer; built by the work on the worker.
    using Apply = std::function<void()>;
    // Runs on a worker thread: it may block; it must touch nothing of the owner's thread and
    // returns what to do with its answer there.
    using Work = std::function<Apply()>;

    explicit LatestQuery(int pauseMs, QObject *parent = nullptr);

    // Asks work after the pause; a request before the pause is over replaces it.
    void request(Work work);
    // Asks at once, without the pause.
    void requestNow(Work work);

    // The latest request is not answered yet: it waits for the end of the pause or is asked.
    [[nodiscard]] bool pending() const { return m_delivered != m_latest; }
    // Workers still busy with a question, the latest or an older one.
    [[nodiscard]] int running() const { return m_running; }

private:
    void launch();

    QTimer m_pause;
    Work m_work;
    quint64 m_latest = 0;     // number of the latest request
    quint64 m_delivered = 0;  // number of the request answered last
    int m_running = 0;
};

} // namespace kv
