// The FTP dialogs: their rules as tables, the settings and proxy dialogs offscreen, and the
// folder browser and certificate question against real servers (pyftpdlib, vsftpd).
#include "foundation/run/ScriptedDialogService.h"
#include "transfer/dialogs/FtpDirDlg.h"
#include "transfer/dialogs/FtpDlg.h"
#include "transfer/dialogs/FtpDlgRules.h"
#include "transfer/dialogs/FtpProxyDlg.h"
#include "transfer/KnownServersFiles.h"
#include "transfer/ftp/tests/FtpServers.h"
#include "ui/SelectDlg.h"
#include "ui/dialogs/ConfirmCertDlg.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/HistoryCombo.h"
#include "ui/widgets/NxButtons.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>

using namespace kv;
using kvtest::FtpTestServer;

using kv::test::whenShown;
using kv::test::messages;

namespace {

// Runs action on the modal dialog of type T once it shows (other windows may come first, such
// as the status window of a connection).
#define START_SERVER(server, serverKind, serverTls)                                                    \
    FtpTestServer server;                                                                             \
    {                                                                                                 \
        FtpTestServer::Options o;                                                                     \
        o.kind = serverKind;                                                                          \
        o.tls = serverTls;                                                                            \
        if (!server.start(o))                                                                         \
            KV_SKIP_WITHOUT_PEER(server.why().toStdString());                                         \
    }

// Starts from the defaults of InitFtpParams, so a test sets just the fields it is about. Both
// timeouts are in milliseconds, here 10 seconds, which bounds the wait when a server does not
// answer. The account is the one the test server reports, so a test for a refused login must
// overwrite the password afterwards.
TFtpParams paramsFor(const FtpTestServer &server, int secureMode)
{
    TFtpParams p;
    InitFtpParams(p);
    p.Host = QStringLiteral("127.0.0.1");
    p.Port = server.port();
    p.Username = server.user();
    p.Password = server.password().toLatin1();
    p.SecureMode = secureMode;
    p.Passive = true;
    p.ConnTimeout = 10000;
    p.ResponseTimeOut = 10000;
    return p;
}

// The tool prints a label, "=" and the fingerprint, of which the part after "=" is returned.
// Without a "=" indexOf gives -1 and mid(0) returns the whole output, empty if the tool printed
// nothing, so a caller has to check the length before relying on the result.
QString opensslMd5(const QString &certFile)
{
    const kvtest::ToolResult r = kvtest::runTool(
        QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                                    QStringLiteral("-md5"), QStringLiteral("-in"), certFile});
    const QString text = QString::fromLatin1(r.out).trimmed();
    return text.mid(text.indexOf(u'=') + 1);
}

// Takes the direct children in tree order and does not descend, so comparing the result with a
// list checks the order of the names as well as their presence.
QStringList childTexts(const QTreeWidgetItem *node)
{
    QStringList texts;
    for (int i = 0; i < node->childCount(); ++i)
        texts.append(node->child(i)->text(0));
    return texts;
}

} // namespace

// ---- Rules ------------------------------------------------------------------------------------

TEST(FtpDlgRules, PortTexts)
{
    // The port of a refused row is a filler that is not compared. The rows cover both ends of the
    // range, blanks around the number, which are accepted, and trailing letters, which are not.
    const struct {
        const char *text;
        bool ok;
        int port;
    } rows[] = {{"21", true, 21}, {"0", true, 0}, {"65535", true, 65535}, {" 990 ", true, 990},
                {"65536", false, 0}, {"70000", false, 0}, {"-1", false, 0}, {"", false, 0}, {"2x", false, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        // The value -7 cannot come from a valid text, so finding it afterwards proves that a
        // refused text left the output alone. Zero would not do as the marker, because "0" is
        // itself accepted.
        int port = -7;
        EXPECT_EQ(ParsePortText(QLatin1String(row.text), port), row.ok);
        EXPECT_EQ(port, row.ok ? row.port : -7);
    }
}

TEST(FtpDlgRules, PortFollowsTheSecureMode)
{
    // Entering mode 2 from 0 keeps a custom port (2121 stays), while returning from 2 to 0 resets
    // it to 21. Mode 3 brings 990, but an unchanged mode 3 leaves 4990 as it was.
    const struct {
        int from, to, port, expected;
    } rows[] = {{0, 1, 21, 21}, {1, 3, 21, 990}, {3, 0, 990, 21}, {0, 2, 2121, 2121}, {3, 3, 4990, 4990}, {2, 0, 2121, 21}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.to);
        EXPECT_EQ(PortForSecureMode(row.from, row.to, row.port), row.expected);
    }
}

