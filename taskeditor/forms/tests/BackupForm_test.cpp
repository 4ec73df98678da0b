#include "taskeditor/forms/BackupForm.h"
#include "taskeditor/dialogs/ConfirmDeleteDlg.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "taskeditor/forms/SettingsPage.h"
#include "taskeditor/forms/FolderBrowser.h"
#include "taskeditor/forms/SubDirPage.h"
#include "taskeditor/forms/ComboDelegate.h"
#include "taskeditor/forms/TypesPage.h"
#include "taskeditor/model/ExtTypeModel.h"
#include "taskeditor/model/PickedFiles.h"

#include "backup/task/BackupTask.h"
#include "foundation/files/FileTimes.h"
#include "foundation/run/ScriptedDialogService.h"
#include "foundation/system/LatestQuery.h"
#include "shell/widgets/SystemEvents.h"
#include "shell/widgets/WindowRunDisplay.h"
#include "taskeditor/model/tests/EditorTestSupport.h"
#include "testsupport/ScreenshotSupport.h"
#include "testsupport/StallingMount.h"
#include "testsupport/TestSupport.h"
#include "ui/ZeigFortschritt.h"
#include "ui/widgets/FormUtils.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QRandomGenerator>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QListWidget>
#include <QTabWidget>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QLineEdit>
#include <QTimer>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

using namespace kv;

namespace {

// Gives each test a fresh form on a new, empty task. The form is not shown here, since some tests
// depend on what happens before or during the first show.
class BackupFormTest : public ::testing::Test
{
protected:
    BackupFormTest() : scope(dialogs), form(host, editorDialogs, ini)
    {
        // Takes the place of the function that would run the task. Whether the file exists is
        // noted during the call, because a copy written for the run is gone once Start returns.
        form.Runner = [this](const QString &task, const QString &file, bool simulate) {
            runs.append({task, file, simulate, QFileInfo::exists(file)});
            if (recordStatus) {
                // What the run records: the outcome in the task file, never in the copy.
                BackupTask run;
                // The settings come from the file that is run, but the update goes to the task.
                // When both are the same file this makes no difference, and for a copy it keeps
                // the outcome out of the copy.
                EXPECT_TRUE(run.ReadTaskFile(file, true, iaQuiet));
                run.ReadAsCopyOf(task);
                run.UpdateTaskFile(task, brOK, NowDateTime());
            }
            return brOK;
        };
    }

    // Finds a widget of the form by class and object name. A wrong name is reported with the name,
    // after which null is returned.
    template <class T> T *child(const char *name)
    {
        T *widget = form.findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(widget) << name;
        return widget;
    }
    // Menu actions are searched below the main menu and not below the form, and a miss gives null
    // without a message.
    QAction *action(const char *name) { return form.MainMenu()->findChild<QAction *>(QString::fromLatin1(name)); }
    // Fills both the text and the list with the path, so one helper serves choosers that read
    // either of them.
    EntryAnswer chosen(const QString &path)
    {
        EntryAnswer answer;
        answer.Result = mrOk;
        answer.Text = path;
        answer.List = {path};
        return answer;
    }
    // Walks the recorded calls backwards and passes over choosers, so it finds the newest message
    // even if a file was asked for afterwards. Without a message the text is empty.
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
        // The chooser's answer must be waiting when btFolder is clicked. The task built here stays
        // unsaved, so a later save asks for a file name and closing asks whether to save.
        dialogs.answerEntry(chosen(folders.path("src/a")));
        child<QPushButton>("btFolder")->click();
        child<QComboBox>("BuZiel")->setEditText(folders.path("backup"));
        child<QRadioButton>("rbOneDir")->click();
    }

    // One call of the Runner. The task names whose run it is, the file is what was read, and the
    // two differ when unsaved edits are run from a copy.
    struct Run {
        QString task;
        QString file;
        bool simulate;
        bool existed;
    };
    kvtest::EditorFolders folders;
    // Off by default, so a run leaves the task file as it is. Switched on, the Runner records an
    // outcome as a real run would.
    bool recordStatus = false;
    // The order of these members is the order of construction. The scope needs the dialogs, and
    // the form gets the host, the editor dialogs and the ini state, so the form has to come after
    // them and is destroyed before them.
    ScriptedDialogService dialogs;
    DialogServiceScope scope;
    TStandInEditorHost host;
    kvtest::ScriptedEditorDialogs editorDialogs;
    TEditorIniState ini;
    TBackupForm form;
    QList<Run> runs;
};

// Waits for ACondition while the form's events go on.
bool waitWithEvents(const std::function<bool()> &ACondition)
{
    // Returns false when the condition is still unmet after 20 seconds, scaled by scaledMs, so
    // callers wrap it in an expectation.
    return QTest::qWaitFor(ACondition, kvtest::scaledMs(20000));
}


} // namespace

// Follows a new task from the first click to the file. Save is enabled while there is something
// unsaved and goes off, on the button and in the menu, once the file is written.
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
    // The host is told of the saved task exactly once, under its full path.
    EXPECT_EQ(host.ListedTasks, QStringList{file});
    TMemIniFile written(file);
    // The file is read back with the ini class and not through the form. Clicking rbOneDir must
    // arrive as dmOneFolder, and the first source folder has the section Dir000.
    EXPECT_EQ(written.ReadInteger(QStringLiteral("Global"), QStringLiteral("DestMode"), -1), dmOneFolder);
    EXPECT_EQ(written.ReadString(QStringLiteral("Dir000"), QStringLiteral("Source"), QString()), folders.path("src/a"));
}

// The source list's menu item adds a folder as the button beside the list does.
TEST_F(BackupFormTest, TheFolderMenuAddsADirectoryAsTheButtonDoes)
{
    form.show();
    // The action is found by its object name and triggered without opening the menu, so just its
    // effect is tested.
    QAction *add = form.FolderMenu()->findChild<QAction *>(QStringLiteral("pmiAddDir"));
    ASSERT_TRUE(add);
    EXPECT_EQ(add->text(), QStringLiteral("Add directory to task ..."));
    dialogs.answerEntry(chosen(folders.path("src/a")));
    add->trigger();
    auto *list = child<QListWidget>("SelectedDirBox");
    ASSERT_EQ(list->count(), 1);
    EXPECT_TRUE(list->item(0)->text().startsWith(folders.path("src/a")));
    EXPECT_TRUE(child<QToolButton>("sbSaveTask")->isEnabled()) << "the task is changed";
}

TEST_F(BackupFormTest, TypingTheDestinationMarksTheTaskChangedAndKeepsWhatIsTyped)
{
    form.show();
    auto *dest = child<QComboBox>("BuZiel");
    dest->lineEdit()->setFocus();
    QTest::keyClicks(dest->lineEdit(), QStringLiteral("/mnt/bu"));
    // Typing in the middle shows whether the form leaves the field alone. If it wrote the text
    // back after each key and the cursor jumped to the end, X would still land before the u but Y
    // after it, giving "/mnt/bXuY".
    QTest::keyClick(dest->lineEdit(), Qt::Key_Left);
    QTest::keyClicks(dest->lineEdit(), QStringLiteral("XY"));
    EXPECT_EQ(dest->currentText(), QStringLiteral("/mnt/bXYu"));
    EXPECT_EQ(form.Session().Task().Settings.Destination, QStringLiteral("/mnt/bXYu"));
    EXPECT_EQ(form.Session().EditStatus(), esChanged);
    EXPECT_TRUE(child<QToolButton>("sbSaveTask")->isEnabled());
}

