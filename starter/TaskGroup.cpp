/*
 * Keeps the groups and their task lists. Each task is one string, built by AddTask and taken apart
 * by IsChecked and TaskFile, so the "|" format must stay the same in all three. TGroupList owns
 * its groups.
 */
#include "starter/TaskGroup.h"

namespace kv::starter {

TTaskProperties::TTaskProperties(const QString &ADesc)
    : Desc(ADesc)
{
    // Reset leaves Desc alone, so the name just set survives.
    Reset();
}

void TTaskProperties::Reset()
{
    User.clear();
    Pwd.clear();
    AltLogDir.clear();
    PwdPrompt = true;
    NoSplash = false;
    PlaySound = false;
    ParProc = false;
    RunAs = false;
    Delay = 5;
    StartDelay = 0;
    Status = swAutoClose;
    Tasks.clear();
}

int TTaskProperties::AddTask(const QString &AFilename, bool AEnabled)
{
    Tasks << AFilename + u'|' + (AEnabled ? u'1' : u'0');
    return int(Tasks.size()) - 1;
}

// The value part is the text after the last "|": a path may hold the separator itself.
bool TTaskProperties::IsChecked(int AIndex) const
{
    const QString &entry = Tasks.at(AIndex);
    const qsizetype bar = entry.lastIndexOf(u'|');
    return bar >= 0 && entry.mid(bar + 1).toInt() != 0;
}

QString TTaskProperties::TaskFile(int AIndex) const
{
    const QString &entry = Tasks.at(AIndex);
    const qsizetype bar = entry.lastIndexOf(u'|');
    // "/data/a|b|1" gives "/data/a|b"; an entry without "|" is returned whole and counts as not
    // ticked.
    return bar >= 0 ? entry.left(bar) : entry;
}

int TGroupList::IndexOf(const QString &AName) const
{
    for (int i = 0; i < Count(); ++i) {
        // With equal names the first group is found.
        if (m_groups[size_t(i)]->Desc.compare(AName, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

TTaskProperties &TGroupList::Add(std::unique_ptr<TTaskProperties> AGroup)
{
    m_groups.push_back(std::move(AGroup));
    // The group lies on the heap, so this reference outlasts growth of the vector.
    return *m_groups.back();
}

} // namespace kv::starter
