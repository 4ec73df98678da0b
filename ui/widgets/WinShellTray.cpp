#include "ui/widgets/WinShellTray.h"

#include "foundation/system/WinShell.h"

#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>

namespace kv {

namespace {

using Key = QPair<QObject *, int>;

QHash<Key, QPointer<QSystemTrayIcon>> &trayIcons()
{
    static QHash<Key, QPointer<QSystemTrayIcon>> map;
    return map;
}

} // namespace

QSystemTrayIcon *TrayIcon(QObject *Wnd, int ID)
{
    return trayIcons().value({Wnd, ID}).data();
}

bool AddTrayIconEx(QObject *Wnd, int ID, const QIcon &Icon, const QIcon &BalloonIcon, const QString &InfoTitle,
                   const QString &InfoText, const QString &Tip, bool Sound)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable() || TrayIcon(Wnd, ID))
        return false;
    const TTrayTexts texts = PrepareTrayTexts(Tip, InfoTitle, InfoText);
    auto *icon = new QSystemTrayIcon(Icon, Wnd);
    if (!texts.Tip.isEmpty())
        icon->setToolTip(texts.Tip);
    icon->show();
    trayIcons().insert({Wnd, ID}, icon);
    // Qt chooses the sound itself; a balloon without sound is what most desktops show anyway.
    Q_UNUSED(Sound);
    if (texts.ShowBalloon) {
        const QIcon &balloon = BalloonIcon.isNull() ? Icon : BalloonIcon;
        if (balloon.isNull())
            icon->showMessage(texts.Title, texts.Text, QSystemTrayIcon::Information);
        else
            icon->showMessage(texts.Title, texts.Text, balloon);
    }
    return true;
}

bool AddTrayIcon(QObject *Wnd, int ID, const QIcon &Icon, const QString &InfoTitle, const QString &InfoText,
                 const QString &Tip, bool Sound)
{
    return AddTrayIconEx(Wnd, ID, Icon, QIcon(), InfoTitle, InfoText, Tip, Sound);
}

bool ShowTrayBalloon(QObject *Wnd, int ID, const QString &Title, const QString &Text, bool)
{
    QSystemTrayIcon *icon = TrayIcon(Wnd, ID);
    const TTrayTexts texts = PrepareTrayTexts({}, Title, Text);
    if (!icon || !texts.ShowBalloon)
        return false;
    icon->showMessage(texts.Title, texts.Text, icon->icon());
    return true;
}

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

} // namespace kv
