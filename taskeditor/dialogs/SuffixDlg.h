#pragma once
// The naming dialogs of security copies: TSuffixDialog ("Security copies during backups") and
// TSyncSuffixDialog ("Security copies during synchronization"). What they load and store is
// model/SecCopyFields; the forms show the fields and keep the controls consistent while open.
#include "foundation/program/BuConsts.h"
#include "taskeditor/model/SecCopyFields.h"

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace kv {

// F1 opens the dialog's help topic, F11 shows the focused control's help text.
class TSecCopyDialogBase : public QDialog
{
    Q_OBJECT
public:
    TSecCopyDialogBase(const QString &AHelpTopic, QWidget *AParent);

    QRadioButton *Locations[4] = {}; // by TSecLocation
    QCheckBox *cbByDrive = nullptr;
    QLineEdit *edPrefix = nullptr;
    QLineEdit *edDirSuffix = nullptr; // read-only: the rest of the copy folder's name
    [[nodiscard]] TSecLocation Location() const;

protected:
    void keyPressEvent(QKeyEvent *AEvent) override;
    QGroupBox *buildLocation(bool AWithDate);
    // Three buttons appending a placeholder to AField, named with AStem.
    QWidget *placeholderButtons(QLineEdit *AField, const QString &AStem, QPushButton **AButtons);
    QPushButton *addButtons();

private:
    QString m_helpTopic;
};

class TSuffixDialog : public TSecCopyDialogBase
{
    Q_OBJECT
public:
    explicit TSuffixDialog(QWidget *AParent = nullptr);
    bool Execute(TBakOptions AOptions, bool ASepDrives, TSecSettings &ABakSec);

    QCheckBox *cbByDate = nullptr;
    QGroupBox *gbSuffix = nullptr;
    QLineEdit *edSuffix = nullptr;
    QPushButton *SuffixButtons[3] = {}; // file date, backup date, backup time
    QGroupBox *gbHistory = nullptr;
    QSpinBox *seMaxHist = nullptr;
    QSpinBox *seMinHist = nullptr;
    QLabel *laHistHint = nullptr;
    QGroupBox *gbAge = nullptr;
    QSpinBox *seWeeks = nullptr;

    void done(int AResult) override;

private:
    void showFields(const TSuffixFields &AFields);
    [[nodiscard]] TSuffixFields fields() const;
    void locationChanged();
    void byDateClicked();
    void suffixEdited();
    void countersChanged();

    TBakOptions m_options = boDefault;
    bool m_sepDrives = false;
    bool m_filling = false;
};

class TSyncSuffixDialog : public TSecCopyDialogBase
{
    Q_OBJECT
public:
    explicit TSyncSuffixDialog(QWidget *AParent = nullptr);
    bool Execute(bool AIsFtp, bool ASepDrives, TSecSettings &ASyncSec);

    QLineEdit *edFileSuffix = nullptr;
    QPushButton *FileButtons[3] = {};
    QGroupBox *gbDirs = nullptr;
    QLineEdit *edDirPrefix = nullptr;
    QLineEdit *edFolderSuffix = nullptr;
    QPushButton *FolderButtons[3] = {};

private:
    void locationChanged();

    bool m_sepDrives = false;
};

bool ShowSuffixDialog(TBakOptions AOptions, bool ASepDrives, TSecSettings &ABakSec);
bool ShowSyncSuffixDialog(bool AIsFtp, bool ASepDrives, TSecSettings &ASyncSec);

} // namespace kv
