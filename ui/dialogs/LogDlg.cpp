/*
 * Edits log settings held as a mode word and a log file name. Setup stores the kind and the old
 * word, then showControls puts the TLogControls worked out by ShowLogSettings into the widgets;
 * Result goes back through readControls, LogWordOnOk and LogNameOnOk. In between, modeClicked
 * adapts the options to the chosen mode and useTaskLog switches between the default and the task's
 * own file. The click handlers and Result read what Setup stored, so Setup has to come first.
 * Execute hands nothing to its caller before OK.
 */
#include "ui/dialogs/LogDlg.h"

#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/DialogService.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/PhDlg.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kv {

namespace {

// Line edits and group boxes take no text here, so AText is ignored for them. The test has to be
// constexpr because QGroupBox has no setText and the call would not compile.
template <class T>
T *named(QWidget *AParent, const char *AName, const QString &AText = QString())
{
    auto *w = new T(AParent);
    w->setObjectName(QString::fromLatin1(AName));
    if constexpr (!std::is_same_v<T, QLineEdit> && !std::is_same_v<T, QGroupBox>)
        w->setText(AText);
    return w;
}

} // namespace

TLogDialog::TLogDialog(QWidget *AParent) : TModalDialog(AParent ? AParent : MainForm())
{
    setObjectName(QStringLiteral("TLogDialog"));
    setWindowTitle(tr("Settings for log"));
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    auto *modeBox = named<QGroupBox>(this, "rgMode");
    modeBox->setTitle(tr("Mode:"));
    auto *modeLayout = new QVBoxLayout(modeBox);
    rgMode = new QButtonGroup(this);
    const QString modes[] = {tr("&Off"), tr("&Short"), tr("&Long"), tr("&Verbose")};
    // The button ids are the mode numbers, 0 for Off to 3 for Verbose, so checkedId() is the mode
    // itself and the order of the captions matters.
    for (int i = 0; i < 4; ++i) {
        auto *rb = named<QRadioButton>(modeBox, "", modes[i]);
        rb->setObjectName(QStringLiteral("rbMode%1").arg(i));
        rgMode->addButton(rb, i);
        modeLayout->addWidget(rb);
    }
    top->addWidget(modeBox);
    gbOptions = named<QGroupBox>(this, "gbOptions");
    gbOptions->setTitle(tr("Options:"));
    auto *options = new QVBoxLayout(gbOptions);
    // No caption yet: showControls and modeClicked set it from WarningCaption.
    cbWarning = named<QCheckBox>(gbOptions, "cbWarning");
    cbPrint = named<QCheckBox>(gbOptions, "cbPrint", tr("Print automatically after action"));
    cbErrSummary = named<QCheckBox>(gbOptions, "cbErrSummary", tr("Error summary"));
    for (QWidget *w : {static_cast<QWidget *>(cbWarning), static_cast<QWidget *>(cbPrint),
                       static_cast<QWidget *>(cbErrSummary)})
        options->addWidget(w);
    options->addStretch();
    top->addWidget(gbOptions, 1);
    layout->addLayout(top);

    gbLogFile = named<QGroupBox>(this, "gbLogFile");
    gbLogFile->setTitle(tr("Log file"));
    auto *file = new QGridLayout(gbLogFile);
    // Both radio buttons have the same parent, which makes them exclusive in Qt without a button
    // group.
    rbDefLog = named<QRadioButton>(gbLogFile, "rbDefLog", tr("Use default log file"));
    rbTaskLog = named<QRadioButton>(gbLogFile, "rbTaskLog", tr("Use following log file for current task"));
    edLogname = named<QLineEdit>(gbLogFile, "edLogname");
    btnPlaceholder = named<QToolButton>(gbLogFile, "btnPlaceholder", QStringLiteral("%"));
    btnPlaceholder->setToolTip(tr("Insert placeholder"));
    btnTaskName = named<QPushButton>(gbLogFile, "btnTaskName", tr("Set to name of task"));
    cbDelLog = named<QCheckBox>(gbLogFile, "cbDelLog", tr("Delete previous log entries"));
    laDir = named<QLabel>(gbLogFile, "laDir", tr("Directory:"));
    laLogDir = named<QLabel>(gbLogFile, "laLogDir");
    file->addWidget(rbDefLog, 0, 0, 1, 3);
    file->addWidget(rbTaskLog, 1, 0, 1, 3);
    file->addWidget(edLogname, 2, 0, 1, 2);
    file->addWidget(btnPlaceholder, 2, 2);
    file->addWidget(cbDelLog, 3, 0);
    file->addWidget(btnTaskName, 3, 1, 1, 2);
    file->addWidget(laDir, 4, 0);
    file->addWidget(laLogDir, 4, 1, 1, 2);
    layout->addWidget(gbLogFile);

    auto *buttons = new QHBoxLayout;
    bbLogReset = named<QPushButton>(this, "bbLogReset", tr("Defaults"));
    bbLogReset->setToolTip(tr("Set values to global preferences"));
    buttons->addWidget(bbLogReset);
    buttons->addStretch();
    auto *glyphs = LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")});
    auto *ok = new TNxButton(this);
    ok->setObjectName(QStringLiteral("OKBtn"));
    auto *cancel = new TNxButton(this);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    SetupImageButton(ok, tr("OK"), glyphs, 0, mrOk);
    SetupImageButton(cancel, tr("Cancel"), glyphs, 1, mrCancel);
    ok->setDefault(true);
    cancel->SetCancel(true);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connectModalButtons();

    // idClicked and clicked come from the user's clicks, not from setChecked, so the handlers can
    // set buttons without setting off one another.
    connect(rgMode, &QButtonGroup::idClicked, this, [this](int AMode) { modeClicked(AMode); });
    connect(cbWarning, &QCheckBox::clicked, this, [this](bool AOn) {
        if (AOn && rgMode->checkedId() == 0) {
            // Ticking the warning while the mode is Off moves it to 1, Short. modeClicked clears
            // the tick, so it has to be set again afterwards.
            modeClicked(1);
            cbWarning->setChecked(true);
        }
    });
    connect(rbDefLog, &QRadioButton::clicked, this, [this] { useTaskLog(false); });
    connect(rbTaskLog, &QRadioButton::clicked, this, [this] { useTaskLog(true); });
    connect(btnTaskName, &QPushButton::clicked, this, [this] {
        // Enables the field first, since a disabled one cannot take the focus. It fills only an
        // empty field; the next line replaces a typed name too.
        useTaskLog(true);
        edLogname->setText(DefaultTaskLogName(m_kind));
        edLogname->setFocus();
    });
    connect(btnPlaceholder, &QToolButton::clicked, this, [this] {
        EntryRequest request;
        request.Dialog = EntryDialog::Placeholder;
        request.Pos = btnPlaceholder->mapToGlobal(QPoint(btnPlaceholder->width(), btnPlaceholder->height()));
        request.PhType = m_kind == lkBackup ? ptBuLog : ptOtherLog;
        const EntryAnswer answer = dialogService().inputEntry(request);
        if (answer.Result != mrOk)
            return;
        edLogname->insert(answer.Text); // replaces the selection
        edLogname->setFocus();
    });
    connect(bbLogReset, &QPushButton::clicked, this, [this] {
        // The controls now show the program-wide settings, but m_oldWord stays, so Result still
        // passes on the word given to Setup.
        const int word = ProgramEnvironment()->ProgramSettings.LogSettings.LogMode;
        const QString name = (word & LogDlgPerTask) != 0 ? QStringLiteral("%taskname%.log") : QString();
        showControls(ShowLogSettings(m_kind, word, name, GetLogDir()));
    });
}

