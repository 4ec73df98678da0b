/*
 * Edits the mail settings of a task and reports the outcome of a test mail. For the main dialog
 * the order is LoadHistories, Prepare, the modal loop, then Values and SendMode, with the caller's
 * records written only after OK. CheckSettings guards both OK and the test button. Passwords, the
 * encryption key, the zip mode and the last secure mode live in members, because the widgets show
 * them only in part or have already changed when the old value is needed. The shared address list
 * also lives in a member and is written to the ini file by the destructor, so it is saved however
 * the dialog ends.
 */
#include "transfer/dialogs/MailDlg.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/BuConsts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/system/InitProg.h"
#include "foundation/text/ExtSysUtils.h"
#include "transfer/KnownServersFiles.h"
#include "transfer/MailService.h"
#include "transfer/Mailer.h"
#include "transfer/dialogs/MailDlgRules.h"
#include "ui/StatusWindow.h"
#include "ui/dialogs/PhDlg.h"
#include "ui/viewer/ShowMemo.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/HistoryCombo.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"
#include "ui/dialogs/DialogParts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

namespace kv {

namespace {

// Entries are numbered from zero without gaps: Address0, Address1 and so on. The reader stops at
// the first missing number, so the writer must keep the numbering dense.
const QString AddressSection = QStringLiteral("MailTo");
const QString AddressKey = QStringLiteral("Address");

// Returns the pointer it was given, so a widget can be created, named and stored in one
// expression, also in a member initializer list.
template <class T>
T *mailNamed(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Unticked leaves the switch and shares the final return with any value outside the enumeration,
// so the result is never null.
const char *markHint(TRecipientMark mark)
{
    switch (mark) {
    case TRecipientMark::Ticked: return "This recipient will receive a mail in any case";
    case TRecipientMark::HalfTicked: return "This recipient will receive a mail only if errors occured";
    case TRecipientMark::Unticked: break;
    }
    return "No mails are sent to this recipient";
}

void setRecipientItem(QListWidgetItem *item, const TRecipientEntry &entry)
{
    item->setText(entry.Address);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsUserTristate);
    // The mark is cast by number, so the values of TRecipientMark must stay equal to those of
    // Qt::CheckState. Values and the itemChanged handler cast the other way.
    item->setCheckState(Qt::CheckState(int(entry.Mark)));
    item->setToolTip(QLatin1String(markHint(entry.Mark)));
}

// One line of text through the dialog service; false when cancelled.
bool inputText(const QString &title, const QString &prompt, QString &text)
{
    EntryRequest request;
    request.Dialog = EntryDialog::SimpleText;
    request.Title = title;
    request.Desc = prompt;
    request.Text = text;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return false;
    // Blanks alone become an empty string and still count as OK, so callers test for empty text
    // themselves. On cancel the caller's string stays as it was.
    text = answer.Text.trimmed();
    return true;
}

// The password comes back exactly as entered, with no trimming, and is left alone on cancel. An
// empty one can still return true, so a caller that needs a value has to check for it.
bool inputNewPassword(const QString &title, bool confirm, int minLen, QString &password)
{
    EntryRequest request;
    request.Dialog = EntryDialog::NewPassword;
    request.Title = title;
    request.Confirm = confirm;
    request.MinLen = minLen;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return false;
    password = answer.Password;
    return true;
}

QStringList readAddresses(const QString &iniName)
{
    QStringList list;
    TMemIniFile ini(iniName);
    // The loop has no upper limit and ends at the first empty or missing key. With Address0,
    // Address1 and Address3 present, only the first two are read.
    for (int i = 0;; ++i) {
        const QString value = ini.ReadString(AddressSection, AddressKey + QString::number(i), QString());
        if (value.isEmpty())
            break;
        list.append(value);
    }
    return list;
}

} // namespace

// ---- TMailDialog ------------------------------------------------------------------------------

TMailDialog::TMailDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TMailDialog"));
    setWindowTitle(QStringLiteral("E-Mail configuration"));
    // Read once here and applied later as the minimum length of a new encryption key, not of the
    // mail account's password.
    MinPwdLength = ProgramEnvironment()->ProgramSettings.OtherSettings.MinPwdLength;
    const int m = ScaleByFormDpi(10, this);
    const auto button = [this](const char *name, const char *caption, const char *hint = nullptr) {
        auto *b = mailNamed(new TNxButton(this), name);
        b->setText(QLatin1String(caption));
        if (hint)
            b->setToolTip(QLatin1String(hint));
        b->setMinimumWidth(ScaleByFormDpi(80, this));
        return b;
    };
    const auto label = [this](const char *caption, QWidget *buddy) {
        auto *l = new QLabel(QLatin1String(caption), this);
        l->setObjectName(QStringLiteral("la") + buddy->objectName().mid(2));
        l->setBuddy(buddy);
        return l;
    };
    // Fills the button array in the order of the captions, and that index is what Prepare and
    // Values later translate into a mode. The array needs room for as many buttons as there are
    // captions, three in each call below. With the group box as parent, the buttons exclude each
    // other only within their own group.
    const auto radioGroup = [this](QGroupBox *group, QRadioButton **buttons, const char *name,
                                   std::initializer_list<const char *> captions) {
        auto *l = new QVBoxLayout(group);
        int i = 0;
        for (const char *caption : captions) {
            buttons[i] = new QRadioButton(QLatin1String(caption), group);
            buttons[i]->setObjectName(QLatin1String(name) + QString::number(i));
            l->addWidget(buttons[i]);
            ++i;
        }
    };

