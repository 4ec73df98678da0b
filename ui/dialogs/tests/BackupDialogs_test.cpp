// The compare-mode, encryption-password and certificate dialogs shown offscreen: main paths,
// refusals and what reaches the caller, directly and through the dialog service.
#include "foundation/run/ScriptedDialogService.h"
#include "ui/Indicators.h"
#include "ui/SelectDlg.h"
#include "ui/dialogs/ConfirmCertDlg.h"
#include "ui/dialogs/CryptPwdDlg.h"
#include "ui/dialogs/TimeCompareDlg.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace kv;

using kv::test::whenShown;
using kv::test::messages;

namespace {

} // namespace

// The callback is registered before ShowTimeCompareDialog because that call returns only once the
// dialog has closed, so clicks and checks have to run from inside it. The incoming values 1, 2 and
// false must be on screen first; the callback then changes all three, so a result that failed to
// travel back would show as its old value.
TEST(TimeCompareDlg, OkReturnsTheCheckedModeToleranceAndDaylightBox)
{
    int mode = 1;
    int diff = 2;
    bool dlst = false;
    whenShown<TTimeCompareDialog>([](TTimeCompareDialog *d) {
        EXPECT_TRUE(d->gbMode->isVisible());
        EXPECT_TRUE(d->rbMode[1]->isChecked());
        EXPECT_EQ(d->seDiff->value(), 2);
        EXPECT_EQ(d->seDiff->maximum(), 7200);
        EXPECT_EQ(d->seDiff->minimum(), 1);
        d->rbMode[3]->setChecked(true);
        d->seDiff->setValue(10);
        d->cbDlSt->setChecked(true);
        d->OKBtn->click();
    });
    ASSERT_TRUE(ShowTimeCompareDialog(DefaultPos, false, true, false, mode, diff, dlst));
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(diff, 10);
    EXPECT_TRUE(dlst);
}

// Mode 7 has no radio button, which separates what the dialog shows from what the caller holds:
// button 0 is checked, yet Cancel must leave 7 in the variable.
TEST(TimeCompareDlg, CancelLeavesTheValuesAndUnknownModesShowModeZero)
{
    int mode = 7;
    int diff = 5;
    bool dlst = true;
    whenShown<TTimeCompareDialog>([](TTimeCompareDialog *d) {
        EXPECT_TRUE(d->rbMode[0]->isChecked());
        // The edit to 99 gives Cancel something to discard; without it the unchanged 5 below would
        // prove nothing.
        d->seDiff->setValue(99);
        d->CancelBtn->click();
    });
    EXPECT_FALSE(ShowTimeCompareDialog(DefaultPos, false, true, false, mode, diff, dlst));
    EXPECT_EQ(mode, 7);
    EXPECT_EQ(diff, 5);
    EXPECT_TRUE(dlst);
    whenShown<TTimeCompareDialog>([](TTimeCompareDialog *d) { d->OKBtn->click(); });
    ASSERT_TRUE(ShowTimeCompareDialog(DefaultPos, false, true, false, mode, diff, dlst));
    EXPECT_EQ(mode, 0) << "mode 7 shows mode 0 checked and OK returns 0";
}

// Hiding modes 2 and 3 must not disturb mode 1, which is still offered and comes back from OK
// unchanged.
TEST(TimeCompareDlg, SizeModesHiddenWithoutSizeComparisonAndToleranceOnlyKeepsNoMode)
{
    int mode = 1;
    int diff = 2;
    bool dlst = false;
    whenShown<TTimeCompareDialog>([](TTimeCompareDialog *d) {
        EXPECT_TRUE(d->rbMode[1]->isVisible());
        EXPECT_FALSE(d->rbMode[2]->isVisible());
        EXPECT_FALSE(d->rbMode[3]->isVisible());
        d->OKBtn->click();
    });
    ASSERT_TRUE(ShowTimeCompareDialog(DefaultPos, true, true, true, mode, diff, dlst));
    EXPECT_EQ(mode, 1);

    // The tolerance-only call takes no mode argument, so the whole mode group has to be hidden. A
    // spin box clamps setValue to its range, so getting 3600 back also shows that the range
    // reaches that far.
    whenShown<TTimeCompareDialog>([](TTimeCompareDialog *d) {
        EXPECT_FALSE(d->gbMode->isVisible());
        d->seDiff->setValue(3600);
        d->OKBtn->click();
    });
    ASSERT_TRUE(ShowTimeToleranceDialog(DefaultPos, diff, dlst));
    EXPECT_EQ(diff, 3600);
}

