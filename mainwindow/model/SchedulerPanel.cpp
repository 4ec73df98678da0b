/*
 * Turns the scheduler's stored tasks into plain rows, texts and button states for a page to show.
 * A filter built from the program's file name decides which tasks count, and a task that passes it
 * has the matching action selected, which the code that reads its arguments relies on. Rows keep
 * the folder index of their task, so a later update can find the task again without building a new
 * list; the name is checked as well. Sorting and the caret lookup work only on the values passed
 * in.
 */
#include "mainwindow/model/SchedulerPanel.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "scheduler/store/TaskStore.h"
#include "scheduler/wintask/WinTask.h"

#include <QCollator>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace kv {

namespace {

constexpr ResString rsPanelNotYetRun{"Not yet run"};
constexpr ResString rsOnLogon{"on logon"};
constexpr ResString rsOnWakeUp{"on wake up"};
constexpr ResString rsPanelNoSchedule{"%s: No schedule"};
constexpr ResString rsOneSchedule{"%s: 1 schedule"};
// The indexes reverse the arguments: the name, argument 1, is printed before the count, argument
// 0.
constexpr ResString rsSchedules{"%1:s: %0:u schedules"};
constexpr ResString rsScheduleNr{"Schedule %u:"};
constexpr ResString rsDisabled{"Disabled"};
constexpr ResString rsSignal{"terminated by signal %u"};

// Exit codes from 129 on are how the gate records a program ended by a signal.
constexpr int SignalBase = 128;
// Upper end of the signal range, so codes above 128 + 64 = 192 are not read as signals.
constexpr int LastSignal = 64;

} // namespace

// The directory plays no part: "/opt/kv/prog" gives "/prog", and the slash marks where the file
// name starts.
QString ProgramTaskFilter(const QString &ProgramFile)
{
    return u'/' + QFileInfo(ProgramFile).fileName();
}

// ATask is not const because the search also selects the action it finds. GetSchedIndex and
// DescribeScheduledTask read SelectedAction after this call and depend on that order.
bool TaskBelongsToProgram(sched::TWinRegisteredTask &ATask, const QString &AFilter)
{
    return ATask.IndexOfApp(AFilter) >= 0;
}

namespace {

// "-name[:value]", or "/name[:value]" whose name holds no further "/": an absolute path
// ("/home/me/a.buj") is a task file.
bool isOptionField(const QString &AField)
{
    if (AField.startsWith(u'-'))
        return true;
    if (!AField.startsWith(u'/'))
        return false;
    // The name ends at the first colon, so an option's value may hold slashes: "/ini:/tmp/a.ini"
    // has the name "ini" and counts as an option, while "/home/me/a.buj" has the name
    // "home/me/a.buj" and does not.
    const QString name = AField.mid(1).section(u':', 0, 0);
    return !name.isEmpty() && !name.contains(u'/');
}

} // namespace

QStringList ArgumentTaskFiles(const QString &AArguments)
{
    QStringList files;
    QString rest = AArguments;
    // Each call takes one field off the front of rest, which is what ends the loop. The trimmed
    // test stops it when only blanks are left, and empty fields are dropped below.
    while (!rest.trimmed().isEmpty()) {
        const QString field = ReadNextQuotedField(rest, u' ', u'"');
        if (!field.isEmpty() && !isOptionField(field))
            files.append(field);
    }
    return files;
}

namespace {

QString lastRunText(TDateTime ALastRun)
{
    const QString text = sched::TaskDateToStr(ALastRun);
    return text.isEmpty() ? rsPanelNotYetRun.text() : text;
}

QString nextRunText(const sched::TWinRegisteredTask &ATask, TDateTime ANextRun)
{
    const QString text = sched::TaskDateToStr(ANextRun);
    const sched::TWinTask *task = ATask.Definition();
    // A date wins over the words below. Without triggers there is nothing to ask, so this must
    // come before GetTrigger(0); with several, only the first one decides the text.
    if (!text.isEmpty() || task->TriggerCount() == 0)
        return text;
    switch (task->GetTrigger(0)->TriggerType()) {
    case sched::ttEvent: return rsOnWakeUp.text();
    case sched::ttLogon: return rsOnLogon.text();
    default: return text;
    }
}

} // namespace

QString LastRunText(const sched::TWinRegisteredTask &ATask)
{
    return lastRunText(ATask.LastRunTime());
}

QString NextRunText(const sched::TWinRegisteredTask &ATask)
{
    return nextRunText(ATask, ATask.NextRunTime());
}

bool LastResultFailed(qint32 AResult)
{
    return AResult != 0 && AResult != sched::TaskHasNotRun && AResult != sched::TaskIsRunning;
}

// Codes 129 to 192 name a signal, so 137 becomes signal 9. The code 128 itself and everything
// outside that range go to ExitCodeText.
QString LastResultText(qint32 AResult)
{
    if (AResult > SignalBase && AResult <= SignalBase + LastSignal)
        return SafeFormat(rsSignal.text(), {unsigned(AResult - SignalBase)});
    return ExitCodeText(AResult);
}

