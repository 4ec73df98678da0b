#pragma once
// TAppDialog: a file manager or another program to start under a group's account, with the
// account's password asked when it is not known yet. Its place, the two programs and the history
// of other programs are kept in a section of the starter's settings file.
#include "ui/widgets/ModalDialog.h"

class QComboBox;
class QLineEdit;

namespace kv {
class TNxButton;
class TSvgImageList;
}

namespace kv::starter {

enum TAppMode { amFileMgr, amApp };

// Whether the first field of a command line (quotes respected) is a program that exists: a file,
// or a name found on the search path.
[[nodiscard]] bool CommandProgramExists(const QString &ACmdLine);

class TAppDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TAppDialog(QWidget *parent = nullptr);
    ~TAppDialog() override;

    // Reads place, programs and history from ASection of AIniName; both are kept for SaveToIni.
    void LoadFromIni(const QString &AIniName, const QString &ASection);
    // Writes them back (the destructor does it too); nothing without LoadFromIni.
    void SaveToIni();
    // True on OK with User, Pwd and App (the command line) set. The password is asked when Pwd
    // is empty or another account was typed (account names compare exactly: Linux tells case).
    bool Execute(QString &User, QString &Pwd, QString &App);

    void done(int r) override;

    QLineEdit *edAccount;
    QLineEdit *edFileMgr;
    TNxButton *bbSelFileMgr;
    TNxButton *bbStartFileMgr;
    QComboBox *cbApp;
    TNxButton *bbSelApp;
    TNxButton *bbStartApp;
    TNxButton *CloseBtn;
    TSvgImageList *imlGlyphs;
    TAppMode Mode = amFileMgr;
    QString ProgPath;  // where the file dialogs start without a program named

    void bbSelFileMgrClick();
    void bbSelAppClick();

private:
    [[nodiscard]] QString chooseProgram(const QString &ATitle, const QString &ACurrent);

    QString FIniName;
    QString FSection;
};

} // namespace kv::starter
