/*
 * Runs a one-line text prompt on an editable combo box whose entries serve as the history. Execute
 * fills and sizes the dialog through Prepare, places it, runs it modally and writes the text back
 * only on mrOk. The entries come either from an ini section, read by LoadFromIni and saved by the
 * destructor, or from a caller's list that InputTextWithHistory copies in before the run and back
 * after OK. Either way they have to be in the combo before Execute, because Prepare picks the
 * combo's style by their count.
 */
#include "ui/dialogs/InpText.h"

#include "ui/dialogs/CharTableDlg.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/DialogRules.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/ListWidgetUtils.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace kv {

namespace {

// Shared by the popup's visible rows and the ini load and save, so a change reaches all three.
const int DropDownRows = 15;

} // namespace

// The glyph list is addressed by position: 0 is ok, 1 is cancel and 2 is doc-view, which the
// character table button takes below.
TInputTextDialog::TInputTextDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()), Descriptor(new QLabel(this)), TextFeld(new QComboBox(this)),
      CharTabBtn(new TNxButton(this)), OKBtn(new TNxButton(this)), CancelBtn(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(
          this, {QStringLiteral("ok"), QStringLiteral("cancel"), QStringLiteral("doc-view")}))
{
    setObjectName(QStringLiteral("TInputTextDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    Descriptor->setObjectName(QStringLiteral("Descriptor"));
    TextFeld->setObjectName(QStringLiteral("TextFeld"));
    CharTabBtn->setObjectName(QStringLiteral("CharTabBtn"));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    setWindowTitle(QStringLiteral("Edit text"));
    Descriptor->setProperty("kvNoTranslate", true);
    Descriptor->setBuddy(TextFeld);
    TextFeld->setEditable(true);
    // Qt adds nothing on Enter; a typed text joins the entries only in Execute, after OK.
    TextFeld->setInsertPolicy(QComboBox::NoInsert);
    TextFeld->setMaxVisibleItems(DropDownRows);
    TextFeld->setProperty("kvNoTranslate", true);
    SetComboStyle(TextFeld, csSimple);
    SetupImageButton(CharTabBtn, QStringLiteral("Character table"), imlGlyphs, 2, mrNone);
    SetupOkCancel(OKBtn, CancelBtn, imlGlyphs);

    const int m = ScaleByFormDpi(10, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    layout->addWidget(Descriptor);
    layout->addWidget(TextFeld);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(CharTabBtn);
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    defWidth = ScaleByFormDpi(400, this);
    resize(defWidth, sizeHint().height());
    connect(CharTabBtn, &QAbstractButton::clicked, this, &TInputTextDialog::ShowTable);
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("dialogs-svg"));
}

TInputTextDialog::~TInputTextDialog()
{
    // This also runs after Cancel, which leaves the entries as they were. The combo still exists
    // here, since Qt deletes child widgets only after this body. A failed save is ignored.
    if (!FIniName.isEmpty() && !FIniSection.isEmpty())
        (void)SaveComboHistory(FIniName, FIniSection, SectionErase::Yes, TextFeld, DropDownRows);
}

void TInputTextDialog::LoadFromIni(const QString &AIniName, const QString &AIniSection)
{
    // Stored before the check, so a call with an empty name also turns off the destructor's save.
    FIniName = AIniName;
    FIniSection = AIniSection;
    if (FIniName.isEmpty() || FIniSection.isEmpty())
        return;
    LoadComboHistory(FIniName, FIniSection, TextFeld, DropDownRows);
    SetComboStyle(TextFeld, TextFeld->count() > 0 ? csDropDown : csSimple);
}

void TInputTextDialog::Prepare(const QString &Titel, const QString &Desc, bool ShowTable,
                               const QString &AFontName, const QString &AText)
{
    if (!Titel.isEmpty())
        setWindowTitle(Titel);
    Descriptor->setText(Desc);
    CharTabBtn->setVisible(ShowTable);
    if (!AFontName.isEmpty()) {
        QFont font = TextFeld->font();
        font.setFamily(AFontName);
        TextFeld->setFont(font);
    }
    SetComboStyle(TextFeld, TextFeld->count() > 0 ? csDropDown : csSimple);
    if (TextFeld->completer())
        TextFeld->completer()->setCompletionMode(QCompleter::InlineCompletion);
    TextFeld->setEditText(AText);
    TextFeld->setToolTip(Desc);
    TextFeld->setFocus();
    // Measured after the font change, so a wide font counts. With margins of 10 on each side extra
    // is 20, and a 500 pixel text asks for 520.
    const int textWidth = TextFeld->fontMetrics().horizontalAdvance(AText);
    const QMargins margins = layout()->contentsMargins();
    const int extra = margins.left() + margins.right();
    resize(OneLineDialogWidth(defWidth, textWidth + extra, ScaleByFormDpi(20, this)), sizeHint().height());
}

void TInputTextDialog::ShowTable()
{
    const QChar c = ShowCharTable(GetTopRightPos(CharTabBtn), TextFeld->font().family());
    // The text stays on a null character. The focus returns either way, and end(false) drops the
    // selection so that further typing does not replace the text.
    if (c != QChar(0))
        TextFeld->setEditText(TextFeld->currentText() + c);
    TextFeld->setFocus();
    TextFeld->lineEdit()->end(false);
}

bool TInputTextDialog::Execute(QPoint APos, const QString &Titel, const QString &Desc, bool ShowTable,
                               const QString &AFontName, QString &AText)
{
    Prepare(Titel, Desc, ShowTable, AFontName, AText);
    SetFormPosition(this, APos, false);
    if (execModal() != mrOk)
        return false;
    AText = TextFeld->currentText();
    AddToComboHistory(TextFeld, AText);
    return true;
}

bool InputTextWithHistory(QPoint APos, const QString &ATitle, const QString &ADesc, bool AShowTable,
                          const QString &AFontName, QStringList *AHistory, bool ASorted, QString &AText)
{
    TInputTextDialog dialog;
    if (AHistory) {
        QStringList items = *AHistory;
        // Only the copy is sorted, so Cancel leaves the caller's order. On OK the combo's order
        // goes back: a list of b, A was offered as A, b and does not return to b, A.
        if (ASorted)
            items.sort(Qt::CaseInsensitive);
        dialog.TextFeld->clear();
        dialog.TextFeld->addItems(items);
    }
    const bool ok = dialog.Execute(APos, ATitle, ADesc, AShowTable, AFontName, AText);
    if (ok && AHistory) {
        AHistory->clear();
        for (int i = 0; i < dialog.TextFeld->count(); ++i)
            AHistory->append(dialog.TextFeld->itemText(i));
    }
    return ok;
}

bool InputText(QPoint APos, const QString &ATitle, const QString &ADesc, bool AShowTable, QString &AText)
{
    return InputTextWithHistory(APos, ATitle, ADesc, AShowTable, QString(), nullptr, false, AText);
}

} // namespace kv

#include "moc_InpText.cpp"
