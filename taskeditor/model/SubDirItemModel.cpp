/*
 * Presents a TSubDirTree to Qt views and passes the tree's change notices on as model signals. An
 * index carries the raw pointer of its node, so it is good only while that node lives; the begin
 * and end calls around each change let Qt drop or move its persistent indexes in time. Opening a
 * folder goes through ExpandNode to the tree, which calls back into the observer methods here
 * while it replaces the children.
 */
#include "taskeditor/model/SubDirItemModel.h"

namespace kv {

TSubDirItemModel::TSubDirItemModel(TSubDirTree &ATree, QObject *AParent) : QAbstractItemModel(AParent), m_tree(ATree)
{
    m_tree.SetObserver(this);
}

TSubDirItemModel::~TSubDirItemModel()
{
    // The tree is still used here, so it must outlive the model. It holds a single observer, and
    // detaching keeps it from calling a destroyed one.
    m_tree.SetObserver(nullptr);
}

TSubDirNode *TSubDirItemModel::NodeOf(const QModelIndex &AIndex) const
{
    return AIndex.isValid() ? static_cast<TSubDirNode *>(AIndex.internalPointer()) : nullptr;
}

QModelIndex TSubDirItemModel::IndexOf(const TSubDirNode *ANode) const
{
    if (!ANode)
        return {};
    return createIndex(ANode->Row(), 0, const_cast<TSubDirNode *>(ANode));
}

void TSubDirItemModel::ExpandNode(const QModelIndex &AIndex)
{
    m_tree.Expand(NodeOf(AIndex));
}

QModelIndex TSubDirItemModel::index(int ARow, int AColumn, const QModelIndex &AParent) const
{
    if (AColumn != 0 || ARow < 0)
        return {};
    // The invisible top level has one row, the source folder itself; its subfolders are the rows
    // below that.
    if (!AParent.isValid())
        return ARow == 0 && m_tree.Root() ? createIndex(0, 0, m_tree.Root()) : QModelIndex();
    const TSubDirNode *parent = NodeOf(AParent);
    if (size_t(ARow) >= parent->Children.size())
        return {};
    return createIndex(ARow, 0, parent->Children[size_t(ARow)].get());
}

QModelIndex TSubDirItemModel::parent(const QModelIndex &AIndex) const
{
    const TSubDirNode *node = NodeOf(AIndex);
    return node ? IndexOf(node->Parent) : QModelIndex();
}

int TSubDirItemModel::rowCount(const QModelIndex &AParent) const
{
    if (!AParent.isValid())
        return m_tree.Root() ? 1 : 0;
    // This is 0 for an unread folder although hasChildren answers true for it.
    return int(NodeOf(AParent)->Children.size());
}

int TSubDirItemModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant TSubDirItemModel::data(const QModelIndex &AIndex, int ARole) const
{
    const TSubDirNode *node = NodeOf(AIndex);
    if (!node)
        return {};
    switch (ARole) {
    case Qt::DisplayRole:
        return node->Text;
    case Qt::DecorationRole:
        return StateIcon(node->State);
    case Qt::ToolTipRole: {
        const TExtensionList *dir = m_tree.Dir();
        return SubDirNodeHint(node->Text, node->State, dir && dir->IncludeDirs);
    }
    case StateRole:
        return node->State;
    case PathRole:
        return node->Path();
    default:
        return {};
    }
}

Qt::ItemFlags TSubDirItemModel::flags(const QModelIndex &AIndex) const
{
    const TSubDirNode *node = NodeOf(AIndex);
    return node ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

bool TSubDirItemModel::hasChildren(const QModelIndex &AParent) const
{
    if (!AParent.isValid())
        return m_tree.Root() != nullptr;
    return NodeOf(AParent)->MayHaveChildren();
}

void TSubDirItemModel::noChildren(TSubDirNode &ANode)
{
    // The view asks again whether the folder has children (it loses its expand button).
    Q_UNUSED(ANode);
    // Read is already set and Children is empty at this point, so hasChildren now answers false.
    // No row came or went, so no index needs to be changed between the two signals.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void TSubDirItemModel::childrenRemoving(TSubDirNode &ANode, int ACount)
{
    // Qt wants the last row, not the count: 3 children are rows 0 to 2. The tree calls this only
    // with at least one child, while the nodes still exist.
    beginRemoveRows(IndexOf(&ANode), 0, ACount - 1);
}

void TSubDirItemModel::childrenAdding(TSubDirNode &ANode, int ACount)
{
    beginInsertRows(IndexOf(&ANode), 0, ACount - 1);
}

void TSubDirItemModel::statesChanged()
{
    if (m_tree.Root())
        emitStates(*m_tree.Root());
}

void TSubDirItemModel::emitStates(const TSubDirNode &ANode)
{
    // The root is in no list of children, so it is announced by itself; every other node is
    // covered by the range of its parent's children.
    if (ANode.IsRoot())
        emit dataChanged(IndexOf(&ANode), IndexOf(&ANode), {Qt::DecorationRole, StateRole});
    if (ANode.Children.empty() || ANode.Unread())
        return;
    // One signal covers all siblings, since a range must stay under one parent; the recursion then
    // does the same one level deeper.
    const int last = int(ANode.Children.size()) - 1;
    emit dataChanged(createIndex(0, 0, ANode.Children.front().get()), createIndex(last, 0, ANode.Children.back().get()),
                     {Qt::DecorationRole, StateRole});
    for (const auto &child : ANode.Children)
        emitStates(*child);
}

} // namespace kv

#include "moc_SubDirItemModel.cpp"
