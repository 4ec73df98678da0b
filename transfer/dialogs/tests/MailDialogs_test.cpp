// The mail settings dialog: its rules as tables, the dialog offscreen (marks, refusals, port and
// zip rules, results) and the test mail into the local SMTP sink.
#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/ScriptedDialogService.h"
#include "transfer/Mailer.h"
#include "transfer/dialogs/MailDlg.h"
#include "transfer/dialogs/MailDlgRules.h"
#include "transfer/tests/SmtpSink.h"
#include "ui/SelectDlg.h"
#include "ui/dialogs/EditHistListDlg.h"
#include "ui/dialogs/PhDlg.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/HistoryCombo.h"
#include "ui/widgets/NxButtons.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace kv;
using kvtest::SmtpSink;

using kv::test::whenShown;
using kv::test::messages;

namespace {

// Baseline data that passes the dialog's OK check, so a test only has to clear or change the field
// it is about. The recipients carry one mark each: none for ticked, # for half ticked and * for
// unticked, so one value covers all three states. Tests that send mail replace the port with the
// one of their sink.
TMailData settings()
{
    TMailData d;
    // The defaults go in first because the assignments below override some of them.
    // PortZipAndRecipientActions relies on the rest: it sets no log mode itself and expects the
    // zip group to start disabled.
    InitMailData(d);
    d.SMTP = QStringLiteral("127.0.0.1");
    d.Username = QStringLiteral("alice");
    d.Password = QStringLiteral("secret");
    d.Sender = QStringLiteral("Backup Server");
    d.ReplyTo = QStringLiteral("me@example.org");
    d.Recipients = QStringLiteral("a@example.org,#b@example.org,*c@example.org");
    return d;
}

// An OK answer to queue in the scripted service before the dialog opens. Text answers an input box
// and Password a password question, so a password answer is okWith(QString(), "zip-secret") with
// the text left empty. A cancelled question is queued as a default EntryAnswer instead.
EntryAnswer okWith(const QString &text, const QString &password = QString())
{
    EntryAnswer answer;
    answer.Result = mrOk;
    answer.Text = text;
    answer.Password = password;
    return answer;
}

} // namespace

TEST(MailDlgRules, RecipientMarksRoundTrip)
{
    // Four commas make five pieces, but the empty one between the commas and the blank one at the
    // end are dropped, which leaves three entries.
    const QList<TRecipientEntry> entries = ParseRecipients(QStringLiteral("a@x.org,#b@x.org,,*c@x.org, "));
    // An assertion that ends the test, since the lines below index entries 0 to 2 and would read
    // past the end of a shorter list.
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0], (TRecipientEntry{QStringLiteral("a@x.org"), TRecipientMark::Ticked}));
    EXPECT_EQ(entries[1], (TRecipientEntry{QStringLiteral("b@x.org"), TRecipientMark::HalfTicked}));
    EXPECT_EQ(entries[2], (TRecipientEntry{QStringLiteral("c@x.org"), TRecipientMark::Unticked}));
    // Joining restores the marks but not the dropped pieces, so it is the entries that survive the
    // round trip, not the text as typed.
    EXPECT_EQ(JoinRecipients(entries), QStringLiteral("a@x.org,#b@x.org,*c@x.org"));
    EXPECT_TRUE(ParseRecipients(QStringLiteral("#,*")).isEmpty()) << "a mark alone is no recipient";
}

