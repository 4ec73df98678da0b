#pragma once
// The entry dialogs behind the dialog service: UiDialogService (ui/SelectDlg.h) hands every
// EntryRequest to ShowEntryDialog, which runs the dialog it names.
#include "foundation/run/DialogService.h"

namespace kv {

EntryAnswer ShowEntryDialog(const EntryRequest &request);

} // namespace kv