TEST(FtpDlgRules, AddressesAndPathsOfTheBrowser)
{
    // The directory is given without a leading slash and the address supplies it. In the next case
    // the colons of an IPv6 host would run into the port, hence the brackets, and an empty
    // directory still ends in "/".
    EXPECT_EQ(FtpRootAddress(QStringLiteral("h"), 21, 0, false, QStringLiteral("backup")), QStringLiteral("ftp://h:21/backup"));
    EXPECT_EQ(FtpRootAddress(QStringLiteral("::1"), 990, 3, true, QString()), QStringLiteral("ftps://[::1]:990/"));
    // The root part is already a slash and must not be doubled, while the result ends in a slash
    // so that a name can be appended directly.
    EXPECT_EQ(FtpNodePath({QStringLiteral("/"), QStringLiteral("a"), QStringLiteral("b")}), QStringLiteral("/a/b/"));
    EXPECT_EQ(FtpNodePath({QStringLiteral("/data"), QStringLiteral("x")}), QStringLiteral("/data/x/"));
    // The trailing slash does not count as a level of its own: "/data/x/" goes up to "/data", not
    // to "/data/x". The root is its own parent, so going up repeatedly stops there.
    EXPECT_EQ(FtpParentDir(QStringLiteral("/data/x/")), QStringLiteral("/data"));
    EXPECT_EQ(FtpParentDir(QStringLiteral("/data")), QStringLiteral("/"));
    EXPECT_EQ(FtpParentDir(QStringLiteral("/")), QStringLiteral("/"));
    TFtpProxyParams proxy;
    EXPECT_TRUE(ProxyServerText(proxy).isEmpty());
    proxy.Server = QStringLiteral("gate");
    proxy.Port = 8021;
    EXPECT_EQ(ProxyServerText(proxy), QStringLiteral("gate:8021"));
}

