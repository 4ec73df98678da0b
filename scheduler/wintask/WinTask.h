#pragma once
// The scheduled-task wrapper: plain classes through which the suite lists, creates, changes,
// runs and deletes scheduled tasks. Each wrapper holds a counted reference to exactly one object
// of the layer beneath (a piece of a stored task definition, TaskDefinition.h) and reads or
// writes it on every property access; the store and a backend (TaskBackend.h) stand where the
// platform's task service would. Field names follow the suite's design (pTrigger, FTriggerType).
//
// Failures of the layer beneath raise EOleSysError (status code and message); only the folder
// operations and the scheduler's creation and refresh turn them into results.
#include "platform/WinErrors.h"
#include "scheduler/backends/TaskBackend.h"
#include "scheduler/store/TaskStore.h"
#include "scheduler/store/TaskTimes.h"
#include "scheduler/wintask/WinTaskConsts.h"

#include <QString>

#include <memory>
#include <vector>

namespace kv::sched {

// The platform's error exception.
struct EOleSysError {
    qint32 ErrorCode = 0;
    QString Message;
};

inline constexpr qint32 E_NOINTERFACE_CODE = qint32(0x80004002);
inline constexpr qint32 E_INVALIDARG_CODE = qint32(0x80070057);
inline constexpr qint32 NoTaskScheduler2 = qint32(0xA0001322);
inline constexpr qint32 SchedulerNotRunning = qint32(0x80041315);

// The date and time in the user's format; empty before 2000-01-01 (placeholder dates).
[[nodiscard]] QString TaskDateToStr(TDateTime Value);
// The compatibility of new definitions on this system (always the newest level).
[[nodiscard]] TWinTaskCompatibility GetWindowsCompatibility();
// A text dequoted as the platform's paths are (see GetPath).
[[nodiscard]] QString DequotedPath(const QString &S);

class TWinTask;

class TWinTaskAction {
public:
    void SetTaskAction(std::shared_ptr<ActionData> Value);
    [[nodiscard]] TWinTaskActionType ActionType() const;
    [[nodiscard]] QString ActionTypeAsString() const { return ActionTypeText(ActionType()); }
    [[nodiscard]] QString Id() const { return pAction->id; }
    void SetId(const QString &Value) { pAction->id = Value; }
    [[nodiscard]] std::shared_ptr<ActionData> TaskAction() const { return pAction; }
    // Program-start operations; on another kind EOleSysError (no such interface).
    [[nodiscard]] QString GetPath() const;
    void SetPath(const QString &Value);
    [[nodiscard]] QString GetArguments() const;
    void SetArguments(const QString &Value);
    [[nodiscard]] QString GetWorkingDirectory() const;
    void SetWorkingDirectory(const QString &Value);

private:
    ActionData &exec() const;
    std::shared_ptr<ActionData> pAction;
    TWinTaskActionType FActionType = taExec;
};

// The items of a definition's action or trigger list, owned and in the list's order: item i
// stands for entry i. ClearAll and Remove change the definition and the items together.
template <typename TItem, typename TData>
class TWinTaskCollection {
public:
    using List = QList<std::shared_ptr<TData>> TaskDefinitionData::*;

