/*
 * Keeps tray icons in one table keyed by owner object and number, and shows their balloons. Adding
 * an icon creates it as a child of its owner and records it; the other icon routines look it up
 * there and return false when it is gone. A balloon goes to the notification service first, and to
 * a small window beside the icon when that does not take it. That window is placed by pure
 * geometry from the icon, the screen's free area and the panel, and follows the icon by timer.
 */
#include "ui/widgets/WinShellTray.h"

#include "foundation/system/WinShell.h"
#include "ui/widgets/DesktopNotifier.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kv {

namespace {

using Key = QPair<QObject *, int>;

// The table does not own the icons: an owner that is destroyed takes its icons with it, and the
// QPointer then reads null. Such an entry stays behind but counts as no icon, so the same key can
// be added again.
QHash<Key, QPointer<QSystemTrayIcon>> &trayIcons()
{
    static QHash<Key, QPointer<QSystemTrayIcon>> map;
    return map;
}

// How long a balloon shows, as Qt's own does by default.
constexpr int balloonMs = 10000;
// How often a balloon looks whether the tray has moved (or just embedded) its icon.
constexpr int followMs = 250;

// The balloon beside a tray icon: the title in bold above the text, the icon at their left. A
// click closes it (and counts as a click on the message); it closes by itself after a while and
// with its icon.
class TTrayBalloon : public QFrame
{
public:
    TTrayBalloon(QSystemTrayIcon *Icon, const QIcon &Picture, const QString &Title, const QString &Text)
        : QFrame(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                              | Qt::WindowDoesNotAcceptFocus),
          m_icon(Icon)
    {
        setObjectName(QStringLiteral("TrayBalloon"));
        setWindowTitle(Title);
        // Closing is what deletes the balloon, whether by click, timeout, loss of the icon or a
        // newer balloon; currentBalloon() then turns null by itself.
        setAttribute(Qt::WA_DeleteOnClose);
        setAttribute(Qt::WA_ShowWithoutActivating);
        // Without this, the closing of a balloon could end a program that has no other window
        // open.
        setAttribute(Qt::WA_QuitOnClose, false);
        setPalette(QPalette(palette().color(QPalette::ToolTipText), palette().color(QPalette::ToolTipBase)));
        setAutoFillBackground(true);
        setFrameShape(QFrame::Box);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(10);
        if (!Picture.isNull()) {
            auto *picture = new QLabel(this);
            picture->setPixmap(Picture.pixmap(32, 32));
            picture->setAlignment(Qt::AlignTop);
            row->addWidget(picture);
        }
        auto *texts = new QVBoxLayout;
        auto *title = new QLabel(Title, this);
        // Plain text keeps characters such as < and & in a title or message from being read as
        // markup.
        title->setTextFormat(Qt::PlainText);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        auto *text = new QLabel(Text, this);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setMaximumWidth(360);
        texts->addWidget(title);
        texts->addWidget(text);
        row->addLayout(texts);
        // The icon's deletion closes the balloon, so DeleteTrayIcon needs no balloon handling of
        // its own.
        connect(Icon, &QObject::destroyed, this, &QWidget::close);
        QTimer::singleShot(balloonMs, this, &QWidget::close);
        // A child of the balloon, so the polling ends with it.
        auto *follow = new QTimer(this);
        connect(follow, &QTimer::timeout, this, &TTrayBalloon::place);
        follow->start(followMs);
    }

