#pragma once
// The main window's menus: pmMain (logs, task files, preferences, help) behind the menu button
// and pmUtils (the companion programs) behind the utilities button. The handlers start the
// companion programs from the program's folder, show and delete logs, delete task files under
// the lock-file and slot rules, and open what the shell provides (settings, export and import,
// the update check). The rules are the model's (CompanionPrograms, TaskFileDeletion, OldLogs).
#include "foundation/program/BuConsts.h"
#include "mainwindow/model/AppList.h"
#include "mainwindow/model/CompanionPrograms.h"
#include "mainwindow/model/TaskFileDeletion.h"

#include <QDateTime>
#include <QObject>
#include <QPoint>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace kv {

class TAppListMenu;
class TAutoTaskList;
class TLanguageList;

struct TMainMenuServices {
    QString ProgramDir;                  // where the companion programs are
    // The folders and the program ini file in use when an item is chosen: the settings dialog may
    // move any of them while the window is open.
    std::function<QString()> LogDir;
    std::function<QString()> TaskDir;
    std::function<QString()> SettingsDir;  // where a run's lock file lies
    std::function<QString()> IniName;      // the program ini file with the user's programs
    const TAutoTaskList *Slots = nullptr;
    TKvSettings *Settings = nullptr;
    int *ErrorCount = nullptr;           // the failures not yet acknowledged
    // The page shown and the task of that page (the backup page's current task by default).
    std::function<TLogPage()> ShownPage;
    std::function<QString(TLogPage)> CurrentTask;
    std::function<QString()> CurrentDestination;  // the destination shown for the backup task
    std::function<bool()> CurrentIsFtp;
    std::function<QPoint()> InfoCorner;           // bottom-left of the info panel
    std::function<void(const QString &ALog)> ShowLog;
    // The fixed logs in the text viewer (modal) with a code page.
    std::function<void(const QString &AFile, int ACodePage)> ShowTextFile;
    std::function<int()> FtpCodePage;
    // File dialogs; empty: cancelled.
    std::function<QString(const QString &ADir)> ChooseLogFile;
    std::function<QStringList(const QString &ADir, int AFilterIndex)> ChooseTaskFiles;
    std::function<bool(QPoint APos, const QString &ATitle, TDateSelection &ASel)> SelectDate;
    std::function<void(const QString &AFile, TTaskListOf AList)> ForgetTask;
    TDetachedStart Start;
    // What the shell provides.
    std::function<void()> EditSettings;
    std::function<void()> ExportSettings;
    std::function<void()> ImportSettings;
    std::function<void()> CheckForUpdate;
    std::function<void()> ErrorStatusCleared;     // the image hidden, the tray icon back to normal
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };
    QString AppDir;                      // where "Utility programs ..." starts looking
    std::function<QPoint()> UtilsCorner; // bottom-right of the utilities button
    // View and help: the windows' default places (1) and sizes (2), the help topic of the shown
    // page (HelpTopicOfPage), help pages and web addresses (default the desktop's browser).
    std::function<void(int AFlags)> ResetWindows;
    std::function<int()> HelpPage;
    std::function<void(const QString &ATopic)> ShowHelp;
    std::function<void(const QString &AUrl)> OpenUrl;
    // The languages of the "Language" sub-menu (not owned; none: no sub-menu) and the switch.
    TLanguageList *Languages = nullptr;
    std::function<void(const QString &ALangCode)> SetLanguage;
};

// The main form's texts translated in the program's text domain, again at each language change.
void TranslateMainForm(QWidget *AForm);
// Switches to ALanguage and renames the language menu's items; false for the language in use.
bool SwitchLanguage(const QString &ALanguage, TLanguageList *ALanguages);
// The languages listed in "Language.cfg" beside the program; null when there is no list.
[[nodiscard]] std::shared_ptr<TLanguageList> InstalledLanguages();

class TMainMenus : public QObject
{
    Q_OBJECT
public:
    TMainMenus(TMainMenuServices AServices, QWidget *AOwner);
    ~TMainMenus() override;

    [[nodiscard]] QMenu *pmMain() const { return m_main; }
    [[nodiscard]] QMenu *pmUtils() const { return m_utils; }
    // The item by its object name in either menu (null when absent).
    [[nodiscard]] QAction *Item(const QString &AName) const;
    // The program items again, for the tray's "Utilities" sub-menu; AWithApps: the user's
    // programs after a separator.
    void AddProgramItems(QMenu *AMenu, bool AWithApps = false);

    void StartProgram(const QString &AProgName, const QStringList &AArguments = {});
    [[nodiscard]] QString CurrentLogName() const;
    void pmiRestoreSingleFilesClick();
    void pmiRestoreFromZipClick();
    void pmiShowCurrentLogClick();
    void pmiDelCurrentLogClick();
    void pmiSelectLogClick();
    void pmiErrorLogClick();
    void pmiShowFtpLogClick();
    void pmiDelFtpLogClick();
    void pmiShowMailLogClick();
    void pmiDelMailLogClick();
    void pmiDeleteLogsClick();
    void pmiDeleteClick();
    void sbErrorStatusClick();
    void pmiUtilitiesClick();
    void pmiChangelogClick();
    void pmiVersionClick();
    [[nodiscard]] TAppList &AppList() { return m_appList; }
    // Writes the user's programs into the program ini file.
    bool SaveAppList(const QString &AIniName) const;

private:
    QAction *addItem(QMenu *AMenu, const QString &AText, const char *AName, const std::function<void()> &AHandler);
    void buildUtilities();
    void buildMain();
    void buildViewAndHelp();
    void showHelp(const QString &ATopic);
    void openUrl(const QString &AUrl);
    void deleteFixedLog(const QString &AFile, const QString &AQuestion);
    [[nodiscard]] QPoint infoCorner() const;
    [[nodiscard]] QString logDir() const;
    [[nodiscard]] QString taskDir() const;
    [[nodiscard]] QString settingsDir() const;
    [[nodiscard]] QString iniName() const;

    TMainMenuServices m_services;
    QWidget *m_owner;
    QMenu *m_main;
    QMenu *m_utils;
    TAppList m_appList;
    TAppListMenu *m_appMenu = nullptr;
};

} // namespace kv
