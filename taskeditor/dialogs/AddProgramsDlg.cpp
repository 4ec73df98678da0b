/*
 * Shows and edits the two programs of a backup task, one run before and one after the backup,
 * through two nearly identical sets of controls. A bool picks the side everywhere and doubles as
 * the index into the controls and the histories. Execute turns the task's records into fields,
 * shows them, and converts them back only on OK. The histories take another path: they are loaded
 * once from the ini file, changed in memory and written when the dialog is destroyed. Any change
 * of a command text by the user also starts a background look at whether it is a console program.
 */
#include "taskeditor/dialogs/AddProgramsDlg.h"

#include "foundation/files/FileUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/InitProg.h"
#include "foundation/system/LatestQuery.h"
#include "foundation/system/WinShell.h"
#include "foundation/ini/ListUtils.h"
#include "ui/dialogs/PhDlg.h"
#include "ui/widgets/ModalDialog.h"
#include "ui/widgets/WindowPlacement.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kv {

namespace {

// The pause after a key before the typed program's file is read.
constexpr int ConsoleQueryPause = 300;

// What the browser offers: what a run can start without a shell.
const char *const ProgramFilter =
    "Programs|*|Shell scripts|*.sh|Desktop entries|*.desktop|all|*";

// Creates a child with an object name. The text reaches buttons only (check boxes and radio
// buttons included); for other widgets it is ignored, so a group box gets its title separately.
template <class T> T *named(QWidget *AParent, const QString &AName, const QString &AText = QString())
{
    auto *w = new T(AParent);
    w->setObjectName(AName);
    if constexpr (std::is_base_of_v<QAbstractButton, T>)
        w->setText(AText);
    return w;
}

} // namespace

// Both sides must be built before the histories are filled, because fillHistory uses the combo
// boxes made there. Without a parent the dialog belongs to the main form.
TAddProgramsDialog::TAddProgramsDialog(QWidget *AParent) : QDialog(AParent ? AParent : MainForm())
{
    setObjectName(QStringLiteral("TAddProgramsDialog"));
    setWindowTitle(tr("External programs"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(buildProgram(false));
    layout->addWidget(buildProgram(true));
    cbEncrypt = named<QCheckBox>(this, QStringLiteral("cbEncrypt"), tr("Encrypt command lines in saved task"));
    layout->addWidget(cbEncrypt);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OKBtn"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelBtn"));
    layout->addWidget(buttons);
    // The window keeps to the size its layout wants, so it closes up when Execute hides the
    // encryption box.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The lists are still empty here, which leaves both history boxes disabled until Init loads
    // something.
    fillHistory(false);
    fillHistory(true);
}

// This runs after Cancel as well, so an edited history list is kept even when the programs are
// not. Without a name nothing was loaded, and nothing is written.
TAddProgramsDialog::~TAddProgramsDialog()
{
    if (!m_iniName.isEmpty())
        WriteCommandHistories(m_iniName, m_history[0], m_history[1]);
}

