/*
 * Checks the export of the ini file and the tasks into a zip archive and the import back. Many
 * archives are read or made with unzip, zip or Python, so that a mistake shared by the program's
 * own writer and reader cannot hide itself. Most tests call WriteExportZip and ReadImportZip
 * directly; the last two go through the dialogs, with scripted answers and a host that returns
 * prepared paths. Each fixture test gets its own temporary folder with an ini marked "current",
 * and the marker tells afterwards which ini is in place.
 */
#include "shell/SettingsTransfer.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Lets the ini writer itself produce the file, so the bytes have the form the import expects. The
// marker in JobDir makes two such files distinguishable. The scratch folder goes away on return;
// only the bytes are kept.
QByteArray programIni(const QString &marker)
{
    QTemporaryDir scratch;
    const QString file = scratch.filePath("Kelvex.ini");
    EXPECT_FALSE(WriteIniString(file, "Config", "JobDir", marker).failed());
    return kvtest::readFile(file);
}

// The names of a folder's files, sorted, with their contents.
QMap<QString, QByteArray> folderFiles(const QString &dir)
{
    QMap<QString, QByteArray> files;
    // Hidden files are included, so that a dot file left behind makes a comparison fail.
    for (const QFileInfo &info : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        files.insert(info.fileName(), kvtest::readFile(info.filePath()));
    return files;
}

// Builds a zip archive with Python's zipfile, which stores any name as it is given.
void pythonZip(const QString &zipName, const QList<QPair<QString, QByteArray>> &entries)
{
    // The archive name is passed as an argument and not written into the script, so it needs no
    // quoting.
    QString script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n";
    // Names go into a Python literal between single quotes, with backslashes doubled; a name must
    // not contain a single quote itself. The data travels as hex digits, so random bytes and line
    // breaks need no escaping.
    for (const auto &[name, data] : entries)
        script += QString("z.writestr(zipfile.ZipInfo(%1), bytes.fromhex('%2'))\n")
                      .arg(QString::fromLatin1(("'" + name.toUtf8().replace("\\", "\\\\") + "'")), QString::fromLatin1(data.toHex()));
    script += "z.close()\n";
    const kvtest::ToolResult made = kvtest::runTool(kvtest::python3(), {"-c", script, zipName});
    // A fatal assertion needs a void function and leaves only this helper: after a failure the
    // calling test still goes on.
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
}

class SettingsTransferTest : public ::testing::Test
{
protected:
    // Declared first, because the paths below are built from it while the fixture is constructed.
    QTemporaryDir dir;
    QString iniName = dir.filePath("settings/Kelvex.ini");
    QString taskDir = dir.filePath("tasks/");
    QString importedTaskDir = dir.filePath("imported tasks/");
    // Counts the calls of the loader in target(): 1 after an import with preferences, 0 if the ini
    // was left alone.
    int loads = 0;

    void SetUp() override
    {
        kvtest::writeFile(iniName, programIni("current"));
        QDir().mkpath(taskDir);
    }

    // The loader stands for reading the settings again after the ini was replaced, and returns the
    // task folder these name. It differs from taskDir on purpose, so a test can tell whether tasks
    // went to the folder of the old settings or to that of the imported ones.
    TImportTarget target()
    {
        return TImportTarget{iniName, taskDir, [this] {
                                 ++loads;
                                 QDir().mkpath(importedTaskDir);
                                 return importedTaskDir;
                             }};
    }
};

} // namespace