TEST_F(BackupFormTest, TheDestinationFieldDescribesTheDestinationTyped)
{
    form.show();
    auto *dest = child<QComboBox>("BuZiel");
    dest->setEditText(folders.path("backup"));
    // The description is worked out apart from the typing, so the test waits for the tooltip
    // instead of reading it at once.
    EXPECT_TRUE(waitWithEvents(
        [&] { return dest->toolTip().startsWith(QStringLiteral("Backup destination on local drive")); }))
        << dest->toolTip().toStdString();
    // A destination that starts with a label between colons names a volume. As no volume has this
    // label, the hint gives the name and says that it is not available.
    dest->setEditText(QStringLiteral(":NO-SUCH-LABEL:/bu"));
    EXPECT_TRUE(waitWithEvents([&] {
        return dest->toolTip() == QStringLiteral("Destination volume: NO-SUCH-LABEL\nBackup destination not available");
    })) << dest->toolTip().toStdString();
}

// A destination on a mount that no longer answers: the field keeps up with the keys while the
// mount is asked, and the hint shown belongs to the last text typed, also when the dead mount
// answers late.
TEST_F(BackupFormTest, TypingADestinationOnADeadMountKeepsUpAndShowsTheLastText)
{
    kvtest::StallingMount mount(folders.path("dead"), {{QStringLiteral("dest"), -1}});
    // Where the mount cannot be set up the test has nothing to show, so it is skipped with the
    // reason.
    if (!mount.mounted())
        KV_SKIP_WITHOUT_PEER(qPrintable(mount.why()));
    form.show();
    auto *dest = child<QComboBox>("BuZiel");
    const QString local = folders.path("backup");
    // Both conditions are needed: the hint must describe the local destination and must not
    // mention the dead path, so an answer to the earlier text does not pass.
    const auto isLocalHint = [&] {
        const QString hint = dest->toolTip();
        return hint.startsWith(QStringLiteral("Backup destination on local drive")) && !hint.contains(folders.path("dead"));
    };
    // This is the way out if the form does wait for the mount: after the limit the mount is
    // released and the blocked call returns. As long as released() is false, nothing so far had to
    // wait that long.
    kvtest::ReleaseWhenLate late(mount, kvtest::scaledMs(15000));
    dest->lineEdit()->setFocus();
    QTest::keyClicks(dest->lineEdit(), folders.path("dead/dest/bu"));
    // Makes sure the question really reached the mount. Without it the checks below would also
    // hold for a form that never asked.
    ASSERT_TRUE(waitWithEvents([&] { return mount.readsSeen(); })) << "the dead mount was never asked";
    EXPECT_FALSE(late.released()) << "a key waited for the dead mount";
    // The question is still open, so there is no hint yet.
    EXPECT_TRUE(dest->toolTip().isEmpty()) << dest->toolTip().toStdString();
    dest->lineEdit()->selectAll();
    QTest::keyClicks(dest->lineEdit(), local);
    ASSERT_TRUE(waitWithEvents(isLocalHint)) << dest->toolTip().toStdString();
    EXPECT_FALSE(late.released()) << "the last text waited for the dead mount";
    EXPECT_EQ(form.Session().Task().Settings.Destination, local);
    // The dead mount answers at last: the answer to the earlier text is dropped.
    mount.release();
    auto *query = form.findChild<LatestQuery *>(QStringLiteral("destQuery"));
    ASSERT_TRUE(query);
    // No query running means that the late answer has come back too. The events are then processed
    // once more, so a result still in the queue has its chance to overwrite the hint before the
    // last check.
    ASSERT_TRUE(waitWithEvents([&] { return query->running() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(isLocalHint()) << dest->toolTip().toStdString();
}

TEST_F(BackupFormTest, SetDefaultWindowSizeGivesTheDesignedSize)
{
    ini.Form.UseDefault = false;
    form.show();
    // The window is first moved away from its designed size, otherwise the action could do nothing
    // and still pass.
    form.resize(form.DesignSize + QSize(200, 120));
    ASSERT_NE(form.size(), form.DesignSize);
    action("DefaultsizeItem")->trigger();
    EXPECT_EQ(form.size(), form.DesignSize);
    EXPECT_FALSE(form.isMaximized());
    EXPECT_EQ(ini.Form.w, form.DesignSize.width()) << "the designed size is what the next start restores";
}

TEST_F(BackupFormTest, ShowingNeverEnablesSave)
{
    buildTask();
    const QString file = folders.tasks() + QStringLiteral("/shown.buj");
    // Saving through the session needs no chooser answer. Loading the file afterwards gives a task
    // that is saved and unchanged before the window opens.
    form.Session().SaveNewTask(file);
    ASSERT_TRUE(form.Session().LoadTask(file));
    form.show();
    // The availability check runs on after show() and its results reach the window late, so Save
    // is judged once the check is through and the widgets have been filled a second time.
    ASSERT_TRUE(kvtest::waitWithEvents([&] { return !form.Availability().Pending(); }));
    form.ShowTask();
    EXPECT_FALSE(child<QToolButton>("sbSaveTask")->isEnabled());
    EXPECT_EQ(form.Session().EditStatus(), esSaved);
}

// The task is new and unsaved, so closing asks. Each close uses up one answer: Cancel leaves the
// window open, No closes it without writing a file.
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
    // The file was there when the Runner was called and is gone now, so it was written for this
    // run and removed after it.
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
    EXPECT_EQ(runs[1].task, file);

    // Unsaved edits of a saved task run from a copy, but the run is the task's: its name and
    // its status, which the editor then shows and saves on.
    const QByteArray saved = kvtest::readFile(file);
    // The counter before the run is the base for the checks below. If it is 0, the run writes 1 to
    // the task file, the editor takes over the 1, and the later save must not turn it back into 0.
    const int count = form.Session().Task().Settings.BackupCount;
    child<QComboBox>("BuZiel")->setEditText(folders.path("backup2"));
    ASSERT_EQ(form.Session().EditStatus(), esChanged);
    // From here on the Runner writes an outcome, which the editor has to merge into its unsaved
    // edits.
    recordStatus = true;
    child<QPushButton>("StartBtn")->click();
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs[2].task, file);
    EXPECT_NE(runs[2].file, file);
    EXPECT_TRUE(runs[2].existed);
    EXPECT_FALSE(QFileInfo::exists(runs[2].file));
    EXPECT_NE(kvtest::readFile(file), saved) << "the run's status is recorded in the task file";
    EXPECT_EQ(form.Session().Task().Settings.BackupCount, count + 1);
    EXPECT_GT(form.Session().Task().Settings.LastBackupTime, 0);
    EXPECT_EQ(form.Session().EditStatus(), esChanged) << "the edits stay unsaved";
    ASSERT_TRUE(form.Session().SaveTask());
    BackupTask stored;
    ASSERT_TRUE(stored.ReadTaskFile(file, true, iaQuiet));
    EXPECT_EQ(stored.Settings.BackupCount, count + 1) << "saving keeps the counter the run advanced";
    recordStatus = false;

    // The host now reports the task as one in automatic use. Start is refused with a message, and
    // the number of runs stays at 3.
    host.Alternating = {file};
    child<QPushButton>("StartBtn")->click();
    EXPECT_EQ(runs.size(), 3);
    EXPECT_TRUE(lastMessage().startsWith(QStringLiteral("This backup task is in use as automatic task")));
}

// A destination typed without its full path would land below whatever folder the run starts in:
// Save and Start refuse it with the message, nothing is written and nothing runs.
TEST_F(BackupFormTest, SaveAndStartRefuseADestinationThatIsNotAFullPath)
{
    form.show();
    buildTask();
    const QString file = folders.tasks() + QStringLiteral("/relative.buj");
    // Two buttons and two spellings, one of them with a slash inside, make four cases. The trace
    // names the case that failed.
    for (const char *button : {"sbSaveTask", "StartBtn"}) {
        for (const char *dest : {"reldir", "relative/dir"}) {
            SCOPED_TRACE(std::string(button) + " " + dest);
            child<QComboBox>("BuZiel")->setEditText(QString::fromUtf8(dest));
            // Save is a tool button and Start a push button, and child() finds a widget only under
            // its own class.
            if (std::string_view(button) == "sbSaveTask")
                child<QToolButton>(button)->click();
            else
                child<QPushButton>(button)->click();
            EXPECT_EQ(lastMessage(), QStringLiteral("The destination directory \"%1\" is not a full path!\r\n"
                                                    "Please give the whole path, beginning with \"/\".")
                                         .arg(QLatin1String(dest)));
            EXPECT_FALSE(QFileInfo::exists(file));
            EXPECT_TRUE(runs.isEmpty());
            // A refused action must not look like a successful save, so the edits still count as
            // unsaved.
            EXPECT_EQ(form.Session().EditStatus(), esChanged);
        }
    }
}

// The editor's Start shows its run through the program's display, so the run's tray icon is the
// program's one: a display of its own put up a second icon beside it.
TEST_F(BackupFormTest, TheEditorsRunShowsThroughTheProgramsDisplay)
{
    // This test performs real runs inside the test process, so log and temporary files are
    // directed into the test's folders before the task is written.
    ChangeProgramEnvironment([this](TProgramEnvironment &e) {
        e.DefaultLogName = folders.path("logs/Kelvex.log");
        e.TempDir = folders.path("tmp/");
        e.ProgramSettings.Directories.LogDir = folders.path("logs");
    });
    QDir().mkpath(folders.path("logs"));
    QDir().mkpath(folders.path("tmp"));
    kvtest::writeFile(folders.path("src/a/file.txt"), "alpha");
    BackupTask task;
    task.SetTaskDefaults();
    task.Settings.Destination = folders.path("backup");
    task.Settings.DestMode = dmOneFolder;
    auto dir = std::make_unique<TExtensionList>(task.DefaultTimePeriod(), sdmNormal);
    dir->VPath = dir->SPath = folders.path("src/a");
    task.SourceDirs.push_back(std::move(dir));
    const QString file = folders.tasks() + QStringLiteral("/run.buj");
    ASSERT_TRUE(task.WriteTaskFile(file));
    // Stands for the display the program keeps for its runs. It has no tray icon until a run is
    // shown through it, which makes the icon the evidence looked for below.
    TWindowRunDisplay program{TRunDisplayOptions()};
    ASSERT_EQ(program.Tray(), nullptr);
    // The end display waits for "Done" (or "Log").
    const char *endButton = "Button";
    // RunTaskWithProgressWindow does not return before its end display is closed, so a timer has
    // to press the button from within. It looks every 20 ms and clicks only what is visible, so
    // ticks during the run do nothing.
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, [&endButton] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<TZeigFortschritt *>(w); window && window->isVisible())
                if (auto *button = window->findChild<QAbstractButton *>(endButton); button && button->isVisible())
                    button->click();
    });
    done.start(20);
    (void)RunTaskWithProgressWindow(file, file, false);
    EXPECT_EQ(kvtest::readFile(folders.path("backup/file.txt")), "alpha");
    EXPECT_NE(program.Tray(), nullptr) << "the run had a display, and an icon, of its own";

    // Unsaved edits run from a copy; "Log" at the end shows the run's log, which names the task.
    const QString copy = folders.path("tmp/run.buj");
    ASSERT_TRUE(QFile::copy(file, copy));
    // The timer's lambda holds a reference to this variable, so from now on it presses the log
    // button.
    endButton = "ViewLog";
    (void)RunTaskWithProgressWindow(file, copy, false);
    done.stop();
    // Looked up afresh on each call, because the viewer may appear some time after the run has
    // returned. The title is matched in part.
    const auto viewer = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle().contains(QStringLiteral("Show log file")))
                return w;
        return static_cast<QWidget *>(nullptr);
    };
    QWidget *shown = nullptr;
    EXPECT_TRUE(kvtest::waitUntil([&] { return (shown = viewer()) != nullptr; }, 10000)) << "Log showed no viewer";
    const QString log = QString::fromUtf8(kvtest::readFile(folders.path("logs/Kelvex.log")));
    // The task and its copy are both called run.buj, so this line alone cannot tell them apart.
    // The check for the full path of the copy does.
    EXPECT_TRUE(log.contains(QStringLiteral("Backup task: run.buj"))) << log.toStdString();
    EXPECT_FALSE(log.contains(copy)) << log.toStdString();
    BackupTask stored;
    ASSERT_TRUE(stored.ReadTaskFile(file, true, iaQuiet));
    // Each of the two runs raises the counter by one, and the run from the copy must count for the
    // task as well.
    EXPECT_EQ(stored.Settings.BackupCount, task.Settings.BackupCount + 2) << "both runs are the task's";
    if (shown)
        shown->close();
}

