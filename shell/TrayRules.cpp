/*
 * Pure text and geometry rules for a tray icon, its balloons, its menu and the start dialog. The
 * functions keep no state and can be called in any order; callers pass in the screen area, slot
 * names and flags and get back finished strings, positions or menu entries. Task lists are split
 * by the dispatch's own SplitTaskList, so a comma inside quotes does not break a name here either.
 */
#include "shell/TrayRules.h"

#include "shell/StartDispatch.h"

#include <QSize>

namespace kv {

namespace {

// Limit for the notice before the " ff." mark. With title and action within it, the result has at
// most 248 characters, which BalloonText passes uncut.
constexpr int noticeRoom = 244;
const QString crlf = QStringLiteral("\r\n");

} // namespace

QString MakeRunNotice(const QString &Title, const QString &Action, const QString &Tasks)
{
    QString text = Title + crlf + Action + QStringLiteral(": ");
    if (Tasks.isEmpty())
        return text;
    if (Tasks.startsWith(u'#')) {
        QString digits;
        // Reads at most two digits of the first entry: "#12,#3" gives 12. A lone "#" leaves no
        // digits, toInt returns 0 and the notice says "all".
        for (qsizetype i = 1; i < Tasks.size() && digits.size() < 2 && Tasks.at(i) != u','; ++i)
            digits += Tasks.at(i);
        const int number = digits.toInt();
        if (number > 0)
            return text + crlf + QStringLiteral("- ") + QStringLiteral("Automatic backup %1: ").arg(number);
        return text + crlf + QStringLiteral("- ") + QStringLiteral("Automatic backups") + u' ' + QStringLiteral("all");
    }
    for (const QString &task : SplitTaskList(Tasks)) {
        const QString line = crlf + QStringLiteral("- ") + task;
        // The length is tested before appending, so a task name is shown whole or not at all.
        if (text.size() + line.size() > noticeRoom) {
            text += QStringLiteral(" ff.");
            break;
        }
        text += line;
    }
    return text;
}

QString ProgressInfoText(const QString &Action, const QString &Name, int Progress)
{
    // Gives " - Copy", a line break and "a.txt - 40%"; without an action the text starts with the
    // line break.
    QString text;
    if (!Action.isEmpty())
        text += QStringLiteral(" - ") + Action;
    text += crlf;
    if (!Name.isEmpty())
        text += Name;
    return text + QStringLiteral(" - %1%").arg(Progress);
}

QString TrayTipText(const QString &Text)
{
    return Text.left(127);
}

QString BalloonTitleText(const QString &Text)
{
    return Text.left(63);
}

QString BalloonText(const QString &Text)
{
    return Text.left(255);
}

QList<TTrayTaskItem> TrayTaskMenuItems(const QStringList &SlotTaskNames)
{
    QList<TTrayTaskItem> items;
    if (SlotTaskNames.isEmpty())
        return items;
    items += TTrayTaskItem{QStringLiteral("itmAll"), QStringLiteral("All \"By request\""), 0};
    // Slots count from 1 as on the page and in "#n"; "#0" is the by-request run.
    for (int index = 0; index < SlotTaskNames.size(); ++index) {
        // Unnamed slots are skipped but keep their number: A, empty, C gives slots 1 and 3. The
        // label shows the number in hexadecimal, so slot 10 has the id itmAuto10 and a label
        // starting with "A - ".
        if (SlotTaskNames[index].isEmpty())
            continue;
        const int slot = index + 1;
        items += TTrayTaskItem{QStringLiteral("itmAuto%1").arg(slot),
                               QStringLiteral("%1 - %2").arg(QString::number(slot, 16).toUpper(), SlotTaskNames[index]), slot};
    }
    return items;
}

QPoint TrayPopupCorner(const QRect &WorkArea, int PanelEdge)
{
    if (PanelEdge == 1)
        return {WorkArea.right() - 50, WorkArea.top() + 50};
    if (PanelEdge == 0)
        return {WorkArea.left() + 50, WorkArea.bottom() - 50};
    return {WorkArea.right() - 50, WorkArea.bottom() - 50};
}

QPoint StartImmDialogPos(const QPoint &Mouse, const QSize &Size, const QRect &WorkArea)
{
    // Puts the dialog up and left of the mouse with a gap of 20. With the mouse at x 300, width
    // 400 and a work area from 0, the sum is -120, so x becomes 10.
    return {std::max(Mouse.x() - Size.width() - 20, WorkArea.left() + 10),
            std::max(Mouse.y() - Size.height() - 20, WorkArea.top() + 10)};
}

QString StartDialogTitle(const QString &Name, const QString &Version)
{
    // The title shows three version parts whether the build gives two ("6.0") or four ("6.4.12.0").
    QStringList parts = (Version.isEmpty() ? QStringLiteral("6.4") : Version).split(u'.');
    while (parts.size() < 3)
        parts.append(QStringLiteral("0"));
    return (Name.isEmpty() ? QStringLiteral("Kelvane") : Name) + u' ' + parts.mid(0, 3).join(u'.');
}

QString StartOptionsText(quint8 StartFlags)
{
    // Only the number is upper-cased, not the prefix: flags 0x1f show as 001F.
    return QStringLiteral("Startoptions: ") + QStringLiteral("%1").arg(StartFlags, 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace kv
