/*
 * Keeps the program's icon in the system tray, with its context menu, its balloons and a turning
 * arc while a run works. The constructor builds the menu once; its commands are handed to the
 * TTrayHost, and the submenus that depend on host data are refilled when a menu is about to open.
 * Style, error state, frame and kind letter live in members, and currentIcon() draws the picture
 * from them, so a setter must run before the call that hands the icon to the tray. m_inTaskBar
 * holds the result of the last attempt to place the icon and decides between updating it, adding
 * it and falling back to a desktop notification.
 */
#include "shell/widgets/TrayIcon.h"

#include "shell/widgets/StartDlg.h"
#include "ui/widgets/DesktopNotifier.h"
#include "ui/widgets/WinShellTray.h"
#include "ui/widgets/WindowPlacement.h"

#include <QActionGroup>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>

namespace kv {

namespace {

// Together with the owner pointer this number identifies the icon in each tray call below, so
// adding, changing and deleting must all use the same pair.
constexpr int trayId = 1; // TaskBarId

// The program's tray picture at 32 pixels: the arrow in blue, yellow or grey, red after an error;
// while a run works an arc turns around it (Frame 1..6) with the letter of the run's kind.
QIcon trayPicture(int Style, bool Error, int Frame, QChar Kind)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    static const QColor styles[] = {QColor(0x2f, 0x6f, 0xc0), QColor(0xe0, 0xa8, 0x10), QColor(0x70, 0x70, 0x70)};
    // An error outranks the chosen style. The clamp keeps the array index valid, so a Style of 7
    // draws as 2.
    const QColor fill = Error ? QColor(0xc0, 0x39, 0x2b) : styles[std::clamp(Style, 0, 2)];
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
    QPen arrow(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(arrow);
    painter.drawLine(QPointF(16, 7), QPointF(16, 20));
    painter.drawPolyline(QPolygonF({QPointF(10, 14.5), QPointF(16, 20.5), QPointF(22, 14.5)}));
    painter.drawLine(QPointF(9, 25), QPointF(23, 25));
    if (Frame > 0) {
        painter.setPen(QPen(QColor(0x2e, 0xcc, 0x71), 3));
        painter.setBrush(Qt::NoBrush);
        // Qt counts angles in sixteenths of a degree, counterclockwise from three o'clock. Frame 1
        // spans 30 to 120 degrees and frame 2 spans -30 to 60, so each frame moves the arc 60
        // degrees clockwise and six frames make a full turn.
        painter.drawArc(QRectF(3, 3, 26, 26), (90 - 60 * Frame) * 16, 90 * 16);
        QFont font = painter.font();
        font.setPixelSize(11);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(19, 0, 13, 13), Qt::AlignCenter, QString(Kind));
    }
    painter.end();
    return QIcon(pixmap);
}

} // namespace

TTrayIcon::TTrayIcon(TTrayHost &Host, const QString &ProgramTitle, QObject *parent)
    : QObject(parent), m_host(Host), m_title(ProgramTitle), m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("pmTaskbar"));
    // Needs m_menu, and fills m_iconStyles, which SetIconStyle() indexes without a check.
    buildMenu();
    m_animation.setInterval(200);
    connect(&m_animation, &QTimer::timeout, this, &TTrayIcon::animate);
}

TTrayIcon::~TTrayIcon()
{
    // Runs before the members are destroyed, so the tray icon is gone while the menu it points to
    // still exists.
    RemoveTaskbarIcon();
}

