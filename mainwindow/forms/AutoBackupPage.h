#pragma once
// The page "Backup schedules" of the main window: one automatic-backup slot at a time (its task,
// start kind, time, weekdays, status window, priority and alternating schedule), the overview of
// all schedules and the buttons that select, delete, edit and run a slot. The rules come from
// mainwindow/model/AutoBackupPage; this page copies them into its controls (named by their
// component names) and back.
#include "mainwindow/model/AutoBackupPage.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTimeEdit;
class QToolButton;
class QCheckBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kv {

class TCheckComboBox;

// What the page takes from the program. Empty functions: the feature is not there.
struct TAutoPageServices {
    TAutoTaskList *Slots = nullptr;
    TClock Clock;                              // now (default: the system clock)
    // The runner: "#n" with the interaction; the result of the runs.
    std::function<TBuResult(const QString &ATasks, TInteraction AInterAct)> RunBackupTasks;
    // A backup task file chosen in an open dialog starting in ADir; empty when cancelled.
    std::function<QString(const QString &ADir)> ChooseTaskFile;
    // Opens a task in the editor; returns the saved file (empty: not saved).
    std::function<QString(const QString &ATaskFile)> EditTask;
    std::function<void(const QString &ALogFile)> ShowLog;
    // The alternating-schedule dialog; true on OK (default: ShowScheduleDialog).
    std::function<bool(TSchedule &ASched)> EditSchedule;
    // The task is made current and the backup page shown.
    std::function<void(const QString &ATaskFile)> OpenTask;
    // "Keep running in background" := AOn (the window's title-bar box); only ticked, never
    // unticked: the box as the user left it otherwise.
    std::function<void(bool AOn)> SetKeepRunning;
    int DefaultLogMode = 0x47;                 // a task file without "LogFile"
    QString VersionText;                       // heads the copied list
};

class TAutoBackupPage : public QWidget
{
    Q_OBJECT
public:
    explicit TAutoBackupPage(TAutoPageServices AServices, QWidget *AParent = nullptr);

    // Shows slot AIndex (nothing below 0).
    void ShowAutoTask(int AIndex);
    // Writes the controls into the shown slot.
    void StoreAutoTask();
    // The page is left: the shown slot is stored and none is shown any more.
    void LeavePage();
    [[nodiscard]] int AutoTaskNr() const { return m_autoTaskNr; }
    // The start kind chosen in the combo; asks first unless AForce.
    void ChangeAutoStart(TAutoStart AMode, bool AForce);
    // A slot for ATaskName (asking first unless ANoPrompt); false when none was taken.
    bool AddSchedule(QPoint APos, const QString &ATaskName, bool ANoPrompt);
    void UpdateSchedules(int ASelIndex);
    void UpdateAutoTaskHints();
    // The stay-resident flags; "Keep running in background" ticked when a slot needs it.
    TAutoFlags UpdateAutoFlags();
    // The plain list of all schedules, as copied to the clipboard.
    [[nodiscard]] QString ScheduleListText() const;

    void bbLoadAutoTaskClick();
    void bbRemTaskClick();
    void bbEditTaskClick();
    void btbRunAutoClick();
    void bbShowLogClick();
    void bbAltSchedClick();
    void bbSchedListClick();

private:
    void buildControls();
    void slotButtonClick(int ASlot);
    [[nodiscard]] TAutoTask *shown() const;
    [[nodiscard]] TDateTime now() const;
    [[nodiscard]] TAutoPageControls controls() const;
    void setControls(const TAutoPageControls &AControls);
    void dtpAutoTimeChange();
    void lvSchedulesClick(QTreeWidgetItem *AItem);
    void lvSchedulesDblClick(QTreeWidgetItem *AItem);
    [[nodiscard]] int logModeOf(const QString &ATaskFile) const;
    [[nodiscard]] QPoint lowerLeft(const QWidget *AWidget) const;

    TAutoPageServices m_services;
    int m_autoTaskNr = -1;
    TAutoStart m_autoMode = asNone;
    bool m_atShowing = false;
    QToolButton *m_slotButtons[AutoTaskCount] = {};
    QGroupBox *gbAutoStart = nullptr;
    QLineEdit *AutoTaskName = nullptr;
    QPushButton *bbEditTask = nullptr;
    QPushButton *bbRemTask = nullptr;
    QPushButton *btbRunAuto = nullptr;
    QComboBox *cbAutoStart = nullptr;
    QLabel *laAutoTime = nullptr;
    QTimeEdit *dtpAutoTime = nullptr;
    TCheckComboBox *ccWeekdays = nullptr;
    QLabel *laWeekdays = nullptr;
    QCheckBox *cbRunIfMissed = nullptr;
    QLabel *laSchedInfo = nullptr;
    QComboBox *AutoEndCbx = nullptr;
    QLabel *LastAutoBuTime = nullptr;
    QLabel *LastBackupStatus = nullptr;
    QLabel *laAutoLog = nullptr;
    QTreeWidget *lvSchedules = nullptr;
    QComboBox *PriorityCB = nullptr;
};

} // namespace kv
