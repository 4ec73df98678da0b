#pragma once
// TEditFileListDialog edits a list of file names: add files through an open dialog (as names
// relative to a base folder), replace one, remove one, move one up or down. EditFileList
// creates, runs and frees it.
#include "ui/dialogs/DialogRules.h"
#include "ui/widgets/ModalDialog.h"

#include "foundation/program/BuConsts.h"

class QFileDialog;
class QGroupBox;
class QLabel;
class QListWidget;

namespace kv {

class TNxButton;
class TSvgImageList;

enum TEditOption : std::uint8_t { eoAdd, eoDelete, eoEdit, eoOrder };
using TEditOptions = EnumSet<TEditOption>;

class TEditFileListDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TEditFileListDialog(QWidget *parent = nullptr);

    // True for OK: SList := the edited entries with their objects. On Cancel SList is unchanged.
    bool Execute(QPoint APos, const QString &Titel, const QString &Desc, const QString &Prompt,
                 const QString &Dir, const QString &Ext, TEntryList &SList, TEditOptions Options);
    void Prepare(const QString &Titel, const QString &Desc, const QString &Prompt, const QString &Dir,
                 const QString &Ext, const TEntryList &SList, TEditOptions Options);
    [[nodiscard]] TEntryList Entries() const;

    void AddFiles();
    void ReplaceCurrent();
    void DeleteCurrent();
    // Empties the list (objects are released only by OK).
    void DeleteAll();
    void MoveUp();
    void MoveDown();

    QLabel *lbDesc;
    QListWidget *lbxStringList;
    TNxButton *btnAdd;
    TNxButton *btnEdit;
    TNxButton *btnDelete;
    QGroupBox *gbxMove;
    TNxButton *UpBtn;
    TNxButton *DownBtn;
    TNxButton *BitBtn1;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    QFileDialog *OpenDialog;
    TSvgImageList *imlGlyphs;
    QString FPrompt;
    QString FPath;
    QString FExt;

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The files chosen in the open dialog; empty when it was cancelled.
    QStringList chooseFiles(const QString &title, bool multiple);
    void moveCurrent(int delta);

    QList<std::shared_ptr<void>> m_objects; // beside the list box's rows
};

bool EditFileList(QPoint APos, const QString &ATitle, const QString &ADesc, const QString &APrompt,
                  const QString &ADir, const QString &AExt, TEntryList &AList, TEditOptions AOptions);

} // namespace kv
