// The entry dialogs shown offscreen: their main paths, their refusals and their results for OK,
// Cancel and Esc, and the dialog service's entry for each.
#include "foundation/run/ScriptedDialogService.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "foundation/paths/TextFilter.h"
#include "foundation/run/ScriptedDialogService.h"
#include "ui/SelectDlg.h"
#include "ui/dialogs/AccountDlg.h"
#include "ui/dialogs/FilterDlg.h"
#include "ui/dialogs/InputString.h"
#include "ui/dialogs/LogonDlg.h"
#include "ui/dialogs/MemoDlg.h"
#include "ui/dialogs/NewPwdDlg.h"
#include "ui/dialogs/TextDlg.h"
#include "ui/dialogs/EntryDialogs.h"
#include "testsupport/TestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace kv;

using namespace kv::test;

// whenShown only queues a timer, so it has to come before InputSimpleText: that call blocks in the
// dialog's modal loop until the dialog closes, and the queued action runs inside that loop and
// closes it. The other tests of modal dialogs follow the same order.
TEST(InputString, ResultsAndWidth)
{
    for (const Close how : {Close::Ok, Close::Cancel, Close::Esc}) {
        // The text starts afresh in each round, so the "new" written by the OK round cannot hide a
        // Cancel or Esc round that wrote its text back.
        QString text = QStringLiteral("old");
        whenShown<TInputStringDialog>([how](TInputStringDialog *d) {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Edit text"));
            EXPECT_EQ(d->TextFeld->text(), QStringLiteral("old"));
            d->TextFeld->setText(QStringLiteral("new"));
            finish(d, how);
        });
        // The empty title makes the dialog keep the caption "Edit text", which the action checks.
        // Both the returned value and the text depend on how the dialog was closed.
        EXPECT_EQ(InputSimpleText(DefaultPos, QString(), QStringLiteral("Name:"), text), how == Close::Ok);
        EXPECT_EQ(text, how == Close::Ok ? QStringLiteral("new") : QStringLiteral("old"));
    }
    // This part runs no modal loop: Prepare alone sets the width. The short text gives exactly
    // defWidth and the 200 wide letters must exceed it, on the same dialog object.
    TInputStringDialog dialog;
    dialog.Prepare(QStringLiteral("Title"), QStringLiteral("Name:"), QStringLiteral("short"));
    EXPECT_EQ(dialog.width(), dialog.defWidth);
    dialog.Prepare(QStringLiteral("Title"), QStringLiteral("Name:"), QString(200, u'W'));
    EXPECT_GT(dialog.width(), dialog.defWidth);
}

TEST(MemoDlg, CommaTextShowsOneItemPerLineAndComesBackUnchanged)
{
    // Three items, one of them with a space and therefore quoted. The memo shows it as c d without
    // quotes, and OK has to put the quotes back for the final comparison with the original string
    // to hold.
    const QString comma = QStringLiteral("a,b,\"c d\"");
    QString text = comma;
    whenShown<TMemoDialog>([](TMemoDialog *d) {
        EXPECT_EQ(d->Memo->toPlainText(), QStringLiteral("a\nb\nc d"));
        d->OKBtn->click();
    });
    EXPECT_TRUE(EditCommaText(DefaultPos, QStringLiteral("Items"), QStringLiteral("One per line"), text));
    EXPECT_EQ(text, comma);
    // The second half uses the plain memo entry on the same variable. The x typed before Esc is
    // dropped, so the text still equals the comma text from above.
    whenShown<TMemoDialog>([](TMemoDialog *d) {
        d->Memo->setPlainText(QStringLiteral("x"));
        pressEsc(d);
    });
    EXPECT_FALSE(EditMemoText(DefaultPos, QStringLiteral("Items"), QString(), text));
    EXPECT_EQ(text, comma);
}

TEST(FilterDlg, ModeOffOpensWithEverythingDisabled)
{
    // No mode is set on this filter, and such a filter opens with NoMaskBtn checked. The field
    // then shows the match-all mask "*" although it is disabled.
    TTextFilter filter(true, true);
    TFilterDialog dialog;
    dialog.Prepare(QStringLiteral("Files"), QStringLiteral("Filter of files"), true, true, filter);
    EXPECT_TRUE(dialog.NoMaskBtn->isChecked());
    EXPECT_FALSE(dialog.cbFilter->isEnabled());
    EXPECT_EQ(dialog.cbFilter->currentText(), QStringLiteral("*"));
    EXPECT_FALSE(dialog.RegExpCB->isEnabled());
    EXPECT_FALSE(dialog.RegExpCB->isChecked());
    EXPECT_EQ(dialog.gbFilter->title(), QStringLiteral("Filter of files"));
}

