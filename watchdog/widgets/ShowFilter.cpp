/*
 * Shows the filter settings of a TMonFilter in a modal dialog that has only an OK button. Prepare
 * copies the settings into labels and lists, with wording that follows the include flags, and
 * Execute calls it before going modal. The file filter's lines come from the free function
 * FileFilterLines, which needs no dialog. The lists are cleared before they are filled, so the
 * same dialog can show one folder's filter after another.
 */
#include "watchdog/widgets/ShowFilter.h"

#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "ui/widgets/FormTranslation.h"
#include "watchdog/MonTask.h"
#include "watchdog/WatchdogSettings.h"

#include "ui_ShowFilter.h"

namespace kv {

namespace {

constexpr ResString rsIncluded{"included in this list"};
constexpr ResString rsNotIncluded{"not included in this list"};
constexpr ResString rsMatching{"matching these filter conditions"};
constexpr ResString rsNotMatching{"not matching these filter conditions"};
constexpr ResString rsTypes{"matching these file types"};
constexpr ResString rsNotTypes{"not matching these file types"};
constexpr ResString rsAllFiles{"All files"};
constexpr ResString rsOnly{"only %s"};
constexpr ResString rsAllExcept{"all except %s"};

} // namespace

QStringList FileFilterLines(const TMonFilter &mf)
{
    const TTextFilter &f = mf.FileFilter;
    if (f.Mode() == fmOff)
        return {rsAllFiles.text()};
    // The placeholder gets a colon because the parts follow as separate lines. In a mode other
    // than fmOff and fmInclude, the filter "*.tmp|*.bak" gives "all except :", "*.tmp", "*.bak".
    // Empty parts, as in "a||b", add no line.
    QStringList lines{SafeFormat(f.Mode() == fmInclude ? rsOnly : rsAllExcept, QStringLiteral(":"))};
    lines << f.Filter().split(QLatin1Char('|'), Qt::SkipEmptyParts);
    return lines;
}

TShowFilterDialog::TShowFilterDialog(QWidget *parent) : TModalDialog(parent), ui(new Ui::TShowFilterDialog)
{
    ui->setupUi(this);
    TranslateComponent(this, QLatin1String(WatchdogTextDomain));
    connect(ui->OKBtn, &QPushButton::clicked, this, [this] { endModal(mrOk); });
}

// Defined here because the unique_ptr must see the complete Ui class to delete it; the header only
// declares that class.
TShowFilterDialog::~TShowFilterDialog() = default;

void TShowFilterDialog::Prepare(const TMonFilter &mf)
{
    ui->laSubDirs->setText(mf.IncludeSubDirs ? rsIncluded : rsNotIncluded);
    ui->laDirFilt->setText(mf.IncludeSubDirs ? rsMatching : rsNotMatching);
    ui->lbSubDirs->clear();
    ui->lbSubDirs->addItems(mf.SubDirList.Strings());
    ui->lbDirFilt->clear();
    // A filter that is off leaves this list empty, unlike the file filter, which then shows a line
    // of its own.
    if (mf.SubDirFilter.Mode() != fmOff)
        ui->lbDirFilt->addItems(mf.SubDirFilter.Filter().split(QLatin1Char('|'), Qt::SkipEmptyParts));
    ui->laFileExt->setText(mf.IncludeExts ? rsTypes : rsNotTypes);
    ui->lbFileExt->clear();
    ui->lbFileExt->addItems(mf.ExtList.Strings());
    ui->laRegular->setVisible(mf.FileFilter.Regular());
    ui->lbFileFilt->clear();
    ui->lbFileFilt->addItems(FileFilterLines(mf));
}

void TShowFilterDialog::Execute(const TMonFilter &mf)
{
    Prepare(mf);
    execModal();
}

} // namespace kv

#include "moc_ShowFilter.cpp"
