/*
 * Lets the user edit a TTextFilter in a modal dialog: its mode, its expressions and whether they
 * are regular expressions. Prepare copies the filter into the controls and keeps a pointer to it,
 * so the filter has to outlive the run. The text in cbFilter also carries the AND or OR choice;
 * the radio buttons and the memo rewrite that text. On OK, done calls ApplyToFilter, which writes
 * to the filter and keeps the dialog open if the text is refused. LoadFromIni fetches the history
 * and the destructor stores it.
 */
#include "ui/dialogs/FilterDlg.h"

#include "foundation/paths/TextFilter.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/GnuGetText.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/DialogRules.h"
#include "ui/dialogs/MemoDlg.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/ListWidgetUtils.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kv {

namespace {

// Shared by all filter dialogs and set through SetFilterDialogIni. While either one is empty, no
// history is loaded or saved under them.
QString filterIniName;
QString filterIniSection;

const char *const FilterDomain = "dialogs-svg";

} // namespace

// Radio buttons with the same parent exclude each other. The three mode buttons therefore sit in
// gbFilter and the OR and AND buttons in rgEval, which lets both groups keep a choice of their
// own. The groups must stay declared before their buttons in the class, as they are passed on as
// parents during initialisation.
TFilterDialog::TFilterDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      gbFilter(new QGroupBox(this)),
      NoMaskBtn(new QRadioButton(gbFilter)),
      IncMaskBtn(new QRadioButton(gbFilter)),
      ExcMaskBtn(new QRadioButton(gbFilter)),
      lbMask(new QLabel(gbFilter)),
      cbFilter(new QComboBox(gbFilter)),
      rgEval(new QGroupBox(gbFilter)),
      rbOr(new QRadioButton(rgEval)),
      rbAnd(new QRadioButton(rgEval)),
      btnEditMask(new TNxButton(gbFilter)),
      RegExpCB(new QCheckBox(this)),
      OKBtn(new TNxButton(this)),
      CancelBtn(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel"), QStringLiteral("filter-blue")}))
{
    setObjectName(QStringLiteral("TFilterDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    gbFilter->setObjectName(QStringLiteral("gbFilter"));
    NoMaskBtn->setObjectName(QStringLiteral("NoMaskBtn"));
    IncMaskBtn->setObjectName(QStringLiteral("IncMaskBtn"));
    ExcMaskBtn->setObjectName(QStringLiteral("ExcMaskBtn"));
    lbMask->setObjectName(QStringLiteral("lbMask"));
    cbFilter->setObjectName(QStringLiteral("cbFilter"));
    rgEval->setObjectName(QStringLiteral("rgEval"));
    rbOr->setObjectName(QStringLiteral("rbOr"));
    rbAnd->setObjectName(QStringLiteral("rbAnd"));
    btnEditMask->setObjectName(QStringLiteral("btnEditMask"));
    RegExpCB->setObjectName(QStringLiteral("RegExpCB"));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));

    setWindowTitle(QStringLiteral("Text filter dialog"));
    gbFilter->setProperty("kvNoTranslate", true);
    NoMaskBtn->setText(QStringLiteral("All"));
    NoMaskBtn->setChecked(true);
    IncMaskBtn->setText(QStringLiteral("All matching"));
    ExcMaskBtn->setText(QStringLiteral("All not matching"));
    lbMask->setText(QStringLiteral("Filter expressions:"));
    lbMask->setBuddy(cbFilter);
    cbFilter->setEditable(true);
    // Typed text doesn't enter the list on Return; it gets there through AddToComboHistory, once
    // the filter has accepted it.
    cbFilter->setInsertPolicy(QComboBox::NoInsert);
    cbFilter->setMaxVisibleItems(15);
    cbFilter->setToolTip(QStringLiteral("Filter expressions:"));
    SetComboStyle(cbFilter, csSimple);
    rgEval->setTitle(QStringLiteral("Evaluate multiple expressions by"));
    rbOr->setText(QStringLiteral("OR operation"));
    rbOr->setChecked(true);
    rbAnd->setText(QStringLiteral("AND operation"));
    RegExpCB->setText(QStringLiteral("Use regular expressions"));
    // The image numbers are positions in the glyph list given to LoadDialogGlyphs: 0 for ok, 1 for
    // cancel, 2 for the filter.
    SetupImageButton(btnEditMask, QStringLiteral("Edit expressions"), imlGlyphs, 2, mrNone);
    SetupImageButton(OKBtn, QStringLiteral("OK"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    OKBtn->setDefault(true);
    CancelBtn->SetCancel(true);

    auto *modes = new QHBoxLayout;
    modes->addWidget(NoMaskBtn);
    modes->addWidget(IncMaskBtn);
    modes->addWidget(ExcMaskBtn);
    modes->addStretch();
    auto *eval = new QHBoxLayout(rgEval);
    eval->addWidget(rbOr);
    eval->addWidget(rbAnd);
    auto *evalRow = new QHBoxLayout;
    evalRow->addWidget(rgEval, 1);
    evalRow->addWidget(btnEditMask, 0, Qt::AlignBottom);
    auto *group = new QVBoxLayout(gbFilter);
    group->addLayout(modes);
    group->addWidget(lbMask);
    group->addWidget(cbFilter);
    group->addLayout(evalRow);

    const int m = ScaleByFormDpi(10, this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(RegExpCB);
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    layout->addWidget(gbFilter);
    layout->addLayout(buttons);
    setMinimumWidth(ScaleByFormDpi(480, this));

    // The clicked signal comes from user action and not from setChecked, so Prepare and
    // UpdateControls can set the buttons without starting these handlers.
    for (QRadioButton *button : {NoMaskBtn, IncMaskBtn, ExcMaskBtn})
        connect(button, &QRadioButton::clicked, this, &TFilterDialog::UpdateControls);
    connect(RegExpCB, &QCheckBox::clicked, this, &TFilterDialog::regExpClicked);
    connect(rbOr, &QRadioButton::clicked, this, &TFilterDialog::evalClicked);
    connect(rbAnd, &QRadioButton::clicked, this, &TFilterDialog::evalClicked);
    connect(btnEditMask, &QAbstractButton::clicked, this, &TFilterDialog::editMasks);
    // A chosen history entry brings its evaluation along.
    connect(cbFilter, &QComboBox::activated, this, [this](int index) {
        // Only the button is changed. The text already contains the evaluation, and setChecked
        // doesn't trigger evalClicked, so the chosen entry isn't rewritten.
        if (index >= 0)
            (FilterUsesAnd(cbFilter->itemText(index)) ? rbAnd : rbOr)->setChecked(true);
    });
    connectModalButtons();
    TranslateComponent(this, QLatin1String(FilterDomain));
    // The destructor saves under these names unless LoadFromIni replaces them.
    FIniName = filterIniName;
    FSection = filterIniSection;
}

// Saves the history however the dialog ended, Cancel included. The combo box still exists at this
// point, because child widgets are deleted later, by the QWidget destructor.
TFilterDialog::~TFilterDialog()
{
    if (!FIniName.isEmpty() && !FSection.isEmpty())
        (void)SaveComboHistory(FIniName, FSection, SectionErase::Yes, cbFilter, -1);
}

// Also decides where the destructor saves. Call it before Prepare, which adds the current text to
// the history and picks the combo style by the number of entries.
void TFilterDialog::LoadFromIni(const QString &IniName, const QString &IniSection)
{
    FIniName = IniName;
    FSection = IniSection;
    if (!FIniName.isEmpty() && !FSection.isEmpty())
        LoadComboHistory(FIniName, FSection, cbFilter, -1);
}

void TFilterDialog::Prepare(const QString &Titel, const QString &Desc, bool ShowRegular, bool ShowListBtn,
                            TTextFilter &AFilter)
{
    setWindowTitle(Titel);
    gbFilter->setTitle(Desc);
    RegExpCB->setVisible(ShowRegular);
    btnEditMask->setVisible(ShowListBtn);
    // Written to by ApplyToFilter when the user confirms.
    FFilter = &AFilter;
    const QString text = AFilter.Filter();
    (FilterUsesAnd(text) ? rbAnd : rbOr)->setChecked(true);
    AddToComboHistory(cbFilter, text);
    // Set after the history was extended, because inserting into an empty combo box changes its
    // current entry and with it the text shown.
    cbFilter->setEditText(text);
    RegExpCB->setChecked(AFilter.Regular());
    (AFilter.Mode() == fmInclude ? IncMaskBtn : AFilter.Mode() == fmExclude ? ExcMaskBtn : NoMaskBtn)->setChecked(true);
    // A drop-down is offered only if there are entries to drop down.
    SetComboStyle(cbFilter, cbFilter->count() > 0 ? csDropDown : csSimple);
    // Needs the mode button to be set already: with "All" it replaces the text by "*" and unchecks
    // the regular expressions.
    UpdateControls();
    rgEval->setVisible(btnEditMask->isEnabled());
}

// True for OK. By then done has already written the new settings to AFilter.
bool TFilterDialog::Execute(QPoint APos, const QString &Titel, const QString &Desc, bool ShowRegular, bool ShowListBtn,
                            TTextFilter &AFilter)
{
    Prepare(Titel, Desc, ShowRegular, ShowListBtn, AFilter);
    SetFormPosition(this, APos, false);
    return execModal() == mrOk;
}

void TFilterDialog::showEvent(QShowEvent *event)
{
    TModalDialog::showEvent(event);
    // Repeated here because the call in Prepare came before the window was visible, and the focus
    // is set only in a visible one.
    UpdateControls();
    KeepFormOnScreen(this);
}

// Brings the controls in line with the chosen mode. "All" forces the text "*" and switches regular
// expressions off, so an expression typed before is replaced.
void TFilterDialog::UpdateControls()
{
    const bool all = NoMaskBtn->isChecked();
    RegExpCB->setEnabled(!all);
    if (all)
        RegExpCB->setChecked(false);
    // Depends on the check box, so it has to follow the uncheck above. The AND and OR group is
    // then shown only while the expressions can be edited as a list.
    btnEditMask->setEnabled(!RegExpCB->isChecked());
    cbFilter->setEnabled(!all);
    if (all)
        cbFilter->setEditText(QStringLiteral("*"));
    lbMask->setEnabled(!all);
    rgEval->setVisible(btnEditMask->isEnabled());
    if (isVisible() && !all)
        cbFilter->setFocus();
}

// Applies the rule of UpdateControls, that the expression list and the AND and OR group are for
// plain masks only, and then passes the text through MatchAllForKind for the new kind.
void TFilterDialog::regExpClicked()
{
    const bool regular = RegExpCB->isChecked();
    btnEditMask->setEnabled(!regular);
    rgEval->setVisible(!regular);
    cbFilter->setEditText(MatchAllForKind(cbFilter->currentText(), regular));
}

// The choice has to go into the text, since ApplyToFilter hands the filter no separate AND or OR
// setting.
void TFilterDialog::evalClicked()
{
    cbFilter->setEditText(ApplyFilterEvaluation(cbFilter->currentText(), rbAnd->isChecked()));
}

// Shows the expressions one per line in a memo and joins them again with the current AND or OR
// choice. Cancelling the memo leaves the text alone.
void TFilterDialog::editMasks()
{
    QString lines = FilterLines(cbFilter->currentText()).join(u'\n');
    if (!EditMemoText(GetTopRightPos(this), lbMask->text(), windowTitle() + QLatin1Char(':'), lines))
        return;
    // The expressions are changed to lower case. "*.TXT" and "*.log", each with a line break,
    // split into three parts; the empty last one is removed, which leaves "*.txt" and "*.log". An
    // emptied memo keeps its single empty part.
    QStringList entries = lines.toLower().split(u'\n');
    // The memo ends every line with a line break.
    if (entries.size() > 1 && entries.last().isEmpty())
        entries.removeLast();
    cbFilter->setEditText(JoinFilterLines(entries, rbAnd->isChecked()));
}

QString TFilterDialog::InvalidFilterText(bool regular)
{
    return SafeFormat(DGetText(FilterDomain, "Invalid filter mask!") + QStringLiteral("\r\n") +
                          DGetText(FilterDomain, "Should resemble %s or %s"),
                      {FilterExampleA(regular), FilterExampleB(regular)});
}

// Returns whether the dialog may close. Without a filter from Prepare there is nothing to write,
// so it may.
bool TFilterDialog::ApplyToFilter()
{
    if (!FFilter)
        return true;
    // An empty text is taken as matching everything. SetRegular comes first, so that MatchAll is
    // asked for while the filter is set to plain masks.
    if (cbFilter->currentText().isEmpty()) {
        FFilter->SetRegular(false);
        cbFilter->setEditText(FFilter->MatchAll());
    } else {
        // A check box hidden by Prepare counts as unchecked, even if the filter came in with
        // regular expressions. isVisibleTo asks whether the box would show within the dialog,
        // whether or not the dialog itself is on screen.
        FFilter->SetRegular(RegExpCB->isVisibleTo(this) && RegExpCB->isChecked());
    }
    FFilter->SetMode(IncMaskBtn->isChecked() ? fmInclude : ExcMaskBtn->isChecked() ? fmExclude : fmOff);
    // With "All" the expression isn't passed on; the filter keeps the one it had and is only
    // switched off.
    if (NoMaskBtn->isChecked())
        return true;
    try {
        FFilter->SetFilter(cbFilter->currentText());
    } catch (const EFilterError &error) {
        // The box also names what the parser found wrong, so that the user can mend the text.
        QString reason = FFilter->Regular() ? FFilter->RegExError() : QString();
        // Plain masks, and regular expressions without a message of their own, fall back on the
        // text of the exception.
        if (reason.isEmpty())
            reason = error.message();
        ErrorDialog(InvalidFilterText(FFilter->Regular()) + QStringLiteral("\r\n\r\n") + reason);
        cbFilter->setFocus();
        return false;
    }
    // Reached only with an accepted text, so refused ones stay out of the history.
    AddToComboHistory(cbFilter, cbFilter->currentText());
    return true;
}

// Leaving out the inherited done is what keeps the dialog open after a refused filter. Results
// other than mrOk pass through without touching the filter.
void TFilterDialog::done(int r)
{
    if (ModalResultOf(r) == mrOk && !ApplyToFilter())
        return;
    TModalDialog::done(r);
}

void SetFilterDialogIni(const QString &AIniName, const QString &ASection)
{
    filterIniName = AIniName;
    filterIniSection = ASection;
}

bool EditTextFilterAt(QPoint APos, const QString &ATitle, const QString &ADesc, bool AShowRegular, bool AShowListBtn,
                      TTextFilter &AFilter)
{
    // The local dialog is destroyed on return, and that is when the history is written back.
    TFilterDialog dialog;
    dialog.LoadFromIni(filterIniName, filterIniSection);
    return dialog.Execute(APos, ATitle, ADesc, AShowRegular, AShowListBtn, AFilter);
}

bool EditTextFilter(const QString &ATitle, const QString &ADesc, bool AShowRegular, bool AShowListBtn,
                    TTextFilter &AFilter)
{
    return EditTextFilterAt(DefaultPos, ATitle, ADesc, AShowRegular, AShowListBtn, AFilter);
}

} // namespace kv

#include "moc_FilterDlg.cpp"
