/*
 * Edits the settings of one FTP connection in a window of three stacked pages. ShowFtpDialog loads
 * the history lists with Init; Execute then copies the settings into the widgets with Prepare,
 * runs the window and, on OK, reads them back with Values. m_par, m_password and m_backup keep
 * what the widgets can't hold. Handlers connected in the constructor keep dependent fields in step
 * while the user edits, and Prepare blocks two of them while it loads stored values. done keeps
 * the window open until the server and user name pass the check.
 */
#include "transfer/dialogs/FtpDlg.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/BuConsts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "transfer/dialogs/FtpDirDlg.h"
#include "transfer/dialogs/FtpDlgRules.h"
#include "transfer/dialogs/FtpProxyDlg.h"
#include "transfer/KnownServersFiles.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/HistoryCombo.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/PhDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimeZone>
#include <QVBoxLayout>

namespace kv {

namespace {

// Returns the pointer it was given, with its own type, so a widget can be created, named and
// assigned in one expression.
template <class T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QCheckBox *checkBox(QWidget *parent, const char *name, const char *caption)
{
    auto *box = named(new QCheckBox(parent), name);
    box->setText(QLatin1String(caption));
    return box;
}

QSpinBox *spinBox(QWidget *parent, const char *name, int min, int max)
{
    auto *box = named(new QSpinBox(parent), name);
    box->setRange(min, max);
    return box;
}

// The local zone's current whole-hour offset from UTC.
int localOffsetHours()
{
    // The division drops the part of an hour, towards zero: 19800 s (5:30 east) gives 5, and
    // -12600 s (3:30 west) gives -3.
    return QDateTime::currentDateTime().offsetFromUtc() / 3600;
}

} // namespace

// Builds the pages first, then connects the handlers, and translates last, when every caption is
// in place. The widgets hold no settings until Prepare has run.
TFtpDialog::TFtpDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      pcMain(named(new QStackedWidget(this), "pcMain")),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel"), QStringLiteral("arrow-rev-green"),
                                        QStringLiteral("clip-paste-l")}))
{
    setObjectName(QStringLiteral("TFtpDialog"));
    setHelpTopic(QStringLiteral("kv-task.html#ftp"));
    setWindowTitle(QStringLiteral("FTP connection settings"));
    // Only a default: SetKnownServersFile puts another file in its place.
    m_knownServersFile = DefaultFtpKnownServersFile();
    const int m = ScaleByFormDpi(10, this);
    // The minimum width suits buttons with a word on them; the "..." and "%" buttons set it back
    // to 0 to stay narrow.
    const auto button = [this](QWidget *parent, const char *name, const char *caption) {
        auto *b = named(new TNxButton(parent), name);
        b->setText(QLatin1String(caption));
        b->setMinimumWidth(ScaleByFormDpi(90, this));
        return b;
    };
    const auto label = [](QWidget *parent, const char *caption, QWidget *buddy) {
        auto *l = new QLabel(QLatin1String(caption), parent);
        // The label's name comes from its buddy's, with the two-letter prefix replaced: "cbServer"
        // gives "laServer", "sePort" gives "laPort". The buddy must therefore have its name before
        // the label is made.
        l->setObjectName(QStringLiteral("la") + buddy->objectName().mid(2));
        l->setBuddy(buddy);
        return l;
    };

    // General page.
    auto *tsGeneral = named(new QWidget(pcMain), "tsGeneral");
    cbServer = named(new THistoryCombo(tsGeneral), "cbServer");
    cbServer->setToolTip(QStringLiteral("Server name"));
    cbUser = named(new THistoryCombo(tsGeneral), "cbUser");
    cbUser->setToolTip(QStringLiteral("User name"));
    cbDir = named(new THistoryCombo(tsGeneral), "cbDir");
    cbDir->setToolTip(QStringLiteral("Directory on FTP server"));
    // 0 can be entered, but the valueChanged handler below turns it into 21. The upper end keeps
    // the value within the quint16 that the fingerprint lookups cast it to.
    sePort = spinBox(tsGeneral, "sePort", 0, 65535);
    edPassword = named(new QLineEdit(tsGeneral), "edPassword");
    // Shown, never typed in: it takes no focus and has the window's colour, "..." is the way in.
    edPassword->setReadOnly(true);
    edPassword->setFocusPolicy(Qt::NoFocus);
    {
        QPalette shown = edPassword->palette();
        shown.setColor(QPalette::Base, shown.color(QPalette::Window));
        edPassword->setPalette(shown);
    }
    btnPassword = button(tsGeneral, "btnPassword", "...");
    btnPassword->setMinimumWidth(0);
    btnPassword->setToolTip(QStringLiteral("Change password"));
    btnBrowse = button(tsGeneral, "btnBrowse", "...");
    btnBrowse->setMinimumWidth(0);
    btnBrowse->setToolTip(QStringLiteral("Select directory on FTP server"));
    btnPlaceholder = button(tsGeneral, "btnPlaceholder", "%");
    btnPlaceholder->setMinimumWidth(0);
    btnPlaceholder->setToolTip(QStringLiteral("Insert placeholder"));
    cbSecure = named(new QComboBox(tsGeneral), "cbSecure");
    // The position in this list is the stored SecureMode, 0 to 3, and updateEnabled takes
    // everything above 0 as TLS. Entries can't be reordered without changing the meaning of saved
    // settings.
    cbSecure->addItems({QStringLiteral("None"), QStringLiteral("If available (explicit)"), QStringLiteral("Require (explicit)"),
                        QStringLiteral("Always (implicit)")});
    btnCertPage = button(tsGeneral, "btnCertPage", "Certificate ...");
    btnAdvPage = button(tsGeneral, "btnAdvPage", "Advanced ...");
    pcOptions = named(new QTabWidget(tsGeneral), "pcOptions");
    auto *tsOptions = named(new QWidget(pcOptions), "tsOptions");
    cbPassive = checkBox(tsOptions, "cbPassive", "Passive mode");
    cbIPv6 = checkBox(tsOptions, "cbIPv6", "Use IPv6");
    cbUtf8 = checkBox(tsOptions, "cbUtf8", "Force UTF-8");
    auto *tsMore = named(new QWidget(pcOptions), "tsMore");
    cbHostCmd = checkBox(tsMore, "cbHostCmd", "Send HOST command");
    cbOpts = checkBox(tsMore, "cbOpts", "Send OPTS command for UTF-8");
    cbExts = checkBox(tsMore, "cbExts", "Force EPRT/EPSV for IPv6");
    auto *tsZone = named(new QWidget(pcOptions), "tsZone");
    cbTimeOffset = checkBox(tsZone, "cbTimeOffset", "Add offset to timestamps");
    seOffset = spinBox(tsZone, "seOffset", -12, 12);
    seOffset->setSuffix(QStringLiteral(" h"));
    for (QWidget *tab : {tsOptions, tsMore}) {
        auto *l = new QVBoxLayout(tab);
        // Picks up the check boxes in the order they were created, so moving a creation line above
        // also moves the box on its tab. A new box on these two tabs needs no layout line of its
        // own.
        for (QCheckBox *box : tab->findChildren<QCheckBox *>(Qt::FindDirectChildrenOnly))
            l->addWidget(box);
        l->addStretch(1);
    }
    {
        // This tab has its own layout because the loop above places check boxes only and would
        // leave out the spin box.
        auto *l = new QHBoxLayout(tsZone);
        l->addWidget(cbTimeOffset);
        l->addWidget(seOffset);
        l->addStretch(1);
    }
    pcOptions->addTab(tsOptions, QStringLiteral("Options"));
    pcOptions->addTab(tsMore, QStringLiteral("More options"));
    pcOptions->addTab(tsZone, QStringLiteral("Time zone"));
    {
        auto *g = new QGridLayout(tsGeneral);
        g->setContentsMargins(0, 0, 0, 0);
        g->addWidget(label(tsGeneral, "FTP server:", cbServer), 0, 0, 1, 2);
        g->addWidget(label(tsGeneral, "Port:", sePort), 0, 2, 1, 2);
        g->addWidget(cbServer, 1, 0, 1, 2);
        g->addWidget(sePort, 1, 2, 1, 2);
        g->addWidget(label(tsGeneral, "User name:", cbUser), 2, 0, 1, 2);
        g->addWidget(label(tsGeneral, "Password:", edPassword), 2, 2, 1, 2);
        g->addWidget(cbUser, 3, 0, 1, 2);
        g->addWidget(edPassword, 3, 2);
        g->addWidget(btnPassword, 3, 3);
        g->addWidget(label(tsGeneral, "Directory on FTP server:", cbDir), 4, 0, 1, 4);
        auto *dirRow = new QHBoxLayout;
        dirRow->addWidget(cbDir, 1);
        dirRow->addWidget(btnPlaceholder);
        g->addLayout(dirRow, 5, 0, 1, 3);
        g->addWidget(btnBrowse, 5, 3);
        g->addWidget(label(tsGeneral, "Use secure data connection:", cbSecure), 6, 0, 1, 4);
        g->addWidget(cbSecure, 7, 0);
        g->addWidget(btnCertPage, 7, 1);
        g->addWidget(btnAdvPage, 7, 2, 1, 2);
        g->addWidget(pcOptions, 8, 0, 1, 4);
        g->setColumnStretch(0, 1);
        g->setColumnMinimumWidth(0, ScaleByFormDpi(200, this));
        g->setColumnMinimumWidth(2, ScaleByFormDpi(120, this));
    }

    // Advanced page.
    auto *tsAdvanced = named(new QWidget(pcMain), "tsAdvanced");
    auto *gbNames = named(new QGroupBox(QStringLiteral("File names"), tsAdvanced), "gbNames");
    cbLower = checkBox(gbNames, "cbLower", "Change to lower case");
    cbUpper = checkBox(gbNames, "cbUpper", "Change to UPPER CASE");
    laCaseNote = named(new QLabel(QStringLiteral("Names changed in case cannot be restored as they were"), gbNames),
                       "laCaseNote");
    laCaseNote->setWordWrap(true);
    edInvalidChars = named(new QLineEdit(gbNames), "edInvalidChars");
    cbQuotes = checkBox(gbNames, "cbQuotes", "Allow filenames to be enclosed in quotes");
    {
        auto *g = new QGridLayout(gbNames);
        g->addWidget(cbLower, 0, 0);
        g->addWidget(cbUpper, 0, 1);
        g->addWidget(laCaseNote, 1, 0, 1, 2);
        g->addWidget(label(gbNames, "Characters to encode:", edInvalidChars), 2, 0);
        g->addWidget(edInvalidChars, 2, 1);
        g->addWidget(cbQuotes, 3, 0, 1, 2);
    }
    auto *gbConnect = named(new QGroupBox(QStringLiteral("Establishing the connection"), tsAdvanced), "gbConnect");
    seConnTimeout = spinBox(gbConnect, "seConnTimeout", 1, 600);
    seConnTimeout->setSuffix(QStringLiteral(" s"));
    seAttempts = spinBox(gbConnect, "seAttempts", 1, 10);
    {
        auto *g = new QGridLayout(gbConnect);
        g->addWidget(label(gbConnect, "Maximum waiting time:", seConnTimeout), 0, 0);
        g->addWidget(seConnTimeout, 0, 1);
        g->addWidget(label(gbConnect, "Maximum attempts:", seAttempts), 1, 0);
        g->addWidget(seAttempts, 1, 1);
    }
    auto *gbControl = named(new QGroupBox(QStringLiteral("Controlling the connection"), tsAdvanced), "gbControl");
    seRespTimeout = spinBox(gbControl, "seRespTimeout", 1, 600);
    seRespTimeout->setSuffix(QStringLiteral(" s"));
    cbKeepAlive = checkBox(gbControl, "cbKeepAlive", "Send keep-alive command during data transfer");
    {
        auto *g = new QGridLayout(gbControl);
        g->addWidget(label(gbControl, "Maximum waiting time for a server response:", seRespTimeout), 0, 0);
        g->addWidget(seRespTimeout, 0, 1);
        g->addWidget(cbKeepAlive, 1, 0, 1, 2);
    }
    auto *gbProxy = named(new QGroupBox(QStringLiteral("Proxy"), tsAdvanced), "gbProxy");
    cbProxy = checkBox(gbProxy, "cbProxy", "Use Proxy-Server");
    edProxy = named(new QLineEdit(gbProxy), "edProxy");
    edProxy->setReadOnly(true);
    btnProxy = button(gbProxy, "btnProxy", "Proxy settings");
    {
        auto *g = new QGridLayout(gbProxy);
        g->addWidget(cbProxy, 0, 0, 1, 2);
        g->addWidget(edProxy, 1, 0);
        g->addWidget(btnProxy, 1, 1);
    }
    btnBackAdv = button(tsAdvanced, "btnBackAdv", "Back");
    {
        auto *l = new QVBoxLayout(tsAdvanced);
        l->setContentsMargins(0, 0, 0, 0);
        for (QWidget *w : {static_cast<QWidget *>(gbNames), static_cast<QWidget *>(gbConnect),
                           static_cast<QWidget *>(gbControl), static_cast<QWidget *>(gbProxy)})
            l->addWidget(w);
        l->addStretch(1);
        l->addWidget(btnBackAdv, 0, Qt::AlignLeft);
    }

    // Certificate page.
    auto *tsCert = named(new QWidget(pcMain), "tsCert");
    cbVerify = checkBox(tsCert, "cbVerify", "Verify server certificate");
    rbInteractive = named(new QRadioButton(QStringLiteral("Interactively by user"), tsCert), "rbInteractive");
    rbFingerprint = named(new QRadioButton(QStringLiteral("Automatic comparison of fingerprints"), tsCert), "rbFingerprint");
    edFingerprint = named(new QLineEdit(tsCert), "edFingerprint");
    btnPasteFp = named(new TNxButton(tsCert), "btnPasteFp");
    btnPasteFp->setToolTip(QStringLiteral("Paste from clipboard"));
    btnPasteFp->SetImages(imlGlyphs);
    btnPasteFp->SetImageIndex(3);
    btnPasteFp->setFixedSize(ScaleByFormDpi(30, this), ScaleByFormDpi(28, this));
    edKnownFp = named(new QLineEdit(tsCert), "edKnownFp");
    edKnownFp->setReadOnly(true);
    btnForgetFp = button(tsCert, "btnForgetFp", "Clear");
    btnForgetFp->setToolTip(QStringLiteral("Clear the recorded fingerprint: the next connection records the server's certificate"));
    btnBackCert = button(tsCert, "btnBackCert", "Back");
    {
        auto *g = new QGridLayout(tsCert);
        g->setContentsMargins(0, 0, 0, 0);
        g->addWidget(cbVerify, 0, 0, 1, 2);
        g->addWidget(rbInteractive, 1, 0, 1, 2);
        g->addWidget(rbFingerprint, 2, 0, 1, 2);
        g->addWidget(label(tsCert, "MD5 fingerprint:", edFingerprint), 3, 0, 1, 2);
        g->addWidget(edFingerprint, 4, 0);
        g->addWidget(btnPasteFp, 4, 1);
        g->addWidget(label(tsCert, "Recorded fingerprint of an unverified certificate (SHA-256):", edKnownFp), 5, 0, 1, 2);
        g->addWidget(edKnownFp, 6, 0);
        g->addWidget(btnForgetFp, 6, 1);
        g->setRowStretch(7, 1);
        g->addWidget(btnBackCert, 8, 0, Qt::AlignLeft);
    }
    // The order of these calls sets the page indexes, which must agree with PageGeneral,
    // PageAdvanced and PageCertificate and with the 0 to 2 range in Prepare.
    pcMain->addWidget(tsGeneral);
    pcMain->addWidget(tsAdvanced);
    pcMain->addWidget(tsCert);

    cbWriteLog = checkBox(this, "cbWriteLog", "Write communication log to file");
    OKBtn = named(new TNxButton(this), "OKBtn");
    CancelBtn = named(new TNxButton(this), "CancelBtn");
    SetupImageButton(OKBtn, QStringLiteral("OK"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    OKBtn->setDefault(true);
    CancelBtn->SetCancel(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    // The window follows the size its contents ask for and can't be resized by hand, so it adapts
    // when widgets are shown or hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(pcMain);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(cbWriteLog);
    bottom->addStretch(1);
    bottom->addWidget(OKBtn);
    bottom->addWidget(CancelBtn);
    layout->addLayout(bottom);

    // Setting 21 raises the signal a second time, now with a value other than 0, so it ends there.
    connect(sePort, &QSpinBox::valueChanged, this, [this](int value) {
        if (value == 0)
            sePort->setValue(21);
    });
    connect(cbSecure, &QComboBox::currentIndexChanged, this, [this](int mode) {
        // m_secureMode still holds the mode before the change, which the signal doesn't supply. It
        // may be overwritten only after the port has been worked out from both modes.
        sePort->setValue(PortForSecureMode(m_secureMode, mode, sePort->value()));
        m_secureMode = mode;
        updateEnabled();
    });
    connect(cbTimeOffset, &QCheckBox::toggled, this, [this] {
        // Each toggle by the user puts the local zone's offset in the field, replacing hours
        // entered before; they can be changed again afterwards.
        seOffset->setValue(localOffsetHours());
        updateEnabled();
    });
    // The two case boxes exclude each other, yet both may be off, which radio buttons wouldn't
    // allow. Ticking one while the other is on unticks the other; that box's handler then runs
    // with false and only refreshes the note, so the two don't call each other in a circle.
    connect(cbLower, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            cbUpper->setChecked(false);
        updateCaseNote();
    });
    connect(cbUpper, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            cbLower->setChecked(false);
        updateCaseNote();
    });
    // Uses clicked, not toggled, so the setChecked calls in Prepare and EditProxy don't open the
    // proxy window. Only a tick by the user does.
    connect(cbProxy, &QCheckBox::clicked, this, [this] {
        if (isVisible() && cbProxy->isChecked())
            EditProxy();
        updateEnabled();
    });
    connect(btnProxy, &QAbstractButton::clicked, this, &TFtpDialog::EditProxy);
    connect(cbVerify, &QCheckBox::toggled, this, &TFtpDialog::updateEnabled);
    connect(rbFingerprint, &QRadioButton::toggled, this, &TFtpDialog::updateEnabled);
    connect(btnPasteFp, &QAbstractButton::clicked, this, [this] {
        edFingerprint->clear();
        // Copied text often brings blanks or a line end along, which would otherwise become part
        // of the fingerprint.
        edFingerprint->setText(QApplication::clipboard()->text().trimmed());
    });
    connect(btnForgetFp, &QAbstractButton::clicked, this, &TFtpDialog::ForgetKnownFingerprint);
    // Server and port may have been edited on the general page since the last look-up, so the
    // recorded fingerprint is read again whenever the certificate page comes up.
    connect(pcMain, &QStackedWidget::currentChanged, this, [this](int page) {
        if (page == PageCertificate)
            ShowKnownFingerprint();
    });
    connect(btnCertPage, &QAbstractButton::clicked, this, [this] { pcMain->setCurrentIndex(PageCertificate); });
    connect(btnAdvPage, &QAbstractButton::clicked, this, [this] { pcMain->setCurrentIndex(PageAdvanced); });
    connect(btnBackAdv, &QAbstractButton::clicked, this, [this] { pcMain->setCurrentIndex(PageGeneral); });
    connect(btnBackCert, &QAbstractButton::clicked, this, [this] { pcMain->setCurrentIndex(PageGeneral); });
    connect(btnBrowse, &QAbstractButton::clicked, this, &TFtpDialog::BrowseFolders);
    connect(btnPlaceholder, &QAbstractButton::clicked, this, [this] {
        const QString ph = ShowPlaceHolderDialog(btnPlaceholder->mapToGlobal(btnPlaceholder->rect().bottomRight()),
                                                 ptTime, QString());
        // The placeholder is added at the end of the text, wherever the cursor stands. An empty
        // answer changes nothing.
        if (!ph.isEmpty())
            cbDir->setEditText(cbDir->currentText() + ph);
    });
    connect(btnPassword, &QAbstractButton::clicked, this, [this] {
        EntryRequest request;
        request.Dialog = EntryDialog::NewPassword;
        request.Pos = btnPassword->mapToGlobal(QPoint(0, 0));
        request.Title = windowTitle();
        request.Confirm = true;
        const EntryAnswer answer = dialogService().inputEntry(request);
        // Leaving the entry window without OK keeps the old password. A new one is held in
        // m_password only, and reaches the caller through Values.
        if (answer.Result != mrOk)
            return;
        m_password = StringToAnsi(answer.Password);
        showPassword();
    });
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("ftp"));
}

