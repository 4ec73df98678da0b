// Folder patterns end to end: patterns made in the editor's pattern list and applied to a source
// folder are saved with the task, and the real kelvex backs up exactly the folders that Python's
// fnmatch leaves over the folders find lists.
#include "taskeditor/forms/BackupForm.h"

#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/ScriptedDialogService.h"
#include "shell/tests/KelvexTestSupport.h"
#include "taskeditor/model/DirHints.h"
#include "taskeditor/model/tests/EditorTestSupport.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDirIterator>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest/QTest>

using namespace kv;

namespace {

struct PatternRun {
    const char *name;
    QStringList made;     // what the pattern list dialog answers
    QString changedFrom;  // the pattern a double click changes ...
    QString changedTo;    // ... into this one
    QStringList patterns; // the task's patterns afterwards, all applied
    bool taggedOnly;      // "Tagged only" instead of "All except tagged"
};

class DirPatternsEndToEnd : public kvtest::KelvexHome, public ::testing::WithParamInterface<PatternRun>
{
protected:
    // One file in every folder, so the folders backed up are the folders of the files copied.
    void makeSource()
    {
        for (const char *dir : {"alpha/cache/deep", "alpha/keep", "beta/Cache_Old", "beta/cached/x", "tmp_1/inner",
                                "tmp_22", "docs/tmp_3", "build/obj"})
            ASSERT_TRUE(QDir().mkpath(path("src/") + QLatin1String(dir)));
        QDirIterator it(path("src"), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        kvtest::writeFile(path("src/top.txt"), "top\n");
        while (it.hasNext()) {
            const QString dir = it.next();
            kvtest::writeFile(dir + QStringLiteral("/f.txt"), dir.toUtf8());
        }
    }

    // The files, relative to src, that a backup of src selects: every folder find lists whose
    // name (compared without case, as the folder filter does) fnmatches a pattern is tagged with
    // all below it; "All except tagged" keeps the rest, "Tagged only" the tagged folders.
    QStringList expectedByPython(const PatternRun &run)
    {
        QStringList args{"-c",
             "import fnmatch,os,subprocess,sys\n"
             "src=sys.argv[1]; only=sys.argv[2]=='1'; pats=[p.lower() for p in sys.argv[3:]]\n"
             "dirs=subprocess.run(['find',src,'-mindepth','1','-type','d'],capture_output=True,text=True,"
             "check=True).stdout.splitlines()\n"
             "hit=[d for d in dirs if any(fnmatch.fnmatch(os.path.basename(d).lower(),p) for p in pats)]\n"
             "def tagged(d): return any(d==h or d.startswith(h+'/') for h in hit)\n"
             "keep=[d for d in dirs if tagged(d)==only]\n"
             "if not only: keep.append(src)\n"
             "for d in sorted(keep):\n"
             "  print(os.path.relpath(os.path.join(d,'top.txt' if d==src else 'f.txt'),src))\n",
             path("src"), run.taggedOnly ? QStringLiteral("1") : QStringLiteral("0")};
        args += run.patterns;
        const kvtest::ToolResult r = kvtest::runTool(kvtest::python3(), args);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        QStringList files = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
        files.sort();
        return files;
    }

    QStringList backedUp()
    {
        QStringList files;
        QDirIterator it(path("dest"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(path("dest")).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    template <class T> T *child(QWidget &form, const char *name)
    {
        T *w = form.findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }

    // Makes the patterns through "Edit" and a double click, applies them all and saves the task.
    QString saveTask(const PatternRun &run)
    {
        ChangeProgramEnvironment([this](TProgramEnvironment &e) { e.TaskDir = path("tasks/"); });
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
        child<QPushButton>(form, "btFolder")->click();
        child<QComboBox>(form, "BuZiel")->setEditText(path("dest"));
        child<QRadioButton>(form, "rbOneDir")->click();
        auto *pages = child<QTabWidget>(form, "pcMain");
        pages->setCurrentWidget(child<QWidget>(form, "SubDirPage"));

        EntryAnswer made;
        made.Result = mrOk;
        made.List = run.made;
        made.Text = run.made.value(0);
        dialogs.answerEntry(made);
        dialogs.answer(mrNo); // not yet: "Apply" below applies them all
        child<QPushButton>(form, "EditDirFilterBtn")->click();
        auto *list = child<QListWidget>(form, "DirFilterList");
        const QList<QListWidgetItem *> found = list->findItems(run.changedFrom, Qt::MatchExactly);
        EXPECT_EQ(found.size(), 1);
        if (!found.isEmpty()) {
            EntryAnswer changed;
            changed.Result = mrOk;
            changed.Text = run.changedTo;
            dialogs.answerEntry(changed);
            list->scrollToItem(found[0]);
            const QPoint at = list->visualItemRect(found[0]).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        }
        EXPECT_EQ(form.Session().Task().Settings.MaskExprs, run.patterns);
        EXPECT_EQ(form.Session().EditStatus(), esChanged);
        if (run.taggedOnly)
            child<QRadioButton>(form, "rbIncludeDirs")->click();
        list->clearSelection(); // none chosen: "Apply" applies them all
        child<QPushButton>(form, "ApplyDirFilterBtn")->click();
        EXPECT_EQ(form.Session().Task().SourceDirs.at(0)->DirMask, run.patterns);
        // The source list's entry explains its folder mark in its hint.
        const TExtensionList &dir = *form.Session().Task().SourceDirs.at(0);
        const QString hint = child<QListWidget>(form, "SelectedDirBox")->item(0)->toolTip();
        EXPECT_TRUE(hint.contains(SubDirMarkHint(dir))) << qPrintable(hint);
        const QString mark = (run.taggedOnly ? QStringLiteral("[+") : QStringLiteral("[-"))
            + QString::number(dir.SubDirList.Count()) + QStringLiteral("]:");
        EXPECT_TRUE(dir.SubDirList.Count() > 0 && hint.contains(mark)) << qPrintable(hint);

        EntryAnswer file;
        file.Result = mrOk;
        file.Text = path("tasks/patterns.buj");
        dialogs.answerEntry(file);
        child<QToolButton>(form, "sbSaveTask")->click();
        EXPECT_EQ(dialogs.unansweredCount(), 0);
        EXPECT_EQ(dialogs.pendingAnswers(), 0);
        EXPECT_EQ(form.Session().EditStatus(), esSaved);
        return file.Text;
    }
};

} // namespace

TEST_P(DirPatternsEndToEnd, TheRunBacksUpWhatFnmatchSelects)
{
    const PatternRun &choice = GetParam();
    makeSource();
    const QString task = saveTask(choice);
    ASSERT_TRUE(QFileInfo::exists(task));
    // The patterns are stored with the task.
    const QByteArray sections = kvtest::iniSectionsByPython(task);
    for (const QString &pattern : choice.patterns)
        EXPECT_TRUE(sections.contains(pattern.toUtf8())) << qPrintable(pattern) << sections.constData();
    const QStringList expected = expectedByPython(choice);
    ASSERT_GE(expected.size(), 3);
    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task});
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
    EXPECT_EQ(backedUp(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DirPatternsEndToEnd,
    ::testing::Values(PatternRun{"AllExceptTagged", {"cache*", "tmp_?", "nothing*"}, "tmp_?", "tmp_*",
                                 {"cache*", "tmp_*", "nothing*"}, false},
                      PatternRun{"TaggedOnly", {"obj", "keep", "cache*"}, "cache*", "ca?he", {"obj", "keep", "ca?he"},
                                 true}),
    [](const ::testing::TestParamInfo<PatternRun> &AInfo) { return std::string(AInfo.param.name); });
