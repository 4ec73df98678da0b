/*
 * Drives a real TSubDirPage with mouse, keyboard and buttons on a temporary folder tree and checks
 * what reaches the tree, the pattern list and the TExtensionList behind them. ShowDir hands the
 * page a pointer and later clicks write into that same object, so the list must stay alive while
 * the page uses it. A row's mark is read as a number: 0 untagged, 1 tagged for exclusion, 2 partly
 * tagged, 3 marked for backup. Dialogs are answered from a queue filled before the click or, where
 * a real window opens, by a timer started before it.
 */
#include "taskeditor/forms/SubDirPage.h"

#include "foundation/run/ScriptedDialogService.h"
#include "taskeditor/dialogs/ShowFilesDlg.h"
#include "ui/SelectDlg.h"
#include "ui/dialogs/SelectFromListDlg.h"
#include "testsupport/ScreenshotSupport.h"
#include "testsupport/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTimer>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// The page on a source folder src/{A/{P,Q},B,Docs/sub}.
class SubDirPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        for (const char *dir : {"A/P", "A/Q", "B", "Docs/sub"})
            ASSERT_TRUE(QDir().mkpath(src(QLatin1String(dir))));
        m_dir.SPath = src();
        page.ReportError = [this](const QString &text) { errors << text; };
        page.ShowInfo = [this](const QString &text) { infos << text; };
        QObject::connect(&page, &TSubDirPage::MarksChanged, [this] { ++changes; });
        page.resize(600, 360);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    }

    QString src(const QString &rel = {}) const
    {
        return rel.isEmpty() ? m_tmp.filePath("src") : m_tmp.filePath("src/" + rel);
    }
    template <class T> T *child(const char *name) { return page.findChild<T *>(QLatin1String(name)); }
    QTreeView *view() { return child<QTreeView>("DirTreeView"); }
    // state("") asks for the root row. An index that is not valid yields an empty variant and so
    // 0, the number of an untagged row; where the row itself is in question, check the index too,
    // as click does.
    int state(const QString &rel) { return page.IndexOfPath(src(rel)).data(TSubDirItemModel::StateRole).toInt(); }

    // A click on the icon (or the text) of the row of rel.
    void click(const QString &rel, bool onIcon)
    {
        const QModelIndex index = page.IndexOfPath(rel.isEmpty() ? src() : src(rel));
        // ASSERT_TRUE leaves click, not the test that called it: the test goes on after a missing
        // row, with the failure noted under its path.
        ASSERT_TRUE(index.isValid()) << rel.toStdString();
        view()->scrollTo(index);
        // visualRect is in viewport coordinates and moves with scrolling, so it is taken after
        // scrollTo. The icon is hit 6 pixels in from the left edge of the row's rectangle, the
        // text 2 pixels in from the right edge.
        const QRect r = view()->visualRect(index);
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {},
                          onIcon ? QPoint(r.left() + 6, r.center().y()) : QPoint(r.right() - 2, r.center().y()));
    }

    QTemporaryDir m_tmp;
    // Declared before page and thus destroyed after it, so the list a test has shown outlives the
    // page that points to it.
    TExtensionList m_dir{TTimePeriod{}, sdmNormal};
    TSubDirPage page;
    QStringList errors, infos;
    int changes = 0;
};

TEST_F(SubDirPageTest, AClickOnTheIconTogglesAClickOnTheTextDoesNot)
{
    page.ShowDir(&m_dir, {}, false);
    ASSERT_TRUE(view()->isExpanded(page.IndexOfPath(src())));
    EXPECT_EQ(page.Model().rowCount(page.IndexOfPath(src())), 3);
    click("B", false);
    EXPECT_EQ(state("B"), 0);
    EXPECT_EQ(changes, 0);
    click("B", true);
    // Tagging B makes the root partly tagged, 2, because A and Docs stay untagged. Two rows change
    // their mark, yet MarksChanged comes once for the click.
    EXPECT_EQ(state("B"), 1);
    EXPECT_EQ(state(""), 2);
    EXPECT_TRUE(m_dir.SubDirList.Contains(src("B")));
    EXPECT_EQ(changes, 1);
    // The hint of a row says what its mark does to the backup.
    EXPECT_EQ(page.IndexOfPath(src("B")).data(Qt::ToolTipRole).toString(),
              "B: tagged - not backed up, nor any of its subdirectories\n"
              "A click on the folder icon tags or untags it.");
    EXPECT_TRUE(page.IndexOfPath(src("Docs")).data(Qt::ToolTipRole).toString().startsWith("Docs: not tagged - backed up"));
    // The space bar toggles the current row; F11 names its state.
    view()->setFocus();
    view()->setCurrentIndex(page.IndexOfPath(src("A")));
    QTest::keyClick(view(), Qt::Key_Space);
    EXPECT_EQ(state("A"), 1);
    QTest::keyClick(view(), Qt::Key_F11);
    EXPECT_EQ(infos, QStringList{"Select subdirectories\nSubdirectory: A - excluded"});
    // The icon drawn follows the state.
    const QPixmap icon = page.IndexOfPath(src("A")).data(Qt::DecorationRole).value<QPixmap>();
    EXPECT_EQ(icon.toImage(), TSubDirPage::StatePixmap(1, icon.width()).toImage());
    // Without this check the one before would pass even if states 1 and 0 were drawn alike.
    EXPECT_NE(icon.toImage(), TSubDirPage::StatePixmap(0, icon.width()).toImage());
}