TEST(FilterDlg, EvaluationAndKindFollowTheButtons)
{
    TTextFilter filter(true, true);
    filter.SetMode(fmInclude);
    filter.SetFilter(QStringLiteral("*.txt|*.doc"));
    TFilterDialog dialog;
    dialog.Prepare(QStringLiteral("Files"), QStringLiteral("Filter"), true, true, filter);
    EXPECT_TRUE(dialog.IncMaskBtn->isChecked());
    EXPECT_TRUE(dialog.rbOr->isChecked());
    // The choice between the two evaluations is stored in the text itself: rbAnd puts a "+" in
    // front, giving "+*.txt|*.doc", and rbOr takes it away again. The initial text has no "+",
    // which is why rbOr was checked on opening.
    dialog.rbAnd->click();
    EXPECT_EQ(dialog.cbFilter->currentText(), QStringLiteral("+*.txt|*.doc"));
    dialog.rbOr->click();
    EXPECT_EQ(dialog.cbFilter->currentText(), QStringLiteral("*.txt|*.doc"));
    // The match-all text differs by kind: "*" for masks and "." for regular expressions. Starting
    // from "*", one click on RegExpCB gives "." and the next one gives "*" back.
    dialog.cbFilter->setEditText(QStringLiteral("*"));
    dialog.RegExpCB->click();
    EXPECT_EQ(dialog.cbFilter->currentText(), QStringLiteral("."));
    EXPECT_FALSE(dialog.btnEditMask->isEnabled());
    // The dialog is never shown here, so isVisible() would be false for its children in either
    // case. isHidden() tells whether the group itself was hidden.
    EXPECT_TRUE(dialog.rgEval->isHidden());
    dialog.RegExpCB->click();
    EXPECT_EQ(dialog.cbFilter->currentText(), QStringLiteral("*"));
    EXPECT_TRUE(dialog.btnEditMask->isEnabled());
}

TEST(FilterDlg, RefusesAnUnparsableTextWithTheParsersReason)
{
    // The first row is a mask list whose second mask has an unclosed bracket, the second an
    // expression whose lower repeat count 2 exceeds the upper 1. The example is the hint that the
    // message must give for that kind of text.
    const struct {
        const char *text;
        bool regular;
        const char *example;
    } rows[] = {{"*.txt|[a-", false, "Should resemble * or [ab]*"}, {"a{2,1}", true, "Should resemble \\D or A+[bc]."}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        // The scripted service records the refusal message, and messages() reads it back after the
        // dialog has closed. Service, scope and filter are made anew for each row, so the count of
        // one message below concerns that row alone.
        ScriptedDialogService service;
        DialogServiceScope scope(service);
        TTextFilter filter(true, true);
        whenShown<TFilterDialog>([&](TFilterDialog *d) {
            // A new filter opens with its mode off and RegExpCB disabled, and click() does nothing
            // on a disabled button. The mode has to be switched on before the kind can be changed.
            d->IncMaskBtn->click();
            if (row.regular)
                d->RegExpCB->click();
            d->cbFilter->setEditText(QLatin1String(row.text));
            // click() runs the whole check before it returns, so the visibility read next already
            // shows the outcome. The Cancel after it is needed to leave the modal loop, as the
            // refused OK did not end it.
            d->OKBtn->click();
            EXPECT_TRUE(d->isVisible()) << "a refused text keeps the dialog open";
            d->CancelBtn->click();
        });
        EXPECT_FALSE(EditTextFilter(QStringLiteral("Files"), QStringLiteral("Filter"), true, true, filter));
        const QStringList shown = messages(service);
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown.first().startsWith(QStringLiteral("Invalid filter mask!\r\n"))) << shown.first().toStdString();
        EXPECT_TRUE(shown.first().contains(QLatin1String(row.example))) << shown.first().toStdString();
        // For an expression the filter itself holds the parser's error after the refusal, and the
        // message must contain that text. For a mask a fixed phrase is checked instead.
        if (row.regular) {
            EXPECT_FALSE(filter.RegExError().isEmpty());
            EXPECT_TRUE(shown.first().contains(filter.RegExError())) << "the parser's own reason is shown";
        } else {
            EXPECT_TRUE(shown.first().contains(QStringLiteral("Illegal mask!")));
        }
        // The refused text does not stay in the filter: after the refusal and Cancel it holds the
        // match-all text of the kind that was tried, "." for the expression row and "*" for the
        // mask row.
        EXPECT_EQ(filter.Filter(), row.regular ? QStringLiteral(".") : QStringLiteral("*"));
    }
}

