// The list selection dialog shown offscreen: picking one or several entries, adding, changing,
// removing, reordering and resetting them with the caller's check, and Cancel and Esc.
#include "ui/SelectDlg.h"
#include "ui/dialogs/InpText.h"
#include "ui/dialogs/SelectFromListDlg.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>

using namespace kv;
using namespace kv::test;

namespace {

QStringList selectFromListDlgTexts(const QListWidget *list)
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result.append(list->item(i)->text());
    return result;
}

// Answers the next one-line input with text and OK.
void answerInput(const QString &text)
{
    // The text is captured by value because the handler runs later, when answerInput has long
    // returned and its argument may be gone.
    whenShown<TInputTextDialog>([text](TInputTextDialog *input) {
        input->TextFeld->setEditText(text);
        input->OKBtn->click();
    });
}

// The start list shared by the tests. It is constant, so a test that lets the dialog change the
// list works on a copy.
const QStringList types{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};

} // namespace

TEST(SelectFromListDlg, MultipleSelectionJoinsTheEntriesInListOrder)
{
    QStringList list = types;
    // The text goes both ways: it chooses the entry that is current at the start and receives the
    // result.
    QString text = QStringLiteral("b");
    whenShown<TSelectFromListDialog>([](TSelectFromListDialog *d) {
        EXPECT_EQ(d->lbxStringList->currentRow(), 1) << "the entry equal to AText";
        EXPECT_EQ(d->lbxStringList->selectionMode(), QAbstractItemView::ExtendedSelection);
        EXPECT_TRUE(d->gbxEdit->isVisible());
        EXPECT_FALSE(d->gbxMove->isVisible());
        EXPECT_FALSE(d->btnDefault->isVisible());
        d->lbxStringList->clearSelection();
        // The rows are selected as 3, 0, 2, yet the result must read a|c|d: the order of the list
        // counts, not the order of selecting.
        for (const int row : {3, 0, 2})
            d->lbxStringList->item(row)->setSelected(true);
        // The Select flag keeps the other rows selected while row 2 becomes current.
        d->lbxStringList->setCurrentRow(2, QItemSelectionModel::Select);
        d->OKBtn->click();
    });
    EXPECT_TRUE(SelectFromList(DefaultPos, QStringLiteral("File types"), QStringLiteral("Types:"), QString(),
                               {soEdit, soMulti, soNoConfirm}, 2, tcLower, QString(), list, text));
    EXPECT_EQ(text, QStringLiteral("a|c|d"));
    EXPECT_EQ(list, types);

    whenShown<TSelectFromListDialog>([](TSelectFromListDialog *d) {
        // Both steps are needed to leave nothing chosen, as the current row and the selection are
        // separate things. OK then still succeeds, but returns an empty text in place of the a|c|d
        // passed in.
        d->lbxStringList->setCurrentRow(-1);
        d->lbxStringList->clearSelection();
        d->OKBtn->click();
    });
    EXPECT_TRUE(SelectFromList(DefaultPos, QString(), QString(), QString(), {soMulti}, 1, tcNone, QString(),
                               list, text));
    EXPECT_TRUE(text.isEmpty()) << "no current entry";
}

TEST(SelectFromListDlg, AddedEntryIsConvertedAndCancelKeepsEverything)
{
    for (const Close how : {Close::Ok, Close::Cancel, Close::Esc}) {
        QStringList list = types;
        QString text = QStringLiteral("a");
        whenShown<TSelectFromListDialog>([how](TSelectFromListDialog *d) {
            // The input's answer is prepared first, because the click on Insert opens the input
            // and waits for it.
            answerInput(QStringLiteral("JPG"));
            d->btnInsert->click();
            // Inside the dialog the entry keeps its typed form. The change to lower case shows
            // only in what OK returns, where both the list and the text have jpg.
            EXPECT_EQ(d->lbxStringList->currentItem()->text(), QStringLiteral("JPG"));
            finish(d, how);
        });
        const bool ok = SelectFromList(DefaultPos, QString(), QString(), QString(), {soEdit, soNoConfirm}, 1,
                                       tcLower, QString(), list, text);
        EXPECT_EQ(ok, how == Close::Ok);
        if (how == Close::Ok) {
            // The new entry is appended at the end, although a was current when it was added.
            EXPECT_EQ(list, types + QStringList{QStringLiteral("jpg")});
            EXPECT_EQ(text, QStringLiteral("jpg"));
        } else {
            EXPECT_EQ(list, types);
            // The added entry had become current, but Cancel and Esc must not let it through to
            // the text either.
            EXPECT_EQ(text, QStringLiteral("a"));
        }
    }
}

