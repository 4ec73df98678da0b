#pragma once
// TSettingsPage, the page "Task settings": method, backup mode with the archive boxes, file
// processing (compression, encryption, zip name and size), miscellaneous copy options,
// synchronisation and security copies. It copies the state of the settings rules into its
// widgets by object name; only the user's clicks change settings or ask questions.
#include "taskeditor/model/OptionInterlocks.h"
#include "taskeditor/model/SettingsRules.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QStackedWidget;

namespace kv {

class TSettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit TSettingsPage(QWidget *AParent = nullptr);

    // The settings shown and changed; the environment of the rules; the check of the sources
    // against a method (its error text, empty when they suit it).
    std::function<TBackupTaskSettings &()> Settings;
    std::function<TSettingsEnv()> Environment;
    std::function<QString(int ADestMode)> MethodProblem;
    // The minimum length of a new fixed password (program settings).
    int MinPwdLength = 0;
    // The dialogs of the copy, mail and program options; the defaults show the real ones.
    // ConfirmSourceDelete asks before source files are deleted after a backup (empty-folder bits
    // in and out); TaskCaption names the task in the mail dialog; TaskFolder is where the program
    // browser starts.
    TConfirmSourceDelete ConfirmSourceDelete;
    TMailSettingsDialog MailDialog;
    TProgramsDialog ProgramsDialog;
    std::function<QString()> TaskCaption;
    std::function<QString()> TaskFolder;
    // Synchronisation was switched on or to another mode by the user.
    std::function<void()> SyncModeSet;

    // Runs the rules and shows their state; the corrected settings are kept.
    void Refresh();
    [[nodiscard]] const TSettingsState &State() const { return m_state; }

signals:
    // The user changed an option.
    void Changed();

private:
    void build();
    QWidget *buildMethod();
    QWidget *buildBackupMode();
    QWidget *buildProcess();
    QWidget *buildOther();
    QWidget *buildSync();
    void connectClicks();
    void clickedBox(const std::function<void(TBackupTaskSettings &)> &AChange);
    void methodClicked(int ADestMode);
    void zipSizeChosen(const QString &AText);
    void encryptClicked();
    void fixPasswordClicked();
    void changePasswordClicked();
    void compareClicked();
    void zipPlaceholderClicked();
    void logClicked();
    void driveIdClicked();
    void showState();
    [[nodiscard]] bool checkedBox(const char *AName) const;
    [[nodiscard]] QPoint cornerOf(const char *AName, bool ABottomRight) const;
    // Security copies, mail report and programs (SettingsPageOptions.cpp).
    QWidget *buildMailAndPrograms(QWidget *AParent);
    void connectCopiesMailPrograms();
    void showMailAndPrograms();
    void sourceDeleteClicked();
    void keepCopiesClicked(bool ASync);
    void copyNamesClicked(bool ASync);
    void mailClicked(bool AButton);
    void programBoxClicked(bool AAfter);
    void programsClicked();
    void noCompClicked();
    [[nodiscard]] TAskYesNo askAt(const char *AName) const;

    TSettingsState m_state;
    QStackedWidget *m_method = nullptr;
    QComboBox *m_zipSize = nullptr;
    QLineEdit *m_zipName = nullptr;
    QComboBox *m_mode = nullptr;
    QComboBox *m_sync = nullptr;
    bool m_filling = false;
    bool m_inSourceDelete = false;
};

} // namespace kv