// Builds one side and stores its controls in Programs, false being 0 and true 1. The side also
// goes into the object names: "ed%1Cmd" becomes edPreCmd or edPostCmd. Only the after side has the
// skip conditions, and only the before side has the exit code threshold, so the other side must
// not touch those members.
QGroupBox *TAddProgramsDialog::buildProgram(bool AAfter)
{
    const QString w = AAfter ? QStringLiteral("Post") : QStringLiteral("Pre");
    TProgramControls &c = Programs[AAfter];
    c.Group = named<QGroupBox>(this, QStringLiteral("gb%1").arg(w));
    auto *grid = new QGridLayout(c.Group);
    c.Active = named<QCheckBox>(c.Group, QStringLiteral("cb%1Exec").arg(w),
                                AAfter ? tr("Execute after backup:") : tr("Execute before backup:"));
    grid->addWidget(c.Active, 0, 0, 1, 4);
    c.Command = named<QLineEdit>(c.Group, QStringLiteral("ed%1Cmd").arg(w));
    c.Command->setMinimumWidth(ScaleByFormDpi(420, this));
    c.Command->setPlaceholderText(tr("Command line: program and arguments"));
    c.History = named<QComboBox>(c.Group, QStringLiteral("ed%1CmdList").arg(w));
    c.History->setToolTip(tr("Recently used command lines"));
    c.History->setContextMenuPolicy(Qt::CustomContextMenu);
    c.History->setFixedWidth(ScaleByFormDpi(24, this) + c.History->sizeHint().height());
    c.Browse = named<QPushButton>(c.Group, QStringLiteral("btn%1Browse").arg(w), tr("..."));
    c.Browse->setToolTip(tr("Select program"));
    c.Placeholder = named<QPushButton>(c.Group, QStringLiteral("btn%1Ph").arg(w), QStringLiteral("%"));
    c.Placeholder->setToolTip(tr("Insert placeholder"));
    // A click leaves the focus, and with it any selected text, in the command line, where the
    // placeholder is inserted.
    c.Placeholder->setFocusPolicy(Qt::NoFocus);
    auto *line = new QHBoxLayout;
    line->addWidget(c.Command, 1);
    line->addWidget(c.History);
    line->addWidget(c.Browse);
    line->addWidget(c.Placeholder);
    grid->addLayout(line, 1, 0, 1, 4);
    // The two radio buttons exclude each other because they share the group box as parent.
    c.WaitEnd = named<QRadioButton>(c.Group, QStringLiteral("rb%1WaitEnd").arg(w), tr("Wait until program terminates"));
    c.WaitLimit = named<QRadioButton>(c.Group, QStringLiteral("rb%1WaitLimit").arg(w), tr("Do not wait more than"));
    c.Seconds = named<QSpinBox>(c.Group, QStringLiteral("se%1Time").arg(w));
    c.Seconds->setRange(1, 3600);
    c.Seconds->setValue(5);
    c.Seconds->setSuffix(tr(" s"));
    c.IgnoreTimeout = named<QCheckBox>(c.Group, QStringLiteral("cb%1Timeout").arg(w), tr("Ignore timeout (the program is ended)"));
    c.AsAdmin = named<QCheckBox>(c.Group, QStringLiteral("cb%1Admin").arg(w), tr("Prompt to run as administrator"));
    c.ShowConsole = named<QCheckBox>(c.Group, QStringLiteral("cb%1Console").arg(w), tr("Show console output if available"));
    c.ConsoleQuery = new LatestQuery(ConsoleQueryPause, this);
    c.ConsoleQuery->setObjectName(QStringLiteral("console%1Query").arg(w));
    grid->addWidget(c.WaitEnd, 2, 0, 1, 2);
    grid->addWidget(c.AsAdmin, 2, 2, 1, 2);
    grid->addWidget(c.WaitLimit, 3, 0);
    grid->addWidget(c.Seconds, 3, 1);
    grid->addWidget(c.ShowConsole, 3, 2, 1, 2);
    grid->addWidget(c.IgnoreTimeout, 4, 0, 1, 2);
    if (AAfter) {
        auto *conditions = named<QGroupBox>(c.Group, QStringLiteral("gbPostConditions"));
        conditions->setTitle(tr("Do not run this program if"));
        auto *cl = new QGridLayout(conditions);
        cbCanceled = named<QCheckBox>(conditions, QStringLiteral("cbCanceled"), tr("backup was canceled by user"));
        cbErrors = named<QCheckBox>(conditions, QStringLiteral("cbErrors"), tr("backup had errors"));
        cbNoFiles = named<QCheckBox>(conditions, QStringLiteral("cbNoFiles"), tr("no files had to be backed up"));
        cbIgnoreCode = named<QCheckBox>(conditions, QStringLiteral("cbIgnoreCode"), tr("Ignore returned errorcode"));
        cl->addWidget(cbCanceled, 0, 0);
        cl->addWidget(cbErrors, 0, 1);
        cl->addWidget(cbNoFiles, 1, 0);
        cl->addWidget(cbIgnoreCode, 1, 1);
        grid->addWidget(conditions, 5, 0, 1, 4);
    } else {
        auto *level = new QHBoxLayout;
        level->addWidget(new QLabel(tr("Cancel backup if returned errorcode is equal to or greater than"), c.Group));
        seErrorLevel = named<QSpinBox>(c.Group, QStringLiteral("seErrorLevel"));
        // 0 is the usual exit code for success and 255 the highest a process can return, so the
        // threshold stays between them.
        seErrorLevel->setRange(1, 255);
        level->addWidget(seErrorLevel);
        level->addStretch();
        grid->addLayout(level, 5, 0, 1, 4);
    }
    connect(c.WaitLimit, &QRadioButton::toggled, c.Seconds, &QSpinBox::setEnabled);
    // This signal also comes from setText and insert, so browsing, history and placeholders update
    // the console box just as typing does. showFields has to block it.
    connect(c.Command, &QLineEdit::textChanged, this, [this, AAfter] { updateConsole(AAfter, true); });
    // clicked reports the user only; the setChecked in showFields does not start a query.
    connect(c.Active, &QCheckBox::clicked, this, [this, AAfter](bool AOn) {
        if (AOn)
            updateConsole(AAfter, false);
    });
    connect(c.Browse, &QPushButton::clicked, this, [this, AAfter] { browse(AAfter); });
    connect(c.Placeholder, &QPushButton::clicked, this, [this, AAfter] { insertPlaceholder(AAfter); });
    connect(c.History, &QComboBox::activated, this, [this, AAfter](int AIndex) { historyChosen(AAfter, AIndex); });
    connect(c.History, &QWidget::customContextMenuRequested, this, [this, AAfter](const QPoint &APos) {
        QMenu menu(this);
        QAction *edit = menu.addAction(tr("Edit list ..."));
        menu.addAction(tr("Cancel"));
        // The result is null when the menu is dismissed, so that and Cancel both change nothing.
        if (menu.exec(Programs[AAfter].History->mapToGlobal(APos)) == edit)
            editHistory(AAfter);
    });
    return c.Group;
}

