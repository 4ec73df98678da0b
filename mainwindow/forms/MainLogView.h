#pragma once
// ShowLog of the main window: a log file (an empty name: the program's default log) in the shared
// text viewer, with jumps between the runs ("Kelvane -") and between the error lines ("  *** ").
// A missing file asks "View log": choose another one or take the default. Runs close the
// viewer before they write their log and reload it after.
#include "foundation/run/WinUtils.h"
#include "ui/viewer/LogView.h"

namespace kv {

// Shows ALogName; false when nothing was shown (the question cancelled, no file chosen, or the
// file taken does not exist). The question is placed at AQuestionPos.
bool ShowMainLog(const TLogViewContext &AContext, const QString &ALogName, bool AShowModal,
                 QPoint AQuestionPos = DefaultPos);

// The viewer, when it is shown, reads its file again: a run has written it.
void UpdateLogView();
// The viewer, when it is shown, is closed: a run is about to write a log.
void CloseLogView();

} // namespace kv
