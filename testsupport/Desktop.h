#pragma once
// A desktop of a test's own for the real window programs: Xvfb with the openbox window manager,
// and xdotool to find windows by their titles and to answer them with keys, as a person would.
#include "testsupport/TestSupport.h"
#include "testsupport/XServer.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace kvtest {

class Desktop
{
public:
    Desktop()
    {
        if (m_x.display().isEmpty())
            return;
        m_wm.setProcessEnvironment(environment());
        m_wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        // The window manager announces itself on the root window once it manages windows.
        m_managed = m_wm.waitForStarted(scaledMs(10000)) && waitUntil([this] {
            return tool(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains(QStringLiteral("window id"));
        }, 30000);
    }
    ~Desktop()
    {
        m_wm.terminate();
        m_wm.waitForFinished(scaledMs(10000));
    }
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    // Xvfb runs and openbox manages its windows.
    [[nodiscard]] bool ready() const { return m_managed; }
    [[nodiscard]] QString display() const { return m_x.display(); }
    // The environment of a program on this desktop (Qt's X platform).
    [[nodiscard]] QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }
    // Runs a tool (xdotool, xprop) on this display: its standard output.
    [[nodiscard]] QString tool(const QString &AProgram, const QStringList &AArgs) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(AProgram, AArgs);
        p.waitForFinished(scaledMs(30000));
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // The visible windows whose title matches ATitle (a regular expression), newest last.
    [[nodiscard]] QStringList windows(const QString &ATitle) const
    {
        return tool(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", ATitle}).split(u'\n', Qt::SkipEmptyParts);
    }
    // The titles of every visible window with a title.
    [[nodiscard]] QStringList titles() const
    {
        QStringList names;
        for (const QString &id : windows(QStringLiteral(".")))
            if (const QString name = tool(QStringLiteral("xdotool"), {"getwindowname", id}); !name.isEmpty())
                names << name;
        return names;
    }
    // Waits for a visible window titled ATitle (a regular expression) and returns its id; empty
    // when none came within the bound or AGone says the program ended first.
    [[nodiscard]] QString waitForWindow(const QString &ATitle, const std::function<bool()> &AGone = {},
                                        int ABoundMs = 60000) const
    {
        QString found;
        waitUntil([&] {
            const QStringList ids = windows(ATitle);
            if (!ids.isEmpty())
                found = ids.last();
            return !found.isEmpty() || (AGone && AGone());
        }, ABoundMs);
        return found;
    }
    // Waits until no visible window is titled ATitle.
    [[nodiscard]] bool waitForNoWindow(const QString &ATitle, int ABoundMs = 60000) const
    {
        return waitUntil([&] { return windows(ATitle).isEmpty(); }, ABoundMs);
    }
    // Focuses AWindow and sends it the keys (xdotool key names, e.g. "Return", "alt+y").
    void keys(const QString &AWindow, const QStringList &AKeys) const
    {
        (void)tool(QStringLiteral("xdotool"), {"windowactivate", "--sync", AWindow});
        (void)tool(QStringLiteral("xdotool"), {"windowfocus", "--sync", AWindow});
        (void)tool(QStringLiteral("xdotool"), QStringList{"key", "--clearmodifiers"} + AKeys);
    }
    // Focuses AWindow and types AText into its focused field.
    void type(const QString &AWindow, const QString &AText) const
    {
        (void)tool(QStringLiteral("xdotool"), {"windowactivate", "--sync", AWindow});
        (void)tool(QStringLiteral("xdotool"), {"windowfocus", "--sync", AWindow});
        (void)tool(QStringLiteral("xdotool"), {"type", "--delay", "20", AText});
    }

private:
    XServer m_x;
    QProcess m_wm;
    bool m_managed = false;
};

} // namespace kvtest