void TTrayIcon::buildMenu()
{
    QMenu *menu = m_menu.get();
    // The menu is also the context of the connection, so the slot is dropped with it. The lambda
    // captures nothing and can therefore be copied into handlers that run long after buildMenu()
    // has returned.
    const auto item = [](QMenu *parent, const char *name, const QString &caption, auto slot) {
        QAction *action = parent->addAction(caption);
        action->setObjectName(QLatin1String(name));
        QObject::connect(action, &QAction::triggered, parent, slot);
        return action;
    };
    QAction *title = item(menu, "itKelvane", QStringLiteral("Kelvane"), [this] { m_host.ShowMainWindow(); });
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    menu->addSeparator();

    m_startBackups = menu->addMenu(QStringLiteral("Start backups"));
    m_startBackups->setObjectName(QStringLiteral("itStartBackup"));
    m_startBackups->menuAction()->setObjectName(QStringLiteral("itStartBackup"));
    m_startBackups->setEnabled(false);
    // The task list is renewed at each opening of the menu. When the host returns false, the
    // entries of the last build stay.
    connect(menu, &QMenu::aboutToShow, this, [this] {
        if (QStringList names; m_host.SlotTaskNames(names))
            BuildTaskMenu(names);
    });
    const char *tools[] = {"itRestore", "itVerify", "itCleanup"};
    const QString toolCaptions[] = {QStringLiteral("Restore"), QStringLiteral("Verify"), QStringLiteral("Cleanup")};
    // The host numbers the tools from 1 while the arrays start at 0: kind 2 takes entry 1,
    // "Verify".
    for (int kind = 1; kind <= 3; ++kind) {
        QMenu *tool = menu->addMenu(toolCaptions[kind - 1]);
        tool->menuAction()->setObjectName(QLatin1String(tools[kind - 1]));
        connect(tool, &QMenu::aboutToShow, this, [this, tool, kind, item] {
            // Emptied first because the handler runs at each opening; otherwise the entries would
            // pile up.
            tool->clear();
            item(tool, "itOpenDialog", QStringLiteral("Open dialog ..."), [this, kind] { m_host.OpenToolDialog(kind); });
            const QStringList history = m_host.ToolHistory(kind);
            if (!history.isEmpty())
                tool->addSeparator();
            for (const QString &entry : history) {
                // A single ampersand in a menu caption marks a shortcut key, so it is doubled for
                // display: "A&B" becomes "A&&B" and shows as "A&B". The host still gets the
                // unchanged entry.
                QAction *action = tool->addAction(QString(entry).replace(u'&', QStringLiteral("&&")));
                connect(action, &QAction::triggered, this, [this, kind, entry] { m_host.OpenToolFromHistory(kind, entry); });
            }
        });
        item(tool, "itOpenDialog", QStringLiteral("Open dialog ..."), [this, kind] { m_host.OpenToolDialog(kind); });
    }
    menu->addSeparator();

    struct EndItem {
        const char *name;
        const char *caption;
        TTrayEndAction action;
    };
    const auto endMenu = [&](const char *name, const QString &caption, std::initializer_list<EndItem> items) {
        QMenu *sub = menu->addMenu(caption);
        sub->menuAction()->setObjectName(QLatin1String(name));
        // The action is copied into the slot because the item list no longer exists when the user
        // clicks.
        for (const EndItem &e : items)
            item(sub, e.name, QString::fromLatin1(e.caption), [this, a = e.action] { m_host.EndAction(a); });
    };
    endMenu("itStandby", QStringLiteral("Standby"),
            {{"itStandbyBack", "with backup", TTrayEndAction::StandbyWithBackup},
             {"itStandbyNoBack", "without backup", TTrayEndAction::StandbyWithoutBackup}});
    endMenu("itShutdown", QStringLiteral("Shutdown"),
            {{"itBackupOff", "with backup", TTrayEndAction::ShutdownWithBackup},
             {"itBackupHybrid", "with backup then hybrid sleep", TTrayEndAction::HybridWithBackup},
             {"itBackupRestart", "with backup then restart", TTrayEndAction::RestartWithBackup},
             {"itShutdownOff", "without backup", TTrayEndAction::ShutdownWithoutBackup},
             {"itHybridSleep", "and allow hybrid sleep", TTrayEndAction::HybridSleep},
             {"itShutdownRestart", "and restart", TTrayEndAction::RestartWithoutBackup}});
    endMenu("itLogoff", QStringLiteral("Logoff"),
            {{"itLogoffBack", "with backup", TTrayEndAction::LogoffWithBackup},
             {"itLogoffNoBack", "without backup", TTrayEndAction::LogoffWithoutBackup}});
    menu->addSeparator();

    QMenu *show = menu->addMenu(QStringLiteral("Show"));
    show->menuAction()->setObjectName(QStringLiteral("itShow"));
    const char *shows[] = {"itLogFile", "itErrorLog", "itHelp", "itVersion", "itLicense"};
    const QString showCaptions[] = {QStringLiteral("Log file"), QStringLiteral("Error log"), QStringLiteral("Help"),
                                    QStringLiteral("Version info"), QStringLiteral("License")};
    // The host receives the position in these arrays, 0 for the log file up to 4 for the license,
    // so reordering the captions changes what ShowInfo() is asked for.
    for (int i = 0; i < 5; ++i)
        item(show, shows[i], showCaptions[i], [this, i] { m_host.ShowInfo(i); });

    QMenu *icons = menu->addMenu(QStringLiteral("Taskbar icon"));
    icons->menuAction()->setObjectName(QStringLiteral("itTaskbarIcon"));
    // An action group is exclusive by default, so ticking one style clears the tick of the others.
    auto *group = new QActionGroup(icons);
    const char *styles[] = {"itWhiteArrow", "itYellowArrow", "itOldStyle"};
    const QString styleCaptions[] = {QStringLiteral("White arrow"), QStringLiteral("Yellow arrow"), QStringLiteral("Old-style")};
    for (int i = 0; i < 3; ++i) {
        // The style is set first because AddTaskbarIcon() draws from it. The empty title selects
        // the branch without balloon text.
        QAction *action = item(icons, styles[i], styleCaptions[i], [this, i] {
            SetIconStyle(i);
            AddTaskbarIcon(QString(), QString(), m_title);
            m_host.SaveIconStyle(i);
        });
        action->setCheckable(true);
        action->setChecked(i == 0);
        group->addAction(action);
        m_iconStyles += action;
    }
    QMenu *utilities = menu->addMenu(QStringLiteral("Utilities"));
    utilities->setObjectName(QStringLiteral("itUtilitiesMenu"));
    utilities->menuAction()->setObjectName(QStringLiteral("itUtilities"));
    connect(utilities, &QMenu::aboutToShow, this, [this, utilities] {
        utilities->clear();
        m_host.FillUtilitiesMenu(utilities);
    });
    menu->addSeparator();
    item(menu, "itUpdate", QStringLiteral("Check for update ..."), [this] { m_host.CheckForUpdate(); });
    item(menu, "itReset", QStringLiteral("Reset program"), [this] {
        m_host.ResetProgram();
        m_host.ShowMainWindow();
    });
    item(menu, "itQuit", QStringLiteral("Quit program"), [this] { m_host.QuitProgram(); });
    menu->addSeparator();
    // The empty slot is enough, since a menu closes by itself when an entry is chosen.
    item(menu, "itCancel", QStringLiteral("Cancel"), [] {});
}

