// An FTP task built and saved by the editor's clicks, run by the real kelvex against a local
// pyftpdlib server; and the task files holding passwords, which stay the owner's alone and keep
// the passwords out of the file, the log and the command line.
#include "taskeditor/forms/BackupForm.h"

#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/ScriptedDialogService.h"
#include "shell/tests/KelvexTestSupport.h"
#include "taskeditor/model/tests/EditorTestSupport.h"
#include "testsupport/TestSupport.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

using namespace kv;

namespace {

// The two passwords differ from each other, so a failing search in expectNoPasswordShown() tells
// which one leaked.
const QString ftpDestinationEndToEndArchivePwd = QStringLiteral("Fixed-archive-pw-7");
const QString overwritePwd = QStringLiteral("Overwrite-pw-3");

// The FTP dialog confirmed with the test server's account.
class ServerDialogs : public kvtest::ScriptedEditorDialogs
{
public:
    // Keeps only a reference, so the server must outlive this object. Host and port are read when
    // EditFtpSettings() is called, not here, so the server has to be running by then.
    explicit ServerDialogs(const kvtest::FtpTestServer &AServer) : m_server(AServer) {}
    bool EditFtpSettings(TFtpParams &AParams) override
    {
        ++FtpEdits;
        AParams.Host = m_server.host();
        AParams.Port = m_server.port();
        AParams.Username = m_server.user();
        AParams.Password = m_server.password().toUtf8();
        // This directory is the first part of the paths serverFiles() returns, as in
        // "/backup/a.txt".
        AParams.Directory = QStringLiteral("backup");
        AParams.Passive = true;
        AParams.ConnAttempts = 2;
        AParams.SecureMode = 0;
        return true;
    }

private:
    const kvtest::FtpTestServer &m_server;
};

// Shared ground of both tests: a home with a small source tree, a running FTP server and a queue
// of dialog answers. A test builds the task by clicks, saves it, runs the program on the saved
// file and then looks at the server's folder, the file's mode and the logs.
class FtpEditorEndToEnd : public kvtest::KelvexHome
{
protected:
    void SetUp() override
    {
        KelvexHome::SetUp();
        ChangeProgramEnvironment([this](TProgramEnvironment &e) { e.TaskDir = path("tasks/"); });
        kvtest::writeFile(path("src/a.txt"), "first\n");
        // 70000 bytes is more than 64 KiB (65536), so a transfer in blocks of that size or smaller
        // needs several of them, and the later comparison notices lost or added bytes.
        kvtest::writeFile(path("src/sub/b.txt"), QByteArray(70000, 'b'));
        kvtest::FtpTestServer::Options options;
        if (!server.start(options))
            KV_SKIP_WITHOUT_PEER(server.why().toStdString());
    }
    // The lookup needs both the name and the type T to match. A miss gives null and a recorded
    // failure naming the widget, but does not stop the test.
    template <class T> T *child(QWidget &AForm, const char *AName)
    {
        T *w = AForm.findChild<T *>(QString::fromLatin1(AName));
        EXPECT_TRUE(w) << AName;
        return w;
    }
    EntryAnswer chosen(const QString &AText)
    {
        EntryAnswer answer;
        answer.Result = mrOk;
        answer.Text = AText;
        return answer;
    }
    // The source folder, the FTP server and the method "One folder" by clicks.
    void buildFtpTask(TBackupForm &AForm)
    {
        // The answer must be queued before the click that opens the dialog. Only the folder is
        // queued here; the FTP account comes from the EditFtpSettings() of the editor dialogs the
        // form was made with.
        dialogs.answerEntry(chosen(path("src")));
        child<QPushButton>(AForm, "btFolder")->click();
        child<QRadioButton>(AForm, "rbFtp")->click();
        child<QRadioButton>(AForm, "rbOneDir")->click();
    }
    // Works for both "Save" and "Save as": the button opens a file dialog that is answered with
    // AFile. An answer to any further question must be queued by the caller beforehand.
    void saveTo(TBackupForm &AForm, const char *AButton, const QString &AFile)
    {
        dialogs.answerEntry(chosen(AFile));
        child<QToolButton>(AForm, AButton)->click();
        EXPECT_EQ(dialogs.unansweredCount(), 0);
        EXPECT_EQ(AForm.Session().EditStatus(), esSaved);
        EXPECT_EQ(AForm.Session().ActTaskName, AFile);
    }
    static QString modeOf(const QString &AFile)
    {
        // stat prints the mode as octal digits without a leading zero, so 0600 comes back as
        // "600"; trimming removes the line end.
        return QString::fromUtf8(kvtest::runTool(QStringLiteral("stat"), {"-c", "%a", AFile}).out).trimmed();
    }
    QStringList serverFiles() const
    {
        // Hidden files are listed too, so a leftover whose name starts with a dot would break an
        // exact comparison.
        QStringList files;
        QDirIterator it(server.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // Cutting off the root leaves the leading slash: root "/x" and file "/x/backup/a.txt" give
        // "/backup/a.txt".
        while (it.hasNext())
            files.append(it.next().mid(server.root().size()));
        // QDirIterator promises no order, and the callers compare with a fixed list.
        files.sort();
        return files;
    }
    // No password in the task file, on the command line or in anything the run logged.
    void expectNoPasswordShown(const QString &ATask, const QStringList &AArgs)
    {
        QByteArray logs;
        QDirIterator it(path(""), {"*.log"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            logs += kvtest::readFile(it.next());
        // With no log at all the searches below would pass without having checked anything.
        ASSERT_FALSE(logs.isEmpty()) << "the run wrote a log";
        for (const QString &pwd : {server.password(), ftpDestinationEndToEndArchivePwd, overwritePwd}) {
            SCOPED_TRACE(pwd.toStdString());
            EXPECT_FALSE(kvtest::readFile(ATask).contains(pwd.toUtf8()));
            // Finds a password that was merely written as hex digits: "Ov" would appear as "4f76".
            EXPECT_FALSE(kvtest::readFile(ATask).contains(pwd.toUtf8().toHex()));
            EXPECT_FALSE(AArgs.join(u' ').contains(pwd));
            EXPECT_FALSE(logs.contains(pwd.toUtf8()));
        }
    }

    kvtest::FtpTestServer server;
    ScriptedDialogService dialogs;
    TStandInEditorHost host;
    TEditorIniState ini;
};

} // namespace

TEST_F(FtpEditorEndToEnd, FtpTaskSavedByTheEditorUploadsToTheServer)
{
    // Declared before the form, so the scripted dialogs are in place from its construction until
    // after its destruction.
    DialogServiceScope scope(dialogs);
    ServerDialogs editorDialogs(server);
    TBackupForm form(host, editorDialogs, ini);
    form.show();
    buildFtpTask(form);
    ASSERT_TRUE(form.Session().Task().Settings.BuFtp);
    // Choosing FTP also gives the task the program's FTP buffer size.
    EXPECT_EQ(form.Session().Task().Settings.TaskBufferSize,
              ProgramEnvironment()->ProgramSettings.CopySettings.FTPBufferSize);
    const QString task = path("tasks/ftp.buj");
    saveTo(form, "sbSaveTask", task);
    EXPECT_EQ(modeOf(task), QStringLiteral("600")) << "it holds the FTP password";

    // Kept in a variable because the same list is searched for passwords after the run.
    const QStringList args = iniArgs() + QStringList{"-force", "-prompt:quiet", task};
    const Run result = run(args);
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
    // The whole list is compared, so an extra file fails as well. The contents of src land
    // directly in the backup directory, with no "src" level between.
    EXPECT_EQ(serverFiles(), (QStringList{"/backup/a.txt", "/backup/sub/b.txt"}));
    EXPECT_EQ(kvtest::readFile(server.root() + "/backup/sub/b.txt"), QByteArray(70000, 'b'));
    EXPECT_EQ(kvtest::readFile(server.root() + "/backup/a.txt"), QByteArray("first\n"));
    expectNoPasswordShown(task, args);
}

// Fixed encryption, the FTP password and the overwrite password in one task: its file is mode
// 0600, also when "Save as" writes over a file others could read, and the encrypted copies on the
// server open with the fixed password.
TEST_F(FtpEditorEndToEnd, TaskWithStoredPasswordsIsTheOwnersOnlyAlsoAfterSaveAsOverAnotherFile)
{
    DialogServiceScope scope(dialogs);
    ServerDialogs editorDialogs(server);
    TBackupForm form(host, editorDialogs, ini);
    form.show();
    buildFtpTask(form);
    child<QCheckBox>(form, "cbCompress")->click();
    child<QCheckBox>(form, "cbZipCompress")->click();
    child<QCheckBox>(form, "cbEncrypt")->click();
    child<QRadioButton>(form, "rbEnc256")->click();
    EntryAnswer pwd;
    pwd.Result = mrOk;
    pwd.Password = ftpDestinationEndToEndArchivePwd;
    dialogs.answerEntry(pwd);
    // This click asks for the password, so its answer is queued just above.
    child<QCheckBox>(form, "cbFixPwd")->click();
    // Set directly in the task instead of by clicks, and before the first save so that both files
    // hold it.
    form.Session().Task().Settings.TaskPwd = overwritePwd.toUtf8();
    const QString first = path("tasks/first.buj");
    saveTo(form, "sbSaveTask", first);
    EXPECT_EQ(modeOf(first), QStringLiteral("600"));

    const QString shared = path("tasks/shared.buj");
    kvtest::writeFile(shared, "readable by all\n");
    // Set explicitly because the mode of a new file depends on the umask. The check that follows
    // makes sure the file really starts as 644, so a later 600 can only come from saving.
    ASSERT_TRUE(QFile::setPermissions(shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                  | QFileDevice::ReadOther));
    ASSERT_EQ(modeOf(shared), QStringLiteral("644"));
    dialogs.answer(0); // keep the fixed password with the copy
    saveTo(form, "sbSaveTaskAs", shared);
    EXPECT_EQ(modeOf(shared), QStringLiteral("600"));
    // Saving the copy must leave the first file's mode as it was.
    EXPECT_EQ(modeOf(first), QStringLiteral("600"));

    // Runs the copy, not the first file, which shows that the password kept by "Save as" is
    // usable.
    const QStringList args = iniArgs() + QStringList{"-force", "-prompt:quiet", shared};
    const Run result = run(args);
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
    const QStringList files = serverFiles();
    ASSERT_TRUE(files.contains("/backup/sub/b.txt.zip")) << qPrintable(files.join(u'\n'));
    const QString copy = server.root() + "/backup/sub/b.txt.zip";
    // "t" tests the archive without unpacking it; 7-Zip wants the password joined to -p with no
    // space.
    const kvtest::ToolResult test = kvtest::runTool(QStringLiteral("7zz"), {"t", "-p" + ftpDestinationEndToEndArchivePwd, copy});
    EXPECT_EQ(test.exitCode, 0) << test.out.constData();
    // An archive without encryption would pass the test above with any password, so a wrong one
    // has to fail.
    EXPECT_NE(kvtest::runTool(QStringLiteral("7zz"), {"t", "-pwrong", copy}).exitCode, 0) << "it is encrypted";
    expectNoPasswordShown(shared, args);
    expectNoPasswordShown(first, args);
}