    laTask = mailNamed(new QLabel(this), "laTask");
    QFont bold = laTask->font();
    bold.setBold(true);
    laTask->setFont(bold);
    lbRecipients = mailNamed(new QListWidget(this), "lbRecipients");
    lbRecipients->setMinimumHeight(ScaleByFormDpi(90, this));
    btnAddRecipient = button("btnAddRecipient", "Add ...", "Add recipient");
    btnEditRecipient = button("btnEditRecipient", "Edit ...", "Edit recipient");
    btnRemoveRecipient = button("btnRemoveRecipient", "Remove", "Remove recipient");
    auto *laNote = mailNamed(new QLabel(QStringLiteral("Only recipients with checkmarks will receive a mail in any case"), this),
                         "laNote");
    // Sender and reply-to share one address history: it changes on OK or through "Edit list ...".
    cbSender = mailNamed(new THistoryCombo(this), "cbSender");
    cbSender->setToolTip(QStringLiteral("Sender"));
    cbReplyTo = mailNamed(new THistoryCombo(this), "cbReplyTo");
    cbReplyTo->setToolTip(QStringLiteral("Reply-to address"));
    for (THistoryCombo *combo : {cbSender, cbReplyTo}) {
        combo->SetAutoUpdate(false);
        combo->SetMaxItems(100);
        // Editing the list in either combo replaces the shared list and hands it to the other
        // combo, so the two never show different histories. The change goes into m_addresses at
        // once and is therefore saved even if the dialog is cancelled afterwards.
        connect(combo, &THistoryCombo::ListEdited, this, [this, combo] {
            m_addresses = combo->HistoryList().Strings();
            (combo == cbSender ? cbReplyTo : cbSender)->AssignList(m_addresses);
        });
    }
    cbServer = mailNamed(new THistoryCombo(this), "cbServer");
    cbServer->setToolTip(QStringLiteral("Server name"));
    cbUser = mailNamed(new THistoryCombo(this), "cbUser");
    cbUser->setToolTip(QStringLiteral("User name (empty, without a password, for a server without login)"));
    sePort = mailNamed(new QSpinBox(this), "sePort");
    sePort->setRange(0, 65535);
    edPassword = mailNamed(new QLineEdit(this), "edPassword");
    // Read-only because it shows only placeholder dots. The password itself changes through the
    // button beside it.
    edPassword->setReadOnly(true);
    btnPassword = button("btnPassword", "...", "Change password");
    // Undoes the minimum width that the helper gives its buttons, since this caption is only three
    // dots.
    btnPassword->setMinimumWidth(0);
    cbSecure = mailNamed(new QComboBox(this), "cbSecure");
    // The index is the stored value: Values casts it to TSecTransfer and Prepare selects by
    // number, so the order must match that enumeration. Filling the box before its signal is
    // connected keeps the port handler from running here.
    cbSecure->addItems({QStringLiteral("None"), QStringLiteral("If available (explicit)"), QStringLiteral("Require (explicit)"),
                        QStringLiteral("Always (implicit)")});
    cbUnverified = mailNamed(new QCheckBox(QStringLiteral("Accept an unverified server certificate (self-signed)"), this),
                             "cbUnverified");
    cbUnverified->setToolTip(QStringLiteral("Program setting for every task: mail servers whose certificate does not "
                                            "verify are accepted"));
    gbAttachLog = mailNamed(new QGroupBox(QStringLiteral("Attach log file"), this), "gbAttachLog");
    radioGroup(gbAttachLog, rbAttach, "rbAttach", {"Always", "Only on errors", "Never"});
    gbZip = mailNamed(new QGroupBox(QStringLiteral("Pack as zip file"), this), "gbZip");
    radioGroup(gbZip, rbZip, "rbZip", {"No", "Plain text", "Encrypted"});
    lbAttachments = mailNamed(new QListWidget(this), "lbAttachments");
    lbAttachments->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lbAttachments->setMinimumHeight(ScaleByFormDpi(60, this));
    btnAddAttachment = button("btnAddAttachment", "Add ...", "Add attachments");
    btnEditAttachment = button("btnEditAttachment", "Edit ...", "Edit attachment");
    btnRemoveAttachment = button("btnRemoveAttachment", "Remove", "Remove selected attachments");
    cbSubject = mailNamed(new THistoryCombo(this), "cbSubject");
    cbSubject->setToolTip(QStringLiteral("Subject"));
    btnPhSubject = button("btnPhSubject", "%", "Insert placeholder");
    gbSendMode = mailNamed(new QGroupBox(QStringLiteral("Send mail after action"), this), "gbSendMode");
    radioGroup(gbSendMode, rbSend, "rbSend", {"Never", "Only on errors", "As specified in list of recipients"});
    btnTest = button("btnTest", "Test");
    OKBtn = mailNamed(new TNxButton(this), "OKBtn");
    CancelBtn = mailNamed(new TNxButton(this), "CancelBtn");
    SetupImageButton(OKBtn, QStringLiteral("OK"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    OKBtn->setDefault(true);
    CancelBtn->SetCancel(true);
    for (THistoryCombo *combo : {cbServer, cbUser, cbSubject})
        combo->SetMaxItems(15);

    auto *g = new QGridLayout(this);
    g->setContentsMargins(m, m, m, m);
    g->setSizeConstraint(QLayout::SetFixedSize);
    g->addWidget(laTask, 0, 0, 1, 4);
    g->addWidget(label("Recipients:", lbRecipients), 1, 0, 1, 2);
    g->addWidget(lbRecipients, 2, 0, 3, 2);
    g->addWidget(btnAddRecipient, 2, 2);
    g->addWidget(btnEditRecipient, 3, 2);
    g->addWidget(btnRemoveRecipient, 4, 2);
    g->addWidget(laNote, 5, 0, 1, 4);
    g->addWidget(label("Sender:", cbSender), 6, 0);
    g->addWidget(label("Reply-to address:", cbReplyTo), 6, 1, 1, 3);
    g->addWidget(cbSender, 7, 0);
    g->addWidget(cbReplyTo, 7, 1, 1, 3);
    g->addWidget(label("SMTP server:", cbServer), 8, 0);
    g->addWidget(label("Port:", sePort), 8, 1, 1, 3);
    g->addWidget(cbServer, 9, 0);
    g->addWidget(sePort, 9, 1, 1, 3);
    g->addWidget(label("User name:", cbUser), 10, 0);
    g->addWidget(label("Password:", edPassword), 10, 1, 1, 3);
    g->addWidget(cbUser, 11, 0);
    g->addWidget(edPassword, 11, 1, 1, 2);
    g->addWidget(btnPassword, 11, 3);
    g->addWidget(label("Use secure data connection", cbSecure), 12, 0, 1, 4);
    g->addWidget(cbSecure, 13, 0);
    g->addWidget(cbUnverified, 13, 1, 1, 3);
    auto *groups = new QHBoxLayout;
    groups->addWidget(gbAttachLog);
    groups->addWidget(gbZip);
    groups->addWidget(gbSendMode);
    g->addLayout(groups, 14, 0, 1, 4);
    g->addWidget(label("Other attachments:", lbAttachments), 15, 0, 1, 4);
    g->addWidget(lbAttachments, 16, 0, 3, 2);
    g->addWidget(btnAddAttachment, 16, 2);
    g->addWidget(btnEditAttachment, 17, 2);
    g->addWidget(btnRemoveAttachment, 18, 2);
    g->addWidget(label("Subject:", cbSubject), 19, 0, 1, 4);
    g->addWidget(cbSubject, 20, 0, 1, 3);
    g->addWidget(btnPhSubject, 20, 3);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnTest);
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    g->addLayout(buttons, 21, 0, 1, 4);
    g->setColumnMinimumWidth(0, ScaleByFormDpi(260, this));
    g->setColumnMinimumWidth(1, ScaleByFormDpi(160, this));

    connect(btnAddRecipient, &QAbstractButton::clicked, this, &TMailDialog::AddRecipient);
    connect(btnEditRecipient, &QAbstractButton::clicked, this, &TMailDialog::EditRecipient);
    connect(lbRecipients, &QListWidget::itemDoubleClicked, this, &TMailDialog::EditRecipient);
    connect(btnRemoveRecipient, &QAbstractButton::clicked, this, &TMailDialog::RemoveRecipient);
    // Keeps the hint in step when the user clicks a check mark. Setting the tool tip changes the
    // item and fires the signal again, but the second pass sets the same text, which Qt ignores,
    // so the chain ends there.
    connect(lbRecipients, &QListWidget::itemChanged, this, [](QListWidgetItem *item) {
        item->setToolTip(QLatin1String(markHint(TRecipientMark(int(item->checkState())))));
    });
    connect(btnEditAttachment, &QAbstractButton::clicked, this, &TMailDialog::EditAttachment);
    connect(btnRemoveAttachment, &QAbstractButton::clicked, this, &TMailDialog::RemoveAttachments);
    connect(btnAddAttachment, &QAbstractButton::clicked, this, [this] {
        if (lbAttachments->count() >= MaxMailAttachments) {
            ErrorDialog(SafeFormat(QStringLiteral("The maximum number of attachments is %u!"), {unsigned(MaxMailAttachments)}));
            return;
        }
        const QListWidgetItem *current = lbAttachments->currentItem();
        // The file picker opens in the folder of the current attachment, or with an empty start
        // path when there is none.
        const QString start = current ? QFileInfo(current->text()).path() : QString();
        for (const QString &file : QFileDialog::getOpenFileNames(this, QStringLiteral("Select files to be attached"), start,
                                                                 QStringLiteral("All files (*)")))
            lbAttachments->addItem(file);
    });
    // The port rule needs both the mode being left and the one chosen, so m_secureMode may be
    // updated only after the call. The combo has already moved on and no longer knows its old
    // index.
    connect(cbSecure, &QComboBox::currentIndexChanged, this, [this](int mode) {
        sePort->setValue(MailPortForSecureMode(m_secureMode, mode, sePort->value()));
        m_secureMode = mode;
        cbUnverified->setEnabled(mode != stNone);
    });
    for (int i = 0; i < 3; ++i) {
        // One change fires twice, for the button switched off and the one switched on. Both passes
        // read the state of the last button, so the final one leaves the zip group enabled unless
        // the log is never attached.
        connect(rbAttach[i], &QRadioButton::toggled, this, [this] { gbZip->setEnabled(!rbAttach[2]->isChecked()); });
        // Uses clicked and not toggled, because setZipMode checks buttons itself and toggled would
        // ask for a key again. A click on Encrypted when it is already chosen also arrives here,
        // which lets the user enter another key.
        connect(rbZip[i], &QRadioButton::clicked, this, [this, i] { setZipMode(i, true); });
    }
    // The minimum length is 0 here, and any answer given with OK replaces the stored password,
    // even an empty one.
    connect(btnPassword, &QAbstractButton::clicked, this, [this] {
        QString password;
        if (inputNewPassword(windowTitle(), true, 0, password)) {
            m_password = password;
            showPassword();
        }
    });
    connect(btnTest, &QAbstractButton::clicked, this, &TMailDialog::SendTest);
    connect(btnPhSubject, &QAbstractButton::clicked, this, [this] {
        const QString ph = ShowPlaceHolderDialog(btnPhSubject->mapToGlobal(btnPhSubject->rect().bottomRight()),
                                                 ptMail, QString());
        // Goes in at the cursor and replaces selected text, as typing would.
        if (!ph.isEmpty() && cbSubject->lineEdit())
            cbSubject->lineEdit()->insert(ph);
        // Back to the subject: the next key typed belongs there, not to the button.
        cbSubject->setFocus();
    });
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("mail"));
}

