#pragma once
// The log commands of a task: the run log shown in the text viewer with jumps between its runs
// and its error lines (ShowProt), the current task's log or a choice when it is missing
// (ProtView), another log file (ViewOtherLog) and the deletion of the current one (ProtDel).
// What the task knows comes in a TLogViewContext; the viewer and the file chooser are hooks, so
// the rules run in tests without a window.
#include "foundation/program/BuConsts.h"

#include <QPoint>
#include <QString>

#include <functional>

namespace kv {

// How the viewer is opened for a log.
struct TLogViewRequest {
    QString Caption;   // program title + " - Show log file"
    QString FileName;
    QString SectionPrev, SectionNext, SectionText;  // the runs: lines beginning with product + " -"
    QString ErrorPrev, ErrorNext, ErrorText;        // the error lines: "  *** "
    QString Filter;    // "Log files|*.log|all|*.*"
    bool Modal = false;
    int Buttons = 0;   // TShowDlgButtons; erase only when editing is allowed
};

struct TLogViewContext {
    QString LastLogFile;     // the current task's log (changed by ProtDel)
    QString DefaultLogFile;  // the program's default log file
    QString LogDir;          // where the log chooser starts
    QString ProgramTitle;    // caption of the viewer before " - Show log file"
    QString ProductName = QStringLiteral("Kelvane");  // the head line of each run begins with it
    bool LogOpen = false;    // a run log is open (ActMode > 0)
    bool EditorVisible = false;  // the task editor is shown: the viewer is modeless
    QPoint EditorPos;        // top-left corner of the editor (the deletion question's place)
    TPrinterSettings Printer = TPrinterSettings::Init();
    // Opens the viewer; the default is the program's text viewer.
    std::function<void(const TLogViewRequest &)> OpenViewer;
    // Asks for a log file ("Load log", "*.log", starting in StartDir); false when cancelled.
    std::function<bool(const QString &StartDir, QString &FileName)> SelectLogFile;
};

// The program's own: its title, default log, log folder and printer.
[[nodiscard]] TLogViewContext ProgramLogViewContext();
// The viewer request for LogName (empty: the default log).
[[nodiscard]] TLogViewRequest LogViewRequest(const TLogViewContext &Context, const QString &LogName, bool AllowEdit);
// Shows a log file; false when it does not exist.
bool ShowProt(const TLogViewContext &Context, const QString &LogName, bool AllowEdit);
// The log of a run that ended in a dialog or the editor (empty: the program's default log), in
// the program's viewer beside it, once the run is over; "No log available!" with the name when
// the file does not exist.
void ShowRunLogBeside(const QString &ALogFile);
// Shows the task's log; with CheckMode only while a log is open. A missing log asks whether to
// select another or take the default; "No log available!" when nothing can be shown.
void ProtView(const TLogViewContext &Context, bool CheckMode, bool AllowEdit);
// "Show ..." of the editor: a task whose logging is off is asked "Change settings?" first; Yes
// calls EnableLogging (which opens the log settings) before the log is shown.
void ProtViewClick(const TLogViewContext &Context, int TaskProtMode, const std::function<void()> &EnableLogging);
// "Show other ...": a log file chosen by the user.
void ViewOtherLog(const TLogViewContext &Context);
// "Delete ...": asks and deletes the current log (the default one when that is missing); true
// when a file was deleted. LastLogFile becomes the default log when that still exists.
bool ProtDel(TLogViewContext &Context);

} // namespace kv
