#pragma once
// One list of file types of a source folder as a table for a view: the type, its file count and
// its bytes, sorted by one column. Rows map to the list's entries; the view keeps no state of its
// own, so a rebuild after a move selects by entry position or by row.
#include "backup/task/ExtensionList.h"

#include <QAbstractTableModel>

#include <vector>

namespace kv {

class TExtTypeModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { ColType, ColCount, ColSize };
    enum Role { CountRole = Qt::UserRole + 1, SizeRole, EntryRole };

    using QAbstractTableModel::QAbstractTableModel;

    // Shows AList (nullptr: empty), sorted as set.
    void SetList(const TExtTypeList *AList);
    // The sort state: a column and descending.
    void SortBy(int AColumn, bool ADescending);
    // A click on a column header: the same column turns the order round; another one sorts
    // ascending by type and descending by count or size.
    void HeaderClicked(int AColumn);
    [[nodiscard]] int SortColumn() const { return m_column; }
    [[nodiscard]] bool Descending() const { return m_descending; }

    // The entry of a row and the row of an entry (-1 when absent).
    [[nodiscard]] int EntryOf(int ARow) const;
    [[nodiscard]] int RowOf(int AEntry) const;
    // The row to select: an entry position (>= 0), or -row-1 for that row or the last one.
    [[nodiscard]] int SelectionRow(int AItem) const;

    int rowCount(const QModelIndex &AParent = {}) const override;
    int columnCount(const QModelIndex &AParent = {}) const override;
    QVariant data(const QModelIndex &AIndex, int ARole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;

private:
    void sortRows();

    const TExtTypeList *m_list = nullptr;
    std::vector<int> m_rows; // entry of each row
    int m_column = ColType;
    bool m_descending = false;
};

} // namespace kv
