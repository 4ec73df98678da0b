/*
 * Shows a white splash window of fixed size, centred on the primary screen, whose text lines
 * appear a moment after the logo. ShowMsg fills the lines while they are still hidden and shows
 * the window; showEvent then starts a single-shot timer that reveals them. The timer needs a
 * running event loop, without which only the logo part appears.
 */
#include "mainwindow/forms/StartScreen.h"

#include "ui_StartScreen.h"

#include "foundation/text/BuStrings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace kv {

namespace {

constexpr ResString rsStartingKelvane{"Starting Kelvane"};
constexpr ResString rsStartingBatch{"Starting batch processing"};

} // namespace

QString StartHintText(bool ABatch)
{
    return ABatch ? rsStartingBatch : rsStartingKelvane;
}

TStartScreen::TStartScreen(QWidget *AParent)
    : QWidget(AParent, Qt::SplashScreen | Qt::FramelessWindowHint), ui(std::make_unique<Ui::TStartScreen>()),
      m_timer(new QTimer(this))
{
    ui->setupUi(this);
    setFixedSize(417, 304);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    // The logo: the product's name in its colours until the icon set holds "Kv-Logo".
    ui->imgLogo->setText(QStringLiteral("<span style='font-size:54pt; font-weight:bold; color:#205090'>Kelvane</span>"));
    const QString light = QStringLiteral("background-color: #FFFAF0; color: #205090;");
    ui->paVers->setStyleSheet(light + QStringLiteral("font: bold italic 16px Arial;"));
    ui->paCop->setStyleSheet(QStringLiteral("background-color: #FFFAF0; color: red; font: bold 13px Tahoma;"));
    ui->paHint->setStyleSheet(light + QStringLiteral("font: 12px Tahoma;"));
    // Hidden explicitly, so that showing the window does not show them too; they wait for the
    // timer.
    for (QWidget *w : {ui->paVers, ui->paCop, ui->paHint})
        w->hide();
    m_timer->setInterval(100);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        for (QWidget *w : {ui->paVers, ui->paCop, ui->paHint})
            w->show();
    });
    // Relies on the fixed size set above. On a 1920 x 1080 screen at the origin the centres are
    // (959, 539) and (208, 151), so the window goes to (751, 388).
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

// Defined here, where ui_StartScreen.h completes Ui::TStartScreen; the unique_ptr cannot delete
// the type that the header only declares.
TStartScreen::~TStartScreen() = default;

void TStartScreen::ShowMsg(const QString &AVersion, const QString &ACopyRight, const QString &AHint)
{
    ui->paVers->setText(AVersion);
    ui->paCop->setText(ACopyRight);
    ui->paHint->setText(AHint);
    show();
}

void TStartScreen::showEvent(QShowEvent *AEvent)
{
    QWidget::showEvent(AEvent);
    m_timer->start();
}

} // namespace kv

#include "moc_StartScreen.cpp"
