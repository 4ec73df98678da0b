/*
 * Lets the user pick a folder with a modal Qt dialog that joins a folder tree, an optional file
 * list and an editable path box with history. The free functions hold the rules: history order,
 * mapping network paths to mounts, choosing the start folder, recursive deletion and the top
 * entries for disks and shares. In the dialog, SetRoot rebuilds the tree, GoToFolder walks down to
 * a path, and the selection then feeds the path box, the OK button and the volume hint. Text typed
 * in the box drives the tree the other way, and two flags, m_settingText and m_followingText, stop
 * these directions from triggering each other. ShowDirDialog creates one shared dialog on first
 * use and loads its settings then, so the ini name and section have to be set before that call.
 */
#include "ui/browser/ShellDirDlg.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/InitProg.h"
#include "foundation/text/NumberUtils.h"
#include "platform/MountTable.h"
#include "platform/Trash.h"
#include "platform/XdgDirs.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/ImageLoader.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/SvgImageList.h"
#include "ui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv {

// The one shared dialog: ShowDirDialog creates it when this is null, and the destructor sets it
// back to null, so a dialog deleted by its parent leaves no dangling pointer here.
TShellDirDialog *ShellDirDialog = nullptr;
// Read when ShowDirDialog creates the dialog. A change made later does not reach a dialog that
// exists already, which keeps its own copy for saving.
QString DirDlgIniName;
QString DirDlgIniSection;

