#pragma once
// TInputTextDialog: one line of text in a combo box that can offer a history, with an optional
// button that opens the character table. InputText and InputTextWithHistory create, run and free
// it; callers below the toolkit ask through the dialog service (EntryDialog::InputText).
#include "foundation/run/DialogService.h"
#include "ui/widgets/ModalDialog.h"

class QComboBox;
class QLabel;

namespace kv {

class TNxButton;
class TSvgImageList;

class TInputTextDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TInputTextDialog(QWidget *parent = nullptr);
    // Saves the history when a file and section were loaded.
    ~TInputTextDialog() override;

    // True for OK: AText := the combo's text, put first into its entries. On Cancel or Esc AText
    // stays.
    bool Execute(QPoint APos, const QString &Titel, const QString &Desc, bool ShowTable,
                 const QString &AFontName, QString &AText);
    // Sets the dialog up as Execute does, without showing it.
    void Prepare(const QString &Titel, const QString &Desc, bool ShowTable, const QString &AFontName,
                 const QString &AText);
    void LoadFromIni(const QString &AIniName, const QString &AIniSection);
    // The character table at the button; a chosen character goes to the end of the text.
    void ShowTable();

    QLabel *Descriptor;
    QComboBox *TextFeld;
    TNxButton *CharTabBtn;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;
    QString FIniName;
    QString FIniSection;
    int defWidth = 0;
};

// With History the combo offers its entries (sorted when Sorted); on OK History becomes the
// combo's entries, the new text first, at most 15.
bool InputTextWithHistory(QPoint APos, const QString &ATitle, const QString &ADesc, bool AShowTable,
                          const QString &AFontName, QStringList *AHistory, bool ASorted, QString &AText);
bool InputText(QPoint APos, const QString &ATitle, const QString &ADesc, bool AShowTable, QString &AText);

} // namespace kv
