// The placeholder dialog shown offscreen: the page of each kind, the names of the items, the
// page switches, the counters' cycle field, and the empty result of Cancel and Esc.
#include "ui/SelectDlg.h"
#include "ui/controls/NumberEd.h"
#include "ui/dialogs/PhDlg.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QGroupBox>
#include <QRadioButton>
#include <QStackedWidget>

using namespace kv;
using namespace kv::test;

// Confirms each kind without choosing anything, so the name returned is that of the item
// preselected on the opening page.
TEST(PhDlg, EachKindOpensItsPageWithItsFirstChoice)
{
    const struct
    {
        TPhType type;
        const char *page;
        const char *name;
    } rows[] = {
        {ptTime, "tsDateTime", "%date%"},       {ptPath, "tsPath", "%perspath%"},
        {ptMail, "tsMail", "%taskname%"},       {ptPreEx, "tsPreExec", "%taskname%"},
        {ptPostEx, "tsPostExec", "%taskname%"}, {ptBuLog, "tsBuLog", "%date%"},
        {ptOtherLog, "tsOtherLog", "%date%"},   {ptPortable, "tsPortable", "%device%"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.page);
        whenShown<TPlaceHolderDialog>([&row](TPlaceHolderDialog *d) {
            // The page is identified by its object name, which does not depend on the order of the
            // pages in the stack.
            EXPECT_EQ(d->PageControl->currentWidget()->objectName(), QLatin1String(row.page));
            EXPECT_TRUE(d->PageControl->currentWidget()->isVisible());
            d->OKBtn->click();
        });
        EXPECT_EQ(ShowPlaceHolderDialog(DefaultPos, row.type, QStringLiteral("Backup")),
                  QLatin1String(row.name));
    }
}

TEST(PhDlg, MailCaptionNamesTheAction)
{
    TPlaceHolderDialog dialog;
    dialog.Prepare(ptMail, QStringLiteral("Weekly run"));
    // The action's text is added to the caption of the mail page only; the path page keeps the
    // bare caption.
    EXPECT_EQ(dialog.Groups[ppMail]->title(), QStringLiteral("Placeholder for Weekly run"));
    EXPECT_EQ(dialog.Groups[ppPath]->title(), QStringLiteral("Placeholder for"));
}

