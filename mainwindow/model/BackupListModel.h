#pragma once
// The list view's model over the backup-task list. The delegate draws from its roles: comment
// lines bold in their colours, a task whose file is missing greyed with "(not found)".
#include "shell/ProgramSettings.h"

#include <QAbstractListModel>

namespace kv {

class TBackupListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { IsCommentRole = Qt::UserRole + 1, MissingRole };

    explicit TBackupListModel(TTaskList &AList, QObject *AParent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &AParent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &AIndex, int ARole) const override;
    // The list was changed by the operations of BackupList: everything is read again.
    void Reload();
    [[nodiscard]] TTaskList &List() { return m_list; }

private:
    TTaskList &m_list;
};

// The text a missing task is shown with.
[[nodiscard]] QString MissingTaskText(const QString &AName);

} // namespace kv