// The scripted service stands in for the message boxes, so a refused OK returns to the callback at
// once and the same open dialog can be tried again. Three attempts run in one showing: too short,
// different, then accepted.
TEST(CryptPwdDlg, RefusesShortAndDifferentPasswordsInTheRightOrder)
{
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    QByteArray pwd = "unchanged";
    whenShown<TCryptPwdDialog>([](TCryptPwdDialog *d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("File encryption"));
        EXPECT_EQ(d->laPrompt->text(), QStringLiteral("Daily\nuses encryption"));
        EXPECT_EQ(d->edPwd->echoMode(), QLineEdit::Password);
        EXPECT_EQ(d->edRepPwd->echoMode(), QLineEdit::Password);
        // Short and different: the minimum length is named first.
        d->edPwd->setText(QStringLiteral("abc"));
        d->edRepPwd->setText(QStringLiteral("abd"));
        // With a minimum of 6, "abc" fails on length and "abd" also differs from it. The dialog
        // must stay open and put the focus on the first field, where the length has to be
        // corrected.
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(d->focusWidget(), d->edPwd);
        d->edPwd->setText(QStringLiteral("long enough"));
        // Both texts have 11 characters and differ only in the case of the last letter, so the
        // length check passes and the comparison has to be case-sensitive. This time the focus
        // goes to the repeat field.
        d->edRepPwd->setText(QStringLiteral("long enougH"));
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(d->focusWidget(), d->edRepPwd);
        d->edRepPwd->setText(QStringLiteral("long enough"));
        d->OKBtn->click();
    });
    // The prompt is passed with a CR LF break and must reach the label with a plain LF, as the
    // check on laPrompt expects.
    ASSERT_TRUE(ShowCryptPwdDialog(QStringLiteral("File encryption"), QStringLiteral("Daily\r\nuses encryption"), pwd, 6));
    EXPECT_EQ(pwd, QByteArray("long enough"));
    // Comparing the whole list also proves that the accepted third attempt raised no message.
    EXPECT_EQ(messages(service), (QStringList{QStringLiteral("Minimum length of password is 6 characters"),
                                              QStringLiteral("Passwords do not match!")}));

    // Nothing typed is accepted whatever the minimum; Cancel keeps the password.
    whenShown<TCryptPwdDialog>([](TCryptPwdDialog *d) { d->OKBtn->click(); });
    ASSERT_TRUE(ShowCryptPwdDialog(QStringLiteral("File encryption"), QString(), pwd, 6));
    // The empty result replaces the "long enough" left by the first showing. A caller can
    // therefore get true together with an empty password and has to handle that pair.
    EXPECT_TRUE(pwd.isEmpty());
    pwd = "kept";
    whenShown<TCryptPwdDialog>([](TCryptPwdDialog *d) {
        // The repeat field stays empty, a pair that OK would refuse; Cancel must close the dialog
        // without asking for valid input.
        d->edPwd->setText(QStringLiteral("secret-1"));
        d->CancelBtn->click();
    });
    EXPECT_FALSE(ShowCryptPwdDialog(QStringLiteral("File encryption"), QString(), pwd, 6));
    EXPECT_EQ(pwd, QByteArray("kept"));
}

