/*
 * Builds the main menu and the utilities menu of the main window and carries out their items. The
 * constructor creates both menus, fills them, and then loads the user's own program list from the
 * ini file for the utilities menu. The handlers reach the rest of the program through the
 * callbacks in m_services; where a callback is tested and not set, a default value or a built-in
 * dialog takes its place, or the click does nothing. Paths, the shown page and the current task
 * are asked for at the moment of the click, so the menus need no rebuilding when these change.
 * Actions carry object names, through which Item finds them.
 */
#include "mainwindow/forms/MainMenus.h"

#include "backup/context/RunLog.h"
#include "foundation/files/FileTimes.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "mainwindow/forms/AppListDlg.h"
#include "mainwindow/forms/MenuItemDraw.h"
#include "mainwindow/forms/SelectDateDlg.h"
#include "mainwindow/model/HelpMenu.h"
#include "mainwindow/model/OldLogs.h"
#include "foundation/text/GnuGetText.h"
#include "ui/widgets/FormTranslation.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLocale>
#include <QMenu>
#include <QWidget>

namespace kv {

namespace {

constexpr ResString rsUtilities{"Utilities"};
constexpr ResString rsSched{"Configure backup schedules"};
constexpr ResString rsExtRestore{"External Restore program"};
constexpr ResString rsRestoreFiles{"Restore files"};
constexpr ResString rsRestoreZip{"Restore from zip archive"};
constexpr ResString rsStarter{"Start Backup under different account"};
constexpr ResString rsMailSafe{"Thunderbird mail backup"};
constexpr ResString rsTarnel{"Portable device backup"};
constexpr ResString rsNotInSuite{"Not part of Kelvane on Linux: the program \"%s\" is not installed"};
constexpr ResString rsWatchdog{"Real time backup with KvWatchdog"};
constexpr ResString rsShowLog{"Show log"};
constexpr ResString rsDelLog{"Delete log"};
constexpr ResString rsOtherLog{"Show other log ..."};
constexpr ResString rsErrorLog{"Show error log ..."};
constexpr ResString rsFtpLog{"Show FTP communication log ..."};
constexpr ResString rsDelFtpLog{"Delete FTP communication log"};
constexpr ResString rsMailLog{"Show mail delivery log ..."};
constexpr ResString rsDelMailLog{"Delete mail delivery log"};
constexpr ResString rsDeleteLogs{"Delete old log files ..."};
constexpr ResString rsDeleteTasks{"Delete task files ..."};
constexpr ResString rsPreferences{"Preferences"};
constexpr ResString rsSettings{"Settings ..."};
constexpr ResString rsExport{"Export settings and tasks ..."};
constexpr ResString rsImport{"Import settings and tasks ..."};
constexpr ResString rsCheckUpdate{"Check for update ..."};
constexpr ResString rsLogs{"Logs"};
constexpr ResString rsDeleteLogQuestion{"Delete log file \"%s\"?"};
constexpr ResString rsNoLog{"No log available!"};
constexpr ResString rsFileNotFound{"File\r\n\"%s\"\r\nnot found!"};
constexpr ResString rsDelFtpQuestion{"Delete FTP communication log file?"};
constexpr ResString rsDelMailQuestion{"Delete mail delivery log file?"};
constexpr ResString rsDeleteLogsTitle{"Delete Log files older than"};
constexpr ResString rsBackupRunning{"A backup is currently running.\r\nDeleting a task is not possible!"};
constexpr ResString rsErrorsOccurred{"Errors have occurred during backups!\r\nDo you want to display the error log?"};
constexpr ResString rsYes{"Yes"};
constexpr ResString rsIgnore{"Ignore"};
constexpr ResString rsLoadLog{"Load log"};
constexpr ResString rsLogFilter{"Log files (*.log);;all (*)"};
constexpr ResString rsDeleteTasksTitle{"Delete selected tasks"};
// The order of the entries counts: pmiDeleteClick splits this text at ";;" and picks the preset
// filter by its position, so a translation has to keep the same sequence.
constexpr ResString rsTaskFilter{
    "Backup tasks (*.buj);;Restore tasks (*.rsj);;Cleanup tasks (*.cuj);;Verify tasks (*.vfj);;all (*)"};

constexpr ResString rsView{"View"};
constexpr ResString rsDefPos{"Set to default position"};
constexpr ResString rsDefSize{"Set to default size"};
constexpr ResString rsHelp{"Help"};
constexpr ResString rsLanguage{"Language"};
constexpr ResString rsBackup{"Backup"};
constexpr ResString rsOverview{"Overview"};
constexpr ResString rsLicense{"License"};
constexpr ResString rsVersionItem{"Version"};
constexpr ResString rsChangelogItem{"Changelog"};
constexpr ResString rsRefs{"References"};
constexpr ResString rsHomepage{"Homepage"};
constexpr ResString rsDonate{"Donate"};
constexpr ResString rsDownload{"Download"};
constexpr ResString rsUtilityPrograms{"Utility programs ..."};
constexpr ResString rsEditUtilities{"Edit list of utility programs"};
constexpr ResString rsNotSaved{"The list of utility programs could not be saved in \"%s\"!"};
// Loading in the constructor and saving in SaveAppList share this section name; if they differed,
// a saved list would not be found at the next start.
const QString UtilitiesSection = QStringLiteral("Utilities");
// The "Show" and "Delete" items of the FTP and mail logs take their names from these two
// constants, so both items mean the same file in the log folder.
const QString FtpLogName = QStringLiteral("KvFtp.log");
const QString MailLogName = QStringLiteral("KvSmtp.log");

} // namespace

void TranslateMainForm(QWidget *AForm)
{
    TranslateComponent(AForm, QLatin1String(DefaultTextDomain));
}

std::shared_ptr<TLanguageList> InstalledLanguages()
{
    const QString folder = ProgramFolder();
    // Without the configuration file there is no list; a null Languages service in turn makes
    // buildViewAndHelp leave out the "Language" menu.
    if (!QFileInfo::exists(folder + QStringLiteral("Language.cfg")))
        return nullptr;
    return std::make_shared<TLanguageList>(folder, QStringLiteral("Language.cfg"));
}

bool SwitchLanguage(const QString &ALanguage, TLanguageList *ALanguages)
{
    // False tells the caller that nothing changed, so no texts need translating again.
    if (ALanguage == CurrentLanguage)
        return false;
    // The code that ChangeLanguage returns, not the requested one, goes on to the list, so that
    // the language names and the selected entry agree with its result.
    const QString code = ChangeLanguage(ALanguage);
    if (ALanguages) {
        (void)ALanguages->LoadLanguageNames(code);
        ALanguages->SetSelectedLanguageCode(code);
    }
    return true;
}

TMainMenus::TMainMenus(TMainMenuServices AServices, QWidget *AOwner)
    : QObject(AOwner), m_services(std::move(AServices)), m_owner(AOwner), m_main(new QMenu(AOwner)),
      m_utils(new QMenu(AOwner))
{
    setObjectName(QStringLiteral("MainMenus"));
    m_main->setObjectName(QStringLiteral("pmMain"));
    m_utils->setObjectName(QStringLiteral("pmUtils"));
    // The menus are filled before the drawing is set up below, because the language submenu is
    // looked up by the object name it gets in buildViewAndHelp.
    buildUtilities();
    buildMain();
    // The utilities (with the user's programs) and the languages are drawn by the window.
    SetMainMenuItemDrawing(m_utils);
    // The submenu is missing when there is no Languages service, hence the test.
    if (QMenu *language = m_main->findChild<QMenu *>(QStringLiteral("pmiLanguage")))
        SetMainMenuItemDrawing(language);
    // The list is read before TAppListMenu is made from it. Without an ini name the loading is
    // skipped and the menu starts with the list as constructed.
    if (const QString ini = iniName(); !ini.isEmpty())
        (void)m_appList.LoadFromIni(ini, UtilitiesSection);
    m_appMenu = new TAppListMenu(m_appList, [this](const QString &APath) { StartProgram(APath); }, this);
    m_appMenu->SetMenu(m_utils);
}

bool TMainMenus::SaveAppList(const QString &AIniName) const
{
    return m_appList.SaveToIni(AIniName, UtilitiesSection);
}

void TMainMenus::pmiUtilitiesClick()
{
    const QPoint pos = m_services.UtilsCorner ? m_services.UtilsCorner() : DefaultPos;
    const QString dir = m_services.AppDir.isEmpty() ? QStringLiteral("/usr/bin") : m_services.AppDir;
    // Cancelling the dialog leaves here, so neither the menu nor the ini file is touched.
    if (!ShowAppListDialog(pos, rsEditUtilities.text(), dir, m_appList))
        return;
    m_appMenu->UpdateMenu();
    // Kept at once: a program that ends without closing its window keeps the list too.
    if (const QString ini = iniName(); !ini.isEmpty() && !SaveAppList(ini))
        ErrorDialogAt(pos, SafeFormat(rsNotSaved.text(), ini));
}

TMainMenus::~TMainMenus() = default;

QAction *TMainMenus::addItem(QMenu *AMenu, const QString &AText, const char *AName, const std::function<void()> &AHandler)
{
    QAction *action = AMenu->addAction(AText);
    action->setObjectName(QLatin1String(AName));
    // Passing this object as the context ends the connection when it is destroyed, so a handler
    // that captured it cannot run afterwards, even if the menu lives longer.
    connect(action, &QAction::triggered, this, AHandler);
    return action;
}

void TMainMenus::AddProgramItems(QMenu *AMenu, bool AWithApps)
{
    // With AWithApps the method calls itself without the flag for the fixed items and then adds
    // the user's programs. The constructor does that second step itself for m_utils, which is why
    // buildUtilities leaves the flag out.
    if (AWithApps) {
        AddProgramItems(AMenu);
        // This list menu is tied to AMenu, which may be a menu made elsewhere, and not to this
        // object. Its callback still uses this object, so the entries must not be triggered after
        // TMainMenus is gone.
        auto *apps = new TAppListMenu(m_appList, [this](const QString &APath) { StartProgram(APath); }, AMenu);
        apps->SetMenu(AMenu);
        return;
    }
    // The schedule, restore and portable-device programs are not part of the suite: their items
    // are greyed and say why, unless such a program was put beside this one.
    const auto outside = [this](QAction *AItem, const char *AProgram) {
        // The test runs once, while the menu is being filled: a program installed later is enabled
        // only in a menu filled after that.
        if (QFileInfo(CompanionProgramPath(QLatin1String(AProgram), m_services.ProgramDir)).isFile())
            return;
        AItem->setEnabled(false);
        AItem->setToolTip(SafeFormat(rsNotInSuite.text(), QLatin1String(AProgram)));
    };
    // QMenu hides the tooltips of its actions by default; without this the reason for a greyed
    // item would never appear. The setting does not pass to submenus, so the restore menu sets it
    // again.
    AMenu->setToolTipsVisible(true);
    outside(addItem(AMenu, rsSched.text(), "pmiSched", [this] { StartProgram(QLatin1String(ProgPlaner)); }), ProgPlaner);
    QMenu *restore = AMenu->addMenu(rsExtRestore.text());
    restore->setObjectName(QStringLiteral("pmiExtRestore"));
    restore->setToolTipsVisible(true);
    outside(addItem(restore, rsRestoreFiles.text(), "pmiRestoreSingleFiles", [this] { pmiRestoreSingleFilesClick(); }),
            ProgRestore);
    outside(addItem(restore, rsRestoreZip.text(), "pmiRestoreFromZip", [this] { pmiRestoreFromZipClick(); }), ProgRestore);
    // The entry that opens the submenu is greyed along with its two items; its tooltip is shown by
    // AMenu, not by the submenu.
    outside(restore->menuAction(), ProgRestore);
    // This item and those for mail and KvWatchdog skip the check and stay enabled; if the program
    // cannot be started, the error box of StartProgram says so at the click.
    addItem(AMenu, rsStarter.text(), "pmiKvPlaner", [this] { StartProgram(QLatin1String(ProgStarter)); });
    addItem(AMenu, rsMailSafe.text(), "pmiKvMailSafe", [this] { StartProgram(QLatin1String(ProgMailSafe)); });
    outside(addItem(AMenu, rsTarnel.text(), "pmiTarnel", [this] { StartProgram(QLatin1String(ProgTarnel)); }), ProgTarnel);
    addItem(AMenu, rsWatchdog.text(), "pmiKvMon", [this] { StartProgram(QLatin1String(ProgWatchdog)); });
}

void TMainMenus::buildUtilities()
{
    m_utils->setTitle(rsUtilities.text());
    AddProgramItems(m_utils);
}

void TMainMenus::buildMain()
{
    QMenu *logs = m_main->addMenu(rsLogs.text());
    logs->setObjectName(QStringLiteral("pmiLogs"));
    addItem(logs, rsShowLog.text(), "pmiShowCurrentLog", [this] { pmiShowCurrentLogClick(); });
    addItem(logs, rsDelLog.text(), "pmiDelCurrentLog", [this] { pmiDelCurrentLogClick(); });
    addItem(logs, rsOtherLog.text(), "pmiSelectLog", [this] { pmiSelectLogClick(); });
    logs->addSeparator();
    addItem(logs, rsErrorLog.text(), "pmiErrorLog", [this] { pmiErrorLogClick(); });
    addItem(logs, rsFtpLog.text(), "pmiShowFtpLog", [this] { pmiShowFtpLogClick(); });
    addItem(logs, rsDelFtpLog.text(), "pmiDelFtpLog", [this] { pmiDelFtpLogClick(); });
    addItem(logs, rsMailLog.text(), "pmiShowMailLog", [this] { pmiShowMailLogClick(); });
    addItem(logs, rsDelMailLog.text(), "pmiDelMailLog", [this] { pmiDelMailLogClick(); });
    logs->addSeparator();
    addItem(logs, rsDeleteLogs.text(), "pmiDeleteLogs", [this] { pmiDeleteLogsClick(); });
    addItem(m_main, rsDeleteTasks.text(), "pmiDelete", [this] { pmiDeleteClick(); });
    m_main->addSeparator();
    QMenu *prefs = m_main->addMenu(rsPreferences.text());
    prefs->setObjectName(QStringLiteral("pmiPreferences"));
    // Wraps a service so that an empty one gives an item that does nothing. The service is copied
    // while the menu is built, so replacing it in m_services later has no effect on these items,
    // unlike the handlers that read m_services at the click.
    auto call = [](const std::function<void()> &AService) {
        return [AService] {
            if (AService)
                AService();
        };
    };
    addItem(prefs, rsSettings.text(), "pmiSettings", call(m_services.EditSettings));
    addItem(prefs, rsUtilityPrograms.text(), "pmiUtilities", [this] { pmiUtilitiesClick(); });
    addItem(prefs, rsExport.text(), "pmiExport", call(m_services.ExportSettings));
    addItem(prefs, rsImport.text(), "pmiImport", call(m_services.ImportSettings));
    buildViewAndHelp();
}

void TMainMenus::buildViewAndHelp()
{
    QMenu *view = m_main->addMenu(rsView.text());
    view->setObjectName(QStringLiteral("pmiView"));
    // Makes one handler for both reset items; the number tells ResetWindows what to reset, 1 for
    // the position and 2 for the size.
    auto reset = [this](int AFlags) {
        return [this, AFlags] {
            if (m_services.ResetWindows)
                m_services.ResetWindows(AFlags);
        };
    };
    addItem(view, rsDefPos.text(), "pmiDefPos", reset(1));
    addItem(view, rsDefSize.text(), "pmiDefSize", reset(2));
    if (m_services.Languages) {
        QMenu *language = m_main->addMenu(rsLanguage.text());
        language->setObjectName(QStringLiteral("pmiLanguage"));
        m_services.Languages->SetMenu(new QMenuLanguageMenu(language, m_services.Languages, this));
        // The list hands over the code of the clicked language and this object only forwards it;
        // without a SetLanguage service the click has no effect. The callback holds this object,
        // so the list must not report clicks after it is gone.
        m_services.Languages->SetOnLangItemClick([this](LanguageMenu *, const QString &ACode) {
            if (m_services.SetLanguage)
                m_services.SetLanguage(ACode);
        });
    }
    QMenu *help = m_main->addMenu(rsHelp.text());
    help->setObjectName(QStringLiteral("pmiHelp"));
    QAction *context = addItem(help, rsBackup.text(), "pmiHelpContext", [this] {
        // The page is asked for when F1 is pressed, so the topic follows the page shown at that
        // time; without the service page 0 is used.
        showHelp(HelpTopicOfPage(m_services.HelpPage ? m_services.HelpPage() : 0));
    });
    context->setShortcut(QKeySequence(Qt::Key_F1));
    // An empty topic stands for the overview.
    addItem(help, rsOverview.text(), "pmiHelpOverview", [this] { showHelp(QString()); })
        ->setShortcut(QKeySequence(Qt::Key_F2));
    addItem(help, rsLicense.text(), "pmiLicense", [this] { showHelp(QLatin1String(LicenseTopic)); });
    addItem(help, rsVersionItem.text(), "pmiVersion", [this] { pmiVersionClick(); });
    addItem(help, rsChangelogItem.text(), "pmiChangelog", [this] { pmiChangelogClick(); });
    addItem(help, rsCheckUpdate.text(), "pmiCheckUpdate", [this] {
        if (m_services.CheckForUpdate)
            m_services.CheckForUpdate();
    });
    addItem(help, rsRefs.text(), "pmiRefs", [] { (void)InfoDialog(ReferencesText()); });
    help->addSeparator();
    addItem(help, rsHomepage.text(), "pmiHomepage", [this] { openUrl(HomepageAddress()); });
    addItem(help, rsDonate.text(), "pmiDonate", [this] { openUrl(DonateAddress()); });
    addItem(help, rsDownload.text(), "pmiDownload", [this] { openUrl(DownloadAddress()); });
}

void TMainMenus::showHelp(const QString &ATopic)
{
    if (m_services.ShowHelp)
        m_services.ShowHelp(ATopic);
    else
        ShowHelp(ATopic);
}

void TMainMenus::openUrl(const QString &AUrl)
{
    if (m_services.OpenUrl)
        m_services.OpenUrl(AUrl);
    else
        QDesktopServices::openUrl(QUrl(AUrl));
}

void TMainMenus::pmiVersionClick()
{
    // The date in the version box is the last modification of the program file on disk, written in
    // the short format of the user's locale.
    const QFileInfo program(QCoreApplication::applicationFilePath());
    (void)InfoDialog(VersionInfoText(QCoreApplication::applicationName(), QCoreApplication::applicationVersion(),
                                     QLocale().toString(program.lastModified().date(), QLocale::ShortFormat)));
}

void TMainMenus::pmiChangelogClick()
{
    const QString file = ChangelogFile(m_services.ProgramDir);
    if (!QFileInfo(file).isFile()) {
        ErrorDialogAt(infoCorner(), SafeFormat(rsFileNotFound.text(), file));
        return;
    }
    if (m_services.ShowTextFile)
        m_services.ShowTextFile(file, 0);
}

QAction *TMainMenus::Item(const QString &AName) const
{
    // findChild also searches the submenus, so "pmiFtp"-like names need no path. Submenus
    // themselves are not found: their object names, such as "pmiLogs", belong to the QMenu and not
    // to its action. Items that AddProgramItems put into a menu from elsewhere are not found
    // either.
    for (const QMenu *menu : {m_main, m_utils})
        if (QAction *action = menu->findChild<QAction *>(AName))
            return action;
    return nullptr;
}

QPoint TMainMenus::infoCorner() const
{
    return m_services.InfoCorner ? m_services.InfoCorner() : DefaultPos;
}

QString TMainMenus::logDir() const
{
    // Asked again at each use, so a changed folder counts from the next click on. An unset service
    // gives an empty string; taskDir, settingsDir and iniName follow the same pattern.
    return m_services.LogDir ? m_services.LogDir() : QString();
}

QString TMainMenus::taskDir() const
{
    return m_services.TaskDir ? m_services.TaskDir() : QString();
}

QString TMainMenus::settingsDir() const
{
    return m_services.SettingsDir ? m_services.SettingsDir() : QString();
}

QString TMainMenus::iniName() const
{
    return m_services.IniName ? m_services.IniName() : QString();
}

void TMainMenus::StartProgram(const QString &AProgName, const QStringList &AArguments)
{
    QString error;
    // The kv:: prefix is needed: inside the class the plain name means this method and hides the
    // free function. On failure the free function returns false and the text for the box is taken
    // from error.
    if (!kv::StartProgram(AProgName, AArguments, m_services.ProgramDir, m_services.Start, error)) {
        // The box appears 10 pixels below the top left corner of the owner's area, in screen
        // coordinates.
        const QPoint pos = m_owner ? m_owner->mapToGlobal(QPoint(0, 10)) : DefaultPos;
        ErrorDialogAt(pos, error);
    }
}

void TMainMenus::pmiRestoreSingleFilesClick()
{
    // Without the services the restore program is started with the options for an empty
    // destination that is not FTP.
    const bool ftp = m_services.CurrentIsFtp && m_services.CurrentIsFtp();
    StartProgram(QLatin1String(ProgRestore),
                 RestoreFilesOptions(m_services.CurrentDestination ? m_services.CurrentDestination() : QString(), ftp));
}

void TMainMenus::pmiRestoreFromZipClick()
{
    // Takes the task of the backup page whichever page is shown, unlike CurrentLogName, which goes
    // by the shown page.
    const QString task = m_services.CurrentTask ? m_services.CurrentTask(TLogPage::Backup) : QString();
    StartProgram(QLatin1String(ProgRestore), RestoreZipOptions(task));
}

QString TMainMenus::CurrentLogName() const
{
    // The page comes first because it decides which task is asked for, and both together give the
    // log name. Showing and deleting the current log both go through here, so they act on the same
    // file.
    const TLogPage page = m_services.ShownPage ? m_services.ShownPage() : TLogPage::Backup;
    const QString task = m_services.CurrentTask ? m_services.CurrentTask(page) : QString();
    return SelectedTaskLogName(page, task);
}

void TMainMenus::pmiShowCurrentLogClick()
{
    if (m_services.ShowLog)
        m_services.ShowLog(CurrentLogName());
}

void TMainMenus::pmiDelCurrentLogClick()
{
    const QString log = CurrentLogName();
    // Tested before the question, so that the user is not asked to confirm deleting a file that
    // does not exist.
    if (!QFileInfo(log).isFile()) {
        ErrorDialogAt(infoCorner(), rsNoLog.text());
        return;
    }
    if (!ConfirmDialogAt(infoCorner(), SafeFormat(rsDeleteLogQuestion.text(), QFileInfo(log).fileName())))
        return;
    // A QFile object instead of the static remove, because errorString is needed for the message
    // if the removal fails.
    QFile file(log);
    if (!file.remove())
        ErrorDialogAt(infoCorner(), file.errorString());
}

void TMainMenus::pmiSelectLogClick()
{
    const QString file = m_services.ChooseLogFile
                             ? m_services.ChooseLogFile(logDir())
                             : QFileDialog::getOpenFileName(m_owner, rsLoadLog.text(), logDir(), rsLogFilter.text());
    // An empty name means the choice was cancelled.
    if (!file.isEmpty() && m_services.ShowLog)
        m_services.ShowLog(file);
}

void TMainMenus::pmiErrorLogClick()
{
    if (m_services.ShowTextFile)
        m_services.ShowTextFile(AddPathDelimiter(logDir()) + QLatin1String(ErrorLogName), 0);
}

void TMainMenus::pmiShowFtpLogClick()
{
    // The second argument is the code page for reading the file. The FTP log takes it from the
    // FtpCodePage service, or 850 without one, while the other text files opened in this class
    // pass 0.
    if (m_services.ShowTextFile)
        m_services.ShowTextFile(AddPathDelimiter(logDir()) + FtpLogName,
                                m_services.FtpCodePage ? m_services.FtpCodePage() : 850);
}

void TMainMenus::pmiShowMailLogClick()
{
    if (m_services.ShowTextFile)
        m_services.ShowTextFile(AddPathDelimiter(logDir()) + MailLogName, 0);
}

void TMainMenus::deleteFixedLog(const QString &AFile, const QString &AQuestion)
{
    // Common to the FTP and the mail log: a missing file is reported with its full path, then
    // comes the question given by the caller, and only a confirmed one leads to the removal.
    const QString log = AddPathDelimiter(logDir()) + AFile;
    if (!QFileInfo(log).isFile()) {
        ErrorDialogAt(infoCorner(), SafeFormat(rsFileNotFound.text(), log));
        return;
    }
    if (!ConfirmDialog(AQuestion))
        return;
    QFile file(log);
    if (!file.remove())
        ErrorDialogAt(infoCorner(), file.errorString());
}

void TMainMenus::pmiDelFtpLogClick()
{
    deleteFixedLog(FtpLogName, rsDelFtpQuestion.text());
}

void TMainMenus::pmiDelMailLogClick()
{
    deleteFixedLog(MailLogName, rsDelMailQuestion.text());
}

void TMainMenus::pmiDeleteLogsClick()
{
    // A copy of the saved selection: what the user changes in the dialog holds for this deletion
    // and is not written back to the settings here.
    TDateSelection selection = m_services.Settings ? m_services.Settings->LogSettings.LogDelSettings : TDateSelection{};
    // The preset date is worked out from the saved selection and the present time, then stored in
    // the copy so that the dialog opens with it.
    const QDateTime preset = PresetLogDelDate(selection, m_services.Now());
    selection.Date = DateAndTimeToDateTime(preset.date(), preset.time());
    std::function<bool(QPoint, const QString &, TDateSelection &)> select = m_services.SelectDate;
    if (!select)
        select = ShowSelectDateDialog;
    if (!select(infoCorner(), rsDeleteLogsTitle.text(), selection))
        return;
    // The time is read again because the dialog may have stood open for a while since the preset
    // was made.
    const int deleted = DeleteOldLogs(logDir(), selection, m_services.Now());
    InfoDialogAt(infoCorner(), DeletedLogsText(logDir(), deleted));
}

void TMainMenus::pmiDeleteClick()
{
    // Checked before anything is chosen: while the lock file exists in the settings folder, no
    // task file can be deleted from here.
    if (LockFileExists(settingsDir())) {
        ErrorDialogAt(infoCorner(), rsBackupRunning.text());
        return;
    }
    const TLogPage page = m_services.ShownPage ? m_services.ShownPage() : TLogPage::Backup;
    // Filter numbers count from 1 in the order of rsTaskFilter. On the cleanup page the number is
    // 3, so filters.value(2) below gives "Cleanup tasks (*.cuj)"; a page not named here gets 1,
    // the backup tasks.
    const int filter = page == TLogPage::Restore ? 2 : page == TLogPage::Cleanup ? 3 : page == TLogPage::Verify ? 4 : 1;
    // The dialog starts in the folder of the current backup task, also when another page is shown.
    // Without a task, or when its folder no longer exists, the task folder is used.
    const QString current = m_services.CurrentTask ? m_services.CurrentTask(TLogPage::Backup) : QString();
    QString dir = QFileInfo(current).absolutePath();
    if (current.isEmpty() || !QFileInfo(dir).isDir())
        dir = taskDir();
    QStringList files;
    if (m_services.ChooseTaskFiles)
        files = m_services.ChooseTaskFiles(dir, filter);
    else {
        const QStringList filters = rsTaskFilter.text().split(QStringLiteral(";;"));
        // Not const, since Qt writes the filter the user ended with back into it; that value is
        // not used afterwards.
        QString selected = filters.value(filter - 1);
        files = QFileDialog::getOpenFileNames(m_owner, rsDeleteTasksTitle.text(), dir, rsTaskFilter.text(), &selected);
    }
    if (files.isEmpty())
        return;
    TTaskFileSelection selection;
    // Without the Slots service every chosen file may be deleted; with it the files are divided
    // into those a schedule uses and the rest.
    selection.Deletable = files;
    if (m_services.Slots)
        selection = SplitScheduledTasks(files, *m_services.Slots, taskDir());
    // Scheduled tasks are only named in a message and kept, while the others go on: with three
    // files chosen and one of them scheduled, one is reported and two are passed to
    // DeleteTaskFiles.
    if (!selection.Scheduled.isEmpty())
        ErrorDialog(ScheduledTasksText(selection.Scheduled));
    TTaskFileDeletion handlers;
    handlers.Ask = [](const QString &AQuestion) { return ConfirmDialog(AQuestion); };
    handlers.IsCurrent = [this](const QString &AFile) {
        // Pairs the kind of a task file with the page that holds its current task. A restore file
        // is compared only with the current restore task, ignoring upper and lower case; a file of
        // none of the four kinds is never current.
        static const QPair<TTaskListOf, TLogPage> kinds[] = {{TTaskListOf::Backup, TLogPage::Backup},
                                                             {TTaskListOf::Restore, TLogPage::Restore},
                                                             {TTaskListOf::Cleanup, TLogPage::Cleanup},
                                                             {TTaskListOf::Verify, TLogPage::Verify}};
        for (const auto &[list, kind] : kinds)
            if (TaskListOfFile(AFile) == list && m_services.CurrentTask)
                return m_services.CurrentTask(kind).compare(AFile, Qt::CaseInsensitive) == 0;
        return false;
    };
    handlers.Forget = m_services.ForgetTask;
    handlers.Error = [](const QString &AText) { ErrorDialog(AText); };
    (void)DeleteTaskFiles(selection.Deletable, handlers);
}

void TMainMenus::sbErrorStatusClick()
{
    const int answer = SelectOption(QCoreApplication::applicationName(), rsErrorsOccurred.text(), mtConfirmation, 0,
                                    {rsYes.text(), rsIgnore.text()});
    // Closing the question without an answer keeps the error count and the status as they are.
    if (answer < 0)
        return;
    // Both answers reset the count, "Ignore" as well as "Yes".
    if (m_services.ErrorCount)
        *m_services.ErrorCount = 0;
    // Only the low byte names the button, so higher bits in the answer do not matter: 0 is "Yes"
    // and opens the error log, 1 is "Ignore" and goes straight on to clearing the status.
    if ((answer & 0xFF) == 0)
        pmiErrorLogClick();
    if (m_services.ErrorStatusCleared)
        m_services.ErrorStatusCleared();
}

} // namespace kv

#include "moc_MainMenus.cpp"
