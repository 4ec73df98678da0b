/*
 * Builds the subfolder tree of one source folder and turns clicks on it into tags in that folder's
 * SubDirList. The tags are the lasting data and the nodes' states are derived from them: Show and
 * Expand read folders and compute states, while Toggle changes both together. The TExtensionList
 * is borrowed, not owned, and must live as long as it is shown. Structural changes are announced
 * to the observer before and after they happen, and MarksChanged follows once tags and states
 * agree again. In a state, the low three bits hold the mark and ssLink is added for links.
 */
#include "taskeditor/model/SubDirTree.h"

#include "foundation/files/FileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"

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
constexpr ResString rsHintExcluded{"%s: tagged - not backed up, nor any of its subdirectories"};
constexpr ResString rsHintPartlyExcluded{"%s: backed up except for the tagged subdirectories below it"};
constexpr ResString rsHintIncluded{"%s: tagged - backed up with all its subdirectories"};
constexpr ResString rsHintPartlyIncluded{"%s: only the tagged subdirectories below it are backed up"};
constexpr ResString rsHintNotTaggedOut{"%s: not tagged - not backed up"};
constexpr ResString rsHintNotTaggedIn{"%s: not tagged - backed up"};
constexpr ResString rsHintLink{"(a symbolic link)"};
constexpr ResString rsHintClick{"A click on the folder icon tags or untags it."};

// Path is AFolder or lies below it (whole components, exact case).
bool atOrBelow(const QString &APath, const QString &AFolder)
{
    // The character after the prefix must be a slash: "/a/Docs2" starts with "/a/Docs" but has "2"
    // there, so it is not below it. The root "/" ends in its own slash and needs the separate
    // test.
    if (APath == AFolder || AFolder == u'/')
        return true;
    return APath.size() > AFolder.size() && APath.startsWith(AFolder) && APath.at(AFolder.size()) == u'/';
}

bool subDirByName(const TSubDirEntry &a, const TSubDirEntry &b)
{
    // Names that differ only in case are ordered by their exact text, so "Docs" and "docs" have a
    // fixed order instead of counting as equal.
    const int c = a.Name.compare(b.Name, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a.Name < b.Name;
}

} // namespace

std::vector<TSubDirEntry> ReadSubDirs(const QString &AFolder)
{
    TDirEntries listed;
    if (ListDirEntries(AFolder, listed) != 0) {
        // An opened link is listed through its target.
        const QString target = QFileInfo(AFolder).canonicalFilePath();
        // With target equal to AFolder a second try would only repeat the listing that just
        // failed.
        if (target.isEmpty() || target == AFolder || ListDirEntries(target, listed) != 0)
            return {};
    }
    std::vector<TSubDirEntry> entries;
    entries.reserve(size_t(listed.Folders.size() + listed.Links.size()));
    for (const QString &name : std::as_const(listed.Folders))
        entries.push_back({name, rtNone, QString()});
    for (const QString &name : std::as_const(listed.Links)) {
        const QString full = JoinPath(AFolder, name);
        const QString target = GetLinkTarget(full);
        // A link that is broken or leads to a file is left out.
        if (!target.isEmpty() && DirectoryExists(full))
            entries.push_back({name, rtSymbolic, target});
    }
    return entries;
}

QString SubDirStateIcon(int AState)
{
    static const char *const folders[] = {"FolderNotChecked", "FolderCrossChecked", "FolderCrossGrayed",
                                          "FolderHookChecked", "FolderHookGrayed"};
    static const char *const links[] = {"LinkNotChecked", "LinkCrossChecked", "LinkCrossGrayed", "LinkHookChecked",
                                        "LinkHookGrayed"};
    // Takes off the link bit: state 9 becomes 1 and picks "LinkCrossChecked". The values 5 to 7
    // have no image and give "Empty".
    const int state = AState & 7;
    if (state > ssPartlyIncluded)
        return QStringLiteral("Empty");
    return QLatin1String((AState & ssLink) ? links[state] : folders[state]);
}

