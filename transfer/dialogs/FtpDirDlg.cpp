/*
 * Lets the user pick a folder on an FTP server from a tree that is read level by level.
 * ShowFtpDirDialog runs Execute, which calls Open to connect, enter the root and build the tree,
 * then shows the window and closes the connection. Between operations the connection is meant to
 * stand in m_root, and FillNode relies on this when it lists the root node. m_ftp is null before
 * Open, after a failed Open and after Execute, so FillNode and OneDirUp check it first.
 */
#include "transfer/dialogs/FtpDirDlg.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "transfer/dialogs/FtpDlgRules.h"
#include "transfer/ftp/CertQuestion.h"
#include "transfer/ftp/ExtFtp.h"
#include "transfer/ftp/FtpPaths.h"
#include "ui/StatusWindow.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"
#include "ui/dialogs/DialogParts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTreeWidget>

namespace kv {

namespace {

// Text of the dummy child that gives an unlisted folder its expand arrow; FillNode deletes it when
// the folder is opened.
const QString Placeholder = QStringLiteral("\x01");

} // namespace

TFtpDirDialog::TFtpDirDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      edRoot(new QLineEdit(this)),
      tvDirs(new QTreeWidget(this)),
      edSubDir(new QLineEdit(this)),
      btnUp(new TNxButton(this)),
      OKBtn(new TNxButton(this)),
      CancelBtn(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel"), QStringLiteral("arrow-rev-green")}))
{
    setObjectName(QStringLiteral("TFtpDirDialog"));
    setWindowTitle(QStringLiteral("Select FTP subdirectory"));
    edRoot->setObjectName(QStringLiteral("edRoot"));
    edRoot->setReadOnly(true);
    tvDirs->setObjectName(QStringLiteral("tvDirs"));
    tvDirs->setHeaderHidden(true);
    tvDirs->setMinimumSize(ScaleByFormDpi(360, this), ScaleByFormDpi(260, this));
    edSubDir->setObjectName(QStringLiteral("edSubDir"));
    btnUp->setObjectName(QStringLiteral("btnUp"));
    btnUp->setToolTip(QStringLiteral("One directory up"));
    btnUp->SetImages(imlGlyphs);
    // Index into the glyph names loaded above: 0 is ok, 1 cancel, 2 the green arrow.
    btnUp->SetImageIndex(2);
    btnUp->setFixedSize(ScaleByFormDpi(30, this), ScaleByFormDpi(28, this));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    SetupImageButton(OKBtn, QStringLiteral("OK"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    OKBtn->setDefault(true);
    CancelBtn->SetCancel(true);

    const int m = ScaleByFormDpi(10, this);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(m, m, m, m);
    auto *laRoot = new QLabel(QStringLiteral("Root directory on FTP server"), this);
    laRoot->setObjectName(QStringLiteral("laRoot"));
    laRoot->setBuddy(edRoot);
    grid->addWidget(laRoot, 0, 0, 1, 2);
    grid->addWidget(edRoot, 1, 0);
    grid->addWidget(btnUp, 1, 1);
    grid->addWidget(tvDirs, 2, 0, 1, 2);
    auto *laSubDir = new QLabel(QStringLiteral("Selected subdirectory:"), this);
    laSubDir->setObjectName(QStringLiteral("laSubDir"));
    laSubDir->setBuddy(edSubDir);
    grid->addWidget(laSubDir, 3, 0, 1, 2);
    grid->addWidget(edSubDir, 4, 0, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    grid->addLayout(buttons, 5, 0, 1, 2);

    // The folder is listed anew at each expansion, and the icon is chosen afterwards, from the
    // children really found.
    connect(tvDirs, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *node) {
        FillNode(node);
        node->setIcon(0, style()->standardIcon(node->childCount() > 0 ? QStyle::SP_DirOpenIcon : QStyle::SP_DirIcon));
    });
    connect(tvDirs, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem *node) { node->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon)); });
    connect(tvDirs, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *node) {
        if (node)
            edSubDir->setText(NodePath(node));
    });
    connect(btnUp, &QAbstractButton::clicked, this, &TFtpDirDialog::OneDirUp);
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("ftp"));
}

