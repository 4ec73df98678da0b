#pragma once
// The page "Data backups" of the main window: the backup-task list with its buttons and find
// panel, the info panel of the selected task and its Start, Task Scheduler and Shortcut buttons.
// The list operations and the panel's content come from mainwindow/model; this page copies them
// into its controls (named by their component names) and forwards the clicks.
#include "mainwindow/model/EditorEntries.h"
#include "mainwindow/model/TaskInfo.h"
#include "mainwindow/model/VolumeQuery.h"
#include "shell/ProgramSettings.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class TBackupPage;
}

namespace kv {

class TAutoTaskList;
class TBackupListModel;
class TRunTasks;

// What the page takes from the program. Empty functions: the feature is not there.
struct TBackupPageServices {
    TTaskList *List = nullptr;             // the backup-task list of the program settings
    const TAutoTaskList *Slots = nullptr;  // the automatic backups (schedule lines)
    quint32 CommentBg = 0xA0FFFF;          // comment colours, Windows order 0x00BBGGRR
    quint32 CommentFg = 0x0000FF;
    QString ProgramFile;                   // the program that child runs start
    std::function<QString()> IniName;      // the program ini file in use now
    TTaskEditorEntries Editor;
    // Runs one task in this process with the progress window.
    std::function<void(const QString &ATaskFile)> StartOne;
    // Starts a child program and does not wait; throws EProcessError (default: StartProcess).
    std::function<void(const QString &ACmdLine)> StartChild;
    // The task files chosen in an open dialog (several allowed); empty when cancelled.
    std::function<QStringList(const QString &ATitle, const QString &ADir)> ChooseTaskFiles;
    // Shows a log file, not modal.
    std::function<void(const QString &ALogFile)> ShowLog;
    // A parallel batch ended with this many failed children (above 0).
    std::function<void(int AFailed)> BatchFailed;
    // Makes a scheduled task for the argument; empty: no scheduler.
    std::function<bool(const QString &AArgument)> NewScheduledTask;
    TVolumeQuery::TFreeSpace FreeSpace;    // the free-space query (default statvfs)
    int VolumeTimeoutMs = 5000;
    std::function<QString(const QString &, int &)> DestinationInfo; // default GetDestinationInfo
    std::function<int(const QString &)> SchedIndex;
    // "Add time schedule": a slot for the task, asked at APos (absent: the button is hidden).
    std::function<void(QPoint APos, const QString &ATaskFile)> AddSchedule;
    // "Edit time schedule" and a double click on a schedule: slot ASlot (from 0) for the task.
    std::function<void(int ASlot, const QString &ATaskFile)> EditSchedule;
    // The scheduler image: the scheduled-task page at the task's scheduled task (absent: nothing).
    std::function<void(int ASchedIndex)> ShowScheduledTask;
};

class TBackupPage : public QWidget
{
    Q_OBJECT
public:
    explicit TBackupPage(TBackupPageServices AServices, QWidget *AParent = nullptr);
    ~TBackupPage() override;

    // Fills the panel; true when the task file exists and could be read.
    bool ShowBackupTaskInfo(const QString &ATaskFile);
    // Selects CurrentTask (or the first task entry) and shows it; false when the list holds none.
    bool SelectCurrentBackupTask();
    // The list holds no task: the task-selection dialog when the task folder holds "*.buj"
    // files, else a new task (the wizard when the settings ask for it).
    void FirstStart();
    // Puts a task at the top unless listed and makes it current.
    void AddBackupTask(const QString &AFileName);
    // A task file was deleted: it leaves the list at once; the page, when shown, selects its
    // current task again (the first one when the deleted one was current).
    void ForgetTask(const QString &AFile);
    // The list was changed outside (loaded, a task handed over): shown again.
    void Reload();
    [[nodiscard]] QString CurrentTask() const { return m_currentTask; }
    void SetCurrentTask(const QString &AFile) { m_currentTask = AFile; }
    [[nodiscard]] const TTaskInfo &Info() const { return m_info; }
    [[nodiscard]] int FindLast() const { return m_findLast; }
    // The free-space query is dropped: the window goes.
    void AbandonVolumeQuery();
    // The running parallel batch, null when none.
    [[nodiscard]] TRunTasks *RunTasks() const { return m_runTasks.get(); }

    // Button handlers (also reached by keys and menus).
    void bbBuStartClick();
    void bbBuSchedulerClick();
    void bbBuShortcutClick();
    void bbBuOpenClick();
    void bbBuNewClick();
    void bbBuEditClick();
    void bbBuCommentClick();
    void bbBuSortClick();
    void bbBuUpClick();
    void bbBuDownClick();
    void bbBuRemoveClick();
    void bbBuRemoveAllClick();
    void bbBuViewLogClick();
    void paTaskLogClick();
    // Double click on the description: edited as comma text and written into the task file.
    void meBackupDescDblClick();
    void sbFindClick();
    void sbFindClearClick();
    // pnFind is shown when the entries do not fit the list's height.
    void UpdateFindPanel();

protected:
    void resizeEvent(QResizeEvent *AEvent) override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    [[nodiscard]] QList<int> selectedRows() const;
    void selectRows(const QList<int> &ARows, int ACurrent);
    void listChanged();
    void showSelected();
    void fillPanel();
    void clearPanel();
    void enableTaskButtons(bool AResult);
    void volumeDone(bool ASuccess, qint64 AFree, qint64 ATotal);
    void editCurrentTask(int APage);
    void startSeveral(const QList<int> &ARows);
    void startParallel(const QString &ACmdLine, const QStringList &AFiles);
    void listDoubleClicked(const QModelIndex &AIndex);

    std::unique_ptr<Ui::TBackupPage> ui;
    TBackupPageServices m_services;
    TBackupListModel *m_model;
    TVolumeQuery *m_volume;
    TTaskInfo m_info;
    QString m_currentTask;
    int m_findLast = 0;
    std::unique_ptr<TRunTasks> m_runTasks;
};

} // namespace kv
