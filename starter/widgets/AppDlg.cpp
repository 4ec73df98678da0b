/*
 * Lets the user pick a file manager or another command and the account to run it under, and hands
 * the choice back to the caller without starting anything. LoadFromIni fills the fields and
 * remembers where they came from; Execute then shows the dialog. Pressing a start button records
 * the mode, done checks the field belonging to that mode, and only after that does Execute ask for
 * a password and fill its arguments. SaveToIni, which the destructor also runs, writes place,
 * programs and history back to the remembered section.
 */
#include "starter/widgets/AppDlg.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/ini/ListUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/StringUtils.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/NewPwdDlg.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/ListWidgetUtils.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>

namespace kv::starter {

// Only the first field is tested, so arguments never matter: "xterm -e top" is looked up as xterm
// on the search path. A field with a slash is taken as a path and must name a file; whether it may
// be executed is not tested here. A blank line gives an empty field and false.
bool CommandProgramExists(const QString &ACmdLine)
{
    QString rest = ACmdLine.trimmed();
    const QString program = ReadNextQuotedField(rest, u' ', u'"');
    if (program.isEmpty())
        return false;
    if (program.contains(u'/'))
        return QFileInfo(program).isFile();
    return !QStandardPaths::findExecutable(program).isEmpty();
}

TAppDialog::TAppDialog(QWidget *parent)
    : TModalDialog(parent), edAccount(new QLineEdit(this)), edFileMgr(new QLineEdit(this)),
      bbSelFileMgr(new TNxButton(this)), bbStartFileMgr(new TNxButton(this)), cbApp(new QComboBox(this)),
      bbSelApp(new TNxButton(this)), bbStartApp(new TNxButton(this)), CloseBtn(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("close")}))
{
    setObjectName(QStringLiteral("TAppDialog"));
    setWindowTitle(QStringLiteral("Start an application under different user account"));
    for (auto [w, name] : {std::pair<QWidget *, const char *>{edAccount, "edAccount"}, {edFileMgr, "edFileMgr"},
                           {bbSelFileMgr, "bbSelFileMgr"}, {bbStartFileMgr, "bbStartFileMgr"}, {cbApp, "cbApp"},
                           {bbSelApp, "bbSelApp"}, {bbStartApp, "bbStartApp"}, {CloseBtn, "CloseBtn"}})
        w->setObjectName(QLatin1String(name));
    cbApp->setEditable(true);
    // Enter in the edit field adds nothing to the list; entries come from LoadFromIni and
    // AddToComboHistory.
    cbApp->setInsertPolicy(QComboBox::NoInsert);
    cbApp->setMaxVisibleItems(15);
    bbSelFileMgr->setText(QStringLiteral("..."));
    bbSelFileMgr->setToolTip(QStringLiteral("Select file manager"));
    bbSelApp->setText(QStringLiteral("..."));
    bbSelApp->setToolTip(QStringLiteral("Select application"));
    // Both start buttons end the dialog with the same mrOk, so Mode alone tells done and Execute
    // which one was used. The numbers 0 and 1 follow the order of the names given to
    // LoadDialogGlyphs.
    SetupImageButton(bbStartFileMgr, QStringLiteral("Start"), imlGlyphs, 0, mrOk);
    bbStartFileMgr->setToolTip(QStringLiteral("Run file manager"));
    SetupImageButton(bbStartApp, QStringLiteral("Start"), imlGlyphs, 0, mrOk);
    bbStartApp->setToolTip(QStringLiteral("Run selected application"));
    SetupImageButton(CloseBtn, QStringLiteral("Close"), imlGlyphs, 1, mrCancel);
    CloseBtn->SetCancel(true);
    // The mode is set before the start buttons end the dialog.
    connect(bbStartFileMgr, &QPushButton::pressed, this, [this] { Mode = amFileMgr; });
    // Qt emits pressed ahead of clicked, so Mode does not depend on the order in which the slots
    // are connected.
    connect(bbStartApp, &QPushButton::pressed, this, [this] { Mode = amApp; });
    connect(bbSelFileMgr, &QPushButton::clicked, this, &TAppDialog::bbSelFileMgrClick);
    connect(bbSelApp, &QPushButton::clicked, this, &TAppDialog::bbSelAppClick);

    auto *g = new QGridLayout(this);
    auto *accountLabel = new QLabel(QStringLiteral("User account:"), this);
    accountLabel->setBuddy(edAccount);
    g->addWidget(accountLabel, 0, 0, 1, 3);
    g->addWidget(edAccount, 1, 0, 1, 3);
    auto *fileMgr = new QGroupBox(QStringLiteral("User selected file manager"), this);
    auto *fm = new QHBoxLayout(fileMgr);
    edFileMgr->setParent(fileMgr);
    bbSelFileMgr->setParent(fileMgr);
    bbStartFileMgr->setParent(fileMgr);
    fm->addWidget(edFileMgr, 1);
    fm->addWidget(bbSelFileMgr);
    fm->addWidget(bbStartFileMgr);
    g->addWidget(fileMgr, 2, 0, 1, 3);
    auto *app = new QGroupBox(QStringLiteral("Other application"), this);
    auto *ap = new QHBoxLayout(app);
    cbApp->setParent(app);
    bbSelApp->setParent(app);
    bbStartApp->setParent(app);
    ap->addWidget(cbApp, 1);
    ap->addWidget(bbSelApp);
    ap->addWidget(bbStartApp);
    g->addWidget(app, 3, 0, 1, 3);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(CloseBtn);
    g->addLayout(buttons, 4, 0, 1, 3);
    g->setColumnMinimumWidth(0, ScaleByFormDpi(420, this));
    connectModalButtons();
    TranslateComponent(this, QString());
}