TEST(FtpDlgRules, ShownAndStoredValues)
{
    TFtpParams p;
    InitFtpParams(p);
    p.ConnTimeout = 30000;
    // Not a whole number of seconds on purpose: 61999 ms is shown as 61, cut and not rounded, and
    // comes back as 61000. Storing unedited values can therefore lose the fraction of a second.
    p.ResponseTimeOut = 61999;
    p.TimeOffset = -120;
    p.KeepAlive = 5;
    // One number holds two controls: 0 is no verification, and from 1 on the method is the number
    // less one. So 2 is shown as a ticked box with method 1 and is stored as 2 again.
    p.CertVerify = 2;
    p.CaseMode = tcUpper;
    p.Directory = QStringLiteral("\\backup\\daily");
    p.Proxy.Mode = fpcmOpen;
    const TFtpDialogValues v = FtpDialogValuesOf(p);
    EXPECT_EQ(v.ConnTimeoutSec, 30);
    EXPECT_EQ(v.ResponseTimeoutSec, 61);
    EXPECT_EQ(v.OffsetHours, -2);
    EXPECT_TRUE(v.KeepAlive);
    EXPECT_TRUE(v.VerifyCert);
    EXPECT_EQ(v.CertMethod, 1);
    TFtpParams stored = p;
    // With both flags false the case mode and the proxy mode are dropped, although the values in v
    // still carry them. The call further down passes true for both and keeps them.
    StoreFtpDialogValues(v, false, false, stored);
    EXPECT_EQ(stored.Directory, QStringLiteral("/backup/daily"));
    EXPECT_EQ(stored.ConnTimeout, 30000);
    EXPECT_EQ(stored.ResponseTimeOut, 61000);
    EXPECT_EQ(stored.TimeOffset, -120);
    // The dialog has just a tick box for this, so the 5 of the record passes through a bool and
    // returns as 1.
    EXPECT_EQ(stored.KeepAlive, 1);
    EXPECT_EQ(stored.CertVerify, 2);
    EXPECT_EQ(stored.CaseMode, tcNone) << "restore, verify and cleanup tasks never change the case";
    EXPECT_EQ(stored.Proxy.Mode, fpcmNone);
    // The copy keeps its CertMethod of 1, so the stored 0 shows that an unticked verification
    // overrules the chosen method.
    TFtpDialogValues off = v;
    off.VerifyCert = false;
    StoreFtpDialogValues(off, true, true, p);
    EXPECT_EQ(p.CertVerify, 0);
    EXPECT_EQ(p.CaseMode, tcUpper);
    EXPECT_EQ(p.Proxy.Mode, fpcmOpen);
    // Receives the index of the field to mend, 0 for the server and 1 for the user, checked in
    // that order. A user name of blanks counts as empty.
    int field = -1;
    EXPECT_EQ(CheckFtpDialog(QString(), QStringLiteral("u"), field), QStringLiteral("Please specify an FTP server!"));
    EXPECT_EQ(field, 0);
    EXPECT_EQ(CheckFtpDialog(QStringLiteral("h"), QStringLiteral(" "), field), QStringLiteral("Please specify a user name!"));
    EXPECT_EQ(field, 1);
    EXPECT_TRUE(CheckFtpDialog(QStringLiteral("h"), QStringLiteral("u"), field).isEmpty());
}

// ---- Proxy dialog -----------------------------------------------------------------------------

TEST(FtpProxyDlg, RefusesAPortOutOfRangeAndReturnsTheChosenMethod)
{
    ScriptedDialogService service;
    // While the scope lives, message boxes go to the scripted service, which records them instead
    // of showing them. That lets messages() compare the texts afterwards.
    DialogServiceScope scope(service);
    TFtpProxyParams proxy;
    proxy.Password = "proxy-secret";
    // The handler has to be armed before the Show function is called, because that call is modal
    // and returns when the handler has closed the dialog. The checks inside therefore run before
    // the ones on the record below.
    whenShown<TFtpProxyDialog>([](TFtpProxyDialog *d) {
        EXPECT_TRUE(d->rbMethod[0]->isChecked()) << "no method shows the first one";
        EXPECT_FALSE(d->cbShowPwd->isVisible());
        EXPECT_EQ(d->edPassword->echoMode(), QLineEdit::Password);
        d->rbMethod[4]->setChecked(true);
        d->edServer->setText(QStringLiteral("gate.example"));
        d->edUser->setText(QStringLiteral("fw"));
        // Above 65535, so OK must leave the dialog open with the focus on the port. The second
        // click then accepts the corrected value within the same run, and the single recorded
        // message belongs to the first click.
        d->edPort->setText(QStringLiteral("70000"));
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(d->focusWidget(), d->edPort);
        d->edPort->setText(QStringLiteral("8021"));
        d->OKBtn->click();
    });
    ASSERT_TRUE(ShowFtpProxyDialog(proxy, false));
    EXPECT_EQ(messages(service), QStringList{QStringLiteral("Invalid port number (70000)")});
    EXPECT_EQ(proxy.Mode, fpcmTransparent);
    EXPECT_EQ(proxy.Server, QStringLiteral("gate.example"));
    EXPECT_EQ(proxy.Username, QStringLiteral("fw"));
    EXPECT_EQ(proxy.Port, 8021);
    // The password field was not touched, so the stored password has to come back unchanged.
    EXPECT_EQ(proxy.Password, QByteArray("proxy-secret"));

    // The second run passes true, which is what makes the show-password box visible. It starts
    // from the record the first run filled, so method 4 must be selected again.
    whenShown<TFtpProxyDialog>([](TFtpProxyDialog *d) {
        EXPECT_TRUE(d->rbMethod[4]->isChecked());
        EXPECT_TRUE(d->cbShowPwd->isVisible());
        d->cbShowPwd->setChecked(true);
        EXPECT_EQ(d->edPassword->echoMode(), QLineEdit::Normal);
        // An edit before Cancel is needed here: without it, the check that the server name
        // survives could not tell a discarded change from no change.
        d->edServer->clear();
        d->CancelBtn->click();
    });
    EXPECT_FALSE(ShowFtpProxyDialog(proxy, true));
    EXPECT_EQ(proxy.Server, QStringLiteral("gate.example"));
}

