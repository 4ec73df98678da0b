#pragma once
// TMemoDialog: several lines of text in a memo, or a comma-separated list edited one item per
// line. EditMemoText and EditCommaText create, run and free it.
#include "foundation/run/DialogService.h"
#include "ui/widgets/ModalDialog.h"

class QLabel;
class QPlainTextEdit;

namespace kv {

class TNxButton;
class TSvgImageList;

class TMemoDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TMemoDialog(QWidget *parent = nullptr);

    // True for OK: AText := the lines as comma text (UseCommaText) or each line followed by a
    // line break. On Cancel or Esc AText stays.
    bool Execute(QPoint APos, const QString &Titel, const QString &Desc, QString &AText, bool UseCommaText);
    void Prepare(const QString &Titel, const QString &Desc, const QString &AText, bool UseCommaText);
    // The text that OK returns for the memo's current lines.
    [[nodiscard]] QString ResultText(bool UseCommaText) const;

    QWidget *paTop;
    QLabel *Descriptor;
    QPlainTextEdit *Memo;
    QWidget *paBottom;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;
};

bool EditCommaText(QPoint APos, const QString &ATitle, const QString &ADesc, QString &AText);
bool EditMemoText(QPoint APos, const QString &ATitle, const QString &ADesc, QString &AText);

} // namespace kv
