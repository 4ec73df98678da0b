// The tools page: the restore, verify and cleanup lists with their summaries, clicked by
// component name, and pictures of each sub-page.
#include "mainwindow/forms/ToolsPage.h"
#include "mainwindow/forms/tests/MainFormFixture.h"

#include "restore/cleanup/CleanupTask.h"
#include "restore/restorerun/RestoreTask.h"
#include "restore/verify/VerifyTask.h"
#include "testsupport/ScreenshotSupport.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QTabWidget>

using namespace kv;

namespace {

class ToolsPageTest : public kvtest::MainFormTest
{
protected:
    // Writes a task file named AName plus ".rsj" into the folder that toolServices() gives as
    // TaskDir, so a list entry "a.rsj" finds it. Mode 2 with this date is what the summary shows
    // as "All files since 1 Mar 2024". A failed write is reported but doesn't stop the test.
    QString restoreTask(const QString &AName, const QString &ASource = QStringLiteral("/media/backup"))
    {
        TRestoreTask t;
        t.Source = ASource;
        t.DestDir = QStringLiteral("/home/u/back");
        t.Mode = 2;
        t.Date = QDate(2024, 3, 1);
        const QString file = m_dir.filePath(AName + QStringLiteral(".rsj"));
        EXPECT_TRUE(WriteRestoreTask(file, t));
        return file;
    }
    kv::TMainWindowServices toolServices()
    {
        kv::TMainWindowServices s = services();
        // The index is the TRvcKind value: the recorded runs show restore as 0 and verify as 1.
        // The order here must follow that enum, or a page would edit another page's list.
        for (int k = 0; k < 3; ++k)
            s.Tools.Lists[k] = &m_lists[k];
        s.Tools.TaskDir = m_dir.path();
        // A fixed day keeps whatever the page derives from the current date the same on every run.
        s.Tools.Today = [] { return QDate(2025, 6, 11); };
        // Records the kind's number and the bare file name, such as "0 a.rsj", instead of starting
        // anything. m_result is read at the time of the call, so a test may change it after the
        // window is shown.
        s.Tools.Start = [this](TRvcKind kind, const QString &file) {
            m_runs << QString::number(kind) + u' ' + QFileInfo(file).fileName();
            return m_result;
        };
        s.Tools.PerformAction = [this](TBuResult r) { m_actions << r; };
        // Also reads its member when called; the default empty list stands for a dialog that
        // yields no files.
        s.Tools.ChooseTaskFiles = [this](TRvcKind, const QString &) { return m_chosen; };
        s.Tools.NewScheduledTask = [](TRvcKind, const QString &) { return true; };
        return s;
    }
    QListWidget *toolList(const char *AName) { return child<QListWidget>(AName); }
    // The names of one list in their stored order, taken from the data and not from the widget.
    QStringList entries(int AKind) const
    {
        QStringList e;
        for (const TTaskListEntry &x : m_lists[AKind])
            e << x.Name;
        return e;
    }