// Two files of one folder and another folder are dropped together. The files are gathered into a
// single entry for src/b although the folder lies between them in the list, so two entries come
// out and not three.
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
    // The events are sent to the form directly, the entering first, because its acceptance is what
    // would allow a drop in a real drag.
    QCoreApplication::sendEvent(&form, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &drop);
    const TSourceDirs &dirs = form.Session().Task().SourceDirs;
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_EQ(child<QListWidget>("SelectedDirBox")->count(), 2);
    // The order of the two entries is not assumed. The loop finds the one with picked files by its
    // mode, and the flag makes sure that there was one.
    bool files = false;
    for (const auto &dir : dirs) {
        if (dir->SubDirMode == sdmFiles) {
            files = true;
            EXPECT_EQ(PickedFiles(dir->FFilter), (QStringList{"one.txt", "two.txt"}));
        }
    }
    EXPECT_TRUE(files);
}

TEST_F(BackupFormTest, RecentListFromTheMenu)
{
    buildTask();
    const QString file = folders.tasks() + QStringLiteral("/recent.buj");
    form.Session().SaveNewTask(file);
    // The session is emptied first, so a task shown afterwards can only come from the menu.
    form.Session().ResetForNewTask();
    form.show();
    auto *recent = form.MainMenu()->findChild<QMenu *>(QStringLiteral("itmTasks"));
    ASSERT_TRUE(recent);
    // The list is filled when the menu is about to open. The signal is sent by hand, as the menu
    // is not opened here.
    emit recent->aboutToShow();
    ASSERT_FALSE(recent->actions().isEmpty());
    EXPECT_EQ(recent->actions().first()->text(), QStringLiteral("recent.buj"));
    recent->actions().first()->trigger();
    EXPECT_EQ(form.Session().ActTaskName, file);
    EXPECT_EQ(child<QListWidget>("SelectedDirBox")->count(), 1);
}

