#include "taskeditor/model/SubDirTree.h"

#include "foundation/files/FileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/text/BuStrings.h"

#include <QFileInfo>

#include <algorithm>

namespace kv {

namespace {

constexpr ResString rsSelectSubDirs{"Select subdirectories"};
constexpr ResString rsSubDirectory{"Subdirectory"};
constexpr ResString rsExcluded{"excluded"};
constexpr ResString rsPartlyExcluded{"partially excluded"};
constexpr ResString rsIncluded{"included"};
constexpr ResString rsPartlyIncluded{"partially included"};

// Path is AFolder or lies below it (whole components, exact case).
bool atOrBelow(const QString &APath, const QString &AFolder)
{
    if (APath == AFolder || AFolder == u'/')
        return true;
    return APath.size() > AFolder.size() && APath.startsWith(AFolder) && APath.at(AFolder.size()) == u'/';
}

bool byName(const std::unique_ptr<TSubDirNode> &a, const std::unique_ptr<TSubDirNode> &b)
{
    const int c = a->Text.compare(b->Text, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a->Text < b->Text;
}

} // namespace

std::vector<TSubDirEntry> ReadSubDirs(const QString &AFolder)
{
    std::vector<TSubDirEntry> entries;
    TSearchRec sr;
    int err = FindFirst(AddPathDelimiter(AFolder) + u'*', faAnyFile, sr, TFindScope::Folders);
    while (err == 0) {
        if (sr.Attr.Has(faDirectory) && IsNormalDirName(sr.Name)) {
            TSubDirEntry entry{sr.Name, rtNone, QString()};
            const QString full = JoinPath(AFolder, sr.Name);
            if (IsReparsePoint(full)) {
                entry.RepType = rtSymbolic;
                entry.Target = GetLinkTarget(full);
            }
            if (entry.RepType == rtNone || !entry.Target.isEmpty())
                entries.push_back(entry);
        }
        err = FindNext(sr);
    }
    FindClose(sr);
    return entries;
}

QString SubDirStateIcon(int AState)
{
    static const char *const folders[] = {"FolderNotChecked", "FolderCrossChecked", "FolderCrossGrayed",
                                          "FolderHookChecked", "FolderHookGrayed"};
    static const char *const links[] = {"LinkNotChecked", "LinkCrossChecked", "LinkCrossGrayed", "LinkHookChecked",
                                        "LinkHookGrayed"};
    const int state = AState & 7;
    if (state > ssPartlyIncluded)
        return QStringLiteral("Empty");
    return QLatin1String((AState & ssLink) ? links[state] : folders[state]);
}

QString SubDirNodeInfo(const QString &AText, int AState)
{
    QString text = rsSelectSubDirs.text() + u'\n' + rsSubDirectory.text() + QStringLiteral(": ") + AText
        + QStringLiteral(" - ");
    switch (AState) {
    case ssExcluded:
        return text + rsExcluded.text();
    case ssPartlyExcluded:
        return text + rsPartlyExcluded.text();
    case ssIncluded:
        return text + rsIncluded.text();
    case ssPartlyIncluded:
        return text + rsPartlyIncluded.text();
    default:
        return text;
    }
}

// ---- TSubDirNode ----------------------------------------------------------------------------

QString TSubDirNode::Path() const
{
    if (!Parent)
        return Text;
    if (IsPlaceholder())
        return Parent->Path();
    return JoinPath(Parent->Path(), Text);
}

int TSubDirNode::Row() const
{
    if (!Parent)
        return 0;
    const auto &siblings = Parent->Children;
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].get() == this)
            return int(i);
    }
    return -1;
}

// ---- TSubDirTree ----------------------------------------------------------------------------

TSubDirTree::TSubDirTree(TSubDirReader AReader) : m_reader(std::move(AReader)) {}

int TSubDirTree::base() const
{
    return m_dir && m_dir->IncludeDirs ? 2 : 0;
}

void TSubDirTree::Show(TExtensionList *ADir)
{
    m_observer->treeResetting();
    m_dir = ADir;
    ExDirChanged = false;
    m_root.reset();
    if (m_dir && !m_dir->SPath.isEmpty()) {
        const QString root = withoutTrailingDelimiters(m_dir->SPath);
        const bool locked = m_dir->SubDirMode != sdmNormal;
        m_root = std::make_unique<TSubDirNode>();
        m_root->Text = root.isEmpty() ? QStringLiteral("/") : root;
        if (!marks().IsEmpty())
            m_root->State = locked ? ssIncluded : (m_dir->IncludeDirs ? ssPartlyIncluded : ssPartlyExcluded);
        m_root->Data = std::make_unique<TNodeData>(m_root->Text, m_root->Text, locked, rtNone);
        if (!locked)
            m_root->Children = readChildren(*m_root, m_root->Text);
    }
    m_observer->treeReset();
}

