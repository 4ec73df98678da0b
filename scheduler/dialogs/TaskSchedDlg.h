#pragma once
// TTaskScheduleDialog ("Scheduled Task Wizard"): creates and edits the suite's scheduled tasks
// in three steps (the started program's settings, one trigger, the account) over the scheduler
// layer (TWinTaskScheduler), which stores them and hands them to the backend that fires them
// (systemd --user, cron or store only; the account page names it). What the backend cannot do
// (another user with a password, highest privileges, wake-up triggers) is refused when the task
// is registered, with the backend's reason, and ends the wizard instead of asking again. The
// option string and the trigger values are the content layer's (content/TaskOptions,
// content/TriggerMapping).
#include "foundation/run/DialogService.h"
#include "scheduler/content/TaskOptions.h"
#include "scheduler/content/TriggerMapping.h"
#include "scheduler/wintask/WinTask.h"
#include "ui/widgets/ModalDialog.h"

#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTimeEdit;

namespace kv {

class TCheckComboBox;
class TNxButton;
class TSvgImageList;

// The text for a failed connection to the scheduler: "Error on connecting to Task
// Scheduler (systemd/cron):\r\n" and the system text of the code.
[[nodiscard]] QString GetTaskSchedulerError(quint32 Code);

class TTaskScheduleDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TTaskScheduleDialog(QWidget *parent = nullptr);
    ~TTaskScheduleDialog() override;

    // The scheduler the program connected (not owned); without one the wizard is not available.
    void InitTaskScheduler(sched::TWinTaskScheduler *ATaskSchedule) { TaskSchedule = ATaskSchedule; }
    [[nodiscard]] bool IsAvailable() const { return TaskSchedule != nullptr; }

    // Runs the wizard for one task and one trigger: AIndex above 0 edits task AIndex (1-based),
    // 0 lets the user pick one, below 0 creates one (-2 from the XML file ATask). mrOk registered,
    // mrCancel, mrRetry (a logon error: the caller repeats with Retry), mrYes (a task was deleted
    // while picking), mrNo (no starter task to pick).
    TModalResult Execute(int AIndex, int ATrgIndex, sched::TKvAction AKvAction, const QString &APath,
                         const QString &ATask, const QString &AOptions, int &ATaskNr, int &ATrgNr,
                         bool Retry);

    // Small operations on the task folder; AIndex counts from 1, and outside 1 to the number of
    // tasks they do nothing (GetStatus gives an empty text).
    // "Status: ...\r\nLast run time: ...\r\nNext run time: ...".
    [[nodiscard]] QString GetStatus(int AIndex) const;
    void RunTask(int AIndex);
    // Deletes the task; an error box with the folder's message when that fails.
    void DeleteTask(int AIndex);
    // The names of the tasks starting a program whose path ends with AFilter, with their 0-based
    // folder index.
    [[nodiscard]] QList<QPair<QString, int>> GetActiveTasks(const QString &AFilter) const;
    // Removes trigger ATrgIndex (0-based) of task AIndex and registers the task again (asking for
    // the password of a task that stores one): mrOk, mrCancel, or mrRetry after a logon error.
    TModalResult DeleteTrigger(int AIndex, int ATrgIndex);

    // A new task's pages with their first values, on the program page (or the schedule page for
    // the starter and mail-profile kinds), without a scheduler: what Execute shows first.
    void PreparePages(sched::TKvAction AKvAction, const QString &APath, const QString &ATaskName, const QString &ATasks);
    // Shows step 0 (program), 1 (schedule) or 2 (account).
    void ShowStep(int Step) { setStep(Step); }
    // Navigation as the buttons do it.
    void NextClick();
    void BackClick();
    // The page of the schedule kind shown now.
    void ShowTriggerPage();
    // The option text shown for the program page's controls.
    void OptionsChanged();
    // edTasks shows FTasks: the task itself, or the count with the tasks in its hint.
    void ShowTaskList();
    // The controls as the content layer's values.
    [[nodiscard]] sched::TScheduleOptions OptionValues() const;
    [[nodiscard]] sched::TScheduleValues ScheduleValues() const;