// Here the request passes through the real dialog service, and the scope makes it the one that
// dialogService() returns. The stored password in the request must not appear in the field, and
// the answer carries only what was typed.
TEST(CryptPwdDlg, TheServiceEntryAsksTwiceAndStartsEmpty)
{
    UiDialogService ui;
    DialogServiceScope scope(ui);
    whenShown<TCryptPwdDialog>([](TCryptPwdDialog *d) {
        EXPECT_TRUE(d->edPwd->text().isEmpty()) << "a password handed in is never shown";
        d->edPwd->setText(QStringLiteral("Horse-Battery"));
        d->edRepPwd->setText(QStringLiteral("Horse-Battery"));
        d->OKBtn->click();
    });
    EntryRequest request;
    request.Dialog = EntryDialog::CryptPassword;
    request.Title = QStringLiteral("File encryption");
    request.Password = QStringLiteral("stored secret");
    request.MinLen = 6;
    const EntryAnswer answer = dialogService().inputEntry(request);
    EXPECT_EQ(answer.Result, mrOk);
    EXPECT_EQ(answer.Password, QStringLiteral("Horse-Battery"));

    whenShown<TCryptPwdDialog>([](TCryptPwdDialog *d) { d->CancelBtn->click(); });
    const EntryAnswer cancelled = dialogService().inputEntry(request);
    EXPECT_EQ(cancelled.Result, mrCancel);
    // The stored secret is not handed back on Cancel. Because an accepted entry may be empty too,
    // callers must look at Result before they use Password.
    EXPECT_TRUE(cancelled.Password.isEmpty());
}

// Each fact is a ready-made text that must show up unchanged in its own field. The first showing
// goes through the service and ends with OK, the second calls the form directly and ends with
// Cancel.
TEST(ConfirmCertDlg, ShowsTheFactsLightsTheLampWhenExpiredAndCopiesTheFingerprint)
{
    TCertificateFacts facts;
    facts.Server = QStringLiteral("CN=localhost");
    facts.Version = QStringLiteral("3");
    facts.SerialNumber = QStringLiteral("4660");
    facts.ValidUntil = QStringLiteral("2020-01-31 12:00");
    facts.Fingerprint = QStringLiteral("AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89");
    facts.Issuer = QStringLiteral("CN=Test CA\nO=Kelvane");
    facts.Expired = true;
    facts.Verification = QStringLiteral("Not verified: self-signed certificate");
    UiDialogService ui;
    DialogServiceScope scope(ui);
    whenShown<TConfirmCertDialog>([&facts](TConfirmCertDialog *d) {
        EXPECT_EQ(d->edVerification->text(), facts.Verification);
        EXPECT_EQ(d->edServer->text(), facts.Server);
        EXPECT_EQ(d->edVersion->text(), facts.Version);
        EXPECT_EQ(d->edSerial->text(), facts.SerialNumber);
        EXPECT_EQ(d->edValid->text(), facts.ValidUntil);
        EXPECT_EQ(d->edFingerprint->text(), facts.Fingerprint);
        EXPECT_EQ(d->meIssuer->toPlainText(), facts.Issuer);
        EXPECT_TRUE(d->siValid->Indicate());
        // The click runs its handler before returning, so the clipboard can be read on the next
        // line. The copy must leave no selection behind in the fingerprint field.
        d->btnCopy->click();
        EXPECT_EQ(QApplication::clipboard()->text(), facts.Fingerprint);
        EXPECT_FALSE(d->edFingerprint->hasSelectedText());
        d->OKBtn->click();
    });
    EntryRequest request;
    request.Dialog = EntryDialog::Certificate;
    // The request holds only a pointer, so the facts must outlive the inputEntry call; the
    // callback's reference to them relies on the same lifetime.
    request.Certificate = &facts;
    EXPECT_EQ(dialogService().inputEntry(request).Result, mrOk);

    // Only the flag changes while ValidUntil keeps its 2020 text, so the lamp has to follow
    // Expired and not a date read from the field.
    facts.Expired = false;
    whenShown<TConfirmCertDialog>([](TConfirmCertDialog *d) {
        EXPECT_FALSE(d->siValid->Indicate()) << "a valid certificate shows the lamp's off colour";
        d->CancelBtn->click();
    });
    EXPECT_FALSE(ShowConfirmCertForm(facts));
}