    TWinTaskCollection(TWinTask *ATask, std::shared_ptr<TaskDefinitionData> ADefinition, List AList)
        : FTask(ATask), m_definition(std::move(ADefinition)), m_list(AList)
    {
    }
    // Appends an item that wraps an existing entry (a task read again).
    TItem *Add(std::shared_ptr<TData> AData)
    {
        auto item = std::make_unique<TItem>();
        AttachItem(*item, std::move(AData));
        m_items.push_back(std::move(item));
        return m_items.back().get();
    }
    void ClearAll()
    {
        list().clear();
        m_items.clear();
    }
    // EOleSysError for an index outside the list.
    void Remove(int AIndex)
    {
        if (AIndex < 0 || AIndex >= list().size() || AIndex >= Count())
            throw EOleSysError{E_INVALIDARG_CODE, winErrorText(ERROR_INVALID_PARAMETER)};
        list().removeAt(AIndex);
        m_items.erase(m_items.begin() + AIndex);
    }
    void ClearItems() { m_items.clear(); }
    [[nodiscard]] TItem *Items(int Index) const { return m_items.at(size_t(Index)).get(); }
    [[nodiscard]] int Count() const { return int(m_items.size()); }

protected:
    // Appends a new entry to the definition and an item for it.
    TItem *Append(std::shared_ptr<TData> AData)
    {
        list().append(AData);
        return Add(std::move(AData));
    }
    TWinTask *FTask;

private:
    QList<std::shared_ptr<TData>> &list() { return (*m_definition).*m_list; }
    std::shared_ptr<TaskDefinitionData> m_definition;
    List m_list;
    std::vector<std::unique_ptr<TItem>> m_items;
};

inline void AttachItem(TWinTaskAction &Item, std::shared_ptr<ActionData> Data) { Item.SetTaskAction(std::move(Data)); }

class TWinTaskActions : public TWinTaskCollection<TWinTaskAction, ActionData> {
public:
    TWinTaskActions(TWinTask *ATask, std::shared_ptr<TaskDefinitionData> ADefinition)
        : TWinTaskCollection(ATask, std::move(ADefinition), &TaskDefinitionData::actions)
    {
    }
    TWinTaskAction *New(TWinTaskActionType AActionType);
};

class TWinTaskTrigger {
public:
    void SetTaskTrigger(std::shared_ptr<TriggerData> Value);
    void SetToDefault(const QString &AUserId);

    [[nodiscard]] quint32 GetDelay() const;
    void SetDelay(quint32 Value);
    [[nodiscard]] qint16 GetDaysInterval() const;
    void SetDaysInterval(qint16 Value);
    // Days 1..31 in bits 0..30; bit 31 (the last day) is read from RunOnLastDayOfMonth and never
    // written here.
    [[nodiscard]] qint32 GetDaysOfMonth() const;
    void SetDaysOfMonth(qint32 Value);
    [[nodiscard]] qint32 GetDaysOfWeek() const;
    void SetDaysOfWeek(qint32 Value);
    [[nodiscard]] bool GetStopAtDurationEnd() const { return pTrigger->stopAtDurationEnd; }
    void SetStopAtDurationEnd(bool Value) { pTrigger->stopAtDurationEnd = Value; }
    [[nodiscard]] quint32 GetDuration() const { return DurationToSeconds(pTrigger->repetitionDuration); }
    void SetDuration(quint32 Value) { pTrigger->repetitionDuration = SecondsToDuration(Value); }
    [[nodiscard]] quint32 GetExecutionTimeLimit() const { return DurationToSeconds(pTrigger->executionTimeLimit); }
    void SetExecutionTimeLimit(quint32 Value) { pTrigger->executionTimeLimit = SecondsToDuration(Value); }
    [[nodiscard]] TDateTime GetEndTime() const { return IsoStrToDateTime(pTrigger->endBoundary); }
    void SetEndTime(TDateTime Value) { pTrigger->endBoundary = DateTimeToIsoStr(Value, FTimeZone); }
    [[nodiscard]] bool GetEnabled() const { return pTrigger->enabled; }
    void SetEnabled(bool Value) { pTrigger->enabled = Value; }
    [[nodiscard]] QString GetId() const { return pTrigger->id; }
    void SetId(const QString &Value) { pTrigger->id = Value; }
    [[nodiscard]] quint32 GetInterval() const { return DurationToSeconds(pTrigger->repetitionInterval); }
    void SetInterval(quint32 Value) { pTrigger->repetitionInterval = SecondsToDuration(Value); }
    [[nodiscard]] QString GetLogonUserId() const;
    void SetLogonUserId(const QString &Value);
    [[nodiscard]] qint32 GetMonthsOfYear() const;
    void SetMonthsOfYear(qint32 Value);
    [[nodiscard]] quint32 GetRandomDelay() const;
    void SetRandomDelay(quint32 Value);
    [[nodiscard]] bool GetRunOnLastDayOfMonth() const;
    void SetRunOnLastDayOfMonth(bool Value);
    [[nodiscard]] bool GetRunOnLastWeekOfMonth() const;
    void SetRunOnLastWeekOfMonth(bool Value);
    [[nodiscard]] TDateTime GetStartTime() const { return IsoStrToDateTime(pTrigger->startBoundary); }
    void SetStartTime(TDateTime Value) { pTrigger->startBoundary = DateTimeToIsoStr(Value, FTimeZone); }
    [[nodiscard]] QString StartTimeBoundary() const { return pTrigger->startBoundary; }
    [[nodiscard]] QString GetSubscription() const;
    void SetSubscription(const QString &Value);
    [[nodiscard]] std::shared_ptr<TriggerData> TaskTrigger() const { return pTrigger; }
    [[nodiscard]] TWinTaskTriggerType TriggerType() const { return TriggerTypeOfCode(pTrigger->type); }
    [[nodiscard]] QString TriggerTypeAsString() const { return TriggerTypeText(TriggerType()); }
    [[nodiscard]] QString TriggerString() const;
    [[nodiscard]] bool UseTimeZone() const { return FTimeZone; }
    void SetUseTimeZone(bool Value) { FTimeZone = Value; }
    [[nodiscard]] qint32 GetWeeksInterval() const;
    void SetWeeksInterval(qint32 Value);
    [[nodiscard]] qint32 GetWeeksOfMonth() const;
    void SetWeeksOfMonth(qint32 Value);

