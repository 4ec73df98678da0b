#pragma once
// The subfolder tree of the source folder shown: which folders below it are tagged, with a
// three-state mark per folder, over that folder's SubDirList. No widgets: the tree view draws the
// nodes' states and calls Expand and Toggle; folders are read through a seam, so a test can give
// any tree.
//
// Tags compare paths by whole components and with exact case: "Docs2" is neither "Docs" nor
// below it, and "docs" is another folder than "Docs".
#include "backup/task/DirPatterns.h"
#include "backup/task/ExtensionList.h"
#include "foundation/files/FileTreeUtils.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace kv {

// One subfolder as the tree needs it. Target: for a link, its final absolute target.
struct TSubDirEntry {
    QString Name;
    TReparseType RepType = rtNone;
    QString Target;
};

// Reads the folders (and links to folders) directly in AFolder, without "." and "..", from the
// directory listing: a folder is not examined unless the file system gives no entry type, only a
// link is followed to see whether it leads to a folder. A folder that cannot be listed has none.
using TSubDirReader = std::function<std::vector<TSubDirEntry>(const QString &AFolder)>;
[[nodiscard]] std::vector<TSubDirEntry> ReadSubDirs(const QString &AFolder);

// Node states: the image index of the node's icon.
enum TSubDirState {
    ssNone = 0,
    ssExcluded = 1,
    ssPartlyExcluded = 2,
    ssIncluded = 3,
    ssPartlyIncluded = 4,
    ssLink = 8, // added to the state of a link
};

// The icon of a state, by the name of its image resource ("FolderHookChecked").
[[nodiscard]] QString SubDirStateIcon(int AState);
// The F11 text of a node: "Select subdirectories", line break, "Subdirectory: " + text +
// " - " + state word (no state word for an untagged folder or a link).
[[nodiscard]] QString SubDirNodeInfo(const QString &AText, int AState);
// The hint of a tree row: what its mark does to the backup in the mode AIncludeDirs ("Tagged
// only"), and how a click changes it.
[[nodiscard]] QString SubDirNodeHint(const QString &AText, int AState, bool AIncludeDirs);

// A folder of the tree. Its children are read only when it is opened: until then it has none
// and counts as having some (it was listed as a folder), so a view shows it an expand button.
class TSubDirNode
{
public:
    QString Text;               // the whole source folder for the root, else the folder name
    int State = ssNone;
    std::unique_ptr<TNodeData> Data;
    TSubDirNode *Parent = nullptr;
    std::vector<std::unique_ptr<TSubDirNode>> Children;
    bool Read = false;          // Children were read from disk
    int RowNo = 0;              // position among its parent's children

    // The folder path without "/" at the end.
    [[nodiscard]] QString Path() const;
    [[nodiscard]] bool IsRoot() const { return !Parent; }
    [[nodiscard]] bool Unread() const { return !Read; }
    // What a view shows before opening it: an unread folder that may be opened, or children.
    [[nodiscard]] bool MayHaveChildren() const { return Read ? !Children.empty() : !Data->Locked; }
    [[nodiscard]] int Row() const { return RowNo; }
};

// What a view of the tree is told, in the order of an item model's notifications.
class TSubDirTreeObserver
{
public:
    virtual ~TSubDirTreeObserver() = default;
    virtual void treeResetting() {}
    virtual void treeReset() {}
    virtual void childrenRemoving(TSubDirNode &ANode, int ACount) { Q_UNUSED(ANode); Q_UNUSED(ACount); }
    virtual void childrenRemoved() {}
    virtual void childrenAdding(TSubDirNode &ANode, int ACount) { Q_UNUSED(ANode); Q_UNUSED(ACount); }
    virtual void childrenAdded() {}
    // An opened folder that looked like having children has none.
    virtual void noChildren(TSubDirNode &ANode) { Q_UNUSED(ANode); }
    // States of loaded nodes changed (no node came or went).
    virtual void statesChanged() {}
};

class TSubDirObserverNone : public TSubDirTreeObserver
{
};

class TSubDirTree
{
public:
    explicit TSubDirTree(TSubDirReader AReader = ReadSubDirs);

    bool UseJunctions = false; // links to folders are shown (never one that leads back)
    // The view told about changes; nullptr: none.
    void SetObserver(TSubDirTreeObserver *AObserver) { m_observer = AObserver ? AObserver : &m_noObserver; }
    // The user changed the tags of the folder shown (item text, task changed, rescan).
    std::function<void()> MarksChanged = [] {};

    // Rebuilds the tree for ADir (nullptr: empty tree, nothing attached).
    void Show(TExtensionList *ADir);
    void Clear() { Show(nullptr); }
    [[nodiscard]] TSubDirNode *Root() const { return m_root.get(); }
    [[nodiscard]] TExtensionList *Dir() const { return m_dir; }
    // The node of a path below the root, if loaded.
    [[nodiscard]] TSubDirNode *Find(const QString &APath) const;

    // Reads ANode's children again (a tagged node passes its tag on).
    void Expand(TSubDirNode *ANode);
    // The user's toggle of ANode's mark; nothing on a locked node.
    void Toggle(TSubDirNode *ANode);
    // "Tagged only" or "All except tagged": the tags stay, their meaning changes.
    void SetIncludeDirs(bool AInclude);

    // The mode buttons are shown only for a plain source folder; "Tagged only" needs a subfolder.
    [[nodiscard]] bool ModeButtonsVisible() const;
    [[nodiscard]] bool IncludeEnabled() const;

    // Shows ADir's patterns: drops those not in AKnown (the task's patterns), applies the rest
    // (the tree is rebuilt unless the folder is missing) and returns them, to be selected.
    QStringList ShowDirFilters(TExtensionList &ADir, const QStringList &AKnown, const TDirWalkStep &AStep = {});
    // Takes the current patterns back and applies ANew instead; false when cancelled (nothing
    // changed). Patterns that do not compile are in Dir()->DirMaskErrors.
    bool ApplyPatterns(const QStringList &ANew, const TDirWalkStep &AStep = {});
    // Every tag becomes a tag set by hand and the patterns are forgotten.
    void DetachDirMasks();

    bool ExDirChanged = false; // the user changed tags, mode or patterns since the folder was counted

private:
    [[nodiscard]] std::vector<std::unique_ptr<TSubDirNode>> readChildren(TSubDirNode &ANode, const QString &AGuard) const;
    [[nodiscard]] int initialState(const QString &APath) const;
    [[nodiscard]] bool hasTagBelow(const QString &APath) const;
    void setSubtreeState(TSubDirNode &ANode, int AState);
    void updateParentStates(TSubDirNode &ANode, int AState);
    void removeTagsBelow(const QString &APath, bool AWithSelf);
    [[nodiscard]] int base() const;
    [[nodiscard]] TSubDirList &marks() const { return m_dir->SubDirList; }

    TSubDirObserverNone m_noObserver;
    TSubDirTreeObserver *m_observer = &m_noObserver;
    TSubDirReader m_reader;
    TExtensionList *m_dir = nullptr;
    std::unique_ptr<TSubDirNode> m_root;
};

} // namespace kv
