/*
 * Edits the name, description and options of a shortcut that starts selected tasks or an automatic
 * backup. Prepare fills the controls from the option string by way of SetValues, and Execute reads
 * them back through Values once OK has ended the modal run. Choosing an automatic backup replaces
 * the task and description texts, while m_task and m_desc keep the given ones for a return to
 * "None". What has no control of its own, such as the error mask and the kept options, waits in
 * members between SetValues and Values.
 */
#include "taskeditor/dialogs/DesktopIconDlg.h"

#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "scheduler/dialogs/ErrorActionDlg.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kv {

namespace {

// The position in this array is the Status number that Values returns and SetValues takes, so a
// new order would change the meaning of stored options.
const char *const StatusCaptions[5] = {"Not visible", "Close automatically", "Always wait for prompt",
                                       "Wait for prompt only on errors", "Show only on errors"};

// Returns the widget it was given, so that creating and naming fit into one expression of the
// constructor's initialiser list.
template <class T> T *iconNamed(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

TDesktopIconDialog::TDesktopIconDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      edName(iconNamed(new QLineEdit(this), "edName")),
      edDescription(iconNamed(new QLineEdit(this), "edDescription")),
      edTask(iconNamed(new QLineEdit(this), "edTask")),
      btnAutoTask(iconNamed(new TNxButton(this), "btnAutoTask")),
      cbAutoTask(iconNamed(new QComboBox(this), "cbAutoTask")),
      rgStatus(iconNamed(new QGroupBox(QStringLiteral("Status window"), this), "rgStatus")),
      gbAction(iconNamed(new QGroupBox(QStringLiteral("Action after backup"), this), "gbAction")),
      btnErrAction(iconNamed(new TNxButton(this), "btnErrAction")),
      cbHide(iconNamed(new QCheckBox(QStringLiteral("No splash screen"), this), "cbHide")),
      cbChangeable(iconNamed(new QCheckBox(QStringLiteral("Action changeable by user"), this), "cbChangeable")),
      cbParallel(iconNamed(new QCheckBox(QStringLiteral("Parallel processing of tasks"), this), "cbParallel")),
      cbRunAs(iconNamed(new QCheckBox(QStringLiteral("Run as administrator"), this), "cbRunAs")),
      OKBtn(iconNamed(new TNxButton(this), "OKBtn")),
      CancelBtn(iconNamed(new TNxButton(this), "CancelBtn")),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TDesktopIconDialog"));
    edTask->setReadOnly(true);
    // The glyph numbers 0 and 1 follow the order of the names given to LoadDialogGlyphs: "ok",
    // then "cancel".
    SetupImageButton(OKBtn, QStringLiteral("OK"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    OKBtn->setDefault(true);
    CancelBtn->SetCancel(true);
    btnAutoTask->setText(QStringLiteral("..."));
    btnAutoTask->setToolTip(QStringLiteral("Automatic backups"));
    btnErrAction->setText(QStringLiteral("Action handling on errors"));
    cbAutoTask->setVisible(false);

    auto *statusLayout = new QVBoxLayout(rgStatus);
    for (int i = 0; i < 5; ++i) {
        rbStatus[i] = iconNamed(new QRadioButton(QLatin1String(StatusCaptions[i]), rgStatus), "rbStatus");
        // Replaces the shared name given just above, so that the five buttons become rbStatus0 to
        // rbStatus4.
        rbStatus[i]->setObjectName(QStringLiteral("rbStatus%1").arg(i));
        statusLayout->addWidget(rbStatus[i]);
    }
    auto *actionLayout = new QGridLayout(gbAction);
    // Addresses of the members, so that the loop can assign them. The captions and names below run
    // in the same order, which must also agree with actionButton.
    QRadioButton **buttons[] = {&rbNone, &rbStandby, &rbHibernate, &rbLogoff,
                                &rbRestart, &rbShutdown, &rbLockDown, &rbHybridDown};
    const char *captions[] = {"None", "Standby", "Hibernate", "Logoff", "Restart", "Shutdown", "Lock and shutdown",
                              "Hybrid shutdown"};
    const char *names[] = {"rbNone", "rbStandby", "rbHibernate", "rbLogoff", "rbRestart", "rbShutdown",
                           "rbLockDown", "rbHybridDown"};
    for (int i = 0; i < 8; ++i) {
        *buttons[i] = iconNamed(new QRadioButton(QLatin1String(captions[i]), gbAction), names[i]);
        // Fills column by column with four rows each: i = 5 (Shutdown) lands in row 1 of column 1.
        actionLayout->addWidget(*buttons[i], i % 4, i / 4);
        // The lambda copies this pointer, since the local array is gone by the time a click
        // arrives.
        QRadioButton *button = *buttons[i];
        connect(button, &QRadioButton::clicked, this, [this, button] { actionClicked(button); });
    }
    actionLayout->addWidget(btnErrAction, 4, 0, 1, 2);
    connect(btnErrAction, &TNxButton::clicked, this, [this] {
        if (rbNone->isChecked())
            return;
        // The error dialog works on a copy, so a refused dialog leaves m_actErr as it was.
        int mask = m_actErr;
        if (ShowErrorActionDialog(btnErrAction->mapToGlobal(btnErrAction->rect().bottomRight()), m_act, mask))
            m_actErr = mask;
    });
    // The signal comes only when the state changes. Prepare therefore sets the visibility of
    // cbChangeable itself at its end.
    connect(cbParallel, &QCheckBox::toggled, this, [this](bool on) { cbChangeable->setVisible(!on); });
    connect(btnAutoTask, &TNxButton::clicked, this, [this] {
        cbAutoTask->setVisible(true);
        // With no current entry the list opens without suggesting one of the automatic backups as
        // already chosen.
        cbAutoTask->setCurrentIndex(-1);
        cbAutoTask->showPopup();
    });
    // Unlike currentIndexChanged, activated is sent for a user's choice only, so filling the list
    // in Prepare does not run SelectAutoTask.
    connect(cbAutoTask, &QComboBox::activated, this, &TDesktopIconDialog::SelectAutoTask);

    const int m = ScaleByFormDpi(10, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Shortcut name:"), edName);
    form->addRow(QStringLiteral("Description:"), edDescription);
    auto *taskRow = new QHBoxLayout;
    taskRow->addWidget(edTask, 1);
    taskRow->addWidget(cbAutoTask);
    taskRow->addWidget(btnAutoTask);
    form->addRow(QStringLiteral("Task:"), taskRow);
    layout->addLayout(form);
    auto *groups = new QHBoxLayout;
    groups->addWidget(rgStatus);
    groups->addWidget(gbAction);
    layout->addLayout(groups);
    layout->addWidget(cbHide);
    layout->addWidget(cbChangeable);
    layout->addWidget(cbParallel);
    layout->addWidget(cbRunAs);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(OKBtn);
    bottom->addWidget(CancelBtn);
    layout->addLayout(bottom);
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("taskeditor"));
}

void TDesktopIconDialog::showEvent(QShowEvent *event)
{
    // The base class handles the event first; the form is then moved, if need be, at the size
    // Prepare gave it.
    TModalDialog::showEvent(event);
    KeepFormOnScreen(this);
}

// Maps an action to its button by its number, so this array must follow the order of
// TShortcutAction. There is no range check: the value must lie between 0 and 7.
QRadioButton *TDesktopIconDialog::actionButton(TShortcutAction action) const
{
    QRadioButton *const buttons[] = {rbNone, rbStandby, rbHibernate, rbLogoff,
                                     rbRestart, rbShutdown, rbLockDown, rbHybridDown};
    return buttons[int(action)];
}

void TDesktopIconDialog::actionClicked(QRadioButton *button)
{
    // A click has checked the button already, but SetValues also comes through here with a button
    // that may be unchecked. The siblings in the group box are unchecked by Qt's auto-exclusive
    // radio buttons.
    button->setChecked(true);
    const bool none = button == rbNone;
    btnErrAction->setEnabled(!none);
    // Takes the caption as displayed, because it is shown again in the tooltip and handed to the
    // error dialog.
    m_act = button->text();
    btnErrAction->setToolTip(none ? QString() : SafeFormat(QStringLiteral("Disable %s on errors"), {m_act}));
}

// Starts from a default TShortcutOptions, so a group without a checked button leaves the default
// of its field. Kept goes out as SetValues received it, which lets options without a control
// survive the editing.
TShortcutOptions TDesktopIconDialog::Values() const
{
    TShortcutOptions v;
    for (int i = 0; i < 5; ++i)
        if (rbStatus[i]->isChecked())
            v.Status = i;
    for (int a = 0; a < 8; ++a)
        if (actionButton(TShortcutAction(a))->isChecked())
            v.Action = TShortcutAction(a);
    v.NoSplash = cbHide->isChecked();
    v.ActionChangeable = cbChangeable->isChecked();
    v.Parallel = cbParallel->isChecked();
    v.ActErr = m_actErr;
    v.Kept = m_kept;
    return v;
}

void TDesktopIconDialog::SetValues(const TShortcutOptions &Values)
{
    // An out-of-range status is clamped to stay inside the array: 9 selects button 4, and -3
    // selects button 0.
    rbStatus[qBound(0, Values.Status, 4)]->setChecked(true);
    // Checking a button in code sends no clicked signal, so the enabling, caption and tooltip have
    // to be updated by this direct call.
    actionClicked(actionButton(Values.Action));
    cbHide->setChecked(Values.NoSplash);
    cbChangeable->setChecked(Values.ActionChangeable);
    cbParallel->setChecked(Values.Parallel);
    m_actErr = Values.ActErr;
    m_kept = Values.Kept;
}

void TDesktopIconDialog::Prepare(const QString &ACaption, const QString &ATasks, const QString &AAutoTasks,
                                 const QString &Shortcut, const QString &Description, const QString &Options,
                                 int RunAsStat)
{
    setWindowTitle(ACaption);
    edName->setText(Shortcut);
    edDescription->setText(Description);
    m_task = ATasks;
    m_desc = Description;
    int count = 0;
    const QString lines = FieldsToLines(ATasks, QLatin1Char(' '), QLatin1Char('"'), count);
    // Several tasks show as a number, with the names in the tooltip, and offer parallel
    // processing. A single task shows by name and may be exchanged for an automatic backup,
    // provided there are some to choose from.
    if (count > 1) {
        edTask->setText(SafeFormat(QStringLiteral("%u selected tasks"), {count}));
        edTask->setToolTip(lines);
        cbParallel->setVisible(true);
        btnAutoTask->setVisible(false);
    } else {
        edTask->setText(ATasks);
        cbParallel->setVisible(false);
        btnAutoTask->setVisible(!AAutoTasks.isEmpty());
    }
    cbAutoTask->clear();
    // This heading is entry 0 and "None" is added last. SelectAutoTask recognises both by
    // position, so new entries belong between them.
    cbAutoTask->addItem(QStringLiteral("Automatic backups") + QLatin1Char(':'));
    // The leading "0:" is not decoration: SelectAutoTask reads the number before the colon.
    cbAutoTask->addItem(QStringLiteral("0: ") + QStringLiteral("All \"By request\""));
    QString autoTasks = AAutoTasks;
    // The loop depends on each call removing the field it returns from autoTasks, which is why it
    // works on a copy of the parameter.
    while (!autoTasks.isEmpty())
        cbAutoTask->addItem(ReadNextQuotedField(autoTasks, QLatin1Char(','), QLatin1Char('"')));
    cbAutoTask->addItem(QStringLiteral("None"));
    cbAutoTask->setVisible(false);
    m_autoTaskNr = -1;
    m_act.clear();
    cbRunAs->setVisible(RunAsStat >= 0);
    cbRunAs->setChecked(false);
    TShortcutOptions defaults;
    SetValues(defaults);
    // Values read from the option string replace the defaults just shown, and the defaults are
    // also the fallback passed to the reader.
    SetValues(ReadShortcutOptions(Options, defaults));
    cbChangeable->setVisible(!cbParallel->isChecked());
    // Comes after the changes of visibility, so that the form fits the controls that remain.
    adjustSize();
}

void TDesktopIconDialog::SelectAutoTask(int Index)
{
    cbAutoTask->setVisible(false);
    // Heading and "None" both mean no automatic backup. With five entries, 0 and 4 restore the
    // original texts and 1 to 3 go on below; -1 is caught here too.
    if (Index <= 0 || Index >= cbAutoTask->count() - 1) {
        m_autoTaskNr = -1;
        edTask->setText(m_task);
        edDescription->setText(m_desc);
        cbChangeable->setVisible(true);
        return;
    }
    const QString entry = cbAutoTask->itemText(Index);
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    bool ok = false;
    // "3: Weekly" gives 3 and the text "Automatic backup 3: Weekly". Without a colon indexOf
    // returns -1, for which left returns the whole entry; "Weekly" is no number, so 1 is used, and
    // mid(0) keeps the full name.
    const int nr = entry.left(colon).trimmed().toInt(&ok);
    m_autoTaskNr = ok ? nr : 1;
    const QString rest = entry.mid(colon + 1);
    const QString text = m_autoTaskNr == 0
                             ? QStringLiteral("Automatic backups") + QLatin1Char(':') + rest
                             : SafeFormat(QStringLiteral("Automatic backup %u: "), {m_autoTaskNr}) + rest.trimmed();
    edTask->setText(text);
    edDescription->setText(text);
    cbChangeable->setVisible(false);
}

bool TDesktopIconDialog::Execute(const QString &ACaption, const QString &ATasks, const QString &AAutoTasks,
                                 QString &Shortcut, QString &Description, QString &Options, int &RunAsStat,
                                 int &AutoTask)
{
    Prepare(ACaption, ATasks, AAutoTasks, Shortcut, Description, Options, RunAsStat);
    // Up to here the caller's variables have only been read, so leaving now keeps them unchanged.
    if (execModal() != mrOk)
        return false;
    Options = WriteShortcutOptions(Values());
    Shortcut = edName->text();
    Description = edDescription->text();
    AutoTask = m_autoTaskNr;
    // A negative value means the box was hidden, and it stays negative instead of turning into a 0
    // nobody chose.
    if (RunAsStat >= 0)
        RunAsStat = cbRunAs->isChecked() ? 1 : 0;
    return true;
}

bool ShowDesktopIconDialog(const QString &ACaption, const QString &ATasks, const QString &AAutoTasks,
                           QString &Shortcut, QString &Description, QString &Options, int &RunAsStat, int &AutoTask)
{
    TDesktopIconDialog dialog;
    return dialog.Execute(ACaption, ATasks, AAutoTasks, Shortcut, Description, Options, RunAsStat, AutoTask);
}

} // namespace kv

#include "moc_DesktopIconDlg.cpp"
