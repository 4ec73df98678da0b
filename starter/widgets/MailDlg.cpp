/*
 * Edits a set of mail settings in a modal dialog and keeps histories of servers, user names and
 * addresses between runs. Execute copies the caller's data into the widgets, runs the dialog and
 * copies it back only on OK, after done has accepted server, recipients and sender. The real
 * password lives in MailPwd, while the password field merely displays it or a mask. One address
 * list, hl, feeds the sender, reply and recipient prompts. LoadFromIni must come before the first
 * Execute for stored histories to be offered, and the destructor saves them.
 */
#include "starter/widgets/MailDlg.h"

#include "foundation/run/DialogService.h"
#include "foundation/text/GnuGetText.h"
#include "foundation/text/ExtSysUtils.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/ListWidgetUtils.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kv::starter {

namespace {

const char *const MailDomain = "dialogs-svg";
// Each history has a section to itself, which is why SaveToIni can use SectionErase::Yes without
// losing other settings.
const QString SecServer = QStringLiteral("SmtpServer");
const QString SecUser = QStringLiteral("MailUser");
const QString SecTo = QStringLiteral("MailTo");
const QString AddressPrefix = QStringLiteral("Address");

// Gives one black circle per UTF-16 unit, so a password of six plain letters shows six circles and
// an empty one shows nothing.
QString maskOf(const QString &APwd)
{
    return QString(APwd.size(), QChar(0x25CF));
}

// The text is set last because adding items to an emptied editable combo box selects the first
// one, which would otherwise replace the caller's value.
void fillCombo(QComboBox *ACombo, const QStringList &AItems, const QString &AText)
{
    ACombo->clear();
    ACombo->addItems(AItems);
    ACombo->setEditText(AText);
}

// Splits what Execute joins with commas. "one, ,two," gives "one" and "two": SkipEmptyParts drops
// the end, and the trim test drops the blank in the middle.
QStringList recipientsOf(const QString &AList)
{
    QStringList out;
    for (const QString &r : AList.split(u',', Qt::SkipEmptyParts))
        if (!r.trimmed().isEmpty())
            out << r.trimmed();
    return out;
}

} // namespace

// Keeps a port set by hand as long as the mode stays the same; a real change replaces it with the
// default of the new mode. With 587 and None, choosing None again keeps 587, choosing the implicit
// mode gives 465, and either explicit mode gives 25.
int PortAfterSecureChoice(TSecTransfer AOld, TSecTransfer AChosen, int APort)
{
    if (AChosen == AOld)
        return APort;
    return AChosen == stImplicit ? 465 : 25;
}

TMailDialog::TMailDialog(QWidget *parent)
    : TModalDialog(parent),
      cbServer(new QComboBox(this)), edPort(new QSpinBox(this)), cbUser(new QComboBox(this)),
      edSmtpPwd(new QLineEdit(this)), bbPassword(new TNxButton(this)),
      cbShowPwd(new QCheckBox(QStringLiteral("Show password"), this)), cbSender(new QComboBox(this)),
      cbReply(new QComboBox(this)), lbRecipients(new QListWidget(this)), btnAdd(new TNxButton(this)),
      btnRemove(new TNxButton(this)), btnEdit(new TNxButton(this)), edSubject(new QLineEdit(this)),
      cbSecure(new QComboBox(this)), cbMailLog(new QCheckBox(QStringLiteral("Write communication log to file"), this)),
      cbMail(new QCheckBox(QStringLiteral("Enable mail delivery"), this)), OKBtn(new TNxButton(this)),
      CancelBtn(new TNxButton(this)), imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TMailDialog"));
    setWindowTitle(QStringLiteral("Mail settings"));
    for (auto [w, name] : {std::pair<QWidget *, const char *>{cbServer, "cbServer"}, {edPort, "edPort"},
                           {cbUser, "cbUser"}, {edSmtpPwd, "edSmtpPwd"}, {bbPassword, "bbPassword"},
                           {cbShowPwd, "cbShowPwd"}, {cbSender, "cbSender"}, {cbReply, "cbReply"},
                           {lbRecipients, "lbRecipients"}, {btnAdd, "btnAdd"}, {btnRemove, "btnRemove"},
                           {btnEdit, "btnEdit"}, {edSubject, "edSubject"}, {cbSecure, "cbSecure"},
                           {cbMailLog, "cbMailLog"}, {cbMail, "cbMail"}, {OKBtn, "OKBtn"}, {CancelBtn, "CancelBtn"}})
        w->setObjectName(QLatin1String(name));
    // Typed text is not inserted by Qt; Execute adds it to the histories after OK.
    for (QComboBox *c : {cbServer, cbUser, cbSender, cbReply}) {
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);
        c->setMaxVisibleItems(15);
    }
    // The spin box pulls values outside this range to the nearest end, so a port of 0 in the
    // settings shows as 1 and is returned as 1 on OK.
    edPort->setRange(1, 32767);
    edPort->setValue(25);
    // The field may contain mask characters, so typing is barred and a new password comes in
    // through bbPasswordClick.
    edSmtpPwd->setReadOnly(true);
    edSmtpPwd->setToolTip(QStringLiteral("Click button to enter password"));
    bbPassword->setText(QStringLiteral("..."));
    bbPassword->setToolTip(QStringLiteral("Enter password"));
    btnAdd->setText(QStringLiteral("Add recipient"));
    btnRemove->setText(QStringLiteral("Remove recipient"));
    btnEdit->setText(QStringLiteral("Edit recipient"));
    // The order must match the values of TSecTransfer, since Execute and cbSecureCloseUp cast
    // between index and enum.
    cbSecure->addItems({QStringLiteral("None"), QStringLiteral("If available (explicit)"),
                        QStringLiteral("Require (explicit)"), QStringLiteral("Always (implicit)")});
    SetupOkCancel(OKBtn, CancelBtn, imlGlyphs);
    layoutForm();
    connect(bbPassword, &QPushButton::clicked, this, &TMailDialog::bbPasswordClick);
    connect(cbShowPwd, &QCheckBox::toggled, this, &TMailDialog::showPassword);
    connect(btnAdd, &QPushButton::clicked, this, &TMailDialog::btnAddClick);
    connect(btnEdit, &QPushButton::clicked, this, &TMailDialog::btnEditClick);
    // A double click makes the item current first, and btnEditClick works on the current item.
    connect(lbRecipients, &QListWidget::itemDoubleClicked, this, &TMailDialog::btnEditClick);
    connect(btnRemove, &QPushButton::clicked, this, &TMailDialog::btnRemoveClick);
    // Qt emits activated for a user's choice but not for setCurrentIndex, so loading settings in
    // Execute does not overwrite their port. It also fires when the same entry is picked again,
    // which PortAfterSecureChoice allows for.
    connect(cbSecure, &QComboBox::activated, this, &TMailDialog::cbSecureCloseUp);
    connectModalButtons();
    TranslateComponent(this, QString::fromLatin1(MailDomain));
}

