/*
 * Asks whether a source folder should leave the backup, with a box for deleting the files already
 * backed up from it. Prepare stores the two full paths, and fitPaths writes shortened copies into
 * the labels, at first and again on every resize. Clicks on the box change m_yesResult, the number
 * that Yes closes the dialog with. ShowConfirmDelDirDialog ties the steps together: build, fill,
 * place, run modally, and turn a closed window into the answer No.
 */
#include "taskeditor/dialogs/ConfirmDelDirDlg.h"

#include "foundation/system/InitProg.h"
#include "ui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace kv {

namespace {

QLabel *captionLabel(const QString &AText, QWidget *AParent)
{
    auto *label = new QLabel(AText, AParent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

TConfirmDelDirDialog::TConfirmDelDirDialog(QWidget *AParent)
    : QDialog(AParent ? AParent : MainForm()),
      laSource(new QLabel(this)),
      laDest(new QLabel(this)),
      cbDelete(new QCheckBox(tr("Delete all files backed-up from this directory"), this)),
      YesBtn(new QPushButton(tr("Yes"), this)),
      NoBtn(new QPushButton(tr("No"), this))
{
    setObjectName(QStringLiteral("TConfirmDelDirDialog"));
    setWindowTitle(tr("Confirmation"));
    laSource->setObjectName(QStringLiteral("laSource"));
    laDest->setObjectName(QStringLiteral("laDest"));
    // The paths take the width the form gives them, never widen it.
    for (QLabel *label : {laSource, laDest})
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    cbDelete->setObjectName(QStringLiteral("cbDelete"));
    YesBtn->setObjectName(QStringLiteral("YesBtn"));
    NoBtn->setObjectName(QStringLiteral("NoBtn"));
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("imgQuestion"));
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->addWidget(captionLabel(tr("Do not backup this directory anymore:"), this));
    texts->addWidget(laSource);
    texts->addSpacing(6);
    texts->addWidget(captionLabel(tr("Assigned backup directory:"), this));
    texts->addWidget(laDest);
    texts->addSpacing(6);
    texts->addWidget(cbDelete);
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
    // Questions that would lose data default to No.
    NoBtn->setDefault(true);
    NoBtn->setFocus();
    setMinimumWidth(ScaleByFormDpi(460, this));
    // The clicked signal comes from the user alone, not from setChecked in code. Before the first
    // click m_yesResult holds its initial 1. Ticking stores 6, and unticking again stores 7, so a
    // box that was touched never leads back to 1.
    connect(cbDelete, &QCheckBox::clicked, this, [this](bool AChecked) { m_yesResult = AChecked ? 6 : 7; });
    // m_yesResult is read at the moment of the click, so the last state of the box counts.
    connect(YesBtn, &QPushButton::clicked, this, [this] { done(m_yesResult); });
    connect(NoBtn, &QPushButton::clicked, this, [this] { done(2); });
}

void TConfirmDelDirDialog::Prepare(const QString &ASource, const QString &ABackup)
{
    // The full paths are kept here because the label texts may be elided. A later widening could
    // not restore the lost middle from the labels.
    m_source = ASource;
    m_backup = ABackup;
    laSource->setToolTip(ASource);
    laDest->setToolTip(ABackup);
    fitPaths();
}

void TConfirmDelDirDialog::resizeEvent(QResizeEvent *AEvent)
{
    QDialog::resizeEvent(AEvent);
    fitPaths();
}

// Long paths are shortened in the middle to the width their labels have.
void TConfirmDelDirDialog::fitPaths()
{
    const auto fit = [](QLabel *ALabel, const QString &APath) {
        // The floor of 40 pixels keeps some text even while a label is still narrower than that.
        // At a width of 10 the path is cut to 40 pixels, at 300 to 300.
        ALabel->setText(ALabel->fontMetrics().elidedText(APath, Qt::ElideMiddle, std::max(ALabel->width(), 40)));
    };
    fit(laSource, m_source);
    fit(laDest, m_backup);
}

int ShowConfirmDelDirDialog(QPoint APos, const QString &SDir, const QString &DDir)
{
    TConfirmDelDirDialog dialog;
    dialog.Prepare(SDir, DDir);
    SetFormPosition(&dialog, APos);
    // exec returns what done was given, or Rejected (0) for Escape and the close button. Callers
    // therefore see 1, 2, 6 or 7, never 0.
    const int result = dialog.exec();
    // Closing the window is No.
    return result == QDialog::Rejected ? 2 : result;
}

} // namespace kv

#include "moc_ConfirmDelDirDlg.cpp"