QString BalloonText(qint32 AResult, int AWidth)
{
    QString wrapped;
    int lineLength = 0;
    for (const QString &word : LastResultText(AResult).split(u' ', Qt::SkipEmptyParts)) {
        // The 1 stands for the blank that would join the word to the line. With a width of 10,
        // "aaaa bbbb cc" breaks before "cc", as 9 + 1 + 2 exceeds 10. A word longer than AWidth
        // stays whole on its own line.
        if (lineLength > 0 && lineLength + 1 + word.size() > AWidth) {
            wrapped += u'\n';
            lineLength = 0;
        } else if (lineLength > 0) {
            wrapped += u' ';
            ++lineLength;
        }
        wrapped += word;
        lineLength += int(word.size());
    }
    return wrapped;
}

namespace {

TSchedRow makeRow(sched::TWinRegisteredTask &ATask, int AIndex)
{
    TSchedRow row;
    row.Name = ATask.TaskName();
    row.TaskIndex = AIndex;
    row.LastRunTime = ATask.LastRunTime();
    row.NextRunTime = ATask.NextRunTime();
    // Each of the task's run facts reads its state file: the texts come from the times read.
    row.LastRun = lastRunText(row.LastRunTime);
    row.NextRun = nextRunText(ATask, row.NextRunTime);
    row.LastResult = ATask.LastResult();
    return row;
}

} // namespace

// A failed Refresh gives the same empty list as a missing scheduler, so the caller cannot tell the
// two from a program without tasks.
QList<TSchedRow> ListScheduledTasks(sched::TWinTaskScheduler *AScheduler, const QString &AFilter)
{
    QList<TSchedRow> rows;
    if (!AScheduler || AScheduler->Refresh() < 0)
        return rows;
    sched::TWinTaskFolder *folder = AScheduler->TaskFolder();
    for (int i = 0; folder && i < folder->TaskCount(); ++i) {
        sched::TWinRegisteredTask *task = folder->GetTask(i);
        if (!TaskBelongsToProgram(*task, AFilter))
            continue;
        // Only tasks that pass the filter are refreshed, and this happens before makeRow reads
        // their times and result.
        task->Refresh();
        rows.append(makeRow(*task, i));
    }
    return rows;
}

// Neither refreshes the scheduler nor reorders the rows, so a list sorted by a time column can be
// out of order afterwards until SortRows runs again.
void UpdateTaskRunTimes(sched::TWinTaskScheduler *AScheduler, QList<TSchedRow> &ARows)
{
    sched::TWinTaskFolder *folder = AScheduler ? AScheduler->TaskFolder() : nullptr;
    if (!folder)
        return;
    for (TSchedRow &row : ARows) {
        if (row.TaskIndex < 0 || row.TaskIndex >= folder->TaskCount())
            continue;
        sched::TWinRegisteredTask *task = folder->GetTask(row.TaskIndex);
        // The folder may have changed since the row was made, and the same index could then lead
        // to another task. A different name leaves the row untouched.
        if (task->TaskName() != row.Name)
            continue;
        try {
            // The new row is built completely before it is assigned, so an exception halfway
            // cannot leave a mix of old and new values in the list.
            const TSchedRow fresh = makeRow(*task, row.TaskIndex);
            row = fresh;
        } catch (const sched::EOleSysError &) {
            // A task that does not answer keeps its old texts.
        }
    }
}

// The result is a position in the folder, comparable with TSchedRow::TaskIndex but not with a
// place in the sorted list. Both names are expanded against ATaskDir first, so a relative argument
// can match an absolute ATask.
int GetSchedIndex(sched::TWinTaskScheduler *AScheduler, const QString &AFilter, const QString &ATask, const QString &ATaskDir)
{
    if (!AScheduler || ATask.isEmpty() || AScheduler->Refresh() < 0)
        return -1;
    const QString wanted = ExpandRelativePath(ATaskDir, ATask);
    sched::TWinTaskFolder *folder = AScheduler->TaskFolder();
    for (int i = 0; folder && i < folder->TaskCount(); ++i) {
        sched::TWinRegisteredTask *task = folder->GetTask(i);
        if (!TaskBelongsToProgram(*task, AFilter))
            continue;
        const sched::TWinTask *definition = task->Definition();
        const QStringList files = ArgumentTaskFiles(definition->GetAction(definition->SelectedAction())->GetArguments());
        for (const QString &file : files)
            if (ExpandRelativePath(ATaskDir, file).compare(wanted, Qt::CaseInsensitive) == 0)
                return i;
    }
    return -1;
}

