/*
 * Asks for a user name and password in a modal window and hands both back only when the user
 * confirms. InputLogon builds the dialog on the stack, and Execute runs it: Prepare fills the
 * controls, the form is placed, the modal loop runs and the entries are copied out. The name
 * history lives in the item list of cbName. LoadFromIni fills it and remembers its source, a
 * confirmed logon adds to it, and the destructor writes it back. LoadFromIni is optional, and
 * without it the history is neither read nor saved.
 */
#include "ui/dialogs/LogonDlg.h"

#include "ui/dialogs/DialogParts.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/ListWidgetUtils.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace kv {

// The order of the glyph names in the initializer fixes the image indexes 0, 1 and 2 passed to
// SetupImageButton below, so both must change together.
TLogonDialog::TLogonDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      laHinweis(new QLabel(this)),
      Label1(new QLabel(this)),
      cbName(new QComboBox(this)),
      PwdLabel(new QLabel(this)),
      PwdEdit(new QLineEdit(this)),
      OKBtn(new TNxButton(this)),
      CancelBtn(new TNxButton(this)),
      SkipBtn(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel"), QStringLiteral("arrow-rev-green")}))
{
    setObjectName(QStringLiteral("TLogonDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    laHinweis->setObjectName(QStringLiteral("laHinweis"));
    Label1->setObjectName(QStringLiteral("Label1"));
    cbName->setObjectName(QStringLiteral("cbName"));
    PwdLabel->setObjectName(QStringLiteral("PwdLabel"));
    PwdEdit->setObjectName(QStringLiteral("PwdEdit"));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    SkipBtn->setObjectName(QStringLiteral("SkipBtn"));

    setWindowTitle(QStringLiteral("Connect to"));
    laHinweis->setProperty("kvNoTranslate", true);
    laHinweis->setWordWrap(true);
    // The hint can be reached with Tab, though a mouse click does not focus it.
    laHinweis->setFocusPolicy(Qt::TabFocus);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setText(QStringLiteral("User name:"));
    Label1->setFont(bold);
    Label1->setBuddy(cbName);
    cbName->setEditable(true);
    // Pressing Enter in the combo must not add the typed text to the list, because a name enters
    // the history only through Execute after mrOk.
    cbName->setInsertPolicy(QComboBox::NoInsert);
    cbName->setMaxVisibleItems(10);
    cbName->setToolTip(QStringLiteral("User name"));
    // The list is still empty here; LoadFromIni chooses the style again once it knows whether
    // there are names to drop down.
    SetComboStyle(cbName, csSimple);
    PwdLabel->setText(QStringLiteral("Password:"));
    PwdLabel->setFont(bold);
    PwdLabel->setBuddy(PwdEdit);
    PwdEdit->setEchoMode(QLineEdit::Password);
    SetupImageButton(OKBtn, QStringLiteral("Logon"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    SetupImageButton(SkipBtn, QStringLiteral("&Skip"), imlGlyphs, 2, mrIgnore);
    OKBtn->setDefault(true);

    const int m = ScaleByFormDpi(10, this);
    auto *fields = new QGridLayout;
    fields->addWidget(Label1, 0, 0);
    fields->addWidget(cbName, 0, 1);
    fields->addWidget(PwdLabel, 1, 0);
    fields->addWidget(PwdEdit, 1, 1);
    fields->setColumnStretch(1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(SkipBtn);
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    layout->setSpacing(ScaleByFormDpi(8, this));
    layout->addWidget(laHinweis);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    setMinimumWidth(ScaleByFormDpi(400, this));

    // Entering the name field again starts the password anew.
    cbName->installEventFilter(this);
    // Focus events of an editable combo can concern the combo or its inner edit, so both are
    // watched. lineEdit() exists because setEditable(true) ran above.
    cbName->lineEdit()->installEventFilter(this);
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("dialogs-svg"));
}

TLogonDialog::~TLogonDialog()
{
    // The child widgets are destroyed later, by the QWidget base, so cbName can still be read
    // here. The list is saved whatever the dialog's result was, and the outcome of saving is
    // ignored.
    if (!FIniName.isEmpty() && !FSection.isEmpty())
        (void)SaveComboHistory(FIniName, FSection, SectionErase::Yes, cbName, -1);
}

// Empties the password on any focus entry into the name field, but passes the event on so that the
// combo still handles it.
bool TLogonDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn && (watched == cbName || watched == cbName->lineEdit()))
        PwdEdit->clear();
    return TModalDialog::eventFilter(watched, event);
}

void TLogonDialog::LoadFromIni(const QString &IniName, const QString &IniSection)
{
    // Kept even when empty, since the destructor applies the same test: a call with an empty name
    // or section also turns saving off.
    FIniName = IniName;
    FSection = IniSection;
    if (!FIniName.isEmpty() && !FSection.isEmpty())
        LoadComboHistory(FIniName, FSection, cbName, -1);
    // With three loaded names the combo gets a drop-down list; with none it stays a plain edit
    // field.
    SetComboStyle(cbName, cbName->count() > 0 ? csDropDown : csSimple);
}

void TLogonDialog::Prepare(const QString &Titel, const QString &Hinweis, bool ShowSkip, const QString &User)
{
    setWindowTitle(Titel);
    laHinweis->setText(Hinweis);
    laHinweis->setVisible(!Hinweis.isEmpty());
    cbName->setEditText(User);
    PwdEdit->clear();
    SkipBtn->setVisible(ShowSkip);
    // Esc skips when Skip is offered, else it cancels.
    SkipBtn->SetCancel(ShowSkip);
    CancelBtn->SetCancel(!ShowSkip);
    // Comes last because hiding the hint or the Skip button changes the size the layout needs.
    adjustSize();
}

void TLogonDialog::showEvent(QShowEvent *event)
{
    TModalDialog::showEvent(event);
    KeepFormOnScreen(this);
    activateWindow();
    // A name that is already filled in sends the user straight to the password. With an empty name
    // the focus goes to cbName, and the password clearing this triggers in eventFilter finds a
    // field Prepare has already emptied.
    if (cbName->currentText().isEmpty())
        cbName->setFocus();
    else
        PwdEdit->setFocus();
}

TModalResult TLogonDialog::Execute(const QString &Titel, const QString &Hinweis, bool ShowSkip, QString &User,
                                   QString &Pwd)
{
    // Prepare settles the size with adjustSize before the form is placed.
    Prepare(Titel, Hinweis, ShowSkip, User);
    SetFormPosition(this, DefaultPos, false);
    const TModalResult result = execModal();
    if (result == mrOk) {
        User = cbName->currentText();
        Pwd = PwdEdit->text();
        AddToComboHistory(cbName, User);
    }
    // The field is emptied on every result, and only after the copy above, or Pwd would come back
    // blank.
    PwdEdit->clear();
    return result;
}

TModalResult InputLogon(const QString &ATitle, const QString &AHint, bool AShowSkip, QString &AUser,
                        QString &APwd)
{
    // LoadFromIni is not called on this path, so the name field offers no earlier names. AUser
    // serves as the initial name and, on mrOk, as the output.
    TLogonDialog dialog;
    return dialog.Execute(ATitle, AHint, AShowSkip, AUser, APwd);
}

} // namespace kv

#include "moc_LogonDlg.cpp"