// Walks through the actions for missing folders one after another on the same task, so each step
// starts from the paths and flags the step before has left.
TEST_F(BackupFormTest, FoldersNoLongerAvailableAreReplacedRemovedOrDisabledFromTheMenu)
{
    QDir().mkpath(folders.path("src/c"));
    TTaskSession &session = form.Session();
    form.show();
    ASSERT_GE(session.AddDirectory(folders.path("src/a"), sdmNormal), 0);
    ASSERT_GE(session.AddDirectory(folders.path("src/b"), sdmNormal), 0);
    TSourceDirs &dirs = session.Task().SourceDirs;
    // The flags are set by hand below. A check still under way could overwrite them, so the test
    // waits until none is pending.
    ASSERT_TRUE(kvtest::waitWithEvents([&] { return !form.Availability().Pending(); }));
    QAction *replace = form.FolderMenu()->findChild<QAction *>(QStringLiteral("pmiReplace"));
    QAction *replDir = form.FolderMenu()->findChild<QAction *>(QStringLiteral("pmiReplDir"));
    EXPECT_FALSE(replDir->isEnabled());

    // One folder gone: replaced by the folder the user gives, with its title.
    const QString gone = dirs[1]->SPath;
    // Changing the flag in the model does not touch the window. ShowTask() then greys the list
    // entry and enables the menu action.
    dirs[1]->IsAvailable = false;
    form.ShowTask();
    EXPECT_TRUE(replDir->isEnabled());
    EXPECT_FALSE(child<QListWidget>("SelectedDirBox")->item(1)->flags() & Qt::ItemIsEnabled);
    // Adding the folders had already changed the task. Setting it to saved makes sure that the
    // later esChanged comes from the replacement.
    session.SetEditStatus(esSaved);
    editorDialogs.DirPaths.enqueue(folders.path("src/c"));
    replDir->trigger();
    EXPECT_EQ(editorDialogs.DirCaptions.value(0), QStringLiteral("Replacement for ") + gone);
    EXPECT_EQ(dirs[1]->SPath, folders.path("src/c"));
    EXPECT_TRUE(dirs[1]->IsAvailable);
    EXPECT_TRUE(child<QListWidget>("SelectedDirBox")->item(1)->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(session.EditStatus(), esChanged);

    // A replacement that cannot be scanned keeps the old paths and says so.
    session.Selected = 1;
    editorDialogs.DirPaths.enqueue(folders.path("src/missing"));
    // pmiReplace works on the selected entry even if that is available, while pmiReplDir above
    // goes for the missing ones.
    replace->trigger();
    EXPECT_EQ(editorDialogs.DirCaptions.value(1), QStringLiteral("Replacement for ") + folders.path("src/c"));
    EXPECT_EQ(dirs[1]->SPath, folders.path("src/c"));
    EXPECT_EQ(lastMessage(), QStringLiteral("Directory \"%1\" not found!").arg(folders.path("src/missing")));

    // Several gone: only the ticked one is asked for; then the rest is disabled, then removed.
    dirs[0]->IsAvailable = false;
    dirs[1]->IsAvailable = false;
    form.ShowTask();
    // The tick counts within the list of missing folders shown, where 0 is src/a and 1 is src/c.
    // So one folder is asked for, and src/c becomes src/b while src/a stays missing.
    editorDialogs.Ticks.enqueue(QList<int>{1});
    editorDialogs.DirPaths.enqueue(folders.path("src/b"));
    replDir->trigger();
    EXPECT_EQ(editorDialogs.ShownItems, (QStringList{folders.path("src/a"), folders.path("src/c")}));
    // Two captions came from the steps before, so three in all means that the entry without a tick
    // was not asked for.
    EXPECT_EQ(editorDialogs.DirCaptions.size(), 3);
    EXPECT_EQ(dirs[1]->SPath, folders.path("src/b"));
    EXPECT_FALSE(dirs[0]->IsAvailable);
    // Disabling takes the missing entry out of the selection but keeps it in the task. The
    // available one is left alone.
    form.FolderMenu()->findChild<QAction *>(QStringLiteral("pmiDisable"))->trigger();
    EXPECT_FALSE(dirs[0]->Selected);
    EXPECT_TRUE(dirs[1]->Selected);
    form.FolderMenu()->findChild<QAction *>(QStringLiteral("pmiRemove"))->trigger();
    // Removing deletes the missing entry, and the remaining one moves up from index 1 to 0. With
    // nothing missing any more the replace action goes off again.
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0]->SPath, folders.path("src/b"));
    EXPECT_EQ(child<QListWidget>("SelectedDirBox")->count(), 1);
    EXPECT_FALSE(replDir->isEnabled());
}

TEST_F(BackupFormTest, OptionsMarkTheTaskChangedOnlyWhileShown)
{
    // Filling the boxes (as loading a task does) changes neither the task nor its state.
    auto *deleteBox = child<QCheckBox>("cbSourceDelete");
    // The form is not shown yet, so these changes stand for the filling of the boxes and must not
    // reach the settings.
    deleteBox->setChecked(true);
    deleteBox->setChecked(false);
    EXPECT_FALSE(form.Session().Task().Settings.DeleteFile);
    EXPECT_EQ(form.Session().EditStatus(), esNew);
    // A user's click on its page does both.
    form.show();
    // Changes count only for boxes the user can see, so the page is brought to the front and the
    // visibility asserted before the click.
    child<QTabWidget>("pcMain")->setCurrentWidget(form.findChild<TSettingsPage *>());
    ASSERT_TRUE(deleteBox->isVisible());
    ASSERT_TRUE(deleteBox->isEnabled());
    // Deleting source files is confirmed first, in its own dialog.
    kv::test::whenShown<TConfirmDeleteDialog>([](TConfirmDeleteDialog *d) { d->YesBtn->click(); });
    deleteBox->click();
    EXPECT_TRUE(form.Session().Task().Settings.DeleteFile);
    EXPECT_EQ(form.Session().EditStatus(), esChanged);
}