// Saves the address list when the dialog goes away, after OK and after Cancel alike. Without an
// ini name from LoadHistories there is nowhere to write, and nothing happens.
TMailDialog::~TMailDialog()
{
    if (m_iniName.isEmpty())
        return;
    TMemIniFile ini(m_iniName);
    // The old entries must go first. If five addresses shrink to three, Address3 and Address4
    // would otherwise remain and be read back next time.
    ini.EraseSection(AddressSection);
    for (int i = 0; i < m_addresses.size(); ++i)
        ini.WriteString(AddressSection, AddressKey + QString::number(i), m_addresses.at(i));
    if (const IniWriteError error = ini.UpdateFile())
        qWarning().noquote() << error.message;
}

// Must run before Prepare, which copies m_addresses into the two address combos. It also stores
// the ini name that the destructor and storeUnverified write to, so an empty name turns off both.
void TMailDialog::LoadHistories(const QString &AIniName)
{
    if (AIniName.isEmpty())
        return;
    m_iniName = AIniName;
    cbServer->LoadFromIni(AIniName, QStringLiteral("SmtpServer"));
    cbUser->LoadFromIni(AIniName, QStringLiteral("MailUser"));
    cbSubject->LoadFromIni(AIniName, QStringLiteral("Subjects"));
    if (QFileInfo::exists(AIniName))
        m_addresses = readAddresses(AIniName);
}