    kv::TTaskList m_lists[3];
    QStringList m_runs, m_chosen;
    QList<TBuResult> m_actions;
    TBuResult m_result = brOK;
};

TEST_F(ToolsPageTest, TheRestoreListShowsStartsAndKeepsItsOrder)
{
    // The summary contains a month name, so the locale is set before the page is built; otherwise
    // "1 Mar 2024" could come out in the machine's language.
    QLocale::setDefault(QLocale::c());
    restoreTask("a");
    restoreTask("b", "/media/b.zip");
    for (int i = 0; i < 30; ++i)
        m_lists[rkRestore] << TTaskListEntry{i == 0 ? QStringLiteral("a.rsj") : QStringLiteral("x%1.rsj").arg(i), false, false};
    show(toolServices());
    click("sbTools");
    ASSERT_TRUE(m_form->ToolsPage()->isVisible());
    // Thirty entries went in, a.rsj and x1 to x29. Both the widget and the list behind it must be
    // down to 25, so the cut reaches the stored data and not just the display.
    EXPECT_EQ(toolList("lbMyRestores")->count(), 25);
    EXPECT_EQ(m_lists[rkRestore].size(), 25);
    // The fields come from a.rsj, the first entry, without any row having been clicked.
    EXPECT_EQ(child<QLineEdit>("edRestFrom")->text(), "/media/backup");
    EXPECT_EQ(child<QLineEdit>("edRestTo")->text(), "/home/u/back");
    EXPECT_EQ(child<QLabel>("laRestInfo")->text(), "All files since 1 Mar 2024\r\noverwrite no files");
    EXPECT_TRUE(child<QPushButton>("bbRestStart")->isEnabled());

    m_result = brShutdown;
    click("bbRestStart");
    EXPECT_EQ(m_runs, QStringList{"0 a.rsj"});
    // What Start returned must be passed on to PerformAction, here a shutdown that is merely
    // recorded.
    EXPECT_EQ(m_actions, QList<TBuResult>{brShutdown});

    // Several files from the open dialog go to the top in the order of the selection.
    m_chosen = {m_dir.filePath("b.rsj"), m_dir.filePath("a.rsj")};
    click("bbRestOpen");
    // a.rsj was already at the top and was chosen again. It must move behind b.rsj and not appear
    // twice, which x1.rsj in third place shows.
    EXPECT_EQ(entries(rkRestore).mid(0, 3), (QStringList{"b.rsj", "a.rsj", "x1.rsj"}));
    EXPECT_EQ(child<QLabel>("laRestore")->text(), "Restore separated files from:");
    // The list holds the plain name, while Current gives the full path in the task folder.
    EXPECT_EQ(m_form->ToolsPage()->Current(rkRestore), m_dir.filePath("b.rsj"));

    // A click on an entry whose file is gone reports it and drops it.
    toolList("lbMyRestores")->setCurrentRow(2);
    // Selecting a row from code doesn't emit itemClicked, so the signal is sent by hand. Row 2 is
    // x1.rsj after the reordering, an entry that never had a file.
    emit toolList("lbMyRestores")->itemClicked(toolList("lbMyRestores")->item(2));
    // Index 0 also shows that neither the restore start nor the open button brought up a message
    // before this one.
    EXPECT_EQ(messageText(0), QStringLiteral("File\r\n\"%1\"\r\nnot found!").arg(m_dir.filePath("x1.rsj")));
    EXPECT_FALSE(entries(rkRestore).contains("x1.rsj"));
}

TEST_F(ToolsPageTest, RemovingTheLastEntryLeavesNothingToStart)
{
    restoreTask("only");
    m_lists[rkRestore] << TTaskListEntry{QStringLiteral("only.rsj"), false, false};
    show(toolServices());
    m_form->ShowToolsPage(rkRestore);
    EXPECT_TRUE(child<QPushButton>("bbRestSchedule")->isEnabled());
    // The answer has to be queued before the click, since the question is asked and answered
    // within it.
    m_dialogs.answer(mrYes);
    click("bbRestRemove");
    EXPECT_EQ(messageText(0), "Remove selected items from list?");
    EXPECT_TRUE(m_lists[rkRestore].isEmpty());
    EXPECT_EQ(m_form->ToolsPage()->Current(rkRestore), "");
    // With the list empty there is no current task, so the buttons that need one must be disabled
    // and the summary cleared.
    for (const char *b : {"bbRestStart", "bbRestShortcut", "bbRestSchedule"})
        EXPECT_FALSE(child<QPushButton>(b)->isEnabled()) << b;
    EXPECT_EQ(child<QLineEdit>("edRestFrom")->text(), "");
    EXPECT_TRUE(QFileInfo::exists(m_dir.filePath("only.rsj"))); // the file stays
}

// "Sort", "Remove" and "Remove all" of each list ask at their button, not at a corner of the
// screen, and act on the answer.
TEST_F(ToolsPageTest, TheListButtonsAskAtTheButton)
{
    // b.rsj goes in first so that sorting has something to change.
    for (const char *name : {"b.rsj", "a.rsj"}) {
        // Cuts the four characters of ".rsj", because restoreTask() adds the ending itself:
        // "b.rsj" becomes "b".
        restoreTask(QString::fromLatin1(name).chopped(4));
        m_lists[rkRestore] << TTaskListEntry{QLatin1String(name), false, false};
    }
    show(toolServices());
    m_form->ShowToolsPage(rkRestore);
    // The rows depend on their order, as each click works on what the one before left: b, a is
    // sorted to a, b, then b is removed, then the rest.
    const struct
    {
        const char *button;
        const char *question;
        QStringList after;
    } rows[] = {
        {"bbRestSort", "Sort tasks alphabetically?", {"a.rsj", "b.rsj"}},
        // The sort keeps the selected task (b, first before the sort), and "Remove" takes it.
        {"bbRestRemove", "Remove selected items from list?", {"a.rsj"}},
        {"bbRestRemAll", "Remove all items from list?", {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.button);
        auto *button = child<QPushButton>(r.button);
        // Counted before the click, so that exactly one new question per button can be demanded.
        const qsizetype asked = m_dialogs.calls().size();
        m_dialogs.answer(mrYes);
        click(r.button);
        ASSERT_EQ(m_dialogs.calls().size(), asked + 1);
        EXPECT_EQ(m_dialogs.calls().last().message.Text, r.question);
        const QPoint at = m_dialogs.calls().last().message.Pos;
        // The expected position is the button's lower right corner in screen coordinates.
        EXPECT_EQ(at, button->mapToGlobal(button->rect().bottomRight()));
        // Guards the comparison above, which would prove nothing if the button itself were mapped
        // to the screen's origin.
        EXPECT_NE(at, QPoint());
        EXPECT_EQ(entries(rkRestore), r.after);
    }
}

TEST_F(ToolsPageTest, F1AndTheHelpItemFollowTheShownPage)
{
    restoreTask("a");
    m_lists[rkRestore] << TTaskListEntry{QStringLiteral("a.rsj"), false, false};
    kv::TMainWindowServices s = toolServices();
    QStringList topics;
    s.Menus.ShowHelp = [&topics](const QString &ATopic) { topics << ATopic; };
    show(std::move(s));
    // The item is looked up once and kept, since its text is expected to change with the shown
    // page.
    auto *item = m_form->Menus()->pmMain()->findChild<QAction *>(QStringLiteral("pmiHelpContext"));
    ASSERT_TRUE(item);
    const auto pressF1 = [this] { QTest::keyClick(m_form.get(), Qt::Key_F1); };
    pressF1();
    EXPECT_EQ(item->text(), "Data backups");
    click("sbTools");
    pressF1();
    EXPECT_EQ(item->text(), "Restore files");
    child<QTabWidget>("pcTools")->setCurrentIndex(rkVerify);
    pressF1();
    EXPECT_EQ(item->text(), "Verify files");
    child<QTabWidget>("pcTools")->setCurrentIndex(rkCleanup);
    // The last page uses the menu item in place of F1, so both ways must lead to the help topic of
    // the page shown.
    item->trigger();
    EXPECT_EQ(item->text(), "Delete files");
    // One topic for each of the three F1 presses and one for the menu item, in that order; the
    // backup page's topic has no anchor.
    EXPECT_EQ(topics, (QStringList{"kv-panel.html", "kv-panel.html#rest", "kv-panel.html#verify", "kv-panel.html#cleanup"}));
}

// The window's keys act on the tools page shown: Ctrl+V shows the verify list with the focus in
// it, the arrow keys pick the task, Alt+V asks and starts it, Alt+Down moves it; the restore key
// and the backup page's keys do nothing there.
TEST_F(ToolsPageTest, TheWindowsKeysActOnTheShownToolsPage)
{
    for (const char *name : {"a.vfj", "b.vfj"}) {
        TVerifyTask v;
        v.Source = QStringLiteral("/media/backup");
        ASSERT_TRUE(v.WriteTaskFile(m_dir.filePath(name)));
        m_lists[rkVerify] << TTaskListEntry{QLatin1String(name), false, false};
    }
    // Fills the backup page's list, which the last check needs to show that the moving key left it
    // alone.
    listOf({"x", "y"});
    show(toolServices());
    // Keys go to the widget with the focus, as real typing would, so the test covers shortcuts
    // that a focused list could swallow. The window takes them when nothing has the focus.
    const auto key = [this](int AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : m_form.get(), AKey, AModifiers);
    };
    key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(m_form->ToolsPage()->isVisible());
    EXPECT_EQ(child<QTabWidget>("pcTools")->currentIndex(), int(rkVerify));
    EXPECT_EQ(QApplication::focusWidget(), toolList("lbMyVerify"));
    key(Qt::Key_Down);
    EXPECT_EQ(m_form->ToolsPage()->Current(rkVerify), m_dir.filePath("b.vfj"));
    // The restore and backup keys must not even ask a question here; the single entry in m_runs
    // later confirms that they started nothing either.
    key(Qt::Key_R, Qt::AltModifier);
    key(Qt::Key_B, Qt::AltModifier);
    EXPECT_TRUE(m_dialogs.calls().isEmpty());
    m_dialogs.answer(mrYes);
    key(Qt::Key_V, Qt::AltModifier);
    EXPECT_EQ(messageText(0), "Start verify task \"b.vfj\"?");
    EXPECT_EQ(m_runs, QStringList{"1 b.vfj"});
    key(Qt::Key_Up, Qt::AltModifier);
    // Alt+Up moved the selected b.vfj from the second place to the first.
    EXPECT_EQ(entries(rkVerify), (QStringList{"b.vfj", "a.vfj"}));
    EXPECT_EQ(names(), (QStringList{"x", "y"}));
}

TEST_F(ToolsPageTest, VerifyAsksFirstAndAGoneHistoryEntryLeaves)
{
    TVerifyTask v;
    v.Source = QStringLiteral("/media/backup");
    ASSERT_TRUE(v.WriteTaskFile(m_dir.filePath("v.vfj")));
    m_lists[rkVerify] << TTaskListEntry{QStringLiteral("v.vfj"), false, false}
                      << TTaskListEntry{QStringLiteral("gone.vfj"), false, false};
    show(toolServices());
    m_form->ShowToolsPage(rkVerify);
    EXPECT_EQ(child<QTabWidget>("pcTools")->currentIndex(), int(rkVerify));
    m_dialogs.answer(mrNo);
    click("bbVerifyStart");
    EXPECT_EQ(messageText(0), "Start verify task \"v.vfj\"?");
    // Answering No must leave nothing started, while the same click with Yes below records one
    // run.
    EXPECT_TRUE(m_runs.isEmpty());
    m_dialogs.answer(mrYes);
    click("bbVerifyStart");
    EXPECT_EQ(m_runs, QStringList{"1 v.vfj"});

    m_form->ToolsPage()->OpenFromHistory(rkVerify, QStringLiteral("gone.vfj"));
    // Index 2, because the two start questions, one refused and one accepted, are messages 0 and
    // 1.
    EXPECT_EQ(messageText(2), QStringLiteral("File\r\n\"%1\"\r\nnot found!").arg(m_dir.filePath("gone.vfj")));
    EXPECT_EQ(entries(rkVerify), QStringList{"v.vfj"});
    EXPECT_EQ(toolList("lbMyVerify")->count(), 1);
}

// Each list's caption stands right on its list, whatever the summary beside them holds.
TEST_F(ToolsPageTest, EachListsCaptionStandsOnItsList)
{
    restoreTask("a");
    m_lists[rkRestore] << TTaskListEntry{QStringLiteral("a.rsj"), false, false};
    show(toolServices());
    // A fixed size makes the measured distances comparable between runs.
    m_form->resize(860, 560);
    const struct {
        TRvcKind kind;
        const char *caption, *list;
    } rows[] = {{rkRestore, "My restore tasks", "lbMyRestores"},
                {rkVerify, "My verify tasks", "lbMyVerify"},
                {rkCleanup, "My cleanup tasks", "lbMyCleanup"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.caption);
        m_form->ShowToolsPage(r.kind);
        // Lets pending layout events run after the page switch; without this the rectangles below
        // could be those of an earlier layout.
        QCoreApplication::processEvents();
        QLabel *caption = nullptr;
        // The captions are found by their text, so changing the wording on the page makes the
        // assertion below fail.
        for (QLabel *label : m_form->ToolsPage()->findChildren<QLabel *>())
            if (label->text() == QLatin1String(r.caption))
                caption = label;
        ASSERT_TRUE(caption);
        QListWidget *list = toolList(r.list);
        ASSERT_TRUE(list);
        // Both rectangles are mapped to the window, as label and list need not share a parent and
        // their own positions might not be comparable.
        const QRect captionRect(caption->mapTo(m_form.get(), QPoint(0, 0)), caption->size());
        const QRect listRect(list->mapTo(m_form.get(), QPoint(0, 0)), list->size());
        EXPECT_LE(captionRect.bottom(), listRect.top());
        // QRect::bottom() is the last row inside the rectangle, so touching widgets differ by 1: a
        // caption from 40 with height 20 ends at 59 and its list starts at 60. The limit of 12
        // thus leaves 11 free rows.
        EXPECT_LE(listRect.top() - captionRect.bottom(), 12) << "the caption floats above its list";
        EXPECT_EQ(captionRect.left(), listRect.left());
        // A caption squeezed below its size hint could pass the distance checks with its text cut
        // off.
        EXPECT_GE(caption->height(), caption->sizeHint().height());
    }
}

class ToolsPageScreens : public kvtest::ScreenshotTest
{
};

// Takes one picture of each sub-page, with a task file behind each list so that the summaries have
// something to show.
TEST_F(ToolsPageScreens, EachSubPage)
{
    QTemporaryDir dir;
    TRestoreTask r;
    r.Source = QStringLiteral("/media/backup/Documents.zip");
    r.DestDir = QStringLiteral("/home/user/Restored");
    r.RestoreMode = 2;
    r.Mode = 4;
    r.TimeCount = 3;
    ASSERT_TRUE(WriteRestoreTask(dir.filePath("Documents.rsj"), r));
    TVerifyTask v;
    v.Source = QStringLiteral("/media/backup/Photos");
    v.DestDir = QStringLiteral("/home/user/Photos");
    v.Origin = false;
    ASSERT_TRUE(v.WriteTaskFile(dir.filePath("Photos.vfj")));
    TCleanupTask c;
    c.Directory = QStringLiteral("/media/backup/old");
    c.Mode = 3;
    c.TimeCount = 6;
    ASSERT_TRUE(SaveCleanupTask(dir.filePath("Old backups.cuj"), c));
    kv::TTaskList lists[3];
    // These entries hold full paths, unlike the plain names used in the tests above.
    lists[0] << TTaskListEntry{dir.filePath("Documents.rsj"), false, false};
    lists[1] << TTaskListEntry{dir.filePath("Photos.vfj"), false, false};
    lists[2] << TTaskListEntry{dir.filePath("Old backups.cuj"), false, false};
    const char *names[] = {"restore", "verify", "cleanup"};
    // The index picks both the picture's name and the page, so names must stay in the order of
    // TRvcKind.
    for (int k = 0; k < 3; ++k)
        shoot(QStringLiteral("tools-page-%1").arg(QLatin1String(names[k])), [&lists, k, &dir] {
            // Each picture gets a new page with all three lists. Just the lists and the task
            // folder are set, as nothing is clicked; the caller of the lambda takes ownership of
            // the page.
            TToolsPageServices s;
            for (int i = 0; i < 3; ++i)
                s.Lists[i] = &lists[i];
            s.TaskDir = dir.path();
            auto page = std::make_unique<TToolsPage>(s);
            page->resize(760, 440);
            page->ShowPage(TRvcKind(k));
            return page;
        }, false);
}

} // namespace
