/*
 * Lets the user edit text in a multi-line memo and returns it as plain lines or as comma text.
 * Execute places the form, lets Prepare load the text and fit the width, runs the modal loop and
 * converts the memo back with ResultText. The same UseCommaText flag has to govern both
 * conversions, which Execute ensures by passing it to each. EditCommaText and EditMemoText differ
 * only in that flag.
 */
#include "ui/dialogs/MemoDlg.h"

#include "foundation/text/StringUtils.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextBlock>
#include <QVBoxLayout>

namespace kv {

TMemoDialog::TMemoDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      paTop(new QWidget(this)),
      Descriptor(new QLabel(paTop)),
      Memo(new QPlainTextEdit(this)),
      paBottom(new QWidget(this)),
      OKBtn(new TNxButton(paBottom)),
      CancelBtn(new TNxButton(paBottom)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TMemoDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    paTop->setObjectName(QStringLiteral("paTop"));
    Descriptor->setObjectName(QStringLiteral("Descriptor"));
    Memo->setObjectName(QStringLiteral("Memo"));
    paBottom->setObjectName(QStringLiteral("paBottom"));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    Descriptor->setProperty("kvNoTranslate", true);
    Descriptor->setBuddy(Memo);
    // A permanent scroll bar keeps the viewport width independent of the number of lines, which
    // Prepare relies on when it works out the form width.
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on to the buttons instead of inserting a tab character into the text.
    Memo->setTabChangesFocus(true);
    SetupImageButton(OKBtn, QStringLiteral("OK"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    OKBtn->setDefault(true);
    CancelBtn->SetCancel(true);

    const int m = ScaleByFormDpi(10, this);
    auto *top = new QVBoxLayout(paTop);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(Descriptor);
    auto *bottom = new QHBoxLayout(paBottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addStretch();
    bottom->addWidget(OKBtn);
    bottom->addWidget(CancelBtn);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    layout->addWidget(paTop);
    layout->addWidget(Memo, 1);
    layout->addWidget(paBottom);
    resize(ScaleByFormDpi(360, this), ScaleByFormDpi(300, this));
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("dialogs-svg"));
}

// Expects the form to be at its final position already, since pos() selects the screen that limits
// the width.
void TMemoDialog::Prepare(const QString &Titel, const QString &Desc, const QString &AText, bool UseCommaText)
{
    setWindowTitle(Titel);
    Descriptor->setText(Desc);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setPlainText(UseCommaText ? CommaTextToList(AText).join(u'\n') : AText);
    int widest = 0;
    for (QTextBlock block = Memo->document()->begin(); block.isValid(); block = block.next())
        widest = qMax(widest, Memo->fontMetrics().horizontalAdvance(block.text()));
    // Adds ten per cent of slack: a widest line of 500 pixels gives 550. An empty memo gives 0.
    const int w = widest * 110 / 100;
    Memo->setToolTip(Desc);
    Memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QTextCursor cursor = Memo->textCursor();
    // Puts the cursor at the end of the text. The document can be shorter than AText, and a
    // position past its end is invalid, hence the limit. For "a\r\nb" the length is 4, but the
    // line break counts as one character in the document, so the last valid position is 3.
    cursor.setPosition(qMin(int(AText.length()), Memo->document()->characterCount() - 1));
    Memo->setTextCursor(cursor);
    const QScreen *screen = QGuiApplication::screenAt(pos());
    // The position may lie outside every screen; if there is no primary screen either, the width
    // is left alone.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Adds what the form needs around the viewport, such as margins and scroll bar. With a form of
    // 360, a viewport of 320 and w = 550 the result is 590. On a screen 1920 wide the limit below
    // is 960, and longer lines wrap.
    const int wanted = w + width() - Memo->viewport()->width();
    if (screen && width() < wanted)
        resize(qMin(wanted, screen->availableGeometry().width() / 2), height());
    Memo->setFocus();
}

QString TMemoDialog::ResultText(bool UseCommaText) const
{
    QStringList lines = Memo->toPlainText().split(u'\n');
    if (UseCommaText)
        return ListToCommaText(lines);
    // The last line gets a line break too: "a\nb" becomes "a\nb\n", and an empty memo yields a
    // single line break.
    QString text;
    for (const QString &line : lines)
        text += line + QLatin1Char('\n');
    return text;
}

bool TMemoDialog::Execute(QPoint APos, const QString &Titel, const QString &Desc, QString &AText, bool UseCommaText)
{
    // Must precede Prepare, which looks up the screen from the form's position.
    SetFormPosition(this, APos, false);
    Prepare(Titel, Desc, AText, UseCommaText);
    if (execModal() != mrOk)
        return false;
    AText = ResultText(UseCommaText);
    return true;
}

bool EditCommaText(QPoint APos, const QString &ATitle, const QString &ADesc, QString &AText)
{
    TMemoDialog dialog;
    return dialog.Execute(APos, ATitle, ADesc, AText, true);
}

bool EditMemoText(QPoint APos, const QString &ATitle, const QString &ADesc, QString &AText)
{
    TMemoDialog dialog;
    return dialog.Execute(APos, ATitle, ADesc, AText, false);
}

} // namespace kv

#include "moc_MemoDlg.cpp"
