#pragma once
// A desktop of a test's own for the real window programs: Xvfb with the openbox window manager,
// and xdotool to find windows by their titles and to answer them with keys, as a person would;
// with TrayPanel, a panel with a system tray.
#include "testsupport/TestSupport.h"
#include "testsupport/XServer.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>
#include <QTemporaryDir>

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

    // Where AWindow lies on the screen, and whether it bypasses the window manager (a tooltip, a
    // balloon, an icon in a tray); an invalid Rect when the window is gone.
    struct Placement {
        QRect Rect;
        bool OverrideRedirect = false;
    };
    [[nodiscard]] Placement placement(const QString &AWindow) const
    {
        Placement placed;
        int x = 0, y = 0, width = 0, height = 0;
        for (const QString &line : tool(QStringLiteral("xwininfo"), {"-id", AWindow}).split(u'\n')) {
            const QString key = line.section(u':', 0, 0).trimmed(), value = line.section(u':', 1).trimmed();
            if (key == QLatin1String("Absolute upper-left X"))
                x = value.toInt();
            else if (key == QLatin1String("Absolute upper-left Y"))
                y = value.toInt();
            else if (key == QLatin1String("Width"))
                width = value.toInt();
            else if (key == QLatin1String("Height"))
                height = value.toInt();
            else if (key == QLatin1String("Override Redirect State"))
                placed.OverrideRedirect = value == QLatin1String("yes");
        }
        placed.Rect = QRect(x, y, width, height);
        return placed;
    }

private:
    XServer m_x;
    QProcess m_wm;
    bool m_managed = false;
};

// The tint2 panel on a Desktop, at the bottom of the screen with its system tray (XEmbed) at the
// right end, as a light desktop has it.
class TrayPanel
{
public:
    explicit TrayPanel(const Desktop &ADesktop) : m_desktop(ADesktop)
    {
        QProcessEnvironment env = ADesktop.environment();
        env.insert(QStringLiteral("HOME"), m_home.path()); // its icon cache
        m_panel.setProcessEnvironment(env);
        m_panel.setProcessChannelMode(QProcess::MergedChannels);
        m_panel.start(QStringLiteral("tint2"), {"-c", "/etc/xdg/tint2/tint2rc"});
        // tint2 says so once it owns the tray's selection: programs started later find the tray.
        QByteArray said;
        m_ready = m_panel.waitForStarted(scaledMs(10000)) && waitUntil([&] {
            m_panel.waitForReadyRead(50);
            said += m_panel.readAll();
            return said.contains("systray started") || m_panel.state() == QProcess::NotRunning;
        }, 30000) && m_panel.state() == QProcess::Running;
    }
    ~TrayPanel()
    {
        m_panel.terminate();
        m_panel.waitForFinished(scaledMs(10000));
    }
    TrayPanel(const TrayPanel &) = delete;
    TrayPanel &operator=(const TrayPanel &) = delete;

    // tint2 runs and its tray takes icons.
    [[nodiscard]] bool ready() const { return m_ready; }
    // The panel's place on the screen.
    [[nodiscard]] QRect rect() const
    {
        const QStringList ids = m_desktop.windows(QStringLiteral("^tint2$"));
        return ids.isEmpty() ? QRect() : m_desktop.placement(ids.first()).Rect;
    }

private:
    const Desktop &m_desktop;
    QTemporaryDir m_home;
    QProcess m_panel;
    bool m_ready = false;
};

} // namespace kvtest