TEST(SelectFromListDlg, RefusedEntryShowsTheErrorAndKeepsTheOldOne)
{
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    QStringList list = types;
    QString text;
    TSelectFromListDialog dialog;
    // The caller's check turns down any entry with a space. It is applied both to changed and to
    // added entries.
    const auto check = [](const QString &entry) { return !entry.contains(u' '); };
    whenShown<TSelectFromListDialog>([](TSelectFromListDialog *d) {
        d->lbxStringList->setCurrentRow(1);
        answerInput(QStringLiteral("b b"));
        // With soEdit a double click opens the input for the entry. The signal is emitted
        // directly, so no mouse position is needed.
        emit d->lbxStringList->itemDoubleClicked(d->lbxStringList->item(1));
        EXPECT_EQ(selectFromListDlgTexts(d->lbxStringList), types);
        answerInput(QStringLiteral("x y"));
        d->btnInsert->click();
        EXPECT_EQ(selectFromListDlgTexts(d->lbxStringList), types);
        // This text has no space and passes the check, so b in row 1 becomes bb.
        answerInput(QStringLiteral("bb"));
        d->btnEdit->click();
        d->OKBtn->click();
    });
    EXPECT_EQ(dialog.Execute(DefaultPos, QString(), QString(), QString(), {soEdit}, 1, tcNone, QString(),
                             list, text, true, check),
              mrOk);
    EXPECT_EQ(list, (QStringList{"a", "bb", "c", "d"}));
    EXPECT_EQ(text, QStringLiteral("bb"));
    // The two refusals are reported in the order in which they were tried, each with the refused
    // text; bb adds no message.
    EXPECT_EQ(messages(service), (QStringList{QStringLiteral("Invalid entry: \"b b\""),
                                              QStringLiteral("Invalid entry: \"x y\"")}));
}

// Runs through the buttons of one dialog that is never shown. The steps depend on each other: each
// starts with the rows and the current entry the one before has left.
TEST(SelectFromListDlg, RemoveAskAndMoveRules)
{
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    TSelectFromListDialog dialog;
    dialog.Prepare(QString(), QString(), QString(), {soEdit, soOrder, soDelAll}, 1, QStringLiteral("x,y"),
                   types, QStringLiteral("d"), true, {});
    // isVisibleTo() tells whether a control would be visible if the dialog were, which isVisible()
    // cannot tell before it is shown. The buttons follow the options passed to Prepare; without
    // soPrompt its button stays hidden.
    EXPECT_TRUE(dialog.btnDefault->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.btnDelAll->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.gbxMove->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.btnPrompt->isVisibleTo(&dialog));
    // The answer must be in place before the click, as the question is asked during it. Each
    // question below gets its own answer.
    service.answer(mrNo);
    dialog.btnDelete->click();
    EXPECT_EQ(selectFromListDlgTexts(dialog.lbxStringList), types) << "No leaves the list";
    service.answer(mrYes);
    dialog.btnDelete->click();
    EXPECT_EQ(selectFromListDlgTexts(dialog.lbxStringList), (QStringList{"a", "b", "c"}));
    // d was the last row, so no entry follows into its place and the current row goes back from 3
    // to 2.
    EXPECT_EQ(dialog.lbxStringList->currentRow(), 2) << "the new last entry";
    EXPECT_EQ(messages(service).last(), QStringLiteral("Remove item: \"d\"?"));
    // c is now the last entry, so Down has no effect. Up then takes it past b, and the current row
    // follows it from 2 to 1.
    dialog.DownBtn->click();
    EXPECT_EQ(selectFromListDlgTexts(dialog.lbxStringList), (QStringList{"a", "b", "c"}));
    dialog.UpBtn->click();
    EXPECT_EQ(selectFromListDlgTexts(dialog.lbxStringList), (QStringList{"a", "c", "b"}));
    EXPECT_EQ(dialog.lbxStringList->currentRow(), 1);
    dialog.lbxStringList->setCurrentRow(-1);
    dialog.DownBtn->click();
    EXPECT_EQ(selectFromListDlgTexts(dialog.lbxStringList), (QStringList{"a", "c", "b"})) << "no current entry: nothing";
    service.answer(mrYes);
    // The default text x,y given to Prepare is split at the comma and replaces all rows, after the
    // question is answered with Yes.
    dialog.btnDefault->click();
    EXPECT_EQ(selectFromListDlgTexts(dialog.lbxStringList), (QStringList{"x", "y"}));
    EXPECT_EQ(messages(service).last(), QStringLiteral("Reset to default values?"));
    service.answer(mrYes);
    dialog.btnDelAll->click();
    EXPECT_EQ(dialog.lbxStringList->count(), 0);
    EXPECT_EQ(messages(service).last(), QStringLiteral("Clear whole list?"));

    // A second Prepare refills the same dialog with a single entry, to reach the case where no
    // neighbour is left to become current.
    dialog.Prepare(QString(), QString(), QString(), {soEdit}, 1, QString(), QStringList{"only"},
                   QStringLiteral("only"), true, {});
    service.answer(mrYes);
    dialog.btnDelete->click();
    EXPECT_EQ(dialog.lbxStringList->count(), 0);
    EXPECT_EQ(dialog.lbxStringList->currentRow(), -1) << "removing the only entry leaves none current";
}

