#pragma once
// TAddProgramsDialog ("External programs"): the program run before and the one run after a
// backup, with how long to wait, which exit codes count, and their command histories. The bit
// words and quoting rules are model/ExternalPrograms; this form shows them and follows the user.
#include "backup/task/BackupTaskSettings.h"
#include "taskeditor/model/ExternalPrograms.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace kv {

class LatestQuery;

class TAddProgramsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TAddProgramsDialog(QWidget *AParent = nullptr);
    // Writes the histories back when Init named a file.
    ~TAddProgramsDialog() override;

    // The first call with a name counts: remembers it and loads the two histories.
    void Init(const QString &AIniName);
    // APath: where the program browser starts without a command. AEncrypt < 0 hides the
    // encryption box; on OK it is 1 or 0 when shown. The records change only on OK.
    bool Execute(const QString &APath, TExternalProg &APreCmd, TExternalProg &APostCmd, int &AEncrypt);
    bool Execute(const QString &APath, TExternalProg &APreCmd, TExternalProg &APostCmd);

    // One program's controls; index 0 before, 1 after.
    struct TProgramControls {
        QGroupBox *Group = nullptr;
        QCheckBox *Active = nullptr;
        QLineEdit *Command = nullptr;
        QComboBox *History = nullptr;
        QPushButton *Browse = nullptr;
        QPushButton *Placeholder = nullptr;
        QRadioButton *WaitEnd = nullptr;
        QRadioButton *WaitLimit = nullptr;
        QSpinBox *Seconds = nullptr;
        QCheckBox *IgnoreTimeout = nullptr;
        QCheckBox *AsAdmin = nullptr;
        QCheckBox *ShowConsole = nullptr;
        // Whether the typed program is a console program: its file is read off the GUI thread.
        LatestQuery *ConsoleQuery = nullptr;
    };
    TProgramControls Programs[2];
    QSpinBox *seErrorLevel = nullptr;
    QCheckBox *cbCanceled = nullptr;
    QCheckBox *cbErrors = nullptr;
    QCheckBox *cbNoFiles = nullptr;
    QCheckBox *cbIgnoreCode = nullptr;
    QCheckBox *cbEncrypt = nullptr;

protected:
    void keyPressEvent(QKeyEvent *AEvent) override;

private:
    QGroupBox *buildProgram(bool AAfter);
    void showFields(bool AAfter, const TProgramFields &AFields);
    [[nodiscard]] TProgramFields readFields(bool AAfter) const;
    void updateConsole(bool AAfter, bool ATyped);
    void browse(bool AAfter);
    void insertPlaceholder(bool AAfter);
    void historyChosen(bool AAfter, int AIndex);
    void editHistory(bool AAfter);
    void fillHistory(bool AAfter);

    QString m_iniName;
    QString m_path;
    QStringList m_history[2];
};

// Creates the dialog, loads the histories of the program ini, runs it and frees it (which writes
// the histories). True on OK.
bool ShowAddProgramsDialog(const QString &APath, TExternalProg &APreCmd, TExternalProg &APostCmd, int &AEncrypt);
bool ShowAddProgramsDialog(const QString &APath, TExternalProg &APreCmd, TExternalProg &APostCmd);

} // namespace kv