// The first name that isn't empty wins, and later calls do nothing. An empty argument falls back
// to IniName. The name is kept even when the file doesn't exist yet; in that case the history
// lists are not loaded.
void TFtpDialog::Init(const QString &AIniName)
{
    if (!m_iniName.isEmpty())
        return;
    const QString name = AIniName.isEmpty() ? IniName : AIniName;
    if (name.isEmpty())
        return;
    m_iniName = name;
    if (!QFileInfo::exists(name))
        return;
    cbServer->LoadFromIni(name, QStringLiteral("FtpServer"));
    cbUser->LoadFromIni(name, QStringLiteral("Usernames"));
    cbDir->LoadFromIni(name, QStringLiteral("FtpDirs"));
}

void TFtpDialog::showPassword()
{
    // Never the password itself: one dot per character.
    edPassword->setText(QString(AnsiToString(m_password).size(), QChar(0x25CF)));
}

void TFtpDialog::SetKnownServersFile(const QString &File)
{
    m_knownServersFile = File;
    ShowKnownFingerprint();
}

// Looks up the server and port as they stand in the fields, not as they were passed to Prepare.
// The host is trimmed just as in Values, so the look-up uses the name that would be stored.
// "Clear" is available only when there is an entry to remove.
void TFtpDialog::ShowKnownFingerprint()
{
    const QString known = net::knownFingerprint(m_knownServersFile, cbServer->currentText().trimmed(), quint16(sePort->value()));
    edKnownFp->setText(known);
    // Puts the start of the long text in view; setText leaves the cursor at the end.
    edKnownFp->setCursorPosition(0);
    btnForgetFp->setEnabled(!known.isEmpty());
}

