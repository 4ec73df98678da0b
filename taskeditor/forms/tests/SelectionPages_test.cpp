/*
 * Drives the pages on which a user chooses what a source folder backs up, through their real
 * widgets and without a main window. The tests fill a TExtensionList, hand it over with ShowDir,
 * click or type, and then compare the list, the widgets and the Changed signals. Pages and panel
 * work directly on the data they are given, so the tests read results from their own objects.
 * Questions go to a scripted dialog service, whose answers must be queued before the click that
 * asks. The last test makes screenshots of the same widgets.
 */
#include "taskeditor/forms/FilesPage.h"
#include "taskeditor/forms/TypeListsPanel.h"
#include "taskeditor/forms/TypesPage.h"
#include "taskeditor/forms/FolderBrowser.h"

#include "foundation/files/FileTimes.h"
#include "foundation/run/ScriptedDialogService.h"
#include "taskeditor/model/ExtTypeModel.h"
#include "ui/dialogs/PhDlg.h"
#include "testsupport/ScreenshotSupport.h"
#include "testsupport/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeView>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// Types "A" .. "H" in the exclude list, entry i with i+1 files of 100 bytes each.
void fillTypes(TExtensionList &ADir, int ACount = 8)
{
    // With the default 8 types the totals are 1 + 2 + ... + 8 = 36 files and 3600 bytes, the
    // figures the tests subtract from. The data of each entry also holds its own position in the
    // list.
    for (int i = 0; i < ACount; ++i) {
        const int at = ADir.Exclude.Add(QString(QChar(u'A' + i)));
        ADir.Exclude.SetData(at, TExtListData{at, i + 1, (i + 1) * 100});
        ADir.ECount += i + 1;
        ADir.EBytes += (i + 1) * 100;
    }
}

// Reads the names row by row from the model, so the result shows the order on screen, after any
// sorting.
QStringList shownTypes(const TExtTypeModel &AModel)
{
    QStringList names;
    for (int row = 0; row < AModel.rowCount(); ++row)
        names << AModel.index(row, 0).data().toString();
    return names;
}

