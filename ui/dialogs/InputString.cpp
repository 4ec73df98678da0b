/*
 * Asks for one line of text in an edit field that keeps no history. InputSimpleText builds a
 * dialog for the single call; Execute loads the text through Prepare, places the window and runs
 * it modally. The caller's string is passed to Prepare as const and written only after mrOk, so
 * any other result leaves it alone.
 */
#include "ui/dialogs/InputString.h"

#include "foundation/text/GnuGetText.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/DialogRules.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace kv {

TInputStringDialog::TInputStringDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      Descriptor(new QLabel(this)),
      TextFeld(new QLineEdit(this)),
      OKBtn(new TNxButton(this)),
      CancelBtn(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TInputStringDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    Descriptor->setObjectName(QStringLiteral("Descriptor"));
    TextFeld->setObjectName(QStringLiteral("TextFeld"));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    setWindowTitle(QStringLiteral("Edit text"));
    // The label shows the caller's text; it is marked before TranslateComponent runs below.
    Descriptor->setProperty("kvNoTranslate", true);
    Descriptor->setBuddy(TextFeld);
    SetupImageButton(OKBtn, QStringLiteral("OK"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    // Enter in the edit field presses the default button, so typing and Enter is enough.
    OKBtn->setDefault(true);
    CancelBtn->SetCancel(true);

    const int m = ScaleByFormDpi(10, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    layout->addWidget(Descriptor);
    layout->addWidget(TextFeld);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    // Kept as the base width from which Prepare works out the width for each text.
    defWidth = ScaleByFormDpi(360, this);
    resize(defWidth, sizeHint().height());
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("dialogs-svg"));
}

void TInputStringDialog::Prepare(const QString &Titel, const QString &Desc, const QString &AText)
{
    if (!Titel.isEmpty())
        setWindowTitle(Titel);
    Descriptor->setText(Desc);
    TextFeld->setText(AText);
    TextFeld->setToolTip(Desc);
    TextFeld->setFocus();
    // Only the width follows the text. With margins of 10 on each side a 700 pixel text asks for
    // 720; the height stays.
    const int textWidth = TextFeld->fontMetrics().horizontalAdvance(AText);
    const QMargins margins = layout()->contentsMargins();
    const int extra = margins.left() + margins.right();
    resize(OneLineDialogWidth(defWidth, textWidth + extra, ScaleByFormDpi(20, this)), height());
}

bool TInputStringDialog::Execute(QPoint APos, const QString &Titel, const QString &Desc, QString &AText)
{
    Prepare(Titel, Desc, AText);
    SetFormPosition(this, APos, false);
    if (execModal() != mrOk)
        return false;
    // An emptied field confirmed with OK gives true and an empty AText, so only the return value
    // tells it from Cancel.
    AText = TextFeld->text();
    return true;
}

bool InputSimpleText(QPoint APos, const QString &Titel, const QString &Desc, QString &AText)
{
    TInputStringDialog dialog;
    return dialog.Execute(APos, Titel, Desc, AText);
}

} // namespace kv

#include "moc_InputString.cpp"