void TFtpDialog::ForgetKnownFingerprint()
{
    if (!net::forgetFingerprint(m_knownServersFile, cbServer->currentText().trimmed(), quint16(sePort->value())))
        ErrorDialog(SafeFormat(QStringLiteral("Could not write \"%s\""), {m_knownServersFile}));
    // Read again after a failure too, so the field shows what the file really holds and not what
    // was asked for.
    ShowKnownFingerprint();
}

// The note is tied to m_backup, so Prepare has to set that before it calls this.
void TFtpDialog::updateCaseNote()
{
    laCaseNote->setVisible(m_backup && (cbLower->isChecked() || cbUpper->isChecked()));
}

// Works from the present state of the widgets alone, so it can be called at any time and as often
// as needed. The fingerprint field and its paste button need two conditions: verification on, and
// comparison of fingerprints chosen.
void TFtpDialog::updateEnabled()
{
    btnCertPage->setEnabled(cbSecure->currentIndex() > 0);
    seOffset->setEnabled(cbTimeOffset->isChecked());
    edProxy->setEnabled(cbProxy->isChecked());
    btnProxy->setEnabled(cbProxy->isChecked());
    rbInteractive->setEnabled(cbVerify->isChecked());
    rbFingerprint->setEnabled(cbVerify->isChecked());
    const bool fingerprints = cbVerify->isChecked() && rbFingerprint->isChecked();
    edFingerprint->setEnabled(fingerprints);
    btnPasteFp->setEnabled(fingerprints);
}

