/*
 * Edits the settings by which files are compared: one of four compare modes, a time tolerance in
 * seconds and the one-hour winter/summer option. Prepare loads the values and hides what the task
 * does not offer, execModal runs the form, and Execute copies the controls back on OK. A mode is
 * simply the index of its radio button, so the captions, CompareModeOffered and CheckedMode all
 * depend on the same order. The two functions at the end run the dialog with and without the mode
 * group.
 */
#include "ui/dialogs/TimeCompareDlg.h"

#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/DialogRules.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kv {

TTimeCompareDialog::TTimeCompareDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      gbMode(new QGroupBox(this)),
      rbMode{new QRadioButton(gbMode), new QRadioButton(gbMode), new QRadioButton(gbMode), new QRadioButton(gbMode)},
      paTolerance(new QWidget(this)),
      laDiff(new QLabel(paTolerance)),
      seDiff(new QSpinBox(paTolerance)),
      cbDlSt(new QCheckBox(paTolerance)),
      paButtons(new QWidget(this)),
      OKBtn(new TNxButton(paButtons)),
      CancelBtn(new TNxButton(paButtons)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TTimeCompareDialog"));
    setWindowTitle(QStringLiteral("Settings for file comparison"));
    gbMode->setObjectName(QStringLiteral("gbMode"));
    gbMode->setTitle(QStringLiteral("Compare mode"));
    // The position in this array is the mode number handed back to the caller, so a caption can't
    // be moved without changing what stored modes mean.
    const char *const captions[4] = {"Backup only files with newer timestamps",
                                     "Backup all files with differing timestamps",
                                     "Backup all files with differing timestamps or differing sizes",
                                     "Backup all files with differing sizes, ignore timsteamps"};
    auto *modes = new QVBoxLayout(gbMode);
    // The buttons share gbMode as their parent, which makes them exclusive: checking one clears
    // the others.
    for (int i = 0; i < 4; ++i) {
        rbMode[i]->setObjectName(QStringLiteral("rbMode%1").arg(i));
        rbMode[i]->setText(QLatin1String(captions[i]));
        modes->addWidget(rbMode[i]);
    }
    paTolerance->setObjectName(QStringLiteral("paTolerance"));
    laDiff->setObjectName(QStringLiteral("laDiff"));
    laDiff->setText(QStringLiteral("Time comparison tolerance in s:"));
    laDiff->setBuddy(seDiff);
    seDiff->setObjectName(QStringLiteral("seDiff"));
    // The spin box clamps to this range, so a tolerance outside it that is passed to Prepare is
    // shown, and returned on OK, as the nearest limit.
    seDiff->setRange(MinTimeTolerance, MaxTimeTolerance);
    seDiff->setValue(2);
    cbDlSt->setObjectName(QStringLiteral("cbDlSt"));
    cbDlSt->setText(QStringLiteral("Ignore 1 hour winter/summer time difference"));
    paButtons->setObjectName(QStringLiteral("paButtons"));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    SetupImageButton(OKBtn, QStringLiteral("OK"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    OKBtn->setDefault(true);
    CancelBtn->SetCancel(true);

    const int m = ScaleByFormDpi(10, this);
    auto *tolerance = new QGridLayout(paTolerance);
    tolerance->setContentsMargins(m, m, m, 0);
    tolerance->addWidget(laDiff, 0, 0);
    tolerance->addWidget(seDiff, 0, 1);
    // The empty third column takes the spare width and keeps the spin box next to its label; the
    // check box below spans all three.
    tolerance->setColumnStretch(2, 1);
    tolerance->addWidget(cbDlSt, 1, 0, 1, 3);
    auto *buttons = new QHBoxLayout(paButtons);
    buttons->setContentsMargins(m, m, m, m);
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, 0);
    layout->setSpacing(0);
    // Lets the form shrink to its remaining contents when Prepare hides the mode group or single
    // buttons.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(gbMode);
    layout->addWidget(paTolerance);
    layout->addWidget(paButtons);
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("dialogs"));
}

void TTimeCompareDialog::Prepare(bool IsBackup, bool NoSzComp, int &AMode, int ADiff, bool ADlSt)
{
    seDiff->setValue(ADiff);
    cbDlSt->setChecked(ADlSt);
    gbMode->setVisible(IsBackup);
    // Written straight to the caller's variable, so the mode is 0 even when the dialog is
    // cancelled afterwards.
    if (!IsBackup)
        AMode = 0;
    // NoSzComp can take modes out of the choice. Their buttons are hidden but keep their index, so
    // the numbering of the others does not shift.
    for (int i = 0; i < 4; ++i)
        rbMode[i]->setVisible(CompareModeOffered(i, NoSzComp));
    // The requested mode goes through ShownCompareMode first, and its result is used as an index,
    // so it has to lie between 0 and 3.
    rbMode[ShownCompareMode(AMode)]->setChecked(true);
    // The visible controls may have changed, and Execute positions the form by its size right
    // after this.
    adjustSize();
}

int TTimeCompareDialog::CheckedMode() const
{
    // Starts at 1 because 0 is the answer both for the first button and for none checked. With
    // button 2 checked the loop returns 2.
    for (int i = 1; i < 4; ++i)
        if (rbMode[i]->isChecked())
            return i;
    return 0;
}

bool TTimeCompareDialog::Execute(QPoint APos, bool BottomPos, bool IsBackup, bool NoSzComp, int &AMode, int &ADiff,
                                 bool &ADlSt)
{
    Prepare(IsBackup, NoSzComp, AMode, ADiff, ADlSt);
    SetFormPosition(this, APos, BottomPos);
    // The tolerance and the one-hour option are written only below this test, so cancelling leaves
    // both unchanged.
    if (execModal() != mrOk)
        return false;
    ADiff = seDiff->value();
    ADlSt = cbDlSt->isChecked();
    AMode = CheckedMode();
    return true;
}

bool ShowTimeCompareDialog(QPoint APos, bool BottomPos, bool IsBackup, bool NoSzComp, int &AMode, int &ADiff,
                           bool &ADlSt)
{
    // The dialog lives on the stack for this one call; nothing is remembered between calls except
    // through the caller's variables.
    TTimeCompareDialog dialog;
    return dialog.Execute(APos, BottomPos, IsBackup, NoSzComp, AMode, ADiff, ADlSt);
}

bool ShowTimeToleranceDialog(QPoint APos, int &ADiff, bool &ADlSt)
{
    // The restore editor has no compare mode: a scratch value keeps the caller's untouched.
    int mode = 0;
    // The second false turns the mode group off, and Prepare then sets the scratch mode to 0.
    TTimeCompareDialog dialog;
    return dialog.Execute(APos, false, false, false, mode, ADiff, ADlSt);
}

} // namespace kv

#include "moc_TimeCompareDlg.cpp"
