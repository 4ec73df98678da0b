#pragma once
// The page "Types" of a source folder: the file types it backs up and those it leaves out, each
// with its file count and bytes and a gauge of the size, the buttons that move types between the
// lists, the choice of the list in force and the filter on extensions. The moves and the gauge
// are the selection rules' (model/SelectionTabs); the page shows a folder's lists and reports
// changes.
#include "backup/task/ExtensionList.h"
#include "taskeditor/model/SelectionTabs.h"

#include <QWidget>

class QPushButton;
class QRadioButton;
class QTreeView;
class QToolButton;

namespace kv {

class TExtTypeModel;

class TTypesPage : public QWidget
{
    Q_OBJECT
public:
    explicit TTypesPage(QWidget *AParent = nullptr);

    // Shows the lists of ADir (nullptr: empty and disabled), selecting the rows the last move
    // asked for.
    void ShowDir(TExtensionList *ADir);
    [[nodiscard]] TExtensionList *Dir() const { return m_dir; }
    [[nodiscard]] TExtTypeModel &IncludeModel() { return *m_include; }
    [[nodiscard]] TExtTypeModel &ExcludeModel() { return *m_exclude; }
    [[nodiscard]] QTreeView *IncludeView() const { return m_lvInclude; }
    [[nodiscard]] QTreeView *ExcludeView() const { return m_lvExclude; }

    // Places a tools panel (the preconfigured lists) at the right of the lists.
    void AddToolsPanel(QWidget *APanel);

    // "Include selected file types" (AToInclude) and "Exclude selected file types".
    void MoveSelected(bool AToInclude);
    // "Include all file types" and "Exclude all file types".
    void MoveAll(bool AToInclude);

signals:
    // The folder's type selection changed; ARecount: its files must be counted again.
    void Changed(bool ARecount);

private:
    QTreeView *buildList(const char *AName, TExtTypeModel *AModel);
    QToolButton *moveButton(const char *AName, const QString &AText, const QString &AHint);
    void selectRows(QTreeView *AView, TExtTypeModel &AModel, int AItem);
    void editExtensionFilter();
    void modeClicked();

    TExtensionList *m_dir = nullptr;
    TTypeSelection m_select;
    bool m_filling = false;
    TExtTypeModel *m_include = nullptr;
    TExtTypeModel *m_exclude = nullptr;
    QTreeView *m_lvInclude = nullptr;
    QTreeView *m_lvExclude = nullptr;
    QRadioButton *m_includeRb = nullptr;
    QRadioButton *m_excludeRb = nullptr;
    QToolButton *m_moveBtns[4] = {};
    QPushButton *m_extFilterBtn = nullptr;
    QWidget *m_toolsPanel = nullptr;
};

} // namespace kv