void TAddProgramsDialog::Init(const QString &AIniName)
{
    // Later names are ignored because the destructor writes to the remembered file: a second one
    // would receive histories read from the first. An empty name leaves the dialog open for a
    // later call.
    if (!m_iniName.isEmpty() || AIniName.isEmpty())
        return;
    m_iniName = AIniName;
    ReadCommandHistories(AIniName, m_history[0], m_history[1]);
    fillHistory(false);
    fillHistory(true);
}

void TAddProgramsDialog::fillHistory(bool AAfter)
{
    QComboBox *box = Programs[AAfter].History;
    box->clear();
    box->addItems(m_history[AAfter]);
    // Adding items to an empty combo box selects the first one, so the selection is cleared again.
    box->setCurrentIndex(-1);
    box->setEnabled(!m_history[AAfter].isEmpty());
}

void TAddProgramsDialog::showFields(bool AAfter, const TProgramFields &AFields)
{
    TProgramControls &c = Programs[AAfter];
    {
        // The stored console choice stands: no look at the program file for it.
        const QSignalBlocker quiet(c.Command);
        c.Command->setText(AFields.Command);
    }
    c.Active->setChecked(AFields.Active);
    c.IgnoreTimeout->setChecked(AFields.IgnoreTimeout);
    c.AsAdmin->setChecked(AFields.AsAdmin);
    c.ShowConsole->setChecked(AFields.ShowConsole);
    // Both calls are needed. The checked button of an exclusive pair cannot be unchecked directly,
    // so going from a limit to no limit works only through checking WaitEnd.
    c.WaitLimit->setChecked(AFields.LimitWait);
    c.WaitEnd->setChecked(!AFields.LimitWait);
    // The spin box clamps to its range: a stored 0 shows as 1 and is read back as 1.
    c.Seconds->setValue(AFields.Seconds);
    // toggled comes only with a change. In a fresh dialog WaitLimit is already off, so without
    // this line the seconds would stay enabled for a program without a limit.
    c.Seconds->setEnabled(AFields.LimitWait);
    if (AAfter) {
        cbCanceled->setChecked(AFields.NotIfCanceled);
        cbErrors->setChecked(AFields.NotIfErrors);
        cbNoFiles->setChecked(AFields.NotIfNoFiles);
        cbIgnoreCode->setChecked(AFields.IgnoreExitCode);
    } else {
        seErrorLevel->setValue(AFields.Threshold);
    }
}

