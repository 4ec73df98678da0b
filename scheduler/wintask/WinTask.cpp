/*
 * Gives tasks an object interface over plain definition data, a task store and a backend that
 * starts them. Action, trigger and settings wrappers edit the shared definition in place, and
 * TWinTask groups them and converts the whole to and from XML. The scheduler creates one
 * TaskService, which its folders and registered tasks share; refreshing it builds a folder, which
 * reads each listed task from the store. Changes to a registered task go to the store first and
 * then to the backend, and are taken back in the store if the backend refuses. Tasks report
 * failure by throwing EOleSysError, while folders return a code or -1 and remember the error.
 */
#include "scheduler/wintask/WinTask.h"

#include "foundation/program/KvTexts.h"
#include "foundation/system/WinApiUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/GnuGetText.h"
#include "platform/XdgDirs.h"
#include "scheduler/backends/TaskGate.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

namespace kv::sched {

namespace {

[[noreturn]] void raise(qint32 code, const QString &message)
{
    throw EOleSysError{code, message};
}

// The quoted part of S: the characters up to the closing quote, two quotes standing for one.
// Closed tells whether a closing quote was found.
QString extractQuoted(const QString &S, bool &Closed)
{
    Closed = false;
    QString result;
    // Starts at 1 because callers have already seen the opening quote at index 0.
    for (qsizetype i = 1; i < S.size(); ++i) {
        if (S.at(i) != u'"') {
            result += S.at(i);
            continue;
        }
        // In "a""b" the quotes at 2 and 3 become one quote character and the loop goes on with b,
        // so only the quote at 5 closes the text.
        if (i + 1 < S.size() && S.at(i + 1) == u'"') {
            result += u'"';
            ++i;
            continue;
        }
        // Whatever follows the closing quote is left out of the result.
        Closed = true;
        break;
    }
    return result;
}

// Lists the names of the set bits from the lowest up, separated by commas. Bits at or above count
// are ignored, and count may be at most 32 because of the shift.
QString joinBits(quint32 mask, int count, const std::function<QString(int)> &name)
{
    QStringList items;
    for (int bit = 0; bit < count; ++bit)
        if (mask & (1u << bit))
            items << name(bit);
    return items.join(QStringLiteral(", "));
}

QString dayList(qint32 mask)
{
    // Bit 0 is Sunday; Qt counts Monday 1 .. Sunday 7.
    return joinBits(quint32(mask), 7, [](int bit) { return QLocale().dayName(bit == 0 ? 7 : bit, QLocale::LongFormat); });
}

QString monthList(qint32 mask)
{
    // Bit 0 is January, while Qt numbers months from 1, hence the added one.
    return joinBits(quint32(mask), 12, [](int bit) { return QLocale().monthName(bit + 1, QLocale::LongFormat); });
}

// The fifth bit is the last week of the month; callers merge the separate flag into it before the
// call.
QString weekList(qint32 mask) { return joinBits(quint32(mask), 5, [](int bit) { return WeekText(bit); }); }

QString monthDayList(quint32 mask)
{
    // Bits 0 to 30 are the days 1 to 31. Bit 31 is not a day number but the last day of whatever
    // month it is.
    return joinBits(mask, 32, [](int bit) { return bit == 31 ? _("Last") : QString::number(bit + 1); });
}

// The length of a repetition in words: only the largest unit that is not zero.
QString durationPhrase(quint32 Seconds)
{
    // The N_ texts are only marked for translation; the lookup happens here, once the number has
    // decided between the two forms.
    auto amount = [](quint32 n, const char *one, const char *many) { return n == 1 ? _(one) : SafeFormat(_(many), n); };
    // Whole division drops the rest, so 5400 seconds give "1 hour". Zero falls through to "0
    // seconds".
    if (Seconds >= 86400)
        return amount(Seconds / 86400, N_("1 day"), N_("%u days"));
    if (Seconds >= 3600)
        return amount(Seconds / 3600, N_("1 hour"), N_("%u hours"));
    if (Seconds >= 60)
        return amount(Seconds / 60, N_("1 minute"), N_("%u minutes"));
    return amount(Seconds, N_("1 second"), N_("%u seconds"));
}

bool programExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    // A name with a slash is taken as a file path; a bare name is searched for along PATH.
    if (path.contains(u'/'))
        return QFileInfo(path).isFile();
    return !QStandardPaths::findExecutable(path).isEmpty();
}

} // namespace

QString DequotedPath(const QString &S)
{
    if (!S.startsWith(u'"'))
        return S;
    bool closed = false;
    const QString result = extractQuoted(S, closed);
    // Covers a text such as "a"" whose last two quotes were read as one escaped quote: no closing
    // quote was found, yet the text has a quote at both ends and gives a".
    const bool bothEnds = S.size() > 1 && S.endsWith(u'"');
    // An empty result or an unclosed quote returns the input untouched, so a strange path stays
    // visible instead of vanishing.
    if (result.isEmpty() || (!closed && !bothEnds))
        return S;
    return result;
}