    // Next to the icon where the tray has placed it, else next to the panel's end.
    void place()
    {
        QRect icon = m_icon ? m_icon->geometry() : QRect();
        // Until the tray embeds it, an X11 icon claims the screen's corner.
        if (icon.topLeft().isNull())
            icon = QRect();
        // An icon that is not placed yet, or lies on no screen, falls back to the primary screen.
        const QScreen *screen = icon.isValid() ? QGuiApplication::screenAt(icon.center()) : nullptr;
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        // The panel is known for the primary screen only; elsewhere the default Edge of -1 is
        // used, meaning no panel.
        const TTaskbarPosition bar = screen == QGuiApplication::primaryScreen() ? GetTaskbarPosition() : TTaskbarPosition();
        const QPoint corner = TrayBalloonPosition(icon, sizeHint(), screen->availableGeometry(), bar);
        // This runs four times a second, so the window is moved only when the result has changed.
        if (corner != pos())
            move(corner);
    }

protected:
    void mousePressEvent(QMouseEvent *) override
    {
        // The signal is the icon's own, so code connected to messageClicked() hears this click
        // just as it hears one on Qt's balloon. The icon may already be gone, hence the check.
        if (m_icon)
            emit m_icon->messageClicked();
        close();
    }

private:
    QPointer<QSystemTrayIcon> m_icon;
};

QPointer<TTrayBalloon> &currentBalloon()
{
    static QPointer<TTrayBalloon> balloon;
    return balloon;
}

// The balloon of Icon owned by Wnd: through the notification service where one runs, else beside
// the icon. One balloon shows at a time, as one notification of a program does.
void showBalloon(QObject *Wnd, QSystemTrayIcon *Icon, const QIcon &Picture, const QString &Title,
                 const QString &Text, bool Sound)
{
    // The order matters: OwnerNotifier() creates a notifier on demand, so it is asked only when a
    // service runs. A Notify() that returns false still leads to the balloon window. Picture is
    // used by that window only.
    if (TDesktopNotifier::ServiceRuns() && OwnerNotifier(Wnd).Notify(Title, Text, Sound))
        return;
    if (TTrayBalloon *old = currentBalloon())
        old->close();
    auto *balloon = new TTrayBalloon(Icon, Picture, Title, Text);
    currentBalloon() = balloon;
    // Size and place are set before show(), so the balloon does not flash up at a default position
    // first.
    balloon->adjustSize();
    balloon->place();
    balloon->show();
}

} // namespace

TDesktopNotifier &OwnerNotifier(QObject *Wnd)
{
    // The child list of Wnd serves as the store: the first call creates the notifier, later calls
    // find it again, and it dies with Wnd. The reference must not be kept beyond that. Wnd must
    // not be null.
    auto *notifier = Wnd->findChild<TDesktopNotifier *>(QString(), Qt::FindDirectChildrenOnly);
    return notifier ? *notifier : *new TDesktopNotifier(Wnd);
}

QSystemTrayIcon *TrayIcon(QObject *Wnd, int ID)
{
    return trayIcons().value({Wnd, ID}).data();
}

bool AddTrayIconEx(QObject *Wnd, int ID, const QIcon &Icon, const QIcon &BalloonIcon, const QString &InfoTitle,
                   const QString &InfoText, const QString &Tip, bool Sound)
{
    // An ID that still has a living icon is refused, not replaced; use ModifyTrayIcon to change
    // it.
    if (!QSystemTrayIcon::isSystemTrayAvailable() || TrayIcon(Wnd, ID))
        return false;
    const TTrayTexts texts = PrepareTrayTexts(Tip, InfoTitle, InfoText);
    auto *icon = new QSystemTrayIcon(Icon, Wnd);
    if (!texts.Tip.isEmpty())
        icon->setToolTip(texts.Tip);
    // The icon is shown and recorded before its balloon, which takes its position from the icon.
    // The result tells about the icon alone, not whether a balloon appeared.
    icon->show();
    trayIcons().insert({Wnd, ID}, icon);
    // Only a notification service plays a sound; the balloon beside the icon is silent.
    if (texts.ShowBalloon)
        showBalloon(Wnd, icon, BalloonIcon.isNull() ? Icon : BalloonIcon, texts.Title, texts.Text, Sound);
    return true;
}

bool AddTrayIcon(QObject *Wnd, int ID, const QIcon &Icon, const QString &InfoTitle, const QString &InfoText,
                 const QString &Tip, bool Sound)
{
    return AddTrayIconEx(Wnd, ID, Icon, QIcon(), InfoTitle, InfoText, Tip, Sound);
}

bool ShowTrayBalloon(QObject *Wnd, int ID, const QString &Title, const QString &Text, bool Sound)
{
    QSystemTrayIcon *icon = TrayIcon(Wnd, ID);
    const TTrayTexts texts = PrepareTrayTexts({}, Title, Text);
    if (!icon || !texts.ShowBalloon)
        return false;
    showBalloon(Wnd, icon, icon->icon(), texts.Title, texts.Text, Sound);
    return true;
}

