#include "taskeditor/forms/BackupForm.h"

#include "foundation/run/ScriptedDialogService.h"
#include "taskeditor/model/tests/EditorTestSupport.h"
#include "testsupport/ScreenshotSupport.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QUrl>
#include <QLineEdit>
#include <QtTest/QTest>

using namespace kv;

namespace {

class BackupFormTest : public ::testing::Test
{
protected:
    BackupFormTest() : scope(dialogs), form(host, editorDialogs, ini)
    {
        form.Runner = [this](const QString &file, bool simulate) {
            runs.append({file, simulate, QFileInfo::exists(file)});
            return brOK;
        };
    }

    template <class T> T *child(const char *name)
    {
        T *widget = form.findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(widget) << name;
        return widget;
    }
    QAction *action(const char *name) { return form.MainMenu()->findChild<QAction *>(QString::fromLatin1(name)); }
    EntryAnswer chosen(const QString &path)
    {
        EntryAnswer answer;
        answer.Result = mrOk;
        answer.Text = path;
        answer.List = {path};
        return answer;
    }
    QString lastMessage() const
    {
        for (qsizetype i = dialogs.calls().size() - 1; i >= 0; --i) {
            if (dialogs.calls()[i].kind == ScriptedDialogService::Kind::Message)
                return dialogs.calls()[i].message.Text;
        }
        return QString();
    }
    // Adds the source folder a by the folder chooser and types the destination.
    void buildTask()
    {
        dialogs.answerEntry(chosen(folders.path("src/a")));
        child<QPushButton>("btFolder")->click();
        child<QComboBox>("BuZiel")->setEditText(folders.path("backup"));
        child<QRadioButton>("rbOneDir")->click();
    }

    struct Run {
        QString file;
        bool simulate;
        bool existed;
    };
    kvtest::EditorFolders folders;
    ScriptedDialogService dialogs;
    DialogServiceScope scope;
    TStandInEditorHost host;
    kvtest::ScriptedEditorDialogs editorDialogs;
    TEditorIniState ini;
    TBackupForm form;
    QList<Run> runs;
};

} // namespace

TEST_F(BackupFormTest, BuildAndSaveByClicks)
{
    form.show();
    buildTask();
    auto *list = child<QListWidget>("SelectedDirBox");
    ASSERT_EQ(list->count(), 1);
    EXPECT_TRUE(list->item(0)->text().startsWith(folders.path("src/a")));
    EXPECT_TRUE(child<QToolButton>("sbSaveTask")->isEnabled());
    const QString file = folders.tasks() + QStringLiteral("/clicked.buj");
    dialogs.answerEntry(chosen(file));
    child<QToolButton>("sbSaveTask")->click();
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_FALSE(child<QToolButton>("sbSaveTask")->isEnabled());
    EXPECT_FALSE(action("SaveTaskItem")->isEnabled());
    EXPECT_EQ(child<QLabel>("laTaskName")->text(), QStringLiteral("Backup task: clicked"));
    EXPECT_EQ(host.ListedTasks, QStringList{file});
    TMemIniFile written(file);
    EXPECT_EQ(written.ReadInteger(QStringLiteral("Global"), QStringLiteral("DestMode"), -1), dmOneFolder);
    EXPECT_EQ(written.ReadString(QStringLiteral("Dir000"), QStringLiteral("Source"), QString()), folders.path("src/a"));
}

TEST_F(BackupFormTest, TypingTheDestinationMarksTheTaskChangedAndKeepsWhatIsTyped)
{
    form.show();
    auto *dest = child<QComboBox>("BuZiel");
    dest->lineEdit()->setFocus();
    QTest::keyClicks(dest->lineEdit(), QStringLiteral("/mnt/bu"));
    QTest::keyClick(dest->lineEdit(), Qt::Key_Left);
    QTest::keyClicks(dest->lineEdit(), QStringLiteral("XY"));
    EXPECT_EQ(dest->currentText(), QStringLiteral("/mnt/bXYu"));
    EXPECT_EQ(form.Session().Task().Settings.Destination, QStringLiteral("/mnt/bXYu"));
    EXPECT_EQ(form.Session().EditStatus(), esChanged);
    EXPECT_TRUE(child<QToolButton>("sbSaveTask")->isEnabled());
}

