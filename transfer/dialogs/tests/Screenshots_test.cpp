// Pictures of the FTP and mail dialogs in the light and the dark style, with the layout checks
// of the screenshot fixture.
#include "transfer/dialogs/FtpDirDlg.h"
#include "transfer/dialogs/FtpDlg.h"
#include "transfer/dialogs/FtpProxyDlg.h"
#include "transfer/dialogs/MailDlg.h"
#include "testsupport/ScreenshotSupport.h"

#include <QLineEdit>
#include <QStackedWidget>
#include <QTreeWidget>

using namespace kv;
using Screenshots = kvtest::ScreenshotTest;

namespace {

// Sample FTP settings for the pictures; no connection is made with them. SecureMode 2 is explicit
// TLS that must be available, and CertVerify 2 is the comparison with a stored fingerprint, so the
// certificate page has a value to show.
TFtpParams exampleFtp()
{
    TFtpParams p;
    InitFtpParams(p);
    p.Host = QStringLiteral("ftp.example.org");
    p.Username = QStringLiteral("backup");
    p.Password = "secret-pw";
    p.Directory = QStringLiteral("/backup/%volume%");
    p.SecureMode = 2;
    p.CertVerify = 2;
    p.Fingerprint = QStringLiteral("3F:2A:99:10:4B:C7:8E:01:5D:AA:62:F0:19:77:C3:0E");
    p.Proxy.Server = QStringLiteral("gate.example.org");
    p.Proxy.Port = 8021;
    p.Proxy.Mode = fpcmUserSite;
    return p;
}

} // namespace

TEST_F(Screenshots, FtpSettingsPages)
{
    // The names stand in the order of the pages, because the loop uses one index for the name and
    // for the page of pcMain.
    const char *const names[3] = {"ftp-settings-general", "ftp-settings-advanced", "ftp-settings-certificate"};
    for (int page = 0; page < 3; ++page)
        shoot(QLatin1String(names[page]), [page] {
            auto dialog = std::make_unique<TFtpDialog>();
            // Prepare opens the dialog on the general page, so the wanted page is chosen only
            // after it. Each picture builds its own dialog and takes nothing over from the one
            // before.
            dialog->Prepare(exampleFtp(), true, TFtpDialog::PageGeneral);
            dialog->pcMain->setCurrentIndex(page);
            return dialog;
        });
}

TEST_F(Screenshots, FtpProxyAndFolderBrowser)
{
    shoot(QStringLiteral("ftp-proxy"), [] {
        auto dialog = std::make_unique<TFtpProxyDialog>();
        dialog->Prepare(exampleFtp().Proxy, true);
        return dialog;
    });
    shoot(QStringLiteral("ftp-folders"), [] {
        auto dialog = std::make_unique<TFtpDirDialog>();
        dialog->edRoot->setText(QStringLiteral("ftps://ftp.example.org:21/backup"));
        // Without a connection the tree is filled by hand (expanding would list the server).
        const QSignalBlocker block(dialog->tvDirs);
        // The tree owns this item and the item owns its children, so nothing has to be deleted
        // here.
        auto *root = new QTreeWidgetItem(dialog->tvDirs, {QStringLiteral("/backup")});
        for (const char *name : {"documents", "music", "photos"})
            new QTreeWidgetItem(root, {QLatin1String(name)});
        root->setExpanded(true);
        dialog->tvDirs->setCurrentItem(root->child(2));
        // The tree's signals are blocked, so selecting "photos" cannot update the path field; the
        // text is set by hand to match the selection.
        dialog->edSubDir->setText(dialog->NodePath(root->child(2)));
        return dialog;
    });
}

TEST_F(Screenshots, MailSettingsAndDeliveryStatus)
{
    shoot(QStringLiteral("mail-settings"), [] {
        auto dialog = std::make_unique<TMailDialog>();
        TMailData d;
        InitMailData(d);
        d.SMTP = QStringLiteral("smtp.example.org");
        d.Port = 587;
        d.Username = QStringLiteral("backup@example.org");
        d.Password = QStringLiteral("secret");
        d.Sender = QStringLiteral("Backup Server");
        d.ReplyTo = QStringLiteral("admin@example.org");
        // One recipient for each mark, so that the picture shows all three states of the check
        // box.
        d.Recipients = QStringLiteral("admin@example.org,#helpdesk@example.org,*archive@example.org");
        d.Subject = QStringLiteral("Backup %task% - %result%");
        d.SecureMode = stRequired;
        d.LogMode = mmError;
        d.ZipMode = zmYes;
        d.Attachments = QStringLiteral("/var/log/backup-extra.log");
        dialog->Prepare(nullptr, QStringLiteral("Backup: Documents weekly"), d, mmAlways);
        return dialog;
    });
    shoot(QStringLiteral("mail-delivery-status"), [] {
        auto dialog = std::make_unique<TMailTestDialog>();
        // A heading and one failed recipient, separated by a CR LF pair, show how the window lays
        // out an error of several lines.
        dialog->Prepare(QStringLiteral("Error during mail delivery (SMTP: smtp.example.org:587)\r\n"
                                       " - Could not deliver mail to helpdesk@example.org!"),
                        QStringLiteral("/tmp/KvSmtp.log"), mtError);
        return dialog;
    });
}
