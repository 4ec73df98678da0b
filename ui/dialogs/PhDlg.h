#pragma once
// TPlaceHolderDialog: the user picks one placeholder of a kind (date and time, path, mail
// subject, commands, log names, portable devices) described in words, and gets its name for the
// text field beside the button that opened it. Some items lead to another page; the alternating
// counters take their cycle length from a small numeric field. ShowPlaceHolderDialog creates,
// runs and frees it; callers below the toolkit ask through the dialog service
// (EntryDialog::Placeholder).
#include "ui/dialogs/DialogRules.h"
#include "ui/widgets/ModalDialog.h"

class QButtonGroup;
class QGroupBox;
class QStackedWidget;

namespace kv {

class TNumUpDown;
class TNxButton;
class TRangeEdit;
class TSvgImageList;

enum TPhType { ptTime, ptPath, ptMail, ptPreEx, ptPostEx, ptBuLog, ptOtherLog, ptPortable };

class TPlaceHolderDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TPlaceHolderDialog(QWidget *parent = nullptr);

    // The chosen placeholder name; empty when cancelled.
    QString Execute(QPoint APos, TPhType pt, const QString &AAction);
    // Shows the page of pt as Execute does, without showing the dialog.
    void Prepare(TPhType pt, const QString &AAction);
    // Shows a page with its item item selected.
    void ShowPage(TPhPage page, int item);
    [[nodiscard]] TPhPage CurrentPage() const;
    // The item selected on a page; -1 without one.
    [[nodiscard]] int SelectedItem(TPhPage page) const;
    // Selects an item as a click would (an item that leads to another page switches to it).
    void ChooseItem(TPhPage page, int item);
    // The name the showing page's selection gives.
    [[nodiscard]] QString ResultName() const;

    QStackedWidget *PageControl;
    QWidget *Pages[ppPortable + 1];
    QGroupBox *Groups[ppPortable + 1];
    QWidget *paCycle;
    TRangeEdit *reCycle;
    TNumUpDown *udCycle;
    QWidget *pnBottom;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void itemClicked(TPhPage page, int item);
    void placeCycle(int item);
    void fitToPage();

    QButtonGroup *m_buttons[ppPortable + 1];
};

QString ShowPlaceHolderDialog(QPoint APos, TPhType pt, const QString &AAction);

} // namespace kv
