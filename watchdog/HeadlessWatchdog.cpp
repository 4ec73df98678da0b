#include "watchdog/HeadlessWatchdog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>

#include <cstdio>

namespace kv {

THeadlessWatchdog::THeadlessWatchdog(const QString &IniName, const QString &JobDir, const QString &LogDir,
                                     const QString &ProgVersName)
    : m_iniName(IniName), m_jobDir(JobDir)
{
    m_cycle = std::make_unique<TMonitorCycle>(m_folders, *this, *this, [] { return QDateTime::currentDateTime(); });
    m_cycle->ProgVersName = ProgVersName;
    m_cycle->Run().LogDir = LogDir;
    m_cycle->ReportError = [this](const QString &Text) { report(Text); };
    m_cycle->ReportNotice = WatchdogConsoleLine;
    m_folders.setLog([this](const QString &line) { m_cycle->Run().AddLog(line); });
}

THeadlessWatchdog::~THeadlessWatchdog()
{
    m_autoSave.reset();
    // The end of the last run saves the settings through this object: let it end while it exists.
    m_cycle->StopWatchers();
    while (!m_cycle->Run().CollectThreads())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    m_cycle.reset();
}

void WatchdogConsoleLine(const QString &Text)
{
    std::fprintf(stderr, "KvWatchdog: %s\n", Text.toLocal8Bit().constData());
}

bool IsRunErrorLine(const QString &Line)
{
    return Line.startsWith(QLatin1String(" *** ")) || Line.contains(QLatin1String("\n  *** "));
}

void RunErrorToConsole(const QString &Line)
{
    if (IsRunErrorLine(Line))
        WatchdogConsoleLine(Line.simplified());
}

void THeadlessWatchdog::report(const QString &Text)
{
    m_cycle->LogLine(Text);
    WatchdogConsoleLine(Text);
}

bool THeadlessWatchdog::Start()
{
    const TSettingsLoad load = LoadWatchdogSettings(m_iniName, m_jobDir, m_config, m_folders,
                                                    [this](const QString &line) { report(line); });
    m_cycle->Interval = IntervalControlsFor(m_config.Interval);
    m_cycle->Run().WriteLogToFile = m_config.WriteLog;
    if (load == TSettingsLoad::KeptAside)
        (void)SaveSettingsQuietly();
    m_autoSave = std::make_unique<TPendingAutoSave>(m_folders, [this] { return SaveSettingsQuietly(); });
    // The lists change with the cycle's work: each of its steps resumes the keeper's looks.
    connect(m_cycle.get(), &TMonitorCycle::stateChanged, m_autoSave.get(), &TPendingAutoSave::Poke);
    return m_cycle->StartMonitoring();
}

QString SaveSettingsWithoutWindow(const QString &IniName, TWatchdogConfig &Config, TMonitorCycle &Cycle,
                                  TPendingAutoSave *AutoSave, QString &LastError,
                                  const std::function<void(const QString &)> &Report)
{
    Config.Interval = Cycle.GetIntervalSeconds();
    // Nobody watches this program: no folder is switched off that no user switched off.
    const QString error = SaveWatchdogSettings(IniName, Config, Cycle.Folders(), TInvalidSaved::AsEnabled);
    if (error.isEmpty()) {
        LastError.clear();
        if (AutoSave)
            AutoSave->MarkSaved();
    } else if (error != LastError) {
        LastError = error;
        Report(error);
    }
    return error;
}

QString THeadlessWatchdog::SaveSettingsQuietly()
{
    return SaveSettingsWithoutWindow(m_iniName, m_config, *m_cycle, m_autoSave.get(), m_lastSaveError,
                                     [this](const QString &Text) { report(Text); });
}

void THeadlessWatchdog::SaveSettings()
{
    (void)SaveSettingsQuietly();
}

void THeadlessWatchdog::ShowDestinationWarning(const QString &Text)
{
    report(QString(Text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
}

void THeadlessWatchdog::AddLine(const QString &Line)
{
    // No log panel: the run writes its lines to the day's log file itself (when that is set).
    RunErrorToConsole(Line);
}

} // namespace kv
