#pragma once
// TSelectProfileDialog: picks one of several mail-client profiles ("Multiple profiles found").
// The list and its rules are TProfileList (model/MailProfiles).
#include "taskeditor/model/MailProfiles.h"
#include "ui/widgets/ModalDialog.h"

#include <QPoint>

class QLabel;
class QListWidget;

namespace kv {

class TNxButton;
class TSvgImageList;

class TSelectProfileDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TSelectProfileDialog(QWidget *parent = nullptr);

    // Fills the list from ProfList and preselects AProfile (its default when empty, which
    // AProfile then holds even after Cancel). True on OK with AProfile the chosen list name.
    bool Execute(QPoint APos, TProfileList &ProfList, QString &AProfile);

    QLabel *laSelect;
    QListWidget *lbProfiles;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;

protected:
    void showEvent(QShowEvent *event) override;
};

} // namespace kv