// Writes one dot for each character of the stored password. The text of the field is thus never
// the password, and Values has to take m_password instead.
void TMailDialog::showPassword()
{
    edPassword->setText(QString(m_password.size(), QChar(0x25CF)));
}

// Switches the zip mode and, when ask is set, obtains the key that encryption needs. Clicks pass
// true; Prepare passes false because the key has already come from the task's record.
void TMailDialog::setZipMode(int mode, bool ask)
{
    if (mode == zmEncrypt && ask) {
        QString key;
        if (!inputNewPassword(QStringLiteral("File encryption"), true, MinPwdLength, key) || key.isEmpty()) {
            // The click has already moved the check mark, so a cancelled or empty key puts it back
            // on the mode still held in m_zipMode. Going from No (0) to Encrypted (2) and
            // cancelling checks button 0 again, and the earlier key is kept.
            rbZip[m_zipMode]->setChecked(true);
            return;
        }
        m_cryptKey = StringToAnsi(key);
    }
    m_zipMode = mode;
    rbZip[mode]->setChecked(true);
}

// Loads every widget and member from the records, so one call fully resets the dialog. Several
// handlers are kept quiet on the way, and what they would have done is done here directly.
void TMailDialog::Prepare(TmMailer *AMailer, const QString &ATask, const TMailData &AMailDat, TMailMode AMode)
{
    m_mailer = AMailer;
    laTask->setText(ATask);
    laTask->setVisible(!ATask.isEmpty());
    rbSend[SendModeIndex(AMode)]->setChecked(true);
    cbServer->setEditText(AMailDat.SMTP);
    cbUser->setEditText(AMailDat.Username);
    m_password = AMailDat.Password;
    showPassword();
    // The shared history goes in first and the record's own addresses after it, so the text shown
    // is the task's and not an entry of the list.
    for (THistoryCombo *combo : {cbSender, cbReplyTo})
        combo->AssignList(m_addresses);
    cbSender->setEditText(AMailDat.Sender);
    cbReplyTo->setEditText(AMailDat.ReplyTo);
    lbRecipients->clear();
    {
        // Filling the list would otherwise fire itemChanged for every item, although
        // setRecipientItem already sets the hint. Only the widget's signals are blocked; its model
        // still tells the view about the new rows.
        const QSignalBlocker block(lbRecipients);
        for (const TRecipientEntry &entry : ParseRecipients(AMailDat.Recipients))
            setRecipientItem(new QListWidgetItem(lbRecipients), entry);
    }
    {
        // Without the blocker, selecting the mode would run the port rule with values left from
        // before. The handler's other effect, enabling cbUnverified, is therefore repeated below.
        const QSignalBlocker block(cbSecure);
        // Limits the stored mode to the four entries of the box, so the index is valid.
        m_secureMode = qBound(0, int(AMailDat.SecureMode), 3);
        cbSecure->setCurrentIndex(m_secureMode);
    }
    cbUnverified->setChecked(ProgramEnvironment()->ProgramSettings.OtherSettings.SMTPUnverified);
    cbUnverified->setEnabled(m_secureMode != stNone);
    sePort->setValue(AMailDat.Port);
    rbAttach[LogModeIndex(AMailDat.LogMode)]->setChecked(true);
    // Set directly, because checking a button that is already checked emits no signal and the
    // group would keep its earlier state.
    gbZip->setEnabled(AMailDat.LogMode != mmNone);
    m_cryptKey = AMailDat.CryptKey;
    // Runs after m_cryptKey is loaded and does not ask, so an encrypted task opens with its
    // existing key.
    setZipMode(qBound(0, int(AMailDat.ZipMode), 2), false);
    cbSubject->setEditText(AMailDat.Subject);
    lbAttachments->clear();
    // The record holds all paths in one string with commas between them. Empty parts are dropped,
    // so "a.log,,b.log" gives two entries and an empty string gives none.
    for (const QString &file : AMailDat.Attachments.split(u',', Qt::SkipEmptyParts))
        lbAttachments->addItem(file);
    adjustSize();
}