    // The days of a monthly trigger as the schedule lists them: days 1..31 in bits 0..30 and the
    // last day in bit 31. Replaces the old days and sets RunOnLastDayOfMonth from bit 31.
    void SetMonthDaysMask(quint32 Value);

private:
    [[nodiscard]] bool is(std::initializer_list<TWinTaskTriggerType> kinds) const;
    std::shared_ptr<TriggerData> pTrigger;
    TWinTaskTriggerType FTriggerType = ttTime;
    bool FTimeZone = false;
};

inline void AttachItem(TWinTaskTrigger &Item, std::shared_ptr<TriggerData> Data) { Item.SetTaskTrigger(std::move(Data)); }

class TWinTaskTriggers : public TWinTaskCollection<TWinTaskTrigger, TriggerData> {
public:
    TWinTaskTriggers(TWinTask *ATask, std::shared_ptr<TaskDefinitionData> ADefinition)
        : TWinTaskCollection(ATask, std::move(ADefinition), &TaskDefinitionData::triggers)
    {
    }
    TWinTaskTrigger *New(TWinTaskTriggerType ATriggerType);
};

class TWinTaskIdleSettings {
public:
    explicit TWinTaskIdleSettings(std::shared_ptr<SettingsData> ASettings) : pIdleSettings(std::move(ASettings)) {}
    [[nodiscard]] quint32 GetIdleDuration() const { return DurationToSeconds(pIdleSettings->idle.duration); }
    void SetIdleDuration(quint32 Value) { pIdleSettings->idle.duration = SecondsToDuration(Value); }
    [[nodiscard]] bool GetRestartOnIdle() const { return pIdleSettings->idle.restartOnIdle; }
    void SetRestartOnIdle(bool Value) { pIdleSettings->idle.restartOnIdle = Value; }
    [[nodiscard]] bool GetStopOnIdleEnd() const { return pIdleSettings->idle.stopOnIdleEnd; }
    void SetStopOnIdleEnd(bool Value) { pIdleSettings->idle.stopOnIdleEnd = Value; }
    [[nodiscard]] quint32 GetWaitTimeout() const { return DurationToSeconds(pIdleSettings->idle.waitTimeout); }
    void SetWaitTimeout(quint32 Value) { pIdleSettings->idle.waitTimeout = SecondsToDuration(Value); }

private:
    std::shared_ptr<SettingsData> pIdleSettings;
};

class TWinTaskSettings {
public:
    explicit TWinTaskSettings(std::shared_ptr<SettingsData> ASettings)
        : pSettings(ASettings), FIdleSettings(std::make_unique<TWinTaskIdleSettings>(ASettings))
    {
    }
#define KV_FLAG(Name, field)                                                                                           \
    [[nodiscard]] bool Get##Name() const { return pSettings->field; }                                                  \
    void Set##Name(bool Value) { pSettings->field = Value; }
    KV_FLAG(AllowDemandStart, allowDemandStart)
    KV_FLAG(AllowHardTerminate, allowHardTerminate)
    KV_FLAG(DisallowOnBatteries, disallowOnBatteries)
    KV_FLAG(Hidden, hidden)
    KV_FLAG(RunIfMissed, runIfMissed)
    KV_FLAG(RunOnlyIfIdle, runOnlyIfIdle)
    KV_FLAG(RunOnlyIfNetwork, runOnlyIfNetwork)
    KV_FLAG(StopOnBatteries, stopOnBatteries)
    KV_FLAG(WakeToRun, wakeToRun)
#undef KV_FLAG
    [[nodiscard]] TWinTaskCompatibility GetCompatibility() const { return CompatibilityOfCode(pSettings->compatibility); }
    void SetCompatibility(TWinTaskCompatibility Value) { pSettings->compatibility = int(Value); }
    [[nodiscard]] qint32 GetDeleteExpiredTaskAfter() const;
    void SetDeleteExpiredTaskAfter(qint32 Hours);
    [[nodiscard]] quint32 GetExecutionTimeLimit() const { return DurationToSeconds(pSettings->executionTimeLimit) / 3600; }
    void SetExecutionTimeLimit(quint32 Hours) { pSettings->executionTimeLimit = SecondsToDuration(Hours * 3600); }
    [[nodiscard]] TWinTaskIdleSettings *IdleSettings() const { return FIdleSettings.get(); }
    [[nodiscard]] TMultipleInstances GetMultipleInstances() const
    {
        return MultipleInstancesOfCode(pSettings->multipleInstances);
    }
    void SetMultipleInstances(TMultipleInstances Value) { pSettings->multipleInstances = int(Value); }
    [[nodiscard]] TThreadPriority GetPriority() const { return PriorityOfCode(pSettings->priority); }
    void SetPriority(TThreadPriority Value) { pSettings->priority = PriorityCode(Value); }
    [[nodiscard]] quint32 GetRestartCount() const { return pSettings->restartCount; }
    void SetRestartCount(quint32 Value) { pSettings->restartCount = Value; }
    [[nodiscard]] quint32 GetRestartInterval() const { return DurationToSeconds(pSettings->restartInterval) / 60; }
    void SetRestartInterval(quint32 Minutes) { pSettings->restartInterval = SecondsToDuration(Minutes * 60); }

private:
    std::shared_ptr<SettingsData> pSettings;
    std::unique_ptr<TWinTaskIdleSettings> FIdleSettings;
};

class TWinTask {
public:
    explicit TWinTask(std::shared_ptr<TaskDefinitionData> ADefinition);

