// The preview of a source folder lists exactly what a real run of kelvex copies from it, and the
// editor shows it in the preview form after the scan behind the status window.
#include "taskeditor/forms/BackupForm.h"

#include "foundation/files/FileTimes.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/ScriptedDialogService.h"
#include "shell/tests/KelvexTestSupport.h"
#include "taskeditor/dialogs/PreviewDlg.h"
#include "taskeditor/model/SelectionPreview.h"
#include "taskeditor/model/tests/EditorTestSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QPushButton>

using namespace kv;

namespace {

class PreviewEndToEnd : public kvtest::KelvexHome
{
protected:
    void SetUp() override
    {
        KelvexHome::SetUp();
        ChangeProgramEnvironment([this](TProgramEnvironment &e) {
            e.TaskDir = path("tasks/");
            e.IniDir = path("kv/");
        });
        kvtest::writeFile(path("src/a.txt"), "a");
        kvtest::writeFile(path("src/b.doc"), "b");
        kvtest::writeFile(path("src/pipe|name.txt"), "p");
        kvtest::writeFile(path("src/sub/c.txt"), "c");
        kvtest::writeFile(path("src/sub/deeper/e.doc"), "e");
        kvtest::writeFile(path("src/tagged/d.txt"), "d");
        QDir().mkpath(path("src/empty"));
        m_task = backupTask("pv.buj", {path("src")}, path("dest"), [this](BackupTask &t) {
            t.SourceDirs[0]->Exclude.Add(QStringLiteral("DOC"));
            t.SourceDirs[0]->SubDirList.Add(path("src/tagged"));
        });
    }
    // The files a preview lists, relative to the source folder.
    static QStringList listed(const std::vector<TPreviewLine> &ALines)
    {
        QStringList files;
        QString folder;
        for (const TPreviewLine &line : ALines) {
            if (line.Text.startsWith(u'*'))
                folder = line.Name.mid(2); // "./" and the path below the source
            else if (line.Text.startsWith(u' '))
                files << (folder.isEmpty() ? line.Name : folder + u'/' + line.Name);
        }
        files.sort();
        return files;
    }

    QString m_task;
};

} // namespace

TEST_F(PreviewEndToEnd, ThePreviewListsWhatTheRunCopies)
{
    const Run r = run(iniArgs() + QStringList{"-force", "-prompt:quiet", m_task});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err);
    QStringList copied = files(path("dest"));
    copied.sort();

    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    TStandInEditorHost host;
    kvtest::ScriptedEditorDialogs editorDialogs;
    TEditorIniState ini;
    TTaskSession session(host, editorDialogs, ini);
    ASSERT_TRUE(session.LoadTask(m_task));
    TPreviewResult result;
    ASSERT_TRUE(CollectPreview(session.Task(), 0, TPreviewAction::Selected, NowDateTime(), result));
    EXPECT_EQ(listed(result.Lines), copied);
    EXPECT_EQ(copied, (QStringList{"a.txt", "pipe|name.txt", "sub/c.txt"}));
    EXPECT_EQ(result.Count, 3);
    EXPECT_EQ(result.Title, QStringLiteral("Preview of backup selection"));

    // The excluded files are the rest of the folder.
    ASSERT_TRUE(CollectPreview(session.Task(), 0, TPreviewAction::Excluded, NowDateTime(), result));
    // The excluded files of the selected folders; the tagged folder shows as left out.
    EXPECT_EQ(listed(result.Lines), (QStringList{"b.doc", "sub/deeper/e.doc"}));
    EXPECT_TRUE(std::any_of(result.Lines.begin(), result.Lines.end(),
                            [](const TPreviewLine &l) { return l.Text == QStringLiteral("#./tagged"); }));
    EXPECT_EQ(result.Title, QStringLiteral("Preview of excluded files"));

    // All checked folders: full paths, one summary, no choice of folders.
    ASSERT_TRUE(CollectPreview(session.Task(), -1, TPreviewAction::AllToBackup, NowDateTime(), result));
    EXPECT_EQ(result.Base, QStringLiteral("All selected directories"));
    EXPECT_EQ(result.Options, poNotEmpty | poNoDirSel);
    EXPECT_EQ(result.Count, 3);
    EXPECT_TRUE(result.Lines.front().Name.startsWith(path("src")));
}

TEST_F(PreviewEndToEnd, TheEditorShowsThePreviewFormAfterTheScan)
{
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    TStandInEditorHost host;
    kvtest::ScriptedEditorDialogs editorDialogs;
    TEditorIniState ini;
    TBackupForm form(host, editorDialogs, ini);
    ASSERT_TRUE(form.Session().LoadTask(m_task));
    form.Session().Selected = 0;
    form.show();
    int rows = -1;
    QString title, hint;
    kv::test::whenShown<TShowFilePreview>([&](TShowFilePreview *d) {
        rows = d->Model->rowCount();
        title = d->windowTitle();
        hint = d->laHint->text();
        d->bbClose->click();
    });
    QAction *item = form.FolderMenu()->findChild<QAction *>(QStringLiteral("pmiPreview"));
    ASSERT_TRUE(item);
    item->trigger();
    EXPECT_EQ(title, QStringLiteral("Preview of backup selection"));
    // "Only selected": every listed folder, empty ones too, and no left-out folder.
    TPreviewResult result;
    ASSERT_TRUE(CollectPreview(form.Session().Task(), 0, TPreviewAction::Selected, NowDateTime(), result));
    EXPECT_EQ(rows, BuildPreviewIndex(result.Lines, TDirShow::OnlySelected).size());
    EXPECT_EQ(rows, 7); // ./ a.txt pipe|name.txt ./empty ./sub c.txt ./sub/deeper
    EXPECT_TRUE(hint.startsWith(QStringLiteral("3 files totaling "))) << qPrintable(hint);
    EXPECT_TRUE(form.isEnabled());
    // The geometry went to the program ini file.
    EXPECT_GT(TMemIniFile(path("kv/Kelvex.ini")).ReadInteger("Preview", "Width", 0), 0);
}
