#pragma once
// A scheduled task as the store keeps it: the subset of the Task Scheduler XML that the suite's
// wrapper objects use (registration information, one principal, settings, time, calendar, logon,
// boot, idle, registration and event triggers, exec actions, user data). Times and durations keep
// the platform's text forms (ISO 8601 date-times, "PT1H30M" durations), so that what a user
// imports is written back as it came.
//
// Objects are held by shared pointers: a wrapper keeps a counted reference to the piece it stands
// for, as it would keep one to a platform object.
#include <QList>
#include <QString>

#include <memory>

namespace kv::sched {

// The platform's trigger-type codes.
enum TriggerCode : int {
    TriggerEvent = 0,
    TriggerTime = 1,
    TriggerDaily = 2,
    TriggerWeekly = 3,
    TriggerMonthly = 4,
    TriggerMonthlyDow = 5,
    TriggerIdle = 6,
    TriggerRegistration = 7,
    TriggerBoot = 8,
    TriggerLogon = 9,
    TriggerSessionStateChange = 11,
};

struct TriggerData {
    int type = TriggerTime;
    QString id;
    bool enabled = true;
    QString startBoundary;
    QString endBoundary;
    QString executionTimeLimit;
    QString repetitionInterval;
    QString repetitionDuration;
    bool stopAtDurationEnd = false;
    QString delay;       // event, boot, logon
    QString randomDelay; // time and calendar triggers
    qint16 daysInterval = 1;
    qint32 weeksInterval = 1;
    qint32 daysOfWeek = 0;   // bit 0 Sunday .. bit 6 Saturday
    quint32 daysOfMonth = 0; // bit 0 day 1 .. bit 30 day 31
    qint32 monthsOfYear = 0; // bit 0 January .. bit 11 December
    qint32 weeksOfMonth = 0; // bit 0 first .. bit 3 fourth
    bool runOnLastDayOfMonth = false;
    bool runOnLastWeekOfMonth = false;
    QString userId;       // logon
    QString subscription; // event
};

// Action codes: 0 exec, 5 COM handler, 6 mail, 7 message.
struct ActionData {
    int type = 0;
    QString id;
    QString path;
    QString arguments;
    QString workingDirectory;
};

struct IdleSettingsData {
    QString duration;
    QString waitTimeout;
    bool stopOnIdleEnd = true;
    bool restartOnIdle = false;
};

struct SettingsData {
    bool allowDemandStart = true;
    bool allowHardTerminate = true;
    int compatibility = 2; // 0 AT .. 4 Windows 10
    QString deleteExpiredTaskAfter;
    bool disallowOnBatteries = true;
    QString executionTimeLimit = QStringLiteral("PT72H");
    bool enabled = true;
    bool hidden = false;
    int multipleInstances = 2; // ignore new
    int priority = 7;
    quint32 restartCount = 0;
    QString restartInterval;
    bool runIfMissed = false;
    bool runOnlyIfIdle = false;
    bool runOnlyIfNetwork = false;
    bool stopOnBatteries = true;
    bool wakeToRun = false;
    IdleSettingsData idle;
};

struct PrincipalData {
    QString id = QStringLiteral("Author");
    QString userId;
    QString groupId;
    QString displayName;
    int logonType = 3; // interactive token
    bool highestRunLevel = false;
};

struct TaskDefinitionData {
    QString author;
    QString description;
    QString documentation;
    QString date;
    QString uri;
    PrincipalData principal;
    std::shared_ptr<SettingsData> settings = std::make_shared<SettingsData>();
    QList<std::shared_ptr<TriggerData>> triggers;
    QList<std::shared_ptr<ActionData>> actions;
    QString userData;
};

// An account as this system names it: the user name alone. The Windows form "host\user" (or
// "domain\user"), which older task files hold and a user may type, loses what stands before the
// last backslash; blanks around the name go. Task files are read and written in this form.
[[nodiscard]] QString accountName(const QString &userId);

// The definition as Task Scheduler XML (UTF-16 declaration, as the platform exports it).
[[nodiscard]] QString definitionToXml(const TaskDefinitionData &definition);
// Reads Task Scheduler XML. Elements outside the subset are skipped; triggers of other kinds read
// as custom triggers (code 12). False with errorText set when the text is no task XML.
[[nodiscard]] bool definitionFromXml(const QString &xml, TaskDefinitionData &definition, QString *errorText = nullptr);

} // namespace kv::sched