QString TaskDateToStr(TDateTime Value)
{
    return DateTimeToDisplayStr(Value);
}

TWinTaskCompatibility GetWindowsCompatibility()
{
    // A fixed level, which NewTask writes into every new definition.
    return tcWin10;
}

QString DefaultTaskStoreRoot()
{
    // Lies below the user's configuration directory, and is used when the scheduler is given no
    // root of its own.
    return sys::xdgConfigHome() + QStringLiteral("/Kelvane/Tasks");
}

// ---- Actions ------------------------------------------------------------------------------------

void TWinTaskAction::SetTaskAction(std::shared_ptr<ActionData> Value)
{
    // The wrapper shares the data with the definition, so later writes change the task itself.
    // Value must not be null, as its type is read at once.
    pAction = std::move(Value);
    FActionType = ActionTypeOfCode(pAction->type);
}

// Reads the code from the data instead of the cached FActionType, so it follows a change made
// directly in the definition.
TWinTaskActionType TWinTaskAction::ActionType() const { return ActionTypeOfCode(pAction->type); }

// Gateway for the program fields: the path, argument and directory accessors all pass through
// here, so each of them throws on an action that is not a program start. Callers that walk mixed
// actions must check ActionType first.
ActionData &TWinTaskAction::exec() const
{
    if (ActionTypeOfCode(pAction->type) != taExec)
        raise(E_NOINTERFACE_CODE, QStringLiteral("Interface not supported"));
    return *pAction;
}

QString TWinTaskAction::GetPath() const
{
    const QString raw = exec().path;
    bool closed = false;
    // In ""/opt/x"" the quote at index 1 already closes the text, so nothing is extracted. Only
    // the outer pair is then removed, which leaves "/opt/x" with its inner quotes.
    if (raw.size() > 2 && raw.startsWith(u'"') && raw.endsWith(u'"') && extractQuoted(raw, closed).isEmpty())
        return raw.mid(1, raw.size() - 2);
    return DequotedPath(raw);
}

// Stored exactly as given, quotes included; they are removed only when GetPath reads the value.
void TWinTaskAction::SetPath(const QString &Value) { exec().path = Value; }
QString TWinTaskAction::GetArguments() const { return exec().arguments; }
void TWinTaskAction::SetArguments(const QString &Value) { exec().arguments = Value; }
QString TWinTaskAction::GetWorkingDirectory() const { return exec().workingDirectory; }
void TWinTaskAction::SetWorkingDirectory(const QString &Value) { exec().workingDirectory = Value; }

TWinTaskAction *TWinTaskActions::New(TWinTaskActionType AActionType)
{
    auto data = std::make_shared<ActionData>();
    // The kind has to be in the data before it is handed on, because SetTaskAction takes the kind
    // from it.
    data->type = ActionTypeCode(AActionType);
    return Append(std::move(data));
}

// ---- Triggers -----------------------------------------------------------------------------------

void TWinTaskTrigger::SetTaskTrigger(std::shared_ptr<TriggerData> Value)
{
    pTrigger = std::move(Value);
    // The guarded accessors below go by this cached kind, so a type changed later in the data
    // takes effect for them only after the trigger is attached again.
    FTriggerType = TriggerTypeOfCode(pTrigger->type);
    bool hasZone = false;
    try {
        // Only the zone flag is wanted here; the time itself is parsed again when it is needed.
        IsoStrToDateTime(pTrigger->startBoundary, &hasZone);
    } catch (const EConvertError &) {
        hasZone = false; // a damaged start text is shown as no start, not as a failure to list
    }
    FTimeZone = hasZone;
}

// The start becomes the current time. The user takes effect on logon triggers only, since the
// setter ignores other kinds.
void TWinTaskTrigger::SetToDefault(const QString &AUserId)
{
    SetStartTime(NowDateTime());
    SetLogonUserId(AUserId);
}

// Guards the properties that exist for certain kinds only. For other kinds the getters give zero,
// false or an empty text, and the setters do nothing and report nothing.
bool TWinTaskTrigger::is(std::initializer_list<TWinTaskTriggerType> kinds) const
{
    return std::find(kinds.begin(), kinds.end(), FTriggerType) != kinds.end();
}

