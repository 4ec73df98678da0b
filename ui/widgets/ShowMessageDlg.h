#pragma once
// The suite's own message box TShowMsgDialog (an icon, a message that sizes the box, up to three
// image buttons, placement at a point, an optional timer that closes it), the text display
// TfrmShow, and the class library's standard message dialog with a title and a time limit
// (MessageDlgWithTitleBox, on QMessageBox). The routines that the rest of the suite calls are in
// foundation/run/DialogService.h; WidgetDialogService routes them here.
#include "foundation/run/DialogService.h"
#include "ui/widgets/ModalDialog.h"

#include <QTimer>

class QLabel;
class QPlainTextEdit;
class QWidget;

namespace kv {

class TNxButton;
class TSvgImageList;

class TShowMsgDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TShowMsgDialog(QWidget *parent = nullptr);

    // Shows the box modally; mrNone without showing anything when AHint is empty.
    TModalResult Execute(QPoint APos, const QString &AHint, int Delay, TMsgDialogType DlgType,
                         TMsgDlgBtn DefaultButton, TDefaultMonitor AMonitor);
    // Sets the box up as Execute does, without showing it (for tests and screenshots).
    void Prepare(const QString &AHint, int Delay, TMsgDialogType DlgType, TMsgDlgBtn DefaultButton);
    // The timer interval in ms while the box closes by itself; 0 when it does not.
    [[nodiscard]] int TimerInterval() const { return RunTimer ? Timer.interval() : 0; }

    QLabel *imgIcon;
    QLabel *stInfo;
    TNxButton *btClose;
    TNxButton *btCenter;
    TNxButton *btLeft;
    QTimer Timer;
    TSvgImageList *imlGlyphs;
    TSvgImageList *imlIcons;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void layoutBox();

    bool RunTimer = false;
    TMsgDialogType FDlgType = mdtInformation;
    QString FCaption;
};

TModalResult ShowMessageDialogBox(QPoint APos, const QString &AHint, int Delay, TMsgDialogType DlgType,
                                  TMsgDlgBtn DefaultButton, TDefaultMonitor AMonitor);

class TfrmShow : public TModalDialog
{
    Q_OBJECT
public:
    explicit TfrmShow(QWidget *parent = nullptr);
    void Execute(const QString &ATitle, const QString &AText, int Delay);
    void Prepare(const QString &ATitle, const QString &AText, int Delay);

    QPlainTextEdit *memShow;
    QWidget *panButtons;
    TNxButton *btnOK;
    TSvgImageList *imlGlyphs;
};

void ShowTextFormBox(const QString &ATitle, const QString &AText, int Delay);

// The standard message dialog: title from ATitle or "title|message", stay on top; with a delay
// it closes itself unanswered after Delay seconds with mrOk.
TModalResult MessageDlgWithTitleBox(const StandardMessageRequest &request);

} // namespace kv
