#pragma once
// TExternalViewerDialog ("Select external programs"): the viewer and the compare program of the
// confirmation list, with the compare program's options. It edits three strings its caller owns.
#include "ui/widgets/ModalDialog.h"

class QGroupBox;
class QLabel;
class QLineEdit;

namespace kv {

class TNxButton;
class TSvgImageList;

class TExternalViewerDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TExternalViewerDialog(QWidget *parent = nullptr);

    // True for OK: the three texts are copied back as typed; otherwise they stay unchanged.
    bool Execute(QString &ViewProg, QString &CompProg, QString &CompOpt);
    void Prepare(const QString &ViewProg, const QString &CompProg, const QString &CompOpt);

    // What the file choice does with a chosen program (the buttons call these).
    void ViewerChosen(const QString &AFileName);
    void CompareChosen(const QString &AFileName);
    // The folder the file choice starts in: the program's folder, else the programs folder.
    [[nodiscard]] static QString StartFolder(const QString &AProgram);

    QGroupBox *gbViewer;
    QLineEdit *edViewer;
    QLabel *Label1;
    TNxButton *btViewer;
    QGroupBox *gbCompare;
    QLineEdit *edCompare;
    QLabel *lbOptions;
    QLineEdit *edOptions;
    QLabel *Label2;
    TNxButton *btCompare;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;

private:
    void choose(QLineEdit *AEdit, const QString &ATitle, bool ACompare);
};

bool SelectExternalPrograms(QString &ViewProg, QString &CompProg, QString &CompOpt);

} // namespace kv
