#pragma once
// The selection of one source folder of a backup task: which file types, names, time span,
// sizes, attributes and subfolders take part, and the counters of the last scan; the statistics
// of one file type; the data of a node of the editor's subfolder tree; the short thread that
// defers the rebuild of the editor's selection view; and the one-line summary of a selection.
//
// Which file a selection accepts is decided by FileSelection.h; how it is stored, by the task
// file (BackupTask.h).
#include "foundation/files/FileTreeUtils.h"
#include "foundation/paths/TextFilter.h"
#include "foundation/program/BuConsts.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

// What a source folder covers: the folder with its subfolders, only its own files, or a
// portable-device folder.
enum TSubDirMode : std::uint8_t { sdmNormal, sdmFiles, sdmPortable };

// How a file attribute takes part: ignored, required, or excluded.
enum TAttrMode : std::uint8_t { amIgnore, amInclude, amExclude };

struct TAttributes {
    TAttrMode Archive = amIgnore;
    TAttrMode ReadOnly = amIgnore;
    TAttrMode Hidden = amIgnore;
    TAttrMode System = amIgnore;
    bool operator==(const TAttributes &) const = default;
};

// The packed word of the task file: two bits each, archive in bits 0-1, read-only 2-3, hidden
// 4-5, system 6-7. A field value of 3 reads as amIgnore.
[[nodiscard]] int PackAttributes(const TAttributes &Attributes);
[[nodiscard]] TAttributes UnpackAttributes(int Packed);

struct TSizeLimits {
    TSizeMode Mode = szAll;
    qint64 MinSize = 0;
    qint64 MaxSize = 17179869184; // 16 GiB
    bool operator==(const TSizeLimits &) const = default;
};

// Files of one type counted by a scan.
struct TExtListData {
    int Index = 0;        // the entry's position in its list
    int FileCount = 0;
    qint64 SizeCount = 0;

    void Reset()
    {
        FileCount = 0;
        SizeCount = 0;
    }
    bool operator==(const TExtListData &) const = default;
};

// The type name of files without an extension.
inline constexpr char16_t NoExtTypeName[] = u"<ohne>";

// A list of file type names (extensions without dot, upper case), unsorted, duplicates ignored
// (compared without case); each entry may own a TExtListData.
class TExtTypeList
{
public:
    [[nodiscard]] int Count() const { return int(m_entries.size()); }
    [[nodiscard]] bool IsEmpty() const { return m_entries.empty(); }
    [[nodiscard]] const QString &Name(int i) const { return m_entries[size_t(i)].name; }
    // The statistics of entry i; null when none is attached.
    [[nodiscard]] TExtListData *Data(int i);
    [[nodiscard]] const TExtListData *Data(int i) const;
    void SetData(int i, const std::optional<TExtListData> &data) { m_entries[size_t(i)].data = data; }
    // Position of Name (without case), -1 when absent.
    [[nodiscard]] int IndexOf(const QString &name) const;
    // Appends name unless present; returns its position either way.
    int Add(const QString &name);
    // Removes entry i; the entries after it move up one position.
    void Delete(int i) { m_entries.erase(m_entries.begin() + i); }
    void Clear() { m_entries.clear(); }
    [[nodiscard]] QStringList Names() const;
    // The string list's comma text of the names, and the reverse (the statistics are dropped).
    [[nodiscard]] QString CommaText() const;
    void SetCommaText(const QString &text);
    bool operator==(const TExtTypeList &) const = default;

private:
    struct Entry {
        QString name;
        std::optional<TExtListData> data;
        bool operator==(const Entry &) const = default;
    };
    std::vector<Entry> m_entries;
};

// Tagged subfolders of a source folder as full paths, sorted, duplicates ignored. Paths compare
// exactly (Linux names are case-sensitive); a trailing "/" is not part of an entry. Each entry
// tells whether a folder mask added it (such entries are not stored in the task file).
class TSubDirList
{
public:
    [[nodiscard]] int Count() const { return int(m_entries.size()); }
    [[nodiscard]] bool IsEmpty() const { return m_entries.empty(); }
    [[nodiscard]] bool Contains(const QString &dir) const;
    // Adds dir (a mask-added entry keeps its mark when tagged again by mask, and loses it when
    // tagged by hand).
    void Add(const QString &dir, bool byMask = false);
    void Remove(const QString &dir);
    void Clear() { m_entries.clear(); }
    // The entries in order, with their mask marks.
    [[nodiscard]] const std::map<QString, bool> &Entries() const { return m_entries; }
    bool operator==(const TSubDirList &) const = default;

private:
    std::map<QString, bool> m_entries;
};

