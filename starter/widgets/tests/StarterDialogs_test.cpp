// The starter's mail and application dialogs: the port rule, the recipients, the refusals, the
// histories in "Kelvex.ini" and the "Applications" section, read back as Python reads them.
#include "starter/widgets/AppDlg.h"
#include "starter/widgets/MailDlg.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/TestSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::starter;
using kv::test::messages;
using kv::test::whenShown;

namespace {

// Runs the mail and application dialogs without a person at the screen. The fixture installs a
// ScriptedDialogService for the length of a test; answers to nested questions are queued in it
// before a dialog is executed. A callback registered with whenShown works the dialog's controls
// while Execute is still running, so it too must be registered first. Afterwards the tests check
// the arguments that Execute changed, the messages the service recorded and, for the histories,
// the ini file as read by Python and by a second dialog object.
class StarterDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body but still run TearDown, which works
        // whether or not the service was installed.
        ASSERT_TRUE(m_dir.isValid());
        setDialogService(&m_service);
    }
    // The service is a member of the fixture and dies with it, so the global pointer is cleared
    // first; a later test would otherwise reach a destroyed object.
    void TearDown() override { setDialogService(nullptr); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    ScriptedDialogService m_service;
};

// Builds the answer of an entry dialog closed with OK. Fields not set here, such as Password, keep
// their defaults and are filled in by the test that needs them.
EntryAnswer ok(const QString &text, const QStringList &list = {})
{
    EntryAnswer a;
    a.Result = mrOk;
    a.Text = text;
    a.List = list;
    return a;
}

TEST(MailPortRule, ImplicitIs465EveryOtherChoice25)
{
    // The arguments are the previous choice, the new choice and the port now in the field. Going
    // from none to implicit turns 25 into 465.
    EXPECT_EQ(PortAfterSecureChoice(stNone, stImplicit, 25), 465);
    EXPECT_EQ(PortAfterSecureChoice(stImplicit, stRequired, 2525), 25) << "also after a typed port";
    EXPECT_EQ(PortAfterSecureChoice(stExplicit, stExplicit, 2525), 2525) << "the same choice keeps it";
}

TEST_F(StarterDialogs, MailDialogRecipientsRefusalsAndPort)
{
    TMailDialog dialog;
    starter::TMailData mail = MailDefaultValues();
    mail.Recipients = QStringLiteral("a@example.org");
    mail.Password = QStringLiteral("abc");
    // One answer is used up by each click on btnAdd. The first repeats the address already in the
    // mail data, so the list stays at 1; the second is new and makes it 2.
    m_service.answerEntry(ok(QStringLiteral("a@example.org")));
    m_service.answerEntry(ok(QStringLiteral("b@example.org")));
    whenShown<TMailDialog>([this](TMailDialog *d) {
        // The field holds three bullet characters in place of "abc". After OK the password must
        // still be "abc", so the bullets must not be stored as if they had been typed.
        EXPECT_EQ(d->edSmtpPwd->text(), QString(3, QChar(0x25CF)));
        d->btnAdd->click();
        EXPECT_EQ(d->lbRecipients->count(), 1) << "a recipient already listed is not added";
        d->btnAdd->click();
        EXPECT_EQ(d->lbRecipients->count(), 2);
        d->cbSecure->setCurrentIndex(3);
        // In Qt, activated comes from a user's choice and not from setCurrentIndex, so the test
        // emits it by hand to make the dialog apply the port rule.
        emit d->cbSecure->activated(3);
        EXPECT_EQ(d->edPort->value(), 465);
        // 587 plays a port typed by the user. The change from index 3 to index 1, which ends up as
        // stExplicit, replaces it with 25.
        d->edPort->setValue(587);
        d->cbSecure->setCurrentIndex(1);
        emit d->cbSecure->activated(1);
        EXPECT_EQ(d->edPort->value(), 25);
        // A refused OK leaves the dialog open, so one callback can go through both refusals and
        // then the accepted OK. The server is still empty here.
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible()) << "no server";
        d->cbServer->setEditText(QStringLiteral("smtp.example.org"));
        // With the server now given, emptying the list leaves the missing recipient as the only
        // reason to refuse.
        d->lbRecipients->clear();
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible()) << "no recipient";
        d->lbRecipients->addItem(QStringLiteral("c@example.org"));
        d->OKBtn->click();
    });
    ASSERT_TRUE(dialog.Execute(QStringLiteral("Send mail on errors"), false, mail));
    EXPECT_EQ(mail.Recipients, QStringLiteral("c@example.org"));
    EXPECT_EQ(mail.SecureMode, stExplicit);
    EXPECT_EQ(mail.Port, 25);
    EXPECT_EQ(mail.Password, QStringLiteral("abc"));
    const QStringList texts = messages(m_service);
    // Fatal on purpose, as the next lines index the list. The server message comes first, which
    // also shows that the duplicate recipient was dropped without a message.
    ASSERT_GE(texts.size(), 2);
    EXPECT_EQ(texts[0], QStringLiteral("Please specify an SMTP server!"));
    EXPECT_EQ(texts[1], QStringLiteral("Please specify at least one recipient!"));
    // Cancel leaves the settings as they were.
    const starter::TMailData before = mail;
    whenShown<TMailDialog>([](TMailDialog *d) {
        d->cbServer->setEditText(QStringLiteral("other"));
        d->CancelBtn->click();
    });
    EXPECT_FALSE(dialog.Execute(QString(), false, mail));
    EXPECT_EQ(mail, before);
}