TEST(FilterDlg, OkWritesModeKindAndTextAndKeepsTheHistory)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("history.ini"));
    // The ini file is set through a free function and not on a dialog object, so it applies to the
    // dialogs that EditTextFilter creates itself. It stays in force until it is reset further
    // down, which keeps this temporary file out of later tests.
    SetFilterDialogIni(ini, QStringLiteral("Filter"));
    TTextFilter filter(false, true);
    whenShown<TFilterDialog>([](TFilterDialog *d) {
        d->ExcMaskBtn->click();
        d->cbFilter->setEditText(QStringLiteral("*.tmp|*.bak"));
        d->OKBtn->click();
    });
    EXPECT_TRUE(EditTextFilter(QStringLiteral("Files"), QStringLiteral("Filter"), true, true, filter));
    EXPECT_EQ(filter.Mode(), fmExclude);
    EXPECT_FALSE(filter.Regular());
    EXPECT_EQ(filter.Filter(), QStringLiteral("*.tmp|*.bak"));
    // The name a.bak fits the second of the two masks, and with fmExclude a fitting name is turned
    // away, so the result is false.
    EXPECT_FALSE(filter.MatchesFilter(QStringLiteral("a.bak")));

    // An empty text becomes the match-all text of the mask kind.
    whenShown<TFilterDialog>([](TFilterDialog *d) {
        d->RegExpCB->click();
        d->cbFilter->setEditText(QString());
        d->OKBtn->click();
    });
    EXPECT_TRUE(EditTextFilter(QStringLiteral("Files"), QStringLiteral("Filter"), true, true, filter));
    // Despite the click on RegExpCB the filter is expected to be a mask filter afterwards: the
    // empty text ends as "*" with Regular() false, and not as ".".
    EXPECT_FALSE(filter.Regular());
    EXPECT_EQ(filter.Filter(), QStringLiteral("*"));
    SetFilterDialogIni(QString(), QString());

    // The history is read back through a new dialog, which shows that it went through the file and
    // not through shared memory. The newest text comes first: "*" from the second edit, then the
    // two masks from the first.
    QFile file(ini);
    ASSERT_TRUE(file.exists());
    TFilterDialog reopened;
    reopened.LoadFromIni(ini, QStringLiteral("Filter"));
    ASSERT_GE(reopened.cbFilter->count(), 2);
    EXPECT_EQ(reopened.cbFilter->itemText(0), QStringLiteral("*"));
    EXPECT_EQ(reopened.cbFilter->itemText(1), QStringLiteral("*.tmp|*.bak"));

    // Esc and Cancel leave the filter alone.
    for (const Close how : {Close::Cancel, Close::Esc}) {
        // The action changes both the mode and the text before closing. The filter must keep both
        // values of the last accepted edit, "*" and fmExclude, so a partial write would show up.
        whenShown<TFilterDialog>([how](TFilterDialog *d) {
            d->IncMaskBtn->click();
            d->cbFilter->setEditText(QStringLiteral("*.x"));
            finish(d, how);
        });
        EXPECT_FALSE(EditTextFilter(QStringLiteral("Files"), QStringLiteral("Filter"), true, true, filter));
        EXPECT_EQ(filter.Filter(), QStringLiteral("*"));
        EXPECT_EQ(filter.Mode(), fmExclude);
    }
}