// Builds the record from defaults and overwrites it with what the dialog holds now. It changes
// nothing, so the check, the test mail and OK can all call it and see the same unsaved state.
TMailData TMailDialog::Values() const
{
    TMailData d;
    InitMailData(d);
    d.SMTP = cbServer->currentText().trimmed();
    d.Port = sePort->value();
    d.Username = cbUser->currentText().trimmed();
    d.Password = m_password;
    d.Sender = cbSender->currentText().trimmed();
    d.ReplyTo = cbReplyTo->currentText().trimmed();
    QList<TRecipientEntry> entries;
    for (int i = 0; i < lbRecipients->count(); ++i) {
        const QListWidgetItem *item = lbRecipients->item(i);
        entries.append({item->text(), TRecipientMark(int(item->checkState()))});
    }
    d.Recipients = JoinRecipients(entries);
    d.SecureMode = TSecTransfer(cbSecure->currentIndex());
    // Log and zip groups have three buttons each and share the loop. The zip index is the mode
    // itself, while the log index goes through LogModeOfIndex, as the two orders need not agree.
    for (int i = 0; i < 3; ++i) {
        if (rbAttach[i]->isChecked())
            d.LogMode = LogModeOfIndex(i);
        if (rbZip[i]->isChecked())
            d.ZipMode = TZipMode(i);
    }
    // A key typed earlier stays in the member when the user switches away from Encrypted, but it
    // leaves the dialog only together with that mode.
    d.CryptKey = d.ZipMode == zmEncrypt ? m_cryptKey : QByteArray();
    d.Subject = cbSubject->currentText();
    QStringList files;
    for (int i = 0; i < lbAttachments->count(); ++i)
        files.append(lbAttachments->item(i)->text());
    d.Attachments = files.join(u',');
    return d;
}