// A folder is read when it is opened; a tagged folder passes its tag to the rows read.
TEST_F(SubDirPageTest, OpeningAFolderReadsItsChildren)
{
    page.ShowDir(&m_dir, {}, false);
    const QModelIndex a = page.IndexOfPath(src("A"));
    ASSERT_EQ(page.Model().rowCount(a), 0); // not read yet, but it may be opened
    // hasChildren has to answer true while rowCount is still 0, or the view would offer no way to
    // open the row.
    ASSERT_TRUE(page.Model().hasChildren(a));
    click("A", true);
    view()->expand(a);
    ASSERT_EQ(page.Model().rowCount(a), 2);
    EXPECT_EQ(page.Model().index(0, 0, a).data().toString(), "P");
    EXPECT_EQ(state("A/P"), 1);
    EXPECT_EQ(state("A/Q"), 1);
    // Untagging one of them leaves the other tagged.
    click("A/P", true);
    // One entry, and it is A/Q: neither A nor P is in the list. The tag now sits on the child that
    // still carries it, and A shows 2.
    EXPECT_EQ(m_dir.SubDirList.Count(), 1);
    EXPECT_TRUE(m_dir.SubDirList.Contains(src("A/Q")));
    EXPECT_EQ(state("A"), 2);
}

TEST_F(SubDirPageTest, ModesPatternsAndBrokenPatterns)
{
    // The folder's mask is set before ShowDir, which tags the matching Docs and selects "D*" in
    // the list. "#(" is listed for the task but is not in this mask, so it stays unselected.
    m_dir.DirMask = QStringList{"D*"};
    page.ShowDir(&m_dir, {"D*", "#(", "B"}, false);
    EXPECT_EQ(state("Docs"), 1);
    auto *list = child<QListWidget>("DirFilterList");
    ASSERT_EQ(list->count(), 3);
    EXPECT_TRUE(list->item(0)->isSelected());
    EXPECT_FALSE(list->item(1)->isSelected());
    EXPECT_TRUE(child<QRadioButton>("rbExcludeDirs")->isChecked());

    // Switching the mode keeps the tag on Docs and turns its meaning round, so its state goes from
    // 1 to 3, while the untagged B is now the one left out.
    child<QRadioButton>("rbIncludeDirs")->click();
    EXPECT_TRUE(m_dir.IncludeDirs);
    EXPECT_EQ(state("Docs"), 3);
    EXPECT_TRUE(page.IndexOfPath(src("Docs")).data(Qt::ToolTipRole).toString().startsWith(
        "Docs: tagged - backed up with all its subdirectories"));
    EXPECT_TRUE(page.IndexOfPath(src("B")).data(Qt::ToolTipRole).toString().startsWith("B: not tagged - not backed up"));

    // Apply with two patterns chosen, one of which does not compile: it is reported.
    list->clearSelection();
    list->item(1)->setSelected(true);
    list->item(2)->setSelected(true);
    child<QPushButton>("ApplyDirFilterBtn")->click();
    // Apply replaces the mask by the selected patterns, so "D*" is gone and the tag of Docs with
    // it. "#(" stays in the mask although its group is never closed and it tags nothing; "B" is
    // still applied, as 3 because the mode is now include.
    EXPECT_EQ(m_dir.DirMask, (QStringList{"#(", "B"}));
    EXPECT_EQ(state("Docs"), 0);
    EXPECT_EQ(state("B"), 3);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("The pattern \"#(\" was not applied: Illegal regular expression!"))
        << errors[0].toStdString();

    // Remove with "B" chosen: its tag goes.
    list->clearSelection();
    list->item(2)->setSelected(true);
    child<QPushButton>("RemDirFilterBtn")->click();
    EXPECT_EQ(m_dir.DirMask, QStringList{"#("});
    EXPECT_EQ(state("B"), 0);
    EXPECT_TRUE(m_dir.SubDirList.IsEmpty());
}

