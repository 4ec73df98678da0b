#pragma once
// TErrorActionDialog ("Subsequent action"): for which failures of a run the subsequent action
// (standby, shutdown and so on) is not carried out; one box per bit of the mask (SchedDlgRules).
#include "foundation/run/DialogService.h"
#include "ui/widgets/ModalDialog.h"

class QCheckBox;
class QGroupBox;

namespace kv {

class TNxButton;
class TSvgImageList;

class TErrorActionDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TErrorActionDialog(QWidget *parent = nullptr);

    void Prepare(const QString &SubAction, int CheckMask);
    // True on OK with CheckMask the sum of the ticked boxes' bits.
    bool Execute(QPoint APos, const QString &SubAction, int &CheckMask);
    [[nodiscard]] int Mask() const;

    QGroupBox *gbSettings;
    QCheckBox *cbErr[5];  // cbErr1, cbErr2, cbErr4, cbErr8, cbErr16
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;

protected:
    void showEvent(QShowEvent *event) override;
};

bool ShowErrorActionDialog(QPoint APos, const QString &SubAction, int &CheckMask);

} // namespace kv
