#pragma once
// The system's power and device events for the resident program.
//
// Linux meaning: logind's signal PrepareForSleep on the system bus stands for the power messages
// (true: the computer is about to sleep; false: it woke up); a change of the mount table (the
// kernel marks /proc/self/mountinfo readable with priority) stands for a device that arrived or
// was removed. Without a system bus or without logind no power events arrive and the program
// goes on as before.
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class QDBusConnection;
class QFile;
class QSocketNotifier;

namespace kv {

class TSystemEvents : public QObject
{
    Q_OBJECT
public:
    // On the system bus; a test hands in its own bus standing in for it.
    explicit TSystemEvents(QObject *parent = nullptr);
    explicit TSystemEvents(const QDBusConnection &Bus, QObject *parent = nullptr);
    ~TSystemEvents() override;

    // Whether the system bus answered, so that logind's signals can arrive.
    [[nodiscard]] bool PowerEventsAvailable() const { return m_power; }
    [[nodiscard]] bool MountEventsAvailable() const { return bool(m_notifier); }

signals:
    void Suspending();
    void Resumed();
    void MountsChanged();

private slots:
    void prepareForSleep(bool Start);

private:
    void mountTableChanged();

    bool m_power = false;
    std::unique_ptr<QFile> m_mountInfo;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// What the resident program does around sleep: on suspend the automatic-backup timer stops; on
// resume it waits StartupDelay seconds (tmResume), then runs the timer again and calls OnResumed
// (the weekly update check).
class TResumeSchedule : public QObject
{
    Q_OBJECT
public:
    TResumeSchedule(QTimer &Schedule, std::function<void()> OnResumed, QObject *parent = nullptr);
    // A program without the automatic-backup timer (Schedule null): only OnResumed after the delay.
    TResumeSchedule(QTimer *Schedule, std::function<void()> OnResumed, QObject *parent = nullptr);

    void Suspending();
    void Resumed(int StartupDelaySeconds);
    [[nodiscard]] bool Waiting() const { return m_resume.isActive(); }

private:
    QTimer *m_schedule;
    std::function<void()> m_onResumed;
    QTimer m_resume;
};

} // namespace kv