TEST(FilterDlg, MasksEditedOnePerLine)
{
    TTextFilter filter(true, true);
    filter.SetMode(fmInclude);
    filter.SetFilter(QStringLiteral("+*.txt|*.doc"));
    whenShown<TFilterDialog>([](TFilterDialog *d) {
        // The action for the memo is queued inside the action for the filter dialog, because
        // btnEditMask->click() blocks in the memo's own modal loop. The line after that click runs
        // only once the memo has closed.
        whenShown<TMemoDialog>([](TMemoDialog *memo) {
            EXPECT_EQ(memo->Memo->toPlainText(), QStringLiteral("*.txt\n*.doc"));
            // The memo showed the masks without the leading "+", and OK restores it. The mask
            // typed as *.TXT comes back as *.txt, without a second entry beside it, and the new
            // *.odt is added at the end.
            memo->Memo->setPlainText(QStringLiteral("*.TXT\n*.doc\n*.odt"));
            memo->OKBtn->click();
        });
        d->btnEditMask->click();
        EXPECT_EQ(d->cbFilter->currentText(), QStringLiteral("+*.txt|*.doc|*.odt"));
        d->OKBtn->click();
    });
    EXPECT_TRUE(EditTextFilter(QStringLiteral("Files"), QStringLiteral("Filter"), true, true, filter));
    EXPECT_EQ(filter.Filter(), QStringLiteral("+*.txt|*.doc|*.odt"));
}

TEST(LogonDlg, ResultsOfLogonCancelSkipAndEsc)
{
    // Esc depends on the Skip button: where it is offered Esc gives mrIgnore, just as Skip does,
    // and otherwise mrCancel. Cancel gives mrCancel even with Skip on offer, which the second row
    // pins down.
    const struct {
        const char *name;
        bool skip;
        std::function<void(TLogonDialog *)> act;
        TModalResult expected;
    } rows[] = {
        {"logon", false, [](TLogonDialog *d) { d->OKBtn->click(); }, mrOk},
        {"cancel", true, [](TLogonDialog *d) { d->CancelBtn->click(); }, mrCancel},
        {"skip", true, [](TLogonDialog *d) { d->SkipBtn->click(); }, mrIgnore},
        {"Esc with skip", true, [](TLogonDialog *d) { pressEsc(d); }, mrIgnore},
        {"Esc without skip", false, [](TLogonDialog *d) { pressEsc(d); }, mrCancel},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QString user = QStringLiteral("alice"), pwd = QStringLiteral("before");
        whenShown<TLogonDialog>([&row](TLogonDialog *d) {
            EXPECT_EQ(d->SkipBtn->isVisible(), row.skip);
            EXPECT_TRUE(d->OKBtn->isVisible());
            // The caller passes "before" as password, yet the field opens empty: the password
            // handed in is not shown.
            EXPECT_TRUE(d->PwdEdit->text().isEmpty());
            EXPECT_EQ(d->focusWidget(), d->PwdEdit) << "a known name puts the focus on the password";
            d->PwdEdit->setText(QStringLiteral("s3cret"));
            row.act(d);
        });
        EXPECT_EQ(InputLogon(QStringLiteral("Connect to"), QStringLiteral("Account of the update"), row.skip, user, pwd),
                  row.expected);
        EXPECT_EQ(user, QStringLiteral("alice"));
        // The typed password reaches the caller only with mrOk. Skip, Cancel and Esc leave
        // "before" in place although every row has typed s3cret.
        EXPECT_EQ(pwd, row.expected == mrOk ? QStringLiteral("s3cret") : QStringLiteral("before"));
    }
}

TEST(LogonDlg, EmptyNameGetsTheFocusAndReturnsTheTypedName)
{
    QString user, pwd;
    whenShown<TLogonDialog>([](TLogonDialog *d) {
        // An editable combo box may hold the focus itself or pass it to its inner line edit, so
        // either one counts as focus on the name.
        EXPECT_TRUE(d->focusWidget() == d->cbName || d->focusWidget() == d->cbName->lineEdit());
        d->cbName->setEditText(QStringLiteral("bob"));
        d->PwdEdit->setText(QStringLiteral("pw"));
        d->OKBtn->click();
    });
    EXPECT_EQ(InputLogon(QStringLiteral("Connect to"), QString(), false, user, pwd), mrOk);
    EXPECT_EQ(user, QStringLiteral("bob"));
    EXPECT_EQ(pwd, QStringLiteral("pw"));
}

