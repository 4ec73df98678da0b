// The files that store passwords (task files of every kind, the program's settings files and the
// archives that carry them) are readable by their owner only: created so, and narrowed when an
// older file that others could read is written again.
#include "backup/task/BackupTask.h"
#include "foundation/ini/IniFileUtils.h"
#include "restore/cleanup/CleanupTask.h"
#include "restore/restorerun/RestoreTask.h"
#include "restore/verify/VerifyTask.h"
#include "shell/ProgramSettings.h"
#include "shell/SettingsTransfer.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace kv;

namespace {

// The mask 07777 drops the file type bits and keeps the permission bits, setuid, setgid and sticky
// included, so an owner-only file compares equal to 0600. When stat fails, the zeroed struct gives
// 0, and the caller's comparison fails as well as the expectation here.
unsigned passwordFilesModeOf(const QString &file)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0) << qPrintable(file);
    return unsigned(st.st_mode & 07777);
}

// Mode 0644 plays the older file: the owner may write, everyone may read. An ASSERT in a void
// helper leaves only the helper, so the calling test goes on after a failed chmod.
void makeReadableByAll(const QString &file)
{
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0) << qPrintable(file);
}

TFtpParams ftpWithPassword()
{
    TFtpParams ftp;
    InitFtpParams(ftp);
    ftp.Host = QStringLiteral("ftp.example.org");
    ftp.Username = QStringLiteral("alice");
    ftp.Password = "Ftp-secret-1";
    return ftp;
}

TMailData mailWithPassword()
{
    TMailData mail;
    mail.SMTP = QStringLiteral("smtp.example.org");
    mail.Username = QStringLiteral("alice");
    mail.Password = QStringLiteral("Mail-secret-2");
    return mail;
}

// Members are built in the order of their declaration, so the folder exists before the umask is
// opened, and they are destroyed in reverse, so the old umask is back before the folder is
// removed. The umask belongs to the whole process, so without the restore it would stay open for
// later tests.
class PasswordFilesTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    // A umask that lets everyone read what is created, so that only the writers' own modes
    // count; restored also when an assertion ends the test early.
    struct OpenUmask {
        // umask returns the mask it replaces. With 0 nothing is taken away: a file created with
        // mode 0666 really gets 0666, so a result of 0600 has to come from the writer.
        mode_t old = ::umask(0);
        ~OpenUmask() { ::umask(old); }
    } m_umask;
};

} // namespace

TEST_F(PasswordFilesTest, EveryWriterOfTasksAndSettingsLeavesTheFileToItsOwner)
{
    using Writer = std::function<bool(const QString &)>;
    // An entry writes one kind of file for the given path and returns true on success. The
    // settings writers return an error object instead, hence the negated failed().
    const std::pair<const char *, Writer> writers[] = {
        {"backup task", [](const QString &file) {
             BackupTask t;
             t.SetTaskDefaults();
             t.Settings.BuFtp = true;
             t.Settings.FtpPar = ftpWithPassword();
             t.Settings.MailData = mailWithPassword();
             return t.WriteTaskFile(file);
         }},
        {"backup task without password", [](const QString &file) {
             BackupTask t;
             t.SetTaskDefaults();
             t.Settings.Destination = QStringLiteral("/backup");
             return t.WriteTaskFile(file);
         }},
        {"restore task", [](const QString &file) {
             TRestoreTask t;
             t.FtpBackup = true;
             t.Ftp = ftpWithPassword();
             t.Password = "Zip-secret-3";
             return WriteRestoreTask(file, t);
         }},
        {"verify task", [](const QString &file) {
             TVerifyTask t;
             t.VfFtp = true;
             t.FtpPar = ftpWithPassword();
             t.MailData = mailWithPassword();
             return t.WriteTaskFile(file);
         }},
        {"cleanup task", [](const QString &file) {
             TCleanupTask t;
             t.Directory = QStringLiteral("/backup");
             t.MailData = mailWithPassword();
             return SaveCleanupTask(file, t);
         }},
        {"program settings, one key", [](const QString &file) { return !SaveDefaultTask(file, QStringLiteral("/t/a.buj")).failed(); }},
        {"program settings, last error", [](const QString &file) { return !SaveLastError(file, 203).failed(); }},
        {"configuration file", [](const QString &file) {
             return !WriteIniBool(ConfigFileFor(file), QStringLiteral("Config"), QStringLiteral("DarkMode"), true).failed();
         }},
    };
    int n = 0;
    for (const auto &[name, write] : writers) {
        SCOPED_TRACE(name);
        // The counter gives each writer a name of its own, file1.ini, file2.ini and so on, so its
        // first write creates the file and its second meets an existing one.
        const QString file = path(QStringLiteral("file%1.ini").arg(++n));
        // The configuration writer derives its target from the path it gets, so the mode has to be
        // read from that derived file. The string_view makes == compare the text and not the
        // pointers.
        const QString written = std::string_view(name) == "configuration file" ? ConfigFileFor(file) : file;
        ASSERT_TRUE(write(file));
        EXPECT_EQ(passwordFilesModeOf(written), 0600u) << "new file";
        // A mode passed on creation does not change a file that already exists, so the second
        // write shows whether the writer also narrows an old one.
        makeReadableByAll(written);
        ASSERT_TRUE(write(file));
        EXPECT_EQ(passwordFilesModeOf(written), 0600u) << "rewritten";
    }
}