TMailMode TMailDialog::SendMode() const
{
    for (int i = 0; i < 3; ++i)
        if (rbSend[i]->isChecked())
            return SendModeOfIndex(i);
    return mmNone;
}

// More than a test: on a problem it shows the message and moves the focus to a likely field.
// CheckMailSettings returns only text, so the field is worked out again from the values, with the
// reply-to address as the last choice.
bool TMailDialog::CheckSettings()
{
    const TMailData d = Values();
    const QString problem = CheckMailSettings(d);
    if (problem.isEmpty())
        return true;
    ErrorDialog(problem);
    if (d.SMTP.isEmpty())
        cbServer->setFocus();
    else if (d.Username.isEmpty() && !d.Password.isEmpty())
        cbUser->setFocus();
    else if (lbRecipients->count() == 0)
        AddRecipient();
    else
        cbReplyTo->setFocus();
    return false;
}

// Sends with the values on screen, before anything is saved, and only if a mailer was passed to
// Prepare.
void TMailDialog::SendTest()
{
    if (!CheckSettings() || !m_mailer)
        return;
    TStatusWindow status;
    status.ShowStatus(DefaultPos, QStringLiteral("Checking mail settings"), QStringLiteral("Sending mail"), false, 0);
    // The dialog is disabled before events are processed. The status window can then paint, while
    // a second click on Test cannot start another run inside this one.
    setEnabled(false);
    QCoreApplication::processEvents();
    // The result must end in a path delimiter, because the log file name is appended to it
    // directly below.
    const QString logDir = LogDir.isEmpty() ? GetLogDir() : AddPathDelimiter(LogDir);
    const QString product = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Kelvane")
                                                                          : QCoreApplication::applicationName();
    // Taken from the check box and not from the program settings, so the test follows a choice
    // that OK has not stored yet.
    m_mailer->AcceptUnverifiedCertificate = cbUnverified->isChecked();
    const TMailTestResult result = SendTestMail(*m_mailer, Values(), logDir, product, QCoreApplication::applicationVersion());
    setEnabled(true);
    status.hide();
    ShowMailTestDialog(result.Text, logDir + QStringLiteral("KvSmtp.log"), result.Ok ? mtInformation : mtError);
}

// Reached from the button and from CheckSettings. A new address starts as ticked, and one already
// in the list is ignored without a message; the comparison ignores case, so Info@host matches
// info@host.
void TMailDialog::AddRecipient()
{
    QString address;
    if (!inputText(QStringLiteral("New mail recipient"), QStringLiteral("Address:"), address) || address.isEmpty())
        return;
    for (int i = 0; i < lbRecipients->count(); ++i)
        if (lbRecipients->item(i)->text().compare(address, Qt::CaseInsensitive) == 0)
            return;
    auto *item = new QListWidgetItem(lbRecipients);
    setRecipientItem(item, {address, TRecipientMark::Ticked});
    lbRecipients->setCurrentItem(item);
}