void TTrayIcon::BuildTaskMenu(const QStringList &SlotTaskNames)
{
    // Clearing first also leaves the submenu disabled, which is its state when the new list turns
    // out empty.
    ClearTaskMenu();
    const QList<TTrayTaskItem> items = TrayTaskMenuItems(SlotTaskNames);
    m_startBackups->setEnabled(!items.isEmpty());
    for (const TTrayTaskItem &entry : items) {
        QAction *action = m_startBackups->addAction(entry.Caption);
        action->setObjectName(entry.ObjectName);
        action->setData(entry.Tag);
        // The entry is captured by value, as the list it comes from ends with this method.
        connect(action, &QAction::triggered, this, [this, entry] { startBackup(entry); });
    }
}

void TTrayIcon::ClearTaskMenu()
{
    m_startBackups->clear();
    m_startBackups->setEnabled(false);
}

void TTrayIcon::startBackup(const TTrayTaskItem &Item)
{
    // Tag 0 stands for all tasks. Otherwise the name is everything after the first " - ", so a
    // caption "2 - Home - Mail" gives "Home - Mail".
    const QString name = Item.Tag == 0 ? QStringLiteral("all") : Item.Caption.section(QStringLiteral(" - "), 1);
    const TModalResult answer = ShowStartImmDialog(GetCursorPosition(), name);
    if (answer == mrCancel || answer == mrNone)
        return;
    // Closing without a choice has already returned above. Of the remaining answers mrYes and mrNo
    // pick what follows the backup, and any other, such as mrOk, adds nothing.
    m_host.RunBackupTasks(Item.TaskList(), answer == mrYes  ? smStandby
                                           : answer == mrNo ? smHibernate
                                                            : smNone);
}

QIcon TTrayIcon::currentIcon() const
{
    // m_frame runs from 0 to 5 and the picture expects 1 to 6; 0 means no arc and no letter, so
    // m_animated has no visible effect while idle.
    return trayPicture(m_iconStyle, m_error, m_animating ? m_frame + 1 : 0, m_animated);
}

QString TTrayIcon::Tip() const
{
    // The progress text is appended without a separator and only while a run is animated.
    return TrayTipText(m_animating ? m_title + m_progressInfo : m_title);
}

void TTrayIcon::AddTaskbarIcon(QChar ID, const QString &InfoTitle, const QString &InfoText, const QString &Tip)
{
    m_animated = ID;
    AddTaskbarIcon(InfoTitle, InfoText, Tip);
}