// In sdmFiles the root is shown as backed up, 3, has no rows below it and cannot be toggled, even
// with a subfolder in SubDirList.
TEST_F(SubDirPageTest, AFolderOfFilesShowsItsRootWithoutModeButtons)
{
    TExtensionList files(TTimePeriod{}, sdmFiles);
    files.SPath = src();
    files.SubDirList.Add(src("A"));
    page.ShowDir(&files, {}, false);
    EXPECT_EQ(state(""), 3);
    EXPECT_EQ(page.Model().rowCount(page.IndexOfPath(src())), 0);
    EXPECT_TRUE(child<QRadioButton>("rbIncludeDirs")->isHidden());
    EXPECT_TRUE(child<QRadioButton>("rbExcludeDirs")->isHidden());
    click("", true);
    EXPECT_EQ(state(""), 3);
    EXPECT_EQ(changes, 0);
    page.ShowDir(nullptr, {}, false);
    EXPECT_EQ(page.Model().rowCount(), 0);
    EXPECT_FALSE(page.isEnabled());
}

// "Edit" hands the task's patterns to the list dialog and takes back what it answers; the
// pattern chosen there is selected, and a cancelled dialog changes nothing.
TEST_F(SubDirPageTest, EditMakesChangesAndRemovesPatterns)
{
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    page.ShowDir(&m_dir, {"D*", "B"}, false);
    QSignalSpy edited(&page, &TSubDirPage::MaskExprsChanged);
    auto *list = child<QListWidget>("DirFilterList");
    list->item(1)->setSelected(true);
    EntryAnswer answer;
    answer.Result = mrOk;
    answer.List = QStringList{"B", "A*", "#^Q$"}; // "D*" removed, two made, order changed
    answer.Text = QStringLiteral("A*");
    // Answers are queued before the click because both dialogs run inside it: first the list, then
    // the question whether to apply what was added.
    dialogs.answerEntry(answer);
    dialogs.answer(mrNo); // not applied at once
    child<QPushButton>("EditDirFilterBtn")->click();
    ASSERT_EQ(dialogs.calls().size(), 2);
    EXPECT_EQ(dialogs.calls()[1].kind, ScriptedDialogService::Kind::Message) << "the offer to apply the new ones";
    EXPECT_TRUE(m_dir.DirMask.isEmpty());
    const EntryRequest &asked = dialogs.calls()[0].entry;
    EXPECT_EQ(asked.Dialog, EntryDialog::SelectFromList);
    EXPECT_EQ(asked.Title, "Patterns for directory selection");
    EXPECT_EQ(asked.Desc, "Text pattern:");
    EXPECT_EQ(asked.List, (QStringList{"D*", "B"}));
    EXPECT_EQ(asked.Text, "B");
    EXPECT_EQ(asked.Options, (1 << soEdit) | (1 << soOrder) | (1 << soDelAll) | (1 << soNoConfirm));
    ASSERT_EQ(edited.size(), 1);
    EXPECT_EQ(edited[0][0].toStringList(), answer.List);
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(1)->text(), "A*");
    EXPECT_EQ(list->selectedItems().size(), 1);
    // The answer puts "A*" in row 1 and names it as its text, so it is the selected one; "B",
    // selected before, has moved to row 0.
    EXPECT_TRUE(list->item(1)->isSelected());
    // The chosen pattern applied tags the folders it matches.
    child<QPushButton>("ApplyDirFilterBtn")->click();
    EXPECT_EQ(m_dir.DirMask, QStringList{"A*"});
    EXPECT_EQ(state("A"), 1);

    // Cancel: nothing changes.
    child<QPushButton>("EditDirFilterBtn")->click();
    // Both answers are used up, so the dialog gets none and the service counts it as unanswered.
    // The page takes that as a cancel: no second signal, the same three patterns.
    EXPECT_EQ(edited.size(), 1);
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(dialogs.unansweredCount(), 1);
}