void TSubDirTree::addPlaceholder(TSubDirNode &ANode)
{
    auto placeholder = std::make_unique<TSubDirNode>();
    placeholder->Parent = &ANode;
    ANode.Children.push_back(std::move(placeholder));
}

// The children of ANode from disk. A link is shown only with UseJunctions, and never when
// AGuard (the folder being read) lies in its target: expanding it would lead back up.
std::vector<std::unique_ptr<TSubDirNode>> TSubDirTree::readChildren(TSubDirNode &ANode, const QString &AGuard) const
{
    std::vector<std::unique_ptr<TSubDirNode>> children;
    const QString folder = ANode.Path();
    QString guard = QFileInfo(AGuard).canonicalFilePath();
    if (guard.isEmpty())
        guard = AGuard;
    for (const TSubDirEntry &entry : m_reader(folder)) {
        if (entry.RepType != rtNone && (!UseJunctions || atOrBelow(guard, entry.Target)))
            continue;
        auto child = std::make_unique<TSubDirNode>();
        child->Parent = &ANode;
        child->Text = entry.Name;
        const QString path = JoinPath(folder, entry.Name);
        child->Data = std::make_unique<TNodeData>(path, entry.RepType == rtNone ? path : entry.Target, false,
                                                  entry.RepType);
        child->State = initialState(path) | (entry.RepType != rtNone ? ssLink : 0);
        addPlaceholder(*child);
        children.push_back(std::move(child));
    }
    std::sort(children.begin(), children.end(), byName);
    return children;
}

bool TSubDirTree::hasTagBelow(const QString &APath) const
{
    const auto &entries = marks().Entries();
    const QString prefix = APath + u'/';
    const auto it = entries.lower_bound(prefix);
    return it != entries.end() && it->first.startsWith(prefix);
}

int TSubDirTree::initialState(const QString &APath) const
{
    int state = ssNone;
    if (marks().Contains(APath))
        state = ssExcluded;
    else if (hasTagBelow(APath))
        state = ssPartlyExcluded;
    return state != ssNone ? state + base() : state;
}

TSubDirNode *TSubDirTree::Find(const QString &APath) const
{
    if (!m_root || !atOrBelow(APath, m_root->Text))
        return nullptr;
    TSubDirNode *node = m_root.get();
    const QString rest = APath.mid(m_root->Text.size());
    for (const QString &name : rest.split(u'/', Qt::SkipEmptyParts)) {
        const auto it = std::find_if(node->Children.begin(), node->Children.end(),
                                     [&name](const auto &c) { return !c->IsPlaceholder() && c->Text == name; });
        if (it == node->Children.end())
            return nullptr;
        node = it->get();
    }
    return node;
}

void TSubDirTree::Expand(TSubDirNode *ANode)
{
    if (!ANode || ANode->IsPlaceholder() || !m_dir || (ANode->Data->Locked))
        return;
    auto children = readChildren(*ANode, ANode->Path());
    if (!ANode->Children.empty()) {
        m_observer->childrenRemoving(*ANode, int(ANode->Children.size()));
        ANode->Children.clear();
        m_observer->childrenRemoved();
    }
    if (children.empty())
        return;
    m_observer->childrenAdding(*ANode, int(children.size()));
    ANode->Children = std::move(children);
    if (ANode->State & 1)
        setSubtreeState(*ANode, ANode->State & 7);
    m_observer->childrenAdded();
}

// Every loaded node below ANode gets AState; a link keeps its link image. Untagging also drops
// the tags of ANode and of the loaded folders below it.
void TSubDirTree::setSubtreeState(TSubDirNode &ANode, int AState)
{
    if (AState == ssNone && !ANode.Children.empty())
        marks().Remove(ANode.Path());
    for (const auto &child : ANode.Children) {
        if (child->IsPlaceholder())
            continue;
        child->State = (AState & 7) | (child->Data->RepType != rtNone ? ssLink : 0);
        setSubtreeState(*child, AState);
    }
}

