#pragma once
// The three small modal dialogs of the program shell:
// - TStartDialog: before a backup task named on the command line runs, what it does, with
//   "Start backup" (mrOk), "Edit" (mrYes), "Control Panel" (mrNo) and "Cancel" (mrCancel);
// - TShowInfoDialog: the tray popup with the automatic backups, "Close" (mrCancel), the open
//   button (mrYes) and, with a file-list callback, "Start immediate backup" (mrStartBackup) and
//   "Show files";
// - TStartImmDialog: the start confirmation of a tray-menu backup: back up (mrOk), then standby
//   (mrYes) or hibernate (mrNo), or cancel (mrCancel).
// What they show comes from shell/StartTaskInfo.h and shell/TrayRules.h.
#include "shell/StartTaskInfo.h"
#include "ui/widgets/ModalDialog.h"

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace kv {

class TNxButton;
class TSvgImageList;

class TStartDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TStartDialog(QWidget *parent = nullptr);

    // Shows the task; mrCancel without showing anything when the file does not exist (after the
    // error box "File ... not found!").
    TModalResult Execute(const QString &Title, const QString &TaskName,
                         const TAutoSlotLookup &AutoLookup = {}, const TSchedLookup &SchedLookup = {});
    // Fills the dialog (false when the task file does not exist).
    bool Prepare(const QString &Title, const QString &TaskName, const TAutoSlotLookup &AutoLookup = {},
                 const TSchedLookup &SchedLookup = {});

    QLabel *lblTaskName;
    QLabel *imgExec;
    QLabel *imgAuto;
    QLabel *imgSched;
    QLabel *imgMode;
    QLabel *imgSec;
    QLabel *imgMail;
    QPlainTextEdit *memNote;
    QLabel *laLastBuTime;
    QLineEdit *edBuDest;
    QLabel *laBuMethod;
    QLabel *laBuSync;
    TNxButton *CancelBtn;
    TNxButton *PanelBtn;
    TNxButton *EditBtn;
    TNxButton *StartBtn;
    TSvgImageList *imlMode;
    TSvgImageList *imlIcons;

private:
    void showIcon(QLabel *Image, const QString &Picture, const QString &Hint);
    QString m_taskName;
};

// The routine of the start dialog: without an automatic-backup lookup the slot is looked up in
// the program ini file of the default place (FindAutoTaskSlot).
TModalResult ShowStartDialog(const QString &Title, const QString &TaskName,
                             const TAutoSlotLookup &AutoLookup = {}, const TSchedLookup &SchedLookup = {});

// Fills the list of the "Show files" popup.
using TGetFileList = std::function<void(QStringList &Items)>;

class TShowInfoDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TShowInfoDialog(QWidget *parent = nullptr);

    void Prepare(const QString &Titel, const QString &InfoText, const QString &ButtonText, QPoint APos, bool ABottomRight,
                 bool AShowDesktopBtn, bool AShowStat, const TGetFileList &GetFileList);
    TModalResult Execute(const QString &Titel, const QString &InfoText, const QString &ButtonText,
                         QPoint APos, bool ABottomRight, bool AShowDesktopBtn, bool AShowStat,
                         const TGetFileList &GetFileList);
    // The two status lines of a dialog opened with AShowStat.
    void ShowStatus(const QString &TimeStatus, const QString &FileStatus);

    int DefaultWidth = 0;
    QLabel *imInfo;
    QLabel *laInfo;
    QLabel *laStatus;
    QLabel *laFiles;
    TNxButton *btClose;
    TNxButton *btOpen;
    TNxButton *btStart;
    TNxButton *btShowList;
    TSvgImageList *imlIcons;

private:
    void showList();
    TGetFileList FGetFileList;
};

TModalResult ShowInfoDialog(const QString &Titel, const QString &InfoText, const QString &ButtonText,
                            QPoint APos, bool ABottomRight, bool AShowDesktopBtn, bool AShowStat,
                            const TGetFileList &GetFileList = {});
// The open info dialog (for a caller's timer that passes status lines); null when none is open.
TShowInfoDialog *OpenInfoDialog();

class TStartImmDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TStartImmDialog(QWidget *parent = nullptr);

    void Prepare(QPoint Pos, const QString &TaskName);
    TModalResult Execute(QPoint Pos, const QString &TaskName);

    TNxButton *bbStandby;
    TNxButton *bbBackup;
    TNxButton *bbHibernate;
    TNxButton *bbCancel;
    TSvgImageList *imlIcons;
};

TModalResult ShowStartImmDialog(QPoint Pos, const QString &TaskName);

} // namespace kv
