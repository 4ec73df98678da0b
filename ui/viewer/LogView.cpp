/*
 * Finds the run log to show and hands it to a viewer. The entry points settle a file name from the
 * context, asking the user where needed; ShowProt then builds the request and opens it only when
 * the file exists. The context carries the program's state and may bring its own viewer and file
 * chooser, which take the place of the built-in dialogs. ShowProt reports a missing file only by
 * returning false, so the message is up to the caller.
 */
#include "ui/viewer/LogView.h"

#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/ExtSysUtils.h"
#include "ui/viewer/ShowMemo.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

namespace kv {

namespace {

const QString NoLog = QStringLiteral("No log available!");

void openViewer(const TLogViewContext &Context, const TLogViewRequest &r)
{
    if (Context.OpenViewer) {
        Context.OpenViewer(r);
        return;
    }
    ShowTextDialog(r.Caption, r.FileName, r.SectionPrev, r.SectionNext, r.SectionText, r.ErrorPrev, r.ErrorNext,
                   r.ErrorText, r.Filter, DefaultPos, 0, r.Modal ? stModal : stShow, r.Buttons, Context.Printer, 0);
}

bool selectLogFile(const TLogViewContext &Context, QString &FileName)
{
    // FileName is both starting point and result: the dialog opens in its folder, or in LogDir
    // when it is empty, and cancelling the built-in dialog leaves it as it was.
    const QString start = FileName.isEmpty() ? Context.LogDir : QFileInfo(FileName).path();
    if (Context.SelectLogFile)
        return Context.SelectLogFile(start, FileName);
    const QString chosen = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Load log"), start,
                                                        QStringLiteral("Log files (*.log);;all (*)"));
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}

} // namespace

TLogViewRequest LogViewRequest(const TLogViewContext &Context, const QString &LogName, bool AllowEdit)
{
    TLogViewRequest r;
    r.Caption = Context.ProgramTitle + QStringLiteral(" - ") + QStringLiteral("Show log file");
    r.FileName = LogName.isEmpty() ? Context.DefaultLogFile : LogName;
    r.SectionPrev = QStringLiteral("Previous section");
    r.SectionNext = QStringLiteral("Next section");
    r.SectionText = Context.ProductName + QStringLiteral(" -");
    r.ErrorPrev = QStringLiteral("Previous error");
    r.ErrorNext = QStringLiteral("Next error");
    r.ErrorText = QStringLiteral("  *** ");
    r.Filter = SafeFormat(QStringLiteral("Log files|*.%s|all|*.*"), {QStringLiteral("log")});
    // ShowRunLogBeside sets EditorVisible for just this effect, a viewer that does not block.
    r.Modal = !Context.EditorVisible;
    r.Buttons = AllShowDlgButtons;
    if (!AllowEdit)
        r.Buttons &= ~ShowDlgButton(sbErase);
    return r;
}

bool ShowProt(const TLogViewContext &Context, const QString &LogName, bool AllowEdit)
{
    const TLogViewRequest r = LogViewRequest(Context, LogName, AllowEdit);
    if (r.FileName.isEmpty() || !QFileInfo::exists(r.FileName))
        return false;
    // The built-in viewer is closed before it is opened for another file; with an OpenViewer
    // callback it is left alone.
    if (!Context.OpenViewer && TextViewer && TextViewer->isVisible())
        TextViewer->close();
    openViewer(Context, r);
    return true;
}

TLogViewContext ProgramLogViewContext()
{
    const TProgramEnvironmentPtr environment = ProgramEnvironment();
    // Only the title, the log places and the printer are filled in; a caller sets the other fields
    // it needs, as ShowRunLogBeside does.
    TLogViewContext context;
    context.ProgramTitle = QCoreApplication::applicationName();
    context.DefaultLogFile = environment->DefaultLogName;
    context.LogDir = GetLogDir();
    context.Printer = environment->ProgramSettings.PrinterSettings;
    return context;
}

void ShowRunLogBeside(const QString &ALogFile)
{
    TLogViewContext context = ProgramLogViewContext();
    context.EditorVisible = true;
    if (!ShowProt(context, ALogFile, false))
        ErrorDialog(QStringLiteral("No log available!") + QStringLiteral("\r\n") + ALogFile);
}

void ProtView(const TLogViewContext &Context, bool CheckMode, bool AllowEdit)
{
    QString name = Context.LastLogFile;
    if (!QFileInfo::exists(name)) {
        const int choice = SelectOption(QStringLiteral("Show log"),
                                        QStringLiteral("Log file not found: ") + QStringLiteral("\r\n") + name
                                            + QStringLiteral("\r\n") + QStringLiteral("Show other log file?"),
                                        mtConfirmation, 0, {QStringLiteral("Select"), QStringLiteral("Default")});
        // 0 is Select and 1 is Default, in the order of the list above; another answer, or
        // cancelling the file choice, ends without the message below.
        if (choice == 0) {
            if (!selectLogFile(Context, name))
                return;
        } else if (choice == 1) {
            name = Context.DefaultLogFile;
        } else {
            return;
        }
    }
    // In check mode a log is shown only while LogOpen is set; otherwise, and when the chosen file
    // does not exist, the user gets the short message.
    if ((!CheckMode || Context.LogOpen) && ShowProt(Context, name, AllowEdit))
        return;
    InfoDialog(NoLog);
}

void ProtViewClick(const TLogViewContext &Context, int TaskProtMode, const std::function<void()> &EnableLogging)
{
    // The question comes up only when both low bits of TaskProtMode are clear, so 4 asks and 5
    // does not. The log is shown afterwards whatever the answer.
    if ((TaskProtMode & 3) == 0
        && ConfirmDialog(QStringLiteral("Logging is disabled for opened task!") + QStringLiteral("\r\n")
                         + QStringLiteral("Change settings?"))
        && EnableLogging)
        EnableLogging();
    ProtView(Context, false, true);
}

void ViewOtherLog(const TLogViewContext &Context)
{
    QString name;
    if (selectLogFile(Context, name))
        ShowProt(Context, name, true);
}

bool ProtDel(TLogViewContext &Context)
{
    const QString name = QFileInfo::exists(Context.LastLogFile) ? Context.LastLogFile : Context.DefaultLogFile;
    if (name.isEmpty() || !QFileInfo::exists(name)) {
        ErrorDialog(NoLog);
        return false;
    }
    const QPoint pos = Context.EditorPos + QPoint(250, 50);
    if (!ConfirmDialogAt(pos, SafeFormat(QStringLiteral("Delete log file \"%s\"?"), {QFileInfo(name).fileName()})))
        return false;
    const bool deleted = QFile::remove(name);
    // Looked at after the removal: when the default log was the one deleted, it no longer exists
    // and LastLogFile keeps its value.
    if (QFileInfo::exists(Context.DefaultLogFile))
        Context.LastLogFile = Context.DefaultLogFile;
    return deleted;
}

} // namespace kv