// ---- Settings dialog --------------------------------------------------------------------------

TEST(FtpDlg, FillsFromTheRecordAndWritesItBack)
{
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    TFtpParams p;
    InitFtpParams(p);
    p.Host = QStringLiteral("ftp.example");
    p.Username = QStringLiteral("alice");
    p.Password = "Stored-Secret";
    p.Port = 21;
    p.ConnTimeout = 20000;
    p.CaseMode = tcLower;
    whenShown<TFtpDialog>([](TFtpDialog *d) {
        EXPECT_EQ(d->pcMain->currentIndex(), int(TFtpDialog::PageGeneral));
        EXPECT_EQ(d->edPassword->text(), QString(13, QChar(0x25CF))) << "one dot per character, never the password";
        // The field is shown read-only: it takes no keys and does not look like an entry field.
        EXPECT_EQ(d->edPassword->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(d->edPassword->palette().color(QPalette::Base), d->edPassword->palette().color(QPalette::Window));
        // QTest sends the keys straight to the widget and does not need the focus, so this tests
        // the read-only state separately from the focus policy above.
        QTest::keyClicks(d->edPassword, QStringLiteral("typed"));
        EXPECT_EQ(d->edPassword->text(), QString(13, QChar(0x25CF)));
        EXPECT_FALSE(d->btnCertPage->isEnabled());
        EXPECT_EQ(d->seConnTimeout->value(), 20);
        EXPECT_TRUE(d->cbLower->isChecked());
        // isHidden() reads the label's own state. isVisible() would also be false while a parent
        // or its page is not shown, and so would say nothing about the note.
        EXPECT_FALSE(d->laCaseNote->isHidden()) << "a case change is said to lose the names";
        EXPECT_TRUE(d->laCaseNote->text().contains(QStringLiteral("cannot be restored as they were")));
        d->cbLower->setChecked(false);
        EXPECT_TRUE(d->laCaseNote->isHidden()) << "names kept as they are need no note";
        // The port follows the secure mode: explicit keeps it, implicit 990, none 21.
        d->cbSecure->setCurrentIndex(1);
        EXPECT_EQ(d->sePort->value(), 21);
        EXPECT_TRUE(d->btnCertPage->isEnabled());
        d->cbSecure->setCurrentIndex(3);
        EXPECT_EQ(d->sePort->value(), 990);
        d->cbSecure->setCurrentIndex(0);
        EXPECT_EQ(d->sePort->value(), 21);
        d->cbSecure->setCurrentIndex(2);
        d->sePort->setValue(0);
        EXPECT_EQ(d->sePort->value(), 21) << "port 0 becomes 21 at once";
        d->cbDir->setEditText(QStringLiteral("\\backup\\daily"));
        d->cbUpper->setChecked(true);
        EXPECT_FALSE(d->cbLower->isChecked()) << "the case boxes exclude each other";
        EXPECT_FALSE(d->laCaseNote->isHidden());
        // Ticked verification together with the fingerprint method is what becomes CertVerify 2 in
        // the record. The fingerprint field is enabled by that choice.
        d->cbVerify->setChecked(true);
        d->rbFingerprint->setChecked(true);
        EXPECT_TRUE(d->edFingerprint->isEnabled());
        d->edFingerprint->setText(QStringLiteral("AA:BB"));
        d->seRespTimeout->setValue(45);
        d->OKBtn->click();
    });
    ASSERT_TRUE(ShowFtpDialog(p, true, TFtpDialog::PageGeneral));
    EXPECT_EQ(p.Directory, QStringLiteral("/backup/daily"));
    EXPECT_EQ(p.SecureMode, 2);
    EXPECT_EQ(p.Port, 21);
    EXPECT_EQ(p.CaseMode, tcUpper);
    EXPECT_EQ(p.CertVerify, 2);
    EXPECT_EQ(p.Fingerprint, QStringLiteral("AA:BB"));
    EXPECT_EQ(p.ResponseTimeOut, 45000);
    // The field held 13 dots, so this also guards against the shown text being written over the
    // real password.
    EXPECT_EQ(p.Password, QByteArray("Stored-Secret"));
    EXPECT_TRUE(service.calls().isEmpty());
}

TEST(FtpDlg, RefusesAnEmptyServerOrUserAndCancelKeepsTheRecord)
{
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    TFtpParams p;
    InitFtpParams(p);
    p.CaseMode = tcUpper;
    // The whole record is compared after Cancel, so a field changed by a refused OK would be
    // noticed too. The case mode is set to a value the dialog does not show in this kind of task,
    // which makes it a field that could be lost unseen.
    const TFtpParams before = p;
    whenShown<TFtpDialog>([](TFtpDialog *d) {
        EXPECT_FALSE(d->cbLower->isVisible()) << "case boxes only in backup tasks";
        EXPECT_TRUE(d->laCaseNote->isHidden());
        // The record has neither server nor user, and the server is asked for first. Once it is
        // filled, the next OK moves on to the user, which gives the two messages in the order
        // expected below.
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(d->focusWidget(), d->cbServer);
        d->cbServer->setEditText(QStringLiteral("ftp.example"));
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(d->focusWidget(), d->cbUser);
        d->CancelBtn->click();
    });
    EXPECT_FALSE(ShowFtpDialog(p, false, TFtpDialog::PageGeneral));
    EXPECT_EQ(p, before);
    EXPECT_EQ(messages(service),
              (QStringList{QStringLiteral("Please specify an FTP server!"), QStringLiteral("Please specify a user name!")}));

    // The record still holds tcUpper from before the cancelled run, so an accepted dialog is what
    // clears it, even though its case boxes are not shown.
    whenShown<TFtpDialog>([](TFtpDialog *d) {
        d->cbServer->setEditText(QStringLiteral("ftp.example"));
        d->cbUser->setEditText(QStringLiteral("bob"));
        d->OKBtn->click();
    });
    ASSERT_TRUE(ShowFtpDialog(p, false, TFtpDialog::PageAdvanced));
    EXPECT_EQ(p.CaseMode, tcNone) << "restore, verify and cleanup tasks get no case change";
}

TEST(FtpDlg, HistoryFillsAnEmptyServerAndProxyCancelLeavesTheBoxUnticked)
{
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    // Built directly and not through ShowFtpDialog, so that the histories can be filled before
    // Prepare. Prepare takes the first history entry for a server or user the record leaves empty.
    TFtpDialog dialog;
    dialog.cbServer->AssignList({QStringLiteral("first.example"), QStringLiteral("second.example")});
    dialog.cbServer->UpdateList();
    dialog.cbUser->AssignList({QStringLiteral("carol")});
    dialog.cbUser->UpdateList();
    TFtpParams p;
    InitFtpParams(p);
    dialog.Prepare(p, true, TFtpDialog::PageAdvanced);
    EXPECT_EQ(dialog.cbServer->currentText(), QStringLiteral("first.example"));
    EXPECT_EQ(dialog.cbUser->currentText(), QStringLiteral("carol"));
    EXPECT_FALSE(dialog.btnBackAdv->isEnabled()) << "opened on the advanced page";
    dialog.show();
    // The click on the box opens the proxy dialog and returns when that is closed, so the handler
    // must be waiting beforehand. Cancel takes the tick back, since there is no proxy to use.
    whenShown<TFtpProxyDialog>([](TFtpProxyDialog *d) { d->CancelBtn->click(); });
    dialog.cbProxy->click();
    EXPECT_FALSE(dialog.cbProxy->isChecked());
    EXPECT_FALSE(dialog.btnProxy->isEnabled());
    whenShown<TFtpProxyDialog>([](TFtpProxyDialog *d) {
        d->edServer->setText(QStringLiteral("gate"));
        d->edPort->setText(QStringLiteral("8021"));
        d->OKBtn->click();
    });
    dialog.cbProxy->click();
    EXPECT_TRUE(dialog.cbProxy->isChecked());
    EXPECT_EQ(dialog.edProxy->text(), QStringLiteral("gate:8021"));
    // No method was picked in the proxy dialog, so its preselected first button decides the mode.
    EXPECT_EQ(dialog.Values().Proxy.Mode, fpcmUserSite);
    dialog.hide();

    // The folder browser needs a server and a user first.
    dialog.cbUser->setEditText(QString());
    // The server is still filled in, so the missing user alone is enough for the message, whose
    // text covers both fields. Being the sole entry, it also shows that the proxy runs raised
    // none.
    dialog.BrowseFolders();
    EXPECT_EQ(messages(service), QStringList{QStringLiteral("Please specify FTP server and username")});
}

// ---- Folder browser and certificate question on real servers ----------------------------------

TEST(FtpDirDlg, ListsEntersAndCreatesFoldersOnTheServer)
{
    START_SERVER(server, FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None);
    // The folders are made directly on the server's disk before the dialog connects, so what the
    // tree shows has to come from the FTP listing.
    QDir root(server.root());
    ASSERT_TRUE(root.mkpath(QStringLiteral("data/photos/2024")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("data/music")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("other")));
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    TFtpParams p = paramsFor(server, 0);
    p.Directory = QStringLiteral("data");
    TFtpDirDialog dialog;
    // Open connects and fills the tree without entering a modal loop, which lets the test inspect
    // the widgets directly. The relative "data" of the record appears as the absolute top folder
    // "/data".
    ASSERT_TRUE(dialog.Open(p, TCertInfos(), QString()));
    EXPECT_EQ(dialog.edRoot->text(), QStringLiteral("ftp://127.0.0.1:%1/data").arg(server.port()));
    QTreeWidgetItem *top = dialog.tvDirs->topLevelItem(0);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->text(0), QStringLiteral("/data"));
    // The names are expected in alphabetical order although "photos" was created first. The access
    // to child 1 below relies on that order.
    EXPECT_EQ(childTexts(top), (QStringList{QStringLiteral("music"), QStringLiteral("photos")}));
    // Entering a folder lists its subfolders.
    QTreeWidgetItem *photos = top->child(1);
    photos->setExpanded(true);
    EXPECT_EQ(childTexts(photos), QStringList{QStringLiteral("2024")});
    dialog.tvDirs->setCurrentItem(photos->child(0));
    EXPECT_EQ(dialog.edSubDir->text(), QStringLiteral("/data/photos/2024/"));
    // Going up puts the parent folder at the top of the tree, so the checks fetch the top item
    // anew instead of using the earlier pointer.
    dialog.OneDirUp();
    EXPECT_EQ(dialog.tvDirs->topLevelItem(0)->text(0), QStringLiteral("/"));
    EXPECT_EQ(childTexts(dialog.tvDirs->topLevelItem(0)), (QStringList{QStringLiteral("data"), QStringLiteral("other")}));

    // Browsing does not make a missing folder unasked: declined, the browser starts at the top.
    p.Directory = QStringLiteral("/new/nightly");
    // Answers are queued before the call that raises the question, since the scripted service
    // replies at once and the test gets no turn in between.
    service.answer(mrNo);
    TFtpDirDialog declined;
    ASSERT_TRUE(declined.Open(p, TCertInfos(), QString()));
    EXPECT_EQ(declined.tvDirs->topLevelItem(0)->text(0), QStringLiteral("/"));
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("new"))));
    EXPECT_EQ(service.calls().back().kind, ScriptedDialogService::Kind::Message);
    EXPECT_TRUE(service.calls().back().message.Text.contains(QStringLiteral("/new/nightly"))) << service.calls().back().message.Text.toStdString();
    // The number of calls so far is also the index of the next one, which later identifies the
    // first question of the following run.
    const qsizetype asked = service.calls().size();

    // Agreed, it is created; OK returns the selected one.
    p.Password.clear();
    QString chosen;
    // With the password cleared, the run asks twice: first for the password, then whether to
    // create the folder. Both answers have to be ready before the dialog is shown.
    service.answerPassword(mrOk, server.password());
    service.answer(mrYes);
    whenShown<TFtpDirDialog>([](TFtpDirDialog *d) {
        // The new folder is already selected when the dialog appears, so OK returns it without a
        // further choice. The trailing slash is part of the chosen path.
        EXPECT_TRUE(d->edSubDir->text().endsWith(QStringLiteral("nightly/")));
        d->OKBtn->click();
    });
    ASSERT_TRUE(ShowFtpDirDialog(p, TCertInfos(), QString(), chosen));
    EXPECT_EQ(chosen, QStringLiteral("/new/nightly/"));
    EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("new/nightly"))).isDir());
    ASSERT_GT(service.calls().size(), asked);
    EXPECT_EQ(service.calls().at(asked).kind, ScriptedDialogService::Kind::Password) << "a missing password is asked for";
}