QList<int> selectedRows(const QTreeView *AView)
{
    // The selection model promises no order of rows, hence the sorting before the comparison.
    QList<int> rows;
    for (const QModelIndex &index : AView->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

class TypesPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Keeping the flag of each signal lets a test check both how often the page reported a
        // change and whether it asked for a recount.
        QObject::connect(&page, &TTypesPage::Changed, [this](bool recount) { changes << recount; });
        page.resize(640, 320);
        page.show();
    }
    template <class T> T *child(const char *name) { return page.findChild<T *>(QLatin1String(name)); }
    void selectExcludeRows(const QList<int> &rows)
    {
        // The old selection is cleared first because the loop adds to it. The Rows flag extends
        // each choice from the first column to the whole row, which selectedRows needs to report
        // it.
        QTreeView *view = page.ExcludeView();
        view->clearSelection();
        for (int row : rows)
            view->selectionModel()->select(page.ExcludeModel().index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Declared before the page and so destroyed after it, because the page works on this list once
    // ShowDir has received its address.
    TExtensionList dir{TTimePeriod{}, sdmNormal};
    TTypesPage page;
    QList<bool> changes;
};

TEST_F(TypesPageTest, MovingRowsTwoFiveAndSevenMovesTheirCountsAndSelectsRowTwoAfter)
{
    fillTypes(dir);
    page.ShowDir(&dir);
    selectExcludeRows({2, 5, 7});
    child<QToolButton>("AnBtn")->click();
    // Rows 2, 5 and 7 are C, F and H with 3, 6 and 8 files. They arrive as H, F, C, that is, from
    // the bottom row up, so 17 files and 1700 bytes change sides.
    EXPECT_EQ(dir.Include.Names(), (QStringList{"H", "F", "C"}));
    EXPECT_EQ(dir.ICount, 8 + 6 + 3);
    EXPECT_EQ(dir.IBytes, 1700);
    EXPECT_EQ(dir.ECount, 36 - 17);
    EXPECT_EQ(dir.EBytes, 3600 - 1700);
    EXPECT_EQ(shownTypes(page.ExcludeModel()), (QStringList{"A", "B", "D", "E", "G"}));
    // The selection settles on the topmost row that was moved, which now shows D, so a user can
    // carry on from there.
    EXPECT_EQ(selectedRows(page.ExcludeView()), QList<int>{2});
    // The last type moved is the one selected in the other list.
    const QList<int> incl = selectedRows(page.IncludeView());
    ASSERT_EQ(incl.size(), 1);
    EXPECT_EQ(page.IncludeModel().index(incl[0], 0).data().toString(), QStringLiteral("C"));
    EXPECT_EQ(page.IncludeModel().index(incl[0], 1).data().toString(), QStringLiteral("3"));
    // Three types moved with one click give a single signal, and it asks for a recount.
    EXPECT_EQ(changes, QList<bool>{true});
    // The positions stored with the entries follow the removals.
    for (int i = 0; i < dir.Exclude.Count(); ++i)
        EXPECT_EQ(dir.Exclude.Data(i)->Index, i);
}

TEST_F(TypesPageTest, IncludeAllEmptiesTheOtherListAndItsCounters)
{
    fillTypes(dir);
    page.ShowDir(&dir);
    child<QToolButton>("AlleAnBtn")->click();
    EXPECT_EQ(page.ExcludeModel().rowCount(), 0);
    EXPECT_EQ(page.IncludeModel().rowCount(), 8);
    EXPECT_EQ(dir.ECount, 0);
    EXPECT_EQ(dir.EBytes, 0);
    EXPECT_EQ(dir.ICount, 36);
    EXPECT_EQ(dir.IBytes, 3600);
    // The way back has to restore the full 36 files, which shows that the counters move with the
    // types and are not just set to zero.
    child<QToolButton>("AlleAusBtn")->click();
    EXPECT_EQ(page.IncludeModel().rowCount(), 0);
    EXPECT_EQ(dir.ICount, 0);
    EXPECT_EQ(dir.ECount, 36);
}

TEST_F(TypesPageTest, FilesWithoutExtensionShowAsNoneAndMoveByDoubleClick)
{
    const int at = dir.Exclude.Add(QString::fromUtf16(NoExtTypeName));
    dir.Exclude.SetData(at, TExtListData{at, 4, 400});
    page.ShowDir(&dir);
    ASSERT_EQ(shownTypes(page.ExcludeModel()), QStringList{"<none>"});
    QTreeView *view = page.ExcludeView();
    const QRect r = view->visualRect(page.ExcludeModel().index(0, 0));
    // A real double click begins with a normal click, which selects the row, so the test sends
    // both.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(shownTypes(page.IncludeModel()), QStringList{"<none>"});
    EXPECT_EQ(dir.Include.Name(0), QString::fromUtf16(NoExtTypeName));
    EXPECT_EQ(dir.ICount, 4);
}

TEST_F(TypesPageTest, UnderAnExtensionFilterNothingMoves)
{
    fillTypes(dir, 3);
    // The mode is set before ShowDir because the page takes the state of its buttons from the list
    // when it is shown.
    dir.EFilter.SetMode(fmInclude);
    page.ShowDir(&dir);
    EXPECT_FALSE(child<QToolButton>("AnBtn")->isEnabled());
    EXPECT_FALSE(child<QRadioButton>("ExcludeRB")->isEnabled());
    EXPECT_TRUE(child<QRadioButton>("IncludeRB")->isChecked());
    QTreeView *view = page.ExcludeView();
    const QRect r = view->visualRect(page.ExcludeModel().index(1, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    // The double click lands on an existing row, so the unchanged lists show that the move was
    // refused and not that the mouse missed.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(dir.Exclude.Count(), 3);
    EXPECT_EQ(dir.Include.Count(), 0);
    EXPECT_TRUE(changes.isEmpty());
}

TEST_F(TypesPageTest, SwitchingTheModeKeepsBothListsAndNeedsNoRecount)
{
    fillTypes(dir, 3);
    page.ShowDir(&dir);
    child<QRadioButton>("IncludeRB")->click();
    EXPECT_EQ(dir.InclMode, buInclude);
    EXPECT_EQ(dir.Exclude.Count(), 3);
    // The change is reported, but with false: no type changed sides, so the counts still hold.
    EXPECT_EQ(changes, QList<bool>{false});
}

TEST_F(TypesPageTest, HeaderClicksSortCountsDescendingFirstAndThenTurnRound)
{
    fillTypes(dir, 4);
    page.ShowDir(&dir);
    QHeaderView *header = page.ExcludeView()->header();
    // The click goes 5 pixels into the section of column 1, the file counts, well inside its left
    // edge.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
    // D has 4 files and A has 1, so descending order by count puts D first. The second click on
    // the same column reverses it.
    EXPECT_EQ(shownTypes(page.ExcludeModel()), (QStringList{"D", "C", "B", "A"}));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
    EXPECT_EQ(shownTypes(page.ExcludeModel()), (QStringList{"A", "B", "C", "D"}));
}

// The gauge as drawn: red with a bar from the top above 1 MiB, green with a bar rising from the
// bottom, no bar up to 1 KiB.
TEST_F(TypesPageTest, TheGaugeIsDrawnByTheSizeOfTheType)
{
    // One size for each range: 2 MiB is above 1 MiB, 50 KiB lies between the limits, and 1000
    // bytes stays under the 1024 of 1 KiB.
    const struct {
        const char *name;
        qint64 size;
        QColor body;
        bool barTop, barBottom;
    } cases[] = {
        {"BIG", 2 * 1048576, Qt::red, true, false},
        {"MID", 50 * 1024, QColor(0, 160, 0), false, true},
        {"TINY", 1000, QColor(0, 160, 0), false, false},
    };
    for (const auto &c : cases) {
        const int at = dir.Exclude.Add(QLatin1String(c.name));
        dir.Exclude.SetData(at, TExtListData{at, 1, c.size});
    }
    page.ShowDir(&dir);
    // A selected or current row could be drawn in highlight colours, which would disturb the
    // pixels compared below.
    page.ExcludeView()->clearSelection();
    page.ExcludeView()->setCurrentIndex(QModelIndex());
    // Pending layout and paint events are handled first, so the row positions match the grabbed
    // picture.
    QCoreApplication::processEvents();
    const QImage image = page.ExcludeView()->viewport()->grab().toImage();
    // The gauge grows with the screen resolution. At 96 dpi the factor is 1, at 144 dpi it is 1.5,
    // and the sample points are scaled alike.
    const double scale = page.ExcludeView()->logicalDpiX() / 96.0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The model can order its rows differently from the list, so the position in the list is
        // translated to a row.
        const int row = page.ExcludeModel().RowOf(dir.Exclude.IndexOf(QLatin1String(c.name)));
        const QRect r = page.ExcludeView()->visualRect(page.ExcludeModel().index(row, TExtTypeModel::ColSize));
        // The gauge is 16 units high and centred in its row: in a row of 20 pixels at factor 1 it
        // begins 2 pixels down.
        const double top = r.top() + (r.height() - 16 * scale) / 2;
        const auto pixel = [&](double x, double y) {
            return image.pixelColor(int(r.left() + x * scale), int(top + y * scale));
        };
        const QColor yellow(Qt::yellow);
        // Height 4 lies in the upper half of the gauge and 12.5 in the lower one, so a yellow
        // pixel tells from which end the bar was drawn.
        EXPECT_EQ(pixel(5, 4) == yellow, c.barTop);
        EXPECT_EQ(pixel(5, 12.5) == yellow, c.barBottom);
        // The body colour is read at the end without a bar: below for the big type, above for the
        // other two.
        EXPECT_EQ(pixel(5, c.barTop ? 12.5 : 4), c.body);
    }
}

class FilesPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QObject::connect(&page, &TFilesPage::Changed, [this] { ++changes; });
        page.resize(640, 420);
        page.show();
    }
    template <class T> T *child(const char *name) { return page.findChild<T *>(QLatin1String(name)); }

    ScriptedDialogService dialogs;
    // The scope is declared after the service and before the page, so the page is destroyed while
    // the scripted service is still in place.
    DialogServiceScope scope{dialogs};
    TExtensionList first{TTimePeriod{}, sdmNormal};
    TExtensionList dir{TTimePeriod{}, sdmNormal};
    TFilesPage page;
    int changes = 0;
};

TEST_F(FilesPageTest, NotForHiddenUnchecksOnlyAndStoresExclude)
{
    dir.Attributes.Hidden = amInclude;
    page.ShowDir(&dir, 1, &first);
    EXPECT_TRUE(child<QCheckBox>("cbHidInclude")->isChecked());
    // Filling the widgets from the list must not count as a change by the user.
    EXPECT_EQ(changes, 0);
    // One click clears the opposite box too, yet it counts as one change. Clicking the same box
    // again leaves both clear, which is stored as amIgnore.
    child<QCheckBox>("cbHidExclude")->click();
    EXPECT_FALSE(child<QCheckBox>("cbHidInclude")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("cbHidExclude")->isChecked());
    EXPECT_EQ(dir.Attributes.Hidden, amExclude);
    EXPECT_EQ(changes, 1);
    child<QCheckBox>("cbHidExclude")->click();
    EXPECT_EQ(dir.Attributes.Hidden, amIgnore);
    EXPECT_EQ(changes, 2);
}

TEST_F(FilesPageTest, TheSystemBoxesShowTheStoredValueWithoutOfferingAChange)
{
    dir.Attributes.System = amExclude;
    page.ShowDir(&dir, 0, nullptr);
    // A stored system setting stays visible although it can't be altered here, and the tooltip
    // must not be empty on the disabled box.
    auto *sysNot = child<QCheckBox>("cbSysExclude");
    EXPECT_TRUE(sysNot->isChecked());
    EXPECT_FALSE(sysNot->isEnabled());
    EXPECT_FALSE(child<QCheckBox>("cbSysInclude")->isEnabled());
    EXPECT_FALSE(sysNot->toolTip().isEmpty());
}

TEST_F(FilesPageTest, TodayFromTurnsTheFromPickerIntoATimeAndStoresTheMinutesOfTheDay)
{
    page.ShowDir(&dir, 0, nullptr);
    auto *slot = child<QComboBox>("cbTimeSlot");
    auto *from = child<QDateTimeEdit>("FromDate");
    EXPECT_FALSE(from->isVisible());
    slot->setCurrentIndex(tmToday);
    // Setting the index in code does not emit activated, which Qt sends for a choice by the user,
    // so the test emits it itself.
    emit slot->activated(tmToday);
    EXPECT_EQ(dir.TmPeriod.Mode, tmToday);
    EXPECT_TRUE(from->isVisible());
    EXPECT_FALSE(from->displayFormat().contains(u'y'));
    EXPECT_TRUE(child<QWidget>("rgTimeSelect")->isVisible());
    from->setTime(QTime(8, 30));
    // The time is stored as a fraction of a day: 8:30 is 8 * 60 + 30 = 510 minutes out of 1440.
    EXPECT_DOUBLE_EQ(dir.TmPeriod.DayTime, 510.0 / 1440);
    // Choosing the mode and setting the time each count; the test leaves open whether the picker
    // reports more than once.
    EXPECT_GE(changes, 2);
}

TEST_F(FilesPageTest, ADateRangeKeepsFromBeforeTo)
{
    dir.TmPeriod.Mode = tmSpan;
    dir.TmPeriod.Dat1 = DateAndTimeToDateTime(QDate(2024, 3, 1), QTime(0, 0));
    dir.TmPeriod.Dat2 = DateAndTimeToDateTime(QDate(2024, 3, 10), QTime(0, 0));
    page.ShowDir(&dir, 0, nullptr);
    auto *from = child<QDateTimeEdit>("FromDate");
    auto *to = child<QDateTimeEdit>("ToDate");
    EXPECT_TRUE(to->isVisible());
    // The new start of 20 March lies after the end of 10 March, so the end is pulled along to the
    // same day instead of leaving a reversed range.
    from->setDate(QDate(2024, 3, 20));
    EXPECT_EQ(to->date(), QDate(2024, 3, 20));
    child<QToolButton>("bbApplyTimeslot")->click();
    EXPECT_EQ(dir.TmPeriod.Dat2, DateAndTimeToDateTime(QDate(2024, 3, 20), QTime(0, 0)));
    // The edit of the date and the click on the apply button give one change together.
    EXPECT_EQ(changes, 1);
}

TEST_F(FilesPageTest, TheCopyButtonsAreForTheSecondFolderOnward)
{
    first.TmPeriod.Mode = tmLastDays;
    first.TmPeriod.Days = 12;
    first.FFilter.SetMode(fmExclude);
    first.FFilter.SetFilter(QStringLiteral("*.tmp"));
    // The first folder has no earlier one to copy from, so it is shown with index 0 and no source.
    page.ShowDir(&first, 0, nullptr);
    EXPECT_FALSE(child<QToolButton>("CopyTimeBtn")->isEnabled());
    EXPECT_FALSE(child<QToolButton>("CopyBtn")->isEnabled());
    // An entry of the kind sdmFiles gets no copied time range, even in second place with a source
    // at hand.
    TExtensionList files{TTimePeriod{}, sdmFiles};
    page.ShowDir(&files, 1, &first);
    EXPECT_FALSE(child<QToolButton>("CopyTimeBtn")->isEnabled());
    page.ShowDir(&dir, 1, &first);
    ASSERT_TRUE(child<QToolButton>("CopyTimeBtn")->isEnabled());
    child<QToolButton>("CopyTimeBtn")->click();
    EXPECT_EQ(dir.TmPeriod, first.TmPeriod);
    // The copied values have to reach the widgets as well as the list, or the page would show the
    // old time range.
    EXPECT_EQ(child<QComboBox>("cbTimeSlot")->currentIndex(), int(tmLastDays));
    EXPECT_EQ(child<QSpinBox>("edDays")->value(), 12);
    child<QToolButton>("CopyBtn")->click();
    EXPECT_EQ(dir.FFilter.Mode(), fmExclude);
    EXPECT_EQ(dir.FFilter.Filter(), QStringLiteral("*.tmp"));
    EXPECT_EQ(changes, 2);
}

TEST_F(FilesPageTest, AnInvalidSizeIsReportedAndKeepsTheLimits)
{
    // The values are the mode, the minimum and the maximum. As szSmaller needs just a maximum, the
    // minimum field is hidden.
    dir.SizeLimits = TSizeLimits{szSmaller, 0, 1000};
    page.ShowDir(&dir, 0, nullptr);
    auto *edMax = child<QLineEdit>("edMax");
    auto *edMin = child<QLineEdit>("edMin");
    EXPECT_TRUE(edMax->isVisible());
    EXPECT_FALSE(edMin->isVisible());
    edMax->setText(QStringLiteral("lots"));
    // setText does not end the editing, so the signal that makes the page read the field is sent
    // by hand.
    emit edMax->editingFinished();
    ASSERT_EQ(dialogs.calls().size(), 1);
    EXPECT_EQ(dialogs.calls()[0].message.Text, QStringLiteral("Invalid size value!"));
    EXPECT_EQ(dir.SizeLimits, (TSizeLimits{szSmaller, 0, 1000}));
    // "Between" needs both: with an unreadable minimum the mode stays until it is corrected.
    edMax->setText(QStringLiteral("2 MiB"));
    edMin->setText(QStringLiteral("x1"));
    // Choosing "between" reads both fields. The maximum "2 MiB" is valid but "x1" is not, so a
    // second message comes and the stored mode stays, while the minimum field appears so that it
    // can be corrected.
    child<QRadioButton>("rbSzBetween")->click();
    EXPECT_EQ(dialogs.calls().size(), 2);
    EXPECT_EQ(dir.SizeLimits.Mode, szSmaller);
    EXPECT_TRUE(edMin->isVisible());
    EXPECT_EQ(changes, 0);
    edMin->setText(QStringLiteral("1 KiB"));
    emit edMin->editingFinished();
    // The correction completes the pending choice: 1 KiB is 1024 and 2 MiB is 2 * 1048576 =
    // 2097152. It is the one change of the whole test, as the failed attempts report none.
    EXPECT_EQ(dir.SizeLimits, (TSizeLimits{szBetween, 1024, 2097152}));
    EXPECT_EQ(edMax->text(), QStringLiteral("2 MiB"));
    EXPECT_EQ(changes, 1);
}

TEST_F(FilesPageTest, TheNameFilterIsEditedThroughTheDialogService)
{
    page.ShowDir(&dir, 0, nullptr);
    EntryAnswer answer;
    answer.Result = mrOk;
    answer.Text = QStringLiteral("*.doc|*.odt");
    answer.FilterMode = fmInclude;
    dialogs.answerEntry(answer);
    child<QPushButton>("FilterBtn")->click();
    ASSERT_EQ(dialogs.calls().size(), 1);
    EXPECT_EQ(dialogs.calls()[0].entry.Title, QStringLiteral("Filter for filenames"));
    EXPECT_EQ(dir.FFilter.Mode(), fmInclude);
    // The label puts the mode into words in front of the masks; the tooltip splits them at "|" and
    // shows one on each line.
    EXPECT_EQ(child<QLabel>("paFilterMask")->text(), QStringLiteral("only *.doc|*.odt"));
    EXPECT_EQ(child<QLabel>("paFilterMask")->toolTip(), QStringLiteral("*.doc\n*.odt"));
    EXPECT_EQ(changes, 1);
}


class TypeListsPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The names are in alphabetical order without regard to case, which the position of a new
        // list depends on. Mode 0 makes X a type to include.
        for (const char *name : {"Audio", "Pictures", "temp"}) {
            TFilterPreset p;
            p.Name = QLatin1String(name);
            p.Mode = 0;
            p.Include = {QStringLiteral("X")};
            lists.push_back(p);
        }
        // The panel works on the lists and the folder through their addresses; both are declared
        // before it and so outlive it.
        panel.SetLists(&lists);
        panel.SetDir(&dir);
        panel.TaskFolder = [this] { return m_tmp.path(); };
        QObject::connect(&panel, &TTypeListsPanel::Applied, [this] { ++applied; });
        dir.Exclude.Add(QStringLiteral("TMP"));
        dir.Exclude.Add(QStringLiteral("BAK"));
        panel.show();
    }
    template <class T> T *child(const char *name) { return panel.findChild<T *>(QLatin1String(name)); }
    // One answer serves the questions for a name and for a file, so the text is given both as Text
    // and as the single entry of List.
    EntryAnswer text(const QString &AText)
    {
        EntryAnswer answer;
        answer.Result = mrOk;
        answer.Text = AText;
        answer.List = {AText};
        return answer;
    }

    QTemporaryDir m_tmp;
    ScriptedDialogService dialogs;
    DialogServiceScope scope{dialogs};
    TTypeLists lists;
    TExtensionList dir{TTimePeriod{}, sdmNormal};
    TTypeListsPanel panel;
    int applied = 0;
};