TEST(MailDlgRules, PortsModesAndHistory)
{
    // The arguments are the old mode, the new mode and the current port. Mode 3 is the implicit
    // TLS that the dialog stores as stImplicit: entering it gives 465, leaving it for mode 1 gives
    // 25.
    EXPECT_EQ(MailPortForSecureMode(0, 3, 25), 465);
    EXPECT_EQ(MailPortForSecureMode(3, 1, 465), 25);
    // A real change of mode sets the port anew even when it was 587, so code that needs a special
    // port has to set it after the mode.
    EXPECT_EQ(MailPortForSecureMode(1, 2, 587), 25);
    EXPECT_EQ(MailPortForSecureMode(3, 3, 2465), 2465) << "the same choice keeps a typed port";
    // Mode to index and back must give the same mode, otherwise opening the dialog and confirming
    // it unchanged would alter the settings.
    for (const TMailMode mode : {mmNone, mmAlways, mmError}) {
        EXPECT_EQ(LogModeOfIndex(LogModeIndex(mode)), mode);
        EXPECT_EQ(SendModeOfIndex(SendModeIndex(mode)), mode);
    }
    // The two radio groups list the modes in a different order: mmAlways is index 0 for the log
    // and index 2 for sending. An index of one group must not be used with the other.
    EXPECT_EQ(LogModeIndex(mmAlways), 0);
    EXPECT_EQ(LogModeIndex(mmNone), 2);
    EXPECT_EQ(SendModeIndex(mmAlways), 2);
    // An address already in the list moves to the top without appearing twice, and an empty
    // address leaves the list as it is.
    EXPECT_EQ(AddressOnTop({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("b")),
              (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_EQ(AddressOnTop({QStringLiteral("a")}, QString()), QStringList{QStringLiteral("a")});
}

TEST(MailDlg, ShowsTheMarksAndWritesThemBackIdentically)
{
    // The scripted service stands in for real message boxes while the scope lives. It records what
    // the dialog asks and replies from a queue, so nothing waits for a user.
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    TMailData d = settings();
    d.LogMode = mmError;
    d.ZipMode = zmEncrypt;
    d.CryptKey = "zip-key-1";
    d.Attachments = QStringLiteral("/tmp/a.txt,/tmp/b.txt");
    TMailMode mode = mmError;
    // The hook is set up before ShowMailDialog because that call returns only when the dialog has
    // closed. The callback therefore has to end with a click on OK or Cancel.
    whenShown<TMailDialog>([](TMailDialog *dlg) {
        EXPECT_EQ(dlg->laTask->text(), QStringLiteral("Backup: Daily"));
        ASSERT_EQ(dlg->lbRecipients->count(), 3);
        EXPECT_EQ(dlg->lbRecipients->item(0)->checkState(), Qt::Checked);
        EXPECT_EQ(dlg->lbRecipients->item(1)->checkState(), Qt::PartiallyChecked);
        EXPECT_EQ(dlg->lbRecipients->item(2)->checkState(), Qt::Unchecked);
        EXPECT_EQ(dlg->lbRecipients->item(1)->toolTip(),
                  QStringLiteral("This recipient will receive a mail only if errors occured"));
        // The field holds six bullet characters (U+25CF) instead of "secret". The comparison with
        // the copy after OK shows that these bullets are not written back as the new password.
        EXPECT_EQ(dlg->edPassword->text(), QString(6, QChar(0x25CF))) << "never the password itself";
        // Index 1 stands for mmError in the log group and in the send group alike, and index 2 of
        // the zip group is zmEncrypt.
        EXPECT_TRUE(dlg->rbAttach[1]->isChecked());
        EXPECT_TRUE(dlg->rbZip[2]->isChecked());
        EXPECT_TRUE(dlg->rbSend[1]->isChecked());
        EXPECT_EQ(dlg->lbAttachments->count(), 2);
        dlg->OKBtn->click();
    });
    // ShowMailDialog writes into d on OK, so the comparison needs a copy taken earlier. Comparing
    // the whole structure catches a field that gets lost or reformatted on the way, the # and *
    // marks included.
    const TMailData before = d;
    ASSERT_TRUE(ShowMailDialog(nullptr, QStringLiteral("Backup: Daily"), d, mode));
    EXPECT_EQ(d, before);
    EXPECT_EQ(mode, mmError);
}

// Four values are missing, and each click on OK has to stop at the next one: server, user name,
// recipient, reply address. The callback supplies one value per click, so the order of the
// messages shows the order of the checks.
TEST(MailDlg, RefusesMissingValuesInTheCheckOrder)
{
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    TMailData d = settings();
    d.SMTP.clear();
    d.Username.clear();
    d.Recipients.clear();
    d.ReplyTo.clear();
    TMailMode mode = mmAlways;
    const TMailData before = d;
    service.answerEntry(EntryAnswer());  // the recipient input started by the check is cancelled
    whenShown<TMailDialog>([](TMailDialog *dlg) {
        dlg->OKBtn->click();
        EXPECT_EQ(dlg->focusWidget(), dlg->cbServer);
        dlg->cbServer->setEditText(QStringLiteral("smtp.example.org"));
        dlg->OKBtn->click();
        EXPECT_EQ(dlg->focusWidget(), dlg->cbUser);
        dlg->cbUser->setEditText(QStringLiteral("bob"));
        // The third click finds no recipient and opens the recipient input, which uses up the
        // cancelled answer queued above. The list therefore stays empty and the dialog open.
        dlg->OKBtn->click();
        EXPECT_EQ(dlg->lbRecipients->count(), 0);
        dlg->lbRecipients->addItem(QStringLiteral("x@example.org"));
        // A new list item has no check state of its own, so the tick is set explicitly to make
        // this a recipient that counts.
        dlg->lbRecipients->item(0)->setCheckState(Qt::Checked);
        dlg->OKBtn->click();
        EXPECT_EQ(dlg->focusWidget(), dlg->cbReplyTo);
        EXPECT_TRUE(dlg->isVisible());
        dlg->CancelBtn->click();
    });
    EXPECT_FALSE(ShowMailDialog(nullptr, QString(), d, mode));
    // A server, a user name and a recipient were entered before Cancel, yet nothing of that may
    // reach the caller's data.
    EXPECT_EQ(d, before);
    EXPECT_EQ(mode, mmAlways);
    // Four refused clicks give exactly four messages; a check that reported two missing values at
    // once would show up here.
    EXPECT_EQ(messages(service), (QStringList{QStringLiteral("Please specify an SMTP server!"),
                                              QStringLiteral("Please specify a user name!"),
                                              QStringLiteral("Please specify at least one recipient!"),
                                              QStringLiteral("Please specify a valid reply address!")}));
}

TEST(MailDlg, ZipPasswordAsksForTheProgramsMinimumLength)
{
    // The minimum length is a setting of the whole program, so it is kept here and put back at the
    // end; otherwise later tests would run with 11.
    const int before = ProgramEnvironment()->ProgramSettings.OtherSettings.MinPwdLength;
    // Two different lengths show that the dialog reads the current setting and does not use a
    // constant. The key "long-enough-key" has 15 characters and satisfies both.
    for (const int minLen : {8, 11}) {
        ChangeProgramEnvironment([minLen](TProgramEnvironment &e) { e.ProgramSettings.OtherSettings.MinPwdLength = minLen; });
        ScriptedDialogService service;
        DialogServiceScope scope(service);
        TMailData d = settings();
        TMailMode mode = mmAlways;
        service.answerEntry(okWith(QString(), QStringLiteral("long-enough-key")));
        whenShown<TMailDialog>([](TMailDialog *dlg) {
            // The log has to be attached first, because without one the zip group is disabled and
            // a click on a disabled button does nothing.
            dlg->rbAttach[0]->setChecked(true);
            // click() acts like the user and emits clicked(), which setChecked() would not do.
            dlg->rbZip[2]->click();
            dlg->OKBtn->click();
        });
        ASSERT_TRUE(ShowMailDialog(nullptr, QString(), d, mode));
        ASSERT_FALSE(service.calls().isEmpty());
        const EntryRequest &asked = service.calls().front().entry;
        EXPECT_EQ(asked.Dialog, EntryDialog::NewPassword);
        EXPECT_EQ(asked.Title, QStringLiteral("File encryption"));
        EXPECT_EQ(asked.MinLen, minLen);
        EXPECT_EQ(d.CryptKey, QByteArray("long-enough-key"));
    }
    ChangeProgramEnvironment([before](TProgramEnvironment &e) { e.ProgramSettings.OtherSettings.MinPwdLength = before; });
}

TEST(MailDlg, PortZipAndRecipientActions)
{
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    TMailData d = settings();
    TMailMode mode = mmNone;
    // The answers are used up in the order of the clicks in the callback, so a step added there
    // needs its answer at the same place here. The check for zero pending answers at the end
    // proves that each question was really asked.
    service.answerEntry(okWith(QString(), QStringLiteral("zip-secret"))); // the zip password
    service.answerEntry(okWith(QStringLiteral("a@example.org")));    // a recipient already listed
    service.answerEntry(okWith(QStringLiteral("d@example.org")));    // a new one
    service.answer(mrYes);                                           // remove b@example.org
    service.answerEntry(okWith(QStringLiteral("/var/log/extra.log"))); // attachment typed
    whenShown<TMailDialog>([](TMailDialog *dlg) {
        EXPECT_FALSE(dlg->gbZip->isEnabled()) << "no log attached: nothing to pack";
        dlg->cbSecure->setCurrentIndex(3);
        EXPECT_EQ(dlg->sePort->value(), 465);
        dlg->sePort->setValue(2465);
        // Index 3 is already chosen, so this is no change of mode and must not put 465 back over
        // the typed 2465.
        dlg->cbSecure->setCurrentIndex(3);
        EXPECT_EQ(dlg->sePort->value(), 2465);
        dlg->rbAttach[0]->setChecked(true);
        EXPECT_TRUE(dlg->gbZip->isEnabled());
        dlg->rbZip[2]->click();
        dlg->btnAddRecipient->click();
        EXPECT_EQ(dlg->lbRecipients->count(), 3);
        dlg->btnAddRecipient->click();
        EXPECT_EQ(dlg->lbRecipients->count(), 4);
        EXPECT_EQ(dlg->lbRecipients->currentItem()->checkState(), Qt::Checked);
        dlg->lbRecipients->setCurrentRow(1);
        dlg->btnRemoveRecipient->click();
        EXPECT_EQ(dlg->lbRecipients->currentRow(), 1);
        // With no attachment selected there is nothing to edit, so the button takes the typed path
        // as a new entry.
        dlg->lbAttachments->clearSelection();
        dlg->btnEditAttachment->click();
        dlg->rbSend[2]->setChecked(true);
        dlg->OKBtn->click();
    });
    ASSERT_TRUE(ShowMailDialog(nullptr, QString(), d, mode));
    EXPECT_EQ(d.SecureMode, stImplicit);
    EXPECT_EQ(d.Port, 2465);
    EXPECT_EQ(d.LogMode, mmAlways);
    EXPECT_EQ(d.ZipMode, zmEncrypt);
    EXPECT_EQ(d.CryptKey, QByteArray("zip-secret"));
    // The entry for b is gone, c keeps its * and d is written without a mark because it is ticked.
    EXPECT_EQ(d.Recipients, QStringLiteral("a@example.org,*c@example.org,d@example.org"));
    EXPECT_EQ(d.Attachments, QStringLiteral("/var/log/extra.log"));
    EXPECT_EQ(mode, mmAlways);
    EXPECT_EQ(service.pendingAnswers(), 0);
}

TEST(MailDlg, TestMailReachesTheSinkAndTheResultWindowSaysSo)
{
    KV_REQUIRE_SMTP_SINK();
    SmtpSink sink;
    ASSERT_TRUE(sink.start({QStringLiteral("--auth"), QStringLiteral("--auth-clear")}));
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    QTemporaryDir logDir;
    TmMailer mailer;
    TMailData d = settings();
    // The sink's port is read only after start() has succeeded.
    d.Port = sink.port();
    TMailDialog dialog;
    dialog.LogDir = logDir.path();
    // Prepare fills the dialog without showing it, so SendTest can be called directly and only the
    // result window opens.
    dialog.Prepare(&mailer, QString(), d, mmAlways);
    QString shown;
    // The text is copied out while the result window is open, since the window is closed by the
    // click on OK and the check comes later.
    whenShown<TMailTestDialog>([&shown](TMailTestDialog *t) {
        shown = t->laText->text();
        EXPECT_TRUE(t->imgIcon->isVisible());
        t->OKBtn->click();
    });
    dialog.SendTest();
    EXPECT_EQ(shown, QStringLiteral("Mail notifications were sent to:\na@example.org,b@example.org,c@example.org"));
    ASSERT_EQ(sink.messageCount(), 1);
    EXPECT_EQ(sink.envelope(1).value("to").toArray().size(), 3) << "the test goes to every address, whatever its mark";
    QFile log(logDir.filePath(QStringLiteral("KvSmtp.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_FALSE(log.readAll().contains("secret")) << "the communication log never holds the password";
}

// A relay that takes mail without login: no user name and no password pass the check, and the
// test mail goes out without AUTH.
TEST(MailDlg, ARelayWithoutLoginNeedsNoUserName)
{
    KV_REQUIRE_SMTP_SINK();
    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    QTemporaryDir logDir;
    TmMailer mailer;
    TMailData d = settings();
    d.Port = sink.port();
    d.Username.clear();
    d.Password.clear();
    TMailMode mode = mmAlways;
    whenShown<TMailDialog>([&](TMailDialog *dlg) {
        dlg->LogDir = logDir.path();
        // The inner hook has to be in place before the click on btnTest: the result window opens
        // within that click and must be closed before the next line can run.
        whenShown<TMailTestDialog>([](TMailTestDialog *t) { t->OKBtn->click(); });
        dlg->btnTest->click();
        dlg->OKBtn->click();
    });
    TMailDialog dialog;
    ASSERT_TRUE(dialog.Execute(&mailer, QString(), d, mode)) << qPrintable(messages(service).join('\n'));
    EXPECT_TRUE(messages(service).isEmpty()) << qPrintable(messages(service).join('\n'));
    EXPECT_TRUE(d.Username.isEmpty());
    EXPECT_EQ(sink.messageCount(), 1);
    EXPECT_TRUE(sink.record().isEmpty()) << "no login: " << qPrintable(sink.record());
}

// A relay with a self-signed certificate: the test mail says why it failed and how to accept it;
// the dialog's choice lets it through and is stored as the program setting SmtpUnverified.
TEST(MailDlg, TheUnverifiedServerChoiceLetsASelfSignedRelayThroughAndIsStored)
{
    KV_REQUIRE_SMTP_SINK();
    SmtpSink sink;
    ASSERT_TRUE(sink.start({QStringLiteral("--tls")}));
    const bool before = ProgramEnvironment()->ProgramSettings.OtherSettings.SMTPUnverified;
    // Cleared first so that the check box starts unticked whatever the program setting was; the
    // old value is restored at the end.
    ChangeProgramEnvironment([](TProgramEnvironment &e) { e.ProgramSettings.OtherSettings.SMTPUnverified = false; });
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("Kelvex.ini"));
    TmMailer mailer;
    TMailData d = settings();
    d.Port = sink.port();
    d.Username.clear();
    d.Password.clear();
    TMailMode mode = mmAlways;
    QStringList shown;
    whenShown<TMailDialog>([&](TMailDialog *dlg) {
        dlg->LogDir = dir.path();
        EXPECT_FALSE(dlg->cbUnverified->isChecked());
        EXPECT_FALSE(dlg->cbUnverified->isEnabled()) << "without TLS there is no certificate";
        dlg->cbSecure->setCurrentIndex(stRequired);
        EXPECT_TRUE(dlg->cbUnverified->isEnabled());
        // Choosing another TLS mode may have changed the port, so the port of the sink is entered
        // again afterwards.
        dlg->sePort->setValue(sink.port());
        // Both passes use the same open dialog: the first keeps the certificate check, the second
        // waives it. That makes shown[0] the refusal and shown[1] the success, and only one
        // message reaches the sink.
        for (const bool accept : {false, true}) {
            dlg->cbUnverified->setChecked(accept);
            whenShown<TMailTestDialog>([&shown](TMailTestDialog *t) {
                shown << t->laText->text();
                t->OKBtn->click();
            });
            dlg->btnTest->click();
        }
        dlg->OKBtn->click();
    });
    TMailDialog dialog;
    dialog.LoadHistories(ini);
    ASSERT_TRUE(dialog.Execute(&mailer, QString(), d, mode));
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("was not accepted"))) << qPrintable(shown[0]);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("SmtpUnverified=1"))) << qPrintable(shown[0]);
    EXPECT_TRUE(shown[1].startsWith(QStringLiteral("Mail notifications were sent to:"))) << qPrintable(shown[1]);
    EXPECT_EQ(sink.messageCount(), 1);
    EXPECT_TRUE(ProgramEnvironment()->ProgramSettings.OtherSettings.SMTPUnverified);
    // A newly opened TMemIniFile reads the value from disk, so this proves that it was saved and
    // not only changed in memory.
    EXPECT_EQ(TMemIniFile(ini).ReadString(QStringLiteral("Config"), QStringLiteral("SmtpUnverified"), QString()),
              QStringLiteral("1"));
    ChangeProgramEnvironment([before](TProgramEnvironment &e) { e.ProgramSettings.OtherSettings.SMTPUnverified = before; });
}

TEST(MailDlg, PlaceholderGoesIntoTheSubjectAtTheCaret)
{
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    TMailData d = settings();
    d.Subject = QStringLiteral("Backup  done");
    TMailMode mode = mmAlways;
    QString inserted;
    whenShown<TMailDialog>([&inserted](TMailDialog *dlg) {
        // The subject has two blanks after "Backup". Position 7 lies between them, so the text
        // before the caret is "Backup " and the text after it is " done".
        dlg->cbSubject->lineEdit()->setCursorPosition(7);
        whenShown<TPlaceHolderDialog>([](TPlaceHolderDialog *ph) { ph->OKBtn->click(); });
        // click() does not move the focus, so the button gets it first as with a real user. Only
        // then does the check below show that the focus went back to the subject.
        dlg->btnPhSubject->setFocus();
        dlg->btnPhSubject->click();
        inserted = dlg->cbSubject->currentText();
        // The next key typed goes on in the subject, not to the button again.
        EXPECT_TRUE(dlg->focusWidget() == dlg->cbSubject || dlg->focusWidget() == dlg->cbSubject->lineEdit())
            << (dlg->focusWidget() ? qPrintable(dlg->focusWidget()->objectName()) : "no focus");
        dlg->OKBtn->click();
    });
    ASSERT_TRUE(ShowMailDialog(nullptr, QStringLiteral("Backup: Daily"), d, mode));
    EXPECT_TRUE(inserted.startsWith(QStringLiteral("Backup %"))) << qPrintable(inserted);
    EXPECT_TRUE(inserted.endsWith(QStringLiteral(" done"))) << qPrintable(inserted);
    EXPECT_EQ(d.Subject, inserted);
}

TEST(MailDlg, EditListOfTheAddressHistoryReachesBothBoxesAndTheProgramIni)
{
    // The real service is used here, since the list editor has to open as a window that the hook
    // can work on.
    UiDialogService real;
    DialogServiceScope scope(real);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("Kelvex.ini"));
    {
        // The file object ends with this block, which closes the file and writes its text out
        // before LoadHistories reads it.
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[MailTo]\nAddress0=one@example.org\nAddress1=two@example.org\nAddress2=three@example.org\n");
    }
    {
        TMailDialog dlg;
        dlg.LoadHistories(ini);
        dlg.Prepare(nullptr, QString(), settings(), mmAlways);
        ASSERT_EQ(dlg.cbReplyTo->count(), 3);
        for (THistoryCombo *box : {dlg.cbSender, dlg.cbReplyTo}) {
            // The caller owns the menu that CreatePopupMenu returns, hence the unique_ptr.
            std::unique_ptr<QMenu> menu(box->CreatePopupMenu());
            QAction *editList = menu->findChild<QAction *>(QStringLiteral("pmiEditList"));
            ASSERT_NE(editList, nullptr);
            EXPECT_EQ(editList->text(), QStringLiteral("Edit list ..."));
            EXPECT_TRUE(editList->isEnabled());
        }
        std::unique_ptr<QMenu> menu(dlg.cbSender->CreatePopupMenu());
        QStringList shown;
        whenShown<TEditHistListDialog>([&shown](TEditHistListDialog *editor) {
            for (int i = 0; i < editor->lbxStringList->count(); ++i)
                shown << editor->lbxStringList->item(i)->text();
            editor->lbxStringList->setCurrentRow(1);
            editor->btnDelete->click();
            editor->OKBtn->click();
        });
        menu->findChild<QAction *>(QStringLiteral("pmiEditList"))->trigger();
        EXPECT_EQ(shown, QStringList({"one@example.org", "two@example.org", "three@example.org"}));
        // The reply-to box offers the same edited list; the texts typed stay.
        QStringList replyItems;
        for (int i = 0; i < dlg.cbReplyTo->count(); ++i)
            replyItems << dlg.cbReplyTo->itemText(i);
        EXPECT_EQ(replyItems, QStringList({"one@example.org", "three@example.org"}));
        EXPECT_EQ(dlg.cbSender->currentText(), QStringLiteral("Backup Server"));
        EXPECT_EQ(dlg.cbReplyTo->currentText(), QStringLiteral("me@example.org"));
    } // the address history is written when the dialog goes
    const TMemIniFile saved(ini);
    EXPECT_EQ(saved.ReadString(QStringLiteral("MailTo"), QStringLiteral("Address0"), QString()), QStringLiteral("one@example.org"));
    EXPECT_EQ(saved.ReadString(QStringLiteral("MailTo"), QStringLiteral("Address1"), QString()), QStringLiteral("three@example.org"));
    EXPECT_EQ(saved.ReadString(QStringLiteral("MailTo"), QStringLiteral("Address2"), QString()), QString());
}