    TWinTaskAction *NewAction(TWinTaskActionType AActionType);
    bool DeleteAction(int AIndex);
    TWinTaskTrigger *NewTrigger(TWinTaskTriggerType ATriggerType);
    bool DeleteTrigger(int AIndex);
    void Refresh();
    int IndexOfApp(const QString &AppFilter);
    int IndexOfNextExecAction(int FromIndex);
    [[nodiscard]] TWinTaskAction *GetAction(int Index) const { return FActions.Items(Index); }
    [[nodiscard]] TWinTaskTrigger *GetTrigger(int Index) const { return FTriggers.Items(Index); }

    [[nodiscard]] int ActionCount() const { return FActions.Count(); }
    [[nodiscard]] int TriggerCount() const { return FTriggers.Count(); }
    [[nodiscard]] QString GetAuthor() const { return pDefinition->author; }
    void SetAuthor(const QString &Value) { pDefinition->author = Value; }
    [[nodiscard]] QString CompatibilityAsString() const { return CompatibilityText(FSettings->GetCompatibility()); }
    [[nodiscard]] TDateTime GetDate() const { return IsoStrToDateTime(pDefinition->date); }
    void SetDate(TDateTime Value) { pDefinition->date = DateTimeToIsoStr(Value, false); }
    [[nodiscard]] QString DateAsString() const { return TaskDateToStr(GetDate()); }
    [[nodiscard]] QString GetDescription() const { return pDefinition->description; }
    void SetDescription(const QString &Value) { pDefinition->description = Value; }
    [[nodiscard]] QString GetDisplayName() const { return pDefinition->principal.displayName; }
    void SetDisplayName(const QString &Value) { pDefinition->principal.displayName = Value; }
    [[nodiscard]] QString GetDocumentation() const { return pDefinition->documentation; }
    void SetDocumentation(const QString &Value) { pDefinition->documentation = Value; }
    [[nodiscard]] QString GetGroupId() const { return pDefinition->principal.groupId; }
    void SetGroupId(const QString &Value) { pDefinition->principal.groupId = Value; }
    [[nodiscard]] QString GetId() const { return pDefinition->principal.id; }
    void SetId(const QString &Value) { pDefinition->principal.id = Value; }
    [[nodiscard]] TLogonType GetLogonType() const { return LogonTypeOfCode(pDefinition->principal.logonType); }
    void SetLogonType(TLogonType Value) { pDefinition->principal.logonType = int(Value); }
    [[nodiscard]] bool GetHighestRunLevel() const { return pDefinition->principal.highestRunLevel; }
    void SetHighestRunLevel(bool Value) { pDefinition->principal.highestRunLevel = Value; }
    [[nodiscard]] int SelectedAction() const { return FSelectedAction; }
    [[nodiscard]] TWinTaskSettings *Settings() const { return FSettings.get(); }
    [[nodiscard]] QString GetUserData() const { return pDefinition->userData; }
    void SetUserData(const QString &Value) { pDefinition->userData = Value; }
    [[nodiscard]] QString GetUserId() const { return pDefinition->principal.userId; }
    void SetUserId(const QString &Value) { pDefinition->principal.userId = accountName(Value); }
    [[nodiscard]] QString GetXmlText() const { return definitionToXml(*pDefinition); }
    // Replaces the whole definition; EOleSysError when the text is no task XML.
    void SetXmlText(const QString &Value);

