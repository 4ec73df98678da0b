#pragma once
// TShowFilesDialog: the files and folders below a folder in a detail view, browsed down by
// double-click and up to (never above) the folder it started at.
#include "ui/widgets/ModalDialog.h"

class QFileSystemModel;
class QLabel;
class QTreeView;

namespace kv {

class TNxButton;
class TSvgImageList;

class TShowFilesDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TShowFilesDialog(QWidget *parent = nullptr);

    // Caption ATitle ("Show files" when empty), starting at Dir.
    void Prepare(const QString &ATitle, const QString &Dir);
    // Opens the folder Dir (used by double-click and "One directory up").
    void OpenDir(const QString &Dir);
    [[nodiscard]] QString CurrentDir() const { return m_current; }

    QLabel *paDir;
    QTreeView *ShellListView;
    TNxButton *btnUp;
    TNxButton *CloseBtn;
    TSvgImageList *imlGlyphs;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setColumnWidths(int nameChars);

    QFileSystemModel *m_model;
    QString m_root;
    QString m_current;
};

// Shows the dialog on Dir; a missing Dir shows only "Directory not found:\r\n%s!".
void ShowFilesDialog(const QString &ATitle, const QString &Dir);

} // namespace kv