TEST(NewPwdDlg, RefusesMismatchesAndShortPasswordsWithConfirm)
{
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    QString pwd = QStringLiteral("unchanged");
    whenShown<TNewPwdDialog>([](TNewPwdDialog *d) {
        EXPECT_TRUE(d->paConfirm->isVisible());
        // The first attempt differs only in the last character. The refusal puts the focus on the
        // repeat field, as that is the entry to correct.
        d->edtPwd->setText(QStringLiteral("Correct-Horse-9"));
        d->edtRepPwd->setText(QStringLiteral("Correct-Horse-8"));
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(d->focusWidget(), d->edtRepPwd);
        // Now both entries are equal, so the comparison passes and the length check is reached: 5
        // characters against the minimum of 8. This refusal puts the focus on the first field.
        d->edtPwd->setText(QStringLiteral("abcde"));
        d->edtRepPwd->setText(QStringLiteral("abcde"));
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(d->focusWidget(), d->edtPwd);
        EXPECT_EQ(d->imgBar->Percent(), 0) << "below the minimum length the bar shows 0 %";
        d->edtPwd->setText(QStringLiteral("Correct-Horse-9"));
        // The bar is read before the repeat field is changed, so it reacts to the first field
        // alone, even while the two entries differ.
        EXPECT_GT(d->imgBar->Percent(), 0) << "the bar follows the typing";
        d->edtRepPwd->setText(QStringLiteral("Correct-Horse-9"));
        d->OKBtn->click();
    });
    EXPECT_TRUE(InputNewPasswordStr(QStringLiteral("New password"), pwd, true, false, 8));
    EXPECT_EQ(pwd, QStringLiteral("Correct-Horse-9"));
    // The whole list is compared, so the order of the two refusals counts, and the third, accepted
    // OK must not have added a message.
    EXPECT_EQ(messages(service),
              (QStringList{QStringLiteral("Passwords do not match!"),
                           QStringLiteral("Minimum length of password is 8 characters")}));

    // Equal empty entries close the dialog: no password.
    whenShown<TNewPwdDialog>([](TNewPwdDialog *d) { d->OKBtn->click(); });
    // The password still holds Correct-Horse-9 on entry, but OK alone returns an empty one, so the
    // fields did not open with the old value. An empty password passes even with a minimum of 8,
    // unlike in the account dialog.
    EXPECT_TRUE(InputNewPasswordStr(QStringLiteral("New password"), pwd, true, false, 8));
    EXPECT_TRUE(pwd.isEmpty());
}

TEST(NewPwdDlg, QueryHasNoRepeatFieldAndChecksNothing)
{
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    QString pwd = QStringLiteral("previous");
    whenShown<TNewPwdDialog>([](TNewPwdDialog *d) {
        EXPECT_FALSE(d->paConfirm->isVisible());
        EXPECT_FALSE(d->btnShow->isVisible());
        EXPECT_TRUE(d->edtPwd->text().isEmpty());
        // Three characters are accepted here without a message, although the strength bar stays at
        // 0. The bar only informs and does not keep the dialog open.
        d->edtPwd->setText(QStringLiteral("abc"));
        EXPECT_EQ(d->imgBar->Percent(), 0);
        d->OKBtn->click();
    });
    EXPECT_TRUE(QueryNewPasswordStr(DefaultPos, QStringLiteral("Password"), pwd));
    EXPECT_EQ(pwd, QStringLiteral("abc"));
    EXPECT_TRUE(messages(service).isEmpty());
    for (const Close how : {Close::Cancel, Close::Esc}) {
        whenShown<TNewPwdDialog>([how](TNewPwdDialog *d) {
            d->edtPwd->setText(QStringLiteral("other"));
            finish(d, how);
        });
        EXPECT_FALSE(QueryNewPasswordStr(DefaultPos, QStringLiteral("Password"), pwd));
        EXPECT_EQ(pwd, QStringLiteral("abc"));
    }
}

