#pragma once
// TTimeCompareDialog ("Settings for file comparison"): how a backup decides that a file changed
// (compare mode), the time-stamp tolerance in seconds and whether a shift of exactly one hour is
// ignored. Restore tasks use it without the compare mode. The Show routines create, run and free
// it; the mode rules are plain functions in DialogRules.
#include "foundation/run/DialogService.h"
#include "ui/widgets/ModalDialog.h"

#include <QPoint>

class QCheckBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class QSpinBox;

namespace kv {

class TNxButton;
class TSvgImageList;

class TTimeCompareDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TTimeCompareDialog(QWidget *parent = nullptr);

    // Fills the controls; without IsBackup the compare mode is hidden and AMode becomes 0.
    void Prepare(bool IsBackup, bool NoSzComp, int &AMode, int ADiff, bool ADlSt);
    // True on OK with the three values set; otherwise they stay (AMode is 0 without IsBackup).
    bool Execute(QPoint APos, bool BottomPos, bool IsBackup, bool NoSzComp, int &AMode, int &ADiff, bool &ADlSt);
    // The mode of the checked button.
    [[nodiscard]] int CheckedMode() const;

    QGroupBox *gbMode;
    QRadioButton *rbMode[4];
    QWidget *paTolerance;
    QLabel *laDiff;
    QSpinBox *seDiff;
    QCheckBox *cbDlSt;
    QWidget *paButtons;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;
};

bool ShowTimeCompareDialog(QPoint APos, bool BottomPos, bool IsBackup, bool NoSzComp, int &AMode, int &ADiff,
                           bool &ADlSt);
// The dialog without the compare mode, placed at APos.
bool ShowTimeToleranceDialog(QPoint APos, int &ADiff, bool &ADlSt);

} // namespace kv
