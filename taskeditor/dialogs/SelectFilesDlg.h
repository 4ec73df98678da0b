#pragma once
// TSelectFilesDialog "Files to be backed up": the files of one folder on the left, the names
// picked on the right, and whether they are the only files backed up or the only ones left out.
// What the picked names become as a filter is the model's (model/PickedFiles).
#include "ui/widgets/ModalDialog.h"

#include <QStringList>

class QCheckBox;
class QLabel;
class QListWidget;

namespace kv {

class TNxButton;
class TTextFilter;

class TSelectFilesDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TSelectFilesDialog(QWidget *AParent = nullptr);

    // Shows the files of ADir and the names AFilter picks.
    void Prepare(const QString &ADir, const TTextFilter &AFilter);
    // "Add selected files" and "Remove selected files".
    void AddSelected();
    void RemoveSelected();
    // The picked names and the mode into AFilter (what OK does).
    void WriteFilter(TTextFilter &AFilter) const;
    // At APos (negative: centred on the main form), kept on its monitor. True for OK, with
    // AFilter changed.
    bool Execute(QPoint APos, const QString &ADir, TTextFilter &AFilter);

    QLabel *laDir;
    QListWidget *FileListBox;
    QListWidget *lbFiles;
    QCheckBox *cbExclude;
    TNxButton *AddBtn;
    TNxButton *RemBtn;
    TNxButton *OkBtn;
    TNxButton *CancelBtn;
};

bool ShowSelectFilesDialog(QPoint APos, const QString &ADir, TTextFilter &AFilter);

} // namespace kv
