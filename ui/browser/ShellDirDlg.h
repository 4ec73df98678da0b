#pragma once
// The suite's folder chooser, TShellDirDialog: a folder tree under four roots (desktop,
// documents, computer, network), an optional file list beside it, a combo box with the chosen
// folder and the last 15 chosen ones, buttons for the default folder, one folder up and a new
// folder, a popup menu to create, rename, delete (for good or into the trash) and refresh
// folders, and the free and total space of the folder's volume. BrowseForDirectory is what the
// rest of the suite calls; the program keeps one instance (ShellDirDialog).
//
// History, the folder tree deletion and the choice of root are the plain functions below.
//
// Linux meaning:
//  - "Computer" lists the file systems of the mount table (platform/MountTable) in place of
//    drives: the root file system, block devices (with their label; removable media marked) and
//    optical media; "Network" lists the network file systems and the shares gvfs mounted;
//    "Desktop" and "Documents" are the XDG folders.
//  - a network path "//server/share/dir" opens under "Network" when the share layer finds the
//    share mounted (its local folder); paths are POSIX paths, a confirmed folder ends with "/".
//  - the recycle bin is the freedesktop trash; the popup menu is drawn by the style (light or
//    dark palette) instead of by hand; the tree is shown at once (no wait after a root change).
//  - the popup menu also renames a folder ("Rename folder"), which the tree otherwise lacks.
#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;

namespace kv {

class TNxButton;
class TNxSpeedButton;
class TSvgImageList;

// --- Rules (no widgets)

inline constexpr int MaxDirHistory = 15;

// Dir first in history: an entry already there (exact text) moves to the top and takes Dir's
// text; a new one drops the last entry when 15 are held. Nothing for an empty Dir.
void AddToDirHistory(QStringList &history, const QString &Dir);
// Removes Dir (exact text) from history.
void RemoveFromDirHistory(QStringList &history, const QString &Dir);

enum class TDirRoot { Desktop, Personal, Computer, Network, Folder };

struct TDirStart {
    TDirRoot Root = TDirRoot::Desktop;
    QString Path;  // the folder to go to; empty: none selected
};
// Where the tree opens for Dir (FDefaultDir when Dir is empty): the desktop for an empty path;
// an existing folder under "Network" when it is a network path (networkPath: its local folder),
// else under "Computer"; a missing folder opens at documentsDir (current when empty).
[[nodiscard]] TDirStart ChooseDirStart(const QString &Dir, const QString &DefaultDir, const QString &documentsDir);
// The local folder of "//server/share/rest" or "smb://server/share/rest" when the share is
// mounted; empty for any other path or an unmounted share.
[[nodiscard]] QString NetworkPathToLocal(const QString &path);
// Whether path lies on a network file system or is a network path.
[[nodiscard]] bool IsNetworkFolder(const QString &path);

// Removes the folder Base (+ "/" + SubDir) and everything in it (the folder itself only with
// RemoveBase or a SubDir), counting removed folders, deleted files and failures.
void DeleteFolderTree(const QString &Base, const QString &SubDir, bool RemoveBase, int &Dirs, int &Files, int &Errors);
// "<free> free of <total>" of the volume holding Dir (units of 1024); empty when unknown.
[[nodiscard]] QString GetVolumeHint(const QString &Dir);

// A top entry of the tree.
struct TDirTopItem {
    QString Text;
    QString Path;
    bool Removable = false;
};
// The file systems of the mount table the "Computer" root shows, in mount-point order.
[[nodiscard]] QList<TDirTopItem> ComputerItems();
// The network file systems and gvfs shares the "Network" root shows.
[[nodiscard]] QList<TDirTopItem> NetworkItems();

// --- The dialog

class TShellDirDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TShellDirDialog(QWidget *parent = nullptr);
    ~TShellDirDialog() override;

