/*
 * Answers questions about the whole set of slots, builds the two schedule texts for the user and
 * keeps the autostart entry in line with the slots. The list holds a reference to a vector owned
 * elsewhere, so nothing is cached and each answer reflects the slots as they are at that moment.
 * Most methods loop over the indexes and get the object through Slot, which may return null.
 * UpdateAutoFlags condenses the kinds of the slots in use into three flags, and
 * UpdateAutostartLink uses the first of them to decide whether the entry is needed.
 */
#include "mainwindow/autobackup/AutoTaskList.h"

#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/system/WinShell.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/WinErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace kv {

namespace {

constexpr ResString rsBackupTask{"Backup task"};
constexpr ResString rsNextBackup{"Next backup: "};
constexpr ResString rsNoAutoBackups{"No automatic backups configured"};
constexpr ResString rsAutomaticBackups{"Automatic backups"};
constexpr ResString rsAlwaysOnLogon{"Always on logon"};
constexpr ResString rsOncePerDayOnLogon{"Once per day on logon"};
constexpr ResString rsAtOn{"At %s on %s"};
constexpr ResString rsListOnLogoffNotBefore{"On logoff not before %s"};
constexpr ResString rsListOnFirstLogonOn{"On first logon on "};
constexpr ResString rsListOnFirstLogoffOn{"On first logoff on "};
constexpr ResString rsListByRequest{"By request"};
constexpr ResString rsListDeactivated{"Deactivated"};

const QString listCrlf = QStringLiteral("\r\n");
constexpr int NameColumn = 25;
constexpr int ScheduleColumn = 35;

// The schedule as the clipboard list writes it.
QString listSchedule(const TAutoTask &ASlot)
{
    const QString t = TimeOfDayText(ASlot.NextTime);
    const QString days = WeekDaysToStr(ASlot.WeekDay);
    switch (ASlot.BuProcess()) {
    case asLogon: return rsAlwaysOnLogon;
    case asDaily: return rsOncePerDayOnLogon;
    case asDailyAt: return SafeFormat(rsAtOn, t, days);
    case asLogoff: return SafeFormat(rsListOnLogoffNotBefore, t);
    case asWeekly: return rsListOnFirstLogonOn.text() + days;
    case asWeekDay: return rsListOnFirstLogoffOn.text() + days;
    case asByRequest: return rsListByRequest;
    default: return rsListDeactivated;
    }
}

} // namespace

// The cast gives null for a slot object of another type, so callers have to test the result even
// when the index is valid.
TAutoTask *TAutoTaskList::Slot(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        return nullptr;
    return dynamic_cast<TAutoTask *>(m_slots[std::size_t(AIndex)].get());
}

// To visit all slots of one task, pass the last result plus 1 as FromIndex until -1 comes back. A
// negative start counts as 0.
int TAutoTaskList::AutoTaskIndexOf(const QString &APath, int FromIndex) const
{
    if (APath.isEmpty())
        return -1;
    for (int i = std::max(FromIndex, 0); i < Count(); ++i) {
        const TAutoTask *slot = Slot(i);
        if (slot && !slot->TaskName.isEmpty() && slot->TaskPath() == APath)
            return i;
    }
    return -1;
}

bool TAutoTaskList::AutoTaskIsActive(int AIndex) const
{
    const TAutoTask *slot = Slot(AIndex);
    return slot && slot->IsActive();
}

// Free is judged here by an empty TaskName, whereas InUse looks at the task path. Code that fills
// or clears a slot has to set both, or the methods of this list disagree about it.
int TAutoTaskList::GetFreeAutoTask() const
{
    for (int i = 0; i < Count(); ++i) {
        if (const TAutoTask *slot = Slot(i); slot && slot->TaskName.isEmpty())
            return i;
    }
    return -1;
}

QString TAutoTaskList::GetSchedule(int AIndex) const
{
    const TAutoTask *slot = Slot(AIndex);
    return slot ? slot->GetScheduleDesc() : QString();
}

QString TAutoTaskList::GetSchedulesAsText() const
{
    QStringList entries;
    for (int i = 0; i < Count(); ++i) {
        const TAutoTask *slot = Slot(i);
        if (!slot || !slot->InUse())
            continue;
        entries << OrdinalText(i + 1) + QStringLiteral(": ") + rsBackupTask.text() + QStringLiteral(": ") + slot->TaskName
                       + listCrlf + QStringLiteral("     - ") + (slot->IsActive() ? rsNextBackup.text() : QString())
                       + GetSchedule(i);
    }
    return entries.isEmpty() ? rsNoAutoBackups.text() : entries.join(listCrlf);
}

