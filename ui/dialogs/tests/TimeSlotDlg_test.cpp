// The drop-down list and the time-slot dialog shown offscreen: size, values and closing of the
// list; the controls of each mode, the dates that follow each other, and the period returned for
// OK, Cancel and Esc.
#include "foundation/files/FileTimes.h"
#include "ui/SelectDlg.h"
#include "ui/controls/NumberEd.h"
#include "ui/dialogs/DialogRules.h"
#include "ui/dialogs/ListSelectDlg.h"
#include "ui/dialogs/TimeSlotDlg.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QDateTimeEdit>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>

using namespace kv;
using namespace kv::test;

namespace {

// Gives a moment as the one double that TTimePeriod stores: whole days, plus the time of day as a
// fraction, so noon adds 0.5.
double day(int y, int m, int d, int h = 0, int min = 0, int s = 0)
{
    return DateAndTimeToDateTime(QDate(y, m, d), QTime(h, min, s));
}

// Only the mode varies between the calls. The start and end dates differ, so a mix-up of the two
// controls would show.
TTimePeriod samplePeriod(TTimeMode mode)
{
    TTimePeriod p;
    p.Mode = mode;
    p.TmRef = trCreate;
    p.Days = 7;
    p.Dat1 = day(2026, 3, 1);
    p.Dat2 = day(2026, 3, 31);
    // 1899-12-30 is day zero of this date count, so the value is a bare time: 8.25 / 24 = 0.34375.
    p.DayTime = day(1899, 12, 30, 8, 15);
    return p;
}

} // namespace

// The second argument of ShowList is the wished height: 200 is taken as it is, while 0 lets the
// list work out its height from the entries.
TEST(ListSelectDlg, SizeFollowsTheEntriesAndNothingShowsWhenEmpty)
{
    TListSelectDialog list;
    list.ShowList(QPoint(100, 100), 0);
    EXPECT_FALSE(list.isVisible()) << "an empty list shows nothing";
    for (int i = 0; i < 30; ++i)
        list.Add(QStringLiteral("entry %1").arg(i));
    const int item = ScaleFromDpi(17, list.PixelsPerInchOnCreate, &list);
    list.ShowList(QPoint(100, 100), 200);
    EXPECT_TRUE(list.isVisible());
    EXPECT_EQ(list.height(), 200);
    list.close();
    list.ShowList(QPoint(100, 100), 0);
    // 30 rows plus a fixed 6 pixels. With an unscaled row of 17 that is 30 * 17 + 6 = 516; on
    // other screens the row height follows the DPI.
    EXPECT_EQ(list.height(), 30 * item + 6);
    EXPECT_EQ(list.lbSelect->visualItemRect(list.lbSelect->item(0)).height(), item);
    list.close();
    list.Width = 600;
    list.ShowList(QPoint(100, 100), 0);
    EXPECT_EQ(list.width(), 600);
    list.close();
}

// A value travels with its text when sorting moves the row: "zulu" ends in row 3 but keeps the
// value 0. Choosing a row, by code or by click, calls OnSelect and closes the list.
TEST(ListSelectDlg, SortedEntriesReportTheirOwnValueAndTheClickCloses)
{
    TListSelectDialog list;
    list.SetSorted(true);
    list.Add(QStringLiteral("zulu"));  // value 0
    list.Add(QStringLiteral("alpha")); // value 1
    list.AddItem(QStringLiteral("mike"), 42);
    // The prefix belongs to the text that is sorted, and ">" comes before the letters, so this
    // last entry lands in row 0.
    list.AddList({QStringLiteral("one")}, QStringLiteral("> "));
    EXPECT_EQ(list.GetItem(0), QStringLiteral("> one"));
    EXPECT_EQ(list.GetItem(1), QStringLiteral("alpha"));
    // No entry has the value -1, so the 0 expected below can only come from a call of OnSelect.
    int chosen = -1;
    list.OnSelect = [&chosen](int value) { chosen = value; };
    list.ShowList(QPoint(10, 10), 0);
    ASSERT_TRUE(list.isVisible());
    list.SelectRow(3);
    EXPECT_EQ(list.GetItem(3), QStringLiteral("zulu"));
    EXPECT_EQ(chosen, 0) << "the value given when it was added, not its place";
    EXPECT_FALSE(list.isVisible());
    list.ShowList(QPoint(10, 10), 0);
    emit list.lbSelect->itemClicked(list.lbSelect->item(2));
    EXPECT_EQ(chosen, 42);
    EXPECT_FALSE(list.isVisible());

    TListSelectDialog unsorted;
    unsorted.SetSorted(false);
    // Assign takes the texts, their values by position and the row to mark. Without sorting "b"
    // stays first, and row 1 is "a" with the value 8.
    unsorted.Assign({QStringLiteral("b"), QStringLiteral("a")}, {7, 8}, 1);
    EXPECT_EQ(unsorted.GetItem(0), QStringLiteral("b"));
    EXPECT_EQ(unsorted.lbSelect->currentRow(), 1);
    EXPECT_EQ(unsorted.ValueAt(1), 8);
}