    // Program page.
    QLineEdit *edJobName;
    QStackedWidget *pcMain;
    QLineEdit *edTasks;
    QLabel *laTasks;
    TNxButton *btnEditTaskList;
    QLineEdit *edOptions;
    QLineEdit *edUserOptions;
    QLineEdit *edWorkDir;
    TNxButton *btWorkDir;
    QLineEdit *edIniFile;
    QComboBox *cbxPrompt;
    QSpinBox *reWait;
    QCheckBox *cbHide;
    QComboBox *rgEnd;
    TNxButton *bbErrorAction;
    QComboBox *cbLog;
    QCheckBox *cbParallel;
    QComboBox *cbxPriority;
    // Schedule page.
    QLabel *laTrigger;
    QComboBox *rgCycle;
    QCheckBox *cbEnabled;
    QStackedWidget *pcSteps;
    // The start of each kind on its own page (daily, weekly, monthly, one time, event); a change
    // by the user is copied to the other four, so that switching the kind keeps the start.
    QDateEdit *dpStartDaily;
    QTimeEdit *tpStartDaily;
    QDateEdit *dpStartWeekly;
    QTimeEdit *tpStartWeekly;
    QDateEdit *dpStartMonthly;
    QTimeEdit *tpStartMonthly;
    QDateEdit *dpOneTime;
    QTimeEdit *tpOneTime;
    QDateEdit *dpEventTime;
    QTimeEdit *tpEventTime;
    QRadioButton *rbEveryDay;
    QRadioButton *rbSkipDays;
    QSpinBox *reDays;
    QSpinBox *reWeeks;
    QCheckBox *cbDays[7];  // cbMonday .. cbSunday
    QRadioButton *rbDayOfMonth;
    TCheckComboBox *ccMonthDays;
    QRadioButton *rbSpecialday;
    TCheckComboBox *ccMonthStart;
    TCheckComboBox *ccWeekdays;
    QCheckBox *cbMonths[12];  // cbJan .. cbDec
    QCheckBox *cbRandom;
    QSpinBox *reRandom;
    QComboBox *cbRndUnit;
    QLabel *laEvent;
    QLabel *laUser;  // the user whose logon starts the task
    QCheckBox *cbActivate;
    QCheckBox *cbDelay;
    QSpinBox *reDelay;
    QComboBox *cbDelUnit;
    TNxButton *btAdvanced;
    // Account page.
    QLineEdit *leDesc;
    QRadioButton *rbLoggedUser;
    QRadioButton *rbAnyUser;
    QLineEdit *edUser;
    QLineEdit *edPwd;
    QCheckBox *cbRunLevel;
    QLabel *laBackend;
    // Buttons.
    TNxButton *btnBack;
    TNxButton *btnNext;
    TNxButton *btnCancel;
    TSvgImageList *imlGlyphs;

    sched::TKvAction KvAction = sched::paBackup;
    QString FPath;
    QString FTasks;
    QString ActionText;
    sched::TAdvancedSettings AdvSet;
    int ActErr = 0;
    sched::TWinTaskScheduler *TaskSchedule = nullptr;
    bool ShowProgPage = true;

private:
    void initCaptions();
    void resetSchedule(TDateTime AStart);
    void showSchedule(const sched::TScheduleValues &Values);
    // The user of the logon schedule: the one read from the trigger, else the current user;
    // empty for a trigger of any user.
    QString m_logonUser;
    void showOptions(const sched::TScheduleOptions &Options);
    void updateUserControls();
    [[nodiscard]] bool checkTasks();
    void setStep(int step);
    // The five start pickers in page order, and the pair of the kind shown now.
    [[nodiscard]] QList<QDateEdit *> datePickers() const;
    [[nodiscard]] QList<QTimeEdit *> timePickers() const;
    void syncDates(QDate Date);
    void syncTimes(QTime Time);
    // The starter's command line and name of a picked task (TShortcutDialog); false when cancelled.
    bool editStarter(int ATaskIndex, const QString &AGroups);

    int m_step = 0;  // 0 program, 1 schedule, 2 account
    bool m_syncing = false;
    QString m_taskName;
    QString m_starterName;  // the name given to a picked starter task
};

// The program's wizard, made by the program's start with the scheduler it connected; null in a
// program that has none (the task dialogs then disable their "Scheduled tasks" buttons). Not owned.
[[nodiscard]] TTaskScheduleDialog *ProgramScheduleWizard();
void SetProgramScheduleWizard(TTaskScheduleDialog *AWizard);

} // namespace kv