namespace {

// Item data in column 0: the folder path of the tree item. Navigation compares these paths as
// plain text, so they should have no trailing slash except for the root.
constexpr int PathRole = Qt::UserRole + 1;
// Item data in column 0: true once the children were read from disk. Refresh resets it to force a
// new read.
constexpr int FilledRole = Qt::UserRole + 2;

// The order matters: the root buttons pick their picture by position, 0 to 3, in the constructor's
// table.
const char *const rootSvgs[][2] = {
    {"desktop",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48"><rect x="4" y="7" width="40" height="27" rx="2" fill="#3f7ccf" stroke="#23497a" stroke-width="2"/><rect x="8" y="11" width="32" height="19" fill="#9fc4ef"/><path d="M18 34l-3 7h18l-3-7" fill="#8a9bb0" stroke="#4a5868" stroke-width="2" stroke-linejoin="round"/></svg>)"},
    {"documents",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48"><path d="M4 12h15l4 4h21v25H4z" fill="#e8b84a" stroke="#8a6414" stroke-width="2" stroke-linejoin="round"/><path d="M14 8h16l6 6v16H14z" fill="#fff" stroke="#5a6b80" stroke-width="1.6"/><path d="M18 17h12M18 21h12M18 25h8" stroke="#3f7ccf" stroke-width="1.6"/><path d="M4 22h40v19H4z" fill="#f4d27a" stroke="#8a6414" stroke-width="2" stroke-linejoin="round"/></svg>)"},
    {"computer",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48"><rect x="6" y="28" width="36" height="12" rx="2" fill="#8a9bb0" stroke="#4a5868" stroke-width="2"/><circle cx="35" cy="34" r="2" fill="#2e9d3a"/><path d="M11 34h14" stroke="#4a5868" stroke-width="2"/><rect x="10" y="8" width="28" height="16" rx="2" fill="#3f7ccf" stroke="#23497a" stroke-width="2"/></svg>)"},
    {"net",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48"><circle cx="24" cy="24" r="17" fill="#9fc4ef" stroke="#23497a" stroke-width="2"/><path d="M7 24h34M24 7c-7 8-7 26 0 34M24 7c7 8 7 26 0 34" fill="none" stroke="#23497a" stroke-width="2"/></svg>)"},
};

// A null picture means the icon comes from DesignedIcon under the same name. The order must match
// the enum below, whose values serve as image indexes.
const char *const buttonSvgs[][2] = {
    {"ok", nullptr},
    {"cancel", nullptr},
    {"folder-new",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M2.5 5.5h7l2 2h10v13h-19z" fill="#e8b84a" stroke="#8a6414" stroke-width="1.2" stroke-linejoin="round"/><path d="M17 9v8M13 13h8" stroke="#2e9d3a" stroke-width="2.4" stroke-linecap="round"/></svg>)"},
    {"folder-up",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M2.5 5.5h7l2 2h10v13h-19z" fill="#e8b84a" stroke="#8a6414" stroke-width="1.2" stroke-linejoin="round"/><path d="M12 18v-8M8.5 13.5L12 10l3.5 3.5" fill="none" stroke="#3f7ccf" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/></svg>)"},
    {"folder-home",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M2.5 5.5h7l2 2h10v13h-19z" fill="#e8b84a" stroke="#8a6414" stroke-width="1.2" stroke-linejoin="round"/><path d="M7 14l5-4.5 5 4.5v4.5H7z" fill="#fff" stroke="#3f7ccf" stroke-width="1.6" stroke-linejoin="round"/></svg>)"},
};
enum { giDirOk, giDirCancel, giDirNew, giDirUp, giDirHome };

// Looks at the last suffix only and ignores case, so "a.tar.ZIP" counts. A folder named "x.zip"
// does not, because it is no file.
bool isZip(const QFileInfo &info)
{
    return info.isFile() && info.suffix().compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0;
}

// An empty path stays empty. Adding the delimiter to it would turn "nothing chosen" into the root
// folder.
QString withSlash(const QString &path)
{
    return path.isEmpty() ? path : AddPathDelimiter(path);
}

// Path without trailing "/" (the root stays "/").
QString cleanPath(const QString &path)
{
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(path);
}

// The slash is added before the prefix test so that "/home2" does not count as lying below
// "/home". The root needs its own case, because "/" plus a slash would give "//", which no clean
// path starts with.
bool isBelowOrSame(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(u'/');
    return path == folder || path.startsWith(folder + u'/');
}

} // namespace

// --- Rules

void AddToDirHistory(QStringList &history, const QString &Dir)
{
    if (Dir.isEmpty())
        return;
    // A folder already in the list moves to the front instead of being added twice, so the list
    // does not grow here. With a, b, c, adding c gives c, a, b.
    const qsizetype at = history.indexOf(Dir);
    if (at >= 0) {
        history.move(at, 0);
        history[0] = Dir;
        return;
    }
    // Makes room before the insert, so that the list ends at MaxDirHistory entries at most. The
    // last entry is the one used longest ago.
    if (history.size() >= MaxDirHistory)
        history.removeLast();
    history.prepend(Dir);
}

void RemoveFromDirHistory(QStringList &history, const QString &Dir)
{
    history.removeAll(Dir);
}

QString NetworkPathToLocal(const QString &path)
{
    QString rest;
    if (path.startsWith(QLatin1String("//")))
        rest = path.mid(2);
    else if (path.startsWith(QLatin1String("smb://"), Qt::CaseInsensitive))
        rest = path.mid(6);
    else
        return QString();
    // Empty parts are dropped, so doubled or trailing slashes do no harm. For "//server/share/a/b"
    // the parts are server, share, a and b: the first two find the mount and the rest is appended
    // as "/a/b".
    const QStringList parts = rest.split(u'/', Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return QString();
    const QString local = sys::mountProvider().localPathOfShare(parts.at(0), parts.at(1));
    if (local.isEmpty())
        return QString();
    return cleanPath(local + u'/' + parts.mid(2).join(u'/'));
}

// Tries three signs in turn: the spelling of the path, the file system type of the mount that
// holds it, and a place at or below the gvfs folder. The last test covers shares that NetworkItems
// lists from that folder.
bool IsNetworkFolder(const QString &path)
{
    if (path.startsWith(QLatin1String("//")) || path.startsWith(QLatin1String("smb://"), Qt::CaseInsensitive))
        return true;
    const std::optional<sys::MountEntry> mount = sys::mountProvider().mountOf(path);
    if (mount && sys::fsClassOf(mount->fsType) == sys::FsClass::Remote)
        return true;
    const QString gvfs = sys::mountProvider().gvfsDir();
    return !gvfs.isEmpty() && isBelowOrSame(path, cleanPath(gvfs));
}

// Decides which root and folder the dialog opens with. DefaultDir replaces only an empty Dir, not
// one that is missing on disk: with Dir "/gone" and DefaultDir "/data" the result is the documents
// folder. If both are empty, the Desktop root comes back with an empty path, which ShowDir takes
// as "select nothing".
TDirStart ChooseDirStart(const QString &Dir, const QString &DefaultDir, const QString &documentsDir)
{
    QString path = Dir.isEmpty() ? DefaultDir : Dir;
    if (path.isEmpty())
        return {TDirRoot::Desktop, QString()};
    // Has to come before the isDir test, since a share address becomes a folder that can be tested
    // once it is mapped to its mount point.
    const QString local = NetworkPathToLocal(path);
    if (!local.isEmpty())
        path = local;
    if (QFileInfo(path).isDir())
        return {IsNetworkFolder(path) ? TDirRoot::Network : TDirRoot::Computer, cleanPath(path)};
    const QString fallback = documentsDir.isEmpty() ? QDir::currentPath() : documentsDir;
    return {TDirRoot::Computer, cleanPath(fallback)};
}

// Deletes the contents of Base/SubDir depth first, then the folder itself. SubDir is relative to
// Base and empty for the outermost call; with RemoveBase false, Base is emptied but kept. The
// counters are added to and never reset here, so the caller sets them to zero. If Base holds one
// file and a folder "a" with two files, RemoveBase true ends with Dirs 2 and Files 3.
void DeleteFolderTree(const QString &Base, const QString &SubDir, bool RemoveBase, int &Dirs, int &Files, int &Errors)
{
    const QString folder = SubDir.isEmpty() ? Base : Base + u'/' + SubDir;
    const QFileInfo info(folder);
    // A missing folder, or one that is itself a link, is left alone without raising Errors, so the
    // caller sees no failure in that case.
    if (!info.isDir() || info.isSymLink())
        return;
    const QDir dir(folder);
    const QFileInfoList subdirs = dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &sub : subdirs) {
        if (sub.isSymLink())
            continue;  // a link to a folder is removed as a file below, never followed
        DeleteFolderTree(Base, SubDir.isEmpty() ? sub.fileName() : SubDir + u'/' + sub.fileName(), RemoveBase, Dirs,
                         Files, Errors);
    }
    // Covers the files of this folder only. A subfolder that could not be emptied shows up later,
    // when rmdir refuses a folder that is not empty. So one undeletable file in Base/a/b gives
    // Errors 3 with RemoveBase true: the file, then the rmdir of "a", then that of Base.
    bool allDeleted = true;
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Links to folders appear under QDir::Dirs and not under QDir::Files, so they are picked from
    // the first listing and handled along with the files. They count in Files, not in Dirs.
    QFileInfoList links;
    for (const QFileInfo &sub : subdirs)
        if (sub.isSymLink())
            links.append(sub);
    for (const QFileInfo &file : files + links) {
        // Read-only files go too, as the archive-only attribute allowed on Windows.
        QFile::setPermissions(file.filePath(), QFile::permissions(file.filePath()) | QFile::WriteOwner);
        if (QFile::remove(file.filePath())) {
            ++Files;
        } else {
            ++Errors;
            allDeleted = false;
        }
    }
    if (allDeleted && (RemoveBase || !SubDir.isEmpty())) {
        if (QDir().rmdir(folder))
            ++Dirs;
        else
            ++Errors;
    }
}

// Gives the free and total size of the volume that holds Dir, or an empty text when Dir is empty
// or the space can't be found, which leaves the hint label blank.
QString GetVolumeHint(const QString &Dir)
{
    sys::DiskSpace space;
    if (Dir.isEmpty() || !sys::mountProvider().diskSpace(withSlash(Dir), space))
        return QString();
    return FormatByteSize(space.freeBytes, false, false) + QStringLiteral(" free of ")
         + FormatByteSize(space.totalBytes, false, false);
}

// Builds the top entries of the Computer root from the mount table.
QList<TDirTopItem> ComputerItems()
{
    sys::MountProvider &mounts = sys::mountProvider();
    QList<TDirTopItem> items;
    // Mount points listed so far, so that a point which occurs several times in the table gives a
    // single entry.
    QStringList seen;
    for (const sys::MountEntry &mount : mounts.mounts()) {
        const sys::FsClass kind = sys::fsClassOf(mount.fsType);
        // Apart from "/", a mount needs a device under /dev/ and a local file system type. This
        // leaves out kernel file systems such as proc, and remote ones, which NetworkItems lists.
        const bool disk = mount.source.startsWith(QLatin1String("/dev/")) && kind != sys::FsClass::Remote;
        if (mount.mountPoint != QLatin1String("/") && !disk)
            continue;
        if (mount.root != QLatin1String("/") || seen.contains(mount.mountPoint))
            continue;  // bind mounts show a folder that the tree shows already
        seen.append(mount.mountPoint);
        TDirTopItem item;
        item.Path = mount.mountPoint;
        item.Removable = mounts.isRemovable(mount);
        const QString label = mounts.label(mount);
        QString text = mount.mountPoint == QLatin1String("/") ? QStringLiteral("Root (/)")
                       : label.isEmpty()                       ? mount.mountPoint
                                                               : QStringLiteral("%1 (%2)").arg(label, mount.mountPoint);
        if (item.Removable)
            text += QStringLiteral(" - removable");
        item.Text = text;
        items.append(item);
    }
    return items;
}

// Joins two sources: mounts with a remote file system type, and the folders inside the gvfs
// directory, where each share appears as a folder of its own. The Removable field is false for
// both.
QList<TDirTopItem> NetworkItems()
{
    sys::MountProvider &mounts = sys::mountProvider();
    QList<TDirTopItem> items;
    for (const sys::MountEntry &mount : mounts.mounts()) {
        if (sys::fsClassOf(mount.fsType) != sys::FsClass::Remote)
            continue;
        items.append({QStringLiteral("%1 (%2)").arg(mount.source, mount.mountPoint), mount.mountPoint, false});
    }
    const QString gvfs = mounts.gvfsDir();
    if (!gvfs.isEmpty()) {
        for (const QFileInfo &share : QDir(gvfs).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            items.append({share.fileName(), share.filePath(), false});
    }
    return items;
}

// --- TShellDirDialog

TShellDirDialog::TShellDirDialog(QWidget *parent)
    : QDialog(parent),
      PanelLeft(new QWidget(this)),
      panRoot(new QWidget(PanelLeft)),
      spbDesktop(new TNxSpeedButton(panRoot)),
      spbMyFiles(new TNxSpeedButton(panRoot)),
      spbComputer(new TNxSpeedButton(panRoot)),
      spbNetwork(new TNxSpeedButton(panRoot)),
      ShellTreeView(new QTreeWidget),
      ShellListView(new QTreeWidget),
      Splitter(new QSplitter(Qt::Horizontal, PanelLeft)),
      cbxFiles(new QCheckBox(QStringLiteral("Show files"))),
      spbHome(new TNxSpeedButton),
      spbNew(new TNxSpeedButton),
      spbUp(new TNxSpeedButton),
      cbxSelectedDir(new QComboBox),
      laVolHint(new QLabel),
      btbOK(new TNxButton),
      btbCancel(new TNxButton),
      PopupMenu(new QMenu(this)),
      imlRoots(new TSvgImageList(this, QSize(48, 48))),
      imlButtons(new TSvgImageList(this, QSize(24, 24)))
{
    setObjectName(QStringLiteral("TShellDirDialog"));
    PanelLeft->setObjectName(QStringLiteral("PanelLeft"));
    panRoot->setObjectName(QStringLiteral("panRoot"));
    ShellTreeView->setObjectName(QStringLiteral("ShellTreeView"));
    ShellListView->setObjectName(QStringLiteral("ShellListView"));
    Splitter->setObjectName(QStringLiteral("Splitter"));
    cbxFiles->setObjectName(QStringLiteral("cbxFiles"));
    cbxSelectedDir->setObjectName(QStringLiteral("cbxSelectedDir"));
    laVolHint->setObjectName(QStringLiteral("laVolHint"));
    laVolHint->setProperty("kvNoTranslate", true);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));

    // The index of a picture is its place in the table, as the list is filled in table order.
    for (const auto &icon : rootSvgs)
        imlRoots->add(QLatin1String(icon[0]), QByteArray(icon[1]));
    for (const auto &icon : buttonSvgs)
        imlButtons->add(QLatin1String(icon[0]), icon[1] ? QByteArray(icon[1]) : DesignedIcon(QLatin1String(icon[0])));
    LoadSvgIcons(QStringLiteral("dialogs"), {imlRoots, imlButtons});
    imlRoots->scale(96, PixelsPerInch(this));
    imlButtons->scale(96, PixelsPerInch(this));

    // The root buttons: one of them is down at a time.
    auto *rootLayout = new QVBoxLayout(panRoot);
    rootLayout->setContentsMargins(2, 2, 2, 2);
    rootLayout->setSpacing(2);
    const struct {
        TNxSpeedButton *button;
        const char *name;
        const char *caption;
        int glyph;
    } roots[] = {{spbDesktop, "spbDesktop", "Desktop", 0},
                 {spbMyFiles, "spbMyFiles", "Documents", 1},
                 {spbComputer, "spbComputer", "Computer", 2},
                 {spbNetwork, "spbNetwork", "Network", 3}};
    for (const auto &r : roots) {
        r.button->setObjectName(QLatin1String(r.name));
        r.button->setText(QLatin1String(r.caption));
        r.button->SetImages(imlRoots);
        r.button->SetImageIndex(r.glyph);
        // The same group index puts the four buttons into one group, so pressing one releases the
        // others.
        r.button->SetGroupIndex(1);
        r.button->SetFlat(true);
        r.button->setMinimumSize(ScaleByFormDpi(84, this), ScaleByFormDpi(76, this));
        rootLayout->addWidget(r.button);
    }
    rootLayout->addStretch(1);
    connect(spbDesktop, &QAbstractButton::clicked, this, [this] { SetRoot(TDirRoot::Desktop); });
    connect(spbMyFiles, &QAbstractButton::clicked, this, [this] { SetRoot(TDirRoot::Personal); });
    connect(spbComputer, &QAbstractButton::clicked, this, [this] { SetRoot(TDirRoot::Computer); });
    connect(spbNetwork, &QAbstractButton::clicked, this, [this] { SetRoot(TDirRoot::Network); });

    ShellTreeView->setHeaderHidden(true);
    ShellTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    ShellListView->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"),
                                    QStringLiteral("Modified")});
    ShellListView->setRootIsDecorated(false);
    // The name takes what the size, type and date leave.
    ShellListView->header()->setStretchLastSection(false);
    ShellListView->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < 4; ++column)
        ShellListView->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    ShellListView->setSortingEnabled(true);
    ShellListView->sortByColumn(0, Qt::AscendingOrder);
    Splitter->addWidget(ShellTreeView);
    Splitter->addWidget(ShellListView);
    Splitter->setChildrenCollapsible(false);
    connect(ShellTreeView, &QTreeWidget::itemExpanded, this, &TShellDirDialog::fillChildren);
    connect(ShellTreeView, &QTreeWidget::itemSelectionChanged, this, &TShellDirDialog::selectionChanged);
    // The commands in the menu work on the current tree item. The item under the mouse is
    // therefore made current first, and its children are read again before the menu opens. A click
    // on empty space keeps the selection as it was.
    connect(ShellTreeView, &QWidget::customContextMenuRequested, this, [this](QPoint pos) {
        if (QTreeWidgetItem *item = ShellTreeView->itemAt(pos))
            ShellTreeView->setCurrentItem(item);
        Refresh();
        PopupMenu->popup(ShellTreeView->viewport()->mapToGlobal(pos));
    });

    const struct {
        TNxSpeedButton *button;
        const char *name;
        const char *hint;
        int glyph;
    } tools[] = {{spbHome, "spbHome", "Go to default folder", giDirHome},
                 {spbNew, "spbNew", "Create new folder", giDirNew},
                 {spbUp, "spbUp", "One folder up", giDirUp}};
    for (const auto &t : tools) {
        t.button->setObjectName(QLatin1String(t.name));
        t.button->setToolTip(QLatin1String(t.hint));
        t.button->SetImages(imlButtons);
        t.button->SetImageIndex(t.glyph);
        t.button->setFixedSize(ScaleByFormDpi(30, this), ScaleByFormDpi(30, this));
    }
    connect(spbHome, &QAbstractButton::clicked, this, &TShellDirDialog::GoHome);
    connect(spbNew, &QAbstractButton::clicked, this, &TShellDirDialog::askNewFolder);
    connect(spbUp, &QAbstractButton::clicked, this, &TShellDirDialog::FolderUp);

    cbxSelectedDir->setEditable(true);
    cbxSelectedDir->setToolTip(QStringLiteral("Directory"));
    cbxSelectedDir->setMaxVisibleItems(MaxDirHistory);
    // Without this, pressing Enter in the box would make Qt add the typed text as an item. The
    // items are meant to mirror m_history, which is changed elsewhere.
    cbxSelectedDir->setInsertPolicy(QComboBox::NoInsert);
    cbxSelectedDir->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    cbxSelectedDir->lineEdit()->setProperty("kvNoTranslate", true);
    connect(cbxSelectedDir, &QComboBox::editTextChanged, this, &TShellDirDialog::comboTextChanged);
    // ShowDir runs here even if the chosen folder is gone, unlike in comboTextChanged. Such an
    // entry leads to the documents folder through ChooseDirStart.
    connect(cbxSelectedDir, &QComboBox::activated, this,
            [this](int index) { ShowDir(cbxSelectedDir->itemText(index)); });
    // The visibility test ignores changes made while the box is hidden, such as the setChecked in
    // LoadFromIni before the dialog is first shown. Prepare applies the state of the box
    // afterwards.
    connect(cbxFiles, &QCheckBox::toggled, this, [this](bool on) {
        if (cbxFiles->isVisible())
            ShowFiles(on);
    });

    btbOK->setObjectName(QStringLiteral("btbOK"));
    btbOK->setText(QStringLiteral("OK"));
    btbOK->setDefault(true);
    btbOK->SetModalResult(mrOk);
    btbCancel->setObjectName(QStringLiteral("btbCancel"));
    btbCancel->setText(QStringLiteral("Cancel"));
    btbCancel->SetCancel(true);
    btbCancel->SetModalResult(mrCancel);
    for (TNxButton *button : {btbOK, btbCancel}) {
        button->SetImages(imlButtons);
        button->SetImageIndex(button == btbOK ? giDirOk : giDirCancel);
        button->SetLayout(blGlyphLeft);
        button->setFixedSize(ScaleByFormDpi(100, this), ScaleByFormDpi(30, this));
    }
    connect(btbOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btbCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *dirLabel = new QLabel(QStringLiteral("Directory:"));
    dirLabel->setObjectName(QStringLiteral("laDirectory"));
    auto *bottom = new QWidget(PanelLeft);
    bottom->setObjectName(QStringLiteral("panBottom"));
    auto *grid = new QGridLayout(bottom);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->addWidget(dirLabel, 0, 0);
    grid->addWidget(cbxFiles, 0, 1, Qt::AlignRight);
    auto *tools3 = new QHBoxLayout;
    tools3->setSpacing(2);
    tools3->addWidget(spbHome);
    tools3->addWidget(spbNew);
    tools3->addWidget(spbUp);
    grid->addLayout(tools3, 0, 2, Qt::AlignRight);
    grid->addWidget(cbxSelectedDir, 1, 0, 1, 3);
    grid->addWidget(laVolHint, 2, 0, 1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btbOK);
    buttons->addWidget(btbCancel);
    grid->addLayout(buttons, 2, 1, 1, 2);
    grid->setColumnStretch(0, 1);

    auto *right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->addWidget(Splitter, 1);
    right->addWidget(bottom);
    auto *main = new QHBoxLayout(PanelLeft);
    main->setContentsMargins(0, 0, 0, 0);
    main->addWidget(panRoot);
    main->addLayout(right, 1);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(PanelLeft);

    QAction *itmCreate = PopupMenu->addAction(QStringLiteral("Create folder"), this, &TShellDirDialog::askNewFolder);
    itmCreate->setObjectName(QStringLiteral("itmCreate"));
    QAction *itmRename = PopupMenu->addAction(QStringLiteral("Rename folder"), this, &TShellDirDialog::askRename);
    itmRename->setObjectName(QStringLiteral("itmRename"));
    QAction *itmDelete = PopupMenu->addAction(QStringLiteral("Delete folder"), this, &TShellDirDialog::DeleteFolder);
    itmDelete->setObjectName(QStringLiteral("itmDelete"));
    PopupMenu->addSeparator();
    QAction *itmUpdate = PopupMenu->addAction(QStringLiteral("Update"), this, &TShellDirDialog::Refresh);
    itmUpdate->setObjectName(QStringLiteral("itmUpdate"));
    QAction *cancel1 = PopupMenu->addAction(QStringLiteral("Cancel"));
    cancel1->setObjectName(QStringLiteral("cancel1"));

    // The list starts hidden; ShowFiles decides later whether it appears.
    ShellListView->hide();
    resize(ScaleByFormDpi(560, this), ScaleByFormDpi(480, this));
    // Comes last, when the widgets and menu actions exist and carry their object names and texts.
    TranslateComponent(this, QStringLiteral("dialogs-svg"));
}

TShellDirDialog::~TShellDirDialog()
{
    if (ShellDirDialog == this)
        ShellDirDialog = nullptr;
}

// Changes the path box from code without moving the tree: setEditText emits editTextChanged, and
// comboTextChanged returns at once while the flag is set. The flag ends as false whatever it was
// before, so don't call this inside another section that relies on m_settingText.
void TShellDirDialog::setComboText(const QString &text)
{
    m_settingText = true;
    cbxSelectedDir->setEditText(text);
    m_settingText = false;
}

// Adds a tree item for path, at the top level when parent is null. The children are not created
// here; fillChildren does that when the item is opened or GoToFolder passes through it.
QTreeWidgetItem *TShellDirDialog::addFolderItem(QTreeWidgetItem *parent, const QString &text, const QString &path)
{
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(ShellTreeView);
    item->setText(0, text);
    item->setData(0, PathRole, path);
    item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
    // Folders are read when opened; a folder with entries shows the expander at once.
    const QDir dir(path);
    // Uses the same hidden setting as fillChildren, so that a folder whose subfolders are all
    // hidden shows no expander while hidden entries are switched off.
    QDir::Filters filters = QDir::Dirs | QDir::NoDotAndDotDot;
    if (m_hidden)
        filters |= QDir::Hidden | QDir::System;
    if (!dir.entryList(filters).isEmpty())
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

// Reads the direct children of item once. It runs from the itemExpanded signal as well as from
// GoToFolder and Refresh, so it has to cope with repeated calls; without the FilledRole test a
// second call would add each child again.
void TShellDirDialog::fillChildren(QTreeWidgetItem *item)
{
    if (item->data(0, FilledRole).toBool())
        return;
    item->setData(0, FilledRole, true);
    const QString path = item->data(0, PathRole).toString();
    QDir::Filters filters = QDir::Dirs | QDir::NoDotAndDotDot;
    // When zip files are to be treated as folders, files are listed too, and the loop below drops
    // those that are not zip files.
    if (!m_zipAsFiles)
        filters |= QDir::Files;
    if (m_hidden)
        filters |= QDir::Hidden | QDir::System;
    const QFileInfoList entries = QDir(path).entryInfoList(filters, QDir::Name | QDir::IgnoreCase | QDir::DirsFirst);
    for (const QFileInfo &entry : entries) {
        if (entry.isFile() && !isZip(entry))
            continue;
        addFolderItem(item, entry.fileName(), entry.filePath());
    }
    // Corrects the expander set by addFolderItem now that the real number of children is known. A
    // folder that turned out empty loses it.
    item->setChildIndicatorPolicy(item->childCount() ? QTreeWidgetItem::ShowIndicator
                                                     : QTreeWidgetItem::DontShowIndicator);
}

// Replaces the whole tree by the top entries of the given root. This deletes the old items, so
// item pointers taken before the call must not be used after it. The folder argument matters only
// for TDirRoot::Folder, which has no button of its own and leaves the pressed button as it was.
void TShellDirDialog::SetRoot(TDirRoot root, const QString &folder)
{
    m_root = root;
    ShellTreeView->clear();
    switch (root) {
    case TDirRoot::Desktop:
        spbDesktop->SetDown(true);
        addFolderItem(nullptr, QStringLiteral("Desktop"), cleanPath(sys::xdgUserDir(QStringLiteral("DESKTOP"))));
        break;
    case TDirRoot::Personal:
        spbMyFiles->SetDown(true);
        addFolderItem(nullptr, QStringLiteral("Documents"), cleanPath(GetDocumentsDir()));
        break;
    case TDirRoot::Computer:
        spbComputer->SetDown(true);
        for (const TDirTopItem &item : ComputerItems())
            addFolderItem(nullptr, item.Text, item.Path);
        break;
    case TDirRoot::Network:
        spbNetwork->SetDown(true);
        for (const TDirTopItem &item : NetworkItems())
            addFolderItem(nullptr, item.Text, item.Path);
        break;
    case TDirRoot::Folder:
        addFolderItem(nullptr, folder, cleanPath(folder));
        break;
    }
    // Expanding a single top entry also reads its children, through itemExpanded and fillChildren.
    // With several entries, such as a list of disks, they stay closed until opened.
    if (ShellTreeView->topLevelItemCount() == 1)
        ShellTreeView->topLevelItem(0)->setExpanded(true);
}

// Selects target in the present tree by walking down from a top entry and reading each level as it
// goes. Returns false if the target lies outside the tree or a level does not list it, for example
// a hidden folder while hidden entries are off. The selection is then unchanged, though folders
// passed on the way may stay expanded.
bool TShellDirDialog::GoToFolder(const QString &target)
{
    const QString path = cleanPath(target);
    QTreeWidgetItem *best = nullptr;
    for (int i = 0; i < ShellTreeView->topLevelItemCount(); ++i) {
        QTreeWidgetItem *top = ShellTreeView->topLevelItem(i);
        const QString topPath = top->data(0, PathRole).toString();
        // The longest matching top entry wins. With "/" and "/home" as entries, "/home/work"
        // matches both, and the walk starts at "/home" because its path is longer.
        if (isBelowOrSame(path, topPath)
            && (!best || topPath.size() > best->data(0, PathRole).toString().size()))
            best = top;
    }
    if (!best)
        return false;
    QTreeWidgetItem *item = best;
    // Each step goes to the child that equals the target or contains it, so for "/home/work" from
    // "/" the path goes "/", "/home", "/home/work". The test is on exact text, which is why target
    // was cleaned first: "/home/work/" would never be equal.
    while (item->data(0, PathRole).toString() != path) {
        fillChildren(item);
        QTreeWidgetItem *next = nullptr;
        for (int i = 0; i < item->childCount() && !next; ++i)
            if (isBelowOrSame(path, item->child(i)->data(0, PathRole).toString()))
                next = item->child(i);
        if (!next)
            return false;
        item->setExpanded(true);
        item = next;
    }
    // Fires selectionChanged, which updates the path box, the hint and the file list.
    ShellTreeView->setCurrentItem(item);
    item->setExpanded(true);
    ShellTreeView->scrollToItem(item);
    return true;
}

QString TShellDirDialog::TreePath() const
{
    const QTreeWidgetItem *item = ShellTreeView->currentItem();
    return item ? item->data(0, PathRole).toString() : QString();
}

// Moves the tree to Dir, or to the fallback that ChooseDirStart picks. It rebuilds the root each
// time, so the tree shows the folders as they are on disk now.
void TShellDirDialog::ShowDir(const QString &Dir)
{
    const TDirStart start = ChooseDirStart(Dir, m_defaultDir, GetDocumentsDir());
    SetRoot(start.Root);
    if (start.Root == TDirRoot::Desktop || start.Path.isEmpty()) {
        // No folder was asked for: the Desktop root is shown with nothing selected, so TreePath is
        // empty.
        ShellTreeView->setCurrentItem(nullptr);
        return;
    }
    if (!GoToFolder(start.Path) && start.Root == TDirRoot::Network) {
        // A share the network root does not list: shown under its own folder.
        SetRoot(TDirRoot::Folder, start.Path);
        GoToFolder(start.Path);
    }
}

void TShellDirDialog::selectionChanged()
{
    const QString path = TreePath();
    if (path.isEmpty()) {
        laVolHint->clear();
        return;
    }
    // While the user types, the text must stay as typed. For "/home/" the tree selects "/home",
    // and writing that back would take away the slash before the user could go on with a subfolder
    // name.
    if (!m_followingText)
        setComboText(path);
    updateOkAndHint();
    if (cbxFiles->isChecked() && ShellListView->isVisible())
        fillFileList();
}

// OK is enabled exactly when the text in the path box names an existing folder. The box and not
// the tree is what counts, since its text becomes the result of the dialog.
void TShellDirDialog::updateOkAndHint()
{
    const QString text = cbxSelectedDir->currentText();
    const QFileInfo info(text);
    btbOK->setEnabled(info.isDir());
    laVolHint->setText(GetVolumeHint(text));
}

// Follows the user's typing. The tree moves only while the text names an existing folder; for a
// half-typed name it stays where it was and OK is disabled.
void TShellDirDialog::comboTextChanged(const QString &text)
{
    if (m_settingText)
        return;
    if (QFileInfo(text).isDir()) {
        // Set for the duration of ShowDir, whose selection change would otherwise overwrite the
        // typed text. The old value comes back when the block ends.
        const QScopedValueRollback following(m_followingText, true);
        ShowDir(text);
    }
    updateOkAndHint();
}

void TShellDirDialog::fillFileList()
{
    ShellListView->clear();
    QDir::Filters filters = QDir::Files;
    if (m_hidden)
        filters |= QDir::Hidden | QDir::System;
    const QLocale locale;
    for (const QFileInfo &file : QDir(TreePath()).entryInfoList(filters)) {
        // Zip files shown as folders already appear in the tree, so the list leaves them out.
        if (!m_zipAsFiles && isZip(file))
            continue;
        auto *item = new QTreeWidgetItem(ShellListView);
        item->setText(0, file.fileName());
        item->setText(1, FormatByteSize(file.size(), false, true));
        item->setText(2, file.suffix().toUpper());
        item->setText(3, locale.toString(file.lastModified(), QLocale::ShortFormat));
    }
}

// The names come in the order the list shows them, so sorting by another column changes the
// result.
QStringList TShellDirDialog::ListedFiles() const
{
    QStringList names;
    for (int i = 0; i < ShellListView->topLevelItemCount(); ++i)
        names.append(ShellListView->topLevelItem(i)->text(0));
    return names;
}

// Shows or hides the file list, then brings the path box, OK and hint in line with the tree. If a
// tree item is selected, its path replaces the text in the box.
void TShellDirDialog::ShowFiles(bool AShow)
{
    ShellListView->setVisible(AShow);
    if (AShow) {
        const int width = std::max(ShellListView->width(), ScaleByFormDpi(300, this));
        // Makes the dialog wider if needed but never narrower. With a list narrower than 300 and
        // no scaling, width is 300, so the dialog gets at least the panel's preferred width plus
        // 150.
        resize(std::max(this->width(), PanelLeft->sizeHint().width() + width / 2), height());
        if (QFileInfo(cbxSelectedDir->currentText()).isDir())
            GoToFolder(cbxSelectedDir->currentText());
        fillFileList();
    }
    if (!TreePath().isEmpty())
        setComboText(TreePath());
    updateOkAndHint();
}

// Sets up the dialog for one use, without showing it; Execute calls it before exec. The title and
// options change with each use, while the history and the state of the file box carry over from
// the last one.
void TShellDirDialog::Prepare(const QString &ATitle, bool Hidden, bool FileView, bool ZipAsFiles,
                              const QString &HomeDir, const QString &Dir)
{
    setWindowTitle(ATitle);
    m_defaultDir = HomeDir;
    // These options must be set before ShowDir, because the tree reads them while it is filled.
    m_hidden = Hidden;
    m_zipAsFiles = ZipAsFiles;
    ShowDir(Dir);
    // Needed even though a selection sets the text itself: when nothing was selected, this removes
    // the text left from the last use.
    setComboText(TreePath());
    cbxFiles->setVisible(FileView);
    ShowFiles(FileView && cbxFiles->isChecked());
    spbHome->setVisible(!m_defaultDir.isEmpty());
    spbHome->setToolTip(QStringLiteral("Default: ") + m_defaultDir);
    const QString text = cbxSelectedDir->currentText();
    // Refilling the box changes its text: clear empties it, and the first item added to an empty
    // combo box becomes current. The flag keeps these changes from moving the tree, and the saved
    // text is put back at the end. Index -1 leaves no history entry marked as current.
    m_settingText = true;
    cbxSelectedDir->clear();
    cbxSelectedDir->addItems(m_history);
    cbxSelectedDir->setCurrentIndex(-1);
    cbxSelectedDir->setEditText(text);
    m_settingText = false;
    updateOkAndHint();
}

// Gives the result of an accepted dialog without running exec. The history gets the text as it
// stands in the box, while the returned path ends with a slash. AddToHistory puts the text back
// after refilling the box, so the second read sees the same folder.
QString TShellDirDialog::Confirm()
{
    AddToHistory(cbxSelectedDir->currentText());
    return withSlash(cbxSelectedDir->currentText());
}

// Dir is the start folder on entry and the chosen one on return, with a trailing slash. It is left
// untouched when the user cancels. HomeDir serves as the start if Dir is empty, and as the target
// of the home button.
bool TShellDirDialog::Execute(const QString &ATitle, bool Hidden, bool FileView, bool ZipAsFiles,
                              const QString &HomeDir, QString &Dir)
{
    Prepare(ATitle, Hidden, FileView, ZipAsFiles, HomeDir, Dir);
    if (exec() != QDialog::Accepted)
        return false;
    Dir = withSlash(cbxSelectedDir->currentText());
    return true;
}

// Both OK and Cancel end here, so position, widths and history are saved either way, but only an
// accepted folder enters the history. It must be added before saving, or the new entry would miss
// the file.
void TShellDirDialog::done(int result)
{
    if (result == QDialog::Accepted)
        AddToHistory(cbxSelectedDir->currentText());
    SaveIniSettings();
    QDialog::done(result);
}

void TShellDirDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    KeepFormOnScreen(this);
    // The tree was filled before the dialog was shown. Scrolling again now, with the window laid
    // out, brings the current item into view.
    if (QTreeWidgetItem *item = ShellTreeView->currentItem())
        ShellTreeView->scrollToItem(item);
    ShellTreeView->setFocus();
}

void TShellDirDialog::FolderUp()
{
    QTreeWidgetItem *item = ShellTreeView->currentItem();
    if (!item || !item->parent()) {
        // Above a top entry: the parent folder under "Computer", or the computer's list.
        const QString parent = item ? GetParentDir(item->data(0, PathRole).toString()) : QString();
        SetRoot(TDirRoot::Computer);
        if (!parent.isEmpty() && parent != item->data(0, PathRole).toString())
            GoToFolder(parent);
    } else {
        // Selecting the parent runs selectionChanged, so the path box and OK follow.
        ShellTreeView->setCurrentItem(item->parent());
    }
    if (QTreeWidgetItem *current = ShellTreeView->currentItem())
        ShellTreeView->scrollToItem(current);
    ShellTreeView->setFocus();
}

// Goes to the default folder, or reports that it is missing and takes it out of the history. On
// success it also becomes the current directory of the process.
void TShellDirDialog::GoHome()
{
    if (!QFileInfo(m_defaultDir).isDir()) {
        ErrorDialog(QStringLiteral("Directory not found:") + u'\n' + QStringLiteral("%1!").arg(m_defaultDir));
        RemoveFromHistory(m_defaultDir);
        ShellTreeView->setFocus();
        return;
    }
    QDir::setCurrent(m_defaultDir);
    // Here the folder becomes the top of the tree itself. In the other case it is looked up below
    // the disks of the Computer root.
    if (m_root == TDirRoot::Network || cleanPath(m_defaultDir) == QLatin1String("/")) {
        SetRoot(TDirRoot::Folder, m_defaultDir);
        GoToFolder(m_defaultDir);
    } else {
        SetRoot(TDirRoot::Computer);
        GoToFolder(m_defaultDir);
    }
    ShellTreeView->setFocus();
}

bool TShellDirDialog::CreateFolder(const QString &Name)
{
    const QString path = TreePath() + u'/' + Name;
    // mkpath creates missing folders in between too, so the name "a/b" makes two levels. It also
    // succeeds for a folder that exists already, which is then simply selected.
    if (Name.isEmpty() || !QDir().mkpath(path)) {
        ErrorDialog(QStringLiteral("Could not create directory:") + u'\n' + QStringLiteral("%1!").arg(path));
        ShellTreeView->setFocus();
        return false;
    }
    // Rebuilding the root drops the child lists read before, so GoToFolder finds the new folder.
    // Any root other than Network ends up as Computer here.
    SetRoot(m_root == TDirRoot::Network ? TDirRoot::Network : TDirRoot::Computer);
    GoToFolder(path);
    ShellTreeView->setFocus();
    return true;
}

void TShellDirDialog::askNewFolder()
{
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, TreePath(), QStringLiteral("New subdirectory:"), QLineEdit::Normal, QString(), &ok);
    if (ok)
        CreateFolder(name);
}

// Renames the selected folder within its parent folder and selects it under the new name. The
// title and prompt are up to askRename, so this can be called with a ready name.
bool TShellDirDialog::RenameFolder(const QString &NewName)
{
    const QString path = TreePath();
    const QString target = GetParentDir(path) + u'/' + NewName;
    // The conditions are tested from left to right, and the rename is the last one, so it runs
    // only after the others pass. A slash in the name is refused because it would move the folder
    // elsewhere instead of renaming it.
    if (path.isEmpty() || NewName.isEmpty() || NewName.contains(u'/') || QFileInfo::exists(target)
        || !QDir().rename(path, cleanPath(target))) {
        ErrorDialog(QStringLiteral("Could not rename directory:") + u'\n' + QStringLiteral("%1!").arg(path));
        return false;
    }
    SetRoot(m_root == TDirRoot::Network ? TDirRoot::Network : TDirRoot::Computer);
    GoToFolder(cleanPath(target));
    return true;
}

void TShellDirDialog::askRename()
{
    bool ok = false;
    const QString name = QInputDialog::getText(this, TreePath(), QStringLiteral("New name:"), QLineEdit::Normal,
                                               QFileInfo(TreePath()).fileName(), &ok);
    if (ok)
        RenameFolder(name);
}

void TShellDirDialog::DeleteFolder()
{
    const QString path = TreePath();
    if (path.isEmpty())
        return;
    const int choice = SelectOption(QStringLiteral("Delete directory"), QStringLiteral("Delete \"%1\"").arg(path),
                                    mtConfirmation, fsBold, {QStringLiteral("Definitely"), QStringLiteral("To Trash")});
    if (choice < 0)
        return;
    // Moves the selection off the folder before it goes, so that the tree does not stay on a path
    // which no longer exists. The path was copied above and remains usable.
    FolderUp();
    bool failed = false;
    // The option number is taken from the low byte of the answer, and negative answers have
    // returned already.
    if ((choice & 0xFF) == 1) {
        failed = sys::moveToTrash(path) != 0;
        if (!failed)
            InfoDialog(QStringLiteral("%1 moved to Trash!").arg(withSlash(path)));
    } else {
        int dirs = 0;
        int files = 0;
        int errors = 0;
        DeleteFolderTree(path, QString(), true, dirs, files, errors);
        failed = errors > 0;
        if (!failed)
            InfoDialog(QStringLiteral("%1 directories with %2 files deleted!").arg(dirs).arg(files));
    }
    if (failed)
        ErrorDialog(QStringLiteral("Error deleting directory:") + u'\n' + QStringLiteral("%1!").arg(path));
    // Runs after a failure too, since a deletion that failed halfway may still have removed some
    // subfolders.
    Refresh();
}

// Reads the children of the current item again and keeps it open or closed as it was. Subfolders
// that were expanded below it are closed afterwards, because their items are new.
void TShellDirDialog::Refresh()
{
    QTreeWidgetItem *item = ShellTreeView->currentItem();
    if (!item)
        return;
    const bool open = item->isExpanded();
    // takeChildren only detaches the items, so they have to be deleted here. The flag must be
    // reset as well, or fillChildren would return at once and leave the item empty.
    qDeleteAll(item->takeChildren());
    item->setData(0, FilledRole, false);
    fillChildren(item);
    item->setExpanded(open);
    if (ShellListView->isVisible())
        fillFileList();
}

// Imitates a mouse click for the keyboard shortcuts: the button goes down, and the emitted signal
// runs the SetRoot connected in the constructor.
void TShellDirDialog::pressRoot(TNxSpeedButton *button)
{
    button->SetDown(true);
    emit button->clicked(true);
}

// Gets the keys that the focused child widget did not use itself, as Qt passes these on to the
// parent.
void TShellDirDialog::keyPressEvent(QKeyEvent *event)
{
    // Keeps only Shift, Ctrl and Alt. Otherwise the keypad flag that Qt sets for the Enter key of
    // the number block would count as a modifier.
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (event->key() == Qt::Key_F5 && mods == Qt::NoModifier) {
        Refresh();
        return;
    }
    // Shows the tooltip of the focused widget as a message. The key is used up even if there is no
    // tooltip.
    if (event->key() == Qt::Key_F11 && mods == Qt::NoModifier) {
        const QWidget *focused = QApplication::focusWidget();
        if (focused && !focused->toolTip().isEmpty())
            MessageDialog(focused->toolTip(), mdtCustom);
        return;
    }
    if (mods == Qt::ControlModifier) {
        switch (event->key()) {
        case Qt::Key_C:
            pressRoot(spbComputer);
            return;
        case Qt::Key_D:
            pressRoot(spbMyFiles);
            return;
        case Qt::Key_T:
            pressRoot(spbDesktop);
            return;
        case Qt::Key_W:
            pressRoot(spbNetwork);
            return;
        case Qt::Key_H:
            GoHome();
            return;
        case Qt::Key_N:
            askNewFolder();
            return;
        case Qt::Key_U:
            FolderUp();
            return;
        default:
            break;
        }
    }
    // With OK disabled, Enter is swallowed, so the dialog stays open on a text that names no
    // folder. Ctrl+Enter goes on to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !(mods & Qt::ControlModifier)) {
        if (btbOK->isEnabled())
            accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Puts Dir at the front of the history and refills the box, keeping the text the user sees. The
// text is saved first because clear empties it, and the flag keeps the tree still meanwhile.
void TShellDirDialog::AddToHistory(const QString &Dir)
{
    AddToDirHistory(m_history, Dir);
    const QString text = cbxSelectedDir->currentText();
    m_settingText = true;
    cbxSelectedDir->clear();
    cbxSelectedDir->addItems(m_history);
    cbxSelectedDir->setEditText(text);
    m_settingText = false;
}

void TShellDirDialog::RemoveFromHistory(const QString &Dir)
{
    RemoveFromDirHistory(m_history, Dir);
    m_settingText = true;
    cbxSelectedDir->clear();
    cbxSelectedDir->addItems(m_history);
    // Unlike AddToHistory, this replaces the text in the box by the newest remaining entry, or
    // leaves it empty if there is none. The tree does not follow, as the flag is set.
    cbxSelectedDir->setCurrentIndex(m_history.isEmpty() ? -1 : 0);
    m_settingText = false;
}

// Restores the history, widths, file box and position.
void TShellDirDialog::LoadFromIni(const QString &IniName, const QString &Section)
{
    // Stored before the early return, so that a first run without an ini file can still create the
    // settings when the dialog closes.
    m_iniName = IniName;
    m_iniSection = Section;
    if (Section.isEmpty() || !QFileInfo(IniName).isFile())
        return;
    const TMemIniFile ini(IniName);
    m_history.clear();
    // Empty or missing entries are skipped, so a gap in the numbering closes up: History0 and
    // History2 alone give a list of two.
    for (int i = 0; i < MaxDirHistory; ++i) {
        const QString dir = ini.ReadString(Section, QStringLiteral("History%1").arg(i), QString());
        if (!dir.isEmpty())
            m_history.append(dir);
    }
    const int top = ini.ReadInteger(Section, QStringLiteral("Top"), 0);
    // The present values serve as defaults, so a missing key leaves the matching setting as it is.
    const int left = ini.ReadInteger(Section, QStringLiteral("Left"), x());
    const int dirWidth = ini.ReadInteger(Section, QStringLiteral("DirWidth"), PanelLeft->width());
    const int fileWidth = ini.ReadInteger(Section, QStringLiteral("FileWidth"), ShellListView->width());
    Splitter->setSizes({dirWidth, fileWidth});
    cbxFiles->setChecked(ini.ReadBool(Section, QStringLiteral("Fileview"), false));
    // A Top of 0 stands for "no position saved", as that is also the default for a missing key.
    // Left is then ignored.
    if (top == 0)
        SetFormPosition(this, DefaultPos);
    else
        move(left, top);
}

// Does nothing until LoadFromIni has supplied a file name and a section.
void TShellDirDialog::SaveIniSettings()
{
    if (m_iniName.isEmpty() || m_iniSection.isEmpty())
        return;
    try {
        TMemIniFile ini(m_iniName);
        // The section is written from scratch. Otherwise a history that shrank from five entries
        // to three would leave History3 and History4 behind, to be loaded next time.
        ini.EraseSection(m_iniSection);
        for (int i = 0; i < m_history.size(); ++i)
            ini.WriteString(m_iniSection, QStringLiteral("History%1").arg(i), m_history.at(i));
        ini.WriteInteger(m_iniSection, QStringLiteral("Top"), y());
        ini.WriteInteger(m_iniSection, QStringLiteral("Left"), x());
        const QList<int> sizes = Splitter->sizes();
        // value gives 0 rather than failing if the splitter has fewer panes than expected.
        ini.WriteInteger(m_iniSection, QStringLiteral("DirWidth"), sizes.value(0));
        ini.WriteInteger(m_iniSection, QStringLiteral("FileWidth"), sizes.value(1));
        ini.WriteBool(m_iniSection, QStringLiteral("Fileview"), cbxFiles->isChecked());
        (void)ini.UpdateFile();
    } catch (...) {
        // Settings that cannot be written stay as they were.
    }
}

void TShellDirDialog::ResetPosition()
{
    move(50, 50);
}

// --- Unit routines

void SetDirDialogIni(const QString &AIniName, const QString &ASection)
{
    DirDlgIniName = AIniName;
    DirDlgIniSection = ASection;
}

// Creates the shared dialog on the first call, with the main form as parent, and loads its
// settings once. Later calls use the same object, so history, size and position last from one call
// to the next. Returns false and leaves ADir alone when the user cancels.
bool ShowDirDialog(const QString &ATitle, bool AHidden, bool AFileView, bool AZipAsFiles, const QString &AHomeDir,
                   QString &ADir)
{
    if (!ShellDirDialog) {
        ShellDirDialog = new TShellDirDialog(MainForm());
        ShellDirDialog->LoadFromIni(DirDlgIniName, DirDlgIniSection);
    }
    return ShellDirDialog->Execute(ATitle, AHidden, AFileView, AZipAsFiles, AHomeDir, ADir);
}

// The same dialog with zip files treated as plain files: they show up in the file list but not as
// folders in the tree.
bool BrowseForDirectory(const QString &ATitle, bool AHidden, bool AFileView, const QString &AHomeDir, QString &ADir)
{
    return ShowDirDialog(ATitle, AHidden, AFileView, true, AHomeDir, ADir);
}

} // namespace kv

#include "moc_ShellDirDlg.cpp"
