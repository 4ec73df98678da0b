#pragma once
// TShortcutDialog: the command line of the starter program (which backup groups it runs, the name
// of the shortcut or task, the starter's options). The command line both ways is the plain
// functions of SchedDlgRules; the dialog refuses OK without a group or with an invalid name.
#include "foundation/run/DialogService.h"
#include "scheduler/dialogs/SchedDlgRules.h"
#include "ui/widgets/ModalDialog.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;

namespace kv {

class TNxButton;
class TSvgImageList;

class TShortcutDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TShortcutDialog(QWidget *parent = nullptr);

    void Prepare(const QString &ATitle, const QString &ACaption, bool AShowLock, const QString &ConfigList,
                 const QString &AName, const QString &CmdLine, const QString &APrompt);
    // True on OK with AName and CmdLine replaced.
    bool Execute(const QString &ATitle, const QString &ACaption, bool AShowLock, const QString &ConfigList,
                 QString &AName, QString &CmdLine, const QString &APrompt);
    // Sets the controls from a command line (after Prepare's reset).
    void ParseCmdLine(const QString &CmdLine);
    // The part from "-force" on.
    [[nodiscard]] QString BuildCmdLine() const;
    [[nodiscard]] TShortcutValues Values() const;

    void done(int r) override;

    QLabel *Label2;
    QLabel *Label1;
    QListWidget *lbConfigs;
    QLabel *laName;
    QLineEdit *edName;
    QGroupBox *rgAction;
    QRadioButton *rbAction[7];
    QCheckBox *cbWritelog;
    QCheckBox *cbTerm;
    QCheckBox *cbLockScreen;
    QLabel *Label3;
    QLabel *lbIniPath;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;

private:
    [[nodiscard]] int action() const;
    void updateTerm();

    int FActErr = 0;
    QString FIniPath;
};

} // namespace kv
