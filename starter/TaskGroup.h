#pragma once
// One backup group of the starter (TTaskProperties): the account that runs the main program, how
// its password is obtained, the options the main program is started with, and the task files in
// run order. The suite's field names, since the settings file and the window meet them.
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace kv::starter {

// Status-window mode of a group (the radio group "Status window"), turned into "prompt".
enum TStatusMode : int {
    swNone = 0,          // "None"
    swAutoClose = 1,     // "Close automatically"
    swWait = 2,          // "Always wait for prompt"
    swWaitOnErrors = 3,  // "Wait for prompt only on errors"
    swOnlyOnErrors = 4,  // "Show only on errors"
};

class TTaskProperties
{
public:
    explicit TTaskProperties(const QString &ADesc);

    QString Desc;
    QString User;        // account name, or domain + "\" + name
    QString Pwd;         // fixed password, else empty
    QString AltLogDir;   // log folder handed to the main program; empty: its own
    bool PwdPrompt = true;
    bool NoSplash = false;
    bool PlaySound = false;
    bool ParProc = false;
    bool RunAs = false;
    int Delay = 5;       // seconds the status window stays ("WaitTime")
    int StartDelay = 0;  // seconds between the starts of parallel tasks
    int Status = swAutoClose;
    // One entry per task file: path + "|" + "1" (ticked) or "0".
    QStringList Tasks;

    void Reset();
    void ClearTasks() { Tasks.clear(); }
    int AddTask(const QString &AFilename, bool AEnabled);
    [[nodiscard]] bool IsChecked(int AIndex) const;
    [[nodiscard]] QString TaskFile(int AIndex) const;
    void RemoveTask(int AIndex) { Tasks.removeAt(AIndex); }
};

// The group list in list order; looking a name up ignores case.
class TGroupList
{
public:
    [[nodiscard]] int Count() const { return int(m_groups.size()); }
    [[nodiscard]] TTaskProperties &operator[](int AIndex) const { return *m_groups[size_t(AIndex)]; }
    // -1 when no group has that name.
    [[nodiscard]] int IndexOf(const QString &AName) const;
    TTaskProperties &Add(std::unique_ptr<TTaskProperties> AGroup);
    void Clear() { m_groups.clear(); }
    // Empties the list and hands over its groups in order.
    [[nodiscard]] std::vector<std::unique_ptr<TTaskProperties>> TakeAll() { return std::exchange(m_groups, {}); }

private:
    std::vector<std::unique_ptr<TTaskProperties>> m_groups;
};

} // namespace kv::starter