TEST(SelectFromListDlg, PromptAndDoubleClickWithoutEdit)
{
    QStringList list = types;
    QString text;
    TSelectFromListDialog dialog;
    whenShown<TSelectFromListDialog>([](TSelectFromListDialog *d) {
        EXPECT_TRUE(d->btnPrompt->isVisible());
        // This call passes false where the earlier one passed true, and the dialog comes up
        // without Cancel.
        EXPECT_FALSE(d->CancelBtn->isVisible());
        d->lbxStringList->setCurrentRow(2);
        d->btnPrompt->click();
    });
    // The prompt button closes the dialog with mrYes, a result of its own beside mrOk, and the
    // chosen entry is still written to the text.
    EXPECT_EQ(dialog.Execute(DefaultPos, QString(), QString(), QStringLiteral("Hint"), {soPrompt}, 1, tcNone,
                             QString(), list, text, false, {}),
              mrYes);
    EXPECT_EQ(text, QStringLiteral("c"));
    whenShown<TSelectFromListDialog>([](TSelectFromListDialog *d) {
        d->lbxStringList->setCurrentRow(0);
        // Without soEdit a double click picks the entry and closes the dialog. No click on OK
        // follows, so the call would not return otherwise.
        emit d->lbxStringList->itemDoubleClicked(d->lbxStringList->item(0));
    });
    EXPECT_TRUE(
        SelectFromList(DefaultPos, QString(), QString(), QString(), {}, 1, tcUpper, QString(), list, text));
    // The returned text is converted to upper case, while the caller's list keeps its lower-case
    // entries.
    EXPECT_EQ(text, QStringLiteral("A"));
    EXPECT_EQ(list, types) << "without soEdit the list is not returned";
}

TEST(SelectFromListDlg, TheServiceRunsItAndCancelGivesBackTheRequest)
{
    UiDialogService ui;
    DialogServiceScope scope(ui);
    EntryRequest request;
    request.Dialog = EntryDialog::SelectFromList;
    request.List = types;
    request.Text = QStringLiteral("c");
    // The request carries the options as a plain number, so the set is converted here.
    request.Options = int(TSelectOptions{soEdit, soNoConfirm}.toInt());
    whenShown<TSelectFromListDialog>([](TSelectFromListDialog *d) {
        // With soNoConfirm the deletion asks nothing, which matters because this service opens
        // real dialogs and no handler is waiting for a question.
        d->btnDelete->click();
        d->OKBtn->click();
    });
    EntryAnswer answer = dialogService().inputEntry(request);
    EXPECT_EQ(answer.Result, mrOk);
    EXPECT_EQ(answer.List, (QStringList{"a", "b", "d"}));
    // c was in row 2. After its deletion d moves up into that row, becomes current and is the text
    // returned.
    EXPECT_EQ(answer.Text, QStringLiteral("d"));
    whenShown<TSelectFromListDialog>([](TSelectFromListDialog *d) {
        d->btnDelete->click();
        pressEsc(d);
    });
    answer = dialogService().inputEntry(request);
    EXPECT_EQ(answer.Result, mrCancel);
    // The deletion was made in the dialog but not confirmed, so the answer has the list and text
    // of the request.
    EXPECT_EQ(answer.List, types);
    EXPECT_EQ(answer.Text, QStringLiteral("c"));
}