TEST_F(BackupFormTest, ShowingNeverEnablesSave)
{
    buildTask();
    const QString file = folders.tasks() + QStringLiteral("/shown.buj");
    form.Session().SaveNewTask(file);
    ASSERT_TRUE(form.Session().LoadTask(file));
    form.show();
    ASSERT_TRUE(kvtest::waitWithEvents([&] { return !form.Availability().Pending(); }));
    form.ShowTask();
    EXPECT_FALSE(child<QToolButton>("sbSaveTask")->isEnabled());
    EXPECT_EQ(form.Session().EditStatus(), esSaved);
}

TEST_F(BackupFormTest, ClosingAsksAndCancelKeepsTheEditorOpen)
{
    form.show();
    buildTask();
    dialogs.answer(mrCancel);
    form.close();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(lastMessage(), QStringLiteral("Save new backup task?"));
    dialogs.answer(mrNo);
    form.close();
    EXPECT_FALSE(form.isVisible());
}

TEST_F(BackupFormTest, StartAndSimulateRunTheEditorsModel)
{
    form.show();
    buildTask();
    dialogs.answer(mrNo); // "Save new backup task?": run it unsaved
    child<QPushButton>("StartBtn")->click();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_TRUE(runs[0].existed);
    EXPECT_FALSE(runs[0].simulate);
    EXPECT_EQ(QFileInfo(runs[0].file).fileName(), QStringLiteral("New backup task.buj"));
    EXPECT_FALSE(QFileInfo::exists(runs[0].file)); // written for the run only

    const QString file = folders.tasks() + QStringLiteral("/sim.buj");
    form.Session().SaveNewTask(file);
    action("itmSimBackup")->trigger();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_TRUE(runs[1].simulate);
    EXPECT_EQ(runs[1].file, file); // saved as shown: the file itself

    host.Alternating = {file};
    child<QPushButton>("StartBtn")->click();
    EXPECT_EQ(runs.size(), 2);
    EXPECT_TRUE(lastMessage().startsWith(QStringLiteral("This backup task is in use as automatic task")));
}

TEST_F(BackupFormTest, DroppedFilesAndAFolder)
{
    form.show();
    kvtest::writeFile(folders.path("src/b/one.txt"), "1");
    kvtest::writeFile(folders.path("src/b/two.txt"), "2");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(folders.path("src/b/one.txt")), QUrl::fromLocalFile(folders.path("src/a")),
                  QUrl::fromLocalFile(folders.path("src/b/two.txt"))});
    // As the window system delivers it: the drag enters, then the drop.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &drop);
    const TSourceDirs &dirs = form.Session().Task().SourceDirs;
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_EQ(child<QListWidget>("SelectedDirBox")->count(), 2);
    bool files = false;
    for (const auto &dir : dirs) {
        if (dir->SubDirMode == sdmFiles) {
            files = true;
            EXPECT_EQ(dir->FFilter.Filter(), QStringLiteral("one.txt|two.txt"));
        }
    }
    EXPECT_TRUE(files);
}

TEST_F(BackupFormTest, RecentListFromTheMenu)
{
    buildTask();
    const QString file = folders.tasks() + QStringLiteral("/recent.buj");
    form.Session().SaveNewTask(file);
    form.Session().ResetForNewTask();
    form.show();
    auto *recent = form.MainMenu()->findChild<QMenu *>(QStringLiteral("itmTasks"));
    ASSERT_TRUE(recent);
    emit recent->aboutToShow();
    ASSERT_FALSE(recent->actions().isEmpty());
    EXPECT_EQ(recent->actions().first()->text(), QStringLiteral("recent.buj"));
    recent->actions().first()->trigger();
    EXPECT_EQ(form.Session().ActTaskName, file);
    EXPECT_EQ(child<QListWidget>("SelectedDirBox")->count(), 1);
}

class BackupFormScreenshots : public kvtest::ScreenshotTest
{
};

TEST_F(BackupFormScreenshots, EveryPageLightAndDark)
{
    kvtest::EditorFolders folders;
    TStandInEditorHost host;
    kvtest::ScriptedEditorDialogs dialogs;
    TEditorIniState ini;
    for (int page = 0; page < 3; ++page) {
        shoot(QStringLiteral("BackupForm-page%1").arg(page), [&] {
            auto form = std::make_unique<TBackupForm>(host, dialogs, ini);
            form->Session().AddDirectory(folders.path("src/a"), sdmNormal);
            form->Session().Task().Settings.Destination = folders.path("backup");
            form->ShowTask();
            form->findChild<QTabWidget *>(QStringLiteral("pcMain"))->setCurrentIndex(page);
            form->resize(876, 591);
            return form;
        });
    }
}