// The list gets its items in a single AddList, the reference gets them one at a time with the
// value 0, and both must agree row by row. The items hold a duplicate, a pair that differs only in
// case and a non-ASCII letter, where a sort in one go could end in another order.
TEST(ListSelectDlg, ListsAddedAtOnceMatchEntriesAddedOneByOne)
{
    const QStringList items = {QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("b"),
                               QStringLiteral("\u00e9"), QStringLiteral("a1")};
    const struct
    {
        bool sorted;
        bool earlier; // entries with their own values are in the list before
        const char *prefix;
    } rows[] = {{true, false, ""}, {true, false, "> "}, {false, false, "> "}, {true, true, ""}, {false, true, "x"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.sorted << row.earlier << row.prefix);
        TListSelectDialog list, reference;
        for (TListSelectDialog *each : {&list, &reference}) {
            each->SetSorted(row.sorted);
            if (row.earlier) {
                // With the empty prefix this "b" has the same text as two of the items, but the
                // value 7 against their 0, so comparing the values also checks the order among
                // equal texts.
                each->AddItem(QStringLiteral("b"), 7);
                each->AddItem(QStringLiteral("> a"), 8);
            }
        }
        list.AddList(items, QString::fromLatin1(row.prefix));
        for (const QString &item : items)
            reference.AddItem(QString::fromLatin1(row.prefix) + item, 0);
        ASSERT_EQ(list.lbSelect->count(), reference.lbSelect->count());
        for (int i = 0; i < list.lbSelect->count(); ++i) {
            EXPECT_EQ(list.GetItem(i), reference.GetItem(i)) << i;
            EXPECT_EQ(list.ValueAt(i), reference.ValueAt(i)) << i;
        }
    }
}

TEST(ListSelectDlg, ThousandsOfPathsShareOneHeightAndTheLongestSetsTheWidth)
{
    QStringList paths;
    // Padding with zeros makes the order of the texts the order of the numbers: the last one, i =
    // 4999, gives d49/f4999.txt.
    for (int i = 0; i < 5000; ++i)
        paths.append(QStringLiteral("d%1/f%2.txt").arg(i / 100, 2, 10, QLatin1Char('0')).arg(i, 4, 10, QLatin1Char('0')));
    const QString longest = QStringLiteral("a/much/deeper/folder/than/the/others/file.txt");
    paths.append(longest);
    TListSelectDialog list;
    list.AddList(paths, QString());
    list.ShowList(QPoint(10, 10), 200);
    ASSERT_TRUE(list.isVisible());
    EXPECT_TRUE(list.lbSelect->uniformItemSizes());
    EXPECT_EQ(list.GetItem(0), longest) << "sorted";
    EXPECT_EQ(list.GetItem(5000), QStringLiteral("d49/f4999.txt"));
    EXPECT_EQ(list.width(), ListSelectClientWidth(QFontMetrics(list.lbSelect->font()).horizontalAdvance(longest), 0));
    const int item = ScaleFromDpi(17, list.PixelsPerInchOnCreate, &list);
    EXPECT_EQ(list.lbSelect->visualItemRect(list.lbSelect->item(4000)).height(), item);
    list.close();
}

TEST(TimeSlotDlg, EachModeShowsItsControls)
{
    TTimeSlotDialog dialog;
    // Controls report isVisible only while their window is shown, so the dialog stays open for the
    // whole table.
    dialog.show();
    const struct
    {
        TTimeMode mode;
        bool from, to, labels, days;
        const char *button;
    } rows[] = {
        {tmAll, false, false, false, false, "rbTmAll"},
        {tmNewer, true, false, false, false, "rbTmNewer"},
        {tmOlder, false, true, false, false, "rbTmOlder"},
        {tmSpan, true, true, true, false, "rbTmSpan"},
        {tmToday, true, false, false, false, "rbTmToday"},
        {tmPrevDays, false, false, false, true, "rbTmPrevDays"},
        {tmLastDays, false, false, false, true, "rbTmLastDays"},
        {tmPrompt, false, false, false, false, "rbTmAll"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.button);
        // One dialog serves all rows, so Prepare must also hide what the row before had shown.
        // tmPrompt has no button of its own: it checks rbTmAll and shows no further control.
        dialog.Prepare(samplePeriod(row.mode));
        auto *button = dialog.findChild<QRadioButton *>(QLatin1String(row.button));
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isChecked());
        EXPECT_EQ(dialog.FromDate->isVisible(), row.from);
        EXPECT_EQ(dialog.ToDate->isVisible(), row.to);
        EXPECT_EQ(dialog.lbFrom->isVisible(), row.labels);
        EXPECT_EQ(dialog.paDays->isVisible(), row.days);
        if (row.from)
            EXPECT_NEAR(dialog.FromDate->geometry().center().y(), button->geometry().center().y(), 1)
                << "beside its button";
        if (row.days)
            EXPECT_NEAR(dialog.paDays->geometry().center().y(), button->geometry().center().y(), 1);
        EXPECT_EQ(dialog.FromDate->displayFormat().contains(QLatin1String("HH")), row.mode == tmToday);
        EXPECT_TRUE(dialog.rbCreated->isChecked());
        // The field joins the date of Dat1 with the time of DayTime in all modes, even where it is
        // hidden or its format leaves out the hours.
        EXPECT_EQ(dialog.FromDate->dateTime().toString(Qt::ISODate).toStdString(), "2026-03-01T08:15:00");
        EXPECT_EQ(dialog.ToDate->date(), QDate(2026, 3, 31));
        EXPECT_EQ(dialog.reDays->Value(), 7);
    }
    dialog.hide();
}

