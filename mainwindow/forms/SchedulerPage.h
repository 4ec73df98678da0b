#pragma once
// The page "Task Scheduler (systemd/cron)" (tsScheduler) of the main window: the scheduled tasks that
// start this program with their last and next runs, the shown task's details and schedules, and
// the buttons that create, edit, run, delete, export and import them through the scheduled-task
// wizard. The rows, texts and rules come from ../model/SchedulerPanel.
#include "mainwindow/model/SchedulerPanel.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace kv {

namespace sched {
class TWinTaskScheduler;
}
class TTaskScheduleDialog;

struct TSchedulerPageServices {
    sched::TWinTaskScheduler *Scheduler = nullptr;  // null: the page is not available
    TTaskScheduleDialog *Wizard = nullptr;
    QString ProgramFile;                            // whose tasks are listed
    QString TaskDir;                                // the task folder
    std::function<QString()> CurrentTask;           // the backup page's current task
    // Shows a log file, not modal.
    std::function<void(const QString &ALogFile)> ShowLog;
    // Opens a task file in the editor of its kind.
    std::function<void(const QString &ATaskFile)> EditTask;
    // File dialogs (empty result: cancelled); default QFileDialog.
    std::function<QStringList(const QString &ATitle, const QString &ADir, const QString &AName)> ChooseTaskFiles;
    std::function<QString(const QString &ATitle, const QString &ADir, const QString &AName)> ChooseExportFile;
    std::function<QString(const QString &ATitle, const QString &ADir)> ChooseImportFile;
};

class TSchedulerPage : public QWidget
{
    Q_OBJECT
public:
    explicit TSchedulerPage(TSchedulerPageServices AServices, QWidget *AParent = nullptr);
    ~TSchedulerPage() override;

    [[nodiscard]] bool IsAvailable() const { return m_services.Scheduler != nullptr; }
    // The page is shown: the list is filled and the run-time timer runs; Leave stops it.
    void Enter();
    void Leave();

    // The number of rows, -1 without a scheduler.
    int ListScheduledTasks();
    void RefreshScheduledTasks(int ATaskIndex, int ATrgIndex);
    void UpdateTaskRunTimes();
    [[nodiscard]] int IndexOfScheduledTask(int ATaskIndex) const;
    void EditScheduledTask(int ATrgIndex);
    bool NewScheduledTask(const QString &ATaskName);
    [[nodiscard]] int GetSchedIndex(const QString &ATask);
    [[nodiscard]] int CurrentTrigger() const { return m_trigger.Current; }
    [[nodiscard]] const QList<TSchedRow> &Rows() const { return m_rows; }

    void btnCreateSchedClick();
    void btnDelSchedClick();
    void btbRunWinSchedClick();
    void bbEditSchedTaskClick();
    void btnExpSchedClick();
    void btnImpSchedClick();
    void btnDelTriggerClick();
    void btnPrevTriggerClick();
    void btnNextTriggerClick();
    void pmiShowBackupLogClick();
    void lvTasksColumnClick(int AColumn);

private:
    void buildControls();
    void connectControls();
    void fillRows();
    void selectedRowChanged();
    void showScheduledTask(int ATaskIndex, int ATrgIndex);
    void showTrigger(int AIndex);
    void clearTriggerView();
    // The buttons and menu items that act on the selected task: off while none is selected.
    void enableSelectedTaskActions(bool AOn);
    void popupShown();
    [[nodiscard]] int selectedTaskIndex() const;
    [[nodiscard]] QString taskEntryAtCaret() const;

    TSchedulerPageServices m_services;
    QString m_filter;
    QList<TSchedRow> m_rows;
    int m_sortState = scName;
    TTriggerView m_trigger;

    QLabel *laHeading;
    QTreeWidget *lvTasks;
    QLabel *laBuTask;
    QLineEdit *edBuTask;
    QLineEdit *edCreated;
    QLineEdit *edUserAccount;
    QLineEdit *edStatus;
    QPushButton *btnCreateSched;
    QPushButton *btnEditSched;
    QPushButton *btbRunWinSched;
    QPushButton *bbEditSchedTask;
    QPushButton *btnDelSched;
    QPushButton *btnExpSched;
    QPushButton *btnImpSched;
    QLabel *laTrigger;
    QLabel *paTrgNr;
    QLabel *laTriggerProp;
    QPushButton *btnPrevTrigger;
    QPushButton *btnNextTrigger;
    QPushButton *btnAddTrigger;
    QPushButton *btnDelTrigger;
    QMenu *pmScheduler;
    QTimer *tmTaskScheduler;
    // Ticks of tmTaskScheduler since the run times were last read from the scheduler.
    int m_ticksSinceRead = 0;
};

} // namespace kv
