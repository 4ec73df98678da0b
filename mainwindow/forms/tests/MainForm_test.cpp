/*
 * Drives the main window through its widgets and checks the task list, the panel for the selected
 * task, starting tasks and the editing dialogs. A test writes task files and fills the list,
 * adjusts the service callbacks if it needs to, and then calls show(), which builds the form from
 * them. Answers to questions are queued in m_dialogs before the click that asks, and the calls are
 * inspected afterwards. Callbacks record into locals or fixture members, so no real editor or
 * printer is needed. The last test uses the screenshot fixture instead and builds its windows
 * itself.
 */
#include "MainFormFixture.h"

#include "mainwindow/forms/StartScreen.h"
#include "mainwindow/model/VolumeQuery.h"
#include "testsupport/ScreenshotSupport.h"
#include "ui/dialogs/MemoDlg.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/TextContrast.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QListWidget>
#include <QSemaphore>

using namespace kv;
using namespace kvtest;

namespace {

TEST_F(MainFormTest, ShowsTheControlPanelWithOnlyTheBackupPageButton)
{
    listOf({"Docs"});
    show();
    EXPECT_TRUE(m_form->windowTitle().endsWith(" - Control Panel"));
    EXPECT_TRUE(child("sbBackup")->isVisible());
    for (const char *hidden : {"sbAuto", "sbTools", "sbScheduler"})
        EXPECT_FALSE(child(hidden)->isVisible()) << hidden;
    EXPECT_EQ(child<QLabel>("laBackupName")->text(), "Docs");
    // The first row is selected by the start itself; the test selects nothing.
    EXPECT_EQ(selectedRows(), QList<int>{0});
}

TEST_F(MainFormTest, AFirstPrinterIsTakenAndThePrinterPageOffered)
{
    // With nothing stored, the first system printer is taken and the settings open at page 6. A
    // stored "Lab" that the system has is kept and opens nothing. With no printers the panel says
    // so and the stored name stays as it was.
    struct Row {
        QString stored;
        QStringList system;
        QString panel;
        QList<int> pagesOpened;
    } rows[] = {
        {QString(), {"Office", "Lab"}, "Printer: Office", {6}},
        {"Lab", {"Office", "Lab"}, "Printer: Lab", {}},
        {QString(), {}, "No printer available", {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.panel.toStdString());
        kv::TKvSettings settings;
        settings.PrinterSettings.PrtName = r.stored;
        QList<int> opened;
        kv::TMainWindowServices s = services();
        s.Settings = &settings;
        s.Printers = r.system;
        s.EditSettings = [&opened](int page) { opened << page; };
        show(std::move(s));
        EXPECT_EQ(child<QLabel>("StatusPanel2")->text(), r.panel);
        // Where no page is expected this returns at once, since 0 >= 0. The event processing after
        // it then gives an unwanted opening the chance to show up.
        kvtest::waitUntil([&] { return opened.size() >= r.pagesOpened.size(); }, 5000);
        QCoreApplication::processEvents();
        EXPECT_EQ(opened, r.pagesOpened);
        // section(": ", 1) takes the part after the colon, so "Printer: Office" gives "Office" as
        // the name that must now be in the settings.
        EXPECT_EQ(settings.PrinterSettings.PrtName, r.system.isEmpty() ? r.stored : r.panel.section(": ", 1));
        // The form was given this round's settings by pointer and a callback that refers to
        // opened. It must be destroyed before those locals go out of scope.
        m_form.reset();
    }
}

TEST_F(MainFormTest, SortsBetweenCommentLinesAfterTheQuestion)
{
    listOf({"b", "a", "#a comment", "d", "c"});
    show();
    // The answer has to be queued before the click, because the question is asked while the click
    // is handled.
    m_dialogs.answer(mrNo);
    click("bbBuSort");
    EXPECT_EQ(names(), (QStringList{"b", "a", "#a comment", "d", "c"}));
    m_dialogs.answer(mrYes);
    click("bbBuSort");
    // The comment line splits the list into blocks that are sorted separately: b, a becomes a, b
    // and d, c becomes c, d, while the comment stays at index 2. A sort across the whole list
    // would give another order.
    EXPECT_EQ(names(), (QStringList{"a", "b", "#a comment", "c", "d"}));
    EXPECT_EQ(m_dialogs.calls().last().message.Text, "Sort tasks alphabetically?");
    // The entry selected before (b at the top) is selected again.
    EXPECT_EQ(selectedRows(), QList<int>{1});
}

TEST_F(MainFormTest, MovesAMultiSelectionAtTheTop)
{
    listOf({"a", "b", "c", "d", "e"});
    show();
    select({0, 1, 3});
    click("bbBuUp");
    // a and b are already at the top and stay there; d still moves from 3 to 2, past c. A block
    // that cannot move does not hold back the rest of the selection.
    EXPECT_EQ(names(), (QStringList{"a", "b", "d", "c", "e"}));
    EXPECT_EQ(selectedRows(), (QList<int>{0, 1, 2}));
    click("bbBuDown");
    // Now a, b and d lie together at 0 to 2, so moving them down by one lifts c from 3 to 0. The
    // order inside the selection is kept.
    EXPECT_EQ(names(), (QStringList{"c", "a", "b", "d", "e"}));
    EXPECT_EQ(selectedRows(), (QList<int>{1, 2, 3}));
}

TEST_F(MainFormTest, RemoveAllNeedsTheTickedBox)
{
    listOf({"a", "#c", "b"});
    show();
    // The low part of an answer is the button's index and 0x100 stands for the ticked box, so a
    // plain 0 is the first button with the box left empty.
    m_dialogs.answer(0); // Yes without the box
    click("bbBuRemoveAll");
    EXPECT_EQ(m_list.size(), 3);
    ASSERT_EQ(m_dialogs.calls().size(), 1);
    EXPECT_EQ(m_dialogs.calls().last().select.Option, "Check to confirm this action");
    m_dialogs.answer(-1); // closed with the box ticked is no Yes either
    click("bbBuRemoveAll");
    EXPECT_EQ(m_list.size(), 3);
    // Only the first button together with the tick empties the list.
    m_dialogs.answer(0 | 0x100);
    click("bbBuRemoveAll");
    EXPECT_TRUE(m_list.isEmpty());
    // Once the list is empty, no task may remain current.
    EXPECT_EQ(m_form->BackupPage()->CurrentTask(), "");
}

TEST_F(MainFormTest, SearchWrapsAfterTheLastHit)
{
    listOf({"mail1", "photos", "Mail2"});
    show();
    // The search ignores case: "MAIL" matches rows 0 and 2 and passes over "photos".
    child<QLineEdit>("edFind")->setText("MAIL");
    click("sbFind");
    // Row 0 counts as the first hit although it was already selected by the start, so a new search
    // does not skip the current row.
    EXPECT_EQ(selectedRows(), QList<int>{0});
    click("sbFind");
    EXPECT_EQ(selectedRows(), QList<int>{2});
    EXPECT_TRUE(m_form->BackupPage()->CurrentTask().endsWith("Mail2.buj"));
    // No hit is left after row 2, so this click only reports that. The one after it begins again
    // at the top and finds row 0.
    click("sbFind");
    ASSERT_EQ(m_dialogs.calls().size(), 1);
    EXPECT_EQ(messageText(0), "No more matching tasks found!");
    click("sbFind");
    EXPECT_EQ(selectedRows(), QList<int>{0});
    child<QLineEdit>("edFind")->setText("zzz");
    click("sbFindClear");
    child<QLineEdit>("edFind")->setText("zzz");
    click("sbFind");
    // A search that never had a hit uses another wording than one that ran past its last hit.
    EXPECT_EQ(messageText(1), "No matching task found!");
}

TEST_F(MainFormTest, KeysReachThePageSwitcherButCtrlCCopiesInTheFindField)
{
    listOf({"a"});
    show();
    QTest::keyClick(list(), Qt::Key_0, Qt::ControlModifier);
    QTest::keyClick(list(), Qt::Key_6, Qt::AltModifier | Qt::KeypadModifier);
    QTest::keyClick(list(), Qt::Key_A, Qt::ControlModifier);
    // Ctrl+0 gives slot 9 and Alt+6 gives 15, which fits the digits 1 to 9 and 0 counting as 0 to
    // 9, with Alt adding ten. Ctrl+A gives slot 0. The keys are sent to the list, not to the page
    // switcher.
    EXPECT_EQ(m_slotsShown, (QList<int>{9, 15, 0}));
    auto *find = child<QLineEdit>("edFind");
    // With one entry in the list the find field may be hidden, and a hidden field cannot take the
    // focus that the keys need.
    find->show();
    find->setText("copied text");
    find->setFocus();
    find->selectAll();
    // Emptied first, so the text found later can only come from the Ctrl+C below.
    QApplication::clipboard()->clear();
    QTest::keyClick(find, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(find, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "copied text");
    // The same Ctrl+A that switched the page from the list stays inside the find field, so the
    // count remains at three.
    EXPECT_EQ(m_slotsShown.size(), 3);
}

TEST_F(MainFormTest, PanelOfFixtureTasks)
{
    task("ftp", {{"FtpBackup", "1"}, {"DestMode", "4"}, {"ZipName", "Weekly"}, {"Ftp/Host", "example.org"}});
    task("failed", {{"Destination", "/media/x"}, {"LastResult", "5"}, {"LastBackup", "01.06.2025"}});
    // Random bytes stand for a file that cannot be read as a task.
    kvtest::writeFile(m_dir.filePath("noise.buj"), kvtest::randomBytes(2048, 3));
    listOf({"ftp", "failed", "noise"});
    show();
    // Built from the task's own keys: host example.org and zip name Weekly. The task names no
    // port, and 21 appears in the address.
    EXPECT_EQ(child<QLineEdit>("edBuDest")->text(), "ftp://example.org:21/Weekly.zip");
    EXPECT_EQ(child<QLabel>("pbDestHint")->text(), "Backup destination on FTP server");
    select({1});
    m_form->BackupPage()->ShowBackupTaskInfo("failed");
    auto *last = child<QLabel>("laLastBuTime");
    // LastResult 5 turns the line into "Failed". The date in LastBackup is not lost: it moves to
    // the tool tip as the last error-free run.
    EXPECT_EQ(last->text(), "Last backed up: Failed");
    // Red, dark enough on the page's background to read (WCAG 4.5:1).
    const QColor colour(last->styleSheet().section(u':', 1).trimmed());
    ASSERT_TRUE(colour.isValid()) << last->styleSheet().toStdString();
    // Hue 0 is red. Qt gives -1 for colours without a hue, so black or grey would fail here too.
    EXPECT_EQ(colour.hsvHue(), 0);
    // Measured against the label's own background role, so the check follows the palette in use
    // and not a fixed background colour.
    EXPECT_GE(ContrastRatio(colour, last->palette().color(last->backgroundRole())), 4.5);
    EXPECT_EQ(last->toolTip(), "Last error-free: 01.06.2025");
    EXPECT_EQ(child<QListWidget>("lbTimeSched")->item(0)->text(), "No schedule configured for this task");
    // A false return tells the caller that the file could not be read. The panel then shows the
    // error in place of the name, and the buttons that need a task are disabled.
    EXPECT_FALSE(m_form->BackupPage()->ShowBackupTaskInfo("noise"));
    EXPECT_EQ(child<QLabel>("laBackupName")->text(), "Error reading backup task!");
    for (const char *button : {"bbBuStart", "bbBuViewLog", "bbBuShortcut", "bbBuScheduler"})
        EXPECT_FALSE(child(button)->isEnabled()) << button;
}

// A timed run of the shown task writes its last run into the task file; the panel shows the new
// time as soon as the runner reports the slots ran, whichever page is shown.
TEST_F(MainFormTest, ATimedRunsTimeShowsAtOnce)
{
    task("docs", {{"Destination", "/media/x"}, {"LastResult", "0"}, {"LastBackup", "01.06.2025 10:00"}});
    listOf({"docs"});
    show();
    auto *last = child<QLabel>("laLastBuTime");
    // Confirms that the old time is on display, so that the later check proves a change.
    ASSERT_TRUE(last->text().endsWith("01.06.2025 10:00")) << last->text().toStdString();
    // The file is rewritten behind the window's back, as a timed run would do it. Nothing but the
    // next call tells the form about it.
    task("docs", {{"Destination", "/media/x"}, {"LastResult", "0"}, {"LastBackup", "02.06.2025 21:30"}});
    m_form->AutoSlotsChanged();
    // No events are processed before this check, so AutoSlotsChanged must have read the file again
    // before returning.
    EXPECT_TRUE(last->text().endsWith("02.06.2025 21:30")) << last->text().toStdString();
}

// The scheduler is named as this system has it, not as Windows does.
TEST_F(MainFormTest, TheSchedulerIsNamedForThisSystem)
{
    show();
    const struct {
        const char *name;
        const char *tip;
    } rows[] = {
        {"sbScheduler", "Use Task Scheduler (systemd/cron)"},
        {"imgSched", "Triggered by Task Scheduler (systemd/cron)"},
        {"bbBuScheduler", "Add task to Task Scheduler (systemd/cron)"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(child(row.name)->toolTip(), QLatin1String(row.tip)) << row.name;
}

TEST_F(MainFormTest, AHangingServerQueryReadsNotConnectedAndNeverShowsOldFigures)
{
    // Shared with the query threads, which may outlive the test.
    const auto release = std::make_shared<QSemaphore>();
    task("server", {{"Destination", "//nas/share"}});
    task("other", {{"Destination", "//nas/other"}});
    listOf({"server", "other"});
    TMainWindowServices s = services();
    // A short limit, so the test reaches the "not connected" state quickly while the query itself
    // still hangs.
    s.Page.VolumeTimeoutMs = 300;
    s.Page.FreeSpace = [release](const QString &path, qint64 &free, qint64 &total) {
        // Only the first server blocks; the second answers at once. The figures are written after
        // the wait, so a hanging query has none to offer.
        if (path == u"//nas/share")
            release->acquire();
        free = 1000;
        total = 2000;
        return true;
    };
    show(std::move(s));
    auto *hint = child<QLabel>("pbDestHint");
    // show() returns with the plain hint although the query is blocked, so the window does not
    // wait for the server.
    EXPECT_EQ(hint->text(), "Backup destination on server");
    ASSERT_TRUE(kvtest::waitUntil([&] {
        // The predicate runs the event loop itself, so that timers and results meant for the
        // window's thread can arrive while it waits.
        QCoreApplication::processEvents();
        return hint->text().contains("not connected");
    }));
    EXPECT_EQ(hint->text(), "Backup destination on server (not connected)");
    // A task selected while the old query hangs: the old figures never reach it.
    m_form->BackupPage()->ShowBackupTaskInfo("server");
    m_form->BackupPage()->ShowBackupTaskInfo("other");
    // Two permits, because "server" may have been queried twice: once when the window opened and
    // once by the call above. With a single one a thread could stay blocked.
    release->release(2);
    ASSERT_TRUE(kvtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return hint->text().contains("free of");
    }));
    EXPECT_EQ(m_form->BackupPage()->CurrentTask(), m_dir.filePath("other.buj"));
}

TEST_F(MainFormTest, MissingTaskIsListedGreyedAndNotStarted)
{
    listOf({"here"});
    // The first flag marks a comment line, the second a task whose file was not found.
    m_list << TTaskListEntry{"gone.buj", false, true};
    show();
    EXPECT_EQ(list()->model()->index(1, 0).data().toString(), "gone.buj (not found)");
    select({1});
    m_form->BackupPage()->SetCurrentTask(m_dir.filePath("gone.buj"));
    // The handler is called directly, so the check does not depend on whether the button is
    // enabled for a missing task.
    m_form->BackupPage()->bbBuStartClick();
    ASSERT_EQ(m_dialogs.calls().size(), 1);
    EXPECT_EQ(messageText(0), "File\r\n\"" + m_dir.filePath("gone.buj") + "\"\r\nnot found!");
    // The message takes the place of a start; nothing may have been passed on to run.
    EXPECT_TRUE(m_started.isEmpty());
}

TEST_F(MainFormTest, StartsOneTaskHereAndSeveralInOneChildIgnoringComments)
{
    // The space in the name is there to test the quoting on the command line.
    task("a b");
    listOf({"one", "#comment", "a b"});
    show();
    click("bbBuStart");
    // A single task is recorded with a leading "=" and just its path, without a child's command
    // line.
    EXPECT_EQ(m_started, QStringList{"=" + m_dir.filePath("one.buj")});
    m_started.clear();
    select({0, 1, 2});
    m_dialogs.answer(0); // in sequence, box not ticked
    click("bbBuStart");
    ASSERT_EQ(m_started.size(), 1);
    // One command line carries both files and leaves out the comment row. Only the path with a
    // space is put in quotes.
    EXPECT_EQ(m_started.first(), "/opt/kv/kelvex -force -noaction -prompt:wait -ini:" + m_dir.filePath("Kelvex.ini")
                                     + " -hide " + m_dir.filePath("one.buj") + " \"" + m_dir.filePath("a b.buj") + "\"");
    EXPECT_EQ(m_dialogs.calls().last().select.Caption,
              "3 backup tasks selected\r\nChoose how to run the backups:");
    // Closing the question starts nothing, so the count stays at one.
    m_dialogs.answer(-1);
    click("bbBuStart");
    EXPECT_EQ(m_started.size(), 1);
}

TEST_F(MainFormTest, TheDescriptionIsEditedByDoubleClickAndWrittenIntoTheTaskFile)
{
    // "Keep" is a key the editor has no business with; it shows later whether saving disturbs the
    // rest of the file.
    const QString file = task("Docs", {{"Destination", "/media/none"}, {"Note", "old"}, {"Keep", "me"}});
    m_list << TTaskListEntry{"Docs.buj", false, false};
    show();
    auto *memo = child<QPlainTextEdit>("meBackupDesc");
    ASSERT_EQ(memo->toPlainText(), "old");
    // The cancelled round comes first. The second dialog must then still open with "old", which
    // proves that the refused text went nowhere.
    const struct {
        bool ok;
        QString typed;
        QString shown;
    } rows[] = {{false, "not taken", "old"}, {true, "first line\nsays \"hi\"", "first line\nsays \"hi\""}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.ok);
        QString title, descriptor;
        // Registered before the double click, because the dialog opens while that click is handled
        // and the callback has to be ready to fill in and close it. Title and descriptor are
        // copied out, as the dialog may be gone by the time they are checked.
        kv::test::whenShown<TMemoDialog>([&](TMemoDialog *dialog) {
            title = dialog->windowTitle();
            descriptor = dialog->Descriptor->text();
            EXPECT_EQ(dialog->Memo->toPlainText(), "old");
            dialog->Memo->setPlainText(r.typed);
            (r.ok ? dialog->OKBtn : dialog->CancelBtn)->click();
        });
        // A QPlainTextEdit receives its mouse events through the viewport, so the double click is
        // sent there and not to the widget itself.
        QTest::mouseDClick(memo->viewport(), Qt::LeftButton, Qt::NoModifier, memo->viewport()->rect().center());
        EXPECT_EQ(title, "Backup task: Docs");
        EXPECT_EQ(descriptor, "Description for backup task:");
        EXPECT_EQ(memo->toPlainText(), r.shown);
    }
    // Stored with "#" for each double quote, the other keys kept; read back with the quotes.
    const QString stored = ReadIniString(file, "Global", "Note", QString());
    EXPECT_FALSE(stored.contains(u'"')) << stored.toStdString();
    // Inner quotes are doubled and then written as "#": "hi" in quotes becomes ##hi##. A further
    // "#" frames the whole value at each end.
    EXPECT_TRUE(stored.contains("##hi##")) << stored.toStdString();
    EXPECT_EQ(ReadIniString(file, "Global", "Keep", QString()), "me");
    // After editing, the focus goes to the edit button, unless that button is disabled and cannot
    // take it.
    EXPECT_TRUE(child("bbBuEdit")->hasFocus() || !child("bbBuEdit")->isEnabled());
    EXPECT_TRUE(m_dialogs.calls().isEmpty());
}

TEST_F(MainFormTest, AnEmptyListLeadsToANewTaskOrToTheTaskFolder)
{
    // A comment line does not count as a task, so the second row behaves like an empty list. Only
    // a task file lying in the folder leads to the chooser instead of a new task.
    const struct {
        const char *name;
        bool commentOnly, taskInFolder;
        bool created, asked;
    } rows[] = {
        {"nothing anywhere", false, false, true, false},
        {"only a comment line", true, false, true, false},
        {"a task in the folder", false, true, false, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // The previous round's form goes first, before the list and the files it was showing are
        // cleared.
        m_form.reset();
        m_list.clear();
        m_chooseAsked.clear();
        for (const QString &f : QDir(m_dir.path()).entryList({"*.buj"}, QDir::Files))
            QFile::remove(m_dir.filePath(f));
        if (r.commentOnly)
            m_list << TTaskListEntry{"Weekly", true, false};
        QString found;
        if (r.taskInFolder)
            found = task("Found");
        // The chooser answers with the file found in the folder, or with nothing where it should
        // not be asked at all.
        m_chooseAnswer = found.isEmpty() ? QStringList() : QStringList{found};
        int created = 0;
        kv::TMainWindowServices s = services();
        // Stands in for the editor: it counts the call and returns the path of a task file that
        // really exists, so the form can list and show it.
        s.Page.Editor.NewBackupTask = [this, &created](const QString &, const QString &) {
            ++created;
            return task("Fresh");
        };
        show(std::move(s));
        // The reaction may come only after show() has returned, so the test waits for whichever of
        // the two happens.
        ASSERT_TRUE(kvtest::waitUntil([&] { return created > 0 || !m_chooseAsked.isEmpty(); }, 10000));
        // An exact count: offering a second new task would fail as well.
        EXPECT_EQ(created, r.created ? 1 : 0);
        EXPECT_EQ(m_chooseAsked, r.asked ? QStringList{"Select backup task"} : QStringList());
        EXPECT_TRUE(names().contains(r.created ? "Fresh" : "Found")) << names().join(u',').toStdString();
        EXPECT_EQ(child<QLabel>("laBackupName")->text(), r.created ? "Fresh" : "Found");
    }
}

TEST_F(MainFormTest, AListedTaskStartsNothing)
{
    listOf({"Docs"});
    int created = 0;
    kv::TMainWindowServices s = services();
    s.Page.Editor.NewBackupTask = [&created](const QString &, const QString &) { return ++created, QString(); };
    show(std::move(s));
    // The new-task offer can come after show(), so the event queue is run twice before the test
    // concludes that nothing was started.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(created, 0);
    EXPECT_TRUE(m_chooseAsked.isEmpty());
}

TEST_F(MainFormTest, TheStateImagesOpenTheEditorAtTheirPageAndTheSchedulerImageItsPage)
{
    // The keys are chosen so that each image clicked below is visible for this task.
    task("Docs", {{"Destination", "/media/none"}, {"Compress", "1"}, {"BakFiles", "1"}, {"SendMail", "1"},
                  {"PostWait", "8192"}, {"User/Username", "max"}});
    m_list << TTaskListEntry{"Docs.buj", false, false};
    QStringList opened;
    QList<int> schedShown;
    kv::TMainWindowServices s = services();
    s.Page.Editor.EditBackupTask = [&opened](const QString &AFile, int APage) {
        // Records file and page as one string, such as "Docs.buj@1", so that one comparison covers
        // both.
        opened << QFileInfo(AFile).fileName() + u'@' + QString::number(APage);
        return QString();
    };
    s.Page.SchedIndex = [](const QString &) { return 3; };
    s.Page.ShowScheduledTask = [&schedShown](int AIndex) { schedShown << AIndex; };
    show(std::move(s));
    const struct {
        const char *image;
        int page;
    } rows[] = {{"imgMode", 1}, {"imgSec", 2}, {"imgMail", 2}, {"imgExec", 2}, {"imgUser", 2}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.image);
        ASSERT_TRUE(child(r.image)->isVisible());
        // Cleared in each round, so a click that opened the editor twice would be noticed.
        opened.clear();
        click(r.image);
        EXPECT_EQ(opened, QStringList{QStringLiteral("Docs.buj@%1").arg(r.page)});
    }
    ASSERT_TRUE(child("imgSched")->isVisible());
    click("imgSched");
    // The index 3 given by SchedIndex is handed on unchanged to ShowScheduledTask.
    EXPECT_EQ(schedShown, QList<int>{3});
}

TEST_F(MainFormTest, APlainTextNoteIsShownAndEditedAsWritten)
{
    // This note has no "#" frame and contains a comma. Neither may cut or alter the text when it
    // is read.
    const QString file = task("Docs", {{"Destination", "/media/none"}, {"Note", "Daily backup of the documents, photos too"}});
    m_list << TTaskListEntry{"Docs.buj", false, false};
    show();
    auto *memo = child<QPlainTextEdit>("meBackupDesc");
    EXPECT_EQ(memo->toPlainText(), "Daily backup of the documents, photos too");
    QString inDialog;
    kv::test::whenShown<TMemoDialog>([&](TMemoDialog *dialog) {
        inDialog = dialog->Memo->toPlainText();
        dialog->OKBtn->click();
    });
    QTest::mouseDClick(memo->viewport(), Qt::LeftButton, Qt::NoModifier, memo->viewport()->rect().center());
    EXPECT_EQ(inDialog, "Daily backup of the documents, photos too");
    EXPECT_EQ(memo->toPlainText(), "Daily backup of the documents, photos too");
    // Saving without a change still rewrites the note in the framed form, with one "#" at each
    // end.
    EXPECT_EQ(ReadIniString(file, "Global", "Note", QString()), "#Daily backup of the documents, photos too#");
}

TEST_F(MainFormTest, InsertsACommentBeforeTheSelection)
{
    listOf({"a", "b"});
    show();
    select({1});
    EntryAnswer answer;
    answer.Result = mrOk;
    answer.Text = "==> Weekly";
    m_dialogs.answerEntry(answer);
    click("bbBuComment");
    // The comment goes in front of selected row 1 and pushes "b" down to 2. The "#" is how the
    // list names mark a comment line; it was not typed.
    EXPECT_EQ(names(), (QStringList{"a", "#==> Weekly", "b"}));
    // The dialog opens with "==> " already filled in.
    EXPECT_EQ(m_dialogs.calls().last().entry.Text, "==> ");
}

} // namespace

namespace {

TEST_F(MainFormTest, InParallelStartsOneChildPerTaskAndAFailedChildIsAnError)
{
    // The "program" records its arguments; the task "bad" makes it fail.
    const QString program = m_dir.filePath("child.sh");
    // Each run writes its arguments, one per line, to a file named after its process id, so
    // parallel runs cannot overwrite each other. Exit code 4 is returned if "bad" occurs anywhere
    // in the arguments.
    kvtest::writeFile(program, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$0.$$.args\"\n"
                               "case \"$*\" in *bad*) exit 4;; esac\nexit 0\n");
    // Without the execute permission the script could not be started as the program.
    ASSERT_TRUE(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    listOf({"good", "#comment", "bad"});
    TMainWindowServices s = services();
    s.Page.ProgramFile = program;
    int failed = 0;
    // Adds up the reported numbers, so a total of 1 means one failed child in one report.
    s.Page.BatchFailed = [&failed](int n) { failed += n; };
    show(std::move(s));
    select({0, 1, 2});
    m_dialogs.answer(1 | 0x100); // in parallel, the status window closes by itself
    click("bbBuStart");
    ASSERT_TRUE(kvtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return failed > 0;
    }));
    EXPECT_EQ(failed, 1);
    QStringList runs;
    for (const QString &file : QDir(m_dir.path()).entryList({"child.sh.*.args"}))
        runs << QString::fromUtf8(kvtest::readFile(m_dir.filePath(file))).trimmed().replace(u'\n', u' ');
    // The files are listed by process id, which says nothing about the start order. Sorting the
    // lines puts -xinst:1 before -xinst:2.
    runs.sort();
    // With the box ticked the children get -prompt:delay; the sequential start with the box empty
    // gets -prompt:wait.
    const QString common = "-force -noaction -prompt:delay -ini:" + m_dir.filePath("Kelvex.ini") + " -hide";
    // Each child gets one file and its own instance number. The comment row uses up neither a
    // child nor a number.
    EXPECT_EQ(runs, (QStringList{common + " -xinst:1 " + m_dir.filePath("good.buj"),
                                 common + " -xinst:2 " + m_dir.filePath("bad.buj")}));
}

using MainWindowScreenshots = kvtest::ScreenshotTest;

TEST_F(MainWindowScreenshots, ControlPanelAndSplash)
{
    QTemporaryDir dir;
    ChangeProgramEnvironment([&dir](TProgramEnvironment &e) { e.TaskDir = dir.path() + u'/'; });
    const auto write = [&dir](const QString &name, const QByteArray &global) {
        const QString text = "[Global]\r\n" + QString::fromUtf8(global);
        // FF FE is the byte order mark of little-endian UTF-16. Each QChar takes two bytes, hence
        // size() * 2 below.
        QByteArray data("\xFF\xFE", 2);
        data.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        kvtest::writeFile(dir.filePath(name), data);
    };
    write("Documents.buj", "Destination=/media/backup\r\nNote=Letters,#and# invoices\r\nCompress=1\r\nLastBackup=11.06.2025 20:00\r\n");
    write("Server.buj", "FtpBackup=1\r\nDestMode=4\r\nZipName=Weekly\r\nLastResult=5\r\n");
    TTaskList list{{"Documents.buj", false, false}, {"==> Weekly", true, false}, {"Server.buj", false, false},
                   {"Unplugged.buj", false, true}};
    TKvSettings settings;
    // Entries beyond the list's height bring the find panel.
    TTaskList longList = list;
    // Forty more entries make 44 in the long list.
    for (int i = 0; i < 40; ++i)
        longList << TTaskListEntry{QStringLiteral("Task %1.buj").arg(i), false, false};
    for (const bool find : {false, true}) {
        shoot(find ? "MainWindowFind" : "MainWindow", [&]() -> std::unique_ptr<QWidget> {
            TMainWindowServices s;
            // The form is given a pointer, so both lists live outside the loop and outlast the
            // windows made in it.
            s.Page.List = find ? &longList : &list;
            // A fixed text keeps the picture independent of the drives of the machine it is taken
            // on.
            s.Page.DestinationInfo = [](const QString &, int &state) {
                state = 0;
                return QStringLiteral("Backup destination on local drive (120 GB free of 500 GB)");
            };
            s.Settings = &settings;
            auto form = std::make_unique<TBuMainForm>(std::move(s));
            form->resize(900, 560);
            return form;
        }, false);
    }
    shoot("Splash", [] {
        auto splash = std::make_unique<TStartScreen>();
        splash->ShowMsg("Kelvex 6.0.1", "© Kelvane", StartHintText(false));
        // Runs the event loop for 150 ms, so the splash can paint itself before the picture is
        // taken.
        QTest::qWait(150);
        return std::unique_ptr<QWidget>(std::move(splash));
    });
}

} // namespace