TEST_F(SettingsTransferTest, exportListsTheIniFirstThenTheTasksMaskByMask)
{
    if (!kvtest::havePeer("unzip"))
        KV_SKIP_WITHOUT_PEER("unzip missing");
    // Written in an order unlike the expected one. notes.txt has no task extension and g.buj lies
    // in a subfolder; neither may be exported, which leaves six tasks.
    for (const char *name : {"b.dbj", "c.cuj", "d.vfj", "e.rsj", "f.buj", "a.buj", "notes.txt", "sub/g.buj"})
        kvtest::writeFile(QDir(taskDir).filePath(name), QByteArray("task ") + name);
    const QString zipName = dir.filePath("out/" + ExportZipName);
    QDir().mkpath(dir.filePath("out"));

    const TExportResult result = WriteExportZip(zipName, iniName, taskDir);
    ASSERT_TRUE(result.Created) << result.ZipError.toStdString();
    // Counts the tasks only; the listing below has seven names because the ini comes on top.
    EXPECT_EQ(result.Count, 6);
    EXPECT_TRUE(result.Errors.isEmpty());

    const kvtest::ToolResult listing = kvtest::runTool("unzip", {"-Z1", zipName});
    ASSERT_EQ(listing.exitCode, 0) << listing.err.toStdString();
    const QStringList names = QString::fromUtf8(listing.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(names.size(), 7) << listing.out.toStdString();
    EXPECT_EQ(names[0], "Kelvex.ini");
    QStringList kinds;
    for (const QString &name : names.mid(1)) {
        EXPECT_TRUE(name.startsWith("Tasks/")) << name.toStdString();
        // Only the extension is compared: the order of the masks is fixed, while that of a.buj and
        // f.buj within one mask is left open.
        kinds += QFileInfo(name).suffix();
    }
    EXPECT_EQ(kinds, QStringList({"buj", "buj", "rsj", "vfj", "cuj", "dbj"}));
    // -t unpacks every entry in memory and compares its checksum, which a mere listing does not
    // do.
    const kvtest::ToolResult tested = kvtest::runTool("unzip", {"-tq", zipName});
    EXPECT_EQ(tested.exitCode, 0) << tested.out.toStdString();
    // unzip -l shows the same order.
    const QString longListing = QString::fromUtf8(kvtest::runTool("unzip", {"-l", zipName}).out);
    EXPECT_LT(longListing.indexOf("Kelvex.ini"), longListing.indexOf("Tasks/"));
}

TEST_F(SettingsTransferTest, exportOfAnEmptyTaskFolderHoldsOnlyTheIni)
{
    const QString zipName = dir.filePath(ExportZipName);
    const TExportResult result = WriteExportZip(zipName, iniName, taskDir);
    ASSERT_TRUE(result.Created);
    // No tasks is not a failure: the archive is still created, and reading it back gives neither
    // an error nor a task.
    EXPECT_EQ(result.Count, 0);
    TImportResult back = ReadImportZip(zipName, ImportPrefs::No, target());
    EXPECT_TRUE(back.Error.isEmpty()) << back.Error.toStdString();
    EXPECT_EQ(back.Count, 0);
}

// The look chosen in the preferences lives in Kelvex.cfg beside the ini file: an export takes it
// along (read back with unzip), and an import with preferences puts it beside the target's ini.
TEST_F(SettingsTransferTest, theDarkStyleTravelsWithThePreferences)
{
    if (!kvtest::havePeer("unzip"))
        KV_SKIP_WITHOUT_PEER("unzip missing");
    const QString cfg = dir.filePath("settings/Kelvex.cfg");
    // Written before the export, which takes the file along only if it is there: in the first
    // test, without it, the ini and the six tasks are all the archive holds.
    ASSERT_FALSE(WriteIniBool(cfg, "Config", "DarkStyle", true).failed());
    const QString zipName = dir.filePath(ExportZipName);
    ASSERT_TRUE(WriteExportZip(zipName, iniName, taskDir).Created);
    const kvtest::ToolResult listing = kvtest::runTool("unzip", {"-Z1", zipName});
    EXPECT_EQ(QString::fromUtf8(listing.out).split('\n', Qt::SkipEmptyParts), QStringList({"Kelvex.ini", "Kelvex.cfg"}));
    const kvtest::ToolResult content = kvtest::runTool("unzip", {"-p", zipName, "Kelvex.cfg"});
    // Compared byte for byte: the file is copied as it is and not written anew.
    EXPECT_EQ(content.out, kvtest::readFile(cfg));

    // Imported elsewhere: the other installation gets the dark style too.
    QTemporaryDir other;
    const QString otherIni = other.filePath("Kelvex.ini");
    kvtest::writeFile(otherIni, programIni("other"));
    // No loader is given here; the import has to manage without one and still report the
    // preferences as imported.
    const TImportResult back =
        ReadImportZip(zipName, ImportPrefs::Yes, TImportTarget{otherIni, other.filePath("tasks/"), {}});
    EXPECT_TRUE(back.Error.isEmpty()) << back.Error.toStdString();
    EXPECT_TRUE(back.PrefsImported);
    // The default is false, so a missing file or value fails the check instead of passing by
    // chance.
    EXPECT_TRUE(ReadIniBool(other.filePath("Kelvex.cfg"), "Config", "DarkStyle", false));
    EXPECT_EQ(back.Count, 0) << "the look is no task";
}

TEST_F(SettingsTransferTest, importsAnArchiveMadeWithZip)
{
    if (!kvtest::havePeer("zip"))
        KV_SKIP_WITHOUT_PEER("zip missing");
    const QString source = dir.filePath("source");
    kvtest::writeFile(source + "/Kelvex.ini", programIni("imported"));
    kvtest::writeFile(source + "/Tasks/Documents.buj", "backup task");
    // The upper-case extension must be accepted and the name kept as it is. readme.txt is passed
    // over, so two of the three files count.
    kvtest::writeFile(source + "/Tasks/Photos.CUJ", "cleanup task");
    kvtest::writeFile(source + "/Tasks/readme.txt", "not a task");
    const QString zipName = dir.filePath("made by zip.zip");
    // The paths reach the shell as $1 and $2, so the spaces in the archive name do no harm. The
    // second zip call adds to the archive of the first, which puts the ini in front; with -r it
    // also stores an entry for the folder itself, which must not count as a task.
    const kvtest::ToolResult made = kvtest::runTool("sh", {"-c", "cd \"$1\" && zip -q \"$2\" Kelvex.ini && zip -qr \"$2\" Tasks", "sh", source, zipName});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();

    const TImportResult result = ReadImportZip(zipName, ImportPrefs::Yes, target());
    EXPECT_TRUE(result.Error.isEmpty()) << result.Error.toStdString();
    EXPECT_TRUE(result.PrefsImported);
    // The settings are loaded exactly once, and the tasks follow the folder which that load
    // returned, not the one passed in the target.
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(result.Count, 2);
    EXPECT_EQ(result.TaskDir, importedTaskDir);
    EXPECT_EQ(ReadIniString(iniName, "Config", "JobDir", {}), "imported");
    const QMap<QString, QByteArray> tasks = folderFiles(importedTaskDir);
    EXPECT_EQ(tasks.keys(), QStringList({"Documents.buj", "Photos.CUJ"}));
    EXPECT_EQ(tasks.value("Documents.buj"), "backup task");
    EXPECT_TRUE(folderFiles(QFileInfo(iniName).path()).keys() == QStringList({"Kelvex.ini"}))
        << "the staging folder is gone";
}

TEST_F(SettingsTransferTest, importWithoutPreferencesLeavesTheIniAndReplacesTasksOfTheSameName)
{
    // One task shares its name with an entry of the archive and must be replaced; the other does
    // not and must survive, as an import adds to the folder and does not empty it.
    kvtest::writeFile(taskDir + "Documents.buj", "old");
    kvtest::writeFile(taskDir + "Other.buj", "stays");
    const QString zipName = dir.filePath("a.zip");
    // The archive brings an ini with another marker, so the check for "current" proves that it was
    // ignored.
    pythonZip(zipName, {{"Kelvex.ini", programIni("imported")}, {"Tasks/Documents.buj", "new"}});

    const TImportResult result = ReadImportZip(zipName, ImportPrefs::No, target());
    EXPECT_TRUE(result.Error.isEmpty()) << result.Error.toStdString();
    EXPECT_EQ(result.Count, 1);
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(ReadIniString(iniName, "Config", "JobDir", {}), "current");
    EXPECT_EQ(kvtest::readFile(taskDir + "Documents.buj"), "new");
    EXPECT_EQ(kvtest::readFile(taskDir + "Other.buj"), "stays");
}

// Asking for the preferences makes the ini a condition for the whole import: without it the two
// valid tasks are not taken either. PrefsNotFound reports this case by a flag of its own.
TEST_F(SettingsTransferTest, withPreferencesAnArchiveWithoutIniImportsNothing)
{
    const QString zipName = dir.filePath("a.zip");
    pythonZip(zipName, {{"Tasks/Documents.buj", "new"}, {"Tasks/More.buj", "more"}});
    const TImportResult result = ReadImportZip(zipName, ImportPrefs::Yes, target());
    EXPECT_TRUE(result.PrefsNotFound);
    EXPECT_EQ(result.Count, 0);
    EXPECT_TRUE(folderFiles(taskDir).isEmpty());
}

// Each row is one archive that must leave the ini, the task folder and its surroundings as they
// were. Some are refused as a whole with an error; in others the odd entry is merely skipped,
// which is no error.
TEST_F(SettingsTransferTest, hostileArchivesChangeNothing)
{
    const QByteArray goodIni = programIni("imported");
    struct Row {
        const char *what;
        ImportPrefs prefs;
        QList<QPair<QString, QByteArray>> entries;
        bool refused; // an error is reported (else the entry is only passed over)
    };
    // Points into the real task folder, so if the name were followed, the check that this folder
    // is empty would notice it.
    const QString absolute = dir.filePath("tasks/evil.buj");
    // Several refused rows also carry a valid Tasks/ok.buj. As the count must still be 0, one bad
    // name or a bad ini has to stop the import before the first task is written. The rows that are
    // not refused hold no valid task, so their 0 comes from skipping.
    const QList<Row> rows{
        {"a parent folder", ImportPrefs::No, {{"Kelvex.ini", goodIni}, {"Tasks/ok.buj", "ok"}, {"Tasks/../evil.buj", "x"}}, true},
        {"a backslash climb", ImportPrefs::No, {{"Kelvex.ini", goodIni}, {"Tasks\\..\\evil.buj", "x"}}, true},
        {"an absolute name", ImportPrefs::No, {{"Kelvex.ini", goodIni}, {"Tasks/ok.buj", "ok"}, {absolute, "x"}}, true},
        {"a name beside the folder", ImportPrefs::No, {{"Kelvex.ini", goodIni}, {"TasksX.buj", "x"}}, false},
        {"a subfolder", ImportPrefs::No, {{"Kelvex.ini", goodIni}, {"Tasks/sub/evil.buj", "x"}}, false},
        {"no task extension", ImportPrefs::No, {{"Kelvex.ini", goodIni}, {"Tasks/evil.sh", "x"}}, false},
        {"a broken ini", ImportPrefs::Yes, {{"Kelvex.ini", kvtest::randomBytes(3000)}, {"Tasks/ok.buj", "ok"}}, true},
        {"an ini without settings", ImportPrefs::Yes, {{"Kelvex.ini", "[Other]\r\nA=1\r\n"}, {"Tasks/ok.buj", "ok"}}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Read again for each row, as all rows share the fixture's folders.
        const QByteArray iniBefore = kvtest::readFile(iniName);
        const QString zipName = dir.filePath(QString("hostile %1.zip").arg(row.what));
        pythonZip(zipName, row.entries);
        const TImportResult result = ReadImportZip(zipName, row.prefs, target());
        EXPECT_EQ(!result.Error.isEmpty(), row.refused) << result.Error.toStdString();
        EXPECT_EQ(result.Count, 0);
        EXPECT_FALSE(result.PrefsImported);
        // The counter is not reset between the rows, so 0 here covers the earlier rows as well.
        EXPECT_EQ(loads, 0);
        EXPECT_EQ(kvtest::readFile(iniName), iniBefore);
        EXPECT_TRUE(folderFiles(taskDir).isEmpty()) << folderFiles(taskDir).keys().join(", ").toStdString();
        // Where "../evil.buj" would end up, seen from the task folder.
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("evil.buj")));
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("TasksX.buj")));
        EXPECT_EQ(folderFiles(QFileInfo(iniName).path()).keys(), QStringList({"Kelvex.ini"}));
    }
}

