#pragma once
// The tools page "Directories" beside the list of source folders: a folder tree with the top
// items of the folder chooser ("Computer" with its file systems, "Network" with its shares),
// several folders selectable, the path field and "Add to task". Folders are dragged from the tree
// onto the list to add them, and list entries onto the tree to remove them; both drags carry
// mime types of ours, so nothing else is taken.
#include <QObject>
#include <QWidget>

#include <functional>

class QLineEdit;
class QMenu;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kv {

// Folders dragged from the browser: their paths, one a line.
inline constexpr char FolderDragMime[] = "application/x-kelvane-folders";
// A source folder dragged from the list: its row.
inline constexpr char SourceEntryDragMime[] = "application/x-kelvane-source-entry";

class TFolderBrowser : public QWidget
{
    Q_OBJECT
public:
    explicit TFolderBrowser(QWidget *AParent = nullptr);

    // The paths of the selected folders (items without a folder are left out).
    [[nodiscard]] QStringList SelectedFolders() const;
    // Opens the tree down to APath and selects it; false when it lies below no top item.
    bool ShowFolder(const QString &APath);
    // Every selected item is a folder (a drag of them may be dropped on the list).
    [[nodiscard]] bool CanAdd() const;
    // "Add to task": the selected folders, or without a selection the folder typed.
    [[nodiscard]] bool AddEnabled() const;
    // The placeholder button: a path placeholder replaces the field's selection (the whole field
    // while several folders are selected); the tree's selection is cleared.
    void PhPathBtnClick();
    // "Update" of the tree's pop-up menu (F6): the selected folder's subfolders read again.
    void UpdateTreeClick();
    [[nodiscard]] QTreeWidget *Tree() const { return m_tree; }
    // The item of a path among the items read so far.
    [[nodiscard]] QTreeWidgetItem *ItemOf(const QString &APath) const;
    // The folder field (the last folder typed, kept in the program ini).
    [[nodiscard]] QLineEdit *FolderEdit() const { return m_edFolder; }

signals:
    // "Add to task" or a drop on the list.
    void AddFolders(const QStringList &AFolders);
    // A list entry was dropped on the tree.
    void RemoveEntry(int ARow);

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    void fill(QTreeWidgetItem *AItem);
    QTreeWidgetItem *addFolder(QTreeWidgetItem *AParent, const QString &AText, const QString &APath);
    void selectionChanged();
    void startDrag();
    void buildTreeMenu();

    QTreeWidget *m_tree = nullptr;
    QLineEdit *m_edFolder = nullptr;
    QPushButton *m_addBtn = nullptr;
    QPushButton *m_phPathBtn = nullptr;
    QMenu *m_treeMenu = nullptr;
    QPoint m_pressPos;
};

// Drags the current entry of the source-folder list (with our mime type) and takes folders
// dropped from the browser while ACanAdd says so; ADrop gets them.
class TDirListDragDrop : public QObject
{
public:
    TDirListDragDrop(QListWidget *AList, std::function<bool()> ACanAdd, std::function<void(const QStringList &)> ADrop);

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    QListWidget *m_list;
    std::function<bool()> m_canAdd;
    std::function<void(const QStringList &)> m_drop;
    QPoint m_pressPos;
};

} // namespace kv
