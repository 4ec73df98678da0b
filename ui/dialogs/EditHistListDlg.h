#pragma once
// TEditHistListDialog edits a history list (servers, recipients, folders, commands): remove
// entries, edit one, move the selected ones up and down. The entries carry their objects along;
// those of removed entries are released only when the dialog ends with OK. EditHistoryList and
// DeleteHistoryEntries create, run and free it; callers below the toolkit ask through the
// dialog service (EntryDialog::HistoryList).
#include "foundation/run/DialogService.h"
#include "ui/dialogs/DialogRules.h"
#include "ui/widgets/ModalDialog.h"

class QGroupBox;
class QLabel;
class QListWidget;

namespace kv {

class TNxButton;
class TSvgImageList;

class TEditHistListDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TEditHistListDialog(QWidget *parent = nullptr);

    // True for OK: HList := the edited entries with their objects; AIndex := the current entry
    // with AEdit, else the new place of the preselected entry (-1 when it was removed). On Cancel
    // nothing changes.
    bool Execute(QPoint APos, const QString &Titel, const QString &Desc, TEntryList &HList, bool ADelete,
                 bool AEdit, int &AIndex);
    // Sets the dialog up as Execute does, without showing it.
    void Prepare(const QString &Titel, const QString &Desc, const TEntryList &HList, bool ADelete, bool AEdit,
                 int AIndex);
    // The list box's entries with their objects.
    [[nodiscard]] TEntryList Entries() const;

    void DeleteSelected();
    void EditCurrent();
    void MoveUp();
    void MoveDown();

    QLabel *lbDesc;
    QListWidget *lbxStringList;
    TNxButton *btnEdit;
    TNxButton *btnDelete;
    QGroupBox *gbxMove;
    TNxButton *UpBtn;
    TNxButton *DownBtn;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;
    TEntryList DelList;
    int ListWidth = 0;
    int MinWidth = 0;
    int MaxWidth = 0;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void exchange(int a, int b);
    [[nodiscard]] QList<int> selectedRows() const;
    void reselect(const QList<int> &rows, int current);

    QList<std::shared_ptr<void>> m_objects; // beside the list box's rows
    QString m_remembered;
    bool m_hasRemembered = false;
};

bool EditHistoryList(QPoint APos, const QString &ATitle, const QString &ADesc, TEntryList &AList,
                     bool ADelete, bool AEdit, int &AIndex);
bool DeleteHistoryEntries(QPoint APos, const QString &ATitle, const QString &ADesc, TEntryList &AList);

// A plain list as entries without objects, and back.
[[nodiscard]] TEntryList EntriesOf(const QStringList &texts);
[[nodiscard]] QStringList TextsOf(const TEntryList &entries);

} // namespace kv
