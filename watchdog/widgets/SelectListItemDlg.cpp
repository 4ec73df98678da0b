/*
 * Modal dialog that lets the user pick one entry of a string list and reports its position. The
 * constructor builds the widgets and wires the buttons once. Execute then fills them through
 * Prepare, runs the modal loop and turns the result into a row or -1. Since Prepare replaces
 * title, description and entries, one dialog object can serve several calls.
 */
#include "watchdog/widgets/SelectListItemDlg.h"

#include "foundation/text/BuStrings.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/WindowPlacement.h"
#include "watchdog/WatchdogSettings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kv {

namespace {

constexpr ResString rsCaption{"Select item from list"};
constexpr ResString rsOk{"OK"};
constexpr ResString rsCancel{"Cancel"};

} // namespace

TSelectListItemDialog::TSelectListItemDialog(QWidget *parent) : TModalDialog(parent)
{
    setObjectName(QStringLiteral("SelectListItemDialog"));
    setWindowTitle(rsCaption);
    lbDesc = new QLabel(this);
    lbDesc->setObjectName(QStringLiteral("lbDesc"));
    lbDesc->setWordWrap(true);
    // Has to be set before TranslateComponent runs over the finished widgets below.
    lbDesc->setProperty("kvNoTranslate", true); // the caller's text
    lbxStringList = new QListWidget(this);
    lbxStringList->setObjectName(QStringLiteral("lbxStringList"));
    OKBtn = new QPushButton(rsOk, this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(rsCancel, this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(lbDesc);
    lay->addWidget(lbxStringList);
    lay->addLayout(buttons);
    resize(420, 260);
    TranslateComponent(this, QLatin1String(WatchdogTextDomain));
    connect(OKBtn, &QPushButton::clicked, this, [this] { endModal(mrOk); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { endModal(mrCancel); });
    // The double-clicked row is already the current one, so ending with mrOk returns it just as
    // the OK button would.
    connect(lbxStringList, &QListWidget::itemDoubleClicked, this, [this] { endModal(mrOk); });
}

void TSelectListItemDialog::Prepare(QPoint APos, const QString &Titel, const QString &Desc, const QStringList &SList)
{
    SetFormPosition(this, APos);
    setWindowTitle(Titel);
    lbDesc->setText(Desc);
    // Entries of an earlier call would otherwise stay in front and shift the positions the caller
    // gets back.
    lbxStringList->clear();
    lbxStringList->addItems(SList);
    // With a row preselected, pressing OK at once gives 0 and not -1.
    if (!SList.isEmpty())
        lbxStringList->setCurrentRow(0);
}

int TSelectListItemDialog::Selected() const
{
    return lbxStringList->count() == 0 ? -1 : lbxStringList->currentRow();
}

int TSelectListItemDialog::Execute(QPoint APos, const QString &Titel, const QString &Desc, const QStringList &SList,
                                   int)
{
    Prepare(APos, Titel, Desc, SList);
    // With three entries, choosing the last and pressing OK gives 2. A result other than mrOk
    // gives -1, the same value as OK on an empty list, so callers can't tell the two apart.
    return execModal() == mrOk ? Selected() : -1;
}

void TSelectListItemDialog::showEvent(QShowEvent *event)
{
    TModalDialog::showEvent(event);
    KeepFormOnScreen(this);
}

} // namespace kv

#include "moc_SelectListItemDlg.cpp"