TEST_F(BackupFormTest, AClickShowsTheFolderAfterwardsAndAGoneFolderKeepsThePreviousOne)
{
    // Selecting an entry does two things at different times: the selection moves at once, and the
    // folder is read again later from the event loop. The test keeps the two apart by deciding
    // when events are handled.
    TTaskSession &session = form.Session();
    form.show();
    ASSERT_EQ(session.AddDirectory(folders.path("src/a"), sdmNormal), 0);
    ASSERT_EQ(session.AddDirectory(folders.path("src/b"), sdmNormal), 1);
    ASSERT_TRUE(kvtest::waitWithEvents([&] { return !form.Availability().Pending(); }));
    const TSourceDirs &dirs = session.Task().SourceDirs;
    auto *list = child<QListWidget>("SelectedDirBox");
    // Clicks the middle of an entry on the viewport, which is the widget that gets the mouse
    // events of a list.
    const auto click = [&](int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    };
    kvtest::writeFile(folders.path("src/a/new.txt"), "new");
    // The new file is already on disk but not yet counted, so the count taken here is the old one.
    // It rises by one only through the rescan.
    const int before = dirs[0]->ICount;
    list->setCurrentRow(0); // as the keyboard does; no event is handled in between
    EXPECT_EQ(session.LastIndex, 0);
    EXPECT_EQ(dirs[0]->ICount, before) << "the rescan follows the click";
    ASSERT_TRUE(kvtest::waitWithEvents([&] { return dirs[0]->ICount == before + 1; }));
    EXPECT_EQ(session.EditStatus(), esChanged) << "as the folders were added";

    // The folder already shown is not scanned again, clicked or not.
    kvtest::writeFile(folders.path("src/a/more.txt"), "more");
    click(0);
    QCoreApplication::processEvents();
    // more.txt would raise the count to before + 2 if the folder were read again. It stays at
    // before + 1.
    EXPECT_EQ(dirs[0]->ICount, before + 1);

    // A folder gone since the last check turns grey; the previous one stays selected.
    ASSERT_TRUE(QDir().rename(folders.path("src/b"), folders.path("src/b-gone")));
    click(1);
    EXPECT_FALSE(dirs[1]->IsAvailable);
    EXPECT_FALSE(list->item(1)->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(session.LastIndex, 0);
}

TEST_F(BackupFormTest, TheSelectedFolderIsDrawnLightBlue)
{
    form.show();
    ASSERT_EQ(form.Session().AddDirectory(folders.path("src/a"), sdmNormal), 0);
    auto *list = child<QListWidget>("SelectedDirBox");
    list->setCurrentRow(0);
    const QRect rect = list->visualItemRect(list->item(0));
    const QImage image = list->viewport()->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    // The point probed lies 4 pixels from the right end at half height, clear of the text at the
    // left. It is kept inside the viewport, as an entry can be wider than the visible part.
    const int right = std::min(rect.right(), list->viewport()->width() - 1);
    // The grabbed image is measured in device pixels, so the coordinates are scaled. With a ratio
    // of 2 and a right edge of 199 the column is (199 - 4) * 2 = 390.
    const QColor back = image.pixelColor(int((right - 4) * ratio), int(rect.center().y() * ratio));
    EXPECT_EQ(back, QColor(166, 202, 240)) << back.name().toStdString();
}

TEST_F(BackupFormTest, TheStoredWindowPlaceIsAppliedWhenTheEditorOpens)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    ini.Form.UseDefault = false;
    // Both stored pairs get the same place, so the result does not depend on which of them is used
    // for the present screens.
    ini.Form.xprim = ini.Form.xmult = area.left() + 61;
    ini.Form.yprim = ini.Form.ymult = area.top() + 43;
    ini.Form.w = form.width();
    ini.Form.h = form.height();
    // Storing the resolution of this screen keeps a conversion between resolutions out of the
    // test.
    ini.Form.dpi = qRound(screen->logicalDotsPerInch());
    TFormPos expected;
    expected.w = ini.Form.w;
    expected.h = ini.Form.h;
    // The expected place is computed with the form's own rule, since a large window may have to be
    // shifted to fit the screen and need not end up at the stored point.
    const QPoint place = PlaceFormPos(expected, QPoint(ini.Form.xprim, ini.Form.yprim), area, true, {}).TopLeft;
    form.show();
    EXPECT_EQ(form.pos(), place);
    EXPECT_FALSE(ini.Form.UseDefault);
    form.hide();

    ini.Form.UseDefault = false;
    // A stored ws of 2 opens the window maximized.
    ini.Form.ws = 2;
    form.show();
    EXPECT_TRUE(form.isMaximized());
}

TEST_F(BackupFormTest, TheFtpDestinationIsEditedInTheForm)
{
    form.show();
    TBackupTaskSettings &s = form.Session().Task().Settings;
    // The scripted FTP dialog first acts as cancelled. The radio button has changed by then, so
    // the form must set it back and leave the task untouched.
    editorDialogs.FtpResult = false;
    child<QRadioButton>("rbFtp")->click();
    EXPECT_EQ(editorDialogs.FtpEdits, 1);
    EXPECT_TRUE(child<QRadioButton>("rbWin")->isChecked()) << "cancelled: the destination stays local";
    EXPECT_FALSE(s.BuFtp);
    EXPECT_EQ(form.Session().EditStatus(), esNew);

    // Accepted this time: the host from the dialog goes into the settings, and the FTP field takes
    // the place of the folder box.
    editorDialogs.FtpResult = true;
    child<QRadioButton>("rbFtp")->click();
    EXPECT_TRUE(s.BuFtp);
    EXPECT_EQ(s.FtpPar.Host, QStringLiteral("ftp.example.org"));
    EXPECT_TRUE(child<QLineEdit>("edtFtp")->isVisible());
    EXPECT_TRUE(child<QLineEdit>("edtFtp")->text().contains(QStringLiteral("ftp.example.org")));
    EXPECT_FALSE(child<QComboBox>("BuZiel")->isVisible());
    EXPECT_EQ(form.Session().EditStatus(), esChanged);

    child<QRadioButton>("rbWin")->click();
    EXPECT_FALSE(s.BuFtp);
    EXPECT_TRUE(child<QComboBox>("BuZiel")->isVisible());
}

TEST_F(BackupFormTest, AChangedMountTableChecksTheFoldersAgain)
{
    form.show();
    ASSERT_EQ(form.Session().AddDirectory(folders.path("src/a"), sdmNormal), 0);
    ASSERT_TRUE(kvtest::waitWithEvents([&] { return !form.Availability().Pending(); }));
    auto *list = child<QListWidget>("SelectedDirBox");
    // The entry must be enabled to begin with, otherwise its turning grey later would prove
    // nothing.
    ASSERT_TRUE(list->item(0)->flags() & Qt::ItemIsEnabled);
    // The disk went away: the probe stands in for it, the signal for the kernel's mark.
    form.Availability().Probe = [](const QString &) { return false; };
    auto *events = form.findChild<TSystemEvents *>();
    ASSERT_TRUE(events);
    // The signal alone must start the check. Nothing else in the test asks for one after the probe
    // was exchanged.
    emit events->MountsChanged();
    ASSERT_TRUE(kvtest::waitWithEvents([&] { return !(list->item(0)->flags() & Qt::ItemIsEnabled); }));
    EXPECT_TRUE(list->item(0)->text().endsWith(QStringLiteral("(not available)")));
}

TEST_F(BackupFormTest, AFileOfRandomBytesGivesItsMessageAndTheTaskShownStays)
{
    form.show();
    buildTask();
    const QString task = folders.tasks() + QStringLiteral("/kept.buj");
    form.Session().SaveNewTask(task);
    // Zero bytes are only the start value, the loop below overwrites them. The fixed seed gives
    // the same noise in every run, so a failure can be repeated.
    QByteArray bytes(4096, '\0');
    QRandomGenerator random(54);
    for (char &c : bytes)
        c = char(random.bounded(256));
    const QString bad = folders.tasks() + QStringLiteral("/noise.buj");
    kvtest::writeFile(bad, bytes);
    dialogs.answerEntry(chosen(bad));
    child<QToolButton>("LoadTaskBtn")->click();
    EXPECT_TRUE(lastMessage().startsWith(QStringLiteral("The file is no task file"))) << lastMessage().toStdString();
    EXPECT_TRUE(lastMessage().contains(bad));
    // A failed load must leave everything as it was: the task's name, its caption, its folder and
    // its saved state.
    EXPECT_EQ(form.Session().ActTaskName, task);
    EXPECT_EQ(child<QLabel>("laTaskName")->text(), QStringLiteral("Backup task: kept"));
    EXPECT_EQ(child<QListWidget>("SelectedDirBox")->count(), 1);
    EXPECT_EQ(form.Session().EditStatus(), esSaved);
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
    for (int page = 0; page < 6; ++page) {
        // The function passed to shoot() builds a new form whenever it is called, so no picture
        // shows leftovers of another. Host, dialogs and ini state live outside it and outlast the
        // forms.
        shoot(QStringLiteral("BackupForm-page%1").arg(page), [&] {
            auto form = std::make_unique<TBackupForm>(host, dialogs, ini);
            form->Session().AddDirectory(folders.path("src/a"), sdmNormal);
            form->Session().Task().Settings.Destination = folders.path("backup");
            // The session was changed directly, so the widgets have to be filled from it before
            // the picture is taken.
            form->ShowTask();
            form->findChild<QTabWidget *>(QStringLiteral("pcMain"))->setCurrentIndex(page);
            form->resize(876, 591);
            return form;
        });
    }
}

