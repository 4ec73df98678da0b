/*
 * Carries out the settings, export, import and update commands of the menu and answers the file
 * and folder questions they raise. Edited or imported settings land in m_parts.Settings;
 * applySettings then builds a new program environment from them and publishes it, and
 * SettingsChanged is called only afterwards, so its handler finds the new values. m_parts.IniName
 * is shared by all commands: editing may point it to another folder, and later exports, imports
 * and update checks follow it.
 */
#include "mainwindow/forms/ProgramMenuActions.h"

#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/InitProg.h"
#include "shell/ProgramSettings.h"
#include "shell/widgets/SettingsDlg.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPrinterInfo>
#include <QUrl>
#include <QWidget>

namespace kv {

// Returns true only when the dialog was accepted; missing settings and a cancelled dialog both
// give false and publish nothing.
bool TProgramMenuActions::EditSettings(int AIndex)
{
    if (!m_parts.Settings)
        return false;
    TPrefsContext context;
    QString appData, documents, programFiles;
    GetUserDirs(appData, documents, programFiles);
    const TProgramEnvironmentPtr environment = ProgramEnvironment();
    // Env is optional, here and in applySettings. The subfolder is appended without a separator,
    // so the documents path has to end in a slash.
    context.DefaultTaskDir = m_parts.Env ? m_parts.Env->DefaultTaskDir : documents + QStringLiteral("Kelvex/");
    context.SettingsDir = appData;
    context.DefaultTempDir = m_parts.Env ? m_parts.Env->DefaultTempDir : QDir::tempPath() + u'/';
    context.DocumentsDir = documents;
    context.CurrentTaskDir = environment->TaskDir;
    context.IniDir = QFileInfo(m_parts.IniName).absolutePath() + u'/';
    context.ProgramFile = QCoreApplication::applicationFilePath();
    context.ProgramTitle = QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion();
    for (const QPrinterInfo &printer : QPrinterInfo::availablePrinters())
        context.Printers << printer.printerName();
    QString newIni;
    // A change the mail dialog made meanwhile is not undone by these settings.
    m_parts.Settings->OtherSettings.SMTPUnverified = ProgramEnvironment()->ProgramSettings.OtherSettings.SMTPUnverified;
    if (!ShowPrefsDialog(AIndex, *m_parts.Settings, context, &newIni))
        return false;
    // Another settings folder: the files go along; the old ones stay where they were.
    if (!newIni.isEmpty() && QFileInfo(newIni).absolutePath() != QFileInfo(m_parts.IniName).absolutePath()) {
        // QFile::copy creates no folders, so the target folder must exist first. It also never
        // overwrites: a file already in the new folder stays as it is. Both copies read from the
        // old IniName, which is why it is reassigned only after them.
        QDir().mkpath(QFileInfo(newIni).absolutePath());
        (void)QFile::copy(ConfigFileFor(m_parts.IniName), ConfigFileFor(newIni));
        (void)QFile::copy(m_parts.IniName, newIni);
        // From here on every reader and writer of the ini file takes the new one; the runs keep
        // their lock marker and default log folder where they were until the program restarts.
        m_parts.IniName = newIni;
    }
    // Publishing comes before saving, and both come after the switch of IniName. The result of the
    // save is not used, so the new settings stay in effect for this session either way.
    applySettings();
    (void)SaveSettings();
    if (SettingsChanged)
        SettingsChanged();
    return true;
}

void TProgramMenuActions::applySettings()
{
    TProgramEnvironment environment = *ProgramEnvironment();
    const TKvSettings &s = *m_parts.Settings;
    environment.ProgramSettings = s;
    const QString defaultTasks = m_parts.Env ? m_parts.Env->DefaultTaskDir : environment.TaskDir;
    // An empty setting means the default folder. The slash is added because file names are
    // appended directly: "D:/Tasks" becomes "D:/Tasks/".
    QString tasks = s.Directories.TaskDir.isEmpty() ? defaultTasks : s.Directories.TaskDir;
    if (!tasks.endsWith(u'/'))
        tasks += u'/';
    // If the folder cannot be created, the copy keeps the task folder used so far.
    if (QDir().mkpath(tasks))
        environment.TaskDir = tasks;
    const QString defaultTemp = m_parts.Env ? m_parts.Env->DefaultTempDir : environment.TempDir;
    QString temp = s.Directories.TempDir.isEmpty() ? defaultTemp : s.Directories.TempDir;
    if (!temp.endsWith(u'/'))
        temp += u'/';
    // Unlike the task folder, a temp folder that cannot be created gives way to the default, which
    // without Env is the one used so far.
    environment.TempDir = QDir().mkpath(temp) ? temp : defaultTemp;
    // The default log keeps its name in the log folder now chosen.
    environment.DefaultLogName = GetLogDir() + QFileInfo(environment.DefaultLogName).fileName();
    // Callers of ProgramEnvironment() see none of the changes above until this call, and then all
    // of them together.
    PublishProgramEnvironment(std::move(environment));
}

void TProgramMenuActions::Export()
{
    if (m_parts.State)
        ExportSettings(*this, m_parts.IniName, ProgramEnvironment()->TaskDir, m_parts.State->LastExport);
}

void TProgramMenuActions::Import()
{
    // All three are needed because LoadSettings below dereferences them without a check.
    if (!m_parts.State || !m_parts.Env || !m_parts.Settings)
        return;
    TImportTarget target;
    target.IniName = m_parts.IniName;
    target.TaskDir = ProgramEnvironment()->TaskDir;
    // Reloads the ini file into the live settings and publishes them. The returned task folder is
    // the one just loaded, which can differ from the target.TaskDir set above.
    target.LoadSettings = [this] {
        TProgramPaths paths;
        (void)LoadFromIni(m_parts.IniName, *m_parts.Env, *m_parts.Settings, *m_parts.State, paths);
        applySettings();
        return paths.TaskDir;
    };
    ImportSettingsWithQuestion(*this, target, m_parts.State->LastExport);
    // Called whether or not the import loaded anything, so the handler must cope with unchanged
    // settings.
    if (SettingsChanged)
        SettingsChanged();
}

void TProgramMenuActions::CheckUpdate()
{
    TUpdateSettings settings;
    // Derived from IniName at each check, so it follows a moved settings folder.
    const QString config = ConfigFileFor(m_parts.IniName);
    LoadUpdateSettings(config, settings, QDate::currentDate());
    CheckForUpdate(settings, config, QCoreApplication::applicationVersion(), QCoreApplication::applicationDirPath(),
                   *this);
}

QString TProgramMenuActions::BrowseForFolder(const QString &Title, const QString &StartDir)
{
    EntryRequest request;
    request.Dialog = EntryDialog::Folder;
    request.Title = Title;
    request.Text = StartDir;
    request.Desc = GetDocumentsDir();
    const EntryAnswer answer = dialogService().inputEntry(request);
    // An empty string tells the caller that no folder was chosen.
    return answer.Result == mrOk ? answer.Text : QString();
}

QString TProgramMenuActions::ChooseImportArchive(const QString &StartDir, const QString &FileName)
{
    EntryRequest request;
    request.Dialog = EntryDialog::FileOpen;
    request.Title = QCoreApplication::translate("ProgramMenuActions", "Import program preferences and task files");
    // The folder to start in; the archive's usual name is what the filter shows first.
    request.Text = StartDir;
    // The pattern follows the bar, so a translation may change the label but must keep "|*.zip".
    request.FileFilter = QCoreApplication::translate("ProgramMenuActions", "Zip archives|*.zip");
    (void)FileName;
    request.DefaultExt = QStringLiteral("zip");
    const EntryAnswer answer = dialogService().inputEntry(request);
    return answer.Result == mrOk ? answer.Text : QString();
}

QPoint TProgramMenuActions::MessagePos() const
{
    // Both the callback and the window it returns may be null. A visible window whose 640 x 480
    // client area starts at (100, 100) gives (419, 339); a hidden one gives DefaultPos.
    QWidget *window = Window ? Window() : nullptr;
    return window && window->isVisible() ? window->mapToGlobal(window->rect().center()) : DefaultPos;
}

void TProgramMenuActions::OpenUrl(const QString &Url)
{
    (void)QDesktopServices::openUrl(QUrl(Url));
}

} // namespace kv