    [[nodiscard]] std::shared_ptr<TaskDefinitionData> Definition() const { return pDefinition; }

private:
    std::shared_ptr<TaskDefinitionData> pDefinition;
    TWinTaskActions FActions;
    int FSelectedAction = -1;
    TWinTaskTriggers FTriggers;
    std::unique_ptr<TWinTaskSettings> FSettings;
};

// Where a folder's tasks live and what makes them fire; shared by the scheduler's objects.
struct TaskService {
    TaskStore Store;
    std::unique_ptr<TaskBackend> Backend;
    BackendConfig Config;
};

class TWinTaskSubFolder {
public:
    TWinTaskSubFolder(QString AName, QString APath) : FName(std::move(AName)), FPath(std::move(APath)) {}
    [[nodiscard]] QString Name() const { return FName; }
    [[nodiscard]] QString Path() const { return FPath; }

private:
    QString FName;
    QString FPath;
};

class TWinRegisteredTask {
public:
    // Reads the task at APath; a task file that cannot be read gives an empty definition and a
    // Problem text, so that it is still listed.
    TWinRegisteredTask(std::shared_ptr<TaskService> AService, const QString &APath);

    void Refresh() { FTask->Refresh(); }
    // Starts the task now; stops its running instances. EOleSysError on failure.
    void Run();
    void Stop();
    int IndexOfApp(const QString &AppFilter) { return FTask->IndexOfApp(AppFilter); }

    [[nodiscard]] TWinTask *Definition() const { return FTask.get(); }
    [[nodiscard]] bool GetEnabled() const { return FTask->Definition()->settings->enabled; }
    // Stores the flag and makes the backend follow it. EOleSysError on failure.
    void SetEnabled(bool Value);
    [[nodiscard]] qint32 LastResult() const;
    [[nodiscard]] TDateTime LastRunTime() const;
    [[nodiscard]] QString LastRunTimeAsString() const { return TaskDateToStr(LastRunTime()); }
    [[nodiscard]] TDateTime NextRunTime() const;
    [[nodiscard]] QString NextRunTimeAsString() const { return TaskDateToStr(NextRunTime()); }
    [[nodiscard]] qint32 NumberOfMissedRuns() const;
    [[nodiscard]] QString Path() const { return DequotedPath(FPath); }
    [[nodiscard]] TWinTaskStatus Status() const;
    // The state text; for a task whose file cannot be read or whose program is gone, that fact.
    [[nodiscard]] QString StatusAsString() const;
    [[nodiscard]] QString Problem() const;
    [[nodiscard]] int TaskIndex() const { return FIndex; }
    void SetTaskIndex(int Value) { FIndex = Value; }
    [[nodiscard]] QString TaskName() const { return FTaskName; }
    [[nodiscard]] QString Xml() const { return FTask->GetXmlText(); }

private:
    RunStatus status() const;
    std::shared_ptr<TaskService> FService;
    QString FPath;
    QString FTaskName;
    int FIndex = -1;
    std::unique_ptr<TWinTask> FTask;
    QString FReadProblem;
};

class TWinTaskFolder {
public:
    TWinTaskFolder(std::shared_ptr<TaskService> AService, QString APath);

