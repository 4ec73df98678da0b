/*
 * Drives the weekly update check from the event loop: a start or a wake from sleep begins it, and
 * a 200 ms timer polls until its result is reported.
 */
#include "shell/widgets/ProgramEvents.h"

#include "ui/ZeigFortschritt.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

#include <algorithm>

namespace kv {

TProgramEvents::TProgramEvents(const TUpdateCheckStart &AStart, QObject *parent)
    : QObject(parent), m_start(AStart), m_resume(nullptr, [this] { CheckForUpdateAuto(); })
{
    LoadUpdateSettings(m_start.ConfigName, m_settings, QDate::currentDate());
    m_poll.setInterval(200);
    connect(&m_poll, &QTimer::timeout, this, &TProgramEvents::poll);
    connect(&m_events, &TSystemEvents::Suspending, &m_resume, &TResumeSchedule::Suspending);
    connect(&m_events, &TSystemEvents::Resumed, &m_resume, [this] { m_resume.Resumed(m_start.StartupDelay); });
}

// Destroying m_weekly cancels a running check and waits for its thread.
TProgramEvents::~TProgramEvents() = default;

void TProgramEvents::CheckForUpdateAuto()
{
    // False when no check is due or allowed; the timer then is not started.
    if (m_weekly.Start(m_settings, m_start.ConfigName, m_start.ProgramVersion, m_start.ProgramDir, m_start.Allowed))
        m_poll.start();
}

void TProgramEvents::poll()
{
    // Stays false while a run window shows, so the timer keeps asking.
    if (m_weekly.Poll(*this))
        m_poll.stop();
}

void TProgramEvents::OpenUrl(const QString &Url)
{
    QDesktopServices::openUrl(QUrl(Url));
}

bool TProgramEvents::RunWindowShown() const
{
    // The answer to an update waits until the run's progress window is gone.
    const QWidgetList windows = QApplication::topLevelWidgets();
    // A progress window that exists but is hidden does not hold the report back.
    return std::any_of(windows.begin(), windows.end(),
                       [](const QWidget *w) { return qobject_cast<const TZeigFortschritt *>(w) && w->isVisible(); });
}

} // namespace kv

#include "moc_ProgramEvents.cpp"