TEST_F(PasswordFilesTest, UpdateAfterARunKeepsTheTaskToItsOwner)
{
    const QString file = path(QStringLiteral("run.buj"));
    BackupTask t;
    t.SetTaskDefaults();
    t.Settings.FtpPar = ftpWithPassword();
    ASSERT_TRUE(t.WriteTaskFile(file));
    BackupTask read;
    ASSERT_TRUE(read.ReadTaskFile(file, true, iaNone));
    // Widened after the read, so that the 0600 at the end is the work of UpdateTaskFile and not of
    // the first write.
    makeReadableByAll(file);
    // Taken before the update, so the comparison below holds whether or not the update also
    // changes the object.
    const int runs = read.Settings.BackupCount;
    read.UpdateTaskFile(file, brOK, 45000.5);
    // Read afresh from the file: a task that had run 0 times must now hold 1, and a missing key
    // would read as 0 and fail.
    EXPECT_EQ(TMemIniFile(file).ReadInteger(QStringLiteral("Global"), QStringLiteral("BackupCount"), 0), runs + 1);
    EXPECT_EQ(passwordFilesModeOf(file), 0600u);
}

TEST_F(PasswordFilesTest, ExportedAndImportedSettingsAreTheOwnersAlone)
{
    const QString taskDir = path(QStringLiteral("tasks"));
    QDir().mkpath(taskDir);
    const QString ini = path(QStringLiteral("settings/Kelvex.ini"));
    QDir().mkpath(path(QStringLiteral("settings")));
    // The settings file and the task it names both have to exist before the export gathers them.
    ASSERT_FALSE(SaveDefaultTask(ini, taskDir + QStringLiteral("/a.buj")).failed());
    {
        BackupTask t;
        t.SetTaskDefaults();
        t.Settings.FtpPar = ftpWithPassword();
        ASSERT_TRUE(t.WriteTaskFile(taskDir + QStringLiteral("/a.buj")));
    }
    // An archive left readable by all before is replaced by one for the owner only.
    const QString zip = path(QStringLiteral("out/export.zip"));
    kvtest::writeFile(zip, QByteArray("old"));
    makeReadableByAll(zip);
    const TExportResult exported = WriteExportZip(zip, ini, taskDir);
    ASSERT_TRUE(exported.Created) << exported.ZipError.toStdString();
    // One task file lies in the folder, and the settings file is not counted with it.
    EXPECT_EQ(exported.Count, 1);
    EXPECT_EQ(passwordFilesModeOf(zip), 0600u);
    // Hidden entries are listed too, so a temporary file left beside the archive would fail the
    // comparison.
    EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("export.zip")});

    // Imported into a place where older files were readable by all.
    const QString importedIni = path(QStringLiteral("other/Kelvex.ini"));
    const QString importedTasks = path(QStringLiteral("other/tasks"));
    QDir().mkpath(importedTasks);
    kvtest::writeFile(importedIni, QByteArray("old"));
    kvtest::writeFile(importedTasks + QStringLiteral("/a.buj"), QByteArray("old"));
    makeReadableByAll(importedIni);
    makeReadableByAll(importedTasks + QStringLiteral("/a.buj"));
    // Both targets already exist with mode 0644, so the import has to narrow them and not just
    // create them well. The callback answers with the same task folder that the target names.
    const TImportResult imported =
        ReadImportZip(zip, ImportPrefs::Yes, TImportTarget{importedIni, importedTasks, [&] { return importedTasks; }});
    ASSERT_TRUE(imported.Error.isEmpty()) << imported.Error.toStdString();
    EXPECT_EQ(imported.Count, 1);
    EXPECT_EQ(passwordFilesModeOf(importedIni), 0600u);
    EXPECT_EQ(passwordFilesModeOf(importedTasks + QStringLiteral("/a.buj")), 0600u);
}
