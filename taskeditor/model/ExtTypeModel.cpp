/*
 * Shows a type list through an index: m_rows holds entry numbers in display order, and the list
 * itself is never reordered. SetList and SortBy rebuild that index inside a model reset, after
 * which a view has to select again, with SelectionRow giving the row. The list is borrowed, so it
 * must outlive its use here, and SetList has to run again when its entries change.
 */
#include "taskeditor/model/ExtTypeModel.h"

#include "foundation/text/NumberUtils.h"
#include "taskeditor/model/SelectionTabs.h"

#include <algorithm>
#include <numeric>

namespace kv {

void TExtTypeModel::SetList(const TExtTypeList *AList)
{
    beginResetModel();
    m_list = AList;
    m_rows.resize(AList ? size_t(AList->Count()) : 0);
    // Starts with the entries in list order, 0 to count - 1; sortRows then only permutes them.
    std::iota(m_rows.begin(), m_rows.end(), 0);
    sortRows();
    endResetModel();
}

void TExtTypeModel::SortBy(int AColumn, bool ADescending)
{
    beginResetModel();
    // A column out of range is pulled to the nearest one, so 7 sorts by size.
    m_column = std::clamp(AColumn, int(ColType), int(ColSize));
    m_descending = ADescending;
    sortRows();
    endResetModel();
}

void TExtTypeModel::HeaderClicked(int AColumn)
{
    if (AColumn == m_column)
        SortBy(AColumn, !m_descending);
    else
        SortBy(AColumn, AColumn != ColType);
}

void TExtTypeModel::sortRows()
{
    if (!m_list)
        return;
    // An entry without statistics counts as 0 here, as it does in data().
    const auto count = [this](int e) { return m_list->Data(e) ? m_list->Data(e)->FileCount : 0; };
    const auto bytes = [this](int e) { return m_list->Data(e) ? m_list->Data(e)->SizeCount : 0; };
    const auto less = [&](int a, int b) {
        if (m_column == ColCount && count(a) != count(b))
            return count(a) < count(b);
        if (m_column == ColSize && bytes(a) != bytes(b))
            return bytes(a) < bytes(b);
        const int byName = TypeDisplayName(m_list->Name(a)).compare(TypeDisplayName(m_list->Name(b)), Qt::CaseInsensitive);
        // Names that differ only in case fall back to the entry number, so no two entries compare
        // equal and the order is the same after every rebuild.
        return byName != 0 ? byName < 0 : a < b;
    };
    // Descending swaps the arguments instead of negating the result, since a negated "less" would
    // be true for equal elements and break the sort's contract. Ties turn round too: two types of
    // equal size then stand Z before A.
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](int a, int b) { return m_descending ? less(b, a) : less(a, b); });
}

int TExtTypeModel::EntryOf(int ARow) const
{
    return ARow >= 0 && ARow < int(m_rows.size()) ? m_rows[size_t(ARow)] : -1;
}

int TExtTypeModel::RowOf(int AEntry) const
{
    const auto it = std::find(m_rows.begin(), m_rows.end(), AEntry);
    return it == m_rows.end() ? -1 : int(it - m_rows.begin());
}

int TExtTypeModel::SelectionRow(int AItem) const
{
    if (AItem >= 0)
        return RowOf(AItem);
    // -1 means row 0 and -3 means row 2. With only two rows left, -3 gives row 1, and an empty
    // table gives -1.
    return std::min(-AItem - 1, int(m_rows.size()) - 1);
}

int TExtTypeModel::rowCount(const QModelIndex &AParent) const
{
    // A table's cells have no children, so a valid parent must report 0.
    return AParent.isValid() ? 0 : int(m_rows.size());
}

int TExtTypeModel::columnCount(const QModelIndex &AParent) const
{
    return AParent.isValid() ? 0 : 3;
}

QVariant TExtTypeModel::data(const QModelIndex &AIndex, int ARole) const
{
    // An invalid index has row -1, which EntryOf turns into -1, so it ends in the empty value
    // below.
    const int entry = EntryOf(AIndex.row());
    if (!m_list || entry < 0)
        return {};
    const TExtListData *stats = m_list->Data(entry);
    const int files = stats ? stats->FileCount : 0;
    const qint64 size = stats ? stats->SizeCount : 0;
    switch (ARole) {
    case Qt::DisplayRole:
        if (AIndex.column() == ColType)
            return TypeDisplayName(m_list->Name(entry));
        if (AIndex.column() == ColCount)
            return QString::number(files);
        return FormatByteSize(size, false, true);
    case Qt::TextAlignmentRole:
        return AIndex.column() == ColType ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignRight | Qt::AlignVCenter);
    // The three own roles ignore the column and return raw numbers, unlike the formatted display
    // text.
    case CountRole:
        return files;
    case SizeRole:
        return size;
    case EntryRole:
        return entry;
    default:
        return {};
    }
}

QVariant TExtTypeModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole)
        return {};
    static const char *const titles[3] = {"Type", "Files", "Size"};
    return ASection >= 0 && ASection < 3 ? tr(titles[ASection]) : QVariant();
}

} // namespace kv

#include "moc_ExtTypeModel.cpp"