TEST(FtpDirDlg, AFailedConnectionSaysSoAndTheWrongPasswordNeverReachesTheLog)
{
    START_SERVER(server, FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None);
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("KvFtp.log"));
    TFtpParams p = paramsFor(server, 0);
    p.Password = "Wrong-Password-77";
    // A non-empty start value makes it visible if a failed connection were to clear or overwrite
    // the result.
    QString chosen = QStringLiteral("kept");
    EXPECT_FALSE(ShowFtpDirDialog(p, TCertInfos(), log, chosen));
    EXPECT_EQ(chosen, QStringLiteral("kept"));
    EXPECT_EQ(messages(service), QStringList{QStringLiteral("Connection to FTP server failed")});
    QFile file(log);
    // The open must succeed before the contents are searched: an unopened file reads as empty, and
    // the check for the password would then pass without proving anything.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the communication log was written";
    EXPECT_FALSE(file.readAll().contains("Wrong-Password-77"));
}

TEST(FtpDirDlg, AnUnknownCertificateIsShownWithTheFingerprintOpensslPrints)
{
    START_SERVER(server, FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::ExplicitRequired);
    // The real dialog service is used here, because the test reads the fields of the certificate
    // question and presses its buttons. The scripted one would answer without showing them.
    UiDialogService ui;
    DialogServiceScope scope(ui);
    const QString expected = opensslMd5(kvtest::ftpTestCertificate(0).certFile);
    // An MD5 value has 16 bytes, written as 32 hex digits with 15 colons between them, 47
    // characters in all. This stops the test if openssl gave no usable output.
    ASSERT_EQ(expected.size(), 47);
    TFtpParams p = paramsFor(server, 2);
    p.Directory = server.loginDir();
    p.CertVerify = 1;
    int asked = 0;
    // Arms the reply to the next certificate question and returns at once. The handler runs later,
    // so it must hold trust as a copy: a reference to the parameter would be dangling by then. The
    // counter and the expected fingerprint may be references because they live as long as the
    // test.
    const auto answer = [&](bool trust) {
        whenShown<TConfirmCertDialog>([&, trust](TConfirmCertDialog *d) {
            ++asked;
            EXPECT_EQ(d->edFingerprint->text(), expected);
            EXPECT_EQ(d->edServer->text(), QStringLiteral("CN=localhost"));
            EXPECT_EQ(d->edVersion->text(), QStringLiteral("3"));
            // The question says why the certificate does not verify.
            EXPECT_TRUE(d->edVerification->text().startsWith(QStringLiteral("Not verified: self-signed")))
                << d->edVerification->text().toStdString();
            (trust ? d->OKBtn : d->CancelBtn)->click();
            // After a refusal the connection attempt still has to unwind, and its error box comes
            // up after this handler has returned. Arming the next handler at this point is
            // therefore early enough, and without it the modal box would block the test.
            if (trust)
                return;
            // Refused: no connection, and the error box says so.
            whenShown<QDialog>([](QDialog *box) {
                EXPECT_EQ(box->objectName(), QStringLiteral("TShowMsgDialog"));
                box->close();
            });
        });
    };
    answer(false);
    {
        TFtpDirDialog dialog;
        EXPECT_FALSE(dialog.Open(p, TCertInfos(), QString()));
    }
    EXPECT_EQ(asked, 1);
    answer(true);
    TFtpDirDialog dialog;
    ASSERT_TRUE(dialog.Open(p, TCertInfos(), QString()));
    // The count rises from 1 to 2, so the earlier refusal was not remembered and the same
    // certificate was asked about again.
    EXPECT_EQ(asked, 2);
    ASSERT_NE(dialog.tvDirs->topLevelItem(0), nullptr);
    EXPECT_TRUE(dialog.edRoot->text().startsWith(QStringLiteral("ftps://127.0.0.1:")));
}