// Fills every page from AFtpPar. The order matters in places: m_backup comes before the case note,
// the secure mode before the port, and the refresh calls at the end, when all the fields they read
// are set.
void TFtpDialog::Prepare(const TFtpParams &AFtpPar, bool Backup, int APage)
{
    // The whole set is kept, because Values starts from this copy and so hands back unchanged
    // whatever has no widget here.
    m_par = AFtpPar;
    m_backup = Backup;
    m_password = AFtpPar.Password;
    pcMain->setCurrentIndex(qBound(0, APage, 2));
    // Back works only when the window starts on the general page. Started with APage 1, say, it
    // shows the advanced page with both Back buttons disabled, so the user stays on the page that
    // was asked for.
    btnBackAdv->setEnabled(APage == PageGeneral);
    btnBackCert->setEnabled(APage == PageGeneral);
    pcOptions->setCurrentIndex(0);
    cbLower->setVisible(Backup);
    btnPlaceholder->setVisible(Backup);
    cbUpper->setVisible(Backup);
    cbServer->setEditText(AFtpPar.Host);
    cbUser->setEditText(AFtpPar.Username);
    cbDir->setEditText(AFtpPar.Directory);
    // With no server in the settings, the first history entry is offered. An empty history leaves
    // the field empty. The user name is handled in the same way.
    if (AFtpPar.Host.isEmpty() && cbServer->count() > 0)
        cbServer->setCurrentIndex(0);
    if (AFtpPar.Username.isEmpty() && cbUser->count() > 0)
        cbUser->setCurrentIndex(0);
    {
        // Unblocked, the handler would take this for a change by the user and work out a new port.
        // m_secureMode is set by hand instead, so that the next real change starts from the right
        // mode.
        const QSignalBlocker block(cbSecure);
        m_secureMode = qBound(0, AFtpPar.SecureMode, 3);
        cbSecure->setCurrentIndex(m_secureMode);
    }
    sePort->setValue(AFtpPar.Port);
    showPassword();
    cbPassive->setChecked(AFtpPar.Passive);
    cbIPv6->setChecked(AFtpPar.UseIPv6);
    cbUtf8->setChecked(AFtpPar.ForceUtf8);
    cbHostCmd->setChecked(AFtpPar.UseHost);
    cbOpts->setChecked(AFtpPar.UseOpts);
    cbExts->setChecked(AFtpPar.UseExts);
    const TFtpDialogValues v = FtpDialogValuesOf(AFtpPar);
    {
        // The handler would put in the local zone's offset; the stored hours follow below, and
        // updateEnabled runs at the end.
        const QSignalBlocker block(cbTimeOffset);
        cbTimeOffset->setChecked(AFtpPar.UseTimeOffset);
    }
    seOffset->setValue(v.OffsetHours);
    // Outside a backup both boxes are hidden and stay unticked whatever CaseMode says, so a hidden
    // choice can't take effect through Values.
    cbLower->setChecked(Backup && AFtpPar.CaseMode == tcLower);
    cbUpper->setChecked(Backup && AFtpPar.CaseMode == tcUpper);
    updateCaseNote();
    edInvalidChars->setText(AFtpPar.InvalidChars);
    cbQuotes->setChecked(AFtpPar.Quotes);
    seConnTimeout->setValue(v.ConnTimeoutSec);
    seAttempts->setValue(AFtpPar.ConnAttempts);
    seRespTimeout->setValue(v.ResponseTimeoutSec);
    cbKeepAlive->setChecked(v.KeepAlive);
    cbProxy->setChecked(AFtpPar.Proxy.Mode != fpcmNone);
    edProxy->setText(ProxyServerText(AFtpPar.Proxy));
    cbVerify->setChecked(v.VerifyCert);
    (v.CertMethod == 1 ? rbFingerprint : rbInteractive)->setChecked(true);
    edFingerprint->setText(AFtpPar.Fingerprint);
    cbWriteLog->setChecked(AFtpPar.WriteLog);
    // The page change above came before server and port were filled in, so the look-up has to be
    // made here as well.
    ShowKnownFingerprint();
    // Needed even after all the setChecked calls: a box that already has the wanted state sends no
    // signal, and the one for the secure mode was blocked.
    updateEnabled();
    adjustSize();
}

