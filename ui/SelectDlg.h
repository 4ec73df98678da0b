#pragma once
// TSelectDialog: a message box whose buttons are built from a list of texts (rows of three, a
// closing button last), with an icon by message type, a caption (optionally bold or italic) and
// an optional check box whose state adds 256 to the result. SelectOptionAt and SelectOption
// (foundation/run/DialogService.h) reach it through UiDialogService, the dialog service that the
// window programs install at start-up (ui/WindowApplication.h).
#include "foundation/run/DialogService.h"
#include "ui/widgets/ModalDialog.h"
#include "ui/widgets/WidgetDialogService.h"

#include <QList>

class QCheckBox;
class QLabel;

namespace kv {

class TNxButton;
class TSvgImageList;

class TSelectDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TSelectDialog(QWidget *parent = nullptr);

    // The index of the clicked text (0..n-1), -1 for the closing button or when closed otherwise,
    // 0 for the single closing button without texts; +256 when the check box is ticked.
    int Execute(QPoint APos, const QString &ATitle, const QString &ACaption, TMsgDlgType DlgType,
                int ACaptionFormat, const TButtonArray &AButtons, const QString &AOption, int ButtonWidth,
                int PreSelection, const QString &DefaultButton);
    // Sets the dialog up and lays it out as Execute does, without showing it.
    void Prepare(const QString &ATitle, const QString &ACaption, TMsgDlgType DlgType, int ACaptionFormat,
                 const TButtonArray &AButtons, const QString &AOption, int ButtonWidth, int PreSelection,
                 const QString &DefaultButton);
    // The result for the current Selection and check box.
    [[nodiscard]] int Result() const;

    QList<TNxButton *> Buttons;
    int Selection = -1;
    QLabel *imgIcon;
    QLabel *stCaption;
    QCheckBox *cbOption;
    TSvgImageList *imlIcons;

private:
    void layoutDialog();

    int FBw = 0;
    int FPreSel = -1;
    bool ActiveScreenReader = false;
    QString FCaption;
    QString FOption;
    QString FDefault;
    TButtonArray FButtons;
    bool m_boldCaption = false;
};

int SelectOptionBox(const SelectRequest &request);

// The Qt dialogs with the choice dialog and the entry dialogs (ui/dialogs/EntryDialogs.h).
class UiDialogService : public WidgetDialogService
{
public:
    int selectOption(const SelectRequest &request) override;
    EntryAnswer inputEntry(const EntryRequest &request) override;
};

// Installs the Qt dialogs as the dialog service of the program.
void InstallDialogService();

} // namespace kv