// The certificate page shows the fingerprint recorded for the server and port entered, and its
// button clears it from the known-servers file.
TEST(FtpDlg, TheCertificatePageShowsAndClearsTheRecordedFingerprint)
{
    QTemporaryDir dir;
    const QString known = dir.filePath(QStringLiteral("known.txt"));
    ASSERT_TRUE(net::recordFingerprint(known, QStringLiteral("ftp.example"), 2121, QStringLiteral("AA:BB")));
    // The second record is the control: clearing the first must leave it in the file, and it is
    // shown later when its server is entered.
    ASSERT_TRUE(net::recordFingerprint(known, QStringLiteral("other.example"), 21, QStringLiteral("CC:DD")));
    TFtpParams p;
    InitFtpParams(p);
    p.Host = QStringLiteral("ftp.example");
    p.Port = 2121;
    // A TLS mode is needed for the certificate page button to be enabled. Clicking a disabled
    // button does nothing, and the page would not open.
    p.SecureMode = 2;
    TFtpDialog d;
    d.SetKnownServersFile(known);
    d.Prepare(p, false, TFtpDialog::PageGeneral);
    d.btnCertPage->click();
    EXPECT_EQ(d.pcMain->currentIndex(), int(TFtpDialog::PageCertificate));
    EXPECT_EQ(d.edKnownFp->text(), QStringLiteral("AA:BB"));
    EXPECT_TRUE(d.edKnownFp->isReadOnly());
    ASSERT_TRUE(d.btnForgetFp->isEnabled());
    d.btnForgetFp->click();
    EXPECT_EQ(d.edKnownFp->text(), QString());
    EXPECT_FALSE(d.btnForgetFp->isEnabled());
    // The file is read again, as an emptied field alone would not prove that the record is gone.
    EXPECT_EQ(net::knownFingerprint(known, QStringLiteral("ftp.example"), 2121), QString());
    EXPECT_EQ(net::knownFingerprint(known, QStringLiteral("other.example"), 21), QStringLiteral("CC:DD"));
    // Another server entered: its own record.
    d.btnBackCert->click();
    d.cbServer->setEditText(QStringLiteral("other.example"));
    // Records belong to a server and port together, so both fields must change to reach the second
    // one. The record in p still names the first server, which shows that the page follows the
    // controls.
    d.sePort->setValue(21);
    d.btnCertPage->click();
    EXPECT_EQ(d.edKnownFp->text(), QStringLiteral("CC:DD"));
}