// A folder pattern of DirMask that could not be applied, and the reason (the filter's message).
struct TDirPatternError {
    QString Pattern;
    QString Reason;
    bool operator==(const TDirPatternError &) const = default;
};

class TExtensionList
{
public:
    // Create: Selected, not available, the folder mode given, then Init.
    TExtensionList(const TTimePeriod &NewPeriod, TSubDirMode ASubDirMode);
    TExtensionList(const TExtensionList &) = delete;
    TExtensionList &operator=(const TExtensionList &) = delete;

    // A new list with the other's time period and folder mode, then Assign.
    [[nodiscard]] static std::unique_ptr<TExtensionList> CreateAssign(const TExtensionList &AExtensionList);

    // Empty type lists in buExclude mode (every type selected), counters 0, filters in their
    // match-everything state (the name filter treats its masks as file masks for sdmNormal),
    // time mode tmAll with the rest of NewPeriod, no size or attribute limits, nothing tagged.
    void Init(const TTimePeriod &NewPeriod, TSubDirMode ASubDirMode);
    // Copies the whole selection with its counters and statistics.
    void Assign(const TExtensionList &AListe);
    // Empties both type lists (buExclude) and the scan counters; the saved counters and
    // SyncCount stay.
    void Clear();
    // Zeroes the statistics of every type and the scan counters; the lists stay.
    void Reset();
    // Takes the type selection of AList: its mode and the list in force, with zero counts; the
    // name filter is switched off.
    void CopyFilter(const TExtensionList &AList);

    TExtTypeList Include;
    TExtTypeList Exclude;
    TIncludeMode InclMode = buExclude;
    TSubDirMode SubDirMode = sdmNormal;
    qint32 SCount = 0;
    qint32 TCount = 0;
    qint32 ICount = 0;  // -1: not yet counted
    qint32 ECount = 0;
    qint64 SBytes = 0;
    qint64 IBytes = 0;  // negative: not yet counted
    qint64 EBytes = 0;
    quint32 SSyncCount = 0;
    quint32 SyncCount = 0;
    bool IsAvailable = false;
    bool Selected = true;
    bool IncludeDirs = false; // true: only the tagged subfolders; false: all but them
    bool DoUpdate = false;    // counters out of date: rescan at the next scan of all folders
    // A folder that may not exist yet (a mail profile's calendar data): a run passes a missing
    // one by with a log line instead of failing. Task key "Optional", written only when set.
    bool Optional = false;
    QString VName;            // volume name (removable drives only)
    QString VPath;            // as entered, placeholders unexpanded
    QString SPath;            // placeholders expanded
    TTextFilter EFilter{false, true};
    TTextFilter FFilter{true, true};
    TTimePeriod TmPeriod;
    TSizeLimits SizeLimits;
    TAttributes Attributes;
    QStringList DirMask;
    TSubDirList SubDirList;
    // The patterns of DirMask that the last ApplyDirFilters could not apply; not stored in the
    // task file, reported by the run.
    std::vector<TDirPatternError> DirMaskErrors;
};

// Data of a node of the editor's subfolder tree.
struct TNodeData {
    TNodeData(const QString &ADir, const QString &ALinkName, bool ALocked, TReparseType ARepType)
        : Directory(ADir), LinkName(ALinkName), Locked(ALocked), RepType(ARepType)
    {
    }
    QString Directory;  // the folder the node shows
    QString LinkName;   // the folder whose content is listed below the node
    bool Locked;        // root node of a tree built without subfolders
    TReparseType RepType;
};

// Rebuilds the editor's selection view after the click that selected a source folder has been
// handled: starts at once with raised priority, hands one call (ShowDirSelection with FIndex) to
// Receiver's thread and waits for it, then deletes itself. Nothing is called when Receiver is
// gone by then.
class TBuildExtListThread : public QThread
{
public:
    TBuildExtListThread(int AIndex, QObject *Receiver, std::function<void(int)> ShowDirSelection);

protected:
    void run() override;

private:
    int FIndex;
    QPointer<QObject> m_receiver;
    std::function<void(int)> m_show;
};

// One line describing a folder's selection (time span, name filter, attributes, sizes, folder
// and type marks). Flag: the short form of the editor's list; else the long form of the run log.
[[nodiscard]] QString SelectionSummary(const TExtensionList &AExtList, bool Flag);

} // namespace kv