quint32 TWinTaskTrigger::GetDelay() const
{
    // Stored as an ISO duration text and converted to seconds on reading.
    return is({ttEvent, ttBoot, ttLogon}) ? DurationToSeconds(pTrigger->delay) : 0;
}
void TWinTaskTrigger::SetDelay(quint32 Value)
{
    if (is({ttEvent, ttBoot, ttLogon}))
        pTrigger->delay = SecondsToDuration(Value);
}
qint16 TWinTaskTrigger::GetDaysInterval() const { return is({ttDaily}) ? pTrigger->daysInterval : 0; }
void TWinTaskTrigger::SetDaysInterval(qint16 Value)
{
    // Zero and negative intervals keep the old value, so a reading of 0 normally means that the
    // trigger is not daily.
    if (is({ttDaily}) && Value > 0)
        pTrigger->daysInterval = Value;
}
qint32 TWinTaskTrigger::GetDaysOfMonth() const
{
    if (!is({ttMonthly}))
        return 0;
    // The last-day flag is kept apart from the day bits and joined here as bit 31, which makes the
    // signed result negative whenever the flag is set.
    return qint32(pTrigger->daysOfMonth | (pTrigger->runOnLastDayOfMonth ? 0x80000000u : 0));
}
void TWinTaskTrigger::SetDaysOfMonth(qint32 Value)
{
    // A value with bit 31 set is negative and therefore refused as a whole, its day bits too. Use
    // SetMonthDaysMask to write both together.
    if (is({ttMonthly}) && Value > 0)
        pTrigger->daysOfMonth = quint32(Value);
}
void TWinTaskTrigger::SetMonthDaysMask(quint32 Value)
{
    if (!is({ttMonthly}))
        return;
    // Splits the mask that GetDaysOfMonth joins: 0x80000004 stores day 3 and sets the flag. Zero
    // is accepted here and clears both.
    pTrigger->daysOfMonth = Value & 0x7FFFFFFFu;
    pTrigger->runOnLastDayOfMonth = (Value & 0x80000000u) != 0;
}
qint32 TWinTaskTrigger::GetDaysOfWeek() const { return is({ttWeekly, ttMonthlyDow}) ? pTrigger->daysOfWeek : 0; }
void TWinTaskTrigger::SetDaysOfWeek(qint32 Value)
{
    // Seven day bits with at least one set; 127 is the whole week.
    if (is({ttWeekly, ttMonthlyDow}) && Value >= 1 && Value <= 127)
        pTrigger->daysOfWeek = Value;
}
QString TWinTaskTrigger::GetLogonUserId() const { return is({ttLogon}) ? pTrigger->userId : QString(); }
void TWinTaskTrigger::SetLogonUserId(const QString &Value)
{
    // Only the bare user name is stored, so a host or domain typed in front of it is dropped.
    if (is({ttLogon}))
        pTrigger->userId = accountName(Value);
}
qint32 TWinTaskTrigger::GetMonthsOfYear() const { return is({ttMonthly, ttMonthlyDow}) ? pTrigger->monthsOfYear : 0; }
void TWinTaskTrigger::SetMonthsOfYear(qint32 Value)
{
    // Twelve month bits with at least one set; 4095 is the whole year.
    if (is({ttMonthly, ttMonthlyDow}) && Value >= 1 && Value <= 4095)
        pTrigger->monthsOfYear = Value;
}
quint32 TWinTaskTrigger::GetRandomDelay() const
{
    // A random delay belongs to the calendar kinds, a fixed delay to event, boot and logon. No
    // kind has both.
    return is({ttTime, ttDaily, ttWeekly, ttMonthly, ttMonthlyDow}) ? DurationToSeconds(pTrigger->randomDelay) : 0;
}
void TWinTaskTrigger::SetRandomDelay(quint32 Value)
{
    if (is({ttTime, ttDaily, ttWeekly, ttMonthly, ttMonthlyDow}))
        pTrigger->randomDelay = SecondsToDuration(Value);
}
bool TWinTaskTrigger::GetRunOnLastDayOfMonth() const { return is({ttMonthly}) && pTrigger->runOnLastDayOfMonth; }
void TWinTaskTrigger::SetRunOnLastDayOfMonth(bool Value)
{
    if (is({ttMonthly}))
        pTrigger->runOnLastDayOfMonth = Value;
}
bool TWinTaskTrigger::GetRunOnLastWeekOfMonth() const { return is({ttMonthlyDow}) && pTrigger->runOnLastWeekOfMonth; }
void TWinTaskTrigger::SetRunOnLastWeekOfMonth(bool Value)
{
    if (is({ttMonthlyDow}))
        pTrigger->runOnLastWeekOfMonth = Value;
}
QString TWinTaskTrigger::GetSubscription() const { return is({ttEvent}) ? pTrigger->subscription : QString(); }
void TWinTaskTrigger::SetSubscription(const QString &Value)
{
    if (is({ttEvent}))
        pTrigger->subscription = Value;
}
qint32 TWinTaskTrigger::GetWeeksInterval() const { return is({ttWeekly}) ? pTrigger->weeksInterval : 0; }
void TWinTaskTrigger::SetWeeksInterval(qint32 Value)
{
    if (is({ttWeekly}) && Value > 0)
        pTrigger->weeksInterval = Value;
}
qint32 TWinTaskTrigger::GetWeeksOfMonth() const
{
    if (!is({ttMonthlyDow}))
        return 0;
    // The last week is a flag of its own and is reported as bit 4, so weeks 1 and 2 with the flag
    // give 3 + 16 = 19.
    return pTrigger->weeksOfMonth | (pTrigger->runOnLastWeekOfMonth ? 0x10 : 0);
}
void TWinTaskTrigger::SetWeeksOfMonth(qint32 Value)
{
    if (is({ttMonthlyDow}) && Value >= 1 && Value <= 31)
        pTrigger->weeksOfMonth = Value;
}

