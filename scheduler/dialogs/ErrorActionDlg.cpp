/*
 * Asks for which errors of a run the subsequent action is to be skipped, and exchanges the answer
 * as a bit mask. Execute sets the boxes from the mask, places the window, runs it and writes the
 * new mask back only after OK. The five boxes and ErrorActionBits share one index, which ties each
 * caption to its bit.
 */
#include "scheduler/dialogs/ErrorActionDlg.h"

#include "foundation/text/ExtSysUtils.h"
#include "scheduler/dialogs/SchedDlgRules.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"
#include "ui/dialogs/DialogParts.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kv {

TErrorActionDialog::TErrorActionDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      gbSettings(new QGroupBox(this)),
      OKBtn(new TNxButton(this)),
      CancelBtn(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TErrorActionDialog"));
    setWindowTitle(QStringLiteral("Subsequent action"));
    gbSettings->setObjectName(QStringLiteral("gbSettings"));
    // The order must match ErrorActionBits, since box i is given the bit at index i; a swapped
    // caption would silently change the meaning of stored masks.
    const char *const captions[5] = {"Task file not found", "Destination not accessible", "Source directory not found",
                                     "Invalid task configuration", "Other errors during backup"};
    auto *boxes = new QVBoxLayout(gbSettings);
    for (int i = 0; i < 5; ++i) {
        cbErr[i] = new QCheckBox(QLatin1String(captions[i]), gbSettings);
        cbErr[i]->setObjectName(QStringLiteral("cbErr%1").arg(ErrorActionBits[i]));
        boxes->addWidget(cbErr[i]);
    }
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    SetupImageButton(OKBtn, QStringLiteral("OK"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    OKBtn->setDefault(true);
    CancelBtn->SetCancel(true);
    const int m = ScaleByFormDpi(10, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(gbSettings);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("sched"));
}

// Bits without a box are ignored here, so they are missing from the mask after OK.
void TErrorActionDialog::Prepare(const QString &SubAction, int CheckMask)
{
    gbSettings->setTitle(SafeFormat(QStringLiteral("No %s on these errors"), {SubAction}));
    for (int i = 0; i < 5; ++i)
        cbErr[i]->setChecked((CheckMask & ErrorActionBits[i]) != 0);
    adjustSize();
}

// Adding works like a bitwise or because the bits differ: the first and third boxes give 1 + 4 =
// 5.
int TErrorActionDialog::Mask() const
{
    int mask = 0;
    for (int i = 0; i < 5; ++i)
        if (cbErr[i]->isChecked())
            mask += ErrorActionBits[i];
    return mask;
}

void TErrorActionDialog::showEvent(QShowEvent *event)
{
    TModalDialog::showEvent(event);
    // Runs when the window is shown, after Execute has placed it at the caller's point.
    KeepFormOnScreen(this);
}

bool TErrorActionDialog::Execute(QPoint APos, const QString &SubAction, int &CheckMask)
{
    // Fills in the title and fits the size first, so the window is positioned with its final
    // dimensions.
    Prepare(SubAction, CheckMask);
    SetFormPosition(this, APos, false);
    if (execModal() != mrOk)
        return false;
    CheckMask = Mask();
    return true;
}

bool ShowErrorActionDialog(QPoint APos, const QString &SubAction, int &CheckMask)
{
    TErrorActionDialog dialog;
    return dialog.Execute(APos, SubAction, CheckMask);
}

} // namespace kv

#include "moc_ErrorActionDlg.cpp"
