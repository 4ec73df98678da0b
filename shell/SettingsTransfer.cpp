/*
 * Packs the program ini file, its companion configuration file and the task files into one zip
 * archive, and reads such an archive back. Both directions work in a temporary folder beside the
 * destination and finish with a rename, so half-done work does not appear under a final name. On
 * import the entry names are checked, then the wanted entries extracted, and only then are files
 * moved: the ini file and its companion before the tasks, because the loaded settings may name
 * another task folder. ExportSettings and ImportSettings put the dialogs around this and read the
 * outcome from the result structures.
 */
#include "shell/SettingsTransfer.h"

#include "copyengine/ZipRead.h"
#include "copyengine/ZipWrite.h"
#include "foundation/files/FileIo.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/run/DialogService.h"
#include "shell/ProgramSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <vector>

namespace kv {

namespace {

const QString exportTitle = QStringLiteral("Export program preferences and task files");
const QString importTitle = QStringLiteral("Import program preferences and task files");

QString zipErrorText(const EZipError &e)
{
    return e.SysErrorMsg().isEmpty() ? e.Message() : e.SysErrorMsg();
}

// Moves From over To: a rename where both lie on one file system, else a copy to a unique name
// beside To renamed over it. False when To could not be replaced (it stays as it was). The file
// may hold passwords: it arrives readable by its owner only, whatever mode the archive gave it.
bool moveIntoPlace(const QString &From, const QString &To)
{
    // Done before the move, because a rename carries the mode along: the file does not stand under
    // its final name with wider rights, not even briefly.
    if (!QFile::setPermissions(From, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    if (defaultFileIo().rename(From, To) == 0)
        return true;
    // The copy lies in the folder of To, so the last rename stays within one file system.
    // QTemporaryFile creates it for its owner only, and each early return below deletes it again
    // through the destructor.
    QTemporaryFile copy(JoinPath(QFileInfo(To).absolutePath(), QStringLiteral(".kvimport-XXXXXX")));
    if (!copy.open())
        return false;
    QFile source(From);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    // Copies in blocks of 1 << 20 bytes (1 MiB), so the file need not fit in memory. An empty
    // block before the end means a read error; an empty source skips the loop and gives an empty
    // target.
    while (!source.atEnd()) {
        const QByteArray block = source.read(1 << 20);
        if (block.isEmpty() || copy.write(block) != block.size())
            return false;
    }
    if (!copy.flush())
        return false;
    copy.close();
    if (defaultFileIo().rename(copy.fileName(), To) != 0)
        return false;
    // The file now lives under To, so the temporary object gives up its claim to delete it. After
    // a copy, From stays behind and goes with the caller's staging folder.
    copy.setAutoRemove(false);
    return true;
}

// An extracted task on its way: Staged is the full path under a made-up name in the staging
// folder, Name the file name it gets in the task folder.
struct StagedFile {
    QString Staged;
    QString Name;  // plain file name
};

} // namespace

// Ends either with Created true and ZipError empty, or with Created false and the reason in
// ZipError. Task files that could not be added do not stop the work, they go to Errors. The
// staging folder is deleted on every return, so an older archive at ZipName survives a failure.
TExportResult WriteExportZip(const QString &ZipName, const QString &IniName, const QString &TaskDir)
{
    TExportResult result;
    // The archive holds every stored password: it is made in a private folder beside its target
    // and arrives there readable by its owner only.
    const QString folder = QFileInfo(ZipName).absolutePath();
    QTemporaryDir staging(JoinPath(folder, QStringLiteral(".kvexport-XXXXXX")));
    if (!staging.isValid()) {
        result.ZipError = QStringLiteral("Cannot create a folder in \"%1\"").arg(folder);
        return result;
    }
    const QString staged = staging.filePath(QFileInfo(ZipName).fileName());
    try {
        TZipWrite zip(staged, folder, QByteArray(), 0, 0);
        // The ini file must go in first: ReadImportZip expects it as entry 0 and starts looking
        // for tasks at entry 1.
        zip.AddFile(IniName, QFileInfo(IniName).fileName(), true);
        // The look (dark style, following the desktop) is kept beside the ini file.
        if (const QString cfg = ConfigFileFor(IniName); QFileInfo(cfg).isFile())
            zip.AddFile(cfg, QFileInfo(cfg).fileName(), true);
        QStringList errors;
        zip.AddFiles(TaskDir, ExportTaskMasks, ExportTaskFolder, result.Count, &errors);
        const QStringList &failed = zip.FailedFiles();
        // Pairs each reason with the file at the same index, as in "daily.buj: reason". Should
        // there be fewer names than reasons, the remaining reasons are listed without a name.
        for (int i = 0; i < errors.size(); ++i)
            result.Errors += (i < failed.size() ? QFileInfo(failed[i]).fileName() + QStringLiteral(": ") : QString()) + errors[i];
        zip.WriteDirectory();
    } catch (const EZipError &e) {
        result.ZipError = zipErrorText(e);
        return result;
    }
    if (!QFile::setPermissions(staged, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || defaultFileIo().rename(staged, ZipName) != 0) {
        result.ZipError = QStringLiteral("Cannot write \"%1\"").arg(ZipName);
        return result;
    }
    result.Created = true;
    return result;
}

// Works on the text alone and does not touch the disk. "Tasks/a.buj" passes; "/x", "C:x", "a//b",
// "a/../b" and an empty name do not.
bool IsHostileEntryName(const QString &EntryName)
{
    // Archives made on Windows may separate folders with a backslash.
    QString name = EntryName;
    name.replace(u'\\', u'/');
    if (name.isEmpty() || name.startsWith(u'/') || !ExtractDrivePart(name).isEmpty() || (name.size() > 1 && name.at(1) == u':'))
        return true;
    // Only one slash is taken off: "Tasks/" becomes "Tasks" and passes, while "Tasks//" keeps an
    // empty last part and is refused.
    if (name.endsWith(u'/'))
        name.chop(1); // a folder entry
    const QStringList parts = name.split(u'/');
    return std::any_of(parts.begin(), parts.end(), [](const QString &part) {
        return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..");
    });
}

bool IsImportableTaskEntry(const QString &EntryName)
{
    const QString prefix = ExportTaskFolder + u'/';
    if (IsHostileEntryName(EntryName) || !EntryName.startsWith(prefix))
        return false;
    // What follows the prefix must be a plain name: a further slash would mean a subfolder, and a
    // leading dot a hidden file.
    const QString name = EntryName.mid(prefix.size());
    if (name.isEmpty() || name.contains(u'/') || name.startsWith(u'.'))
        return false;
    static const QStringList extensions{"buj", "rsj", "vfj", "cuj", "dbj"};
    return extensions.contains(GetExt(name), Qt::CaseInsensitive) && name.size() > 4;
}

bool IsProgramIniFile(const QString &File)
{
    if (!QFileInfo(File).isFile())
        return false;
    const TMemIniFile ini(File);
    return ini.LoadError() == 0 && ini.SectionExists(QStringLiteral("Config"))
           && !ini.ReadSection(QStringLiteral("Config")).isEmpty();
}

// Has two halves. Up to the end of the try block, files are extracted to the staging folder only,
// and a refusal or archive error returns from there; after it the files are moved. An error while
// moving tasks can come with a Count above zero, so callers look at both.
TImportResult ReadImportZip(const QString &ZipName, ImportPrefs Prefs, const TImportTarget &Target)
{
    TImportResult result;
    result.TaskDir = Target.TaskDir;
    // Staged beside the program ini file, so that its replacement is one rename.
    const QString iniDir = QFileInfo(Target.IniName).absolutePath();
    // A folder that cannot be made shows as the staging folder that cannot be made.
    (void)XlForceDirectories(iniDir);
    QTemporaryDir staging(JoinPath(iniDir, QStringLiteral(".kvimport-XXXXXX")));
    if (!staging.isValid()) {
        result.Error = QStringLiteral("Cannot create a folder in \"%1\"").arg(iniDir);
        return result;
    }
    QString stagedIni, stagedCfg;
    std::vector<StagedFile> tasks;
    try {
        TZipRead zip(ZipName, QByteArray(), 0, 524288);
        zip.ReadDirectory();
        const TZipFileList &entries = zip.Directory();
        // Every name is checked before the first extraction, even those of entries that would be
        // passed over, so one bad name at the end of the archive still stops the whole import.
        for (const TZipEntry &entry : entries) {
            // The list holds names made relative; the stored one tells what the archive claims.
            const QString stored = DecodeZipName(entry.Header.FName, entry.Header.GpFlag);
            if (IsHostileEntryName(stored)) {
                result.Error = QStringLiteral("The archive holds the entry \"%1\", which is refused").arg(stored);
                return result;
            }
        }
        if (Prefs == ImportPrefs::Yes) {
            // The settings must be an ini file at the top level: "a.ini" is accepted, "sub/a.ini"
            // is not. The test for an empty list comes first because Filename(0) needs an entry.
            if (entries.empty() || GetExt(zip.Filename(0)).compare(QLatin1String("ini"), Qt::CaseInsensitive) != 0
                || zip.Filename(0).contains(u'/')) {
                result.PrefsNotFound = true;
                return result;
            }
            stagedIni = staging.filePath(QStringLiteral("settings.ini"));
            zip.ExtractToFile(0, stagedIni, false);
            if (!IsProgramIniFile(stagedIni)) {
                result.Error = QStringLiteral("\"%1\" holds no program preferences").arg(zip.Filename(0));
                return result;
            }
        }
        // Entry 0 is the program ini file, never a task; the look beside it comes with it.
        for (int i = 1; i < int(entries.size()); ++i) {
            const QString name = zip.Filename(i);
            // Only the first top-level cfg file is taken, and only along with an ini file. A later
            // one falls through to the task test, which refuses it because it lacks the "Tasks/"
            // prefix.
            if (!stagedIni.isEmpty() && stagedCfg.isEmpty() && !name.contains(u'/')
                && GetExt(name).compare(QLatin1String("cfg"), Qt::CaseInsensitive) == 0) {
                stagedCfg = staging.filePath(QStringLiteral("settings.cfg"));
                zip.ExtractToFile(i, stagedCfg, false);
                continue;
            }
            if (!IsImportableTaskEntry(name))
                continue;
            // Staged under the entry's index, so entry 3 becomes "3.task" and two entries with the
            // same plain name do not collide here. In the task folder the later one then replaces
            // the earlier.
            StagedFile task{staging.filePath(QString::number(i) + QStringLiteral(".task")), QFileInfo(name).fileName()};
            zip.ExtractToFile(i, task.Staged, false);
            tasks.push_back(task);
        }
    } catch (const EZipError &e) {
        result.Error = zipErrorText(e);
        return result;
    }

    if (!stagedIni.isEmpty()) {
        if (!moveIntoPlace(stagedIni, Target.IniName)) {
            result.Error = QStringLiteral("Cannot replace \"%1\"").arg(Target.IniName);
            return result;
        }
        if (!stagedCfg.isEmpty() && !moveIntoPlace(stagedCfg, ConfigFileFor(Target.IniName))) {
            result.Error = QStringLiteral("Cannot replace \"%1\"").arg(ConfigFileFor(Target.IniName));
            return result;
        }
        result.PrefsImported = true;
        // Called only once the new files are in place, since it loads them. The folder it returns
        // is where the tasks below go; without a callback the current task folder is kept.
        if (Target.LoadSettings)
            result.TaskDir = Target.LoadSettings();
    }
    // A task folder that cannot be made shows as the tasks that cannot be moved into it.
    (void)XlForceDirectories(result.TaskDir);
    for (const StagedFile &task : tasks) {
        const QString target = JoinPath(result.TaskDir, task.Name);
        // The first failed move ends the loop. Tasks moved before it stay, and Count says how many
        // there are.
        if (!moveIntoPlace(task.Staged, target)) {
            result.Error = QStringLiteral("Cannot write \"%1\"").arg(target);
            break;
        }
        ++result.Count;
    }
    return result;
}

void ExportSettings(TSettingsTransferHost &Host, const QString &IniName, const QString &TaskDir, QString &LastExpDir)
{
    const QString question =
        QStringLiteral("Export the program preferences and all configured tasks (backups, restores, etc.),\r\n"
                       "preferably to a USB stick, so that you can import them later if necessary,\r\n"
                       "e.g. in the event of problems or for use on another computer?");
    if (SelectOption(exportTitle, question, mtConfirmation, 0, {QStringLiteral("Continue")}) != 0)
        return;
    const QString dir = Host.BrowseForFolder(
        QStringLiteral("Select folder to which the program preferences and task files are to be exported"), LastExpDir);
    if (dir.isEmpty())
        return;
    // Updated as soon as a folder is chosen, so it is remembered even when the user then declines
    // to replace an existing archive.
    LastExpDir = AddPathDelimiter(dir);
    const QString zipName = JoinPath(dir, ExportZipName);
    const QPoint pos = Host.MessagePos();
    if (QFileInfo::exists(zipName)
        && !ConfirmDialogAt(pos, QStringLiteral("Archive \"%1\" already exists.\r\nDo you want to replace it?").arg(zipName)))
        return;

    Host.SetBusy(true);
    // Must come before WriteExportZip, which reads the ini file from disk: changes held only in
    // memory would otherwise be missing from the archive.
    Host.SaveSettings();
    const TExportResult result = WriteExportZip(zipName, IniName, TaskDir);
    Host.SetBusy(false);

    const QString done = QStringLiteral("%1 tasks successfully exported to \"%2\"").arg(result.Count).arg(zipName);
    if (result.Created) {
        if (!result.Errors.isEmpty()) {
            EntryRequest list;
            list.Dialog = EntryDialog::StringList;
            list.Pos = pos;
            list.Title = exportTitle;
            list.Desc = QStringLiteral("These tasks could not be exported:");
            list.Text = done;
            list.List = result.Errors;
            (void)dialogService().inputEntry(list);
        } else if (result.Count > 0)
            InfoDialogAt(pos, done);
        else
            ErrorDialogAt(pos, QStringLiteral("No tasks found in \"%1\"!").arg(TaskDir));
    }
    if (!result.ZipError.isEmpty())
        ErrorDialogAt(pos, QStringLiteral("Error writing to zip archive: ") + result.ZipError);
}

// Returns true once an archive was chosen, whatever the import brought; the outcome itself is told
// in the messages.
bool ImportSettings(TSettingsTransferHost &Host, ImportPrefs Prefs, const TImportTarget &Target, QString &LastExpDir)
{
    const QString zipName = Host.ChooseImportArchive(LastExpDir, ExportZipName);
    if (zipName.isEmpty())
        return false;
    LastExpDir = AddPathDelimiter(QFileInfo(zipName).absolutePath());
    Host.SetBusy(true);
    const TImportResult result = ReadImportZip(zipName, Prefs, Target);
    Host.SetBusy(false);
    const QPoint pos = Host.MessagePos();
    if (result.PrefsNotFound)
        ErrorDialogAt(pos, QStringLiteral("Program preferences not found - Import canceled!"));
    if (!result.Error.isEmpty())
        ErrorDialogAt(pos, QStringLiteral("Error reading from zip archive: %1").arg(result.Error));
    if (result.Count > 0)
        InfoDialogAt(pos, QStringLiteral("%1 tasks successfully imported from \"%2\" to \"%3\"")
                              .arg(result.Count)
                              .arg(zipName, result.TaskDir));
    else
        ErrorDialogAt(pos, QStringLiteral("No tasks imported from \"%1\"!").arg(zipName));
    return true;
}

void ImportSettingsWithQuestion(TSettingsTransferHost &Host, const TImportTarget &Target, QString &LastExpDir)
{
    const QString question =
        QStringLiteral("Do you want to import the formerly exported program preferences and task files?\r\n"
                       "The current preferences (if selected) and all existing tasks of same name will be overwritten!");
    const int answer = SelectOption(importTitle, question, mtConfirmation, 0, {QStringLiteral("Continue")},
                                    QStringLiteral("Import program preferences"));
    // A negative answer ends the import. The low byte holds the chosen button and bit 0x100 the
    // state of the option: 0x100 has a low byte of 0 and goes on with ImportPrefs::Yes, a plain 0
    // goes on with ImportPrefs::No.
    if (answer < 0 || (answer & 0xFF) != 0)
        return;
    ImportSettings(Host, (answer & 0x100) ? ImportPrefs::Yes : ImportPrefs::No, Target, LastExpDir);
}

} // namespace kv