QString TWinTaskTrigger::TriggerString() const
{
    TDateTime start = 0;
    // A damaged start text counts as no start, so that a list can still show the trigger.
    try {
        start = IsoStrToDateTime(pTrigger->startBoundary);
    } catch (const EConvertError &) {
        start = 0;
    }
    QDate date;
    QTime time;
    // Values below 1.0 hold no date. The time then shows as 00:00 and the date stays empty.
    if (start < 1.0 || !DateTimeToDateAndTime(start, date, time))
        time = QTime(0, 0);
    const QString T = time.toString(QStringLiteral("hh:mm"));
    const QString D = date.isValid() ? QLocale().toString(date, QLocale::ShortFormat) : QString();
    // Added only to the event, startup and logon texts, which make sense without a start. The
    // calendar kinds always place the time and date inside their sentence.
    const QString starting = start >= 1.0 ? SafeFormat(_(", starting at %0:s on %1:s"), T, D) : QString();
    // The kind-specific values follow the code read now, not the cached kind.
    const TriggerData &t = *pTrigger;
    switch (t.type) {
    case 0: return _("On an event") + starting;
    case 1: return SafeFormat(_("At %0:s on %1:s"), T, D);
    case 2: {
        // An interval of one day, or none, returns here, before the repetition is considered.
        if (t.daysInterval < 2)
            return SafeFormat(_("At %s every day"), T);
        QString text = SafeFormat(_("At %0:s every %1:u days"), T, int(t.daysInterval));
        // The repetition interval decides whether this part appears; both durations are shown by
        // their largest unit only.
        if (!t.repetitionInterval.isEmpty())
            text += SafeFormat(_(" - After triggered, repeat %0:s for a duration of %1:s"),
                               AmountPhrase(DurationToSeconds(t.repetitionInterval)),
                               durationPhrase(DurationToSeconds(t.repetitionDuration)));
        return text;
    }
    case 3:
        if (t.weeksInterval < 2)
            return SafeFormat(_("At %0:s every %1:s of every week, starting %2:s"), T, dayList(t.daysOfWeek), D);
        return SafeFormat(_("At %0:s every %1:s of every %2:u weeks, starting %3:s"), T, dayList(t.daysOfWeek),
                          t.weeksInterval, D);
    case 4:
        // Joins the last-day flag as bit 31, the form that monthDayList shows as "Last".
        return SafeFormat(_("At %0:s on %1:s of %2:s, starting %3:s"), T,
                          monthDayList(t.daysOfMonth | (t.runOnLastDayOfMonth ? 0x80000000u : 0)),
                          monthList(t.monthsOfYear), D);
    case 5:
        return SafeFormat(_("Runs on the %0:s %1:s, each %2:s starting %3:s"),
                          weekList(t.weeksOfMonth | (t.runOnLastWeekOfMonth ? 0x10 : 0)), dayList(t.daysOfWeek),
                          monthList(t.monthsOfYear), D);
    case 6: return _("When computer is idle");
    case 7: return _("When task is created or modified");
    case 8: return _("At system startup") + starting;
    case 9:
        // An empty user means that the logon of anyone starts the task.
        return (t.userId.isEmpty() ? _("At logon of any user") : SafeFormat(_("At logon of %s"), t.userId)) + starting;
    // Reached by session state changes and custom triggers, whose codes have no sentence here.
    default: return _("Unknown");
    }
}

TWinTaskTrigger *TWinTaskTriggers::New(TWinTaskTriggerType ATriggerType)
{
    auto data = std::make_shared<TriggerData>();
    // Set before the data is handed on, since SetTaskTrigger derives the cached kind from it.
    data->type = TriggerTypeCode(ATriggerType);
    return Append(std::move(data));
}

// ---- Settings -----------------------------------------------------------------------------------