TEST_F(TypeListsPanelTest, NewWithAnExistingNameInOtherCaseOverwritesAndShowsIt)
{
    dialogs.answerEntry(text(QStringLiteral("PICTURES")));
    child<QPushButton>("NeuFilterBtn")->click();
    ASSERT_EQ(lists.size(), 3u);
    // The name matches "Pictures" without regard to case. That list is overwritten with the
    // folder's excluded types TMP and BAK, its mode goes from 0 to 1, and it keeps its old
    // spelling.
    EXPECT_EQ(panel.Chosen(), 1);
    EXPECT_EQ(lists[1].Name, QStringLiteral("Pictures"));
    EXPECT_EQ(lists[1].Mode, 1);
    EXPECT_EQ(lists[1].Exclude, (QStringList{"TMP", "BAK"}));
    EXPECT_EQ(child<QLabel>("FilterTyp")->text(), QStringLiteral("all except these file types"));
    EXPECT_EQ(child<QListWidget>("TypenListe")->count(), 2);
    EXPECT_EQ(dialogs.calls()[0].entry.Desc, QStringLiteral("Name of type list:"));
    // A new name goes in by order.
    dialogs.answerEntry(text(QStringLiteral("Office")));
    child<QPushButton>("NeuFilterBtn")->click();
    // "Office" sorts between "Audio" and "Pictures", so it takes index 1 and moves the rest down.
    EXPECT_EQ(panel.Chosen(), 1);
    EXPECT_EQ(child<QComboBox>("FilterListe")->currentText(), QStringLiteral("Office"));
}

