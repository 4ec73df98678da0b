#pragma once
// TSelectSchedTaskDialog ("Select Scheduled Task"): the scheduled tasks that start one program,
// with the details and schedule of the selected one; the user runs or stops it, switches it on or
// off, deletes it, and picks the task and trigger to edit. Rows refer to tasks by their index in
// the folder's task list; every relisting rebuilds them. The result rules are plain functions in
// SchedDlgRules.
#include "foundation/run/DialogService.h"
#include "scheduler/wintask/WinTask.h"
#include "ui/widgets/ModalDialog.h"

#include <QList>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace kv {

class TNxButton;
class TSvgImageList;

class TSelectSchedTaskDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TSelectSchedTaskDialog(QWidget *parent = nullptr);

    // The modal result: mrOk edit ATaskIndex/ATrgIndex, mrCancel closed, mrYes the caller must
    // re-read the folder (a task was deleted, or none is selected), mrNo no task of the program
    // (not shown).
    TModalResult Execute(const QString &ATitle, sched::TWinTaskScheduler *ATaskSchedule, const QString &AFilter,
                         int &ATaskIndex, int &ATrgIndex);
    // Title, scheduler and filter, then the list; the number of rows.
    int Prepare(const QString &ATitle, sched::TWinTaskScheduler *ATaskSchedule, const QString &AFilter);
    // Lists the folder's tasks of the program (relisting the folder with ARefresh); the rows.
    int LoadTaskList(bool ARefresh);
    void ShowTaskDetails(const QTreeWidgetItem *Item);
    // Compares every task's state with the last listing and rebuilds the rows on a change.
    void UpdateStates();
    // Sorts by column as a click on its header does.
    void SortByColumn(int Column);
    void RunSelected();
    void DeleteSelected();
    void SetSelectedEnabled(bool On);
    [[nodiscard]] bool Changed() const { return m_changed; }
    // The folder index of the selected row, -1 without one.
    [[nodiscard]] int SelectedTask() const;

    void done(int r) override;

    QTreeWidget *lvTasks;
    QGroupBox *gbDetails;
    QLineEdit *edApplication;
    QLineEdit *edParameters;
    QLineEdit *edWorkDir;
    QLineEdit *edComment;
    QLineEdit *edCreator;
    QLineEdit *edStatus;
    QLineEdit *edUserAccount;
    QCheckBox *tsStatus;
    QListWidget *lbTriggers;
    TNxButton *btbEdit;
    TNxButton *btnDelete;
    TNxButton *btbCancel;
    TNxButton *btbRun;
    QTimer *tmUpdate;
    TSvgImageList *imlGlyphs;

protected:
    // Fits the columns and shows the details again: shortened texts follow the fields' width.
    void resizeEvent(QResizeEvent *event) override;

private:
    void showEnabledState(sched::TWinTaskStatus AStatus);
    void updateRunButton(sched::TWinTaskStatus AStatus);
    [[nodiscard]] sched::TWinRegisteredTask *selectedTaskObject() const;

    sched::TWinTaskScheduler *m_scheduler = nullptr;
    QString m_filter;
    QList<sched::TWinTaskStatus> m_lastStatus;
    bool m_changed = false;
    int m_sortColumn = 0;
    bool m_descending = false;
};

TModalResult ShowSelectSchedTaskDialog(const QString &ATitle, sched::TWinTaskScheduler *ATaskSchedule,
                                       const QString &AFilter, int &ATaskIndex, int &ATrgIndex);

} // namespace kv