// The two questions are separate: a name can be neither importable nor hostile, and is then only
// skipped. No name in the table is both.
TEST(SettingsTransferNames, taskEntries)
{
    // The folder must be spelled "Tasks", while the extension may be in upper case, as in "b.RSJ".
    // ".buj" is refused as a task for want of a name before the dot. Empty parts, "." and "..", a
    // leading slash, a drive letter and the empty name all count as hostile.
    const struct {
        const char *name;
        bool importable;
        bool hostile;
    } rows[] = {
        {"Tasks/a.buj", true, false},        {"Tasks/Ä b.RSJ", true, false},  {"Tasks/a.vfj", true, false},
        {"Tasks/a.cuj", true, false},        {"Tasks/a.dbj", true, false},    {"Tasks/.buj", false, false},
        {"Tasks/a.txt", false, false},       {"TasksX.buj", false, false},    {"tasks/a.buj", false, false},
        {"Tasks/sub/a.buj", false, false},   {"Tasks/../a.buj", false, true}, {"/Tasks/a.buj", false, true},
        {"Tasks//a.buj", false, true},       {"Tasks/./a.buj", false, true},  {"C:/Tasks/a.buj", false, true},
        {"//server/share/a.buj", false, true}, {"Tasks\\..\\a.buj", false, true}, {"", false, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The names are decoded as UTF-8 because one of them contains an umlaut.
        EXPECT_EQ(IsImportableTaskEntry(QString::fromUtf8(row.name)), row.importable);
        EXPECT_EQ(IsHostileEntryName(QString::fromUtf8(row.name)), row.hostile);
    }
}

namespace {

// Takes the place of the window: the folder and archive choices return what the test has put into
// the fields, without asking anyone.
class SettingsTransferRecordingHost : public TSettingsTransferHost
{
public:
    QString folder;
    QString archive;
    // Shows whether an export got as far as saving the settings.
    int saves = 0;
    QString BrowseForFolder(const QString &, const QString &) override { return folder; }
    QString ChooseImportArchive(const QString &, const QString &) override { return archive; }
    bool SaveSettings() override
    {
        ++saves;
        return true;
    }
    QPoint MessagePos() const override { return {10, 400}; }
};

} // namespace

TEST_F(SettingsTransferTest, declinedReplacementLeavesTheOldArchiveAndSavesNothing)
{
    SettingsTransferRecordingHost host;
    host.folder = dir.filePath("out");
    // Known contents at the place of the new archive: they raise the question about replacing and
    // show afterwards whether the file was touched.
    kvtest::writeFile(host.folder + "/" + ExportZipName, "old archive");
    kvtest::writeFile(taskDir + "a.buj", "task");
    ScriptedDialogService dialogs;
    // While this object lives, the dialogs go to the scripted service. The answers are used up in
    // the order they were queued, so they have to be there before the call that asks.
    DialogServiceScope scope(dialogs);
    dialogs.answer(0);    // Continue
    dialogs.answer(mrNo); // do not replace
    QString lastExpDir = dir.path();
    ExportSettings(host, iniName, taskDir, lastExpDir);
    EXPECT_EQ(kvtest::readFile(host.folder + "/" + ExportZipName), "old archive");
    EXPECT_EQ(host.saves, 0);
    // The chosen folder is remembered although the export was declined, with a slash added to its
    // end.
    EXPECT_EQ(lastExpDir, host.folder + "/");

    // The same two questions again, this time with consent: now the settings are saved once and
    // the last dialog is the success message.
    dialogs.answer(0);
    dialogs.answer(mrYes);
    ExportSettings(host, iniName, taskDir, lastExpDir);
    EXPECT_EQ(host.saves, 1);
    // A fatal check, because last() must not be called on an empty list.
    ASSERT_FALSE(dialogs.calls().isEmpty());
    EXPECT_EQ(dialogs.calls().last().message.Text,
              QString("1 tasks successfully exported to \"%1\"").arg(host.folder + "/" + ExportZipName));

    // Imported back without preferences: the message names the archive and the task folder.
    host.archive = host.folder + "/" + ExportZipName;
    dialogs.answer(0); // Continue, option not ticked
    // Without the preferences the loader is not used, so the message has to name taskDir and not
    // the folder for imported tasks.
    ImportSettingsWithQuestion(host, target(), lastExpDir);
    EXPECT_EQ(dialogs.calls().last().message.Text,
              QString("1 tasks successfully imported from \"%1\" to \"%2\"").arg(host.archive, taskDir));
}

// Tasks that cannot be exported are listed in the string-list window with the count of those that
// were, as its status line.
TEST_F(SettingsTransferTest, tasksThatFailAreListedWithTheCountOfTheExportedOnes)
{
    SettingsTransferRecordingHost host;
    host.folder = dir.filePath("out");
    QDir().mkpath(host.folder);
    kvtest::writeFile(taskDir + "a.buj", "task");
    // A link to a file that does not exist: its name matches a task mask but its contents cannot
    // be read. Unlike a file without read permission, this also fails for a privileged user.
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere/gone.buj"), taskDir + "gone.buj"));
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    // One answer is enough: the output folder is still empty, so there is no question about
    // replacing.
    dialogs.answer(0); // Continue
    QString lastExpDir = dir.path();
    ExportSettings(host, iniName, taskDir, lastExpDir);
    ASSERT_FALSE(dialogs.calls().isEmpty());
    const ScriptedDialogService::Call &shown = dialogs.calls().last();
    // With failed tasks the result comes in the list window instead of the plain message that ends
    // a full export.
    ASSERT_EQ(shown.kind, ScriptedDialogService::Kind::Entry);
    EXPECT_EQ(shown.entry.Dialog, EntryDialog::StringList);
    EXPECT_EQ(shown.entry.Title, "Export program preferences and task files");
    EXPECT_EQ(shown.entry.Desc, "These tasks could not be exported:");
    // One failed task does not stop the export: a.buj is in the archive and is the one counted.
    EXPECT_EQ(shown.entry.Text, QString("1 tasks successfully exported to \"%1\"").arg(host.folder + "/" + ExportZipName));
    ASSERT_EQ(shown.entry.List.size(), 1);
    // Each line begins with the file name; the text after the colon is left open.
    EXPECT_TRUE(shown.entry.List[0].startsWith("gone.buj: ")) << shown.entry.List[0].toStdString();
}