// A pattern no source folder uses does nothing: the list marks it, and OK of "Edit" with a folder
// shown offers to apply the new ones there.
TEST_F(SubDirPageTest, UnusedPatternsAreMarkedAndNewOnesOfferedForApplying)
{
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    m_dir.DirMask = QStringList{"B"};
    page.ShowDir(&m_dir, {"B", "Q*"}, false);
    auto *list = child<QListWidget>("DirFilterList");
    const auto unused = [list](int row) { return list->item(row)->data(TSubDirPage::PatternUnusedRole).toBool(); };
    ASSERT_EQ(list->count(), 2);
    EXPECT_FALSE(unused(0));
    EXPECT_FALSE(list->item(0)->font().italic());
    // The mark is about masks and not about folder names: "Q*" would match the folder A/Q, yet it
    // is unused because the mask does not hold it.
    EXPECT_TRUE(unused(1)) << "\"Q*\" is in no source folder";
    EXPECT_TRUE(list->item(1)->font().italic());
    EXPECT_EQ(list->item(1)->toolTip(), "Not used by any source folder: select it and press \"Apply\"");
    // A pattern another source folder uses is not marked.
    page.PatternsInUse = [] { return QStringList{"B", "Q*"}; };
    page.ShowDir(&m_dir, {"B", "Q*"}, false);
    EXPECT_FALSE(unused(1));
    // From here the hook reads m_dir's mask at each call, so it sees what the edit below adds:
    // "Docs" counts as used once it is applied, and "Q*" falls back to unused.
    page.PatternsInUse = [this] { return m_dir.DirMask; };

    EntryAnswer answer;
    answer.Result = mrOk;
    answer.List = QStringList{"B", "Q*", "Docs"};
    answer.Text = QStringLiteral("Docs");
    dialogs.answerEntry(answer);
    dialogs.answer(mrYes);
    child<QPushButton>("EditDirFilterBtn")->click();
    ASSERT_EQ(dialogs.calls().size(), 2);
    const MessageRequest &offer = dialogs.calls()[1].message;
    EXPECT_EQ(offer.DlgType, mdtConfirmYesNo);
    EXPECT_TRUE(offer.Text.contains("Docs"));
    EXPECT_FALSE(offer.Text.contains("Q*")) << "only what the edit added";
    // Yes: the folder keeps its pattern and gains the new one; the tree and the list follow.
    EXPECT_EQ(m_dir.DirMask, (QStringList{"B", "Docs"}));
    // The offer adds to the mask, where the Apply button replaces it by the selection; B is
    // therefore still tagged next to Docs.
    EXPECT_EQ(state("Docs"), 1);
    EXPECT_EQ(state("B"), 1);
    ASSERT_EQ(list->count(), 3);
    EXPECT_FALSE(unused(2));
    EXPECT_TRUE(unused(1));
    EXPECT_GE(changes, 1);

    // Nothing new: no question.
    answer.List = QStringList{"B", "Q*", "Docs"};
    dialogs.answerEntry(answer);
    child<QPushButton>("EditDirFilterBtn")->click();
    // Three calls: the two from the first edit and one list dialog now, with no message after it.
    EXPECT_EQ(dialogs.calls().size(), 3);
}

// The same through the real list dialog: a pattern deleted and another moved up there.
TEST_F(SubDirPageTest, TheRealListDialogRemovesAndReordersPatterns)
{
    UiDialogService service;
    DialogServiceScope scope(service);
    page.ShowDir(&m_dir, {"D*", "B", "A*"}, false);
    QSignalSpy edited(&page, &TSubDirPage::MaskExprsChanged);
    QString title, desc;
    QTimer driver;
    // The click on the edit button returns once the dialog is closed. Until then this slot runs
    // from the dialog's own event loop, looks for the active modal window every 20 milliseconds
    // and leaves if it is not the list dialog.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<TSelectFromListDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before the buttons are pressed, so the steps run once. Nothing would answer a
        // further dialog after that; this edit adds no pattern, so no offer to apply follows.
        driver.stop();
        title = dialog->windowTitle();
        desc = dialog->lbDesc->text();
        const auto select = [dialog](const QString &AText) {
            const QList<QListWidgetItem *> items = dialog->lbxStringList->findItems(AText, Qt::MatchExactly);
            ASSERT_EQ(items.size(), 1) << qPrintable(AText);
            dialog->lbxStringList->clearSelection();
            dialog->lbxStringList->setCurrentItem(items[0]);
        };
        // The list D*, B, A* loses B; then A* moves from row 1 to row 0, giving A*, D*.
        select(QStringLiteral("B"));
        dialog->btnDelete->click();
        select(QStringLiteral("A*"));
        dialog->UpBtn->click();
        dialog->OKBtn->click();
    });
    driver.start(20);
    child<QPushButton>("EditDirFilterBtn")->click();
    EXPECT_EQ(title, "Patterns for directory selection");
    EXPECT_EQ(desc, "Text pattern:");
    ASSERT_EQ(edited.size(), 1);
    EXPECT_EQ(edited[0][0].toStringList(), (QStringList{"A*", "D*"}));
    auto *list = child<QListWidget>("DirFilterList");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "A*");
    EXPECT_TRUE(list->item(0)->isSelected());
}

