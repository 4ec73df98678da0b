#include "watchdog/widgets/ShowHint.h"

#include "foundation/text/BuStrings.h"
#include "ui/widgets/SvgImageList.h"
#include "ui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace kv {

namespace {

constexpr ResString rsCaption{"Show text"};
constexpr ResString rsClose{"Close"};

const char *const iconNames[] = {"warning", "error", "info-blue", "query-green"};

QPointer<TfrmShowHint> hintWindow;

} // namespace

TfrmShowHint::TfrmShowHint(QWidget *parent) : QWidget(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("frmShowHint"));
    setWindowTitle(rsCaption);
    imgIcon = new QLabel(this);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setGeometry(10, 10, 32, 32);
    stInfo = new QLabel(this);
    stInfo->setObjectName(QStringLiteral("stInfo"));
    stInfo->move(52, 10);
    btClose = new QPushButton(rsClose, this);
    btClose->setObjectName(QStringLiteral("btClose"));
    btClose->setDefault(true);
    Timer.setSingleShot(true);
    connect(&Timer, &QTimer::timeout, this, &QWidget::close);
    connect(btClose, &QPushButton::clicked, this, &QWidget::close);
}

void TfrmShowHint::Execute(QPoint APos, TMsgDlgType HintType, const QString &ATitle, const QString &AHint, int Delay)
{
    if (AHint.isEmpty())
        return;
    setWindowTitle(ATitle);
    FHint = AHint;
    imgIcon->setVisible(HintType != mtCustom);
    if (HintType != mtCustom) {
        TSvgImageList icons(nullptr, QSize(32, 32));
        const char *name = iconNames[qBound(0, int(HintType), 3)];
        icons.add(QLatin1String(name), DesignedIcon(QLatin1String(name)));
        imgIcon->setPixmap(icons.pixmap(0, devicePixelRatioF()));
    }
    Timer.stop();
    if (Delay > 0) {
        Timer.setInterval(Delay * 1000);
        Timer.start();
    }
    fitToText();
    SetFormPosition(this, APos);
    show();
    raise();
}

void TfrmShowHint::fitToText()
{
    const int m = ScaleByFormDpi(10, this);
    const QPoint size = GetTextSize(FHint, stInfo->font());
    const int top = stInfo->y();
    int h = size.y();
    h = imgIcon->isVisible() ? qMax(h, top + imgIcon->height()) : qMax(h, 2 * top);
    if (!imgIcon->isVisible())
        stInfo->move(top, top);
    else
        stInfo->move(imgIcon->x() + imgIcon->width() + m, top);
    const int w = qMax(size.x(), btClose->sizeHint().width() + stInfo->x());
    stInfo->setText(FHint);
    stInfo->resize(w, h);
    btClose->resize(btClose->sizeHint());
    const int clientW = 2 * top + stInfo->x() + w;
    const int clientH = h + 3 * m + btClose->height();
    btClose->move((clientW - btClose->width()) / 2, h + 2 * m);
    setFixedSize(clientW, clientH);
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

TfrmShowHint *HintWindow()
{
    return hintWindow.data();
}

} // namespace kv
