/*
 * Asks the user for one or two lines of text and, if wanted, an on/off choice. Prepare fits the
 * controls to the arguments: an empty second description removes the second field, and tsNotVis
 * removes the check box. Execute prepares, places and runs the dialog and writes to the caller's
 * variables only after OK. InputSingleText is the short form for one field on a dialog that lives
 * for the call.
 */
#include "ui/dialogs/TextDlg.h"

#include "ui/dialogs/DialogParts.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace kv {

TTextEingabe::TTextEingabe(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      Rahmen(new QGroupBox(this)),
      Descriptor1(new QLabel(Rahmen)),
      TextFeld1(new QLineEdit(Rahmen)),
      Descriptor2(new QLabel(Rahmen)),
      Textfeld2(new QLineEdit(Rahmen)),
      Switch(new QCheckBox(this)),
      OKBtn(new TNxButton(this)),
      CancelBtn(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TTextEingabe"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    Rahmen->setObjectName(QStringLiteral("Rahmen"));
    Descriptor1->setObjectName(QStringLiteral("Descriptor1"));
    TextFeld1->setObjectName(QStringLiteral("TextFeld1"));
    Descriptor2->setObjectName(QStringLiteral("Descriptor2"));
    Textfeld2->setObjectName(QStringLiteral("Textfeld2"));
    Switch->setObjectName(QStringLiteral("Switch"));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    // The captions of these controls come from the caller through Prepare, so they are marked
    // before TranslateComponent runs.
    for (QWidget *w : {static_cast<QWidget *>(Descriptor1), static_cast<QWidget *>(Descriptor2),
                       static_cast<QWidget *>(Switch)})
        w->setProperty("kvNoTranslate", true);
    // The buddy lets a shortcut in the description put the focus into its field.
    Descriptor1->setBuddy(TextFeld1);
    Descriptor2->setBuddy(Textfeld2);
    SetupImageButton(OKBtn, QStringLiteral("OK"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    OKBtn->setDefault(true);
    CancelBtn->SetCancel(true);

    const int fieldWidth = ScaleByFormDpi(166, this);
    TextFeld1->setMinimumWidth(fieldWidth);
    Textfeld2->setMinimumWidth(fieldWidth);
    auto *fields = new QGridLayout(Rahmen);
    fields->addWidget(Descriptor1, 0, 0);
    fields->addWidget(TextFeld1, 1, 0);
    fields->addWidget(Descriptor2, 0, 1);
    fields->addWidget(Textfeld2, 1, 1);
    const int m = ScaleByFormDpi(10, this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(Switch);
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    // The form takes its size from the layout's hint, so it shrinks or grows when Prepare hides or
    // shows the second field and the user can't resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(Rahmen);
    layout->addLayout(buttons);
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("dialogs-svg"));
}

void TTextEingabe::Prepare(const QString &Titel, const QString &Desc1, const QString &Desc2, const QString &SwDesc,
                           const QString &AText, const QString &BText, TSwitchMode TSw)
{
    setWindowTitle(Titel);
    Switch->setVisible(TSw != tsNotVis);
    Switch->setChecked(TSw == tsOn);
    Switch->setText(SwDesc);
    // The second description alone decides whether there are two fields; a BText passed with an
    // empty Desc2 is not shown.
    const bool two = !Desc2.isEmpty();
    Descriptor2->setVisible(two);
    Textfeld2->setVisible(two);
    Descriptor1->setText(Desc1);
    Descriptor2->setText(Desc2);
    TextFeld1->setText(AText);
    TextFeld1->setToolTip(Desc1);
    // The preset text is selected, so typing replaces it at once.
    TextFeld1->selectAll();
    // Cleared for a single field, so no text of an earlier call stays in the hidden one.
    Textfeld2->setText(two ? BText : QString());
    Textfeld2->setToolTip(Desc2);
    // One field takes the frame's whole width.
    TextFeld1->setMinimumWidth(ScaleByFormDpi(two ? 166 : 340, this));
    TextFeld1->setFocus();
    // Applies the new size now, because Execute positions the form right after this.
    adjustSize();
}

bool TTextEingabe::Execute(QPoint APos, const QString &Titel, const QString &Desc1, const QString &Desc2,
                           const QString &SwDesc, QString &AText, QString &BText, TSwitchMode &TSw)
{
    Prepare(Titel, Desc1, Desc2, SwDesc, AText, BText, TSw);
    SetFormPosition(this, APos, false);
    // Any result but mrOk returns before the first assignment, which keeps the caller's three
    // variables as they were.
    if (execModal() != mrOk)
        return false;
    AText = TextFeld1->text();
    // The same test as in Prepare: without a second field BText is left alone instead of being
    // emptied.
    if (!Desc2.isEmpty())
        BText = Textfeld2->text();
    // tsNotVis stays as it is, so a caller can pass the same variable again and still get no check
    // box.
    if (TSw != tsNotVis)
        TSw = Switch->isChecked() ? tsOn : tsOff;
    return true;
}

bool InputSingleText(QPoint APos, const QString &ATitle, const QString &ADesc, QString &AText)
{
    TTextEingabe dialog;
    // Execute needs variables for the second text and the switch. The empty second description and
    // tsNotVis keep it from writing to either of them.
    QString unused;
    TSwitchMode mode = tsNotVis;
    return dialog.Execute(APos, ATitle, ADesc, QString(), QString(), AText, unused, mode);
}

} // namespace kv

#include "moc_TextDlg.cpp"
