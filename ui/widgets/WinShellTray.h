#pragma once
// The notification-area routines on QSystemTrayIcon. An icon is identified by its owner object and
// a number, as the Windows routines identify it by window and number. Where no system tray exists
// (offscreen, most bare X servers) every routine returns false and the program carries on without
// an icon. The owner's callback message becomes QSystemTrayIcon::activated: callers connect to
// the object that TrayIcon() returns.
// Balloons go to the desktop's notification service where one runs (each replacing the owner's
// last one); else the balloon shows beside the icon, inside the screen next to the panel. Qt's own
// balloon of an X11 tray is not used: shown before the tray has embedded the icon, it places
// itself at the screen's top-left corner, over the program's windows.
#include <QIcon>
#include <QRect>
#include <QString>

class QObject;
class QSystemTrayIcon;

namespace kv {

class TDesktopNotifier;

bool AddTrayIconEx(QObject *Wnd, int ID, const QIcon &Icon, const QIcon &BalloonIcon, const QString &InfoTitle,
                   const QString &InfoText, const QString &Tip, bool Sound);
bool AddTrayIcon(QObject *Wnd, int ID, const QIcon &Icon, const QString &InfoTitle, const QString &InfoText,
                 const QString &Tip, bool Sound);
// Shows a balloon on an existing icon; nothing (false) when Title is empty.
bool ShowTrayBalloon(QObject *Wnd, int ID, const QString &Title, const QString &Text, bool Sound);
// The notifier of Wnd's balloons (a child of Wnd), shared by its icons and by the balloons it
// sends without one, so that each notification replaces the one before.
TDesktopNotifier &OwnerNotifier(QObject *Wnd);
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
// The top-left corner of a balloon of size Size for the icon at Icon (invalid while the tray has
// not placed it), within the available area Avail beside the panel Bar: next to the icon, on the
// side of the screen's free area; at the panel's end (where trays sit) or Avail's bottom-right
// corner while the icon's place is unknown.
QPoint TrayBalloonPosition(const QRect &Icon, const QSize &Size, const QRect &Avail, const TTaskbarPosition &Bar);

} // namespace kv