qint32 TWinTaskSettings::GetDeleteExpiredTaskAfter() const
{
    // An empty text means that no deletion is set and is told apart from zero hours.
    if (pSettings->deleteExpiredTaskAfter.isEmpty())
        return -1;
    // Whole hours only: a stored PT90M is 5400 seconds and reads as 1.
    return qint32(DurationToSeconds(pSettings->deleteExpiredTaskAfter) / 3600);
}

void TWinTaskSettings::SetDeleteExpiredTaskAfter(qint32 Hours)
{
    // The three cases mirror the getter: a negative value clears the text, and zero is written out
    // because an empty text would read back as -1.
    if (Hours < 0)
        pSettings->deleteExpiredTaskAfter.clear();
    else if (Hours == 0)
        pSettings->deleteExpiredTaskAfter = QStringLiteral("PT0S");
    else
        pSettings->deleteExpiredTaskAfter = SecondsToDuration(quint32(Hours) * 3600);
}

// ---- Task definition ----------------------------------------------------------------------------

TWinTask::TWinTask(std::shared_ptr<TaskDefinitionData> ADefinition)
    : pDefinition(std::move(ADefinition)), FActions(this, pDefinition), FTriggers(this, pDefinition),
      FSettings(std::make_unique<TWinTaskSettings>(pDefinition->settings))
{
}

TWinTaskAction *TWinTask::NewAction(TWinTaskActionType AActionType)
{
    TWinTaskAction *action = FActions.New(AActionType);
    // The new action is appended last and becomes the selected one.
    FSelectedAction = FActions.Count() - 1;
    return action;
}

bool TWinTask::DeleteAction(int AIndex)
{
    // An index that does not exist counts as done: there is nothing to delete, so the caller sees
    // success.
    if (AIndex < 0 || AIndex >= ActionCount())
        return true;
    try {
        FActions.Remove(AIndex);
        return true;
    } catch (...) {
        return false;
    }
}

TWinTaskTrigger *TWinTask::NewTrigger(TWinTaskTriggerType ATriggerType)
{
    TWinTaskTrigger *trigger = FTriggers.New(ATriggerType);
    // Gives every new trigger a start of now and, if it is a logon trigger, the user of this task.
    trigger->SetToDefault(GetUserId());
    return trigger;
}

bool TWinTask::DeleteTrigger(int AIndex)
{
    // Same rule as for actions: a missing index is a success, and only an exception during removal
    // gives false.
    if (AIndex < 0 || AIndex >= TriggerCount())
        return true;
    try {
        FTriggers.Remove(AIndex);
        return true;
    } catch (...) {
        return false;
    }
}

void TWinTask::Refresh()
{
    // The old wrappers must go first, or each entry would be listed twice. The new ones share the
    // definition's data, so no values are lost, but item pointers fetched earlier should be
    // fetched again.
    FTriggers.ClearItems();
    FActions.ClearItems();
    for (const auto &t : pDefinition->triggers)
        FTriggers.Add(t);
    for (const auto &a : pDefinition->actions)
        FActions.Add(a);
}

int TWinTask::IndexOfApp(const QString &AppFilter)
{
    // The search also moves the selection: a hit selects the action, and a miss or an empty filter
    // leaves nothing selected.
    FSelectedAction = -1;
    if (AppFilter.isEmpty())
        return -1;
    for (int i = 0; i < ActionCount(); ++i) {
        TWinTaskAction *action = FActions.Items(i);
        // Must come before GetPath, which throws for actions that are not program starts.
        if (action->ActionType() != taExec)
            continue;
        // Both sides are put in upper case and only the end is compared, so "kvstarter" finds
        // /usr/bin/KvStarter. The path is compared without its quotes.
        const QString path = QLocale().toUpper(action->GetPath());
        if (path.endsWith(QLocale().toUpper(AppFilter))) {
            FSelectedAction = i;
            break;
        }
    }
    return FSelectedAction;
}

int TWinTask::IndexOfNextExecAction(int FromIndex)
{
    FSelectedAction = -1;
    // FromIndex itself is included, so pass the last hit plus one to continue. Negative values
    // start at 0, and values past the end find nothing.
    for (int i = qMax(0, FromIndex); i < ActionCount(); ++i)
        if (FActions.Items(i)->ActionType() == taExec) {
            FSelectedAction = i;
            break;
        }
    return FSelectedAction;
}

void TWinTask::SetXmlText(const QString &Value)
{
    // Parsed into a separate object first, so malformed text throws with the current definition
    // still intact.
    TaskDefinitionData replacement;
    QString error;
    if (!definitionFromXml(Value, replacement, &error))
        raise(StoreBadFormat, QStringLiteral("The task XML is malformed: %1").arg(error));
    *pDefinition = std::move(replacement);
    // The assignment fills the same definition object, so the lists stay tied to it. Its settings
    // object is a different one now, though, and needs a new wrapper, just as Refresh renews the
    // item wrappers.
    FSettings = std::make_unique<TWinTaskSettings>(pDefinition->settings);
    Refresh();
}