TAppDialog::~TAppDialog()
{
    // The fields can still be read here, since Qt deletes child widgets in the base destructor,
    // after this body.
    SaveToIni();
}

void TAppDialog::LoadFromIni(const QString &AIniName, const QString &ASection)
{
    // Both names are stored before the check, so an empty file name also turns SaveToIni off.
    FIniName = AIniName;
    FSection = ASection;
    if (AIniName.isEmpty())
        return;
    const TMemIniFile ini(AIniName);
    QStringList history;
    ReadHistory(ini, ASection, QStringLiteral("App"), history);
    cbApp->clear();
    cbApp->addItems(history);
    // The present geometry serves as the default, so a missing key leaves that value as it is.
    move(ini.ReadInteger(ASection, QStringLiteral("Left"), x()), ini.ReadInteger(ASection, QStringLiteral("Top"), y()));
    const int h = ini.ReadInteger(ASection, QStringLiteral("Height"), height());
    // A stored height can enlarge the dialog but not shrink it: 200 stored with 260 present gives
    // 260. The width is used as stored.
    resize(ini.ReadInteger(ASection, QStringLiteral("Width"), width()), std::max(h, height()));
    edFileMgr->setText(ini.ReadString(ASection, QStringLiteral("FileManager"), QString()));
    // This must follow addItems, because filling an empty editable combo box selects its first
    // entry and would overwrite the text.
    cbApp->setEditText(ini.ReadString(ASection, QStringLiteral("Application"), QString()));
}

