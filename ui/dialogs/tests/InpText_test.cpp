// The one-line dialog with a history and the character table shown offscreen: their results for
// OK, Cancel and Esc, the history they return, the hex field, and the dialog service's entry.
#include "ui/SelectDlg.h"
#include "ui/dialogs/CharTableDlg.h"
#include "ui/dialogs/InpText.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace kv;
using namespace kv::test;

TEST(InpText, ResultsForOkCancelEscAndEnter)
{
    for (const Close how : {Close::Ok, Close::Cancel, Close::Esc}) {
        QString text = QStringLiteral("old");
        whenShown<TInputTextDialog>([how](TInputTextDialog *d) {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Edit text"))
                << "an empty title keeps the form's caption";
            EXPECT_FALSE(d->CharTabBtn->isVisible());
            EXPECT_EQ(d->TextFeld->currentText(), QStringLiteral("old"));
            d->TextFeld->setEditText(QStringLiteral("new"));
            finish(d, how);
        });
        EXPECT_EQ(InputText(DefaultPos, QString(), QStringLiteral("Name:"), false, text), how == Close::Ok);
        EXPECT_EQ(text, how == Close::Ok ? QStringLiteral("new") : QStringLiteral("old"));
    }
    QString text = QStringLiteral("a");
    whenShown<TInputTextDialog>([](TInputTextDialog *d) {
        d->TextFeld->setEditText(QStringLiteral("typed"));
        // The key goes to the inner line edit, as in real typing, and not to the dialog. This
        // shows that Enter passes from the field to OK; the Esc case below does the same for
        // Cancel.
        QTest::keyClick(d->TextFeld->lineEdit(), Qt::Key_Return);
    });
    EXPECT_TRUE(InputText(DefaultPos, QStringLiteral("Title"), QString(), true, text))
        << "Enter in the field is OK";
    EXPECT_EQ(text, QStringLiteral("typed"));
    whenShown<TInputTextDialog>([](TInputTextDialog *d) {
        d->TextFeld->setEditText(QStringLiteral("dropped"));
        QTest::keyClick(d->TextFeld->lineEdit(), Qt::Key_Escape);
    });
    EXPECT_FALSE(InputText(DefaultPos, QStringLiteral("Title"), QString(), true, text)) << "Esc in the field cancels";
    EXPECT_EQ(text, QStringLiteral("typed"));
}

TEST(InpText, HistoryKeepsFifteenEntriesWithTheNewTextFirst)
{
    QStringList history;
    // The list runs from entry 14 down to entry 00. Sorted, it would begin with entry 00, so the
    // first item shows whether the order was kept.
    for (int i = 14; i >= 0; --i)
        history.append(QStringLiteral("entry %1").arg(i, 2, 10, QLatin1Char('0')));
    QString text = QStringLiteral("fresh");
    whenShown<TInputTextDialog>([](TInputTextDialog *d) {
        EXPECT_EQ(d->TextFeld->count(), 15);
        EXPECT_EQ(d->TextFeld->itemText(0), QStringLiteral("entry 14")) << "unsorted: in the list's order";
        d->OKBtn->click();
    });
    // The copy is taken before the call, because the dialog's result is written through the
    // pointer to history.
    const QStringList before = history;
    EXPECT_TRUE(InputTextWithHistory(DefaultPos, QStringLiteral("Server"), QStringLiteral("Host:"), false,
                                     QString(), &history, false, text));
    ASSERT_EQ(history.size(), 15);
    EXPECT_EQ(history.first(), QStringLiteral("fresh"));
    // The new text would make 16 entries, so the last one, entry 00, is dropped. The rest is fresh
    // followed by the first 14 old entries, entry 14 to entry 01.
    EXPECT_EQ(history.mid(1), before.mid(0, 14));

    // Sorted, and a Cancel leaves the history as it was.
    QStringList unsorted{QStringLiteral("b"), QStringLiteral("C"), QStringLiteral("a")};
    // Sorting ignores case: a, b, C, whereas by character code C would come first. It concerns
    // only the list shown, as the caller's list keeps its order.
    whenShown<TInputTextDialog>([](TInputTextDialog *d) {
        EXPECT_EQ(d->TextFeld->itemText(0), QStringLiteral("a"));
        EXPECT_EQ(d->TextFeld->itemText(2), QStringLiteral("C"));
        d->CancelBtn->click();
    });
    EXPECT_FALSE(
        InputTextWithHistory(DefaultPos, QString(), QString(), false, QString(), &unsorted, true, text));
    EXPECT_EQ(unsorted, (QStringList{QStringLiteral("b"), QStringLiteral("C"), QStringLiteral("a")}));
}

TEST(InpText, LongTextWidensTheDialogAndTheHistoryFileIsKept)
{
    TInputTextDialog dialog;
    dialog.Prepare(QStringLiteral("Title"), QStringLiteral("Name:"), false, QString(),
                   QStringLiteral("short"));
    EXPECT_EQ(dialog.width(), dialog.defWidth);
    dialog.Prepare(QStringLiteral("Title"), QStringLiteral("Name:"), false, QString(), QString(200, u'W'));
    EXPECT_GT(dialog.width(), dialog.defWidth);

    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("history.ini"));
    {
        // The first dialog is gone before the second one loads the file, so the entry can only
        // have come through the ini file. OK without any typing is enough to store the text handed
        // in.
        TInputTextDialog first;
        first.LoadFromIni(ini, QStringLiteral("Hosts"));
        QString text = QStringLiteral("nas.local");
        whenShown<TInputTextDialog>([](TInputTextDialog *d) { d->OKBtn->click(); });
        EXPECT_TRUE(first.Execute(DefaultPos, QString(), QString(), false, QString(), text));
    }
    TInputTextDialog second;
    second.LoadFromIni(ini, QStringLiteral("Hosts"));
    ASSERT_EQ(second.TextFeld->count(), 1);
    EXPECT_EQ(second.TextFeld->itemText(0), QStringLiteral("nas.local"));
}

