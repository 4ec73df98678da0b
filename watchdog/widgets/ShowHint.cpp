/*
 * Shows a text with an optional icon in a small tool window that closes by its button or after a
 * delay. ShowHintWindow makes one shared window on first use and passes each hint to its Execute,
 * so a new hint replaces the one on display. Execute sets title and icon, restarts the timer, fits
 * the window to the text, then places and shows it.
 */
#include "watchdog/widgets/ShowHint.h"

#include "foundation/text/BuStrings.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/SvgImageList.h"
#include "ui/widgets/WindowPlacement.h"
#include "watchdog/WatchdogSettings.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kv {

namespace {

constexpr ResString rsHintCaption{"Show text"};
constexpr ResString rsClose{"Close"};

// Indexed by the numeric value of TMsgDlgType, so the order must follow that enum.
const char *const iconNames[] = {"warning", "error", "info-blue", "query-green"};

// Turns null by itself when the window is destroyed, so the next ShowHintWindow makes a new one
// instead of using a dangling pointer.
QPointer<TfrmShowHint> hintWindow;

} // namespace

TfrmShowHint::TfrmShowHint(QWidget *parent) : QWidget(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("frmShowHint"));
    setWindowTitle(rsHintCaption);
    imgIcon = new QLabel(this);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setFixedSize(32, 32);
    imgIcon->setAlignment(Qt::AlignTop);
    stInfo = new QLabel(this);
    stInfo->setObjectName(QStringLiteral("stInfo"));
    stInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    stInfo->setProperty("kvNoTranslate", true); // the caller's text
    btClose = new QPushButton(rsClose, this);
    btClose->setObjectName(QStringLiteral("btClose"));
    btClose->setDefault(true);
    // The text decides the size: the layout gives it room beside the icon and above the button.
    auto *text = new QHBoxLayout;
    text->addWidget(imgIcon, 0, Qt::AlignTop);
    text->addWidget(stInfo, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btClose);
    buttons->addStretch();
    auto *lay = new QVBoxLayout(this);
    // Ties the window to the layout's size hint: it follows the text, and the user can't resize
    // it.
    lay->setSizeConstraint(QLayout::SetFixedSize);
    lay->addLayout(text);
    lay->addLayout(buttons);
    TranslateComponent(this, QLatin1String(WatchdogTextDomain));
    Timer.setSingleShot(true);
    connect(&Timer, &QTimer::timeout, this, &QWidget::close);
    connect(btClose, &QPushButton::clicked, this, &QWidget::close);
}

void TfrmShowHint::Execute(QPoint APos, TMsgDlgType HintType, const QString &ATitle, const QString &AHint, int Delay)
{
    // An empty hint changes nothing: a hint already on display stays, with its timer running.
    if (AHint.isEmpty())
        return;
    setWindowTitle(ATitle);
    FHint = AHint;
    imgIcon->setVisible(HintType != mtCustom);
    if (HintType != mtCustom) {
        TSvgImageList icons(nullptr, QSize(32, 32));
        // The clamp keeps the index inside the four names; a value of 7 would become 3 and pick
        // the last one.
        const char *name = iconNames[qBound(0, int(HintType), 3)];
        icons.add(QLatin1String(name), DesignedIcon(QLatin1String(name)));
        imgIcon->setPixmap(icons.pixmap(0, devicePixelRatioF()));
    }
    // Stops the countdown of the previous hint, which would otherwise close this one too early.
    Timer.stop();
    // Delay is in seconds, so 5 becomes 5000 ms. With 0 or less no timer runs and the hint stays
    // until it is closed.
    if (Delay > 0) {
        Timer.setInterval(Delay * 1000);
        Timer.start();
    }
    fitToText();
    SetFormPosition(this, APos);
    show();
    // When the window is already visible, show() does nothing, so it is lifted above the others
    // here.
    raise();
}

// Margins and spacing are worked out at each call, so they follow the window's current resolution.
// The size is adjusted last, once text and margins are set.
void TfrmShowHint::fitToText()
{
    const int m = ScaleByFormDpi(10, this);
    layout()->setContentsMargins(m, m, m, m);
    layout()->setSpacing(m);
    stInfo->setText(FHint);
    // At least as high as the icon, or twice the margin without one.
    stInfo->setMinimumHeight(imgIcon->isVisible() ? imgIcon->height() : 2 * m);
    adjustSize();
}

void TfrmShowHint::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    KeepFormOnScreen(this);
}

void ShowHintWindow(QPoint APos, TMsgDlgType HintType, const QString &ATitle, const QString &AHint, int Delay)
{
    if (!hintWindow)
        hintWindow = new TfrmShowHint(nullptr);
    hintWindow->Execute(APos, HintType, ATitle, AHint, Delay);
}

// Null until ShowHintWindow has run for the first time, and again after the window is destroyed.
TfrmShowHint *HintWindow()
{
    return hintWindow.data();
}

} // namespace kv

#include "moc_ShowHint.cpp"