TEST_F(TypeListsPanelTest, RemovingTheFirstOfThreeLeavesNoneChosen)
{
    panel.Choose(0);
    dialogs.answer(mrYes);
    child<QPushButton>("DelFilter")->click();
    EXPECT_EQ(lists.size(), 2u);
    // The list that moves up to index 0 is not chosen in place of the deleted one, so its types
    // can't be taken for those of the old choice.
    EXPECT_EQ(panel.Chosen(), -1);
    EXPECT_EQ(child<QListWidget>("TypenListe")->count(), 0);
    EXPECT_EQ(dialogs.calls()[0].message.Text, QStringLiteral("Delete file type list:\r\n\"Audio\"?"));
}

TEST_F(TypeListsPanelTest, ApplyGivesTheFolderTheListAndSaveAndLoadGoThroughFiles)
{
    // Index 2 is "temp", whose mode 0 turns the folder to include and gives it the type X.
    panel.Choose(2);
    child<QPushButton>("UseFilterBtn")->click();
    EXPECT_EQ(dir.InclMode, buInclude);
    EXPECT_EQ(dir.Include.Names(), QStringList{"X"});
    EXPECT_EQ(applied, 1);
    const QString file = m_tmp.filePath(QStringLiteral("temp.but"));
    dialogs.answerEntry(text(file));
    child<QPushButton>("SaveFilterBtn")->click();
    // The file offered for saving is made of the task folder, the name of the list and the ending
    // .but.
    EXPECT_EQ(dialogs.calls().back().entry.Text, file);
    ASSERT_TRUE(QFileInfo::exists(file));
    // Loading it back asks before overwriting the list of that name.
    dialogs.answerEntry(text(file));
    // The questions come in this order: first the file, then whether to overwrite "temp". After No
    // there are still three lists.
    dialogs.answer(mrNo);
    child<QPushButton>("LoadFilterBtn")->click();
    EXPECT_EQ(lists.size(), 3u);
    // A file that is no type list is refused with its name.
    const QString junk = m_tmp.filePath(QStringLiteral("junk.but"));
    // The length 11 covers the ten bytes written out and the zero byte that ends the literal.
    kvtest::writeFile(junk, QByteArray("\x01\x02garbage\xff", 11));
    dialogs.answerEntry(text(junk));
    child<QPushButton>("LoadFilterBtn")->click();
    EXPECT_EQ(dialogs.calls().back().message.Text, QStringLiteral("\"%1\" is not a file-type list").arg(junk));
    EXPECT_EQ(lists.size(), 3u);
}