TMailDialog::~TMailDialog()
{
    // The combo boxes holding two of the histories still exist here; Qt deletes them in the base
    // destructor.
    SaveToIni();
}

void TMailDialog::layoutForm()
{
    auto *g = new QGridLayout(this);
    int row = 0;
    // Places a label in the current row without advancing it. The row moves on with row++ in the
    // last cell added to each line, so a new line needs exactly one such step.
    auto label = [&](const QString &text, QWidget *buddy) {
        auto *l = new QLabel(text, this);
        l->setBuddy(buddy);
        g->addWidget(l, row, 0);
    };
    label(QStringLiteral("SMTP server:"), cbServer);
    g->addWidget(cbServer, row, 1);
    auto *portBox = new QHBoxLayout;
    auto *portLabel = new QLabel(QStringLiteral("Port:"), this);
    portLabel->setBuddy(edPort);
    portBox->addWidget(portLabel);
    portBox->addWidget(edPort);
    g->addLayout(portBox, row++, 2);
    label(QStringLiteral("User name:"), cbUser);
    g->addWidget(cbUser, row++, 1);
    label(QStringLiteral("Password:"), edSmtpPwd);
    auto *pwdBox = new QHBoxLayout;
    pwdBox->addWidget(edSmtpPwd, 1);
    pwdBox->addWidget(bbPassword);
    g->addLayout(pwdBox, row, 1);
    g->addWidget(cbShowPwd, row++, 2);
    label(QStringLiteral("Sender:"), cbSender);
    g->addWidget(cbSender, row++, 1, 1, 2);
    label(QStringLiteral("Reply-To:"), cbReply);
    g->addWidget(cbReply, row++, 1, 1, 2);
    label(QStringLiteral("Recipients:"), lbRecipients);
    g->addWidget(lbRecipients, row, 1);
    auto *listButtons = new QVBoxLayout;
    listButtons->addWidget(btnAdd);
    listButtons->addWidget(btnRemove);
    listButtons->addWidget(btnEdit);
    listButtons->addStretch(1);
    g->addLayout(listButtons, row++, 2);
    label(QStringLiteral("Subject:"), edSubject);
    g->addWidget(edSubject, row++, 1, 1, 2);
    label(QStringLiteral("Use secure data connection"), cbSecure);
    g->addWidget(cbSecure, row++, 1, 1, 2);
    g->addWidget(cbMailLog, row++, 1, 1, 2);
    g->addWidget(cbMail, row++, 1, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    g->addLayout(buttons, row, 0, 1, 3);
    g->setColumnMinimumWidth(1, ScaleByFormDpi(260, this));
    lbRecipients->setMinimumHeight(ScaleByFormDpi(80, this));
}

void TMailDialog::LoadFromIni(const QString &AIniName)
{
    // Only the first call with a name loads. A later one would replace entries gathered since then
    // with those of the file. An empty name leaves FIniName empty, and SaveToIni then does
    // nothing.
    if (!FIniName.isEmpty() || AIniName.isEmpty())
        return;
    FIniName = AIniName;
    LoadComboHistory(FIniName, SecServer, cbServer, -1);
    LoadComboHistory(FIniName, SecUser, cbUser, -1);
    ReadHistoryFromFile(FIniName, SecTo, AddressPrefix, hl);
}

void TMailDialog::SaveToIni()
{
    if (FIniName.isEmpty())
        return;
    // A history that cannot be written is not worth a box when the program ends.
    (void)SaveComboHistory(FIniName, SecServer, SectionErase::Yes, cbServer, -1);
    (void)SaveComboHistory(FIniName, SecUser, SectionErase::Yes, cbUser, -1);
    (void)WriteHistoryToFile(FIniName, SecTo, AddressPrefix, SectionErase::Yes, hl);
}

// Returns true only on OK; otherwise AMailDat stays as it was. The dialog can be run repeatedly,
// so every field is set anew while the histories carry over.
bool TMailDialog::Execute(const QString &Prompt, bool ShowPwd, TMailData &AMailDat)
{
    cbShowPwd->setVisible(ShowPwd);
    // Each run starts masked. If the box was still checked, this triggers showPassword with the
    // previous MailPwd, so the call below is needed once the new password is in place.
    cbShowPwd->setChecked(false);
    cbMail->setText(Prompt);
    // A hidden box still receives Enabled and gives it back on OK, so without a prompt the
    // caller's value is preserved.
    cbMail->setVisible(!Prompt.isEmpty());
    cbServer->setEditText(AMailDat.SMTP);
    cbUser->setEditText(AMailDat.Username);
    MailPwd = AMailDat.Password;
    showPassword();
    fillCombo(cbSender, hl, AMailDat.Sender);
    fillCombo(cbReply, hl, AMailDat.ReplyTo);
    // Settings that give no sender address are offered this account's own.
    if (SenderAddress(AMailDat).isEmpty()) {
        // When hl has the address, fillCombo has already listed it, and adding it would show it
        // twice.
        if (!hl.contains(OwnMailAddress()))
            cbReply->addItem(OwnMailAddress());
        // A non-empty reply text is left for the user to correct, even though no address could be
        // taken from it.
        if (AMailDat.ReplyTo.isEmpty())
            cbReply->setEditText(OwnMailAddress());
    }
    lbRecipients->clear();
    lbRecipients->addItems(recipientsOf(AMailDat.Recipients));
    // This is the mode cbSecureCloseUp compares with. A value left from an earlier run would make
    // an unchanged choice look like a change and reset the port.
    fSecureMode = AMailDat.SecureMode;
    cbSecure->setCurrentIndex(int(fSecureMode));
    edPort->setValue(AMailDat.Port);
    edSubject->setText(AMailDat.Subject);
    cbMailLog->setChecked(AMailDat.WriteLog);
    cbMail->setChecked(AMailDat.Enabled);
    if (execModal() != mrOk)
        return false;
    AMailDat.SMTP = cbServer->currentText().trimmed();
    AMailDat.Username = cbUser->currentText().trimmed();
    // Taken from MailPwd because the field may show only the mask.
    AMailDat.Password = MailPwd;
    AMailDat.Sender = cbSender->currentText().trimmed();
    AMailDat.ReplyTo = cbReply->currentText().trimmed();
    QStringList recipients;
    for (int i = 0; i < lbRecipients->count(); ++i)
        recipients << lbRecipients->item(i)->text();
    AMailDat.Recipients = recipients.join(u',');
    AMailDat.SecureMode = TSecTransfer(cbSecure->currentIndex());
    AMailDat.Port = edPort->value();
    AMailDat.Subject = edSubject->text();
    AMailDat.WriteLog = cbMailLog->isChecked();
    AMailDat.Enabled = cbMail->isChecked();
    // Addresses go to hl, from which the next run refills both combo boxes; servers and user names
    // are kept in the combo boxes themselves.
    AddToHistoryList(hl, AMailDat.Sender);
    AddToHistoryList(hl, AMailDat.ReplyTo);
    AddToComboHistory(cbServer, AMailDat.SMTP);
    AddToComboHistory(cbUser, AMailDat.Username);
    return true;
}

// Checks run only for mrOk and stop at the first failure. Returning without the base call keeps
// the dialog open with the entries intact.
void TMailDialog::done(int r)
{
    if (ModalResultOf(r) == mrOk) {
        if (cbServer->currentText().trimmed().isEmpty()) {
            ErrorDialog(DGetText(MailDomain, "Please specify an SMTP server!"));
            cbServer->setFocus();
            return;
        }
        if (lbRecipients->count() == 0) {
            ErrorDialog(DGetText(MailDomain, "Please specify at least one recipient!"));
            // Opens the prompt for a recipient at once. Even if one is added, the dialog stays
            // open and OK has to be pressed again.
            btnAddClick();
            return;
        }
        // A mail without a sender address is what relays and filters drop.
        TMailData sender;
        // A temporary record lets SenderAddress judge the edited texts by the same rule Execute
        // uses, without touching the caller's data.
        sender.Sender = cbSender->currentText().trimmed();
        sender.ReplyTo = cbReply->currentText().trimmed();
        if (SenderAddress(sender).isEmpty()) {
            ErrorDialog(SafeFormat(DGetText(MailDomain, "Please specify a sender address as \"Sender\" or \"Reply-To\", "
                                                        "for example %s!"),
                                   OwnMailAddress()));
            cbReply->setFocus();
            return;
        }
    }
    TModalDialog::done(r);
}

// Has to run after each change of MailPwd, as the field does not follow it by itself.
void TMailDialog::showPassword()
{
    edSmtpPwd->setText(cbShowPwd->isChecked() ? MailPwd : maskOf(MailPwd));
}

void TMailDialog::bbPasswordClick()
{
    EntryRequest request;
    request.Dialog = EntryDialog::NewPassword;
    request.Pos = bbPassword->mapToGlobal(QPoint(0, 0));
    request.Title = windowTitle();
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return;
    // Cancelling keeps the old password; after OK the answer is taken as it is, with no check for
    // an empty one.
    MailPwd = answer.Password;
    showPassword();
}

void TMailDialog::btnAddClick()
{
    EntryRequest request;
    request.Dialog = EntryDialog::InputText;
    request.Pos = QCursor::pos();
    request.Title = DGetText(MailDomain, "New mail recipient");
    request.Desc = DGetText(MailDomain, "Address:");
    request.List = hl;
    request.UseHistory = true;
    const EntryAnswer answer = dialogService().inputEntry(request);
    const QString address = answer.Text.trimmed();
    if (answer.Result != mrOk || address.isEmpty())
        return;
    // The history is taken over before the duplicate test, so it is kept even when the address is
    // already listed.
    hl = answer.List;
    // MatchFixedString compares whole texts without regard to case, so "Info" is not added beside
    // "info".
    if (!lbRecipients->findItems(address, Qt::MatchFixedString).isEmpty())
        return;
    lbRecipients->addItem(address);
    // Selecting the new entry makes Edit and Remove act on it next.
    lbRecipients->setCurrentRow(lbRecipients->count() - 1);
}

void TMailDialog::btnEditClick()
{
    QListWidgetItem *item = lbRecipients->currentItem();
    if (!item)
        return;
    EntryRequest request;
    request.Dialog = EntryDialog::InputText;
    request.Pos = QCursor::pos();
    request.Title = DGetText(MailDomain, "Edit mail recipient");
    request.Desc = DGetText(MailDomain, "Address:");
    request.Text = item->text();
    request.List = hl;
    request.UseHistory = true;
    const EntryAnswer answer = dialogService().inputEntry(request);
    // A cancelled or blank answer leaves both the entry and the history unchanged; removal has its
    // own button.
    if (answer.Result != mrOk || answer.Text.trimmed().isEmpty())
        return;
    hl = answer.List;
    item->setText(answer.Text.trimmed());
}

void TMailDialog::btnRemoveClick()
{
    const int row = lbRecipients->currentRow();
    if (row < 0)
        return;
    const QString text = SafeFormat(DGetText(MailDomain, "Remove recipient:\n%s\nfrom list?"),
                                    {lbRecipients->item(row)->text()});
    if (!ConfirmDialog(text))
        return;
    // takeItem hands ownership to the caller, so the item must be deleted here.
    delete lbRecipients->takeItem(row);
    // Selects the entry that moved up, or the new last one: removing row 2 of three gives min(2,
    // 1) = 1. After the only entry it is min(0, -1) = -1, which means no current row.
    lbRecipients->setCurrentRow(std::min(row, lbRecipients->count() - 1));
}

// The old mode is needed for the port decision, so fSecureMode is updated last. From None with
// 587, choosing implicit gives 465, and going back to None gives 25, not 587.
void TMailDialog::cbSecureCloseUp(int AIndex)
{
    const auto chosen = TSecTransfer(AIndex);
    edPort->setValue(PortAfterSecureChoice(fSecureMode, chosen, edPort->value()));
    fSecureMode = chosen;
}

} // namespace kv::starter

#include "moc_MailDlg.cpp"