void TMailDialog::EditRecipient()
{
    QListWidgetItem *item = lbRecipients->currentItem();
    if (!item)
        return;
    QString address = item->text();
    // Only the text is replaced, so the recipient keeps its check mark and hint. An empty answer
    // leaves the entry alone.
    if (inputText(QStringLiteral("Edit mail recipient"), QStringLiteral("Address:"), address) && !address.isEmpty())
        item->setText(address);
}

void TMailDialog::RemoveRecipient()
{
    const int row = lbRecipients->currentRow();
    if (row < 0)
        return;
    if (!ConfirmDialog(SafeFormat(QStringLiteral("Remove recipient:\r\n%s\r\nfrom list?"), {lbRecipients->item(row)->text()})))
        return;
    // takeItem removes the row and passes ownership to the caller, so the item has to be deleted
    // here.
    delete lbRecipients->takeItem(row);
    // Keeps a selection near the removed row. Removing row 2 of three leaves two rows, and the
    // smaller of 2 and 1 selects the new last row.
    if (lbRecipients->count() > 0)
        lbRecipients->setCurrentRow(qMin(row, lbRecipients->count() - 1));
}

// Edits the current attachment if it is selected and otherwise asks for a path to add. That second
// use allows typing a path without the file picker, and it obeys the same limit as the Add button.
void TMailDialog::EditAttachment()
{
    QListWidgetItem *item = lbAttachments->currentItem();
    // With extended selection an item can stay current after it was deselected, so both conditions
    // are needed before it is treated as the one to edit.
    if (item && item->isSelected()) {
        QString path = item->text();
        if (inputText(QStringLiteral("Edit attachment"), QStringLiteral("File path:"), path) && !path.isEmpty())
            item->setText(path);
        return;
    }
    if (lbAttachments->count() >= MaxMailAttachments) {
        ErrorDialog(SafeFormat(QStringLiteral("The maximum number of attachments is %u!"), {unsigned(MaxMailAttachments)}));
        return;
    }
    QString path;
    if (inputText(QStringLiteral("Add attachment"), QStringLiteral("File path:"), path) && !path.isEmpty())
        lbAttachments->addItem(path);
}

void TMailDialog::RemoveAttachments()
{
    const QList<QListWidgetItem *> selected = lbAttachments->selectedItems();
    if (selected.isEmpty() || !ConfirmDialog(QStringLiteral("Remove selected attachments?")))
        return;
    // Deleting a list item also takes it out of its widget. The pointers were copied into a
    // separate list beforehand, so the loop is not disturbed as rows disappear.
    qDeleteAll(selected);
}

// Refusing to call the base class keeps the dialog open after OK with faulty settings. Cancel
// skips the check, so incomplete settings never trap the user.
void TMailDialog::done(int r)
{
    if (ModalResultOf(r) == mrOk && !CheckSettings())
        return;
    TModalDialog::done(r);
}

bool TMailDialog::Execute(TmMailer *AMailer, const QString &ATask, TMailData &AMailDat, TMailMode &AMode)
{
    Prepare(AMailer, ATask, AMailDat, AMode);
    if (execModal() != mrOk)
        return false;
    AMailDat = Values();
    AMode = SendMode();
    storeUnverified();
    // The sender is put on top after the reply-to address, so it ends up as the first entry. The
    // new list reaches the ini file when the dialog is destroyed.
    m_addresses = AddressOnTop(m_addresses, AMailDat.ReplyTo);
    m_addresses = AddressOnTop(m_addresses, AMailDat.Sender);
    return true;
}

// Stores a setting that belongs to the program and not to the task, so it does not travel in
// TMailData. An unchanged box ends the call early, which avoids a needless write and leaves the
// known servers file in place.
void TMailDialog::storeUnverified()
{
    const bool accept = cbUnverified->isChecked();
    if (accept == ProgramEnvironment()->ProgramSettings.OtherSettings.SMTPUnverified)
        return;
    // The running program takes the new value first. It therefore applies even when there is no
    // ini name or writing the file fails.
    ChangeProgramEnvironment([accept](TProgramEnvironment &e) { e.ProgramSettings.OtherSettings.SMTPUnverified = accept; });
    // Withdrawn consent drops the certificates pinned under it: set again, the next one is pinned.
    if (!accept)
        QFile::remove(DefaultSmtpKnownServersFile());
    if (m_iniName.isEmpty())
        return;
    TMemIniFile ini(m_iniName);
    ini.WriteBool(QStringLiteral("Config"), QStringLiteral("SmtpUnverified"), accept);
    if (const IniWriteError error = ini.UpdateFile())
        ErrorDialog(error.message);
}

