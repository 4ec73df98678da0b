/*
 * Runs the steps behind the schedule, shortcut and verify commands and hands plain values back to
 * the form. AutoScheduleClick first has to pass ReadyForSchedule, then asks the host for the
 * task's slots and shows one or adds one. The other functions each turn their input into a text, a
 * file list or a preset record and share no state.
 */
#include "taskeditor/model/EditorSchedules.h"

#include "backup/run/SourceVolume.h"
#include "foundation/program/KvUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/BuStrings.h"
#include "foundation/volumes/VolumePaths.h"

#include <QFileInfo>

namespace kv {

namespace {

constexpr ResString rsSchedBackupTask{"Backup task"};
constexpr ResString rsHasSchedule{"This task has already a time schedule!\r\nAdd new or edit existing time schedule?"};
constexpr ResString rsAdd{"Add"};
constexpr ResString rsSchedEdit{"Edit"};
constexpr ResString rsSeveralTasks{"Select one or more backup tasks for desktop shortcut"};

} // namespace

bool ReadyForSchedule(TTaskSession &ASession)
{
    // A result of 2 or more stops here. A smaller one still has to pass the file check below, so a
    // task without a file on disk gets no schedule.
    if (ASession.AskSaveChanges() >= 2)
        return false;
    return !ASession.ActTaskName.isEmpty() && QFileInfo(ASession.ActTaskName).isFile();
}

bool AutoScheduleClick(TTaskSession &ASession)
{
    if (!ReadyForSchedule(ASession))
        return false;
    TEditorHost &host = ASession.Host();
    const QString task = ASession.ActTaskName;
    const QList<int> used = host.AutoTaskSlotsOf(task);
    const QPoint pos = ASession.PlaceOf(TEditorPlace::Mouse);
    // The last argument tells the host whether the user has already picked "Add" in the question
    // below.
    if (used.isEmpty())
        return host.AddSchedule(pos, task, false);
    const int choice =
        SelectOptionAt(pos, rsSchedBackupTask.text() + QStringLiteral(": ") + QFileInfo(task).fileName(),
                       rsHasSchedule.text(), mtConfirmation, 0, {rsAdd.text(), rsSchedEdit.text()});
    // The choice is the index in the option list: 0 is "Add", 1 is "Edit". Any other value returns
    // false, so the editor stays open. With several slots, "Edit" shows the first.
    if (choice == 1) {
        host.ShowAutoBackups(used.first());
        return true;
    }
    return choice == 0 && host.AddSchedule(pos, task, true);
}

QString AutoTaskListText(const TEditorHost &AHost)
{
    QStringList entries;
    // Slots count from 0 but are shown from 1: slot 0 named Daily gives "1: Daily".
    for (const auto &[slot, name] : AHost.AutoTaskNames())
        entries.append(u'"' + QString::number(slot + 1) + QStringLiteral(": ") + name + u'"');
    return entries.join(u',');
}

QStringList ChooseShortcutTasks(const QString &ATaskDir)
{
    EntryRequest request;
    request.Dialog = EntryDialog::FileOpen;
    request.Title = rsSeveralTasks.text();
    request.Text = ATaskDir;
    request.FileFilter = TaskFileFilter();
    request.DefaultExt = QStringLiteral("buj");
    request.MultiSelect = true;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return {};
    // The answer may hold its file in Text alone; that one becomes a list of one. With both empty
    // the result is empty.
    return answer.List.isEmpty() && !answer.Text.isEmpty() ? QStringList{answer.Text} : answer.List;
}

TMultiShortcutNames MultiShortcutNames(const QStringList &ATaskFiles)
{
    QStringList names;
    for (const QString &file : ATaskFiles)
        names.append(QFileInfo(file).completeBaseName());
    // Without this exit, first() below would run on an empty list.
    if (names.isEmpty())
        return {};
    // The files docs.buj and pics.buj give "Kv-Bu-docs" and "Backup: docs, pics".
    return {QStringLiteral("Kv-Bu-") + names.first(), QStringLiteral("Backup: ") + names.join(QStringLiteral(", "))};
}

TVerifyInputs VerifyInputsOf(const BackupTask &ATask, const QDate &AToday, const QString &ADefaultDir)
{
    const TBackupTaskSettings &s = ATask.Settings;
    const QString volume = GetSourceVolumeName(ATask.SourceDirs);
    TVerifyInputs in;
    in.Dest = s.Destination;
    in.Method = s.DestMode;
    in.FirstSource = ATask.SourceDirs.empty() ? QString() : ATask.SourceDirs.front()->SPath;
    in.ZipName = MakeZipName(s.ZipName, volume, s.BackupCount, AToday);
    // The tail starts at the first dash and keeps it: "Set-full.zip" gives "-full.zip".
    const qsizetype dash = s.ZipName.indexOf(u'-');
    in.RootZipTail = dash < 0 ? QString() : ExpandDestPlaceholders(s.ZipName.mid(dash), volume, s.BackupCount);
    // The drive root is derived from the first source, so without one DriveFolder keeps its
    // initial value.
    if (!in.FirstSource.isEmpty())
        in.DriveFolder = GetDriveDirName(s.DriveId, DefaultDriveRoot()(in.FirstSource));
    in.DefaultDir = ADefaultDir;
    return in;
}

} // namespace kv