    // Shows the dialog modally; true on OK with Dir set to the chosen folder with a trailing "/".
    bool Execute(const QString &ATitle, bool Hidden, bool FileView, bool ZipAsFiles, const QString &HomeDir,
                 QString &Dir);
    // What Execute does before and after the modal loop (tests run them without the loop).
    void Prepare(const QString &ATitle, bool Hidden, bool FileView, bool ZipAsFiles, const QString &HomeDir,
                 const QString &Dir);
    // The confirmed folder with a trailing "/" (empty text stays empty); adds it to the history.
    QString Confirm();
    void LoadFromIni(const QString &IniName, const QString &Section);
    void ResetPosition();

    void ShowDir(const QString &Dir);
    void ShowFiles(bool AShow);
    void SetRoot(TDirRoot root, const QString &folder = QString());
    // Selects the tree's folder path (opening its parents); false when the tree does not hold it.
    bool GoToFolder(const QString &path);
    [[nodiscard]] QString TreePath() const;
    [[nodiscard]] TDirRoot Root() const { return m_root; }
    void FolderUp();
    void GoHome();
    // Creates Name below the tree's folder; false (with the error box) when that fails.
    bool CreateFolder(const QString &Name);
    bool RenameFolder(const QString &NewName);
    // Asks "Definitely" or "To Trash" and deletes the tree's folder.
    void DeleteFolder();
    void Refresh();
    [[nodiscard]] const QStringList &History() const { return m_history; }
    [[nodiscard]] QStringList ListedFiles() const;

    QWidget *PanelLeft;
    QWidget *panRoot;
    TNxSpeedButton *spbDesktop;
    TNxSpeedButton *spbMyFiles;
    TNxSpeedButton *spbComputer;
    TNxSpeedButton *spbNetwork;
    QTreeWidget *ShellTreeView;
    QTreeWidget *ShellListView;
    QSplitter *Splitter;
    QCheckBox *cbxFiles;
    TNxSpeedButton *spbHome;
    TNxSpeedButton *spbNew;
    TNxSpeedButton *spbUp;
    QComboBox *cbxSelectedDir;
    QLabel *laVolHint;
    TNxButton *btbOK;
    TNxButton *btbCancel;
    QMenu *PopupMenu;
    TSvgImageList *imlRoots;
    TSvgImageList *imlButtons;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void done(int result) override;

private:
    void SaveIniSettings();
    void AddToHistory(const QString &Dir);
    void RemoveFromHistory(const QString &Dir);
    void fillChildren(QTreeWidgetItem *item);
    QTreeWidgetItem *addFolderItem(QTreeWidgetItem *parent, const QString &text, const QString &path);
    void selectionChanged();
    void comboTextChanged(const QString &text);
    void updateOkAndHint();
    void fillFileList();
    void setComboText(const QString &text);
    void askNewFolder();
    void askRename();
    void pressRoot(TNxSpeedButton *button);

    QString m_defaultDir;
    QString m_iniName;
    QString m_iniSection;
    QStringList m_history;
    TDirRoot m_root = TDirRoot::Computer;
    bool m_hidden = false;
    bool m_zipAsFiles = true;
    bool m_settingText = false;
    // Set while the tree follows a path being typed: the typed text is never rewritten.
    bool m_followingText = false;
};

// The shared folder chooser; created by ShowDirDialog on first use when the program has none.
extern TShellDirDialog *ShellDirDialog;
// The ini file and section a chooser created by ShowDirDialog loads.
extern QString DirDlgIniName;
extern QString DirDlgIniSection;
void SetDirDialogIni(const QString &AIniName, const QString &ASection);
bool ShowDirDialog(const QString &ATitle, bool AHidden, bool AFileView, bool AZipAsFiles, const QString &AHomeDir,
                   QString &ADir);
// ShowDirDialog with zip archives shown as files.
bool BrowseForDirectory(const QString &ATitle, bool AHidden, bool AFileView, const QString &AHomeDir, QString &ADir);

} // namespace kv
