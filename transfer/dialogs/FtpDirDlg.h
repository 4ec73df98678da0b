#pragma once
// TFtpDirDialog ("Select FTP subdirectory"): browses the folders of an FTP server over its own
// TExtFtp connection, made with the same TLS and certificate rules as the runs (an unknown
// certificate is asked about with the certificate question). The root is the server folder the
// settings name, created when it does not exist; each node lists its subfolders when it is
// expanded.
#include "foundation/run/DialogService.h"
#include "transfer/FtpParams.h"
#include "ui/widgets/ModalDialog.h"

#include <memory>

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace kv {

class TExtFtp;
class TNxButton;
class TSvgImageList;

class TFtpDirDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TFtpDirDialog(QWidget *parent = nullptr);
    ~TFtpDirDialog() override;

    // Connects (asking for a missing password), enters or creates FtpPar.Directory and lists its
    // subfolders under the status window. False after the error box on failure.
    bool Open(const TFtpParams &FtpPar, const TCertInfos &ACertInfos, const QString &ALogName);
    // Open, then the dialog; true on OK with ASubDir the selected subdirectory. The connection
    // is closed in every case.
    bool Execute(const TFtpParams &FtpPar, const TCertInfos &ACertInfos, const QString &ALogName, QString &ASubDir);

    // A node's server path (texts from the root, each followed by "/").
    [[nodiscard]] QString NodePath(const QTreeWidgetItem *Node) const;
    // Lists Node's subfolders as its children, sorted, each expandable.
    void FillNode(QTreeWidgetItem *Node);
    // Makes the parent folder the root when the server lets us enter it.
    void OneDirUp();

    QLineEdit *edRoot;
    QTreeWidget *tvDirs;
    QLineEdit *edSubDir;
    TNxButton *btnUp;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;

private:
    // Enters the task's folder; a missing one is made only when the user says so.
    bool enterRoot();
    void buildTree();

    std::unique_ptr<TExtFtp> m_ftp;
    QString m_root;
    QString m_host;
    int m_port = 21;
    int m_secureMode = 0;
    bool m_ipv6 = false;
};

// The folder browser for the settings FtpPar (host, user, folder, password, port, TLS, passive,
// UTF-8, IPv6 and the certificate rules); ALogName empty writes no communication log.
bool ShowFtpDirDialog(const TFtpParams &FtpPar, const TCertInfos &ACertInfos, const QString &ALogName,
                      QString &ASubDir);

} // namespace kv
