#pragma once
// The tools page of the main window: three sub-pages (restore, verify, cleanup) each with the
// user's task files of its kind, the summary of the selected task and the buttons that open,
// reorder, remove, start and link them. The lists and summaries come from
// mainwindow/model/RvcListPage; the page copies them into its controls (named by their
// component names) and forwards the clicks.
#include "mainwindow/model/RvcListPage.h"
#include "shell/ProgramSettings.h"

#include <QPoint>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace kv {

// What the page takes from the program. Empty functions: the feature is not there.
struct TToolsPageServices {
    TTaskList *Lists[3] = {};                  // restore, verify, cleanup (the program settings' lists)
    QString TaskDir;                           // entries in it are kept relative
    // Runs the task file through the program's run entries; the run's answer.
    std::function<TBuResult(TRvcKind AKind, const QString &ATaskFile)> Start;
    // The after-run action of a start's answer.
    std::function<void(TBuResult)> PerformAction;
    // Task files chosen in an open dialog (several allowed); empty when cancelled.
    std::function<QStringList(TRvcKind AKind, const QString &ADir)> ChooseTaskFiles;
    // The kind's editor on a file (empty: a new task); the saved file, empty when not saved.
    std::function<QString(TRvcKind AKind, const QString &ATaskFile)> EditTask;
    // A scheduled task for the file; empty: no scheduler.
    std::function<bool(TRvcKind AKind, const QString &ATaskFile)> NewScheduledTask;
    QString ProgramFile;                       // what desktop entries start
    QString DesktopFolder;
    QString DataHome;                          // the icon theme's home
    std::function<QDate()> Today;
};

class TToolsPage : public QWidget
{
    Q_OBJECT
public:
    explicit TToolsPage(TToolsPageServices AServices, QWidget *AParent = nullptr);

    // Shows the sub-page of AKind with its list equal to the stored one; true when it has entries.
    bool ShowPage(TRvcKind AKind);
    // Resolves AName and shows its summary; false (and a cleared summary) when there is none.
    bool ShowTaskInfo(TRvcKind AKind, const QString &AName);
    [[nodiscard]] QString Current(TRvcKind AKind) const { return m_current[AKind]; }
    [[nodiscard]] const TRvcSummary &Summary(TRvcKind AKind) const { return m_summary[AKind]; }
    // A history entry was chosen: an existing file opens in the editor; a missing one is reported
    // and leaves the list.
    void OpenFromHistory(TRvcKind AKind, const QString &AEntry);

    // A task file of AKind was deleted: it leaves its list at once, and the sub-page, when shown,
    // shows the list again.
    void ForgetTask(TRvcKind AKind, const QString &AFile);
    // The sub-page shown.
    [[nodiscard]] TRvcKind ShownKind() const;
    // The keyboard's way in: the list of AKind takes the focus.
    void FocusList(TRvcKind AKind);

    // "Start", also by the window's key: nothing without a task the summary shows.
    void StartClick(TRvcKind AKind);
    // "New": a task of AKind from the current backup task in its editor, listed when saved.
    void NewClick(TRvcKind AKind);
    void OpenClick(TRvcKind AKind);
    void RemoveClick(TRvcKind AKind);
    void ShortcutClick(TRvcKind AKind);
    // "Up" (ADelta -1) and "Down", also by Alt+Up and Alt+Down.
    void MoveClick(TRvcKind AKind, int ADelta);

private:
    struct TKindControls {
        QListWidget *List = nullptr;
        QLineEdit *Name = nullptr, *From = nullptr, *To = nullptr;
        QLabel *Label = nullptr, *Info = nullptr;
        QPushButton *Start = nullptr, *Shortcut = nullptr, *Schedule = nullptr;
    };
    QWidget *buildKind(TRvcKind AKind);
    [[nodiscard]] TRvcList list(TRvcKind AKind) const;
    void storeList(TRvcKind AKind, const TRvcList &AList);
    [[nodiscard]] QString resolve(TRvcKind AKind, const QString &AEntry) const;
    [[nodiscard]] QString entryOf(const QString &AFile) const;
    [[nodiscard]] int selectedIndex(TRvcKind AKind) const;
    // Where a list button's question shows: at the button (its bottom right corner).
    [[nodiscard]] QPoint askedAt(TRvcKind AKind, const char *AButton) const;
    void editResult(TRvcKind AKind, const QString &ASaved);

    TToolsPageServices m_services;
    QTabWidget *pcTools = nullptr;
    TKindControls m_controls[3];
    QString m_current[3];
    TRvcSummary m_summary[3];
};

} // namespace kv
