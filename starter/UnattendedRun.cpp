#include "starter/UnattendedRun.h"

#include "foundation/program/CompanionRoutines.h"
#include "foundation/run/DialogService.h"
#include "foundation/run/WinUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "platform/PrivateDir.h"
#include "platform/StopSignals.h"
#include "transfer/Mailer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <cstdio>

namespace kv::starter {
namespace {

constexpr ResString rsNotFound{"\"%s\" not found on this system!"};
constexpr ResString rsStartAsUser{"Start configurated backups as different user:"};
constexpr ResString rsTerminateOption{"Terminate all running programs before starting backups"};
constexpr ResString rsOnlyBackup{"Only backup"};
constexpr ResString rsBackupStandby{"Backup + Standby"};
constexpr ResString rsBackupHibernate{"Backup + Hibernate"};
constexpr ResString rsBackupLogoff{"Backup + Logoff"};
constexpr ResString rsBackupRestart{"Backup + Restart"};
constexpr ResString rsBackupShutdown{"Backup + Shutdown"};
constexpr ResString rsNoOneToChoose{"No one can choose the action after the backups: only the backups run"};
constexpr ResString rsCannotTerminate{"Other programs cannot be terminated on this system: they keep running"};
constexpr ResString rsAskedToClose{"Window asked to close: %s"};
constexpr ResString rsClientDropped{"Window's connection ended by the X server: %s"};
constexpr ResString rsSignalSent{"%s sent to \"%s\" (process %u)"};
constexpr ResString rsStart{"Start: "};
constexpr ResString rsEnd{"End"};
constexpr ResString rsBackupGroup{"Backup group:"};
constexpr ResString rsUserName{"User name: "};
constexpr ResString rsUnknownGroup{"Unknown group: "};
constexpr ResString rsCanceledByUser{"Canceled by user"};
constexpr ResString rsStoppedBy{"Stopped by %s: the running tasks were ended, the others not started"};
constexpr ResString rsShutdownLine{"The system will be shut down!"};
constexpr ResString rsRestartLine{"The system will be restarted!"};
constexpr ResString rsLogOffLine{"The user will be logged off!"};
constexpr ResString rsStandbyLine{"The system will enter the standby state!"};
constexpr ResString rsHibernateLine{"The system will enter the hibernate state!"};
constexpr ResString rsMailFailed{"The error mail could not be sent: %s"};
constexpr ResString rsShutdownError{"Error on shutting down or logging off!\r\n%s"};
constexpr ResString rsSuspendError{"Error on suspending system!\r\n%s"};
constexpr ResString rsRunBroken{"The run started %s was ended before it finished (process %s)"};

constexpr unsigned PlannedReason = 0x80000000;
constexpr int LogAttempts = 2;
constexpr int MarkerLockLength = 1;
const QString MarkerPrefix = StarterProgramName + u'-';
const QString MarkerSuffix = QStringLiteral(".run");

// The start time a marker holds (ISO; the log's own text in markers of older versions), else
// AWritten, when the marker was written.
QDateTime markerStart(const QByteArray &AData, const QDateTime &AWritten)
{
    const QString line = QString::fromUtf8(AData.left(AData.indexOf('\n'))).trimmed();
    QDateTime start = QDateTime::fromString(line, Qt::ISODate);
    if (!start.isValid()) {
        const qsizetype blank = line.lastIndexOf(u' ');
        start = QDateTime(QLocale().toDate(line.left(blank), QLocale::ShortFormat),
                          QTime::fromString(line.mid(blank + 1), QStringLiteral("HH:mm:ss")));
    }
    return start.isValid() ? start : AWritten;
}

QString crlfToLf(QString AText)
{
    return AText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

QString StarterTimeText(const QDateTime &ATime)
{
    return QLocale().toString(ATime.date(), QLocale::ShortFormat) + u' ' + ATime.time().toString(QStringLiteral("HH:mm:ss"));
}

bool AppendStarterLog(const QString &AFileName, const QStringList &ALines, bool AEndOfBlock)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    // An older log that others could read is closed to its owner.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray data;
    for (const QString &line : ALines)
        data += line.toUtf8() + '\n';
    if (AEndOfBlock)
        data += '\n';
    return file.write(data) == data.size() && file.flush();
}

TUnattendedRun::TUnattendedRun(TStarterOptions &AOptions, TStarterSettings &ASettings, const TStarterFiles &AFiles,
                               const TUnattendedEnvironment &AEnv, TLogonLauncher &ALauncher, TmMailer &AMailer)
    : m_options(AOptions)
    , m_settings(ASettings)
    , m_files(AFiles)
    , m_env(AEnv)
    , m_mailer(AMailer)
    , m_run(AEnv.KvPath, AFiles.AIniPath, ALauncher)
{
    m_run.CanAsk = AEnv.CanAsk;
    m_run.BeforeStart = [this] { writeLog(false); };
}

QString TUnattendedRun::timeText() const
{
    return StarterTimeText(m_env.Now());
}

void TUnattendedRun::logError(const QString &AText)
{
    m_run.LogList << QStringLiteral("  *** ") + AText;
    ++m_run.ErrCount;
}

// The choice of the action after the run; false when it was cancelled.
bool TUnattendedRun::askAction()
{
    const QString caption = rsStartAsUser.text() + u'\n' + QString(m_options.ConfigList).replace(u',', QStringLiteral(", "));
    const TButtonArray buttons{rsOnlyBackup, rsBackupStandby, rsBackupHibernate,
                               rsBackupLogoff, rsBackupRestart, rsBackupShutdown};
    const int choice = SelectOption(QStringLiteral("Kelvane"), caption, mtConfirmation, fsBold, buttons,
                                    rsTerminateOption, 200, -1, QString());
    if (choice < 0)
        return false;
    m_options.TermProgs = (choice & 0x100) != 0;
    switch (choice & 0xFF) {
    case 1: m_options.SuspendMode = smStandby; break;
    case 2: m_options.SuspendMode = smHibernate; break;
    case 3: m_options.LogOffMode = dmLogOff; break;
    case 4: m_options.LogOffMode = dmRestart; break;
    case 5: m_options.LogOffMode = dmShutdown; break;
    default: break;
    }
    return true;
}

void TUnattendedRun::terminatePrograms()
{
    const TTerminationResult result = TerminatePrograms(m_env.Display, m_env.Wayland, m_env.TermWaits);
    if (!result.HasWindowList) {
        // The run goes on as asked, only without this step.
        m_run.LogList << QStringLiteral("      ") + rsCannotTerminate.text();
        return;
    }
    for (const QString &caption : result.Closed)
        m_run.LogList << QStringLiteral("      ") + SafeFormat(rsAskedToClose.text(), caption);
    for (const TSignalledProgram &program : result.Signalled)
        m_run.LogList << QStringLiteral("      ")
                             + SafeFormat(rsSignalSent.text(), program.Forced ? QStringLiteral("SIGKILL") : QStringLiteral("SIGTERM"),
                                          program.Name, program.Pid);
    for (const QString &caption : result.Disconnected)
        m_run.LogList << QStringLiteral("      ") + SafeFormat(rsClientDropped.text(), caption);
    for (const TTerminationFailure &failure : result.Failures) {
        logError(failure.Message);
        m_run.LogList << QStringLiteral("      ") + failure.SystemText;
    }
}

void TUnattendedRun::runGroups()
{
    QString list = m_options.ConfigList;
    do {
        const QString name = ReadNextField(list, u',');
        const int index = m_settings.Groups.IndexOf(name);
        if (index < 0) {
            logError(rsUnknownGroup.text() + name);
            continue;
        }
        const TTaskProperties &group = m_settings.Groups[index];
        m_run.LogList << QStringLiteral("  ->  ") + rsBackupGroup.text() + u' ' + group.Desc + QStringLiteral(" - ")
                             + rsUserName.text() + group.User;
        if (!m_run.RunGroup(group, false)) {
            m_run.LogList << QStringLiteral("  *** ") + rsCanceledByUser.text();
            m_cancelled = true;
            return;
        }
        if (const int signal = sys::StopSignalScope::Received()) {
            m_run.LogList << QStringLiteral("  *** ") + SafeFormat(rsStoppedBy.text(), sys::SignalName(signal));
            m_cancelled = true;
            return;
        }
    } while (!list.isEmpty());
}

void TUnattendedRun::addEndLines()
{
    m_run.LogList << QStringLiteral("  ==> ") + rsEnd.text() + QStringLiteral(": ") + timeText();
    if (sys::StopSignalScope::Received() != 0)
        return;
    QString action;
    switch (m_options.LogOffMode) {
    case dmShutdown: action = rsShutdownLine; break;
    case dmRestart: action = rsRestartLine; break;
    case dmLogOff: action = rsLogOffLine; break;
    case dmNone:
        if (m_options.SuspendMode == smStandby)
            action = rsStandbyLine;
        else if (m_options.SuspendMode == smHibernate)
            action = rsHibernateLine;
        break;
    default: break;
    }
    if (!action.isEmpty())
        m_run.LogList << QStringLiteral("  ==> ") + action;
}

// Before the block is written, so that a failed delivery stands in it (above the end line).
void TUnattendedRun::sendMail()
{
    if (!m_settings.MailData.Enabled || m_run.ErrCount <= 0)
        return;
    TErrorMailRun mailRun{m_run.LogList, m_run.ErrCount, m_env.ProgVersName, m_env.LogDir};
    const QString failure = SendErrorMail(m_mailer, m_settings.MailData, mailRun);
    if (failure.isEmpty())
        return;
    qsizetype end = m_run.LogList.size() - 1;
    while (end > 0 && !m_run.LogList.at(end).startsWith(QStringLiteral("  ==> ") + rsEnd.text()))
        --end;
    m_mailFailure = QStringLiteral("  *** ") + SafeFormat(rsMailFailed.text(), failure);
    m_run.LogList.insert(end, m_mailFailure);
    ++m_run.ErrCount;
}

// Where the run markers lie: beside the log, where they outlive a restart of the system. In a
// folder others may add files to (a sticky one such as /tmp) they go to the user's private
// runtime folder when there is one; the markers found are judged by their owner either way.
QString TUnattendedRun::markerFolder() const
{
    const QString logDir = QFileInfo(m_files.LogName).path();
    if (!sys::othersMayAddTo(logDir))
        return logDir;
    const QString runtime = sys::privateRuntimeFolder();
    return runtime.isEmpty() ? logDir : runtime;
}

// Runs whose marker nobody holds any more ended without their end: killed, or the system went
// down. Only the user's own markers count, and of them only the start time and the process go
// into the log: whatever else a marker holds is no text of ours.
void TUnattendedRun::reportBrokenRuns()
{
    const QDir dir(m_markerDir);
    const QStringList markers = dir.entryList({MarkerPrefix + u'*' + MarkerSuffix}, QDir::Files | QDir::Hidden);
    for (const QString &name : markers) {
        const QString pid = name.mid(MarkerPrefix.size(), name.size() - MarkerPrefix.size() - MarkerSuffix.size());
        bool isNumber = false;
        if (pid.size() > 10 || pid.toUInt(&isNumber) == 0 || !isNumber)
            continue;
        const QString path = dir.filePath(name);
        QByteArray data;
        QDateTime written;
        // Empty: a marker that is being created right now.
        if (!sys::LockMarker::readOwnUnlocked(path, MarkerLockLength, &data, &written) || data.isEmpty())
            continue;
        logError(SafeFormat(rsRunBroken.text(), StarterTimeText(markerStart(data, written)), QString::number(pid.toUInt())));
        (void)sys::LockMarker::removeUnlocked(path, MarkerLockLength);
    }
}

void TUnattendedRun::markRun()
{
    const QString pid = QString::number(QCoreApplication::applicationPid());
    m_markerName = m_markerDir + u'/' + MarkerPrefix + pid + MarkerSuffix;
    const QByteArray data = (m_env.Now().toString(Qt::ISODate) + u'\n' + pid + u'\n').toUtf8();
    if (m_marker.create(m_markerName, data, MarkerLockLength, 0600) != sys::LockMarker::CreateResult::Created)
        m_markerName.clear();
}

// The lines of the block not yet in the log. The first write may take two attempts; when both
// fail, the run writes no log.
void TUnattendedRun::writeLog(bool AEndOfBlock)
{
    if (!m_options.WriteLog)
        return;
    const QStringList lines = m_run.LogList.mid(m_written);
    bool written = AppendStarterLog(m_files.LogName, lines, AEndOfBlock);
    for (int attempt = 1; attempt < LogAttempts && !written && !m_logOpened; ++attempt) {
        PumpEvents(m_env.LogRetryPause);
        written = AppendStarterLog(m_files.LogName, lines, AEndOfBlock);
    }
    if (written)
        m_written = m_run.LogList.size();
    if (!m_logOpened && !written)
        PumpEvents(m_env.LogRetryPause);
    m_logOpened = m_logOpened || written;
    m_options.WriteLog = m_logOpened;
}

void TUnattendedRun::endAction()
{
    if (m_options.LogOffMode != dmNone) {
        const bool ok = m_options.LogOffMode == dmLogOff
                            ? ExitWindowsWithPrompt(QString(), EWX_LOGOFF | EWX_FORCEIFHUNG, PlannedReason)
                            : ShutdownWithPrompt(QString(), m_options.LogOffMode == dmRestart, PlannedReason);
        if (!ok)
            ErrorDialog(crlfToLf(QStringLiteral("  *** ") + SafeFormat(rsShutdownError.text(), LastSessionCommandError())));
        return;
    }
    if (m_options.SuspendMode != smNone && !SuspendComputer(m_options.SuspendMode == smHibernate))
        ErrorDialog(crlfToLf(QStringLiteral("  *** ") + SafeFormat(rsSuspendError.text(), LastSessionCommandError())));
}

// The errors are in the log and the mail; cron or the service manager reads one line: how many,
// the first of the run's own, that the mail meant to tell them did not go out, and where the log is.
void TUnattendedRun::reportErrorsOnConsole() const
{
    const auto oneLine = [](const QString &ALine) {
        return ALine.mid(6).replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    };
    QStringList shown;
    for (const QString &line : m_run.LogList) {
        if (line.startsWith(QLatin1String("  *** ")) && line != m_mailFailure) {
            shown << oneLine(line);
            break;
        }
    }
    if (!m_mailFailure.isEmpty())
        shown << oneLine(m_mailFailure);
    QString text = QStringLiteral("KvStarter: ") + ErrorCountText(m_run.ErrCount);
    if (!shown.isEmpty())
        text += QStringLiteral(": ") + shown.join(QStringLiteral("; "));
    if (m_options.WriteLog)
        text += QStringLiteral(" - log: ") + m_files.LogName;
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
}

bool TUnattendedRun::CheckForce()
{
    if (m_env.KvPath.isEmpty()) {
        ErrorDialog(SafeFormat(rsNotFound.text(), MainProgramFileName));
        m_exitCode = ecErrors;
        return m_options.Force;
    }
    if (!m_options.Force)
        return false;
    const bool choose = m_options.ActPrompt && m_env.CanAsk;
    if (choose && !askAction()) {
        m_exitCode = ecCancelled;
        return true;
    }
    m_run.LogList.clear();
    m_run.LogList << m_env.Header << QStringLiteral("  ==> ") + rsStart.text() + timeText();
    m_run.ErrCount = 0;
    if (m_options.ActPrompt && !choose)
        m_run.LogList << QStringLiteral("      ") + rsNoOneToChoose.text();
    if (m_options.TermProgs)
        terminatePrograms();
    if (m_options.FLockScreen)
        LockWorkStation();
    // SIGTERM, SIGINT or SIGHUP while the groups run: the main programs still running end their
    // runs, no other task starts, and the log gets its end.
    const sys::StopSignalScope stopSignals;
    m_run.Stopped = [] { return sys::StopSignalScope::Received() != 0; };
    m_markerDir = markerFolder();
    reportBrokenRuns();
    markRun();
    writeLog(false);
    runGroups();
    addEndLines();
    sendMail();
    writeLog(true);
    if (!m_markerName.isEmpty())
        QFile::remove(m_markerName);  // while it is still held: no one takes it for a broken run
    m_marker.close();
    m_exitCode = m_cancelled ? ecCancelled : m_run.ErrCount > 0 ? ecErrors : ecNoErrors;
    if (const int signal = sys::StopSignalScope::Received()) {
        // A stopped run never shuts the computer down; cron or the service manager reads one line.
        const QString log = m_options.WriteLog ? QStringLiteral(" - log: ") + m_files.LogName : QString();
        std::fprintf(stderr, "KvStarter: %s%s\n", qPrintable(SafeFormat(rsStoppedBy.text(), sys::SignalName(signal))),
                     qPrintable(log));
        std::fflush(stderr);
        return true;
    }
    if (m_exitCode == ecErrors)
        reportErrorsOnConsole();
    endAction();
    return true;
}

} // namespace kv::starter
