#pragma once
// The notification-area routines on QSystemTrayIcon. An icon is identified by its owner object and
// a number, as the Windows routines identify it by window and number. Where no system tray exists
// (offscreen, most bare X servers) every routine returns false and the program carries on without
// an icon. The owner's callback message becomes QSystemTrayIcon::activated: callers connect to
// the object that TrayIcon() returns.
#include <QIcon>
#include <QRect>
#include <QString>

class QObject;
class QSystemTrayIcon;

namespace kv {

bool AddTrayIconEx(QObject *Wnd, int ID, const QIcon &Icon, const QIcon &BalloonIcon, const QString &InfoTitle,
                   const QString &InfoText, const QString &Tip, bool Sound);
bool AddTrayIcon(QObject *Wnd, int ID, const QIcon &Icon, const QString &InfoTitle, const QString &InfoText,
                 const QString &Tip, bool Sound);
// Shows a balloon on an existing icon; nothing (false) when Title is empty.
bool ShowTrayBalloon(QObject *Wnd, int ID, const QString &Title, const QString &Text, bool Sound);
// Sets the tip when not empty and the icon when not null.
bool ModifyTrayIcon(QObject *Wnd, int ID, const QIcon &Icon, const QString &Tip, bool Sound);
bool ChangeTrayIcon(QObject *Wnd, int ID, const QIcon &Icon, bool Sound);
bool DeleteTrayIcon(QObject *Wnd, int ID);
// The icon added for Wnd and ID; null when there is none.
QSystemTrayIcon *TrayIcon(QObject *Wnd, int ID);

struct TTaskbarPosition {
    int Edge = -1;  // 0 left, 1 top, 2 right, 3 bottom; -1 when no panel takes screen space
    QRect Rect;
};
// The panel of the primary screen, found as the strip that its available area leaves out.
TTaskbarPosition GetTaskbarPosition();

} // namespace kv
