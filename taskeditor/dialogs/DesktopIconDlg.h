#pragma once
// TDesktopIconDialog: name, description and options of a desktop shortcut that starts backups
// (status window, splash screen, parallel processing, administrator rights, the action after the
// backup with its error exceptions, or an automatic backup instead). The option string both ways
// is model/ShortcutOptions; the form copies it into its controls and back.
#include "taskeditor/model/ShortcutOptions.h"
#include "ui/widgets/ModalDialog.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace kv {

class TNxButton;
class TSvgImageList;

class TDesktopIconDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TDesktopIconDialog(QWidget *parent = nullptr);

    // Fills the form (steps before showing); a negative RunAsStat hides "Run as administrator".
    void Prepare(const QString &ACaption, const QString &ATasks, const QString &AAutoTasks, const QString &Shortcut,
                 const QString &Description, const QString &Options, int RunAsStat);
    // True on OK; only then the in/out values change.
    bool Execute(const QString &ACaption, const QString &ATasks, const QString &AAutoTasks, QString &Shortcut,
                 QString &Description, QString &Options, int &RunAsStat, int &AutoTask);

    // The controls as option values, and back.
    [[nodiscard]] TShortcutOptions Values() const;
    void SetValues(const TShortcutOptions &Values);
    // Closing the automatic-task list on entry Index.
    void SelectAutoTask(int Index);
    [[nodiscard]] int AutoTaskNr() const { return m_autoTaskNr; }

    QLineEdit *edName;
    QLineEdit *edDescription;
    QLineEdit *edTask;
    TNxButton *btnAutoTask;
    QComboBox *cbAutoTask;
    QGroupBox *rgStatus;
    QRadioButton *rbStatus[5];
    QGroupBox *gbAction;
    QRadioButton *rbNone, *rbStandby, *rbHibernate, *rbLogoff, *rbRestart, *rbShutdown, *rbLockDown, *rbHybridDown;
    TNxButton *btnErrAction;
    QCheckBox *cbHide;
    QCheckBox *cbChangeable;
    QCheckBox *cbParallel;
    QCheckBox *cbRunAs;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;

protected:
    void showEvent(QShowEvent *event) override;

private:
    [[nodiscard]] QRadioButton *actionButton(TShortcutAction action) const;
    void actionClicked(QRadioButton *button);

    QString m_task;        // FTask
    QString m_desc;        // FDesc
    QString m_kept;        // FOpt
    QString m_act;         // FAct
    int m_actErr = 0;      // ActErr
    int m_autoTaskNr = -1; // AutoTaskNr
};

bool ShowDesktopIconDialog(const QString &ACaption, const QString &ATasks, const QString &AAutoTasks,
                           QString &Shortcut, QString &Description, QString &Options, int &RunAsStat, int &AutoTask);

} // namespace kv
