#pragma once
// TFilterDialog edits one TTextFilter: its mode (all, all matching, all not matching), its text
// as wildcard masks or a regular expression, and for masks the AND/OR evaluation. The text field
// keeps a history in the ini file set by SetFilterDialogIni. A text that the filter refuses keeps
// the dialog open with the reason. EditTextFilterAt creates, runs and frees it; callers below the
// toolkit ask through the dialog service (EntryDialog::TextFilter).
#include "foundation/run/DialogService.h"
#include "ui/widgets/ModalDialog.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QRadioButton;

namespace kv {

class TNxButton;
class TSvgImageList;
class TTextFilter;

class TFilterDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TFilterDialog(QWidget *parent = nullptr);
    // Saves the history when a file and section were loaded.
    ~TFilterDialog() override;

    // True for OK; the filter was changed in place.
    bool Execute(QPoint APos, const QString &Titel, const QString &Desc, bool ShowRegular, bool ShowListBtn,
                 TTextFilter &AFilter);
    // Sets the dialog up as Execute does, without showing it.
    void Prepare(const QString &Titel, const QString &Desc, bool ShowRegular, bool ShowListBtn, TTextFilter &AFilter);
    void LoadFromIni(const QString &IniName, const QString &IniSection);

    // The enable rules of the mode buttons (also run when shown).
    void UpdateControls();
    // Closing with OK writes the controls into the filter; false (and the error box) when the
    // filter refuses the text.
    bool ApplyToFilter();
    // The error text that a refused filter text shows.
    [[nodiscard]] static QString InvalidFilterText(bool regular);

    QGroupBox *gbFilter;
    QRadioButton *NoMaskBtn;
    QRadioButton *IncMaskBtn;
    QRadioButton *ExcMaskBtn;
    QLabel *lbMask;
    QComboBox *cbFilter;
    QGroupBox *rgEval;
    QRadioButton *rbOr;
    QRadioButton *rbAnd;
    TNxButton *btnEditMask;
    QCheckBox *RegExpCB;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;

    void done(int r) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void regExpClicked();
    void evalClicked();
    void editMasks();

    TTextFilter *FFilter = nullptr;
    QString FIniName;
    QString FSection;
};

// The history file and section of every filter dialog created afterwards.
void SetFilterDialogIni(const QString &AIniName, const QString &ASection);
bool EditTextFilterAt(QPoint APos, const QString &ATitle, const QString &ADesc, bool AShowRegular, bool AShowListBtn,
                      TTextFilter &AFilter);
bool EditTextFilter(const QString &ATitle, const QString &ADesc, bool AShowRegular, bool AShowListBtn,
                    TTextFilter &AFilter);

} // namespace kv
