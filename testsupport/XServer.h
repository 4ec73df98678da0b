#pragma once
// A virtual X display (Xvfb) for tests of the real window programs.
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace kvtest {

// An X server of its own (Xvfb) for a window program; its display name, or empty.
class XServer
{
public:
    XServer()
    {
        // Servers of tests running beside each other may race for a display number: one that
        // takes no client is started again.
        for (int attempt = 0; attempt < 3 && m_display.isEmpty(); ++attempt) {
            if (start() && accepts())
                return;
            stop();
            m_display.clear();
        }
    }
    ~XServer() { stop(); }
    [[nodiscard]] const QString &display() const { return m_display; }

private:
    bool start()
    {
        m_server.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"});
        if (!m_server.waitForStarted(10000))
            return false;
        QDeadlineTimer deadline(30000);
        while (!m_server.canReadLine() && !deadline.hasExpired())
            m_server.waitForReadyRead(100);
        const QByteArray number = m_server.readLine().trimmed();
        if (!number.isEmpty())
            m_display = QStringLiteral(":") + QString::fromLatin1(number);
        return !m_display.isEmpty();
    }
    // A client can connect to the display.
    bool accepts() const
    {
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_display);
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral("xdotool"), {"getdisplaygeometry"});
        return kvtest::waitForEnd(probe, 10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    }
    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        m_server.waitForFinished(10000);
    }

    QProcess m_server;
    QString m_display;
};

} // namespace kvtest