// The end starts on March 31. A start after it drags the end along to April 10, an end before the
// start pulls the start back to February 1, and a change that keeps the order moves nothing else.
TEST(TimeSlotDlg, DatesFollowEachOther)
{
    TTimeSlotDialog dialog;
    dialog.Prepare(samplePeriod(tmSpan));
    dialog.FromDate->setDate(QDate(2026, 4, 10));
    EXPECT_EQ(dialog.ToDate->date(), QDate(2026, 4, 10));
    dialog.ToDate->setDate(QDate(2026, 2, 1));
    EXPECT_EQ(dialog.FromDate->date(), QDate(2026, 2, 1));
    dialog.FromDate->setDate(QDate(2026, 1, 15));
    EXPECT_EQ(dialog.ToDate->date(), QDate(2026, 2, 1)) << "an earlier start leaves the end";
}

TEST(TimeSlotDlg, OkReturnsThePeriodAndCancelOnlyTurnsItOff)
{
    TTimePeriod period = samplePeriod(tmPrompt);
    // This must be set up before SelectTimeSlot, which returns only after the dialog has closed.
    whenShown<TTimeSlotDialog>([](TTimeSlotDialog *d) {
        d->rbTmToday->click();
        d->FromDate->setTime(QTime(13, 45, 59));
        d->rbBoth->click();
        d->OKBtn->click();
    });
    EXPECT_TRUE(SelectTimeSlot(period));
    EXPECT_EQ(period.Mode, tmToday);
    EXPECT_EQ(period.TmRef, trBoth);
    EXPECT_DOUBLE_EQ(period.DayTime, (13 * 60 + 45) / 1440.0) << "seconds stay out";
    EXPECT_DOUBLE_EQ(period.Dat1, day(2026, 3, 1)) << "only the date part";
    EXPECT_DOUBLE_EQ(period.Dat2, day(2026, 3, 31));
    EXPECT_EQ(period.Days, 7);

    whenShown<TTimeSlotDialog>([](TTimeSlotDialog *d) {
        d->rbTmLastDays->click();
        d->reDays->SetValue(30);
        d->OKBtn->click();
    });
    EXPECT_TRUE(SelectTimeSlot(period));
    EXPECT_EQ(period.Mode, tmLastDays);
    EXPECT_EQ(period.Days, 30);

    for (const Close how : {Close::Cancel, Close::Esc}) {
        TTimePeriod asked = samplePeriod(tmPrompt);
        const TTimePeriod before = asked;
        whenShown<TTimeSlotDialog>([how](TTimeSlotDialog *d) {
            d->rbTmNewer->click();
            d->reDays->SetValue(99);
            finish(d, how);
        });
        EXPECT_FALSE(SelectTimeSlot(asked));
        EXPECT_EQ(asked.Mode, tmOff);
        // Mode is the one field meant to change, so it is put back before the whole periods are
        // compared.
        asked.Mode = before.Mode;
        EXPECT_EQ(asked, before) << "nothing else changes";
    }
}

TEST(TimeSlotDlg, TheServiceRunsItAndSilentlyTurnsItOff)
{
    EntryRequest request;
    request.Dialog = EntryDialog::TimeSlot;
    request.Period = samplePeriod(tmPrompt);
    EXPECT_EQ(dialogService().inputEntry(request).Period.Mode, tmOff) << "without a service: as cancelled";

    UiDialogService ui;
    // Declared after the service, so it is destroyed first and the service outlives its use.
    DialogServiceScope scope(ui);
    whenShown<TTimeSlotDialog>([](TTimeSlotDialog *d) {
        d->rbTmOlder->click();
        d->OKBtn->click();
    });
    const EntryAnswer answer = dialogService().inputEntry(request);
    EXPECT_EQ(answer.Result, mrOk);
    EXPECT_EQ(answer.Period.Mode, tmOlder);
    EXPECT_DOUBLE_EQ(answer.Period.Dat2, day(2026, 3, 31));
}
