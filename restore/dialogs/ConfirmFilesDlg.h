#pragma once
// TConfirmFiles: the list in which a user sees the files a restore or cleanup will touch, picks
// what stays untouched, looks at a backed-up file or compares it with its original, and answers
// "Yes" or "No". The form draws TConfirmTree and changes nothing but the IsSelected flags of the
// list it borrows; readable copies made for viewing are deleted before Execute returns.
#include "restore/dialogs/ConfirmTree.h"
#include "restore/dialogs/ViewCopies.h"
#include "ui/widgets/ModalDialog.h"

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <memory>

class QAbstractItemModel;
class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;
class QSplitter;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace kv {

class TConfirmRowModel;
class TNxButton;
class TSvgImageList;

class TConfirmFiles : public TModalDialog
{
    Q_OBJECT
public:
    explicit TConfirmFiles(QWidget *parent = nullptr);
    // Writes the external program settings back when an ini file was given.
    ~TConfirmFiles() override;

    // Reads the "Utilities" keys of the program ini once.
    void Init(const QString &AIniName);
    // True for "Yes"; the selection is then in the IsSelected flags of AFileList.
    bool Execute(const TConfirmRequest &ARequest, TFileTransferList &AFileList);
    // Sets the form up as Execute does, without showing it (tests and screenshots); Finish ends it.
    bool Prepare(const TConfirmRequest &ARequest, TFileTransferList &AFileList);
    void Finish();

    // What the form shows, for tests.
    [[nodiscard]] TConfirmTree *Tree() const { return m_tree.get(); }
    [[nodiscard]] const std::vector<int> &FileIndex() const { return m_fileIndex; }
    void SelectNode(int ANode);
    void ClickRow(int ARow);
    void ClickNodeCheck(int ANode);
    void ClickColumn(int AColumn);
    void Find(bool ANext);
    // "Show file" and "Compare file" on a row; the programs start through Launcher.
    void ViewRow(int ARow);
    void CompareRow(int ARow);

    // How a program is started (tests record it). Default: a detached process with the argument
    // list; an empty program opens the file with the desktop's associated program.
    std::function<void(const QString &AProgram, const QStringList &AArgs, const QString &AWorkDir)> Launcher;
    // The password prompt for an encrypted copy; default: the suite's password dialog.
    std::function<bool(const QString &ATitle, const QString &APrompt, QByteArray &APwd)> AskPassword;

    QString ViewProg;
    QString CompProg;
    QString CompOpt;
    QString TempDir; // where readable copies are made; the per-user temporary folder when empty
    [[nodiscard]] const QStringList &TempFileList() const { return m_tempFiles; }

    QLabel *lbSource;
    QLineEdit *edSource;
    QLabel *lbDest;
    QLabel *lbInfo;
    QSplitter *Splitter;
    QWidget *pnTree;
    QTreeWidget *tvDirs;
    QGroupBox *gbSearch;
    QLineEdit *edSearch;
    TNxButton *btFind;
    TNxButton *btFindNext;
    QRadioButton *rbDir;
    QRadioButton *rbFile;
    TNxButton *btSelectAll;
    TNxButton *btDeselectAll;
    TNxButton *btExpand;
    TNxButton *btCollapse;
    QTreeView *lvFiles;
    QLabel *lbCount;
    QLabel *lbSize;
    QLabel *lbQuestion;
    TNxButton *btSettings;
    TNxButton *YesBtn;
    TNxButton *NoBtn;
    QMenu *pmFiles;
    TSvgImageList *imlGlyphs;

    void done(int r) override;

private:
    void fillTree();
    void fillFileList();
    void refreshStates();
    void updateCounts();
    void showContextMenu(const QPoint &APos);
    bool prepareViewFile(int ARow, TViewCopy &AView);
    void editPrograms();
    void selectAll(bool ASelect);
    [[nodiscard]] int currentNode() const;
    [[nodiscard]] QString plural(const char *AFiles, const char *ADirs) const;

    TConfirmRequest m_request;
    TFileTransferList *m_list = nullptr;
    std::unique_ptr<TConfirmTree> m_tree;
    std::vector<int> m_fileIndex;
    std::vector<QTreeWidgetItem *> m_items;
    TConfirmRowModel *m_model = nullptr;
    int m_column = ccName;
    bool m_reverse = false;
    int m_findIndex = 0;
    bool m_syncing = false;
    QStringList m_tempFiles;
    QString m_iniName;
};

// The unit routine: one form for the program's life, created on first use.
bool ShowConfirmFiles(const TConfirmRequest &ARequest, TFileTransferList &AFileList,
                      const QString &AIniName = QString());
// Makes the runs show their candidates in this form (from any thread: the form runs in the GUI
// thread while the run waits); AIniName (empty: the program ini in use) keeps the external
// program settings.
void InstallConfirmFilesDialog(const QString &AIniName);

} // namespace kv