int NextSortState(int AState, int AColumn)
{
    // From state 0x00 a click on column 1 gives 0x11, a second click flips the bit to 0x01, and a
    // click on column 0 then gives 0x00.
    if ((AState & 0x0F) == AColumn)
        return AState ^ SchedSortDescending;
    return AColumn == scName ? AColumn : AColumn | SchedSortDescending;
}

void SortRows(QList<TSchedRow> &ARows, int AState)
{
    const int column = AState & 0x0F;
    const bool descending = (AState & SchedSortDescending) != 0;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    auto compare = [&](const TSchedRow &a, const TSchedRow &b) {
        int result = 0;
        if (column == scLastRun)
            result = a.LastRunTime < b.LastRunTime ? -1 : (a.LastRunTime > b.LastRunTime ? 1 : 0);
        else if (column == scNextRun)
            result = a.NextRunTime < b.NextRunTime ? -1 : (a.NextRunTime > b.NextRunTime ? 1 : 0);
        else
            result = collator.compare(a.Name, b.Name);
        // Equal rows must yield false in both directions: std::stable_sort needs a strict
        // ordering, and simply negating the ascending test would break it. Rows that tie therefore
        // keep their previous order.
        return descending ? result > 0 : result < 0;
    };
    std::stable_sort(ARows.begin(), ARows.end(), compare);
}

QString TriggerCountText(int ACount, const QString &ATaskName)
{
    if (ACount <= 0)
        return SafeFormat(rsPanelNoSchedule.text(), ATaskName);
    return FormatPluralStr(QString(), rsOneSchedule.text(), rsSchedules.text(), ACount, ATaskName);
}

TSchedTaskView DescribeScheduledTask(sched::TWinRegisteredTask &ATask, const QString &AFilter, const QString &ATaskDir)
{
    TSchedTaskView view;
    // A task that does not start the program leaves TaskFiles empty but still gets all the other
    // details. The call also selects the action whose arguments are read next.
    if (TaskBelongsToProgram(ATask, AFilter)) {
        const sched::TWinTask *definition = ATask.Definition();
        QStringList files = ArgumentTaskFiles(definition->GetAction(definition->SelectedAction())->GetArguments());
        for (QString &file : files)
            file = GetRelativePath(ATaskDir, file);
        view.TaskFiles = files.join(u',');
    }
    view.TaskLabel = GetTaskTypeName(view.TaskFiles) + u':';
    view.Created = ATask.Definition()->DateAsString();
    view.UserAccount = ATask.Definition()->GetUserId();
    view.Status = ATask.StatusAsString();
    view.MaxTrigger = ATask.Definition()->TriggerCount();
    return view;
}

TTriggerView ShowTrigger(const sched::TWinTask &ATask, int ATrgIndex)
{
    TTriggerView view;
    view.Max = ATask.TriggerCount();
    // An index outside the range falls back to the first trigger. With three triggers, index 1
    // allows both directions and is shown as "Schedule 2:", while index 2 allows only Previous.
    // Without triggers the flags all stay false.
    view.Current = ATrgIndex >= 0 && ATrgIndex < view.Max ? ATrgIndex : 0;
    if (view.Max == 0)
        return view;
    const sched::TWinTaskTrigger *trigger = ATask.GetTrigger(view.Current);
    view.Previous = view.Max >= 2 && view.Current > 0;
    view.Next = view.Max >= 2 && view.Current < view.Max - 1;
    view.Delete = true;
    view.Number = SafeFormat(rsScheduleNr.text(), {unsigned(view.Current + 1)});
    if (!trigger->GetEnabled())
        view.Number += QStringLiteral(" (") + rsDisabled.text() + u')';
    view.Text = trigger->TriggerString();
    return view;
}

QString TaskEntryAtCaret(const QString &AText, int ACaret)
{
    const int caret = std::clamp(ACaret, 0, int(AText.size()));
    int start = 0;
    bool quoted = false;
    for (int i = 0; i < AText.size(); ++i) {
        const QChar c = AText.at(i);
        if (c == u'"')
            quoted = !quoted;
        else if (c == u',' && !quoted) {
            // A caret right before a comma still belongs to the entry on its left: in
            // "a.buj,b.buj" position 5 gives "a.buj" and position 6 gives "b.buj". Commas inside
            // quotes do not end an entry.
            if (caret <= i)
                return UnquoteText(AText.mid(start, i - start).trimmed());
            start = i + 1;
        }
    }
    return UnquoteText(AText.mid(start).trimmed());
}

bool ExportTaskXml(const QString &AFileName, const QString &AXml, QString &AError)
{
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly)) {
        AError = file.errorString();
        return false;
    }
    file.write("\xEF\xBB\xBF");
    file.write(AXml.toUtf8());
    // QSaveFile remembers a failed write and reports it here, which is why the two writes above
    // are not tested. Until commit succeeds, an existing file of that name keeps its content.
    if (!file.commit()) {
        AError = file.errorString();
        return false;
    }
    return true;
}

} // namespace kv