// A double click on a pattern edits that pattern in one line; the task's list changes with it.
TEST_F(SubDirPageTest, ADoubleClickChangesOnePattern)
{
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    page.ShowDir(&m_dir, {"D*", "B"}, false);
    QSignalSpy edited(&page, &TSubDirPage::MaskExprsChanged);
    auto *list = child<QListWidget>("DirFilterList");
    EntryAnswer answer;
    answer.Result = mrOk;
    answer.Text = QStringLiteral("Do*");
    dialogs.answerEntry(answer);
    const QRect r = list->visualItemRect(list->item(0));
    // A double click as the window gets it: a click, then the second press.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
    // One dialog for the two mouse events, and no offer to apply follows, though "Do*" is new to
    // the list.
    ASSERT_EQ(dialogs.calls().size(), 1);
    const EntryRequest &asked = dialogs.calls()[0].entry;
    EXPECT_EQ(asked.Dialog, EntryDialog::SimpleText);
    EXPECT_EQ(asked.Title, QString());
    EXPECT_EQ(asked.Desc, "Directory filters");
    EXPECT_EQ(asked.Text, "D*");
    EXPECT_EQ(list->item(0)->text(), "Do*");
    EXPECT_TRUE(list->item(0)->isSelected());
    ASSERT_EQ(edited.size(), 1);
    EXPECT_EQ(edited[0][0].toStringList(), (QStringList{"Do*", "B"}));
}

// The tree's pop-up menu shows the files of the folder of the current row in the file list.
TEST_F(SubDirPageTest, ThePopupMenuShowsTheFilesOfASubfolder)
{
    page.ShowDir(&m_dir, {}, false);
    auto *menu = page.findChild<QMenu *>(QStringLiteral("pmTree"));
    ASSERT_TRUE(menu);
    auto *show = menu->findChild<QAction *>(QStringLiteral("itmShowfiles"));
    ASSERT_TRUE(show);
    EXPECT_EQ(show->text(), "Show files of subdirectory ...");
    view()->setCurrentIndex(page.IndexOfPath(src("Docs")));
    QString shown;
    QTimer closer;
    // trigger returns when the file list is closed, so the timer has to read its folder and close
    // it from inside that call. The folder is read first, while the dialog is still open.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<TShowFilesDialog *>(QApplication::activeModalWidget())) {
            shown = dialog->CurrentDir();
            dialog->close();
        }
    });
    closer.start(20);
    show->trigger();
    // cleanPath takes off a trailing slash, so the check holds whether the dialog reports the
    // folder with or without one.
    EXPECT_EQ(QDir::cleanPath(shown), src("Docs"));
}

class SubDirPageScreens : public kvtest::ScreenshotTest
{
};

TEST_F(SubDirPageScreens, ThePageInBothStyles)
{
    QTemporaryDir tmp;
    for (const char *dir : {"Documents/Letters", "Documents/Bills", "Pictures/2024", "Music", ".cache/x"})
        QDir().mkpath(tmp.filePath(QLatin1String(dir)));
    TExtensionList dir(TTimePeriod{}, sdmNormal);
    dir.SPath = tmp.path();
    // One tag at the top level and one a level down: .cache is tagged as a whole, Documents
    // partly, because Letters stays untagged, and Pictures and Music not at all.
    dir.SubDirList.Add(tmp.filePath(".cache"));
    dir.SubDirList.Add(tmp.filePath("Documents/Bills"));
    shoot("subdirectories", [&] {
        auto page = std::make_unique<TSubDirPage>();
        page->ReportError = [](const QString &) {};
        page->resize(640, 360);
        page->ShowDir(&dir, {"*cache*", "#^tmp"}, false);
        page->findChild<QTreeView *>(QStringLiteral("DirTreeView"))->expand(page->IndexOfPath(tmp.filePath("Documents")));
        return page;
    });
}

} // namespace