void TLogDialog::showControls(const TLogControls &c)
{
    // Mode has to be 0 to 3: the group returns null for an id it does not hold.
    rgMode->button(c.Mode)->setChecked(true);
    gbOptions->setVisible(c.OptionsVisible);
    cbWarning->setText(c.WarningCaption);
    cbWarning->setVisible(c.WarningVisible);
    cbWarning->setChecked(c.Warning);
    cbPrint->setChecked(c.Print);
    cbErrSummary->setVisible(c.SummaryVisible);
    cbErrSummary->setChecked(c.Summary);
    (c.TaskLog ? rbTaskLog : rbDefLog)->setChecked(true);
    edLogname->setText(c.Name);
    edLogname->setEnabled(c.TaskLog);
    btnPlaceholder->setEnabled(c.TaskLog);
    cbDelLog->setEnabled(c.DeleteEnabled);
    cbDelLog->setChecked(c.DeletePrevious);
    // A box 500 wide allows 490 pixels; one 150 wide gets the minimum of 200. The tooltip carries
    // the full path only when it was shortened.
    const QString shown =
        laLogDir->fontMetrics().elidedText(c.Folder, Qt::ElideMiddle, std::max(gbLogFile->width() - 10, 200));
    laLogDir->setText(shown);
    laLogDir->setToolTip(shown != c.Folder ? c.Folder : QString());
    laDir->setVisible(!c.Folder.isEmpty());
    laLogDir->setVisible(!c.Folder.isEmpty());
}

