#pragma once
// The page "Subdirectories" of a source folder: the subfolder tree with its tags, the two modes
// and the task's folder patterns. The tree, its tags and the pattern walk are the model's
// (model/SubDirTree, backup/task/DirPatterns); the page draws the states, turns clicks on a
// folder's icon and the space bar into toggles, and serves the window while patterns are applied.
#include "taskeditor/model/SubDirItemModel.h"
#include "taskeditor/model/SubDirTree.h"

#include <QWidget>

#include <functional>
#include <memory>

class QListWidgetItem;
class QMenu;
class QProgressDialog;

namespace Ui {
class SubDirPage;
}

namespace kv {

class TSubDirPage : public QWidget
{
    Q_OBJECT
public:
    explicit TSubDirPage(QWidget *AParent = nullptr);
    ~TSubDirPage() override;

    [[nodiscard]] TSubDirTree &Tree() { return m_tree; }
    [[nodiscard]] TSubDirItemModel &Model() { return *m_model; }

    // Shows ADir (nullptr: nothing) with the task's pattern list AMaskExprs; the directory's
    // patterns are applied and selected in the list.
    void ShowDir(TExtensionList *ADir, const QStringList &AMaskExprs, bool AUseJunctions);
    // The node at a tree row by its path below the source folder (tests and the F11 box).
    [[nodiscard]] QModelIndex IndexOfPath(const QString &APath) const;
    // The "Apply" and "Remove" buttons.
    void ApplyPatternsClick();
    void RemovePatternsClick();
    // "Edit": the task's pattern list in the list dialog; a double click on a pattern: that
    // pattern in a one-line input.
    void EditDirFilterBtnClick();
    void DirFilterListDblClick(QListWidgetItem *AItem);
    // "Show files of subdirectory ..." of the tree's pop-up menu: the files of the current row.
    void itmShowfilesClick();
    // The icon of a state, drawn at ASize.
    [[nodiscard]] static QPixmap StatePixmap(int AState, int ASize);

    // The patterns some source folder of the task uses (default: those of the folder shown);
    // the others are marked unused in the list.
    std::function<QStringList()> PatternsInUse;
    // The item data role that is true for a pattern marked unused.
    static constexpr int PatternUnusedRole = Qt::UserRole + 1;

    // Told of a pattern that does not compile (default: an error box).
    std::function<void(const QString &AText)> ReportError;
    // The F11 information box (default: a message box).
    std::function<void(const QString &AText)> ShowInfo;

signals:
    // Tags or mode of the directory shown changed: its list text, the task state, a rescan.
    void MarksChanged();
    // The task's pattern list was edited (the task keeps it as its directory filters).
    void MaskExprsChanged(const QStringList &AMaskExprs);

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    void showPatterns();
    void selectPattern(const QString &APattern);
    [[nodiscard]] QStringList patternsInUse() const;
    void offerToApply(const QStringList &ABefore);
    void buildTreeMenu();
    void showModeButtons();
    void modeClicked();
    void toggleAt(const QModelIndex &AIndex);
    [[nodiscard]] bool onIcon(const QModelIndex &AIndex, QPoint APos) const;
    [[nodiscard]] TDirWalkStep walkStep();
    bool applyPatterns(const QStringList &APatterns);
    void reportErrors();

    std::unique_ptr<Ui::SubDirPage> ui;
    TSubDirTree m_tree;
    TSubDirItemModel *m_model = nullptr;
    QStringList m_maskExprs;
    QMenu *m_treeMenu = nullptr;
    std::unique_ptr<QProgressDialog> m_progress;
    bool m_filling = false;
};

} // namespace kv