// StepMode above 0 marks an alternating schedule. Slots that are switched off do not count, even
// if they still hold one.
bool TAutoTaskList::CheckSchedule(const QString &ATask) const
{
    for (int i = 0; i < Count(); ++i) {
        const TAutoTask *slot = Slot(i);
        if (slot && slot->IsActive() && slot->TaskPath() == ATask && slot->SchedProps.StepMode > 0)
            return true;
    }
    return false;
}

// Kinds are combined over all slots in use. A by-request slot sets AutoActive alone, so it asks
// for the autostart entry but not for the program to stay resident.
TAutoFlags TAutoTaskList::UpdateAutoFlags() const
{
    TAutoFlags flags;
    for (int i = 0; i < Count(); ++i) {
        const TAutoTask *slot = Slot(i);
        if (!slot || !slot->InUse())
            continue;
        const TAutoStart kind = slot->BuProcess();
        flags.AutoActive = flags.AutoActive || kind != asNone;
        flags.WaitActive = flags.WaitActive || kind == asDailyAt || kind == asLogoff || kind == asWeekDay;
        flags.LogOffActive = flags.LogOffActive || kind == asLogoff || kind == asWeekDay;
    }
    return flags;
}

QString TAutoTaskList::ListScheduleText(int AIndex) const
{
    const TAutoTask *slot = Slot(AIndex);
    return slot ? listSchedule(*slot) : QString();
}

QString TAutoTaskList::ScheduleListText(const QString &AVersionText) const
{
    const QString title = AVersionText + QStringLiteral(" - ") + rsAutomaticBackups.text();
    QStringList lines;
    int longest = 0;
    for (int i = 0; i < Count(); ++i) {
        const TAutoTask *slot = Slot(i);
        if (!slot || !slot->InUse())
            continue;
        QString s = listSchedule(*slot);
        const QString code = slot->GetAltSchedDesc();
        if (slot->IsActive() && !code.isEmpty())
            s = s.leftJustified(ScheduleColumn) + code;
        // The number takes five characters, " 3:  " or "12:  ", to match the five blanks before
        // the heading. leftJustified pads but does not cut, so a name longer than 25 characters
        // pushes the schedule to the right.
        const QString line = (QString::number(i + 1).rightJustified(2) + u':').leftJustified(5)
                             + slot->TaskName.leftJustified(NameColumn) + s;
        longest = std::max(longest, int(line.size()));
        lines << line;
    }
    QStringList text{title, QString(title.size(), u'='),
                     QString(5, u' ') + rsBackupTask.text().leftJustified(NameColumn) + QStringLiteral("Schedule")};
    // The rule is as long as the longest line, which is why the lines are collected before the
    // heading is put together. With no slot in use it is an empty line.
    text << QString(longest, u'-') << lines;
    return text.join(listCrlf);
}

// The entry is named after the program file without its last extension, so a program file with a
// different base name gets an entry of its own.
QString AutostartLinkName(const QString &AFolder, const QString &AProgramFile)
{
    return ShellLinkFileName(QDir(AFolder).filePath(QFileInfo(AProgramFile).completeBaseName()));
}

int TAutoTaskList::UpdateAutostartLink(const TAutostartPlace &APlace, const QString &ADescription) const
{
    if (APlace.NoAutoMenu || APlace.StartupFolder.isEmpty())
        return 0;
    const QString link = AutostartLinkName(APlace.StartupFolder, APlace.ProgramFile);
    const bool active = UpdateAutoFlags().AutoActive;
    if (!active && !APlace.KeepResident) {
        // An entry that does not exist counts as success. A failed delete is reported as access
        // denied, whatever the cause was.
        if (QFile::exists(link) && !QFile::remove(link))
            return ERROR_ACCESS_DENIED;
        return 0;
    }
    // Never elevated: a session start must not stop at a password prompt.
    const QString arguments = MakeOption(QStringLiteral("auto")).trimmed() + (active ? QString() : MakeOption(QStringLiteral("stay")));
    QString target, oldArguments, workDir, description;
    bool elevated = false;
    // An entry that already matches is left untouched. The description is read but not compared,
    // so a changed description alone does not cause a rewrite; an entry marked as elevated does.
    if (ReadShellLinkEx(link, target, oldArguments, workDir, description, elevated) == 0 && target == APlace.ProgramFile
        && !elevated && oldArguments == arguments && workDir == APlace.HomeDir)
        return 0;
    return CreateShellLink(link, APlace.ProgramFile, arguments, APlace.HomeDir, ADescription, false);
}

} // namespace kv