TLogControls TLogDialog::readControls() const
{
    TLogControls c;
    // checkedId() is -1 without a checked button and counts as Off. ApplyLogMode goes first so
    // that the widget states assigned after it win.
    ApplyLogMode(c, m_kind, std::max(rgMode->checkedId(), 0));
    c.Print = cbPrint->isChecked();
    c.Warning = cbWarning->isChecked();
    c.Summary = cbErrSummary->isChecked();
    c.TaskLog = rbTaskLog->isChecked();
    c.Name = edLogname->text();
    c.DeletePrevious = cbDelLog->isChecked();
    return c;
}

void TLogDialog::modeClicked(int AMode)
{
    TLogControls c = readControls();
    // Needed although readControls has applied a mode already: on the way from the warning box the
    // old button is still checked, so that mode was 0 while AMode is 1.
    ApplyLogMode(c, m_kind, AMode);
    gbOptions->setVisible(c.OptionsVisible);
    rgMode->button(c.Mode)->setChecked(true);
    cbWarning->setText(c.WarningCaption);
    cbWarning->setVisible(c.WarningVisible);
    cbWarning->setChecked(false);
    cbErrSummary->setVisible(c.SummaryVisible);
    // readControls also reads hidden boxes, so a tick left here would still reach Result.
    if (!c.SummaryVisible)
        cbErrSummary->setChecked(false);
}

void TLogDialog::useTaskLog(bool AOn)
{
    (AOn ? rbTaskLog : rbDefLog)->setChecked(true);
    // Switching off discards the name; switching on fills in the default only when the field is
    // empty, so a typed name survives a second click on the same button.
    if (!AOn)
        edLogname->clear();
    else if (edLogname->text().isEmpty())
        edLogname->setText(DefaultTaskLogName(m_kind));
    edLogname->setEnabled(AOn);
    btnPlaceholder->setEnabled(AOn);
    cbDelLog->setEnabled(AOn);
    // A disabled box is still read, so its tick has to go.
    if (!AOn)
        cbDelLog->setChecked(false);
}

void TLogDialog::Setup(TLogKind ALogKind, bool AFileSelect, int ALogMode, const QString &ALogName)
{
    m_kind = ALogKind;
    m_oldWord = ALogMode;
    setWindowTitle(LogDialogCaption(ALogKind));
    gbLogFile->setVisible(AFileSelect);
    showControls(ShowLogSettings(ALogKind, ALogMode, AFileSelect ? ALogName : QString(), GetLogDir()));
    adjustSize();
}

void TLogDialog::Result(int &ALogMode, QString &ALogName) const
{
    const TLogControls c = readControls();
    ALogMode = LogWordOnOk(c, m_oldWord);
    ALogName = LogNameOnOk(c, GetLogDir());
}

bool TLogDialog::Execute(QPoint APos, TLogKind ALogKind, bool AFileSelect, int &ALogMode, QString &ALogName)
{
    Setup(ALogKind, AFileSelect, ALogMode, ALogName);
    SetFormPosition(this, APos, false);
    if (execModal() != mrOk)
        return false;
    // Result always writes a name; the local keeps it from ALogName when the file part was hidden.
    QString name;
    Result(ALogMode, name);
    if (AFileSelect)
        ALogName = name;
    return true;
}

bool ShowLogDialog(QPoint APos, TLogKind ALogKind, int &ALogMode, QString &ALogName)
{
    TLogDialog dialog;
    return dialog.Execute(APos, ALogKind, true, ALogMode, ALogName);
}

bool ShowLogModeDialog(QPoint APos, TLogKind ALogKind, int &ALogMode)
{
    // Only fills the parameter; with AFileSelect false Execute neither shows nor changes it.
    QString name;
    TLogDialog dialog;
    return dialog.Execute(APos, ALogKind, false, ALogMode, name);
}

} // namespace kv

#include "moc_LogDlg.cpp"