TEST(NewPwdDlg, ShowButtonRevealsBothFields)
{
    // Here the password handed in fills both fields, in contrast to the query, which opens empty.
    // This call also offers btnShow, and each click on it toggles the echo mode.
    QString pwd = QStringLiteral("Visible-1");
    whenShown<TNewPwdDialog>([](TNewPwdDialog *d) {
        EXPECT_TRUE(d->btnShow->isVisible());
        EXPECT_EQ(d->edtPwd->text(), QStringLiteral("Visible-1"));
        EXPECT_EQ(d->edtRepPwd->text(), QStringLiteral("Visible-1"));
        QTest::mouseClick(d->btnShow, Qt::LeftButton);
        EXPECT_EQ(d->edtPwd->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(d->edtRepPwd->echoMode(), QLineEdit::Normal);
        QTest::mouseClick(d->btnShow, Qt::LeftButton);
        EXPECT_EQ(d->edtPwd->echoMode(), QLineEdit::Password);
        d->CancelBtn->click();
    });
    EXPECT_FALSE(InputNewPasswordStr(QStringLiteral("New password"), pwd, true, true, 0));
}

TEST(AccountDlg, RefusesAnEmptyPasswordWithAMinimumAndKeepsValuesOnCancel)
{
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    QString user = QStringLiteral("alice"), pwd;
    whenShown<TAccountDialog>([](TAccountDialog *d) {
        EXPECT_EQ(d->focusWidget(), d->edtName);
        // OK is pressed with both password fields still empty. With the minimum of 8 this is
        // refused with the same message as a short password, and it is the single message expected
        // at the end.
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible()) << "an empty password is refused with a minimum length";
        d->edtPwd->setText(QStringLiteral("pass1234"));
        d->edtRepPwd->setText(QStringLiteral("pass1234"));
        d->edtName->setText(QStringLiteral("backup"));
        d->OKBtn->click();
    });
    EXPECT_TRUE(InputAccount(QStringLiteral("Account"), QStringLiteral("Network share"), user, pwd, true, false, 8));
    EXPECT_EQ(user, QStringLiteral("backup"));
    EXPECT_EQ(pwd, QStringLiteral("pass1234"));
    EXPECT_EQ(messages(service), QStringList{QStringLiteral("Minimum length of password is 8 characters")});
    for (const Close how : {Close::Cancel, Close::Esc}) {
        whenShown<TAccountDialog>([how](TAccountDialog *d) {
            EXPECT_FALSE(d->pnCenter->isVisible());
            d->edtName->setText(QStringLiteral("x"));
            finish(d, how);
        });
        // Without confirmation and with a minimum of 0, pnCenter stays hidden. The name and
        // password accepted above serve as the values that Cancel and Esc must leave alone.
        EXPECT_FALSE(InputAccount(QStringLiteral("Account"), QString(), user, pwd, false, false, 0));
        EXPECT_EQ(user, QStringLiteral("backup"));
        EXPECT_EQ(pwd, QStringLiteral("pass1234"));
    }
}

TEST(EntryDialogs, TheServiceRunsTheNamedDialog)
{
    // UiDialogService answers a request by running the real dialog, so the actions are queued as
    // in the direct tests. The scope makes it the service that dialogService() returns until the
    // test ends.
    UiDialogService ui;
    DialogServiceScope scope(ui);
    whenShown<TLogonDialog>([](TLogonDialog *d) {
        d->PwdEdit->setText(QStringLiteral("pw"));
        d->OKBtn->click();
    });
    EntryRequest logon;
    logon.Dialog = EntryDialog::Logon;
    logon.Text = QStringLiteral("carol");
    const EntryAnswer answer = dialogService().inputEntry(logon);
    EXPECT_EQ(answer.Result, mrOk);
    EXPECT_EQ(answer.Text, QStringLiteral("carol"));
    EXPECT_EQ(answer.Password, QStringLiteral("pw"));

    TTextFilter filter(true, true);
    whenShown<TFilterDialog>([](TFilterDialog *d) {
        d->IncMaskBtn->click();
        d->cbFilter->setEditText(QStringLiteral("*.odt"));
        d->OKBtn->click();
    });
    EntryRequest edit;
    edit.Dialog = EntryDialog::TextFilter;
    // The request carries only a pointer to the filter, so the filter has to outlive the
    // inputEntry call. The answer repeats the accepted text and the mode, the latter as an int.
    edit.Filter = &filter;
    const EntryAnswer edited = dialogService().inputEntry(edit);
    EXPECT_EQ(edited.Result, mrOk);
    EXPECT_EQ(edited.Text, QStringLiteral("*.odt"));
    EXPECT_EQ(edited.FilterMode, int(fmInclude));
}