TEST_F(BackupFormTest, TheFilesAndTypesTabsShowTheSelectedFolderWithoutMarkingTheTaskChanged)
{
    form.show();
    buildTask();
    const QString file = folders.tasks() + QStringLiteral("/tabs.buj");
    dialogs.answerEntry(chosen(file));
    // Saving first gives a state in which Save is off, so that filling the pages would be noticed
    // if it counted as a change.
    child<QToolButton>("sbSaveTask")->click();
    ASSERT_FALSE(child<QToolButton>("sbSaveTask")->isEnabled());
    auto *tabs = child<QTabWidget>("pcMain");
    // The files page comes up twice, because returning to a page fills its boxes again and must be
    // as harmless as the first time.
    for (const char *page : {"tsFiles", "tsTypes", "tsFiles"}) {
        tabs->setCurrentWidget(child<QWidget>(page));
        EXPECT_TRUE(child<QWidget>(page)->isEnabled()) << page;
        EXPECT_FALSE(child<QToolButton>("sbSaveTask")->isEnabled()) << page;
    }
    child<QCheckBox>("cbHidExclude")->click();
    EXPECT_EQ(form.Session().Task().SourceDirs[0]->Attributes.Hidden, amExclude);
    EXPECT_TRUE(child<QToolButton>("sbSaveTask")->isEnabled());
    EXPECT_TRUE(child<QCheckBox>("cbHidExclude")->isChecked());
    child<QToolButton>("sbSaveTask")->click();
    TMemIniFile written(file);
    // The attributes are packed into one number in the file, so it is unpacked before the hidden
    // state is compared.
    EXPECT_EQ(UnpackAttributes(written.ReadInteger(QStringLiteral("Dir000"), QStringLiteral("Attributes"), 0)).Hidden,
              amExclude);
}

// Drags between the folder browser and the source list, as the list and the browser receive them.
class BackupFormDragTest : public BackupFormTest
{
protected:
    // Sends a drag of AData over AWidget and drops it; whether the drag was accepted.
    bool dragAndDrop(QWidget *AWidget, const QByteArray &AFormat, const QByteArray &AData)
    {
        QMimeData data;
        data.setData(QString::fromLatin1(AFormat), AData);
        const QPoint at = AWidget->rect().center();
        // No real drag takes place; both events are sent straight to the widget and share the same
        // data, which has to live until the drop is handled.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(AWidget, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(AWidget, &drop);
        // Reports whether the entering drag was accepted. The drop is sent in either case, so a
        // widget that takes data it had refused is noticed by the callers' count of entries.
        return enter.isAccepted();
    }
    // Item views receive drag events on their viewport, so the events are sent there.
    QWidget *listViewport() { return child<QListWidget>("SelectedDirBox")->viewport(); }
    QTreeWidget *browserTree() { return child<QTreeWidget>("ShellTreeView"); }
};

TEST_F(BackupFormDragTest, ABrowserFolderDroppedOnTheListIsAddedAndRefusedWhileAddIsDisabled)
{
    form.show();
    auto *browser = form.findChild<TFolderBrowser *>();
    ASSERT_TRUE(browser);
    // A top item without a folder: "Add to task" is off and the drop is refused.
    browserTree()->setCurrentItem(browserTree()->topLevelItem(0));
    EXPECT_FALSE(child<QPushButton>("AddBtn")->isEnabled());
    EXPECT_FALSE(dragAndDrop(listViewport(), FolderDragMime, folders.path("src/a").toUtf8()));
    EXPECT_EQ(child<QListWidget>("SelectedDirBox")->count(), 0);
    // Choosing a real folder turns AddBtn on, and with it the list accepts the same kind of drag
    // it has just refused.
    ASSERT_TRUE(browser->ShowFolder(folders.path("src/a")));
    EXPECT_TRUE(child<QPushButton>("AddBtn")->isEnabled());
    EXPECT_EQ(child<QLineEdit>("edFolder")->text(), folders.path("src/a"));
    // The data of the drag is the selected paths in UTF-8, one to a line.
    EXPECT_TRUE(dragAndDrop(listViewport(), FolderDragMime, browser->SelectedFolders().join(u'\n').toUtf8()));
    ASSERT_EQ(child<QListWidget>("SelectedDirBox")->count(), 1);
    EXPECT_EQ(form.Session().Task().SourceDirs[0]->SPath, folders.path("src/a"));
    // Some other drag of ours, or an entry of the list itself, is not taken by the list.
    EXPECT_FALSE(dragAndDrop(listViewport(), SourceEntryDragMime, "0"));
    EXPECT_EQ(child<QListWidget>("SelectedDirBox")->count(), 1);
}

TEST_F(BackupFormDragTest, AListEntryDroppedOnTheBrowserIsRemoved)
{
    form.show();
    buildTask();
    ASSERT_EQ(child<QListWidget>("SelectedDirBox")->count(), 1);
    // Folders of the browser are not taken by the browser itself.
    EXPECT_FALSE(dragAndDrop(browserTree()->viewport(), FolderDragMime, folders.path("src").toUtf8()));
    // Removing an entry asks first, so the answer has to be there before the drop.
    dialogs.answer(mrYes);
    // The data is the number of the entry in the list, here the first one.
    EXPECT_TRUE(dragAndDrop(browserTree()->viewport(), SourceEntryDragMime, "0"));
    EXPECT_EQ(child<QListWidget>("SelectedDirBox")->count(), 0);
    EXPECT_TRUE(form.Session().Task().SourceDirs.empty());
}

TEST_F(BackupFormDragTest, TheListHintIsTheCountsOrTheWholeTextOfAShortenedEntry)
{
    form.show();
    buildTask();
    // Wide enough for the whole entry: the counts in one line.
    child<QListWidget>("SelectedDirBox")->setFixedWidth(1500);
    // The new width takes effect while events are handled. ShowTask() then decides anew, from that
    // width, whether the entry is cut short.
    QCoreApplication::processEvents();
    form.ShowTask();
    QListWidgetItem *item = child<QListWidget>("SelectedDirBox")->item(0);
    EXPECT_FALSE(item->toolTip().contains(u'\n'));
    EXPECT_FALSE(item->toolTip().contains(folders.path("src/a")));
    // Narrowed until the entry is cut short: the path and the counts in two lines.
    child<QListWidget>("SelectedDirBox")->setFixedWidth(40);
    QCoreApplication::processEvents();
    form.ShowTask();
    // The entry is fetched again, because the pointer from before ShowTask() may belong to an item
    // that has been replaced.
    item = child<QListWidget>("SelectedDirBox")->item(0);
    EXPECT_TRUE(item->toolTip().startsWith(folders.path("src/a"))) << item->toolTip().toStdString();
    EXPECT_TRUE(item->toolTip().contains(u'\n'));
}

