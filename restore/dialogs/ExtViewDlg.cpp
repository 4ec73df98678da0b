/*
 * Lets the user edit two program paths and one option string in a modal form and hands them back
 * through references. SelectExternalPrograms builds the form, Execute fills the fields through
 * Prepare, runs the dialog and copies the texts out only for OK. Both "..." buttons go through
 * choose, which asks for a file and passes it to ViewerChosen or CompareChosen; the second also
 * replaces the options text. Until OK the edited values live in the three edit fields alone, and
 * no step here checks that a typed path exists.
 */
#include "restore/dialogs/ExtViewDlg.h"

#include "foundation/run/DialogService.h"
#include "foundation/text/GnuGetText.h"
#include "restore/dialogs/ViewCopies.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace kv {

// A group box has to exist before the controls that take it as parent. C++ initialises members in
// the order of the header's declarations, so that order must keep each box ahead of its controls
// too. The Qt parents own and delete the widgets.
TExternalViewerDialog::TExternalViewerDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      gbViewer(new QGroupBox(this)),
      edViewer(new QLineEdit(gbViewer)),
      Label1(new QLabel(gbViewer)),
      btViewer(new TNxButton(gbViewer)),
      gbCompare(new QGroupBox(this)),
      edCompare(new QLineEdit(gbCompare)),
      lbOptions(new QLabel(gbCompare)),
      edOptions(new QLineEdit(gbCompare)),
      Label2(new QLabel(gbCompare)),
      btCompare(new TNxButton(gbCompare)),
      OKBtn(new TNxButton(this)),
      CancelBtn(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TExternalViewerDialog"));
    setWindowTitle(QStringLiteral("Select external programs"));
    const std::pair<QObject *, const char *> names[] = {
        {gbViewer, "gbViewer"}, {edViewer, "edViewer"}, {Label1, "Label1"},       {btViewer, "btViewer"},
        {gbCompare, "gbCompare"}, {edCompare, "edCompare"}, {lbOptions, "lbOptions"}, {edOptions, "edOptions"},
        {Label2, "Label2"},     {btCompare, "btCompare"}, {OKBtn, "OKBtn"},       {CancelBtn, "CancelBtn"}};
    for (const auto &[object, name] : names)
        object->setObjectName(QLatin1String(name));
    gbViewer->setTitle(QStringLiteral("External viewer:"));
    edViewer->setToolTip(QStringLiteral("External viewer:"));
    Label1->setText(QStringLiteral("Leave this field empty if you want to use the default file associations."));
    Label1->setWordWrap(true);
    btViewer->setText(QStringLiteral("..."));
    btViewer->setToolTip(QStringLiteral("Select external viewer"));
    gbCompare->setTitle(QStringLiteral("External program for file comparison:"));
    edCompare->setToolTip(QStringLiteral("External program for file comparison:"));
    lbOptions->setText(QStringLiteral("Command line options for file comparison:"));
    edOptions->setToolTip(QStringLiteral("Command line options for file comparison:"));
    lbOptions->setBuddy(edOptions);
    Label2->setText(
        QStringLiteral("You can use a program such as WinMerge to compare a saved file with the current version."));
    Label2->setWordWrap(true);
    btCompare->setText(QStringLiteral("..."));
    btCompare->setToolTip(QStringLiteral("Select program to compare files"));
    // The numbers 0 and 1 are positions in the glyph list loaded in the initialiser, "ok" then
    // "cancel". mrOk is the result that Execute tests for, so the OK button has to carry it.
    SetupImageButton(OKBtn, QStringLiteral("OK"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    OKBtn->setDefault(true);
    CancelBtn->SetCancel(true);

    edViewer->setMinimumWidth(ScaleByFormDpi(320, this));
    auto *viewer = new QGridLayout(gbViewer);
    viewer->addWidget(edViewer, 0, 0);
    viewer->addWidget(btViewer, 0, 1);
    viewer->addWidget(Label1, 1, 0, 1, 2);
    auto *compare = new QGridLayout(gbCompare);
    compare->addWidget(edCompare, 0, 0);
    compare->addWidget(btCompare, 0, 1);
    compare->addWidget(lbOptions, 1, 0, 1, 2);
    compare->addWidget(edOptions, 2, 0, 1, 2);
    compare->addWidget(Label2, 3, 0, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto *main = new QVBoxLayout(this);
    main->addWidget(gbViewer);
    main->addWidget(gbCompare);
    main->addLayout(buttons);
    connectModalButtons();
    connect(btViewer, &QPushButton::clicked, this,
            [this] { choose(edViewer, QStringLiteral("Select external file viewer"), false); });
    connect(btCompare, &QPushButton::clicked, this,
            [this] { choose(edCompare, QStringLiteral("Select external file-comparison program"), true); });
    // The English texts above must be in place before this call. A text that appears later has to
    // be translated on its own, as choose does with its title.
    TranslateComponent(this, QLatin1String(DefaultTextDomain));
}

// Works on the text alone: "/opt/tools/viewer" gives "/opt/tools" whether or not the file exists.
// A bare name such as "viewer" is relative and gives the working directory of the process; an
// empty field gives the fixed folder.
QString TExternalViewerDialog::StartFolder(const QString &AProgram)
{
    return AProgram.isEmpty() ? QStringLiteral("/usr/bin") : QFileInfo(AProgram).absolutePath();
}

void TExternalViewerDialog::ViewerChosen(const QString &AFileName)
{
    edViewer->setText(AFileName);
}

// Options fit one program, so choosing another replaces whatever stood in the options field. A
// path typed by hand does not come through here and leaves the options as they are.
void TExternalViewerDialog::CompareChosen(const QString &AFileName)
{
    edCompare->setText(AFileName);
    edOptions->setText(SuggestedCompareOptions(AFileName));
}

void TExternalViewerDialog::choose(QLineEdit *AEdit, const QString &ATitle, bool ACompare)
{
    // Linux programs carry no ".exe": any executable file may be chosen.
    const QString name = QFileDialog::getOpenFileName(this, _(ATitle.toUtf8().constData()),
                                                      StartFolder(AEdit->text()));
    // An empty name means the file choice was cancelled; path and options then keep their texts.
    if (name.isEmpty())
        return;
    if (ACompare)
        CompareChosen(name);
    else
        ViewerChosen(name);
}

// Fills the form without showing it. All three fields are overwritten, so nothing of an earlier
// use remains when the same form is filled again.
void TExternalViewerDialog::Prepare(const QString &ViewProg, const QString &CompProg, const QString &CompOpt)
{
    edViewer->setText(ViewProg);
    edCompare->setText(CompProg);
    edOptions->setText(CompOpt);
}

bool TExternalViewerDialog::Execute(QString &ViewProg, QString &CompProg, QString &CompOpt)
{
    Prepare(ViewProg, CompProg, CompOpt);
    if (execModal() != mrOk)
        return false;
    ViewProg = edViewer->text();
    CompProg = edCompare->text();
    CompOpt = edOptions->text();
    return true;
}

bool SelectExternalPrograms(QString &ViewProg, QString &CompProg, QString &CompOpt)
{
    // Lives for this call only. Without a parent argument the constructor falls back to the main
    // form, and the edited texts are copied out before the form and its fields are destroyed.
    TExternalViewerDialog form;
    return form.Execute(ViewProg, CompProg, CompOpt);
}

} // namespace kv

#include "moc_ExtViewDlg.cpp"