TEST(SelectFromListDlg, PickingWithThePromptButtonGivesYes)
{
    // The chosen row is c in each case. The prompt button and OK return it with different results,
    // while Cancel leaves the text at b.
    const struct {
        bool prompt;
        const char *click;  // the button that ends the dialog
        TModalResult result;
        const char *text;
    } cases[] = {{true, "btnPrompt", mrYes, "c"}, {true, "OKBtn", mrOk, "c"}, {false, "CancelBtn", mrCancel, "b"}};
    for (const auto &c : cases) {
        TSelectFromListDialog dialog;
        QString text = QStringLiteral("b");
        whenShown<TSelectFromListDialog>([c](TSelectFromListDialog *d) {
            EXPECT_EQ(d->btnPrompt->isVisible(), c.prompt);
            EXPECT_TRUE(d->CancelBtn->isVisible());
            EXPECT_FALSE(d->gbxEdit->isVisible());
            d->lbxStringList->setCurrentRow(2);
            // The button differs from case to case, so it is looked up by its object name.
            d->findChild<TNxButton *>(QLatin1String(c.click))->click();
        });
        EXPECT_EQ(dialog.Select(DefaultPos, QStringLiteral("Pick"), QString(), QString(), c.prompt, types, text),
                  c.result)
            << c.click;
        EXPECT_EQ(text, QLatin1String(c.text)) << c.click;
    }
}

TEST(SelectFromListDlg, ShowOffersTheListWithoutCancelOrEditing)
{
    TSelectFromListDialog dialog;
    // The checks are inside the handler, so a dialog that never opened would go unnoticed without
    // this flag.
    bool shown = false;
    whenShown<TSelectFromListDialog>([&shown](TSelectFromListDialog *d) {
        shown = true;
        EXPECT_EQ(selectFromListDlgTexts(d->lbxStringList), types);
        EXPECT_FALSE(d->CancelBtn->isVisible());
        EXPECT_FALSE(d->btnPrompt->isVisible());
        EXPECT_FALSE(d->gbxEdit->isVisible());
        EXPECT_FALSE(d->gbxMove->isVisible());
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Types"));
        d->OKBtn->click();
    });
    dialog.Show(DefaultPos, QStringLiteral("Types"), QStringLiteral("Known types"), QString(), 1, types);
    EXPECT_TRUE(shown);
}

TEST(SelectFromListDlg, DelimitedTextIsSplitSortedAndWrittenBack)
{
    // The second doc equals DOC apart from case, so only the first one is kept, and sorting
    // ignores case too. The quote sign is the single one: 'my docs' loses its quotes, the doubled
    // one in it''s becomes one, and the double quotes around x stay part of the text.
    EXPECT_EQ(DelimitedTextToSortedList(QStringLiteral("pdf;'my docs';DOC;\"x\";doc;'it''s'"), u';', u'\''),
              (QStringList{"\"x\"", "DOC", "it's", "my docs", "pdf"}));
    // Quotes are put only around entries that need them, here for a space, a quote sign and the
    // delimiter; e stays bare. A quote sign inside is doubled.
    EXPECT_EQ(ListToDelimitedText({"a b", "it's", "c;d", "e"}, u';', u'\''), QStringLiteral("'a b';'it''s';'c;d';e"));

    for (const bool ok : {true, false}) {
        TSelectFromListDialog dialog;
        QString list = QStringLiteral("zip;'my docs';Arc");
        QString text;
        whenShown<TSelectFromListDialog>([ok](TSelectFromListDialog *d) {
            EXPECT_EQ(selectFromListDlgTexts(d->lbxStringList), (QStringList{"Arc", "my docs", "zip"}));
            EXPECT_TRUE(d->CancelBtn->isVisible());
            EXPECT_FALSE(d->gbxEdit->isVisible());
            EXPECT_EQ(d->lbxStringList->selectionMode(), QAbstractItemView::SingleSelection);
            // Row 1 of the sorted rows Arc, my docs, zip is my docs, which is returned without
            // quotes.
            d->lbxStringList->setCurrentRow(1);
            (ok ? d->OKBtn : d->CancelBtn)->click();
        });
        EXPECT_EQ(dialog.Select(DefaultPos, QString(), QString(), QString(), 1, QString(), list, u';', u'\'', &text),
                  ok);
        // OK writes the list back in sorted order although no entry was edited, and quotes my docs
        // again. Cancel leaves the original order and an empty text.
        EXPECT_EQ(list, ok ? QStringLiteral("Arc;'my docs';zip") : QStringLiteral("zip;'my docs';Arc"));
        EXPECT_EQ(text, ok ? QStringLiteral("my docs") : QString());
    }
}
