#pragma once
// What the confirmation list of a restore or cleanup shows and changes, without widgets: the folder
// tree built from a TFileTransferList with its counts and check states, the file rows of a folder,
// selection by row and by folder, the selected counts, sorting and search. The form
// (ConfirmFilesDlg) only draws this model; the list's entries are never added, removed or
// reordered here, only their IsSelected flags change.
#include "restore/common/FileConfirmation.h"
#include "restore/common/KvFileList.h"

#include <QHash>
#include <QString>

#include <vector>

namespace kv {

// Check state of a folder node, also its image index.
enum TNodeState { nsNone = 0, nsAll = 1, nsPart = 2 };
enum TConfirmColumn { ccName = 0, ccDate = 1, ccSize = 2 };

// Above this many folder entries the nodes carry no counts and only leaf folders can be checked,
// so that no click has to run over a large subtree.
inline constexpr int MaxCountedDirs = 5000;

struct TConfirmNode {
    QString Name;     // folder name (headings: the heading's display text)
    QString Text;     // Name with the counts when they are shown
    int Parent = -1;
    std::vector<int> Children;
    int Entry = -1;   // index of the node's folder entry in the list; -1 for headings and in-between folders
    TNodeState State = nsAll;
    int OwnFiles = 0;
    int TotalBelow = 0;
};

class TConfirmTree {
public:
    TConfirmTree(TFileTransferList &AList, TConfMode AMode, bool AEmptyDirs);

    // BuildTree for the tree modes, the plain folder list for cmCleanUpDirs.
    void Build();

    [[nodiscard]] const std::vector<TConfirmNode> &Nodes() const { return m_nodes; }
    [[nodiscard]] std::vector<int> TopNodes() const;
    [[nodiscard]] int RootNode() const { return m_rootNode; }
    [[nodiscard]] bool ShowCounts() const { return m_showCounts; }
    [[nodiscard]] bool DirMode() const { return m_mode == cmCleanUpDirs; }
    [[nodiscard]] bool CleanMode() const { return m_mode == cmCleanupFiles || m_mode == cmCleanUpDirs; }

    // The list rows of a node in list order: its error line alone when one follows the folder
    // entry, else its file entries; in cmCleanUpDirs every folder entry (ANode ignored).
    [[nodiscard]] std::vector<int> Rows(int ANode) const;

    // A click on a row: toggles the entry (error lines stay unselected) and updates the states of
    // ANode and its ancestors.
    void ToggleRow(int ANode, int AEntry);
    // A click on a node's check image. False when refused: no counts shown and the node has
    // subfolders (the caller shows the "too many subdirectories" box); nothing changed then.
    bool ToggleNode(int ANode);
    void SelectAll(bool ASelect);

    // Selected entries (folders in cmCleanUpDirs, files otherwise) and the sum of their sizes.
    [[nodiscard]] int SelectCount() const;
    [[nodiscard]] qint64 SelectedSize() const;
    [[nodiscard]] QString CountText() const;
    [[nodiscard]] QString SizeText() const;
    // The size a row shows: FSize when cleaning, USize when restoring.
    [[nodiscard]] qint64 RowSize(int AEntry) const;

    // Rows sorted by a column (from list order, descending when AReverse); not stable.
    void SortRows(std::vector<int> &ARows, TConfirmColumn AColumn, bool AReverse) const;

    // The next file entry at or after AFrom whose display text matches AMask (wrapped in "*" when it
    // has no wildcard), case-insensitively; -1 when none.
    [[nodiscard]] int FindFile(const QString &AMask, int AFrom) const;
    // The node of the folder that holds a file entry; -1 when there is none.
    [[nodiscard]] int NodeOfFile(int AEntry) const;
    // The next node at or after AFrom (in creation order) whose text matches AMask; -1 when none.
    [[nodiscard]] int FindDir(const QString &AMask, int AFrom) const;

    // Every node's state from scratch, as the check images show it.
    [[nodiscard]] TNodeState FilesState(int ANode) const;

private:
    [[nodiscard]] bool isDir(int AEntry) const;
    [[nodiscard]] bool isHeading(int AEntry) const;
    int addPathNodes(const QString &APath);
    int addNode(int AParent, const QString &AName);
    void addTreeCounts(int ANode);
    void selectFiles(int ANode, bool ASelect);
    void selectSubTree(int ANode, bool ASelect);
    void setNodeState(int ANode, TNodeState AState);
    void updateOwnState(int ANode);
    void updateParentState(int ANode);

    TFileTransferList &m_list;
    TConfMode m_mode;
    bool m_emptyDirs;
    bool m_showCounts = true;
    QString m_rootDir;
    int m_rootNode = -1;
    std::vector<TConfirmNode> m_nodes;
    QHash<QString, int> m_children; // "<parent>/<name>" -> node
    std::vector<int> m_nodeOfEntry;  // folder entry -> node
};

// A search text without "*" or "?" is wrapped in "*" on both sides.
[[nodiscard]] QString ConfirmSearchMask(const QString &AText);

} // namespace kv
