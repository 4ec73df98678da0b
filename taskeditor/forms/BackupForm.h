#pragma once
// TBackupForm, the backup task editor as a window: the task buttons, the destination, the list of
// source folders, the method and file-processing settings, Start and "Simulate backup ...". The
// form copies the state of its TTaskSession into the widgets and forwards the user's changes;
// the flows and checks live in the session. The availability of the folders is checked off the
// GUI thread.
#include "backup/task/BackupTaskSettings.h"
#include "foundation/system/LatestQuery.h"
#include "taskeditor/model/DestinationRules.h"
#include "taskeditor/model/DirAvailability.h"
#include "taskeditor/model/EditorNavigation.h"
#include "taskeditor/model/SelectionPreview.h"
#include "taskeditor/model/SettingsRules.h"
#include "taskeditor/model/ShortcutFlow.h"
#include "taskeditor/model/TaskSession.h"

#include <QDate>
#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QListWidgetItem;

namespace Ui {
class BackupForm;
}

namespace kv {

class TFilesPage;
struct TLogViewContext;
class TFolderBrowser;
class TOptionsPage;
class TSettingsPage;
class TSubDirPage;
class TTypeListsPanel;
class TTypesPage;

class TBackupForm : public QDialog
{
    Q_OBJECT
public:
    // Runs the task ATaskFile with the settings of ARunFile (the task file itself when it is
    // saved as shown, else the editor's state written for this run) and returns the run's
    // result; ASimulate: "Simulate backup ...".
    using TRunner = std::function<TBuResult(const QString &ATaskFile, const QString &ARunFile, bool ASimulate)>;

    TBackupForm(TEditorHost &AHost, TEditorDialogs &ADialogs, TEditorIniState &AIni, QWidget *AParent = nullptr);
    ~TBackupForm() override;

    [[nodiscard]] TTaskSession &Session() { return m_session; }
    [[nodiscard]] TDirAvailability &Availability() { return m_availability; }
    TRunner Runner;

    // Shows the task of the session in the widgets.
    void ShowTask();
    // The Start button and "Simulate backup ...".
    void StartBackup(bool ASimulate);
    [[nodiscard]] QMenu *MainMenu() const { return m_mainMenu; }
    [[nodiscard]] QMenu *FolderMenu() const { return m_folderMenu; }
    // An option of the task changed by the user: marked changed while the form is shown and not
    // being filled.
    void SetChanged();
    // The destination field's hint for the destination shown, read on a worker: at once, or
    // after a pause while it is typed.
    void UpdateDestInfo(bool ATyped = false);
    // "Set default window size": the designed size, the panels at their design proportions.
    void SetDefaultSize();
    QSize DesignSize;
    // The preview of the selected folder (or of all checked ones) in the preview form.
    void ShowSelectionPreview(TPreviewAction AAction);
    // Runs the navigation or help item of that objectName (menu items and keys).
    void RunNavItem(const QString &AName);
    [[nodiscard]] QMenu *HelperMenu() const { return m_helperMenu; }
    // Opens a help topic; tests replace it.
    std::function<void(const QString &)> ShowHelpTopic;

protected:
    void closeEvent(QCloseEvent *AEvent) override;
    void dragEnterEvent(QDragEnterEvent *AEvent) override;
    void dropEvent(QDropEvent *AEvent) override;
    void showEvent(QShowEvent *AEvent) override;
    void reject() override;

private:
    void buildMenus();
    void connectTaskButtons();
    void connectSettings();
    void showDirList();
    // AForce: built again from disk also for the folder shown.
    void showSubDirs(bool AForce = false);
    // "Update view" and "Rescan selected directory ...": the selected folder read again, its
    // tree rebuilt, and every folder's availability tested.
    void btnUpdateClick();
    void showSettings();
    void showEditStatus();
    void checkAvailability();
    void connectDestination();
    void dirClicked(int ARow);
    void showDirItem(QListWidgetItem *AItem, const TExtensionList &ADir);
    void updateDirMenu();
    void restoreWindow();
    void saveWindowState();
    void updatePreviewItems();
    [[nodiscard]] QPoint placeOf(TEditorPlace APlace) const;
    [[nodiscard]] QString runFileFor(const QString &ATempDir);