// Each case drives the open dialog through act, then confirms with OK. The expected name belongs
// to the page shown last, since some items give no name but lead to another page.
TEST(PhDlg, CommandPagesAndSwitches)
{
    const struct
    {
        const char *name;
        TPhType type;
        std::function<void(TPlaceHolderDialog *)> act;
        const char *expected;
    } rows[] = {
        {"password", ptPreEx, [](TPlaceHolderDialog *d) { d->ChooseItem(ppPreExec, 8); }, "%password%"},
        {"status after", ptPostEx, [](TPlaceHolderDialog *d) { d->ChooseItem(ppPostExec, 10); }, "%status%"},
        {"date from the command page", ptPostEx,
         [](TPlaceHolderDialog *d) {
             // Item 0 of this page is such a switch: it opens the date page, whose item 6 then
             // gives the name.
             d->ChooseItem(ppPostExec, 0);
             EXPECT_EQ(d->CurrentPage(), ppDateTime);
             d->ChooseItem(ppDateTime, 6);
         },
         "%week%"},
        {"other environment variables", ptPath,
         [](TPlaceHolderDialog *d) {
             // Item 9 of the path page leads on to the page of further variables in the same way.
             d->ChooseItem(ppPath, 9);
             EXPECT_EQ(d->CurrentPage(), ppSystem);
             d->ChooseItem(ppSystem, 8);
         },
         "%programdata%"},
        {"alternating weeks", ptTime,
         [](TPlaceHolderDialog *d) {
             d->ChooseItem(ppDateTime, 12);
             EXPECT_EQ(d->CurrentPage(), ppTime);
             // A page reached by a switch starts with its first item. That one is no counter, so
             // the cycle field stays hidden until item 4 is chosen.
             EXPECT_EQ(d->SelectedItem(ppTime), 0);
             EXPECT_FALSE(d->paCycle->isVisible());
             d->ChooseItem(ppTime, 4);
             EXPECT_TRUE(d->paCycle->isVisible());
             EXPECT_EQ(d->reCycle->MaxValue(), 53);
             // The field's value goes into the name after the # sign: 4 gives %w#4%.
             d->reCycle->SetValue(4);
         },
         "%w#4%"},
        {"back to the date page", ptTime,
         [](TPlaceHolderDialog *d) {
             d->ChooseItem(ppDateTime, 12);
             // Item 12 leads back. The date page must then stand on item 0 and not on the switch
             // that was chosen there before, or OK would have no name to return.
             d->ChooseItem(ppTime, 12);
             EXPECT_EQ(d->CurrentPage(), ppDateTime);
             EXPECT_EQ(d->SelectedItem(ppDateTime), 0);
         },
         "%date%"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        whenShown<TPlaceHolderDialog>([&row](TPlaceHolderDialog *d) {
            row.act(d);
            d->OKBtn->click();
        });
        EXPECT_EQ(ShowPlaceHolderDialog(DefaultPos, row.type, QString()), QLatin1String(row.expected));
    }
}

TEST(PhDlg, CycleFieldFollowsTheCounterAndItsLimit)
{
    TPlaceHolderDialog dialog;
    dialog.Prepare(ptTime, QString());
    // The dialog has to be shown, though not modally, because visibility and the positions
    // compared below mean something only once it is laid out.
    dialog.show();
    dialog.ChooseItem(ppDateTime, 12);
    const struct
    {
        // Items 3 to 7 are the counters, each with its own upper limit for the cycle field.
        int item;
        int max;
    } counters[] = {{3, 366}, {4, 53}, {5, 12}, {6, 99}, {7, 99}};
    for (const auto &counter : counters) {
        SCOPED_TRACE(counter.item);
        dialog.ChooseItem(ppTime, counter.item);
        EXPECT_TRUE(dialog.paCycle->isVisible());
        EXPECT_EQ(dialog.reCycle->MaxValue(), counter.max);
        // Taking the button by index relies on the radio buttons being children of the group in
        // the order of their items.
        auto *button = dialog.Groups[ppTime]->findChildren<QRadioButton *>().at(counter.item);
        // One pixel of play is allowed, since the centre of a rectangle is rounded to whole
        // pixels.
        EXPECT_NEAR(dialog.paCycle->geometry().center().y(), button->geometry().center().y(), 1)
            << "beside its item";
        EXPECT_GT(dialog.paCycle->x(), button->geometry().right());
    }
    // The loop ended on item 7 with the limit 99, which 300 exceeds. Changing to item 5 lowers the
    // limit to 12, and the value must come down with it.
    dialog.reCycle->SetValue(300);
    dialog.ChooseItem(ppTime, 5);
    EXPECT_LE(dialog.reCycle->Value(), 12) << "the months' limit";
    // Item 1 is no counter, so the field disappears; choosing item 3 brings it back.
    dialog.ChooseItem(ppTime, 1);
    EXPECT_FALSE(dialog.paCycle->isVisible());
    dialog.ChooseItem(ppTime, 3);
    dialog.reCycle->SetValue(7);
    EXPECT_EQ(dialog.ResultName(), QStringLiteral("%d#7%"));
    dialog.hide();
}

TEST(PhDlg, CancelAndEscGiveNothing)
{
    for (const Close how : {Close::Cancel, Close::Esc}) {
        whenShown<TPlaceHolderDialog>([how](TPlaceHolderDialog *d) {
            // An item other than the first is chosen before closing, so an empty result shows that
            // the choice was discarded.
            d->ChooseItem(ppDateTime, 3);
            finish(d, how);
        });
        EXPECT_TRUE(ShowPlaceHolderDialog(DefaultPos, ptTime, QString()).isEmpty());
    }
    // The service turns the same outcome into a result code: mrOk with the name, or mrCancel. The
    // request is used unchanged for both runs.
    UiDialogService ui;
    DialogServiceScope scope(ui);
    EntryRequest request;
    request.Dialog = EntryDialog::Placeholder;
    request.PhType = ptPath;
    whenShown<TPlaceHolderDialog>([](TPlaceHolderDialog *d) {
        d->ChooseItem(ppPath, 3);
        d->OKBtn->click();
    });
    const EntryAnswer answer = dialogService().inputEntry(request);
    EXPECT_EQ(answer.Result, mrOk);
    EXPECT_EQ(answer.Text, QStringLiteral("%desktop%"));
    // The second run needs its own handler, set up before the request is sent.
    whenShown<TPlaceHolderDialog>([](TPlaceHolderDialog *d) { pressEsc(d); });
    EXPECT_EQ(dialogService().inputEntry(request).Result, mrCancel);
}
