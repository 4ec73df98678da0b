/*
 * Shows a modal message box with a caption, an icon, any number of buttons and an optional check
 * box, and reduces the user's answer to one integer. Execute drives it: Prepare stores the request
 * and has layoutDialog rebuild the buttons and the geometry, the modal loop runs, and Result
 * combines the pressed button with the check box. The remaining functions connect this box and the
 * entry dialogs to the program-wide dialog service, so callers reach both without knowing the
 * widget classes.
 */
#include "ui/SelectDlg.h"

#include "foundation/text/GnuGetText.h"
#include "ui/dialogs/EntryDialogs.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/ImageLoader.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>

namespace kv {
namespace {

constexpr const char *DialogDomain = "dialogs-svg";

} // namespace

TSelectDialog::TSelectDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      imgIcon(new QLabel(this)),
      stCaption(new QLabel(this)),
      cbOption(new QCheckBox(this)),
      imlIcons(new TSvgImageList(this, QSize(32, 32)))
{
    setObjectName(QStringLiteral("TSelectDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    stCaption->setObjectName(QStringLiteral("stCaption"));
    stCaption->setProperty("kvNoTranslate", true);
    stCaption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    cbOption->setObjectName(QStringLiteral("cbOption"));
    cbOption->setProperty("kvNoTranslate", true);
    // The order of these four matters: Prepare uses the numeric value of the dialog type as the
    // image index, as it does for its table of titles.
    imlIcons->add(QStringLiteral("warning"), DesignedIcon(QStringLiteral("warning")));
    imlIcons->add(QStringLiteral("error"), DesignedIcon(QStringLiteral("error-red")));
    imlIcons->add(QStringLiteral("info-blue"), DesignedIcon(QStringLiteral("info-blue")));
    imlIcons->add(QStringLiteral("query-green"), DesignedIcon(QStringLiteral("query-green")));
    LoadSvgIcons(QStringLiteral("dialogs"), {imlIcons});
    imlIcons->scale(96, PixelsPerInch(this));
    // Linux has no system-wide screen-reader flag to ask; assistive tools follow the focus.
    ActiveScreenReader = false;
    TranslateComponent(this, QLatin1String(DialogDomain));
}

void TSelectDialog::Prepare(const QString &ATitle, const QString &ACaption, TMsgDlgType DlgType, int ACaptionFormat,
                            const TButtonArray &AButtons, const QString &AOption, int ButtonWidth, int PreSelection,
                            const QString &DefaultButton)
{
    static const char *const titles[] = {N_("Warning"), N_("Error"), N_("Information"), N_("Confirm")};
    // Clamped so that a value out of range can't index past the titles; mtCustom has neither a
    // default title nor an icon.
    const int type = qBound(0, int(DlgType), int(mtCustom));
    setWindowTitle(!ATitle.isEmpty() ? ATitle : type < int(mtCustom) ? DGetText(DialogDomain, titles[type]) : QString());
    // Mixed line ends become uniform in two steps. Without the first, an existing "\r\n" would
    // turn into "\r\r\n".
    FCaption = QString(ACaption).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    FOption = AOption;
    FDefault = DefaultButton;
    FButtons = AButtons;
    FBw = ButtonWidth;
    FPreSel = PreSelection;
    QFont font = this->font();
    font.setBold(ACaptionFormat & fsBold);
    font.setItalic(ACaptionFormat & fsItalic);
    font.setUnderline(ACaptionFormat & fsUnderline);
    font.setStrikeOut(ACaptionFormat & fsStrikeOut);
    stCaption->setFont(font);
    m_boldCaption = ACaptionFormat & fsBold;
    imgIcon->setVisible(DlgType != mtCustom);
    if (DlgType != mtCustom)
        imgIcon->setPixmap(imlIcons->pixmap(type, devicePixelRatioF()));
    layoutDialog();
}

// Works from the fields Prepare has just filled and changes two of them, FBw and FPreSel. It
// therefore needs a fresh Prepare before each run; a second run alone would scale the button width
// twice.
void TSelectDialog::layoutDialog()
{
    qDeleteAll(Buttons);
    Buttons.clear();
    const auto scaled = [this](int value) { return ScaleByFormDpi(value, this); };
    if (FBw == 0)
        FBw = 105;
    FBw = scaled(FBw);
    int w = scaled(70) + 3 * FBw;
    const int l = scaled(50);
    const int g = scaled(10);
    const int s = scaled(5);
    const int captionTop = scaled(14);
    const int fontHeight = QFontInfo(font()).pixelSize();

    // Measured with the dialog's font, not the caption's, so a bold caption gets a quarter more
    // width as an allowance.
    int t = GetTextLinesWidth(FCaption, fontMetrics());
    if (m_boldCaption)
        t = t * 5 / 4;
    const int lines = CountTextLines(FCaption);
    const int captionLine = qMax(fontHeight * 12 / 10, QFontMetrics(stCaption->font()).lineSpacing());
    stCaption->setText(QString(FCaption).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    const int captionHeight = lines * captionLine + g;
    // The wider of caption and button area decides. Unscaled, with the default button width, w is
    // 70 + 3 * 105 = 385 and the caption gets at least 325; a caption of 400 widens the dialog to
    // 460.
    if (t < w - l - g)
        t = w - l - g;
    else
        w = l + t + g;
    stCaption->setGeometry(l, captionTop, t, captionHeight);
    imgIcon->setGeometry(scaled(6), captionTop, imlIcons->width() + 4, imlIcons->height() + 4);

    int y = captionTop + captionHeight + 2 * g;
    const int h = fontHeight * 24 / 10;
    stCaption->setFocusPolicy(ActiveScreenReader ? Qt::StrongFocus : Qt::NoFocus);

    cbOption->setChecked(false);
    if (FOption.isEmpty()) {
        cbOption->hide();
    } else {
        cbOption->setText(FOption);
        const int width = w - l - g;
        // heightForWidth gives -1 for a widget whose height doesn't depend on its width; the size
        // hint then wins.
        const int height = qMax(cbOption->sizeHint().height(), cbOption->heightForWidth(width));
        cbOption->setGeometry(l, y - g / 2, width, height);
        y += height;
        // Bit 0x100 of the preselection ticks the box, the low byte names the button: 258 means
        // button 2 with the box ticked. The test for > 0 keeps -1, which has all bits set, from
        // ticking it.
        cbOption->setChecked(FPreSel > 0 && (FPreSel & 0x100));
        cbOption->show();
    }

    const int n = int(FButtons.size());
    // One more than the caller's buttons, for the closing button that always comes last. With four
    // given, the first row holds 0 to 2, the last row holds 3 and the closing button.
    const int m = n + 1;
    const int fullRows = n / 3;
    const int lastRow = n % 3 + 1;
    const int x0 = w - 3 * FBw - 4 * s;
    const auto makeButton = [&](int k, int left, const QString &text, int tag) {
        auto *button = new TNxButton(this);
        button->setObjectName(QStringLiteral("btnSelect%1").arg(k));
        button->setProperty("kvNoTranslate", true);
        button->setText(text);
        button->setGeometry(left, y, FBw, h);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setProperty("kvTag", tag);
        connect(button, &QAbstractButton::clicked, this, [this, tag] {
            Selection = tag;
            endModal(mrOk);
        });
        button->show();
        Buttons.append(button);
        return button;
    };
    for (int r = 0; r < fullRows; ++r) {
        for (int i = 0; i < 3; ++i) {
            const int k = 3 * r + i;
            makeButton(k, x0 + i * (FBw + 5), FButtons.at(k), k);
        }
        y += h * 30 / 26;
    }
    for (int i = 0; i < lastRow; ++i) {
        const int k = 3 * fullRows + i;
        // Right-aligns the last row: two buttons take columns 1 and 2, a single one column 2.
        const int left = x0 + (i - lastRow + 3) * (FBw + 5);
        if (k == m - 1) {
            TNxButton *closing =
                makeButton(k, left, FDefault.isEmpty() ? DGetText(DialogDomain, N_("Cancel")) : FDefault, m < 2 ? 0 : -1);
            closing->SetCancel(true);
        } else {
            makeButton(k, left, FButtons.at(k), k);
        }
    }
    setFixedSize(w, y + h * 30 / 26 + s);

    // Stays -1 if the dialog ends without a button press.
    Selection = -1;
    if (FPreSel > 0)
        FPreSel &= 0xFF;
    // A preselection equal to n is valid and means the closing button; anything above falls back
    // to -1, which also focuses the last button.
    if (n < FPreSel)
        FPreSel = -1;
    // Tab order: the buttons in order, then the check box.
    QWidget *previous = nullptr;
    for (TNxButton *button : Buttons) {
        if (previous)
            setTabOrder(previous, button);
        previous = button;
    }
    if (!cbOption->isHidden() && previous)
        setTabOrder(previous, cbOption);
    TNxButton *focus = FPreSel >= 0 && FPreSel < Buttons.size() ? Buttons.at(FPreSel) : Buttons.last();
    focus->setDefault(true);
    focus->setFocus();
}

int TSelectDialog::Result() const
{
    // Adds 256 for a ticked box, matching the preselection's bit: button 2 gives 258. A negative
    // answer stays unchanged. isHidden is used because isVisible would be false for the box once
    // the dialog itself has closed.
    return Selection >= 0 && !cbOption->isHidden() && cbOption->isChecked() ? Selection + 256 : Selection;
}

int TSelectDialog::Execute(QPoint APos, const QString &ATitle, const QString &ACaption, TMsgDlgType DlgType,
                           int ACaptionFormat, const TButtonArray &AButtons, const QString &AOption, int ButtonWidth,
                           int PreSelection, const QString &DefaultButton)
{
    Prepare(ATitle, ACaption, DlgType, ACaptionFormat, AButtons, AOption, ButtonWidth, PreSelection, DefaultButton);
    // Placed only now, since the layout has just fixed the window's size.
    SetFormPosition(this, APos, false);
    exec();
    const int value = Result();
    qDeleteAll(Buttons);
    Buttons.clear();
    return value;
}

int SelectOptionBox(const SelectRequest &request)
{
    TSelectDialog dialog;
    return dialog.Execute(request.Pos, request.Title, request.Caption, request.DlgType, request.CaptionFormat,
                          request.Buttons, request.Option, request.ButtonWidth, request.PreSelection,
                          request.DefaultButton);
}

int UiDialogService::selectOption(const SelectRequest &request)
{
    return SelectOptionBox(request);
}

EntryAnswer UiDialogService::inputEntry(const EntryRequest &request)
{
    return ShowEntryDialog(request);
}

void InstallDialogService()
{
    // Static, so the pointer handed over stays valid after this function returns, and repeated
    // calls install the same object.
    static UiDialogService service;
    setDialogService(&service);
}

} // namespace kv

#include "moc_SelectDlg.cpp"