TEST_F(StarterDialogs, MailHistoriesInKelvexIniAsPythonReadsThem)
{
    const QString ini = path(QStringLiteral("Kelvex.ini"));
    {
        TMailDialog dialog;
        // The file does not exist yet. The call still has to come first, since it is the only
        // place where the dialog is given the path it later writes to.
        dialog.LoadFromIni(ini);
        starter::TMailData mail = MailDefaultValues();
        mail.SMTP = QStringLiteral("smtp.example.org");
        mail.Username = QStringLiteral("mailer");
        mail.Sender = QStringLiteral("backup@example.org");
        mail.Recipients = QStringLiteral("a@example.org");
        whenShown<TMailDialog>([](TMailDialog *d) { d->OKBtn->click(); });
        // The closing brace below ends the dialog's life before the file is read.
        ASSERT_TRUE(dialog.Execute(QString(), false, mail));
    }
    const QJsonObject sections = QJsonDocument::fromJson(kvtest::iniSectionsByPython(ini)).object();
    EXPECT_EQ(sections[QStringLiteral("SmtpServer")].toObject()[QStringLiteral("History0")].toString(),
              QStringLiteral("smtp.example.org"));
    EXPECT_EQ(sections[QStringLiteral("MailUser")].toObject()[QStringLiteral("History0")].toString(),
              QStringLiteral("mailer"));
    EXPECT_EQ(sections[QStringLiteral("MailTo")].toObject()[QStringLiteral("Address0")].toString(),
              QStringLiteral("backup@example.org"));
    TMailDialog again;
    again.LoadFromIni(ini);
    EXPECT_EQ(again.cbServer->itemText(0), QStringLiteral("smtp.example.org"));
    EXPECT_EQ(again.hl, QStringList{QStringLiteral("backup@example.org")});
}

TEST_F(StarterDialogs, GarbledHistoriesGiveEmptyLists)
{
    const QString ini = path(QStringLiteral("Kelvex.ini"));
    // The explicit length 7 counts two bytes above 0x7F and the five characters "[Smtp". The
    // section header is never closed, and 40 control bytes follow it.
    kvtest::writeFile(ini, QByteArray("\xff\xfe[Smtp", 7) + QByteArray(40, '\x01'));
    TMailDialog dialog;
    dialog.LoadFromIni(ini);
    EXPECT_EQ(dialog.cbServer->count(), 0);
    EXPECT_TRUE(dialog.hl.isEmpty());
}

TEST_F(StarterDialogs, AppDialogRefusalsPasswordAndSection)
{
    const QString ini = path(QStringLiteral("KvStarter.ini"));
    const QString fileMgr = path(QStringLiteral("files.sh"));
    kvtest::writeFile(fileMgr, "#!/bin/sh\n");
    {
        TAppDialog dialog;
        dialog.LoadFromIni(ini, QStringLiteral("Applications"));
        // All three go in and out by reference: user and pwd carry the stored account, app
        // receives the command to start.
        QString user = QStringLiteral("backup"), pwd = QStringLiteral("stored"), app;
        whenShown<TAppDialog>([&](TAppDialog *d) {
            d->edFileMgr->setText(path(QStringLiteral("missing")));
            d->bbStartFileMgr->click();
            EXPECT_TRUE(d->isVisible());
            // The quotes keep a path with a blank apart from its parameters; here the quoted
            // program does not exist, so the dialog stays open.
            d->cbApp->setEditText(QStringLiteral("\"") + path(QStringLiteral("no such")) + QStringLiteral("\" -x"));
            d->bbStartApp->click();
            EXPECT_TRUE(d->isVisible());
            d->cbApp->setEditText(QStringLiteral("\"") + fileMgr + QStringLiteral("\" --new"));
            d->bbStartApp->click();
        });
        ASSERT_TRUE(dialog.Execute(user, pwd, app));
        EXPECT_EQ(messages(m_service),
                  (QStringList{QStringLiteral("Please specify a file manager!"), QStringLiteral("Please specify an application!")}));
        EXPECT_EQ(pwd, QStringLiteral("stored")) << "the same account needs no password";
        EXPECT_EQ(app, QStringLiteral("\"") + fileMgr + QStringLiteral("\" --new"));
        // Another account (letter case counts) is asked for its password.
        EntryAnswer entered = ok(QString());
        entered.Password = QStringLiteral("x");
        m_service.answerEntry(entered);
        whenShown<TAppDialog>([&](TAppDialog *d) {
            d->edAccount->setText(QStringLiteral("Backup"));
            d->edFileMgr->setText(fileMgr);
            d->bbStartFileMgr->click();
        });
        ASSERT_TRUE(dialog.Execute(user, pwd, app));
        EXPECT_EQ(m_service.calls().last().entry.Title, QStringLiteral("Password for user: Backup"));
        EXPECT_EQ(user, QStringLiteral("Backup"));
        EXPECT_EQ(pwd, QStringLiteral("x"));
        // The file manager button returns the bare path, while the application button returned the
        // command line with its quotes and parameters.
        EXPECT_EQ(app, fileMgr);
    }
    const QJsonObject apps =
        QJsonDocument::fromJson(kvtest::iniSectionsByPython(ini)).object()[QStringLiteral("Applications")].toObject();
    EXPECT_EQ(apps[QStringLiteral("FileManager")].toString(), fileMgr);
    // App0 is still the accepted command after the second run, and the count of 1 below shows that
    // neither the refused "no such" line nor the file manager entered the history.
    EXPECT_EQ(apps[QStringLiteral("App0")].toString(), QStringLiteral("\"") + fileMgr + QStringLiteral("\" --new"));
    TAppDialog back;
    back.LoadFromIni(ini, QStringLiteral("Applications"));
    EXPECT_EQ(back.edFileMgr->text(), fileMgr);
    EXPECT_EQ(back.cbApp->count(), 1);
}

} // namespace