void TTrayIcon::AddTaskbarIcon(const QString &InfoTitle, const QString &InfoText, const QString &Tip)
{
    // The old icon is removed before the new one is added under the same number.
    if (m_inTaskBar)
        DeleteTrayIcon(this, trayId);
    const QIcon icon = currentIcon();
    if (ShowNotifications && !InfoTitle.isEmpty())
        m_inTaskBar = AddTrayIconEx(this, trayId, icon, icon, BalloonTitleText(InfoTitle), BalloonText(InfoText),
                                    TrayTipText(Tip), SoundOn);
    else
        m_inTaskBar = AddTrayIcon(this, trayId, icon, QString(), QString(), TrayTipText(Tip), SoundOn);
    if (QSystemTrayIcon *tray = TrayIcon(this, trayId)) {
        // Set again after each adding, because the tray object may be a new one. It does not take
        // ownership of the menu.
        tray->setContextMenu(m_menu.get());
        // A member, not a lambda: only those can be unique, and an icon that stayed is connected once.
        connect(tray, &QSystemTrayIcon::activated, this, &TTrayIcon::activated, Qt::UniqueConnection);
    }
    // Without an icon there is nothing to hold a balloon, so the text goes out as a desktop
    // notification.
    if (!m_inTaskBar && ShowNotifications)
        OwnerNotifier(this).Notify(BalloonTitleText(InfoTitle), BalloonText(InfoText), SoundOn);
}

bool TTrayIcon::ShowNotification(const QString &InfoTitle, const QString &InfoText, const QString &Tip)
{
    // With notifications off the title is emptied, which makes AddTaskbarIcon() place the icon
    // without balloon text.
    const QString title = ShowNotifications ? InfoTitle : QString();
    if (m_inTaskBar)
        return ShowTrayBalloon(this, trayId, BalloonTitleText(title), BalloonText(InfoText), SoundOn);
    AddTaskbarIcon(title, InfoText, Tip);
    // Tells whether the icon is in place; it is false as well when the text went to the desktop
    // notifier instead.
    return m_inTaskBar;
}

void TTrayIcon::RemoveTaskbarIcon()
{
    if (m_inTaskBar)
        DeleteTrayIcon(this, trayId);
    m_inTaskBar = false;
}

void TTrayIcon::activated(int Reason)
{
    // Only a plain click opens the popup; the context menu is left to the tray icon itself.
    if (Reason != QSystemTrayIcon::Trigger)
        return;
    // A second click closes the popup instead of opening another. The earlier call, still waiting
    // in ShowInfoDialog(), then returns.
    if (TShowInfoDialog *open = OpenInfoDialog()) {
        open->reject();
        return;
    }
    const QScreen *screen = QGuiApplication::screenAt(GetCursorPosition());
    // screenAt() gives null when the pointer is on no screen, and there may be no primary screen
    // either, hence the empty rectangle below.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QPoint corner = TrayPopupCorner(screen ? screen->availableGeometry() : QRect(), GetTaskbarPosition().Edge);
    if (ShowInfoDialog(m_title, m_host.SchedulesText(), QStringLiteral("Control Panel"), corner, true, true,
                       false) == mrYes)
        m_host.ShowMainWindow();
}

void TTrayIcon::StartIconAnimate(QChar ID)
{
    // StopIconAnimate() leaves the interval at 5000, so it is set back for each run.
    m_animation.setInterval(200);
    m_frame = 1;
    m_animated = ID;
    m_animating = true;
    m_animation.start();
    ChangeTrayIcon(this, trayId, currentIcon(), SoundOn);
}

void TTrayIcon::StopIconAnimate(bool IsBackup)
{
    m_animation.stop();
    m_animation.setInterval(5000);
    // Must be cleared before currentIcon() is called, or the arc would stay in the idle picture.
    m_animating = false;
    (void)IsBackup; // one idle picture for every kind of run
    ModifyTrayIcon(this, trayId, currentIcon(), TrayTipText(m_title), SoundOn);
}

void TTrayIcon::animate()
{
    // Counts 0 to 5 and wraps; at 200 ms a step the arc needs 1.2 seconds for one turn.
    m_frame = (m_frame + 1) % 6;
    ModifyTrayIcon(this, trayId, currentIcon(), Tip(), SoundOn);
}

void TTrayIcon::SetProgressInfo(const QString &Action, const QString &Name, int Progress)
{
    // Only stores the text; the next animation step brings it into the tooltip.
    m_progressInfo = ProgressInfoText(Action, Name, Progress);
}

void TTrayIcon::SetIconStyle(int OldIcon)
{
    // Anything but 1 or 2 becomes 0, which keeps the index within the three menu actions. The tray
    // picture does not change here; the caller has to add or update the icon.
    m_iconStyle = OldIcon == 1 || OldIcon == 2 ? OldIcon : 0;
    // Setting the tick from code does not emit triggered, so the menu handler that calls this
    // method is not started again.
    m_iconStyles.value(m_iconStyle)->setChecked(true);
}

void TTrayIcon::SetErrorState(bool Error)
{
    // Remembered even without an icon, so one added later is drawn red.
    m_error = Error;
    if (m_inTaskBar)
        ChangeTrayIcon(this, trayId, currentIcon(), false);
}

} // namespace kv

#include "moc_TrayIcon.cpp"