// The counterpart of showFields. Members that belong to the other side keep the defaults of
// TProgramFields.
TProgramFields TAddProgramsDialog::readFields(bool AAfter) const
{
    const TProgramControls &c = Programs[AAfter];
    TProgramFields f;
    f.Command = c.Command->text().trimmed();
    f.Active = c.Active->isChecked();
    f.IgnoreTimeout = c.IgnoreTimeout->isChecked();
    f.AsAdmin = c.AsAdmin->isChecked();
    f.ShowConsole = c.ShowConsole->isChecked();
    f.LimitWait = c.WaitLimit->isChecked();
    f.Seconds = c.Seconds->value();
    if (AAfter) {
        f.NotIfCanceled = cbCanceled->isChecked();
        f.NotIfErrors = cbErrors->isChecked();
        f.NotIfNoFiles = cbNoFiles->isChecked();
        f.IgnoreExitCode = cbIgnoreCode->isChecked();
    } else {
        f.Threshold = seErrorLevel->value();
    }
    return f;
}

bool TAddProgramsDialog::Execute(const QString &APath, TExternalProg &APreCmd, TExternalProg &APostCmd)
{
    // A negative value hides the encryption box, and nothing is handed back for it.
    int encrypt = -1;
    return Execute(APath, APreCmd, APostCmd, encrypt);
}

bool TAddProgramsDialog::Execute(const QString &APath, TExternalProg &APreCmd, TExternalProg &APostCmd,
                                 int &AEncrypt)
{
    m_path = APath;
    for (const bool after : {false, true}) {
        // The fields start from what the controls show, so a value LoadProgramFields leaves alone
        // stays as it is, such as the 5 seconds of a fresh dialog.
        TProgramFields fields = readFields(after);
        LoadProgramFields(after ? APostCmd : APreCmd, after, fields);
        showFields(after, fields);
    }
    cbEncrypt->setVisible(AEncrypt >= 0);
    cbEncrypt->setChecked(AEncrypt == 1);
    adjustSize();
    // Up to here only the controls have changed, so leaving now keeps the caller's records and
    // AEncrypt as they were.
    if (exec() != QDialog::Accepted)
        return false;
    for (const bool after : {false, true}) {
        const TProgramFields fields = readFields(after);
        // This changes the list in memory; the ini file gets it from the destructor.
        AddToHistoryList(m_history[after], HistoryText(fields.Command));
        (after ? APostCmd : APreCmd) = SaveProgramFields(fields, after);
    }
    if (AEncrypt >= 0)
        AEncrypt = cbEncrypt->isChecked() ? 1 : 0;
    return true;
}

// The program file may lie on a mount that does not answer: the keys never wait for it, and
// only the answer for the latest text ticks the box.
void TAddProgramsDialog::updateConsole(bool AAfter, bool ATyped)
{
    TProgramControls &c = Programs[AAfter];
    // The text is taken here, on the GUI thread, because the work below runs on another one and
    // must not touch the widgets.
    const QString program = FirstCommandField(c.Command->text());
    QCheckBox *box = c.ShowConsole;
    // The work is in two steps: the outer function reads the file in the background, and the
    // function it returns sets the box back on the GUI thread.
    LatestQuery::Work work = [program, box]() -> LatestQuery::Apply {
        // A script is a console program to the system, but the user decides whether it gets a
        // terminal window: the box keeps what it shows.
        if (IsShellScript(program))
            return [] {};
        // An empty command unticks the box without looking for a file.
        const bool console = !program.isEmpty() && IsConsoleApp(program);
        return [box, console] { box->setChecked(console); };
    };
    // Typing waits for the 300 ms pause so that half-typed names are not looked up; switching the
    // program on asks at once.
    if (ATyped)
        c.ConsoleQuery->request(std::move(work));
    else
        c.ConsoleQuery->requestNow(std::move(work));
}