// Starts from the settings given to Prepare and overwrites what the window can edit. It changes
// nothing in the dialog, so BrowseFolders can use it in the middle of editing. Proxy details come
// along in m_par, where EditProxy puts them.
TFtpParams TFtpDialog::Values() const
{
    TFtpParams p = m_par;
    p.Host = cbServer->currentText().trimmed();
    p.Username = cbUser->currentText().trimmed();
    p.Directory = cbDir->currentText().trimmed();
    p.Password = m_password;
    p.Port = sePort->value();
    p.SecureMode = cbSecure->currentIndex();
    p.Passive = cbPassive->isChecked();
    p.UseIPv6 = cbIPv6->isChecked();
    p.ForceUtf8 = cbUtf8->isChecked();
    p.UseHost = cbHostCmd->isChecked();
    p.UseOpts = cbOpts->isChecked();
    p.UseExts = cbExts->isChecked();
    p.UseTimeOffset = cbTimeOffset->isChecked();
    // Not trimmed, unlike the names above, because a blank may itself be one of the characters.
    p.InvalidChars = edInvalidChars->text();
    p.Quotes = cbQuotes->isChecked();
    p.ConnAttempts = seAttempts->value();
    p.Fingerprint = edFingerprint->text().trimmed();
    p.WriteLog = cbWriteLog->isChecked();
    p.CaseMode = cbLower->isChecked() ? tcLower : cbUpper->isChecked() ? tcUpper : tcNone;
    TFtpDialogValues v;
    v.ConnTimeoutSec = seConnTimeout->value();
    v.ResponseTimeoutSec = seRespTimeout->value();
    v.OffsetHours = seOffset->value();
    v.KeepAlive = cbKeepAlive->isChecked();
    v.VerifyCert = cbVerify->isChecked();
    v.CertMethod = rbFingerprint->isChecked() ? 1 : 0;
    // The values that differ in form from the stored settings are gathered in v and merged here,
    // together with the state of the proxy box, which the copied Proxy doesn't reflect by itself.
    StoreFtpDialogValues(v, m_backup, cbProxy->isChecked(), p);
    return p;
}

