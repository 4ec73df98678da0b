/*
 * Warns that source files will be deleted after the backup and asks which empty folders should go
 * as well. The choice travels as a bit mask: Prepare spreads it over the two boxes and DelDirs
 * gathers it again. ShowConfirmDeleteDialog runs the dialog between those two calls and writes the
 * mask back only after Yes.
 */
#include "taskeditor/dialogs/ConfirmDeleteDlg.h"

#include "foundation/system/InitProg.h"
#include "ui/widgets/WindowPlacement.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace kv {

TConfirmDeleteDialog::TConfirmDeleteDialog(QWidget *AParent)
    : QDialog(AParent ? AParent : MainForm()),
      cbSubDirs(new QCheckBox(tr("Delete also empty subdirectories at source"), this)),
      cbRootDirs(new QCheckBox(tr("Delete also empty root directories at source"), this)),
      YesBtn(new QPushButton(tr("Yes"), this)),
      NoBtn(new QPushButton(tr("No"), this))
{
    setObjectName(QStringLiteral("TConfirmDeleteDialog"));
    setWindowTitle(tr("Confirmation"));
    cbSubDirs->setObjectName(QStringLiteral("cbSubDirs"));
    cbRootDirs->setObjectName(QStringLiteral("cbRootDirs"));
    YesBtn->setObjectName(QStringLiteral("YesBtn"));
    NoBtn->setObjectName(QStringLiteral("NoBtn"));
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("imgWarning"));
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);
    auto *warning = new QLabel(tr("Files will be deleted at source after backup!"), this);
    warning->setObjectName(QStringLiteral("laWarning"));
    QFont bold = warning->font();
    bold.setBold(true);
    warning->setFont(bold);
    auto *question = new QLabel(tr("Are you sure you wish to do this?"), this);
    question->setObjectName(QStringLiteral("laQuestion"));

    auto *texts = new QVBoxLayout;
    texts->addWidget(warning);
    texts->addWidget(question);
    texts->addSpacing(6);
    texts->addWidget(cbSubDirs);
    texts->addWidget(cbRootDirs);
    auto *top = new QHBoxLayout;
    top->addWidget(icon);
    top->addLayout(texts, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(YesBtn);
    buttons->addWidget(NoBtn);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // Enter answers No unless another button has the focus, so a hasty key press does not agree to
    // the deletion.
    NoBtn->setDefault(true);
    connect(YesBtn, &QPushButton::clicked, this, &QDialog::accept);
    // Escape and the close button also end in reject, so the caller needs no separate case for
    // them.
    connect(NoBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TConfirmDeleteDialog::Prepare(const QString &ATitle, int ADelDirs)
{
    // An empty title leaves the "Confirmation" set by the constructor.
    if (!ATitle.isEmpty())
        setWindowTitle(ATitle);
    // Each box tests its own bit: 2 ticks the root box alone, 3 ticks both, 0 neither. Higher bits
    // are ignored.
    cbSubDirs->setChecked(ADelDirs & 1);
    cbRootDirs->setChecked(ADelDirs & 2);
}

int TConfirmDeleteDialog::DelDirs() const
{
    // The inverse of Prepare for bits 0 and 1. A mask of 5 ticks the subfolder box and comes back
    // as 1, because bit 2 has no box to hold it.
    return (cbSubDirs->isChecked() ? 1 : 0) | (cbRootDirs->isChecked() ? 2 : 0);
}

bool ShowConfirmDeleteDialog(const QString &Titel, int &DelDirs)
{
    TConfirmDeleteDialog dialog;
    dialog.Prepare(Titel, DelDirs);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    DelDirs = dialog.DelDirs();
    return true;
}

} // namespace kv

#include "moc_ConfirmDeleteDlg.cpp"
