/*
 * Builds a small borderless window from a logo drawn in code and a version label below it. The
 * constructor makes the labels, their layout and the translated texts; ShowMsg then sets the
 * version, fits and centres the window and shows it. Nothing here closes it, so its time on screen
 * is the owner's affair.
 */
#include "watchdog/widgets/WdStart.h"

#include "ui/widgets/FormTranslation.h"
#include "watchdog/WatchdogSettings.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace kv {

namespace {

// The logo: a watch face with a green hand over a blue disc.
QPixmap logoPixmap(int size)
{
    QPixmap pm(size, size);
    // A new QPixmap has undefined pixels; the fill keeps the corners outside the disc clear.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x1E, 0x5A, 0xA8), size / 16));
    p.setBrush(QColor(0xE8, 0xF0, 0xFA));
    // Integer arithmetic: for size 128 the margin is 10, the disc 108 across, and the hands run
    // from (64, 64) to (64, 25) and (89, 76).
    const int m = size / 12;
    p.drawEllipse(m, m, size - 2 * m, size - 2 * m);
    p.setPen(QPen(QColor(0x00, 0x80, 0x00), size / 12, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(size / 2, size / 2, size / 2, size / 5);
    p.drawLine(size / 2, size / 2, size * 7 / 10, size * 6 / 10);
    return pm;
}

} // namespace

TStartScreen::TStartScreen(QWidget *parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("StartScreen"));
    setAttribute(Qt::WA_TranslucentBackground);
    Image = new QLabel(this);
    Image->setObjectName(QStringLiteral("Image"));
    Image->setPixmap(logoPixmap(128));
    Image->setAlignment(Qt::AlignCenter);
    lblVers = new QLabel(this);
    lblVers->setObjectName(QStringLiteral("lblVers"));
    QFont bold = lblVers->font();
    bold.setBold(true);
    lblVers->setFont(bold);
    lblVers->setAlignment(Qt::AlignCenter);
    lblVers->setAutoFillBackground(true);
    lblVers->setProperty("kvNoTranslate", true); // the version
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(Image);
    lay->addWidget(lblVers);
    TranslateComponent(this, QLatin1String(WatchdogTextDomain));
}

void TStartScreen::ShowMsg(const QString &VersInfo)
{
    lblVers->setText(VersInfo);
    // Before rect() is read: the centring needs the size that fits the new text.
    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect r = rect();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    show();
}

} // namespace kv

#include "moc_WdStart.cpp"
