/*
 * Presents the program's task list to a Qt view without copying it: the model holds a reference,
 * so the list must outlive it, and changes made outside need a Reload.
 */
#include "mainwindow/model/BackupListModel.h"

#include "foundation/text/BuStrings.h"

namespace kv {

namespace {

constexpr ResString rsNotFoundMark{"(not found)"};

} // namespace

TBackupListModel::TBackupListModel(TTaskList &AList, QObject *AParent) : QAbstractListModel(AParent), m_list(AList) {}

int TBackupListModel::rowCount(const QModelIndex &AParent) const
{
    // The list is flat, so an entry has no children.
    return AParent.isValid() ? 0 : int(m_list.size());
}

QVariant TBackupListModel::data(const QModelIndex &AIndex, int ARole) const
{
    if (!AIndex.isValid() || AIndex.row() >= m_list.size())
        return {};
    const TTaskListEntry &entry = m_list[AIndex.row()];
    switch (ARole) {
    case Qt::DisplayRole: return entry.Missing ? MissingTaskText(entry.Name) : entry.Name;
    case Qt::EditRole: return entry.Name;
    case IsCommentRole: return entry.IsComment;
    case MissingRole: return entry.Missing;
    default: return {};
    }
}

void TBackupListModel::Reload()
{
    // The data has changed before this call, so nothing stands between the two calls; the reset
    // makes attached views drop their indexes and read again.
    beginResetModel();
    endResetModel();
}

QString MissingTaskText(const QString &AName)
{
    return AName + u' ' + rsNotFoundMark.text();
}

} // namespace kv

#include "moc_BackupListModel.cpp"
