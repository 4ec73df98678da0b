/*
 * Shows messages in three kinds of window: a box sized to its text with up to three buttons, a
 * scrolling text window, and a QMessageBox for standard requests. Each is created on the stack of
 * the function that shows it and serves one call. In the two dialog classes the constructor builds
 * the widgets, and Execute then calls Prepare, places the window and shows it; the message box
 * needs this order because Prepare computes its size. With a delay the windows close by
 * themselves, the message box through its Timer and the other two through a loop that pumps events
 * and sleeps.
 */
#include "ui/widgets/ShowMessageDlg.h"

#include "foundation/text/GnuGetText.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/ImageLoader.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace kv {
namespace {

// Used both for the texts looked up while a dialog is prepared and for TranslateComponent in the
// constructors, so that both draw on one text domain.
constexpr const char *DialogDomain = "dialogs-svg";

// Designed geometry at 96 dpi.
constexpr int InfoLeft = 64;
constexpr int InfoTop = 16;
constexpr int ButtonWidth = 96;
constexpr int ButtonHeight = 34;
// Space between two buttons; layoutBox also adds it to the height reserved for the button row.
constexpr int ButtonGap = 6;
constexpr int EdgeMargin = 10;

QString dialogText(const char *text)
{
    return DGetText(DialogDomain, text);
}

// Message texts are written with CR LF or LF between lines; measured with CR LF, shown with LF.
QString crlfText(const QString &text)
{
    // Reduces to LF first, because turning LF into CR LF directly would give CR CR LF where a CR
    // is already there. A text with one CR LF and one LF ends up with two CR LF.
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

// Handles waiting events for up to the given time and then sleeps for that time, so a call lasts
// at least milliseconds. The windows do not react during the sleep, so callers wait in short
// slices of 100.
void sleepPumping(int milliseconds)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, milliseconds);
    QThread::msleep(milliseconds);
}

} // namespace

