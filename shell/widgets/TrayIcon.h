#pragma once
// The tray icon of the program and its menu pmTaskbar: the icon with its tip and balloons (on
// QSystemTrayIcon through ui/widgets/WinShellTray.h), the run animation, and the menu items,
// which hand their work to a TTrayHost. Where no system tray exists the icon calls do nothing
// (InTaskBar stays false) and the program runs without it: its balloons then go to the desktop's
// notification service (OwnerNotifier in ui/widgets/WinShellTray.h); the menu is built all the same.
#include "shell/SessionEnd.h"
#include "shell/TrayRules.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace kv {

// What the tray menu and the clicks on the icon ask of the program.
class TTrayHost
{
public:
    virtual ~TTrayHost() = default;
    // itKelvane, and "Control Panel" of the info popup: the main window on its backup-task page.
    virtual void ShowMainWindow() = 0;
    // "Start backups": the task list "#0" or "#n" after the confirmation; Suspend as chosen there.
    virtual void RunBackupTasks(const QString &Tasks, TSuspendMode Suspend) = 0;
    // The end items (shell/SessionEnd.h).
    virtual void EndAction(TTrayEndAction Action) = 0;
    // "Open dialog ..." of Restore (1), Verify (2), Cleanup (3).
    virtual void OpenToolDialog(int Kind) { (void)Kind; }
    // The recently used tasks of that kind, listed under "Open dialog ...", and a click on one.
    [[nodiscard]] virtual QStringList ToolHistory(int Kind) const { (void)Kind; return {}; }
    virtual void OpenToolFromHistory(int Kind, const QString &Entry) { (void)Kind; (void)Entry; }
    // "Show": 0 log file, 1 error log, 2 help, 3 version info, 4 license.
    virtual void ShowInfo(int Which) { (void)Which; }
    virtual void CheckForUpdate() {}
    // The "Utilities" sub-menu is about to open: the host puts the program items in (it is empty).
    virtual void FillUtilitiesMenu(QMenu *AMenu) { (void)AMenu; }
    virtual void ResetProgram() {}
    virtual void QuitProgram() = 0;
    // The task names of the automatic-backup slots now, for "Start backups" each time the menu
    // opens (slots set while the window is shown count); false: the host keeps the menu itself.
    [[nodiscard]] virtual bool SlotTaskNames(QStringList &ANames) const { (void)ANames; return false; }
    // The text of the automatic backups for the info popup.
    [[nodiscard]] virtual QString SchedulesText() const { return {}; }
    // The icon style was chosen in the menu: write OldIcon at once.
    virtual void SaveIconStyle(int OldIcon) { (void)OldIcon; }
};

class TTrayIcon : public QObject
{
    Q_OBJECT
public:
    TTrayIcon(TTrayHost &Host, const QString &ProgramTitle, QObject *parent = nullptr);
    ~TTrayIcon() override;

    // The menu's "Start backups" items for the task names of the slots (BuildTaskMenu);
    // ClearTaskMenu empties it.
    void BuildTaskMenu(const QStringList &SlotTaskNames);
    void ClearTaskMenu();

    // Puts the icon up (removing an existing one first), with the balloon when notifications are
    // shown and InfoTitle is not empty.
    void AddTaskbarIcon(const QString &InfoTitle, const QString &InfoText, const QString &Tip);
    // The same with the idle picture of the run kind ID ('B', 'C', 'V', 'R').
    void AddTaskbarIcon(QChar ID, const QString &InfoTitle, const QString &InfoText, const QString &Tip);
    // A balloon on the icon, or the icon with the balloon.
    bool ShowNotification(const QString &InfoTitle, const QString &InfoText, const QString &Tip);
    void RemoveTaskbarIcon();

    // The run animation ("B" backup, "C" cleanup, "V" verify, "R" restore).
    void StartIconAnimate(QChar ID);
    void StopIconAnimate(bool IsBackup);
    void SetProgressInfo(const QString &Action, const QString &Name, int Progress);
    // 0 white arrow, 1 yellow arrow, 2 old style (menu "Taskbar icon").
    void SetIconStyle(int OldIcon);
    void SetErrorState(bool Error);

    bool ShowNotifications = true;
    bool SoundOn = true;
    [[nodiscard]] bool InTaskBar() const { return m_inTaskBar; }
    [[nodiscard]] QMenu *pmTaskbar() const { return m_menu.get(); }
    [[nodiscard]] int TbIconCnt() const { return m_frame; }
    [[nodiscard]] QString ProgressInfo() const { return m_progressInfo; }
    [[nodiscard]] QString Tip() const;

private:
    void buildMenu();
    void activated(int Reason);
    void startBackup(const TTrayTaskItem &Item);
    void animate();
    [[nodiscard]] QIcon currentIcon() const;

    TTrayHost &m_host;
    QString m_title;
    std::unique_ptr<QMenu> m_menu;
    QMenu *m_startBackups = nullptr;
    QList<QAction *> m_iconStyles;
    QTimer m_animation;
    QChar m_animated = u'B';
    int m_frame = 0;
    bool m_animating = false;
    bool m_error = false;
    int m_iconStyle = 0;
    bool m_inTaskBar = false;
    QString m_progressInfo;
};

} // namespace kv