TEST_F(BackupFormTest, ATypeMovedOnTheTypesTabStaysMovedWhenTheFolderIsCountedAgain)
{
    kvtest::writeFile(folders.path("src/a/one.doc"), "1");
    kvtest::writeFile(folders.path("src/a/two.doc"), "22");
    kvtest::writeFile(folders.path("src/a/big.tmp"), QByteArray(3000, 't'));
    form.show();
    buildTask();
    auto *tabs = child<QTabWidget>("pcMain");
    tabs->setCurrentWidget(child<QWidget>("tsTypes"));
    auto *page = form.findChild<TTypesPage *>();
    ASSERT_TRUE(page);
    TExtensionList &dir = *form.Session().Task().SourceDirs[0];
    // For this kind of list the excluded types are named and the others are backed up, so a count
    // with nothing excluded must show both types on the include side.
    ASSERT_EQ(page->ExcludeModel().rowCount(), 0);
    // Counted: every type is backed up ("all except" an empty list).
    ASSERT_EQ(page->IncludeModel().rowCount(), 2) << dir.Include.CommaText().toStdString();
    // The position in the type list and the row on screen are two different things, so the index
    // is first looked up by name and then turned into a row. The names are kept in upper case
    // without a dot.
    const int tmp = page->IncludeModel().RowOf(dir.Include.IndexOf(QStringLiteral("TMP")));
    ASSERT_GE(tmp, 0);
    page->IncludeView()->selectionModel()->select(page->IncludeModel().index(tmp, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    child<QToolButton>("AusBtn")->click();
    EXPECT_EQ(dir.Exclude.Names(), QStringList{"TMP"});
    // The two documents of 1 and 2 bytes remain, 3 bytes together, while the 3000-byte file moves
    // over to the excluded count.
    EXPECT_EQ(dir.ICount, 2);
    EXPECT_EQ(dir.IBytes, 3);
    EXPECT_EQ(dir.ECount, 1);
    EXPECT_EQ(page->ExcludeModel().rowCount(), 1);
    EXPECT_TRUE(child<QToolButton>("sbSaveTask")->isEnabled());
}

// Tags changed on the subfolder tab: the types tab, when shown, counts what a run takes.
TEST_F(BackupFormTest, TheTypesTabCountsAgainAfterTheSubfolderTagsChanged)
{
    kvtest::writeFile(folders.path("src/a/one.doc"), "1");
    kvtest::writeFile(folders.path("src/a/x/two.doc"), "22");
    kvtest::writeFile(folders.path("src/a/x/three.doc"), "333");
    kvtest::writeFile(folders.path("src/a/y/big.tmp"), QByteArray(3000, 't'));
    form.show();
    buildTask();
    auto *tabs = child<QTabWidget>("pcMain");
    tabs->setCurrentWidget(child<QWidget>("tsTypes"));
    TExtensionList &dir = *form.Session().Task().SourceDirs[0];
    // Gives the number of DOC files counted, or -1 if the type is not listed or has no data, so
    // that a missing entry cannot be taken for a count of 0.
    const auto docs = [&dir] {
        const int at = dir.Include.IndexOf(QStringLiteral("DOC"));
        return at < 0 || !dir.Include.Data(at) ? -1 : dir.Include.Data(at)->FileCount;
    };
    // The base for the comparison: three documents and one tmp file.
    ASSERT_EQ(docs(), 3);
    ASSERT_EQ(dir.ICount, 4);
    // "All except tagged" with x tagged: its two files are left out.
    auto *subDirs = form.findChild<TSubDirPage *>();
    ASSERT_TRUE(subDirs);
    tabs->setCurrentWidget(subDirs);
    subDirs->Tree().Toggle(subDirs->Tree().Find(folders.path("src/a/x")));
    ASSERT_TRUE(dir.SubDirList.Contains(folders.path("src/a/x")));
    tabs->setCurrentWidget(child<QWidget>("tsTypes"));
    EXPECT_EQ(docs(), 1);
    // Without the folder x there remain one.doc with 1 byte and big.tmp with 3000, together 2
    // files and 3001 bytes.
    EXPECT_EQ(dir.ICount, 2);
    EXPECT_EQ(dir.IBytes, 3001);
    // The tree marks changed tags with this flag. Counting clears it, so that showing the page
    // again does not count once more.
    EXPECT_FALSE(subDirs->Tree().ExDirChanged);
    // Shown again without a change: the counts stay.
    tabs->setCurrentWidget(subDirs);
    tabs->setCurrentWidget(child<QWidget>("tsTypes"));
    EXPECT_EQ(dir.ICount, 2);
}

// "Select and add directory to task": the folder goes into the browser's field and the page of
// the folders comes to the front; a cancelled choice changes nothing.
TEST_F(BackupFormTest, AddDirectoryShowsTheFolderInTheBrowserField)
{
    form.show();
    auto *tabs = child<QTabWidget>("pcMain");
    // Another page is put in front, so that the switch to the folder page can be seen, and so can
    // its absence after Cancel.
    tabs->setCurrentWidget(child<QWidget>("tsSettings"));
    const int before = tabs->currentIndex();
    EntryAnswer cancelled;
    cancelled.Result = mrCancel;
    dialogs.answerEntry(cancelled);
    child<QPushButton>("btFolder")->click();
    EXPECT_EQ(child<QListWidget>("SelectedDirBox")->count(), 0);
    EXPECT_EQ(tabs->currentIndex(), before);
    // The path is given with a slash at its end, which must not show up in the browser's field.
    dialogs.answerEntry(chosen(folders.path("src/a") + u'/'));
    child<QPushButton>("btFolder")->click();
    ASSERT_EQ(child<QListWidget>("SelectedDirBox")->count(), 1);
    EXPECT_EQ(child<QLineEdit>("edFolder")->text(), folders.path("src/a"));
    EXPECT_EQ(tabs->currentWidget(), child<QWidget>("tsDirectories"));
    // The cancelled chooser is call 0 and the accepted one call 1, so there must be two before the
    // second is read.
    ASSERT_GE(dialogs.calls().size(), 2u);
    EXPECT_EQ(dialogs.calls()[1].entry.Title, QStringLiteral("Select directory to be backed up"));
}

// The drop-down lists of the editor draw their items in the palette's colours after one blank.
TEST_F(BackupFormTest, TheDropDownListsDrawTheirItemsInTheStylesColours)
{
    for (const char *name : {"cbTimeSlot", "BuModeCB", "cbSync", "FilterListe"}) {
        auto *combo = child<QComboBox>(name);
        ASSERT_TRUE(combo) << name;
        // The type of the delegate is checked for each box, while the drawing itself is tested
        // once below on a delegate of its own.
        EXPECT_TRUE(dynamic_cast<TComboItemDelegate *>(combo->itemDelegate())) << name;
    }
    auto *combo = child<QComboBox>("BuModeCB");
    ASSERT_GT(combo->count(), 0);
    TComboItemDelegate delegate;
    QPalette palette;
    // Two unmistakable colours, so that a match can only come from the palette passed in and not
    // from the style's defaults.
    palette.setColor(QPalette::Base, QColor(10, 20, 30));
    palette.setColor(QPalette::Highlight, QColor(200, 100, 0));
    for (const bool selected : {false, true}) {
        QImage image(200, 20, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        option.palette = palette;
        option.state = QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
        {
            // The painter lives in a block of its own, because it must have finished before the
            // image is read.
            QPainter painter(&image);
            delegate.paint(&painter, option, combo->model()->index(0, 0));
        }
        // The first pixel column is the leading blank: background only.
        EXPECT_EQ(image.pixelColor(0, 10), selected ? palette.highlight().color() : palette.base().color());
        // The last column of the 200 pixels shows that the background fills the whole width and
        // does not stop at the end of the text.
        EXPECT_EQ(image.pixelColor(199, 10), selected ? palette.highlight().color() : palette.base().color());
    }
    EXPECT_EQ(TComboItemDelegate::ItemText(QStringLiteral("Update")), QStringLiteral(" Update"));
}

// Switching "Tagged only" / "All except tagged" changes what a run takes: counted again too.
TEST_F(BackupFormTest, TheTypesTabCountsAgainAfterTheModeChanged)
{
    kvtest::writeFile(folders.path("src/a/one.doc"), "1");
    kvtest::writeFile(folders.path("src/a/x/two.doc"), "22");
    form.show();
    buildTask();
    TExtensionList &dir = *form.Session().Task().SourceDirs[0];
    auto *tabs = child<QTabWidget>("pcMain");
    auto *subDirs = form.findChild<TSubDirPage *>();
    ASSERT_TRUE(subDirs);
    tabs->setCurrentWidget(subDirs);
    subDirs->Tree().Toggle(subDirs->Tree().Find(folders.path("src/a/x")));
    tabs->setCurrentWidget(child<QWidget>("tsTypes"));
    // With x tagged and left out, the run takes one.doc alone: 1 file, 1 byte.
    ASSERT_EQ(dir.ICount, 1);
    ASSERT_EQ(dir.IBytes, 1);
    tabs->setCurrentWidget(subDirs);
    // The tag stays and only its meaning is reversed. The number of files is 1 both before and
    // after, so the bytes, 1 against 2, are what shows the new count.
    child<QRadioButton>("rbIncludeDirs")->click();
    ASSERT_TRUE(dir.IncludeDirs);
    tabs->setCurrentWidget(child<QWidget>("tsTypes"));
    EXPECT_EQ(dir.ICount, 1); // only x/two.doc now
    EXPECT_EQ(dir.IBytes, 2);
}

// "Rescan selected directory ..." of the list's pop-up menu and "Update view" read the selected
// folder again: a file and a subfolder made meanwhile are counted and shown in the tree, whose
// open folders are otherwise kept while the same folder stays shown.
TEST_F(BackupFormTest, RescanSelectedDirectoryReadsTheFolderAgain)
{
    kvtest::writeFile(folders.path("src/a/one.doc"), "1");
    form.show();
    buildTask();
    TExtensionList &dir = *form.Session().Task().SourceDirs[0];
    ASSERT_EQ(dir.ICount, 1);
    auto *subDirs = form.findChild<TSubDirPage *>();
    ASSERT_TRUE(subDirs);
    // The two ways to ask for a rescan go through the same steps. The name serves both to find the
    // control and to name the folder made for that round.
    const struct {
        const char *name;
        std::function<void()> press;
    } ways[] = {
        {"pmiUpdate", [this] { form.findChild<QMenu *>(QStringLiteral("pmFolder"))->findChild<QAction *>(QStringLiteral("pmiUpdate"))->trigger(); }},
        {"btnUpdate", [this] { child<QPushButton>("btnUpdate")->click(); }},
    };
    int files = 1;
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        const QString made = folders.path("src/a/") + QLatin1String(way.name);
        // Each round makes a new subfolder with one file, for example src/a/pmiUpdate/new.doc, so
        // the expected count goes from 1 to 2 and then to 3.
        kvtest::writeFile(made + QStringLiteral("/new.doc"), "22");
        // The tree does not watch the disk, so before the rescan the new folder must be unknown to
        // it. Otherwise the check afterwards would prove nothing.
        EXPECT_FALSE(subDirs->IndexOfPath(made).isValid());
        way.press();
        ++files;
        EXPECT_EQ(dir.ICount, files);
        EXPECT_TRUE(subDirs->IndexOfPath(made).isValid());
        EXPECT_TRUE(child<QListWidget>("SelectedDirBox")->item(0)->text().startsWith(folders.path("src/a")));
    }
    EXPECT_EQ(form.findChild<QMenu *>(QStringLiteral("pmFolder"))->findChild<QAction *>(QStringLiteral("pmiUpdate"))->text(),
              QStringLiteral("Rescan selected directory ..."));
}

// The browser's pop-up menu: "Update" (F6 on the tree) reads the selected folder's subfolders again and
// "Add to task" adds it.
TEST_F(BackupFormDragTest, TheBrowserMenuUpdatesTheFolderAndAddsIt)
{
    form.show();
    auto *browser = form.findChild<TFolderBrowser *>();
    ASSERT_TRUE(browser);
    auto *menu = browser->findChild<QMenu *>(QStringLiteral("pmDir"));
    ASSERT_TRUE(menu);
    ASSERT_TRUE(browser->ShowFolder(folders.path("src")));
    QTreeWidgetItem *src = browser->ItemOf(folders.path("src"));
    ASSERT_TRUE(src);
    // The folder is opened first, for two reasons: its children are there to be counted, and the
    // test can see whether the update leaves it open.
    src->setExpanded(true);
    const int before = src->childCount();
    ASSERT_TRUE(QDir().mkpath(folders.path("src/made later")));
    EXPECT_FALSE(browser->ItemOf(folders.path("src/made later")));
    QAction *update = menu->findChild<QAction *>(QStringLiteral("itUpdateTree"));
    ASSERT_TRUE(update);
    EXPECT_EQ(update->shortcut(), QKeySequence(Qt::Key_F6));
    EXPECT_TRUE(browserTree()->actions().contains(update)); // F6 where the tree has the focus
    update->trigger();
    // The item is looked up again, since reading the tree anew may have replaced the old one and
    // left the pointer invalid.
    src = browser->ItemOf(folders.path("src"));
    ASSERT_TRUE(src);
    EXPECT_EQ(src->childCount(), before + 1);
    EXPECT_TRUE(browser->ItemOf(folders.path("src/made later")));
    EXPECT_TRUE(src->isExpanded());
    QAction *add = menu->findChild<QAction *>(QStringLiteral("itAddToTask"));
    ASSERT_TRUE(add);
    EXPECT_EQ(add->text(), QStringLiteral("Add to task"));
    // The update may have moved the current item, so the folder to be added is chosen again before
    // the action is triggered.
    browserTree()->setCurrentItem(src);
    add->trigger();
    ASSERT_EQ(child<QListWidget>("SelectedDirBox")->count(), 1);
    EXPECT_EQ(form.Session().Task().SourceDirs[0]->SPath, folders.path("src"));
}
