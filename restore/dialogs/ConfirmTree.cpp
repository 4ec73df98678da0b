/*
 * Turns the flat list of a restore or cleanup into a folder tree with three-state selection, and
 * answers the dialog's questions about rows, totals, order and search. Build must run first; it
 * links nodes by index, parents before children, and ties folders to their list entries. A
 * folder's files are the entries that follow it in the list, which Rows collects on demand.
 * Selection flags in the list decide for files; node states are derived from them and passed up to
 * the parents after each change. Directory mode has no nodes and works on the list alone.
 */
#include "restore/dialogs/ConfirmTree.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/text/GnuGetText.h"

#include <algorithm>

namespace kv {

TConfirmTree::TConfirmTree(TFileTransferList &AList, TConfMode AMode, bool AEmptyDirs)
    : m_list(AList), m_mode(AMode), m_emptyDirs(AEmptyDirs)
{
}

bool TConfirmTree::isDir(int AEntry) const
{
    return IsDirEntry(m_list.FileType(AEntry), m_emptyDirs);
}

bool TConfirmTree::isHeading(int AEntry) const
{
    const TFileType t = m_list.FileType(AEntry);
    return t == ftRoot || t == ftZipName || t == ftSubRoot || t == ftTarget;
}

// Nodes refer to each other by index because push_back may move the vector. The lookup key is
// parent number and name, such as "3/docs", so equal folder names under different parents stay
// apart.
int TConfirmTree::addNode(int AParent, const QString &AName)
{
    const int n = int(m_nodes.size());
    TConfirmNode node;
    node.Name = AName;
    node.Text = AName;
    node.Parent = AParent;
    m_nodes.push_back(node);
    if (AParent >= 0)
        m_nodes[size_t(AParent)].Children.push_back(n);
    m_children.insert(QString::number(AParent) + QLatin1Char('/') + AName, n);
    return n;
}

// The folder's node below the current heading, created with every folder on the way. Scans list a
// folder before its subfolders, so a path's parents mostly exist already. Names compare exactly:
// Linux file systems tell "Docs" from "docs".
int TConfirmTree::addPathNodes(const QString &APath)
{
    QString rel = APath;
    // Comparing with the slash included keeps "/database" from counting as part of "/data". With
    // root "/data", the path "/data/a/b" becomes "a/b"; "/data" itself becomes empty, which leads
    // to the root node.
    const QString prefix = m_rootDir.endsWith(QLatin1Char('/')) ? m_rootDir : m_rootDir + QLatin1Char('/');
    if (!m_rootDir.isEmpty() && (rel == m_rootDir || rel.startsWith(prefix)))
        rel = rel.mid(std::min(prefix.size(), rel.size()));
    if (rel.startsWith(QLatin1String("./")))
        rel = rel.mid(2);
    const QStringList parts = rel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int node = m_rootNode;
    if (parts.isEmpty() && node < 0)
        return m_rootNode = addNode(-1, APath);
    for (const QString &name : parts) {
        const auto it = m_children.constFind(QString::number(node) + QLatin1Char('/') + name);
        node = it != m_children.constEnd() ? it.value() : addNode(node, name);
    }
    return node;
}

void TConfirmTree::Build()
{
    m_nodes.clear();
    m_children.clear();
    m_rootDir.clear();
    m_rootNode = -1;
    m_nodeOfEntry.assign(size_t(m_list.Count()), -1);
    if (DirMode()) {
        m_showCounts = true;
        return;
    }
    int dirs = 0;
    for (int i = 0; i < m_list.Count(); ++i)
        dirs += isDir(i) ? 1 : 0;
    // Above this limit the texts carry no counts, and ToggleNode refuses folders that have
    // subfolders.
    m_showCounts = dirs <= MaxCountedDirs;
    for (int i = 0; i < m_list.Count(); ++i) {
        const TFileType t = m_list.FileType(i);
        // Later folder paths are taken relative to the latest root entry, until another one
        // replaces it.
        if (t == ftRoot) {
            m_rootDir = m_list.FileTransferInfo(i).FSource;
            m_rootNode = addNode(-1, m_list.Strings(i));
            continue;
        }
        if (!isDir(i))
            continue;
        int own = 0;
        for (int j = i + 1; j < m_list.Count() && !isDir(j) && !isHeading(j); ++j)
            own += IsFileEntry(m_list.FileType(j)) ? 1 : 0;
        const int n = addPathNodes(m_list.FileTransferInfo(i).FSource);
        m_nodes[size_t(n)].Entry = i;
        m_nodes[size_t(n)].OwnFiles += own;
        m_nodeOfEntry[size_t(i)] = n;
    }
    // Children come after their parents: one backward pass settles every state from the entries'
    // own selection (all selected as the scans hand the list over).
    for (int n = int(m_nodes.size()) - 1; n >= 0; --n)
        updateOwnState(n);
    if (m_showCounts)
        for (int top : TopNodes())
            addTreeCounts(top);
}

std::vector<int> TConfirmTree::TopNodes() const
{
    std::vector<int> tops;
    for (int n = 0; n < int(m_nodes.size()); ++n)
        if (m_nodes[size_t(n)].Parent < 0)
            tops.push_back(n);
    return tops;
}

// "(3+12)": three files of its own and twelve in its subfolders; "(3)" without subfolders.
void TConfirmTree::addTreeCounts(int ANode)
{
    TConfirmNode &node = m_nodes[size_t(ANode)];
    int total = 0;
    for (int c : node.Children) {
        addTreeCounts(c);
        const TConfirmNode &child = m_nodes[size_t(c)];
        total += child.OwnFiles + child.TotalBelow;
    }
    node.TotalBelow = total;
    node.Text = node.Name + QStringLiteral(" (") + QString::number(node.OwnFiles);
    node.Text += node.Children.empty() ? QStringLiteral(")") : QStringLiteral("+%1)").arg(total);
}

// A folder's rows end at the next folder or heading, so the result depends on the list's order.
// Directory mode returns all folders whatever the node; a node without an entry has no rows.
std::vector<int> TConfirmTree::Rows(int ANode) const
{
    std::vector<int> rows;
    if (DirMode()) {
        for (int i = 0; i < m_list.Count(); ++i)
            if (isDir(i))
                rows.push_back(i);
        return rows;
    }
    if (ANode < 0 || ANode >= int(m_nodes.size()) || m_nodes[size_t(ANode)].Entry < 0)
        return rows;
    const int e = m_nodes[size_t(ANode)].Entry;
    // An error entry directly after the folder is shown as its only row.
    if (m_list.FileType(e + 1) == ftError)
        return {e + 1};
    for (int j = e + 1; j < m_list.Count() && !isDir(j) && !isHeading(j); ++j)
        if (IsFileEntry(m_list.FileType(j)))
            rows.push_back(j);
    return rows;
}

// Error entries are not counted. Of three files, one selected gives nsPart. The nsAll test must
// come first, or 0 of 0 would be reported as nsNone.
TNodeState TConfirmTree::FilesState(int ANode) const
{
    int files = 0, selected = 0;
    for (int e : Rows(ANode)) {
        if (m_list.FileType(e) == ftError)
            continue;
        ++files;
        selected += m_list.Selected(e) ? 1 : 0;
    }
    if (selected == files)
        return nsAll; // also a folder without files of its own
    return selected == 0 ? nsNone : nsPart;
}

// Copies the state into the folder entry's own flag. A partly selected folder counts as selected
// there.
void TConfirmTree::setNodeState(int ANode, TNodeState AState)
{
    TConfirmNode &node = m_nodes[size_t(ANode)];
    node.State = AState;
    if (node.Entry >= 0)
        m_list.SetSelected(node.Entry, AState != nsNone);
}

// All when the subfolders and the own files are all selected; none only when nothing below is
// selected and empty folders are not handled on their own; partly otherwise.
void TConfirmTree::updateOwnState(int ANode)
{
    // Without children both flags stay true, so a leaf follows its files. With m_emptyDirs set, a
    // leaf whose files are all deselected becomes nsPart.
    bool allAll = true, allNone = true;
    for (int c : m_nodes[size_t(ANode)].Children) {
        allAll = allAll && m_nodes[size_t(c)].State == nsAll;
        allNone = allNone && m_nodes[size_t(c)].State == nsNone;
    }
    const TNodeState files = FilesState(ANode);
    TNodeState state = nsPart;
    if (allAll && files == nsAll)
        state = nsAll;
    else if (allNone && files == nsNone && !m_emptyDirs)
        state = nsNone;
    setNodeState(ANode, state);
}

// Each parent reads its children's stored states, so the walk has to go upwards from the changed
// node.
void TConfirmTree::updateParentState(int ANode)
{
    for (int n = ANode; n >= 0; n = m_nodes[size_t(n)].Parent)
        updateOwnState(n);
}

void TConfirmTree::ToggleRow(int ANode, int AEntry)
{
    if (AEntry < 0 || AEntry >= m_list.Count() || m_list.FileType(AEntry) == ftError)
        return;
    m_list.SetSelected(AEntry, !m_list.Selected(AEntry));
    if (!DirMode() && ANode >= 0 && ANode < int(m_nodes.size()))
        updateParentState(ANode);
}

void TConfirmTree::selectFiles(int ANode, bool ASelect)
{
    for (int e : Rows(ANode))
        if (m_list.FileType(e) != ftError)
            m_list.SetSelected(e, ASelect);
}

void TConfirmTree::selectSubTree(int ANode, bool ASelect)
{
    for (int c : m_nodes[size_t(ANode)].Children) {
        selectFiles(c, ASelect);
        setNodeState(c, ASelect ? nsAll : nsNone);
        selectSubTree(c, ASelect);
    }
}

// Anything but nsAll becomes fully selected, so nsPart goes to nsAll and then to nsNone. False
// means refused; an invalid node returns true and changes nothing.
bool TConfirmTree::ToggleNode(int ANode)
{
    if (ANode < 0 || ANode >= int(m_nodes.size()))
        return true;
    if (!m_showCounts && !m_nodes[size_t(ANode)].Children.empty())
        return false;
    const bool select = m_nodes[size_t(ANode)].State != nsAll;
    selectFiles(ANode, select);
    selectSubTree(ANode, select);
    setNodeState(ANode, select ? nsAll : nsNone);
    // Only the parents are recomputed. Doing it for ANode itself could undo the deselection: a
    // leaf without files would count as nsAll again.
    if (m_nodes[size_t(ANode)].Parent >= 0)
        updateParentState(m_nodes[size_t(ANode)].Parent);
    return true;
}

// Works for directory mode too. Headings and error entries keep their flags.
void TConfirmTree::SelectAll(bool ASelect)
{
    for (int i = 0; i < m_list.Count(); ++i)
        if (isDir(i) || IsFileEntry(m_list.FileType(i)))
            m_list.SetSelected(i, ASelect);
    for (TConfirmNode &node : m_nodes)
        node.State = ASelect ? nsAll : nsNone;
}

// Outside directory mode only files count, although folder entries carry flags as well.
int TConfirmTree::SelectCount() const
{
    int n = 0;
    for (int i = 0; i < m_list.Count(); ++i) {
        const bool counted = DirMode() ? isDir(i) : IsFileEntry(m_list.FileType(i));
        n += counted && m_list.Selected(i) ? 1 : 0;
    }
    return n;
}

qint64 TConfirmTree::RowSize(int AEntry) const
{
    const TFileTransferInfo &info = m_list.FileTransferInfo(AEntry);
    return CleanMode() ? info.FSize : info.USize;
}

qint64 TConfirmTree::SelectedSize() const
{
    qint64 sum = 0;
    if (DirMode())
        return 0;
    for (int i = 0; i < m_list.Count(); ++i)
        if (IsFileEntry(m_list.FileType(i)) && m_list.Selected(i))
            sum += RowSize(i);
    return sum;
}

QString TConfirmTree::CountText() const
{
    const int n = SelectCount();
    if (n == 0)
        return {};
    if (DirMode())
        return n == 1 ? _("1 directory selected") : QString::number(n) + QLatin1Char(' ') + _("directories selected");
    return n == 1 ? _("1 file selected") : QString::number(n) + QLatin1Char(' ') + _("files selected");
}

QString TConfirmTree::SizeText() const
{
    if (DirMode() && SelectCount() > 0)
        return {};
    return _("Total: ") + SizeToStr(SelectedSize());
}

// Reversing swaps the arguments instead of negating the result, since std::sort requires that
// equal elements compare as not less. Equal rows may end up in any order.
void TConfirmTree::SortRows(std::vector<int> &ARows, TConfirmColumn AColumn, bool AReverse) const
{
    auto less = [&](int a, int b) {
        switch (AColumn) {
        case ccDate: return m_list.FileTransferInfo(a).FTimeStamp < m_list.FileTransferInfo(b).FTimeStamp;
        case ccSize: return RowSize(a) < RowSize(b);
        default: return m_list.Strings(a).compare(m_list.Strings(b), Qt::CaseInsensitive) < 0;
        }
    };
    if (AReverse)
        std::sort(ARows.begin(), ARows.end(), [&](int a, int b) { return less(b, a); });
    else
        std::sort(ARows.begin(), ARows.end(), less);
}

static bool matches(const QString &AMask, const QString &AText)
{
    try {
        return FileMatchesMask(AMask, AText);
    } catch (const std::exception &) {
        return false; // an unclosed "[" matches nothing
    }
}

int TConfirmTree::FindFile(const QString &AMask, int AFrom) const
{
    for (int i = std::max(AFrom, 0); i < m_list.Count(); ++i)
        if (IsFileEntry(m_list.FileType(i)) && matches(AMask, m_list.Strings(i)))
            return i;
    return -1;
}

// Walks back to the nearest folder entry: with folders at 10 and 15, file 12 belongs to the node
// of entry 10.
int TConfirmTree::NodeOfFile(int AEntry) const
{
    for (int i = std::min(AEntry, m_list.Count() - 1); i >= 0; --i)
        if (isDir(i))
            return i < int(m_nodeOfEntry.size()) ? m_nodeOfEntry[size_t(i)] : -1;
    return -1;
}

// Matches the displayed text, including the counts when they are shown.
int TConfirmTree::FindDir(const QString &AMask, int AFrom) const
{
    for (int n = std::max(AFrom, 0); n < int(m_nodes.size()); ++n)
        if (matches(AMask, m_nodes[size_t(n)].Text))
            return n;
    return -1;
}

// Plain text is searched anywhere in the name: "report" becomes "*report*", while "*.txt" stays as
// typed. Empty text becomes "**".
QString ConfirmSearchMask(const QString &AText)
{
    if (AText.contains(QLatin1Char('*')) || AText.contains(QLatin1Char('?')))
        return AText;
    return QLatin1Char('*') + AText + QLatin1Char('*');
}

} // namespace kv