void TAppDialog::SaveToIni()
{
    if (FIniName.isEmpty())
        return;
    TMemIniFile ini(FIniName);
    // After a load error nothing is written, so UpdateFile cannot replace a file whose contents
    // were not read.
    if (ini.LoadError() != 0)
        return;
    ini.WriteInteger(FSection, QStringLiteral("Top"), y());
    ini.WriteInteger(FSection, QStringLiteral("Left"), x());
    ini.WriteInteger(FSection, QStringLiteral("Height"), height());
    ini.WriteInteger(FSection, QStringLiteral("Width"), width());
    ini.WriteString(FSection, QStringLiteral("FileManager"), edFileMgr->text());
    ini.WriteString(FSection, QStringLiteral("Application"), cbApp->currentText());
    QStringList history;
    for (int i = 0; i < cbApp->count(); ++i)
        history << cbApp->itemText(i);
    // The section also holds the place and the programs written just above, hence
    // SectionErase::No.
    WriteHistory(ini, FSection, QStringLiteral("App"), SectionErase::No, history);
    (void)ini.UpdateFile();
}

// Returning without calling the base method keeps the dialog open for a correction; results other
// than mrOk skip the checks. The file manager must be a plain path to a file, while the other
// application may be a bare name with arguments.
void TAppDialog::done(int r)
{
    if (ModalResultOf(r) == mrOk) {
        if (Mode == amFileMgr && !QFileInfo(edFileMgr->text().trimmed()).isFile()) {
            ErrorDialog(QStringLiteral("Please specify a file manager!"));
            edFileMgr->setFocus();
            return;
        }
        if (Mode == amApp && !CommandProgramExists(cbApp->currentText())) {
            ErrorDialog(QStringLiteral("Please specify an application!"));
            cbApp->setFocus();
            return;
        }
    }
    TModalDialog::done(r);
}

QString TAppDialog::chooseProgram(const QString &ATitle, const QString &ACurrent)
{
    EntryRequest request;
    request.Dialog = EntryDialog::FileOpen;
    request.Title = ATitle;
    // "/usr/bin/mc" opens the dialog in "/usr/bin". A bare name such as "xterm" resolves against
    // the working directory.
    request.Text = ACurrent.isEmpty() ? ProgPath : QFileInfo(ACurrent).absolutePath();
    request.FileFilter = QStringLiteral("Programs|*|all|*.*");
    const EntryAnswer answer = dialogService().inputEntry(request);
    // An empty string stands for a cancelled choice, and both callers then leave their field
    // alone.
    return answer.Result == mrOk ? answer.Text : QString();
}

void TAppDialog::bbSelFileMgrClick()
{
    const QString file = chooseProgram(QStringLiteral("Select file manager"), edFileMgr->text().trimmed());
    if (!file.isEmpty())
        edFileMgr->setText(file);
}

void TAppDialog::bbSelAppClick()
{
    QString rest = cbApp->currentText().trimmed();
    const QString file = chooseProgram(QStringLiteral("Select application"), ReadNextQuotedField(rest, u' ', u'"'));
    if (!file.isEmpty())
        AddToComboHistory(cbApp, file);
}

// The arguments are assigned only at the very end, so each return of false leaves the caller's
// values untouched. The dialog is already closed when the password is asked, so cancelling there
// ends the whole call.
bool TAppDialog::Execute(QString &User, QString &Pwd, QString &App)
{
    edAccount->setText(User);
    Mode = amFileMgr;
    if (execModal() != mrOk)
        return false;
    const QString account = edAccount->text().trimmed();
    QString pwd = Pwd;
    // The password passed in belongs to User. With "anna" passed in, typing "Anna" asks again.
    if (pwd.isEmpty() || account != User) {
        if (!EnterNewPassword(QStringLiteral("Password for user: ") + account, pwd))
            return false;
        if (pwd.isEmpty()) {
            ErrorDialog(QStringLiteral("Please enter the password of the account!"));
            return false;
        }
    }
    // A typed command enters the history only once a password is there; a refused or cancelled one
    // does not.
    if (Mode == amApp)
        AddToComboHistory(cbApp, cbApp->currentText().trimmed());
    User = account;
    Pwd = pwd;
    App = Mode == amApp ? cbApp->currentText().trimmed() : edFileMgr->text().trimmed();
    return true;
}

} // namespace kv::starter

#include "moc_AppDlg.cpp"