QString SubDirNodeInfo(const QString &AText, int AState)
{
    QString text = rsSelectSubDirs.text() + u'\n' + rsSubDirectory.text() + QStringLiteral(": ") + AText
        + QStringLiteral(" - ");
    // The link bit is left in here, so a tagged link (9) fits no case and gets no state word,
    // unlike in SubDirNodeHint.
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

QString SubDirNodeHint(const QString &AText, int AState, bool AIncludeDirs)
{
    // Only an untagged folder needs the mode to choose its text; the other states already differ
    // by mode (1 and 2 against 3 and 4).
    ResString hint = AIncludeDirs ? rsHintNotTaggedOut : rsHintNotTaggedIn;
    switch (AState & ~ssLink) {
    case ssExcluded:
        hint = rsHintExcluded;
        break;
    case ssPartlyExcluded:
        hint = rsHintPartlyExcluded;
        break;
    case ssIncluded:
        hint = rsHintIncluded;
        break;
    case ssPartlyIncluded:
        hint = rsHintPartlyIncluded;
        break;
    default:
        break;
    }
    QString text = SafeFormat(hint, AText);
    if (AState & ssLink)
        text += u' ' + rsHintLink.text();
    return text + u'\n' + rsHintClick.text();
}

// ---- TSubDirNode ----------------------------------------------------------------------------

QString TSubDirNode::Path() const
{
    // The root's Text is a whole path, so the recursion ends there: "/src", "a" and "b" give
    // "/src/a/b".
    if (!Parent)
        return Text;
    return JoinPath(Parent->Path(), Text);
}

// ---- TSubDirTree ----------------------------------------------------------------------------

TSubDirTree::TSubDirTree(TSubDirReader AReader) : m_reader(std::move(AReader)) {}

// The shift from the excluded pair of states to the included pair: 1 + 2 is ssIncluded, 2 + 2 is
// ssPartlyIncluded. So in both modes an odd state means tagged and an even one above 0 means
// partly tagged, which the "& 1" tests rely on.
int TSubDirTree::base() const
{
    return m_dir && m_dir->IncludeDirs ? 2 : 0;
}

void TSubDirTree::Show(TExtensionList *ADir)
{
    m_observer->treeResetting();
    m_dir = ADir;
    // Callers that need the flag set must set it after Show.
    ExDirChanged = false;
    m_root.reset();
    if (m_dir && !m_dir->SPath.isEmpty()) {
        const QString root = withoutTrailingDelimiters(m_dir->SPath);
        const bool locked = m_dir->SubDirMode != sdmNormal;
        m_root = std::make_unique<TSubDirNode>();
        // A source folder of "/" can be left empty once its delimiter is cut off, so it is put
        // back.
        m_root->Text = root.isEmpty() ? QStringLiteral("/") : root;
        if (!marks().IsEmpty())
            m_root->State = locked ? ssIncluded : (m_dir->IncludeDirs ? ssPartlyIncluded : ssPartlyExcluded);
        m_root->Data = std::make_unique<TNodeData>(m_root->Text, m_root->Text, locked, rtNone);
        // A locked root is never read: it stays without children, and MayHaveChildren answers
        // false for it.
        if (!locked) {
            m_root->Children = readChildren(*m_root, m_root->Text);
            m_root->Read = true;
        }
    }
    m_observer->treeReset();
}

// The children of ANode from disk. A link is shown only with UseJunctions, and never when
// AGuard (the folder being read) lies in its target: expanding it would lead back up.
// The children of ANode from disk. A link is shown only with UseJunctions, and never when
// AGuard (the folder being read) lies in its target: expanding it would lead back up.
std::vector<std::unique_ptr<TSubDirNode>> TSubDirTree::readChildren(TSubDirNode &ANode, const QString &AGuard) const
{
    std::vector<std::unique_ptr<TSubDirNode>> children;
    const QString folder = ANode.Path();
    std::vector<TSubDirEntry> entries = m_reader(folder);
    if (std::any_of(entries.begin(), entries.end(), [](const TSubDirEntry &e) { return e.RepType != rtNone; })) {
        // Resolving the guard costs disk access and is done only when there is a link to judge.
        // Link targets are final paths, so the guard has to be one too; if it cannot be resolved,
        // it is used as given.
        QString guard = QFileInfo(AGuard).canonicalFilePath();
        if (guard.isEmpty())
            guard = AGuard;
        std::erase_if(entries, [&](const TSubDirEntry &e) {
            // Reading "/home/a/b", a link to "/home/a" is dropped because the guard lies below its
            // target.
            return e.RepType != rtNone && (!UseJunctions || atOrBelow(guard, e.Target));
        });
    }
    // Sorted as entries, before any node is made: moving small values beats chasing pointers.
    std::sort(entries.begin(), entries.end(), subDirByName);
    // Only folders with tags at or below them need a look at the tags; none when there are none.
    const bool anyTags = !marks().IsEmpty();
    children.reserve(entries.size());
    for (const TSubDirEntry &entry : entries) {
        auto child = std::make_unique<TSubDirNode>();
        // Children keep the address of ANode, so a node must stay where it is; the lists own nodes
        // through unique_ptr and can be moved without moving the nodes.
        child->Parent = &ANode;
        child->RowNo = int(children.size());
        child->Text = entry.Name;
        const QString path = JoinPath(folder, entry.Name);
        child->Data = std::make_unique<TNodeData>(path, entry.RepType == rtNone ? path : entry.Target, false,
                                                  entry.RepType);
        child->State = (anyTags ? initialState(path) : ssNone) | (entry.RepType != rtNone ? ssLink : 0);
        children.push_back(std::move(child));
    }
    return children;
}

bool TSubDirTree::hasTagBelow(const QString &APath) const
{
    const auto &entries = marks().Entries();
    // The slash at the end keeps "Docs2" from counting as below "Docs". In the sorted entries all
    // paths with this prefix lie together from its lower bound on, so looking at the first one is
    // enough.
    const QString prefix = APath + u'/';
    const auto it = entries.lower_bound(prefix);
    return it != entries.end() && it->first.startsWith(prefix);
}

int TSubDirTree::initialState(const QString &APath) const
{
    int state = ssNone;
    // A folder's own tag wins over tags below it. An untagged folder must stay at 0, so the base
    // is added only to the other states.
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
    // For root "/src" and "/src/a/b" the rest is "/a/b"; skipping empty parts drops the leading
    // slash. Only loaded nodes are searched, so a path below an unread folder gives nullptr.
    const QString rest = APath.mid(m_root->Text.size());
    for (const QString &name : rest.split(u'/', Qt::SkipEmptyParts)) {
        const auto it = std::find_if(node->Children.begin(), node->Children.end(),
                                     [&name](const auto &c) { return c->Text == name; });
        if (it == node->Children.end())
            return nullptr;
        node = it->get();
    }
    return node;
}

void TSubDirTree::Expand(TSubDirNode *ANode)
{
    if (!ANode || !m_dir || (ANode->Data->Locked))
        return;
    // The new children are read before the observer hears of any change, so its begin and end
    // calls enclose only the swap. Pointers to the old nodes below ANode are invalid afterwards.
    auto children = readChildren(*ANode, ANode->Path());
    const bool wasUnread = ANode->Unread();
    ANode->Read = true;
    if (!ANode->Children.empty()) {
        m_observer->childrenRemoving(*ANode, int(ANode->Children.size()));
        ANode->Children.clear();
        m_observer->childrenRemoved();
    }
    if (children.empty()) {
        // A folder that had rows was already reported empty by childrenRemoved; only a first
        // reading needs this extra notice.
        if (wasUnread)
            m_observer->noChildren(*ANode);
        return;
    }
    m_observer->childrenAdding(*ANode, int(children.size()));
    ANode->Children = std::move(children);
    // Tags of a tagged folder are not stored for its children, so their states are taken from it
    // here, before childrenAdded lets the view look at them.
    if (ANode->State & 1)
        setSubtreeState(*ANode, ANode->State & 7);
    m_observer->childrenAdded();
}

// Every loaded node below ANode gets AState; a link keeps its link image. Untagging also drops
// the tags of ANode and of the loaded folders below it.
void TSubDirTree::setSubtreeState(TSubDirNode &ANode, int AState)
{
    if (AState == ssNone && ANode.MayHaveChildren())
        marks().Remove(ANode.Path());
    for (const auto &child : ANode.Children) {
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
    // For a tag on "/s/a" and "/s/a/b/x" just untagged: the tag on "/s/a" goes, the other children
    // of b are tagged one by one, and the next round does the same for the siblings of b. b itself
    // is only partly tagged, so it gets no tag.
    if (parent->Parent)
        marks().Remove(parent->Parent->Path());
    bool anyCounts = false;
    for (const auto &child : parent->Children) {
        if ((child->State & 7) == ssNone)
            continue;
        anyCounts = true;
        if (child->State & 1)
            marks().Add(child->Path());
    }
    // With no marked child left, ANode is unmarked as well, so AState is ssNone and the parent
    // becomes untagged.
    const int state = anyCounts ? (m_dir->IncludeDirs ? ssPartlyIncluded : ssPartlyExcluded) : AState;
    parent->State = state | (parent->Data->RepType != rtNone ? ssLink : 0);
    updateParentStates(*parent, state);
}

// Removes the tags of APath's folder (with AWithSelf) and of every folder below it.
void TSubDirTree::removeTagsBelow(const QString &APath, bool AWithSelf)
{
    if (AWithSelf)
        marks().Remove(APath);
    // Paths are collected first, because removing them inside the loop would change the container
    // being walked.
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
    if (!ANode || ANode->Data->Locked || !m_dir)
        return;
    const int b = base();
    const int state = ANode->State & 7;
    // The root is not tagged itself; each of its children is. In "Tagged only" mode the root gets
    // 2 + 2 = 4 and the children 2 + 1 = 3.
    if (ANode->IsRoot() && state == ssNone) {
        for (const auto &child : ANode->Children)
            marks().Add(child->Path());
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
            // The mark may come from a tag on the parent. That tag is replaced by one on each
            // child, and then this node's own is removed: with "a" tagged and x, y, z in it,
            // untagging x leaves tags on y and z.
            if (parent && marks().Contains(parent->Path())) {
                marks().Remove(parent->Path());
                for (const auto &sibling : parent->Children)
                    marks().Add(sibling->Path());
            }
            marks().Remove(path);
        } else {
            marks().Remove(path);
            // An unread folder drops every tag below it.
            if (ANode->Unread())
                removeTagsBelow(path, false);
            for (const auto &child : ANode->Children)
                removeTagsBelow(child->Path(), true);
        }
        // The new state must be set before updateParentStates, which reads the states of all
        // children of the parent, this node included.
        ANode->State = newState | (ANode->Data->RepType != rtNone ? ssLink : 0);
        setSubtreeState(*ANode, newState);
        updateParentStates(*ANode, newState);
    }
    ExDirChanged = true;
    // Done before the notices, so that listeners already find the patterns gone and every tag set
    // by hand.
    DetachDirMasks();
    m_observer->statesChanged();
    MarksChanged();
}

void TSubDirTree::DetachDirMasks()
{
    if (!m_dir)
        return;
    // The list is built first so that Add does not touch the entries while they are walked.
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
    // Show computes all states anew with the other base. It also clears ExDirChanged, so the flag
    // is set after it.
    Show(m_dir);
    // The same tags now select other files: the folder is to be counted again.
    ExDirChanged = true;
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
    // Show has already read the root's children, so an empty list means no subfolder, or a locked
    // root.
    return !m_root->Children.empty();
}

QStringList TSubDirTree::ShowDirFilters(TExtensionList &ADir, const QStringList &AKnown, const TDirWalkStep &AStep)
{
    // Runs backwards so that removing an item does not shift those still to be checked.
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
    // Copies for the way back: if applying the new patterns is cancelled, both tags and patterns
    // are restored from them.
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
    // MarksChanged is not called here; the caller learns of the change from the result.
    ExDirChanged = true;
    return true;
}

} // namespace kv