// Covers a caller that used Open alone; Execute has already reset m_ftp by then.
TFtpDirDialog::~TFtpDirDialog()
{
    if (m_ftp)
        m_ftp->Disconnect();
}

// Walks up from the node and prepends each text, so the list runs from the root down. A null Node
// gives an empty list.
QString TFtpDirDialog::NodePath(const QTreeWidgetItem *Node) const
{
    QStringList texts;
    for (const QTreeWidgetItem *n = Node; n; n = n->parent())
        texts.prepend(n->text(0));
    return FtpNodePath(texts);
}

// Makes the node's folder the current directory, lists it and goes back. A folder that can't be
// entered ends up without children and so loses its expand arrow.
void TFtpDirDialog::FillNode(QTreeWidgetItem *Node)
{
    // The dummy goes, and so do the children of an earlier listing, so opening a folder twice
    // gives no duplicates.
    qDeleteAll(Node->takeChildren());
    if (!m_ftp)
        return;
    const QString back = m_ftp->GetCurrentDir();
    const bool isRoot = Node->parent() == nullptr;
    // The root needs no change of directory, since enterRoot or OneDirUp has already made it
    // current.
    if (!isRoot && !m_ftp->FtpChangeDir(ExcludeTrailingSlash(NodePath(Node))))
        return;
    TDirectoryList dirs;
    if (m_ftp->GetDirList(&dirs)) {
        for (int i = 0; i < dirs.Count(); ++i) {
            auto *child = new QTreeWidgetItem(Node, {dirs.Strings(i)});
            child->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
            // Whether the folder really has subfolders is found out only when it is opened, which
            // saves one listing per folder here.
            new QTreeWidgetItem(child, {Placeholder});
        }
    }
    // Without the way back, the next listing of the root node would read this folder instead.
    if (!isRoot)
        m_ftp->FtpChangeDir(back);
    Node->sortChildren(0, Qt::AscendingOrder);
}

// Expects the connection to stand in m_root already. Making the root current at the end also fills
// edSubDir, through currentItemChanged.
void TFtpDirDialog::buildTree()
{
    tvDirs->clear();
    auto *root = new QTreeWidgetItem(tvDirs, {m_root});
    root->setIcon(0, style()->standardIcon(QStyle::SP_DirOpenIcon));
    FillNode(root);
    root->setExpanded(true);
    tvDirs->setCurrentItem(root);
}