TEST(CharTableDlg, HexFieldSelectsAndOkReturnsTheCharacter)
{
    TCharTableDialog dialog;
    dialog.Prepare(QString());
    EXPECT_EQ(dialog.CharGrid->rowCount(), 16);
    // A cell's code is row * 16 + column, so row 4, column 1 is 0x41, the letter A.
    EXPECT_EQ(dialog.CharGrid->item(4, 1)->text(), QStringLiteral("A"));
    EXPECT_EQ(dialog.CharGrid->horizontalHeaderItem(10)->text(), QStringLiteral("0A"));
    QTest::keyClicks(dialog.leValue, QStringLiteral("41"));
    EXPECT_EQ(dialog.SelectedCode(), 0x41);
    dialog.leValue->clear();
    QTest::keyClicks(dialog.leValue, QStringLiteral("7"));
    EXPECT_EQ(dialog.SelectedCode(), 7);
    dialog.leValue->setMaxLength(3);
    // The signal is sent by hand with 100 hex, which is 256 and one above the last code of the
    // table. The selection must stay on 7 from the step before.
    emit dialog.leValue->textEdited(QStringLiteral("100"));
    EXPECT_EQ(dialog.SelectedCode(), 7) << "a code above FF selects nothing new";

    for (const Close how : {Close::Ok, Close::Cancel, Close::Esc}) {
        whenShown<TCharTableDialog>([how](TCharTableDialog *d) {
            QTest::keyClicks(d->leValue, QStringLiteral("e9"));
            finish(d, how);
        });
        // Closing without a choice gives QChar(0). The digits typed in lower case, e9, select 0xE9
        // just as capitals would.
        EXPECT_EQ(ShowCharTable(DefaultPos, QString()), how == Close::Ok ? QChar(0xE9) : QChar(0));
    }
    whenShown<TCharTableDialog>([](TCharTableDialog *d) {
        // Sending the signal by hand does not move the current cell as a real double-click would,
        // so the cell is set first. Row 2, column 3 is 2 * 16 + 3 = 35, or 0x23.
        d->CharGrid->setCurrentCell(2, 3);
        emit d->CharGrid->cellDoubleClicked(2, 3);
    });
    EXPECT_EQ(ShowCharTable(DefaultPos, QString()), QChar(0x23)) << "a double-click chooses";
}

TEST(CharTableDlg, TableButtonAppendsTheChosenCharacterAndEscAddsNothing)
{
    for (const bool choose : {true, false}) {
        QString text = QStringLiteral("Fran");
        whenShown<TInputTextDialog>([choose](TInputTextDialog *d) {
            EXPECT_TRUE(d->CharTabBtn->isVisible());
            // The table opens from within the text dialog, so its action is queued before
            // CharTabBtn is clicked. Esc closes only the table; the text dialog stays open and its
            // OK still returns true.
            whenShown<TCharTableDialog>([choose](TCharTableDialog *table) {
                QTest::keyClicks(table->leValue, QStringLiteral("E7"));
                finish(table, choose ? Close::Ok : Close::Esc);
            });
            d->CharTabBtn->click();
            // The cursor must end up behind the text, so that typing can go on there: at position
            // 5 after the added character and at 4 when none was chosen.
            EXPECT_EQ(d->TextFeld->lineEdit()->cursorPosition(), d->TextFeld->currentText().size());
            d->OKBtn->click();
        });
        EXPECT_TRUE(InputText(DefaultPos, QString(), QString(), true, text));
        EXPECT_EQ(text, choose ? QStringLiteral("Fran\u00e7") : QStringLiteral("Fran"));
    }
}

TEST(InpText, TheServiceRunsItAndScriptsAnswer)
{
    UiDialogService ui;
    DialogServiceScope scope(ui);
    EntryRequest request;
    request.Dialog = EntryDialog::InputText;
    request.Text = QStringLiteral("x");
    request.UseHistory = true;
    request.List = QStringList{QStringLiteral("y")};
    whenShown<TInputTextDialog>([](TInputTextDialog *d) {
        d->TextFeld->setEditText(QStringLiteral("z"));
        d->OKBtn->click();
    });
    EntryAnswer answer = dialogService().inputEntry(request);
    EXPECT_EQ(answer.Result, mrOk);
    EXPECT_EQ(answer.Text, QStringLiteral("z"));
    // With UseHistory the answer returns the updated history, the accepted z in front of the y
    // from the request.
    EXPECT_EQ(answer.List, (QStringList{QStringLiteral("z"), QStringLiteral("y")}));

    ScriptedDialogService service;
    // This inner scope replaces the one above for the rest of the test. The script holds no
    // answers, so the request is cancelled without a dialog and counted as unanswered.
    DialogServiceScope scripted(service);
    answer = dialogService().inputEntry(request);
    EXPECT_EQ(answer.Result, mrCancel);
    EXPECT_EQ(answer.Text, QStringLiteral("x")) << "not confirmed: what was handed in";
    EXPECT_EQ(service.unansweredCount(), 1);
}