    qint32 Refresh();
    [[nodiscard]] int IndexOfTask(const QString &TaskName) const;
    [[nodiscard]] int IndexOfFolder(const QString &FolderName) const;
    int RegisterTask(const QString &TaskName, TWinTask *ATask, QString Username, QString Password);
    bool DeleteTask(const QString &TaskName);
    int CreateFolder(const QString &AName);
    bool DeleteFolder(const QString &AName);
    [[nodiscard]] TWinRegisteredTask *GetTask(int Index) const { return FTasks.at(size_t(Index)).get(); }
    [[nodiscard]] TWinTaskSubFolder *GetFolder(int Index) const { return FFolders.at(size_t(Index)).get(); }
    [[nodiscard]] int TaskCount() const { return FNumTasks; }
    [[nodiscard]] int NumberOfTasks() const { return FNumTasks; }
    [[nodiscard]] int FolderCount() const { return FNumFolders; }
    [[nodiscard]] QString FolderName() const;
    [[nodiscard]] QString FolderPath() const { return FPath; }
    [[nodiscard]] QString ErrorMessage() const { return FErrMsg; }
    [[nodiscard]] quint32 ErrorCode() const { return FErrorCode; }

private:
    void clearError();
    void setError(qint32 Code, const QString &Message);
    std::shared_ptr<TaskService> FService;
    QString FPath;
    int FNumTasks = 0;
    int FNumFolders = 0;
    std::vector<std::unique_ptr<TWinRegisteredTask>> FTasks;
    std::vector<std::unique_ptr<TWinTaskSubFolder>> FFolders;
    QString FErrMsg;
    quint32 FErrorCode = 0;
};

class TWinTaskScheduler {
public:
    // The store under StoreRoot (the settings folder's "Tasks" by default) and the backend chosen
    // for this session, or the one given.
    explicit TWinTaskScheduler(const QString &StoreRoot = QString(), std::unique_ptr<TaskBackend> ABackend = nullptr,
                               const BackendConfig &Config = BackendConfig());

    qint32 Init();
    qint32 Refresh();
    // A new, empty definition; the caller owns it.
    [[nodiscard]] std::unique_ptr<TWinTask> NewTask() const;
    // Whether something makes tasks fire on this system (false for the store-only backend).
    [[nodiscard]] bool IsRunning() const;
    [[nodiscard]] QString GetPath() const { return FFolder; }
    void SetPath(const QString &Value);
    [[nodiscard]] TWinTaskFolder *TaskFolder() const { return FTaskFolder.get(); }
    // "systemd --user", "cron" or "store only", and for the last the note that nothing fires.
    [[nodiscard]] QString BackendName() const;
    [[nodiscard]] QString BackendNote() const;

private:
    std::shared_ptr<TaskService> pService;
    QString FFolder = QStringLiteral("\\");
    std::unique_ptr<TWinTaskFolder> FTaskFolder;
    qint32 FResult = 0;
};

// The suite's settings folder for tasks: ~/.config/Kelvane/Tasks.
[[nodiscard]] QString DefaultTaskStoreRoot();

// Connects to the scheduler: AScheduler receives a new object (owned by the caller) and the
// result is its Init result; on failure AScheduler keeps its value.
qint32 ConnectTaskScheduler(TWinTaskScheduler *&AScheduler);

} // namespace kv::sched