TShowMsgDialog::TShowMsgDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      imgIcon(new QLabel(this)),
      stInfo(new QLabel(this)),
      btClose(new TNxButton(this)),
      btCenter(new TNxButton(this)),
      btLeft(new TNxButton(this)),
      imlGlyphs(new TSvgImageList(this, QSize(24, 24))),
      imlIcons(new TSvgImageList(this, QSize(32, 32)))
{
    setObjectName(QStringLiteral("TShowMsgDialog"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    stInfo->setObjectName(QStringLiteral("stInfo"));
    stInfo->setFocusPolicy(Qt::StrongFocus);
    stInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    stInfo->setProperty("kvNoTranslate", true);
    btClose->setObjectName(QStringLiteral("btClose"));
    btCenter->setObjectName(QStringLiteral("btCenter"));
    btLeft->setObjectName(QStringLiteral("btLeft"));
    // Prepare picks button glyphs by position in this list: 0 close, 1 cancel, 2 ok, 3 error, 4
    // arrow-rev-green.
    AddDesignedIcons(*imlGlyphs, {QStringLiteral("close"), QStringLiteral("cancel"), QStringLiteral("ok"),
                                  QStringLiteral("error"), QStringLiteral("arrow-rev-green")});
    // The order of these calls gives the icon numbers in Prepare: 0 warning, 1 error, 2 info-blue,
    // 3 query-green.
    imlIcons->add(QStringLiteral("warning"), DesignedIcon(QStringLiteral("warning")));
    imlIcons->add(QStringLiteral("error"), DesignedIcon(QStringLiteral("error-red")));
    imlIcons->add(QStringLiteral("info-blue"), DesignedIcon(QStringLiteral("info-blue")));
    imlIcons->add(QStringLiteral("query-green"), DesignedIcon(QStringLiteral("query-green")));
    LoadSvgIcons(QStringLiteral("dialogs"), {imlGlyphs, imlIcons});
    imlGlyphs->scale(96, PixelsPerInch(this));
    imlIcons->scale(96, PixelsPerInch(this));
    // No layout manager handles these buttons; layoutBox reads the sizes set here to compute the
    // box and to place them.
    for (TNxButton *button : {btClose, btCenter, btLeft}) {
        button->SetImages(imlGlyphs);
        button->SetLayout(blGlyphLeft);
        button->resize(ScaleByFormDpi(ButtonWidth, this), ScaleByFormDpi(ButtonHeight, this));
    }
    Timer.setSingleShot(true);
    connect(&Timer, &QTimer::timeout, this, [this] { endModal(mrCancel); });
    connectModalButtons();
    TranslateComponent(this, QLatin1String(DialogDomain));
}

// Sets the box up for one message and ends with layoutBox, which reads what is set here: FCaption,
// FDlgType and which buttons are shown. The buttons fill up from the right: btClose serves all
// types but mdtCustom, btCenter the questions, and btLeft only mdtConfirmYesNo.
void TShowMsgDialog::Prepare(const QString &AHint, int Delay, TMsgDialogType DlgType, TMsgDlgBtn DefaultButton)
{
    // Undoes an earlier Prepare, since setButton touches only the buttons a type uses and
    // mdtCustom leaves btClose hidden.
    btLeft->hide();
    btCenter->hide();
    btClose->show();
    btClose->SetCancel(true);
    btClose->setDefault(false);
    btClose->SetModalResult(mrCancel);
    btCenter->setDefault(false);
    btLeft->setDefault(false);
    btClose->SetCancel(true);

    const auto setButton = [](TNxButton *button, const QString &caption, int glyph, TModalResult result,
                              bool isDefault) {
        button->setText(caption);
        button->SetImageIndex(glyph);
        button->SetModalResult(result);
        button->setDefault(isDefault);
        button->show();
    };
    int icon = -1;
    QString standardCaption;
    switch (DlgType) {
    case mdtInformation:
    case mdtWarning:
    case mdtError:
        icon = DlgType == mdtInformation ? 2 : DlgType == mdtWarning ? 0 : 1;
        standardCaption = DlgType == mdtInformation ? QLatin1String(N_("Information"))
                          : DlgType == mdtWarning   ? QLatin1String(N_("Warning"))
                                                    : QLatin1String(N_("Error"));
        setButton(btClose, dialogText(N_("&Close")), 0, mrCancel, true);
        break;
    case mdtConfirm:
        icon = 3;
        standardCaption = QLatin1String(N_("Confirm"));
        // A DefaultButton that the type does not offer marks neither button as default, for
        // example mbCancel with mdtConfirm.
        setButton(btCenter, dialogText(N_("&Yes")), 2, mrYes, DefaultButton == mbYes);
        setButton(btClose, dialogText(N_("&No")), 3, mrNo, DefaultButton == mbNo);
        break;
    case mdtConfirmError:
    case mdtConfirmRetry:
        icon = 1;
        standardCaption = QLatin1String(N_("Error"));
        // Yes answers mrOk here and not mrYes as in the other questions, so a caller using
        // mdtConfirmError has to test for mrOk.
        if (DlgType == mdtConfirmError)
            setButton(btCenter, dialogText(N_("&Yes")), 2, mrOk, DefaultButton == mbYes);
        else
            setButton(btCenter, dialogText(N_("&Retry")), 4, mrRetry, DefaultButton == mbRetry);
        setButton(btClose, dialogText(N_("Cancel")), 1, mrCancel, DefaultButton == mbCancel);
        break;
    case mdtConfirmCancel:
        icon = 3;
        standardCaption = QLatin1String(N_("Confirm"));
        setButton(btCenter, dialogText(N_("&Yes")), 2, mrYes, DefaultButton == mbYes);
        setButton(btClose, dialogText(N_("Cancel")), 1, mrCancel, DefaultButton == mbCancel);
        break;
    case mdtConfirmYesNo:
        icon = 3;
        standardCaption = QLatin1String(N_("Confirm"));
        setButton(btLeft, dialogText(N_("&Yes")), 2, mrYes, DefaultButton == mbYes);
        setButton(btCenter, dialogText(N_("&No")), 3, mrNo, DefaultButton == mbNo);
        setButton(btClose, dialogText(N_("Cancel")), 1, mrCancel, DefaultButton == mbCancel);
        break;
    case mdtCustom:
        // With no button to click, the box relies on its timer, which is why RunTimer below is set
        // for this type whatever the Delay.
        btClose->hide();
        break;
    }
    imgIcon->setVisible(DlgType != mdtCustom);
    if (icon >= 0)
        imgIcon->setPixmap(imlIcons->pixmap(icon, devicePixelRatioF()));

    QString title;
    QString message;
    SplitMessageText(AHint, title, message);
    RunTimer = DlgType == mdtCustom || Delay > 0;
    // A title inside AHint wins. Otherwise the type's standard caption is translated here, as the
    // switch stored its untranslated key; mdtCustom has none, so its title may stay empty.
    setWindowTitle(title.isEmpty() && !standardCaption.isEmpty() ? dialogText(standardCaption.toUtf8().constData()) : title);
    // Delay counts seconds. For mdtCustom with Delay 0 the time grows with the text: 50 characters
    // give 50 * 120 + 2000 = 8000 ms.
    if (RunTimer)
        Timer.setInterval(Delay != 0 ? Delay * 1000 : int(message.size()) * 120 + 2000);
    FCaption = message;
    FDlgType = DlgType;
    layoutBox();
}

TModalResult TShowMsgDialog::Execute(QPoint APos, const QString &AHint, int Delay, TMsgDialogType DlgType,
                                     TMsgDlgBtn DefaultButton, TDefaultMonitor AMonitor)
{
    Q_UNUSED(AMonitor);
    // An empty text shows no box, and mrNone tells the caller that nothing was asked.
    if (AHint.isEmpty())
        return mrNone;
    Prepare(AHint, Delay, DlgType, DefaultButton);
    SetFormPosition(this, APos, false);
    const TModalResult result = execModal();
    // A button or key may have ended the dialog before the time was up; a timer left running would
    // call endModal after the dialog has closed.
    Timer.stop();
    return result;
}

void TShowMsgDialog::layoutBox()
{
    const int top = ScaleByFormDpi(InfoTop, this);
    const int left = ScaleByFormDpi(InfoLeft, this);
    const int gap = ScaleByFormDpi(ButtonGap, this);
    const int margin = ScaleByFormDpi(EdgeMargin, this);
    // Has to come before minHeight, which reads the icon's height back.
    imgIcon->setGeometry(ScaleByFormDpi(14, this), top, imlIcons->width() + 4, imlIcons->height() + 4);

    // The hidden btCenter counts too, which gives a one-button box a minimum width. Gaps and
    // margin are left out because 2 * top + infoLeft covers them: at 96 dpi three buttons need 3 *
    // 96 + 2 * 6 + 10 = 310 of 2 * 16 + 64 + 288 = 384.
    int buttonRow = btCenter->width() + btClose->width();
    if (FDlgType == mdtConfirmYesNo)
        buttonRow += btLeft->width();
    const int minHeight = FDlgType == mdtCustom ? top : imgIcon->height();
    // Measured as GetTextSize does, with Qt's line spacing as the height of a line so that the
    // label's lines fit exactly.
    const QString text = crlfText(FCaption);
    const QPoint textSize(GetTextSize(text, stInfo->font()).x() + 2,
                          CountTextLines(text) * QFontMetrics(stInfo->font()).lineSpacing());
    const int textHeight = textSize.y();
    const int infoLeft = FDlgType == mdtCustom ? top : left;
    // For example, at 96 dpi a mdtConfirm text measured 300 wide gives 2 * 16 + 64 + max(300, 192)
    // = 396. If it is lower than the icon, infoHeight is 36 and clientHeight 2 * 16 + 36 + 34 + 6
    // = 108.
    const int clientWidth = 2 * top + infoLeft + qMax(textSize.x(), buttonRow);
    const int infoHeight = qMax(textHeight, minHeight);
    const int buttonsHeight = FDlgType == mdtCustom ? 0 : btClose->height() + gap;
    const int clientHeight = 2 * top + infoHeight + buttonsHeight;

    stInfo->setText(QString(FCaption).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    stInfo->setGeometry(infoLeft, top, clientWidth - infoLeft - top, infoHeight);
    setFixedSize(clientWidth, clientHeight);

    // The buttons go from right to left. In a box of 396 by 108, btClose lands at x = 396 - 10 -
    // 96 = 290 and btCenter at 290 - 6 - 96 = 188, both at y = 108 - 10 - 34 + 3 = 67.
    int x = clientWidth - margin;
    const int y = clientHeight - margin - btClose->height() + gap / 2;
    for (TNxButton *button : {btClose, btCenter, btLeft}) {
        // Asks isHidden and not isVisible, because the dialog is not on screen yet during Prepare:
        // isVisible would be false for each button and none would be placed.
        if (button->isHidden())
            continue;
        x -= button->width();
        button->move(x, y);
        x -= gap;
    }
    stInfo->setFocus();
}

void TShowMsgDialog::showEvent(QShowEvent *event)
{
    TModalDialog::showEvent(event);
    // Started here and not in Prepare, so the time counts from the moment the box appears.
    if (RunTimer)
        Timer.start();
    KeepFormOnScreen(this);
}

void TShowMsgDialog::keyPressEvent(QKeyEvent *event)
{
    // With a timer set, a key press that reaches the dialog, even Shift alone, ends it with
    // mrCancel before the base class can handle it. F11 does so without a timer too.
    if (RunTimer || event->key() == Qt::Key_F11) {
        endModal(mrCancel);
        return;
    }
    TModalDialog::keyPressEvent(event);
}

TModalResult ShowMessageDialogBox(QPoint APos, const QString &AHint, int Delay, TMsgDialogType DlgType,
                                  TMsgDlgBtn DefaultButton, TDefaultMonitor AMonitor)
{
    TShowMsgDialog dialog;
    return dialog.Execute(APos, AHint, Delay, DlgType, DefaultButton, AMonitor);
}

// --- TfrmShow

TfrmShow::TfrmShow(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      memShow(new QPlainTextEdit(this)),
      panButtons(new QWidget(this)),
      btnOK(new TNxButton(panButtons)),
      imlGlyphs(new TSvgImageList(this, QSize(24, 24)))
{
    setObjectName(QStringLiteral("TfrmShow"));
    setWindowTitle(QStringLiteral("Show text"));
    memShow->setObjectName(QStringLiteral("memShow"));
    memShow->setReadOnly(true);
    // Keeps the text from taking the keyboard focus, so the keys stay with the dialog and btnOK.
    memShow->setFocusPolicy(Qt::NoFocus);
    memShow->setLineWrapMode(QPlainTextEdit::NoWrap);
    memShow->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    memShow->setProperty("kvNoTranslate", true);
    panButtons->setObjectName(QStringLiteral("panButtons"));
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setText(QStringLiteral("OK"));
    btnOK->setDefault(true);
    btnOK->SetCancel(true);
    btnOK->SetModalResult(mrOk);
    btnOK->SetLayout(blGlyphLeft);
    AddDesignedIcons(*imlGlyphs, {QStringLiteral("ok")});
    LoadSvgIcons(QStringLiteral("dialogs"), {imlGlyphs});
    imlGlyphs->scale(96, PixelsPerInch(this));
    btnOK->SetImages(imlGlyphs);
    btnOK->SetImageIndex(0);
    btnOK->setMinimumSize(ScaleByFormDpi(ButtonWidth, this), ScaleByFormDpi(ButtonHeight, this));
    auto *buttons = new QHBoxLayout(panButtons);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(memShow);
    layout->addWidget(panButtons);
    resize(ScaleByFormDpi(560, this), ScaleByFormDpi(380, this));
    connectModalButtons();
    TranslateComponent(this, QLatin1String(DialogDomain));
}

void TfrmShow::Prepare(const QString &ATitle, const QString &AText, int Delay)
{
    setWindowTitle(ATitle);
    btnOK->setText(dialogText(N_("OK")));
    memShow->setPlainText(QString(AText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // A window that closes by itself shows no button row.
    panButtons->setVisible(Delay == 0);
}

void TfrmShow::Execute(const QString &ATitle, const QString &AText, int Delay)
{
    if (AText.isEmpty())
        return;
    Prepare(ATitle, AText, Delay);
    SetFormPosition(this, DefaultPos, false);
    // Delay 0 waits in a modal loop for the user. Otherwise the window is shown without one, and
    // the caller is held in the loop below until the time is over.
    if (Delay == 0) {
        exec();
        return;
    }
    show();
    // Paints at once, as the loop below spends much of its time asleep.
    repaint();
    // Ten rounds of at least 100 ms make a second: Delay 3 runs 30 rounds and takes 3 seconds or
    // somewhat longer. Closing the window ends the wait early.
    for (int i = 0; i < Delay * 10 && isVisible(); ++i)
        sleepPumping(100);
    close();
}

void ShowTextFormBox(const QString &ATitle, const QString &AText, int Delay)
{
    TfrmShow form;
    form.Execute(ATitle, AText, Delay);
}

// --- The standard message dialog

namespace {

struct ButtonMap {
    TMsgDlgBtn button;
    QMessageBox::StandardButton standard;
    TModalResult result;
};
// Read in both directions: from requested buttons to Qt's, and from the clicked Qt button back to
// a result. The two rows with YesToAll must keep the same result, because the way back stops at
// the first match. The "to all" buttons give plain mrYes and mrNo, so a caller cannot tell them
// from Yes and No.
constexpr ButtonMap buttonMap[] = {
    {mbYes, QMessageBox::Yes, mrYes},         {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},            {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},   {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore}, {mbAll, QMessageBox::YesToAll, mrYes},
    {mbNoToAll, QMessageBox::NoToAll, mrNo},  {mbYesToAll, QMessageBox::YesToAll, mrYes},
    {mbClose, QMessageBox::Close, mrClose},
};

} // namespace

TModalResult MessageDlgWithTitleBox(const StandardMessageRequest &request)
{
    QString title;
    QString message;
    SplitMessageText(request.Text, title, message);
    // A title given in the request replaces the one split off the text.
    if (!request.Title.isEmpty())
        title = request.Title;
    QMessageBox box(MainForm());
    box.setText(QString(message).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    const QMessageBox::Icon icons[] = {QMessageBox::Warning, QMessageBox::Critical, QMessageBox::Information,
                                       QMessageBox::Question, QMessageBox::NoIcon};
    // Indexed by the numeric value of DlgType. The bounds keep the index inside the table, so a
    // value of 6 becomes 4 and shows no icon.
    box.setIcon(icons[qBound(0, int(request.DlgType), 4)]);
    QMessageBox::StandardButtons buttons;
    for (const ButtonMap &map : buttonMap)
        if (request.Buttons & TMsgDlgButton(map.button))
            buttons |= map.standard;
    // An empty selection shows OK, since the user needs something to click; buttons itself stays
    // empty, so the loop below then sets no default.
    box.setStandardButtons(buttons ? buttons : QMessageBox::StandardButtons(QMessageBox::Ok));
    // The default is applied only if its button is among those shown.
    for (const ButtonMap &map : buttonMap)
        if (map.button == request.DefaultButton && (buttons & map.standard))
            box.setDefaultButton(map.standard);
    if (!title.isEmpty())
        box.setWindowTitle(title);
    // Set before the box is shown, because changing window flags hides a visible widget.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // Gives the box its size before it is shown; AdjustToWorkArea needs the width and height.
    box.adjustSize();
    // These two positions are markers and not coordinates, so SetFormPosition resolves them; a
    // real point is corrected to the work area first and then used.
    if (request.Pos == ScreenCenterPos || request.Pos == DefaultPos) {
        SetFormPosition(&box, request.Pos, false);
    } else {
        int left = request.Pos.x();
        int top = request.Pos.y();
        AdjustToWorkArea(left, top, box.width(), box.height());
        box.move(left, top);
    }
    const auto resultOf = [&box](QAbstractButton *clicked) {
        const QMessageBox::StandardButton standard = box.standardButton(clicked);
        for (const ButtonMap &map : buttonMap)
            if (map.standard == standard)
                return map.result;
        // A button without a row in buttonMap counts as a cancel.
        return mrCancel;
    };
    if (request.Delay <= 0) {
        box.exec();
        return box.clickedButton() ? resultOf(box.clickedButton()) : mrCancel;
    }
    box.show();
    for (int i = 0; i < request.Delay * 10; ++i) {
        // Either an answer or a closed box ends the wait before the time is up.
        if (box.clickedButton() || !box.isVisible())
            break;
        sleepPumping(100);
    }
    if (box.clickedButton())
        return resultOf(box.clickedButton());
    // Reached without a click, when the time ran out or the box was closed; both give mrOk,
    // whereas TShowMsgDialog answers mrCancel when its time runs out.
    box.close();
    return mrOk;
}

} // namespace kv

#include "moc_ShowMessageDlg.cpp"
