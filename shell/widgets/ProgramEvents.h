#pragma once
// The window program's weekly update check and its watch of sleep and wake. The start dispatch
// starts the check (TUpdateChecks); after a wake from sleep it runs again once the start-up delay
// has passed. Its result is reported from the event loop once no run window shows. Without a
// system bus or without logind no wake arrives and only the dispatch starts the check.
#include "shell/StartDispatch.h"
#include "shell/update/UpdateCheck.h"
#include "shell/widgets/SystemEvents.h"

#include <QObject>
#include <QTimer>

namespace kv {

class TProgramEvents : public QObject, public TUpdateChecks, private TUpdateHost
{
    Q_OBJECT
public:
    // Reads the update settings of AStart.ConfigName.
    explicit TProgramEvents(const TUpdateCheckStart &AStart, QObject *parent = nullptr);
    ~TProgramEvents() override;

    void CheckForUpdateAuto() override;
    [[nodiscard]] bool IsUpdating() const override { return m_weekly.Running(); }
    void StopUpdateCheck() override { m_weekly.Cancel(); }

    // The sleep and wake watch; its signals Suspending and Resumed drive the resume delay.
    [[nodiscard]] TSystemEvents &SystemEvents() { return m_events; }
    // Waiting for the start-up delay after a wake.
    [[nodiscard]] bool ResumeWaiting() const { return m_resume.Waiting(); }

private:
    void OpenUrl(const QString &Url) override;
    [[nodiscard]] bool RunWindowShown() const override;
    void poll();

    TUpdateCheckStart m_start;
    TUpdateSettings m_settings;
    TWeeklyUpdateCheck m_weekly;
    QTimer m_poll;
    TSystemEvents m_events;
    TResumeSchedule m_resume;
};

} // namespace kv