void TAddProgramsDialog::browse(bool AAfter)
{
    TProgramControls &c = Programs[AAfter];
    EntryRequest request;
    request.Dialog = EntryDialog::FileOpen;
    request.Title = AAfter ? tr("Select program to be executed after backup")
                           : tr("Select program to be executed before backup");
    request.FileFilter = QString::fromLatin1(ProgramFilter);
    const QString program = FirstCommandField(c.Command->text());
    const QString before = FirstCommandField(Programs[0].Command->text());
    // The browser starts at the program already entered. An empty after side borrows the folder of
    // the before program: with /opt/tools/dump.sh there, it starts in /opt/tools. Failing both, it
    // uses the path given to Execute.
    if (!program.isEmpty())
        request.Text = program;
    else if (AAfter && !before.isEmpty())
        request.Text = QFileInfo(before).absolutePath();
    else
        request.Text = m_path;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk || answer.Text.isEmpty())
        return;
    // The whole line is replaced, so arguments typed earlier are gone.
    c.Command->setText(QuotedProgram(answer.Text));
}

void TAddProgramsDialog::insertPlaceholder(bool AAfter)
{
    TProgramControls &c = Programs[AAfter];
    EntryRequest request;
    request.Dialog = EntryDialog::Placeholder;
    // The two sides ask for different placeholder types.
    request.PhType = AAfter ? ptPostEx : ptPreEx;
    request.Pos = GetBottomRightPos(c.Placeholder);
    const EntryAnswer answer = dialogService().inputEntry(request);
    // The text goes in at the cursor and replaces a selection.
    if (answer.Result == mrOk && !answer.Text.isEmpty())
        c.Command->insert(answer.Text);
    c.Command->setFocus();
}

void TAddProgramsDialog::historyChosen(bool AAfter, int AIndex)
{
    if (AIndex < 0 || AIndex >= m_history[AAfter].size())
        return;
    // The history keeps its own form of a command, made by HistoryText in Execute, so it is
    // converted back for this side before it is shown.
    Programs[AAfter].Command->setText(CommandFromHistory(m_history[AAfter][AIndex], AAfter));
    // With no entry left selected, the box acts as a plain menu of commands.
    Programs[AAfter].History->setCurrentIndex(-1);
}

void TAddProgramsDialog::editHistory(bool AAfter)
{
    EntryRequest request;
    request.Dialog = EntryDialog::HistoryList;
    request.Title = tr("Edit list");
    request.List = m_history[AAfter];
    request.AllowDelete = true;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return;
    // The new list holds at once, whatever button later closes the dialog. The combo box must be
    // refilled with it, since historyChosen uses the box's row as index into this list.
    m_history[AAfter] = answer.List;
    fillHistory(AAfter);
}

// F1 opens the help page and F11 shows the help text of the focused control. Both keys end here,
// F11 even when there is no text; the others go on to QDialog, which handles Enter and Escape.
void TAddProgramsDialog::keyPressEvent(QKeyEvent *AEvent)
{
    if (AEvent->key() == Qt::Key_F1) {
        ShowHelp(QStringLiteral("kv-options.html#ext"));
        return;
    }
    if (AEvent->key() == Qt::Key_F11) {
        const QString text = TModalDialog::helpTextOf(focusWidget());
        if (!text.isEmpty())
            InfoDialog(text);
        return;
    }
    QDialog::keyPressEvent(AEvent);
}

bool ShowAddProgramsDialog(const QString &APath, TExternalProg &APreCmd, TExternalProg &APostCmd, int &AEncrypt)
{
    TAddProgramsDialog dialog;
    // This comes before Execute so that the history boxes are filled when the dialog appears.
    dialog.Init(IniName);
    return dialog.Execute(APath, APreCmd, APostCmd, AEncrypt);
}

bool ShowAddProgramsDialog(const QString &APath, TExternalProg &APreCmd, TExternalProg &APostCmd)
{
    int encrypt = -1;
    return ShowAddProgramsDialog(APath, APreCmd, APostCmd, encrypt);
}

} // namespace kv

#include "moc_AddProgramsDlg.cpp"
