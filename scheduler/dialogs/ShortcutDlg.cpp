/*
 * Edits the starter's command line as a form: backup groups, the action afterwards and a few
 * options. Prepare fills the controls and has ParseCmdLine apply an existing command line; Values
 * collects them again, and Execute turns that into the new command line once the user confirms.
 * Error bits and settings path have no input control here, so they travel through FActErr and
 * FIniPath unchanged. The order in Prepare matters, because parsing depends on the listed groups
 * and on whether the lock option is offered.
 */
#include "scheduler/dialogs/ShortcutDlg.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/system/InitProg.h"
#include "foundation/text/StringUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"
#include "ui/dialogs/DialogParts.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

namespace kv {

// Creates the controls with fixed texts; Prepare later replaces the title, the name caption and
// the OK text, and sets the state for each use.
TShortcutDialog::TShortcutDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      Label2(new QLabel(QStringLiteral("Settings to start backups as different user"), this)),
      Label1(new QLabel(QStringLiteral("Select backup groups"), this)),
      lbConfigs(new QListWidget(this)),
      laName(new QLabel(QStringLiteral("Name of shortcut:"), this)),
      edName(new QLineEdit(this)),
      rgAction(new QGroupBox(QStringLiteral("Action after backups"), this)),
      cbWritelog(new QCheckBox(QStringLiteral("Write log file"), this)),
      cbTerm(new QCheckBox(QStringLiteral("Terminate all running programs before starting backups"), this)),
      cbLockScreen(new QCheckBox(QStringLiteral("Lock screen during backup"), this)),
      Label3(new QLabel(QStringLiteral("Path for settings and log:"), this)),
      lbIniPath(new QLabel(this)),
      OKBtn(new TNxButton(this)),
      CancelBtn(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TShortcutDialog"));
    setWindowTitle(QStringLiteral("Create Desktop shortcut"));
    for (auto [widget, name] : {std::pair<QWidget *, const char *>{Label2, "Label2"}, {Label1, "Label1"},
                                {lbConfigs, "lbConfigs"}, {laName, "laName"}, {edName, "edName"}, {rgAction, "rgAction"},
                                {cbWritelog, "cbWritelog"}, {cbTerm, "cbTerm"}, {cbLockScreen, "cbLockScreen"},
                                {Label3, "Label3"}, {lbIniPath, "lbIniPath"}, {OKBtn, "OKBtn"}, {CancelBtn, "CancelBtn"}})
        widget->setObjectName(QLatin1String(name));
    QFont bold = Label2->font();
    bold.setBold(true);
    Label2->setFont(bold);
    lbConfigs->setSelectionMode(QAbstractItemView::MultiSelection);
    lbConfigs->setMinimumHeight(ScaleByFormDpi(90, this));
    Label1->setBuddy(lbConfigs);
    laName->setBuddy(edName);
    const char *const actions[7] = {"None", "Prompt", "Standby", "Hibernate", "Logoff", "Shutdown", "Restart"};
    auto *group = new QGridLayout(rgAction);
    // The button's number is the value of TShortcutValues::Action, so the order of the captions
    // must not change. Two buttons share a row: number 5 lands in row 2, column 1.
    for (int i = 0; i < 7; ++i) {
        rbAction[i] = new QRadioButton(QLatin1String(actions[i]), rgAction);
        rbAction[i]->setObjectName(QStringLiteral("rbAction%1").arg(i));
        group->addWidget(rbAction[i], i / 2, i % 2);
        // updateTerm reads all seven buttons, so none may be checked before the loop has created
        // them; Prepare checks the first one.
        connect(rbAction[i], &QRadioButton::toggled, this, &TShortcutDialog::updateTerm);
    }
    SetupImageButton(OKBtn, QStringLiteral("OK"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    OKBtn->setDefault(true);
    CancelBtn->SetCancel(true);
    const int m = ScaleByFormDpi(10, this);
    auto *g = new QGridLayout(this);
    g->setContentsMargins(m, m, m, m);
    // Ties the dialog to its layout's size hint, so it cannot be resized by hand and adapts when
    // the lock box is hidden.
    g->setSizeConstraint(QLayout::SetFixedSize);
    g->addWidget(Label2, 0, 0, 1, 2);
    g->addWidget(Label1, 1, 0, 1, 2);
    g->addWidget(lbConfigs, 2, 0, 1, 2);
    g->addWidget(laName, 3, 0, 1, 2);
    g->addWidget(edName, 4, 0, 1, 2);
    g->addWidget(rgAction, 5, 0, 1, 2);
    g->addWidget(cbWritelog, 6, 0, 1, 2);
    g->addWidget(cbTerm, 7, 0, 1, 2);
    g->addWidget(cbLockScreen, 8, 0, 1, 2);
    g->addWidget(Label3, 9, 0, 1, 2);
    g->addWidget(lbIniPath, 10, 0, 1, 2);
    g->setColumnMinimumWidth(0, ScaleByFormDpi(300, this));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    g->addLayout(buttons, 11, 0, 1, 2);
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("sched"));
}

// The checked button's number, 0 (none) when no button is checked yet.
int TShortcutDialog::action() const
{
    for (int i = 0; i < 7; ++i)
        if (rbAction[i]->isChecked())
            return i;
    return 0;
}

// Terminating programs is offered from standby (2) on, not for none or prompt. The tick is removed
// as well, so that a disabled box does not end up in Values.
void TShortcutDialog::updateTerm()
{
    cbTerm->setEnabled(action() > 1);
    if (!cbTerm->isEnabled())
        cbTerm->setChecked(false);
}

// Resets what an earlier use left behind, then applies CmdLine. The groups and the visibility of
// the lock box must be set before ParseCmdLine, which reads both.
void TShortcutDialog::Prepare(const QString &ATitle, const QString &ACaption, bool AShowLock, const QString &ConfigList,
                              const QString &AName, const QString &CmdLine, const QString &APrompt)
{
    setWindowTitle(ATitle);
    OKBtn->setText(APrompt.isEmpty() ? QStringLiteral("OK") : APrompt);
    laName->setText(ACaption);
    edName->setText(AName);
    lbConfigs->clear();
    QString rest = ConfigList;
    // Takes one comma-separated field at a time, quotes respected, until nothing is left; empty
    // fields add no group.
    while (!rest.isEmpty()) {
        const QString group = ReadNextQuotedField(rest, u',', u'"');
        if (!group.isEmpty())
            lbConfigs->addItem(group);
    }
    rbAction[0]->setChecked(true);
    FActErr = 0;
    FIniPath.clear();
    cbWritelog->setChecked(false);
    cbLockScreen->setVisible(AShowLock);
    cbLockScreen->setChecked(false);
    ParseCmdLine(CmdLine);
    // The default folder is only displayed. FIniPath stays empty, so Values still reports that no
    // path was given.
    const QString ini = FIniPath.isEmpty() ? GetAppDataDir() : FIniPath;
    // The list's size hint serves as the width, as the dialog may not have been laid out yet. The
    // hint below holds the full path.
    lbIniPath->setText(lbIniPath->fontMetrics().elidedText(ini, Qt::ElideMiddle, lbConfigs->sizeHint().width()));
    lbIniPath->setToolTip(ini);
    // Needed after parsing: a command line with the terminate option but no action ticks the box,
    // and this clears it again.
    updateTerm();
    adjustSize();
}

// Sets every control from the parsed values, so groups that CmdLine does not name are deselected.
void TShortcutDialog::ParseCmdLine(const QString &CmdLine)
{
    QStringList groups;
    for (int i = 0; i < lbConfigs->count(); ++i)
        groups.append(lbConfigs->item(i)->text());
    // isHidden() tells whether the box itself was hidden. isVisible() would be false for every
    // control here while the dialog is not shown.
    const TShortcutValues v = ParseShortcutCmdLine(CmdLine, groups, !cbLockScreen->isHidden());
    for (int i = 0; i < lbConfigs->count(); ++i)
        lbConfigs->item(i)->setSelected(v.Groups.contains(lbConfigs->item(i)->text()));
    // Comes before cbTerm, because changing the action runs updateTerm, which may clear that box.
    rbAction[v.Action]->setChecked(true);
    cbTerm->setChecked(v.Term);
    cbLockScreen->setChecked(v.LockScreen);
    cbWritelog->setChecked(v.WriteLog);
    FActErr = v.ActErr;
    FIniPath = v.IniPath;
}

// Reads the form back. Groups come in list order, not in the order of clicking, and a hidden lock
// box counts as off.
TShortcutValues TShortcutDialog::Values() const
{
    TShortcutValues v;
    for (int i = 0; i < lbConfigs->count(); ++i)
        if (lbConfigs->item(i)->isSelected())
            v.Groups.append(lbConfigs->item(i)->text());
    v.Action = action();
    v.WriteLog = cbWritelog->isChecked();
    v.Term = cbTerm->isChecked();
    v.LockScreen = !cbLockScreen->isHidden() && cbLockScreen->isChecked();
    v.ActErr = FActErr;
    v.IniPath = FIniPath;
    return v;
}

// Gives the options without the groups, unlike the full command line that Execute returns.
QString TShortcutDialog::BuildCmdLine() const
{
    return BuildShortcutOptions(Values());
}

// Checks the input for OK only; any other result closes at once. A failed check reports the
// problem, focuses the control and returns without closing.
void TShortcutDialog::done(int r)
{
    if (ModalResultOf(r) == mrOk) {
        if (lbConfigs->selectedItems().isEmpty()) {
            ErrorDialog(QStringLiteral("Please select at least one backup group!"));
            lbConfigs->setFocus();
            return;
        }
        // The name is checked only when its field is in use; a hidden field may stay empty.
        if (!edName->isHidden()) {
            const QString name = edName->text().trimmed();
            QString problem;
            if (name.isEmpty())
                problem = QStringLiteral("Please specify a name for this task!");
            else if (!IsValidFileName(name))
                problem = SafeFormat(QStringLiteral("\"%s\" contains invalid characters (%s)!"),
                                     {name, QStringLiteral("* ? < > : \" / \\ |")});
            if (!problem.isEmpty()) {
                ErrorDialog(problem);
                edName->setFocus();
                return;
            }
        }
    }
    TModalDialog::done(r);
}

// AName and CmdLine are input and output: they are overwritten only after OK and keep their values
// on cancel. The name is returned trimmed, just as done() checked it.
bool TShortcutDialog::Execute(const QString &ATitle, const QString &ACaption, bool AShowLock, const QString &ConfigList,
                              QString &AName, QString &CmdLine, const QString &APrompt)
{
    Prepare(ATitle, ACaption, AShowLock, ConfigList, AName, CmdLine, APrompt);
    if (execModal() != mrOk)
        return false;
    AName = edName->text().trimmed();
    CmdLine = BuildShortcutCmdLine(Values());
    return true;
}

} // namespace kv

#include "moc_ShortcutDlg.cpp"
