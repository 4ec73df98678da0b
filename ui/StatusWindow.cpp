/*
 * Builds a small window with two text lines, a bar and a Cancel button, and keeps them fitted to
 * its width. The constructor lays out 96 dpi design sizes scaled to the monitor; ShowStatus then
 * sets height, title, bar mode and place, and SetStatus, SetInfo and SetProgress feed the open
 * window. A click on Cancel and the Esc key end in the same handler, which only raises Stopped.
 * ShowStatus lowers that flag again, so a caller has to read it before the next ShowStatus.
 */
#include "ui/StatusWindow.h"

#include "foundation/text/GnuGetText.h"
#include "ui/Prgrss.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/ImageLoader.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/SvgImageList.h"
#include "ui/widgets/WindowPlacement.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QWindow>

namespace kv {

namespace {

// Pixels at 96 dpi. With the button row the window is 70 + 36 + 5 = 111 high, without it 70.
constexpr int statusDesignWidth = 441;
constexpr int cancelTop = 70;
constexpr int cancelHeight = 36;

// "/a/b/c/" → "/.../b/c/" → "/.../c/" → "/.../" → ".../"; false when nothing is left to cut.
bool cutFirstDirectory(QString &Dir)
{
    static const QString rootDots = QStringLiteral("/.../");
    static const QString dots = QStringLiteral(".../");
    if (Dir == dots || Dir.isEmpty())
        return false;
    if (Dir == rootDots) {
        Dir = dots;
        return true;
    }
    // A relative path gets no leading slash: "a/b/" becomes ".../b/", then ".../".
    const bool rooted = Dir.startsWith(QLatin1Char('/'));
    const QString prefix = rooted ? rootDots : dots;
    // The part after the prefix (or after the root) begins with the folder to drop.
    QString rest = Dir.startsWith(prefix) ? Dir.mid(prefix.size()) : Dir.mid(rooted ? 1 : 0);
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    // Without a further slash nothing remains to keep, so only the prefix is left and the next
    // call sees one of the two end forms.
    rest = slash < 0 ? QString() : rest.mid(slash + 1);
    Dir = prefix + rest;
    return true;
}

} // namespace

QString MinimizeName(const QString &Text, const QFontMetrics &Canvas, int MaxWidth)
{
    if (Canvas.horizontalAdvance(Text) <= MaxWidth)
        return Text;
    const qsizetype slash = Text.lastIndexOf(QLatin1Char('/'));
    QString dir = slash < 0 ? QString() : Text.left(slash + 1);
    const QString name = Text.mid(slash + 1);
    QString result = Text;
    // The width is tested first, so a folder is cut only while the text is still too wide. A text
    // without a slash has an empty dir and comes back unchanged.
    while (Canvas.horizontalAdvance(result) > MaxWidth && cutFirstDirectory(dir))
        result = dir + name;
    return result;
}

TStatusWindow::TStatusWindow(QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      StatusLabel(new QLabel(this)),
      ProgLabel(new QLabel(this)),
      pbStatus(new TNewProgressBar(this)),
      btnCancel(new TNxButton(this)),
      imlGlyphs(new TSvgImageList(this, QSize(24, 24)))
{
    setObjectName(QStringLiteral("TStatusWindow"));
    setWindowTitle(QStringLiteral("Status"));
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    ProgLabel->setObjectName(QStringLiteral("ProgLabel"));
    pbStatus->setObjectName(QStringLiteral("pbStatus"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // The lines show names and paths, never texts to translate.
    StatusLabel->setProperty("kvNoTranslate", true);
    ProgLabel->setProperty("kvNoTranslate", true);

    // The order gives the glyph indexes: cancel is 1, as SetImageIndex uses it below.
    AddDesignedIcons(*imlGlyphs, {QStringLiteral("ok"), QStringLiteral("cancel")});
    LoadSvgIcons(QStringLiteral("dialogs"), {imlGlyphs});
    // Remembered because a later change of monitor scales the glyphs from this dpi to the new one.
    m_dpi = PixelsPerInch(this);
    imlGlyphs->scale(96, m_dpi);

    btnCancel->setText(QStringLiteral("Cancel"));
    btnCancel->SetImages(imlGlyphs);
    btnCancel->SetImageIndex(1);
    btnCancel->SetLayout(blGlyphLeft);
    btnCancel->SetCancel(true);
    connect(btnCancel, &QPushButton::clicked, this, [this] { Stopped = true; });

    StatusLabel->setGeometry(scaled(10), scaled(10), scaled(421), fontMetrics().height() + 2);
    ProgLabel->setGeometry(scaled(10), scaled(28), scaled(421), fontMetrics().height() + 2);
    pbStatus->setGeometry(scaled(10), scaled(50), scaled(421), scaled(11));
    pbStatus->SetStyle(npsNormal);
    btnCancel->setGeometry(0, scaled(cancelTop), scaled(96), scaled(cancelHeight));
    resize(scaled(statusDesignWidth), scaled(cancelTop + cancelHeight + 5));
    // Needed here because a hidden widget gets its resize event only when it is shown.
    centreCancelButton();
    TranslateComponent(this, QStringLiteral("dialogs-svg"));
}

int TStatusWindow::scaled(int AValue) const
{
    return ScaleByFormDpi(AValue, this);
}

void TStatusWindow::centreCancelButton()
{
    btnCancel->move((width() - btnCancel->width()) / 2, btnCancel->y());
}

void TStatusWindow::ShowStatus(QPoint APos, const QString &Titel, const QString &Stat, bool AllowBreak, int AInterval)
{
    // Title, bar and position depend on the state before this call, so it is read before anything
    // changes.
    const bool wasVisible = isVisible();
    Stopped = false;
    if (AllowBreak) {
        resize(width(), btnCancel->y() + btnCancel->height() + 5);
        btnCancel->show();
    } else {
        // The button row is cut off.
        resize(width(), btnCancel->y());
        btnCancel->hide();
    }
    // An empty title leaves the caption of an open window as it is.
    if (!wasVisible || !Titel.isEmpty())
        setWindowTitle(Titel);
    ProgLabel->clear();
    StatusLabel->setText(Stat);
    if (!wasVisible) {
        if (AInterval > 0) {
            pbStatus->SetStyle(npsContinuous);
            pbStatus->show();
            pbStatus->SetInterval(AInterval);
            pbStatus->Start();
        } else if (AInterval < 0) {
            pbStatus->Stop();
            pbStatus->SetStyle(npsNormal);
            pbStatus->SetPosition(0);
        } else {
            pbStatus->Stop();
            pbStatus->hide();
        }
        // Placed once the height is settled by the resize above; an open window stays where the
        // user moved it.
        SetFormPosition(this, APos, false);
        centreCancelButton();
    }
    // repaint draws at once, so the new text appears even if the caller goes on working without
    // returning to the event loop.
    if (wasVisible)
        repaint();
    else
        show();
}

// Measured with the label's own font; the bar's width serves as room because resizeEvent gives the
// bar and both lines the same width.
void TStatusWindow::SetStatus(const QString &AText)
{
    StatusLabel->setText(MinimizeName(AText, StatusLabel->fontMetrics(), pbStatus->width()));
}

void TStatusWindow::SetInfo(const QString &AText)
{
    ProgLabel->setText(MinimizeName(AText, ProgLabel->fontMetrics(), pbStatus->width()));
}

void TStatusWindow::SetProgress(int AValue)
{
    pbStatus->SetPosition(qBound(pbStatus->Min(), AValue, pbStatus->Max()));
}

void TStatusWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Moved to a monitor of another dpi: the glyphs follow.
    if (QWindow *handle = windowHandle(); handle && !m_screenWatched) {
        // The native window handle exists only once the window is being shown, so the signal
        // cannot be connected in the constructor. The flag keeps later shows from connecting it
        // again.
        m_screenWatched = true;
        connect(handle, &QWindow::screenChanged, this, [this] {
            const int dpi = PixelsPerInch(this);
            // Scales from the dpi the glyphs have now; m_dpi must follow, or the next change would
            // start from a wrong base.
            imlGlyphs->scale(m_dpi, dpi);
            m_dpi = dpi;
        });
    }
    KeepFormOnScreen(this);
}

void TStatusWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The bar and the lines follow the width (anchored left and right).
    const int lineWidth = width() - 2 * scaled(10);
    pbStatus->resize(lineWidth, pbStatus->height());
    StatusLabel->resize(lineWidth, StatusLabel->height());
    ProgLabel->resize(lineWidth, ProgLabel->height());
    centreCancelButton();
}

void TStatusWindow::keyPressEvent(QKeyEvent *event)
{
    // Esc counts only while Cancel is offered; otherwise the key goes on to the base class.
    if (event->key() == Qt::Key_Escape && btnCancel->isVisible()) {
        btnCancel->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TStatusWindow::closeEvent(QCloseEvent *event)
{
    // Ends the bar's movement with the window. Stopped is left alone, so closing does not count as
    // cancelling.
    pbStatus->Stop();
    QWidget::closeEvent(event);
}

} // namespace kv

#include "moc_StatusWindow.cpp"