    std::unique_ptr<Ui::BackupForm> ui;
    TTaskSession m_session;
    TDirAvailability m_availability;
    QMenu *m_mainMenu = nullptr;
    QMenu *m_recentMenu = nullptr;
    QMenu *m_folderMenu = nullptr;
    TSubDirPage *m_subDirPage = nullptr;
    TSettingsPage *m_settingsPage = nullptr;
    TOptionsPage *m_optionsPage = nullptr;
    bool m_filling = false;
    std::optional<QString> m_hintedDest;
    // What the destination's file system allows is read on a worker (a dead mount may not answer);
    // the settings page is ruled by the last environment read for the paths shown.
    [[nodiscard]] TSettingsEnv settingsEnv();
    LatestQuery *m_destQuery = nullptr;
    bool m_destTyped = false;
    std::optional<TSettingsEnvQuery> m_envPaths;
    TSettingsEnv m_env;
    int m_pcw = 0; // design proportions of the folder page's panels, per mille
    int m_psh = 0;
    void connectOtherOptions();
    void connectSelectionTabs();
    void showSelectionTabs();
    TFilesPage *m_filesPage = nullptr;
    TTypesPage *m_typesPage = nullptr;
    TTypeListsPanel *m_typeLists = nullptr;
    void connectFolderBrowser();
    TFolderBrowser *m_browser = nullptr;
    void connectWizard(TEditorDialogs &ADialogs);
    void connectPreview();
    void connectNavigation();
    [[nodiscard]] QWidget *navPage(QWidget *AControl, const char *APage) const;
    void runHelpItem(const TNavItem &AItem);
    void runInfoItem(const QString &AName);
    void addDirClicked();
    void connectTypesRecount();
    QMenu *m_helperMenu = nullptr;
    void connectControlKeys();
    void readOutFocused();
    // The destination field's tools menu "pmDest" and edit menu "pmComboBox" (DestinationMenus.cpp).
    void connectDestinationMenus();
    void destPlaceholderClicked();
    void destAccountClicked();
    void destVolumeClicked();
    void destComboMenuShown();
    void destClearListClicked();
    void destEditListClicked();
    void showDestHistory(const QString &AText);
    TCaretMemory m_destCaret;
    QMenu *m_destMenu = nullptr;
    QMenu *m_comboMenu = nullptr;

public:
    // Desktop shortcuts, schedules and verification of the task shown (EditorSchedules.cpp). A
    // shortcut: the file written, empty when cancelled. The verify dialog: the verify task saved.
    QString CreateTaskShortcut();
    QString SeveralTasksShortcut();
    bool NewScheduledTaskClick();
    void EditScheduledTaskClick();
    QString VerifyBackupClick();
    // The log commands: "Show log" and "Show ..." (a task that logs nothing is asked to switch
    // logging on first), "Show other ..." and "Delete ...".
    void ProtViewClick();
    void ViewLogFileItemClick();
    void ProtDelClick();
    // Where shortcuts go and what they start; empty: the desktop folder and this program.
    std::function<TShortcutEnv()> ShortcutEnv;
    // The day the verify dialog's zip names are expanded for.
    std::function<QDate()> Today = [] { return QDate::currentDate(); };

private:
    void connectSchedules();
    [[nodiscard]] TLogViewContext logViewContext() const;
    TShortcutEnv shortcutEnv();
};

// The editor's run of a task: the progress window beside the run's thread, as the program's runs,
// and the run's log when its end display was left with "Log".
[[nodiscard]] TBuResult RunTaskWithProgressWindow(const QString &ATaskFile, const QString &ARunFile, bool ASimulate);

} // namespace kv
