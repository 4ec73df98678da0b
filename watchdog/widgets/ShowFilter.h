#pragma once
// TShowFilterDialog: which subfolders and files of a monitored folder count, shown read-only.
#include "ui/widgets/ModalDialog.h"

#include <memory>

namespace Ui {
class TShowFilterDialog;
}

namespace kv {

struct TMonFilter;

// The lines of the file filter list: "All files" for a filter that is off, else "only :" or
// "all except :" followed by the filter's parts.
[[nodiscard]] QStringList FileFilterLines(const TMonFilter &mf);

class TShowFilterDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TShowFilterDialog(QWidget *parent = nullptr);
    ~TShowFilterDialog() override;

    // Fills the dialog from mf; changes nothing.
    void Prepare(const TMonFilter &mf);
    // Prepare, then modal.
    void Execute(const TMonFilter &mf);

private:
    std::unique_ptr<Ui::TShowFilterDialog> ui;
};

} // namespace kv