// ---- Registered tasks ---------------------------------------------------------------------------

TWinRegisteredTask::TWinRegisteredTask(std::shared_ptr<TaskService> AService, const QString &APath)
    : FService(std::move(AService)), FPath(APath), FTaskName(TaskStore::nameOf(APath))
{
    auto definition = std::make_shared<TaskDefinitionData>();
    QString message;
    // An unreadable file does not throw: the reason is kept and the task continues with a default
    // definition, so the folder can still list it. Methods that would act on that definition check
    // FReadProblem first.
    if (FService->Store.read(FPath, *definition, &message) != StoreOk) {
        FReadProblem = message;
        *definition = TaskDefinitionData();
    }
    FTask = std::make_unique<TWinTask>(definition);
    FTask->Refresh();
}

RunStatus TWinRegisteredTask::status() const
{
    // The backend is not asked about a task whose definition is only a placeholder; the default
    // status is returned instead.
    if (!FReadProblem.isEmpty())
        return RunStatus();
    // Nothing is cached, so each property built on this asks the backend afresh, and two of them
    // may describe different moments.
    return FService->Backend->status(FPath, FService->Store.taskFile(FPath), *FTask->Definition());
}

void TWinRegisteredTask::Run()
{
    QString message;
    // Without this check the default definition would be run in place of the unreadable one.
    if (!FReadProblem.isEmpty())
        raise(StoreBadFormat, FReadProblem);
    const qint32 code = FService->Backend->run(FPath, FService->Store.taskFile(FPath), *FTask->Definition(), &message);
    if (code != StoreOk)
        raise(code, message);
}

void TWinRegisteredTask::Stop()
{
    QString message;
    // Needs only the path and the file, not the definition, so a task that cannot be read can
    // still be stopped.
    const qint32 code = FService->Backend->stop(FPath, FService->Store.taskFile(FPath), &message);
    if (code != StoreOk)
        raise(code, message);
}

void TWinRegisteredTask::SetEnabled(bool Value)
{
    // Writing now would replace the unreadable file with a default definition.
    if (!FReadProblem.isEmpty())
        raise(StoreBadFormat, FReadProblem);
    const bool old = FTask->Definition()->settings->enabled;
    FTask->Definition()->settings->enabled = Value;
    QString message;
    // The store comes first because the backend is given the path of the stored file.
    qint32 code = FService->Store.write(FPath, *FTask->Definition(), &message);
    if (code == StoreOk)
        code = FService->Backend->install(FPath, FService->Store.taskFile(FPath), *FTask->Definition(), &message);
    if (code == StoreOk)
        return;
    // Never half-done: the stored flag goes back to what the backend still does.
    FTask->Definition()->settings->enabled = old;
    (void)FService->Store.write(FPath, *FTask->Definition());
    // The rollback above passes no message and its result is dropped, so the caller gets the first
    // error.
    raise(code, message);
}

qint32 TWinRegisteredTask::LastResult() const { return status().lastResult; }

TDateTime TWinRegisteredTask::LastRunTime() const
{
    const QDateTime t = status().lastRun;
    // A run that never took place has an invalid time and is given as 0.
    return t.isValid() ? DateAndTimeToDateTime(t.date(), t.time()) : 0;
}

TDateTime TWinRegisteredTask::NextRunTime() const
{
    const QDateTime t = status().nextRun;
    return t.isValid() ? DateAndTimeToDateTime(t.date(), t.time()) : 0;
}

qint32 TWinRegisteredTask::NumberOfMissedRuns() const { return status().missedRuns; }

TWinTaskStatus TWinRegisteredTask::Status() const
{
    // A state without a counterpart here, as for an unreadable task, becomes tsUnknown.
    switch (status().state) {
    case RunState::Disabled: return tsDisabled;
    case RunState::Queued: return tsQueued;
    case RunState::Ready: return tsReady;
    case RunState::Running: return tsRunning;
    default: return tsUnknown;
    }
}

QString TWinRegisteredTask::Problem() const
{
    if (!FReadProblem.isEmpty())
        return _("Task file cannot be read");
    // Only the first part, the program, is checked. A definition that yields no command is not
    // reported as a problem.
    const QStringList command = actionCommand(*FTask->Definition());
    if (!command.isEmpty() && !programExists(command.first()))
        return _("Program not found");
    return QString();
}

QString TWinRegisteredTask::StatusAsString() const
{
    // A problem of the file or the program outranks whatever state the backend reports.
    const QString problem = Problem();
    if (!problem.isEmpty())
        return problem;
    const TWinTaskStatus status = Status();
    // "Ready" would promise a start that never comes where no timer service runs.
    if (status == tsReady && !FService->Backend->firesByItself())
        return _("Only stored: nothing starts it on this system");
    return StatusText(status);
}

