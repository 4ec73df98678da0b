#pragma once
// TLogDialog "Settings for log": the log mode word and, optionally, the log file of a backup,
// verify, restore or cleanup task. The rules live in DialogRules (ShowLogSettings, LogWordOnOk,
// LogNameOnOk); the form copies them into its controls. Bits of the word the dialog does not
// own come back unchanged.
#include "ui/dialogs/DialogRules.h"
#include "ui/widgets/ModalDialog.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QToolButton;
class QPushButton;

namespace kv {

class TLogDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TLogDialog(QWidget *AParent = nullptr);

    // Fills the form; without AFileSelect the log-file group is hidden.
    void Setup(TLogKind ALogKind, bool AFileSelect, int ALogMode, const QString &ALogName);
    // What OK gives: the word with the bits of the old word the dialog does not own, the name.
    void Result(int &ALogMode, QString &ALogName) const;
    bool Execute(QPoint APos, TLogKind ALogKind, bool AFileSelect, int &ALogMode, QString &ALogName);

private:
    void showControls(const TLogControls &AControls);
    [[nodiscard]] TLogControls readControls() const;
    void modeClicked(int AMode);
    void useTaskLog(bool AOn);

    TLogKind m_kind = lkBackup;
    int m_oldWord = 0;
    QButtonGroup *rgMode;
    QGroupBox *gbOptions;
    QCheckBox *cbWarning;
    QCheckBox *cbPrint;
    QCheckBox *cbErrSummary;
    QGroupBox *gbLogFile;
    QRadioButton *rbDefLog;
    QRadioButton *rbTaskLog;
    QLineEdit *edLogname;
    QToolButton *btnPlaceholder;
    QPushButton *btnTaskName;
    QCheckBox *cbDelLog;
    QLabel *laDir;
    QLabel *laLogDir;
    QPushButton *bbLogReset;
};

// Mode and file of a task log; true on OK, the values change only then.
bool ShowLogDialog(QPoint APos, TLogKind ALogKind, int &ALogMode, QString &ALogName);
// The mode only.
bool ShowLogModeDialog(QPoint APos, TLogKind ALogKind, int &ALogMode);

} // namespace kv
