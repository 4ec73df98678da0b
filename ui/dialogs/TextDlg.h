#pragma once
// TTextEingabe: one or two edit fields in a frame and an optional check box. InputSingleText
// runs it with one field and no check box.
#include "foundation/run/DialogService.h"
#include "ui/widgets/ModalDialog.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace kv {

class TNxButton;
class TSvgImageList;

enum TSwitchMode { tsNotVis, tsOff, tsOn };

class TTextEingabe : public TModalDialog
{
    Q_OBJECT
public:
    explicit TTextEingabe(QWidget *parent = nullptr);

    // True for OK: AText := first field, BText := second field when Desc2 is not empty, TSw :=
    // tsOn or tsOff by the box unless it is tsNotVis. On Cancel or Esc nothing changes.
    bool Execute(QPoint APos, const QString &Titel, const QString &Desc1, const QString &Desc2, const QString &SwDesc,
                 QString &AText, QString &BText, TSwitchMode &TSw);
    void Prepare(const QString &Titel, const QString &Desc1, const QString &Desc2, const QString &SwDesc,
                 const QString &AText, const QString &BText, TSwitchMode TSw);

    QGroupBox *Rahmen;
    QLabel *Descriptor1;
    QLineEdit *TextFeld1;
    QLabel *Descriptor2;
    QLineEdit *Textfeld2;
    QCheckBox *Switch;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;
};

bool InputSingleText(QPoint APos, const QString &ATitle, const QString &ADesc, QString &AText);

} // namespace kv