// ---- Folders ------------------------------------------------------------------------------------

TWinTaskFolder::TWinTaskFolder(std::shared_ptr<TaskService> AService, QString APath)
    : FService(std::move(AService)), FPath(std::move(APath))
{
}

void TWinTaskFolder::clearError()
{
    FErrMsg.clear();
    FErrorCode = 0;
}

void TWinTaskFolder::setError(qint32 Code, const QString &Message)
{
    // Kept unsigned, so a negative code appears as its 32-bit pattern: -1 becomes 4294967295.
    FErrorCode = quint32(Code);
    FErrMsg = Message;
}

QString TWinTaskFolder::FolderName() const
{
    // The root folder is the single backslash and has no name of its own.
    if (FPath == QLatin1String("\\"))
        return QString();
    return TaskStore::nameOf(FPath);
}

qint32 TWinTaskFolder::Refresh()
{
    QStringList names;
    qint32 code = FService->Store.listTasks(FPath, names);
    // Emptied before the result is checked, so a failed listing leaves no outdated entries. This
    // destroys the old task objects, so pointers to them end here.
    FTasks.clear();
    FFolders.clear();
    FNumTasks = FNumFolders = 0;
    if (code == StoreOk) {
        for (const QString &name : names) {
            auto task = std::make_unique<TWinRegisteredTask>(FService, TaskStore::joinPath(FPath, name));
            task->Refresh();
            // Equals the position in FTasks, which is also what IndexOfTask returns.
            task->SetTaskIndex(int(FTasks.size()));
            FTasks.push_back(std::move(task));
        }
        FNumTasks = int(FTasks.size());
        // Folders are listed only after the tasks were. If this step fails, the tasks already read
        // stay in place while the error is returned.
        code = FService->Store.listFolders(FPath, names);
    }
    if (code == StoreOk) {
        for (const QString &name : names)
            FFolders.push_back(std::make_unique<TWinTaskSubFolder>(name, TaskStore::joinPath(FPath, name)));
        FNumFolders = int(FFolders.size());
        FErrorCode = 0;
        return 0;
    }
    setError(code, QStringLiteral("The folder \"%1\" cannot be listed").arg(FPath));
    return code;
}

