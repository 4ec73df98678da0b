#pragma once
// The tools page's lists of restore, verify and cleanup tasks as data: the family table that
// tells the three kinds apart, the summary of a task file as the run will read it (through the
// task readers of restore/), and the list operations on the stored history (at most 25 entries).
#include <QDate>
#include <QStringList>

namespace kv {

enum TRvcKind : int { rkRestore, rkVerify, rkCleanup };

// What tells the three lists apart.
struct TRvcFamily {
    const char *ListName;        // the list box
    const char *Extension;       // without the dot
    const char *Section;         // of the task file and of the history in "Kelvex.ini"
    const char *PageTitle;
    int HelpTopic;
    const char *StartButton, *ShortcutButton, *ScheduleButton;
    const char *OpenTitle;
    const char *Filter;          // "Restore tasks|*.%s"
    const char *LinkPrefix;      // the desktop entry's name "Kv-Rest-<name>.desktop"
    const char *DescriptionPrefix;
    const char *KindText;
    const char *Option;          // the program's option that runs such a task
    const char *IconName;        // written once into the user's icon theme
    quint32 EventId;             // a listed file is missing in an unattended run
    int OpenResult;              // of the open-for-editing operation
};
[[nodiscard]] const TRvcFamily &RvcFamily(TRvcKind AKind);

// The summary beside a list: what the selected task does.
struct TRvcSummary {
    bool Shown = false;          // a task is shown (Start, shortcut and scheduler enabled)
    QString Name;                // file name without extension
    QString Hint;                // the full path
    QString From, To;            // the places (cleanup: From only)
    QString Label;               // restore and verify: the layout line
    QString Info;                // the summary lines joined by CR LF
};

// The summary of AFile (a full path) of the kind on the day AToday. A missing file gives an empty
// summary; a file the reader refuses shows why ("Error reading task!" or the reader's reason)
// with nothing to start.
[[nodiscard]] TRvcSummary RvcSummary(TRvcKind AKind, const QString &AFile, const QDate &AToday);

// The desktop entry of a task: "<desktop>/Kv-Rest-<name>.desktop" that runs AProgram on the task
// file with the kind's option and "-hide" ("-h" is the program's usage option), in the task
// folder, with the kind's icon from the user's icon theme.
struct TRvcShortcut {
    QString LinkFile;
    QString Arguments;           // the quoted task file, the option, "-hide"
    QString Description;
    QString Icon;
};
[[nodiscard]] TRvcShortcut RvcShortcut(TRvcKind AKind, const QString &ATaskFile, const QString &ADesktopFolder);
// Writes the entry (its icon first, once, into ADataHome's icon theme); 0 or the error code.
[[nodiscard]] int CreateRvcShortcut(TRvcKind AKind, const QString &ATaskFile, const QString &AProgram,
                                    const QString &ATaskDir, const QString &ADesktopFolder, const QString &ADataHome);

// The list in its stored order, at most MaxEntries.
class TRvcList
{
public:
    static constexpr int MaxEntries = 25;
    explicit TRvcList(QStringList AEntries = {}) { Assign(AEntries); }

    // Takes AEntries in their order; only the first 25 survive.
    void Assign(const QStringList &AEntries);
    [[nodiscard]] const QStringList &Entries() const { return m_entries; }
    [[nodiscard]] int Count() const { return int(m_entries.size()); }
    // AFiles from the open dialog: one file goes at AIndex unless listed; several go to the top in
    // the order of the selection (a listed one moves). Returns the entry to make current.
    QString Open(const QStringList &AFiles, int AIndex);
    // Puts AEntry at the top unless it is listed.
    void AddOnTop(const QString &AEntry);
    // Removes entry AIndex; returns the index of the entry to show next (-1: none left).
    int Remove(int AIndex);
    // The entry, in any spelling the list holds it; false when it was not listed.
    bool RemoveEntry(const QString &AEntry);
    // Exchanges AIndex with its neighbour; returns the moved entry's index.
    int MoveUp(int AIndex);
    int MoveDown(int AIndex);
    void Sort();

private:
    QStringList m_entries;
};

} // namespace kv