// The proxy window works on a copy, so leaving it without OK keeps the old settings. The box then
// follows the stored mode: ticking it with mode fpcmNone and cancelling unticks it again.
void TFtpDialog::EditProxy()
{
    TFtpProxyParams proxy = m_par.Proxy;
    if (ShowFtpProxyDialog(proxy, false))
        m_par.Proxy = proxy;
    cbProxy->setChecked(m_par.Proxy.Mode != fpcmNone);
    edProxy->setText(ProxyServerText(m_par.Proxy));
    updateEnabled();
}

// Browses with the values now in the window, saved or not, so a changed server or password is used
// at once. The directory field is replaced only when a folder was chosen with OK.
void TFtpDialog::BrowseFolders()
{
    if (cbServer->currentText().trimmed().isEmpty() || cbUser->currentText().trimmed().isEmpty()) {
        ErrorDialog(QStringLiteral("Please specify FTP server and username"));
        return;
    }
    const QString logName = cbWriteLog->isChecked() ? GetLogDir() + QStringLiteral("KvFtp.log") : QString();
    QString dir;
    if (ShowFtpDirDialog(Values(), SuiteCertInfos(), logName, dir))
        cbDir->setEditText(dir);
}

// Checks the entries on OK only; Cancel goes straight through. Returning without calling
// TModalDialog::done keeps the window open with everything entered so far.
void TFtpDialog::done(int r)
{
    if (ModalResultOf(r) == mrOk) {
        int field = 0;
        const QString problem = CheckFtpDialog(cbServer->currentText(), cbUser->currentText(), field);
        if (!problem.isEmpty()) {
            // The fields at fault are on the general page, which must be in front before one of
            // them can take the focus. The check reports in field which one it is: 0 for the
            // server, otherwise the user name.
            pcMain->setCurrentIndex(PageGeneral);
            ErrorDialog(problem);
            (field == 0 ? cbServer : cbUser)->setFocus();
            return;
        }
    }
    TModalDialog::done(r);
}

// AFtpPar is written only after OK. The history lists are extended at that point too, so cancelled
// entries don't get into them.
bool TFtpDialog::Execute(TFtpParams &AFtpPar, bool Backup, int APage)
{
    Prepare(AFtpPar, Backup, APage);
    if (execModal() != mrOk)
        return false;
    AFtpPar = Values();
    cbServer->AddItem(AFtpPar.Host);
    cbUser->AddItem(AFtpPar.Username);
    // An empty directory is allowed, but isn't worth a history entry.
    if (!AFtpPar.Directory.isEmpty())
        cbDir->AddItem(AFtpPar.Directory);
    return true;
}

bool ShowFtpDialog(TFtpParams &AFtpPar, bool Backup, int APage)
{
    TFtpDialog dialog;
    // Must come before Execute, because Prepare takes its suggestions for an empty server or user
    // name from the loaded histories.
    dialog.Init(IniName);
    return dialog.Execute(AFtpPar, Backup, APage);
}

} // namespace kv

#include "moc_FtpDlg.cpp"
