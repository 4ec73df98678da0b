#pragma once
// The texts and choices behind the tray icon, its menu and the small start dialogs: the balloon
// of a run, the tip's progress suffix, the room of the notification texts, the items of the menu
// "Start backups", the corner of the tray info popup and the place of the start confirmation.
// Plain functions; the widgets (shell/widgets/TrayIcon.h, shell/widgets/StartDlg.h) only show
// what these return.
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

// The balloon of a run: Title, CR LF, Action, ": ", then for Tasks "#n" (n of at most two
// digits, above 0) the line "- Automatic backup n: ", for "#"/"#0" "- Automatic backups all",
// else one line "- task" per task of the comma list (quotes honoured) while the text stays within
// 244 characters, " ff." in place of the first task that would not fit.
[[nodiscard]] QString MakeRunNotice(const QString &Title, const QString &Action, const QString &Tasks);

// " - Action" (when not empty), CR LF, Name (when not empty), " - Progress%".
[[nodiscard]] QString ProgressInfoText(const QString &Action, const QString &Name, int Progress);

// The notification texts cut to their room: tip 127, balloon title 63, balloon text 255.
[[nodiscard]] QString TrayTipText(const QString &Text);
[[nodiscard]] QString BalloonTitleText(const QString &Text);
[[nodiscard]] QString BalloonText(const QString &Text);

// One item of the menu "Start backups".
struct TTrayTaskItem {
    QString ObjectName; // "itmAll", "itmAuto" + slot number
    QString Caption;
    int Tag = 0;        // 0 all by-request backups, else the slot number
    // The task list the item runs: "#0" or "#" + slot number.
    [[nodiscard]] QString TaskList() const { return QLatin1Char('#') + QString::number(Tag); }
};
// The items for the task names of the automatic-backup slots (index = slot number; empty: free).
// None when there is no slot at all (the submenu is disabled then).
[[nodiscard]] QList<TTrayTaskItem> TrayTaskMenuItems(const QStringList &SlotTaskNames);

// The corner of the tray info popup, 50 pixels inside the work area next to the panel: panel at
// the top: top right; at the left: bottom left; otherwise bottom right. Edge as the panel's
// position (0 left, 1 top, 2 right, 3 bottom, -1 none). The popup's bottom-right corner goes
// there, and the popup is then moved into the work area.
[[nodiscard]] QPoint TrayPopupCorner(const QRect &WorkArea, int PanelEdge);

// The start confirmation above and to the left of the mouse, 20 pixels off, at least 10 pixels
// inside the work area's left and top edges.
[[nodiscard]] QPoint StartImmDialogPos(const QPoint &Mouse, const QSize &Size, const QRect &WorkArea);

// The title of the start dialog: Name ("Kelvane" when empty), a blank and the first three
// dot-separated parts of Version ("6.4" when empty), missing parts as 0 ("6.4.12.0" gives
// "Kelvane 6.4.12", "6.0" gives "Kelvane 6.0.0").
[[nodiscard]] QString StartDialogTitle(const QString &Name, const QString &Version);

// "Startoptions: " and the start flags as four hexadecimal digits.
[[nodiscard]] QString StartOptionsText(quint8 StartFlags);

} // namespace kv
