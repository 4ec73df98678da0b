// The editor as a user drives it, end to end: a task built and saved by clicks (the folder chooser
// scripted) is run by the real kelvex, and the window program shows the editor for a task file.
#include "taskeditor/forms/BackupForm.h"

#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/ScriptedDialogService.h"
#include "shell/tests/KelvexTestSupport.h"
#include "taskeditor/model/tests/EditorTestSupport.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

using namespace kv;

namespace {

class EditorEndToEnd : public kvtest::KelvexHome
{
protected:
    // The task the editor saves: source src, destination dest, one folder without full path.
    QString saveTaskByClicks()
    {
        ChangeProgramEnvironment([this](TProgramEnvironment &e) { e.TaskDir = path("tasks/"); });
        QDir().mkpath(path("tasks"));
        kvtest::writeFile(path("src/a.txt"), "first\n");
        kvtest::writeFile(path("src/sub/b.txt"), QByteArray(70000, 'b'));
        kvtest::writeFile(path("src/sub/deeper/c with blank.txt"), "third\n");
        ScriptedDialogService dialogs;
        DialogServiceScope scope(dialogs);
        TStandInEditorHost host;
        kvtest::ScriptedEditorDialogs editorDialogs;
        TEditorIniState ini;
        TBackupForm form(host, editorDialogs, ini);
        form.show();
        EntryAnswer folder;
        folder.Result = mrOk;
        folder.Text = path("src");
        dialogs.answerEntry(folder);
        form.findChild<QPushButton *>(QStringLiteral("btFolder"))->click();
        form.findChild<QComboBox *>(QStringLiteral("BuZiel"))->setEditText(path("dest"));
        form.findChild<QRadioButton *>(QStringLiteral("rbOneDir"))->click();
        EntryAnswer file;
        file.Result = mrOk;
        file.Text = path("tasks/e2e.buj");
        dialogs.answerEntry(file);
        form.findChild<QToolButton *>(QStringLiteral("sbSaveTask"))->click();
        EXPECT_EQ(dialogs.unansweredCount(), 0);
        EXPECT_EQ(form.Session().EditStatus(), esSaved);
        return file.Text;
    }
};

} // namespace

TEST_F(EditorEndToEnd, TheSavedTaskRunsUnattendedAndCopiesTheSource)
{
    const QString task = saveTaskByClicks();
    ASSERT_TRUE(QFileInfo::exists(task));
    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task});
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
    const kvtest::ToolResult diff = kvtest::runTool(QStringLiteral("diff"), {"-r", path("src"), path("dest")});
    EXPECT_EQ(diff.exitCode, 0) << diff.out.constData() << diff.err.constData();
    EXPECT_TRUE(diff.out.isEmpty());
}

TEST_F(EditorEndToEnd, TheWindowProgramShowsTheEditorForATaskFile)
{
    if (!kvtest::havePeer(QStringLiteral("Xvfb")) || !kvtest::havePeer(QStringLiteral("xwininfo")))
        GTEST_SKIP() << "Xvfb or xwininfo is missing";
    const QString task = saveTaskByClicks();
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    ASSERT_TRUE(xvfb.waitForStarted(10000));
    QByteArray display;
    while (!display.contains('\n') && xvfb.waitForReadyRead(20000))
        display += xvfb.readAllStandardOutput();
    ASSERT_FALSE(display.trimmed().isEmpty());
    QProcessEnvironment env = m_env;
    env.insert(QStringLiteral("DISPLAY"), u':' + QString::fromLatin1(display.trimmed()));
    QProcess kelvex;
    kelvex.setProcessEnvironment(env);
    kelvex.start(QStringLiteral(KV_KELVEX_PATH), iniArgs() + QStringList{"-edit", task});
    ASSERT_TRUE(kelvex.waitForStarted(10000));
    QByteArray tree;
    const bool shown = kvtest::waitUntil(
        [&] {
            QProcess info;
            info.setProcessEnvironment(env);
            info.start(QStringLiteral("xwininfo"), {"-root", "-tree"});
            info.waitForFinished(10000);
            tree = info.readAllStandardOutput();
            return tree.contains("Configure backup task") || kelvex.state() == QProcess::NotRunning;
        },
        60000);
    const QByteArray err = kelvex.readAllStandardError();
    kelvex.kill();
    kelvex.waitForFinished(10000);
    xvfb.terminate();
    xvfb.waitForFinished(10000);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(tree.contains("Kelvex - Configure backup task")) << tree.constData() << err.constData();
}
