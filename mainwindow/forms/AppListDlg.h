#pragma once
// TAppListDialog ("Edit application list"): the user's programs of the utilities menu added,
// removed, changed, renamed and moved on a working copy that OK hands back. TAppListMenu shows
// the list in a menu after the menu's own items and one separator; an entry whose program is
// missing is shown disabled.
#include "mainwindow/model/AppList.h"
#include "ui/widgets/ModalDialog.h"

#include <QPoint>

#include <functional>

class QAction;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QMenu;

namespace kv {

class TNxButton;
class TSvgImageList;

class TAppListDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TAppListDialog(QWidget *AParent = nullptr);

    bool Execute(QPoint APos, const QString &ATitle, const QString &AppPath, TAppList &AList);
    // The list box at entry AIndex (none selected outside the list).
    void ShowList(int AIndex);
    [[nodiscard]] const TAppList &WorkingCopy() const { return AppList; }

    void btnAddClick();
    void btnDeleteClick();
    void btnEditClick();
    void btnRenameClick();
    void UpBtnClick();
    void DownBtnClick();

    QListWidget *lbxStringList;
    QGroupBox *gbApplication;
    TNxButton *btnAdd;
    TNxButton *btnDelete;
    TNxButton *btnEdit;
    TNxButton *btnRename;
    QGroupBox *gbOrder;
    TNxButton *UpBtn;
    TNxButton *DownBtn;
    QLineEdit *edAppPath;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;

private:
    [[nodiscard]] QPoint inputPos(const QWidget *AButton) const;
    // The program file through the dialog service; empty when cancelled.
    [[nodiscard]] QString chooseApp(const QString &ADir, const QString &AFile) const;
    // The caption asked for; false when cancelled.
    bool askCaption(const QWidget *AButton, const QString &AFile, QString &ACaption) const;

    TSvgImageList *imlGlyphs;
    QString ProgPath;
    TAppList AppList;
};

bool ShowAppListDialog(QPoint APos, const QString &ATitle, const QString &AppPath, TAppList &AList);

// The list's items in a menu: a separator and "miApp00".. after the items the menu had when
// attached; a rebuild removes only those.
class TAppListMenu : public QObject
{
    Q_OBJECT
public:
    TAppListMenu(const TAppList &AList, std::function<void(const QString &AAppPath)> AOnClick, QObject *AParent = nullptr);
    void SetMenu(QMenu *AMenu);
    void UpdateMenu();

private:
    void removeItems();
    void addItems();
    const TAppList &m_list;
    std::function<void(const QString &)> m_onClick;
    QMenu *m_menu = nullptr;
    int m_menuSize = 0;
};

} // namespace kv