// The placeholder button of the folder browser, for one folder and for several selected.
TEST(FolderBrowserPlaceholder, APathPlaceholderGoesIntoTheFieldAndTheSelectionIsCleared)
{
    QTemporaryDir tree;
    for (const char *sub : {"Documents/Letters", "Documents/Work"})
        QDir().mkpath(tree.filePath(QLatin1String(sub)));
    const QString docs = tree.filePath(QStringLiteral("Documents"));
    // Each case starts with "Work" marked in the field. What gets replaced depends on how many
    // folders are selected in the tree, not on the marked text alone.
    const struct {
        const char *name;
        int selected;          // folders selected in the tree
        bool confirmed;
        const char *expected;  // the field after; "*" stands for the folder path of docs
    } cases[] = {
        {"one folder: the selected part is replaced", 1, true, "*/%year%"},
        {"two folders: the whole field is replaced", 2, true, "%year%"},
        {"cancelled: nothing changes", 1, false, "*/Work"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each case lets the number of calls start from zero.
        ScriptedDialogService dialogs;
        DialogServiceScope scope{dialogs};
        TFolderBrowser browser;
        browser.show();
        QStringList added;
        QObject::connect(&browser, &TFolderBrowser::AddFolders, [&](const QStringList &AFolders) { added = AFolders; });
        ASSERT_TRUE(browser.ShowFolder(docs + QStringLiteral("/Work")));
        if (c.selected == 2)
            browser.ItemOf(docs + QStringLiteral("/Letters"))->setSelected(true);
        auto *field = browser.findChild<QLineEdit *>(QStringLiteral("edFolder"));
        // The start skips the path of docs and the slash after it: for a path of 20 characters the
        // marking begins at 21 and covers the 4 letters.
        field->setSelection(int(docs.size()) + 1, 4); // "Work"
        EntryAnswer answer;
        answer.Result = c.confirmed ? mrOk : mrCancel;
        answer.Text = c.confirmed ? QStringLiteral("%year%") : QString();
        dialogs.answerEntry(answer);
        browser.findChild<QPushButton *>(QStringLiteral("PhPathBtn"))->click();
        ASSERT_EQ(dialogs.calls().size(), 1u);
        EXPECT_EQ(dialogs.calls()[0].entry.Dialog, EntryDialog::Placeholder);
        EXPECT_EQ(dialogs.calls()[0].entry.PhType, int(ptPath));
        EXPECT_EQ(field->text(), QString::fromLatin1(c.expected).replace(u'*', docs));
        // After a placeholder the field no longer names the selected folder, so the selection
        // goes; after a cancel it has to stay.
        EXPECT_EQ(browser.Tree()->selectedItems().isEmpty(), c.confirmed);
        // "Add to task" then takes what the field holds.
        auto *add = browser.findChild<QPushButton *>(QStringLiteral("AddBtn"));
        ASSERT_TRUE(add->isEnabled());
        // In the cancelled case the click still happens, but the folders it passes on are not
        // compared.
        add->click();
        if (c.confirmed)
            EXPECT_EQ(added, QStringList{field->text()});
    }
}

class SelectionPagesScreens : public kvtest::ScreenshotTest
{
};

TEST_F(SelectionPagesScreens, FilesAndTypes)
{
    // The second list is there to be passed as the first folder, so the page appears as it does
    // for a later folder, with a source to copy from.
    TExtensionList dir{TTimePeriod{}, sdmNormal};
    TExtensionList prev{TTimePeriod{}, sdmNormal};
    dir.SizeLimits = TSizeLimits{szBetween, 1024, 20 * 1048576};
    dir.TmPeriod.Mode = tmSpan;
    dir.TmPeriod.Dat1 = DateAndTimeToDateTime(QDate(2024, 3, 1), QTime(0, 0));
    dir.TmPeriod.Dat2 = DateAndTimeToDateTime(QDate(2024, 3, 10), QTime(0, 0));
    dir.Attributes.Hidden = amExclude;
    dir.FFilter.SetMode(fmExclude);
    dir.FFilter.SetFilter(QStringLiteral("*.tmp|~*"));
    const struct {
        const char *name;
        qint64 size;
        bool include;
    } types[] = {{"DOC", 3 * 1048576, true}, {"ODT", 60 * 1024, true}, {"TXT", 900, true},
                 {"TMP", 40 * 1048576, false}, {"LOG", 300 * 1024, false}};
    // The sizes are spread over the three ranges of the gauge, from 900 bytes to 40 MiB, so the
    // picture shows its different forms.
    for (const auto &t : types) {
        TExtTypeList &list = t.include ? dir.Include : dir.Exclude;
        const int at = list.Add(QLatin1String(t.name));
        list.SetData(at, TExtListData{at, 3, t.size});
    }
    // The lambda builds the widget and hands over its ownership; the data it refers to lives in
    // the test and outlasts the picture.
    shoot("files-tab", [&] {
        auto page = std::make_unique<TFilesPage>();
        page->resize(720, 420);
        page->ShowDir(&dir, 1, &prev);
        return page;
    }, false);
    TTypeLists lists(2);
    lists[0].Name = QStringLiteral("Documents");
    lists[0].Mode = 0;
    lists[0].Include = {"DOC", "ODT", "PDF", "TXT", "XLSX", "ODS"};
    lists[1].Name = QStringLiteral("Temporary");
    lists[1].Exclude = {"TMP", "BAK"};
    shoot("types-tab", [&] {
        auto page = std::make_unique<TTypesPage>();
        auto *panel = new TTypeListsPanel;
        page->AddToolsPanel(panel);
        // The lists must be set before Choose, whose index refers to them.
        panel->SetLists(&lists);
        panel->Choose(0);
        page->resize(900, 340);
        page->ShowDir(&dir);
        return page;
    }, false);
    QTemporaryDir tree;
    // The folder with a leading dot counts as hidden on Unix, so the tree holds both kinds.
    for (const char *sub : {"Documents/Letters", "Documents/Work", "Pictures", ".config"})
        QDir().mkpath(tree.filePath(QLatin1String(sub)));
    shoot("folder-browser", [&] {
        auto browser = std::make_unique<TFolderBrowser>();
        browser->resize(300, 400);
        browser->ShowFolder(tree.filePath(QStringLiteral("Documents/Work")));
        return browser;
    }, false);
}

} // namespace
