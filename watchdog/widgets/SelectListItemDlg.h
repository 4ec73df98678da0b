#pragma once
// TSelectListItemDialog: one entry of a list, chosen with OK.
#include "ui/widgets/ModalDialog.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace kv {

class TSelectListItemDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TSelectListItemDialog(QWidget *parent = nullptr);

    // Places the dialog at APos with a copy of SList, the first entry selected (ACols unused).
    void Prepare(QPoint APos, const QString &Titel, const QString &Desc, const QStringList &SList);
    // Prepare, then modal: the selected position after OK (-1 for an empty list), else -1.
    int Execute(QPoint APos, const QString &Titel, const QString &Desc, const QStringList &SList, int ACols = 1);
    // The selected position (-1 for an empty list).
    [[nodiscard]] int Selected() const;

    QLabel *lbDesc;
    QListWidget *lbxStringList;
    QPushButton *OKBtn;
    QPushButton *CancelBtn;

protected:
    void showEvent(QShowEvent *event) override;
};

} // namespace kv