int TWinTaskFolder::IndexOfTask(const QString &TaskName) const
{
    for (size_t i = 0; i < FTasks.size(); ++i)
        if (FTasks[i]->TaskName().compare(TaskName, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int TWinTaskFolder::IndexOfFolder(const QString &FolderName) const
{
    for (size_t i = 0; i < FFolders.size(); ++i)
        if (FFolders[i]->Name().compare(FolderName, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int TWinTaskFolder::RegisterTask(const QString &TaskName, TWinTask *ATask, QString Username, QString Password)
{
    clearError();
    // A token logon drops both values, so the account comes from the definition or the current
    // user. A service account keeps its name but needs no password, which also lets it pass the
    // password check below.
    if (ATask->GetLogonType() == ltToken) {
        Username.clear();
        Password.clear();
    } else if (ATask->GetLogonType() == ltService) {
        Password.clear();
    }
    const QString path = TaskStore::joinPath(FPath, TaskName);
    // A reference to the caller's own definition: the account chosen below is written into it as
    // well.
    TaskDefinitionData &definition = *ATask->Definition();
    QString message;
    // Refusals come first: nothing is stored for a task that could never run as asked.
    qint32 code = checkSupported(definition, &message);
    if (code == StoreOk && !Password.isEmpty()) {
        code = RefusedOtherUser;
        message = QStringLiteral("Running a task as another user with a password is not supported on this system");
    }
    if (code != StoreOk) {
        setError(code, message);
        return -1;
    }
    // The name given here wins, then the one already in the definition, then the current user.
    if (!Username.isEmpty())
        definition.principal.userId = accountName(Username);
    else if (definition.principal.userId.isEmpty())
        definition.principal.userId = GetCurrentUserName();

    TaskDefinitionData previous;
    // Remembers what was stored before, so that a refused install can restore it, or remove the
    // file if there was none.
    const bool existed = FService->Store.read(path, previous) == StoreOk;
    code = FService->Store.write(path, definition, &message);
    if (code == StoreOk) {
        code = FService->Backend->install(path, FService->Store.taskFile(path), definition, &message);
        if (code != StoreOk) {
            // Never half-done: the store goes back to what the backend still does.
            if (existed)
                (void)FService->Store.write(path, previous);
            else
                (void)FService->Store.remove(path);
        }
    }
    if (code != StoreOk) {
        setError(code, message);
        return -1;
    }
    // Rebuilds the list, so task pointers taken from this folder earlier are no longer valid, and
    // the index returned belongs to the new list.
    Refresh();
    return IndexOfTask(TaskName);
}

bool TWinTaskFolder::DeleteTask(const QString &TaskName)
{
    clearError();
    const QString path = TaskStore::joinPath(FPath, TaskName);
    QString message;
    // The backend first, so that no timer or line is left for a task that is gone.
    qint32 code = FService->Backend->uninstall(path, &message);
    // The file is removed only once the backend has let go of the task; if that fails, the task
    // stays stored and listed.
    if (code == StoreOk)
        code = FService->Store.remove(path, &message);
    if (code != StoreOk) {
        setError(code, message);
        return false;
    }
    // The deletion is done at this point, yet a negative code from the new listing still makes the
    // result false.
    return Refresh() >= 0;
}

int TWinTaskFolder::CreateFolder(const QString &AName)
{
    clearError();
    QString message;
    const qint32 code = FService->Store.createFolder(TaskStore::joinPath(FPath, AName), &message);
    if (code != StoreOk) {
        setError(code, message);
        return -1;
    }
    // The folder exists by now; -1 here means only that it could not be listed afterwards.
    if (Refresh() < 0)
        return -1;
    return IndexOfFolder(AName);
}

bool TWinTaskFolder::DeleteFolder(const QString &AName)
{
    clearError();
    QString message;
    const qint32 code = FService->Store.removeFolder(TaskStore::joinPath(FPath, AName), &message);
    if (code != StoreOk) {
        setError(code, message);
        return false;
    }
    // As with tasks, true needs both the removal and the new listing to succeed.
    return Refresh() >= 0;
}

// ---- Scheduler ----------------------------------------------------------------------------------

TWinTaskScheduler::TWinTaskScheduler(const QString &StoreRoot, std::unique_ptr<TaskBackend> ABackend,
                                     const BackendConfig &Config)
    : pService(std::make_shared<TaskService>(
          TaskService{TaskStore(StoreRoot.isEmpty() ? DefaultTaskStoreRoot() : StoreRoot), nullptr, Config}))
{
    // Must be settled before chooseBackend, which receives this configuration. The default is a
    // helper beside the running program.
    if (pService->Config.gateProgram.isEmpty())
        pService->Config.gateProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/kvschedgate");
    // A backend passed in takes precedence; otherwise one is chosen from the configuration.
    pService->Backend = ABackend ? std::move(ABackend) : chooseBackend(pService->Config);
}

qint32 TWinTaskScheduler::Init()
{
    // A negative result already held is returned as it is, without touching the store.
    if (FResult < 0)
        return FResult;
    return Refresh();
}

qint32 TWinTaskScheduler::Refresh()
{
    // Dropped first, so after a failure there is no folder object at all instead of one with old
    // contents.
    FTaskFolder.reset();
    QStringList names;
    // Only tests whether the folder can be listed. The names are not used, since the folder object
    // does its own listing.
    const qint32 code = pService->Store.listTasks(FFolder, names);
    if (code != StoreOk)
        return code;
    FTaskFolder = std::make_unique<TWinTaskFolder>(pService, FFolder);
    return FTaskFolder->Refresh();
}

std::unique_ptr<TWinTask> TWinTaskScheduler::NewTask() const
{
    // Exists in memory only until a folder's RegisterTask stores it.
    auto task = std::make_unique<TWinTask>(std::make_shared<TaskDefinitionData>());
    task->Settings()->SetCompatibility(GetWindowsCompatibility());
    return task;
}

// Tells whether the backend starts tasks on its own; a backend that only stores them counts as not
// running.
bool TWinTaskScheduler::IsRunning() const { return pService->Backend->firesByItself(); }

void TWinTaskScheduler::SetPath(const QString &Value)
{
    // The result of the refresh is dropped here, so a path that cannot be listed shows itself only
    // by the missing folder object.
    FFolder = Value;
    (void)Refresh();
}

QString TWinTaskScheduler::BackendName() const { return pService->Backend->name(); }

QString TWinTaskScheduler::BackendNote() const
{
    // An empty note means that the backend starts tasks by itself and there is nothing to tell the
    // user.
    if (pService->Backend->firesByItself())
        return QString();
    return _("Tasks are only stored on this system: nothing starts them by itself");
}

qint32 ConnectTaskScheduler(TWinTaskScheduler *&AScheduler)
{
    auto scheduler = std::make_unique<TWinTaskScheduler>();
    const qint32 result = scheduler->Init();
    // Handed over even when Init failed, so the caller owns and must delete the scheduler whatever
    // the result is.
    AScheduler = scheduler.release();
    return result;
}

} // namespace kv::sched