// Sets up m_ftp before DoConnect, then connects, enters the root and fills the tree. On success
// the connection stays open for browsing and the caller has to end it; on failure m_ftp is null
// again.
bool TFtpDirDialog::Open(const TFtpParams &FtpPar, const TCertInfos &ACertInfos, const QString &ALogName)
{
    m_ftp = std::make_unique<TExtFtp>(ACertInfos.CertDir.isEmpty() ? QString() : IncludeTrailingSlash(ACertInfos.CertDir),
                                      ACertInfos.RootCertFile, ACertInfos.CertFile, ACertInfos.KeyFile,
                                      ACertInfos.Password.toLatin1());
    m_ftp->SetParams(FtpPar);
    m_ftp->SetUseHost(false);
    if (FtpPar.Proxy.Mode != fpcmNone)
        m_ftp->SetProxySettings(FtpPar.Proxy);
    m_ftp->SetLogname(ALogName);
    m_ftp->SetWriteLogFile(!ALogName.isEmpty());
    m_ftp->SetReadTimeout(60000);
    // The same certificate rules as a run: a fingerprint to compare, or the user's answer.
    m_ftp->SetOnConfirmCert([](const TCerticateInfo &info) { return ShowConfirmCertDialog(info); });
    m_host = FtpPar.Host;
    m_port = FtpPar.Port;
    m_secureMode = FtpPar.SecureMode;
    m_ipv6 = FtpPar.UseIPv6;
    QByteArray password = FtpPar.Password;
    bool ok = true;
    // Asked for only when the settings hold none. Declining takes the same way out as a failed
    // connection, error box included.
    if (password.isEmpty()) {
        const QString prompt = SafeFormat(QStringLiteral("Connection to FTP server: %s:%u\r\nfor user: %s\r\nrequires a password!"),
                                          {FtpPar.Host, unsigned(FtpPar.Port), FtpPar.Username});
        ok = InputPassword(QStringLiteral("FTP connection"), prompt, false, password) == mrOk;
    }
    m_ftp->SetPassword(password);
    m_root = IncludeLeadingSlash(FtpPar.Directory);
    edRoot->setText(FtpRootAddress(m_host, m_port, m_secureMode, m_ipv6, FtpPar.Directory));
    TStatusWindow status;
    if (ok) {
        status.ShowStatus(DefaultPos, QStringLiteral("FTP connection"),
                          QStringLiteral("Trying to connect to FTP server") + QStringLiteral(": ") + m_host, false, 0);
        ok = m_ftp->DoConnect(1, FtpPar.CertVerify != 0) && enterRoot();
    }
    if (!ok) {
        status.hide();
        m_ftp->Disconnect();
        m_ftp.reset();
        ErrorDialog(QStringLiteral("Connection to FTP server failed"));
        return false;
    }
    status.SetStatus(QStringLiteral("Searching for directories"));
    buildTree();
    status.hide();
    return true;
}

// True means that the connection now stands in m_root, which may have become "/" on the way.
bool TFtpDirDialog::enterRoot()
{
    if (m_ftp->SetRemoteDir(m_root, false))
        return true;
    // Browsing never makes a folder on the server unasked: declined, the browser starts at the top.
    if (ConfirmDialog(QStringLiteral("The directory \"%1\" does not exist on the FTP server.\r\nCreate it?").arg(m_root)))
        return m_ftp->SetRemoteDir(m_root, true);
    // Changed along with the server directory, because buildTree shows m_root as the root node's
    // text.
    m_root = QStringLiteral("/");
    edRoot->setText(QStringLiteral("ftp://") + m_host + u':' + QString::number(m_port) + m_root);
    return m_ftp->SetRemoteDir(m_root, false);
}

void TFtpDirDialog::OneDirUp()
{
    if (!m_ftp)
        return;
    const QString parent = FtpParentDir(m_root);
    // m_root changes only after the server has accepted the parent, so a refusal leaves the tree
    // and the address field as they were.
    if (!m_ftp->SetRemoteDir(parent, false))
        return;
    m_root = parent;
    TStatusWindow status;
    status.ShowStatus(DefaultPos, QStringLiteral("FTP connection"), QStringLiteral("Searching for directories"), false, 0);
    buildTree();
    status.hide();
    edRoot->setText(QStringLiteral("ftp://") + m_host + u':' + QString::number(m_port) + m_root);
}

// ASubDir takes the text of edSubDir, which the user may also have typed, and stays untouched on
// Cancel or failure.
bool TFtpDirDialog::Execute(const TFtpParams &FtpPar, const TCertInfos &ACertInfos, const QString &ALogName,
                            QString &ASubDir)
{
    if (!Open(FtpPar, ACertInfos, ALogName))
        return false;
    const bool ok = execModal() == mrOk;
    if (ok)
        ASubDir = edSubDir->text();
    m_ftp->Disconnect();
    m_ftp.reset();
    return ok;
}

bool ShowFtpDirDialog(const TFtpParams &FtpPar, const TCertInfos &ACertInfos, const QString &ALogName,
                      QString &ASubDir)
{
    TFtpDirDialog dialog;
    return dialog.Execute(FtpPar, ACertInfos, ALogName, ASubDir);
}

} // namespace kv

#include "moc_FtpDirDlg.cpp"