// The histories must be loaded before Execute fills the combos. The dialog is local, so its
// destructor saves the addresses before the caller regains control.
bool ShowMailDialog(TmMailer *AMailer, const QString &ATask, TMailData &AMailDat, TMailMode &AMode)
{
    TMailDialog dialog;
    dialog.LoadHistories(IniName);
    return dialog.Execute(AMailer, ATask, AMailDat, AMode);
}

// ---- TMailTestDialog --------------------------------------------------------------------------

TMailTestDialog::TMailTestDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      imgIcon(mailNamed(new QLabel(this), "imgIcon")),
      laText(mailNamed(new QLabel(this), "laText")),
      gbLog(mailNamed(new QGroupBox(QStringLiteral("SMTP communication log"), this), "gbLog")),
      btnShowLog(mailNamed(new TNxButton(gbLog), "btnShowLog")),
      btnDeleteLog(mailNamed(new TNxButton(gbLog), "btnDeleteLog")),
      OKBtn(mailNamed(new TNxButton(this), "OKBtn")),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok")}))
{
    setObjectName(QStringLiteral("TMailTestDialog"));
    setWindowTitle(QStringLiteral("Mail delivery status"));
    laText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btnShowLog->setText(QStringLiteral("Show"));
    btnDeleteLog->setText(QStringLiteral("Delete"));
    SetupImageButton(OKBtn, QStringLiteral("OK"), imlGlyphs, 0, mrOk);
    OKBtn->setDefault(true);
    // The only button serves as default and as cancel button, so Enter and Escape both close the
    // message.
    OKBtn->SetCancel(true);
    const int m = ScaleByFormDpi(10, this);
    auto *log = new QHBoxLayout(gbLog);
    log->addWidget(btnShowLog);
    log->addWidget(btnDeleteLog);
    log->addStretch(1);
    auto *g = new QGridLayout(this);
    g->setContentsMargins(m, m, m, m);
    g->setHorizontalSpacing(m);
    g->setSizeConstraint(QLayout::SetFixedSize);
    g->addWidget(imgIcon, 0, 0, Qt::AlignTop);
    g->addWidget(laText, 0, 1);
    g->addWidget(gbLog, 1, 0, 1, 2);
    g->addWidget(OKBtn, 2, 1, Qt::AlignRight);
    // The file is looked up at each click, since the other button may have deleted it while the
    // dialog was open. A missing file makes the click do nothing.
    connect(btnShowLog, &QAbstractButton::clicked, this, [this] {
        if (QFileInfo::exists(m_logFile))
            ShowTextFile(windowTitle(), m_logFile, DefaultPos, stModal, AllShowDlgButtons, TPrinterSettings::Init(), true, 0);
    });
    connect(btnDeleteLog, &QAbstractButton::clicked, this, [this] {
        if (!QFileInfo::exists(m_logFile))
            return;
        if (ConfirmDialog(SafeFormat(QStringLiteral("Delete log file \"%s\"?"), {m_logFile})))
            QFile::remove(m_logFile);
    });
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("mail"));
}

// Has to run before the dialog is shown, as the log buttons work on the path stored here. Line
// ends are reduced to a single newline for the label.
void TMailTestDialog::Prepare(const QString &ACaption, const QString &ALogFile, TMsgDlgType DlgType)
{
    m_logFile = ALogFile;
    laText->setText(QString(ACaption).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    // Also serves the types that the switch does not list. For mtCustom it is loaded too, but the
    // label is hidden below.
    QStyle::StandardPixmap icon = QStyle::SP_MessageBoxInformation;
    switch (DlgType) {
    case mtWarning: icon = QStyle::SP_MessageBoxWarning; break;
    case mtError: icon = QStyle::SP_MessageBoxCritical; break;
    case mtConfirmation: icon = QStyle::SP_MessageBoxQuestion; break;
    default: break;
    }
    const int size = ScaleByFormDpi(32, this);
    imgIcon->setPixmap(style()->standardIcon(icon).pixmap(size, size));
    imgIcon->setVisible(DlgType != mtCustom);
    adjustSize();
}

// Returns true whichever way the message is closed, so the result says nothing about the mail
// test.
bool ShowMailTestDialog(const QString &ACaption, const QString &ALogFile, TMsgDlgType DlgType)
{
    TMailTestDialog dialog;
    dialog.Prepare(ACaption, ALogFile, DlgType);
    dialog.exec();
    return true;
}

} // namespace kv

#include "moc_MailDlg.cpp"