TEST(EntryDialogs, ScriptedAndSilentAnswers)
{
    // These first requests run before a scope is set up, so they reach the default service, which
    // shows nothing. Its answers follow the Esc rule of the logon dialog: mrIgnore with Skip,
    // mrCancel without.
    EntryRequest logon;
    logon.Dialog = EntryDialog::Logon;
    logon.ShowSkip = true;
    EXPECT_EQ(dialogService().inputEntry(logon).Result, mrIgnore) << "without a service: what Esc gives";
    logon.ShowSkip = false;
    EXPECT_EQ(dialogService().inputEntry(logon).Result, mrCancel);

    ScriptedDialogService service;
    DialogServiceScope scope(service);
    TTextFilter filter(true, true);
    EntryRequest edit;
    edit.Dialog = EntryDialog::TextFilter;
    edit.Filter = &filter;
    // Scripted answers are used up in the order they were added. The first one is a valid
    // expression and is written to the filter. The second claims mrOk but its text "(" does not
    // parse, so the caller gets mrCancel.
    service.answerEntry({mrOk, QStringLiteral("\\d+"), QString(), fmExclude, true});
    service.answerEntry({mrOk, QStringLiteral("("), QString(), fmInclude, true});
    EXPECT_EQ(dialogService().inputEntry(edit).Result, mrOk);
    EXPECT_TRUE(filter.Regular());
    EXPECT_EQ(filter.Mode(), fmExclude);
    // The expression \d+ finds the 1 inside a1, so a match anywhere in the name is enough, and
    // with fmExclude the match turns the name away.
    EXPECT_FALSE(filter.MatchesFilter(QStringLiteral("a1")));
    EXPECT_EQ(dialogService().inputEntry(edit).Result, mrCancel) << "a text that does not parse is not accepted";
    // The third request finds no scripted answer left: it gives mrCancel and counts as the one
    // unanswered request. It is still recorded, which makes three calls.
    EXPECT_EQ(dialogService().inputEntry(edit).Result, mrCancel);
    EXPECT_EQ(service.unansweredCount(), 1);
    ASSERT_EQ(service.calls().size(), 3);
    EXPECT_EQ(service.calls().first().kind, ScriptedDialogService::Kind::Entry);
    EXPECT_EQ(service.calls().first().entry.Dialog, EntryDialog::TextFilter);
}

namespace {

// Qt's message handler is a plain function without a context argument, so the captured lines have
// to live outside the test. The test clears the list before it installs the handler.
QStringList capturedMessages;

void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedMessages.append(message);
}

} // namespace

TEST(EntryDialogs, TypedPasswordsReachNoLogAndNoHistoryFile)
{
    const QString secret = QStringLiteral("Zq7-unique-Pa55word");
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("names.ini"));
    capturedMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    // A control message: it must turn up in the list, or the search for the password could pass
    // simply because nothing was captured.
    qWarning("capture works");
    {
        TLogonDialog logon;
        // The history file is named before Execute, so the accepted name dave is stored there. The
        // block ends the dialog's life before the file is read.
        logon.LoadFromIni(ini, QStringLiteral("Logon"));
        QString user = QStringLiteral("dave"), pwd;
        whenShown<TLogonDialog>([&secret](TLogonDialog *d) {
            d->PwdEdit->setText(secret);
            d->OKBtn->click();
        });
        EXPECT_EQ(logon.Execute(QStringLiteral("Connect to"), QString(), false, user, pwd), mrOk);
        EXPECT_EQ(pwd, secret);
        EXPECT_TRUE(logon.PwdEdit->text().isEmpty()) << "the form keeps no copy after it closed";
    }
    QString pwd;
    whenShown<TNewPwdDialog>([&secret](TNewPwdDialog *d) {
        d->edtPwd->setText(secret);
        // The first OK fails on the extra x, so the refusal path is covered as well as the
        // accepted one. No service scope is set, and the refusal must not log the password either.
        d->edtRepPwd->setText(secret + QLatin1Char('x'));
        d->OKBtn->click();
        d->edtRepPwd->setText(secret);
        d->OKBtn->click();
    });
    EXPECT_TRUE(InputNewPasswordStr(QStringLiteral("New password"), pwd, true, false, 8));
    QString user;
    whenShown<TAccountDialog>([&secret](TAccountDialog *d) {
        d->edtName->setText(QStringLiteral("eve"));
        d->edtPwd->setText(secret);
        d->OKBtn->click();
    });
    EXPECT_TRUE(InputAccount(QStringLiteral("Account"), QString(), user, pwd, false, false, 0));
    // The previous handler is put back before the first ASSERT. A failing ASSERT returns from the
    // test at once, and an earlier one would leave captureMessage installed for the tests that
    // follow.
    qInstallMessageHandler(previous);

    ASSERT_TRUE(capturedMessages.contains(QStringLiteral("capture works")));
    for (const QString &message : capturedMessages)
        EXPECT_FALSE(message.contains(secret)) << message.toStdString();
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the name history was written";
    const QByteArray bytes = file.readAll();
    // The file may be UTF-16 with a byte order mark, where a search for the password in the raw
    // bytes would find nothing. The two mark bytes are skipped and the rest is counted in units of
    // two, so 10 bytes give (10 - 2) / 2 = 4 units.
    const QString text = bytes.startsWith("\xff\xfe") ? QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                                                           (bytes.size() - 2) / 2)
                                                      : QString::fromUtf8(bytes);
    // Finding the name proves that the file was decoded properly, and only then does the absence
    // of the password mean anything.
    EXPECT_TRUE(text.contains(QStringLiteral("dave")));
    EXPECT_FALSE(text.contains(secret));
}

