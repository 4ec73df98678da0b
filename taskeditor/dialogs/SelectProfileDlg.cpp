/*
 * Offers the profiles of a TProfileList by their shown names and returns the chosen one by its
 * list name. Execute fills the list, runs the dialog modally and maps the current item back
 * through the index stored in it. OK and a double click on an entry end the dialog with the same
 * result.
 */
#include "taskeditor/dialogs/SelectProfileDlg.h"

#include "ui/dialogs/DialogParts.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace kv {

TSelectProfileDialog::TSelectProfileDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      laSelect(new QLabel(QStringLiteral("Select Thunderbird profile:"), this)),
      lbProfiles(new QListWidget(this)),
      OKBtn(new TNxButton(this)),
      CancelBtn(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TSelectProfileDialog"));
    setWindowTitle(QStringLiteral("Multiple profiles found"));
    laSelect->setObjectName(QStringLiteral("laSelect"));
    lbProfiles->setObjectName(QStringLiteral("lbProfiles"));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    // The numbers 0 and 1 are positions in the glyph list loaded above, "ok" then "cancel", so
    // both must change together.
    SetupImageButton(OKBtn, QStringLiteral("OK"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    OKBtn->setDefault(true);
    CancelBtn->SetCancel(true);
    const int m = ScaleByFormDpi(10, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    layout->addWidget(laSelect);
    layout->addWidget(lbProfiles, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    resize(ScaleByFormDpi(320, this), ScaleByFormDpi(240, this));
    connectModalButtons();
    connect(lbProfiles, &QListWidget::itemDoubleClicked, this, [this] { endModal(mrOk); });
    // Translation comes last, when the title, label and button texts it is to work on have been
    // set.
    TranslateComponent(this, QStringLiteral("taskeditor"));
}

void TSelectProfileDialog::showEvent(QShowEvent *event)
{
    TModalDialog::showEvent(event);
    KeepFormOnScreen(this);
}

bool TSelectProfileDialog::Execute(QPoint APos, TProfileList &ProfList, QString &AProfile)
{
    if (APos.x() < 0 || APos.y() < 0)
        SetFormPosition(this, DefaultPos);
    else
        SetFormPosition(this, APos);
    // The default is chosen before the list is filled, so that its entry shows "Default user".
    if (AProfile.isEmpty())
        AProfile = ProfList.DefaultProfile();
    lbProfiles->clear();
    for (int i = 0; i < ProfList.Count(); ++i) {
        auto *item = new QListWidgetItem(ProfList.Profile(i)->ProfileName, lbProfiles);
        // Each item remembers its index in ProfList, from which the result is read. The list is
        // not sorted, so row and index agree, and the preselection below depends on that.
        item->setData(Qt::UserRole, i);
    }
    // The entry of AProfile itself: its shown name can be "Default user" or the name, depending
    // on whether the default was known before it was chosen.
    const int selected = qMax(ProfList.IndexOf(AProfile), 0);
    // A negative index, meaning AProfile was not found, has been raised to 0 above, so the first
    // entry is preselected. An empty list gets no current row.
    if (lbProfiles->count() > 0)
        lbProfiles->setCurrentRow(selected);
    if (execModal() != mrOk)
        return false;
    const QListWidgetItem *item = lbProfiles->currentItem();
    // The name is looked up by index rather than taken from the item's text, because the shown
    // text may be "Default user" instead of the list name.
    AProfile = ProfList.Name(item ? item->data(Qt::UserRole).toInt() : 0);
    return true;
}

} // namespace kv

#include "moc_SelectProfileDlg.cpp"