// The ancestors of ANode after ANode got AState: a tag held by the grandparent becomes explicit
// tags on the tagged children of the parent, and a parent with any tagged child is partly tagged.
void TSubDirTree::updateParentStates(TSubDirNode &ANode, int AState)
{
    TSubDirNode *parent = ANode.Parent;
    if (!parent)
        return;
    if (parent->Parent)
        marks().Remove(parent->Parent->Path());
    bool anyCounts = false;
    for (const auto &child : parent->Children) {
        if (child->IsPlaceholder() || (child->State & 7) == ssNone)
            continue;
        anyCounts = true;
        if (child->State & 1)
            marks().Add(child->Path());
    }
    const int state = anyCounts ? (m_dir->IncludeDirs ? ssPartlyIncluded : ssPartlyExcluded) : AState;
    parent->State = state | (parent->Data->RepType != rtNone ? ssLink : 0);
    updateParentStates(*parent, state);
}

// Removes the tags of APath's folder (with AWithSelf) and of every folder below it.
void TSubDirTree::removeTagsBelow(const QString &APath, bool AWithSelf)
{
    if (AWithSelf)
        marks().Remove(APath);
    QStringList below;
    for (const auto &[path, byMask] : marks().Entries()) {
        if (path != APath && atOrBelow(path, APath))
            below << path;
    }
    for (const QString &path : std::as_const(below))
        marks().Remove(path);
}

void TSubDirTree::Toggle(TSubDirNode *ANode)
{
    if (!ANode || ANode->IsPlaceholder() || ANode->Data->Locked || !m_dir)
        return;
    const int b = base();
    const int state = ANode->State & 7;
    if (ANode->IsRoot() && state == ssNone) {
        for (const auto &child : ANode->Children) {
            if (!child->IsPlaceholder())
                marks().Add(child->Path());
        }
        ANode->State = b + ssPartlyExcluded;
        setSubtreeState(*ANode, b + ssExcluded);
    } else {
        int newState = ssNone;
        const QString path = ANode->Path();
        if (state == ssNone) {
            marks().Add(path);
            newState = b + ssExcluded;
        } else if (state & 1) {
            TSubDirNode *parent = ANode->Parent;
            if (parent && marks().Contains(parent->Path())) {
                marks().Remove(parent->Path());
                for (const auto &sibling : parent->Children) {
                    if (!sibling->IsPlaceholder())
                        marks().Add(sibling->Path());
                }
            }
            marks().Remove(path);
        } else {
            marks().Remove(path);
            for (const auto &child : ANode->Children)
                removeTagsBelow(child->Path(), true);
        }
        ANode->State = newState | (ANode->Data->RepType != rtNone ? ssLink : 0);
        setSubtreeState(*ANode, newState);
        updateParentStates(*ANode, newState);
    }
    ExDirChanged = true;
    DetachDirMasks();
    m_observer->statesChanged();
    MarksChanged();
}

void TSubDirTree::DetachDirMasks()
{
    if (!m_dir)
        return;
    QStringList byPattern;
    for (const auto &[path, byMask] : marks().Entries()) {
        if (byMask)
            byPattern << path;
    }
    for (const QString &path : std::as_const(byPattern))
        marks().Add(path, false);
    m_dir->DirMask.clear();
}

void TSubDirTree::SetIncludeDirs(bool AInclude)
{
    if (!m_dir || m_dir->SubDirMode != sdmNormal || m_dir->IncludeDirs == AInclude)
        return;
    m_dir->IncludeDirs = AInclude;
    Show(m_dir);
    MarksChanged();
}

bool TSubDirTree::ModeButtonsVisible() const
{
    return m_dir && m_dir->SubDirMode == sdmNormal;
}

bool TSubDirTree::IncludeEnabled() const
{
    if (!m_root)
        return false;
    return std::any_of(m_root->Children.begin(), m_root->Children.end(),
                       [](const auto &c) { return !c->IsPlaceholder(); });
}

QStringList TSubDirTree::ShowDirFilters(TExtensionList &ADir, const QStringList &AKnown, const TDirWalkStep &AStep)
{
    for (qsizetype i = ADir.DirMask.size() - 1; i >= 0; --i) {
        if (!AKnown.contains(ADir.DirMask.at(i)))
            ADir.DirMask.removeAt(i);
    }
    ApplyDirFilters(ADir, true, AStep);
    Show(&ADir);
    return ADir.DirMask;
}

bool TSubDirTree::ApplyPatterns(const QStringList &ANew, const TDirWalkStep &AStep)
{
    if (!m_dir)
        return false;
    const TSubDirList before = marks();
    const QStringList old = m_dir->DirMask;
    if (!ApplyDirFilters(*m_dir, false, AStep))
        return false;
    m_dir->DirMask = ANew;
    if (!ApplyDirFilters(*m_dir, true, AStep)) {
        marks() = before;
        m_dir->DirMask = old;
        return false;
    }
    Show(m_dir);
    return true;
}

} // namespace kv
