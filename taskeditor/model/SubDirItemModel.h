#pragma once
// The subfolder tree as an item model for a tree view: one column, the folder name, its state in
// StateRole and its icon through StateIcon. An unread folder has no rows yet but says it has
// children, so it shows an expand button; the view asks ExpandNode when a folder is opened.
#include "taskeditor/model/SubDirTree.h"

#include <QAbstractItemModel>

#include <functional>

namespace kv {

class TSubDirItemModel : public QAbstractItemModel, private TSubDirTreeObserver
{
    Q_OBJECT
public:
    enum { StateRole = Qt::UserRole + 1, PathRole };

    explicit TSubDirItemModel(TSubDirTree &ATree, QObject *AParent = nullptr);
    ~TSubDirItemModel() override;

    // The decoration of a state (the page draws the icons).
    std::function<QVariant(int AState)> StateIcon = [](int) { return QVariant(); };

    [[nodiscard]] TSubDirTree &Tree() const { return m_tree; }
    [[nodiscard]] TSubDirNode *NodeOf(const QModelIndex &AIndex) const;
    [[nodiscard]] QModelIndex IndexOf(const TSubDirNode *ANode) const;
    // Reads the folder of AIndex again (each time it is opened).
    void ExpandNode(const QModelIndex &AIndex);

    [[nodiscard]] QModelIndex index(int ARow, int AColumn, const QModelIndex &AParent = {}) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex &AIndex) const override;
    [[nodiscard]] int rowCount(const QModelIndex &AParent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex &AParent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &AIndex, int ARole) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex &AIndex) const override;
    [[nodiscard]] bool hasChildren(const QModelIndex &AParent = {}) const override;

private:
    void treeResetting() override { beginResetModel(); }
    void treeReset() override { endResetModel(); }
    void childrenRemoving(TSubDirNode &ANode, int ACount) override;
    void childrenRemoved() override { endRemoveRows(); }
    void childrenAdding(TSubDirNode &ANode, int ACount) override;
    void childrenAdded() override { endInsertRows(); }
    void noChildren(TSubDirNode &ANode) override;
    void statesChanged() override;
    void emitStates(const TSubDirNode &ANode);

    TSubDirTree &m_tree;
};

} // namespace kv