// The last parameter is unnamed and has no effect; it is there for the callers' sake, as
// ChangeTrayIcon passes its Sound on.
bool ModifyTrayIcon(QObject *Wnd, int ID, const QIcon &Icon, const QString &Tip, bool)
{
    QSystemTrayIcon *icon = TrayIcon(Wnd, ID);
    if (!icon)
        return false;
    const TTrayTexts texts = PrepareTrayTexts(Tip, {}, {});
    if (!texts.Tip.isEmpty())
        icon->setToolTip(texts.Tip);
    if (!Icon.isNull())
        icon->setIcon(Icon);
    return true;
}

bool ChangeTrayIcon(QObject *Wnd, int ID, const QIcon &Icon, bool Sound)
{
    return ModifyTrayIcon(Wnd, ID, Icon, {}, Sound);
}

bool DeleteTrayIcon(QObject *Wnd, int ID)
{
    // take() removes the entry even when its icon has already died, so leftovers are cleared here
    // although the result is false.
    QPointer<QSystemTrayIcon> icon = trayIcons().take({Wnd, ID});
    if (!icon)
        return false;
    icon->hide();
    delete icon.data();
    return true;
}

TTaskbarPosition GetTaskbarPosition()
{
    TTaskbarPosition pos;
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return pos;
    // QRect's right() and bottom() are the last pixels inside, hence the + 1 below. A 1920 x 1080
    // screen with 1040 free rows from the top has avail.bottom() 1039 and full.bottom() 1079: edge
    // 3, strip at y 1040, height 1079 - 1039 = 40. With strips at several edges the first match
    // wins, in the order top, bottom, left, right.
    const QRect full = screen->geometry(), avail = screen->availableGeometry();
    if (avail == full || avail.isEmpty())
        return pos;
    if (avail.top() > full.top()) {
        pos.Edge = 1;
        pos.Rect = QRect(full.left(), full.top(), full.width(), avail.top() - full.top());
    } else if (avail.bottom() < full.bottom()) {
        pos.Edge = 3;
        pos.Rect = QRect(full.left(), avail.bottom() + 1, full.width(), full.bottom() - avail.bottom());
    } else if (avail.left() > full.left()) {
        pos.Edge = 0;
        pos.Rect = QRect(full.left(), full.top(), avail.left() - full.left(), full.height());
    } else {
        pos.Edge = 2;
        pos.Rect = QRect(avail.right() + 1, full.top(), full.right() - avail.right(), full.height());
    }
    return pos;
}

// Example: icon 24 x 24 at (1800, 1045), balloon 300 x 80, free area 1920 x 1040 at the origin,
// panel at the bottom. Centred on the icon, x is 1811 - 150 = 1661; above it, y is 1045 - 4 - 80 =
// 961. The clamping then gives (1620, 960), flush with the right and bottom of the free area.
QPoint TrayBalloonPosition(const QRect &Icon, const QSize &Size, const QRect &Avail, const TTaskbarPosition &Bar)
{
    constexpr int gap = 4, iconSize = 24;
    const bool vertical = Bar.Edge == 0 || Bar.Edge == 2;
    QRect anchor = Icon;
    if (!anchor.isValid()) {
        if (Bar.Edge < 0)
            anchor = QRect(Avail.right() + 1 - iconSize, Avail.bottom() + 1 - iconSize, iconSize, iconSize);
        else if (vertical)
            anchor = QRect(Bar.Rect.left(), Bar.Rect.bottom() + 1 - iconSize, Bar.Rect.width(), iconSize);
        else
            anchor = QRect(Bar.Rect.right() + 1 - iconSize, Bar.Rect.top(), iconSize, Bar.Rect.height());
    }
    int x, y;
    if (vertical) {
        x = anchor.center().x() > Avail.center().x() ? anchor.left() - gap - Size.width() : anchor.right() + 1 + gap;
        y = anchor.center().y() - Size.height() / 2;
    } else {
        x = anchor.center().x() - Size.width() / 2;
        y = anchor.center().y() > Avail.center().y() ? anchor.top() - gap - Size.height() : anchor.bottom() + 1 + gap;
    }
    // std::clamp needs a lower bound not above the upper one. The inner max ensures that for a
    // balloon larger than the free area, which then starts at its left or top edge.
    x = std::clamp(x, Avail.left(), std::max(Avail.left(), Avail.right() + 1 - Size.width()));
    y = std::clamp(y, Avail.top(), std::max(Avail.top(), Avail.bottom() + 1 - Size.height()));
    return {x, y};
}

} // namespace kv
