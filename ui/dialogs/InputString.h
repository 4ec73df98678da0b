#pragma once
// TInputStringDialog: one line of text in a plain edit field, widened for a long text.
// InputSimpleText creates it, runs it and frees it; callers below the toolkit ask through the
// dialog service (EntryDialog::SimpleText).
#include "foundation/run/DialogService.h"
#include "ui/widgets/ModalDialog.h"

class QLabel;
class QLineEdit;

namespace kv {

class TNxButton;
class TSvgImageList;

class TInputStringDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TInputStringDialog(QWidget *parent = nullptr);

    // True for OK (AText := the field's text); on Cancel or Esc AText stays.
    bool Execute(QPoint APos, const QString &Titel, const QString &Desc, QString &AText);
    // Sets the dialog up as Execute does, without showing it.
    void Prepare(const QString &Titel, const QString &Desc, const QString &AText);

    QLabel *Descriptor;
    QLineEdit *TextFeld;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;
    int defWidth = 0;
};

bool InputSimpleText(QPoint APos, const QString &Titel, const QString &Desc, QString &AText);

} // namespace kv
