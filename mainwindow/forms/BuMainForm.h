#pragma once
// TBuMainForm, the main window of Kelvex ("Control Panel"): the page buttons, the title bar with
// its menu buttons, the page control and the status bar around the pages. Only the backup-task
// page exists so far; the side buttons of the other pages are hidden. The form previews every key
// (the key table of mainwindow/model/MainKeys) whatever control has the focus.
#include "mainwindow/forms/AutoBackupPage.h"
#include "mainwindow/forms/BackupPage.h"
#include "mainwindow/forms/MainMenus.h"
#include "mainwindow/forms/SchedulerPage.h"
#include "mainwindow/forms/ToolsPage.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QLabel;

namespace Ui {
class TBuMainForm;
}

namespace kv {

class TZeigFortschritt;

struct TKvSettings;

// What the window takes from the program besides the page's services.
struct TMainWindowServices {
    TBackupPageServices Page;
    TAutoPageServices Auto;          // the automatic-backup page (no slots: no page)
    TToolsPageServices Tools;        // the tools page (no lists: no page)
    TKvSettings *Settings = nullptr;  // the printer is set when none is
    std::function<QString()> LogDir; // where old logs are deleted, as the settings name it now
    int *ErrorCount = nullptr;       // failures not yet acknowledged (the program's counter)
    // The counter read again from the settings file, where the runs of every program raise it.
    std::function<void()> RefreshErrorCount;
    bool IsAdmin = false;            // the user may run elevated (sudo or wheel)
    bool IsElevated = false;         // running as root
    bool KeepRunning = false;        // "Keep running in background" at the start
    std::function<void(bool AOn)> KeepRunningChanged; // the box was ticked or unticked
    // The automatic-backup page at a slot when the window has no page of its own (absent: the
    // key does nothing).
    std::function<void(int ASlot)> ShowAutoBackups;
    // The window asks to close; false keeps it open (the program shows why).
    std::function<bool()> CloseRequested;
    QStringList Printers;            // the system's printers (first used when none is set)
    // The preferences at a page (6: the printer page), opened when a first printer was taken.
    std::function<void(int APage)> EditSettings;
    TSchedulerPageServices Scheduler;  // without a scheduler the page is not shown
    TMainMenuServices Menus;
    // The task editor, progress window and task dialogs back to their default places or sizes.
    std::function<void(int AFlags)> ResetOtherWindows;
};

class TBuMainForm : public QWidget
{
    Q_OBJECT
public:
    explicit TBuMainForm(TMainWindowServices AServices, QWidget *AParent = nullptr);
    ~TBuMainForm() override;

    [[nodiscard]] TBackupPage *BackupPage() const { return m_backupPage; }
    [[nodiscard]] TSchedulerPage *SchedulerPage() const { return m_schedulerPage; }
    [[nodiscard]] TMainMenus *Menus() const { return m_menus; }
    void sbTaskSchedulerClick();
    // The scheduled-task page at the program's scheduled task ATaskIndex (-1: the one selected).
    void ShowTaskSchedulerPage(int ATaskIndex);
    // Caption of the context help item and its topic (0 backup tasks, 1 automatic backups,
    // 2 scheduled tasks, 3 restore, 4 verify, 5 cleanup), set by each page as it is shown.
    void SetHelpContext(const QString &ACaption, int ATopic);
    [[nodiscard]] int HelpTopic() const { return m_helpTopic; }
    // 1: the window at 50, 50 and the other windows at their default places; 2: the designed
    // sizes.
    void ResetWindows(int AFlags);
    // Switches the interface language (nothing for the one in use) and fills the shown page again.
    void SetLanguageClick(const QString &ALanguage);
    // Null without slots.
    [[nodiscard]] TAutoBackupPage *AutoPage() const { return m_autoPage; }
    [[nodiscard]] TToolsPage *ToolsPage() const { return m_toolsPage; }
    // The tools page at the restore, verify or cleanup list.
    void ShowToolsPage(TRvcKind AKind);
    // The task is listed (at the top when absent) and becomes current; false when the file is
    // missing or the name empty.
    bool SetCurrentTask(const QString &ATaskFile);
    void sbBackupClick();
    void ShowAutoBackups(int AIndex);
    // A slot for the task (asking unless ANoPrompt), shown on the automatic-backup page.
    bool AddSchedule(QPoint APos, const QString &ATaskName, bool ANoPrompt);
    // "Edit time schedule": slot ASlot takes the task and is shown on the automatic-backup page.
    void EditSchedule(int ASlot, const QString &ATaskFile);
    // The automatic-backup page, when it is the page shown, stores its shown slot: another page
    // is chosen (Leave), or the window closes or its settings are written (Store).
    void LeaveAutoPage();
    void StoreAutoPage();
    void ShowStatusBar();
    [[nodiscard]] bool KeepRunning() const;
    // The exit button and the menu's close item as "Keep running in background" has it: "Standby"
    // and "Move Kelvane to background", or "End" and "Close Kelvane".
    void UpdateExitButton();
    // Slots ran by the schedule timer: the automatic-backup page, when shown, shows them anew.
    void AutoSlotsChanged();
    [[nodiscard]] int ErrorCount() const { return m_services.ErrorCount ? *m_services.ErrorCount : 0; }
    // The counter as the settings file has it now, and the error image on the backup page with it.
    void UpdateErrorStatus();
    // What the window runs on: the program's services with the window's own filled in.
    [[nodiscard]] const TMainWindowServices &Services() const { return m_services; }
    // The log page of the page shown: the tools page's sub-page, else the backup tasks.
    [[nodiscard]] TLogPage ShownLogPage() const;
    // The window is closing for good: a running free-space query is left to itself.
    void FormDestroy();

protected:
    void showEvent(QShowEvent *AEvent) override;
    void closeEvent(QCloseEvent *AEvent) override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
    bool event(QEvent *AEvent) override;

private:
    void formShow();
    void connectMenus();
    bool formKeyDown(int AKey, Qt::KeyboardModifiers AModifiers);
    void keepRunningQuestion();
    void showFocusedHint();
    void triggerMenuItem(const char *AName);
    // The tools page's shown list names the page and its help topic.
    void showToolsTitle(TRvcKind AKind);
    void formActivate();
    void pointToProgressWindow(TZeigFortschritt &AProgress);

    std::unique_ptr<Ui::TBuMainForm> ui;
    TMainWindowServices m_services;
    TBackupPage *m_backupPage;
    TSchedulerPage *m_schedulerPage = nullptr;
    TMainMenus *m_menus = nullptr;
    TAutoBackupPage *m_autoPage = nullptr;
    TToolsPage *m_toolsPage = nullptr;
    QLabel *m_panels[3];
    QAction *m_closeItem = nullptr;
    int m_helpTopic = 0;
    bool m_firstStartPending = false;
    // The progress window and its state (running or finished) that the box pointing to it on
    // another monitor was last shown for: once each, or closing the box, which activates this
    // window again, would bring it straight back.
    QPointer<TZeigFortschritt> m_pointedTo;
    bool m_pointedToRunning = false;
};

// "<program title> - Control Panel"
[[nodiscard]] QString ControlPanelCaption();

} // namespace kv