TEST(TextDlg, TwoFieldsAndTheSwitch)
{
    TTextEingabe dialog;
    QString a = QStringLiteral("host"), b = QStringLiteral("21");
    // The switch and both texts go in and come out through the same variables: tsOff opens it
    // unchecked, and after OK the checked state returns as tsOn.
    TSwitchMode mode = tsOff;
    whenShown<TTextEingabe>([](TTextEingabe *d) {
        EXPECT_TRUE(d->Textfeld2->isVisible());
        EXPECT_TRUE(d->Switch->isVisible());
        EXPECT_FALSE(d->Switch->isChecked());
        d->TextFeld1->setText(QStringLiteral("ftp.example.org"));
        d->Textfeld2->setText(QStringLiteral("2121"));
        d->Switch->setChecked(true);
        d->OKBtn->click();
    });
    EXPECT_TRUE(dialog.Execute(DefaultPos, QStringLiteral("Server"), QStringLiteral("Host:"), QStringLiteral("Port:"),
                               QStringLiteral("Passive mode"), a, b, mode));
    EXPECT_EQ(a, QStringLiteral("ftp.example.org"));
    EXPECT_EQ(b, QStringLiteral("2121"));
    EXPECT_EQ(mode, tsOn);
}

TEST(TextDlg, SingleTextKeepsItsValueOnCancelAndEsc)
{
    for (const Close how : {Close::Ok, Close::Cancel, Close::Esc}) {
        QString text = QStringLiteral("old");
        whenShown<TTextEingabe>([how](TTextEingabe *d) {
            // InputSingleText uses the same dialog class as the two-field test, with the second
            // field and the switch hidden.
            EXPECT_FALSE(d->Textfeld2->isVisible());
            EXPECT_FALSE(d->Switch->isVisible());
            d->TextFeld1->setText(QStringLiteral("new"));
            finish(d, how);
        });
        EXPECT_EQ(InputSingleText(DefaultPos, QStringLiteral("Label"), QStringLiteral("Volume label:"), text),
                  how == Close::Ok);
        EXPECT_EQ(text, how == Close::Ok ? QStringLiteral("new") : QStringLiteral("old"));
    }
}

// "Programs" in a file dialog: the toolkit's dialog lists folders and the files one may run.
TEST(FileDialog, ExecutablesOnlyListsProgramsAndFolders)
{
    QTemporaryDir dir;
    kvtest::writeFile(dir.filePath("tool"), "#!/bin/sh\n");
    QFile::setPermissions(dir.filePath("tool"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    kvtest::writeFile(dir.filePath("notes.txt"), "text");
    for (const bool executables : {true, false}) {
        SCOPED_TRACE(executables);
        EntryRequest request;
        request.Dialog = EntryDialog::FileOpen;
        request.Title = QStringLiteral("Select application");
        request.Text = dir.path();
        request.FileFilter = QStringLiteral("Programs|*");
        request.ExecutablesOnly = executables;
        QDir::Filters shown;
        kv::test::whenShown<QFileDialog>([&](QFileDialog *d) {
            // The filter is read while the dialog is open and compared after the call has
            // returned. The test looks at the QDir::Executable flag and not at the names listed.
            shown = d->filter();
            d->reject();
        });
        EXPECT_EQ(ShowEntryDialog(request).Result, mrCancel);
        EXPECT_EQ(bool(shown & QDir::Executable), executables);
    }
}
